// model_surfaces: models and geometries as model triangles (see the header).
#include "model_surfaces.h"

#include <algorithm>
#include <cstring>

#include "collections.h"
#include "errors.h"
#include "game.h"
#include "mesh.h"
#include "mesh_region.h"
#include "models.h"
#include "render.h"
#include "render_memory.h"

// Turns the models standing on the frame's cells, and geometry handed in by callers, into model
// triangles on the view's surface list. The cell walk picks a model, the permutation step resolves
// its materials for the current tick, and render_geometry runs once upright and, for models that
// ask for it, once more mirrored in the media. Within a call vertices are transformed first, then
// surfaces are culled and given depth keys, then dependencies raise those keys, and the survivors
// are queued last. The scratch tables are static and overwritten by each call, so calls must not
// overlap.
enum
{
	// A model whose index is 512 or more has no flag here and is skipped by the cell walk.
	MAXIMUM_MODELS_DRAWN_PER_FRAME = 512, // the drawn flags of a frame
	MODEL_MINIMUM_VIEW_DEPTH = 34, // a vertex nearer than this is outside the region
	// Viewer z is negative ahead of the camera, so subtracting a bias pushes a key farther away:
	// -1000 becomes -1512.
	UNDER_MESH_DEPTH_BIAS = 512,
	CLOSEST_Z_HACK_DEPTH_BIAS = 384
};

struct transformed_geometry_vertex
{
	// Decides whether surfaces are kept, not whether this vertex is drawn: one corner in the
	// region keeps all three.
	bool in_region;
	world_point3d p; // viewer space
};

// Scratch reused by every render_geometry call, and the frame's drawn flags.
struct model_surfaces_globals
{
	transformed_geometry_vertex transformed_vertices[MAXIMUM_VERTICES_PER_GEOMETRY];
	// Null until a kept surface first uses the vertex, so vertices of culled surfaces take no pool
	// memory and neighbouring triangles share one render vertex. The pointers lead into the render
	// pool and must not be used after it is reset.
	render_vertex *geometry_vertex_translation_table[MAXIMUM_VERTICES_PER_GEOMETRY];
	// Indexed by the geometry's own surface number, with null for a dropped surface, because the
	// dependency table refers to surfaces by that number.
	render_model_triangle *surfaces_to_render[MAXIMUM_SURFACES_PER_GEOMETRY];
	bool whole_model_transparent_hack_required;
	uint8_t drawn[MAXIMUM_MODELS_DRAWN_PER_FRAME];
};

// The variable hides the type of the same name from here on, so later code reaches it through auto
// or needs the struct keyword.
static model_surfaces_globals model_surfaces_globals;

// The setting holds for all later render_geometry calls until it is set again.
void set_whole_model_transparent_hack_required(bool required)
{
	model_surfaces_globals.whole_model_transparent_hack_required = required;
}

// The opacities are multiplied, and the product of two 16-bit values still fits 32 bits. With 0
// and 32768 the product shifts down to 32766 and the result is 32769. Because of the shift the
// result is at least 1 even for 0 and 0, so a model's mirrored surfaces always take the
// transparent path.
uint16_t reflected_transparency(uint16_t transparency, uint16_t reflection_transparency)
{
	return uint16_t(65535 - ((uint32_t(65535 - transparency) * uint32_t(65535 - reflection_transparency)) >> 16));
}

// ---------------------------------------------------------------- models

