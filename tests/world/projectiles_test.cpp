// Projectiles on a generated map: creation and its draws, crowding, the
// nearby target, owners, groups and their parts, detonation, promotion and
// its depth limit, lightning projectiles without a target, dormancy and
// waking, the reaction to damage, object fades and the marker handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "projectile_test_support.h"

namespace {

// The helpers build definitions from the plain defaults, so each test states only the fields it
// depends on.
class projectiles_test : public projectile_world_test
{
protected:
	// Sets only the lower bound of the damage, which is what lets tests expect an exact amount
	// such as 80.
	static projectile_definition damaging(int16_t amount, int16_t type = _damage_steel_slashing)
	{
		projectile_definition definition = plain_projectile();
		definition.damage.type = type;
		definition.damage.damage_lower_bound = amount;
		return definition;
	}

	// Starts from the default group and fills in one part, with the count given as a lower bound
	// only. Tests that need a second part copy the first and raise the number of parts.
	static projectile_group_definition group_of(int16_t projectile_type, int16_t count, uint32_t part_flags = 0)
	{
		projectile_group_definition group = *get_default_projectile_group_definition();
		group.number_of_parts = 1;
		group.parts[0].projectile_type = projectile_type;
		group.parts[0].count_lower_bound = count;
		group.parts[0].flags = part_flags;
		return group;
	}
};

} // namespace

// The test takes the draws itself from a seed, sets the same seed again and lets the creation take
// them. Any added, dropped or reordered draw shifts the values that follow, and that would change
// the course of a seeded game.
TEST_F(projectiles_test, a_new_projectile_draws_its_scale_inertia_spread_lifespan_and_delay_in_order)
{
	projectile_definition definition = plain_projectile();
	// Inertia is a fraction of 256. The draw adds 0 to 255, so the factor runs from 128 (half the
	// requested velocity) to 383, about one and a half times.
	definition.inertia_lower_bound = 128;
	definition.inertia_delta = 256;
	definition.random_initial_velocity = 10;
	definition.lifespan_lower_bound = 30;
	definition.lifespan_delta = 60;
	definition.delay_lower_bound = 0;
	definition.delay_delta = 0;
	definition.flags = _projectile_is_guided_flag;
	const int16_t type = add_projectile_definition(definition);

	set_random_seed(2024);
	const uint16_t inertia_draw = vael_random();
	// Initialisers in braces are evaluated from left to right, so the three draws belong to i, j
	// and k in that order.
	const uint16_t spread[3] = {vael_random(), vael_random(), vael_random()};
	const uint16_t lifespan_draw = vael_random();
	set_random_seed(2024);
	const int16_t index = shoot(type, {5000, 6000, 300}, {100, -40, 20});
	ASSERT_NE(index, NONE);
	const projectile_data *projectile = get_projectile_data(index);
	const object_data *object = get_object_data(projectile->object_index);
	ASSERT_NE(object, nullptr);
	EXPECT_EQ(object->owner, _object_is_projectile);
	EXPECT_EQ(object->owner_index, index);
	const int32_t inertia = 128 + ((256 * inertia_draw) >> 16);
	// A spread of 10 gives 21 steps: the scaled draw is 0 to 20, and taking 10 off makes it -10 to
	// 10. With an inertia of 128 the requested 100 becomes 50 before the spread is added.
	const int16_t i = int16_t(((100 * inertia) >> 8) + ((spread[0] * 21) >> 16) - 10);
	// The shift rounds a negative product down, not toward zero: -40 x 200 = -8000 gives -32,
	// where a division would give -31. The expected value has to use the shift as well.
	const int16_t j = int16_t(((-40 * inertia) >> 8) + ((spread[1] * 21) >> 16) - 10);
	const int16_t k = int16_t(((20 * inertia) >> 8) + ((spread[2] * 21) >> 16) - 10);
	EXPECT_EQ(object->location.velocity.i, i);
	EXPECT_EQ(object->location.velocity.j, j);
	EXPECT_EQ(object->location.velocity.k, k);
	// The draw adds 0 to 59, so the lifespan lies from 30 to 89 ticks.
	EXPECT_EQ(projectile->lifespan, 30 + ((60 * lifespan_draw) >> 16));
	EXPECT_EQ(projectile->delay, 0);
	// Taken from the final velocity, after inertia and spread, and from its horizontal part only.
	EXPECT_EQ(projectile->guided_speed, isqrt(uint32_t(i * i + j * j)));
	EXPECT_EQ(projectile->last_distance_to_target, NONE);
	EXPECT_FALSE(projectile->flags & _projectile_has_no_lifespan_flag);

	// A spread from 16384 up (a tag may hold any 16-bit value) is drawn
	// without a 32-bit overflow, as the smaller ones are.
	definition.random_initial_velocity = 20000;
	// 256 leaves the velocity as requested, and a delta of 0 takes no draw, so the spread now gets
	// the first three.
	definition.inertia_lower_bound = 256;
	definition.inertia_delta = 0;
	const int16_t wide = add_projectile_definition(definition);
	set_random_seed(2024);
	const uint16_t wide_draws[3] = {vael_random(), vael_random(), vael_random()};
	set_random_seed(2024);
	const object_data *wide_object = get_object_data(get_projectile_data(shoot(wide, {5000, 6000, 300}, {100, -40, 20}))->object_index);
	// The range is 2 x 20000 + 1 = 40001 steps, and 40001 x 65535 is about 2.6 thousand million,
	// past the signed 32-bit limit. At 16383 the product still fits; at 16384 it no longer does.
	EXPECT_EQ(wide_object->location.velocity.i, int16_t(100 + ((int64_t(wide_draws[0]) * 40001) >> 16) - 20000)) << "no inertia draw of delta 0";
	EXPECT_EQ(wide_object->location.velocity.k, int16_t(20 + ((int64_t(wide_draws[2]) * 40001) >> 16) - 20000));

	// Both lifespan bounds 0: no lifespan from 1701.
	for (int16_t version : {1700, 1701})
	{
		set_current_game_play_version(version);
		const int16_t endless = shoot(add_projectile_definition(plain_projectile()), {5000, 5000, 0});
		EXPECT_EQ((get_projectile_data(endless)->flags & _projectile_has_no_lifespan_flag) != 0, version == 1701);
	}
}

