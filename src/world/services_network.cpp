// services_network: no network game and no film until the subsystem registers.
#include "services_network.h"

#include "cseries.h"

#include "lockstep.h"

// Lets the game call networking and film recording through a static table of function pointers,
// whether or not that subsystem has registered. Until it does, the defaults ignore commands and
// ticks, and queries answer false, NONE or null. Registration copies the non-null entries over the
// table, and each public function then forwards its arguments to the slot of the same name.
static void default_remove_player_from_player_list(uint32_t) {}
// Gives null, not an empty string, so callers must test the result before using it as text until a
// real procedure is registered.
static const char *default_get_networking_string(int16_t) { return nullptr; }
static int16_t default_get_replay_game_type(void) { return NONE; }

static void default_update_replay(int32_t) {}
// Shared by the four slots that take no arguments and return nothing.
static void default_nothing(void) {}
static void default_record_incoming_command(const command_header *) {}
static bool default_false(void) { return false; }
static void default_initialize_recording_for_new_map(const new_game_data *) {}

// Filled by position, in the struct's order. The trailing comments name the slots whose shared
// default does not tell which one it is.
static network_services network_services_globals = {
	default_remove_player_from_player_list,
	default_get_networking_string,
	default_get_replay_game_type,
	default_update_replay,
	default_nothing, // vael_net_process
	default_record_incoming_command,
	default_false,   // local_player_is_network_originator
	default_nothing, // save_game_statistics_to_last_viewed_recording_csv
	default_false,   // game_is_solo_replay
	default_nothing, // initialize_recording
	default_initialize_recording_for_new_map,
	default_nothing, // dispose_recording_from_old_map
};

// Expects `services` and `table` in the scope where it is used. It expands to a bare `if` with no
// closing semicolon, so the caller writes the semicolon, and it must not stand directly before an
// `else`.
#define VAEL_TAKE_NETWORK_SERVICE(name) \
	if (services->name) table.name = services->name

void register_network_services(const network_services *services)
{
	// A null entry leaves its slot alone, so every slot stays callable.
	network_services &table = network_services_globals;
	if (services->remove_player_from_player_list) table.remove_player_from_player_list = services->remove_player_from_player_list;
	if (services->get_networking_string) table.get_networking_string = services->get_networking_string;
	if (services->get_replay_game_type) table.get_replay_game_type = services->get_replay_game_type;
	VAEL_TAKE_NETWORK_SERVICE(update_replay);
	VAEL_TAKE_NETWORK_SERVICE(vael_net_process);
	VAEL_TAKE_NETWORK_SERVICE(record_incoming_command);
	VAEL_TAKE_NETWORK_SERVICE(local_player_is_network_originator);
	VAEL_TAKE_NETWORK_SERVICE(save_game_statistics_to_last_viewed_recording_csv);
	VAEL_TAKE_NETWORK_SERVICE(game_is_solo_replay);
	VAEL_TAKE_NETWORK_SERVICE(initialize_recording);
	VAEL_TAKE_NETWORK_SERVICE(initialize_recording_for_new_map);
	VAEL_TAKE_NETWORK_SERVICE(dispose_recording_from_old_map);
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

void update_replay(int32_t local_ticks_elapsed) { network_services_globals.update_replay(local_ticks_elapsed); }
void vael_net_process(void) { network_services_globals.vael_net_process(); }
void record_incoming_command(const command_header *command) { network_services_globals.record_incoming_command(command); }
// False until registration, so a game without networking never counts its local player as the
// originator.
bool local_player_is_network_originator(void) { return network_services_globals.local_player_is_network_originator(); }

void save_game_statistics_to_last_viewed_recording_csv(void)
{
	network_services_globals.save_game_statistics_to_last_viewed_recording_csv();
}

bool game_is_solo_replay(void) { return network_services_globals.game_is_solo_replay(); }
void initialize_recording(void) { network_services_globals.initialize_recording(); }
void initialize_recording_for_new_map(const new_game_data *data) { network_services_globals.initialize_recording_for_new_map(data); }
void dispose_recording_from_old_map(void) { network_services_globals.dispose_recording_from_old_map(); }
