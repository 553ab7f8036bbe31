// Assassins, meandering herds, melee bands, exploding units and harassers
// on scripts the tag tool builds and the headless runner plays. The orders
// they give are watched through the map actions' world access (and passed
// on to the real functions); their records are read and, to set a case up,
// written as the game keeps them: big-endian bytes in the action's own
// character parameter.
#include "map_script_test_support.h"

#include <cstring>

#include "command_verbs.h"
#include "game.h"
#include "map_action_handler_support.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"
#include "objects.h"
#include "spatial_groups.h"
#include "world_access.h"

namespace {

// Plays small scripted maps in the headless runner and checks which orders the five kinds of
// action give, and when. The maps are registered by name before the tests start, and play runs one
// for a number of ticks and calls the test back with the game time. The actions under test fire
// every 32 ticks, so callbacks change a record at 31 or 63 and read the result at 33 or 65. SetUp
// puts recording functions into world_access, and these append to the global orders before calling
// the real ones. A test that plays several maps clears orders in between.
world_point2d unit_position(int16_t identifier)
{
	const object_data *object = get_object_data(unit_named(identifier)->object_index);
	return {object->location.position.x, object->location.position.y};
}

std::vector<uint8_t> record_of(int16_t identifier, int32_t size)
{
	std::vector<uint8_t> bytes(static_cast<size_t>(size));
	// An empty result means that the record could not be read at this size, so callers test for
	// empty before they index into it.
	if (!get_map_action_structure(find_map_action_index(identifier), field("#glo"), size, bytes.data())) bytes.clear();
	return bytes;
}

void write_record(int16_t identifier, const std::vector<uint8_t> &bytes)
{
	// Replaces the whole record, so callers read it with record_of, change a field and write all
	// of it back.
	set_unique_map_action_parameter(find_map_action_index(identifier), field("#glo"), _parameter_character, int16_t(bytes.size()), bytes.data());
}

// ---------------------------------------------------------------- the orders given

struct order
{
	int32_t time;
	char kind; // 'g'eneral, 'm'ovement, 't'arget, 'p'ick up
	int16_t identifier;
	std::vector<int16_t> units;
	int16_t verb = 0; // general type, pick-up object
	uint16_t flags = 0;
	int16_t formation = 0;
	angle facing = 0;
	world_point2d point = {0, 0};
	// Stays NONE for every kind but an attack, and for an attack without targets.
	int16_t target = NONE;
	world_point2d from = {0, 0}; // the first unit's position
};
std::vector<order> orders;

// Copies the unit list, because the pointer belongs to the caller. It runs before the order is
// passed on, so from is where the unit stood when the order was given.
order begin_order(char kind, int16_t identifier, int16_t count, const int16_t *units)
{
	order made{get_game_time(), kind, identifier, std::vector<int16_t>(units, units + count)};
	// An order without units has no first unit to look up, and from then stays at the origin.
	if (count) made.from = map_action_unit_position(units[0]);
	return made;
}

bool record_general(int16_t identifier, const command_general_data *data, int16_t count, const int16_t *units)
{
	order made = begin_order('g', identifier, count, units);
	made.verb = data->type;
	orders.push_back(made);
	// Goes to real_world_access, not world_access: the latter now points back at this function and
	// would recurse without end.
	return real_world_access.handle_general_command(identifier, data, count, units);
}

bool record_movement(int16_t identifier, const command_movement_data *data, int16_t count, const int16_t *units, int16_t waypoint_count,
	const world_point2d *waypoints)
{
	order made = begin_order('m', identifier, count, units);
	made.flags = data->flags, made.formation = data->formation_index, made.facing = data->final_facing;
	// Only the last waypoint is kept, as the place where the march ends.
	if (waypoint_count) made.point = waypoints[waypoint_count - 1];
	orders.push_back(made);
	return real_world_access.handle_movement_command(identifier, data, count, units, waypoint_count, waypoints);
}

bool record_target(int16_t identifier, const command_target_data *data, int16_t count, const int16_t *units, int16_t target_count, const int16_t *targets)
{
	order made = begin_order('t', identifier, count, units);
	// Only the first target is kept, which is enough for the single enemies the tests look for.
	if (target_count) made.target = targets[0];
	orders.push_back(made);
	return real_world_access.handle_target_command(identifier, data, count, units, target_count, targets);
}

bool record_pick_up(int16_t identifier, const command_pick_up_data *data, int16_t count, const int16_t *units)
{
	order made = begin_order('p', identifier, count, units);
	made.verb = data->object_index;
	orders.push_back(made);
	return real_world_access.handle_pick_up_command(identifier, data, count, units);
}

// The orders of one unit.
std::vector<order> orders_of(int16_t monster_index)
{
	// An order is found under its first unit only: one given to units 0 and 1 together is returned
	// for 0 and not for 1.
	std::vector<order> found;
	for (const order &given : orders)
		if (!given.units.empty() && given.units[0] == monster_index) found.push_back(given);
	return found;
}

// The game time and value of each random number drawn by the code under test, in the order of
// drawing.
std::vector<std::pair<int32_t, uint16_t>> draws;

void trace_draws(const char *file, int, uint16_t value)
{
	// The trace reports draws from the whole game, so the source file's name picks out those of
	// the handlers tested here.
	if (strstr(file, "assault_handlers") || strstr(file, "harass_handler")) draws.push_back({get_game_time(), value});
}

size_t draws_at(int32_t time)
{
	size_t count = 0;
	// The comparison adds 1 for a draw at that time and 0 for any other.
	for (const auto &draw : draws) count += draw.first == time;
	return count;
}

int64_t distance_between(const world_point2d &a, const world_point2d &b)
{
	// Widened to 64 bits before squaring: a difference of 60000 squares to 3600000000, too much
	// for a signed 32-bit number.
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
}

// Put at the front of every script. Its delay of 10000 ticks is far longer than any run here, so
// it does not come round again.
const std::string debugging = R"({"id": 99, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]})";

// Builds an action that is active from the start and comes round at 0, 32, 64 and so on. The
// parameters are pasted in as they are, so they must already be valid JSON, separated by commas.
std::string every_32(int id, const char *tag, const std::string &parameters)
{
	return "{\"id\": " + std::to_string(id) + ", \"tag\": \"" + tag + R"(", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0], "parameters": [)" +
		parameters + "]}";
}

