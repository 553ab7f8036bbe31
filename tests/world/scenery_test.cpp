// Scenery on the tool-built scenery world: placement by difficulty and
// scoring with its draws in order, terrain marking and its re-marking
// window, damage (ruins, deletion, the versions that ignore some damage
// types, absorbed damage, a model animation following a crate's vitality)
// and the animating records.
#include <gtest/gtest.h>

#include <set>

#include "damage.h"
#include "model_animations.h"
#include "scenery_world_support.h"
#include "world_digest.h"

namespace {

// Adds helpers to the scenery world fixture for placing scenery at chosen points, damaging it and
// reading back the terrain it marks.
class scenery_test : public scenery_world_test
{
protected:
	// A marker of the scenery palette entry `palette_index` at `point` (not
	// one of the map's: what it places is recorded only here).
	static marker_data loose_marker(int16_t palette_index, world_point2d point)
	{
		// The braces zero every member, so the ones where zero would be a real index are set to
		// NONE below. The height is taken from the mesh so that the object starts on the ground.
		marker_data m{};
		m.type = _marker_scenery;
		m.palette_index = palette_index;
		m.location.position = {point.x, point.y, get_mesh_height(&point, _mesh_height_ground)};
		m.data_index = NONE;
		m.data_identifier = NONE;
		return m;
	}

	// Sends one blow through accelerate_scenery and returns its answer, which is true when the
	// blow destroys the object and false when it survives or ignores it. The epicenter matters
	// only to a test that checks the direction of the push.
	static bool hit(int16_t object_index, int16_t type, int16_t damage, world_point3d epicenter = {0, 0, 0})
	{
		damage_definition definition{};
		definition.type = type;
		damage_data data{};
		// The blow has no owner and no detonation group, so nothing in the result depends on a
		// unit or a projectile.
		data.owner_unit_index = data.owner_monster_index = data.owner_monster_identifier = NONE;
		data.detonation_projectile_group_type = NONE;
		data.epicenter = epicenter;
		data.damage = damage;
		data.velocity = 40;
		return accelerate_scenery(&definition, &data, object_index);
	}

	// Collects the impassable cells of a rectangle whose bounds are both inclusive. Comparing the
	// whole set catches cells marked by mistake as well as cells missed.
	static std::set<std::pair<int32_t, int32_t>> impassable_cells(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		std::set<std::pair<int32_t, int32_t>> cells;
		for (int32_t y = y0; y <= y1; ++y)
			for (int32_t x = x0; x <= x1; ++x)
				if (terrain(x, y) == SCENERY_IMPASSABLE_TERRAIN_BYTE) cells.insert({x, y});
		return cells;
	}
};

// Indexes into the scenery palette of the test world, as loose_marker takes them.
constexpr int16_t boulder_entry = 4, stake_entry = 5;

} // namespace

