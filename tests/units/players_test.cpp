// Players, teams and alliances: map start from player lists (observers,
// prohibited teams, balancing, captains, slots), colour arbitration, the
// lobby sort and the directed alliance matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "players.h"
#include "services_map_actions.h"
#include "services_sound.h"
#include "world_math.h"

namespace {

// Filled by record_game_sound, which is registered once for the suite, and emptied before each
// test. Its content is compared as a whole, so an extra sound fails a test as surely as a lacking
// one.
std::vector<int16_t> queued_sounds;

void record_game_sound(int16_t sound)
{
	queued_sounds.push_back(sound);
}

// The 'prta' parameters the map action service hands out in a test.
std::vector<std::vector<int32_t>> prohibited_team_parameters;

// Plays the part of the map's actions: one call of visit for each parameter list, with its length
// and the caller's own pointer passed through. Any other action tag finds nothing.
void visit_test_parameters(tag action_tag, map_action_integer_parameter_proc visit, void *user)
{
	if (action_tag != make_tag("prta")) return;
	for (const std::vector<int32_t> &parameter : prohibited_team_parameters) visit(parameter.data(), int32_t(parameter.size()), user);
}

// A test installs a map that names its teams, builds a list of new players and starts the map with
// it. The list is also an output: it may be reordered and its captains rewritten, so many checks
// read the list and not just the player table.
class players_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		initialize_world();
		ASSERT_TRUE(build_precalculated_normal_table());
		ASSERT_TRUE(initialize_game_data());
		initialize_players();
		sound_services sounds = {};
		sounds.queue_game_sound = record_game_sound;
		register_sound_services(&sounds);
		map_action_services actions = {};
		actions.visit_map_action_integer_parameters = visit_test_parameters;
		register_map_action_services(&actions);
	}

	void SetUp() override
	{
		game->type = _game_type_networked;
		game->scoring = _game_scoring_attrition;
		// This assigns the whole field, so cooperative or alliance flags added by one test do not
		// carry over into the next. The patch version is shifted into its place among the options.
		game->option_flags = uint32_t(CURRENT_GAME_PATCH_VERSION - 2) << _game_option_patch_version_bit0;
		game->maximum_teams = -1;
		game->initial_team_random_seed = 0x1234;
		game_play_version = 1800;
		// Balancing teams uses random draws, so a fixed seed makes each test repeatable whatever
		// ran before it.
		set_random_seed(0xdeadbeef);
		queued_sounds.clear();
		prohibited_team_parameters.clear();
	}

	void TearDown() override
	{
		// Players are disposed of before the mesh, the reverse of the order in which the tests
		// create them.
		dispose_players_from_old_map();
		dispose_mesh_from_old_map();
	}

	// A map whose unit palette names these teams.
	void install_map_with_teams(std::initializer_list<int16_t> teams)
	{
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		for (int16_t team : teams)
		{
			marker_palette_entry entry = {};
			entry.type = _marker_monster;
			entry.tag = make_tag("unit");
			entry.team_index = team;
			entry.tag_index = NONE;
			contents.palette.push_back(entry);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
	}

	// A player with no team asked for; `captain` 0 names itself, -1 none.
	static new_player_data player(uint32_t identifier, int64_t captain = -1, int16_t team = NONE)
	{
		new_player_data data = {};
		data.team_index = team;
		data.type = _player_type_human;
		data.unique_identifier = identifier;
		// Three cases: with the default of -1 the player has no captain, with 0 it leads itself,
		// and otherwise it follows the given identifier. player(21, 20) thus follows 20. The
		// parameter is 64 bits wide, so -1 cannot be confused with an identifier.
		data.team_captain_identifier = captain < 0 ? 0xffffffffu : captain == 0 ? identifier : uint32_t(captain);
		snprintf(data.appearance.name, sizeof(data.appearance.name), "player %u", identifier);
		// Spreads the colours by identifier and wraps at 16 bits. Identifier 10 gives red 90000 -
		// 65536 = 24464, green 60000 - 70000 + 65536 = 55536 and blue 30000.
		data.appearance.primary_color = {uint16_t(identifier * 9000u), uint16_t(60000u - identifier * 7000u), uint16_t(identifier * 3000u), 0};
		return data;
	}

	static std::vector<int16_t> team_sizes(void)
	{
		std::vector<int16_t> sizes;
		for (int16_t team = 0; team < get_number_of_teams(); ++team) sizes.push_back(get_team_data(team)->number_of_players);
		return sizes;
	}
};

