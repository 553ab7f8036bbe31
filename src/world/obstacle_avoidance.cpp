// obstacle_avoidance: the scan box, the obstacle filters, the pull-back and
// the tangent search.
//
// Scan order: the box's cells row by row from its south edge, each row from
// west to east, each cell's object list in order; the 64 first obstacles
// that pass the filters are kept. The tangent search picks, among the
// obstacles whose probe (the way to the end point, overshot by the
// obstacle's reach) passes near them, the one that subtends the widest
// angle (the first on ties; one the unit stands inside at once), aims at a
// point beside it on the side searched and searches again from there.
//
// avoidance_globals lives for one call (built at its start); `hooks` for the
// run.
#include "obstacle_avoidance.h"

#include <algorithm>
#include <cstdlib>

#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "path_finding.h"
#include "scenery.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

enum
{
	AVOID_REACH = MINIMUM_AVOID_RADIUS + FUDGE_FACTOR, // 95
	POLKA_CONSIDERATION_DISTANCE = 1536,
	SAME_OBJECT_CLEARANCE = 511,
	LARGE_PATHFINDING_RADIUS = 99,
	POLKA_VERSION = 1601
};

// The widest blocker on the way to an end point (chosen: its index, NONE for
// none), its distance from the start, whether the unit stands inside it, and
// the tangent points beside it.
struct avoidance_blocker
{
	int16_t chosen;
	int32_t distance;
	bool inside;
	world_point2d plus, minus;
};

struct obstruction_avoidance_globals
{
	obstacle obstacles[MAXIMUM_OBSTACLES_TO_CONSIDER];
	// Each obstacle's distance from the start and bearing from it, found the
	// first time the tangent search needs them (-1 until then): the start and
	// the centres stay put for the whole call. The half-angle it subtends
	// likewise, while its radius stays as it is.
	int32_t start_distances[MAXIMUM_OBSTACLES_TO_CONSIDER];
	int32_t bearings[MAXIMUM_OBSTACLES_TO_CONSIDER];
	int32_t half_angles[MAXIMUM_OBSTACLES_TO_CONSIDER];
	int32_t radius_changes; // radii zeroed by the tangent search so far
	// The blocker of the last first level and its end point, at that many
	// radius changes.
	bool first_blocker_known;
	avoidance_blocker first_blocker;
	world_point2d first_end;
	int32_t first_changes;
	int16_t obstacle_count;
	int16_t monster_index;
	world_point2d start; // the unit's position
	int16_t monster_radius, friendly_monster_radius;
	world_point2d leftmost_point, rightmost_point; // (-1, -1) when not found
	int16_t leftmost_object_index, rightmost_object_index;
	bool avoiding_same_object_again;
	// The unit's rules for this call.
	bool polka;
	bool walks_around_blockage;
	int16_t pathfinding_radius;
	// The distance past which gathering passes over every unit (NONE: none).
	int32_t far_limit;
	// The definitions of the unit's own type and of the last other type
	// asked for: the definitions stay put for the call.
	int16_t definition_types[2];
	const monster_definition *type_definitions[2];
};

struct avoidance_module_data
{
	obstruction_avoidance_globals avoidance_globals; // for one call
	obstacle_avoidance_unit_hooks unit_hooks; // for the run
	obstacle_avoidance_world_hooks world_hooks; // for the run
};

avoidance_module_data avoidance = {};

obstruction_avoidance_globals &globals(void)
{
	return avoidance.avoidance_globals;
}

int16_t version(void)
{
	return current_game_play_version();
}

bool game_option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

monster_data *monster_of(int16_t monster_index)
{
	return avoidance.unit_hooks.get_monster_data ? avoidance.unit_hooks.get_monster_data(monster_index) : nullptr;
}

const monster_definition *definition_of(const monster_data *monster)
{
	return monster && avoidance.unit_hooks.get_monster_definition ? avoidance.unit_hooks.get_monster_definition(monster->type) : nullptr;
}

const monster_definition *definition_of_type(const monster_data *monster)
{
	obstruction_avoidance_globals &g = avoidance.avoidance_globals;
	if (monster->type == g.definition_types[0]) return g.type_definitions[0];
	if (monster->type != g.definition_types[1])
	{
		g.definition_types[1] = monster->type;
		g.type_definitions[1] = definition_of(monster);
	}
	return g.type_definitions[1];
}

bool allied(const monster_data *a, const monster_data *b)
{
	return avoidance.unit_hooks.monsters_are_allied && avoidance.unit_hooks.monsters_are_allied(a, b);
}

