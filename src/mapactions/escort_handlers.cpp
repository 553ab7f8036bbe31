// escort_handlers: behaviours that steer units in relation to others:
// follow ('foll'), lead ('lead'), shaman ('sham'), the search for an
// invisible unit ('invi') and the legion ('legi').
//
// Follow keeps its 32-byte '!glb' record, the search its 492-byte '#glo',
// the legion its 384-byte '#glo' (a 96-byte head and six 48-byte groups;
// each group's unit list, refilled every trigger, lives here and its slot
// in the record is a zero 4-byte field); the lead keeps six '#' integers.
// Records are big-endian, field by field, by the byte-swap descriptions
// below, with explicit zeroed pads and 32-bit booleans; each is checked
// whenever it is read back and a bad one is started afresh with an error
// line. Follow and legion order with -2, lead, shaman and search with the
// action's identifier. Lengths of vectors and the legion's root are taken
// in 64 bits.
#include <algorithm>
#include <type_traits>

#include "command_verbs.h"
#include "errors.h"
#include "game.h"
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

// The parameter takes an array of exactly five characters, four letters and the terminator, so a
// parameter name of any other length does not compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr int16_t PLANNER = ATTACK_PLANNER_COMMAND_IDENTIFIER;

world_point2d position_of(int16_t monster_index)
{
	return map_action_unit_position(monster_index);
}

// The differences are taken with wrap_sub, so points at opposite ends of the coordinate range wrap
// round instead of overflowing a signed integer.
angle direction(const world_point2d &from, const world_point2d &to)
{
	return arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

world_point2d moved(const world_point2d &origin, int64_t distance, angle theta)
{
	// The product is formed in 64 bits and shifted back by TRIG_SHIFT. Where the cosine entry is a
	// full 1 << TRIG_SHIFT, a distance of 256 adds exactly 256 to x.
	const int32_t index = angle_to_trig_index(theta);
	return {wrap_add(origin.x, int32_t((distance * cosine_table[index]) >> TRIG_SHIFT)), wrap_add(origin.y, int32_t((distance * sine_table[index]) >> TRIG_SHIFT))};
}

// a x b + c x d wrapping at 64 bits: a loaded record's points may lie anywhere, and the world's never come near the wrap.
int64_t wrapping_dot(int64_t a, int64_t b, int64_t c, int64_t d)
{
	// The sum is formed in unsigned arithmetic because signed overflow is undefined in C++. The
	// cast back gives the same bits as a signed result.
	return int64_t(uint64_t(a) * uint64_t(b) + uint64_t(c) * uint64_t(d));
}

int64_t length64(int64_t dx, int64_t dy)
{
	// Squaring the unsigned image of a negative number still gives the right square modulo 2^64,
	// so (-3, 4) becomes 9 + 16 = 25 and the length is 5.
	return isqrt64(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy));
}

int16_t team_of(int16_t monster_index)
{
	// A unit that no longer exists yields NONE instead of a null dereference, so callers can
	// compare the result without a check of their own.
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster ? monster->owner_team_index : int16_t(NONE);
}

bool hostile(int16_t team, int16_t other)
{
	// A team is not hostile to itself, whatever teams_are_allied would answer for the pair.
	return other != team && !teams_are_allied(other, team);
}

// One order to one point for the whole list. Callers that pass a facing also pass
// _command_movement_final_facing_flag; with the defaults the facing is 0 and no flag is set. An
// empty list sends no command.
void move_units(int16_t identifier, const int16_t *units, int16_t count, const world_point2d *point, uint16_t flags = 0, angle facing = 0)
{
	const command_movement_data data = {flags, 0, facing, 0};
	if (count > 0) world_access.handle_movement_command(identifier, &data, count, units, 1, point);
}

void activate_list(int16_t action_index, uint32_t name)
{
	call_functions_with_actions_in_parameter(activate_map_action, action_index, name);
}

// The first `limit` actions of a list, activated.
void activate_first(int16_t action_index, uint32_t name, int32_t limit)
{
	// The limit must not exceed the size of this array, since it alone bounds what is read into
	// it. The lead, the one caller here, passes MAXIMUM_LEAD_ACTIONS.
	int16_t identifiers[MAXIMUM_LOCAL_ACTION_IDENTIFIERS];
	const int32_t count = get_combined_map_action_parameter(action_index, name, _parameter_action_identifier, identifiers, limit);
	for (int32_t n = 0; n < count; ++n) activate_map_action(find_map_action_index(identifiers[n]));
}

void check_action_index(int16_t action_index, int16_t stored)
{
	// A mismatch is only logged and the trigger carries on, so a caller that relies on the stored
	// index has to correct it itself, as the search does.
	if (stored != action_index) log_message(VAEL_HERE, "assert: %s", "action_index==globals.action_index");
}

// ---------------------------------------------------------------- follow

constexpr int32_t MAXIMUM_FOLLOWING_MONSTERS = 16;
constexpr int32_t MAXIMUM_FOLLOWED_MONSTERS = 12;
constexpr int64_t POWER_OVER_DISTANCE_THRESHHOLD = 1024;
// The first two form a band. A follower group is behind beyond 2560 and stays so until it is back
// within 1536, so hovering near one limit does not fire the event again and again. The third is
// how far the wanted point may drift before a new order.
constexpr world_distance FALLING_BEHIND_DISTANCE = 2560, FALLEN_BEHIND_DISTANCE = 1536, REORDER_DISTANCE = 512;

// These bits are stored in the record, so their values must stay as they are for saved records to
// keep their meaning. The stop and blinkered bits are set once, when the record is made; the
// followed-valid bit is worked out again on each trigger.
enum : uint32_t
{
	_globals_initialized_flag = 1,
	_falling_behind_flag = 2,
	_abandoned_flag = 4,
	_followed_monsters_valid_flag = 8,
	_stop_when_idle_flag = 16,
	_blinkered_flag = 32
};

struct follow_globals
{
	// Written as 0 in a new record and never changed here, so any other value in a loaded record
	// marks it as damaged.
	int16_t state;
	int16_t action_index;
	uint32_t flags;
	int32_t visibility_radius, follow_radius;
	// The first point is where the followers were at the last trigger, the second where they were
	// last ordered to stand. The second changes only with an order, so slow drift adds up until it
	// passes REORDER_DISTANCE.
	world_point2d actual_centerpoint, desired_centerpoint;
};
// The second condition rules out hidden padding bytes, whose contents would be undefined in the
// saved image.
static_assert(sizeof(follow_globals) == 32 && std::has_unique_object_representations_v<follow_globals>);
// The codes follow the fields in order, with a world_point2d written as two _4byte entries: two
// 2-byte and seven 4-byte fields make 32.
constexpr byte_swap_code follow_globals_codes[] = {_begin_bs_array, 1, _2byte, _2byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _end_bs_array};
// This compares total sizes only. Two _2byte codes in place of one _4byte would pass and still
// corrupt the record, so a changed field needs its code changed at the same position.
static_assert(byte_swap_description_size(follow_globals_codes) == sizeof(follow_globals));

follow_globals new_follow_globals(int16_t action_index)
{
	// Everything starts at zero, including _globals_initialized_flag, and this clear flag is what
	// makes the first trigger give a movement order whatever the distances are.
	follow_globals globals = {};
	globals.action_index = action_index;
	// Defaults go in before the parameters are read, so they stand when map_action_long finds
	// nothing and leaves its target alone. Both radii are then kept in the record and not read
	// again while it remains valid.
	globals.visibility_radius = 7680;
	globals.follow_radius = 256;
	map_action_long(action_index, field("radi"), _parameter_world_distance, &globals.visibility_radius);
	map_action_long(action_index, field("fora"), _parameter_world_distance, &globals.follow_radius);
	if (map_action_flag(action_index, field("stop"))) globals.flags |= _stop_when_idle_flag;
	if (map_action_flag(action_index, field("blnk"))) globals.flags |= _blinkered_flag;
	return globals;
}

// ---------------------------------------------------------------- invisible-unit search

constexpr int32_t MAXIMUM_MONSTERS_PER_SEARCH_GROUP = 32;
// Both limits fix the shape of the saved record: 32 searchers of 10 bytes and 16 waypoints of 8
// bytes. Changing either changes the record size and fails the assertion below.
constexpr int32_t MAXIMUM_WAYPOINTS_PER_SEARCH_GROUP = 16;

// Saved in the record and used as an index into state_names, so the order matters in both places.
// A moving searcher that notices the hunted unit watches or sniffs, then may yell, and a yell
// leads to an attack on the unit or on the ground. The two moving states share their cases
// throughout.
enum : int16_t
{
	_unit_moving,
	_unit_moving_dont_interrupt_unless_moves,
	_unit_watching_media,
	_unit_yelling,
	_unit_yelling_to_attack_ground,
	_unit_sniffing,
	_unit_attacking,
	_unit_attacking_ground,
	NUMBER_OF_SEARCH_STATES
};

// Indexed by state, so the strings must keep the order of the enumeration. A state added there
// without a string here would leave a null pointer for the debug line.
const char *const state_names[NUMBER_OF_SEARCH_STATES] = {"moving", "moving (don't interrupt)", "watching media", "yelling",
	"yelling and attacking ground", "sniffing", "attacking", "attacking ground"};

struct search_unit_data
{
	// The index finds the unit and the identifier proves it is still the same one, since a slot in
	// the monster table may by then hold another unit.
	int16_t monster_index, monster_identifier, state;
	// The delay counts triggers and most states act when it falls below zero. The count is the
	// number of further attacks on the ground, and it survives from one such attack to the next.
	int8_t delay, count;
	// Compared with a random byte, so it acts as a chance in 256: a suspicion of 42 succeeds for
	// 42 of the 256 values, and one above 255 always does.
	int16_t suspicion;
};

