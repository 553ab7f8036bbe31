// harass_handler: a band of light units ('girl') that pick up objects to
// throw, keep to the edge of enemy clusters, circle them, retreat when
// caught in front of them and attack when they can: eleven states per unit,
// in a normal variant deciding every unit on every trigger and a timid one
// ('timd', read every trigger) deciding a unit when its own delay runs out.
//
// The band is fixed at the first trigger and only shrinks; its 1064-byte
// '#glo' record is big-endian field by field (byte-swap description below),
// checked whenever read back (unit count, unit indexes, sought objects); a
// bad one is started afresh with an error line. Every order carries -2; a
// zero reach ends the timid variant's trigger with an error line.
#include <algorithm>
#include <type_traits>

#include "command_verbs.h"
#include "errors.h"
#include "game.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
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

constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr int16_t PLANNER = ATTACK_PLANNER_COMMAND_IDENTIFIER;
constexpr int32_t MAXIMUM_MONSTERS_PER_HARASS_GROUP = 64;
constexpr int32_t DEFAULT_VISIBILITY_RADIUS = 20480, DEFAULT_DISTANCE_TO_LOOK_FOR_PROJECTILES = 20480;
constexpr world_distance WAYPOINT_WANDER_RADIUS = 2560;
// A unit counts as near an enemy while it is no more than REACH_MARGIN outside that enemy's radius
// plus range, or anywhere inside it.
constexpr int64_t MINIMUM_CIRCLING_RADIUS = 3072, CIRCLING_PAD = 1024, REACH_MARGIN = 1023;
constexpr int32_t SPEED_VERSION = 1510; // above it the unit's own speed

enum : uint32_t
{
	_globals_initialized_flag = 1,
	_globals_has_waypoint_flag = 2
};

enum : uint16_t
{
	_harass_unit_carrying_item_flag = 1,
	_harass_unit_cant_carry_item_flag = 2,
	_harass_unit_in_enemy_range_flag = 4
};

// These numbers are stored in the saved record, and the check in harass_action_proc relies on idle
// being first and heading for the waypoint last, so the order has to stay.
enum : int16_t
{
	_harass_state_idle,
	_harass_state_picking_up_item_to_throw,
	_harass_state_returning_to_waypoint,
	_harass_state_circling_around_enemy,
	_harass_state_attacking_enemy,
	_harass_state_suiciding_enemy,
	_harass_state_retreating_from_enemy,
	_harass_state_fleeing,
	_harass_state_looking_for_item,
	_harass_state_moving_in,
	_harass_state_heading_for_waypoint
};

// Index and identifier are kept together because an index alone could come to mean another unit;
// drop_lost_units asks for both. The delay counts triggers and is used by the timid variant.
struct harass_unit_data
{
	int16_t monster_index, monster_identifier, last_vitality, state, sought_object_index;
	uint16_t flags;
	int16_t fear_countdown, delay;
};

// Saved as a whole, so the explicit pad fields matter: a new field must also enter the byte-swap
// description and the size assertions below.
struct harass_globals
{
	int16_t action_index, pad0;
	int32_t visibility_radius, projectile_search_radius, distance_before_committing_to_the_attack;
	int16_t suicide_fraction, retreat_fraction, delay_before_reevaluating, team_index, unit_count, pad1;
	harass_unit_data units[MAXIMUM_MONSTERS_PER_HARASS_GROUP];
	world_point2d waypoint;
	uint32_t flags;
};
// Unique representations mean there are no hidden padding bytes, so the description can name every
// byte of the record.
static_assert(sizeof(harass_unit_data) == 16 && std::has_unique_object_representations_v<harass_unit_data>);
static_assert(sizeof(harass_globals) == 1064 && std::has_unique_object_representations_v<harass_globals>);
// The entries follow the fields in order: 4 bytes for the first pair, 12 for the distances, 12 for
// the six short fields, 64 units of 16 bytes, then 8 for the waypoint and 4 for the flags, 1064 in
// all.
constexpr byte_swap_code harass_globals_codes[] = {_begin_bs_array, 1, _2byte, _2byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_MONSTERS_PER_HARASS_GROUP, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _end_bs_array,
	_4byte, _4byte, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(harass_globals_codes) == sizeof(harass_globals));

