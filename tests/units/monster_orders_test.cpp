// Orders carried out on the 32 x 32 cell test map: formation moves that keep
// their shape, spacing and slots, lines dealt nearest first, targets shared
// out and the closest one taken, the version rules of targets and
// waypoints, the general orders, pick-up, rotation, rename, detach and the
// inventory orders. Orders are given in text as the local player's and
// executed as the game tick would.
#include "command_test_support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "command_executors.h"
#include "command_text.h"
#include "monster_orders.h"
#include "monster_services.h"
#include "projectiles.h"

namespace {

// Fixture for orders on the test map. Tests set up units with start_map, then either send a text
// order through order() or call the order functions directly, and read the results from the
// monster records. Entries given to start_map are unit type, cell x, cell y and player, and a
// unit's index is its place in that list.
class monster_orders_test : public command_map_test
{
protected:
	// This static function hides the base fixture's one of the same name, so the base setup must
	// be called by hand. Projectiles are set up here because the item tests add projectile
	// definitions and rest their items on them.
	static void SetUpTestSuite()
	{
		command_map_test::SetUpTestSuite();
		initialize_projectiles();
	}

	// Gives a text order as `player` and executes it at the next tick.
	void order(const std::string &text, int8_t player = 0)
	{
		// Filled by the parser and printed with the order's text when the parse fails.
		char error[256] = {};
		// A fatal assertion leaves only this helper, not the calling test, so after a rejected
		// order the caller's own checks still run against unchanged units.
		ASSERT_TRUE(queue_order_from_text(text.c_str(), error, sizeof(error))) << text << ": " << error;
		// Delivery and execution use the same game time, so the order takes effect at once. The
		// clock then moves on by one, which puts the next order on a later tick.
		deliver_outgoing(player, game->game_time);
		execute_monster_commands(game->game_time);
		game->game_time += 1;
	}

	// Goes from the unit to its body object and returns a copy of the ground coordinates, so a
	// value taken before an order stays as it was. The unit must have a valid object, as the
	// pointer is not checked.
	static world_point2d position(int16_t index)
	{
		const object_data *object = get_object_data(unit(index)->object_index);
		return {object->location.position.x, object->location.position.y};
	}

	static void place(int16_t index, world_distance x, world_distance y)
	{
		object_data *object = get_object_data(unit(index)->object_index);
		object->location.position.x = x;
		object->location.position.y = y;
	}

	// Joins indexes in the form the order text expects: {0, 1, 2} becomes "0,1,2", with no comma
	// at either end, and an empty vector gives an empty string.
	static std::string list(const std::vector<int16_t> &indexes)
	{
		std::string text;
		for (int16_t index : indexes) text += (text.empty() ? "" : ",") + std::to_string(index);
		return text;
	}

