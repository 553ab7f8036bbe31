// new_game: the new-game record's defaults, codec and checks, and the
// game-play versions.
#include "new_game.h"

#include <cstdio>
#include <cstring>

#include "game.h"

#include "lockstep.h"

// Until something assigns another value, tests of the version see the newest rules, 1800.
// compute_game_play_version below derives the value for a game but does not store it here; the
// caller does that.
int16_t game_play_version = HIGHEST_GAME_PLAY_VERSION;

// ---------------------------------------------------------------- defaults

static constexpr uint32_t DEFAULT_GAME_OPTIONS = 0xc4034u;
// Spelled out, the flags are 0x4 for limited visibility, 0x10 for unit trading, 0x20 for veterans,
// 0x4000 for the overhead map and 0xc0000 for both patch bits, which add up to 0xc4034.
static_assert(DEFAULT_GAME_OPTIONS ==
	(_game_option_limited_visibility_flag | _game_option_allow_unit_trading_flag | _game_option_allow_veterans_flag |
		_game_option_allow_overhead_map_flag | GAME_OPTION_PATCH_VERSION_MASK));
// Both patch bits set read as 3, and 3 + 2 gives patch version 5. Raising
// CURRENT_GAME_PATCH_VERSION without changing the default flags stops the build here.
static_assert(game_options_patch_version(DEFAULT_GAME_OPTIONS) == CURRENT_GAME_PATCH_VERSION);

new_game_data *get_default_new_game_data(new_game_data *data, int16_t type, tag scenario_tag)
{
	new_game_parameter_data &parameters = data->parameters;
	// Clearing the whole block also zeroes the unused word and the 512 plugin bytes, which the
	// encoder copies out as they lie, so a default record encodes to the same bytes each time.
	memset(&parameters, 0, sizeof(parameters));
	parameters.type = _game_type_demo;
	parameters.scoring = 2; // last man on the hill
	parameters.option_flags = DEFAULT_GAME_OPTIONS;
	parameters.time_limit = 18000;
	parameters.scenario_tag = make_tag("l1  ");
	parameters.difficulty_level = _difficulty_normal;
	parameters.maximum_players = MAXIMUM_PLAYERS_PER_MAP;
	parameters.initial_team_random_seed = 0xdead;
	parameters.maximum_teams = -1;
	parameters.random_seed = 0xdeadbeefu;
	parameters.pregame_time_limit = 0;
	parameters.version = CURRENT_GAME_VERSION;
	parameters.room_id = 0;
	parameters.plugin_count = 0;

	// The caller's type and map replace the demo values set above. Neither is checked here; an
	// unknown type is caught later by check_new_game_data.
	parameters.type = type;
	parameters.scenario_tag = scenario_tag;
	// Demos and replays drop the 0x4 bit, so their options become 0xc4030. The test reads the type
	// argument, and must follow the assignment of DEFAULT_GAME_OPTIONS.
	if (type == _game_type_demo || type == _game_type_replay)
		parameters.option_flags &= ~uint32_t(_game_option_limited_visibility_flag);
	return data;
}

// ---------------------------------------------------------------- checks

