// objects: the object array, its cell lists, shapes, damage and free movement.
//
// State: `object_data_array` (the "object" datum array: declared for the
// run, emptied for every map) and `object_globals` (the hooks, for the run).
// Cell lists live in the mesh's cells (first_object_index) and the objects
// (next_object_index). move_object is called by the modules that own moving
// objects (projectiles) once a tick each, in their own order; nothing here
// runs by itself every tick.
#include "objects.h"

#include <algorithm>
#include <cstdlib>

#include "collections.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "services_renderer.h"
#include "services_sound.h"
#include "tracking_camera.h"
#include "world_digest.h"

#include "lockstep.h"

// ---------------------------------------------------------------- definitions

extern constexpr byte_swap_code object_definition_byte_swapping_data[] = {_begin_bs_array, 1, _begin_bs_array, 32, _2byte, _end_bs_array,
	_end_bs_array};
// The inner array holds 32 two-byte values, 64 bytes, swapped once for each definition. A change
// to the definition's size has to be matched in the table.
static_assert(byte_swap_description_size(object_definition_byte_swapping_data) == OBJECT_DEFINITION_SIZE);

// Built once, with the fields not named here left at zero; a terminal_velocity of 0 means that
// move_object applies gravity without a limit. An effect modifier of 256 is a factor of one, as
// damage_object shifts the product right by 8.
static const object_definition default_object_definition = [] {
	object_definition definition{};
	definition.flags = _object_cannot_be_deflected_flag;
	definition.gravity = -2;
	definition.elasticity = 128;
	definition.maximum_vitality = 256;
	definition.scale_lower_bound = 256;
	for (int16_t &modifier : definition.effect_modifiers) modifier = 256;
	return definition;
}();

const object_definition *get_default_object_definition(void)
{
	return &default_object_definition;
}

uint32_t get_object_definition_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

definition_globals *get_object_definitions(void)
{
	return get_definition_kind(_definition_kind_object);
}

const object_definition *get_object_definition(int16_t type)
{
	// NONE and a failed lookup both end at the shared default, so callers may use the result
	// without a null test.
	const void *definition = type == NONE ? nullptr : try_and_get_definition(get_object_definitions(), type);
	return definition ? static_cast<const object_definition *>(definition) : &default_object_definition;
}

// ---------------------------------------------------------------- state

static datum_globals object_data_array = {"object", MAXIMUM_OBJECTS_PER_MAP, int16_t(sizeof(object_data)), 0, 0, NONE, 0, 0, nullptr, nullptr};

// Being static, it starts zeroed: not initialized and with null hooks, the state that hooks()
// takes as a table still to be filled.
struct object_global_data
{
	// For the run.
	bool initialized;
	object_hooks hooks;
};

static object_global_data object_globals;

static bool default_object_hit_model(int16_t, const world_point3d *, const world_point3d *, world_distance, world_point3d *, world_vector3d *)
{
	return false;
}
static bool default_model_top_at_point(const world_point2d *, world_distance *) { return false; }
static bool default_projectile_flag(int16_t) { return false; }
// The tracking camera is a world module: it takes the offer itself.
static void default_add_tracking_object(int16_t object_index, int16_t) { add_tracking_object(object_index); }
static bool default_monster_artifact_effect_modifiers(int16_t, int16_t *, bool *) { return false; }
static bool default_monster_cannot_be_healed(int16_t) { return false; }
static bool default_cell_is_visible_to_local_player(int32_t, int32_t) { return true; }

// Lets objects run with no other module registered: nothing hits a model, no monster has special
// modifiers and each cell counts as visible. The entries follow the order of the fields in
// object_hooks.
static const object_hooks default_object_hooks = {
	default_object_hit_model,
	default_model_top_at_point,
	default_projectile_flag,
	default_projectile_flag,
	default_add_tracking_object,
	default_monster_artifact_effect_modifiers,
	default_monster_cannot_be_healed,
	default_cell_is_visible_to_local_player,
};

static const object_hooks *hooks(void)
{
	// A null object_hit_model marks a table not filled yet. The defaults are therefore in place
	// before the first use, whether or not initialize_objects has run.
	if (!object_globals.hooks.object_hit_model) object_globals.hooks = default_object_hooks;
	return &object_globals.hooks;
}

void register_object_hooks(const object_hooks *new_hooks)
{
	object_hooks &table = object_globals.hooks;
	// Fills the table before any entry is taken. Without this, registering only
	// add_tracking_object would leave object_hit_model null, and the next call of hooks() would
	// overwrite the new entry with the defaults.
	hooks();
	if (!new_hooks)
	{
		table = default_object_hooks;
		return;
	}
// A null entry leaves the table's current one in place, so several modules can each register their
// own hooks without clearing those of the others.
#define VAEL_TAKE_HOOK(field) \
	if (new_hooks->field) table.field = new_hooks->field
	VAEL_TAKE_HOOK(object_hit_model);
	VAEL_TAKE_HOOK(model_top_at_point);
	VAEL_TAKE_HOOK(projectile_passes_through_target);
	VAEL_TAKE_HOOK(projectile_remains_after_detonation);
	VAEL_TAKE_HOOK(add_tracking_object);
	VAEL_TAKE_HOOK(monster_artifact_effect_modifiers);
	VAEL_TAKE_HOOK(monster_cannot_be_healed);
	VAEL_TAKE_HOOK(cell_is_visible_to_local_player);
#undef VAEL_TAKE_HOOK
}

datum_globals *get_object_data_array(void)
{
	return &object_data_array;
}

datum_globals *const object_data_table = &object_data_array;

int16_t get_object_count(void)
{
	// The count is NONE while the array is not set up for a map; returning 0 lets loops over the
	// objects run zero times then.
	return object_data_array.count == NONE ? int16_t(0) : object_data_array.count;
}

// ---------------------------------------------------------------- life cycle

void initialize_objects(void)
{
	if (object_globals.initialized) return;
	hooks();
	definition_kind_procedures procedures{};
	procedures.default_initializer = &default_object_definition;
	procedures.byte_swapping_data = object_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_object, &procedures);
	initialize_definitions(get_object_definitions());
	initialize_data(&object_data_array);
	// Set only when the array got its memory, so a failed start can be tried again by a later
	// call.
	object_globals.initialized = object_data_array.data != nullptr;
}

void initialize_objects_for_new_map(void)
{
	if (!object_data_array.data) return;
	// A count other than NONE means the last map's objects are still there, and they are released
	// before the array is set up again. The same rule is used for the definitions below.
	if (object_data_array.count != NONE) dispose_data_from_old_map(&object_data_array);
	// The array's limit depends on the rules version, so game_play_version must be settled before
	// this runs, and the limit is set before the array is prepared.
	object_data_array.maximum_count = current_game_play_version() == 1300 ? MAXIMUM_OBJECTS_PER_MAP_13 : MAXIMUM_OBJECTS_PER_MAP;
	initialize_data_for_new_map(&object_data_array);
	definition_globals *definitions = get_object_definitions();
	if (definitions->count != NONE) dispose_definitions_from_old_map(definitions);
	initialize_definitions_for_new_map(definitions);
}

void dispose_objects_from_old_map(void)
{
	if (object_data_array.data && object_data_array.count != NONE) dispose_data_from_old_map(&object_data_array);
	definition_globals *definitions = get_object_definitions();
	if (definitions && definitions->count != NONE) dispose_definitions_from_old_map(definitions);
}

// ---------------------------------------------------------------- cell lists

