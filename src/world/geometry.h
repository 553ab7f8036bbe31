// geometry: the 'geom' definitions, triangle meshes with materials that
// models place in the world.
//
// A geometry tag holds a 128-byte header (the definition record, read and
// byte-swapped in place by the definition engine) and a data block named by
// the header's `data_offset` and `data_size`. The block holds four arrays,
// each at an offset and size within the block: materials (64 bytes each),
// vertices (6), surfaces (64) and a dependency list (16-bit values). They are
// decoded field by field into native records that live in the definition's
// side record (a `geometry_data` allocated on the heap); the header's four
// pointer slots keep what the file holds and are never used.
//
// Every count, offset and size is checked against the block, and every
// index a surface holds (its corners' vertices, its material, its links to
// other surfaces, its dependency entry) against its array, before anything
// is used: damage fails the load with a clear error.
//
// Lifetimes: the definitions and their data live for one map; the data are
// freed by dispose_geometry_definitions_from_old_map. Surfaces are shared
// by every model of a geometry, and model effects may change a material's
// transparency on them while the map runs.
#pragma once

#include <cstdint>
#include <vector>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;

enum
{
	GEOMETRY_VERSION_NUMBER = 1,
	MAXIMUM_GEOMETRIES_PER_MAP = 128,
	MAXIMUM_MATERIALS_PER_GEOMETRY = 32,
	MAXIMUM_SURFACES_PER_GEOMETRY = 512,
	MAXIMUM_VERTICES_PER_GEOMETRY = 2048,
	GEOMETRY_MINIMUM_SCALE = 102,
	GEOMETRY_NORMAL_SCALE = 512,
	GEOMETRY_MAXIMUM_SCALE = 1536,

	GEOMETRY_DEFINITION_SIZE = 128,
	GEOMETRY_MATERIAL_SIZE = 64,
	GEOMETRY_VERTEX_SIZE = 6,
	GEOMETRY_SURFACE_SIZE = 64,
	GEOMETRY_DEPENDENCY_SIZE = 2,
	GEOMETRY_MATERIAL_NAME_LENGTH = 32
};

constexpr tag GEOMETRY_GROUP_TAG = make_tag("geom");

// geometry_definition.flags
enum : uint32_t
{
	_geometry_definition_is_mesh_aligned_bit = 0,
	_geometry_definition_is_object_bit = 1,

	_geometry_definition_is_mesh_aligned_flag = 1u << _geometry_definition_is_mesh_aligned_bit,
	_geometry_definition_is_object_flag = 1u << _geometry_definition_is_object_bit
};

// geometry_surface.flags
enum : uint16_t
{
	_geometry_surface_is_transparent_bit = 0,
	_geometry_surface_no_backface_cull_bit = 1,
	_geometry_surface_under_mesh_bit = 2,
	_geometry_surface_reflective_bit = 3,
	_geometry_surface_uses_closest_z_bit = 4,
	_geometry_surface_negative_bit = 5,
	_geometry_surface_does_not_stop_projectiles_bit = 6,
	// Set when a mesh-aligned geometry loads, on its closest-z surfaces.
	_geometry_surface_mesh_aligned_closest_z_bit = 7,

	_geometry_surface_is_transparent_flag = 1 << _geometry_surface_is_transparent_bit,
	_geometry_surface_no_backface_cull_flag = 1 << _geometry_surface_no_backface_cull_bit,
	_geometry_surface_under_mesh_flag = 1 << _geometry_surface_under_mesh_bit,
	_geometry_surface_reflective_flag = 1 << _geometry_surface_reflective_bit,
	_geometry_surface_uses_closest_z_flag = 1 << _geometry_surface_uses_closest_z_bit,
	_geometry_surface_negative_flag = 1 << _geometry_surface_negative_bit,
	_geometry_surface_does_not_stop_projectiles_flag = 1 << _geometry_surface_does_not_stop_projectiles_bit,
	_geometry_surface_mesh_aligned_closest_z_flag = 1 << _geometry_surface_mesh_aligned_closest_z_bit
};

// The definition record: byte-exact to the first 128 bytes of the tag. The
// four-byte slots `materials`, `vertices`, `surfaces`, `dependency_list` and
// `data` keep what the file holds; the decoded arrays live in geometry_data.
struct geometry_definition
{
	uint32_t flags;
	tag collection_reference_tag; // 'core'

