// platoon_handlers: platoons ('plat') that move their squads ('squa') as
// one formation along a route, scouting, avoiding or attacking enemy
// clusters on the way through their state action (platoon movement 'plmo'
// and platoon scouting 'plsc', one handler).
//
// A platoon's state is in parameters: '#cst' (its current state action),
// '#squ' (the squads registered since its last reset, each squad appending
// itself when its reset triggers it), '#att' (an ally's call to attack); on
// the state action '#own', '#sub' (the substate: 0 moving, 1 scouting, 2
// avoiding, 3 attacking; -1 before the first trigger), '#wpi', '#iwi',
// '#iwc' (the route's progress) and '#lde' (the last scouting destination).
// Squads succeed when their units complete the order (the unit simulation
// reports it), and the route advances only when every squad has succeeded.
//
// Step points, products and ratios that could pass 32 bits are taken in 64;
// a step spacing of 0 ends the trigger with an error line.
#include <algorithm>

#include "command_verbs.h"
#include "errors.h"
#include "monsters.h"
#include "players.h"
#include "unit_definitions.h"

#include "attack_ai.h"
#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"
#include "spatial_groups.h"
#include "world_access.h"

#include "lockstep.h"

namespace {

// Takes an array of exactly five characters, so a parameter name that is not four letters long
// fails to compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr uint32_t PLATOON_ACTION_PROC_TAG = make_tag("plat");
constexpr uint32_t SQUAD_ACTION_PROC_TAG = make_tag("squa");
constexpr uint32_t PLATOON_MOVEMENT_ACTION_PROC_TAG = make_tag("plmo");
constexpr uint32_t PLATOON_SCOUTING_ACTION_PROC_TAG = make_tag("plsc");
// Checked only when congregating adds a point to the route.
constexpr int32_t MAXIMUM_ALLOWED_WAYPOINTS = 32;
constexpr int32_t DEFAULT_INTERPOLANT_SPACING = 512;
// A ratio in 65536ths, as scouting_ratio returns it: 49152 / 65536 is 0.75, so three quarters of
// the enemy's power.
constexpr int32_t SCOUTING_OVERKILL_RATIO = 49152;
constexpr int64_t MINIMUM_SCOUTING_HINT_RELEVANCY_DISTANCE = 12800;
// The most that scout turns its approach away from the straight line to the cluster.
constexpr int32_t FIND_BEST_SCOUTING_DELTA_ANGLE = 4096;
constexpr world_distance MINIMUM_SCOUTING_MOVEMENT = 256;
// An identifier takes two bytes, hence the division; the local arrays of this size pair with the
// clamps on parameter counts.
constexpr int32_t MAXIMUM_IDENTIFIERS = MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 2;
constexpr int32_t MAXIMUM_POINTS = MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / int32_t(sizeof(world_point2d));

// These numbers are stored in '#sub' between triggers, so changing one changes the meaning of
// state already held by an action.
enum : int16_t
{
	_substate_moving = 0,
	_substate_scouting = 1,
	_substate_avoiding = 2,
	_substate_attacking = 3
};

enum
{
	_group_must_be_avoided = 0,
	_group_should_be_scouted = 1
};

// Relies on map_action_long leaving the value alone when the parameter is missing.
int32_t read_integer(int16_t action_index, uint32_t name, int32_t default_value)
{
	int32_t value = default_value;
	map_action_long(action_index, name, _parameter_integer, &value);
	return value;
}

void set_integer(int16_t action_index, uint32_t name, int32_t value)
{
	set_unique_map_action_parameter(action_index, name, _parameter_integer, 1, &value);
}

// The action's own identifier list of that name (empty accepted); -1 without one.
int32_t own_identifiers(int16_t action_index, uint32_t name, int16_t *identifiers)
{
	// Links are not followed, so the list found is the action's own. Callers tell -1 from 0:
	// follow_route reports a missing '#squ' as an error, while an empty one only means that no
	// squad is registered.
	map_action_parameter parameter;
	if (!get_map_action_parameter(&parameter, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, name, _parameter_action_identifier))
		return -1;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	const int32_t count = elements ? std::min<int32_t>(parameter.count, MAXIMUM_IDENTIFIERS) : 0;
	// Callers get a copy, so they can change parameters while they walk the list.
	if (count) memcpy(identifiers, elements, size_t(count) * sizeof(int16_t));
	return count;
}

// The route's points (the first 'wayp'); -1 without one.
int32_t read_route(int16_t action_index, world_point2d *points, map_action_parameter *handle = nullptr)
{
	// Links may be followed here, unlike in own_identifiers. The optional handle lets follow_route
	// write a longer route back to the same parameter.
	map_action_parameter parameter;
	if (!get_map_action_parameter(&parameter, action_index, _return_empty_arrays_flag, field("wayp"), _parameter_world_point2d)) return -1;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	const int32_t count = elements ? std::min<int32_t>(parameter.count, MAXIMUM_POINTS) : 0;
	if (count) memcpy(points, elements, size_t(count) * sizeof(world_point2d));
	if (handle) *handle = parameter;
	return count;
}

// The guard at the top of the platoon and squad functions: a wrong kind of action gets a debug
// line and the caller returns without changing it.
bool is_tagged(int16_t action_index, uint32_t action_tag, const char *complaint)
{
	if (get_map_action_tag(action_index) == action_tag) return true;
	map_action_debug(action_index, "%s", complaint);
	return false;
}

// The table entries are fixed point with TRIG_SHIFT fraction bits, so the product is formed in 64
// bits and shifted down. A negative distance moves the opposite way, which scout uses.
world_point2d moved(const world_point2d &origin, int32_t distance, angle direction)
{
	const int32_t index = angle_to_trig_index(direction);
	return {wrap_add(origin.x, int32_t((int64_t(distance) * cosine_table[index]) >> TRIG_SHIFT)),
		wrap_add(origin.y, int32_t((int64_t(distance) * sine_table[index]) >> TRIG_SHIFT))};
}

// The angle looks from the first point towards the second, so swapping the arguments turns it
// round.
angle direction(const world_point2d &from, const world_point2d &to)
{
	return arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

// The units of every registered squad, in '#squ' order, at most 400.
int16_t platoon_units(int16_t platoon, int16_t *units)
{
	int16_t squads[MAXIMUM_IDENTIFIERS];
	const int32_t squad_count = own_identifiers(platoon, field("#squ"), squads);
	int16_t count = 0;
	for (int32_t n = 0; n < squad_count && count < MAXIMUM_SUBJECT_UNITS; ++n)
	{
		const int16_t squad = find_map_action_index(squads[n]);
		// An identifier that no longer finds an action is skipped; the other squads still count.
		if (squad == NONE) continue;
		// Each squad writes behind the units already gathered and is offered only the room left,
		// so the array cannot overrun.
		count = int16_t(count + map_action_subject_units(squad, field("subj"), units + count, int16_t(MAXIMUM_SUBJECT_UNITS - count)));
	}
	return count;
}

// The leg's two ends (leg k from waypoint k-1 to k; the last leg back to
// waypoint 0 when looping, else of no length).
void leg_ends(int16_t action_index, const world_point2d *route, int32_t count, int32_t leg, world_point2d *start, world_point2d *end)
{
	// With three waypoints, leg 1 runs 0 to 1, leg 2 runs 1 to 2, and leg 3 starts at 2 and closes
	// to 0 or stays at 2. The clamps need a count of at least 1, which follow_route checks before
	// any leg is used.
	const int32_t first = std::clamp<int32_t>(leg - 1, 0, count - 1);
	*start = route[first];
	if (leg < count) *end = route[std::clamp<int32_t>(leg, 0, count - 1)];
	else *end = map_action_flag(action_index, field("loop")) ? route[0] : *start;
}

// Only the first count points are filled; the rest of the array is uninitialized.
struct route_data
{
	world_point2d points[MAXIMUM_POINTS];
	int32_t count;
	int32_t spacing;
};

// The steps of leg k: its length over the spacing (1 for a leg of no
// length); false, with the lines, for a spacing of 0.
bool compute_number_of_interpolated_waypoints(int16_t action_index, const route_data &route, int32_t leg, int32_t *steps)
{
	// Must come before the division below; follow_route gives up the trigger when this returns
	// false.
	if (route.spacing == 0)
	{
		log_message(VAEL_HERE, "assert: %s", "interpolant_spacing!= 0");
		map_action_error(action_index, "a step spacing of 0 cannot divide a leg");
		return false;
	}
	world_point2d start, end;
	leg_ends(action_index, route.points, route.count, leg, &start, &end);
	// Whole steps only: a length of 1300 with a spacing of 512 gives 2.
	const world_distance length = distance2d(&start, &end);
	*steps = length == 0 ? 1 : length / route.spacing;
	return true;
}

// The step point j of leg k out of `steps`.
world_point2d interpolate_waypoint(int16_t action_index, const route_data &route, int32_t leg, int32_t j, int32_t steps)
{
	world_point2d start, end;
	leg_ends(action_index, route.points, route.count, leg, &start, &end);
	// The fraction of the leg in 256ths. For j 1 of 4 steps f is 64, so a leg from x 1000 to 3000
	// gives 1000 + (2000 * 64 >> 8) = 1500. With 0 steps f stays 0 and the result is the leg's
	// start.
	int64_t f = 0;
	if (steps != 0) f = (int64_t(j) * 256) / steps;
	else log_message(VAEL_HERE, "assert: %s", "intermediary_waypoints_per_waypoint!= 0");
	return {wrap_add(start.x, int32_t(((int64_t(end.x) - start.x) * f) >> 8)), wrap_add(start.y, int32_t(((int64_t(end.y) - start.y) * f) >> 8))};
}

// Each trigger's choices of the movement handler.
struct platoon_trigger
{
	// The state action being triggered, and the platoon that owns it; squads and units are looked
	// up on the owner, the route and progress on the action.
	int16_t action_index, owner;
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	int16_t count;
	world_point2d center;
	int16_t team;
	// The substate as '#sub' held it when the trigger began. An ally's call changes only a local
	// copy in platoon_movement_action_proc, not this field.
	int16_t previous; // s0
	// Borrowed from the spatial groups and kept for this trigger only; null until decide_scouting
	// picks a cluster.
	const spatial_group *global_group_to_scout; // this trigger's cluster
	int32_t kind;
};

// The platoon's summed combined_power over the cluster's power, in 65536ths: 300 against 400 gives
// 49152.
int32_t scouting_ratio(const platoon_trigger &trigger, const spatial_group *cluster)
{
	int64_t friendly = 0;
	for (int16_t n = 0; n < trigger.count; ++n)
	{
		const monster_data *monster = try_get_monster_data(trigger.units[n]);
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		if (definition) friendly += definition->combined_power;
	}
	int64_t enemy = cluster->power;
	// A cluster facing more than a quarter circle away from the platoon counts at half power, so
	// 300 against 400 becomes 300 against 200, or 98304.
	if (angular_difference(cluster->facing, direction(cluster->center, trigger.center)) > QUARTER_CIRCLE) enemy /= 2;
	// Avoids the division by zero and ranks a powerless cluster as the easiest; a power of 1
	// halved above also ends here.
	if (enemy == 0) return INT32_MAX;
	return int32_t(std::clamp<int64_t>((friendly * 65536) / enemy, INT32_MIN, INT32_MAX));
}

// 'plsc': the substate from the nearest candidate cluster.
int16_t decide_scouting(platoon_trigger &trigger, int16_t previous)
{
	const int16_t action_index = trigger.action_index;
	map_action_parameter radii;
	int32_t scout_radius;
	// A platoon without units has no position to measure clusters from, so it keeps to the route.
	if (!trigger.count) return _substate_moving;
	// 'radi' must hold exactly two distances; the second, index 1, is the scout radius.
	if (!get_map_action_parameter(&radii, action_index, 0, field("radi"), _parameter_world_distance) || radii.count != 2 ||
		!get_indexed_long_integer_parameter(action_index, field("radi"), _parameter_world_distance, &scout_radius, 1))
	{
		map_action_debug(action_index, "no scout radius");
		return _substate_moving;
	}
	// While an attack goes on with 'chrg' set, every enemy cluster is a candidate, whatever its
	// distance or type.
	const bool charging = previous == _substate_attacking && map_action_flag(action_index, field("chrg"));
	const spatial_group *chosen = nullptr;
	int64_t best = 0;
	int32_t kind = _group_must_be_avoided;
	for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		if (!is_enemy_group(group, trigger.team)) continue;
		// The gap between the platoon's centre and the edge of the cluster's reach: distance 3000,
		// radius 400 and range 1000 give 1600. Below zero the platoon is already within reach.
		const int64_t v = int64_t(distance2d(&trigger.center, &group->center)) - group->radius - group->range;
		int32_t group_kind = _group_should_be_scouted;
		if (!charging)
		{
			const monster_definition *definition = get_monster_definition(group->monster_type);
			const bool scouted = definition && (definition->flags & _monster_is_anti_missile_target_flag);
			// A cluster without the flag matters only once the platoon is inside its reach, and is
			// then to be avoided; a flagged one is a candidate at any gap.
			if (!scouted && v >= 0) continue;
			group_kind = scouted ? _group_should_be_scouted : _group_must_be_avoided;
		}
		// The smallest gap wins, and the strict comparison keeps the first cluster listed when two
		// are equal.
		if (!chosen || v < best) chosen = group, best = v, kind = group_kind;
	}
	// The limit is measured to the cluster's body, without its range, so the scout radius is
	// compared with a different distance from the one that ranked the clusters.
	if (!chosen || int64_t(distance2d(&trigger.center, &chosen->center)) - chosen->radius >= scout_radius) return _substate_moving;
	const int32_t ratio = scouting_ratio(trigger, chosen);
	trigger.global_group_to_scout = chosen;
	trigger.kind = kind;
	int16_t substate = kind == _group_should_be_scouted ? _substate_scouting : _substate_avoiding;
	// Half the range plus twice the radius: range 1000 and radius 400 count as near below 1300.
	// Near clusters need no obstruction test.
	const bool near = int64_t(distance2d(&chosen->center, &trigger.center)) < chosen->range / 2 + 2 * int64_t(chosen->radius);
	// Attacking needs all three lines. A platoon already attacking skips the random draw;
	// otherwise a ratio of 65536 needs a draw below 65536 - 49152 = 16384. The order of the tests
	// decides whether a number is drawn at all, so moving them shifts all later draws.
	if ((near || charging || !obstructing_group(&trigger.center, chosen, trigger.team)) &&
		(previous == _substate_attacking || int64_t(vael_random()) < int64_t(ratio) - SCOUTING_OVERKILL_RATIO) &&
		(ratio > SCOUTING_OVERKILL_RATIO || kind == _group_should_be_scouted))
		substate = _substate_attacking;
	return substate;
}

// Substate 0: the route (a missing parameter ends it early).
void follow_route(platoon_trigger &trigger)
{
	const int16_t action_index = trigger.action_index;
	// 1. Congregating: the platoon's centre becomes the route's first point, once.
	if (map_action_flag(action_index, field("cong")))
	{
		// One place more than a full route: the points are read in from index 1, which leaves
		// index 0 free for the centre.
		world_point2d points[MAXIMUM_POINTS + 1];
		map_action_parameter handle;
		const int32_t count = read_route(action_index, points + 1, &handle);
		// A route of 30 points still takes the centre and becomes 31; a longer one is left as it
		// is, with an error.
		if (count > MAXIMUM_ALLOWED_WAYPOINTS - 2)
			map_action_error(action_index, "Can't have more than %d waypoints... add waypoint failed.", int(MAXIMUM_ALLOWED_WAYPOINTS));
		else if (count >= 0)
		{
			map_action_debug(action_index, "Adding centerpoint as new starting waypoint");
			points[0] = trigger.center;
			set_map_action_parameter(&handle, int16_t(count + 1), points);
		}
		else
		{
			map_action_debug(action_index, "Creating new waypoint list for congregation");
			set_unique_map_action_parameter(action_index, field("wayp"), _parameter_world_point2d, 1, &trigger.center);
		}
		map_action_parameter flag;
		// Removing each 'cong' makes this happen once, even when the route was too long to extend.
		// The break keeps a failed deletion from looping forever.
		while (get_map_action_parameter(&flag, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field("cong"), _parameter_flag))
		{
			if (!delete_map_action_parameter(&flag)) break;
		}
	}
	// 2. The route and its progress.
	route_data route;
	// Read again because the step above may have added a point or created the route.
	route.count = read_route(action_index, route.points);
	if (route.count <= 0)
	{
		map_action_error(action_index, "no waypoints");
		return;
	}
	route.spacing = DEFAULT_INTERPOLANT_SPACING;
	map_action_long(action_index, field("spac"), _parameter_world_distance, &route.spacing);
	const int32_t count = route.count;
	// A leg needs two ends, so a route of one point is followed without steps even when 'ntrp' is
	// set.
	const bool stepping = map_action_flag(action_index, field("ntrp")) && count > 1;
	// The number has two meanings: with stepping it is the leg, starting at 1; without, it is the
	// index of the target waypoint, starting at 0.
	int32_t waypoint = read_integer(action_index, field("#wpi"), stepping ? 1 : 0);
	int32_t step = stepping ? read_integer(action_index, field("#iwi"), 0) : 0;
	int32_t steps = stepping ? read_integer(action_index, field("#iwc"), 0) : 0;

	// 3. Arriving, or continuing once every squad has arrived.
	if (trigger.previous != _substate_moving)
	{
		if (stepping)
		{
			// On the first trigger, or back from another substate, the stored leg begins again at
			// its first step, without waiting for the squads.
			step = 0;
			if (!compute_number_of_interpolated_waypoints(action_index, route, waypoint, &steps)) return;
		}
		else
		{
			// Without steps the platoon rejoins at the waypoint nearest its centre, which may lie
			// before or after the stored one; of equals the earlier is taken.
			int32_t nearest = 0;
			world_distance nearest_distance = 0;
			for (int32_t n = 0; n < count; ++n)
			{
				const world_distance d = distance2d(&trigger.center, &route.points[n]);
				if (n == 0 || d < nearest_distance) nearest = n, nearest_distance = d;
			}
			waypoint = nearest;
		}
	}
	else
	{
		int16_t squads[MAXIMUM_IDENTIFIERS];
		const int32_t squad_count = own_identifiers(trigger.owner, field("#squ"), squads);
		if (squad_count < 0)
		{
			map_action_error(action_index, "platoon had no squads parameter");
			return;
		}
		// Must run before the success test: a squad with no units left is marked as succeeded
		// here, or it would hold up the route.
		for (int32_t n = 0; n < squad_count; ++n) test_squad_for_elimination(find_map_action_index(squads[n]));
		// Leaves quietly while a squad is still on its way; a later trigger tests again.
		if (!test_actions_for_success(squads, squad_count, true)) return;
		// Clears the squad list and triggers the initializers, so the orders below are read from
		// the new registrations.
		reset_platoon(trigger.owner);
		if (stepping)
		{
			// With 4 steps the platoon visits steps 0 to 3; step 4 would be the leg's end, which
			// is also step 0 of the next leg.
			if (++step >= steps)
			{
				step = 0;
				++waypoint;
				if (!compute_number_of_interpolated_waypoints(action_index, route, waypoint, &steps)) return;
			}
		}
		else ++waypoint;
	}
	// 4. Looping.
	if (map_action_flag(action_index, field("loop")))
	{
		// Waypoint indexes run from 0 to count - 1, legs from 1 to count with the closing leg
		// last, so each wraps at a different value.
		if (!stepping && waypoint == count) waypoint = 0;
		if (stepping && waypoint > count) waypoint = 1;
	}
	// 5, 6. The destination and facing, or the end of the route.
	world_point2d destination;
	// Stays 0 for a route of one point, which gives no direction.
	angle facing = 0;
	// With steps, leg count is allowed even without 'loop': it has no length and so one step, on
	// the last waypoint. A route of three points thus ends when the leg reaches 4.
	if (!stepping ? (waypoint < 0 || waypoint >= count) : (waypoint < 1 || waypoint > count))
	{
		mark_map_action_succeeded(action_index);
		// With its state cleared, the platoon deactivates at its next trigger unless a 'stat' list
		// gives it a new one.
		set_platoon_state(trigger.owner, NONE);
		return;
	}
	if (!stepping)
	{
		destination = route.points[waypoint];
		// Squads face the way they travelled to the waypoint; the first has nothing before it, so
		// they look ahead to the second.
		if (waypoint > 0) facing = direction(route.points[waypoint - 1], destination);
		else if (count > 1) facing = direction(destination, route.points[1]);
	}
	else
	{
		destination = interpolate_waypoint(action_index, route, waypoint, step, steps);
		// The first step of leg 1 likewise looks ahead, to the next step or, if the leg has just
		// one, to waypoint 1. Later steps face away from the point before them.
		if (waypoint == 1 && step == 0) facing = direction(destination, steps > 1 ? interpolate_waypoint(action_index, route, 1, 1, steps) : route.points[1]);
		else if (step == 0) facing = direction(interpolate_waypoint(action_index, route, waypoint - 1, steps - 1, steps), destination);
		else facing = direction(interpolate_waypoint(action_index, route, waypoint, step - 1, steps), destination);
	}
	// 7. Scatter.
	int32_t scatter;
	// 'wayr' holds one radius for each waypoint or leg number. The test for 0 also guards the
	// remainder below.
	if (get_indexed_long_integer_parameter(action_index, field("wayr"), _parameter_world_distance, &scatter, waypoint) && scatter != 0)
	{
		// Two draws, the direction first; swapping them would give other destinations for the same
		// random sequence. A radius of 500 moves the point by 0 to 499.
		const angle scatter_direction = angle(vael_random());
		const int32_t distance = int32_t(vael_random()) % scatter;
		destination = moved(destination, distance, scatter_direction);
	}
	// 8, 9.
	generate_platoon_movement_commands(trigger.owner, &destination, facing);
	// Progress is stored only once the orders are given, so a trigger that returned earlier leaves
	// the old values in place.
	set_integer(action_index, field("#wpi"), waypoint);
	if (stepping)
	{
		set_integer(action_index, field("#iwi"), step);
		set_integer(action_index, field("#iwc"), steps);
	}
}

// Substates 1 and 2: to the edge of the cluster's reach on the platoon's side.
void scout(platoon_trigger &trigger, int16_t substate)
{
	const int16_t action_index = trigger.action_index;
	const spatial_group *cluster = trigger.global_group_to_scout;
	// For 'plmo' no cluster is ever chosen, so these substates give no orders there.
	if (!cluster) return;
	// The direction the approach is turned towards; it stays 0 when avoiding finds no usable
	// waypoint.
	angle hint = 0;
	if (substate == _substate_avoiding)
	{
		// When avoiding, the hint points from the current waypoint to the platoon.
		world_point2d points[MAXIMUM_POINTS];
		const int32_t count = read_route(action_index, points);
		int32_t waypoint;
		if (count <= 0) map_action_debug(action_index, "couldn't get waypoints for scouting");
		else if (!map_action_long(action_index, field("#wpi"), _parameter_integer, &waypoint) || waypoint < 0 || waypoint >= count)
			map_action_debug(action_index, "couldn't get waypoint index for scouting");
		else hint = direction(points[waypoint], trigger.center);
	}
	else
	{
		// When scouting, the hint is the sum of directions to allied clusters. Each is scaled to a
		// length of about 65536, so a near ally weighs no more than a far one.
		int64_t sum_x = 0, sum_y = 0;
		for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
		{
			if (!teams_are_allied(group->team_index, trigger.team)) continue;
			const int64_t dx = int64_t(group->center.x) - trigger.center.x, dy = int64_t(group->center.y) - trigger.center.y;
			const int64_t squared = dx * dx + dy * dy;
			// Compares squares, so no root is needed to reject a cluster. Rejecting 0 keeps a
			// cluster exactly at the platoon's centre from dividing by zero.
			if (squared < 1 || squared >= MINIMUM_SCOUTING_HINT_RELEVANCY_DISTANCE * MINIMUM_SCOUTING_HINT_RELEVANCY_DISTANCE) continue;
			const int64_t length = isqrt64(uint64_t(squared));
			sum_x += (dx * 65536) / length, sum_y += (dy * 65536) / length;
		}
		// Scaled into 32 bits for the arctangent, the direction kept.
		while (sum_x > INT32_MAX / 2 || sum_x < -(INT32_MAX / 2) || sum_y > INT32_MAX / 2 || sum_y < -(INT32_MAX / 2)) sum_x /= 2, sum_y /= 2;
		hint = arctangent(int32_t(sum_x), int32_t(sum_y));
	}
	const angle bearing = direction(trigger.center, cluster->center);
	// While d lies within half a circle either way, the bearing turns towards the hint, by 4096 at
	// most: a difference of 1000 is turned fully, one of 5000 only by 4096.
	const int32_t d = int32_t(bearing) - int32_t(hint);
	int32_t turn;
	if (d > HALF_CIRCLE) turn = std::min(d - HALF_CIRCLE, FIND_BEST_SCOUTING_DELTA_ANGLE);
	else if (d < -HALF_CIRCLE) turn = std::max(d + HALF_CIRCLE, -FIND_BEST_SCOUTING_DELTA_ANGLE);
	else turn = std::clamp(-d, -FIND_BEST_SCOUTING_DELTA_ANGLE, FIND_BEST_SCOUTING_DELTA_ANGLE);
	const angle facing = angle(bearing + turn);
	// The distance is negative, so the point lies on the near side of the cluster, looking at it:
	// range 1000 and radius 400 put it 1400 from the centre.
	const world_point2d destination = moved(cluster->center, -(int32_t(cluster->range) + cluster->radius), facing);
	world_point2d last;
	// Orders are not repeated for a shift of 256 or less. '#lde' changes only when orders go out,
	// so small shifts add up until they pass the limit.
	if (get_indexed_world_point2d_parameter(action_index, field("#lde"), &last, 0) && distance2d(&last, &destination) <= MINIMUM_SCOUTING_MOVEMENT) return;
	generate_platoon_movement_commands(trigger.owner, &destination, facing);
	set_unique_map_action_parameter(action_index, field("#lde"), _parameter_world_point2d, 1, &destination);
}

} // namespace

