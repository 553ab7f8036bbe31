// model_animations: flip-books of models, and effects that change one model
// over a number of ticks.
//
// A model animation ('anim' definition, "model animation" kind, at most 8 a
// map) shows one frame at a time: each frame names a model definition and a
// permutation, and the animation replaces its current model by the next
// frame's model every ticks_per_frame + 1 ticks, forward, cycling or back
// and forth, with sounds at the ends and a shadow map per frame. A model
// effect (started by a map action) turns a model, fades it in or out, fades
// one of its materials, scales it, cross-fades its permutation, may delete
// it at the end and may fire a projectile at the start.
//
// Owns: the 'anim' kind, the "model animation" array (32) and the
// "model_effects" array (16), both emptied for every map, and the hooks to
// the projectiles (projectile creation belongs to a later module).
//
// Lifetimes: animations are created by markers at map start and last the
// map; each owns at most one model at a time (current_model_index). Effects
// live from new_model_effect until their duration has passed.
//
// Update order: update_model_effects runs after the explosions and the
// weather clock, update_model_animations after the wind, once a game tick
// each. The only random draw (a random first frame) is from vael_random.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;
struct marker_data;
struct marker_palette_entry;
struct world_digest;

enum
{
	MODEL_ANIMATION_VERSION_NUMBER = 1,
	MAXIMUM_MODEL_ANIMATION_DEFINITIONS_PER_MAP = 8,
	MAXIMUM_FRAMES_PER_ANIMATION = 31,
	MAXIMUM_MODEL_ANIMATIONS_PER_MAP = 32,
	MAXIMUM_ACTIVE_MODEL_EFFECTS_PER_MAP = 16,
	MODEL_ANIMATION_DEFINITION_SIZE = 1024,

	NO_PERMUTATION_CHANGE = -1,
	// Up to this game-play version a random first frame is never the last.
	MODEL_ANIMATION_RANDOM_FRAME_SKIPS_LAST_VERSION = 1720,
	MODEL_ANIMATION_SOUND_PITCH = 256
};

constexpr tag MODEL_ANIMATION_GROUP_TAG = make_tag("anim");

// model_animation_definition.flags
enum : uint32_t
{
	_random_initial_frame_bit = 0,
	_animation_cycles_bit = 1,
	_animation_back_and_forth_bit = 2,
	_animation_initially_running_bit = 3,

	_random_initial_frame_flag = 1u << _random_initial_frame_bit,
	_animation_cycles_flag = 1u << _animation_cycles_bit,
	_animation_back_and_forth_flag = 1u << _animation_back_and_forth_bit,
	_animation_initially_running_flag = 1u << _animation_initially_running_bit
};

struct model_animation_frame_definition
{
	uint32_t flags; // none defined
	tag model_tag; // 'mode'
	int16_t model_type; // set when loaded
	int16_t permutation_index;
	uint8_t reserved[4];
};
static_assert(sizeof(model_animation_frame_definition) == 16);

// The definition record: byte-exact to the tag's first 1024 bytes. The
// shadow maps (one a frame, height x bytes_per_row bytes each) are read into
// the side record; the `shadow_maps` slot keeps what the file holds.
struct model_animation_definition
{
	uint32_t flags;
	int16_t number_of_frames;
	int16_t ticks_per_frame; // a frame shows for this many ticks plus one
	model_animation_frame_definition frames[MAXIMUM_FRAMES_PER_ANIMATION];
	uint8_t reserved[444];
	int16_t shadow_map_width, shadow_map_height, shadow_bytes_per_row;
	int16_t reserved2;
	int16_t origin_offset_x, origin_offset_y; // the shadow map's offset from the animation
	tag forward_sound_tag, backward_sound_tag; // NONE_TAG for none
	int16_t forward_sound_type, backward_sound_type; // set when loaded
	uint8_t reserved3[40];
	int32_t shadow_maps_offset, shadow_maps_size; // in the tag
	uint32_t shadow_maps;
};
static_assert(sizeof(model_animation_definition) == MODEL_ANIMATION_DEFINITION_SIZE);

// The frames of the definition's array in use: number_of_frames cut to 0..31.
inline int32_t model_animation_frame_count(const model_animation_definition *definition)
{
	return std::clamp<int32_t>(definition->number_of_frames, 0, MAXIMUM_FRAMES_PER_ANIMATION);
}

extern const byte_swap_code model_animation_definition_byte_swapping_data[];

// model_animation_data.flags
enum : uint16_t
{
	_private_animating_forward_bit = 0,
	_private_animating_back_and_forth_bit = 1,
	_private_animating_cycling_bit = 2,

	_private_animating_forward_flag = 1 << _private_animating_forward_bit,
	_private_animating_back_and_forth_flag = 1 << _private_animating_back_and_forth_bit,
	_private_animating_cycling_flag = 1 << _private_animating_cycling_bit
};

enum : int16_t
{
	_animation_stopped = 0,
	_animation_running = 1
};

struct model_animation_data
{
	int16_t identifier;
	uint16_t flags;
	int16_t type; // definition index
	int16_t state;
	world_location3d location;
	int16_t ticks_elapsed;
	int16_t current_frame_index; // NONE before the first frame
	int16_t current_model_index; // NONE for none
	int16_t unused; // the record's padding, named
};

struct new_model_animation_data
{
	uint16_t flags;
	int16_t type;
	world_location3d location;
};

// model_effect_data.flags and new_model_effect_data.flags
enum : uint16_t
{
	_fade_model_in_bit = 0,
	_fade_model_out_bit = 1,
	_delete_model_on_completion_bit = 2,
	_scale_model_bit = 3,
	_create_projectile_bit = 4,
	_permutation_change_only_bit = 5,

