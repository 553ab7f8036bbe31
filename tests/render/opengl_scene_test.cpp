// The OpenGL scene drawing on surfaces made by hand (viewer space, a
// collection of solid textures): what the draws cost, counted through a shim
// over the entry-point table, and what the depth handling shows, read back.
#include "opengl_test_support.h"

#include <vector>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collections.h"
#include "detail_maps.h"
#include "hardware_rasterizer.h"
#include "opengl_scene.h"
#include "opengl_screen_support.h"
#include "rasterizer_codes.h"
#include "render.h"
#include "render_memory.h"
#include "render_picture_support.h"
#include "render_services.h"
#include "render_sort.h"
#include "shading_tables.h"
#include "texture_test_support.h"

namespace
{

constexpr int16_t SCREEN_WIDTH = 320, SCREEN_HEIGHT = 240;
constexpr rectangle2d SCREEN_BOUNDS = {0, 0, SCREEN_HEIGHT, SCREEN_WIDTH};

int16_t bit_depth_32(void) { return 32; }

// Every glDrawArrays, with its mode and vertex count.
struct draw_record
{
	GLenum mode;
	GLsizei count;
};
std::vector<draw_record> draws;
void (*real_draw_arrays)(GLenum, GLint, GLsizei) = nullptr;
void record_draw(GLenum mode, GLint first, GLsizei count)
{
	draws.push_back({mode, count});
	real_draw_arrays(mode, first, count);
}

uint32_t pixel_at(const bitmap_data *frame, int32_t x, int32_t y)
{
	uint32_t value;
	memcpy(&value, frame->row_addresses[y] + 4 * x, 4);
	return value & 0xFFFFFF;
}

} // namespace