bool harass_globals_valid(const harass_globals &globals)
{
	// The count is checked first because it bounds the loop over the units.
	if (globals.unit_count < 0 || globals.unit_count > MAXIMUM_MONSTERS_PER_HARASS_GROUP) return false;
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		const harass_unit_data &unit = globals.units[n];
		// NONE is accepted for both indexes. States are not checked here; the two variants of
		// harass_action_proc meet an unexpected one with their own tests.
		if (unit.monster_index < -1 || unit.monster_index >= MAXIMUM_MONSTERS_PER_MAP) return false;
		if (unit.sought_object_index < -1 || unit.sought_object_index >= MAXIMUM_OBJECTS_PER_MAP) return false;
	}
	return true;
}

const monster_definition *definition_of(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster ? get_monster_definition(monster->type) : nullptr;
}

world_point2d position_of(int16_t monster_index)
{
	return map_action_unit_position(monster_index);
}

angle direction(const world_point2d &from, const world_point2d &to)
{
	return arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

world_point2d moved(const world_point2d &origin, int64_t distance, angle theta)
{
	const int32_t index = angle_to_trig_index(theta);
	return {wrap_add(origin.x, int32_t((distance * cosine_table[index]) >> TRIG_SHIFT)), wrap_add(origin.y, int32_t((distance * sine_table[index]) >> TRIG_SHIFT))};
}

bool carries(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster && monster->carrying_object_index != NONE;
}

// The whole group is judged by its one monster_type.
bool missile_group(const spatial_group *group)
{
	const monster_definition *definition = get_monster_definition(group->monster_type);
	return definition && definition->monster_class == _monster_class_missile;
}

// Sends one unit to one point under the planner's identifier; a facing is passed together with the
// final facing flag by the callers that want one.
void move_unit(int16_t monster_index, const world_point2d &point, uint16_t flags = 0, angle facing = 0)
{
	const command_movement_data data = {flags, 0, facing, 0};
	world_access.handle_movement_command(PLANNER, &data, 1, &monster_index, 1, &point);
}

void attack_group(int16_t monster_index, const world_point2d &center, int32_t radius)
{
	const attack_ai_configuration configuration = {0, center, radius};
	attack_with_monster_indexes(&monster_index, 1, &configuration);
}

void guard(int16_t monster_index)
{
	const command_general_data data = {0, _command_general_guard};
	world_access.handle_general_command(PLANNER, &data, 1, &monster_index);
}

// Accepts null, so the result of get_object_data can be passed straight in.
bool dormant_projectile(const object_data *object)
{
	return object && object->owner == _object_is_dormant_projectile && !(object->flags & _object_is_invisible_flag);
}

// The object a unit goes to pick up, NONE without one: live, visible dormant
// projectiles within the search radius whose volume is the unit's. The
// normal variant leaves out what another band member seeks and prefers
// explosives, then lethal objects, then others, each the nearest; the timid
// variant's preference is its own (below).
int16_t look_for_item(const harass_globals &globals, int16_t unit_index, bool timid, int64_t *found_distance)
{
	const int16_t monster_index = globals.units[unit_index].monster_index;
	const monster_definition *definition = definition_of(monster_index);
	if (!definition) return NONE;
	const world_point2d at = position_of(monster_index);
	const int64_t radius = globals.projectile_search_radius;
	int16_t best = NONE;
	int16_t best_class = NONE;
	int64_t best_distance = 0;
	for (int16_t index = 0; index < get_object_count(); ++index)
	{
		const object_data *object = get_object_data(index);
		if (!dormant_projectile(object)) continue;
		const int64_t dx = int64_t(object->location.position.x) - at.x, dy = int64_t(object->location.position.y) - at.y;
		// The box test comes before the squares and keeps them in range: offsets up to 2147483647
		// have squares whose sum still fits 64 bits, while the full difference of two coordinates
		// could overflow when squared.
		if (dx > radius || dx < -radius || dy > radius || dy < -radius || dx * dx + dy * dy > radius * radius) continue;
		const projectile_definition *projectile = get_projectile_definition(object->owner_index);
		// The volume must match exactly; a smaller object is passed over as well.
		if (!projectile || projectile->volume != definition->desired_projectile_volume) continue;
		if (!timid)
		{
			bool sought = false;
			// What this unit itself seeks does not count as taken, so it can choose the same
			// object again.
			for (int16_t n = 0; n < globals.unit_count && !sought; ++n) sought = n != unit_index && globals.units[n].sought_object_index == index;
			if (sought) continue;
		}
		const int64_t distance = dx * dx + dy * dy;
		const int16_t kind = projectile->projectile_class;
		// In the timid variant the outcome depends on the order of the object indexes. A lethal
		// object replaces the current best unless that is an explosive and nearer, so of two
		// lethal ones the later is kept even if farther. An explosive beats anything but a nearer
		// explosive, and other kinds win by being nearer.
		bool better;
		if (best == NONE) better = true;
		else if (!timid)
		{
			// Rank decides before distance: an explosive at the edge of the search radius beats a
			// lethal object at the unit's feet.
			auto rank = [](int16_t c) { return c == _projectile_class_explosive_object ? 0 : c == _projectile_class_lethal_object ? 1 : 2; };
			better = rank(kind) < rank(best_class) || (rank(kind) == rank(best_class) && distance < best_distance);
		}
		else if (kind == _projectile_class_lethal_object) better = !(best_class == _projectile_class_explosive_object && best_distance < distance);
		else if (kind == _projectile_class_explosive_object) better = best_class != _projectile_class_explosive_object || distance < best_distance;
		else better = distance < best_distance;
		if (better) best = index, best_class = kind, best_distance = distance;
	}
	// This is the squared distance, and zero when nothing was found; the caller takes the root.
	if (found_distance) *found_distance = best_distance;
	return best;
}

void pick_up(int16_t monster_index, int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return;
	// The order carries the object's identifier beside its index, so that it names this object and
	// not just a slot.
	const command_pick_up_data data = {0, 0, object_index, object->identifier};
	world_access.handle_pick_up_command(PLANNER, &data, 1, &monster_index);
}

} // namespace

