// map_actions: a map's scripted actions, their records and the parameter
// buffer.
//
// A map's script is a table of actions (the data array "map action", 1024
// slots of 64 bytes). An action is its record (`map_action`: the handler's
// four-character tag, flags, deactivation mode, timing) and a block of typed,
// named parameters in the one parameter buffer of the map (98304 bytes). A
// parameter is an 8-byte header (type, count, field name) and `count`
// elements, the data part padded to 4 bytes; a block is its action's
// parameters back to back. Actions name each other by 16-bit identifier (the
// datum identifier of their slot); units, objects, models, sound sources,
// local projectile groups and model animations by the identifiers their
// markers give them.
//
// Reading goes through map_action_parameters.h (the finder with its 'link'
// following, the cached lookup, the typed getters); everything that changes
// the table or the buffer goes through the editing operations here, each of
// which raises map_actions_state (the edit counter that keys the lookup
// cache). A handle (`map_action_parameter`) and any element address are
// valid only until the next edit: an edit may move blocks.
//
// Blocks stay contiguous: a resize takes the block out of its place and puts
// it at the end of the used part of the buffer, the blocks behind it closing
// up (their parameters_offset lowered). A resize fails when the used size
// plus the block's new size reaches 98304 bytes; nothing is ever allocated
// during play.
//
// Map data are outside input. import_map_actions checks the stored block
// before it keeps anything (sizes, counts, every header and element inside
// the area, every record's block inside the area and holding its
// parameter_count headers) and refuses a bad one with 0, which fails the
// map. Every walk of a block (the walker below, used by every reader and by
// the digest) stops at the block's parameters_size and at a header that
// would not fit, so even a block scrambled by an overlapping record never
// leads a read outside the buffer.
//
// The buffer holds native byte order while a map runs; the stored form in
// the mesh tag is big-endian (import and export convert, element by element,
// by the unit of each type).
//
// Lock step: the table, the buffer's used part (parameter by parameter),
// initial_actions_activated and the edit counter enter the world digest
// (add_map_actions_to_world_digest); the lookup cache and the debug switch
// do not. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "data_arrays.h"
#include "world_math.h"

struct world_digest;

enum
{
	MAXIMUM_MAP_ACTIONS_PER_MAP = 1024,
	MAP_ACTION_SIZE = 64,
	PARAMETER_BUFFER_SIZE = 98304, // 0x18000
	MAXIMUM_MAP_ACTION_PARAMETERS_SIZE = 1200,
	PARAMETER_ALIGNMENT = 4,
	MAP_ACTION_PARAMETER_HEADER_SIZE = 8,
	NUMBER_OF_MAP_ACTION_PARAMETER_TYPES = 21,
	MAXIMUM_TRIGGER_STACK_SIZE = 4,
	MAXIMUM_LOCAL_ACTION_IDENTIFIERS = 30,
	MAXIMUM_MAP_ACTION_NAME_LENGTH = 255
};

// ---------------------------------------------------------------- the record

enum : int16_t
{
	_map_action_initially_active_bit = 0,
	_map_action_activates_only_once_bit = 1,
	_map_action_no_initial_delay_bit = 2,
	_map_action_only_initial_delay_bit = 3,
	_map_action_deleted_on_deactivation_bit = 4,
	_map_action_is_active_bit = 5,
	_map_action_succeeded_bit = 6,
	_map_action_has_been_activated_bit = 7,
	_map_action_was_just_activated_bit = 8,
	NUMBER_OF_MAP_ACTION_FLAGS = 9
};