// Two swordsmen of team 1 a cell apart: a band.
const std::vector<script_unit> assassin_and_band(double lone_x, double lone_y)
{
	// Units are numbered in list order, with identifiers from 1000 and indices from 0. The
	// assassin is 1000, the band 1001 and 1002, and the lone enemy 1003 with index 3.
	return {{0, 16, 16}, {3, 21.5, 15.5}, {3, 21.5, 16.5}, {1, lone_x, lone_y}};
}

// Units 1000 .. 1002 of team 0, a lone archer far away.
const std::vector<script_unit> three_and_a_lone_enemy = {{0, 6, 6}, {0, 6, 10}, {0, 6, 14}, {1, 29.5, 29.5}};

// Filling this array registers the maps during static initialisation. It has to stay below
// debugging and three_and_a_lone_enemy, because objects of one source file are initialised from
// top to bottom.
const bool registered[] = {
	register_script("assassins delayed", "[" + debugging + "," +
		every_32(2, "assa", R"(["name", "text", "assassins"], ["subj", "monster_identifier", 1000, 1001, 1002], ["dela", "integer", 5])") + "]",
		three_and_a_lone_enemy),
	register_script("assassin opposite", "[" + debugging + "," + every_32(2, "assa", R"(["subj", "monster_identifier", 1000])") + "]",
		assassin_and_band(13, 16)),
	register_script("assassin same side", "[" + debugging + "," + every_32(2, "assa", R"(["subj", "monster_identifier", 1000])") + "]",
		assassin_and_band(17, 12.5)),
	register_script("meander bare", "[" + debugging + "," + every_32(2, "mean", R"(["name", "text", "herd"], ["subj", "monster_identifier", 1000])") + "]",
		{{0, 16, 16}, {1, 29.5, 29.5}}),
	register_script("meander flee", "[" + debugging + "," +
		every_32(2, "mean", R"(["name", "text", "herd"], ["subj", "monster_identifier", 1000], ["thre", "flag"], ["wayp", "world_point2d", [8192, 8192]])") + "]",
		{{0, 16, 16}, {1, 18, 16}}),
	register_script("melee targets", "[" + debugging + "," +
		every_32(2, "mele", R"(["subj", "monster_identifier", 1000, 1001], ["obje", "monster_identifier", 1003], ["form", "integer", 2])") + "]",
		{{0, 8, 8}, {0, 8, 9}, {1, 12, 8}, {4, 24, 24}}, 3),
	register_script("melee nearest", "[" + debugging + "," + every_32(2, "mele", R"(["subj", "monster_identifier", 1000, 1001])") + "]",
		{{0, 8, 8}, {0, 8, 9}, {1, 12, 8}, {4, 24, 24}}, 3),
	register_script("melee close", "[" + debugging + "," + every_32(2, "mele", R"(["subj", "monster_identifier", 1000, 1001])") + "]",
		{{0, 8, 6}, {0, 8, 11}, {1, 9.5, 8.5}}),
	// Three enemies in the 5 x 5 cells around the exploding unit, a fourth of their cluster (neighbouring cells) beyond.
	register_script("suicide three", "[" + debugging + "," + every_32(2, "suic", R"(["subj", "monster_identifier", 1000], ["deth", "integer", 3])") + "," +
		every_32(3, "suic", R"(["subj", "monster_identifier", 1005], ["deth", "integer", 4])") + "]",
		{{0, 16, 16}, {3, 17.5, 15}, {3, 17.5, 16}, {3, 18.5, 17}, {3, 19.5, 17}, {0, 16, 26}, {3, 17.5, 25}, {3, 17.5, 26}, {3, 18.5, 27}, {3, 19.5, 27}}),
	register_script("suicide inhibited", "[" + debugging + "," + every_32(2, "suic", R"(["subj", "monster_identifier", 1000], ["suin", "action_identifier", 5])") + "," +
		every_32(3, "suic", R"(["subj", "monster_identifier", 1001])") + R"(, {"id": 5, "tag": "none", "mode": 3, "delay": [10000, 0]}])",
		{{0, 8, 8}, {0, 8, 20}, {1, 29.5, 29.5}}),
	register_script("harass home", "[" + debugging + "," +
		every_32(2, "girl", R"(["name", "text", "band"], ["subj", "monster_identifier", 1000], ["radi", "world_distance", 1024], ["wayp", "world_point2d", [0, 0]])") + "]",
		{{0, 10, 10}, {1, 29.5, 29.5}}),
	register_script_with("harass objects", "[" + debugging + "," +
		every_32(2, "girl", R"(["subj", "monster_identifier", 1000, 1001], ["radi", "world_distance", 1024])") + "]",
		{{0, 10, 10}, {0, 10, 11}, {1, 29.5, 29.5}}, R"(, {"type": "projectile", "tag": "arrw"})",
		R"(, {"type": "projectile", "palette_index": 0, "position": [13, 10], "identifier": 5000},
		    {"type": "projectile", "palette_index": 0, "position": [16, 10], "identifier": 5001})"),
	register_script("harass timid", "[" + debugging + "," +
		every_32(2, "girl", R"(["subj", "monster_identifier", 1000], ["timd", "flag"], ["reev", "integer", 3], ["radi", "world_distance", 1024], ["wayp", "world_point2d", [2048, 2048]])") + "]",
		{{0, 10, 10}, {1, 29.5, 29.5}}),
	// The archer faces along x (reach 3584): the units stand in front of it at 1.0, 0.9 and 0.2 of its reach.
	register_script("harass fractions", "[" + debugging + "," + every_32(2, "girl", R"(["subj", "monster_identifier", 1000], ["timd", "flag"])") + "," +
		every_32(3, "girl", R"(["subj", "monster_identifier", 1001], ["timd", "flag"])") + "," +
		every_32(4, "girl", R"(["subj", "monster_identifier", 1002], ["timd", "flag"])") + "]",
		{{0, 13, 16}, {0, 12.3, 16}, {0, 7.4, 16}, {1, 6, 16}}),
	// Held where it stands, a cell before the archer.
	register_script("harass retreat", "[" + debugging + R"(, {"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000], ["held", "flag", 1]]},)" +
		every_32(2, "girl", R"(["subj", "monster_identifier", 1000])") + "]",
		{{0, 16, 16}, {1, 17, 16}}),
};