// Nearness is measured to the centre of the group, while the timid search below measures to the
// edge of its reach. The group is copied out only when one is found; otherwise the caller's copy
// is unchanged.
bool find_closest_enemy_group(const world_point2d *position, int16_t team_index, world_distance visibility_radius, spatial_group *group)
{
	const spatial_group *best = nullptr;
	world_distance best_distance = 0;
	for (const spatial_group *candidate = get_first_spatial_group(); candidate; candidate = get_next_spatial_group(candidate))
	{
		if (!is_enemy_group(candidate, team_index)) continue;
		const world_distance distance = distance2d(position, &candidate->center);
		if (distance >= visibility_radius) continue;
		if (!best || distance < best_distance) best = candidate, best_distance = distance;
	}
	if (best) *group = *best;
	return best != nullptr;
}

// Leaves out only groups of the given team, so groups of allied teams are considered too. The four
// results are written only when it returns true.
bool find_closest_timid_enemy_group(const world_point2d *position, int16_t team_index, world_distance visibility_radius, world_point2d *enemy_center,
	angle *enemy_facing, int32_t *enemy_attack_radius, world_distance *distance)
{
	const spatial_group *best = nullptr;
	int64_t best_value = 0;
	world_distance best_distance = 0;
	for (const spatial_group *candidate = get_first_spatial_group(); candidate; candidate = get_next_spatial_group(candidate))
	{
		if (candidate->team_index == team_index) continue;
		const world_distance d = distance2d(position, &candidate->center);
		if (d >= visibility_radius) continue;
		// Visibility is judged by the distance to the centre, but the choice is made by the
		// distance to the edge of the reach. With centres 6000 and 5000 away and reaches of 3000
		// and 1000, the first group is chosen, at 3000 against 4000.
		const int64_t value = int64_t(d) - candidate->radius - candidate->range;
		if (!best || value < best_value) best = candidate, best_value = value, best_distance = d;
	}
	if (!best) return false;
	*enemy_center = best->center;
	*enemy_facing = best->facing;
	*enemy_attack_radius = int32_t(best->range) + best->radius;
	*distance = best_distance;
	return true;
}

// Goes to the rim of the group's radius, its range not counted, on the unit's own side. Odd and
// even indexes are shifted in opposite directions so that the band splits: from a bearing of 4000,
// unit 5 heads for 6048 and unit 4 for 1952. The final facing looks back at the centre.
void retreat_from_enemy(int16_t monster_index, const world_point2d *position, const spatial_group *enemy_group)
{
	const angle bearing = angle(direction(enemy_group->center, *position) + ((monster_index & 1) ? 2048 : -2048));
	move_unit(monster_index, moved(enemy_group->center, enemy_group->radius, bearing), _command_movement_final_facing_flag, angle(bearing - HALF_CIRCLE));
}