	static int64_t squared(world_point2d a, world_point2d b)
	{
		return int64_t(a.x - b.x) * (a.x - b.x) + int64_t(a.y - b.y) * (a.y - b.y);
	}
};

// World coordinate of the middle of cell n along one axis. With 512 units to a cell, cell(4) is 4
// * 512 + 256 = 2304.
constexpr world_distance cell(int32_t n) { return n * WORLD_ONE + WORLD_ONE_HALF; }

// ---------------------------------------------------------------- movement

TEST_F(monster_orders_test, a_formation_move_keeps_its_shape_spacing_and_slots_until_it_turns_too_far)
{
	// Four units of player 0 in no regular pattern, so the line seen later can only come from the
	// order.
	start_map({{0, 4, 4, 0}, {0, 9, 6, 0}, {0, 5, 8, 0}, {0, 7, 3, 0}});
	order("move units=0,1,2,3 to=8192,8192 formation=0 facing=16384");

	// The short line laid out at the waypoint, each slot taken by one unit.
	world_point2d expected[4];
	angle facings[4];
	const world_point2d target = {8192, 8192};
	// Builds the same line directly as a reference. The waypoints are then compared by slot and
	// not by unit index, because the deal may give unit 0 any of the four slots.
	build_formation(0, _formation_short_line, &target, expected, facings, 16384, 4);
	std::set<int16_t> slots;
	for (int16_t index = 0; index < 4; ++index)
	{
		const monster_data *monster = unit(index);
		ASSERT_EQ(monster->waypoint_count, 1);
		const int16_t slot = monster->formation_position;
		// The slot indexes expected and facings below, so a value outside 0 to 3 has to end the
		// test here.
		ASSERT_TRUE(slot >= 0 && slot < 4);
		slots.insert(slot);
		EXPECT_EQ(monster->waypoints[0].x, expected[slot].x);
		EXPECT_EQ(monster->waypoints[0].y, expected[slot].y);
		EXPECT_EQ(monster->final_desired_yaw, facings[slot]);
		EXPECT_EQ(monster->formation_identifier, unit(0)->formation_identifier);
		EXPECT_EQ(monster->last_formation_index, _formation_short_line);
		EXPECT_TRUE(monster->flags & _monster_responding_to_command_flag);
	}
	// Four different values within 0 to 3 mean that no slot was given twice and none was left
	// empty.
	EXPECT_EQ(slots.size(), 4u);
	// Facing north, the line runs east-west at the definition's separation.
	std::vector<world_distance> xs;
	for (int16_t index = 0; index < 4; ++index)
	{
		EXPECT_EQ(unit(index)->waypoints[0].y, 8192);
		xs.push_back(unit(index)->waypoints[0].x);
	}
	// Slots are not dealt in unit order, so the x values are sorted before the gaps between
	// neighbours are measured.
	std::sort(xs.begin(), xs.end());
	for (size_t i = 1; i < xs.size(); ++i)
		EXPECT_EQ(xs[i] - xs[i - 1], get_formation_definition_for_player(0)->short_line_unit_separation);

	// Moving on: a turn summed to a quarter or less keeps every slot; a half
	// turn or another formation deals them again.
	const struct
	{
		const char *what;
		const char *move;
		// Whether the group counts as the same formation after the move: the identifier stays the
		// same and so do the slots.
		bool kept;
	} moves[] = {
		{"a quarter turn", "move units=0,1,2,3 to=8192,12288 formation=0 facing=32768", true},
		{"no turn in another formation", "move units=0,1,2,3 to=8192,12288 formation=4 facing=16384", false},
		{"back in the line", "move units=0,1,2,3 to=8192,8192 formation=0 facing=16384", false},
		{"a half turn", "move units=0,1,2,3 to=8192,8192 formation=0 facing=49152", false},
	};
	// The moves run in order on the same units, each judged against the one before. Facing goes
	// 16384 to 32768 (a quarter, kept), back to 16384 but in formation 4, then formation 0 with
	// the same facing, then 49152, which is 32768 or half a turn further.
	for (const auto &m : moves)
	{
		SCOPED_TRACE(m.what);
		std::vector<int16_t> before;
		for (int16_t index = 0; index < 4; ++index) before.push_back(unit(index)->formation_position);
		const int16_t identifier = unit(0)->formation_identifier;
		order(m.move);
		// A fresh deal shows as a new formation identifier. Slots are compared only when the
		// formation is kept, since a new deal may by chance give a unit its old slot.
		EXPECT_EQ(unit(0)->formation_identifier == identifier, m.kept);
		if (m.kept)
		{
			for (int16_t index = 0; index < 4; ++index) EXPECT_EQ(unit(index)->formation_position, before[size_t(index)]);
		}
	}
}

// Without a formation, each unit's offset from the group's centre is added to every waypoint, so
// the group travels as a rigid shape.
TEST_F(monster_orders_test, a_move_without_formation_keeps_the_groups_shape_on_every_waypoint)
{
	start_map({{0, 4, 4, 0}, {0, 8, 4, 0}, {0, 6, 10, 0}});
	world_point2d center;
	const std::vector<int16_t> units = {0, 1, 2};
	// The centre is taken before the order, from the places where the units stand, and the
	// expected offsets are measured from it.
	get_centerpoint_of_monster_indexes(3, units.data(), &center);
	order("move units=0,1,2 to=10000,6000 to=12000,9000 run");
	// The shared final facing points from the group's centre to the last waypoint, not from the
	// first waypoint to the last.
	const angle facing = arctangent(12000 - center.x, 9000 - center.y);
	for (int16_t index = 0; index < 3; ++index)
	{
		const monster_data *monster = unit(index);
		ASSERT_EQ(monster->waypoint_count, 2);
		const world_point2d here = position(index);
		// A unit 1024 west of the centre, for example, gets x = 10000 - 1024 = 8976 here and 12000
		// - 1024 = 10976 at the second waypoint. The order sets waypoints without moving the
		// bodies, so reading the position afterwards is still right.
		EXPECT_EQ(monster->waypoints[0].x, 10000 + here.x - center.x);
		EXPECT_EQ(monster->waypoints[0].y, 6000 + here.y - center.y);
		EXPECT_EQ(monster->waypoints[1].x, 12000 + here.x - center.x);
		EXPECT_EQ(monster->waypoints[1].y, 9000 + here.y - center.y);
		EXPECT_EQ(monster->final_desired_yaw, facing);
		EXPECT_TRUE(monster->extra_flags & _monster_wants_to_run_extra_flag);
	}
}

TEST_F(monster_orders_test, a_line_deals_its_slots_nearest_first_and_other_formations_farthest_first)
{
	// Slot 0 on unit 0, slot 1 seven cells west of the pair's centre: the
	// nearest slot first gives unit 0 its own place, the farthest first gives
	// it the far slot (it is nearer to it than unit 1 is).
	start_map({{0, 12, 10, 0}, {0, 14, 10, 0}});
	const int16_t units[2] = {0, 1};
	static world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER];
	// Only row 0 is filled, as the deal is made for a single waypoint and two units.
	destinations[0][0] = {cell(12), cell(10)};
	// Unit 0 is 0 cells from slot 0 and 6 from slot 1; unit 1 is 2 and 8 cells away. Unit 0
	// therefore wins whichever slot is dealt first, and the result shows which one that was.
	destinations[0][1] = {cell(6), cell(10)};
	const angle facings[2] = {0, 0};
	const struct
	{
		int16_t formation;
		int16_t slot_of_unit0, slot_of_unit1;
	} cases[] = {
		{_formation_short_line, 0, 1},
		{_formation_box, 1, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.formation);
		// Confirms that the short line counts as a line and the box does not, since the expected
		// order of dealing rests on that.
		ASSERT_EQ(formation_is_line(0, c.formation, 2), c.formation == _formation_short_line);
		// The call below gives both units one identifier, so the second case would start from an
		// existing formation unless they were split again on every pass.
		unit(1)->formation_identifier = int16_t(unit(0)->formation_identifier + 1); // not one formation yet
		command_movement_data data = {};
		data.flags = _command_movement_formation_flag;
		data.formation_index = c.formation;
		int16_t slots[2];
		assign_formation_slots(&data, 0, units, 2, destinations, facings, slots);
		EXPECT_EQ(slots[0], c.slot_of_unit0);
		EXPECT_EQ(slots[1], c.slot_of_unit1);
		EXPECT_EQ(unit(0)->formation_position, c.slot_of_unit0);
		EXPECT_EQ(unit(0)->formation_identifier, unit(1)->formation_identifier);
	}
}

