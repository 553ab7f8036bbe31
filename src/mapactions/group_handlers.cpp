// group_handlers: groups of units run by state actions ('grou'), the guard
// group that switches its group between guarding a point and attacking
// ('guar'), the split of a group into child groups ('spup'), surrounding the
// nearest enemy cluster ('surr') and the look-out test ('look').
//
// A group's state is in parameters: its 'stat' list of state actions and
// its 'subs' (0 while it runs the current list, -1 once the list was
// replaced, which stops the pass). Each state learns its group through the
// 'owgr' the group writes before triggering it. The surround keeps its
// 12-byte '#cst' record (16-bit state and starting count, 32-bit losses and
// timer; big-endian), checked whenever it is read back.
//
// Enemy clusters are the spatial groups of another team not allied with the
// units' team (a set of units belongs to its first unit's owner team).
// Radii are map data: differences and products that could pass 32 bits are
// taken in 64.
#include <algorithm>

#include "command_verbs.h"
#include "errors.h"
#include "monsters.h"
#include "players.h"

#include "attack_ai.h"
#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"
#include "spatial_groups.h"
#include "world_access.h"

#include "lockstep.h"

namespace {

// The array bound of five takes a literal of exactly four characters and its terminator, so a tag
// of another length does not compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr uint32_t GROUP_ACTION_PROC_TAG = make_tag("grou");
constexpr int32_t MAXIMUM_NUMBER_OF_GROUP_STATES = 16;
constexpr int64_t MAXIMUM_PROXIMITY_TO_INNER_RADIUS = 8192;
constexpr int32_t MAXIMUM_SURROUND_ANGULAR_DELTA = 10922;
constexpr int32_t SURROUND_STATE_SIZE = 12;
// Identifiers are two bytes each, so half the byte limit of the parameters bounds the count; local
// arrays of this size take what read_identifiers copies.
constexpr int32_t MAXIMUM_IDENTIFIERS_PER_PARAMETER = MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 2;
constexpr int32_t FARTHEST = 2147483647;

enum : int16_t
{
	_surround_state_surrounding = 0,
	_surround_state_attacking = 1
};

// The starting count is NONE until the first trigger fills it in. A loss limit of NONE turns that
// test off, and a timer that starts at NONE counts down away from zero, so it brings no charge.
struct surround_action_proc_globals
{
	int16_t state;
	int16_t original_monster_count;
	int32_t losses_causing_a_charge;
	int32_t time_causing_a_charge;
};

void set_integer(int16_t action_index, uint32_t name, int32_t value)
{
	set_unique_map_action_parameter(action_index, name, _parameter_integer, 1, &value);
}

// The identifiers of the first parameter of that name and type (empty ones
// included when `empty`, links followed unless `own`); -1 without one.
int32_t read_identifiers(int16_t action_index, uint32_t name, int16_t *identifiers, bool empty, bool own = false)
{
	// A missing parameter gives -1 and an empty one 0. The split depends on the difference: it
	// gives up without setup data but accepts an empty list.
	map_action_parameter parameter;
	const uint32_t flags = (empty ? uint32_t(_return_empty_arrays_flag) : 0u) | (own ? uint32_t(_dont_resolve_links_flag) : 0u);
	if (!get_map_action_parameter(&parameter, action_index, flags, name, _parameter_action_identifier)) return -1;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	// The count is cut to the size of the callers' arrays, and a null element address counts as no
	// elements, so the copy is skipped.
	const int32_t count = elements ? std::min<int32_t>(parameter.count, MAXIMUM_IDENTIFIERS_PER_PARAMETER) : 0;
	if (count) memcpy(identifiers, elements, size_t(count) * sizeof(int16_t));
	return count;
}

// The product of distance and table value is taken in 64 bits and shifted down before it is added;
// the addition itself wraps, so a centre near the edge of the coordinate range gives a wrapped
// point.
world_point2d surround_point(const world_point2d &center, int32_t distance, angle direction)
{
	const int32_t index = angle_to_trig_index(direction);
	return {wrap_add(center.x, int32_t((int64_t(distance) * cosine_table[index]) >> TRIG_SHIFT)),
		wrap_add(center.y, int32_t((int64_t(distance) * sine_table[index]) >> TRIG_SHIFT))};
}

// Reads the fields in the order in which save_surround_state writes them; a change to one must be
// made in the other and in SURROUND_STATE_SIZE.
surround_action_proc_globals load_surround_state(int16_t action_index)
{
	surround_action_proc_globals state;
	uint8_t bytes[SURROUND_STATE_SIZE];
	if (get_map_action_structure(action_index, field("#cst"), SURROUND_STATE_SIZE, bytes))
	{
		map_action_state_reader in{bytes};
		state.state = in.get16();
		state.original_monster_count = in.get16();
		state.losses_causing_a_charge = in.get32();
		state.time_causing_a_charge = in.get32();
		// A starting count of -1 is valid, as it means not counted yet. A failed check falls
		// through to the defaults below, the same way as a first trigger, so the loss limit and
		// the timer are taken from the map data again.
		if ((state.state == _surround_state_surrounding || state.state == _surround_state_attacking) && state.original_monster_count >= -1 &&
			state.original_monster_count <= map_action_units_per_order())
			return state;
		map_action_error(action_index, "the surround's state is damaged; starting afresh");
	}
	state.state = _surround_state_surrounding;
	state.original_monster_count = NONE;
	state.losses_causing_a_charge = state.time_causing_a_charge = NONE;
	map_action_long(action_index, field("loss"), _parameter_integer, &state.losses_causing_a_charge);
	map_action_long(action_index, field("time"), _parameter_integer, &state.time_causing_a_charge);
	return state;
}

void save_surround_state(int16_t action_index, const surround_action_proc_globals &state)
{
	uint8_t bytes[SURROUND_STATE_SIZE];
	map_action_state_writer out{bytes};
	out.put16(state.state);
	out.put16(state.original_monster_count);
	out.put32(state.losses_causing_a_charge);
	out.put32(state.time_causing_a_charge);
	set_unique_map_action_parameter(action_index, field("#cst"), _parameter_character, SURROUND_STATE_SIZE, bytes);
}

// The enemy cluster nearest by `measure` (the first on equal values); none without one.
template <typename measure_proc>
const spatial_group *nearest_enemy_group(int16_t team, measure_proc measure, int64_t *best)
{
	const spatial_group *chosen = nullptr;
	for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		if (!is_enemy_group(group, team)) continue;
		const int64_t value = measure(group);
		// The test for no choice yet comes first because the caller's value means nothing before
		// the first enemy is found. The strict comparison keeps the earlier cluster on a tie, and
		// without an enemy the caller's value is left untouched.
		if (!chosen || value < *best) chosen = group, *best = value;
	}
	return chosen;
}

