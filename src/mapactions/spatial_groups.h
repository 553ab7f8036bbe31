// spatial_groups: clusters of units, rebuilt at every scheduler pass.
//
// A group is a breadth-first cluster of units of one owning team and one
// monster type standing in neighbouring mesh cells (the 3 x 3 cells around
// each member, through the cells' object lists), with its centre, radius,
// facing, velocity, power and range; a supergroup joins nearby groups of one
// team and of other types. Both live in one buffer of 24576 bytes, groups
// first, refilled from its start at every pass (nothing is allocated during
// play); records link to each other by 32-bit byte offsets into the buffer,
// never by pointers. The lists are valid from one build to the next.
//
// The attack planner (attack_ai.h) keeps its bookkeeping in the groups
// (attacker power, power ratio, the offset of its first attacker entry in
// its own buffer). Lock step: built from the units in table order on every
// machine alike; not in the world digest (it is rebuilt before every use).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum
{
	MAXIMUM_SPATIAL_GROUPS_BUFFER_SIZE = 24576,
	MAXIMUM_MONSTERS_PER_SPATIAL_GROUP = 400,
	MAXIMUM_COMBINED_GROUPS = 16,
	SUPERGROUP_SEPARATION_DISTANCE = 2048,
	SUPERGROUP_UNIT_SEPARATION_DISTANCE = 768,
	MAXIMUM_SPATIAL_GROUP_GROWTH = 126,
	MAXIMUM_SPATIAL_GROUP_GROWTH_13 = 30
};

enum : uint16_t
{
	_spatial_group_in_supergroup_flag = 1
};

// A group; its unit indexes (16-bit each) follow it in the buffer.
struct spatial_group
{
	uint16_t flags;
	int16_t team_index;
	int16_t monster_type; // monster definition index
	int16_t monster_count;
	world_point2d center;
	int16_t radius;
	angle facing;
	int16_t power;
	int16_t range;
	world_vector2d velocity;
	int16_t attacker_power; // the planner's, cleared at every planner run
	int16_t unused;
	fixed power_ratio;
	int32_t first_attacker; // offset in the planner's buffer, NONE none
	int32_t next_group; // offset in this buffer, NONE at the end
	int32_t owner_supergroup; // offset in this buffer, NONE none
};
static_assert(sizeof(spatial_group) == 48);

struct spatial_supergroup
{
	int16_t team_index;
	int16_t monster_index; // the first unit of its first group
	world_point2d center;
	int16_t radius;
	int16_t range;
	angle facing;
	int16_t monster_count;
	int32_t power;
	world_vector2d velocity;
	int32_t next; // offset, NONE at the end
};

void initialize_spatial_groups(void); // once at start; out of memory: an error
void initialize_spatial_groups_for_new_map(void);
void dispose_spatial_groups_from_old_map(void);
void build_spatial_groups(void);

spatial_group *get_first_spatial_group(void);
spatial_group *get_next_spatial_group(const spatial_group *group);
spatial_supergroup *get_first_spatial_supergroup(void);
spatial_supergroup *get_next_spatial_supergroup(const spatial_supergroup *supergroup);
spatial_supergroup *get_spatial_group_supergroup(const spatial_group *group);
// The group's unit indexes (monster_count of them).
const int16_t *get_spatial_group_members(const spatial_group *group);
// The group at a byte offset of the buffer (the links), none for NONE or a bad offset.
spatial_group *get_spatial_group_at(int32_t offset);
int32_t get_spatial_group_offset(const spatial_group *group);

// The first melee group between `origin` and `target_group` (of the target's
// team, not of the friendly team nor allied with it, nearer than the target
// and within an eighth of a circle of its direction); none without one.
spatial_group *obstructing_group(const world_point2d *origin, const spatial_group *target_group, int16_t friendly_team_index);

// The integer square root of a 64-bit value, rounded as isqrt rounds
// (equal to it below 2^32).
int64_t isqrt64(uint64_t value);