TEST_F(scenery_test, placement_follows_the_difficulty_and_the_scoring)
{
	// The two cases differ in both settings, but each expectation depends on one of them: the hard
	// tree on the difficulty, the flag on the scoring.
	struct placement_case
	{
		int16_t difficulty, scoring;
		bool hard_tree, flag;
	} cases[] = {
		{_difficulty_normal, _game_scoring_capture_the_flag, false, true},
		{_difficulty_total_carnage, _game_scoring_last_man_on_the_hill, true, false},
	};
	for (const placement_case &c : cases)
	{
		start(c.scoring, c.difficulty);
		SCOPED_TRACE(c.difficulty);
		EXPECT_NE(marker_object(_marker_tree), nullptr);
		EXPECT_EQ(marker_object(_marker_hard_tree) != nullptr, c.hard_tree);
		EXPECT_EQ(marker_object(_marker_flag) != nullptr, c.flag) << "a flag of another scoring is deleted";
		if (!c.flag) { EXPECT_EQ(marker(_marker_flag)->data_index, NONE) << "and its marker forgets it"; }
		EXPECT_EQ(get_number_of_unnumbered_flags(), c.flag ? 2 : 0) << "the flag and the ball";
		const object_data *tree = marker_object(_marker_tree);
		ASSERT_NE(tree, nullptr);
		EXPECT_EQ(tree->owner, _object_is_scenery);
		EXPECT_TRUE(tree->flags & _object_is_solid_flag);
		EXPECT_TRUE(tree->flags & _object_at_rest_flag);
		EXPECT_EQ(terrain(2, 2), SCENERY_IMPASSABLE_TERRAIN_BYTE) << "the tree marks its cell";
		// Each case starts its own world, so this one is taken down before the loop starts the
		// next.
		dispose_vael_from_old_map();
	}

	// In a network game a palette entry must name the game's scoring.
	start(_game_scoring_capture_the_flag);
	game->type = _game_type_networked;
	// Palette entry 7 is used for both attempts. It is accepted under capture the flag and refused
	// once the scoring changes, and a refused marker keeps the NONE it was given.
	marker_data capture_tree = loose_marker(7, cell_center(28, 28));
	EXPECT_NE(new_scenery(&capture_tree), NONE);
	game->scoring = _game_scoring_last_man_on_the_hill;
	marker_data other = loose_marker(7, cell_center(28, 29));
	EXPECT_EQ(new_scenery(&other), NONE);
	EXPECT_EQ(other.data_index, NONE);
	// The game is global state, so the type goes back to local before the test ends.
	game->type = _game_type_local;
}

// The expected values are drawn first and the seed is then put back, so new_scenery repeats the
// very same draws. An added, missing or reordered draw gives an object that does not match.
TEST_F(scenery_test, placement_draws_colour_scale_yaw_and_pitch_in_that_order)
{
	start();
	const collection_reference *reference = get_collection_reference(get_collection_reference_index(make_tag("scny")));
	ASSERT_NE(reference, nullptr);
	// The colour checks below take the draw modulo 2, which holds only for two permutations.
	ASSERT_EQ(reference->number_of_permutations, 2);

	// A tree: its object's scale varies (a draw), its facing does not.
	const uint32_t seed = get_random_seed();
	// The initialisers run from left to right, so the first draw is the colour and the second the
	// scale. Their order here is the order being tested.
	const uint16_t colour = vael_random(), scale = vael_random();
	set_random_seed(seed);
	marker_data tree_marker = loose_marker(0, cell_center(28, 2));
	tree_marker.location.yaw = 1234;
	const object_data *tree = get_object_data(new_scenery(&tree_marker));
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(tree->color_table_index, reference->color_table_indexes[colour % 2]);
	// The 16-bit draw is scaled to 0..31 and added to 256, so the scale lies in 256..287. A draw
	// of 32768, for example, gives 256 + 16 = 272.
	EXPECT_EQ(tree->scale, 256 + ((32 * scale) >> 16));
	EXPECT_EQ(tree->location.yaw, 1234);

	// A rock: no scale draw (its object has no scale delta), a random facing.
	const uint32_t rock_seed = get_random_seed();
	// There is no scale draw between the colour and the yaw. If placement made one anyway, yaw and
	// pitch would each come from the draw after the expected one.
	const uint16_t rock_colour = vael_random(), yaw = vael_random(), pitch = vael_random();
	set_random_seed(rock_seed);
	marker_data rock_marker = loose_marker(1, cell_center(28, 4));
	const object_data *rock = get_object_data(new_scenery(&rock_marker));
	ASSERT_NE(rock, nullptr);
	EXPECT_EQ(rock->color_table_index, reference->color_table_indexes[rock_colour % 2]);
	EXPECT_EQ(rock->scale, 256);
	EXPECT_EQ(rock->location.yaw, yaw);
	EXPECT_EQ(rock->location.pitch, pitch);
}

