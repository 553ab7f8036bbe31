// objects: every thing in the world with a position and a sprite.
//
// A unit's body, a projectile, a piece of scenery and a flag are each an
// object: a record of the "object" data array, linked into the object list
// of the mesh cell it stands in (mesh_cell.first_object_index, then
// next_object_index; new and moved objects go at the head). This module
// creates and deletes objects, keeps the cell lists, animates their
// sprites, applies damage to their vitality and moves free-flying objects
// (projectiles) with gravity, bounces and collisions. Units move by their
// own routines but share the record, the cell lists and the damage rule.
// Object definitions ('obje') give the physical constants of each kind.
//
// Lifetimes: the array and the 'obje' kind are declared once
// (initialize_objects); both are emptied at every map start, the array with
// the capacity of the game-play version (4096 at 1300, else 8192). An
// object lives from new_object to delete_object or replace_object.
//
// Invariants: an object other than a parasite is in exactly one cell list,
// that of the cell of its position; a parasite (carried by another object,
// parasitic_object_index of its host) is in none until a move of its host
// relinks it (from game-play version 1701). Identifiers are the array's
// identifiers negated.
//
// Lock step: everything here is part of the world, except the flags of
// _object_local_flags (selection, highlighting, the local team's view of a
// magically invisible unit) and the sounds.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "damage.h"
#include "data_arrays.h"
#include "world_math.h"

struct definition_globals;

enum
{
	MAXIMUM_OBJECTS_PER_MAP = 8192,
	MAXIMUM_OBJECTS_PER_MAP_13 = 4096, // at game-play version 1300
	MAXIMUM_OBJECT_DEFINITIONS_PER_MAP = 256,
	OBJECT_DEFINITION_SIZE = 64,
	OBJECT_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_OBJECT_HEIGHT_ADJUSTMENT_PER_TICK = 32,
	MINIMUM_OBJECT_VELOCITY = 5,
	STEEP_SLOPE_CUTOFF = 12288,
	OBJECT_MESH_EDGE_MARGIN = 992, // world units a moving object keeps from the mesh's edge
	OBJECT_AT_REST_VELOCITY = 4, // |i| + |j| + |k| at or below it after a ground hit: at rest
	NUMBER_OF_EFFECT_MODIFIERS = 16,
	NUMBER_OF_USED_EFFECT_MODIFIERS = 9
};

// object_data.owner
enum object_owner : int8_t
{
	_object_is_garbage,
	_object_is_scenery,
	_object_is_monster,
	_object_is_projectile,
	_object_is_dormant_projectile,
	_object_is_special_projectile,
	_object_is_flag,
	_object_is_monster_placeholder,
	_object_is_local_projectile_group_placeholder,
	_object_is_sound_source_placeholder,
	_object_is_observer_placeholder,
	NUMBER_OF_OBJECT_OWNERS
};

// object_data.flags
enum : uint32_t
{
	_object_animation_new_frame_bit = 0,
	_object_animation_key_frame_bit = 1,
	_object_animation_last_frame_bit = 2,
	_object_animation_transfer_mode_finished_bit = 3,
	_object_on_ground_bit = 4,
	_object_on_media_bit = 5,
	_object_partially_under_media_bit = 6,
	_object_wholly_under_media_bit = 7,
	_object_at_rest_bit = 8,
	_object_is_invisible_bit = 9,
	_object_is_solid_bit = 10,
	_object_floats_on_land_bit = 11,
	_object_floats_on_media_bit = 12,
	_object_is_permeable_bit = 13,
	_object_is_media_surface_effect_bit = 14,
	_object_cannot_be_accelerated_bit = 15,
	_object_is_selected_bit = 16,
	_object_is_horizontally_mirrored_bit = 17,
	_object_is_vertically_mirrored_bit = 18,
	_object_animates_backwards_bit = 19,
	_object_is_flag_bit = 20,
	_object_has_no_shadow_bit = 21,
	_object_must_be_included_in_explosions_bit = 22,
	_object_pausing_for_obstacle_to_move_bit = 23,
	_object_cannot_collide_with_mesh_bit = 24,
	_object_was_chosen_to_take_damage_bit = 25,
	_object_respects_monster_visibility_bit = 26,
	_object_invisible_on_overhead_map_bit = 27,
	_object_is_rendered_transparently_bit = 28,
	_object_is_not_rendered_bit = 29,
	_object_is_attack_highlighted_bit = 30,
	_object_is_mouseover_highlighted_bit = 31,

