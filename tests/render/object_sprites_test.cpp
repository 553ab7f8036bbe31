// The sprites' shared pieces: shadow and light densities by height, transfer modes.
#include <gtest/gtest.h>

#include "object_sprites.h"
#include "collections.h"
#include "objects.h"
#include "object_surfaces.h"
#include "render_test_support.h"

namespace
{

// The sampled rows trace straight lines. A shadow loses its density over 3072 units of height and
// slides by half the height, so 1536 gives 32768 and 768, and both hold their end values above
// 3072. A light fades over 1024 without sliding, and below ground the fade takes 512.
TEST(object_sprites, densities_follow_the_height_above_ground)
{
	struct
	{
		const char *name;
		bool light;
		int32_t height;
		int32_t density, shift;
	} cases[] = {
		{"on the ground", false, 0, 65535, 0},
		{"a shadow 1536 up: half, slid 768", false, 1536, 32768, 768},
		{"a shadow 3072 up: none", false, 3072, 0, 1536},
		{"higher still: none, the slide held", false, 6000, 0, 1536},
		{"a light 512 up", true, 512, 32768, 0},
		{"a light 1024 up: none", true, 1024, 0, 0},
		{"256 below ground: half", false, -256, 32768, 0},
		{"512 below ground: gone", false, -512, 0, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// No row expects -1, so an output that the call leaves unwritten fails the comparison.
		int32_t density = -1, shift = -1;
		map_overlay_density(c.light, c.height, &density, &shift);
		EXPECT_EQ(density, c.density);
		EXPECT_EQ(shift, c.shift);
	}
}

// Modes that leave transparency alone must keep both the starting value and a clear flag; the
// others must write a value and raise the flag. At phase 1000, fading in gives 65535 - 1000 =
// 64535, while appearing moves only half as far from 65535: 65535 - 500 = 65035.
TEST(object_sprites, transfer_modes_set_the_transparency)
{
	struct
	{
		int16_t mode;
		uint16_t phase;
		bool changed;
		uint16_t transparency;
	} cases[] = {
		{_transfer_mode_none, 1000, false, 7},
		{_transfer_mode_shrink_out, 1000, false, 7},
		{_transfer_mode_transparent_fade_out, 1000, true, 1000},
		{_transfer_mode_transparent_fade_in, 1000, true, 64535},
		{_transfer_mode_transparent_appearing, 1000, true, 65035},
		{_transfer_mode_transparent_disappearing, 1000, true, 33268}, // 500 - 32768 as 16 bits
		{_transfer_mode_transparent_cycle, 0, true, 32767},
	};
	initialize_world(); // the sine table
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.mode);
		render_rectangle *rectangle = nullptr;
		new_render_scene(0);
		rectangle = test_rectangle(-100);
		// None of the changing rows yields 7, so finding 7 afterwards proves the field was not
		// written.
		rectangle->header.transparency = 7;
		affect_rectangle_transfer_mode(&rectangle->header, c.mode, c.phase);
		EXPECT_EQ(rectangle->header.transparency, c.transparency);
		EXPECT_EQ(bool(render_surface_flags(&rectangle->header) & _surface_transparent_flag), c.changed);
	}
	// Phase 1 of 2 is 65536 / 2. Phase 2 of 2 would be 65536, which no longer fits in 16 bits,
	// hence the hold on the next line.
	EXPECT_EQ(transfer_mode_phase(1, 2), 32768);
	EXPECT_EQ(transfer_mode_phase(2, 2), 65535) << "held at 65535";
}