bool use_pathfinding_radius_with_ally(const monster_data *monster, const monster_data *ally, int16_t ally_index)
{
	return avoidance.unit_hooks.use_monster_pathfinding_radius_with_ally &&
		avoidance.unit_hooks.use_monster_pathfinding_radius_with_ally(monster, ally, ally_index);
}

bool scenery_is_netgame_flag(int16_t scenery_type)
{
	uint32_t flags = 0;
	return get_obstacle_scenery_flags(scenery_type, &flags) && (flags & _scenery_is_netgame_flag_flag);
}

world_point2d position_of(const object_data *object)
{
	return {object->location.position.x, object->location.position.y};
}

world_point2d clamped_to_mesh(world_point2d point)
{
	point.x = std::clamp(point.x, 0, get_mesh_width() * WORLD_ONE - 1);
	point.y = std::clamp(point.y, 0, get_mesh_height_in_cells() * WORLD_ONE - 1);
	return point;
}

void add_obstacle(uint16_t flags, const object_data *object, int16_t object_index, int16_t radius)
{
	obstruction_avoidance_globals &g = globals();
	if (g.obstacle_count >= MAXIMUM_OBSTACLES_TO_CONSIDER) return;
	g.start_distances[g.obstacle_count] = g.bearings[g.obstacle_count] = g.half_angles[g.obstacle_count] = -1;
	obstacle &entry = g.obstacles[g.obstacle_count++];
	entry.flags = flags;
	entry.center = position_of(object);
	entry.radius = radius;
	entry.object_index = object_index;
}

// ---------------------------------------------------------------- gathering

// 5. An object that is not a unit.
void consider_object(const monster_data *monster, const monster_definition *definition, const object_data *own, const object_data *object,
	int16_t object_index)
{
	if ((monster->flags & _monster_wants_to_pick_up_object_flag) && monster->pick_up_object_index == object_index &&
		monster->pick_up_object_identifier == object->identifier)
	{
		return;
	}
	if (game_option(_game_option_uses_qdx_flag) && (object->flags & _object_is_flag_flag) &&
		(version() <= 1600 || (own->flags & _object_floats_on_media_flag)))
	{
		return;
	}
	if ((definition->flags & _monster_flies_flag) && version() >= 1510 &&
		(object->owner == _object_is_scenery || object->owner == _object_is_projectile || object->owner == _object_is_dormant_projectile) &&
		object->height1 - object->height0 < monster->height_over_mesh)
	{
		return;
	}
	add_obstacle(0, object, object_index, object->radius);
}

// 6. Another unit. Every test here only reads, and the unit is added or not
// as a whole: the cheap tests on the other unit's own records come first and
// the unit hooks are asked only when the answer can still matter.
void consider_unit(const monster_data *monster, const monster_definition *definition, const object_data *own,
	const object_data *object, int16_t object_index, int16_t target_type)
{
	const obstruction_avoidance_globals &g = globals();
	// A pausing unit, an invisible one and an idle one about to find a path
	// are never obstacles.
	if (object->flags & _object_pausing_for_obstacle_to_move_flag) return;
	const int16_t other_index = object->owner_index;
	const monster_data *other = monster_of(other_index);
	if (!other || (other->extra_flags & _monster_is_invisible_extra_flag) ||
		(other->action == _monster_action_idle && (other->flags & _monster_needs_new_path_flag)))
	{
		return;
	}
	// Under the later rules a unit that moves the same way is passed over
	// before its definition is looked up.
	const bool other_moving = other->action == _monster_action_moving;
	const bool same_heading = angular_difference(object->location.yaw, own->location.yaw) <= QUARTER_CIRCLE - 1;
	const bool sidestep_rule = version() >= 1501 && (g.polka || g.walks_around_blockage) && other_moving &&
		(same_heading || (version() <= 1720 && int16_t(own->location.yaw) >= 0));
	if (sidestep_rule && g.polka) return;

	const monster_definition *other_definition = definition_of_type(other);
	if (!other_definition) return;

	if (definition->size == 0 ? !(other_definition->size < 1) : definition->size > 0 ? other_definition->size == 0 : false) return;
	if (version() >= 1301 && bool(definition->flags & _monster_flies_flag) != bool(other_definition->flags & _monster_flies_flag)) return;

	if (g.polka)
	{
		const world_point2d a = position_of(own), b = position_of(object);
		const int32_t limit = definition->pathfinding_radius + other_definition->pathfinding_radius + POLKA_CONSIDERATION_DISTANCE;
		// At the gathering's own limit the unit is known to lie within it.
		if (!(g.far_limit != NONE && limit == g.far_limit) && distance2d_exceeds(&a, &b, limit) && !g.walks_around_blockage) return;
	}

	const bool is_allied = allied(monster, other);
	if (sidestep_rule && is_allied) return;
	if (is_allied && other_moving && same_heading)
	{
		const world_point2d a = position_of(own), b = position_of(object);
		if (other->base_movement_speed >= monster->base_movement_speed || distance2d_exceeds(&a, &b, DISTANCE_TO_AVOID_SLOWPOKES)) return;
	}
	if (!is_allied && other->type == target_type) return;

	uint16_t flags = _obstacle_is_temporary_flag;
	int16_t radius = object->radius;
	if (is_allied && use_pathfinding_radius_with_ally(monster, other, other_index))
	{
		flags |= _obstacle_is_friendly_monster_flag;
		radius = other_definition->pathfinding_radius;
	}
	if (other->action != _monster_action_moving && other->action != _monster_action_turning && !(other->flags & _monster_needs_new_path_flag))
	{
		flags &= uint16_t(~_obstacle_is_temporary_flag);
	}
	add_obstacle(flags, object, object_index, radius);
}