bool check_new_game_data(const new_game_data *data, char error[NEW_GAME_ERROR_SIZE])
{
	// The tests run in order and stop at the first failure, so `error` describes one fault only.
	// It is left unwritten when the record passes.
	const new_game_parameter_data &parameters = data->parameters;
	if (data->player_count < 0 || data->player_count > MAXIMUM_PLAYERS_PER_MAP)
	{
		snprintf(error, NEW_GAME_ERROR_SIZE, "new game record has %d players (at most %d)", data->player_count,
			int(MAXIMUM_PLAYERS_PER_MAP));
		return false;
	}
	// The count has to be checked first because it is the upper bound here. With 2 players the
	// indexes -1, 0 and 1 pass; with 0 players only -1 does, which stands for no local player.
	if (data->local_player_index < -1 || data->local_player_index >= data->player_count)
	{
		snprintf(error, NEW_GAME_ERROR_SIZE, "new game record's local player #%d is not one of its %d players",
			data->local_player_index, data->player_count);
		return false;
	}
	if (parameters.type < 0 || parameters.type >= NUMBER_OF_GAME_TYPES)
	{
		snprintf(error, NEW_GAME_ERROR_SIZE, "new game record has unknown game type #%d", parameters.type);
		return false;
	}
	if (parameters.difficulty_level < 0 || parameters.difficulty_level >= NUMBER_OF_DIFFICULTY_LEVELS)
	{
		snprintf(error, NEW_GAME_ERROR_SIZE, "new game record has unknown difficulty level #%d (0 to %d)",
			parameters.difficulty_level, int(NUMBER_OF_DIFFICULTY_LEVELS - 1));
		return false;
	}
	return true;
}

// ---------------------------------------------------------------- codec

namespace
{

// A cursor over a stored record: explicit widths, big-endian.
struct record_writer
{
	// The cursor carries no end pointer and tests no bounds. Its users rely on the destination
	// being as large as the fixed size in their signature.
	uint8_t *p;
	void u8(uint8_t value) { *p++ = value; }
	void u16(uint16_t value) { store_be16(p, value); p += 2; }
	void u32(uint32_t value) { store_be32(p, value); p += 4; }
	void raw(const void *source, size_t size) { memcpy(p, source, size); p += size; }
};

struct record_reader
{
	// Mirrors record_writer: each read advances by the width it consumed, so the sequence of calls
	// alone decides which field a byte belongs to. The length must be checked before a reader is
	// made.
	const uint8_t *p;
	uint8_t u8() { return *p++; }
	uint16_t u16() { uint16_t value = load_be16(p); p += 2; return value; }
	uint32_t u32() { uint32_t value = load_be32(p); p += 4; return value; }
	// Signed fields are stored as their unsigned bit pattern, so a local index of -1 is written as
	// 0xffff and comes back here as -1.
	int16_t s16() { return int16_t(u16()); }
	int32_t s32() { return int32_t(u32()); }
	void raw(void *destination, size_t size) { memcpy(destination, p, size); p += size; }
};

void write_color(record_writer &out, const rgb_color &color)
{
	out.u16(color.red);
	out.u16(color.green);
	out.u16(color.blue);
	out.u16(color.flags);
}

void read_color(record_reader &in, rgb_color &color)
{
	color.red = in.u16();
	color.green = in.u16();
	color.blue = in.u16();
	color.flags = in.u16();
}

// Writes 40 bytes up to the appearance (four 16-bit fields, five 32-bit, two single bytes, two
// 16-bit and 6 unused bytes), then 84 for the appearance, 124 in all. read_player must take the
// same fields in the same order and widths; a change to one without the other shifts what follows.
void write_player(record_writer &out, const new_player_data &player)
{
	out.u16(uint16_t(player.team_index));
	out.u16(uint16_t(player.type));
	out.u16(player.flags);
	out.u16(uint16_t(player.order));
	out.u32(player.team_captain_identifier);
	out.u32(player.unique_identifier);
	out.u32(player.agreed_to_play);
	out.u32(player.team_is_locked);
	out.u32(player.metaserver_player_id);
	out.u8(player.metaserver_player);
	out.u8(player.persistent_ready);
	out.u16(uint16_t(player.version));
	out.u16(uint16_t(player.build_number));
	// Copied as raw bytes, not as three 16-bit values, so their order in memory is kept on any
	// host.
	out.raw(player.unused2, sizeof(player.unused2));
	const player_appearance_data &appearance = player.appearance;
	out.u16(uint16_t(appearance.coat_of_arms_bitmap_index));
	out.u16(uint16_t(appearance.caste_bitmap_index));
	out.raw(appearance.name, sizeof(appearance.name));
	out.raw(appearance.team_name, sizeof(appearance.team_name));
	write_color(out, appearance.primary_color);
	write_color(out, appearance.secondary_color);
}

void read_player(record_reader &in, new_player_data &player)
{
	player.team_index = in.s16();
	player.type = in.s16();
	player.flags = in.u16();
	player.order = in.s16();
	player.team_captain_identifier = in.u32();
	player.unique_identifier = in.u32();
	player.agreed_to_play = in.u32();
	player.team_is_locked = in.u32();
	player.metaserver_player_id = in.u32();
	player.metaserver_player = in.u8();
	player.persistent_ready = in.u8();
	player.version = in.s16();
	player.build_number = in.s16();
	in.raw(player.unused2, sizeof(player.unused2));
	player_appearance_data &appearance = player.appearance;
	appearance.coat_of_arms_bitmap_index = in.s16();
	appearance.caste_bitmap_index = in.s16();
	in.raw(appearance.name, sizeof(appearance.name));
	in.raw(appearance.team_name, sizeof(appearance.team_name));
	read_color(in, appearance.primary_color);
	read_color(in, appearance.secondary_color);
}

} // namespace

