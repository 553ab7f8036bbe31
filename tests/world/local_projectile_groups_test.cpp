// Local projectile groups on a generated map with a real sprite collection:
// placement, the life of a group, the frame's tick clamp, the six motion
// models, animation and sounds, what the local player sees, the world's
// half of drawing, markers, saved games, the zero guards and the codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects_test_support.h"
#include "local_physics.h"
#include "services_renderer.h"
#include "services_sound.h"

namespace
{

// Most groups start here at ground level. Tests whose particles need room below them keep x and y
// but raise z to 2000 or 3000.
constexpr world_point3d MIDDLE = {8192, 8192, 0};

// The renderer's half, recorded.
std::vector<local_projectile_sprite> drawn;
// Answers that each cell is visible and not merely by its shadow, so the number of sprites a test
// records depends on the rules for groups and particles, not on the view's geometry.
bool every_cell_visible(mesh_region *, int32_t, int32_t, bool *shadow_only)
{
	*shadow_only = false;
	return true;
}
void record_sprite(const view_data *, mesh_region *, const local_projectile_sprite *sprite)
{
	// Keeps a copy, because the sprite pointer is lent for the call while the tests read the
	// record after the frame has ended.
	drawn.push_back(*sprite);
}
char region_storage;
// A handle that is merely not null. The two renderer stubs above ignore their region argument, so
// one byte of storage behind it is enough for them.
mesh_region *const some_region = reinterpret_cast<mesh_region *>(&region_storage);

struct played_sound
{
	int32_t sound_index;
	// The value of sound_clock when the sound played. It counts the test's own frames, not the
	// game's time.
	int32_t game_tick;
};
std::vector<played_sound> sounds;
// Moved on by the animation test, which uses it as its loop counter. It starts at 0, so a sound
// played during the first frame is stamped 0 and one played in the fourth is stamped 3.
int32_t sound_clock = 0;
void record_sound(int32_t sound_index, int32_t, const world_location3d *, int32_t, uint32_t)
{
	sounds.push_back({sound_index, sound_clock});
}

// Puts recorders in place of the renderer and the sound player, so that tests can count sprites
// and sounds after a frame. Both recorders write to file-level vectors, which is why SetUp empties
// them for each test.
class local_projectile_groups_test : public effects_test
{
protected:
	void SetUp() override
	{
		effects_test::SetUp();
		// A fatal assertion in the base SetUp leaves that function alone and not this one, so
		// without this check the set-up would go on with a half-made world.
		if (HasFatalFailure()) return;
		renderer_services renderer{};
		renderer.cell_region_visibility_test = every_cell_visible;
		renderer.render_local_projectile_sprite = record_sprite;
		register_renderer_services(&renderer);
		sound_services sound{};
		sound.play_sound_with_flags = record_sound;
		register_sound_services(&sound);
		// These outlive a test, so what an earlier test recorded in the same process would
		// otherwise be counted again here.
		drawn.clear();
		sounds.clear();
		sound_clock = 0;
	}

	// Sets the position and leaves the rest of the view zero. The flags are zero too, so
	// reflections are not omitted until a test asks for it.
	static view_data camera_at(world_point3d position)
	{
		view_data view{};
		view.location.position = position;
		return view;
	}

	static double distance_of(const world_point3d &offset)
	{
		// Each factor is widened to double before it is multiplied, so the square of a long offset
		// cannot overflow an integer.
		return std::sqrt(double(offset.x) * offset.x + double(offset.y) * offset.y + double(offset.z) * offset.z);
	}

	// A map with one still group of a particle of `physics`, 2000 above the
	// middle, turned by `yaw`: the particle (none when the group was not made).
	local_projectile_data *one_particle_of(tag name, const local_physics_definition &physics, angle yaw)
	{
		// The physics and the group share one tag name, which works because they are definitions
		// of different kinds. Each call starts a map of its own, so a test that loops must take
		// the new pointer from each call.
		start_map({physics_tag(name, physics), group_tag(name, sprite_group(_group_projectiles_does_not_animate_flag, 1, name))});
		// The request is filled in by hand because make_group, as used in these tests, takes a
		// type, a centre and an object but no yaw.
		new_local_projectile_group_data data{};
		data.type = group_type(name);
		data.center = {MIDDLE.x, MIDDLE.y, 2000};
		// Zero would be a valid index, so a request left as initialised would name object 0. NONE
		// says that the group follows nothing.
		data.central_object_index = data.bounds_object_index = NONE;
		data.group_opacity = 65535;
		data.yaw = yaw;
		data.color_table_index = NONE;
		const int16_t group = new_local_projectile_group(&data);
		return group == NONE ? nullptr : particles_of(group).front();
	}
};

// Everything but the type starts at zero. A test sets just the fields of the model it names, and
// the ones it leaves out add no speed, spread or pull. The zeroed bytes also let the codec test
// compare whole records with memcmp.
local_physics_definition physics_of_type(int16_t type)
{
	local_physics_definition physics{};
	physics.type = type;
	return physics;
}

} // namespace

TEST_F(local_projectile_groups_test, a_symmetric_group_of_ten_places_its_particles_36_degrees_apart)
{
	local_projectile_group_definition ring = sprite_group(_group_projectiles_are_created_symmetrically_flag, 10);
	ring.radius_lower_bound = 1024;
	start_map({group_tag(make_tag("ring"), ring)});
	const int16_t group = make_group(group_type(make_tag("ring")), MIDDLE);
	ASSERT_NE(group, NONE) << log_text();
	const std::vector<local_projectile_data *> particles = particles_of(group);
	ASSERT_EQ(particles.size(), 10u);
	std::vector<double> degrees;
	for (const local_projectile_data *particle : particles)
	{
		// The offsets are whole units, so a particle on a slanting angle misses the exact radius
		// by a little.
		EXPECT_NEAR(distance_of(particle->offset), 1024.0, 2.0);
		// atan2 answers between -180 and 180. Adding 360 and taking the remainder brings that to 0
		// up to 360, for example -36 to 324, so that sorted angles climb in even steps.
		degrees.push_back(std::fmod(std::atan2(double(particle->offset.y), double(particle->offset.x)) * 180.0 / M_PI + 360.0, 360.0));
	}
	// The order in which the group lists its particles does not matter here; what counts is that
	// neighbouring angles lie 36 degrees apart.
	std::sort(degrees.begin(), degrees.end());
	EXPECT_NEAR(degrees.front(), 0.0, 0.5);
	for (size_t i = 1; i < degrees.size(); ++i) EXPECT_NEAR(degrees[i] - degrees[i - 1], 36.0, 0.5) << i;
}

TEST_F(local_projectile_groups_test, a_never_recreated_group_whose_particles_expire_deletes_itself_from_version_1501)
{
	// Never recreated means that a lost particle is not replaced, and so the group can run empty.
	// Without that flag the number would be made up again and the deletion below could not be
	// seen.
	local_projectile_group_definition fading = sprite_group(_group_projectiles_never_get_recreated_flag |
		_group_delete_after_particles_are_gone_flag | _group_projectiles_deleted_after_time_expires_flag |
		_group_projectiles_does_not_animate_flag, 3);
	fading.expiration_time_lower_bound = 4;
	start_map({group_tag(make_tag("fade"), fading)});
	const int16_t type = group_type(make_tag("fade"));

	// 1501 and 1500 sit on the two sides of the change: from 1501 an empty group goes away, while
	// at 1500 it stays, running with nothing in it.
	struct
	{
		int16_t version;
		bool deleted;
	} cases[] = {{1800, true}, {1501, true}, {1500, false}};
	for (const auto &c : cases)
	{
		// Set before the group is made, so that its whole life is played under one version's
		// rules.
		game_play_version = c.version;
		const int16_t group = make_group(type, MIDDLE);
		ASSERT_NE(group, NONE);
		EXPECT_EQ(get_local_projectile_group(group)->current_number, 3);
		run_frame(6); // every particle outlives its 4 ticks
		// The frame before used up the particles, 6 ticks against a lifetime of 4. This one starts
		// with the group already empty, so the deletion has happened by its end, whichever of the
		// two frames carries it out.
		run_frame(1);
		const local_projectile_group_data *left = get_local_projectile_group(group);
		EXPECT_EQ(left == nullptr, c.deleted) << c.version;
		if (left)
		{
			EXPECT_EQ(left->state, _state_running);
			EXPECT_EQ(left->current_number, 0);
			// A target of 0 is what keeps the old group empty: there is nothing to make up.
			EXPECT_EQ(left->target_number, 0);
			delete_local_projectile_group(group);
		}
	}
}