namespace {

// Indexes the array with no check. It is for indexes already known to be in use; others go through
// get_object_data, whose null result the callers test.
object_data *object_at(int16_t object_index)
{
	return static_cast<object_data *>(object_data_array.data) + object_index;
}

mesh_cell *cell_of_point(world_distance x, world_distance y)
{
	// Shifting drops the fraction of a cell. No range test is made here, so positions should
	// already lie inside the mesh, as new_object and move_object arrange.
	return get_mesh_cell(x >> WORLD_FRACTIONAL_BITS, y >> WORLD_FRACTIONAL_BITS);
}

mesh_cell *cell_of_object(const object_data *object)
{
	return cell_of_point(object->location.position.x, object->location.position.y);
}

void link_object_at_head(int16_t object_index, mesh_cell *cell)
{
	object_data *object = object_at(object_index);
	// The old head must be saved in the object before the cell is pointed at it, or the rest of
	// the list would be lost. The object's previous link is overwritten, so it has to be out of
	// any other list first.
	object->next_object_index = cell->first_object_index;
	cell->first_object_index = object_index;
	// Only monsters mark the cell; linking other kinds of object leaves the mark as it was.
	if (object->owner == _object_is_monster) mark_mesh_cell_as_holding_units(get_mesh_cell_index(cell), true);
}

// Removes the object from the cell's list; false when it is not there.
bool unlink_object(int16_t object_index, mesh_cell *cell, bool update_parasites)
{
	// Holds the address of the link that leads to the current object, so the head of the cell and
	// a link in the middle of the list are changed by the same assignment.
	int16_t *link = &cell->first_object_index;
	// The guard bounds the walk by the size of the object array, so a list that has come to loop
	// ends here instead of hanging the game.
	for (int32_t guard = 0; *link != NONE && guard <= MAXIMUM_OBJECTS_PER_MAP; ++guard)
	{
		object_data *linked = get_object_data(*link);
		if (!linked) break;
		if (*link == object_index)
		{
			*link = linked->next_object_index;
			object_at(object_index)->next_object_index = NONE;
			return true;
		}
		// A parasite is normally reached through its parent and is in no list itself. Clearing the
		// parent's reference counts as success, and the parent stays linked.
		if (update_parasites && linked->parasitic_object_index == object_index)
		{
			linked->parasitic_object_index = NONE;
			return true;
		}
		link = &linked->next_object_index;
	}
	return false;
}

} // namespace

void disconnect_object_from_cell(int16_t object_index, int32_t cell_index, bool update_parasites)
{
	mesh_cell *cells = get_mesh_cells();
	const int32_t cell_count = int32_t(get_mesh_width()) * get_mesh_height_in_cells();
	// Checks the index against the whole mesh, since it is used as an offset into the cell array
	// below. An unknown object or a missing mesh is passed over silently.
	if (!get_object_data(object_index) || !cells || cell_index < 0 || cell_index >= cell_count) return;
	if (!unlink_object(object_index, cells + cell_index, update_parasites))
	{
		log_message(VAEL_HERE, "couldn't find object #%d in mesh", int(object_index));
	}
}

void disconnect_object_from_mesh(int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return;
	// The cell is worked out from the current position, so this must be called before the object
	// is moved and reconnect_object_to_mesh after it. Otherwise the search looks in the wrong
	// cell.
	disconnect_object_from_cell(object_index, get_mesh_cell_index(cell_of_object(object)), false);
}

void reconnect_object_to_mesh(int16_t object_index)
{
	object_data *object = get_object_data(object_index);
	if (!object) return;
	link_object_at_head(object_index, cell_of_object(object));
}

void reconnect_objects_to_mesh(void)
{
	mesh_cell *cells = get_mesh_cells();
	if (!cells) return;
	const int32_t cell_count = int32_t(get_mesh_width()) * get_mesh_height_in_cells();
	// The heads are cleared together, which drops the old lists; stale next links in the objects
	// do no harm because linking overwrites them.
	for (int32_t i = 0; i < cell_count; ++i) cells[i].first_object_index = NONE;
	mark_every_mesh_cell_as_holding_units();
	// Objects are put at the head in rising index order, so each list ends up with the highest
	// index first: objects 2, 5 and 9 in one cell are walked as 9, 5, 2.
	for (int16_t index = 0; index < get_object_count(); ++index)
	{
		if (get_object_data(index)) reconnect_object_to_mesh(index);
	}
}

// ---------------------------------------------------------------- creating and deleting

int16_t new_object(new_object_data *data)
{
	vael_assert(data->owner >= 0);
	vael_assert(data->scale >= 0);
	const int16_t index = new_datum(&object_data_array);
	// A full array returns NONE before anything is changed, so callers must test the result.
	if (index == NONE) return NONE;
	object_data *object = object_at(index);
	set_datum_identifier(&object_data_array, index, int16_t(-object->identifier));

	const world_distance width = world_distance(get_mesh_width()) * WORLD_ONE, height = world_distance(get_mesh_height_in_cells()) * WORLD_ONE;
	// A reference into the caller's record, so the clamping below also corrects data->location. It
	// keeps the point inside the mesh, as the cell lookups further down need.
	world_point3d &position = data->location.position;
	if (position.x < 0) position.x = 0;
	if (position.x >= width) position.x = width - 1;
	if (position.y < 0) position.y = 0;
	if (position.y >= height) position.y = height - 1;

	const object_definition *definition = get_object_definition(data->type);
	object->type = data->type;
	object->tracking_priority = int8_t(data->tracking_priority);
	object->owner = int8_t(data->owner);
	object->owner_index = data->owner_index;
	object->scale = data->scale;
	object->location = data->location;
	object->location.height = 0;
	object->shape_collection_index = uint8_t(data->collection_index);
	object->color_table_index = uint8_t(data->color_table_index);
	object->state = NONE;
	object->geometry_index = NONE;
	object->parasitic_object_index = NONE;
	object->transparent_object_index = NONE;
	object->original_owner_unit_index = NONE;
	// Marks the object as having no shape yet. animate_object skips its frames, and
	// get_object_render_data returns no bitmap, until set_object_shape gives it a sequence.
	object->shape_sequence_index = NO_SHAPE_SEQUENCE;
	object->color_table_permutation = 0;
	object->dormant_proj_flags = 0;
	object->extra_flags = 0;

	uint32_t flags = 0;
	if (definition->flags & _object_definition_is_solid_flag) flags |= _object_is_solid_flag;
	if (data->flags & _new_object_on_ground_flag) flags |= _object_on_ground_flag;
	if (data->flags & _new_object_relative_to_ground_flag)
	{
		log_message(VAEL_HERE, "_new_object_relative_to_ground_flag is no longer supported (and shouldn't be necessary)");
	}
	if (definition->flags & _maintains_constant_height_above_ground_flag)
	{
		const world_point2d point = {position.x, position.y};
		world_distance ground = get_mesh_height(&point, _mesh_height_surface);
		// Over a cell that is not rendered the surface height is no real height. From version 1301
		// an object that cannot be deflected uses the top of a model there; without one the ground
		// is taken as 380 below it, so the desired height becomes 380.
		if (ground == NONRENDERED_CELL_HEIGHT && (definition->flags & _object_cannot_be_deflected_flag) && current_game_play_version() >= 1301)
		{
			world_distance top;
			ground = hooks()->model_top_at_point(&point, &top) ? top : position.z - 380;
		}
		// move_object steers towards this height each tick, so the distance at creation is the one
		// the object tries to keep.
		object->desired_height_above_ground = int16_t(position.z - ground);
	}
	const mesh_cell *cell = cell_of_point(position.x, position.y);
	// The cell flag is the cheap first test; a cell with some media may still have dry texels, so
	// the texel under the point decides.
	if (position.z < cell->media_height && (cell->flags & _mesh_cell_has_media_triangle_flags) &&
		mesh_texture_pixel_is_media(position.x >> TEXEL_WORLD_BITS, position.y >> TEXEL_WORLD_BITS))
	{
		flags |= _object_partially_under_media_flag;
		if (position.z + object->height1 < cell->media_height) flags |= _object_wholly_under_media_flag;
	}
	if (data->collection_index == NONE) flags |= _object_is_invisible_flag;
	object->flags = flags;

	// Linked only after the owner is set, because linking reads it to mark cells that hold
	// monsters.
	link_object_at_head(index, cell_of_point(position.x, position.y));
	if (object->tracking_priority) hooks()->add_tracking_object(index, NONE);

	int16_t vitality = definition->maximum_vitality;
	// A random number is drawn only when there is a range to draw from. With a delta of 50, a draw
	// of 32768 adds (50 * 32768) >> 16 = 25. An extra or missing draw would shift the random
	// sequence for everything after it.
	if (definition->maximum_vitality_delta >= 1)
	{
		vitality = int16_t(vitality + ((int32_t(definition->maximum_vitality_delta) * vael_random()) >> 16));
	}
	object->vitality = object->maximum_vitality = vitality;
	return index;
}

