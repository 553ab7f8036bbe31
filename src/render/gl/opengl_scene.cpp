// opengl_scene: see opengl_scene.h.
//
// Vertices are filled into render_verts (24576 of them, 8192 triangles)
// and drawn with one glDrawArrays a batch; the render-mode tracker
// (opengl_shaders.h) filters every state change. The projections are
// computed here (the matrices glOrtho and glFrustum would make), so no
// matrix is read back from the driver.

#include "opengl_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detail_maps.h"
#include "errors.h"
#include "fonts.h"
#include "hardware_rasterizer.h"
#include "landscape_maps.h"
#include "mesh.h"
#include "mesh_region.h"
#include "opengl_context.h"
#include "opengl_services.h"
#include "opengl_shaders.h"
#include "radix_sort.h"
#include "render_memory.h"
#include "render_services.h"
#include "render_sort.h"

// Draws a view's surfaces through OpenGL and sets up and tears down the GL state they need for a
// map. Map setup creates the context, vertex pointers, shaders and texture cache; the mesh
// parameters then settle fog and the colour-map textures. A frame computes its projections,
// refreshes changed colour maps and takes one of two paths: category batches with a depth buffer,
// or a walk back from the last surface in three passes. Both share render_verts,
// current_tint_shader and the depth modes in opengl_scene_globals, so texture lookup must precede
// corner filling, and the depth modes must be set before a helper draws.
preallocated_texture font_texture_opengl;