// What may still be made depends on how full the array is. Blood stops at 925 in use and idle
// animations at 985, while a projectile that does damage is made until all 1024 slots are taken.
TEST_F(projectiles_test, crowding_spares_arrows_and_drops_blood_and_idle_animations)
{
	projectile_definition blood_definition = plain_projectile();
	blood_definition.flags = _projectile_bloodies_landscape_flag;
	const int16_t blood = add_projectile_definition(blood_definition);
	const int16_t arrow = add_projectile_definition(damaging(100));
	projectile_definition spark_definition = plain_projectile();
	spark_definition.flags = _projectile_detonates_when_animation_loops_flag;
	const int16_t spark = add_projectile_definition(spark_definition);
	// The same animation as the spark, but with a detonation group, so dropping it would lose more
	// than a picture.
	projectile_definition fizzle_definition = spark_definition;
	fizzle_definition.detonation_projectile_group_type = 0;
	const int16_t fizzle = add_projectile_definition(fizzle_definition);
	projectile_definition heavy_definition = plain_projectile(-2);
	heavy_definition.flags = _projectile_detonates_when_animation_loops_flag;
	const int16_t heavy = add_projectile_definition(heavy_definition);

	struct row
	{
		int16_t in_use;
		int16_t version;
		int16_t type;
		bool made;
	};
	const row rows[] = {
		{924, 1800, blood, true},
		{925, 1800, blood, false},
		{925, 1800, arrow, true},
		{925, 1300, blood, true}, // no crowding at 1300
		{984, 1800, spark, true},
		{985, 1800, spark, false},
		{985, 1800, fizzle, true}, // it still makes something
		{985, 1800, heavy, true}, // its object falls
		{1023, 1800, arrow, true},
		{1024, 1800, arrow, false}, // the array is full
	};
	// The filler has neither the blood nor the animation flag, so it can fill the array right up
	// to the last slot.
	const int16_t filler = add_projectile_definition(plain_projectile());
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << r.in_use << " in use, version " << r.version << ", type " << r.type);
		// Set before the array is filled, so the filler is made under the same rules as the
		// projectile under test.
		set_current_game_play_version(r.version);
		clear_projectiles();
		while (live_projectiles() < r.in_use) ASSERT_NE(shoot(filler, {3000, 3000, 0}), NONE);
		EXPECT_EQ(shoot(r.type, {4000, 4000, 0}) != NONE, r.made);
	}
}

// The launch point is in cell (10, 10), so a radius of 2 covers cells 8 to 12 on each axis. An
// exclusion radius of 1 takes out only the centre cell: the unit in cell 11 can still be chosen.
TEST_F(projectiles_test, a_projectile_that_chooses_a_target_takes_the_nearest_unit_in_its_window)
{
	projectile_definition definition = damaging(10);
	definition.flags = _projectile_chooses_nearby_target_flag;
	definition.nearby_target_radius = 2; // 5 x 5 cells
	definition.exclude_nearby_target_radius = 1; // the middle cell skipped from 1511
	const int16_t seeker = add_projectile_definition(definition);
	const world_point3d launch = {10 * 512 + 256, 10 * 512 + 256, 0};

	const int16_t in_middle = add_unit(10 * 512 + 300, 10 * 512 + 300);
	// 356 units from the launch point along x. The unit in the middle cell is nearer, at 44 on
	// each axis, so choosing this one shows the exclusion at work.
	const int16_t near_one = add_unit(11 * 512 + 100, 10 * 512 + 256);
	const int16_t far_one = add_unit(12 * 512 + 400, 12 * 512 + 400);
	add_unit(13 * 512 + 10, 10 * 512 + 256); // outside the window

	new_projectile_data data = request(seeker, launch);
	int16_t index = new_projectile(&data);
	ASSERT_NE(index, NONE);
	EXPECT_EQ(get_projectile_data(index)->target_monster_index, near_one) << "the middle cell is excluded";
	// Choosing a target marks its object, which is how several seekers launched together spread
	// over different units.
	EXPECT_TRUE(get_object_data(units[size_t(near_one)].object_index)->flags & _object_was_chosen_to_take_damage_flag);

	// Chosen units are passed over; before 1511 nothing is excluded.
	data = request(seeker, launch);
	EXPECT_EQ(get_projectile_data(new_projectile(&data))->target_monster_index, far_one);
	set_current_game_play_version(1510);
	// With all marks cleared and no exclusion at 1510, the nearest unit of all wins, the one in
	// the middle cell.
	for (const test_unit &unit : units) get_object_data(unit.object_index)->flags &= ~_object_was_chosen_to_take_damage_flag;
	data = request(seeker, launch);
	EXPECT_EQ(get_projectile_data(new_projectile(&data))->target_monster_index, in_middle);

	// Nothing to choose: no projectile.
	for (const test_unit &unit : units) get_object_data(unit.object_index)->flags |= _object_was_chosen_to_take_damage_flag;
	const int16_t before = live_projectiles();
	data = request(seeker, launch);
	EXPECT_EQ(new_projectile(&data), NONE);
	// The refusal must leave no half-made projectile behind in the array.
	EXPECT_EQ(live_projectiles(), before);
}

