// Flags on the tool-built scenery world: capture and contest with the
// announcer's sounds, the capture radius and the units that count, numbered
// flags, a goal scored with a ball that is then sent home, a kick and the
// ball's return to the flags at rest, and the colour tables made once.
#include <gtest/gtest.h>

#include "damage.h"
#include "definitions.h"
#include "projectiles.h"
#include "scenery_world_support.h"

namespace {

// Marker identifiers as marker and marker_object take them; they must agree with the markers
// placed in the scenery world.
constexpr int16_t _marker_numbered_flag = 9;
constexpr int16_t _marker_ball = 10;
constexpr uint16_t CAPTURE_THE_FLAG_COUNTING = 14; // as the statistics choose for capture the flag

// Reaches the flags through the markers that made them, and runs single counts, so a test can move
// units between two counts and see what each count changed and announced.
class game_flags_test : public scenery_world_test
{
protected:
	static flag_data *flag_of_marker(int16_t identifier)
	{
		const object_data *object = marker_object(identifier);
		// The object's owner_index is a flag index only while a flag owns the object. A ball in
		// flight or fading out therefore gives null, as does a marker without an object.
		return object && object->owner == _object_is_flag ? get_flag_data(object->owner_index) : nullptr;
	}

	// One count as the statistics make it every 15 ticks; the sounds it queued.
	static std::vector<int16_t> count(uint16_t options, int16_t *counts = nullptr, bool *all_scored = nullptr)
	{
		// Stands in when the caller does not want the numbers, since the count needs room for
		// every goal.
		int16_t local_counts[MAXIMUM_GOALS_PER_MAP];
		// Cleared before each count, so the returned list holds only what this count queued and an
		// empty list means silence.
		sounds.clear();
		const bool scored = count_team_flags(counts ? counts : local_counts, options, 15);
		if (all_scored) *all_scored = scored;
		return sounds;
	}

	static world_point2d near(const object_data *object, world_distance dx, world_distance dy)
	{
		return {object->location.position.x + dx, object->location.position.y + dy};
	}
};

using sound_list = std::vector<int16_t>;

} // namespace

TEST_F(game_flags_test, a_flag_is_captured_contested_lost_and_taken_with_its_sounds)
{
	start(_game_scoring_capture_the_flag);
	flag_data *flag = flag_of_marker(_marker_flag);
	ASSERT_NE(flag, nullptr);
	// Kept through the test: the colour table is changed on this same object as the owner changes.
	const object_data *object = get_object_data(flag->object_index);
	const flag_globals *globals = get_flag_globals();
	EXPECT_EQ(flag->owner_team_index, NONE);
	EXPECT_EQ(object->color_table_index, globals->neutral_color_table_index);
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING), sound_list{}) << "nobody near";

	const int16_t red = add_unit(0, near(object, 1000, 0));
	int16_t counts[MAXIMUM_GOALS_PER_MAP];
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING, counts), sound_list{_game_sound_flag_captured});
	EXPECT_EQ(flag->owner_team_index, 0);
	EXPECT_EQ(counts[0], 1);
	EXPECT_EQ(object->color_table_index, globals->team_color_table_indexes[0]);
	EXPECT_EQ(capture_times[0], game->game_time);
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING), sound_list{}) << "held: nothing to say";
	// The capturing count leaves the time at 0 and the next count adds its 15 ticks. The end of
	// the test shows it back at 0 when the flag is retaken.
	EXPECT_EQ(flag->time_of_possession, 15);

	// About 2062 from the flag, by the square root of 2000² + 500², which is inside the 2560 of
	// capture the flag, so both sides are now near.
	const int16_t blue = add_unit(1, near(object, -2000, 500));
	// Starts as true, so that the false expected below must have come from the count.
	bool all_scored = true;
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING, counts, &all_scored), sound_list{_game_sound_flag_contested});
	EXPECT_EQ(flag->owner_team_index, NONE);
	EXPECT_EQ(flag->last_owner_team_index, 0);
	EXPECT_FALSE(all_scored);
	EXPECT_EQ(object->color_table_index, globals->neutral_color_table_index);
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING), sound_list{}) << "announced as contested once";
	// The same standoff with one more option: the flag still has no owner, yet both sides near it
	// get a point.
	count(CAPTURE_THE_FLAG_COUNTING | _count_contested_flags_flag, counts);
	EXPECT_EQ(counts[0], 1) << "counting contested flags: both sides";
	EXPECT_EQ(counts[1], 1);

	// The local side (0) walks away: its flag is lost to blue...
	move_unit(red, near(object, 6000, 0));
	// Blue is alone at the flag now. The sound is the one for a loss because side 0, the local
	// one, held it last, even though the contest had already made it neutral.
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING), sound_list{_game_sound_flag_lost});
	EXPECT_EQ(flag->owner_team_index, 1);
	// ...and taken back.
	move_unit(blue, near(object, -6000, 0));
	// Blue is out of reach at 6000 and red is back inside, so this count sees only red.
	move_unit(red, near(object, 100, 100));
	EXPECT_EQ(count(CAPTURE_THE_FLAG_COUNTING), sound_list{_game_sound_flag_captured});
	EXPECT_EQ(flag->owner_team_index, 0);
	EXPECT_EQ(flag->time_of_possession, 0);
}