namespace
{

// These planes, WORLD_TO_CELLS and the 0 to 32767 orthographic range are baked into the constants
// of orthographic_depth_of_viewer_depth, and the frame setup halves the view window to suit a near
// plane of 0.5. Changing one means recomputing the rest.
constexpr float NEAR_PLANE = 0.5f, FAR_PLANE = 360.0f; // cells
constexpr float WORLD_TO_CELLS = 1.0f / 512;
constexpr uint32_t MODEL_CHUNK_MASK = 0x1FFFFFFF; // the identifier without its colour-table permutation
constexpr int32_t FLATTENED_MESH_DEPTH_OFFSET = 128; // world units: mesh triangles behind objects
// Turns a layer's corner bit into a vertex colour byte: 0 for no detail at that corner, 255 for
// full detail, interpolated across the triangle.
constexpr uint8_t zero_one[2] = {0, 255};

// State shared by the frame entry point and the draw helpers. The helpers read the three depth
// modes from here instead of taking an argument, so the running path sets them first. The view
// pointer is borrowed and goes back to null when the frame's drawing ends.
struct opengl_scene_globals_data
{
	bool rasterizer_initialized;
	uint32_t frame_index;
	bool rasterizing_scene;
	view_data *view; // the frame's
	int16_t filled_rectangle_depth_mode, rectangle_depth_mode, model_triangle_depth_mode;
	float flat_vertices[RENDER_VERTS_COUNT * 3]; // the flattened-depth passes without shaders
} opengl_scene_globals;

// Read afresh on each call, whereas the vertex pointers and shaders are set up at map start; the
// two agree as long as the preference stays the same for the whole map.
bool shaders_on(void)
{
	return gl_prefs.UseShaders != 0;
}

// ---------------------------------------------------------------- matrices

void identity_matrix(float m[16])
{
	for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Column-major, with the translation in elements 12 to 14. Passing bottom = height and top = 0
// turns y over: for height 480, row 0 maps to 1 and row 480 to -1, so y counts down the window as
// screen rows do.
void ortho_matrix(float m[16], double left, double right, double bottom, double top, double near_value, double far_value)
{
	for (int i = 0; i < 16; ++i) m[i] = 0;
	m[0] = float(2 / (right - left));
	m[5] = float(2 / (top - bottom));
	m[10] = float(-2 / (far_value - near_value));
	m[12] = float(-(right + left) / (right - left));
	m[13] = float(-(top + bottom) / (top - bottom));
	m[14] = float(-(far_value + near_value) / (far_value - near_value));
	m[15] = 1;
}

// Column-major. The -1 in element 11 makes clip w equal to -z, which is why points in front of the
// viewer have negative z throughout. Elements 8 and 9 shift an off-centre window; element 9 is
// also needed later to turn rows back into viewer y.
void frustum_matrix(float m[16], double left, double right, double bottom, double top, double near_value, double far_value)
{
	for (int i = 0; i < 16; ++i) m[i] = 0;
	m[0] = float(2 * near_value / (right - left));
	m[5] = float(2 * near_value / (top - bottom));
	m[8] = float((right + left) / (right - left));
	m[9] = float((top + bottom) / (top - bottom));
	m[10] = float(-(far_value + near_value) / (far_value - near_value));
	m[11] = -1;
	m[14] = float(-2 * far_value * near_value / (far_value - near_value));
}

// ---------------------------------------------------------------- vertices

inline void put_position(rendervert_t &vertex, int32_t x, int32_t y, int32_t z, int32_t w)
{
	vertex.position[0] = x;
	vertex.position[1] = y;
	vertex.position[2] = z;
	// Not a plain homogeneous coordinate everywhere: with shaders the flat-depth and sprite passes
	// put a viewer depth here. Without shaders the position pointer has three components and w is
	// not read.
	vertex.position[3] = w;
}

inline void put_color(rendervert_t &vertex, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	vertex.color[0] = red;
	vertex.color[1] = green;
	vertex.color[2] = blue;
	vertex.color[3] = alpha;
}

// Copies what source_tinted_texture_opengl last left in current_tint_shader, so that lookup must
// already have run for the bitmap being drawn.
inline void put_tint(rendervert_t &vertex)
{
	memcpy(vertex.tint_kpqr, current_tint_shader.kpqr, 4);
	memcpy(vertex.color, current_tint_shader.xyza, 4);
}

// An unchecked cast: the caller must have established that the surface is a triangle subtype.
const render_triangle *triangle_of(const render_surface *surface)
{
	return reinterpret_cast<const render_triangle *>(surface);
}

// A landscape corner: its viewer-space point, the colour-map coordinates, white.
void put_mesh_corner(rendervert_t &vertex, const render_corner &corner)
{
	const world_point3d &p = corner.vertex->p;
	put_position(vertex, p.x, p.y, p.z, 1);
	vertex.texcoord[0] = float(corner.u) * mesh_texcoord_scale;
	vertex.texcoord[1] = float(corner.v) * mesh_texcoord_scale;
	put_color(vertex, 255, 255, 255, 255);
}

// A textured triangle's corner: its point, the texture coordinates, the tint.
void put_model_corner(rendervert_t &vertex, const render_corner &corner)
{
	const world_point3d &p = corner.vertex->p;
	put_position(vertex, p.x, p.y, p.z, 1);
	// Texture coordinates are fixed-point fractions, with 65535 standing for 1.0.
	vertex.texcoord[0] = float(corner.u) / 65535;
	vertex.texcoord[1] = float(corner.v) / 65535;
	put_tint(vertex);
}

// The texture record keeps its GL name in user_data; it is fetched at bind time, so a recreated
// texture is picked up.
GLint color_map_texture(void)
{
	return GLint(volatile_cmap_texture_opengl.user_data);
}

// The GL name of a detail texture (a preallocated texture record), 0 for none.
GLint detail_texture(uint32_t index)
{
	const preallocated_texture *texture = static_cast<const preallocated_texture *>(detail_maps_globals.hardware_format_detail_textures[index & 127]);
	return texture ? GLint(texture->user_data) : 0;
}

// Three seven-bit texture indices sit above the weights: layer 1 in bits 9-15, layer 2 in bits
// 16-22, layer 3 in bits 23-29. A detail word of 0x20A00 holds texture 5 for layer 1 and texture 2
// for layer 2.
uint32_t detail_index(uint32_t detail, int32_t layer) // layer 1-3
{
	return (detail >> (9 + 7 * (layer - 1))) & 127;
}

// The low nine bits hold three per layer, and bit k of a group belongs to corner k. In 0x2B, layer
// 1 gives 3 (corners 0 and 1) and layer 2 gives 5 (corners 0 and 2).
uint32_t layer_weights(uint32_t detail, int32_t layer) // three corner bits
{
	return (detail >> (3 * (layer - 1))) & 7;
}

// Bakes the texture's scales into the second coordinate pair, as the callers draw one layer at a
// time. rasterize_detail_chunk leaves the scaling to the texture matrix instead; the negated x
// must match in both or the detail would be mirrored between paths.
void put_detail_coordinates(rendervert_t &vertex, const render_corner &corner, uint32_t index)
{
	const float *scales = detail_maps_globals.detail_texture_scales[index & 127];
	vertex.texcoord[2] = -scales[0] * float(corner.vertex->mesh_vertex.x);
	vertex.texcoord[3] = scales[1] * float(corner.vertex->mesh_vertex.y);
}

// ---------------------------------------------------------------- landscape chunks

void rasterize_mesh_chunk(void *, render_surface **surfaces, int32_t count)
{
	// Projection, depth and blend were set by rasterize_mesh_category; this changes just the
	// texture and the shader mode. Three vertices a triangle go into render_verts, so count must
	// stay within MAXIMUM_TRIANGLES_PER_BATCH.
	bind_texture_unit_opengl(0, color_map_texture());
	set_shader_mode_opengl(_shader_mesh_0);
	for (int32_t i = 0; i < count; ++i)
		for (int32_t k = 0; k < 3; ++k) put_mesh_corner(render_verts[3 * i + k], triangle_of(surfaces[i])->corners[k]);
	draw_arrays_opengl(GL_TRIANGLES, 3 * count);
}

// Shaders: the chunk shares its detail indices; layers sample through unit 0's texture matrix.
void rasterize_detail_chunk(void *, render_surface **surfaces, int32_t count)
{
	const uint32_t first = triangle_of(surfaces[0])->detail;
	// Counts an unbroken run of usable layers from layer 1. A layer without corner weights or
	// without a texture ends it, so with layers 1 and 3 usable but 2 empty the result is 1.
	int32_t layers = 0;
	for (int32_t layer = 1; layer <= 3; ++layer)
		if (layer_weights(first, layer) && detail_texture(detail_index(first, layer))) layers = layer;
		else break;

	float matrix[16] = {};
	// The matrix is a parameter table of four columns: column 0 passes u and v through unscaled,
	// and column n holds layer n's two scales in its third and fourth elements. Columns of unused
	// layers stay zero.
	matrix[0] = matrix[1] = 1;
	for (int32_t layer = 1; layer <= layers; ++layer)
	{
		const float *scales = detail_maps_globals.detail_texture_scales[detail_index(first, layer)];
		matrix[4 * layer + 2] = scales[0];
		matrix[4 * layer + 3] = scales[1];
	}
	load_texture_matrix_opengl(matrix);
	bind_texture_unit_opengl(0, color_map_texture());
	for (int32_t layer = 1; layer <= layers; ++layer) bind_texture_unit_opengl(int16_t(layer), detail_texture(detail_index(first, layer)));
	// Adding the layer count selects the shader, so the modes for zero to three layers must stay
	// consecutive in the enumeration.
	set_shader_mode_opengl(int16_t(_shader_mesh_0 + layers));

	for (int32_t i = 0; i < count; ++i)
	{
		const render_triangle *triangle = triangle_of(surfaces[i]);
		for (int32_t k = 0; k < 3; ++k)
		{
			rendervert_t &vertex = render_verts[3 * i + k];
			const render_corner &corner = triangle->corners[k];
			put_mesh_corner(vertex, corner);
			// p = -x, q = y of the cell corner: the matrix scales them per layer.
			vertex.texcoord[2] = -float(corner.vertex->mesh_vertex.x);
			vertex.texcoord[3] = float(corner.vertex->mesh_vertex.y);
			// Red, green and blue carry the weights of layers 1, 2 and 3, overwriting the white
			// from put_mesh_corner. Channels beyond the layer count keep 255.
			for (int32_t layer = 1; layer <= layers; ++layer) vertex.color[layer - 1] = zero_one[(layer_weights(triangle->detail, layer) >> k) & 1];
		}
	}
	draw_arrays_opengl(GL_TRIANGLES, 3 * count);
}

// Without shaders: the plain passes, then each detail texture's layers blended, in batches.
void rasterize_mesh_multipass_2tmu(void *, render_surface **surfaces, int32_t count)
{
	count = std::min<int32_t>(count, 65535); // a key holds the triangle in 16 bits
	// Room for four keys a triangle, one plain and three detail, times three: the keys themselves
	// and the two scratch arrays of the radix sort.
	uint32_t *keys = static_cast<uint32_t *>(render_temporary(size_t(count) * 4 * 3 * sizeof(uint32_t)));
	uint32_t *temp0 = keys + size_t(count) * 4, *temp1 = temp0 + size_t(count) * 4;
	int32_t key_count = 0;
	for (int32_t i = 0; i < count; ++i)
	{
		const uint32_t detail = triangle_of(surfaces[i])->detail;
		// Bit 30 asks for the plain colour-map pass, keyed with texture 0 and layer 0. Triangle 5
		// gives 0x00000500 for it, and 0x03000501 for its layer 1 with texture 3.
		if (detail & (1u << 30)) keys[key_count++] = uint32_t(i) << 8;
		for (int32_t layer = 1; layer <= 3; ++layer)
		{
			const uint32_t index = detail_index(detail, layer);
			// Index 0 marks the end of the layers, and it must not become a detail key because
			// flush takes index 0 for the plain pass.
			if (!index) break;
			keys[key_count++] = (index << 24) + (uint32_t(i) << 8) + uint32_t(layer);
		}
	}
	// The loop below needs the keys in ascending texture order: the plain triangles come first and
	// replace what is there before details blend over them, and triangles with the same detail
	// texture sit together for one bind.
	fastradix(keys, temp0, temp1, key_count, 3, radix_mode_keys);

	int32_t batch = 0;
	uint32_t batch_index = 0;
	// Draws the pending triangles with the state for batch_index, which is captured by reference
	// and must still name their texture. An empty batch is a no-op, so the call after the loop
	// needs no check.
	auto flush = [&]() {
		if (!batch) return;
		bind_texture_unit_opengl(0, color_map_texture());
		if (batch_index == 0)
		{
			set_render_mode_opengl(_shader_mesh_0, _projection_mode_perspective, _depth_mode_full, _blend_mode_replace);
		}
		else
		{
			bind_texture_unit_opengl(1, detail_texture(batch_index));
			set_render_mode_opengl(_shader_fixed_multitexture, _projection_mode_perspective, _depth_mode_full, _blend_mode_alpha);
		}
		draw_arrays_opengl(GL_TRIANGLES, 3 * batch);
		batch = 0;
	};
	for (int32_t k = 0; k < key_count; ++k)
	{
		const uint32_t key = keys[k];
		const uint32_t index = key >> 24;
		// Flushes before batch_index takes the new value, or the pending triangles would be drawn
		// with the next texture. A full batch is flushed too, since render_verts has no room for
		// another triangle.
		if (batch && (index != batch_index || batch == MAXIMUM_TRIANGLES_PER_BATCH)) flush();
		batch_index = index;
		const render_triangle *triangle = triangle_of(surfaces[(key >> 8) & 0xFFFF]);
		const int32_t layer = int32_t(key & 0xFF);
		if (layer)
		{
			vassert(detail_index(triangle->detail, layer) == index, "tex == detail_index");
		}
		for (int32_t c = 0; c < 3; ++c)
		{
			rendervert_t &vertex = render_verts[3 * batch + c];
			put_mesh_corner(vertex, triangle->corners[c]);
			if (layer)
			{
				put_detail_coordinates(vertex, triangle->corners[c], index);
				// The blend is by alpha, so the corner's weight goes there: 255 lays the detail
				// on, 0 leaves the colour below.
				vertex.color[3] = zero_one[(layer_weights(triangle->detail, layer) >> c) & 1];
			}
		}
		++batch;
	}
	flush();
}

void rasterize_mesh_category(int16_t category_index)
{
	surface_category *category = get_surface_category(category_index);
	if (!category || !category->count) return;
	// Set once for the category; the shader chunk callbacks then change just the shader mode. The
	// multipass callback sets its own state for each batch.
	set_render_mode_opengl(_shader_mesh_0, _projection_mode_perspective, _depth_mode_full, _blend_mode_replace);
	if (detail_maps_active())
	{
		if (shaders_on())
		{
			rasterize_surface_category(nullptr, category, MAXIMUM_TRIANGLES_PER_BATCH, true, 0, rasterize_detail_chunk);
			// The detail chunks leave their scale table in unit 0's texture matrix; later passes
			// sampling through that unit would get distorted coordinates without this reset.
			reset_texture_matrix_opengl();
		}
		else
		{
			// With -1 the batching is left to the callback, which sorts first and then splits the
			// triangles itself.
			rasterize_surface_category(nullptr, category, -1, false, 0, rasterize_mesh_multipass_2tmu);
		}
	}
	else
	{
		rasterize_surface_category(nullptr, category, MAXIMUM_TRIANGLES_PER_BATCH, false, 0, rasterize_mesh_chunk);
	}
}

// ---------------------------------------------------------------- models, sprites, rectangles

void rasterize_model_texture_chunk(void *, render_surface **surfaces, int32_t count)
{
	// The first triangle's bitmap stands for the chunk. When the lookup fails the chunk is
	// skipped, because the bound texture and the tint would still be those of an earlier draw.
	if (!source_tinted_texture_opengl(triangle_of(surfaces[0])->bitmap_identifier,
			_texture_premultiply_flag | _texture_mipmaps_flag | _texture_anisotropic_flag, 0))
		return;
	for (int32_t i = 0; i < count; ++i)
		for (int32_t k = 0; k < 3; ++k) put_model_corner(render_verts[3 * i + k], triangle_of(surfaces[i])->corners[k]);
	draw_arrays_opengl(GL_TRIANGLES, 3 * count);
}

// Every pixel of a surface at one depth: its z (less 128 for the landscape).
void rasterize_depth_chunk(void *context, render_surface **surfaces, int32_t count)
{
	// The context is used as a flag: its address means nothing beyond being null or not.
	const bool real_depths = context != nullptr; // opaque objects under shaders, world texture mode
	const bool mesh = render_surface_subtype(surfaces[0]) == _surface_subtype_mesh_triangle;
	// Without shaders no w reaches the pipeline, so the flat depth has to be put into the position
	// itself, in a separate float array.
	const bool packed = !real_depths && !shaders_on();
	for (int32_t i = 0; i < count; ++i)
	{
		const render_triangle *triangle = triangle_of(surfaces[i]);
		const int32_t z = triangle->header.z - (mesh ? FLATTENED_MESH_DEPTH_OFFSET : 0);
		for (int32_t k = 0; k < 3; ++k)
		{
			const world_point3d &p = triangle->corners[k].vertex->p;
			const int32_t vertex = 3 * i + k;
			if (packed)
			{
				// The same screen position at the flat depth.
				float *flat = &opengl_scene_globals.flat_vertices[3 * vertex];
				// Scaling x, y and z by the same factor moves the point along its line of sight,
				// so it covers the same pixel. A corner at (200, 100, -1000) with flat depth -1500
				// becomes (300, 150, -1500). A zero z would divide by zero, so it keeps a scale of
				// 1.
				const float scale = p.z ? float(z) / float(p.z) : 1.0f;
				flat[0] = float(p.x) * scale;
				flat[1] = float(p.y) * scale;
				flat[2] = float(z);
			}
			else
			{
				put_position(render_verts[vertex], p.x, p.y, p.z, real_depths ? 1 : z);
			}
		}
	}
	// The position pointer is swapped to the float array for this one draw and then put back to
	// the layout set_vertex_arrays chose; left as it was, later draws would read stale flat
	// positions. Three components are right here because packed implies shaders are off.
	if (packed)
	{
		gl.VertexPointer(3, GL_FLOAT, 0, opengl_scene_globals.flat_vertices);
		draw_arrays_opengl(GL_TRIANGLES, 3 * count);
		gl.EnableClientState(GL_VERTEX_ARRAY);
		gl.VertexPointer(3, GL_INT, sizeof(rendervert_t), render_verts[0].position);
	}
	else
	{
		draw_arrays_opengl(GL_TRIANGLES, 3 * count);
	}
}

// Draws one triangle with its own texture, tint and state, for the passes where surface order
// matters more than batching.
void rasterize_opengl_model_triangle(const render_surface *surface)
{
	const render_triangle *triangle = triangle_of(surface);
	if (!source_tinted_texture_opengl(triangle->bitmap_identifier, _texture_premultiply_flag | _texture_mipmaps_flag | _texture_anisotropic_flag,
			surface->transparency))
		return;
	for (int32_t k = 0; k < 3; ++k) put_model_corner(render_verts[k], triangle->corners[k]);
	int16_t depth = opengl_scene_globals.model_triangle_depth_mode;
	// A transparent triangle is still tested but leaves the depth buffer alone, so it does not
	// hide what is drawn behind it later.
	if (render_surface_flags(surface) & _surface_transparent_flag) depth = int16_t(depth & ~_depth_mode_write);
	set_render_mode_opengl(_shader_world_texture, _projection_mode_perspective, depth, _blend_mode_premultiplied_alpha);
	draw_arrays_opengl(GL_TRIANGLES, 3);
}

// The view's up vector in viewer space (its rotation's third row, y and z).
void view_up(const view_data *view, float *up_y, float *up_z)
{
	*up_y = float(view->world_to_viewer_rotation.n[2][1]);
	*up_z = float(view->world_to_viewer_rotation.n[2][2]);
}

void rasterize_opengl_rectangle(const view_data *view, const render_surface *surface)
{
	const render_rectangle *rectangle = reinterpret_cast<const render_rectangle *>(surface);
	const rectangle2d_32 &r = rectangle->viewer_rect;
	const int32_t real_top = std::min<int32_t>(r.top, rectangle->viewer_clip_top);
	const int32_t real_bottom = std::max<int32_t>(r.bottom, rectangle->viewer_clip_bottom);
	// Viewer y runs up, so a visible sprite has its top above its bottom. Sprites clipped away or
	// without width stop here, which also keeps degenerate ones from reaching the divisions below.
	if (!(real_top > real_bottom && r.right > r.left)) return;
	cached_texture_data *texture = source_tinted_texture_opengl(rectangle->bitmap_identifier,
		_texture_premultiply_flag | _texture_border_flag | _texture_mipmaps_flag, surface->transparency);
	if (!texture) return;

	// Half a texel in viewer units (hy is negative: y runs up).
	const int32_t width = texture->bitmap && texture->bitmap->width > 0 ? texture->bitmap->width : 1;
	const int32_t height = texture->bitmap && texture->bitmap->height > 0 ? texture->bitmap->height : 1;
	// Integer division twice over: a sprite 1000 units wide with a 10-texel bitmap gets hx = 50.
	// The missing-bitmap case uses size 1 to avoid dividing by zero.
	const int32_t hx = ((r.right - r.left) / width) / 2, hy = ((r.bottom - r.top) / height) / 2;
	const int32_t left = r.left - hx, right = r.right + hx;
	// The quad grows by half a texel on each side, but not past the clip lines. Because hy is
	// negative, subtracting it raises the top and adding it lowers the bottom.
	const int32_t top = std::min<int32_t>(real_top - hy, rectangle->viewer_clip_top);
	const int32_t bottom = std::max<int32_t>(real_bottom + hy, rectangle->viewer_clip_bottom);

	float u_left = texture->u_bias, u_right = texture->u_bias + texture->u_scale;
	// Swapping the two u values mirrors the image while the corner order stays the same.
	if (render_surface_flags(surface) & _surface_mirror_horizontal_flag) std::swap(u_left, u_right);
	const float span = float(r.bottom - r.top);
	float v_top, v_bottom;
	if (render_surface_flags(surface) & _surface_mirror_vertical_flag)
	{
		v_top = texture->v_bias + texture->v_scale * float(r.bottom - real_top) / span;
		v_bottom = texture->v_bias + texture->v_scale * float(r.bottom - real_bottom) / span;
	}
	else
	{
		// Clipping trims the texture in proportion. With r.top 100, r.bottom -100 and the top
		// clipped to 50, v_top is v_bias plus (50 - 100) / -200 = 0.25 of v_scale; the mirrored
		// branch gives 0.75.
		v_top = texture->v_bias + texture->v_scale * float(real_top - r.top) / span;
		v_bottom = texture->v_bias + texture->v_scale * float(real_bottom - r.top) / span;
	}

	const int32_t z = surface->z;
	int32_t w_top = z, w_bottom = z;
	if (shaders_on() && opengl_scene_globals.rectangle_depth_mode != _depth_mode_none)
	{
		// The perspective depth of a vertical plane through the object.
		float up_y, up_z;
		view_up(view, &up_y, &up_z);
		// Intersects the ray through an edge with the plane; the length of the up vector cancels
		// in the ratio. With up (1, 0.5), z -1000 and object y 0, an edge at y 200 gets -1000 /
		// -1100 x -1000, about -909: nearer than the object.
		const float num = up_y * float(z) - up_z * float(surface->obj_view_y);
		auto edge_w = [&](int32_t edge_y) {
			const float denominator = up_y * float(z) - up_z * float(edge_y);
			// The ray runs parallel to the plane and never meets it, so the object's own depth is
			// used.
			if (denominator == 0) return z;
			return int32_t(std::max(0.0f, num / denominator) * float(z));
		};
		w_top = edge_w(top);
		w_bottom = edge_w(bottom);
	}

	// Screen x, y and z use the object's single depth; the per-edge depth travels in w alone, so
	// the sprite keeps its shape while its depth test follows the tilted plane.
	rendervert_t *v = render_verts;
	put_position(v[0], left, top, z, w_top), v[0].texcoord[0] = u_left, v[0].texcoord[1] = v_top;
	put_position(v[1], left, bottom, z, w_bottom), v[1].texcoord[0] = u_left, v[1].texcoord[1] = v_bottom;
	put_position(v[2], right, bottom, z, w_bottom), v[2].texcoord[0] = u_right, v[2].texcoord[1] = v_bottom;
	put_position(v[3], right, top, z, w_top), v[3].texcoord[0] = u_right, v[3].texcoord[1] = v_top;
	for (int k = 0; k < 4; ++k) put_tint(v[k]);
	set_render_mode_opengl(_shader_sprite, _projection_mode_perspective, opengl_scene_globals.rectangle_depth_mode,
		_blend_mode_premultiplied_alpha);
	draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
}

void rasterize_opengl_filled_rectangle(const view_data *view, const render_surface *surface)
{
	const render_filled_rectangle *rectangle = reinterpret_cast<const render_filled_rectangle *>(surface);
	// These are screen rows, which grow downwards, so here the clip raises top with max and lowers
	// bottom with min, the reverse of the viewer-space sprite.
	const int32_t top = std::max(rectangle->y0, rectangle->clip_top), bottom = std::min(rectangle->y1, rectangle->clip_bottom);
	if (!(top < bottom && rectangle->x0 < rectangle->x1)) return;
	// The rectangle is relative to the view's screen area while the orthographic projection covers
	// the whole window, hence the offset.
	const int32_t x0 = view->screen ? view->screen->x0 : 0, y0 = view->screen ? view->screen->y0 : 0;
	const uint8_t alpha = uint8_t((65535 - surface->transparency) / 256);

	const int32_t z = surface->z;
	int16_t depth = _depth_mode_none;
	int32_t z_top = z, z_bottom = z;
	// Negative z lies in front of the viewer and takes part in the depth test; zero or positive z
	// marks a rectangle drawn over the scene regardless of depth.
	if (z < 0)
	{
		depth = opengl_scene_globals.filled_rectangle_depth_mode;
		if (shaders_on() && depth != _depth_mode_none)
		{
			// Each edge at the orthographic depth equivalent to its perspective depth.
			const projection_mode_data &perspective = opengl_state.projections[_projection_mode_perspective];
			float up_y, up_z;
			view_up(view, &up_y, &up_z);
			const float num = up_y * float(z) - up_z * float(surface->obj_view_y);
			auto edge_z = [&](int32_t row) {
				// Turns the screen row into a viewer y at the object's depth, then meets the same
				// vertical plane as the sprites do. The result is converted because this quad is
				// drawn orthographically but must compare with depths written in perspective.
				const float viewer_y = float(z) * (perspective.unproject_y_bias + perspective.unproject_y_scale * float(row));
				const float denominator = up_y * float(z) - up_z * viewer_y;
				const float scale = denominator != 0 ? std::max(0.0f, num / denominator) : 1.0f;
				return orthographic_depth_of_viewer_depth(float(z) * scale);
			};
			z_top = edge_z(top);
			z_bottom = edge_z(bottom);
		}
	}
	rendervert_t *v = render_verts;
	put_position(v[0], x0 + rectangle->x0, y0 + top, z_top, 1);
	put_position(v[1], x0 + rectangle->x0, y0 + bottom, z_bottom, 1);
	put_position(v[2], x0 + rectangle->x1, y0 + bottom, z_bottom, 1);
	put_position(v[3], x0 + rectangle->x1, y0 + top, z_top, 1);
	for (int k = 0; k < 4; ++k)
		put_color(v[k], uint8_t(rectangle->color.red >> 8), uint8_t(rectangle->color.green >> 8), uint8_t(rectangle->color.blue >> 8), alpha);
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, depth, _blend_mode_alpha);
	draw_arrays_opengl(GL_TRIANGLE_FAN, 4);
}

// Draws the surfaces one by one in the order given, switching state as the subtype demands;
// blending depends on that order, so they are not regrouped by texture.
void rasterize_translucent(void *context, render_surface **surfaces, int32_t count)
{
	const view_data *view = static_cast<const view_data *>(context);
	for (int32_t i = 0; i < count; ++i)
	{
		const render_surface *surface = surfaces[i];
		switch (render_surface_subtype(surface))
		{
		case _surface_subtype_object_rectangle: rasterize_opengl_rectangle(view, surface); break;
		case _surface_subtype_filled_rectangle: rasterize_opengl_filled_rectangle(view, surface); break;
		case _surface_subtype_model_triangle:
		case _surface_subtype_object_triangle: rasterize_opengl_model_triangle(surface); break;
		default: break; // mesh triangles and text rectangles
		}
	}
}

void set_single_surface_depth_modes(int16_t mode)
{
	opengl_scene_globals.filled_rectangle_depth_mode = opengl_scene_globals.rectangle_depth_mode =
		opengl_scene_globals.model_triangle_depth_mode = mode;
}

// ---------------------------------------------------------------- the two paths

void rasterize_model_category(int16_t category_index, int16_t depth)
{
	surface_category *category = get_surface_category(category_index);
	if (!category || !category->count) return;
	// Projection, depth and blend hold for the whole category; the chunk callback just swaps
	// textures and fills vertices.
	set_render_mode_opengl(_shader_world_texture, _projection_mode_perspective, depth, _blend_mode_replace);
	rasterize_surface_category(nullptr, category, MAXIMUM_TRIANGLES_PER_BATCH, true, MODEL_CHUNK_MASK, rasterize_model_texture_chunk);
}

void rasterize_single_surface_category(view_data *view, int16_t category_index, int16_t depth)
{
	surface_category *category = get_surface_category(category_index);
	if (!category || !category->count) return;
	// The depth mode goes through the shared globals because the callback's context is already
	// taken by the view.
	set_single_surface_depth_modes(depth);
	rasterize_surface_category(view, category, -1, false, 0, rasterize_translucent);
}

void rasterize_scene_chunked(view_data *view, render_surface_list *)
{
	// Order matters: reflective objects and media are drawn first, reflections go over them with
	// no depth test, and the opaque objects and landscape then cover what they hide.
	rasterize_model_category(_surface_category_reflective_objects, _depth_mode_test);
	rasterize_mesh_category(_surface_category_media);
	rasterize_single_surface_category(view, _surface_category_reflections, _depth_mode_none);
	rasterize_model_category(_surface_category_opaque_objects, _depth_mode_full);
	rasterize_mesh_category(_surface_category_mesh);

	// The depth buffer again, one flat depth a surface, colours untouched.
	gl.Clear(GL_DEPTH_BUFFER_BIT);
	// The depth passes redraw the same triangles, so colour writes are off or they would overwrite
	// the finished picture.
	set_color_mask_opengl(false, false, false, false);
	surface_category *opaque = get_surface_category(_surface_category_opaque_objects);
	if (opaque->count)
	{
		set_render_mode_opengl(shaders_on() ? _shader_world_texture : _shader_depth, _projection_mode_perspective, _depth_mode_full,
			_blend_mode_replace);
		// Exists for its address alone, a non-null context that makes rasterize_depth_chunk keep
		// true depths. With shaders the opaque objects therefore keep per-pixel depth while the
		// landscape is flattened.
		static int real_depths;
		rasterize_surface_category(shaders_on() ? &real_depths : nullptr, opaque, MAXIMUM_TRIANGLES_PER_BATCH, false, 0, rasterize_depth_chunk);
	}
	surface_category *mesh = get_surface_category(_surface_category_mesh);
	if (mesh->count)
	{
		set_render_mode_opengl(_shader_depth, _projection_mode_perspective, _depth_mode_full, _blend_mode_replace);
		rasterize_surface_category(nullptr, mesh, MAXIMUM_TRIANGLES_PER_BATCH, false, 0, rasterize_depth_chunk);
	}
	// Alpha is never written from here on.
	set_color_mask_opengl(true, true, true, false);

	// Translucent surfaces come last, tested against the rebuilt depths.
	rasterize_single_surface_category(view, _surface_category_translucent_objects, _depth_mode_test);
}

// A landscape triangle of the painter's path: plain, then each detail layer blended.
void rasterize_sorted_mesh_triangle(const render_surface *surface)
{
	const render_triangle *triangle = triangle_of(surface);
	bind_texture_unit_opengl(0, color_map_texture());
	set_render_mode_opengl(_shader_fixed_multitexture, _projection_mode_perspective, _depth_mode_full, _blend_mode_alpha);
	// Refills the same three vertices for each layer, since the earlier draw has already consumed
	// them. Layer 0 is the plain colour map at white and full alpha.
	auto draw = [&](int32_t layer) {
		for (int32_t k = 0; k < 3; ++k)
		{
			rendervert_t &vertex = render_verts[k];
			put_mesh_corner(vertex, triangle->corners[k]);
			if (layer)
			{
				put_detail_coordinates(vertex, triangle->corners[k], detail_index(triangle->detail, layer));
				vertex.color[3] = zero_one[(layer_weights(triangle->detail, layer) >> k) & 1];
			}
		}
		draw_arrays_opengl(GL_TRIANGLES, 3);
	};
	if (!detail_maps_active())
	{
		// Unit 1 gets -1 in place of a texture, so a detail texture bound for an earlier triangle
		// does not affect the plain draw.
		bind_texture_unit_opengl(1, -1);
		draw(0);
		return;
	}
	if (triangle->detail & (1u << 30))
	{
		bind_texture_unit_opengl(1, -1);
		draw(0);
	}
	for (int32_t layer = 1; layer <= 3; ++layer)
	{
		// The layers stop at the first one without weights or texture, the same rule as the shader
		// path.
		if (!layer_weights(triangle->detail, layer)) break;
		const GLint texture = detail_texture(detail_index(triangle->detail, layer));
		if (!texture) break;
		bind_texture_unit_opengl(1, texture);
		draw(layer);
	}
}

// One walk over the surface list: a surface is drawn if it has all the required flags and none of
// the prohibited ones.
struct sorted_pass
{
	uint16_t required, prohibited;
	int16_t model_triangle_depth_mode;
};

// Media first, then reflections, then the rest. The third pass prohibits both flags so that
// nothing from the first two is drawn again; a surface with both flags would be drawn in each of
// the first two.
constexpr sorted_pass sorted_passes[] = {
	{_surface_media_flag, _surface_discarded_flag, _depth_mode_none},
	{_surface_reflection_flag, _surface_discarded_flag, _depth_mode_none},
	{0, _surface_discarded_flag | _surface_media_flag | _surface_reflection_flag, _depth_mode_full},
};

void rasterize_scene_sorted(view_data *view, render_surface_list *surfaces)
{
	for (const sorted_pass &pass : sorted_passes)
	{
		// Rectangles rely on list order alone in this path; just model triangles get a depth mode
		// that varies by pass.
		opengl_scene_globals.rectangle_depth_mode = opengl_scene_globals.filled_rectangle_depth_mode = _depth_mode_none;
		opengl_scene_globals.model_triangle_depth_mode = pass.model_triangle_depth_mode;
		// Walks from the last surface towards the first, so surfaces nearer the front of the list
		// are painted over the others.
		for (render_surface *surface = surfaces->last_surface; surface; surface = surface->previous_surface)
		{
			const uint16_t flags = render_surface_flags(surface);
			const uint16_t subtype = render_surface_subtype(surface);
			// The discarded flag does not stop landscape triangles: it is removed from their mask,
			// while other subtypes carrying it are skipped.
			const uint16_t prohibited = subtype == _surface_subtype_mesh_triangle ? uint16_t(pass.prohibited & ~_surface_discarded_flag) : pass.prohibited;
			if ((flags & pass.required) != pass.required || (flags & prohibited)) continue;
			switch (subtype)
			{
			case _surface_subtype_mesh_triangle: rasterize_sorted_mesh_triangle(surface); break;
			case _surface_subtype_model_triangle:
			case _surface_subtype_object_triangle: rasterize_opengl_model_triangle(surface); break;
			case _surface_subtype_object_rectangle: rasterize_opengl_rectangle(view, surface); break;
			case _surface_subtype_filled_rectangle: rasterize_opengl_filled_rectangle(view, surface); break;
			default: break;
			}
		}
	}
}

void set_vertex_arrays(void)
{
	const size_t stride = sizeof(rendervert_t);
	gl.EnableClientState(GL_VERTEX_ARRAY);
	gl.EnableClientState(GL_COLOR_ARRAY);
	// With shaders the fourth component is kept because it carries depth in some passes. The
	// pointers refer to the fixed render_verts array, so refilling it is enough for later draws.
	gl.VertexPointer(shaders_on() ? 4 : 3, GL_INT, GLsizei(stride), render_verts[0].position);
	gl.ColorPointer(4, GL_UNSIGNED_BYTE, GLsizei(stride), render_verts[0].color);
	client_texture_unit_opengl(0);
	if (shaders_on())
	{
		gl.TexCoordPointer(4, GL_FLOAT, GLsizei(stride), render_verts[0].texcoord);
		// Normalized, so a tint byte of 255 reaches the shader as 1.0.
		gl.VertexAttribPointer(TINT_ATTRIBUTE_INDEX, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), render_verts[0].tint_kpqr);
	}
	else
	{
		// The four coordinates are split into two pairs: the colour map or model pair for unit 0,
		// and the detail pair, starting at element 2, for unit 1.
		gl.TexCoordPointer(2, GL_FLOAT, GLsizei(stride), &render_verts[0].texcoord[0]);
		if (detail_maps_enabled())
		{
			client_texture_unit_opengl(1);
			gl.TexCoordPointer(2, GL_FLOAT, GLsizei(stride), &render_verts[0].texcoord[2]);
		}
	}
}

} // namespace