bool build_geometry_materials(int16_t geometry_index, const model_permutation_data *permutation, int32_t frame_time,
	render_geometry_material materials[MAXIMUM_MATERIALS_PER_GEOMETRY])
{
	const geometry_definition *geometry = get_geometry_definition(geometry_index);
	const geometry_data *data = get_geometry_data(geometry_index);
	if (!geometry || !data) return false;
	// Entries past this count are left unwritten; render_geometry limits its material indices by
	// the same three numbers and so does not read them.
	const int32_t count = std::min<int32_t>({geometry->material_count, int32_t(data->materials.size()), MAXIMUM_MATERIALS_PER_GEOMETRY});
	for (int32_t m = 0; m < count; ++m)
	{
		const geometry_material &material = data->materials[size_t(m)];
		render_geometry_material &result = materials[m];
		// Written before the tests below, so each early continue leaves a material whose surfaces
		// render_geometry skips.
		result = {NONE, NONE, NONE};
		if (material.sequence_index == NONE) continue;
		result.collection_index = permutation->collection_index;
		result.color_table_index = permutation->color_table_index;
		// 255 stands for no view, and a material beyond the permutation's bytes is treated the
		// same way.
		const uint8_t view = m < MODEL_PERMUTATION_BYTES ? permutation->permutations[m] : 255;
		sequence_data *sequence = get_sequence(result.collection_index, material.sequence_index);
		if (view == 255 || !sequence || sequence->frames_per_view <= 0) continue;
		// A zero tick count would divide by zero below, so it counts as one tick per frame.
		const int32_t ticks_per_frame = sequence->ticks_per_frame ? sequence->ticks_per_frame : 1;
		// The material number is added to the time, so materials sharing a sequence can be out of
		// step. With time 110, material 2, 4 ticks per frame and 5 frames: 112 / 4 = 28, and 28 %
		// 5 gives frame 3. The unsigned casts keep a negative time from producing a negative
		// frame.
		const int32_t frame = int32_t(uint32_t(frame_time + m) / uint32_t(ticks_per_frame) % uint32_t(sequence->frames_per_view));
		const int16_t bitmap_index = get_sequence_bitmap_index(result.collection_index, material.sequence_index, view, int16_t(frame),
			nullptr, nullptr);
		const bitmap_data *bitmap = bitmap_index == NONE ? nullptr : get_bitmap(result.collection_index, bitmap_index);
		// A bitmap without the power-of-two flag leaves the index at NONE, which drops the
		// material's surfaces.
		if (bitmap && (bitmap->flags & _power_of_two_flag)) result.bitmap_index = bitmap_index;
	}
	return true;
}

void render_model_permutation(view_data *view, mesh_region *region, int16_t model_index, int16_t permutation_index, uint16_t transparency)
{
	const model_data *model = get_model_data(model_index);
	const model_definition *definition = model ? get_model_definition(model->type) : nullptr;
	const model_definition_data *definition_data = model ? get_model_definition_data(model->type) : nullptr;
	if (!definition || !definition_data || definition->model_permutation_count <= 0) return;
	const int32_t count = std::min<int32_t>(definition->model_permutation_count, int32_t(definition_data->permutations.size()));
	if (count <= 0) return;
	// The second modulo brings negative indices into range: with 4 permutations, -1 becomes 3 and
	// 6 becomes 2.
	const int32_t permutation = ((permutation_index % count) + count) % count;
	render_geometry_material materials[MAXIMUM_MATERIALS_PER_GEOMETRY];
	// Adding the model index to the tick count lets models of one type animate out of step with
	// each other.
	if (!build_geometry_materials(definition->geometry_index, &definition_data->permutations[size_t(permutation)],
			int32_t(model_index) + view->tick_count, materials))
		return;
	const geometry_definition *geometry = get_geometry_definition(definition->geometry_index);
	const geometry_data *data = get_geometry_data(definition->geometry_index);
	render_geometry(view, region, model_index, geometry, data, materials, &model->location, &model->up_vector, &model->forward_vector,
		&model->scale_vector, false, transparency);
	const media_definition *media = get_mesh_media_definition();
	// The mirrored pass needs bit 0 of the model's flags and a view that has not turned
	// reflections off.
	if ((view->flags & _render_view_omit_reflections_flag) || !(model->flags & 1)) return;
	// Without a media definition the reflection adds no transparency of its own beyond the
	// rounding in reflected_transparency.
	const uint16_t reflection = media ? uint16_t(media->reflection_transparency) : 0;
	render_geometry(view, region, model_index, geometry, data, materials, &model->location, &model->up_vector, &model->forward_vector,
		&model->scale_vector, true, reflected_transparency(transparency, reflection));
}

void build_models_surface_list(view_data *view, mesh_region *region)
{
	if (!region) return;
	memset(model_surfaces_globals.drawn, 0, sizeof(model_surfaces_globals.drawn));
	// Spans are inclusive in corners, while a cell needs the corner after it, so the last row and
	// column are left out: corners 10 to 13 give cells 10, 11 and 12. An empty span has x0 above
	// x1 and runs no iteration.
	for (int32_t y = region->y0; y < region->y1; ++y)
	{
		const mesh_span *span = mesh_region_span(region, y);
		if (!span) continue;
		for (int32_t x = span->x0; x < span->x1; ++x)
		{
			const int16_t model_index = get_model_index_from_mesh_cell(x, y);
			if (model_index < 0 || model_index >= MAXIMUM_MODELS_DRAWN_PER_FRAME || model_surfaces_globals.drawn[model_index]) continue;
			// Set before the lookup, so a model reached from several cells is drawn once and a
			// failed lookup is not repeated.
			model_surfaces_globals.drawn[model_index] = 1;
			const model_data *model = get_model_data(model_index);
			if (!model) continue;
			render_model_permutation(view, region, model_index, model->desired_model_permutation, model->transparency);
			// During a change both permutations are drawn in the same frame: the desired one with
			// the model's transparency, the old one with the crossfade amount.
			if (model->model_permutation != model->desired_model_permutation)
				render_model_permutation(view, region, model_index, model->model_permutation, model->permutation_crossfade_amount);
		}
	}
}

