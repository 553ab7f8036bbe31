// assault_handlers: bands of hostile units on their own: assassins ('assa')
// going after lone enemies around enemy bands, meandering herds ('mean')
// that wander among waypoints and flee, melee bands ('mele') sent at the
// nearest enemy supergroup, and exploding units ('suic').
//
// Each keeps its '#glo' record (assassin 88, meander 656, melee 16, suicide
// 548 bytes), made on the first trigger and then only shrinking, big-endian
// field by field by the byte-swap descriptions below, checked whenever read
// back (unit counts, unit indexes); a bad one is started afresh with an
// error line. Orders carry -2, but for the meander's wandering and the
// assassin's attacks, which carry the action's identifier. The arcs'
// R x 1608 is taken in 64 bits; a zero arc ends a suicide's trigger with an
// error line.
#include <algorithm>
#include <type_traits>

#include "command_verbs.h"
#include "errors.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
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

// Taking the text as an array of five chars means only a four-character literal compiles; a tag
// that is too short or too long is caught at build time.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr int16_t PLANNER = ATTACK_PLANNER_COMMAND_IDENTIFIER;
constexpr int64_t SHORT_FIXED_FULL_CIRCLE = 1608; // 2 pi in 8.8
constexpr int64_t ARC_ANGLE_SCALE = 67108864; // 1024 x 65536

enum : uint32_t
{
	// Both bits live in the `flags` word of the saved records, so their values must stay as they
	// are for stored states to keep their meaning.
	_globals_initialized_flag = 1,
	_globals_dumb_flag = 2
};

world_point2d position_of(int16_t monster_index)
{
	return map_action_unit_position(monster_index);
}

