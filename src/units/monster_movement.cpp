// monster_movement: approaching, stepping, colliding, retreating.
//
// monster_moving, one tick (in the rules' order): drop a target that left
// or flies out of reach; try an attack; smooth movers act every tick, the
// others on new animation frames by the frame's ticks; the 15-tick yaw
// refresh; turning; stepping; footprints; the collision's consequences;
// contrails. move_monster_object, one step: the clamp to the map's margin,
// the four cells' objects (one collision places the unit on the contact
// circle, a second stops it), the model-obstructed boxes, the terrain mask,
// the diagonal rules by version, media, and the store.
#include "monster_movement.h"

#include <algorithm>
#include <cstdlib>

#include "errors.h"
#include "game.h"
#include "game_flags.h"
#include "mesh.h"
#include "model_collisions.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "obstacle_avoidance.h"
#include "path_finding.h"
#include "players.h"
#include "projectiles.h"
#include "scenery.h"
#include "services_map_actions.h"
#include "services_renderer.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

// FOOT_ANGLE's value shows QUARTER_CIRCLE to be 16384, so a full turn is 65536 and the angle
// limits below can be read in degrees: RETREAT_FACING_LIMIT is about 60 and
// COMMAND_OVERRIDE_FACING 45. Distances are in world units, and the retreat weights matter only
// relative to each other.
enum
{
	CONTACT_MARGIN = 85, // added to the radii of two colliding objects
	// Added to the radii of the unit and a projectile when measuring from where the step starts. A
	// projectile already nearer than this is ignored, so a unit is not held fast by something
	// lying at its feet.
	PROJECTILE_CLEARANCE = 170,
	// A unit that turns in a curve does so while its destination is at least this far away. Nearer
	// than that it may stop and turn on the spot like the others, so it does not circle a point it
	// cannot reach.
	CURVE_TURN_DISTANCE = 768,
	FOOT_ANGLE = QUARTER_CIRCLE - 32, // 16352
	// A shadow texel is darkened while it is above this. One print takes off 6 to 9, so the
	// darkest a print can leave is 81 - 9 = 72, however many units tread there.
	FOOTPRINT_SHADOW_THRESHOLD = 80,
	FOOTPRINT_DARKENING = 6,
	RETREAT_DISTANCE = TRIG_MAGNITUDE / 4, // 4096
	RETREAT_FACING_LIMIT = 10922,
	// Four allies on one side push as hard as one enemy or the danger itself, 4 * 256 = 1024. The
	// sum gives a direction and no distance: the point of retreat lies RETREAT_DISTANCE away
	// however strong the push.
	ALLIED_RETREAT_WEIGHT = 256,
	ENEMY_RETREAT_WEIGHT = 1024,
	DANGER_RETREAT_WEIGHT = 1024,
	PAUSE_AFTER_OBSTRUCTIONS = 30,
	BLOCKING_TIMER_BONUS = 30,
	BLOCK_KEY_FRAME_MARGIN = 4,
	MINIMUM_BLOCK_TICKS = 5,
	// A block longer than this, or shorter than MINIMUM_BLOCK_TICKS, is not started at all; the
	// length is not cut to fit.
	MAXIMUM_BLOCK_TICKS = 29,
	MAXIMUM_BLOCKING_ATTACK_TIMER = 9,
	// The floor for a definition's own block bonus. With BLOCKING_TIMER_BONUS it keeps the total
	// at 1 or more (30 - 29), so a block cannot shorten the defender's wait for its next attack.
	MINIMUM_BLOCK_BYTE = -29,
	COMMAND_OVERRIDE_FACING = 8192,
	MEDIA_SPLASH_GROUP = 6,
	// Terrain-cost bytes that carry behaviour values.
	_terrain_cost_block_bonus = 5,
	_terrain_cost_charge_percent = 8
};

world_point2d position_of(const object_data *object)
{
	return {object->location.position.x, object->location.position.y};
}

// get_mesh_cell_at_point, kept in line on the paths of every step.
[[gnu::always_inline]] inline const mesh_cell *cell_at(const world_point2d &point)
{
	return get_mesh_cell(point.x >> WORLD_FRACTIONAL_BITS, point.y >> WORLD_FRACTIONAL_BITS);
}

bool same_point(const world_point2d &a, const world_point2d &b)
{
	return a.x == b.x && a.y == b.y;
}

// Wraps instead of overflowing, so the result is the same on every machine in lock step. The
// signed sum is right while both offsets are within 32767 (2 * 32767 * 32767 = 2147352578);
// callers that compare it directly rely on such offsets.
int32_t squared(int32_t dx, int32_t dy)
{
	return wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy));
}

// The sum is read as unsigned before the root, which widens the usable range: offsets of 32768 on
// both axes give 2147483648, negative as a signed number but right as an unsigned one.
int32_t distance_between(const world_point2d &a, const world_point2d &b)
{
	return isqrt(uint32_t(squared(wrap_sub(b.x, a.x), wrap_sub(b.y, a.y))));
}

// A null definition counts as having no sequences, so callers may pass the result of a failed
// lookup.
bool has_sequence(const monster_definition *definition, int16_t slot)
{
	return definition && definition->sequence_indexes[slot] != NONE;
}

// Bit n of the mask stands for terrain type n, so the mask has room for types 0 to 15.
bool terrain_blocks(uint16_t mask, int16_t terrain)
{
	return (mask >> terrain) & 1;
}

bool point_is_impassable(uint16_t mask, const world_point2d &point)
{
	return terrain_blocks(mask, get_mesh_terrain_type(&point));
}

// A smooth mover takes a step on each tick. The other units step once per animation frame and
// cover all of that frame's ticks at once.
bool is_smooth_mover(const monster_data *monster, const monster_definition *definition)
{
	return monster->action_permutation == _monster_permutation_gliding || (definition->flags & _monster_translates_continuously_flag);
}

// The point a unit wants to pick up, when it still exists and could be taken.
const object_data *pick_up_object(int16_t monster_index, const monster_data *monster)
{
	// The index alone is not enough, as the slot may by now hold a different object; the
	// identifier tells whether it is still the one the unit set out for.
	const object_data *object = get_object_data(monster->pick_up_object_index);
	if (!object || object->identifier != monster->pick_up_object_identifier) return nullptr;
	// The pick-up rules are asked again each time, since what the unit carries may have changed on
	// the way. Both callers give up the wish when this returns null.
	return monster_could_pick_up_object(monster_index, monster->pick_up_object_index, monster->pick_up_object_identifier) ? object : nullptr;
}

// Marks the map action behind the unit's current command as done. It needs
// _monster_responding_to_command_flag still set, so arrive calls it before clearing that flag. A
// negative identifier or one without an action index marks nothing.
void report_map_action_success(const monster_data *monster)
{
	if (!(monster->flags & _monster_responding_to_command_flag) || monster->internal_command_identifier < 0) return;
	const int16_t action_index = action_identifier_to_action_index(monster->internal_command_identifier);
	if (action_index != NONE) set_map_action_success(action_index);
}

// ---------------------------------------------------------------- pausing

void start_pausing(monster_data *monster, object_data *object)
{
	// A unit already pausing keeps its timer; restarting it at every bump could hold the unit in
	// place for good.
	if (object->flags & _object_pausing_for_obstacle_to_move_flag) return;
	const monster_definition *definition = definition_of(monster);
	if (has_sequence(definition, _monster_sequence_pausing_for_obstacle))
	{
		set_object_shape(monster->object_index, definition->sequence_indexes[_monster_sequence_pausing_for_obstacle], NORMAL_ANIMATION_RATE,
			_transfer_mode_none, 0, 0, false);
	}
	// While this flag is set move_monster_object refuses to move the unit. It is taken off by
	// stop_pausing_when_done once the timer below has run under zero.
	object->flags |= _object_pausing_for_obstacle_to_move_flag;
	// The attack timer doubles as the countdown of the pause, so a pausing unit also puts off its
	// next attack: monster_moving tries one only at zero or below.
	monster->attack_timer = MINIMUM_PAUSING_TIME;
}

// One more obstruction in a row: the unit with no unit to fight pauses
// for a while once they are too many.
void count_repeated_obstruction(monster_data *monster, object_data *object)
{
	// The count goes up before the target is looked at, so obstructions met while fighting count
	// as well, and a unit that then loses its target may pause at the next bump.
	if (++monster->repeated_obstruction_count < MAXIMUM_REPEATED_OBSTRUCTIONS_BEFORE_STOPPING ||
		(monster->flags & _monster_has_valid_target_index_flag))
	{
		return;
	}
	start_pausing(monster, object);
	// Replaces the shorter or longer time start_pausing set, and applies even when the unit was
	// pausing already and start_pausing returned at once.
	monster->attack_timer = PAUSE_AFTER_OBSTRUCTIONS;
	monster->repeated_obstruction_count = 0;
}

// Running and gliding fall back to the plain moving sequence when the definition lacks their own.
// The permutation is left alone, so such a unit still counts as running or gliding elsewhere.
int16_t moving_sequence_slot(const monster_data *monster, const monster_definition *definition)
{
	if (monster->action_permutation == _monster_permutation_running && has_sequence(definition, _monster_sequence_running))
		return _monster_sequence_running;
	if (monster->action_permutation == _monster_permutation_gliding && has_sequence(definition, _monster_sequence_gliding))
		return _monster_sequence_gliding;
	return _monster_sequence_moving;
}

void stop_pausing_when_done(monster_data *monster, object_data *object)
{
	// Zero still counts as pausing; the pause ends at -1. This must run before the step, or
	// move_monster_object would see the flag and refuse the move.
	if (!(object->flags & _object_pausing_for_obstacle_to_move_flag) || monster->attack_timer >= 0) return;
	const monster_definition *definition = definition_of(monster);
	const int16_t slot = moving_sequence_slot(monster, definition);
	if (has_sequence(definition, slot))
	{
		set_object_shape(monster->object_index, definition->sequence_indexes[slot], NORMAL_ANIMATION_RATE, _transfer_mode_none, 0, 0, false);
	}
	object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
}

// ---------------------------------------------------------------- approaching

void apply_charge_rule(int16_t monster_index, monster_data *monster, const monster_definition *definition, int32_t enemy_distance)
{
	if (!(definition->hack_flags & _hack_unit_can_charge_flag)) return;
	// Gliding units are left out: they neither gain nor lose the wish to run here.
	const bool walking_or_running = monster->action == _monster_action_moving && monster->action_permutation != _monster_permutation_gliding;
	if (!walking_or_running) return;
	// The wish is weighed anew for each path and taken back when the answer is no.
	// monster_needs_new_path then turns it into the running permutation when it starts the move.
	if (monster_wants_to_charge(monster_index, enemy_distance)) monster->extra_flags |= _monster_wants_to_run_extra_flag;
	else if (monster->action != _monster_action_being_propelled && monster->action != _monster_action_taking_damage)
		monster->extra_flags &= ~_monster_wants_to_run_extra_flag;
}

