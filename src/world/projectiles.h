// projectiles: everything thrown, shot, spilled or blown apart.
//
// A projectile is a record of the "projectile" data array (1024 a map) and
// an object of owner kind projectile (objects.h) whose owner index is the
// record's slot. Its definition ('proj') gives its sprite, object, flight,
// contrails, lifespan, damage and what it turns into; a projectile group
// ('prgr') creates several projectiles at once around an object. A
// projectile detonates (damage through cause_damage, a stain, a further
// group, a fire), may be promoted into other projectiles or a unit instead,
// and may come to rest as a dormant object (owner kind dormant projectile,
// owner index its definition) that damage or a unit wakes again. An object
// fade is a record of type NONE whose object (owner kind special projectile)
// fades in or out and is deleted when the fade ends.
//
// Lifetimes: the array and the 'proj' and 'prgr' kinds are declared once
// (initialize_projectiles) and emptied for every map; the internal
// definitions 'indc' (masonry debris) and 'inst' (smoke) are looked up for
// every map (initialize_internal_projectiles_for_new_map). The hooks live
// for the run. A projectile lives from new_projectile (or fade_object) to
// its detonation, promotion, sleep, the end of its fade or the end of the
// map.
//
// Invariants: a live record's object exists and names it back (owner kind
// projectile or special projectile, owner index its slot); owner and target
// units that die are forgotten by orphan_monster_projectiles.
//
// Update order: update_projectiles (projectile_update.cpp) runs once a tick
// right after the lightning (game.cpp); creation, detonation and promotion
// run whenever a rule calls them, and may nest (a detonation's damage
// detonates other projectiles, a promoted projectile detonates at once).
//
// Lock step: everything here draws from vael_random in the order of the
// rules; the launch and impact sounds and the blood painted into the colour
// map are local.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "damage.h"
#include "definitions.h"
#include "world_math.h"

struct datum_globals;
struct definition_globals;
struct marker_data;
struct marker_palette_entry;
struct world_digest;

enum
{
	MAXIMUM_PROJECTILES_PER_MAP = 1024,
	MAXIMUM_PROJECTILE_DEFINITIONS_PER_MAP = 1024,
	MAXIMUM_PROJECTILE_GROUP_DEFINITIONS_PER_MAP = 768,
	PROJECTILE_DEFINITION_SIZE = 256,
	PROJECTILE_GROUP_DEFINITION_SIZE = 512,
	PROJECTILE_GROUP_PART_SIZE = 32,
	MAXIMUM_PARTS_PER_PROJECTILE_GROUP = 15,
	PROJECTILE_DEFINITION_VERSION_NUMBER = 1,
	PROJECTILE_GROUP_DEFINITION_VERSION_NUMBER = 1,
	NUMBER_OF_PROJECTILE_SEQUENCES = 3,
	NUMBER_OF_PROJECTILE_SOUNDS = 4,
	MAXIMUM_PROMOTION_RECURSION_DEPTH = 256,
	PROJECTILE_GROUP_DELAY_DELTA = 30,
	MAXIMUM_STAIN_HEIGHT = 1536,
	// Crowding (game-play version 1301 on): projectiles in use at which
	// decorations, then harmless animations, are no longer made.
	DECORATIVE_PROJECTILE_CROWDING = 925,
	ANIMATION_PROJECTILE_CROWDING = 985,
	DEFAULT_NEARBY_TARGET_RADIUS = 4 // cells, for a radius below 1
};

constexpr tag PROJECTILE_DEFINITION_GROUP_TAG = make_tag("proj");
constexpr tag PROJECTILE_GROUP_DEFINITION_GROUP_TAG = make_tag("prgr");
constexpr tag MASONRY_DEBRIS_PROJECTILE_TAG = make_tag("indc");
constexpr tag SMOKE_PROJECTILE_TAG = make_tag("inst");

// projectile_data.flags
enum : uint16_t
{
	_projectile_detonates_immediately_bit = 0, // also set once it has detonated
	_projectile_cannot_detonate_bit = 1,
	_projectile_is_masonary_bit = 2,
	_projectile_is_smoking_bit = 3,
	_projectile_has_valid_target_location_bit = 4,
	_projectile_originated_from_uncontrollable_monster_bit = 5,
	_projectile_originated_from_ambient_life_monster_bit = 6,
	_projectile_originated_from_monster_with_no_visibility_bit = 7,
	_projectile_has_no_lifespan_bit = 8,

