// mesh: the landscape of a map and its media.
//
// Owns the map's 'mesh' tag: the 1024-byte header (the definition record of
// the "mesh" kind, host order once loaded) and the data block it describes,
// copied out field by field into native records when the map loads (the
// block may be unaligned and is never cast into): the cells, the marker
// palette and markers (markers.h), the stored map actions (handed to the map
// actions), the media coverage region (handed to the renderer), the
// level-of-detail words and the stored 64-byte connectors (handed to the
// connectors). Also the 'medi' kind, the map's media.
//
// Geometry: a cell is WORLD_ONE (512) square; cell (x, y) covers
// x*512 <= px < (x+1)*512 and likewise in y; north is +y. A cell holds the
// heights of its lower-left vertex. It is split into two triangles along a
// diagonal that alternates: from (x, y) to (x+1, y+1) when x xor y is even,
// from (x+1, y) to (x, y+1) when odd. Cells are stored row by row (y outer)
// in one flat array; a vertex east of the last column is the first of the
// next row, and a vertex outside the array counts as height 0.
//
// Lifetimes: the normal table lives for the run (initialize_mesh); the cells,
// the decoded data and the media coverage live from
// initialize_mesh_for_new_map to dispose_mesh_from_old_map. Invariants while
// a map is loaded: mesh_width = 32 x submesh_width, mesh_height likewise,
// 1 <= submesh counts <= 8; every cell's first_object_index and model_index
// are -1 or a live object/model.
//
// Validation: before anything is read, every offset and size of the header
// is checked against the data block and the tag, and every count against
// what its block holds; a damaged mesh fails its load with
// _error_data_corrupted and a message naming the damaged part.
//
// Lock step: heights, cells, terrain and media coverage are read by the
// rules of the game; stains draw from vael_random where the rule draws. The
// colour and shadow maps themselves are local pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"
#include "markers.h"
#include "world_math.h"

struct definition_globals;

enum
{
	MESH_VERSION_NUMBER = 11,
	OLDEST_CONVERTIBLE_MESH_VERSION = 5,
	MESH_HEADER_SIZE = 1024,
	MESH_CELL_SIZE = 12,
	MESH_CONNECTOR_SIZE = 64,
	MESH_HEADER_EDITOR_DATA_SIZE = 16,
	MESH_CUTSCENE_NAME_LENGTH = 64,
	NUMBER_OF_CUTSCENES = 3,

	SUBMESH_WIDTH = 32, // cells a side
	MAXIMUM_SUBMESHES_PER_SIDE = 8,
	MAXIMUM_MESH_WIDTH = SUBMESH_WIDTH * MAXIMUM_SUBMESHES_PER_SIDE,
	MAXIMUM_MESH_HEIGHT = SUBMESH_WIDTH * MAXIMUM_SUBMESHES_PER_SIDE,
	SUBMESH_CELL_TEXTURE_WIDTH = 8, // colour-map texels a cell
	SUBMESH_TEXTURE_WIDTH = SUBMESH_WIDTH * SUBMESH_CELL_TEXTURE_WIDTH, // 256
	TEXEL_WORLD_BITS = 6, // 64 world units a texel
	CACHE_TILE_CELLS = 14,

	NONRENDERED_CELL_HEIGHT = -4096
};

// ---------------------------------------------------------------- cells

enum mesh_height_type : int16_t
{
	_mesh_height_surface, // media surface where the cell is media, else ground
	_mesh_height_ground,
	_mesh_height_media
};

enum mesh_terrain_type : int16_t
{
	_terrain_media_dwarf_depth,
	_terrain_media_human_depth,
	_terrain_media_giant_depth,
	_terrain_media_deep,
	_terrain_sloped,
	_terrain_steep,
	_terrain_grass,
	_terrain_desert,
	_terrain_rocky,
	_terrain_marsh,
	_terrain_snow,
	_terrain_forest,
	_terrain_editor_special,
	_terrain_unused,
	_terrain_walking_impassable,
	_terrain_flying_impassable,
	NUMBER_OF_TERRAIN_TYPES,

