// attack_ai: the attack planner of the computer-controlled side.
//
// During a scheduler pass, handlers (and the demo game) hand sets of units
// to the planner (attack_with_monster_indexes), optionally limited to a
// focus area; at the end of the pass update_attack_ai gives each of them the
// most attractive enemy cluster (spatial_groups.h) by distance and by how
// many attackers that cluster already draws, picks each attacker's target
// unit within the cluster by a type-against-type effectiveness table and
// distance, and orders the attacks (handle_target_command with command
// identifier -2, which reports to no action) in batches of at most 126
// units (30 under game-play version 1300).
//
// The attack groups and attacker entries live in one buffer of 16384 bytes,
// filled from its start at every pass and linked by 32-bit offsets; a full
// buffer drops what does not fit ("### overwrote attack ai buffer" on the
// console). The effectiveness table (128 x 128; an index of 128 or more
// reads 0) is built once per map. Lock step: the units are assigned in a
// fixed order (attack groups newest first, units in order, clusters in list
// order, first on ties); nothing here enters the digest (it lasts one pass).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum
{
	MAXIMUM_ATTACK_AI_BUFFER_SIZE = 16384,
	MAXIMUM_EFFECTIVENESS_TYPES = 128,
	MAXIMUM_ATTACKERS_PER_GROUP = 400
};

enum : uint32_t
{
	_attack_ai_no_focus_flag = 1
};

struct attack_ai_configuration
{
	uint32_t flags;
	world_point2d focus;
	world_distance radius;
};

void initialize_attack_ai(void); // once at start; out of memory: an error
void initialize_attack_ai_for_new_map(void);
void dispose_attack_ai_from_old_map(void);
void reset_attack_ai(void);
void update_attack_ai(void);

void attack_with_monster_indexes(const int16_t *monster_indexes, int16_t monster_count, const attack_ai_configuration *configuration);
// Every live unit on the mesh of that owning team (-1: of every team), no focus.
void attack_with_all_monster_indexes(int16_t team_index);

void new_attack_ai_configuration(attack_ai_configuration *configuration);
// The defaults, with a focus radius from the action's two-element 'radi'
// distance (element 1); the caller sets the focus point.
void parse_attack_ai_configuration(attack_ai_configuration *configuration, int16_t action_index);

// One line per attack group handed in this pass into `buffer` (at most `size` bytes).
void debug_attack_ai(char *buffer, size_t size);

// effectiveness[attacker][target] (0 outside the table).
int32_t get_attack_ai_effectiveness(int16_t attacker_type, int16_t target_type);