TEST_F(local_projectile_groups_test, a_frame_of_twenty_ticks_moves_particles_as_six)
{
	local_physics_definition straight = physics_of_type(_linear);
	// Ten units a tick along x. Twenty ticks would carry the particle 200, so the 60 expected
	// below shows that the frame was cut to 6 ticks.
	straight.linear.initial_linear_velocity_min = {10 * FIXED_ONE, 0, 0};
	const uint32_t still = _group_projectiles_does_not_animate_flag;
	// The two groups differ in one flag, which asks for an update per tick. At a constant speed
	// one step of 6 ticks and six steps of 1 cover the same way, so both must give 60.
	start_map({physics_tag(make_tag("line"), straight), group_tag(make_tag("once"), sprite_group(still, 1, make_tag("line"))),
		group_tag(make_tag("each"), sprite_group(still | _group_update_per_tick_flag, 1, make_tag("line")))});
	for (tag type : {make_tag("once"), make_tag("each")})
	{
		const int16_t group = make_group(group_type(type), MIDDLE);
		ASSERT_NE(group, NONE);
		// Distances are taken from where the particle was made, so its starting offset does not
		// enter the result.
		const int32_t x0 = particles_of(group).front()->offset.x;
		run_frame(20);
		EXPECT_EQ(particles_of(group).front()->offset.x - x0, 60) << tag_to_string(type);
		run_frame(-3); // a negative count is no time at all
		EXPECT_EQ(particles_of(group).front()->offset.x - x0, 60) << tag_to_string(type);
		delete_local_projectile_group(group);
	}
}

TEST_F(local_projectile_groups_test, a_group_whose_object_goes_is_turned_off_and_fades_over_its_ending)
{
	local_projectile_group_definition aura = sprite_group(_group_has_ending_transition_flag |
		_group_ending_transition_affects_transparency_flag | _group_projectiles_does_not_animate_flag, 2);
	aura.ending_transition_time_lower_bound = 10;
	// The body and the requested centre are at height 0, so the group's centre must come out at
	// 100.
	aura.height_offset = 100;
	start_map({group_tag(make_tag("aura"), aura)});
	const int16_t body = make_object({5000, 6000, 0});
	ASSERT_NE(body, NONE);
	const int16_t group = make_group(group_type(make_tag("aura")), {5000, 6000, 0}, body);
	ASSERT_NE(group, NONE);
	EXPECT_EQ(get_local_projectile_group(group)->center.z, 100);

	run_frame(1);
	EXPECT_EQ(get_local_projectile_group(group)->state, _state_running);
	delete_object(body);
	// Losing the object does not delete the group at once. In this frame it lets go of the index
	// and starts its ending, of which these 2 ticks are the first.
	run_frame(2);
	const local_projectile_group_data *ending = get_local_projectile_group(group);
	ASSERT_NE(ending, nullptr);
	EXPECT_EQ(ending->state, _state_ending);
	EXPECT_EQ(ending->central_object_index, NONE);

	// These are both input and output. The caller passes full opacity and the wanted number, and
	// the call scales them. A scale that stays NONE means that no transition has set it.
	uint16_t opacity = 65535;
	int16_t target = 2, hscale = NONE, vscale = NONE;
	EXPECT_FALSE(handle_local_projectile_group_states(group, 3, &opacity, &target, &hscale, &vscale)); // 5 of 10 ticks
	EXPECT_NEAR(opacity, 32767, 1);
	// The direct call above moved the ending on as well, to 5 of its 10 ticks, so 6 more pass the
	// end. Counted from the frame's 2 ticks alone it would reach 8 and the group would still be
	// there.
	run_frame(6);
	EXPECT_EQ(get_local_projectile_group(group), nullptr);
}

TEST_F(local_projectile_groups_test, transitions_shape_opacity_number_and_scale_and_the_ending_lowers_the_number)
{
	local_projectile_group_definition swell = sprite_group(_group_has_startup_transition_flag | _group_has_ending_transition_flag |
		_group_startup_transition_affects_transparency_flag | _group_startup_transition_affects_target_number_flag |
		_group_startup_transition_affects_horizontal_scale_flag | _group_ending_transition_affects_target_number_flag |
		_group_ending_transition_affects_vertical_scale_flag | _group_projectiles_does_not_animate_flag, 8);
	// Eight ticks for each transition and eight particles make the fractions easy to follow: a
	// tick is an eighth of the way and worth one particle.
	swell.startup_transition_time_lower_bound = 8;
	swell.ending_transition_time_lower_bound = 8;
	swell.starting_hscale0 = 0;
	swell.starting_hscale1 = 512;
	swell.ending_vscale0 = 256;
	swell.ending_vscale1 = 0;
	start_map({group_tag(make_tag("swel"), swell)});
	const int16_t group = make_group(group_type(make_tag("swel")), MIDDLE);
	EXPECT_EQ(get_local_projectile_group(group)->current_number, 0); // a start-up makes none at once

	uint16_t opacity = 65535;
	int16_t target = 8, hscale = NONE, vscale = NONE;
	// At 2 of 8 ticks the opacity is 65535 / 4 = 16383, the number 8 / 4 = 2 and the horizontal
	// scale a quarter of the way from 0 to 512, which is 128. The vertical scale stays NONE
	// because no start-up flag names it.
	ASSERT_FALSE(handle_local_projectile_group_states(group, 2, &opacity, &target, &hscale, &vscale)); // a quarter
	EXPECT_NEAR(opacity, 16383, 1);
	EXPECT_EQ(target, 2);
	EXPECT_EQ(hscale, 128);
	EXPECT_EQ(vscale, NONE);

	// The 2 ticks of the direct call count too: 2 + 4 = 6 of 8.
	run_frame(4); // three quarters: made up to 6 of 8
	EXPECT_EQ(get_local_projectile_group(group)->current_number, 6);
	run_frame(6);
	EXPECT_EQ(get_local_projectile_group(group)->state, _state_running);

	// Turning the group off starts the ending from its own tick 0, so the 6 passed below is three
	// quarters of it and owes nothing to the time spent starting up or running.
	turn_local_projectile_group_off(group);
	// The earlier calls wrote to these, and each call scales what it is given, so they are set
	// back to their full values first.
	opacity = 65535, target = 8, hscale = vscale = NONE;
	ASSERT_FALSE(handle_local_projectile_group_states(group, 6, &opacity, &target, &hscale, &vscale)); // three quarters
	EXPECT_EQ(opacity, 65535);
	EXPECT_EQ(target, 2); // falls toward none as the ending runs
	// Three quarters of the way from 256 down to 0. The opacity above stays full because this
	// ending has no transparency flag.
	EXPECT_EQ(vscale, 64);
	// The last 2 ticks complete the 8. True means that the call has deleted the group, so the
	// caller must not use its index afterwards.
	EXPECT_TRUE(handle_local_projectile_group_states(group, 2, &opacity, &target, &hscale, &vscale));
	EXPECT_EQ(get_local_projectile_group(group), nullptr);
}

TEST_F(local_projectile_groups_test, finite_groups_run_their_duration_and_stationary_particles_stop_new_ones)
{
	local_projectile_group_definition burst = sprite_group(_group_has_finite_duration_flag | _group_projectiles_does_not_animate_flag, 4);
	// The 10 ticks are counted from the moment the group runs. The first frame of 6 goes on
	// starting up, the second brings the count to 6 and the third to 12, past the end.
	burst.duration_lower_bound = 10;
	start_map({group_tag(make_tag("brst"), burst)});
	const int16_t group = make_group(group_type(make_tag("brst")), MIDDLE);
	run_frame(6); // starting up becomes running
	run_frame(6);
	EXPECT_EQ(get_local_projectile_group(group)->state, _state_running);
	run_frame(6); // 12 of 10 ticks: off; no ending transition, gone next frame
	EXPECT_EQ(get_local_projectile_group(group)->state, _state_ending);
	run_frame(1);
	EXPECT_EQ(get_local_projectile_group(group), nullptr);

	const int16_t splashes = make_group(group_type(make_tag("brst")), MIDDLE);
	const world_point3d point = {9000, 7000, 40};
	// The point is given in world coordinates and kept as an offset from the centre: 9000 - 8192 =
	// 808 along x, and 40 up.
	create_stationary_projectile(splashes, &point);
	// NONE is no target at all, unlike 0. The group stops making particles of its own and holds
	// those it was given.
	EXPECT_EQ(get_local_projectile_group(splashes)->target_number, NONE);
	const local_projectile_data *splash = particles_of(splashes).front();
	EXPECT_EQ(splash->offset.x, 9000 - MIDDLE.x);
	EXPECT_EQ(splash->offset.z, 40);
	// Counted after the stationary particle was added, so the frame that follows must neither top
	// the group up nor take any away.
	const size_t count = particles_of(splashes).size();
	run_frame(6);
	EXPECT_EQ(particles_of(splashes).size(), count);
}

