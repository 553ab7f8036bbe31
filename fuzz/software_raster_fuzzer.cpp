// The software rasterizer draws whatever surfaces the frame hands it:
// random triangles (landscape, model, object), sprites and fills, in each
// screen format, must write only inside the screen. The screen is a window
// into a larger buffer whose guard band holds a pattern the operations
// must leave alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "collections.h"
#include "definitions.h"
#include "landscape_maps.h"
#include "render_memory.h"
#include "render_surfaces.h"
#include "software_rasterizer.h"

namespace
{

// Turns the input into numbers, first byte highest: 0x12 then 0x34 read by next(2) give 0x1234.
// Past the end it supplies zeros, so a surface cut short is still filled in.
struct reader
{
	const uint8_t *data;
	size_t size, at = 0;
	uint32_t next(int bytes)
	{
		uint32_t value = 0;
		for (int i = 0; i < bytes; ++i) value = (value << 8) | (at < size ? data[at++] : 0);
		return value;
	}
	// Both ends are included. Two bytes are always consumed, and an exhausted input yields low.
	int32_t range(int32_t low, int32_t high) { return low + int32_t(next(2) % uint32_t(high - low + 1)); }
};

enum
{
	GUARD = 16,
	GUARD_BYTE = 0xa5
};

// Fixtures: an 8-bit texture, a 4-bit texture, a light mask, a sprite.
struct fixtures
{
	// The bitmaps below live inside the record vectors, and their rows point into the texel
	// vectors, so neither may reallocate once set up.
	std::vector<uint8_t> plain_record, four_record, light_record, sprite_record;
	std::vector<uint8_t> plain_texels, four_texels;
	std::vector<std::vector<uint8_t>> sprite_rows;
	std::vector<uint16_t> shading16;
	std::vector<uint32_t> shading32;
	std::vector<uint8_t> blend;
	bitmap_data *plain, *four, *light, *sprite;
};

fixtures *fixture = nullptr;
// Shared with fuzz_texture, which picks its shading table by it; it must be set before anything is
// drawn.
int16_t screen_encoding = _32bit_encoding;

// Builds an 8 by 8 bitmap in record, with its texels held apart in texels. The resize zeroes the
// fields of a new record that aren't set here.
bitmap_data *texture(std::vector<uint8_t> &record, std::vector<uint8_t> &texels, int16_t flags, int bytes)
{
	record.resize(sizeof_bitmap_record(8, 0));
	bitmap_data *bitmap = reinterpret_cast<bitmap_data *>(record.data());
	bitmap->width = bitmap->height = 8;
	bitmap->width_bits = bitmap->height_bits = 3;
	bitmap->flags = flags;
	bitmap->bytes_per_row = int16_t(8 * bytes);
	texels.resize(size_t(64 * bytes));
	// The multiplication wraps within a byte: texel byte 7 is 259, stored as 3.
	for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 37);
	for (int y = 0; y < 8; ++y) bitmap->row_addresses[y] = texels.data() + y * 8 * bytes;
	return bitmap;
}

void make_fixtures(void)
{
	fixture = new fixtures;
	fixture->plain = texture(fixture->plain_record, fixture->plain_texels, _power_of_two_flag, 1);
	fixture->four = texture(fixture->four_record, fixture->four_texels, _power_of_two_flag | _4bit_transparency_encoded_flag, 2);
	// The light mask shares four_texels. Both calls ask for 128 bytes, so the second resize moves
	// nothing and the rows of the first bitmap stay valid.
	fixture->light = texture(fixture->light_record, fixture->four_texels, _power_of_two_flag | _4bit_light_mask_encoded_flag, 2);
	fixture->sprite_record.resize(sizeof_bitmap_record(8, 0));
	fixture->sprite = reinterpret_cast<bitmap_data *>(fixture->sprite_record.data());
	fixture->sprite->width = fixture->sprite->height = 8;
	fixture->sprite->flags = _1bit_transparency_encoded_flag;
	for (int y = 0; y < 8; ++y)
	{
		// An encoded row is a header, two spans and then six texels: columns 0 to 2 and 5 to 7 are
		// drawn, and 3 and 4 are the hole.
		std::vector<uint8_t> row(sizeof(encoded_span_header) + 2 * sizeof(encoded_span));
		encoded_span_header header = {2, 6};
		encoded_span spans[2] = {{0, 3}, {5, 8}};
		memcpy(row.data(), &header, sizeof(header));
		memcpy(row.data() + sizeof(header), spans, sizeof(spans));
		for (int x = 0; x < 6; ++x) row.push_back(uint8_t(1 + x));
		fixture->sprite_rows.push_back(row);
	}
	// The addresses must come from the stored copies, as the local row is gone after each pass.
	for (int y = 0; y < 8; ++y) fixture->sprite->row_addresses[y] = fixture->sprite_rows[size_t(y)].data();
	// Each table has 65536 entries, one for every 16-bit index. No byte in them equals GUARD_BYTE,
	// so a table value written into the guard band shows.
	fixture->shading16.assign(256 * 256, 0x1234);
	fixture->shading32.assign(256 * 256, 0x00123456u);
	fixture->blend.assign(256 * 256, 3);
}

