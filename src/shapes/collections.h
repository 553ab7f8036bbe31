// collections: sprite sets ('.256' tags): a colour table, hue changes,
// bitmaps, bitmap instances, sequences of frames in several views, shadow
// maps, blend and remapping tables.
//
// Layout. The 320-byte `collection_header` is the definition record, byte
// exact to the tag (its pointer words are plain 32-bit fields that stay 0).
// The data block the header points at is read whole and decoded, with every
// offset, size, count and index checked against it, into a native
// `collection_runtime` that the definition's side record points at: the
// records below in machine order, the decoded bitmaps, and the shading
// tables. A damaged collection fails its load with _error_data_corrupted;
// nothing is read outside the tag.
//
// State: `shapes_globals` (in the .cpp) from initialize_shapes for the run;
// the collections and their tables for one map (freed by
// dispose_shapes_from_old_map or delete_collection).
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"

struct definition_globals;

enum
{
	COLLECTION_VERSION_NUMBER = 4,
	MAXIMUM_COLLECTIONS_PER_MAP = 256,
	MAXIMUM_BITMAPS_PER_COLLECTION = 16384,
	BITMAP_INDEX_BITS = 14,
	MAXIMUM_SEQUENCES_PER_COLLECTION = 256,
	SHAPE_NAME_LENGTH = 63,
	EXTRACTOR_DATA_SIZE = 16,
	PIXELS_TO_WORLD_MULTIPLIER = 10,

	COLLECTION_HEADER_SIZE = 320,
	HUE_CHANGE_SIZE = 128,
	BITMAP_REFERENCE_SIZE = 128,
	BITMAP_INSTANCE_SIZE = 64,
	SEQUENCE_REFERENCE_SIZE = 128,
	SHADOW_MAP_SIZE = 32,
	SEQUENCE_DATA_SIZE = 64,
	SEQUENCE_FRAME_DATA_SIZE = 46,
	STORED_COLOR_TABLE_SIZE = 2080
};

enum : int16_t
{
	_collection_header_initialized_bit = 0
};

enum : uint32_t
{
	_collection_header_initialized_flag = 1 << _collection_header_initialized_bit
};

enum : int16_t
{
	_collection_can_be_used_for_textures_bit = 0,
	_collection_can_be_used_for_monsters_bit = 1,
	_collection_can_be_used_for_projectiles_bit = 2,
	_collection_can_be_used_for_scenery_bit = 3,
	_collection_can_be_used_for_atmospheric_effect_bit = 4,
	_collection_can_be_used_for_interface_bit = 5,
	_collection_can_be_used_for_unknown3_bit = 6,
	_collection_can_be_used_for_unknown4_bit = 7,
	_collection_is_color_map_bit = 8
};

enum : uint32_t
{
	_collection_can_be_used_for_textures_flag = 1 << _collection_can_be_used_for_textures_bit,
	_collection_can_be_used_for_monsters_flag = 1 << _collection_can_be_used_for_monsters_bit,
	_collection_can_be_used_for_projectiles_flag = 1 << _collection_can_be_used_for_projectiles_bit,
	_collection_can_be_used_for_scenery_flag = 1 << _collection_can_be_used_for_scenery_bit,
	_collection_can_be_used_for_atmospheric_effect_flag = 1 << _collection_can_be_used_for_atmospheric_effect_bit,
	_collection_can_be_used_for_interface_flag = 1 << _collection_can_be_used_for_interface_bit,
	_collection_can_be_used_for_unknown3_flag = 1 << _collection_can_be_used_for_unknown3_bit,
	_collection_can_be_used_for_unknown4_flag = 1 << _collection_can_be_used_for_unknown4_bit,
	_collection_is_color_map_flag = 1 << _collection_is_color_map_bit
};

// One table of the data block: count, offset from the block's start, size,
// and a pointer word that is 0 on disk and unused here.
struct collection_table_reference
{
	int32_t count;
	int32_t offset;
	int32_t size;
	uint32_t pointer;
};

struct collection_header
{
	uint32_t flags;
	uint32_t user_data_flags;
	int16_t unused1[28];
	collection_table_reference color_tables;
	collection_table_reference hue_changes;
	collection_table_reference bitmap_references;
	collection_table_reference bitmap_instances;
	collection_table_reference sequence_references;
	collection_table_reference shadow_maps;
	collection_table_reference blend_table;
	collection_table_reference remapping_table;
	int32_t shading_table_count; // run time
	uint32_t shading_table_pointers; // run time slot; tables live in the runtime record
	int16_t unused3[24];
	int32_t data_offset; // where the data block lies in the tag's data
	int32_t data_size;
	int32_t data_delta; // must be 0
	uint32_t data; // run time slot
	int16_t unused2[20];
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(collection_header) == COLLECTION_HEADER_SIZE);

