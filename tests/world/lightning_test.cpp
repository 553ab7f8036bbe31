// Lightning: the curve's control points and their draws, the point counts,
// the three states and the end of a strike, a vanished target, the scarring
// walk's damage every 128 units, definitions refused at load, a lightning
// projectile riding its bolt, and the strikes' share of the digest.
#include <gtest/gtest.h>

#include <cmath>

#include "errors.h"
#include "projectile_test_support.h"

namespace {

class lightning_test : public projectile_world_test
{
protected:
	static int16_t bolt_type(int32_t flags = 0, int16_t velocity = 100, int32_t shock = 5, int32_t fade = 3)
	{
		lightning_definition definition = *get_default_lightning_definition();
		definition.flags = uint32_t(flags);
		definition.velocity = velocity;
		definition.shock_duration = shock;
		definition.fade_duration = fade;
		definition.collection_index = NONE;
		return add_lightning_definition(definition);
	}

	static int16_t strike(int16_t type, world_point3d p0, world_point3d p1, int16_t target_object = NONE)
	{
		new_lightning_data request{};
		request.type = type;
		request.source_object_index = NONE;
		request.target_object_index = target_object;
		request.p0 = p0;
		request.p1 = p1;
		return new_lightning(&request);
	}
};

} // namespace

TEST_F(lightning_test, control_points_are_the_quarter_points_moved_by_six_draws_in_order)
{
	const int16_t type = bolt_type();
	// Closer than 2: the quarter points, no draw.
	const uint32_t seed = get_random_seed();
	const int16_t near = strike(type, {1000, 1000, 0}, {1001, 1000, 0});
	EXPECT_EQ(get_random_seed(), seed);
	const lightning_data *s = get_lightning_data(near);
	EXPECT_EQ(s->start_control_point.x, 1000);
	EXPECT_EQ(s->end_control_point.x, 1001);
	EXPECT_EQ(s->number_of_points, 0);

	// d = 1000: h = 250, j = 500; x, y, z of the start point, then of the end.
	set_random_seed(99);
	uint16_t draws[6];
	for (uint16_t &draw : draws) draw = vael_random();
	set_random_seed(99);
	const world_point3d p0 = {2000, 2000, 0}, p1 = {3000, 2000, 0};
	const lightning_data *far = get_lightning_data(strike(type, p0, p1));
	auto r = [&](int n, int32_t range) { return int32_t((int64_t(range) * draws[n]) >> 16); };
	EXPECT_EQ(far->start_control_point.x, 2000 + 250 - 250 + r(0, 500));
	EXPECT_EQ(far->start_control_point.y, 2000 + 0 - 250 + r(1, 500));
	EXPECT_EQ(far->start_control_point.z, 0 + 0 + r(2, 250));
	EXPECT_EQ(far->end_control_point.x, 3000 - 250 - 250 + r(3, 500));
	EXPECT_EQ(far->end_control_point.y, 2000 - 0 - 250 + r(4, 500));
	EXPECT_EQ(far->end_control_point.z, 0 - 0 + r(5, 250));
	EXPECT_EQ(far->time_to_target, 10);
	EXPECT_EQ(far->tip.x, p0.x);

	// The curve runs from the start (a = 0) to the end, in the Horner form.
	EXPECT_EQ(lightning_curve_point(far, 0).x, 2000);
	const world_point3d middle = lightning_curve_point(far, 128);
	const double t = 0.5;
	const double expected_x = std::pow(1 - t, 3) * 2000 + 3 * std::pow(1 - t, 2) * t * far->start_control_point.x +
		3 * (1 - t) * t * t * far->end_control_point.x + t * t * t * 3000;
	EXPECT_NEAR(middle.x, expected_x, 3.0);
}

