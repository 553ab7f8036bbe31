// attack_ai: handing units in, choosing clusters and targets, giving the orders.
#include "attack_ai.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "services_shell.h"
#include "unit_definitions.h"

#include "map_action_parameters.h"
#include "spatial_groups.h"
#include "world_access.h"

#include "lockstep.h"

namespace {

// Turns the sets of units handed in during a pass into attack orders. attack_with_monster_indexes
// copies a set into the shared buffer; update_attack_ai later walks the sets, sends units through
// choose_group and assign_attacker, and then lets order_attacks_on pick targets and issue the
// commands. Sets and attacker entries are cut from the same buffer and found again by offset
// through record_at. reset_attack_ai has to run before the first set comes in and again between
// passes, because update_attack_ai leaves the buffer filled.
constexpr int32_t IDENTIFIER_CHECK_VERSION = 1701;
// The distance at which nearness stops counting: something 3000 away adds 7240, something 10240 or
// more away adds 0.
constexpr int32_t DISTANCE_SCORE = 10240;
// 1.5 in 16.16 fixed point. A cluster without attackers gains 98304 >> 4 = 6144, an evenly matched
// one (ratio 65536) gains 2048, and beyond a ratio of 1.5 the term turns negative.
constexpr int32_t RATIO_SCORE_BASE = 98304;

// An attack group; per unit its index and identifier (16-bit each) follow it.
struct attack_group
{
	int16_t monster_count;
	uint16_t flags;
	attack_ai_configuration configuration;
	int32_t next_group; // offset, NONE at the end
	int32_t reserved;
};
// units_of starts right behind these 28 bytes, so a set of 3 units takes 28 + 3 * 4 = 40. Sets and
// the 8-byte attacker entries are multiples of 4, which keeps the 32-bit fields of whatever
// follows aligned.
static_assert(sizeof(attack_group) == 28);

struct spatial_group_attacker_entry
{
	int16_t monster_index;
	int16_t unused;
	int32_t next_attacker; // offset, NONE at the end
};
static_assert(sizeof(spatial_group_attacker_entry) == 8);

struct attack_ai_global_data
{
	int32_t first_group; // newest first; offset, NONE none
	int32_t buffer_offset; // bytes in use
	uint8_t *buffer;
	bool need_to_initialize_cached_tables;
	int32_t effectiveness[MAXIMUM_EFFECTIVENESS_TYPES][MAXIMUM_EFFECTIVENESS_TYPES];
};

attack_ai_global_data *attack_ai_globals = nullptr;

// `size` bytes of the buffer, or NONE (with the console line) when full.
int32_t take_from_buffer(int32_t size)
{
	attack_ai_global_data *globals = attack_ai_globals;
	// A refused request leaves the offset alone, so a smaller one later in the same pass may still
	// fit.
	if (globals->buffer_offset + size > MAXIMUM_ATTACK_AI_BUFFER_SIZE)
	{
		cprintf(false, "%s", "### overwrote attack ai buffer");
		return NONE;
	}
	const int32_t offset = globals->buffer_offset;
	globals->buffer_offset += size;
	return offset;
}

// Turns an offset into a pointer, or null for NONE and for a record reaching past the bytes in
// use. That null ends the list walks and also reports a failed take_from_buffer, so callers test
// the pointer and not the offset.
template <typename record>
record *record_at(int32_t offset)
{
	const attack_ai_global_data *globals = attack_ai_globals;
	if (!globals || offset < 0 || offset + int32_t(sizeof(record)) > globals->buffer_offset) return nullptr;
	return reinterpret_cast<record *>(globals->buffer + offset);
}

// Pairs of 16-bit values: unit n has its index at [2 * n] and its identifier at [2 * n + 1].
int16_t *units_of(attack_group *group)
{
	return reinterpret_cast<int16_t *>(reinterpret_cast<uint8_t *>(group) + sizeof(attack_group));
}

world_point2d position_of(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	return object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
}

// Speed advantage decides the value: speeds 40 against 30 give 10 * 128 = 1280, the reverse gives
// -1280. An anti-missile unit against a matching target gains 1024 more, here 2304. Types without
// a definition keep the 0 from the memset.
void build_effectiveness_table(void)
{
	attack_ai_global_data *globals = attack_ai_globals;
	const definition_globals *definitions = get_monster_definitions();
	const int16_t count = definitions && definitions->count > 0 ? std::min<int16_t>(definitions->count, MAXIMUM_EFFECTIVENESS_TYPES) : int16_t(0);
	memset(globals->effectiveness, 0, sizeof(globals->effectiveness));
	for (int16_t attacker = 0; attacker < count; ++attacker)
	{
		const monster_definition *a = get_monster_definition(attacker);
		for (int16_t target = 0; target < count; ++target)
		{
			const monster_definition *t = get_monster_definition(target);
			if (!a || !t) continue;
			int32_t value = (int32_t(a->base_movement_speed) - t->base_movement_speed) * 128;
			if ((a->flags & _monster_is_anti_missile_unit_flag) && (t->flags & _monster_is_anti_missile_target_flag)) value += 1024;
			globals->effectiveness[attacker][target] = value;
		}
	}
	globals->need_to_initialize_cached_tables = false;
}

int16_t order_batch_size(void)
{
	return game_play_version == 1300 ? int16_t(30) : int16_t(126);
}

// The cluster the unit attacks: the best score, the first on ties; none without one.
spatial_group *choose_group(const monster_data *monster, const attack_ai_configuration &configuration)
{
	const world_point2d position = position_of(monster);
	spatial_group *best = nullptr;
	int32_t best_score = 0;
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		if (group->team_index == monster->owner_team_index || teams_are_allied(monster->owner_team_index, group->team_index)) continue;
		// The cluster's own radius comes off first, so it qualifies once its edge reaches the
		// focus circle: focus radius 2000, cluster radius 500 and center 2400 away give 1900,
		// which passes.
		if (!(configuration.flags & _attack_ai_no_focus_flag) && distance2d(&configuration.focus, &group->center) - group->radius > configuration.radius)
			continue;
		const int32_t nearness = std::max(0, DISTANCE_SCORE - (distance2d(&position, &group->center) - group->radius));
		// Worked through: center 3000 away, cluster radius 1000, ratio 32768 give a nearness of
		// 10240 - 2000 = 8240 plus 65536 >> 4 = 4096, so 12336.
		const int32_t score = wrap_add(nearness, wrap_sub(RATIO_SCORE_BASE, group->power_ratio) >> 4);
		if (!best || score > best_score)
		{
			best = group;
			best_score = score;
		}
	}
	return best;
}

