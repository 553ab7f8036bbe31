// effect_surfaces: shock waves, lightning, connectors and animated shadows
// (see the header; the particles are in particle_surfaces.cpp).
#include "effect_surfaces.h"

#include <algorithm>
#include <cstdlib>

#include "collections.h"
#include "connectors.h"
#include "errors.h"
#include "landscape_maps.h"
#include "lightning.h"
#include "mesh.h"
#include "mesh_effects.h"
#include "model_animations.h"
#include "model_surfaces.h"
#include "object_sprites.h"
#include "objects.h"
#include "render.h"
#include "render_memory.h"

// The main bolt is drawn at half the fork's vertical scale, 128 against 256. The divisor applies
// to a point's height above the ground when its shadow is placed.
enum
{
	MAIN_BOLT_VERTICAL_SCALE = 128,
	FORK_VERTICAL_SCALE = 256,
	LIGHTNING_SHADOW_HEIGHT_DIVISOR = 4,
	CONNECTOR_REFLECTION_FLAGS = 68 // _surface_mirror_vertical_flag | _surface_reflection_flag
};

// n x a local draw >> 16
static int32_t local_draw(int32_t n)
{
	// The draw is a 16-bit value, so a positive n gives 0 to n - 1: with n = 10, a draw of 32768
	// gives 5 and 65535 gives 9. The product is taken in 64 bits so that a large n cannot
	// overflow.
	return int32_t((int64_t(n) * local_random()) >> 16);
}

// Keeps x and y inside the mesh, at most one unit short of its far edges, and leaves z alone. The
// inner max keeps the upper bound from falling below zero, since std::clamp needs ordered bounds
// even for an empty mesh.
static world_point3d clamp_to_mesh(world_point3d point)
{
	const int32_t width = get_mesh_width() * WORLD_ONE, height = get_mesh_height_in_cells() * WORLD_ONE;
	point.x = std::clamp(point.x, 0, std::max(width - 1, 0));
	point.y = std::clamp(point.y, 0, std::max(height - 1, 0));
	return point;
}

// Takes a point in viewer space, where what lies ahead has negative z. Points at or behind the
// viewer are refused before the projection, which has no meaning for them. The screen's edges
// count as inside.
static bool point_projects_on_screen(const view_data *view, const world_point3d *p)
{
	if (p->z >= 0) return false;
	const int16_t x = project_viewer_x(view, p->x, p->z), y = project_viewer_y(view, p->y, p->z);
	return x >= 0 && x <= view->screen_width && y >= 0 && y <= view->screen_height;
}

// The position is copied, so callers may pass corners from arrays on their stack. Everything else
// in the vertex starts at zero.
static render_vertex *new_viewer_vertex(const world_point3d *p)
{
	render_vertex *vertex = render_new<render_vertex>();
	*vertex = {};
	vertex->p = *p;
	return vertex;
}

// A point off the mesh has no reflection. The test for the cell must come first, because the cell
// is dereferenced straight after it.
static bool cell_has_reflection(const world_point3d *point)
{
	const int32_t x = point->x >> WORLD_FRACTIONAL_BITS, y = point->y >> WORLD_FRACTIONAL_BITS;
	return mesh_has_cell(x, y) && (get_mesh_cell(x, y)->flags & _mesh_cell_has_reflection_flag);
}

static uint16_t media_reflection_transparency(void)
{
	const media_definition *media = get_mesh_media_definition();
	return media ? uint16_t(media->reflection_transparency) : 0;
}

// ---------------------------------------------------------------- shock waves