TEST_F(scenery_test, marking_a_small_radius_takes_the_box_a_large_one_the_cells_near_it)
{
	start();
	const world_point2d point = {20 * WORLD_ONE + 50, 24 * WORLD_ONE + 50};
	mark_cells_for_scenery(&point, 200, true);
	// In x the box runs from 20 cells less 150 to 20 cells plus 250, which touches cells 19 and
	// 20; in y it touches 23 and 24 in the same way. All four are marked with no distance test.
	EXPECT_EQ(impassable_cells(16, 20, 24, 28), (std::set<std::pair<int32_t, int32_t>>{{19, 23}, {20, 23}, {19, 24}, {20, 24}}));
	// Clearing with the larger radius covers the four cells marked above and leaves the area empty
	// for the next part.
	mark_cells_for_scenery(&point, 600, false);
	EXPECT_TRUE(impassable_cells(16, 20, 24, 28).empty());

	// The box is 18..21 x 22..25; its four corner cells have no corner within 600.
	told_cells.clear();
	mark_cells_for_scenery(&point, 600, true);
	const auto marked = impassable_cells(16, 20, 24, 28);
	// The box has 4 x 4 = 16 cells, and 16 less the four corner cells leaves 12.
	EXPECT_EQ(marked.size(), 12u);
	for (const auto &corner : {std::pair<int32_t, int32_t>{18, 22}, {21, 22}, {18, 25}, {21, 25}}) EXPECT_FALSE(marked.count(corner));
	EXPECT_EQ(told_cells.size(), 12u) << "the units hear of every cell written";

	// A cell a model replaces keeps its terrain either way.
	mesh_cell *replaced = get_mesh_cell(30, 30);
	// The flag is set by hand, so no model has to be placed to get such a cell.
	replaced->flags |= _mesh_cell_is_not_rendered_flag;
	const uint16_t before = terrain(30, 30);
	const world_point2d corner = cell_center(30, 30);
	// A radius of 100 about the centre stays inside this one cell, so the cell's own terrain is
	// all there is to check.
	mark_cells_for_scenery(&corner, 100, true);
	EXPECT_EQ(terrain(30, 30), before);
	mark_cells_for_scenery(&corner, 100, false);
	EXPECT_EQ(terrain(30, 30), before);
}

// The boulder's box is 18..21 x 22..25 (its first row 22): when it goes, the
// box becomes grass and only scenery standing in rows 19..25 marks again.
TEST_F(scenery_test, removing_a_large_object_re_marks_only_near_the_first_row_of_its_box)
{
	start();
	marker_data boulder = loose_marker(boulder_entry, {20 * WORLD_ONE + 50, 24 * WORLD_ONE + 50});
	const int16_t boulder_index = new_scenery(&boulder);
	ASSERT_NE(boulder_index, NONE);
	// The box given above depends on this radius. If the boulder's definition changes, the test
	// stops here and not at a puzzling terrain check.
	ASSERT_EQ(scenery_marking_radius(get_scenery_definition(get_object_data(boulder_index)->owner_index)), 600);
	// The two stakes both mark a cell inside the boulder's box, but only this one stands in a row
	// that is searched when the box is cleared.
	marker_data near_stake = loose_marker(stake_entry, {19 * WORLD_ONE + 256, 22 * WORLD_ONE + 100}); // row 22: cells (19, 21..22)
	marker_data far_stake = loose_marker(stake_entry, {20 * WORLD_ONE + 256, 26 * WORLD_ONE + 100}); // row 26: cells (20, 25..26)
	ASSERT_NE(new_scenery(&near_stake), NONE);
	ASSERT_NE(new_scenery(&far_stake), NONE);
	ASSERT_EQ(terrain(20, 25), SCENERY_IMPASSABLE_TERRAIN_BYTE);

	EXPECT_TRUE(hit(boulder_index, _damage_kinetic, 4096)) << "destroyed";
	EXPECT_EQ(get_object_data(boulder_index), nullptr) << "no ruin: deleted";
	EXPECT_EQ(terrain(19, 22), SCENERY_IMPASSABLE_TERRAIN_BYTE) << "the near stake marked again";
	EXPECT_EQ(terrain(20, 25), SCENERY_PASSABLE_TERRAIN_BYTE) << "the far stake's cell in the box stays grass";
	EXPECT_EQ(terrain(20, 26), SCENERY_IMPASSABLE_TERRAIN_BYTE) << "its own cell outside the box was never cleared";
	// Only the boulder had marked this cell, so nothing brings the mark back.
	EXPECT_EQ(terrain(21, 23), SCENERY_PASSABLE_TERRAIN_BYTE);
}

