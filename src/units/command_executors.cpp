// command_executors: the unit orders decoded and carried out. See
// command_executors.h.
//
// Every executor decodes its record, then its unit list through the
// ownership rule, then whatever follows (waypoints, targets, a name), and
// prints its debug line before it changes anything. Commands come from
// peers and films, so every field that indexes something is checked here
// first: a general type outside the seven, a pick-up object that is not in
// the object table, a held slot beyond the unit's held items, a new owner
// outside the unit's team.
#include "command_executors.h"

#include <algorithm>
#include <cstring>

#include "command_execution.h"
#include "command_verbs.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_movement.h"
#include "monster_orders.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"

#include "lockstep.h"

namespace {

// The debug names of the general commands; celebrating has none.
const char *const general_command_names[] = {
	"stop", "scatter", "retreat", "special ability", "stand ground", "taunt",
};
// Follows the table above: adding a name there widens the range of types that
// execute_general_command looks up. The order of the names has to match the values of the types.
constexpr int16_t NAMED_GENERAL_COMMAND_TYPES = sizeof(general_command_names) / sizeof(general_command_names[0]);

// Gives (0, 0) when the monster or its object is missing, so callers can compute on without a
// test.
world_point2d monster_position(const monster_data *monster)
{
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	if (!object) return {0, 0};
	return {object->location.position.x, object->location.position.y};
}

// The record, then one checked unit list; the record or nullptr.
const void *decode_record_and_units(command_codec_state *state, const command_header *command, int16_t identifier, int8_t verb,
	int32_t record_size, const byte_swap_code *codes, const int16_t **units, int16_t *count)
{
	*units = nullptr;
	*count = 0;
	// Restarts the codec state for this command. When the function returns, the state stands
	// behind the unit list, and the caller can go on to decode waypoints, targets or a name from
	// it.
	command_decode_new(state, command, verb);
	const void *record = command_decode_data(state, record_size, codes);
	// Null means that the record failed its check. An order whose units were all left out still
	// returns its record, with a count of 0, so callers treat the two cases apart.
	if (!record) return nullptr;
	*units = command_decode_monster_list(command, state, identifier, count, true);
	return record;
}

// Flags outside a verb's set are logged; the order is carried out as given.
void check_flags(uint16_t flags, uint16_t valid, const char *assertion)
{
	if (flags & ~valid) log_message(VAEL_HERE, "assert: %s", assertion);
}

constexpr const char *NO_FLAGS_ASSERTION = "!command->flags";

// ---------------------------------------------------------------- general

void scatter_monsters(int16_t count, const int16_t *monster_indexes)
{
	world_point2d center;
	// Taken once, before any waypoint is set, so all units move away from the same point.
	get_centerpoint_of_monster_indexes(count, monster_indexes, &center);
	// The limit lies one cell short of the mesh's size: with a width of 64, x may go up to 63 *
	// WORLD_ONE.
	const world_distance maximum_x = (int32_t(get_mesh_width()) - 1) * WORLD_ONE;
	const world_distance maximum_y = (int32_t(get_mesh_height_in_cells()) - 1) * WORLD_ONE;
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = monster_indexes[position];
		const world_point2d here = monster_position(try_get_monster_data(monster_index));
		// Away from the centre (16384 for a unit standing on it).
		const angle facing = arctangent(wrap_sub(here.x, center.x), wrap_sub(here.y, center.y));
		// The tables hold cosine and sine scaled by TRIG_MAGNITUDE. Shifting an entry right by 3
		// gives a step of TRIG_MAGNITUDE / 8 world units along the facing, with no separate radius
		// to multiply.
		const int32_t index = angle_to_trig_index(facing);
		world_point2d destination = {here.x + (cosine_table[index] >> 3), here.y + (sine_table[index] >> 3)};
		// Each axis is limited by itself and after the facing is chosen. A unit near an edge may
		// therefore move along it while its final facing still points away from the centre.
		destination.x = destination.x < 0 ? 0 : destination.x > maximum_x ? maximum_x : destination.x;
		destination.y = destination.y < 0 ? 0 : destination.y > maximum_y ? maximum_y : destination.y;
		set_monster_waypoints(monster_index, 1, &destination, 0, facing);
	}
}

