// Collections, shading tables and collection references, loaded through the
// real tag-file system from tags written by the collection writer.
#include <gtest/gtest.h>

#include <cstring>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "color_tables.h"
#include "definitions.h"
#include "shading_tables.h"
#include "world_math.h"

namespace {

// A packed tag is found by group and subgroup together: the first two constants are the groups
// used for collections and for collection references, the third is the subgroup most tests look
// up.
constexpr tag collection_group = make_tag(".256");
constexpr tag reference_group = make_tag("core");
constexpr tag test_collection_tag = make_tag("unit");

// Owns the bitmap for as long as a builder may still write it. The builder keeps only the raw
// pointer, so the owner has to stay alive until the last call to bytes().
struct owned_bitmap
{
	bitmap_data *bitmap = nullptr;
	~owned_bitmap() { dispose_pointer(bitmap); }
};

// Spells out flags as zero, so a colour counts as used unless a test passes _color_unused_flag
// itself.
rgb_color rgb(uint16_t r, uint16_t g, uint16_t b, uint16_t flags = 0)
{
	return rgb_color{r, g, b, flags};
}

// A small sprite collection:
// - bitmap 0 is 4 x 6 and bitmap 1 is 3 x 5, 8-bit;
// - instances A (bitmap 0), B (bitmap 1), C (a slot that the mirrored view
//   overwrites), D (bitmap 1, marked for the view -1 test);
// - sequence "Walking": 3 views with mirroring (view 2 mirrors view 1), 1 frame;
// - sequence "grid": 4 frames x 3 views, all A except frame 3 view 2, which is D.
struct test_collection
{
	// The builder's bitmap list points at these same two bitmaps. Because they are declared first
	// they are destroyed last, after the builder that refers to them.
	owned_bitmap bitmaps[2];
	collection_builder builder;

	test_collection()
	{
		builder.user_data_flags = _collection_can_be_used_for_monsters_flag;
		builder.colors.color_count = 6;
		// Deliberately not black: a sprite collection must read colour 0 back as 0, 0, 0 while a
		// colour map must keep the 1000, so one source serves both checks.
		builder.colors.colors[0] = rgb(1000, 2000, 3000);
		builder.colors.colors[1] = rgb(65535, 0, 0);
		builder.colors.colors[2] = rgb(0, 65535, 0);
		builder.colors.colors[3] = rgb(0, 0, 65535); // team colours: saturated blues
		builder.colors.colors[4] = rgb(0, 0, 32768);
		builder.colors.colors[5] = rgb(30000, 30000, 30000);

		hue_change team{};
		std::strcpy(team.name, "team");
		// Pure blue has hue 43690, two thirds of the way round a 65536-step circle, so the range
		// 40000 to 48000 takes in colours 3 and 4 and leaves out the red, the green and the grey.
		team.hue0 = 40000;
		team.hue1 = 48000;
		team.median_hue = 43690;
		team.flags = _hue_change_primary_flag;
		// Marks which colours fall in the hue range by looking at the table, so it has to come
		// after the colours are filled in and before the hue change is copied into the builder.
		update_colors_effected_by_hue_change(&builder.colors, &team);
		builder.hue_changes.push_back(team);

		const int16_t sizes[2][2] = {{4, 6}, {3, 5}};
		for (int i = 0; i < 2; ++i)
		{
			bitmaps[i].bitmap = new_bitmap(sizes[i][0], sizes[i][1], 0, _8bit_encoding, 0);
			bitmap_data *bitmap = bitmaps[i].bitmap;
			// Gives pixels 1 to 5 only, all of them valid in the six-colour table. No pixel is 0,
			// so colour-key detection must find nothing unless a test writes a 0 itself. Row 0
			// reads 1, 2, 3, 4.
			for (int16_t y = 0; y < bitmap->height; ++y)
				for (int16_t x = 0; x < bitmap->width; ++x) bitmap->row_addresses[y][x] = uint8_t(1 + (x + y) % 5);
			// The capital in "Body" is there to show that names are lower-cased on loading.
			builder.bitmaps.push_back({i == 0 ? "Body" : "shield", bitmap});
		}

		bitmap_instance_data a{}, b{}, c{}, d{};
		// A has both resolutions: bitmap 0 registered at (2, 3), and bitmap 1 registered at (1, 1)
		// for highres. The two give different world rectangles, so a test can tell which one is in
		// force.
		a.bitmap_index = 0, a.highres_bitmap_index = 1, a.registration_point = {2, 3}, a.key_point = {3, 1};
		a.flags = _bitmap_instance_highres_flag, a.highres_registration_point = {1, 1}, a.highres_pixels_to_world = 5 << 16;
		b.bitmap_index = 1, b.highres_bitmap_index = -1, b.registration_point = {1, 2}, b.key_point = {-4, 2};
		// With no bitmap of its own, C can only pass the later checks if loading fills it in from
		// view 1.
		c.bitmap_index = -1, c.highres_bitmap_index = -1;
		// D shows the same bitmap as B, so only its registration point (7, 8) tells a lookup that
		// reached D from one that reached B.
		d.bitmap_index = 1, d.highres_bitmap_index = -1, d.registration_point = {7, 8};
		builder.instances = {a, b, c, d};

		collection_builder_sequence walking;
		walking.name = "Walking";
		// Asks for mirroring and for no rotation at once. The two conflict, and loading must drop
		// the second flag.
		walking.data.flags = _sequence_uses_mirroring_flag | _sequence_has_frame_data_flag | _sequence_has_no_rotation_flag;
		walking.data.pixels_to_world = 1 << 16;
		walking.data.number_of_views = 3;
		walking.data.frames_per_view = 1;
		// This is 5.5 in 16.16 fixed point. The world radius is expected to be 50, not 55, which
		// shows that the fraction is dropped before scaling.
		walking.data.radius = (5 << 16) | 0x8000;
		walking.data.height0 = 2 << 16;
		for (tag &sound : walking.data.sound_tags) sound = NONE_TAG;
		walking.frames.resize(1);
		// Index 0 would name a real entry, so the absence of a shadow map has to be written as -1.
		walking.frames[0].shadow_map_index = -1;
		// One frame of three views needs three entries: A for view 0, B for view 1 and the slot C
		// for the mirrored view 2.
		walking.instances = {0, 1, 2};
		builder.sequences.push_back(walking);

		collection_builder_sequence grid;
		grid.name = "grid";
		grid.data.flags = _sequence_has_frame_data_flag;
		grid.data.pixels_to_world = 1 << 16;
		grid.data.number_of_views = 3;
		grid.data.frames_per_view = 4;
		for (tag &sound : grid.data.sound_tags) sound = NONE_TAG;
		grid.frames.resize(4);
		for (auto &frame : grid.frames) frame.shadow_map_index = -1;
		// The list is stored frame by frame, with frames times views entries: 4 x 3 = 12, all set
		// to instance 0.
		grid.instances.assign(12, 0);
		// Frame 3, view 2 is entry 3 x 3 + 2 = 11, the last one. Its value 3 is the instance index
		// of D.
		grid.instances[3 * 3 + 2] = 3;
		builder.sequences.push_back(grid);
	}