// One unit's surrounding move: to the edge of the nearest cluster's reach,
// turned from its bearing toward the side away from the others.
void surround_one_unit(int16_t action_index, const int16_t *units, int16_t count, int16_t i, int16_t team)
{
	const world_point2d position = map_action_unit_position(units[i]);
	int64_t best = 0;
	// The measure is the distance to the edge of the cluster's reach, not to its centre, and is
	// negative inside it. A large cluster farther off can therefore win over a small one close by.
	const spatial_group *cluster = nearest_enemy_group(team, [&](const spatial_group *g) {
		return int64_t(distance2d(&position, &g->center)) - g->radius - g->range;
	}, &best);
	if (!cluster) return;
	int32_t sum_x = 0, sum_y = 0;
	bool contributed = false;
	for (int16_t j = 0; j < count; ++j)
	{
		if (j == i) continue;
		const world_point2d other = map_action_unit_position(units[j]);
		const int64_t dx = int64_t(position.x) - other.x, dy = int64_t(position.y) - other.y;
		// A unit on the very same spot gives no direction and would make the length zero in the
		// divisions below.
		if (!dx && !dy) continue;
		const int64_t length = isqrt64(uint64_t(dx * dx) + uint64_t(dy * dy));
		if (!length) continue;
		// Each neighbour adds a vector of length TRIG_MAGNITUDE pointing from it to this unit, so
		// near and far neighbours weigh the same. With offsets of 300 and 400 the length is 500,
		// and the sums grow by 0.6 and 0.8 of TRIG_MAGNITUDE.
		sum_x = wrap_add(sum_x, int32_t((dx * TRIG_MAGNITUDE) / length));
		sum_y = wrap_add(sum_y, int32_t((dy * TRIG_MAGNITUDE) / length));
		contributed = true;
	}
	// A lone unit, or one whose companions all stand on its own spot, has no side to turn to and
	// gets no order on this trigger.
	if (!contributed) return;
	const angle bearing = arctangent(wrap_sub(position.x, cluster->center.x), wrap_sub(position.y, cluster->center.y));
	const angle outward = arctangent(sum_x, sum_y);
	// The cap limits how far round the cluster one order may send the unit: a difference of 16384
	// is cut to 10922, while one of -5000 is used whole. Later triggers start again from the
	// unit's new position, so the band spreads out in steps.
	const int32_t turn = std::clamp<int32_t>(signed_angular_difference(bearing, outward), -MAXIMUM_SURROUND_ANGULAR_DELTA, MAXIMUM_SURROUND_ANGULAR_DELTA);
	// The goal lies on the circle of radius plus range whatever the unit's present distance, so a
	// unit outside closes in and one inside backs out while it turns.
	const world_point2d destination = surround_point(cluster->center, int32_t(cluster->radius) + cluster->range, angle(bearing + turn));
	const command_movement_data data = {0, 0, 0, 0};
	world_access.handle_movement_command(get_map_action_identifier(action_index), &data, 1, &units[i], 1, &destination);
}

} // namespace

