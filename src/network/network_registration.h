// network_registration: what the network hands the layers below it at start.
//
// One call fills every hook table the shell, the world and the dialogs keep
// for network play; the program (src/shell/main.cpp) makes it once, before
// the modules start.
#pragma once

// The shell's hooks, then the world's (register_network_with_world).
void register_network_with_shell(void);
// The world's network services: the session's pump, its player list and
// strings (the headless runner registers these alone).
void register_network_with_world(void);
