// The demo warrior as the game sees it: its collection and reference come
// out of the built demo data through the tag-file system, are recoloured
// for two teams and drawn (all eight views of every walking frame) into
// 32-bit sheets, which are written as BMP files beside the test binary.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../foundation/definitions_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "shading_tables.h"

namespace {

constexpr tag warrior_tag = make_tag("warr");
constexpr int16_t VIEWS = 8, DISPLAYED_VIEWS = 5;
constexpr int16_t CELL_WIDTH = 48, CELL_HEIGHT = 60;
constexpr int16_t REGISTRATION_X = 24, REGISTRATION_Y = 52; // where each cell puts a frame's registration point

int16_t screen_32_bits(void) { return 32; }
int16_t screen_32_bit_encoding(void) { return _32bit_encoding; }

bool effected(const hue_change *change, int32_t index)
{
	return (change->colors_effected[index >> 3] >> (index & 7)) & 1;
}

// One sheet: a row per walking frame, a column per view; `indexes` keeps the
// colour index drawn at each pixel (-1 where nothing was).
struct sheet
{
	bitmap_data *bitmap = nullptr;
	std::vector<int32_t> indexes;
	sheet(int16_t width, int16_t height) : indexes(size_t(width) * size_t(height), -1)
	{
		bitmap = new_bitmap(width, height, 0, _32bit_encoding, 0);
		for (int16_t y = 0; y < height; ++y) std::memset(bitmap->row_addresses[y], 0x40, size_t(width) * 4);
	}
	~sheet() { dispose_pointer(bitmap); }
	sheet(const sheet &) = delete;
	sheet &operator=(const sheet &) = delete;
	uint32_t pixel(int32_t x, int32_t y) const
	{
		uint32_t value;
		std::memcpy(&value, bitmap->row_addresses[y] + 4 * x, 4);
		return value;
	}
};

class demo_collection_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		const std::filesystem::path demo_tags = std::filesystem::path(VAEL_GAME_DIR) / "tags";
		ASSERT_TRUE(std::filesystem::exists(demo_tags / "large install")) << "the demo data are not built";
		std::filesystem::copy(demo_tags, folder / "tags", std::filesystem::copy_options::recursive);
		ASSERT_TRUE(tag_files_initialize());
		ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
		reset_error_state();

		shapes_hooks hooks{};
		hooks.active_screen_bit_depth = screen_32_bits;
		hooks.active_screen_encoding = screen_32_bit_encoding;
		shapes_set_hooks(&hooks);
		reset_shading_table_permutation_data();
		initialize_shapes();
		initialize_shapes_for_new_map();
		collection = get_collection_index(warrior_tag);
		ASSERT_NE(collection, NONE) << log_text();
		walking = get_named_sequence_index(collection, "walking");
		ASSERT_NE(walking, NONE);
	}

	void TearDown() override
	{
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// Draws view `view` of frame `frame` by hand through a shading row, its
	// registration point at (x, y), mirrored when its instance says so.
	void draw_frame(sheet &target, const uint32_t *row, int16_t frame, int16_t view, int32_t x, int32_t y)
	{
		point2d registration;
		bitmap_data *bitmap = get_sequence_bitmap(collection, walking, view, frame, &registration, nullptr);
		ASSERT_NE(bitmap, nullptr) << "frame " << frame << " view " << view;
		const int16_t instance_index = get_sequence_frame_instance_index(collection, walking, frame, view);
		const bool mirrored = (get_bitmap_instance(collection, instance_index)->flags & _bitmap_instance_mirror_horizontal_flag) != 0;
		std::vector<uint8_t> pixels(size_t(bitmap->width) * size_t(bitmap->height), 0);
		decompress_bitmap(get_color_table(collection), bitmap, pixels.data(), bitmap->width, bitmap->height, bitmap->width, _decompress_8bit_mode, false);
		const int32_t left = x - (mirrored ? bitmap->width - registration.x : registration.x), top = y - registration.y;
		for (int32_t v = 0; v < bitmap->height; ++v)
		{
			for (int32_t u = 0; u < bitmap->width; ++u)
			{
				const uint8_t index = pixels[size_t(v) * size_t(bitmap->width) + size_t(mirrored ? bitmap->width - 1 - u : u)];
				const int32_t sx = left + u, sy = top + v;
				if (!index || sx < 0 || sy < 0 || sx >= target.bitmap->width || sy >= target.bitmap->height) continue;
				std::memcpy(target.bitmap->row_addresses[sy] + 4 * sx, &row[index], 4);
				target.indexes[size_t(sy) * size_t(target.bitmap->width) + size_t(sx)] = index;
			}
		}
	}

	void draw_sheet(sheet &target, const uint32_t *row)
	{
		const int16_t frames = int16_t(count_sequence_bitmaps(collection, walking, _count_sequence_frames));
		for (int16_t frame = 0; frame < frames; ++frame)
			for (int16_t view = 0; view < VIEWS; ++view)
				draw_frame(target, row, frame, view, view * CELL_WIDTH + REGISTRATION_X, frame * CELL_HEIGHT + REGISTRATION_Y);
	}

	static void write_bmp(const sheet &target, const char *name)
	{
		int32_t size = 0;
		uint8_t *image = bitmap_to_bmp_image(target.bitmap, nullptr, &size);
		ASSERT_NE(image, nullptr);
		std::ofstream stream(std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "shapes" / name, std::ios::binary | std::ios::trunc);
		stream.write(reinterpret_cast<const char *>(image), size);
		dispose_pointer(image);
		EXPECT_TRUE(stream.good()) << name;
	}

	int16_t collection = NONE;
	int16_t walking = NONE;
};

} // namespace