void circle_around_enemy(int16_t monster_index, const world_point2d *position, const spatial_group *enemy_group)
{
	const int64_t r = int64_t(enemy_group->radius) + enemy_group->range;
	// The two cases meet at the limit: a reach of 2048 gives 3072 either way, anything smaller
	// stays at 3072, and 5000 gives 6024.
	const int64_t radius = r < 2048 ? MINIMUM_CIRCLING_RADIUS : r + CIRCLING_PAD;
	const angle bearing = direction(enemy_group->center, *position);
	// The cast makes the difference wrap to a value from zero up, so one comparison finds the
	// side: a bearing of 100 with a facing of 200 becomes 65436 and takes the second case.
	const angle target = uint16_t(bearing - enemy_group->facing) < QUARTER_CIRCLE ? angle(enemy_group->facing + QUARTER_CIRCLE) : angle(enemy_group->facing + 12288);
	move_unit(monster_index, moved(enemy_group->center, radius, target), _command_movement_final_facing_flag, target);
}

namespace {

harass_globals new_harass_globals(int16_t action_index)
{
	// Cleared first, so the pad fields and unused unit slots are saved as zeros.
	harass_globals globals = {};
	globals.action_index = action_index;
	globals.visibility_radius = DEFAULT_VISIBILITY_RADIUS;
	globals.projectile_search_radius = DEFAULT_DISTANCE_TO_LOOK_FOR_PROJECTILES;
	// Both fractions are in 256ths of the enemy's reach, the scale timid_enemy_decision computes:
	// 64 is a quarter of the reach and 256 the whole of it.
	globals.suicide_fraction = 64;
	globals.retreat_fraction = 256;
	globals.delay_before_reevaluating = 1;
	map_action_long(action_index, field("radi"), _parameter_world_distance, &globals.visibility_radius);
	map_action_long(action_index, field("prra"), _parameter_world_distance, &globals.projectile_search_radius);
	int32_t value = 1;
	if (map_action_long(action_index, field("reev"), _parameter_integer, &value)) globals.delay_before_reevaluating = int16_t(value);
	// The flag, not the point's value, tells whether there is a waypoint, as a waypoint at zero is
	// a valid place.
	if (get_indexed_world_point2d_parameter(action_index, field("wayp"), &globals.waypoint, 0)) globals.flags |= _globals_has_waypoint_flag;
	int32_t delay = 0;
	map_action_long(action_index, field("dela"), _parameter_integer, &delay);
	int16_t units[MAXIMUM_MONSTERS_PER_HARASS_GROUP];
	globals.unit_count = map_action_subject_units(action_index, field("subj"), units, MAXIMUM_MONSTERS_PER_HARASS_GROUP);
	globals.team_index = globals.unit_count ? try_get_monster_data(units[0])->owner_team_index : int16_t(255);
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		harass_unit_data &unit = globals.units[n];
		const monster_data *monster = try_get_monster_data(units[n]);
		const object_data *body = get_object_data(monster->object_index);
		unit.monster_index = units[n];
		unit.monster_identifier = monster->identifier;
		unit.last_vitality = body ? body->vitality : int16_t(0);
		unit.state = _harass_state_idle;
		unit.sought_object_index = NONE;
		// Random starting delays below 'dela' spread the timid units' decisions over several
		// triggers. A zero 'dela' must not reach the remainder, where it would divide by zero.
		if (delay != 0) unit.delay = int16_t(int32_t(vael_random()) % delay);
		const monster_definition *definition = get_monster_definition(monster->type);
		// A unit that cannot carry gets only that flag, whatever it holds. The timid rules treat
		// it like one that already has its object, so it is not sent looking.
		if (definition && definition->desired_projectile_volume == -1) unit.flags |= _harass_unit_cant_carry_item_flag;
		else if (monster->carrying_object_index != NONE) unit.flags |= _harass_unit_carrying_item_flag;
	}
	map_action_debug(action_index, "#%d harassing monsters active", int(globals.unit_count));
	return globals;
}

// Units that no longer exist go, each activating 'casu' (scanning from `last_first`'s end).
void drop_lost_units(int16_t action_index, harass_globals *globals, bool last_first)
{
	// A unit is lost when its index no longer belongs to its identifier, even if another unit now
	// has that index.
	auto lost = [globals](int16_t n) { return !get_monster_data_by_identifier(globals->units[n].monster_index, globals->units[n].monster_identifier); };
	auto remove = [globals, action_index](int16_t n) {
		// Moving the rest down keeps the band's order, and the freed slot is cleared so that no
		// old unit remains in the saved record.
		for (int16_t k = n; k + 1 < globals->unit_count; ++k) globals->units[k] = globals->units[k + 1];
		globals->units[--globals->unit_count] = {};
		call_functions_with_actions_in_parameter(activate_map_action, action_index, field("casu"));
	};
	if (last_first)
	{
		// Going backward, a removal moves only entries that were already examined.
		for (int16_t n = int16_t(globals->unit_count - 1); n >= 0; --n)
			if (lost(n)) remove(n);
	}
	else
	{
		for (int16_t n = 0; n < globals->unit_count;)
		{
			// After a removal the next unit has moved into this slot, so the index stays where it
			// is.
			if (lost(n)) remove(n);
			else ++n;
		}
	}
}

