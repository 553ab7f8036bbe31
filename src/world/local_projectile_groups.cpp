// local_projectile_groups: groups of particles, their 'lpgr' kind, their
// life, motion, animation and sounds, and the world's half of drawing them.
//
// State: two datum arrays (groups and particles: declared for the run,
// emptied for every map) and local_projectile_globals (for the run: whether
// local effects are on and the hooks). Nothing here is lock step: every
// draw is local_random and no digest reads it.
//
// A frame (build_local_projectiles_surface_list), per group in slot order:
//   1. follow the central object (a vanished one turns the group off);
//   2. opacity and visibility (the local player's view of the object's cell);
//   3. when visible or always updated: the life step, particles made up to
//      the adjusted target, each particle moved;
//   4. when visible and drawable for the local player: each particle in a
//      cell of the frame is handed to the renderer (and its reflection).
#include "local_projectile_groups.h"

#include <algorithm>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "record_bytes.h"
#include "markers.h"
#include "mesh.h"
#include "mirror_groups.h"
#include "new_game.h"
#include "objects.h"
#include "projectiles.h"
#include "render_surfaces.h"
#include "services_renderer.h"
#include "services_sound.h"

#include "lockstep.h"

// Keeps groups of particles from creation to deletion and turns each particle into a sprite record
// for the renderer. A group owns its particles through a singly linked list of slot indexes, and
// each particle carries its owner's index and identifier so that its deletion can find that list.
// The kinds and arrays are set up once for the run and opened for each map; a group can be made
// once both arrays are open. Transitions work on per-frame copies of opacity, target number and
// scale, so the group's stored values stay the base. The state step can delete the group and a
// particle's step can delete the particle, so callers act on the returned bool and read the next
// index beforehand.
extern constexpr byte_swap_code local_projectile_group_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, _4byte, _4byte, // flags, collection reference, physics
	_2byte, _2byte, // sequences
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // scale, animation rate, target number
	_4byte, _4byte, _4byte, _4byte, // radius, expiration time
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // transfer mode, height offset, transitions
	_4byte, _4byte, // duration
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // the eight scales
	2, 38, 8, _end_bs_array};
// The description must cover exactly the bytes that the two codecs move, so a change of the
// record's size without a matching change above stops the build.
static_assert(byte_swap_description_size(local_projectile_group_definition_byte_swapping_data) == LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE);