void gather_obstacles(const monster_data *monster, const monster_definition *definition, const object_data *own,
	int16_t target_type)
{
	// 3. The box, mostly ahead of the unit.
	const angle a = angle(monster->desired_yaw + EIGHTH_CIRCLE);
	const int32_t quadrant = a >> 14, fraction = a & (QUARTER_CIRCLE - 1);
	const int32_t u = (2 * fraction + QUARTER_CIRCLE) >> 12, v = (THREE_QUARTER_CIRCLE - 2 * fraction) >> 12;
	static constexpr int32_t fixed_offset[4][2] = {{4, -1}, {-1, 4}, {12, -1}, {-1, 12}};
	int32_t bx = fixed_offset[quadrant][0], by = fixed_offset[quadrant][1];
	switch (quadrant)
	{
	case 0: by = v; break;
	case 1: bx = u; break;
	case 2: by = u; break;
	default: bx = v; break;
	}
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	const int32_t x0 = std::clamp((own->location.position.x >> WORLD_FRACTIONAL_BITS) - bx, 0, std::max(0, width - FIND_POSSIBLE_OBSTACLES_BOX_WIDTH));
	const int32_t y0 = std::clamp((own->location.position.y >> WORLD_FRACTIONAL_BITS) - by, 0, std::max(0, height - FIND_POSSIBLE_OBSTACLES_BOX_WIDTH));

	// A unit farther than the polka's consideration distance with the
	// largest radius of any unit is passed over by consider_unit whatever
	// else it is (its earlier tests only return): it is skipped here before
	// its records are looked up.
	obstruction_avoidance_globals &g = globals();
	int32_t far_limit = NONE;
	if (g.polka && !g.walks_around_blockage && avoidance.unit_hooks.largest_pathfinding_radius)
	{
		far_limit = int32_t(definition->pathfinding_radius) + std::max<int32_t>(0, avoidance.unit_hooks.largest_pathfinding_radius()) +
			POLKA_CONSIDERATION_DISTANCE;
		if (far_limit < 0 || far_limit > INT16_MAX - 1) far_limit = NONE; // where distance2d_exceeds compares squares
	}
	g.far_limit = far_limit;
	const int32_t own_x = own->location.position.x, own_y = own->location.position.y;
	auto too_far_to_count = [&](const object_data *object) {
		if (far_limit == NONE) return false;
		// An offset past the limit on either axis puts the distance past it
		// (the unsigned sum exceeds twice the limit exactly when the offset
		// lies outside -limit .. limit); within it both lie in the short
		// range, where distance2d_exceeds compares squares.
		const int32_t x = wrap_sub(object->location.position.x, own_x), y = wrap_sub(object->location.position.y, own_y);
		const uint32_t twice = 2 * uint32_t(far_limit);
		if (uint32_t(x) + uint32_t(far_limit) > twice || uint32_t(y) + uint32_t(far_limit) > twice) return true;
		return x * x + y * y > far_limit * far_limit + far_limit;
	};

	// 5. and 6. (The box lies on the mesh: its cells are read in place.
	// Nothing here creates, deletes or moves an object, so the object array's
	// bounds are read once; an index get_object_data would answer with none
	// ends the cell's list, as there.)
	const mesh_cell *cells = get_mesh_cells();
	const datum_globals *array = object_data_table;
	if (!cells || array->count == NONE) return;
	const uint16_t object_limit = uint16_t(std::max<int16_t>(array->maximum_count, 0));
	const object_data *objects = static_cast<const object_data *>(array->data);
	const int16_t own_index = monster->object_index;
	for (int32_t y = y0; y < std::min(height, y0 + FIND_POSSIBLE_OBSTACLES_BOX_WIDTH); ++y)
	{
		const mesh_cell *row = cells + y * width;
		for (int32_t x = x0; x < std::min(width, x0 + FIND_POSSIBLE_OBSTACLES_BOX_WIDTH); ++x)
		{
			int32_t guard = 0;
			for (int16_t index = row[x].first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				if (uint16_t(index) >= object_limit) break; // negative or past the array
				const object_data *object = objects + index;
				if (!object->identifier) break;
				const int16_t next = object->next_object_index;
				const bool unit = object->owner == _object_is_monster;
				if ((object->flags & (_object_is_solid_flag | _object_is_invisible_flag)) == _object_is_solid_flag && index != own_index &&
					!(unit && too_far_to_count(object)))
				{
					if (unit) consider_unit(monster, definition, own, object, index, target_type);
					else consider_object(monster, definition, own, object, index);
					// Once the list is full nothing more is kept.
					if (g.obstacle_count >= MAXIMUM_OBSTACLES_TO_CONSIDER) return;
				}
				index = next;
			}
		}
	}
}

