// command_executors: the executors of the unit orders.
//
// Each executor takes a command of its verb and the internal command
// identifier (-1 for a player's queued order, -2 for the attack planner, a
// map action's identifier otherwise), decodes the record and its unit lists
// with command_decode_monster_list (the ownership rule), prints its debug
// line and changes the listed units' records.
//
// These are reached only through the verb table of command_execution. The
// ownership rule of the decoder marks the units' internal command
// identifiers and the received-order flag; what each order then does to a
// unit is monster_orders.h. A command that fails a check of the codec does
// nothing more; a record field out of range (a general type, an object
// index, a held slot, a new owner) is refused or logged as said in the
// .cpp, never read beyond its table.
#pragma once

#include <cstdint>

struct command_header;

void execute_general_command(const command_header *command, int16_t identifier);
void execute_movement_command(const command_header *command, int16_t identifier);
void execute_target_command(const command_header *command, int16_t identifier);
void execute_attack_location_command(const command_header *command, int16_t identifier);
void execute_pick_up_command(const command_header *command, int16_t identifier);
void execute_rename_command(const command_header *command, int16_t identifier);
void execute_rotation_command(const command_header *command, int16_t identifier);
void execute_detach_command(const command_header *command, int16_t identifier);
void execute_inventory_command(const command_header *command, int16_t identifier);
void execute_inventory_drop_command(const command_header *command, int16_t identifier);
void execute_inventory_prev_command(const command_header *command, int16_t identifier);
void execute_inventory_next_command(const command_header *command, int16_t identifier);