TEST_F(projectiles_test, owners_pass_on_to_what_a_projectile_makes)
{
	const int16_t archer = add_unit(2000, 2000);
	// Where a projectile came from is read off its owner unit and stays with it as a flag, which
	// the contrail below takes over in turn.
	units[size_t(archer)].origin_flags = _projectile_originated_from_ambient_life_monster_flag;
	const int16_t enemy = add_unit(9000, 2000);
	const int16_t arrow_type = add_projectile_definition(damaging(50));
	new_projectile_data data = request(arrow_type, {2100, 2000, 50});
	data.owner_monster_index = archer;
	data.target_monster_index = enemy;
	data.flags = _projectile_is_smoking_flag;
	const int16_t arrow = new_projectile(&data);
	const projectile_data *projectile = get_projectile_data(arrow);
	EXPECT_EQ(projectile->owner_monster_index, archer);
	EXPECT_EQ(projectile->owner_unit_index, units[size_t(archer)].unit_type);
	EXPECT_EQ(projectile->original_owner_unit_index, units[size_t(archer)].unit_type);
	EXPECT_TRUE(projectile->flags & _projectile_originated_from_ambient_life_monster_flag);
	const object_data *object = get_object_data(projectile->object_index);
	EXPECT_EQ(object->transparent_object_index, units[size_t(archer)].object_index) << "it does not hit its archer";
	EXPECT_EQ(object->color_table_permutation, 4);

	// A contrail of it (owner projectile) takes its owners and its target.
	const int16_t trail_type = add_projectile_definition(plain_projectile());
	new_projectile_data trail = request(trail_type, {2100, 2000, 50});
	trail.owner_projectile_index = arrow;
	// A scale of 0 in the request does not mean no damage: the projectile ends up with 256, the
	// full amount.
	trail.damage_scale = 0;
	const projectile_data *contrail = get_projectile_data(new_projectile(&trail));
	EXPECT_EQ(contrail->owner_monster_index, archer);
	EXPECT_EQ(contrail->target_monster_index, enemy);
	EXPECT_EQ(contrail->damage_scale, 256);
	EXPECT_TRUE(contrail->flags & _projectile_originated_from_ambient_life_monster_flag);

	// A dying unit is forgotten as owner and as target.
	kill_unit(archer);
	EXPECT_EQ(get_projectile_data(arrow)->owner_monster_index, NONE);
	kill_unit(enemy);
	EXPECT_EQ(get_projectile_data(arrow)->target_monster_index, NONE);
}

// The detonation is called directly, without a tick, so nothing moves and the obstacle is the one
// passed in.
TEST_F(projectiles_test, a_detonation_damages_its_obstacle_and_makes_its_group)
{
	const int16_t archer = add_unit(2000, 2000);
	const int16_t target = add_unit(6000, 6000);
	const int16_t debris_type = add_projectile_definition(plain_projectile());
	const int16_t group = add_group_definition(group_of(debris_type, 3));
	projectile_definition definition = damaging(80);
	definition.detonation_projectile_group_type = group;
	definition.detonation_velocity = 40;
	definition.promotion_on_detonation_fraction = 0;
	definition.flags = _projectile_makes_owner_monster_visible_flag;
	const int16_t type = add_projectile_definition(definition);

	new_projectile_data data = request(type, {6000, 5950, 20}, {0, 30, 0});
	data.owner_monster_index = archer;
	const int16_t index = new_projectile(&data);
	// Creation takes draws too, so the seed is set after it, right before the call whose draw
	// matters.
	set_random_seed(seed_drawing(1)); // not 0: no promotion
	detonate_projectile(nullptr, 0, index, units[size_t(target)].object_index, false);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].monster_index, target);
	EXPECT_EQ(hits[0].damage, 80);
	EXPECT_EQ(hits[0].owner_monster_index, archer);
	EXPECT_EQ(get_projectile_data(index), nullptr) << "removed with its object";
	// The detonated projectile no longer counts, which leaves exactly the debris.
	EXPECT_EQ(live_projectiles(), 3) << "the group's three parts";
	EXPECT_EQ(revealed, std::vector<int16_t>{archer});
	EXPECT_LT(get_object_data(units[size_t(target)].object_index)->vitality, 256);

	// A projectile that cannot detonate does nothing; one that remains stays.
	const int16_t dud = shoot(type, {9000, 9000, 0});
	get_projectile_data(dud)->flags |= _projectile_cannot_detonate_flag;
	detonate_projectile(nullptr, 0, dud, NONE, false);
	EXPECT_NE(get_projectile_data(dud), nullptr);
	const int16_t lasting = shoot(type, {9000, 9000, 0});
	set_random_seed(seed_drawing(1));
	// The last argument keeps the projectile after its detonation. The flag checked below must
	// then be off, or it would be due to detonate again.
	detonate_projectile(nullptr, 0, lasting, NONE, true);
	ASSERT_NE(get_projectile_data(lasting), nullptr);
	EXPECT_FALSE(get_projectile_data(lasting)->flags & _projectile_detonates_immediately_flag);
}

