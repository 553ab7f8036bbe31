// Model animations (frames, timing, ends, sounds, visibility, loading) and
// model effects (turns, fades, scales, cross-fades, deletion, projectiles).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_animations.h"
#include "models_test_support.h"
#include "services_map_actions.h"
#include "services_sound.h"

namespace {

// Drives model animations and model effects one update at a time and checks the state they leave
// behind. The callbacks registered by the fixture write sounds, map action results and projectiles
// into the global vectors, which the tests compare with exact expected lists. Animation tests
// encode a definition into tag bytes, start a map holding it, create the animation and then step
// it by updates or by frame jumps. Effect tests place a tower and run the effect updates on it
// instead. The map has to be started before anything is placed, because animations and models are
// looked up by tags loaded with it.
constexpr tag gate_closed_tag = make_tag("gat0");
constexpr tag gate_open_tag = make_tag("gat1");
constexpr tag forward_sound_tag = make_tag("fwd ");
constexpr tag backward_sound_tag = make_tag("back");
constexpr int16_t forward_sound = 7, backward_sound = 8;

// These are globals because the services take plain function pointers, which cannot carry a
// fixture. They outlive a single test, so SetUp empties them.
std::vector<int32_t> sounds_played;
std::vector<int16_t> map_action_successes, map_action_errors;
std::vector<int16_t> projectiles_made;

// A sound counts only if it has an index, pitch 256 and no flags. One played with another pitch or
// with flags is dropped here, so it shows up as a missing entry in the expected list.
void record_sound(int32_t sound_index, int32_t, const world_location3d *, int32_t pitch, uint32_t flags)
{
	if (sound_index != NONE && pitch == 256 && flags == 0) sounds_played.push_back(sound_index);
}

// Any tag but the two known ones, NONE_TAG included, gives NONE, which record_sound then ignores.
// An animation built without sounds therefore leaves the list untouched.
int16_t test_sound_index(tag sound)
{
	return sound == forward_sound_tag ? forward_sound : sound == backward_sound_tag ? backward_sound : int16_t(NONE);
}

// The numbers recorded here are the identifiers given to new_model_effect, since SetUp registers
// an identity mapping from identifier to index.
void record_success(int16_t action)
{
	map_action_successes.push_back(action);
}

void record_error(int16_t action)
{
	map_action_errors.push_back(action);
}

// Only "bolt" resolves, to type 3. Any other tag gives NONE, which is how the test of failing
// requests gets an unknown projectile.
int16_t test_projectile_index(tag projectile)
{
	return projectile == make_tag("bolt") ? 3 : int16_t(NONE);
}

void record_projectile(int16_t type, const world_point3d *)
{
	projectiles_made.push_back(type);
}

struct frame
{
	tag model;
	int16_t permutation;
};

// Encodes a definition into the bytes of a tag, so that the tests go through the real loading
// path. The frame count follows the vector, and the shadow byte count is passed separately from
// the shadow height so that a test can make the two disagree.
std::string animation_bytes(uint32_t flags, int16_t ticks_per_frame, const std::vector<frame> &frames, bool with_sounds = false,
	int16_t shadow_height = 0, size_t shadow_bytes = 0)
{
	model_animation_definition definition{};
	definition.flags = flags;
	definition.ticks_per_frame = ticks_per_frame;
	definition.number_of_frames = int16_t(frames.size());
	// Every slot is filled, not just the used ones: a zeroed slot would hold tag 0 instead of
	// NONE_TAG.
	for (int32_t i = 0; i < MAXIMUM_FRAMES_PER_ANIMATION; ++i)
	{
		definition.frames[i].model_tag = size_t(i) < frames.size() ? frames[size_t(i)].model : NONE_TAG;
		definition.frames[i].permutation_index = size_t(i) < frames.size() ? frames[size_t(i)].permutation : 0;
		// The model type is left as NONE because loading resolves it from the model tag; the
		// definitions test checks the resolved value.
		definition.frames[i].model_type = NONE;
	}
	definition.forward_sound_tag = with_sounds ? forward_sound_tag : NONE_TAG;
	definition.backward_sound_tag = with_sounds ? backward_sound_tag : NONE_TAG;
	definition.shadow_map_width = 4;
	definition.shadow_map_height = shadow_height;
	definition.shadow_bytes_per_row = 4;
	std::vector<uint8_t> tag = encode_model_animation_tag(definition, std::vector<uint8_t>(shadow_bytes, 0x40));
	return std::string(tag.begin(), tag.end());
}

// Adds effects, recording services and gate animations to the models fixture. Each test starts its
// own map, since the animations it needs have to be among the tags at that time.
class model_animations_test : public models_test
{
protected:
	void SetUp() override
	{
		models_test::SetUp();
		// A fatal failure in the base SetUp only returns from that function, so it has to be
		// checked here before building on it.
		if (HasFatalFailure()) return;
		initialize_model_effects();
		sound_services sounds{};
		sounds.play_sound_with_flags = record_sound;
		sounds.sound_definition_index = test_sound_index;
		register_sound_services(&sounds);
		map_action_services actions{};
		actions.set_map_action_success = record_success;
		actions.set_map_action_error = record_error;
		actions.action_identifier_to_action_index = [](int16_t identifier) { return identifier; }; // identifiers stand for indexes here
		register_map_action_services(&actions);
		const model_effect_projectile_hooks projectiles = {test_projectile_index, record_projectile};
		register_model_effect_projectile_hooks(&projectiles);
		sounds_played.clear();
		map_action_successes.clear();
		map_action_errors.clear();
		projectiles_made.clear();
	}

