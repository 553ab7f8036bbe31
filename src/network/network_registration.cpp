// network_registration: the network's slots in the shell's and the world's
// hook tables.
#include "network_registration.h"

#include "chat_back_log.h"
#include "network_session.h"
#include "player_latency.h"
#include "protocol_settings.h"
#include "services_network.h"
#include "shell_hooks.h"
#include "uber.h"

namespace
{

void start_network_module_manager(void)
{
	uber_initialize();
	load_protocol_settings();
}

bool networking_available_for_shell(char *reason, size_t reason_size)
{
	return network_vael_networking_available(reason, reason_size);
}

void chat_line_to_back_log(int16_t kind, const char *name, const char *text)
{
	add_chat_to_back_log(kind, name, nullptr, text);
}

int32_t local_latency_for_shell(void)
{
	return get_local_player_latency_entry();
}

void net_process_for_world(void)
{
	network_vael_net_process();
}

} // namespace

void register_network_with_shell(void)
{
	shell_network_hooks hooks = {};
	hooks.InitUber = start_network_module_manager;
	hooks.vael_networking_available = networking_available_for_shell;
	hooks.vael_netsync = network_vael_netsync;
	hooks.add_chat_to_back_log = chat_line_to_back_log;
	hooks.get_local_player_latency = local_latency_for_shell;
	register_shell_network_hooks(&hooks);
	register_network_with_world();
}

void register_network_with_world(void)
{
	network_services services = {};
	services.remove_player_from_player_list = network_remove_player_from_player_list;
	services.get_networking_string = network_get_networking_string;
	services.vael_net_process = net_process_for_world;
	services.local_player_is_network_originator = network_local_player_is_network_originator;
	register_network_services(&services);
}