// The order of the arguments matters: the result points from the first towards the second. Passing
// a threat or a band first and the unit second therefore gives the bearing that leads away from
// the danger, which is how the callers here use it.
angle direction(const world_point2d &from, const world_point2d &to)
{
	return arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

// Goes `distance` from the origin along `theta`. The product with the table entry is formed in 64
// bits before the shift takes the table's scale out again, so a large avoidance radius does not
// overflow on the way.
world_point2d moved(const world_point2d &origin, int64_t distance, angle theta)
{
	const int32_t index = angle_to_trig_index(theta);
	return {wrap_add(origin.x, int32_t((distance * cosine_table[index]) >> TRIG_SHIFT)), wrap_add(origin.y, int32_t((distance * sine_table[index]) >> TRIG_SHIFT))};
}

// A team is not hostile to itself, and an alliance rules hostility out too. nearest_threat
// deliberately applies a looser test, so the two are not interchangeable.
bool hostile(int16_t team, int16_t other)
{
	return other != team && !teams_are_allied(other, team);
}

// Sends one unit to one point with no movement flags set. The identifier says whose order it is:
// PLANNER for most moves here, the action's own for the meander's wandering.
void move_unit(int16_t identifier, int16_t monster_index, const world_point2d &point)
{
	const command_movement_data data = {0, 0, 0, 0};
	world_access.handle_movement_command(identifier, &data, 1, &monster_index, 1, &point);
}

// The angle of an arc of 1024 at radius R: 67108864 / ((R x 1608) >> 8); 0 for a zero arc.
int64_t arc_angle(int64_t radius)
{
	// A radius of 3072 gives 4939776 >> 8 = 19296 for the circumference, and 67108864 / 19296 =
	// 3477, in units of 65536 to the circle. Only a radius of 0 has a zero arc, as a radius of 1
	// already gives 6.
	const int64_t arc = (radius * SHORT_FIXED_FULL_CIRCLE) >> 8;
	return arc ? ARC_ANGLE_SCALE / arc : 0;
}

// A mismatch is only logged; the caller goes on with the record it loaded.
void check_action_index(int16_t action_index, int16_t stored)
{
	if (stored != action_index) log_message(VAEL_HERE, "assert: %s", "action_index==globals.action_index");
}

// The lower bound of -1 lets through units still waiting to be brought onto the map. Anything
// outside the range would later be used to look up a unit, so it makes the whole record count as
// damaged.
bool unit_index_valid(int16_t monster_index)
{
	return monster_index >= -1 && monster_index < MAXIMUM_MONSTERS_PER_MAP;
}

// The records' unit lists: units brought onto the map as their delay runs
// out (when `bring` says so) and dropped when gone; `gone` is told of each
// unit that died after being on the map.
template <typename unit_type, typename died_proc>
void refresh_units(unit_type *units, int16_t *count, bool bring, int16_t *team, died_proc gone)
{
	*team = NONE;
	// There is no step in the loop header because a removal moves the next unit into slot n, which
	// must then be looked at as well. `team` ends as that of the last unit found on the map, or
	// NONE while all are still waiting.
	for (int16_t n = 0; n < *count;)
	{
		unit_type &unit = units[n];
		// A unit whose delay is still running is neither brought in nor checked, so the proc's own
		// loop has to count the delay down to 0 before this function takes the unit up on a later
		// trigger.
		if (unit.delay != 0 || !bring)
		{
			++n;
			continue;
		}
		bool lost = false;
		if (unit.monster_index == NONE)
		{
			// The unit may fail to appear, or the index returned may not belong to the wanted
			// identifier. Either way it is dropped without calling `gone`, since it was not on the
			// map to die.
			unit.monster_index = make_monster_visible(unit.monster_identifier, _monster_entrance_none);
			lost = unit.monster_index == NONE || !get_monster_data_by_identifier(unit.monster_index, unit.monster_identifier);
		}
		else if (!get_monster_data_by_identifier(unit.monster_index, unit.monster_identifier))
		{
			// The index alone is not proof of life, since another unit could hold it by now; index
			// and identifier must still match.
			lost = true;
			gone(unit.monster_index);
		}
		if (lost)
		{
			// Closes the gap while keeping the order, then clears the slot that fell free. With
			// three units and n = 0, units 1 and 2 move to slots 0 and 1, slot 2 is zeroed and the
			// count becomes 2.
			for (int16_t k = n; k + 1 < *count; ++k) units[k] = units[k + 1];
			units[--*count] = {};
			continue;
		}
		*team = try_get_monster_data(unit.monster_index)->owner_team_index;
		++n;
	}
}

// ---------------------------------------------------------------- assassin

constexpr int32_t MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP = 10;
// Serves twice: as the distance from a band's edge at which an assassin starts to avoid it, and as
// the clearance added to the band's radius for the ring it then walks on.
constexpr int64_t SUPERGROUP_AVOIDANCE_RADIUS = 3072;

// `monster_index` is NONE until refresh_units brings the unit in, and `delay` counts the triggers
// before that may happen. The identifier is what ties the entry to one particular unit.
struct assassin_unit_data
{
	int16_t monster_index, monster_identifier, delay;
};

// The order and widths of the fields are the saved format. Six 4-byte fields, two 2-byte ones and
// ten units of 6 bytes make 24 + 4 + 60 = 88.
struct assassin_globals
{
	uint32_t flags;
	int32_t visibility_radius, detonation_threshhold, minimum_power_threshhold, power_over_distance_threshhold, detonation_radius;
	int16_t action_index, unit_count;
	assassin_unit_data units[MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP];
};
// Unique object representations rule out hidden padding, so each byte saved belongs to a named
// field and none is left undefined.
static_assert(sizeof(assassin_globals) == 88 && std::has_unique_object_representations_v<assassin_globals>);
// Must follow the struct field by field. The size check below catches a missing or extra entry,
// but not two entries of different widths that have changed places.
constexpr byte_swap_code assassin_globals_codes[] = {_begin_bs_array, 1, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP, _2byte, _2byte, _2byte, _end_bs_array, _end_bs_array};
static_assert(byte_swap_description_size(assassin_globals_codes) == sizeof(assassin_globals));

template <typename unit_type>
bool units_valid(const unit_type *units, int16_t count, int16_t maximum)
{
	// The count has to be judged first, because it bounds the loop; a damaged count would
	// otherwise run the check past the end of the array.
	if (count < 0 || count > maximum) return false;
	for (int16_t n = 0; n < count; ++n)
	{
		if (!unit_index_valid(units[n].monster_index)) return false;
	}
	return true;
}

assassin_globals new_assassin_globals(int16_t action_index)
{
	assassin_globals globals = {};
	globals.action_index = action_index;
	// The default is stored before the parameter is asked for, so it stands when the call writes
	// nothing.
	globals.visibility_radius = 12800;
	map_action_long(action_index, field("radi"), _parameter_world_distance, &globals.visibility_radius);
	int32_t delay = 0;
	map_action_long(action_index, field("dela"), _parameter_integer, &delay);
	int16_t identifiers[MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP];
	globals.unit_count = map_action_unit_identifiers(action_index, field("subj"), identifiers, MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP);
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		assassin_unit_data &unit = globals.units[n];
		unit.monster_index = NONE;
		unit.monster_identifier = identifiers[n];
		// Spreads the arrivals over 0 to delay - 1 triggers: with a delay of 10, a draw of 23
		// gives 3. The test for 0 keeps the remainder from dividing by zero, and in that case no
		// random number is drawn.
		if (delay != 0) unit.delay = int16_t(int32_t(vael_random()) % delay);
	}
	map_action_debug(action_index, "#%d assassin monsters active", int(globals.unit_count));
	return globals;
}

// ---------------------------------------------------------------- meander

constexpr int32_t MAXIMUM_MONSTERS_PER_GROUP = 64;
constexpr int32_t MAXIMUM_WAYPOINTS_PER_GROUP = 32;
// Wandering points are scattered by up to this much on each axis around the chosen waypoint.
constexpr int32_t DEFAULT_WAYPOINT_RADIUS = 2560;
// Counted in cells to each side of the unit's own, so 3 scans a square of 7 x 7 cells.
constexpr int32_t DEFAULT_THREAT_SCAN_WIDTH = 3;
constexpr int32_t FLEE_RADIUS = 4096;

// Here `delay` does not hold back an arrival: the units are on the map from the start, and it
// counts the triggers until the unit picks its next point.
struct meander_unit_data
{
	int16_t monster_index, monster_identifier, delay;
};

// `pad` fills the gap before the 4-byte fields openly: 4 + 384 + 4 + 256 + 8 = 656 bytes. Without
// it the compiler would add unnamed padding and the assertion below would fail.
struct meander_globals
{
	int16_t action_index, unit_count;
	meander_unit_data units[MAXIMUM_MONSTERS_PER_GROUP];
	int16_t waypoint_count, pad;
	world_point2d waypoints[MAXIMUM_WAYPOINTS_PER_GROUP];
	int32_t waypoint_radius, threat_scan_width;
};
static_assert(sizeof(meander_globals) == 656 && std::has_unique_object_representations_v<meander_globals>);
constexpr byte_swap_code meander_globals_codes[] = {_begin_bs_array, 1, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_MONSTERS_PER_GROUP, _2byte, _2byte, _2byte, _end_bs_array, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_WAYPOINTS_PER_GROUP, _4byte, _4byte, _end_bs_array, _4byte, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(meander_globals_codes) == sizeof(meander_globals));