TEST_F(game_flags_test, only_visible_controllable_units_of_valid_teams_within_the_radius_count)
{
	struct reach_case
	{
		const char *what;
		int16_t scoring;
		world_distance distance;
		// Whether the unit counts at this distance. With no other unit near, counting means that
		// its side takes the flag.
		bool contests;
	} cases[] = {
		{"2500 away", _game_scoring_capture_the_flag, 2500, true},
		{"2559 away", _game_scoring_capture_the_flag, 2559, true},
		{"2560 away: the radius itself is outside", _game_scoring_capture_the_flag, 2560, false},
		{"2600 away in a searched cell", _game_scoring_capture_the_flag, 2600, false},
		{"cattle drive, 2000 away", _game_scoring_cattle_drive, 2000, true},
		{"cattle drive, 2047 away", _game_scoring_cattle_drive, 2047, true},
		{"cattle drive, 2048 away", _game_scoring_cattle_drive, 2048, false},
		{"cattle drive, 2100 away", _game_scoring_cattle_drive, 2100, false},
	};
	for (const reach_case &c : cases)
	{
		start(c.scoring);
		// The flag scenery counts in capture the flag; make one for the other scoring by hand.
		marker_data *marker_of_flag = marker(_marker_flag);
		// Outside capture the flag this marker may have no flag. The scoring is switched only
		// while the scenery is made and put back before the count, because the count takes its
		// radius from the scoring: 2560 or 2048.
		if (!flag_of_marker(_marker_flag))
		{
			game->scoring = _game_scoring_capture_the_flag;
			ASSERT_NE(new_scenery(marker_of_flag), NONE);
			game->scoring = c.scoring;
		}
		const object_data *object = get_object_data(flag_of_marker(_marker_flag)->object_index);
		add_unit(0, near(object, 0, c.distance));
		// Fetched again through the marker in the check that follows, since every case has its own
		// world.
		count(0);
		EXPECT_EQ(flag_of_marker(_marker_flag)->owner_team_index, c.contests ? 0 : NONE) << c.what;
		dispose_vael_from_old_map();
	}

	start(_game_scoring_capture_the_flag);
	const object_data *object = get_object_data(flag_of_marker(_marker_flag)->object_index);
	const int16_t hidden = add_unit(0, near(object, 100, 0));
	// All three units stand well within the radius, so each is kept out by one reason alone:
	// invisible, uncontrollable, or of a side not in the game.
	get_object_data(units[size_t(hidden)].object_index)->flags |= _object_is_invisible_flag;
	units[size_t(add_unit(0, near(object, 0, 100)))].uncontrollable = true;
	add_unit(5, near(object, 100, 100)); // a team the game does not have: skipped
	// Silence and no owner together show that none of the three was counted; any one of them alone
	// would have taken the flag.
	EXPECT_EQ(count(0), sound_list{});
	EXPECT_EQ(flag_of_marker(_marker_flag)->owner_team_index, NONE);
}

