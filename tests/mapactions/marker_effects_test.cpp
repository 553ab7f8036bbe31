// Markers and units moved or swapped ('moma') and units brought in by a
// world knot on maps the tag tool builds: the swap's pairs, a group moved
// keeping its shape, markers sent beside a team's largest cluster, a wave
// arriving at a clear knot and held back by a unit standing in it.
#include "map_script_test_support.h"

#include "game.h"
#include "map_actions.h"
#include "markers.h"
#include "model_animations.h"
#include "models.h"
#include "monsters.h"
#include "objects.h"
#include "spatial_groups.h"

namespace {

// Reads the map position of a unit's object and drops the height. Nothing is checked here, so the
// identifier has to belong to a unit that stands on the map at that tick.
world_point2d position_of(int16_t identifier)
{
	const object_data *object = get_object_data(unit_named(identifier)->object_index);
	return {object->location.position.x, object->location.position.y};
}

// A knot in a gatehouse at (16, 16) bringing in the invisible swordsman 1001 over a second.
const std::string knot_script = R"([
	{"id": 90, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]},
	{"id": 1, "tag": "knot", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
	 "parameters": [["name", "text", "gate"], ["mode", "model_identifier", 400], ["cent", "world_point2d", [8192, 8192]], ["radi", "world_distance", 1024],
	                ["wave", "action_identifier", 2], ["acow", "action_identifier", 3], ["dura", "fixed", 1.0]]},
	{"id": 2, "tag": "none", "mode": 3, "parameters": [["subj", "monster_identifier", 1001]]},
	{"id": 3, "tag": "none", "mode": 3, "delay": [10000, 0], "parameters": [["name", "text", "arrived"]]}
])";
// This fragment and the marker fragment open with a comma because they are appended to a JSON list
// that already has entries.
const std::string knot_palette = R"(, {"type": "model", "tag": "gtwr"})";
// The wave's unit is marked at (4, 28), well away from the knot at (16, 16), so finding it at the
// knot's centre proves that it was moved.
const std::string knot_markers = R"(, {"type": "model", "palette_index": 0, "position": [16, 16], "facing": 0, "pitch": 270, "identifier": 400},
	{"type": "unit", "palette_index": 0, "position": [4, 28], "identifier": 1001, "flags": ["is_invisible"]})";

// The initialisers register the maps by name at program start, before a test plays one. The array
// has to stay below the knot strings, since objects in one file are constructed in order of
// definition. Listed units are palette entry, x and y, and are numbered from 1000 in list order:
// the swap's subjects are 1000 to 1002 and its targets 1003 and 1004.
const bool registered[] = {
	// Three subjects of team 0, two targets of team 1.
	register_script("swap", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001, 1002], ["targ", "monster_identifier", 1003, 1004]]}
	])", {{0, 6, 6}, {0, 6, 8}, {0, 6, 10}, {3, 20, 6}, {3, 20, 10}}),
	register_script("destination", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001], ["dest", "world_point2d", [10240, 12288]]]}
	])", {{0, 6, 6}, {0, 6, 10}, {1, 29.5, 29.5}}),
	// Team 1's largest cluster: three archers around a free cell; a lone archer elsewhere.
	register_script("beside a team", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001], ["team", "integer", 1]]}
	])", {{0, 4, 4}, {0, 4, 6}, {1, 19.5, 20.5}, {1, 21.5, 20.5}, {1, 20.5, 21.5}, {1, 28.5, 4.5}}),
	register_script_with("knot clear", knot_script, {{0, 28.5, 28.5}}, knot_palette, knot_markers),
	register_script_with("knot blocked", knot_script, {{0, 16, 16}}, knot_palette, knot_markers),
	// One arrow on the ground, revealed at random among the arrows.
	register_script_with("one arrow", R"([
		{"id": 1, "tag": "obco", "flags": ["initially_active"], "delay": [32, 0], "parameters": [["type", "field_name", "arrw"], ["rera", "flag"]]}
	])", {{0, 28.5, 28.5}}, R"(, {"type": "projectile", "tag": "arrw"})",
		R"(, {"type": "projectile", "palette_index": 0, "position": [12, 12], "identifier": 5000})"),
	// Two gates; the action stops those showing frame 0.
	register_script_with("gates", R"([
		{"id": 1, "tag": "anim", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "model_animation_identifier", 500, 501], ["___=", "integer", 0], ["stop", "flag"]]}
	])", {{0, 28.5, 28.5}}, R"(, {"type": "model_animation", "tag": "gate"})",
		R"(, {"type": "model_animation", "palette_index": 0, "position": [8, 8], "identifier": 500},
		    {"type": "model_animation", "palette_index": 0, "position": [8, 20], "identifier": 501})"),
	// The gatehouse grown from twice its size to its own over a second.
	register_script_with("scaled", R"([
		{"id": 1, "tag": "moef", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["mode", "model_identifier", 400], ["insc", "fixed", 2.0], ["fisc", "fixed", 1.0], ["dura", "fixed", 1.0]]}
	])", {{0, 28.5, 28.5}}, knot_palette, knot_markers),
};