// Sets the wanted facing and leaves the body as it is. monster_moving_on_frame turns the body
// toward it at the definition's turning speed.
void turn_toward(monster_data *monster, const world_point2d &from, const world_point2d &to)
{
	monster->desired_yaw = arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

// Step 8 of approaching: the destination was reached.
void arrive(int16_t monster_index, monster_data *monster, const monster_definition *definition, const object_data *object)
{
	monster->flags &= ~_monster_is_evading_obstacle_to_attack_flag;
	if (monster->flags & _monster_wants_to_pick_up_object_flag)
	{
		// The wish is dropped before the item is looked at, so an item that is gone or refused
		// does not send the unit back to it again and again.
		monster->flags &= ~_monster_wants_to_pick_up_object_flag;
		const object_data *item = pick_up_object(monster_index, monster);
		const world_point2d here = position_of(object);
		// Flags are not taken by the picking-up action: a unit arriving at one goes on to its most
		// fitting action instead.
		if (item && !(item->flags & _object_is_flag_flag))
		{
			const world_point2d there = position_of(item);
			// Arriving is judged against path_destination, which
			// adjust_path_destination_for_obstacles may have set apart from the item, so the real
			// distance is measured here before stooping for it.
			if (distance_between(here, there) <= MINIMUM_PICK_UP_DISTANCE)
			{
				set_monster_action(monster_index, _monster_action_picking_up, 0);
				return;
			}
		}
		set_most_appropriate_monster_action(monster_index);
		return;
	}

	monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
	monster->flags &= ~_monster_has_valid_target_location_flag;
	if (monster->flags & _monster_has_valid_target_index_flag)
	{
		// The flags are written after the action, so whatever set_monster_action does to them the
		// unit ends up with a valid target and no obstructed path.
		set_monster_action(monster_index, _monster_action_holding_for_attack, 0);
		monster->flags |= _monster_has_valid_target_flag;
		monster->flags &= ~_monster_has_obstructed_path_flag;
		return;
	}

	monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_location_flag);
	// With one waypoint there is nothing to loop over. Were the back-and-forth loop kept, the turn
	// at the end would set the index to 1 - 2 = -1.
	if (monster->waypoint_count <= 1) monster->flags &= ~(_monster_has_looped_waypoints_flag | _monster_looping_back_through_waypoints_flag);
	// Going on means asking for a new path, which is built by monster_needs_new_path from the
	// waypoint index set just before.
	auto go_on = [monster] {
		monster->flags |= _monster_needs_new_path_flag;
		monster->flags &= ~_monster_has_obstructed_path_flag;
	};
	if (monster->flags & _monster_looping_back_through_waypoints_flag)
	{
		vael_assert(monster->flags&_monster_has_back_and_forth_looped_waypoints_flag);
		// On the way back the index counts down. Having just reached waypoint 0, it falls to -1
		// and is set to 1, the next one on the way out. With 4 waypoints the order is 0 1 2 3 2 1
		// 0 1 and so on.
		monster->waypoint_index = int8_t(monster->waypoint_index - 1);
		if (monster->waypoint_index < 0)
		{
			monster->waypoint_index = 1;
			monster->flags &= ~_monster_looping_back_through_waypoints_flag;
		}
		go_on();
		return;
	}
	monster->waypoint_index = int8_t(monster->waypoint_index + 1);
	if (monster->waypoint_index < monster->waypoint_count)
	{
		go_on();
		return;
	}
	// The last waypoint of a path that does not loop ends the command. The success is reported
	// while the command flag is still set, and the flags are cleared after the next action has
	// been chosen.
	if (!(monster->flags & _monster_has_looped_waypoints_flag))
	{
		monster->waypoint_count = 0;
		report_map_action_success(monster);
		if (monster->flags & _monster_has_final_desired_yaw_flag)
		{
			monster->desired_yaw = monster->final_desired_yaw;
			if (has_sequence(definition, _monster_sequence_turning)) set_monster_action(monster_index, _monster_action_turning, 0);
			else set_most_appropriate_monster_action(monster_index);
		}
		else set_most_appropriate_monster_action(monster_index);
		monster->flags &= ~(_monster_responding_to_command_flag | _monster_has_final_desired_yaw_flag);
		return;
	}
	if (monster->flags & _monster_has_back_and_forth_looped_waypoints_flag)
	{
		// The unit stands on the last waypoint, count - 1, so the way back begins at the one
		// before it: index 2 of 4. The clearing above for short lists keeps this at 0 or more.
		monster->waypoint_index = int8_t(monster->waypoint_count - 2);
		monster->flags |= _monster_looping_back_through_waypoints_flag;
	}
	else monster->waypoint_index = 0;
	go_on();
}

// ---------------------------------------------------------------- moving the object

struct collision_state
{
	bool collided;
	// Where the unit rests on the contact circle, with the height for that point. It is used when
	// collided is set and is not written into the step until all four cells are searched.
	world_point3d placed;
	// Set when the unit starts the step inside another unit's radii and is allowed to be there. It
	// keeps that permission alive for the next step and switches off the walk-around rule.
	bool overlap_allowed;
};

// Compares the vertical span of the unit at its proposed position with the other's. With heights 0
// to 200 for the unit and 0 to 100 for the other, the other's base must lie more than -100 and
// less than 200 from the unit's; spans that merely touch do not overlap.
bool heights_overlap(const object_data *unit, const world_point3d &position, const object_data *other)
{
	const int32_t relative = wrap_sub(other->location.position.z, position.z);
	return relative > unit->height0 - other->height1 && relative < unit->height1 - other->height0;
}

// Walks the cell's chain through next_object_index. The guard ends the walk even if the links
// should form a ring.
bool cell_lists_object(const mesh_cell *cell, int16_t object_index)
{
	int32_t guard = 0;
	for (int16_t index = cell->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
	{
		if (index == object_index) return true;
		const object_data *object = get_object_data(index);
		if (!object) break;
		index = object->next_object_index;
	}
	return false;
}

// Small units collide with small units, and all other sizes form one class together. Units of
// different classes walk through each other.
bool same_size_class(const monster_definition *a, const monster_definition *b)
{
	return (a->size == _monster_size_small) == (b->size == _monster_size_small);
}

} // namespace

// ---------------------------------------------------------------- masks and radii

uint8_t build_cell_impassability_flags(uint16_t terrain_impassability_flags, const world_point2d *point)
{
	// Without a mesh no terrain can block, so the mask is empty.
	if (!mesh_is_loaded()) return 0;
	const int32_t raw_x = point->x >> WORLD_FRACTIONAL_BITS, raw_y = point->y >> WORLD_FRACTIONAL_BITS;
	// Cells are split into two triangles, and the direction of the split alternates like a
	// chessboard. Which triangle touches a given edge therefore depends on whether x and y have
	// the same parity.
	const bool different_parity = (raw_x ^ raw_y) & 1;
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// Clamping keeps the cell off the outer ring so that its neighbours exist. The parity above is
	// that of the point's real cell.
	const int32_t x = std::clamp(raw_x, 1, std::max(1, width - 2));
	const int32_t y = std::clamp(raw_y, 1, std::max(1, height - 2));
	// On a map of 3 x 3 cells or more every neighbour of the clamped cell is
	// on it: read in place.
	const mesh_cell *cells = width >= 3 && height >= 3 ? get_mesh_cells() : nullptr;
	struct neighbour
	{
		int16_t bit, dx, dy, different, same;
	};
	// Bits 0 and 1 are the cell's own triangles; bits 4, 5, 6 and 7 are the neighbours at y - 1, x
	// - 1, y + 1 and x + 1. Bits 2 and 3 stay clear. For the neighbours the last two columns pick
	// the triangle by parity. In cell (4, 3) the parities differ, so bit 4 reads entry 3, triangle
	// 1 of cell (4, 2).
	static constexpr neighbour neighbours[] = {
		{0, 0, 0, 0, 2}, {1, 0, 0, 1, 3}, {4, 0, -1, 3, 0}, {5, -1, 0, 3, 1}, {6, 0, 1, 2, 1}, {7, 1, 0, 2, 0},
	};
	uint8_t mask = 0;
	for (const neighbour &entry : neighbours)
	{
		const mesh_cell *cell = cells ? cells + (x + entry.dx) + (y + entry.dy) * width : get_mesh_cell(x + entry.dx, y + entry.dy);
		// Entries run from 0 to 3, but the low bit alone chooses the triangle, so 2 means triangle
		// 0 and 3 means triangle 1.
		const int16_t triangle = different_parity ? entry.different : entry.same;
		if (terrain_blocks(terrain_impassability_flags, cell_terrain_type(cell, int16_t(triangle & 1)))) mask = uint8_t(mask | (1 << entry.bit));
	}
	return mask;
}

// Units keep the mask of the cell they stand in, and that mask also reads the neighbouring cells.
// When the terrain of one cell changes, the masks around it are stale too, so the units in the 3 x
// 3 block are refreshed and sent to find a new path.
void update_monster_impassability_for_cell(int32_t cell_x, int32_t cell_y)
{
	if (!mesh_is_loaded()) return;
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	for (int32_t y = std::max(0, cell_y - 1); y <= std::min(height - 1, cell_y + 1); ++y)
	{
		for (int32_t x = std::max(0, cell_x - 1); x <= std::min(width - 1, cell_x + 1); ++x)
		{
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				if (object->owner == _object_is_monster)
				{
					if (monster_data *monster = try_get_monster_data(object->owner_index))
					{
						const world_point2d position = position_of(object);
						monster->cell_impassability_flags = build_cell_impassability_flags(monster->terrain_impassability_flags, &position);
						monster->flags |= _monster_needs_new_path_flag;
					}
				}
				index = object->next_object_index;
			}
		}
	}
}

// Enemies are refused here, so between them the contact distance remains the body radii plus the
// margin and they meet as solid bodies.
bool use_monster_pathfinding_radius(int16_t monster_index, int16_t obstructing_monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_data *other = try_get_monster_data(obstructing_monster_index);
	if (!monster || !other || !monsters_are_allied(monster, other)) return false;
	return use_monster_pathfinding_radius_with_ally(monster, other, obstructing_monster_index);
}

bool use_monster_pathfinding_radius_with_ally(const monster_data *monster, const monster_data *other, int16_t obstructing_monster_index)
{
	if (!monster || !other || game_option(_game_option_uses_qdx_flag)) return false;
	constexpr uint32_t targeting_a_point = _monster_has_valid_target_flag | _monster_has_valid_target_location_flag;
	// If either of the two is after a point on the ground rather than a unit, the path-finding
	// radii are not used.
	if ((monster->flags & targeting_a_point) == targeting_a_point || (other->flags & targeting_a_point) == targeting_a_point) return false;
	auto fighting = [](const monster_data *unit) {
		return unit->action == _monster_action_holding_for_attack || unit->action == _monster_action_aiming_attack ||
			unit->action == _monster_action_attacking;
	};
	if (fighting(monster) || fighting(other))
	{
		// Once one of the pair is fighting, the path-finding radii hold only for a unit with a
		// target of its own that is not the one in its way, which lets it pass comrades on its way
		// to the enemy.
		constexpr uint32_t targeting_a_unit = _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
		return (monster->flags & targeting_a_unit) == targeting_a_unit && monster->target_monster_index != obstructing_monster_index;
	}
	return true;
}

int16_t monster_fire_modifier(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return SHORT_FIXED_ONE;
	// From 1601 on the modifier is the one in force for the unit, as get_monster_effect_modifiers
	// works it out. Before that it is read straight from the object definition. A missing unit
	// gets a factor of one.
	if (version() >= 1601)
	{
		int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS];
		get_monster_effect_modifiers(monster_index, modifiers);
		return modifiers[_effect_modifier_magical_damage];
	}
	const monster_definition *definition = definition_of(monster);
	return get_object_definition(definition ? definition->object_type : int16_t(NONE))->effect_modifiers[_effect_modifier_magical_damage];
}

// ---------------------------------------------------------------- heights

namespace {

// get_height_for_new_position, kept in line for the first height of every step.
[[gnu::always_inline]] inline void height_for_new_position(world_point3d *position, bool floats, bool maintain_constant_height,
	int16_t current_height_above_mesh, bool *over_media)
{
	const world_point2d point = {position->x, position->y};
	bool media = false;
	world_distance height = get_mesh_height(&point, _mesh_height_ground);
	const mesh_cell *cell = cell_at(point);
	// The cell's flag is the cheap test; the texel then decides whether this very point is over
	// media. A cell with media may hold dry points.
	if ((cell->flags & _mesh_cell_has_media_triangle_flags) && mesh_texture_pixel_is_media(point.x >> TEXEL_WORLD_BITS, point.y >> TEXEL_WORLD_BITS))
	{
		media = true;
		if (floats) height = get_mesh_height(&point, _mesh_height_media);
	}
	// Constant height is applied last and so overrides both ground and media. Over a cell that is
	// not rendered there is no surface to measure from, and the height found above stays.
	if (maintain_constant_height)
	{
		const world_distance surface = get_mesh_height(&point, _mesh_height_surface);
		if (surface != NONRENDERED_CELL_HEIGHT) height = surface + current_height_above_mesh;
	}
	position->z = height;
	// False is written too, so when a step asks again for a changed position the later answer
	// replaces the earlier one.
	if (over_media) *over_media = media;
}

} // namespace

