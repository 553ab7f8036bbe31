// The autohost: its playlist record, the order it plays, and the start rules
// with their countdown on a fake clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "autohost.h"
#include "definitions_test_support.h"
#include "network_clock.h"
#include "pregame_players.h"

namespace
{

// Shared by the clock callback and the fixture: assigning to it is how a test moves time, so
// nothing here waits.
uint32_t fake_now;
uint32_t fake_clock(void) { return fake_now; }

// The record is zeroed first, so two players differ only in identifier, captain and agreement, and
// no stack garbage reaches the rules.
new_player_data player(uint32_t id, uint32_t captain, bool agreed)
{
	new_player_data p;
	memset(&p, 0, sizeof(p));
	p.unique_identifier = id;
	p.team_captain_identifier = captain;
	p.agreed_to_play = agreed;
	return p;
}

constexpr uint32_t HOST = 0;

// The pregame as the step sees it: what was said, pressed and deleted.
struct pregame_record
{
	std::vector<std::string> said;
	std::vector<int16_t> items;
	std::vector<uint32_t> deleted;
	bool closed = false;
	bool options_enabled = false;
} pregame;

// Captureless lambdas convert to plain function pointers and so can carry no state, which is why
// they write to the file-level pregame. The close item acts as a toggle: a second press reopens
// the game. Of the enable calls, only the one for the options item is kept, and the last value
// wins.
const autohost_pregame_procs recording_procs = {
	[](const char *text) { pregame.said.push_back(text); },
	[](int16_t item) { pregame.items.push_back(item); if (item == _autohost_close_game_item) pregame.closed = !pregame.closed; },
	[](int16_t item, bool enabled) { if (item == _autohost_game_options_item) pregame.options_enabled = enabled; },
	[]() { return pregame.closed; },
	[](uint32_t id) { pregame.deleted.push_back(id); },
};

class autohost_rules : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// step_at adds its argument to the same 1000, so the two must change together or every
		// open time shifts.
		fake_now = 1000;
		set_network_clock(fake_clock);
		pregame = pregame_record{};
		// The globals are cleared before the opening is announced; clearing them afterwards would
		// wipe what the opening recorded.
		autohost = autohost_globals{};
		autohost_pregame_opened();
	}
	// The clock is process-wide, so it is put back or later tests would read a frozen time.
	void TearDown() override { set_network_clock(nullptr); }

	// The time is counted from the opening, not from the previous step, so successive calls in a
	// test give rising values.
	void step_at(uint32_t milliseconds_open, const std::vector<new_player_data> &players, bool ranked = false, bool cooperative = false)
	{
		fake_now = 1000 + milliseconds_open;
		autohost_pregame_step(players.data(), int16_t(players.size()), HOST, ranked, cooperative, &recording_procs);
	}
};

} // namespace

// Half is rounded up: 5 participants need 3, 8 need 4. The floor of two stops a lone ready player,
// and ranked play raises it to four, so 3 of 5 is enough unranked but not ranked.
TEST(autohost_readiness_rules, half_the_participants_at_least_two_or_four_ranked)
{
	struct row
	{
		int16_t participants, ready;
		bool ranked;
		bool may_start;
	};
	const row rows[] = {
		{5, 2, false, false}, {5, 3, false, true}, {2, 1, false, false}, {2, 2, false, true},
		{5, 3, true, false}, {5, 4, true, true}, {1, 1, false, false}, {8, 4, false, true}, {8, 3, false, false},
	};
	for (const row &r : rows)
	{
		// The host goes in as an extra, unready entry. The counts must still equal the row's,
		// which shows that it is neither a participant nor a player who holds up the start.
		std::vector<new_player_data> players = {player(HOST, NO_TEAM_CAPTAIN, false)};
		// Identifiers start at 1 because 0 is the host's, and the first r.ready players agree.
		for (int16_t i = 0; i < r.participants; ++i) players.push_back(player(uint32_t(i + 1), NO_TEAM_CAPTAIN, i < r.ready));
		const autohost_readiness readiness = count_autohost_readiness(players.data(), int16_t(players.size()), HOST);
		EXPECT_EQ(readiness.participants, r.participants);
		EXPECT_EQ(readiness.ready_players, r.ready);
		EXPECT_EQ(autohost_game_may_start(&readiness, r.ranked, false, 5000), r.may_start) << r.participants << " " << r.ready << " " << r.ranked;
		// One millisecond short of five seconds refuses every row, including those whose counts
		// suffice.
		EXPECT_FALSE(autohost_game_may_start(&readiness, r.ranked, false, 4999));
	}
}

