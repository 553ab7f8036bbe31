// The tracking camera on a generated map with real objects and the real
// observer: who may be tracked, the five candidates, the per-tick choice and
// its durations, the glide or jump, orbiting and pausing.
#include <gtest/gtest.h>

#include <vector>

#include "effects_test_support.h"
#include "services_shell.h"
#include "tracking_camera.h"

namespace
{

// Checks object tracking with real bodies on a generated map, driving the two halves of the work
// separately: ticks runs the choice of what to follow, and track_object advances the camera by a
// frame. The three variables here are read by the hooks at each call, so a test changes who may be
// tracked simply by assigning them. The fixture registers the hooks, resets the variables, starts
// the map and then initialises tracking, in that order. Tests look at the outcome through the live
// tracking data and list, and through the observer's location.
uint32_t camera_flags = _camera_controlled_by_object_tracking_flag;
uint8_t visibility = 3;
bool ambient = false;

class tracking_camera_test : public effects_test
{
protected:
	void SetUp() override
	{
		effects_test::SetUp();
		if (HasFatalFailure()) return;
		shell_services shell{};
		shell.get_camera_control_flags = [] { return camera_flags; };
		register_shell_services(&shell);
		tracking_camera_unit_hooks hooks{};
		hooks.local_cell_visibility = [](int32_t, int32_t) { return visibility; };
		hooks.monster_is_ambient_life = [](int16_t) { return ambient; };
		register_tracking_camera_unit_hooks(&hooks);
		// Reset for each test, because the variables outlive the fixture and a test may leave them
		// changed; one below ends with the camera flags at 0.
		camera_flags = _camera_controlled_by_object_tracking_flag;
		visibility = 3;
		ambient = false;
		start_map({}, [](mesh_header &, mesh_data_contents &) {}, 2);
		initialize_object_tracking_for_new_map();
	}

	// A unit's body (offered as it is made, when its priority is not 0).
	static int16_t unit(world_distance x, world_distance y, int16_t priority, int16_t owner = _object_is_monster)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = owner;
		// All bodies share one owner index. That does no harm here, since the ambient life hook
		// ignores the slot it is given.
		data.owner_index = 3;
		data.scale = 256;
		data.tracking_priority = priority;
		data.location.position = {x, y, 0};
		data.collection_index = get_collection_index(SPRITES_TAG); // visible
		return new_object(&data);
	}

	// Empty slots hold NONE, so asking for NONE would return the first empty slot and not report
	// absence.
	static int16_t entry_of(int16_t object_index)
	{
		for (int16_t i = 0; i < MAXIMUM_NUMBER_OF_TRACKED_ITEMS; ++i)
		{
			if (get_tracking_list()->list[i].object_index == object_index) return i;
		}
		return NONE;
	}

	static void ticks(int count)
	{
		for (int i = 0; i < count; ++i)
		{
			update_object_tracking();
			// The time moves on after the update, so when this returns the last update has seen a
			// game time one lower than the present one.
			game->game_time += 1;
		}
	}

	static world_point2d camera(void)
	{
		observer_location location{};
		get_observer_location(&location);
		return location.position;
	}
};

} // namespace

// Each condition is spoiled alone and put back before the next, so a refusal can have only one
// cause.
TEST_F(tracking_camera_test, units_lasting_on_the_clear_mesh_and_moving_objects_may_be_tracked)
{
	const int16_t body = unit(5000, 5000, 0);
	EXPECT_TRUE(object_can_be_tracked(body));
	ambient = true;
	EXPECT_FALSE(object_can_be_tracked(body));
	ambient = false;
	visibility = 1; // seen, not clearly
	EXPECT_FALSE(object_can_be_tracked(body));
	visibility = 3;
	get_object_data(body)->flags |= _object_is_invisible_flag;
	EXPECT_FALSE(object_can_be_tracked(body));

	const int16_t rock = unit(6000, 5000, 0, _object_is_projectile);
	// The cases pin a limit on single components: 4 in all three is refused although they sum to
	// 12, while 5 in just one is enough. The sign counts as well, so -10 in all three is refused.
	struct
	{
		world_vector3d velocity;
		bool trackable;
	} cases[] = {{{0, 0, 0}, false}, {{4, 4, 4}, false}, {{5, 0, 0}, true}, {{0, 0, 5}, true}, {{-10, -10, -10}, false}};
	for (const auto &c : cases)
	{
		get_object_data(rock)->location.velocity = c.velocity;
		EXPECT_EQ(object_can_be_tracked(rock), c.trackable) << c.velocity.i << " " << c.velocity.k;
	}
	EXPECT_FALSE(object_can_be_tracked(NONE));
}