class opengl_scene_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(start_opengl_test_environment());
		ASSERT_TRUE(probe_llvmpipe());
		shapes_hooks hooks{};
		hooks.active_screen_bit_depth = bit_depth_32;
		shapes_set_hooks(&hooks);
		reset_shading_table_permutation_data();
		initialize_shapes();
		use_opengl_test_screen(SCREEN_WIDTH, SCREEN_HEIGHT, uint16_t(_opengl_screen_pref_32bit_flag | _opengl_screen_pref_windowed_flag));
		initialize_render_memory_pool();
		load_collection();
	}

	void TearDown() override
	{
		if (real_draw_arrays) gl.DrawArrays = real_draw_arrays;
		real_draw_arrays = nullptr;
		end_map();
		install_hardware_rasterizer(nullptr);
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// Bitmaps 0-2 solid red, green and blue 16 x 16; a tinting table.
	void load_collection(void)
	{
		collection_builder builder;
		builder.colors.color_count = 4;
		builder.colors.colors[1] = rgb_color{65535, 0, 0, 0};
		builder.colors.colors[2] = rgb_color{0, 65535, 0, 0};
		builder.colors.colors[3] = rgb_color{0, 0, 65535, 0};
		std::vector<owned_bitmap> bitmaps;
		for (uint16_t index : {1, 2, 3})
		{
			owned_bitmap bitmap = make_plain_bitmap(16, 16, false, std::vector<uint16_t>(256, index));
			bitmap->encoding = _8bit_encoding;
			builder.bitmaps.push_back({"solid " + std::to_string(index), bitmap.get()});
			bitmaps.push_back(std::move(bitmap));
		}
		std::vector<uint8_t> data;
		std::string error;
		ASSERT_TRUE(collection_builder_write(builder, data, error)) << error;
		open_tags({packed_tag{make_tag(".256"), make_tag("test"), "test", COLLECTION_VERSION_NUMBER, std::string(data.begin(), data.end())}});
		initialize_shapes_for_new_map();
		collection = get_collection_index(make_tag("test"));
		ASSERT_NE(collection, NONE) << log_text();
		add_shading_table_to_collection_index(collection, nullptr, _add_shading_table_for_tinting, 0, nullptr);
	}

	// The map's rasterizer with the settings given, and a view looking down -z.
	void start_map(int32_t depth_test, int32_t shaders, int32_t erase_previous_frame = 0, int32_t clear_color = 0)
	{
		poweruser_renderer_opengl = default_poweruser_settings();
		poweruser_renderer_opengl.erase_previous_frame = erase_previous_frame;
		poweruser_renderer_opengl.clear_color = clear_color;
		poweruser_renderer_opengl.use_depth_test = depth_test;
		poweruser_renderer_opengl.use_shaders = shaders;
		ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map()) << log_text();
		initialize_hardware_rasterizer_mesh_parameters_for_new_map();
		map_started = true;
		view = view_data{};
		view.screen = initialize_render_bitmap_hardware(&SCREEN_BOUNDS);
		view.tan_half_fov = 1;
		view.rasterizer_code = _rasterizer_opengl;
		view.resolution_width = SCREEN_WIDTH, view.resolution_height = SCREEN_HEIGHT;
		view.half_resolution_width = SCREEN_WIDTH / 2, view.half_resolution_height = SCREEN_HEIGHT / 2;
		update_view_data(&view);
	}

	void end_map(void)
	{
		if (map_started) dispose_hardware_rasterizer_from_old_map();
		map_started = false;
	}

	void new_frame(void)
	{
		new_render_scene(64);
		list = render_new<render_surface_list>();
		new_surface_list(list);
	}

	render_vertex *vertex(int32_t x, int32_t y, int32_t z)
	{
		render_vertex *v = render_new<render_vertex>();
		memset(v, 0, sizeof(*v));
		v->p = {x, y, z};
		v->mesh_vertex = {int16_t(x / 512), int16_t(y / 512)};
		return v;
	}

	void append(render_surface *surface)
	{
		surface->precise_z = uint32_t(surface->z) << 14;
		surface->previous_surface = list->last_surface;
		surface->next_surface = nullptr;
		if (list->last_surface) list->last_surface->next_surface = surface;
		else list->first_surface = surface;
		list->last_surface = surface;
		++list->surface_count;
	}

	// A triangle in viewer space with the colours of bitmap `bitmap` at permutation `permutation`.
	render_triangle *triangle(uint16_t subtype, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t z,
		int16_t bitmap = 0, uint32_t permutation = 0)
	{
		render_triangle *t = render_new<render_triangle>();
		memset(t, 0, sizeof(*t));
		t->header.flags = build_surface_flag_word(0, _surface_type_triangle, subtype);
		t->header.z = z;
		const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
		for (int k = 0; k < 3; ++k)
		{
			t->corners[k].vertex = vertex(xs[k], ys[k], z);
			t->corners[k].u = uint16_t(k == 1 ? 65535 : 0);
			t->corners[k].v = uint16_t(k == 2 ? 65535 : 0);
		}
		t->bitmap_identifier = build_bitmap_identifier(uint32_t(collection), uint32_t(bitmap), 0, permutation);
		append(&t->header);
		return t;
	}

	// A sprite: its viewer rectangle (y up) at depth z.
	render_rectangle *sprite(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t z, int16_t bitmap)
	{
		render_rectangle *r = render_new<render_rectangle>();
		memset(r, 0, sizeof(*r));
		r->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_object_rectangle);
		r->header.z = z;
		r->header.obj_view_y = bottom;
		r->viewer_rect = {left, top, right, bottom};
		r->viewer_clip_top = INT16_MAX, r->viewer_clip_bottom = INT16_MIN;
		r->clip_top = 0, r->clip_bottom = SCREEN_HEIGHT;
		r->bitmap_identifier = build_bitmap_identifier(uint32_t(collection), uint32_t(bitmap), 0, 0);
		r->object_index = NONE;
		append(&r->header);
		return r;
	}

	bitmap_data *draw_and_read(void)
	{
		postprocess_scene(&view, list);
		rasterize_scene_hardware(&view, list);
		return copy_bits_from_render_view_hardware(&SCREEN_BOUNDS);
	}

	void count_draws(void)
	{
		real_draw_arrays = gl.DrawArrays;
		gl.DrawArrays = record_draw;
		draws.clear();
	}

	int16_t collection = NONE;
	bool map_started = false;
	view_data view{};
	render_surface_list *list = nullptr;
};

TEST_F(opengl_scene_test, chunks_split_at_8192_triangles_and_keep_permutations_together)
{
	start_map(1, 1);
	ASSERT_FALSE(HasFatalFailure());
	new_frame();
	// 9000 opaque triangles of one texture, and ten of another in all eight permutations.
	for (int32_t i = 0; i < 9000; ++i) triangle(_surface_subtype_model_triangle, -100, -100, 100, -100, 0, 100, -3000 - i, 0);
	for (int32_t i = 0; i < 10; ++i) triangle(_surface_subtype_model_triangle, -100, -100, 100, -100, 0, 100, -2000 - i, 1, uint32_t(i % 8));
	count_draws();
	bitmap_data *frame = draw_and_read();
	dispose_pointer(frame);
	// The colour pass sorts by texture (8192 + 808 of the first, the ten in
	// one call); the flattened-depth pass cuts the sorted array (8192 + 818).
	std::vector<GLsizei> counts;
	int64_t triangles = 0;
	for (const draw_record &d : draws)
	{
		EXPECT_EQ(d.mode, GLenum(GL_TRIANGLES));
		EXPECT_LE(d.count, 3 * 8192);
		counts.push_back(d.count);
		triangles += d.count / 3;
	}
	std::sort(counts.begin(), counts.end());
	EXPECT_EQ(counts, (std::vector<GLsizei>{30, 3 * 808, 3 * 818, 3 * 8192, 3 * 8192}));
	EXPECT_EQ(triangles, 2 * 9010);
}

