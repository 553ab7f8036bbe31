// damage: hits, radius damage and explosions.
//
// State: `explosion_data_array` (the "explosion" datum array: declared for
// the run, emptied for every map with the version's capacity) and
// `damage_globals` (the hooks, for the run; the strike list, scratch of
// the walks of the current tick).
#include "damage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "data_arrays.h"
#include "errors.h"
#include "game_version_access.h"
#include "mesh.h"
#include "objects.h"
#include "projectiles.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// One element of a walk that strikes: an object (or an explosion) fixed by
// index and identifier before the first strike of the walk.
struct strike_element
{
	int16_t index;
	int16_t identifier;
};

struct damage_global_data
{
	// For the run.
	bool initialized;
	damage_hooks hooks;
	// The elements of the walks in progress, the innermost last (a strike
	// can start a walk of its own: a detonation's radius damage). Each walk
	// owns the entries from where it began to the end, and drops them when
	// it ends; entries are read by position, never kept by address.
	std::vector<strike_element> walk;
};

damage_global_data damage_globals;

datum_globals explosion_data_array = {"explosion", MAXIMUM_EXPLOSIONS_PER_MAP, int16_t(sizeof(explosion_data)), 0, 0, NONE, 0, 0, nullptr,
	nullptr};

bool default_accelerate_monster(const damage_definition *, damage_data *, int16_t) { return false; }
int16_t default_monster_identifier(int16_t) { return NONE; }
void default_register_monster_died_proc(void (*)(int16_t, uint16_t)) {}
bool default_accelerate_object(int16_t, const damage_definition *, damage_data *) { return false; }

const damage_hooks default_damage_hooks = {
	default_accelerate_monster,
	default_monster_identifier,
	default_register_monster_died_proc,
	default_accelerate_object,
	default_accelerate_object,
};

const damage_hooks *hooks(void)
{
	if (!damage_globals.hooks.accelerate_monster) damage_globals.hooks = default_damage_hooks;
	return &damage_globals.hooks;
}

// lower + (delta x a vael_random draw) >> 16, drawn only for a positive delta.
int32_t random_within(int16_t lower, int16_t delta)
{
	if (delta <= 0) return lower;
	return lower + ((int32_t(delta) * vael_random()) >> 16);
}

bool owner_is_reachable(int8_t owner)
{
	return owner >= 0 && owner < 16 && (ACCELERATEABLE_OBJECT_OWNER_FLAGS & (1u << owner));
}

// The rows and columns searched around a point for radius damage: rows
// y0..y1 inclusive, columns x0 up to but not including x1 (the last column
// is never searched; the mesh's edge margin keeps every object out of it).
struct cell_window
{
	int32_t x0, x1, y0, y1;
};

cell_window damage_window(const world_point3d *epicenter, int32_t radius)
{
	const int32_t last_column = get_mesh_width() - 1, last_row = get_mesh_height_in_cells() - 1;
	cell_window window;
	window.y0 = std::max<int32_t>(0, wrap_sub(epicenter->y, radius) >> WORLD_FRACTIONAL_BITS);
	window.y1 = std::min<int32_t>(last_row, wrap_add(wrap_add(epicenter->y, radius), WORLD_ONE - 1) >> WORLD_FRACTIONAL_BITS);
	window.x0 = std::max<int32_t>(0, wrap_sub(epicenter->x, radius) >> WORLD_FRACTIONAL_BITS);
	window.x1 = std::min<int32_t>(last_column, wrap_add(wrap_add(epicenter->x, radius), WORLD_ONE - 1) >> WORLD_FRACTIONAL_BITS);
	return window;
}

// Calls `visit` for every object of the window's cells in list order. The
// visitor must not create, delete or move objects (gathering only).
template <typename visit_proc>
void for_each_object_in_window(const cell_window &window, visit_proc visit)
{
	for (int32_t y = window.y0; y <= window.y1; ++y)
	{
		for (int32_t x = window.x0; x < window.x1; ++x)
		{
			int32_t guard = 0;
			for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && guard <= MAXIMUM_OBJECTS_PER_MAP; ++guard)
			{
				const object_data *object = get_object_data(index);
				if (!object) break;
				visit(index, object);
				index = object->next_object_index;
			}
		}
	}
}

