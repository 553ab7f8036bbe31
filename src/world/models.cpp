// models: the model array, its life cycle and the cells models mark
// (definitions in model_definitions.cpp, transforms in model_transforms.cpp).
//
// Creating a model (new_model): store the request, build the vectors and
// matrices, carry the geometry's bounds to the world, mark its cells (on a
// cell of another model the model is undone and NONE returned), then the
// permutation fields and the deformation of the landscape by its deforming
// vertices. Deleting unmarks the cells, tells the model animations (from
// game-play version 1716) and frees the datum.
//
// Marking (modify_cells_under_model) writes two things: the terrain of the
// cells the definition lists (replaced or impassable, reported to the
// units), and the claim (mesh_cell.model_index) of every cell inside the
// model's world bounds. Neither marking nor unmarking touches a cell that
// another model has claimed: it keeps its claim and its terrain, so a model
// refused for overlapping never undoes the model it overlapped.
#include "models.h"

#include <algorithm>

#include "data_arrays.h"
#include "errors.h"
#include "geometry.h"
#include "mesh.h"
#include "model_animations.h"
#include "model_collisions.h"
#include "objects.h"
#include "game_version_access.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// Does nothing, so the hook pointer can be called without a null test before the units register
// theirs.
void default_update_monster_impassability_for_cell(int32_t, int32_t) {}

struct models_global_data
{
	// For the run.
	models_unit_hooks unit_hooks;
};

models_global_data models_globals = {{default_update_monster_impassability_for_cell}};

// Private to this file: the storage comes from initialize_data in initialize_models, and other
// modules reach a model through get_model_data or the functions below.
datum_globals model_array = {"model", MAXIMUM_MODELS_PER_MAP, sizeof(model_data), 0, 0, 0, 0, 0, nullptr, nullptr};

// Gives a cell one terrain, passed for both arguments of the terrain byte. The mask clears the
// terrain bits alone, so other flags, such as the not-rendered flag set just before the call,
// survive.
void write_cell_terrain(int32_t x, int32_t y, mesh_cell *cell, int16_t terrain)
{
	cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | make_cell_terrain_byte(terrain, terrain));
	// Comes after the flags are written, so that units which look at the cell from the hook find
	// the new terrain.
	tell_units_cell_terrain_changed(x, y);
}

// Moving objects stop at models: the model of the old cell, then the new.
bool object_hits_a_model(int16_t, const world_point3d *p0, const world_point3d *p1, world_distance radius, world_point3d *hit,
	world_vector3d *normal)
{
	// The test works on a copy of the end point, which it may move; the caller's hit is written
	// only when a model was struck.
	world_point3d end = *p1;
	int16_t model_index = NONE;
	if (!object_hit_model(p0, &end, normal, &model_index, radius)) return false;
	*hit = end;
	return true;
}

// The top of the model over a point: a vertical segment from 4096 down to
// -4096 through the model of the point's cell.
bool model_top_at_point(const world_point2d *point, world_distance *top)
{
	// The shift rounds down, so a point at x = -1 gives cell -1 and not cell 0. A position off the
	// mesh thus finds no model.
	const int16_t model_index = get_model_index_from_mesh_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS);
	if (model_index == NONE) return false;
	const world_point3d from = {point->x, point->y, 4096};
	world_point3d to = {point->x, point->y, -4096};
	// On a hit the segment's end is taken as the point struck, and its z is the top. The normal is
	// not wanted here, and the radius of 0 makes it a bare line.
	if (!object_hit_model_index(model_index, &from, &to, nullptr, 0)) return false;
	*top = to.z;
	return true;
}

} // namespace

// ---------------------------------------------------------------- hooks of the units

void register_models_unit_hooks(const models_unit_hooks *hooks)
{
	// Null puts the default back, so the pointer is callable at any time. A table whose member is
	// null leaves the procedure registered before in place.
	if (!hooks)
	{
		models_globals.unit_hooks.update_monster_impassability_for_cell = default_update_monster_impassability_for_cell;
		return;
	}
	if (hooks->update_monster_impassability_for_cell)
		models_globals.unit_hooks.update_monster_impassability_for_cell = hooks->update_monster_impassability_for_cell;
}