// Participants are 1, 2, 3 and 5. Of these, 2 and 3 agreed; player 4 agreed too but shares the
// host's team. Team 1 is ready through player 2 although its captain is not, and player 3 counts
// as a team alone, which makes two ready teams.
TEST(autohost_readiness_rules, teams_count_once_and_the_hosts_team_is_left_out)
{
	// 1 captains 2; 3 on no team; 4 on the host's team; 5 captains itself alone, unready.
	const std::vector<new_player_data> players = {
		player(HOST, HOST, false), player(1, 1, false), player(2, 1, true), player(3, NO_TEAM_CAPTAIN, true),
		player(4, HOST, true), player(5, 5, false)};
	const autohost_readiness readiness = count_autohost_readiness(players.data(), int16_t(players.size()), HOST);
	EXPECT_EQ(readiness.participants, 4);
	EXPECT_EQ(readiness.ready_players, 2);
	EXPECT_EQ(readiness.ready_teams, 2);
	// One ready team: only a co-operative game may start.
	const autohost_readiness one_team = {2, 2, 1};
	// Both participants are ready and the game has been open long enough, so the single ready team
	// is the only thing left to refuse it.
	EXPECT_FALSE(autohost_game_may_start(&one_team, false, false, 6000));
	EXPECT_TRUE(autohost_game_may_start(&one_team, false, true, 6000));
}

TEST_F(autohost_rules, the_countdown_says_its_seconds_aborts_and_removes_the_unready)
{
	const std::vector<new_player_data> ready = {player(HOST, NO_TEAM_CAPTAIN, false), player(1, NO_TEAM_CAPTAIN, true), player(2, NO_TEAM_CAPTAIN, true)};
	std::vector<new_player_data> one_unready = ready;
	one_unready[2].agreed_to_play = false;

	step_at(4999, ready);
	EXPECT_TRUE(pregame.said.empty()); // not open long enough
	step_at(5000, ready);
	// Four seconds into the countdown no announcement is due, so the list checked below gains
	// nothing from this step.
	step_at(9000, ready);
	// A player unready again aborts it and reopens a game closed meanwhile.
	pregame.closed = true;
	// One of two is half, but below the floor of two. The closed flag was set directly rather than
	// by a press, so the one item recorded is the step's own press to reopen.
	step_at(10000, one_unready);
	EXPECT_EQ(pregame.said, (std::vector<std::string>{"Game will begin in 20 seconds...", "Game start aborted."}));
	EXPECT_TRUE(pregame.options_enabled);
	EXPECT_FALSE(pregame.closed);
	EXPECT_EQ(pregame.items, (std::vector<int16_t>{_autohost_close_game_item}));
	pregame.items.clear();
	step_at(11000, one_unready); // nothing runs: nothing to abort
	EXPECT_EQ(pregame.said.size(), 2u);

	// A new countdown, with a third player who stays unready (2 of 3 suffice).
	std::vector<new_player_data> three = ready;
	three.push_back(player(7, NO_TEAM_CAPTAIN, false));
	pregame.said.clear();
	step_at(20000, three);
	// The countdown began at 20000 and ends at 40000. Ten seconds are left at 30000 and five at
	// 35000; 30001 checks that an announcement is not repeated, 29999 and 39999 that nothing comes
	// early.
	for (uint32_t at : {29999u, 30000u, 30001u, 35000u, 39999u}) step_at(at, three);
	EXPECT_TRUE(pregame.items.empty());
	step_at(40000, three);
	EXPECT_EQ(pregame.said, (std::vector<std::string>{"Game will begin in 20 seconds...", "Game will begin in 10 seconds...",
		"Game will begin in 5 seconds...", "Starting game..."}));
	// Only the unready player 7 is removed. The host has not agreed either, yet stays.
	EXPECT_EQ(pregame.deleted, (std::vector<uint32_t>{7}));
	EXPECT_EQ(pregame.items, (std::vector<int16_t>{_autohost_start_item}));
}