void delete_object(int16_t object_index)
{
	object_data *object = get_object_data(object_index);
	if (!object) return;
	// Done while the object is still valid, as the search needs its position and its link. Passing
	// true also clears the reference of a parent in that cell if this object is a parasite.
	disconnect_object_from_cell(object_index, get_mesh_cell_index(cell_of_object(object)), true);
	orphan_sounds(object_index);
	// The index is kept in a local and the object's own reference cleared before the recursion, so
	// that the parasite goes with its parent. The second test keeps an object naming itself from
	// recursing without end.
	const int16_t parasite = object->parasitic_object_index;
	object->parasitic_object_index = NONE;
	if (parasite != NONE && parasite != object_index) delete_object(parasite);
	delete_datum(&object_data_array, object_index);
}

int16_t duplicate_object(int16_t object_index)
{
	object_data *source = get_object_data(object_index);
	if (!source) return NONE;
	const int16_t index = new_datum(&object_data_array);
	if (index == NONE) return NONE;
	source = object_at(object_index);
	object_data *copy = object_at(index);
	// The new slot's own identifier is saved across the copy, or two objects would answer to the
	// same one.
	const int16_t identifier = copy->identifier;
	*copy = *source;
	copy->identifier = identifier;
	// The parasite stays with the source; sharing it would let either object's deletion take it
	// from the other.
	copy->parasitic_object_index = NONE;
	copy->flags &= ~(_object_is_selected_flag | _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag);
	// The copy already carries the source's old next link, so pointing the source at it inserts
	// the copy directly behind: a list 4, 7 with 4 duplicated as 9 becomes 4, 9, 7.
	source->next_object_index = index;
	return index;
}

void replace_object(int16_t old_object_index, int16_t new_object_index)
{
	object_data *old_object = get_object_data(old_object_index);
	object_data *new_object = get_object_data(new_object_index);
	if (!old_object || !new_object || old_object_index == new_object_index) return;
	// The contents are copied out first because the new object's slot is deleted before they are
	// put into the old one. The old index and identifier survive, so references to the old object
	// stay good while it takes on the new one's contents.
	object_data saved = *new_object;
	disconnect_object_from_mesh(new_object_index);
	orphan_sounds(new_object_index);
	if (new_object->parasitic_object_index != NONE) delete_object(new_object->parasitic_object_index);
	delete_datum(&object_data_array, new_object_index);

	// Must come before the contents are overwritten, since the cell is found from the old
	// position. The link copied from the new object is stale too, and linking at the head replaces
	// it.
	disconnect_object_from_mesh(old_object_index);
	old_object = object_at(old_object_index);
	saved.identifier = old_object->identifier;
	saved.parasitic_object_index = NONE; // the new object's parasite is gone
	*old_object = saved;
	link_object_at_head(old_object_index, cell_of_object(old_object));
}

void add_parasitic_object(int16_t parent_index, int16_t parasite_index)
{
	object_data *parent = get_object_data(parent_index), *parasite = get_object_data(parasite_index);
	if (!parent || !parasite) return;
	// A parasite leaves the cell lists and is reached through its parent, which can hold just one;
	// the assertion enforces that. From then on move_object copies the parent's location to it.
	disconnect_object_from_mesh(parasite_index);
	vael_assert(parent->parasitic_object_index == NONE);
	parent->parasitic_object_index = parasite_index;
	parasite->flags |= _object_has_no_shadow_flag;
}

int16_t object_identifiers_to_object_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count)
{
	// The results are packed: an identifier with no visible object is skipped, so indexes[i] need
	// not belong to identifiers[i]. Use the returned count; `indexes` needs room for `count`
	// entries.
	int16_t found = 0;
	for (int16_t i = 0; i < count; ++i)
	{
		for (int16_t index = 0; index < get_object_count(); ++index)
		{
			const object_data *object = get_object_data(index);
			if (object && object->identifier == identifiers[i] && !(object->flags & _object_is_invisible_flag))
			{
				indexes[found++] = index;
				break;
			}
		}
	}
	return found;
}

// ---------------------------------------------------------------- shapes and animation

void set_object_shape(int16_t object_index, int16_t sequence_index, int16_t animation_rate, int16_t transfer_mode,
	int16_t transfer_period, uint16_t flags, bool use_native)
{
	object_data *object = get_object_data(object_index);
	if (!object) return;
	// NONE only hides the object. Its sequence and frame are kept, and a later call with a real
	// sequence shows it again unless it is being carried.
	if (sequence_index == NONE)
	{
		object->flags |= _object_is_invisible_flag;
		return;
	}
	const sequence_data *sequence = get_sequence(object->shape_collection_index, sequence_index);
	if (!sequence) return;
	vael_assert(animation_rate>=0);
	vael_assert(transfer_mode>=0 && transfer_mode<NUMBER_OF_TRANSFER_MODES);
	vael_assert(transfer_mode==_transfer_mode_none || transfer_period>0);

	// Asking for the sequence already playing leaves frame and phase alone, so a caller may repeat
	// its request without restarting the animation. The flag forces a restart.
	if (sequence_index != object->shape_sequence_index || (flags & _ignore_duplicate_sequences_flag))
	{
		object->shape_sequence_index = uint8_t(sequence_index);
		object->shape_view_index = 0;
		if ((flags & _random_view_flag) && sequence->number_of_views > 0)
		{
			object->shape_view_index = int8_t(vael_random() % sequence->number_of_views);
		}
		// The rate is in 256ths: a rate of 128 on a sequence of 6 ticks gives 3 ticks per frame.
		// The minimum of 1 avoids a zero divisor in the random phase below.
		object->shape_ticks_per_frame = std::max<int32_t>(1, (int32_t(animation_rate) * sequence->ticks_per_frame) >> 8);
		object->shape_frame_index = 0;
		// The loop frame takes precedence over a random one, in which case no random number is
		// drawn for the frame.
		if (flags & _loop_sequence_frame_flag) object->shape_frame_index = int8_t(sequence->loop_frame);
		else if ((flags & _random_sequence_frame_flag) && sequence->frames_per_view > 0)
			object->shape_frame_index = int8_t(vael_random() % sequence->frames_per_view);
		object->shape_phase = 0;
		if (flags & _random_sequence_phase_flag) object->shape_phase = int32_t(vael_random() % uint32_t(object->shape_ticks_per_frame));
		object->flags &= ~_object_animation_flags;
	}

	// The size is worked out on each call, also for an unchanged sequence, so a new scale takes
	// effect here. A scale of 256 keeps the sequence's size and 128 halves it.
	const int32_t scale = object->scale;
	const int32_t radius = use_native ? sequence->radius >> 16 : sequence->world_radius;
	const int32_t height0 = use_native ? sequence->height0 >> 16 : sequence->world_height0;
	const int32_t height1 = use_native ? sequence->height1 >> 16 : sequence->world_height1;
	object->radius = int16_t((radius * scale) >> 8);
	object->height0 = int16_t((height0 * scale) >> 8);
	object->height1 = int16_t((height1 * scale) >> 8);

	// No mode from the caller means the sequence's own, with its period scaled by the rate in the
	// same way as the frame time.
	if (transfer_mode == _transfer_mode_none)
	{
		transfer_mode = sequence->transfer_mode;
		transfer_period = int16_t(std::max<int32_t>(1, (int32_t(animation_rate) * sequence->transfer_period) >> 8));
	}
	// An object that is appearing, disappearing or cycling in transparency keeps that effect
	// through a change of shape.
	if (object->transfer_mode != _transfer_mode_transparent_appearing && object->transfer_mode != _transfer_mode_transparent_disappearing &&
		object->transfer_mode != _transfer_mode_transparent_cycle)
	{
		object->transfer_mode = int8_t(transfer_mode);
		object->transfer_period = int8_t(transfer_period);
		object->transfer_phase = 0;
		// A period of 0 would divide by zero here: the phase stays 0, with no draw.
		if ((flags & _random_transfer_mode_phase_flag) && object->transfer_period > 0)
		{
			object->transfer_phase = int8_t(vael_random() % object->transfer_period);
		}
	}
	// A carried object stays hidden even though it was given a shape.
	if (!(object->extra_flags & _object_is_being_carried_extra_flag)) object->flags &= ~_object_is_invisible_flag;
}