// ---------------------------------------------------------------- map life

bool initialize_opengl_rasterizer_for_new_map(void)
{
	// Cleared before the context is set up, so a failure leaves the rasterizer marked unready and
	// disposal skips resources that were not created.
	opengl_scene_globals.rasterizer_initialized = false;
	if (!SetupOpenGLContext()) return false;
	opengl_state.fog_can_be_enabled_opengl = false;
	opengl_state.use_fixed_function_fog = false;
	reset_render_state_opengl();

	rectangle2d bounds;
	render_get_active_screen_bounds(&bounds);
	const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
	projection_mode_data &ortho = opengl_state.projections[_projection_mode_ortho];
	// Depth runs from 0 at the near end to -32767 at the far end, the range
	// orthographic_depth_of_viewer_depth produces.
	ortho_matrix(ortho.proj_mat, 0, width, height, 0, 0, 32767);
	identity_matrix(ortho.view_mat);
	ortho.viewport[0] = 0, ortho.viewport[1] = 0, ortho.viewport[2] = width, ortho.viewport[3] = height;

	set_vertex_arrays();
	derive_shader_state_flags_opengl();
	if (shaders_on()) build_shaders_opengl(false);

	initialize_texture_cache_for_new_map_opengl();
	if (bitmap_data *glyphs = initialize_hardware_font(opengl_interface_font_index(1)))
		initialize_preallocated_texture(&font_texture_opengl, glyphs, _bitmap_ownership_by_user, nullptr, 0);

	opengl_scene_globals.rasterizer_initialized = true;
	whole_model_transparent_hack_required = !shaders_on();
	return true;
}