TEST_F(monster_orders_test, destinations_follow_the_version_rules_and_stay_on_the_mesh)
{
	start_map({{0, 4, 4, 0}, {0, 6, 4, 0}});
	const int16_t units[2] = {0, 1};
	world_point2d center;
	get_centerpoint_of_monster_indexes(2, units, &center);
	static world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER];
	angle facings[2];
	// Outside the map on both axes. The map is 32 * 512 = 16384 units wide, so x = 40000 is
	// clamped to 16383 and y = -5000 to 0.
	const world_point2d far_corner[1] = {{40000, -5000}};
	const struct
	{
		const char *what;
		int16_t version;
		uint16_t flags;
		int16_t waypoint_count;
		// Number of waypoint rows the call should report, counting the centre row when one is
		// added. The last case has one given waypoint plus the centre, hence 2.
		int16_t laid_out;
	} cases[] = {
		{"no waypoint from 1716: the centre", 1716, 0, 0, 1},
		{"no waypoint up to 1715: none", 1715, 0, 0, 0},
		{"no waypoint, centre asked up to 1715", 1715, _command_movement_last_waypoint_is_centerpoint_flag, 0, 1},
		{"one waypoint and the centre", 1800, _command_movement_last_waypoint_is_centerpoint_flag, 1, 2},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The rules read this global, so it has to be set before the destinations are built.
		game_play_version = c.version;
		command_movement_data data = {};
		data.flags = c.flags;
		const int16_t laid_out = build_movement_command_destinations(&data, 0, units, 2, far_corner, c.waypoint_count, destinations, facings);
		ASSERT_EQ(laid_out, c.laid_out);
		for (int16_t j = 0; j < laid_out; ++j)
		{
			// The added centre row follows the given waypoints, so its index equals their count:
			// row 0 when none were given, row 1 after one.
			const bool centre = j == c.waypoint_count;
			for (int16_t i = 0; i < 2; ++i)
			{
				const world_point2d here = position(i);
				// At the centre row each unit's offset is added to the group's own centre, which
				// gives back the place where it stands. At the far corner both units are clamped
				// to the same point.
				const world_point2d expected = centre ? here : world_point2d{16383, 0}; // the far corner, clamped
				EXPECT_EQ(destinations[j][i].x, expected.x) << "waypoint " << j;
				EXPECT_EQ(destinations[j][i].y, expected.y) << "waypoint " << j;
			}
		}
	}
}

// ---------------------------------------------------------------- targets