void tell_units_cell_terrain_changed(int32_t cell_x, int32_t cell_y)
{
	models_globals.unit_hooks.update_monster_impassability_for_cell(cell_x, cell_y);
}

// ---------------------------------------------------------------- life cycle

void initialize_models(void)
{
	// A second start-up in one process registers the kinds again; the
	// array and the table are made once.
	if (!model_array.data) initialize_data(&model_array);
	initialize_model_definitions();
	register_model_marker_procedures();
	// Value-initialized, so the hooks that models do not supply are null when the table is
	// registered.
	object_hooks hooks{};
	hooks.object_hit_model = object_hits_a_model;
	hooks.model_top_at_point = model_top_at_point;
	register_object_hooks(&hooks);
	build_precalculated_model_normals();
}

void initialize_models_for_new_map(void)
{
	initialize_data_for_new_map(&model_array);
	initialize_model_definitions_for_new_map();
	reset_model_matrix_log_for_new_map();
	// Chosen once as the map opens, so a whole game runs under one test: the new one from version
	// 1701, the older one below it.
	set_model_point_in_triangle_test(current_game_play_version() >= MODEL_NEW_TRIANGLE_TEST_VERSION);
}

void dispose_models_from_old_map(void)
{
	// Models go before the definitions, since each model names its definition by index.
	dispose_data_from_old_map(&model_array);
	dispose_model_definitions_from_old_map();
}

// ---------------------------------------------------------------- models

model_data *get_model_data(int16_t model_index)
{
	// Null is the normal answer for an array with a count of NONE, for NONE or an index outside 0
	// to 511, and for a slot not in use. Callers test the pointer instead of checking the index
	// first.
	if (model_array.count == NONE || model_index < 0 || model_index >= MAXIMUM_MODELS_PER_MAP) return nullptr;
	return static_cast<model_data *>(try_and_get_datum(&model_array, model_index));
}

// Needs the model's location and matrices to be current. The two corners are carried over
// separately and not sorted, so readers must take the min and max of each axis. With no model or
// geometry the bounds stay as they were.
void compute_model_bounds_from_geometry(int16_t model_index)
{
	model_data *model = get_model_data(model_index);
	const geometry_definition *geometry = get_model_geometry(model);
	if (!model || !geometry) return;
	transform_geometry_point_to_world_short_GAMEPLAY(model, &geometry->bounds.minimum_corner, &model->bounds.minimum_corner);
	transform_geometry_point_to_world_short_GAMEPLAY(model, &geometry->bounds.maximum_corner, &model->bounds.maximum_corner);
}