bool is_owner_unit(const object_data *object, const damage_data *data)
{
	return object->owner == _object_is_monster && object->owner_index == data->owner_monster_index && data->owner_monster_index != NONE &&
		hooks()->monster_identifier(object->owner_index) == data->owner_monster_identifier;
}

int16_t falloff_scale(int32_t distance, int32_t radius)
{
	return int16_t(256 - (distance - distance / 4) * 256 / radius);
}

// Instantaneous radius damage.
//
// THE WALK RULE. A strike may delete objects (a unit dies, a projectile
// detonates and is removed, a dormant object wakes into a new object that
// takes its slot) and create them (groups, promotions, remains) anywhere in
// the window, while the cells' lists are being walked. So the walk is done
// in two passes: first the objects of the window are listed (index and
// identifier, in cell order and list order) without striking; then each
// listed object is looked up again by index and identifier just before its
// turn, and skipped when it is gone (a reused slot has another identifier).
// An object appears in one cell list only, so none is struck twice; none
// created during the walk is struck by it; none that lives is skipped; no
// freed record is read. The exclusions and the distance are taken at the
// object's turn, as a walk of the live lists would see them.
void cause_instantaneous_damage(const damage_definition *definition, damage_data *data)
{
	const int32_t radius = std::clamp<int32_t>(random_within(definition->radius_lower_bound, definition->radius_delta), 0, MAXIMUM_DAMAGE_RADIUS);
	const int16_t version = current_game_play_version();
	const cell_window window = damage_window(&data->epicenter, radius);

	std::vector<strike_element> &walk = damage_globals.walk;
	const size_t begin = walk.size();
	for_each_object_in_window(window, [&](int16_t index, const object_data *object) { walk.push_back({index, object->identifier}); });
	const size_t end = walk.size();

	for (size_t position = begin; position < end; ++position)
	{
		const strike_element element = walk[position];
		const object_data *object = get_object_data(element.index);
		if (!object || object->identifier != element.identifier) continue;
		if (version >= 1301)
		{
			if (object->owner == _object_is_flag && definition->type == _damage_fire) continue;
			if (object->flags & (_object_is_invisible_flag | _object_cannot_be_accelerated_flag)) continue;
		}
		if (definition->type == _damage_gas ? object->owner != _object_is_monster : !owner_is_reachable(object->owner)) continue;
		if ((definition->flags & _damage_cannot_hurt_owner_flag) && is_owner_unit(object, data)) continue;
		const int32_t distance = distance3d(&object->location.position, &data->epicenter);
		if (distance >= radius) continue;
		data->scale = falloff_scale(distance, radius);
		accelerate_object(element.index, definition, data);
	}
	walk.resize(begin);
}

explosion_data *explosion_at(int16_t index)
{
	return static_cast<explosion_data *>(try_and_get_datum(&explosion_data_array, index));
}

// When the array is full: the explosion furthest through its expansion goes.
void make_room_for_explosion(void)
{
	if (explosion_data_array.total_count < explosion_data_array.maximum_count) return;
	int16_t furthest = NONE;
	int64_t furthest_progress = -1;
	for (int16_t index = 0; index < explosion_data_array.count; ++index)
	{
		const explosion_data *explosion = explosion_at(index);
		if (!explosion) continue;
		const int64_t progress = explosion->maximum_radius ? int64_t(explosion->current_radius) * 65536 / explosion->maximum_radius : 0;
		if (progress > furthest_progress)
		{
			furthest_progress = progress;
			furthest = index;
		}
	}
	if (furthest != NONE) delete_datum(&explosion_data_array, furthest);
}