// ---------------------------------------------------------------- geometries

static void log_geometry_assertion(const char *expression)
{
	// Logging does not stop the program, so callers must return or skip the bad entry themselves.
	log_message(VAEL_HERE, "assert: %s", expression);
}

// The geometry point in the world: about the geometry's centre, carried by
// the matrix (an unrotated matrix, diagonal 512, moves it only).
static world_point3d geometry_point_to_world(const geometry_definition *geometry, const matrix3x3 *g2w, const world_point3d *origin,
	const short_world_point3d *point)
{
	const world_point3d p = {point->x, point->y, point->z}, center = {geometry->center.x, geometry->center.y, geometry->center.z};
	world_point3d offset;
	if (g2w->n[0][0] == WORLD_ONE && g2w->n[1][1] == WORLD_ONE && g2w->n[2][2] == WORLD_ONE)
		offset = {p.x - center.x, p.y - center.y, p.z - center.z};
	else transform_model_point3d(&offset, &p, &center, g2w);
	return {origin->x + offset.x, origin->y + offset.y, origin->z + offset.z};
}

// The reverse of geometry_point_to_world. Bringing the one camera point into geometry space lets
// the stored normals and plane distances be used as they are, instead of transforming a plane per
// surface.
static world_point3d world_point_to_geometry(const geometry_definition *geometry, const matrix3x3 *w2g, const world_point3d *origin,
	const world_point3d *point)
{
	const world_point3d center = {geometry->center.x, geometry->center.y, geometry->center.z};
	world_point3d offset;
	if (w2g->n[0][0] == WORLD_ONE && w2g->n[1][1] == WORLD_ONE && w2g->n[2][2] == WORLD_ONE)
		offset = {point->x - origin->x, point->y - origin->y, point->z - origin->z};
	else transform_model_point3d(&offset, point, origin, w2g);
	return {center.x + offset.x, center.y + offset.y, center.z + offset.z};
}

// Uses the same half-open cell bounds as the model walk. A null region contains no cell, so
// render_geometry then keeps no surface.
static bool cell_in_region(const mesh_region *region, int32_t x, int32_t y)
{
	if (!region || y < region->y0 || y >= region->y1) return false;
	const mesh_span *span = mesh_region_span(region, y);
	return span && x >= span->x0 && x < span->x1;
}

// The height mirrored in the media of the point's cell; a point that was
// above the media moves with its wobble.
static void reflect_geometry_point(const view_data *view, world_point3d *point)
{
	const int32_t x = point->x >> WORLD_FRACTIONAL_BITS, y = point->y >> WORLD_FRACTIONAL_BITS;
	const mesh_cell *cell = get_mesh_cell(x, y);
	if (!cell) return;
	// Must be read before the next line overwrites the height.
	const bool above = point->z > cell->media_height;
	// With media at 100, a point at 130 goes to 70 and one at 80 goes to 120.
	point->z = 2 * cell->media_height - point->z;
	if (above && (cell->flags & _mesh_vertex_is_animated_media_flag)) add_media_wobble(view, x, y, point);
}