	void TearDown() override
	{
		// Effects are disposed before the base class tears down the models they act on, the
		// reverse of the order in SetUp.
		dispose_model_effects_from_old_map();
		register_model_effect_projectile_hooks(nullptr);
		models_test::TearDown();
	}

	// The tower, two gate models (closed: a 1 x 2 cell leaf whose first cell
	// replaces the mesh; open: a low sill) and the given animations.
	void start_gate_map(const std::vector<std::pair<tag, std::string>> &animations)
	{
		std::vector<packed_tag> tags = tower_tags();
		// A cell is 512 wide, so a 512 by 1024 box covers the 1 x 2 cells. Both gates share that
		// footprint and differ in height, 1024 against 64.
		built_geometry closed({{{0, 0, 0}, {512, 1024, 1024}, 0, 0}});
		built_geometry open({{{0, 0, 0}, {512, 1024, 64}, 0, 0}});
		// Geometry and model share one tag value; the group tag keeps the two entries apart.
		tags.push_back({GEOMETRY_GROUP_TAG, gate_closed_tag, "gate closed", 1, closed.bytes()});
		tags.push_back({GEOMETRY_GROUP_TAG, gate_open_tag, "gate open", 1, open.bytes()});
		tags.push_back({MODEL_GROUP_TAG, gate_closed_tag, "gate closed", MODEL_VERSION_NUMBER,
			model_bytes(gate_closed_tag, {{0, 0, _model_mesh_cell_replaces_mesh_flag, 0}}, {}, 2)});
		tags.push_back({MODEL_GROUP_TAG, gate_open_tag, "gate open", MODEL_VERSION_NUMBER, model_bytes(gate_open_tag, {})});
		for (const auto &animation : animations)
			tags.push_back({MODEL_ANIMATION_GROUP_TAG, animation.first, "gate", MODEL_ANIMATION_VERSION_NUMBER, animation.second});
		start_models_map(tags);
		initialize_model_effects_for_new_map();
	}

