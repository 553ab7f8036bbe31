// The software rasterizer's operations on small screens in memory, in the
// three pixel formats, with fixtures of their own: 8-bit and 4-bit
// textures, a light mask, a run-length sprite, shading tables that write
// the colour index as the pixel, and hand-derived pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collections.h"
#include "color_tables.h"
#include "definitions.h"
#include "landscape_maps.h"
#include "render_test_support.h"
#include "software_rasterizer.h"

namespace
{

const int16_t formats[] = {_16bit_555_encoding, _16bit_565_encoding, _32bit_encoding};

const char *format_name(int16_t encoding)
{
	return encoding == _16bit_555_encoding ? "555" : encoding == _16bit_565_encoding ? "565" : "32";
}

// A texture of `width` x `height` texels (one or two bytes each), contiguous.
struct texture_fixture
{
	std::vector<uint8_t> record, texels;
	std::vector<std::vector<uint8_t>> rows; // run-length rows
	bitmap_data *bitmap() { return reinterpret_cast<bitmap_data *>(record.data()); }
};

texture_fixture make_texture(int16_t width, int16_t height, int16_t flags, const std::vector<uint16_t> &texels)
{
	texture_fixture fixture;
	fixture.record.resize(sizeof_bitmap_record(height, 0));
	bitmap_data *bitmap = fixture.bitmap();
	const bool wide = flags & (_4bit_transparency_encoded_flag | _4bit_light_mask_encoded_flag);
	bitmap->width = width;
	bitmap->height = height;
	bitmap->bytes_per_row = int16_t(width * (wide ? 2 : 1));
	bitmap->flags = flags;
	bitmap->encoding = _8bit_encoding;
	for (int16_t bits = 0; (1 << bits) <= width; ++bits)
		if ((1 << bits) == width) bitmap->width_bits = bits;
	for (int16_t bits = 0; (1 << bits) <= height; ++bits)
		if ((1 << bits) == height) bitmap->height_bits = bits;
	for (uint16_t texel : texels)
	{
		fixture.texels.push_back(uint8_t(texel));
		if (wide) fixture.texels.push_back(uint8_t(texel >> 8));
	}
	for (int16_t y = 0; y < height; ++y) bitmap->row_addresses[y] = fixture.texels.data() + y * bitmap->bytes_per_row;
	return fixture;
}

// A run-length sprite: each row one span [start, end) of the given texels.
texture_fixture make_sprite(int16_t width, const std::vector<std::pair<int16_t, int16_t>> &spans, const std::vector<std::vector<uint8_t>> &pixels)
{
	texture_fixture fixture;
	const int16_t height = int16_t(spans.size());
	fixture.record.resize(sizeof_bitmap_record(height, 0));
	bitmap_data *bitmap = fixture.bitmap();
	bitmap->width = width;
	bitmap->height = height;
	bitmap->flags = _1bit_transparency_encoded_flag;
	bitmap->encoding = _8bit_encoding;
	for (int16_t y = 0; y < height; ++y)
	{
		std::vector<uint8_t> row(sizeof(encoded_span_header) + sizeof(encoded_span));
		encoded_span_header header = {1, int16_t(pixels[y].size())};
		encoded_span span = {spans[y].first, spans[y].second};
		memcpy(row.data(), &header, sizeof(header));
		memcpy(row.data() + sizeof(header), &span, sizeof(span));
		row.insert(row.end(), pixels[y].begin(), pixels[y].end());
		fixture.rows.push_back(row);
	}
	for (int16_t y = 0; y < height; ++y) bitmap->row_addresses[y] = fixture.rows[size_t(y)].data();
	return fixture;
}

// Shading tables that write colour index i as pixel i (with the 32-bit top byte set).
struct shading_fixture
{
	std::vector<uint16_t> sixteen;
	std::vector<uint32_t> thirty_two;
	shading_fixture()
	{
		for (uint32_t i = 0; i < 256 * 256; ++i)
		{
			sixteen.push_back(uint16_t(i & 0xff));
			thirty_two.push_back(0xff000000u | (i & 0xff));
		}
	}
	const void *table(int16_t encoding) const
	{
		return encoding == _32bit_encoding ? static_cast<const void *>(thirty_two.data()) : static_cast<const void *>(sixteen.data());
	}
};

shading_fixture *shading = nullptr;
std::map<uint32_t, bitmap_data *> textures;
int16_t current_encoding = _32bit_encoding;

bool fixture_texture(uint32_t identifier, const bitmap_data **bitmap, const void **table)
{
	auto found = textures.find(identifier);
	*bitmap = found == textures.end() ? nullptr : found->second;
	*table = shading->table(current_encoding);
	return *bitmap != nullptr;
}

class software_rasterizer_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		preinitialize_definitions();
		initialize_shapes(); // the transparency tables
		initialize_volatile_maps();
		shading = new shading_fixture;
	}

	void SetUp() override
	{
		set_software_texture_source(fixture_texture);
		set_software_textures_enabled(true);
		new_render_scene(0);
	}

	void TearDown() override
	{
		set_software_texture_source(nullptr);
		set_software_landscape_tables(nullptr, nullptr);
		textures.clear();
		for (bitmap_data *screen : screens) dispose_pointer(screen);
	}

	bitmap_data *screen(int16_t encoding, int16_t width, int16_t height, uint32_t fill = 0)
	{
		current_encoding = encoding;
		bitmap_data *bitmap = new_bitmap(width, height, 0, encoding, 0);
		for (int16_t y = 0; y < height; ++y)
			for (int16_t x = 0; x < width; ++x) put(bitmap, x, y, fill);
		screens.push_back(bitmap);
		return bitmap;
	}

	static uint32_t at(const bitmap_data *bitmap, int x, int y)
	{
		if (bitmap->encoding == _32bit_encoding) return reinterpret_cast<const uint32_t *>(bitmap->row_addresses[y])[x];
		return reinterpret_cast<const uint16_t *>(bitmap->row_addresses[y])[x];
	}

	static void put(bitmap_data *bitmap, int x, int y, uint32_t value)
	{
		if (bitmap->encoding == _32bit_encoding) reinterpret_cast<uint32_t *>(bitmap->row_addresses[y])[x] = value;
		else reinterpret_cast<uint16_t *>(bitmap->row_addresses[y])[x] = uint16_t(value);
	}

	// A row of a screen as the colour indexes written (0 for none).
	static std::string row_text(const bitmap_data *bitmap, int y)
	{
		std::string text;
		for (int x = 0; x < bitmap->width; ++x)
		{
			if (x) text += ' ';
			text += std::to_string(at(bitmap, x, y) & 0xff);
		}
		return text;
	}

	static render_vertex *vertex_at(int x, int y)
	{
		render_vertex *vertex = render_new<render_vertex>();
		*vertex = {};
		vertex->screen = {int16_t(x), int16_t(y)};
		vertex->flags = _vertex_screen_transformed_flag | _vertex_clipped_flag;
		return vertex;
	}

	// A triangle of the subtype with corners (x, y, u, v).
	static render_triangle *triangle(uint16_t subtype, const int corners[3][4], uint16_t flags = 0, uint32_t identifier = 0)
	{
		render_triangle *t = test_triangle(subtype, vertex_at(corners[0][0], corners[0][1]), vertex_at(corners[1][0], corners[1][1]),
			vertex_at(corners[2][0], corners[2][1]), -100, flags);
		for (int k = 0; k < 3; ++k)
		{
			t->corners[k].u = uint16_t(corners[k][2]);
			t->corners[k].v = uint16_t(corners[k][3]);
		}
		t->bitmap_identifier = identifier;
		return t;
	}

	std::vector<bitmap_data *> screens;
};

