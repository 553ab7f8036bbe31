// Game descriptions and the "networking" record: the stored form, the repair
// of stored values, building a description, the hosting port, and the record
// through the preference mechanism.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "definitions_test_support.h"
#include "net_game_descriptions.h"

namespace
{

// Every field distinct, so a field written at another offset or width shows.
net_game_description sample_description()
{
	net_game_description game;
	// Clears any padding as well as the fields, since the tests compare whole structures with
	// memcmp.
	memset(&game, 0, sizeof(game));
	strcpy(game.name, "Evening skirmish");
	strcpy(game.map_name, "Gatehouse");
	strcpy(game.password, "secret");
	new_game_parameter_data &p = game.parameters;
	p.type = 1;
	p.scoring = 3;
	// 0x000C4034 is 802868, the same option set the repair test expects as the default. Bits 18
	// and 19 are both set, which gives minor version 5.
	p.option_flags = 0x000C4034u;
	p.time_limit = 54000;
	p.scenario_tag = make_tag("85gi");
	p.difficulty_level = 2;
	p.maximum_players = 8;
	p.initial_team_random_seed = 0xBEEF;
	p.maximum_teams = 4;
	p.random_seed = 0x01020304u;
	p.pregame_time_limit = 900;
	p.unused = 0x0A0B0C0D;
	p.version = 2180;
	p.room_id = -7;
	p.plugin_count = 0;
	// The product is cut to a byte, so the pattern repeats only after 256 entries, and a shifted
	// copy of the list would not match.
	for (size_t i = 0; i < sizeof(p.plugin_data); ++i) p.plugin_data[i] = uint8_t(i * 7);
	game.host = 0x7F000001u;
	game.ping_time = 123456;
	game.port = 3453;
	game.flags = _net_game_has_password_flag | _net_game_is_closed_flag;
	// The negative value checks that the sign survives storing, as the room's -7 does.
	game.game_id = -1;
	game.public_tags_checksum = int32_t(0x89ABCDEFu);
	game.private_tags_checksum = 0x11223344;
	game.player_count = 5;
	game.unused_char = 0x5A;
	game.game_seconds_remaining = 0x1234;
	return game;
}

// The stored form as the preference mechanism writes it: the record's bytes
// converted by its byte-swap codes.
template <typename record>
std::vector<uint8_t> swapped_form(const record &value, const byte_swap_code *codes)
{
	// Gives the encoders a second, independent result to be compared with. The buffer has the size
	// of the structure in memory, so the comparison also requires the stored size to equal sizeof.
	std::vector<uint8_t> bytes(sizeof(value));
	byte_swap_move("test", bytes.data(), &value, int32_t(sizeof(value)), 1, codes);
	return bytes;
}

} // namespace

TEST(net_game_description_records, encode_matches_the_stored_layout_and_round_trips)
{
	const net_game_description game = sample_description();
	uint8_t bytes[NET_GAME_DESCRIPTION_SIZE];
	encode_net_game_description(&game, bytes);
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof(bytes)), swapped_form(game, net_game_description_byte_swap_codes));
	// A few offsets by hand: the parameters' version, ping, port, flags, the count.
	EXPECT_EQ(load_be32(bytes + 128 + 36), 2180u);
	// The ping time takes four bytes at 688, then the port at 692 and the flags at 694 take two
	// each. Fixed offsets catch a mistake that the encoder and the swap codes might share.
	EXPECT_EQ(load_be32(bytes + 688), 123456u);
	EXPECT_EQ(load_be16(bytes + 692), 3453);
	EXPECT_EQ(load_be16(bytes + 694), _net_game_has_password_flag | _net_game_is_closed_flag);
	EXPECT_EQ(bytes[708], 5);
	// The remaining seconds keep their bytes as they lie in memory.
	EXPECT_EQ(memcmp(bytes + 710, &game.game_seconds_remaining, 2), 0);

	// Left unset on purpose of the check below: the memcmp can match only if decoding fills the
	// whole structure.
	net_game_description back;
	ASSERT_TRUE(decode_net_game_description(bytes, sizeof(bytes), &back));
	EXPECT_EQ(memcmp(&back, &game, sizeof(game)), 0);
	// The length must match exactly; one byte less or one more is refused.
	EXPECT_FALSE(decode_net_game_description(bytes, sizeof(bytes) - 1, &back));
	EXPECT_FALSE(decode_net_game_description(bytes, sizeof(bytes) + 1, &back));
}