// This one test serves nearest_enemy_group, the look-out and find_closest_enemy_group of the
// harassers; a change here changes whom all of them react to.
bool is_enemy_group(const spatial_group *group, int16_t team_index)
{
	return group->team_index != team_index && !teams_are_allied(group->team_index, team_index);
}

// Returns 0 for guarding or the caller's attacking value. The flag is set whenever attacking is
// returned, which lets the caller repeat an attack order although the substate has not changed.
int16_t decide_guard_substate(int16_t action_index, const world_point2d *point, int16_t team_index, int16_t unit_count, int16_t previous,
	int16_t attacking, bool *attack)
{
	*attack = false;
	if (unit_count <= 0) return 0;
	map_action_parameter radii;
	int32_t inner, outer;
	// Exactly two radii are needed, the inner one first. Without them the group just guards.
	if (!get_map_action_parameter(&radii, action_index, 0, field("radi"), _parameter_world_distance) || radii.count != 2 ||
		!get_indexed_long_integer_parameter(action_index, field("radi"), _parameter_world_distance, &inner, 0) ||
		!get_indexed_long_integer_parameter(action_index, field("radi"), _parameter_world_distance, &outer, 1))
	{
		map_action_debug(action_index, "no guard radius");
		return 0;
	}
	int64_t d = 0;
	// The distance runs from the guard point, not from the units, to the cluster's edge. The
	// enemy's range is left out here, unlike in the surround and the look-out.
	const spatial_group *cluster = nearest_enemy_group(team_index, [point](const spatial_group *g) {
		return int64_t(distance2d(point, &g->center)) - g->radius;
	}, &d);
	if (!cluster || d >= outer) return 0;
	// How far the cluster's edge lies outside the inner radius. Below zero the group attacks; from
	// 8192 on it guards, even if the outer radius is larger.
	const int64_t e = d - inner;
	if (e < 0)
	{
		*attack = true;
		return attacking;
	}
	if (e >= MAXIMUM_PROXIMITY_TO_INNER_RADIUS) return 0;
	// Between the two limits an attack already begun goes on without a draw, so the group does not
	// waver between its two actions from trigger to trigger.
	if (previous == attacking)
	{
		*attack = true;
		return attacking;
	}
	// A quarter's chance at the inner radius, falling linearly toward the outer one.
	const int64_t chance = (e * 16384) / (int64_t(inner) - outer) + 16384;
	*attack = chance > int64_t(vael_random());
	return *attack ? attacking : int16_t(0);
}

