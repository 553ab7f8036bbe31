// map_actions: the action table, the parameter buffer and their editing,
// loading and saving.
#include "map_actions.h"

#include <algorithm>
#include <cstring>

#include "definitions.h"
#include "errors.h"
#include "mesh.h"
#include "projectiles.h"
#include "services_sound.h"
#include "world_digest.h"

#include "map_action_debug.h"
#include "map_action_parameters.h"

#include "lockstep.h"

namespace {

// Each row holds an element's size in bytes, the unit in which its bytes are turned between stored
// and native order, and the type's name. The row number is the parameter type that stored headers
// carry, so a row must keep its place. A world_point2d, 8 bytes with unit 4, is converted and
// digested as two 4-byte numbers.
const parameter_definition parameter_definitions[NUMBER_OF_MAP_ACTION_PARAMETER_TYPES] = {
	{1, 1, "flag"},
	{1, 1, "character"},
	{2, 2, "monster_identifier"},
	{2, 2, "action_identifier"},
	{2, 2, "angle"},
	{4, 4, "integer"},
	{4, 4, "world_distance"},
	{4, 4, "field_name"},
	{4, 4, "fixed"},
	{4, 4, "projectile_group_tag"},
	{4, 4, "string_list_tag"},
	{4, 4, "sound_tag"},
	{4, 4, "projectile_tag"},
	{8, 4, "world_point2d"},
	{16, 4, "world_rectangle2d"},
	{2, 2, "object_identifier"},
	{2, 2, "model_identifier"},
	{2, 2, "sound_source_identifier"},
	{12, 4, "world_point3d"},
	{2, 2, "local_projectile_group_identifier"},
	{2, 2, "model_animation_identifier"},
};

// Static storage, so the table's descriptor exists before map_action_globals does;
// get_map_action_count tests the globals, the initialized flag and the data pointer before it
// gives out a count.
struct map_action_records_data
{
	datum_globals actions;
	char name[MAXIMUM_MAP_ACTION_NAME_LENGTH + 1]; // get_map_action_name's text
};

map_action_records_data map_action_records = {
	{"map action", MAXIMUM_MAP_ACTIONS_PER_MAP, sizeof(map_action), 0, 0, NONE, 0, 0, nullptr, nullptr},
	{},
};

datum_globals *actions_array(void)
{
	return &map_action_records.actions;
}

// None before a map is set up and after it is disposed of, so callers test the address before they
// add an offset to it.
uint8_t *buffer(void)
{
	return map_action_globals ? map_action_globals->parameter_buffer : nullptr;
}

int32_t used_size(void)
{
	return map_action_globals ? map_action_globals->parameter_buffer_size : 0;
}

// Every change to the script must be counted here, since add_map_actions_to_world_digest puts the
// counter into the digest. Functions that change something only through
// adjust_map_action_parameter_size need no call of their own.
void note_edit(void)
{
	if (map_action_globals) ++map_action_globals->map_actions_state; // unsigned: wraps by definition
}

// Rounds up by masking, which works only while the alignment is a power of two. At an alignment of
// 4, 5 becomes (5 + 3) & ~3 = 8, and 8 stays 8.
int32_t padded(int32_t size)
{
	return (size + PARAMETER_ALIGNMENT - 1) & ~(PARAMETER_ALIGNMENT - 1);
}

// The whole size of a parameter: header and padded data; -1 for a bad type or count.
int32_t parameter_total_size(int32_t type, int32_t count)
{
	const parameter_definition *definition = get_parameter_definition(type);
	// A count of 0 is well formed and gives the bare header size. Callers use -1 to stop a walk,
	// so a bad header can never send the walk backwards or hold it in place.
	if (!definition || count < 0) return -1;
	// Three monster identifiers take 8 bytes of header and 6 of data padded to 8, 16 in all.
	return MAP_ACTION_PARAMETER_HEADER_SIZE + padded(count * definition->size);
}

// The action's block when it lies inside the used buffer; none otherwise.
uint8_t *block_of(const map_action *action)
{
	uint8_t *bytes = buffer();
	if (!bytes || action->parameters_offset < 0 || action->parameters_size < 0) return nullptr;
	// The sum is taken in 64 bits so that a large offset from a stored record cannot wrap round.
	// The limit is the whole buffer, not its used part; adjust_map_action_parameters_size compares
	// with the used size itself.
	if (int64_t(action->parameters_offset) + action->parameters_size > PARAMETER_BUFFER_SIZE) return nullptr;
	return bytes + action->parameters_offset;
}

// The byte offset of parameter n in the action's block, walking from its
// start; -1 when n is past parameter_count or a step would leave the block.
int32_t parameter_offset_in_block(const map_action *action, int16_t parameter_index)
{
	const uint8_t *block = block_of(action);
	// An action without parameters always ends here, because no index is below a count of 0.
	if (!block || parameter_index < 0 || parameter_index >= action->parameter_count) return -1;
	int32_t offset = 0;
	// The loop needs no end test: the index is below parameter_count, so it ends at the wanted
	// parameter or at the first one that does not fit. Parameters have no index table, so reaching
	// number n means reading the n headers before it.
	for (int16_t n = 0;; ++n)
	{
		if (offset + MAP_ACTION_PARAMETER_HEADER_SIZE > action->parameters_size) return -1;
		map_action_parameter_header header;
		// The header is copied out, so the walk needs no aligned address.
		memcpy(&header, block + offset, sizeof(header));
		const int32_t size = parameter_total_size(header.type, header.count);
		// The wanted parameter must itself fit, not only those before it, so a caller may use all
		// its elements once it has an offset. In a block of 28 bytes holding parameters of 16 and
		// 12, the offsets are 0 and 16; a second parameter of 16 would give -1.
		if (size < 0 || offset + size > action->parameters_size) return -1;
		if (n == parameter_index) return offset;
		offset += size;
	}
}

// Whether a live action's block holds parameter_count well-formed parameters.
bool block_is_walkable(const map_action *action)
{
	// Checking the last parameter is enough, because the walk to it tests each one before it.
	return action->parameter_count == 0 || parameter_offset_in_block(action, int16_t(action->parameter_count - 1)) >= 0;
}

void refresh_handle(map_action_parameter *handle)
{
	// Handles keep copies of the header's fields, so they go out of date after an edit and are
	// read again by action and parameter index.
	build_map_action_parameter(handle, handle->action_index, handle->parameter_index);
}

// ---------------------------------------------------------------- stored order

struct byte_order
{
	bool swap; // big-endian on disk