enum : int16_t
{
	_hue_change_primary_bit = 0,
	_hue_change_secondary_bit = 1
};

enum : uint16_t
{
	_hue_change_primary_flag = 1 << _hue_change_primary_bit,
	_hue_change_secondary_flag = 1 << _hue_change_secondary_bit
};

struct hue_change
{
	char name[SHAPE_NAME_LENGTH + 1];
	uint16_t hue0, hue1;
	uint8_t colors_effected[32]; // bit j & 7 of byte j >> 3 marks colour j
	uint16_t minimum_saturation;
	uint16_t median_hue;
	uint16_t flags;
	int16_t unused[3];
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(hue_change) == HUE_CHANGE_SIZE);

struct bitmap_reference
{
	char name[SHAPE_NAME_LENGTH + 1];
	int32_t offset, size; // of the stored bitmap in the data block
	uint32_t bitmap; // run time slot; the bitmap is in the runtime record
	int16_t width, height;
	int16_t shaded_hardware_addresses[6];
	int16_t dirty;
	int16_t disk_cache_index;
	uint32_t base_address;
	uint32_t hardware_format;
	uint32_t hardware_address;
	int16_t hardware_texture_cache_index;
	int16_t pad;
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(bitmap_reference) == BITMAP_REFERENCE_SIZE);

enum : int16_t
{
	_bitmap_instance_mirror_horizontal_bit = 0,
	_bitmap_instance_mirror_vertical_bit = 1,
	_bitmap_instance_transparent_bit = 2,
	_bitmap_instance_keypoint_obscured_bit = 3,
	_bitmap_instance_texture_bit = 4,
	_bitmap_instance_highres_bit = 5
};

enum : uint32_t
{
	_bitmap_instance_mirror_horizontal_flag = 1 << _bitmap_instance_mirror_horizontal_bit,
	_bitmap_instance_mirror_vertical_flag = 1 << _bitmap_instance_mirror_vertical_bit,
	_bitmap_instance_transparent_flag = 1 << _bitmap_instance_transparent_bit,
	_bitmap_instance_keypoint_obscured_flag = 1 << _bitmap_instance_keypoint_obscured_bit,
	_bitmap_instance_texture_flag = 1 << _bitmap_instance_texture_bit,
	_bitmap_instance_highres_flag = 1 << _bitmap_instance_highres_bit
};

struct bitmap_instance_data
{
	uint32_t flags;
	uint16_t minimum_light_intensity, maximum_light_intensity, transparency;
	int16_t lowres_bitmap_index; // run time
	point2d registration_point;
	int16_t world_top, world_left, world_right, world_bottom; // computed
	point2d key_point;
	int16_t bitmap_index;
	int16_t highres_bitmap_index;
	int32_t highres_pixels_to_world; // 16.16
	point2d highres_registration_point;
	int16_t unused2[4];
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(bitmap_instance_data) == BITMAP_INSTANCE_SIZE);

struct sequence_reference
{
	char name[SHAPE_NAME_LENGTH + 1];
	int32_t offset, size;
	uint32_t sequence; // run time slot
	int16_t unused[18];
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(sequence_reference) == SEQUENCE_REFERENCE_SIZE);

enum : int16_t
{
	_shadow_is_light_map_bit = 0,
	_shadow_mirror_horizontal_bit = 1,
	_shadow_mirror_vertical_bit = 2
};

enum : uint32_t
{
	_shadow_is_light_map_flag = 1 << _shadow_is_light_map_bit,
	_shadow_mirror_horizontal_flag = 1 << _shadow_mirror_horizontal_bit,
	_shadow_mirror_vertical_flag = 1 << _shadow_mirror_vertical_bit
};

struct shadow_map_data
{
	uint32_t flags;
	int32_t registration_point[2]; // 16.16
	int16_t bitmap_index;
	int16_t unused;
	uint8_t extractor_data[EXTRACTOR_DATA_SIZE];
};
static_assert(sizeof(shadow_map_data) == SHADOW_MAP_SIZE);

enum : int16_t
{
	_sequence_uses_mirroring_bit = 0,
	_sequence_has_frame_data_bit = 1,
	_sequence_has_no_rotation_bit = 2
};