// 7. A destination on an obstacle is pulled back toward the unit.
bool destination_lies_on_an_obstacle(const world_point2d &destination)
{
	const obstruction_avoidance_globals &g = globals();
	for (int16_t index = 0; index < g.obstacle_count; ++index)
	{
		const obstacle &entry = g.obstacles[index];
		if (entry.object_index == NONE || (entry.flags & _obstacle_is_temporary_flag)) continue;
		const object_data *object = get_object_data(entry.object_index);
		if (!object) continue;
		int32_t reach = entry.radius + ((entry.flags & _obstacle_is_friendly_monster_flag) ? g.friendly_monster_radius : g.monster_radius) +
			AVOID_REACH;
		if (version() >= 1301)
		{
			bool halved = false;
			const bool projectile = object->owner == _object_is_projectile || object->owner == _object_is_dormant_projectile;
			if (object->owner == _object_is_scenery || (version() == 1500 && projectile))
			{
				// At 1500 a projectile's owner index is read as a scenery
				// definition index; one that names none is not a flag.
				halved = !scenery_is_netgame_flag(object->owner_index);
			}
			else if (object->owner == _object_is_projectile) halved = !(object->flags & _object_is_flag_flag);
			else if (object->owner == _object_is_dormant_projectile) halved = true;
			if (halved) reach >>= 1;
		}
		if (!distance2d_exceeds(&destination, &entry.center, reach - 1)) return true; // distance2d < reach
	}
	return false;
}

// ---------------------------------------------------------------- the tangent search

int16_t reach_of(const obstacle &entry)
{
	const obstruction_avoidance_globals &g = globals();
	return int16_t(entry.radius + ((entry.flags & _obstacle_is_friendly_monster_flag) ? g.friendly_monster_radius : g.monster_radius));
}