TEST_F(tracking_camera_test, a_sixth_unit_of_higher_priority_replaces_the_lowest_and_one_of_equal_priority_is_ignored)
{
	const int16_t priorities[] = {3, 1, 2, 1, 4};
	std::vector<int16_t> bodies;
	// The size is read before the new body is added, so the bodies stand at x 4000, 4500 and so on
	// up to 6000.
	for (int16_t priority : priorities) bodies.push_back(unit(int16_t(4000 + 500 * bodies.size()), 5000, priority));
	for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(entry_of(bodies[i]), int16_t(4 - i)) << i; // the last empty slot first
	const tracking_list_entry &unit_entry = get_tracking_list()->list[entry_of(bodies[0])];
	EXPECT_EQ(unit_entry.type, _entry_is_monster);
	EXPECT_GE(unit_entry.duration, TRACKING_TIME_LOWER_BOUND);
	// The upper end is exclusive: a random part below TRACKING_TIME_DELTA is added to the lower
	// bound.
	EXPECT_LT(unit_entry.duration, TRACKING_TIME_LOWER_BOUND + TRACKING_TIME_DELTA);

	// The lowest priority in the full list is 1, and a newcomer has to exceed it, not match it.
	const int16_t equal = unit(8000, 5000, 1);
	EXPECT_EQ(entry_of(equal), NONE);
	const int16_t higher = unit(8500, 5000, 2);
	EXPECT_EQ(entry_of(higher), 1); // the first of the two of priority 1
	// The body at index 3 went into slot 4 - 3 = 1 and is the one displaced; the body at index 1
	// has the same priority but sits in slot 3 and stays.
	EXPECT_EQ(entry_of(bodies[3]), NONE);
	EXPECT_EQ(entry_of(bodies[1]), 3);
	add_tracking_object(higher); // once only
	int16_t copies = 0;
	for (const tracking_list_entry &entry : get_tracking_list()->list) copies = int16_t(copies + (entry.object_index == higher));
	EXPECT_EQ(copies, 1);

	// With the tracking flag off, even a body of priority 5 offered to an empty list is not taken
	// up.
	camera_flags = 0;
	initialize_object_tracking_for_new_map();
	unit(9000, 5000, 5);
	for (const tracking_list_entry &entry : get_tracking_list()->list) EXPECT_EQ(entry.object_index, NONE);
}

TEST_F(tracking_camera_test, a_unit_tracked_alone_keeps_the_camera_and_with_another_candidate_tracking_moves_on)
{
	const int16_t first = unit(5000, 5000, 2);
	ticks(1);
	EXPECT_EQ(get_tracking_data()->object_index, first);
	// Longer than any duration that can be drawn, so the first unit's time has surely run out
	// while there was nothing to switch to.
	ticks(TRACKING_TIME_LOWER_BOUND + TRACKING_TIME_DELTA + 5);
	EXPECT_EQ(get_tracking_data()->object_index, first);

	const int16_t second = unit(5500, 5000, 1); // lower: waits its turn
	ticks(1);
	EXPECT_EQ(get_tracking_data()->object_index, first);
	// Enough ticks for whatever time the first unit has left. It loses its list entry when
	// tracking moves on, which leaves the second one alone and so able to keep the camera for the
	// remaining ticks.
	ticks(TRACKING_TIME_LOWER_BOUND + TRACKING_TIME_DELTA);
	EXPECT_EQ(get_tracking_data()->object_index, second);
	EXPECT_EQ(entry_of(first), NONE);

	delete_object(second);
	ticks(1);
	EXPECT_EQ(get_tracking_data()->list_index, NONE);
	EXPECT_EQ(entry_of(second), NONE);
}

