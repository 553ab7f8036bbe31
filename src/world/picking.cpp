// picking: the walk over the last frame's surfaces.
//
// Order of a walk (pick): from state->surface on, every surface that is
// neither discarded nor a reflection is examined in list order. Triangles:
// the vertex test (when vertices of that kind are wanted), then the triangle
// test (point picks only); a vertex match leaves the walk on the triangle so
// that its further vertices come next, a triangle match resumes after it.
// Object rectangles: a hit within the rectangle ends the walk at once; a hit
// within the slop margin only is remembered (the nearest, the first on a tie)
// and the walk goes on. At the end of a walk a remembered sloppy object is
// the answer, whatever match ended it.
//
// A state carries the number of the frame it was started in: when the
// renderer has moved on, the kept surface pointer refers to released memory,
// so such a state answers nothing and forgets its surface.
#include "picking.h"

#include <cmath>
#include <cstdlib>

#include "errors.h"
#include "objects.h"
#include "services_renderer.h"

#include "lockstep.h"

// Calling-rule violations are logged in their own words and the walk goes on.
#define picking_assert(expression, text) ((expression) ? (void)0 : log_message(VAEL_HERE, "assert: %s", (text)))

namespace
{

void clear_pick_results(pick_state *state)
{
	state->return_flags = 0;
	state->mesh_vertex = {0, 0};
	state->mesh_location = {0, 0};
	state->object_index = NONE;
	state->sloppy_object_pick = false;
	state->model_index = NONE;
	state->model_triangle_index = NONE;
	state->model_location = {0, 0, 0};
	state->surface_vertex_index = 0;
	state->slop = 0;
}

void start_pick_walk(pick_state *state, uint32_t flags, uint32_t kind_flag)
{
	state->flags = (flags & ~uint32_t(_pick_by_point_flag | _pick_by_rectangle_flag | _pick_initialized_flag)) | kind_flag;
	clear_pick_results(state);
	const render_surface_list *list = last_render_surface_list();
	state->surface = list ? list->first_surface : nullptr;
	state->frame_number = last_render_frame_number();
}

// (b - a) x (p - a) of screen points, in 64 bits (the operands are 16-bit).
int64_t edge_function(const point2d &a, const point2d &b, const point2d &p)
{
	return int64_t(b.x - a.x) * int64_t(p.y - a.y) - int64_t(b.y - a.y) * int64_t(p.x - a.x);
}

// Barycentric weights of the point in a screen triangle wound the pickable
// way (every edge function at least 0, edges included). False outside, and
// for a triangle of no area, through which nothing can be interpolated.
bool point_in_screen_triangle(const render_corner corners[VERTICES_PER_TRIANGLE], const point2d &p, long double weights[3])
{
	const render_vertex *v0 = corners[0].vertex, *v1 = corners[1].vertex, *v2 = corners[2].vertex;
	if (!v0 || !v1 || !v2) return false;
	const int64_t e0 = edge_function(v0->screen, v1->screen, p); // opposite v2
	const int64_t e1 = edge_function(v1->screen, v2->screen, p); // opposite v0
	const int64_t e2 = edge_function(v2->screen, v0->screen, p); // opposite v1
	if (e0 < 0 || e1 < 0 || e2 < 0) return false;
	const int64_t area = e0 + e1 + e2;
	if (area == 0) return false;
	weights[0] = (long double)e1 / (long double)area;
	weights[1] = (long double)e2 / (long double)area;
	weights[2] = (long double)e0 / (long double)area;
	return true;
}

int32_t interpolate(const long double weights[3], int32_t a, int32_t b, int32_t c)
{
	return int32_t(std::llround(weights[0] * a + weights[1] * b + weights[2] * c));
}

// Tests vertices surface_vertex_index to 2 of a triangle; a hit stores the
// vertex's cell corner and moves the index past it.
bool pick_vertex(pick_state *state, const render_corner corners[VERTICES_PER_TRIANGLE])
{
	picking_assert(state->surface_vertex_index >= 0 && state->surface_vertex_index <= VERTICES_PER_TRIANGLE,
		"state->surface_vertex_index>=0 && state->surface_vertex_index<=VERTICES_PER_TRIANGLE");
	const bool by_point = (state->flags & _pick_by_point_flag) != 0;
	for (int16_t i = state->surface_vertex_index; i >= 0 && i < VERTICES_PER_TRIANGLE; ++i)
	{
		const render_vertex *vertex = corners[i].vertex;
		if (!vertex) continue;
		const point2d &s = vertex->screen;
		bool hit;
		if (by_point)
		{
			hit = std::abs(s.x - state->point.x) < VERTEX_PICK_RADIUS && std::abs(s.y - state->point.y) < VERTEX_PICK_RADIUS;
		}
		else
		{
			const rectangle2d &r = state->rectangle;
			hit = s.x >= r.left && s.x <= r.right && s.y >= r.top && s.y < r.bottom;
		}
		if (hit)
		{
			state->mesh_vertex = vertex->mesh_vertex;
			state->surface_vertex_index = int16_t(i + 1);
			return true;
		}
	}
	state->surface_vertex_index = 0;
	return false;
}

// Viewer-space point of a world point: relative to the camera, through the
// view's rotation (each axis shifted right by 14).
void world_to_viewer(const view_data *view, const world_point3d *point, int64_t out[3])
{
	const int64_t d[3] = {int64_t(point->x) - view->location.position.x, int64_t(point->y) - view->location.position.y,
		int64_t(point->z) - view->location.position.z};
	const matrix3x3 &n = view->world_to_viewer_rotation;
	for (int j = 0; j < 3; ++j) out[j] = (d[0] * n.n[0][j] + d[1] * n.n[1][j] + d[2] * n.n[2][j]) >> TRIG_SHIFT;
}

// The object's screen rectangle from the object itself: its centre
// projected, `radius` to either side, from height0 to height1 above it.
// False when it lies behind the camera.
bool object_screen_rectangle(const view_data *view, const object_data *object, rectangle2d *rectangle)
{
	int64_t v[3];
	world_to_viewer(view, &object->location.position, v);
	if (v[2] >= 0) return false;
	const double s = double(view->fworld_to_screen) / double(v[2]);
	// Truncated toward zero; a body just in front of the camera projects far
	// off the screen, so the value is bounded before it is narrowed.
	auto narrow = [](double value) {
		return int16_t(value < double(INT16_MIN) ? INT16_MIN : value > double(INT16_MAX) ? INT16_MAX : value);
	};
	rectangle->left = narrow(double(view->xk) - double(v[0] - object->radius) * s);
	rectangle->right = narrow(double(view->xk) - double(v[0] + object->radius) * s);
	rectangle->top = narrow(double(view->yk) + double(v[1] + object->height1) * s);
	rectangle->bottom = narrow(double(view->yk) + double(v[1] + object->height0) * s);
	return true;
}

// Point picks: hit within the rectangle widened by the slop, the distance
// being how far outside it the point lies (0 or less inside). Rectangle
// picks: the rectangles overlap, distance 0.
bool object_rectangle_hit(const pick_state *state, const rectangle2d &bounds, int32_t *distance)
{
	if (state->flags & _pick_by_point_flag)
	{
		const int32_t x = state->point.x, y = state->point.y;
		int32_t d = bounds.left - x;
		if (x - bounds.right > d) d = x - bounds.right;
		if (bounds.top - y > d) d = bounds.top - y;
		if (y - bounds.bottom > d) d = y - bounds.bottom;
		*distance = d;
		return d <= state->slop;
	}
	const rectangle2d &r = state->rectangle;
	*distance = 0;
	return r.left < bounds.right && r.right > bounds.left && r.top < bounds.bottom && r.bottom > bounds.top;
}

} // namespace