TEST(net_game_description_records, the_networking_record_round_trips_without_its_password)
{
	networking_preferences record;
	memset(&record, 0, sizeof(record));
	record.game = sample_description();
	record.player.team_index = 3;
	record.player.flags = 1;
	record.player.team_captain_identifier = 0xFFFFFFFFu;
	record.player.unique_identifier = 0xA1B2C3D4u;
	record.player.version = 2180;
	record.player.build_number = 402;
	strcpy(record.player.appearance.name, "Ada");
	strcpy(record.player.appearance.team_name, "Ada's band");
	record.player.appearance.primary_color = rgb_color{1, 2, 3, 4};
	record.protocol_type = make_tag("Inet");
	record.plugin_count = 2;
	for (size_t i = 0; i < sizeof(record.plugin_data); ++i) record.plugin_data[i] = uint8_t(255 - i);
	strcpy(record.last_host, "127.0.0.1:4000");

	uint8_t bytes[NETWORKING_PREFERENCES_SIZE];
	encode_networking_preferences(&record, bytes);
	// Compared while the record still holds its password. The test looks for the password's
	// removal only after decoding.
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof(bytes)), swapped_form(record, networking_preferences_byte_swap_codes));
	EXPECT_EQ(load_be32(bytes + 836), make_tag("Inet"));
	EXPECT_STREQ(reinterpret_cast<const char *>(bytes + 1356), "127.0.0.1:4000");

	networking_preferences back;
	ASSERT_TRUE(decode_networking_preferences(bytes, sizeof(bytes), &back));
	EXPECT_STREQ(back.game.password, "");
	// The whole field is cleared, not just its first character, because the memcmp below also sees
	// the bytes after the terminator. Decoding must therefore leave no remains of "secret" there.
	memset(record.game.password, 0, sizeof(record.game.password));
	EXPECT_EQ(memcmp(&back, &record, sizeof(record)), 0);
	// last_host starts at 1356 and has 256 bytes, so the record ends at 1612 and 1611 is one byte
	// short.
	EXPECT_FALSE(decode_networking_preferences(bytes, 1611, &back));
}

TEST(net_game_description_repair, stored_values_out_of_range_are_replaced)
{
	struct row
	{
		int16_t scoring;
		uint32_t options;
		int16_t difficulty;
		int16_t want_scoring;
		uint32_t want_options;
		int16_t want_difficulty;
	};
	// Scoring 15 and -1 become 2, while the edge values 14 and 0 stay; difficulty 7 and -1 become
	// 2, while 4 and 0 stay. Options with bit 31 set are replaced whole by 802868. The last two
	// rows keep their ordinary bits and end with bits 18 and 19 set, so the third gives 4 + 786432
	// = 786436.
	const row rows[] = {
		{15, 0x80000000u, 7, 2, 802868, 2},
		{int16_t(-1), 0x80000001u, -1, 2, 802868, 2},
		{14, _game_option_version_modifier_flag | 4u, 4, 14, 4u | (3u << 18), 4},
		{0, GAME_OPTION_PATCH_VERSION_MASK, 0, 0, 3u << 18, 0},
	};
	for (const row &r : rows)
	{
		net_game_description game = sample_description();
		// Type 2 and version 2150 are the same in each row and must come back as 1 and 2180,
		// whatever the row's own values are.
		game.parameters.type = 2;
		game.parameters.version = 2150;
		game.parameters.scoring = r.scoring;
		game.parameters.option_flags = r.options;
		game.parameters.difficulty_level = r.difficulty;
		// The answer is true even though values were replaced, so it does not tell a caller that
		// the description was already in order.
		EXPECT_TRUE(verify_net_game_description(&game, false));
		EXPECT_EQ(game.parameters.type, 1);
		EXPECT_EQ(game.parameters.version, 2180);
		EXPECT_EQ(game.parameters.scoring, r.want_scoring) << r.scoring;
		EXPECT_EQ(game.parameters.option_flags, r.want_options) << std::hex << r.options;
		EXPECT_EQ(game.parameters.difficulty_level, r.want_difficulty) << r.difficulty;
		// Each expected option set has bits 18 and 19 on, 802868 included, so the repaired game
		// reports minor version 5 in each row.
		EXPECT_EQ(get_game_minor_version(&game), 5);
	}
}