TEST_F(tracking_camera_test, after_a_projectile_lands_the_camera_stays_on_the_spot_for_30_ticks)
{
	const int16_t fireball = unit(7000, 7000, 5, _object_is_projectile); // still: not offered yet
	EXPECT_EQ(entry_of(fireball), NONE);
	// The speed is set after creation, when the automatic offer has already been refused, hence
	// the explicit add that follows.
	get_object_data(fireball)->location.velocity = {0, 30, 0};
	add_tracking_object(fireball);
	const int16_t entry = entry_of(fireball);
	ASSERT_NE(entry, NONE);
	EXPECT_EQ(get_tracking_list()->list[entry].type, _entry_is_projectile);
	EXPECT_EQ(get_tracking_list()->list[entry].duration, PROJECTILE_TRACKING_TIME);
	ticks(10); // in flight: no count down
	EXPECT_EQ(get_tracking_data()->object_index, fireball);
	EXPECT_EQ(get_tracking_list()->list[entry].duration, PROJECTILE_TRACKING_TIME);

	// Copied by value, because the tracking data is live and could change after the deletion.
	const world_point3d spot = get_tracking_data()->target_location;
	delete_object(fireball);
	// The count starts only once the projectile is gone: after all but one of its ticks the spot
	// is still held, and the next tick releases both the camera and the entry.
	ticks(PROJECTILE_TRACKING_TIME - 1);
	EXPECT_EQ(get_tracking_data()->list_index, entry);
	EXPECT_EQ(get_tracking_data()->target_location.x, spot.x);
	ticks(1);
	EXPECT_EQ(get_tracking_data()->list_index, NONE);
	EXPECT_EQ(entry_of(fireball), NONE);

	// One that lands untracked is dropped at once.
	const int16_t tracked = unit(9000, 9000, 9);
	// The tick lets the unit of priority 9 take the camera first, so the stray projectile becomes
	// a candidate without ever being tracked.
	ticks(1);
	const int16_t stray = unit(9500, 9000, 1, _object_is_projectile);
	get_object_data(stray)->location.velocity = {0, 0, 10};
	add_tracking_object(stray);
	ASSERT_NE(entry_of(stray), NONE);
	// A projectile without speed counts as landed even though its object still exists.
	get_object_data(stray)->location.velocity = {0, 0, 0};
	ticks(1);
	EXPECT_EQ(entry_of(stray), NONE);
	EXPECT_EQ(get_tracking_data()->object_index, tracked);
}

TEST_F(tracking_camera_test, a_switch_to_a_near_unit_glides_over_31_frames_and_to_a_far_one_jumps)
{
	unit(5000, 5000, 1);
	ticks(1);
	EXPECT_TRUE(get_tracking_data()->tracked_first_object);
	EXPECT_EQ(get_tracking_data()->step_index, NONE); // the first one always jumps
	// Places the camera once, so that the position saved next is a real starting point for the
	// glide.
	track_object();
	const world_point2d placed = camera();

	const angle before = get_tracking_data()->viewing_angle;
	const int16_t near = unit(8000, 5000, 2);
	ticks(1);
	EXPECT_EQ(get_tracking_data()->object_index, near);
	EXPECT_LE(angular_difference(get_tracking_data()->viewing_angle, before), MAXIMUM_ANGULAR_DELTA);
	EXPECT_EQ(get_tracking_data()->step_index, 0);
	EXPECT_EQ(get_tracking_data()->old_location.x, 5000);
	int frames = 0;
	world_point2d halfway = placed;
	// The cap of 100 frames ends the loop if a glide never finishes; the count check below then
	// fails instead of the test hanging.
	while (get_tracking_data()->step_index != NONE && frames < 100)
	{
		track_object();
		if (++frames == 16) halfway = camera();
	}
	// Steps 0 to 30 are both included, which makes 31 frames.
	EXPECT_EQ(frames, NUMBER_OF_INTERPOLANT_STEPS + 1);
	const world_point2d arrived = camera();
	// One differing coordinate is enough, since the direction of the movement depends on the
	// viewing angle.
	EXPECT_TRUE(halfway.x != placed.x || halfway.y != placed.y);
	EXPECT_TRUE(halfway.x != arrived.x || halfway.y != arrived.y);

	// This unit is 8000 away from the last one, where the earlier switch covered 3000, and no
	// glide is started.
	const int16_t far = unit(16000, 5000, 3);
	ticks(1);
	EXPECT_EQ(get_tracking_data()->object_index, far);
	EXPECT_EQ(get_tracking_data()->step_index, NONE);
}