// False without a waypoint, so callers can use it alone to decide whether to send a unit home.
bool far_from_home(const harass_globals &globals, const world_point2d &at)
{
	return (globals.flags & _globals_has_waypoint_flag) && distance2d(&at, &globals.waypoint) > WAYPOINT_WANDER_RADIUS;
}

// The normal variant's state rules for one unit.
void harass_normal_unit(int16_t action_index, harass_globals *globals, int16_t n)
{
	harass_unit_data &unit = globals->units[n];
	const int16_t monster_index = unit.monster_index;
	const world_point2d p = position_of(monster_index);
	// Filled in only when an enemy is found. The attack and near_reach helpers below read it, so
	// they may be called only when has_enemy is true.
	spatial_group enemy;
	const bool has_enemy = find_closest_enemy_group(&p, globals->team_index, globals->visibility_radius, &enemy);
	int64_t d = 0, edge = 0;
	bool in_front = false, missiles = false;
	if (has_enemy)
	{
		d = distance2d(&p, &enemy.center);
		// Below zero inside the enemy's radius plus range; the near rules start at REACH_MARGIN, a
		// little before that edge.
		edge = d - enemy.radius - enemy.range;
		const int32_t index = angle_to_trig_index(enemy.facing);
		// The sign of the dot product of the enemy's facing and the line from its centre to the
		// unit: zero or more means the unit is ahead of it or exactly beside it.
		in_front = (int64_t(p.x) - enemy.center.x) * cosine_table[index] + (int64_t(p.y) - enemy.center.y) * sine_table[index] >= 0;
		missiles = missile_group(&enemy);
	}
	const int64_t reach = has_enemy ? int64_t(enemy.radius) + enemy.range : 0;
	// The order is an attack in each case, but the state recorded is the caller's choice; a unit
	// still approaching is kept as circling so that it comes under the circling rules next time.
	auto attack = [&](int16_t state) {
		attack_group(monster_index, enemy.center, enemy.radius);
		unit.state = state;
	};
	// Being in front comes first: the unit goes round the enemy whatever its type. From behind it
	// attacks a group of missile units and backs away from others.
	auto near_reach = [&] {
		if (in_front) circle_around_enemy(monster_index, &p, &enemy), unit.state = _harass_state_circling_around_enemy;
		else if (missiles) attack(_harass_state_attacking_enemy);
		else retreat_from_enemy(monster_index, &p, &enemy), unit.state = _harass_state_retreating_from_enemy;
	};
	auto go_home = [&] {
		move_unit(monster_index, globals->waypoint, _command_movement_final_facing_flag, HALF_CIRCLE);
		unit.state = _harass_state_returning_to_waypoint;
	};
	const bool carrying = carries(monster_index);
	switch (unit.state)
	{
	case _harass_state_idle:
		if (has_enemy)
		{
			if (edge <= REACH_MARGIN) near_reach();
			else attack(_harass_state_circling_around_enemy);
		}
		else
		{
			const monster_definition *definition = definition_of(monster_index);
			int16_t object = NONE;
			// Only a unit that can use an object and has none looks for one, and only while no
			// enemy is in sight.
			if (definition && definition->desired_projectile_volume != -1 && !carrying) object = look_for_item(*globals, n, false, nullptr);
			if (object != NONE)
			{
				// Recording the index is what keeps the units decided after this one from choosing
				// the same object.
				unit.sought_object_index = object;
				pick_up(monster_index, object);
				unit.state = _harass_state_picking_up_item_to_throw;
			}
			else if (far_from_home(*globals, p)) go_home();
			else unit.state = _harass_state_idle;
		}
		break;
	case _harass_state_picking_up_item_to_throw:
	case _harass_state_returning_to_waypoint:
		if (unit.state == _harass_state_returning_to_waypoint && !(globals->flags & _globals_has_waypoint_flag))
			log_message(VAEL_HERE, "assert: %s", "globals->flags & _globals_has_waypoint_flag");
		// An enemy in sight overrides both the pick-up and the way home.
		if (has_enemy)
		{
			if (edge <= REACH_MARGIN) near_reach();
			else if (d >= reach && d < globals->visibility_radius) attack(_harass_state_circling_around_enemy);
			else retreat_from_enemy(monster_index, &p, &enemy), unit.state = _harass_state_retreating_from_enemy;
		}
		else if (unit.state == _harass_state_returning_to_waypoint)
		{
			// The order home is repeated while the unit is farther than the wander radius from the
			// waypoint.
			if (far_from_home(*globals, p)) go_home();
			else unit.state = _harass_state_idle;
		}
		else if (!carrying)
		{
			// The object is tested again on each trigger, as it may have been taken or have
			// vanished meanwhile; the unit then goes idle and can look for another.
			if (dormant_projectile(get_object_data(unit.sought_object_index))) pick_up(monster_index, unit.sought_object_index);
			else unit.state = _harass_state_idle;
		}
		else if (!(globals->flags & _globals_has_waypoint_flag))
		{
			unit.sought_object_index = NONE;
			unit.state = _harass_state_idle;
		}
		else if (far_from_home(*globals, p)) go_home();
		else unit.state = _harass_state_idle;
		break;
	case _harass_state_circling_around_enemy:
		if (!has_enemy) unit.state = _harass_state_idle;
		else if (edge <= REACH_MARGIN) near_reach();
		else if (d >= reach && d < globals->visibility_radius) attack(_harass_state_circling_around_enemy);
		else retreat_from_enemy(monster_index, &p, &enemy);
		break;
	case _harass_state_attacking_enemy:
		// A unit that no longer carries anything breaks off, unless the enemy is a missile group,
		// which it goes on attacking.
		if (!has_enemy) unit.state = _harass_state_idle;
		else if (!carrying && !missiles) retreat_from_enemy(monster_index, &p, &enemy), unit.state = _harass_state_retreating_from_enemy;
		else attack(_harass_state_attacking_enemy);
		break;
	case _harass_state_suiciding_enemy:
		// Only losing sight of the enemy ends this state.
		if (has_enemy) attack(_harass_state_suiciding_enemy);
		else unit.state = _harass_state_idle;
		break;
	case _harass_state_retreating_from_enemy:
		if (!has_enemy) unit.state = _harass_state_idle;
		else if (edge <= REACH_MARGIN)
		{
			const monster_data *monster = try_get_monster_data(monster_index);
			const object_data *body = monster ? get_object_data(monster->object_index) : nullptr;
			if (body && d <= REACH_MARGIN && body->vitality > unit.last_vitality && body->vitality < body->maximum_vitality / 2)
				attack(_harass_state_suiciding_enemy);
		}
		else if (d < reach || d >= globals->visibility_radius) retreat_from_enemy(monster_index, &p, &enemy), unit.state = _harass_state_retreating_from_enemy;
		else attack(_harass_state_circling_around_enemy);
		break;
	default: log_message(VAEL_HERE, "halt: %s", "unit in illegal state in harass map action"); break;
	}
	map_action_debug(action_index, "unit %d set to state %d", int(monster_index), int(unit.state));
}