	// With swap set the bytes are read as big-endian whatever the machine's own order; without it
	// they are taken as they lie. memcpy allows any address.
	uint16_t load16(const uint8_t *p) const
	{
		uint16_t value;
		if (swap) return load_be16(p);
		memcpy(&value, p, 2);
		return value;
	}
	uint32_t load32(const uint8_t *p) const
	{
		uint32_t value;
		if (swap) return load_be32(p);
		memcpy(&value, p, 4);
		return value;
	}
};

// The offsets are the stored layout of 64 bytes, independent of how the compiler lays out
// map_action. A change here needs the same change in encode_map_action, or a saved map will not
// load again.
void decode_map_action(const byte_order &order, const uint8_t *stored, map_action *action)
{
	action->identifier = int16_t(order.load16(stored + 0));
	action->deactivation_mode = int16_t(order.load16(stored + 2));
	action->tag = order.load32(stored + 4);
	action->flags = order.load32(stored + 8);
	action->trigger_time_lower_bound = int32_t(order.load32(stored + 12));
	action->trigger_time_delta = int32_t(order.load32(stored + 16));
	action->parameter_count = int16_t(order.load16(stored + 20));
	action->parameters_size = int16_t(order.load16(stored + 22));
	action->parameters_offset = int32_t(order.load32(stored + 24));
	action->visual_indent = int16_t(order.load16(stored + 28));
	memcpy(action->unused, stored + 30, sizeof(action->unused)); // not converted
	action->trigger_time = int32_t(order.load32(stored + 60));
}

// The inverse of decode_map_action, except that it takes no byte order and writes big-endian every
// time.
void encode_map_action(const map_action *action, uint8_t *stored)
{
	store_be16(stored + 0, uint16_t(action->identifier));
	store_be16(stored + 2, uint16_t(action->deactivation_mode));
	store_be32(stored + 4, action->tag);
	store_be32(stored + 8, action->flags);
	store_be32(stored + 12, uint32_t(action->trigger_time_lower_bound));
	store_be32(stored + 16, uint32_t(action->trigger_time_delta));
	store_be16(stored + 20, uint16_t(action->parameter_count));
	store_be16(stored + 22, uint16_t(action->parameters_size));
	store_be32(stored + 24, uint32_t(action->parameters_offset));
	store_be16(stored + 28, uint16_t(action->visual_indent));
	memcpy(stored + 30, action->unused, sizeof(action->unused));
	store_be32(stored + 60, uint32_t(action->trigger_time));
}

// Converts one parameter's elements from stored to native order (or back:
// swapping is its own inverse) in place.
void swap_elements(const byte_order &order, uint8_t *elements, int16_t type, int32_t count)
{
	const parameter_definition *definition = get_parameter_definition(type);
	const int32_t bytes = count * definition->size;
	// Single-byte types need no turning, and data already in native order stays as it is. The type
	// must be valid, since its definition is used without a test; import_map_action_block checks
	// it first.
	if (!order.swap || definition->unit == 1) return;
	// Steps by unit and not by element: a world_rectangle2d of 16 bytes is turned as four numbers
	// of 4 bytes.
	for (int32_t offset = 0; offset < bytes; offset += definition->unit)
	{
		if (definition->unit == 2)
		{
			const uint16_t value = load_be16(elements + offset);
			memcpy(elements + offset, &value, 2);
		}
		else
		{
			const uint32_t value = load_be32(elements + offset);
			memcpy(elements + offset, &value, 4);
		}
	}
}

// Native elements to stored (big-endian) order in place.
void store_elements(uint8_t *elements, int16_t type, int32_t count)
{
	// Like swap_elements, this relies on a type that its caller has already checked, here through
	// parameter_total_size.
	const parameter_definition *definition = get_parameter_definition(type);
	const int32_t bytes = count * definition->size;
	for (int32_t offset = 0; offset < bytes; offset += definition->unit)
	{
		// Elements with unit 1 match neither branch and keep their bytes, which have no order to
		// change.
		if (definition->unit == 2)
		{
			uint16_t value;
			memcpy(&value, elements + offset, 2);
			store_be16(elements + offset, value);
		}
		else if (definition->unit == 4)
		{
			uint32_t value;
			memcpy(&value, elements + offset, 4);
			store_be32(elements + offset, value);
		}
	}
}

} // namespace

// None until initialize_map_action_records has run. It then stays allocated from map to map, while
// the parameter buffer inside it comes and goes with each map.
map_action_global_data *map_action_globals = nullptr;

const parameter_definition *get_parameter_definition(int32_t type)
{
	// The type is taken as int32_t and tested at both ends, so NONE and out-of-range numbers from
	// a stored header give none instead of a row outside the table.
	return type >= 0 && type < NUMBER_OF_MAP_ACTION_PARAMETER_TYPES ? &parameter_definitions[type] : nullptr;
}

// ---------------------------------------------------------------- life cycle

bool initialize_map_action_records(void)
{
	// The globals and the record table are set up on the first call only; a later call just resets
	// the two fields below.
	if (!map_action_globals)
	{
		map_action_globals = static_cast<map_action_global_data *>(new_pointer_z(sizeof(map_action_global_data)));
		if (!map_action_globals)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for map_action_globals", int(sizeof(map_action_global_data)));
			return false;
		}
		initialize_data(actions_array());
	}
	map_action_globals->initialized = false;
	map_action_globals->maximum_parameter_buffer_size = PARAMETER_BUFFER_SIZE;
	// Setting up the table reports nothing here, so its data pointer tells whether it got its
	// memory.
	return actions_array()->data != nullptr;
}

