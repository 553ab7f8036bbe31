// projectiles: definitions, creation, groups, detonation, promotion,
// dormancy, acceleration by damage, object fades and the marker handler.
//
// State: `projectile_data_array` (the "projectile" datum array: declared
// for the run, emptied for every map) and `projectile_globals`: the hooks
// (for the run), the internal definition types (for the map) and the
// promotion depth (during a promotion only).
//
// Nesting: creating, detonating and promoting may run inside one another
// (a detonation's damage strikes other projectiles, a new projectile that
// detonates at once may promote again). Each rule that calls out to another
// that can strike looks its projectile up again by index and identifier
// afterwards and stops when it is gone.
#include "projectiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "lightning.h"
#include "markers.h"
#include "model_animations.h"
#include "mesh.h"
#include "objects.h"
#include "services_shell.h"
#include "shading_tables.h"
#include "world_digest.h"

#include "lockstep.h"

// ---------------------------------------------------------------- definitions

extern constexpr byte_swap_code projectile_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, _4byte, // flags, collection
	_2byte, _2byte, _2byte, _2byte, // sequences, splash
	_4byte, _4byte, // detonation group, contrail
	_2byte, _2byte, // ticks between contrails, maximum contrail count
	_4byte, // object
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // inertia .. class
	_4byte, // lightning
	4, // unused
	_4byte, _4byte, _4byte, _4byte, // sounds
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // animation rate .. guided turning speed
	_4byte, _4byte, // promoted projectile, promotion group
	_2byte, _2byte, // maximum safe acceleration, acceleration detonation fraction
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // damage
	_4byte, _4byte, _4byte, // artifact, target detonation group, geometry
	_2byte, _2byte, // delay
	_4byte, // local projectile group
	_2byte, _2byte, // nearby target radii
	_4byte, // promotion unit
	74, 1, 1, // unused3, unused3c, use_accel
	32, // run time
	_end_bs_array};
// The description has to cover the record to the byte: the named codes stand for fields to swap,
// plain numbers for bytes passed over. A field added to projectile_definition without its code
// here stops the build instead of shifting the fields after it.
static_assert(byte_swap_description_size(projectile_definition_byte_swapping_data) == PROJECTILE_DEFINITION_SIZE);

extern constexpr byte_swap_code projectile_group_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, _2byte, _2byte, _4byte, _4byte, _4byte, 6, 6,
	_begin_bs_array, MAXIMUM_PARTS_PER_PROJECTILE_GROUP,
		_4byte, _4byte, _2byte, _2byte, _2byte, _2byte, 4, _2byte, _2byte, _4byte, 4,
	_end_bs_array,
	_end_bs_array};
static_assert(byte_swap_description_size(projectile_group_definition_byte_swapping_data) == PROJECTILE_GROUP_DEFINITION_SIZE);

namespace {

// The values a new definition starts from. Zero would name a real index, so indexes start at NONE.
// The detonation and contrail fractions start at 65535, which a random draw cannot exceed, and the
// inertia at 256, which after the shift by 8 leaves a velocity as it is.
const projectile_definition default_projectile_definition = [] {
	projectile_definition definition{};
	definition.collection_tag = NONE_TAG;
	for (int16_t &sequence : definition.sequence_indexes) sequence = NONE;
	definition.splash_or_rebound_effect_type = NONE;
	definition.detonation_projectile_group_tag = NONE_TAG;
	definition.contrail_projectile_tag = NONE_TAG;
	definition.maximum_contrail_count = 32767;
	definition.object_tag = NONE_TAG;
	definition.inertia_lower_bound = 256;
	definition.detonation_frequency = 65535;
	definition.media_detonation_frequency = 65535;
	definition.projectile_class = NONE;
	definition.lightning_tag = NONE_TAG;
	for (tag &sound : definition.sound_tags) sound = NONE_TAG;
	definition.animation_rate_lower_bound = 256;
	definition.initial_contrail_frequency = 65535;
	definition.guided_turning_speed = 546;
	definition.promoted_projectile_tag = NONE_TAG;
	definition.promotion_projectile_group_tag = NONE_TAG;
	definition.damage.type = NONE;
	definition.artifact_tag = NONE_TAG;
	definition.target_detonation_projectile_group_tag = NONE_TAG;
	definition.geometry_tag = NONE_TAG;
	definition.local_projectile_group_tag = NONE_TAG;
	// Zero here means no unit: its readers test it with tag_is_none_or_zero.
	definition.promotion_unit_tag = 0;
	definition.local_projectile_group_type = NONE;
	definition.geometry_index = NONE;
	definition.target_detonation_projectile_group_type = NONE;
	definition.lightning_index = NONE;
	definition.artifact_index = NONE;
	definition.detonation_projectile_group_type = NONE;
	definition.contrail_projectile_type = NONE;
	definition.promotion_projectile_group_type = NONE;
	definition.promoted_projectile_type = NONE;
	for (int16_t &sound : definition.sound_indexes) sound = NONE;
	definition.collection_index = NONE;
	definition.color_table_index = NONE;
	definition.object_type = NONE;
	return definition;
}();

// An untouched part makes one projectile and has no failure case: the draw in new_projectile_group
// is compared with 65535 and cannot be above it.
const projectile_group_part_definition default_projectile_group_part = [] {
	projectile_group_part_definition part{};
	part.projectile_tag = NONE_TAG;
	part.count_lower_bound = 1;
	part.appearing_fraction = 65535;
	part.fail_projectile_tag = NONE_TAG;
	part.fail_projectile_type = NONE;
	part.projectile_type = NONE;
	return part;
}();

const projectile_group_definition default_projectile_group_definition = [] {
	projectile_group_definition definition{};
	definition.mesh_effect_tag = NONE_TAG;
	definition.sound_tag = NONE_TAG;
	definition.local_projectile_group_tag = NONE_TAG;
	definition.local_projectile_group_type = NONE;
	definition.mesh_effect_type = NONE;
	definition.sound_index = NONE;
	for (projectile_group_part_definition &part : definition.parts) part = default_projectile_group_part;
	return definition;
}();

// Some references may be left at zero in a record instead of NONE; both count as no reference.
bool tag_is_none_or_zero(tag subgroup)
{
	return subgroup == NONE_TAG || subgroup == 0;
}

// Loads a definition `subgroup` of `kind` into `*index`; false when it is
// named but does not load. A kind whose module is not in this program (its
// table never initialised: sounds, geometry, mesh effects, local projectile
// groups, artifacts in a world-only program) resolves to NONE without
// failing.
bool load_reference(int16_t kind, tag subgroup, bool zero_is_none, int16_t *index)
{
	*index = NONE;
	// Callers choose with zero_is_none whether a zero tag counts as no reference; otherwise it is
	// looked up like another tag, and its failure refuses the definition.
	if (subgroup == NONE_TAG || (zero_is_none && subgroup == 0)) return true;
	definition_globals *definitions = get_definition_kind(kind);
	if (!definitions || !definitions->initialized) return true;
	*index = try_definition_tag_to_index(definitions, subgroup, true);
	return *index != NONE;
}

void report(definition_dependency_callback callback, void *user, tag group, tag subgroup)
{
	if (callback && subgroup != NONE_TAG) callback(group, subgroup, user);
}

} // namespace

const projectile_definition *get_default_projectile_definition(void)
{
	return &default_projectile_definition;
}

const projectile_group_definition *get_default_projectile_group_definition(void)
{
	return &default_projectile_group_definition;
}

const projectile_group_part_definition *get_default_projectile_group_part_definition(void)
{
	return &default_projectile_group_part;
}

uint32_t get_projectile_definition_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

uint32_t get_projectile_group_definition_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

definition_globals *get_projectile_definitions(void)
{
	return get_definition_kind(_definition_kind_projectile);
}

definition_globals *get_projectile_group_definitions(void)
{
	return get_definition_kind(_definition_kind_projectile_group);
}

projectile_definition *get_projectile_definition(int16_t type)
{
	return type == NONE ? nullptr : static_cast<projectile_definition *>(try_and_get_definition(get_projectile_definitions(), type));
}

projectile_group_definition *get_projectile_group_definition(int16_t type)
{
	return type == NONE ? nullptr : static_cast<projectile_group_definition *>(try_and_get_definition(get_projectile_group_definitions(), type));
}

void projectile_definition_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user)
{
	const auto *definition = static_cast<const projectile_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition) return;
	report(callback, user, make_tag(".256"), definition->collection_tag);
	report(callback, user, make_tag("obje"), definition->object_tag);
	report(callback, user, PROJECTILE_GROUP_DEFINITION_GROUP_TAG, definition->detonation_projectile_group_tag);
	report(callback, user, PROJECTILE_GROUP_DEFINITION_GROUP_TAG, definition->promotion_projectile_group_tag);
	report(callback, user, PROJECTILE_DEFINITION_GROUP_TAG, definition->contrail_projectile_tag);
	report(callback, user, PROJECTILE_DEFINITION_GROUP_TAG, definition->promoted_projectile_tag);
}

void projectile_group_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	definition_dependency_callback callback, void *user)
{
	const auto *definition = static_cast<const projectile_group_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition) return;
	// The count comes from the record, so it is clamped before it bounds the loop; a value above
	// the range would read past the parts.
	const int16_t parts = std::clamp<int16_t>(definition->number_of_parts, 0, MAXIMUM_PARTS_PER_PROJECTILE_GROUP);
	for (int16_t index = 0; index < parts; ++index) report(callback, user, PROJECTILE_DEFINITION_GROUP_TAG, definition->parts[index].projectile_tag);
}

