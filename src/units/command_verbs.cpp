// command_verbs: payload descriptions and the order functions. See
// command_verbs.h for the layouts, the identifier rule and what bad
// arguments do.
//
// Each order function builds its command in a buffer of its own on the
// stack (an executor run at once may give further orders), checks the
// codec's result, and hands the command on: -1 to the outgoing queue, any
// other identifier to execute_monster_order.
#include "command_verbs.h"

#include <cstring>

#include "command_execution.h"
#include "errors.h"
#include "game.h"
#include "monsters.h"
#include "new_game.h"
#include "services_shell.h"

#include "lockstep.h"

// Turns the arguments of an order into a command's bytes and passes the result on. An order
// function checks its counts and flags, then encodes the fixed record first and the lists or
// string after it, because that sequence is the payload layout. Codec errors gather in the
// builder's state and are read once, in finish_order, which then queues or executes. The build_*
// functions bypass that step and hand the filled buffer back to their caller. The swap
// descriptions here tell the codec how to convert the records, and the size limit on unit lists
// follows the running game's play version.
constexpr byte_swap_code command_sync_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, 2, _4byte, _4byte, _end_bs_array};
constexpr byte_swap_code command_general_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _2byte, _end_bs_array};
// A _2byte entry is a field to convert, while a plain 2 passes over two bytes as they are. Here
// flags, formation index and facing are converted and the final pad is not, which is why the pad
// must be zeroed before encoding.
constexpr byte_swap_code command_movement_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _2byte, _2byte, 2, _end_bs_array};
constexpr byte_swap_code command_flags_only_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _end_bs_array};
constexpr byte_swap_code command_attack_location_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, 2, _4byte, _4byte, _4byte, _end_bs_array};
constexpr byte_swap_code command_pick_up_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, 2, _2byte, _2byte, _end_bs_array};
constexpr byte_swap_code command_rotation_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _2byte, _4byte, _4byte, _end_bs_array};
constexpr byte_swap_code command_two_fields_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _2byte, _end_bs_array};
constexpr byte_swap_code command_ally_data_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, 2, _2byte, _2byte, _end_bs_array};
constexpr byte_swap_code command_word_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _end_bs_array};
// Describes one point only; the number of points is given separately to command_encode_array.
constexpr byte_swap_code command_world_point2d_byte_swapping_data[] = {
	_begin_bs_array, 1, _4byte, _4byte, _end_bs_array};
// Single bytes have no byte order, so nothing is converted, but the description still has to
// account for the element's two bytes.
constexpr byte_swap_code command_sketch_point_byte_swapping_data[] = {
	_begin_bs_array, 1, 2, _end_bs_array};

// A description must cover its record exactly, for example 2 + 2 + 4 + 4 = 12 bytes here. The
// check compares sizes only: two fields of different widths swapped in the struct would still
// pass, so change struct and description together.
static_assert(byte_swap_description_size(command_sync_data_byte_swapping_data) == sizeof(command_sync_data));
static_assert(byte_swap_description_size(command_general_data_byte_swapping_data) == sizeof(command_general_data));
static_assert(byte_swap_description_size(command_movement_data_byte_swapping_data) == sizeof(command_movement_data));
// One description serves every record that is a lone flags word. Giving one of those records a
// second field means giving it a description of its own.
static_assert(byte_swap_description_size(command_flags_only_byte_swapping_data) == sizeof(command_target_data));
static_assert(byte_swap_description_size(command_attack_location_data_byte_swapping_data) == sizeof(command_attack_location_data));
static_assert(byte_swap_description_size(command_pick_up_data_byte_swapping_data) == sizeof(command_pick_up_data));
static_assert(byte_swap_description_size(command_rotation_data_byte_swapping_data) == sizeof(command_rotation_data));
// Also used for the preset selection and inventory records, which have the same shape of two
// 16-bit fields.
static_assert(byte_swap_description_size(command_two_fields_byte_swapping_data) == sizeof(command_detach_data));
static_assert(byte_swap_description_size(command_ally_data_byte_swapping_data) == sizeof(command_ally_data));
static_assert(byte_swap_description_size(command_word_byte_swapping_data) == sizeof(int16_t));
static_assert(byte_swap_description_size(command_world_point2d_byte_swapping_data) == sizeof(world_point2d));
static_assert(byte_swap_description_size(command_sketch_point_byte_swapping_data) == sizeof(sketch_point2d));