TEST_F(monster_orders_test, aggressors_are_shared_out_one_a_target_each_pass_the_nearest_targets_first)
{
	const struct
	{
		const char *what;
		int16_t aggressors;
		std::vector<std::pair<int32_t, int32_t>> targets; // cells
		// Ten aggressors make three full passes over three targets, which uses nine, and the tenth
		// goes to the nearest target: 4, 3, 3. In the second case the centre is near cell (2.5,
		// 2), so the two aggressors go to the targets at (8, 6) and (2, 9), about 6.8 and 7.0
		// cells away, and the other three get none.
		std::vector<int> attackers; // by target, in the list's order
	} cases[] = {
		// The aggressors' centre is near cell (6.5, 2): the nearest target
		// is the first, then the third.
		{"ten against three", 10, {{8, 8}, {26, 20}, {3, 14}}, {4, 3, 3}},
		{"two against five", 2, {{30, 30}, {8, 6}, {20, 28}, {2, 9}, {28, 2}}, {0, 1, 0, 1, 0}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		std::vector<test_unit> placed;
		// Aggressors are placed first and so hold indexes 0 to aggressors - 1. The targets follow,
		// which is why their indexes are offset by that count below.
		for (int16_t i = 0; i < c.aggressors; ++i) placed.push_back({0, 2 + i, 2, 0});
		for (const auto &[x, y] : c.targets) placed.push_back({1, x, y, 1});
		start_map(placed);
		std::vector<int16_t> aggressors, targets;
		for (int16_t i = 0; i < c.aggressors; ++i) aggressors.push_back(i);
		for (size_t i = 0; i < c.targets.size(); ++i) targets.push_back(int16_t(c.aggressors + i));
		order("target units=" + list(aggressors) + " targets=" + list(targets));

		std::map<int16_t, int> drawn;
		for (int16_t aggressor : aggressors)
		{
			const monster_data *monster = unit(aggressor);
			ASSERT_TRUE(monster->flags & _monster_has_valid_target_index_flag) << "aggressor " << aggressor;
			EXPECT_TRUE(monster->flags & _monster_responding_to_target_command_flag);
			// Counts how many aggressors chose each target. A target nobody chose has no entry,
			// and the lookup below then creates one with the value 0.
			++drawn[monster->target_monster_index];
		}
		for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(drawn[targets[i]], c.attackers[i]) << "target " << i;
		// Every case starts a map of its own, so this one has to end before the next begins.
		end_map();
	}
}

// The reach is tested per axis on target minus point. A difference of 30720 or more on either axis
// rules the target out, while a target lying below the point gives a negative difference and still
// counts.
TEST_F(monster_orders_test, attack_closest_looks_at_any_distance_below_the_centre_but_not_far_above_it)
{
	start_map({{1, 2, 2, 1}, {1, 28, 4, 1}, {1, 20, 30, 1}});
	const std::vector<int16_t> all = {0, 1, 2}, second = {1};
	// The limit cases are built from this unit's exact position, so that the differences come out
	// at exactly 30719 and 30720.
	const world_point2d t1 = position(1);
	const struct
	{
		const char *what;
		world_point2d point;
		// A reference to one of the two lists above, which therefore have to outlive the table.
		const std::vector<int16_t> &targets;
		// NONE when no target is in reach. With the point at x = -30000 even the nearest target in
		// x, at cell 2 or 1280, is 31280 away; with y = -29500 the smallest difference is 1280 +
		// 29500 = 30780.
		int16_t closest;
	} cases[] = {
		{"near the first", {cell(3), cell(3)}, all, 0},
		{"near the second", {cell(27), cell(8)}, all, 1},
		{"beyond the upper corner every target lies below and counts", {30000, 30000}, all, 2},
		{"far below in x every target is too far above", {-30000, cell(4)}, all, NONE},
		{"far below in y every target is too far above", {cell(20), -29500}, all, NONE},
		{"30719 above on both axes is within reach", {t1.x - 30719, t1.y - 30719}, second, 1},
		{"30720 above in x is not", {t1.x - 30720, t1.y}, second, NONE},
		{"30720 above in y is not", {t1.x, t1.y - 30720}, second, NONE},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(closest_target_to_point(&c.point, c.targets.data(), int16_t(c.targets.size())), c.closest) << c.what;
	}
}

TEST_F(monster_orders_test, attack_closest_orders_every_aggressor_but_those_told_to_keep_their_targets)
{
	start_map({{0, 4, 4, 0}, {0, 5, 4, 0}, {0, 6, 4, 0}, {1, 10, 10, 1}, {1, 5, 9, 1}});
	// Marks unit 2 as already attacking a point, which is the state the flag against overriding
	// has to respect.
	unit(2)->flags |= _monster_has_valid_target_location_flag;
	// Both flags go into the order text as one decimal number.
	const int16_t flags = _command_target_attack_closest_flag | _command_target_dont_override_existing_target_flag;
	order("target units=0,1,2 targets=3,4 flags=" + std::to_string(flags));
	// Both units take target 4 instead of sharing the two out. It stands at cell (5, 9), about
	// five cells from them, while target 3 at (10, 10) is nearly eight away or more.
	EXPECT_EQ(unit(0)->target_monster_index, 4);
	EXPECT_EQ(unit(1)->target_monster_index, 4);
	EXPECT_EQ(unit(2)->target_monster_index, NONE) << "it keeps its attack on a point";
	EXPECT_TRUE(unit(2)->flags & _monster_has_valid_target_location_flag);
}

TEST_F(monster_orders_test, a_target_order_follows_the_version_rules)
{
	start_map({{0, 4, 4, 0}, {1, 8, 8, 1}, {1, 12, 12, 1}});
	monster_definition *definition = get_monster_definition(unit(0)->type);
	// The definition is shared by units of this type and is altered by the cases, so its flags are
	// saved here and put back at the end.
	const uint16_t attack_flags = definition->attacks[0].flags;
	// Bits local to this test that describe the unit before the call. The loop turns them into the
	// monster's own flags, action and target, so several can be combined in one case.
	enum : uint16_t
	{
		_attacking = 1,
		_interruptible = 2,
		_on_target_1 = 4, // already has a valid target index on unit 1
		_melee_damaged = 8,
		_deferred_move = 16,
		_aiming = 32
	};
	const uint16_t close = _command_target_close_flag;
	const struct
	{
		const char *what;
		int16_t version;
		uint16_t state, flags;
		int16_t target;
		// Where the ordered target ends up: in force at once, held back as the deferred target, or
		// in neither place when the order is refused or clears the target.
		int16_t target_after, deferred_after;
		bool reset; // attack_was_aborted set, in_proximity cleared
		uint32_t flags_set, flags_clear;
	} cases[] = {
		{"a new target", 1800, 0, 0, 1, 1, NONE, true, _monster_has_valid_target_flag | _monster_has_valid_target_index_flag, 0},
		{"an attacking unit defers it", 1800, _attacking, 0, 1, NONE, 1, false, 0, _monster_has_valid_target_index_flag},
		{"the original game takes it at once", 1300, _attacking, 0, 1, 1, NONE, true, _monster_has_valid_target_index_flag, 0},
		{"an interruptible attack is broken off", 1800, _attacking | _interruptible, 0, 2, 2, NONE, true, _monster_has_valid_target_index_flag, 0},
		{"an aiming unit defers it", 1800, _aiming, 0, 1, NONE, 1, false, 0, _monster_has_valid_target_index_flag},
		{"an interruptible aim is broken off", 1800, _aiming | _interruptible, 0, 2, 2, NONE, true, _monster_has_valid_target_index_flag, 0},
		{"a deferred move keeps the target valid from 1501", 1501, _attacking | _deferred_move, 0, 2, NONE, 2, false,
			_monster_has_valid_target_flag, 0},
		{"the same target keeps its attack up to 1710", 1710, _on_target_1, close, 1, 1, NONE, false, _monster_should_close_on_target_flag, 0},
		{"closing on the same target resets it from 1711", 1711, _on_target_1, close, 1, 1, NONE, true, _monster_should_close_on_target_flag, 0},
		{"the local brain keeps a target that hurt it", 1800, _on_target_1 | _melee_damaged, _command_target_dont_override_local_ai_flag, 2,
			1, NONE, false, 0, 0},
		{"no target", 1800, _on_target_1, 0, NONE, NONE, NONE, false, 0, _monster_has_valid_target_flag | _monster_has_valid_target_index_flag},
	};
	// All the cases reuse unit 0, so the fields the rules depend on are rebuilt each time and
	// nothing carries over from the case before.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		game_play_version = c.version;
		monster_data *monster = unit(0);
		// Plain assignment, not OR: it drops the aborted flag left by an earlier case and sets the
		// proximity flag, so a reset can be seen on both.
		monster->flags = _monster_in_proximity_to_target_flag;
		monster->extra_flags = c.state & _deferred_move ? uint32_t(_monster_has_deferred_movement_command_extra_flag) : 0u;
		monster->action = c.state & _attacking ? _monster_action_attacking : c.state & _aiming ? _monster_action_aiming_attack : _monster_action_idle;
		// An attacking or aiming unit uses permutation 0, to go with attacks[0], whose flags the
		// case alters below; an idle one has none.
		monster->action_permutation = c.state & (_attacking | _aiming) ? 0 : NONE;
		monster->target_monster_index = NONE;
		monster->deferred_target_index = NONE;
		if (c.state & _on_target_1)
		{
			monster->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
			monster->target_monster_index = 1;
		}
		// With the local brain flag this makes the order give way: the unit is on target 1, is
		// told to take 2, stays on 1, and 2 is not deferred either.
		if (c.state & _melee_damaged) monster->flags |= _monster_target_has_caused_melee_damage_flag;
		// Built from the saved flags each time, so the interrupt bit of one case does not leak
		// into the next.
		definition->attacks[0].flags = c.state & _interruptible ? uint16_t(attack_flags | _monster_attack_player_can_interrupt_flag) : attack_flags;

		set_monster_target_index(0, c.flags, c.target);
		EXPECT_EQ(monster->target_monster_index, c.target_after);
		EXPECT_EQ(monster->deferred_target_index, c.deferred_after);
		EXPECT_EQ(bool(monster->flags & _monster_attack_was_aborted_flag), c.reset);
		// A reset sets the aborted flag and clears the proximity flag together. Without one, both
		// keep the values given at the top of the loop.
		EXPECT_EQ(!(monster->flags & _monster_in_proximity_to_target_flag), c.reset);
		// Comparing with the whole mask demands every listed bit; testing for non-zero would pass
		// with just one of them. A mask of 0 asks for nothing.
		EXPECT_EQ(monster->flags & c.flags_set, c.flags_set);
		EXPECT_EQ(monster->flags & c.flags_clear, 0u);
		// Breaking off an attack or an aim puts the unit into the holding action, while the new
		// target is taken at once instead of being deferred.
		if (c.state & _interruptible) { EXPECT_EQ(monster->action, _monster_action_holding_for_attack); }
	}
	definition->attacks[0].flags = attack_flags;
}

