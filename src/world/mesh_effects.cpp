// mesh_effects: the 'meef' kind, running shock waves and their height changes.
//
// mesh_effects_globals: the unit hooks (for the run). The definitions and the
// effect array are the map's. An effect's origin is the vertex nearest the
// point it was started at; its square reaches r = (cutoff + 511) >> 9 cells
// each way, clamped to the mesh, and its detail region one cell further.
#include "mesh_effects.h"

#include <algorithm>

#include "collection_references.h"
#include "collections.h"
#include "data_arrays.h"
#include "definition_blocks.h"
#include "definitions.h"
#include "errors.h"
#include "mesh.h"
#include "objects.h"
#include "observer.h"
#include "projectiles.h"
#include "record_bytes.h"
#include "world_digest.h"

#include "lockstep.h"

// One 32-bit field, six 16-bit fields, the tag, four 16-bit
// fields; the run-time words as they are.
extern constexpr byte_swap_code mesh_effect_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	_4byte,
	_2byte, _2byte, _2byte, _2byte,
	8,
	_end_bs_array
};
static_assert(byte_swap_description_size(mesh_effect_definition_byte_swapping_data) == sizeof(mesh_effect_definition));

namespace {

const mesh_effect_definition default_mesh_effect_definition = {
	0, 0, 0, 0, 0, 0, NONE, NONE_TAG, NONE, 0, 0, 0, NONE, NONE, NONE, 0,
};

datum_globals mesh_effect_array = {"mesh effect", MAXIMUM_MESH_EFFECTS_PER_MAP, sizeof(mesh_effect_data), 0, 0, 0, 0, 0, nullptr, nullptr};

bool default_monster_flies(int16_t)
{
	return false;
}

struct mesh_effects_global_data
{
	mesh_effects_unit_hooks units; // for the run
};

mesh_effects_global_data mesh_effects_globals = {{default_monster_flies}};

definition_globals *mesh_effect_definitions(void)
{
	return get_definition_kind(_definition_kind_mesh_effect);
}

struct cell_square
{
	int32_t x0, y0, x1, y1; // inclusive
};

// The square of `radius` cells around the origin, clamped to the mesh.
cell_square square_around(const mesh_effect_data *effect, int32_t radius)
{
	const int32_t last_x = get_mesh_width() - 1, last_y = get_mesh_height_in_cells() - 1;
	return {std::clamp<int32_t>(effect->cell_origin_x - radius, 0, last_x), std::clamp<int32_t>(effect->cell_origin_y - radius, 0, last_y),
		std::clamp<int32_t>(effect->cell_origin_x + radius, 0, last_x), std::clamp<int32_t>(effect->cell_origin_y + radius, 0, last_y)};
}

int32_t effect_cell_radius(const mesh_effect_definition *definition)
{
	return (int32_t(definition->cutoff_radius) + 511) >> 9;
}

int64_t effect_front(const mesh_effect_definition *definition, int64_t elapsed)
{
	return int64_t(definition->epicenter_offset) + int64_t(definition->velocity) * elapsed;
}

// The bump (64-bit, as a wave with a negative or zero velocity keeps going).
int64_t bump64(const mesh_effect_definition *definition, int64_t front, int64_t distance)
{
	const int64_t cutoff = definition->cutoff_radius;
	if (cutoff <= 0) return 0;
	const int64_t fraction = std::max<int64_t>(0, 65536 - (front * 65536) / cutoff);
	const int64_t height = (int64_t(definition->amplitude) * fraction) >> 16;
	const int64_t off = front - distance;
	const int64_t falloff = (int64_t(definition->dissipation) * ((off * off) >> 9)) >> 8;
	return std::max<int64_t>(0, height - falloff);
}

bool vertex_next_to_model(int32_t x, int32_t y)
{
	const int32_t xs[2] = {x, std::max<int32_t>(x - 1, 0)};
	const int32_t ys[2] = {y, std::max<int32_t>(y - 1, 0)};
	for (int32_t j : ys)
		for (int32_t i : xs)
			if (get_mesh_cell(i, j)->model_index != NONE) return true;
	return false;
}

// Puts every grounded, visible object of the cell (flying units aside) back
// onto the surface.
void lift_objects_in_cell(const mesh_cell *cell)
{
	for (int16_t object_index = cell->first_object_index; object_index != NONE;)
	{
		object_data *object = get_object_data(object_index);
		if (!object) break;
		const int16_t next = object->next_object_index;
		const bool grounded = (object->flags & _object_on_ground_flag) && !(object->flags & _object_is_invisible_flag);
		const bool flies = object->owner == _object_is_monster && mesh_effects_globals.units.monster_flies(object->owner_index);
		if (grounded && !flies)
		{
			const bool on_media = (cell->flags & _mesh_cell_has_media_triangle_flags) && (object->flags & _object_floats_on_media_flag);
			object->location.position.z = get_mesh_height(&object->location.position, on_media ? _mesh_height_media : _mesh_height_ground);
		}
		object_index = next;
	}
}

// Adds the difference between the bump of front `front` and that of front
// `previous_front` (either absent: no bump) to every vertex of the square.
void apply_bump_difference(const mesh_effect_definition *definition, const mesh_effect_data *effect, const cell_square &square,
	bool has_front, int64_t front, bool has_previous, int64_t previous_front)
{
	const bool inverted = definition->flags & _mesh_effect_is_inverted_flag;
	for (int32_t y = square.y0; y <= square.y1; ++y)
	{
		for (int32_t x = square.x0; x <= square.x1; ++x)
		{
			if (vertex_next_to_model(x, y)) continue;
			const int64_t dx = int64_t(x - effect->cell_origin_x) * WORLD_ONE, dy = int64_t(y - effect->cell_origin_y) * WORLD_ONE;
			const int64_t distance = isqrt(uint32_t(dx * dx + dy * dy));
			int64_t raise = has_front ? bump64(definition, front, distance) : 0;
			if (has_previous) raise -= bump64(definition, previous_front, distance);
			if (inverted) raise = -raise;
			mesh_cell *cell = get_mesh_cell(x, y);
			// Heights wrap as 16-bit numbers: the sum of the differences is exact.
			int16_t &height = (cell->flags & _mesh_cell_has_media_triangle_flags) ? cell->media_height : cell->height;
			height = int16_t(uint16_t(uint16_t(height) + uint16_t(uint64_t(raise))));
		}
	}
	// Once every vertex has its height for the tick, the objects in the cell
	// of each vertex that moved stand on the new surface; an object on a
	// model (whose vertices never move) stays where it stands.
	for (int32_t y = square.y0; y <= square.y1; ++y)
	{
		for (int32_t x = square.x0; x <= square.x1; ++x)
		{
			if (!vertex_next_to_model(x, y)) lift_objects_in_cell(get_mesh_cell(x, y));
		}
	}
}

void advance_shockwave_frame(const mesh_effect_definition *definition, mesh_effect_data *effect)
{
	if (!(definition->flags & _mesh_effect_has_shockwave_flag)) return;
	const sequence_data *sequence = get_sequence(definition->collection_index, definition->sequence_index);
	if (!sequence) return;
	effect->ticks_per_frame = int16_t(effect->ticks_per_frame + 1);
	if (effect->ticks_per_frame < sequence->ticks_per_frame) return;
	effect->ticks_per_frame = 0;
	effect->current_frame = int16_t(effect->current_frame + 1);
	if (effect->current_frame >= sequence->frames_per_view) effect->current_frame = 0;
}

} // namespace

