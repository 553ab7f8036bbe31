// unit_order_handlers: one trigger of an action turned into orders for units:
// general commands ('gene'), movement ('move'), attacks ('atta'), pick-ups
// ('pick'), routs ('rout') and wandering ('wand').
//
// Orders go through the order functions a player's input uses (by way of
// world_access.h) with the action's identifier, so they execute at once on
// every machine and the ordered units report the end of a move or a pick-up
// back to the action (set_map_action_success): 'move' and 'pick' return 0 and
// succeed later, once per unit. Nothing is kept between triggers; only a
// 'move' with 'clos' rewrites its own waypoints. Every random choice is a
// vael_random draw in the order given below.
#include <algorithm>

#include "command_verbs.h"
#include "definitions.h"
#include "markers.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "unit_definitions.h"

#include "attack_ai.h"
#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"
#include "world_access.h"

#include "lockstep.h"

namespace {

// The array reference of five characters accepts just four-letter names plus the terminator, so a
// name of another length in a call fails to compile instead of looking up a different field.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// The tests against both versions are strict: a game played at 1690 still ignores 'clos' in a
// 'move', and one at 1510 still ignores 'chrm'. Moving either bound changes how games of the
// versions in between play out.
constexpr int32_t CLOSEST_WAYPOINT_VERSION = 1690; // above it
constexpr int32_t CHARM_VERSION = 1510; // above it
constexpr int16_t MAXIMUM_WANDERERS = 126;
constexpr int16_t MAXIMUM_OBJECTS_PER_PICK_UP_COMMAND = 20;
// As many points as fit into the largest parameter by size, so the stack arrays of this length
// hold whatever one parameter can carry.
constexpr int32_t MAXIMUM_POINTS_PER_PARAMETER = MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / int32_t(sizeof(world_point2d));

// The points of the first parameter of that name (empty ones included when
// `empty`); false without one. At most MAXIMUM_POINTS_PER_PARAMETER.
bool read_points(int16_t action_index, uint32_t name, bool empty, world_point2d *points, int16_t *count, map_action_parameter *handle = nullptr)
{
	map_action_parameter found;
	if (!get_map_action_parameter(&found, action_index, empty ? uint32_t(_return_empty_arrays_flag) : 0u, name, _parameter_world_point2d)) return false;
	const uint8_t *elements = extract_parameter_array_address(&found);
	*count = elements ? int16_t(std::min<int32_t>(found.count, MAXIMUM_POINTS_PER_PARAMETER)) : 0;
	// The elements are copied as bytes out of the parameter's storage. With a count of 0 the
	// address may be null, so the copy is skipped and the caller's array stays unset.
	if (*count) memcpy(points, elements, size_t(*count) * sizeof(world_point2d));
	// The caller gets the found parameter itself, so it can write a changed list back into the
	// same place.
	if (handle) *handle = found;
	return true;
}

// The index of the point nearest to `origin`, the earlier on equal distances.
int16_t nearest_point(const world_point2d *origin, const world_point2d *points, int16_t count)
{
	// A count of 0 also yields index 0, so the caller has to know that the list holds a point
	// before using the result.
	int16_t best = 0;
	world_distance best_distance = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		const world_distance distance = distance2d(origin, &points[n]);
		// The first point sets the distance to beat, and the strict comparison leaves ties with
		// the earlier one: distances 5, 3, 3 give index 1.
		if (n == 0 || distance < best_distance) best = n, best_distance = distance;
	}
	return best;
}

bool unit_invisible(const monster_data *monster)
{
	return (monster->extra_flags & _monster_is_invisible_extra_flag) != 0;
}

int16_t unit_class(const monster_data *monster)
{
	const monster_definition *definition = get_monster_definition(monster->type);
	// A unit without a definition gets NONE, so the 'type' filter below treats it as a unit that
	// is not a missile one.
	return definition ? definition->monster_class : int16_t(NONE);
}

// Filters the list in place and keeps the order of the survivors. The write position never passes
// the read position, so no entry is lost: of units 4, 7, 9 with 7 refused, 9 moves to slot 1 and
// the result is 2. Slots past the returned count hold leftovers. Indexes without monster data are
// dropped before the test sees them.
template <typename predicate>
int16_t keep_units(int16_t *units, int16_t count, predicate keeps)
{
	int16_t kept = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		const monster_data *monster = try_get_monster_data(units[n]);
		if (monster && keeps(monster, units[n])) units[kept++] = units[n];
	}
	return kept;
}

