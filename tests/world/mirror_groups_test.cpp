// Mirror groups on the tool-built scenery world: their opacity through the
// transitions, a duration of -1, instant zero transitions, the 257th refused
// (and the fire that could get no flames), a parent ending locally, the local
// fields left out of the digest, and the fire's templates with the stains
// their flames leave through a mirror.
#include <gtest/gtest.h>

#include "local_projectile_groups.h"
#include "mirror_groups.h"
#include "render_surfaces.h"
#include "scenery_world_support.h"
#include "world_digest.h"

namespace {

// Mirror groups are made with chosen durations and transitions, stepped one tick at a time, and
// read back from their records between steps. Fires exercise the same records from outside: a
// burning cell has a fire record, which names a mirror group, whose parent is one of the local
// template groups, and the end of that mirror group puts the fire out. The tests also hold the
// line between lock-step state, which the digest covers, and local state, which may differ between
// machines. start() comes first in every test.
class mirror_groups_test : public scenery_world_test
{
protected:
	// Returns the new group's index, or NONE when no more can be made. The default parent, 40, is
	// just a number to store; the tests that look at the parent pass or set their own.
	static int16_t mirror(int32_t duration, int16_t startup, int16_t ending, int16_t parent = 40, uint16_t flags = 0)
	{
		// Fields not set below stay zero.
		new_mirror_group_data data = {};
		data.parent_projectile_group_index = parent;
		// The middle of cell (12, 20): 256 is half of a cell's 512 units.
		data.center = {12 * WORLD_ONE + 256, 20 * WORLD_ONE + 256, 100};
		data.duration = duration;
		data.startup_transition_time = startup;
		data.ending_transition_time = ending;
		data.flags = flags;
		return new_mirror_group(&data);
	}

	static void updates(int32_t count)
	{
		for (int32_t i = 0; i < count; ++i) update_mirror_groups();
	}
};

} // namespace

TEST_F(mirror_groups_test, opacity_rises_holds_and_falls_through_the_transitions)
{
	start();
	const int16_t index = mirror(10, 150, 150);
	// The pointer serves while the group lives. To see whether it has ended, the tests look the
	// index up again, which gives null once the record is gone.
	mirror_group_data *group = get_mirror_group_data(index);
	ASSERT_NE(group, nullptr);
	EXPECT_EQ(group->state, _mirror_state_starting_up);
	EXPECT_EQ(group->stains_left, MAXIMUM_STAINS_PER_MIRROR_GROUP);
	// 75 of 150 ticks is a fraction of 32768 in 65536, and 65535 x 32768 >> 16 is 32767.
	updates(75);
	EXPECT_EQ(group->opacity, 32767) << "half way up";
	updates(75);
	EXPECT_EQ(group->state, _mirror_state_running);
	updates(1);
	// Full opacity reads 65534 and not 65535, because 65535 x 65535 >> 16 loses one.
	EXPECT_EQ(group->opacity, 65534);
	updates(10);
	EXPECT_EQ(group->state, _mirror_state_ending) << "after its 10 ticks and one more";
	updates(75);
	EXPECT_EQ(group->opacity, 32766) << "half way down: 65535 x (65535 - 32768) >> 16";
	// 75 + 74 = 149 ticks of the 150, so the record must still be there; the next update deletes
	// it.
	updates(74);
	ASSERT_NE(get_mirror_group_data(index), nullptr);
	updates(1);
	EXPECT_EQ(get_mirror_group_data(index), nullptr);
}

TEST_F(mirror_groups_test, a_duration_of_minus_one_runs_until_turned_off_and_zero_transitions_are_instant)
{
	start();
	const int16_t endless = mirror(NONE, 0, 0);
	// Even an instant start-up needs one update to move the state on.
	updates(1);
	EXPECT_EQ(get_mirror_group_data(endless)->state, _mirror_state_running) << "a start-up of 0 is instant";
	updates(5000);
	EXPECT_EQ(get_mirror_group_data(endless)->state, _mirror_state_running);
	// The state changes in the call itself, without an update; the record goes at the next one.
	turn_mirror_group_off(endless);
	EXPECT_EQ(get_mirror_group_data(endless)->state, _mirror_state_ending);
	updates(1);
	EXPECT_EQ(get_mirror_group_data(endless), nullptr) << "an ending of 0 is instant";

	const int16_t fading = mirror(NONE, 0, 20);
	updates(1);
	turn_mirror_group_off(fading);
	updates(10);
	// If this call began the ending afresh, the count would fall back from 10 to 0.
	turn_mirror_group_off(fading);
	EXPECT_EQ(get_mirror_group_data(fading)->transition_ticks_elapsed, 10) << "turning an ending one off again changes nothing";
}

TEST_F(mirror_groups_test, the_257th_is_refused_and_a_fire_that_gets_no_flames_goes_out)
{
	start();
	// No update runs here and the durations are endless, so no group ends and frees a place while
	// the table fills.
	for (int16_t i = 0; i < MAXIMUM_MIRROR_GROUPS_PER_MAP; ++i) ASSERT_NE(mirror(NONE, 10, 10), NONE) << i;
	EXPECT_EQ(mirror(NONE, 10, 10), NONE);
	try_to_start_fire(NONE, NONE, NONE, 20, 24);
	EXPECT_FALSE(cell_is_on_fire(20, 24)) << "no flames to end it: out at once";
	EXPECT_TRUE(get_mesh_cell(20, 24)->flags & _mesh_cell_was_or_is_on_fire_flag) << "the cell burned";
}

