// new_game: the description a game is started from, and its rules version.
//
// A new-game record (new_game_data, 2556 bytes) holds the game's parameters
// (556 bytes), the player count, the local player's index and sixteen
// player records (124 bytes each). The shell builds one for solo levels and
// the menu's demo, the network setup sends one to every peer, films and
// saved games store one. The in-memory records have the stored layout
// (static_asserts below) in host order.
//
// Stored form: big-endian. encode_new_game_data / decode_new_game_data are
// the way in and out of a byte buffer, field by field; the 512-byte encoded
// plugin list and the unused words travel unchanged. A record read from a
// peer or a film is outside input: decode_new_game_data (and
// check_new_game_data for a record built in memory) refuses a player count
// outside 0..16, a local index outside the players, an unknown game type and
// a difficulty outside 0..4, with a text saying which. The in-place byte
// swaps (byte_swap_new_game_parameter_data, byte_swap_new_game_data,
// byte_swap_new_player_data) serve packet and header code that converts a
// record where it lies.
//
// The game-play version (game_play_version, 1300..1800) is chosen at every
// map start from the parameters and the lowest build of the human players
// (compute_minimum_build_number, compute_game_play_version); every rule that
// changed between releases tests it. It lives for the map and is part of
// the lock step (and of the world digest).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"

enum
{
	MAXIMUM_PLAYERS_PER_MAP = 16,
	NEW_GAME_PLUGIN_DATA_SIZE = 512,
	NEW_GAME_PARAMETER_DATA_SIZE = 556,
	// The leading part of the parameters that byte_swap_new_game_parameter_data converts.
	NEW_GAME_PARAMETER_SWAPPED_SIZE = 44,
	PLAYER_APPEARANCE_DATA_SIZE = 84,
	NEW_PLAYER_DATA_SIZE = 124,
	NEW_GAME_DATA_SIZE = 2556,
	MAXIMUM_PLAYER_NAME_LENGTH = 31, // 32 bytes with the terminator
	NEW_GAME_ERROR_SIZE = 128,

	// The version field this build writes.
	CURRENT_GAME_VERSION = 2180,
	// The patch version (game minor version) this build writes.
	CURRENT_GAME_PATCH_VERSION = 5,
	// The newest rules; a map never plays above them.
	HIGHEST_GAME_PLAY_VERSION = 1800,

	MINIMUM_TIME_LIMIT = 1800,
	MAXIMUM_TIME_LIMIT = 810000,
	MINIMUM_PLANNING_TIME = 450,
	MAXIMUM_PLANNING_TIME = 18000,

	// compute_minimum_build_number: no human player, and a human of unknown build.
	NO_HUMAN_BUILD_NUMBER = 0x7fff,
	UNKNOWN_BUILD_NUMBER = -1
};

// Game types (game_data.type, new_game_parameter_data.type).
enum : int16_t
{
	_game_type_replay = 0,
	_game_type_networked,
	_game_type_local, // single-player level or training map
	_game_type_demo,  // the main menu's backdrop
	NUMBER_OF_GAME_TYPES
};

enum : int16_t
{
	_difficulty_kindergarten = 0,
	_difficulty_easy,
	_difficulty_normal,
	_difficulty_major_damage,
	_difficulty_total_carnage,
	NUMBER_OF_DIFFICULTY_LEVELS
};

// new_player_data.type
enum : int16_t
{
	_player_type_human = 0,
	_player_type_computer = 1
};

// Game options (new_game_parameter_data.option_flags, game_data.option_flags).
enum : uint32_t
{
	_game_option_random_endgame_countdown_bit = 0,
	_game_option_allow_multiplayer_teams_bit = 1,
	_game_option_limited_visibility_bit = 2,
	_game_option_no_ingame_rankings_bit = 3,
	_game_option_allow_unit_trading_bit = 4,
	_game_option_allow_veterans_bit = 5,
	_game_option_continuation_bit = 6,
	_game_option_cooperative_bit = 7,
	_game_option_random_teams_bit = 8,
	_game_option_limited_terrain_visibility_bit = 9,
	_game_option_camera_tracking_initially_on_bit = 10,
	_game_option_allow_alliances_bit = 13,
	_game_option_allow_overhead_map_bit = 14,
	_game_option_order_game_bit = 15,
	_game_option_server_is_observer_bit = 16,
	_game_option_restore_veterans_bit = 17,
	_game_option_patch_version_bit0 = 18, // bits 18-19: the patch version less 2
	_game_option_patch_version_bit1 = 19,
	_game_option_deathmatch_bit = 20,
	_game_option_uses_qdx_bit = 21,
	_game_option_uses_anticlump_bit = 22,
	_game_option_team_captain_chosen_bit = 23,
	_game_option_version_151_bit = 24,
	_game_option_version_modifier_bit = 29,
	_game_option_has_captains_bit = 30,

