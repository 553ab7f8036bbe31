// markers: what a map places in its world, and where.
//
// A map's markers live in its mesh tag (mesh.h): a palette of entries, each
// naming a tag of one marker type, and 64-byte markers, each naming a type,
// an entry of that type's palette, a full location, a minimum difficulty and
// an identifier map actions find it by. The mesh decodes both lists out of
// its data block into the native records below (decode_marker_list,
// decode_marker_palette) and keeps them for the map; this module numbers
// them at map start and, once every module has set up for the map, creates
// the world from them type by type through the marker type table.
//
// The marker type table has one const row per type: its tag group, display
// name, user-data description and its palette-entry, create and delete
// procedures. Types whose module comes later have their row already; their
// module registers its procedures (register_marker_type_procedures) when it
// lands. A null procedure means "nothing to do".
//
// Lifetimes: marker_globals' statistics live for the run (allocated by
// initialize_markers); the markers and palette are the mesh's (for the map);
// which types have already warned about an incomplete palette is remembered
// for the whole run.
//
// Order: initialize_markers_for_new_map after the mesh loads (numbering),
// add_markers_to_new_map after every module's new-map set-up (creation, types
// 0 to 11 in order, palette entries before markers, stored order within).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum
{
	MARKER_DATA_SIZE = 64,
	MARKER_PALETTE_ENTRY_SIZE = 32,
	MARKER_USER_DATA_SIZE = 16,
	FIRST_MARKER_IDENTIFIER = 1000
};

enum marker_type : int16_t
{
	_marker_team, // the observer's start
	_marker_scenery,
	_marker_unused1,
	_marker_monster,
	_marker_unused2,
	_marker_sound_source,
	_marker_model,
	_marker_unused3,
	_marker_unused4,
	_marker_projectile,
	_marker_local_projectile_group,
	_marker_model_animation,
	NUMBER_OF_MARKER_TYPES
};

// marker_data.flags
enum
{
	_marker_is_invisible_bit = 0,
	_marker_is_stone_bit = 1,
	_marker_detonates_immediately_bit = 2,
	_marker_is_invisible_observer_bit = 3,
	_marker_is_netgame_target_bit = 4,
	_marker_respawns_bit = 5,
	_marker_manual_respawn_bit = 6,
	_marker_remembers_location_bit = 7,
	_marker_uses_monster_entrance_bit = 8,

	_marker_is_invisible_flag = 1 << _marker_is_invisible_bit,
	_marker_is_stone_flag = 1 << _marker_is_stone_bit,
	_marker_detonates_immediately_flag = 1 << _marker_detonates_immediately_bit,
	_marker_is_invisible_observer_flag = 1 << _marker_is_invisible_observer_bit,
	_marker_is_netgame_target_flag = 1 << _marker_is_netgame_target_bit,
	_marker_respawns_flag = 1 << _marker_respawns_bit,
	_marker_manual_respawn_flag = 1 << _marker_manual_respawn_bit,
	_marker_remembers_location_flag = 1 << _marker_remembers_location_bit,
	_marker_uses_monster_entrance_flag = 1 << _marker_uses_monster_entrance_bit
};

// marker_palette_entry.flags
enum
{
	_marker_palette_uncontrollable_bit = 0,
	_marker_palette_may_be_traded_bit = 1,
	_marker_palette_may_use_veterans_bit = 2,
	_marker_palette_must_use_veterans_bit = 3,
	_marker_palette_ambient_life_bit = 4,
	_marker_palette_hunted_creature_bit = 5,

	_marker_palette_uncontrollable_flag = 1 << _marker_palette_uncontrollable_bit,
	_marker_palette_may_be_traded_flag = 1 << _marker_palette_may_be_traded_bit,
	_marker_palette_may_use_veterans_flag = 1 << _marker_palette_may_use_veterans_bit,
	_marker_palette_must_use_veterans_flag = 1 << _marker_palette_must_use_veterans_bit,
	_marker_palette_ambient_life_flag = 1 << _marker_palette_ambient_life_bit,
	_marker_palette_hunted_creature_flag = 1 << _marker_palette_hunted_creature_bit
};

// One marker, native. Stored as 64 big-endian bytes: flags 0, type 4,
// palette_index 6, identifier 8, minimum_difficulty_level 10, location 12
// (position 3 x 32, velocity 3 x 16, height, yaw, pitch), user_data 36,
// unused 52, data_index 60, data_identifier 62.
struct marker_data
{
	uint32_t flags;
	int16_t type;
	int16_t palette_index; // among the palette entries of the same type
	int16_t identifier; // 0 in the tag: numbered at map start
	int16_t minimum_difficulty_level;
	world_location3d location;
	// Converted to host order by the type's user-data description (the
	// first 16-bit word for sound sources and models); other bytes as stored.
	uint8_t user_data[MARKER_USER_DATA_SIZE];
	uint8_t unused[8]; // never converted
	int16_t data_index; // run time: what was created, -1 none
	int16_t data_identifier;
};