	// The request is zeroed except for type, position and pitch. The result is NONE on failure, so
	// callers check it before using the index. Callers that create several animations at once pass
	// separate positions, because overlapping models cannot be placed.
	static int16_t animate(tag animation_tag, world_point3d position = {10 * 512, 10 * 512, 0})
	{
		new_model_animation_data request = {};
		request.type = get_model_animation_definition_index(animation_tag);
		request.location.position = position;
		request.location.pitch = upright_pitch;
		return new_model_animation(&request);
	}

	// The frame shown after each of `ticks` updates.
	static std::vector<int16_t> run(int16_t animation, int32_t ticks)
	{
		std::vector<int16_t> frames;
		for (int32_t tick = 0; tick < ticks; ++tick)
		{
			// This advances every animation on the map, not just the one being watched. Others
			// created earlier move along with it.
			update_model_animations();
			// The frame is read after the update, so the first entry is the state after one tick
			// and the starting frame is not in the list. The animation must exist throughout, as
			// the pointer is not checked.
			frames.push_back(get_model_animation_data(animation)->current_frame_index);
		}
		return frames;
	}
};

// The three frames cover both kinds of step: from the first to the second only the permutation
// changes, from the second to the third the model itself does.
const std::vector<frame> three_frames = {{gate_closed_tag, 0}, {gate_closed_tag, 1}, {gate_open_tag, 0}};

} // namespace

TEST_F(model_animations_test, back_and_forth_keeps_its_timing_and_repeats_its_ends)
{
	// A ticks_per_frame of 1 gives two ticks a frame, and 0 in the other tests gives one: a frame
	// stays for ticks_per_frame + 1 updates.
	start_gate_map({{make_tag("anim"), animation_bytes(_animation_back_and_forth_flag | _animation_initially_running_flag, 1, three_frames, true)}});
	const int16_t gate = animate(make_tag("anim"));
	ASSERT_NE(gate, NONE) << log_text();
	EXPECT_EQ(get_model_animation_data(gate)->current_frame_index, 0);
	EXPECT_EQ(sounds_played, std::vector<int32_t>({forward_sound})) << "a running start plays the forward sound";
	sounds_played.clear();

	// Two ticks a frame; the end frames show twice as long, once on the way
	// out and once again on the way back.
	const std::vector<int16_t> expected = {0, 1, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1, 2};
	// Frame 0 already showed before the first update, so it appears only once at the start of the
	// list, while a full stay at either end takes four entries.
	EXPECT_EQ(run(gate, 16), expected);
	// Sixteen ticks hold two turns: the one at frame 2 plays the backward sound, the one at frame
	// 0 the forward sound.
	EXPECT_EQ(sounds_played, std::vector<int32_t>({backward_sound, forward_sound}));
}