// Raises the cluster's ratio at once, so that choose_group scores it lower for the next unit and
// the attackers spread out. Attacking power 300 against 200 gives a ratio of 98304, that is 1.5.
void assign_attacker(spatial_group *group, int16_t monster_index, const monster_definition *definition)
{
	group->attacker_power = int16_t(group->attacker_power + (definition ? definition->combined_power : 0));
	// A cluster of zero power gets the largest ratio instead of a division by zero. Its score then
	// drops far below the others, yet it is still chosen when no other cluster qualifies.
	group->power_ratio = group->power ? wrap_div(wrap_mul(group->attacker_power, 65536), group->power) : fixed(2147483647);
	const int32_t offset = take_from_buffer(int32_t(sizeof(spatial_group_attacker_entry)));
	spatial_group_attacker_entry *entry = record_at<spatial_group_attacker_entry>(offset);
	if (!entry) return;
	entry->monster_index = monster_index;
	entry->unused = 0;
	// Put in front, so the list runs from the last unit assigned to the first.
	entry->next_attacker = group->first_attacker;
	group->first_attacker = offset;
}

// The attackers of one cluster ordered onto its members.
void order_attacks_on(spatial_group *group)
{
	int16_t attackers[MAXIMUM_ATTACKERS_PER_GROUP];
	int16_t attacker_count = 0;
	for (const spatial_group_attacker_entry *entry = record_at<spatial_group_attacker_entry>(group->first_attacker);
		entry && attacker_count < MAXIMUM_ATTACKERS_PER_GROUP; entry = record_at<spatial_group_attacker_entry>(entry->next_attacker))
		attackers[attacker_count++] = entry->monster_index;

	// The members that still stand as they were grouped.
	int16_t members[MAXIMUM_MONSTERS_PER_SPATIAL_GROUP];
	int16_t member_count = 0;
	const int16_t *grouped = get_spatial_group_members(group);
	for (int16_t n = 0; n < group->monster_count && member_count < MAXIMUM_MONSTERS_PER_SPATIAL_GROUP; ++n)
	{
		const monster_data *member = try_get_monster_data(grouped[n]);
		if (member && member->owner_team_index == group->team_index && member->type == group->monster_type) members[member_count++] = grouped[n];
	}
	// Without a member left to aim at, the attackers of this cluster get no order from it.
	if (!member_count) return;

	int16_t choices[MAXIMUM_ATTACKERS_PER_GROUP];
	for (int16_t a = 0; a < attacker_count; ++a)
	{
		const monster_data *attacker = try_get_monster_data(attackers[a]);
		// A vanished attacker keeps NONE, which equals no member number in the loop below, so it
		// drops out of the commands.
		choices[a] = NONE;
		if (!attacker) continue;
		const world_point2d position = position_of(attacker);
		int32_t best_score = 0;
		for (int16_t m = 0; m < member_count; ++m)
		{
			const monster_data *member = try_get_monster_data(members[m]);
			const world_point2d target = position_of(member);
			// The members kept above share one type, so the effectiveness is the same for the
			// whole row and distance settles the choice. Members 10240 or more away tie at that
			// value, and the first of them wins.
			const int32_t score = get_attack_ai_effectiveness(attacker->type, member->type) + std::max(0, DISTANCE_SCORE - distance2d(&position, &target));
			if (choices[a] == NONE || score > best_score)
			{
				choices[a] = m;
				best_score = score;
			}
		}
	}

	const int16_t batch = order_batch_size();
	command_target_data data = {};
	data.flags = _command_target_dont_override_local_ai_flag;
	for (int16_t m = 0; m < member_count; ++m)
	{
		int16_t chosen[MAXIMUM_ATTACKERS_PER_GROUP];
		int16_t chosen_count = 0;
		for (int16_t a = 0; a < attacker_count; ++a)
		{
			if (choices[a] == m) chosen[chosen_count++] = attackers[a];
		}
		// Slices the attackers of one target into commands: 300 attackers with a batch of 126 go
		// out as 126, 126 and 48.
		for (int16_t first = 0; first < chosen_count; first = int16_t(first + batch))
		{
			const int16_t count = std::min<int16_t>(batch, int16_t(chosen_count - first));
			world_access.handle_target_command(-2, &data, count, chosen + first, 1, &members[m]);
		}
	}
}

} // namespace