void get_height_for_new_position(world_point3d *position, bool floats, bool maintain_constant_height, int16_t current_height_above_mesh,
	bool *over_media)
{
	height_for_new_position(position, floats, maintain_constant_height, current_height_above_mesh, over_media);
}

void update_monster_location_height(int16_t monster_index)
{
	// Changes the z coordinate alone. With x and y as they were, the object stays in the same cell
	// list and its impassability mask remains right. The media flags are not refreshed here.
	const monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!object) return;
	const object_definition *type = get_object_definition(object->type);
	get_height_for_new_position(&object->location.position, object->flags & _object_floats_on_media_flag,
		type->flags & _maintains_constant_height_above_ground_flag, monster->height_over_mesh, nullptr);
}

uint32_t set_monster_object_media_state(object_data *object, const monster_definition *definition, const world_point3d *position,
	bool over_media)
{
	// Read before the flags are cleared, since entering and leaving are told by comparing the old
	// state with the new. A unit that stays in or out reports neither.
	const bool was_under = object->flags & _object_partially_under_media_flag;
	uint32_t result = 0;
	object->flags &= ~(_object_on_ground_flag | _object_partially_under_media_flag | _object_wholly_under_media_flag);
	// The media's height matters only over media: it is read only there.
	const world_point2d here = {position->x, position->y};
	const world_distance media_height = over_media ? get_mesh_height(&here, _mesh_height_media) : 0;
	// A unit that walks on water counts as partially under whenever it is over media, even if its
	// height is not below the surface.
	if (over_media && (position->z < media_height || (definition && (definition->hack_flags & _hack_walks_on_water_flag))))
	{
		if (!was_under) result |= _object_entered_media_flag;
		object->flags |= _object_on_ground_flag | _object_partially_under_media_flag;
		// Wholly under means the top of the body is below the surface. With the surface at 100 and
		// the unit at 40, a height1 of 50 gives 90 and is wholly under, while 80 gives 120 and is
		// partly under.
		if (position->z + object->height1 < media_height) object->flags |= _object_wholly_under_media_flag;
	}
	else
	{
		if (was_under) result |= _object_exited_media_flag;
		object->flags |= _object_on_ground_flag;
	}
	return result;
}

// ---------------------------------------------------------------- moving the object