// Turns the tags of a loaded record into the run-time indexes that the game code uses. The indexes
// are reset first, so values that came with the record cannot be taken for resolved ones, and a
// refusal halfway leaves the rest at NONE. False refuses the definition.
bool postprocess_projectile_definition(definition_globals *definitions, int16_t definition_index, int32_t, void *record)
{
	auto *definition = static_cast<projectile_definition *>(record);
	const char *name = get_definition_name(definitions, definition_index);
	definition->local_projectile_group_type = definition->geometry_index = definition->target_detonation_projectile_group_type = NONE;
	definition->lightning_index = definition->artifact_index = definition->detonation_projectile_group_type = NONE;
	definition->contrail_projectile_type = definition->promotion_projectile_group_type = definition->promoted_projectile_type = NONE;
	for (int16_t &sound : definition->sound_indexes) sound = NONE;
	definition->collection_index = definition->color_table_index = definition->object_type = NONE;

	// An object is required. load_reference answers true for an absent tag, so the index is tested
	// as well.
	if (!load_reference(_definition_kind_object, definition->object_tag, false, &definition->object_type) || definition->object_type == NONE)
		return refuse_definition("its object '%s' is missing or was refused", tag_to_string(definition->object_tag));
	if (definition->collection_tag != NONE_TAG)
	{
		definition->collection_index = get_collection_index(definition->collection_tag);
		if (definition->collection_index == NONE) return false;
		for (int16_t sequence : definition->sequence_indexes)
		{
			if (!verify_sequence_index(definition->collection_index, sequence)) return false;
		}
		// Table 0 is the fallback: it stays when the projectile takes its colours from its owner,
		// and when no shading table could be added.
		definition->color_table_index = 0;
		if (!(definition->flags & _projectile_uses_owner_color_table_index_flag))
		{
			const int16_t table = add_shading_table_to_collection_index(definition->collection_index, nullptr, _add_shading_table_for_lighting, 0, nullptr);
			if (table != NONE) definition->color_table_index = table;
		}
	}
	else
	{
		for (int16_t &sequence : definition->sequence_indexes) sequence = NONE;
	}
	// A lightning projectile cannot work without a bolt, so missing lightning refuses it; for
	// other projectiles the lightning tag is not looked at.
	if (definition->flags & _projectile_is_lightning_flag)
	{
		definition->lightning_index = try_definition_tag_to_index(get_lightning_definitions(), definition->lightning_tag, true);
		if (definition->lightning_index == NONE)
		{
			error_message(_error_data_missing, VAEL_HERE, "projectile '%s' has no lightning system.", name ? name : "");
			return false;
		}
	}
	// Derived from the melee flag and written into the record's damage, so cause_damage receives
	// it along with the definition's own damage flags.
	if (!(definition->flags & _projectile_is_melee_attack_flag)) definition->damage.flags |= _damage_is_long_range_flag;

	// The chain stops at the first reference that fails, and the later indexes keep the NONE from
	// the reset. The fields passed with true also accept a zero tag as absent.
	return load_reference(_definition_kind_projectile, definition->contrail_projectile_tag, false, &definition->contrail_projectile_type) &&
		load_reference(_definition_kind_projectile_group, definition->detonation_projectile_group_tag, false,
			&definition->detonation_projectile_group_type) &&
		load_reference(_definition_kind_artifact, definition->artifact_tag, true, &definition->artifact_index) &&
		load_reference(_definition_kind_projectile, definition->promoted_projectile_tag, false, &definition->promoted_projectile_type) &&
		load_reference(_definition_kind_projectile_group, definition->promotion_projectile_group_tag, false,
			&definition->promotion_projectile_group_type) &&
		load_reference(_definition_kind_projectile_group, definition->target_detonation_projectile_group_tag, true,
			&definition->target_detonation_projectile_group_type) &&
		load_reference(_definition_kind_geometry, definition->geometry_tag, true, &definition->geometry_index) &&
		load_reference(_definition_kind_local_projectile_group, definition->local_projectile_group_tag, true,
			&definition->local_projectile_group_type) &&
		load_reference(_definition_kind_sound, definition->sound_tags[_projectile_sound_launch], false,
			&definition->sound_indexes[_projectile_sound_launch]) &&
		load_reference(_definition_kind_sound, definition->sound_tags[_projectile_sound_impact], false,
			&definition->sound_indexes[_projectile_sound_impact]);
}

bool postprocess_projectile_group_definition(definition_globals *definitions, int16_t definition_index, int32_t, void *record)
{
	auto *definition = static_cast<projectile_group_definition *>(record);
	definition->local_projectile_group_type = definition->mesh_effect_type = definition->sound_index = NONE;
	if (definition->number_of_parts < 0 || definition->number_of_parts > MAXIMUM_PARTS_PER_PROJECTILE_GROUP)
	{
		const char *name = get_definition_name(definitions, definition_index);
		error_message(_error_data_corrupted, VAEL_HERE, "projectile group '%s' is damaged (#%d parts, at most #%d).", name ? name : "",
			int(definition->number_of_parts), int(MAXIMUM_PARTS_PER_PROJECTILE_GROUP));
		return false;
	}
	if (!load_reference(_definition_kind_mesh_effect, definition->mesh_effect_tag, false, &definition->mesh_effect_type) ||
		!load_reference(_definition_kind_local_projectile_group, definition->local_projectile_group_tag, true,
			&definition->local_projectile_group_type))
	{
		return false;
	}
	for (int16_t index = 0; index < MAXIMUM_PARTS_PER_PROJECTILE_GROUP; ++index)
	{
		projectile_group_part_definition &part = definition->parts[index];
		part.projectile_type = part.fail_projectile_type = NONE;
		if (index >= definition->number_of_parts) continue;
		if (!load_reference(_definition_kind_projectile, part.projectile_tag, false, &part.projectile_type)) return false;
		// A missing main projectile refuses the group, a missing fail projectile does not: its
		// type stays NONE and new_projectile_group makes nothing for a failed draw.
		if (!tag_is_none_or_zero(part.fail_projectile_tag))
		{
			part.fail_projectile_type = try_definition_tag_to_index(get_projectile_definitions(), part.fail_projectile_tag, false);
		}
	}
	return load_reference(_definition_kind_sound, definition->sound_tag, false, &definition->sound_index);
}

// ---------------------------------------------------------------- state

namespace {

// A count of NONE tells the functions below that no map is loaded: get_projectile_data then gives
// null, get_projectile_count gives 0, and new_projectile and fade_object make nothing.
datum_globals projectile_data_array = {"projectile", MAXIMUM_PROJECTILES_PER_MAP, int16_t(sizeof(projectile_data)), 0, 0, NONE, 0, 0, nullptr,
	nullptr};

struct projectile_global_data
{
	// For the run.
	bool initialized;
	projectile_unit_hooks unit_hooks;
	projectile_world_hooks world_hooks;
	// For the map.
	int16_t masonry_debris_type; // 'indc'
	int16_t smoke_type; // 'inst'
	// During a promotion.
	int16_t promotion_depth;
	// Set when a nested promotion passes the depth limit and reported once by the outermost
	// promotion, not at each level.
	bool promotion_overflowed;
	// Kept from the start of the outermost promotion, because its projectile has been removed by
	// the time the message is printed.
	tag outermost_promotion_tag;
	int16_t outermost_promotion_type;
};

projectile_global_data projectile_globals = {};

// Neutral answers for a program without units: no monster is found, so projectiles get no owner
// data, and promotion creates no unit.
bool default_get_monster_info(int16_t, projectile_monster_info *) { return false; }
void default_set_monster_mana(int16_t, int16_t) {}
void default_monster_proc(int16_t) {}
int16_t default_unit_definition_player_index(int16_t) { return NONE; }
uint32_t default_player_flags(int16_t) { return 0; }
int16_t default_new_monster_at_location(tag, const world_location3d *, int16_t, uint16_t) { return NONE; }
void default_register_monster_died_proc(void (*)(int16_t, uint16_t)) {}

// Listed by position, so the entries must follow the field order of projectile_unit_hooks. The
// same empty procedure serves two of the fields, as both take just a monster index.
const projectile_unit_hooks default_unit_hooks = {
	default_get_monster_info,
	default_set_monster_mana,
	default_monster_proc,
	default_monster_proc,
	default_unit_definition_player_index,
	default_player_flags,
	default_new_monster_at_location,
	default_register_monster_died_proc,
};

// Neutral answers for the world: still air, no fires, and an intensity of 0, which lets the rain
// test of burning projectiles succeed only on a draw of 0.
void default_new_mesh_effect(int16_t, int16_t) {}
void default_try_to_start_fire(int16_t, int16_t, int16_t, int32_t, int32_t) {}
void default_get_wind_velocity(world_vector3d *velocity) { *velocity = world_vector3d{0, 0, 0}; }
uint16_t default_particle_system_intensity(const world_point2d *) { return 0; }
int16_t default_new_local_projectile_group(int16_t, const world_point3d *, int16_t, int16_t) { return NONE; }
void default_reclaim_flag(int16_t) {}

const projectile_world_hooks default_world_hooks = {
	default_new_mesh_effect,
	default_try_to_start_fire,
	default_get_wind_velocity,
	default_particle_system_intensity,
	default_new_local_projectile_group,
	default_reclaim_flag,
};

// Fills the table with defaults on first use, so hooks can be asked for before
// initialize_projectiles has run. An empty get_monster_info marks a table not yet filled;
// registration skips null entries, so a filled table stays complete. world() does the same, with
// new_mesh_effect as its mark.
const projectile_unit_hooks *units(void)
{
	if (!projectile_globals.unit_hooks.get_monster_info) projectile_globals.unit_hooks = default_unit_hooks;
	return &projectile_globals.unit_hooks;
}

const projectile_world_hooks *world(void)
{
	if (!projectile_globals.world_hooks.new_mesh_effect) projectile_globals.world_hooks = default_world_hooks;
	return &projectile_globals.world_hooks;
}

int16_t version(void)
{
	return current_game_play_version();
}

bool game_option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

bool mesh_flag(uint32_t flag)
{
	const mesh_header *header = get_mesh_header();
	return header && (header->flags & flag);
}

constexpr uint32_t group_flag(int bit)
{
	return uint32_t(1) << bit;
}

// lower + (delta x a vael_random draw) >> 16, drawn only for a positive delta.
int32_t random_within(int32_t lower, int32_t delta)
{
	// With lower 10 and delta 5 the result is 10 to 14: the largest draw, 65535, gives 5 x 65535
	// >> 16 = 4, so lower + delta itself is not reached. The product fits 32 bits for deltas up to
	// 32767. Skipping the draw for a delta of 0 matters too, since an extra draw would shift the
	// random numbers that follow.
	if (delta <= 0) return lower;
	return lower + ((delta * int32_t(vael_random())) >> 16);
}

// One draw: true half the time.
bool random_half(void)
{
	return vael_random() & 1;
}

projectile_data *projectile_at(int16_t index)
{
	return static_cast<projectile_data *>(try_and_get_datum(&projectile_data_array, index));
}

// The record is filled with NONE and zeros before the hook is asked, so it holds defined values
// after a false answer as well.
bool monster_info(int16_t monster_index, projectile_monster_info *info)
{
	*info = projectile_monster_info{NONE, NONE, NONE, 0, 0, 0};
	return monster_index != NONE && units()->get_monster_info(monster_index, info);
}

int16_t monster_object_index(int16_t monster_index)
{
	projectile_monster_info info;
	return monster_info(monster_index, &info) ? info.object_index : int16_t(NONE);
}

void delete_projectile_record(int16_t projectile_index)
{
	// A nested detonation may have deleted the record already; the test makes a second deletion do
	// nothing.
	if (projectile_at(projectile_index)) delete_datum(&projectile_data_array, projectile_index);
}

// The cells of the nearby-target search: (2r + 1) cells a side around the
// position's cell, clamped inside the mesh; the excluded middle skipped.
int16_t choose_nearby_target(const projectile_definition *definition, const world_point3d *position)
{
	// Returns the object index of the nearest visible monster not chosen before, or NONE. It does
	// not mark the choice; new_projectile does that.
	const int32_t radius = definition->nearby_target_radius < 1 ? int32_t(DEFAULT_NEARBY_TARGET_RADIUS) : definition->nearby_target_radius;
	const int32_t mesh_width = get_mesh_width(), mesh_height = get_mesh_height_in_cells();
	int32_t width = 2 * radius + 1, height = 2 * radius + 1;
	if (version() >= 1601)
	{
		width = std::min(width, mesh_width);
		height = std::min(height, mesh_height);
	}
	// The window is shifted inside the mesh, not cut. With a radius of 3 it is 7 cells wide; for a
	// position in cell 98 of a mesh 100 cells wide the start 95 becomes 93 and the search covers
	// cells 93 to 99.
	const int32_t x0 = std::clamp<int32_t>((position->x >> WORLD_FRACTIONAL_BITS) - radius, 0, std::max<int32_t>(0, mesh_width - width));
	const int32_t y0 = std::clamp<int32_t>((position->y >> WORLD_FRACTIONAL_BITS) - radius, 0, std::max<int32_t>(0, mesh_height - height));
	const int32_t exclude = version() >= 1511 ? definition->exclude_nearby_target_radius : 0;
	const world_point2d origin = {position->x, position->y};

	int16_t nearest = NONE;
	world_distance nearest_distance = 0;
	for (int32_t row = 0; row < height; ++row)
	{
		for (int32_t column = 0; column < width; ++column)
		{
			// The excluded square is counted in window columns and rows, so it moves along when
			// the window is shifted at a mesh edge. With a radius of 3 and an exclusion of 1 it
			// covers columns 2 and 3 of rows 2 and 3.
			if (exclude > 0 && column >= radius - exclude && column <= radius + exclude - 1 && row >= radius - exclude &&
				row <= radius + exclude - 1)
			{
				continue;
			}
			const int32_t x = x0 + column, y = y0 + row;
			if (x >= mesh_width || y >= mesh_height) continue; // a window wider than the mesh (before 1601)
			int32_t guard = 0;
			// Each cell heads a list of its objects. The guard ends the walk after a bounded
			// number of steps even if the list were linked into a ring.
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard <= MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				// The chosen flag is what spreads several such projectiles over different
				// monsters: new_projectile sets it on the target it takes, and the next search
				// passes over that monster while it is set.
				if (object->owner == _object_is_monster && !(object->flags & (_object_is_invisible_flag | _object_was_chosen_to_take_damage_flag)))
				{
					const world_point2d point = {object->location.position.x, object->location.position.y};
					const world_distance distance = distance2d(&origin, &point);
					// The comparison is strict: of two monsters at the same distance the one met
					// first wins, so the order of rows, columns and lists is part of the result
					// and cannot be changed freely.
					if (nearest == NONE || distance < nearest_distance)
					{
						nearest = index;
						nearest_distance = distance;
					}
				}
				index = object->next_object_index;
			}
		}
	}
	return nearest;
}