TEST_F(local_projectile_groups_test, moving_a_group_leaves_its_particles_in_place_unless_they_stay_relative)
{
	// Offsets are kept from the group's centre. When the centre moves by 1000, a loose particle
	// stays where it is in the world by having 1000 taken off its offset, while a tied one keeps
	// its offset and travels along.
	local_projectile_group_definition loose = sprite_group(_group_projectiles_does_not_animate_flag, 1);
	local_projectile_group_definition tied = sprite_group(_group_projectiles_does_not_animate_flag | _group_particles_stay_relative_to_the_center_flag, 1);
	loose.radius_lower_bound = tied.radius_lower_bound = 300;
	start_map({group_tag(make_tag("loos"), loose), group_tag(make_tag("tied"), tied)});
	for (tag type : {make_tag("loos"), make_tag("tied")})
	{
		const int16_t group = make_group(group_type(type), MIDDLE);
		const world_point3d before = particles_of(group).front()->offset;
		const world_point3d there = {MIDDLE.x + 1000, MIDDLE.y, 0};
		move_local_projectile_group(group, &there);
		const world_point3d after = particles_of(group).front()->offset;
		EXPECT_EQ(after.x, type == make_tag("tied") ? before.x : before.x - 1000) << tag_to_string(type);
		// A centre outside the map is refused and logged, and the group stays at the last good
		// place.
		const world_point3d off_the_map = {-5, 0, 0};
		move_local_projectile_group(group, &off_the_map);
		EXPECT_EQ(get_local_projectile_group(group)->center.x, there.x);
	}
	EXPECT_NE(log_text().find("center->x>=0"), std::string::npos);
}

TEST_F(local_projectile_groups_test, linear_particles_take_their_velocity_acceleration_and_the_groups_yaw)
{
	local_physics_definition falling = physics_of_type(_linear);
	// The velocity is given along the group's own x axis. With this flag it is turned by the
	// group's yaw, so at a quarter circle 8 a tick for 4 ticks arrives as 32 along y and about 0
	// along x.
	falling.linear.flags = _linear_projectiles_respect_group_yaw_flag;
	falling.linear.initial_linear_velocity_min = {8 * FIXED_ONE, 0, 0};
	falling.linear.linear_acceleration = {0, 0, -FIXED_ONE};
	local_projectile_data *particle = one_particle_of(make_tag("fall"), falling, QUARTER_CIRCLE); // +x turns into +y
	ASSERT_NE(particle, nullptr);
	EXPECT_EQ(particle->yaw, QUARTER_CIRCLE);
	run_frame(4);
	EXPECT_NEAR(particle->offset.x, 0, 1);
	EXPECT_NEAR(particle->offset.y, 32, 1);
	// The frame is one step of 4 ticks: first the velocity, 4 x -1, then the move, 4 x -4 = -16.
	// Stepping tick by tick would give -1 - 2 - 3 - 4 = -10, so this number holds the order and
	// the size of the step in place.
	EXPECT_EQ(particle->offset.z, -16); // the velocity is -4 after the update, for 4 ticks
	EXPECT_EQ(local_projectile_yaw(particle), QUARTER_CIRCLE) << "no horizontal acceleration: the yaw stays";
}

// A particle whose horizontal velocity turns faces along it where it is drawn.
TEST_F(local_projectile_groups_test, a_linear_particle_faces_along_its_turned_velocity)
{
	local_physics_definition turning = physics_of_type(_linear);
	turning.linear.initial_linear_velocity_min = {8 * FIXED_ONE, 0, 0};
	// After 4 ticks the velocity across has grown to 4 x 2 = 8, equal to the 8 along x, so the
	// particle ends up facing halfway between the two axes.
	turning.linear.linear_acceleration = {0, 2 * FIXED_ONE, 0};
	local_projectile_data *particle = one_particle_of(make_tag("turn"), turning, 0);
	ASSERT_NE(particle, nullptr);
	EXPECT_EQ(local_projectile_yaw(particle), 0);
	run_frame(4);
	EXPECT_EQ(local_projectile_yaw(particle), arctangent(8 * FIXED_ONE, 8 * FIXED_ONE));
}

// Each axis's random acceleration draws once a tick from 128 on, uniform in
// [-a, +a) at 1/256 resolution, and never below: a particle at rest moves
// by exactly what was drawn, and the generator advances by the draws alone.
TEST_F(local_projectile_groups_test, random_acceleration_draws_per_axis_from_128_on)
{
	const struct
	{
		// The values are 16.16. Those of 127 and 128 lie on the two sides of the threshold, and
		// the negative one shows that the sign is not dropped: it counts as below 128 and draws
		// nothing.
		fixed_vector3d spread;
		int draws;
	} cases[] = {
		{{127, 127, 127}, 0},
		{{127, 128, 0}, 1},
		{{40 * FIXED_ONE, -FIXED_ONE, 40 * FIXED_ONE}, 2},
		{{40 * FIXED_ONE, 3 * FIXED_ONE + 200, 40 * FIXED_ONE}, 3},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.draws);
		local_physics_definition jittery = physics_of_type(_linear);
		jittery.linear.random_acceleration = c.spread;
		local_projectile_data *particle = one_particle_of(make_tag("jitr"), jittery, 0);
		ASSERT_NE(particle, nullptr);
		const world_point3d start = particle->offset;
		// Set after the particle was made, so that whatever its creation drew does not shift the
		// numbers the frame gets.
		set_local_random_seed(1234);
		run_frame(1);
		// The next number of the sequence works as a mark of how far the frame has moved the
		// generator. Replaying the same seed must arrive at the same number.
		const uint16_t after_frame = local_random();

		set_local_random_seed(1234);
		const fixed spread[3] = {c.spread.i, c.spread.j, c.spread.k};
		int32_t moved[3] = {};
		for (int axis = 0; axis < 3; ++axis)
		{
			// An axis that is skipped must draw nothing. A wasted draw would hand its number to
			// the next axis and change that one's movement.
			if (spread[axis] < 128) continue;
			// Rounds the spread to steps of 1/256 unit. 128 is the smallest value that gives a
			// step, since (127 + 128) >> 8 is 0 and (128 + 128) >> 8 is 1. For 3 * FIXED_ONE + 200
			// it gives 769.
			const int32_t steps = (spread[axis] + 128) >> 8;
			// The 16-bit draw is scaled to 0 up to 2 * steps - 1 and moved down by steps, which
			// makes the range -steps to steps - 1. Multiplying by 256 returns to 16.16 and the
			// last shift keeps whole units, rounding down. With one step the result is -256 or 0,
			// a move of -1 or 0.
			moved[axis] = int32_t(((((int64_t(local_random()) * 2 * steps) >> 16) - steps) * 256) >> 16);
		}
		EXPECT_EQ(local_random(), after_frame) << "the frame drew " << c.draws << " times";
		EXPECT_EQ(particle->offset.x - start.x, moved[0]);
		EXPECT_EQ(particle->offset.y - start.y, moved[1]);
		EXPECT_EQ(particle->offset.z - start.z, moved[2]);
	}
}

