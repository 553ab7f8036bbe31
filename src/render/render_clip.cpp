// render_clip: vertex projection and surface culling (see the header).
#include "render_clip.h"

#include "errors.h"

// Projects viewer-space vertices to screen points and marks triangles that cannot show.
// clip_surface is the entry: it has clip_affine_vertex_to_all_planes project each corner not yet
// done this frame, which in turn relies on project_viewer_point. Results are kept in the shared
// vertices as flags and a screen point, so the surface's own verdict is reached only after all
// three corners are current.
static bool real_fits_int16(real value)
{
	// truncation toward zero keeps (-32769, 32768) inside the 16-bit range
	return value > real(-32769) && value < real(32768);
}

bool project_viewer_point(const view_data *view, const world_point3d *p, int16_t *x, int16_t *y)
{
	// This must come before the division, which a depth of 0 would break.
	if (p->z >= 0) return false;
	// z is negative here, so s is too. With xk 320, fworld_to_screen 640 and z -200, s is -3.2: x
	// 100 lands on column 640, and with yk 240 a y of 50 lands on row 80.
	real s = view->fworld_to_screen / real(p->z);
	real sx = real(view->xk) - real(p->x) * s;
	real sy = real(view->yk) + real(p->y) * s;
	if (!real_fits_int16(sx) || !real_fits_int16(sy)) return false;
	*x = int16_t(sx);
	*y = int16_t(sy);
	return true;
}

void clip_affine_vertex_to_all_planes(const view_data *view, render_vertex *vertex)
{
	int16_t x = 0, y = 0;
	if (vertex->p.z < 0 && (vertex->flags & _vertex_discarded_flag)) log_message(VAEL_HERE, "assert: %s", "VERTEX_IS_EXTANT(vertex)");
	if (!project_viewer_point(view, &vertex->p, &x, &y))
	{
		// The screen point is left unwritten, so the discarded flag has to be tested before anyone
		// reads it.
		vertex->flags |= _vertex_discarded_flag | _vertex_screen_transformed_flag | _vertex_clipped_flag;
		return;
	}

	uint16_t flags = uint16_t(vertex->flags | _vertex_screen_transformed_flag | _vertex_clipped_flag);
	// A vertex flagged as on an edge is pinned to that edge and gets no out flag for that axis; by
	// the plain test its row 0 would count as outside.
	if (flags & _vertex_on_top_flag) y = 0;
	else if (flags & _vertex_on_bottom_flag) y = view->screen_height;
	else if (y <= 0) flags |= _vertex_out_top_flag;
	else if (y >= view->screen_height) flags |= _vertex_out_bottom_flag;

	if (flags & _vertex_on_left_flag) x = 0;
	else if (flags & _vertex_on_right_flag) x = view->screen_width;
	else if (x <= 0) flags |= _vertex_out_left_flag;
	else if (x >= view->screen_width) flags |= _vertex_out_right_flag;

	vertex->flags = flags;
	vertex->screen = {x, y};
}

void clip_surface(const view_data *view, render_surface *surface)
{
	if (render_surface_flags(surface) & _surface_discarded_flag) return;
	if (render_surface_type(surface) != _surface_type_triangle) return;

	// model and object triangles share the corner layout of render_triangle
	render_corner *corners = reinterpret_cast<render_triangle *>(surface)->corners;
	static_assert(offsetof(render_triangle, corners) == offsetof(render_model_triangle, corners));
	// shared keeps only the flags all corners have. Corners out left, left and top, and left share
	// left, so the triangle goes; left, right and top share nothing, so it stays.
	uint16_t shared = _vertex_out_flags, any = 0;
	for (int i = 0; i < VERTICES_PER_TRIANGLE; ++i)
	{
		render_vertex *vertex = corners[i].vertex;
		if (!(vertex->flags & _vertex_clipped_flag)) clip_affine_vertex_to_all_planes(view, vertex);
		shared &= vertex->flags;
		any |= vertex->flags;
	}
	if ((shared & _vertex_out_flags) || (any & _vertex_discarded_flag))
	{
		render_surface_add_flags(surface, _surface_discarded_flag);
		return;
	}

	const point2d &a = corners[0].vertex->screen, &b = corners[1].vertex->screen, &c = corners[2].vertex->screen;
	// Twice the signed area: (0,0), (10,0), (0,10) gives 100, and the reverse order -100. The
	// product is 64-bit because differences of 16-bit coordinates reach 65535. Zero-area triangles
	// go as well.
	int64_t area = int64_t(b.x - a.x) * (c.y - a.y) - int64_t(c.x - a.x) * (b.y - a.y);
	if (area <= 0) render_surface_add_flags(surface, _surface_discarded_flag);
}