struct search_globals
{
	int16_t invisible_monster_index, invisible_monster_identifier;
	world_point2d last_invisible_monster_location;
	// Worked out again on each trigger in which the hunted unit is found, by comparing its place
	// with the last known one. The countdowns later in the same trigger read it too. It is 32 bits
	// wide to leave no padding.
	uint32_t invisible_monster_moved;
	int32_t in_media_distance_threshold, normal_distance_threshold;
	int16_t action_index;
	int16_t initial_suspicion, suspicion_delta, suspicion_decrement;
	int32_t attack_ground_slop;
	int16_t unit_count;
	search_unit_data units[MAXIMUM_MONSTERS_PER_SEARCH_GROUP];
	int16_t waypoint_count;
	world_point2d waypoints[MAXIMUM_WAYPOINTS_PER_SEARCH_GROUP];
	int32_t waypoint_radius;
};
static_assert(sizeof(search_unit_data) == 10 && std::has_unique_object_representations_v<search_unit_data>);
// The position of waypoint_count matters: it brings the waypoints to offset 360, a multiple of
// four, so the compiler inserts no gap and the fields add up to 492.
static_assert(sizeof(search_globals) == 492 && std::has_unique_object_representations_v<search_globals>);
// The plain 2 inside the unit group covers delay and count, two single bytes that have no order to
// swap.
constexpr byte_swap_code search_globals_codes[] = {_begin_bs_array, 1,
	_2byte, _2byte, _4byte, _4byte, _4byte, _4byte, _4byte, _2byte, _2byte, _2byte, _2byte, _4byte, _2byte,
	_begin_bs_array, MAXIMUM_MONSTERS_PER_SEARCH_GROUP, _2byte, _2byte, _2byte, 2, _2byte, _end_bs_array,
	_2byte, _begin_bs_array, MAXIMUM_WAYPOINTS_PER_SEARCH_GROUP, _4byte, _4byte, _end_bs_array, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(search_globals_codes) == sizeof(search_globals));

// Guards the values that later code uses without checking: unit_count bounds the loops over the
// array, the state indexes state_names, and waypoint_count is a divisor when a waypoint is drawn,
// which is why zero is refused there but allowed for the units.
bool search_globals_valid(const search_globals &globals)
{
	if (globals.unit_count < 0 || globals.unit_count > MAXIMUM_MONSTERS_PER_SEARCH_GROUP) return false;
	if (globals.waypoint_count <= 0 || globals.waypoint_count > MAXIMUM_WAYPOINTS_PER_SEARCH_GROUP) return false;
	if (globals.invisible_monster_index < -1 || globals.invisible_monster_index >= MAXIMUM_MONSTERS_PER_MAP) return false;
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		const search_unit_data &unit = globals.units[n];
		if (unit.monster_index < -1 || unit.monster_index >= MAXIMUM_MONSTERS_PER_MAP || unit.state < 0 || unit.state >= NUMBER_OF_SEARCH_STATES) return false;
	}
	return true;
}

// Enters a searcher state and gives its order (the action's identifier).
void set_unit_state(search_globals *globals, int16_t unit_index, int16_t state, const world_point2d *target)
{
	// The caller must pass an index below unit_count. This function writes the searcher's state
	// and, for most states, its delay; suspicion is left to the callers.
	search_unit_data &unit = globals->units[unit_index];
	const int16_t action_index = globals->action_index;
	const int16_t identifier = get_map_action_identifier(action_index);
	const monster_data *monster = try_get_monster_data(unit.monster_index);
	const world_point2d position = position_of(unit.monster_index);
	auto delay_for = [&](const world_point2d &destination) {
		const int32_t speed = monster ? monster->base_movement_speed : 0;
		// The delay estimates the walk in triggers, plus two of slack: a distance of 3200 at speed
		// 10 gives 3200 / 320 + 2 = 12. A missing unit or a speed of zero gives 2, which also
		// avoids the division by zero.
		const int64_t delay = speed ? int64_t(distance2d(&position, &destination)) / (int64_t(speed) * 32) + 2 : 2;
		return int8_t(uint8_t(delay));
	};
	switch (state)
	{
	case _unit_moving:
	case _unit_moving_dont_interrupt_unless_moves:
	{
		world_point2d destination;
		// With a target the searcher walks there and faces along the way. Without one it wanders
		// to a random waypoint, scattered so that several searchers do not end on the same spot.
		if (target)
		{
			destination = *target;
			move_units(identifier, &unit.monster_index, 1, &destination, _command_movement_final_facing_flag, direction(position, destination));
		}
		else
		{
			// The modulus needs waypoint_count above zero, which both new_search_globals and
			// search_globals_valid guarantee.
			const world_point2d &waypoint = globals->waypoints[vael_random() % globals->waypoint_count];
			const int32_t radius = globals->waypoint_radius;
			destination = waypoint;
			// With a radius of 1536 a draw of 4000 gives 4000 % 3072 - 1536 = -608. Without a
			// radius two numbers are drawn and dropped, so a wander uses up the same number of
			// draws either way and the random sequence stays in step.
			if (radius > 0)
			{
				destination.x = wrap_add(destination.x, int32_t(vael_random()) % (2 * radius) - radius);
				destination.y = wrap_add(destination.y, int32_t(vael_random()) % (2 * radius) - radius);
			}
			else vael_random(), vael_random();
			move_units(identifier, &unit.monster_index, 1, &destination);
		}
		unit.delay = delay_for(destination);
		break;
	}
	case _unit_watching_media:
	case _unit_sniffing:
		// An order to its own position halts the searcher on the spot and, given a target, turns
		// it that way.
		move_units(identifier, &unit.monster_index, 1, &position, _command_movement_final_facing_flag, target ? direction(position, *target) : 0);
		// Between 2 and 5 triggers.
		unit.delay = int8_t((vael_random() & 3) + 2);
		break;
	case _unit_yelling:
	case _unit_yelling_to_attack_ground:
	{
		// The yell is the unit's special ability. With a delay of 1, the next trigger brings it to
		// 0 and the one after to -1, which is when the attack follows.
		const command_general_data data = {0, _command_general_special_ability};
		world_access.handle_general_command(identifier, &data, 1, &unit.monster_index);
		unit.delay = 1;
		break;
	}
	case _unit_attacking:
	{
		// The order is given once, on entry. No countdown leads out of this state; it lasts until
		// the searcher is lost or the whole search ends.
		const command_target_data data = {0};
		world_access.handle_target_command(identifier, &data, 1, &unit.monster_index, 1, &globals->invisible_monster_index);
		break;
	}
	case _unit_attacking_ground:
	{
		world_point2d point = target ? *target : position;
		const int32_t slop = globals->attack_ground_slop;
		if (slop > 0)
		{
			// Scatters the blow around the point: a slop of 1536 and a draw of 2000 give 464 - 768
			// = -304.
			point.x = wrap_add(point.x, int32_t(vael_random()) % slop - slop / 2);
			point.y = wrap_add(point.y, int32_t(vael_random()) % slop - slop / 2);
		}
		command_attack_location_data data = {_command_attack_location_from_map_action_flag, 0, map_action_ground_point(&point)};
		world_access.handle_attack_location_command(identifier, &data, 1, &unit.monster_index);
		unit.delay = 4;
		// A fresh number from 0 to 5 is drawn only when the count is 0. A count still above zero
		// is kept, so re-entering the state carries on the same series.
		if (unit.count == 0) unit.count = int8_t(vael_random() % 6);
		break;
	}
	default:
	{
		// Returns without storing the state, so the debug line below never indexes state_names
		// with an unknown value.
		char text[64];
		snprintf(text, sizeof(text), "what is state %d?", int(state));
		vhalt_message(text);
		return;
	}
	}
	unit.state = state;
	map_action_debug(action_index, "unit %d set to state %s", int(unit.monster_index), state_names[state]);
}

bool search_unit_in_media(const object_data *object)
{
	// Any one of the three flags is enough, and a missing object counts as out of the media.
	return object && (object->flags & (_object_on_media_flag | _object_partially_under_media_flag | _object_wholly_under_media_flag));
}

// The first trigger's record; false (with the lines) when it cannot be made.
bool new_search_globals(int16_t action_index, search_globals *globals)
{
	*globals = {};
	globals->action_index = action_index;
	globals->suspicion_delta = 21;
	globals->suspicion_decrement = 10;
	globals->attack_ground_slop = 1536;
	// There is room for two identifiers though one is wanted, so that a second unit in the
	// parameter shows up as a count of 2 and is refused.
	int16_t identifiers[2], hunted = NONE;
	const int16_t read = map_action_unit_identifiers(action_index, field("invi"), identifiers, 2);
	if (read != 1 || monster_identifiers_to_monster_indexes(identifiers, &hunted, 1) != 1)
	{
		map_action_error(action_index, "unable to get the invisible unit! (or more than 1)");
		map_action_error(action_index, "couldn't create globals");
		return false;
	}
	globals->invisible_monster_index = hunted;
	globals->invisible_monster_identifier = try_get_monster_data(hunted)->identifier;
	globals->last_invisible_monster_location = position_of(hunted);
	int16_t searchers[MAXIMUM_MONSTERS_PER_SEARCH_GROUP];
	// No searchers at all is accepted here. The record is still made, and the trigger then ends
	// the action because unit_count is zero.
	globals->unit_count = map_action_subject_units(action_index, field("subj"), searchers, MAXIMUM_MONSTERS_PER_SEARCH_GROUP);
	for (int16_t n = 0; n < globals->unit_count; ++n)
	{
		search_unit_data &unit = globals->units[n];
		unit.monster_index = searchers[n];
		unit.monster_identifier = try_get_monster_data(searchers[n])->identifier;
		unit.state = _unit_moving;
		// No order is given yet. A random start from 0 to 11 spreads the first wanderings over
		// several triggers instead of sending the whole group off at once.
		unit.delay = int8_t(vael_random() % 12);
	}
	map_action_debug(action_index, "#%d pursuing monsters active", int(globals->unit_count));
	map_action_parameter waypoints;
	// Has to be checked before the copy below, since the count is what bounds it against the
	// array. The flag lets an empty list come back as a count of zero, which is reported like a
	// missing one.
	const bool has_waypoints = get_map_action_parameter(&waypoints, action_index, _return_empty_arrays_flag, field("wayp"), _parameter_world_point2d);
	// Searchers wander among the waypoints: without one they have nowhere to go.
	if (!has_waypoints || waypoints.count <= 0 || waypoints.count > MAXIMUM_WAYPOINTS_PER_SEARCH_GROUP)
	{
		map_action_error(action_index, has_waypoints && waypoints.count > 0 ? "too many waypoints in search group!" : "no waypoints in search group!");
		map_action_error(action_index, "couldn't create globals");
		return false;
	}
	globals->waypoint_count = waypoints.count;
	memcpy(globals->waypoints, extract_parameter_array_address(&waypoints), size_t(waypoints.count) * sizeof(world_point2d));
	globals->waypoint_radius = 1536;
	globals->in_media_distance_threshold = 4096;
	globals->normal_distance_threshold = 2048;
	return true;
}