class assault_behaviours_test : public map_script_test
{
protected:
	void SetUp() override
	{
		// These lists are global and would otherwise still hold the orders and draws of the
		// previous test.
		orders.clear();
		draws.clear();
		world_access.handle_general_command = record_general;
		world_access.handle_movement_command = record_movement;
		world_access.handle_target_command = record_target;
		world_access.handle_pick_up_command = record_pick_up;
		set_random_trace(trace_draws);
	}
	void TearDown() override
	{
		set_random_trace(nullptr);
		// Copies the whole table back, so a recorder added to SetUp needs no line of its own here.
		world_access = real_world_access;
	}
};

} // namespace

// ---------------------------------------------------------------- assassin

TEST_F(assault_behaviours_test, assassins_start_after_a_delay_drawn_once_each)
{
	// The longest delay is 4 passes, at time 128, so 170 ticks let every unit act.
	const script_run run = play("assassins delayed", 170);
	ASSERT_EQ(run.status, 0) << run.output;
	// An ASSERT, because the loop below indexes the first three draws.
	ASSERT_EQ(draws_at(0), 3u) << "one draw per unit";
	EXPECT_EQ(draws.size(), 3u) << "never again";
	EXPECT_EQ(lines_with(run, "assassins:  #3 assassin monsters active").size(), 1u);
	for (int n = 0; n < 3; ++n)
	{
		// A draw of 13 gives 13 % 5 = 3, so that unit acts at 3 * 32 = 96, on the fourth trigger.
		// The nth draw belongs to the nth unit.
		const int32_t delay = int32_t(draws[size_t(n)].second) % 5;
		const std::vector<order> given = orders_of(int16_t(n));
		ASSERT_FALSE(given.empty()) << n;
		EXPECT_EQ(given.front().time, 32 * delay) << "unit " << n << " with delay " << delay << " acts on trigger " << delay + 1;
		EXPECT_EQ(given.front().kind, 't');
		EXPECT_EQ(given.front().identifier, 2) << "an attack carries the action's identifier";
		EXPECT_EQ(given.front().target, 3) << "the lone archer";
	}
}