// The draw is compared with the fraction inclusively. With a fraction of 0 a draw of 0 promotes
// and a draw of 1 does not, so about one detonation in 65536 promotes.
TEST_F(projectiles_test, a_promotion_fraction_of_0_still_promotes_on_a_draw_of_0)
{
	const int16_t promoted_type = add_projectile_definition(plain_projectile());
	projectile_definition definition = damaging(80);
	definition.promotion_on_detonation_fraction = 0;
	definition.promoted_projectile_tag = make_tag("prmo");
	definition.promoted_projectile_type = promoted_type;
	const int16_t type = add_projectile_definition(definition);
	const int16_t unit = add_unit(7000, 7000);
	struct row
	{
		uint16_t draw;
		bool promotes;
	};
	for (const row r : {row{0, true}, row{1, false}})
	{
		SCOPED_TRACE(testing::Message() << "draw " << r.draw);
		hits.clear();
		const int16_t index = shoot(type, {7000, 7000, 0});
		// Counted after the shot, so it includes the projectile about to detonate. A promotion
		// leaves the count as it was, and a plain detonation lowers it by one.
		const int16_t before = live_projectiles();
		set_random_seed(seed_drawing(r.draw));
		detonate_projectile(nullptr, 0, index, units[size_t(unit)].object_index, false);
		EXPECT_EQ(get_projectile_data(index), nullptr);
		EXPECT_EQ(hits.empty(), r.promotes) << "a promotion does no damage";
		EXPECT_EQ(live_projectiles(), r.promotes ? before : before - 1) << "the promoted projectile takes its place";
	}
}

// Each level creates a projectile that detonates during its own creation and so starts the next
// level. Only the depth limit ends this recursion.
TEST_F(projectiles_test, a_promotion_chain_stops_after_256_levels_with_one_message)
{
	// A projectile that detonates at once and always promotes into itself.
	projectile_definition definition = plain_projectile();
	definition.flags = _projectile_definition_detonates_immediately_flag;
	// The highest 16-bit value; as the comparison includes equality, every draw promotes.
	definition.promotion_on_detonation_fraction = 65535;
	definition.promoted_projectile_tag = make_tag("loop");
	const int16_t type = add_projectile_definition(definition);
	// A type's index is known only once it has been added, so the link to itself is filled in
	// afterwards.
	get_projectile_definition(type)->promoted_projectile_type = type;
	const int16_t objects_before = live_objects();
	// The chain runs inside the creation call, so the caller gets no index, just as for a
	// projectile that could not be made.
	EXPECT_EQ(shoot(type, {8000, 8000, 0}), NONE);
	EXPECT_EQ(live_projectiles(), 0);
	EXPECT_EQ(live_objects(), objects_before) << "every level removed its projectile and object";
	// The message comes once for the whole chain, not once for each level as the recursion
	// unwinds.
	ASSERT_EQ(console.size(), 1u);
	const std::string name = tag_to_string(get_definition_subgroup(get_projectile_definitions(), type));
	EXPECT_EQ(console[0], "### projectile promotion failed on '" + name + "' (" + get_definition_name(get_projectile_definitions(), type) +
			"): exceeded 256 promotions");

	// The limit is per outermost promotion: a second chain prints again.
	EXPECT_EQ(shoot(type, {8000, 8000, 0}), NONE);
	EXPECT_EQ(console.size(), 2u);
}