// Crowding: whether a definition is still made with `in_use` projectiles alive.
bool crowding_allows(const projectile_definition *definition, int16_t in_use)
{
	// Two limits apply from 1301 on. At the first, blood and media surface effects are refused
	// outright; at the second, projectiles that merely play an animation and end.
	if (version() < 1301) return true;
	if (in_use >= DECORATIVE_PROJECTILE_CROWDING &&
		(definition->flags & (_projectile_bloodies_landscape_flag | _projectile_is_media_surface_effect_flag)))
	{
		return false;
	}
	// The second limit picks out projectiles that do no damage, have no gravity and end when their
	// animation or transfer mode does. One of them is still made when its end makes something: the
	// return below keeps those that detonate into a group, promote into a group or projectile or,
	// from 1709, become a unit.
	if (in_use >= ANIMATION_PROJECTILE_CROWDING &&
		(definition->flags & (_projectile_detonates_when_animation_loops_flag | _projectile_detonates_when_transfer_loops_flag)) &&
		definition->damage.type == NONE && !(definition->flags & _projectile_is_bloody_do_not_draw_flag) &&
		get_object_definition(definition->object_type)->gravity == 0)
	{
		return definition->target_detonation_projectile_group_type != NONE || definition->detonation_projectile_group_type != NONE ||
			definition->promotion_projectile_group_type != NONE || definition->promoted_projectile_type != NONE ||
			(version() >= 1709 && !tag_is_none_or_zero(definition->promotion_unit_tag));
	}
	return true;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_projectiles(void)
{
	// initialized is set at the end only if the record array got its memory, so a call after a
	// failed allocation goes through the whole setup again.
	if (projectile_globals.initialized) return;
	units();
	world();
	definition_kind_procedures procedures{};
	procedures.dependencies = projectile_definition_dependencies;
	procedures.postprocess = postprocess_projectile_definition;
	procedures.default_initializer = &default_projectile_definition;
	procedures.byte_swapping_data = projectile_definition_byte_swapping_data;
	// The procedures go in before the kind is initialised, and the structure is cleared before its
	// reuse for groups so that no projectile procedure carries over.
	definition_kind_set_procedures(_definition_kind_projectile, &procedures);
	initialize_definitions(get_projectile_definitions());

	procedures = definition_kind_procedures{};
	procedures.dependencies = projectile_group_definition_dependencies;
	procedures.postprocess = postprocess_projectile_group_definition;
	procedures.default_initializer = &default_projectile_group_definition;
	procedures.byte_swapping_data = projectile_group_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_projectile_group, &procedures);
	initialize_definitions(get_projectile_group_definitions());

	initialize_data(&projectile_data_array);
	// The procedure goes to the unit hooks in force at this moment, and the default hook ignores
	// it. Unit hooks therefore have to be registered before this call for a dying monster to be
	// cleared from its projectiles.
	units()->register_monster_died_proc(orphan_monster_projectiles);

	// What objects ask of their projectiles' definitions.
	object_hooks object_procedures{};
	object_procedures.projectile_passes_through_target = [](int16_t projectile_index) {
		const projectile_data *projectile = get_projectile_data(projectile_index);
		const projectile_definition *definition = projectile ? get_projectile_definition(projectile->type) : nullptr;
		return definition && (definition->flags & _projectile_passes_through_target_flag);
	};
	object_procedures.projectile_remains_after_detonation = [](int16_t projectile_index) {
		const projectile_data *projectile = get_projectile_data(projectile_index);
		const projectile_definition *definition = projectile ? get_projectile_definition(projectile->type) : nullptr;
		return definition && (definition->flags & _projectile_remains_after_detonation_flag);
	};
	register_object_hooks(&object_procedures);

	marker_type_procedures marker_procedures{};
	marker_procedures.palette_entry = new_projectile_palette_entry;
	marker_procedures.create = new_projectile_from_marker;
	// The object's owner tells how to remove it. A live projectile goes through remove_projectile,
	// which deletes record and object; a dormant one has no record and its owner_index holds a
	// type, so the object is deleted directly.
	marker_procedures.remove = [](int16_t object_index) {
		const object_data *object = get_object_data(object_index);
		if (!object) return;
		if (object->owner == _object_is_projectile && get_projectile_data(object->owner_index)) remove_projectile(object->owner_index);
		else if (object->owner == _object_is_dormant_projectile) delete_object(object_index);
	};
	register_marker_type_procedures(_marker_projectile, &marker_procedures);

	// Model effects fire projectiles: detonating at once, with no owner.
	model_effect_projectile_hooks model_effects{};
	model_effects.projectile_definition_index = [](tag projectile_tag) {
		return try_definition_tag_to_index(get_projectile_definitions(), projectile_tag, true);
	};
	model_effects.new_projectile = [](int16_t projectile_type, const world_point3d *origin) {
		new_projectile_data request{};
		request.type = projectile_type;
		// The flag in the request is stored on the record; new_projectile itself does not act on
		// it. The detonation comes when update_projectile reaches its step 10.
		request.flags = _projectile_detonates_immediately_flag;
		request.location.position = *origin;
		request.damage_scale = 256;
		request.owner_monster_index = request.owner_projectile_index = request.owner_object_index = request.target_monster_index = NONE;
		new_projectile(&request);
	};
	register_model_effect_projectile_hooks(&model_effects);

	projectile_globals.masonry_debris_type = projectile_globals.smoke_type = NONE;
	projectile_globals.initialized = projectile_data_array.data != nullptr;
}

void initialize_projectiles_for_new_map(void)
{
	if (!projectile_data_array.data) return;
	// Leftovers of an earlier map are disposed of first, so this does not depend on an earlier
	// call of dispose_projectiles_from_old_map.
	if (projectile_data_array.count != NONE) dispose_data_from_old_map(&projectile_data_array);
	initialize_data_for_new_map(&projectile_data_array);
	for (definition_globals *definitions : {get_projectile_definitions(), get_projectile_group_definitions()})
	{
		if (definitions->count != NONE) dispose_definitions_from_old_map(definitions);
		initialize_definitions_for_new_map(definitions);
	}
	// The definitions have just been set up anew, so the old type numbers no longer hold. Until
	// initialize_internal_projectiles_for_new_map looks them up again, masonry and smoke make
	// nothing.
	projectile_globals.masonry_debris_type = projectile_globals.smoke_type = NONE;
	projectile_globals.promotion_depth = 0;
	projectile_globals.promotion_overflowed = false;
}

void dispose_projectiles_from_old_map(void)
{
	if (projectile_data_array.data && projectile_data_array.count != NONE) dispose_data_from_old_map(&projectile_data_array);
	for (definition_globals *definitions : {get_projectile_definitions(), get_projectile_group_definitions()})
	{
		if (definitions && definitions->count != NONE) dispose_definitions_from_old_map(definitions);
	}
	projectile_globals.masonry_debris_type = projectile_globals.smoke_type = NONE;
}

void initialize_internal_projectiles_for_new_map(void)
{
	definition_globals *definitions = get_projectile_definitions();
	// These have to be looked up after initialize_projectiles_for_new_map, which sets both to
	// NONE. A type that is not found stays NONE, and new_projectile refuses it.
	projectile_globals.masonry_debris_type = try_definition_tag_to_index(definitions, MASONRY_DEBRIS_PROJECTILE_TAG, false);
	projectile_globals.smoke_type = try_definition_tag_to_index(definitions, SMOKE_PROJECTILE_TAG, false);
}