bool initialize_map_action_records_for_new_map(void)
{
	map_action_global_data *globals = map_action_globals;
	if (!globals) return false;
	vael_assert(!map_action_globals->initialized);
	if (globals->initialized) dispose_map_action_records_from_old_map();
	// The buffer has a fixed size for the whole map: blocks move inside it, but it is never
	// reallocated.
	globals->parameter_buffer = static_cast<uint8_t *>(new_pointer_z(PARAMETER_BUFFER_SIZE));
	if (!globals->parameter_buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for parameter buffer", int(PARAMETER_BUFFER_SIZE));
		return false;
	}
	initialize_data_for_new_map(actions_array());
	globals->debug = false;
	globals->initial_actions_activated = false;
	globals->parameter_buffer_size = 0;
	globals->trigger_stack_size = 0;
	globals->map_actions_state = 0;
	// Set only after the buffer and the table are ready, because get_map_action_count and with it
	// every lookup answers as for an empty table until then.
	globals->initialized = true;
	// Parameters cached for the previous map refer to a buffer that is gone.
	invalidate_map_action_parameter_cache();
	return true;
}

void dispose_map_action_records_from_old_map(void)
{
	map_action_global_data *globals = map_action_globals;
	// The flag makes a second call do nothing, so the buffer is not released twice.
	if (!globals || !globals->initialized) return;
	dispose_pointer(globals->parameter_buffer);
	globals->parameter_buffer = nullptr;
	globals->parameter_buffer_size = 0;
	dispose_data_from_old_map(actions_array());
	globals->initialized = false;
	invalidate_map_action_parameter_cache();
}

// ---------------------------------------------------------------- the table

int16_t get_map_action_count(void)
{
	const datum_globals *array = actions_array();
	// This is the bound for walking the slots, not the number of live actions: free slots may lie
	// below it, which is why loops test each record.
	return map_action_globals && map_action_globals->initialized && array->data && array->count > 0 ? array->count : int16_t(0);
}

map_action *get_map_action(int16_t action_index)
{
	if (action_index < 0 || action_index >= get_map_action_count()) return nullptr;
	map_action *action = static_cast<map_action *>(actions_array()->data) + action_index;
	// An identifier of 0 marks a free slot. The address points into the table, so test it for none
	// on every lookup.
	return action->identifier ? action : nullptr;
}

// Unlike get_map_action this also gives free slots, up to the table's maximum count.
map_action *get_map_action_record(int16_t action_index)
{
	const datum_globals *array = actions_array();
	if (!map_action_globals || !map_action_globals->initialized || !array->data || action_index < 0 || action_index >= array->maximum_count)
		return nullptr;
	return static_cast<map_action *>(array->data) + action_index;
}

int16_t get_map_action_identifier(int16_t action_index)
{
	const map_action *action = get_map_action(action_index);
	return action ? action->identifier : int16_t(0);
}

uint32_t get_map_action_tag(int16_t action_index)
{
	const map_action *action = get_map_action(action_index);
	return action ? action->tag : NONE_TAG;
}

void set_map_action_tag(int16_t action_index, uint32_t action_tag)
{
	if (map_action *action = get_map_action(action_index))
	{
		action->tag = action_tag;
		note_edit();
	}
}

void set_map_action_trigger_time(int16_t action_index, int32_t lower_bound, int32_t delta)
{
	if (map_action *action = get_map_action(action_index))
	{
		// Only the bounds for arming change; a trigger_time that is already set stays as it is.
		action->trigger_time_lower_bound = lower_bound;
		action->trigger_time_delta = delta;
		note_edit();
	}
}

int16_t find_map_action_index(int16_t identifier)
{
	// Free slots carry identifier 0, so a search for 0 would find one of them.
	if (!identifier) return NONE;
	const int16_t count = get_map_action_count();
	const map_action *actions = static_cast<const map_action *>(actions_array()->data);
	for (int16_t index = 0; index < count; ++index)
	{
		if (actions[index].identifier == identifier) return index;
	}
	return NONE;
}

map_action *get_map_action_by_identifier(int16_t identifier)
{
	// An unknown identifier gives NONE, which get_map_action turns into none.
	return get_map_action(find_map_action_index(identifier));
}

void set_map_action_name(int16_t action_index, const char *name)
{
	// The terminating zero is stored with the name. A name too long for one parameter is cut and
	// then has no zero at its end, which get_map_action_name allows for by stopping at the count.
	// The name must not be none.
	const size_t length = strlen(name) + 1;
	set_unique_map_action_parameter(action_index, _field_name_action_name, _parameter_character,
		int16_t(std::min<size_t>(length, MAXIMUM_MAP_ACTION_PARAMETERS_SIZE - MAP_ACTION_PARAMETER_HEADER_SIZE)), name);
}

const char *get_map_action_name(int16_t action_index)
{
	map_action_parameter parameter;
	// The text is kept in one shared array, so the next call overwrites it; a caller that needs
	// two names at once must copy the first.
	char *name = map_action_records.name;
	if (!get_map_action_parameter(&parameter, action_index, _dont_resolve_links_flag, _field_name_action_name, _parameter_character))
		return "<unnamed action>";
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	// Stops at the first zero, at the parameter's count or at the longest name, whichever comes
	// first, so an element array without a zero is never read past its end.
	const size_t length = std::min<size_t>(size_t(parameter.count), MAXIMUM_MAP_ACTION_NAME_LENGTH);
	size_t used = 0;
	while (used < length && elements[used]) ++used;
	memcpy(name, elements, used);
	name[used] = 0;
	return name;
}

// ---------------------------------------------------------------- the buffer

int32_t get_parameter_size(int16_t type, int32_t count, bool align)
{
	const parameter_definition *definition = get_parameter_definition(type);
	if (!definition || count < 0) return 0;
	// The data alone, without the header that parameter_total_size adds. Five characters are 5
	// bytes, or 8 with align.
	return align ? padded(count * definition->size) : count * definition->size;
}