	DEFAULT_TERRAIN_TYPE = _terrain_grass
};

// mesh_cell.flags: bits 0-3 terrain of triangle 1, bits 4-7 of triangle 0.
enum
{
	MESH_CELL_TERRAIN_BITS = 4,
	MESH_CELL_TERRAIN_MASK = 0xf,
	MESH_CELL_TERRAIN_BYTE_MASK = 0xff,

	_mesh_vertex_is_media_bit = 8,
	_mesh_cell_was_or_is_on_fire_bit = 9,
	_mesh_vertex_is_animated_media_bit = 10,
	_mesh_cell_triangle0_is_media_bit = 11,
	_mesh_cell_triangle1_is_media_bit = 12,
	_mesh_cell_has_reflection_bit = 13,
	_mesh_cell_is_not_rendered_bit = 14,

	_mesh_vertex_is_media_flag = 1 << _mesh_vertex_is_media_bit,
	_mesh_cell_was_or_is_on_fire_flag = 1 << _mesh_cell_was_or_is_on_fire_bit,
	_mesh_vertex_is_animated_media_flag = 1 << _mesh_vertex_is_animated_media_bit,
	_mesh_cell_triangle0_is_media_flag = 1 << _mesh_cell_triangle0_is_media_bit,
	_mesh_cell_triangle1_is_media_flag = 1 << _mesh_cell_triangle1_is_media_bit,
	_mesh_cell_has_reflection_flag = 1 << _mesh_cell_has_reflection_bit,
	_mesh_cell_is_not_rendered_flag = 1 << _mesh_cell_is_not_rendered_bit,

	_mesh_cell_has_media_triangle_flags = _mesh_cell_triangle0_is_media_flag | _mesh_cell_triangle1_is_media_flag
};

// One cell, native. Stored as 12 big-endian bytes in this field order.
struct mesh_cell
{
	int16_t height; // ground height of the cell's vertex
	uint16_t normal; // normal table indexes: high byte triangle 0, low byte triangle 1
	uint16_t flags; // terrain nibbles and cell flags (above)
	int16_t first_object_index; // run time: head of the cell's object list, -1 none
	int16_t media_height; // media surface height at the vertex
	int16_t model_index; // run time: the model covering the cell, -1 none
};

constexpr int16_t cell_terrain_type(const mesh_cell *cell, int16_t triangle)
{
	return int16_t(triangle ? (cell->flags & MESH_CELL_TERRAIN_MASK) : ((cell->flags >> MESH_CELL_TERRAIN_BITS) & MESH_CELL_TERRAIN_MASK));
}

constexpr uint16_t make_cell_terrain_byte(int16_t triangle0, int16_t triangle1)
{
	return uint16_t(((triangle0 & MESH_CELL_TERRAIN_MASK) << MESH_CELL_TERRAIN_BITS) | (triangle1 & MESH_CELL_TERRAIN_MASK));
}

// ---------------------------------------------------------------- the header

// Mesh flags (mesh_header.flags, bits 16-31; bits 0-15 are not read).
enum
{
	_mesh_is_single_player_entry_point_bit = 16,
	_mesh_supports_unit_trading_bit = 17,
	_mesh_supports_veterans_bit = 18,
	_mesh_has_limited_terrain_visibility_bit = 19,
	_mesh_is_complete_bit = 20,
	_mesh_can_be_used_by_demo_bit = 21,
	_mesh_leaves_overhead_map_closed_bit = 22,
	_mesh_is_training_map_bit = 23,
	_mesh_can_catch_fire_bit = 24,
	_mesh_is_indoor_map_bit = 25,
	_mesh_has_terrain_following_camera_bit = 26,
	_mesh_overhead_map_doesnt_scroll_bit = 27,
	_mesh_models_dont_limit_rendering_bit = 28,
	_mesh_uses_anticlump_bit = 29,
	_mesh_uses_vqdx_bit = 30,
	_mesh_requires_plugin_bit = 31
};