// A second call does nothing. If the buffer cannot be had, the globals are released too, so the
// pointer is either null or has a buffer behind it.
void initialize_attack_ai(void)
{
	if (attack_ai_globals) return;
	attack_ai_globals = static_cast<attack_ai_global_data *>(new_pointer_z(sizeof(attack_ai_global_data)));
	if (attack_ai_globals) attack_ai_globals->buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_ATTACK_AI_BUFFER_SIZE));
	if (!attack_ai_globals || !attack_ai_globals->buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for attack ai globals",
			int(sizeof(attack_ai_global_data) + MAXIMUM_ATTACK_AI_BUFFER_SIZE));
		if (attack_ai_globals) dispose_pointer(attack_ai_globals);
		attack_ai_globals = nullptr;
	}
}

void initialize_attack_ai_for_new_map(void)
{
	vael_assert(attack_ai_globals);
	if (!attack_ai_globals) return;
	reset_attack_ai();
	attack_ai_globals->need_to_initialize_cached_tables = true;
}

void dispose_attack_ai_from_old_map(void) {}

void reset_attack_ai(void)
{
	if (!attack_ai_globals) return;
	// NONE has to be stored, as zeroed memory will not do: 0 is the offset of the first record,
	// and a set linked to 0 would point at itself.
	attack_ai_globals->first_group = NONE;
	attack_ai_globals->buffer_offset = 0;
}

// Copies the configuration and the indexes, so the caller may reuse both. The set is linked in at
// the end, once it is filled. A count of zero or less, or a full buffer, adds nothing.
void attack_with_monster_indexes(const int16_t *monster_indexes, int16_t monster_count, const attack_ai_configuration *configuration)
{
	if (!attack_ai_globals || monster_count <= 0) return;
	const int32_t offset = take_from_buffer(int32_t(sizeof(attack_group)) + 4 * monster_count);
	attack_group *group = record_at<attack_group>(offset);
	if (!group) return;
	group->monster_count = monster_count;
	group->flags = 0;
	group->configuration = *configuration;
	group->reserved = 0;
	int16_t *units = units_of(group);
	for (int16_t n = 0; n < monster_count; ++n)
	{
		const monster_data *monster = try_get_monster_data(monster_indexes[n]);
		units[2 * n] = monster_indexes[n];
		// Remembers which unit held the index now, so that update_attack_ai can tell it from a
		// later one in the same place.
		units[2 * n + 1] = monster ? monster->identifier : int16_t(0);
	}
	group->next_group = attack_ai_globals->first_group;
	attack_ai_globals->first_group = offset;
}

