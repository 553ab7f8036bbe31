// local_projectile_groups: the world's particle effects.
//
// A group ('lpgr' definition) is a centre, which may follow an object, with
// a target number of particles it keeps alive, a life of starting up,
// running and ending with transitions of opacity, number and scale, and an
// optional motion model ('phys', local_physics.h) that moves its particles.
// Particles animate through a sequence of the group's collection, play the
// sequence's sounds and are handed to the renderer as sprites, with
// reflections and shadows. The world, units, projectiles, fire, weather,
// media and map actions create and steer groups.
//
// Local, never lock step: every draw is local_random, nothing here is in the
// world digest and no rule of the game reads a group. Groups are simulated
// from the renderer's surface-list pass (build_local_projectiles_surface_
// list), by the game ticks the frame covers, at most six; groups nobody can
// see are not simulated unless they ask to be. A machine that never draws
// (the headless runner) may run the pass with no region: everything but the
// drawing happens.
//
// Lifetimes: the two data arrays ("local proj grps", 256; "local projs",
// 768) and the two definition kinds are declared once
// (initialize_local_projectiles) and emptied at every map start; a group
// lives from new_local_projectile_group until its ending is over (or its
// map ends); a particle until it expires, completes, leaves the mesh or its
// group goes. Particles form a singly linked list per group, newest first.
//
// Update order, per group and frame: follow the central object, opacity and
// visibility, the life step (which may delete the group), particles made up
// to the target, each particle moved, then drawn.
//
// Guards: a start-up or ending transition of 0 ticks is over at once; a
// particle expiration of 0 is expired at once (fade-ins show it whole, fade-
// outs not at all).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "local_physics.h"
#include "world_math.h"

struct datum_globals;
struct definition_globals;
struct marker_data;
struct marker_palette_entry;
struct mesh_region;
struct view_data;

enum
{
	MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP = 256,
	MAXIMUM_LOCAL_PROJECTILES_PER_MAP = 768,
	MAXIMUM_LOCAL_PROJECTILE_GROUP_DEFINITIONS_PER_MAP = 128,
	LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE = 128,
	LOCAL_PROJECTILE_GROUP_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_ELAPSED_TICKS_PER_UPDATE = 6,
	MINIMUM_LOCAL_PROJECTILE_VIEW_DEPTH = 34, // world units in front of the camera
	HALF_GROUP_OPACITY = 32768
};

// ---------------------------------------------------------------- the group definition ('lpgr')

// local_projectile_group_definition.flags
enum : uint32_t
{
	_group_projectiles_never_get_recreated_bit = 0, // a deleted particle lowers the target number
	_group_projectiles_affected_by_wind_bit,
	_group_projectiles_deleted_when_it_hits_the_ground_bit,
	_group_projectiles_deleted_after_time_expires_bit,
	_group_projectiles_deleted_after_animation_completes_bit,
	_group_projectiles_does_not_animate_bit,
	_group_has_startup_transition_bit,
	_group_has_finite_duration_bit,
	_group_has_ending_transition_bit,
	_group_startup_transition_affects_transparency_bit,
	_group_startup_transition_affects_target_number_bit,
	_group_always_update_physics_bit, // updated even when not visible
	_group_particles_stay_relative_to_the_center_bit,
	_group_ending_transition_affects_transparency_bit,
	_group_ending_transition_affects_target_number_bit,
	_group_ending_transition_stop_creating_particles_bit,
	_group_delete_after_particles_are_gone_bit,
	_group_startup_transition_affects_horizontal_scale_bit,
	_group_startup_transition_affects_vertical_scale_bit,
	_group_ending_transition_affects_horizontal_scale_bit,
	_group_ending_transition_affects_vertical_scale_bit,
	_group_projectiles_are_created_symmetrically_bit,
	_group_projectiles_dont_respect_height_above_ground_bit,
	_group_projectiles_always_start_at_first_animation_frame_bit,
	_group_casts_reflections_bit,
	_group_is_media_surface_effect_bit,
	_group_update_per_tick_bit,
	_group_uses_owner_color_table_index_bit,
	NUMBER_OF_LOCAL_PROJECTILE_GROUP_DEFINITION_FLAGS,

