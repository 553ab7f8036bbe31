// detail_maps: which fine repeating texture covers which part of the map.
//
// Owns the "detail_maps" ('dmap', one a map) and "detail_textures" ('dtex',
// up to 128) definition kinds and `detail_maps_globals`.
//
// A detail map holds a layer index for every vertex and for both triangles
// of every cell (run-length pairs {value, count - 1}) and a table of 128
// entries naming detail textures. Loading merges entries that name the same
// texture at the same scale, drops the unused ones, loads the textures (the
// map's own tag file winning the shadowing, errors ignored: one missing
// texture switches detail texturing off for the map) and turns the layers
// into two 32-bit triangle words per cell for the renderer:
//   bits 0-8   three vertex bits per layer slot i (3i + vertex): the vertex
//              has layer Li
//   bits 9-15, 16-22, 23-29   L0 < L1 < L2 (0 excluded)
//   bit 30     the vertices' layers differ (the renderer blends)
// A triangle with its own layer t gets t x 512 + 7.
//
// A detail texture is a 16-byte record, then at offset 16 of its tag the
// length of a quiltr1 stream (least significant byte first) and at 20 the
// stream. It is decoded and handed to the renderer as a preallocated
// texture; the pixels are freed at once.
//
// Lifetimes: the kinds are registered once; the layer words, texture
// handles and scales live for one map (from the detail map's load to
// dispose_detail_maps_from_old_map). Main thread only.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "definitions.h"
#include "rasterizer_codes.h"

constexpr tag DETAIL_MAP_DEFINITION_GROUP_TAG = make_tag("dmap");
constexpr tag DETAIL_TEXTURE_DEFINITION_GROUP_TAG = make_tag("dtex");

enum
{
	DETAIL_MAP_VERSION_NUMBER = 2,
	MAXIMUM_DETAIL_MAPS_PER_MAP = 1,
	DETAIL_MAP_DEFINITION_SIZE = 256,
	DETAIL_TEXTURE_VERSION_NUMBER = 1,
	MAXIMUM_DETAIL_TEXTURES_PER_MAP = 128,
	DETAIL_TEXTURE_DEFINITION_SIZE = 16,
	MAX_DTEX_TAGS_PER_DMAP = 128,
	DETAIL_MAP_ENTRY_SIZE = 64,
	DETAIL_MAP_ENTRIES_SIZE = MAX_DTEX_TAGS_PER_DMAP * DETAIL_MAP_ENTRY_SIZE,
	// Where the quiltr1 stream's length and the stream lie in a 'dtex' tag.
	DETAIL_TEXTURE_STREAM_LENGTH_OFFSET = 16,
	DETAIL_TEXTURE_STREAM_OFFSET = 20
};

// Renderer flags of a detail texture.
enum : uint32_t
{
	_bitmap_ownership_ephemeral = 0,
	_texture_mipmaps_flag = 16,
	_texture_anisotropic_flag = 32,
	_texture_repeat_flag = 128,
	DETAIL_TEXTURE_USAGE_FLAGS = _texture_mipmaps_flag | _texture_anisotropic_flag | _texture_repeat_flag
};
static_assert(DETAIL_TEXTURE_USAGE_FLAGS == 176);

enum
{
	_screen_pref_landscape_textures_flag = 32
};

// The first 256 bytes of a 'dmap' tag (big-endian). The run-time slots stay
// 0; the expanded data live in the side record.
struct detail_map_definition
{
	uint32_t width; // layer grid: 32 x the mesh's submesh width
	uint32_t height;
	uint32_t v_indices_offset; // vertex layer runs in the tag's data
	uint32_t v_indices;
	uint32_t t_indices_offset; // triangle layer runs
	uint32_t t_indices;
	uint32_t entries_offset; // the 128-entry table
	uint32_t entries;
	uint32_t unused[56];
};
static_assert(sizeof(detail_map_definition) == DETAIL_MAP_DEFINITION_SIZE);