// Takes a new state at random when 'stat' lists any, then triggers the current state. The state
// action does the moving and fighting; this one only chooses and forwards.
int32_t platoon_action_proc(int16_t action_index)
{
	int16_t candidates[MAXIMUM_IDENTIFIERS];
	map_action_parameter states;
	if (get_map_action_parameter(&states, action_index, 0, field("stat"), _parameter_action_identifier) && states.count > 0)
	{
		const int32_t count = std::min<int32_t>(states.count, MAXIMUM_IDENTIFIERS);
		memcpy(candidates, extract_parameter_array_address(&states), size_t(count) * sizeof(int16_t));
		// The count is above 0 here, so the remainder is defined. An identifier with no action
		// gives NONE, which clears the platoon's state below.
		const int16_t chosen = find_map_action_index(candidates[vael_random() % count]);
		// The line's prefix reads the platoon's name through the same text: the state's is copied first.
		char name[MAXIMUM_MAP_ACTION_NAME_LENGTH + 1];
		strlcpy(name, chosen == NONE ? "<none>" : get_map_action_name(chosen), sizeof(name));
		map_action_debug(action_index, "platoon state set to: %s", name);
		// Used up, so that later triggers keep the chosen state; a script changes it by supplying
		// 'stat' again.
		delete_map_action_parameter(&states);
		set_platoon_state(action_index, chosen);
	}
	int16_t current[MAXIMUM_IDENTIFIERS];
	const int16_t state = own_identifiers(action_index, field("#cst"), current) > 0 ? find_map_action_index(current[0]) : int16_t(NONE);
	if (state == NONE)
	{
		map_action_debug(action_index, "no state (deactivating)");
		return _map_action_proc_deactivate_flag;
	}
	const int16_t identifier = get_map_action_identifier(action_index);
	// Written before the trigger because the state action finds its platoon, and through it the
	// squads, by '#own'.
	set_unique_map_action_parameter(state, field("#own"), _parameter_action_identifier, 1, &identifier);
	trigger_map_action(state);
	return 0;
}