TEST_F(projectiles_test, a_lightning_projectile_without_a_target_is_removed_at_once)
{
	lightning_definition bolt = *get_default_lightning_definition();
	bolt.collection_index = NONE;
	const int16_t bolt_type = add_lightning_definition(bolt);
	projectile_definition definition = damaging(30, _damage_explosive_electricity);
	definition.flags = _projectile_is_lightning_flag;
	definition.lightning_index = bolt_type;
	const int16_t type = add_projectile_definition(definition);
	for (int16_t version : {1500, 1501})
	{
		SCOPED_TRACE(testing::Message() << "version " << version);
		set_current_game_play_version(version);
		// Counted anew for each version, because the 1500 pass leaves an object that the 1501 pass
		// must not count as its own.
		const int16_t objects_before = live_objects();
		EXPECT_EQ(shoot(type, {5000, 5000, 100}), NONE);
		EXPECT_EQ(live_projectiles(), 0);
		EXPECT_EQ(live_objects(), objects_before + (version == 1500 ? 1 : 0)) << "before 1501 the object was left behind";
		EXPECT_EQ(get_lightning_data_array()->total_count, 0);
	}

	// With a target unit it strikes toward it.
	set_current_game_play_version(1800);
	const int16_t unit = add_unit(6000, 5000);
	new_projectile_data data = request(type, {5000, 5000, 100});
	data.target_monster_index = unit;
	const int16_t index = new_projectile(&data);
	ASSERT_NE(index, NONE);
	// The strike is looked up by index and identifier together, so a slot that has since been
	// reused would not be taken for it.
	const lightning_data *strike = get_lightning_data_by_identifier(get_projectile_data(index)->lightning_index,
		get_projectile_data(index)->lightning_identifier);
	ASSERT_NE(strike, nullptr);
	EXPECT_EQ(strike->target_object_index, units[size_t(unit)].object_index);
}

// Part 0 always makes its two shards. Part 1 makes its two only if the appearing draw allows it,
// so between 2 and 4 projectiles come out, with part 0's in the first slots.
TEST_F(projectiles_test, groups_place_their_parts_around_the_bounds_object)
{
	const int16_t bounds_unit = add_unit(12000, 12000);
	object_data *bounds = get_object_data(units[size_t(bounds_unit)].object_index);
	bounds->radius = 64;
	bounds->height0 = 0;
	bounds->height1 = 200;
	const int16_t shard_type = add_projectile_definition(plain_projectile());
	projectile_group_definition group = group_of(shard_type, 2);
	group.number_of_parts = 2;
	// A position is a fraction of 256 of the object's height: 200 x 128 >> 8 = 100.
	group.parts[0].position_lower_bound = 128; // half way up
	group.parts[1] = group.parts[0];
	group.parts[1].flags = _projectile_group_part_is_central_flag | _projectile_group_part_is_on_ground_flag;
	group.parts[1].appearing_fraction = 0; // a draw above 0 takes the fail projectile (none)
	const int16_t group_type = add_group_definition(group);

	new_projectile_group_data data{};
	data.type = group_type;
	data.bounds_object_index = data.owner_object_index = units[size_t(bounds_unit)].object_index;
	// The owner object belongs to a unit, yet the request says explicitly that no monster owns the
	// group. That is what the parts must record.
	data.owner_monster_index = NONE;
	data.epicenter = {12000, 12000, 100};
	data.velocity = 20;
	set_random_seed(seed_drawing(7));
	new_projectile_group(&data);
	std::vector<const object_data *> parts;
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		if (const projectile_data *projectile = get_projectile_data(index)) parts.push_back(get_object_data(projectile->object_index));
	}
	ASSERT_GE(parts.size(), 2u);
	for (size_t n = 0; n < 2; ++n)
	{
		const object_data *part = parts[n];
		EXPECT_LE(std::abs(part->location.position.x - 12000), 64);
		EXPECT_LE(std::abs(part->location.position.y - 12000), 64);
		EXPECT_EQ(part->location.position.z, 100) << "z + 2 x height0 + (height1 - height0) x 128 >> 8";
		EXPECT_EQ(get_projectile_data(part->owner_index)->owner_monster_index, NONE) << "the group's owner monster (none) wins over the unit";
	}
	EXPECT_LE(parts.size(), 4u);

	// A bounds object wider than 16383 places its parts without a 32-bit overflow.
	bounds->radius = 20000;
	new_projectile_group(&data);
	bool placed_far = false;
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		const projectile_data *projectile = get_projectile_data(index);
		if (!projectile) continue;
		const object_data *part = get_object_data(projectile->object_index);
		// The shards of the first group all lie within 64 of the centre, so anything farther out
		// can only come from the second call.
		placed_far |= std::abs(part->location.position.x - 12000) > 64 || std::abs(part->location.position.y - 12000) > 64;
	}
	EXPECT_TRUE(placed_far);
	// Back to the small radius, as the same request serves the checks below.
	bounds->radius = 64;

	// No blood: bloody parts are not made. Masonry: parts become debris that cannot detonate.
	projectile_definition blood_definition = plain_projectile();
	blood_definition.flags = _projectile_bloodies_landscape_flag;
	const int16_t blood = add_projectile_definition(blood_definition);
	// These flags are declared as bit numbers, so they are shifted into place here, unlike the
	// ready-made masks used for projectiles and objects.
	data.flags = uint32_t(1) << _new_projectile_group_no_blood_bit;
	EXPECT_EQ(new_projectile_group_part(&data, 0, 0, blood, 0, true), NONE);
	const int16_t debris = add_projectile_definition(plain_projectile());
	// The debris type is found by its tag, so the tag has to be in place before the internal
	// projectiles are looked up again.
	get_definition_kind(_definition_kind_projectile)->subgroup_tags[debris] = MASONRY_DEBRIS_PROJECTILE_TAG;
	initialize_internal_projectiles_for_new_map();
	ASSERT_EQ(get_masonry_debris_projectile_type(), debris);
	data.flags = uint32_t(1) << _new_projectile_group_has_masonary_source_bit | uint32_t(1) << _new_projectile_group_delayed_bit;
	// The request names the shard type, but with a masonry source the part is made as debris
	// instead.
	const int16_t stone = new_projectile_group_part(&data, 0, 0, shard_type, _projectile_group_part_is_central_flag, false);
	ASSERT_NE(stone, NONE);
	EXPECT_EQ(get_projectile_data(stone)->type, debris);
	EXPECT_TRUE(get_projectile_data(stone)->flags & _projectile_cannot_detonate_flag);
	EXPECT_TRUE(get_projectile_data(stone)->flags & _projectile_is_masonary_flag);
	EXPECT_EQ(get_object_data(get_projectile_data(stone)->object_index)->color_table_permutation, 1);
	EXPECT_LT(get_projectile_data(stone)->delay, 30);
	EXPECT_TRUE(get_object_data(get_projectile_data(stone)->object_index)->flags & _object_is_invisible_flag) << "delayed: hidden";
}