// One entry of the table (64 bytes as stored; only dtex_id is converted).
struct detail_map_entry
{
	tag dtex_id; // subgroup tag of the 'dtex' tag, NONE for an empty entry
	uint8_t pixels_per_cell; // texture pixels across one cell, less 1
	uint8_t r, g, b;
	uint8_t unused[24];
	char name[32];
};
static_assert(sizeof(detail_map_entry) == DETAIL_MAP_ENTRY_SIZE);

// The first 16 bytes of a 'dtex' tag (big-endian); width and height become
// the decoded image's.
struct detail_texture_definition
{
	uint32_t width;
	uint32_t height;
	uint32_t pixels24; // run-time slot, 0
	uint32_t hardware_format; // run-time slot, 0
};
static_assert(sizeof(detail_texture_definition) == DETAIL_TEXTURE_DEFINITION_SIZE);

extern const byte_swap_code detail_map_definition_byte_swapping_data[];
extern const byte_swap_code detail_texture_definition_byte_swapping_data[];

struct detail_texture_definition_side
{
	void *hardware_format; // the renderer's texture, none when it made none
};

struct mesh_cell_detail_info
{
	uint32_t triangle_info[2];
};

struct detail_maps_global_data
{
	// For the map.
	bool detail_mapping_active;
	int32_t width, height; // of detail_map_layer_info, in cells
	mesh_cell_detail_info *detail_map_layer_info; // width x height, row by row
	void *hardware_format_detail_textures[MAX_DTEX_TAGS_PER_DMAP]; // none for an empty entry
	float detail_texture_scales[MAX_DTEX_TAGS_PER_DMAP][2];
};

extern detail_maps_global_data detail_maps_globals;

// What the renderer and the shell provide; safe stand-ins until they register.
struct detail_maps_hooks
{
	// Registers a preallocated texture, never evicted but charged to the
	// cache's budget (a new record when `texture` is none), and returns its
	// record, none when it made none.
	void *(*initialize_preallocated_texture)(void *texture, const bitmap_data *bitmap, int16_t bitmap_ownership,
		const void *shading_table, uint32_t usage_flags);
	// The active screen's rasterizer code and screen-preference flags.
	void (*get_screen_rasterizer)(int16_t *rasterizer_code, uint32_t *screen_preference_flags);
};

// Any null slot keeps its stand-in; none restores them all.
void detail_maps_set_hooks(const detail_maps_hooks *hooks);

// Registers both kinds (once).
void initialize_detail_maps(void);
void initialize_detail_maps_for_new_map(void);
definition_globals *get_detail_map_definitions(void);
definition_globals *get_detail_texture_definitions(void);
// Loads the map's detail map by subgroup tag; NONE on failure.
int16_t detail_map_tag_to_index(tag subgroup);

bool detail_maps_enabled(void);
bool detail_maps_active(void);
bool toggle_detail_maps(void);
void dispose_detail_map_data(void);
void dispose_detail_maps_from_old_map(void);
void dispose_detail_textures_from_old_map(void);
void detail_maps_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user);

// Merges the entries that name the same texture at the same scale, drops
// those no layer uses (entry 0 stays), moves the rest to the front in their
// order and renumbers the layers; layer values of 128 or more count as 0.
void postprocess_detail_map(detail_map_entry *entries, uint8_t *v_layers, int64_t v_count, uint8_t *t_layers, int64_t t_count);

// The word of a triangle whose vertices 0, 1, 2 have these layers.
uint32_t make_tdl(uint8_t layer0, uint8_t layer1, uint8_t layer2);
// Fills `words` (width x height cells) from the expanded layers: `v_layers`
// width x height bytes, `t_layers` 2 x width x height bytes.
void build_detail_map_triangle_words(const uint8_t *v_layers, const uint8_t *t_layers, int32_t width, int32_t height,
	mesh_cell_detail_info *words);