namespace
{

// Value initialization leaves 0 in each field, and 0 would name a real entry, so the index fields
// are set to NONE by hand. The deltas stay 0, which makes local_random_between give exactly the
// lower bound: one particle, at normal scale and normal animation rate.
const local_projectile_group_definition default_local_projectile_group_definition = [] {
	local_projectile_group_definition definition{};
	definition.collection_reference_tag = NONE_TAG;
	definition.physics_tag = NONE_TAG;
	definition.sequence_indexes[0] = definition.sequence_indexes[1] = NONE;
	definition.scale_lower_bound = SHORT_FIXED_ONE;
	definition.animation_rate_lower_bound = SHORT_FIXED_ONE;
	definition.target_number_lower_bound = 1;
	definition.collection_reference_index = definition.collection_index = NONE;
	definition.color_table_index = definition.physics_index = NONE;
	return definition;
}();

// The maximum given here must be the one group_slot passes to used_slot, which bounds the index by
// that constant; a smaller one there would refuse slots this array can hold. The same goes for the
// particles below.
datum_globals group_data_array = {"local proj grps", MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP,
	int16_t(sizeof(local_projectile_group_data)), 0, 0, NONE, 0, 0, nullptr, nullptr};
datum_globals projectile_data_array = {"local projs", MAXIMUM_LOCAL_PROJECTILES_PER_MAP, int16_t(sizeof(local_projectile_data)), 0,
	0, NONE, 0, 0, nullptr, nullptr};

// Both bits that group_is_visible reads are set: bit 0 (seen) and bit 1 (full opacity). Without a
// registered hook no group is hidden or dimmed.
uint8_t default_local_cell_visibility(int32_t, int32_t) { return 3; }
// False means the unit has not let go of the group, so turn_local_projectile_group_off keeps the
// group's monster_index.
bool default_forget_monster_local_projectile_group(int16_t, int16_t) { return false; }
// False means the relation is unknown, and visibility_type_allows then lets the group be drawn
// whatever its visibility type.
bool default_monster_relation_to_local_player(int16_t, local_projectile_monster_relation *) { return false; }

struct local_projectile_global_data
{
	// For the run.
	bool initialized;
	// While this is false no group is made and the frame pass does nothing, but groups already
	// made keep their slots and stand still; saved_game_update_local_projectile_groups does not
	// look at it. Map changes leave it as it is.
	bool enabled;
	// No entry is ever null: the table starts with the defaults and registration replaces an entry
	// only by a hook that is given. The callers therefore call without a test.
	local_projectile_unit_hooks units;
};

local_projectile_global_data local_projectile_globals = {
	false,
	true,
	{default_local_cell_visibility, default_forget_monster_local_projectile_group, default_monster_relation_to_local_player},
};

// A count of NONE marks an array that is not open. Both are asked for together because making a
// group can make its first particles within the same call.
bool arrays_ready(void)
{
	return group_data_array.count != NONE && projectile_data_array.count != NONE;
}

// A used slot of one of the two arrays, read in place (the slot lookups
// are on every particle's path each frame); what try_and_get_datum gives.
template <typename record_type, int32_t maximum>
record_type *used_slot(datum_globals &array, int16_t index)
{
	// The bound is the array's full maximum, not its count, so a slot that was never handed out
	// passes this test; the zero identifier at the end is what marks it unused. The range test
	// must come before the pointer arithmetic below.
	if (array.count == NONE || index < 0 || index >= maximum) return nullptr;
	if (!array.data) return static_cast<record_type *>(try_and_get_datum(&array, index)); // logs it
	record_type *record = reinterpret_cast<record_type *>(static_cast<char *>(array.data) + int32_t(index) * array.size);
	return record->identifier ? record : nullptr;
}

local_projectile_group_data *group_slot(int16_t group_index)
{
	return used_slot<local_projectile_group_data, MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP>(group_data_array, group_index);
}

local_projectile_data *particle_slot(int16_t projectile_index)
{
	return used_slot<local_projectile_data, MAXIMUM_LOCAL_PROJECTILES_PER_MAP>(projectile_data_array, projectile_index);
}

// Sums in 64 bits and stops at the 32-bit limits. A particle flung too far ends at INT32_MAX,
// where step_particle finds it off the mesh; a wrapped sum could come out as a valid position on
// the other side.
world_point3d add_points(const world_point3d &a, const world_point3d &b)
{
	return {local_saturate32(int64_t(a.x) + b.x), local_saturate32(int64_t(a.y) + b.y), local_saturate32(int64_t(a.z) + b.z)};
}

// The upper edges are excluded because callers shift the point down to a cell index, and a point
// exactly on the far edge would give a cell one past the last. Height is not tested. Without a
// mesh no point passes, so no group can be made or moved.
bool point_on_mesh(const world_point3d &point)
{
	if (!mesh_is_loaded()) return false;
	return point.x >= 0 && point.x < int32_t(get_mesh_width()) * WORLD_ONE && point.y >= 0 &&
		point.y < int32_t(get_mesh_height_in_cells()) * WORLD_ONE;
}

// An object's slot can be taken by another object later, so an index alone is not enough. The
// identifier tells whether the slot still holds the object that was meant; null covers NONE, an
// empty slot and a changed owner.
object_data *object_with_identifier(int16_t object_index, int16_t object_identifier)
{
	if (object_index == NONE) return nullptr;
	object_data *object = get_object_data(object_index);
	return object && object->identifier == object_identifier ? object : nullptr;
}

// Null here is an ordinary case: the group has no physics or its tag was not found, and its
// particles keep their offsets.
const local_physics_definition *physics_of(const local_projectile_group_definition *definition)
{
	return definition ? get_local_physics_definition(definition->physics_index) : nullptr;
}

// The particle's sequence in its group's collection, or none.
sequence_data *particle_sequence(const local_projectile_group_definition *definition, const local_projectile_data *particle)
{
	if (!definition || definition->collection_index == NONE) return nullptr;
	return get_sequence(definition->collection_index, particle->sequence_index);
}

// The fraction is 16.16 with 65536 for the whole: 40000 at 32768 gives 20000. The product needs 64
// bits, as 65535 x 65536 does not fit a signed 32-bit integer.
uint16_t scale_fraction(uint16_t value, int64_t fraction)
{
	return uint16_t(std::clamp<int64_t>((int64_t(value) * fraction) >> 16, 0, 65535));
}

// A fraction of 0 gives `from` and 65536 gives `to`, in either direction: from 256 to 64 at 32768
// adds (-192 x 32768) >> 16 = -96, which gives 160.
int16_t interpolate(int16_t from, int16_t to, int64_t fraction)
{
	return int16_t(std::clamp<int64_t>(from + ((int64_t(to - from) * fraction) >> 16), INT16_MIN, INT16_MAX));
}

// elapsed x 65536 / time; a time of 0 (or less) is over at once.
int64_t transition_fraction(int32_t elapsed, int32_t time)
{
	if (time <= 0) return FIXED_ONE;
	// Multiplying before dividing keeps the part below one: 5 of 20 ticks gives 327680 / 20 =
	// 16384, a quarter, where dividing first would give 0.
	return std::clamp<int64_t>(int64_t(elapsed) * FIXED_ONE / time, 0, FIXED_ONE);
}

// Hands the sound a pointer to the particle's own location, so that location must be current;
// step_particle writes it before it animates. A sequence without a sound for this moment has NONE
// and plays nothing.
void play_particle_sound(const sequence_data *sequence, int16_t which, int16_t projectile_index, local_projectile_data *particle)
{
	const int16_t sound = sequence->sound_indexes[which];
	if (sound == NONE) return;
	play_sound_with_flags(sound, projectile_index, &particle->sound_location, 256, 0);
}

// Advances the animation of a particle of `sequence` by ticks; true when it
// completed.
bool animate_particle(const local_projectile_group_definition *definition, const sequence_data *sequence, int16_t projectile_index,
	local_projectile_data *particle, int16_t ticks)
{
	// Without a sequence or a frame there is nothing to step through and `last` below would be -1.
	// The result is false, so a group that deletes particles after their animation keeps such a
	// particle.
	if (!sequence || sequence->frames_per_view < 1)
	{
		if (sequence) vael_assert(sequence->frames_per_view >= 1);
		return false;
	}
	const bool backwards = (particle->flags & _local_projectile_animates_backwards_flag) != 0;
	const bool stops = (definition->flags & _group_projectiles_deleted_after_animation_completes_flag) != 0;
	const int32_t last = sequence->frames_per_view - 1;
	bool completed = false;
	// Goes tick by tick, not by one division, so that each frame passed over still gets its sound
	// and its wrap. When completion means deletion it stops at the first wrap; otherwise the
	// leftover ticks would start the animation again and could play the first sound of a particle
	// about to go.
	for (int16_t tick = 0; tick < ticks && !(completed && stops); ++tick)
	{
		// Tested before the phase advances, so a particle made at frame 0, phase 0 sounds on its
		// first tick, and again whenever the animation comes back to frame 0. A particle that
		// starts at a random later frame stays silent until then.
		if (particle->frame_index == 0 && particle->phase == 0) play_particle_sound(sequence, _first_frame_sound, projectile_index, particle);
		// The phase runs from 0 to ticks_per_frame - 1: with 3 ticks a frame, two ticks end here
		// and the third changes the frame.
		if (++particle->phase < particle->ticks_per_frame) continue;
		particle->phase = 0;
		bool wrapped = false;
		int32_t frame = particle->frame_index;
		if (backwards)
		{
			// The frame is held in 32 bits because it goes to -1 here, which the particle's byte
			// could not hold. Playing backwards wraps to the last frame and does not use the loop
			// frame.
			if (--frame < 0) frame = last, wrapped = true;
		}
		else if (++frame > last)
		{
			// Playing forwards returns to the loop frame, which need not be 0. The clamp keeps a
			// loop frame outside the sequence from becoming a bad frame index.
			frame = std::clamp<int32_t>(sequence->loop_frame, 0, last);
			wrapped = true;
		}
		particle->frame_index = uint8_t(frame);
		// Tested only after a change of frame, so a particle created on the key frame does not
		// sound for it until the animation comes round again.
		if (frame == sequence->key_frame) play_particle_sound(sequence, _key_frame_sound, projectile_index, particle);
		if (wrapped)
		{
			completed = true;
			// Sounds at the wrap, that is when the final frame's time is up, not when that frame
			// first shows.
			play_particle_sound(sequence, _last_frame_sound, projectile_index, particle);
		}
	}
	return completed;
}

// Brings the group to its object's position each frame, before the group's state is stepped. A
// group without a central object stays where it is.
void follow_central_object(int16_t group_index, local_projectile_group_data *group)
{
	if (group->central_object_index == NONE) return;
	const object_data *object = object_with_identifier(group->central_object_index, group->central_object_identifier);
	if (!object)
	{
		// Cleared before the group is turned off, so later frames no longer look for the object
		// and the group ends where it last stood.
		group->central_object_index = group->central_object_identifier = NONE;
		turn_local_projectile_group_off(group_index);
		return;
	}
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	const int32_t height_offset = definition ? definition->height_offset : 0;
	const world_point3d &position = object->location.position;
	// The stored centre already includes the definition's height offset, so it must be added here
	// for the comparison; without it a group with an offset would count as moved every frame. The
	// plain position is passed on because move_local_projectile_group adds the offset itself.
	if (position.x != group->center.x || position.y != group->center.y ||
		local_saturate32(int64_t(position.z) + height_offset) != group->center.z)
		move_local_projectile_group(group_index, &position);
}

// Step 2 of a frame: whether the local player sees the group (its opacity
// set from the cell when its object respects unit visibility).
bool group_is_visible(local_projectile_group_data *group)
{
	// A group without a central object, or whose object does not ask for unit visibility, counts
	// as seen and keeps its opacity.
	const object_data *object = object_with_identifier(group->central_object_index, group->central_object_identifier);
	if (!object || !(object->flags & _object_respects_monster_visibility_flag)) return true;
	const uint8_t bits = local_projectile_globals.units.local_cell_visibility(object->location.position.x >> WORLD_FRACTIONAL_BITS,
		object->location.position.y >> WORLD_FRACTIONAL_BITS);
	// Overwrites the stored opacity on each frame, so a value set by
	// set_local_projectile_group_opacity does not last for such a group. Bits 3 mean seen at full
	// opacity, bits 1 seen at half, bits 0 not seen.
	group->group_opacity = (bits & 2) ? 65535 : HALF_GROUP_OPACITY;
	return (bits & 1) != 0;
}

// A unit's group by its visibility type (from game-play version 1601).
bool visibility_type_allows(const local_projectile_group_definition *definition, const local_projectile_group_data *group)
{
	// Passing means no objection from this test: a group without a unit, or one whose relation the
	// hook cannot give, is let through. It guards drawing alone; a group refused here has already
	// aged and moved in this frame.
	if (group->monster_index == NONE || game_play_version <= 1600) return true;
	local_projectile_monster_relation relation{};
	if (!local_projectile_globals.units.monster_relation_to_local_player(group->monster_index, &relation)) return true;
	switch (definition->visibility_type)
	{
	case _visible_to_owner_only: return relation.owned_by_local_player && !relation.ignores_user_commands;
	case _visible_to_owner_team_only: return relation.on_local_team;
	case _visible_to_owner_allies_only: return relation.allied_with_local_team;
	case _visible_to_owner_enemies_only: return !relation.allied_with_local_team;
	default: return true;
	}
}

// What every particle of one group shares while they move in a frame,
// looked up once: nothing a particle's step does changes the group's
// definition, model, wind, sequences or the mesh.
struct particle_pass
{
	int16_t group_index;
	// Held for the whole pass. Deleting particles during it changes the group's list, counts and
	// perhaps its state, but does not free the group's slot.
	local_projectile_group_data *group;
	const local_projectile_group_definition *definition;
	local_physics_step physics;
	bool mesh_loaded;
	int32_t mesh_width, mesh_height; // world units
	// The last sequence found (a group's particles share theirs).
	const sequence_data *sequence;
	// Means something only while `sequence` is set, because its starting value of 0 is also a real
	// sequence index.
	uint8_t sequence_index;
};

// A pass serves one group and is begun anew for each use, since the model's constants, the wind
// and the mesh size are read once here. Without a mesh both sizes are 0 and step_particle deletes
// each particle it is given.
void begin_particle_pass(int16_t group_index, local_projectile_group_data *group, const local_projectile_group_definition *definition,
	particle_pass *pass)
{
	pass->group_index = group_index;
	pass->group = group;
	pass->definition = definition;
	begin_local_physics_step(physics_of(definition), definition, group, &pass->physics);
	pass->mesh_loaded = mesh_is_loaded();
	pass->mesh_width = pass->mesh_loaded ? int32_t(get_mesh_width()) * WORLD_ONE : 0;
	pass->mesh_height = pass->mesh_loaded ? int32_t(get_mesh_height_in_cells()) * WORLD_ONE : 0;
	pass->sequence = nullptr;
	pass->sequence_index = 0;
}

const sequence_data *pass_sequence(particle_pass &pass, const local_projectile_data *particle)
{
	// The null test must come first: a fresh pass holds index 0, which would match a particle of
	// sequence 0 and return nothing. A sequence that is not found is not remembered, so it is
	// looked up again for the next particle.
	if (pass.sequence && pass.sequence_index == particle->sequence_index) return pass.sequence;
	const sequence_data *sequence = particle_sequence(pass.definition, particle);
	if (sequence) pass.sequence = sequence, pass.sequence_index = particle->sequence_index;
	return sequence;
}

// update_local_projectile for a particle of the pass's group.
bool step_particle(particle_pass &pass, int16_t projectile_index, local_projectile_data *particle, int16_t ticks)
{
	const local_projectile_group_definition *definition = pass.definition;
	// The order of the steps matters: motion first, then the place it leads to, then the tests
	// that may delete the particle, and the animation last, so that no particle which has just
	// left the mesh or expired plays a sound.
	step_local_physics(pass.physics, particle, ticks);

	const world_point3d position = add_points(pass.group->center, particle->offset);
	// Field by field: a whole-record copy here went through the stack and
	// stalled on every particle.
	particle->sound_location.position.x = position.x;
	particle->sound_location.position.y = position.y;
	particle->sound_location.position.z = position.z;
	// Leaving at once is needed: the deletion frees the slot, so nothing below may touch the
	// particle, and the ground lookup that follows is made only for points on the mesh.
	if (!pass.mesh_loaded || position.x < 0 || position.x >= pass.mesh_width || position.y < 0 || position.y >= pass.mesh_height)
	{
		delete_local_projectile(projectile_index);
		return true;
	}
	const uint32_t flags = definition->flags;
	if (flags & _group_projectiles_deleted_when_it_hits_the_ground_flag)
	{
		const world_point2d point = {position.x, position.y};
		// Strictly below: a particle resting exactly at ground height stays.
		if (position.z < get_mesh_height(&point, _mesh_height_ground))
		{
			delete_local_projectile(projectile_index);
			return true;
		}
	}
	const uint32_t ageing = _group_projectiles_deleted_after_time_expires_flag | _group_projectiles_deleted_after_animation_completes_flag;
	// Either way of ageing advances the clock, though only the expiry test below reads it here.
	if (flags & ageing) particle->ticks_elapsed = local_saturate32(int64_t(particle->ticks_elapsed) + ticks);
	// The limit itself is still alive: with an expiration of 10 and one tick a step, the particle
	// remains at 10 and goes at 11.
	if ((flags & _group_projectiles_deleted_after_time_expires_flag) && particle->ticks_elapsed > particle->expiration_time)
	{
		delete_local_projectile(projectile_index);
		return true;
	}
	// The order of the conditions carries meaning. The animation must advance for any group that
	// animates, so animate_particle is called before the deletion flag is tested; with those two
	// exchanged, groups that keep their particles would stand still.
	if (!(flags & _group_projectiles_does_not_animate_flag) &&
		animate_particle(definition, pass_sequence(pass, particle), projectile_index, particle, ticks) &&
		(flags & _group_projectiles_deleted_after_animation_completes_flag))
	{
		delete_local_projectile(projectile_index);
		return true;
	}
	return false;
}

// Steps each particle of the group, newest first, since new ones are put at the head of the list.
void move_particles(int16_t group_index, const local_projectile_group_definition *definition, int16_t ticks)
{
	local_projectile_group_data *group = group_slot(group_index);
	if (!group) return;
	particle_pass pass;
	begin_particle_pass(group_index, group, definition, &pass);
	const bool per_tick = (definition->flags & _group_update_per_tick_flag) != 0;
	for (int16_t index = group->first_projectile_index; index != NONE;)
	{
		local_projectile_data *particle = particle_slot(index);
		if (!particle) break;
		// Read before the step, because the step may delete this particle and its link would be
		// gone with it.
		const int16_t next = particle->next_projectile_index;
		if (per_tick)
		{
			// With 3 ticks this makes three steps of one, so the mesh and ground tests also see
			// the positions in between, which one step of 3 would jump over. Once the particle is
			// deleted the remaining ticks must be skipped.
			for (int16_t tick = 0; tick < ticks; ++tick)
			{
				if (step_particle(pass, index, particle, 1)) break;
			}
		}
		else
		{
			step_particle(pass, index, particle, ticks);
		}
		index = next;
	}
}

void draw_particle(const view_data *view, mesh_region *region, int16_t group_index, int16_t projectile_index,
	const local_projectile_group_definition *definition, uint16_t opacity, int16_t hscale, int16_t vscale)
{
	const local_projectile_group_data *group = get_local_projectile_group(group_index);
	const local_projectile_data *particle = get_local_projectile(projectile_index);
	if (!group || !particle) return;
	// The mesh test comes before the shift to cell coordinates, so the region test and the later
	// cell lookup get a cell that exists.
	const world_point3d position = add_points(group->center, particle->offset);
	if (!point_on_mesh(position)) return;
	const int32_t cell_x = position.x >> WORLD_FRACTIONAL_BITS, cell_y = position.y >> WORLD_FRACTIONAL_BITS;
	bool shadow_only = false;
	if (!cell_region_visibility_test(region, cell_x, cell_y, &shadow_only)) return;
	local_projectile_sprite sprite;
	if (definition->flags & _group_is_media_surface_effect_flag)
	{
		// An effect on the media surface has no shadow-only form and returns here, so it never
		// gets a reflection either.
		if (!shadow_only && build_local_projectile_sprite(view, false, false, group_index, projectile_index, opacity, hscale, vscale, &sprite))
			render_local_projectile_sprite(view, region, &sprite);
		return;
	}
	if (build_local_projectile_sprite(view, false, shadow_only, group_index, projectile_index, opacity, hscale, vscale, &sprite))
		render_local_projectile_sprite(view, region, &sprite);
	const mesh_cell *cell = get_mesh_cell(cell_x, cell_y);
	// The reflection is a second sprite in the same record, which build_local_projectile_sprite
	// clears first. It is made only where the cell itself reflects, the view allows it and the
	// cell is not limited to shadows.
	if ((definition->flags & _group_casts_reflections_flag) && !(view->flags & _render_view_omit_reflections_flag) && !shadow_only &&
		(cell->flags & _mesh_cell_has_reflection_flag) &&
		build_local_projectile_sprite(view, true, false, group_index, projectile_index, opacity, hscale, vscale, &sprite))
		render_local_projectile_sprite(view, region, &sprite);
}

// One group's frame: steps 1 to 4 (drawing only with a view).
void update_group_for_frame(int16_t group_index, int16_t ticks, const view_data *view, mesh_region *region)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group) return;
	// Comes first so that a group whose object has vanished is already in its ending state when
	// the states are stepped below, in this same frame.
	follow_central_object(group_index, group);
	const bool visible = group_is_visible(group);
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	if (!definition) return;
	// An unseen group stops here altogether: its transition clocks, duration and particles wait
	// until it is seen again. The flag is for groups that must go on regardless.
	if (!visible && !(definition->flags & _group_always_update_physics_flag)) return;

	// Copies for this frame only. A transition scales them, and if it worked on the stored values
	// each frame would shrink the result of the one before. NONE for a scale means that the
	// particle's own scale is used.
	uint16_t opacity = group->group_opacity;
	int16_t target = group->target_number;
	int16_t hscale = NONE, vscale = NONE;
	// True means the group has been deleted, so neither its index nor its pointer may be used any
	// more.
	if (handle_local_projectile_group_states(group_index, ticks, &opacity, &target, &hscale, &vscale)) return;
	// Filling up comes before moving, so a particle made now also takes its first step in this
	// frame.
	maintain_target_number_of_projectiles(group_index, target);
	move_particles(group_index, definition, ticks);

	// Looked up again after the moves, and the list below is walked from the new head, since
	// particles may have been deleted. A group that is updated while unseen ends here without
	// being drawn.
	group = get_local_projectile_group(group_index);
	if (!group || !visible || !view || (group->flags & _group_is_never_visible_flag) || !visibility_type_allows(definition, group))
		return;
	for (int16_t index = group->first_projectile_index; index != NONE;)
	{
		const local_projectile_data *particle = get_local_projectile(index);
		if (!particle) break;
		const int16_t next = particle->next_projectile_index;
		draw_particle(view, region, group_index, index, definition, opacity, hscale, vscale);
		index = next;
	}
}