uint32_t move_monster_object(int16_t object_index)
{
	object_data *object = get_object_data(object_index);
	monster_data *monster = object && object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
	const monster_definition *definition = definition_of(monster);
	if (!monster || !definition || !mesh_is_loaded()) return 0;
	const int16_t monster_index = object->owner_index;
	const object_definition *type = get_object_definition(object->type);
	// The flags use the low 16 bits. Returns that name a struck object put its index in the high
	// 16, where the caller gets it with move_object_struck_object_index.
	uint32_t result = 0;
	int16_t struck_index = NONE;

	// 1.
	monster->extra_flags &= ~_monster_actually_moved_extra_flag;
	if ((object->flags & _object_pausing_for_obstacle_to_move_flag) || (object->location.velocity.i == 0 && object->location.velocity.j == 0))
	{
		// A unit that stands still loses its permission to be inside another, so it must be given
		// anew before the next move.
		monster->extra_flags &= ~_monster_inside_object_allowed_extra_flag;
		return 0;
	}

	// 2.
	const world_point3d old_position = object->location.position;
	// The start of the step. The stored location is left untouched until step 11, so any return
	// before that leaves the unit where it was.
	const world_point2d old2 = {old_position.x, old_position.y};
	// In 1300 the height above the surface is measured afresh at the start of each step; the other
	// rules use the height stored with the unit.
	const int16_t height_to_keep = version() == 1300 ? int16_t(old_position.z - get_mesh_height(&old2, _mesh_height_surface)) : monster->height_over_mesh;
	world_point3d position = {wrap_add(old_position.x, object->location.velocity.i), wrap_add(old_position.y, object->location.velocity.j),
		wrap_add(old_position.z, object->location.velocity.k)};
	const world_distance maximum_x = get_mesh_width() * WORLD_ONE - (MONSTER_WORLD_EDGE_MARGIN + 1);
	const world_distance maximum_y = get_mesh_height_in_cells() * WORLD_ONE - (MONSTER_WORLD_EDGE_MARGIN + 1);
	const world_point3d unclamped = position;
	// The inner maximum matters on a map smaller than its two margins: clamping needs an upper
	// bound no lower than the lower one.
	position.x = std::clamp(position.x, int32_t(MONSTER_WORLD_EDGE_MARGIN), std::max(int32_t(MONSTER_WORLD_EDGE_MARGIN), maximum_x));
	position.y = std::clamp(position.y, int32_t(MONSTER_WORLD_EDGE_MARGIN), std::max(int32_t(MONSTER_WORLD_EDGE_MARGIN), maximum_y));
	// The step goes on from the clamped position. The flag has monster_moving_on_frame hide the
	// unit and mark it as having left the map.
	if (position.x != unclamped.x || position.y != unclamped.y) result |= _object_struck_edge_of_mesh_flag;
	const bool floats = object->flags & _object_floats_on_media_flag;
	const bool constant_height = type->flags & _maintains_constant_height_above_ground_flag;
	bool over_media = false;
	height_for_new_position(&position, floats, constant_height, height_to_keep, &over_media);

	// 4. The objects of four cells.
	collision_state collision = {false, position, false};
	const int32_t cell_x = position.x >> WORLD_FRACTIONAL_BITS, cell_y = position.y >> WORLD_FRACTIONAL_BITS;
	// The neighbours searched are those nearest the step's end. A point in the low half of its
	// cell on x and the high half on y looks at x - 1, y + 1 and the diagonal cell (x - 1, y + 1).
	const int32_t side_x = (position.x & (WORLD_ONE - 1)) < WORLD_ONE_HALF ? cell_x - 1 : cell_x + 1;
	const int32_t side_y = (position.y & (WORLD_ONE - 1)) < WORLD_ONE_HALF ? cell_y - 1 : cell_y + 1;
	const int32_t cells[4][2] = {{cell_x, cell_y}, {side_x, cell_y}, {cell_x, side_y}, {side_x, side_y}};
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	const mesh_cell *mesh_cells = get_mesh_cells(); // the loaded mesh's, read in place for cells on it
	const world_point2d new2_initial = {position.x, position.y};
	// Being inside another unit is tolerated for a unit with the permission flag and no target.
	// From the moment it has something to fight, the usual collision applies.
	const bool overlap_rule = version() >= 1301 && (monster->extra_flags & _monster_inside_object_allowed_extra_flag) &&
		!(monster->flags & (_monster_has_valid_target_flag | _monster_has_valid_target_index_flag));
	const int32_t widest_radii = int32_t(definition->pathfinding_radius) + largest_monster_pathfinding_radius();
	// Away from the mesh's edges all four cells are on it.
	const bool cells_inside = cell_x >= 1 && cell_y >= 1 && cell_x < width - 1 && cell_y < height - 1;
	for (const auto &cell : cells)
	{
		if (!cells_inside && (cell[0] < 0 || cell[1] < 0 || cell[0] >= width || cell[1] >= height)) continue;
		int32_t guard = 0;
		for (int16_t index = mesh_cells[cell[0] + cell[1] * width].first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
		{
			const object_data *other = get_object_data(index);
			if (!other) break;
			// The link is read and the index moved on before the tests, as many of them continue
			// the loop; without this they would look at the same object again until the guard ran
			// out.
			const int16_t next = other->next_object_index;
			const int16_t other_index = index;
			index = next;
			if (!(other->flags & _object_is_solid_flag) || (other->flags & _object_is_invisible_flag) || other_index == object_index ||
				other_index == object->transparent_object_index)
			{
				continue;
			}
			int32_t contact = object->radius + other->radius + CONTACT_MARGIN;
			const world_point2d other2 = position_of(other);
			// For another unit the contact distance is the radii's sum when
			// use_monster_pathfinding_radius says so. That rule only reads the
			// records, so it is asked only where its answer can matter: before
			// the contact is cut on a second meeting, and when the step comes
			// within the larger of the two distances.
			int32_t radii = 0;
			// Starts as asked, so that for anything but a unit the contact distance remains the
			// body radii plus the margin.
			bool radius_rule_asked = true;
			auto ask_radius_rule = [&] {
				if (radius_rule_asked) return;
				radius_rule_asked = true;
				if (use_monster_pathfinding_radius(monster_index, other->owner_index)) contact = radii;
			};
			// Another unit whose offset from the step's end is, on either axis,
			// at least the widest contact two units can have (the bodies' or
			// this unit's path-finding radius and the largest of the map) is
			// passed over by the contact test below, and every test before it
			// only reads or passes over, unless the overlap rule may mark the
			// step: its records are not looked up then.
			if (other->owner == _object_is_monster && !overlap_rule)
			{
				const int32_t widest = std::max(contact, widest_radii);
				const int32_t far_x = wrap_sub(other2.x, position.x), far_y = wrap_sub(other2.y, position.y);
				if (std::abs(far_x) >= widest || std::abs(far_y) >= widest) continue;
			}
			if (other->owner == _object_is_monster)
			{
				const monster_data *other_monster = try_get_monster_data(other->owner_index);
				const monster_definition *other_definition = definition_of(other_monster);
				if (!other_definition || !same_size_class(definition, other_definition)) continue;
				radii = definition->pathfinding_radius + other_definition->pathfinding_radius;
				radius_rule_asked = false;
				// Measured from where the step starts: the unit is already inside the other, so
				// the other does not stop it and it can walk out.
				if (overlap_rule && squared(wrap_sub(other2.x, old2.x), wrap_sub(other2.y, old2.y)) < wrap_mul(radii, radii))
				{
					collision.overlap_allowed = true;
					continue;
				}
			}
			if (version() >= 1301)
			{
				if (other->owner == _object_is_projectile || other->owner == _object_is_dormant_projectile)
				{
					// Also measured from the start of the step. An item the unit already stands
					// over does not collide, whereas one it walks up to does.
					const int32_t clearance = object->radius + other->radius + PROJECTILE_CLEARANCE;
					if (squared(wrap_sub(other2.x, old2.x), wrap_sub(other2.y, old2.y)) < wrap_mul(clearance, clearance)) continue;
				}
				// The object the unit has come for must not block it, or it would stop on the
				// contact circle short of picking it up.
				if (other_index == monster->pick_up_object_index) continue;
			}
			if (other->owner == _object_is_scenery)
			{
				uint32_t scenery_flags = 0;
				if (get_obstacle_scenery_flags(other->owner_index, &scenery_flags))
				{
					// Scenery that marks the terrain impassable is left to the terrain tests in
					// steps 7 and 8 and is not treated as a round body as well.
					if (scenery_flags & _scenery_marks_terrain_impassable_flag) continue;
					if (version() >= 1301 && (scenery_flags & _scenery_is_netgame_flag_flag)) continue;
				}
			}
			// One object has stopped the step already, and a second would cancel it. The rules
			// below pass over, or shrink, objects the unit is not heading for. The position tested
			// is still the step's intended end, not the place on the first contact circle.
			if (version() >= 1301 && collision.collided)
			{
				ask_radius_rule();
				const angle toward = arctangent(wrap_sub(other2.x, old2.x), wrap_sub(other2.y, old2.y));
				if (version() < 1701)
				{
					const bool far_side = std::abs(int32_t(toward) - int32_t(object->location.yaw)) > HALF_CIRCLE ||
						(version() >= 1601 && angular_difference(toward, object->location.yaw) > 20480);
					// The contact distance loses a third, for example 300 becomes 200, so
					// something behind the unit is less likely to count as the second collision.
					if (far_side) contact -= contact / 3;
				}
				else
				{
					world_point2d closest;
					// From 1701 on the second object is passed over unless some point of the step
					// comes nearer to it than the start. A unit moving away from a neighbour is
					// thus not pinned by it.
					closest_point_on_line_segment2d(&other2, &old2, &new2_initial, &closest);
					if (squared(wrap_sub(other2.x, closest.x), wrap_sub(other2.y, closest.y)) >=
						squared(wrap_sub(other2.x, old2.x), wrap_sub(other2.y, old2.y)))
						continue;
				}
			}
			const int32_t dx = wrap_sub(other2.x, position.x), dy = wrap_sub(other2.y, position.y);
			if (!radius_rule_asked)
			{
				const int32_t largest = std::max(contact, radii);
				if (std::abs(dx) >= largest || std::abs(dy) >= largest) continue;
				ask_radius_rule();
			}
			// The cheap box test comes first and also keeps the squares small, as both offsets are
			// then below the contact distance. Bodies above or below each other do not collide.
			if (std::abs(dx) >= contact || std::abs(dy) >= contact || squared(dx, dy) >= wrap_mul(contact, contact) ||
				!heights_overlap(object, position, other))
			{
				continue;
			}

			// The unit stays put. The result names this second object but also carries the flag of
			// the first collision, which is what makes monster_moving_on_frame look at the struck
			// object at all.
			if (collision.collided)
			{
				// A second collision: no movement.
				return result | _object_struck_objects_flag | (uint32_t(uint16_t(other_index)) << 16);
			}
			collision.collided = true;
			world_point2d placed;
			// A step ending on the obstruction's very centre has no direction
			// to the contact circle: take the way it came from.
			const world_point2d &toward = same_point(new2_initial, other2) ? old2 : new2_initial;
			// Puts the unit at the contact distance from the other's centre, on the side of the
			// point it was heading for. This lets it slide around an obstruction instead of
			// stopping dead.
			closest_point_on_circle2d(&other2, contact, &toward, &placed);
			if (version() >= 1301 && (definition->more_hack_flags & _more_hack_walks_around_blockage_flag) && !collision.overlap_allowed)
			{
				const int32_t placed_distance = distance_between(placed, other2), old_distance = distance_between(old2, other2);
				const int32_t new_distance = distance_between(new2_initial, other2);
				// Allows for rounding in the placement: a contact of 200 gives a limit of 195, and
				// one of 170 gives 170 - 8 = 162.
				const int32_t limit = contact - (contact < 171 ? contact / 20 : contact / 40);
				// The unit stays where it was if the placement would pull it in toward the
				// obstruction, or would put it in a cell whose first triangle is impassable to it.
				if (placed_distance < old_distance && placed_distance < limit && new_distance <= old_distance) placed = old2;
				else if (terrain_blocks(monster->terrain_impassability_flags, cell_terrain_type(cell_at(placed), 0)))
					placed = old2;
			}
			collision.placed = {placed.x, placed.y, position.z};
			get_height_for_new_position(&collision.placed, floats, constant_height, height_to_keep, &over_media);
			// Touching something permeable, or being permeable, is reported as a soft hit. Both
			// kinds move the unit onto the contact circle in the same way.
			result |= (object->flags & _object_is_permeable_flag) || (other->flags & _object_is_permeable_flag) ? _object_struck_object_softly_flag
																													: _object_struck_object_flag;
			struck_index = other_index;
			// A projectile ends the step at once and the unit does not move. For other objects the
			// search goes on, as a second collision may still follow.
			if (other->owner == _object_is_projectile) return result | (uint32_t(uint16_t(other_index)) << 16);
		}
	}
	// 5.
	if (collision.collided) position = collision.placed;

	// 6. Model-obstructed cells beside the new position.
	if (!(definition->flags & _monster_flies_flag))
	{
		obstructed_cell_bounds bounds[MAXIMUM_OBSTRUCTED_CELL_BOUNDS];
		int16_t count = 0;
		const int32_t x = position.x >> WORLD_FRACTIONAL_BITS, y = position.y >> WORLD_FRACTIONAL_BITS;
		const bool sides_inside = x >= 1 && y >= 1 && x < width - 1 && y < height - 1;
		for (int16_t direction : {_direction_south, _direction_north, _direction_west, _direction_east})
		{
			// A cell off the map or without a model reports nothing.
			const int32_t side_x = x + direction_delta_x[direction], side_y = y + direction_delta_y[direction];
			if (!sides_inside && (side_x < 0 || side_y < 0 || side_x >= width || side_y >= height)) continue;
			if (mesh_cells[side_x + side_y * width].model_index == NONE) continue;
			report_obstructed_cell_bounds(side_x, side_y, bounds, &count, object->radius);
		}
		for (int16_t index = 0; index < count; ++index)
		{
			const obstructed_cell_bounds &box = bounds[index];
			// Tested against the current position, so a unit moved aside by one box is checked
			// against the next from its new place.
			if (position.x < box.xmin || position.x > box.xmax || position.y < box.ymin || position.y > box.ymax) continue;
			const world_point2d to = {position.x, position.y};
			world_point2d entry;
			const int16_t side = clip_line_to_box(box.xmin, box.xmax, box.ymin, box.ymax, &old2, &to, &entry);
			// The whole length of the step is spent along the side of the box. From (100, 100)
			// toward (103, 104) the step is 5, so side 0 ends at (100, 105) and side 1 at (105,
			// 100). Without movement along the free axis the unit stays.
			const int32_t step = distance_between(old2, to);
			if (side == 0)
			{
				position.x = old2.x;
				position.y = old2.y + (to.y > old2.y ? step : to.y < old2.y ? -step : 0);
			}
			else if (side == 1)
			{
				position.y = old2.y;
				position.x = old2.x + (to.x > old2.x ? step : to.x < old2.x ? -step : 0);
			}
			result |= _object_struck_cell_flag;
		}
	}

	// 7. The terrain mask.
	const uint16_t impassability = monster->terrain_impassability_flags;
	// The mask of the new cell at a point, once built here: the store's is
	// the same when the unit ends at that point (a mask reads only the point
	// and the cells' terrain).
	bool new_mask_built = false;
	world_point2d new_mask_point = {0, 0};
	uint8_t new_mask = 0;
	if (impassability)
	{
		// The stored mask describes the cell the unit leaves. It holds because the store rebuilds
		// it on a change of cell and update_monster_impassability_for_cell after a change of
		// terrain.
		const uint8_t mask = monster->cell_impassability_flags;
		const int32_t old_cell_x = old2.x >> WORLD_FRACTIONAL_BITS, old_cell_y = old2.y >> WORLD_FRACTIONAL_BITS;
		int32_t new_cell_x = position.x >> WORLD_FRACTIONAL_BITS, new_cell_y = position.y >> WORLD_FRACTIONAL_BITS;
		// Bits 5 and 7 are the neighbours at x - 1 and x + 1, and bits 4 and 6 those at y - 1 and
		// y + 1. An axis is blocked when the step crosses an edge whose far triangle is
		// impassable.
		const bool x_blocked = (new_cell_x < old_cell_x && (mask & (1 << 5))) || (new_cell_x > old_cell_x && (mask & (1 << 7)));
		const bool y_blocked = (new_cell_y < old_cell_y && (mask & (1 << 4))) || (new_cell_y > old_cell_y && (mask & (1 << 6)));
		const world_point2d stepped = {position.x, position.y};
		// When both axes are blocked but the end point itself is passable, the unit is cutting a
		// corner into an open cell and goes through. Otherwise the blocked axis is held and the
		// unit slides along the other.
		if (!(x_blocked && y_blocked && !point_is_impassable(impassability, stepped)))
		{
			if (x_blocked)
			{
				position.x = old2.x;
				result |= _object_struck_cell_flag;
			}
			if (y_blocked)
			{
				position.y = old2.y;
				result |= _object_struck_cell_flag;
			}
		}
		new_cell_x = position.x >> WORLD_FRACTIONAL_BITS;
		new_cell_y = position.y >> WORLD_FRACTIONAL_BITS;
		const world_point2d now = {position.x, position.y};
		if (new_cell_x != old_cell_x || new_cell_y != old_cell_y)
		{
			const uint8_t there = build_cell_impassability_flags(impassability, &now);
			new_mask_built = true;
			new_mask_point = now;
			new_mask = there;
			const bool same_parity = !((new_cell_x ^ new_cell_y) & 1);
			auto all = [there](uint8_t bits) { return (there & bits) == bits; };
			// 0x03 is a cell with both triangles blocked and 0xf0 one with all four sides blocked.
			// 0x91 is triangle 0 blocked along with y - 1 and x + 1, the two sides bordering
			// triangle 1; 0x62 is the mirror case. These are pockets without a way on, so the unit
			// does not enter.
			if (all(0x03) || all(0xf0) || (same_parity && (all(0x91) || all(0x62))))
			{
				return result | _object_struck_cell_flag;
			}
		}
		else
		{
			int32_t x_offset = position.x & (WORLD_ONE - 1), y_offset = position.y & (WORLD_ONE - 1);
			const bool different_parity = (new_cell_x ^ new_cell_y) & 1;
			// Gives the x at which the split crosses the unit's row, so one comparison serves both
			// directions of the split: triangle 0 lies at smaller x and triangle 1 from the split
			// onward.
			const int32_t v = different_parity ? (WORLD_ONE - 1) - y_offset : y_offset;
			const int16_t bit = x_offset < v ? 0 : 1;
			if (mask & (1 << bit))
			{
				result |= _object_struck_cell_flag;
				// The simple rule: x takes the value of y within the cell. The rule below instead
				// follows the cell's own split and steps off it.
				if (version() < 1301 || (definition->hack_flags & _hack_turns_in_a_curve_flag)) x_offset = y_offset;
				else
				{
					x_offset = v;
					const bool bit0 = mask & 1;
					// Off the diagonal, to the passable side.
					const int32_t y_step = different_parity ? 1 : -1;
					// The unit is one unit off the split, on the axis that cannot leave the cell.
					// With equal parity, v = WORLD_ONE - 1 and triangle 0 blocked, y drops by one
					// and x stays above the split; adding one to x would have crossed into the
					// next cell.
					if (bit0)
					{
						if (v >= WORLD_ONE_HALF) y_offset += y_step;
						else x_offset += 1;
					}
					else
					{
						if (v < WORLD_ONE_HALF + 1) y_offset -= y_step;
						else x_offset -= 1;
					}
				}
				position.x = (new_cell_x << WORLD_FRACTIONAL_BITS) + x_offset;
				position.y = (new_cell_y << WORLD_FRACTIONAL_BITS) + y_offset;
			}
		}
	}

	// 8. Onto impassable terrain from passable: one axis at a time.
	if (version() >= 1301 && impassability)
	{
		const world_point2d now = {position.x, position.y};
		// Applies when the unit comes from passable ground. One already on impassable terrain, say
		// because the terrain changed under it, may still move and so get off it.
		if (point_is_impassable(impassability, now) && !point_is_impassable(impassability, old2))
		{
			result |= _object_struck_cell_flag;
			// Each axis is tried alone from the start of the step, to see which part of the
			// movement can be kept.
			const world_point2d x_only = {position.x, old2.y}, y_only = {old2.x, position.y};
			const bool x_step_blocked = point_is_impassable(impassability, x_only);
			const bool y_step_blocked = point_is_impassable(impassability, y_only);
			if (x_step_blocked && y_step_blocked)
			{
				// Neither axis works alone, so the present path leads into the obstacle. The unit
				// stays and asks for a new one.
				monster->flags |= _monster_needs_new_path_flag;
				return result;
			}
			// The blocked axis is held and the other kept. If both are fine alone and just the
			// combination is blocked, x is held from 1501 on; before that the step stands.
			if (x_step_blocked) position.x = old2.x;
			else if (y_step_blocked) position.y = old2.y;
			else if (version() >= 1501) position.x = old2.x;
		}
	}

	// 9.
	if ((result & _object_struck_cell_flag) && (result & (_object_struck_object_flag | _object_struck_object_softly_flag)))
	{
		// Stopped by an object and by terrain together, the unit does not move at all: the slide
		// off one could push it into the other.
		return result | (uint32_t(uint16_t(struck_index)) << 16);
	}
	// The terrain and box rules moved the point after its height was found, so it is read again. A
	// flier that also walks on water keeps the height it had.
	if ((result & _object_struck_cell_flag) && !((definition->flags & _monster_flies_flag) && (definition->hack_flags & _hack_walks_on_water_flag)))
	{
		get_height_for_new_position(&position, floats, constant_height, height_to_keep, &over_media);
	}

	// 10. Media.
	result |= set_monster_object_media_state(object, definition, &position, over_media);

	// 11. The store.
	const world_point2d here = {position.x, position.y};
	const mesh_cell *old_cell = cell_at(old2);
	const mesh_cell *new_cell = cell_at(here);
	object->location.position = position;
	object->location.height = 0;
	// A change in height alone counts as having moved.
	if (position.x != old_position.x || position.y != old_position.y || position.z != old_position.z)
	{
		monster->extra_flags |= _monster_actually_moved_extra_flag;
	}
	if (object_data *parasite = get_object_data(object->parasitic_object_index))
	{
		// Taken before the parasite's position is overwritten, as the cell it comes from can no
		// longer be found afterwards.
		const mesh_cell *parasite_cell = get_mesh_cell(parasite->location.position.x >> WORLD_FRACTIONAL_BITS,
			parasite->location.position.y >> WORLD_FRACTIONAL_BITS);
		parasite->location.position = position;
		if (version() >= 1701 && parasite_cell != new_cell)
		{
			// As objects move their parasites: out of the host's old cell when
			// it is listed there, to the head of the new one.
			if (cell_lists_object(old_cell, object->parasitic_object_index))
				disconnect_object_from_cell(object->parasitic_object_index, get_mesh_cell_index(old_cell), false);
			// The call gets nothing but the index, so the new position has to be stored before it.
			reconnect_object_to_mesh(object->parasitic_object_index);
		}
	}
	if (old_cell != new_cell)
	{
		// The object must come out of the old cell's list before it joins the new one; it has a
		// single link to the next object and can be in one list at a time.
		disconnect_object_from_cell(object_index, get_mesh_cell_index(old_cell), false);
		reconnect_object_to_mesh(object_index);
		result |= _object_changed_cells_flag;
		// A mask built while testing the terrain is reused if the unit ended at that very point;
		// steps 8 and 9 may have moved it since. Within the same cell the stored mask remains
		// right.
		monster->cell_impassability_flags =
			new_mask_built && same_point(new_mask_point, here) ? new_mask : build_cell_impassability_flags(impassability, &here);
	}
	// The permission lasts while steps begin inside another unit. The first completed step that
	// does not takes it away, and from then on the unit collides as usual.
	if (!collision.overlap_allowed) monster->extra_flags &= ~_monster_inside_object_allowed_extra_flag;
	return result | (uint32_t(uint16_t(struck_index)) << 16);
}

// ---------------------------------------------------------------- approaching

void monster_needs_new_path(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!monster || !definition || !object) return;
	const world_point2d position = position_of(object);

	// 1.
	world_point2d destination = position;
	// Measured before the steps below can drop the target, since the charge rule in step 5 still
	// needs it.
	const int32_t enemy_distance = linear_distance_to_enemy(monster_index);
	monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
	int16_t action = NONE;

	// 2.
	bool picking_up = false;
	if (monster->flags & _monster_wants_to_pick_up_object_flag)
	{
		if (const object_data *item = pick_up_object(monster_index, monster))
		{
			destination = position_of(item);
			action = _monster_action_moving;
			picking_up = true;
		}
		else
		{
			// The unit does not stop here: with the wish gone it falls through to its target or
			// its waypoints below.
			monster->flags &= ~_monster_wants_to_pick_up_object_flag;
			set_most_appropriate_monster_action(monster_index);
		}
	}

	// 3.
	if (!picking_up && (monster->flags & _monster_has_valid_target_flag))
	{
		// The sign steers what follows: below zero the unit is too near and must back off, zero
		// means it is in place to attack, and above zero it has to close in.
		const int32_t range = linear_distance_to_best_point_of_attack(monster_index);
		const monster_data *target = try_get_monster_data(monster->target_monster_index);
		const object_data *target_object = object_of(target);
		bool moving_away = false;
		if (monster->flags & _monster_has_valid_target_location_flag) destination = monster->target_location;
		else if (target_object)
		{
			destination = position_of(target_object);
			world_point2d lead;
			// Heads for where aim_monster expects the target to be met; without an answer the
			// target's present place stands.
			if (!game_option(_game_option_uses_qdx_flag) && aim_monster(monster_index, monster->target_monster_index, &lead))
				destination = lead;
		}
		// True when the target is moving on a heading more than a quarter circle from the unit's
		// own.
		if (target) moving_away = target->action == _monster_action_moving && angular_difference(target->desired_yaw, monster->desired_yaw) > QUARTER_CIRCLE;

		if (range < 0)
		{
			world_point2d retreat;
			angle facing;
			// At this point destination is the target's place, so the call yields a point away
			// from it, which then replaces the destination.
			generate_point_of_retreat(monster_index, &destination, &retreat, &facing);
			destination = retreat;
			monster->flags |= _monster_is_retreating_flag;
			action = _monster_action_moving;
		}
		else
		{
			// A unit may have itself as its target. From 1301 on it then keeps its facing, since
			// there is no direction to turn to; from 1710 the same goes for a destination it
			// already stands on.
			const bool own_target = monster->target_monster_index == monster_index;
			if (version() == 1300 || (!own_target && (version() < 1710 || !same_point(destination, position))))
				turn_toward(monster, position, destination);
			action = range == 0 && definition->monster_class == _monster_class_missile &&
					(moving_away || !(monster->flags & _monster_did_not_get_targeting_solution_flag))
				? _monster_action_holding_for_attack
				: _monster_action_moving;
			const bool responding = monster->flags & _monster_responding_to_target_command_flag;
			if (responding || definition->monster_class != _monster_class_missile)
			{
				if (definition->monster_class == _monster_class_melee && (definition->hack_flags & _hack_mixes_missile_melee_behaviour_flag) &&
					!responding && enemy_distance >= definition->activation_distance)
				{
					// A melee unit that can also shoot stays and does so while the enemy is at or
					// beyond its activation distance, unless it was ordered to attack this target.
					action = _monster_action_holding_for_attack;
				}
			}
			else if (version() == 1300 || enemy_distance > definition->critical_distance ||
				!(definition->hack_flags & _hack_extra_aggressive_missile_flag))
			{
				// Missile units acting on their own hold their ground. The exception, from 1301
				// on, is the extra aggressive kind within its critical distance, which keeps the
				// action chosen above and may close in.
				action = _monster_action_holding_for_attack;
			}
		}
		if (monster->flags & _monster_needs_to_retreat_flag)
		{
			// The retreat is carried out once: the target and both retreat flags are dropped,
			// while the destination worked out above is kept. With a turning sequence the unit
			// begins by turning, otherwise it sets off directly.
			monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
			action = has_sequence(definition, _monster_sequence_turning) ? _monster_action_turning : _monster_action_moving;
			if (version() <= 1710) monster->flags &= ~_monster_has_looped_waypoints_flag;
			else monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
			monster->flags &= ~(_monster_needs_to_retreat_flag | _monster_is_retreating_flag);
		}
	}
	// 4.
	else if (!picking_up)
	{
		vael_assert(monster->waypoint_count>=0 && monster->waypoint_count<=MAXIMUM_WAYPOINTS_PER_MONSTER);
		if (monster->waypoint_count > 0)
		{
			vael_assert(monster->waypoint_index>=0 && monster->waypoint_index<monster->waypoint_count);
			const int16_t index = std::clamp<int16_t>(monster->waypoint_index, 0, int16_t(MAXIMUM_WAYPOINTS_PER_MONSTER - 1));
			destination = monster->waypoints[index];
			action = _monster_action_moving;
		}
		else if (monster->flags & _monster_has_final_desired_yaw_flag)
		{
			// No waypoints are left, just a facing to take up. The flag is cleared first so the
			// turn is not started again by the next path.
			monster->flags &= ~_monster_has_final_desired_yaw_flag;
			monster->desired_yaw = monster->final_desired_yaw;
			action = has_sequence(definition, _monster_sequence_turning) ? _monster_action_turning : _monster_action_moving;
		}
	}

	// 5. Charge and run (once, after the target's step: nothing before
	// reads the wish to run, and the step may drop the target it weighs).
	apply_charge_rule(monster_index, monster, definition, enemy_distance);
	if (version() >= 1301 && !(action == _monster_action_moving && (monster->extra_flags & _monster_wants_to_run_extra_flag)) &&
		monster->action == _monster_action_moving && monster->action_permutation == _monster_permutation_running)
	{
		if ((version() >= 1710 && (definition->flags & _monster_has_limited_charge_duration_flag)) ||
			(version() >= 1601 && version() < 1710 && !(definition->flags & _monster_can_extend_charge_duration_flag)))
		{
			// A running unit that no longer wishes to run falls back to walking. From 1710 this
			// needs the limited-charge flag; from 1601 to 1709 it spares units that can extend a
			// charge. Under 1301 to 1600 the unit runs on.
			monster->action_permutation = 0;
		}
	}

	// 6.
	monster->flags &= ~_monster_needs_new_path_flag;
	// Holding and turning need no path. With no action at all the unit goes on with what it was
	// doing.
	if (action != _monster_action_moving)
	{
		if (action != NONE) set_monster_action(monster_index, action, 0);
		return;
	}

	// 7. The path.
	monster->flags &= ~_monster_evading_obstacle_flag;
	monster->path_destination = destination;
	// The old path is given up before a new one is asked for, as the index below overwrites the
	// last reference the unit has to it.
	delete_path(&monster->path_index);
	path_variables variables = {};
	variables.flags = 0;
	variables.owner_object_index = monster->object_index;
	variables.terrain_impassability_flags = definition->terrain_impassability_flags;
	variables.p0 = position;
	variables.p1 = destination;
	int16_t path_index;
	do
	{
		// Flags are reset for each attempt, so what one attempt left in them does not steer the
		// next.
		variables.flags = 0;
		path_index = new_path(monster_index, &variables);
	} while (path_index == PATH_MUST_BE_RECOMPUTED);
	monster->path_index = path_index;
	// May change path_destination, so the length and the facing are taken after it.
	adjust_path_destination_for_obstacles(monster_index);
	// Longer segments are cut to 32767. When the count has run down, monster_moving_from_step_3
	// asks for another path, so a cut segment merely costs one more search.
	monster->path_segment_length = int16_t(std::min<int32_t>(INT16_MAX, distance_between(position, monster->path_destination)));
	if (version() < 1710 || !same_point(position, monster->path_destination)) turn_toward(monster, position, monster->path_destination);

	// 8.
	if (monster->path_segment_length > MINIMUM_DISTANCE_FROM_PATH_DESTINATION - 1 || (monster->flags & _monster_has_obstructed_path_flag))
	{
		// The wish to run decides first. Otherwise a unit already moving keeps its gait, and one
		// starting from another action walks, since its permutation may then mean something else,
		// such as an attack index.
		const int16_t permutation = (monster->extra_flags & _monster_wants_to_run_extra_flag) ? int16_t(_monster_permutation_running)
			: monster->action == _monster_action_moving                                  ? int16_t(monster->action_permutation)
																						 : int16_t(0);
		set_monster_action(monster_index, _monster_action_moving, permutation);
		return;
	}
	arrive(monster_index, monster, definition, object);
}