	int16_t material_count, vertex_count, surface_count, dependency_count;
	short_world_point3d center; // the geometry's origin in its own space
	int16_t height;

	uint32_t obsolete;

	// Offsets and sizes within the data block.
	int32_t materials_offset, materials_size;
	uint32_t materials;
	int32_t vertices_offset, vertices_size;
	uint32_t vertices;
	int32_t surfaces_offset, surfaces_size;
	uint32_t surfaces;
	int32_t dependency_list_offset, dependency_size;
	uint32_t dependency_list;
	// Where the data block lies in the tag.
	int32_t data_offset, data_size;
	uint32_t data;

	short_world_rectangle3d bounds; // in geometry space

	int16_t reserved[13];
	int16_t collection_reference_index; // set when loaded
};
static_assert(sizeof(geometry_definition) == GEOMETRY_DEFINITION_SIZE);

extern const byte_swap_code geometry_definition_byte_swapping_data[];

struct geometry_material
{
	char name[GEOMETRY_MATERIAL_NAME_LENGTH]; // kept as stored (not necessarily terminated)
	int16_t sequence_index;
	uint8_t reserved[24];
	// Filled in for drawing; stored as the file has them.
	int16_t collection_index, color_table_index, bitmap_index;
};

typedef short_world_point3d geometry_vertex;

struct geometry_surface_corner
{
	int16_t interpolants[2];
	int16_t vertex_index;
	int16_t encoded_normal;
};

struct geometry_surface
{
	uint16_t flags;
	world_vector3d normal; // unit length 16384
	int32_t d; // plane distance: normal . p + d is the side of p
	short_world_rectangle3d bounds;
	fixed_fraction transparency;
	int16_t material_index;
	geometry_surface_corner corners[3];
	int16_t next_negative_surface_index, next_parallel_surface_index, next_positive_surface_index;
	int16_t obsolete;
	int16_t dependency_table_index;
	int16_t reserved;
};

// The decoded data block of one geometry (machine order).
struct geometry_data
{
	std::vector<uint8_t> block; // the raw block as read (kept until decoded)
	bool block_read; // the block was read (by the preloader or the loader)
	std::vector<geometry_material> materials;
	std::vector<geometry_vertex> vertices;
	std::vector<geometry_surface> surfaces;
	std::vector<int16_t> dependencies;
};

// ---------------------------------------------------------------- life cycle

// Declares the "geometry" definition kind (called by initialize_models).
void initialize_geometry_definitions(void);
void initialize_geometry_definitions_for_new_map(void);
// Frees every definition's data, then empties the kind.
void dispose_geometry_definitions_from_old_map(void);

definition_globals *get_geometry_definitions(void);

// ---------------------------------------------------------------- lookups

// Loads by tag; NONE when it cannot be loaded.
int16_t get_geometry_definition_index(tag geometry_tag);
// None for a bad index.
geometry_definition *get_geometry_definition(int16_t geometry_index);
geometry_data *get_geometry_data(int16_t geometry_index);

// ---------------------------------------------------------------- loading

// The definition kind's procedures.
void geometry_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
bool postprocess_geometry_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
bool convert_geometry_definition(definition_globals *definitions, int32_t tag_index, int16_t old_version, const void *old_definition,
	void *definition);
// Reads the data block of a definition into its side record, through the
// tag files' read-ahead when asked (the preloader's fetch).
bool load_geometry_data(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition, bool read_ahead);

// Checks the header's counts and arrays against `block` (the data block,
// `block_size` bytes) and every surface's indexes against their arrays, and
// decodes them into `data`. False with an error naming `name` when anything
// is out of range.
bool decode_geometry_data(const geometry_definition *definition, const uint8_t *block, int32_t block_size, geometry_data *data,
	const char *name);

// ---------------------------------------------------------------- writing

// The bytes of a whole tag from a header and its arrays: the header, then
// the block with materials, vertices, surfaces and dependencies in that
// order. The header's counts, offsets and sizes are set from the arrays.
std::vector<uint8_t> encode_geometry_tag(const geometry_definition &definition, const geometry_data &data);
// The reverse for tools: the header (machine order) and the decoded arrays.
// False with an error (logged) when the bytes do not hold a whole geometry.
bool decode_geometry_tag(const uint8_t *bytes, int32_t size, geometry_definition *definition, geometry_data *data);