	// Serialises the builder as it stands at the call, so a test must make its changes to pixels,
	// instances or sequences first. A caller that wants to patch the bytes afterwards passes a
	// layout to receive the offsets of the parts.
	std::string bytes(collection_builder_layout *layout = nullptr) const
	{
		std::vector<uint8_t> data;
		std::string error;
		// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
		// a function that returns a string.
		EXPECT_TRUE(collection_builder_write(builder, data, error, layout)) << error;
		// Built from a range rather than a C string, since the data holds zero bytes that would
		// otherwise end it early.
		return std::string(data.begin(), data.end());
	}
};

// Overwrites four bytes in place and leaves the length alone, so the offsets in a layout stay
// right after a patch. The offset must leave four bytes before the end.
void put_be32(std::string &bytes, size_t offset, uint32_t value)
{
	store_be32(&bytes[offset], value);
}

// The two-byte counterpart of put_be32, for fields stored as 16-bit values.
void put_be16(std::string &bytes, size_t offset, uint16_t value)
{
	store_be16(&bytes[offset], value);
}

// The hooks take functions, not values, so each version or setting a test wants to pretend is in
// force needs a small function that returns it.
int16_t default_version(void) { return DEFAULT_GAME_PLAY_VERSION; }
int16_t version_1300(void) { return 1300; }
int16_t version_1709(void) { return 1709; }
bool yes(void) { return true; }

// Each test gets the tag system with shapes initialised on top and no map started. A test sets the
// hooks it needs, calls start_map, then asks for collections by tag, which is when they are loaded
// and checked.
class collections_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// Hooks and the permutation table are global and outlive a test, so both go back to their
		// defaults before shapes are initialised.
		shapes_set_hooks(nullptr);
		reset_shading_table_permutation_data();
		initialize_shapes();
	}

	void TearDown() override
	{
		// Collections are released while the tag system they were loaded from is still up, so this
		// has to come before the base class's TearDown.
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// Opens the tags before starting the map. Hooks that affect how a collection is prepared, such
	// as the game play version or highres support, must be set before its first lookup, and the
	// highres ones before this call.
	void start_map(const std::vector<packed_tag> &tags)
	{
		open_tags(tags);
		initialize_shapes_for_new_map();
	}

	// Every collection gets the name "test unit" whatever its subgroup, and the log messages
	// checked below quote that name. The version goes in the tag's own record, so the same bytes
	// can be offered under several versions.
	static packed_tag collection_tag(const std::string &data, tag subgroup = test_collection_tag, int16_t version = COLLECTION_VERSION_NUMBER)
	{
		return packed_tag{collection_group, subgroup, "test unit", version, data};
	}

	// Writes the reference with the real writer. The name matters when a reference is refused,
	// since the log message quotes it.
	static packed_tag reference_tag(tag subgroup, const collection_reference &reference, const char *name = "test core")
	{
		std::vector<uint8_t> data = collection_reference_write(reference);
		return packed_tag{reference_group, subgroup, name, 1, std::string(data.begin(), data.end())};
	}
};

} // namespace

TEST_F(collections_test, loads_and_prepares_a_collection)
{
	test_collection source;
	start_map({collection_tag(source.bytes())});

	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE) << log_text();
	EXPECT_EQ(get_collection_bitmap_count(index), 2);
	EXPECT_EQ(get_collection_sequence_count(index), 2);
	EXPECT_EQ(get_collection_header(index)->flags & _collection_header_initialized_flag, _collection_header_initialized_flag);

	// A sprite collection's colour 0 reads as black; the others are kept.
	const color_table *colors = get_color_table(index);
	// The OR of the three channels is 0 only when each of them is 0. The source stored 1000, 2000,
	// 3000 here.
	EXPECT_EQ(colors->colors[0].red | colors->colors[0].green | colors->colors[0].blue, 0);
	EXPECT_EQ(colors->colors[1].red, 65535);

	// Names are lower-cased at load and looked up lower-cased.
	EXPECT_EQ(get_named_sequence_index(index, "WALKING"), 0);
	// Stored as "Body" and found as "body"; the sequence lookup covers the opposite case with an
	// upper-case request.
	EXPECT_EQ(get_named_bitmap_index(index, "body"), 0);
	EXPECT_EQ(get_named_bitmap_index(index, "nothing"), NONE);
	EXPECT_STREQ(get_sequence_name(index, 1), "grid");

	// Asking again finds the loaded record.
	EXPECT_EQ(get_collection_index(test_collection_tag), index);
	// Looking up a tag that was never opened gives NONE.
	EXPECT_EQ(try_and_get_collection_index(make_tag("none")), NONE);
}

TEST_F(collections_test, builds_world_sizes_mirrored_views_and_key_points)
{
	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE) << log_text();

	const sequence_data *walking = get_sequence(index, 0);
	// The source set this flag together with mirroring.
	EXPECT_EQ(walking->flags & _sequence_has_no_rotation_flag, 0u); // mirroring wins
	EXPECT_EQ(walking->world_radius, 50); // whole pixels (5) x 10 world units
	EXPECT_EQ(walking->world_height0, 20);

	// View 0: 4 x 6 bitmap, registration (2, 3), 10 world units a pixel.
	const bitmap_instance_data *a = get_bitmap_instance(index, 0);
	// The registration point is the origin: left is -2 x 10, right (4 - 2) x 10, top 3 x 10 and
	// bottom (3 - 6) x 10.
	EXPECT_EQ(a->world_left, -20);
	EXPECT_EQ(a->world_right, 20);
	EXPECT_EQ(a->world_top, 30);
	EXPECT_EQ(a->world_bottom, -30);

	// View 2 mirrors view 1: a copy of B, flipped, key point x = 3 - (-4).
	const bitmap_instance_data *c = get_bitmap_instance(index, 2);
	EXPECT_EQ(c->bitmap_index, 1);
	EXPECT_EQ(c->flags & _bitmap_instance_mirror_horizontal_flag, _bitmap_instance_mirror_horizontal_flag);
	EXPECT_EQ(c->key_point.x, 7);
	// B by itself is 3 x 5 registered at (1, 2), so it spans -10 to 20. Flipping swaps and negates
	// the two sides, giving -20 to 10, while top 2 x 10 and bottom (2 - 5) x 10 are untouched.
	EXPECT_EQ(c->world_left, -20);
	EXPECT_EQ(c->world_right, 10);
	EXPECT_EQ(c->world_top, 20);
	EXPECT_EQ(c->world_bottom, -30);

	// Horizontal offsets 1, -5, 6 and vertical -2, 0, 0: b = 10, h = 55,
	// x = isqrt(3025 - 100) = 54, z = -(-2 x 655360 / 3) >> 16 = 6.
	const sequence_frame_data *frame = get_sequence_frame(nullptr, index, 0, 0);
	ASSERT_NE(frame, nullptr);
	// Each offset is key point minus registration point: A gives 3 - 2 = 1, B gives -4 - 1 = -5
	// and C gives 7 - 1 = 6. The root of 2925 is 54.08, cut to 54.
	EXPECT_EQ(frame->key_point.x, 54);
	EXPECT_EQ(frame->key_point.y, 10);
	// Only A has a vertical offset, 1 - 3 = -2, shared among three views. 1310720 / 3 is 436906,
	// which is 6.67 in 16.16 and is cut to 6.
	EXPECT_EQ(frame->key_point.z, 6);
}

