// services_network: no network game and no film until the subsystem registers.
#include "services_network.h"

#include "cseries.h"

#include "lockstep.h"

static void default_remove_player_from_player_list(uint32_t) {}
static const char *default_get_networking_string(int16_t) { return nullptr; }
static int16_t default_get_replay_game_type(void) { return NONE; }

static network_services network_services_globals = {
	default_remove_player_from_player_list,
	default_get_networking_string,
	default_get_replay_game_type,
};

void register_network_services(const network_services *services)
{
	network_services &table = network_services_globals;
	if (services->remove_player_from_player_list) table.remove_player_from_player_list = services->remove_player_from_player_list;
	if (services->get_networking_string) table.get_networking_string = services->get_networking_string;
	if (services->get_replay_game_type) table.get_replay_game_type = services->get_replay_game_type;
}

void remove_player_from_player_list(uint32_t unique_identifier)
{
	network_services_globals.remove_player_from_player_list(unique_identifier);
}

const char *get_networking_string(int16_t index)
{
	return network_services_globals.get_networking_string(index);
}

int16_t get_replay_game_type(void)
{
	return network_services_globals.get_replay_game_type();
}