// ---------------------------------------------------------------- one tick of moving

int32_t monster_movement_speed(const monster_data *monster, const monster_definition *definition, int16_t terrain)
{
	// The result is 256 times the distance per tick, and callers divide. A modifier of 255 keeps
	// the base speed; base 20 with modifier 127 gives 20 * 128 = 2560, which is 10 per tick.
	int32_t speed = int32_t(monster->base_movement_speed) * (int32_t(definition->movement_modifiers[terrain]) + 1);
	if (monster->action_permutation == _monster_permutation_running && has_sequence(definition, _monster_sequence_running))
	{
		if (definition->hack_flags & _hack_unit_can_charge_flag)
		{
			// The percentage is a signed byte, and zero or less stands for a fifth more. From
			// 2560, a byte of 50 gives 3840 and a byte of 0 gives 3072.
			const int8_t percent = definition->terrain_costs[_terrain_cost_charge_percent];
			speed += percent <= 0 ? speed / 5 : speed * percent / 100;
		}
		else speed *= 2;
	}
	return speed;
}

namespace {

// Steps 4 to 10: a new animation frame's tick (every tick of a smooth
// mover). Out of line, as most ticks end before it.
[[gnu::noinline]] void monster_moving_on_frame(int16_t monster_index, monster_data *monster, const monster_definition *definition,
	object_data *object, bool smooth)
{
	// A unit that acts once per frame must do a whole frame's turning and walking then. At least
	// one tick is counted even if the shape reports none.
	const int32_t frame_ticks = smooth ? 1 : std::max<int32_t>(1, object->shape_ticks_per_frame);
	const world_point2d position = position_of(object);

	// 4.
	if (monster->ticks_until_updating <= 0)
	{
		monster->ticks_until_updating = TICKS_UNTIL_UPDATING_MONSTER_YAW;
		if (monster->action == _monster_action_moving)
		{
			// Before 1710 both coordinates had to differ, so a unit straight along one axis from
			// its destination did not refresh its facing here.
			const bool differs = version() < 1710 ? (monster->path_destination.x != position.x && monster->path_destination.y != position.y)
												  : !same_point(monster->path_destination, position);
			if (differs) turn_toward(monster, position, monster->path_destination);
		}
	}

	// 5. Turning.
	if (version() >= 1601 && same_point(position, monster->path_destination) && monster->target_monster_index == monster_index)
	{
		// A unit whose target is itself and which stands at its destination gives up turning and
		// keeps its present facing.
		monster->desired_yaw = object->location.yaw;
	}
	else
	{
		const int32_t difference = signed_angular_difference(object->location.yaw, monster->desired_yaw);
		// With a turning speed of 500 and 4 ticks to a frame the allowance is 2000. A difference
		// of 5000 then takes three frames: two turns of 2000, and the remaining 1000 is closed at
		// once.
		const int32_t allowance = int32_t(definition->turning_speed) * frame_ticks;
		if (std::abs(difference) > allowance)
		{
			const bool curves = (definition->hack_flags & _hack_turns_in_a_curve_flag) &&
				distance_between(position, monster->path_destination) >= CURVE_TURN_DISTANCE;
			int32_t direction = difference > 0 ? 1 : -1;
			if (curves && std::abs(difference) > HALF_CIRCLE) direction = -direction;
			object->location.yaw = angle(int32_t(object->location.yaw) + direction * allowance);
			// A unit holding for attack goes into turning however small the remaining angle,
			// whereas a walking one stops to turn just for large angles and if it has the
			// sequence. Smaller turns are made while walking.
			if (monster->action == _monster_action_holding_for_attack) set_monster_action(monster_index, _monster_action_turning, 0);
			else if (!curves && monster->action != _monster_action_turning && std::abs(difference) > STATIONARY_TURN_ANGULAR_CUTOFF &&
				has_sequence(definition, _monster_sequence_turning))
			{
				set_monster_action(monster_index, _monster_action_turning, 0);
			}
		}
		else
		{
			// Set exactly, not approached, since the stepping rule below tests the two facings for
			// equality.
			object->location.yaw = monster->desired_yaw;
			if (monster->action == _monster_action_turning) set_most_appropriate_monster_action(monster_index);
			else if (monster->action == _monster_action_aiming_attack)
			{
				// While aiming, the permutation holds the index of the chosen attack. It is saved
				// first because the change of action sets the permutation anew.
				const int16_t attack_index = monster->action_permutation;
				set_monster_action(monster_index, _monster_action_attacking, attack_index);
				if (monster->flags & _monster_will_use_special_ability_flag)
				{
					monster->flags = (monster->flags & ~_monster_will_use_special_ability_flag) | _monster_is_using_special_ability_flag;
				}
				const monster_attack_definition *attack = get_monster_attack_definition(monster_index, attack_index);
				const projectile_definition *projectile = attack ? get_projectile_definition(attack->projectile_type) : nullptr;
				monster_data *target = try_get_monster_data(monster->target_monster_index);
				const monster_definition *target_definition = definition_of(target);
				// A defender may block a melee blow that is not reflexive if it has the sequence,
				// is holding for attack, has this attacker as its own target and would soon strike
				// itself.
				if (projectile && (projectile->flags & _projectile_is_melee_attack_flag) && !(attack->flags & _monster_attack_is_reflexive_flag) &&
					(monster->flags & _monster_has_valid_target_index_flag) && !(monster->flags & _monster_has_valid_target_location_flag) &&
					target && has_sequence(target_definition, _monster_sequence_blocking) &&
					target->action == _monster_action_holding_for_attack && target->target_monster_index == monster_index &&
					target->attack_timer <= MAXIMUM_BLOCKING_ATTACK_TIMER)
				{
					// Read after the attack action has begun, so the length is that of the attack
					// now playing. 16 ticks give a block of 20; 26 give 30, which is too long, and
					// no block starts.
					const int32_t block_ticks = get_object_sequence_ticks(monster->object_index, 0) + BLOCK_KEY_FRAME_MARGIN;
					if (block_ticks >= MINIMUM_BLOCK_TICKS && block_ticks <= MAXIMUM_BLOCK_TICKS)
					{
						const int16_t target_index = monster->target_monster_index;
						set_monster_action(target_index, _monster_action_blocking, int16_t(block_ticks));
						int32_t bonus = BLOCKING_TIMER_BONUS;
						// The definition's own byte is added to the 30 and may be negative: a byte
						// of -10 gives 20, and one of -40 is raised to -29 and gives 1.
						if (target_definition->hack_flags & _hack_increased_chance_to_block_flag)
							bonus += std::max<int32_t>(MINIMUM_BLOCK_BYTE, target_definition->terrain_costs[_terrain_cost_block_bonus]);
						target->attack_timer = int16_t(target->attack_timer + bonus);
					}
				}
			}
		}
	}
	// Asked after the turning, because the turn itself may have changed the action; a unit that
	// has just stopped to turn must not take a step.
	if (monster->action != _monster_action_moving)
	{
		// 9.
		object->location.velocity = {0, 0, 0};
		return;
	}

	// 6. Stepping.
	stop_pausing_when_done(monster, object);
	uint32_t moved = 0;
	// Stays zero when no step is tried, and so tells step 8 that the row of obstructions was not
	// broken by a free step.
	int32_t speed = 0;
	// A unit not yet facing its way still steps while it has length left to walk, which makes it
	// turn on the move. A unit wishing to run but not yet running steps as well.
	if (object->location.yaw == monster->desired_yaw || (monster->flags & _monster_has_obstructed_path_flag) || monster->path_segment_length > 0 ||
		(version() >= 1301 && (monster->extra_flags & _monster_wants_to_run_extra_flag) && monster->action_permutation != _monster_permutation_running))
	{
		speed = monster_movement_speed(monster, definition, get_mesh_terrain_type(&position));
		// The ticks are multiplied in before the division, which keeps the fraction: a speed of
		// 640 over 4 ticks gives 10, where 2 per tick would give 8.
		const int32_t step = smooth ? speed / 256 : speed * frame_ticks / 256;
		const int32_t dx = wrap_sub(monster->path_destination.x, position.x), dy = wrap_sub(monster->path_destination.y, position.y);
		// Offsets outside 16 bits do not fit the velocity and could overflow the squares; so far
		// away the destination cannot be within one step anyway.
		const bool short_offset = dx >= INT16_MIN && dx <= INT16_MAX && dy >= INT16_MIN && dy <= INT16_MAX;
		if (short_offset && isqrt(uint32_t(squared(dx, dy))) < step)
		{
			// Less than one step remains, so the unit goes exactly to the destination. The zero
			// length makes the next tick ask for a new path, which is where arriving is noticed.
			object->location.velocity = {int16_t(dx), int16_t(dy), 0};
			monster->path_segment_length = 0;
		}
		else
		{
			const int32_t index = angle_to_trig_index(object->location.yaw);
			// The step follows the body's facing and not the line to the destination, so a unit
			// still turning walks an arc.
			object->location.velocity = {int16_t((step * cosine_table[index]) >> TRIG_SHIFT), int16_t((step * sine_table[index]) >> TRIG_SHIFT), 0};
			monster->path_segment_length = int16_t(std::max<int32_t>(INT16_MIN, monster->path_segment_length - step));
		}
		moved = move_monster_object(monster->object_index);
		if (!smooth)
		{
			const int32_t index = angle_to_trig_index(object->location.yaw);
			const int32_t per_tick = speed / 256;
			// The move used a velocity for the whole frame. What is left in the object is one
			// tick's share.
			object->location.velocity = {int16_t((per_tick * cosine_table[index]) >> TRIG_SHIFT), int16_t((per_tick * sine_table[index]) >> TRIG_SHIFT), 0};
		}
	}

	// 7. Footprints and splashes.
	if (!(definition->flags & (_monster_floats_flag | _monster_flies_flag)) &&
		!(moved & (_object_struck_object_flag | _object_struck_objects_flag | _object_struck_object_softly_flag | _object_struck_cell_flag)))
	{
		// Almost a quarter circle to one side of the facing, and on odd animation frames the
		// opposite side, so left and right feet alternate.
		angle foot_angle = angle(object->location.yaw - FOOT_ANGLE);
		if (object->shape_frame_index & 1) foot_angle = angle(foot_angle - HALF_CIRCLE);
		world_point2d foot = position_of(object);
		translate_point2d(&foot, object->radius / 2, foot_angle);
		if ((object->flags & _object_partially_under_media_flag) && !(object->flags & _object_wholly_under_media_flag))
		{
			const int16_t group = get_mesh_media_projectile_group_type(MEDIA_SPLASH_GROUP);
			if (group != NONE)
			{
				new_projectile_group_data request = {};
				// The epicenter is given as the origin: the splash appears at the foot on the
				// media's surface, not at the unit's centre. It has the unit's object as owner but
				// no owning unit.
				request.flags = _new_projectile_group_uses_epicenter_as_origin_flag;
				request.type = group;
				request.owner_object_index = monster->object_index;
				request.bounds_object_index = monster->object_index;
				request.owner_monster_index = NONE;
				request.epicenter = {foot.x, foot.y, get_mesh_height(&foot, _mesh_height_media)};
				get_monster_services()->new_projectile_group(&request);
			}
		}
		else if ((_valid_footprint_terrain_flags >> get_mesh_terrain_type(&foot)) & 1)
		{
			if (!(object->flags & _object_floats_on_land_flag))
			{
				uint8_t *texel = get_mesh_shadow_map_texel(&foot);
				// The draw comes from local_random and not vael_random, so the shared sequence of
				// draws does not move for a mere darkening of the ground.
				if (texel && *texel > FOOTPRINT_SHADOW_THRESHOLD) *texel = uint8_t(*texel - (FOOTPRINT_DARKENING + (local_random() & 3)));
			}
		}
	}

	// 8. What the move struck.
	if (moved & (_object_struck_object_flag | _object_struck_object_softly_flag))
	{
		const int16_t struck_index = move_object_struck_object_index(moved);
		const object_data *struck = get_object_data(struck_index);
		if (struck && struck->owner == _object_is_projectile)
		{
		}
		else if (struck && struck->owner == _object_is_flag)
		{
			// The push is twice the distance the unit covers in a tick: a speed of 2560 gives 2 *
			// 10 = 20.
			monster_bumped_flag(monster_index, struck_index, int16_t(2 * (speed / 256)));
		}
		else if (struck && struck->owner == _object_is_monster)
		{
			monster_data *other = try_get_monster_data(struck->owner_index);
			const bool is_allied = other && monsters_are_allied(monster, other);
			// An enemy in the way is a possible new target. An ally gets here too if the unit is
			// after some unit, and the target rules below then decide.
			if (other && (!is_allied || (monster->flags & _monster_has_valid_target_index_flag)))
			{
				// Running into someone ends the unit's own invisibility. The other one is revealed
				// just when it is not an ally.
				if (monster->extra_flags & _monster_is_invisible_extra_flag) set_monster_magical_invisibility(monster_index, false);
				if (!is_allied && (other->extra_flags & _monster_is_invisible_extra_flag)) set_monster_magical_invisibility(struck->owner_index, false);
				uint16_t flags = _switch_target_close_range_flag;
				// A commanded target may be given up when two objects stop the unit while it faces
				// within 45 degrees of where it wants to go, as it is then truly stuck and not
				// just turning.
				if ((moved & _object_struck_objects_flag) && angular_difference(object->location.yaw, monster->desired_yaw) <= COMMAND_OVERRIDE_FACING)
					flags |= _switch_target_command_override_flag;
				if (try_and_switch_target_indexes(monster_index, struck->owner_index, flags))
				{
					// The gait of the approach is reset with the new target. Missile units keep
					// their action, while the rest stand and make ready to strike.
					monster->action_permutation = 0;
					if (definition->monster_class != _monster_class_missile) set_monster_action(monster_index, _monster_action_holding_for_attack, 0);
				}
			}
			else if (other && other->action == _monster_action_moving && !(struck->flags & _object_pausing_for_obstacle_to_move_flag))
			{
				// Waits for an ally that is itself walking and will likely clear the way. An ally
				// already pausing is not waited for, or two units could stand waiting for each
				// other.
				start_pausing(monster, object);
			}
			else count_repeated_obstruction(monster, object);
		}
		else count_repeated_obstruction(monster, object);
	}
	else if (speed) monster->repeated_obstruction_count = 0;

	// The unit walked off the map. It is hidden and marked, and monster_moving makes units that
	// still target it drop it because of that mark.
	if (moved & _object_struck_edge_of_mesh_flag)
	{
		object->flags |= _object_is_invisible_flag;
		monster->flags |= _monster_has_left_the_mesh_flag;
		if (version() >= 1701)
		{
			// From 1701 its own targets are forgotten as well. This comes before the death
			// procedures below, so they see a unit without targets.
			monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
			monster->target_monster_index = NONE;
			monster->aggressor_monster_index = NONE;
			monster->deferred_target_index = NONE;
		}
		call_monster_died_procs(monster_index, _monster_died_clear_presets_flag);
	}

	// 10. Contrails.
	if ((definition->flags & _monster_leaves_contrail_flag) && (object->flags & _object_animation_new_frame_flag))
	{
		const int16_t copy = duplicate_object(monster->object_index);
		// The copy is handed to a fade that is to remove it. If no fade could be started, nothing
		// would do so, and from 1301 on it is deleted here.
		if (copy != NONE && get_monster_services()->fade_object(true, copy, 0, MONSTER_CONTRAIL_FADE_OUT_TIME) == NONE && version() >= 1301)
		{
			delete_object(copy);
		}
	}
}

// Step 3, then 4 to 10 on a new frame.
inline void monster_moving_from_step_3(int16_t monster_index, monster_data *monster, const monster_definition *definition, object_data *object)
{
	const bool smooth = is_smooth_mover(monster, definition);
	// A segment that is used up asks for the next path. That path is made outside this function,
	// so the rest of the tick still goes on.
	if (monster->action == _monster_action_moving && monster->path_segment_length <= 0) monster->flags |= _monster_needs_new_path_flag;
	if (monster->ticks_until_updating > 0) monster->ticks_until_updating = int8_t(monster->ticks_until_updating - 1);
	// The yaw countdown above runs on each tick, but anything that turns or moves a unit with
	// ordinary animation waits for the frame to change.
	if (!smooth && !(object->flags & _object_animation_new_frame_flag)) return;
	monster_moving_on_frame(monster_index, monster, definition, object, smooth);
}

// Step 1's drop of a target that cannot be reached.
[[gnu::noinline]] void drop_unreachable_target(int16_t monster_index, monster_data *monster)
{
	// All three target flags go, so the unit does not return here for the same target, and its
	// tick ends idle.
	monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
	set_monster_action(monster_index, _monster_action_idle, 0);
}

// Step 2's attack, then step 3 on unless it ends the tick.
[[gnu::noinline]] void monster_moving_attack(int16_t monster_index, monster_data *monster, const monster_definition *definition, object_data *object)
{
	// A successful attempt ends the tick, as the unit now has another action and must not be
	// turned or moved under the old one.
	if (try_monster_attack(monster_index)) return;
	if (version() == 1690)
	{
		// In 1690 alone a failed attempt is made a second time, except by a unit that targets
		// itself, whose tick ends here without movement.
		if (monster->target_monster_index == monster_index) return;
		if (try_monster_attack(monster_index)) return;
	}
	monster_moving_from_step_3(monster_index, monster, definition, object);
}

} // namespace