// Sleeping frees the projectile's slot and keeps only its object, which carries what is needed to
// rebuild the projectile later. The object's index and identifier stay the same throughout, so
// references held elsewhere remain valid.
TEST_F(projectiles_test, a_projectile_sleeps_as_a_dormant_object_and_wakes_keeping_its_object)
{
	const int16_t type = add_projectile_definition(damaging(20));
	new_projectile_data data = request(type, {15000, 15000, 0});
	data.flags = _projectile_originated_from_uncontrollable_monster_flag;
	const int16_t index = new_projectile(&data);
	projectile_data *projectile = get_projectile_data(index);
	// A value of its own, so that the original owner can be told apart from the waker's unit, 33,
	// after the round trip.
	projectile->original_owner_unit_index = 12;
	const int16_t object_index = projectile->object_index;
	const int16_t identifier = get_object_data(object_index)->identifier;
	// An extra flag that has nothing to do with sleeping; finding it after the wake shows that the
	// old object was kept and not rebuilt.
	get_object_data(object_index)->flags |= _object_is_solid_flag;
	sleep_projectile(index);
	EXPECT_EQ(get_projectile_data(index), nullptr);
	const object_data *dormant = get_object_data(object_index);
	EXPECT_EQ(dormant->owner, _object_is_dormant_projectile);
	// While dormant, the owner index holds the definition's type instead of a projectile slot.
	// Code that reads it must look at the owner kind first.
	EXPECT_EQ(dormant->owner_index, type);
	// The origin flag of the request survives in this small field, from which waking restores it.
	EXPECT_EQ(dormant->dormant_proj_flags, 1);
	EXPECT_EQ(dormant->original_owner_unit_index, 12);
	EXPECT_TRUE(dormant->flags & _object_at_rest_flag);

	// Waking creates a new projectile with an object of its own, then swaps the dormant object in
	// and drops the new one.
	const int16_t woken = wake_projectile(object_index, 33);
	ASSERT_NE(woken, NONE);
	projectile = get_projectile_data(woken);
	EXPECT_EQ(projectile->object_index, object_index) << "the dormant object takes the new object's place";
	EXPECT_EQ(get_object_data(object_index)->identifier, identifier);
	EXPECT_EQ(get_object_data(object_index)->owner, _object_is_projectile);
	EXPECT_EQ(get_object_data(object_index)->owner_index, woken);
	EXPECT_TRUE(get_object_data(object_index)->flags & _object_is_solid_flag);
	EXPECT_EQ(projectile->owner_unit_index, 33);
	EXPECT_EQ(projectile->original_owner_unit_index, 12);
	EXPECT_TRUE(projectile->flags & _projectile_originated_from_uncontrollable_monster_flag);
	EXPECT_EQ(live_objects(), 1) << "the new object is gone";
}