// The nearest visible unit of another team (no alliance test) in the cells
// around the unit, rows outer, columns inner; NONE without one.
int16_t nearest_threat(int16_t monster_index, int32_t width)
{
	// The unit must exist, as its record is used without a test; the meander's loop drops dead
	// units before it calls this.
	const monster_data *monster = try_get_monster_data(monster_index);
	const world_point2d at = position_of(monster_index);
	const int32_t cx = at.x >> WORLD_FRACTIONAL_BITS, cy = at.y >> WORLD_FRACTIONAL_BITS;
	// The square is cut off at the mesh edge, not moved. In column 1 with a width of 3, columns 0
	// to 4 are scanned.
	const int32_t x0 = std::max(cx - width, 0), x1 = std::min(cx + width, int32_t(get_mesh_width()) - 1);
	const int32_t y0 = std::max(cy - width, 0), y1 = std::min(cy + width, int32_t(get_mesh_height_in_cells()) - 1);
	int16_t best = NONE;
	int64_t best_distance = 0;
	for (int32_t y = y0; y <= y1; ++y)
	{
		for (int32_t x = x0; x <= x1; ++x)
		{
			// Bounds the walk along a cell's object chain, so that a chain linked back onto itself
			// cannot hang the game.
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				const int16_t next = object->next_object_index;
				const monster_data *other = object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
				if (other && !(object->flags & _object_is_invisible_flag) && other->owner_team_index != monster->owner_team_index &&
					!(other->extra_flags & _monster_is_invisible_extra_flag))
				{
					// Squared distances are enough for a comparison and spare a square root, but
					// they need 64 bits.
					const int64_t dx = int64_t(object->location.position.x) - at.x, dy = int64_t(object->location.position.y) - at.y;
					const int64_t distance = dx * dx + dy * dy;
					// The strict comparison keeps the first of two equally near units, so the scan
					// order decides ties and must not be changed lightly.
					if (best == NONE || distance < best_distance) best = object->owner_index, best_distance = distance;
				}
				index = next;
			}
		}
	}
	return best;
}

// ---------------------------------------------------------------- melee

struct melee_globals
{
	// Unlike the other records this one holds no unit list; the units are looked up afresh at each
	// trigger. What must last is the state and the two settings read on the first trigger.
	uint32_t flags;
	int16_t action_index, state;
	int32_t formation_index, power_over_distance_threshhold;
};
static_assert(sizeof(melee_globals) == 16 && std::has_unique_object_representations_v<melee_globals>);
constexpr byte_swap_code melee_globals_codes[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _4byte, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(melee_globals_codes) == sizeof(melee_globals));

// The state is remembered from one trigger to the next. Attacking is the value that matters to the
// next choice of target; a zeroed new record starts as moving.
enum : int16_t
{
	_melee_moving = 0,
	_melee_attacking = 1,
	_melee_no_target = -1
};

// Whether one of the supergroup's spatial groups holds one of the targets.
bool holds_target(const spatial_supergroup *supergroup, const int16_t *targets, int16_t target_count)
{
	// Supergroups do not list their units here, so the search goes through the spatial groups and
	// keeps those that belong to this supergroup. The flag is tested first, before a group is
	// asked which supergroup it is in.
	for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		if (!(group->flags & _spatial_group_in_supergroup_flag) || get_spatial_group_supergroup(group) != supergroup) continue;
		const int16_t *members = get_spatial_group_members(group);
		for (int16_t n = 0; n < group->monster_count; ++n)
		{
			if (std::find(targets, targets + target_count, members[n]) != targets + target_count) return true;
		}
	}
	return false;
}

// ---------------------------------------------------------------- suicide

constexpr int32_t MAXIMUM_MONSTERS_PER_SUICIDE_GROUP = 64;
// The most a unit may swing round a group in one order: 4096 of 65536, a sixteenth of a circle. It
// takes effect for avoidance radii of up to about 2608, where an arc of 1024 would be a wider
// angle.
constexpr int64_t MAXIMUM_AVOIDANCE_ANGLE = 4096;
constexpr int64_t MAXIMUM_ENEMY_MISSILE_RANGE = 16384;
constexpr int32_t RETREAT_DETONATION_BUFFER_RADIUS = 512;
constexpr int32_t ADJACENT_CELL_DIAMETER = 5;

// `delay` holds the unit back before it enters the map, while `fear_countdown` is the number of
// triggers it goes on avoiding missile units after being frightened.
struct suicide_unit_data
{
	int16_t monster_index, monster_identifier, fear_countdown, delay;
};

// Adds up to 8 + 24 + 4 + 512 = 548 bytes; `pad` keeps the unit count's word whole.
struct suicide_globals
{
	uint32_t flags;
	int16_t action_index, inhibition_action_index;
	int32_t visibility_radius, fear_duration, detonation_threshhold, minimum_power_threshhold, power_over_distance_threshhold, detonation_radius;
	int16_t unit_count, pad;
	suicide_unit_data units[MAXIMUM_MONSTERS_PER_SUICIDE_GROUP];
};
static_assert(sizeof(suicide_globals) == 548 && std::has_unique_object_representations_v<suicide_globals>);
constexpr byte_swap_code suicide_globals_codes[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _begin_bs_array, MAXIMUM_MONSTERS_PER_SUICIDE_GROUP, _2byte, _2byte, _2byte, _2byte, _end_bs_array, _end_bs_array};
static_assert(byte_swap_description_size(suicide_globals_codes) == sizeof(suicide_globals));