void preload_projectile_sequences(void)
{
	definition_globals *definitions = get_projectile_definitions();
	if (!definitions || definitions->count == NONE) return;
	for (int16_t type = 0; type < definitions->count; ++type)
	{
		const projectile_definition *definition = get_projectile_definition(type);
		if (!definition || definition->collection_index == NONE || definition->sequence_indexes[_projectile_sequence_in_flight] == NONE) continue;
		bool had_to_purge = false;
		preload_sequence_index(definition->collection_index, definition->sequence_indexes[_projectile_sequence_in_flight], &had_to_purge);
		// Once the cache had to purge to make room, loading further sequences could push out ones
		// just loaded, so the preload stops.
		if (had_to_purge) break;
	}
}

datum_globals *get_projectile_data_array(void)
{
	return &projectile_data_array;
}

projectile_data *get_projectile_data(int16_t projectile_index)
{
	// The range test makes this the lookup for indexes that may be NONE or come from outside; NONE
	// is negative and gives null. Before a map is loaded the answer is null too.
	if (projectile_data_array.count == NONE || projectile_index < 0 || projectile_index >= projectile_data_array.maximum_count) return nullptr;
	return projectile_at(projectile_index);
}

// For use after calls that may delete projectiles: a slot reused in the meantime has another
// identifier and gives null, where the index alone would find the newcomer.
projectile_data *get_projectile_data_by_identifier(int16_t projectile_index, int16_t identifier)
{
	return static_cast<projectile_data *>(get_datum_by_identifier(&projectile_data_array, projectile_index, identifier));
}

int16_t get_projectile_count(void)
{
	// An upper end for index loops, not the number alive: slots below it may be empty, so the
	// loops test each record.
	return projectile_data_array.count == NONE ? int16_t(0) : projectile_data_array.count;
}

int16_t get_masonry_debris_projectile_type(void)
{
	return projectile_globals.masonry_debris_type;
}

int16_t get_smoke_projectile_type(void)
{
	return projectile_globals.smoke_type;
}

void register_projectile_unit_hooks(const projectile_unit_hooks *new_hooks)
{
	projectile_unit_hooks &table = projectile_globals.unit_hooks;
	// The table is completed first, because a field left null in the new hooks keeps what it held.
	// A program can thus register its hooks in several partial calls; a null table goes back to
	// the defaults.
	units();
	if (!new_hooks)
	{
		table = default_unit_hooks;
		return;
	}
#define VAEL_TAKE_HOOK(field) \
	if (new_hooks->field) table.field = new_hooks->field
	VAEL_TAKE_HOOK(get_monster_info);
	VAEL_TAKE_HOOK(set_monster_mana);
	VAEL_TAKE_HOOK(make_monster_visible);
	VAEL_TAKE_HOOK(update_monster_location_height);
	VAEL_TAKE_HOOK(unit_definition_player_index);
	VAEL_TAKE_HOOK(player_flags);
	VAEL_TAKE_HOOK(new_monster_at_location);
	VAEL_TAKE_HOOK(register_monster_died_proc);
#undef VAEL_TAKE_HOOK
}

void register_projectile_world_hooks(const projectile_world_hooks *new_hooks)
{
	projectile_world_hooks &table = projectile_globals.world_hooks;
	world();
	if (!new_hooks)
	{
		table = default_world_hooks;
		return;
	}
#define VAEL_TAKE_HOOK(field) \
	if (new_hooks->field) table.field = new_hooks->field
	VAEL_TAKE_HOOK(new_mesh_effect);
	VAEL_TAKE_HOOK(try_to_start_fire);
	VAEL_TAKE_HOOK(get_wind_velocity);
	VAEL_TAKE_HOOK(particle_system_intensity);
	VAEL_TAKE_HOOK(new_local_projectile_group);
	VAEL_TAKE_HOOK(reclaim_flag);
#undef VAEL_TAKE_HOOK
}

// ---------------------------------------------------------------- creation

