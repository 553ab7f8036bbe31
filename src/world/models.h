// models: the map's solid structures. A model places a geometry
// (geometry.h) in the world with a location, a facing and a scale, claims
// the mesh cells under its world bounds, marks the cells its definition
// lists as impassable or replaced, may deform the landscape's heights, and
// stops what runs into its surfaces (model_collisions.h).
//
// Owns: the 'mode' definition kind ("model"), the model data array (512,
// "model"), the module's run state (models_globals: the precalculated normal
// table, for the run; the point-in-triangle test of the map and the
// singular-matrix log mark, for the map), and the fixed-point transforms
// between a geometry's space and the world.
//
// Fixed point: world distances have 9 fractional bits (512 is a cell); a
// world matrix (matrix3x3, n[0]..n[8] row-major) has 512 as 1; unit normals
// and trigonometric values have 16384 as 1. A matrix carries an offset d
// as x' = (n0 dx + n3 dy + n6 dz) >> 9, y' = (n1 dx + n4 dy + n7 dz) >> 9,
// z' = (n2 dx + n5 dy + n8 dz) >> 9.
//
// Invariants while a map runs: every cell whose model_index names a model
// lies inside that model's world bounds; a model's cells stay claimed until
// it is deleted. A model is created by its marker at map start or by a model
// animation later; the heights a model deforms are not restored when it
// goes.
//
// Lock step: models, their matrices and the cells they mark are part of the
// simulation; nothing here draws random numbers. Every rule uses the 16-bit
// `_short_GAMEPLAY` transforms; the 32-bit ones are the renderer's.
#pragma once

#include <cstdint>
#include <vector>

#include "cseries.h"
#include "world_math.h"
#include "world_digest.h"

struct definition_globals;
struct geometry_definition;
struct geometry_data;
struct marker_data;
struct marker_palette_entry;
struct world_digest;

enum
{
	MODEL_VERSION_NUMBER = 4,
	MAXIMUM_MODEL_DEFINITIONS_PER_MAP = 512,
	MAXIMUM_MODELS_PER_MAP = 512,
	MAXIMUM_CELLS_PER_MODEL = 128,

	MODEL_DEFINITION_SIZE = 64,
	MODEL_VERTEX_FLAGS_SIZE = 4,
	MODEL_PERMUTATION_SIZE = 64,
	MODEL_MESH_CELL_SIZE = 8,
	MODEL_PERMUTATION_BYTES = 32,

	NUMBER_OF_PRECALCULATED_MODEL_NORMALS = 2599,
	MAXIMUM_PRECALCULATED_MODEL_NORMALS = 2600,
	MODEL_NORMAL_RING_SEPARATION = 728,
	NUMBER_OF_MODEL_NORMAL_RINGS = 46,

	// The matrix entry of 1 (world distances' 9 fractional bits).
	WORLD_MATRIX_ONE = WORLD_ONE,

	// Game-play versions of the rules that changed.
	MODEL_NEW_TRIANGLE_TEST_VERSION = 1701,
	MODEL_DELETION_TELLS_ANIMATIONS_VERSION = 1716
};

constexpr tag MODEL_GROUP_TAG = make_tag("mode");

// ---------------------------------------------------------------- definitions

// model_mesh_cell_data.flags
enum : uint16_t
{
	_model_mesh_cell_replaces_mesh_bit = 0,
	_model_mesh_cell_is_impassable_walking_bit = 1,
	_model_mesh_cell_is_impassable_flying_bit = 2,
	_model_mesh_cell_overlapped_by_model_bit = 3,

	_model_mesh_cell_replaces_mesh_flag = 1 << _model_mesh_cell_replaces_mesh_bit,
	_model_mesh_cell_is_impassable_walking_flag = 1 << _model_mesh_cell_is_impassable_walking_bit,
	_model_mesh_cell_is_impassable_flying_flag = 1 << _model_mesh_cell_is_impassable_flying_bit,
	_model_mesh_cell_overlapped_by_model_flag = 1 << _model_mesh_cell_overlapped_by_model_bit
};

// Per-vertex flags of a model definition.
enum : uint32_t
{
	_vertex_deforms_mesh_bit = 0,
	_vertex_is_media_bit = 1,
	_vertex_wobbles_when_media_bit = 2,

	_vertex_deforms_mesh_flag = 1u << _vertex_deforms_mesh_bit,
	_vertex_is_media_flag = 1u << _vertex_is_media_bit,
	_vertex_wobbles_when_media_flag = 1u << _vertex_wobbles_when_media_bit
};