bool postprocess_group_definition(definition_globals *definitions, int16_t index, int32_t tag_index, void *definition)
{
	return postprocess_local_projectile_group_definition(definitions, index, tag_index, definition);
}

void group_definition_dependencies(definition_globals *definitions, int16_t index, definition_dependency_callback callback, void *user)
{
	local_projectile_group_definition_dependencies(definitions, index, callback, user);
}

// The marker's data index is the group index that new_local_projectile_group_from_marker stored
// there.
void delete_group_from_marker(int16_t data_index)
{
	delete_local_projectile_group(data_index);
}

} // namespace

// ---------------------------------------------------------------- codecs and the kind

void decode_local_projectile_group_definition(const uint8_t *stored, local_projectile_group_definition *definition)
{
	byte_swap_move("local proj group", definition, stored, LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE, 1,
		local_projectile_group_definition_byte_swapping_data);
}

// Swapping bytes is its own inverse, so the description used for decoding serves here too; only
// destination and source change places.
void encode_local_projectile_group_definition(const local_projectile_group_definition *definition, uint8_t *stored)
{
	byte_swap_move("local proj group", stored, definition, LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE, 1,
		local_projectile_group_definition_byte_swapping_data);
}

definition_globals *get_local_projectile_group_definitions(void)
{
	return get_definition_kind(_definition_kind_local_projectile_group);
}