// Every live unit the test accepts that is neither invisible nor ambient
// life and whose marker is no invisible observer, in table order, at most M.
template <typename predicate>
int16_t scan_for_defenders(int16_t *units, predicate accepts)
{
	// The caller's array must have room for this many entries. The scan stops once it is full, so
	// matching units further down the table are left out.
	const int16_t limit = map_action_units_per_order();
	int16_t count = 0;
	for (int16_t index = 0; index < get_monster_count() && count < limit; ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || !accepts(monster) || unit_invisible(monster) || (monster->extra_flags & _monster_is_ambient_life_extra_flag)) continue;
		// A unit without a marker is kept; the marker test can exclude just those whose marker is
		// found.
		const marker_data *marker = monster->marker_index == NONE ? nullptr : get_marker_by_index(int16_t(monster->marker_index));
		if (marker && (marker->flags & _marker_is_invisible_observer_flag)) continue;
		units[count++] = index;
	}
	return count;
}

// Charms every candidate of another team or player that the first
// attacker's player has a unit definition for; 2 when any changed owner.
int32_t charm_defenders(int16_t action_index, const monster_data *charmer, const int16_t *defenders, int16_t count)
{
	int32_t result = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		const monster_data *candidate = try_get_monster_data(defenders[n]);
		// Both team and player must match for a unit to be passed over, so a teammate's unit under
		// another player is still a candidate.
		if (!candidate || (candidate->owner_team_index == charmer->owner_team_index && candidate->owner_player_index == charmer->owner_player_index))
			continue;
		bool found = false;
		for (int16_t type = 0; type < get_unit_definition_count() && !found; ++type)
		{
			const unit_definition *definition = get_unit_definition(type);
			// The comparison uses the type in orig_type, not the current one, and counts just
			// those definitions that belong to the charmer's player. The first match ends the
			// search.
			found = definition && definition->player_index == charmer->owner_player_index && definition->monster_type == candidate->orig_type;
		}
		if (found)
		{
			change_monster_owner(defenders[n], charmer->owner_player_index);
			// One changed owner is enough; candidates that fail afterwards do not take the success
			// back.
			result = _map_action_proc_succeeded_flag;
		}
		else map_action_debug(action_index, "defender %s not charmable", get_definition_name(get_monster_definitions(), candidate->type));
	}
	return result;
}

// The defenders of 'obje', 'team', 'type' and 'poly' (steps 5 to 8).
int16_t choose_defenders(int16_t action_index, const int16_t *attackers, int16_t *defenders)
{
	// Reverses the polygon test alone; the team and type filters do not look at it.
	const bool reversed = map_action_flag(action_index, field("repo"));
	// The units named here are the starting list. Each later step narrows a list that has entries,
	// while 'team' and 'type' search the whole monster table when the list is empty.
	int16_t count = map_action_subject_units(action_index, field("obje"), defenders, map_action_units_per_order());
	int32_t team;
	if (map_action_long(action_index, field("team"), _parameter_integer, &team))
	{
		// Whether the list is empty decides between filtering and scanning, not whether 'obje' was
		// given. An 'obje' that yields no units therefore leads to a scan for the whole team.
		if (count) count = keep_units(defenders, count, [team](const monster_data *m, int16_t) { return !unit_invisible(m) && m->owner_team_index == team; });
		else count = scan_for_defenders(defenders, [team](const monster_data *m) { return m->owner_team_index == team; });
		map_action_debug(action_index, "%d defenders match team index %d", int(count), int(team));
	}
	int32_t type;
	if (map_action_long(action_index, field("type"), _parameter_integer, &type))
	{
		// Needs at least one attacker in the list; the caller returns before this point when there
		// is none.
		const monster_data *first = try_get_monster_data(attackers[0]);
		const int16_t attacker_team = first ? first->owner_team_index : int16_t(NONE);
		if (count)
		{
			// On an existing list the value acts as a switch: 0 keeps the missile units, any other
			// value keeps the units that are not. With type 3, a melee unit of any class stays and
			// a missile unit goes. The scan below instead takes the value as an exact class and
			// leaves out the first attacker's team.
			count = keep_units(defenders, count, [type](const monster_data *m, int16_t) {
				return !unit_invisible(m) && ((unit_class(m) == _monster_class_missile) == (type == 0));
			});
		}
		else count = scan_for_defenders(defenders, [type, attacker_team](const monster_data *m) { return unit_class(m) == type && m->owner_team_index != attacker_team; });
		map_action_debug(action_index, "%d defenders matching type %d", int(count), int(type));
	}
	world_point2d polygon[MAXIMUM_POINTS_PER_PARAMETER];
	int16_t corners = 0;
	// The polygon can only remove units. With an empty list there is no scan, so the result stays
	// empty.
	if (read_points(action_index, field("poly"), false, polygon, &corners))
	{
		const bool closed = map_action_flag(action_index, field("clpo"));
		count = keep_units(defenders, count, [&](const monster_data *m, int16_t index) {
			const world_point2d position = map_action_unit_position(index);
			// Comparing with the reversal flag flips the test: a unit inside gives true, which is
			// kept when the flag is false and dropped when it is true; a unit outside is the other
			// way round.
			return !unit_invisible(m) && point_in_polygon_test(&position, polygon, corners, closed) != reversed;
		});
		map_action_debug(action_index, "%d defenders inside geometry", int(count));
	}
	return count;
}

} // namespace

