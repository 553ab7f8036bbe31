/*
 * Checks the record that starts a game: its defaults, the rules version worked out from it, its
 * big-endian stored form and the version texts. compute_minimum_build_number reduces the human
 * players to one build number, which compute_game_play_version weighs together with the version
 * and option flags of the parameters. The storage tests write a record with encode_new_game_data
 * and read it back with decode_new_game_data, which also checks the ranges of some fields and
 * explains a refusal in text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "new_game.h"

namespace
{

new_game_data make_record(int16_t type)
{
	// Zeroed first because the defaults leave the players as they were; without this their slots
	// would hold whatever was on the stack, and the byte comparisons would not repeat.
	new_game_data data;
	memset(&data, 0, sizeof(data));
	get_default_new_game_data(&data, type, make_tag("mesh"));
	return data;
}

uint32_t options_with_patch(int patch, uint32_t extra = 0)
{
	// The patch is stored less 2: patch 2 gives 0 and patch 5 gives 3. A patch below 2 would wrap
	// to a huge unsigned value and set the bits above the field too.
	return (uint32_t(patch - 2) << _game_option_patch_version_bit0) | extra;
}

} // namespace

TEST(new_game, game_play_version_from_options_version_and_builds)
{
	const uint32_t modifier = _game_option_version_modifier_flag;
	struct row
	{
		int patch;
		int32_t version;
		uint32_t extra_options;
		int16_t minimum_build;
		int16_t expected;
	};
	// The same version means different rules under different patches: 2141 gives 1410 with patch 4
	// but 1800 with patch 5. In the 2172 rows with the modifier the build decides: 371 still gives
	// 1717, 400 gives 1720, and an unknown build counts as a new one.
	const row rows[] = {
		{5, 2180, 0, NO_HUMAN_BUILD_NUMBER, 1800}, // the defaults
		{2, 2180, 0, 0x7fff, 1300},
		{3, 2151, modifier, 0x7fff, 1300},
		{4, 0, 0, 0x7fff, 1400},
		{4, 2140, 0, 0x7fff, 1400},
		{4, 2141, 0, 0x7fff, 1410},
		{4, 2144, 0, 0x7fff, 1410},
		{4, 2151, 0, 0x7fff, 1510},
		{5, 2141, 0, 0x7fff, 1800},
		{5, 0, 0, 0x7fff, 1500},
		{5, 2150, 0, 0x7fff, 1500},
		{5, 2157, 0, 0x7fff, 1509},
		{5, 2180, _game_option_version_151_flag, 0x7fff, 1510},
		{5, 2152, 0, 0x7fff, 1600},
		{5, 2159, 0, 0x7fff, 1600},
		{5, 2160, 0, 0x7fff, 1600},
		{5, 2179, 0, 0x7fff, 1690},
		{5, 2178, 0, 0x7fff, 1695},
		{5, 2170, 0, 0x7fff, 1700},
		{5, 2171, 0, 0x7fff, 1709},
		{5, 2171, modifier, 0x7fff, 1710},
		{5, 2172, 0, 0x7fff, 1715},
		{5, 2172, modifier, UNKNOWN_BUILD_NUMBER, 1720},
		{5, 2172, modifier, 400, 1720},
		{5, 2172, modifier, 371, 1717},
		{5, 2172, modifier, 300, 1717},
		{5, 2172, modifier, 0x7fff, 1720},
	};
	for (const row &r : rows)
	{
		new_game_parameter_data parameters = {};
		parameters.option_flags = options_with_patch(r.patch, r.extra_options);
		parameters.version = r.version;
		EXPECT_EQ(compute_game_play_version(&parameters, r.minimum_build), r.expected)
			<< "patch " << r.patch << " version " << r.version << " options " << std::hex << r.extra_options << std::dec
			<< " build " << r.minimum_build;
	}
}

TEST(new_game, minimum_build_counts_human_players_only)
{
	new_game_data data = make_record(_game_type_networked);
	data.player_count = 0;
	EXPECT_EQ(compute_minimum_build_number(&data), NO_HUMAN_BUILD_NUMBER);

	data.player_count = 3;
	// The computer's build 10 is below both humans' builds, so a result of 300 shows that it was
	// left out.
	data.players[0].type = _player_type_computer;
	data.players[0].build_number = 10;
	data.players[1].type = _player_type_human;
	data.players[1].build_number = 400;
	data.players[2].type = _player_type_human;
	data.players[2].build_number = 300;
	EXPECT_EQ(compute_minimum_build_number(&data), 300);

	data.players[1].build_number = 0; // an unknown build wins and reads as -1
	EXPECT_EQ(compute_minimum_build_number(&data), UNKNOWN_BUILD_NUMBER);

	data.players[1].type = data.players[2].type = _player_type_computer;
	EXPECT_EQ(compute_minimum_build_number(&data), NO_HUMAN_BUILD_NUMBER);

	// The humans of build 0 choose version 2172's rules as an unknown build.
	data.players[1].type = _player_type_human;
	// Player 1 still has build 0 from above. The flag is added with |= to keep the patch bits of
	// the defaults, which the choice of rules also reads.
	data.parameters.version = 2172;
	data.parameters.option_flags |= _game_option_version_modifier_flag;
	EXPECT_EQ(compute_game_play_version(&data.parameters, compute_minimum_build_number(&data)), 1720);
}

TEST(new_game, defaults_set_type_and_map_and_keep_players)
{
	new_game_data data;
	// The fill makes a skipped field stand out: it would read 0x5a5a, as player 3's build number
	// does below.
	memset(&data, 0x5a, sizeof(data));
	get_default_new_game_data(&data, _game_type_local, make_tag("abcd"));
	const new_game_parameter_data &p = data.parameters;
	EXPECT_EQ(p.type, _game_type_local);
	EXPECT_EQ(p.scenario_tag, make_tag("abcd"));
	EXPECT_EQ(p.scoring, 2);
	EXPECT_EQ(p.option_flags, 0xc4034u);
	EXPECT_EQ(p.time_limit, 18000);
	EXPECT_EQ(p.difficulty_level, 2);
	EXPECT_EQ(p.maximum_players, 16);
	EXPECT_EQ(p.initial_team_random_seed, 0xdead);
	EXPECT_EQ(p.maximum_teams, -1);
	EXPECT_EQ(p.random_seed, 0xdeadbeefu);
	EXPECT_EQ(p.version, 2180);
	EXPECT_EQ(p.plugin_count, 0);
	// The last plugin byte: the block starts at 44 in the stored form and the player count follows
	// at 556, so the clearing has to reach its end.
	EXPECT_EQ(p.plugin_data[511], 0);
	EXPECT_EQ(data.players[3].build_number, int16_t(0x5a5a)); // untouched
	EXPECT_EQ(compute_game_play_version(&p, NO_HUMAN_BUILD_NUMBER), 1800);

	for (int16_t type : {_game_type_demo, _game_type_replay})
	{
		get_default_new_game_data(&data, type, make_tag("abcd"));
		EXPECT_EQ(data.parameters.option_flags, 0xc4034u & ~uint32_t(_game_option_limited_visibility_flag)) << type;
	}
}

TEST(new_game, stored_form_is_big_endian_field_by_field)
{
	new_game_data data = make_record(_game_type_networked);
	data.parameters.plugin_data[0] = 0x00;
	data.parameters.plugin_data[1] = 0x01; // encoded lists stay as they are
	data.player_count = 2;
	data.local_player_index = 1;
	new_player_data &player = data.players[1];
	// Filling player 1 and not player 0 makes the offsets below depend on the size of a player
	// record as well.
	player.team_index = -1;
	player.type = _player_type_human;
	player.team_captain_identifier = 0xffffffffu;
	player.unique_identifier = 0x01020304u;
	player.metaserver_player = 7;
	player.build_number = 0x0190;
	player.unused2[0] = 0x1234;
	strcpy(player.appearance.name, "Ilse");
	player.appearance.secondary_color.flags = 0xabcd;
	data.unused[2] = 0x11223344u;

	std::vector<uint8_t> bytes(NEW_GAME_DATA_SIZE);
	encode_new_game_data(&data, bytes.data());
	EXPECT_EQ(bytes[0], 0x00);
	EXPECT_EQ(bytes[1], _game_type_networked);
	EXPECT_EQ(load_be32(&bytes[4]), data.parameters.option_flags);
	EXPECT_EQ(load_be32(&bytes[12]), make_tag("mesh"));
	EXPECT_EQ(load_be32(&bytes[24]), 0xdeadbeefu);
	EXPECT_EQ(load_be32(&bytes[36]), 2180u);
	EXPECT_EQ(bytes[45], 0x01);
	EXPECT_EQ(load_be16(&bytes[556]), 2);
	EXPECT_EQ(load_be16(&bytes[558]), 1);
	// From 560 to the unused words at 2544 there are 1984 bytes, or 16 records of 124 bytes; the
	// colour flags at 122 end a record.
	const uint8_t *stored_player = &bytes[560 + NEW_PLAYER_DATA_SIZE];
	EXPECT_EQ(load_be16(stored_player + 0), 0xffff);
	EXPECT_EQ(load_be32(stored_player + 12), 0x01020304u);
	EXPECT_EQ(stored_player[28], 7);
	EXPECT_EQ(load_be16(stored_player + 32), 0x0190);
	EXPECT_EQ(memcmp(stored_player + 34, &player.unused2[0], 2), 0); // not converted
	EXPECT_STREQ(reinterpret_cast<const char *>(stored_player + 44), "Ilse");
	EXPECT_EQ(load_be16(stored_player + 122), 0xabcd);
	EXPECT_EQ(memcmp(&bytes[2544], data.unused, 12), 0); // not converted

	// The in-place swap of packet code gives the same stored form.
	new_game_data swapped = data;
	// This holds only while the structure's layout in memory matches the stored offsets, so a
	// field added or resized has to change in the encoder too.
	byte_swap_new_game_data(&swapped);
	EXPECT_EQ(memcmp(&swapped, bytes.data(), NEW_GAME_DATA_SIZE), 0);

	new_game_data decoded;
	char error[NEW_GAME_ERROR_SIZE] = "";
	ASSERT_TRUE(decode_new_game_data(bytes.data(), bytes.size(), &decoded, error)) << error;
	EXPECT_EQ(memcmp(&decoded, &data, sizeof(data)), 0);
}

TEST(new_game, decoder_refuses_records_that_cannot_be_played)
{
	struct row
	{
		const char *what;
		size_t offset; // of a 16-bit field in the stored form
		int16_t value;
		const char *error_part;
	};
	// 556 holds the player count, 558 the local player index, 0 the game type and 16 the
	// difficulty. With 2 players the local index runs from -1 to 1, so 2 is the first one refused.
	const row rows[] = {
		{"17 players", 556, 17, "17 players"},
		{"negative player count", 556, -1, "-1 players"},
		{"local index past the players", 558, 2, "local player #2"},
		{"local index below -1", 558, -2, "local player #-2"},
		{"unknown game type", 0, 4, "game type #4"},
		{"negative game type", 0, -1, "game type #-1"},
		{"difficulty above 4", 16, 5, "difficulty level #5"},
		{"negative difficulty", 16, -1, "difficulty level #-1"},
	};
	new_game_data data = make_record(_game_type_local);
	data.player_count = 2;
	data.local_player_index = -1;
	std::vector<uint8_t> good(NEW_GAME_DATA_SIZE);
	encode_new_game_data(&data, good.data());
	new_game_data decoded;
	char error[NEW_GAME_ERROR_SIZE];
	// The unchanged record has to pass first, or the refusals below could have another cause than
	// the changed field.
	ASSERT_TRUE(decode_new_game_data(good.data(), good.size(), &decoded, error)) << error;

	for (const row &r : rows)
	{
		std::vector<uint8_t> bytes = good;
		// -1 is stored as 0xffff, and the decoder has to read it back signed to name -1 in its
		// message.
		store_be16(&bytes[r.offset], uint16_t(r.value));
		// Emptied so that the message of the previous row cannot satisfy the search.
		error[0] = 0;
		EXPECT_FALSE(decode_new_game_data(bytes.data(), bytes.size(), &decoded, error)) << r.what;
		EXPECT_NE(std::string(error).find(r.error_part), std::string::npos) << r.what << ": " << error;
	}
	// One byte short of the full 2556, with contents that passed above, so the length alone causes
	// the refusal.
	EXPECT_FALSE(decode_new_game_data(good.data(), good.size() - 1, &decoded, error));
	EXPECT_NE(std::string(error).find("2555 bytes"), std::string::npos) << error;
}

TEST(new_game, version_texts)
{
	const struct
	{
		int16_t version;
		const char *text;
	} rows[] = {
		{1300, "1.3"}, {1400, "1.4.0"}, {1410, "1.4.x"}, {1500, "1.5.0"}, {1509, "1.5.1"}, {1510, "1.5.1"},
		{1600, "1.6.0"}, {1690, "1.7.0 BETA"}, {1695, "1.7.0 BETA"}, {1700, "1.7.0"}, {1709, "1.7.1 BETA"},
		{1710, "1.7.1"}, {1715, "1.7.2 BETA"}, {1717, "1.7.2 BETA"}, {1720, "1.7.2"}, {1800, "1.8.0"},
	};
	// Some versions share a text, 1509 and 1510 for example, so a text cannot be turned back into
	// its version.
	for (const auto &r : rows) EXPECT_STREQ(game_play_version_to_string(r.version), r.text) << r.version;
	EXPECT_LT(strlen(game_play_version_to_string(-32768)), 8u);

	// The second argument picks the long text. A version without an entry gets a fallback text in
	// either form.
	EXPECT_STREQ(get_version_string(LAN_GAME_VERSION, false), "LAN");
	EXPECT_STREQ(get_version_string(LAN_GAME_VERSION, true), "LAN Game");
	EXPECT_STREQ(get_version_string(2180, true), "Vael II v1.8.0");
	EXPECT_STREQ(get_version_string(2171, false), "V2.7");
	EXPECT_STREQ(get_version_string(-7, true), "Unknown version");
	EXPECT_STREQ(get_version_string(99999, false), "?");
}