	_projectile_detonates_immediately_flag = 1 << _projectile_detonates_immediately_bit,
	_projectile_cannot_detonate_flag = 1 << _projectile_cannot_detonate_bit,
	_projectile_is_masonary_flag = 1 << _projectile_is_masonary_bit,
	_projectile_is_smoking_flag = 1 << _projectile_is_smoking_bit,
	_projectile_has_valid_target_location_flag = 1 << _projectile_has_valid_target_location_bit,
	_projectile_originated_from_uncontrollable_monster_flag = 1 << _projectile_originated_from_uncontrollable_monster_bit,
	_projectile_originated_from_ambient_life_monster_flag = 1 << _projectile_originated_from_ambient_life_monster_bit,
	_projectile_originated_from_monster_with_no_visibility_flag = 1 << _projectile_originated_from_monster_with_no_visibility_bit,
	_projectile_has_no_lifespan_flag = 1 << _projectile_has_no_lifespan_bit,

	// Bits 5-7: where the projectile came from; a dormant object keeps them.
	_projectile_origin_flags = _projectile_originated_from_uncontrollable_monster_flag | _projectile_originated_from_ambient_life_monster_flag |
		_projectile_originated_from_monster_with_no_visibility_flag,
	PROJECTILE_ORIGIN_FLAGS_SHIFT = _projectile_originated_from_uncontrollable_monster_bit
};

// projectile_definition.flags
enum : uint32_t
{
	_projectile_uses_owner_color_table_index_bit = 0,
	_projectile_is_guided_bit = 1,
	_projectile_is_bloody_do_not_draw_bit = 2,
	_projectile_detonates_when_animation_loops_bit = 3,
	_projectile_detonates_when_transfer_loops_bit = 4,
	_projectile_detonates_at_rest_bit = 5,
	_projectile_affected_by_wind_bit = 6,
	_projectile_animates_at_rest_bit = 7,
	_projectile_becomes_dormant_at_rest_bit = 8,
	_projectile_can_animate_backwards_bit = 9,
	_projectile_contrail_frequency_reset_after_bouncing_bit = 10,
	_projectile_can_be_mirrored_bit = 11,
	_projectile_is_promoted_at_end_of_lifespan_bit = 12,
	_projectile_is_melee_attack_bit = 13,
	_projectile_cannot_be_accelerated_bit = 14,
	_projectile_bloodies_landscape_bit = 15,
	_projectile_is_on_fire_bit = 16,
	_projectile_remains_after_detonation_bit = 17,
	_projectile_passes_through_target_bit = 18,
	_projectile_cannot_be_mirrored_vertically_bit = 19,
	_projectile_floats_bit = 20,
	_projectile_is_media_surface_effect_bit = 21,
	_projectile_damage_proportional_to_mana_bit = 22,
	_projectile_only_destroyed_by_lifespan_bit = 23,
	_projectile_is_lightning_bit = 24,
	_projectile_chooses_nearby_target_bit = 25,
	_projectile_continually_detonates_bit = 26,
	_projectile_makes_owner_monster_visible_bit = 27,
	_projectile_can_set_landscape_on_fire_bit = 28,
	_projectile_centered_on_target_bit = 29,
	_projectile_marks_target_has_having_been_chosen_bit = 30,
	_projectile_definition_detonates_immediately_bit = 31,
	NUMBER_OF_PROJECTILE_DEFINITION_FLAGS = 32,