int16_t new_projectile(new_projectile_data *data)
{
	// Returns the new index, or NONE when nothing was made and also when the projectile has
	// already detonated and gone (part 10). The request itself is written to: the nearby target
	// and the position on a target are stored in it, so a caller that reuses it passes them on.
	if (!data || data->type == NONE) return NONE;
	const projectile_definition *definition = get_projectile_definition(data->type);
	if (!definition || projectile_data_array.count == NONE) return NONE;

	// 1-2. The nearby target, and the place on it.
	if (definition->flags & _projectile_chooses_nearby_target_flag)
	{
		// Without a target in reach no projectile is made. The search gives an object; its
		// owner_index is the monster index that the request needs.
		const int16_t target_object_index = choose_nearby_target(definition, &data->location.position);
		if (target_object_index == NONE) return NONE;
		object_data *target_object = get_object_data(target_object_index);
		target_object->flags |= _object_was_chosen_to_take_damage_flag;
		data->target_monster_index = target_object->owner_index;
	}
	if (definition->flags & _projectile_centered_on_target_flag)
	{
		const int16_t target_object_index = monster_object_index(data->target_monster_index);
		if (get_object_data(target_object_index)) get_object_point(1, target_object_index, &data->location.position);
	}
	// 3-4. Fire under water, crowding.
	if (version() == 1300 && (definition->flags & _projectile_is_on_fire_flag))
	{
		const world_point2d point = {data->location.position.x, data->location.position.y};
		const mesh_cell *cell = get_mesh_cell_at_point(&point);
		if ((cell->flags & _mesh_cell_has_media_triangle_flags) && data->location.position.z < cell->media_height) return NONE;
	}
	if (!crowding_allows(definition, projectile_data_array.total_count)) return NONE;

	// 5. The record's slot and the object.
	const int16_t projectile_index = new_datum(&projectile_data_array);
	// The slot comes first because the object is made with its index as owner; if the object then
	// fails, the slot is given back.
	if (projectile_index == NONE) return NONE;
	const object_definition *object_definition = get_object_definition(definition->object_type);
	new_object_data object_request{};
	object_request.type = definition->object_type;
	object_request.owner = _object_is_projectile;
	object_request.owner_index = projectile_index;
	object_request.tracking_priority = definition->tracking_priority;
	object_request.collection_index = definition->collection_index;
	object_request.color_table_index = definition->color_table_index;
	object_request.location = data->location;
	// The random draws made here have a fixed order: scale, inertia, spread, lifespan, delay,
	// animation rate, then the backward and mirror choices. Lockstep play needs the same sequence
	// everywhere, so moving one of them changes the numbers that the others get.
	object_request.scale = int16_t(random_within(object_definition->scale_lower_bound, object_definition->scale_delta));
	const int16_t object_index = new_object(&object_request);
	if (object_index == NONE)
	{
		delete_projectile_record(projectile_index);
		return NONE;
	}
	object_data *object = get_object_data(object_index);
	world_vector3d &velocity = object->location.velocity;
	// One inertia for all three components keeps the direction, apart from rounding. It counts in
	// 256ths: at 128 a component of 100 becomes 100 x 128 >> 8 = 50.
	const int32_t inertia = random_within(definition->inertia_lower_bound, definition->inertia_delta);
	velocity.i = int16_t((velocity.i * inertia) >> 8);
	velocity.j = int16_t((velocity.j * inertia) >> 8);
	velocity.k = int16_t((velocity.k * inertia) >> 8);
	if (definition->random_initial_velocity >= 1)
	{
		// Adds a value from -spread to +spread to each component, with a draw of its own. For a
		// spread of 10 there are 21 values; the largest draw gives 65535 x 21 >> 16 = 20, and less
		// 10 that is +10.
		const int32_t spread = definition->random_initial_velocity;
		for (int16_t *component : {&velocity.i, &velocity.j, &velocity.k})
		{
			// In 64 bits: a tag's spread of 16384 or more overflows 32.
			*component = int16_t(*component + int32_t((int64_t(vael_random()) * (2 * spread + 1)) >> 16) - spread);
		}
	}
	if (definition->flags & _projectile_affected_by_wind_flag)
	{
		world_vector3d wind;
		world()->get_wind_velocity(&wind);
		velocity.i = int16_t(velocity.i + wind.i);
		velocity.j = int16_t(velocity.j + wind.j);
		velocity.k = int16_t(velocity.k + wind.k);
	}
	if (definition->flags & _projectile_is_media_surface_effect_flag)
	{
		const world_point2d surface_point = {object->location.position.x, object->location.position.y};
		object->location.position.z = get_mesh_cell_at_point(&surface_point)->media_height;
	}

	// 6. The record.
	projectile_data *projectile = projectile_at(projectile_index);
	// new_datum has given the slot its identifier. Clearing the record would wipe it and break
	// lookups by identifier, so it is saved across the clearing.
	const int16_t identifier = projectile->identifier;
	*projectile = projectile_data{};
	projectile->identifier = identifier;
	projectile->flags = data->flags;
	projectile->type = data->type;
	projectile->object_index = object_index;
	projectile->lifespan = int16_t(random_within(definition->lifespan_lower_bound, definition->lifespan_delta));
	// From 1701 a definition without lifespan values makes a projectile that does not age. Without
	// the flag the update would count a lifespan of 0 down past zero.
	if (version() >= 1701 && definition->lifespan_lower_bound == 0 && definition->lifespan_delta == 0)
	{
		projectile->flags |= _projectile_has_no_lifespan_flag;
	}
	projectile->delay = int16_t(random_within(definition->delay_lower_bound, definition->delay_delta));
	projectile->contrail_frequency = definition->initial_contrail_frequency;
	projectile->target_monster_index = data->target_monster_index;
	projectile->owner_unit_index = projectile->owner_monster_index = projectile->original_owner_unit_index = NONE;
	projectile->visible_projectile_group_type = NONE;
	projectile->lightning_index = projectile->lightning_identifier = NONE;
	projectile->local_projectile_group_index = NONE;
	projectile->damage_scale = data->damage_scale;
	const world_point2d point = {object->location.position.x, object->location.position.y};
	projectile->particle_system_density = world()->particle_system_intensity(&point);
	if (definition->flags & _projectile_is_guided_flag)
	{
		// The horizontal speed after inertia, spread and wind; guide_projectile turns the
		// projectile at this speed. Components of 300 and 400 give 500.
		projectile->guided_speed = isqrt(uint32_t(int32_t(velocity.i) * velocity.i + int32_t(velocity.j) * velocity.j));
	}
	if (data->flags & _projectile_has_valid_target_location_flag) projectile->target_location = data->target_location;
	// NONE makes the first distance measured by the overshoot test the nearest so far.
	projectile->last_distance_to_target = NONE;

	// 7. The object's flags and shape.
	if (definition->flags & _projectile_passes_through_target_flag) object->flags |= _object_is_permeable_flag;
	if (definition->flags & _projectile_floats_flag) object->flags |= _object_floats_on_media_flag;
	if (definition->flags & _projectile_is_media_surface_effect_flag)
	{
		object->flags |= _object_is_media_surface_effect_flag | _object_respects_monster_visibility_flag;
	}
	if ((definition->flags & _projectile_is_bloody_do_not_draw_flag) && censorship_enabled())
	{
		// The projectile is still made and updated but not drawn. The log entries name such
		// definitions that also carry damage, which then acts unseen.
		object->flags |= _object_is_not_rendered_flag;
		const char *name = get_definition_name(get_projectile_definitions(), data->type);
		if (definition->damage.type != NONE) log_message(VAEL_HERE, "%s damage.type != NONE", name ? name : "");
		else if (definition->damage.damage_lower_bound || definition->damage.damage_delta)
		{
			log_message(VAEL_HERE, "%s damage= %d, %d", name ? name : "", int(definition->damage.damage_lower_bound), int(definition->damage.damage_delta));
		}
	}
	if (definition->flags & _projectile_bloodies_landscape_flag) object->flags &= ~(_object_partially_under_media_flag | _object_wholly_under_media_flag);
	object->flags &= ~(_object_on_ground_flag | _object_at_rest_flag);
	const int16_t animation_rate = int16_t(random_within(definition->animation_rate_lower_bound, definition->animation_rate_delta));
	uint16_t shape_flags = _random_view_flag;
	// A projectile that detonates when its animation loops has to begin at the start; a random
	// first frame would shorten its life.
	if (!(definition->flags & _projectile_detonates_when_animation_loops_flag)) shape_flags |= _random_sequence_frame_flag | _random_sequence_phase_flag;
	if (definition->collection_index != NONE)
	{
		set_object_shape(object_index, definition->sequence_indexes[_projectile_sequence_in_flight], std::max<int16_t>(0, animation_rate),
			_transfer_mode_none, 0, shape_flags, false);
	}
	if (projectile->delay > 0) object->flags |= _object_is_invisible_flag;
	// The flag is tested before the draw, here and for the mirror choices, so a projectile that
	// lacks it uses up no random number.
	if ((definition->flags & _projectile_can_animate_backwards_flag) && random_half()) object->flags |= _object_animates_backwards_flag;
	if (definition->flags & _projectile_can_be_mirrored_flag)
	{
		if (random_half()) object->flags |= _object_is_horizontally_mirrored_flag;
		if (!(definition->flags & _projectile_cannot_be_mirrored_vertically_flag) && random_half()) object->flags |= _object_is_vertically_mirrored_flag;
	}
	if (definition->flags & _projectile_cannot_be_accelerated_flag) object->flags |= _object_cannot_be_accelerated_flag;
	if (definition->projectile_class == _projectile_class_explosive_object || definition->projectile_class == _projectile_class_potentially_explosive_object)
	{
		object->flags |= _object_must_be_included_in_explosions_flag;
	}
	object->geometry_index = int8_t(definition->geometry_index);

	// 8. Owners.
	projectile_monster_info owner;
	// The monster's data are copied onto the record, so the projectile still knows its owner's
	// unit type after the monster has died.
	if (monster_info(data->owner_monster_index, &owner))
	{
		projectile->owner_unit_index = owner.unit_type;
		projectile->owner_monster_index = data->owner_monster_index;
		projectile->original_owner_unit_index = owner.unit_type;
		object->transparent_object_index = owner.object_index;
		projectile->flags |= owner.origin_flags & _projectile_origin_flags;
	}
	const object_data *owner_object = get_object_data(data->owner_object_index);
	// Frame and view numbers are meaningful within one collection, so they are copied only when
	// both objects share it.
	if (owner_object && owner_object->shape_collection_index == object->shape_collection_index)
	{
		if (definition->flags & _projectile_uses_owner_color_table_index_flag) object->color_table_index = owner_object->color_table_index;
		object->shape_frame_index = owner_object->shape_frame_index;
		object->shape_view_index = owner_object->shape_view_index;
	}
	const projectile_data *owner_projectile = get_projectile_data(data->owner_projectile_index);
	// An owner projectile overrides the monster data just set, so credit for damage passes down a
	// chain of projectiles. The comparison with the new record is needed because a stale owner
	// index may name the very slot just taken.
	if (owner_projectile && owner_projectile != projectile)
	{
		projectile->damage_scale = owner_projectile->damage_scale;
		projectile->owner_unit_index = owner_projectile->owner_unit_index;
		projectile->owner_monster_index = owner_projectile->owner_monster_index;
		projectile->original_owner_unit_index = owner_projectile->original_owner_unit_index;
		// The origin bits come from the owner; the other flags stay as already set on the new
		// record.
		projectile->flags = uint16_t((projectile->flags & ~_projectile_origin_flags) | (owner_projectile->flags & _projectile_origin_flags));
		if (data->target_monster_index == NONE) projectile->target_monster_index = owner_projectile->target_monster_index;
	}
	// Looked up after the inheritance above, so marking, lightning and detonation at once use an
	// inherited target as well.
	const int16_t target_object_index = monster_object_index(projectile->target_monster_index);
	if (definition->flags & _projectile_marks_target_has_having_been_chosen_flag)
	{
		if (object_data *target_object = get_object_data(target_object_index)) target_object->flags |= _object_was_chosen_to_take_damage_flag;
	}
	// The permutation also serves as memory: wake_projectile recognises masonry by the value 1
	// once the record is gone. Smoke is set second and wins if both flags are given.
	if (data->flags & _projectile_is_masonary_flag) object->color_table_permutation = 1;
	if (data->flags & _projectile_is_smoking_flag) object->color_table_permutation = 4;
	if (definition->flags & _projectile_centered_on_target_flag) projectile->flags |= _projectile_detonates_immediately_flag;

	// 9. The lightning bolt, the local group, the launch sound.
	if (definition->flags & _projectile_is_lightning_flag)
	{
		new_lightning_data bolt{};
		bolt.type = definition->lightning_index;
		bolt.source_object_index = monster_object_index(projectile->owner_monster_index);
		bolt.target_object_index = get_object_data(target_object_index) ? target_object_index : int16_t(NONE);
		bolt.p0 = object->location.position;
		int16_t lightning_index = NONE;
		// A bolt needs an end: the target's object first, otherwise the valid target location.
		// With neither, no bolt is made, and the projectile made so far is undone below.
		if (bolt.target_object_index != NONE || (projectile->flags & _projectile_has_valid_target_location_flag))
		{
			if (bolt.target_object_index != NONE) get_object_point(1, bolt.target_object_index, &bolt.p1);
			else bolt.p1 = projectile->target_location;
			lightning_index = new_lightning(&bolt);
		}
		if (lightning_index == NONE)
		{
			delete_projectile_record(projectile_index);
			// Before 1501 the object was left behind; it names a free record
			// and every rule that reads it checks the record first.
			if (version() >= 1501) delete_object(object_index);
			return NONE;
		}
		projectile->lightning_index = lightning_index;
		// The identifier lets the update notice that the bolt has ended, even when its slot holds
		// another one by then.
		projectile->lightning_identifier = get_lightning_data(lightning_index)->identifier;
	}
	if (definition->local_projectile_group_type != NONE)
	{
		projectile->local_projectile_group_index = world()->new_local_projectile_group(definition->local_projectile_group_type,
			&object->location.position, object_index, object->color_table_index);
	}
	if (definition->sound_indexes[_projectile_sound_launch] != NONE) _play_object_sound(object_index, definition->sound_indexes[_projectile_sound_launch]);

	// 10. Detonating at once.
	if (((definition->flags & _projectile_is_melee_attack_flag) && projectile->target_monster_index != NONE) ||
		(definition->flags & _projectile_definition_detonates_immediately_flag))
	{
		// These detonate inside this call. detonate_projectile can return without removing the
		// projectile, as when the cannot-detonate flag is set, so what is left is removed here;
		// the caller gets NONE because no projectile remains to refer to.
		detonate_projectile(nullptr, 0, projectile_index, get_object_data(target_object_index) ? target_object_index : int16_t(NONE), false);
		if (get_projectile_data_by_identifier(projectile_index, identifier)) remove_projectile(projectile_index);
		return NONE;
	}
	return projectile_index;
}

void remove_projectile(int16_t projectile_index)
{
	const projectile_data *projectile = get_projectile_data(projectile_index);
	if (!projectile) return;
	const object_data *object = get_object_data(projectile->object_index);
	// The object is the projectile's own unless its slot went to another.
	if (object && (object->owner == _object_is_projectile || object->owner == _object_is_special_projectile) &&
		object->owner_index == projectile_index)
	{
		delete_object(projectile->object_index);
	}
	delete_projectile_record(projectile_index);
}

void new_projectile_group(const new_projectile_group_data *data)
{
	const projectile_group_definition *group = data ? get_projectile_group_definition(data->type) : nullptr;
	if (!group) return;
	// A group that cannot detonate still throws its parts, but without mesh effect and sound.
	if (!(data->flags & group_flag(_new_projectile_group_cannot_detonate_bit)))
	{
		if (group->mesh_effect_type != NONE) world()->new_mesh_effect(group->mesh_effect_type, data->bounds_object_index);
		if (group->sound_index != NONE) _play_object_sound(data->bounds_object_index, group->sound_index);
	}
	if (group->local_projectile_group_type != NONE && get_object_data(data->bounds_object_index))
	{
		world_point3d center;
		get_object_point(1, data->bounds_object_index, &center);
		const object_data *owner = get_object_data(data->owner_object_index);
		world()->new_local_projectile_group(group->local_projectile_group_type, &center, data->bounds_object_index,
			owner ? int16_t(owner->color_table_index) : int16_t(NONE));
	}
	const int16_t parts = std::clamp<int16_t>(group->number_of_parts, 0, MAXIMUM_PARTS_PER_PROJECTILE_GROUP);
	for (int16_t part_index = 0; part_index < parts; ++part_index)
	{
		const projectile_group_part_definition &part = group->parts[part_index];
		// The number of copies is drawn once for the part, for example 2 to 4 with a lower bound
		// of 2 and a delta of 3. A delta of 0 takes no draw.
		const int32_t count = random_within(part.count_lower_bound, part.count_delta);
		for (int32_t n = 0; n < count; ++n)
		{
			// Each copy draws, also when the chosen type turns out to be NONE, so the draw does
			// not depend on which of the two types is set. A fraction of 32767 lets the draws 0 to
			// 32767 appear, half of them.
			const int16_t type = vael_random() > part.appearing_fraction ? part.fail_projectile_type : part.projectile_type;
			if (type == NONE) continue;
			new_projectile_group_part(data, part.position_lower_bound, part.position_delta, type, part.flags,
				(data->flags & group_flag(_new_projectile_group_no_blood_bit)) != 0);
		}
	}
}

