// Targeting and attacks: the integer square root and the firing solutions
// against the flight they promise; on the fight field, lobbed and
// fixed-pitch shots over the hill that strike their target, the scan box
// ahead of a unit, allies and berserk units in the scan and its halves of
// the alliance rule, the scan's choice after a death and its critical
// distance, adjacent units joining a switch, the range test (and a reach
// below the minimum), the choice of attack with and without the
// closest-range rule, usability, and friendly fire refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fight_test_support.h"
#include "game.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "new_game.h"
#include "players.h"
#include "projectiles.h"
#include "world_math.h"

namespace {

class monster_targeting_math : public testing::Test
{
protected:
	static void SetUpTestSuite() { initialize_world(); }
	void SetUp() override { game_play_version = 1800; }
};

TEST_F(monster_targeting_math, floor_isqrt64_is_the_floor_of_the_root_over_64_bits)
{
	const struct
	{
		int64_t value, root;
	} cases[] = {{-5, 0}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {99, 9}, {int64_t(65535) * 65535, 65535},
		{int64_t(65536) * 65536 - 1, 65535}, {int64_t(2147483647) * 2147483647, 2147483647}, {int64_t(1) << 62, int64_t(1) << 31},
		{INT64_MAX, 3037000499}};
	for (const auto &c : cases) EXPECT_EQ(floor_isqrt64(c.value), c.root) << c.value;
}

// The digit-by-digit floor root: the reference for the one stepped from
// the double's root.
int64_t floor_isqrt64_stepwise(int64_t value)
{
	if (value <= 0) return 0;
	uint64_t rest = uint64_t(value), root = 0;
	uint64_t bit = uint64_t(1) << 62;
	while (bit > rest) bit >>= 2;
	for (; bit != 0; bit >>= 2)
	{
		if (rest >= root + bit)
		{
			rest -= root + bit;
			root = (root >> 1) + bit;
		}
		else root >>= 1;
	}
	return int64_t(root);
}

TEST_F(monster_targeting_math, floor_isqrt64_agrees_with_the_stepwise_root)
{
	// Either side of squares small and large (above 2^53 the double's root
	// can land on either side of the true one), powers of two, and random
	// values over the whole range.
	std::vector<int64_t> values = {INT64_MAX, INT64_MAX - 1};
	std::mt19937_64 generator(64);
	auto around_square = [&](int64_t root) {
		for (int64_t delta = -1; delta <= 1; ++delta) values.push_back(root * root + delta);
	};
	for (int64_t root = 0; root < 20000; ++root) around_square(root);
	for (int64_t root = 3037000499 - 20000; root <= 3037000499; ++root) around_square(root);
	for (int n = 0; n < 200000; ++n)
	{
		around_square(int64_t(generator() % 3037000500u));
		values.push_back(int64_t(generator() >> 1));
	}
	for (int shift = 0; shift < 63; ++shift)
		for (int64_t delta = -2; delta <= 2; ++delta) values.push_back((int64_t(1) << shift) + delta);
	for (int64_t value : values) ASSERT_EQ(floor_isqrt64(value), floor_isqrt64_stepwise(value)) << value;
}

// Where a projectile launched at speed s, pitch p and yaw 0 is after t ticks
// of gravity g, in the continuous form the solution solves.
struct flight_point
{
	double x, z;
};
flight_point continuous_flight(int64_t s, angle pitch, int16_t t, int64_t g)
{
	const double radians = double(pitch) * 2.0 * M_PI / 65536.0;
	return {double(s) * std::cos(radians) * t, double(s) * std::sin(radians) * t + double(g) * t * t / 2.0};
}

TEST_F(monster_targeting_math, ballistic_solutions_reach_their_target_low_or_high)
{
	const struct
	{
		int32_t distance, height;
		bool indirect;
		int64_t s, g;
	} cases[] = {
		{3072, 0, false, 64, -1}, {3072, 0, true, 64, -1}, {2000, 300, false, 64, -1}, {2000, -600, true, 64, -1},
		{700, 0, false, 40, -2}, {600, 0, true, 40, -2}, {4000, 0, false, 64, -1},
	};
	for (const auto &c : cases)
	{
		const world_point3d launch = {10000, 10000, 500};
		world_point3d target = {launch.x + c.distance, launch.y, launch.z + c.height};
		angle pitch = 0;
		int16_t flight_time = 0;
		ASSERT_TRUE(ballistic_firing_solution(&launch, &target, 0, c.s, c.g, c.indirect, &pitch, &flight_time)) << c.distance;
		EXPECT_EQ(target.x, launch.x + c.distance) << "a solved aim keeps its point";
		EXPECT_GT(flight_time, 0);
		EXPECT_LT(pitch, 16384) << "upward";
		const flight_point reached = continuous_flight(c.s, pitch, flight_time, c.g);
		EXPECT_NEAR(reached.x, c.distance, c.distance * 0.04 + c.s) << c.distance << " " << c.indirect;
		EXPECT_NEAR(reached.z, c.height, 40 + c.s) << c.distance << " " << c.indirect;
	}

	// The high arc of the same shot flies longer and steeper than the low.
	const world_point3d launch = {10000, 10000, 500};
	world_point3d low_target = {13072, 10000, 500}, high_target = low_target;
	angle low = 0, high = 0;
	int16_t low_time = 0, high_time = 0;
	ASSERT_TRUE(ballistic_firing_solution(&launch, &low_target, 0, 64, -1, false, &low, &low_time));
	ASSERT_TRUE(ballistic_firing_solution(&launch, &high_target, 0, 64, -1, true, &high, &high_time));
	EXPECT_GT(high, low);
	EXPECT_GT(high_time, low_time);
}

TEST_F(monster_targeting_math, a_target_out_of_reach_gets_the_farthest_shot_along_the_yaw)
{
	// s = 64, g = -1: the farthest reach on the level is about s^2 = 4096.
	const world_point3d launch = {10000, 10000, 500};
	world_point3d target = {10000 + 6000, 10000, 500};
	angle pitch = 0;
	int16_t flight_time = 7;
	EXPECT_FALSE(ballistic_firing_solution(&launch, &target, 0, 64, -1, false, &pitch, &flight_time));
	EXPECT_EQ(pitch, 8192) << "halfway between straight up and the level line";
	EXPECT_EQ(flight_time, 0);
	EXPECT_NEAR(target.x - launch.x, 4096, 100);
	EXPECT_EQ(target.y, launch.y);

	// Along another yaw the point moves that way.
	world_point3d north = {10000, 10000 + 6000, 500};
	EXPECT_FALSE(ballistic_firing_solution(&launch, &north, 16384, 64, -1, false, &pitch, &flight_time));
	EXPECT_NEAR(north.y - launch.y, 4096, 100);
	EXPECT_NEAR(north.x, launch.x, 2);
}

TEST_F(monster_targeting_math, fixed_pitch_shots_choose_their_speed)
{
	const world_point3d unit = {10000, 10000, 400};
	const world_point3d launch = {10000, 10000, 500};
	struct expected_shot
	{
		int32_t distance, height;
		int64_t s, g;
		bool solved;
	};
	const expected_shot cases[] = {
		{3072, 0, 80, -1, true}, // 45 degrees up, about sqrt(3072) a tick
		{1500, 400, 80, -1, true},
		{3072, 0, 40, -1, false}, // needs more speed than the attack has
		{30, 0, 80, -1, false},   // needs less than 25/256 of it (7)
		{0, 10000, 80, -1, false}, // straight up: no drop
		{1000, 0, 80, 0, false},  // no gravity
	};
	for (const expected_shot &c : cases)
	{
		const world_point3d target = {launch.x + c.distance, launch.y, unit.z + c.height};
		angle pitch = 0;
		int16_t flight_time = 0, speed = 0;
		EXPECT_EQ(fixed_pitch_firing_solution(&unit, &launch, &target, c.s, c.g, &pitch, &flight_time, &speed), c.solved)
			<< c.distance << " " << c.height;
		if (!c.solved) continue;
		EXPECT_GE(speed, c.s * 25 / 256);
		EXPECT_LE(speed, c.s);
		const flight_point reached = continuous_flight(speed, pitch, flight_time, c.g);
		EXPECT_NEAR(reached.x, c.distance, c.distance * 0.05 + speed);
		EXPECT_NEAR(reached.z, target.z - launch.z, 60 + speed);
	}
	// The pitch halves the way from straight up to the line from the unit.
	const world_point3d level = {launch.x + 3072, launch.y, unit.z};
	angle pitch = 0;
	int16_t flight_time = 0, speed = 0;
	ASSERT_TRUE(fixed_pitch_firing_solution(&unit, &launch, &level, 80, -1, &pitch, &flight_time, &speed));
	EXPECT_EQ(pitch, 8192);

	// A drop smaller than half the gravity truncates the flight time to 0:
	// no speed can be given, so there is no solution.
	const world_point3d below = {launch.x, launch.y, launch.z - 1};
	EXPECT_FALSE(fixed_pitch_firing_solution(&launch, &launch, &below, 80, -4, &pitch, &flight_time, &speed));
	EXPECT_EQ(flight_time, 0);
}

TEST_F(monster_targeting_math, attack_sequences_follow_the_pitch)
{
	monster_attack_definition attack = *get_default_monster_attack_definition();
	attack.sequences[0] = {_sequence_normal_flag, 2, 0, 0};
	attack.sequences[1] = {_sequence_elevated_flag, 5, 0, 0};
	const struct
	{
		angle pitch;
		int16_t sequence;
	} cases[] = {{0, 2}, {4095, 2}, {4096, 5}, {16384, 5}, {32767, 5}, {32768, 2}, {64511, 2}, {64512, 2}};
	for (const auto &c : cases) EXPECT_EQ(get_monster_attack_sequence_index(&attack, c.pitch), c.sequence) << c.pitch;

	// Declinated sequences are used downward, and picked at random among equals.
	attack.sequences[2] = {_sequence_declinated_flag, 7, 0, 0};
	attack.sequences[3] = {_sequence_declinated_flag, 8, 0, 0};
	set_random_seed(1);
	std::vector<int16_t> downward;
	for (int n = 0; n < 16; ++n) downward.push_back(get_monster_attack_sequence_index(&attack, 40000));
	EXPECT_NE(std::find(downward.begin(), downward.end(), 7), downward.end());
	EXPECT_NE(std::find(downward.begin(), downward.end(), 8), downward.end());
	EXPECT_EQ(std::count(downward.begin(), downward.end(), 2), 0);
}

// ---------------------------------------------------------------- on the fight field

// The projectile the unit owns, NONE none.
int16_t projectile_of(int16_t monster_index)
{
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		const projectile_data *projectile = get_projectile_data(index);
		if (projectile && projectile->owner_monster_index == monster_index) return index;
	}
	return NONE;
}