// The modes are worked out anew for each unit at each trigger and are not saved. Both avoiding
// modes share the same circling move and differ in the point and the radius they are given.
enum : int16_t
{
	_action_idle = -1,
	_action_avoid = 0,
	_action_avoid_friendly = 1,
	_action_advance = 2,
	_action_detonate = 3
};

suicide_globals new_suicide_globals(int16_t action_index)
{
	// The defaults go in first and the parameters are laid over them. This happens once, when the
	// record is made; later triggers work from the saved values.
	suicide_globals globals = {};
	globals.action_index = action_index;
	globals.visibility_radius = 25600;
	globals.fear_duration = 20;
	globals.detonation_threshhold = 3;
	globals.power_over_distance_threshhold = 3072;
	globals.detonation_radius = 4096;
	globals.minimum_power_threshhold = 65536;
	map_action_long(action_index, field("radi"), _parameter_world_distance, &globals.visibility_radius);
	map_action_long(action_index, field("fedu"), _parameter_integer, &globals.fear_duration);
	map_action_long(action_index, field("deth"), _parameter_integer, &globals.detonation_threshhold);
	map_action_long(action_index, field("dith"), _parameter_world_distance, &globals.power_over_distance_threshhold);
	map_action_long(action_index, field("dera"), _parameter_world_distance, &globals.detonation_radius);
	map_action_long(action_index, field("mipt"), _parameter_fixed, &globals.minimum_power_threshhold);
	globals.inhibition_action_index = map_action_named_action(action_index, field("suin"));
	if (map_action_flag(action_index, field("dumb")))
	{
		globals.flags |= _globals_dumb_flag;
		map_action_debug(action_index, "these guys are dumb!");
	}
	int32_t delay = 0;
	map_action_long(action_index, field("dela"), _parameter_integer, &delay);
	int16_t identifiers[MAXIMUM_MONSTERS_PER_SUICIDE_GROUP];
	globals.unit_count = map_action_unit_identifiers(action_index, field("subj"), identifiers, MAXIMUM_MONSTERS_PER_SUICIDE_GROUP);
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		suicide_unit_data &unit = globals.units[n];
		unit.monster_index = NONE;
		unit.monster_identifier = identifiers[n];
		// Scales the draw instead of taking a remainder: a delay of 100 and a draw of 32768 give
		// 50. The product is taken in 64 bits because a long delay would overflow 32.
		if (delay >= 1) unit.delay = int16_t((int64_t(delay) * vael_random()) >> 16);
	}
	map_action_debug(action_index, "#%d suicide monsters active", int(globals.unit_count));
	return globals;
}

// Enemy units (visible objects of units of hostile teams) in the 5 x 5 cells around the unit.
int32_t enemies_around(int16_t monster_index, int16_t team)
{
	const world_point2d at = position_of(monster_index);
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// The window is moved inwards at the edges so that it still covers 5 x 5 cells: on a mesh 64
	// wide, a unit in column 63 gets columns 59 to 63. On a mesh narrower than 5 it starts at 0
	// and the loop's own limit ends it.
	const int32_t x0 = std::clamp<int32_t>((at.x >> WORLD_FRACTIONAL_BITS) - 2, 0, std::max(width - ADJACENT_CELL_DIAMETER, 0));
	const int32_t y0 = std::clamp<int32_t>((at.y >> WORLD_FRACTIONAL_BITS) - 2, 0, std::max(height - ADJACENT_CELL_DIAMETER, 0));
	int32_t count = 0;
	for (int32_t y = y0; y < y0 + ADJACENT_CELL_DIAMETER && y < height; ++y)
	{
		for (int32_t x = x0; x < x0 + ADJACENT_CELL_DIAMETER && x < width; ++x)
		{
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				const monster_data *other = object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
				// Only the object's invisible flag is tested here, and allies are left out, so the
				// count can differ from what nearest_threat would consider.
				if (other && !(object->flags & _object_is_invisible_flag) && hostile(team, other->owner_team_index)) ++count;
				index = object->next_object_index;
			}
		}
	}
	return count;
}

// Whether media keep the unit from detonating: wholly under, or partly
// under with the middle of its height below the media surface.
bool deep_in_media(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	// A unit without an object counts as not submerged.
	if (!object) return false;
	if (object->flags & _object_wholly_under_media_flag) return true;
	if (!(object->flags & _object_partially_under_media_flag)) return false;
	const mesh_cell *cell = get_mesh_cell(object->location.position.x >> WORLD_FRACTIONAL_BITS, object->location.position.y >> WORLD_FRACTIONAL_BITS);
	// With a height of 400 and z = 100 the middle is at 300, so a media height of 350 holds the
	// detonation back and one of 300 does not.
	return cell && int64_t(object->height1) / 2 + object->location.position.z < cell->media_height;
}

} // namespace

// ---------------------------------------------------------------- assassin