void encode_new_player_data(const new_player_data *player, uint8_t bytes[NEW_PLAYER_DATA_SIZE])
{
	record_writer out{bytes};
	write_player(out, *player);
}

void decode_new_player_data(const uint8_t bytes[NEW_PLAYER_DATA_SIZE], new_player_data *player)
{
	record_reader in{bytes};
	read_player(in, *player);
}

// The fields before the plugin list take 44 bytes and the list 512, which makes 556. The order
// repeats the struct's layout, as the in-place byte swaps work on the same record where it lies.
void encode_new_game_parameter_data(const new_game_parameter_data *parameters, uint8_t bytes[NEW_GAME_PARAMETER_DATA_SIZE])
{
	record_writer out{bytes};
	out.u16(uint16_t(parameters->type));
	out.u16(uint16_t(parameters->scoring));
	out.u32(parameters->option_flags);
	out.u32(uint32_t(parameters->time_limit));
	out.u32(parameters->scenario_tag);
	out.u16(uint16_t(parameters->difficulty_level));
	out.u16(uint16_t(parameters->maximum_players));
	out.u16(parameters->initial_team_random_seed);
	out.u16(uint16_t(parameters->maximum_teams));
	out.u32(parameters->random_seed);
	out.u32(uint32_t(parameters->pregame_time_limit));
	out.u32(uint32_t(parameters->unused));
	out.u32(uint32_t(parameters->version));
	out.u16(uint16_t(parameters->room_id));
	out.u16(uint16_t(parameters->plugin_count));
	out.raw(parameters->plugin_data, sizeof(parameters->plugin_data));
}

void decode_new_game_parameter_data(const uint8_t bytes[NEW_GAME_PARAMETER_DATA_SIZE], new_game_parameter_data *parameters)
{
	record_reader in{bytes};
	parameters->type = in.s16();
	parameters->scoring = in.s16();
	parameters->option_flags = in.u32();
	parameters->time_limit = in.s32();
	parameters->scenario_tag = in.u32();
	parameters->difficulty_level = in.s16();
	parameters->maximum_players = in.s16();
	parameters->initial_team_random_seed = in.u16();
	parameters->maximum_teams = in.s16();
	parameters->random_seed = in.u32();
	parameters->pregame_time_limit = in.s32();
	parameters->unused = in.s32();
	parameters->version = in.s32();
	parameters->room_id = in.s16();
	parameters->plugin_count = in.s16();
	in.raw(parameters->plugin_data, sizeof(parameters->plugin_data));
}