	_fade_model_in_flag = 1 << _fade_model_in_bit,
	_fade_model_out_flag = 1 << _fade_model_out_bit,
	_delete_model_on_completion_flag = 1 << _delete_model_on_completion_bit,
	_scale_model_flag = 1 << _scale_model_bit,
	_create_projectile_flag = 1 << _create_projectile_bit,
	_permutation_change_only_flag = 1 << _permutation_change_only_bit
};

struct model_effect_data
{
	int16_t identifier;
	int16_t model_index;
	int32_t map_action_identifier; // the map action told on completion (by identifier), NONE for none
	int16_t ticks; // ticks run
	uint16_t flags;
	int16_t duration; // ticks
	angle delta_yaw, delta_pitch; // a tick
	int16_t new_permutation; // the permutation faded to
	int16_t material_fading_index; // NONE for none
	fixed_fraction material_initial_transparency, material_final_transparency;
	int16_t initial_scale, final_scale; // 512 is natural size
	int16_t unused; // the record's padding, named
};

struct new_model_effect_data
{
	uint16_t flags;
	int16_t duration; // a missing duration arrives as -1
	angle delta_yaw, delta_pitch;
	int32_t new_permutation; // NO_PERMUTATION_CHANGE for none
	int32_t set_permutation; // NO_PERMUTATION_CHANGE for none
	int32_t material_fading_index; // NONE for none
	fixed_fraction material_final_transparency;
	int16_t initial_scale, final_scale;
	world_point3d projectile_origin;
	tag projectile_type_to_create; // 'proj'
};

// ---------------------------------------------------------------- hooks of the projectiles

// Projectiles are built later; until they register, a projectile an effect
// asks for does not exist (its map action is told of the error).
struct model_effect_projectile_hooks
{
	// Loads a projectile definition; its index or NONE.
	int16_t (*projectile_definition_index)(tag projectile_tag);
	// new_projectile of that type at `origin`: flags 1, damage scale 256, no
	// owner, projectile, object or target.
	void (*new_projectile)(int16_t projectile_type, const world_point3d *origin);
};

// Null slots keep their defaults; none restores every default.
void register_model_effect_projectile_hooks(const model_effect_projectile_hooks *hooks);

// ---------------------------------------------------------------- life cycle

void initialize_model_animations(void);
void initialize_model_animations_for_new_map(void);
// Frees every definition's shadow maps, then empties the kind and the array.
void dispose_model_animations_from_old_map(void);

void initialize_model_effects(void);
void initialize_model_effects_for_new_map(void);
void dispose_model_effects_from_old_map(void);

// ---------------------------------------------------------------- definitions

// The 'anim' kind (called by the animations' life cycle); the dispose
// frees every definition's shadow maps first.
void initialize_model_animation_definitions(void);
void initialize_model_animation_definitions_for_new_map(void);
void dispose_model_animation_definitions_from_old_map(void);

definition_globals *get_model_animation_definitions(void);
int16_t get_model_animation_definition_index(tag animation_tag);
model_animation_definition *get_model_animation_definition(int16_t definition_index);
// The definition's shadow maps (shadow_maps_size bytes), or none.
const std::vector<uint8_t> *get_model_animation_shadow_maps(int16_t definition_index);

void model_animation_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
bool postprocess_model_animation_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
uint32_t get_model_animation_definition_tag_header_user_data(const model_animation_definition *definition);
// The record's own checks, before any tag it names is loaded: at most 31
// frames, and shadow maps of `shadow_maps_size` bytes that hold every
// frame's map and lie within a tag of `tag_size` bytes. False with an error.
bool check_model_animation_definition(const model_animation_definition *definition, int32_t tag_size, const char *name);

// The whole tag: the record, then the shadow maps (when any).
std::vector<uint8_t> encode_model_animation_tag(const model_animation_definition &definition, const std::vector<uint8_t> &shadow_maps);
bool decode_model_animation_tag(const uint8_t *bytes, int32_t size, model_animation_definition *definition, std::vector<uint8_t> *shadow_maps);

// ---------------------------------------------------------------- animations

int16_t new_model_animation(const new_model_animation_data *request);
// The marker handler (_marker_model_animation) and its palette-entry
// procedure (model_markers.cpp).
int16_t new_model_animation_from_marker(marker_data *marker);
void new_model_animation_palette_entry(marker_palette_entry *entry);
// Gives the animation an identifier (a marker's); the identifier it took.
int16_t set_model_animation_identifier(int16_t animation_index, int16_t identifier);
void delete_model_animation(int16_t animation_index);

model_animation_data *get_model_animation_data(int16_t animation_index);
// A frame outside the definition's frames is logged and ignored.
void jump_model_animation_to_frame(int16_t animation_index, int16_t frame_index);
void advance_model_animation(int16_t animation_index);
void play_model_animation_sound(int16_t animation_index, int16_t sound_index);
void start_model_animation(int16_t animation_index);

int16_t model_animation_identifier_to_model_animation_index(int16_t identifier);
int16_t model_animation_identifiers_to_model_animation_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count);
int16_t get_model_animation_index_from_current_model_index(int16_t model_index);
// Any animation showing the model forgets it.
void update_model_animations_for_deleted_model(int16_t model_index);

void update_model_animations(void);

// ---------------------------------------------------------------- effects

// 1 when an effect was started.
bool new_model_effect(int16_t model_index, int32_t map_action_identifier, const new_model_effect_data *request);
model_effect_data *get_model_effect_data(int16_t effect_index);
void update_model_effects(void);

// ---------------------------------------------------------------- the world digest

void add_model_animations_to_world_digest(world_digest *digest);
void add_model_effects_to_world_digest(world_digest *digest);