namespace {

// Indexed by verb value, so the order must match enum command_verb: "move" stands at index 3
// because _command_movement is 3. A verb inserted in the enum needs its name at the same position
// here.
const char *const command_verb_names[NUMBER_OF_COMMAND_VERBS] = {
	"null", "sync", "general", "move", "target", "attack_location", "pick_up", "rename", "rotate", "drop_player",
	"chat", "detach", "unit_adjustment", "sketch", "ally", "preset_selection", "sync_formation", "inventory",
	"inventory_drop", "inventory_prev", "inventory_next",
};
static_assert(sizeof(command_verb_names) / sizeof(command_verb_names[0]) == NUMBER_OF_COMMAND_VERBS);

// For the run.
struct command_verbs_global_data
{
	bool monster_command_debug;
};

command_verbs_global_data command_verbs_globals = {};

// One command being built.
struct order_builder
{
	command_buffer buffer;
	// Carries the codec's failure flag across the encoding calls, so the order functions need not
	// test after every step.
	command_codec_state state;
};

void start_order(order_builder *order, int8_t verb)
{
	// Clearing the whole buffer first keeps leftover stack bytes out of the command, so that equal
	// orders give equal bytes.
	memset(&order->buffer, 0, sizeof(order->buffer));
	command_encode_new(&order->state, &order->buffer, verb);
}

void encode_unit_list(order_builder *order, int16_t count, const int16_t *monster_indexes)
{
	// Room for the larger of the two limits. The count must already have been through
	// checked_unit_count or an equal cut, since nothing here checks it again.
	int16_t identifiers[MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND];
	// Callers work with unit indexes, but the command carries identifiers, so the list is
	// translated before it is encoded.
	monster_indexes_to_monster_identifiers(monster_indexes, identifiers, count);
	// Writes the count and then the identifiers: three units take 2 + 3 * 2 = 8 bytes.
	command_encode_array(&order->state, count, sizeof(int16_t), identifiers, command_word_byte_swapping_data);
}

// Queues the command (-1) or executes it at once with the identifier.
bool finish_order(order_builder *order, int16_t identifier)
{
	// A failure in any earlier encoding step ends here, before a partly built command can be
	// queued or executed.
	if (order->state.failed) return false;
	if (identifier == LOCAL_PLAYER_COMMAND_IDENTIFIER)
	{
		queue_outgoing_command(&order->buffer.header); // an order that does not fit is lost
		return true;
	}
	// The executor's outcome is not passed back: true means that the command was built and handed
	// over, not that the units obeyed.
	execute_monster_order(&order->buffer.header, identifier);
	return true;
}

// Always queued: the local player's own commands.
bool queue_order(order_builder *order)
{
	return finish_order(order, LOCAL_PLAYER_COMMAND_IDENTIFIER);
}

// The unit count checked and cut to the limit; 0 when no command may be built.
int16_t checked_unit_count(int16_t count, const char *assertion)
{
	// Zero is refused as well as negative counts, because a unit order needs somebody to carry it
	// out. Callers take the 0 result as the sign to drop the order.
	if (count <= 0)
	{
		log_message(VAEL_HERE, "assert: %s", assertion);
		return 0;
	}
	const int16_t maximum = maximum_monster_identifiers_per_command();
	// Too long a list is shortened without a log line, and the units at its end are the ones left
	// out. With 200 units the result is 126, or 30 when the play version is 1300.
	return count > maximum ? maximum : count;
}

// Only reports; the flags are not masked and the caller carries on. With valid 127, flags of 130
// leave bit 128 over and are logged. With valid 0, any set bit is logged.
void check_flags(uint16_t flags, uint16_t valid, const char *assertion)
{
	if (flags & ~valid) log_message(VAEL_HERE, "assert: %s", assertion);
}

// Logged only for counts of zero or less, although the text names the upper limit too.
constexpr const char *MONSTER_COUNT_ASSERTION = "monster_count>0 && monster_count<=MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND";
constexpr const char *NO_FLAGS_ASSERTION = "!command->flags";

// The family with one record and one unit list.
bool handle_unit_list_order(int16_t identifier, int8_t verb, const void *data, int32_t data_size, const byte_swap_code *codes,
	int16_t monster_count, const int16_t *monster_indexes)
{
	// The count is settled before anything is encoded, so a refused order leaves no trace but the
	// log line.
	const int16_t count = checked_unit_count(monster_count, MONSTER_COUNT_ASSERTION);
	if (count == 0) return false;
	order_builder order;
	start_order(&order, verb);
	// data_size and codes must describe the same record. The static_asserts near the top of this
	// file tie the two together for the records passed here.
	command_encode_data(&order.state, data_size, data, codes);
	encode_unit_list(&order, count, monster_indexes);
	return finish_order(&order, identifier);
}

// Inventory switching: a unit holding an item it cannot put away stays out
// of a previous/next order. The list is copied, in order.
int16_t units_that_can_switch_items(int16_t count, const int16_t *monster_indexes, int16_t *kept)
{
	if (count <= 0) return 0;
	const int16_t maximum = maximum_monster_identifiers_per_command();
	// The cut comes before the filter, so units beyond the limit are not moved up to fill gaps. Of
	// 130 units with five unable to switch among the first 126, 121 are kept and the last four are
	// not considered.
	if (count > maximum) count = maximum;
	int16_t kept_count = 0;
	for (int16_t index = 0; index < count; ++index)
	{
		// kept is packed from the front and needs room for as many entries as the limit allows;
		// the callers' arrays hold 126.
		if (!monster_keeps_held_item(monster_indexes[index])) kept[kept_count++] = monster_indexes[index];
	}
	return kept_count;
}

} // namespace

