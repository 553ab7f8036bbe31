// network_registration: what the network hands the layers below it at start.
//
// One call fills every hook table the shell, the world and the dialogs keep
// for network play; the program (src/shell/main.cpp) makes it once, before
// the modules start.
#pragma once

void register_network_with_shell(void);