TEST_F(scenery_test, destroyed_scenery_leaves_its_ruin_and_is_pushed)
{
	start();
	object_data *tree = marker_object(_marker_tree);
	ASSERT_NE(tree, nullptr);
	const int16_t tree_index = marker(_marker_tree)->data_index;
	// The fire is placed 400 to the west at the same y and height, so a push away from it must
	// have a positive i.
	const world_point3d west = {tree->location.position.x - 400, tree->location.position.y, tree->location.position.z};
	EXPECT_FALSE(hit(tree_index, _damage_fire, 100, west)) << "scorched";
	EXPECT_EQ(tree->shape_sequence_index, 0);
	// The tree survived the first 100, and this second blow finishes it. The ruin is the same
	// object changed in place, so the pointer taken before the blows is still the one to read.
	EXPECT_TRUE(hit(tree_index, _damage_fire, 300, west)) << "burnt";
	EXPECT_EQ(tree->shape_sequence_index, 1) << "the stump";
	EXPECT_FALSE(tree->flags & _object_is_solid_flag);
	// The object passes from scenery to garbage when it is ruined, though it keeps its slot and
	// its index.
	EXPECT_EQ(tree->owner, _object_is_garbage);
	EXPECT_GT(tree->location.velocity.i, 0) << "pushed away from the fire";
	EXPECT_EQ(terrain(2, 2), SCENERY_IMPASSABLE_TERRAIN_BYTE) << "a ruin keeps its marks";

	// A barrel's ruin is walked through.
	const int16_t barrel_index = marker(_marker_barrel)->data_index;
	EXPECT_TRUE(hit(barrel_index, _damage_kinetic, 1000));
	ASSERT_NE(get_object_data(barrel_index), nullptr);
	EXPECT_FALSE(get_object_data(barrel_index)->flags & _object_is_solid_flag);

	// Damage a rock absorbs (fire, to stone) does nothing.
	object_data *rock = marker_object(_marker_rock);
	const int16_t vitality = rock->vitality;
	// The amount is far above what destroyed the tree, so an unchanged vitality shows that the
	// damage type was absorbed and not merely too weak to tell.
	EXPECT_FALSE(hit(marker(_marker_rock)->data_index, _damage_fire, 30000));
	EXPECT_EQ(rock->vitality, vitality);
	EXPECT_EQ(rock->shape_sequence_index, 2);
}

// The hold rows sit on either side of the version boundary. The kinetic row at 1800 is the
// control: it shows that newer versions still let ordinary damage through.
TEST_F(scenery_test, hold_healing_and_charm_leave_scenery_alone_from_1301)
{
	struct damage_case
	{
		int16_t version, type;
		bool hurts;
	} cases[] = {
		{1300, _damage_hold, true},
		{1301, _damage_hold, false},
		{1800, _damage_healing, false},
		{1800, _damage_charm, false},
		{1800, _damage_kinetic, true},
	};
	for (const damage_case &c : cases)
	{
		start();
		set_current_game_play_version(c.version);
		object_data *tree = marker_object(_marker_tree);
		const int16_t vitality = tree->vitality;
		hit(marker(_marker_tree)->data_index, c.type, 64);
		// The return value only tells whether the tree was destroyed, so the vitality is compared
		// to see whether the blow counted at all.
		EXPECT_EQ(tree->vitality != vitality, c.hurts) << c.version << " " << c.type;
		dispose_vael_from_old_map();
	}
	// The last case disposed of its map, so a world is started again and the test ends with one
	// loaded.
	start();
}