// ---------------------------------------------------------------- triangles

TEST_F(software_rasterizer_test, object_triangles_fill_half_open_rows_and_spans)
{
	texture_fixture texture = make_texture(4, 4, _power_of_two_flag, std::vector<uint16_t>(16, 7));
	textures[1] = texture.bitmap();
	struct case_data
	{
		const char *name;
		int corners[3][4];
		std::vector<std::string> rows; // rows 0-5
	} cases[] = {
		// top (2, 1); the right edge to (6, 1), the left edge down to (2, 5)
		{"clockwise", {{2, 1, 0, 0}, {6, 1, 0, 0}, {2, 5, 0, 0}},
			{"0 0 0 0 0 0 0 0", "0 0 7 7 7 7 0 0", "0 0 7 7 7 0 0 0", "0 0 7 7 0 0 0 0", "0 0 7 0 0 0 0 0", "0 0 0 0 0 0 0 0"}},
		{"counter-clockwise", {{2, 1, 0, 0}, {2, 5, 0, 0}, {6, 1, 0, 0}},
			{"0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0"}},
		{"one row", {{1, 2, 0, 0}, {7, 2, 0, 0}, {4, 2, 0, 0}},
			{"0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0"}},
		// the bottom corner's row (5) and the column at x_right >> 16 stay
		{"a point-down triangle", {{1, 1, 0, 0}, {7, 1, 0, 0}, {4, 5, 0, 0}},
			{"0 0 0 0 0 0 0 0", "0 7 7 7 7 7 7 0", "0 7 7 7 7 7 0 0", "0 0 7 7 7 0 0 0", "0 0 0 7 0 0 0 0", "0 0 0 0 0 0 0 0"}},
	};
	for (int16_t encoding : formats)
		for (const case_data &c : cases)
		{
			SCOPED_TRACE(std::string(format_name(encoding)) + " " + c.name);
			bitmap_data *bitmap = screen(encoding, 8, 6);
			get_rasterization_procs(encoding)->rasterize_triangle(bitmap, &triangle(_surface_subtype_object_triangle, c.corners, 0, 1)->header);
			for (int y = 0; y < 6; ++y) EXPECT_EQ(row_text(bitmap, y), c.rows[size_t(y)]) << "row " << y;
		}
}