TEST_F(demo_collection_test, the_warrior_has_its_sequences_views_and_team_colours)
{
	EXPECT_EQ(get_collection_header(collection)->user_data_flags, uint32_t(_collection_can_be_used_for_monsters_flag));
	ASSERT_EQ(get_collection_hue_change_count(collection), 1);
	const hue_change *team = get_hue_change(collection, 0);
	EXPECT_EQ(team->flags, _hue_change_primary_flag);

	// The team range holds the tabard's and shield's blues and nothing else:
	// every effected colour is a saturated blue, and some are.
	const color_table *colors = get_color_table(collection);
	int32_t team_colors = 0;
	for (int32_t index = 0; index < colors->color_count; ++index)
	{
		if (!effected(team, index)) continue;
		++team_colors;
		const rgb_color &c = colors->colors[index];
		EXPECT_GT(c.blue, c.red) << index;
		EXPECT_GT(c.blue, c.green) << index;
	}
	EXPECT_GE(team_colors, 4);

	const int16_t idle = get_named_sequence_index(collection, "idle");
	ASSERT_NE(idle, NONE);
	for (int16_t sequence : {idle, walking})
	{
		const sequence_data *data = get_sequence(collection, sequence);
		EXPECT_EQ(data->number_of_views, VIEWS);
		EXPECT_TRUE(data->flags & _sequence_uses_mirroring_flag);
		EXPECT_EQ(number_of_displayed_views_in_sequence(data->number_of_views), DISPLAYED_VIEWS);
		// The collision cylinder runs from the feet (height0) up to the head (height1).
		EXPECT_EQ(data->world_height0, 0);
		EXPECT_GT(data->world_height1, data->world_height0);
		EXPECT_GT(data->world_radius, 0);
	}
	EXPECT_EQ(count_sequence_bitmaps(collection, idle, _count_sequence_frames), 1);
	EXPECT_EQ(count_sequence_bitmaps(collection, walking, _count_sequence_frames), 4);

	// Views 5, 6 and 7 show the bitmaps of views 3, 2 and 1, mirrored, with mirrored bounds.
	for (int16_t frame = 0; frame < 4; ++frame)
	{
		for (int16_t view = DISPLAYED_VIEWS; view < VIEWS; ++view)
		{
			const int16_t source_view = mirror_sequence_view(VIEWS, view);
			const bitmap_instance_data *mirror = get_bitmap_instance(collection, get_sequence_frame_instance_index(collection, walking, frame, view));
			const bitmap_instance_data *source = get_bitmap_instance(collection, get_sequence_frame_instance_index(collection, walking, frame, source_view));
			EXPECT_EQ(mirror->bitmap_index, source->bitmap_index);
			EXPECT_EQ(mirror->flags ^ source->flags, uint32_t(_bitmap_instance_mirror_horizontal_flag));
			EXPECT_EQ(mirror->world_left, -source->world_right) << "frame " << frame << " view " << view;
			EXPECT_EQ(mirror->world_right, -source->world_left);
			EXPECT_EQ(mirror->world_top, source->world_top);
		}
		// The five displayed views are five different pictures.
		for (int16_t a = 0; a < DISPLAYED_VIEWS; ++a)
			for (int16_t b = int16_t(a + 1); b < DISPLAYED_VIEWS; ++b)
				EXPECT_NE(get_sequence_bitmap_index(collection, walking, a, frame, nullptr, nullptr),
					get_sequence_bitmap_index(collection, walking, b, frame, nullptr, nullptr));
	}

	// The reference of the demo data builds one table for each of its two colourings.
	const int16_t reference_index = get_collection_reference_index(warrior_tag);
	ASSERT_NE(reference_index, NONE) << log_text();
	const collection_reference *reference = get_collection_reference(reference_index);
	EXPECT_EQ(reference->collection_index, collection);
	ASSERT_EQ(reference->number_of_permutations, 2);
	EXPECT_NE(reference->color_table_indexes[0], NONE);
	EXPECT_NE(reference->color_table_indexes[1], NONE);
	EXPECT_NE(reference->color_table_indexes[0], reference->color_table_indexes[1]);

	// Both tags lie in "large install" and say so.
	EXPECT_EQ(tag_file_get_tag_file_foundation_tag_file_index(tag_file_open(make_tag("core"), warrior_tag)), 2);
	EXPECT_EQ(tag_file_get_tag_file_foundation_tag_file_index(tag_file_open(make_tag(".256"), warrior_tag)), 2);
}