TEST_F(local_projectile_groups_test, cylindrical_particles_circle_at_their_radius)
{
	local_physics_definition circling = physics_of_type(_cylindrical);
	// A full circle is 65536 angle units, so 1024 a tick makes one turn in 64 ticks, and the 32
	// ticks of this test cover half of it.
	circling.cylindrical.initial_angular_velocity_min = 1024;
	circling.cylindrical.initial_z_deviation = 64;
	circling.cylindrical.attraction_constant = 2048; // a bob every 32 ticks
	local_projectile_group_definition ring = sprite_group(_group_projectiles_does_not_animate_flag, 1, make_tag("circ"));
	ring.radius_lower_bound = 600;
	start_map({physics_tag(make_tag("circ"), circling), group_tag(make_tag("circ"), ring)});
	const int16_t group = make_group(group_type(make_tag("circ")), MIDDLE);
	local_projectile_data *particle = particles_of(group).front();
	const angle start = arctangent(particle->offset.x, particle->offset.y);
	for (int frame = 0; frame < 8; ++frame)
	{
		run_frame(4);
		EXPECT_NEAR(std::hypot(double(particle->offset.x), double(particle->offset.y)), 600.0, 2.0);
		// The bob may carry the particle up or down, but no further than the deviation it was
		// given.
		EXPECT_LE(std::abs(particle->offset.z), 64);
		const angle now = arctangent(particle->offset.x, particle->offset.y);
		// The cast wraps the expected angle to one turn, and angular_difference compares across
		// the wrap. The 200 units allowed are about one degree, room for whole-unit offsets at a
		// radius of 600.
		EXPECT_NEAR(angular_difference(now, angle(start + (frame + 1) * 4 * 1024)), 0, 200) << frame;
	}
}

TEST_F(local_projectile_groups_test, point_attractors_pull_back_within_their_maximum_velocity)
{
	local_physics_definition spring = physics_of_type(_point_attractor);
	// At a distance of 2000 the pull is 64 x 2000 / 65536, close to 2 units a tick for each tick.
	spring.point_attractor.attraction_constant = 64; // 16.16 per world unit
	spring.point_attractor.maximum_velocity = 20 * FIXED_ONE;
	local_projectile_group_definition ring = sprite_group(_group_projectiles_does_not_animate_flag, 1, make_tag("attr"));
	ring.radius_lower_bound = 2000;
	start_map({physics_tag(make_tag("attr"), spring), group_tag(make_tag("attr"), ring)});
	const int16_t group = make_group(group_type(make_tag("attr")), MIDDLE);
	local_projectile_data *particle = particles_of(group).front();
	double previous = distance_of(particle->offset);
	// Five ticks are few enough for the particle to keep closing in: it covers about 2 + 4 + 6 + 8
	// + 10 = 30 of its 2000 units. Run for long enough it would pass the centre, and the distance
	// would grow again.
	for (int frame = 0; frame < 5; ++frame)
	{
		run_frame(1);
		const double now = distance_of(particle->offset);
		EXPECT_LT(now, previous);
		// The limit holds for each axis by itself, so a particle moving along x and y at once may
		// cover the square root of 2 times as much. The 1 is for rounding.
		EXPECT_LE(previous - now, 20.0 * std::sqrt(2.0) + 1.0); // each axis at most 20 a tick
		previous = now;
	}
}

TEST_F(local_projectile_groups_test, explosive_gas_bursts_and_slows_by_its_drag)
{
	local_physics_definition gas = physics_of_type(_explosive_gas);
	gas.explosive_gas.starting_velocity_min = 64;
	gas.explosive_gas.drag = 128; // halves each tick
	start_map({physics_tag(make_tag("gas "), gas), group_tag(make_tag("gas "), sprite_group(_group_projectiles_does_not_animate_flag, 1, make_tag("gas ")))});
	// Placed high up because the burst may go in any direction, also downward.
	const int16_t group = make_group(group_type(make_tag("gas ")), {MIDDLE.x, MIDDLE.y, 3000});
	local_projectile_data *particle = particles_of(group).front();
	EXPECT_EQ(distance_of(particle->offset), 0.0);
	run_frame(1);
	const double first = distance_of(particle->offset);
	EXPECT_NEAR(first, 64.0, 3.0);
	// The sum shows that drag is worked out for each tick even inside one frame. A single step of
	// 3 ticks at the halved speed of 32 would add 96 where 56 is expected.
	run_frame(3); // 32 + 16 + 8 more
	const double later = distance_of(particle->offset);
	EXPECT_NEAR(later, 120.0, 6.0);
	// A frame of no ticks may change nothing, so here the distances must agree exactly.
	run_frame(0);
	EXPECT_EQ(distance_of(particle->offset), later);
}

TEST_F(local_projectile_groups_test, springs_breathe_and_converging_particles_arrive_over_their_lifetime)
{
	local_physics_definition breathing = physics_of_type(_spherical_spring);
	breathing.spherical_spring.attraction_constant = 4096; // a period of 16 ticks
	local_physics_definition converging = physics_of_type(_converging);
	converging.converging.flags = 0;
	local_physics_definition diverging = converging;
	diverging.converging.flags = _converging_particles_diverge_flag;
	// No flag deletes these particles when their time is up, so the expiration time serves the
	// converging model purely as its travel time.
	local_projectile_group_definition base = sprite_group(_group_projectiles_does_not_animate_flag, 1);
	base.radius_lower_bound = 800;
	base.expiration_time_lower_bound = 12; // the converging time
	local_projectile_group_definition a = base, b = base, c = base;
	a.physics_tag = make_tag("brth");
	b.physics_tag = make_tag("conv");
	c.physics_tag = make_tag("dive");
	start_map({physics_tag(make_tag("brth"), breathing), physics_tag(make_tag("conv"), converging), physics_tag(make_tag("dive"), diverging),
		group_tag(make_tag("brth"), a), group_tag(make_tag("conv"), b), group_tag(make_tag("dive"), c)});
	local_projectile_data *spring = particles_of(make_group(group_type(make_tag("brth")), {MIDDLE.x, MIDDLE.y, 2000})).front();
	local_projectile_data *in = particles_of(make_group(group_type(make_tag("conv")), {MIDDLE.x, MIDDLE.y, 2000})).front();
	local_projectile_data *out = particles_of(make_group(group_type(make_tag("dive")), {MIDDLE.x, MIDDLE.y, 2000})).front();
	EXPECT_NEAR(distance_of(spring->offset), 800.0, 3.0);
	EXPECT_NEAR(distance_of(in->offset), 800.0, 3.0);
	EXPECT_NEAR(distance_of(out->offset), 0.0, 1.0);
	// The spring's distance follows a cosine and is 0 at a quarter turn. The converging particle
	// has 8 of its 12 ticks left, about 533 units, and the diverging one has done 4 of 12, about
	// 267.
	run_frame(4); // a quarter of the spring's period; a third of the way in
	EXPECT_NEAR(distance_of(spring->offset), 0.0, 3.0);
	EXPECT_NEAR(distance_of(in->offset), 800.0 * 8 / 12, 3.0);
	EXPECT_NEAR(distance_of(out->offset), 800.0 * 4 / 12, 3.0);
	run_frame(4);
	// Ten ticks are split over two frames because a frame counts no more than 6. That makes 14 in
	// all.
	run_frame(6); // past the converging time: held there
	// 14 of 16 ticks is 315 degrees, where the cosine is about 0.71 and the distance about 566.
	// The absolute value is needed because a distance carries no sign while the spring swings
	// through the centre.
	EXPECT_NEAR(distance_of(spring->offset), 800.0 * std::fabs(std::cos(14.0 / 16.0 * 2 * M_PI)), 4.0);
	EXPECT_NEAR(distance_of(in->offset), 0.0, 1.0);
	EXPECT_NEAR(distance_of(out->offset), 800.0, 3.0);
}