TEST_F(autohost_rules, a_due_playlist_change_comes_first_five_seconds_after_opening)
{
	const std::vector<new_player_data> ready = {player(HOST, NO_TEAM_CAPTAIN, false), player(1, NO_TEAM_CAPTAIN, true), player(2, NO_TEAM_CAPTAIN, true)};
	autohost.change_settings = true;
	step_at(4999, ready);
	EXPECT_TRUE(pregame.items.empty());
	step_at(5000, ready);
	EXPECT_EQ(pregame.items, (std::vector<int16_t>{_autohost_game_options_item}));
	EXPECT_TRUE(pregame.said.empty());
	// The step clears the request itself; left set, it would press the options item again on a
	// later step and hold off the countdown.
	EXPECT_FALSE(autohost.change_settings);
	// Open time counts again from the change.
	step_at(9999, ready);
	EXPECT_TRUE(pregame.said.empty());
	// The change at 5000 restarts the five seconds, so 9999 is still too early and 10000 begins
	// the countdown.
	step_at(10000, ready);
	EXPECT_EQ(pregame.said.size(), 1u);
}

// ---------------------------------------------------------------- the record

class autohost_record : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// A fatal assertion in the base SetUp returns only from that function, so it has to be
		// asked about here before its folder is used.
		if (HasFatalFailure()) return;
		std::filesystem::create_directories(folder / "preferences");
		reset_net_hosting_prefs();
		inifile_load();
		autohost = autohost_globals{};
	}
	void TearDown() override
	{
		// The autohost record is let go first and the base fixture, which was set up first, is
		// torn down last.
		release_autohost_preferences();
		reset_net_hosting_prefs();
		inifile_free();
		tag_system_test::TearDown();
	}
};

TEST_F(autohost_record, defaults_use_one_slot_and_the_record_round_trips)
{
	autohost_preferences record;
	default_autohost_preferences(&record);
	EXPECT_STREQ(record.playlist[0].name, "Autohosted Game");
	EXPECT_EQ(record.playlist[0].parameters.scenario_tag, make_tag("85gi"));
	EXPECT_EQ(record.playlist[0].port, 3453);
	EXPECT_EQ(record.playlist[0].player_count, 1);
	for (const net_game_description &entry : record.playlist)
		EXPECT_NE(entry.parameters.option_flags & _game_option_server_is_observer_flag, 0u);
	for (int i = 1; i < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++i) EXPECT_FALSE(autohost_entry_used(&record.playlist[i]));

	// Two different bytes in a slot that is otherwise empty make a missed swap visible. A round
	// trip alone would also pass if both directions forgot the field, hence the comparison with
	// the byte swapping table's result.
	record.playlist[3].game_seconds_remaining = 0x0102;
	std::vector<uint8_t> bytes(AUTOHOST_PREFERENCES_SIZE);
	encode_autohost_preferences(&record, bytes.data());
	std::vector<uint8_t> swapped(AUTOHOST_PREFERENCES_SIZE);
	byte_swap_move("autohost", swapped.data(), &record, AUTOHOST_PREFERENCES_SIZE, 1, autohost_preferences_globals.byte_swapping_data);
	EXPECT_EQ(bytes, swapped);
	autohost_preferences back;
	ASSERT_TRUE(decode_autohost_preferences(bytes.data(), bytes.size(), &back));
	EXPECT_EQ(memcmp(&back, &record, sizeof(record)), 0);
	// A record one byte short is refused, not partly read.
	EXPECT_FALSE(decode_autohost_preferences(bytes.data(), bytes.size() - 1, &back));

	// Repair keeps an empty slot empty and makes every entry observed.
	back.playlist[0].parameters.option_flags = 0;
	verify_autohost_preferences(&back);
	EXPECT_NE(back.playlist[0].parameters.option_flags & _game_option_server_is_observer_flag, 0u);
	EXPECT_FALSE(autohost_entry_used(&back.playlist[5]));
}