int32_t general_command_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), units);
	if (!count)
	{
		map_action_debug(action_index, "missing or invalid subject field");
		return 0;
	}
	int32_t type;
	if (!map_action_long(action_index, field("type"), _parameter_integer, &type))
	{
		map_action_debug(action_index, "missing or invalid type field");
		return 0;
	}
	// The command carries the type cut to 16 bits, with no range check here.
	const command_general_data data = {0, int16_t(type)};
	const int16_t identifier = get_map_action_identifier(action_index), batch = map_action_units_per_order();
	// The subject list may be longer than one order can hold, so it is sent in slices. If the
	// limit were 20, 50 units would go out as 20, 20 and 10.
	for (int16_t first = 0; first < count; first = int16_t(first + batch))
		world_access.handle_general_command(identifier, &data, std::min<int16_t>(batch, int16_t(count - first)), units + first);
	return _map_action_proc_succeeded_flag;
}

int32_t movement_command_action_proc(int16_t action_index)
{
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS], units[MAXIMUM_SUBJECT_UNITS];
	// The list is limited to one order's worth of units on reading, which is why the move below is
	// sent in one call and not in slices.
	const int16_t read = map_action_unit_identifiers(action_index, field("subj"), identifiers, map_action_units_per_order());
	if (!read)
	{
		map_action_error(action_index, "missing or invalid subject field");
		return 0;
	}
	int16_t count = monster_identifiers_to_monster_indexes(identifiers, units, read);
	// Units under a player's control are taken out before the centre is computed, so they
	// influence neither the choice of waypoint nor the facing.
	count = remove_monster_indexes_under_user_control(units, count);

	world_point2d waypoints[MAXIMUM_POINTS_PER_PARAMETER];
	int16_t waypoint_count = 0;
	map_action_parameter handle;
	// An empty list counts as present, and a missing one leaves the count at 0. Both go on to the
	// order with no waypoints.
	const bool has_waypoints = read_points(action_index, field("wayp"), true, waypoints, &waypoint_count, &handle);
	world_point2d center;
	// Computed once from where the units stand now, and used twice: to pick the nearest waypoint
	// and as the origin of the facing towards 'obfa'.
	get_centerpoint_of_monster_indexes(count, units, &center);
	if (has_waypoints && waypoint_count && game_play_version > CLOSEST_WAYPOINT_VERSION && map_action_flag(action_index, field("clos")))
	{
		// For good: later triggers see the one point.
		waypoints[0] = waypoints[nearest_point(&center, waypoints, waypoint_count)];
		waypoint_count = 1;
		// The handle still refers to the parameter read above, so this replaces the stored list
		// with its single chosen point.
		set_map_action_parameter(&handle, 1, &waypoints[0]);
	}
	// Checked after the 'clos' reduction, so a list that is too long for an order still passes
	// when it was cut to one point.
	if (waypoint_count > MAXIMUM_WAYPOINTS_PER_MONSTER)
	{
		map_action_error(action_index, "missing or too many waypoint(s) (maximum %d)", int(MAXIMUM_WAYPOINTS_PER_MONSTER));
		return 0;
	}

	command_movement_data data = {0, 0, 0, 0};
	// 'cycl' wins when both are set. 'back' needs the loop flag as well as its own.
	if (map_action_flag(action_index, field("cycl"))) data.flags |= _command_movement_loop_flag;
	else if (map_action_flag(action_index, field("back"))) data.flags |= _command_movement_loop_flag | _command_movement_loop_back_and_forth_flag;
	if (map_action_flag(action_index, field("prta"))) data.flags |= _command_movement_preserves_target_index_flag;
	int32_t formation;
	if (map_action_long(action_index, field("form"), _parameter_integer, &formation))
	{
		// The index is 0 without 'form' too, so the flag is what tells formation 0 from no
		// formation.
		data.flags |= _command_movement_formation_flag;
		data.formation_index = int16_t(formation);
	}
	int16_t faced[MAXIMUM_SUBJECT_UNITS];
	const int16_t faced_count = map_action_subject_units(action_index, field("obfa"), faced, map_action_units_per_order());
	if (faced_count)
	{
		world_point2d faced_center;
		get_centerpoint_of_monster_indexes(faced_count, faced, &faced_center);
		data.flags |= _command_movement_final_facing_flag;
		// The direction runs from the centre of the moving units at the time of the order, not
		// from their last waypoint. With centres at (100, 100) and (100, 300) the arguments are 0
		// and 200.
		data.final_facing = arctangent(faced_center.x - center.x, faced_center.y - center.y);
	}
	int16_t facing;
	// Read after 'obfa' on purpose of order: an explicit angle overwrites the one derived from the
	// faced units.
	if (map_action_short(action_index, field("fifa"), _parameter_angle, &facing))
	{
		data.flags |= _command_movement_final_facing_flag;
		data.final_facing = facing;
	}
	// All subjects may have been removed as player-controlled. Then no order goes out, and so no
	// unit will report back for this trigger.
	if (count > 0) world_access.handle_movement_command(get_map_action_identifier(action_index), &data, count, units, waypoint_count, waypoints);
	map_action_debug(action_index, "#%d monsters moved", int(count));
	return 0;
}

