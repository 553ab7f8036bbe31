// wind: one velocity per map that drifts toward random targets.
//
// A map may name one 'wind' definition (the mesh header's wind tag). Every
// game tick the wind counts down to its next target, draws a new one when
// the time is up and turns its velocity toward the target by at most the
// definition's adjustment a tick. Projectiles, local projectiles and
// weather particles read the velocity.
//
// Lock step: the running wind (the countdown, the velocity, the target) is
// part of the world and draws from vael_random; it is in the world digest.
// The running state lives in the definition's record (bytes 40 to 67 of the
// tag, never swapped), as the tag format keeps it.
//
// Lifetimes: the kind is declared once (initialize_wind); its one record
// lives for the map (initialize_wind_for_new_map to dispose_wind_from_old_map).
// Order: update_wind runs once a tick after animating scenery.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;
struct world_digest;

enum
{
	WIND_DEFINITION_SIZE = 128,
	WIND_DEFINITION_VERSION_NUMBER = 1,
	WIND_DEFINITION_RESERVED_WORDS = 30
};

constexpr tag WIND_DEFINITION_GROUP_TAG = make_tag("wind");

// Byte-exact to the tag. Velocities in 16.16 world units a tick.
struct wind_definition
{
	uint32_t flags; // none defined
	int32_t time_between_adjustments_lower_bound, time_between_adjustments_delta; // ticks
	fixed maximum_adjustment_per_tick;
	fixed_vector3d velocity_lower_bound, velocity_delta;
	// The running wind (never swapped).
	int32_t ticks_until_wind_changes;
	fixed_vector3d velocity, target_wind;
	int16_t reserved[WIND_DEFINITION_RESERVED_WORDS];
};
static_assert(sizeof(wind_definition) == WIND_DEFINITION_SIZE);

extern const byte_swap_code wind_definition_byte_swapping_data[];

// Stored bytes (WIND_DEFINITION_SIZE) to the host record and back; the
// running state is copied as it is.
void decode_wind_definition(const uint8_t *stored, wind_definition *definition);
void encode_wind_definition(const wind_definition *definition, uint8_t *stored);

// 60 plus up to 150 ticks between targets, 8192 a tick, -10 to +10 world
// units a tick horizontally.
const wind_definition *get_default_wind_definition(void);
int32_t get_wind_definition_tag_header_user_data(void);
definition_globals *get_wind_definitions(void);

void initialize_wind(void);
// The mesh header's wind tag; -1 or 0: no wind. A missing definition is a
// data-missing error and the map runs without wind.
void initialize_wind_for_new_map(tag wind_tag);
void dispose_wind_from_old_map(void);
// One game tick.
void update_wind(void);
// The wind's velocity, or none when the map has no wind.
const fixed_vector3d *get_wind_velocity(void);
// The running record, or none.
const wind_definition *get_wind(void);

// The countdown, the velocity and the target (nothing without wind).
void add_wind_to_world_digest(world_digest *digest);