enum : uint32_t
{
	_mesh_is_single_player_entry_point_flag = 1u << _mesh_is_single_player_entry_point_bit,
	_mesh_supports_unit_trading_flag = 1u << _mesh_supports_unit_trading_bit,
	_mesh_supports_veterans_flag = 1u << _mesh_supports_veterans_bit,
	_mesh_has_limited_terrain_visibility_flag = 1u << _mesh_has_limited_terrain_visibility_bit,
	_mesh_is_complete_flag = 1u << _mesh_is_complete_bit,
	_mesh_can_be_used_by_demo_flag = 1u << _mesh_can_be_used_by_demo_bit,
	_mesh_leaves_overhead_map_closed_flag = 1u << _mesh_leaves_overhead_map_closed_bit,
	_mesh_is_training_map_flag = 1u << _mesh_is_training_map_bit,
	_mesh_can_catch_fire_flag = 1u << _mesh_can_catch_fire_bit,
	_mesh_is_indoor_map_flag = 1u << _mesh_is_indoor_map_bit,
	_mesh_has_terrain_following_camera_flag = 1u << _mesh_has_terrain_following_camera_bit,
	_mesh_overhead_map_doesnt_scroll_flag = 1u << _mesh_overhead_map_doesnt_scroll_bit,
	_mesh_models_dont_limit_rendering_flag = 1u << _mesh_models_dont_limit_rendering_bit,
	_mesh_uses_anticlump_flag = 1u << _mesh_uses_anticlump_bit,
	_mesh_uses_vqdx_flag = 1u << _mesh_uses_vqdx_bit,
	_mesh_requires_plugin_flag = 1u << _mesh_requires_plugin_bit
};

enum
{
	_mesh_extra_is_last_level_of_scenario_bit = 0,
	_mesh_extra_is_last_level_of_scenario_flag = 1 << _mesh_extra_is_last_level_of_scenario_bit
};

// The definition record: byte-exact to the tag's first 1024 bytes, numbers
// in host order once read (mesh_header_byte_swapping_data). The pointer
// slots are plain words that stay as stored; the loaded data live in the
// mesh module. Offsets are relative to the data block.
struct mesh_header
{
	tag landscape_collection_tag; // '.256' with the colour and shadow maps
	tag media_tag; // 'medi'
	int16_t submesh_width, submesh_height;
	int32_t mesh_offset, mesh_size; // cells
	uint32_t mesh;
	int32_t data_offset, data_size; // the data block in the tag
	uint32_t data;
	int32_t marker_palette_entries, marker_palette_offset, marker_palette_size;
	uint32_t marker_palette;
	int32_t marker_count, markers_offset, markers_size;
	uint32_t markers;
	tag mesh_lighting_tag;
	tag connector_tag;
	uint32_t flags;
	tag particle_system_tag;
	int32_t team_count;
	int16_t dark_fraction, light_fraction; // 8.8
	rgb_color dark_color, light_color;
	int32_t transition_point; // 16.16
	int16_t ceiling_height;
	int16_t unused1;
	rectangle2d edge_of_mesh_buffer_zones;
	tag global_ambient_sound_tag;
	int32_t map_action_count, map_actions_offset, map_action_buffer_size;
	tag map_description_string_list_tag;
	tag postgame_collection_tag, pregame_collection_tag, overhead_map_collection_tag;
	tag next_mesh_tags[2];
	tag cutscene_movie_tags[3];
	tag storyline_string_tags[4];
	int32_t media_coverage_region_offset, media_coverage_region_size;
	uint32_t media_coverage_region;
	int32_t mesh_LOD_data_offset, mesh_LOD_data_size;
	uint32_t mesh_LOD_data;
	rgb_color global_tint_color;
	int16_t global_tint_fraction;
	int16_t pad;
	tag wind_tag;
	tag screen_collection_tags[3];
	rgb_color blood_color;
	tag picture_caption_string_list_tag;
	tag narration_sound_tag, win_ambient_sound_tag, loss_ambient_sound_tag;
	int32_t reverb_environment;
	float reverb_volume, reverb_decay_time, reverb_damping;
	int32_t connector_count, connectors_offset, connectors_size;
	uint32_t connectors;
	char cutscene_names[NUMBER_OF_CUTSCENES][MESH_CUTSCENE_NAME_LENGTH];
	tag hints_string_list_tag;
	rgb_color fog_color;
	float fog_density;
	tag difficulty_level_override_string_list_tag;
	tag team_names_override_string_list_tag;
	char plugin_name[32];
	uint32_t extra_flags;
	uint8_t unused[442];
	// Run time, never converted.
	int16_t connector_type, map_description_string_index, overhead_map_collection_index, landscape_collection_index,
		global_ambient_sound_index, media_type, hints_string_list_index;
	uint8_t editor_data[MESH_HEADER_EDITOR_DATA_SIZE];
};
static_assert(sizeof(mesh_header) == MESH_HEADER_SIZE);
static_assert(offsetof(mesh_header, team_count) == 84);
static_assert(offsetof(mesh_header, media_coverage_region_offset) == 192);
static_assert(offsetof(mesh_header, connector_count) == 284);
static_assert(offsetof(mesh_header, hints_string_list_tag) == 492);
static_assert(offsetof(mesh_header, extra_flags) == 548);
static_assert(offsetof(mesh_header, connector_type) == 994);
static_assert(offsetof(mesh_header, editor_data) == 1008);