TEST_F(game_flags_test, a_side_that_has_a_number_does_not_take_that_flag_again)
{
	start(_game_scoring_scavenger_hunt);
	EXPECT_EQ(flag_of_marker(_marker_flag), nullptr) << "capture the flag's flag is gone";
	flag_data *flag = flag_of_marker(_marker_numbered_flag);
	ASSERT_NE(flag, nullptr);
	EXPECT_EQ(flag->number, 3);
	EXPECT_EQ(get_number_of_numbered_flags(), 1);
	const object_data *object = get_object_data(flag->object_index);

	const int16_t red = add_unit(0, near(object, 300, 0));
	// Starts as false, so the true expected after the capture is the count's own answer.
	bool all_scored = false;
	EXPECT_EQ(count(0, nullptr, &all_scored), sound_list{_game_sound_flag_captured});
	EXPECT_TRUE(all_scored);
	// A side's captured numbers are kept as bits, one for each number: flag 3 sets 1 << 3 = 8.
	EXPECT_EQ(captured_numbers[0], 1u << 3);
	EXPECT_EQ(flag->owner_team_index, 0);

	const int16_t blue = add_unit(1, near(object, -300, 0));
	// Unlike the contest in the first test, this one is silent, though the flag turns neutral all
	// the same.
	EXPECT_EQ(count(0, nullptr, &all_scored), sound_list{});
	EXPECT_EQ(flag->owner_team_index, NONE) << "contested";
	EXPECT_FALSE(all_scored) << "blue lacks the number";

	// Red is left alone at a neutral flag, which would normally be a capture. Its bit for number 3
	// is set, so the flag stays as it is, and everyone near it has the number.
	move_unit(blue, near(object, -8000, 0));
	EXPECT_EQ(count(0, nullptr, &all_scored), sound_list{});
	EXPECT_EQ(flag->owner_team_index, NONE) << "red already has number 3: it stays neutral";
	EXPECT_TRUE(all_scored);
	(void)red;
}

TEST_F(game_flags_test, a_ball_across_another_sides_goal_line_scores_and_goes_home)
{
	// Red scores; the announcer says "point won" to red's machine, "point lost" to blue's.
	for (const int16_t local : {int16_t(0), int16_t(1)})
	{
		start(_game_scoring_capture_the_flag);
		local_team = local;
		// This pointer stays with the first ball. After the goal it shows the old object fading
		// out, while the marker leads to the new one.
		object_data *ball_object = marker_object(_marker_ball);
		ASSERT_NE(ball_object, nullptr);
		const int16_t ball_index = marker(_marker_ball)->data_index;
		const flag_data *ball = flag_of_marker(_marker_ball);
		ASSERT_NE(ball, nullptr);
		EXPECT_EQ(ball->type, _flag_type_ball);
		EXPECT_EQ(ball->projectile_type, subgroup_tag_to_definition_index(get_projectile_definitions(), make_tag("ball")));
		EXPECT_TRUE(ball_object->flags & _object_is_flag_flag);

		// Blue's goal: the line x = 10 cells, south to north; east of it is over.
		const world_point2d line[2] = {{10 * WORLD_ONE, 0}, {10 * WORLD_ONE, 31 * WORLD_ONE}};
		// Side 1's goal, given as two vertices. The ball starts at x = 3.5 cells and is later put
		// at 12, so the line at 10 lies between the two.
		new_goal(1, 2, line);
		new_goal(0, 1, line); // one vertex: no goal
		EXPECT_FALSE(get_flag_globals()->goals[0].flags & _goal_is_set_flag);

		const int16_t red = add_unit(0, near(ball_object, 200, 0));
		// Red takes the ball by standing near it, which is needed before a crossing can count for
		// red.
		EXPECT_EQ(count(_score_goals_flag), sound_list{_game_sound_token_captured});
		EXPECT_EQ(scores[0], 0) << "west of the line";

		// The ball is moved by hand: out of the mesh at its old place and back in at the new one,
		// so that the mesh finds it in the cell where it now lies.
		disconnect_object_from_mesh(ball_index);
		ball_object->location.position.x = 12 * WORLD_ONE;
		reconnect_object_to_mesh(ball_index);
		// Red goes along with the ball, or nobody would be near it when the line is checked.
		move_unit(red, near(ball_object, 200, 0));
		EXPECT_EQ(count(_score_goals_flag), sound_list{local == 0 ? _game_sound_point_won : _game_sound_point_lost});
		EXPECT_EQ(scores[0], 1);
		EXPECT_EQ(capture_times[0], game->game_time);
		EXPECT_EQ(ball_object->owner, _object_is_special_projectile) << "the old ball fades out";
		EXPECT_EQ(ball_object->transfer_mode, _transfer_mode_transparent_fade_out);
		const object_data *home = marker_object(_marker_ball);
		ASSERT_NE(home, nullptr) << "made again at its marker";
		// A different object: the ball at home is a new one, not the old one moved back.
		EXPECT_NE(home, ball_object);
		EXPECT_EQ(home->location.position.x, 3 * WORLD_ONE + WORLD_ONE_HALF);
		EXPECT_NE(flag_of_marker(_marker_ball), nullptr) << "a flag again";
		dispose_vael_from_old_map();
	}
	// Both passes closed their maps, so a world is started again before the test ends.
	start();
}