void retreat_monsters(int16_t count, const int16_t *monster_indexes)
{
	for (int16_t position = 0; position < count; ++position)
	{
		world_point2d point = {};
		angle facing = 0;
		// A unit for which no point is found gets no new waypoints here, and the others still
		// retreat.
		if (generate_point_of_retreat(monster_indexes[position], nullptr, &point, &facing))
		{
			set_monster_waypoints(monster_indexes[position], 1, &point, 0, facing);
		}
	}
}

// ---------------------------------------------------------------- items

// The first held item of a projectile type, NONE none.
int16_t first_held_slot_of_type(const monster_data *monster, int16_t type)
{
	// Both limits are tested, so a count larger than the array does not lead past its end.
	for (int16_t slot = 0; slot < monster->held_object_count && slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++slot)
	{
		if (item_projectile_type(monster->held_object_indexes[slot]) == type) return slot;
	}
	return NONE;
}

// The slot an inventory order names: `number` when the unit holds an item
// of the type there, else its first item of the type, NONE when it holds none.
int16_t named_held_slot(const monster_data *monster, int16_t type, int16_t number)
{
	// The number comes from the command, so it is bounded before it is used as an index. Take a
	// unit holding types 3, 5, 5. Type 5 with number 2 gives slot 2. Type 5 with number 0 finds
	// type 3 there and falls back to slot 1. Type 7 gives NONE.
	if (number >= 0 && number < monster->held_object_count && number < MAXIMUM_HELD_OBJECTS_PER_MONSTER &&
		item_projectile_type(monster->held_object_indexes[number]) == type)
	{
		return number;
	}
	return first_held_slot_of_type(monster, type);
}

// Looks for the very object, not for its type, so it tells two items of the same type apart. NONE
// means that the object is not among the held ones.
int16_t held_slot_of_object(const monster_data *monster, int16_t object_index)
{
	for (int16_t slot = 0; slot < monster->held_object_count && slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++slot)
	{
		if (monster->held_object_indexes[slot] == object_index) return slot;
	}
	return NONE;
}

// Puts a unit in the middle of an attack back to holding. Both inventory paths call it before they
// change the item in hand. An attack with no permutation chosen yet is left to run.
void interrupt_attack(int16_t monster_index, const monster_data *monster)
{
	if (monster->action == _monster_action_attacking && monster->action_permutation != NONE) set_monster_action_holding_for_attack(monster_index);
}

// The unit takes the held item of `slot` in hand (NONE: empties its hand).
void carry_held_item(int16_t monster_index, monster_data *monster, int16_t slot)
{
	if (slot == NONE)
	{
		monster->carrying_object_index = NONE;
		// With the hand empty, the switch is needed only while an artifact is still set. Taking an
		// item calls it every time.
		if (monster->artifact_index != NONE) switch_monster_artifact(monster_index);
	}
	else
	{
		monster->carrying_object_index = monster->held_object_indexes[slot];
		switch_monster_artifact(monster_index);
	}
	// Set on both paths, even when the unit ends up with the same item in hand as before.
	monster->display_dirty_flags |= _monster_items_dirty_flag;
}

// Whether the held item in `slot` is the first of its projectile type.
bool first_of_its_type(const monster_data *monster, int16_t slot)
{
	return first_held_slot_of_type(monster, item_projectile_type(monster->held_object_indexes[slot])) == slot;
}

// Inventory previous (step -1) and next (+1).
void step_inventory(const command_header *command, int16_t identifier, int8_t verb, int16_t step, const char *description)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	if (!decode_record_and_units(&state, command, identifier, verb, sizeof(command_inventory_data), command_two_fields_byte_swapping_data,
			&units, &count))
	{
		return;
	}
	debug_monster_command(command, units, count, description);
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = units[position];
		monster_data *monster = get_monster_data(monster_index);
		// Limited to the size of the array, because the slots computed from it below index the
		// array directly.
		const int16_t held = monster->held_object_count < MAXIMUM_HELD_OBJECTS_PER_MONSTER ? monster->held_object_count :
			int16_t(MAXIMUM_HELD_OBJECTS_PER_MONSTER);
		// Skips a unit with nothing to step through and one that may not put away what it carries.
		// The test comes before the interruption, so such a unit's attack goes on.
		if (held < 1 || monster_keeps_held_item(monster_index)) continue;
		interrupt_attack(monster_index, monster);
		if (monster->carrying_object_index == NONE)
		{
			// From an empty hand, next begins at the first slot and previous at the last. With
			// three items that is slot 0 or slot 2.
			carry_held_item(monster_index, monster, step > 0 ? int16_t(0) : int16_t(held - 1));
			continue;
		}
		const int16_t carried = held_slot_of_object(monster, monster->carrying_object_index);
		if (carried == NONE) continue; // an item in hand from elsewhere stays there
		int16_t chosen = NONE;
		// Stops at the first slot in the step's direction that leads its type, so further items of
		// one type are passed over. With types 3, 5, 5, 8 and slot 1 in hand, next passes slot 2
		// and takes slot 3.
		for (int16_t slot = int16_t(carried + step); chosen == NONE && slot >= 0 && slot < held; slot = int16_t(slot + step))
		{
			if (first_of_its_type(monster, slot)) chosen = slot;
		}
		// Running past either end leaves `chosen` at NONE and empties the hand. Together with the
		// empty-hand case above, stepping goes round in a ring with the empty hand as one of its
		// stops.
		carry_held_item(monster_index, monster, chosen);
	}
}

} // namespace