extern const byte_swap_code mesh_header_byte_swapping_data[];

// The first MESH_HEADER_SIZE stored bytes to the host-order record, and back.
void decode_mesh_header(const uint8_t *stored, mesh_header *header);
void encode_mesh_header(const mesh_header *header, uint8_t *stored);

// Upgrades a header read at `old_version` (5..10) in place to version 11;
// false for a version it cannot convert.
bool upgrade_mesh_header(mesh_header *header, int16_t old_version);

// ---------------------------------------------------------------- the data block

// Everything the data block holds, native. The tag tool, the tests and the
// loader share it: the loader decodes into it, the tool encodes from it.
struct mesh_data_contents
{
	std::vector<mesh_cell> cells; // mesh_width x mesh_height, row by row
	std::vector<marker_palette_entry> palette;
	std::vector<marker_data> markers;
	std::vector<uint8_t> map_actions; // stored bytes, handed to import_map_actions
	std::vector<int16_t> media_coverage; // the run lists of every texel row
	std::vector<uint16_t> lod; // (mesh_width / 2) x (mesh_height / 2) words, or none
	std::vector<uint8_t> connectors; // stored 64-byte records
};

// Checks the header's layout against a data block of `block_size` bytes and
// a tag of `tag_size` bytes (-1: not known). False with a message in `error`
// (naming the damaged part) when any offset, size or count does not fit.
bool check_mesh_layout(const mesh_header *header, int64_t tag_size, int64_t block_size, char *error, size_t error_size);
// Decodes a checked data block into `contents`; false with `error` set when
// the contents are damaged (a media coverage row out of order, ...).
bool decode_mesh_data(const mesh_header *header, const uint8_t *block, int32_t block_size, mesh_data_contents *contents,
	char *error, size_t error_size);
// Lays out the data block for `contents` (cells, palette, markers, map
// actions, coverage, level of detail, connectors), sets the header's counts,
// offsets and sizes and `data_offset` (MESH_HEADER_SIZE) and writes the whole
// tag: the encoded header followed by the block.
void encode_mesh_tag(mesh_header *header, const mesh_data_contents *contents, std::vector<uint8_t> *tag_data);

// ---------------------------------------------------------------- media

enum
{
	MEDIA_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_MEDIA_DEFINITIONS_PER_MAP = 2,
	MEDIA_DEFINITION_SIZE = 256,
	MAXIMUM_MEDIA_PROJECTILE_GROUPS = 16,
	NUMBER_OF_MEDIA_DEFINITION_PROJECTILE_GROUPS = 7
};