TEST_F(players_test, four_players_without_teams_fill_two_slots_two_and_two)
{
	install_map_with_teams({0, 1});
	std::vector<new_player_data> players = {player(10), player(11), player(12), player(13)};
	// The last argument is the local player's place in the list. Here it is 0, which is why the
	// local team is compared with that of player 0 at the end.
	initialize_players_for_new_map(4, players.data(), 0);

	ASSERT_EQ(get_number_of_teams(), 2);
	EXPECT_EQ(team_sizes(), (std::vector<int16_t>{2, 2}));
	EXPECT_EQ(actual_number_of_teams, 2);
	for (int16_t team = 0; team < 2; ++team)
	{
		const team_data *data = get_team_data(team);
		const player_data *captain = get_player_data(data->captain_player_index);
		ASSERT_NE(captain, nullptr);
		EXPECT_EQ(captain->team_index, team);
		EXPECT_EQ(data->original_number_of_players, 2);
		EXPECT_EQ(data->game_time_at_elimination, NONE);
	}
	// The list now names the captains the balancing chose.
	int16_t captains = 0;
	// A captain is an entry that names itself. The list began without any, so the two found here
	// were written back during the start.
	for (const new_player_data &entry : players) captains += entry.team_captain_identifier == entry.unique_identifier;
	EXPECT_EQ(captains, 2);
	EXPECT_EQ(local_player_team_index, get_player_data(0)->team_index);
}

TEST_F(players_test, the_same_description_gives_the_same_teams_and_slots)
{
	install_map_with_teams({0, 1, 2, 3});
	auto run = [&] {
		// The seed is set again on each run, because the run before has used up draws.
		set_random_seed(77);
		std::vector<new_player_data> players = {player(5), player(6, 5), player(7), player(8), player(9)};
		players[0].team_captain_identifier = 5;
		initialize_players_for_new_map(int16_t(players.size()), players.data(), 1);
		std::vector<int16_t> teams;
		for (int16_t index = 0; index < get_number_of_players(); ++index) teams.push_back(get_player_data(index)->team_index);
		// The seed left at the end is compared as well. Two runs that gave the same teams but took
		// a different number of draws would leave later random events out of step.
		return std::make_pair(teams, get_random_seed());
	};
	const auto first = run();
	EXPECT_EQ(run(), first);
	EXPECT_EQ(first.first[1], first.first[0]) << "the follower joins its captain";
}

TEST_F(players_test, a_captain_whose_follower_is_dissolved_away_is_alone)
{
	// Three captains for two slots: the smallest team (captain 20 and its
	// one follower) is dissolved; the two freed players then join the
	// fewest-member captains, and any captain left alone loses its captaincy.
	install_map_with_teams({0, 1});
	// The teams begin with 2, 3 and 3 players. Dissolving the first frees two players; one joins a
	// team of 3, and the other then finds the remaining team of 3 the smallest, which gives 4 and
	// 4.
	std::vector<new_player_data> players = {player(20, 0), player(21, 20), player(30, 0), player(31, 30), player(32, 30),
		player(40, 0), player(41, 40), player(42, 40)};
	initialize_players_for_new_map(int16_t(players.size()), players.data(), NONE);
	EXPECT_EQ(team_sizes(), (std::vector<int16_t>{4, 4}));
	for (const new_player_data &entry : players)
	{
		// Captain 20 has lost its team, so nobody may still name it, neither its old follower nor
		// itself.
		EXPECT_NE(entry.team_captain_identifier, 20u) << entry.unique_identifier;
	}

	// Two slots, one lone captain and two free players: one free player is
	// made a captain, the other joins one of the two, and the captain left
	// with only itself loses its captaincy and plays alone.
	dispose_players_from_old_map();
	std::vector<new_player_data> trio = {player(50, 0), player(51), player(52)};
	initialize_players_for_new_map(3, trio.data(), NONE);
	std::vector<int16_t> sizes = team_sizes();
	// Sorted because the draws decide which slot gets the pair; only the sizes are fixed.
	std::sort(sizes.begin(), sizes.end());
	EXPECT_EQ(sizes, (std::vector<int16_t>{1, 2}));
	int16_t alone = 0;
	for (const new_player_data &entry : trio) alone += entry.team_captain_identifier == 0xffffffffu;
	EXPECT_EQ(alone, 1);
}