	_object_animation_new_frame_flag = 1u << _object_animation_new_frame_bit,
	_object_animation_key_frame_flag = 1u << _object_animation_key_frame_bit,
	_object_animation_last_frame_flag = 1u << _object_animation_last_frame_bit,
	_object_animation_transfer_mode_finished_flag = 1u << _object_animation_transfer_mode_finished_bit,
	_object_on_ground_flag = 1u << _object_on_ground_bit,
	_object_on_media_flag = 1u << _object_on_media_bit,
	_object_partially_under_media_flag = 1u << _object_partially_under_media_bit,
	_object_wholly_under_media_flag = 1u << _object_wholly_under_media_bit,
	_object_at_rest_flag = 1u << _object_at_rest_bit,
	_object_is_invisible_flag = 1u << _object_is_invisible_bit,
	_object_is_solid_flag = 1u << _object_is_solid_bit,
	_object_floats_on_land_flag = 1u << _object_floats_on_land_bit,
	_object_floats_on_media_flag = 1u << _object_floats_on_media_bit,
	_object_is_permeable_flag = 1u << _object_is_permeable_bit,
	_object_is_media_surface_effect_flag = 1u << _object_is_media_surface_effect_bit,
	_object_cannot_be_accelerated_flag = 1u << _object_cannot_be_accelerated_bit,
	_object_is_selected_flag = 1u << _object_is_selected_bit,
	_object_is_horizontally_mirrored_flag = 1u << _object_is_horizontally_mirrored_bit,
	_object_is_vertically_mirrored_flag = 1u << _object_is_vertically_mirrored_bit,
	_object_animates_backwards_flag = 1u << _object_animates_backwards_bit,
	_object_is_flag_flag = 1u << _object_is_flag_bit,
	_object_has_no_shadow_flag = 1u << _object_has_no_shadow_bit,
	_object_must_be_included_in_explosions_flag = 1u << _object_must_be_included_in_explosions_bit,
	_object_pausing_for_obstacle_to_move_flag = 1u << _object_pausing_for_obstacle_to_move_bit,
	_object_cannot_collide_with_mesh_flag = 1u << _object_cannot_collide_with_mesh_bit,
	_object_was_chosen_to_take_damage_flag = 1u << _object_was_chosen_to_take_damage_bit,
	_object_respects_monster_visibility_flag = 1u << _object_respects_monster_visibility_bit,
	_object_invisible_on_overhead_map_flag = 1u << _object_invisible_on_overhead_map_bit,
	_object_is_rendered_transparently_flag = 1u << _object_is_rendered_transparently_bit,
	_object_is_not_rendered_flag = 1u << _object_is_not_rendered_bit,
	_object_is_attack_highlighted_flag = 1u << _object_is_attack_highlighted_bit,
	_object_is_mouseover_highlighted_flag = 1u << _object_is_mouseover_highlighted_bit,

	_object_animation_flags = 0x0000000fu, // bits 0-3
	_object_movement_flags = 0x000001f0u, // bits 4-8
	// This machine's selection and highlighting, and how a magically
	// invisible unit is drawn for this machine's team: never part of the world.
	_object_local_flags = _object_is_selected_flag | _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag
		| _object_is_rendered_transparently_flag | _object_is_not_rendered_flag
};

// object_data.extra_flags
enum : uint16_t
{
	_object_is_being_carried_extra_bit = 0,
	_object_is_being_carried_extra_flag = 1 << _object_is_being_carried_extra_bit
};

// Transfer modes (fades and shrinks of an object's sprite).
enum : int16_t
{
	_transfer_mode_none,
	_transfer_mode_transparent_fade_out,
	_transfer_mode_transparent_fade_in,
	_transfer_mode_shrink_out,
	_transfer_mode_shrink_in,
	_transfer_mode_transparent_appearing,
	_transfer_mode_transparent_disappearing,
	_transfer_mode_transparent_cycle,
	NUMBER_OF_TRANSFER_MODES
};