static void render_shockwave(view_data *view, const mesh_effect_data *effect, const mesh_effect_definition *definition)
{
	const int32_t points = definition->number_of_radial_points;
	// The arrays below have MAXIMUM_SHOCKWAVE_POINTS entries, so a count that could overrun them
	// is logged and nothing is drawn. Zero and negative counts leave the same way.
	if (!(points + 1 < MAXIMUM_SHOCKWAVE_POINTS) || points <= 0)
	{
		log_message(VAEL_HERE, "assert: %s", "number_of_radial_points+1<MAXIMUM_RADIAL_POINTS");
		return;
	}
	// The ring's inner edge moves outward in proportion to the elapsed time, beginning at the
	// epicentre offset; the outer edge lies one thickness further out.
	const int32_t radius = definition->velocity * effect->elapsed_time + definition->epicenter_offset;
	// Without a cutoff radius the value stays at 32768. With one it rises from 32768 at radius 0:
	// for a cutoff of 1024 and a radius of 512, 512 * 256 / 1024 = 128, and (128 + 256) * 128 =
	// 49152. At the cutoff it would be 65536, so the clamp to 65535 is what stops the later
	// uint16_t conversion from wrapping to 0.
	int32_t transparency = 32768;
	if (definition->cutoff_radius != 0)
		transparency = std::clamp<int32_t>((int32_t(int64_t(radius) * 256 / definition->cutoff_radius) + 256) * 128, 0, 65535);
	// One height serves the whole ring, taken from where the effect began, so the wave stays level
	// and does not follow the ground.
	const int32_t z = definition->shockwave_height_offset + effect->initial_origin_height;
	const world_point3d origin = {effect->cell_origin_x * WORLD_ONE, effect->cell_origin_y * WORLD_ONE, z};
	const int16_t instance_index = get_sequence_frame_instance_index(definition->collection_index, definition->sequence_index, effect->current_frame, 0);
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(definition->collection_index, instance_index);
	if (!instance) return;

	world_point3d inner[MAXIMUM_SHOCKWAVE_POINTS], outer[MAXIMUM_SHOCKWAVE_POINTS];
	for (int32_t i = 0; i < points; ++i)
	{
		// Multiplying before dividing spreads the rounding round the circle instead of adding it
		// up in the last gap.
		const angle theta = angle(i * FULL_CIRCLE / points);
		const int32_t cosine = cosine_table[angle_to_trig_index(theta)], sine = sine_table[angle_to_trig_index(theta)];
		const int32_t far = radius + definition->shockwave_thickness;
		// Points beyond the mesh are pulled back to its edge, so a wave reaching the border
		// flattens along it.
		const world_point3d a = clamp_to_mesh({origin.x + ((radius * cosine) >> TRIG_SHIFT), origin.y + ((radius * sine) >> TRIG_SHIFT), z});
		const world_point3d b = clamp_to_mesh({origin.x + ((far * cosine) >> TRIG_SHIFT), origin.y + ((far * sine) >> TRIG_SHIFT), z});
		transform_world_point_to_viewer_space(view, &a, &inner[i], false);
		transform_world_point_to_viewer_space(view, &b, &outer[i], false);
	}
	for (int32_t i = 0; i < points; ++i)
	{
		// The remainder closes the ring: with 8 points, the last quad joins point 7 to point 0.
		const int32_t j = (i + 1) % points;
		// The corners go round the quad, out along one radius and back along the next. Listing
		// them crosswise would fold the surface.
		const world_point3d *corners[4] = {&inner[i], &outer[i], &outer[j], &inner[j]};
		bool in_front = true, on_screen = false;
		for (const world_point3d *p : corners)
		{
			// All four corners must be beyond the minimum view distance, but one on the screen is
			// enough to draw the quad.
			in_front &= p->z < -MINIMUM_VIEW_DISTANCE;
			on_screen |= point_projects_on_screen(view, p);
		}
		if (!in_front || !on_screen) continue;
		quad_triangle_data quad = {};
		for (int k = 0; k < 4; ++k) quad.vertices[k] = new_viewer_vertex(corners[k]);
		quad.flags = _surface_transparent_flag;
		quad.collection_index = definition->collection_index;
		quad.color_table_index = definition->color_table_index;
		quad.transparency = uint16_t(transparency);
		quad.bitmap_instance = instance;
		quad.surface_z = inner[i].z;
		quad_into_triangles(view, &quad);
	}
}