namespace {

bool object_sounds_audible(const object_data *object)
{
	// With this option the sound is played whatever the local player can see. The test for `game`
	// covers calls made while no game record exists.
	if (game && (game->option_flags & _game_option_uses_qdx_flag)) return true;
	return hooks()->cell_is_visible_to_local_player(object->location.position.x >> WORLD_FRACTIONAL_BITS,
		object->location.position.y >> WORLD_FRACTIONAL_BITS);
}

// Out of line: few frames have a sound, and the frame step keeps fewer
// registers without it.
[[gnu::noinline]] void play_audible_sequence_sound(int16_t object_index, const object_data *object, int16_t sound_index)
{
	if (object_sounds_audible(object)) _play_object_sound(object_index, sound_index);
}

void play_sequence_sound(int16_t object_index, const object_data *object, const sequence_data *sequence, int16_t which)
{
	if (sequence->sound_indexes[which] != NONE) play_audible_sequence_sound(object_index, object, sequence->sound_indexes[which]);
}

// A frame's last tick: the next frame (or the loop frame), its sounds and
// the animation flags it raises. Out of line, as most ticks stay in their
// frame.
[[gnu::noinline]] uint32_t advance_object_frame(int16_t object_index, object_data *object, const sequence_data *sequence)
{
	uint32_t animation = 0;
	object->shape_phase = 0;
	bool reached_end = false;
	if (object->flags & _object_animates_backwards_flag)
	{
		// Backwards, the animation wraps from frame 0 to the last frame and pays no regard to the
		// loop frame, which only the forward direction uses.
		if (object->shape_frame_index == 0)
		{
			object->shape_frame_index = int8_t(sequence->frames_per_view - 1);
			reached_end = true;
		}
		else object->shape_frame_index = int8_t(object->shape_frame_index - 1);
	}
	else if (object->shape_frame_index + 1 >= sequence->frames_per_view)
	{
		object->shape_frame_index = int8_t(sequence->loop_frame);
		reached_end = true;
	}
	else object->shape_frame_index = int8_t(object->shape_frame_index + 1);

	// The key frame flag is raised first and taken away again below unless the new frame is the
	// key frame.
	animation |= _object_animation_new_frame_flag | _object_animation_key_frame_flag;
	// Raised on leaving the final frame, not on entering it: with 5 frames going forward, frame 4
	// runs its full time and the flag comes with the step to the loop frame.
	if (reached_end)
	{
		animation |= _object_animation_last_frame_flag;
		play_sequence_sound(object_index, object, sequence, _last_frame_sound);
	}
	if (object->shape_frame_index == sequence->key_frame) play_sequence_sound(object_index, object, sequence, _key_frame_sound);
	else animation &= ~_object_animation_key_frame_flag;
	return animation;
}

} // namespace

void animate_object(int16_t object_index)
{
	if (object_data *object = get_object_data(object_index)) animate_object(object_index, object);
}

void animate_object(int16_t object_index, object_data *object)
{
	// A hidden object stands still: its frame, transfer phase and animation flags stay as they
	// were.
	if (object->flags & _object_is_invisible_flag) return;
	uint32_t animation = 0;
	const sequence_data *sequence =
		object->shape_sequence_index == NO_SHAPE_SEQUENCE ? nullptr : get_sequence(object->shape_collection_index, object->shape_sequence_index);

	if (sequence && object->shape_ticks_per_frame > 0 && sequence->frames_per_view > 0)
	{
		// Tested before the phase is advanced, so the sound plays once as frame 0 begins and is
		// heard again each time the loop comes back to that frame.
		if (object->shape_frame_index == 0 && object->shape_phase == 0) play_sequence_sound(object_index, object, sequence, _first_frame_sound);
		object->shape_phase = object->shape_phase + 1;
		if (object->shape_phase >= object->shape_ticks_per_frame) animation = advance_object_frame(object_index, object, sequence);
	}

	if (object->transfer_mode != _transfer_mode_none)
	{
		object->transfer_phase = int8_t(object->transfer_phase + 1);
		// The comparison is strict, so a period of 10 lets the phase run through 1 to 10 and acts
		// on the eleventh tick. A disappearing object then stays at its last phase and raises no
		// finished flag.
		if (object->transfer_phase > object->transfer_period)
		{
			if (object->transfer_mode == _transfer_mode_transparent_disappearing)
			{
				object->transfer_phase = object->transfer_period;
			}
			else
			{
				object->transfer_phase = 0;
				animation |= _object_animation_transfer_mode_finished_flag;
				if (object->transfer_mode == _transfer_mode_transparent_appearing)
				{
					object->transfer_mode = _transfer_mode_transparent_cycle;
					// The period comes from the index and not from a random draw, so that
					// neighbouring objects pulse out of step: object 5 gets 60 + (85 % 64) = 81.
					// Results lie between 60 and 123, which fits the 8-bit field.
					object->transfer_period = int8_t(60 + ((int32_t(object_index) * 17) % 64));
				}
			}
		}
	}
	// Replaces the flags of the last tick, so each animation flag is visible for one call only and
	// must be read before the next.
	object->flags = (object->flags & ~_object_animation_flags) | animation;
}

int16_t get_object_sequence_ticks(int16_t object_index, int16_t mode)
{
	const object_data *object = get_object_data(object_index);
	if (!object || object->shape_sequence_index == NO_SHAPE_SEQUENCE) return 0;
	if (mode != 0)
	{
		// Only mode 0, the time up to the key frame, exists.
		vhalt();
		return 0;
	}
	const sequence_data *sequence = get_sequence(object->shape_collection_index, object->shape_sequence_index);
	return sequence ? int16_t(int64_t(object->shape_ticks_per_frame) * sequence->key_frame) : int16_t(0);
}

void get_object_key_point(int16_t object_index, int16_t sequence_index, int16_t frame_index, angle yaw, world_point3d *point)
{
	const object_data *object = get_object_data(object_index);
	// The point is left untouched for an unknown object, but from the next statement on it holds
	// the object's position, which is what a caller gets when the sequence or frame cannot be
	// found.
	if (!object) return;
	*point = object->location.position;
	sequence_data *sequence = get_sequence(object->shape_collection_index, sequence_index);
	if (!sequence) return;
	if (frame_index == NONE) frame_index = sequence->key_frame;
	const sequence_frame_data *frame = get_sequence_frame(sequence, object->shape_collection_index, sequence_index, frame_index);
	if (!frame) return;
	const int32_t s = object->scale;
	const int32_t kx = (frame->key_point.x * s) >> 8;
	int32_t ky = (frame->key_point.y * s) >> 8;
	// A mirrored object has its sideways offset negated before the turn, so that the point follows
	// the picture.
	if (object->flags & _object_is_horizontally_mirrored_flag) ky = -ky;
	// The table is read at -yaw and the terms below form the reverse rotation, which together turn
	// the offset by +yaw. The offset is already scaled, with 256 as full size.
	const int32_t index = angle_to_trig_index(angle(-yaw));
	const int32_t cosine = cosine_table[index], sine = sine_table[index];
	point->x = wrap_add(point->x, (kx * cosine + ky * sine) >> TRIG_SHIFT);
	point->y = wrap_add(point->y, (ky * cosine - kx * sine) >> TRIG_SHIFT);
	point->z = wrap_add(point->z, (frame->key_point.z * s) >> 8);
}