void monster_moving(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	object_data *object = object_of(monster);
	if (!monster || !definition || !object) return;
	// For callers that have just the index. The form below takes records already looked up, which
	// the caller must have checked for null.
	monster_moving(monster_index, monster, definition, object);
}

// The common tick (no target to drop, no attack to try, no new frame)
// calls nothing.
void monster_moving(int16_t monster_index, monster_data *monster, const monster_definition *definition, object_data *object)
{
	// 1. A target that cannot be reached is dropped.
	constexpr uint32_t has_target = _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
	if ((monster->flags & has_target) == has_target)
	{
		const monster_data *target = try_get_monster_data(monster->target_monster_index);
		// A target that no longer exists and one that has walked off the map are treated alike.
		const bool left = !target || (target->flags & _monster_has_left_the_mesh_flag);
		// 1300 ignores the definition's flag, so there no melee unit can keep a flying target.
		const bool can_target_flying = version() != 1300 && (definition->more_hack_flags & _more_hack_can_target_flying_flag);
		// The target's definition only matters to a melee unit that cannot reach fliers.
		const monster_definition *target_definition =
			definition->monster_class == _monster_class_melee && !can_target_flying ? definition_of(target) : nullptr;
		const bool out_of_reach = target_definition && (target_definition->flags & _monster_flies_flag);
		if (left || out_of_reach)
		{
			drop_unreachable_target(monster_index, monster);
			return;
		}
	}

	// 2. An attack ends the tick.
	if ((monster->action == _monster_action_moving || monster->action == _monster_action_holding_for_attack) &&
		(monster->flags & (_monster_has_valid_target_flag | _monster_has_valid_target_index_flag)) && monster->attack_timer <= 0 &&
		!(monster->flags & _monster_needs_to_retreat_flag))
	{
		monster_moving_attack(monster_index, monster, definition, object);
		return;
	}

	// 3.
	monster_moving_from_step_3(monster_index, monster, definition, object);
}