// Walks every effect slot and skips empty ones and those without a shock wave. Visibility is
// judged by the effect's origin cell alone, not by how far the ring has spread.
void build_mesh_effect_surface_list(view_data *view, mesh_region *region)
{
	for (int16_t i = 0; i < MAXIMUM_MESH_EFFECTS_PER_MAP; ++i)
	{
		const mesh_effect_data *effect = get_mesh_effect_data(i);
		const mesh_effect_definition *definition = effect ? get_mesh_effect_definition(effect->type) : nullptr;
		if (!definition || !(definition->flags & _mesh_effect_has_shockwave_flag)) continue;
		const world_point2d origin = {effect->cell_origin_x * WORLD_ONE, effect->cell_origin_y * WORLD_ONE};
		if (point_in_visible_mesh_region(&origin, region)) render_shockwave(view, effect, definition);
	}
}

// ---------------------------------------------------------------- lightning

struct lightning_picture
{
	const lightning_data *strike;
	const lightning_definition *definition;
	// Drawn at random once for each bolt and passed along with it, so all its segments and forks
	// share one value.
	uint16_t transparency;
};

// Uses the shadow map of frame 0 of the sequence the segment is drawn with; a frame without a map
// casts no shadow. The height is measured from the ground below the point, and a quarter of it is
// passed on: 400 above the ground gives 100.
static void render_lightning_shadow(view_data *view, mesh_region *region, const lightning_picture &picture, int16_t sequence_index,
	const world_point3d *point)
{
	sequence_data *sequence = get_sequence(picture.definition->collection_index, sequence_index);
	const sequence_frame_data *frame = sequence ? get_sequence_frame(sequence, picture.definition->collection_index, sequence_index, 0) : nullptr;
	if (!frame || frame->shadow_map_index == NONE) return;
	const world_point2d at = {point->x, point->y};
	const int32_t above = point->z - get_mesh_height(&at, _mesh_height_ground);
	build_render_map_overlay(view, region, picture.definition->collection_index, frame->shadow_map_index, 0, 0, &at,
		above / LIGHTNING_SHADOW_HEIGHT_DIVISOR, 65535);
}

static void render_lightning_bolt(view_data *view, const lightning_picture &picture, bool fork, const world_point3d *previous,
	const world_point3d *current, bool reflection)
{
	world_point3d p0, p1;
	transform_world_point_to_viewer_space(view, previous, &p0, reflection);
	transform_world_point_to_viewer_space(view, current, &p1, reflection);
	// Only the first end has to lie in front of the viewer, because the bitmap is built from that
	// point along the direction. For the screen test below, either end will do.
	if (p0.z >= -MINIMUM_VIEW_DISTANCE) return;
	if (!point_projects_on_screen(view, &p0) && !point_projects_on_screen(view, &p1)) return;
	const lightning_definition *definition = picture.definition;
	const int16_t sequence_index = definition->sequence_indexes[fork ? _lightning_sequence_fork : _lightning_sequence_main_bolt];
	const int16_t instance_index = get_sequence_frame_instance_index(definition->collection_index, sequence_index, 0, 0);
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(definition->collection_index, instance_index);
	if (!instance) return;
	// The direction stays in world space and its parts are 16 bits wide. Clamping keeps the sign
	// of a long segment: 40000 becomes 32767, where a plain conversion would give -25536.
	const world_vector3d direction = {int16_t(std::clamp(current->x - previous->x, -32767, 32767)),
		int16_t(std::clamp(current->y - previous->y, -32767, 32767)), int16_t(std::clamp(current->z - previous->z, -32767, 32767))};
	build_bitmap_triangles_data data = {};
	data.flags = uint16_t(_extended_bitmap_triangles_flag | (reflection ? _is_reflection_flag : 0));
	data.collection_index = definition->collection_index;
	data.color_table_index = picture.strike->color_table_index;
	// A reflected bolt combines its own transparency with that of the media; the direct one uses
	// the bolt's value unchanged.
	data.transparency = reflection ? reflected_transparency(picture.transparency, media_reflection_transparency()) : picture.transparency;
	data.horizontal_scale = 256;
	data.vertical_scale = fork ? FORK_VERTICAL_SCALE : MAIN_BOLT_VERTICAL_SCALE;
	data.overlap_amount = fork ? definition->fork_overlap_amount : definition->main_bolt_overlap_amount;
	build_extended_bitmap_surface_triangles(instance, &p0, &direction, view, view->main_surface_list, &data);
}