const local_projectile_group_definition *get_default_local_projectile_group_definition(void)
{
	return &default_local_projectile_group_definition;
}

int32_t get_local_projectile_group_definition_tag_header_user_data(void)
{
	return NONE;
}

const local_projectile_group_definition *get_local_projectile_group_definition(int16_t type)
{
	if (type == NONE) return nullptr;
	return static_cast<const local_projectile_group_definition *>(try_and_get_definition(get_local_projectile_group_definitions(), type));
}

void local_projectile_group_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	collection_reference_dependency<local_projectile_group_definition>(definitions, definition_index, callback, user);
}

bool postprocess_local_projectile_group_definition(definition_globals *, int16_t, int32_t, void *record)
{
	local_projectile_group_definition *definition = static_cast<local_projectile_group_definition *>(record);
	// These fields are worked out from tags and mean nothing as stored. They are reset first, so
	// an early return leaves NONE in them and not a stale index.
	definition->collection_index = definition->color_table_index = definition->physics_index = NONE;
	const collection_reference *reference =
		find_collection_reference(definition->collection_reference_tag, &definition->collection_reference_index);
	if (!reference) return false;
	definition->collection_index = reference->collection_index;
	// Only the first sequence is checked, which is the one new_local_projectile gives its
	// particles. A bad one rejects the definition, as a missing collection reference does.
	if (!verify_sequence_index(definition->collection_index, definition->sequence_indexes[0])) return false;
	// Both NONE_TAG and 0 stand for no physics. A tag that is named but not found is only logged:
	// the group remains usable and its particles do not move.
	if (definition->physics_tag != NONE_TAG && definition->physics_tag != 0)
	{
		definition->physics_index = try_definition_tag_to_index(get_local_physics_definitions(), definition->physics_tag, false);
		if (definition->physics_index == NONE)
			log_message(VAEL_HERE, "local projectile group physics '%s' is missing; its particles do not move",
				tag_to_string(definition->physics_tag));
	}
	return true;
}

// ---------------------------------------------------------------- life

void initialize_local_projectiles(void)
{
	initialize_local_physics_definitions();
	// The kind and the arrays are guarded separately, so a second call neither registers the kind
	// nor declares the arrays again, and a kind that is already registered does not keep the
	// arrays from being declared.
	if (!definition_kind_is_registered(get_local_projectile_group_definitions()))
	{
		definition_kind_procedures procedures{};
		procedures.dependencies = group_definition_dependencies;
		procedures.postprocess = postprocess_group_definition;
		procedures.default_initializer = &default_local_projectile_group_definition;
		procedures.byte_swapping_data = local_projectile_group_definition_byte_swapping_data;
		definition_kind_set_procedures(_definition_kind_local_projectile_group, &procedures);
		initialize_definitions(get_local_projectile_group_definitions());
	}

	if (!local_projectile_globals.initialized)
	{
		initialize_data(&group_data_array);
		initialize_data(&projectile_data_array);
		local_projectile_globals.initialized = true;
	}

	const marker_type_procedures markers = {new_local_projectile_group_palette_entry, new_local_projectile_group_from_marker,
		delete_group_from_marker};
	register_marker_type_procedures(_marker_local_projectile_group, &markers);

	// A projectile's group follows its object.
	projectile_world_hooks projectiles{};
	projectiles.new_local_projectile_group = [](int16_t type, const world_point3d *center, int16_t object_index,
												 int16_t color_table_index) -> int16_t {
		// Without an object the group is still made: it stays at the given centre with a yaw of 0,
		// because a central index of NONE skips the identifier test.
		const object_data *object = get_object_data(object_index);
		new_local_projectile_group_data data{};
		data.type = type;
		data.center = *center;
		data.duration = NONE;
		data.central_object_index = object ? object_index : int16_t(NONE);
		data.central_object_identifier = object ? object->identifier : int16_t(NONE);
		// Needed because the record starts as zeros, and index 0 would be taken for an object to
		// look up.
		data.bounds_object_index = data.bounds_object_identifier = NONE;
		data.group_opacity = 65535;
		data.yaw = object ? object->location.yaw : angle(0);
		data.color_table_index = color_table_index;
		return new_local_projectile_group(&data);
	};
	register_projectile_world_hooks(&projectiles);
}

void initialize_local_projectiles_for_new_map(void)
{
	if (!local_projectile_globals.initialized) return;
	// Physics is opened before the groups because a group record, once read, looks its physics tag
	// up in that kind.
	open_definitions_for_new_map(get_local_physics_definitions());
	open_definitions_for_new_map(get_local_projectile_group_definitions());
	initialize_data_for_new_map(&group_data_array);
	initialize_data_for_new_map(&projectile_data_array);
}

void dispose_local_projectiles_from_old_map(void)
{
	if (!local_projectile_globals.initialized) return;
	// An array whose count is NONE is not open and is passed over. The kinds are closed in the
	// reverse of the order in which they were opened, groups before the physics they refer to.
	if (group_data_array.count != NONE) dispose_data_from_old_map(&group_data_array);
	if (projectile_data_array.count != NONE) dispose_data_from_old_map(&projectile_data_array);
	close_definitions(get_local_projectile_group_definitions());
	close_definitions(get_local_physics_definitions());
}

datum_globals *get_local_projectile_group_data_array(void)
{
	return &group_data_array;
}

datum_globals *get_local_projectile_data_array(void)
{
	return &projectile_data_array;
}

local_projectile_group_data *get_local_projectile_group(int16_t group_index)
{
	return group_slot(group_index);
}

local_projectile_data *get_local_projectile(int16_t projectile_index)
{
	return particle_slot(projectile_index);
}

// ---------------------------------------------------------------- making groups

