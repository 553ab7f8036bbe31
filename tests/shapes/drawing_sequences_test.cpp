// Drawing from collections: one frame of a sequence placed in a frame
// rectangle, and the tiled, bevelled dialog backgrounds, with a collection
// written by the collection writer and loaded through the tag-file system.

#include <gtest/gtest.h>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collections.h"
#include "drawing.h"
#include "drawing_test_support.h"
#include "shading_tables.h"

namespace {

constexpr tag collection_group = make_tag(".256");
constexpr tag tiles_tag = make_tag("tile");

// The screen hooks report 16-bit 5-6-5 pixels, the same format as the test bitmaps and as the
// fixture's `row`. All three must agree, since drawn pixels are compared with `row` entries for
// equality.
int16_t screen_bit_depth(void) { return 16; }
int16_t screen_encoding(void) { return _16bit_565_encoding; }

// Bitmaps: nine tiles (centre 4 x 4, corners 3 x 3, top and bottom bevels
// 4 x 3, left and right bevels 3 x 4), each filled with its state + 1, and a
// 5 x 7 figure whose pixel (x, y) is 20 + x + 5y, registration point (1, 6).
// Sequence 0 "tiles": one view, nine frames; sequence 1 "figure": one frame.
struct drawing_collection
{
	// Owns the pixel data. The builder is handed bare pointers from get(), so these must stay
	// alive until bytes() has run.
	std::vector<bitmap_pointer> bitmaps;
	collection_builder builder;

	drawing_collection()
	{
		builder.colors.color_count = 64;
		// Red rises and green falls by 1024 a step, and 5 shares no factor with 64, so blue runs
		// through 64 different values. Index 20 gives red 20480, green 45055 and blue 36 * 1024 =
		// 36864. The largest product, 63 * 1024 = 64512, still fits 16 bits.
		for (int i = 0; i < 64; ++i) builder.colors.colors[i] = {uint16_t(i * 1024), uint16_t(65535 - i * 1024), uint16_t((i * 5 % 64) * 1024), 0};
		// Width then height, indexed by tile state: the centre, four corners, then the bevels,
		// alternately 4 x 3 and 3 x 4.
		const int16_t sizes[NUMBER_OF_TILE_RECTANGLE_STATES][2] = {{4, 4}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {4, 3}, {3, 4}, {4, 3}, {3, 4}};
		for (int state = 0; state < NUMBER_OF_TILE_RECTANGLE_STATES; ++state)
		{
			bitmap_pointer tile = make_bitmap(sizes[state][0], sizes[state][1], _8bit_encoding);
			// One byte per pixel, so the width is also the byte count. Rows are filled one by one
			// through their addresses, which assumes nothing about padding between them.
			for (int y = 0; y < tile->height; ++y) memset(tile->row_addresses[y], 1 + state, size_t(tile->width));
			bitmaps.push_back(std::move(tile));
		}
		bitmap_pointer figure = make_bitmap(5, 7, _8bit_encoding);
		// Every pixel of the figure gets its own index, from 20 to 54. That stays below the 64
		// colours and clear of the tiles' 1 to 9, so a single drawn pixel tells which source pixel
		// it came from.
		for (int y = 0; y < 7; ++y)
			for (int x = 0; x < 5; ++x) figure->row_addresses[y][x] = uint8_t(20 + x + 5 * y);
		bitmaps.push_back(std::move(figure));
		for (size_t i = 0; i < bitmaps.size(); ++i) builder.bitmaps.push_back({"bitmap " + std::to_string(i), bitmaps[i].get()});

		// One instance per bitmap, with the same number, so the sequences below can name bitmaps
		// by instance index.
		for (int16_t i = 0; i < int16_t(bitmaps.size()); ++i)
		{
			bitmap_instance_data instance{};
			instance.bitmap_index = i;
			instance.highres_bitmap_index = -1;
			// The figure was added after the nine tiles, so its index equals the number of states.
			if (i == NUMBER_OF_TILE_RECTANGLE_STATES) instance.registration_point = {1, 6};
			builder.instances.push_back(instance);
		}

		collection_builder_sequence tiles{};
		tiles.name = "tiles";
		tiles.data.flags = _sequence_has_frame_data_flag;
		tiles.data.pixels_to_world = 1 << 16;
		tiles.data.number_of_views = 1;
		tiles.data.frames_per_view = NUMBER_OF_TILE_RECTANGLE_STATES;
		for (tag &sound : tiles.data.sound_tags) sound = NONE_TAG;
		tiles.frames.resize(NUMBER_OF_TILE_RECTANGLE_STATES);
		for (auto &frame : tiles.frames) frame.shadow_map_index = -1;
		// Frame n shows the tile of state n. The background test relies on this order when it
		// passes no frame map.
		for (int16_t i = 0; i < NUMBER_OF_TILE_RECTANGLE_STATES; ++i) tiles.instances.push_back(i);
		builder.sequences.push_back(tiles);

		// Starts as a copy of the finished tile sequence to inherit its flags, scale, single view
		// and empty sound tags. Frame count, frames and instances must then all be cut to one
		// together.
		collection_builder_sequence figure_sequence = tiles;
		figure_sequence.name = "figure";
		figure_sequence.data.frames_per_view = 1;
		figure_sequence.frames.resize(1);
		figure_sequence.instances = {NUMBER_OF_TILE_RECTANGLE_STATES};
		builder.sequences.push_back(figure_sequence);
	}