TEST_F(mirror_groups_test, a_parent_that_ends_locally_leaves_its_mirrors_lives_and_the_fire_goes_out_in_time)
{
	start();
	// The two parents differ so that b shows that forgetting 40 leaves the mirrors of 41 alone.
	const int16_t a = mirror(NONE, 10, 10, 40), b = mirror(NONE, 10, 10, 41);
	forget_mirrors_parent(40);
	ASSERT_NE(get_mirror_group_data(a), nullptr) << "a local end never deletes a lock-step record";
	EXPECT_EQ(get_mirror_group_data(a)->parent_projectile_group_index, NONE);
	EXPECT_EQ(get_mirror_group_data(b)->parent_projectile_group_index, 41);

	// The fire's flame template ended on this machine (as a template of a
	// finite duration would, where the camera ran it): the fire still burns
	// its time and goes out, as on a machine where it never ended.
	try_to_start_fire(NONE, NONE, NONE, 20, 24);
	ASSERT_TRUE(cell_is_on_fire(20, 24));
	const fire_cell_data *fire = nullptr;
	// The fire's slot is not known to the test, so it takes the first one in use.
	for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP && !fire; ++i) fire = get_fire_cell_data(i);
	ASSERT_NE(fire, nullptr);
	// The indexes are copied out now, because the fire's record is not to be relied on once the
	// fire goes out.
	const int16_t flames = fire->fire_mirror_group_index;
	const int16_t template_group = get_mirror_group_data(flames)->parent_projectile_group_index;
	ASSERT_NE(get_local_projectile_group(template_group), nullptr);
	delete_local_projectile_group(template_group);
	ASSERT_NE(get_mirror_group_data(flames), nullptr);
	int32_t ticks = 0;
	// The limit keeps a fire that never goes out from hanging the test. The check for more than
	// 100 ticks catches the opposite case, a fire that dies with its template.
	for (; ticks < 20000 && cell_is_on_fire(20, 24); ++ticks) update_mirror_groups();
	EXPECT_FALSE(cell_is_on_fire(20, 24)) << "the flames' end put it out";
	EXPECT_GT(ticks, 100);
}

TEST_F(mirror_groups_test, the_parent_and_the_stains_stay_out_of_the_digest)
{
	start();
	const int16_t index = mirror(30, 10, 10);
	mirror_group_data *group = get_mirror_group_data(index);
	const uint64_t digest = compute_world_digest();
	// Both fields are written directly, with no update in between, so a changed digest could only
	// come from them.
	group->parent_projectile_group_index = 77;
	group->stains_left = 2;
	EXPECT_EQ(compute_world_digest(), digest) << "local";
	// One tick must change the digest; otherwise the equality above could hold merely because
	// mirror groups were not in it at all.
	updates(1);
	EXPECT_NE(compute_world_digest(), digest) << "its life is lock step";
}

TEST_F(mirror_groups_test, the_fires_templates_are_made_and_a_flame_mirror_stains_at_most_seven_times)
{
	start();
	for (int16_t i = 0; i < NUMBER_OF_FIRE_PROJECTILE_GROUPS; ++i)
	{
		const local_projectile_group_data *group = get_local_projectile_group(get_fire_template_group(i));
		ASSERT_NE(group, nullptr) << i;
		// The flags are compared whole, so an extra flag fails too. The smoke templates below must
		// lack the internal fire flag.
		EXPECT_EQ(group->flags, _group_is_never_visible_flag | _group_is_internal_fire_group_flag);
	}
	for (int16_t i = 0; i < NUMBER_OF_SMOKE_PROJECTILE_GROUPS; ++i)
	{
		const local_projectile_group_data *group = get_local_projectile_group(get_smoke_template_group(i));
		ASSERT_NE(group, nullptr) << i;
		EXPECT_EQ(group->flags, _group_is_never_visible_flag);
	}

	try_to_start_fire(NONE, NONE, NONE, 20, 24);
	const fire_cell_data *fire = nullptr;
	for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP && !fire; ++i) fire = get_fire_cell_data(i);
	ASSERT_NE(fire, nullptr);
	const mirror_group_data *flames = get_mirror_group_data(fire->fire_mirror_group_index);
	ASSERT_NE(flames, nullptr);
	int32_t parents = 0;
	// Each comparison adds 0 or 1, so the sum counts the templates that match the flames' parent.
	for (int16_t i = 0; i < NUMBER_OF_FIRE_PROJECTILE_GROUPS; ++i) parents += flames->parent_projectile_group_index == get_fire_template_group(i);
	EXPECT_EQ(parents, 1) << "one of the five flame templates";

	// Frames come and go; the flames' particles expire and come back, and
	// each new one stains under the mirror until seven stains are made.
	view_data view{};
	// 40 frames of 6 ticks let 240 ticks pass for the particles, while the mirror groups
	// themselves are not updated.
	view.game_ticks_elapsed = 6;
	// Taken after the fire has started, so that only the frames lie between the two digests.
	const uint64_t digest = compute_world_digest();
	for (int32_t frame = 0; frame < 40; ++frame) build_local_projectiles_surface_list(&view, nullptr);
	// Exactly 0 after all the frames shows that the stains were used up and that the count did not
	// run on below zero.
	EXPECT_EQ(flames->stains_left, 0);
	EXPECT_EQ(compute_world_digest(), digest) << "the frames changed nothing of the lock step";
}