	_group_projectiles_never_get_recreated_flag = 1u << _group_projectiles_never_get_recreated_bit,
	_group_projectiles_affected_by_wind_flag = 1u << _group_projectiles_affected_by_wind_bit,
	_group_projectiles_deleted_when_it_hits_the_ground_flag = 1u << _group_projectiles_deleted_when_it_hits_the_ground_bit,
	_group_projectiles_deleted_after_time_expires_flag = 1u << _group_projectiles_deleted_after_time_expires_bit,
	_group_projectiles_deleted_after_animation_completes_flag = 1u << _group_projectiles_deleted_after_animation_completes_bit,
	_group_projectiles_does_not_animate_flag = 1u << _group_projectiles_does_not_animate_bit,
	_group_has_startup_transition_flag = 1u << _group_has_startup_transition_bit,
	_group_has_finite_duration_flag = 1u << _group_has_finite_duration_bit,
	_group_has_ending_transition_flag = 1u << _group_has_ending_transition_bit,
	_group_startup_transition_affects_transparency_flag = 1u << _group_startup_transition_affects_transparency_bit,
	_group_startup_transition_affects_target_number_flag = 1u << _group_startup_transition_affects_target_number_bit,
	_group_always_update_physics_flag = 1u << _group_always_update_physics_bit,
	_group_particles_stay_relative_to_the_center_flag = 1u << _group_particles_stay_relative_to_the_center_bit,
	_group_ending_transition_affects_transparency_flag = 1u << _group_ending_transition_affects_transparency_bit,
	_group_ending_transition_affects_target_number_flag = 1u << _group_ending_transition_affects_target_number_bit,
	_group_ending_transition_stop_creating_particles_flag = 1u << _group_ending_transition_stop_creating_particles_bit,
	_group_delete_after_particles_are_gone_flag = 1u << _group_delete_after_particles_are_gone_bit,
	_group_startup_transition_affects_horizontal_scale_flag = 1u << _group_startup_transition_affects_horizontal_scale_bit,
	_group_startup_transition_affects_vertical_scale_flag = 1u << _group_startup_transition_affects_vertical_scale_bit,
	_group_ending_transition_affects_horizontal_scale_flag = 1u << _group_ending_transition_affects_horizontal_scale_bit,
	_group_ending_transition_affects_vertical_scale_flag = 1u << _group_ending_transition_affects_vertical_scale_bit,
	_group_projectiles_are_created_symmetrically_flag = 1u << _group_projectiles_are_created_symmetrically_bit,
	_group_projectiles_dont_respect_height_above_ground_flag = 1u << _group_projectiles_dont_respect_height_above_ground_bit,
	_group_projectiles_always_start_at_first_animation_frame_flag = 1u << _group_projectiles_always_start_at_first_animation_frame_bit,
	_group_casts_reflections_flag = 1u << _group_casts_reflections_bit,
	_group_is_media_surface_effect_flag = 1u << _group_is_media_surface_effect_bit,
	_group_update_per_tick_flag = 1u << _group_update_per_tick_bit,
	_group_uses_owner_color_table_index_flag = 1u << _group_uses_owner_color_table_index_bit
};
static_assert(NUMBER_OF_LOCAL_PROJECTILE_GROUP_DEFINITION_FLAGS == 28);

// transfer_mode: a particle's opacity over its life.
enum : int16_t
{
	_transfer_mode_normal = 0,
	_transfer_mode_fade_in_over_time,
	_transfer_mode_fade_in_over_animation,
	_transfer_mode_fade_out_over_time,
	_transfer_mode_fade_out_over_animation,
	NUMBER_OF_LOCAL_PROJECTILE_TRANSFER_MODES
};

// visibility_type: who sees a group attached to a unit.
enum : uint8_t
{
	_visible_to_everyone = 0,
	_visible_to_owner_only,
	_visible_to_owner_team_only,
	_visible_to_owner_allies_only,
	_visible_to_owner_enemies_only,
	NUMBER_OF_LOCAL_PROJECTILE_VISIBILITY_TYPES
};