struct object_data
{
	int16_t identifier; // the array's identifier negated
	int16_t scale; // 8.8
	uint32_t flags;
	world_location3d location;
	int16_t radius, height0, height1; // collision cylinder, relative to z
	int16_t owner_index; // in the owner's module
	int8_t owner; // object_owner
	int8_t animating_scenery_index;
	uint8_t shape_collection_index, shape_sequence_index; // sequence 255: none yet
	uint8_t color_table_index, color_table_permutation;
	int8_t shape_frame_index, shape_view_index;
	int8_t tracking_priority;
	int8_t transfer_mode, transfer_phase, transfer_period;
	int16_t next_object_index; // in the same cell, -1 at the end
	int16_t parasitic_object_index; // carried along, -1 none
	int16_t transparent_object_index; // never collided with, -1 none
	int8_t geometry_index; // -1 none
	uint8_t dormant_proj_flags;
	// (rate x the sequence's ticks per frame) >> 8, at least 1: wider than
	// 8 bits for slow sequences (a sequence of 256 ticks at rate 1.0 gives 256).
	int32_t shape_phase, shape_ticks_per_frame;
	int16_t state; // -1 at creation
	int16_t type; // object definition index
	int16_t vitality, maximum_vitality; // 8.8
	int16_t desired_height_above_ground;
	uint16_t extra_flags;
	int16_t expiry;
	int16_t original_owner_unit_index; // -1 at creation
};

enum : uint8_t
{
	NO_SHAPE_SEQUENCE = 255
};

// new_object_data.flags
enum : uint16_t
{
	_new_object_on_ground_bit = 0,
	_new_object_relative_to_ground_bit = 1,

	_new_object_on_ground_flag = 1 << _new_object_on_ground_bit,
	_new_object_relative_to_ground_flag = 1 << _new_object_relative_to_ground_bit
};

struct new_object_data
{
	uint16_t flags;
	int16_t type;
	int16_t owner;
	int16_t owner_index;
	int16_t tracking_priority;
	int16_t scale; // 8.8
	world_location3d location; // clamped to the mesh by new_object
	int16_t collection_index;
	int16_t color_table_index;
};

// ---------------------------------------------------------------- object definitions ('obje')

enum : uint16_t
{
	_draw_selection_box_bit = 0,
	_draw_vitality_box_bit = 1,
	_maintains_constant_height_above_ground_bit = 2,
	_ignore_model_and_object_collisions_bit = 3,
	_object_definition_is_solid_bit = 4,
	_object_cannot_be_deflected_bit = 5,
	_object_ignores_area_of_effect_damage_bit = 6,
	_object_not_accelerated_by_damage_bit = 7,

	_draw_selection_box_flag = 1 << _draw_selection_box_bit,
	_draw_vitality_box_flag = 1 << _draw_vitality_box_bit,
	_maintains_constant_height_above_ground_flag = 1 << _maintains_constant_height_above_ground_bit,
	_ignore_model_and_object_collisions_flag = 1 << _ignore_model_and_object_collisions_bit,
	_object_definition_is_solid_flag = 1 << _object_definition_is_solid_bit,
	_object_cannot_be_deflected_flag = 1 << _object_cannot_be_deflected_bit,
	_object_ignores_area_of_effect_damage_flag = 1 << _object_ignores_area_of_effect_damage_bit,
	_object_not_accelerated_by_damage_flag = 1 << _object_not_accelerated_by_damage_bit
};

enum
{
	_effect_modifier_close_range_physical_damage,
	_effect_modifier_long_range_physical_damage,
	_effect_modifier_explosive_damage,
	_effect_modifier_electrical_damage,
	_effect_modifier_magical_damage,
	_effect_modifier_paralysis,
	_effect_modifier_stone,
	_effect_modifier_gas,
	_effect_modifier_confusion
};

// Byte-exact to the tag; every field 16-bit (object_definition_byte_swapping_data).
struct object_definition
{
	uint16_t flags;
	int16_t gravity; // added to the vertical velocity each tick
	int16_t elasticity; // 8.8 of the velocity kept after a bounce
	int16_t terminal_velocity; // 0: none
	int16_t maximum_vitality, maximum_vitality_delta; // 8.8
	int16_t scale_lower_bound, scale_delta; // 8.8
	int16_t effect_modifiers[NUMBER_OF_EFFECT_MODIFIERS]; // 8.8
	int16_t minimum_damage; // 8.8: damage at or below it is absorbed
	int16_t unused[7];
};
static_assert(sizeof(object_definition) == OBJECT_DEFINITION_SIZE);

extern const byte_swap_code object_definition_byte_swapping_data[];