// ---------------------------------------------------------------- the executors

void execute_general_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_general_data *data = static_cast<const command_general_data *>(decode_record_and_units(&state, command, identifier,
		_command_general, sizeof(command_general_data), command_general_data_byte_swapping_data, &units, &count));
	if (!data) return;
	// The type comes from the command, so it is tested before it indexes the names. An unknown
	// type still gets its debug line, with an empty name, before the switch refuses it.
	const bool named = data->type >= 0 && data->type < NAMED_GENERAL_COMMAND_TYPES;
	debug_monster_command(command, units, count, named ? general_command_names[data->type] : "");
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	// Stop, special ability and guard are one call, told apart by which of its three switches is
	// true: the first for stop, the second for guard, the third for the special ability.
	switch (data->type)
	{
	case _command_general_stop: stop_monsters(count, units, true, false, false); break;
	case _command_general_scatter: scatter_monsters(count, units); break;
	case _command_general_retreat: retreat_monsters(count, units); break;
	case _command_general_special_ability: stop_monsters(count, units, false, false, true); break;
	case _command_general_guard: stop_monsters(count, units, false, true, false); break;
	case _command_general_taunt:
		for (int16_t position = 0; position < count; ++position) make_monster_taunt(units[position]);
		break;
	case _command_general_celebrate:
		for (int16_t position = 0; position < count; ++position) make_monster_celebrate(units[position]);
		break;
	default: log_message(VAEL_HERE, "halt: command->type #%d unknown", data->type); break;
	}
}

// Gives every unit a route of its own from one shared list of waypoints. The waypoints are settled
// first, then a place is laid out for every slot at every waypoint, then each unit is matched with
// a slot and given that slot's places in turn.
void execute_movement_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_movement_data *data = static_cast<const command_movement_data *>(decode_record_and_units(&state, command, identifier,
		_command_movement, sizeof(command_movement_data), command_movement_data_byte_swapping_data, &units, &count));
	if (!data) return;
	int16_t decoded_waypoints = 0;
	const world_point2d *decoded = static_cast<const world_point2d *>(
		command_decode_array(&state, &decoded_waypoints, sizeof(world_point2d), command_world_point2d_byte_swapping_data));
	if (!decoded) return;
	debug_monster_command(command, units, count, "movement");
	check_flags(data->flags, _command_movement_flags, "!(command->flags&~_command_movement_flags)");
	// With nobody to move there is no centre to find and no layout to build. The debug line and
	// the flag check have already been made.
	if (count <= 0) return;

	// 1-2. The waypoints, and the group's centre as the last one when asked.
	int16_t waypoint_count = decoded_waypoints < 0 ? int16_t(0) :
		decoded_waypoints > MAXIMUM_WAYPOINTS_PER_MONSTER ? int16_t(MAXIMUM_WAYPOINTS_PER_MONSTER) : decoded_waypoints;
	world_point2d waypoints[MAXIMUM_WAYPOINTS_PER_MONSTER] = {};
	memcpy(waypoints, decoded, sizeof(world_point2d) * size_t(waypoint_count));
	if (data->flags & _command_movement_last_waypoint_is_centerpoint_flag)
	{
		world_point2d center;
		get_centerpoint_of_monster_indexes(count, units, &center);
		// In a full list the centre takes the place of the last waypoint, so it is the end of the
		// route either way.
		if (waypoint_count < MAXIMUM_WAYPOINTS_PER_MONSTER) waypoints[waypoint_count++] = center;
		else waypoints[MAXIMUM_WAYPOINTS_PER_MONSTER - 1] = center;
	}

	// 3. Zeroed first: with no waypoint at all, a formation is dealt from (0, 0).
	static world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER];
	// The array is static and would otherwise still hold the places of the previous movement
	// order.
	memset(destinations, 0, sizeof(destinations));
	angle final_facings[MAXIMUM_MONSTERS_PER_ORDER] = {};
	build_movement_command_destinations(data, command->player_index, units, count, waypoints, waypoint_count, destinations, final_facings);

	// 4-5.
	int16_t slots[MAXIMUM_MONSTERS_PER_ORDER];
	// Only a formation order chooses which unit goes to which slot. Otherwise the unit at place n
	// of the list takes slot n.
	if (data->flags & _command_movement_formation_flag)
	{
		assign_formation_slots(data, command->player_index, units, count, destinations, final_facings, slots);
	}
	else
	{
		for (int16_t position = 0; position < count; ++position) slots[position] = position;
	}
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t slot = slots[position];
		// A unit that was given no slot is sent nowhere by this order.
		if (slot == NONE) continue;
		world_point2d route[MAXIMUM_WAYPOINTS_PER_MONSTER];
		// The first index is the waypoint, the second the slot. For slot 2 and three waypoints the
		// route is made of [0][2], [1][2] and [2][2].
		for (int16_t j = 0; j < waypoint_count; ++j) route[j] = destinations[j][slot];
		set_monster_waypoints(units[position], waypoint_count, route, data->flags, final_facings[slot]);
	}
}