// 1. and 3. The widest blocker on the way to `end` and the two tangent
// points beside it; it reads the obstacles and changes none.
avoidance_blocker find_blocker(world_point2d end)
{
	obstruction_avoidance_globals &g = globals();
	const world_point2d start = g.start;
	const int32_t dx = wrap_sub(end.x, start.x), dy = wrap_sub(end.y, start.y);
	const int32_t length = isqrt(uint32_t(wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy))));

	// 1. The widest blocker. A probe depends on the reach alone, and the
	// obstacles share a few reaches: the probes and their boxes are kept for
	// the last four.
	int16_t chosen = NONE;
	int32_t chosen_phi = -1, chosen_distance = 0;
	bool inside = false;
	struct probe_entry
	{
		int32_t reach;
		world_point2d probe;
		avoidance_probe_box box;
	};
	probe_entry probes[4];
	int32_t probe_count = 0, last_probe = 0;
	for (int16_t index = 0; index < g.obstacle_count; ++index)
	{
		const obstacle &entry = g.obstacles[index];
		const int32_t reach = reach_of(entry);
		if (probe_count == 0 || probes[last_probe].reach != reach)
		{
			int32_t found = 0;
			while (found < probe_count && probes[found].reach != reach) ++found;
			if (found == probe_count)
			{
				found = probe_count < 4 ? probe_count++ : (last_probe + 1) & 3;
				probe_entry &made = probes[found];
				made.reach = reach;
				made.probe = end;
				if (length > 0)
				{
					const int32_t scale = wrap_div(int32_t(uint32_t(length + reach + MINIMUM_AVOID_RADIUS) << 16), length); // 16.16
					made.probe.x = wrap_add(start.x, int32_t((int64_t(dx) * scale) >> 16));
					made.probe.y = wrap_add(start.y, int32_t((int64_t(dy) * scale) >> 16));
				}
				made.box = make_avoidance_probe_box(start, made.probe, reach + MINIMUM_AVOID_RADIUS - 1);
			}
			last_probe = found;
		}
		const probe_entry &cached_probe = probes[last_probe];
		if (avoidance_probe_box_passes_over(cached_probe.box, entry.center)) continue;
		const world_point2d probe = cached_probe.probe;
		world_point2d closest;
		if (!closest_point_on_line_segment2d(&entry.center, &start, &probe, &closest)) continue;
		if (distance2d_exceeds(&closest, &entry.center, reach + MINIMUM_AVOID_RADIUS - 1)) continue; // distance2d >= reach + radius

		int32_t &cached = g.start_distances[index];
		if (cached < 0) cached = distance2d(&start, &entry.center);
		const int32_t distance = cached;
		int32_t phi;
		bool is_inside = false;
		int32_t &half_angle = g.half_angles[index];
		if (distance > reach + AVOID_REACH - 1)
		{
			// (A value that is itself -1 is only found again.)
			if (half_angle == -1)
			{
				const int32_t r = distance >= reach + TRUE_AVOID_RADIUS ? reach + TRUE_AVOID_RADIUS : reach + AVOID_REACH;
				half_angle = arcsine(wrap_div(wrap_mul(r, TRIG_MAGNITUDE), distance));
			}
			phi = half_angle;
		}
		else
		{
			phi = QUARTER_CIRCLE;
			is_inside = true;
		}
		if (is_inside || phi > chosen_phi)
		{
			chosen = index;
			chosen_phi = phi;
			chosen_distance = distance;
			inside = is_inside;
			if (is_inside) break;
		}
	}

	if (chosen == NONE) return {NONE, 0, false, {}, {}};

	// 3.
	const obstacle &entry = g.obstacles[chosen];
	int32_t &bearing = g.bearings[chosen];
	if (bearing < 0) bearing = arctangent(wrap_sub(entry.center.x, start.x), wrap_sub(entry.center.y, start.y));
	const angle chosen_theta = angle(bearing);
	const int32_t reach = reach_of(entry);
	const int32_t d2 = wrap_mul(chosen_distance, chosen_distance);
	int32_t tangent;
	if (chosen_distance > reach + MINIMUM_AVOID_RADIUS && chosen_distance <= reach + TRUE_AVOID_RADIUS)
	{
		const int32_t r = reach + MINIMUM_AVOID_RADIUS;
		tangent = isqrt(uint32_t(wrap_sub(d2, wrap_mul(r, r)))) + OVERSHOOT_DISTANCE;
	}
	else if (chosen_distance >= reach + TRUE_AVOID_RADIUS)
	{
		const int32_t r = reach + TRUE_AVOID_RADIUS;
		tangent = isqrt(uint32_t(wrap_sub(d2, wrap_mul(r, r)))) + OVERSHOOT_DISTANCE;
	}
	else tangent = g.monster_radius + OVERSHOOT_DISTANCE;
	avoidance_blocker blocker = {chosen, chosen_distance, inside, start, start};
	translate_point2d(&blocker.plus, tangent, angle(chosen_theta + chosen_phi));
	translate_point2d(&blocker.minus, tangent, angle(chosen_theta - chosen_phi));
	return blocker;
}