TEST_F(players_test, a_prohibited_team_gets_no_player)
{
	install_map_with_teams({0, 1, 2});
	// The first number is the scoring a list applies to, and the rest are teams. The first list
	// matches this game and bars team 1, while 99 and -4 lie outside the three teams and must do
	// no harm. The second is for another scoring, so teams 0 and 2 stay open.
	prohibited_team_parameters = {{_game_scoring_attrition, 1, 99, -4}, {_game_scoring_custom, 0, 2}};
	// The player asks for the very team that is barred, so the request has to give way to the
	// prohibition.
	std::vector<new_player_data> players = {player(70, 0, 1)};
	initialize_players_for_new_map(1, players.data(), 0);
	const player_data *only = get_player_data(0);
	ASSERT_NE(only, nullptr);
	EXPECT_NE(only->team_index, 1) << "team 1 is prohibited in this scoring";
	EXPECT_NE(only->team_index, NONE);
	EXPECT_EQ(get_team_data(1)->number_of_players, 0);
}

TEST_F(players_test, observers_go_last_without_team_and_are_dropped)
{
	install_map_with_teams({0, 1});
	// Player 82 follows the observer 81 and is treated as an observer too, although its own flag
	// is not set.
	std::vector<new_player_data> players = {player(80), player(81), player(82, 81), player(83)};
	players[1].flags = _player_is_observer_flag;
	// Place 2 is that of player 82, who moves within the list. The local index does not follow it
	// but ends as NONE, and the local team with it.
	initialize_players_for_new_map(4, players.data(), 2);
	// The observer and its follower moved behind the others, the follower last.
	EXPECT_EQ(players[0].unique_identifier, 80u);
	EXPECT_EQ(players[1].unique_identifier, 83u);
	EXPECT_EQ(players[2].unique_identifier, 82u);
	EXPECT_EQ(players[3].unique_identifier, 81u);
	EXPECT_EQ(local_player_index, NONE) << "the local player was moved";
	for (int16_t index = 2; index < 4; ++index)
	{
		const player_data *observer = get_player_data(index);
		EXPECT_EQ(observer->team_index, NONE);
		EXPECT_TRUE(observer->flags & _player_has_been_dropped_flag);
		EXPECT_EQ(players[index].team_captain_identifier, 0xffffffffu);
	}
	EXPECT_FALSE(get_player_data(0)->flags & _player_has_been_dropped_flag);
	EXPECT_EQ(local_player_team_index, NONE);
}

TEST_F(players_test, a_cooperative_game_follows_one_random_captain_but_the_last_two)
{
	install_map_with_teams({0, 1, 2, 3});
	game->option_flags |= _game_option_cooperative_flag | _game_option_allow_multiplayer_teams_flag;
	std::vector<new_player_data> players = {player(1), player(2), player(3), player(4), player(5)};
	initialize_players_for_new_map(5, players.data(), 0);
	const uint32_t captain = players[0].team_captain_identifier;
	// The captain is drawn, so any of the first three players will do. What counts is that all
	// three then name the same one.
	EXPECT_TRUE(captain == 1 || captain == 2 || captain == 3);
	for (int index = 0; index < 3; ++index) EXPECT_EQ(players[size_t(index)].team_captain_identifier, captain);
	EXPECT_EQ(players[3].team_captain_identifier, 0xffffffffu);
	EXPECT_EQ(players[4].team_captain_identifier, 0xffffffffu);
	EXPECT_EQ(get_player_data(0)->team_index, get_player_data(2)->team_index);
}