TEST_F(monster_orders_test, an_attack_on_a_point_is_ignored_while_aiming_and_repeated_orders_change_nothing)
{
	start_map({{0, 4, 4, 0}});
	order("attack_location units=0 at=6000,7000,12");
	monster_data *monster = unit(0);
	EXPECT_EQ(monster->target_location.x, 6000);
	EXPECT_EQ(monster->target_location.y, 7000);
	EXPECT_EQ(monster->target_location_height, 12);
	EXPECT_TRUE(monster->flags & _monster_has_valid_target_location_flag);
	// A new point breaks off the present attack. The flag is then cleared by hand, so that a
	// second abort by the repeated order would show.
	EXPECT_TRUE(monster->flags & _monster_attack_was_aborted_flag);

	// The same point again leaves the attack as it is.
	monster->flags &= ~_monster_attack_was_aborted_flag;
	order("attack_location units=0 at=6000,7000,12");
	EXPECT_FALSE(monster->flags & _monster_attack_was_aborted_flag);

	// An aiming unit ignores a new point.
	monster->action = _monster_action_aiming_attack;
	order("attack_location units=0 at=1000,1000,0");
	// The ignored order asked for x = 1000, so an unchanged 6000 is enough to tell the two points
	// apart.
	EXPECT_EQ(monster->target_location.x, 6000);
}

// ---------------------------------------------------------------- waypoints