TEST_F(model_animations_test, cycling_wraps_and_one_shots_stop_at_the_end)
{
	start_gate_map({{make_tag("cycl"), animation_bytes(_animation_cycles_flag | _animation_initially_running_flag, 0, three_frames, true)},
		{make_tag("once"), animation_bytes(_animation_initially_running_flag, 0, three_frames)},
		{make_tag("one "), animation_bytes(_animation_initially_running_flag, 0, {{gate_open_tag, 0}})}});
	const int16_t cycling = animate(make_tag("cycl"), {10 * 512, 10 * 512, 0});
	const int16_t once = animate(make_tag("once"), {20 * 512, 10 * 512, 0});
	const int16_t single = animate(make_tag("one "), {10 * 512, 20 * 512, 0});
	ASSERT_NE(cycling, NONE);
	ASSERT_NE(once, NONE);
	ASSERT_NE(single, NONE);
	// Drops the sound of the running start, so that only the sounds of the wraps are counted
	// below.
	sounds_played.clear();
	EXPECT_EQ(run(cycling, 7), std::vector<int16_t>({1, 2, 0, 1, 2, 0, 1}));
	// Seven updates from frame 0 pass the end twice, at the third and sixth, and each wrap plays
	// the forward sound again. The other two animations have no sounds and add nothing.
	EXPECT_EQ(sounds_played, std::vector<int32_t>({forward_sound, forward_sound}));

	// The one-shot above has had seven updates too, since run moves all animations. Clearing them
	// and creating a new one at an unused position lets its steps be watched from the start.
	dispose_model_animations_from_old_map();
	initialize_model_animations_for_new_map();
	const int16_t again = animate(make_tag("once"), {20 * 512, 20 * 512, 0});
	// Frame 2 is reached at the second update and then held.
	EXPECT_EQ(run(again, 4), std::vector<int16_t>({1, 2, 2, 2}));
	EXPECT_EQ(get_model_animation_data(again)->state, _animation_stopped);
	start_model_animation(again);
	EXPECT_EQ(get_model_animation_data(again)->state, _animation_running);

	const int16_t lone = animate(make_tag("one "), {25 * 512, 25 * 512, 0});
	const int16_t model = get_model_animation_data(lone)->current_model_index;
	ASSERT_NE(model, NONE);
	// The frame index alone would not show a step from frame 0 back to frame 0, so the model index
	// is compared as well.
	EXPECT_EQ(run(lone, 5), std::vector<int16_t>(5, 0));
	EXPECT_EQ(get_model_animation_data(lone)->current_model_index, model) << "a single frame never steps";
	(void)once;
	(void)single;
}

TEST_F(model_animations_test, frames_change_permutations_recreate_models_and_redraw_visibility)
{
	// Consecutive pairs give the three cases: another permutation of the same model, the same
	// model and permutation again, and a different model. The flags are 0, so nothing runs and
	// only the jumps change the frame.
	const std::vector<frame> frames = {{gate_closed_tag, 0}, {gate_closed_tag, 1}, {gate_closed_tag, 1}, {gate_open_tag, 0}};
	start_gate_map({{make_tag("anim"), animation_bytes(0, 0, frames)}});
	const int16_t gate = animate(make_tag("anim"));
	ASSERT_NE(gate, NONE);
	model_animation_data *animation = get_model_animation_data(gate);
	const int16_t closed = animation->current_model_index;
	ASSERT_NE(closed, NONE);
	// The link goes both ways: the model names its animation, and the animation can be found from
	// the model index.
	EXPECT_EQ(get_model_data(closed)->owner_model_animation_index, gate);
	EXPECT_EQ(get_model_animation_index_from_current_model_index(closed), gate);
	// The closed leaf replaces the mesh under its first cell: not rendered, and
	// its visibility bit in the level-of-detail word is cleared.
	int32_t x = -1, y = -1;
	for (int32_t cy = 0; cy < SUBMESH_WIDTH && x < 0; ++cy)
		for (int32_t cx = 0; cx < SUBMESH_WIDTH && x < 0; ++cx)
			if (get_mesh_cell(cx, cy)->flags & _mesh_cell_is_not_rendered_flag) x = cx, y = cy;
	// The scan stops at the first cell that is not rendered, and fails here if the closed gate hid
	// none.
	ASSERT_GE(x, 0);
	int32_t count = 0;
	const uint16_t *lod = get_mesh_LOD_data(&count);
	// One word covers 2 x 2 cells and uses bits 4 to 7, numbered around the square: even x and y
	// give bit 4, odd x with even y bit 5, both odd bit 6, and even x with odd y bit 7. Cell (11,
	// 10), for example, tests bit 5 of the word at column 5, row 5.
	const uint16_t bit = uint16_t(1 << (4 + ((x & 1) ? ((y & 1) ? 2 : 1) : ((y & 1) ? 3 : 0))));
	EXPECT_EQ(lod[(y / 2) * (SUBMESH_WIDTH / 2) + x / 2] & bit, 0);

	// Same model, another permutation: the model stays and changes permutation.
	jump_model_animation_to_frame(gate, 1);
	EXPECT_EQ(animation->current_model_index, closed);
	EXPECT_EQ(get_model_data(closed)->model_permutation, 1);
	EXPECT_EQ(get_model_data(closed)->desired_model_permutation, 1);
	// The same frame again changes nothing; the next frame of the same model
	// and permutation builds the model again.
	const int16_t identifier = get_model_data(closed)->identifier;
	jump_model_animation_to_frame(gate, 1);
	EXPECT_EQ(get_model_data(closed)->identifier, identifier);
	jump_model_animation_to_frame(gate, 2);
	ASSERT_NE(animation->current_model_index, NONE);
	// The identifier is compared because a rebuilt model could be given the same index as the old
	// one, which would make an index comparison prove nothing.
	EXPECT_NE(get_model_data(animation->current_model_index)->identifier, identifier);
	// The open gate: the cell is rendered again.
	jump_model_animation_to_frame(gate, 3);
	// x and y still name the cell hidden by the closed gate. The same cell and bit are checked
	// again, through the pointer fetched earlier, to show that removing the closed model undoes
	// both changes.
	EXPECT_FALSE(get_mesh_cell(x, y)->flags & _mesh_cell_is_not_rendered_flag);
	EXPECT_NE(lod[(y / 2) * (SUBMESH_WIDTH / 2) + x / 2] & bit, 0);

	// Out of range: logged, nothing changes.
	const size_t mark = log_text().size();
	// A value other than 0 is planted here, so that a refused jump that still reset the timer
	// would be noticed.
	animation->ticks_elapsed = 5;
	jump_model_animation_to_frame(gate, 4);
	jump_model_animation_to_frame(gate, -1);
	EXPECT_EQ(animation->current_frame_index, 3);
	EXPECT_EQ(animation->ticks_elapsed, 5);
	// The search starts at the mark, so text logged earlier cannot satisfy it.
	EXPECT_NE(log_text().find("model animation frame 4 not in (0, 4]", mark), std::string::npos) << log_text();

	// Deleting the animation deletes its model.
	const int16_t open = animation->current_model_index;
	// The model index was saved first, because the animation's data can no longer be read after
	// this call.
	delete_model_animation(gate);
	EXPECT_EQ(get_model_data(open), nullptr);
	EXPECT_EQ(get_model_animation_data(gate), nullptr);
}