TEST_F(software_rasterizer_test, texture_coordinates_are_affine_repeat_and_clip_above_the_screen)
{
	// column c of the 4 x 4 texture holds index c + 1, row r adds 10 r
	std::vector<uint16_t> texels;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c) texels.push_back(uint16_t(c + 1 + 10 * r));
	texture_fixture texture = make_texture(4, 4, _power_of_two_flag, texels);
	textures[1] = texture.bitmap();
	// a 16-wide texture holding c + 1
	std::vector<uint16_t> row_texels;
	for (int c = 0; c < 16; ++c) row_texels.push_back(uint16_t(c + 1));
	texture_fixture wide_texture = make_texture(16, 1, _power_of_two_flag, row_texels);
	textures[2] = wide_texture.bitmap();
	for (int16_t encoding : formats)
	{
		SCOPED_TRACE(format_name(encoding));
		// u runs 0 to 65520 over 16 columns: the gradient 65520 x 2 / 32 = 4095
		// is truncated, so column x reads texel (4095 x) >> 12 = x - 1 from x = 1
		bitmap_data *wide = screen(encoding, 17, 3);
		const int across[3][4] = {{0, 0, 0, 0}, {16, 0, 65520, 0}, {0, 2, 0, 0}};
		get_rasterization_procs(encoding)->rasterize_triangle(wide, &triangle(_surface_subtype_object_triangle, across, 0, 2)->header);
		EXPECT_EQ(row_text(wide, 0), "1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0");

		// the same triangle drawn 10 rows lower on a tall screen and from
		// above the top of a short one: the rows on the screen agree
		const int low[3][4] = {{1, 10, 0, 0}, {9, 10, 0x10000, 0}, {1, 18, 0, 0x10000}};
		const int high[3][4] = {{1, -5, 0, 0}, {9, -5, 0x10000, 0}, {1, 3, 0, 0x10000}};
		bitmap_data *tall = screen(encoding, 10, 20), *cut = screen(encoding, 10, 5);
		get_rasterization_procs(encoding)->rasterize_triangle(tall, &triangle(_surface_subtype_object_triangle, low, 0, 1)->header);
		get_rasterization_procs(encoding)->rasterize_triangle(cut, &triangle(_surface_subtype_object_triangle, high, 0, 1)->header);
		for (int y = 0; y < 5; ++y) EXPECT_EQ(row_text(cut, y), row_text(tall, y + 15)) << y;
		EXPECT_EQ(row_text(cut, 3), "0 0 0 0 0 0 0 0 0 0") << "the bottom corner's row";
		EXPECT_NE(row_text(cut, 0), "0 0 0 0 0 0 0 0 0 0");
	}
}