	_projectile_uses_owner_color_table_index_flag = 1u << _projectile_uses_owner_color_table_index_bit,
	_projectile_is_guided_flag = 1u << _projectile_is_guided_bit,
	_projectile_is_bloody_do_not_draw_flag = 1u << _projectile_is_bloody_do_not_draw_bit,
	_projectile_detonates_when_animation_loops_flag = 1u << _projectile_detonates_when_animation_loops_bit,
	_projectile_detonates_when_transfer_loops_flag = 1u << _projectile_detonates_when_transfer_loops_bit,
	_projectile_detonates_at_rest_flag = 1u << _projectile_detonates_at_rest_bit,
	_projectile_affected_by_wind_flag = 1u << _projectile_affected_by_wind_bit,
	_projectile_animates_at_rest_flag = 1u << _projectile_animates_at_rest_bit,
	_projectile_becomes_dormant_at_rest_flag = 1u << _projectile_becomes_dormant_at_rest_bit,
	_projectile_can_animate_backwards_flag = 1u << _projectile_can_animate_backwards_bit,
	_projectile_contrail_frequency_reset_after_bouncing_flag = 1u << _projectile_contrail_frequency_reset_after_bouncing_bit,
	_projectile_can_be_mirrored_flag = 1u << _projectile_can_be_mirrored_bit,
	_projectile_is_promoted_at_end_of_lifespan_flag = 1u << _projectile_is_promoted_at_end_of_lifespan_bit,
	_projectile_is_melee_attack_flag = 1u << _projectile_is_melee_attack_bit,
	_projectile_cannot_be_accelerated_flag = 1u << _projectile_cannot_be_accelerated_bit,
	_projectile_bloodies_landscape_flag = 1u << _projectile_bloodies_landscape_bit,
	_projectile_is_on_fire_flag = 1u << _projectile_is_on_fire_bit,
	_projectile_remains_after_detonation_flag = 1u << _projectile_remains_after_detonation_bit,
	_projectile_passes_through_target_flag = 1u << _projectile_passes_through_target_bit,
	_projectile_cannot_be_mirrored_vertically_flag = 1u << _projectile_cannot_be_mirrored_vertically_bit,
	_projectile_floats_flag = 1u << _projectile_floats_bit,
	_projectile_is_media_surface_effect_flag = 1u << _projectile_is_media_surface_effect_bit,
	_projectile_damage_proportional_to_mana_flag = 1u << _projectile_damage_proportional_to_mana_bit,
	_projectile_only_destroyed_by_lifespan_flag = 1u << _projectile_only_destroyed_by_lifespan_bit,
	_projectile_is_lightning_flag = 1u << _projectile_is_lightning_bit,
	_projectile_chooses_nearby_target_flag = 1u << _projectile_chooses_nearby_target_bit,
	_projectile_continually_detonates_flag = 1u << _projectile_continually_detonates_bit,
	_projectile_makes_owner_monster_visible_flag = 1u << _projectile_makes_owner_monster_visible_bit,
	_projectile_can_set_landscape_on_fire_flag = 1u << _projectile_can_set_landscape_on_fire_bit,
	_projectile_centered_on_target_flag = 1u << _projectile_centered_on_target_bit,
	_projectile_marks_target_has_having_been_chosen_flag = 1u << _projectile_marks_target_has_having_been_chosen_bit,
	_projectile_definition_detonates_immediately_flag = 1u << _projectile_definition_detonates_immediately_bit
};

enum : int16_t
{
	_projectile_sequence_in_flight,
	_projectile_sequence_detonation_stain,
	_projectile_sequence_rebound_stain
};

enum : int16_t
{
	_projectile_sound_launch,
	_projectile_sound_impact
};

enum projectile_class : int16_t
{
	_projectile_class_unknown,
	_projectile_class_head,
	_projectile_class_arm,
	_projectile_class_leg,
	_projectile_class_torso,
	_projectile_class_bloody_chunk,
	_projectile_class_lethal_object,
	_projectile_class_nonlethal_object,
	_projectile_class_explosive_object,
	_projectile_class_potentially_explosive_object,
	_projectile_class_item,
	NUMBER_OF_PROJECTILE_CLASSES
};

