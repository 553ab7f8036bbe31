// command_verbs: the vocabulary of the command stream and the order
// functions through which everything gives orders.
//
// Owns the 21 verbs, the payload record of each verb with its byte-swap
// description, the flag sets and limits, and the order functions: the
// unit-order family (handle_*_command), the ally and sync-formation orders,
// the always-queued orders (queue_*) and the builders used by the network
// layer (build_*_command). How a command is executed is command_execution;
// the header, codec and queues are command_stream.
//
// Payload layouts are a wire and film format: after the 8-byte header the
// elements follow in the order of the table in this header, big-endian.
// "Units" is an array (16-bit count, then that many 16-bit unit
// identifiers). Every byte a command carries is set: the pads and unused
// fields, which travel unconverted, are zeroed by the order functions, so
// two builds write the same films and packets.
//
// Order identifiers. Every order function that can act at once takes an
// internal command identifier first: -1 (the local player) queues the
// command for the network and the film; -2 (the attack planner) or a map
// action's identifier executes it at once on this machine with no player
// and never queues or films it (every machine runs the planner and the map
// actions itself, at the same tick).
//
// Bad arguments build no command: a unit count of 0 or less, a waypoint
// count outside 0 ... 4, a sketch point count outside 0 ... 20 are logged
// and the order is dropped; a count above the limit is cut to the limit;
// flags outside a verb's set are logged and sent as given.
//
// No state but the debugging switch (for the run). Main thread only.
#pragma once

#include <cstdint>

#include "command_stream.h"
#include "formations.h"
#include "monsters.h"
#include "world_math.h"

enum command_verb : int8_t
{
	_command_null,
	_command_sync,
	_command_general,
	_command_movement,
	_command_target,
	_command_attack_location,
	_command_pick_up,
	_command_rename,
	_command_rotation,
	_command_drop_player,
	_command_chat,
	_command_detach,
	_command_unit_adjustment,
	_command_sketch,
	_command_ally,
	_command_preset_selection,
	_command_sync_formation,
	_command_inventory,
	_command_inventory_drop,
	_command_inventory_prev,
	_command_inventory_next,
	NUMBER_OF_COMMAND_VERBS
};

enum
{
	MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND = 126,
	MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND_1300 = 30, // while the game-play version is exactly 1300
	ORIGINAL_GAME_PLAY_VERSION = 1300,
	MAXIMUM_CHAT_MESSAGE_LENGTH = 192,
	MAXIMUM_POINTS_PER_SKETCH_COMMAND = 20,
	// The attack planner's internal command identifier.
	ATTACK_PLANNER_COMMAND_IDENTIFIER = -2,
	LOCAL_PLAYER_COMMAND_IDENTIFIER = -1
};
static_assert(MAXIMUM_WAYPOINTS_PER_MONSTER == 4 && MAXIMUM_MONSTER_NAME_LENGTH == 17);

// ---------------------------------------------------------------- payload records
// Offsets from the start of the payload; 16-bit fields unless said otherwise.

struct command_sync_data
{
	uint16_t flags; // none defined
	uint16_t unused; // zeroed, not converted
	uint32_t last_synchronization_verification_seed;
	int32_t last_synchronization_verification_time;
};

enum command_general_type : int16_t
{
	_command_general_stop,
	_command_general_scatter,
	_command_general_retreat,
	_command_general_special_ability,
	_command_general_guard,
	_command_general_taunt,
	_command_general_celebrate,
	NUMBER_OF_GENERAL_COMMAND_TYPES
};

struct command_general_data
{
	uint16_t flags; // none defined
	int16_t type;
};

enum
{
	_command_movement_loop_bit,
	_command_movement_loop_back_and_forth_bit,
	_command_movement_preserves_target_index_bit,
	_command_movement_formation_bit,
	_command_movement_final_facing_bit,
	_command_movement_run_bit,
	_command_movement_last_waypoint_is_centerpoint_bit,
	NUMBER_OF_COMMAND_MOVEMENT_FLAGS,

	_command_movement_loop_flag = 1 << _command_movement_loop_bit,
	_command_movement_loop_back_and_forth_flag = 1 << _command_movement_loop_back_and_forth_bit,
	_command_movement_preserves_target_index_flag = 1 << _command_movement_preserves_target_index_bit,
	_command_movement_formation_flag = 1 << _command_movement_formation_bit,
	_command_movement_final_facing_flag = 1 << _command_movement_final_facing_bit,
	_command_movement_run_flag = 1 << _command_movement_run_bit,
	_command_movement_last_waypoint_is_centerpoint_flag = 1 << _command_movement_last_waypoint_is_centerpoint_bit,
	_command_movement_flags = (1 << NUMBER_OF_COMMAND_MOVEMENT_FLAGS) - 1 // 127
};