// One level of the search toward `end` with its blocker: the blocker (the
// point beside it in *next_end), or NONE with the side's point set to `end`.
int16_t find_avoidance_level(world_point2d end, int16_t side, int16_t last_avoided, const avoidance_blocker &blocker,
	world_point2d *next_end)
{
	// 2.
	obstruction_avoidance_globals &g = globals();
	if (blocker.chosen == NONE)
	{
		(side == _finding_leftmost ? g.leftmost_point : g.rightmost_point) = end;
		return NONE;
	}

	// 3. A unit inside its blocker looks past it from then on.
	obstacle &entry = g.obstacles[blocker.chosen];
	if (blocker.inside && entry.radius != 0)
	{
		entry.radius = 0;
		g.half_angles[blocker.chosen] = -1;
		++g.radius_changes;
	}
	const world_point2d start = g.start, plus = blocker.plus, minus = blocker.minus;
	const int32_t chosen_distance = blocker.distance;
	const int32_t dx = wrap_sub(end.x, start.x), dy = wrap_sub(end.y, start.y);

	// 4. Meeting the object of last time again.
	if (version() >= 1301 && last_avoided != NONE && entry.object_index == last_avoided &&
		(g.walks_around_blockage || (g.polka && chosen_distance - entry.radius - g.pathfinding_radius <= SAME_OBJECT_CLEARANCE)) &&
		(g.polka || g.pathfinding_radius > LARGE_PATHFINDING_RADIUS))
	{
		g.avoiding_same_object_again = true;
	}

	// 5. Left is the counter-clockwise side of the way to the end.
	const int32_t cross = wrap_sub(wrap_mul(wrap_sub(plus.x, start.x), dy), wrap_mul(wrap_sub(plus.y, start.y), dx));
	const bool plus_is_left = cross <= 0;
	world_point2d next;
	if (side == _finding_leftmost)
	{
		next = plus_is_left ? plus : minus;
		g.leftmost_object_index = entry.object_index;
	}
	else
	{
		next = plus_is_left ? minus : plus;
		g.rightmost_object_index = entry.object_index;
	}

	*next_end = next;
	return blocker.chosen;
}

// One side's search: each level aims past the widest blocker on the way to
// its end point and searches again from the point beside it, for at most
// ITERATION_CUTOFF + 1 levels. True when the first level finds a blocker.
//
// A level's blocker depends on its end point and the obstacles' radii alone
// (all else stays put for the call, and a radius changes only when the unit
// stands inside the blocker). So an end met again with no radius changed
// since starts a cycle that the levels repeat to the cutoff, and the last
// level's blocker is read from the cycle instead; and the right side's first
// level, which starts from the left side's end, takes the left side's first
// blocker while no radius has changed since.
bool find_avoidance_point(world_point2d end, int16_t side, int16_t last_avoided)
{
	obstruction_avoidance_globals &g = globals();
	world_point2d ends[ITERATION_CUTOFF + 1];
	int32_t changes[ITERATION_CUTOFF + 1]; // g.radius_changes at the level's start
	int16_t chosen[ITERATION_CUTOFF + 1];
	for (int32_t level = 0;; ++level)
	{
		for (int32_t earlier = 0; earlier < level; ++earlier)
		{
			if (ends[earlier].x != end.x || ends[earlier].y != end.y || changes[earlier] != g.radius_changes) continue;
			const int32_t period = level - earlier;
			const int16_t last = chosen[earlier + (ITERATION_CUTOFF - earlier) % period];
			(side == _finding_leftmost ? g.leftmost_object_index : g.rightmost_object_index) = g.obstacles[last].object_index;
			return true;
		}
		ends[level] = end;
		changes[level] = g.radius_changes;
		avoidance_blocker blocker;
		if (level == 0 && g.first_blocker_known && g.first_end.x == end.x && g.first_end.y == end.y && g.first_changes == g.radius_changes)
		{
			blocker = g.first_blocker;
		}
		else blocker = find_blocker(end);
		if (level == 0)
		{
			g.first_blocker_known = true;
			g.first_blocker = blocker;
			g.first_end = end;
			g.first_changes = g.radius_changes;
		}
		chosen[level] = find_avoidance_level(end, side, last_avoided, blocker, &end);
		if (chosen[level] == NONE) return level > 0;
		if (level == ITERATION_CUTOFF) return true;
	}
}

} // namespace

