// films_registration: the films' procedures into the slots of the layers
// below: the world's film slots (services_network.h), the foundation's
// crash flush (recording_hooks.h), the shell's film hooks (shell_hooks.h)
// and the dialogs' saved-game picture (dialog_services.h).
//
// The program registers them at start; vael-headless only for its film
// options (without them it plays no film and records none).
#pragma once

void register_films_with_world(void);
