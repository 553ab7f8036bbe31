// mirror_groups: one local projectile group shown again at other places.
//
// A mirror group shows the particles of a parent local projectile group
// (local_projectile_groups.h) at its own centre, with its own lifetime,
// fade-in and fade-out, without simulating the particles again; it may
// leave a few stains on the landscape where the parent makes particles. The
// fire gives every burning cell a flame mirror and a smoke mirror of its
// shared template groups.
//
// Owns: the "mirror groups" data array (256 a map), declared once
// (initialize_mirror_groups, called by the fire's start-up) and emptied for
// every map (by the fire's map start and end).
//
// Lock step: a mirror's life (state, ticks, duration, opacity) runs in the
// game tick, since the end of a flame mirror puts its cell's fire out; which
// mirror does that is the mirror's own flag (_mirror_group_puts_out_fire),
// set by its creator, so that no decision reads the state of a local group
// (a parent may be missing on one machine: local effects off, or its array
// full). The parent's index, the stains (local_stain_mesh) and the drawing
// are local and never enter the digest.
//
// Update order: update_mirror_groups runs once a tick after the fire;
// mirrors in array order.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct world_digest;

enum
{
	MAXIMUM_MIRROR_GROUPS_PER_MAP = 256,
	MAXIMUM_STAINS_PER_MIRROR_GROUP = 7,
	MIRROR_GROUP_RUNNING_OPACITY = 65534
};

// mirror_group_data.state (the states of local projectile groups)
enum : int16_t
{
	_mirror_state_starting_up = 0,
	_mirror_state_running = 1,
	_mirror_state_ending = 2
};

// mirror_group_data.flags and new_mirror_group_data.flags
enum : uint16_t
{
	_mirror_group_puts_out_fire_bit = 0, // its end puts out the fire of the cell under its centre

	_mirror_group_puts_out_fire_flag = 1 << _mirror_group_puts_out_fire_bit
};

struct mirror_group_data
{
	int16_t identifier;
	int16_t parent_projectile_group_index; // local: the group shown, -1 none
	world_point3d center;
	int32_t duration; // ticks of full display, -1 for no end
	int16_t startup_transition_time, ending_transition_time; // ticks
	int16_t stains_left; // local
	fixed_fraction opacity;
	int16_t state; // _mirror_state_...
	int16_t transition_ticks_elapsed;
	uint16_t flags; // _mirror_group_..._flag
	int16_t unused; // the record's padding, named
};

struct new_mirror_group_data
{
	int16_t parent_projectile_group_index;
	world_point3d center;
	int32_t duration;
	int16_t startup_transition_time, ending_transition_time;
	uint16_t flags;
};

// ---------------------------------------------------------------- life cycle

void initialize_mirror_groups(void);
void initialize_mirror_groups_for_new_map(void);
void dispose_mirror_groups_from_old_map(void);

// ---------------------------------------------------------------- mirror groups

// Starting up, 0 ticks, 7 stains; its index, or -1 when the array is full.
int16_t new_mirror_group(const new_mirror_group_data *data);
mirror_group_data *get_mirror_group_data(int16_t index); // none when unused or out of range
// To the ending state (0 ticks) unless already ending.
void turn_mirror_group_off(int16_t index);
// Once a tick. A transition time of 0 is instant.
void update_mirror_groups(void);

// Local: the parent group made a particle `offset` from its centre; every
// mirror of that parent with stains left stains the landscape there with the
// parent's second sequence.
void handle_new_mirrored_projectile(int16_t local_projectile_group_index, const world_point2d *offset);
// The parent group is being deleted (a local event: its duration ran out on
// this machine, or its slot is needed): its mirrors forget it and live on,
// drawn as nothing, since their lives are lock step (a flame mirror's end
// puts its fire out).
void forget_mirrors_parent(int16_t local_projectile_group_index);

// ---------------------------------------------------------------- the world digest

// Every mirror's life: state, ticks, duration, times, opacity, centre, flags.
void add_mirror_groups_to_world_digest(world_digest *digest);