TEST_F(monster_orders_test, waypoints_keep_an_attack_by_the_version_rules)
{
	start_map({{0, 4, 4, 0}, {1, 8, 8, 1}});
	monster_definition *definition = get_monster_definition(unit(0)->type);
	// Saved because the cases change the shared definition; it is restored after the loop.
	const uint16_t attack_flags = definition->attacks[0].flags;
	const world_point2d two[2] = {{6000, 6000}, {7000, 6000}};
	const struct
	{
		const char *what;
		int16_t version;
		bool has_attacked, interruptible;
		uint16_t flags;
		// Separate from deferred because the two can differ: a move that preserves the target
		// keeps it without being deferred.
		bool kept; // the target index survives
		bool deferred;
	} cases[] = {
		{"from 1301 an attacking unit finishes first", 1800, false, false, 0, true, true},
		{"the original game drops the target", 1300, false, false, 0, false, false},
		{"up to 1600 not after it has attacked", 1600, true, false, 0, false, false},
		{"from 1601 even after it has attacked", 1601, true, false, 0, true, true},
		{"an attack the player may break off ends", 1800, false, true, 0, false, false},
		{"a move that preserves the target", 1300, false, false, _command_movement_preserves_target_index_flag, true, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		game_play_version = c.version;
		monster_data *monster = unit(0);
		// Both target flags start set, so a dropped target shows as a cleared flag. The
		// has-attacked bit matters up to version 1600, where it costs the unit its target; from
		// 1601 the target is kept and the move deferred.
		monster->flags = _monster_has_valid_target_flag | _monster_has_valid_target_index_flag | (c.has_attacked ? uint32_t(_monster_has_attacked_flag) : 0u);
		monster->extra_flags = 0;
		monster->target_monster_index = 1;
		monster->action = _monster_action_attacking;
		monster->action_permutation = 0;
		definition->attacks[0].flags = c.interruptible ? uint16_t(attack_flags | _monster_attack_player_can_interrupt_flag) : attack_flags;
		// The loop flag is added to every case, and 1234 is simply a yaw that can be recognised
		// when it is read back.
		set_monster_waypoints(0, 2, two, c.flags | _command_movement_loop_flag, 1234);
		EXPECT_EQ(bool(monster->flags & _monster_has_valid_target_index_flag), c.kept);
		EXPECT_EQ(bool(monster->extra_flags & _monster_has_deferred_movement_command_extra_flag), c.deferred);
		// The waypoints are stored even when the move is deferred; deferring marks the command and
		// does not discard its route.
		EXPECT_EQ(monster->waypoint_count, 2);
		EXPECT_EQ(monster->final_desired_yaw, 1234);
		EXPECT_TRUE(monster->flags & _monster_has_looped_waypoints_flag);
		// Only an interruptible attack changes the action. Version 1300 drops the target and yet
		// leaves the unit in its attacking action.
		EXPECT_EQ(monster->action, c.interruptible ? _monster_action_holding_for_attack : _monster_action_attacking);
	}
	definition->attacks[0].flags = attack_flags;

	// Told to go where it stands, it changes nothing.
	monster_data *monster = unit(0);
	// Clears what the last case left behind, so a count and flags still at 0 prove that the call
	// returned without touching the unit.
	monster->flags = 0;
	monster->waypoint_count = 0;
	const world_point2d here = position(0);
	set_monster_waypoints(0, 1, &here, 0, 0);
	EXPECT_EQ(monster->waypoint_count, 0);
	EXPECT_EQ(monster->flags, 0u);
}

// ---------------------------------------------------------------- general orders

TEST_F(monster_orders_test, general_orders_stop_guard_and_scatter)
{
	// Three swordsmen of player 0, and an archer of player 1.
	start_map({{0, 0, 0, 0}, {0, 15, 16, 0}, {0, 31, 31, 0}, {1, 20, 4, 1}});
	const struct
	{
		const char *type;
		// The cases run in order on the same units, so these bits also check that each order
		// removes what the previous one set: guard has to clear the stopped flag, and special the
		// standing-ground flag.
		uint32_t set, clear;
	} cases[] = {
		{"stop", _monster_needs_to_stop_flag | _monster_was_stopped_flag, _monster_standing_ground_flag | _monster_will_use_special_ability_flag},
		{"guard", _monster_needs_to_stop_flag | _monster_standing_ground_flag, _monster_was_stopped_flag | _monster_will_use_special_ability_flag},
		{"special", _monster_needs_to_stop_flag | _monster_will_use_special_ability_flag, _monster_was_stopped_flag | _monster_standing_ground_flag},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.type);
		order(std::string("general units=0,1 type=") + c.type);
		for (int16_t index : {0, 1})
		{
			EXPECT_EQ(unit(index)->flags & c.set, c.set);
			EXPECT_EQ(unit(index)->flags & c.clear, 0u);
		}
	}
	// Only melee units stand their ground.
	order("general units=3 type=guard", 1);
	// The order is given as player 1, who owns the archer. It still stops; only the
	// standing-ground flag is withheld.
	EXPECT_TRUE(unit(3)->flags & _monster_needs_to_stop_flag);
	EXPECT_FALSE(unit(3)->flags & _monster_standing_ground_flag);

	// Scattering from the corner: each runs four cells straight away from
	// the centre, but never off the mesh.
	order("general units=0,1,2 type=scatter");
	for (int16_t index : {0, 1, 2})
	{
		const monster_data *monster = unit(index);
		ASSERT_EQ(monster->waypoint_count, 1) << "unit " << index;
		EXPECT_GE(monster->waypoints[0].x, 0);
		EXPECT_GE(monster->waypoints[0].y, 0);
		EXPECT_LE(monster->waypoints[0].x, 31 * WORLD_ONE);
		EXPECT_LE(monster->waypoints[0].y, 31 * WORLD_ONE);
	}
	// Unit 0 already stands in the corner cell and runs towards smaller coordinates, so both axes
	// are clamped to 0.
	EXPECT_EQ(unit(0)->waypoints[0].x, 0);
	EXPECT_EQ(unit(0)->waypoints[0].y, 0);
	// The upper bound is the start of the last cell, 31 * 512 = 15872, not its middle at 16128
	// where the unit stands.
	EXPECT_EQ(unit(2)->waypoints[0].x, 31 * WORLD_ONE);
	EXPECT_EQ(unit(2)->waypoints[0].y, 31 * WORLD_ONE);
	// The middle one runs from where it stands by 2048 along its facing.
	const world_point2d middle = position(1);
	// Only the length of the run is checked, not its direction. The tolerance of 2 allows for
	// rounding to whole coordinates.
	const double away = std::hypot(unit(1)->waypoints[0].x - middle.x, unit(1)->waypoints[0].y - middle.y);
	EXPECT_NEAR(away, SCATTER_DISTANCE, 2.0);
}

// ---------------------------------------------------------------- pick-up, rename, rotation, detach

TEST_F(monster_orders_test, pick_up_takes_only_an_object_of_the_table_that_the_unit_may_carry)
{
	// A swordsman with an empty hand and an item lying beside it.
	start_map({{0, 4, 4, 0}, {0, 8, 8, 0}});
	const int16_t kind = new_definition(get_projectile_definitions(), make_tag("itm0"), get_default_projectile_definition());
	ASSERT_NE(kind, NONE);
	new_object_data item{};
	item.type = NONE;
	item.owner = _object_is_dormant_projectile;
	// An item on the ground is an object owned by a dormant projectile, with the projectile kind
	// as its owner index.
	item.owner_index = kind;
	item.scale = 256;
	item.location.position = {cell(5), cell(4), 0};
	const int16_t object_index = new_object(&item);
	ASSERT_NE(object_index, NONE);
	// An order names an object by index and identifier together, so an index alone is not enough
	// to pick it up.
	const int16_t identifier = get_object_data(object_index)->identifier;

	// Indexes outside the table, a unit's body and a stale identifier are refused.
	const std::string body = std::to_string(unit(1)->object_index) + "," + std::to_string(get_object_data(unit(1)->object_index)->identifier);
	for (const std::string &bad : {"-5," + std::to_string(identifier), "30000," + std::to_string(identifier),
			 std::to_string(INT16_MAX) + "," + std::to_string(identifier), body,
			 std::to_string(object_index) + "," + std::to_string(identifier + 1)})
	{
		order("pick_up units=0 object=" + bad);
		EXPECT_FALSE(unit(0)->flags & _monster_wants_to_pick_up_object_flag) << bad;
	}

	// Set beforehand so that the accepted order can be seen to clear them: going for an item ends
	// both the attack and the stopped state.
	unit(0)->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_was_stopped_flag;
	order("pick_up units=0 object=" + std::to_string(object_index) + "," + std::to_string(identifier));
	const monster_data *monster = unit(0);
	EXPECT_EQ(monster->pick_up_object_index, object_index);
	EXPECT_EQ(monster->pick_up_object_identifier, identifier);
	// Masks out the three flags and compares with all of them, so each one must be set.
	EXPECT_EQ(monster->flags & (_monster_wants_to_pick_up_object_flag | _monster_needs_new_path_flag | _monster_responding_to_command_flag),
		_monster_wants_to_pick_up_object_flag | _monster_needs_new_path_flag | _monster_responding_to_command_flag);
	EXPECT_FALSE(monster->flags & (_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_was_stopped_flag));
	EXPECT_EQ(monster->waypoint_count, 0);
}