class marker_effects_test : public map_script_test
{
};

// Positions just before and just after the action runs; index n stands for unit 1000 + n. Two
// tests use it, and the destination test fills the first two entries alone.
struct swap_view
{
	world_point2d before[5], after[5];
};
// Kept at namespace scope because the tick callbacks capture nothing. Tests that share it reset it
// before they play.
swap_view swapped;

} // namespace

// With three subjects and two targets the pairs are 1000 with 1003 and 1001 with 1004, and 1002
// has no partner. A subject lands on its target's spot while the target does not move, so the two
// end up together.
TEST_F(marker_effects_test, a_swap_pairs_subjects_with_targets_in_order_and_leaves_the_odd_one)
{
	swapped = {};
	// The action has a delay of 32, so ticks 31 and 33 lie on either side of its run, and 34 ticks
	// are enough to reach both.
	const script_run run = play("swap", 34, -1, [](int32_t time, void *) {
		for (int16_t n = 0; n < 5; ++n)
		{
			if (time == 31) swapped.before[n] = position_of(int16_t(1000 + n));
			if (time == 33) swapped.after[n] = position_of(int16_t(1000 + n));
		}
	});
	// Both arrays start as zeros, and zeros would satisfy the comparisons below, so a failed run
	// has to end the test here.
	ASSERT_EQ(run.status, 0) << run.output;
	for (int n = 0; n < 2; ++n)
	{
		EXPECT_EQ(swapped.after[n].x, swapped.before[3 + n].x) << n << " takes its target's place";
		EXPECT_EQ(swapped.after[n].y, swapped.before[3 + n].y) << n;
		EXPECT_EQ(swapped.after[3 + n].x, swapped.before[3 + n].x) << "the target stays";
	}
	EXPECT_EQ(swapped.after[2].x, swapped.before[2].x) << "no target left for the third";
	EXPECT_EQ(swapped.after[2].y, swapped.before[2].y);
}