enum : uint32_t
{
	_map_action_initially_active_flag = 1u << _map_action_initially_active_bit,
	_map_action_activates_only_once_flag = 1u << _map_action_activates_only_once_bit,
	_map_action_no_initial_delay_flag = 1u << _map_action_no_initial_delay_bit,
	_map_action_only_initial_delay_flag = 1u << _map_action_only_initial_delay_bit,
	_map_action_deleted_on_deactivation_flag = 1u << _map_action_deleted_on_deactivation_bit,
	_map_action_is_active_flag = 1u << _map_action_is_active_bit,
	_map_action_succeeded_flag = 1u << _map_action_succeeded_bit,
	_map_action_has_been_activated_flag = 1u << _map_action_has_been_activated_bit,
	_map_action_was_just_activated_flag = 1u << _map_action_was_just_activated_bit,
	// What a map sets; the rest is run-time state.
	MAP_ACTION_STORED_FLAGS_MASK = 0x1f
};

// When the scheduler deactivates an action after a trigger.
enum : int16_t
{
	_map_action_deactivates_on_trigger = 0,
	_map_action_deactivates_on_execution = 1,
	_map_action_deactivates_on_successful_execution = 2,
	_map_action_deactivates_never = 3,
	_map_action_deactivates_on_failed_execution = 4,
	NUMBER_OF_MAP_ACTION_DEACTIVATION_MODES = 5
};

// One action: the in-memory record and the stored one are the same 64 bytes
// (the stored form big-endian, converted field by field).
struct map_action
{
	int16_t identifier; // datum identifier; 0 marks a free slot
	int16_t deactivation_mode;
	uint32_t tag; // the handler's tag; NONE_TAG: a null action
	uint32_t flags; // _map_action_..._flag
	int32_t trigger_time_lower_bound; // ticks from activation or re-arming to the next trigger
	int32_t trigger_time_delta; // random extra ticks, 0 to below this
	int16_t parameter_count;
	int16_t parameters_size; // bytes of the block
	int32_t parameters_offset; // of the block from the buffer's start
	int16_t visual_indent; // an editor's indentation; the game never reads it
	int16_t unused[15];
	int32_t trigger_time; // game time at which it is next due
};
static_assert(sizeof(map_action) == MAP_ACTION_SIZE);
static_assert(offsetof(map_action, deactivation_mode) == 2 && offsetof(map_action, tag) == 4 && offsetof(map_action, flags) == 8);
static_assert(offsetof(map_action, trigger_time_lower_bound) == 12 && offsetof(map_action, trigger_time_delta) == 16);
static_assert(offsetof(map_action, parameter_count) == 20 && offsetof(map_action, parameters_size) == 22);
static_assert(offsetof(map_action, parameters_offset) == 24 && offsetof(map_action, visual_indent) == 28);
static_assert(offsetof(map_action, unused) == 30 && offsetof(map_action, trigger_time) == 60);

// ---------------------------------------------------------------- parameters

enum : int16_t
{
	_parameter_flag = 0,
	_parameter_character = 1,
	_parameter_monster_identifier = 2,
	_parameter_action_identifier = 3,
	_parameter_angle = 4,
	_parameter_integer = 5,
	_parameter_world_distance = 6,
	_parameter_field_name = 7,
	_parameter_fixed = 8,
	_parameter_projectile_group_tag = 9,
	_parameter_string_list_tag = 10,
	_parameter_sound_tag = 11,
	_parameter_projectile_tag = 12,
	_parameter_world_point2d = 13,
	_parameter_world_rectangle2d = 14,
	_parameter_object_identifier = 15,
	_parameter_model_identifier = 16,
	_parameter_sound_source_identifier = 17,
	_parameter_world_point3d = 18,
	_parameter_local_projectile_group_identifier = 19,
	_parameter_model_animation_identifier = 20
};

struct parameter_definition
{
	int16_t size; // bytes of an element
	int16_t unit; // bytes of its stored byte-order unit (1, 2 or 4)
	const char *name; // as sources name the type
};

// The definition of a type, none outside 0..20.
const parameter_definition *get_parameter_definition(int32_t type);