void new_pick_by_point_state(pick_state *state, const point2d *point, uint32_t flags)
{
	if (!state || !point) return;
	start_pick_walk(state, flags, _pick_by_point_flag);
	// Not clamped: a point off the screen (on the interface beside the view)
	// picks nothing, where a clamped one would pick what lies at the edge.
	state->point = *point;
	state->rectangle = {0, 0, 0, 0};
}

void new_pick_by_rectangle_state(pick_state *state, const rectangle2d *rectangle, uint32_t flags)
{
	if (!state || !rectangle) return;
	start_pick_walk(state, flags, _pick_by_rectangle_flag);
	state->point = {0, 0};
	state->rectangle = *rectangle;
	if (const view_data *view = last_render_view())
	{
		if (state->rectangle.left < 0) state->rectangle.left = 0;
		if (state->rectangle.top < 0) state->rectangle.top = 0;
		if (state->rectangle.right > view->screen_width) state->rectangle.right = view->screen_width;
		if (state->rectangle.bottom > view->screen_height) state->rectangle.bottom = view->screen_height;
	}
}

uint32_t pick(pick_state *state)
{
	if (!state) return 0;
	const uint32_t flags = state->flags;
	state->slop = (flags & _pick_with_slop_flag) ? SLOP_RADIUS : 0;
	state->return_flags = 0;

	// A state of an earlier frame keeps a pointer into released render
	// memory: never follow it.
	if (state->frame_number != last_render_frame_number())
	{
		state->surface = nullptr;
		return 0;
	}
	const view_data *view = last_render_view();
	if (!view) return 0;

	const bool by_point = (flags & _pick_by_point_flag) != 0;
	if (by_point)
	{
		picking_assert(!(flags & _pick_by_rectangle_flag), "!(flags&_pick_by_rectangle_flag)");
		if (state->point.x < 0 || state->point.x > view->screen_width || state->point.y < 0 || state->point.y > view->screen_height)
		{
			return 0;
		}
	}
	else
	{
		picking_assert(flags & _pick_by_rectangle_flag, "flags&_pick_by_rectangle_flag");
		picking_assert(!(flags & _pick_triangle_flags), "!(flags&_pick_triangle_flags)");
		rectangle2d &r = state->rectangle;
		if (r.right < r.left || r.bottom < r.top) return 0;
		if (r.right < 0 || r.bottom < 0 || r.left > view->screen_width || r.top > view->screen_height) return 0;
		if (r.left < 0) r.left = 0;
		if (r.top < 0) r.top = 0;
		if (r.right > view->screen_width) r.right = view->screen_width;
		if (r.bottom > view->screen_height) r.bottom = view->screen_height;
	}

	uint32_t result = 0;
	bool direct_object_hit = false;
	bool have_sloppy_object = false;
	int32_t sloppy_distance = 0;
	int16_t sloppy_object_index = NONE;

	const render_surface *surface = state->surface;
	while (surface)
	{
		const render_surface *next = surface->next_surface;
		if (render_surface_flags(surface) & (_surface_discarded_flag | _surface_reflection_flag))
		{
			surface = next;
			continue;
		}
		const uint16_t type = render_surface_type(surface), subtype = render_surface_subtype(surface);

		if (type == _surface_type_triangle
			&& (subtype == _surface_subtype_mesh_triangle || subtype == _surface_subtype_model_triangle))
		{
			const bool mesh = subtype == _surface_subtype_mesh_triangle;
			// Both triangle records begin with the header and the corners.
			const render_corner *corners = mesh ? reinterpret_cast<const render_triangle *>(surface)->corners
											   : reinterpret_cast<const render_model_triangle *>(surface)->corners;

			const bool vertices_wanted = (flags & (mesh ? _pick_mesh_vertices_flag : _pick_model_vertices_flag)) != 0;
			if (vertices_wanted && pick_vertex(state, corners))
			{
				result = mesh ? _pick_mesh_vertices_flag : _pick_model_vertices_flag;
				break; // the walk stays on this triangle for its further vertices
			}

			const bool triangle_wanted = (flags & (mesh ? _pick_mesh_triangles_flag : _pick_model_triangles_flag)) != 0;
			if (triangle_wanted)
			{
				if (!by_point)
				{
					vhalt_message("can't pick triangles by rectangle");
				}
				else
				{
					picking_assert(flags & _pick_by_point_flag, "flags&_pick_by_point_flag");
					long double weights[3];
					if (point_in_screen_triangle(corners, state->point, weights))
					{
						const render_vertex *a = corners[0].vertex, *b = corners[1].vertex, *c = corners[2].vertex;
						if (mesh)
						{
							state->mesh_location.x = interpolate(weights, a->mesh_vertex.x * WORLD_ONE,
								b->mesh_vertex.x * WORLD_ONE, c->mesh_vertex.x * WORLD_ONE);
							state->mesh_location.y = interpolate(weights, a->mesh_vertex.y * WORLD_ONE,
								b->mesh_vertex.y * WORLD_ONE, c->mesh_vertex.y * WORLD_ONE);
							result = _pick_mesh_triangles_flag;
						}
						else
						{
							const render_model_triangle *triangle = reinterpret_cast<const render_model_triangle *>(surface);
							state->model_index = int16_t(triangle->model_index);
							state->model_triangle_index = int16_t(triangle->triangle_index);
							const int64_t p[3] = {interpolate(weights, a->p.x, b->p.x, c->p.x),
								interpolate(weights, a->p.y, b->p.y, c->p.y), interpolate(weights, a->p.z, b->p.z, c->p.z)};
							matrix3x3 inverse;
							build_inverse_rotation_matrix(&inverse, view->location.yaw, view->location.pitch);
							int64_t world[3];
							for (int i = 0; i < 3; ++i)
							{
								world[i] = (p[0] * inverse.n[0][i] + p[1] * inverse.n[1][i] + p[2] * inverse.n[2][i]) >> TRIG_SHIFT;
							}
							state->model_location.x = int32_t(world[0] + view->location.position.x);
							state->model_location.y = int32_t(world[1] + view->location.position.y);
							state->model_location.z = int32_t(world[2] + view->location.position.z);
							result = _pick_model_triangles_flag;
						}
						surface = next;
						break;
					}
				}
			}
		}
		else if (type == _surface_type_rectangle && subtype == _surface_subtype_object_rectangle && (flags & _pick_objects_flag))
		{
			const render_rectangle *rectangle = reinterpret_cast<const render_rectangle *>(surface);
			const int16_t object_index = rectangle->object_index;
			const object_data *object = object_index == NONE ? nullptr : get_object_data(object_index);
			const bool solid = object && (object->flags & _object_is_solid_flag);
			if (object_index != NONE && (solid || !(flags & _pick_only_solid_objects_flag)))
			{
				const rectangle2d bounds = {rectangle->y0, rectangle->x0, rectangle->y1, rectangle->x1};
				int32_t distance;
				bool hit = object_rectangle_hit(state, bounds, &distance);
				if (hit && solid)
				{
					// The drawn sprite may be larger than the body: the body decides.
					rectangle2d body;
					hit = object_screen_rectangle(view, object, &body) && object_rectangle_hit(state, body, &distance);
				}
				if (hit)
				{
					if (distance < 1)
					{
						state->object_index = object_index;
						state->sloppy_object_pick = false;
						result = _pick_objects_flag;
						direct_object_hit = true;
						surface = next;
						break;
					}
					if (!have_sloppy_object || distance < sloppy_distance)
					{
						have_sloppy_object = true;
						sloppy_distance = distance;
						sloppy_object_index = object_index;
					}
				}
			}
		}
		surface = next;
	}

	state->surface = surface;
	if (have_sloppy_object && !direct_object_hit)
	{
		state->object_index = sloppy_object_index;
		state->sloppy_object_pick = true;
		result = _pick_objects_flag;
	}
	state->return_flags = result;
	return result;
}