// The 'proj' record, byte-exact to the tag (projectile_definition_byte_swapping_data).
struct projectile_definition
{
	uint32_t flags;
	tag collection_tag;
	int16_t sequence_indexes[NUMBER_OF_PROJECTILE_SEQUENCES]; // in flight, detonation stain, rebound stain
	int16_t splash_or_rebound_effect_type; // media splash kind 0-2
	tag detonation_projectile_group_tag;
	tag contrail_projectile_tag;
	int16_t ticks_between_contrails;
	int16_t maximum_contrail_count;
	tag object_tag;
	int16_t inertia_lower_bound, inertia_delta; // 8.8 scale of the initial velocity
	int16_t random_initial_velocity;
	int16_t volume;
	int16_t tracking_priority;
	uint16_t promotion_on_detonation_fraction;
	uint16_t detonation_frequency; // chance of detonating on impact
	uint16_t media_detonation_frequency; // chance on entering media
	int16_t detonation_velocity;
	int16_t projectile_class;
	tag lightning_tag;
	uint32_t unused;
	tag sound_tags[NUMBER_OF_PROJECTILE_SOUNDS]; // launch, impact (only these two are resolved), two more
	int16_t animation_rate_lower_bound, animation_rate_delta; // 8.8
	int16_t lifespan_lower_bound, lifespan_delta; // ticks
	uint16_t initial_contrail_frequency, final_contrail_frequency, contrail_frequency_delta;
	int16_t guided_turning_speed; // angle a tick, applied 8 ticks at a time
	tag promoted_projectile_tag;
	tag promotion_projectile_group_tag;
	int16_t maximum_safe_acceleration;
	uint16_t acceleration_detonation_fraction;
	damage_definition damage;
	tag artifact_tag;
	tag target_detonation_projectile_group_tag;
	tag geometry_tag;
	int16_t delay_lower_bound, delay_delta;
	tag local_projectile_group_tag;
	int16_t nearby_target_radius, exclude_nearby_target_radius; // cells
	tag promotion_unit_tag;
	uint8_t unused3[74];
	uint8_t unused3c;
	uint8_t use_accel; // 1: acceleration and bounce detonation rules apply
	// Run time, never converted.
	int16_t local_projectile_group_type;
	int16_t geometry_index;
	int16_t target_detonation_projectile_group_type;
	int16_t lightning_index;
	int16_t artifact_index;
	int16_t detonation_projectile_group_type;
	int16_t contrail_projectile_type;
	int16_t promotion_projectile_group_type;
	int16_t promoted_projectile_type;
	int16_t sound_indexes[NUMBER_OF_PROJECTILE_SOUNDS];
	int16_t collection_index;
	int16_t color_table_index;
	int16_t object_type;
};
static_assert(sizeof(projectile_definition) == PROJECTILE_DEFINITION_SIZE);

// projectile_group_part_definition.flags
enum : uint32_t
{
	_projectile_group_part_is_central_bit = 0,
	_projectile_group_part_is_on_ground_bit = 1,

	_projectile_group_part_is_central_flag = 1u << _projectile_group_part_is_central_bit,
	_projectile_group_part_is_on_ground_flag = 1u << _projectile_group_part_is_on_ground_bit
};

struct projectile_group_part_definition
{
	tag projectile_tag;
	uint32_t flags;
	int16_t count_lower_bound, count_delta;
	int16_t position_lower_bound, position_delta; // 8.8 fraction of the bounds object's height
	uint32_t obsolete;
	uint16_t appearing_fraction; // a draw above it takes the fail projectile
	int16_t unused;
	tag fail_projectile_tag;
	// Run time, never converted.
	int16_t fail_projectile_type;
	int16_t projectile_type;
};
static_assert(sizeof(projectile_group_part_definition) == PROJECTILE_GROUP_PART_SIZE);

// The 'prgr' record, byte-exact to the tag (projectile_group_definition_byte_swapping_data).
struct projectile_group_definition
{
	uint32_t flags; // not read
	int16_t number_of_parts; // 0..15 (a record claiming more is refused at load)
	int16_t pad;
	tag mesh_effect_tag;
	tag sound_tag;
	tag local_projectile_group_tag;
	int16_t unused[3];
	// Run time, never converted.
	int16_t local_projectile_group_type;
	int16_t mesh_effect_type;
	int16_t sound_index;
	projectile_group_part_definition parts[MAXIMUM_PARTS_PER_PROJECTILE_GROUP];
};
static_assert(sizeof(projectile_group_definition) == PROJECTILE_GROUP_DEFINITION_SIZE);

extern const byte_swap_code projectile_definition_byte_swapping_data[];
extern const byte_swap_code projectile_group_definition_byte_swapping_data[];

const projectile_definition *get_default_projectile_definition(void);
const projectile_group_definition *get_default_projectile_group_definition(void);
const projectile_group_part_definition *get_default_projectile_group_part_definition(void);
uint32_t get_projectile_definition_tag_header_user_data(void);
uint32_t get_projectile_group_definition_tag_header_user_data(void);
definition_globals *get_projectile_definitions(void);
definition_globals *get_projectile_group_definitions(void);
// A loaded definition; none for NONE or a type that is not loaded.
projectile_definition *get_projectile_definition(int16_t type);
projectile_group_definition *get_projectile_group_definition(int16_t type);

