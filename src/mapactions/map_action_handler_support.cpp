// map_action_handler_support: subject units and unit lists.
#include "map_action_handler_support.h"

#include "command_verbs.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"

#include "lockstep.h"

// Converts between the unit identifiers kept in map action parameters and the monster indexes used
// at run time, and stores handler state in such parameters as byte-swapped records. Reading a
// subject list goes through the identifier reader, which caps it at 400 to match the local arrays,
// and then through the monster lookup; writing a list runs the other way. The other functions are
// small position, distance and order-size helpers.
int16_t map_action_unit_identifiers(int16_t action_index, uint32_t field_name, int16_t *identifiers, int16_t maximum)
{
	return int16_t(get_combined_map_action_parameter(action_index, field_name, _parameter_monster_identifier, identifiers,
		maximum < MAXIMUM_SUBJECT_UNITS ? maximum : int16_t(MAXIMUM_SUBJECT_UNITS)));
}

int16_t map_action_subject_units(int16_t action_index, uint32_t field_name, int16_t *indexes, int16_t maximum)
{
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_unit_identifiers(action_index, field_name, identifiers, maximum);
	return monster_identifiers_to_monster_indexes(identifiers, indexes, count);
}

void map_action_set_unit_list(int16_t action_index, uint32_t field_name, const int16_t *indexes, int16_t count)
{
	// Holds 400 entries, so count must not be larger.
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int16_t stored = monster_indexes_to_monster_identifiers(indexes, identifiers, count);
	set_unique_map_action_parameter(action_index, field_name, _parameter_monster_identifier, stored, identifiers);
}

int16_t map_action_units_per_order(void)
{
	return maximum_monster_identifiers_per_command();
}

world_point2d map_action_unit_position(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	// (0, 0) can also be a real position, so the result alone does not tell a caller that the unit
	// is missing.
	return object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
}

world_point3d map_action_ground_point(const world_point2d *point)
{
	world_point3d ground = {point->x, point->y, get_mesh_height(point, _mesh_height_ground)};
	const mesh_cell *cell = get_mesh_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS);
	// Media in either triangle of the cell is enough, and a surface at or below the ground leaves
	// the height as it was.
	if (cell && (cell->flags & (_mesh_cell_triangle0_is_media_flag | _mesh_cell_triangle1_is_media_flag)) && cell->media_height > ground.z)
		ground.z = cell->media_height;
	return ground;
}

bool map_action_load_state(int16_t action_index, uint32_t name, void *record, int32_t size, const byte_swap_code *codes)
{
	uint8_t bytes[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE];
	// The size is checked before bytes is filled, and on failure record is left untouched.
	if (size <= 0 || size > int32_t(sizeof(bytes)) || !get_map_action_structure(action_index, name, size, bytes)) return false;
	byte_swap_move(tag_to_string(name), record, bytes, size, 1, codes);
	return true;
}

void map_action_save_state(int16_t action_index, uint32_t name, const void *record, int32_t size, const byte_swap_code *codes)
{
	uint8_t bytes[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE];
	// A size out of range returns silently, and the stored parameter stays as it was.
	if (size <= 0 || size > int32_t(sizeof(bytes))) return;
	byte_swap_move(tag_to_string(name), bytes, record, size, 1, codes);
	set_unique_map_action_parameter(action_index, name, _parameter_character, int16_t(size), bytes);
}

world_distance map_action_approximate_distance(const world_point2d *p0, const world_point2d *p1)
{
	const int64_t dx = int64_t(p1->x) - p0->x, dy = int64_t(p1->y) - p0->y;
	const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
	// Offsets of -300 and 400 give 400 + 150 = 550, where the true distance is 500.
	const int64_t approximate = ax > ay ? ax + ay / 2 : ay + ax / 2;
	return world_distance(approximate > INT32_MAX ? INT32_MAX : approximate);
}
