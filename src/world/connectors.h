// connectors: chains of sprites strung between a row of scenery objects
// (a fence, a rope, a chain between posts).
//
// Owns: the 'conn' definition kind ("connector definitions", at most 4 a
// map) and the "connectors" data array (32 a map). The map's mesh names one
// connector definition (mesh_header.connector_type) and stores its
// connectors as 64-byte saved records (31 marker identifiers and a count);
// create_connectors_for_new_map builds them once the markers have placed
// their scenery.
//
// While both objects of a link exist, the cells under the link are
// walking-impassable (terrain byte 238); when an object of the chain is
// gone, the links on either side of it are dropped and their cells become
// grass (102), reported to the units. The terrain a cell had before a link
// is not restored. Objects only leave a chain, none are added; a connector
// left with no objects stays in the array and draws nothing.
//
// Lifetimes: the definitions and connectors live for one map. Lock step:
// connectors change terrain, so they are part of the world digest; nothing
// here draws random numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;
struct world_digest;

enum
{
	CONNECTOR_VERSION_NUMBER = 1,
	MAXIMUM_CONNECTOR_DEFINITIONS_PER_MAP = 4,
	MAXIMUM_CONNECTORS_PER_MAP = 32,
	MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS = 31,
	CONNECTOR_DEFINITION_SIZE = 32,
	SAVED_CONNECTOR_SIZE = 64,

	CONNECTOR_IMPASSABLE_TERRAIN_BYTE = 0xee, // both triangles walking-impassable
	CONNECTOR_PASSABLE_TERRAIN_BYTE = 0x66 // both triangles grass
};

constexpr tag CONNECTOR_GROUP_TAG = make_tag("conn");

// The definition record: byte-exact to the tag's 32 bytes.
struct connector_definition
{
	uint32_t flags; // none defined
	tag collection_reference_tag; // 'core'
	int16_t normal_sequence_index;
	int16_t origin_object_height_fraction; // 8.8 of height0 + height1
	int16_t distance_between_interpolants; // length of one drawn piece
	int16_t damaged_sequence_index; // verified, not drawn
	int16_t collection_reference_index, collection_index, color_table_index; // set when loaded
	int16_t reserved[5];
};
static_assert(sizeof(connector_definition) == CONNECTOR_DEFINITION_SIZE);

extern const byte_swap_code connector_definition_byte_swapping_data[];
const connector_definition *get_default_connector_definition(void);

// One saved connector of the mesh (64 bytes big-endian).
struct saved_connector_data
{
	int16_t identifiers[MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS]; // scenery marker identifiers
	int16_t count;
};

void decode_saved_connector(const uint8_t *stored, saved_connector_data *saved);
void encode_saved_connector(const saved_connector_data *saved, uint8_t *stored);

enum : uint32_t
{
	_connector_object_linked_to_next_object_bit = 0,
	_connector_object_linked_to_next_object_flag = 1u << _connector_object_linked_to_next_object_bit
};

struct connector_object
{
	uint32_t flags;
	int16_t object_index, object_identifier;
	world_point2d location; // the object's position when last seen
};

struct connector_data
{
	int16_t identifier;
	int16_t type; // definition index
	int16_t color_table_index;
	int16_t connector_count; // objects in the chain
	connector_object objects[MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS];
	int16_t reserved[4];
};

struct id_pair
{
	int16_t index, identifier;
};

struct new_connector_data
{
	int16_t type;
	id_pair object_id[MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS];
	int16_t connector_count;
};

// ---------------------------------------------------------------- life cycle

// Declares the definition kind and the array.
void initialize_connectors(void);
void initialize_connectors_for_new_map(void);
void dispose_connectors_from_old_map(void);
// After the markers have created the world: one connector per saved record
// of the mesh, in order (a record of more than 31 objects is refused).
void create_connectors_for_new_map(void);

// ---------------------------------------------------------------- connectors

// NONE for a request without objects, of type NONE, or a full array.
int16_t new_connector(const new_connector_data *request);
int16_t new_connector_from_saved_data(int16_t type, const saved_connector_data *saved);
void delete_connector(int16_t connector_index);
connector_data *get_connector_data(int16_t connector_index);
// The cells under every standing link, impassable or passable.
void kill_cells_for_connector(int16_t connector_index, bool impassable);
// Writes the terrain of the cells between two world points (see the .cpp).
void set_cells_between_points(const world_point2d *p0, const world_point2d *p1, bool impassable);
void update_connectors(void);

// ---------------------------------------------------------------- definitions

// The 'conn' kind (called by initialize_connectors).
void initialize_connector_definitions(void);
definition_globals *get_connector_definitions(void);
connector_definition *get_connector_definition(int16_t definition_index);
void connector_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
bool postprocess_connector(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
uint32_t get_connector_tag_header_user_data(const connector_definition *definition);

std::vector<uint8_t> encode_connector_definition(const connector_definition &definition);
bool decode_connector_definition(const uint8_t *bytes, int32_t size, connector_definition *definition);

// ---------------------------------------------------------------- the world digest

void add_connectors_to_world_digest(world_digest *digest);