TEST_F(collections_test, sequence_bitmap_lookups)
{
	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);

	// View -1 counts frames through every view: frame 11 of 4 x 3 is view 2, frame 3.
	point2d registration{};
	// 11 is 2 x 4 + 3, so the count runs through the four frames of one view before going on to
	// the next. That cell holds D, hence bitmap 1.
	EXPECT_EQ(get_sequence_bitmap_index(index, 1, NONE, 11, &registration, nullptr), 1);
	// B also shows bitmap 1 but is registered at x = 1, so the 7 proves that D was reached.
	EXPECT_EQ(registration.x, 7);
	EXPECT_EQ(get_sequence_bitmap_index(index, 1, NONE, 10, nullptr, nullptr), 0);
	// View 5 wraps to 5 mod 3 = 2 and frame 7 to 7 mod 4 = 3, which is D's cell again.
	EXPECT_EQ(get_sequence_bitmap_index(index, 1, 2 + 3, 3 + 4, nullptr, nullptr), 1); // both wrap
	EXPECT_EQ(get_sequence_bitmap_index(index, NONE, 0, 0, nullptr, nullptr), NONE);
	EXPECT_EQ(get_sequence_bitmap_index(NONE, 0, 0, 0, nullptr, nullptr), NONE);

	// Clears any earlier error, so that the one read below can only come from the lookup of
	// sequence 9.
	reset_error_state();
	EXPECT_EQ(get_sequence_bitmap_index(index, 9, 0, 0, nullptr, nullptr), NONE);
	EXPECT_EQ(get_pending_error(), _error_out_of_bounds);

	// For the grid the three modes give 4 x 3 = 12 bitmaps, 4 frames and 3 views. Mode 7 is not
	// one of them and must count 0.
	struct count_case
	{
		int16_t mode;
		int32_t expected;
	} counts[] = {{_count_sequence_bitmaps, 12}, {_count_sequence_frames, 4}, {_count_sequence_views, 3}, {7, 0}};
	for (const count_case &c : counts) EXPECT_EQ(count_sequence_bitmaps(index, 1, c.mode), c.expected) << c.mode;

	reset_error_state();
	// NONE passes as a sequence index, while a collection index of NONE is refused further down.
	EXPECT_TRUE(verify_sequence_index(index, NONE));
	EXPECT_TRUE(verify_bitmap_index(index, 1));
	// The upper bound is exclusive: with two bitmaps, index 1 is good and 2 is reported.
	EXPECT_FALSE(verify_bitmap_index(index, 2));
	EXPECT_EQ(get_pending_error(), _error_out_of_bounds);
	EXPECT_NE(log_text().find("bitmap #2 not in [#0,#2) for \"test unit\" collection"), std::string::npos) << log_text();
	EXPECT_FALSE(verify_sequence_index(NONE, 0));

	// An out-of-range sequence is reported and sequence 0 is used.
	EXPECT_EQ(get_sequence(index, 40), get_sequence(index, 0));

	// Colour-key detection on first use: these bitmaps have no 0 pixels.
	bitmap_data *bitmap = get_bitmap(index, 0);
	ASSERT_NE(bitmap, nullptr);
	EXPECT_TRUE(bitmap->flags & _bitmap_in_collection_flag);
	EXPECT_FALSE(bitmap->flags & _bitmap_color_key_transparency_flag);
	EXPECT_EQ(get_bitmap(index, 2), nullptr);

	rgb_color color;
	get_rgb_color_from_sequence(index, 0, 1, &color); // row 0 column 1 of bitmap 0 is index 2
	EXPECT_EQ(color.green, 65535);
	// Bitmap 0 has 4 x 6 = 24 pixels, so pixel 40 lies outside it and the answer is white. The AND
	// of the channels is 65535 only when all three are.
	get_rgb_color_from_sequence(index, 0, 40, &color);
	EXPECT_EQ(color.red & color.green & color.blue, 65535);

	// The grid sets no radius of its own, so the 50 it has afterwards comes from "Walking".
	equalize_sequence_collision_rectangles(index, 0, 1);
	EXPECT_EQ(get_sequence(index, 1)->world_radius, 50);
	EXPECT_EQ(get_submesh_bitmap_base_address(index, 0), nullptr); // not a colour map
}

// A sequence lookup keeps each collection's runtime once found: whatever
// takes the collection or its record away since, the next lookup answers as
// the full path does (a kept runtime would be freed memory or another map's).
TEST_F(collections_test, sequence_lookups_follow_collections_released_deleted_and_dropped)
{
	// The two collections are told apart by frames_per_view: "Walking" has 1 and "grid" has 4. A
	// stale runtime would therefore show up as the wrong number.
	test_collection source;
	test_collection grid_only; // its one sequence is the source's "grid" (4 frames)
	// Only the sequence goes. Bitmaps and instances stay, so the instance indexes in "grid" still
	// name what they did.
	grid_only.builder.sequences.erase(grid_only.builder.sequences.begin());
	constexpr tag grid_tag = make_tag("grid");
	start_map({collection_tag(source.bytes()), collection_tag(grid_only.bytes(), grid_tag)});
	int16_t index = get_collection_index(test_collection_tag);
	// Indexes are handed out in the order collections are first asked for, so this one gets 0 and
	// the grid-only collection is not loaded yet.
	ASSERT_EQ(index, 0) << log_text();

	// The plain answers, each asked twice (the second after the runtime is kept).
	for (int pass = 0; pass < 2; ++pass)
	{
		ASSERT_NE(get_sequence(index, 1), nullptr);
		EXPECT_EQ(get_sequence(index, 0)->frames_per_view, 1) << pass;
		EXPECT_EQ(get_sequence(index, 1)->frames_per_view, 4) << pass;
		EXPECT_EQ(get_sequence(index, 2), get_sequence(index, 0)) << pass; // out of range: sequence 0
		EXPECT_EQ(get_sequence(index, NONE), get_sequence(index, 0)) << pass;
		EXPECT_EQ(get_sequence(int16_t(index + 1), 0), nullptr) << pass; // not loaded
		EXPECT_EQ(get_sequence(NONE, 0), nullptr) << pass;
	}

	// A map change: the same index now holds the grid-only collection.
	dispose_shapes_from_old_map();
	// The tags stay open across the change; only the loaded collections are dropped, so they can
	// be asked for again in a different order.
	initialize_shapes_for_new_map();
	// Asking for the grid-only collection first gives it the index the full collection had, which
	// is what makes an old kept runtime answer wrongly.
	ASSERT_EQ(get_collection_index(grid_tag), index);
	const int16_t second = get_collection_index(test_collection_tag);
	ASSERT_EQ(second, index + 1);
	// "Walking", formerly sequence 0 at this index, would answer 1.
	EXPECT_EQ(get_sequence(index, 0)->frames_per_view, 4);
	EXPECT_EQ(get_sequence(index, 1), get_sequence(index, 0));
	EXPECT_EQ(get_sequence(second, 1)->frames_per_view, 4);

	// A collection deleted before the last (its record stays, released): no
	// sequence; the other keeps its own.
	delete_collection(index);
	EXPECT_EQ(get_sequence(index, 0), nullptr);
	// "Walking" again, so deleting the record before it neither moved nor emptied this one.
	EXPECT_EQ(get_sequence(second, 0)->frames_per_view, 1);

	// The records dropped without the runtimes released (as a caller emptying
	// every kind does): no sequence while they are gone.
	definition_globals *collections = get_collection_definitions();
	// Kept because dropping the definitions resets the count but leaves the records where they
	// are. Writing the old count back makes them reachable again, as the last check shows, and
	// lets TearDown release them.
	const int16_t count = collections->count;
	dispose_definitions_from_old_map(collections);
	EXPECT_EQ(get_sequence(second, 1), nullptr);
	collections->count = count; // back, for the runtime to be released at the end
	EXPECT_EQ(get_sequence(second, 1)->frames_per_view, 4);
}