TEST_F(lightning_test, the_drawn_points_follow_the_fade_duration_and_change_once_the_bolt_follows_its_target)
{
	const int16_t unit = add_unit(6000, 5000);
	struct row
	{
		int32_t fade;
		int16_t created, following;
	};
	for (const row r : {row{0, 2560 / 128, 2560 / 128}, row{10, 2560 / 160, 2560 / 341}, row{90, 2560 / 341, 2560 / 341}})
	{
		SCOPED_TRACE(testing::Message() << "fade " << r.fade);
		const int16_t type = bolt_type(0, 100, 5, r.fade);
		const int16_t index = strike(type, {3440, 5050, 0}, {0, 0, 0}, units[size_t(unit)].object_index);
		// The end is the target's centre point (6000, 5000, 50): 2560 away.
		EXPECT_EQ(get_lightning_data(index)->end.x, 6000);
		EXPECT_EQ(get_lightning_data(index)->number_of_points, r.created);
		update_lightning();
		EXPECT_EQ(get_lightning_data(index)->number_of_points, r.following);
	}
}

TEST_F(lightning_test, a_strike_goes_on_its_way_shocks_fades_and_ends)
{
	// Length 1000 at 100 a tick: on its way until more than 10 ticks passed
	// in the state, shocking for more than 5, fading for more than 3.
	const int16_t index = strike(bolt_type(0, 100, 5, 3), {2000, 4000, 0}, {3000, 4000, 0});
	std::vector<int16_t> states;
	for (int t = 0; t < 30 && get_lightning_data(index); ++t)
	{
		update_lightning();
		states.push_back(get_lightning_data(index) ? get_lightning_state(index) : int16_t(NONE));
	}
	std::vector<int16_t> expected(10, _lightning_on_way_to_target);
	expected.insert(expected.end(), 6, _lightning_shocking_target);
	expected.insert(expected.end(), 4, _lightning_fading);
	expected.push_back(NONE);
	EXPECT_EQ(states, expected);

	// Its tip reaches the end once velocity x ticks covers the length.
	const int16_t second = strike(bolt_type(0, 100, 5, 3), {2000, 4000, 0}, {3000, 4000, 0});
	for (int t = 0; t < 11; ++t) update_lightning();
	EXPECT_EQ(get_lightning_data(second)->tip.x, 3000);

	// A length-based bolt ends when its tail has passed the end: 1000 + 500 < 100 x t.
	lightning_definition based = *get_lightning_definition(bolt_type(_lightning_duration_based_on_length_flag, 100, 1000, 1000));
	based.bolt_length = 500;
	const int16_t third = strike(add_lightning_definition(based), {2000, 4000, 0}, {3000, 4000, 0});
	int ticks = 0;
	while (get_lightning_data(third) && ticks < 100)
	{
		update_lightning();
		++ticks;
	}
	EXPECT_EQ(ticks, 17) << "t = 16 is the first with 100 x t above 1500";
}

TEST_F(lightning_test, a_target_that_dies_makes_the_bolt_fade_from_the_next_tick)
{
	const int16_t unit = add_unit(8000, 8000);
	const int16_t index = strike(bolt_type(0, 50, 100, 100), {5000, 8000, 0}, {0, 0, 0}, units[size_t(unit)].object_index);
	update_lightning();
	EXPECT_EQ(get_lightning_state(index), _lightning_on_way_to_target);
	kill_unit(unit);
	EXPECT_EQ(get_lightning_state(index), _lightning_on_way_to_target);
	update_lightning();
	EXPECT_EQ(get_lightning_state(index), _lightning_fading);
	const int32_t fading_ticks = get_lightning_data(index)->ticks_elapsed_in_state;
	update_lightning();
	EXPECT_EQ(get_lightning_data(index)->ticks_elapsed_in_state, fading_ticks + 1) << "the fade is not restarted every tick";

	// No target and no source: a bolt to a point runs its course alone.
	const int16_t lone = strike(bolt_type(0, 50, 2, 2), {5000, 5000, 0}, {5100, 5000, 0});
	for (int t = 0; t < 10; ++t) update_lightning();
	EXPECT_EQ(get_lightning_data(lone), nullptr);
}

