// command_executors: the unit orders decoded and their units checked; the
// changes to the units' records come with the order rules.
#include "command_executors.h"

#include "command_execution.h"
#include "command_verbs.h"
#include "errors.h"

#include "lockstep.h"

namespace {

// The debug names of the general commands; celebrating has none.
const char *const general_command_names[] = {
	"stop", "scatter", "retreat", "special ability", "stand ground", "taunt",
};
constexpr int16_t NAMED_GENERAL_COMMAND_TYPES = sizeof(general_command_names) / sizeof(general_command_names[0]);

// The record, then one checked unit list.
void decode_record_and_units(const command_header *command, int16_t identifier, int8_t verb, int32_t record_size,
	const byte_swap_code *codes, const char *description)
{
	command_codec_state state;
	command_decode_new(&state, command, verb);
	if (!command_decode_data(&state, record_size, codes)) return;
	int16_t count = 0;
	const int16_t *units = command_decode_monster_list(command, &state, identifier, &count, true);
	debug_monster_command(command, units, count, description);
}

} // namespace

void execute_general_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_general);
	const command_general_data *data = static_cast<const command_general_data *>(
		command_decode_data(&state, sizeof(command_general_data), command_general_data_byte_swapping_data));
	if (!data) return;
	int16_t count = 0;
	const int16_t *units = command_decode_monster_list(command, &state, identifier, &count, true);
	const bool named = data->type >= 0 && data->type < NAMED_GENERAL_COMMAND_TYPES;
	debug_monster_command(command, units, count, named ? general_command_names[data->type] : "");
	if (!(data->type >= 0 && data->type < NUMBER_OF_GENERAL_COMMAND_TYPES))
	{
		log_message(VAEL_HERE, "halt: command->type #%d unknown", data->type);
	}
}

void execute_movement_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_movement);
	if (!command_decode_data(&state, sizeof(command_movement_data), command_movement_data_byte_swapping_data)) return;
	int16_t count = 0;
	const int16_t *units = command_decode_monster_list(command, &state, identifier, &count, true);
	int16_t waypoint_count = 0;
	if (!command_decode_array(&state, &waypoint_count, sizeof(world_point2d), command_world_point2d_byte_swapping_data)) return;
	debug_monster_command(command, units, count, "movement");
}

void execute_target_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_target);
	if (!command_decode_data(&state, sizeof(command_target_data), command_flags_only_byte_swapping_data)) return;
	int16_t aggressor_count = 0, target_count = 0;
	const int16_t *aggressors = command_decode_monster_list(command, &state, identifier, &aggressor_count, true);
	command_decode_monster_list(command, &state, identifier, &target_count, false);
	debug_monster_command(command, aggressors, aggressor_count, "attack");
}

void execute_attack_location_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_attack_location, sizeof(command_attack_location_data),
		command_attack_location_data_byte_swapping_data, "attack location");
}

void execute_pick_up_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_pick_up, sizeof(command_pick_up_data),
		command_pick_up_data_byte_swapping_data, "pick up");
}

void execute_rename_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_rename);
	if (!command_decode_data(&state, sizeof(command_rename_data), command_flags_only_byte_swapping_data)) return;
	int16_t count = 0;
	const int16_t *units = command_decode_monster_list(command, &state, identifier, &count, true);
	if (!command_decode_string(&state, MAXIMUM_MONSTER_NAME_LENGTH)) return;
	debug_monster_command(command, units, count, "rename");
}

void execute_rotation_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_rotation, sizeof(command_rotation_data),
		command_rotation_data_byte_swapping_data, "rotation");
}

void execute_detach_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_detach, sizeof(command_detach_data),
		command_two_fields_byte_swapping_data, "detach");
}

void execute_inventory_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_inventory, sizeof(command_inventory_data),
		command_two_fields_byte_swapping_data, "inventory");
}

void execute_inventory_drop_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_inventory_drop, sizeof(command_inventory_data),
		command_two_fields_byte_swapping_data, "inventory drop");
}

void execute_inventory_prev_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_inventory_prev, sizeof(command_inventory_data),
		command_two_fields_byte_swapping_data, "inventory prev");
}

void execute_inventory_next_command(const command_header *command, int16_t identifier)
{
	decode_record_and_units(command, identifier, _command_inventory_next, sizeof(command_inventory_data),
		command_two_fields_byte_swapping_data, "inventory next");
}