map_action_parameter_header *get_map_action_parameter_header(int16_t action_index, int16_t parameter_index)
{
	const map_action *action = get_map_action(action_index);
	const int32_t offset = action ? parameter_offset_in_block(action, parameter_index) : -1;
	if (offset < 0) return nullptr;
	// The address points into the buffer and holds only until the next resize of any action's
	// parameters, since that can move every block.
	return reinterpret_cast<map_action_parameter_header *>(block_of(action) + offset);
}

int16_t build_map_action_parameter(map_action_parameter *handle, int16_t action_index, int16_t parameter_index)
{
	const map_action_parameter_header *header = get_map_action_parameter_header(action_index, parameter_index);
	// The indexes are kept even when the parameter does not exist, so that the same handle can be
	// refreshed later.
	handle->action_index = action_index;
	handle->parameter_index = parameter_index;
	if (!header)
	{
		handle->field_name = NONE_TAG;
		handle->type = NONE;
		handle->count = 0;
		return 0;
	}
	handle->field_name = header->field_name;
	handle->type = header->type;
	handle->count = header->count;
	// 0 comes back both for an empty parameter and for a missing one; a type of NONE in the handle
	// tells them apart.
	return header->count;
}

int32_t get_map_action_parameter_buffer_size(void)
{
	return used_size();
}

// ---------------------------------------------------------------- editing

bool adjust_map_action_parameters_size(int16_t action_index, int32_t new_parameters_size)
{
	map_action *action = get_map_action(action_index);
	uint8_t *bytes = buffer();
	if (!action || !bytes) return false;
	vassert(new_parameters_size >= 0 && new_parameters_size <= MAXIMUM_MAP_ACTION_PARAMETERS_SIZE,
		csprintf(temporary, "#%d is an invalid parameter size in [#0,#%d]", int(new_parameters_size), MAXIMUM_MAP_ACTION_PARAMETERS_SIZE));
	const int32_t old_size = action->parameters_size, used = used_size();
	// The move below uses the free bytes past the used part as working room, so even a shrink is
	// refused when used + new size would reach the buffer's end. Nothing has been changed at this
	// point.
	if (new_parameters_size < 0 || new_parameters_size > INT16_MAX || !block_of(action) || int64_t(used) + new_parameters_size >= PARAMETER_BUFFER_SIZE ||
		action->parameters_offset + old_size > used)
	{
		map_action_debug(NONE, "adjust parameters #%d==>#%d failed", int(old_size), int(new_parameters_size));
		return false;
	}
	// Out of its place and onto the end of the used part: the part that is
	// kept goes just past the used part first (within used + new size), then
	// everything behind the old place closes up over it.
	const int32_t offset = action->parameters_offset, kept = std::min(old_size, new_parameters_size);
	// Say used is 100 and a block of 16 at offset 20 grows to 24: its 16 bytes are copied to
	// 100..115. When it shrinks, only the first new_parameters_size bytes go along.
	memmove(bytes + used, bytes + offset, size_t(kept));
	// Moves the followers and the fresh copy down together. In the example the 80 bytes at 36..115
	// go to 20..99, so the block now lies at 84..99.
	memmove(bytes + offset, bytes + offset + old_size, size_t(used + kept - offset - old_size));
	const int16_t count = get_map_action_count();
	map_action *actions = static_cast<map_action *>(actions_array()->data);
	for (int16_t index = 0; index < count; ++index)
	{
		map_action &other = actions[index];
		// Blocks behind the old place have moved down by its size. Free slots are left alone, as
		// their offsets mean nothing.
		if (other.identifier && index != action_index && other.parameters_offset > offset) other.parameters_offset -= old_size;
	}
	// 100 - 16 = 84 in the example. The resized block is now the last one in the buffer even if
	// its size did not change.
	action->parameters_offset = used - old_size;
	action->parameters_size = int16_t(new_parameters_size);
	// 100 - 16 + 24 = 108. The gained bytes, 100..107, start exactly at the old used size.
	map_action_globals->parameter_buffer_size = used - old_size + new_parameters_size;
	// What the block gained is zeroed: a digest never meets stale bytes.
	if (new_parameters_size > old_size) memset(bytes + used, 0, size_t(new_parameters_size - old_size));
	note_edit();
	return true;
}

bool adjust_map_action_parameter_size(int16_t action_index, int16_t parameter_index, int16_t new_count)
{
	vael_assert(new_count==NONE || (new_count>=0 && new_count<MAXIMUM_MAP_ACTION_PARAMETERS_SIZE));
	const map_action_parameter_header *header = get_map_action_parameter_header(action_index, parameter_index);
	// NONE removes the parameter with its header, while 0 keeps the header and drops the elements.
	if (!header || new_count < NONE) return false;
	// Type and count are copied out, because the header's address is stale once the block has
	// moved.
	const int16_t type = header->type;
	const int32_t old_count = header->count;
	const int32_t old_total = parameter_total_size(type, old_count);
	const int32_t new_total = new_count == NONE ? 0 : parameter_total_size(type, new_count);
	// Two integers (8 + 8 = 16 bytes) becoming three (20) give 4. The padding can absorb a change:
	// five characters becoming seven give 0, and the block then stays where it is.
	const int32_t delta = new_total - old_total;
	map_action *action = get_map_action(action_index);
	const int32_t old_block_size = action->parameters_size;
	// A growth comes before any bytes are moved, since the followers need the room at the block's
	// end. If it is refused, the parameter is still as it was.
	if (delta > 0 && !adjust_map_action_parameters_size(action_index, old_block_size + delta)) return false;

	// The parameter's new size, its followers closing up behind it.
	uint8_t *block = block_of(action);
	// The walk still meets the old header here, as the count has not been written yet.
	const int32_t position = parameter_offset_in_block(action, parameter_index);
	if (position < 0) return false; // the block was not walkable; a growth already checked it
	// The bytes behind the parameter. In a block of 40 with the two integers at 8, that is 40 - 8
	// - 16 = 16, moved from 24 to 28 to make room for the third.
	const int32_t rest = old_block_size - position - old_total;
	memmove(block + position + new_total, block + position + old_total, size_t(rest));
	if (new_count == NONE) --action->parameter_count;
	else
	{
		map_action_parameter_header *moved = reinterpret_cast<map_action_parameter_header *>(block + position);
		moved->count = new_count;
		// New elements and pad bytes are zero until written.
		const int32_t kept = MAP_ACTION_PARAMETER_HEADER_SIZE + get_parameter_size(type, std::min<int32_t>(old_count, new_count), false);
		memset(block + position + kept, 0, size_t(new_total - kept));
	}
	note_edit();
	// A shrink comes last, because adjust_map_action_parameters_size cuts bytes off the block's
	// end and the followers must have left them by then.
	if (delta < 0)
	{
		if (!adjust_map_action_parameters_size(action_index, old_block_size + delta))
		{
			// Near a full buffer: the block keeps its size, dead bytes at its end.
			log_message(VAEL_HERE, "assert: %s", "success");
			memset(block_of(action) + old_block_size + delta, 0, size_t(-delta));
			// The parameter already has its new count, or is gone, when false is returned here.
			return false;
		}
	}
	return true;
}