// Two units that stay put: neither looks for targets.
void hold_still(int16_t monster_index)
{
	get_monster_data(monster_index)->extra_flags |= _monster_does_not_autotarget_extra_flag;
}

// A unit placed takes a first target of its own: the scan tests choose.
void drop_target(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	monster->target_monster_index = NONE;
	monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag);
}

// The choice of an archer at (10.5, 12.5) facing east whose target (a
// swordsman far east) has just died, among the units place(archer) puts.
template <typename Place> int16_t scan_after_a_death(Place place)
{
	int16_t found = -2;
	fight_game game;
	game.ticks = 2;
	game.watch = [&](int32_t game_time) {
		if (game_time != 1) return;
		const int16_t archer = fight_place_unit("lobr", 0, 10.5, 12.5);
		const int16_t dead_target = fight_place_unit("swrd", 1, 20.5, 12.5);
		place(archer);
		fight_set_target(archer, dead_target);
		get_monster_data(archer)->desired_yaw = 0;
		found = closest_most_appropriate_target(archer, _target_scan_target_died);
	};
	play_fight(game);
	return found;
}

struct shot_over_hill
{
	const char *archer;
	int16_t archer_index = NONE, target_index = NONE;
	bool aimed = false;
	angle pitch = 0;
	int16_t flight_time = 0;
	int16_t arrow = NONE, arrow_identifier = 0;
	int32_t loosed_at = 0, landed_at = 0;
	int32_t highest_over_hill = INT32_MIN;
	int32_t hill_height = 0;
	int16_t vitality_before = 0, vitality_after = 0;
	world_point3d last = {};
};

void play_shot_over_hill(shot_over_hill *shot)
{
	fight_game game;
	game.ticks = 200;
	game.watch = [shot](int32_t game_time) {
		if (game_time == 1)
		{
			// The archer west of the hill, its target east of it, 7 cells apart.
			shot->archer_index = fight_place_unit(shot->archer, 0, 28.5, 16.5);
			shot->target_index = fight_place_unit("swrd", 1, 35.5, 16.5, 32768);
			ASSERT_NE(shot->archer_index, NONE);
			ASSERT_NE(shot->target_index, NONE);
			hold_still(shot->archer_index);
			hold_still(shot->target_index);
			const world_point2d top = {32 * WORLD_ONE, world_distance(16.5 * double(WORLD_ONE))};
			shot->hill_height = get_mesh_height(&top, _mesh_height_ground);
			shot->vitality_before = fight_vitality(shot->target_index);
			fight_set_target(shot->archer_index, shot->target_index);
			shot->aimed = handle_monster_attack(shot->archer_index, 0, _attack_aim);
			const monster_data *archer = get_monster_data(shot->archer_index);
			shot->pitch = archer->estimated_projectile_pitch;
			shot->flight_time = archer->estimated_projectile_flight_time;
			if (!shot->aimed) return;
			handle_monster_attack(shot->archer_index, 0, _attack_execute);
			shot->arrow = projectile_of(shot->archer_index);
			if (shot->arrow != NONE) shot->arrow_identifier = get_projectile_data(shot->arrow)->identifier;
			shot->loosed_at = game_time;
			return;
		}
		if (shot->arrow == NONE || shot->landed_at) return;
		const projectile_data *arrow = get_projectile_data(shot->arrow);
		if (arrow && arrow->identifier == shot->arrow_identifier)
		{
			const object_data *object = get_object_data(arrow->object_index);
			shot->last = object->location.position;
			if (std::abs(object->location.position.x - 32 * WORLD_ONE) < WORLD_ONE)
				shot->highest_over_hill = std::max(shot->highest_over_hill, object->location.position.z);
			return;
		}
		shot->landed_at = game_time;
		shot->vitality_after = fight_vitality(shot->target_index);
	};
	play_fight(game);
}