TEST(object_sprites, a_quad_becomes_two_triangles_inset_from_the_edges)
{
	reset_render_test_services();
	new_render_scene(0);
	view_data view = test_view(nullptr);
	view.rasterizer_code = _rasterizer_software;
	bitmap_data *screen = new_bitmap(64, 64, 0, _32bit_encoding, 0);
	view.screen = screen;
	update_view_data(&view);
	render_surface_list list;
	view.main_surface_list = new_surface_list(&list);
	bitmap_instance_data instance = {};
	instance.bitmap_index = 9;
	quad_triangle_data data = {};
	data.flags = _surface_transparent_flag;
	data.is_reflection = true;
	data.collection_index = 4;
	data.color_table_index = 2;
	data.surface_z = -500;
	data.bitmap_instance = &instance;
	// P, Q, R, S so that both triangles run clockwise on the screen
	const int points[4][2] = {{40, 10}, {10, 10}, {10, 40}, {40, 40}};
	for (int i = 0; i < 4; ++i)
	{
		render_vertex *vertex = render_new<render_vertex>();
		*vertex = {};
		// Traced for the first point (40, 10): the vertex is (8, 22, -32), which lands at 32 + 8 =
		// 40 across and 32 - 22 = 10 down.
		vertex->p = {points[i][0] - 32, 32 - points[i][1], -32}; // 32 pixels per unit at unit depth: 1 unit a pixel at z -32
		data.vertices[i] = vertex;
	}
	// Assigned after update_view_data, so that the quad is projected with these round numbers.
	view.fworld_to_screen = 32;
	view.xk = view.yk = 32;
	quad_into_triangles(&view, &data);
	// An assertion, because first_surface and last_surface stand for the two triangles only when
	// the list holds exactly two.
	ASSERT_EQ(list.surface_count, 2);
	const render_triangle *first = reinterpret_cast<const render_triangle *>(list.first_surface);
	const render_triangle *second = reinterpret_cast<const render_triangle *>(list.last_surface);
	// The triangles take vertices 0, 3, 2 and 2, 1, 0: they share the diagonal from 0 to 2 and
	// keep the same winding.
	EXPECT_EQ(first->corners[0].vertex, data.vertices[0]);
	EXPECT_EQ(first->corners[1].vertex, data.vertices[3]);
	EXPECT_EQ(first->corners[2].vertex, data.vertices[2]);
	EXPECT_EQ(second->corners[0].vertex, data.vertices[2]);
	EXPECT_EQ(second->corners[1].vertex, data.vertices[1]);
	EXPECT_EQ(second->corners[2].vertex, data.vertices[0]);
	// Texture coordinates stay 64 inside each edge: the low side is 64 and the high side is 65536
	// - 64 = 65472.
	EXPECT_EQ(first->corners[0].u, 65472);
	EXPECT_EQ(first->corners[0].v, 64);
	EXPECT_EQ(first->corners[2].v, 65472);
	EXPECT_EQ(second->corners[1].u, 65472);
	EXPECT_EQ(second->corners[1].v, 65472);
	EXPECT_EQ(bitmap_identifier_permutation(first->bitmap_identifier), 3) << "a reflection";
	EXPECT_EQ(bitmap_identifier_bitmap(first->bitmap_identifier), 9);
	EXPECT_EQ(first->header.z, -500);
	EXPECT_TRUE(render_surface_flags(&first->header) & _surface_transparent_flag);
	dispose_pointer(screen);
}

// The expected view is facing * views / 65536 rounded to nearest, halves going up, then wrapped by
// the number of views. For 39321 of 5 that is just under 3.0, so 3; for 61440 of 8 it is 7.5,
// which rounds to 8 and wraps to 0.
TEST(object_sprites, the_view_is_the_nearest_and_wraps_to_the_first)
{
	struct
	{
		uint16_t facing;
		int16_t views, view;
	} cases[] = {
		{0, 8, 0},
		{4095, 8, 0},
		{4096, 8, 1}, // half-way between views 0 and 1: the next
		{61439, 8, 7},
		{61440, 8, 0}, // half-way between 7 and 8: view 8 wraps to 0
		{65535, 8, 0},
		{32768, 5, 3}, // 2.5 views: the next
		{39321, 5, 3},
		{65535, 1, 0},
	};
	for (const auto &c : cases) EXPECT_EQ(sprite_view_for_angle(angle(c.facing), c.views), c.view) << c.facing << " of " << c.views;
}

} // namespace