// The result tells the caller whether the object is gone: false after a push, true after a
// detonation.
TEST_F(projectiles_test, damage_pushes_a_resting_projectile_away_and_detonates_it_when_destroyed)
{
	projectile_definition definition = damaging(20);
	definition.use_accel = 1;
	// The push of 60 lies above this limit, so each push takes a detonation draw. The seeds below
	// decide the outcome: 9 spares the projectile and 0 sets it off.
	definition.maximum_safe_acceleration = 50;
	definition.acceleration_detonation_fraction = 0; // detonates only on a draw of 0
	const int16_t type = add_projectile_definition(definition);
	const int16_t index = shoot(type, {16000, 16000, 0});
	const int16_t object_index = get_projectile_data(index)->object_index;
	get_object_data(object_index)->flags &= ~_object_is_invisible_flag; // an invisible object is left alone
	// Put to sleep first, so the push has to wake the projectile before it can move it.
	sleep_projectile(index);

	damage_definition push{};
	push.type = _damage_explosion;
	damage_data data{};
	data.owner_unit_index = 4;
	data.owner_monster_index = data.owner_monster_identifier = data.detonation_projectile_group_type = NONE;
	// 200 units toward -x, so a push away from it must give a positive i.
	data.epicenter = {15800, 16000, 0};
	data.velocity = 60;
	// So little damage cannot destroy the object, which leaves the acceleration as the only cause
	// of the detonation further down.
	data.damage = 1; // far below the vitality
	set_random_seed(seed_drawing(9));
	EXPECT_FALSE(accelerate_projectile(&push, &data, object_index));
	const object_data *object = get_object_data(object_index);
	EXPECT_EQ(object->owner, _object_is_projectile) << "woken by the push";
	EXPECT_GT(object->location.velocity.i, 0) << "away from the epicentre";
	EXPECT_GT(object->location.velocity.k, 0) << "a resting object's push goes up";
	EXPECT_FALSE(object->flags & (_object_at_rest_flag | _object_on_ground_flag));
	// The unit behind the damage becomes the owner of the woken projectile.
	EXPECT_EQ(get_projectile_data(object->owner_index)->owner_unit_index, 4);

	// Above the safe acceleration a draw of 0 detonates it.
	get_object_data(object_index)->flags &= ~_object_is_invisible_flag; // woken without a collection: invisible again
	set_random_seed(seed_drawing(0));
	EXPECT_TRUE(accelerate_projectile(&push, &data, object_index));
	EXPECT_EQ(get_object_data(object_index), nullptr);

	// Healing does nothing from 1301.
	const int16_t other = shoot(type, {16000, 16000, 0});
	get_object_data(get_projectile_data(other)->object_index)->flags &= ~_object_is_invisible_flag;
	// Everything else in the request stays as it was, including the velocity of 60, so the damage
	// type alone accounts for the object not moving.
	push.type = _damage_healing;
	EXPECT_FALSE(accelerate_projectile(&push, &data, get_projectile_data(other)->object_index));
	EXPECT_EQ(get_object_data(get_projectile_data(other)->object_index)->location.velocity.i, 0);
}

// A fade is a projectile without a definition that takes over an existing object. When the fade
// ends, the object goes with it.
TEST_F(projectiles_test, an_object_fade_hides_delays_and_ends_with_its_object)
{
	new_object_data body{};
	body.owner = _object_is_scenery;
	body.type = NONE;
	body.scale = 256;
	body.location.position = {3000, 3000, 0};
	body.collection_index = 3;
	struct row
	{
		int16_t version;
		bool out;
		bool invisible;
		int16_t delay;
		bool made;
		bool hidden;
	};
	const row rows[] = {
		{1717, true, true, 0, true, false}, // 1711-1717 show it
		{1718, true, true, 0, false, true}, // an invisible object is not faded out
		{1800, true, false, 0, true, false},
		{1800, false, false, 10, true, true}, // fading in after a delay hides it
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << "version " << r.version << (r.out ? " out" : " in"));
		set_current_game_play_version(r.version);
		// A new object for each row, because a fade that runs to its end removes the one it was
		// given.
		const int16_t object_index = new_object(&body);
		if (r.invisible) get_object_data(object_index)->flags |= _object_is_invisible_flag;
		const int16_t fade = fade_object(r.out, object_index, r.delay, 20);
		EXPECT_EQ(fade != NONE, r.made);
		EXPECT_EQ((get_object_data(object_index)->flags & _object_is_invisible_flag) != 0, r.hidden);
		if (fade == NONE) continue;
		const projectile_data *projectile = get_projectile_data(fade);
		// No definition stands behind a fade, so code that looks one up from a projectile's type
		// has to expect NONE.
		EXPECT_EQ(projectile->type, NONE);
		EXPECT_EQ(projectile->delay, r.delay);
		EXPECT_EQ(get_object_data(object_index)->owner, _object_is_special_projectile);
		EXPECT_EQ(get_object_data(object_index)->transfer_mode, r.out ? _transfer_mode_transparent_fade_out : _transfer_mode_transparent_fade_in);
		// An owner is put in by hand, so that showing the unit at the end leaves a trace to check.
		get_projectile_data(fade)->owner_monster_index = 5;
		// The longest row needs 10 + 21 = 31 ticks, well inside the limit of 200, which only keeps
		// a fade that does not end from hanging the test.
		revealed.clear();
		// It ends when its transfer has run (the delay, then 21 ticks).
		for (int t = 0; t < 200 && get_projectile_data(fade); ++t) tick();
		EXPECT_EQ(get_projectile_data(fade), nullptr);
		EXPECT_EQ(get_object_data(object_index), nullptr);
		EXPECT_EQ(revealed, std::vector<int16_t>{5}) << "its unit is shown";
	}
}