	std::string bytes() const
	{
		std::vector<uint8_t> data;
		std::string error;
		// EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
		// After a failure the bytes are still returned and the error text is in the log.
		EXPECT_TRUE(collection_builder_write(builder, data, error)) << error;
		return std::string(data.begin(), data.end());
	}
};

class drawing_sequences : public tag_system_test
{
protected:
	// The order matters: hooks are set before the shapes are initialized, and the tag must be open
	// before its collection can be looked up. A fatal failure here skips the test body, but
	// TearDown still runs.
	void SetUp() override
	{
		tag_system_test::SetUp();
		shapes_hooks hooks = {};
		hooks.active_screen_bit_depth = screen_bit_depth;
		hooks.active_screen_encoding = screen_encoding;
		shapes_set_hooks(&hooks);
		reset_shading_table_permutation_data();
		initialize_shapes();
		drawing_collection source;
		open_tags({packed_tag{collection_group, tiles_tag, "dialog tiles", COLLECTION_VERSION_NUMBER, source.bytes()}});
		initialize_shapes_for_new_map();
		collection = get_collection_index(tiles_tag);
		ASSERT_NE(collection, NONE);
		const color_table *table = get_color_table(collection);
		ASSERT_TRUE(table);
		// Builds the untinted table the tests use as their expected values: `row[i]` is the screen
		// pixel for colour index i.
		build_shading_table(16, _16bit_565_encoding, 1, table, row, _shading_mode_untinted, 0, nullptr, 0, nullptr);
	}