void get_object_point(int16_t mode, int16_t object_index, world_point3d *point)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return;
	switch (mode)
	{
	case 0:
		*point = object->location.position;
		break;
	case 1:
		*point = object->location.position;
		// Half the sum of both heights is the middle of the object, as each is measured from its
		// position.
		point->z += (object->height0 + object->height1) >> 1;
		break;
	default:
		vhalt_message(csprintf(temporary, "what is get_object_point() mode #%d?", mode));
		break;
	}
}

void _play_object_sound(int16_t object_index, int16_t sound_index)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return;
	// The last argument is 0 for an object wholly under media and 1 for others.
	play_sound_with_flags(sound_index, object_index, &object->location, 256, (object->flags & _object_wholly_under_media_flag) ? 0 : 1);
}

void get_object_render_data(object_render_data *render_data, const world_point3d *camera, int16_t object_index)
{
	*render_data = object_render_data{NONE, NONE, _transfer_mode_none, 0};
	const object_data *object = get_object_data(object_index);
	if (!object || object->shape_sequence_index == NO_SHAPE_SEQUENCE) return;
	sequence_data *sequence = get_sequence(object->shape_collection_index, object->shape_sequence_index);
	if (!sequence || sequence->number_of_views <= 0) return;
	int32_t view = object->shape_view_index;
	if (!(sequence->flags & _sequence_has_no_rotation_flag))
	{
		// The direction to the camera relative to the object's own facing; a mirrored object shows
		// the view from the opposite side.
		angle facing = angle(arctangent(camera->x - object->location.position.x, camera->y - object->location.position.y) - object->location.yaw);
		if (object->flags & _object_is_horizontally_mirrored_flag) facing = angle(-facing);
		// Adding 32768 rounds to the nearest view: with 8 views a facing of 8192 gives (65536 +
		// 32768) >> 16 = 1. A facing just short of a full turn rounds up to the number of views,
		// which is view 0 again.
		view = (int32_t(facing) * sequence->number_of_views + 32768) >> 16;
		if (view == sequence->number_of_views) view = 0;
	}
	if (view < 0 || view >= sequence->number_of_views)
	{
		log_message(VAEL_HERE, "view #%d not in [#0,#%d]", int(view), int(sequence->number_of_views));
		return;
	}
	render_data->bitmap_instance_index =
		get_sequence_frame_instance_index(object->shape_collection_index, object->shape_sequence_index, object->shape_frame_index, int16_t(view));
	const sequence_frame_data *frame = get_sequence_frame(sequence, object->shape_collection_index, object->shape_sequence_index, object->shape_frame_index);
	render_data->shadow_map_index = frame ? frame->shadow_map_index : int16_t(NONE);
	render_data->transfer_mode = object->transfer_mode;
	if (object->transfer_period > 0)
	{
		// Turns the phase into a fraction of 65536. A phase equal to the period would give 65536,
		// which does not fit 16 bits, hence the limit.
		render_data->transfer_phase = uint16_t(std::min<int32_t>(65535, int32_t(object->transfer_phase) * 65536 / object->transfer_period));
	}
}

// ---------------------------------------------------------------- damage

bool damage_object(int16_t object_index, const damage_definition *damage_definition, int16_t damage, uint16_t absorbed_fraction,
	uint16_t *flags, int16_t *new_damage)
{
	object_data *object = get_object_data(object_index);
	// Both outputs are cleared before the tests, so a caller that passes an unknown object reads
	// zero and not old values.
	if (new_damage) *new_damage = 0;
	if (flags) *flags = 0;
	if (!object || !damage_definition) return false;
	const object_definition *definition = get_object_definition(object->type);
	int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS];
	// Works on a copy, because a monster's artifact may replace the whole set and the definition
	// is shared by every object of the type.
	memcpy(modifiers, definition->effect_modifiers, sizeof(modifiers));
	if (object->owner == _object_is_monster)
	{
		int16_t artifact_modifiers[NUMBER_OF_EFFECT_MODIFIERS];
		bool does_not_override = false;
		// The artifact's modifiers replace the definition's; they are not multiplied. After
		// version 1600 an artifact may decline through does_not_override, while older rules ignore
		// that answer.
		if (hooks()->monster_artifact_effect_modifiers(object->owner_index, artifact_modifiers, &does_not_override) &&
			!(current_game_play_version() > 1600 && does_not_override))
		{
			memcpy(modifiers, artifact_modifiers, sizeof(modifiers));
		}
	}

	uint16_t result = 0;
	if ((damage_definition->flags & _damage_can_cause_paralysis_flag) && modifiers[_effect_modifier_paralysis]) result |= _object_damage_paralyzed_flag;
	if ((damage_definition->flags & _damage_can_cause_confusion_flag) && modifiers[_effect_modifier_confusion]) result |= _object_damage_confused_flag;
	if (damage_definition->flags & _damage_can_stun_flag) result |= _object_damage_can_stun_flag;

	bool absorbed = false;
	// Modifiers are in 256ths: 100 points at a modifier of 128 become 50, and a modifier of 0
	// gives immunity.
	auto scaled = [](int32_t amount, int16_t modifier) { return int16_t((amount * modifier) >> 8); };
	switch (damage_definition->type)
	{
	case _damage_explosion: damage = scaled(damage, modifiers[_effect_modifier_explosive_damage]); break;
	case _damage_magical:
	case _damage_fire: damage = scaled(damage, modifiers[_effect_modifier_magical_damage]); break;
	case _damage_explosive_electricity: damage = scaled(damage, modifiers[_effect_modifier_electrical_damage]); break;
	case _damage_gas: damage = scaled(damage, modifiers[_effect_modifier_gas]); break;
	case _damage_charm:
		// Charm deals no points and reports its effect only through the flag. With a
		// minimum_damage of 0 or more it is also reported as absorbed, by the test after the
		// switch.
		damage = 0;
		if (modifiers[_effect_modifier_confusion]) result |= _object_damage_charmed_flag;
		break;
	default:
	{
		// Only physical damage can be absorbed by chance. The number is drawn even when
		// absorbed_fraction is 0, so the random sequence does not depend on that value.
		if (vael_random() < absorbed_fraction) absorbed = true;
		const int16_t modifier = (damage_definition->flags & _damage_is_long_range_flag) ? modifiers[_effect_modifier_long_range_physical_damage]
																						  : modifiers[_effect_modifier_close_range_physical_damage];
		damage = scaled(damage, modifier);
		if (damage == 0) absorbed = true;
		break;
	}
	}
	// The threshold itself is absorbed: with a minimum of 5, 5 points do nothing and 6 count in
	// full. Negative damage is healing and is exempt.
	if (damage >= 0 && damage <= definition->minimum_damage) absorbed = true;
	if (damage < 0 && object->owner == _object_is_monster && current_game_play_version() >= 1691 &&
		hooks()->monster_cannot_be_healed(object->owner_index))
	{
		absorbed = true;
	}

	bool destroyed = false;
	int16_t dealt = 0;
	if (!absorbed)
	{
		// No more is reported than the object had left: 50 points against a vitality of 30 give
		// 30. Healing is negative and passes unchanged, so the subtraction below adds to the
		// vitality.
		dealt = std::min(damage, object->vitality);
		if (damage_definition->flags & _damage_cannot_be_healed_flag) object->maximum_vitality = int16_t(object->maximum_vitality - dealt);
		object->vitality = int16_t(object->vitality - dealt);
		destroyed = object->vitality <= 0;
		// Healing stops at the maximum, which the flag tested above may just have lowered by the
		// damage dealt.
		if (object->vitality > object->maximum_vitality) object->vitality = object->maximum_vitality;
	}
	else result |= _object_damage_absorbed_flag;
	// Such a projectile still loses its vitality, but the caller is not told that it was
	// destroyed.
	if (object->owner == _object_is_projectile && hooks()->projectile_remains_after_detonation(object->owner_index)) destroyed = false;
	if (flags) *flags = result;
	if (new_damage) *new_damage = dealt;
	return destroyed;
}

