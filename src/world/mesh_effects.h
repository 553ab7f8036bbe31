// mesh_effects: shock waves that run across the landscape.
//
// A mesh effect is a ring-shaped bump of the terrain travelling outward from
// a point: as the front passes, the ground (or the water surface) rises (or,
// inverted, sinks) and the objects standing there ride with it. Projectile
// groups start them. The deformation is part of the lock-step world.
//
// Owns: the 'meef' definition kind ("mesh_effect", at most 32 a map) and the
// "mesh effect" data array (16 a map). Both are declared once
// (initialize_mesh_effects) and emptied around every map.
//
// Heights: each tick adds to every vertex in the wave's square the
// difference between this tick's bump and the previous tick's, so the sum
// of all changes is the bump of the last tick applied; when the front has
// passed the cutoff the effect takes that last bump back out before it is
// deleted, and every height is then exactly as it was found (vertices next
// to a model are never touched). Heights wrap as 16-bit numbers, so the
// restoration is exact even where a bump overflows.
//
// Update order: update_mesh_effects runs once a tick after the units and
// before the map actions; effects are visited in array order, vertices in
// rows (y outer) from the south-west corner of the square. Nothing here draws
// random numbers.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;
struct world_digest;

enum
{
	MESH_EFFECT_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_MESH_EFFECT_DEFINITIONS_PER_MAP = 32,
	MESH_EFFECT_DEFINITION_SIZE = 36,
	MAXIMUM_MESH_EFFECTS_PER_MAP = 16,
	MAXIMUM_RADIAL_POINTS = 48
};

constexpr tag MESH_EFFECT_DEFINITION_GROUP_TAG = make_tag("meef");

// mesh_effect_definition.flags
enum : uint32_t
{
	_mesh_effect_is_inverted_bit = 0,
	_mesh_effect_has_shockwave_bit = 1, // drawn as a textured ring

	_mesh_effect_is_inverted_flag = 1u << _mesh_effect_is_inverted_bit,
	_mesh_effect_has_shockwave_flag = 1u << _mesh_effect_has_shockwave_bit
};

// Byte-exact to the tag (mesh_effect_definition_byte_swapping_data).
struct mesh_effect_definition
{
	uint32_t flags;
	int16_t amplitude; // peak height of the bump, world units
	int16_t cutoff_radius; // the wave ends when it has travelled this far; 0 or less: no deformation
	int16_t dissipation; // 8.8: how steeply the bump falls off around the front
	int16_t velocity; // world units a tick
	int16_t epicenter_offset; // distance of the front at time 0
	int16_t camera_shaking_type; // -1 none
	tag collection_reference_tag; // 'core': the drawn ring
	int16_t sequence_index;
	int16_t number_of_radial_points; // segments of the drawn ring
	int16_t shockwave_thickness;
	int16_t shockwave_height_offset; // above the origin's height
	// Run time, never converted.
	int16_t collection_reference_index, collection_index, color_table_index, pad;
};
static_assert(sizeof(mesh_effect_definition) == MESH_EFFECT_DEFINITION_SIZE);

extern const byte_swap_code mesh_effect_definition_byte_swapping_data[];

struct mesh_effect_data
{
	int16_t identifier;
	uint16_t flags;
	int16_t type; // definition index
	int16_t sequence_ticks_per_frame;
	int16_t cell_origin_x, cell_origin_y; // the vertex nearest the origin
	int32_t initial_origin_height;
	int32_t elapsed_time; // ticks
	int16_t current_frame;
	int16_t ticks_per_frame; // ticks shown of the current frame
};

struct new_mesh_effect_data
{
	uint16_t flags;
	int16_t type; // definition index, -1 none
	world_point2d origin;
};

// ---------------------------------------------------------------- hooks of the units

// What a wave needs of the units (registered in units_registration.cpp).
// Default: no unit flies.
struct mesh_effects_unit_hooks
{
	// Whether the definition of unit `monster_index` flies (its object is
	// then left where it is).
	bool (*monster_flies)(int16_t monster_index);
};

// Null slots keep their defaults; none restores every default.
void register_mesh_effects_unit_hooks(const mesh_effects_unit_hooks *hooks);

// ---------------------------------------------------------------- life cycle

void initialize_mesh_effects(void);
void initialize_mesh_effects_for_new_map(void);
void dispose_mesh_effects_from_old_map(void);

// ---------------------------------------------------------------- definitions

definition_globals *get_mesh_effect_definitions(void);
const mesh_effect_definition *get_default_mesh_effect_definition(void);
mesh_effect_definition *get_mesh_effect_definition(int16_t definition_index); // none for a bad index
int16_t get_mesh_effect_definition_index(tag mesh_effect_tag); // loads it; NONE when it cannot
void mesh_effect_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
// The collection reference must load and name a valid sequence.
bool postprocess_mesh_effect_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
uint32_t get_mesh_effect_definition_tag_header_user_data(void);

// The tag's bytes of a record and back (the tag tool's codec).
void encode_mesh_effect_definition(const mesh_effect_definition *definition, uint8_t stored[MESH_EFFECT_DEFINITION_SIZE]);
bool decode_mesh_effect_definition(const uint8_t *stored, int32_t size, mesh_effect_definition *definition);

// ---------------------------------------------------------------- effects

// The effect's index, or NONE (type NONE, no such definition, array full).
int16_t new_mesh_effect(const new_mesh_effect_data *data);
mesh_effect_data *get_mesh_effect_data(int16_t effect_index); // none when unused or out of range
void update_mesh_effects(void);

// The bump of a wave whose front is `front` units out, `distance` units from
// the origin: max(0, h - (dissipation x ((front - distance)^2 >> 9) >> 8))
// with h = amplitude x max(0, 65536 - front x 65536 / cutoff) >> 16.
int32_t mesh_effect_bump(const mesh_effect_definition *definition, int32_t front, int32_t distance);

// ---------------------------------------------------------------- the world digest

// Every running effect, in slot order.
void add_mesh_effects_to_world_digest(world_digest *digest);