	_game_option_random_endgame_countdown_flag = 1u << _game_option_random_endgame_countdown_bit,
	_game_option_allow_multiplayer_teams_flag = 1u << _game_option_allow_multiplayer_teams_bit,
	_game_option_limited_visibility_flag = 1u << _game_option_limited_visibility_bit,
	_game_option_no_ingame_rankings_flag = 1u << _game_option_no_ingame_rankings_bit,
	_game_option_allow_unit_trading_flag = 1u << _game_option_allow_unit_trading_bit,
	_game_option_allow_veterans_flag = 1u << _game_option_allow_veterans_bit,
	_game_option_continuation_flag = 1u << _game_option_continuation_bit,
	_game_option_cooperative_flag = 1u << _game_option_cooperative_bit,
	_game_option_random_teams_flag = 1u << _game_option_random_teams_bit,
	_game_option_limited_terrain_visibility_flag = 1u << _game_option_limited_terrain_visibility_bit,
	_game_option_camera_tracking_initially_on_flag = 1u << _game_option_camera_tracking_initially_on_bit,
	_game_option_allow_alliances_flag = 1u << _game_option_allow_alliances_bit,
	_game_option_allow_overhead_map_flag = 1u << _game_option_allow_overhead_map_bit,
	_game_option_order_game_flag = 1u << _game_option_order_game_bit,
	_game_option_server_is_observer_flag = 1u << _game_option_server_is_observer_bit,
	_game_option_restore_veterans_flag = 1u << _game_option_restore_veterans_bit,
	_game_option_patch_version_flag0 = 1u << _game_option_patch_version_bit0,
	_game_option_patch_version_flag1 = 1u << _game_option_patch_version_bit1,
	GAME_OPTION_PATCH_VERSION_MASK = _game_option_patch_version_flag0 | _game_option_patch_version_flag1,
	_game_option_deathmatch_flag = 1u << _game_option_deathmatch_bit,
	_game_option_uses_qdx_flag = 1u << _game_option_uses_qdx_bit,
	_game_option_uses_anticlump_flag = 1u << _game_option_uses_anticlump_bit,
	_game_option_team_captain_chosen_flag = 1u << _game_option_team_captain_chosen_bit,
	_game_option_version_151_flag = 1u << _game_option_version_151_bit,
	_game_option_version_modifier_flag = 1u << _game_option_version_modifier_bit,
	_game_option_has_captains_flag = 1u << _game_option_has_captains_bit
};

// The patch version of a set of options: bits 18-19 plus 2 (2..5).
constexpr int16_t game_options_patch_version(uint32_t option_flags)
{
	return int16_t(((option_flags & GAME_OPTION_PATCH_VERSION_MASK) >> _game_option_patch_version_bit0) + 2);
}

// ---------------------------------------------------------------- records (stored layout, host order)

struct player_appearance_data
{
	int16_t coat_of_arms_bitmap_index;
	int16_t caste_bitmap_index;
	char name[MAXIMUM_PLAYER_NAME_LENGTH + 1];
	char team_name[MAXIMUM_PLAYER_NAME_LENGTH + 1];
	rgb_color primary_color;
	rgb_color secondary_color;
};
static_assert(sizeof(player_appearance_data) == PLAYER_APPEARANCE_DATA_SIZE);

// One player of a game. The player logic (teams, captains, colours) is the
// units' players module; this is the record it reads.
struct new_player_data
{
	int16_t team_index; // the team slot asked for, -1 for any
	int16_t type;       // _player_type_human, _player_type_computer
	uint16_t flags;     // player flags (players module)
	int16_t order;      // place in the lobby list
	uint32_t team_captain_identifier; // unique_identifier of the captain, all ones for no team
	uint32_t unique_identifier;
	uint32_t agreed_to_play;  // 32-bit boolean
	uint32_t team_is_locked;  // 32-bit boolean
	uint32_t metaserver_player_id;
	uint8_t metaserver_player;
	uint8_t persistent_ready;
	int16_t version;
	int16_t build_number;
	int16_t unused2[3]; // never converted
	player_appearance_data appearance;
};
static_assert(sizeof(new_player_data) == NEW_PLAYER_DATA_SIZE);
static_assert(offsetof(new_player_data, metaserver_player) == 28);
static_assert(offsetof(new_player_data, version) == 30);
static_assert(offsetof(new_player_data, unused2) == 34);
static_assert(offsetof(new_player_data, appearance) == 40);