// Area-of-effect damage: a new explosion with the objects in its reach.
// Gathering strikes nothing, so the cells' lists are walked live.
void new_explosion(const damage_definition *definition, const damage_data *data)
{
	make_room_for_explosion();
	const int32_t radius = std::clamp<int32_t>(random_within(definition->radius_lower_bound, definition->radius_delta), 0, MAXIMUM_DAMAGE_RADIUS);
	const int16_t index = new_datum(&explosion_data_array);
	if (index == NONE) return;
	explosion_data *explosion = explosion_at(index);
	explosion->object_reference_count = 0;
	explosion->current_radius = 0;
	explosion->maximum_radius = int16_t(radius);
	explosion->definition = *definition;
	explosion->damage = *data;

	const int16_t version = current_game_play_version();
	int16_t cursor = NONE; // where objects that must be included go once the references are full
	for_each_object_in_window(damage_window(&data->epicenter, radius), [&](int16_t object_index, const object_data *object) {
		if (version >= 1501 && (get_object_definition(object->type)->flags & _object_ignores_area_of_effect_damage_flag)) return;
		if (version >= 1401 && object->owner == _object_is_flag && definition->type == _damage_fire) return;
		if (object->flags & (_object_is_invisible_flag | _object_cannot_be_accelerated_flag)) return;
		if (!owner_is_reachable(object->owner)) return;
		if ((definition->flags & _damage_cannot_hurt_owner_flag) && is_owner_unit(object, data)) return;
		const int32_t distance = distance3d(&object->location.position, &data->epicenter);
		if (distance >= radius) return;
		const object_reference reference = {object_index, object->identifier, int16_t(distance)};
		if (explosion->object_reference_count < MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION)
		{
			explosion->object_references[explosion->object_reference_count++] = reference;
			if (explosion->object_reference_count == MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION) cursor = 0;
			return;
		}
		if (!(object->flags & _object_must_be_included_in_explosions_flag)) return;
		while (cursor < MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION)
		{
			const object_data *referenced = get_object_data(explosion->object_references[cursor].object_index);
			if (!referenced || !(referenced->flags & _object_must_be_included_in_explosions_flag)) break;
			++cursor;
		}
		if (cursor < MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION) explosion->object_references[cursor++] = reference;
	});
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_explosions(void)
{
	if (damage_globals.initialized) return;
	hooks();
	initialize_data(&explosion_data_array);
	damage_globals.walk.reserve(MAXIMUM_OBJECTS_PER_MAP);
	hooks()->register_monster_died_proc(orphan_monster_explosions);
	damage_globals.initialized = explosion_data_array.data != nullptr;
}

void initialize_explosions_for_new_map(void)
{
	if (!explosion_data_array.data) return;
	if (explosion_data_array.count != NONE) dispose_data_from_old_map(&explosion_data_array);
	const int16_t version = current_game_play_version();
	explosion_data_array.maximum_count = version == 1300 ? MAXIMUM_EXPLOSIONS_PER_MAP_13
		: version <= 1710                                ? MAXIMUM_EXPLOSIONS_PER_MAP_17
														 : MAXIMUM_EXPLOSIONS_PER_MAP;
	initialize_data_for_new_map(&explosion_data_array);
}

void dispose_explosions_from_old_map(void)
{
	if (explosion_data_array.data && explosion_data_array.count != NONE) dispose_data_from_old_map(&explosion_data_array);
	damage_globals.walk.clear();
}

datum_globals *get_explosion_data_array(void)
{
	return &explosion_data_array;
}

explosion_data *get_explosion_data(int16_t explosion_index)
{
	if (explosion_data_array.count == NONE || explosion_index < 0 || explosion_index >= explosion_data_array.maximum_count) return nullptr;
	return explosion_at(explosion_index);
}

int16_t get_explosion_count(void)
{
	return explosion_data_array.count == NONE ? int16_t(0) : explosion_data_array.count;
}

void orphan_monster_explosions(int16_t monster_index, uint16_t)
{
	if (current_game_play_version() < 1601) return;
	for (int16_t index = 0; index < get_explosion_count(); ++index)
	{
		explosion_data *explosion = explosion_at(index);
		if (explosion && explosion->damage.owner_monster_index == monster_index)
		{
			explosion->damage.owner_monster_index = NONE;
			explosion->damage.owner_monster_identifier = NONE;
		}
	}
}

void register_damage_hooks(const damage_hooks *new_hooks)
{
	damage_hooks &table = damage_globals.hooks;
	hooks();
	if (!new_hooks)
	{
		table = default_damage_hooks;
		return;
	}
#define VAEL_TAKE_HOOK(field) \
	if (new_hooks->field) table.field = new_hooks->field
	VAEL_TAKE_HOOK(accelerate_monster);
	VAEL_TAKE_HOOK(monster_identifier);
	VAEL_TAKE_HOOK(register_monster_died_proc);
	VAEL_TAKE_HOOK(accelerate_scenery);
	VAEL_TAKE_HOOK(accelerate_flag);
#undef VAEL_TAKE_HOOK
}

// ---------------------------------------------------------------- hits

bool accelerate_object(int16_t object_index, const damage_definition *definition, damage_data *data)
{
	const object_data *object = get_object_data(object_index);
	if (!object || !definition || !data) return false;
	const int16_t version = current_game_play_version();

	int32_t damage = random_within(definition->damage_lower_bound, definition->damage_delta);
	if (version >= 1301 && damage != 0 && data->mana_proportion != 0.0f)
	{
		const float scaled = float(damage) * data->mana_proportion;
		damage = int32_t(std::clamp(scaled, -32768.0f, 32767.0f));
	}
	if (definition->flags & _damage_proportional_to_velocity_flag)
	{
		data->scale = int16_t((world_magnitude3d(&data->vector) * data->scale) >> 8);
	}
	const int32_t product = int32_t(data->scale) * damage;
	data->damage = (version == 1300 && (product & 0x800000)) ? int16_t(0) : int16_t(product >> 8);
	if (!(definition->flags & _damage_instantaneous_flag))
	{
		data->velocity = int16_t(std::min<int32_t>((int32_t(definition->damage_to_velocity) * data->damage) >> 12, 256));
	}

	switch (object->owner)
	{
	case _object_is_scenery: return hooks()->accelerate_scenery(object_index, definition, data);
	case _object_is_monster:
		if (definition->flags & _damage_does_not_effect_monsters_flag) return false;
		return hooks()->accelerate_monster(definition, data, object->owner_index);
	case _object_is_projectile:
	case _object_is_dormant_projectile: return accelerate_projectile(definition, data, object_index);
	case _object_is_flag: return hooks()->accelerate_flag(object_index, definition, data);
	default: return false;
	}
}

void cause_damage(int16_t object_index, const damage_definition *definition, damage_data *data)
{
	if (!definition || !data) return;
	if (definition->flags & _damage_instantaneous_flag)
	{
		cause_instantaneous_damage(definition, data);
		return;
	}
	if (definition->flags & _damage_area_of_effect_flag)
	{
		new_explosion(definition, data);
		return;
	}
	const object_data *object = get_object_data(object_index);
	if (!object || (object->flags & _object_is_invisible_flag)) return;
	data->scale = 256;
	accelerate_object(object_index, definition, data);
}

// THE WALK RULE of the explosions. A strike may delete explosions (this one
// among them: a detonation's new explosion replaces the one furthest
// through when the array is full) and create them in any free slot. So the
// explosions to advance this tick are listed (index and identifier) before
// the first is advanced; each is looked up again by index and identifier at
// its turn and, within its references, again after every strike: when it
// is gone (or its slot holds another), its processing stops. Explosions
// created during the update first grow on the next tick. The references
// themselves are fixed when the explosion is made; each strike looks its
// object up by index and identifier.
void update_explosions(void)
{
	if (explosion_data_array.count == NONE) return;
	const int16_t version = current_game_play_version();
	// A live walk in array order: an explosion a strike makes in a later
	// slot grows in this tick too; each is looked up again after every strike.
	for (int16_t index = 0; explosion_data_array.count != NONE && index < explosion_data_array.count; ++index)
	{
		explosion_data *explosion = explosion_at(index);
		if (!explosion) continue;
		const strike_element element = {index, explosion->identifier};
		explosion->current_radius += explosion->definition.rate_of_expansion;

		bool deleted = false;
		for (int16_t reference_index = 0; reference_index < explosion->object_reference_count; ++reference_index)
		{
			object_reference &reference = explosion->object_references[reference_index];
			if (reference.radius >= explosion->current_radius) continue;
			const int32_t distance = reference.radius;
			reference.radius = EXPLOSION_REFERENCE_STRUCK;
			const object_data *object = get_object_data(reference.object_index);
			if (!object || object->identifier != reference.object_identifier) continue;
			if (version >= 1711 && (object->flags & _object_is_invisible_flag)) continue;
			explosion->damage.scale = explosion->maximum_radius ? int16_t(std::max<int32_t>(0, falloff_scale(distance, explosion->maximum_radius)))
																: int16_t(256);
			// The definition and data are the explosion's own: a strike that
			// deletes the explosion must not leave them to be read freed.
			const damage_definition definition = explosion->definition;
			damage_data data = explosion->damage;
			accelerate_object(reference.object_index, &definition, &data);
			explosion = explosion_at(element.index);
			if (!explosion || explosion->identifier != element.identifier)
			{
				deleted = true;
				break;
			}
			explosion->damage = data;
		}
		if (!deleted && explosion->current_radius >= explosion->maximum_radius) delete_datum(&explosion_data_array, element.index);
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member damage_definition_digest_members[] = {VAEL_DIGEST_VALUE(damage_definition, type),
	VAEL_DIGEST_VALUE(damage_definition, flags), VAEL_DIGEST_VALUE(damage_definition, damage_lower_bound),
	VAEL_DIGEST_VALUE(damage_definition, damage_delta), VAEL_DIGEST_VALUE(damage_definition, radius_lower_bound),
	VAEL_DIGEST_VALUE(damage_definition, radius_delta), VAEL_DIGEST_VALUE(damage_definition, rate_of_expansion),
	VAEL_DIGEST_VALUE(damage_definition, damage_to_velocity)};
VAEL_DIGEST_DESCRIPTION(damage_definition, damage_definition);
inline constexpr digest_member damage_data_digest_members[] = {VAEL_DIGEST_VALUE(damage_data, owner_unit_index),
	VAEL_DIGEST_VALUE(damage_data, owner_monster_index), VAEL_DIGEST_VALUE(damage_data, owner_monster_identifier),
	VAEL_DIGEST_VALUE(damage_data, detonation_projectile_group_type),
	VAEL_DIGEST_RECORD(damage_data, epicenter, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(damage_data, vector, world_vector3d_digest_description), VAEL_DIGEST_VALUE(damage_data, scale),
	VAEL_DIGEST_VALUE(damage_data, velocity), VAEL_DIGEST_VALUE(damage_data, damage), VAEL_DIGEST_VALUE(damage_data, flags),
	VAEL_DIGEST_VALUE(damage_data, mana_used), VAEL_DIGEST_VALUE(damage_data, mana_proportion)};
VAEL_DIGEST_DESCRIPTION(damage_data, damage_data);
inline constexpr digest_member object_reference_digest_members[] = {VAEL_DIGEST_VALUE(object_reference, object_index),
	VAEL_DIGEST_VALUE(object_reference, object_identifier), VAEL_DIGEST_VALUE(object_reference, radius)};
VAEL_DIGEST_DESCRIPTION(object_reference, object_reference);
inline constexpr digest_member explosion_digest_members[] = {VAEL_DIGEST_VALUE(explosion_data, identifier),
	VAEL_DIGEST_VALUE(explosion_data, object_reference_count), VAEL_DIGEST_VALUE(explosion_data, current_radius),
	VAEL_DIGEST_VALUE(explosion_data, maximum_radius),
	VAEL_DIGEST_RECORD(explosion_data, definition, damage_definition_digest_description),
	VAEL_DIGEST_UNUSED(explosion_data, unused), VAEL_DIGEST_RECORD(explosion_data, damage, damage_data_digest_description),
	VAEL_DIGEST_RECORD(explosion_data, object_references, object_reference_digest_description)};
VAEL_DIGEST_DESCRIPTION(explosion, explosion_data);

void add_explosions_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &explosion_data_array, &explosion_digest_description);
}