// ---------------------------------------------------------------- movement

namespace {

constexpr world_vector3d VERTICAL_NORMAL = {0, 0, TRIG_MAGNITUDE};

// Carries one move through its stages. The object itself is not written until the end, so a
// refused move can leave x, y and the cell list as they were.
struct move_state
{
	int16_t index;
	object_data *object;
	const object_definition *definition;
	world_point3d old_position, position;
	world_vector3d velocity;
	world_vector3d normal;
	uint32_t result;
	int16_t struck_object_index;
	uint32_t movement;
};

// A refused move: x and y stay, z sits on the surface, the velocity is gone.
uint32_t refuse_move(move_state &move)
{
	object_data *object = move.object;
	// Uses the starting point, as the object remains there. The cell does not change, so no
	// relinking is needed, and the object's flags are not updated either.
	const world_point2d old_point = {move.old_position.x, move.old_position.y};
	object->location.position.z = get_mesh_height(&old_point, _mesh_height_surface);
	object->location.velocity = world_vector3d{0, 0, 0};
	// The low half holds the result flags and the high half the index of the object struck, or
	// NONE. move_object returns the same form.
	return (move.result & MOVE_OBJECT_RESULT_FLAGS_MASK) | (uint32_t(uint16_t(move.struck_object_index)) << 16);
}

bool ranges_overlap(world_distance a0, world_distance a1, world_distance b0, world_distance b1)
{
	// Strict on both sides, so an object resting exactly on the top of another does not overlap
	// it.
	return a0 < b1 && b0 < a1;
}

// The solid, visible objects of four cells; false when the move is refused.
bool collide_with_objects(move_state &move)
{
	object_data *object = move.object;
	const world_point3d before_objects = move.position;
	const int32_t cell_x = move.position.x >> WORLD_FRACTIONAL_BITS, cell_y = move.position.y >> WORLD_FRACTIONAL_BITS;
	// Picks the neighbour on the side of the cell where the point lies: a fraction above 255 looks
	// to the next cell, others to the previous one. Together with the diagonal that makes four
	// cells instead of nine.
	const int32_t step_x = (move.position.x & (WORLD_ONE - 1)) > 255 ? 1 : -1;
	const int32_t step_y = (move.position.y & (WORLD_ONE - 1)) > 255 ? 1 : -1;
	const mesh_cell *cells[4] = {get_mesh_cell(cell_x, cell_y), get_mesh_cell(cell_x + step_x, cell_y), get_mesh_cell(cell_x, cell_y + step_y),
		get_mesh_cell(cell_x + step_x, cell_y + step_y)};
	int16_t struck_count = 0;
	for (const mesh_cell *cell : cells)
	{
		int32_t guard = 0;
		for (int16_t other_index = cell->first_object_index; other_index != NONE && guard <= MAXIMUM_OBJECTS_PER_MAP; ++guard)
		{
			const object_data *other = get_object_data(other_index);
			if (!other) break;
			// Read before the tests, as each way through the loop body continues with it.
			const int16_t next = other->next_object_index;
			if (other_index == move.index || other_index == object->transparent_object_index || !(other->flags & _object_is_solid_flag) ||
				(other->flags & _object_is_invisible_flag))
			{
				other_index = next;
				continue;
			}
			const world_distance dx = other->location.position.x - move.position.x, dy = other->location.position.y - move.position.y;
			const world_distance reach = world_distance(object->radius) + other->radius;
			// The two comparisons against a square weed out most objects before the exact test of
			// the circle, which uses 64 bits so that the squares cannot overflow. The height
			// ranges are compared last.
			if (std::abs(dx) < reach && std::abs(dy) < reach && int64_t(dx) * dx + int64_t(dy) * dy < int64_t(reach) * reach &&
				ranges_overlap(move.position.z + object->height0, move.position.z + object->height1, other->location.position.z + other->height0,
					other->location.position.z + other->height1))
			{
				// One object can be bounced off; a second one leaves no single normal to use, so
				// the whole move is refused. The second test uses the position already corrected
				// for the first.
				if (++struck_count > 1)
				{
					move.result |= _object_struck_objects_flag;
					return false;
				}
				const world_distance rise = other->location.position.z - move.old_position.z;
				// Compares the heights before the move: the other's top was below the mover's
				// bottom, so the mover came from above and is set to the top. The next branch is
				// the same from below.
				if (rise < object->height0 - other->height1)
				{
					move.position.z = other->location.position.z + other->height1;
					move.normal = VERTICAL_NORMAL;
				}
				else if (rise > object->height1 - other->height0)
				{
					move.position.z = other->location.position.z + other->height0;
					move.normal = VERTICAL_NORMAL;
				}
				else
				{
					const angle direction = arctangent(move.position.x - other->location.position.x, move.position.y - other->location.position.y);
					const int32_t trig = angle_to_trig_index(direction);
					// Pushes the mover out along the line between the centres, 32 units beyond
					// touching: radii of 40 and 60 place it at 132 from the other's centre, so the
					// pair is apart on the next tick.
					const world_distance distance = reach + 32;
					move.position.x = other->location.position.x + ((cosine_table[trig] * distance) >> TRIG_SHIFT);
					move.position.y = other->location.position.y + ((sine_table[trig] * distance) >> TRIG_SHIFT);
					move.normal = world_vector3d{cosine_table[trig], sine_table[trig], 0};
				}
				move.result |= _object_struck_object_flag;
				move.struck_object_index = other_index;
				// One permeable party is enough for a soft hit, which skips the bounce. From
				// version 1301 a permeable mover also gets back the position it had before this
				// function, so it passes through.
				if ((object->flags | other->flags) & _object_is_permeable_flag)
				{
					move.result |= _object_struck_object_softly_flag;
					if (current_game_play_version() >= 1301 && (object->flags & _object_is_permeable_flag)) move.position = before_objects;
				}
				// Striking a projectile refuses the move, though the flags and index set above are
				// still reported to the caller.
				if (other->owner == _object_is_projectile) return false;
			}
			other_index = next;
		}
	}
	return true;
}

} // namespace