// A segment, its reflection where the water shows one, and its shadow.
static void draw_lightning_segment(view_data *view, mesh_region *region, const lightning_picture &picture, bool fork,
	const world_point3d *previous, const world_point3d *current)
{
	render_lightning_bolt(view, picture, fork, previous, current, false);
	const int32_t px = previous->x >> WORLD_FRACTIONAL_BITS, py = previous->y >> WORLD_FRACTIONAL_BITS;
	// The first end's cell decides whether the water reflects the segment. The second end is
	// consulted only when the first lies off the mesh.
	const bool reflected = mesh_has_cell(px, py) ? cell_has_reflection(previous) : cell_has_reflection(current);
	if (reflected && !(view->flags & _render_view_omit_reflections_flag)) render_lightning_bolt(view, picture, fork, previous, current, true);
	const int16_t sequence_index = picture.definition->sequence_indexes[fork ? _lightning_sequence_fork : _lightning_sequence_main_bolt];
	// Only the far end gets a shadow; along a chain of segments each point is the far end once, so
	// none is shadowed twice.
	render_lightning_shadow(view, region, picture, sequence_index, current);
}

// Grows a side branch from a point of the main bolt. The segment leading to that point supplies
// the first heading and, halved, the length of each fork segment.
static void draw_lightning_fork(view_data *view, mesh_region *region, const lightning_picture &picture, const world_point3d *start,
	const world_point3d *main_previous)
{
	const lightning_definition *definition = picture.definition;
	const world_point2d a = {main_previous->x, main_previous->y}, b = {start->x, start->y};
	const int32_t length = distance2d(&a, &b) / 2;
	angle heading = arctangent(start->x - main_previous->x, start->y - main_previous->y);
	world_point3d previous = *start;
	// The limit is drawn anew at every test, not once before the loop. With a minimum of 2 and a
	// delta of 3 it is 2, 3 or 4 each time, so a fork has 2 to 4 segments and the longer ones are
	// rarer. Moving the draw out of the loop would change that spread.
	for (int32_t count = 0; count < definition->fork_segment_minimum + local_draw(definition->fork_segment_delta); ++count)
	{
		// Gives a turn from -angular_limit up to just below +angular_limit: for a limit of 100, a
		// draw of 0 gives -100, 32768 gives 0 and 65535 gives 99. The turns add up in heading, so
		// the fork wanders.
		const int32_t deviation = ((int32_t(definition->angular_limit) * local_random()) >> 15) - definition->angular_limit;
		heading = angle(heading + deviation);
		// The height is that of the starting point throughout, so forks run level.
		const world_point3d next = {previous.x + ((length * cosine_table[angle_to_trig_index(heading)]) >> TRIG_SHIFT),
			previous.y + ((length * sine_table[angle_to_trig_index(heading)]) >> TRIG_SHIFT), start->z};
		draw_lightning_segment(view, region, picture, true, &previous, &next);
		previous = next;
	}
}