// Field names common to all actions.
constexpr uint32_t _field_name_link = make_tag("link");
constexpr uint32_t _field_name_inhibitions = make_tag("inhi");
constexpr uint32_t _field_name_prerequisites = make_tag("prer");
constexpr uint32_t _field_name_activates_on_activation = make_tag("acoa");
constexpr uint32_t _field_name_deactivates_on_activation = make_tag("deoa");
constexpr uint32_t _field_name_activates_on_deactivation = make_tag("acod");
constexpr uint32_t _field_name_deactivates_on_deactivation = make_tag("deod");
constexpr uint32_t _field_name_activates_on_execution = make_tag("acoe");
constexpr uint32_t _field_name_activates_on_trigger = make_tag("acot");
constexpr uint32_t _field_name_triggers_simultaneously = make_tag("trsi");
constexpr uint32_t _field_name_activates_on_success = make_tag("acos");
constexpr uint32_t _field_name_deactivates_on_success = make_tag("deos");
constexpr uint32_t _field_name_activates_on_failure = make_tag("acof");
constexpr uint32_t _field_name_deactivates_on_failure = make_tag("deof");
constexpr uint32_t _field_name_activates_on_error = make_tag("acer");
constexpr uint32_t _field_name_deactivates_on_error = make_tag("deer");
constexpr uint32_t _field_name_activates_on_inhibition = make_tag("acin");
constexpr uint32_t _field_name_activates_on_missing_prerequisites = make_tag("acmp");
constexpr uint32_t _field_name_action_name = make_tag("name");
constexpr uint32_t _field_name_debug = make_tag("debg");

// A parameter's header as the buffer holds it (native order while a map runs).
struct map_action_parameter_header
{
	int16_t type;
	int16_t count;
	uint32_t field_name;
};
static_assert(sizeof(map_action_parameter_header) == MAP_ACTION_PARAMETER_HEADER_SIZE);

// The handle through which a parameter is read and edited; a copy, valid
// until the next edit. action_index is the action whose block holds it
// (after 'link' following, another than the one asked about).
struct map_action_parameter
{
	uint32_t field_name;
	int16_t type;
	int16_t count;
	int16_t action_index;
	int16_t parameter_index;
};

// ---------------------------------------------------------------- module state

struct map_action_global_data
{
	bool initialized; // a map's buffer exists
	bool debug; // debug lines for all actions
	bool initial_actions_activated;
	int32_t parameter_buffer_size; // bytes in use
	int32_t maximum_parameter_buffer_size; // PARAMETER_BUFFER_SIZE
	uint8_t *parameter_buffer;
	int16_t trigger_stack_size;
	int16_t trigger_stack[MAXIMUM_TRIGGER_STACK_SIZE];
	uint32_t map_actions_state; // the edit counter
};

// Null before initialize_map_actions (or when it could not allocate).
extern map_action_global_data *map_action_globals;

// ---------------------------------------------------------------- life cycle of the table and the buffer

// Once at start: the state record and the table's array. False when memory is short.
bool initialize_map_action_records(void);
// Per map: the buffer and an empty table; false when the buffer cannot be had.
bool initialize_map_action_records_for_new_map(void);
void dispose_map_action_records_from_old_map(void);

// ---------------------------------------------------------------- the table

int16_t get_map_action_count(void); // one more than the highest slot in use; 0 without a map
map_action *get_map_action(int16_t action_index); // none for a free or bad slot, quietly
// The slot's record even when it is free (the scheduler's step after a
// trigger that freed its own slot); none outside the table's capacity.
map_action *get_map_action_record(int16_t action_index);
int16_t get_map_action_identifier(int16_t action_index); // 0 for a free slot
uint32_t get_map_action_tag(int16_t action_index); // NONE_TAG for a free slot
void set_map_action_tag(int16_t action_index, uint32_t action_tag);
void set_map_action_trigger_time(int16_t action_index, int32_t lower_bound, int32_t delta);
// The first live slot with the identifier, or NONE (none).
int16_t find_map_action_index(int16_t identifier);
map_action *get_map_action_by_identifier(int16_t identifier);