// Works in two passes: the definition's listed cells get their terrain, then the cells inside the
// bounds get the claim. It also refreshes x0 to y1 and the reflection flag. False comes from a
// conflict while adding, or, with nothing written, from a missing model, definition, geometry or
// mesh. The bounds must be computed beforehand, and must not change between marking and unmarking,
// or claims would be left behind.
bool modify_cells_under_model(int16_t model_index, bool adding)
{
	model_data *model = get_model_data(model_index);
	const model_definition_data *definition = model ? get_model_definition_data(model->type) : nullptr;
	const geometry_data *geometry = get_model_geometry_data(model);
	if (!model || !definition || !geometry || !mesh_is_loaded()) return false;

	const int32_t mesh_width = get_mesh_width(), mesh_height = get_mesh_height_in_cells();
	model->x0 = model->location.x >> WORLD_FRACTIONAL_BITS;
	model->y0 = model->location.y >> WORLD_FRACTIONAL_BITS;
	// Starting from 1 keeps x1 and y1 at least one cell past x0 and y0, even when the definition
	// lists no cells.
	int32_t largest_dx = 1, largest_dy = 1;

	for (const model_mesh_cell_data &cell_data : definition->cells)
	{
		// The middle of the cell is carried over, not its corner: a corner lies on the border of
		// four cells, and after a rotation could round into a neighbor. Cell 2 gives 2 * 512 + 256
		// = 1280. The 16-bit coordinates hold cells -64 to 63.
		const short_world_point3d center = {int16_t(WORLD_ONE * cell_data.x + WORLD_ONE_HALF), int16_t(WORLD_ONE * cell_data.y + WORLD_ONE_HALF), 0};
		world_point3d world;
		transform_geometry_point_to_world_short_GAMEPLAY(model, &center, &world);
		const int32_t x = world.x >> WORLD_FRACTIONAL_BITS, y = world.y >> WORLD_FRACTIONAL_BITS;
		if (!(x >= 0 && x < mesh_width && y >= 0 && y < mesh_height))
			log_message(VAEL_HERE, "assert: %s", "x>=0 && x<mesh_width && y>=0 && y<mesh_height");
		mesh_cell *cell = get_mesh_cell(x, y);
		// A cell another model holds stays as that model made it.
		const bool held_by_another = cell->model_index != NONE && cell->model_index != model_index;
		if (!held_by_another)
		{
			if (cell_data.flags & _model_mesh_cell_replaces_mesh_flag)
			{
				if (adding) cell->flags |= _mesh_cell_is_not_rendered_flag;
				else cell->flags &= uint16_t(~_mesh_cell_is_not_rendered_flag);
				// The terrain a cell had before is not recorded, so unmarking writes grass, here
				// and for impassable cells below.
				write_cell_terrain(x, y, cell, adding ? _terrain_walking_impassable : _terrain_grass);
			}
			else if (cell_data.flags & (_model_mesh_cell_is_impassable_walking_flag | _model_mesh_cell_is_impassable_flying_flag))
			{
				// A cell flagged for both walking and flying gets the flying terrain, as that flag
				// is tested first.
				int16_t terrain = _terrain_grass;
				if (adding)
					terrain = (cell_data.flags & _model_mesh_cell_is_impassable_flying_flag) ? _terrain_flying_impassable : _terrain_walking_impassable;
				write_cell_terrain(x, y, cell, terrain);
			}
		}
		// A cell held by another model was left alone above but still counts toward the span.
		largest_dx = std::max(largest_dx, x - model->x0);
		largest_dy = std::max(largest_dy, y - model->y0);
	}
	model->x1 = model->x0 + largest_dx;
	model->y1 = model->y0 + largest_dy;

	// The claim: every cell inside the world bounds, clipped to the mesh.
	const world_rectangle3d &bounds = model->bounds;
	const int32_t x_lo = std::min(bounds.minimum_corner.x, bounds.maximum_corner.x) >> WORLD_FRACTIONAL_BITS;
	// The upper bound is exclusive, hence the 1 taken off. Bounds from 1024 to 2048 give cells 2
	// to 3 (2047 >> 9 is 3); without it the model would also claim cell 4 and collide with a
	// neighbor that merely touches it.
	const int32_t x_hi = (std::max(bounds.minimum_corner.x, bounds.maximum_corner.x) - 1) >> WORLD_FRACTIONAL_BITS;
	const int32_t y_lo = std::min(bounds.minimum_corner.y, bounds.maximum_corner.y) >> WORLD_FRACTIONAL_BITS;
	const int32_t y_hi = (std::max(bounds.minimum_corner.y, bounds.maximum_corner.y) - 1) >> WORLD_FRACTIONAL_BITS;
	bool success = true;
	bool reflective = false;
	for (int32_t y = std::max(y_lo, 0); y <= y_hi && y < mesh_height; ++y)
	{
		for (int32_t x = std::max(x_lo, 0); x <= x_hi && x < mesh_width; ++x)
		{
			mesh_cell *cell = get_mesh_cell(x, y);
			if (adding)
			{
				// A conflict does not end the loop: free cells are still claimed after it. Whoever
				// gets false must call again with adding false, as new_model does.
				if (cell->model_index == NONE) cell->model_index = model_index;
				else if (cell->model_index != model_index) success = false;
			}
			else if (cell->model_index == model_index)
			{
				// Only this model's own claims are released, which is what makes it harmless to
				// undo a marking that half failed.
				cell->model_index = NONE;
			}
			if (cell->flags & _mesh_cell_has_reflection_flag) reflective = true;
		}
	}
	// One reflecting cell under the model is enough; otherwise one reflective surface of its
	// geometry is. The flag is set or cleared on every call, adding or not.
	if (!reflective)
	{
		for (const geometry_surface &surface : geometry->surfaces)
		{
			if (surface.flags & _geometry_surface_reflective_flag) reflective = true;
		}
	}
	if (reflective) model->flags |= _model_has_reflection_flag;
	else model->flags &= uint16_t(~_model_has_reflection_flag);
	return success;
}