// ---------------------------------------------------------------- obstruction tests

int16_t check_for_object_obstruction(int16_t source_object_index, const world_point3d *origin, const world_point3d *target,
	world_distance maximum_check_distance, angle pitch, bool check_pitch, bool dont_shoot_over_friendlies, bool guided_projectile)
{
	if (!mesh_is_loaded()) return NONE;
	const object_data *source = get_object_data(source_object_index);
	bool flat = false;
	if (source && source->owner == _object_is_monster)
	{
		const monster_definition *definition = definition_of(try_get_monster_data(source->owner_index));
		// For such units distance is measured along the ground, so a difference in height does not
		// use up any of the check distance.
		flat = definition && (definition->flags & _monster_holds_with_clear_shot_flag);
	}
	const world_point2d origin2 = {origin->x, origin->y}, target2 = {target->x, target->y};
	const int32_t full = flat ? distance2d(&origin2, &target2) : distance3d(origin, target);
	// Objects beyond either the target or the maximum check distance do not count as being in the
	// way.
	const int32_t check = std::min(maximum_check_distance, full);
	world_point3d end = *target;
	if (full > 0)
	{
		// Cuts the line to the checked length. With a full length of 4000, a check of 1000 and an
		// x offset of 2000, the end lies 500 from the origin on x. A zero length keeps the target
		// as the end and avoids dividing by zero.
		end.x = wrap_add(origin->x, wrap_div(wrap_mul(wrap_sub(target->x, origin->x), check), full));
		end.y = wrap_add(origin->y, wrap_div(wrap_mul(wrap_sub(target->y, origin->y), check), full));
		end.z = wrap_add(origin->z, wrap_div(wrap_mul(wrap_sub(target->z, origin->z), check), full));
	}
	const world_point2d end2 = {end.x, end.y};
	const angle line_pitch = angle(int16_t(pitch) / 4);
	const int32_t tangent = tangent_table[angle_to_trig_index(line_pitch)];

	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// The box takes one more cell on each side, because an object in a neighbouring cell can reach
	// across the edge into the line.
	const int32_t x0 = std::max(0, std::min(origin2.x, end2.x) / WORLD_ONE - 1), x1 = std::min(width - 1, std::max(origin2.x, end2.x) / WORLD_ONE + 1);
	const int32_t y0 = std::max(0, std::min(origin2.y, end2.y) / WORLD_ONE - 1), y1 = std::min(height - 1, std::max(origin2.y, end2.y) / WORLD_ONE + 1);
	int16_t best = NONE;
	// Starts at the checked length and shrinks with each find, so the object returned is the one
	// whose centre is nearest the origin.
	int32_t best_distance = check;
	// A segment's closest point to a centre lies in the segment's box, so a
	// centre farther than its reach from the box on either axis fails the
	// reach test. That holds while the segment's coordinates are small enough
	// for the closest point to be computed without wrapping (a centre anywhere
	// then differs from it by more than the reach, or by more than the short
	// range), and for a reach below the short range.
	constexpr int32_t BOX_LIMIT = 1 << 20;
	const bool boxed = std::abs(origin2.x) <= BOX_LIMIT && std::abs(origin2.y) <= BOX_LIMIT && std::abs(end2.x) <= BOX_LIMIT
		&& std::abs(end2.y) <= BOX_LIMIT;
	const int32_t box_x0 = std::min(origin2.x, end2.x), box_x1 = std::max(origin2.x, end2.x);
	const int32_t box_y0 = std::min(origin2.y, end2.y), box_y1 = std::max(origin2.y, end2.y);
	const int32_t reach_base = 256 + (guided_projectile ? 512 : 0);
	// The box lies on the loaded mesh: its cells are read in place.
	const mesh_cell *cells = get_mesh_cells();
	for (int32_t y = y0; y <= y1; ++y)
	{
		for (int32_t x = x0; x <= x1; ++x)
		{
			int32_t guard = 0;
			for (int16_t index = cells[x + y * width].first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				const int16_t candidate = index;
				index = object->next_object_index;
				// The source is left out, since its own body lies at the origin and would block
				// every shot.
				if (!(object->flags & _object_is_solid_flag) || (object->flags & _object_is_invisible_flag) || candidate == source_object_index) continue;
				const world_point2d center = position_of(object);
				const int32_t reach = object->radius + reach_base;
				if (boxed && reach <= INT16_MAX - 1
					&& (center.x > box_x1 + reach || center.x < box_x0 - reach || center.y > box_y1 + reach || center.y < box_y0 - reach))
				{
					continue;
				}
				// distance >= min(check, best_distance), mostly without the root.
				if (distance2d_exceeds(&origin2, &center, std::min(check, best_distance) - 1)) continue;
				world_point2d closest;
				if (!closest_point_on_line_segment2d(&center, &origin2, &end2, &closest)) continue;
				if (distance2d_exceeds(&closest, &center, reach)) continue;
				// With dont_shoot_over_friendlies a unit near the line blocks whatever its height,
				// and the test does not ask which side it is on. Other objects may still be passed
				// above or below.
				if (check_pitch && !(object->owner == _object_is_monster && dont_shoot_over_friendlies))
				{
					// A vertical line has no usable tangent, and the object is passed over.
					// check_for_ground_obstruction takes the same case as blocked.
					if (tangent == INT32_MIN) continue;
					const int32_t along = distance2d(&origin2, &closest);
					const int32_t line_height = wrap_add(origin->z, int32_t((int64_t(along) * tangent) >> TRIG_SHIFT));
					// The line blocks where it passes through the body, from height0 to height1,
					// at the point nearest the object's centre. An arrow that is above the head by
					// then goes free.
					if (line_height < object->location.position.z + object->height0 || line_height > object->location.position.z + object->height1) continue;
				}
				best = candidate;
				best_distance = distance2d(&origin2, &center);
			}
		}
	}
	return best;
}