TEST_F(local_projectile_groups_test, zero_times_and_constants_are_instant_or_apply_nothing)
{
	// The definitions in this test each have a 0 where the model would otherwise work out a period
	// or a fraction of elapsed time. The flag for random time offsets is set as well, so the
	// spring meets its zero period at creation too.
	local_physics_definition slack = physics_of_type(_spherical_spring); // a spring constant of 0
	slack.spherical_spring.flags = _spherical_spring_random_time_offsets_flag;
	local_physics_definition at_once = physics_of_type(_converging);
	local_physics_definition flat = physics_of_type(_cylindrical); // an attraction of 0
	flat.cylindrical.initial_z_deviation = 50;
	local_projectile_group_definition base = sprite_group(_group_projectiles_does_not_animate_flag, 1);
	base.radius_lower_bound = 500;
	local_projectile_group_definition spring = base, converging = base, cylinder = base;
	spring.physics_tag = make_tag("slak");
	converging.physics_tag = make_tag("once"); // a converging time (expiration) of 0
	cylinder.physics_tag = make_tag("flat");
	local_projectile_group_definition startup = base; // a start-up of 0 ticks
	startup.flags |= _group_has_startup_transition_flag | _group_startup_transition_affects_transparency_flag;
	local_projectile_group_definition ending = base; // an ending of 0 ticks
	ending.flags |= _group_has_ending_transition_flag | _group_ending_transition_affects_transparency_flag;
	local_projectile_group_definition fade_in = base, fade_out = base; // an expiration of 0
	fade_in.flags |= _group_projectiles_deleted_after_time_expires_flag;
	fade_out.flags |= _group_projectiles_deleted_after_time_expires_flag;
	fade_in.transfer_mode = _transfer_mode_fade_in_over_time;
	fade_out.transfer_mode = _transfer_mode_fade_out_over_time;
	start_map({physics_tag(make_tag("slak"), slack), physics_tag(make_tag("once"), at_once), physics_tag(make_tag("flat"), flat),
		group_tag(make_tag("slak"), spring), group_tag(make_tag("once"), converging), group_tag(make_tag("flat"), cylinder),
		group_tag(make_tag("strt"), startup), group_tag(make_tag("endg"), ending), group_tag(make_tag("fdin"), fade_in),
		group_tag(make_tag("fdot"), fade_out)});
	const world_point3d high = {MIDDLE.x, MIDDLE.y, 2000};

	local_projectile_data *slack_particle = particles_of(make_group(group_type(make_tag("slak")), high)).front();
	local_projectile_data *once_particle = particles_of(make_group(group_type(make_tag("once")), high)).front();
	local_projectile_data *flat_particle = particles_of(make_group(group_type(make_tag("flat")), high)).front();
	// Checked over three frames, 15 ticks, because the result must hold and not just be right on
	// the first step.
	for (int frame = 0; frame < 3; ++frame)
	{
		run_frame(5);
		EXPECT_NEAR(distance_of(slack_particle->offset), 500.0, 3.0); // no spring
		EXPECT_NEAR(distance_of(once_particle->offset), 0.0, 1.0); // converged at once
		EXPECT_NEAR(std::hypot(double(flat_particle->offset.x), double(flat_particle->offset.y)), 500.0, 3.0);
		EXPECT_LE(std::abs(flat_particle->offset.z), 50);
	}

	const int16_t starting = make_group(group_type(make_tag("strt")), high);
	uint16_t opacity = 65535;
	int16_t target = 1, hscale = NONE, vscale = NONE;
	// A start-up of 0 ticks is over at the first call: the group is running and the opacity passes
	// through in full, not scaled by a fraction of nothing.
	EXPECT_FALSE(handle_local_projectile_group_states(starting, 1, &opacity, &target, &hscale, &vscale));
	EXPECT_EQ(get_local_projectile_group(starting)->state, _state_running);
	EXPECT_EQ(opacity, 65535);

	const int16_t ending_group = make_group(group_type(make_tag("endg")), high);
	turn_local_projectile_group_off(ending_group);
	// An ending of 0 ticks is over at once as well, and the true returned here means that the
	// group is gone.
	EXPECT_TRUE(handle_local_projectile_group_states(ending_group, 1, &opacity, &target, &hscale, &vscale));

	const local_projectile_group_definition *in_type = get_local_projectile_group_definition(group_type(make_tag("fdin")));
	const local_projectile_group_definition *out_type = get_local_projectile_group_definition(group_type(make_tag("fdot")));
	// No frame runs between making these two and asking for their opacity, since their flag
	// deletes particles whose time is up and the time here is 0.
	const local_projectile_data *new_in = particles_of(make_group(group_type(make_tag("fdin")), high)).front();
	const local_projectile_data *new_out = particles_of(make_group(group_type(make_tag("fdot")), high)).front();
	EXPECT_EQ(new_in->expiration_time, 0);
	// With a lifetime of 0 each fade counts as finished: the one fading in is fully opaque and the
	// one fading out cannot be seen.
	EXPECT_EQ(local_projectile_transfer_opacity(in_type, new_in), 65535);
	EXPECT_EQ(local_projectile_transfer_opacity(out_type, new_out), 0);
}

TEST_F(local_projectile_groups_test, particles_animate_play_their_three_sounds_and_may_end_with_the_animation)
{
	start_map({group_tag(make_tag("anim"), sprite_group(_group_projectiles_always_start_at_first_animation_frame_flag |
		_group_projectiles_deleted_after_animation_completes_flag, 1))});
	const int16_t type = group_type(make_tag("anim"));
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(type);
	sequence_data *spark = get_sequence(definition->collection_index, SPARK_SEQUENCE);
	ASSERT_NE(spark, nullptr);
	// Written straight into the loaded sequence before the group is made, so that the sound of
	// frame 0 is already in place when the first frame runs.
	spark->sound_indexes[_first_frame_sound] = 10;
	spark->sound_indexes[_key_frame_sound] = 11;
	spark->sound_indexes[_last_frame_sound] = 12;
	const int16_t group = make_group(type, MIDDLE);
	// Without this the group would replace the particle when it is deleted, and the replacement
	// would play its own sounds and keep the number at 1.
	set_local_projectile_group_target_number(group, NONE); // watch one particle
	// The index is kept rather than a pointer, because the particle disappears during the loop and
	// the loop asks for it again each time round.
	const int16_t first = get_local_projectile_group(group)->first_projectile_index;
	// The counter is the global that record_sound reads. Tick 4 passes in the fourth frame, which
	// is stamped 3, and tick 8 in the one stamped 7. The limit of 9 ends the loop even if the
	// particle were to stay.
	for (sound_clock = 0; sound_clock < 9 && get_local_projectile(first); ++sound_clock) run_frame(1);
	// 4 frames of 2 ticks: the first sound at frame 0, the key frame's at
	// frame 2 (tick 4), the last on wrapping (tick 8), and then it is gone.
	ASSERT_EQ(sounds.size(), 3u);
	EXPECT_EQ(sounds[0].sound_index, 10);
	EXPECT_EQ(sounds[0].game_tick, 0);
	EXPECT_EQ(sounds[1].sound_index, 11);
	EXPECT_EQ(sounds[1].game_tick, 3);
	EXPECT_EQ(sounds[2].sound_index, 12);
	EXPECT_EQ(sounds[2].game_tick, 7);
	EXPECT_EQ(get_local_projectile(first), nullptr);
	EXPECT_EQ(get_local_projectile_group(group)->current_number, 0);
}

TEST_F(local_projectile_groups_test, a_looping_particle_returns_to_the_loop_frame_and_backwards_to_the_last)
{
	start_map({group_tag(make_tag("loop"), sprite_group(_group_projectiles_always_start_at_first_animation_frame_flag, 1))});
	const int16_t group = make_group(group_type(make_tag("loop")), MIDDLE);
	set_local_projectile_group_target_number(group, NONE);
	local_projectile_data *forward = particles_of(group).front();
	// Four frames of 2 ticks take 8, and a single frame would be cut to 6, so the time is given in
	// two parts.
	run_frame(6);
	run_frame(2); // frames 0 1 2 3, then the loop frame
	EXPECT_EQ(forward->frame_index, SPARK_LOOP_FRAME);
	// Reversed at frame 0 with a fresh phase, the next step goes below the first frame. It must
	// wrap to the last frame and not to the loop frame, which is for running forward.
	forward->flags |= _local_projectile_animates_backwards_flag;
	forward->frame_index = 0;
	forward->phase = 0;
	run_frame(2);
	EXPECT_EQ(forward->frame_index, SPARK_FRAMES - 1);
}