// A marker that has nothing to do until touched costs only an object. Falling, animating at rest
// or a pending detonation each need ticks, so those cases get a live projectile.
TEST_F(projectiles_test, a_projectile_marker_places_a_dormant_projectile_unless_it_moves)
{
	projectile_definition definition = plain_projectile();
	const int16_t type = add_projectile_definition(definition);
	definition.flags = _projectile_animates_at_rest_flag;
	const int16_t animated = add_projectile_definition(definition);

	marker_palette_entry entries[2] = {};
	for (int16_t n = 0; n < 2; ++n)
	{
		entries[n].type = _marker_projectile;
		entries[n].tag_index = n == 0 ? type : animated;
	}
	for (marker_palette_entry &entry : entries) ASSERT_NE(add_mesh_marker_palette_entry(&entry), NONE);
	struct row
	{
		int16_t palette_index;
		uint32_t flags;
		int16_t k;
		int16_t minimum_difficulty;
		int8_t owner; // -1: nothing made
	};
	const row rows[] = {
		{0, 0, 0, 0, _object_is_dormant_projectile},
		{0, 0, -4, 0, _object_is_projectile}, // it falls
		{0, _marker_detonates_immediately_flag, 0, 0, _object_is_projectile},
		{1, 0, 0, 0, _object_is_projectile}, // it animates at rest
		{0, 0, 0, 3, -1}, // above the game's difficulty
	};
	// Each marker gets an identifier of its own, so the check that the object takes it over cannot
	// pass on a value left from the row before.
	int16_t identifier = 2000;
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << "palette " << r.palette_index << " flags " << r.flags << " k " << r.k);
		marker_data marker{};
		marker.type = _marker_projectile;
		marker.palette_index = r.palette_index;
		marker.flags = r.flags;
		marker.identifier = identifier++;
		marker.minimum_difficulty_level = r.minimum_difficulty;
		marker.location.position = {7000, 7000, 0};
		marker.location.velocity.k = r.k;
		// Starts empty; the creation writes the new object's index and identifier back into the
		// marker.
		marker.data_index = NONE;
		// The result is an object index, not a projectile index, since a dormant projectile has no
		// slot in the projectile array.
		const int16_t created = new_projectile_from_marker(&marker);
		if (r.owner < 0)
		{
			EXPECT_EQ(created, NONE);
			continue;
		}
		ASSERT_NE(created, NONE);
		const object_data *object = get_object_data(created);
		EXPECT_EQ(object->owner, r.owner);
		EXPECT_EQ(object->identifier, marker.identifier) << "the object takes the marker's identifier";
		EXPECT_EQ(marker.data_index, created);
		EXPECT_EQ(marker.data_identifier, marker.identifier);
		if (r.flags & _marker_detonates_immediately_flag)
		{
			EXPECT_TRUE(get_projectile_data(object->owner_index)->flags & _projectile_detonates_immediately_flag);
		}
	}
	// Four rows use the first palette entry, but the one above the difficulty made nothing and is
	// not counted.
	EXPECT_EQ(get_marker_palette_entry(_marker_projectile, 0)->count, 3);
}

// The contrail count changes neither position nor velocity, so a new digest shows that the
// projectile's own data goes in, not just its object.
TEST_F(projectiles_test, projectiles_are_part_of_the_world_digest)
{
	const uint64_t empty = compute_world_digest();
	const int16_t index = shoot(add_projectile_definition(plain_projectile()), {5000, 5000, 100}, {10, 0, 0});
	const uint64_t one = compute_world_digest();
	EXPECT_NE(one, empty);
	get_projectile_data(index)->contrail_count = 3;
	EXPECT_NE(compute_world_digest(), one);
}

// Mirroring comes last among a plain projectile's draws: horizontal first,
// then vertical unless the definition forbids it.
TEST_F(projectiles_test, a_mirrored_projectile_draws_horizontal_then_vertical)
{
	projectile_definition definition = plain_projectile();
	definition.flags = _projectile_can_be_mirrored_flag;
	const int16_t both = add_projectile_definition(definition);
	definition.flags |= _projectile_cannot_be_mirrored_vertically_flag;
	const int16_t horizontal_only = add_projectile_definition(definition);
	for (uint32_t seed = 1; seed <= 12; ++seed)
	{
		for (int16_t type : {both, horizontal_only})
		{
			set_random_seed(seed);
			const object_data *object = get_object_data(get_projectile_data(shoot(type, {5000, 6000, 300}, {100, -40, 20}))->object_index);
			// The seed after creation marks where its draws end. Replaying from the same start
			// until the seed matches recovers all of them without knowing how many came earlier.
			const uint32_t after = get_random_seed();
			std::vector<uint16_t> draws;
			set_random_seed(seed);
			while (get_random_seed() != after && draws.size() < 64) draws.push_back(vael_random());
			// Fails if the replay ran into its cap of 64 draws without meeting the seed.
			ASSERT_EQ(get_random_seed(), after);
			const bool vertical = type == both;
			ASSERT_GE(draws.size(), vertical ? 2u : 1u);
			// Counted from the end, as mirroring draws last. With five draws and both directions
			// allowed, the horizontal one is at index 3 and the vertical one at 4; with vertical
			// mirroring forbidden, the horizontal one is the last.
			const uint16_t horizontal_draw = draws[draws.size() - (vertical ? 2 : 1)];
			EXPECT_EQ((object->flags & _object_is_horizontally_mirrored_flag) != 0, (horizontal_draw & 1) != 0) << seed;
			// The low bit of the draw decides. With vertical mirroring forbidden the flag must
			// stay off, whatever the last draw was.
			EXPECT_EQ((object->flags & _object_is_vertically_mirrored_flag) != 0, vertical && (draws.back() & 1)) << seed;
		}
	}
}