TEST_F(autohost_record, the_playlist_plays_in_order_and_wraps_at_an_empty_slot)
{
	open_tags();
	autohost_preferences *record = read_autohost_preferences();
	ASSERT_NE(record, nullptr);
	for (int i = 0; i < 3; ++i)
	{
		// Copying slot 0 makes each slot a used one, and the names then show the order of play.
		record->playlist[i] = record->playlist[0];
		snprintf(record->playlist[i].name, sizeof(record->playlist[i].name), "Game %d", i + 1);
	}
	ASSERT_TRUE(write_autohost_preferences());
	release_autohost_preferences();

	auto plays = [](int n) {
		std::vector<std::string> names;
		for (int i = 0; i < n; ++i) names.push_back(get_next_autohosted_game_description()->name);
		return names;
	};
	// The index names the entry played last, and the next call advances before it reads: 2 moves
	// to slot 3, which is empty, so play returns to slot 0.
	autohost.playlist_index = 2; // as if the last entry was played
	EXPECT_EQ(plays(4), (std::vector<std::string>{"Game 1", "Game 2", "Game 3", "Game 1"}));
	// Asking for the current entry does not advance the list.
	EXPECT_STREQ(get_current_autohosted_game_description()->name, "Game 1");

	// Entry 2 deleted: the later entries move down, the last slot empties.
	record = read_autohost_preferences();
	record->playlist[1] = record->playlist[2];
	record->playlist[2].parameters.scenario_tag = tag(NONE);
	// From 1 the next slot is 2, now emptied, so play wraps to Game 1 and then finds Game 3 in
	// slot 1.
	autohost.playlist_index = 1;
	EXPECT_EQ(plays(3), (std::vector<std::string>{"Game 1", "Game 3", "Game 1"}));

	// A full playlist wraps after slot 31.
	for (net_game_description &entry : record->playlist) entry.parameters.scenario_tag = make_tag("85gi");
	// With no empty slot to stop at, the end of the array itself must cause the wrap.
	autohost.playlist_index = 31;
	get_next_autohosted_game_description();
	EXPECT_EQ(autohost.playlist_index, 0);
}

// The end-to-end runs' playlist, built by the tag tool from its source into
// the folder's preferences, reads back as the game's own record.
TEST_F(autohost_record, the_tag_tools_playlist_reads_as_the_games_record)
{
	const std::filesystem::path source = std::filesystem::path(VAEL_SOURCE_DIR) / "tests/e2e/fixtures/autohost.json";
	// The quotes keep paths with spaces as single words for the shell.
	const std::string command = std::string("'") + TAGTOOL_PATH + "' build '" + source.string() + "' '" + (folder / "preferences" / "autohost").string() + "'";
	ASSERT_EQ(system(command.c_str()), 0) << command;
	open_tags();
	const autohost_preferences *record = read_autohost_preferences();
	ASSERT_NE(record, nullptr);
	struct game
	{
		const char *name;
		int32_t time_limit;
	};
	// Limits are in ticks, 30 to the second: 60 * 30 = 1800 and 10 * 30 = 300.
	const game games[] = {{"First Autohosted", 1800}, {"Second Autohosted", 300}}; // a minute, ten seconds
	for (int i = 0; i < 2; ++i)
	{
		const net_game_description &entry = record->playlist[i];
		EXPECT_STREQ(entry.name, games[i].name);
		EXPECT_EQ(entry.parameters.scenario_tag, make_tag("85gi"));
		EXPECT_EQ(entry.parameters.time_limit, games[i].time_limit);
		EXPECT_EQ(entry.parameters.type, _game_type_networked);
		EXPECT_EQ(entry.port, 3453);
		EXPECT_NE(entry.parameters.option_flags & _game_option_server_is_observer_flag, 0u);
	}
	EXPECT_FALSE(autohost_entry_used(&record->playlist[2]));
	// Slot 1 is the last used one, so the first call must wrap past empty slot 2 to slot 0.
	autohost.playlist_index = 1;
	EXPECT_STREQ(get_next_autohosted_game_description()->name, "First Autohosted");
	EXPECT_STREQ(get_next_autohosted_game_description()->name, "Second Autohosted");
	EXPECT_STREQ(get_next_autohosted_game_description()->name, "First Autohosted");
}