void register_mesh_effects_unit_hooks(const mesh_effects_unit_hooks *hooks)
{
	mesh_effects_globals.units.monster_flies = hooks && hooks->monster_flies ? hooks->monster_flies : default_monster_flies;
}

// ---------------------------------------------------------------- life cycle

void initialize_mesh_effects(void)
{
	if (!mesh_effect_array.data) initialize_data(&mesh_effect_array);
	// A projectile group's wave starts where its object stands.
	projectile_world_hooks projectiles = {};
	projectiles.new_mesh_effect = [](int16_t type, int16_t object_index) {
		const object_data *object = get_object_data(object_index);
		if (!object) return;
		new_mesh_effect_data request = {};
		request.type = type;
		request.origin = {object->location.position.x, object->location.position.y};
		new_mesh_effect(&request);
	};
	register_projectile_world_hooks(&projectiles);
	if (definition_kind_is_registered(mesh_effect_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.dependencies = mesh_effect_definition_dependencies;
	procedures.postprocess = postprocess_mesh_effect_definition;
	procedures.default_initializer = &default_mesh_effect_definition;
	procedures.byte_swapping_data = mesh_effect_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_mesh_effect, &procedures);
	initialize_definitions(mesh_effect_definitions());
}

void initialize_mesh_effects_for_new_map(void)
{
	initialize_data_for_new_map(&mesh_effect_array);
	initialize_definitions_for_new_map(mesh_effect_definitions());
}

void dispose_mesh_effects_from_old_map(void)
{
	dispose_data_from_old_map(&mesh_effect_array);
	dispose_definitions_from_old_map(mesh_effect_definitions());
}

// ---------------------------------------------------------------- definitions

definition_globals *get_mesh_effect_definitions(void)
{
	return mesh_effect_definitions();
}

const mesh_effect_definition *get_default_mesh_effect_definition(void)
{
	return &default_mesh_effect_definition;
}

mesh_effect_definition *get_mesh_effect_definition(int16_t definition_index)
{
	return static_cast<mesh_effect_definition *>(get_loaded_definition(mesh_effect_definitions(), definition_index));
}

int16_t get_mesh_effect_definition_index(tag mesh_effect_tag)
{
	if (mesh_effect_tag == NONE_TAG) return NONE;
	return try_definition_tag_to_index(mesh_effect_definitions(), mesh_effect_tag, false);
}

void mesh_effect_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	collection_reference_dependency<mesh_effect_definition>(definitions, definition_index, callback, user);
}