TEST(monster_targeting, lobbed_and_fixed_pitch_shots_clear_the_hill_and_strike)
{
	for (const char *archer : {"lobr", "fixp"})
	{
		SCOPED_TRACE(archer);
		shot_over_hill shot;
		shot.archer = archer;
		play_shot_over_hill(&shot);
		ASSERT_TRUE(shot.aimed) << "a solution over the hill";
		EXPECT_GT(shot.pitch, 8000) << "a high shot";
		EXPECT_LT(shot.pitch, 16384);
		ASSERT_NE(shot.arrow, NONE) << "loosed";
		ASSERT_NE(shot.landed_at, 0) << "came down";
		EXPECT_GT(shot.hill_height, 500);
		EXPECT_GT(shot.highest_over_hill, shot.hill_height) << "over the hilltop";
		EXPECT_NEAR(shot.landed_at - shot.loosed_at, shot.flight_time, 4 + shot.flight_time / 10) << "as long as it was aimed";
		EXPECT_LT(shot.vitality_after, shot.vitality_before) << "it struck the swordsman";
	}
}

TEST(monster_targeting, the_scan_box_lies_ahead_of_the_unit)
{
	// An archer scanning with no target: a box of activation/512 + 1 = 9
	// cells, three quarters of it ahead. Enemies 4 cells ahead (east) and 4
	// behind (west); the facing decides which it finds.
	const struct
	{
		angle facing;
		int16_t found; // 0 the eastern enemy, 1 the western
	} cases[] = {{0, 0}, {32768, 1}};
	for (const auto &c : cases)
	{
		int16_t found = -2, east = NONE, west = NONE, idle_found = -2;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t scanner = fight_place_unit("lobr", 0, 10.5, 4.5, c.facing);
			east = fight_place_unit("swrd", 1, 14.5, 4.5);
			west = fight_place_unit("swrd", 1, 6.5, 4.5);
			found = closest_most_appropriate_target(scanner, _target_scan_periodic);
			idle_found = closest_most_appropriate_target(scanner, _target_scan_becoming_idle);
		};
		play_fight(game);
		EXPECT_EQ(found, c.found == 0 ? east : west) << c.facing;
		EXPECT_EQ(idle_found, NONE) << "a unit becoming idle looks only for its allies' targets nearby";
	}
}

TEST(monster_targeting, the_scan_finds_a_unit_that_came_into_a_cell_it_found_empty)
{
	// The scan passes over cells it once found without units; a unit that
	// walks in later (its object relinked into the cell) is seen again.
	int16_t before = -2, after = -2, enemy = NONE;
	fight_game game;
	game.ticks = 2;
	game.watch = [&](int32_t game_time) {
		if (game_time != 1) return;
		const int16_t scanner = fight_place_unit("lobr", 0, 10.5, 4.5);
		enemy = fight_place_unit("swrd", 1, 40.5, 20.5);
		before = closest_most_appropriate_target(scanner, _target_scan_periodic);
		const int16_t object_index = get_monster_data(enemy)->object_index;
		disconnect_object_from_mesh(object_index);
		object_data *object = get_object_data(object_index);
		object->location.position.x = 14 * WORLD_ONE + WORLD_ONE_HALF;
		object->location.position.y = 4 * WORLD_ONE + WORLD_ONE_HALF;
		reconnect_object_to_mesh(object_index);
		after = closest_most_appropriate_target(scanner, _target_scan_periodic);
	};
	play_fight(game);
	EXPECT_EQ(before, NONE) << "nobody within the box";
	EXPECT_EQ(after, enemy);
}

TEST(monster_targeting, an_ally_stands_for_its_target_and_adjacent_units_join_a_switch)
{
	int16_t scanned = -2, enemy = NONE;
	int16_t joined_target = -2, other_class_target = -2, far_target = -2;
	bool switched = false, allied_refused = true;
	fight_game game;
	game.ticks = 2;
	game.watch = [&](int32_t game_time) {
		if (game_time != 1) return;
		const int16_t first = fight_place_unit("lobr", 0, 10.5, 4.5);
		const int16_t second = fight_place_unit("lobr", 0, 11.5, 5.5);
		const int16_t swordsman = fight_place_unit("swrd", 0, 11.5, 3.5);
		const int16_t distant = fight_place_unit("lobr", 0, 2.5, 4.5); // within the warning square, far from the enemy
		enemy = fight_place_unit("swrd", 1, 17.5, 4.5);
		for (int16_t unit : {first, second, swordsman, distant}) hold_still(unit);
		get_monster_data(first)->extra_flags &= ~_monster_does_not_autotarget_extra_flag;
		get_monster_data(second)->extra_flags &= ~_monster_does_not_autotarget_extra_flag;
		get_monster_data(distant)->extra_flags &= ~_monster_does_not_autotarget_extra_flag;
		allied_refused = !try_and_switch_target_indexes(first, second, _switch_target_activate_adjacents_flag);
		switched = try_and_switch_target_indexes(first, enemy, _switch_target_activate_adjacents_flag);
		joined_target = get_monster_data(second)->target_monster_index;
		other_class_target = get_monster_data(swordsman)->target_monster_index;
		far_target = get_monster_data(distant)->target_monster_index;
		// A third archer of the team, turned away from the enemy and beyond
		// its activation distance, finds it through the first archer's target.
		get_monster_data(distant)->target_monster_index = NONE;
		get_monster_data(distant)->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag);
		const int16_t seeker = fight_place_unit("lobr", 0, 9.5, 4.5, 32768);
		scanned = closest_most_appropriate_target(seeker, _target_scan_periodic);
	};
	play_fight(game);
	EXPECT_TRUE(allied_refused);
	EXPECT_TRUE(switched);
	EXPECT_EQ(joined_target, enemy) << "an archer of the same team and class nearby joins";
	EXPECT_EQ(other_class_target, NONE) << "a swordsman is of another class";
	EXPECT_EQ(far_target, NONE) << "too far from the enemy to be activated";
	EXPECT_EQ(scanned, enemy);
}

TEST(monster_targeting, the_scan_tells_allies_by_the_team_table_and_berserk_units)
{
	// An archer of team 0 with no target scans with one other unit 4 cells
	// ahead: an enemy is found, an ally with no target of its own is not.
	enum { plain, teams_allied, scanner_berserk, other_berserk };
	const struct
	{
		int special;
		int16_t other_player; // 0: team 0, 1: team 1
		bool found;
		const char *what;
	} cases[] = {
		{plain, 1, true, "an enemy"},
		{plain, 0, false, "a unit of its own team"},
		{teams_allied, 1, false, "a unit of a team the alliance table allies"},
		{scanner_berserk, 0, true, "a berserk unit has no allies"},
		{other_berserk, 0, true, "nor is a berserk unit anyone's ally"},
	};
	for (const auto &c : cases)
	{
		int16_t found = -2, other = NONE;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t scanner = fight_place_unit("lobr", 0, 10.5, 4.5);
			other = fight_place_unit("swrd", c.other_player, 14.5, 4.5);
			if (c.special == teams_allied)
			{
				::game->option_flags |= _game_option_allow_alliances_flag;
				ally_with_team(0, 1, true);
			}
			if (c.special == scanner_berserk) get_monster_data(scanner)->extra_flags |= _monster_is_berserk_extra_flag;
			if (c.special == other_berserk) get_monster_data(other)->extra_flags |= _monster_is_berserk_extra_flag;
			found = closest_most_appropriate_target(scanner, _target_scan_periodic);
		};
		play_fight(game);
		EXPECT_EQ(found, c.found ? other : int16_t(NONE)) << c.what;
	}
}