int16_t new_map_action(int16_t parent_action_index)
{
	const map_action *parent_record = get_map_action(parent_action_index);
	// With NONE or a free slot as the parent the new action starts blank; that is not a failure.
	map_action parent = parent_record ? *parent_record : map_action{};
	const int16_t index = new_datum(actions_array());
	if (index == NONE) return NONE;
	map_action *action = get_map_action(index);
	if (!action) return NONE;
	// The identifier is saved across the memset, since a record with 0 there would count as a free
	// slot.
	const int16_t identifier = action->identifier;
	memset(action, 0, sizeof(*action));
	action->identifier = identifier;
	action->tag = NONE_TAG;
	// An empty block placed at the end of the used part: its first growth has nothing to close up
	// and moves no other block.
	action->parameters_offset = used_size();
	note_edit();
	// If the buffer has no room for the parent's parameters, the action stays blank and its index
	// is returned all the same.
	if (parent_record && adjust_map_action_parameters_size(index, parent.parameters_size))
	{
		// The parent's block, then its record but for the identifier and the offset.
		const map_action *source = get_map_action(parent_action_index);
		// Both addresses are worked out after the resize.
		memcpy(block_of(action), block_of(source), size_t(parent.parameters_size));
		const int32_t offset = action->parameters_offset;
		*action = *source;
		// The record copy brought the parent's identifier and offset along. Left so, two actions
		// would answer to one identifier and share one block.
		action->identifier = identifier;
		action->parameters_offset = offset;
	}
	return index;
}

void delete_map_action(int16_t action_index)
{
	if (!get_map_action(action_index)) return;
	map_action_debug(action_index, "deleted");
	// The record keeps its flags and parameter count; its block is empty.
	adjust_map_action_parameters_size(action_index, 0);
	// Comes after the block is emptied: the resize looks the action up with get_map_action, which
	// gives none for a free slot.
	delete_datum(actions_array(), action_index);
	note_edit();
}

bool new_map_action_parameter(map_action_parameter *handle, int16_t action_index, uint32_t field_name, int16_t type)
{
	map_action *action = get_map_action(action_index);
	// The place of the new header is found by walking to the last parameter, so a block that
	// cannot be walked is refused.
	if (!action || !get_parameter_definition(type) || !block_is_walkable(action)) return false;
	// The end of the block is the end of its last parameter (a refused shrink may leave dead bytes after it).
	int32_t end = 0;
	if (action->parameter_count > 0)
	{
		const int16_t last = int16_t(action->parameter_count - 1);
		const map_action_parameter_header *header = get_map_action_parameter_header(action_index, last);
		// Parameters of 16 and 12 bytes give an end of 16 + 12 = 28, and the new header takes
		// bytes 28..35.
		end = parameter_offset_in_block(action, last) + parameter_total_size(header->type, header->count);
	}
	// Dead bytes behind the last parameter are used up before the block is made larger.
	if (end + MAP_ACTION_PARAMETER_HEADER_SIZE > action->parameters_size &&
		!adjust_map_action_parameters_size(action_index, end + MAP_ACTION_PARAMETER_HEADER_SIZE))
		return false;
	const map_action_parameter_header header = {type, 0, field_name};
	// The block's address is taken anew, since the growth has moved it to the end of the buffer.
	memcpy(block_of(action) + end, &header, sizeof(header));
	++action->parameter_count;
	note_edit();
	if (handle) build_map_action_parameter(handle, action_index, int16_t(action->parameter_count - 1));
	return true;
}

bool delete_map_action_parameter(map_action_parameter *handle)
{
	// The handle is not refreshed. Its index now belongs to the parameter that followed, or to
	// none.
	return adjust_map_action_parameter_size(handle->action_index, handle->parameter_index, NONE);
}

// Unless the caller knows that the size stays the same, `data` must lie outside the parameter
// buffer, because the resize may move blocks before the elements are copied.
// copy_map_action_parameter and set_unique_map_action_parameter make their own copy for this
// reason.
bool set_map_action_parameter(map_action_parameter *handle, int16_t new_count, const void *data)
{
	if (!adjust_map_action_parameter_size(handle->action_index, handle->parameter_index, new_count)) return false;
	refresh_handle(handle);
	// Looked up after the resize, which may have moved the block.
	map_action_parameter_header *header = get_map_action_parameter_header(handle->action_index, handle->parameter_index);
	uint8_t *elements = map_action_parameter_elements(header);
	const int32_t bytes = get_parameter_size(header->type, new_count, false);
	if (data) memmove(elements, data, size_t(bytes));
	else memset(elements, 0, size_t(bytes));
	return true;
}

