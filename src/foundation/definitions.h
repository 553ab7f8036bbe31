// definitions: fixed-size records read from tags, one table per kind.
//
// Owns: the list of registered kinds (at most 64, in registration order),
// the table of the 33 kinds the game knows, the loading of a record by its
// tag (read, byte-swap, convert an older version, postprocess), and the
// map's preload list ('prel') with the writer of that list.
//
// Lifetimes. A kind's `definition_globals` lives for the run: its name,
// group, version, sizes and procedures never change once registered. The
// records, their tags, flags and side records live for one map: `count` is
// NONE between maps, 0 at the start of a map, and a definition index is valid
// only until the map ends.
//
// Records and side records. Every record is byte-exact to the first `size`
// bytes of its tag's data: it is read straight from the tag and byte-swapped
// in place with the kind's description. Slots that hold a run-time pointer in
// memory (a string buffer, a block of variable data) are plain 32-bit fields
// of the record and stay 0; the pointers live in the kind's side record, a
// native struct of `side_record_size` bytes per definition index that the
// engine allocates with the records, clears when a record is appended and
// when a map starts. See docs/definitions.md.
//
// Invariants: 0 <= count <= maximum_count while a map is loaded; the stack
// holds the tags being read right now (at most 8) and is empty between calls.
#pragma once

#include <cstdint>

#include "cseries.h"

enum
{
	DEFINITION_NAME_LENGTH = 31,
	DEFINITION_GLOBALS_VERSION_CODE = 64986,
	MAXIMUM_DEFINITION_STACK_SIZE = 8,
	MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS = 64,
	MAXIMUM_PRELOADED_TAGS_PER_MAP = 8192
};

enum
{
	_definition_postprocessed_bit = 0,
	_definition_fetched_bit = 1,

	_definition_postprocessed_flag = 1 << _definition_postprocessed_bit,
	_definition_fetched_flag = 1 << _definition_fetched_bit
};

// The tag of an orphaned record: lookups by tag never find it.
constexpr tag ORPHANED_DEFINITION_TAG = make_tag("????");

struct definition_globals;

