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

struct network_services
{
	void (*remove_player_from_player_list)(uint32_t unique_identifier);
	const char *(*get_networking_string)(int16_t index);
	int16_t (*get_replay_game_type)(void);
};

// Null slots keep their defaults.
void register_network_services(const network_services *services);

// Removes the player from the network game's list (headless: nothing).
void remove_player_from_player_list(uint32_t unique_identifier);
// A string of the networking list ('inmn'); none (nullptr) headless.
const char *get_networking_string(int16_t index);
// The game type a replay was recorded from; -1 headless.
int16_t get_replay_game_type(void);