enum
{
	_media_projectile_group_small_splash,
	_media_projectile_group_medium_splash,
	_media_projectile_group_large_splash,
	_media_projectile_group_bloody_splash,
	_media_projectile_group_floating_splash,
	_media_projectile_group_steam_splash,
	_media_projectile_group_disturbance
};

enum
{
	_media_does_not_reflect_bit = 0,
	_media_does_not_reflect_flag = 1 << _media_does_not_reflect_bit
};

// The 'medi' record, byte-exact to the tag (media_definition_byte_swapping_data).
struct media_definition
{
	uint32_t flags;
	tag collection_reference_tag;
	uint8_t unused[16];
	tag projectile_group_tags[MAXIMUM_MEDIA_PROJECTILE_GROUPS];
	int16_t reflection_tint_fraction;
	rgb_color reflection_tint_color;
	uint16_t surface_effect_density; // fraction of 65536 a try
	tag surface_effect_local_projectile_group_tag;
	world_vector3d wobble_magnitude;
	world_vector3d wobble_phase_multiplier;
	int16_t effects_per_cell; // tries a fully media cell
	int16_t time_between_building_effects; // ticks
	int16_t reflection_transparency;
	uint8_t unused2[96];
	// Run time, never converted.
	int16_t surface_effect_local_projectile_group;
	int16_t surface_effect_local_projectile_group_type;
	int16_t collection_reference_index;
	int16_t projectile_group_types[MAXIMUM_MEDIA_PROJECTILE_GROUPS];
};
static_assert(sizeof(media_definition) == MEDIA_DEFINITION_SIZE);

extern const byte_swap_code media_definition_byte_swapping_data[];

const media_definition *get_default_media_definition(void);
// The "media" kind with its procedures set; the life cycle initialises it
// (initialize_definitions) and opens and empties it around every map.
definition_globals *get_media_definitions(void);
// The map's media (media_type of the header), or none.
media_definition *get_mesh_media_definition(void);

// ---------------------------------------------------------------- life cycle

// Registers the 'mesh' kind (and the procedures of the 'medi' kind) and
// builds the normal table.
void initialize_mesh(void);
// Loads the map's mesh; false (an error recorded) when it cannot.
bool initialize_mesh_for_new_map(tag mesh_tag);
void dispose_mesh_from_old_map(void);

// Installs a mesh from a header and its decoded contents without a tag (the
// second half of initialize_mesh_for_new_map): the tag tool and the tests of
// generated maps use it. The header's run-time fields are taken as given.
// Takes the contents (they are moved from). False when the header's sizes do
// not describe the contents.
bool load_mesh_from_contents(const mesh_header *header, mesh_data_contents *contents);

// Reads and converts the first 1024 bytes of a mesh tag without loading it.
bool read_mesh_header(tag mesh_tag, mesh_header *header);
// Reads the data block of the loaded mesh definition `definition_index`
// (through the read-ahead when `readahead`); the definition loader's fetch.
bool load_mesh_header_data(int16_t definition_index, bool readahead);

definition_globals *get_mesh_definitions(void);

// ---------------------------------------------------------------- queries

bool mesh_is_loaded(void);
mesh_header *get_mesh_header(void); // none between maps
int16_t get_mesh_width(void); // cells
int16_t get_mesh_height_in_cells(void);
int16_t get_submesh_width(void);
int16_t get_submesh_height(void);
int16_t get_mesh_tile_width(void);
int16_t get_mesh_tile_height(void);
int16_t get_min_cell_height(void);
int16_t get_max_cell_height(void);
mesh_cell *get_mesh_cells(void); // the flat array, none between maps
// The map's markers and marker palette, decoded (markers.h); none between maps.
marker_data *get_mesh_markers(int32_t *count);
marker_palette_entry *get_mesh_marker_palette(int32_t *count);
// Appends a palette entry (editing; no caller in the game); its index or -1.
int32_t add_mesh_marker_palette_entry(const marker_palette_entry *entry);
// The stored 64-byte connector records, for the connectors.
const uint8_t *get_mesh_connector_data(int32_t *count);
int32_t get_mesh_cell_index(const mesh_cell *cell); // -1 outside the array