// Records the new state and starts it afresh, or clears the state for NONE or an index without an
// action. The clearing path leaves the registered squads alone.
void set_platoon_state(int16_t platoon_action_index, int16_t state_action_index)
{
	if (!is_tagged(platoon_action_index, PLATOON_ACTION_PROC_TAG, "isn't a platoon action!")) return;
	if (state_action_index == NONE || !get_map_action(state_action_index))
	{
		// The list is emptied, not removed; platoon_action_proc treats both as having no state.
		set_unique_map_action_parameter(platoon_action_index, field("#cst"), _parameter_action_identifier, 0, nullptr);
		return;
	}
	// Makes the next trigger count as the state's first, so follow_route does not wait for squads
	// to finish old orders.
	set_integer(state_action_index, field("#sub"), NONE);
	const int16_t identifier = get_map_action_identifier(state_action_index);
	set_unique_map_action_parameter(platoon_action_index, field("#cst"), _parameter_action_identifier, 1, &identifier);
	reset_platoon(platoon_action_index);
}

// Starts a new round of registration: the squad list is emptied, then each 'init' action is told
// its platoon and triggered.
void reset_platoon(int16_t platoon_action_index)
{
	if (!is_tagged(platoon_action_index, PLATOON_ACTION_PROC_TAG, "isn't a platoon action!")) return;
	// Emptied before the initializers run, or their registrations would be lost. The parameter
	// must still exist, because squad_action_proc appends to it and platoon_movement_action_proc
	// refuses to run without it.
	set_unique_map_action_parameter(platoon_action_index, field("#squ"), _parameter_action_identifier, 0, nullptr);
	int16_t initializers[MAXIMUM_IDENTIFIERS];
	map_action_parameter list;
	if (!get_map_action_parameter(&list, platoon_action_index, _return_empty_arrays_flag, field("init"), _parameter_action_identifier))
	{
		map_action_debug(platoon_action_index, "no squad initializers!");
		return;
	}
	const int32_t count = std::min<int32_t>(list.count, MAXIMUM_IDENTIFIERS);
	if (count) memcpy(initializers, extract_parameter_array_address(&list), size_t(count) * sizeof(int16_t));
	const int16_t identifier = get_map_action_identifier(platoon_action_index);
	for (int32_t n = 0; n < count; ++n)
	{
		const int16_t initializer = find_map_action_index(initializers[n]);
		if (initializer == NONE) continue;
		// Set before the trigger, as squad_action_proc reads '#owp' to find the list it joins.
		set_unique_map_action_parameter(initializer, field("#owp"), _parameter_action_identifier, 1, &identifier);
		trigger_map_action(initializer);
	}
}