TEST_F(model_animations_test, a_frame_that_overlaps_leaves_no_model)
{
	start_gate_map({{make_tag("anim"), animation_bytes(0, 0, three_frames)}});
	// The tower already stands where the gate would.
	ASSERT_NE(place(tower_tag, {10 * 512, 10 * 512, 0}), NONE);
	// The default position of animate is the tower's. Creation still succeeds: the animation
	// exists at frame 0 but has NONE as its model, so code that uses current_model_index has to
	// allow for that.
	const int16_t gate = animate(make_tag("anim"));
	ASSERT_NE(gate, NONE);
	EXPECT_EQ(get_model_animation_data(gate)->current_model_index, NONE);
	EXPECT_EQ(get_model_animation_data(gate)->current_frame_index, 0);
}

TEST_F(model_animations_test, a_random_first_frame_avoids_the_last_up_to_1720)
{
	const std::vector<frame> two = {{gate_closed_tag, 0}, {gate_open_tag, 0}};
	start_gate_map({{make_tag("rand"), animation_bytes(_random_initial_frame_flag, 0, two)}});
	// 1720 is the last version with the older rule and 1800 stands for the later ones.
	for (int16_t version : {int16_t(1720), int16_t(1800)})
	{
		set_current_game_play_version(version);
		bool last_seen = false;
		for (uint32_t seed = 1; seed < 40; ++seed)
		{
			set_random_seed(seed * 7919);
			// The seed is saved on both sides of the creation, so that the same draw can be
			// repeated and compared.
			const uint32_t before = get_random_seed();
			const int16_t gate = animate(make_tag("rand"));
			ASSERT_NE(gate, NONE) << log_text();
			const uint32_t after = get_random_seed();
			// One draw: n x (16-bit draw) >> 16, n one less up to 1720.
			set_random_seed(before);
			const int32_t draw = vael_random();
			// Ending on the same seed proves that creating the animation took exactly one draw. An
			// extra one would shift all later random results.
			EXPECT_EQ(get_random_seed(), after);
			// With two frames and a draw of 40000, version 1800 gives 80000 >> 16 = 1, while 1720
			// gives 40000 >> 16 = 0. A 16-bit draw is below 65536, so up to 1720 the result is 0
			// for each draw.
			const int16_t expected_frame = int16_t(((version <= 1720 ? 1 : 2) * draw) >> 16);
			EXPECT_EQ(get_model_animation_data(gate)->current_frame_index, expected_frame);
			last_seen |= get_model_animation_data(gate)->current_frame_index == 1;
			// Frees the position, so that the next gate does not overlap this one.
			delete_model_animation(gate);
		}
		// Over the 39 seeds, the last frame has to turn up at least once after 1720 and not at all
		// up to it.
		EXPECT_EQ(last_seen, version > 1720) << version;
	}
}