// Needs the new map's mesh header for its fog, so it is separate from the context setup. The fog
// flags are settled before the shaders are built again, since the fixed-function choice depends on
// whether shaders are on.
void initialize_opengl_mesh_parameters_for_new_map(void)
{
	const mesh_header *header = get_mesh_header();
	if ((opengl_screen_preference_flags() & _opengl_screen_pref_fog_enabled_flag) && header && header->fog_density != 0)
	{
		const GLfloat color[4] = {float(header->fog_color.red) / 65535, float(header->fog_color.green) / 65535,
			float(header->fog_color.blue) / 65535, 1};
		gl.Fogi(GL_FOG_MODE, GL_EXP);
		gl.Fogfv(GL_FOG_COLOR, color);
		// The view matrix converts world units to cells before fog is computed, so the density is
		// scaled up by 512. A density of 0.001 per unit becomes 0.512 per cell, and 1024 units (2
		// cells) give 1.024 either way.
		gl.Fogf(GL_FOG_DENSITY, header->fog_density * 512);
		opengl_state.fog_can_be_enabled_opengl = true;
		opengl_state.use_fixed_function_fog = !shaders_on();
	}
	else
	{
		disable_fog_opengl();
		opengl_state.fog_can_be_enabled_opengl = false;
		opengl_state.use_fixed_function_fog = false;
	}
	if (shaders_on()) build_shaders_opengl(true);
	if (gl_prefs.UseCMapTiles) initialize_tile_cache_for_new_map(false);
	initialize_cmap_shading_tables_for_new_map();
	initialize_volatile_cmap_texture_opengl();
}