// The low two bits of the identifier choose the bitmap: 0 plain, 1 four, 2 light, 3 sprite.
// Identifier 7 is the sprite too.
bool fuzz_texture(uint32_t identifier, const bitmap_data **bitmap, const void **shading)
{
	const bitmap_data *choices[4] = {fixture->plain, fixture->four, fixture->light, fixture->sprite};
	*bitmap = choices[identifier & 3];
	*shading = screen_encoding == _32bit_encoding ? static_cast<const void *>(fixture->shading32.data())
												  : static_cast<const void *>(fixture->shading16.data());
	return true;
}

// Coordinates reach 600 either way while the screen is at most 64 by 48, so triangles often cross
// its edges or miss it.
render_vertex *vertex(reader &in)
{
	render_vertex *v = render_new<render_vertex>();
	*v = {};
	v->screen = {int16_t(in.range(-600, 600)), int16_t(in.range(-600, 600))};
	return v;
}

// The screen rectangle and clip rows of a sprite or a fill, often off the screen.
template <typename rectangle_record>
void read_bounds(reader &in, rectangle_record *rectangle)
{
	// The ends are drawn independently, so a rectangle may be empty or reversed, and clip_top may
	// lie below clip_bottom.
	rectangle->x0 = int16_t(in.range(-200, 200));
	rectangle->x1 = int16_t(in.range(-200, 300));
	rectangle->y0 = int16_t(in.range(-200, 200));
	rectangle->y1 = int16_t(in.range(-200, 300));
	rectangle->clip_top = int16_t(in.range(-100, 100));
	rectangle->clip_bottom = int16_t(in.range(-100, 200));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096) return 0;
	// A null fixture marks the first run; the set-up is then kept for all later inputs.
	if (!fixture)
	{
		preinitialize_definitions();
		initialize_shapes(); // the transparency tables
		initialize_volatile_maps();
		initialize_render_memory_pool();
		make_fixtures();
		set_software_texture_source(fuzz_texture);
	}
	reader in = {data, size};
	const int16_t encodings[3] = {_16bit_555_encoding, _16bit_565_encoding, _32bit_encoding};
	screen_encoding = encodings[in.next(1) % 3];
	const int16_t width = int16_t(in.range(1, 64)), height = int16_t(in.range(1, 48));
	const int16_t depth = get_encoding_byte_depth(screen_encoding);
	// the outer buffer and the screen inside it
	const int16_t outer_width = int16_t(width + 2 * GUARD), outer_height = int16_t(height + 2 * GUARD);
	// The largest case is 96 by 80 pixels of 4 bytes, 30720 bytes in all.
	std::vector<uint8_t> buffer(size_t(outer_width) * size_t(outer_height) * size_t(depth), GUARD_BYTE);
	std::vector<uint8_t> record(sizeof_bitmap_record(height, 0));
	bitmap_data *screen = reinterpret_cast<bitmap_data *>(record.data());
	screen->width = width;
	screen->height = height;
	screen->encoding = screen_encoding;
	// The stride is that of the outer buffer, so stepping down a row skips the guard on both
	// sides.
	screen->bytes_per_row = int16_t(outer_width * depth);
	// For a 64-pixel width at 4 bytes, row 0 starts at (16 * 96 + 16) * 4 = 6208.
	for (int16_t y = 0; y < height; ++y)
		screen->row_addresses[y] = buffer.data() + (size_t(y + GUARD) * size_t(outer_width) + GUARD) * size_t(depth);
	for (int16_t y = 0; y < height; ++y) memset(screen->row_addresses[y], 0, size_t(width) * size_t(depth));

	// Set again for each input, since the entry size must follow the encoding just chosen.
	set_software_landscape_tables(screen_encoding == _32bit_encoding ? static_cast<const void *>(fixture->shading32.data())
																	 : static_cast<const void *>(fixture->shading16.data()),
		fixture->blend.data());
	set_software_textures_enabled(true);
	const rasterization_procs *procs = get_rasterization_procs(screen_encoding);
	new_render_scene(0);
	for (int surfaces = in.range(1, 6); surfaces > 0 && in.at < in.size; --surfaces)
	{
		// The mask drops every other bit, so the input can't disturb the type and subtype added
		// later.
		const uint16_t flags = uint16_t(in.next(2) & (_surface_transparent_flag | _surface_filtered_flag | _surface_mirror_horizontal_flag
			| _surface_mirror_vertical_flag | _surface_transparent_overlay_flag));
		const uint16_t transparency = uint16_t(in.next(2));
		switch (in.next(1) % 5)
		{
		case 0:
		case 1:
		case 2:
		{
			const uint16_t subtypes[3] = {_surface_subtype_mesh_triangle, _surface_subtype_model_triangle, _surface_subtype_object_triangle};
			const uint16_t subtype = subtypes[in.next(1) % 3];
			render_triangle *triangle = render_new<render_triangle>();
			*triangle = {};
			triangle->header.flags = build_surface_flag_word(flags, _surface_type_triangle, subtype);
			triangle->header.transparency = transparency;
			// A corner takes 8 bytes in order: 4 for its vertex, then 2 for each of the other
			// values.
			for (render_corner &corner : triangle->corners) corner = {vertex(in), uint16_t(in.next(2)), uint16_t(in.next(2))};
			triangle->bitmap_identifier = in.next(1);
			// The procedure must match the subtype stored in the flag word.
			if (subtype == _surface_subtype_mesh_triangle) procs->rasterize_mesh_triangle(screen, &triangle->header);
			else if (subtype == _surface_subtype_model_triangle) procs->rasterize_model_triangle(screen, &triangle->header);
			else procs->rasterize_triangle(screen, &triangle->header);
			break;
		}
		case 3:
		{
			render_rectangle *rectangle = render_new<render_rectangle>();
			*rectangle = {};
			rectangle->header.flags = build_surface_flag_word(flags, _surface_type_rectangle, _surface_subtype_object_rectangle);
			rectangle->header.transparency = transparency;
			read_bounds(in, rectangle);
			// Setting the low two bits makes fuzz_texture return the sprite, while the upper six
			// still vary: 0x10 becomes 0x13.
			rectangle->bitmap_identifier = 3 | (in.next(1) & 0xfc);
			procs->rasterize_rectangle(screen, &rectangle->header);
			break;
		}
		default:
		{
			render_filled_rectangle *fill = render_new<render_filled_rectangle>();
			*fill = {};
			// Fills ignore the flags drawn above, though their bytes have been consumed.
			fill->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_filled_rectangle);
			fill->header.transparency = transparency;
			read_bounds(in, fill);
			fill->color = {uint16_t(in.next(2)), uint16_t(in.next(2)), uint16_t(in.next(2)), 0};
			procs->rasterize_filled_rectangle(screen, &fill->header);
			break;
		}
		}
	}
	// nothing outside the screen
	for (int16_t y = 0; y < outer_height; ++y)
		for (int16_t x = 0; x < outer_width; ++x)
		{
			// With a width of 64, columns 16 to 79 are screen and the rest guard.
			if (x >= GUARD && x < GUARD + width && y >= GUARD && y < GUARD + height) continue;
			const uint8_t *pixel = buffer.data() + (size_t(y) * size_t(outer_width) + size_t(x)) * size_t(depth);
			for (int16_t b = 0; b < depth; ++b)
				if (pixel[b] != GUARD_BYTE) __builtin_trap();
		}
	return 0;
}