// Turns a request into a marked model, or NONE with no datum left behind. The order matters: the
// matrices need the vectors and scale, the bounds need the matrices and location, and marking
// needs the bounds.
int16_t new_model(const new_model_data *request)
{
	if (request->type == NONE) return NONE;
	const model_definition *definition = get_model_definition(request->type);
	const model_definition_data *definition_data = get_model_definition_data(request->type);
	const geometry_definition *geometry = definition ? get_geometry_definition(definition->geometry_index) : nullptr;
	const geometry_data *geometry_data = definition ? get_geometry_data(definition->geometry_index) : nullptr;
	// Everything that can be looked up is checked before a datum is taken, so this exit has
	// nothing to free.
	if (!definition || !definition_data || !geometry || !geometry_data) return NONE;

	const int16_t model_index = new_datum(&model_array);
	if (model_index == NONE) return NONE;
	model_data *model = get_model_data(model_index);
	model->type = request->type;
	model->model_permutation = request->permutation_index;
	model->location = request->position;
	build_model_vectors(request->yaw, request->pitch, &model->forward_vector, &model->up_vector);
	model->scale_vector = {GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE};
	model->current_yaw = request->yaw;
	model->current_pitch = request->pitch;
	model->transparency = 0;
	update_model_matrices(model);
	compute_model_bounds_from_geometry(model_index);

	if (!modify_cells_under_model(model_index, true))
	{
		// Takes back the terrain and claims of the failed attempt while the datum still exists,
		// because unmarking reads the model's type, matrices and bounds.
		modify_cells_under_model(model_index, false);
		if (current_game_play_version() >= MODEL_DELETION_TELLS_ANIMATIONS_VERSION) update_model_animations_for_deleted_model(model_index);
		delete_datum(&model_array, model_index);
		return NONE;
	}

	model->desired_model_permutation = request->permutation_index;
	model->permutation_crossfade_amount = 0;
	model->destroyed_materials[0] = NONE;
	model->destroyed_materials[1] = NONE;
	model->owner_model_animation_index = request->owner_model_animation_index;

	// The flags and vertices are parallel arrays; the smaller size keeps the loop inside both if
	// their lengths differ.
	const size_t deforming = std::min(definition_data->vertex_flags.size(), geometry_data->vertices.size());
	for (size_t vertex = 0; vertex < deforming; ++vertex)
	{
		if (!(definition_data->vertex_flags[vertex] & _vertex_deforms_mesh_flag)) continue;
		world_point3d world;
		transform_geometry_point_to_world_short_GAMEPLAY(model, &geometry_data->vertices[vertex], &world);
		// Only a vertex exactly on a grid point can set a height: 1024 & 511 is 0 and passes, 1030
		// & 511 is 6 and is skipped. If two vertices land on the same point, the later one wins.
		if ((world.x & (WORLD_ONE - 1)) || (world.y & (WORLD_ONE - 1))) continue;
		const int32_t x = world.x >> WORLD_FRACTIONAL_BITS, y = world.y >> WORLD_FRACTIONAL_BITS;
		if (mesh_has_cell(x, y)) get_mesh_cell(x, y)->height = int16_t(world.z);
	}
	return model_index;
}

void delete_model(int16_t model_index)
{
	// An index that names no model is ignored, so deleting the same slot twice in a row does
	// nothing the second time.
	if (!get_model_data(model_index)) return;
	// Must precede delete_datum: once the datum is gone, get_model_data returns null and the cells
	// could no longer be released.
	modify_cells_under_model(model_index, false);
	if (current_game_play_version() >= MODEL_DELETION_TELLS_ANIMATIONS_VERSION) update_model_animations_for_deleted_model(model_index);
	delete_datum(&model_array, model_index);
}