// Replaces the whole state list of a group; identifiers past the sixteenth are dropped, and a
// count of zero stores an empty list. An action with another tag is left alone.
void set_group_action_state(int16_t group_action_index, const int16_t *state_action_identifiers, int32_t count)
{
	if (get_map_action_tag(group_action_index) != GROUP_ACTION_PROC_TAG)
	{
		map_action_debug(group_action_index, "isn't a group action!");
		return;
	}
	int16_t states[MAXIMUM_NUMBER_OF_GROUP_STATES];
	count = std::clamp<int32_t>(count, 0, MAXIMUM_NUMBER_OF_GROUP_STATES);
	if (count) memcpy(states, state_action_identifiers, size_t(count) * sizeof(int16_t));
	for (int32_t n = 0; n < count; ++n)
	{
		const int16_t state = find_map_action_index(states[n]);
		// The guard reads its last substate from 'subs'. NONE equals neither of its substates, so
		// a newly installed guard state acts on its first trigger instead of taking its situation
		// as unchanged.
		if (state != NONE) set_integer(state, field("subs"), NONE);
	}
	set_unique_map_action_parameter(group_action_index, field("stat"), _parameter_action_identifier, int16_t(count), states);
	set_integer(group_action_index, field("subs"), NONE);
}

// Runs the group's states in list order from a local copy, so replacing the stored list during the
// pass does not disturb the loop.
int32_t group_action_proc(int16_t action_index)
{
	set_integer(action_index, field("subs"), 0);
	int16_t states[MAXIMUM_NUMBER_OF_GROUP_STATES];
	if (!get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, field("stat"), _parameter_action_identifier)) return 0;
	const int32_t count = get_combined_map_action_parameter(action_index, field("stat"), _parameter_action_identifier, states, MAXIMUM_NUMBER_OF_GROUP_STATES);
	const int16_t identifier = get_map_action_identifier(action_index);
	for (int32_t n = 0; n < count; ++n)
	{
		// A state that replaced the group's states set 'subs' to -1: the old list stops here.
		int32_t substate;
		// Read again before each state because the one just triggered may have called
		// set_group_action_state on this group, as the split does with its owner.
		if (!map_action_long(action_index, field("subs"), _parameter_integer, &substate) || substate != 0) continue;
		const int16_t state = find_map_action_index(states[n]);
		if (state == NONE) continue;
		// Written before every trigger, so a state listed by several groups works for the one that
		// is running it now.
		set_unique_map_action_parameter(state, field("owgr"), _parameter_action_identifier, 1, &identifier);
		trigger_map_action(state);
	}
	return 0;
}