int16_t new_local_projectile_group(const new_local_projectile_group_data *data)
{
	if (!local_projectile_globals.enabled || !data || data->type == NONE || !arrays_ready()) return NONE;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(data->type);
	if (!definition) return NONE;
	// Tests the centre as given, before the height offset is added; the offset changes only z,
	// which the test does not read.
	if (!point_on_mesh(data->center))
	{
		log_message(VAEL_HERE, "assert: %s", "data->center.x>=0 && data->center.x< INTEGER_TO_WORLD(mesh_width)");
		return NONE;
	}
	if (data->central_object_index != NONE && !object_with_identifier(data->central_object_index, data->central_object_identifier))
	{
		log_message(VAEL_HERE, "halt: %s",
			csprintf(temporary, "Tried to pass an invalid object index/identifier to new_local_projectile_group (%d, %d)",
				int(data->central_object_index), int(data->central_object_identifier)));
		return NONE;
	}
	// All the tests stand before this line, so a refused request takes no slot. NONE here means
	// that no slot could be had.
	const int16_t group_index = new_datum(&group_data_array);
	if (group_index == NONE) return NONE;
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	group->flags = data->flags;
	group->state = _state_starting_up;
	group->type = data->type;
	group->center = data->center;
	// From here on the stored centre includes the height offset. move_local_projectile_group and
	// follow_central_object rely on the same rule, so a caller's centre must come without it.
	group->center.z = local_saturate32(int64_t(group->center.z) + definition->height_offset);
	group->central_object_index = data->central_object_index;
	group->central_object_identifier = data->central_object_index == NONE ? int16_t(NONE) : data->central_object_identifier;
	group->color_table_index = data->color_table_index;

	// The bounds are copied once and do not follow the object afterwards. An object that is not
	// found is no error here; the group simply has no bounds.
	const object_data *bounds = object_with_identifier(data->bounds_object_index, data->bounds_object_identifier);
	if (bounds)
	{
		group->bounds_position = bounds->location.position;
		group->bounds_radius = bounds->radius;
		group->bounds_height0 = bounds->height0;
		group->bounds_height1 = bounds->height1;
		// A square around the object: at x 5120 with radius 256 it runs from 4864 to 5376.
		// Saturating keeps the corners in order near the 32-bit limits.
		group->bounds.minimum_corner = {local_saturate32(int64_t(bounds->location.position.x) - bounds->radius),
			local_saturate32(int64_t(bounds->location.position.y) - bounds->radius)};
		group->bounds.maximum_corner = {local_saturate32(int64_t(bounds->location.position.x) + bounds->radius),
			local_saturate32(int64_t(bounds->location.position.y) + bounds->radius)};
	}
	else
	{
		// A radius of NONE marks a group without bounds; the other bounds fields are not set.
		group->bounds_radius = NONE;
	}

	// The list must be empty and the count 0 before maintain_target_number_of_projectiles runs at
	// the end, since it counts from this number and links onto this head.
	group->current_number = 0;
	group->first_projectile_index = NONE;
	group->target_number = int16_t(std::clamp<int32_t>(
		local_random_between(definition->target_number_lower_bound, definition->target_number_delta), INT16_MIN, INT16_MAX));
	group->group_opacity = data->group_opacity;
	group->yaw = data->yaw;
	if (definition->flags & _group_has_startup_transition_flag)
		group->startup_transition_time = int16_t(std::clamp<int32_t>(
			local_random_between(definition->startup_transition_time_lower_bound, definition->startup_transition_time_delta), INT16_MIN,
			INT16_MAX));
	if (definition->flags & _group_has_finite_duration_flag)
		group->duration = local_random_between(definition->duration_lower_bound, definition->duration_delta);
	if (definition->flags & _group_has_ending_transition_flag)
		group->ending_transition_time = int16_t(std::clamp<int32_t>(
			local_random_between(definition->ending_transition_time_lower_bound, definition->ending_transition_time_delta), INT16_MIN,
			INT16_MAX));
	group->monster_index = NONE;
	group->transition_ticks_elapsed = 0;

	// A group with a startup transition begins empty, because its target may have to grow with the
	// transition: a target of 20 halfway through is (20 x 32768) >> 16 = 10. The frame's state
	// step supplies that number. Any other group gets its full number at once.
	if (!(definition->flags & _group_has_startup_transition_flag)) maintain_target_number_of_projectiles(group_index, group->target_number);
	return group_index;
}

int16_t new_local_projectile_group_from_marker(marker_data *marker)
{
	if (!marker || (marker->flags & _marker_is_invisible_flag)) return NONE;
	const marker_palette_entry *entry = get_marker_palette_entry(_marker_local_projectile_group, marker->palette_index);
	if (!entry || entry->tag_index == NONE) return NONE;
	new_local_projectile_group_data data{};
	data.type = entry->tag_index;
	data.center = marker->location.position;
	// The marker keeps its height apart from its position, so it is added here; the definition's
	// own height offset comes on top when the group is made.
	data.center.z = local_saturate32(int64_t(data.center.z) + marker->location.height);
	data.yaw = marker->location.yaw;
	data.duration = NONE;
	data.central_object_index = data.central_object_identifier = NONE;
	data.bounds_object_index = data.bounds_object_identifier = NONE;
	data.color_table_index = NONE;
	data.group_opacity = 65535;
	const int16_t group_index = new_local_projectile_group(&data);
	if (group_index == NONE) return NONE;
	// The group takes over the marker's identifier because delete_local_projectile_group finds the
	// marker to clear by the group's identifier.
	set_datum_identifier(&group_data_array, group_index, marker->identifier);
	marker->data_index = group_index;
	marker->data_identifier = get_local_projectile_group(group_index)->identifier;
	return group_index;
}

void new_local_projectile_group_palette_entry(marker_palette_entry *entry)
{
	if (!entry) return;
	entry->tag_index = try_definition_tag_to_index(get_local_projectile_group_definitions(), entry->tag, true);
}

// Identifiers without a living group are skipped and the results are packed, so indexes[i] need
// not belong to identifiers[i]: for 7, 9 and 12 with no group 9, two indexes are written and 2 is
// returned. The caller's array needs room for `count` entries, as all may be found.
int16_t local_projectile_group_identifiers_to_local_projectile_group_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count)
{
	int16_t found = 0;
	if (!arrays_ready() || !identifiers || !indexes) return 0;
	for (int16_t i = 0; i < count; ++i)
	{
		for (int16_t index = 0; index < group_data_array.count; ++index)
		{
			const local_projectile_group_data *group = get_local_projectile_group(index);
			if (group && group->identifier == identifiers[i])
			{
				indexes[found++] = index;
				break;
			}
		}
	}
	return found;
}

// ---------------------------------------------------------------- steering groups

void turn_local_projectile_group_off(int16_t group_index)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group) return;
	// The unit is asked to forget the group first, and the link on this side is cleared only when
	// the hook confirms it.
	if (group->monster_index != NONE &&
		local_projectile_globals.units.forget_monster_local_projectile_group(group->monster_index, group_index))
		group->monster_index = NONE;
	// A group that is already ending keeps its clock, so repeated calls cannot start the ending
	// transition over and keep the group alive.
	if (group->state != _state_ending)
	{
		group->state = _state_ending;
		group->transition_ticks_elapsed = 0;
	}
}

// A lower number does not remove particles; it only stops new ones until enough of the old ones
// have gone.
void set_local_projectile_group_target_number(int16_t group_index, int16_t target_number)
{
	if (local_projectile_group_data *group = get_local_projectile_group(group_index)) group->target_number = target_number;
}

void set_local_projectile_group_opacity(int16_t group_index, uint16_t opacity)
{
	if (local_projectile_group_data *group = get_local_projectile_group(group_index)) group->group_opacity = opacity;
}

// Only names the object to follow; the group itself moves at its next follow_central_object. A
// pair that does not match a living object is logged and leaves the present object in place, while
// NONE detaches the group.
void set_local_projectile_group_central_object(int16_t group_index, int16_t object_index, int16_t object_identifier)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group || (group->flags & _group_is_never_visible_flag)) return;
	if (object_index != NONE && !object_with_identifier(object_index, object_identifier))
	{
		log_message(VAEL_HERE, "halt: %s",
			csprintf(temporary, "Tried to set group's central object to an invalid object index/identifier (%d, %d)", int(object_index),
				int(object_identifier)));
		return;
	}
	group->central_object_index = object_index;
	group->central_object_identifier = object_index == NONE ? int16_t(NONE) : object_identifier;
}

void set_local_projectile_group_center(int16_t group_index, const world_point3d *center)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group || !center || (group->flags & _group_is_never_visible_flag)) return;
	// The group is detached first, since follow_central_object would otherwise pull it back to its
	// object on the next frame.
	group->central_object_index = group->central_object_identifier = NONE;
	move_local_projectile_group(group_index, center);
}

// Takes the centre without the height offset, as new_local_projectile_group does, and adds it
// here. A centre off the mesh is logged and the group stays where it was.
void move_local_projectile_group(int16_t group_index, const world_point3d *center)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group || !center) return;
	if (!point_on_mesh(*center))
	{
		log_message(VAEL_HERE, "assert: %s", "center->x>=0 && center->x< INTEGER_TO_WORLD(mesh_width)");
		return;
	}
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	world_point3d new_center = *center;
	new_center.z = local_saturate32(int64_t(new_center.z) + (definition ? definition->height_offset : 0));
	if (!definition || !(definition->flags & _group_particles_stay_relative_to_the_center_flag))
	{
		// The particles stay where they are in the world.
		for (int16_t index = group->first_projectile_index; index != NONE;)
		{
			local_projectile_data *particle = get_local_projectile(index);
			if (!particle) break;
			// Offsets are relative to the centre, so they change by the opposite of its move: from
			// 1000 to 1200 an offset of 50 becomes -150, and the particle remains at 1050.
			particle->offset.x = local_saturate32(int64_t(particle->offset.x) + group->center.x - new_center.x);
			particle->offset.y = local_saturate32(int64_t(particle->offset.y) + group->center.y - new_center.y);
			particle->offset.z = local_saturate32(int64_t(particle->offset.z) + group->center.z - new_center.z);
			index = particle->next_projectile_index;
		}
	}
	// Written after the loop, because the loop needs the old centre.
	group->center = new_center;
}