TEST_F(collections_test, colour_key_detected_from_zero_pixels)
{
	test_collection source;
	// One 0 in bitmap 1 is enough to mark it as having a transparent colour. It must be written
	// before bytes() copies the pixels.
	source.bitmaps[1].bitmap->row_addresses[2][1] = 0;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	bitmap_data *bitmap = get_bitmap(index, 1);
	EXPECT_TRUE(bitmap->flags & _bitmap_color_key_transparency_flag);
	EXPECT_EQ(bitmap->collection_index, index);
	EXPECT_EQ(bitmap->bitmap_index, 1);
}

// A sprite stream is a few bytes however wide it is: nothing may read it as
// rows. One stored with the 555 encoding number is read as a stream.
TEST_F(collections_test, sprite_streams_are_never_read_as_rows)
{
	owned_bitmap stream;
	stream.bitmap = new_bitmap(64, 4, 64, _r8g8b8a5h3_sprite_rle_bitmap_encoding, 0);
	ASSERT_NE(stream.bitmap, nullptr);
	stream.bitmap->row_addresses[0][0] = 255; // 255 transparent pixels, then the control bytes below
	stream.bitmap->row_addresses[0][1] = 0; // one more transparent pixel,
	stream.bitmap->row_addresses[0][2] = 0; // and no further ones: 256 pixels in 3 bytes

	test_collection source;
	// Both entries point at one bitmap, and only the stream variable owns it. They become bitmaps
	// 2 and 3, after the two of the fixture collection.
	source.builder.bitmaps.push_back({"stream", stream.bitmap});
	source.builder.bitmaps.push_back({"old stream", stream.bitmap});
	bitmap_instance_data instance{};
	instance.bitmap_index = 2, instance.highres_bitmap_index = -1;
	// Appended after A to D, so its index is 4, which is what the sequence below names.
	source.builder.instances.push_back(instance);
	// Starts as a copy of "Walking" and keeps its single frame. With one view there is nothing to
	// mirror, so the flags are replaced and one instance is enough. It becomes sequence 2.
	collection_builder_sequence still = source.builder.sequences[0];
	still.name = "still";
	still.data.flags = _sequence_has_frame_data_flag;
	still.data.number_of_views = 1;
	still.instances = {4};
	source.builder.sequences.push_back(still);

	collection_builder_layout layout;
	std::string bytes = source.bytes(&layout);
	// Layout offsets count from the data block, which begins after the header, so the header size
	// is added to reach a place in the tag.
	const size_t old_stream = size_t(layout.header_size + layout.bitmap_offsets[3]);
	put_be16(bytes, old_stream + 8, 16); // as a 555 bitmap would be stored
	put_be16(bytes, old_stream + 14, 1);
	put_be16(bytes, old_stream + 16, _16bit_555_encoding);
	start_map({collection_tag(bytes)});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE) << log_text();

	// Only bitmap 3 was patched, yet both must come out with the same encoding, a bit depth of 0
	// and the first stream byte intact.
	for (int16_t b = 2; b <= 3; ++b)
	{
		bitmap_data *bitmap = get_bitmap(index, b);
		ASSERT_NE(bitmap, nullptr) << b;
		EXPECT_EQ(bitmap->encoding, _r8g8b8a5h3_sprite_rle_bitmap_encoding) << b;
		EXPECT_EQ(bitmap->logical_bit_depth, 0) << b;
		// The stream contains 0 bytes, but they are control bytes. Scanning them as pixels would
		// set this flag by mistake.
		EXPECT_FALSE(bitmap->flags & _bitmap_color_key_transparency_flag) << b;
		EXPECT_EQ(bitmap->row_addresses[0][0], 255) << b;
		preload_bitmap(index, b, false, nullptr);
	}
	rgb_color color;
	// Pixel 40 is inside the 64 x 4 size, but a stream has no pixel to fetch by position, so the
	// answer is white, as for a pixel out of range.
	get_rgb_color_from_sequence(index, 2, 40, &color);
	EXPECT_EQ(color.red & color.green & color.blue, 65535);
}

TEST_F(collections_test, versions_and_colour_maps)
{
	test_collection sprite;
	test_collection color_map;
	// Replaces the flags rather than adding to them, so this collection is a colour map and
	// nothing else.
	color_map.builder.user_data_flags = _collection_is_color_map_flag;
	start_map({
		collection_tag(sprite.bytes(), make_tag("v1  "), 1),
		collection_tag(sprite.bytes(), make_tag("v2  "), 2),
		collection_tag(sprite.bytes(), make_tag("v3  "), 3),
		collection_tag(color_map.bytes(), make_tag("v3cm"), 3),
		collection_tag(sprite.bytes(), make_tag("v5  "), 5),
	});

	// The sprite bytes are the same in each tag and only the version differs. Version 1 loads, 2
	// does not, and 3 loads only when the collection is a colour map.
	EXPECT_NE(get_collection_index(make_tag("v1  ")), NONE);
	EXPECT_EQ(get_collection_index(make_tag("v2  ")), NONE);
	EXPECT_EQ(get_collection_index(make_tag("v3  ")), NONE);
	reset_error_state();
	EXPECT_EQ(get_collection_index(make_tag("v5  ")), NONE);
	EXPECT_EQ(get_pending_error(), _error_data_version);

	int16_t map_index = get_collection_index(make_tag("v3cm"));
	ASSERT_NE(map_index, NONE);
	// A colour map keeps its colour 0 and hands out its pixels.
	EXPECT_EQ(get_color_table(map_index)->colors[0].red, 1000);
	EXPECT_NE(get_submesh_bitmap_base_address(map_index, 0), nullptr);
	// The collection has two bitmaps, so index 5 gives null even for a colour map.
	EXPECT_EQ(get_submesh_bitmap_base_address(map_index, 5), nullptr);
}