struct command_movement_data
{
	uint16_t flags;
	int16_t formation_index;
	angle final_facing;
	uint16_t pad; // zeroed, not converted
};

enum
{
	_command_target_close_bit,
	_command_target_special_ability_bit,
	_command_target_dont_override_local_ai_bit,
	_command_target_attack_closest_bit,
	_command_target_dont_override_existing_target_bit,
	_command_target_use_command_bit,
	_command_target_player_initiated_bit,
	_command_target_attack_individual_bit,
	_command_target_use_closest_attack_bit,
	NUMBER_OF_COMMAND_TARGET_FLAGS,

	_command_target_close_flag = 1 << _command_target_close_bit,
	_command_target_special_ability_flag = 1 << _command_target_special_ability_bit,
	_command_target_dont_override_local_ai_flag = 1 << _command_target_dont_override_local_ai_bit,
	_command_target_attack_closest_flag = 1 << _command_target_attack_closest_bit,
	_command_target_dont_override_existing_target_flag = 1 << _command_target_dont_override_existing_target_bit,
	_command_target_use_command_flag = 1 << _command_target_use_command_bit,
	_command_target_player_initiated_flag = 1 << _command_target_player_initiated_bit,
	_command_target_attack_individual_flag = 1 << _command_target_attack_individual_bit,
	_command_target_use_closest_attack_flag = 1 << _command_target_use_closest_attack_bit,
	_command_target_flags = (1 << NUMBER_OF_COMMAND_TARGET_FLAGS) - 1 // 511
};

struct command_target_data
{
	uint16_t flags;
};

enum
{
	_command_attack_location_special_ability_bit,
	_command_attack_location_ignore_model_collision_bit,
	_command_attack_location_from_map_action_bit,
	NUMBER_OF_COMMAND_ATTACK_LOCATION_FLAGS,

	_command_attack_location_special_ability_flag = 1 << _command_attack_location_special_ability_bit,
	_command_attack_location_ignore_model_collision_flag = 1 << _command_attack_location_ignore_model_collision_bit,
	_command_attack_location_from_map_action_flag = 1 << _command_attack_location_from_map_action_bit,
	_command_attack_location_flags = (1 << NUMBER_OF_COMMAND_ATTACK_LOCATION_FLAGS) - 1 // 7
};

struct command_attack_location_data
{
	uint16_t flags;
	uint16_t pad; // zeroed, not converted
	world_point3d point;
};

struct command_pick_up_data
{
	uint16_t flags; // none defined
	uint16_t pad; // zeroed, not converted
	int16_t object_index;
	int16_t object_identifier;
};

struct command_rename_data
{
	uint16_t flags; // none defined
};

struct command_rotation_data
{
	uint16_t flags; // none defined
	angle rotation_angle;
	world_point2d center;
};

enum
{
	_command_chat_private_bit,
	_command_chat_private_flag = 1 << _command_chat_private_bit, // own team only
	_command_chat_flags = _command_chat_private_flag
};

struct command_chat_data
{
	uint16_t flags;
};

struct command_detach_data
{
	uint16_t flags; // none defined
	int16_t new_owner_player_index;
};

struct command_unit_adjustment_data
{
	uint16_t flags; // none defined
};

enum
{
	_command_sketch_start_bit,
	_command_sketch_erase_bit,
	_command_sketch_start_flag = 1 << _command_sketch_start_bit,
	_command_sketch_erase_flag = 1 << _command_sketch_erase_bit,
	_command_sketch_flags = _command_sketch_start_flag | _command_sketch_erase_flag
};

struct command_sketch_data
{
	uint16_t flags;
};

// A point of the overhead map's sketch: two bytes, nothing converted.
struct sketch_point2d
{
	uint8_t x, y;
};

struct command_ally_data
{
	uint16_t flags; // none defined
	uint16_t pad; // zeroed, not converted
	int16_t team0;
	int16_t team1;
};

struct command_preset_selection_data
{
	uint16_t flags; // none defined
	int16_t preset_index;
};

struct command_sync_formation_data
{
	formation_definition definition; // its `unused` zeroed, not converted
};

struct command_inventory_data
{
	int16_t type; // the projectile definition index of the kind of carried item
	int16_t number; // a slot of the unit's held items, -1 for none
};