// Called once for every tag a record refers to.
typedef void (*definition_dependency_callback)(tag group, tag subgroup, void *user);
// Reports the tags a record refers to (kept for the kinds; nothing calls it).
typedef void (*definition_dependencies_proc)(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback, void *user);
// Completes a record after reading: variable parts, referenced definitions,
// run-time fields (in the side record). True on success.
typedef bool (*definition_postprocess_proc)(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
// Writes the current form of a record read at `old_version` into `definition`;
// `old_definition` is a copy of the record as read. True on success.
typedef bool (*definition_convert_proc)(definition_globals *definitions, int32_t tag_index, int16_t old_version, const void *old_definition, void *definition);
// Reads a record's variable data ahead while a map's tags are preloaded
// (collections, fonts, geometry, meshes, models, sounds). True on success.
typedef bool (*definition_fetch_proc)(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);

struct definition_globals
{
	// Declared by the kind (for the run).
	char name[DEFINITION_NAME_LENGTH + 1];
	tag group;
	int32_t current_version;
	int16_t maximum_count;
	int16_t size;
	definition_dependencies_proc dependencies;
	definition_postprocess_proc postprocess; // may be none
	definition_convert_proc convert; // may be none
	const void *default_initializer; // may be none
	const byte_swap_code *byte_swapping_data;
	int32_t code; // DEFINITION_GLOBALS_VERSION_CODE
	// Bytes of the native side record of each definition (0: none).
	int32_t side_record_size;
	// Variable data read ahead by the preloader; may be none.
	definition_fetch_proc fetch;

	// Set up by initialize_definitions (blocks for the run, contents per map).
	uint8_t *definitions; // maximum_count x size bytes
	tag *subgroup_tags; // NONE_TAG: deleted, ORPHANED_DEFINITION_TAG: orphaned
	uint16_t *flags;
	int16_t count; // NONE while no map is loaded
	int16_t stack_size;
	tag *stack;
	uint8_t *side_records; // maximum_count x side_record_size bytes
	bool initialized;
};

// ---------------------------------------------------------------- the kinds of the game

// The 33 kinds. Their sizes and versions are fixed here; the module of each
// kind fills in its procedures and description with
// definition_kind_set_procedures before it calls initialize_definitions.
enum definition_kind : int16_t
{
	_definition_kind_connector,
	_definition_kind_formation,
	_definition_kind_local_physics,
	_definition_kind_object,
	_definition_kind_preload,
	_definition_kind_projectile_group,
	_definition_kind_string_list,
	_definition_kind_string,
	_definition_kind_wind,
	_definition_kind_ambient_sound,
	_definition_kind_sound,
	_definition_kind_sound_list,
	_definition_kind_artifact,
	_definition_kind_font,
	_definition_kind_collection_reference,
	_definition_kind_detail_map,
	_definition_kind_detail_texture,
	_definition_kind_geometry,
	_definition_kind_interface,
	_definition_kind_lightning,
	_definition_kind_local_projectile_group,
	_definition_kind_media,
	_definition_kind_mesh,
	_definition_kind_mesh_effect,
	_definition_kind_model_animation,
	_definition_kind_model,
	_definition_kind_monster,
	_definition_kind_observer_physics,
	_definition_kind_particle_system,
	_definition_kind_projectile,
	_definition_kind_scenery,
	_definition_kind_collection,
	_definition_kind_unit,
	NUMBER_OF_DEFINITION_KINDS
};

// What a kind's module supplies. A null slot means "none".
struct definition_kind_procedures
{
	definition_dependencies_proc dependencies;
	definition_postprocess_proc postprocess;
	definition_convert_proc convert;
	definition_fetch_proc fetch;
	const void *default_initializer;
	const byte_swap_code *byte_swapping_data;
	int32_t side_record_size;
};

// Which procedures a kind has (documentation of the kind table, checked when
// a module registers).
enum
{
	_definition_kind_has_convert_flag = 1,
	_definition_kind_has_postprocess_flag = 2,
	_definition_kind_has_default_flag = 4
};

struct definition_kind_row
{
	int16_t kind;
	const char *name;
	tag group;
	int32_t version;
	int16_t maximum_count;
	int16_t size;
	uint16_t procedures; // _definition_kind_has_..._flag
};

const definition_kind_row *get_definition_kind_row(int16_t kind);
// The kind's table (for the run); NONE or an unknown kind gives none.
definition_globals *get_definition_kind(int16_t kind);
// Fills the kind's procedures; must come before initialize_definitions.
void definition_kind_set_procedures(int16_t kind, const definition_kind_procedures *procedures);

// ---------------------------------------------------------------- set-up

void preinitialize_definitions(void);
void initialize_definitions(definition_globals *definitions);
void initialize_definitions_for_new_map(definition_globals *definitions);
void dispose_definitions_from_old_map(definition_globals *definitions);
// For a kind its module empties itself: a started kind emptied for a new map
// (closed first when still open), and a started, open kind closed; a kind
// never started is left alone.
void open_definitions_for_new_map(definition_globals *definitions);
void close_definitions(definition_globals *definitions);
// Every registered kind, so that no kind keeps records across a map change
// even when its module does not empty it.
void initialize_all_definitions_for_new_map(void);
void dispose_all_definitions_from_old_map(void);
// Moves whenever any kind may lose records or side records (emptied, closed,
// its last record deleted): an answer kept outside a kind holds only while
// this stays the same.
uint64_t definitions_drop_count(void);

int16_t get_registered_definition_kind_count(void);
definition_globals *get_registered_definition_kind(int16_t index);

// ---------------------------------------------------------------- loading and lookup

int16_t try_definition_tag_to_index(definition_globals *definitions, tag subgroup, bool error_if_not_found);

// Refusals. A record that cannot be loaded (unreadable, too old or too new,
// refused by its kind's postprocess or convert procedure) raises its error
// and then logs its kind, its tag, the file that holds it and the reason:
//   scenery definition 'tree' in local/scenery/demo tree was refused: its
//   undamaged sequence #99 is not in its collection
// A procedure that refuses its record says why with refuse_definition
// (`return refuse_definition("...", ...);`); a record it depends on that was
// refused has said why itself.
bool refuse_definition(const char *format, ...) VAEL_PRINTF(1, 2);
// The first refusal since clear_definition_refusals ("" for none): the
// cause the map start names when it fails.
void clear_definition_refusals(void);
const char *get_first_definition_refusal(void);
int16_t subgroup_tag_to_definition_index(definition_globals *definitions, tag subgroup);
bool definition_tag_exists(definition_globals *definitions, tag subgroup);
int16_t new_definition(definition_globals *definitions, tag subgroup, const void *record);
tag get_definition_subgroup(definition_globals *definitions, int16_t index);
int32_t get_definition_tag_header(definition_globals *definitions, int16_t index);
const char *get_definition_name(definition_globals *definitions, int16_t index);
const void *get_default_definition(definition_globals *definitions);
void *try_and_get_definition(definition_globals *definitions, int16_t index);
// The native side record of a definition (none for a kind without one or a
// bad index).
void *get_definition_side_record(definition_globals *definitions, int16_t index);
uint16_t get_definition_flags(definition_globals *definitions, int16_t index);
bool delete_definition(definition_globals *definitions, int16_t index);
void orphan_definition(definition_globals *definitions, int16_t index);

// ---------------------------------------------------------------- preloading

// The 'prel' record (32 bytes, big-endian on disk).
struct preload_definition
{
	int32_t preload_data_count;
	int32_t preload_data_offset; // 32
	int32_t preload_data_size; // count x 8
	uint32_t data; // 0 in the file; the entries are in the side record
	int32_t bitmap_preload_data_count;
	int32_t bitmap_preload_data_offset;
	int32_t bitmap_preload_data_size;
	uint32_t bitmap_data; // 0 in the file
};
static_assert(sizeof(preload_definition) == 32);

// One entry of the list (8 bytes on disk).
struct preload_data
{
	tag group;
	tag subgroup;
};
static_assert(sizeof(preload_data) == 8);

// The side record of a 'prel' definition.
struct preload_definition_side
{
	preload_data *data; // preload_data_count entries, machine order
};

extern const byte_swap_code preload_definition_byte_swapping_data[];

void initialize_preloading(void);
void initialize_preloading_for_new_map(tag mesh_tag);
void dispose_preloading_from_old_map(void);
// The loaded 'prel' record and its entries, or none.
const preload_definition *preload_definition_get(void);
const preload_data *preload_definition_get_entries(int32_t *count);
const preload_definition *get_preload_definition(void);
const void *get_default_preload_definition(void);
void fetch_preloaded_definitions(void);
int16_t fetch_definition_from_tag(definition_globals *definitions, tag subgroup);
int16_t fetch_generic_tag(definition_globals *definitions, tag subgroup);
void report_dependencies_for_new_map(tag mesh_tag);

// ---------------------------------------------------------------- hooks

// Services of later subsystems; safe defaults until they register.
struct definitions_hooks
{
	// True for the shell's per-resolution interface collections (default false).
	bool (*is_resolution_collection)(tag collection_tag);
	// True while the key is held (default false).
	bool (*key_down)(int16_t key);
	// Appends the bitmap part of the map's 'prel' tag (default nothing).
	void (*report_preloaded_bitmaps)(tag mesh_tag, int32_t preload_tag_index);
};

enum
{
	_definitions_key_shift = 57,
	_definitions_key_space = 71
};

// Any null slot keeps its default; none restores every default.
void definitions_set_hooks(const definitions_hooks *hooks);
