// Object shapes and animation with a real collection (written by the
// collection writer, loaded through the tag-file system) on a generated map:
// the random draws of set_object_shape and their order, the collision
// cylinder, frames, key and last frames, backwards play and transfer modes.
#include <gtest/gtest.h>

#include <cstring>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collections.h"
#include "definitions.h"
#include "game_version_access.h"
#include "mesh_builder.h"
#include "objects.h"
#include "shading_tables.h"

namespace {

constexpr tag sprite_tag = make_tag("sprt");
constexpr int16_t VIEWS = 4, FRAMES = 3, TICKS_PER_FRAME = 2, KEY_FRAME = 1, LOOP_FRAME = 1;

// Sequence 0 is walking and sequence 1 is slow; the tests use these numbers, so the order of the
// two matters. Every view and frame of both shows the same bitmap.
std::string sprite_collection(void)
{
	bitmap_data *bitmap = new_bitmap(4, 4, 0, _8bit_encoding, 0);
	for (int16_t y = 0; y < 4; ++y) memset(bitmap->row_addresses[y], 1, 4);
	collection_builder builder;
	builder.user_data_flags = _collection_can_be_used_for_monsters_flag;
	builder.colors.color_count = 2;
	builder.colors.colors[1] = rgb_color{65535, 0, 0, 0};
	builder.bitmaps.push_back({"body", bitmap});
	bitmap_instance_data instance{};
	instance.bitmap_index = 0;
	instance.highres_bitmap_index = NONE;
	builder.instances = {instance};
	collection_builder_sequence walking;
	walking.name = "walking";
	walking.data.flags = _sequence_has_frame_data_flag;
	walking.data.pixels_to_world = 1 << 16;
	walking.data.number_of_views = VIEWS;
	walking.data.frames_per_view = FRAMES;
	walking.data.ticks_per_frame = TICKS_PER_FRAME;
	walking.data.key_frame = KEY_FRAME;
	walking.data.loop_frame = LOOP_FRAME;
	walking.data.transfer_mode = _transfer_mode_transparent_fade_in;
	walking.data.transfer_period = 10;
	// Radius and height carry 16 fraction bits: 3 << 16 is 3 pixels, the value the native cylinder
	// starts from.
	walking.data.radius = 3 << 16;
	walking.data.height1 = 4 << 16;
	for (tag &sound : walking.data.sound_tags) sound = NONE_TAG;
	walking.frames.resize(FRAMES);
	for (auto &frame : walking.frames) frame.shadow_map_index = NONE;
	walking.instances.assign(size_t(VIEWS * FRAMES), 0);
	builder.sequences.push_back(walking);
	// A slow sequence: 256 ticks a frame, legal data past 8 bits.
	collection_builder_sequence slow = walking;
	slow.name = "slow";
	slow.data.ticks_per_frame = 256;
	builder.sequences.push_back(slow);
	std::vector<uint8_t> data;
	std::string error;
	EXPECT_TRUE(collection_builder_write(builder, data, error)) << error;
	// The builder holds only a pointer to the bitmap, so it may be freed only once the collection
	// is written.
	dispose_pointer(bitmap);
	return std::string(data.begin(), data.end());
}

class objects_shape_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		if (HasFatalFailure()) return;
		// The global tables are set up once for the whole run, since TearDown disposes only what
		// belongs to a map; the steps after this block are repeated for each test.
		static bool once = false;
		if (!once)
		{
			initialize_world();
			build_precalculated_normal_table();
			preinitialize_definitions();
			initialize_shapes();
			initialize_objects();
			once = true;
		}
		set_current_game_play_version(1800);
		// The tags have to be open before the shapes are set up for the map, as the collection is
		// then looked up by its tag.
		open_tags({packed_tag{make_tag(".256"), sprite_tag, "sprites", COLLECTION_VERSION_NUMBER, sprite_collection()}});
		initialize_shapes_for_new_map();
		collection = get_collection_index(sprite_tag);
		ASSERT_NE(collection, NONE) << log_text();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		ASSERT_TRUE(finish_mesh(&header, &contents));
		initialize_objects_for_new_map();
		set_random_seed(77);
	}

	void TearDown() override
	{
		dispose_objects_from_old_map();
		dispose_mesh_from_old_map();
		dispose_shapes_from_old_map();
		tag_system_test::TearDown();
	}

	// A scale of 256 is full size; 512 doubles the cylinder. Position 4000 falls in cell 7 at 512
	// units a cell, inside the map.
	int16_t make_object(int16_t scale = 256)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_scenery;
		data.scale = scale;
		data.location.position = {4000, 4000, 0};
		data.collection_index = collection;
		return new_object(&data);
	}

	// The next `count` draws of the synchronised generator, leaving it as it was.
	static std::vector<uint16_t> next_draws(int count)
	{
		// Drawing moves the seed on, so it is put back afterwards. A test can then compare a later
		// call with the very draws that the call will consume.
		const uint32_t seed = get_random_seed();
		std::vector<uint16_t> draws;
		for (int i = 0; i < count; ++i) draws.push_back(vael_random());
		set_random_seed(seed);
		return draws;
	}

	int16_t collection = NONE;
};

} // namespace