TEST_F(software_rasterizer_test, textures_the_triangles_skip)
{
	texture_fixture odd = make_texture(3, 4, 0, std::vector<uint16_t>(12, 5));
	texture_fixture light = make_texture(4, 4, _power_of_two_flag | _4bit_light_mask_encoded_flag, std::vector<uint16_t>(16, 0x0305));
	textures[1] = odd.bitmap();
	textures[2] = light.bitmap();
	const int corners[3][4] = {{0, 0, 0, 0}, {4, 0, 0x10000, 0}, {0, 4, 0, 0x10000}};
	for (int16_t encoding : formats)
	{
		SCOPED_TRACE(format_name(encoding));
		bitmap_data *bitmap = screen(encoding, 4, 4);
		const rasterization_procs *procs = get_rasterization_procs(encoding);
		procs->rasterize_triangle(bitmap, &triangle(_surface_subtype_object_triangle, corners, 0, 1)->header);
		EXPECT_EQ(row_text(bitmap, 0), "0 0 0 0") << "not a power of two";
		procs->rasterize_triangle(bitmap, &triangle(_surface_subtype_object_triangle, corners, _surface_transparent_flag, 2)->header);
		EXPECT_EQ(row_text(bitmap, 0), "0 0 0 0") << "a light mask";
		// the model triangle draws both
		render_triangle *model = triangle(_surface_subtype_model_triangle, corners, 0, 1);
		procs->rasterize_model_triangle(bitmap, &model->header);
		EXPECT_EQ(row_text(bitmap, 0), "5 5 5 5");
	}
}

// ---------------------------------------------------------------- the landscape