struct new_game_parameter_data
{
	int16_t type;    // game type
	int16_t scoring; // game scoring type (game.h)
	uint32_t option_flags;
	int32_t time_limit; // ticks; 0 or less: untimed
	tag scenario_tag;   // the map: the tag of its mesh
	int16_t difficulty_level;
	int16_t maximum_players;
	uint16_t initial_team_random_seed;
	int16_t maximum_teams;
	uint32_t random_seed;       // seeds vael_random at map start
	int32_t pregame_time_limit; // planning ticks; 0 or less: none
	int32_t unused;
	int32_t version; // the game version that made the game
	int16_t room_id;
	int16_t plugin_count;
	uint8_t plugin_data[NEW_GAME_PLUGIN_DATA_SIZE]; // the encoded plugin list, always stored form
};
static_assert(sizeof(new_game_parameter_data) == NEW_GAME_PARAMETER_DATA_SIZE);
static_assert(offsetof(new_game_parameter_data, random_seed) == 24);
static_assert(offsetof(new_game_parameter_data, plugin_data) == NEW_GAME_PARAMETER_SWAPPED_SIZE);

struct new_game_data
{
	new_game_parameter_data parameters;
	int16_t player_count;
	int16_t local_player_index;
	new_player_data players[MAXIMUM_PLAYERS_PER_MAP];
	uint32_t unused[3]; // never converted
};
static_assert(sizeof(new_game_data) == NEW_GAME_DATA_SIZE);
static_assert(offsetof(new_game_data, players) == 560);
static_assert(offsetof(new_game_data, unused) == 2544);

// ---------------------------------------------------------------- the record

// Fills the parameters with the defaults (players untouched), sets the type
// and the map, and clears limited visibility for a demo or a replay.
new_game_data *get_default_new_game_data(new_game_data *data, int16_t type, tag scenario_tag);

// Whether the record can be played: the player count, the local index, the
// game type and the difficulty; false with a text naming the fault.
bool check_new_game_data(const new_game_data *data, char error[NEW_GAME_ERROR_SIZE]);

// The 556-byte stored form of the parameters (the leading part of a new-game
// record, and of the network and lobby game descriptions).
void encode_new_game_parameter_data(const new_game_parameter_data *parameters, uint8_t bytes[NEW_GAME_PARAMETER_DATA_SIZE]);
void decode_new_game_parameter_data(const uint8_t bytes[NEW_GAME_PARAMETER_DATA_SIZE], new_game_parameter_data *parameters);

// Writes the 2556-byte stored form.
void encode_new_game_data(const new_game_data *data, uint8_t bytes[NEW_GAME_DATA_SIZE]);
// Reads a stored record of `size` bytes (exactly 2556 expected) and checks
// it; false with the reason in `error` (and `data` unspecified) when it is
// short, long or unplayable.
bool decode_new_game_data(const void *bytes, size_t size, new_game_data *data, char error[NEW_GAME_ERROR_SIZE]);

void encode_new_player_data(const new_player_data *player, uint8_t bytes[NEW_PLAYER_DATA_SIZE]);
void decode_new_player_data(const uint8_t bytes[NEW_PLAYER_DATA_SIZE], new_player_data *player);

// In-place conversions between stored and host order (their own inverses).
void byte_swap_new_game_parameter_data(new_game_parameter_data *parameters);
void byte_swap_new_game_data(new_game_data *data);
void byte_swap_new_player_data(new_player_data *player);
void byte_swap_player_appearance(player_appearance_data *appearance);

// ---------------------------------------------------------------- game-play versions

// The rules version of the running map (lock step, set at map start).
extern int16_t game_play_version;

// The lowest build among the human players; NO_HUMAN_BUILD_NUMBER when there
// is none, UNKNOWN_BUILD_NUMBER when that lowest build is 0.
int16_t compute_minimum_build_number(const new_game_data *data);
// Two human players of this version and build 402, player 0 local: player
// N on team N, identified N + 1 and its own team's captain, agreed to play
// (the headless runner's game; names and colours are left to the caller).
void new_game_add_two_local_players(new_game_data *data);
int16_t compute_game_play_version(const new_game_parameter_data *parameters, int16_t minimum_build_number);
// Static 8-byte buffer for formatted versions.
const char *game_play_version_to_string(int16_t version);

// The running game's patch version (option bits 18-19 plus 2); this build's
// patch version while no game record exists.
int16_t get_current_game_minor_version(void);
bool test_minor_version(int16_t desired);

enum : int32_t
{
	LAN_GAME_VERSION = int32_t(make_tag("LANG"))
};

// The program family a version belongs to: "LAN"/"LAN Game" for
// LAN_GAME_VERSION, else a row of the version-name table. The long form
// lives in a static 256-byte buffer.
const char *get_version_string(int32_t version, bool long_string);