TEST_F(opengl_scene_test, depth_handling_of_models_sprites_terrain_and_filled_rectangles)
{
	for (int32_t shaders : {1, 0})
		for (uint16_t transparency : {uint16_t(0), uint16_t(32768)})
		{
			SCOPED_TRACE(std::string(shaders ? "shaders" : "fixed function") + (transparency ? ", translucent sprite" : ", opaque sprite"));
			start_map(1, shaders);
			ASSERT_FALSE(HasFatalFailure());
			new_frame();
			// An opaque red model triangle in front of a green sprite.
			triangle(_surface_subtype_model_triangle, -300, -300, 300, -300, 0, 300, -1000, 0);
			sprite(-900, 600, 900, -600, -2000, 1);
			// A blue sprite standing on a terrain triangle that rises nearer than
			// the sprite's bottom: the terrain's flattened depth lies behind it.
			render_triangle *ground = triangle(_surface_subtype_mesh_triangle, 1500, -1500, 4500, -1500, 3000, 1500, -6000);
			ground->corners[0].vertex->p.z = -4000; // the corner under the sprite, nearer than it
			sprite(2200, -500, 3400, -1500, -5000, 2)->header.transparency = transparency;
			bitmap_data *frame = draw_and_read();
			ASSERT_NE(frame, nullptr);
			write_render_picture(frame, std::string("opengl scene depth ") + (shaders ? "shaders" : "fixed") + (transparency ? " translucent" : ""));
			EXPECT_EQ(pixel_at(frame, 160, 120), 0xFF0000u) << std::hex << pixel_at(frame, 160, 120); // the model in front
			EXPECT_EQ(pixel_at(frame, 100, 80), 0x00FF00u) << std::hex << pixel_at(frame, 100, 80); // the sprite around it
			// The sprite's bottom row is not cut by the terrain: opaque, it is
			// the sprite's blue; translucent, half of it over the terrain.
			const int32_t sprite_bottom_x = 160 + 2800 * 160 / 5000, sprite_bottom_y = 120 + 1400 * 160 / 5000 - 1;
			const uint32_t seen = pixel_at(frame, sprite_bottom_x, sprite_bottom_y);
			const uint32_t terrain = pixel_at(frame, sprite_bottom_x + 30, sprite_bottom_y);
			if (!transparency)
			{
				EXPECT_EQ(seen, 0x0000FFu) << std::hex << seen;
			}
			else
			{
				const double alpha = double((65535 - transparency) / 256) / 255;
				for (int channel = 0; channel < 3; ++channel)
				{
					const double under = double(terrain >> (8 * channel) & 255), sprite_value = channel == 0 ? 255 : 0;
					EXPECT_NEAR(double(seen >> (8 * channel) & 255), under * (1 - alpha) + sprite_value * alpha, 8.0)
						<< "channel " << channel << std::hex << ", seen " << seen << " over " << terrain;
				}
			}
			dispose_pointer(frame);

			// No alpha writes after the depth-only passes.
			GLboolean mask[4];
			glGetBooleanv(GL_COLOR_WRITEMASK, mask);
			EXPECT_TRUE(mask[0] && mask[1] && mask[2]);
			EXPECT_FALSE(mask[3]);

			// A still frame within one tick uploads (about) nothing.
			reset_opengl_statistics();
			frame = draw_and_read();
			dispose_pointer(frame);
			EXPECT_EQ(opengl_stats.bytes_uploaded, 0u);
			EXPECT_GT(opengl_stats.draw_calls, 0u);
			end_map();
		}
}

TEST_F(opengl_scene_test, filled_rectangles_in_front_and_clipped_sprites)
{
	start_map(1, 1);
	ASSERT_FALSE(HasFatalFailure());
	new_frame();
	triangle(_surface_subtype_model_triangle, -300, -300, 300, -300, 0, 300, -1000, 0);
	// A filled rectangle of z 0 is drawn without the depth test over everything.
	render_filled_rectangle *filled = render_new<render_filled_rectangle>();
	memset(filled, 0, sizeof(*filled));
	filled->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_filled_rectangle);
	filled->header.z = 0;
	filled->x0 = 150, filled->x1 = 170, filled->y0 = 110, filled->y1 = 130, filled->clip_top = 0, filled->clip_bottom = SCREEN_HEIGHT;
	filled->color = rgb_color{0xFFFF, 0xFFFF, 0, 0};
	append(&filled->header);
	// A sprite entirely above its clip is not drawn.
	render_rectangle *clipped = sprite(-50, 500, 50, 400, -900, 1);
	clipped->viewer_clip_top = 300;
	clipped->viewer_clip_bottom = 350;
	count_draws();
	bitmap_data *frame = draw_and_read();
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(pixel_at(frame, 160, 120), 0xFFFF00u) << std::hex << pixel_at(frame, 160, 120);
	EXPECT_EQ(pixel_at(frame, 140, 120), 0xFF0000u);
	int32_t fans = 0;
	for (const draw_record &d : draws) fans += d.mode == GL_TRIANGLE_FAN;
	EXPECT_EQ(fans, 1); // the filled rectangle only
	dispose_pointer(frame);
}