int32_t assassin_action_proc(int16_t action_index)
{
	assassin_globals globals;
	if (map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), assassin_globals_codes))
	{
		check_action_index(action_index, globals.action_index);
		// The check has to come before refresh_units, which uses the count and the indexes to
		// reach into the list.
		if (!units_valid(globals.units, globals.unit_count, MAXIMUM_MONSTERS_PER_ASSASSIN_GROUP))
		{
			map_action_error(action_index, "the assassins' state is damaged; starting afresh");
			globals = new_assassin_globals(action_index);
		}
	}
	else globals = new_assassin_globals(action_index);

	int16_t team;
	refresh_units(globals.units, &globals.unit_count, true, &team, [](int16_t) {});
	// The action switches itself off once its last unit is gone, without saving the record again.
	if (!globals.unit_count) return _map_action_proc_deactivate_flag;

	const int16_t identifier = get_map_action_identifier(action_index);
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		assassin_unit_data &unit = globals.units[n];
		if (unit.delay > 0)
		{
			--unit.delay;
			continue;
		}
		if (unit.monster_index == NONE) continue;
		const world_point2d at = position_of(unit.monster_index);
		const spatial_supergroup *lone = nullptr, *band = nullptr;
		int64_t lone_distance = 0, band_distance = 0;
		// Finds two candidates in one pass: the nearest hostile supergroup of fewer than two
		// units, and the nearest of two or more.
		for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
		{
			if (!hostile(team, group->team_index)) continue;
			// Distance to the group's edge, not its centre: a centre 5000 away with a radius of
			// 700 counts as 4300. It is negative for a unit inside the radius.
			const int64_t d = int64_t(distance2d(&at, &group->center)) - group->radius;
			if (group->monster_count < 2)
			{
				if (!lone || d < lone_distance) lone = group, lone_distance = d;
			}
			else if (!band || d < band_distance) band = group, band_distance = d;
		}
		bool avoid = band && band_distance <= SUPERGROUP_AVOIDANCE_RADIUS - 1;
		if (avoid && lone && lone_distance < band_distance)
		{
			// A lone enemy on the other side of the unit, nearer than the band, is attacked instead.
			const int64_t dot = (int64_t(lone->center.x) - at.x) * (int64_t(band->center.x) - at.x) + (int64_t(lone->center.y) - at.y) * (int64_t(band->center.y) - at.y);
			// A dot product of 0 or less means the two lie at a right angle or more as seen from
			// the unit. With the lone enemy at +1000 and the band at -2000 on one axis it is
			// -2000000, so attacking leads away from the band.
			if (dot < 1) avoid = false;
		}
		if (avoid)
		{
			// The unit is sent to a point on a ring round the band, about 1024 along from its own
			// bearing. A band radius of 1000 gives a ring of 4072 and a turn of 2623. Odd and even
			// unit indexes go opposite ways round, which splits the assassins between both sides.
			const int64_t radius = int64_t(band->radius) + SUPERGROUP_AVOIDANCE_RADIUS;
			const int64_t turn = arc_angle(radius);
			const angle bearing = direction(band->center, at);
			move_unit(PLANNER, unit.monster_index, moved(band->center, radius, angle(int64_t(bearing) + ((unit.monster_index & 1) ? -turn : turn))));
		}
		else if (!lone)
		{
			// With no lone enemy and the nearest band beyond the avoidance distance, the unit
			// closes in on the band; once near enough, it starts circling.
			if (band) move_unit(PLANNER, unit.monster_index, band->center);
			else map_action_debug(action_index, "assassin unit #%d idle", int(unit.monster_index));
		}
		else
		{
			const command_target_data data = {0};
			const int16_t target = lone->monster_index;
			world_access.handle_target_command(identifier, &data, 1, &unit.monster_index, 1, &target);
		}
	}
	globals.flags |= _globals_initialized_flag;
	// Saved at each trigger that still has units, so that the countdowns, the indexes of units
	// brought in and the removals carry over.
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), assassin_globals_codes);
	return 0;
}

// ---------------------------------------------------------------- meander

