// lightning: bolts that grow from a start to an end along a curve.
//
// A strike is a record of the "lightning data" array (32 a map) made by a
// lightning projectile (projectiles.cpp calls new_lightning, follows the
// strike with get_lightning_state and moves its end with
// change_lightning_endpoints). Its tip runs along a cubic Bezier curve from
// `start` to `end` at the definition's velocity; on its way it scars the
// ground and does the definition's damage every 128 units; it then holds on
// its target (shocking) and fades. A named target object pulls the end with
// it; a vanished source or target makes the strike fade at once.
//
// Definitions: the 'ligh' kind "lightning systems" (16 a map). A definition
// with velocity 0 would divide every length by zero: it is refused at load
// as damaged data.
//
// Lifetimes: the kind and the array are declared once (initialize_lightning)
// and emptied for every map; the module is usable only between a map's start
// and its end (new_lightning returns NONE otherwise).
//
// Update order: update_lightning runs first in every game tick (game.cpp),
// strikes in slot order.
//
// Lock step: the tip, the curve's control points, the state, the scars and
// the damage (vael_random). The picture (jitter, forks, apparent bolts,
// transparency) belongs to the renderer's frame and draws only from
// local_random; it is never part of the world. A strike with no drawn
// points (number_of_points 0: shorter than one spacing) draws nothing, since
// its jitter is a length divided by the point count.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "damage.h"
#include "definitions.h"
#include "world_math.h"

struct datum_globals;
struct world_digest;

enum
{
	LIGHTNING_VERSION_NUMBER = 1,
	MAXIMUM_LIGHTNING_DEFINITIONS_PER_MAP = 16,
	MAXIMUM_LIGHTNING_STRIKES_PER_MAP = 32,
	LIGHTNING_DEFINITION_SIZE = 64,
	NUMBER_OF_LIGHTNING_SEQUENCES = 3,
	LIGHTNING_SCAR_SPACING = 128, // world units between scars and damage points
	LIGHTNING_POINT_SPACING_LONG = 341, // world units between drawn points (fade above 15, or following)
	LIGHTNING_POINT_SPACING_MEDIUM = 160, // fade 1..15, at creation
	LIGHTNING_POINT_SPACING_SHORT = 128 // fade 0 or less
};

constexpr tag LIGHTNING_GROUP_TAG = make_tag("ligh");

// lightning_definition.flags
enum : uint32_t
{
	_lightning_duration_based_on_length_flag = 1,
	_lightning_scars_ground_flag = 2,
	_lightning_moves_objects_flag = 4,
	_lightning_ignores_collisions_with_models_flag = 8,
	_lightning_has_qdx_collision_radius_flag = 16
};

enum : int16_t
{
	_lightning_sequence_fork,
	_lightning_sequence_main_bolt,
	_lightning_sequence_stain
};

// lightning_data.state
enum : int16_t
{
	_lightning_on_way_to_target,
	_lightning_shocking_target,
	_lightning_fading
};

// The 'ligh' record, byte-exact to the tag (lightning_definition_byte_swapping_data).
struct lightning_definition
{
	uint32_t flags;
	tag collection_reference_tag; // 'core'
	int32_t shock_duration; // ticks on the target
	int32_t fade_duration; // ticks of fading; also the point spacing
	world_distance bolt_length; // of a length-based bolt
	int16_t sequence_indexes[NUMBER_OF_LIGHTNING_SEQUENCES];
	int16_t velocity; // growth a tick; never 0 once loaded
	int16_t scale; // 8.8, not read here
	int16_t fork_segment_minimum;
	int16_t fork_segment_delta;
	int16_t fork_overlap_amount;
	int16_t main_bolt_overlap_amount;
	int16_t angular_limit;
	damage_definition damage; // done along the path
	int16_t apparent_number_of_bolts;
	// Set when loaded.
	int16_t collection_reference_index;
	int16_t collection_index;
	int16_t color_table_index;
};
static_assert(sizeof(lightning_definition) == LIGHTNING_DEFINITION_SIZE);

extern const byte_swap_code lightning_definition_byte_swapping_data[];

struct lightning_data
{
	int16_t identifier; // the datum's
	int16_t type; // definition index
	int16_t color_table_index;
	int16_t source_object_index, source_object_identifier; // NONE none
	int16_t target_object_index, target_object_identifier;
	int16_t unused; // the record's padding, named
	world_point3d start, end;
	world_point3d start_control_point, end_control_point;
	world_point3d last_stained_location; // where the scarring walk stopped last
	int32_t ticks_elapsed;
	int32_t ticks_elapsed_in_state;
	int32_t time_to_target; // length / velocity
	int16_t number_of_points; // of the drawn bolt
	int16_t state; // _lightning_on_way_to_target ...
	world_point3d tip;
};

// The array's globals.
struct lightning_globals
{
	int32_t ticks_until_next_strike; // 0 at every map start, not read otherwise
};

struct new_lightning_data
{
	int16_t type;
	int16_t source_object_index, target_object_index; // NONE none
	world_point3d p0, p1;
};

const lightning_definition *get_default_lightning_definition(void);
uint32_t get_lightning_tag_header_user_data(void);
definition_globals *get_lightning_definitions(void);
lightning_definition *get_lightning_definition(int16_t type); // none when not loaded
void lightning_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user);
bool postprocess_lightning(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);

void initialize_lightning(void);
void initialize_lightning_for_new_map(void);
void dispose_lightning_from_old_map(void);

int16_t new_lightning(const new_lightning_data *request); // the strike or NONE
void update_lightning(void);
// Replaces the start and/or the end (none keeps it).
void change_lightning_endpoints(int16_t lightning_index, const world_point3d *p0, const world_point3d *p1);
void stop_lightning(int16_t lightning_index);
int16_t get_lightning_state(int16_t lightning_index); // NONE for no strike

datum_globals *get_lightning_data_array(void);
lightning_data *get_lightning_data(int16_t lightning_index); // none for a free slot
lightning_data *get_lightning_data_by_identifier(int16_t lightning_index, int16_t identifier);
int16_t get_lightning_count(void);
const lightning_globals *get_lightning_globals(void); // none between maps

// The cubic curve of a strike at a/256 (0 <= a < 256), per axis in Horner
// form with every product shifted right by 8.
world_point3d lightning_curve_point(const lightning_data *strike, int32_t a);

// Every strike's fields, in slot order.
void add_lightning_to_world_digest(world_digest *digest);