TEST_F(monster_orders_test, rename_rotate_and_detach)
{
	// 0, 1 player 0's; 2 player 2's (team 0); 3 player 1's (team 1).
	start_map({{0, 10, 10, 0}, {0, 14, 10, 0}, {0, 20, 20, 2}, {1, 25, 25, 1}});

	order("rename units=0,1 name=a name much longer than seventeen");
	// The name is cut to its first 17 characters, spaces included.
	EXPECT_STREQ(unit(0)->name, "a name much longe");
	EXPECT_TRUE(unit(1)->display_dirty_flags & _monster_name_dirty_flag);

	// A quarter turn about (12, 10): the units stand at its west and east
	// and go to its south and north, facing a quarter turn further.
	get_object_data(unit(0)->object_index)->location.yaw = 0;
	// With both bodies at yaw 0, the final facing after the turn equals the turn itself.
	get_object_data(unit(1)->object_index)->location.yaw = 0;
	order("rotate units=0,1 angle=16384 center=" + std::to_string(cell(12)) + "," + std::to_string(cell(10)));
	// Relative to the centre, unit 0 goes from (-1024, 0) to (0, -1024) and unit 1 from (1024, 0)
	// to (0, 1024). A difference of 1 is allowed for rounding.
	for (const auto &[index, x, y] : {std::tuple{0, cell(12), cell(10) - 1024}, std::tuple{1, cell(12), cell(10) + 1024}})
	{
		const monster_data *monster = unit(int16_t(index));
		ASSERT_EQ(monster->waypoint_count, 1);
		EXPECT_NEAR(monster->waypoints[0].x, x, 1) << index;
		EXPECT_NEAR(monster->waypoints[0].y, y, 1) << index;
		EXPECT_EQ(monster->final_desired_yaw, 16384);
		EXPECT_EQ(monster->formation_angle, 16384);
	}
	// A unit on its way turns about its waypoint and from its final facing.
	order("rotate units=1 angle=16384 center=" + std::to_string(cell(12)) + "," + std::to_string(cell(10)));
	// The waypoint at (0, 1024) from the centre turns to (-1024, 0), and the facing goes from
	// 16384 to 32768. Turning the body, which still stands to the east, would have given (0, 1024)
	// again.
	EXPECT_NEAR(unit(1)->waypoints[0].x, cell(12) - 1024, 1);
	EXPECT_NEAR(unit(1)->waypoints[0].y, cell(10), 1);
	EXPECT_EQ(unit(1)->final_desired_yaw, 32768);

	// A centre at the end of the world's range: the destination wraps at 32
	// bits instead of overflowing (the sanitizers abort on an overflow).
	order("rotate units=0 angle=32768 center=2147483647,2147483647");
	ASSERT_EQ(unit(0)->waypoint_count, 1);
	// On the circle about the centre (the distance clamped to 32767), across
	// the 32-bit end of the world's coordinates.
	const int64_t dx = wrap_sub(unit(0)->waypoints[0].x, 2147483647), dy = wrap_sub(unit(0)->waypoints[0].y, 2147483647);
	EXPECT_NEAR(std::sqrt(double(dx * dx + dy * dy)), 32767.0, 2.0) << dx << "," << dy;
	EXPECT_GT(dx, 0) << "east of the centre: the sum went past the end and wrapped";

	// Detaching hands units to a teammate only.
	const struct
	{
		int16_t owner;
		// The owner expected afterwards. An enemy, an index past the players and -1 leave the unit
		// with player 0. The teammate comes last because that hand-over succeeds and changes the
		// owner for good.
		int8_t expected;
	} detaches[] = {{1, 0}, {99, 0}, {-1, 0}, {2, 2}};
	for (const auto &d : detaches)
	{
		order("detach units=0 owner=" + std::to_string(d.owner));
		EXPECT_EQ(unit(0)->owner_player_index, d.expected) << "to player " << d.owner;
		EXPECT_EQ(unit(0)->owner_team_index, 0);
	}
	// Player 0 captains team 0 and may detach a teammate's unit; never the enemy's.
	order("detach units=2,3 owner=0");
	// Units in one order are judged separately: the teammate's unit changes hands although the
	// enemy's unit beside it is refused.
	EXPECT_EQ(unit(2)->owner_player_index, 0);
	EXPECT_EQ(unit(3)->owner_player_index, 1);
}

// ---------------------------------------------------------------- inventory