void create_stationary_projectile(int16_t group_index, const world_point3d *point)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group || !point) return;
	new_local_projectile_data data{};
	data.owner_index = group_index;
	data.owner_identifier = group->identifier;
	data.yaw = angle(local_random());
	// The point is a place in the world, while a particle stores an offset; taking the centre away
	// here is undone when the position is next worked out.
	data.offset = {local_saturate32(int64_t(point->x) - group->center.x), local_saturate32(int64_t(point->y) - group->center.y),
		local_saturate32(int64_t(point->z) - group->center.z)};
	new_local_projectile(&data);
	// A target of NONE leaves maintain_target_number_of_projectiles nothing to make up, so the
	// group keeps only particles placed by hand.
	group->target_number = NONE;
}

void delete_local_projectile_group(int16_t group_index)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group) return;
	// The marker is cleared only if it still points to this group, so that a link it has since
	// made to another group is kept.
	marker_data *marker = get_marker_by_identifier(_marker_local_projectile_group, group->identifier);
	if (marker && marker->data_index == group_index)
	{
		marker->data_index = NONE;
		marker->data_identifier = NONE;
	}
	for (int16_t index = group->first_projectile_index; index != NONE;)
	{
		local_projectile_data *particle = get_local_projectile(index);
		if (!particle) break;
		const int16_t next = particle->next_projectile_index;
		// Frees the slots directly and does not go through delete_local_projectile. The whole list
		// goes, so unlinking one by one is needless, and the rules there that lower the target or
		// turn the group off have no place in a group being deleted.
		delete_datum(&projectile_data_array, index);
		index = next;
	}
	group->first_projectile_index = NONE;
	group->current_number = 0;
	// Mirrors are told while the group still exists; its own slot is freed last, since the steps
	// above read it.
	forget_mirrors_parent(group_index);
	delete_datum(&group_data_array, group_index);
}

// ---------------------------------------------------------------- particles

void maintain_target_number_of_projectiles(int16_t group_index, int16_t target_number)
{
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group) return;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	if (!definition) return;
	const local_physics_definition *physics = physics_of(definition);
	// Each new particle raises current_number, so with a target of 4 and an empty group the angles
	// are 0, a quarter, a half and three quarters of a circle. The division needs no zero test:
	// the loop runs only when the target is above a count that is not negative.
	const bool symmetric = (definition->flags & _group_projectiles_are_created_symmetrically_flag) != 0;
	for (int32_t remaining = int32_t(target_number) - group->current_number; remaining > 0; --remaining)
	{
		const int32_t r = local_random_between(definition->radius_lower_bound, definition->radius_delta);
		// Particle i of n: evenly spaced around the centre by its place among them.
		const angle theta = symmetric ? angle((int32_t(group->current_number) * FULL_CIRCLE) / target_number) : angle(local_random());
		local_physics_start start;
		build_local_physics_start(physics, definition, group, r, theta, &start);
		new_local_projectile_data data{};
		data.owner_index = group_index;
		data.owner_identifier = group->identifier;
		data.yaw = start.yaw;
		data.offset = start.offset;
		data.initial_physics = start.physics;
		// A failure here, such as a full array, would meet the remaining ones too, so the rest
		// waits for the next call.
		if (new_local_projectile(&data) == NONE) break;
	}
}

int16_t new_local_projectile(const new_local_projectile_data *data)
{
	if (!data) return NONE;
	local_projectile_group_data *group = get_local_projectile_group(data->owner_index);
	// Both index and identifier must match, so a particle meant for a group that is gone is not
	// given to the group now in its slot.
	if (!group || group->identifier != data->owner_identifier) return NONE;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	if (!definition) return NONE;
	const int16_t index = new_datum(&projectile_data_array);
	if (index == NONE) return NONE;
	local_projectile_data *particle = get_local_projectile(index);
	particle->owner_index = data->owner_index;
	particle->owner_identifier = data->owner_identifier;
	particle->flags = data->flags;
	particle->offset = data->offset;
	particle->yaw = data->yaw;
	particle->sequence_index = uint8_t(definition->sequence_indexes[0] == NONE ? 0 : definition->sequence_indexes[0]);
	const sequence_data *sequence = particle_sequence(definition, particle);
	const int32_t rate = local_random_between(definition->animation_rate_lower_bound, definition->animation_rate_delta);
	const int64_t sequence_ticks = sequence ? sequence->ticks_per_frame : 1;
	// The rate is 8.8 and stretches the time of a frame, so a higher rate is slower: 4 ticks at
	// 384 give 1536 >> 8 = 6. The clamp fits the result to the byte and keeps it at 1 or more.
	particle->ticks_per_frame = uint8_t(std::clamp<int64_t>((sequence_ticks * rate) >> 8, 1, 255));
	if (definition->flags & _group_projectiles_always_start_at_first_animation_frame_flag)
	{
		particle->frame_index = 0;
		particle->phase = 0;
	}
	else
	{
		// A random frame and phase keep the particles of one group from animating in step. The
		// frame is below frames_per_view and the phase below ticks_per_frame, the ranges
		// animate_particle counts in; without a sequence the frame is 0.
		particle->frame_index = uint8_t(std::clamp<int32_t>(local_random_below(sequence ? sequence->frames_per_view : 0), 0, 255));
		particle->phase = uint8_t(local_random_below(particle->ticks_per_frame));
	}
	particle->view_index = 0;
	particle->scale = int16_t(std::clamp<int32_t>(local_random_between(definition->scale_lower_bound, definition->scale_delta), INT16_MIN,
		INT16_MAX));
	const collection_reference *reference =
		definition->collection_reference_index == NONE ? nullptr : get_collection_reference(definition->collection_reference_index);
	particle->permutation_index = int16_t(reference && reference->number_of_permutations > 0 ? local_random() % reference->number_of_permutations : 0);
	particle->physics = data->initial_physics;
	if (definition->flags & _group_projectiles_deleted_after_time_expires_flag)
	{
		particle->ticks_elapsed = 0;
		particle->expiration_time = local_random_between(definition->expiration_time_lower_bound, definition->expiration_time_delta);
	}
	particle->sound_location = world_location3d{};
	// Set at creation too, so the location is already right before the particle's first step.
	particle->sound_location.position = add_points(group->center, particle->offset);
	// Put at the head of the list, which needs no walk. The old head must be saved in the particle
	// before the group's head is overwritten.
	particle->next_projectile_index = group->first_projectile_index;
	group->first_projectile_index = index;
	group->current_number = int16_t(group->current_number + 1);
	if (group->flags & _group_is_internal_fire_group_flag)
	{
		// Done last, when the particle is linked and counted. Only the horizontal offset is handed
		// on.
		const world_point2d offset = {particle->offset.x, particle->offset.y};
		handle_new_mirrored_projectile(data->owner_index, &offset);
	}
	return index;
}

void delete_local_projectile(int16_t projectile_index)
{
	local_projectile_data *particle = get_local_projectile(projectile_index);
	if (!particle) return;
	local_projectile_group_data *group = get_local_projectile_group(particle->owner_index);
	// The list is touched only when the group in that slot is the one the particle was made for;
	// otherwise the particle's slot is simply freed.
	if (group && group->identifier == particle->owner_identifier)
	{
		// Unlink it from the group's list.
		int16_t *link = &group->first_projectile_index;
		// `link` points at the field that holds the index, be it the group's head or the previous
		// particle's next, so removing the first particle needs no case of its own. The walk is
		// linear in the number of particles.
		while (*link != NONE && *link != projectile_index)
		{
			local_projectile_data *previous = get_local_projectile(*link);
			if (!previous) break;
			link = &previous->next_projectile_index;
		}
		// When the particle was not found in the list, the links stay as they are.
		if (*link == projectile_index) *link = particle->next_projectile_index;
		group->current_number = int16_t(std::max(0, group->current_number - 1));
		const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
		const uint32_t flags = definition ? definition->flags : 0;
		// Lowering the target along with the count is what prevents a replacement: with 10 of 10,
		// one death leaves 9 of 9 and nothing to make up.
		if ((flags & _group_projectiles_never_get_recreated_flag) && group->target_number > 0)
			group->target_number = int16_t(group->target_number - 1);
		// The last particle of a group that makes no new ones ends the group. A group with a
		// finite duration is left out, as its duration ends it.
		if (game_play_version >= 1501 && (flags & _group_projectiles_never_get_recreated_flag) &&
			(flags & _group_delete_after_particles_are_gone_flag) && !(flags & _group_has_finite_duration_flag) &&
			group->current_number == 0 && group->target_number <= 0)
			turn_local_projectile_group_off(particle->owner_index);
	}
	// Comes last because the particle's owner index is still read above.
	delete_datum(&projectile_data_array, projectile_index);
}