// ---------------------------------------------------------------- legion

constexpr int32_t MAXIMUM_GROUPS_PER_LEGION = 6;
constexpr int32_t MAXIMUM_MONSTERS_PER_LEGION = 60;
// A guarding group starts attacking when an enemy comes within the smaller radius and goes on
// until none is within the larger one.
constexpr int64_t ATTACK_GROUP_STATE_RADIUS = 6144, MOVE_GROUP_STATE_RADIUS = 4096;
constexpr int32_t MINIMUM_DESIRED_ANGULAR_DIFFERENCE = 5461;
constexpr world_distance MINIMUM_DESIRED_DISTANCE = 1024;
constexpr int32_t LEGION_STATE_SIZE = 384;
constexpr uint32_t LEGION_ACTION_PROC_TAG = make_tag("legi");

// Stored in the record, so the values are fixed. The range, threat, retreat and damage bits are
// worked out afresh as a trigger proceeds; the ally bit is set from another legion's trigger and
// holds until this one has run; the circular bit is set when the record is made.
enum : uint32_t
{
	_legion_initialized_flag = 1,
	_legion_unable_to_retreat_flag = 2,
	_legion_in_range_flag = 4,
	_legion_threatened_flag = 8,
	_legion_took_damage_flag = 16,
	_legion_called_as_ally_flag = 32,
	_legion_is_circular_flag = 64
};

enum : int16_t
{
	_state_moving = 0,
	_state_attacking = 1
};

struct legion_group_data
{
	// Expressed relative to the legion's facing, not to the map, so the whole layout can be turned
	// by rotating this offset back.
	world_point2d relative_centerpoint;
	int16_t relative_facing, formation_index, guard_dependency_group_index, unit_container_action_index, monster_count;
	int16_t pad0;
	int32_t monster_indexes; // always 0: the indexes live in the handler
	// The centre of the group's live units, refilled on each trigger. Its difference from
	// desired_centerpoint shows how far the group has strayed, which is what a guarding group
	// follows.
	world_point2d actual_centerpoint;
	uint16_t flags;
	int16_t state;
	// The place last accepted as the group's post, not the latest wish. Small changes are ignored
	// until they add up to more than MINIMUM_DESIRED_DISTANCE.
	world_point2d desired_centerpoint;
	int16_t desired_facing;
	int16_t pad1;
};

struct legion_action_proc_globals
{
	uint32_t flags;
	int32_t visibility_radius, inner_attack_radius, outer_attack_radius;
	int32_t attack_power_ratio, vitality_delta;
	int16_t action_index, state;
	int32_t combined_friendly_vitality, combined_friendly_power;
	int16_t desired_facing, pad0;
	int32_t circle_radius, power_over_distance_threshhold;
	world_point2d desired_centerpoint;
	// The first point is the end to fall back to and the second the end to advance to. For a
	// circular legion the first is the centre and the distance between them the radius.
	world_point2d line[2];
	int16_t group_count;
	// Fills the head from offset 74 up to 96, where the groups begin.
	int16_t pad1[11];
	legion_group_data groups[MAXIMUM_GROUPS_PER_LEGION];
};
static_assert(sizeof(legion_group_data) == 48 && std::has_unique_object_representations_v<legion_group_data>);
static_assert(offsetof(legion_action_proc_globals, groups) == 96);
static_assert(sizeof(legion_action_proc_globals) == LEGION_STATE_SIZE && std::has_unique_object_representations_v<legion_action_proc_globals>);
// The 22 stands for the eleven padding integers of the head, which need no swapping.
constexpr byte_swap_code legion_globals_codes[] = {_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _2byte, _2byte, _4byte, _4byte, _2byte, _2byte, _4byte, _4byte,
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _2byte, 22,
	_begin_bs_array, MAXIMUM_GROUPS_PER_LEGION, _4byte, _4byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _4byte, _4byte, _2byte, _2byte, _end_bs_array, _end_bs_array};
static_assert(byte_swap_description_size(legion_globals_codes) == sizeof(legion_action_proc_globals));

// Keeps the indexes inside the arrays they address: a dependency must name an existing group, a
// container must lie within the map's actions, and -1 is accepted for both.
bool legion_globals_valid(const legion_action_proc_globals &globals)
{
	if (globals.group_count < 0 || globals.group_count > MAXIMUM_GROUPS_PER_LEGION) return false;
	if (globals.state != _state_moving && globals.state != _state_attacking) return false;
	int32_t units = 0;
	for (int16_t n = 0; n < globals.group_count; ++n)
	{
		const legion_group_data &group = globals.groups[n];
		if (group.state != _state_moving && group.state != _state_attacking) return false;
		if (group.guard_dependency_group_index < -1 || group.guard_dependency_group_index >= globals.group_count) return false;
		if (group.unit_container_action_index < -1 || group.unit_container_action_index >= MAXIMUM_MAP_ACTIONS_PER_MAP) return false;
		if (group.monster_count < 0 || group.monster_count > MAXIMUM_MONSTERS_PER_LEGION) return false;
		// The sum is checked too, because six groups of 60 would each pass alone while the shared
		// list of units holds only 60.
		units += group.monster_count;
	}
	return units <= MAXIMUM_MONSTERS_PER_LEGION;
}

// Rotation of the layout: (dx cos f + dy sin f, dy cos f - dx sin f) >> 14.
world_point2d rotated(const world_point2d &relative, angle theta)
{
	// Used in both directions. Creation turns map offsets into the legion's frame with its facing,
	// and placement turns them back with the negated facing. For a quarter turn (100, 0) becomes
	// (0, -100), and the opposite quarter turn gives (100, 0) again.
	const int32_t index = angle_to_trig_index(theta);
	const int64_t c = cosine_table[index], s = sine_table[index];
	return {int32_t((relative.x * c + relative.y * s) >> TRIG_SHIFT), int32_t((relative.y * c - relative.x * s) >> TRIG_SHIFT)};
}

// Step 1: the record from the parameters; false (with the lines) when it cannot be made.
bool new_legion_globals(int16_t action_index, legion_action_proc_globals *globals)
{
	*globals = {};
	globals->action_index = action_index;
	globals->visibility_radius = 25600;
	globals->inner_attack_radius = 10240;
	globals->outer_attack_radius = 14336;
	// Ratios are fixed point with 65536 for 1.0, so by default the legion must be more than twice
	// as strong as the enemy to attack of its own accord.
	globals->attack_power_ratio = 2 * 65536;
	globals->vitality_delta = 65536;
	globals->power_over_distance_threshhold = 2048;
	map_action_long(action_index, field("vira"), _parameter_world_distance, &globals->visibility_radius);
	// One parameter holds both radii, element 0 the inner and element 1 the outer. They are read
	// separately, so a list with one value still leaves the default for the other.
	get_indexed_long_integer_parameter(action_index, field("atra"), _parameter_world_distance, &globals->inner_attack_radius, 0);
	get_indexed_long_integer_parameter(action_index, field("atra"), _parameter_world_distance, &globals->outer_attack_radius, 1);
	map_action_long(action_index, field("pora"), _parameter_fixed, &globals->attack_power_ratio);
	map_action_long(action_index, field("vide"), _parameter_fixed, &globals->vitality_delta);
	map_action_long(action_index, field("podt"), _parameter_world_distance, &globals->power_over_distance_threshhold);
	map_action_parameter line;
	// Exactly two points are required, since the copy below takes the size of the array and not
	// the count of the parameter.
	if (!get_map_action_parameter(&line, action_index, 0, field("line"), _parameter_world_point2d) || line.count != 2)
	{
		map_action_error(action_index, "missing or incomplete line parameter");
		map_action_error(action_index, "couldn't create globals");
		return false;
	}
	memcpy(globals->line, extract_parameter_array_address(&line), sizeof(globals->line));
	if (map_action_flag(action_index, field("circ")))
	{
		globals->flags |= _legion_is_circular_flag;
		globals->circle_radius = distance2d(&globals->line[0], &globals->line[1]);
	}
	int32_t count;
	if (!map_action_long(action_index, field("coun"), _parameter_integer, &count))
	{
		map_action_error(action_index, "missing group count");
		map_action_error(action_index, "couldn't create globals");
		return false;
	}
	// Zero groups pass. Such a legion finds no units and is deactivated on the same trigger.
	if (count < 0 || count > MAXIMUM_GROUPS_PER_LEGION)
	{
		map_action_error(action_index, "invalid group count");
		map_action_error(action_index, "couldn't create globals");
		return false;
	}
	globals->group_count = int16_t(count);
	int16_t facing = 0;
	// The legion's own facing comes first, then that of group 0, and 0 when neither is given.
	if (!map_action_short(action_index, field("faci"), _parameter_angle, &facing))
		get_indexed_short_integer_parameter(action_index, field("grfa"), _parameter_angle, &facing, 0);
	world_point2d reference;
	// The layout is measured from the legion's centre if given, otherwise from the centre of group
	// 0, which then gets an offset of zero.
	if (!get_indexed_world_point2d_parameter(action_index, field("cent"), &reference, 0) &&
		!get_indexed_world_point2d_parameter(action_index, field("grce"), &reference, 0))
		reference = {0, 0};
	for (int16_t n = 0; n < globals->group_count; ++n)
	{
		legion_group_data &group = globals->groups[n];
		int16_t group_facing = 0;
		get_indexed_short_integer_parameter(action_index, field("grfa"), _parameter_angle, &group_facing, n);
		group.relative_facing = int16_t(facing - group_facing);
		int32_t formation = 1;
		get_indexed_long_integer_parameter(action_index, field("grfo"), _parameter_integer, &formation, n);
		group.formation_index = int16_t(formation);
		world_point2d center;
		// A missing centre is tolerated only for a legion of one group, whose offset then stays at
		// the zero it was cleared to. With several groups their places could not be told apart, so
		// creation fails.
		if (get_indexed_world_point2d_parameter(action_index, field("grce"), &center, n))
			group.relative_centerpoint = rotated({wrap_sub(center.x, reference.x), wrap_sub(center.y, reference.y)}, angle(facing));
		else if (globals->group_count != 1)
		{
			map_action_error(action_index, "group #%d/#%d has missing or invalid %s", int(n), int(globals->group_count), "centerpoint");
			return false;
		}
		int32_t dependency = NONE;
		get_indexed_long_integer_parameter(action_index, field("grgd"), _parameter_integer, &dependency, n);
		// A bad dependency is reported and dropped, and the group simply guards nobody. A missing
		// unit container, by contrast, is fatal to the record, because the group would have no
		// units.
		if (dependency < -1 || dependency >= globals->group_count)
		{
			map_action_error(action_index, "group #%d/#%d has missing or invalid %s", int(n), int(globals->group_count), "guard dependency index");
			dependency = NONE;
		}
		group.guard_dependency_group_index = int16_t(dependency);
		int16_t container;
		group.unit_container_action_index = get_indexed_short_integer_parameter(action_index, field("grun"), _parameter_action_identifier, &container, n)
			? find_map_action_index(container)
			: int16_t(NONE);
		if (group.unit_container_action_index == NONE)
		{
			map_action_error(action_index, "group #%d/#%d has missing or invalid %s", int(n), int(globals->group_count), "unit container");
			return false;
		}
	}
	map_action_debug(action_index, "initialized");
	return true;
}

} // namespace