TEST_F(players_test, a_palette_naming_team_forty_keeps_sixteen_teams)
{
	// Team 40 lies past the limit of sixteen, so the count stops at the maximum instead of growing
	// to 41. Asking for team 15 checks that the last allowed team can be used.
	install_map_with_teams({2, 40});
	std::vector<new_player_data> players = {player(1, -1, 15)};
	initialize_players_for_new_map(1, players.data(), 0);
	EXPECT_EQ(get_number_of_teams(), MAXIMUM_TEAMS_PER_MAP);
	EXPECT_EQ(get_player_data(0)->team_index, 15);
}

TEST_F(players_test, teammates_with_clashing_colours_are_told_apart)
{
	// Two teams; inside the second, two members share one red.
	std::vector<new_player_data> players = {player(100, 0), player(200, 0), player(201, 200), player(202, 200)};
	const rgb_color red = {60000, 1000, 1000, 0};
	// All start out blue, then the first head is made green and the two members red. The heads 100
	// and 200 do not clash, so only the clash inside the second team is left to settle.
	for (new_player_data &entry : players) entry.appearance.primary_color = {1000, 1000, 60000, 0};
	players[0].appearance.primary_color = {1000, 60000, 1000, 0};
	players[2].appearance.primary_color = red;
	players[3].appearance.primary_color = red;
	arbitrate_player_appearances(players.data(), 4);

	// Member 201 comes before 202, so 202 is checked first and replaced.
	const rgb_color expected = replacement_colors[(202u * 46u) % NUMBER_OF_REPLACEMENT_COLORS];
	EXPECT_EQ(players[3].appearance.secondary_color.red, expected.red);
	EXPECT_EQ(players[3].appearance.secondary_color.green, expected.green);
	EXPECT_EQ(players[2].appearance.secondary_color.red, red.red) << "the earlier one keeps its colour as secondary";
	for (int index = 2; index < 4; ++index)
	{
		EXPECT_EQ(players[size_t(index)].appearance.primary_color.blue, players[1].appearance.primary_color.blue) << "the captain's primary";
	}
	EXPECT_EQ(players[0].appearance.primary_color.green, 60000) << "a head without clash keeps its colour";
}

TEST_F(players_test, heads_clashing_with_each_other_take_replacement_colours_in_turn)
{
	std::vector<new_player_data> players = {player(1, 0), player(2, 0)};
	// Both heads get the colour at 2 * 46 = 92, modulo the table's size, which is where player 2's
	// search for a replacement begins. That makes its first try fail and forces a step to entry
	// 93.
	players[0].appearance.primary_color = replacement_colors[(2u * 46u) % NUMBER_OF_REPLACEMENT_COLORS];
	players[1].appearance.primary_color = players[0].appearance.primary_color;
	arbitrate_player_appearances(players.data(), 2);
	// Player 2's first replacement is player 1's colour again, so it takes the next one.
	const rgb_color second = replacement_colors[(2u * 46u + 1u) % NUMBER_OF_REPLACEMENT_COLORS];
	EXPECT_EQ(players[1].appearance.primary_color.red, second.red);
	EXPECT_EQ(players[1].appearance.primary_color.blue, second.blue);
}