int32_t meander_action_proc(int16_t action_index)
{
	meander_globals globals;
	bool have = map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), meander_globals_codes);
	if (have)
	{
		check_action_index(action_index, globals.action_index);
		// The waypoint count is checked as well because it later serves as a divisor and as an
		// index range into a fixed array.
		if (!units_valid(globals.units, globals.unit_count, MAXIMUM_MONSTERS_PER_GROUP) || globals.waypoint_count < 0 ||
			globals.waypoint_count > MAXIMUM_WAYPOINTS_PER_GROUP)
		{
			map_action_error(action_index, "the meander's state is damaged; starting afresh");
			have = false;
		}
	}
	if (!have)
	{
		globals = {};
		globals.action_index = action_index;
		int16_t units[MAXIMUM_MONSTERS_PER_GROUP];
		globals.unit_count = map_action_subject_units(action_index, field("subj"), units, MAXIMUM_MONSTERS_PER_GROUP);
		for (int16_t n = 0; n < globals.unit_count; ++n)
			globals.units[n] = {units[n], try_get_monster_data(units[n])->identifier, int16_t(vael_random() % 12)};
		map_action_debug(action_index, "#%d meandering monsters active", int(globals.unit_count));
		map_action_parameter waypoints;
		if (get_map_action_parameter(&waypoints, action_index, _return_empty_arrays_flag, field("wayp"), _parameter_world_point2d))
		{
			// Must be refused before the copy, which would overrun the array. Nothing is saved on
			// this way out, so the next trigger builds the record again and reports the same
			// error.
			if (waypoints.count > MAXIMUM_WAYPOINTS_PER_GROUP)
			{
				map_action_error(action_index, "too many waypoints in search group!");
				map_action_error(action_index, "couldn't create globals");
				return 0;
			}
			globals.waypoint_count = waypoints.count;
			if (waypoints.count) memcpy(globals.waypoints, extract_parameter_array_address(&waypoints), size_t(waypoints.count) * sizeof(world_point2d));
			// Set only when the waypoint parameter was found; otherwise the radius stays 0 and
			// points are not scattered.
			globals.waypoint_radius = DEFAULT_WAYPOINT_RADIUS;
		}
		globals.threat_scan_width = DEFAULT_THREAT_SCAN_WIDTH;
		map_action_long(action_index, field("tscw"), _parameter_integer, &globals.threat_scan_width);
	}

	// Not done through refresh_units, which passes over units with a running delay: a meanderer
	// may die while its delay counts down, and its death must still be noticed. The 'casu' actions
	// are activated once for each unit lost.
	for (int16_t n = 0; n < globals.unit_count;)
	{
		if (get_monster_data_by_identifier(globals.units[n].monster_index, globals.units[n].monster_identifier))
		{
			++n;
			continue;
		}
		for (int16_t k = n; k + 1 < globals.unit_count; ++k) globals.units[k] = globals.units[k + 1];
		globals.units[--globals.unit_count] = {};
		call_functions_with_actions_in_parameter(activate_map_action, action_index, field("casu"));
	}
	if (!globals.unit_count) return _map_action_proc_deactivate_flag;

	const int16_t identifier = get_map_action_identifier(action_index);
	// Read at each trigger, unlike the scan width, which is fixed when the record is made.
	const bool scans = map_action_flag(action_index, field("thre"));
	// The width comes from a parameter or a saved record, so it is limited before it is added to
	// cell coordinates and decides the size of the scan.
	const int32_t width = std::clamp<int32_t>(globals.threat_scan_width, 0, 256);
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		meander_unit_data &unit = globals.units[n];
		const world_point2d at = position_of(unit.monster_index);
		if (scans)
		{
			const int16_t threat = nearest_threat(unit.monster_index, width);
			if (threat != NONE)
			{
				// The line from the threat through the unit is carried on past the unit, so it
				// runs straight away. The order replaces wandering for this trigger.
				move_unit(PLANNER, unit.monster_index, moved(at, FLEE_RADIUS, direction(position_of(threat), at)));
				// With the delay at 0, the countdown below falls to -1 on the first trigger
				// without a threat, and the unit picks a new point at once.
				unit.delay = 0;
				continue;
			}
		}
		// A delay of 3 skips three triggers, at 2, 1 and 0, and the fourth picks a new point.
		if (--unit.delay >= 0) continue;
		// Three draws for every new point, with or without waypoints and radius.
		const uint16_t pick = vael_random();
		world_point2d point = globals.waypoint_count ? globals.waypoints[pick % globals.waypoint_count] : world_point2d{0, 0};
		const int32_t radius = globals.waypoint_radius;
		const int32_t dx = int32_t(vael_random()), dy = int32_t(vael_random());
		if (radius > 0)
		{
			// With a radius of 2560, a draw of 6000 gives 6000 % 5120 - 2560 = -1680; offsets run
			// from -2560 to 2559. The test above keeps the divisor from being zero.
			point.x = wrap_add(point.x, dx % (2 * radius) - radius);
			point.y = wrap_add(point.y, dy % (2 * radius) - radius);
		}
		move_unit(identifier, unit.monster_index, point);
		const monster_data *monster = try_get_monster_data(unit.monster_index);
		const int64_t speed = monster ? monster->base_movement_speed : 0;
		// Estimates the triggers the walk will take. A distance of 6400 at speed 20 gives 6400 /
		// 640 = 10, then (10 + 2) >> 1 = 6. A unit with no speed gets 1, and the lower limit of 1
		// keeps the remainder below from dividing by zero.
		const int64_t u = std::max<int64_t>(speed ? ((int64_t(distance2d(&at, &point)) / (speed * 32)) + 2) >> 1 : 1, 1);
		// Adds a random part so that the herd does not turn as one: an estimate of 6 waits 6 to 11
		// triggers. The cap keeps the value within the 16-bit field.
		unit.delay = int16_t(std::min<int64_t>(u + int64_t(vael_random()) % u, INT16_MAX));
	}
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), meander_globals_codes);
	return 0;
}

// ---------------------------------------------------------------- melee