TEST(monster_targeting, the_scans_halves_of_the_alliance_rule_answer_as_the_rule)
{
	// Archers and swordsmen of both teams, one archer of team 1 berserk: with
	// no alliance, with team 0 allying team 1 (the table is directed) and with
	// the swordsmen's definition ambient life, every ordered pair gets from
	// the scan's halves (the unit's part once, each other unit's after) the
	// answer of monsters_are_allied, and a few answers are known.
	enum { none, zero_allies_one, swordsmen_ambient };
	for (int special : {none, zero_allies_one, swordsmen_ambient})
	{
		SCOPED_TRACE(special);
		std::vector<const monster_data *> units;
		std::vector<std::vector<bool>> rule, halves;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t indexes[] = {fight_place_unit("lobr", 0, 10.5, 4.5), fight_place_unit("swrd", 0, 11.5, 4.5),
				fight_place_unit("lobr", 1, 12.5, 4.5), fight_place_unit("swrd", 1, 13.5, 4.5), fight_place_unit("lobr", 1, 14.5, 4.5)};
			for (int16_t index : indexes) units.push_back(get_monster_data(index));
			get_monster_data(indexes[4])->extra_flags |= _monster_is_berserk_extra_flag;
			if (special == zero_allies_one)
			{
				::game->option_flags |= _game_option_allow_alliances_flag;
				ally_with_team(0, 1, true);
			}
			monster_definition *swordsmen = get_monster_definition(units[1]->type);
			const int16_t kept = swordsmen->monster_class;
			if (special == swordsmen_ambient) swordsmen->monster_class = _monster_class_ambient_life;
			for (const monster_data *unit : units)
			{
				const alliance_of_unit alliance = alliance_of(unit);
				rule.emplace_back();
				halves.emplace_back();
				for (const monster_data *other : units)
				{
					rule.back().push_back(monsters_are_allied(unit, other));
					halves.back().push_back(allied_with(alliance, other));
				}
			}
			swordsmen->monster_class = kept;
		};
		play_fight(game);
		ASSERT_EQ(rule.size(), 5u);
		EXPECT_EQ(halves, rule);
		EXPECT_TRUE(rule[0][1] != (special == swordsmen_ambient)) << "teammates, unless one is ambient life";
		EXPECT_EQ(rule[0][2], special == zero_allies_one) << "team 0 allies team 1";
		EXPECT_FALSE(rule[2][0]) << "team 1 never allies team 0";
		EXPECT_FALSE(rule[2][4]) << "a berserk unit is nobody's ally";
		EXPECT_FALSE(rule[4][4]) << "not even its own";
	}
}

TEST(monster_targeting, the_scan_after_a_death_weighs_score_distance_and_facing)
{
	// An archer at (10.5, 12.5) facing east whose target (a swordsman far
	// east) has just died scans for another: two enemies, the first met
	// (an earlier row) and the second. A candidate scores for the dead
	// target's kind, the critical distance and targeting the archer; the
	// better score wins, then the shorter distance, lengthened away from the
	// archer's desired facing.
	const struct
	{
		const char *first_tag;
		double first_x, first_y;
		const char *second_tag;
		double second_x, second_y;
		bool second_targets_archer, second_not_autotargeted;
		bool second_found;
		const char *what;
	} cases[] = {
		{"lobr", 12.5, 13.5, "swrd", 15.5, 14.5, false, false, true, "farther, but of the dead target's kind"},
		{"swrd", 12.5, 13.5, "swrd", 15.5, 14.5, true, false, true, "farther, but targeting the archer"},
		{"swrd", 12.5, 13.5, "swrd", 15.5, 14.5, true, true, false, "a unit not to be targeted automatically is passed over"},
		{"swrd", 15.5, 13.5, "swrd", 12.5, 14.5, false, false, true, "as good and nearer"},
		{"swrd", 13.5, 13.5, "swrd", 8.5, 14.5, false, false, false, "nearer, but behind the archer"},
	};
	for (const auto &c : cases)
	{
		int16_t first = NONE, second = NONE;
		const int16_t found = scan_after_a_death([&](int16_t archer) {
			first = fight_place_unit(c.first_tag, 1, c.first_x, c.first_y);
			second = fight_place_unit(c.second_tag, 1, c.second_x, c.second_y);
			for (int16_t unit : {first, second}) drop_target(unit);
			if (c.second_targets_archer) fight_set_target(second, archer);
			if (c.second_not_autotargeted) get_monster_data(second)->extra_flags |= _monster_cannot_be_autotargeted_extra_flag;
		});
		EXPECT_EQ(found, c.second_found ? second : first) << c.what;
	}
}

TEST(monster_targeting, a_unit_closing_on_its_target_weighs_a_candidate_met_again)
{
	// After a death, a unit closing on its target takes any nearer
	// candidate of the dead target's kind, whatever its score. Met in row
	// order: B, the nearest; Z, farther than B; C, the farthest but
	// targeting the archer (a better score); then an ally that stands for
	// Z, which is nearer than C. Without the closing rule C keeps it.
	for (const bool closing : {true, false})
	{
		int16_t z = NONE, c = NONE;
		const int16_t found = scan_after_a_death([&](int16_t archer) {
			const int16_t b = fight_place_unit("swrd", 1, 13.5, 13.5);
			z = fight_place_unit("swrd", 1, 14.5, 14.5);
			c = fight_place_unit("swrd", 1, 16.5, 15.5);
			const int16_t ally = fight_place_unit("lobr", 0, 11.5, 16.5);
			for (int16_t unit : {b, z, c}) drop_target(unit);
			fight_set_target(c, archer);
			fight_set_target(ally, z);
			monster_data *monster = get_monster_data(archer);
			if (closing) monster->flags |= _monster_should_close_on_target_flag;
			else monster->flags &= ~_monster_should_close_on_target_flag;
		});
		EXPECT_EQ(found, closing ? z : c) << (closing ? "closing on the target" : "not closing");
	}
}