TEST_F(scenery_test, a_crates_vitality_turns_the_animation_of_the_model_under_it)
{
	start();
	object_data *crate = marker_object(8);
	ASSERT_NE(crate, nullptr);
	// The crate stands over cell (23, 7), and the model is found through that cell. The animation
	// that owns the model is what the crate's vitality drives.
	const model_data *block = get_model_data(get_model_index_from_mesh_cell(23, 7));
	ASSERT_NE(block, nullptr);
	ASSERT_NE(block->owner_model_animation_index, NONE);
	const model_animation_data *animation = get_model_animation_data(block->owner_model_animation_index);
	ASSERT_EQ(animation->current_frame_index, 0);

	// Half its vitality gone: frame (255 - 128) x 3 >> 8 = 1 of 4.
	hit(marker(8)->data_index, _damage_kinetic, int16_t(crate->vitality / 2));
	// The sum is 127 x 3 = 381, and 381 >> 8 = 1. At full vitality the same sum gives frame 0, as
	// asserted before the blow.
	EXPECT_EQ(animation->current_frame_index, 1);
	EXPECT_GE(crate->location.position.z, 512 + 100 - 1) << "riding the new model's top";
	EXPECT_TRUE(hit(marker(8)->data_index, _damage_kinetic, 30000));
	// The formula alone would reach only 255 x 3 >> 8 = 2 with no vitality left, so destruction
	// has to select the last frame itself.
	EXPECT_EQ(animation->current_frame_index, 3) << "destroyed: the last frame";
}

TEST_F(scenery_test, animating_records_step_their_frames_and_loop)
{
	start();
	object_data *tree = marker_object(_marker_tree);
	ASSERT_NE(tree, nullptr);
	ASSERT_NE(tree->animating_scenery_index, NONE);
	EXPECT_EQ(marker_object(_marker_rock)->animating_scenery_index, NONE) << "rocks stand still";
	animating_scenery_data *record = get_animating_scenery_data(tree->animating_scenery_index);
	ASSERT_NE(record, nullptr);
	// The loops below sample every third tick, so they rely on this rate.
	ASSERT_EQ(record->shape_ticks_per_frame, 3);
	EXPECT_EQ(record->shape_frame_index, 1) << "starts on the loop frame";

	// Forward: 1, 2, then back to the loop frame 1; a frame every 3 ticks.
	std::vector<int16_t> frames;
	// With the phase at zero, the frame changes fall on ticks 3, 6, 9 and 12, just before each
	// sample is taken.
	record->shape_phase = 0;
	for (int32_t tick = 0; tick < 12; ++tick)
	{
		update_animating_scenery();
		if (tick % 3 == 2) frames.push_back(record->shape_frame_index);
	}
	EXPECT_EQ(frames, (std::vector<int16_t>{2, 1, 2, 1}));
	EXPECT_EQ(record->ticks_elapsed, 12);

	// Backward: 1, 0, then the last frame 2.
	record->flags |= _scenery_animates_backwards_flag;
	frames.clear();
	for (int32_t tick = 0; tick < 9; ++tick)
	{
		update_animating_scenery();
		if (tick % 3 == 2) frames.push_back(record->shape_frame_index);
	}
	EXPECT_EQ(frames, (std::vector<int16_t>{0, 2, 1}));

	// The value -7 is one no lookup would give, so finding it unchanged shows that NONE leaves the
	// caller's variables alone.
	int16_t sequence = -7, frame = -7;
	get_animation_parameters_for_scenery(NONE, &sequence, &frame);
	EXPECT_EQ(sequence, -7);
	get_animation_parameters_for_scenery(tree->animating_scenery_index, &sequence, &frame);
	EXPECT_EQ(sequence, 0);
	EXPECT_EQ(frame, 1);

	// The 21 ticks so far end on a frame boundary, so one more leaves the shown frame at 1. The
	// digest must therefore take in the record's timing as well, or a drift between machines would
	// go unnoticed until a frame changed.
	const uint64_t digest = compute_world_digest();
	update_animating_scenery();
	EXPECT_NE(compute_world_digest(), digest) << "the records are lock step";
}