TEST_F(tracking_camera_test, a_glide_moves_in_steps_of_a_thirtieth_and_turns_the_shorter_way)
{
	unit(5000, 5000, 1);
	ticks(1);
	unit(7000, 6000, 2);
	ticks(1);
	const tracking_data *tracking = get_tracking_data();
	ASSERT_EQ(tracking->step_index, 0);
	world_point3d point;
	angle facing;
	// The weight is in 256ths: step 15 of 30 gives 128, so a gap of 2000 contributes 2000 * 128 >>
	// 8 = 1000.
	location_and_angle_from_interpolant_index(15, &point, &facing); // d = 128: half way
	EXPECT_EQ(point.x, tracking->old_location.x + ((tracking->target_location.x - tracking->old_location.x) * 128 >> 8));
	EXPECT_EQ(point.y, tracking->old_location.y + ((tracking->target_location.y - tracking->old_location.y) * 128 >> 8));
	location_and_angle_from_interpolant_index(NUMBER_OF_INTERPOLANT_STEPS, &point, &facing);
	EXPECT_EQ(point.x, tracking->target_location.x);
	EXPECT_EQ(facing, tracking->viewing_angle);
	location_and_angle_from_interpolant_index(0, &point, &facing);
	EXPECT_EQ(facing, tracking->old_viewing_angle);
	// Holds the whole signed turn, whose sign gives the shorter direction; the expectation below
	// scales it by 128 / 256.
	const int32_t half = signed_angular_difference(tracking->old_viewing_angle, tracking->viewing_angle);
	location_and_angle_from_interpolant_index(15, &point, &facing);
	EXPECT_EQ(facing, angle(tracking->old_viewing_angle + ((half * 128) >> 8)));
	// The shorter way is never more than HALF_CIRCLE, so the middle of it is at most half of that
	// from the start. Turning the long way round would break this bound.
	EXPECT_LE(angular_difference(facing, tracking->old_viewing_angle), HALF_CIRCLE / 2);
}

TEST_F(tracking_camera_test, the_camera_orbits_now_and_then_and_while_paused_it_stops_following_though_the_orbit_speeds_up)
{
	unit(5000, 5000, 1);
	ticks(1);
	track_object();
	// Past the longest delay that can be drawn, so an orbit is due whatever the random part was.
	game->game_time = TIME_BEFORE_ORBITING_AGAIN_LOWER_BOUND + TIME_BEFORE_ORBITING_AGAIN_DELTA + 10;
	ticks(1);
	const tracking_data *tracking = get_tracking_data();
	ASSERT_NE(tracking->orbit_state, _not_orbiting);
	// The finish time was set one tick before the present game time, so the remaining time can be
	// one short of the lower bound.
	EXPECT_GE(tracking->orbit_finish_time - game->game_time, ORBIT_TIME_LOWER_BOUND - 1);
	EXPECT_LE(tracking->orbit_finish_time - game->game_time, ORBIT_TIME_LOWER_BOUND + ORBIT_TIME_DELTA);

	game->flags |= _game_is_paused_flag;
	const world_point2d held = camera();
	const angle facing = tracking->viewing_angle;
	for (int frame = 1; frame <= 20; ++frame)
	{
		track_object();
		// The velocity grows by ORBIT_ACCELERATION each frame up to its cap, and goes on doing so
		// while the game is paused.
		EXPECT_EQ(tracking->orbit_velocity, std::min(frame * ORBIT_ACCELERATION, int(MAXIMUM_ORBIT_VELOCITY)));
	}
	EXPECT_EQ(camera().x, held.x);
	EXPECT_EQ(camera().y, held.y);
	// The angle has moved on although the position has not, which is why a single frame after the
	// pause is enough to shift the camera.
	EXPECT_NE(tracking->viewing_angle, facing);

	game->flags &= ~_game_is_paused_flag;
	track_object();
	EXPECT_TRUE(camera().x != held.x || camera().y != held.y);

	// Moves the clock past the end of the orbit. The state changes on the next tick, but the
	// velocity runs down over frames, hence the loop before the last check.
	game->game_time = tracking->orbit_finish_time + 1;
	ticks(1);
	EXPECT_EQ(tracking->orbit_state, _not_orbiting);
	for (int frame = 0; frame < 20; ++frame) track_object();
	EXPECT_EQ(tracking->orbit_velocity, 0);
}