enum
{
	NUMBER_OF_LOCAL_PROJECTILE_GROUP_SEQUENCES = 2, // the particle's, the stain's (-1 none)
	LOCAL_PROJECTILE_GROUP_DEFINITION_UNUSED_WORDS = 19
};

// Byte-exact to the tag (big-endian there). Pairs of a lower bound and a
// delta give lower + local_random_below(delta). Scales and rates 8.8, times
// in ticks, distances in world units.
struct local_projectile_group_definition
{
	uint32_t flags;
	tag collection_reference_tag; // 'core'
	tag physics_tag; // 'phys', NONE_TAG for none
	int16_t sequence_indexes[NUMBER_OF_LOCAL_PROJECTILE_GROUP_SEQUENCES];
	int16_t scale_lower_bound, scale_delta;
	int16_t animation_rate_lower_bound, animation_rate_delta; // multiplies the sequence's ticks per frame
	int16_t target_number_lower_bound, target_number_delta;
	int32_t radius_lower_bound, radius_delta; // where particles appear
	int32_t expiration_time_lower_bound, expiration_time_delta; // also the converging time
	int16_t transfer_mode;
	int16_t height_offset; // added to the centre's height
	int16_t startup_transition_time_lower_bound, startup_transition_time_delta;
	int16_t ending_transition_time_lower_bound, ending_transition_time_delta;
	int32_t duration_lower_bound, duration_delta; // ticks of running
	int16_t starting_hscale0, starting_hscale1, starting_vscale0, starting_vscale1;
	int16_t ending_hscale0, ending_hscale1, ending_vscale0, ending_vscale1;
	uint8_t visibility_type;
	uint8_t unused_char;
	int16_t unused[LOCAL_PROJECTILE_GROUP_DEFINITION_UNUSED_WORDS];
	// Filled at load.
	int16_t collection_reference_index, collection_index, color_table_index, physics_index;
};
static_assert(sizeof(local_projectile_group_definition) == LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE);

extern const byte_swap_code local_projectile_group_definition_byte_swapping_data[];

// Stored bytes (LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE) to the host record and back.
void decode_local_projectile_group_definition(const uint8_t *stored, local_projectile_group_definition *definition);
void encode_local_projectile_group_definition(const local_projectile_group_definition *definition, uint8_t *stored);

definition_globals *get_local_projectile_group_definitions(void);
// No collection, no physics, scale and animation rate 1.0, a target of 1.
const local_projectile_group_definition *get_default_local_projectile_group_definition(void);
int32_t get_local_projectile_group_definition_tag_header_user_data(void);
// The map's record of a type, or none for NONE or a bad index.
const local_projectile_group_definition *get_local_projectile_group_definition(int16_t type);
// Reports the 'core' collection reference.
void local_projectile_group_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
// Loads the collection reference (which must have the first sequence) and
// the physics; false when either cannot load.
bool postprocess_local_projectile_group_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index,
	void *definition);

// ---------------------------------------------------------------- groups and particles

// local_projectile_group_data.flags
enum : uint8_t
{
	_group_is_never_visible_bit = 0,
	_group_is_internal_fire_group_bit = 1,
	_group_is_never_visible_flag = 1 << _group_is_never_visible_bit,
	_group_is_internal_fire_group_flag = 1 << _group_is_internal_fire_group_bit
};

// local_projectile_group_data.state
enum : uint8_t
{
	_state_starting_up = 0,
	_state_running,
	_state_ending,
	NUMBER_OF_LOCAL_PROJECTILE_GROUP_STATES
};

struct local_projectile_group_data
{
	int16_t identifier;
	uint8_t flags;
	uint8_t state;
	int16_t type; // definition index
	int16_t target_number; // -1: no particles are added (stationary particles)
	int16_t current_number;
	int16_t first_projectile_index; // newest first, -1 none
	world_point3d center;
	world_rectangle2d bounds;
	int32_t duration; // ticks of running left
	int16_t startup_transition_time, ending_transition_time;
	int16_t central_object_index, central_object_identifier; // the object followed, -1 none
	int16_t color_table_index;
	int16_t bounds_radius, bounds_height0, bounds_height1; // radius -1: no bounds
	world_point3d bounds_position;
	uint16_t group_opacity; // 65535 full
	angle yaw;
	int16_t monster_index; // the unit whose effect it is, -1 none
	int16_t transition_ticks_elapsed;
};