// Called when no enemy is in sight. With a waypoint the unit is sent there and keeps its state;
// without one, a unit that needs no object stands guard and the others go looking.
void handle_enemy_out_of_range(harass_globals *globals, int16_t unit_index)
{
	harass_unit_data &unit = globals->units[unit_index];
	// Counts a unit that cannot carry as supplied.
	const bool holds = carries(unit.monster_index) || (unit.flags & _harass_unit_cant_carry_item_flag);
	if (unit.state != _harass_state_heading_for_waypoint || holds)
	{
		if (globals->flags & _globals_has_waypoint_flag)
		{
			move_unit(unit.monster_index, globals->waypoint);
			return;
		}
		if (holds)
		{
			unit.state = _harass_state_idle;
			guard(unit.monster_index);
			return;
		}
	}
	unit.state = _harass_state_looking_for_item;
	// A zero delay drops below zero at the next trigger's decrement, so the search is made then
	// and does not wait for the usual pause.
	unit.delay = 0;
}

// The lower the fraction, the closer the unit is. With the default limits and a reach of 4000, a
// distance of 900 gives 57 and an attack, 3000 gives 192 and a step back to the rim, 6000 gives
// 384 and a pause or a search, and 9000 gives 576 and moving in.
void handle_unit_danger_fraction(harass_globals *globals, int16_t unit_index, const world_point2d *position, int64_t danger_fraction,
	const world_point2d *enemy_center, int32_t enemy_radius)
{
	harass_unit_data &unit = globals->units[unit_index];
	const bool holds = carries(unit.monster_index) || (unit.flags & _harass_unit_cant_carry_item_flag);
	if (danger_fraction < globals->suicide_fraction)
	{
		attack_group(unit.monster_index, *enemy_center, enemy_radius);
		unit.state = _harass_state_attacking_enemy;
	}
	else if (danger_fraction < globals->retreat_fraction)
	{
		// The same split by odd and even index as in retreat_from_enemy, but the caller passes the
		// enemy's full reach, so the goal lies at the edge of radius plus range. The state is not
		// changed.
		const angle bearing = angle(direction(*enemy_center, *position) + ((unit.monster_index & 1) ? 2048 : -2048));
		const world_point2d point = moved(*enemy_center, enemy_radius, bearing);
		move_unit(unit.monster_index, point, _command_movement_final_facing_flag, direction(point, *enemy_center));
	}
	else if (danger_fraction < 2 * globals->retreat_fraction)
	{
		if (holds)
		{
			unit.state = _harass_state_idle;
			guard(unit.monster_index);
		}
		else
		{
			unit.state = _harass_state_looking_for_item;
			unit.delay = 0;
		}
	}
	else if (unit.state == _harass_state_moving_in && !holds)
	{
		// A unit that has been moving in with empty hands stops to look for an object first; if it
		// finds none, it is decided again as idle and moves in once more.
		unit.state = _harass_state_looking_for_item;
		unit.delay = 0;
	}
	else
	{
		attack_group(unit.monster_index, *enemy_center, enemy_radius);
		unit.state = _harass_state_moving_in;
	}
}