bool append_to_map_action_parameter(map_action_parameter *handle, int16_t appended_count, const void *data)
{
	// The count must come from the header and not from the handle, which may be older than the
	// last edit; the new elements would otherwise land in the wrong place.
	refresh_handle(handle);
	const int16_t old_count = handle->count;
	// Counts are stored in 16 bits: 32000 + 1000 would pass 32767 and turn negative.
	if (appended_count < 0 || int32_t(old_count) + appended_count > INT16_MAX) return false;
	if (!adjust_map_action_parameter_size(handle->action_index, handle->parameter_index, int16_t(old_count + appended_count))) return false;
	refresh_handle(handle);
	map_action_parameter_header *header = get_map_action_parameter_header(handle->action_index, handle->parameter_index);
	// The old elements end at their unpadded size. Appending to five characters starts at byte 5,
	// in what was padding.
	uint8_t *elements = map_action_parameter_elements(header) + get_parameter_size(header->type, old_count, false);
	const int32_t bytes = get_parameter_size(header->type, appended_count, false);
	if (data) memmove(elements, data, size_t(bytes));
	else memset(elements, 0, size_t(bytes));
	return true;
}

bool copy_map_action_parameter(const map_action_parameter *source, map_action_parameter *destination)
{
	vael_assert(source->type==destination->type);
	if (source->type != destination->type) return false;
	// The elements are copied out first: the resize may move the source.
	map_action_parameter_header *header = get_map_action_parameter_header(source->action_index, source->parameter_index);
	if (!header) return false;
	// The count comes from the source's header, so an outdated source handle still copies all its
	// elements.
	const int16_t count = header->count;
	uint8_t copy[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE];
	const int32_t bytes = get_parameter_size(header->type, count, false);
	if (bytes > int32_t(sizeof(copy))) return false;
	memcpy(copy, map_action_parameter_elements(header), size_t(bytes));
	return set_map_action_parameter(destination, count, copy);
}

bool set_unique_map_action_parameter(int16_t action_index, uint32_t field_name, int16_t type, int16_t count, const void *data)
{
	const map_action *action = get_map_action(action_index);
	if (!action) return false;
	// `data` may lie in the buffer (another action's elements): copied out first.
	uint8_t copy[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE];
	const int32_t bytes = data && count > 0 ? get_parameter_size(type, count, false) : 0;
	if (bytes > int32_t(sizeof(copy))) return false;
	if (bytes) memcpy(copy, data, size_t(bytes));
	// The index stays put after a removal, because the next parameter has moved into its place;
	// stepping on would skip the second of two equal neighbours. The loop reads parameter_count
	// afresh each time as it falls.
	for (int16_t index = 0; index < action->parameter_count;)
	{
		const map_action_parameter_header *header = get_map_action_parameter_header(action_index, index);
		if (!header) break;
		if (header->field_name == field_name && header->type == type) adjust_map_action_parameter_size(action_index, index, NONE);
		else ++index;
	}
	map_action_parameter handle;
	// The replacement goes to the end of the list, so the action's parameters can change their
	// order.
	if (!new_map_action_parameter(&handle, action_index, field_name, type)) return false;
	// Without data, or with a count of 0, the new parameter is left with no elements.
	return bytes == 0 || set_map_action_parameter(&handle, count, copy);
}

bool set_map_action_parameter_type(map_action_parameter *handle, int16_t type)
{
	map_action_parameter_header *header = get_map_action_parameter_header(handle->action_index, handle->parameter_index);
	if (!header || !get_parameter_definition(type)) return false;
	if (header->type != type)
	{
		// The elements go first, as the count is read in terms of the type. Four characters fill 4
		// bytes, but as integers they would claim 16 and the walk would run into the next
		// parameter. Setting the type it already has keeps the elements.
		if (!adjust_map_action_parameter_size(handle->action_index, handle->parameter_index, 0)) return false;
		header = get_map_action_parameter_header(handle->action_index, handle->parameter_index);
		header->type = type;
		note_edit();
	}
	refresh_handle(handle);
	return true;
}

bool set_map_action_parameter_field_name(map_action_parameter *handle, uint32_t field_name)
{
	map_action_parameter_header *header = get_map_action_parameter_header(handle->action_index, handle->parameter_index);
	if (!header) return false;
	header->field_name = field_name;
	note_edit();
	refresh_handle(handle);
	return true;
}

// ---------------------------------------------------------------- loading and saving

