// network_registration: the network's slots in the shell's hook table.
#include "network_registration.h"

#include "shell_hooks.h"
#include "uber.h"

namespace
{

void start_network_module_manager(void)
{
	uber_initialize();
}

} // namespace

void register_network_with_shell(void)
{
	shell_network_hooks hooks = {};
	hooks.InitUber = start_network_module_manager;
	register_shell_network_hooks(&hooks);
}
