// scenery: the map's static sprite objects (trees, stones, fences, barrels,
// flags).
//
// Each scenery marker becomes an object of owner kind scenery (or, for
// scenery that stands in for a projectile, a dormant projectile). Its
// definition ('scen') decides whether it is solid, faces a random way,
// animates in place, marks the landscape under it impassable, serves as a
// net-game flag (game_flags.h), and what damage does to it: a ruined picture,
// impact and destruction effects, a push, a change of the model it stands on
// or the start of that model's animation.
//
// Owns: the 'scen' definition kind ("scenery", at most 96 a map) and the
// "anim. scenery" data array (128 a map); both are declared once
// (initialize_scenery) and emptied around every map. An animating record
// lives until the map ends, even when its object goes (nothing removes it).
//
// Terrain: scenery writes the low byte of a cell's flags, 238 (both triangles
// walking-impassable) or 102 (both grass), never in a cell a model replaces
// (_mesh_cell_is_not_rendered_flag), and tells the units of every cell it
// writes.
//
// Lock step: placement draws from vael_random (colour table, scale, yaw,
// pitch, then the shape's view, frame and phase); update_animating_scenery
// runs once a tick after the connectors, records in array order.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct damage_data;
struct damage_definition;
struct definition_globals;
struct marker_data;
struct marker_palette_entry;
struct world_digest;

enum
{
	SCENERY_DEFINITION_VERSION_NUMBER = 2,
	MAXIMUM_SCENERY_DEFINITIONS_PER_MAP = 96,
	SCENERY_DEFINITION_SIZE = 128,
	MAXIMUM_ANIMATING_SCENERY_PER_MAP = 128,
	NUMBER_OF_SCENERY_PROJECTILE_GROUPS = 4,
	NUMBER_OF_SCENERY_SEQUENCES = 6,
	CELL_MARKING_SCAN_RADIUS = 3,

	SCENERY_IMPASSABLE_TERRAIN_BYTE = 238, // both triangles walking-impassable
	SCENERY_PASSABLE_TERRAIN_BYTE = 102, // both triangles grass
	// set_object_shape's flags for a placed scenery object: a random view,
	// frame and phase, starting on the loop frame.
	SCENERY_SHAPE_FLAGS = 15,
	// Game-play versions of the rules that changed.
	SCENERY_IGNORES_HOLD_HEALING_AND_CHARM_VERSION = 1301,
	SCENERY_JOINS_EXPLOSIONS_VERSION = 1710
};

constexpr tag SCENERY_DEFINITION_GROUP_TAG = make_tag("scen");

// scenery_definition.flags
enum : uint32_t
{
	_scenery_is_solid_bit = 0,
	_scenery_has_random_facing_bit = 1,
	_scenery_is_large_object_bit = 2,
	_scenery_is_netgame_flag_bit = 3,
	_scenery_respects_monster_visibility_bit = 4,
	_scenery_adjusts_model_permutation_bit = 5,
	_scenery_animates_bit = 6,
	_scenery_marks_terrain_impassable_bit = 7,
	_scenery_vitality_affects_model_animation_bit = 8,
	_scenery_destruction_starts_model_animation_bit = 9,
	NUMBER_OF_SCENERY_DEFINITION_FLAGS,

	_scenery_is_solid_flag = 1u << _scenery_is_solid_bit,
	_scenery_has_random_facing_flag = 1u << _scenery_has_random_facing_bit,
	_scenery_is_large_object_flag = 1u << _scenery_is_large_object_bit,
	_scenery_is_netgame_flag_flag = 1u << _scenery_is_netgame_flag_bit,
	_scenery_respects_monster_visibility_flag = 1u << _scenery_respects_monster_visibility_bit,
	_scenery_adjusts_model_permutation_flag = 1u << _scenery_adjusts_model_permutation_bit,
	_scenery_animates_flag = 1u << _scenery_animates_bit,
	_scenery_marks_terrain_impassable_flag = 1u << _scenery_marks_terrain_impassable_bit,
	_scenery_vitality_affects_model_animation_flag = 1u << _scenery_vitality_affects_model_animation_bit,
	_scenery_destruction_starts_model_animation_flag = 1u << _scenery_destruction_starts_model_animation_bit
};

enum
{
	_scenery_impact_projectile_group = 0,
	_scenery_detonation_projectile_group = 1
};

enum
{
	_scenery_sequence_undamaged = 0,
	_scenery_sequence_ruined = 1
};