TEST(net_game_description_repair, strings_end_inside_their_fields)
{
	net_game_description game = sample_description();
	// Filling the fields to the last byte leaves no terminator, so strlen may be used only after
	// the repair. A 32-byte field then holds 31 characters and the 64-byte map name 63. The
	// password is shortened here, not discarded as verify_networking_preferences does.
	memset(game.name, 'n', sizeof(game.name));
	memset(game.map_name, 'm', sizeof(game.map_name));
	memset(game.password, 'p', sizeof(game.password));
	verify_net_game_description(&game, false);
	EXPECT_EQ(strlen(game.name), 31u);
	EXPECT_EQ(strlen(game.map_name), 63u);
	EXPECT_EQ(strlen(game.password), 31u);
}

// Without plugins installed no map is an entry point: the default map is
// taken, by the game's kind; a game that may have no map keeps none; a
// plugin list naming missing plugins is emptied.
TEST(net_game_description_repair, maps_and_plugins_missing_here_are_replaced)
{
	net_game_description game = sample_description();
	game.parameters.scenario_tag = make_tag("zzzz");
	verify_net_game_description(&game, false);
	EXPECT_EQ(game.parameters.scenario_tag, make_tag("85gi"));
	EXPECT_EQ(game.parameters.plugin_count, 0);
	// The sample's plugin count is already 0, so it is these 512 bytes, filled with a pattern
	// beforehand, that show the list being emptied.
	EXPECT_EQ(std::vector<uint8_t>(game.parameters.plugin_data, game.parameters.plugin_data + 512), std::vector<uint8_t>(512, 0));

	game = sample_description();
	// The sample's own map, 85gi, is no entry point here either. It is therefore replaced as well,
	// and the cooperative flag selects l1a in its place.
	game.parameters.option_flags |= _game_option_cooperative_flag;
	verify_net_game_description(&game, false);
	EXPECT_EQ(game.parameters.scenario_tag, make_tag("l1a "));

	for (const bool can_be_none : {true, false})
	{
		// The same missing map is kept or replaced depending only on the second argument.
		game = sample_description();
		game.parameters.scenario_tag = tag(NONE);
		verify_net_game_description(&game, can_be_none);
		EXPECT_EQ(game.parameters.scenario_tag, can_be_none ? tag(NONE) : make_tag("85gi"));
	}
}

TEST(net_game_description_building, build_sets_the_password_flag_ping_and_count)
{
	const net_game_description sample = sample_description();
	net_game_description game;
	// Starts from junk, so a field that the build leaves unset shows up as 0xAB bytes in the
	// checks below.
	memset(&game, 0xAB, sizeof(game));
	// The name has 44 characters and is cut to 31. Only the closed flag is passed in; the password
	// flag must come from the password "pw".
	build_net_game_description(&game, "A name far longer than thirty-one characters", "pw", &sample.parameters, 4000, _net_game_is_closed_flag, 3);
	EXPECT_EQ(strlen(game.name), 31u);
	EXPECT_STREQ(game.password, "pw");
	EXPECT_EQ(game.flags, _net_game_is_closed_flag | _net_game_has_password_flag);
	// This is the largest 32-bit signed value, the same ping time that a default record carries.
	EXPECT_EQ(game.ping_time, 2147483647);
	EXPECT_EQ(game.host, 0u);
	EXPECT_EQ(game.port, 4000);
	EXPECT_EQ(game.player_count, 3);
	EXPECT_EQ(game.game_id, 0);
	EXPECT_STREQ(game.map_name, ""); // no plugin names the map here
	// The parameters are copied byte for byte, with no repair: the sample's plugin bytes, which
	// verify_net_game_description would clear, are still there.
	EXPECT_EQ(memcmp(&game.parameters, &sample.parameters, sizeof(sample.parameters)), 0);

	// The flags passed in still contain the password flag from the first build. An empty password
	// must remove it, so the flag follows the password and not the caller.
	build_net_game_description(&game, "Again", "", &sample.parameters, 4000, game.flags, 3);
	EXPECT_EQ(game.flags, _net_game_is_closed_flag);
	EXPECT_STREQ(game.password, "");
}

TEST(net_game_description_building, names_need_a_visible_character)
{
	// Spaces, tabs and line ends do not count as visible, but one visible character after a space
	// is enough. A null name is allowed as input and is simply not valid.
	const struct { const char *name; bool valid; } rows[] = {
		{"", false}, {"   ", false}, {"\t\n", false}, {" a", true}, {"Skirmish", true}, {nullptr, false}};
	for (const auto &r : rows) EXPECT_EQ(valid_netgame_name(r.name), r.valid) << (r.name ? r.name : "(none)");
}