int16_t new_projectile_group_part(const new_projectile_group_data *data, int16_t position_lower_bound, int16_t position_delta,
	int16_t projectile_type, uint32_t flags, bool dont_create_blood)
{
	const projectile_definition *definition = get_projectile_definition(projectile_type);
	if (!data || !definition) return NONE;
	// The refusal comes before the position draw, so a skipped blood part takes no random number
	// here.
	if (dont_create_blood && (definition->flags & _projectile_bloodies_landscape_flag)) return NONE;
	const int32_t fraction = random_within(position_lower_bound, position_delta);

	// The origin. A bounds object deleted by an earlier part's detonation
	// leaves the epicentre.
	const object_data *bounds = get_object_data(data->bounds_object_index);
	world_point3d origin = data->epicenter;
	if (!(data->flags & group_flag(_new_projectile_group_uses_epicenter_as_origin_bit)) && bounds)
	{
		origin = bounds->location.position;
		// A central part starts at the object's position; others are scattered over its width and
		// height.
		if (!(flags & _projectile_group_part_is_central_flag))
		{
			const int32_t radius = bounds->radius;
			if (radius > 0)
			{
				// In 64 bits: a bounds object's radius above 16383 overflows 32.
				origin.y = wrap_add(origin.y, int32_t((int64_t(vael_random()) * 2 * radius) >> 16) - radius);
				// y is drawn before x, and swapping the lines would swap the draws. With a radius
				// of 10 the offset runs from -10 to +9, since 20 x 65535 >> 16 = 19.
				origin.x = wrap_add(origin.x, int32_t((int64_t(vael_random()) * 2 * radius) >> 16) - radius);
			}
			origin.z = bounds->location.position.z + 2 * bounds->height0 + (((bounds->height1 - bounds->height0) * fraction) >> 8);
		}
	}
	if (flags & _projectile_group_part_is_on_ground_flag)
	{
		const world_point2d point = {origin.x, origin.y};
		origin.z = get_mesh_height(&point, _mesh_height_ground);
	}

	new_projectile_data request{};
	request.type = projectile_type;
	request.location.position = origin;
	// With a vector the parts share one velocity; without it each gets its own from the line
	// between its origin and the epicentre.
	if (data->flags & group_flag(_new_projectile_group_uses_vector_bit)) request.location.velocity = data->vector;
	else line_segment_to_vector(&request.location.velocity, &origin, &data->epicenter, data->velocity);
	if ((data->flags & group_flag(_new_projectile_group_has_masonary_source_bit)) &&
		!(definition->flags & (_projectile_becomes_dormant_at_rest_flag | _projectile_is_melee_attack_flag)))
	{
		// Parts of a masonry source turn into debris that cannot detonate, except those that
		// become dormant at rest or are melee attacks. The definition is read again because the
		// explosive test below must judge the new type; it may be null, which that test allows
		// for.
		request.type = projectile_globals.masonry_debris_type;
		request.flags |= _projectile_cannot_detonate_flag | _projectile_is_masonary_flag;
		definition = get_projectile_definition(request.type);
	}
	if (data->flags & group_flag(_new_projectile_group_has_smoking_source_bit)) request.flags |= _projectile_is_smoking_flag;
	if (data->flags & group_flag(_new_projectile_group_cannot_detonate_bit)) request.flags |= _projectile_cannot_detonate_flag;
	if ((data->flags & group_flag(_new_projectile_group_detonate_explosives_bit)) && definition &&
		(definition->projectile_class == _projectile_class_explosive_object || definition->projectile_class == _projectile_class_potentially_explosive_object))
	{
		request.flags |= _projectile_detonates_immediately_flag;
	}
	request.damage_scale = 256;
	request.location.height = 0;
	request.owner_projectile_index = request.owner_monster_index = request.target_monster_index = NONE;
	// A part thrown by a projectile inherits from it in new_projectile, which overrides the owner
	// monster given here.
	if (bounds && bounds->owner == _object_is_projectile) request.owner_projectile_index = bounds->owner_index;
	if (bounds && bounds->owner == _object_is_monster) request.owner_monster_index = bounds->owner_index;
	// Outside QDX games the group's owner monster replaces the one found through the bounds
	// object, even when it is NONE.
	if (!game_option(_game_option_uses_qdx_flag)) request.owner_monster_index = data->owner_monster_index;
	request.owner_object_index = data->owner_object_index;

	const int16_t projectile_index = new_projectile(&request);
	if (projectile_index != NONE && (data->flags & group_flag(_new_projectile_group_delayed_bit)))
	{
		// This replaces the delay that new_projectile drew from the definition. Parts that were
		// not made, or have detonated at once, take no draw.
		projectile_data *projectile = projectile_at(projectile_index);
		projectile->delay = int16_t((int32_t(vael_random()) * PROJECTILE_GROUP_DELAY_DELTA) >> 16);
		if (object_data *object = get_object_data(projectile->object_index)) object->flags |= _object_is_invisible_flag;
	}
	return projectile_index;
}

// ---------------------------------------------------------------- detonation and promotion

void detonate_projectile(const world_point3d *epicenter, int32_t velocity, int16_t projectile_index, int16_t obstacle_object_index,
	bool remains_after_detonation)
{
	projectile_data *projectile = get_projectile_data(projectile_index);
	const projectile_definition *definition = projectile ? get_projectile_definition(projectile->type) : nullptr;
	if (!definition) return;
	const int16_t identifier = projectile->identifier;
	// The cannot-detonate flag ends the call, except for melee attacks and blood. Those go on, but
	// the test further down still withholds their stain and damage; they can leave blood and a
	// group whose parts cannot detonate either.
	if ((projectile->flags & _projectile_cannot_detonate_flag) &&
		!(definition->flags & (_projectile_is_melee_attack_flag | _projectile_bloodies_landscape_flag)))
	{
		return;
	}
	// Drawn for each detonation that gets this far. If it succeeds, promotion takes the place of
	// the whole detonation, damage and detonation group included.
	if (vael_random() <= definition->promotion_on_detonation_fraction)
	{
		promote_projectile(projectile_index);
		return;
	}
	// Set before the damage and the parts can strike: accelerate_projectile takes this flag as
	// already detonated, so the damage caused below cannot detonate this projectile a second time.
	projectile->flags |= _projectile_detonates_immediately_flag;
	const object_data *object = get_object_data(projectile->object_index);
	if (!object)
	{
		// The object has gone before its projectile; there is no place to detonate at, so just the
		// record is dropped.
		delete_projectile_record(projectile_index);
		return;
	}
	const world_point2d point = {object->location.position.x, object->location.position.y};
	if ((definition->flags & _projectile_bloodies_landscape_flag) && !(censorship_enabled() && (definition->flags & _projectile_is_bloody_do_not_draw_flag)))
	{
		bloody_mesh(&point);
	}

	int16_t detonation_group = definition->detonation_projectile_group_type;
	bool handled_by_obstacle = false;
	if (!(projectile->flags & _projectile_cannot_detonate_flag))
	{
		if (object->location.position.z - get_mesh_height(&point, _mesh_height_ground) < MAXIMUM_STAIN_HEIGHT &&
			definition->collection_index != NONE && definition->sequence_indexes[_projectile_sequence_detonation_stain] != NONE)
		{
			stain_mesh(definition->collection_index, definition->sequence_indexes[_projectile_sequence_detonation_stain], &point);
		}
		if (definition->damage.type != NONE)
		{
			damage_data damage{};
			damage.owner_unit_index = projectile->owner_unit_index;
			damage.owner_monster_index = projectile->owner_monster_index;
			projectile_monster_info owner;
			// The identifier goes along only for an owner that is found; otherwise it is NONE,
			// while the owner's unit type is passed in both cases.
			const bool owner_lives = monster_info(projectile->owner_monster_index, &owner);
			damage.owner_monster_identifier = owner_lives ? owner.identifier : int16_t(NONE);
			damage.detonation_projectile_group_type = detonation_group;
			damage.epicenter = object->location.position;
			damage.vector = object->location.velocity;
			damage.scale = projectile->damage_scale;
			if (definition->flags & _projectile_continually_detonates_flag) damage.flags |= _damage_caused_constantly_flag;
			if ((definition->damage.flags & _damage_proportional_to_mana_flag) && owner_lives)
			{
				// The mana is read before it is set to 0: the attack spends the owner's whole
				// mana. The proportion needs a second flag on the projectile and a maximum other
				// than 0, since it divides by it.
				damage.mana_used = owner.mana;
				if ((definition->flags & _projectile_damage_proportional_to_mana_flag) && owner.maximum_mana != 0)
				{
					damage.mana_proportion = float(owner.mana) / float(owner.maximum_mana);
				}
				units()->set_monster_mana(projectile->owner_monster_index, 0);
			}
			cause_damage(obstacle_object_index, &definition->damage, &damage);
			// Damage can detonate other projectiles and come back to this one, so pointers from
			// before the call must not be used. cause_damage may also have written to damage: an
			// obstacle can take over the detonation group and put its own type there.
			projectile = get_projectile_data_by_identifier(projectile_index, identifier);
			object = projectile ? get_object_data(projectile->object_index) : nullptr;
			if (!projectile || !object) return;
			if (damage.flags & _detonation_projectile_group_handled_by_obstacle_flag)
			{
				handled_by_obstacle = true;
				detonation_group = damage.detonation_projectile_group_type;
			}
		}
	}

	if (detonation_group != NONE)
	{
		new_projectile_group_data group{};
		group.type = detonation_group;
		if (projectile->flags & _projectile_cannot_detonate_flag) group.flags |= group_flag(_new_projectile_group_cannot_detonate_bit);
		if (projectile->flags & _projectile_is_masonary_flag) group.flags |= group_flag(_new_projectile_group_has_masonary_source_bit);
		// The detonation throws at least at the definition's own velocity: 40 from the caller
		// against 100 in the definition gives 100. A projectile that cannot detonate passes on the
		// caller's velocity alone.
		group.velocity = (projectile->flags & _projectile_cannot_detonate_flag) ? velocity : std::max<int32_t>(velocity, definition->detonation_velocity);
		group.bounds_object_index = projectile->object_index;
		group.owner_monster_index = projectile->owner_monster_index;
		group.owner_object_index = projectile->object_index;
		// The caller's epicentre, such as that of the damage in accelerate_projectile, goes before
		// the projectile's own position; an obstacle that handles the detonation goes before both.
		if (epicenter) group.epicenter = *epicenter;
		else get_object_point(1, projectile->object_index, &group.epicenter);
		if (handled_by_obstacle && get_object_data(obstacle_object_index))
		{
			group.owner_object_index = obstacle_object_index;
			get_object_point(1, obstacle_object_index, &group.epicenter);
		}
		new_projectile_group(&group);
		// The parts may have struck as well; the steps below need a projectile that is still
		// there.
		projectile = get_projectile_data_by_identifier(projectile_index, identifier);
		object = projectile ? get_object_data(projectile->object_index) : nullptr;
		if (!projectile || !object) return;
	}

	if (mesh_flag(_mesh_can_catch_fire_flag) && (definition->flags & _projectile_can_set_landscape_on_fire_flag))
	{
		projectile_monster_info owner;
		const int16_t owner_identifier = monster_info(projectile->owner_monster_index, &owner) ? owner.identifier : int16_t(NONE);
		world()->try_to_start_fire(projectile->owner_unit_index, projectile->owner_monster_index, owner_identifier,
			object->location.position.x >> WORLD_FRACTIONAL_BITS, object->location.position.y >> WORLD_FRACTIONAL_BITS);
	}
	if (definition->flags & _projectile_makes_owner_monster_visible_flag) reveal_projectile_owner(projectile->owner_monster_index);
	// A projectile that remains loses the mark set at the start and can detonate again later. Left
	// set, the mark would make step 10 of its next update detonate it at once.
	if (remains_after_detonation) projectile->flags &= ~_projectile_detonates_immediately_flag;
	else remove_projectile(projectile_index);
}