void render_geometry(view_data *view, mesh_region *region, int16_t model_index, const geometry_definition *geometry,
	const geometry_data *data, const render_geometry_material *materials, const world_point3d *origin, const world_vector3d *up,
	const world_vector3d *rotation, const world_vector3d *scale, bool reflection, uint16_t transparency)
{
	// Bad arguments are logged and the call returns before any scratch table is touched.
	if (!view) return log_geometry_assertion("view");
	if (!view->main_surface_list) return log_geometry_assertion("view->main_surface_list");
	if (!geometry || !data || !materials) return log_geometry_assertion("geometry");
	auto &globals = model_surfaces_globals;

	matrix3x3 g2w = {}, w2g = {};
	get_geometry_matrices(rotation, up, scale, &g2w, &w2g);

	// 1-2. every vertex once: the world, the mirror, the viewer, the region
	const int32_t vertex_count = std::clamp<int32_t>(std::min<int32_t>(geometry->vertex_count, int32_t(data->vertices.size())), 0,
		MAXIMUM_VERTICES_PER_GEOMETRY);
	for (int32_t v = 0; v < vertex_count; ++v)
	{
		world_point3d world = geometry_point_to_world(geometry, &g2w, origin, &data->vertices[size_t(v)]);
		// The cell is taken before mirroring and wobble, so a reflection is tested against the
		// same cell as the upright vertex.
		const int32_t cell_x = world.x >> WORLD_FRACTIONAL_BITS, cell_y = world.y >> WORLD_FRACTIONAL_BITS;
		if (reflection) reflect_geometry_point(view, &world);
		transformed_geometry_vertex &vertex = globals.transformed_vertices[v];
		transform_world_point_to_viewer_space(view, &world, &vertex.p, false);
		vertex.in_region = vertex.p.z < -MODEL_MINIMUM_VIEW_DEPTH && cell_in_region(region, cell_x, cell_y);
		// Cleared for every vertex in use, since the table still holds pointers from the previous
		// call.
		globals.geometry_vertex_translation_table[v] = nullptr;
	}

	// 3. the camera in geometry space
	world_point3d camera = view->location.position;
	// Mirroring the camera stands in for mirroring the planes: the upright surfaces seen from
	// below the media show the same faces as the mirrored ones seen from above.
	if (reflection)
		if (const mesh_cell *cell = get_mesh_cell(camera.x >> WORLD_FRACTIONAL_BITS, camera.y >> WORLD_FRACTIONAL_BITS))
			camera.z = 2 * cell->media_height - camera.z;
	const world_point3d camera_in_geometry = world_point_to_geometry(geometry, &w2g, origin, &camera);

	// 4-9. the surfaces kept
	const int32_t surface_count = std::clamp<int32_t>(std::min<int32_t>(geometry->surface_count, int32_t(data->surfaces.size())), 0,
		MAXIMUM_SURFACES_PER_GEOMETRY);
	const int32_t material_count = std::min<int32_t>({geometry->material_count, int32_t(data->materials.size()), MAXIMUM_MATERIALS_PER_GEOMETRY});
	bool any_transparent = false;
	for (int32_t s = 0; s < surface_count; ++s)
	{
		// Cleared before any continue, so a dropped surface cannot leave an earlier call's
		// triangle in its slot.
		globals.surfaces_to_render[s] = nullptr;
		const geometry_surface &surface = data->surfaces[size_t(s)];
		if (surface.material_index < 0 || surface.material_index >= material_count) continue;
		const render_geometry_material &material = materials[surface.material_index];
		if (material.color_table_index == NONE || material.bitmap_index == NONE) continue;
		const bool two_sided = surface.flags & _geometry_surface_no_backface_cull_flag;
		// A camera lying exactly in the plane counts as behind, which drops an edge-on surface
		// unless it is two-sided.
		const bool behind = point_in_plane_test(&surface.normal, surface.d, &camera_in_geometry) <= 0;
		if (behind && !two_sided) continue;
		bool corners_valid = true, any_in_region = false;
		for (const geometry_surface_corner &corner : surface.corners)
		{
			if (corner.vertex_index < 0 || corner.vertex_index >= vertex_count) corners_valid = false;
			else any_in_region |= globals.transformed_vertices[corner.vertex_index].in_region;
		}
		if (!corners_valid || !any_in_region) continue;
		// Surfaces flagged reflective are left out of the mirrored pass.
		if (reflection && (surface.flags & _geometry_surface_reflective_flag)) continue;

		const bitmap_data *bitmap = get_bitmap(material.collection_index, material.bitmap_index);
		render_model_triangle *triangle = render_new<render_model_triangle>();
		*triangle = {};
		uint16_t flags = 0;
		if (reflection && !(view->flags & _render_view_omit_media_flag)) flags |= _surface_reflection_flag;
		// The stronger transparency wins rather than the two combining: 20000 and 30000 give
		// 30000.
		const uint16_t surface_transparency = std::max<uint16_t>(transparency, uint16_t(surface.transparency));
		if (surface_transparency || (surface.flags & _geometry_surface_is_transparent_flag)
			|| (bitmap && (bitmap->flags & (_bitmap_color_key_transparency_flag | _1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag))))
			flags |= _surface_transparent_flag;
		if (surface.flags & _geometry_surface_reflective_flag) flags |= _surface_media_flag;
		triangle->header.transparency = surface_transparency;
		triangle->model_index = uint16_t(model_index);
		triangle->triangle_index = uint16_t(s);
		triangle->bitmap_identifier = build_bitmap_identifier(uint32_t(material.collection_index), uint32_t(material.bitmap_index),
			uint32_t(material.color_table_index), reflection ? 3 : 0);

		// 6. corners: one render vertex per geometry vertex, interpolants swapped
		const bool reversed = (two_sided && behind) != reflection;
		// The nearest corner has the largest z because z is negative ahead, so nearest starts at
		// the minimum and farthest at the maximum.
		int32_t nearest = INT32_MIN, farthest = INT32_MAX;
		for (int k = 0; k < VERTICES_PER_TRIANGLE; ++k)
		{
			// Seeing a two-sided surface from behind reverses its winding, and so does mirroring;
			// when both apply they cancel and the stored order stands.
			const geometry_surface_corner &corner = surface.corners[reversed ? 2 - k : k];
			render_vertex *&vertex = globals.geometry_vertex_translation_table[corner.vertex_index];
			if (!vertex)
			{
				vertex = render_new<render_vertex>();
				*vertex = {};
				vertex->p = globals.transformed_vertices[corner.vertex_index].p;
			}
			triangle->corners[k] = {vertex, uint16_t(corner.interpolants[1]), uint16_t(corner.interpolants[0])};
			nearest = std::max(nearest, vertex->p.z);
			farthest = std::min(farthest, vertex->p.z);
		}
		// 7. depth
		const bool closest = surface.flags & _geometry_surface_uses_closest_z_flag;
		// For corners at -400, -500 and -650 the key is -400 with the closest flag and -650
		// without it.
		int32_t z = closest ? nearest : farthest;
		if (surface.flags & _geometry_surface_under_mesh_flag) z -= UNDER_MESH_DEPTH_BIAS;
		// Applies to closest-z surfaces alone: -400 becomes -784.
		if (closest && (surface.flags & _geometry_surface_mesh_aligned_closest_z_flag)) z -= CLOSEST_Z_HACK_DEPTH_BIAS;
		triangle->header.z = z;
		triangle->header.flags = build_surface_flag_word(flags, _surface_type_triangle, _surface_subtype_model_triangle);
		// Only a closest-z key can end up here, when a corner lies at or behind the viewer. A
		// farthest key is below -34, because at least one corner passed the region test.
		if (z >= 0) continue;
		globals.surfaces_to_render[s] = triangle;
		any_transparent |= (flags & _surface_transparent_flag) != 0;
	}
	// Runs after the whole loop, since a transparent surface found late must also affect those
	// before it.
	if (globals.whole_model_transparent_hack_required && any_transparent)
		for (int32_t s = 0; s < surface_count; ++s)
			if (globals.surfaces_to_render[s]) render_surface_add_flags(&globals.surfaces_to_render[s]->header, _surface_transparent_flag);

	// 10. dependencies, one pass in surface order
	const int32_t dependency_count = int32_t(data->dependencies.size());
	// A surface's dependencies are a run in the shared table that ends at NONE. Keys raised
	// earlier in the pass feed later surfaces: if 1 follows 0 and 2 follows 1, keys -500, -600 and
	// -700 become -500, -499 and -498.
	for (int32_t s = 0; s < surface_count; ++s)
	{
		render_model_triangle *triangle = globals.surfaces_to_render[s];
		const int32_t start = data->surfaces[size_t(s)].dependency_table_index;
		if (!triangle || start == NONE) continue;
		if (data->dependencies.empty())
		{
			log_geometry_assertion("geometry->dependency_list");
			continue;
		}
		if (start < 0 || start >= dependency_count)
		{
			log_geometry_assertion("index>=0 && index<geometry->dependency_count");
			continue;
		}
		int32_t index = start;
		for (; index < dependency_count && data->dependencies[size_t(index)] != NONE; ++index)
		{
			const int32_t before = data->dependencies[size_t(index)];
			// A bad entry is logged and passed over; the rest of the run still applies.
			if (before < 0 || before >= surface_count)
			{
				log_geometry_assertion("must_be_before_surface_index>=0 && must_be_before_surface_index<geometry->surface_count");
				continue;
			}
			// A surface that was dropped has no triangle and imposes no order.
			const render_model_triangle *other = globals.surfaces_to_render[before];
			if (other && other->header.z >= triangle->header.z) triangle->header.z = other->header.z + 1;
		}
		// The run reached the end of the table without its NONE; the keys raised so far are kept.
		if (index >= dependency_count) log_geometry_assertion("index<geometry->dependency_count");
	}

	// 11. in surface order
	for (int32_t s = 0; s < surface_count; ++s)
		if (globals.surfaces_to_render[s]) add_surface_to_surface_list(view, &globals.surfaces_to_render[s]->header);
}