TEST_F(monster_orders_test, inventory_orders_walk_the_held_items_one_a_kind)
{
	start_map({{0, 4, 4, 0}});
	// Held items rest as dormant projectiles whose owner index is their kind.
	auto item_type = [](tag subgroup) { return new_definition(get_projectile_definitions(), subgroup, get_default_projectile_definition()); };
	// Two new definitions give two distinct kinds, which is what the stepping and the choice by
	// kind compare.
	const int16_t sword = item_type(make_tag("swd0")), potion = item_type(make_tag("ptn0"));
	ASSERT_NE(sword, NONE);
	ASSERT_NE(potion, NONE);
	monster_data *monster = unit(0);
	// Slots 0 and 1 hold swords and slot 2 the potion, so one kind appears twice in a row.
	const std::vector<int16_t> kinds = {sword, sword, potion};
	std::vector<int16_t> items;
	for (int16_t kind : kinds)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_dormant_projectile;
		data.owner_index = kind;
		data.scale = 256;
		data.location.position = {position(0).x, position(0).y, 0};
		items.push_back(new_object(&data));
		ASSERT_NE(items.back(), NONE);
	}
	// The inventory is filled in by hand. The count and the slot array must agree, and the hand
	// starts empty.
	monster->held_object_count = 3;
	for (int16_t i = 0; i < 3; ++i) monster->held_object_indexes[i] = items[size_t(i)];
	monster->carrying_object_index = NONE;

	// Next from an empty hand takes the first; the second sword is the same
	// kind and is passed over; past the last the hand empties.
	const std::string sword_kind = std::to_string(sword), potion_kind = std::to_string(potion);
	// The steps run in order on one unit, each starting from the hand the last one left. Forward
	// goes empty, 0, 2, empty and backward goes empty, 2, 0, empty, skipping the second sword both
	// ways.
	const struct
	{
		std::string order;
		int16_t carried; // held slot, NONE an empty hand
	} steps[] = {
		{"inventory_next units=0", 0},
		{"inventory_next units=0", 2},
		{"inventory_next units=0", NONE},
		{"inventory_prev units=0", 2},
		{"inventory_prev units=0", 0},
		{"inventory_prev units=0", NONE},
		// Chosen by kind and slot: a slot of another kind falls back to the first of the kind.
		{"inventory units=0 type=" + sword_kind + " slot=1", 1},
		{"inventory units=0 type=" + potion_kind + " slot=1", 2},
		{"inventory units=0 type=" + sword_kind + " slot=40", 0},
		// A kind it does not hold leaves it as it is (nor is a slot past its items read).
		{"inventory units=0 type=999 slot=7", 0},
		{"inventory units=0 type=999 slot=-3", 0},
		{"inventory units=0 slot=-1", NONE},
	};
	for (const auto &step : steps)
	{
		order(step.order);
		// Turns the expected slot into the object index the monster record stores; NONE stands for
		// an empty hand and must not be used as an index.
		const int16_t expected = step.carried == NONE ? int16_t(NONE) : items[size_t(step.carried)];
		EXPECT_EQ(monster->carrying_object_index, expected) << step.order;
	}
	// Checked once after the steps, as the flag only has to show that the item display needs
	// refreshing.
	EXPECT_TRUE(monster->display_dirty_flags & _monster_items_dirty_flag);
}

} // namespace

namespace {

TEST_F(monster_orders_test, dropping_an_item_leaves_it_on_the_ground_with_its_identity)
{
	start_map({{0, 4, 4, 0}});
	// Dropping an item creates a live projectile, so the projectile table has to be made ready for
	// this map; it is released again at the end of the test.
	initialize_projectiles_for_new_map();
	const int16_t arrow = try_definition_tag_to_index(get_projectile_definitions(), make_tag("arrw"), false);
	ASSERT_NE(arrow, NONE) << "the demo arrow";
	monster_data *monster = unit(0);
	std::vector<int16_t> items;
	for (int i = 0; i < 3; ++i)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_dormant_projectile;
		data.owner_index = arrow;
		data.scale = 256;
		data.location.position = {position(0).x, position(0).y, 0};
		items.push_back(new_object(&data));
		ASSERT_NE(items.back(), NONE);
		monster->held_object_indexes[i] = items.back();
	}
	monster->held_object_count = 3;
	// The middle item is in hand, so the drop has to close a gap and not just shorten the list.
	monster->carrying_object_index = items[1];
	// Read before the drop, because the held object no longer exists afterwards.
	const int16_t identifier = get_object_data(items[1])->identifier;

	// The item in hand drops from its slot; the later one moves down.
	order("inventory_drop units=0 slot=-1");
	// The slots go from items 0, 1, 2 to items 0, 2.
	EXPECT_EQ(monster->held_object_count, 2);
	EXPECT_EQ(monster->held_object_indexes[0], items[0]);
	EXPECT_EQ(monster->held_object_indexes[1], items[2]);
	EXPECT_EQ(monster->carrying_object_index, NONE);
	EXPECT_EQ(get_object_data(items[1]), nullptr) << "the held object is gone";
	EXPECT_TRUE(get_object_data(monster->object_index)->flags & _object_animation_last_frame_flag);
	int found = 0;
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		const projectile_data *projectile = get_projectile_data(index);
		// Unused entries of the table come back null and are skipped, so only arrows are counted.
		if (!projectile || projectile->type != arrow) continue;
		++found;
		EXPECT_EQ(projectile->owner_monster_index, 0);
		// The projectile has an object of its own, which takes over the identifier of the held
		// one, so the item can still be recognised on the ground.
		EXPECT_EQ(get_object_data(projectile->object_index)->identifier, identifier);
	}
	EXPECT_EQ(found, 1);

	// A slot of another kind falls back to the first item of the kind; a
	// kind it does not hold drops nothing.
	order("inventory_drop units=0 type=" + std::to_string(arrow + 1) + " slot=0");
	EXPECT_EQ(monster->held_object_count, 2);
	order("inventory_drop units=0 type=" + std::to_string(arrow) + " slot=5");
	// Slot 5 is past the two items left, so the first arrow, in slot 0, is dropped and the last
	// item moves down into its place.
	EXPECT_EQ(monster->held_object_count, 1);
	EXPECT_EQ(monster->held_object_indexes[0], items[2]);
	dispose_projectiles_from_old_map();
}

} // namespace