enum : uint32_t
{
	_sequence_uses_mirroring_flag = 1 << _sequence_uses_mirroring_bit,
	_sequence_has_frame_data_flag = 1 << _sequence_has_frame_data_bit,
	_sequence_has_no_rotation_flag = 1 << _sequence_has_no_rotation_bit
};

enum
{
	_first_frame_sound = 0,
	_key_frame_sound,
	_last_frame_sound,
	NUMBER_OF_SEQUENCE_SOUNDS
};

struct sequence_data
{
	uint32_t flags;
	int32_t pixels_to_world; // 16.16
	int16_t number_of_views, frames_per_view, ticks_per_frame, key_frame, loop_frame;
	int16_t sound_indexes[NUMBER_OF_SEQUENCE_SOUNDS]; // run time
	tag sound_tags[NUMBER_OF_SEQUENCE_SOUNDS]; // -1 none
	int16_t transfer_mode, transfer_period;
	int32_t radius, height0, height1; // 16.16 pixels
	int16_t world_radius, world_height0, world_height1; // computed
	int16_t unused[3];
};
static_assert(sizeof(sequence_data) == SEQUENCE_DATA_SIZE);

struct world_point3d_short
{
	int16_t x, y, z;
};

// Followed on disk by number_of_views int16 bitmap-instance indexes.
struct sequence_frame_data
{
	int16_t shadow_map_index;
	world_point3d_short key_point; // computed
	int16_t unused[19];
};
static_assert(sizeof(sequence_frame_data) == SEQUENCE_FRAME_DATA_SIZE);

// ---------------------------------------------------------------- the stored form

extern const byte_swap_code collection_header_byte_swap_codes[];
extern const byte_swap_code hue_change_byte_swap_codes[];
extern const byte_swap_code bitmap_reference_byte_swap_codes[];
extern const byte_swap_code bitmap_instance_byte_swap_codes[];
extern const byte_swap_code sequence_reference_byte_swap_codes[];
extern const byte_swap_code shadow_map_byte_swap_codes[];
extern const byte_swap_code sequence_data_byte_swap_codes[];
extern const byte_swap_code sequence_frame_data_byte_swap_codes[];

// ---------------------------------------------------------------- views and mirroring

constexpr int16_t number_of_displayed_views_in_sequence(int16_t views)
{
	return views < 3 ? views : int16_t(views / 2 + 1);
}

constexpr int16_t mirror_sequence_view(int16_t views, int16_t view)
{
	return int16_t(2 * number_of_displayed_views_in_sequence(views) + (views & 1) - view - 2);
}

// ---------------------------------------------------------------- life cycle

void initialize_shapes(void);
void initialize_shapes_for_new_map(void);
void dispose_shapes_from_old_map(void);
void delete_collection(int16_t collection_index);
definition_globals *get_collection_definitions(void);

// ---------------------------------------------------------------- loading and lookups

int16_t get_collection_index(tag collection_tag);
int16_t try_and_get_collection_index(tag collection_tag);
const char *get_collection_name(int16_t collection_index);
collection_header *get_collection_header(int16_t collection_index);
color_table *get_color_table(int16_t collection_index);
int16_t get_collection_bitmap_count(int16_t collection_index);
int16_t get_collection_sequence_count(int16_t collection_index);
int16_t get_collection_hue_change_count(int16_t collection_index);
hue_change *get_hue_change(int16_t collection_index, int16_t hue_change_index);

bitmap_data *get_bitmap(int16_t collection_index, int16_t bitmap_index);
bitmap_reference *get_bitmap_reference(int16_t collection_index, int16_t bitmap_index);
bitmap_instance_data *get_bitmap_instance(int16_t collection_index, int16_t instance_index);
shadow_map_data *get_shadow_map(int16_t collection_index, int16_t shadow_map_index);
sequence_reference *get_sequence_reference(int16_t collection_index, int16_t sequence_index);
sequence_data *get_sequence(int16_t collection_index, int16_t sequence_index);
const char *get_sequence_name(int16_t collection_index, int16_t sequence_index);
sequence_frame_data *get_sequence_frame(sequence_data *sequence, int16_t collection_index, int16_t sequence_index, int16_t frame);
// The bitmap-instance index of a view of a frame (none outside the sequence).
int16_t get_sequence_frame_instance_index(int16_t collection_index, int16_t sequence_index, int16_t frame, int16_t view);

int16_t get_sequence_bitmap_index(int16_t collection_index, int16_t sequence_index, int16_t view, int16_t frame,
	point2d *registration_point, point2d *key_point);