// Negative and too large values give an empty string, so the result is never null and can be
// printed directly.
const char *command_verb_name(int16_t verb)
{
	return verb >= 0 && verb < NUMBER_OF_COMMAND_VERBS ? command_verb_names[verb] : "";
}

int16_t maximum_monster_identifiers_per_command(void)
{
	// The lower limit applies to exactly this version; any other value, lower or higher, gets the
	// full limit. The version is read at each call, so the answer follows the running game.
	return game_play_version == ORIGINAL_GAME_PLAY_VERSION ? int16_t(MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND_1300)
		: int16_t(MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND);
}

// ---------------------------------------------------------------- the unit orders

bool handle_general_command(int16_t identifier, const command_general_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	// The record has no pad, so the caller's own copy can be encoded without first being copied
	// and cleaned.
	return handle_unit_list_order(identifier, _command_general, data, sizeof(*data), command_general_data_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_movement_command(int16_t identifier, const command_movement_data *data, int16_t monster_count, const int16_t *monster_indexes,
	int16_t waypoint_count, const world_point2d *waypoints)
{
	// The zero result is not acted on until the waypoints have been checked too, so a call with
	// both arguments bad logs both.
	const int16_t count = checked_unit_count(monster_count, MONSTER_COUNT_ASSERTION);
	// Unlike units, surplus waypoints are not cut off: five waypoints drop the order. Zero is
	// valid and sends an empty list.
	if (!(waypoint_count >= 0 && waypoint_count <= MAXIMUM_WAYPOINTS_PER_MONSTER))
	{
		log_message(VAEL_HERE, "assert: %s", "waypoint_count>=0 && waypoint_count<=MAXIMUM_WAYPOINTS_PER_MONSTER");
		return false;
	}
	if (count == 0) return false;
	check_flags(data->flags, _command_movement_flags, "!(command->flags&~_command_movement_flags)");

	// Works on a copy, since data is const and the pad has to be zero in the command whatever the
	// caller left in it.
	command_movement_data record = *data;
	record.pad = 0;
	order_builder order;
	start_order(&order, _command_movement);
	command_encode_data(&order.state, sizeof(record), &record, command_movement_data_byte_swapping_data);
	encode_unit_list(&order, count, monster_indexes);
	// The waypoints must follow the unit list, as the payload layout puts them last.
	command_encode_array(&order.state, waypoint_count, sizeof(world_point2d), waypoints, command_world_point2d_byte_swapping_data);
	return finish_order(&order, identifier);
}

bool handle_target_command(int16_t identifier, const command_target_data *data, int16_t aggressor_monster_count,
	const int16_t *aggressor_monster_indexes, int16_t target_monster_count, const int16_t *target_monster_indexes)
{
	// Both lists are checked before either can end the call, so two bad counts give two log lines.
	// The lists are also cut separately, each to the full limit.
	const int16_t aggressors = checked_unit_count(aggressor_monster_count,
		"aggressor_monster_count>0 && aggressor_monster_count<=MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND");
	const int16_t targets = checked_unit_count(target_monster_count,
		"target_monster_count>0 && target_monster_count<=MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND");
	if (aggressors == 0 || targets == 0) return false;
	check_flags(data->flags, _command_target_flags, "!(command->flags&~_command_target_flags)");

	order_builder order;
	start_order(&order, _command_target);
	command_encode_data(&order.state, sizeof(*data), data, command_flags_only_byte_swapping_data);
	// Both lists have the same form in the payload, so position alone tells attackers from
	// targets. Swapping these two calls would reverse who attacks whom.
	encode_unit_list(&order, aggressors, aggressor_monster_indexes);
	encode_unit_list(&order, targets, target_monster_indexes);
	return finish_order(&order, identifier);
}

bool handle_attack_location_command(int16_t identifier, const command_attack_location_data *data, int16_t aggressor_monster_count,
	const int16_t *aggressor_monster_indexes)
{
	const int16_t count = checked_unit_count(aggressor_monster_count,
		"aggressor_monster_count>0 && aggressor_monster_count<=MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND");
	if (count == 0) return false;
	check_flags(data->flags, _command_attack_location_flags, "!(command->flags&~_command_attack_location_flags)");
	// Copied so that the pad between the flags and the point can be cleared; it travels
	// unconverted.
	command_attack_location_data record = *data;
	record.pad = 0;
	order_builder order;
	start_order(&order, _command_attack_location);
	command_encode_data(&order.state, sizeof(record), &record, command_attack_location_data_byte_swapping_data);
	encode_unit_list(&order, count, aggressor_monster_indexes);
	return finish_order(&order, identifier);
}

bool handle_pick_up_command(int16_t identifier, const command_pick_up_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	// Runs before the unit count is checked, so bad flags are logged even when the order is then
	// dropped for having no units.
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	command_pick_up_data record = *data;
	record.pad = 0;
	return handle_unit_list_order(identifier, _command_pick_up, &record, sizeof(record), command_pick_up_data_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_rename_command(int16_t identifier, const command_rename_data *data, int16_t monster_count, const int16_t *monster_indexes,
	const char *name)
{
	const int16_t count = checked_unit_count(monster_count, MONSTER_COUNT_ASSERTION);
	if (count == 0) return false;
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	order_builder order;
	start_order(&order, _command_rename);
	command_encode_data(&order.state, sizeof(*data), data, command_flags_only_byte_swapping_data);
	encode_unit_list(&order, count, monster_indexes);
	// A null name is encoded as an empty string, so the string element is present in the payload
	// either way.
	command_encode_string(&order.state, name ? name : "", MAXIMUM_MONSTER_NAME_LENGTH);
	return finish_order(&order, identifier);
}

bool handle_rotation_command(int16_t identifier, const command_rotation_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	return handle_unit_list_order(identifier, _command_rotation, data, sizeof(*data), command_rotation_data_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_detach_command(int16_t identifier, const command_detach_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	return handle_unit_list_order(identifier, _command_detach, data, sizeof(*data), command_two_fields_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_inventory_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	// An inventory record begins with the item type and has no flags word, so there is no flag
	// check to make.
	return handle_unit_list_order(identifier, _command_inventory, data, sizeof(*data), command_two_fields_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_inventory_drop_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	return handle_unit_list_order(identifier, _command_inventory_drop, data, sizeof(*data), command_two_fields_byte_swapping_data,
		monster_count, monster_indexes);
}

bool handle_inventory_prev_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	// Goes to the shared function only to have the bad count logged. It returns before it encodes
	// anything, so the null description is not used.
	if (monster_count <= 0) return handle_unit_list_order(identifier, _command_inventory_prev, data, sizeof(*data), nullptr, monster_count, monster_indexes);
	int16_t kept[MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND];
	// Filtering is done when the order is given, so the command names only the units that could
	// switch at that moment.
	const int16_t count = units_that_can_switch_items(monster_count, monster_indexes, kept);
	// Ends quietly: the arguments were valid, there is just nobody left to order.
	if (count == 0) return false; // every unit holds an item it cannot put away
	return handle_unit_list_order(identifier, _command_inventory_prev, data, sizeof(*data), command_two_fields_byte_swapping_data,
		count, kept);
}

bool handle_inventory_next_command(int16_t identifier, const command_inventory_data *data, int16_t monster_count, const int16_t *monster_indexes)
{
	// As for the previous-item order, an empty list is sent on only for its log line. Without this
	// test it would be filtered to nothing and dropped unlogged.
	if (monster_count <= 0) return handle_unit_list_order(identifier, _command_inventory_next, data, sizeof(*data), nullptr, monster_count, monster_indexes);
	int16_t kept[MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND];
	const int16_t count = units_that_can_switch_items(monster_count, monster_indexes, kept);
	if (count == 0) return false;
	return handle_unit_list_order(identifier, _command_inventory_next, data, sizeof(*data), command_two_fields_byte_swapping_data,
		count, kept);
}

// ---------------------------------------------------------------- other orders

bool handle_ally_command(int16_t identifier, const command_ally_data *data)
{
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	command_ally_data record = *data;
	record.pad = 0;
	order_builder order;
	start_order(&order, _command_ally);
	command_encode_data(&order.state, sizeof(record), &record, command_ally_data_byte_swapping_data);
	// With no unit list to refuse, the only way to get false here is a codec failure.
	return finish_order(&order, identifier);
}

bool handle_sync_formation_command(int16_t identifier, const command_sync_formation_data *data)
{
	command_sync_formation_data record = *data;
	// The formation record keeps its spare bytes in a field called unused instead of pad, but the
	// rule is the same: they are sent unconverted and must be zero.
	record.definition.unused = 0;
	order_builder order;
	start_order(&order, _command_sync_formation);
	// This description is not defined here but comes with the formation definitions, so a change
	// to that record also changes the payload of this command.
	command_encode_data(&order.state, sizeof(record), &record, formation_definition_byte_swapping_data);
	return finish_order(&order, identifier);
}

bool queue_chat_command(const command_chat_data *data, const char *text)
{
	check_flags(data->flags, _command_chat_flags, "!(command->flags&~_command_chat_flags)");
	order_builder order;
	start_order(&order, _command_chat);
	command_encode_data(&order.state, sizeof(*data), data, command_flags_only_byte_swapping_data);
	// Null text becomes an empty message instead of being refused. The length limit is handed to
	// the codec, not checked here.
	command_encode_string(&order.state, text ? text : "", MAXIMUM_CHAT_MESSAGE_LENGTH);
	return queue_order(&order);
}

bool queue_sketch_command(const command_sketch_data *data, int16_t point_count, const sketch_point2d *points)
{
	// Too many points drop the command instead of cutting it, unlike a unit list. Zero points are
	// accepted, and the command then carries its flags and an empty list.
	if (!(point_count >= 0 && point_count <= MAXIMUM_POINTS_PER_SKETCH_COMMAND))
	{
		log_message(VAEL_HERE, "assert: %s", "point_count>=0 && point_count<=MAXIMUM_POINTS_PER_SKETCH_COMMAND");
		return false;
	}
	check_flags(data->flags, _command_sketch_flags, "!(command->flags&~_command_sketch_flags)");
	order_builder order;
	start_order(&order, _command_sketch);
	command_encode_data(&order.state, sizeof(*data), data, command_flags_only_byte_swapping_data);
	command_encode_array(&order.state, point_count, sizeof(sketch_point2d), points, command_sketch_point_byte_swapping_data);
	return queue_order(&order);
}

bool queue_unit_adjustment_command(const command_unit_adjustment_data *data, int16_t count, const int16_t *unit_counts)
{
	// Zero is accepted and sends an empty list. No cut to the unit limit follows, since these are
	// counts of units and not a list of them.
	if (count < 0)
	{
		log_message(VAEL_HERE, "assert: %s", "count>=0");
		return false;
	}
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	order_builder order;
	start_order(&order, _command_unit_adjustment);
	command_encode_data(&order.state, sizeof(*data), data, command_flags_only_byte_swapping_data);
	command_encode_array(&order.state, count, sizeof(int16_t), unit_counts, command_word_byte_swapping_data);
	return queue_order(&order);
}

bool queue_preset_selection_command(const command_preset_selection_data *data, int16_t count, const int16_t *monster_identifiers)
{
	// An empty selection is a valid command here, so only negative counts are refused, where the
	// unit orders also refuse zero.
	if (count < 0)
	{
		log_message(VAEL_HERE, "assert: %s", "monster_count>=0");
		return false;
	}
	const int16_t maximum = maximum_monster_identifiers_per_command();
	if (count > maximum) count = maximum;
	check_flags(data->flags, 0, NO_FLAGS_ASSERTION);
	order_builder order;
	start_order(&order, _command_preset_selection);
	command_encode_data(&order.state, sizeof(*data), data, command_two_fields_byte_swapping_data);
	// The caller supplies identifiers already, so they are encoded directly. Passing them through
	// encode_unit_list would translate them a second time, as if they were indexes.
	command_encode_array(&order.state, count, sizeof(int16_t), monster_identifiers, command_word_byte_swapping_data);
	return queue_order(&order);
}

command_header *build_sync_command(command_buffer *buffer)
{
	// Starts as all zeros, which clears the flags and the unconverted field and also supplies a
	// seed and time of 0 when no game exists.
	command_sync_data record = {};
	if (game)
	{
		vassert(game->last_synchronization_verification_time >= 0, "game->last_synchronization_verification_time>=0");
		record.last_synchronization_verification_seed = game->last_synchronization_verification_seed;
		record.last_synchronization_verification_time = game->last_synchronization_verification_time;
	}
	memset(buffer, 0, sizeof(*buffer));
	command_codec_state state;
	command_encode_new(&state, buffer, _command_sync);
	command_encode_data(&state, sizeof(record), &record, command_sync_data_byte_swapping_data);
	// Points into the caller's buffer, so it is valid only as long as that buffer is.
	return &buffer->header;
}

bool queue_sync_command(void)
{
	// Used only for its buffer. The builder's own codec state is not set up, because
	// build_sync_command encodes with a local one, so finish_order must not be called on this
	// builder.
	order_builder order;
	build_sync_command(&order.buffer);
	queue_outgoing_command(&order.buffer.header);
	return true;
}

command_header *build_null_command(command_buffer *buffer)
{
	memset(buffer, 0, sizeof(*buffer));
	command_codec_state state;
	command_encode_new(&state, buffer, _command_null);
	// The time is filled in here because this command does not pass through finish_order. Without
	// a game it is 0.
	buffer->header.time = (game ? game->local_time.load() : 0);
	return &buffer->header;
}

command_header *build_drop_player_command(command_buffer *buffer, int16_t player_index)
{
	memset(buffer, 0, sizeof(*buffer));
	command_codec_state state;
	command_encode_new(&state, buffer, _command_drop_player);
	// The command has no payload, so the header is the only place that says which player is
	// dropped. The index is narrowed to a signed byte and must fit one.
	buffer->header.player_index = int8_t(player_index);
	buffer->header.time = (game ? game->local_time.load() : 0);
	return &buffer->header;
}

// ---------------------------------------------------------------- debugging

void toggle_monster_command_debug_status(void)
{
	command_verbs_globals.monster_command_debug = !command_verbs_globals.monster_command_debug;
	// Printed after the flip, so the message shows the new setting.
	cprintf(false, "monster command debug %s", command_verbs_globals.monster_command_debug ? "ON" : "OFF");
}

bool monster_command_debug_status(void)
{
	return command_verbs_globals.monster_command_debug;
}