void execute_target_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *aggressors;
	int16_t aggressor_count;
	const command_target_data *data = static_cast<const command_target_data *>(decode_record_and_units(&state, command, identifier,
		_command_target, sizeof(command_target_data), command_flags_only_byte_swapping_data, &aggressors, &aggressor_count));
	if (!data) return;
	int16_t target_count = 0;
	// The second list of the command, decoded from the same state after the attackers. Checking
	// ownership here would cut the targets down to units the sender may command and mark them as
	// if they had been given an order.
	const int16_t *targets = command_decode_monster_list(command, &state, identifier, &target_count, false);
	debug_monster_command(command, aggressors, aggressor_count, "attack");
	check_flags(data->flags, _command_target_flags, "!(command->flags&~_command_target_flags)");
	if (aggressor_count <= 0 || target_count <= 0) return;

	// Without the flag the attackers are spread over the whole target list by the pairing. With
	// it, all of them are sent against one target, the one closest to the middle of the group.
	if (!(data->flags & _command_target_attack_closest_flag))
	{
		pair_attackers_with_targets(data->flags, aggressors, aggressor_count, targets, target_count);
		return;
	}
	world_point2d center;
	get_centerpoint_of_monster_indexes(aggressor_count, aggressors, &center);
	const int16_t target = closest_target_to_point(&center, targets, target_count);
	if (target == NONE)
	{
		// Nothing within reach: nobody's target changes.
		log_message(VAEL_HERE, "assert: %s", "target_index!=NONE");
		return;
	}
	for (int16_t position = 0; position < aggressor_count; ++position)
	{
		const monster_data *monster = get_monster_data(aggressors[position]);
		// Under this flag a unit that already has a target, be it a unit or a place, keeps it.
		// Only the others join the common target.
		if ((data->flags & _command_target_dont_override_existing_target_flag) &&
			(monster->flags & (_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag)))
		{
			continue;
		}
		set_monster_target_index(aggressors[position], data->flags, target);
	}
}

void execute_attack_location_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_attack_location_data *data = static_cast<const command_attack_location_data *>(decode_record_and_units(&state,
		command, identifier, _command_attack_location, sizeof(command_attack_location_data),
		command_attack_location_data_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "attack location");
	check_flags(data->flags, _command_attack_location_flags, "!(command->flags&~_command_attack_location_flags)");
	// Every unit gets the same point, with no spreading over the group. An empty list simply runs
	// the loop zero times.
	for (int16_t position = 0; position < count; ++position) set_monster_target_location(units[position], &data->point, data->flags);
}