TEST_F(assault_behaviours_test, an_assassin_takes_a_lone_enemy_beyond_itself_and_circles_a_band_on_the_same_side)
{
	// Two ticks are enough: the first pass runs at time 0 and gives the order.
	const script_run opposite = play("assassin opposite", 2);
	ASSERT_EQ(opposite.status, 0) << opposite.output;
	ASSERT_FALSE(orders_of(0).empty());
	EXPECT_EQ(orders_of(0).front().kind, 't') << "the lone enemy lies on the other side";
	EXPECT_EQ(orders_of(0).front().target, 3);

	orders.clear();
	const script_run same = play("assassin same side", 2, -1, [](int32_t time, void *) {
		if (time != 1) return;
		// The band's supergroup as the pass saw it (the units have barely moved).
		for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
		{
			// Only the band has two members. The assassin and the lone enemy stand alone.
			if (group->monster_count != 2) continue;
			ASSERT_FALSE(orders_of(0).empty());
			const order given = orders_of(0).front();
			EXPECT_EQ(given.kind, 'm');
			EXPECT_EQ(given.identifier, -2);
			EXPECT_NEAR(double(distance_between(given.point, group->center)), double(group->radius) + 3072, 3) << "on the avoidance circle";
			// The cross product of the unit's old and new place, both seen from the band's centre,
			// gives the direction of the turn. From (-3000, 0) to (0, -3000) it is 9000000, so a
			// positive value means a turn towards larger angles.
			const int64_t cross = (int64_t(given.from.x) - group->center.x) * (int64_t(given.point.y) - group->center.y) -
				(int64_t(given.from.y) - group->center.y) * (int64_t(given.point.x) - group->center.x);
			EXPECT_GT(cross, 0) << "an even unit index turns by +m";
		}
	});
	ASSERT_EQ(same.status, 0) << same.output;
}

// ---------------------------------------------------------------- meander

namespace {

struct meander_view
{
	// Half the journey in passes, from which the expected delay is worked out. It stays 0 if the
	// callback never saw an order.
	int64_t u = 0;
	int16_t delay_after = -1;
};
meander_view meander;

} // namespace