// True means that the particle is no longer there, either deleted by this step or not found; false
// means it remains. It begins a whole pass for one particle, so walking a group is cheaper through
// move_particles.
bool update_local_projectile(int16_t projectile_index, int16_t group_index, int16_t ticks)
{
	local_projectile_data *particle = get_local_projectile(projectile_index);
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!particle || !group) return true;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	if (!definition) return false;
	particle_pass pass;
	begin_particle_pass(group_index, group, definition, &pass);
	return step_particle(pass, projectile_index, particle, ticks);
}

// ---------------------------------------------------------------- life of a group

bool handle_local_projectile_group_states(int16_t group_index, int16_t ticks, uint16_t *opacity, int16_t *target_number,
	int16_t *hscale, int16_t *vscale)
{
	// A result of true tells the caller that there is no group any more, whether it was deleted
	// here or was already gone.
	local_projectile_group_data *group = get_local_projectile_group(group_index);
	if (!group) return true;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	const uint32_t flags = definition ? definition->flags : 0;
	switch (group->state)
	{
	case _state_starting_up:
	{
		// Stops at INT16_MAX. A clock that wrapped would turn negative and look like the start of
		// the transition again.
		group->transition_ticks_elapsed = int16_t(std::min<int32_t>(INT16_MAX, int32_t(group->transition_ticks_elapsed) + ticks));
		// Without the flag, or with a time of 0, the group becomes running at its first call and
		// the caller's values remain untouched.
		if ((flags & _group_has_startup_transition_flag) && group->startup_transition_time > 0 &&
			group->transition_ticks_elapsed < group->startup_transition_time)
		{
			const int64_t f = transition_fraction(group->transition_ticks_elapsed, group->startup_transition_time);
			if (flags & _group_startup_transition_affects_transparency_flag) *opacity = scale_fraction(*opacity, f);
			if (flags & _group_startup_transition_affects_target_number_flag)
				*target_number = int16_t((int64_t(*target_number) * f) >> 16);
			if (flags & _group_startup_transition_affects_horizontal_scale_flag)
				*hscale = interpolate(definition->starting_hscale0, definition->starting_hscale1, f);
			if (flags & _group_startup_transition_affects_vertical_scale_flag)
				*vscale = interpolate(definition->starting_vscale0, definition->starting_vscale1, f);
		}
		else
		{
			group->state = _state_running;
			// The ending transition counts with the same clock, so it is returned to 0 here.
			group->transition_ticks_elapsed = 0;
		}
		break;
	}
	case _state_running:
		if (flags & _group_has_finite_duration_flag)
		{
			group->duration = wrap_sub(group->duration, ticks);
			// Ends only below 0: a duration of 10 at one tick a call reaches 0 on the tenth call
			// and ends on the eleventh. The ending itself is handled from the next call on, so
			// this frame still runs with full values.
			if (group->duration < 0) turn_local_projectile_group_off(group_index);
		}
		break;
	case _state_ending:
	{
		group->transition_ticks_elapsed = int16_t(std::min<int32_t>(INT16_MAX, int32_t(group->transition_ticks_elapsed) + ticks));
		// A group without the flag counts as having particles, so that its transition runs to its
		// full time. With the flag, an empty group goes at once.
		const bool particles_remain = !(flags & _group_delete_after_particles_are_gone_flag) || group->current_number > 0;
		// All of these must hold for the group to live on. A group without an ending transition is
		// therefore deleted on the first call after it was turned off, together with any particles
		// it still has.
		if ((flags & _group_has_ending_transition_flag) && group->ending_transition_time > 0 &&
			group->transition_ticks_elapsed < group->ending_transition_time && particles_remain)
		{
			const int64_t f = transition_fraction(group->transition_ticks_elapsed, group->ending_transition_time);
			// The fraction is turned round, since the ending fades out: a quarter of the way
			// through, f is 16384 and three quarters of the opacity remain.
			if (flags & _group_ending_transition_affects_transparency_flag) *opacity = scale_fraction(*opacity, FIXED_ONE - f);
			// Stopping takes precedence over a shrinking target when both flags are set.
			if (flags & _group_ending_transition_stop_creating_particles_flag) *target_number = 0;
			else if (flags & _group_ending_transition_affects_target_number_flag)
				*target_number = int16_t((int64_t(*target_number) * (FIXED_ONE - f)) >> 16);
			if (flags & _group_ending_transition_affects_horizontal_scale_flag)
				*hscale = interpolate(definition->ending_hscale0, definition->ending_hscale1, f);
			if (flags & _group_ending_transition_affects_vertical_scale_flag)
				*vscale = interpolate(definition->ending_vscale0, definition->ending_vscale1, f);
		}
		else
		{
			delete_local_projectile_group(group_index);
			return true;
		}
		break;
	}
	default:
		// A state outside the three is put back to running, so the group goes on and can still be
		// ended.
		group->state = _state_running;
		break;
	}
	return false;
}

// ---------------------------------------------------------------- the frame

void build_local_projectiles_surface_list(const view_data *view, mesh_region *region)
{
	if (!local_projectile_globals.enabled || !arrays_ready()) return;
	// Without a view the ticks are 0, so the groups are still visited but no time passes. Ticks
	// above the maximum are dropped, not carried over to the next frame.
	const int16_t ticks = int16_t(std::clamp<int32_t>(view ? view->game_ticks_elapsed : 0, 0, MAXIMUM_ELAPSED_TICKS_PER_UPDATE));
	for (int16_t group_index = 0; group_index < group_data_array.count; ++group_index)
		update_group_for_frame(group_index, ticks, view, region);
}

void saved_game_update_local_projectile_groups(int16_t game_ticks)
{
	if (!arrays_ready()) return;
	const int16_t ticks = int16_t(std::clamp<int32_t>(game_ticks, 0, MAXIMUM_ELAPSED_TICKS_PER_UPDATE));
	for (int16_t group_index = 0; group_index < group_data_array.count; ++group_index)
	{
		local_projectile_group_data *group = get_local_projectile_group(group_index);
		if (!group) continue;
		follow_central_object(group_index, group);
		const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
		// Only groups that are updated even when unseen are caught up; the others just follow
		// their object.
		if (!definition || !(definition->flags & _group_always_update_physics_flag)) continue;
		// A group that lasts a limited time is deleted outright and not advanced through the
		// ticks.
		if (definition->flags & _group_has_finite_duration_flag)
		{
			delete_local_projectile_group(group_index);
			continue;
		}
		uint16_t opacity = group->group_opacity;
		int16_t target = group->target_number;
		int16_t hscale = NONE, vscale = NONE;
		// True means the group has been deleted, so there is nothing left to fill up or move.
		if (handle_local_projectile_group_states(group_index, ticks, &opacity, &target, &hscale, &vscale)) continue;
		maintain_target_number_of_projectiles(group_index, target);
		move_particles(group_index, definition, ticks);
	}
}

// ---------------------------------------------------------------- drawing

uint16_t local_projectile_transfer_opacity(const local_projectile_group_definition *definition, const local_projectile_data *particle)
{
	if (!definition || !particle) return 65535;
	auto of_time = [&]() -> int64_t {
		if (particle->expiration_time <= 0) return FIXED_ONE; // expired at once
		return std::clamp<int64_t>(int64_t(particle->ticks_elapsed) * FIXED_ONE / particle->expiration_time, 0, FIXED_ONE);
	};
	auto of_animation = [&]() -> int64_t {
		const sequence_data *sequence = particle_sequence(definition, particle);
		const int64_t frames = sequence ? std::max<int16_t>(1, sequence->frames_per_view) : 1;
		const int64_t length = int64_t(std::max<uint8_t>(1, particle->ticks_per_frame)) * frames;
		// Progress counted in ticks, so the fade is smooth within a frame: frame 2, phase 1 of 4
		// frames with 3 ticks each is 7 of 12, which gives 38229 of 65536.
		const int64_t done = int64_t(particle->frame_index) * particle->ticks_per_frame + particle->phase;
		return std::clamp<int64_t>(done * FIXED_ONE / length, 0, FIXED_ONE);
	};
	int64_t fraction;
	switch (definition->transfer_mode)
	{
	case _transfer_mode_fade_in_over_time: fraction = of_time(); break;
	case _transfer_mode_fade_in_over_animation: fraction = of_animation(); break;
	case _transfer_mode_fade_out_over_time: fraction = FIXED_ONE - of_time(); break;
	case _transfer_mode_fade_out_over_animation: fraction = FIXED_ONE - of_animation(); break;
	default: fraction = FIXED_ONE; break;
	}
	// Multiplying by 65535 maps the whole, 65536, to 65535; cast directly, it would become 0 and a
	// full particle would vanish.
	return uint16_t(std::clamp<int64_t>((fraction * 65535) >> 16, 0, 65535));
}