static_assert(sizeof(command_sync_data) == 12);
static_assert(sizeof(command_general_data) == 4);
static_assert(sizeof(command_movement_data) == 8);
static_assert(sizeof(command_target_data) == 2);
static_assert(sizeof(command_attack_location_data) == 16);
static_assert(sizeof(command_pick_up_data) == 8);
static_assert(sizeof(command_rename_data) == 2);
static_assert(sizeof(command_rotation_data) == 12);
static_assert(sizeof(command_chat_data) == 2);
static_assert(sizeof(command_detach_data) == 4);
static_assert(sizeof(command_unit_adjustment_data) == 2);
static_assert(sizeof(command_sketch_data) == 2);
static_assert(sizeof(sketch_point2d) == 2);
static_assert(sizeof(command_ally_data) == 8);
static_assert(sizeof(command_preset_selection_data) == 4);
static_assert(sizeof(command_sync_formation_data) == 40);
static_assert(sizeof(command_inventory_data) == 4);

// Byte-swap descriptions of the records and of the array elements.
extern const byte_swap_code command_sync_data_byte_swapping_data[];
extern const byte_swap_code command_general_data_byte_swapping_data[];
extern const byte_swap_code command_movement_data_byte_swapping_data[];
extern const byte_swap_code command_flags_only_byte_swapping_data[]; // target, rename, chat, unit adjustment, sketch
extern const byte_swap_code command_attack_location_data_byte_swapping_data[];
extern const byte_swap_code command_pick_up_data_byte_swapping_data[];
extern const byte_swap_code command_rotation_data_byte_swapping_data[];
extern const byte_swap_code command_two_fields_byte_swapping_data[]; // detach, preset selection, inventory
extern const byte_swap_code command_ally_data_byte_swapping_data[];
extern const byte_swap_code command_word_byte_swapping_data[]; // a unit identifier, a unit count
extern const byte_swap_code command_world_point2d_byte_swapping_data[];
extern const byte_swap_code command_sketch_point_byte_swapping_data[];

// The verb's name as the runner's orders file spells it, "" beyond the verbs.
const char *command_verb_name(int16_t verb);

// The largest unit list an order may carry in the running game.
int16_t maximum_monster_identifiers_per_command(void);

// ---------------------------------------------------------------- the unit orders
// Unit indexes in; true when a command was built (and queued or executed).

bool handle_general_command(int16_t identifier, const command_general_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_movement_command(int16_t identifier, const command_movement_data *data, int16_t monster_count, const int16_t *monster_indexes,
	int16_t waypoint_count, const world_point2d *waypoints);
bool handle_target_command(int16_t identifier, const command_target_data *data, int16_t aggressor_monster_count,
	const int16_t *aggressor_monster_indexes, int16_t target_monster_count, const int16_t *target_monster_indexes);
bool handle_attack_location_command(int16_t identifier, const command_attack_location_data *data, int16_t aggressor_monster_count,
	const int16_t *aggressor_monster_indexes);
bool handle_pick_up_command(int16_t identifier, const command_pick_up_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_rename_command(int16_t identifier, const command_rename_data *data, int16_t monster_count, const int16_t *monster_indexes,
	const char *name);
bool handle_rotation_command(int16_t identifier, const command_rotation_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_detach_command(int16_t identifier, const command_detach_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_inventory_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_inventory_drop_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_inventory_prev_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes);
bool handle_inventory_next_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes);

// ---------------------------------------------------------------- other orders

// -1 queues; any other identifier toggles team0's alliance toward team1 at once.
bool handle_ally_command(int16_t identifier, const command_ally_data *data);
// Always queued by its one caller (-1).
bool handle_sync_formation_command(int16_t identifier, const command_sync_formation_data *data);
// Always queued.
bool queue_chat_command(const command_chat_data *data, const char *text);
bool queue_sketch_command(const command_sketch_data *data, int16_t point_count, const sketch_point2d *points);
bool queue_unit_adjustment_command(const command_unit_adjustment_data *data, int16_t count, const int16_t *unit_counts);
bool queue_preset_selection_command(const command_preset_selection_data *data, int16_t count, const int16_t *monster_identifiers);
bool queue_sync_command(void);

// Built into the caller's buffer, not queued; each returns the command.
command_header *build_sync_command(command_buffer *buffer);
command_header *build_null_command(command_buffer *buffer);
command_header *build_drop_player_command(command_buffer *buffer, int16_t player_index);

// ---------------------------------------------------------------- debugging

void toggle_monster_command_debug_status(void);
bool monster_command_debug_status(void);