TEST_F(game_flags_test, a_kick_sends_a_ball_flying_and_rest_gives_it_back)
{
	start(_game_scoring_capture_the_flag);
	object_data *ball = marker_object(_marker_ball);
	const int16_t ball_index = marker(_marker_ball)->data_index;
	// Remembered to show that the ball returns to the same flag record after its flight and not to
	// a new one.
	const int16_t flag_index = ball->owner_index;
	const world_point3d home = ball->location.position;

	// The kicker stands 100 to the west, so the ball must leave to the east, with a positive
	// velocity along x.
	const int16_t kicker = add_unit(0, near(ball, -100, 0));
	EXPECT_TRUE(monster_bumped_flag(kicker, ball_index, 48));
	EXPECT_EQ(ball->owner, _object_is_projectile) << "flying";
	EXPECT_GT(ball->location.velocity.i, 0) << "away from the kicker";

	int32_t ticks = 0;
	// Ends when a flag owns the ball again. If it does not come to rest within 600 updates, the
	// loop stops and the next check fails.
	while (ball->owner != _object_is_flag && ticks < 600)
	{
		update_projectiles();
		++ticks;
	}
	EXPECT_EQ(ball->owner, _object_is_flag) << "at rest, the flag's again";
	EXPECT_EQ(ball->owner_index, flag_index);
	EXPECT_TRUE(ball->flags & _object_is_solid_flag);
	EXPECT_GT(ball->location.position.x, home.x) << "after rolling east";

	// The same kicker and force against the flag that is no ball: the bump is refused and the flag
	// keeps its object.
	const int16_t fixed = marker(_marker_flag)->data_index;
	EXPECT_FALSE(monster_bumped_flag(kicker, fixed, 48)) << "a fixed flag is not kicked";
	EXPECT_EQ(get_object_data(fixed)->owner, _object_is_flag);
}

TEST_F(game_flags_test, the_first_flag_builds_the_sides_colour_tables_once)
{
	start(_game_scoring_capture_the_flag);
	const flag_globals *globals = get_flag_globals();
	const collection_reference *reference = get_collection_reference(get_collection_reference_index(make_tag("scny")));
	// The neutral look is the collection's own first colour table; the sides' tables are separate
	// ones with different indexes.
	EXPECT_EQ(globals->neutral_color_table_index, reference->color_table_indexes[0]);
	const int16_t red = globals->team_color_table_indexes[0], blue = globals->team_color_table_indexes[1];
	EXPECT_NE(red, NONE);
	EXPECT_NE(blue, NONE);
	EXPECT_NE(red, blue);
	EXPECT_EQ(globals->team_color_table_indexes[2], NONE) << "no such side";

	marker_data *barrel_marker = marker(_marker_barrel);
	// Another flag made straight from a marker, without going through the scenery. Were the tables
	// built for each flag, the two indexes below would change.
	ASSERT_TRUE(new_flag(barrel_marker, NONE));
	EXPECT_EQ(globals->team_color_table_indexes[0], red);
	EXPECT_EQ(globals->team_color_table_indexes[1], blue);
	EXPECT_EQ(get_number_of_unnumbered_flags(), 3) << "the flag, the ball and the barrel";
}
