// Shared by the renderer's tests: a view over an in-memory screen, surfaces
// taken from the render memory pool, and the screen services reset between
// tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "bitmaps.h"
#include "cseries.h"
#include "render.h"
#include "render_memory.h"
#include "render_services.h"
#include "render_surfaces.h"
#include "services_shell.h"

// A 640 x 480 view looking along +x from (0, 0, 0) with tan_half_fov 1:
// xk 320, yk 240, 320 pixels per unit at unit depth. A viewer-space point
// (sx - 320, 240 - sy, -320) lands on pixel (sx, sy).
inline view_data test_view(bitmap_data *screen)
{
	view_data view = {};
	view.screen = screen;
	view.tan_half_fov = 1;
	view.resolution_width = screen ? screen->width : 640;
	view.resolution_height = screen ? screen->height : 480;
	view.half_resolution_width = int16_t(view.resolution_width >> 1);
	view.half_resolution_height = int16_t(view.resolution_height >> 1);
	view.rasterizer_code = _rasterizer_software;
	return view;
}

inline world_point3d viewer_point_at_pixel(int32_t sx, int32_t sy)
{
	return {sx - 320, 240 - sy, -320};
}

// Pool records for the tests.
inline render_vertex *test_vertex(world_point3d p, uint16_t flags = 0)
{
	render_vertex *vertex = render_new<render_vertex>();
	*vertex = {};
	vertex->flags = flags;
	vertex->p = p;
	return vertex;
}

inline render_triangle *test_triangle(uint16_t subtype, render_vertex *a, render_vertex *b, render_vertex *c, int32_t z = -320,
	uint16_t flags = 0)
{
	render_triangle *triangle = render_new<render_triangle>();
	*triangle = {};
	triangle->header.flags = build_surface_flag_word(flags, _surface_type_triangle, subtype);
	triangle->header.z = z;
	triangle->corners[0].vertex = a;
	triangle->corners[1].vertex = b;
	triangle->corners[2].vertex = c;
	return triangle;
}

inline render_rectangle *test_rectangle(int32_t z, uint16_t flags = 0, uint16_t subtype = _surface_subtype_object_rectangle)
{
	render_rectangle *rectangle = render_new<render_rectangle>();
	*rectangle = {};
	rectangle->header.flags = build_surface_flag_word(flags, _surface_type_rectangle, subtype);
	rectangle->header.z = z;
	rectangle->object_index = -1;
	return rectangle;
}

// The surfaces of a list from first (nearest after sorting) to last.
inline std::vector<render_surface *> list_surfaces(const render_surface_list *list)
{
	std::vector<render_surface *> surfaces;
	for (render_surface *surface = list->first_surface; surface; surface = surface->next_surface) surfaces.push_back(surface);
	return surfaces;
}

// Back to the headless screen, dialog and shell defaults.
inline void reset_render_test_services(void)
{
	render_screen_services screen = {};
	screen.control_bar_visible = [](rectangle2d *) { return false; };
	screen.gui_overlaps_screen_bitmap = [](void) { return false; };
	screen.interface_resolution_width = [](void) -> int16_t { return 640; };
	screen.get_active_screen_bounds = [](rectangle2d *bounds) { *bounds = {0, 0, 480, 640}; };
	register_render_screen_services(&screen);
	render_dialog_services dialogs = {};
	dialogs.unit_trading_dialog_visible = [](rectangle2d *) { return false; };
	register_render_dialog_services(&dialogs);
	shell_services shell = {};
	shell.status_bar_visible = [](rectangle2d *) { return false; };
	register_shell_services(&shell);
}