uint32_t move_object(int16_t object_index)
{
	object_data *object = get_object_data(object_index);
	if (!object) return 0;
	// A resting object must not be moved: callers have to stop once the on-ground flag is raised
	// at the end of this function, until something clears it.
	vael_assert(!(object->flags & _object_on_ground_flag));
	move_state move{};
	move.index = object_index;
	move.object = object;
	move.definition = get_object_definition(object->type);
	move.old_position = object->location.position;
	move.velocity = object->location.velocity;
	move.struck_object_index = NONE;
	const int16_t version = current_game_play_version();

	// The edges of the mesh.
	move.position = move.old_position;
	move.position.x = wrap_add(move.position.x, move.velocity.i);
	move.position.y = wrap_add(move.position.y, move.velocity.j);
	const world_distance width = world_distance(get_mesh_width()) * WORLD_ONE, height = world_distance(get_mesh_height_in_cells()) * WORLD_ONE;
	// The point is set back just inside the margin and the speed turned round on that axis. The
	// axes are handled separately, so a corner reverses both.
	if (move.position.x <= OBJECT_MESH_EDGE_MARGIN - 1)
	{
		move.position.x = OBJECT_MESH_EDGE_MARGIN;
		move.velocity.i = int16_t(-move.velocity.i);
		move.result |= _object_struck_edge_of_mesh_flag;
	}
	else if (move.position.x >= width - OBJECT_MESH_EDGE_MARGIN)
	{
		move.position.x = width - OBJECT_MESH_EDGE_MARGIN - 1;
		move.velocity.i = int16_t(-move.velocity.i);
		move.result |= _object_struck_edge_of_mesh_flag;
	}
	if (move.position.y <= OBJECT_MESH_EDGE_MARGIN - 1)
	{
		move.position.y = OBJECT_MESH_EDGE_MARGIN;
		move.velocity.j = int16_t(-move.velocity.j);
		move.result |= _object_struck_edge_of_mesh_flag;
	}
	else if (move.position.y >= height - OBJECT_MESH_EDGE_MARGIN)
	{
		move.position.y = height - OBJECT_MESH_EDGE_MARGIN - 1;
		move.velocity.j = int16_t(-move.velocity.j);
		move.result |= _object_struck_edge_of_mesh_flag;
	}

	// The ground under the new point.
	const world_point2d point = {move.position.x, move.position.y};
	const mesh_cell *new_cell = get_mesh_cell(point.x >> WORLD_FRACTIONAL_BITS, point.y >> WORLD_FRACTIONAL_BITS);
	world_distance ground = get_mesh_height(&point, _mesh_height_ground);
	bool over_media = false;
	if (new_cell->flags & _mesh_cell_has_media_triangle_flags)
	{
		over_media = mesh_texture_pixel_is_media(move.position.x >> TEXEL_WORLD_BITS, move.position.y >> TEXEL_WORLD_BITS);
	}
	// For a floating object the media surface serves as the ground, so it lands there instead of
	// sinking.
	if (over_media && (object->flags & _object_floats_on_media_flag)) ground = new_cell->media_height;

	// Height.
	if (move.definition->flags & _maintains_constant_height_above_ground_flag)
	{
		const world_distance surface = get_mesh_height(&point, _mesh_height_surface);
		// Over a cell that is not rendered, and with no model top to follow, the target stays at
		// the present height and the object flies level.
		world_distance target = move.position.z;
		if (surface != NONRENDERED_CELL_HEIGHT) target = surface + object->desired_height_above_ground;
		else
		{
			world_distance top;
			if (hooks()->model_top_at_point(&point, &top)) target = top + object->desired_height_above_ground;
		}
		const int16_t difference = int16_t(target - move.position.z);
		// Limits the climb or drop in one tick, so the object follows a cliff gradually instead of
		// jumping to the new height.
		if (difference > MAXIMUM_OBJECT_HEIGHT_ADJUSTMENT_PER_TICK) move.position.z += MAXIMUM_OBJECT_HEIGHT_ADJUSTMENT_PER_TICK;
		else if (difference < -MAXIMUM_OBJECT_HEIGHT_ADJUSTMENT_PER_TICK) move.position.z -= MAXIMUM_OBJECT_HEIGHT_ADJUSTMENT_PER_TICK;
		else move.position.z += difference;
	}
	else
	{
		// Speeds downwards are negative, so gravity acts while the speed is still above the limit.
		// With gravity -2 and a limit of -40, a speed of -39 becomes -41 and then stays.
		if (move.definition->terminal_velocity == 0 || move.velocity.k > move.definition->terminal_velocity)
		{
			move.velocity.k = int16_t(move.velocity.k + move.definition->gravity);
		}
		move.position.z = wrap_add(move.position.z, move.velocity.k);
	}

	// Ground and ceiling.
	move.normal = VERTICAL_NORMAL;
	if (move.position.z < ground)
	{
		move.position.z = ground;
		move.result |= _object_struck_ground_flag;
		if (!over_media)
		{
			move.normal = get_mesh_normal(&point)->normal;
			if (object->flags & _object_partially_under_media_flag) move.result |= _object_exited_media_flag;
			// Dry ground clears the state; over media the other branch sets it. It is collected in
			// `movement` and replaces the object's movement flags at the end.
			move.movement = 0;
		}
		else
		{
			move.normal = ground == new_cell->media_height ? VERTICAL_NORMAL : get_mesh_normal(&point)->normal;
			move.movement = _object_partially_under_media_flag;
		}
	}
	else
	{
		const mesh_header *header = get_mesh_header();
		if (header && (header->flags & _mesh_is_indoor_map_flag) && move.position.z > header->ceiling_height)
		{
			move.position.z = header->ceiling_height;
			move.normal = VERTICAL_NORMAL;
			move.result |= _object_struck_ceiling_flag;
		}
	}
	// Taken before models and objects can shift the position, and stored in that form as
	// location.height.
	const int16_t height_above_ground = int16_t(move.position.z - ground);

	// Media.
	if (over_media && move.position.z < new_cell->media_height)
	{
		// Entering and leaving are found by comparing the flag stored on the last tick with the
		// present position, so each is reported on the tick it happens.
		if (!(object->flags & _object_partially_under_media_flag)) move.result |= _object_entered_media_flag;
		move.movement = _object_partially_under_media_flag;
		if (move.position.z + object->height1 < new_cell->media_height) move.movement |= _object_wholly_under_media_flag;
	}
	else if (object->flags & _object_partially_under_media_flag)
	{
		move.result |= _object_exited_media_flag;
	}

	// Models, then objects.
	const bool moved = move.position.x != move.old_position.x || move.position.y != move.old_position.y || move.position.z != move.old_position.z;
	// The projectile's definition is asked last, only for an object that can
	// not be accelerated: the question only reads.
	if (!(move.definition->flags & _ignore_model_and_object_collisions_flag) && moved &&
		(version == 1500 || !(object->flags & _object_cannot_be_accelerated_flag)
			|| (object->owner == _object_is_projectile && version >= 1301 && hooks()->projectile_passes_through_target(object->owner_index))))
	{
		world_point3d hit;
		world_vector3d hit_normal;
		// The whole path from the old to the new point is given to the hook, not just its end. A
		// hit is treated as ground, which allows the object to bounce and to come to rest on a
		// model.
		if (hooks()->object_hit_model(object_index, &move.old_position, &move.position, object->radius, &hit, &hit_normal))
		{
			move.position = hit;
			move.normal = hit_normal;
			move.result |= _object_struck_ground_flag;
			// A hit below the terrain would leave the object under the ground, so the move is
			// given up.
			if (hit.z < ground) return refuse_move(move);
		}
		if (!collide_with_objects(move)) return refuse_move(move);
	}

	// Bounce.
	if (move.result & _object_struck_obstacle_flags)
	{
		if (!(move.result & _object_struck_object_softly_flag))
		{
			int32_t elasticity = move.definition->elasticity;
			const int32_t k = move.normal.k;
			// Steep surfaces bounce more than the definition says. An elasticity of 128 rises to
			// 192 on an upright wall, where k is 0, and to 128 + ((64 * 1024) >> 11) = 160 at k =
			// 1024. Hits on objects are left out.
			if (!(move.result & _object_struck_object_flag) && k >= -2047 && k <= 2047 && elasticity < 192)
			{
				elasticity += ((192 - elasticity) * (2048 - std::abs(k))) >> 11;
			}
			world_vector3d reflected;
			reflect_vector(&move.velocity, &move.normal, &reflected);
			move.velocity.i = int16_t((reflected.i * elasticity) >> 8);
			move.velocity.j = int16_t((reflected.j * elasticity) >> 8);
			move.velocity.k = int16_t((reflected.k * elasticity) >> 8);
		}
		if (move.result & _object_struck_ground_flag)
		{
			// Measured after the bounce has taken its share of the speed. The sum of the three
			// components stands in for the length and avoids a square root.
			if (std::abs(move.velocity.i) + std::abs(move.velocity.j) + std::abs(move.velocity.k) <= OBJECT_AT_REST_VELOCITY)
			{
				move.velocity = world_vector3d{0, 0, 0};
				move.movement |= _object_on_ground_flag | _object_at_rest_flag;
				if (over_media && ground == new_cell->media_height) move.movement |= _object_on_media_flag;
			}
		}
	}

	// Store.
	mesh_cell *old_cell = get_mesh_cell(move.old_position.x >> WORLD_FRACTIONAL_BITS, move.old_position.y >> WORLD_FRACTIONAL_BITS);
	mesh_cell *cell = get_mesh_cell(move.position.x >> WORLD_FRACTIONAL_BITS, move.position.y >> WORLD_FRACTIONAL_BITS);
	object->location.position = move.position;
	object->location.height = height_above_ground;
	object->location.velocity = move.velocity;
	if (object->parasitic_object_index != NONE)
	{
		object_data *parasite = get_object_data(object->parasitic_object_index);
		if (parasite)
		{
			// Must be read before the location is copied, as the cell follows from the parasite's
			// position.
			const mesh_cell *parasite_cell = cell_of_object(parasite);
			parasite->location = object->location;
			// Before version 1701 the parasite gets the new location but its place in the lists is
			// left alone. List order can affect play, so the old behaviour is kept for old games.
			if (version >= 1701 && cell != parasite_cell)
			{
				unlink_object(object->parasitic_object_index, old_cell, false);
				link_object_at_head(object->parasitic_object_index, cell);
			}
		}
	}
	// Within the same cell the list is not touched, so the object keeps its place in it. On a
	// change it goes to the head of the new cell's list and the caller is told by a flag.
	if (cell != old_cell)
	{
		if (!unlink_object(object_index, old_cell, false)) log_message(VAEL_HERE, "couldn't find object #%d in mesh", int(object_index));
		link_object_at_head(object_index, cell);
		move.result |= _object_changed_cells_flag;
	}
	object->flags = (object->flags & ~_object_movement_flags) | move.movement;
	return (move.result & MOVE_OBJECT_RESULT_FLAGS_MASK) | (uint32_t(uint16_t(move.struck_object_index)) << 16);
}