int32_t import_map_action_block(int32_t map_action_count, int32_t map_action_buffer_size, const void *stored, bool byte_swap)
{
	map_action_global_data *globals = map_action_globals;
	// Before the module is ready, only a map with no actions counts as loaded.
	if (!globals || !globals->initialized || !globals->parameter_buffer) return map_action_count == 0;
	const byte_order order{byte_swap};
	const uint8_t *records = static_cast<const uint8_t *>(stored);
	// The records come first in the stored block and the parameter area takes the rest. Three
	// records of 64 bytes need at least 192; the product is taken in 64 bits so that a huge count
	// cannot wrap and pass.
	if (map_action_count < 0 || map_action_buffer_size < 0 || int64_t(map_action_buffer_size) < int64_t(map_action_count) * MAP_ACTION_SIZE ||
		(map_action_buffer_size > 0 && !stored))
	{
		map_action_error(NONE, "the stored map actions (#%d records in #%d bytes) do not fit their block", int(map_action_count),
			int(map_action_buffer_size));
		return 0;
	}
	const int32_t area_size = map_action_buffer_size - map_action_count * MAP_ACTION_SIZE;
	vael_assert(area_size<PARAMETER_BUFFER_SIZE);
	if (area_size >= PARAMETER_BUFFER_SIZE)
	{
		map_action_error(NONE, "the stored parameter area of #%d bytes does not fit the buffer", int(area_size));
		return 0;
	}

	if (map_action_buffer_size == 0) return 1; // a map without actions

	// The area, converted header by header into the buffer, checked as it goes.
	uint8_t *area = globals->parameter_buffer;
	if (area_size > 0) memcpy(area, records + size_t(map_action_count) * MAP_ACTION_SIZE, size_t(area_size));
	for (int32_t offset = 0; offset < area_size;)
	{
		if (offset + MAP_ACTION_PARAMETER_HEADER_SIZE > area_size) return map_action_error(NONE, "a parameter header leaves the area"), 0;
		map_action_parameter_header header;
		header.type = int16_t(order.load16(area + offset));
		header.count = int16_t(order.load16(area + offset + 2));
		header.field_name = order.load32(area + offset + 4);
		// The header is written back in native order, since the later walks read it straight from
		// the buffer.
		memcpy(area + offset, &header, sizeof(header));
		// Read as unsigned, a negative type becomes a large number, so one comparison covers both
		// ends.
		if (uint16_t(header.type) >= NUMBER_OF_MAP_ACTION_PARAMETER_TYPES)
		{
			map_action_error(NONE, "parameter type #%u is not in [#0,#%d]", unsigned(uint16_t(header.type)), NUMBER_OF_MAP_ACTION_PARAMETER_TYPES - 1);
			memset(area, 0, size_t(area_size));
			return 0;
		}
		vael_assert(header.count>=0);
		const int32_t total = parameter_total_size(header.type, header.count);
		// Must precede the swap below, which would otherwise write outside the area.
		if (total < 0 || int64_t(offset) + total > area_size)
		{
			map_action_error(NONE, "a parameter's elements leave the area");
			memset(area, 0, size_t(area_size));
			return 0;
		}
		swap_elements(order, area + offset + MAP_ACTION_PARAMETER_HEADER_SIZE, header.type, header.count);
		offset += total;
	}
	globals->parameter_buffer_size = area_size;

	// Every kept record's block inside the area and holding its parameters.
	const int32_t kept = std::min<int32_t>(map_action_count, MAXIMUM_MAP_ACTIONS_PER_MAP);
	// The records are decoded into memory of their own, so the table is replaced only after all of
	// them have passed. At least one record's room is asked for, even with a count of 0.
	map_action *decoded = static_cast<map_action *>(new_pointer(size_t(std::max(kept, 1)) * sizeof(map_action)));
	if (!decoded)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for the map actions", int(kept * MAP_ACTION_SIZE));
		return 0;
	}
	for (int32_t n = 0; n < kept; ++n)
	{
		map_action &action = decoded[n];
		decode_map_action(order, records + size_t(n) * MAP_ACTION_SIZE, &action);
		vassert(action.parameters_size <= MAXIMUM_MAP_ACTION_PARAMETERS_SIZE, "action parameters_size>MAXIMUM_MAP_ACTION_PARAMETERS_SIZE");
		// Blocks lie on 4-byte boundaries, as every stored map lays them.
		const bool inside = action.parameters_offset >= 0 && action.parameters_size >= 0 && action.parameter_count >= 0 &&
			action.parameters_offset % PARAMETER_ALIGNMENT == 0 && action.parameters_size % PARAMETER_ALIGNMENT == 0 &&
			int64_t(action.parameters_offset) + action.parameters_size <= area_size;
		if (!inside || !block_is_walkable(&action))
		{
			map_action_error(NONE, "map action #%d: its parameters (#%d in #%d bytes at #%d) leave the parameter area", int(n),
				int(action.parameter_count), int(action.parameters_size), int(action.parameters_offset));
			dispose_pointer(decoded);
			// One bad record refuses the whole import: the buffer is emptied again so that no
			// parameters remain without their actions.
			globals->parameter_buffer_size = 0;
			memset(area, 0, size_t(area_size));
			return 0;
		}
	}
	import_data(actions_array(), decoded, kept);
	dispose_pointer(decoded);
	note_edit();
	invalidate_map_action_parameter_cache();
	return 1;
}

// Replaces tags by definition indexes in place, so it runs once after an import; a second pass
// would look the indexes up as if they were tags.
void preload_map_action_tag_parameters(void)
{
	const int16_t count = get_map_action_count();
	for (int16_t index = 0; index < count; ++index)
	{
		const map_action *action = get_map_action(index);
		if (!action) continue;
		for (int16_t n = 0; n < action->parameter_count; ++n)
		{
			map_action_parameter_header *header = get_map_action_parameter_header(index, n);
			if (!header) break;
			// A parameter without elements has nothing to replace.
			if (header->count < 1) continue;
			definition_globals *definitions = nullptr;
			switch (header->type)
			{
			case _parameter_projectile_group_tag: definitions = get_projectile_group_definitions(); break;
			case _parameter_projectile_tag: definitions = get_projectile_definitions(); break;
			case _parameter_sound_tag:
			case _parameter_string_list_tag: break;
			default: continue;
			}
			uint8_t *elements = map_action_parameter_elements(header);
			for (int16_t e = 0; e < header->count; ++e)
			{
				uint32_t value;
				memcpy(&value, elements + 4 * e, 4);
				// A tag that is not found leaves NONE in the element.
				int32_t resolved = NONE;
				if (header->type == _parameter_sound_tag) resolved = get_sound_definition_index(value);
				else if (definitions) resolved = try_definition_tag_to_index(definitions, value, true);
				// Index and tag are both 4 bytes wide, so no size changes and the header's address
				// stays good through the loop.
				memcpy(elements + 4 * e, &resolved, 4);
			}
		}
	}
	// Definition indexes are not an edit of the script: the counter stays.
}