// The timid variant's decision about the nearest enemy; false for a zero reach.
bool timid_enemy_decision(int16_t action_index, harass_globals *globals, int16_t n)
{
	harass_unit_data &unit = globals->units[n];
	const world_point2d p = position_of(unit.monster_index);
	world_point2d center;
	angle facing;
	int32_t reach;
	world_distance d;
	if (!find_closest_timid_enemy_group(&p, globals->team_index, globals->visibility_radius, &center, &facing, &reach, &d))
	{
		handle_enemy_out_of_range(globals, n);
		return true;
	}
	const int32_t index = angle_to_trig_index(facing);
	const int64_t dot = (int64_t(p.x) - center.x) * cosine_table[index] + (int64_t(p.y) - center.y) * sine_table[index];
	const monster_definition *definition = definition_of(unit.monster_index);
	const bool holds = carries(unit.monster_index) || (unit.flags & _harass_unit_cant_carry_item_flag);
	// Beside or behind the enemy, a supplied unit or a missile unit attacks at any visible
	// distance. This is settled before the reach is needed, so it also works against an enemy with
	// none.
	if (dot < 1 && (holds || (definition && definition->monster_class == _monster_class_missile)))
	{
		attack_group(unit.monster_index, center, reach);
		unit.state = _harass_state_attacking_enemy;
		return true;
	}
	// The reach is the divisor below, so zero has to leave here.
	if (reach == 0)
	{
		map_action_error(action_index, "an enemy with no reach gives no danger fraction");
		return false;
	}
	// Multiplied before dividing, and in 64 bits, to keep the fraction: a distance of 3000 against
	// a reach of 4000 gives 192, where dividing first would give zero.
	handle_unit_danger_fraction(globals, n, &p, (int64_t(d) * 256) / reach, &center, reach);
	return true;
}

} // namespace