TEST(monster_targeting, the_scans_critical_distance_is_the_rounded_distance)
{
	// An archer with no target scans; the first enemy met lies just inside
	// or just outside the critical distance (1024) as distance2d rounds it
	// (a root of 1023.49 gives 1023, one of 1023.5005 gives 1024), the
	// second, farther, targets the archer. Inside, the first's score ties
	// the second's and it is nearer; outside, the second scores more.
	const struct
	{
		int32_t dx, dy;
		bool second_found;
	} cases[] = {{183, -1007, false}, {32, -1023, true}};
	for (const auto &c : cases)
	{
		int16_t found = -2, first = NONE, second = NONE, critical = 0;
		world_distance measured = 0;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("lobr", 0, 10.5, 10.5);
			first = fight_place_unit("swrd", 1, 10.5 + c.dx / double(WORLD_ONE), 10.5 + c.dy / double(WORLD_ONE));
			second = fight_place_unit("swrd", 1, 12.5, 11.5);
			drop_target(first);
			fight_set_target(second, archer);
			critical = get_monster_definition(get_monster_data(archer)->type)->critical_distance;
			const world_point2d a = {fight_object(archer)->location.position.x, fight_object(archer)->location.position.y};
			const world_point2d b = {fight_object(first)->location.position.x, fight_object(first)->location.position.y};
			measured = distance2d(&b, &a);
			found = closest_most_appropriate_target(archer, _target_scan_periodic);
		};
		play_fight(game);
		ASSERT_EQ(critical, 1024);
		EXPECT_EQ(measured, c.second_found ? 1024 : 1023);
		EXPECT_EQ(found, c.second_found ? second : first) << c.dx << "," << c.dy;
	}
}

// The scan as its rule reads, every meeting weighed: each cell of the box
// in rows, each unit object of its list, the plain alliance rule and the
// distance as distance2d gives it.
int16_t plain_target_scan(int16_t monster_index, int16_t mode)
{
	auto targets = [](const monster_data *unit) { return (unit->flags & _monster_has_valid_target_index_flag) && unit->target_monster_index != NONE; };
	const monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = get_monster_definition(monster->type);
	const object_data *object = fight_object(monster_index);
	if (monster->extra_flags & _monster_is_confused_extra_flag) return NONE;
	const monster_data *current = targets(monster) ? try_get_monster_data(monster->target_monster_index) : nullptr;
	int16_t match_index = current ? monster->target_monster_index : int16_t(NONE);
	const bool died = mode == _target_scan_target_died || mode == _target_scan_second_target_died;
	const object_data *dead_object = mode == _target_scan_second_target_died && current ? fight_object(match_index) : nullptr;
	if (mode == _target_scan_second_target_died && !dead_object) return NONE;

	const bool berserk = (monster->extra_flags & _monster_is_berserk_extra_flag) != 0;
	int32_t width = berserk ? 20
		: mode == _target_scan_periodic || mode == _target_scan_target_died ? (current ? 21 : definition->activation_distance / WORLD_ONE + 1)
		: mode == _target_scan_second_target_died ? 12 : 4;
	const world_point3d origin = dead_object ? dead_object->location.position : object->location.position;
	int32_t a = 32768, b = 32768;
	if (!berserk && mode != _target_scan_second_target_died)
	{
		angle yaw = object->location.yaw;
		const object_data *target_object = current ? fight_object(match_index) : nullptr;
		if (target_object && (target_object->location.position.x != object->location.position.x
				|| target_object->location.position.y != object->location.position.y))
		{
			yaw = arctangent(target_object->location.position.x - object->location.position.x,
				target_object->location.position.y - object->location.position.y);
		}
		const int32_t t = uint16_t(yaw + EIGHTH_CIRCLE), q = t / QUARTER_CIRCLE, f = 2 * (t % QUARTER_CIRCLE) + QUARTER_CIRCLE;
		if (q == 0) a = 16384, b = 65536 - f;
		else if (q == 1) a = f, b = 16384;
		else if (q == 2) a = 49152, b = f;
		else a = 65536 - f, b = 49152;
	}
	const int32_t x0 = origin.x / WORLD_ONE - width * a / 65536, y0 = origin.y / WORLD_ONE - width * b / 65536;

	const bool missile_like = definition->monster_class == _monster_class_missile
		|| (definition->monster_class == _monster_class_melee && (definition->hack_flags & _hack_mixes_missile_melee_behaviour_flag));
	if (missile_like && (monster->extra_flags & _monster_failed_to_attack_extra_flag) && !(monster->flags & _monster_responding_to_target_command_flag)
		&& (mode == _target_scan_periodic || mode == _target_scan_becoming_idle))
	{
		match_index = NONE;
	}
	const monster_data *match = match_index != NONE ? get_monster_data(match_index) : nullptr;
	const bool facing_rule = mode == _target_scan_target_died;
	const world_point2d origin2d = {origin.x, origin.y};

	int16_t best = NONE;
	int32_t best_score = 0, best_distance = 0;
	for (int32_t y = std::max(0, y0); y < std::min<int32_t>(get_mesh_height_in_cells(), y0 + width); ++y)
	{
		for (int32_t x = std::max(0, x0); x < std::min<int32_t>(get_mesh_width(), x0 + width); ++x)
		{
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE; index = get_object_data(index)->next_object_index)
			{
				const object_data *scanned = get_object_data(index);
				if (scanned->owner != _object_is_monster || (scanned->flags & _object_is_invisible_flag)) continue;
				const monster_data *candidate = try_get_monster_data(scanned->owner_index);
				if (!candidate || (candidate->flags & _monster_has_left_the_mesh_flag)) continue;
				if (((scanned->flags & _object_wholly_under_media_flag) != 0) != ((object->flags & _object_wholly_under_media_flag) != 0)) continue;
				int16_t candidate_index = scanned->owner_index;
				if (monsters_are_allied(monster, candidate))
				{
					if (!targets(candidate) || (candidate->flags & (_monster_responding_to_target_command_flag | _monster_needs_to_retreat_flag))
						|| candidate->unit_type != monster->unit_type)
					{
						continue;
					}
					candidate_index = candidate->target_monster_index;
					candidate = try_get_monster_data(candidate_index);
					if (!candidate || !fight_object(candidate_index)) continue;
				}
				else if (mode == _target_scan_becoming_idle) continue;
				if (candidate_index == monster_index || (died && candidate_index == match_index)) continue;
				const object_data *candidate_object = fight_object(candidate_index);
				const world_point2d point = {candidate_object->location.position.x, candidate_object->location.position.y};
				int32_t distance = distance2d(&point, &origin2d);
				if (facing_rule)
				{
					const angle direction = arctangent(point.x - object->location.position.x, point.y - object->location.position.y);
					const int32_t difference = std::abs(int32_t(monster->desired_yaw) - int32_t(direction));
					if (difference > 4096) distance += distance / 8;
					if (difference > 8192) distance += distance / 6;
					if (difference > 16384) distance += distance / 4;
				}
				const bool type_matches = match && candidate->type == match->type;
				int32_t score = int32_t(type_matches) + int32_t(distance < definition->critical_distance);
				if ((score > 0 || !match) && targets(candidate) && candidate->target_monster_index == monster_index) ++score;
				if (best == NONE)
				{
					best = candidate_index, best_score = score, best_distance = distance;
					continue;
				}
				if (candidate->extra_flags & _monster_cannot_be_autotargeted_extra_flag) continue;
				const bool closes = facing_rule && (monster->flags & _monster_should_close_on_target_flag) && distance < best_distance
					&& (!match || type_matches);
				if (score > best_score || (score == best_score && distance < best_distance) || closes)
				{
					best = candidate_index, best_score = score, best_distance = distance;
				}
			}
		}
	}
	return best;
}