// The cell at column x, row y. Off the mesh: above game-play version 1510
// the version's column rule (always inside the array); at 1510 or below
// x + y x width clamped into the array. With no mesh: a scratch cell.
inline mesh_cell *get_mesh_cell(int32_t x, int32_t y);
mesh_cell *get_mesh_cell_at_point(const world_point2d *point);

// The cell array of the loaded mesh and its size (none and 0 x 0 between
// maps), kept by the mesh module for the inline lookup: cells on the mesh are
// answered in place, the rest by get_mesh_cell_outside (the rules above).
struct mesh_cell_array
{
	mesh_cell *cells;
	int32_t width, height;
};
extern const mesh_cell_array *const loaded_mesh_cells;
mesh_cell *get_mesh_cell_outside(int32_t x, int32_t y);

// Column x, row y is a cell of the loaded mesh (none is with no mesh).
inline bool mesh_has_cell(int32_t x, int32_t y)
{
	const mesh_cell_array *array = loaded_mesh_cells;
	return x >= 0 && x < array->width && y >= 0 && y < array->height;
}

// Kept in line wherever it is called: the moves and scans of every tick ask
// for cells by the million, and a call costs more than the lookup.
[[gnu::always_inline]] inline mesh_cell *get_mesh_cell(int32_t x, int32_t y)
{
	if (mesh_has_cell(x, y)) return loaded_mesh_cells->cells + x + y * loaded_mesh_cells->width;
	return get_mesh_cell_outside(x, y);
}

// Cells that may hold a unit's object, one bit a cell by cell index: a
// superset the target scans read to pass over cells with no unit, so that
// they visit the very objects they would visit in every cell. A bit is set
// when a unit's object is linked into its cell and for every cell whenever
// the cells' lists are loaded or emptied; a scan that walks a cell's whole
// list without meeting a unit clears it. It decides nothing: no digest.
extern uint64_t mesh_unit_cell_bits[MAXIMUM_MESH_WIDTH * MAXIMUM_MESH_HEIGHT / 64];
void mark_every_mesh_cell_as_holding_units(void);

inline bool mesh_cell_may_hold_units(int32_t cell_index)
{
	return (mesh_unit_cell_bits[uint32_t(cell_index) >> 6] >> (cell_index & 63)) & 1;
}

inline void mark_mesh_cell_as_holding_units(int32_t cell_index, bool holds)
{
	if (cell_index < 0 || cell_index >= MAXIMUM_MESH_WIDTH * MAXIMUM_MESH_HEIGHT) return;
	const uint64_t bit = uint64_t(1) << (cell_index & 63);
	if (holds) mesh_unit_cell_bits[cell_index >> 6] |= bit;
	else mesh_unit_cell_bits[cell_index >> 6] &= ~bit;
}

// Surface height of a vertex: its media height when either triangle of its
// cell is media, else its ground height.
int16_t mesh_cell_surface_height(const mesh_cell *cell);

world_distance get_mesh_height(const world_point2d *point, int16_t height_type);
world_distance get_mesh_height(const world_point3d *point, int16_t height_type);
// 0..3 from the point's place in its cell (see the diagonal rule above).
int16_t get_mesh_triangle_index(world_distance x, world_distance y);
int16_t get_mesh_terrain_type(const world_point2d *point);
bool get_mesh_reflectivity(const world_point2d *point);

// Called for cells along a segment, in order from p0; non-zero stops the walk.
typedef bool (*mesh_obstruction_check_proc)(int32_t x, int32_t y, const world_point2d *p0, const world_point2d *p1);
bool obstruction_in_cells_crossed_by_segment(const world_point2d *p0, const world_point2d *p1, mesh_obstruction_check_proc check);

int16_t get_mesh_media_projectile_group_type(int16_t projectile_group_index);