// One palette entry, native. Stored as 32 big-endian bytes: type 0, flags 2,
// tag 4, team_index 8, pad 10, extra_flags 12, unused 16, count 28,
// tag_index 30 (pad, unused, count and tag_index are not converted).
struct marker_palette_entry
{
	int16_t type;
	uint16_t flags;
	uint32_t tag; // the definition's subgroup tag
	int16_t team_index;
	int16_t pad;
	uint32_t extra_flags; // one bit per scoring type
	uint8_t unused[12];
	int16_t count; // run time: markers of this entry created
	int16_t tag_index; // run time: the loaded definition, -1 none
};

// ---------------------------------------------------------------- codecs

// Stored bytes to native records (`count` records; the caller checked that
// the bytes hold them). A type outside 0..11 is logged and its user data
// left as stored.
void decode_marker_list(const uint8_t *stored, marker_data *markers, int32_t count);
// Native records to stored bytes: user data by the type's description
// first, then the record. decode(encode(m)) == m and encode(decode(b)) == b.
void encode_marker_list(const marker_data *markers, uint8_t *stored, int32_t count);
void decode_marker_palette(const uint8_t *stored, marker_palette_entry *entries, int32_t count);
void encode_marker_palette(const marker_palette_entry *entries, uint8_t *stored, int32_t count);

// The first 16-bit word of a marker's user data (host order once decoded).
int16_t get_marker_user_data_word(const marker_data *marker);
void set_marker_user_data_word(marker_data *marker, int16_t value);

// ---------------------------------------------------------------- the marker type table

// Loads a palette entry's definition into its tag_index (and may leave
// tag_index -1 when its tag cannot be loaded).
typedef void (*marker_palette_entry_proc)(marker_palette_entry *entry);
// Creates what one marker places; records it in the marker's data_index and
// data_identifier. Returns the index created or -1.
typedef int16_t (*marker_create_proc)(marker_data *marker);
// Deletes what a marker created (by its data index).
typedef void (*marker_delete_proc)(int16_t data_index);

struct marker_type_procedures
{
	marker_palette_entry_proc palette_entry;
	marker_create_proc create;
	marker_delete_proc remove;
};

// Registers (or, with none, clears) a type's procedures; a module that owns a
// marker type calls this from its initialize function. Null slots stay null.
void register_marker_type_procedures(int16_t type, const marker_type_procedures *procedures);

tag marker_type_to_tag_group(int16_t type); // NONE_TAG for types without a group or out of range
const char *marker_type_to_group_name(int16_t type); // "" out of range

// ---------------------------------------------------------------- life cycle

void initialize_markers(void);
// Numbers the markers and resets the palette's run-time fields.
void initialize_markers_for_new_map(void);
// Creates the world from the markers.
void add_markers_to_new_map(void);

// ---------------------------------------------------------------- queries

struct scan_markers_state
{
	int16_t type, palette_index, data_index; // filters, -1: any
	int16_t result_marker_index;
	int32_t internal_index;
};

struct scan_marker_palette_state
{
	uint32_t tag; // NONE_TAG: any
	int16_t type; // -1: any
	int16_t result_palette_index;
	// The entries of the filtered type visited so far (every entry without a
	// type filter): a result's place among them is typed_index - 1.
	int16_t typed_index;
	int32_t internal_index;
};

void new_scan_markers_state(scan_markers_state *state, int16_t type, int16_t palette_index, int16_t data_index);
marker_data *scan_markers(scan_markers_state *state);
void new_scan_marker_palette_state(scan_marker_palette_state *state, int16_t type, tag subgroup);
marker_palette_entry *scan_marker_palette(scan_marker_palette_state *state);

marker_palette_entry *get_marker_palette_entry(int16_t type, int16_t index);
marker_data *get_marker_by_index(int16_t index);
int16_t get_marker_index(const marker_data *marker);
marker_data *get_marker_by_identifier(int16_t type, int16_t identifier);
marker_data *get_marker_by_data_index(int16_t type, int16_t data_index);
marker_data *get_marker_by_data_index_and_identifier(int16_t type, int16_t data_index, int16_t identifier);

bool palette_compatible_with_game_scoring(const marker_palette_entry *entry);

// No caller in the game; kept for tools and tests.
int16_t get_marker_array_of_type(int16_t type, marker_data **array);
int16_t count_markers(int16_t type);
int16_t count_marker_palette_entries(int16_t type);
// Appends an entry of `type`; its index among the entries of the type, or -1.
int16_t add_marker_palette_entry_for_type(int16_t type, const marker_palette_entry *entry);
int16_t create_data_from_marker(int16_t type, marker_data *marker);
void delete_data_associated_with_marker(marker_data *marker);
// Orders the markers by type, highest first (the deterministic heap sort).
void sort_markers_before_saving(void);

// ---------------------------------------------------------------- the world digest

struct world_digest;
// The palette's run-time fields and every marker's numbering, creation and place.
void add_markers_to_world_digest(world_digest *digest);