// The definition record: byte-exact to the first 64 bytes of the tag. The
// pointer slots keep what the file holds; the decoded arrays live in
// model_definition_data.
struct model_definition
{
	uint32_t flags;
	tag geometry_tag; // 'geom'
	int16_t geometry_index; // set when loaded
	int16_t model_geometry_vertex_count, model_permutation_count, model_cell_count;
	// Offsets and sizes within the data block.
	int32_t model_geometry_vertex_offset, model_geometry_vertex_size;
	uint32_t vertex_flags;
	int32_t model_permutations_offset, model_permutations_size;
	uint32_t model_permutations;
	int32_t model_cell_offset, model_cell_size;
	uint32_t model_cells;
	// Where the data block lies in the tag.
	int32_t data_offset, data_size;
	uint32_t data;
};
static_assert(sizeof(model_definition) == MODEL_DEFINITION_SIZE);

extern const byte_swap_code model_definition_byte_swapping_data[];

struct model_permutation_data
{
	int16_t collection_reference_permutation;
	uint8_t permutations[MODEL_PERMUTATION_BYTES];
	uint8_t reserved[26];
	int16_t collection_index, color_table_index; // set when loaded
};

struct model_mesh_cell_data
{
	int16_t x, y; // the cell in geometry space
	uint16_t flags;
	int16_t reserved;
};

// The decoded data block of one model definition (machine order).
struct model_definition_data
{
	std::vector<uint8_t> block; // the raw block until decoded
	bool block_read;
	std::vector<uint32_t> vertex_flags;
	std::vector<model_permutation_data> permutations;
	std::vector<model_mesh_cell_data> cells;
};

// ---------------------------------------------------------------- models

enum : uint16_t
{
	_model_has_reflection_bit = 0,
	_model_has_reflection_flag = 1 << _model_has_reflection_bit
};

struct world_rectangle3d
{
	world_point3d minimum_corner, maximum_corner;
};

inline constexpr digest_member world_rectangle3d_digest_members[] = {
	VAEL_DIGEST_RECORD(world_rectangle3d, minimum_corner, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(world_rectangle3d, maximum_corner, world_point3d_digest_description)};
VAEL_DIGEST_DESCRIPTION(world_rectangle3d, world_rectangle3d);

struct model_data
{
	int16_t identifier; // datum identifier; a marker's model takes the marker's
	uint16_t flags;
	int16_t type; // model definition index
	int16_t model_permutation;

	world_point3d location; // where the geometry's center stands
	world_vector3d up_vector, forward_vector, scale_vector; // 16384 and 512 are 1
	int16_t unused; // the record's padding, named

	int32_t x0, x1, y0, y1; // the cells the model's cells span

	int16_t destroyed_materials[2]; // NONE for none
	int16_t desired_model_permutation;
	fixed_fraction permutation_crossfade_amount;
	angle current_yaw, current_pitch;
	fixed_fraction transparency;
	int16_t owner_model_animation_index; // NONE for none

	// The geometry's two bound corners carried into the world: after a
	// rotation either corner may hold the larger coordinate of an axis.
	world_rectangle3d bounds;
	matrix3x3 geometry_to_world_matrix, world_to_geometry_matrix;
};

struct new_model_data
{
	int16_t type;
	int16_t permutation_index;
	world_point3d position;
	angle yaw, pitch;
	int16_t owner_model_animation_index;
};

struct precalculated_model_normal
{
	int16_t i, j, k; // 16384 is 1
	int16_t unused;
};

// ---------------------------------------------------------------- hooks of the units

// What models (and the other modules that rewrite cell terrain) need of the
// units; registered from units_registration.cpp. Default: nothing to do.
struct models_unit_hooks
{
	// Rebuilds the terrain obstruction of the units around a cell whose
	// terrain changed.
	void (*update_monster_impassability_for_cell)(int32_t cell_x, int32_t cell_y);
};

void register_models_unit_hooks(const models_unit_hooks *hooks);
// Calls the units' procedure (connectors use it too).
void tell_units_cell_terrain_changed(int32_t cell_x, int32_t cell_y);

// ---------------------------------------------------------------- life cycle

// Declares the model array and both definition kinds and builds the normal
// table (once for the run).
void initialize_models(void);
// Opens the array and the kinds for a map and picks the map's
// point-in-triangle test by game-play version.
void initialize_models_for_new_map(void);
void dispose_models_from_old_map(void);

// ---------------------------------------------------------------- models

// NONE when the type is NONE, the array is full or the model's cells
// overlap another model's.
int16_t new_model(const new_model_data *request);
// The marker handler (_marker_model) and its palette-entry procedure
// (model_markers.cpp, with the model animations' and the saved connectors').
int16_t new_model_from_marker(marker_data *marker);
void new_model_palette_entry(marker_palette_entry *entry);
// Registers the model and model animation marker types' procedures.
void register_model_marker_procedures(void);
// Gives the model an identifier (a marker's); the identifier it took.
int16_t set_model_identifier(int16_t model_index, int16_t identifier);
void delete_model(int16_t model_index);

model_data *get_model_data(int16_t model_index); // none when unused or out of range
int16_t model_identifier_to_model_index(int16_t identifier);
int16_t model_identifiers_to_model_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count);
void get_model_centerpoint(int16_t model_index, world_point3d *point);
int16_t get_model_index_from_mesh_cell(int32_t x, int32_t y);