int32_t attack_command_action_proc(int16_t action_index)
{
	int16_t attackers[MAXIMUM_SUBJECT_UNITS];
	const bool charm = game_play_version > CHARM_VERSION && map_action_flag(action_index, field("chrm"));
	int16_t attacker_count = map_action_subject_units(action_index, field("subj"), attackers);
	// Charming gives the attackers no order, as it needs just the owner of the first one, so units
	// under a player's control may stay in the list.
	if (!charm) attacker_count = remove_monster_indexes_under_user_control(attackers, attacker_count);
	// Without attackers the action is switched off, but not marked as succeeded.
	if (!attacker_count) return _map_action_proc_deactivate_flag;
	const int16_t identifier = get_map_action_identifier(action_index);

	// Takes precedence over every way of naming a target: the attack AI gets all attackers at
	// once, and neither the target fields nor a random draw is used.
	if (map_action_flag(action_index, field("_all")))
	{
		map_action_debug(action_index, "attacking all nearby units");
		attack_ai_configuration configuration;
		new_attack_ai_configuration(&configuration);
		attack_with_monster_indexes(attackers, attacker_count, &configuration);
		return _map_action_proc_succeeded_flag;
	}

	command_attack_location_data location = {0, 0, {0, 0, 0}};
	const bool special = map_action_flag(action_index, field("spec"));
	world_point2d points[MAXIMUM_POINTS_PER_PARAMETER];
	int16_t point_count = 0;
	map_action_parameter objects;
	// An empty 'wayp' still enters this branch and is reported as an error, instead of falling
	// through to 'proj' or to the defenders.
	if (read_points(action_index, field("wayp"), true, points, &point_count))
	{
		// Leaving before the draw avoids a remainder by 0 and uses up no random number.
		if (!point_count)
		{
			map_action_error(action_index, "no points to attack!");
			return 0;
		}
		location.flags = _command_attack_location_from_map_action_flag | (special ? _command_attack_location_special_ability_flag : 0);
		// One draw picks the point: a draw of 17 with 5 points gives index 2. The points are flat,
		// so the height comes from the ground lookup.
		location.point = map_action_ground_point(&points[vael_random() % point_count]);
		map_action_debug(action_index, "attacking (%d, %d)", int(location.point.x), int(location.point.y));
	}
	else if (get_map_action_parameter(&objects, action_index, _return_empty_arrays_flag, field("proj"), _parameter_object_identifier))
	{
		if (!objects.count)
		{
			map_action_error(action_index, "no points to attack!");
			return 0;
		}
		location.flags = special ? _command_attack_location_special_ability_flag : 0;
		int16_t chosen;
		const uint8_t *elements = extract_parameter_array_address(&objects);
		// The draw happens before the object is looked up, so it is used up even when that object
		// no longer exists. Moving it behind the search would shift the random sequence.
		const uint16_t draw = vael_random();
		memcpy(&chosen, elements + (draw % objects.count) * sizeof(int16_t), sizeof(int16_t));
		const object_data *target = nullptr;
		// The parameter stores identifiers, not table indexes, so the table is searched for the
		// object carrying the chosen one.
		for (int16_t index = 0; index < get_object_count() && !target; ++index)
		{
			const object_data *object = get_object_data(index);
			if (object && object->identifier == chosen) target = object;
		}
		if (!target) return 0;
		// The object's own position is taken with its height, so no ground lookup is needed here.
		location.point = target->location.position;
		map_action_debug(action_index, "attacking (%d, %d, %d)", int(location.point.x), int(location.point.y), int(location.point.z));
	}
	else
	{
		int16_t defenders[MAXIMUM_SUBJECT_UNITS];
		const int16_t defender_count = choose_defenders(action_index, attackers, defenders);
		if (!defender_count)
		{
			map_action_debug(action_index, "attacker count: %d defender count: %d", int(attacker_count), int(defender_count));
			return 0;
		}
		// The new owner is that of the first attacker; the others have no say. This returns before
		// any target order is built, so charming and attacking exclude each other.
		if (charm) return charm_defenders(action_index, try_get_monster_data(attackers[0]), defenders, defender_count);
		command_target_data target = {0};
		if (map_action_flag(action_index, field("dore"))) target.flags |= _command_target_dont_override_existing_target_flag;
		if (map_action_flag(action_index, field("clos"))) target.flags |= _command_target_close_flag;
		// 'near' is tested first, so with both fields set the special ability flag is not passed
		// on.
		if (map_action_flag(action_index, field("near")))
		{
			target.flags |= _command_target_attack_closest_flag;
			map_action_debug(action_index, "attack closest: attackers: %d defenders: %d", int(attacker_count), int(defender_count));
		}
		else if (special)
		{
			target.flags |= _command_target_special_ability_flag;
			map_action_debug(action_index, "special attack: attackers: %d defenders: %d", int(attacker_count), int(defender_count));
		}
		else map_action_debug(action_index, "normal attack: attackers: %d defenders: %d", int(attacker_count), int(defender_count));
		const int16_t batch = map_action_units_per_order();
		// Just the attackers are sliced. Each slice gets the complete defender list, so all of
		// them choose among the same targets.
		for (int16_t first = 0; first < attacker_count; first = int16_t(first + batch))
		{
			world_access.handle_target_command(identifier, &target, std::min<int16_t>(batch, int16_t(attacker_count - first)), attackers + first,
				defender_count, defenders);
		}
		return _map_action_proc_succeeded_flag;
	}
	// The order function takes the first M attackers.
	world_access.handle_attack_location_command(identifier, &location, attacker_count, attackers);
	return _map_action_proc_succeeded_flag;
}