TEST_F(software_rasterizer_test, landscape_pairs_wraps_and_lone_pixels)
{
	// colour index = column of the volatile map; full light
	uint8_t *colors = get_volatile_color_map(), *shadows = get_volatile_shadow_map();
	ASSERT_NE(colors, nullptr);
	for (int y = 0; y < VOLATILE_MAP_WIDTH; ++y)
		for (int x = 0; x < VOLATILE_MAP_WIDTH; ++x)
		{
			colors[y * VOLATILE_MAP_WIDTH + x] = uint8_t(x % 64);
			shadows[y * VOLATILE_MAP_WIDTH + x] = 255;
		}
	// a blend table that gives 99 for every mix
	std::vector<uint8_t> blend(256 * 256, 99);
	struct case_data
	{
		const char *name;
		int x0; // the triangle's left column
		int u_cells; // added to every corner's u
		uint16_t flags;
		std::map<int16_t, std::string> rows; // row 0 by format
	} cases[] = {
		// u advances one texel a pixel (16 pixels: 2 cells); the pairs share their first pixel's texel
		{"from column 0", 0, 0, 0,
			{{_16bit_555_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}, {_16bit_565_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}, {_32bit_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}}},
		// from an odd column: 16-bit draws it alone and repeats the last pair's value at the end
		{"from column 1", 1, 0, 0,
			{{_16bit_555_encoding, "0 0 1 1 3 3 5 5 7 7 9 9 11 11 13 13 13 0"}, {_16bit_565_encoding, "0 0 1 1 3 3 5 5 7 7 9 9 11 11 13 13 13 0"}, {_32bit_encoding, "0 0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0"}}},
		{"64 cells wrap", 0, 64, 0,
			{{_16bit_555_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}, {_16bit_565_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}, {_32bit_encoding, "0 0 2 2 4 4 6 6 8 8 10 10 12 12 14 14 0 0"}}},
		{"filtered", 0, 0, _surface_filtered_flag,
			{{_16bit_555_encoding, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 0 0"}, {_16bit_565_encoding, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 0 0"},
				{_32bit_encoding, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 0 0"}}},
	};
	for (const case_data &c : cases)
		for (const auto &[encoding, expected] : c.rows)
		{
			SCOPED_TRACE(std::string(format_name(encoding)) + " " + c.name);
			set_software_landscape_tables(shading->table(encoding), blend.data());
			bitmap_data *bitmap = screen(encoding, 18, 17);
			const int u = c.u_cells;
			const int corners[3][4] = {{c.x0, 0, u, 0}, {c.x0 + 16, 0, u + 2, 0}, {c.x0, 16, u, 2}};
			get_rasterization_procs(encoding)->rasterize_mesh_triangle(bitmap, &triangle(_surface_subtype_mesh_triangle, corners, c.flags)->header);
			EXPECT_EQ(row_text(bitmap, 0), expected);
		}
	// a one-pixel span is drawn by plain sampling, filtered or not: the last row (15) is one pixel wide
	set_software_landscape_tables(shading->table(_32bit_encoding), blend.data());
	bitmap_data *bitmap = screen(_32bit_encoding, 18, 17);
	const int corners[3][4] = {{0, 0, 0, 0}, {16, 0, 2, 0}, {0, 16, 0, 2}};
	get_rasterization_procs(_32bit_encoding)->rasterize_mesh_triangle(bitmap, &triangle(_surface_subtype_mesh_triangle, corners, _surface_filtered_flag)->header);
	EXPECT_EQ(at(bitmap, 0, 15) & 0xff, 0u);
	EXPECT_EQ(at(bitmap, 1, 15) & 0xff, 0u) << "nothing right of the one pixel";
	EXPECT_EQ(at(bitmap, 0, 14) & 0xff, 99u);
}

// ---------------------------------------------------------------- sprites and fills

render_rectangle *sprite_rectangle(int x0, int y0, int x1, int y1, uint16_t flags, uint32_t identifier)
{
	render_rectangle *rectangle = test_rectangle(-100, flags);
	rectangle->x0 = int16_t(x0);
	rectangle->y0 = int16_t(y0);
	rectangle->x1 = int16_t(x1);
	rectangle->y1 = int16_t(y1);
	rectangle->clip_top = -5;
	rectangle->clip_bottom = 100;
	rectangle->bitmap_identifier = identifier;
	return rectangle;
}

TEST_F(software_rasterizer_test, sprites_scale_mirror_and_write_back_their_clip_rows)
{
	// 4 x 2: row 0 spans columns 1-3 (texels 1 2 3), row 1 columns 0-2 (4 5 6)
	texture_fixture sprite = make_sprite(4, {{1, 4}, {0, 3}}, {{1, 2, 3}, {4, 5, 6}});
	textures[1] = sprite.bitmap();
	for (int16_t encoding : formats)
	{
		SCOPED_TRACE(format_name(encoding));
		const rasterization_procs *procs = get_rasterization_procs(encoding);
		bitmap_data *plain = screen(encoding, 8, 4);
		render_rectangle *rectangle = sprite_rectangle(0, 0, 8, 4, 0, 1); // twice the size
		procs->rasterize_rectangle(plain, &rectangle->header);
		EXPECT_EQ(rectangle->clip_top, 0) << "a negative clip_top is written back as 0";
		EXPECT_EQ(rectangle->clip_bottom, 4);
		EXPECT_EQ(row_text(plain, 0), "0 0 1 1 2 2 3 3");
		EXPECT_EQ(row_text(plain, 1), "0 0 1 1 2 2 3 3");
		EXPECT_EQ(row_text(plain, 2), "4 4 5 5 6 6 0 0");

		bitmap_data *turned = screen(encoding, 8, 4);
		procs->rasterize_rectangle(turned,
			&sprite_rectangle(0, 0, 8, 4, _surface_mirror_horizontal_flag | _surface_mirror_vertical_flag, 1)->header);
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 8; ++x) EXPECT_EQ(at(turned, x, y), at(plain, 7 - x, 3 - y)) << x << ", " << y;

		// clipped at the left edge: the texture range moves with the columns
		bitmap_data *clipped = screen(encoding, 8, 4);
		procs->rasterize_rectangle(clipped, &sprite_rectangle(-2, 0, 6, 2, 0, 1)->header);
		EXPECT_EQ(row_text(clipped, 0), "1 1 2 2 3 3 0 0");
	}
}

TEST_F(software_rasterizer_test, filled_rectangles_always_go_through_the_table)
{
	for (int16_t encoding : formats)
	{
		SCOPED_TRACE(format_name(encoding));
		const rasterization_procs *procs = get_rasterization_procs(encoding);
		// the screen holds white with the low bits set
		const uint32_t white = encoding == _32bit_encoding ? 0x00ffffffu : 0xffffu;
		bitmap_data *bitmap = screen(encoding, 6, 3, white);
		render_filled_rectangle *fill = render_new<render_filled_rectangle>();
		*fill = {};
		fill->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_filled_rectangle);
		fill->x0 = 1, fill->x1 = 3, fill->y0 = 0, fill->y1 = 2, fill->clip_top = 0, fill->clip_bottom = 3;
		fill->color = {0xffff, 0, 0x8000, 0};
		procs->rasterize_filled_rectangle(bitmap, &fill->header);
		// level 0 yields the colour's 5-bit components
		const uint32_t red_blue = encoding == _32bit_encoding ? 0xfff80080u : encoding == _16bit_565_encoding ? 0xf810u : 0x7c10u;
		EXPECT_EQ(at(bitmap, 1, 0), red_blue);
		EXPECT_EQ(at(bitmap, 2, 1), red_blue);
		EXPECT_EQ(at(bitmap, 3, 0), white);
		EXPECT_EQ(at(bitmap, 1, 2), white);
		// level 15 keeps each pixel's 5-bit components: the low bits go
		fill->header.transparency = 0xf000;
		fill->x0 = 3, fill->x1 = 5;
		procs->rasterize_filled_rectangle(bitmap, &fill->header);
		const uint32_t kept = encoding == _32bit_encoding ? 0xfff8f8f8u : encoding == _16bit_565_encoding ? 0xffdfu : 0x7fffu;
		EXPECT_EQ(at(bitmap, 3, 0), kept);
		EXPECT_EQ(at(bitmap, 5, 0), white);
	}
}

TEST_F(software_rasterizer_test, a_light_mask_sprite_adds_its_level_up_to_the_last)
{
	// one 16-bit texel a column: index 9 at level 12
	texture_fixture sprite = make_sprite(2, {{0, 2}}, {{9, 12, 9, 12}});
	bitmap_data *bitmap_data_record = sprite.bitmap();
	bitmap_data_record->flags |= _4bit_light_mask_encoded_flag;
	textures[1] = bitmap_data_record;
	bitmap_data *bitmap = screen(_32bit_encoding, 2, 1, 0xff000000u);
	render_rectangle *rectangle = sprite_rectangle(0, 0, 2, 1, 0, 1);
	rectangle->header.transparency = 0x8000; // level 8: 8 + 12 is held at 15
	get_rasterization_procs(_32bit_encoding)->rasterize_rectangle(bitmap, &rectangle->header);
	// level 15 keeps the destination (black)
	EXPECT_EQ(at(bitmap, 0, 0), 0xff000000u);
}

TEST(software_rasterizer_formats, only_the_three_screen_formats_have_operations)
{
	EXPECT_NE(get_rasterization_procs(_16bit_555_encoding), nullptr);
	EXPECT_NE(get_rasterization_procs(_16bit_565_encoding), nullptr);
	EXPECT_NE(get_rasterization_procs(_32bit_encoding), nullptr);
	EXPECT_EQ(get_rasterization_procs(_8bit_encoding), nullptr);
	EXPECT_EQ(get_rasterization_procs(_opengl_frame_buffer_encoding), nullptr);
}

} // namespace