TEST_F(assault_behaviours_test, a_meander_without_waypoints_heads_for_the_origin_and_still_draws_thrice)
{
	// Global so that a callback without captures can reach it, and therefore reset here.
	meander = {};
	const script_run run = play("meander bare", 34, -1, [](int32_t time, void *) {
		if (time == 31)
		{
			std::vector<uint8_t> bytes = record_of(2, 656);
			ASSERT_FALSE(bytes.empty());
			// The start delay is random, so it is set to 0 just before the pass at 32, which then
			// has to pick a point.
			store_be16(bytes.data() + 4 + 4, 0); // the unit's delay
			write_record(2, bytes);
		}
		if (time == 33 && !orders.empty())
		{
			// The same field as above, 4 + 4 = 8 bytes in, now holding the delay drawn at 32.
			meander.delay_after = int16_t(load_be16(record_of(2, 656).data() + 8));
			const order &given = orders.back();
			// The distance over what the unit covers in 32 ticks gives the passes needed. Adding 2
			// and halving turns 10 passes into 6 and 0 into 1, so the result is never 0.
			meander.u = ((distance_between(given.from, {0, 0}) / (int64_t(unit_named(1000)->base_movement_speed) * 32)) + 2) >> 1;
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(draws_at(0), 1u) << "the start delay";
	EXPECT_EQ(draws_at(32), 4u) << "a point, its two offsets and the delay";
	ASSERT_EQ(orders.size(), 1u);
	EXPECT_EQ(orders[0].identifier, 2) << "wandering carries the action's identifier";
	EXPECT_EQ(orders[0].point.x, 0);
	EXPECT_EQ(orders[0].point.y, 0);
	// Must hold before the next line, which divides by it.
	ASSERT_GE(meander.u, 1);
	// The delay is the last of the four draws and lies between u and 2u - 1. With u at 6, a draw
	// of 20 gives 6 + 20 % 6 = 8.
	EXPECT_EQ(meander.delay_after, int16_t(meander.u + int64_t(draws.back().second) % meander.u));
}

TEST_F(assault_behaviours_test, a_meandering_unit_flees_a_near_enemy_and_wanders_on_once_the_scan_stops)
{
	const script_run run = play("meander flee", 34, -1, [](int32_t time, void *) {
		// The scan turned off: the next pass picks a wandering point at once.
		if (time != 31) return;
		map_action_parameter scan;
		// Only a parameter that was found is deleted. Without it the near enemy no longer matters,
		// although it is still there.
		if (get_map_action_parameter(&scan, find_map_action_index(2), _return_empty_arrays_flag, field("thre"), _parameter_flag)) delete_map_action_parameter(&scan);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_EQ(orders.size(), 2u);
	EXPECT_EQ(orders[0].time, 0);
	// The sign tells the two orders apart: a flight carries the negated identifier, wandering the
	// plain one.
	EXPECT_EQ(orders[0].identifier, -2);
	EXPECT_NEAR(double(distance_between(orders[0].point, orders[0].from)), 4096, 2) << "a flight of 4096";
	EXPECT_LT(orders[0].point.x, orders[0].from.x) << "away from the enemy";
	EXPECT_EQ(draws_at(0), 1u) << "a flight draws nothing";
	EXPECT_EQ(orders[1].time, 32);
	EXPECT_EQ(orders[1].identifier, 2);
	EXPECT_EQ(draws_at(32), 4u);
	// The two offsets move the point by at most 2560 on each axis from the waypoint, so both
	// coordinates lie between 5632 and 10752.
	EXPECT_LE(std::abs(orders[1].point.x - 8192), 2560);
	EXPECT_LE(std::abs(orders[1].point.y - 8192), 2560);
}

// ---------------------------------------------------------------- melee

TEST_F(assault_behaviours_test, a_melee_band_goes_for_its_targets_and_attacks_within_its_extent)
{
	const struct
	{
		const char *map;
		char kind;
		// The goal unit is alone in its supergroup, so its position stands for the group's centre.
		// NONE where no march is expected.
		int16_t goal; // the unit whose place the band moves to
		int16_t state;
	} cases[] = {
		{"melee targets", 'm', 1003, 0}, // the nearer archers hold no target
		{"melee nearest", 'm', 1002, 0},
		{"melee close", 'a', NONE, 1},
	};
	for (const auto &c : cases)
	{
		orders.clear();
		struct
		{
			// A value the record does not take in these cases, so a record that was never read
			// fails the check.
			int16_t state = -5;
			world_point2d goal = {0, 0};
			int16_t goal_identifier;
		} seen;
		seen.goal_identifier = c.goal;
		// The callback captures nothing, so what it reads and writes goes through the user
		// pointer.
		const script_run run = play(c.map, 2, -1, [](int32_t time, void *user) {
			auto *view = static_cast<decltype(seen) *>(user);
			if (time != 1) return;
			const std::vector<uint8_t> bytes = record_of(2, 16);
			if (!bytes.empty()) view->state = int16_t(load_be16(bytes.data() + 6));
			if (view->goal_identifier != NONE) view->goal = unit_position(view->goal_identifier);
		}, &seen);
		ASSERT_EQ(run.status, 0) << c.map << run.output;
		EXPECT_EQ(seen.state, c.state) << c.map;
		const std::vector<order> given = orders_of(0);
		// In the close case the enemy at (9.5, 8.5) stands between the band's units at (8, 6) and
		// (8, 11). The band goes to state 1, and there may be no recorded order at all.
		if (c.kind != 'm')
		{
			for (const order &each : given) EXPECT_NE(each.kind, 'm') << c.map << ": handed to the attack planner, no march";
			continue;
		}
		ASSERT_FALSE(given.empty()) << c.map;
		EXPECT_EQ(given.front().identifier, -2) << c.map;
		EXPECT_EQ(given.front().kind, 'm') << c.map;
		// One order for the whole band, not one for each unit.
		EXPECT_EQ(given.front().units.size(), 2u) << c.map;
		EXPECT_TRUE(given.front().flags & _command_movement_formation_flag) << c.map;
		// The formation comes from the 'form' parameter, and is 0 where the script has none. The
		// std::string makes this a comparison of text, not of pointers.
		EXPECT_EQ(given.front().formation, c.map == std::string("melee targets") ? 2 : 0) << c.map;
		// The order was given at time 0 and the goal read at time 1, so a small movement of the
		// enemy is allowed for.
		EXPECT_LE(distance_between(given.front().point, seen.goal), 64) << c.map << ": to the chosen supergroup's centre";
	}
}

// ---------------------------------------------------------------- suicide

namespace {

// Whether the unit was ordered to explode at the pass of `time`.
bool detonated(int16_t monster_index, int32_t time)
{
	// The time is part of the match, because the same unit may be ordered to explode on one pass
	// and be held back on the next.
	for (const order &given : orders_of(monster_index))
		if (given.time == time && given.kind == 'g' && given.verb == _command_general_special_ability && given.identifier == -2) return true;
	return false;
}

} // namespace

TEST_F(assault_behaviours_test, an_exploding_unit_detonates_among_enough_enemies_unless_deep_in_media)
{
	// The first band's unit with 'deth' 3 among three of a band of four; the second's with 'deth' 4.
	const script_run run = play("suicide three", 34, -1, [](int32_t time, void *) {
		// Set one tick before the second pass, so the first runs with the unit in the open and the
		// second with it submerged, among the same enemies.
		if (time != 31) return;
		object_data *body = get_object_data(unit_named(1000)->object_index);
		body->flags |= _object_wholly_under_media_flag;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_TRUE(detonated(0, 0)) << "three enemies around, 'deth' 3";
	// This unit's band has four members, but only three are near enough, so the size of the band
	// alone must not set it off.
	EXPECT_FALSE(detonated(5, 0)) << "three enemies around, 'deth' 4 and a band of four";
	EXPECT_FALSE(detonated(0, 32)) << "wholly under media";
	bool moved = false;
	for (const order &given : orders_of(0)) moved = moved || (given.time == 32 && given.kind == 'm');
	EXPECT_TRUE(moved) << "kept from detonating, it moves to its point";
}

TEST_F(assault_behaviours_test, an_exploding_unit_waits_while_its_inhibition_has_not_succeeded)
{
	struct
	{
		// Indexed by pass, then by action: column 0 is the inhibited unit of action 2, column 1
		// the free one of action 3.
		int16_t delays[3][2] = {};
	} seen;
	const script_run run = play("suicide inhibited", 98, -1, [](int32_t time, void *user) {
		auto *view = static_cast<decltype(seen) *>(user);
		for (int16_t a = 0; a < 2; ++a)
		{
			std::vector<uint8_t> bytes = record_of(int16_t(2 + a), 548);
			if (bytes.empty()) continue;
			// Both units start from a delay of 2, written just before the pass at 32.
			if (time == 31) store_be16(bytes.data() + 36 + 6, 2), write_record(int16_t(2 + a), bytes);
			// Read one tick after each pass: 33, 65 and 97 become rows 0, 1 and 2.
			if (time == 33 || time == 65 || time == 97) view->delays[(time - 33) / 32][a] = int16_t(load_be16(bytes.data() + 36 + 6));
		}
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	for (int pass = 0; pass < 3; ++pass)
	{
		EXPECT_EQ(seen.delays[pass][0], 2) << "inhibited, pass " << pass;
		// The free unit counts 2 down to 1, then 0, and stays there. The inhibited one keeps its
		// 2, because action 5 has not succeeded.
		EXPECT_EQ(seen.delays[pass][1], std::max(0, 1 - pass)) << "free, pass " << pass;
	}
}

// ---------------------------------------------------------------- harass

namespace {

// The record holds 16-byte units from byte 28 up to the waypoint: (1052 - 28) / 16 gives room for
// 64. The waypoint is two 4-byte coordinates, at 1052 and 1056.
constexpr size_t HARASS_SIZE = 1064, HARASS_UNITS = 28, HARASS_UNIT = 16, HARASS_WAYPOINT = 1052;

// Offset 8 of unit 1 lies at 28 + 16 + 8 = 52. The tests use 4 for the vitality last seen, 6 for
// the state, 8 for the object sought, 10 for flags and 14 for the passes left before deciding
// again. A missing record gives -99, which no test expects.
int16_t harass_field(const std::vector<uint8_t> &bytes, int unit, size_t offset)
{
	return bytes.empty() ? int16_t(-99) : int16_t(load_be16(bytes.data() + HARASS_UNITS + HARASS_UNIT * size_t(unit) + offset));
}

void set_harass_field(std::vector<uint8_t> &bytes, int unit, size_t offset, int16_t value)
{
	// Unlike the reader above, this does not test for an empty record, so the caller has to.
	store_be16(bytes.data() + HARASS_UNITS + HARASS_UNIT * size_t(unit) + offset, uint16_t(value));
}

struct harass_view
{
	// What the slots hold depends on the test: states after successive passes, or two sought
	// objects followed by two states.
	int16_t states[4] = {-99, -99, -99, -99};
	world_point2d home = {0, 0};
};
harass_view harass;

} // namespace

TEST_F(assault_behaviours_test, an_idle_harasser_goes_home_only_beyond_2560)
{
	harass = {};
	const script_run run = play("harass home", 66, -1, [](int32_t time, void *) {
		std::vector<uint8_t> bytes = record_of(2, HARASS_SIZE);
		if (bytes.empty()) return;
		if (time == 31 || time == 63)
		{
			const world_point2d at = unit_position(1000);
			// The home is placed relative to where the unit stands now, so its distance is exactly
			// 2560 for one pass and 2561 for the next. Only the second is beyond the limit.
			harass.home = {at.x + (time == 31 ? 2560 : 2561), at.y};
			store_be32(bytes.data() + HARASS_WAYPOINT, uint32_t(harass.home.x));
			store_be32(bytes.data() + HARASS_WAYPOINT + 4, uint32_t(harass.home.y));
			// Back to idle, because an earlier pass may have sent the unit on its way.
			set_harass_field(bytes, 0, 6, 0);
			write_record(2, bytes);
		}
		if (time == 33) harass.states[0] = harass_field(bytes, 0, 6);
		if (time == 65) harass.states[1] = harass_field(bytes, 0, 6);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(harass.states[0], 0) << "2560 away: idle";
	EXPECT_EQ(harass.states[1], 2) << "2561 away: returning";
	// The pass at 0 still used the script's own waypoint at the origin, so orders before 32 are
	// left out.
	std::vector<order> home_orders;
	for (const order &given : orders_of(0))
		if (given.time >= 32) home_orders.push_back(given);
	ASSERT_EQ(home_orders.size(), 1u);
	EXPECT_EQ(home_orders[0].time, 64);
	EXPECT_EQ(home_orders[0].point.x, harass.home.x);
	EXPECT_EQ(home_orders[0].facing, 32768);
	EXPECT_TRUE(home_orders[0].flags & _command_movement_final_facing_flag);
}

TEST_F(assault_behaviours_test, two_harassers_never_seek_one_object)
{
	harass = {};
	const script_run run = play("harass objects", 2, -1, [](int32_t time, void *) {
		if (time != 1) return;
		const std::vector<uint8_t> bytes = record_of(2, HARASS_SIZE);
		// Slots 0 and 1 take the object each unit seeks, slots 2 and 3 its state.
		for (int n = 0; n < 2; ++n) harass.states[n] = harass_field(bytes, n, 8), harass.states[2 + n] = harass_field(bytes, n, 6);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(harass.states[2], 1) << "picking up";
	EXPECT_EQ(harass.states[3], 1);
	EXPECT_NE(harass.states[0], NONE);
	EXPECT_NE(harass.states[1], NONE);
	// The object at (13, 10) is the nearer one for both units, so they would choose the same if
	// the second did not leave out what the first had taken.
	EXPECT_NE(harass.states[0], harass.states[1]) << "the second takes the other object";
	ASSERT_FALSE(orders_of(0).empty());
	ASSERT_FALSE(orders_of(1).empty());
	EXPECT_EQ(orders_of(0).front().kind, 'p');
	// For a pick-up order verb holds the object's index, which must be the one in the unit's
	// record.
	EXPECT_EQ(orders_of(0).front().verb, harass.states[0]);
	EXPECT_EQ(orders_of(1).front().verb, harass.states[1]);
}

TEST_F(assault_behaviours_test, a_timid_harasser_decides_every_fourth_pass_with_reev_3)
{
	const script_run run = play("harass timid", 290);
	ASSERT_EQ(run.status, 0) << run.output;
	std::vector<int32_t> times;
	for (const order &given : orders_of(0)) times.push_back(given.time);
	// With 'reev' at 3, three passes are skipped after each decision, so decisions are 4 * 32 =
	// 128 ticks apart. The next would come at 384, after the run's 290.
	EXPECT_EQ(times, (std::vector<int32_t>{0, 128, 256})) << "no enemy in sight: home again at each decision";
	for (const order &given : orders_of(0)) EXPECT_EQ(given.point.x, 2048);
}

namespace {

struct fraction_view
{
	// The first index is the pass, time / 32, which is 0 at time 1 and 1 at time 33. The second is
	// the action.
	int16_t states[2][3] = {{-99, -99, -99}, {-99, -99, -99}};
	int32_t reach = 0;
};
fraction_view fractions;

} // namespace

TEST_F(assault_behaviours_test, a_timid_harasser_attacks_skirts_or_stands_by_its_share_of_the_enemy_reach)
{
	fractions = {};
	const script_run run = play("harass fractions", 34, -1, [](int32_t time, void *) {
		for (int16_t a = 0; a < 3; ++a)
		{
			std::vector<uint8_t> bytes = record_of(int16_t(2 + a), HARASS_SIZE);
			// Each of the three actions has a single harasser, so its state is always in unit 0 of
			// that action's record.
			if (time == 1 || time == 33) fractions.states[time / 32][a] = harass_field(bytes, 0, 6);
			if (time == 31 && a == 0)
			{
				// From now on it counts as holding an item, and it decides again at once.
				set_harass_field(bytes, 0, 10, int16_t(harass_field(bytes, 0, 10) | 2));
				// Without this the unit would still be waiting for its next decision, and the flag
				// set above would have no effect at 32.
				set_harass_field(bytes, 0, 14, 0);
				write_record(2, bytes);
			}
		}
		if (time == 1)
			for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
				if (group->team_index == 1) fractions.reach = int32_t(group->range) + group->radius;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	// At 512 to a cell, 3584 is 7 cells. The units stand 7, 6.3 and 1.4 cells from the archer,
	// which makes 1.0, 0.9 and 0.2.
	ASSERT_EQ(fractions.reach, 3584) << "the fixture's distances assume it";
	EXPECT_EQ(fractions.states[0][0], 8) << "1.0, holding nothing: looks for an item";
	EXPECT_EQ(fractions.states[1][0], 0) << "1.0, holding: stands guard";
	bool guarded = false;
	for (const order &given : orders_of(0)) guarded = guarded || (given.time == 32 && given.kind == 'g' && given.verb == _command_general_guard);
	EXPECT_TRUE(guarded);

	EXPECT_EQ(fractions.states[0][1], 0) << "0.9: skirts the reach, its state unchanged";
	ASSERT_FALSE(orders_of(1).empty());
	// A copy, because orders_of returns a temporary list.
	const order skirt = orders_of(1).front();
	EXPECT_EQ(skirt.kind, 'm');
	EXPECT_EQ(skirt.identifier, -2);
	// The point given is the archer's place, cell (6, 16) times 512.
	EXPECT_NEAR(double(distance_between(skirt.point, {3072, 8192})), 3584, 2) << "onto the reach";
	EXPECT_GT(skirt.point.y, 8192) << "an odd unit index turns by +2048";

	EXPECT_EQ(fractions.states[0][2], 4) << "0.2: attacks";
}

namespace {

// What is set up before a pass and the state expected after it, starting each time from state 6.
struct retreat_case
{
	int16_t vitality_offset; // against half the maximum
	int16_t rise; // since the last pass
	int16_t state;
};
// Recovering below half turns the unit to state 5. Without a rise it stays in 6, and so it does at
// exactly half, which is not below.
const retreat_case retreat_cases[] = {{-10, 1, 5}, {-10, 0, 6}, {0, 1, 6}};
int16_t retreat_states[3] = {-99, -99, -99};

} // namespace

TEST_F(assault_behaviours_test, a_retreating_harasser_turns_on_a_near_enemy_only_when_recovering_below_half)
{
	const script_run run = play("harass retreat", 98, -1, [](int32_t time, void *) {
		std::vector<uint8_t> bytes = record_of(2, HARASS_SIZE);
		// Keeps the indices below within the three cases: time 1 would give a negative one, and
		// 127 would give 3.
		if (bytes.empty() || time < 31 || time > 97) return;
		if (time % 32 == 31)
		{
			const retreat_case &c = retreat_cases[(time - 31) / 32];
			object_data *body = get_object_data(unit_named(1000)->object_index);
			body->vitality = int16_t(body->maximum_vitality / 2 + c.vitality_offset);
			// The record keeps the vitality seen at the last pass, so the rise is made by lowering
			// that value. With a maximum of 100 the first case has 50 - 10 = 40 now and 39 before.
			set_harass_field(bytes, 0, 4, int16_t(body->vitality - c.rise));
			// Each case starts out retreating, whatever the one before it led to.
			set_harass_field(bytes, 0, 6, 6);
			write_record(2, bytes);
		}
		// Times 33, 65 and 97 store the results of cases 0, 1 and 2, each two ticks after its
		// setup.
		if (time % 32 == 1) retreat_states[(time - 33) / 32] = harass_field(bytes, 0, 6);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	for (int n = 0; n < 3; ++n) EXPECT_EQ(retreat_states[n], retreat_cases[n].state) << "case " << n;
}
