// Veterans carried from one map to the next, their film and packet form,
// the cooperative owner, and unit trading within the budget and the window.
#include "scoring_test_support.h"

#include <cstring>

#include "errors.h"

using namespace scoring_test;

namespace {

// These go in the third member of a palette entry passed to start_map. An entry that leaves it out
// gives its units neither veterans nor trading.
constexpr uint16_t VETERANS = _marker_palette_may_use_veterans_flag;
constexpr uint16_t TRADED = _marker_palette_may_be_traded_flag;

class veterans_test : public scoring_fixture
{
protected:
	// The option is set after the base fixture has prepared the game record. A test that calls
	// reset_game loses it and must set it again before its next map.
	void SetUp() override
	{
		scoring_fixture::SetUp();
		game->option_flags |= _game_option_allow_veterans_flag;
	}

	static monster_initializer record(uint32_t owner, tag unit_tag, uint8_t experience, const char *name)
	{
		monster_initializer veteran = {};
		veteran.owner_player_identifier = owner;
		veteran.unit_tag = unit_tag;
		veteran.monster_tag = unit_tag;
		veteran.experience = experience;
		veteran.battles_survived = 1;
		veteran.original_name_string_index = 2;
		snprintf(veteran.name, sizeof(veteran.name), "%s", name);
		return veteran;
	}

	// Records go through the encoded byte form rather than straight into the list, so each test
	// that uses this also exercises the encoder. An import replaces the list that was there.
	static void import(const std::vector<monster_initializer> &records)
	{
		std::vector<uint8_t> bytes(records.size() * MONSTER_INITIALIZER_SIZE);
		for (size_t index = 0; index < records.size(); ++index) encode_monster_initializer(&records[index], &bytes[index * MONSTER_INITIALIZER_SIZE]);
		ASSERT_TRUE(import_monster_initializers(bytes.data(), int32_t(bytes.size())));
	}

