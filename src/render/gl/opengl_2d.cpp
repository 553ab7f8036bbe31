// opengl_2d: see opengl_2d.h.

#include "opengl_2d.h"

#include <algorithm>

#include "errors.h"
#include "game.h"
#include "opengl_scene.h"
#include "opengl_shaders.h"
#include "services_shell.h"
#include "texture_cache.h"

namespace
{

// The bar pictures blend at 0.7 of full transparency (alpha 76).
constexpr uint16_t BAR_TRANSPARENCY = 45875;

// The put_ helpers only fill render_verts. The draw calls pass just a mode and a count, so the
// vertices must be in place, from index 0, before draw_arrays_opengl runs.
void put_screen_vertex(rendervert_t &vertex, const bitmap_data *destination, int32_t x, int32_t y)
{
	vertex.position[0] = x + destination->x0;
	vertex.position[1] = y + destination->y0;
	vertex.position[2] = 0;
	vertex.position[3] = 1;
}

// Reorders the packed colour into red, green, blue, alpha bytes: 0x80FF4000 becomes 255, 64, 0,
// 128.
void put_pel(rendervert_t &vertex, uint32_t pel)
{
	vertex.color[0] = uint8_t(pel >> 16);
	vertex.color[1] = uint8_t(pel >> 8);
	vertex.color[2] = uint8_t(pel);
	vertex.color[3] = uint8_t(pel >> 24);
}

void put_texture_coordinates(rendervert_t &vertex, float u, float v)
{
	vertex.texcoord[0] = u;
	vertex.texcoord[1] = v;
}

// For pictures, which bring their own colours: the vertex colour stays full and only alpha varies.
void put_white(rendervert_t &vertex, uint8_t alpha)
{
	vertex.color[0] = vertex.color[1] = vertex.color[2] = 255;
	vertex.color[3] = alpha;
}

// The fan of a rectangle's corners (left, top), (left, bottom), (right, bottom), (right, top).
void put_rectangle(const bitmap_data *destination, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
	put_screen_vertex(render_verts[0], destination, left, top);
	put_screen_vertex(render_verts[1], destination, left, bottom);
	put_screen_vertex(render_verts[2], destination, right, bottom);
	put_screen_vertex(render_verts[3], destination, right, top);
}

// Must follow the same corner order as put_rectangle, vertex by vertex; if only one of the two
// changed, the picture would come out turned or mirrored.
void put_texture_rectangle(float u0, float v0, float u1, float v1)
{
	put_texture_coordinates(render_verts[0], u0, v0);
	put_texture_coordinates(render_verts[1], u0, v1);
	put_texture_coordinates(render_verts[2], u1, v1);
	put_texture_coordinates(render_verts[3], u1, v0);
}

void assert_rasterizer_initialized(void)
{
	vassert(opengl_rasterizer_initialized(), "rasterizer_initialized");
}

} // namespace

void fill_rectangle_opengl(bitmap_data *destination, uint32_t pel, int16_t left, int16_t right, int16_t top, int16_t bottom)
{
	assert_rasterizer_initialized();
	// The parameters arrive as left, right, top, bottom, but the helper takes left, top, right,
	// bottom. All are integers, so the compiler would not notice a mix-up.
	put_rectangle(destination, left, top, right, bottom);
	for (int k = 0; k < 4; ++k) put_pel(render_verts[k], pel);
	// There is no depth test in this mode, so what is drawn later covers what was drawn earlier;
	// alpha blending lets the pel's top byte decide how much shows through.
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
}

void draw_line_opengl(bitmap_data *destination, uint32_t pel, const point2d *p0, const point2d *p1)
{
	assert_rasterizer_initialized();
	put_screen_vertex(render_verts[0], destination, p0->x, p0->y);
	put_screen_vertex(render_verts[1], destination, p1->x, p1->y);
	put_pel(render_verts[0], pel);
	put_pel(render_verts[1], pel);
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	draw_arrays_opengl(GL_LINE_STRIP, 2);
}