TEST_F(collections_test, refuses_damaged_collections)
{
	collection_builder_layout layout;
	test_collection source;
	const std::string good = source.bytes(&layout);
	// Header fields are patched at fixed offsets, while anything in the data block is reached by
	// adding this to a layout offset.
	const size_t block = size_t(layout.header_size);

	// Each case damages its own copy of a good tag in one place. The lambdas capture nothing, so
	// they convert to plain function pointers, and the error picks the message that must appear in
	// the log.
	struct damage_case
	{
		const char *what;
		void (*damage)(std::string &bytes, const collection_builder_layout &layout, size_t block);
		int16_t error;
	};
	// The values sit just past what is allowed where that can be done: 16385 bitmaps against
	// 16384, two colour tables against one, bitmap 2 when only 0 and 1 exist. The others are far
	// too large or negative, to catch offset and size sums that overflow.
	const damage_case cases[] = {
		{"bitmap count over the limit", [](std::string &b, const collection_builder_layout &, size_t) { put_be32(b, 96, 16385); },
			_error_out_of_bounds},
		{"sequence count over the limit", [](std::string &b, const collection_builder_layout &, size_t) { put_be32(b, 128, 257); },
			_error_out_of_bounds},
		{"two colour tables", [](std::string &b, const collection_builder_layout &, size_t) { put_be32(b, 64, 2); }, _error_data_corrupted},
		{"data block past the tag", [](std::string &b, const collection_builder_layout &, size_t) { put_be32(b, 252, 0x7ffffff0); },
			_error_data_corrupted},
		{"negative instance count", [](std::string &b, const collection_builder_layout &, size_t) { put_be32(b, 112, 0xffffffff); },
			_error_data_corrupted},
		{"bitmap placed past the block",
			[](std::string &b, const collection_builder_layout &l, size_t block) { put_be32(b, block + l.bitmap_references_offset + 64, 0x7fff0000); },
			_error_data_corrupted},
		{"frame names a missing instance",
			[](std::string &b, const collection_builder_layout &l, size_t block) {
				// The instance list of a sequence follows its data and its frames. "Walking" has
				// one frame, so skipping one of each lands on its first entry, and 4 is the first
				// instance index past D.
				put_be16(b, block + l.sequence_offsets[0] + SEQUENCE_DATA_SIZE + SEQUENCE_FRAME_DATA_SIZE, 4);
			},
			_error_data_corrupted},
		{"more frames than the sequence holds",
			[](std::string &b, const collection_builder_layout &l, size_t block) { put_be16(b, block + l.sequence_offsets[1] + 10, 30000); },
			_error_data_corrupted},
		{"instance names a missing bitmap",
			[](std::string &b, const collection_builder_layout &l, size_t block) { put_be16(b, block + l.bitmap_instances_offset + 28, 2); },
			_error_data_corrupted},
		{"stored bitmap too tall for its bytes",
			[](std::string &b, const collection_builder_layout &l, size_t block) { put_be16(b, block + l.bitmap_offsets[0] + 2, 30000); },
			_error_data_corrupted},
	};

	std::vector<packed_tag> tags;
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		std::string bytes = good;
		cases[i].damage(bytes, layout, block);
		// Subgroups run from "dmga" to "dmgj", one for each of the ten cases, and the loop after
		// start_map builds the same tags to look them up.
		tags.push_back(collection_tag(bytes, make_tag('d', 'm', 'g', char('a' + i))));
	}
	tags.push_back(collection_tag(good));
	start_map(tags);

	for (size_t i = 0; i < std::size(cases); ++i)
	{
		// Loading happens at the lookup, so the error is cleared just before each one.
		reset_error_state();
		EXPECT_EQ(get_collection_index(make_tag('d', 'm', 'g', char('a' + i))), NONE) << cases[i].what;
		EXPECT_NE(log_text().find(error_message_strings[cases[i].error]), std::string::npos) << cases[i].what;
	}
	EXPECT_NE(log_text().find("bitmap count (16385) exceeds MAXIMUM_BITMAPS_PER_COLLECTION (16384) for \"test unit\" collection"),
		std::string::npos);
	EXPECT_NE(log_text().find("collection test unit at 0x"), std::string::npos);
	// The intact collection still loads after the damaged ones.
	EXPECT_NE(get_collection_index(test_collection_tag), NONE);
}

TEST_F(collections_test, switching_highres_sprites_twice_restores_low_resolution)
{
	shapes_hooks hooks{};
	// Highres sprites need both the rasterizer's support and the player's preference, and both
	// must be in place before the map starts.
	hooks.rasterizer_supports_highres = yes;
	hooks.screen_highres_sprites_preference = yes;
	shapes_set_hooks(&hooks);

	test_collection source;
	open_tags({collection_tag(source.bytes())});
	initialize_shapes_for_new_map();
	EXPECT_TRUE(highres_sprites_enabled());
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);

	// Highres: bitmap 1 (3 x 5), registration (1, 1), 5 world units a pixel.
	const bitmap_instance_data *a = get_bitmap_instance(index, 0);
	EXPECT_EQ(a->bitmap_index, 1);
	// The same rule as in low resolution with other numbers: -1 x 5, (3 - 1) x 5, 1 x 5 and (1 -
	// 5) x 5.
	EXPECT_EQ(a->world_left, -5);
	EXPECT_EQ(a->world_right, 10);
	EXPECT_EQ(a->world_top, 5);
	EXPECT_EQ(a->world_bottom, -20);

	toggle_highres_sprites();
	EXPECT_FALSE(highres_sprites_enabled());
	EXPECT_EQ(a->bitmap_index, 0);
	EXPECT_EQ(a->world_left, -20);
	EXPECT_EQ(a->world_bottom, -30);
	// The first toggle turned highres off, so this pair turns it on and off again. The
	// low-resolution values must come back exactly, not from already converted ones.
	toggle_highres_sprites();
	toggle_highres_sprites();
	EXPECT_EQ(a->bitmap_index, 0);
	EXPECT_EQ(a->world_right, 20);
	EXPECT_EQ(a->world_top, 30);
	// The mirrored view is rebuilt from its source each time, not flipped again.
	EXPECT_EQ(get_bitmap_instance(index, 2)->key_point.x, 7);
}

TEST_F(collections_test, key_point_depth_follows_the_game_play_version)
{
	// A vertical sum whose product with w overflows 32 bits: 4000 x 655360.
	test_collection source;
	// The registration point of A is at y = 3, so its vertical offset is 4000. 4000 x 655360 is
	// 2621440000, above the signed 32-bit limit of 2147483647.
	source.builder.instances[0].key_point = {3, 4003};
	source.builder.instances[1].key_point = {-4, 2};
	shapes_hooks hooks{};
	hooks.game_play_version = version_1709;
	shapes_set_hooks(&hooks);
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	int16_t old_z = get_sequence_frame(nullptr, index, 0, 0)->key_point.z;
	// The depth is worked out when the collection is prepared, so the map has to be restarted for
	// the other version to count.
	dispose_shapes_from_old_map();

	hooks.game_play_version = default_version;
	shapes_set_hooks(&hooks);
	initialize_shapes_for_new_map();
	index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	int16_t new_z = get_sequence_frame(nullptr, index, 0, 0)->key_point.z;

	// 64 bits: -(4000 x 655360 / 3) >> 16 = -13334; 32 bits wraps first.
	EXPECT_EQ(new_z, -13334);
	// The multiplication is done unsigned, where wrapping is defined. It wraps to -1673527296, a
	// third of that is -557842432, and negated and shifted it gives 8512, so even the sign
	// differs.
	EXPECT_EQ(old_z, int16_t(-(int32_t(uint32_t(4000) * 655360u) / 3) >> 16));
	EXPECT_NE(old_z, new_z);
}