void execute_pick_up_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_pick_up_data *data = static_cast<const command_pick_up_data *>(decode_record_and_units(&state, command, identifier,
		_command_pick_up, sizeof(command_pick_up_data), command_pick_up_data_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "pick up");
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	// The object must be one of the table's, in use.
	if (!get_object_data(data->object_index)) return;
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = units[position];
		// Decided for each unit by itself, and before anything is changed: a unit that cannot take
		// the object keeps the orders it has.
		if (!monster_could_pick_up_object(monster_index, data->object_index, data->object_identifier)) continue;
		monster_data *monster = get_monster_data(monster_index);
		// The new order replaces the old ones. Deferred movement, targets, retreat and standing
		// ground are all cleared before the new flags are set, so that nothing left over competes
		// with the pick-up.
		monster->extra_flags &= ~(_monster_has_deferred_movement_command_extra_flag | _monster_ignores_model_collisions_extra_flag |
			_monster_wants_to_run_extra_flag | _monster_should_use_closest_range_attack_extra_flag |
			_monster_will_use_old_collision_detection_extra_flag);
		monster->deferred_target_index = NONE;
		// This is the unit's own object on the map, not the one it is sent to pick up.
		if (object_data *object = get_object_data(monster->object_index)) object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
		monster->pick_up_object_index = data->object_index;
		monster->pick_up_object_identifier = data->object_identifier;
		monster->flags &= ~(_monster_has_valid_target_flag | _monster_responding_to_target_command_flag | _monster_has_valid_target_index_flag |
			_monster_has_valid_target_location_flag | _monster_has_obstructed_path_flag | _monster_needs_to_retreat_flag |
			_monster_is_retreating_flag | _monster_should_close_on_target_flag | _monster_was_stopped_flag |
			_monster_will_use_special_ability_flag | _monster_standing_ground_flag);
		// The old route is dropped by setting the waypoint count to 0, and the flag asks for a new
		// path. What the unit is heading for is held in the two pick-up fields set above.
		monster->flags |= _monster_responding_to_command_flag | _monster_needs_new_path_flag | _monster_wants_to_pick_up_object_flag;
		monster->waypoint_count = 0;
	}
}

void execute_rename_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	if (!decode_record_and_units(&state, command, identifier, _command_rename, sizeof(command_rename_data), command_flags_only_byte_swapping_data,
			&units, &count))
	{
		return;
	}
	// The name stands behind the unit list in the command, so it can be read only after the list
	// has been decoded. If it fails its check, no unit is renamed.
	const char *name = command_decode_string(&state, MAXIMUM_MONSTER_NAME_LENGTH);
	if (!name) return;
	debug_monster_command(command, units, count, "rename");
	for (int16_t position = 0; position < count; ++position)
	{
		monster_data *monster = get_monster_data(units[position]);
		if (!monster) continue;
		// strncpy writes no terminator when the name is as long as the limit, so the next byte is
		// set to zero by hand. The field must therefore have room for MAXIMUM_MONSTER_NAME_LENGTH
		// + 1 bytes.
		strncpy(monster->name, name, MAXIMUM_MONSTER_NAME_LENGTH);
		monster->name[MAXIMUM_MONSTER_NAME_LENGTH] = 0;
		monster->display_dirty_flags |= _monster_name_dirty_flag;
	}
}

// Turns the group about the command's centre. For each unit a reference point is chosen, its
// distance and direction from the centre are measured, the rotation is added to the direction, and
// the point is set again at the same distance. The unit's final facing turns by the same angle, so
// the group keeps its shape.
void execute_rotation_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_rotation_data *data = static_cast<const command_rotation_data *>(decode_record_and_units(&state, command, identifier,
		_command_rotation, sizeof(command_rotation_data), command_rotation_data_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "rotation");
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = units[position];
		monster_data *monster = get_monster_data(monster_index);
		const object_data *object = get_object_data(monster->object_index);
		// About its current waypoint and final facing while it moves, else
		// about where it stands and faces.
		world_point2d reference;
		angle base;
		if (monster->waypoint_count > 0)
		{
			// Keeps the index within the waypoints in use. With three waypoints an index of 5
			// reads waypoint 2 and a negative one reads waypoint 0.
			const int16_t last = int16_t(std::min<int>(monster->waypoint_count, MAXIMUM_WAYPOINTS_PER_MONSTER) - 1);
			const int16_t index = monster->waypoint_index < 0 ? int16_t(0) : monster->waypoint_index > last ? last : int16_t(monster->waypoint_index);
			reference = monster->waypoints[index];
			base = monster->final_desired_yaw;
		}
		else
		{
			reference = monster_position(monster);
			base = object ? object->location.yaw : angle(0);
		}
		const angle facing = angle(base + data->rotation_angle);
		monster->formation_angle = facing;
		const world_distance radius = distance2d(&data->center, &reference);
		// A point 1000 units from the centre along +x, turned by a quarter of a circle, comes out
		// 1000 units along +y.
		const angle turned = angle(arctangent(wrap_sub(reference.x, data->center.x), wrap_sub(reference.y, data->center.y)) + data->rotation_angle);
		// Below, the multiplication comes before the division because these are whole numbers.
		// With a radius of 1000 and an entry of half TRIG_MAGNITUDE the result is 500, while
		// dividing first would give 0.
		const int32_t index = angle_to_trig_index(turned);
		// A peer's centre may lie anywhere: the sum wraps at 32 bits, as the
		// rule's arithmetic does, instead of overflowing.
		const world_point2d destination = {wrap_add(data->center.x, radius * cosine_table[index] / TRIG_MAGNITUDE),
			wrap_add(data->center.y, radius * sine_table[index] / TRIG_MAGNITUDE)};
		// One waypoint replaces the route. A unit with several waypoints left goes straight to the
		// turned image of its current one.
		set_monster_waypoints(monster_index, 1, &destination, data->flags, facing);
	}
}