// ---------------------------------------------------------------- follow

int32_t follow_action_proc(int16_t action_index)
{
	// 1. The record.
	follow_globals globals;
	// A loaded record replaces the parameters: radii and options are read again only when there is
	// no record or it is damaged.
	if (map_action_load_state(action_index, field("!glb"), &globals, sizeof(globals), follow_globals_codes))
	{
		check_action_index(action_index, globals.action_index);
		if (globals.state != 0)
		{
			map_action_error(action_index, "the follow's state is damaged; starting afresh");
			globals = new_follow_globals(action_index);
		}
	}
	else globals = new_follow_globals(action_index);

	// 2, 3. Followers and followed.
	int16_t followers[MAXIMUM_FOLLOWING_MONSTERS], followed_identifiers[MAXIMUM_FOLLOWED_MONSTERS], followed[MAXIMUM_FOLLOWED_MONSTERS];
	const int16_t follower_count = map_action_subject_units(action_index, field("subj"), followers, MAXIMUM_FOLLOWING_MONSTERS);
	const int16_t read = map_action_unit_identifiers(action_index, field("obje"), followed_identifiers, MAXIMUM_FOLLOWED_MONSTERS);
	// The bit tells whether anyone was named, before the dead are removed. That separates a follow
	// whose charges have all been lost, which ends, from one that never had any, which attaches
	// itself to a friendly supergroup.
	if (read) globals.flags |= _followed_monsters_valid_flag;
	else globals.flags &= ~_followed_monsters_valid_flag;
	int16_t followed_count = monster_identifiers_to_monster_indexes(followed_identifiers, followed, read);
	followed_count = remove_incapacitated_monster_indexes(followed, followed_count);
	world_point2d c;
	get_centerpoint_of_monster_indexes(follower_count, followers, &c);
	if (!follower_count)
	{
		activate_list(action_index, field("erel"));
		return _map_action_proc_deactivate_flag;
	}
	if ((globals.flags & _followed_monsters_valid_flag) && !followed_count)
	{
		activate_list(action_index, field("edel"));
		return _map_action_proc_deactivate_flag;
	}

	// 4. The friendly supergroup to follow and the danger.
	const int16_t team = team_of(followers[0]);
	const spatial_supergroup *best = nullptr;
	int64_t best_distance = 0, danger_x = 0, danger_y = 0, weight = 0;
	for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
	{
		// The vector runs from the supergroup to the followers, and d is the distance to the
		// group's edge, negative when the followers are inside it.
		const int64_t ex = int64_t(c.x) - group->center.x, ey = int64_t(c.y) - group->center.y;
		const int64_t length = length64(ex, ey), d = length - group->radius;
		if (d >= globals.visibility_radius) continue;
		if (group->team_index == team)
		{
			// A supergroup centred exactly on the followers is taken to be the followers
			// themselves, which they cannot follow.
			if (group->center.x == c.x && group->center.y == c.y) continue;
			// The nearest edge wins, but a stronger group may be up to 1023 farther away. With the
			// best at 500, a stronger group at 1500 is taken since 1500 - 1023 = 477, while one at
			// 1524 is not.
			if (!best || d < best_distance || (group->power > best->power && d - (POWER_OVER_DISTANCE_THRESHHOLD - 1) <= best_distance))
				best = group, best_distance = d;
		}
		else if (!(globals.flags & _blinkered_flag) && length != 0)
		{
			// Adds a vector pointing from the group towards the followers, as long as the group's
			// power, so the sum points away from danger. A power of 10 at an offset of (300, 400)
			// adds (6, 8). The test on length keeps the division from meeting zero.
			danger_x += (int64_t(group->power) * ex) / length;
			danger_y += (int64_t(group->power) * ey) / length;
			weight += group->power;
		}
	}
	// Turns the sum into a power-weighted mean scaled by 65536: the single group that gave (6, 8)
	// with power 10 yields (39321, 52428).
	if (weight != 0) danger_x = (danger_x * 65536) / weight, danger_y = (danger_y * 65536) / weight;
	// Opposed threats of equal weight can cancel out, and that counts as no danger.
	const bool danger = danger_x != 0 || danger_y != 0;

	// 5. The point to follow.
	world_point2d target;
	int32_t target_radius = 0;
	bool found = false;
	if (globals.flags & _followed_monsters_valid_flag)
	{
		int64_t nearest = 0;
		for (int16_t n = 0; n < followed_count; ++n)
		{
			const world_point2d position = position_of(followed[n]);
			const int64_t dx = int64_t(c.x) - position.x, dy = int64_t(c.y) - position.y;
			// A negative product means the followers stand on the dangerous side of this unit. It
			// is then chosen at once, ahead of any nearer one, so that they are drawn back behind
			// it. Without danger the product is 0 and the nearest unit wins.
			if (dx * danger_x + dy * danger_y < 0)
			{
				map_action_debug(action_index, "too far forward %08x,%08x", unsigned(uint32_t(danger_x)), unsigned(uint32_t(danger_y)));
				target = position, found = true;
				break;
			}
			const int64_t distance = length64(dx, dy);
			if (!found || distance < nearest) target = position, nearest = distance, found = true;
		}
	}
	else if (best)
	{
		// The group's radius is added to the follow distance later, so the followers stand outside
		// its edge and not near its centre.
		target = best->center, target_radius = best->radius, found = true;
	}

	// Reached only when no units were named and no friendly supergroup is in sight, because named
	// units with a survivor always give a target.
	if (!found)
	{
		// 8. Abandoned.
		const command_general_data data = {0, _command_general_retreat};
		world_access.handle_general_command(PLANNER, &data, follower_count, followers);
		if (!(globals.flags & _abandoned_flag)) activate_list(action_index, field("acab"));
		else if (!(globals.flags & _falling_behind_flag)) activate_list(action_index, field("acfa"));
		globals.flags |= _globals_initialized_flag | _falling_behind_flag | _abandoned_flag;
		globals.actual_centerpoint = c;
		map_action_save_state(action_index, field("!glb"), &globals, sizeof(globals), follow_globals_codes);
		// The action stays active, so a friendly group that comes into sight later can still be
		// followed.
		return 0;
	}

	// 6. The point beside it, on the side away from danger.
	while (danger_x > INT32_MAX / 2 || danger_x < -(INT32_MAX / 2) || danger_y > INT32_MAX / 2 || danger_y < -(INT32_MAX / 2)) danger_x /= 2, danger_y /= 2;
	// Halving both parts together keeps their direction while they are brought into 32 bits.
	// Without danger the followers stay on whichever side of the target they are already on.
	const angle away = danger ? arctangent(int32_t(danger_x), int32_t(danger_y)) : direction(target, c);
	const world_point2d desired = moved(target, int64_t(target_radius) + globals.follow_radius, away);
	const world_point2d first = position_of(followers[0]);
	// A new order goes out on the first trigger, when the wanted point has moved more than 512
	// from the last ordered one, or when the first follower is farther from it than the follow
	// distance. Otherwise the units are left alone, which spares them an order on every trigger.
	if (!(globals.flags & _globals_initialized_flag) || distance2d(&desired, &globals.desired_centerpoint) > REORDER_DISTANCE ||
		distance2d(&desired, &first) > globals.follow_radius)
	{
		// Half a circle is added so that the followers face back towards what they follow.
		move_units(PLANNER, followers, follower_count, &desired, _command_movement_final_facing_flag, angle(away + HALF_CIRCLE));
		globals.desired_centerpoint = desired;
	}
	else if (globals.flags & _stop_when_idle_flag)
	{
		for (int16_t n = 0; n < follower_count; ++n) try_get_monster_data(followers[n])->flags |= _monster_was_stopped_flag;
	}

	// 7. Falling behind, with hysteresis.
	const world_distance behind = distance2d(&c, &globals.desired_centerpoint);
	const bool falling = globals.flags & _falling_behind_flag;
	// At a distance of 2000 a group that had kept up still counts as keeping up, and one that had
	// fallen behind still counts as behind.
	if (behind > (falling ? FALLEN_BEHIND_DISTANCE : FALLING_BEHIND_DISTANCE))
	{
		if (!falling) activate_list(action_index, field("acfa"));
		globals.flags = (globals.flags & ~uint32_t(_falling_behind_flag | _abandoned_flag)) | _falling_behind_flag;
	}
	else globals.flags &= ~uint32_t(_falling_behind_flag | _abandoned_flag);
	globals.flags |= _globals_initialized_flag;
	globals.actual_centerpoint = c;
	map_action_save_state(action_index, field("!glb"), &globals, sizeof(globals), follow_globals_codes);
	return 0;
}