// A 32-bit product that wraps to the lowest value is negated by the same wrap, not trapped.
TEST_F(collections_test, key_point_depth_wraps_at_the_lowest_32_bit_value)
{
	test_collection source;
	bitmap_instance_data deep{};
	// The registration point is left at zero, so the vertical offset is the key point's own
	// -32768.
	deep.bitmap_index = -1, deep.highres_bitmap_index = -1, deep.key_point = {0, -32768};
	source.builder.instances.push_back(deep);
	collection_builder_sequence sequence = source.builder.sequences[1];
	// The exact product is -10737418240, which is -2.5 x 2^32, so the low 32 bits are -2^31.
	// Negating that wraps back to itself, and shifting right by 16 gives -32768.
	sequence.data.pixels_to_world = 32768; // w = 327680: -32768 x w wraps to -2^31
	// With a single view the sum is divided by 1, which keeps the lowest value intact up to the
	// negation.
	sequence.data.number_of_views = 1;
	sequence.data.frames_per_view = 1;
	sequence.frames.resize(1);
	sequence.instances = {4};
	source.builder.sequences.push_back(sequence);
	shapes_hooks hooks{};
	hooks.game_play_version = version_1709;
	shapes_set_hooks(&hooks);
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE) << log_text();
	EXPECT_EQ(get_sequence_frame(nullptr, index, 2, 0)->key_point.z, -32768);
}

// ---------------------------------------------------------------- shading tables

TEST_F(collections_test, shading_tables_are_shared_selected_and_clamped)
{
	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);

	int32_t *count = nullptr;
	ASSERT_NE(get_collection_shading_tables(index, &count), nullptr);
	// Without replacement colours the request is answered by the same table each time, so the
	// second call returns 0 again and the count stays at 1.
	EXPECT_EQ(add_shading_table_to_collection_index(index, nullptr, _add_shading_table_for_tinting, 0, nullptr), 0);
	EXPECT_EQ(add_shading_table_to_collection_index(index, nullptr, _add_shading_table_for_tinting, 0, nullptr), 0);
	EXPECT_EQ(*count, 1);

	// The first entry replaces the colours of hue change 0, the only one this collection has; the
	// rest are zero.
	rgb_color reds[8] = {rgb(65535, 0, 0)};
	rgb_color greens[8] = {rgb(0, 65535, 0)};
	EXPECT_EQ(add_shading_table_to_collection_index(index, reds, _add_shading_table_for_tinting, 0, nullptr), 1);
	EXPECT_EQ(add_shading_table_to_collection_index(index, greens, _add_shading_table_for_tinting, 0, nullptr), 2);
	EXPECT_EQ(*count, 3);
	EXPECT_EQ(get_collection_header(index)->shading_table_count, 3);

	// Index 200 selects the last table, a negative one the first.
	EXPECT_EQ(get_shading_table(index, 200, NONE), get_shading_table(index, 2, NONE));
	EXPECT_EQ(get_shading_table(index, -4, NONE), get_shading_table(index, 0, NONE));
	// Rows by permutation; an unknown permutation gives the first row.
	const shapes_shading_state *shading = get_shapes_shading_state();
	auto *first = static_cast<uint8_t *>(get_shading_table(index, 1, NONE));
	// The rows of one table lie one after another in memory, shading_table_size bytes each, with
	// the burned row four rows after the first.
	EXPECT_EQ(static_cast<uint8_t *>(get_shading_table(index, 1, _shading_table_burned)), first + 4 * shading->shading_table_size);
	EXPECT_EQ(get_shading_table(index, 1, 9), first);

	// Row 0 of the red table: colour 3 (a team blue) became red, colour 1 stayed red.
	auto *row = reinterpret_cast<uint16_t *>(first);
	// Pixels are 16 bits with red in the top five bits, green in the next six and blue in the last
	// five. Full red and nothing else means the blue was replaced.
	EXPECT_EQ(row[3] & 0xF800, 0xF800);
	EXPECT_EQ(row[3] & 0x07FF, 0);
	auto *green_row = static_cast<uint16_t *>(get_shading_table(index, 2, _shading_table_normal));
	EXPECT_EQ(green_row[3], 0x07E0);
	// Colour 1 is red, outside the hue range, so it stays red even in the green table.
	EXPECT_EQ(green_row[1], 0xF800);

	// The header records the replacement colours and the hue change's median.
	const shading_table_header *header = get_shading_table_header(index, 1);
	EXPECT_EQ(header->hue_change_count, 1);
	shading_table_hue_change_entry entry;
	get_shading_table_hue_change_entry(header, 0, &entry);
	EXPECT_EQ(entry.median_hue, 43690);
	EXPECT_EQ(entry.replacement_color.value, 65535);
	EXPECT_EQ(header->hue_change_data[0].median_hue, 43690);
	// Table 0 was made without replacement colours, so it has no hue change to record.
	EXPECT_EQ(get_shading_table_header(index, 0)->hue_change_count, 0);
}

TEST_F(collections_test, shading_table_limit_and_lighting_tables)
{
	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	rgb_color blues[8] = {rgb(0, 0, 65535)};
	// The same colours are passed each time and still get a new index, so tables with replacement
	// colours are not shared. That is what lets this loop fill the collection.
	for (int i = 0; i < MAXIMUM_SHADING_TABLES_PER_COLLECTION; ++i)
		ASSERT_EQ(add_shading_table_to_collection_index(index, blues, _add_shading_table_for_tinting, 0, nullptr), i);
	reset_error_state();
	EXPECT_EQ(add_shading_table_to_collection_index(index, blues, _add_shading_table_for_tinting, 0, nullptr), NONE);
	EXPECT_EQ(get_pending_error(), _error_array_full);
	// A mesh's table counts against the same limit, so it is refused too.
	EXPECT_EQ(add_shading_table_to_mesh(index, 0, nullptr, 32768, 0, nullptr), NONE);
	// Starting the map again empties the list of tables, so the mesh table below can be number 0.
	dispose_shapes_from_old_map();

	// A lighting table: level 0 black, the last level the full colours.
	initialize_shapes_for_new_map();
	index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	rgb_color dark = rgb(0, 0, 0), light = rgb(0, 0, 0);
	int16_t table = add_shading_table_to_mesh(index, 0, &dark, 32768, 0, &light);
	ASSERT_EQ(table, 0);
	// The unshaded table is the fully lit level: pure red and pure green come through unchanged
	// although both lighting colours are black.
	auto *unshaded = static_cast<uint16_t *>(get_unshaded_shading_table(index, table));
	EXPECT_EQ(unshaded[1], 0xF800);
	EXPECT_EQ(unshaded[2], 0x07E0);
}