TEST_F(demo_collection_test, two_teams_differ_exactly_on_team_coloured_pixels)
{
	const int16_t reference_index = get_collection_reference_index(warrior_tag);
	ASSERT_NE(reference_index, NONE) << log_text();
	const collection_reference *reference = get_collection_reference(reference_index);

	const rgb_color red_team = {0xe000, 0x2000, 0x1800, 0}, green_team = {0x2000, 0xc000, 0x3000, 0};
	const int16_t red_table = add_adjusted_shading_table_to_collection_index(collection, reference->colors[0], &red_team, nullptr,
		_add_shading_table_for_tinting, false, 0, nullptr);
	const int16_t green_table = add_adjusted_shading_table_to_collection_index(collection, reference->colors[0], &green_team, nullptr,
		_add_shading_table_for_tinting, false, 0, nullptr);
	ASSERT_NE(red_table, NONE);
	ASSERT_NE(green_table, NONE);
	ASSERT_NE(red_table, green_table);

	const int16_t width = VIEWS * CELL_WIDTH, height = 4 * CELL_HEIGHT;
	sheet red(width, height), green(width, height);
	draw_sheet(red, static_cast<const uint32_t *>(get_shading_table(collection, red_table, _shading_table_normal)));
	draw_sheet(green, static_cast<const uint32_t *>(get_shading_table(collection, green_table, _shading_table_normal)));
	write_bmp(red, "demo_warrior_red_team.bmp");
	write_bmp(green, "demo_warrior_green_team.bmp");

	// The same pixels are drawn; they differ exactly where the team range is.
	ASSERT_EQ(red.indexes, green.indexes);
	const hue_change *team = get_hue_change(collection, 0);
	int32_t drawn = 0, team_pixels = 0, mismatches = 0;
	for (int32_t y = 0; y < height; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			const int32_t index = red.indexes[size_t(y) * size_t(width) + size_t(x)];
			if (index < 0) continue;
			++drawn;
			const bool on_team = effected(team, index);
			team_pixels += on_team;
			if ((red.pixel(x, y) != green.pixel(x, y)) != on_team) ++mismatches;
		}
	}
	EXPECT_EQ(mismatches, 0);
	EXPECT_GT(drawn, 8 * 4 * 300); // every cell holds a figure
	EXPECT_GT(team_pixels, drawn / 10);
	EXPECT_LT(team_pixels, drawn / 2);

	// A red team pixel is reddish and a green one greenish (32-bit pixels, red in bits 16-23).
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x)
		{
			const int32_t index = red.indexes[size_t(y) * size_t(width) + size_t(x)];
			if (index < 0 || !effected(team, index)) continue;
			const uint32_t r = red.pixel(x, y), g = green.pixel(x, y);
			EXPECT_GT((r >> 16) & 0xff, (r >> 8) & 0xff) << x << "," << y;
			EXPECT_GT((g >> 8) & 0xff, (g >> 16) & 0xff) << x << "," << y;
		}

	// A mirrored view draws as its source view turned over: view 6 against view 2 in each frame.
	for (int16_t frame = 0; frame < 4; ++frame)
	{
		int32_t differing = 0;
		for (int32_t y = frame * CELL_HEIGHT; y < (frame + 1) * CELL_HEIGHT; ++y)
			for (int32_t u = 0; u < CELL_WIDTH; ++u)
			{
				// Column u of view 2 around its registration point lands at 2 x rx - u - 1 in view 6.
				const int32_t x2 = 2 * CELL_WIDTH + u, x6 = 6 * CELL_WIDTH + 2 * REGISTRATION_X - u - 1;
				if (x6 < 6 * CELL_WIDTH || x6 >= 7 * CELL_WIDTH) continue;
				differing += red.indexes[size_t(y) * size_t(width) + size_t(x2)] != red.indexes[size_t(y) * size_t(width) + size_t(x6)];
			}
		EXPECT_EQ(differing, 0) << "frame " << frame;
	}
}