// A crowd of count units of the four kinds, both teams, placed at random in
// a square of the given side (in cells) from (6, 6).
std::vector<int16_t> place_random_crowd(std::mt19937 &random, int count, double spread)
{
	const char *const kinds[] = {"swrd", "arch", "lobr", "fixp"};
	std::vector<int16_t> units;
	for (int i = 0; i < count; ++i)
	{
		const double x = 6 + std::uniform_real_distribution<double>(0, spread)(random);
		const double y = 6 + std::uniform_real_distribution<double>(0, spread)(random);
		const int16_t unit = fight_place_unit(kinds[random() % 4], int16_t(random() % 2), x, y, angle(random() % 65536));
		if (unit != NONE) units.push_back(unit);
	}
	return units;
}

TEST(monster_targeting, the_scan_answers_as_its_plain_rule_in_crowded_scenes)
{
	// Crowds of both teams, several units a cell, with targets, orders,
	// retreats, media, invisibility, berserk and confused units, units not
	// to be targeted automatically and an alliance drawn at random; every
	// unit scans in every mode it may and gets the plain rule's answer.
	for (uint32_t seed = 1; seed <= 12; ++seed)
	{
		SCOPED_TRACE(seed);
		std::mt19937 random(seed);
		auto chance = [&](int percent) { return int(random() % 100) < percent; };
		int32_t compared = 0, mismatched = 0, chosen = 0;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			if (seed % 3 == 0)
			{
				::game->option_flags |= _game_option_allow_alliances_flag;
				ally_with_team(int16_t(seed % 2), int16_t(1 - seed % 2), true);
			}
			const std::vector<int16_t> units = place_random_crowd(random, 48, 6 + seed % 4 * 4); // crowded to loose
			struct kept_state
			{
				uint32_t flags, extra_flags, object_flags;
			};
			std::vector<kept_state> kept;
			for (int16_t unit : units)
			{
				monster_data *monster = get_monster_data(unit);
				object_data *object = fight_object(unit);
				kept.push_back({monster->flags, monster->extra_flags, object->flags});
				if (chance(70)) fight_set_target(unit, units[random() % units.size()]);
				else drop_target(unit);
				monster->desired_yaw = angle(random() % 65536);
				const struct
				{
					int percent;
					uint32_t flag;
				} flags[] = {{15, _monster_responding_to_target_command_flag}, {10, _monster_needs_to_retreat_flag},
					{30, _monster_should_close_on_target_flag}, {4, _monster_has_left_the_mesh_flag}},
				  extra_flags[] = {{15, _monster_cannot_be_autotargeted_extra_flag}, {25, _monster_failed_to_attack_extra_flag},
					  {4, _monster_is_confused_extra_flag}, {6, _monster_is_berserk_extra_flag}},
				  object_flags[] = {{5, _object_is_invisible_flag}, {8, _object_wholly_under_media_flag}};
				for (const auto &f : flags)
					if (chance(f.percent)) monster->flags |= f.flag;
				for (const auto &f : extra_flags)
					if (chance(f.percent)) monster->extra_flags |= f.flag;
				for (const auto &f : object_flags)
					if (chance(f.percent)) object->flags |= f.flag;
			}
			for (int16_t unit : units)
			{
				const monster_data *monster = get_monster_data(unit);
				const bool has_target = (monster->flags & _monster_has_valid_target_index_flag) && monster->target_monster_index != NONE;
				for (int16_t mode : {_target_scan_periodic, _target_scan_target_died, _target_scan_second_target_died, _target_scan_becoming_idle})
				{
					if (mode != _target_scan_periodic && mode != _target_scan_becoming_idle && !has_target) continue;
					const int16_t expected = plain_target_scan(unit, mode);
					const int16_t found = closest_most_appropriate_target(unit, mode);
					++compared;
					if (expected != NONE) ++chosen;
					if (found != expected)
					{
						++mismatched;
						ADD_FAILURE() << "unit " << unit << " mode " << mode << ": " << found << " against " << expected;
					}
				}
			}
			for (size_t i = 0; i < units.size(); ++i)
			{
				monster_data *monster = get_monster_data(units[i]);
				monster->flags = kept[i].flags;
				monster->extra_flags = kept[i].extra_flags;
				fight_object(units[i])->flags = kept[i].object_flags;
				drop_target(units[i]);
			}
		};
		play_fight(game);
		EXPECT_GT(compared, 100);
		EXPECT_GT(chosen, compared / 3) << "most scans find someone";
		EXPECT_EQ(mismatched, 0);
	}
}

// Every byte of the unit and object tables and the random seed: what the
// slow schedule's scan and switch may write.
std::vector<uint8_t> unit_and_object_state(void)
{
	std::vector<uint8_t> state;
	auto append = [&state](const void *data, size_t size) {
		const uint8_t *bytes = static_cast<const uint8_t *>(data);
		state.insert(state.end(), bytes, bytes + size);
	};
	append(monster_data_array->data, size_t(std::max<int16_t>(0, monster_data_array->count)) * size_t(monster_data_array->size));
	append(object_data_table->data, size_t(std::max<int16_t>(0, object_data_table->maximum_count)) * size_t(object_data_table->size));
	const uint32_t seed = get_random_seed();
	append(&seed, sizeof seed);
	return state;
}

// The slow schedule's scan and switch without the shortcut.
void plain_periodic_scan(int16_t monster_index)
{
	const int16_t target = closest_most_appropriate_target(monster_index, _target_scan_periodic);
	if (target != NONE)
		try_and_switch_target_indexes(monster_index, target, _switch_target_activate_adjacents_flag | _switch_target_suppress_melee_attacks_flag);
}