// A squad's trigger only registers it with its platoon; its orders come later through
// generate_squad_movement_commands.
int32_t squad_action_proc(int16_t action_index)
{
	const int16_t platoon = map_action_named_action(action_index, field("#owp"));
	if (platoon == NONE)
	{
		map_action_debug(action_index, "no owner");
		return 0;
	}
	map_action_parameter squads;
	if (!get_map_action_parameter(&squads, platoon, _dont_resolve_links_flag | _return_empty_arrays_flag, field("#squ"), _parameter_action_identifier))
	{
		map_action_debug(action_index, "owner platoon has no squads parameter");
		return 0;
	}
	const int16_t identifier = get_map_action_identifier(action_index);
	// Stores the identifier, not the index, so readers go through find_map_action_index. Nothing
	// checks for duplicates: a squad triggered twice in a round is listed twice.
	append_to_map_action_parameter(&squads, 1, &identifier);
	return 0;
}

void test_squad_for_elimination(int16_t squad_action_index)
{
	// follow_route passes the result of its lookup straight in, so a squad that no longer exists
	// arrives as NONE.
	if (squad_action_index == NONE) return;
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	if (!map_action_subject_units(squad_action_index, field("subj"), units, map_action_units_per_order())) mark_map_action_succeeded(squad_action_index);
}

