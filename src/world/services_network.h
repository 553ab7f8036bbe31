// services_network: what the world and the units need of network play and
// films.
//
// The network and film subsystem is built later and registers its
// procedures with register_network_services; until then (and in the
// headless runner) there is no network game and no film: the defaults do
// nothing and return "none". Same pattern as services_sound.h: a slot in
// network_services, its default in the .cpp, the wrapper with the name the
// callers use.
#pragma once

#include <cstdint>

struct command_header;
struct new_game_data;

struct network_services
{
	void (*remove_player_from_player_list)(uint32_t unique_identifier);
	const char *(*get_networking_string)(int16_t index);
	int16_t (*get_replay_game_type)(void);

	// The tick driver (game.cpp).
	// In a replay: advances game->target_time as the film allows and queues its due commands.
	void (*update_replay)(int32_t local_ticks_elapsed);
	// Once a frame in a networked game: sends the outgoing commands, queues relayed ones, raises target_time.
	void (*vael_net_process)(void);
	// Appends a command (header in machine order) to the film being recorded.
	void (*record_incoming_command)(const command_header *command);
	// Whether this machine created the network game (network player identifier 0).
	bool (*local_player_is_network_originator)(void);
	void (*save_game_statistics_to_last_viewed_recording_csv)(void);

	// The life cycle.
	bool (*game_is_solo_replay)(void);
	void (*initialize_recording)(void);
	// With the new-game record, or nullptr when no map is started.
	void (*initialize_recording_for_new_map)(const new_game_data *data);
	void (*dispose_recording_from_old_map)(void);
};

// Null slots keep their defaults.
void register_network_services(const network_services *services);

// Removes the player from the network game's list (headless: nothing).
void remove_player_from_player_list(uint32_t unique_identifier);
// A string of the networking list ('inmn'); none (nullptr) headless.
const char *get_networking_string(int16_t index);
// The game type a replay was recorded from; -1 headless.
int16_t get_replay_game_type(void);

// Headless: no film plays or records, no peer exists.
void update_replay(int32_t local_ticks_elapsed);
void vael_net_process(void);
void record_incoming_command(const command_header *command);
bool local_player_is_network_originator(void);
void save_game_statistics_to_last_viewed_recording_csv(void);
bool game_is_solo_replay(void);
void initialize_recording(void);
void initialize_recording_for_new_map(const new_game_data *data);
void dispose_recording_from_old_map(void);