TEST_F(model_animations_test, definitions_refuse_too_many_frames_short_shadows_and_missing_parts)
{
	std::string too_many = animation_bytes(0, 0, three_frames);
	// The count is written straight into the encoded big-endian bytes, as animation_bytes would
	// need 32 frames for it while the definition has room for only 31.
	store_be16(&too_many[4], 32);
	// Shadow maps need 4 bytes a row x 4 rows x 3 frames = 48 bytes. "shrt" has 47, one too few,
	// and "shad" has exactly enough.
	start_gate_map({{make_tag("many"), too_many}, {make_tag("shrt"), animation_bytes(0, 0, three_frames, false, 4, 47)},
		{make_tag("shad"), animation_bytes(0, 0, three_frames, false, 4, 48)},
		{make_tag("lost"), animation_bytes(0, 0, {{make_tag("none"), 0}})}});
	EXPECT_EQ(get_model_animation_definition_index(make_tag("many")), NONE);
	EXPECT_NE(log_text().find("model animation gate has #32 frames (at most #31)."), std::string::npos) << log_text();
	EXPECT_EQ(get_model_animation_definition_index(make_tag("shrt")), NONE);
	EXPECT_NE(log_text().find("model animation gate is damaged (short shadow maps)."), std::string::npos);
	const int16_t shadowed = get_model_animation_definition_index(make_tag("shad"));
	ASSERT_NE(shadowed, NONE) << log_text();
	ASSERT_NE(get_model_animation_shadow_maps(shadowed), nullptr);
	EXPECT_EQ(get_model_animation_shadow_maps(shadowed)->size(), 48u);
	// A frame that names a model not in the tags makes the whole definition unusable, not just
	// that frame.
	EXPECT_EQ(get_model_animation_definition_index(make_tag("lost")), NONE);
	// The type was encoded as NONE, so this value can only come from loading.
	EXPECT_EQ(get_model_animation_definition(shadowed)->frames[2].model_type, get_model_definition_index(gate_open_tag));
}

TEST_F(model_animations_test, lookups_and_a_deleted_model_forgotten)
{
	start_gate_map({{make_tag("anim"), animation_bytes(0, 0, three_frames)}});
	const int16_t gate = animate(make_tag("anim"));
	ASSERT_NE(gate, NONE);
	const int16_t identifiers[] = {999, get_model_animation_data(gate)->identifier};
	int16_t indexes[2] = {NONE, NONE};
	// The unknown identifier comes first on purpose. The result counts those found, and the found
	// index lands in slot 0, so unknown ones are skipped without leaving a gap.
	EXPECT_EQ(model_animation_identifiers_to_model_animation_indexes(identifiers, indexes, 2), 1);
	EXPECT_EQ(indexes[0], gate);
	EXPECT_EQ(model_animation_identifier_to_model_animation_index(999), NONE);

	// From 1716 deleting a model tells the animation showing it.
	delete_model(get_model_animation_data(gate)->current_model_index);
	EXPECT_EQ(get_model_animation_data(gate)->current_model_index, NONE);
}