int32_t melee_action_proc(int16_t action_index)
{
	melee_globals globals;
	if (map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), melee_globals_codes)) check_action_index(action_index, globals.action_index);
	else
	{
		globals = {};
		globals.action_index = action_index;
		globals.power_over_distance_threshhold = 1536;
		map_action_long(action_index, field("form"), _parameter_integer, &globals.formation_index);
		map_action_long(action_index, field("dith"), _parameter_world_distance, &globals.power_over_distance_threshhold);
	}
	int16_t units[MAXIMUM_SUBJECT_UNITS], targets[MAXIMUM_SUBJECT_UNITS];
	// Units and targets are read again each trigger, so losses need no bookkeeping here; the
	// action ends when no subject units remain.
	const int16_t count = map_action_subject_units(action_index, field("subj"), units);
	const int16_t target_count = map_action_subject_units(action_index, field("obje"), targets);
	if (!count) return _map_action_proc_deactivate_flag;
	const int16_t team = try_get_monster_data(units[0])->owner_team_index;
	world_point2d c;
	// The band's spread, but at least 512, so that a tight band or a single unit still has a reach
	// within which it switches from marching to attacking.
	const world_distance extent = std::max<world_distance>(get_centerpoint_of_monster_indexes(count, units, &c), 512);

	const spatial_supergroup *choice = nullptr;
	int64_t choice_distance = 0;
	for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
	{
		if (!hostile(team, group->team_index)) continue;
		// When targets are named, only supergroups holding at least one of them are considered;
		// without any, each hostile one qualifies.
		if (target_count && !holds_target(group, targets, target_count)) continue;
		const int64_t e = int64_t(map_action_approximate_distance(&c, &group->center)) - group->radius;
		// The nearest wins, but a stronger group may be preferred although it is farther off. With
		// the default 1536, a group at 3000 beats a weaker one at 2000, as 1464 < 2000. Once
		// attacking, the band goes by distance alone, so a stronger group does not draw it out of
		// a fight. As the kept distance can grow, the result depends on the order of the walk.
		if (!choice || e < choice_distance ||
			(globals.state != _melee_attacking && group->power > choice->power && e - globals.power_over_distance_threshhold < choice_distance))
			choice = group, choice_distance = e;
	}
	if (!choice) globals.state = _melee_no_target;
	else if (choice_distance - extent < 0)
	{
		attack_ai_configuration configuration;
		new_attack_ai_configuration(&configuration);
		// The whole band is handed to the attack planner, which distributes it; no single target
		// is passed on, as the supergroup chosen only decided that the enemy is within reach.
		attack_with_monster_indexes(units, count, &configuration);
		globals.state = _melee_attacking;
	}
	else
	{
		const command_movement_data data = {_command_movement_formation_flag, int16_t(globals.formation_index), 0, 0};
		// One order takes at most map_action_units_per_order() units, counted from the front of
		// the list.
		world_access.handle_movement_command(PLANNER, &data, std::min(count, map_action_units_per_order()), units, 1, &choice->center);
		globals.state = _melee_moving;
	}
	globals.flags |= _globals_initialized_flag;
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), melee_globals_codes);
	return 0;
}

// ---------------------------------------------------------------- suicide