uint8_t *export_map_actions(int32_t *count, int32_t *buffer_size)
{
	compress_data(actions_array());
	invalidate_map_action_parameter_cache();
	// Read after compress_data, so that the count and the indexes written out belong to the table
	// as it then stands.
	const int16_t records = get_map_action_count();
	const int32_t used = used_size();
	// Records first, then the used bytes, as import_map_action_block expects: 2 records and 40
	// bytes of parameters make 2 * 64 + 40 = 168.
	const size_t size = size_t(records) * MAP_ACTION_SIZE + size_t(used);
	uint8_t *block = static_cast<uint8_t *>(new_pointer(std::max<size_t>(size, 1)));
	// On failure the two outputs are left unset. Otherwise the block belongs to the caller, as
	// nothing here keeps its address.
	if (!block) return nullptr;
	for (int16_t index = 0; index < records; ++index)
	{
		const map_action *action = get_map_action(index);
		if (action) encode_map_action(action, block + size_t(index) * MAP_ACTION_SIZE);
	}
	// The used buffer in stored order, walked as it lies (headers native).
	uint8_t *area = block + size_t(records) * MAP_ACTION_SIZE;
	// The conversion works on this copy; the live buffer stays in native order and the game can go
	// on.
	if (used) memcpy(area, buffer(), size_t(used));
	for (int32_t offset = 0; offset < used;)
	{
		map_action_parameter_header header;
		if (offset + MAP_ACTION_PARAMETER_HEADER_SIZE > used) break;
		// The local copy stays native, so type, count and step size remain usable after the header
		// in the area has been turned.
		memcpy(&header, area + offset, sizeof(header));
		const int32_t total = parameter_total_size(header.type, header.count);
		if (total < 0 || offset + total > used) break;
		store_elements(area + offset + MAP_ACTION_PARAMETER_HEADER_SIZE, header.type, header.count);
		store_be16(area + offset, uint16_t(header.type));
		store_be16(area + offset + 2, uint16_t(header.count));
		store_be32(area + offset + 4, header.field_name);
		offset += total;
	}
	*count = records;
	*buffer_size = int32_t(size);
	return block;
}

void offset_map_actions(world_distance dx, world_distance dy)
{
	// The furthest allowed coordinates, taken from the mesh's size at the time of the call.
	const world_distance maximum_x = get_mesh_width() * WORLD_ONE - 513, maximum_y = get_mesh_height_in_cells() * WORLD_ONE - 513;
	const int16_t count = get_map_action_count();
	for (int16_t index = 0; index < count; ++index)
	{
		const map_action *action = get_map_action(index);
		for (int16_t n = 0; action && n < action->parameter_count; ++n)
		{
			map_action_parameter_header *header = get_map_action_parameter_header(index, n);
			if (!header) break;
			// Only world_point2d parameters move; rectangles and three-dimensional points keep
			// their values.
			if (header->type != _parameter_world_point2d) continue;
			world_point2d *points = reinterpret_cast<world_point2d *>(map_action_parameter_elements(header));
			for (int16_t e = 0; e < header->count; ++e)
			{
				// A point at x 100 moved by -300 lands on 0 instead of -200. The inner max keeps
				// the upper bound from falling below 0 on a very small mesh, which std::clamp does
				// not allow.
				points[e].x = std::clamp<world_distance>(wrap_add(points[e].x, dx), 0, std::max(0, maximum_x));
				points[e].y = std::clamp<world_distance>(wrap_add(points[e].y, dy), 0, std::max(0, maximum_y));
			}
		}
	}
	note_edit();
}

// ---------------------------------------------------------------- digest

inline constexpr digest_member map_action_digest_members[] = {VAEL_DIGEST_VALUE(map_action, identifier),
	VAEL_DIGEST_VALUE(map_action, deactivation_mode), VAEL_DIGEST_VALUE(map_action, tag), VAEL_DIGEST_VALUE(map_action, flags),
	VAEL_DIGEST_VALUE(map_action, trigger_time_lower_bound), VAEL_DIGEST_VALUE(map_action, trigger_time_delta),
	VAEL_DIGEST_VALUE(map_action, parameter_count), VAEL_DIGEST_VALUE(map_action, parameters_size),
	VAEL_DIGEST_VALUE(map_action, parameters_offset), VAEL_DIGEST_VALUE(map_action, visual_indent), VAEL_DIGEST_UNUSED(map_action, unused),
	VAEL_DIGEST_VALUE(map_action, trigger_time)};
VAEL_DIGEST_DESCRIPTION(map_action, map_action);

void add_map_actions_to_world_digest(world_digest *digest)
{
	const map_action_global_data *globals = map_action_globals;
	// A single 0 byte stands for a module without a map, and a 1 opens the full form, so the two
	// cannot be confused.
	if (!globals || !globals->initialized) return world_digest_add8(digest, 0);
	world_digest_add8(digest, 1);
	world_digest_add8(digest, globals->initial_actions_activated);
	world_digest_add32(digest, globals->map_actions_state);
	world_digest_add32(digest, uint32_t(globals->parameter_buffer_size));
	world_digest_add_datum_array(digest, actions_array(), &map_action_digest_description);
	const int16_t count = get_map_action_count();
	for (int16_t index = 0; index < count; ++index)
	{
		const map_action *action = get_map_action(index);
		if (!action) continue;
		// Its parameters as the walk finds them, elements by their unit.
		for (int16_t n = 0; n < action->parameter_count; ++n)
		{
			const map_action_parameter_header *header = get_map_action_parameter_header(index, n);
			if (!header)
			{
				// No valid header has this type, so a block that breaks off differs in the digest
				// from one that simply ends.
				world_digest_add16(digest, 0xffff);
				break;
			}
			world_digest_add16(digest, uint16_t(header->type));
			world_digest_add16(digest, uint16_t(header->count));
			world_digest_add32(digest, header->field_name);
			// For sounds only the header counts: the elements, which
			// preload_map_action_tag_parameters turns into sound definition indexes, stay out of
			// the digest.
			if (header->type == _parameter_sound_tag) continue;
			const parameter_definition *definition = get_parameter_definition(header->type);
			const uint8_t *elements = reinterpret_cast<const uint8_t *>(header) + MAP_ACTION_PARAMETER_HEADER_SIZE;
			const int32_t bytes = header->count * definition->size;
			// Elements go in as numbers of their unit's size and without the pad bytes, so the
			// padding has no part in the digest.
			for (int32_t offset = 0; offset < bytes; offset += definition->unit)
			{
				if (definition->unit == 1) world_digest_add8(digest, elements[offset]);
				else if (definition->unit == 2)
				{
					uint16_t value;
					memcpy(&value, elements + offset, 2);
					world_digest_add16(digest, value);
				}
				else
				{
					uint32_t value;
					memcpy(&value, elements + offset, 4);
					world_digest_add32(digest, value);
				}
			}
		}
	}
}
