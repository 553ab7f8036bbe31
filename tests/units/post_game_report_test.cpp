// What a finished game leaves: the solo report's tables and their string
// area, the lobby's standings, the statistics file with its quoting, and
// the formatter that applies format strings taken from data.
#include "scoring_test_support.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "errors.h"
#include "post_game_report.h"

using namespace scoring_test;

namespace {

// The walk hands the same offset back to each call, so the strings come in the order in which they
// lie in the report's string area.
std::vector<std::string> report_strings(const encoded_postgame_report *report)
{
	std::vector<std::string> strings;
	int32_t offset = 0;
	while (const char *string = get_next_encoded_postgame_report_string(report, &offset))
	{
		strings.push_back(string);
		// Tested after the push, so the walk ends with the last counted string and asks for none
		// beyond it; a null string ends it earlier.
		if (int32_t(strings.size()) >= report->string_count) break;
	}
	return strings;
}

class post_game_report_test : public scoring_fixture
{
protected:
	// Team 0 (the local player's): two swordsmen and an archer; team 1: two archers.
	void start_battle(std::vector<test_player> players = {{0, 0, 100}, {1, 1, 101}})
	{
		// The first number of a marker picks its palette entry: 0 and 1 are team 0's swordsmen and
		// archers, 2 is team 1's archers. Five markers so give three units against two.
		start_map({{0, 4, 4}, {0, 5, 4}, {1, 6, 4}, {2, 20, 20}, {2, 21, 20}},
			{{make_tag("swrd"), 0}, {make_tag("arch"), 0}, {make_tag("arch"), 1}}, players);
	}