TEST_F(local_projectile_groups_test, what_the_local_player_sees_decides_updates_opacity_and_drawing)
{
	// Static so that the hooks below can read them: a lambda that becomes a plain function pointer
	// cannot capture, and static locals need no capture.
	static uint8_t visibility = 3;
	static bool owned = true;
	local_projectile_unit_hooks hooks{};
	hooks.local_cell_visibility = [](int32_t, int32_t) -> uint8_t { return visibility; };
	hooks.monster_relation_to_local_player = [](int16_t, local_projectile_monster_relation *relation) {
		*relation = local_projectile_monster_relation{owned, false, owned, owned};
		return true;
	};
	register_local_projectile_unit_hooks(&hooks);

	local_projectile_group_definition timed = sprite_group(_group_has_finite_duration_flag | _group_projectiles_does_not_animate_flag, 1);
	timed.duration_lower_bound = 100;
	// Ownership is meant to decide drawing alone. In the table below the durations go on falling
	// in the row where the player is not the owner.
	timed.visibility_type = _visible_to_owner_only;
	local_projectile_group_definition always = timed;
	always.flags |= _group_always_update_physics_flag;
	start_map({group_tag(make_tag("time"), timed), group_tag(make_tag("alws"), always)});
	const int16_t body = make_object({MIDDLE.x, MIDDLE.y, 0});
	get_object_data(body)->flags |= _object_respects_monster_visibility_flag;
	const int16_t seen_only = make_group(group_type(make_tag("time")), MIDDLE, body);
	const int16_t regardless = make_group(group_type(make_tag("alws")), MIDDLE, body);
	const view_data view = camera_at({MIDDLE.x, MIDDLE.y - 4000, 2000});

	// The rows are one story and not separate cases. The same two groups go through them in order,
	// 6 ticks a row, so each duration starts from the one before: 100, 94, 88, 82, 76 for the
	// first group. Adding or moving a row changes the numbers of those after it.
	struct
	{
		uint8_t visibility;
		bool owned;
		int16_t version;
		int32_t seen_only_duration, regardless_duration; // after the frame
		uint16_t opacity;
		size_t sprites;
	} cases[] = {
		{0, true, 1800, 100, 94, 32768, 0}, // unseen: only the always-updated group runs, nothing is drawn
		{1, true, 1800, 94, 88, 32768, 2}, // seen dimly: half opacity
		{3, true, 1800, 88, 82, 65535, 2}, // seen clearly
		{3, false, 1800, 82, 76, 65535, 0}, // the owner alone sees an owner-only effect
		{3, false, 1600, 76, 70, 65535, 2}, // not before version 1601
	};
	run_frame(1); // both start running
	// Set once both groups are running, so that the table can start from a round number.
	get_local_projectile_group(seen_only)->duration = 100;
	get_local_projectile_group(regardless)->duration = 100;
	for (const auto &c : cases)
	{
		visibility = c.visibility;
		owned = c.owned;
		game_play_version = c.version;
		// The relation hook ignores the index it is given, so 7 needs no real monster behind it,
		// and the flag owned gives the answer.
		get_local_projectile_group(seen_only)->monster_index = 7;
		get_local_projectile_group(regardless)->monster_index = 7;
		drawn.clear();
		run_frame(6, some_region, &view);
		EXPECT_EQ(get_local_projectile_group(seen_only)->duration, c.seen_only_duration) << int(c.visibility);
		EXPECT_EQ(get_local_projectile_group(regardless)->duration, c.regardless_duration) << int(c.visibility);
		EXPECT_EQ(get_local_projectile_group(seen_only)->group_opacity, c.opacity) << int(c.visibility);
		// Each group has one particle, so 2 means that both were drawn.
		EXPECT_EQ(drawn.size(), c.sprites) << int(c.visibility) << " " << c.owned << " " << c.version;
		for (const local_projectile_sprite &sprite : drawn) EXPECT_EQ(sprite.opacity, c.opacity);
	}
}

TEST_F(local_projectile_groups_test, particles_below_the_landscape_are_drawn_only_for_groups_that_ignore_it)
{
	local_projectile_group_definition respecting = sprite_group(_group_projectiles_does_not_animate_flag, 1);
	local_projectile_group_definition ignoring = respecting;
	ignoring.flags |= _group_projectiles_dont_respect_height_above_ground_flag;
	start_map({group_tag(make_tag("resp"), respecting), group_tag(make_tag("ignr"), ignoring)},
		[](mesh_header &, mesh_data_contents &contents) {
			// Raises the whole landscape to 400, so that a group at 200 is under the ground and
			// one at 600 above it.
			for (mesh_cell &cell : contents.cells) cell.height = 400;
		});
	const view_data view = camera_at({MIDDLE.x, MIDDLE.y - 3000, 3000});
	struct
	{
		tag type;
		world_distance z;
		bool drawn;
	} cases[] = {
		{make_tag("resp"), 200, false}, {make_tag("resp"), 600, true}, {make_tag("ignr"), 200, true}, {make_tag("ignr"), 600, true}};
	for (const auto &c : cases)
	{
		const int16_t group = make_group(group_type(c.type), {MIDDLE.x, MIDDLE.y, c.z});
		drawn.clear();
		// Zero ticks: the frame draws but nothing moves or ages.
		run_frame(0, some_region, &view);
		EXPECT_EQ(drawn.size(), c.drawn ? 1u : 0u) << tag_to_string(c.type) << " " << c.z;
		// Removed at once, or its sprite would be counted with the next case's.
		delete_local_projectile_group(group);
	}
}

TEST_F(local_projectile_groups_test, sprites_face_the_camera_mirror_reflect_and_cast_shadows)
{
	local_projectile_group_definition turning = sprite_group(_group_projectiles_does_not_animate_flag | _group_casts_reflections_flag, 1);
	turning.sequence_indexes[0] = TURNING_SEQUENCE;
	local_projectile_group_definition shadowed = sprite_group(_group_projectiles_does_not_animate_flag, 1);
	shadowed.sequence_indexes[0] = SHADOWED_SEQUENCE;
	start_map({group_tag(make_tag("turn"), turning), group_tag(make_tag("shad"), shadowed)});
	const int16_t group = make_group(group_type(make_tag("turn")), {MIDDLE.x, MIDDLE.y, 100});
	local_projectile_data *particle = particles_of(group).front();
	// Facing along +x, so that the camera positions below can be read as angles round the
	// particle.
	particle->yaw = 0;

	// The views go round in eighths: straight ahead is 0, a quarter turn 2 and half a turn 4.
	// Mirroring counts them the other way, 8 - 2 = 6. The last camera stands 60 units off the
	// line, about one degree, and still gets view 4.
	struct
	{
		world_point3d camera;
		bool mirrored;
		int16_t view;
	} cases[] = {
		{{MIDDLE.x + 3000, MIDDLE.y, 100}, false, 0}, // ahead of its facing
		{{MIDDLE.x, MIDDLE.y + 3000, 100}, false, 2}, // a quarter turn round
		{{MIDDLE.x, MIDDLE.y + 3000, 100}, true, 6}, // the same, mirrored
		{{MIDDLE.x - 3000, MIDDLE.y + 60, 100}, false, 4},
	};
	for (const auto &c : cases)
	{
		// Replaces the flags outright, so the mirroring of one case does not stay on for the next.
		particle->flags = c.mirrored ? _local_projectile_horizontally_mirrored_flag : 0;
		local_projectile_sprite sprite;
		const view_data facing = camera_at(c.camera);
		ASSERT_TRUE(build_local_projectile_sprite(&facing, false, false, group,
			get_local_projectile_group(group)->first_projectile_index, 65535, NONE, NONE, &sprite));
		EXPECT_EQ(sprite.view_index, c.view) << c.camera.x << "," << c.camera.y;
		EXPECT_EQ(sprite.mirror_horizontal, c.mirrored);
		// NONE was passed for both scales, which leaves the particle's own scale in force. The
		// shadow part below passes 512 and gets that instead.
		EXPECT_EQ(sprite.horizontal_scale, particle->scale);
		EXPECT_EQ(sprite.shadow_map_index, NONE);
	}

	view_data view = camera_at({MIDDLE.x, MIDDLE.y - 3000, 2000});
	const world_point3d position = {MIDDLE.x, MIDDLE.y, 100};
	// The cast relies on the 3D point beginning with the same x and y as the 2D one. The flag has
	// to go on the cell beneath the group for the reflection to appear.
	get_mesh_cell_at_point(reinterpret_cast<const world_point2d *>(&position))->flags |= _mesh_cell_has_reflection_flag;
	drawn.clear();
	run_frame(0, some_region, &view);
	// The particle comes first and its reflection second, turned upside down.
	ASSERT_EQ(drawn.size(), 2u);
	EXPECT_FALSE(drawn[0].reflection);
	EXPECT_TRUE(drawn[1].reflection);
	EXPECT_TRUE(drawn[1].upside_down);
	// The cell still reflects, so it is the view's flag alone that takes the second sprite away.
	view.flags |= _render_view_omit_reflections_flag;
	drawn.clear();
	run_frame(0, some_region, &view);
	EXPECT_EQ(drawn.size(), 1u);

	// Made after the sprites were counted, so that its own particle does not enter those counts.
	const int16_t shadow_group = make_group(group_type(make_tag("shad")), {MIDDLE.x, MIDDLE.y, 300});
	local_projectile_sprite sprite;
	ASSERT_TRUE(build_local_projectile_sprite(&view, false, false, shadow_group, get_local_projectile_group(shadow_group)->first_projectile_index,
		65535, 512, NONE, &sprite));
	EXPECT_EQ(sprite.shadow_map_index, 0);
	EXPECT_EQ(sprite.height_above_ground, 300);
	EXPECT_EQ(sprite.horizontal_scale, 512);
	ASSERT_TRUE(build_local_projectile_sprite(&view, true, false, shadow_group, get_local_projectile_group(shadow_group)->first_projectile_index,
		65535, NONE, NONE, &sprite));
	EXPECT_EQ(sprite.shadow_map_index, NONE); // reflections cast none
}