avoidance_probe_box make_avoidance_probe_box(world_point2d start, world_point2d probe, int32_t limit)
{
	// A point the segment test accepts lies in the segment's box when neither
	// the segment's offsets nor their scaling by 1024 wrap. From a point that
	// near the origin, an offset to any centre is either the true one or one
	// that wrapped far outside the short range, and distance2d_exceeds is
	// certain past the limit for both while the limit is below the short
	// range's maximum.
	constexpr int64_t coordinate_limit = int64_t(1) << 30, offset_limit = int64_t(1) << 21;
	auto within = [](int64_t value, int64_t bound) { return value > -bound && value < bound; };
	avoidance_probe_box box = {};
	box.bounded = limit >= 0 && limit <= INT16_MAX - 1 && within(start.x, coordinate_limit) && within(start.y, coordinate_limit) &&
		within(probe.x, coordinate_limit) && within(probe.y, coordinate_limit) && within(int64_t(probe.x) - start.x, offset_limit) &&
		within(int64_t(probe.y) - start.y, offset_limit);
	if (!box.bounded) return box;
	box.x0 = std::min(start.x, probe.x) - limit;
	box.x1 = std::max(start.x, probe.x) + limit;
	box.y0 = std::min(start.y, probe.y) - limit;
	box.y1 = std::max(start.y, probe.y) + limit;
	return box;
}