// ---------------------------------------------------------------- lead

namespace {

constexpr int32_t MAXIMUM_LEAD_WAYPOINTS = 15;
constexpr int32_t MAXIMUM_LEAD_ACTIONS = 5;

// The error and died-out endings have no action list of their own. The other three endings each
// activate one before the lead is deactivated.
enum
{
	_deactivate_reason_error = 0,
	_deactivate_reason_group_died = 1,
	_deactivate_reason_leader_died = 2,
	_deactivate_reason_target_is_gone = 3,
	_deactivate_reason_success = 4,
	// Outside the range of the endings, so it also serves as the mark that the steps so far have
	// succeeded.
	_carry_on = -1
};

enum
{
	_target_is_waypoint = 0,
	_target_is_monster = 1,
	_target_is_object = 2
};

enum : int32_t
{
	_state_waiting = 0,
	_state_leading = 1
};

// The value is a copy that doubles as default and result: it comes back unchanged when the
// parameter or the element is missing.
int32_t integer_or(int16_t action_index, uint32_t name, int32_t value, int32_t element = 0)
{
	get_indexed_long_integer_parameter(action_index, name, _parameter_integer, &value, element);
	return value;
}

int32_t distance_or(int16_t action_index, uint32_t name, int32_t value)
{
	map_action_long(action_index, name, _parameter_world_distance, &value);
	return value;
}

// The timer's next game time: lower + (delta x r) >> 16, no draw for a delta below 1.
int32_t rearm_time(int32_t lower, int32_t delta)
{
	// A delta of 120 and a draw of 32768 add (120 * 32768) >> 16 = 60 to the lower bound. The
	// product is taken in 64 bits so that a large delta does not overflow.
	const int32_t extra = delta >= 1 ? int32_t((int64_t(delta) * vael_random()) >> 16) : 0;
	return wrap_add(wrap_add(get_game_time(), lower), extra);
}

// A monster or an object gives a single point, waypoints up to fifteen. The lead then treats every
// type alike, as a list to be walked in order.
struct lead_targets
{
	world_point2d points[MAXIMUM_LEAD_WAYPOINTS];
	int32_t count;
};

// Step 4: the target points; the reason.
int32_t read_lead_targets(int16_t action_index, int32_t type, int16_t leader_team, lead_targets *targets)
{
	targets->count = 0;
	switch (type)
	{
	case _target_is_monster:
	{
		int16_t identifier, target;
		if (!map_action_short(action_index, field("mons"), _parameter_monster_identifier, &identifier))
		{
			map_action_error(action_index, "missing target monster parameter");
			return _deactivate_reason_error;
		}
		if (!monster_identifiers_to_monster_indexes(&identifier, &target, 1))
		{
			map_action_debug(action_index, "target monster is dead");
			return _deactivate_reason_target_is_gone;
		}
		// The position is read again on each trigger, so the lead follows a target that moves.
		targets->points[targets->count++] = position_of(target);
		return _carry_on;
	}
	case _target_is_object:
	{
		int16_t identifier;
		if (!map_action_short(action_index, field("obje"), _parameter_object_identifier, &identifier))
		{
			map_action_error(action_index, "missing target object parameter");
			return _deactivate_reason_error;
		}
		for (int16_t index = 0; index < get_object_count(); ++index)
		{
			const object_data *object = get_object_data(index);
			if (!object || object->identifier != identifier) continue;
			// A visible object is its own target. A hidden one may be carried, so the unit holding
			// its index is looked for and the lead goes after that unit instead.
			if (!(object->flags & _object_is_invisible_flag))
			{
				targets->points[targets->count++] = {object->location.position.x, object->location.position.y};
				return _carry_on;
			}
			for (int16_t unit = 0; unit < get_monster_count(); ++unit)
			{
				const monster_data *carrier = try_get_monster_data(unit);
				if (!carrier || carrier->carrying_object_index != index || (carrier->flags & _monster_has_left_the_mesh_flag)) continue;
				targets->points[targets->count++] = position_of(unit);
				// The goal is met as soon as the object is in the hands of the leader's own team.
				// With any other carrier the lead carries on towards it.
				if (carrier->owner_team_index == leader_team)
				{
					map_action_debug(action_index, "Friendly monster picked up target object");
					return _deactivate_reason_success;
				}
				return _carry_on;
			}
		}
		// Also reached for an object that exists but is hidden with no carrier found.
		map_action_debug(action_index, "cannot find target object");
		return _deactivate_reason_target_is_gone;
	}
	case _target_is_waypoint:
	{
		map_action_parameter waypoints;
		if (!get_map_action_parameter(&waypoints, action_index, 0, field("wayp"), _parameter_world_point2d))
		{
			map_action_error(action_index, "missing or invalid waypoint");
			return _deactivate_reason_error;
		}
		if (waypoints.count > MAXIMUM_LEAD_WAYPOINTS)
		{
			map_action_error(action_index, "Can't have more than %d waypoints", int(MAXIMUM_LEAD_WAYPOINTS + 1));
			return _deactivate_reason_error;
		}
		targets->count = waypoints.count;
		memcpy(targets->points, extract_parameter_array_address(&waypoints), size_t(waypoints.count) * sizeof(world_point2d));
		map_action_debug(action_index, "Adding centerpoint as new starting waypoint");
		return _carry_on;
	}
	}
	// A type the lead does not know has no target to read.
	map_action_error(action_index, "missing target type");
	return _deactivate_reason_error;
}

} // namespace