void fill_polygon_opengl(bitmap_data *destination, uint32_t pel, const point2d *vertices, int16_t vertex_count)
{
	assert_rasterizer_initialized();
	// Fewer than three points enclose no area. This also stops a negative count before it reaches
	// the loop.
	if (!vertices || vertex_count < 3) return;
	// The shared vertex array bounds the polygon; points beyond its size are dropped.
	const int32_t count = std::min<int32_t>(vertex_count, RENDER_VERTS_COUNT);
	for (int32_t k = 0; k < count; ++k)
	{
		put_screen_vertex(render_verts[k], destination, vertices[k].x, vertices[k].y);
		put_pel(render_verts[k], pel);
	}
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	// A convex polygon: one triangle, or one fan.
	draw_arrays_opengl(count == 3 ? GL_TRIANGLES : GL_TRIANGLE_FAN, count);
}

// The character code is ignored: the glyph is picked by its position in the font texture, and its
// width and height serve for both texture and screen, so text is never scaled.
void draw_character_to_opengl_frame_buffer(bitmap_data *destination, int16_t, uint32_t color, int16_t screen_x, int16_t screen_y,
	int16_t texture_x, int16_t texture_y, int16_t width, int16_t height)
{
	// Must come before the reads below, which take the texture and its OpenGL name from the
	// updated header. If either is still missing, the character is not drawn.
	update_preallocated_texture(&font_texture_opengl, false);
	const cached_texture_data *texture = font_texture_opengl.texture;
	if (!texture || !font_texture_opengl.user_data) return;
	bind_texture_unit_opengl(0, GLint(font_texture_opengl.user_data));
	// Pixel positions become texture coordinates as bias + texel * pixel. With a bias of 0 and a
	// texel of 1/256, a glyph at 32 that is 8 wide spans 0.125 to 0.15625.
	put_texture_rectangle(texture->u_bias + texture->u_texel * float(texture_x), texture->v_bias + texture->v_texel * float(texture_y),
		texture->u_bias + texture->u_texel * float(texture_x + width), texture->v_bias + texture->v_texel * float(texture_y + height));
	put_rectangle(destination, screen_x, screen_y, screen_x + width, screen_y + height);
	for (int k = 0; k < 4; ++k) put_pel(render_verts[k], color);
	set_render_mode_opengl(_shader_basic_texture, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
}

void stretch_copy_bitmap_opengl(bitmap_data *destination, bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const rectangle2d *destination_rectangle, uint16_t transparency, bool)
{
	if (!source) return;
	cached_texture_descriptor descriptor = {0, source, nullptr, source_color_table, 0};
	const cached_texture_data *texture = texture_cache_lookup(&descriptor);
	if (!texture) return;
	bind_texture_unit_opengl(0, GLint(texture->user_data));
	// Only up to the source's edge is sampled.
	const rectangle2d &s = *source_rectangle;
	put_texture_rectangle(texture->u_bias + texture->u_texel * float(s.left), texture->v_bias + texture->v_texel * float(s.top),
		texture->u_bias + texture->u_texel * float(std::min(s.right, source->width)),
		texture->v_bias + texture->v_texel * float(std::min(s.bottom, source->height)));
	const rectangle2d &d = *destination_rectangle;
	put_rectangle(destination, d.left, d.top, d.right, d.bottom);
	// Transparency is turned into alpha by its high byte: 0 gives 255, 32768 gives 127 and 65535
	// gives 0.
	for (int k = 0; k < 4; ++k) put_white(render_verts[k], uint8_t(255 - transparency / 256));
	// Always filtered linearly: `smooth` changes nothing.
	set_render_mode_opengl(_shader_basic_texture, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
}

void draw_bitmap_opengl(bitmap_data *bitmap, const rectangle2d *bounds, uint16_t transparency)
{
	if (!bitmap || !bitmap->row_addresses[0]) return;
	// 0 is a case of its own because the formula would give 254 for it, not 255. BAR_TRANSPARENCY
	// gives 255 * 19660 / 65536 = 76.
	const uint8_t alpha = transparency ? uint8_t(255 * (65535 - uint32_t(transparency)) / 65536) : 255;
	const int16_t blend = transparency ? _blend_mode_alpha : _blend_mode_replace;
	// The picture's change is remembered for its tiles and cleared on it.
	const int16_t changed = int16_t(bitmap->flags & _bitmap_changed_flag);
	// Cleared once here, before the loop, so the saved copy must reach every tile; otherwise only
	// the first could learn of the change.
	bitmap->flags = int16_t(bitmap->flags & ~_bitmap_changed_flag);

	// The area of `bounds`, never past the picture's own pixels.
	const int32_t width = std::min<int32_t>(bounds->right - bounds->left, bitmap->width);
	const int32_t height = std::min<int32_t>(bounds->bottom - bounds->top, bitmap->height);
	// A picture 640 wide is cut into columns of 256, 256 and 128. Empty or inverted bounds give a
	// size of 0 or less, and nothing is drawn.
	for (int32_t tile_top = 0; tile_top < height; tile_top += OPENGL_PICTURE_TILE_SIZE)
		for (int32_t tile_left = 0; tile_left < width; tile_left += OPENGL_PICTURE_TILE_SIZE)
		{
			const int32_t tile_width = std::min<int32_t>(OPENGL_PICTURE_TILE_SIZE, width - tile_left);
			const int32_t tile_height = std::min<int32_t>(OPENGL_PICTURE_TILE_SIZE, height - tile_top);
			bitmap_data tile;
			// Rows advance by the whole picture's stride, and columns by the pixel size as a
			// shift: column 256 with an upshift of 2 lies 1024 bytes in.
			uint8_t *pixels = bitmap->row_addresses[0] + ptrdiff_t(tile_top) * bitmap->bytes_per_row + (ptrdiff_t(tile_left) << bitmap->pixel_upshift);
			// The tile is a temporary header over the picture's own pixels, not a copy. It keeps
			// the full stride, so each of its rows skips the neighbouring tiles.
			initialize_bitmap_data_lite(&tile, pixels, int16_t(tile_width), int16_t(tile_height), bitmap->bytes_per_row, bitmap->encoding);
			tile.flags = int16_t(tile.flags | changed);
			// The lookup goes by pixels because the header is a local variable that can sit at the
			// same address for every tile.
			cached_texture_descriptor descriptor = {0, &tile, nullptr, nullptr, _texture_lookup_by_pixels_flag};
			const cached_texture_data *texture = texture_cache_lookup(&descriptor);
			// Only this tile is left out; the others are still drawn.
			if (!texture) continue;
			bind_texture_unit_opengl(0, GLint(texture->user_data));
			const int32_t left = bounds->left + tile_left, top = bounds->top + tile_top;
			// Screen coordinates: the pictures lie on the screen itself, not a destination.
			const int32_t corners[4][2] = {{left, top}, {left, top + tile_height}, {left + tile_width, top + tile_height}, {left + tile_width, top}};
			for (int k = 0; k < 4; ++k)
			{
				rendervert_t &vertex = render_verts[k];
				vertex.position[0] = corners[k][0];
				vertex.position[1] = corners[k][1];
				vertex.position[2] = 0;
				vertex.position[3] = 1;
				put_white(vertex, alpha);
			}
			// The tile starts at the texture's origin and reaches only to the scale factors, which
			// need not be 1.
			put_texture_rectangle(0, 0, texture->u_scale, texture->v_scale);
			set_render_mode_opengl(_shader_basic_texture, _projection_mode_ortho, _depth_mode_none, blend);
			// Drawn inside the loop, as the next tile overwrites the same four vertices and binds
			// another texture.
			draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
		}
}

void download_control_or_status_bar_opengl(const render_dialog_rasterization *dialog_rasterization, int16_t)
{
	// Status bar (0) and control bar (3) are drawn alike.
	if (!dialog_rasterization || !dialog_rasterization->bitmap) return;
	rectangle2d bounds;
	render_get_dialog_bounds(dialog_rasterization->dialog, &bounds);
	// The player's preference chooses between a blended bar and an opaque one; passing 0 makes
	// draw_bitmap_opengl replace what lies beneath.
	const bool blended = (game_preferences_flags() & _game_pref_use_transparency_flag) != 0;
	draw_bitmap_opengl(dialog_rasterization->bitmap, &bounds, blended ? BAR_TRANSPARENCY : 0);
}