bool build_local_projectile_sprite(const view_data *view, bool reflection, bool shadow_only, int16_t group_index,
	int16_t projectile_index, uint16_t group_opacity, int16_t hscale, int16_t vscale, local_projectile_sprite *sprite)
{
	const local_projectile_group_data *group = get_local_projectile_group(group_index);
	const local_projectile_data *particle = get_local_projectile(projectile_index);
	// False from here or any later return means there is nothing to draw, and the sprite, which
	// may be partly filled by then, must not be used.
	if (!view || !sprite || !group || !particle) return false;
	const local_projectile_group_definition *definition = get_local_projectile_group_definition(group->type);
	if (!definition || definition->collection_index == NONE) return false;
	*sprite = local_projectile_sprite{};
	sprite->group_index = group_index;
	sprite->projectile_index = projectile_index;
	sprite->reflection = reflection;
	sprite->shadow_only = shadow_only;
	sprite->media_surface_effect = (definition->flags & _group_is_media_surface_effect_flag) != 0;

	// 1. Where it is.
	world_point3d position = add_points(group->center, particle->offset);
	const world_point2d point = {position.x, position.y};
	const world_distance ground = mesh_is_loaded() ? get_mesh_height(&point, _mesh_height_ground) : 0;
	if (sprite->media_surface_effect)
	{
		// An effect on the media surface takes its height from the media and ignores its own z, so
		// the ground test below does not apply to it.
		position.z = get_mesh_height(&point, _mesh_height_media);
	}
	else if (!(definition->flags & _group_projectiles_dont_respect_height_above_ground_flag) && position.z < ground)
	{
		// Hides the particle for this frame without deleting it; it shows again once it rises
		// above the ground.
		return false;
	}
	sprite->position = position;

	// 2. Its frame and the view that faces the camera.
	sequence_data *sequence = particle_sequence(definition, particle);
	if (!sequence || sequence->number_of_views < 1) return false;
	int32_t view_index = particle->view_index;
	if (!(sequence->flags & _sequence_has_no_rotation_flag))
	{
		const world_point3d &camera = view->location.position;
		// The angle from the particle to the camera, less the particle's own yaw: which side of it
		// the camera sees. A mirrored particle turns the other way, hence the sign change below.
		int32_t facing =
			int32_t(arctangent(local_saturate32(int64_t(camera.x) - position.x), local_saturate32(int64_t(camera.y) - position.y))) -
			local_projectile_yaw(particle);
		if (particle->flags & _local_projectile_horizontally_mirrored_flag) facing = -facing;
		// Cutting to 16 bits brings the angle into one full circle: -16384 becomes 49152.
		const uint32_t unsigned_facing = uint16_t(facing);
		// Adding half a circle before the shift rounds to the nearest view. With 8 views, 8192
		// gives (65536 + 32768) >> 16 = 1.
		view_index = int32_t((unsigned_facing * uint32_t(sequence->number_of_views) + HALF_CIRCLE) >> ANGULAR_BITS);
		// Angles just short of a full circle round up to one past the last view, which is the
		// first again: with 8 views, 63000 gives 8 and so 0.
		if (view_index == sequence->number_of_views) view_index = 0;
	}
	if (view_index < 0 || view_index >= sequence->number_of_views)
	{
		log_message(VAEL_HERE, "vassert: %s - %s", csprintf(temporary, "view #%d not in [#0,#%d]", int(view_index), int(sequence->number_of_views - 1)),
			"view_index>=0 && view_index<sequence->number_of_views");
		return false;
	}
	sprite->collection_index = definition->collection_index;
	sprite->sequence_index = particle->sequence_index;
	sprite->frame_index = particle->frame_index;
	sprite->view_index = int16_t(view_index);
	sprite->bitmap_instance_index = get_sequence_frame_instance_index(definition->collection_index, particle->sequence_index,
		particle->frame_index, int16_t(view_index));
	const bitmap_instance_data *instance =
		sprite->bitmap_instance_index == NONE ? nullptr : get_bitmap_instance(definition->collection_index, sprite->bitmap_instance_index);
	if (!instance) return false;

	// 4. Opacity.
	uint32_t opacity = (uint32_t(local_projectile_transfer_opacity(definition, particle)) * group_opacity) / 65535;
	if (reflection)
	{
		// The reflection is weakened by the media: an opacity of 60000 with a transparency of
		// 16384 gives (60000 x 49152) >> 16 = 45000. Without media it is not weakened.
		const media_definition *media = get_mesh_media_definition();
		const uint32_t transparency = media ? uint16_t(media->reflection_transparency) : 0;
		opacity = uint32_t((uint64_t(opacity) * (65536 - std::min<uint32_t>(transparency, 65536))) >> 16);
	}
	sprite->opacity = uint16_t(std::min<uint32_t>(opacity, 65535));

	// 5. Colours, mirroring, scales.
	const collection_reference *reference =
		definition->collection_reference_index == NONE ? nullptr : get_collection_reference(definition->collection_reference_index);
	sprite->color_table_index = NONE;
	if (reference && particle->permutation_index >= 0 && particle->permutation_index < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE)
		sprite->color_table_index = reference->color_table_indexes[particle->permutation_index];
	// Comes after the permutation's table so that the owner's colours win; with NONE in the group,
	// the permutation's table stands.
	if ((definition->flags & _group_uses_owner_color_table_index_flag) && group->color_table_index != NONE)
		sprite->color_table_index = group->color_table_index;
	// Unequal flags mean mirrored: when both the particle and the bitmap are mirrored, the two
	// cancel out.
	sprite->mirror_horizontal =
		((particle->flags & _local_projectile_horizontally_mirrored_flag) != 0) != ((instance->flags & _bitmap_instance_mirror_horizontal_flag) != 0);
	sprite->mirror_vertical =
		((particle->flags & _local_projectile_vertically_mirrored_flag) != 0) != ((instance->flags & _bitmap_instance_mirror_vertical_flag) != 0);
	sprite->upside_down = reflection && !sprite->media_surface_effect;
	// A transition's scale replaces the particle's own, it does not multiply it, so during such a
	// transition all particles of the group share one size.
	sprite->horizontal_scale = hscale == NONE ? particle->scale : hscale;
	sprite->vertical_scale = vscale == NONE ? particle->scale : vscale;

	// 6. Directed bitmaps point along the motion.
	if (instance->flags & _bitmap_instance_texture_flag)
	{
		sprite->directed = true;
		// A directed bitmap cannot be drawn without a direction, so under a model that gives none
		// the whole sprite is dropped.
		if (!local_physics_direction(physics_of(definition), particle, &sprite->direction)) return false;
	}

	// 7. Its shadow.
	sprite->shadow_map_index = NONE;
	// Only the direct image gets a shadow map. The height above ground is set together with it and
	// otherwise stays at its cleared value.
	if (!reflection)
	{
		const sequence_frame_data *frame = get_sequence_frame(sequence, definition->collection_index, particle->sequence_index, particle->frame_index);
		if (frame && frame->shadow_map_index != NONE)
		{
			sprite->shadow_map_index = frame->shadow_map_index;
			sprite->height_above_ground = local_saturate32(int64_t(position.z) - ground);
		}
	}
	return true;
}

// ---------------------------------------------------------------- switches and hooks

void set_local_projectile_groups_enabled(bool enabled)
{
	local_projectile_globals.enabled = enabled;
}

bool local_projectile_groups_enabled(void)
{
	return local_projectile_globals.enabled;
}

// A null table brings back all the defaults. A table with some null entries replaces only the
// hooks it gives and keeps the present ones for the rest.
void register_local_projectile_unit_hooks(const local_projectile_unit_hooks *hooks)
{
	local_projectile_unit_hooks &table = local_projectile_globals.units;
	if (!hooks)
	{
		table = {default_local_cell_visibility, default_forget_monster_local_projectile_group, default_monster_relation_to_local_player};
		return;
	}
	if (hooks->local_cell_visibility) table.local_cell_visibility = hooks->local_cell_visibility;
	if (hooks->forget_monster_local_projectile_group) table.forget_monster_local_projectile_group = hooks->forget_monster_local_projectile_group;
	if (hooks->monster_relation_to_local_player) table.monster_relation_to_local_player = hooks->monster_relation_to_local_player;
}