TEST_F(collections_test, recolouring_rules)
{
	color_table table{};
	table.color_count = 3;
	table.colors[0] = rgb(65535, 0, 0); // saturated red, hue 0
	table.colors[1] = rgb(0, 65535, 0);
	table.colors[2] = rgb(30000, 30000, 30000); // grey: no saturation

	// A range that wraps through red.
	hue_change change{};
	// hue0 above hue1 means that the range runs from 60000 up through 65535 to 0 and on to 5000.
	// Red at hue 0 is inside, green at about 21845 is not.
	change.hue0 = 60000;
	change.hue1 = 5000;
	update_colors_effected_by_hue_change(&table, &change);
	// One bit for each colour: only bit 0 is set. The grey stays out because without saturation
	// its hue means nothing.
	EXPECT_EQ(change.colors_effected[0], 0x01);

	change.median_hue = 0;
	color_table result;
	rgb_color unused[1] = {rgb(0, 65535, 0, _color_unused_flag)};
	colorize_color_table(&table, &result, &change, unused, 1);
	// A replacement flagged as unused leaves the table as it was. Only the part that holds three
	// colours is compared, since the rest of the result need not be written.
	EXPECT_EQ(std::memcmp(&result, &table, size_t(sizeof_color_table(3))), 0);

	rgb_color blue[1] = {rgb(0, 0, 65535)};
	colorize_color_table(&table, &result, &change, blue, 1);
	// 65535 x 65535 is 4294836225, and shifted right by 16 that is 65534, one short of full.
	EXPECT_EQ(result.colors[0].blue, 65534); // value 65535 x 65535 >> 16
	EXPECT_EQ(result.colors[0].red, 0);
	EXPECT_EQ(result.colors[1].green, 65535); // not in the range
	EXPECT_EQ(result.colors[2].red, 30000);
}

TEST_F(collections_test, permutation_table_and_temporary_tables)
{
	rgb_color color;
	int16_t fraction;
	EXPECT_EQ(get_shading_table_permutation_data(_shading_table_stone, &fraction, &color), _shading_mode_tint);
	EXPECT_EQ(fraction, 224);
	EXPECT_EQ(color.red, 0xBAE0);
	rgb_color media = rgb(0, 0x4000, 0x8000);
	set_shading_table_permutation_data(_shading_table_reflection, _shading_mode_blend, 100, &media);
	EXPECT_EQ(get_shading_table_permutation_data(_shading_table_reflection, &fraction, &color), _shading_mode_blend);
	EXPECT_EQ(fraction, 100);
	EXPECT_EQ(color.green, 0x4000);
	// The permutation table is global, so the altered reflection entry is put back before any
	// shading table is built below.
	reset_shading_table_permutation_data();

	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	// Without replacement colours the table shows the collection's own: colour 1 as 0xF800 and
	// colour 3 as plain blue, 0x001F.
	auto *temporary = static_cast<uint16_t *>(new_temporary_shading_table(index, nullptr, false));
	ASSERT_NE(temporary, nullptr);
	EXPECT_EQ(temporary[1], 0xF800);
	EXPECT_EQ(temporary[3], 0x001F);
	// The temporary table belongs to the caller, who has to dispose of it.
	dispose_temporary_shading_table(temporary);
}

// ---------------------------------------------------------------- collection references

TEST_F(collections_test, references_build_one_table_per_permutation)
{
	test_collection source;
	collection_reference two{};
	two.collection_tag = test_collection_tag;
	two.number_of_permutations = 2;
	// The first index is the permutation, the second the hue change, so permutation 0 is red and
	// permutation 1 is green.
	two.colors[0][0] = rgb(65535, 0, 0);
	two.colors[1][0] = rgb(0, 65535, 0);
	collection_reference none = two;
	none.number_of_permutations = 0;
	start_map({collection_tag(source.bytes()), reference_tag(make_tag("two "), two), reference_tag(make_tag("none"), none, "empty core")});

	int16_t reference_index = get_collection_reference_index(make_tag("two "));
	ASSERT_NE(reference_index, NONE) << log_text();
	const collection_reference *reference = get_collection_reference(reference_index);
	EXPECT_EQ(reference->color_table_indexes[0], 0);
	EXPECT_EQ(reference->color_table_indexes[1], 1);
	EXPECT_EQ(get_collection_reference_permutation(reference_index, 1), 1);
	// A permutation out of range falls back to the table of the first one.
	EXPECT_EQ(get_collection_reference_permutation(reference_index, 57), 0);

	reset_error_state();
	EXPECT_EQ(get_collection_reference_index(make_tag("none")), NONE);
	EXPECT_NE(log_text().find("collection reference empty core has no permutations."), std::string::npos) << log_text();
}

// A tag can carry any 16-bit tint fraction; only 0 to 256 (8.8) builds tables.
TEST_F(collections_test, references_with_a_tint_fraction_outside_the_whole_are_refused)
{
	test_collection source;
	struct fraction_case
	{
		tag subgroup;
		int16_t fraction;
		bool loads;
	};
	// Values on both sides of each limit: 0 and 256 are the ends of the range and load, 257 and -1
	// are the first ones past it, and the 16-bit extremes check that nothing wraps back inside.
	const fraction_case cases[] = {
		{make_tag("zero"), 0, true}, {make_tag("full"), 256, true}, {make_tag("over"), 257, false},
		{make_tag("high"), 32767, false}, {make_tag("lowe"), -32768, false}, {make_tag("nega"), -1, false},
	};
	std::vector<packed_tag> tags = {collection_tag(source.bytes())};
	for (const fraction_case &c : cases)
	{
		collection_reference reference{};
		reference.collection_tag = test_collection_tag;
		reference.number_of_permutations = 1;
		reference.tint_fraction = c.fraction;
		reference.tint_color = rgb(0xFFFF, 0x8000, 0);
		reference.colors[0][0] = rgb(65535, 0, 0);
		// The subgroup doubles as the tag's name, so each refusal can be matched to its own case
		// in the log.
		tags.push_back(reference_tag(c.subgroup, reference, tag_to_string(c.subgroup)));
	}
	start_map(tags);
	for (const fraction_case &c : cases)
	{
		reset_error_state();
		const int16_t index = get_collection_reference_index(c.subgroup);
		EXPECT_EQ(index != NONE, c.loads) << c.fraction << ": " << log_text();
		if (!c.loads)
		{
			const std::string message = std::string("collection reference ") + tag_to_string(c.subgroup) + " has a tint fraction of "
				+ std::to_string(c.fraction) + ", outside 0 to 256.";
			EXPECT_NE(log_text().find(message), std::string::npos) << log_text();
		}
	}
}