// The player count lands at offset 556, the local index at 558, the players at 560 and the unused
// words at 2544. The sixteen slots are written whatever player_count says, which keeps the record
// at a fixed 2556 bytes.
void encode_new_game_data(const new_game_data *data, uint8_t bytes[NEW_GAME_DATA_SIZE])
{
	encode_new_game_parameter_data(&data->parameters, bytes);
	record_writer out{bytes + NEW_GAME_PARAMETER_DATA_SIZE};
	out.u16(uint16_t(data->player_count));
	out.u16(uint16_t(data->local_player_index));
	for (const new_player_data &player : data->players) write_player(out, player);
	out.raw(data->unused, sizeof(data->unused));
}

bool decode_new_game_data(const void *bytes, size_t size, new_game_data *data, char error[NEW_GAME_ERROR_SIZE])
{
	// Must come before any read, as the readers below do not test for the end of the buffer.
	if (size != NEW_GAME_DATA_SIZE)
	{
		snprintf(error, NEW_GAME_ERROR_SIZE, "new game record is %zu bytes (expected %d)", size, int(NEW_GAME_DATA_SIZE));
		return false;
	}
	decode_new_game_parameter_data(static_cast<const uint8_t *>(bytes), &data->parameters);
	record_reader in{static_cast<const uint8_t *>(bytes) + NEW_GAME_PARAMETER_DATA_SIZE};
	data->player_count = in.s16();
	data->local_player_index = in.s16();
	for (new_player_data &player : data->players) read_player(in, player);
	in.raw(data->unused, sizeof(data->unused));
	// The checks run on the decoded values, so by the time one fails `data` has already been
	// overwritten. Callers must not use it after a false result.
	return check_new_game_data(data, error);
}

// ---------------------------------------------------------------- in-place byte swaps

static constexpr byte_swap_code new_game_parameter_swapped_codes[] = {
	_begin_bs_array, 1,
	_2byte, _2byte,                         // type, scoring
	_4byte, _4byte, _4byte,                 // option_flags, time_limit, scenario_tag
	_2byte, _2byte, _2byte, _2byte,         // difficulty_level, maximum_players, initial_team_random_seed, maximum_teams
	_4byte, _4byte, _4byte, _4byte,         // random_seed, pregame_time_limit, unused, version
	_2byte, _2byte,                         // room_id, plugin_count
	_end_bs_array
};
// The description stops at byte 44, where plugin_data begins. A field added before the plugin list
// needs its width in the table, or this fails to compile.
static_assert(byte_swap_description_size(new_game_parameter_swapped_codes) == NEW_GAME_PARAMETER_SWAPPED_SIZE);

static constexpr byte_swap_code player_appearance_codes[] = {
	_begin_bs_array, 1,
	_2byte, _2byte,                         // coat_of_arms_bitmap_index, caste_bitmap_index
	2 * (MAXIMUM_PLAYER_NAME_LENGTH + 1),   // name, team_name
	_2byte, _2byte, _2byte, _2byte,         // primary_color
	_2byte, _2byte, _2byte, _2byte,         // secondary_color
	_end_bs_array
};
// The plain number spans both names as one run of 64 bytes that are not swapped; with 4 bytes of
// indexes before and 16 of colours after, the total is 84.
static_assert(byte_swap_description_size(player_appearance_codes) == PLAYER_APPEARANCE_DATA_SIZE);

static constexpr byte_swap_code new_player_codes[] = {
	_begin_bs_array, 1,
	_2byte, _2byte, _2byte, _2byte,         // team_index, type, flags, order
	_4byte, _4byte, _4byte, _4byte, _4byte, // captain, unique id, agreed, locked, metaserver id
	2,                                      // metaserver_player, persistent_ready
	_2byte, _2byte,                         // version, build_number
	6,                                      // unused2
	_end_bs_array
};
// Covers the 40 bytes before the appearance, which has its own table so that it can also be
// swapped alone.
static_assert(byte_swap_description_size(new_player_codes) == offsetof(new_player_data, appearance));

void byte_swap_new_game_parameter_data(new_game_parameter_data *parameters)
{
	byte_swap_data("new game parameter data", parameters, NEW_GAME_PARAMETER_SWAPPED_SIZE, 1,
		new_game_parameter_swapped_codes);
}