int32_t lead_action_proc(int16_t action_index)
{
	// Starts as an error so that each failed check below need only log its line. The last branch
	// of the chain is the one that lifts it.
	int32_t reason = _deactivate_reason_error;
	int16_t group[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), group);
	int16_t leader_identifier, leader = NONE;
	int32_t minimum = 0, desired = 0, maximum = 0, type = 0;
	// 1, 2. The group and the required parameters, in order.
	if (!count)
	{
		reason = _deactivate_reason_group_died;
		map_action_debug(action_index, "group to be led appears to be dead");
	}
	else if (!map_action_short(action_index, field("lead"), _parameter_monster_identifier, &leader_identifier))
		map_action_error(action_index, "missing or invalid leader monster identifier");
	else if (!map_action_long(action_index, field("mira"), _parameter_world_distance, &minimum)) map_action_error(action_index, "missing or invalid minimum range");
	else if (!map_action_long(action_index, field("dera"), _parameter_world_distance, &desired)) map_action_error(action_index, "missing or invalid desired range");
	else if (!map_action_long(action_index, field("mara"), _parameter_world_distance, &maximum)) map_action_error(action_index, "missing or invalid maximum range");
	else if (!(minimum <= desired && desired <= maximum)) map_action_error(action_index, "min range must be <= desired range <= max range");
	else if (!map_action_long(action_index, field("type"), _parameter_integer, &type)) map_action_error(action_index, "missing target type");
	else reason = _carry_on;

	// 3. The leader, the nearest led unit, the group's centre.
	int16_t nearest = NONE;
	world_point2d center = {0, 0};
	if (reason == _carry_on)
	{
		if (!monster_identifiers_to_monster_indexes(&leader_identifier, &leader, 1))
		{
			reason = _deactivate_reason_leader_died;
			map_action_debug(action_index, "leader monster appears to be dead");
		}
		else
		{
			// Distances are measured from the leader. The nearest unit, not the centre, later
			// decides whether the group keeps up; on a tie the earlier unit in the list is kept.
			const world_point2d at = position_of(leader);
			world_distance nearest_distance = 0;
			for (int16_t n = 0; n < count; ++n)
			{
				const world_point2d position = position_of(group[n]);
				const world_distance d = distance2d(&position, &at);
				if (nearest == NONE || d < nearest_distance) nearest = group[n], nearest_distance = d;
				// Each coordinate is divided before it is added, so the sum cannot overflow. The
				// price is rounding: three units at 100 give 33 * 3 = 99.
				center.x = wrap_add(center.x, position.x / count);
				center.y = wrap_add(center.y, position.y / count);
			}
		}
	}

	// 4. The target.
	lead_targets targets;
	if (reason == _carry_on) reason = read_lead_targets(action_index, type, team_of(leader), &targets);

	// 5. Leading, waiting, fleeing and calling.
	if (reason == _carry_on)
	{
		const int32_t range_to_target = distance_or(action_index, field("rata"), 1024);
		// Element 0 is the fixed part of the pause between calls and element 1 the random part,
		// which is zero when it is missing.
		const int32_t yell_lower = integer_or(action_index, field("deby"), 120), yell_delta = integer_or(action_index, field("deby"), 0, 1);
		const int32_t beckon_lower = integer_or(action_index, field("debe"), 120), beckon_delta = integer_or(action_index, field("debe"), 0, 1);
		const int32_t yell_count = integer_or(action_index, field("yect"), -1), beckon_count = integer_or(action_index, field("bect"), -1);
		const int32_t flee_radius = distance_or(action_index, field("mrbf"), 3072), fleeing_radius = distance_or(action_index, field("flra"), 1024);
		// On the first trigger none of these is stored, so the defaults act as the initial record:
		// leading, both timers already due, full counts and the first waypoint.
		int32_t state = integer_or(action_index, field("#stt"), _state_leading);
		int32_t next_yell = integer_or(action_index, field("#tye"), 0), yells = integer_or(action_index, field("#yel"), yell_count);
		int32_t next_beckon = integer_or(action_index, field("#tbe"), 0), beckons = integer_or(action_index, field("#bec"), beckon_count);
		int32_t waypoint = integer_or(action_index, field("#way"), 0);
		// The waypoint is checked against this trigger's list because it indexes that array
		// directly. If anything is off, all six values are reset together so that they stay
		// consistent.
		if ((state != _state_waiting && state != _state_leading) || waypoint < 0 || waypoint >= targets.count)
		{
			map_action_error(action_index, "the lead's state is damaged; starting afresh");
			state = _state_leading, next_yell = 0, yells = yell_count, next_beckon = 0, beckons = beckon_count, waypoint = 0;
		}
		const world_point2d leader_at = position_of(leader), nearest_at = position_of(nearest);
		int32_t new_state = state;
		// Reaching a waypoint only moves on to the next one; the state is left as it was. Passing
		// the last one is success, so beyond this point the waypoint is a valid index whenever the
		// lead carries on.
		if (distance2d(&leader_at, &targets.points[waypoint]) <= range_to_target)
		{
			if (++waypoint >= targets.count)
			{
				map_action_debug(action_index, "leader is close enough to target");
				reason = _deactivate_reason_success;
			}
		}
		else
		{
			const world_distance f = distance2d(&nearest_at, &leader_at);
			// Too near or too far both mean leading. From the current waypoint onward the one
			// closest to the nearest unit is chosen, so passed waypoints are not revisited. Within
			// the range the state changes to waiting only if the action has its succeeded flag
			// set, and otherwise stays.
			if (f < minimum || f > maximum)
			{
				if (waypoint < targets.count)
				{
					int32_t best = waypoint;
					world_distance best_distance = 0;
					for (int32_t n = waypoint; n < targets.count; ++n)
					{
						const world_distance d = distance2d(&targets.points[n], &nearest_at);
						if (n == waypoint || d < best_distance) best = n, best_distance = d;
					}
					waypoint = best;
				}
				new_state = _state_leading;
			}
			else if (get_map_action(action_index)->flags & _map_action_succeeded_flag) new_state = _state_waiting;
		}
		if (reason == _carry_on)
		{
			const bool changed = new_state != state;
			state = new_state;
			world_point2d goal = leader_at;
			// The goal lies at the desired range from the nearest led unit on the side of the
			// waypoint, so the leader stays just ahead of the group. While waiting, the goal is
			// the leader's own place.
			if (state == _state_leading) closest_point_on_circle2d(&nearest_at, desired, &targets.points[waypoint], &goal);
			const int16_t identifier = get_map_action_identifier(action_index), leader_team = team_of(leader);
			int16_t enemy = NONE;
			world_distance enemy_distance = 0;
			for (int16_t index = 0; index < get_monster_count(); ++index)
			{
				const monster_data *monster = try_get_monster_data(index);
				// Anyone of another team counts here, allied or not. Units without a team do not.
				if (!monster || (monster->flags & _monster_has_left_the_mesh_flag) || monster->owner_team_index == leader_team || monster->owner_team_index == NONE)
					continue;
				const world_point2d position = position_of(index);
				// Measured from where the leader is about to go, not from where it stands, so that
				// it does not walk into an enemy.
				const world_distance d = distance2d(&position, &goal);
				if (enemy == NONE || d < enemy_distance) enemy = index, enemy_distance = d;
			}
			// Fleeing comes before everything else. In such a trigger the leader neither leads nor
			// beckons, and the calls are not refilled.
			if (enemy != NONE && enemy_distance < flee_radius)
			{
				const world_point2d enemy_at = position_of(enemy);
				world_point2d refuge;
				closest_point_on_circle2d(&center, -fleeing_radius, &enemy_at, &refuge);
				move_units(identifier, &leader, 1, &refuge);
				// A count of -1 means unlimited and is never lowered, a positive one runs down to
				// 0, and 0 is silence. The timer limits how often the calls repeat.
				if (next_yell < get_game_time() && (yells > 0 || yells == -1))
				{
					activate_first(action_index, field("flee"), MAXIMUM_LEAD_ACTIONS);
					next_yell = rearm_time(yell_lower, yell_delta);
					if (yells > 0) --yells;
				}
			}
			else
			{
				// Each change between waiting and leading grants a fresh allowance of calls.
				if (changed) yells = yell_count, beckons = beckon_count;
				if (state == _state_waiting)
				{
					if (next_beckon < get_game_time() && (beckons > 0 || beckons == -1))
					{
						activate_first(action_index, field("beck"), MAXIMUM_LEAD_ACTIONS);
						next_beckon = rearm_time(beckon_lower, beckon_delta);
						if (beckons > 0) --beckons;
					}
				}
				else move_units(identifier, &leader, 1, &goal);
			}
		}
		// Written on each trigger that gets this far, including the one that ends in success.
		const std::pair<uint32_t, int32_t> saved[] = {{field("#stt"), state}, {field("#tye"), next_yell}, {field("#yel"), yells},
			{field("#tbe"), next_beckon}, {field("#bec"), beckons}, {field("#way"), waypoint}};
		for (const auto &[name, value] : saved) set_unique_map_action_parameter(action_index, name, _parameter_integer, 1, &value);
	}

	// 6. The end.
	switch (reason)
	{
	case _carry_on: return 0;
	case _deactivate_reason_leader_died: activate_first(action_index, field("died"), MAXIMUM_LEAD_ACTIONS); break;
	case _deactivate_reason_target_is_gone: activate_first(action_index, field("gone"), MAXIMUM_LEAD_ACTIONS); break;
	case _deactivate_reason_success: activate_first(action_index, field("succ"), MAXIMUM_LEAD_ACTIONS); break;
	default: break;
	}
	return _map_action_proc_deactivate_flag;
}

// ---------------------------------------------------------------- shaman

int32_t shaman_action_proc(int16_t action_index)
{
	int16_t healers[MAXIMUM_SUBJECT_UNITS], allies[MAXIMUM_SUBJECT_UNITS];
	int16_t healer_count = map_action_subject_units(action_index, field("subj"), healers);
	healer_count = remove_monsters_that_have_left_the_mesh(healers, healer_count);
	int16_t ally_count = map_action_subject_units(action_index, field("ally"), allies);
	ally_count = remove_monsters_that_have_left_the_mesh(allies, ally_count);
	// Returns without deactivating, so the action goes on trying on later triggers.
	if (!healer_count || !ally_count) return 0;
	int32_t threshold;
	if (!map_action_long(action_index, field("<vit"), _parameter_fixed, &threshold))
	{
		map_action_debug(action_index, "No heal threshold!");
		return 0;
	}
	int16_t target = NONE;
	int64_t lowest = 0;
	for (int16_t n = 0; n < ally_count; ++n)
	{
		const monster_data *ally = try_get_monster_data(allies[n]);
		const object_data *object = ally ? get_object_data(ally->object_index) : nullptr;
		if (!object) continue;
		// Health as a fraction with 65536 for full: 30 of 120 gives 16384, a quarter. A maximum of
		// zero counts as no health at all and avoids the division.
		const int64_t fraction = object->maximum_vitality ? (int64_t(object->vitality) * 65536) / object->maximum_vitality : 0;
		// The second test keeps an unhurt unit from being healed even when the threshold is set
		// above 1.0.
		if (fraction >= threshold || fraction >= 65536) continue;
		if (target == NONE || fraction < lowest) target = allies[n], lowest = fraction;
	}
	if (target != NONE)
	{
		const command_target_data data = {_command_target_special_ability_flag};
		// Only the first healer is ordered on a trigger, so a group of them does not spend its
		// abilities on one patient.
		world_access.handle_target_command(get_map_action_identifier(action_index), &data, 1, &healers[0], 1, &target);
		return _map_action_proc_succeeded_flag;
	}
	// The fallback is triggered only when nobody needed healing, and in that case success is not
	// reported.
	const int16_t fallback = map_action_named_action(action_index, field("fall"));
	if (fallback != NONE) trigger_map_action(fallback);
	return 0;
}

// ---------------------------------------------------------------- invisible-unit search