// GL objects are released while their context still exists, and the context goes last. That last
// step runs even if setup failed halfway.
void dispose_opengl_rasterizer_from_old_map(void)
{
	if (opengl_scene_globals.rasterizer_initialized)
	{
		dispose_hardware_font();
		dispose_texture_cache_from_old_map_opengl();
		delete_shaders_opengl();
		dispose_cmap_shading_tables_from_old_map();
		dispose_tile_cache_from_old_map();
		// Both buffers of the double-buffered window.
		clear_opengl_backbuffer();
		clear_opengl_backbuffer();
		opengl_scene_globals.rasterizer_initialized = false;
	}
	dispose_opengl_context(false);
	whole_model_transparent_hack_required = false;
}

bool opengl_rasterizer_initialized(void)
{
	return opengl_scene_globals.rasterizer_initialized;
}

uint32_t opengl_frame_index(void)
{
	return opengl_scene_globals.frame_index;
}

// ---------------------------------------------------------------- the frame

int32_t orthographic_depth_of_viewer_depth(float z_times_scale)
{
	// Equates the two projections' normalized depths. At the near plane, z -256, 8400019 / 256 -
	// 32812.574 is about 0; at the far plane, z -184320, it is about -32767. The argument must be
	// negative and not zero.
	return int32_t(-8400019.0f / z_times_scale - 32812.574f);
}