// ---------------------------------------------------------------- effects

TEST_F(model_animations_test, a_permutation_only_request_turns_a_running_cross_fade)
{
	start_gate_map({});
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	new_model_effect_data request = {};
	request.duration = 30;
	request.new_permutation = 1;
	request.set_permutation = NO_PERMUTATION_CHANGE;
	// The request is zeroed, and 0 would be a material index, so "no fading" has to be set as
	// NONE.
	request.material_fading_index = NONE;
	ASSERT_TRUE(new_model_effect(tower, 5, &request));
	for (int32_t tick = 0; tick < 10; ++tick) update_model_effects();
	model_data *model = get_model_data(tower);
	// A third of the way through: 10 * 65535 / 30 = 21845.
	EXPECT_EQ(model->permutation_crossfade_amount, 10 * 65535 / 30);
	EXPECT_EQ(model->desired_model_permutation, 1);

	new_model_effect_data turn = {};
	turn.flags = _permutation_change_only_flag;
	turn.duration = 30;
	turn.new_permutation = 0;
	turn.set_permutation = NO_PERMUTATION_CHANGE;
	// False here is not an error: no new effect is made, because the running one is turned around
	// instead.
	EXPECT_FALSE(new_model_effect(tower, NONE, &turn));
	EXPECT_EQ(model->model_permutation, 1) << "the old target becomes the permutation";
	EXPECT_EQ(model->desired_model_permutation, 0);
	update_model_effects();
	// The turn mirrors the progress: 10 of 30 ticks done toward the old target become 30 - 10 = 20
	// toward the new one. This update makes it 21, and nine more complete the fade.
	EXPECT_EQ(model->permutation_crossfade_amount, 21 * 65535 / 30) << "20 ticks already run toward the new target";
	for (int32_t tick = 0; tick < 9; ++tick) update_model_effects();
	EXPECT_EQ(model->permutation_crossfade_amount, 0);
	EXPECT_EQ(model->model_permutation, 0);
	// The original effect reports its success once, when it ends, even though its target changed
	// on the way. The turning request passed NONE and has no report of its own.
	EXPECT_EQ(map_action_successes, std::vector<int16_t>({5}));

	// Without a running effect the request starts one.
	EXPECT_TRUE(new_model_effect(tower, NONE, &turn));
}