// The path is made afresh with new random offsets on each call, so a strike changes shape every
// time its surfaces are built. The number of points must be above zero, as it is a divisor here;
// build_lightning_surface_list sees to that.
static void build_strike_surfaces(view_data *view, mesh_region *region, const lightning_data *strike, const lightning_definition *definition)
{
	const int32_t points = strike->number_of_points;
	const int32_t grown = definition->velocity * strike->ticks_elapsed;
	// The lit part lies between tail and grown. With velocity 100, 5 ticks and a bolt length of
	// 300, grown is 500 and tail 200, so only points more than 200 and less than 500 from the
	// start are drawn. Without the flag the tail stays at 0 and the bolt remains lit from its
	// start.
	const int32_t tail = (definition->flags & _lightning_duration_based_on_length_flag) ? grown - definition->bolt_length : 0;
	const int32_t extent = std::max({std::abs(strike->end.x - strike->start.x), std::abs(strike->end.y - strike->start.y),
		std::abs(strike->end.z - strike->start.z)});
	// Offsets reach about a third of the average step either way, measured on the longest axis. An
	// extent of 3072 with 8 points gives 98304, a low of -128 and a range of 256, hence offsets
	// from -128 to 127. When the range comes out as 0 so does the low, and the offsets can be
	// skipped.
	const int32_t jitter = int32_t(int64_t(extent) * 256 / points);
	const int32_t jitter_low = jitter / -768, jitter_range = jitter / 384;
	const int32_t length = distance3d(&strike->start, &strike->end);
	for (int16_t bolt = 0; bolt < definition->apparent_number_of_bolts; ++bolt)
	{
		const lightning_picture picture = {strike, definition, local_random()};
		world_point3d previous = strike->start;
		// Visits only the points between the ends, with curve positions in 1/256: 8 points give
		// 32, 64 and so on up to 224. The strike's end is handled after the loop.
		for (int32_t k = 1; k < points; ++k)
		{
			world_point3d point = lightning_curve_point(strike, int32_t(k * 256 / points));
			if (jitter_range)
			{
				point.x += jitter_low + local_draw(jitter_range);
				point.y += jitter_low + local_draw(jitter_range);
				point.z += jitter_low + local_draw(jitter_range);
			}
			// Measured in a straight line from the start and after the random offset, so the
			// limits apply to the point as drawn.
			const int32_t from_start = distance3d(&strike->start, &point);
			const world_point2d at = {point.x, point.y};
			if (from_start < grown && from_start > tail && point_in_visible_mesh_region(&at, region))
			{
				draw_lightning_segment(view, region, picture, false, &previous, &point);
				// True when the top two bits of the draw are both clear, that is below 16384, or
				// about one time in four.
				if (!(local_random() & 0xc000)) draw_lightning_fork(view, region, picture, &point, &previous);
			}
			// Moves on even when the segment was not drawn; otherwise the next visible one would
			// stretch back across the gap.
			previous = point;
		}
		const world_point2d end = {strike->end.x, strike->end.y};
		// The last segment goes to the strike's exact end, without an offset, once the bolt has
		// grown past the full length and until the tail reaches it.
		if (length > tail && length < grown && point_in_visible_mesh_region(&end, region))
			draw_lightning_segment(view, region, picture, false, &previous, &strike->end);
	}
}

void build_lightning_surface_list(view_data *view, mesh_region *region)
{
	for (int16_t i = 0; i < MAXIMUM_LIGHTNING_STRIKES_PER_MAP; ++i)
	{
		const lightning_data *strike = get_lightning_data(i);
		const lightning_definition *definition = strike ? get_lightning_definition(strike->type) : nullptr;
		// A count of zero must be stopped here, because build_strike_surfaces divides by it.
		if (!definition || strike->number_of_points <= 0 || definition->collection_index == NONE) continue;
		build_strike_surfaces(view, region, strike, definition);
	}
}

// ---------------------------------------------------------------- connectors

static const object_data *linked_object(const connector_object &link)
{
	const object_data *object = get_object_data(link.object_index);
	// The index alone is not enough: if the slot now holds another object, its identifier differs
	// and the link counts as broken.
	return object && object->identifier == link.object_identifier ? object : nullptr;
}