TEST_F(objects_shape_test, random_draws_come_in_order_view_frame_phase_transfer)
{
	const int16_t index = make_object();
	const std::vector<uint16_t> draws = next_draws(4);
	const uint32_t before = get_random_seed();
	// Advancing four times and going back gives the seed the call must end on; one draw more or
	// less would leave another.
	for (int i = 0; i < 4; ++i) vael_random();
	const uint32_t after_four = get_random_seed();
	set_random_seed(before);
	set_object_shape(index, 0, 512, _transfer_mode_shrink_in, 9,
		_random_view_flag | _random_sequence_frame_flag | _random_sequence_phase_flag | _random_transfer_mode_phase_flag, false);
	const object_data *object = get_object_data(index);
	// The speed argument is in 256ths: 2 ticks a frame * 512 / 256 = 4 ticks, so the random phase
	// is one of 0 to 3.
	const int16_t ticks = (512 * TICKS_PER_FRAME) >> 8;
	EXPECT_EQ(object->shape_ticks_per_frame, ticks);
	EXPECT_EQ(object->shape_view_index, draws[0] % VIEWS);
	EXPECT_EQ(object->shape_frame_index, draws[1] % FRAMES);
	EXPECT_EQ(object->shape_phase, draws[2] % ticks);
	EXPECT_EQ(object->transfer_mode, _transfer_mode_shrink_in);
	EXPECT_EQ(object->transfer_period, 9);
	EXPECT_EQ(object->transfer_phase, draws[3] % 9);
	EXPECT_EQ(get_random_seed(), after_four) << "four draws and no more";

	// The same sequence again changes nothing and draws nothing...
	set_random_seed(5);
	const int8_t view = object->shape_view_index, frame = object->shape_frame_index;
	// The random flags are passed here too, so the unchanged seed shows that the duplicate is
	// turned away before any draw.
	set_object_shape(index, 0, 256, _transfer_mode_shrink_in, 9, _random_view_flag | _random_sequence_frame_flag, false);
	EXPECT_EQ(get_random_seed(), 5u);
	EXPECT_EQ(object->shape_view_index, view);
	EXPECT_EQ(object->shape_frame_index, frame);
	// ...unless asked to restart it; the loop frame then needs no draw.
	set_object_shape(index, 0, 256, _transfer_mode_shrink_in, 9, _ignore_duplicate_sequences_flag | _loop_sequence_frame_flag, false);
	// _ignore_duplicate_sequences_flag sets the duplicate check aside, so the call goes through
	// although sequence 0 is already showing. Without the random view flag the view returns to 0.
	EXPECT_EQ(get_random_seed(), 5u);
	EXPECT_EQ(object->shape_frame_index, LOOP_FRAME);
	EXPECT_EQ(object->shape_view_index, 0);
}