// The model's geometry (definition and decoded data), or none.
geometry_definition *get_model_geometry(const model_data *model);
geometry_data *get_model_geometry_data(const model_data *model);

// Recomputes `bounds` from the geometry, as new_model does.
void compute_model_bounds_from_geometry(int16_t model_index);
// Rebuilds both matrices from the model's vectors and scale.
void update_model_matrices(model_data *model);
// The forward and up vectors of a yaw and a pitch, as models take them.
void build_model_vectors(angle yaw, angle pitch, world_vector3d *forward, world_vector3d *up);

// Marks (adding) or unmarks the model's cells; false when adding found a
// cell of another model in the model's bounds.
bool modify_cells_under_model(int16_t model_index, bool adding);

// ---------------------------------------------------------------- definitions

// The 'mode' and 'geom' kinds (called by the models' life cycle).
void initialize_model_definitions(void);
void initialize_model_definitions_for_new_map(void);
// Frees every definition's data, then empties both kinds.
void dispose_model_definitions_from_old_map(void);

definition_globals *get_model_definitions(void);
int16_t get_model_definition_index(tag model_tag);
model_definition *get_model_definition(int16_t definition_index);
model_definition_data *get_model_definition_data(int16_t definition_index);

bool postprocess_model_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
bool convert_model_definition(definition_globals *definitions, int32_t tag_index, int16_t old_version, const void *old_definition,
	void *definition);
bool load_model_data(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition, bool read_ahead);
// Checks the record's arrays against the block and decodes them; false with
// an error naming `name`. The vertex flags may not name more vertices than
// the geometry has (`geometry_vertex_count`, NONE: not checked).
bool decode_model_data(const model_definition *definition, const uint8_t *block, int32_t block_size, int32_t geometry_vertex_count,
	model_definition_data *data, const char *name);
// The whole tag: the record, then vertex flags, permutations and cells.
std::vector<uint8_t> encode_model_tag(const model_definition &definition, const model_definition_data &data);
bool decode_model_tag(const uint8_t *bytes, int32_t size, model_definition *definition, model_definition_data *data);

// ---------------------------------------------------------------- transforms

// The offset p - origin carried by the matrix (32-bit results).
world_point3d *transform_model_point3d(world_point3d *result, const world_point3d *point, const world_point3d *origin,
	const matrix3x3 *matrix);
// The same with the results kept in 16 bits.
short_world_point3d *transform_model_point3d_short_GAMEPLAY(short_world_point3d *result, const world_point3d *point,
	const world_point3d *origin, const matrix3x3 *matrix);
world_vector3d *rotate_model_vector(world_vector3d *result, const world_vector3d *vector, const matrix3x3 *matrix);

world_point3d *transform_geometry_point_to_world(const model_data *model, const short_world_point3d *point, world_point3d *result);
world_point3d *transform_world_point_to_geometry(const model_data *model, const world_point3d *point, world_point3d *result);
world_point3d *transform_geometry_point_to_world_short_GAMEPLAY(const model_data *model, const short_world_point3d *point,
	world_point3d *result);
short_world_point3d *transform_world_point_to_geometry_short_GAMEPLAY(const model_data *model, const world_point3d *point,
	short_world_point3d *result);

// ---------------------------------------------------------------- matrices

// The singular-matrix log is said once a map.
void reset_model_matrix_log_for_new_map(void);
// g2w from the forward and up vectors (16384 is 1) and the scale (512 is
// 1); w2g its inverse. A scale that leaves g2w singular keeps w2g as it was
// and logs once a map.
void get_geometry_matrices(const world_vector3d *forward, const world_vector3d *up, const world_vector3d *scale, matrix3x3 *g2w,
	matrix3x3 *w2g);
// The 2 x 2 determinant of the entries outside row i and column j, each
// product shifted right by 9, negated when i + j is odd.
int32_t world_matrix_cofactor(const matrix3x3 *matrix, int32_t i, int32_t j);
int32_t world_matrix_determinant(const matrix3x3 *matrix);
// False (and `result` untouched) when the determinant is 0.
bool world_matrix_inverse(const matrix3x3 *matrix, matrix3x3 *result);
// Every entry shifted right by 5 (16384 to 512).
matrix3x3 *downshift_trig_matrix_into_world_matrix(matrix3x3 *matrix);

// ---------------------------------------------------------------- the normal table

// Builds the table once (initialize_models does; tools call it directly).
void build_precalculated_model_normals(void);
const precalculated_model_normal *get_precalculated_model_normals(int32_t *count);
void get_model_normal(int16_t normal_index, world_vector3d *normal);
int16_t match_precalculated_model_normal(const world_vector3d *normal);

// The cells a geometry's maximum corner spans (rounded up).
void calculate_geometry_cell_width_and_height(const geometry_definition *geometry, int16_t *width, int16_t *height);

// ---------------------------------------------------------------- the world digest

void add_models_to_world_digest(world_digest *digest);