TEST_F(opengl_scene_test, painters_landscape_triangle_with_two_layers_is_drawn_three_times)
{
	// Two detail textures as the detail map's would be.
	std::vector<uint8_t> grey(8 * 8 * 3, 128);
	bitmap_data record;
	initialize_bitmap_data_lite(&record, grey.data(), 8, 8, 0, _24bit_rgb_888_texture_encoding);
	for (int32_t depth_test : {0, 1})
	{
		SCOPED_TRACE(depth_test ? "depth-tested, shaders" : "painter's");
		start_map(depth_test, depth_test);
		ASSERT_FALSE(HasFatalFailure());
		for (int index : {1, 2})
		{
			detail_maps_globals.hardware_format_detail_textures[index] =
				initialize_preallocated_texture(nullptr, &record, _bitmap_ownership_ephemeral, nullptr, DETAIL_TEXTURE_USAGE_FLAGS);
			detail_maps_globals.detail_texture_scales[index][0] = detail_maps_globals.detail_texture_scales[index][1] = 0.5f;
		}
		detail_maps_globals.detail_mapping_active = true;
		new_frame();
		render_triangle *t = triangle(_surface_subtype_mesh_triangle, -2000, -1500, 2000, -1500, 0, 1500, -4000);
		t->detail = 7u | 7u << 3 | 1u << 9 | 2u << 16 | 1u << 30; // layers 1 and 2 at every corner, the plain pass under them
		count_draws();
		bitmap_data *frame = draw_and_read();
		dispose_pointer(frame);
		// The painter's path: plain, layer 1, layer 2; the shaders: one draw (and one flat-depth pass).
		EXPECT_EQ(draws.size(), depth_test ? 2u : 3u);
		gl.DrawArrays = real_draw_arrays;
		real_draw_arrays = nullptr;
		detail_maps_globals.detail_mapping_active = false;
		for (int index : {1, 2}) detail_maps_globals.hardware_format_detail_textures[index] = nullptr;
		end_map();
	}
}

TEST_F(opengl_scene_test, frames_start_in_the_clear_colour_or_over_the_last_frame)
{
	for (int32_t depth_test : {0, 1})
	{
		SCOPED_TRACE(depth_test ? "depth-tested" : "painter's");
		start_map(depth_test, depth_test, 1, 0x204060);
		ASSERT_FALSE(HasFatalFailure());
		new_frame();
		triangle(_surface_subtype_model_triangle, -300, -300, 300, -300, 0, 300, -1000, 0);
		bitmap_data *frame = draw_and_read();
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(pixel_at(frame, 160, 120), 0xFF0000u);
		dispose_pointer(frame);
		// An empty frame: every pixel the clear colour, exactly.
		new_frame();
		frame = draw_and_read();
		ASSERT_NE(frame, nullptr);
		int32_t wrong = 0;
		for (int32_t y = 0; y < SCREEN_HEIGHT; ++y)
			for (int32_t x = 0; x < SCREEN_WIDTH; ++x) wrong += pixel_at(frame, x, y) != 0x204060u;
		EXPECT_EQ(wrong, 0);
		dispose_pointer(frame);
		end_map();
		// Without erasing, the last frame stays under an empty one; a
		// triangle behind where the last one was is still drawn (the depth
		// buffer is cleared every frame).
		start_map(depth_test, depth_test, 0, 0x204060);
		ASSERT_FALSE(HasFatalFailure());
		new_frame();
		triangle(_surface_subtype_model_triangle, -300, -300, 300, -300, 0, 300, -1000, 0);
		dispose_pointer(draw_and_read());
		new_frame();
		frame = draw_and_read();
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(pixel_at(frame, 160, 120), 0xFF0000u);
		dispose_pointer(frame);
		new_frame();
		triangle(_surface_subtype_model_triangle, -600, -600, 600, -600, 0, 600, -2000, 1);
		frame = draw_and_read();
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(pixel_at(frame, 160, 120), 0x00FF00u) << std::hex << pixel_at(frame, 160, 120);
		dispose_pointer(frame);
		end_map();
	}
}