void promote_projectile(int16_t projectile_index)
{
	projectile_data *projectile = get_projectile_data(projectile_index);
	if (!projectile) return;
	const int16_t identifier = projectile->identifier;
	projectile_global_data &globals = projectile_globals;
	if (globals.promotion_depth == 0)
	{
		globals.promotion_overflowed = false;
		globals.outermost_promotion_type = projectile->type;
		globals.outermost_promotion_tag = get_definition_subgroup(get_projectile_definitions(), projectile->type);
	}
	// Raised here and lowered at the end, with no return between them. An early return added in
	// this stretch would leave the depth too high for the rest of the map.
	++globals.promotion_depth;
	const projectile_definition *definition = get_projectile_definition(projectile->type);
	const object_data *object = get_object_data(projectile->object_index);
	// Past the limit the projectile is removed without making anything, which ends chains of
	// promotions that lead back to themselves.
	if (globals.promotion_depth > MAXIMUM_PROMOTION_RECURSION_DEPTH) globals.promotion_overflowed = true;
	else if (definition && object)
	{
		// Marked detonated while it promotes, so that the damage of what it
		// makes cannot detonate it a second time.
		projectile->flags |= _projectile_detonates_immediately_flag;
		const int16_t object_index = projectile->object_index;
		if (definition->promotion_projectile_group_type != NONE)
		{
			new_projectile_group_data group{};
			group.type = definition->promotion_projectile_group_type;
			group.flags = group_flag(_new_projectile_group_uses_vector_bit);
			// The parts take over the flight of the projectile, as the vector bit makes them start
			// with its velocity.
			group.vector = object->location.velocity;
			group.velocity = world_magnitude3d(&object->location.velocity);
			group.epicenter = object->location.position;
			group.bounds_object_index = group.owner_object_index = object_index;
			group.owner_monster_index = projectile->owner_monster_index;
			new_projectile_group(&group);
		}
		projectile = get_projectile_data_by_identifier(projectile_index, identifier);
		object = projectile ? get_object_data(object_index) : nullptr;
		// The successor is made while the old projectile is still there, because new_projectile
		// copies owners, damage scale and origin flags from the record named as owner. Removing
		// the old one first would lose them.
		if (projectile && object && definition->promoted_projectile_tag != 0)
		{
			new_projectile_data request{};
			request.type = definition->promoted_projectile_type;
			request.location = object->location;
			request.location.height = 0;
			request.damage_scale = 256;
			request.owner_monster_index = NONE;
			request.owner_projectile_index = projectile_index;
			request.owner_object_index = object_index;
			request.target_monster_index = projectile->target_monster_index;
			new_projectile(&request);
			projectile = get_projectile_data_by_identifier(projectile_index, identifier);
			object = projectile ? get_object_data(object_index) : nullptr;
		}
		if (projectile && object && version() >= 1601 && !tag_is_none_or_zero(definition->promotion_unit_tag))
		{
			const int16_t player_index = units()->unit_definition_player_index(projectile->original_owner_unit_index);
			// Copied, since making the monster may delete the object the location belongs to.
			const world_location3d location = object->location;
			const int16_t monster_index = units()->new_monster_at_location(definition->promotion_unit_tag, &location, player_index,
				uint16_t(projectile->flags & _projectile_origin_flags));
			projectile = get_projectile_data_by_identifier(projectile_index, identifier);
			object = projectile ? get_object_data(object_index) : nullptr;
			projectile_monster_info unit;
			// The new unit takes the projectile's colours if both use the same collection and bit
			// 0 of the player's flags is clear.
			if (object && monster_info(monster_index, &unit) && !(units()->player_flags(player_index) & 1))
			{
				object_data *unit_object = get_object_data(unit.object_index);
				if (unit_object && unit_object->shape_collection_index == object->shape_collection_index) unit_object->color_table_index = object->color_table_index;
			}
		}
	}
	if (get_projectile_data_by_identifier(projectile_index, identifier)) remove_projectile(projectile_index);
	if (--globals.promotion_depth == 0 && globals.promotion_overflowed)
	{
		const char *name = get_definition_name(get_projectile_definitions(), globals.outermost_promotion_type);
		cprintf(false, "### projectile promotion failed on '%s' (%s): exceeded %d promotions", tag_to_string(globals.outermost_promotion_tag),
			name ? name : "", int(MAXIMUM_PROMOTION_RECURSION_DEPTH));
		globals.promotion_overflowed = false;
	}
}

// ---------------------------------------------------------------- dormancy

void sleep_projectile(int16_t projectile_index)
{
	const projectile_data *projectile = get_projectile_data(projectile_index);
	if (!projectile) return;
	object_data *object = get_object_data(projectile->object_index);
	if (object)
	{
		// The object outlives the record. What a later waking needs moves into it: the type in
		// owner_index, the origin flags shifted down to fit 8 bits, and the original owner unit.
		// Target, lifespan and damage scale are lost.
		object->owner = _object_is_dormant_projectile;
		object->owner_index = projectile->type;
		object->dormant_proj_flags = uint8_t((projectile->flags & _projectile_origin_flags) >> PROJECTILE_ORIGIN_FLAGS_SHIFT);
		object->original_owner_unit_index = projectile->original_owner_unit_index;
		if (object->flags & _object_is_flag_flag) world()->reclaim_flag(projectile->object_index);
		// reclaim_flag may have removed the object, so it is looked up again before its flags are
		// set.
		if ((object = get_object_data(projectile->object_index))) object->flags |= _object_on_ground_flag | _object_at_rest_flag;
	}
	delete_projectile_record(projectile_index);
}

int16_t wake_projectile(int16_t object_index, int16_t new_owner_unit_index)
{
	// Waking makes a new projectile with an object of its own and then puts that object in the
	// place of the dormant one, so that the object index known to others, such as a marker, stays
	// valid.
	const object_data *dormant = get_object_data(object_index);
	if (!dormant || dormant->owner != _object_is_dormant_projectile) return NONE;
	new_projectile_data request{};
	request.type = dormant->owner_index;
	request.location = dormant->location;
	if (dormant->color_table_permutation == 1) request.flags = _projectile_cannot_detonate_flag | _projectile_is_masonary_flag;
	request.damage_scale = 256;
	request.owner_monster_index = request.owner_projectile_index = request.target_monster_index = NONE;
	request.owner_object_index = object_index;
	const int16_t projectile_index = new_projectile(&request);
	projectile_data *projectile = get_projectile_data(projectile_index);
	dormant = get_object_data(object_index);
	object_data *object = projectile ? get_object_data(projectile->object_index) : nullptr;
	// A type that detonates at once, or a crowded array, gives no projectile, and such a
	// detonation may take the dormant object with it; so both are tested.
	if (!object || !dormant) return NONE;

	constexpr uint32_t kept_flags = _object_is_flag_flag | _object_is_solid_flag | _object_respects_monster_visibility_flag;
	object->flags = (object->flags & ~kept_flags) | (dormant->flags & kept_flags);
	// The new owner is the unit given by the caller; the original owner unit and the origin flags
	// are restored from what sleep_projectile stored.
	projectile->owner_unit_index = new_owner_unit_index;
	projectile->original_owner_unit_index = dormant->original_owner_unit_index;
	projectile->flags = uint16_t((projectile->flags & ~_projectile_origin_flags) |
		((uint16_t(dormant->dormant_proj_flags) << PROJECTILE_ORIGIN_FLAGS_SHIFT) & _projectile_origin_flags));
	// The order matters: replace_object needs the new object's index, which the next line
	// overwrites.
	replace_object(object_index, projectile->object_index);
	projectile->object_index = object_index;
	return projectile_index;
}

// ---------------------------------------------------------------- damage