TEST_F(players_test, sorting_puts_each_team_behind_its_captain_by_caste)
{
	// One list of players with the expected order and the identifiers that should be flagged for
	// having no valid captain.
	struct sort_case
	{
		const char *what;
		std::vector<new_player_data> players;
		bool fix_dangling;
		std::vector<uint32_t> order;
		std::vector<uint32_t> invalid;
	};
	// Takes the player by value and returns the changed copy, so the cases below can be written as
	// nested expressions.
	auto caste = [](new_player_data data, int16_t value) {
		data.appearance.caste_bitmap_index = value;
		return data;
	};
	// Teams are ranked by the caste of their captain alone. In the second case captain 2 of caste
	// 3 goes before captain 7 of caste 2, although follower 8 has caste 9. In the last case 6
	// names the absent 99 and 5 names 6, so the fault passes down the chain and both are flagged.
	const std::vector<sort_case> cases = {
		{"caste first, then identifier", {caste(player(5, 0), 1), caste(player(3, 0), 1), caste(player(9, 0), 4)}, false, {9, 3, 5}, {}},
		{"members follow their captain",
			{caste(player(7, 0), 2), caste(player(8, 7), 9), caste(player(2, 0), 3), caste(player(4, 2), 0)}, false, {2, 4, 7, 8}, {}},
		{"a player whose captain left follows the teams", {caste(player(6, 99), 9), caste(player(1, 0), 0), caste(player(2, 1), 0)},
			false, {1, 2, 6}, {6}},
		{"a chain behind a missing captain", {caste(player(6, 99), 0), caste(player(5, 6), 0), caste(player(1, 0), 0)}, true,
			{1, 5, 6}, {5, 6}},
	};
	for (const sort_case &c : cases)
	{
		std::vector<new_player_data> players = c.players;
		sort_new_player_data(players.data(), int16_t(players.size()), c.fix_dangling);
		std::vector<uint32_t> order, invalid;
		for (const new_player_data &entry : players)
		{
			order.push_back(entry.unique_identifier);
			EXPECT_TRUE(entry.flags & _player_has_been_sorted_flag) << c.what;
			if (entry.flags & _player_has_invalid_captain_flag)
			{
				invalid.push_back(entry.unique_identifier);
				// With the repair switched on, a player whose captain is gone also has the
				// reference cleared. Without it the flag is set but the old captain's identifier
				// may remain.
				if (c.fix_dangling)
				{
					EXPECT_EQ(entry.team_captain_identifier, 0xffffffffu) << c.what;
				}
			}
		}
		// The flagged players were gathered in list order, while the cases give them by rising
		// identifier. The order itself is checked separately.
		std::sort(invalid.begin(), invalid.end());
		EXPECT_EQ(order, c.order) << c.what;
		EXPECT_EQ(invalid, c.invalid) << c.what;
	}
}

TEST_F(players_test, alliances_are_directed_and_break_all_at_once)
{
	install_map_with_teams({0, 1, 2, 3, 4, 5});
	std::vector<new_player_data> players = {player(1, -1, 0), player(2, -1, 2), player(3, -1, 5)};
	initialize_players_for_new_map(3, players.data(), 0);
	// A team counts as its own ally without any alliance being made. The calls below use -1 and 6,
	// just outside teams 0 to 5, and must answer false.
	EXPECT_TRUE(teams_are_allied(3, 3));
	EXPECT_FALSE(teams_are_allied(-1, 2));
	EXPECT_FALSE(teams_are_allied(2, 6));

	ally_with_team(2, 5, true);
	EXPECT_FALSE(teams_are_allied(2, 5)) << "alliances are not allowed in this game";
	// The option is read at the moment of the call, so the same request that was ignored above
	// works now without a new map.
	game->option_flags |= _game_option_allow_alliances_flag;
	ally_with_team(2, 5, true);
	EXPECT_TRUE(teams_are_allied(2, 5));
	// An alliance is held for each direction on its own: team 2 regards 5 as an ally, but 5 has
	// not returned it.
	EXPECT_FALSE(teams_are_allied(5, 2));
	EXPECT_TRUE(queued_sounds.empty()) << "team 2 is not the local team";

	// Team 0 is that of the local player, so this change is heard, unlike the one made by team 2.
	ally_with_team(0, 5, true);
	EXPECT_EQ(queued_sounds, (std::vector<int16_t>{_game_sound_alliance_formed}));
	ally_with_team(0, 5, true);
	EXPECT_EQ(queued_sounds.size(), 1u) << "no change, no sound";

	queued_sounds.clear();
	break_all_alliances();
	EXPECT_FALSE(teams_are_allied(2, 5));
	EXPECT_FALSE(teams_are_allied(0, 5));
	// Two alliances end here, 2 with 5 and 0 with 5, but the sound is queued just once for the
	// whole call.
	EXPECT_EQ(queued_sounds, (std::vector<int16_t>{_game_sound_alliance_broken}));
	break_all_alliances();
	EXPECT_EQ(queued_sounds.size(), 1u) << "nothing left to break";
}