int32_t suicide_action_proc(int16_t action_index)
{
	suicide_globals globals;
	if (map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), suicide_globals_codes))
	{
		check_action_index(action_index, globals.action_index);
		// The inhibiting action's index is checked too, since it comes from the saved record and
		// is used for a lookup; -1 is allowed and stands for none.
		if (!units_valid(globals.units, globals.unit_count, MAXIMUM_MONSTERS_PER_SUICIDE_GROUP) || globals.inhibition_action_index < -1 ||
			globals.inhibition_action_index >= MAXIMUM_MAP_ACTIONS_PER_MAP)
		{
			map_action_error(action_index, "the suicide's state is damaged; starting afresh");
			globals = new_suicide_globals(action_index);
		}
	}
	else globals = new_suicide_globals(action_index);

	int16_t team;
	// The casualty actions are activated from inside the refresh, so they also run for the last
	// unit, before the empty list ends the action.
	refresh_units(globals.units, &globals.unit_count, true, &team, [action_index](int16_t monster_index) {
		map_action_debug(action_index, "suicide unit #%d died", int(monster_index));
		call_functions_with_actions_in_parameter(activate_map_action, action_index, field("casu"));
	});
	if (!globals.unit_count) return _map_action_proc_deactivate_flag;

	const map_action *inhibition = get_map_action(globals.inhibition_action_index);
	// While the inhibiting action has not succeeded, delays stand still and waiting units stay off
	// the map. Units whose delay is already 0 are not held back.
	const bool active = !inhibition || (inhibition->flags & _map_action_succeeded_flag);
	const int32_t dera = globals.detonation_radius;
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		suicide_unit_data &unit = globals.units[n];
		if (unit.delay > 0)
		{
			if (active) --unit.delay;
			continue;
		}
		if (unit.monster_index == NONE) continue;
		const world_point2d at = position_of(unit.monster_index);
		// a. The nearest friend and the enemy to go for.
		const spatial_supergroup *friend_group = nullptr, *enemy = nullptr;
		int64_t friend_e = 0, enemy_e = 0;
		for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
		{
			const int64_t e = int64_t(map_action_approximate_distance(&at, &group->center)) - group->radius;
			if (!hostile(team, group->team_index))
			{
				// A group centred exactly on the unit is passed over, as a unit standing alone
				// would otherwise be its own nearest friend and try to avoid itself.
				if ((group->center.x != at.x || group->center.y != at.y) && (!friend_group || e < friend_e)) friend_group = group, friend_e = e;
				continue;
			}
			// Besides the nearest, a stronger group can win over a weaker one that is closer: with
			// the default 3072, one at 5000 replaces a weaker one at 2000, because 1928 < 2000.
			if (!enemy || e < enemy_e || (group->power > (globals.minimum_power_threshhold >> 8) && enemy->power < globals.minimum_power_threshhold) ||
				(group->power > enemy->power && e - globals.power_over_distance_threshhold < enemy_e))
				enemy = group, enemy_e = e;
		}
		// b. The nearest missile cluster's reach.
		const spatial_group *missiles = nullptr;
		int64_t g = 0;
		for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
		{
			const monster_definition *definition = get_monster_definition(group->monster_type);
			if (!is_enemy_group(group, team) || !definition || definition->monster_class != _monster_class_missile) continue;
			// Taking off the range as well as the radius turns this into the distance to the edge
			// of the fire zone; a negative value means the unit is within range.
			const int64_t value = int64_t(distance2d(&at, &group->center)) - group->radius - group->range;
			if (value >= MAXIMUM_ENEMY_MISSILE_RANGE) continue;
			if (!missiles || value < g) missiles = group, g = value;
		}
		// c, d. The mode and its point.
		int16_t mode = _action_idle;
		world_point2d point = at;
		int64_t avoidance = 0;
		bool approach = false;
		const bool dumb = globals.flags & _globals_dumb_flag;
		// A dumb unit with an enemy in sight skips all avoidance and heads straight for it.
		// Without an enemy it falls into this branch like the others and may still step away from
		// friends.
		if (!enemy || !dumb)
		{
			// Friends within the detonation radius come first if they are nearer than the enemy,
			// so the unit gets clear of them before going on.
			if (friend_group && friend_e <= dera && (!enemy || friend_e < enemy_e))
			{
				mode = _action_avoid_friendly, point = friend_group->center, avoidance = int64_t(dera) + friend_group->radius;
				approach = enemy != nullptr;
			}
			else if (enemy)
			{
				// `enemy_e` plus the radius gives back the distance to the enemy's centre. Fear
				// sets in only while that is beyond the detonation radius; closer in, the unit
				// presses on despite the missiles.
				if (missiles && g < 0 && enemy_e + enemy->radius > dera)
				{
					const int32_t index = angle_to_trig_index(missiles->facing);
					// Positive when the unit lies in front of the missile group, measured along
					// its facing, so units behind the group are not frightened.
					const int64_t dot = (int64_t(at.x) - missiles->center.x) * cosine_table[index] + (int64_t(at.y) - missiles->center.y) * sine_table[index];
					// Restarts the countdown in full. With the default 20 the unit avoids for this
					// trigger and 19 more, unless frightened again or no missile group remains
					// near.
					if (dot >= 1) unit.fear_countdown = int16_t(globals.fear_duration);
				}
				if (unit.fear_countdown != 0 && missiles)
					mode = _action_avoid, point = missiles->center, avoidance = int64_t(missiles->radius) + missiles->range;
				else mode = _action_advance, point = enemy->center;
				approach = true;
			}
		}
		else mode = _action_advance, point = enemy->center, approach = true;
		if (approach && enemy)
		{
			// The enemy's velocity against the line from the unit to it: a positive result means
			// the enemy is drawing away.
			const int64_t away = int64_t(enemy->velocity.i) * (int64_t(enemy->center.x) - at.x) + int64_t(enemy->velocity.j) * (int64_t(enemy->center.y) - at.y);
			// With the default radius the enemy's centre must be within 4096 - 512 = 3584. The
			// margin lets the unit go off while the retreating enemy is still well inside the
			// blast radius.
			if (away > 0 && enemy_e + enemy->radius < dera - RETREAT_DETONATION_BUFFER_RADIUS) mode = _action_detonate;
		}
		// e, f. Detonation, unless deep in media.
		const int32_t count = enemies_around(unit.monster_index, team);
		// Applies in any mode, even while avoiding. The second test covers small groups: against a
		// supergroup of two, two enemies nearby are enough although the threshold is 3. The count
		// takes in all hostile units around, not just that group's.
		if (count >= globals.detonation_threshhold || (enemy && count >= enemy->monster_count) || mode == _action_detonate)
		{
			// A submerged unit moves on towards its point instead, and the question is asked again
			// at the next trigger.
			if (!deep_in_media(unit.monster_index))
			{
				const command_general_data data = {0, _command_general_special_ability};
				world_access.handle_general_command(PLANNER, &data, 1, &unit.monster_index);
			}
			else if (mode != _action_idle) move_unit(PLANNER, unit.monster_index, point);
		}
		// g. Otherwise on its way.
		else if (mode == _action_idle) map_action_debug(action_index, "suicide unit #%d idle", int(unit.monster_index));
		else if (mode == _action_advance) move_unit(PLANNER, unit.monster_index, point);
		else
		{
			const angle bearing = direction(point, at);
			int64_t turned = bearing;
			// Within the detonation radius of the point the unit backs straight out along its own
			// bearing; only farther away does it also swing round, by the smaller of the arc's
			// angle and the cap.
			if (distance2d(&at, &point) > dera)
			{
				const int64_t turn = arc_angle(avoidance);
				if (!turn)
				{
					map_action_error(action_index, "an avoidance radius of %d has no arc", int(avoidance));
					// Leaves in the middle of the loop, so units later in the list get no orders
					// on this trigger. The record is saved first to keep the removals and
					// countdowns made so far.
					map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), suicide_globals_codes);
					return 0;
				}
				const int64_t step = std::min(MAXIMUM_AVOIDANCE_ANGLE, turn);
				// As with the assassins, odd and even unit indexes circle in opposite directions.
				turned += (unit.monster_index & 1) ? -step : step;
			}
			move_unit(PLANNER, unit.monster_index, moved(point, avoidance, angle(turned)));
		}
		// h.
		if (unit.fear_countdown > 0) --unit.fear_countdown;
	}
	globals.flags |= _globals_initialized_flag;
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), suicide_globals_codes);
	return 0;
}