// local_projectile_data.flags
enum : uint8_t
{
	_local_projectile_horizontally_mirrored_bit = 0,
	_local_projectile_vertically_mirrored_bit = 1,
	_local_projectile_animates_backwards_bit = 2,
	_local_projectile_yaw_follows_velocity_bit = 3,
	_local_projectile_horizontally_mirrored_flag = 1 << _local_projectile_horizontally_mirrored_bit,
	_local_projectile_vertically_mirrored_flag = 1 << _local_projectile_vertically_mirrored_bit,
	_local_projectile_animates_backwards_flag = 1 << _local_projectile_animates_backwards_bit,
	// A linear particle's yaw is the direction of its horizontal velocity,
	// taken where it is drawn (local_projectile_yaw), not every tick.
	_local_projectile_yaw_follows_velocity_flag = 1 << _local_projectile_yaw_follows_velocity_bit
};

struct local_projectile_data
{
	int16_t identifier;
	int16_t owner_index, owner_identifier; // the group
	int16_t next_projectile_index; // -1 at the end
	physics_param_block physics;
	world_point3d offset; // from the group's centre
	angle yaw;
	int16_t scale; // 8.8
	uint8_t sequence_index, frame_index, phase, ticks_per_frame, view_index, flags;
	int16_t permutation_index;
	int32_t ticks_elapsed, expiration_time;
	world_location3d sound_location;
};

// The three transition times are not read: the definition decides them.
struct new_local_projectile_group_data
{
	int16_t type;
	uint8_t flags; // _group_is_never_visible_flag, _group_is_internal_fire_group_flag
	world_point3d center;
	int32_t duration;
	int16_t startup_transition_time, ending_transition_time;
	int16_t central_object_index, central_object_identifier; // -1 none
	int16_t bounds_object_index, bounds_object_identifier; // -1 none
	uint16_t group_opacity; // 65535 full
	angle yaw;
	int16_t color_table_index; // -1 none
};

struct new_local_projectile_data
{
	int16_t owner_index, owner_identifier;
	uint8_t flags;
	angle yaw;
	world_point3d offset;
	physics_param_block initial_physics;
};

// ---------------------------------------------------------------- life

void initialize_local_projectiles(void);
void initialize_local_projectiles_for_new_map(void);
void dispose_local_projectiles_from_old_map(void);

datum_globals *get_local_projectile_group_data_array(void);
datum_globals *get_local_projectile_data_array(void);
// None for a free slot or a bad index.
local_projectile_group_data *get_local_projectile_group(int16_t group_index);
local_projectile_data *get_local_projectile(int16_t projectile_index);

// ---------------------------------------------------------------- making and steering groups

// The group's index, or -1 (type -1, the centre off the mesh, a missing
// central object, the array full, or local effects switched off).
int16_t new_local_projectile_group(const new_local_projectile_group_data *data);
// For markers of the local projectile group type: the group takes the
// marker's identifier and the marker the group's index. -1 for an invisible
// marker or a palette entry without a loaded tag.
int16_t new_local_projectile_group_from_marker(marker_data *marker);
// Loads the entry's 'lpgr' tag into its tag_index.
void new_local_projectile_group_palette_entry(marker_palette_entry *entry);
// Map actions name groups by identifier; the number found.
int16_t local_projectile_group_identifiers_to_local_projectile_group_indexes(const int16_t *identifiers, int16_t *indexes,
	int16_t count);

void turn_local_projectile_group_off(int16_t group_index);
void set_local_projectile_group_target_number(int16_t group_index, int16_t target_number);
void set_local_projectile_group_opacity(int16_t group_index, uint16_t opacity);
void set_local_projectile_group_central_object(int16_t group_index, int16_t object_index, int16_t object_identifier);
void set_local_projectile_group_center(int16_t group_index, const world_point3d *center);
void move_local_projectile_group(int16_t group_index, const world_point3d *center);
// One particle at a world point (media effects, splashes); the group stops
// adding particles of its own.
void create_stationary_projectile(int16_t group_index, const world_point3d *point);
void delete_local_projectile_group(int16_t group_index);