// Byte-exact to the tag (scenery_definition_byte_swapping_data).
struct scenery_definition
{
	uint32_t flags;
	tag collection_reference_tag; // 'core'
	tag object_tag; // 'obje'
	tag projectile_tag; // 'proj': the projectile this scenery stands in for, -1 none
	int16_t valid_netgame_scoring_type; // the scoring in which it is a flag
	int16_t netgame_flag_number; // game_flags.h
	int16_t reserved0[2];
	tag projectile_group_tags[NUMBER_OF_SCENERY_PROJECTILE_GROUPS]; // 'prgr': impact, detonation (the other two unread)
	int16_t sequence_indexes[NUMBER_OF_SCENERY_SEQUENCES]; // undamaged, ruined
	int16_t model_permutation_delta; // added to the model's permutation on destruction
	int16_t reserved1[29];
	// Run time, never converted.
	int16_t projectile_group_types[NUMBER_OF_SCENERY_PROJECTILE_GROUPS];
	int16_t collection_reference_index;
	int16_t impact_projectile_group_type; // not used
	int16_t object_type;
	int16_t projectile_type; // -1 when no projectile tag
};
static_assert(sizeof(scenery_definition) == SCENERY_DEFINITION_SIZE);

extern const byte_swap_code scenery_definition_byte_swapping_data[];

// animating_scenery_data.flags
enum : uint16_t
{
	_scenery_animates_backwards_bit = 0,
	_scenery_is_on_fire_bit = 1,

	_scenery_animates_backwards_flag = 1 << _scenery_animates_backwards_bit,
	_scenery_is_on_fire_flag = 1 << _scenery_is_on_fire_bit
};

struct animating_scenery_data
{
	int16_t identifier;
	uint16_t flags;
	int16_t object_index;
	int16_t shape_collection_index;
	uint8_t shape_sequence_index;
	int8_t shape_frame_index;
	int16_t unused; // the record's padding, named
	int32_t shape_phase, shape_ticks_per_frame; // as the object's
	int32_t ticks_elapsed;
};

// ---------------------------------------------------------------- life cycle

// Declares the kind and the array, registers the scenery marker type and
// gives the damage its scenery procedure.
void initialize_scenery(void);
void initialize_scenery_for_new_map(void);
void dispose_scenery_from_old_map(void);

// ---------------------------------------------------------------- definitions

definition_globals *get_scenery_definitions(void);
const scenery_definition *get_default_scenery_definition(void);
scenery_definition *get_scenery_definition(int16_t definition_index); // none for a bad index
void scenery_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
bool postprocess_scenery_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
uint32_t get_scenery_definition_tag_header_user_data(void);

// The tag's bytes of a record and back (the tag tool's codec).
void encode_scenery_definition(const scenery_definition *definition, uint8_t stored[SCENERY_DEFINITION_SIZE]);
bool decode_scenery_definition(const uint8_t *stored, int32_t size, scenery_definition *definition);

// ---------------------------------------------------------------- scenery

// The scenery marker type's procedures.
void new_scenery_palette_entry(marker_palette_entry *entry);
// The object placed, or NONE (also when a net-game flag's object was made
// and deleted again: the marker then records nothing).
int16_t new_scenery(marker_data *marker);

// The animating record made, or NONE (none free: the object's index is 255).
int16_t new_animating_scenery(int16_t object_index, uint16_t flags);
animating_scenery_data *get_animating_scenery_data(int16_t index); // none when unused or out of range
void update_animating_scenery(void);
// The renderer's query; nothing for NONE or a free record.
void get_animation_parameters_for_scenery(int16_t index, int16_t *sequence_index, int16_t *frame_index);

// Damage to a scenery object; true when it was destroyed.
bool accelerate_scenery(const damage_definition *definition, damage_data *data, int16_t object_index);

// The radius a definition marks terrain with: the undamaged sequence's world
// radius x the object's largest scale >> 8 (0 when either is missing).
int16_t scenery_marking_radius(const scenery_definition *definition);
void mark_cells_for_scenery(const world_point2d *point, world_distance radius, bool impassable);

// The model animation of the model in the object's cell follows its
// vitality (or jumps to its last frame); the object rides the new model.
void vitality_affects_model_animation(int16_t object_index, bool last_frame);

// ---------------------------------------------------------------- the world digest

// Every animating record, in slot order (the objects add themselves).
void add_scenery_to_world_digest(world_digest *digest);