// Reads where the platoon stands and faces now, and gives each squad that pose with the new one,
// so that each can work out its own place.
void generate_platoon_movement_commands(int16_t platoon_action_index, const world_point2d *destination, angle facing)
{
	if (!is_tagged(platoon_action_index, PLATOON_ACTION_PROC_TAG, "isn't a platoon action!")) return;
	world_point2d center;
	int16_t platoon_facing;
	// Both are needed: the centre is the pivot for the squads, the facing the angle they turn
	// from.
	if (!get_indexed_world_point2d_parameter(platoon_action_index, field("cent"), &center, 0) ||
		!map_action_short(platoon_action_index, field("faci"), _parameter_angle, &platoon_facing))
	{
		map_action_debug(platoon_action_index, "no centerpoint or facing");
		return;
	}
	int16_t squads[MAXIMUM_IDENTIFIERS];
	const int32_t count = own_identifiers(platoon_action_index, field("#squ"), squads);
	if (count < 0)
	{
		map_action_debug(platoon_action_index, "no squads");
		return;
	}
	for (int32_t n = 0; n < count; ++n)
	{
		const int16_t squad = find_map_action_index(squads[n]);
		if (squad != NONE) generate_squad_movement_commands(squad, &center, destination, angle(platoon_facing), facing);
	}
}