TEST_F(lightning_test, a_bolt_damages_every_128_units_of_its_way_and_a_slow_one_never)
{
	// Each damage point starts an explosion (area damage of radius 0), so
	// the explosions count the points.
	lightning_definition definition = *get_lightning_definition(bolt_type(_lightning_moves_objects_flag, 300, 50, 50));
	definition.damage.type = _damage_magical;
	definition.damage.flags = _damage_area_of_effect_flag;
	definition.damage.damage_lower_bound = 10;
	const int16_t fast = add_lightning_definition(definition);
	definition.velocity = 50; // its tip, running along the curve, moves less than 128 a tick
	const int16_t slow = add_lightning_definition(definition);

	const int16_t index = strike(fast, {2000, 6000, 0}, {8000, 6000, 0});
	int32_t points = 0;
	for (int t = 0; t < 8; ++t)
	{
		const world_point3d last = get_lightning_data(index)->last_stained_location;
		update_lightning();
		const lightning_data *s = get_lightning_data(index);
		const int32_t expected = t == 0 ? 0 : distance3d(&last, &s->tip) / 128;
		EXPECT_EQ(get_explosion_data_array()->total_count - points, expected) << "tick " << t;
		points = get_explosion_data_array()->total_count;
		EXPECT_EQ(memcmp(&s->last_stained_location, &s->tip, sizeof(world_point3d)), 0);
		for (int16_t e = 0; e < get_explosion_count(); ++e)
		{
			const explosion_data *explosion = get_explosion_data(e);
			EXPECT_TRUE(!explosion || explosion->damage.owner_monster_index == NONE) << "lightning damage has no owner";
		}
	}
	EXPECT_GT(points, 0);

	initialize_explosions_for_new_map();
	initialize_lightning_for_new_map(); // the fast bolt goes; the definitions stay
	const int16_t crawler = strike(slow, {2000, 9000, 0}, {8000, 9000, 0});
	for (int t = 0; t < 30; ++t) update_lightning();
	EXPECT_NE(get_lightning_data(crawler), nullptr);
	EXPECT_EQ(get_explosion_data_array()->total_count, 0) << "growing less than 128 a tick: no scars, no damage";
}

TEST_F(lightning_test, a_definition_with_velocity_0_is_refused_at_load)
{
	lightning_definition definition = *get_default_lightning_definition();
	definition.velocity = 0;
	definition.collection_reference_tag = make_tag("none");
	const int16_t index = new_definition(get_lightning_definitions(), make_tag("zero"), &definition);
	reset_error_state();
	EXPECT_FALSE(postprocess_lightning(get_lightning_definitions(), index, NONE, get_lightning_definition(index)));
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	reset_error_state();
	// A missing collection reference refuses it too.
	get_lightning_definition(index)->velocity = 100;
	EXPECT_FALSE(postprocess_lightning(get_lightning_definitions(), index, NONE, get_lightning_definition(index)));
	reset_error_state();
}

TEST_F(lightning_test, a_lightning_projectile_rides_its_bolt_and_detonates_on_the_target_it_reaches)
{
	const int16_t shaman = add_unit(4000, 4000);
	const int16_t target = add_unit(5000, 4000);
	projectile_definition definition = plain_projectile();
	definition.flags = _projectile_is_lightning_flag;
	definition.lightning_index = bolt_type(_lightning_ignores_collisions_with_models_flag, 100, 20, 20);
	definition.damage.type = _damage_explosive_electricity;
	definition.damage.damage_lower_bound = 40;
	const int16_t type = add_projectile_definition(definition);
	new_projectile_data data = request(type, {4100, 4000, 50});
	data.owner_monster_index = shaman;
	data.target_monster_index = target;
	const int16_t index = new_projectile(&data);
	ASSERT_NE(index, NONE);
	const int16_t lightning_index = get_projectile_data(index)->lightning_index;
	int ticks = 0;
	while (get_projectile_data(index) && ticks < 40)
	{
		tick();
		++ticks;
	}
	EXPECT_EQ(get_projectile_data(index), nullptr);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].monster_index, target);
	EXPECT_EQ(hits[0].owner_monster_index, shaman);
	EXPECT_NE(get_lightning_data(lightning_index), nullptr) << "the bolt lives on: it shocks, then fades";
}

TEST_F(lightning_test, strikes_are_part_of_the_world_digest)
{
	const uint64_t empty = compute_world_digest();
	const int16_t index = strike(bolt_type(), {2000, 2000, 0}, {3000, 3000, 0});
	const uint64_t one = compute_world_digest();
	EXPECT_NE(one, empty);
	update_lightning();
	EXPECT_NE(compute_world_digest(), one);
	EXPECT_EQ(get_lightning_state(index), _lightning_on_way_to_target);
}