int16_t set_model_identifier(int16_t model_index, int16_t identifier)
{
	set_datum_identifier(&model_array, model_index, identifier);
	// Read back from the record, so the caller learns the identifier the model really holds, or
	// NONE if there is no such model.
	const model_data *model = get_model_data(model_index);
	return model ? model->identifier : int16_t(NONE);
}

int16_t model_identifier_to_model_index(int16_t identifier)
{
	if (model_array.count == NONE) return NONE;
	// A linear search in index order, so the lowest index wins if two models share an identifier.
	// Unused slots come back null and are passed over.
	for (int16_t index = 0; index < model_array.count; ++index)
	{
		const model_data *model = get_model_data(index);
		if (model && model->identifier == identifier) return index;
	}
	return NONE;
}

// Identifiers without a model are dropped and the rest closed up: if the second of three is
// unknown, indexes gets two entries and 2 is returned. Positions therefore need not match those in
// identifiers, and indexes needs room for count entries.
int16_t model_identifiers_to_model_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count)
{
	int16_t found = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		const int16_t index = model_identifier_to_model_index(identifiers[n]);
		if (index != NONE) indexes[found++] = index;
	}
	return found;
}

// Leaves the point untouched when there is no model, and gives the plain location when there is no
// geometry. The geometry's center shifts x and y only, unrotated; z stays that of the location.
void get_model_centerpoint(int16_t model_index, world_point3d *point)
{
	const model_data *model = get_model_data(model_index);
	const geometry_definition *geometry = get_model_geometry(model);
	if (!model) return;
	*point = model->location;
	if (geometry)
	{
		point->x = wrap_add(point->x, geometry->center.x);
		point->y = wrap_add(point->y, geometry->center.y);
	}
}

// Accepts coordinates off the mesh and answers NONE for them, so callers such as
// model_top_at_point need no range check of their own.
int16_t get_model_index_from_mesh_cell(int32_t x, int32_t y)
{
	return mesh_has_cell(x, y) ? get_mesh_cell(x, y)->model_index : int16_t(NONE);
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member model_digest_members[] = {VAEL_DIGEST_VALUE(model_data, identifier),
	VAEL_DIGEST_VALUE(model_data, flags), VAEL_DIGEST_VALUE(model_data, type), VAEL_DIGEST_VALUE(model_data, model_permutation),
	VAEL_DIGEST_RECORD(model_data, location, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(model_data, up_vector, world_vector3d_digest_description),
	VAEL_DIGEST_RECORD(model_data, forward_vector, world_vector3d_digest_description),
	VAEL_DIGEST_RECORD(model_data, scale_vector, world_vector3d_digest_description), VAEL_DIGEST_UNUSED(model_data, unused),
	VAEL_DIGEST_VALUE(model_data, x0),
	VAEL_DIGEST_VALUE(model_data, x1), VAEL_DIGEST_VALUE(model_data, y0), VAEL_DIGEST_VALUE(model_data, y1),
	VAEL_DIGEST_VALUE(model_data, destroyed_materials), VAEL_DIGEST_VALUE(model_data, desired_model_permutation),
	VAEL_DIGEST_VALUE(model_data, permutation_crossfade_amount), VAEL_DIGEST_VALUE(model_data, current_yaw),
	VAEL_DIGEST_VALUE(model_data, current_pitch), VAEL_DIGEST_VALUE(model_data, transparency),
	VAEL_DIGEST_VALUE(model_data, owner_model_animation_index),
	VAEL_DIGEST_RECORD(model_data, bounds, world_rectangle3d_digest_description),
	VAEL_DIGEST_RECORD(model_data, geometry_to_world_matrix, matrix3x3_digest_description),
	VAEL_DIGEST_RECORD(model_data, world_to_geometry_matrix, matrix3x3_digest_description)};
// The member list above follows model_data field by field in declaration order, with the padding
// named as unused. A field added to the record needs its entry there too.
VAEL_DIGEST_DESCRIPTION(model, model_data);

// Runs the whole model array through that description, so a difference in any listed value,
// matrices and bounds included, can show up between machines in lock step.
void add_models_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &model_array, &model_digest_description);
}