// Keeps the squad's place in the formation: its centre is turned about the platoon's origin by the
// change of facing, then shifted by the platoon's move.
void generate_squad_movement_commands(int16_t squad_action_index, const world_point2d *platoon_origin, const world_point2d *destination,
	angle platoon_facing, angle final_facing)
{
	if (!is_tagged(squad_action_index, SQUAD_ACTION_PROC_TAG, "isn't a squad action!")) return;
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(squad_action_index, field("subj"), units, map_action_units_per_order());
	if (!count)
	{
		// A squad without units counts as done, so it cannot stop the platoon from advancing; the
		// two missing parameters below end the same way.
		mark_map_action_succeeded(squad_action_index);
		return;
	}
	world_point2d point;
	int32_t formation;
	if (!get_indexed_world_point2d_parameter(squad_action_index, field("cent"), &point, 0))
	{
		map_action_debug(squad_action_index, "missing facing or centerpoint");
		mark_map_action_succeeded(squad_action_index);
		return;
	}
	if (!map_action_long(squad_action_index, field("form"), _parameter_integer, &formation))
	{
		map_action_debug(squad_action_index, "no formation index");
		mark_map_action_succeeded(squad_action_index);
		return;
	}
	// An offset added to the platoon's final facing; without 'faci' the squad faces as the platoon
	// does.
	int16_t squad_facing = 0;
	map_action_short(squad_action_index, field("faci"), _parameter_angle, &squad_facing);
	const command_movement_data data = {uint16_t(_command_movement_formation_flag | _command_movement_final_facing_flag), int16_t(formation),
		angle(final_facing + squad_facing), 0};
	// Turning comes before shifting because the pivot is the old origin. With no change of facing,
	// origin (1000, 1000) and destination (5000, 3000), a squad at (1200, 1000) goes to (5200,
	// 3000).
	rotate_point2d(&point, platoon_origin, angle(platoon_facing - final_facing));
	point.x = wrap_add(point.x, wrap_sub(destination->x, platoon_origin->x));
	point.y = wrap_add(point.y, wrap_sub(destination->y, platoon_origin->y));
	// The squad's identifier goes with the order, which ties its completion to this squad;
	// follow_route waits for that success.
	world_access.handle_movement_command(get_map_action_identifier(squad_action_index), &data, count, units, 1, &point);
}