TEST_F(collections_test, custom_references_follow_the_version_and_draw_once)
{
	test_collection source;
	collection_reference base{};
	base.collection_tag = test_collection_tag;
	base.number_of_permutations = 3;
	collection_reference plain = base; // its collection's hue change loses its primary flag below
	// The same collection with the hue change kept but no longer open to a player colour.
	test_collection unflagged;
	unflagged.builder.hue_changes[0].flags = 0;
	plain.collection_tag = make_tag("plai");
	start_map({collection_tag(source.bytes()), collection_tag(unflagged.bytes(), make_tag("plai")), reference_tag(make_tag("base"), base),
		reference_tag(make_tag("plan"), plain)});

	const rgb_color primary = rgb(65535, 0, 0), secondary = rgb(0, 65535, 0);
	// Both colours are needed: without a secondary colour no custom reference is made. This comes
	// before the seed is set, so it cannot affect the count of draws.
	EXPECT_EQ(custom_collection_reference(make_tag("base"), &primary, nullptr, false), NONE);

	set_random_seed(12345);
	int16_t custom = custom_collection_reference(make_tag("base"), &primary, &secondary, false);
	ASSERT_NE(custom, NONE) << log_text();
	// One step of the generator from 12345, in 32-bit unsigned arithmetic that may wrap. No draw
	// would leave 12345, and a second would move the seed on again; in a synchronised game either
	// would put machines out of step.
	EXPECT_EQ(get_random_seed(), 12345u * 1664525u + 1013904223u); // exactly one synchronised draw
	const collection_reference *reference = get_collection_reference(custom);
	// The base has three permutations, but the custom reference holds just the one it was made
	// for.
	EXPECT_EQ(reference->number_of_permutations, 1);
	auto *row = static_cast<uint16_t *>(get_shading_table(reference->collection_index, reference->color_table_indexes[0], 0));
	EXPECT_EQ(row[3] & 0xF800, 0xF800); // the team blue wears the primary colour

	// Above 1300 a base whose hue changes take no player colour is used unchanged.
	EXPECT_EQ(custom_collection_reference(make_tag("plan"), &primary, &secondary, false), NONE);
	// The version is read at the time of the call, so the hook can change while the map is
	// running.
	shapes_hooks hooks{};
	hooks.game_play_version = version_1300;
	shapes_set_hooks(&hooks);
	EXPECT_NE(custom_collection_reference(make_tag("plan"), &primary, &secondary, false), NONE);
}

TEST_F(collections_test, global_tint_and_preload_marks)
{
	rgb_color tint = rgb(1, 2, 3);
	set_global_tint_color(&tint, 77);
	rgb_color read;
	get_global_tint_color(&read);
	EXPECT_EQ(read.blue, 3);
	EXPECT_EQ(get_global_tint_fraction(), 77);
	// The fixture does not reset the global tint, so the test clears it itself.
	set_global_tint_color(nullptr, 0);

	test_collection source;
	start_map({collection_tag(source.bytes())});
	int16_t index = get_collection_index(test_collection_tag);
	ASSERT_NE(index, NONE);
	// Starts as true so that the check can only pass if preloading writes the answer.
	bool purged = true;
	preload_sequence_index(index, 1, &purged);
	EXPECT_FALSE(purged);
	EXPECT_TRUE(get_bitmap(index, 0)->flags & _bitmap_in_collection_flag);
	EXPECT_NE(get_transparency_table(_transparency_overlay), nullptr);
	// In normal mode the entry for the pair 5 and 9 is simply 9, the last argument.
	EXPECT_EQ(get_transparency_table(_transparency_normal)[transparency_table_index(0, 5, 9)], 9);
	// One past the last mode: null comes back and the failed condition is written to the log.
	EXPECT_EQ(get_transparency_table(NUMBER_OF_TRANSPARENCY_MODES), nullptr);
	EXPECT_NE(log_text().find("transparency_mode>=0 && transparency_mode<NUMBER_OF_TRANSPARENCY_MODES"), std::string::npos);
}

// A stored bitmap that shares no bytes is used where it lies in the block;
// two references to the same bytes get pixels of their own, so remapping
// one leaves the other as it was.
TEST_F(collections_test, bitmaps_sharing_stored_bytes_keep_pixels_of_their_own)
{
	collection_builder_layout layout;
	test_collection source;
	const std::string alone_bytes = source.bytes(&layout);
	// The copy still contains bitmap 1's bytes, but nothing refers to them once its reference is
	// redirected below.
	std::string shared_bytes = alone_bytes;
	const size_t references = size_t(layout.header_size) + size_t(layout.bitmap_references_offset);
	// The second reference lies BITMAP_REFERENCE_SIZE bytes after the first. Copying both fields
	// across makes the two references name exactly the same stored bytes.
	for (size_t field : {size_t(64), size_t(68)}) // the stored bitmap's offset and size
		put_be32(shared_bytes, references + BITMAP_REFERENCE_SIZE + field, load_be32(alone_bytes.data() + references + field));
	constexpr tag shared_tag = make_tag("shrd");
	start_map({collection_tag(alone_bytes), collection_tag(shared_bytes, shared_tag)});
	const int16_t alone = get_collection_index(test_collection_tag), shared = get_collection_index(shared_tag);
	ASSERT_NE(alone, NONE) << log_text();
	ASSERT_NE(shared, NONE) << log_text();

	// Recomputes the pattern that test_collection wrote. It depends only on x and y, so it holds
	// for bitmaps of either size.
	auto pixels_are_the_source = [](const bitmap_data *bitmap) {
		for (int16_t y = 0; y < bitmap->height; ++y)
			for (int16_t x = 0; x < bitmap->width; ++x)
				if (bitmap->row_addresses[y][x] != uint8_t(1 + (x + y) % 5)) return false;
		return true;
	};
	for (int16_t collection : {alone, shared})
		for (int16_t bitmap = 0; bitmap < 2; ++bitmap)
			EXPECT_TRUE(pixels_are_the_source(get_bitmap(collection, bitmap))) << collection << " " << bitmap;
	// Bitmap 1 was built 3 pixels wide, so a width of 4 confirms that the redirected reference was
	// followed.
	EXPECT_EQ(get_bitmap(shared, 1)->width, 4) << "both references name bitmap 0's bytes";

	// Colours 1 and 2 trade places: the remapping trades the pixels.
	color_table traded = *get_color_table(shared);
	std::swap(traded.colors[1], traded.colors[2]);
	// Each pixel is changed to the index its colour has in the new table. Red moves from 1 to 2,
	// so the first pixel, which was 1, becomes 2.
	remap_bitmap(get_bitmap(shared, 0), get_color_table(shared), &traded);
	EXPECT_EQ(get_bitmap(shared, 0)->row_addresses[0][0], 2);
	EXPECT_TRUE(pixels_are_the_source(get_bitmap(shared, 1)));
	remap_bitmap(get_bitmap(alone, 0), get_color_table(alone), &traded);
	EXPECT_EQ(get_bitmap(alone, 0)->row_addresses[0][0], 2);
	// In this collection each bitmap has its own bytes within the block, and remapping the first
	// must not spill into the second.
	EXPECT_TRUE(pixels_are_the_source(get_bitmap(alone, 1)));
}