bool accelerate_projectile(const damage_definition *definition, damage_data *data, int16_t object_index)
{
	// Applies damage to the object of a live or dormant projectile. True means that the damage
	// destroyed the object or called for a detonation, false that it goes on, perhaps pushed.
	object_data *object = get_object_data(object_index);
	if (!object || !definition || !data) return false;
	if (version() >= 1301 && (definition->type == _damage_healing || (object->flags & _object_is_invisible_flag))) return false;
	if (object->owner != _object_is_projectile && object->owner != _object_is_dormant_projectile)
	{
		vhalt_message(csprintf(temporary, "accelerate_projectile() called with object %p (owner #%d)", static_cast<void *>(object), int(object->owner)));
		return false;
	}
	const bool dormant = object->owner == _object_is_dormant_projectile;
	const int16_t projectile_type = dormant ? object->owner_index : (get_projectile_data(object->owner_index) ? get_projectile_data(object->owner_index)->type : int16_t(NONE));
	const projectile_definition *own_definition = get_projectile_definition(projectile_type);
	if (!own_definition) return false;

	// The projectile of the object, waking it when it sleeps.
	auto live_projectile = [&](bool wake) -> int16_t {
		// Reads the object again at each call, because waking and damage can change who owns it. A
		// projectile woken here gets the unit that caused the damage as its owner.
		const object_data *current = get_object_data(object_index);
		if (!current) return NONE;
		if (current->owner == _object_is_projectile) return get_projectile_data(current->owner_index) ? current->owner_index : int16_t(NONE);
		return wake && current->owner == _object_is_dormant_projectile ? wake_projectile(object_index, data->owner_unit_index) : int16_t(NONE);
	};
	auto has_detonated = [](int16_t projectile_index) {
		// A projectile that is gone or in the middle of detonating counts as detonated. This is
		// what ends the recursion when two explosives lie within each other's range.
		const projectile_data *projectile = get_projectile_data(projectile_index);
		return !projectile || (projectile->flags & _projectile_detonates_immediately_flag);
	};

	if (definition->flags & _damage_instantaneous_flag)
	{
		// Instantaneous damage does not push. If the object survives, the call ends here and a
		// sleeping projectile stays asleep; it is woken only to detonate.
		if (!damage_object(object_index, definition, data->damage, 0, nullptr, nullptr)) return false;
		const int16_t projectile_index = live_projectile(true);
		if (projectile_index != NONE && !has_detonated(projectile_index)) detonate_projectile(&data->epicenter, 0, projectile_index, NONE, false);
		return true;
	}

	if (data->velocity != 0)
	{
		// A push needs a live projectile, so a dormant one is woken first. From 1691 an object
		// whose definition forbids it is not pushed.
		const int16_t projectile_index = live_projectile(true);
		const object_data *current = get_object_data(object_index);
		if (projectile_index != NONE && current && !has_detonated(projectile_index) &&
			!(version() >= 1691 && (get_object_definition(current->type)->flags & _object_not_accelerated_by_damage_flag)))
		{
			object = get_object_data(object_index);
			const bool was_at_rest = object->flags & _object_at_rest_flag;
			world_point3d lowered = data->epicenter;
			// Lowering the epicentre by 128 gives the push a vertical part even when the blast is
			// level with the object.
			lowered.z -= 128;
			world_vector3d push;
			line_segment_to_vector(&push, &object->location.position, &lowered, data->velocity);
			world_vector3d &velocity = object->location.velocity;
			velocity.i = int16_t(velocity.i + push.i);
			velocity.j = int16_t(velocity.j + push.j);
			velocity.k = int16_t(velocity.k + push.k);
			// A resting object cannot be pushed into the ground, so a downward velocity is turned
			// upward: -50 becomes 50. Clearing the rest flag after this lets the update move the
			// object again.
			if (was_at_rest && velocity.k < 0) velocity.k = int16_t(-velocity.k);
			object->flags &= ~(_object_on_ground_flag | _object_at_rest_flag);
		}
	}

	const bool destroyed = damage_object(object_index, definition, data->damage, 0, nullptr, nullptr);
	// The draw is made only when the object was not destroyed, use_accel is 1 and the velocity
	// exceeds the safe acceleration.
	const bool detonates = destroyed ||
		(own_definition->use_accel == 1 && data->velocity > own_definition->maximum_safe_acceleration &&
			vael_random() <= own_definition->acceleration_detonation_fraction);
	if (!detonates) return false;
	// Looked up again because damage_object may have changed or removed the projectile; a dormant
	// one is woken so that it can detonate.
	const int16_t projectile_index = live_projectile(true);
	if (projectile_index != NONE && !has_detonated(projectile_index)) detonate_projectile(&data->epicenter, data->velocity, projectile_index, NONE, false);
	return true;
}

// ---------------------------------------------------------------- fades

int16_t fade_object(bool out, int16_t object_index, int16_t delay_ticks, int16_t fade_ticks)
{
	object_data *object = get_object_data(object_index);
	if (!object || projectile_data_array.count == NONE) return NONE;
	if (version() >= 1718 && out && (object->flags & _object_is_invisible_flag)) return NONE;
	const int16_t projectile_index = new_datum(&projectile_data_array);
	if (projectile_index == NONE) return NONE;
	projectile_data *projectile = projectile_at(projectile_index);
	const int16_t identifier = projectile->identifier;
	*projectile = projectile_data{};
	projectile->identifier = identifier;
	// A type of NONE is what marks the record as a fade; step 2 of the update then drives it and
	// leaves out the later steps.
	projectile->type = NONE;
	projectile->object_index = object_index;
	projectile->target_monster_index = projectile->owner_unit_index = projectile->owner_monster_index = NONE;
	projectile->original_owner_unit_index = projectile->visible_projectile_group_type = NONE;
	projectile->lightning_index = projectile->lightning_identifier = projectile->local_projectile_group_index = NONE;
	projectile->last_distance_to_target = NONE;
	projectile->damage_scale = 256;
	projectile->flags = _projectile_has_no_lifespan_flag;
	projectile->delay = delay_ticks;

	// The fade takes over ownership, so its end in the update deletes this object, for a fade in
	// as for a fade out. The caller has to hand over an object that it can spare.
	object->owner = _object_is_special_projectile;
	object->owner_index = projectile_index;
	object->transfer_mode = int8_t(out ? _transfer_mode_transparent_fade_out : _transfer_mode_transparent_fade_in);
	object->transfer_phase = 0;
	// Stored in 8 bits, so fades longer than 127 ticks do not fit.
	object->transfer_period = int8_t(fade_ticks);
	if (version() >= 1711 && version() <= 1717) object->flags &= ~_object_is_invisible_flag;
	// A fade in with a delay has to start unseen. This comes after the line above, which clears
	// the same flag in versions 1711 to 1717.
	if (!out && delay_ticks > 0) object->flags |= _object_is_invisible_flag;
	return projectile_index;
}

// ---------------------------------------------------------------- units

int16_t projectile_monster_object_index(int16_t monster_index)
{
	return monster_object_index(monster_index);
}

void reveal_projectile_owner(int16_t monster_index)
{
	if (monster_index == NONE) return;
	units()->make_monster_visible(monster_index);
	if (version() >= 1710) units()->update_monster_location_height(monster_index);
}

void orphan_monster_projectiles(int16_t monster_index, uint16_t)
{
	// Owner and target are cleared because the monster's slot may go to another, which would then
	// be credited or chased. The unit type on the record stays, so later damage still carries the
	// owner's unit.
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		projectile_data *projectile = projectile_at(index);
		if (!projectile) continue;
		if (projectile->owner_monster_index == monster_index) projectile->owner_monster_index = NONE;
		if (projectile->target_monster_index == monster_index) projectile->target_monster_index = NONE;
	}
}

// ---------------------------------------------------------------- markers

int16_t new_projectile_from_marker(marker_data *marker)
{
	if (!marker) return NONE;
	marker_palette_entry *entry = get_marker_palette_entry(_marker_projectile, marker->palette_index);
	if (!entry || entry->tag_index == NONE || !get_projectile_definition(entry->tag_index)) return NONE;
	if (game && game->difficulty_level < marker->minimum_difficulty_level) return NONE;
	new_projectile_data request{};
	request.type = entry->tag_index;
	request.location = marker->location;
	request.damage_scale = 256;
	request.owner_monster_index = request.owner_projectile_index = request.owner_object_index = request.target_monster_index = NONE;
	const int16_t projectile_index = new_projectile(&request);
	projectile_data *projectile = get_projectile_data(projectile_index);
	if (!projectile) return NONE;
	const int16_t object_index = projectile->object_index;
	// The object gets the marker's identifier in place of its own, so this must happen before
	// data_identifier is read below.
	set_datum_identifier(get_object_data_array(), object_index, marker->identifier);
	const projectile_definition *definition = get_projectile_definition(projectile->type);
	// A marker without vertical velocity has its projectile put to sleep at once, leaving only the
	// object, unless the projectile animates at rest or is to detonate. That is why marker and
	// return value carry the object index and not the projectile's.
	if (marker->flags & _marker_detonates_immediately_flag) projectile->flags |= _projectile_detonates_immediately_flag;
	else if (marker->location.velocity.k == 0 && !(definition->flags & _projectile_animates_at_rest_flag)) sleep_projectile(projectile_index);
	const object_data *object = get_object_data(object_index);
	marker->data_index = object_index;
	marker->data_identifier = object ? object->identifier : int16_t(NONE);
	++entry->count;
	return object_index;
}

void new_projectile_palette_entry(marker_palette_entry *entry)
{
	if (!entry) return;
	entry->tag_index = try_definition_tag_to_index(get_projectile_definitions(), entry->tag, true);
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member projectile_digest_members[] = {VAEL_DIGEST_VALUE(projectile_data, identifier),
	VAEL_DIGEST_VALUE(projectile_data, flags), VAEL_DIGEST_VALUE(projectile_data, type),
	VAEL_DIGEST_VALUE(projectile_data, object_index), VAEL_DIGEST_VALUE(projectile_data, target_monster_index),
	VAEL_DIGEST_VALUE(projectile_data, owner_unit_index), VAEL_DIGEST_VALUE(projectile_data, owner_monster_index),
	VAEL_DIGEST_VALUE(projectile_data, damage_scale), VAEL_DIGEST_VALUE(projectile_data, ticks_since_last_contrail),
	VAEL_DIGEST_VALUE(projectile_data, contrail_count), VAEL_DIGEST_VALUE(projectile_data, lifespan),
	VAEL_DIGEST_VALUE(projectile_data, contrail_frequency), VAEL_DIGEST_VALUE(projectile_data, particle_system_density),
	VAEL_DIGEST_VALUE(projectile_data, delay),
	VAEL_DIGEST_RECORD(projectile_data, last_bounce_stain_position, world_point2d_digest_description),
	VAEL_DIGEST_VALUE(projectile_data, lightning_index), VAEL_DIGEST_VALUE(projectile_data, lightning_identifier),
	VAEL_DIGEST_RECORD(projectile_data, target_location, world_point3d_digest_description),
	VAEL_DIGEST_VALUE(projectile_data, visible_projectile_group_type),
	VAEL_DIGEST_VALUE(projectile_data, original_owner_unit_index), VAEL_DIGEST_VALUE(projectile_data, guided_speed),
	VAEL_DIGEST_VALUE(projectile_data, last_distance_to_target), VAEL_DIGEST_LOCAL(projectile_data, local_projectile_group_index),
	VAEL_DIGEST_UNUSED(projectile_data, pad2)};
// Ties the member list above to projectile_data under the name projectile_digest_description,
// which add_projectiles_to_world_digest hands on.
VAEL_DIGEST_DESCRIPTION(projectile, projectile_data);

void add_projectiles_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &projectile_data_array, &projectile_digest_description);
}