TEST(monster_targeting, the_periodic_scan_is_passed_over_only_where_it_changes_nothing)
{
	// A unit at (10.5, 10.5) with a target eight cells east; an enemy swordsman
	// closer, within the critical distance, targets the unit and would be
	// taken by any unit free to switch. Each case sets one condition and the
	// shortcut must be taken exactly where the plain scan and switch leave
	// every record as it was.
	struct scene
	{
		const char *name;
		const char *kind;
		bool targets_back, target_flag_lost, melee_damage, failed, does_not_close, candidate_hidden, no_target;
		bool passed_over;
	};
	const scene scenes[] = {
		{"target targets back", "swrd", true, false, false, false, false, false, false, true},
		{"target hit in melee", "swrd", false, false, true, false, false, false, false, true},
		{"archer targeted back", "lobr", true, false, false, false, false, false, false, true},
		{"failed melee unit", "swrd", true, false, false, true, false, false, false, true},
		{"keeps its only target", "swrd", true, false, false, false, false, true, false, true},
		{"target targets another", "swrd", false, false, false, false, false, false, false, false},
		{"target's index without its flag", "swrd", true, true, false, false, false, false, false, false},
		{"failed archer", "lobr", true, false, false, true, false, false, false, false},
		{"melee unit that does not close", "swrd", true, false, false, false, true, true, false, false},
		{"no target", "swrd", false, false, false, false, false, false, true, false},
	};
	for (const scene &s : scenes)
	{
		SCOPED_TRACE(s.name);
		bool played = false;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t unit = fight_place_unit(s.kind, 0, 10.5, 10.5);
			const int16_t target = fight_place_unit("swrd", 1, 18.5, 10.5);
			const int16_t candidate = fight_place_unit("swrd", 1, 11.3, 10.5);
			const int16_t bystander = fight_place_unit("swrd", 1, 14.5, 14.5);
			ASSERT_NE(bystander, NONE);
			for (int16_t placed : {unit, target, candidate, bystander}) drop_target(placed);
			if (!s.no_target) fight_set_target(unit, target);
			fight_set_target(target, s.targets_back ? unit : bystander);
			if (s.target_flag_lost) get_monster_data(target)->flags &= ~_monster_has_valid_target_index_flag;
			fight_set_target(candidate, unit);
			monster_data *monster = get_monster_data(unit);
			if (s.melee_damage) monster->flags |= _monster_target_has_caused_melee_damage_flag;
			if (s.failed) monster->extra_flags |= _monster_failed_to_attack_extra_flag;
			if (s.candidate_hidden) fight_object(candidate)->flags |= _object_is_invisible_flag;
			monster_definition *definition = get_monster_definition(monster->type);
			const uint16_t hack_flags = definition->hack_flags;
			if (s.does_not_close) definition->hack_flags |= _hack_doesnt_close_on_target_flag;

			EXPECT_EQ(periodic_target_scan_changes_nothing(unit), s.passed_over);
			const std::vector<uint8_t> before = unit_and_object_state();
			plain_periodic_scan(unit);
			EXPECT_EQ(unit_and_object_state() == before, s.passed_over) << "the plain path changes something exactly in the near misses";
			definition->hack_flags = hack_flags;
			played = true;
		};
		play_fight(game);
		EXPECT_TRUE(played);
	}
}

TEST(monster_targeting, the_periodic_scan_passed_over_changes_nothing_in_crowded_scenes)
{
	// Crowds of both teams with targets drawn at random, some returned, some
	// hit in melee, failed attacks: wherever the slow schedule would scan and
	// the shortcut passes over, the plain scan and switch write nothing.
	for (uint32_t seed = 1; seed <= 6; ++seed)
	{
		SCOPED_TRACE(seed);
		std::mt19937 random(seed);
		auto chance = [&](int percent) { return int(random() % 100) < percent; };
		int32_t passed_over = 0, scanned = 0;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const std::vector<int16_t> units = place_random_crowd(random, 40, 10);
			for (int16_t unit : units)
			{
				monster_data *monster = get_monster_data(unit);
				if (chance(80)) fight_set_target(unit, units[random() % units.size()]);
				else drop_target(unit);
				if (chance(20)) monster->flags |= _monster_target_has_caused_melee_damage_flag;
				if (chance(25)) monster->extra_flags |= _monster_failed_to_attack_extra_flag;
				if (chance(20)) monster->flags |= _monster_should_close_on_target_flag;
			}
			// Targets returned often, as in a fight.
			for (int16_t unit : units)
			{
				const monster_data *monster = get_monster_data(unit);
				if ((monster->flags & _monster_has_valid_target_index_flag) && chance(50)) fight_set_target(monster->target_monster_index, unit);
			}
			for (int16_t unit : units)
			{
				if (!periodic_target_scan_changes_nothing(unit)) continue;
				const std::vector<uint8_t> before = unit_and_object_state();
				plain_periodic_scan(unit);
				++passed_over;
				if (closest_most_appropriate_target(unit, _target_scan_periodic) != NONE) ++scanned;
				EXPECT_TRUE(unit_and_object_state() == before) << "unit " << unit;
			}
		};
		play_fight(game);
		EXPECT_GT(passed_over, 5);
		EXPECT_GT(scanned, passed_over / 2) << "most of them find a candidate";
	}
}

TEST(monster_targeting, the_range_test_says_close_in_hold_or_back_off)
{
	const struct
	{
		double target_x; // cells; the archer stands at 10.5
		int32_t expected;
	} cases[] = {
		{11.0, 256 - 512}, // 256 away: 256 inside the minimum of 512
		{14.5, 0},         // 2048 away: in position
		{20.5, 5120 - 3584},
	};
	for (const auto &c : cases)
	{
		int32_t answer = -1;
		world_point2d destination = {}, own = {};
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, c.target_x, 4.5);
			monster_data *monster = get_monster_data(archer);
			fight_set_target(archer, target);
			monster->attack_timer = 0;
			monster->path_destination = {1, 1};
			answer = linear_distance_to_best_point_of_attack(archer);
			destination = monster->path_destination;
			own = {fight_object(archer)->location.position.x, fight_object(archer)->location.position.y};
		};
		play_fight(game);
		EXPECT_EQ(answer, c.expected) << c.target_x;
		if (c.expected == 0)
		{
			EXPECT_EQ(destination.x, own.x) << "in position, it stays";
		}
	}
}

TEST(monster_targeting, a_shots_reach_below_its_minimum_is_raised_to_the_minimum)
{
	// The archer's bow given a maximum of 256, below its minimum of 512; a
	// target 2048 away at the archer's height, or 128 below it (which adds
	// 128 * (0xCC0000 / 64) / 65536 = 408 to the reach): the range test's
	// answer is the distance past the reach, never less than the minimum.
	const struct
	{
		int32_t below;
		int32_t expected;
	} cases[] = {{0, 2048 - 512}, {128, 2048 - (256 + 408)}};
	for (const auto &c : cases)
	{
		int32_t answer = -1, height_difference = -1;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, 14.5, 4.5);
			drop_target(target);
			fight_set_target(archer, target);
			monster_data *monster = get_monster_data(archer);
			monster->attack_timer = 0;
			object_data *target_object = fight_object(target);
			target_object->location.position.z = fight_object(archer)->location.position.z + target_object->height0 - c.below;
			world_point3d feet;
			get_monster_target_location(archer, &feet, 0, 0);
			height_difference = fight_object(archer)->location.position.z - feet.z;
			monster_attack_definition *bow = &get_monster_definition(monster->type)->attacks[0];
			const int16_t kept = bow->maximum_range;
			bow->maximum_range = 256;
			answer = linear_distance_to_best_point_of_attack(archer);
			bow->maximum_range = kept;
		};
		play_fight(game);
		EXPECT_EQ(height_difference, c.below);
		EXPECT_EQ(answer, c.expected) << c.below;
	}
}