TEST_F(local_projectile_groups_test, directed_bitmaps_point_along_the_motion_and_need_a_model_that_has_one)
{
	local_physics_definition straight = physics_of_type(_linear);
	straight.linear.initial_linear_velocity_min = {0, 3 * FIXED_ONE, 0};
	local_projectile_group_definition streak = sprite_group(_group_projectiles_does_not_animate_flag, 1, make_tag("line"));
	streak.sequence_indexes[0] = STREAK_SEQUENCE;
	local_projectile_group_definition unmoving = streak;
	// These two are refused for different reasons. Here there is no physics at all, while the
	// spring below has a model, but one that directed bitmaps do not know. Each has its own
	// message in the log.
	unmoving.physics_tag = NONE_TAG;
	local_projectile_group_definition springy = streak;
	springy.physics_tag = make_tag("sprg");
	start_map({physics_tag(make_tag("line"), straight), physics_tag(make_tag("sprg"), physics_of_type(_spherical_spring)),
		group_tag(make_tag("strk"), streak), group_tag(make_tag("none"), unmoving), group_tag(make_tag("sprg"), springy)});
	const view_data view = camera_at({MIDDLE.x, MIDDLE.y - 3000, 2000});
	// Makes a new group and builds its sprite before any frame has run, so the direction must come
	// from the velocity the particle was created with.
	auto sprite_of = [&](tag type, local_projectile_sprite *sprite) {
		const int16_t group = make_group(group_type(type), {MIDDLE.x, MIDDLE.y, 100});
		return build_local_projectile_sprite(&view, false, false, group, get_local_projectile_group(group)->first_projectile_index, 65535,
			NONE, NONE, sprite);
	};
	local_projectile_sprite sprite;
	ASSERT_TRUE(sprite_of(make_tag("strk"), &sprite));
	EXPECT_TRUE(sprite.directed);
	// The motion is along +y alone, so the direction has no part along x.
	EXPECT_EQ(sprite.direction.i, 0);
	EXPECT_GT(sprite.direction.j, 0);
	EXPECT_FALSE(sprite_of(make_tag("none"), &sprite));
	EXPECT_NE(log_text().find("Can't have directed bitmaps without some local projectile physics model"), std::string::npos);
	EXPECT_FALSE(sprite_of(make_tag("sprg"), &sprite));
	EXPECT_NE(log_text().find("Tried rendering directed bitmaps with unknown local physics model type"), std::string::npos);
}

TEST_F(local_projectile_groups_test, markers_make_groups_that_take_their_identifiers_and_forget_them_when_they_end)
{
	local_projectile_group_definition smoke = sprite_group(_group_has_finite_duration_flag | _group_projectiles_does_not_animate_flag, 2);
	smoke.duration_lower_bound = 3;
	start_map({group_tag(make_tag("smok"), smoke)}, [](mesh_header &, mesh_data_contents &contents) {
		marker_palette_entry entry{};
		entry.type = _marker_local_projectile_group;
		entry.tag = make_tag("smok");
		entry.team_index = NONE;
		entry.tag_index = NONE;
		contents.palette.push_back(entry);
		// The visible marker goes in first and gets index 0, the invisible one index 1. They are
		// alike in everything else, so the flag decides which of them makes a group.
		for (uint32_t flags : {0u, uint32_t(_marker_is_invisible_flag)})
		{
			marker_data marker{};
			marker.type = _marker_local_projectile_group;
			marker.flags = flags;
			marker.location.position = {6000, 7000, 50};
			// Added to the height of the marker's position: 50 + 30 = 80, the height expected of
			// the group's centre.
			marker.location.height = 30;
			marker.data_index = NONE;
			contents.markers.push_back(marker);
		}
	});
	add_markers_to_new_map();
	marker_data *visible = get_marker_by_index(0);
	marker_data *invisible = get_marker_by_index(1);
	ASSERT_NE(visible, nullptr);
	ASSERT_NE(visible->data_index, NONE) << log_text();
	EXPECT_EQ(invisible->data_index, NONE);
	const local_projectile_group_data *group = get_local_projectile_group(visible->data_index);
	ASSERT_NE(group, nullptr);
	// The group takes over the marker's identifier, and that is how the lookup below gets from one
	// to the other.
	EXPECT_EQ(group->identifier, visible->identifier);
	EXPECT_EQ(group->center.z, 80);
	int16_t index = NONE;
	// The result is how many identifiers were found, so an unknown one gives 0.
	EXPECT_EQ(local_projectile_group_identifiers_to_local_projectile_group_indexes(&visible->identifier, &index, 1), 1);
	EXPECT_EQ(index, visible->data_index);
	const int16_t missing = 4321;
	EXPECT_EQ(local_projectile_group_identifiers_to_local_projectile_group_indexes(&missing, &index, 1), 0);

	// More than enough frames for a duration of 3 ticks to start, run out and end. The marker is
	// what is read afterwards, since the group itself has been deleted.
	for (int frame = 0; frame < 4; ++frame) run_frame(6);
	EXPECT_EQ(visible->data_index, NONE);
}

TEST_F(local_projectile_groups_test, a_restored_game_drops_finite_always_updated_groups_and_steps_the_rest_once)
{
	local_projectile_group_definition always = sprite_group(_group_always_update_physics_flag | _group_projectiles_does_not_animate_flag, 1, make_tag("line"));
	local_projectile_group_definition finite = always;
	finite.flags |= _group_has_finite_duration_flag;
	finite.duration_lower_bound = 100;
	local_projectile_group_definition ordinary = sprite_group(_group_projectiles_does_not_animate_flag, 1, make_tag("line"));
	local_physics_definition straight = physics_of_type(_linear);
	// One unit a tick, so the distance moved is also the number of ticks that were counted.
	straight.linear.initial_linear_velocity_min = {FIXED_ONE, 0, 0};
	start_map({physics_tag(make_tag("line"), straight), group_tag(make_tag("alws"), always), group_tag(make_tag("fint"), finite),
		group_tag(make_tag("ordn"), ordinary)});
	const int16_t kept = make_group(group_type(make_tag("alws")), MIDDLE);
	const int16_t dropped = make_group(group_type(make_tag("fint")), MIDDLE);
	const int16_t untouched = make_group(group_type(make_tag("ordn")), MIDDLE);
	const int32_t kept_x = particles_of(kept).front()->offset.x, untouched_x = particles_of(untouched).front()->offset.x;
	// The 40 ticks are cut to 6 as in a frame, and so the kept group moves 6 units. The finite one
	// had 100 ticks to run and goes all the same: it is dropped for being finite, not because its
	// time is up.
	saved_game_update_local_projectile_groups(40);
	EXPECT_EQ(get_local_projectile_group(dropped), nullptr);
	EXPECT_EQ(particles_of(kept).front()->offset.x - kept_x, 6);
	EXPECT_EQ(get_local_projectile_group(kept)->state, _state_running);
	EXPECT_EQ(particles_of(untouched).front()->offset.x, untouched_x);
}