int32_t invisible_action_proc(int16_t action_index)
{
	// 1. The record.
	search_globals globals;
	// When a record cannot be made, the trigger returns without saving or deactivating, so
	// creation is tried again next time.
	if (map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), search_globals_codes))
	{
		check_action_index(action_index, globals.action_index);
		if (!search_globals_valid(globals))
		{
			map_action_error(action_index, "the search's state is damaged; starting afresh");
			if (!new_search_globals(action_index, &globals)) return 0;
		}
		// The check above merely logs a mismatch. The index is put right here because
		// set_unit_state gives its orders under the record's index.
		globals.action_index = action_index;
	}
	else if (!new_search_globals(action_index, &globals)) return 0;

	// 2. Searchers notice the hunted unit moving near them.
	const monster_data *hunted = get_monster_data_by_identifier(globals.invisible_monster_index, globals.invisible_monster_identifier);
	world_point2d hunted_at = globals.last_invisible_monster_location;
	bool in_media = false;
	if (hunted)
	{
		hunted_at = position_of(globals.invisible_monster_index);
		in_media = search_unit_in_media(get_object_data(hunted->object_index));
		globals.invisible_monster_moved = uint16_t(hunted_at.x) != uint16_t(globals.last_invisible_monster_location.x) ||
			uint16_t(hunted_at.y) != uint16_t(globals.last_invisible_monster_location.y);
		const int32_t threshold = in_media ? globals.in_media_distance_threshold : globals.normal_distance_threshold;
		for (int16_t n = 0; n < globals.unit_count;)
		{
			search_unit_data &unit = globals.units[n];
			const monster_data *searcher = get_monster_data_by_identifier(unit.monster_index, unit.monster_identifier);
			if (!searcher)
			{
				// Closes the gap, clears the slot that falls free and goes round again without
				// advancing, since the next searcher has moved into position n. The casualty list
				// is activated once for each searcher lost.
				for (int16_t k = n; k + 1 < globals.unit_count; ++k) globals.units[k] = globals.units[k + 1];
				globals.units[--globals.unit_count] = {};
				activate_list(action_index, field("casu"));
				continue;
			}
			const world_point2d at = position_of(unit.monster_index);
			// Only a moving hunted unit is noticed, and only by searchers that are themselves
			// moving. One that already watches, yells or attacks finishes that first.
			if (globals.invisible_monster_moved && distance2d(&at, &hunted_at) < threshold &&
				(unit.state == _unit_moving || unit.state == _unit_moving_dont_interrupt_unless_moves))
			{
				const object_data *body = get_object_data(searcher->object_index);
				const int32_t index = angle_to_trig_index(body ? body->location.yaw : angle(0));
				// The sign tells whether the hunted unit is in front of the searcher. In front it
				// is noticed outright; behind, only with a chance of suspicion in 256. A number is
				// drawn only in the second case.
				const int64_t dot = (int64_t(hunted_at.x) - at.x) * cosine_table[index] + (int64_t(hunted_at.y) - at.y) * sine_table[index];
				if (dot > 0 || int32_t(vael_random() & 0xff) < unit.suspicion)
					set_unit_state(&globals, n, in_media ? _unit_watching_media : _unit_sniffing, &hunted_at);
			}
			++n;
		}
		// Updated after the loop, so that the next trigger compares against this position.
		globals.last_invisible_monster_location = hunted_at;
	}

	// 3. The ends.
	if (!globals.unit_count || !hunted) return _map_action_proc_deactivate_flag;
	if (!(hunted->extra_flags & _monster_is_invisible_extra_flag))
	{
		activate_list(action_index, field("visi"));
		return _map_action_proc_deactivate_flag;
	}

	// 4. Each searcher's countdown and state.
	for (int16_t n = 0; n < globals.unit_count; ++n)
	{
		search_unit_data &unit = globals.units[n];
		// Runs in the same trigger as the noticing above, so a delay set there loses one at once:
		// a sniff of 2 triggers becomes 1 here and is over two triggers later.
		unit.delay = int8_t(uint8_t(unit.delay) - 1);
		const int8_t left = unit.delay;
		switch (unit.state)
		{
		case _unit_moving:
		case _unit_moving_dont_interrupt_unless_moves:
			if (left < 0)
			{
				set_unit_state(&globals, n, _unit_moving, nullptr);
				// Each finished wander calms the searcher down a little, never below zero.
				unit.suspicion = int16_t(std::max(0, unit.suspicion - globals.suspicion_decrement));
			}
			break;
		case _unit_watching_media:
			// Near the end of the watch any movement gives the hunted unit away. With a starting
			// delay of 2 that happens in the very trigger of noticing, as movement was the
			// condition for it. If the time runs out instead, suspicion rises and a draw decides.
			if (left <= 1)
			{
				if (globals.invisible_monster_moved) set_unit_state(&globals, n, _unit_yelling, &hunted_at);
				else if (left < 0)
				{
					unit.suspicion = int16_t(unit.suspicion + globals.suspicion_delta);
					if (int32_t(vael_random() & 0xff) >= unit.suspicion) set_unit_state(&globals, n, _unit_moving_dont_interrupt_unless_moves, nullptr);
					else set_unit_state(&globals, n, _unit_yelling, &hunted_at);
				}
			}
			break;
		case _unit_yelling:
			if (left < 0) set_unit_state(&globals, n, _unit_attacking, &hunted_at);
			break;
		case _unit_yelling_to_attack_ground:
			if (left < 0) set_unit_state(&globals, n, _unit_attacking_ground, &hunted_at);
			break;
		case _unit_sniffing:
			if (left < 0)
			{
				unit.suspicion = int16_t(unit.suspicion + globals.suspicion_delta);
				const int32_t b = int32_t(vael_random() & 0xff);
				// With a suspicion of 42, a draw of 42 or more sends the searcher wandering, 21 to
				// 41 sends it to the hunted unit's spot, and below 21 it yells and strikes the
				// ground.
				if (b >= unit.suspicion) set_unit_state(&globals, n, _unit_moving_dont_interrupt_unless_moves, nullptr);
				else if (b < unit.suspicion / 2) set_unit_state(&globals, n, _unit_yelling_to_attack_ground, &hunted_at);
				else set_unit_state(&globals, n, _unit_moving_dont_interrupt_unless_moves, &hunted_at);
			}
			break;
		// The countdown goes on but is ignored here.
		case _unit_attacking: break;
		case _unit_attacking_ground:
			// Each trigger in which the hunted unit moves adds one more attack, so movement
			// prolongs the barrage.
			if (globals.invisible_monster_moved) unit.count = int8_t(uint8_t(unit.count) + 1);
			if (left < 0)
			{
				unit.count = int8_t(uint8_t(unit.count) - 1);
				if (unit.count >= 0) set_unit_state(&globals, n, _unit_attacking_ground, &hunted_at);
				else
				{
					set_unit_state(&globals, n, _unit_moving, nullptr);
					// Back to zero from -1, because set_unit_state draws a new number only when it
					// finds exactly zero.
					unit.count = 0;
				}
			}
			break;
		}
	}

	// 5.
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), search_globals_codes);
	return 0;
}

// ---------------------------------------------------------------- legion

void call_legion_as_ally(int16_t action_index)
{
	// The tag is checked before loading because the search stores its own record under the same
	// name with a different layout.
	if (get_map_action_tag(action_index) != LEGION_ACTION_PROC_TAG)
	{
		map_action_error(action_index, "invalid legion ally: %s", "not a legion");
		return;
	}
	legion_action_proc_globals globals;
	// A legion that has no stored record yet is passed over in silence.
	if (!map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), legion_globals_codes)) return;
	// Only leaves a mark in the other legion's record. That legion answers it itself, in step 8 of
	// its own next trigger.
	globals.flags |= _legion_called_as_ally_flag;
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), legion_globals_codes);
}