int16_t nearest_obstruction(int16_t transparent_object_index, const world_point3d *origin, angle yaw, angle pitch, world_distance radius)
{
	if (!mesh_is_loaded()) return NONE;
	// Keeping the centre one cell from the edge lets the loops below visit nine cells without
	// further tests. This needs a mesh of at least three cells each way.
	const int32_t center_x = std::clamp(origin->x >> WORLD_FRACTIONAL_BITS, int32_t(1), int32_t(get_mesh_width()) - 2);
	const int32_t center_y = std::clamp(origin->y >> WORLD_FRACTIONAL_BITS, int32_t(1), int32_t(get_mesh_height_in_cells()) - 2);
	const int32_t yaw_index = angle_to_trig_index(yaw), pitch_index = angle_to_trig_index(pitch);
	const int32_t cosine = cosine_table[yaw_index], sine = sine_table[yaw_index];
	// The cosine is a divisor further down, so a 0 for a straight vertical view is replaced by 1.
	const int32_t pitch_cosine = cosine_table[pitch_index] ? cosine_table[pitch_index] : 1, pitch_sine = sine_table[pitch_index];
	int16_t nearest = NONE;
	int32_t nearest_along = 0;
	for (int32_t y = center_y - 1; y <= center_y + 1; ++y)
	{
		for (int32_t x = center_x - 1; x <= center_x + 1; ++x)
		{
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard <= MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				const int16_t next = object->next_object_index;
				if (index != transparent_object_index && (object->flags & _object_is_solid_flag) && !(object->flags & _object_is_invisible_flag))
				{
					const int32_t dx = object->location.position.x - origin->x, dy = object->location.position.y - origin->y;
					// Distance along the view, then the distance to its side. Objects behind the
					// origin or more than 1023 units ahead are ignored, and the side distance is
					// compared as a square to save the sign.
					const int32_t along = (cosine * dx + sine * dy) >> TRIG_SHIFT;
					const int64_t across = (int64_t(cosine) * dy - int64_t(sine) * dx) >> TRIG_SHIFT;
					const int64_t reach = int64_t(object->radius) + radius + 170;
					if (along >= 1 && along <= 1023 && across * across < reach * reach)
					{
						// Height of the line where it reaches the near side of the object: with
						// `along` at 500, a radius of 100 and equal pitch sine and cosine, it is
						// 400 above the origin. The 170 widens the object above and below as it
						// does to the side.
						const world_distance z = origin->z + (along - object->radius) * pitch_sine / pitch_cosine;
						if (z >= object->location.position.z + object->height0 - 170 && z <= object->location.position.z + object->height1 + 170 &&
							(nearest == NONE || along < nearest_along))
						{
							nearest = index;
							nearest_along = along;
						}
					}
				}
				index = next;
			}
		}
	}
	return nearest;
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member object_digest_members[] = {VAEL_DIGEST_VALUE(object_data, identifier),
	VAEL_DIGEST_VALUE(object_data, scale), VAEL_DIGEST_VALUE_WITH_LOCAL_BITS(object_data, flags, _object_local_flags),
	VAEL_DIGEST_RECORD(object_data, location, world_location3d_digest_description), VAEL_DIGEST_VALUE(object_data, radius),
	VAEL_DIGEST_VALUE(object_data, height0), VAEL_DIGEST_VALUE(object_data, height1), VAEL_DIGEST_VALUE(object_data, owner_index),
	VAEL_DIGEST_VALUE(object_data, owner), VAEL_DIGEST_VALUE(object_data, animating_scenery_index),
	VAEL_DIGEST_VALUE(object_data, shape_collection_index), VAEL_DIGEST_VALUE(object_data, shape_sequence_index),
	VAEL_DIGEST_VALUE(object_data, color_table_index), VAEL_DIGEST_VALUE(object_data, color_table_permutation),
	VAEL_DIGEST_VALUE(object_data, shape_frame_index), VAEL_DIGEST_VALUE(object_data, shape_view_index),
	VAEL_DIGEST_VALUE(object_data, tracking_priority), VAEL_DIGEST_VALUE(object_data, transfer_mode),
	VAEL_DIGEST_VALUE(object_data, transfer_phase), VAEL_DIGEST_VALUE(object_data, transfer_period),
	VAEL_DIGEST_VALUE(object_data, next_object_index), VAEL_DIGEST_VALUE(object_data, parasitic_object_index),
	VAEL_DIGEST_VALUE(object_data, transparent_object_index), VAEL_DIGEST_VALUE(object_data, geometry_index),
	VAEL_DIGEST_VALUE(object_data, dormant_proj_flags), VAEL_DIGEST_VALUE(object_data, shape_phase),
	VAEL_DIGEST_VALUE(object_data, shape_ticks_per_frame), VAEL_DIGEST_VALUE(object_data, state),
	VAEL_DIGEST_VALUE(object_data, type), VAEL_DIGEST_VALUE(object_data, vitality),
	VAEL_DIGEST_VALUE(object_data, maximum_vitality), VAEL_DIGEST_VALUE(object_data, desired_height_above_ground),
	VAEL_DIGEST_VALUE(object_data, extra_flags), VAEL_DIGEST_VALUE(object_data, expiry),
	VAEL_DIGEST_VALUE(object_data, original_owner_unit_index)};
VAEL_DIGEST_DESCRIPTION(object, object_data);

void add_objects_to_world_digest(world_digest *digest)
{
	// The array is described by object_digest_members, which lists next_object_index too, so the
	// order of the cell lists is part of what is compared. A new field that affects play needs its
	// own entry there.
	world_digest_add_datum_array(digest, &object_data_array, &object_digest_description);
}