// ---------------------------------------------------------------- the frame

// The renderer's pass, once a frame: updates every group by the view's
// game_ticks_elapsed (clamped to 0..6) and hands the visible particles to
// the renderer. `region` none: nothing is drawn.
void build_local_projectiles_surface_list(const view_data *view, mesh_region *region);
// After a saved game is restored.
void saved_game_update_local_projectile_groups(int16_t game_ticks);

// ---------------------------------------------------------------- internal steps (exposed for tests)

// Makes target - current particles (none when that is not positive).
void maintain_target_number_of_projectiles(int16_t group_index, int16_t target_number);
int16_t new_local_projectile(const new_local_projectile_data *data);
void delete_local_projectile(int16_t projectile_index);
// Returns true when the particle was deleted.
bool update_local_projectile(int16_t projectile_index, int16_t group_index, int16_t ticks);
// The group's life step: opacity, target and scales are adjusted in place
// (scales -1: the particle's own). True when the group was deleted.
bool handle_local_projectile_group_states(int16_t group_index, int16_t ticks, uint16_t *opacity, int16_t *target_number,
	int16_t *hscale, int16_t *vscale);

// ---------------------------------------------------------------- drawing (the world's half)

// One particle as the renderer is to draw it: everything the world decides.
// The renderer's half (the view-space transform and the 34-unit cut,
// surfaces from its memory pool, the landscape overlay of the shadow) takes
// it from here.
struct local_projectile_sprite
{
	int16_t group_index, projectile_index;
	world_point3d position; // world: a media surface effect lies on the media
	bool reflection; // mirrored about the media surface
	bool shadow_only; // the cell only casts shadows into the frame
	bool media_surface_effect;
	int16_t collection_index, color_table_index;
	int16_t sequence_index, frame_index, view_index;
	int16_t bitmap_instance_index;
	uint16_t opacity; // 65535 opaque
	bool mirror_horizontal, mirror_vertical, upside_down;
	int16_t horizontal_scale, vertical_scale; // 8.8
	bool directed; // drawn as triangles along `direction`
	world_vector3d direction;
	int16_t shadow_map_index; // -1: no shadow
	world_distance height_above_ground;
};

// Fills the sprite of a particle for a view; false when it is not drawn (a
// particle below the landscape of a group that respects it, a missing
// sequence or frame, a directed bitmap without a model that points it).
bool build_local_projectile_sprite(const view_data *view, bool reflection, bool shadow_only, int16_t group_index,
	int16_t projectile_index, uint16_t group_opacity, int16_t hscale, int16_t vscale, local_projectile_sprite *sprite);
// A particle's opacity by its group's transfer mode (65535 opaque).
uint16_t local_projectile_transfer_opacity(const local_projectile_group_definition *definition, const local_projectile_data *particle);

// ---------------------------------------------------------------- switching local effects off

// Off: no group is made and the frame pass does nothing (the headless
// runner's --no-local-effects, to show the lock step does not depend on
// them). On by default.
void set_local_projectile_groups_enabled(bool enabled);
bool local_projectile_groups_enabled(void);

// ---------------------------------------------------------------- hooks

// How a unit stands to the local player, for a group's visibility type.
struct local_projectile_monster_relation
{
	bool owned_by_local_player;
	bool ignores_user_commands;
	bool on_local_team;
	bool allied_with_local_team;
};

// What groups need of the units (registered from units_registration.cpp).
// Defaults: every cell clearly seen, no unit, nothing to forget.
struct local_projectile_unit_hooks
{
	// The local player's current visibility of a cell: bit 0 seen, bit 1 clearly seen.
	uint8_t (*local_cell_visibility)(int32_t cell_x, int32_t cell_y);
	// The unit's current_local_projectile_group_index becomes -1 when it is
	// `group_index`; true when it was.
	bool (*forget_monster_local_projectile_group)(int16_t monster_index, int16_t group_index);
	// False when there is no such unit.
	bool (*monster_relation_to_local_player)(int16_t monster_index, local_projectile_monster_relation *relation);
};
void register_local_projectile_unit_hooks(const local_projectile_unit_hooks *hooks);