void attack_with_all_monster_indexes(int16_t team_index)
{
	int16_t indexes[MAXIMUM_MONSTERS_PER_MAP];
	int16_t count = 0;
	for (int16_t index = 0; index < get_monster_count() && count < MAXIMUM_MONSTERS_PER_MAP; ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || (monster->flags & _monster_has_left_the_mesh_flag)) continue;
		if (team_index != NONE && monster->owner_team_index != team_index) continue;
		indexes[count++] = index;
	}
	attack_ai_configuration configuration;
	new_attack_ai_configuration(&configuration);
	attack_with_monster_indexes(indexes, count, &configuration);
}

void new_attack_ai_configuration(attack_ai_configuration *configuration)
{
	configuration->flags = _attack_ai_no_focus_flag;
	configuration->focus = {0, 0};
	configuration->radius = 0;
}

void parse_attack_ai_configuration(attack_ai_configuration *configuration, int16_t action_index)
{
	new_attack_ai_configuration(configuration);
	if (action_index == NONE) return;
	map_action_parameter parameter;
	if (!get_map_action_parameter(&parameter, action_index, 0, make_tag("radi"), _parameter_world_distance) || parameter.count != 2) return;
	int32_t radius;
	if (!get_indexed_long_integer_parameter(action_index, make_tag("radi"), _parameter_world_distance, &radius, 1)) return;
	// Cleared after the radius has been read; with the parameter missing or of another length, the
	// configuration stays without a focus.
	configuration->flags &= ~uint32_t(_attack_ai_no_focus_flag);
	configuration->radius = radius;
}

int32_t get_attack_ai_effectiveness(int16_t attacker_type, int16_t target_type)
{
	if (!attack_ai_globals || attacker_type < 0 || target_type < 0 || attacker_type >= MAXIMUM_EFFECTIVENESS_TYPES ||
		target_type >= MAXIMUM_EFFECTIVENESS_TYPES)
		return 0;
	return attack_ai_globals->effectiveness[attacker_type][target_type];
}

// Runs in three steps whose order matters: clear the clusters' attacker fields, assign the units,
// then give orders. Orders wait until the assignment is complete because order_attacks_on needs
// the whole attacker list. A unit handed in by two sets is weighed once for each.
void update_attack_ai(void)
{
	attack_ai_global_data *globals = attack_ai_globals;
	if (!globals) return;
	if (globals->need_to_initialize_cached_tables) build_effectiveness_table();
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		group->first_attacker = NONE;
		group->attacker_power = 0;
		group->power_ratio = 0;
	}
	for (attack_group *group = record_at<attack_group>(globals->first_group); group; group = record_at<attack_group>(group->next_group))
	{
		const int16_t *units = units_of(group);
		for (int16_t n = 0; n < group->monster_count; ++n)
		{
			const int16_t monster_index = units[2 * n];
			// Older game-play versions look at the index alone, and must go on doing so to reach
			// the same result.
			const monster_data *monster = game_play_version >= IDENTIFIER_CHECK_VERSION ? get_monster_data_by_identifier(monster_index, units[2 * n + 1])
																					  : try_get_monster_data(monster_index);
			if (!monster) continue;
			const monster_definition *definition = get_monster_definition(monster->type);
			// A melee unit already next to a valid target is passed over, so it gets no new order
			// and adds no power to a cluster.
			if (definition && definition->monster_class == _monster_class_melee && (monster->flags & _monster_has_valid_target_flag) &&
				(monster->flags & _monster_in_proximity_to_target_flag))
				continue;
			if (spatial_group *target = choose_group(monster, group->configuration)) assign_attacker(target, monster_index, definition);
		}
	}
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		if (group->first_attacker != NONE) order_attacks_on(group);
	}
}

void debug_attack_ai(char *buffer, size_t size)
{
	if (!buffer || !size) return;
	buffer[0] = 0;
	if (!attack_ai_globals) return;
	size_t used = 0;
	for (attack_group *group = record_at<attack_group>(attack_ai_globals->first_group); group; group = record_at<attack_group>(group->next_group))
	{
		const attack_ai_configuration &c = group->configuration;
		const int written = snprintf(buffer + used, size - used, "#%d units @(%3.2f,%3.2f) r==%3.2f\r", int(group->monster_count),
			double(c.focus.x) / double(WORLD_ONE), double(c.focus.y) / double(WORLD_ONE), double(c.radius) / double(WORLD_ONE));
		// snprintf returns the length it wanted, so a value reaching the space left means the line
		// was cut. The text is still terminated, and the loop stops there.
		if (written < 0 || size_t(written) >= size - used) break;
		used += size_t(written);
	}
}
