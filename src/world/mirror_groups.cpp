// mirror_groups: the mirror array, its per-tick life and the local stains.
//
// Opacity while a transition runs: f = ticks x 65536 / time as a 16-bit
// fraction, then 65535 x f >> 16 starting up and 65535 x (65535 - f) >> 16
// ending; 65534 while running. The only state kept outside the array is the
// hook registration with the local projectile groups (for the run).
#include "mirror_groups.h"

#include "data_arrays.h"
#include "errors.h"
#include "fire.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// Each mirror group moves from starting up to running to ending, one step per update, and its
// record is deleted when the ending is over. The array must be initialised once and then opened
// for each map; a count of NONE is taken to mean that no map is open, and most entry points then
// do nothing. Local projectile groups are tied to mirrors by the parent index alone, which serves
// to place stains around the mirror's centre and has no part in the transitions.
datum_globals mirror_group_array = {
	"mirror groups", MAXIMUM_MIRROR_GROUPS_PER_MAP, sizeof(mirror_group_data), 0, 0, 0, 0, 0, nullptr, nullptr};

// Callers pass ticks below time, which keeps the result under 65536 and inside 16 bits. The
// product is formed in 64 bits before dividing; tick 1 of 4 gives 16384.
fixed_fraction transition_fraction(int32_t ticks, int32_t time)
{
	return fixed_fraction((int64_t(ticks) * 65536) / time);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_mirror_groups(void)
{
	// An array that already has its storage is left as it is, so a second call does no harm.
	if (!mirror_group_array.data) initialize_data(&mirror_group_array);
}

void initialize_mirror_groups_for_new_map(void)
{
	// Closes a map that is still open before the array is set up again, so starting a new map does
	// not depend on the old one having been disposed of.
	if (mirror_group_array.count != NONE) dispose_data_from_old_map(&mirror_group_array);
	initialize_data_for_new_map(&mirror_group_array);
}

void dispose_mirror_groups_from_old_map(void)
{
	dispose_data_from_old_map(&mirror_group_array);
}

// ---------------------------------------------------------------- mirror groups

mirror_group_data *get_mirror_group_data(int16_t index)
{
	// The range and open-map tests come before the datum lookup. Loops over the array rely on
	// getting none for slots not in use.
	if (mirror_group_array.count == NONE || index < 0 || index >= MAXIMUM_MIRROR_GROUPS_PER_MAP) return nullptr;
	return static_cast<mirror_group_data *>(try_and_get_datum(&mirror_group_array, index));
}

// Returns NONE for no data, no open map or no free slot. The new group starts invisible, and its
// opacity first changes in update_mirror_groups.
int16_t new_mirror_group(const new_mirror_group_data *data)
{
	if (!data || mirror_group_array.count == NONE) return NONE;
	const int16_t index = new_datum(&mirror_group_array);
	if (index == NONE) return NONE;
	mirror_group_data *mirror = get_mirror_group_data(index);
	mirror->parent_projectile_group_index = data->parent_projectile_group_index;
	mirror->center = data->center;
	mirror->duration = data->duration;
	mirror->startup_transition_time = data->startup_transition_time;
	mirror->ending_transition_time = data->ending_transition_time;
	// A fixed allowance for each mirror; handle_new_mirrored_projectile counts it down and stops
	// staining at zero.
	mirror->stains_left = MAXIMUM_STAINS_PER_MIRROR_GROUP;
	mirror->opacity = 0;
	mirror->state = _mirror_state_starting_up;
	mirror->transition_ticks_elapsed = 0;
	mirror->flags = data->flags;
	return index;
}

// Only starts the ending; the record lives on until update_mirror_groups has run the transition
// out.
void turn_mirror_group_off(int16_t index)
{
	mirror_group_data *mirror = get_mirror_group_data(index);
	// A group already ending is left alone, since resetting its ticks would begin the fade again
	// and delay its removal.
	if (!mirror || mirror->state == _mirror_state_ending) return;
	mirror->state = _mirror_state_ending;
	mirror->transition_ticks_elapsed = 0;
}

// Must run once per game tick on every machine, as transition times and durations are counted in
// calls.
void update_mirror_groups(void)
{
	if (mirror_group_array.count == NONE) return;
	for (int16_t index = 0; index < mirror_group_array.count; ++index)
	{
		mirror_group_data *mirror = get_mirror_group_data(index);
		if (!mirror) continue;
		switch (mirror->state)
		{
		case _mirror_state_starting_up:
			// The message does not stop the update. Ticks are at least 1 by the comparison below,
			// so a time of 0 ends the transition at once and never reaches the division.
			if (mirror->startup_transition_time == 0) log_message(VAEL_HERE, "assert: %s", "mirror_group->startup_transition_time!= 0");
			mirror->transition_ticks_elapsed = int16_t(mirror->transition_ticks_elapsed + 1);
			if (mirror->transition_ticks_elapsed >= mirror->startup_transition_time)
			{
				// Opacity is not set on this tick; it keeps the last startup value until the
				// running case sets it on the next update.
				mirror->state = _mirror_state_running;
				mirror->transition_ticks_elapsed = 0;
			}
			else
			{
				const fixed_fraction f = transition_fraction(mirror->transition_ticks_elapsed, mirror->startup_transition_time);
				// Tick 1 of 4 gives f = 16384 and opacity 16383. The largest product, 65535 x
				// 65535, still fits in 32 unsigned bits.
				mirror->opacity = fixed_fraction((uint32_t(65535) * f) >> 16);
			}
			break;

		case _mirror_state_running:
			mirror->opacity = MIRROR_GROUP_RUNNING_OPACITY;
			// A duration of NONE is never counted down, so such a mirror runs until
			// turn_mirror_group_off is called.
			if (mirror->duration != NONE)
			{
				mirror->duration = wrap_sub(mirror->duration, 1);
				// The test is below zero, so a duration of 3 lasts four running ticks (2, 1, 0,
				// -1) and a duration of 0 lasts one.
				if (mirror->duration < 0)
				{
					mirror->state = _mirror_state_ending;
					mirror->transition_ticks_elapsed = 0;
				}
			}
			break;

		case _mirror_state_ending:
			if (mirror->ending_transition_time == 0) log_message(VAEL_HERE, "assert: %s", "mirror_group->ending_transition_time!= 0");
			mirror->transition_ticks_elapsed = int16_t(mirror->transition_ticks_elapsed + 1);
			if (mirror->transition_ticks_elapsed >= mirror->ending_transition_time)
			{
				// The flag and centre are copied out first because `mirror` must not be read once
				// its datum is deleted.
				const bool puts_out_fire = mirror->flags & _mirror_group_puts_out_fire_flag;
				const world_point3d center = mirror->center;
				delete_datum(&mirror_group_array, index);
				// The fire goes out only when the mirror is gone, and only in the one cell holding
				// its centre; the shift turns world units into cell coordinates.
				if (puts_out_fire) extinguish_fire_in_cell(center.x >> WORLD_FRACTIONAL_BITS, center.y >> WORLD_FRACTIONAL_BITS);
			}
			else
			{
				const fixed_fraction f = transition_fraction(mirror->transition_ticks_elapsed, mirror->ending_transition_time);
				// The mirror image of the startup: tick 1 of 4 gives 65535 - 16384 = 49151 and
				// opacity 49150, falling from there.
				mirror->opacity = fixed_fraction((uint32_t(65535) * uint32_t(65535 - f)) >> 16);
			}
			break;

		default: break;
		}
	}
}

// `offset` is relative to the mirror's centre. Every mirror with this parent and stains left
// receives one stain.
void handle_new_mirrored_projectile(int16_t local_projectile_group_index, const world_point2d *offset)
{
	if (mirror_group_array.count == NONE || !offset) return;
	const local_projectile_group_data *parent = get_local_projectile_group(local_projectile_group_index);
	const local_projectile_group_definition *definition = parent ? get_local_projectile_group_definition(parent->type) : nullptr;
	// The second sequence of the definition is the stain picture; a group type without one leaves
	// no marks.
	if (!definition || definition->sequence_indexes[1] == NONE) return;
	for (int16_t index = 0; index < mirror_group_array.count; ++index)
	{
		mirror_group_data *mirror = get_mirror_group_data(index);
		if (!mirror || mirror->parent_projectile_group_index != local_projectile_group_index || mirror->stains_left <= 0) continue;
		const world_point2d point = {mirror->center.x + offset->x, mirror->center.y + offset->y};
		// The local variant is needed here: a stain through stain_mesh would take a number from
		// the lock-step sequence for a purely local event.
		local_stain_mesh(definition->collection_index, definition->sequence_indexes[1], &point);
		mirror->stains_left = int16_t(mirror->stains_left - 1);
	}
}

// Clears the link so that another projectile group later given the same index cannot stain around
// these mirrors. The mirrors themselves live on, as their update does not read the parent.
void forget_mirrors_parent(int16_t local_projectile_group_index)
{
	if (mirror_group_array.count == NONE || local_projectile_group_index == NONE) return;
	for (int16_t index = 0; index < mirror_group_array.count; ++index)
	{
		mirror_group_data *mirror = get_mirror_group_data(index);
		if (mirror && mirror->parent_projectile_group_index == local_projectile_group_index) mirror->parent_projectile_group_index = NONE;
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member mirror_group_digest_members[] = {VAEL_DIGEST_VALUE(mirror_group_data, identifier),
	VAEL_DIGEST_LOCAL(mirror_group_data, parent_projectile_group_index),
	VAEL_DIGEST_RECORD(mirror_group_data, center, world_point3d_digest_description),
	VAEL_DIGEST_VALUE(mirror_group_data, duration), VAEL_DIGEST_VALUE(mirror_group_data, startup_transition_time),
	VAEL_DIGEST_VALUE(mirror_group_data, ending_transition_time), VAEL_DIGEST_LOCAL(mirror_group_data, stains_left),
	VAEL_DIGEST_VALUE(mirror_group_data, opacity), VAEL_DIGEST_VALUE(mirror_group_data, state),
	VAEL_DIGEST_VALUE(mirror_group_data, transition_ticks_elapsed), VAEL_DIGEST_VALUE(mirror_group_data, flags),
	VAEL_DIGEST_UNUSED(mirror_group_data, unused)};
// The parent index and stains_left are listed as local members because local projectile events
// change them; the state, times, opacity and centre that drive the shared life are listed by value
// or record.
VAEL_DIGEST_DESCRIPTION(mirror_group, mirror_group_data);

void add_mirror_groups_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &mirror_group_array, &mirror_group_digest_description);
}
