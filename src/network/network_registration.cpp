// network_registration: the network's slots in the shell's and the world's
// hook tables.
#include "network_registration.h"

#include "chat_back_log.h"
#include "dialog_services.h"
#include "network_session.h"
#include "ping_service.h"
#include "pregame_players.h"
#include "plugin_lookup.h"
#include "player_latency.h"
#include "protocol_settings.h"
#include "services_network.h"
#include "shell_hooks.h"
#include "uber.h"

namespace
{

// Fills three hook tables with the network's functions, one each for the shell, the world and the
// dialogs, so that those layers reach the network through pointers. register_network_with_shell
// fills the shell's, has register_network_with_world fill the world's, then fills the dialogs'.
// The small functions in the unnamed namespace fit network calls to the slots: they drop a result,
// supply a null argument or check a signed size.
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

bool lookup_plugin_for_dialogs(const char *name, const char *url, uint32_t checksum, char *result, int32_t result_size)
{
	// The dialogs give a signed size. Testing it first keeps a negative one, such as -1, from
	// turning into a huge size_t; zero or less gives false without a lookup.
	return result_size > 0 && lookup_plugin(name, url, checksum, result, size_t(result_size));
}

} // namespace

void register_network_with_shell(void)
{
	// Empty braces zero the table, so a slot not assigned below stays null.
	shell_network_hooks hooks = {};
	hooks.InitUber = start_network_module_manager;
	hooks.vael_networking_available = networking_available_for_shell;
	hooks.vael_netsync = network_vael_netsync;
	hooks.add_chat_to_back_log = chat_line_to_back_log;
	hooks.get_local_player_latency = local_latency_for_shell;
	register_shell_network_hooks(&hooks);
	register_network_with_world();
	dialog_network_services dialogs = {};
	dialogs.open_ping_service = open_ping_service;
	dialogs.close_ping_service = close_ping_service;
	dialogs.ping_machine = ping_machine;
	dialogs.lookup_plugin = lookup_plugin_for_dialogs;
	dialogs.go_to_url = go_to_url;
	dialogs.enough_players_for_ranked_game = enough_players_for_ranked_game;
	register_dialog_network_services(&dialogs);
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