bool postprocess_mesh_effect_definition(definition_globals *, int16_t, int32_t, void *record)
{
	auto *definition = static_cast<mesh_effect_definition *>(record);
	const collection_reference *reference =
		find_collection_reference(definition->collection_reference_tag, &definition->collection_reference_index);
	if (!reference) return false;
	definition->collection_index = reference->collection_index;
	definition->color_table_index = reference->color_table_indexes[0];
	return verify_sequence_index(definition->collection_index, definition->sequence_index);
}

uint32_t get_mesh_effect_definition_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

void encode_mesh_effect_definition(const mesh_effect_definition *definition, uint8_t stored[MESH_EFFECT_DEFINITION_SIZE])
{
	std::vector<uint8_t> bytes;
	record_put32(bytes, definition->flags);
	for (int16_t word : {definition->amplitude, definition->cutoff_radius, definition->dissipation, definition->velocity,
			 definition->epicenter_offset, definition->camera_shaking_type})
		record_put16(bytes, uint16_t(word));
	record_put32(bytes, definition->collection_reference_tag);
	for (int16_t word : {definition->sequence_index, definition->number_of_radial_points, definition->shockwave_thickness,
			 definition->shockwave_height_offset, definition->collection_reference_index, definition->collection_index,
			 definition->color_table_index, definition->pad})
		record_put16(bytes, uint16_t(word));
	std::copy(bytes.begin(), bytes.end(), stored);
}

bool decode_mesh_effect_definition(const uint8_t *stored, int32_t size, mesh_effect_definition *definition)
{
	if (!stored || size < MESH_EFFECT_DEFINITION_SIZE) return false;
	byte_swap_move("mesh effect", definition, stored, MESH_EFFECT_DEFINITION_SIZE, 1, mesh_effect_definition_byte_swapping_data);
	// The run-time words are kept as stored (big-endian in the tag).
	definition->collection_reference_index = int16_t(load_be16(stored + 28));
	definition->collection_index = int16_t(load_be16(stored + 30));
	definition->color_table_index = int16_t(load_be16(stored + 32));
	definition->pad = int16_t(load_be16(stored + 34));
	return true;
}

// ---------------------------------------------------------------- effects

mesh_effect_data *get_mesh_effect_data(int16_t effect_index)
{
	if (mesh_effect_array.count == NONE || effect_index < 0 || effect_index >= MAXIMUM_MESH_EFFECTS_PER_MAP) return nullptr;
	return static_cast<mesh_effect_data *>(try_and_get_datum(&mesh_effect_array, effect_index));
}