// ---------------------------------------------------------------- the painted surface

uint8_t *get_submesh_color_map_base_address(int16_t submesh_index, bool write_enable);
uint8_t *get_submesh_shadow_map_base_address(int16_t submesh_index, bool write_enable);
void *get_color_map_shading_table(void);
const uint8_t *get_color_map_blend_table(void);

// Paint a sprite sequence into the colour map at a world point. stain_mesh
// draws its frame index from vael_random (a lock-step draw even when nothing
// can be painted), local_stain_mesh from local_random.
void stain_mesh(int16_t collection_index, int16_t sequence_index, const world_point2d *point);
void local_stain_mesh(int16_t collection_index, int16_t sequence_index, const world_point2d *point);
void bloody_mesh(const world_point2d *point);
// The shadow-map texel under a point (local pictures: footprints darken it),
// or none off the mesh or without a landscape.
uint8_t *get_mesh_shadow_map_texel(const world_point2d *point);

// Writes "stained map- <time>.bmp" into the program's "stained_maps" folder
// when that folder exists (run at map end).
void save_color_map_to_file(void);

// The rows of cells a frame sees, as the renderer hands them to the media's
// surface effects: rows y0 .. y0 + row_count - 1, row r spanning columns
// x0[r] .. x1[r] - 1.
struct mesh_visible_rows
{
	int16_t y0, row_count;
	const int16_t *x0, *x1;
};
// Once a frame: the media's local surface effects (splashes on still water).
void build_media_local_projectile_effects(int16_t game_ticks_elapsed, const mesh_visible_rows *region);

// ---------------------------------------------------------------- editing (no caller in the game)

void reset_mesh_terrain_types(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void postprocess_mesh(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Cell flags of the rectangle x0 <= x < x1, y0 <= y < y1 (vertices with x, y >= 1).
void precalculate_mesh_flags(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// ---------------------------------------------------------------- normals and level of detail (mesh_normals.cpp)

enum
{
	NUMBER_OF_PRECALCULATED_NORMALS = 256,
	PRECALCULATED_NORMAL_BITS = 8,
	RING_ELEVATION_SEPARATION = 1092,
	PARALLEL_SLOPE_CUTOFF = 128,

	LOD_DETAIL_BIT_START = 0, // south, east, north, west
	LOD_VISIBLE_BIT_START = 4, // c00, c10, c11, c01
	LOD_REFLECTION_BIT_START = 8,

	_lod_south_detail_flag = 1 << 0,
	_lod_east_detail_flag = 1 << 1,
	_lod_north_detail_flag = 1 << 2,
	_lod_west_detail_flag = 1 << 3,
	_lod_detail_flags = 0xf
};

struct precalculated_normal_data
{
	world_vector3d normal; // 16384 is 1
	angle direction;
	angle elevation;
};

// Builds the table (once; initialize_mesh calls it). False when it cannot be allocated.
bool build_precalculated_normal_table(void);
const precalculated_normal_data *get_precalculated_normal(int16_t index);
// The nearest table entry to a unit normal (16384 is 1), the lower index on ties.
int16_t nearest_precalculated_normal(const world_vector3d *normal);

void precalculate_cell_normals(int32_t x, int32_t y);
void precalculate_mesh_normals(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
const precalculated_normal_data *get_mesh_normal(const world_point2d *point);
const precalculated_normal_data *get_cell_triangle_normal(const mesh_cell *cell, bool w);

// The level-of-detail words of the loaded mesh (none without them) and their count.
uint16_t *get_mesh_LOD_data(int32_t *count);
void recalculate_LOD_for_cell_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void make_cell_region_high_LOD(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void eliminate_cracks_for_coarse_cell(int32_t x, int32_t y, uint16_t *data, int32_t width, int32_t size);

// ---------------------------------------------------------------- the world digest

struct world_digest;
// The size and every cell's heights and flags (the run-time indexes follow
// the objects and models, which add themselves).
void add_mesh_to_world_digest(world_digest *digest);