TEST_F(objects_shape_test, cylinder_transfer_modes_and_the_zero_period)
{
	const int16_t index = make_object(512);
	const sequence_data *sequence = get_sequence(collection, 0);
	set_object_shape(index, 0, 256, _transfer_mode_none, 0, 0, false);
	object_data *object = get_object_data(index);
	EXPECT_EQ(object->radius, sequence->world_radius * 2) << "scaled by the object's scale";
	EXPECT_EQ(object->height1, sequence->world_height1 * 2);
	EXPECT_EQ(object->transfer_mode, _transfer_mode_transparent_fade_in) << "mode 0 takes the sequence's";
	EXPECT_EQ(object->transfer_period, 10);
	// Sequence 0 is already set, so the flag is needed for the call to take effect. With the last
	// argument true the radius comes from the pixels, 3 * 512 / 256 = 6, and not from
	// world_radius.
	set_object_shape(index, 0, 256, _transfer_mode_none, 0, _ignore_duplicate_sequences_flag, true);
	EXPECT_EQ(object->radius, 3 * 2) << "native: the sequence's pixels";

	// A transfer period of 0 with a random phase: the phase stays 0, nothing is drawn.
	set_random_seed(5);
	// A random phase is a draw modulo the period, so a period of 0 must be caught before the
	// division. The failed condition goes to the log and the call still completes.
	set_object_shape(index, 0, 256, _transfer_mode_shrink_out, 0, _ignore_duplicate_sequences_flag | _random_transfer_mode_phase_flag, false);
	EXPECT_EQ(object->transfer_phase, 0);
	EXPECT_EQ(get_random_seed(), 5u);
	EXPECT_NE(log_text().find("transfer_mode==_transfer_mode_none || transfer_period>0"), std::string::npos);

	// The appearing, disappearing and cycling modes are kept.
	object->transfer_mode = _transfer_mode_transparent_disappearing;
	set_object_shape(index, 0, 256, _transfer_mode_shrink_out, 4, _ignore_duplicate_sequences_flag, false);
	EXPECT_EQ(object->transfer_mode, _transfer_mode_transparent_disappearing);

	set_object_shape(index, NONE, 256, 0, 0, 0, false);
	EXPECT_TRUE(object->flags & _object_is_invisible_flag);
	set_object_shape(index, 0, 256, 0, 0, _ignore_duplicate_sequences_flag, false);
	EXPECT_FALSE(object->flags & _object_is_invisible_flag);
	object->extra_flags |= _object_is_being_carried_extra_flag;
	// The call above cleared this flag, so it is set by hand before the carried case is tried.
	object->flags |= _object_is_invisible_flag;
	set_object_shape(index, 0, 256, 0, 0, _ignore_duplicate_sequences_flag, false);
	EXPECT_TRUE(object->flags & _object_is_invisible_flag) << "a carried object stays hidden";
}