const object_definition *get_default_object_definition(void);
uint32_t get_object_definition_tag_header_user_data(void);
definition_globals *get_object_definitions(void);
// The definition of a loaded type; the default for a type that is not loaded.
const object_definition *get_object_definition(int16_t type);

// ---------------------------------------------------------------- life cycle

void initialize_objects(void);
void initialize_objects_for_new_map(void);
void dispose_objects_from_old_map(void);

datum_globals *get_object_data_array(void);
// None for a free slot or a bad index. Asked for every object a rule looks
// at, so it reads the array in place (object_data_table, objects.cpp).
inline object_data *get_object_data(int16_t object_index);
int16_t get_object_count(void); // one more than the highest slot in use

// ---------------------------------------------------------------- creating and deleting

int16_t new_object(new_object_data *data);
void delete_object(int16_t object_index);
int16_t duplicate_object(int16_t object_index);
void replace_object(int16_t old_object_index, int16_t new_object_index);
void add_parasitic_object(int16_t parent_index, int16_t parasite_index);
// Returns how many were found; `indexes` receives them in order.
int16_t object_identifiers_to_object_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count);

// ---------------------------------------------------------------- cell lists

void disconnect_object_from_cell(int16_t object_index, int32_t cell_index, bool update_parasites);
void disconnect_object_from_mesh(int16_t object_index);
void reconnect_object_to_mesh(int16_t object_index);
void reconnect_objects_to_mesh(void);

// ---------------------------------------------------------------- shapes and animation

// set_object_shape flags. Random draws come from vael_random in this order:
// view, frame, phase, transfer phase.
enum : uint16_t
{
	_random_sequence_frame_bit = 0,
	_random_sequence_phase_bit = 1,
	_random_view_bit = 2,
	_loop_sequence_frame_bit = 3,
	_random_transfer_mode_phase_bit = 4,
	_ignore_duplicate_sequences_bit = 5, // restart the sequence even when it is the current one

	_random_sequence_frame_flag = 1 << _random_sequence_frame_bit,
	_random_sequence_phase_flag = 1 << _random_sequence_phase_bit,
	_random_view_flag = 1 << _random_view_bit,
	_loop_sequence_frame_flag = 1 << _loop_sequence_frame_bit,
	_random_transfer_mode_phase_flag = 1 << _random_transfer_mode_phase_bit,
	_ignore_duplicate_sequences_flag = 1 << _ignore_duplicate_sequences_bit
};

void set_object_shape(int16_t object_index, int16_t sequence_index, int16_t animation_rate, int16_t transfer_mode,
	int16_t transfer_period, uint16_t flags, bool use_native);
void animate_object(int16_t object_index);
// The same for the object get_object_data(object_index) gives (not none),
// when the caller has it.
void animate_object(int16_t object_index, object_data *object);
// Ticks until the key frame of the current sequence (mode 0).
int16_t get_object_sequence_ticks(int16_t object_index, int16_t mode);
void get_object_key_point(int16_t object_index, int16_t sequence_index, int16_t frame_index, angle yaw, world_point3d *point);
// Mode 0 the position, mode 1 the middle of the object's height.
void get_object_point(int16_t mode, int16_t object_index, world_point3d *point);
// At the object's location, pitch 256, sound flag 1 unless wholly under media.
void _play_object_sound(int16_t object_index, int16_t sound_index);

struct object_render_data
{
	int16_t bitmap_instance_index; // -1 none
	int16_t shadow_map_index; // -1 none
	int16_t transfer_mode;
	uint16_t transfer_phase; // 0..65535
};
void get_object_render_data(object_render_data *render_data, const world_point3d *camera, int16_t object_index);

// ---------------------------------------------------------------- damage and movement

// damage_object result flags
enum : uint16_t
{
	_object_damage_paralyzed_flag = 1,
	_object_damage_absorbed_flag = 2,
	_object_damage_confused_flag = 4,
	_object_damage_can_stun_flag = 8,
	_object_damage_charmed_flag = 16
};

// True when the object was destroyed. `flags` and `new_damage` may be none.
bool damage_object(int16_t object_index, const damage_definition *definition, int16_t damage, uint16_t absorbed_fraction,
	uint16_t *flags, int16_t *new_damage);