int32_t mesh_effect_bump(const mesh_effect_definition *definition, int32_t front, int32_t distance)
{
	return int32_t(std::clamp<int64_t>(bump64(definition, front, distance), INT32_MIN, INT32_MAX));
}

int16_t new_mesh_effect(const new_mesh_effect_data *data)
{
	if (!data || data->type == NONE || !mesh_is_loaded()) return NONE;
	const mesh_effect_definition *definition = get_mesh_effect_definition(data->type);
	if (!definition) return NONE;
	const int16_t effect_index = new_datum(&mesh_effect_array);
	if (effect_index == NONE) return NONE;

	mesh_effect_data *effect = get_mesh_effect_data(effect_index);
	effect->flags = data->flags;
	effect->type = data->type;
	const sequence_data *sequence = get_sequence(definition->collection_index, definition->sequence_index);
	effect->sequence_ticks_per_frame = sequence ? sequence->ticks_per_frame : int16_t(0);
	effect->cell_origin_x = int16_t((data->origin.x + 256) >> 9);
	effect->cell_origin_y = int16_t((data->origin.y + 256) >> 9);
	effect->initial_origin_height = get_mesh_height(&data->origin, _mesh_height_surface);
	effect->elapsed_time = 0;
	effect->current_frame = 0;
	effect->ticks_per_frame = 0;

	if (definition->camera_shaking_type != NONE) set_observer_shaking(definition->camera_shaking_type, NONE, NONE);
	if (definition->cutoff_radius > 0)
	{
		const cell_square detail = square_around(effect, effect_cell_radius(definition) + 1);
		make_cell_region_high_LOD(detail.x0, detail.y0, detail.x1, detail.y1);
	}
	return effect_index;
}

void update_mesh_effects(void)
{
	if (mesh_effect_array.count == NONE || !mesh_is_loaded()) return;
	for (int16_t effect_index = 0; effect_index < mesh_effect_array.count; ++effect_index)
	{
		mesh_effect_data *effect = get_mesh_effect_data(effect_index);
		if (!effect) continue;
		const mesh_effect_definition *definition = get_mesh_effect_definition(effect->type);
		if (!definition || definition->cutoff_radius <= 0)
		{
			delete_datum(&mesh_effect_array, effect_index);
			continue;
		}
		const int32_t radius = effect_cell_radius(definition);
		const cell_square square = square_around(effect, radius);
		const int64_t front = effect_front(definition, effect->elapsed_time);
		if (front > definition->cutoff_radius)
		{
			// The last bump applied comes back out, so that every height is
			// as the wave found it whatever its speed.
			if (effect->elapsed_time > 0)
			{
				const int64_t last_front = effect_front(definition, int64_t(effect->elapsed_time) - 1);
				apply_bump_difference(definition, effect, square, false, 0, true, last_front);
			}
			const cell_square detail = square_around(effect, radius + 1);
			recalculate_LOD_for_cell_region(detail.x0, detail.y0, detail.x1, detail.y1);
			delete_datum(&mesh_effect_array, effect_index);
			continue;
		}
		apply_bump_difference(definition, effect, square, true, front, effect->elapsed_time > 0, front - definition->velocity);
		effect->elapsed_time = wrap_add(effect->elapsed_time, 1);
		advance_shockwave_frame(definition, effect);
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member mesh_effect_digest_members[] = {VAEL_DIGEST_VALUE(mesh_effect_data, identifier),
	VAEL_DIGEST_VALUE(mesh_effect_data, flags), VAEL_DIGEST_VALUE(mesh_effect_data, type),
	VAEL_DIGEST_VALUE(mesh_effect_data, sequence_ticks_per_frame), VAEL_DIGEST_VALUE(mesh_effect_data, cell_origin_x),
	VAEL_DIGEST_VALUE(mesh_effect_data, cell_origin_y), VAEL_DIGEST_VALUE(mesh_effect_data, initial_origin_height),
	VAEL_DIGEST_VALUE(mesh_effect_data, elapsed_time), VAEL_DIGEST_VALUE(mesh_effect_data, current_frame),
	VAEL_DIGEST_VALUE(mesh_effect_data, ticks_per_frame)};
VAEL_DIGEST_DESCRIPTION(mesh_effect, mesh_effect_data);

void add_mesh_effects_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &mesh_effect_array, &mesh_effect_digest_description);
}