// Decides first, then acts. An attack is ordered anew on each trigger it lasts, while guarding is
// ordered when the group enters it or when an inhibition holds an attack back.
int32_t guard_group_action_proc(int16_t action_index)
{
	const int16_t owner = map_action_named_action(action_index, field("owgr"));
	if (owner == NONE)
	{
		map_action_debug(action_index, "no subject list");
		return 0;
	}
	world_point2d point;
	if (!get_indexed_world_point2d_parameter(action_index, field("poin"), &point, 0))
	{
		map_action_debug(action_index, "missing guard point");
		return 0;
	}
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS], units[MAXIMUM_SUBJECT_UNITS];
	const int16_t read = map_action_unit_identifiers(owner, field("subj"), identifiers, map_action_units_per_order());
	// Fewer indexes than identifiers means that units of the list are gone; the two counts are
	// compared below to notice losses.
	const int16_t count = monster_identifiers_to_monster_indexes(identifiers, units, read);
	int32_t previous = NONE;
	map_action_long(action_index, field("subs"), _parameter_integer, &previous);
	// Without units the team is NONE, which does no harm: decide_guard_substate returns before it
	// uses the team.
	const monster_data *first = count ? try_get_monster_data(units[0]) : nullptr;
	bool attack;
	int16_t substate = decide_guard_substate(action_index, &point, first ? first->owner_team_index : int16_t(NONE), count, int16_t(previous), 1, &attack);
	// A guard that simply goes on ends here, so the losses below are looked at only when the group
	// turns to guarding from an attack or from a fresh start.
	if (substate == previous && !attack) return 0;
	if (substate == 0 && read != count)
	{
		// Losses while guarding: the reset action takes over.
		const int16_t reset = map_action_named_action(action_index, field("rese"));
		if (reset != NONE)
		{
			// 'subs' is not updated on this path; unless something else changes it, the next
			// trigger compares with the same previous substate.
			trigger_map_action(reset);
			return 0;
		}
	}
	if (!count) return 0;
	map_action_parameter actions;
	int16_t states[2];
	// Exactly two actions are expected, indexed by substate: the first for guarding, the second
	// for attacking.
	if (!get_map_action_parameter(&actions, action_index, 0, field("acti"), _parameter_action_identifier) || actions.count != 2)
	{
		set_integer(action_index, field("subs"), substate);
		map_action_debug(action_index, "missing state actions parameter");
		return 0;
	}
	memcpy(states, extract_parameter_array_address(&actions), sizeof(states));
	if (substate == 1)
	{
		int16_t inhibitions[MAXIMUM_IDENTIFIERS_PER_PARAMETER];
		const int32_t inhibition_count = get_combined_map_action_parameter(action_index, _field_name_inhibitions, _parameter_action_identifier, inhibitions,
			MAXIMUM_IDENTIFIERS_PER_PARAMETER);
		// A held-back attack becomes guarding, and the guard action is triggered again each time
		// this happens, since the early return above lets attacks through.
		if (inhibition_count && test_actions_for_success(inhibitions, inhibition_count, false)) substate = 0;
	}
	const int16_t state = find_map_action_index(states[substate]);
	if (state == NONE)
	{
		set_integer(action_index, field("subs"), substate);
		map_action_debug(action_index, "state action deleted!");
		return 0;
	}
	if (substate == 1)
	{
		// The attacking action is not triggered. It only supplies the attack settings, and its
		// focus is replaced by the guard point so that the fight stays centred there.
		attack_ai_configuration configuration;
		parse_attack_ai_configuration(&configuration, state);
		configuration.focus = point;
		attack_with_monster_indexes(units, count, &configuration);
	}
	else
	{
		// The guard action gets the identifiers as read from the owner, including those of units
		// that no longer exist.
		set_unique_map_action_parameter(state, field("subj"), _parameter_monster_identifier, read, identifiers);
		trigger_map_action(state);
	}
	set_integer(action_index, field("subs"), substate);
	return 0;
}