TEST_F(players_test, about_to_win_is_announced_once)
{
	install_map_with_teams({0, 1});
	std::vector<new_player_data> players = {player(1, -1, 0), player(2, -1, 1)};
	initialize_players_for_new_map(2, players.data(), 0);
	team_is_about_to_win(1);
	// The second call finds the team's flag already set, so the sound is not queued again.
	team_is_about_to_win(1);
	EXPECT_EQ(queued_sounds, (std::vector<int16_t>{_game_sound_team_about_to_win}));
	EXPECT_TRUE(get_team_data(1)->flags & _team_is_about_to_win_flag);
	// The identifier 2 belongs to the second player in the list, hence index 1. An unknown
	// identifier gives NONE.
	EXPECT_EQ(player_identifier_to_player_index(2), 1);
	EXPECT_EQ(player_identifier_to_player_index(3), NONE);
}

} // namespace

// Six players without teams for three slots: three draws choose the
// captains, then each free player joins by a draw of the player first and of
// one of the smallest teams second.
TEST_F(players_test, balancing_draws_the_captains_then_the_joining_player_then_its_team)
{
	install_map_with_teams({0, 1, 2});
	for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 77u, 1234u, 0xdeadbeefu})
	{
		set_random_seed(seed);
		// Five draws cover what is checked: three for the captains, one for the first joining
		// player and one for its team. They are taken in advance, and the seed is then set back so
		// that the map start meets the same numbers.
		uint16_t draws[5];
		for (uint16_t &draw : draws) draw = vael_random();
		set_random_seed(seed);
		std::vector<new_player_data> players = {player(10), player(11), player(12), player(13), player(14), player(15)};
		initialize_players_for_new_map(6, players.data(), 0);

		std::vector<int> free = {0, 1, 2, 3, 4, 5};
		// Picks from the players still free and closes the gap, so the next draw counts over a
		// shorter list. With three draws of 8, 8 % 6 takes player 2, 8 % 5 then takes player 4
		// from {0, 1, 3, 4, 5}, and 8 % 4 takes player 0.
		auto take = [&](size_t at) {
			const int chosen = free[at];
			free.erase(free.begin() + long(at));
			return chosen;
		};
		// The braces matter: elements of a braced list are evaluated from left to right, and each
		// call changes the list that the next one picks from.
		std::vector<int> captains = {take(draws[0] % 6), take(draws[1] % 5), take(draws[2] % 4)};
		for (int captain : captains)
		{
			EXPECT_EQ(players[size_t(captain)].team_captain_identifier, players[size_t(captain)].unique_identifier) << "seed " << seed;
		}
		std::sort(captains.begin(), captains.end()); // every team has one player: all are the smallest
		const int joining = take(draws[3] % 3);
		// With the captains in list order, the fifth draw picks among three equal teams: for
		// captains {0, 2, 4} a draw of 8 gives 8 % 3 = 2, which is player 4.
		EXPECT_EQ(players[size_t(joining)].team_captain_identifier, players[size_t(captains[draws[4] % 3])].unique_identifier)
			<< "seed " << seed << ", player " << joining;
	}
}