// One trigger of a platoon's state: gather the units, decide the substate by the action's tag, act
// on it, then store it if it changed.
int32_t platoon_movement_action_proc(int16_t action_index)
{
	platoon_trigger trigger;
	trigger.action_index = action_index;
	trigger.owner = map_action_named_action(action_index, field("#own"));
	if (trigger.owner == NONE || get_map_action_tag(trigger.owner) != PLATOON_ACTION_PROC_TAG)
	{
		map_action_debug(action_index, "no owner platoon");
		return 0;
	}
	// Only asks whether the list exists, hence the null handle; an empty one passes and leads to a
	// platoon of no units.
	if (!get_map_action_parameter(nullptr, trigger.owner, _dont_resolve_links_flag | _return_empty_arrays_flag, field("#squ"), _parameter_action_identifier))
	{
		map_action_debug(action_index, "no squads");
		return 0;
	}
	trigger.count = platoon_units(trigger.owner, trigger.units);
	get_centerpoint_of_monster_indexes(trigger.count, trigger.units, &trigger.center);
	const monster_data *first = trigger.count ? try_get_monster_data(trigger.units[0]) : nullptr;
	// The first unit stands for the whole platoon; without units there is no team.
	trigger.team = first ? first->owner_team_index : int16_t(NONE);
	trigger.previous = int16_t(read_integer(action_index, field("#sub"), NONE));
	trigger.global_group_to_scout = nullptr;
	trigger.kind = _group_must_be_avoided;
	int16_t previous = trigger.previous;
	map_action_parameter called;
	// An ally's call makes this trigger decide as if the platoon were already attacking, so
	// decide_scouting skips its random draw. It is deleted to work once.
	if (get_map_action_parameter(&called, trigger.owner, _dont_resolve_links_flag | _return_empty_arrays_flag, field("#att"), _parameter_flag))
	{
		previous = _substate_attacking;
		delete_map_action_parameter(&called);
	}

	int16_t substate = previous;
	switch (get_map_action_tag(action_index))
	{
	case PLATOON_MOVEMENT_ACTION_PROC_TAG:
	{
		// Only receives the extra result; the returned substate alone decides what happens here.
		bool attack;
		substate = decide_guard_substate(action_index, &trigger.center, trigger.team, trigger.count, previous, _substate_attacking, &attack);
		break;
	}
	case PLATOON_SCOUTING_ACTION_PROC_TAG: substate = decide_scouting(trigger, previous); break;
	default: vhalt(); break;
	}

	switch (substate)
	{
	case _substate_moving: follow_route(trigger); break;
	case _substate_scouting:
	case _substate_avoiding: scout(trigger, substate); break;
	case _substate_attacking:
	{
		// On each trigger spent attacking, the platoon calls its allies by setting '#att' on them.
		// They read it at their own state's next trigger.
		int16_t allies[MAXIMUM_IDENTIFIERS];
		map_action_parameter list;
		if (get_map_action_parameter(&list, trigger.owner, 0, field("alli"), _parameter_action_identifier))
		{
			const int32_t count = std::min<int32_t>(list.count, MAXIMUM_IDENTIFIERS);
			if (count) memcpy(allies, extract_parameter_array_address(&list), size_t(count) * sizeof(int16_t));
			for (int32_t n = 0; n < count; ++n)
			{
				const int16_t ally = find_map_action_index(allies[n]);
				// The flag has no elements, so its presence is the message; the reader above
				// therefore asks for empty arrays too.
				if (ally != NONE) set_unique_map_action_parameter(ally, field("#att"), _parameter_flag, 0, nullptr);
			}
		}
		attack_ai_configuration configuration;
		parse_attack_ai_configuration(&configuration, action_index);
		// Set after the parsing, so the platoon's centre replaces whatever focus the configuration
		// held.
		configuration.focus = trigger.center;
		attack_with_monster_indexes(trigger.units, trigger.count, &configuration);
		break;
	}
	default: break;
	}
	// Compared with the stored substate, not the one an ally's call put in its place, so an attack
	// begun by a call is recorded as well.
	if (substate != trigger.previous) set_integer(action_index, field("#sub"), substate);
	return 0;
}