void byte_swap_player_appearance(player_appearance_data *appearance)
{
	byte_swap_data("player appearance data", appearance, PLAYER_APPEARANCE_DATA_SIZE, 1, player_appearance_codes);
}

void byte_swap_new_player_data(new_player_data *player)
{
	byte_swap_data("new player data", player, int32_t(offsetof(new_player_data, appearance)), 1, new_player_codes);
	byte_swap_player_appearance(&player->appearance);
}

void byte_swap_new_game_data(new_game_data *data)
{
	byte_swap_new_game_parameter_data(&data->parameters);
	// Swaps two values starting at player_count, which takes in local_player_index because it
	// follows directly. Reordering those fields would break this.
	byte_swap_memory("new game data", &data->player_count, 2, _2byte);
	// Walks the sixteen slots rather than player_count, which may be in either byte order after
	// the swap above, depending on the direction of the conversion.
	for (new_player_data &player : data->players) byte_swap_new_player_data(&player);
}

// ---------------------------------------------------------------- game-play versions

void new_game_add_two_local_players(new_game_data *data)
{
	data->player_count = 2;
	data->local_player_index = 0;
	for (int16_t index = 0; index < data->player_count; ++index)
	{
		new_player_data &player = data->players[index];
		player.team_index = index;
		player.type = _player_type_human;
		// Identifiers start at 1, giving 1 and 2. Fields not set in this loop keep what the caller
		// left in them, so the record should be cleared beforehand.
		player.unique_identifier = uint32_t(index + 1);
		player.team_captain_identifier = player.unique_identifier;
		player.agreed_to_play = 1;
		player.version = int16_t(CURRENT_GAME_VERSION);
		player.build_number = 402;
	}
}

int16_t compute_minimum_build_number(const new_game_data *data)
{
	int16_t minimum = NO_HUMAN_BUILD_NUMBER;
	int16_t count = data->player_count;
	// Keeps the loop inside the players array for a record that has not been checked. A negative
	// count simply runs no iteration and yields NO_HUMAN_BUILD_NUMBER.
	if (count > MAXIMUM_PLAYERS_PER_MAP) count = MAXIMUM_PLAYERS_PER_MAP;
	for (int16_t index = 0; index < count; ++index)
	{
		const new_player_data &player = data->players[index];
		if (player.type == _player_type_human && player.build_number < minimum) minimum = player.build_number;
	}
	// A build of 0 wins the minimum and is reported as unknown: builds 402 and 371 give 371, while
	// 402 and 0 give -1.
	return minimum == 0 ? int16_t(UNKNOWN_BUILD_NUMBER) : minimum;
}

int16_t compute_game_play_version(const new_game_parameter_data *parameters, int16_t minimum_build_number)
{
	const int16_t patch = game_options_patch_version(parameters->option_flags);
	const int32_t version = parameters->version;
	const bool modifier = (parameters->option_flags & _game_option_version_modifier_flag) != 0;

	// The order of the tests matters. An old patch version settles the rules whatever the version
	// field says, and patches 4 and 5 claim only the versions they list; others fall through to
	// the tests below.
	if (patch <= 3) return 1300;
	if (patch == 4)
	{
		if (version == 0 || version == 2140) return 1400;
		if (version >= 2141 && version <= 2144) return 1410;
	}
	else if (patch == 5)
	{
		if (version == 0 || version == 2150) return 1500;
	}

	if (version == 2151) return 1510;
	if (version == 2157) return 1509;
	// Tested before the table, so the flag outranks it: version 2172 with this flag gives 1510,
	// not one of the 17xx rules.
	if (parameters->option_flags & _game_option_version_151_flag) return 1510;

	switch (version)
	{
	case 2152:
	case 2159:
	case 2160: return 1600;
	case 2179: return 1690;
	case 2178: return 1695;
	case 2170: return 1700;
	case 2171: return modifier ? 1710 : 1709;
	case 2172:
		if (!modifier) return 1715;
		// One human on build 371 or older holds the game at 1717. An unknown build counts as new,
		// and so does NO_HUMAN_BUILD_NUMBER, being 0x7fff.
		return (minimum_build_number > 371 || minimum_build_number == UNKNOWN_BUILD_NUMBER) ? 1720 : 1717;
	}
	// Reached by CURRENT_GAME_VERSION, 2180, and by any version not listed above.
	return 1800;
}