	// Units are matched by the parent tag of their unit definition. The pointers lead to live
	// monster data, so they are for use before end_map.
	static std::vector<const monster_data *> units_with_tag(int16_t team, tag unit_tag)
	{
		std::vector<const monster_data *> units;
		for (int16_t index : units_of_team(team))
		{
			const monster_data *monster = get_monster_data(index);
			if (get_unit_definition(monster->unit_type)->parent_unit_tag == unit_tag) units.push_back(monster);
		}
		return units;
	}
};

TEST_F(veterans_test, survivors_of_a_level_become_the_veterans_of_the_next)
{
	// Level one: three archers of player 1 survive with experience.
	start_map({{0, 4, 4}, {1, 20, 20}, {1, 21, 20}, {1, 22, 20}});
	std::vector<int16_t> archers = units_of_team(1);
	ASSERT_EQ(archers.size(), 3u);
	// The second archer gets the higher experience, so the list's order, best first, differs from
	// the order of the units.
	const uint8_t experience[] = {5, 9};
	for (size_t index = 0; index < 2; ++index)
	{
		monster_data *archer = get_monster_data(archers[index]);
		archer->experience = experience[index];
		snprintf(archer->name, sizeof(archer->name), "Archer %zu", index);
	}
	kill(NONE, archers[2]); // the third falls
	get_monster_data(units_of_team(0)[0])->experience = 3;
	// Survivors of both teams are gathered into one list: two archers and the swordsman, ordered
	// 9, 5, 3. The fallen archer leaves no record.
	build_monster_initializers();
	int16_t count = 0;
	const monster_initializer *list = get_monster_initializers(&count);
	ASSERT_EQ(count, 3);
	EXPECT_EQ(list[0].experience, 9);
	EXPECT_STREQ(list[0].name, "Archer 1");
	EXPECT_EQ(list[0].owner_player_identifier, 101u);
	EXPECT_EQ(list[0].unit_tag, make_tag("arch"));
	// Building the list counts the level just played, so a unit that began at 0 battles is now at
	// 1.
	EXPECT_EQ(list[0].battles_survived, 1);
	EXPECT_EQ(list[1].experience, 5);
	EXPECT_EQ(list[2].experience, 3) << "the swordsman";
	end_map();

	// Level two: only two archers may be veterans; the third starts green.
	reset_game();
	// The reset clears the option but not the veteran list, which has to outlast both the map and
	// the game record.
	game->option_flags |= _game_option_allow_veterans_flag;
	start_map({{0, 4, 4}, {1, 20, 20}, {1, 21, 20}, {1, 22, 20}}, {{make_tag("swrd"), 0, VETERANS}, {make_tag("arch"), 1, VETERANS}});
	archers = units_of_team(1);
	ASSERT_EQ(archers.size(), 3u);
	// Veterans are handed out in list order, so the first archer gets the record with 9, the
	// second the one with 5, and the third finds none left.
	EXPECT_EQ(get_monster_data(archers[0])->experience, 9);
	EXPECT_STREQ(get_monster_data(archers[0])->name, "Archer 1");
	EXPECT_EQ(get_monster_data(archers[0])->battles_survived, 1);
	EXPECT_EQ(get_monster_data(archers[1])->experience, 5);
	EXPECT_EQ(get_monster_data(archers[2])->experience, 0) << "no veteran left for the third";
	EXPECT_EQ(get_monster_data(archers[2])->battles_survived, 0);
	EXPECT_EQ(get_monster_data(units_of_team(0)[0])->experience, 3);
	list = get_monster_initializers(&count);
	for (int16_t index = 0; index < count; ++index)
		EXPECT_EQ(list[index].flags & _monster_initializer_used_flag, index < 3 ? _monster_initializer_used_flag : 0u) << index;

	// At the end the used records give way to the survivors.
	build_monster_initializers();
	list = get_monster_initializers(&count);
	// All four units are alive, so there are four records, the green archer's among them. Had the
	// three used records stayed, there would be seven.
	EXPECT_EQ(count, 4);
	EXPECT_EQ(list[0].experience, 9);
	EXPECT_EQ(list[0].battles_survived, 2);
	end_map();

	// A restarted level takes the list as it was when the level began.
	restore_monster_initializers_from_backup();
	// The rebuilt list held four records with 2 battles for the first; the restored one is back to
	// three, with 1 battle.
	EXPECT_EQ(get_monster_initializers(&count)[0].battles_survived, 1);
	EXPECT_EQ(count, 3);
}

TEST_F(veterans_test, the_team_rule_equal_experience_and_the_option)
{
	// Player 2 is player 1's teammate; player 0 is on the other team.
	import({record(100, make_tag("arch"), 8, "Foe's"), record(102, make_tag("arch"), 4, "Mate's first"),
		record(102, make_tag("arch"), 4, "Mate's second")});
	// Players 101 and 102 share team 1, while the enemy's record has the highest experience, 8.
	// Taking the best record without looking at the team would therefore fail.
	start_map({{1, 20, 20}, {1, 21, 20}, {1, 22, 20}}, {{make_tag("swrd"), 0}, {make_tag("arch"), 1, VETERANS}},
		{{0, 0, 100}, {1, 1, 101}, {1, 1, 102}});
	const std::vector<const monster_data *> archers = units_with_tag(1, make_tag("arch"));
	ASSERT_EQ(archers.size(), 3u);
	EXPECT_STREQ(archers[0]->name, "Mate's first") << "a teammate's veteran, the earlier of two equals";
	EXPECT_STREQ(archers[1]->name, "Mate's second");
	EXPECT_EQ(archers[2]->experience, 0) << "another team's veteran is never taken";
	end_map();

	reset_game(); // veterans not allowed
	// The palette still permits veterans here, which shows that the palette flag is not enough
	// without the game option.
	start_map({{1, 20, 20}}, {{make_tag("swrd"), 0}, {make_tag("arch"), 1, VETERANS}}, {{0, 0, 100}, {1, 1, 102}});
	EXPECT_EQ(units_with_tag(1, make_tag("arch"))[0]->experience, 0);
}

TEST_F(veterans_test, export_and_import_check_sizes_and_names)
{
	int32_t size = -1;
	// With no buffer the call reports the size alone, so a caller can allocate before a second
	// call writes the bytes. Starting from -1 proves that the 0 was written.
	export_monster_initializers(nullptr, &size);
	EXPECT_EQ(size, 0);
	EXPECT_TRUE(import_monster_initializers(nullptr, 0));
	int16_t count = -1;
	get_monster_initializers(&count);
	EXPECT_EQ(count, 0);

	import({record(0x01020304, make_tag("arch"), 7, "Tam")});
	std::vector<uint8_t> bytes(MONSTER_INITIALIZER_SIZE);
	export_monster_initializers(nullptr, &size);
	ASSERT_EQ(size, MONSTER_INITIALIZER_SIZE);
	export_monster_initializers(bytes.data(), &size);
	EXPECT_EQ(bytes[4], 0x01) << "big-endian owner";
	EXPECT_EQ(bytes[7], 0x04);
	EXPECT_EQ(memcmp(&bytes[8], "arch", 4), 0);
	EXPECT_EQ(bytes[16], 7);
	// Four bytes are compared so that the terminator after "Tam" is checked too.
	EXPECT_EQ(memcmp(&bytes[22], "Tam", 4), 0);

	// Refused: sizes that are not whole records, and negative ones; the list stays.
	for (int32_t bad : {1, 39, 41, -40}) EXPECT_FALSE(import_monster_initializers(bytes.data(), bad)) << bad;
	get_monster_initializers(&count);
	EXPECT_EQ(count, 1);

	// A name without its terminator is cut; used flags never survive an import.
	bytes[0] = 0xff;
	memset(&bytes[22], 'x', MONSTER_INITIALIZER_NAME_LENGTH);
	ASSERT_TRUE(import_monster_initializers(bytes.data(), MONSTER_INITIALIZER_SIZE));
	const monster_initializer *list = get_monster_initializers(&count);
	// The name field is filled to its last byte, so the import must give up one character to make
	// room for the terminator.
	EXPECT_EQ(strlen(list[0].name), size_t(MONSTER_INITIALIZER_NAME_LENGTH - 1));
	EXPECT_EQ(list[0].flags, 0u);

	// 400 records fit; 401 are cut to 400.
	for (int32_t records : {400, 401})
	{
		std::vector<uint8_t> many(size_t(records) * MONSTER_INITIALIZER_SIZE, 0);
		// The import still succeeds with 401 records: the surplus is dropped and noted in the log,
		// not refused.
		ASSERT_TRUE(import_monster_initializers(many.data(), int32_t(many.size())));
		get_monster_initializers(&count);
		EXPECT_EQ(count, 400);
	}
	EXPECT_NE(log_text().find("count<MAXIMUM_MONSTER_INITIALIZERS_PER_MAP"), std::string::npos);
}

TEST_F(veterans_test, a_cooperative_game_gives_every_veteran_to_the_first_captain)
{
	std::vector<monster_initializer> records;
	for (int index = 0; index < 5; ++index) records.push_back(record(uint32_t(index), make_tag("arch"), uint8_t(index), "x"));
	new_player_data players[3] = {};
	// The observer comes first and is its own captain, yet must be passed over. The next player
	// who is its own captain is players[1], and players[2] only follows that captain.
	players[0].flags = _player_is_observer_flag;
	players[0].unique_identifier = 7;
	players[0].team_captain_identifier = 7;
	players[1].unique_identifier = 0x0001abcd;
	players[1].team_captain_identifier = 0x0001abcd;
	players[2].unique_identifier = 9;
	players[2].team_captain_identifier = 0x0001abcd;

	import(records);
	// The last argument limits the list, so five records become three.
	adjust_monster_initializers_for_coop(3, players, 3);
	int16_t count = 0;
	const monster_initializer *list = get_monster_initializers(&count);
	ASSERT_EQ(count, 3);
	// The owner's low 16 bits, 0xabcd, have their top bit set, so widening them as a signed value
	// gives 0xffffabcd.
	for (int16_t index = 0; index < count; ++index) EXPECT_EQ(list[index].owner_player_identifier, 0xffffabcdu) << "16 bits, sign-extended";

	// All ones in the low bits, or no eligible player: the list is emptied.
	import(records);
	// The low 16 bits are now 0xffff, which reads as -1, the same as no owner.
	players[1].unique_identifier = players[1].team_captain_identifier = 0x0002ffff;
	players[2].team_captain_identifier = 0x0002ffff;
	adjust_monster_initializers_for_coop(3, players, 3);
	get_monster_initializers(&count);
	EXPECT_EQ(count, 0);
	import(records);
	// A player count of 1 leaves just the observer to choose from, so no captain is found.
	adjust_monster_initializers_for_coop(1, players, 102);
	get_monster_initializers(&count);
	EXPECT_EQ(count, 0);
}

// Team 0 may trade: archers (12 points) 1 placed of 3 markers, swordsmen
// (10 points) 2 placed of 4; team 1's archers cannot be traded.
class trading_test : public veterans_test
{
protected:
	void SetUp() override
	{
		veterans_test::SetUp();
		game->option_flags |= _game_option_allow_unit_trading_flag;
		game->time_state = _game_time_pregame;
		game->time_remaining = 900;
	}