// move_object result: these bits, and the index of the object struck last in
// the upper 16 bits (0xffff when none was struck).
enum : uint32_t
{
	_object_struck_ground_bit = 0,
	_object_struck_ceiling_bit = 1,
	_object_struck_object_bit = 2,
	_object_struck_objects_bit = 3,
	_object_struck_cell_bit = 4,
	_object_struck_edge_of_mesh_bit = 5,
	_object_struck_object_softly_bit = 6,
	_object_changed_cells_bit = 7,
	_object_entered_media_bit = 8,
	_object_exited_media_bit = 9,

	_object_struck_ground_flag = 1u << _object_struck_ground_bit,
	_object_struck_ceiling_flag = 1u << _object_struck_ceiling_bit,
	_object_struck_object_flag = 1u << _object_struck_object_bit,
	_object_struck_objects_flag = 1u << _object_struck_objects_bit,
	_object_struck_cell_flag = 1u << _object_struck_cell_bit,
	_object_struck_edge_of_mesh_flag = 1u << _object_struck_edge_of_mesh_bit,
	_object_struck_object_softly_flag = 1u << _object_struck_object_softly_bit,
	_object_changed_cells_flag = 1u << _object_changed_cells_bit,
	_object_entered_media_flag = 1u << _object_entered_media_bit,
	_object_exited_media_flag = 1u << _object_exited_media_bit,

	_object_struck_obstacle_flags = 23, // ground, ceiling, object, cell
	MOVE_OBJECT_RESULT_FLAGS_MASK = 0xffff
};

constexpr int16_t move_object_struck_object_index(uint32_t result)
{
	return int16_t(result >> 16);
}

uint32_t move_object(int16_t object_index);
// The nearest solid, visible object ahead along a direction, or -1.
int16_t nearest_obstruction(int16_t transparent_object_index, const world_point3d *origin, angle yaw, angle pitch, world_distance radius);

// ---------------------------------------------------------------- services of later modules

// What objects need of modules built later: models (hit tests), projectiles
// (their definitions' flags), the tracking camera, and of the units (their
// carried artifacts, their definitions, the local visibility map). Until a
// module registers, the defaults hold: no models, no projectile flags, the
// tracking camera's own offer (tracking_camera.h), no artifacts, every unit healable, every cell visible. Null
// slots keep their defaults.
struct object_hooks
{
	// A model between p0 and p1 for a cylinder of `radius`: the hit point and
	// the surface normal there (16384 is 1).
	bool (*object_hit_model)(int16_t object_index, const world_point3d *p0, const world_point3d *p1, world_distance radius,
		world_point3d *hit, world_vector3d *normal);
	// The top of the model covering a point (a vertical hit test from 4096
	// down to -4096); false when no model covers it.
	bool (*model_top_at_point)(const world_point2d *point, world_distance *top);
	// Flags of the definition of projectile `owner_index`.
	bool (*projectile_passes_through_target)(int16_t projectile_index);
	bool (*projectile_remains_after_detonation)(int16_t projectile_index);
	// Registers an object with the tracking camera (the second argument is -1).
	void (*add_tracking_object)(int16_t object_index, int16_t player_index);
	// The units': the effect modifiers of the artifact unit `monster_index`
	// carries (false when none), and whether it may override the unit's own.
	bool (*monster_artifact_effect_modifiers)(int16_t monster_index, int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS],
		bool *does_not_override_monster_modifiers);
	bool (*monster_cannot_be_healed)(int16_t monster_index);
	// Local: whether the local player sees the cell (its own visibility bits).
	bool (*cell_is_visible_to_local_player)(int32_t cell_x, int32_t cell_y);
};

void register_object_hooks(const object_hooks *hooks);

// ---------------------------------------------------------------- the inline lookup

extern datum_globals *const object_data_table;

// Only a slot below the count can be in use: a slot is taken only at or
// below it (new_datum raises it), it falls only past free slots, and a new
// map frees every slot. The count is NONE while no map is loaded, so the one
// test also answers none then (the records are kept for the run).
inline object_data *get_object_data(int16_t object_index)
{
	const datum_globals *array = object_data_table;
	if (object_index < 0 || object_index >= array->count) return nullptr;
	object_data *object = static_cast<object_data *>(array->data) + object_index;
	return object->identifier ? object : nullptr;
}

// ---------------------------------------------------------------- the world digest

struct world_digest;
void add_objects_to_world_digest(world_digest *digest);