// Definition procedures of the two kinds.
void projectile_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	definition_dependency_callback callback, void *user);
void projectile_group_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	definition_dependency_callback callback, void *user);
bool postprocess_projectile_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
bool postprocess_projectile_group_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);

// ---------------------------------------------------------------- the record

struct projectile_data
{
	int16_t identifier; // the datum's
	uint16_t flags; // _projectile_..._flag of projectile_data
	int16_t type; // definition index, NONE for an object fade
	int16_t object_index;
	int16_t target_monster_index;
	int16_t owner_unit_index; // the owner unit's unit definition
	int16_t owner_monster_index; // the owner unit
	int16_t damage_scale; // 8.8
	int16_t ticks_since_last_contrail;
	int16_t contrail_count;
	int16_t lifespan; // ticks
	uint16_t contrail_frequency; // fraction of 65536
	uint16_t particle_system_density; // fraction of 65536
	int16_t delay; // ticks before it is shown
	world_point2d last_bounce_stain_position;
	int16_t lightning_index, lightning_identifier;
	world_point3d target_location;
	int16_t visible_projectile_group_type; // made when the delay ends
	int16_t original_owner_unit_index; // unit definition
	world_distance guided_speed;
	world_distance last_distance_to_target; // -1 unknown
	int16_t local_projectile_group_index;
	int16_t pad2;
};

struct new_projectile_data
{
	int16_t type;
	uint16_t flags; // projectile_data flags
	world_location3d location;
	int16_t damage_scale; // 8.8
	int16_t owner_monster_index;
	int16_t owner_projectile_index;
	int16_t owner_object_index;
	int16_t target_monster_index;
	world_point3d target_location; // with _projectile_has_valid_target_location_flag
};

// new_projectile_group_data.flags
enum : uint32_t
{
	_new_projectile_group_uses_vector_bit = 0,
	_new_projectile_group_uses_epicenter_as_origin_bit = 1,
	_new_projectile_group_has_masonary_source_bit = 2,
	_new_projectile_group_has_smoking_source_bit = 3,
	_new_projectile_group_cannot_detonate_bit = 4,
	_new_projectile_group_detonate_explosives_bit = 5,
	_new_projectile_group_central_bit = 6,
	_new_projectile_group_delayed_bit = 7,
	_new_projectile_group_no_blood_bit = 8
};

struct new_projectile_group_data
{
	uint32_t flags; // 1 << _new_projectile_group_..._bit
	int16_t type;
	int16_t owner_object_index;
	int16_t bounds_object_index;
	int16_t owner_monster_index;
	world_point3d epicenter;
	int32_t velocity;
	world_vector3d vector;
};

// ---------------------------------------------------------------- life cycle

void initialize_projectiles(void);
void initialize_projectiles_for_new_map(void);
void dispose_projectiles_from_old_map(void);
void initialize_internal_projectiles_for_new_map(void);
// The flight sequence of every loaded definition, until the sprite cache had to purge.
void preload_projectile_sequences(void);

datum_globals *get_projectile_data_array(void);
projectile_data *get_projectile_data(int16_t projectile_index); // none for a free slot or a bad index
// None once the slot is free or holds another projectile.
projectile_data *get_projectile_data_by_identifier(int16_t projectile_index, int16_t identifier);
int16_t get_projectile_count(void); // one more than the highest slot in use
int16_t get_masonry_debris_projectile_type(void); // 'indc', NONE when the map has none
int16_t get_smoke_projectile_type(void); // 'inst'

// ---------------------------------------------------------------- the rules

int16_t new_projectile(new_projectile_data *data); // the projectile or NONE
void new_projectile_group(const new_projectile_group_data *data);
int16_t new_projectile_group_part(const new_projectile_group_data *data, int16_t position_lower_bound, int16_t position_delta,
	int16_t projectile_type, uint32_t flags, bool dont_create_blood);
// `epicenter` may be none (the middle of the projectile's object).
void detonate_projectile(const world_point3d *epicenter, int32_t velocity, int16_t projectile_index, int16_t obstacle_object_index,
	bool remains_after_detonation);