bitmap_data *get_sequence_bitmap(int16_t collection_index, int16_t sequence_index, int16_t view, int16_t frame,
	point2d *registration_point, point2d *key_point);

enum
{
	_count_sequence_bitmaps = 0,
	_count_sequence_frames,
	_count_sequence_views
};
int32_t count_sequence_bitmaps(int16_t collection_index, int16_t sequence_index, int16_t mode);

int16_t get_named_bitmap_index(int16_t collection_index, const char *name);
int16_t get_named_sequence_index(int16_t collection_index, const char *name);
bool verify_sequence_index(int16_t collection_index, int16_t sequence_index);
bool verify_bitmap_index(int16_t collection_index, int16_t bitmap_index);
void get_rgb_color_from_sequence(int16_t collection_index, int16_t sequence_index, int16_t column, rgb_color *color);
void equalize_sequence_collision_rectangles(int16_t collection_index, int16_t primary_sequence, int16_t secondary_sequence);
uint8_t *get_submesh_bitmap_base_address(int16_t collection_index, int16_t bitmap_index);

void preload_bitmap(int16_t collection_index, int16_t bitmap_index, bool read_ahead, bool *had_to_purge);
void preload_sequence_index(int16_t collection_index, int16_t sequence_index, bool *had_to_purge);

const uint8_t *get_transparency_table(int16_t mode);
int16_t get_shapes_encoding(void);

void enable_highres_sprites(bool on);
void toggle_highres_sprites(void);
bool highres_sprites_enabled(void);
bool perma_disable_highres_sprites(void);

void report_preloaded_bitmaps(tag mesh_tag, int32_t preload_tag_index);
bool write_bitmap_to_collection(int16_t collection_index, int16_t bitmap_index, const bitmap_data *bitmap);
void debug_shapes_memory_usage(void);
void *get_shapes_bitmap_cache(void);
void *get_shapes_submesh_cache(void);
void preload_submesh_cache(void);

// ---------------------------------------------------------------- what the shading tables read

struct shapes_shading_state
{
	int16_t bit_depth; // 16 or 32
	int16_t encoding; // 2 or 3
	int16_t shading_bits;
	int16_t shading_tables; // light levels
	int32_t shading_table_size; // bytes of one row
	int32_t lighting_shading_tables_size;
	int32_t tinting_shading_tables_size;
};
const shapes_shading_state *get_shapes_shading_state(void);

// The shading tables of a loaded collection (the pointer table and count
// live in its runtime record); none for an unloaded collection.
uint8_t **get_collection_shading_tables(int16_t collection_index, int32_t **count);
const uint8_t *get_collection_blend_table(int16_t collection_index);
const uint8_t *get_collection_remapping_table(int16_t collection_index);

// ---------------------------------------------------------------- services of later subsystems

// The screen, the renderer, sounds, the map and the game-play version are
// owned by later subsystems; until they register, these defaults hold: a
// 16-bit 565 software screen without high-resolution sprites, no sounds, a
// map without lighting colours, and the current game-play version.
// The screen preference flag the shell keeps for high-resolution sprites.
enum : int16_t
{
	_screen_pref_highres_sprites_bit = 3,
	_screen_pref_highres_sprites_flag = 1 << _screen_pref_highres_sprites_bit
};

struct shapes_hooks
{
	int16_t (*active_screen_rasterizer_code)(void); // 0 software, 4 OpenGL
	int16_t (*active_screen_bit_depth)(void);
	int16_t (*active_screen_encoding)(void);
	bool (*rasterizer_supports_highres)(void);
	// Whether the screen preferences' flags hold _screen_pref_highres_sprites_flag; and clearing it.
	bool (*screen_highres_sprites_preference)(void);
	void (*clear_screen_highres_sprites_preference)(void);
	// Sound definition index of a tag, loading allowed; NONE when missing.
	int16_t (*sound_definition_index)(tag sound_tag);
	// The current map's lighting colours (mesh header).
	void (*get_map_lighting)(int16_t *dark_fraction, rgb_color *dark_color, int32_t *transition_point, int16_t *light_fraction,
		rgb_color *light_color);
	int16_t (*game_play_version)(void);
};

enum
{
	// The game-play version of this build, used until the game record is there.
	DEFAULT_GAME_PLAY_VERSION = 1800,
	_rasterizer_code_software = 0,
	_rasterizer_code_opengl = 4
};

// Any null slot keeps its default; none restores every default.
void shapes_set_hooks(const shapes_hooks *hooks);
const shapes_hooks *shapes_get_hooks(void);