// The variant is chosen anew on each trigger, but both work on the same saved record, so a change
// of 'timd' can hand one variant the other's states.
int32_t harass_action_proc(int16_t action_index)
{
	harass_globals globals;
	if (map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), harass_globals_codes))
	{
		if (!harass_globals_valid(globals))
		{
			map_action_error(action_index, "the harassers' state is damaged; starting afresh");
			globals = new_harass_globals(action_index);
		}
	}
	else globals = new_harass_globals(action_index);

	if (!map_action_flag(action_index, field("timd")))
	{
		drop_lost_units(action_index, &globals, true);
		if (!globals.unit_count) return _map_action_proc_deactivate_flag;
		// Read again after the losses are dropped, since another unit may now be first.
		globals.team_index = try_get_monster_data(globals.units[0].monster_index)->owner_team_index;
		for (int16_t n = 0; n < globals.unit_count; ++n)
		{
			const int16_t state = globals.units[n].state;
			// These states belong to the timid variant alone or are out of range. Such a unit gets
			// a log line and no order, and its state is left as it is.
			if (state == _harass_state_looking_for_item || state == _harass_state_moving_in || state == _harass_state_heading_for_waypoint ||
				state == _harass_state_fleeing || state < 0 || state > _harass_state_heading_for_waypoint)
				log_message(VAEL_HERE, "halt: %s", "unit in illegal state in harass map action");
			else harass_normal_unit(action_index, &globals, n);
		}
		// Done after all decisions, so that during them the stored vitality is still that of the
		// trigger before.
		for (int16_t n = 0; n < globals.unit_count; ++n)
		{
			const monster_data *monster = try_get_monster_data(globals.units[n].monster_index);
			const object_data *body = monster ? get_object_data(monster->object_index) : nullptr;
			if (body) globals.units[n].last_vitality = body->vitality;
		}
	}
	else
	{
		if (globals.action_index != action_index) log_message(VAEL_HERE, "assert: %s", "action_index == globals.action_index");
		drop_lost_units(action_index, &globals, false);
		// Runs for every unit, also those whose delay has not run out, so a finished pick-up is
		// noticed at once. The zero delay then lets the unit decide later in this same trigger.
		for (int16_t n = 0; n < globals.unit_count; ++n)
		{
			harass_unit_data &unit = globals.units[n];
			const bool holding = carries(unit.monster_index);
			if (holding) unit.flags |= _harass_unit_carrying_item_flag;
			else unit.flags &= ~_harass_unit_carrying_item_flag;
			if (unit.state == _harass_state_picking_up_item_to_throw && holding) unit.state = _harass_state_idle, unit.delay = 0;
		}
		if (!globals.unit_count) return _map_action_proc_deactivate_flag;
		const int32_t speed_version = game_play_version;
		for (int16_t n = 0; n < globals.unit_count; ++n)
		{
			harass_unit_data &unit = globals.units[n];
			// A delay of 1 skips one trigger and acts on the second, so the default makes a unit
			// decide on every other trigger.
			if (--unit.delay >= 0) continue;
			// Set before the rules run because some of them shorten or lengthen it.
			unit.delay = globals.delay_before_reevaluating;
			bool decide = true;
			switch (unit.state)
			{
			case _harass_state_looking_for_item:
			{
				// Idle is the fallback: when the unit needs no object or finds none, it leaves the
				// switch with this state and takes its decision about the enemy in the same
				// trigger.
				unit.state = _harass_state_idle;
				const bool holds = carries(unit.monster_index) || (unit.flags & _harass_unit_cant_carry_item_flag);
				if (holds) break;
				int64_t squared = 0;
				const int16_t object = look_for_item(globals, n, true, &squared);
				map_action_debug(action_index, "unit %d looked around for items to throw found %d", int(unit.monster_index), int(object));
				if (object == NONE) break;
				const world_distance distance = world_distance(isqrt64(uint64_t(squared)));
				map_action_debug(action_index, "unit %d is picking up %d (dis: %d);g", int(unit.monster_index), int(object), int(distance));
				pick_up(unit.monster_index, object);
				unit.sought_object_index = object;
				unit.state = _harass_state_picking_up_item_to_throw;
				const monster_data *monster = try_get_monster_data(unit.monster_index);
				const monster_definition *definition = definition_of(unit.monster_index);
				const int64_t speed = speed_version > SPEED_VERSION ? (monster ? monster->base_movement_speed : 0) : (definition ? definition->base_movement_speed : 0);
				// Allows time for the walk plus two triggers: a distance of 6400 at speed 40 gives
				// 6400 / 1280 + 2 = 7. A speed of zero skips the division and gives 2, and the cap
				// keeps the result within the 16-bit delay.
				unit.delay = int16_t(std::min<int64_t>(speed ? distance / (speed * 32) + 2 : 2, INT16_MAX));
				// A decision now would give the unit another order right after the pick-up.
				decide = false;
				break;
			}
			// Reached only when the delay has run out and the unit still holds nothing, since a
			// successful pick-up was turned to idle above; the attempt is given up.
			case _harass_state_picking_up_item_to_throw: unit.state = _harass_state_idle; break;
			case _harass_state_idle:
			case _harass_state_attacking_enemy:
			case _harass_state_fleeing:
			case _harass_state_moving_in:
			case _harass_state_heading_for_waypoint: break;
			// The remaining states belong to the normal variant, which has no place in these
			// rules.
			default:
				vhalt();
				decide = false;
				break;
			}
			if (decide && !timid_enemy_decision(action_index, &globals, n))
			{
				// The decisions already made are saved before leaving. Units later in the list
				// have neither decided nor counted down their delay on this trigger.
				map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), harass_globals_codes);
				return 0;
			}
		}
	}
	globals.flags |= _globals_initialized_flag;
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), harass_globals_codes);
	return 0;
}