TEST_F(local_projectile_groups_test, bad_requests_make_nothing_and_full_arrays_make_what_fits)
{
	// One group of 500 fits into the particle array but two do not, so the second gets what is
	// left and together they fill it exactly.
	start_map({group_tag(make_tag("many"), sprite_group(_group_projectiles_does_not_animate_flag, 500))});
	const int16_t type = group_type(make_tag("many"));
	EXPECT_EQ(make_group(NONE, MIDDLE), NONE);
	EXPECT_EQ(make_group(type, {-1, 100, 0}), NONE);
	new_local_projectile_group_data stale{};
	stale.type = type;
	stale.center = MIDDLE;
	stale.central_object_index = 3;
	// No object 3 with this identifier exists. An index alone could come to mean another object
	// that took the slot, so a request must match in both, and a mismatch makes no group.
	stale.central_object_identifier = 99;
	stale.bounds_object_index = NONE;
	EXPECT_EQ(new_local_projectile_group(&stale), NONE);
	EXPECT_NE(log_text().find("Tried to pass an invalid object index/identifier to new_local_projectile_group (3, 99)"), std::string::npos);

	const int16_t first = make_group(type, MIDDLE), second = make_group(type, MIDDLE);
	EXPECT_EQ(get_local_projectile_group(first)->current_number + get_local_projectile_group(second)->current_number,
		MAXIMUM_LOCAL_PROJECTILES_PER_MAP);
	// Starts at 2 for the groups above. With the particles used up, further groups are still made,
	// empty, until the group array is full as well.
	int16_t groups = 2;
	while (make_group(type, MIDDLE) != NONE) ++groups;
	EXPECT_EQ(groups, MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP);

	set_local_projectile_groups_enabled(false);
	// Frees a slot first, so that the refusal on the next line comes from the switch and not from
	// a full array.
	delete_local_projectile_group(first);
	EXPECT_EQ(make_group(type, MIDDLE), NONE);
	run_frame(6); // the frame pass does nothing either
	// No frame has run with the groups enabled, so the group is still in the state it was made in.
	EXPECT_EQ(get_local_projectile_group(second)->state, _state_starting_up);
}

TEST_F(local_projectile_groups_test, physics_records_swap_by_their_type_and_load_as_written)
{
	struct
	{
		int16_t type;
		// Counted from the start of the stored record. Together with the width it fixes where the
		// field lies and that it is swapped as one value of that size.
		size_t stored_offset; // of the field set below
		size_t width;
		void (*set)(local_physics_definition *);
	} cases[] = {
		{_linear, 52, 4, [](local_physics_definition *p) { p->linear.random_acceleration.k = 0x01020304; }},
		{_cylindrical, 14, 2, [](local_physics_definition *p) { p->cylindrical.initial_z_deviation = 0x0102; }},
		{_cylindrical, 16, 4, [](local_physics_definition *p) { p->cylindrical.attraction_constant = 0x01020304; }},
		{_spherical_spring, 12, 4, [](local_physics_definition *p) { p->spherical_spring.attraction_constant = 0x01020304; }},
		{_point_attractor, 20, 2, [](local_physics_definition *p) { p->point_attractor.minimum_height_above_mesh = 0x0102; }},
		{_converging, 14, 2, [](local_physics_definition *p) { p->converging.phi_delta = 0x0102; }},
		{_explosive_gas, 32, 2, [](local_physics_definition *p) { p->explosive_gas.drag = 0x0102; }},
		{_explosive_gas, 24, 4, [](local_physics_definition *p) { p->explosive_gas.linear_acceleration[1] = 0x01020304; }},
	};
	std::vector<packed_tag> tags;
	std::vector<local_physics_definition> records;
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		local_physics_definition physics = physics_of_type(cases[i].type);
		// The stored flags begin at byte 4, and a byte of 0x0a there means that the high byte
		// comes first.
		physics.flags = 0x0a0b0c0d;
		cases[i].set(&physics);
		uint8_t stored[LOCAL_PHYSICS_DEFINITION_SIZE];
		encode_local_physics_definition(&physics, stored);
		EXPECT_EQ(stored[0], 0);
		EXPECT_EQ(stored[1], cases[i].type);
		EXPECT_EQ(stored[4], 0x0a) << i; // flags, big-endian
		// The setters write 0x01020304 or 0x0102, so in big-endian order the stored bytes count up
		// from 1. A field left unswapped or swapped at the wrong width would break the run.
		for (size_t b = 0; b < cases[i].width; ++b) EXPECT_EQ(stored[cases[i].stored_offset + b], b + 1) << i << " byte " << b;
		local_physics_definition decoded;
		decode_local_physics_definition(stored, &decoded);
		// Compares the whole record, so a field that was lost or moved shows up even if it is not
		// the one set in this case.
		EXPECT_EQ(memcmp(&decoded, &physics, sizeof(physics)), 0) << i;
		tags.push_back(physics_tag(make_tag('p', 'h', 'y', char('a' + i)), physics));
		records.push_back(physics);
	}
	// No case above uses type 9. The codec cannot know where such a record's fields begin and end,
	// so it must not swap anything in the buffer.
	local_physics_definition unknown = physics_of_type(9);
	unknown.buffer[0] = 0x11;
	unknown.buffer[1] = 0x22;
	uint8_t stored[LOCAL_PHYSICS_DEFINITION_SIZE];
	encode_local_physics_definition(&unknown, stored);
	EXPECT_EQ(stored[4], 0x11); // another type's buffer stays as it is
	EXPECT_EQ(stored[5], 0x22);

	// Loads the same records through the map's tags. The result has to match what was encoded,
	// which shows that the load neither skips the byte swap nor does it twice.
	start_map(tags);
	for (size_t i = 0; i < records.size(); ++i)
	{
		const int16_t index = try_definition_tag_to_index(get_local_physics_definitions(), make_tag('p', 'h', 'y', char('a' + i)), true);
		const local_physics_definition *loaded = get_local_physics_definition(index);
		ASSERT_NE(loaded, nullptr) << i;
		EXPECT_EQ(memcmp(loaded, &records[i], sizeof(records[i])), 0) << i;
	}

	// Values that show a wrong width or sign: many flag bits at once, a radius too large for 16
	// bits and a negative scale. The offsets checked below, 32, 78 and 80, hold the stored layout
	// in place.
	local_projectile_group_definition group = sprite_group(0x0fffffff, 7, make_tag("phya"));
	group.radius_delta = 123456;
	group.ending_vscale1 = -5;
	group.visibility_type = _visible_to_owner_allies_only;
	uint8_t group_bytes[LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE];
	encode_local_projectile_group_definition(&group, group_bytes);
	EXPECT_EQ(load_be32(group_bytes + 32), 123456u);
	// The loader returns an unsigned value, and -5 is stored as 0xfffb, so the cast is needed to
	// get the sign back.
	EXPECT_EQ(int16_t(load_be16(group_bytes + 78)), -5);
	EXPECT_EQ(group_bytes[80], _visible_to_owner_allies_only);
	local_projectile_group_definition decoded;
	decode_local_projectile_group_definition(group_bytes, &decoded);
	EXPECT_EQ(memcmp(&decoded, &group, sizeof(group)), 0);
}

TEST_F(local_projectile_groups_test, a_group_definition_needs_its_collection_and_sequence_and_tolerates_missing_physics)
{
	local_projectile_group_definition no_collection = sprite_group(0, 1);
	no_collection.collection_reference_tag = make_tag("nope");
	local_projectile_group_definition no_sequence = sprite_group(0, 1);
	// The collection is there but has no sequence of this number, and that is enough to refuse the
	// definition.
	no_sequence.sequence_indexes[0] = 9;
	local_projectile_group_definition no_physics = sprite_group(0, 1, make_tag("gone"));
	start_map({group_tag(make_tag("nocl"), no_collection), group_tag(make_tag("nosq"), no_sequence), group_tag(make_tag("noph"), no_physics)});
	definition_globals *groups = get_local_projectile_group_definitions();
	// A definition that fails to load cannot be found by its tag, so the lookup gives NONE.
	EXPECT_EQ(try_definition_tag_to_index(groups, make_tag("nocl"), false), NONE);
	EXPECT_EQ(try_definition_tag_to_index(groups, make_tag("nosq"), false), NONE);
	const int16_t loose = try_definition_tag_to_index(groups, make_tag("noph"), false);
	ASSERT_NE(loose, NONE);
	// The definition is kept without physics. Its index is NONE, and the log names the missing
	// tag.
	EXPECT_EQ(get_local_projectile_group_definition(loose)->physics_index, NONE);
	EXPECT_NE(log_text().find("physics 'gone' is missing"), std::string::npos);
}