namespace {

// Whether every sample of a line of fire lies at or above the ground without
// reading the ground at each. Within a cell away from the last row and
// column get_mesh_height gives three of the cell's corners weighted by
// fractions that sum to at most one, rounded down, so never more than the
// highest corner (an unrendered cell's height is counted too). Without
// wrapping the samples lie between the first and the last, and the line's
// height along them is monotonic: the line clears the ground when the lower
// of its two ends is at or above the highest corner of the cells they span.
// False when the samples may leave those cells or wrap: then they are read.
bool samples_clear_ground(const world_point3d *origin, const world_point2d &origin2, const world_point2d &target2, int32_t length,
	int32_t reach, int32_t tangent)
{
	constexpr int32_t COORDINATE_LIMIT = 1 << 20, DELTA_LIMIT = 1 << 16, TANGENT_LIMIT = 1 << 20;
	const int32_t dx = wrap_sub(target2.x, origin2.x), dy = wrap_sub(target2.y, origin2.y);
	// Outside these limits the sums below might wrap. Answering false costs nothing but time: the
	// caller then reads the ground at its samples.
	if (origin2.x < 0 || origin2.x > COORDINATE_LIMIT || origin2.y < 0 || origin2.y > COORDINATE_LIMIT || origin->z < -COORDINATE_LIMIT
		|| origin->z > COORDINATE_LIMIT || dx < -DELTA_LIMIT || dx > DELTA_LIMIT || dy < -DELTA_LIMIT || dy > DELTA_LIMIT
		|| tangent < -TANGENT_LIMIT || tangent > TANGENT_LIMIT)
	{
		return false;
	}
	// The last sample lies one subdivision short of the reach, so the target's own spot is not
	// tested. With a reach of 1600 and 16 subdivisions it would be at 1500.
	const int32_t last_along = reach * (GROUND_CHECK_SUBDIVISIONS - 1) / GROUND_CHECK_SUBDIVISIONS;
	world_point2d last = origin2;
	if (length > 0)
	{
		last.x = wrap_add(origin2.x, wrap_div(wrap_mul(dx, last_along), length));
		last.y = wrap_add(origin2.y, wrap_div(wrap_mul(dy, last_along), length));
	}
	// The line is straight, so its lowest point is at one of its ends: the origin when it rises,
	// the last sample when it falls.
	const int32_t lowest = std::min(origin->z, wrap_add(origin->z, int32_t((int64_t(last_along) * tangent) >> TRIG_SHIFT)));
	const mesh_cell_array &array = *loaded_mesh_cells;
	const int32_t x0 = std::min(origin2.x, last.x) >> WORLD_FRACTIONAL_BITS, x1 = std::max(origin2.x, last.x) >> WORLD_FRACTIONAL_BITS;
	const int32_t y0 = std::min(origin2.y, last.y) >> WORLD_FRACTIONAL_BITS, y1 = std::max(origin2.y, last.y) >> WORLD_FRACTIONAL_BITS;
	// The corners at x1 + 1 and y1 + 1 are read below, so the span must end before the last column
	// and row.
	if (x0 < 0 || y0 < 0 || x1 >= array.width - 1 || y1 >= array.height - 1) return false;
	for (int32_t y = y0; y <= y1 + 1; ++y)
	{
		const mesh_cell *row = array.cells + y * array.width;
		for (int32_t x = x0; x <= x1 + 1; ++x)
		{
			if (row[x].height > lowest) return false;
			// The loop goes one past the span for the corners, but those outer cells hold no
			// sample, so whether they are rendered does not matter.
			if (x <= x1 && y <= y1 && (row[x].flags & _mesh_cell_is_not_rendered_flag) && NONRENDERED_CELL_HEIGHT > lowest) return false;
		}
	}
	return true;
}

} // namespace

void check_for_ground_obstruction(const world_point3d *origin, const world_point3d *target, angle pitch, bool *obstructed,
	const object_definition *projectile_object_definition)
{
	*obstructed = false;
	if (!mesh_is_loaded()) return;
	// Without a definition the projectile is taken to fall, which means the shorter pitch estimate
	// and the default distance.
	const bool falls = !projectile_object_definition || projectile_object_definition->gravity < 0;
	// A falling projectile is checked along half its launch pitch, as its path bends down. One
	// that does not fall keeps its pitch.
	const angle estimate = falls ? angle(int16_t(pitch) / 2) : pitch;
	const int32_t tangent = tangent_table[angle_to_trig_index(estimate)];
	if (tangent == INT32_MIN)
	{
		// Straight up or down: no tangent; count it as blocked.
		*obstructed = true;
		return;
	}
	const world_point2d origin2 = {origin->x, origin->y}, target2 = {target->x, target->y};
	const int32_t check_distance = falls ? DEFAULT_GROUND_CHECK_DISTANCE : NONFALLING_GROUND_CHECK_DISTANCE;
	const int32_t length = distance2d(&origin2, &target2);
	const int32_t reach = std::min(length, check_distance);
	// Settles most shots over open ground without reading heights. False here is no verdict; the
	// samples decide.
	if (samples_clear_ground(origin, origin2, target2, length, reach, tangent)) return;
	for (int32_t k = 0; k < GROUND_CHECK_SUBDIVISIONS; ++k)
	{
		const int32_t along = reach * k / GROUND_CHECK_SUBDIVISIONS;
		world_point2d point = origin2;
		if (length > 0)
		{
			point.x = wrap_add(origin2.x, wrap_div(wrap_mul(wrap_sub(target2.x, origin2.x), along), length));
			point.y = wrap_add(origin2.y, wrap_div(wrap_mul(wrap_sub(target2.y, origin2.y), along), length));
		}
		const int32_t line_height = wrap_add(origin->z, int32_t((int64_t(along) * tangent) >> TRIG_SHIFT));
		// Strictly below: a line that just touches the ground is clear. The first sample, at k =
		// 0, is the origin itself, so a shot from under the ground is blocked at once.
		if (line_height < get_mesh_height(&point, _mesh_height_ground))
		{
			*obstructed = true;
			return;
		}
	}
}

// ---------------------------------------------------------------- retreat and smooth velocity

bool generate_point_of_retreat(int16_t monster_index, const world_point2d *dangerous_point, world_point2d *point_of_retreat,
	angle *facing_of_retreat)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = object_of(monster);
	if (!object || !mesh_is_loaded()) return false;
	const world_point2d position = position_of(object);
	int32_t push_x = 0, push_y = 0;
	bool pushed = false;
	// A danger on the unit's own spot has no direction to flee from and is left out, as are units
	// standing there below.
	bool has_danger = dangerous_point && !same_point(*dangerous_point, position);
	angle away_from_danger = 0;
	if (has_danger)
	{
		away_from_danger = arctangent(wrap_sub(position.x, dangerous_point->x), wrap_sub(position.y, dangerous_point->y));
		const int32_t index = angle_to_trig_index(away_from_danger);
		push_x += (DANGER_RETREAT_WEIGHT * cosine_table[index]) >> TRIG_SHIFT;
		push_y += (DANGER_RETREAT_WEIGHT * sine_table[index]) >> TRIG_SHIFT;
		pushed = true;
	}
	const int32_t cell_x = position.x >> WORLD_FRACTIONAL_BITS, cell_y = position.y >> WORLD_FRACTIONAL_BITS;
	// The scan is a square of cells around the unit, cut at the map's edges.
	for (int32_t y = std::max(0, cell_y - RETREAT_SCAN_RADIUS); y <= std::min(get_mesh_height_in_cells() - 1, cell_y + RETREAT_SCAN_RADIUS); ++y)
	{
		for (int32_t x = std::max(0, cell_x - RETREAT_SCAN_RADIUS); x <= std::min(get_mesh_width() - 1, cell_x + RETREAT_SCAN_RADIUS); ++x)
		{
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *other = get_object_data(index);
				if (!other) break;
				const int16_t other_index = index;
				index = other->next_object_index;
				if (other_index == monster->object_index || other->owner != _object_is_monster || !(other->flags & _object_is_solid_flag) ||
					(other->flags & _object_is_invisible_flag))
				{
					continue;
				}
				const monster_data *other_monster = try_get_monster_data(other->owner_index);
				if (!other_monster) continue;
				const world_point2d there = position_of(other);
				if (same_point(there, position)) continue;
				// The push depends on who the other is and not on how far away: within the scanned
				// square a near and a distant enemy weigh the same.
				const int32_t weight = monsters_are_allied(monster, other_monster) ? ALLIED_RETREAT_WEIGHT : ENEMY_RETREAT_WEIGHT;
				const int32_t index_away = angle_to_trig_index(arctangent(wrap_sub(position.x, there.x), wrap_sub(position.y, there.y)));
				// The pushes add up as a vector. A danger due east gives -1024 on x, and an ally
				// due west gives +256 back, so the sum of -768 still leads west.
				push_x += (weight * cosine_table[index_away]) >> TRIG_SHIFT;
				push_y += (weight * sine_table[index_away]) >> TRIG_SHIFT;
				pushed = true;
			}
		}
	}
	// No push, or pushes that cancel out, give facing 0 instead of the arctangent of nothing.
	angle facing = (push_x == 0 && push_y == 0) ? angle(0) : arctangent(push_x, push_y);
	if (has_danger)
	{
		// Neighbours may bend the retreat by at most 60 degrees from straight away from the
		// danger, so a crowd behind the unit cannot drive it back into it.
		const int32_t difference = signed_angular_difference(away_from_danger, facing);
		if (difference > RETREAT_FACING_LIMIT) facing = angle(away_from_danger + RETREAT_FACING_LIMIT);
		else if (difference < -RETREAT_FACING_LIMIT) facing = angle(away_from_danger - RETREAT_FACING_LIMIT);
	}
	world_point2d point = position;
	translate_point2d(&point, RETREAT_DISTANCE, facing);
	// Near an edge the point is pulled onto the map and the retreat becomes shorter, though the
	// facing returned is unchanged.
	point.x = std::clamp(point.x, 0, get_mesh_width() * WORLD_ONE - 1);
	point.y = std::clamp(point.y, 0, get_mesh_height_in_cells() * WORLD_ONE - 1);
	if (point_of_retreat) *point_of_retreat = point;
	if (facing_of_retreat) *facing_of_retreat = facing;
	// Tells whether anything pushed at all. When nothing did, the point and facing are written all
	// the same, for facing 0.
	return pushed;
}

// The velocity of a walking unit for one tick, worked out from its facing and terrain without
// moving it or writing to its records. Whatever is no moving unit gets zero.
void find_monster_smooth_velocity(int16_t object_index, world_vector3d *velocity)
{
	*velocity = {0, 0, 0};
	const object_data *object = get_object_data(object_index);
	const monster_data *monster = object && object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
	const monster_definition *definition = definition_of(monster);
	// A definition is found through the unit, so once it is present the unit is too and can be
	// read here.
	if (!definition || monster->action != _monster_action_moving) return;
	const world_point2d position = position_of(object);
	// The terrain rule of monster_movement_speed without its gain for running, so a running unit
	// is reported at its walking speed.
	const int32_t speed = int32_t(monster->base_movement_speed) * (int32_t(definition->movement_modifiers[get_mesh_terrain_type(&position)]) + 1) / 256;
	const int32_t index = angle_to_trig_index(object->location.yaw);
	*velocity = {int16_t((speed * cosine_table[index]) >> TRIG_SHIFT), int16_t((speed * sine_table[index]) >> TRIG_SHIFT), 0};
}