int32_t legion_action_proc(int16_t action_index)
{
	// 1. The record, made again on every activation.
	legion_action_proc_globals globals;
	const map_action *action = get_map_action(action_index);
	// The flag is tested first, so a record left from an earlier activation is not even read and
	// the parameters are taken afresh.
	const bool loaded = !(action->flags & _map_action_was_just_activated_flag) &&
		map_action_load_state(action_index, field("#glo"), &globals, sizeof(globals), legion_globals_codes);
	if (loaded)
	{
		check_action_index(action_index, globals.action_index);
		if (!legion_globals_valid(globals))
		{
			map_action_error(action_index, "the legion's state is damaged; starting afresh");
			if (!new_legion_globals(action_index, &globals)) return 0;
		}
	}
	else if (!new_legion_globals(action_index, &globals)) return 0;
	const bool initialized = globals.flags & _legion_initialized_flag;

	// 2. The groups' live units.
	int16_t units[MAXIMUM_GROUPS_PER_LEGION][MAXIMUM_MONSTERS_PER_LEGION];
	int16_t all[MAXIMUM_MONSTERS_PER_LEGION];
	int16_t total = 0;
	int64_t vitality = 0, power = 0;
	for (int16_t g = 0; g < globals.group_count; ++g)
	{
		legion_group_data &group = globals.groups[g];
		int16_t found[MAXIMUM_SUBJECT_UNITS];
		// The space left shrinks as groups are filled, so the shared list never gets more than its
		// 60 entries and the later groups get whatever remains. A container action that no longer
		// exists counts as empty.
		int16_t count = get_map_action(group.unit_container_action_index)
			? map_action_subject_units(group.unit_container_action_index, field("subj"), found, int16_t(MAXIMUM_MONSTERS_PER_LEGION - total))
			: int16_t(0);
		count = remove_incapacitated_monster_indexes(found, count);
		group.monster_count = count;
		for (int16_t n = 0; n < count; ++n)
		{
			units[g][n] = all[total++] = found[n];
			const monster_data *monster = try_get_monster_data(found[n]);
			const object_data *object = get_object_data(monster->object_index);
			const monster_definition *definition = get_monster_definition(monster->type);
			if (object) vitality += object->vitality;
			if (definition) power += definition->combined_power;
		}
		get_centerpoint_of_monster_indexes(count, units[g], &group.actual_centerpoint);
	}

	// 3. Damage since the last trigger.
	if (initialized)
	{
		// The default delta of 65536 allows a loss of 256. From a stored 5000 a drop to 4800 is
		// ignored, but 4700 + 256 = 4956 counts as damage. The stored value changes only then, so
		// small losses add up until they are noticed.
		if (vitality + (globals.vitality_delta >> 8) < globals.combined_friendly_vitality)
		{
			globals.flags |= _legion_took_damage_flag;
			globals.combined_friendly_vitality = int32_t(vitality);
		}
		else globals.flags &= ~uint32_t(_legion_took_damage_flag);
	}
	else globals.combined_friendly_vitality = int32_t(vitality);
	if (!total) return _map_action_proc_deactivate_flag;

	// 4. The legion's team and strength.
	const int16_t team = team_of(all[0]);
	globals.combined_friendly_power = int32_t(power);
	if (!initialized)
	{
		// Has to be set before the threats are looked for, since their distances are measured from
		// this point.
		globals.desired_centerpoint = globals.line[0];
		globals.desired_facing = int16_t(direction(globals.line[1], globals.line[0]));
	}

	// 5. The threats.
	const spatial_supergroup *dangerous = nullptr, *closest = nullptr;
	int64_t dangerous_value = 0, closest_value = 0;
	for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
	{
		// Dropping groups without power also keeps the division by closest->power in step 8 from
		// meeting zero.
		if (!hostile(team, group->team_index) || group->power <= 0) continue;
		const int64_t dx = int64_t(group->center.x) - globals.desired_centerpoint.x, dy = int64_t(group->center.y) - globals.desired_centerpoint.y;
		int64_t distance = length64(dx, dy);
		if (dx * group->velocity.i + dy * group->velocity.j < 0) distance *= 2;
		if (distance >= globals.visibility_radius) continue;
		// The most dangerous group is the one whose reach comes nearest, the closest the one whose
		// edge does; they may differ. The first group to get this far sets both, so either both
		// are null or neither is.
		if (!dangerous || distance - group->range < dangerous_value) dangerous = group, dangerous_value = distance - group->range;
		const int64_t value = distance - group->radius;
		// Strength can outweigh distance: with the default of 2048 a stronger group replaces the
		// closest one even when it is up to 2047 farther away.
		if (!closest || value < closest_value || (group->power > closest->power && value < closest_value + globals.power_over_distance_threshhold))
			closest = group, closest_value = value;
	}
	if (dangerous) globals.flags |= _legion_threatened_flag;
	else globals.flags &= ~uint32_t(_legion_threatened_flag);

	// 6. Where the legion wants to stand.
	globals.flags &= ~uint32_t(_legion_unable_to_retreat_flag);
	world_point2d point;
	angle facing;
	if (dangerous && (globals.flags & _legion_is_circular_flag))
	{
		// The legion takes the place on its circle nearest to the closest enemy and faces outward
		// towards it.
		closest_point_on_circle2d(&globals.line[0], globals.circle_radius, &closest->center, &point);
		facing = direction(point, closest->center);
	}
	else if (dangerous)
	{
		world_point2d on_line, on_segment;
		closest_point_on_line_segment_from_point(&dangerous->center, &globals.line[0], &globals.line[1], &on_line, &on_segment);
		// If the nearest place on the segment is outside the enemy's range the legion can stand
		// there; if not, it has to yield along the line.
		if (distance2d(&dangerous->center, &on_segment) < dangerous->range)
		{
			// Back along the line to where the enemy's reach crosses it.
			const int64_t q = length64(int64_t(globals.line[0].x) - on_line.x, int64_t(globals.line[0].y) - on_line.y);
			const int64_t lx = int64_t(on_line.x) - dangerous->center.x, ly = int64_t(on_line.y) - dangerous->center.y;
			const int64_t left = int64_t(dangerous->range) * dangerous->range - wrapping_dot(lx, lx, ly, ly);
			const int64_t a = isqrt64(uint64_t(std::max<int64_t>(left, 0)));
			// The crossing lies at or beyond the rear end of the line, so the legion stands at
			// that end and is marked as cornered. Otherwise the point is moved a / q of the way
			// from the foot towards the rear end, and q is then above zero.
			if (q == 0 || a >= q)
			{
				globals.flags |= _legion_unable_to_retreat_flag;
				point = globals.line[0];
			}
			else
			{
				// 0 < a < q: in 128 bits the product holds for any line a record brings.
				point.x = int32_t(uint32_t(int64_t(on_line.x + ((__int128(globals.line[0].x) - on_line.x) * a) / q)));
				point.y = int32_t(uint32_t(int64_t(on_line.y + ((__int128(globals.line[0].y) - on_line.y) * a) / q)));
			}
		}
		else point = on_segment;
		facing = direction(point, dangerous->center);
	}
	else
	{
		// With no threat in sight the legion advances to the far end of the line.
		point = globals.line[1];
		facing = direction(globals.line[0], globals.line[1]);
	}
	// The wider radius applies once attacking. An enemy at 12000 is in range for a legion that
	// attacks but not yet for one that moves, with the defaults of 10240 and 14336, so the state
	// does not flicker.
	const int64_t reach = globals.state == _state_attacking ? globals.outer_attack_radius : globals.inner_attack_radius;
	if (closest && closest_value < reach) globals.flags |= _legion_in_range_flag;
	else globals.flags &= ~uint32_t(_legion_in_range_flag);
	const int64_t forward = wrapping_dot(int64_t(point.x) - globals.desired_centerpoint.x, int64_t(globals.line[1].x) - globals.line[0].x,
		int64_t(point.y) - globals.desired_centerpoint.y, int64_t(globals.line[1].y) - globals.line[0].y);
	// While attacking, a new place is accepted only if it lies farther along the line towards its
	// forward end. A moving legion takes any place, including one that means falling back.
	if (globals.state == _state_moving || forward > 0)
	{
		globals.desired_centerpoint = point;
		globals.desired_facing = int16_t(facing);
	}

	// 7. Nowhere to retreat to.
	if (globals.flags & _legion_unable_to_retreat_flag)
	{
		// If the fallback list had something to activate, it takes over and the legion ends here,
		// with its record saved first. If not, the cornered mark stays set and makes a moving
		// legion attack in the next step.
		if (call_functions_with_actions_in_parameter(activate_map_action, action_index, field("fall")))
		{
			globals.flags |= _legion_initialized_flag;
			map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), legion_globals_codes);
			return _map_action_proc_deactivate_flag;
		}
	}

	// 8. Moving or attacking.
	bool order_all = false;
	if (globals.state == _state_attacking && !(globals.flags & _legion_in_range_flag))
	{
		call_functions_with_actions_in_parameter(deactivate_map_action, action_index, field("demo"));
		call_functions_with_actions_in_parameter(activate_map_action, action_index, field("acmo"));
		globals.state = _state_moving;
		order_all = true;
	}
	else if (globals.state == _state_moving)
	{
		// A strength of 300 against 100 gives 196608, above the default ratio of 131072. Exactly
		// twice as strong is not enough, as the comparison is strict.
		const bool strong = (globals.flags & _legion_in_range_flag) && closest &&
			int64_t(globals.attack_power_ratio) < (int64_t(globals.combined_friendly_power) * 65536) / closest->power;
		// Damage, a call from an ally or being cornered each start the attack whatever the odds;
		// only an unprovoked attack needs the superior strength.
		if ((globals.flags & (_legion_took_damage_flag | _legion_called_as_ally_flag | _legion_unable_to_retreat_flag)) || strong)
		{
			// Done once, on the change to attacking, so the allies are called at the start of an
			// attack and not on each trigger of it.
			call_functions_with_actions_in_parameter(call_legion_as_ally, action_index, field("alli"));
			call_functions_with_actions_in_parameter(deactivate_map_action, action_index, field("deat"));
			call_functions_with_actions_in_parameter(activate_map_action, action_index, field("acat"));
			globals.state = _state_attacking;
			order_all = true;
		}
	}

	// 9. Every group's place and order.
	const angle legion_facing = angle(globals.desired_facing);
	for (int16_t g = 0; g < globals.group_count; ++g)
	{
		legion_group_data &group = globals.groups[g];
		if (!group.monster_count) continue;
		// The negated facing undoes the rotation made at creation and gives the offset in map
		// directions.
		const world_point2d offset = rotated(group.relative_centerpoint, angle(-legion_facing));
		world_point2d desired = {wrap_add(globals.desired_centerpoint.x, offset.x), wrap_add(globals.desired_centerpoint.y, offset.y)};
		const angle desired_facing = angle(legion_facing + group.relative_facing);
		int16_t state = globals.state;
		const int16_t dependency = group.guard_dependency_group_index;
		// Guarding applies only while the legion attacks and the guarded group has live units.
		// Otherwise the group keeps its place in the layout.
		if (state == _state_attacking && dependency != NONE && globals.groups[dependency].monster_count)
		{
			const legion_group_data &guarded = globals.groups[dependency];
			// Adds how far the guarded group has strayed from its post: if it was to stand at x
			// 1000 and is at 1600, the guard's place moves by 600 as well.
			desired.x = wrap_add(desired.x, wrap_sub(guarded.actual_centerpoint.x, guarded.desired_centerpoint.x));
			desired.y = wrap_add(desired.y, wrap_sub(guarded.actual_centerpoint.y, guarded.desired_centerpoint.y));
			// The group's state is still that of the last trigger here, which is what gives an
			// attacking guard the wider radius.
			const int64_t radius = group.state == _state_attacking ? ATTACK_GROUP_STATE_RADIUS : MOVE_GROUP_STATE_RADIUS;
			bool near = false;
			for (const spatial_group *enemy = get_first_spatial_group(); enemy && !near; enemy = get_next_spatial_group(enemy))
				near = is_enemy_group(enemy, team) && int64_t(distance2d(&desired, &enemy->center)) - enemy->radius < radius;
			// A guard with no enemy near its place stays in the moving state even though the
			// legion as a whole attacks.
			state = near ? _state_attacking : _state_moving;
		}
		const bool was_attacking = group.state == _state_attacking;
		bool ordered = order_all;
		// The post is changed and ordered again only when it turns or shifts beyond these limits,
		// so units in formation are not disturbed by small corrections.
		if (angular_difference(angle(group.desired_facing), desired_facing) > MINIMUM_DESIRED_ANGULAR_DIFFERENCE ||
			distance2d(&group.desired_centerpoint, &desired) > MINIMUM_DESIRED_DISTANCE)
		{
			group.desired_centerpoint = desired;
			group.desired_facing = int16_t(desired_facing);
			ordered = true;
		}
		group.state = state;
		if (state == _state_attacking)
		{
			// Attack orders are renewed on each trigger, with the legion's current centre and the
			// outer radius passed along, whereas movement is ordered only on a change.
			const attack_ai_configuration configuration = {0, globals.desired_centerpoint, globals.outer_attack_radius};
			attack_with_monster_indexes(units[g], group.monster_count, &configuration);
		}
		else if (was_attacking || ordered)
		{
			// Sent to a group that has just stopped attacking, whose post changed or when the
			// whole legion changed state. The stored post is used, which may differ slightly from
			// the place worked out above.
			const command_movement_data data = {uint16_t(_command_movement_formation_flag | _command_movement_final_facing_flag), group.formation_index,
				angle(group.desired_facing), 0};
			world_access.handle_movement_command(PLANNER, &data, group.monster_count, units[g], 1, &group.desired_centerpoint);
		}
	}

	// 10.
	globals.flags = (globals.flags & ~uint32_t(_legion_called_as_ally_flag)) | _legion_initialized_flag;
	map_action_save_state(action_index, field("#glo"), &globals, sizeof(globals), legion_globals_codes);
	return 0;
}