void promote_projectile(int16_t projectile_index);
void sleep_projectile(int16_t projectile_index);
// The projectile made from a dormant object, or NONE.
int16_t wake_projectile(int16_t object_index, int16_t new_owner_unit_index);
// A projectile's or dormant projectile's reaction to damage; true when it
// was destroyed or detonated.
bool accelerate_projectile(const damage_definition *definition, damage_data *data, int16_t object_index);
// Fades the object out (`out`) or in after `delay_ticks`; the fade's
// projectile or NONE.
int16_t fade_object(bool out, int16_t object_index, int16_t delay_ticks, int16_t fade_ticks);
// Deletes a projectile and its object.
void remove_projectile(int16_t projectile_index);

// The object of a unit (NONE none), through the units' hooks.
int16_t projectile_monster_object_index(int16_t monster_index);
// A unit shown again by its projectile (a detonation that makes its owner
// visible, the end of its fade): its invisibility ends, and from game-play
// version 1710 its height is updated. NONE: nothing.
void reveal_projectile_owner(int16_t monster_index);

// A dying unit stops owning and being the target of every projectile.
void orphan_monster_projectiles(int16_t monster_index, uint16_t flags);

// The marker type projectile (registered with the markers at start-up).
int16_t new_projectile_from_marker(marker_data *marker);
void new_projectile_palette_entry(marker_palette_entry *entry);

// Once a tick (projectile_update.cpp).
void update_projectiles(void);

// ---------------------------------------------------------------- hooks

// What projectiles ask of the units (registered in units_registration.cpp).
// Defaults: no unit exists, nothing is done to one and no unit is made.
struct projectile_monster_info
{
	int16_t identifier;
	int16_t unit_type; // the unit definition (an owner's owner_unit_index)
	int16_t object_index;
	int16_t mana, maximum_mana; // 8.8; the maximum of its monster definition
	uint16_t origin_flags; // _projectile_originated_from_..._flag of its state
};

struct projectile_unit_hooks
{
	// false when no unit lives in that slot.
	bool (*get_monster_info)(int16_t monster_index, projectile_monster_info *info);
	void (*set_monster_mana)(int16_t monster_index, int16_t mana);
	// Clears the unit's invisibility flags and shows its object.
	void (*make_monster_visible)(int16_t monster_index);
	void (*update_monster_location_height)(int16_t monster_index);
	// The player of a unit definition (NONE none), and that player's flags.
	int16_t (*unit_definition_player_index)(int16_t unit_type);
	uint32_t (*player_flags)(int16_t player_index);
	// new_monster_at_location with the state of `origin_flags`; the unit or NONE.
	int16_t (*new_monster_at_location)(tag unit_tag, const world_location3d *location, int16_t player_index, uint16_t origin_flags);
	void (*register_monster_died_proc)(void (*proc)(int16_t monster_index, uint16_t flags));
};

void register_projectile_unit_hooks(const projectile_unit_hooks *hooks);

// What projectiles ask of world modules built later: mesh effects, fire,
// wind and weather, local projectile groups and flags. Defaults: no mesh
// effect, no fire, no wind, no rain, no local group, no flag to reclaim.
struct projectile_world_hooks
{
	// A mesh effect of `type` started at the object.
	void (*new_mesh_effect)(int16_t type, int16_t object_index);
	void (*try_to_start_fire)(int16_t owner_unit_index, int16_t owner_monster_index, int16_t owner_monster_identifier, int32_t cell_x,
		int32_t cell_y);
	void (*get_wind_velocity)(world_vector3d *velocity);
	// particle_system_intensity at a point, a fraction of 65536.
	uint16_t (*particle_system_intensity)(const world_point2d *point);
	// A local projectile group of `type` around `center` following
	// `object_index` with `color_table_index`; its index or NONE.
	int16_t (*new_local_projectile_group)(int16_t type, const world_point3d *center, int16_t object_index, int16_t color_table_index);
	// A flag object gone dormant is handed back to the flags.
	void (*reclaim_flag)(int16_t object_index);
};

void register_projectile_world_hooks(const projectile_world_hooks *hooks);

// ---------------------------------------------------------------- the world digest

// Every live projectile's fields, in slot order.
void add_projectiles_to_world_digest(world_digest *digest);