// Shape means the offset between the two units. They start at (6, 6) and (6, 10), 2048 apart in y,
// so centring them on (10240, 12288) puts them at y 11264 and 13312 with x 10240 for both.
TEST_F(marker_effects_test, units_moved_to_a_destination_keep_their_shape)
{
	swapped = {};
	const script_run run = play("destination", 34, -1, [](int32_t time, void *) {
		for (int16_t n = 0; n < 2; ++n)
		{
			if (time == 31) swapped.before[n] = position_of(int16_t(1000 + n));
			if (time == 33) swapped.after[n] = position_of(int16_t(1000 + n));
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(swapped.after[1].x - swapped.after[0].x, swapped.before[1].x - swapped.before[0].x);
	EXPECT_EQ(swapped.after[1].y - swapped.after[0].y, swapped.before[1].y - swapped.before[0].y);
	// The sum is widened to 64 bits before halving so that it cannot overflow. Together with the
	// offset checked above, the midpoint fixes both positions to within the rounding of the
	// division.
	EXPECT_EQ((int64_t(swapped.after[0].x) + swapped.after[1].x) / 2, 10240) << "centred on 'dest'";
	EXPECT_EQ((int64_t(swapped.after[0].y) + swapped.after[1].y) / 2, 12288);
}

namespace {

// What tick 33 shows: the centre of team 1's largest cluster, and where the two subjects' markers
// lie and face.
struct team_view
{
	world_point2d cluster = {0, 0};
	world_point3d marker[2] = {};
	angle yaw[2] = {};
};
team_view beside;

} // namespace

// The three archers average about (20.5, 20.83), which falls in cell (20, 20), the one they leave
// free between them. Both markers are expected in the middle of that cell, at 20 * 512 + 256 =
// 10496 on both axes.
TEST_F(marker_effects_test, markers_go_to_the_free_cell_of_the_largest_cluster_facing_its_centre)
{
	beside = {};
	const script_run run = play("beside a team", 34, -1, [](int32_t time, void *) {
		if (time == 33)
		{
			const spatial_supergroup *largest = nullptr;
			// Walks the supergroups and keeps team 1's one with the most monsters, so the lone
			// archer's group loses to the three. On a tie the first found stays, because the
			// comparison is strict.
			for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
				if (group->team_index == 1 && (!largest || group->monster_count > largest->monster_count)) largest = group;
			if (largest) beside.cluster = largest->center;
		}
		if (time == 33)
			for (int16_t n = 0; n < 2; ++n)
			{
				const marker_data *marker = get_marker_by_identifier(_marker_monster, int16_t(1000 + n));
				// A marker that is not found leaves zeros behind, which fail the position checks
				// below.
				if (!marker) continue;
				beside.marker[n] = marker->location.position;
				beside.yaw[n] = marker->location.yaw;
			}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	// Shifting out the fractional bits turns a world coordinate into its cell. Had no group of
	// team 1 been found, the centre would still be (0, 0) and the cell check would stop the test.
	const int32_t cell_x = beside.cluster.x >> WORLD_FRACTIONAL_BITS, cell_y = beside.cluster.y >> WORLD_FRACTIONAL_BITS;
	ASSERT_EQ(cell_x, 20) << "the fixture's cluster centre lies in the free cell";
	ASSERT_EQ(cell_y, 20);
	for (int n = 0; n < 2; ++n)
	{
		EXPECT_EQ(beside.marker[n].x, cell_x * 512 + 256) << n << ": the cluster's own cell is free";
		EXPECT_EQ(beside.marker[n].y, cell_y * 512 + 256) << n;
		// The expected yaw is computed with the game's own arctangent from the marker's final
		// place towards the centre, so the comparison can be exact.
		EXPECT_EQ(beside.yaw[n], arctangent(beside.cluster.x - beside.marker[n].x, beside.cluster.y - beside.marker[n].y)) << n;
	}
}

namespace {

struct knot_view
{
	bool present_at_1 = false, arrived_list_active = false;
	world_point2d at = {0, 0};
};
knot_view knot;

// Looks the wave's unit up by identifier on each tick. While the unit is not on the map the
// pointer is null, and present_at_1 keeps its false.
void watch_knot(int32_t time, void *)
{
	int16_t identifier = 1001, index = NONE;
	monster_identifiers_to_monster_indexes(&identifier, &index, 1);
	const monster_data *monster = try_get_monster_data(index);
	if (time == 1 && monster)
	{
		knot.present_at_1 = true;
		const object_data *object = get_object_data(monster->object_index);
		knot.at = {object->location.position.x, object->location.position.y};
	}
	const map_action *arrived = get_map_action_by_identifier(3);
	// The wave takes one second, which is 30 ticks, so by tick 33 the action named by 'acow'
	// should be running.
	if (time == 33) knot.arrived_list_active = arrived && (arrived->flags & _map_action_is_active_flag);
}

} // namespace

// The two maps differ in where unit 1000 stands: at (28.5, 28.5), far outside the circle of radius
// 1024, or at (16, 16), which is the knot's centre (8192, 8192).
TEST_F(marker_effects_test, a_clear_knot_brings_its_wave_in_and_a_unit_standing_in_it_holds_the_wave_back)
{
	knot = {};
	const script_run clear = play("knot clear", 66, -1, watch_knot);
	ASSERT_EQ(clear.status, 0) << clear.output;
	EXPECT_EQ(lines_with(clear, "gate:  state set to: teleporting in").size(), 1u);
	EXPECT_TRUE(knot.present_at_1) << "the wave's unit is on the map";
	EXPECT_EQ(knot.at.x, 8192) << "moved to the knot's centre";
	EXPECT_EQ(knot.at.y, 8192);
	EXPECT_TRUE(knot.arrived_list_active) << "the wave's 'acow' action, once the second is over";
	EXPECT_EQ(lines_with(clear, "gate:  no more waves to bring in (success)").size(), 1u);
	EXPECT_EQ(lines_with(clear, "gate:  deactivated").size(), 1u) << "a knot without a link ends with its last wave";

	// The watcher sets present_at_1 but does not clear it, so without this reset the first run's
	// true would carry over into the blocked case.
	knot = {};
	const script_run blocked = play("knot blocked", 34, -1, watch_knot);
	ASSERT_EQ(blocked.status, 0) << blocked.output;
	EXPECT_TRUE(lines_with(blocked, "teleporting in").empty()) << "a unit stands in the knot's circle";
	EXPECT_FALSE(knot.present_at_1);
}

// Fixed-point script values are stored in engine units: 2.0 * 512 = 1024, 1.0 * 512 = 512, and one
// second becomes 30 ticks.
TEST_F(marker_effects_test, a_model_effect_takes_its_scales_in_512ths_and_its_seconds_in_ticks)
{
	struct
	{
		int16_t found = 0, initial = 0, final = 0, duration = 0;
		uint16_t flags = 0;
	} effect;
	const script_run run = play("scaled", 2, -1, [](int32_t time, void *user) {
		// The struct has no name, so decltype supplies its type; that does not count as a capture,
		// and the object itself arrives through the user pointer.
		auto *view = static_cast<decltype(effect) *>(user);
		if (time != 1) return;
		const int16_t model = model_identifier_to_model_index(400);
		for (int16_t index = 0; index < MAXIMUM_ACTIVE_MODEL_EFFECTS_PER_MAP; ++index)
		{
			const model_effect_data *data = get_model_effect_data(index);
			if (!data || data->model_index != model) continue;
			// Counting the matches, not stopping at the first, lets the test insist on exactly one
			// effect for the gatehouse.
			++view->found;
			view->initial = data->initial_scale, view->final = data->final_scale, view->duration = data->duration, view->flags = data->flags;
		}
	}, &effect);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_EQ(effect.found, 1);
	EXPECT_EQ(effect.initial, 1024) << "2.0";
	EXPECT_EQ(effect.final, 512) << "1.0";
	EXPECT_EQ(effect.duration, 30);
	EXPECT_TRUE(effect.flags & _scale_model_flag);
}

TEST_F(marker_effects_test, an_animation_test_met_by_one_of_two_acts_on_that_one_and_does_not_succeed)
{
	struct
	{
		int16_t states[2] = {-1, -1}, frames[2] = {-1, -1};
		// Starts as true so that the final check cannot pass unless tick 33 was read.
		bool succeeded = true;
	} gates;
	const script_run run = play("gates", 34, -1, [](int32_t time, void *user) {
		auto *view = static_cast<decltype(gates) *>(user);
		const int16_t indexes[2] = {model_animation_identifier_to_model_animation_index(500), model_animation_identifier_to_model_animation_index(501)};
		if (time == 31)
		{
			// The gates are put on different frames one tick before the action runs, so its test
			// for frame 0 holds for gate 500 and fails for gate 501.
			jump_model_animation_to_frame(indexes[0], 0);
			jump_model_animation_to_frame(indexes[1], 1);
		}
		if (time == 33)
		{
			for (int n = 0; n < 2; ++n)
				if (const model_animation_data *animation = get_model_animation_data(indexes[n]))
					view->states[n] = animation->state, view->frames[n] = animation->current_frame_index;
			const map_action *action = get_map_action_by_identifier(1);
			view->succeeded = action && (action->flags & _map_action_succeeded_flag);
		}
	}, &gates);
	ASSERT_EQ(run.status, 0) << run.output;
	// The frames are asserted first because they prove that both gates were read; an unread state
	// of -1 would also pass the "not 0" check further down.
	ASSERT_EQ(gates.frames[0], 0);
	ASSERT_EQ(gates.frames[1], 1);
	EXPECT_EQ(gates.states[0], 0) << "frame 0: stopped";
	EXPECT_NE(gates.states[1], 0) << "frame 1: left running";
	EXPECT_FALSE(gates.succeeded) << "one test unmet: result 0";
}

TEST_F(marker_effects_test, revealing_one_of_one_object_at_random_always_reveals_it)
{
	struct
	{
		bool hidden_at_31 = false, visible_at_33 = false;
	} arrow;
	const script_run run = play("one arrow", 34, -1, [](int32_t time, void *user) {
		auto *view = static_cast<decltype(arrow) *>(user);
		for (int16_t index = 0; index < get_object_count(); ++index)
		{
			object_data *object = get_object_data(index);
			if (!object || object->owner != _object_is_dormant_projectile) continue;
			// The test hides the arrow itself at tick 31, so being visible at 33 can be put down
			// to the action that runs between. The arrow is recognised by its dormant projectile
			// owner.
			if (time == 31) object->flags |= _object_is_invisible_flag, view->hidden_at_31 = true;
			if (time == 33) view->visible_at_33 = !(object->flags & _object_is_invisible_flag);
		}
	}, &arrow);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_TRUE(arrow.hidden_at_31) << "the arrow lies on the map";
	EXPECT_TRUE(arrow.visible_at_33);
}