TEST(net_game_description_building, minor_versions_come_from_option_bits_18_and_19)
{
	net_game_description game = sample_description();
	// Both bits clear gives 2. Both set, 3 shifted left by 18 or 786432, gives 5, which is also
	// the current minor version.
	game.parameters.option_flags = 0;
	EXPECT_EQ(get_game_minor_version(&game), 2);
	game.parameters.option_flags = 3u << 18;
	EXPECT_EQ(get_game_minor_version(&game), 5);
	EXPECT_EQ(get_current_minor_version(), 5);
}

// ---------------------------------------------------------------- the record in a game folder

class networking_preferences_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// A failed ASSERT in the base SetUp returns only from that function, so it has to be
		// checked for here before the folder is used.
		if (HasFatalFailure()) return;
		std::filesystem::create_directories(folder / "preferences");
		// The hosting preferences are kept once read, so a port from an earlier test would
		// otherwise still be in force.
		reset_net_hosting_prefs();
	}

	void TearDown() override
	{
		// What this fixture's tests loaded is dropped before the base class takes down the tag
		// system beneath it, so nothing read from one test's folder reaches the next.
		release_networking_preferences();
		reset_net_hosting_prefs();
		inifile_free();
		tag_system_test::TearDown();
	}

	size_t count(const std::string &text, const std::string &what)
	{
		size_t n = 0;
		// The search resumes one character after each match, so overlapping matches count too:
		// "aa" occurs twice in "aaa".
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
		return n;
	}
};

TEST_F(networking_preferences_test, defaults_describe_a_new_game_and_player)
{
	// No poweruser.txt has been written, so the result is not checked and the built-in port 3453
	// applies.
	inifile_load();
	networking_preferences record;
	default_networking_preferences(&record);
	EXPECT_EQ(record.game.port, 3453);
	EXPECT_EQ(record.game.ping_time, 2147483647);
	EXPECT_EQ(record.game.player_count, 1);
	EXPECT_EQ(record.game.parameters.type, 1);
	EXPECT_EQ(record.game.parameters.scenario_tag, make_tag("85gi"));
	EXPECT_EQ(record.player.team_index, -1);
	EXPECT_EQ(record.player.flags, 1);
	EXPECT_EQ(record.player.team_captain_identifier, 0xFFFFFFFFu);
	EXPECT_EQ(record.player.version, 2180);
	EXPECT_EQ(record.player.build_number, 402);
	// Only a non-empty name is required, since the test fixes no particular default for it.
	EXPECT_NE(record.player.appearance.name[0], 0);
	EXPECT_EQ(record.player.appearance.primary_color.red, 22936);
	EXPECT_EQ(record.player.appearance.primary_color.blue, 12107);
	EXPECT_EQ(record.player.appearance.secondary_color.green, 36018);
	EXPECT_EQ(record.protocol_type, 0u);
	EXPECT_STREQ(record.last_host, "");
	// The default port is used without a log line; the next test expects one for a different port.
	EXPECT_EQ(count(log_text(), "Using Game Hosting Port Number"), 0u);
}

TEST_F(networking_preferences_test, another_hosting_port_is_used_and_logged_once)
{
	// The file has to exist before inifile_load runs, and the port is asked for only after that.
	write_file(folder / "preferences" / "poweruser.txt", "[Net.Hosting]\nPortNumber = 4000\n");
	ASSERT_TRUE(inifile_load());
	networking_preferences record;
	default_networking_preferences(&record);
	EXPECT_EQ(record.game.port, 4000);
	EXPECT_EQ(get_net_hosting_prefs()->port_number, 4000);
	// The port was asked for twice, by the defaults and by get_net_hosting_prefs, yet one line is
	// logged: the value is kept after the first reading.
	EXPECT_EQ(count(log_text(), "Using Game Hosting Port Number = 4000"), 1u);
}