TEST_F(objects_shape_test, animation_frames_and_their_flags)
{
	const int16_t index = make_object();
	set_object_shape(index, 0, 256, _transfer_mode_none, 0, 0, false);
	object_data *object = get_object_data(index);
	// Mode none took over the sequence's own fade with its period of 10; it is switched off so
	// that only the frames advance here.
	object->transfer_mode = _transfer_mode_none;
	EXPECT_EQ(get_object_sequence_ticks(index, 0), TICKS_PER_FRAME * KEY_FRAME);

	struct step
	{
		int8_t frame, phase;
		uint32_t flags;
	};
	// Two ticks a frame: frames 0, 1 (the key frame), 2, then back to the loop frame 1.
	const step forward[] = {
		{0, 1, 0},
		{1, 0, _object_animation_new_frame_flag | _object_animation_key_frame_flag},
		{1, 1, 0},
		{2, 0, _object_animation_new_frame_flag},
		{2, 1, 0},
		{1, 0, _object_animation_new_frame_flag | _object_animation_key_frame_flag | _object_animation_last_frame_flag},
	};
	// Each call is one tick, starting from frame 0, phase 0. A phase that reaches 2 becomes phase
	// 0 of the next frame. The flags describe one tick only, so a row with 0 shows the previous
	// ones cleared, and the last-frame flag comes with the jump from frame 2 to 1, not on arriving
	// at 2.
	for (const step &expected : forward)
	{
		animate_object(index);
		EXPECT_EQ(object->shape_frame_index, expected.frame);
		EXPECT_EQ(object->shape_phase, expected.phase);
		EXPECT_EQ(object->flags & _object_animation_flags, expected.flags) << int(expected.frame) << "." << int(expected.phase);
	}
	// Backwards from frame 0 the next is the last frame, and that is the end.
	object->flags |= _object_animates_backwards_flag;
	// Phase 1 is the last tick of a frame, so a single call changes it. Backwards play wraps to
	// frame 2 without regard to the loop frame.
	object->shape_frame_index = 0;
	object->shape_phase = 1;
	animate_object(index);
	EXPECT_EQ(object->shape_frame_index, FRAMES - 1);
	EXPECT_EQ(object->flags & _object_animation_flags, _object_animation_new_frame_flag | _object_animation_last_frame_flag);

	// An invisible object does not animate.
	object->flags |= _object_is_invisible_flag;
	const int32_t phase = object->shape_phase;
	animate_object(index);
	EXPECT_EQ(object->shape_phase, phase);
}

TEST_F(objects_shape_test, a_slow_sequence_keeps_its_ticks_per_frame_past_eight_bits)
{
	const int16_t index = make_object();
	const std::vector<uint16_t> draws = next_draws(1);
	// Speed 256 keeps the sequence's own rate: 256 * 256 / 256 = 256 ticks a frame. Only the phase
	// is random, hence the single draw.
	set_object_shape(index, 1, 256, _transfer_mode_none, 0, _random_sequence_phase_flag, false);
	const object_data *object = get_object_data(index);
	EXPECT_EQ(object->shape_ticks_per_frame, 256) << "not cut to 0 (a division by zero for the random phase)";
	EXPECT_EQ(object->shape_phase, draws[0] % 256);
	// Brings the phase to 255 wherever it started: from 200 this takes 55 calls, from 255 none.
	for (int32_t tick = object->shape_phase; tick < 255; ++tick) animate_object(index);
	EXPECT_EQ(object->shape_frame_index, 0) << "a whole frame is 256 ticks";
	animate_object(index);
	EXPECT_EQ(object->shape_frame_index, 1);
}

TEST_F(objects_shape_test, transfer_phases_count_to_their_period)
{
	const int16_t index = make_object();
	set_object_shape(index, 0, 256, _transfer_mode_transparent_appearing, 3, 0, false);
	object_data *object = get_object_data(index);
	// The phase may equal the period: with 3 it counts 1, 2, 3, and only the fourth call wraps it
	// to 0 and raises the finished flag.
	for (int tick = 1; tick <= 3; ++tick)
	{
		animate_object(index);
		EXPECT_EQ(object->transfer_phase, tick);
		EXPECT_FALSE(object->flags & _object_animation_transfer_mode_finished_flag);
	}
	animate_object(index);
	EXPECT_EQ(object->transfer_phase, 0);
	EXPECT_TRUE(object->flags & _object_animation_transfer_mode_finished_flag);
	EXPECT_EQ(object->transfer_mode, _transfer_mode_transparent_cycle) << "appearing turns into cycling";
	// The new period follows from the object index: 0, 1 and 4 give 60, 77 and 64, and it stays
	// within 60 to 123.
	EXPECT_EQ(object->transfer_period, 60 + (index * 17) % 64);

	object->transfer_mode = _transfer_mode_transparent_disappearing;
	object->transfer_period = 2;
	// The phase starts at its period, where appearing wrapped to 0. The calls also have to clear
	// the finished flag left by the earlier tick.
	object->transfer_phase = 2;
	animate_object(index);
	animate_object(index);
	EXPECT_EQ(object->transfer_phase, 2) << "disappearing holds at its period";
	EXPECT_FALSE(object->flags & _object_animation_transfer_mode_finished_flag);
}