TEST_F(model_animations_test, effects_fade_scale_turn_and_delete)
{
	start_gate_map({});
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	model_data *model = get_model_data(tower);

	// Duration 0 completes on the first update.
	new_model_effect_data fade_out = {};
	fade_out.flags = _fade_model_out_flag;
	fade_out.duration = 0;
	fade_out.new_permutation = fade_out.set_permutation = NO_PERMUTATION_CHANGE;
	fade_out.material_fading_index = NONE;
	ASSERT_TRUE(new_model_effect(tower, NONE, &fade_out));
	update_model_effects();
	// 65535 is the fully faded-out end of the range; the fade in below starts there and ends at 0.
	EXPECT_EQ(model->transparency, 65535);

	// Scaling from 512 to 1024 in 4 ticks, turning, and a material fading.
	new_model_effect_data grow = {};
	grow.flags = _scale_model_flag | _fade_model_in_flag;
	grow.duration = 4;
	grow.initial_scale = 512;
	grow.final_scale = 1024;
	grow.delta_yaw = 100;
	grow.new_permutation = grow.set_permutation = NO_PERMUTATION_CHANGE;
	grow.material_fading_index = 1;
	grow.material_final_transparency = 40000;
	ASSERT_TRUE(new_model_effect(tower, NONE, &grow));
	update_model_effects();
	// One tick of four: 512 + (1024 - 512) / 4 = 640.
	EXPECT_EQ(model->scale_vector.i, 640);
	// The whole 100 is there after the first of four ticks, so delta_yaw is a turn per update and
	// is not spread over the duration.
	EXPECT_EQ(model->current_yaw, upright_yaw + 100);
	EXPECT_EQ(model->transparency, 65535 - 65535 / 4);
	const geometry_data *geometry = get_model_geometry_data(model);
	// The material fades at its own rate, 40000 / 4 = 10000 after one tick. Surface 0 does not
	// belong to the fading material and stays at 0.
	EXPECT_EQ(geometry->surfaces[12].transparency, 10000);
	EXPECT_EQ(geometry->surfaces[0].transparency, 0);
	for (int32_t tick = 0; tick < 3; ++tick) update_model_effects();
	EXPECT_EQ(model->scale_vector.k, 1024);
	EXPECT_EQ(model->transparency, 0);
	EXPECT_EQ(geometry->surfaces[23].transparency, 40000);
	// This matrix goes from world to geometry, so it shrinks as the model grows: 512 * 512 / 1024
	// = 256.
	EXPECT_NEAR(model->world_to_geometry_matrix.n[2][2], 256, 1) << "the matrices follow the scale";

	// Deleted at the end, with a projectile fired at the start.
	new_model_effect_data vanish = fade_out;
	vanish.flags = _delete_model_on_completion_flag | _create_projectile_flag;
	vanish.duration = 2;
	vanish.projectile_type_to_create = make_tag("bolt");
	ASSERT_TRUE(new_model_effect(tower, 9, &vanish));
	// Checked before any update, which shows that the projectile is made when the effect is
	// created.
	EXPECT_EQ(projectiles_made, std::vector<int16_t>({3}));
	update_model_effects();
	update_model_effects();
	// The model is gone after the second update, so the pointers to it and its geometry taken
	// above must not be used from here on.
	EXPECT_EQ(get_model_data(tower), nullptr);
	EXPECT_EQ(map_action_successes, std::vector<int16_t>({9}));
}

TEST_F(model_animations_test, effects_report_what_they_cannot_do)
{
	start_gate_map({});
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	new_model_effect_data request = {};
	request.duration = 10;
	request.new_permutation = request.set_permutation = NO_PERMUTATION_CHANGE;
	request.material_fading_index = NONE;

	EXPECT_FALSE(new_model_effect(NONE, 1, &request)) << "no model";
	new_model_effect_data missing_duration = request;
	missing_duration.duration = -1;
	EXPECT_FALSE(new_model_effect(tower, 2, &missing_duration));
	new_model_effect_data unknown_projectile = request;
	unknown_projectile.flags = _create_projectile_flag;
	unknown_projectile.projectile_type_to_create = make_tag("gone");
	// The missing projectile is reported as error 3, yet the effect is created and takes up a slot
	// in the array.
	EXPECT_TRUE(new_model_effect(tower, 3, &unknown_projectile)) << "the effect stays";
	// One less than the maximum, since the effect with the unknown projectile already holds a
	// slot. No update runs in between, so none of them can end and free one.
	for (int32_t n = 0; n < MAXIMUM_ACTIVE_MODEL_EFFECTS_PER_MAP - 1; ++n) EXPECT_TRUE(new_model_effect(tower, NONE, &request));
	EXPECT_FALSE(new_model_effect(tower, 4, &request)) << "a full array";
	// Each refused or partly failed request reports its own identifier, in the order of the calls.
	// The requests that fill the array passed NONE and add nothing.
	EXPECT_EQ(map_action_errors, std::vector<int16_t>({1, 2, 3, 4}));
	EXPECT_TRUE(projectiles_made.empty());
}