	// Undoes SetUp in reverse, letting go of the collection while the hooks and tag files are
	// still in place.
	void TearDown() override
	{
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	int16_t collection = NONE;
	uint16_t row[256] = {};
};

TEST_F(drawing_sequences, placement_in_the_frame)
{
	struct
	{
		const char *name;
		uint32_t flags;
		int16_t inset;
		point2d expected; // where the figure's pixel (0, 0) lands
	} cases[] = {
		{"centred", 0, 0, {10 + 20 - 2, 10 + 15 - 3}},
		{"left and top, inset", _draw_bitmap_left_justified_flag | _draw_bitmap_top_justified_flag, 2, {12, 12}},
		{"right and bottom, inset", _draw_bitmap_right_justified_flag | _draw_bitmap_bottom_justified_flag, 2, {50 - 5 - 2, 40 - 7 - 2}},
		{"registration point", _draw_bitmap_respect_registration_point_flag, 0, {28 + 2 - 1, 22 + 3 - 6}},
	};
	for (auto &c : cases)
	{
		bitmap_pointer screen = make_bitmap(64, 48, _16bit_565_encoding);
		// Rectangles are top, left, bottom, right, so this one is 40 wide and 30 high with its
		// centre at (30, 25). It is set afresh for each case because the call overwrites it with
		// the figure's bounds.
		rectangle2d frame = {10, 10, 40, 50};
		int16_t result = draw_bitmap_from_sequence(screen.get(), collection, 1, 0, 0, &frame, nullptr, nullptr, 0, _transparency_normal,
			c.flags | _draw_bitmap_return_adjusted_bounds_flag, c.inset);
		EXPECT_EQ(result, 0) << c.name; // drawn through its own temporary table
		EXPECT_EQ(frame.left, c.expected.x) << c.name;
		EXPECT_EQ(frame.top, c.expected.y) << c.name;
		EXPECT_EQ(frame.right - frame.left, 5);
		EXPECT_EQ(frame.bottom - frame.top, 7);
		EXPECT_EQ(pixel_at<uint16_t>(screen.get(), c.expected.x, c.expected.y), row[20]) << c.name;
		// The figure's last pixel, (4, 6), has index 20 + 4 + 5 * 6 = 54. Checking both opposite
		// corners shows the figure is neither shifted nor scaled.
		EXPECT_EQ(pixel_at<uint16_t>(screen.get(), c.expected.x + 4, c.expected.y + 6), row[20 + 4 + 30]) << c.name;
		EXPECT_EQ(pixel_at<uint16_t>(screen.get(), c.expected.x - 1, c.expected.y), 0) << c.name;
	}

	// An explicit table is used as given, and reported; the frame stays unless asked.
	bitmap_pointer screen = make_bitmap(64, 48, _16bit_565_encoding);
	uint16_t red_row[256];
	// With every entry the same, any figure pixel drawn through this table comes out 0xF800,
	// whatever its index.
	for (uint16_t &entry : red_row) entry = 0xF800;
	rectangle2d frame = {0, 0, 7, 5};
	EXPECT_EQ(draw_bitmap_from_sequence(screen.get(), collection, 1, 0, 0, &frame, nullptr, red_row, 0, _transparency_normal,
		_draw_bitmap_explicit_shading_table_provided_flag, 0), _draw_bitmap_explicit_shading_table_provided_flag);
	EXPECT_EQ(pixel_at<uint16_t>(screen.get(), 2, 3), 0xF800);
	EXPECT_EQ(frame.right, 5);

	// Clipped to the clip rectangle; nothing for a missing sequence.
	bitmap_pointer clipped = make_bitmap(64, 48, _16bit_565_encoding);
	// Right and bottom are exclusive. The centred figure covers x 28 to 32 and y 22 to 28, so this
	// clip leaves columns 28 and 29 of rows 22 to 24. Pixel (28, 24) is the figure's (0, 2), index
	// 30; the next two checks lie just past the bottom and right edges.
	rectangle2d clip = {0, 0, 25, 30};
	frame = {10, 10, 40, 50};
	draw_bitmap_from_sequence(clipped.get(), collection, 1, 0, 0, &frame, &clip, nullptr, 0, _transparency_normal, 0, 0);
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 28, 24), row[20 + 10]);
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 28, 25), 0);
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 30, 22), 0);
	// The collection has only sequences 0 and 1. The error state is cleared afterwards so that
	// nothing from this call carries over.
	EXPECT_EQ(draw_bitmap_from_sequence(clipped.get(), collection, 5, 0, 0, &frame, nullptr, nullptr, 0, _transparency_normal, 0, 0), 0);
	reset_error_state();
}