// Draws one piece as an upright quad between two world points, either directly or mirrored in the
// media. Without a definition or a bitmap it draws nothing.
void render_connector(view_data *view, int16_t connector_index, const world_point3d *p0, const world_point3d *p1, bool reflection)
{
	const connector_data *connector = get_connector_data(connector_index);
	const connector_definition *definition = connector ? get_connector_definition(connector->type) : nullptr;
	if (!definition) return;
	const int16_t instance_index = get_sequence_frame_instance_index(definition->collection_index, definition->normal_sequence_index, 0, 0);
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(definition->collection_index, instance_index);
	if (!instance) return;
	// each end: top = z - world_top, bottom = z + world_bottom (a sprite hanging from its end)
	const world_point3d world[4] = {{p0->x, p0->y, p0->z + instance->world_bottom}, {p0->x, p0->y, p0->z - instance->world_top},
		{p1->x, p1->y, p1->z - instance->world_top}, {p1->x, p1->y, p1->z + instance->world_bottom}};
	world_point3d viewer[4];
	// One corner nearer than the minimum view distance drops the whole piece, which also keeps the
	// projections below to points in front of the viewer.
	for (int k = 0; k < 4; ++k)
		if (transform_world_point_to_viewer_space(view, &world[k], &viewer[k], reflection) >= -MINIMUM_VIEW_DISTANCE) return;
	// left to right on the screen: first bottom, first top, second top, second bottom, or the other end first
	const int16_t first_top = project_viewer_x(view, viewer[1].x, viewer[1].z), second_top = project_viewer_x(view, viewer[2].x, viewer[2].z);
	const int16_t first_bottom = project_viewer_x(view, viewer[0].x, viewer[0].z), second_bottom = project_viewer_x(view, viewer[3].x, viewer[3].z);
	// The tops are compared first, and the bottoms settle it only when both tops fall on the same
	// screen column.
	const bool second_left = second_top != first_top ? second_top < first_top : second_bottom < first_bottom;
	// Both orders go round the quad from a bottom corner; the second begins at the other end. The
	// first vertex is therefore the bottom of the end judged to be on the left.
	static const int orders[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
	quad_triangle_data quad = {};
	for (int k = 0; k < 4; ++k) quad.vertices[k] = new_viewer_vertex(&viewer[orders[second_left][k]]);
	quad.flags = reflection ? uint16_t(CONNECTOR_REFLECTION_FLAGS) : 0;
	quad.is_reflection = reflection;
	quad.collection_index = definition->collection_index;
	quad.color_table_index = connector->color_table_index;
	quad.transparency = reflection ? media_reflection_transparency() : 0;
	quad.bitmap_instance = instance;
	quad.surface_z = quad.vertices[0]->p.z;
	quad_into_triangles(view, &quad);
}

// Walks the links of each connector, cuts every link into short pieces and hands the visible ones
// to render_connector, so the region test applies to pieces and not to whole links.
void build_connector_surface_list(view_data *view, mesh_region *region)
{
	for (int16_t c = 0; c < MAXIMUM_CONNECTORS_PER_MAP; ++c)
	{
		const connector_data *connector = get_connector_data(c);
		const connector_definition *definition = connector ? get_connector_definition(connector->type) : nullptr;
		if (!definition || connector->connector_count <= 0) continue;
		// The stored count is capped at the array's size before it is used as an index limit and
		// as the divisor for the wrap.
		const int32_t count = std::min<int32_t>(connector->connector_count, MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS);
		for (int32_t i = 0; i < count; ++i)
		{
			const connector_object &link = connector->objects[i];
			if (!(link.flags & _connector_object_linked_to_next_object_flag)) continue;
			// The next object wraps round, so a last object that carries the link flag closes the
			// chain to the first. A link with either object gone is skipped.
			const object_data *a = linked_object(link), *b = linked_object(connector->objects[(i + 1) % count]);
			if (!a || !b) continue;
			// The attachment height is a fraction in 1/256 of the object's two heights added
			// together: a fraction of 128 on a sum of 512 raises the end by 256.
			const world_point3d ends[2] = {
				{a->location.position.x, a->location.position.y,
					a->location.position.z + ((definition->origin_object_height_fraction * (a->height0 + a->height1)) >> 8)},
				{b->location.position.x, b->location.position.y,
					b->location.position.z + ((definition->origin_object_height_fraction * (b->height0 + b->height1)) >> 8)}};
			const int32_t length = distance3d(&ends[0], &ends[1]);
			// A length of 1000 with a spacing of 300 gives 3 pieces. A link shorter than the
			// spacing, or a spacing that is not positive, still gives one.
			const int32_t pieces = std::max<int32_t>(definition->distance_between_interpolants > 0 ? length / definition->distance_between_interpolants : 1, 1);
			world_point3d previous = ends[0];
			for (int32_t k = 1; k <= pieces; ++k)
			{
				// For 3 pieces t is 85, 170 and 256. The last is always 256, so the final piece
				// ends exactly on the second object; each point is worked out from the ends, so
				// rounding does not build up.
				const int32_t t = int32_t(k * 256 / pieces);
				const world_point3d next = {ends[0].x + (((ends[1].x - ends[0].x) * t) >> 8), ends[0].y + (((ends[1].y - ends[0].y) * t) >> 8),
					ends[0].z + (((ends[1].z - ends[0].z) * t) >> 8)};
				const world_point2d from = {previous.x, previous.y}, to = {next.x, next.y};
				if (point_in_visible_mesh_region(&from, region) || point_in_visible_mesh_region(&to, region))
				{
					render_connector(view, c, &previous, &next, false);
					const bool first_on_mesh = mesh_has_cell(previous.x >> WORLD_FRACTIONAL_BITS, previous.y >> WORLD_FRACTIONAL_BITS);
					// The same rule as for lightning: the first end decides, and the second stands
					// in only when the first is off the mesh.
					const bool reflected = first_on_mesh ? cell_has_reflection(&previous) : cell_has_reflection(&next);
					if (reflected && !(view->flags & _render_view_omit_reflections_flag)) render_connector(view, c, &previous, &next, true);
				}
				previous = next;
			}
		}
	}
}

// ---------------------------------------------------------------- animated shadows

void build_visible_animating_shadow_overlays(view_data *view)
{
	for (int16_t i = 0; i < MAXIMUM_MODEL_ANIMATIONS_PER_MAP; ++i)
	{
		const model_animation_data *animation = get_model_animation_data(i);
		const model_animation_definition *definition = animation ? get_model_animation_definition(animation->type) : nullptr;
		const std::vector<uint8_t> *maps = definition ? get_model_animation_shadow_maps(animation->type) : nullptr;
		// A negative frame index must be refused here, since it would put the start before the
		// beginning of the maps.
		if (!maps || maps->empty() || animation->current_frame_index < 0) continue;
		// Frames lie one after another, each height times bytes per row long. With 32 rows of 8
		// bytes a map takes 256 bytes, so frame 3 starts at 768 and the data must reach 1024. The
		// sums are in 64 bits so that large values cannot overflow and slip past the check.
		const int64_t map_bytes = int64_t(definition->shadow_map_height) * definition->shadow_bytes_per_row;
		const int64_t start = int64_t(animation->current_frame_index) * map_bytes;
		// the frame's map must lie inside the maps read with the definition
		if (definition->shadow_map_width <= 0 || map_bytes <= 0 || start + map_bytes > int64_t(maps->size())) continue;
		render_map_overlay overlay = {};
		// Points straight into the definition's maps; no copy of the pixels is made here.
		overlay.pixels = maps->data() + start;
		overlay.width = definition->shadow_map_width;
		overlay.height = definition->shadow_map_height;
		overlay.bytes_per_row = definition->shadow_bytes_per_row;
		// The overlay's corner is the animation's position moved by the definition's offset, so
		// one set of maps serves every animation of that type.
		overlay.x0 = animation->location.position.x + definition->origin_offset_x;
		overlay.y0 = animation->location.position.y + definition->origin_offset_y;
		overlay.density = 0xffff;
		overlay.mode = _map_overlay_minimum;
		add_overlay_to_overlay_lists(view, &overlay);
	}
}