void rasterize_scene_opengl(view_data *view, render_surface_list *surfaces)
{
	// Comes before the clears because glClear obeys the depth write mask.
	reset_frame_depth_state_opengl();
	if (gl_prefs.ErasePreviousFrame)
	{
		set_clear_color_opengl(gl_prefs.ClearColor);
		gl.Clear(gl_prefs.UseDepthTest ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
	}
	else if (gl_prefs.UseDepthTest)
	{
		gl.Clear(GL_DEPTH_BUFFER_BIT);
	}

	// The perspective projection: half the window at unit depth is the window at the near plane.
	opengl_state.current_projection_mode = _projection_mode_none;
	projection_mode_data &perspective = opengl_state.projections[_projection_mode_perspective];
	// Halving fits the near plane of 0.5: by similar triangles, a window edge at -1 for depth 1
	// lies at -0.5 for depth 0.5.
	const double left = view->perspective.left / 2, right = view->perspective.right / 2;
	const double bottom = view->perspective.bottom / 2, top = view->perspective.top / 2;
	// The matrix changes each frame while its mode stays the same, so the tracked mode was reset
	// above; otherwise the tracker would filter out the load as unchanged.
	frustum_matrix(perspective.proj_mat, left, right, bottom, top, NEAR_PLANE, FAR_PLANE);
	identity_matrix(perspective.view_mat);
	perspective.view_mat[0] = perspective.view_mat[5] = perspective.view_mat[10] = WORLD_TO_CELLS;
	const rectangle2d &viewport = view->viewport;
	perspective.viewport[0] = viewport.left;
	// GL measures the viewport from the bottom of the window: with height 768 and a viewport
	// bottom of 700, the origin is 68.
	perspective.viewport[1] = view->window_height - viewport.bottom;
	perspective.viewport[2] = viewport.right - viewport.left;
	perspective.viewport[3] = viewport.bottom - viewport.top;

	// Screen rows back to viewer y: y_viewer = z (bias + scale row).
	const double a = perspective.proj_mat[5], b = perspective.proj_mat[9];
	// Inverts the projection: y / z = t (ndc + b), where ndc = (resolution_height - row) /
	// half_height - 1. With a height of 480 and half of 240, row 0 gives 1 and row 480 gives -1.
	const double t = -1 / a;
	const double half_height = view->half_resolution_height ? double(view->half_resolution_height) : 1;
	perspective.unproject_y_bias = float(t * (b - 1) + double(view->resolution_height) * t / half_height);
	perspective.unproject_y_scale = float(-t / half_height);

	mesh_region *region = view->region;
	// Tile mode uploads the dirty tiles; otherwise the colour map is updated when marked changed,
	// and the mark is then cleared so that an unchanged map costs nothing next frame.
	if (get_global_maps_mode() == _maps_mode_tiles)
	{
		if (region && region->dirty_tile_list_size) update_tile_texture_opengl(region);
	}
	else if (volatile_maps_changed())
	{
		update_volatile_cmap_texture_opengl(region);
		clear_volatile_maps_changed();
	}

	if (!shaders_on() && detail_maps_enabled())
	{
		// Detail = colour map x detail texture x 2.
		active_texture_unit_opengl(1);
		gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
		// The doubling makes a detail texel of 0.5 neutral: colour x 0.5 x 2 is the colour itself.
		// Darker texels darken it and brighter ones brighten it, clamped at 1.
		gl.TexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 2);
	}
	reset_texture_matrix_opengl();
	disable_texture_units_opengl();

	++opengl_scene_globals.frame_index;
	opengl_scene_globals.rasterizing_scene = true;
	opengl_scene_globals.view = view;
	if (gl_prefs.UseDepthTest) rasterize_scene_chunked(view, surfaces);
	else rasterize_scene_sorted(view, surfaces);
	opengl_scene_globals.view = nullptr;
	opengl_scene_globals.rasterizing_scene = false;
}