int32_t pick_up_object_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), units);
	if (!count)
	{
		map_action_debug(action_index, "no monsters to pick up anything");
		return 0;
	}
	int16_t identifiers[MAXIMUM_OBJECTS_PER_PICK_UP_COMMAND], objects[MAXIMUM_OBJECTS_PER_PICK_UP_COMMAND];
	// Collects identifiers up to the size of the array; objects beyond 20 are not considered.
	const int32_t read = get_combined_map_action_parameter(action_index, field("obje"), _parameter_object_identifier, identifiers, MAXIMUM_OBJECTS_PER_PICK_UP_COMMAND);
	const int16_t object_count = object_identifiers_to_object_indexes(identifiers, objects, int16_t(read));
	// Also guards the remainder in the loop below, which needs at least one object.
	if (!object_count)
	{
		map_action_debug(action_index, "no objects found to pick up");
		return 0;
	}
	const int16_t identifier = get_map_action_identifier(action_index);
	for (int16_t n = 0; n < count; ++n)
	{
		// Objects are dealt out in turn: 5 units and 2 objects give 0, 1, 0, 1, 0. With more units
		// than objects, several are sent to the same one.
		const int16_t object_index = objects[n % object_count];
		const command_pick_up_data data = {0, 0, object_index, get_object_data(object_index)->identifier};
		// One order per unit, since each may have a different object.
		world_access.handle_pick_up_command(identifier, &data, 1, &units[n]);
	}
	// No success yet: the units report it when their pick-up ends.
	return 0;
}