	// Our first swordsman hits an archer and kills another; an archer hits back.
	void fight(void)
	{
		// Both lists are taken before the first hit, so the indexes name the same units
		// throughout, even after theirs[1] has died.
		const std::vector<int16_t> ours = units_of_team(0), theirs = units_of_team(1);
		hit(ours[0], theirs[0], 100);
		kill(ours[0], theirs[1]);
		hit(theirs[0], ours[1], 200);
		// No tick runs in a fight, so the update is forced here, before a test reads the rankings
		// or builds a report from them.
		force_player_statistics_update();
	}
};

TEST(post_game_report_text, csv_fields_are_quoted_and_never_formulas)
{
	// A leading =, +, -, @ or tab gets an apostrophe in front, while a comma, quote or newline
	// puts the field in quotes and doubles the quotes inside. Both can apply to one text, as in
	// the =cmd row. In a=b the sign is not the first character, so the text stays as it is.
	struct row
	{
		const char *text, *field;
	} rows[] = {
		{"Team 1", "Team 1"},
		{"", ""},
		{"a,b", "\"a,b\""},
		{"say \"hi\"", "\"say \"\"hi\"\"\""},
		{"two\nlines", "\"two\nlines\""},
		{"=cmd|x,\"y\"", "\"'=cmd|x,\"\"y\"\"\""},
		{"=1+2", "'=1+2"},
		{"+1", "'+1"},
		{"-2", "'-2"},
		{"@SUM(A1)", "'@SUM(A1)"},
		{"\tx", "'\tx"},
		{"a=b", "a=b"},
	};
	for (const row &r : rows)
	{
		char field[128];
		append_csv_text_field(field, sizeof(field), r.text);
		EXPECT_STREQ(field, r.field) << r.text;
	}
	// A field cut to its buffer still closes its quotes.
	char small[8];
	// Eight bytes hold seven characters and the terminator: two quotes and the first five
	// characters of the text, a,bcd.
	append_csv_text_field(small, sizeof(small), "a,bcdefghij");
	EXPECT_STREQ(small, "\"a,bcd\"");
}

TEST(post_game_report_text, format_strings_from_data_are_used_only_when_every_conversion_matches)
{
	// An argument has a slot each for an integer, a real and a text, and only the slot of its own
	// kind counts. The real is 1.5, which printf rounding under %.0f turns into 2.
	const report_format_argument three = {report_format_argument::integer, 3, 0.0, nullptr};
	const report_format_argument half = {report_format_argument::real, 0, 1.5, nullptr};
	const report_format_argument name = {report_format_argument::text, 0, 0.0, "Brand"};
	// A format that cannot be applied is expected back unchanged, not half filled. That covers a
	// missing value, a value of the wrong kind, %n, %p and %x, a huge width and a lone % at the
	// end. Widths that are accepted only pad: %5d puts four spaces before the 3, and %-3s leaves
	// the five letters of Brand whole.
	struct row
	{
		const char *format;
		std::vector<report_format_argument> arguments;
		const char *expected;
	} rows[] = {
		{"%d Survivors", {three}, "3 Survivors"},
		{"%d of %d", {three, three}, "3 of 3"},
		{"%d of %d", {three}, "%d of %d"}, // one value short: shown as it stands
		{"%s", {three}, "%s"}, // a text asked for, a number given
		{"%s, %s", {name, name}, "Brand, Brand"},
		{"ratio %.2f", {half}, "ratio 1.50"},
		{"%.0f%%", {half}, "2%"},
		{"%5d|%-3s|", {three, name}, "    3|Brand|"},
		{"%n%p%x", {three}, "%n%p%x"},
		{"%999999d", {three}, "%999999d"},
		{"trailing %", {three}, "trailing %"},
		{"", {three}, ""},
	};
	for (const row &r : rows)
	{
		char output[64];
		format_report_string(output, sizeof(output), r.format, r.arguments.data(), int32_t(r.arguments.size()));
		EXPECT_STREQ(output, r.expected) << r.format;
	}
}

TEST(post_game_report_text, damage_totals_print_by_version)
{
	// The expected texts fit two scales. At 1720 the total is divided by 100 and cut toward zero,
	// so 300 gives 3 and -250 gives -2. At 1721 it is divided by 256 and rounded, so 300 gives 1,
	// 127 gives 0 and 128 gives 1.
	for (const auto &[version, damage, shown] : {std::tuple{1720, 300, "3"}, std::tuple{1721, 300, "1"}, std::tuple{1721, 127, "0"},
			 std::tuple{1721, 128, "1"}, std::tuple{1720, -250, "-2"}})
	{
		game_play_version = int16_t(version);
		char text[DAMAGE_STRING_SIZE];
		format_damage_string(damage, text);
		EXPECT_STREQ(text, shown) << damage << " at " << version;
	}
	// The version is a global and this test has no fixture to restore it, so it goes back to the
	// value that scoring_fixture sets.
	game_play_version = 1800;
}

TEST_F(post_game_report_test, a_won_level_reports_survivors_heroes_enemies_and_ratios)
{
	start_battle();
	fight();
	// The experience and the name are set before the initializers are built and the report
	// encoded, since the heroes table must show both.
	get_monster_data(units_of_team(0)[0])->experience = 6;
	snprintf(get_monster_data(units_of_team(0)[0])->name, MAXIMUM_MONSTER_NAME_LENGTH + 1, "Brand");
	build_monster_initializers();
	game->endgame_state = _endgame_successful_victory;
	encode_postgame_report();

	const encoded_postgame_report *report = get_encoded_postgame_report();
	// One bit for each of the six tables, all set.
	EXPECT_EQ(report->valid_table_flags, 0x3fu);
	// Heading rows count too: the survivors table has 3 rows for its headings, the swordsmen and
	// the archer.
	const int16_t rows[NUMBER_OF_POSTGAME_REPORT_TABLES] = {1, 3, 2, 2, 1, 1};
	for (int table = 0; table < NUMBER_OF_POSTGAME_REPORT_TABLES; ++table) EXPECT_EQ(report->table_row_counts[table], rows[table]) << table;

	const team_ranking_data *ranking = get_team_ranking(0);
	char damage_ratio[64];
	// Part of the damage is the vitality of the archer that was killed, so the expected ratio is
	// worked out from the ranking instead of being written as a number.
	snprintf(damage_ratio, sizeof(damage_ratio), "Damage ratio %.2f", double(ranking->total_damage) / 800.0);
	const std::vector<std::string> expected = {
		" (Normal)", // the map's name (none here) and the difficulty
		"3 Survivors", "Unit", "Damage Dealt", "Kills", "Losses",
		"swordsmen", "100%", "1", "0 of 2",
		"archer", "0%", "0", "0 of 1",
		"Heroes", "Name", "Battles", "Experience",
		"Brand, swordsman", "1", "6",
		"1 Enemies Fell", "Unit", "Fallen",
		"archer", "1",
		damage_ratio, "No losses",
	};
	EXPECT_EQ(report_strings(report), expected);
	EXPECT_EQ(report->string_count, int16_t(expected.size()));

	// A level that was not won (or a single veteran) has no heroes.
	game->endgame_state = _endgame_resolved;
	// Only the endgame state differs from the first encoding, so the missing heroes bit can come
	// from nothing else.
	encode_postgame_report();
	EXPECT_FALSE(get_encoded_postgame_report()->valid_table_flags & (1u << _postgame_heroes_table));
}

TEST_F(post_game_report_test, strings_past_1023_bytes_are_left_out_but_rows_still_count)
{
	// Report texts long enough that the tables cannot all fit.
	std::string list;
	// 23 entries of 60 letters make 1380 characters, more than the 1023 bytes the strings may
	// take. Each entry has its own letter, a to w, and ends with a carriage return.
	for (int index = 0; index < 23; ++index) list += std::string(60, char('a' + index % 26)) + (index == 19 ? "%d" : "") + "\r";
	const test_tag text = {"stli", "in03", "long report", list};
	tag_header header = header_of(text);
	// The tag goes into a local file of its own, so the offset and the type from header_of are
	// replaced before it is written.
	header.offset = LOCAL_TAG_DATA_OFFSET;
	header.type = _tag_file_type_local;
	std::filesystem::create_directories("local/string lists");
	write_raw_local_tag("local/string lists", "long report", header, list);
	// The scan in SetUp ran before this file existed, so the files are scanned again before the
	// map starts.
	ASSERT_TRUE(scan_and_open());

	start_battle();
	fight();
	encode_postgame_report();
	const encoded_postgame_report *report = get_encoded_postgame_report();
	EXPECT_EQ(report->table_row_counts[_postgame_survivors_table], 3);
	EXPECT_EQ(report->table_row_counts[_postgame_enemy_casualties_table], 2);
	EXPECT_LE(report->string_buffer_size, POSTGAME_REPORT_STRINGS_SIZE - 1);
	EXPECT_LT(report->string_count, 24) << "some strings did not fit";
	const std::vector<std::string> strings = report_strings(report);
	EXPECT_EQ(int16_t(strings.size()), report->string_count);
	EXPECT_EQ(strings[1].size(), 60u) << "those that fit are whole";
}

TEST_F(post_game_report_test, standings_give_places_and_counts_for_the_lobby)
{
	start_battle();
	fight();
	build_orvane_net_game_standings(2);
	const orvane_net_game_standings *standings = get_orvane_net_game_standings();
	EXPECT_EQ(standings->game_ended_code, 2);
	EXPECT_EQ(standings->game_scoring, _game_scoring_attrition);
	EXPECT_EQ(standings->number_of_players, 2);
	EXPECT_EQ(standings->number_of_teams, 2);
	EXPECT_EQ(standings->teams[0].team_valid_flag, 1);
	EXPECT_EQ(standings->teams[0].place, 0);
	EXPECT_EQ(standings->teams[1].place, 1);
	// Slots past the teams in play stay marked as not valid.
	EXPECT_EQ(standings->teams[2].team_valid_flag, 0);
	EXPECT_EQ(standings->players[0].units_killed, 1);
	EXPECT_EQ(standings->players[1].units_lost, 1);
	EXPECT_EQ(standings->players[1].points_lost, 12);
	// Damage is 8.8 fixed point, and the shift drops the fraction: a total of 356 would give 1.
	EXPECT_EQ(standings->players[0].points_killed, get_player_ranking(0)->total_damage >> 8);
	EXPECT_EQ(standings->players[0].player_finished_game_flag, 1);
}

TEST_F(post_game_report_test, the_statistics_file_needs_its_folder_and_keeps_names_as_text)
{
	start_battle({{0, 0, 100, _player_type_human, "=cmd|x,\"y\""}, {1, 1, 101}});
	fight();
	// The file writes each set bit as its number plus one with nothing between, so bits 0, 2 and 8
	// appear as 139 in the row sought below.
	get_team_data(0)->numbered_flags_captured_flags = (1u << 0) | (1u << 2) | (1u << 8);

	EXPECT_FALSE(save_game_statistics_csv("battle"));
	EXPECT_EQ(log_text().find("Saving film statistics"), std::string::npos) << "without the folder nothing is said";

	// With the folder in place, the next two refusals come from the names themselves, and unlike
	// the missing folder they are logged.
	std::filesystem::create_directories(RECORDING_STATISTICS_FOLDER);
	EXPECT_FALSE(save_game_statistics_csv("../escape"));
	EXPECT_FALSE(save_game_statistics_csv(".hidden"));
	EXPECT_NE(log_text().find("Error opening film statistics file"), std::string::npos);
	EXPECT_FALSE(std::filesystem::exists("escape.csv"));

	ASSERT_TRUE(save_game_statistics_csv("battle"));
	EXPECT_NE(log_text().find("Saving film statistics to \""), std::string::npos);
	const std::string text = read_file(std::filesystem::path(RECORDING_STATISTICS_FOLDER) / "battle.csv");
	// The newlines inside the searched text tie a match to the start of a row, so the same digits
	// further along a row cannot satisfy it.
	EXPECT_NE(text.find("\nTime Limit (s),0\n"), std::string::npos) << "no game record: untimed" << text;
	EXPECT_NE(text.find("\n0,0,Team 0,"), std::string::npos) << text;
	EXPECT_NE(text.find(",0,139,0,1,0,3,"), std::string::npos) << "score, captain, flags 1, 3 and 9, not out, kills" << text;
	EXPECT_NE(text.find("\n0,0,\"'=cmd|x,\"\"y\"\"\",1,0,"), std::string::npos) << text;
	for (const auto &entry : std::filesystem::directory_iterator(RECORDING_STATISTICS_FOLDER))
		EXPECT_EQ(entry.path().filename(), "battle.csv") << "no temporary file is left";
}

} // namespace
