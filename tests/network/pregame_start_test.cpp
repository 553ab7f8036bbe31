// The host's start rules and the begun game's record, as tables: order
// games, the version a game runs as, co-operative veterans, the lobby's
// scoring seconds, the Ready button and the computer players.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pregame_players.h"
#include "pregame_start.h"

namespace
{

// Builds a zeroed player with just the fields these tables vary. The defaults give a player
// without a team, in order 0, at version 2180; listed(3) is named "P3".
new_player_data listed(uint32_t id, uint32_t captain = NO_TEAM_CAPTAIN, int16_t order = 0, int16_t version = 2180)
{
	new_player_data player = {};
	player.unique_identifier = id;
	player.team_captain_identifier = captain;
	player.order = order;
	player.version = version;
	snprintf(player.appearance.name, sizeof(player.appearance.name), "P%u", unsigned(id));
	return player;
}

TEST(pregame_start, order_games_need_two_or_more_full_order_teams)
{
	// Players are written as identifier, captain, order: listed(1, 0, 5) follows player 0 and
	// belongs to order 5, and a captain names himself. The first row is the accepted shape; each
	// later row breaks one condition of it, so a failure points at the rule that changed.
	struct
	{
		const char *name;
		std::vector<new_player_data> players;
		bool order_game;
	} cases[] = {
		{"two teams of three", {listed(0, 0, 5), listed(1, 0, 5), listed(2, 0, 5), listed(3, 3, 7), listed(4, 3, 7), listed(5, 3, 7)}, true},
		{"a third group without a team",
			{listed(0, 0, 5), listed(1, 0, 5), listed(2, 0, 5), listed(3, 3, 7), listed(4, 3, 7), listed(5, 3, 7), listed(6)}, false},
		{"a team of two", {listed(0, 0, 5), listed(1, 0, 5), listed(3, 3, 7), listed(4, 3, 7), listed(5, 3, 7)}, false},
		{"one team only", {listed(0, 0, 5), listed(1, 0, 5), listed(2, 0, 5)}, false},
		{"a member of another order", {listed(0, 0, 5), listed(1, 0, 5), listed(2, 0, 6), listed(3, 3, 7), listed(4, 3, 7), listed(5, 3, 7)}, false},
		{"order 0", {listed(0, 0, 0), listed(1, 0, 0), listed(2, 0, 0), listed(3, 3, 7), listed(4, 3, 7), listed(5, 3, 7)}, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(players_form_order_game(c.players.data(), int16_t(c.players.size())), c.order_game);
	}
}

TEST(pregame_start, the_game_runs_at_the_lowest_version)
{
	// The lowest player version decides, but it isn't always kept: 2150 becomes 2151 with the 151
	// flag, and 2155 becomes 2180 with no flag. 2171 stays and sets the modifier flag, while 2160
	// and 2179 stay without it.
	struct
	{
		std::vector<int16_t> versions;
		int32_t version;
		bool version_151;
		bool modifier;
	} cases[] = {
		{{2150, 2155, 2180}, 2151, true, false},
		{{2155, 2180}, 2180, false, false},
		{{2171, 2180}, 2171, false, true},
		{{2160, 2180}, 2160, false, false},
		{{2179}, 2179, false, false},
		{{2180, 2190}, 2180, false, false},
	};
	for (const auto &c : cases)
	{
		// The first version differs in every row, so it is enough to name the failing one.
		SCOPED_TRACE(c.versions[0]);
		std::vector<new_player_data> players;
		for (int16_t version : c.versions) players.push_back(listed(uint32_t(players.size()), NO_TEAM_CAPTAIN, 0, version));
		new_game_parameter_data parameters = {};
		// Flags left from an earlier start are cleared first.
		parameters.option_flags = _game_option_version_151_flag | _game_option_version_modifier_flag | _game_option_deathmatch_flag;
		// No row expects 2000, so a matching version must have been written by the call below.
		parameters.version = 2000;
		apply_lowest_player_version(&parameters, lowest_player_version(players.data(), int16_t(players.size())));
		EXPECT_EQ(parameters.version, c.version);
		EXPECT_EQ((parameters.option_flags & _game_option_version_151_flag) != 0, c.version_151);
		EXPECT_EQ((parameters.option_flags & _game_option_version_modifier_flag) != 0, c.modifier);
		// Clearing the two version flags must leave the other options alone; the deathmatch flag
		// stands for them here.
		EXPECT_TRUE(parameters.option_flags & _game_option_deathmatch_flag);
	}
}

TEST(pregame_start, cooperative_continuation_and_scoring_seconds)
{
	// Continuation needs both flags, version 2170 or later and a true last argument. The first
	// call meets the limit exactly, and each of the next three takes away one condition.
	const uint32_t both = _game_option_allow_veterans_flag | _game_option_continuation_flag;
	EXPECT_TRUE(cooperative_game_keeps_continuation(both, 2170, true));
	EXPECT_FALSE(cooperative_game_keeps_continuation(both, 2169, true));
	EXPECT_FALSE(cooperative_game_keeps_continuation(both, 2180, false));
	EXPECT_FALSE(cooperative_game_keeps_continuation(_game_option_continuation_flag, 2180, true));
	// A value of -1 comes back as -1 even with 900 beside it. The other results agree with adding
	// both arguments and dividing by 30 in whole numbers: (9000 + 900) / 30 is 330, and 29 / 30 is
	// 0.
	EXPECT_EQ(scoring_seconds_for_game(-1, 900), -1);
	EXPECT_EQ(scoring_seconds_for_game(9000, 900), 330);
	EXPECT_EQ(scoring_seconds_for_game(29, 0), 0);
}

TEST(pregame_start, ready_follows_shift_and_the_persistence_preference)
{
	// Shift reverses the preference for this press, so readiness is persistent when exactly one of
	// the two is true. A line is returned only with shift held, and its text tells which way the
	// reversal went.
	struct
	{
		bool shift;
		bool preference;
		bool persistent;
		const char *line;
	} cases[] = {
		{false, false, false, nullptr},
		{true, false, true, "Ready Status is Persistent."},
		{false, true, true, nullptr},
		{true, true, false, "Ready Status is |iNot|p Persistent."},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.shift << c.preference);
		new_player_data player = listed(3);
		// The second argument says whether the player is ready already: false here for the first
		// press, true for the second press below.
		const char *line = press_ready_button(&player, false, c.shift, c.preference);
		EXPECT_EQ(player.agreed_to_play, 1u);
		EXPECT_EQ(player.persistent_ready != 0, c.persistent);
		// Both sides may be null, which a std::string can't be built from, so null is turned into
		// an empty string first. Comparing strings also checks the text rather than the pointers.
		EXPECT_EQ(line ? std::string(line) : std::string(), c.line ? std::string(c.line) : std::string());
		// Pressed again while ready: only the readiness goes.
		EXPECT_EQ(press_ready_button(&player, true, c.shift, c.preference), nullptr);
		EXPECT_EQ(player.agreed_to_play, 0u);
		// The second press must not undo the persistence set by the first, even though shift and
		// the preference are the same.
		EXPECT_EQ(player.persistent_ready != 0, c.persistent);
	}
}

TEST(pregame_start, a_cooperative_game_fills_up_with_computer_players)
{
	// At most two computer players join, and the total stops at sixteen: 15 humans leave room for
	// "Dark" alone, 14 for both, and 2 humans still get only two.
	struct
	{
		int16_t humans;
		std::vector<std::string> computers;
	} cases[] = {{16, {}}, {15, {"Dark"}}, {14, {"Dark", "Neutral"}}, {2, {"Dark", "Neutral"}}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.humans);
		std::vector<new_player_data> players;
		// Players 0 and 1 name player 1 as captain and the rest have no team, so the checks below
		// show that all humans are gathered under one captain.
		for (int16_t i = 0; i < c.humans; ++i) players.push_back(listed(uint32_t(i), i < 2 ? 1u : NO_TEAM_CAPTAIN));
		new_game_parameter_data parameters = {};
		// The veterans and captain-chosen flags are left out on purpose, and the time limit and
		// team count get ordinary values, so the checks below see what the builder itself changes.
		parameters.option_flags = _game_option_cooperative_flag | _game_option_allow_multiplayer_teams_flag;
		parameters.time_limit = 1800;
		parameters.maximum_teams = 4;
		parameters.version = 2180;
		new_game_data data = {};
		// The last argument is the identifier of the local player, not an index; the record must
		// turn it into local_player_index.
		build_begun_game_record(&data, &parameters, players.data(), int16_t(players.size()), 1);
		ASSERT_EQ(data.player_count, c.humans + int16_t(c.computers.size()));
		EXPECT_TRUE(data.parameters.option_flags & _game_option_allow_veterans_flag);
		EXPECT_TRUE(data.parameters.option_flags & _game_option_team_captain_chosen_flag);
		EXPECT_EQ(data.parameters.time_limit, 0);
		EXPECT_EQ(data.parameters.maximum_teams, -1);
		// A fatal check, because the next line uses the value as an array index.
		ASSERT_GE(data.local_player_index, 0);
		EXPECT_EQ(data.players[data.local_player_index].unique_identifier, 1u);
		for (int16_t i = 0; i < c.humans; ++i)
		{
			EXPECT_EQ(data.players[i].team_index, 0);
			EXPECT_EQ(data.players[i].team_captain_identifier, 1u);
		}
		// Computer players follow the humans and each has its own team after team 0: with 14
		// humans, "Dark" is entry 14 on team 1 and "Neutral" entry 15 on team 2. They share one
		// identifier, so it can't tell them apart.
		for (size_t i = 0; i < c.computers.size(); ++i)
		{
			const new_player_data &computer = data.players[c.humans + int16_t(i)];
			EXPECT_EQ(std::string(computer.appearance.name), c.computers[i]);
			EXPECT_EQ(computer.type, _player_type_computer);
			EXPECT_EQ(computer.team_index, int16_t(i + 1));
			EXPECT_EQ(computer.unique_identifier, 0xFFFFFFFFu);
		}
	}
	// Outside co-operative play every player asks for any team and no computer joins.
	std::vector<new_player_data> players = {listed(0), listed(1)};
	new_game_parameter_data parameters = {};
	// The option flags start at zero, so the 151 flag checked at the end can only come from this
	// version.
	parameters.version = 2151;
	parameters.time_limit = 1800;
	new_game_data data = {};
	build_begun_game_record(&data, &parameters, players.data(), 2, 0);
	EXPECT_EQ(data.player_count, 2);
	EXPECT_EQ(data.players[0].team_index, -1);
	EXPECT_EQ(data.parameters.time_limit, 1800);
	EXPECT_TRUE(data.parameters.option_flags & _game_option_version_151_flag);
}

} // namespace