int32_t rout_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	int16_t count = map_action_subject_units(action_index, field("subj"), units);
	count = remove_monster_indexes_under_user_control(units, count);
	// With no units left to order, nobody could report success later, so the action succeeds and
	// is switched off at once.
	if (!count) return _map_action_proc_succeeded_flag | _map_action_proc_deactivate_flag;
	world_point2d destinations[MAXIMUM_POINTS_PER_PARAMETER];
	int16_t destination_count = 0;
	if (!read_points(action_index, field("dest"), false, destinations, &destination_count))
	{
		map_action_debug(action_index, "missing or invalid destination field");
		return 0;
	}
	// A rout is sent as a plain movement order with no flags set: no loop, formation or final
	// facing.
	const command_movement_data data = {0, 0, 0, 0};
	const int16_t identifier = get_map_action_identifier(action_index);
	for (int16_t n = 0; n < count; ++n)
	{
		const world_point2d position = map_action_unit_position(units[n]);
		// Each unit runs to the destination nearest to its own position, so a group can split up.
		// This is why the orders go out singly, unlike in 'move', where the centre of the group
		// decides.
		world_access.handle_movement_command(identifier, &data, 1, &units[n], 1, &destinations[nearest_point(&position, destinations, destination_count)]);
	}
	return 0;
}

int32_t wander_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_WANDERERS];
	// The limit is passed explicitly because the array here is sized for wanderers, not for the
	// general subject maximum.
	const int16_t count = map_action_subject_units(action_index, field("subj"), units, MAXIMUM_WANDERERS);
	if (!count) return 0;
	world_point2d center;
	if (!get_indexed_world_point2d_parameter(action_index, field("cent"), &center, 0))
	{
		map_action_debug(action_index, "missing centerpoint");
		return 0;
	}
	int32_t radius;
	if (!map_action_long(action_index, field("radi"), _parameter_world_distance, &radius))
	{
		map_action_debug(action_index, "no random radius");
		return 0;
	}
	// A remainder by a radius of 0 or less means nothing: no order, no draw.
	if (radius <= 0)
	{
		map_action_error(action_index, "wander radius %d is not above 0", int(radius));
		return 0;
	}
	const command_movement_data data = {0, 0, 0, 0};
	const int16_t identifier = get_map_action_identifier(action_index);
	for (int16_t n = 0; n < count; ++n)
	{
		// Two draws per unit, direction first and distance second, in list order. Each machine
		// must make the same draws, so swapping them or skipping a unit changes the destinations
		// and every later draw.
		const angle direction = angle(vael_random());
		// The result runs from 0 to radius - 1, so the radius itself is never reached: a draw of
		// 1300 with radius 512 gives 276.
		const int32_t distance = int32_t(vael_random()) % radius;
		const int32_t index = angle_to_trig_index(direction);
		// The tables hold fixed-point values, so the product is shifted back to world units. A
		// distance of 276 times a cosine of one half gives 138.
		const world_point2d destination = {wrap_add(center.x, (distance * cosine_table[index]) >> TRIG_SHIFT),
			wrap_add(center.y, (distance * sine_table[index]) >> TRIG_SHIFT)};
		world_access.handle_movement_command(identifier, &data, 1, &units[n], 1, &destination);
	}
	// Success is returned as soon as the orders are out, without waiting for the units to arrive.
	return _map_action_proc_succeeded_flag;
}