TEST_F(drawing_sequences, tiled_and_bevelled_backgrounds)
{
	// Bounds of 14 x 12 at (1, 1) in a 16 x 14 screen: corners 3 x 3, bevels between them, the centre over all.
	bitmap_pointer screen = make_bitmap(16, 14, _16bit_565_encoding);
	// Covers x 1 to 14 and y 1 to 12. Between the corners the top and bottom bevels have 8 pixels,
	// two whole tiles, while the side bevels have 6, so their 4-pixel tile must be cut on the
	// second repeat.
	rectangle2d bounds = {1, 1, 13, 15};
	tile_and_bevel_rectangle(screen.get(), collection, 0, 0, &bounds, nullptr, nullptr, 0, _transparency_normal, nullptr);
	expect_golden(screen.get(), 0xef0d79b4, "tile_and_bevel");
	struct { int16_t x, y; int16_t state; } pixels[] = {
		{1, 1, _tile_rectangle_top_left_corner}, {14, 1, _tile_rectangle_top_right_corner}, {12, 3, _tile_rectangle_top_right_corner},
		{1, 12, _tile_rectangle_bottom_left_corner}, {14, 12, _tile_rectangle_bottom_right_corner},
		{4, 1, _tile_rectangle_top_bevel}, {11, 3, _tile_rectangle_top_bevel}, {7, 12, _tile_rectangle_bottom_bevel},
		{1, 4, _tile_rectangle_left_bevel}, {14, 5, _tile_rectangle_right_bevel}, {7, 6, _tile_rectangle_center},
	};
	// Tiles are filled with their state + 1, hence the offset into `row`.
	for (auto &p : pixels) EXPECT_EQ(pixel_at<uint16_t>(screen.get(), p.x, p.y), row[1 + p.state]) << p.x << "," << p.y;
	for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel_at<uint16_t>(screen.get(), x, 0), 0); // nothing outside the bounds
	for (int y = 0; y < 14; ++y) EXPECT_EQ(pixel_at<uint16_t>(screen.get(), 15, y), 0);

	// A map of all -1 draws nothing; a map picks other frames for the states.
	bitmap_pointer untouched = make_bitmap(16, 14, _16bit_565_encoding);
	// The map is indexed by state and holds the frame to draw for it, with NONE leaving that state
	// out.
	int16_t none[NUMBER_OF_TILE_RECTANGLE_STATES];
	std::fill(std::begin(none), std::end(none), int16_t(NONE));
	tile_and_bevel_rectangle(untouched.get(), collection, 0, 0, &bounds, nullptr, nullptr, 0, _transparency_normal, none);
	EXPECT_EQ(image_checksum(untouched.get()), image_checksum(make_bitmap(16, 14, _16bit_565_encoding).get()));
	int16_t centre_only[NUMBER_OF_TILE_RECTANGLE_STATES];
	std::fill(std::begin(centre_only), std::end(centre_only), int16_t(NONE));
	centre_only[0] = _tile_rectangle_top_left_corner; // the centre laid with the corner's tile
	tile_and_bevel_rectangle(untouched.get(), collection, 0, 0, &bounds, nullptr, nullptr, 0, _transparency_normal, centre_only);
	// The corner tile is filled with 2. Finding it at both extreme corners of the bounds shows
	// that the centre is laid across the whole rectangle, including the area the corners and
	// bevels would otherwise cover.
	EXPECT_EQ(pixel_at<uint16_t>(untouched.get(), 1, 1), row[2]);
	EXPECT_EQ(pixel_at<uint16_t>(untouched.get(), 14, 12), row[2]);

	// The clip bounds the tiles too.
	bitmap_pointer clipped = make_bitmap(16, 14, _16bit_565_encoding);
	// Keeps x below 8 and y below 6, so (7, 5) is the last pixel inside, and the two after it are
	// the first ones outside on each axis.
	rectangle2d clip = {0, 0, 6, 8};
	tile_and_bevel_rectangle(clipped.get(), collection, 0, 0, &bounds, &clip, nullptr, 0, _transparency_normal, nullptr);
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 7, 5), pixel_at<uint16_t>(screen.get(), 7, 5));
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 8, 5), 0);
	EXPECT_EQ(pixel_at<uint16_t>(clipped.get(), 7, 6), 0);
}

} // namespace