void set_map_action_name(int16_t action_index, const char *name);
// The action's own 'name' (links not followed), or "<unnamed action>"; a
// name is read within its count (its zero may be missing) and cut to 255
// bytes. The text lasts until the next call.
const char *get_map_action_name(int16_t action_index);

// ---------------------------------------------------------------- the buffer

// count x element size, padded up to a multiple of 4 when `align`.
int32_t get_parameter_size(int16_t type, int32_t count, bool align);
// The header of parameter `parameter_index` of the action's own block, none
// past its parameter_count or where the walk would leave the block.
map_action_parameter_header *get_map_action_parameter_header(int16_t action_index, int16_t parameter_index);
// The header's first element.
inline uint8_t *map_action_parameter_elements(map_action_parameter_header *header)
{
	return reinterpret_cast<uint8_t *>(header) + MAP_ACTION_PARAMETER_HEADER_SIZE;
}
// Fills `handle` from the header; the count (0 for a missing parameter).
int16_t build_map_action_parameter(map_action_parameter *handle, int16_t action_index, int16_t parameter_index);
int32_t get_map_action_parameter_buffer_size(void);

// ---------------------------------------------------------------- editing (each raises map_actions_state)

int16_t new_map_action(int16_t parent_action_index); // NONE when the table is full
void delete_map_action(int16_t action_index);
bool new_map_action_parameter(map_action_parameter *handle, int16_t action_index, uint32_t field_name, int16_t type);
bool delete_map_action_parameter(map_action_parameter *handle);
// Resizes to new_count elements and fills them from `data`, or with zeros.
bool set_map_action_parameter(map_action_parameter *handle, int16_t new_count, const void *data);
bool append_to_map_action_parameter(map_action_parameter *handle, int16_t appended_count, const void *data);
bool copy_map_action_parameter(const map_action_parameter *source, map_action_parameter *destination);
// Deletes every own parameter of that name and type, then appends one with
// `count` elements of `data` (empty without data or count).
bool set_unique_map_action_parameter(int16_t action_index, uint32_t field_name, int16_t type, int16_t count, const void *data);
bool set_map_action_parameter_type(map_action_parameter *handle, int16_t type);
bool set_map_action_parameter_field_name(map_action_parameter *handle, uint32_t field_name);
// new_count NONE deletes the parameter.
bool adjust_map_action_parameter_size(int16_t action_index, int16_t parameter_index, int16_t new_count);
bool adjust_map_action_parameters_size(int16_t action_index, int32_t new_parameters_size);

// ---------------------------------------------------------------- loading and saving
//
// The world calls these as import_map_actions and preload_map_action_tags
// (services_map_actions.h), which the registration points here.

// The mesh's stored block: `map_action_count` records then the parameter
// area, `map_action_buffer_size` bytes in all, big-endian when byte_swap.
// 1 on success; 0 refuses the block (the map fails to load).
int32_t import_map_action_block(int32_t map_action_count, int32_t map_action_buffer_size, const void *buffer, bool byte_swap);
// Tag parameters become definition indexes (types 9, 11, 12; -1 for a
// missing tag), string-list tags become -1 (type 10).
void preload_map_action_tag_parameters(void);
// A new block in stored form (records, then the parameter area), none when
// memory is short; the caller disposes it. Compacts the table first.
uint8_t *export_map_actions(int32_t *count, int32_t *buffer_size);
// Moves every world point 2D parameter by (dx, dy), clamped into the mesh.
void offset_map_actions(world_distance dx, world_distance dy);

// ---------------------------------------------------------------- digest

// The table, the used buffer parameter by parameter (elements by their
// unit, no pad bytes), initial_actions_activated and the edit counter.
// Sound-tag elements are left out: they index the sound subsystem's local
// definitions (NONE without sound).
void add_map_actions_to_world_digest(world_digest *digest);