TEST(monster_targeting, attacks_are_chosen_by_range_and_the_closest_range_rule)
{
	// A careful archer given three attacks: 0 its bow (primary, 512 to
	// 3584), 1 a javelin (1024 at most), 2 a dagger (600 at most); it closes
	// on its target, so its secondary attacks count.
	const struct
	{
		double target_x; // cells from the archer at 10.5
		bool closest_rule;
		int16_t mode;
		int16_t expected;
	} cases[] = {
		{11.28, false, _choose_best_immediate_attack, 1}, // 400: below the bow, the javelin is first in range
		{11.28, true, _choose_best_immediate_attack, 2},  // 400: the dagger has the shortest reach
		{11.87, true, _choose_best_immediate_attack, 0},  // 700: beyond the bow's minimum, the primary bow
		{11.87, false, _choose_best_immediate_attack, 0},
		{20.5, false, _choose_best_immediate_attack, NONE}, // 5120: nothing reaches
		{20.5, false, _choose_best_possible_attack, 2},     // the last that could
		{20.5, true, _choose_best_possible_attack, 0},
	};
	for (const auto &c : cases)
	{
		int16_t chosen = -2;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("care", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, c.target_x, 4.5);
			monster_data *monster = get_monster_data(archer);
			monster_definition *definition = get_monster_definition(monster->type);
			definition->number_of_attacks = 3;
			definition->attacks[1] = definition->attacks[0];
			definition->attacks[1].flags = 0;
			definition->attacks[1].minimum_range = 0;
			definition->attacks[1].maximum_range = 1024;
			definition->attacks[2] = definition->attacks[1];
			definition->attacks[2].maximum_range = 600;
			fight_set_target(archer, target);
			monster->flags |= _monster_should_close_on_target_flag;
			if (c.closest_rule) monster->extra_flags |= _monster_should_use_closest_range_attack_extra_flag;
			chosen = choose_monster_attack_index(archer, c.mode);
		};
		play_fight(game);
		EXPECT_EQ(chosen, c.expected) << c.target_x << " rule " << c.closest_rule << " mode " << c.mode;
	}
}

TEST(monster_targeting, the_range_test_chooses_the_attack_by_the_feet_and_measures_where_the_target_will_be)
{
	// The careful archer with the bow (512 to 3584) and the javelin (up to
	// 1024) before its attack timer runs out; its target, about 400 away,
	// moves away 110 a tick. The attack is chosen by where the target stands
	// (the javelin, below the bow's minimum), the range is measured to where
	// it will be when the timer runs out (which the bow would reach).
	const int16_t timers[] = {-1, 0, 10};
	for (int16_t timer : timers)
	{
		int32_t answer = -1, standing = -1;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("care", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, 11.28, 4.5);
			monster_data *monster = get_monster_data(archer);
			monster_definition *definition = get_monster_definition(monster->type);
			definition->number_of_attacks = 2;
			definition->attacks[1] = definition->attacks[0];
			definition->attacks[1].flags = 0;
			definition->attacks[1].minimum_range = 0;
			definition->attacks[1].maximum_range = 1024;
			fight_set_target(archer, target);
			monster->flags |= _monster_should_close_on_target_flag;
			monster->attack_timer = timer;
			fight_object(target)->location.velocity = {110, 0, 0};
			standing = fight_object(target)->location.position.x - fight_object(archer)->location.position.x;
			answer = linear_distance_to_best_point_of_attack(archer);
		};
		play_fight(game);
		ASSERT_LT(standing, 512);
		EXPECT_EQ(answer, timer > 0 ? standing + timer * 110 - 1024 : 0) << "timer " << timer;
	}
}

TEST(monster_targeting, usability_needs_ammunition_and_mana)
{
	struct usability
	{
		int8_t ammunition;
		int16_t repetitions;
		bool special;
		int16_t mana, mana_cost;
		bool usable;
	};
	const usability cases[] = {
		{3, 1, false, 0, 0, true},
		{0, 1, false, 0, 0, false},      // out of arrows
		{3, -4, false, 0, 0, false},     // refills when empty: refused while it has some
		{3, -4, true, 0, 0, true},       // unless it is a special ability
		{0, -4, false, 0, 0, true},
		{3, 1, false, 256, 512, false},  // not enough mana
		{3, 1, false, 512, 512, true},
		{3, 1, false, 0, -256, true},    // gives mana below the maximum
		{3, 1, false, 256, -256, false}, // would pass the maximum of 256
	};
	for (const usability &c : cases)
	{
		bool usable = !c.usable;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			monster_data *monster = get_monster_data(archer);
			monster_definition *definition = get_monster_definition(monster->type);
			definition->maximum_mana = 256;
			definition->attacks[0].repetitions = c.repetitions;
			definition->attacks[0].mana_cost = c.mana_cost;
			if (c.special) definition->attacks[0].flags |= _monster_attack_is_special_ability_flag;
			monster->ammunition_count = c.ammunition;
			monster->mana = c.mana;
			usable = validate_monster_attack_use(archer, 0);
		};
		play_fight(game);
		EXPECT_EQ(usable, c.usable) << int(c.ammunition) << " " << c.repetitions << " " << c.mana << " " << c.mana_cost;
	}
}

TEST(monster_targeting, friendly_fire_is_refused_with_allies_at_the_target)
{
	const struct
	{
		bool ally_beside_target;
		bool ordered;
		bool aimed;
	} cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
	for (const auto &c : cases)
	{
		bool aimed = !c.aimed;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t archer = fight_place_unit("care", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, 14.5, 4.5, 32768);
			if (c.ally_beside_target) fight_place_unit("swrd", 0, 14.5, 4.9);
			fight_set_target(archer, target);
			if (c.ordered) get_monster_data(archer)->flags |= _monster_responding_to_target_command_flag;
			aimed = handle_monster_attack(archer, 0, _attack_aim);
		};
		play_fight(game);
		EXPECT_EQ(aimed, c.aimed) << c.ally_beside_target << " " << c.ordered;
	}
}

} // namespace

TEST(monster_targeting, a_chased_target_is_led_by_half_its_velocity_and_a_standing_one_aimed_at)
{
	const struct
	{
		int16_t vx, vy;
	} cases[] = {{0, 0}, {40, 0}, {0, 40}, {-30, 20}};
	for (const auto &c : cases)
	{
		bool aimed = false;
		world_point2d lead = {}, target_at = {};
		int32_t speed = 0;
		fight_game game;
		game.ticks = 2;
		game.watch = [&](int32_t game_time) {
			if (game_time != 1) return;
			const int16_t chaser = fight_place_unit("swrd", 0, 10.5, 4.5);
			const int16_t target = fight_place_unit("swrd", 1, 14.5, 6.5);
			fight_object(target)->location.velocity = {c.vx, c.vy, 0};
			speed = get_monster_data(chaser)->base_movement_speed;
			target_at = {fight_object(target)->location.position.x, fight_object(target)->location.position.y};
			aimed = aim_monster(chaser, target, &lead);
		};
		play_fight(game);
		ASSERT_TRUE(aimed) << c.vx << "," << c.vy;
		// The lead point lies where the target gets at half its velocity
		// in the time the chaser needs to run there at its own speed.
		const double dx = lead.x - target_at.x, dy = lead.y - target_at.y;
		if (c.vx == 0 && c.vy == 0)
		{
			EXPECT_EQ(dx, 0);
			EXPECT_EQ(dy, 0);
			continue;
		}
		const double time = c.vx ? dx / (c.vx - c.vx / 2) : dy / (c.vy - c.vy / 2);
		EXPECT_GT(time, 0) << c.vx << "," << c.vy;
		EXPECT_EQ(dx, (c.vx - c.vx / 2) * time) << c.vx << "," << c.vy;
		EXPECT_EQ(dy, (c.vy - c.vy / 2) * time) << c.vx << "," << c.vy;
		const double run = std::hypot(lead.x - 10.5 * double(WORLD_ONE), lead.y - 4.5 * double(WORLD_ONE));
		EXPECT_NEAR(run / speed, time, 16) << c.vx << "," << c.vy;
	}
}