TEST_F(networking_preferences_test, a_saved_game_comes_back_without_its_password)
{
	open_tags();
	inifile_load();
	net_game_description game = sample_description();
	game.parameters.scenario_tag = make_tag("85gi");
	// The sample's pattern would count as a list of missing plugins, so it is cleared before
	// saving.
	memset(game.parameters.plugin_data, 0, sizeof(game.parameters.plugin_data));
	new_player_data player;
	memset(&player, 0, sizeof(player));
	strcpy(player.appearance.name, "Ada");
	new_game_data data;
	memset(&data, 0, sizeof(data));
	const uint32_t protocol = make_tag("Inet");

	ASSERT_NE(read_networking_preferences(), nullptr);
	// Writes into the record held in memory. save_netgame_preferences has no argument for the last
	// host, so it must store this value along with the ones it is given.
	strcpy(read_networking_preferences()->last_host, "10.0.0.2:3453");
	save_netgame_preferences(&game, &player, &data, &protocol);
	// Drops the record in memory, so the load below has to bring back what was stored.
	release_networking_preferences();

	net_game_description loaded;
	new_player_data loaded_player;
	new_game_data loaded_data;
	// Filled with junk so that a plugin count of 0 afterwards proves the load wrote it.
	memset(&loaded_data, 0xCC, sizeof(loaded_data));
	uint32_t loaded_protocol = 0;
	ASSERT_TRUE(load_netgame_preferences(&loaded, &loaded_player, &loaded_data, &loaded_protocol));
	EXPECT_STREQ(loaded.name, "Evening skirmish");
	EXPECT_STREQ(loaded.password, "");
	EXPECT_EQ(loaded.parameters.time_limit, 54000);
	EXPECT_STREQ(loaded_player.appearance.name, "Ada");
	// The player was saved with version 0, from the memset above.
	EXPECT_EQ(loaded_player.version, 2180); // repaired on reading
	EXPECT_EQ(loaded_protocol, make_tag("Inet"));
	EXPECT_EQ(loaded_data.parameters.plugin_count, 0);
	EXPECT_STREQ(read_networking_preferences()->last_host, "10.0.0.2:3453");
	// Nothing may be asked for.
	EXPECT_TRUE(load_netgame_preferences(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(networking_preferences_test, verify_discards_a_stored_password_and_repairs_the_player)
{
	inifile_load();
	networking_preferences record;
	default_networking_preferences(&record);
	// Sets both the password and its flag, as an edited record might have them; the two must be
	// cleared together, or the game would claim a password it lacks.
	strcpy(record.game.password, "by hand");
	record.game.flags = _net_game_has_password_flag;
	// Neither this field nor the name below has a terminator now. The repair ends them in their
	// last byte, giving 255 and 31 characters.
	memset(record.last_host, 'h', sizeof(record.last_host));
	memset(record.player.appearance.name, 'x', sizeof(record.player.appearance.name));
	// Type 1 and team 4 are both reset, to 0 and to -1, the team index a default player has.
	record.player.type = 1;
	record.player.team_index = 4;
	EXPECT_TRUE(verify_networking_preferences(&record));
	EXPECT_STREQ(record.game.password, "");
	EXPECT_EQ(record.game.flags & _net_game_has_password_flag, 0);
	EXPECT_EQ(strlen(record.last_host), 255u);
	EXPECT_EQ(strlen(record.player.appearance.name), 31u);
	EXPECT_EQ(record.player.type, 0);
	EXPECT_EQ(record.player.team_index, -1);
}

TEST(net_game_description_validity, versions_within_the_window_and_every_plugin_installed)
{
	// The accepted versions run from 2151 to 2199, with 2150 and 2200 just outside. Only the low
	// 16 bits are compared: 0x10000 + 2180 is 67716, and its low half is 2180 again, so it passes.
	const struct { int32_t version; bool valid; } rows[] = {
		{2150, false}, {2151, true}, {2180, true}, {2199, true}, {2200, false}, {0x10000 + 2180, true}, {0, false}};
	for (const auto &row : rows)
	{
		net_game_description game = sample_description();
		// With the plugin list empty, the version alone decides each row.
		memset(game.parameters.plugin_data, 0, sizeof(game.parameters.plugin_data));
		game.parameters.version = row.version;
		char error[NET_GAME_VALIDITY_ERROR_SIZE] = "";
		EXPECT_EQ(is_net_game_valid(&game, true, error), row.valid) << row.version;
		// A valid game leaves the error text empty; a refused one must start with the version
		// message.
		if (row.valid) EXPECT_STREQ(error, "");
		else EXPECT_EQ(std::string(error).rfind("Game versions don't match. The game is being played using ", 0), 0u) << error;
		// The answer must be the same without an error buffer, so callers that need no text may
		// pass null.
		EXPECT_EQ(is_net_game_valid(&game, false, nullptr), row.valid);
	}
	// A plugin list naming plugins not installed here.
	net_game_description game = sample_description();
	// The sample's version, 2180, lies within the window, so its plugin bytes are the reason for
	// the refusal here.
	EXPECT_FALSE(is_net_game_valid(&game, false, nullptr));
}