// Once it succeeds, the owner's list holds the children in place of this action, so the split is
// not repeated unless something puts it back into that list.
int32_t split_up_group_action_proc(int16_t action_index)
{
	// 1. The owner group, its units, the thresholds and the setup names.
	const int16_t owner = map_action_named_action(action_index, field("owgr"));
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int16_t read = owner == NONE ? 0 : map_action_unit_identifiers(owner, field("subj"), identifiers, map_action_units_per_order());
	map_action_parameter thresholds, setups;
	const bool has_thresholds = get_map_action_parameter(&thresholds, action_index, _return_empty_arrays_flag, field("thre"), _parameter_integer);
	const bool has_setups = get_map_action_parameter(&setups, action_index, _return_empty_arrays_flag, field("setu"), _parameter_field_name);
	// The thresholds cut the possible unit counts into one more class than there are thresholds,
	// and each class needs a setup name.
	if (!read || !has_thresholds || !has_setups || setups.count != thresholds.count + 1)
	{
		map_action_debug(action_index, "missing or corrupted basic parameters");
		return 0;
	}
	// 2. The size class.
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = monster_identifiers_to_monster_indexes(identifiers, units, read);
	// The last class stands if no threshold is large enough. With thresholds 5 and 10, seven units
	// fall in class 1 and twelve in class 2. The first match wins, so the thresholds have to rise.
	int32_t size_class = thresholds.count;
	for (int32_t n = 0; n < thresholds.count; ++n)
	{
		int32_t threshold;
		memcpy(&threshold, extract_parameter_array_address(&thresholds) + n * 4, 4);
		if (threshold >= count)
		{
			size_class = n;
			break;
		}
	}
	map_action_debug(action_index, "chose threshold #%d (#%d units)", int(size_class), int(count));
	// 3. The setup actions of that class.
	uint32_t setup_name;
	// The setup is named indirectly: the chosen element is the name of another parameter of this
	// same action, which lists the setup actions.
	memcpy(&setup_name, extract_parameter_array_address(&setups) + size_class * 4, 4);
	int16_t setup_actions[MAXIMUM_IDENTIFIERS_PER_PARAMETER];
	const int32_t setup_count = read_identifiers(action_index, setup_name, setup_actions, true);
	// Checked before anything is deleted, so missing setup data leaves the earlier children in
	// place.
	if (setup_count < 0)
	{
		map_action_debug(action_index, "missing setup data");
		return 0;
	}
	// 4. The previous children go.
	int16_t old_children[MAXIMUM_IDENTIFIERS_PER_PARAMETER];
	// Links are not followed here, so only a list held by this action itself leads to deletions.
	const int32_t old_count = read_identifiers(action_index, field("chil"), old_children, true, true);
	if (old_count >= 0)
	{
		for (int32_t n = 0; n < old_count; ++n) delete_map_action(find_map_action_index(old_children[n]));
		map_action_parameter children;
		while (get_map_action_parameter(&children, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field("chil"), _parameter_action_identifier))
		{
			// Leaving when a deletion fails keeps the loop from finding the same parameter
			// forever.
			if (!delete_map_action_parameter(&children)) break;
		}
	}
	map_action_parameter children;
	if (!new_map_action_parameter(&children, action_index, field("chil"), _parameter_action_identifier)) return 0;

	// 5. One new group for each setup action, its share of the units nearest its decision point.
	bool taken[MAXIMUM_SUBJECT_UNITS] = {};
	// The setups choose in order and share the taken marks, so a unit joins at most one child and
	// earlier setups have first pick.
	for (int32_t s = 0; s < setup_count; ++s)
	{
		const int16_t setup = find_map_action_index(setup_actions[s]);
		if (setup == NONE) continue;
		const int16_t child = new_map_action(NONE);
		if (child == NONE) continue;
		world_point2d decision;
		const bool decides = get_indexed_world_point2d_parameter(setup, field("deci"), &decision, 0);
		int32_t distances[MAXIMUM_SUBJECT_UNITS];
		int32_t untaken = 0;
		for (int16_t n = 0; n < count; ++n)
		{
			if (!taken[n]) ++untaken;
			// Equal distances make the strict comparison below choose units in list order when the
			// setup has no decision point.
			if (!decides) distances[n] = 0;
			else if (taken[n]) distances[n] = FARTHEST;
			else
			{
				const world_point2d position = map_action_unit_position(units[n]);
				distances[n] = distance2d(&position, &decision);
			}
		}
		set_map_action_tag(child, GROUP_ACTION_PROC_TAG);
		set_unique_map_action_parameter(child, field("subj"), _parameter_monster_identifier, 0, nullptr);
		// Without 'coun' the child takes all units still free. An integer is a plain number of
		// units; a fixed value is a fraction of the free ones, rounded down: 32768 of seven gives
		// three. A setup without 'coun' placed last thus collects the remainder.
		int32_t share = untaken, value;
		if (map_action_long(setup, field("coun"), _parameter_integer, &value)) share = value;
		else if (map_action_long(setup, field("coun"), _parameter_fixed, &value)) share = int32_t((int64_t(untaken) * value) >> 16);
		share = std::min(share, untaken);
		map_action_debug(setup, "got #%d", int(share));
		int16_t chosen[MAXIMUM_SUBJECT_UNITS];
		int16_t chosen_count = 0;
		for (int32_t k = 0; k < share; ++k)
		{
			int16_t best = NONE;
			for (int16_t n = 0; n < count; ++n)
			{
				if (!taken[n] && (best == NONE || distances[n] < distances[best])) best = n;
			}
			if (best == NONE) break;
			taken[best] = true;
			chosen[chosen_count++] = units[best];
		}
		map_action_set_unit_list(child, field("subj"), chosen, chosen_count);
		int16_t initial[MAXIMUM_IDENTIFIERS_PER_PARAMETER];
		const int32_t initial_count = read_identifiers(setup, field("init"), initial, true);
		// A setup without 'init' leaves the child without a state list, and group_action_proc then
		// returns at once for it.
		if (initial_count >= 0) set_group_action_state(child, initial, initial_count);
		const int16_t child_identifier = get_map_action_identifier(child);
		// Looked up afresh for every child, as actions and parameters have been made since the
		// last lookup.
		if (get_map_action_parameter(&children, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field("chil"), _parameter_action_identifier))
			append_to_map_action_parameter(&children, 1, &child_identifier);
	}

	// 6. The owner runs the children as its states.
	int16_t made[MAXIMUM_IDENTIFIERS_PER_PARAMETER];
	const int32_t made_count = read_identifiers(action_index, field("chil"), made, true, true);
	// This also sets the owner's 'subs' to NONE, which ends the pass that triggered the split; the
	// children first run on the owner's next trigger. The limit of sixteen states applies to them
	// too.
	set_group_action_state(owner, made, std::max<int32_t>(made_count, 0));
	return 0;
}