void execute_detach_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_detach_data *data = static_cast<const command_detach_data *>(decode_record_and_units(&state, command, identifier,
		_command_detach, sizeof(command_detach_data), command_two_fields_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "detach");
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	const player_data *new_owner = get_player_data(data->new_owner_player_index);
	if (!new_owner) return;
	for (int16_t position = 0; position < count; ++position)
	{
		// Units go to another player of their own team only.
		const monster_data *monster = get_monster_data(units[position]);
		// A unit without an owner is passed over as well, even when it belongs to the new owner's
		// team.
		if (monster->owner_player_index == NONE || monster->owner_team_index != new_owner->team_index) continue;
		detach_monster(units[position], data->new_owner_player_index, false);
	}
}

void execute_inventory_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_inventory_data *data = static_cast<const command_inventory_data *>(decode_record_and_units(&state, command, identifier,
		_command_inventory, sizeof(command_inventory_data), command_two_fields_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "inventory");
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = units[position];
		monster_data *monster = get_monster_data(monster_index);
		// NONE as the number asks for an empty hand, and the type is not looked at.
		if (data->number == NONE)
		{
			interrupt_attack(monster_index, monster);
			carry_held_item(monster_index, monster, NONE);
			continue;
		}
		// A unit that holds nothing of the type is left as it is.
		const int16_t slot = named_held_slot(monster, data->type, data->number);
		if (slot == NONE) continue;
		// Comes after the search for the slot, so a unit that lacks the item does not have its
		// attack broken off for nothing.
		interrupt_attack(monster_index, monster);
		carry_held_item(monster_index, monster, slot);
	}
}

void execute_inventory_drop_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	const int16_t *units;
	int16_t count;
	const command_inventory_data *data = static_cast<const command_inventory_data *>(decode_record_and_units(&state, command, identifier,
		_command_inventory_drop, sizeof(command_inventory_data), command_two_fields_byte_swapping_data, &units, &count));
	if (!data) return;
	debug_monster_command(command, units, count, "inventory drop");
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = units[position];
		monster_data *monster = get_monster_data(monster_index);
		// NONE means the item in hand here, unlike in execute_inventory_command, where it means an
		// empty hand. A unit carrying nothing is skipped.
		if (data->number == NONE)
		{
			if (monster->carrying_object_index == NONE) continue;
			monster_command_drop_projectile(monster, monster_index, held_slot_of_object(monster, monster->carrying_object_index));
			continue;
		}
		// Looked up again for every unit, since the same type may sit in different slots from one
		// unit to the next.
		const int16_t slot = named_held_slot(monster, data->type, data->number);
		if (slot != NONE) monster_command_drop_projectile(monster, monster_index, slot);
	}
}

// Steps toward the lower slots. From slot 0 it empties the hand, and the next such command takes
// the last item.
void execute_inventory_prev_command(const command_header *command, int16_t identifier)
{
	step_inventory(command, identifier, _command_inventory_prev, -1, "inventory prev");
}

// Steps toward the higher slots. When no further type follows it empties the hand, and the next
// such command begins again at slot 0.
void execute_inventory_next_command(const command_header *command, int16_t identifier)
{
	step_inventory(command, identifier, _command_inventory_next, 1, "inventory next");
}