// Finds the texture, binds it to unit 0 and stores the tint for put_tint. On failure it returns
// null with binding and tint untouched, so callers skip their draw. The flags are adjusted first
// because they are part of the cache descriptor.
cached_texture_data *source_tinted_texture_opengl(uint32_t bitmap_identifier, uint16_t flags, uint16_t transparency)
{
	if (!gl_prefs.UseMipMaps) flags = uint16_t(flags & ~_texture_mipmaps_flag);
	if (flags & _texture_border_flag)
	{
		// Where textures of arbitrary size are allowed, clamping to a border replaces a built-in
		// border and mipmaps may stay. Otherwise the border is kept and mipmaps are dropped.
		if (gl_prefs.UseNPO2Textures) flags = uint16_t((flags & ~_texture_border_flag) | _texture_clamp_to_border_flag);
		else if (gl_prefs.UseMipMaps) flags = uint16_t(flags & ~_texture_mipmaps_flag);
	}
	// Fixed-function fog mixes in its colour without scaling it by alpha, which premultiplied
	// colours would need.
	if (opengl_state.use_fixed_function_fog) flags = uint16_t(flags & ~_texture_premultiply_flag);
	// With shaders the tint is applied per vertex, so the untinted identifier lets the colour
	// permutations of a bitmap share one cached texture.
	if (shaders_on()) flags = uint16_t(flags | _texture_untinted_flag);

	cached_texture_descriptor descriptor = {(flags & _texture_untinted_flag) ? untinted_bitmap_identifier(bitmap_identifier) : bitmap_identifier,
		nullptr, nullptr, nullptr, flags};
	cached_texture_data *texture = texture_cache_lookup(&descriptor);
	if (!texture) return nullptr;

	// Transparency 0 gives alpha 255, 32768 gives 127 and 65535 gives 0.
	const uint8_t alpha = uint8_t((65535 - transparency) / 256);
	if (shaders_on())
	{
		static const uint8_t plain_tint[8] = {255, 0, 0, 0, 0, 0, 0, 255};
		// The tint row is picked with the original identifier, since the cached texture no longer
		// tells the permutations apart. A texture without a shading header uses the plain row.
		const uint8_t *row = texture->shading_header ? texture->shading_header->tint_shader_data[bitmap_identifier_permutation(bitmap_identifier)]
													 : plain_tint;
		memcpy(current_tint_shader.kpqr, row, 4);
		memcpy(current_tint_shader.xyza, row + 4, 4);
		// Written after the copy, so the surface's own transparency replaces the alpha of the row.
		current_tint_shader.xyza[3] = alpha;
	}
	else
	{
		// Premultiplied texels need their colour scaled by alpha as well. The texture's own flags
		// decide, not the requested ones, so the tint matches how the texels are stored.
		const uint8_t grey = (texture->flags & _texture_premultiply_flag) ? alpha : 255;
		current_tint_shader.xyza[0] = current_tint_shader.xyza[1] = current_tint_shader.xyza[2] = grey;
		current_tint_shader.xyza[3] = alpha;
	}
	bind_texture_unit_opengl(0, GLint(texture->user_data));
	return texture;
}