// The change goes one way: nothing proposes surrounding, so a band that has begun to attack keeps
// attacking until it has no units left.
int32_t surround_action_proc(int16_t action_index)
{
	surround_action_proc_globals state = load_surround_state(action_index);
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), units, map_action_units_per_order());
	world_point2d center;
	get_centerpoint_of_monster_indexes(count, units, &center);
	if (state.original_monster_count == NONE) state.original_monster_count = count;

	int16_t proposed = NONE;
	// Losses are counted from the first trigger's strength: with ten units and a limit of three,
	// the charge comes once seven or fewer are left.
	if (state.losses_causing_a_charge != NONE && state.original_monster_count - count >= state.losses_causing_a_charge) proposed = _surround_state_attacking;
	const int32_t timer = state.time_causing_a_charge;
	// The value before the decrement is tested, so a time of 2 lets two triggers pass and charges
	// on the third.
	state.time_causing_a_charge = wrap_sub(timer, 1);
	if (timer == 0) proposed = _surround_state_attacking;
	if (proposed != NONE && proposed != state.state)
	{
		// Done only on the change of state, so the actions in 'acat' are activated once per charge
		// and not on every attacking trigger.
		if (proposed == _surround_state_attacking) call_functions_with_actions_in_parameter(activate_map_action, action_index, field("acat"));
		state.state = proposed;
	}
	// This comes after the loss test, so the death of the last units can still set off 'acat'
	// before the action is deactivated.
	if (!count)
	{
		save_surround_state(action_index, state);
		return _map_action_proc_deactivate_flag;
	}
	switch (state.state)
	{
	case _surround_state_attacking:
	{
		attack_ai_configuration configuration;
		parse_attack_ai_configuration(&configuration, action_index);
		configuration.focus = center;
		attack_with_monster_indexes(units, count, &configuration);
		break;
	}
	case _surround_state_surrounding:
	{
		const int16_t team = try_get_monster_data(units[0])->owner_team_index;
		// Every unit gets its own order, since each has its own nearest cluster and its own place
		// among the others.
		for (int16_t i = 0; i < count; ++i) surround_one_unit(action_index, units, count, i, team);
		break;
	}
	default: vhalt(); break;
	}
	save_surround_state(action_index, state);
	return 0;
}

int32_t look_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), units);
	// A band without units counts as success, and the first unit, needed for the team, is read
	// only after this test.
	if (!count) return _map_action_proc_succeeded_flag;
	world_point2d center;
	const world_distance extent = get_centerpoint_of_monster_indexes(count, units, &center);
	const int16_t team = try_get_monster_data(units[0])->owner_team_index;
	for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		// The test is for overlap: the band's extent and the enemy's radius and range must
		// together exceed the distance between the centres. With 5000 between them and 1600, 1000
		// and 2500, the result is -100 and the look-out succeeds; an exact touch does not.
		if (is_enemy_group(group, team) && int64_t(distance2d(&center, &group->center)) - group->radius - group->range - extent < 0)
			return _map_action_proc_succeeded_flag;
	}
	return 0;
}