	void start_trading_map(void)
	{
		// An invisible marker places no unit at the start but still counts towards the most a team
		// may trade up to: two visible and two hidden swordsmen give a maximum of 4.
		constexpr uint32_t hidden = _marker_is_invisible_flag;
		start_map({{0, 4, 4}, {0, 5, 4}, {0, 6, 4, hidden}, {0, 7, 4, hidden}, {1, 4, 8}, {1, 5, 8, hidden}, {1, 6, 8, hidden},
					  {2, 20, 20}, {2, 21, 20}},
			{{make_tag("swrd"), 0, TRADED}, {make_tag("arch"), 0, TRADED}, {make_tag("arch"), 1}});
	}

	// Archers come first, as in the placement rows, so the pair reads in the same order as the
	// counts passed to adjust_unit_placement.
	std::pair<size_t, size_t> team_zero_units(void)
	{
		return {units_with_tag(0, make_tag("arch")).size(), units_with_tag(0, make_tag("swrd")).size()};
	}
};

TEST_F(trading_test, rows_follow_the_markers_and_sort_by_trade_and_cost)
{
	start_trading_map();
	monster_placement_list list;
	ASSERT_TRUE(get_monster_placement_data(0, &list));
	ASSERT_EQ(list.row_count, 2);
	EXPECT_EQ(list.shown_count, 2);
	// The palette lists swordsmen first, but the dearer archers lead the rows. Counts in a trade
	// request follow this row order.
	const monster_placement &archers = list.rows[0], &swordsmen = list.rows[1];
	EXPECT_EQ(archers.cost_per_unit, 12);
	EXPECT_EQ(archers.count, 1);
	EXPECT_EQ(archers.minimum_count, 0);
	EXPECT_EQ(archers.maximum_count, 3);
	EXPECT_TRUE(archers.flags & _monster_placement_may_be_traded_flag);
	EXPECT_EQ(swordsmen.cost_per_unit, 10);
	EXPECT_EQ(swordsmen.count, 2);
	EXPECT_EQ(swordsmen.maximum_count, 4);

	// Team 1 has nothing to trade: its row leaves the list.
	ASSERT_TRUE(get_monster_placement_data(1, &list));
	EXPECT_EQ(list.row_count, 0);
	EXPECT_FALSE(get_monster_placement_data(NONE, &list));

	// Every team's units wait, held still, until trades are over.
	for (int16_t team : {0, 1})
	{
		for (int16_t unit : units_of_team(team))
		{
			EXPECT_TRUE(get_monster_data(unit)->extra_flags & _monster_is_being_traded_extra_flag);
			EXPECT_TRUE(get_monster_data(unit)->flags & _monster_needs_to_stop_flag);
		}
	}
}

TEST_F(trading_test, requests_outside_the_limits_or_the_budget_change_nothing)
{
	start_trading_map();
	const std::pair<size_t, size_t> before = team_zero_units();
	// The budget is the cost of what is placed: 1 archer at 12 and 2 swordsmen at 10 make 32
	// points.
	ASSERT_EQ(before, std::make_pair(size_t(1), size_t(2)));
	struct
	{
		std::vector<int16_t> counts;
		const char *why;
	} refused[] = {
		{{3, 0}, "36 points of the 32 available"},
		{{0, 5}, "more swordsmen than markers"},
		{{-1, 2}, "fewer than the minimum"},
		{{1}, "one count for two rows"},
	};
	for (const auto &request : refused)
	{
		// The request {-1, 2} would cost 8 points, well inside the budget, so it is the minimum of
		// 0 that stops it.
		adjust_unit_placement(0, int16_t(request.counts.size()), request.counts.data());
		EXPECT_EQ(team_zero_units(), before) << request.why;
	}
}

TEST_F(trading_test, points_left_over_go_to_the_first_rows_that_can_take_them)
{
	start_trading_map();
	const int16_t counts[] = {0, 0};
	adjust_unit_placement(0, 2, counts);
	// Two archers cost 24, and the 8 points left cannot buy a third or a swordsman.
	EXPECT_EQ(team_zero_units(), std::make_pair(size_t(2), size_t(0))) << "32 points buy two archers first";
	const int16_t archer_type = units_with_tag(0, make_tag("arch"))[0]->unit_type;
	// The statistics must follow the trade, since the map started with one archer.
	EXPECT_EQ(get_unit_statistics()[archer_type].initial_count, 2);
	// An accepted trade also releases the team's units from the hold placed on them at the start.
	for (int16_t unit : units_of_team(0)) EXPECT_FALSE(get_monster_data(unit)->extra_flags & _monster_is_being_traded_extra_flag);

	// The budget is what the map places now: two archers, 24 points.
	const int16_t three_swordsmen[] = {0, 3}, two_swordsmen[] = {0, 2};
	adjust_unit_placement(0, 2, three_swordsmen);
	EXPECT_EQ(team_zero_units(), std::make_pair(size_t(2), size_t(0))) << "30 points of 24";
	// Two swordsmen cost 20 of the 24 points. The 4 left over are lost, because the next budget is
	// again the cost of the units placed.
	adjust_unit_placement(0, 2, two_swordsmen);
	EXPECT_EQ(team_zero_units(), std::make_pair(size_t(0), size_t(2))) << "4 points left buy nothing";
	const int16_t one_swordsman[] = {0, 1};
	adjust_unit_placement(0, 2, one_swordsman);
	// The budget is now 20. One swordsman leaves 10 points, too few for an archer at 12, so the
	// next row takes them and the team is back to two swordsmen.
	EXPECT_EQ(team_zero_units(), std::make_pair(size_t(0), size_t(2))) << "10 points left buy a swordsman of 10";
}

TEST_F(trading_test, a_trade_counts_only_in_the_pregame_and_the_first_450_ticks)
{
	// Two archers cost 24 of the 32 points and the rest buys nothing, so an accepted trade shows
	// exactly 2 archers and a refused one the 1 placed at the start.
	const int16_t counts[] = {2, 0};
	for (const auto &[elapsed, taken] : {std::pair{449, true}, std::pair{450, false}})
	{
		reset_game();
		game->option_flags |= _game_option_allow_veterans_flag | _game_option_allow_unit_trading_flag;
		// The map starts in the pregame, as in the other trading tests, and the clock moves into
		// the countdown once the units are placed.
		game->time_state = _game_time_pregame;
		start_trading_map();
		game->time_state = _game_time_countdown;
		// The elapsed ticks are set through the time remaining, counted down from the original
		// limit. The window closes at 450: tick 449 is the last that takes a trade.
		game->time_remaining = game->original_time_limit - elapsed;
		adjust_unit_placement(0, 2, counts);
		EXPECT_EQ(team_zero_units().first, taken ? 2u : 1u) << elapsed << " ticks into the countdown";
		end_map();
	}
}

} // namespace