void adjust_path_destination_for_obstacles(int16_t monster_index)
{
	monster_data *monster = monster_of(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *own = monster ? get_object_data(monster->object_index) : nullptr;
	obstruction_avoidance_globals &g = globals();
	g.obstacle_count = 0;
	if (!monster || !definition || !own || !mesh_is_loaded()) return;
	const world_point2d position = position_of(own);

	// 1.
	const postprocessed_path_data *path = get_path_data(monster->path_index);
	if (!path)
	{
		monster->path_destination = position;
		return;
	}
	monster->path_destination = path->waypoint;

	// 2.
	int16_t target_type = NONE;
	if (monster->flags & _monster_has_valid_target_index_flag)
	{
		if (const monster_data *target = monster_of(monster->target_monster_index)) target_type = target->type;
	}

	// 4. Radii and the unit's rules.
	g.definition_types[0] = monster->type;
	g.type_definitions[0] = definition;
	g.definition_types[1] = monster->type; // none other yet
	g.type_definitions[1] = definition;
	g.monster_index = monster_index;
	g.pathfinding_radius = definition->pathfinding_radius;
	g.walks_around_blockage = definition->more_hack_flags & _more_hack_walks_around_blockage_flag;
	g.polka = version() >= POLKA_VERSION && (monster->owner_team_index == 0 || !game_option(_game_option_cooperative_flag)) &&
		!(monster->flags & _monster_ignores_user_commands_flag);
	g.friendly_monster_radius = definition->pathfinding_radius;
	if (version() == 1500) g.monster_radius = int16_t(definition->pathfinding_radius + 21);
	else if (game_option(_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag) || (version() >= 1501 && g.walks_around_blockage))
	{
		g.monster_radius = std::max(definition->pathfinding_radius, own->radius);
	}
	else g.monster_radius = own->radius;

	// 8. first for a unit with a target: it keeps its destination off no
	// obstacle (7.), so a near destination ends the step whatever the
	// obstacles are, and gathering them (which only reads) is passed over.
	const bool has_target = monster->flags & _monster_has_valid_target_index_flag;
	auto near_destination = [&](int32_t near) {
		const int32_t dx = wrap_sub(monster->path_destination.x, position.x), dy = wrap_sub(monster->path_destination.y, position.y);
		return std::abs(dx) <= near && std::abs(dy) <= near;
	};
	if (has_target && near_destination(ATTACK_ADJUST_RADIUS - 1))
	{
		monster->flags &= ~_monster_has_obstructed_path_flag;
		return;
	}

	// 3., 5. and 6.
	gather_obstacles(monster, definition, own, target_type);

	// 7.
	if (!has_target && g.obstacle_count > 0)
	{
		const world_point2d original = monster->path_destination;
		for (int32_t n = MAXIMUM_ENDPOINT_RETRIES - 1; n >= 0 && destination_lies_on_an_obstacle(monster->path_destination); --n)
		{
			monster->path_destination.x = wrap_add(position.x, wrap_mul(n, wrap_sub(original.x, position.x)) / 10);
			monster->path_destination.y = wrap_add(position.y, wrap_mul(n, wrap_sub(original.y, position.y)) / 10);
		}
	}

	// 8.
	if (!has_target && near_destination(MINIMUM_ADJUST_RADIUS - 1))
	{
		monster->flags &= ~_monster_has_obstructed_path_flag;
		return;
	}

	// 9.
	const int32_t dx = wrap_sub(monster->path_destination.x, position.x), dy = wrap_sub(monster->path_destination.y, position.y);
	const int32_t distance = isqrt(uint32_t(wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy))));
	if (distance > MAXIMUM_PATH_SEGMENT_DISTANCE)
	{
		monster->path_destination.x = wrap_add(position.x, wrap_div(wrap_mul(dx, MAXIMUM_PATH_SEGMENT_DISTANCE), distance));
		monster->path_destination.y = wrap_add(position.y, wrap_div(wrap_mul(dy, MAXIMUM_PATH_SEGMENT_DISTANCE), distance));
	}

	// 10.
	g.start = position;
	g.leftmost_point = g.rightmost_point = {NONE, NONE};
	g.leftmost_object_index = g.rightmost_object_index = NONE;
	g.avoiding_same_object_again = false;
	g.radius_changes = 0;
	g.first_blocker_known = false;
	if (g.obstacle_count == 0) return;
	bool reported = false;
	if (find_avoidance_point(monster->path_destination, _finding_leftmost, monster->avoiding_object_index))
	{
		reported = find_avoidance_point(monster->path_destination, _finding_rightmost, monster->avoiding_object_index);
	}

	// 11.
	const world_point2d unset = {NONE, NONE};
	auto is_unset = [&](const world_point2d &point) { return point.x == unset.x || point.y == unset.y; };
	if (is_unset(g.leftmost_point) || is_unset(g.rightmost_point)) return;
	g.leftmost_point = clamped_to_mesh(g.leftmost_point);
	g.rightmost_point = clamped_to_mesh(g.rightmost_point);
	const bool left_usable = !path_cell_is_impassable(get_mesh_cell_at_point(&g.leftmost_point), definition->terrain_impassability_flags);
	const bool right_usable = !path_cell_is_impassable(get_mesh_cell_at_point(&g.rightmost_point), definition->terrain_impassability_flags);
	if (!left_usable && !right_usable)
	{
		monster->flags |= _monster_has_obstructed_path_flag;
		return;
	}
	bool take_left = left_usable;
	if (left_usable && right_usable)
	{
		const angle toward = arctangent(wrap_sub(monster->path_destination.x, position.x), wrap_sub(monster->path_destination.y, position.y));
		const angle to_left = arctangent(wrap_sub(g.leftmost_point.x, position.x), wrap_sub(g.leftmost_point.y, position.y));
		const angle to_right = arctangent(wrap_sub(g.rightmost_point.x, position.x), wrap_sub(g.rightmost_point.y, position.y));
		take_left = angular_difference(to_left, toward) < angular_difference(to_right, toward);
		if (version() >= 1301 && reported && g.avoiding_same_object_again && (g.polka || g.pathfinding_radius > LARGE_PATHFINDING_RADIUS) &&
			(g.polka || g.walks_around_blockage))
		{
			take_left = monster->extra_flags & _monster_deviating_left_extra_flag;
		}
	}

	// 12.
	if (take_left)
	{
		monster->path_destination = g.leftmost_point;
		monster->extra_flags |= _monster_deviating_left_extra_flag;
		monster->avoiding_object_index = g.leftmost_object_index;
	}
	else
	{
		monster->path_destination = g.rightmost_point;
		monster->extra_flags &= ~_monster_deviating_left_extra_flag;
		monster->avoiding_object_index = g.rightmost_object_index;
	}
	if (!reported)
	{
		monster->avoiding_object_index = NONE;
		monster->flags &= ~_monster_has_obstructed_path_flag;
	}
	else monster->flags |= _monster_has_obstructed_path_flag;
}

int16_t get_avoidance_obstacles(const obstacle **obstacles)
{
	*obstacles = globals().obstacles;
	return globals().obstacle_count;
}

void register_obstacle_avoidance_unit_hooks(const obstacle_avoidance_unit_hooks *hooks)
{
	avoidance.unit_hooks = hooks ? *hooks : obstacle_avoidance_unit_hooks{};
}

void register_obstacle_avoidance_world_hooks(const obstacle_avoidance_world_hooks *hooks)
{
	avoidance.world_hooks = hooks ? *hooks : obstacle_avoidance_world_hooks{};
}

bool get_obstacle_scenery_flags(int16_t scenery_type, uint32_t *flags)
{
	*flags = 0;
	if (avoidance.world_hooks.get_scenery_definition_flags) return avoidance.world_hooks.get_scenery_definition_flags(scenery_type, flags);
	const scenery_definition *definition = get_scenery_definition(scenery_type);
	if (!definition) return false;
	*flags = definition->flags;
	return true;
}
