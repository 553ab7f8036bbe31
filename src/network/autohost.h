// autohost: an unattended host playing through a playlist of prepared games.
//
// The "autohost" preference record holds 32 game descriptions (22784 bytes,
// each stored as the networking record stores its game); an entry whose map
// is none (-1) is an empty slot, and every stored entry has the host observe.
// While autohost_on is set the pregame runs autohost_pregame_step before each
// of its waits: it counts who is ready, runs the 20-second start countdown
// (saying so to every player as "Autohost") and presses the pregame's items
// itself. Every wait reads the network clock.
#pragma once

#include <cstdint>

#include "net_game_descriptions.h"

enum
{
	MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES = 32,
	AUTOHOST_PREFERENCES_VERSION_NUMBER = 2,
	AUTOHOST_PREFERENCES_SIZE = 22784,
	AUTOHOST_COUNTDOWN_MSEC = 20000,
	TIME_GAME_MUST_STAY_OPEN = 5000,
	TIME_GAME_MUST_STAY_AT_ENDGAME = 30000,
	AUTOHOST_MINIMUM_UNRANKED_READY = 2,
	// The pregame's items the autohost presses.
	_autohost_game_options_item = 3,
	_autohost_start_item = 5,
	_autohost_close_game_item = 13
};

struct autohost_preferences
{
	net_game_description playlist[MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES];
};
static_assert(sizeof(autohost_preferences) == AUTOHOST_PREFERENCES_SIZE);

struct autohost_globals
{
	int16_t playlist_index; // the entry played last
	net_game_description current_autohosted_game;
	bool change_settings; // the next playlist game is due
	uint32_t game_start_time, game_end_time;
	bool countdown_running;
	uint32_t autohost_countdown_start;
	int32_t autohost_countdown_next_update; // seconds
};
extern autohost_globals autohost;
extern preferences_globals autohost_preferences_globals;

void encode_autohost_preferences(const autohost_preferences *preferences, uint8_t bytes[AUTOHOST_PREFERENCES_SIZE]);
// False unless `size` is exactly 22784.
bool decode_autohost_preferences(const void *bytes, size_t size, autohost_preferences *preferences);
void default_autohost_preferences(void *preferences);
bool verify_autohost_preferences(void *preferences);
autohost_preferences *read_autohost_preferences(void);
bool write_autohost_preferences(void);
void release_autohost_preferences(void);

bool autohost_entry_used(const net_game_description *entry);
net_game_description *get_current_autohosted_game_description(void);
// Moves to the next used slot (back to 0 after 31 or at an empty slot),
// copies it into the current game and returns it.
net_game_description *get_next_autohosted_game_description(void);

// Who is ready among the players, the host and its own team left out.
struct autohost_readiness
{
	int16_t participants;
	int16_t ready_players;
	int16_t ready_teams;
};
autohost_readiness count_autohost_readiness(const new_player_data *players, int16_t count, uint32_t host_identifier);
bool autohost_game_may_start(const autohost_readiness *readiness, bool ranked_room, bool cooperative, uint32_t open_milliseconds);

// What the step needs of the pregame (issue of the pregame dialog fills it).
struct autohost_pregame_procs
{
	void (*say)(const char *text); // to every player, from "Autohost"
	void (*handle_item)(int16_t item);
	void (*set_item_enabled)(int16_t item, bool enabled);
	bool (*game_is_closed)(void);
	void (*delete_player)(uint32_t identifier);
};
// The broadcast the autohost's sayings go out as.
void autohost_say(const char *text);
// One pass of the start rules over the pregame's players.
void autohost_pregame_step(const new_player_data *players, int16_t count, uint32_t host_identifier,
	bool ranked_room, bool cooperative, const autohost_pregame_procs *procs);
// A new pregame: its open time now, no countdown.
void autohost_pregame_opened(void);