const char *game_play_version_to_string(int16_t version)
{
	switch (version)
	{
	case 1300: return "1.3";
	case 1410: return "1.4.x";
	case 1509:
	case 1510: return "1.5.1";
	case 1690:
	case 1695: return "1.7.0 BETA";
	case 1709: return "1.7.1 BETA";
	case 1715:
	case 1717: return "1.7.2 BETA";
	}
	// Versions without a fixed name are split into digits, so 1720 becomes "1.7.2" and 1800
	// "1.8.0". The buffer is shared, and the next formatted version overwrites the text a caller
	// still holds.
	static char buffer[8];
	char text[32];
	snprintf(text, sizeof(text), "%d.%d.%d", version / 1000, (version / 100) % 10, (version / 10) % 10);
	strlcpy(buffer, text, sizeof(buffer));
	return buffer;
}

int16_t get_current_game_minor_version(void)
{
	return game ? game_options_patch_version(game->option_flags) : int16_t(CURRENT_GAME_PATCH_VERSION);
}

bool test_minor_version(int16_t desired)
{
	return get_current_game_minor_version() >= desired;
}

// ---------------------------------------------------------------- program family names

namespace
{

// Both ends of the range are inclusive, and the lookup takes the first row that matches.
struct version_name_row
{
	int32_t lowest, highest;
	const char *long_name;
	const char *short_name;
	bool long_form_has_digits;
};

// Releases of the program family, oldest first; the last row catches the rest.
const version_name_row version_name_rows[] = {
	{1000, 1999, "Vael", "Vael", true},
	{2000, 2139, "Vael II preview", "V2p", true},
	{2140, 2149, "Vael II", "V2.4", true},
	{2150, 2159, "Vael II", "V2.5", true},
	{2160, 2169, "Vael II", "V2.6", true},
	{2170, 2179, "Vael II", "V2.7", true},
	{2180, 2199, "Vael II", "V2", true},
	{-1, -1, "Unknown version", "?", false},
};
static_assert(sizeof(version_name_rows) / sizeof(version_name_rows[0]) == 8);

} // namespace

const char *get_version_string(int32_t version, bool long_string)
{
	if (version == LAN_GAME_VERSION) return long_string ? "LAN Game" : "LAN";

	const size_t row_count = sizeof(version_name_rows) / sizeof(version_name_rows[0]);
	const version_name_row *row = &version_name_rows[row_count - 1];
	// Stops short of the last row, which is already selected as the fallback and is not matched by
	// its range.
	for (size_t index = 0; index + 1 < row_count; ++index)
	{
		if (version >= version_name_rows[index].lowest && version <= version_name_rows[index].highest)
		{
			row = &version_name_rows[index];
			break;
		}
	}
	if (!long_string) return row->short_name;

	static char buffer[256];
	if (row->long_form_has_digits)
	{
		char digits[16];
		// Rows with digits cover 1000 to 2199, so the number has exactly four characters. The
		// first is dropped: 2170 gives "Vael II v1.7.0".
		snprintf(digits, sizeof(digits), "%04d", int(version));
		snprintf(buffer, sizeof(buffer), "%s v%c.%c.%c", row->long_name, digits[1], digits[2], digits[3]);
	}
	else
	{
		snprintf(buffer, sizeof(buffer), "%s", row->long_name);
	}
	return buffer;
}
