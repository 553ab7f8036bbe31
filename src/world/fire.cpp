// fire: the fire cells, starting and spreading, damage, going out, the units
// near a fire, and the fire's sound.
//
// fire_globals: the unit hooks (for the run); the template groups and the
// spread timer (for the map). A draw r(n) is (vael_random() x n) >> 16; a
// chance is compared with a raw 16-bit draw.
#include "fire.h"

#include <algorithm>

#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mirror_groups.h"
#include "objects.h"
#include "observer.h"
#include "projectiles.h"
#include "services_sound.h"
#include "world_digest.h"

#include "lockstep.h"

// Indexed by terrain type: media (0-3), sloped, steep, grass, desert, rocky,
// marsh, snow, forest, editor special, unused, walking and flying impassable.
const fixed_fraction terrain_starting_chance[16] = {
	0, 0, 0, 0, 65535, 65535, 65535, 65535, 65535, 65535, 0, 65535, 65535, 65535, 65535, 65535};
// The entry is averaged over a cell's two terrain types before use: 32768 with 32768 gives 32768,
// about one in two, and 32768 with 0 gives 16384, about one in four. A type with 65535 in the
// table above and 0 here can be lit by a projectile but hardly ever by a neighbour.
const fixed_fraction terrain_spreading_chance[16] = {
	0, 0, 0, 0, 32768, 0, 32768, 0, 0, 32768, 0, 32768, 0, 0, 32768, 32768};
// Both tables are indexed by terrain type without a bounds check, so a new type has to stop the
// build until each table has an entry for it.
static_assert(NUMBER_OF_TERRAIN_TYPES == 16);

namespace {

enum
{
	// 128 fires with four neighbours each could make up to 512 offers. update_fire stops offering
	// once this many candidates are held, which keeps its fixed array within bounds.
	MAXIMUM_SPREAD_CANDIDATES = MAXIMUM_CELLS_ON_FIRE_PER_MAP
};

// Storage is made once, by initialize_fire, while the data pointer is still null. The functions
// below take a count of NONE to mean that the array is not set up for a map.
datum_globals fire_cell_array = {"fire cells", MAXIMUM_CELLS_ON_FIRE_PER_MAP, sizeof(fire_cell_data), 0, 0, 0, 0, 0, nullptr, nullptr};

// Answering false makes tell_nearby_monsters_to_recalculate_paths pass over every object, so
// without registered units the path and waypoint hooks are not reached from there.
bool default_monster_info(int16_t, fire_monster_info *) { return false; }
void default_monster(int16_t) {}
void default_set_waypoint(int16_t, const world_point2d *, angle) {}
void default_register_monster_died_proc(void (*)(int16_t, uint16_t)) {}

// Every slot is filled, which is why the hooks are called in this file without a null test.
const fire_unit_hooks default_unit_hooks = {default_monster_info, default_monster, default_set_waypoint, default_register_monster_died_proc};

struct fire_global_data
{
	// initialize_fire_for_new_map leaves this alone, so the units need to register only once.
	fire_unit_hooks units; // for the run
	// For the map. The templates are local groups (never read by a rule).
	int16_t fire_groups[NUMBER_OF_FIRE_PROJECTILE_GROUPS];
	int16_t smoke_groups[NUMBER_OF_SMOKE_PROJECTILE_GROUPS];
	// Goes down by one in each update_fire. When it falls below 1 that tick is a spreading tick
	// and a new wait is drawn.
	int32_t ticks_until_fire_can_spread;
	// While this is false the arrays may not be set up for the map, and fire_ready keeps callers
	// away from them.
	bool map_can_burn;
	uint8_t unused[3]; // the record's padding, named
};

// The template slots start as NONE, so the getters give NONE before a map has been set up.
fire_global_data fire_globals = {default_unit_hooks, {NONE, NONE, NONE, NONE, NONE}, {NONE, NONE, NONE}, 0, false, {}};

int16_t draw_below(int32_t n)
{
	// Gives 0 to n - 1: for n = 150 the highest draw, 65535, gives 9830250 >> 16 = 149. The
	// product must fit 32 bits, so n may not go above 32768.
	return int16_t((int32_t(vael_random()) * n) >> 16);
}

bool fire_ready(void)
{
	// Tests the map's flag first, then the array, then the mesh. Starting, spreading, putting out
	// by cell and the sound all go through this test before they touch a cell.
	return fire_globals.map_can_burn && fire_cell_array.count != NONE && mesh_is_loaded();
}

fixed_fraction mean_chance(int32_t x, int32_t y, const fixed_fraction table[16])
{
	// Outside the mesh there is no cell to read, so the chance is 0.
	if (!mesh_has_cell(x, y)) return 0;
	const mesh_cell *cell = get_mesh_cell(x, y);
	// Added in 32 bits because 65535 + 65535 does not fit 16. Halving brings the sum back in
	// range: 65535 and 65535 give 65535, and 65535 and 0 give 32767.
	return fixed_fraction((int32_t(table[cell_terrain_type(cell, 0)]) + table[cell_terrain_type(cell, 1)]) >> 1);
}

// Any cell of the 3 x 3 block around (x, y), cut to the mesh, holds a model.
bool model_near_cell(int32_t x, int32_t y)
{
	for (int32_t j = y - MODEL_SEARCH_RADIUS; j <= y + MODEL_SEARCH_RADIUS; ++j)
		for (int32_t i = x - MODEL_SEARCH_RADIUS; i <= x + MODEL_SEARCH_RADIUS; ++i)
			if (mesh_has_cell(i, j) && get_mesh_cell(i, j)->model_index != NONE) return true;
	return false;
}

world_point3d cell_center_on_land(int32_t x, int32_t y)
{
	// Cell numbers count whole cells, so the half is added to reach the middle. Damage and flames
	// are placed here, and report_fire_as_sound_source works out the same centre for itself.
	const world_point2d center = {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
	return {center.x, center.y, get_mesh_height(&center, _mesh_height_ground)};
}

// Units in the 5 x 5 cells around the fire re-path when fire hurts them;
// with `retreat`, those in the fire's cell or next to it with no path step
// one cell away from it.
void tell_nearby_monsters_to_recalculate_paths(int32_t cell_x, int32_t cell_y, bool retreat)
{
	// The mesh size in world units, needed to keep retreat points on the map.
	const world_distance width = world_distance(get_mesh_width()) * WORLD_ONE, height = world_distance(get_mesh_height_in_cells()) * WORLD_ONE;
	for (int32_t y = cell_y - MESH_CELL_SEARCH_RADIUS; y <= cell_y + MESH_CELL_SEARCH_RADIUS; ++y)
	{
		for (int32_t x = cell_x - MESH_CELL_SEARCH_RADIUS; x <= cell_x + MESH_CELL_SEARCH_RADIUS; ++x)
		{
			if (!mesh_has_cell(x, y)) continue;
			for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != NONE;)
			{
				const object_data *object = get_object_data(object_index);
				// Without the record the next link cannot be read, so the rest of this cell's list
				// is given up.
				if (!object) break;
				// Read before the unit hooks run, so the walk does not depend on what they do to
				// this object.
				const int16_t next = object->next_object_index;
				fire_monster_info info{};
				if (object->owner == _object_is_monster && fire_globals.units.monster_info(object->owner_index, &info))
				{
					// The source of the modifier depends on the rules version. Reading the other
					// one would change which units react, and with them the outcome of a game
					// played under the older rules.
					const int16_t modifier = current_game_play_version() >= FIRE_MODIFIERS_FROM_UNITS_VERSION
						? info.fire_modifier
						: get_object_definition(object->type)->effect_modifiers[_effect_modifier_magical_damage];
					// A unit with a modifier of 0 or less is not hurt by fire and keeps its path.
					if (modifier > 0)
					{
						fire_globals.units.set_needs_new_path(object->owner_index);
						// The offset from the fire's cell, from -2 to 2 each way. The retreat
						// below uses it as a direction and takes offsets of -1 to 1 only.
						const int32_t dx = x - cell_x, dy = y - cell_y;
						if (retreat && !info.has_path && !info.standing_ground && std::abs(dx) <= RETREAT_CELL_RADIUS && std::abs(dy) <= RETREAT_CELL_RADIUS)
						{
							// A unit one cell to the right of the fire (dx 1, dy 0) is sent
							// WORLD_ONE further right with y unchanged. At the map's edge the
							// clamp holds the point to the last position inside.
							const world_point2d away = {std::clamp<world_distance>(object->location.position.x + WORLD_ONE * dx, 0, width - 1),
								std::clamp<world_distance>(object->location.position.y + WORLD_ONE * dy, 0, height - 1)};
							fire_globals.units.set_waypoint(object->owner_index, &away, info.final_desired_yaw);
						}
					}
				}
				object_index = next;
			}
		}
	}
}

void put_out_fire(int16_t index)
{
	const fire_cell_data *fire = get_fire_cell_data(index);
	if (!fire) return;
	// Must come before the delete, because it reads the cell from the record. The cell's burned
	// flag is left set, so the cell cannot be lit again.
	tell_nearby_monsters_to_recalculate_paths(fire->x, fire->y, false);
	delete_datum(&fire_cell_array, index);
}

// The caller has already checked that the cell is in the mesh and has not burned. The numbered
// steps keep a fixed order because the draws come from the lock-step generator.
void start_fire(const new_fire_cell_data *request)
{
	// 1, 2.
	get_mesh_cell(request->x, request->y)->flags |= _mesh_cell_was_or_is_on_fire_flag;
	// With all 128 slots in use this ends before any draw is taken, and the flag set above stays.
	const int16_t index = new_datum(&fire_cell_array);
	if (index == NONE) return;
	// 3.
	fire_cell_data *fire = get_fire_cell_data(index);
	fire->x = request->x;
	fire->y = request->y;
	fire->chance_of_spreading = request->chance_of_spreading;
	fire->owner_unit_index = request->owner_unit_index;
	fire->owner_monster_index = request->owner_monster_index;
	fire->owner_monster_identifier = request->owner_monster_identifier;
	// Holds NONE until the flame mirror exists, so a reader in between finds no mirror rather than
	// a stale index.
	fire->fire_mirror_group_index = NONE;
	// 4.
	tell_nearby_monsters_to_recalculate_paths(request->x, request->y, true);
	// 5. The draws: duration, flame template, smoke template.
	const int32_t duration = FIRE_DURATION_LOWER_BOUND + draw_below(FIRE_DURATION_DELTA);
	// Each draw is a statement of its own so that their order is fixed. Swapping them would give
	// the same numbers to different uses.
	const int16_t flame_template = draw_below(NUMBER_OF_FIRE_PROJECTILE_GROUPS);
	const int16_t smoke_template = draw_below(NUMBER_OF_SMOKE_PROJECTILE_GROUPS);
	new_mirror_group_data mirror = {};
	mirror.center = cell_center_on_land(request->x, request->y);
	// The lower bound of 90 plus a draw of 0 to 119 gives 90 to 209 ticks.
	mirror.duration = duration;
	mirror.startup_transition_time = mirror.ending_transition_time = FIRE_TRANSITION_TIME;
	mirror.parent_projectile_group_index = fire_globals.fire_groups[flame_template];
	// Ties the fire's life to the flames: when this mirror ends, the fire goes out.
	mirror.flags = _mirror_group_puts_out_fire_flag;
	const int16_t flame = new_mirror_group(&mirror);
	// Looked up again after the call rather than trusting the pointer taken before it.
	fire = get_fire_cell_data(index);
	if (flame == NONE)
	{
		// Without its flames nothing would ever put it out: it goes out at once.
		put_out_fire(index);
		return;
	}
	fire->fire_mirror_group_index = flame;
	// The smoke uses the same record, so it shares the flames' position, duration and transitions
	// and is only raised and given another template.
	mirror.center.z += FIRE_SMOKE_HEIGHT;
	mirror.parent_projectile_group_index = fire_globals.smoke_groups[smoke_template];
	// The smoke must not carry the flag that puts the fire out, as the flames alone decide that.
	mirror.flags = 0;
	// The result is not kept, because a fire burns on whether or not its smoke could be made.
	new_mirror_group(&mirror);
}

// A neighbour of a burning cell offered as a spread candidate.
void mark_as_burnable(new_fire_cell_data *candidates, int16_t *candidate_count, int32_t x, int32_t y, const fire_cell_data *source)
{
	// Comes before the draw, so a cell near a model takes nothing from the generator.
	if (model_near_cell(x, y)) return;
	if (vael_random() >= source->chance_of_spreading) return;
	// A fire lit by a projectile has 65535, its children 43690, their children 21845 and the next
	// 0. No draw is below 0, so that last generation offers nothing. The sum is done in 32 bits so
	// that it cannot wrap below zero before the clamp.
	const fixed_fraction chance = fixed_fraction(std::max<int32_t>(0, int32_t(source->chance_of_spreading) - SPREADING_CHANCE_DELTA));
	for (int16_t i = 0; i < *candidate_count; ++i)
	{
		new_fire_cell_data &candidate = candidates[i];
		if (candidate.x == x && candidate.y == y)
		{
			// Two fires may offer the same cell. It stays one candidate with the higher chance, so
			// offers of 21845 and 43690 leave 43690, and the owner stays that of the first offer.
			candidate.chance_of_spreading = std::max(candidate.chance_of_spreading, chance);
			return;
		}
	}
	// The caller has checked that there is room, so no bound is tested here.
	candidates[(*candidate_count)++] = {int16_t(x), int16_t(y), chance, source->owner_unit_index, source->owner_monster_index,
		source->owner_monster_identifier};
}

void damage_around_fire(const fire_cell_data *fire)
{
	// Built afresh on each call, with the same strength and radius for every fire whatever its age
	// or generation.
	damage_definition definition{};
	definition.type = _damage_fire;
	definition.flags = _damage_instantaneous_flag | _damage_does_not_make_monsters_flinch_flag;
	definition.damage_lower_bound = 64;
	definition.damage_delta = 32;
	definition.radius_lower_bound = 256;
	definition.radius_delta = 256;
	damage_data data{};
	// The owner fields pass on who started the fire, so its damage is put down to them. After
	// orphan_monster_fires the monster fields are NONE.
	data.owner_unit_index = fire->owner_unit_index;
	data.owner_monster_index = fire->owner_monster_index;
	data.owner_monster_identifier = fire->owner_monster_identifier;
	data.detonation_projectile_group_type = NONE;
	data.epicenter = cell_center_on_land(fire->x, fire->y);
	cause_damage(NONE, &definition, &data);
}

struct fire_source_data
{
	world_location3d location;
	// Already faded for distance and for dying flames, so the sort compares what would be heard.
	int16_t volume; // 8.8
};

// Sorts in falling order, which puts the loudest source first.
int compare_fire_sources_sort_proc(const void *a, const void *b)
{
	const int16_t va = static_cast<const fire_source_data *>(a)->volume, vb = static_cast<const fire_source_data *>(b)->volume;
	return va > vb ? -1 : va < vb ? 1 : 0;
}

} // namespace

void register_fire_unit_hooks(const fire_unit_hooks *hooks)
{
	fire_unit_hooks &slots = fire_globals.units;
	// Starts again from the defaults, so a slot left null does not keep a hook from an earlier
	// registration.
	slots = default_unit_hooks;
	if (!hooks) return;
	if (hooks->monster_info) slots.monster_info = hooks->monster_info;
	if (hooks->set_needs_new_path) slots.set_needs_new_path = hooks->set_needs_new_path;
	if (hooks->set_waypoint) slots.set_waypoint = hooks->set_waypoint;
	if (hooks->register_monster_died_proc) slots.register_monster_died_proc = hooks->register_monster_died_proc;
}

// ---------------------------------------------------------------- life cycle

void initialize_fire(void)
{
	if (!fire_cell_array.data) initialize_data(&fire_cell_array);
	initialize_mirror_groups();
	// Goes through the hook registered at this moment, so register_fire_unit_hooks has to run
	// first or the default drops the procedure.
	fire_globals.units.register_monster_died_proc(orphan_monster_fires);
	projectile_world_hooks projectiles = {};
	projectiles.try_to_start_fire = try_to_start_fire;
	register_projectile_world_hooks(&projectiles);
}

void initialize_fire_for_new_map(void)
{
	const mesh_header *header = get_mesh_header();
	fire_globals.map_can_burn = header && (header->flags & _mesh_can_catch_fire_flag);
	// Cleared before the early return, so a map that cannot burn gives NONE and not the last map's
	// indexes.
	for (int16_t &group : fire_globals.fire_groups) group = NONE;
	for (int16_t &group : fire_globals.smoke_groups) group = NONE;
	fire_globals.ticks_until_fire_can_spread = 0;
	// Such a map sets up no mirrors, cells or templates and takes no draw for the timer.
	if (!fire_globals.map_can_burn) return;
	initialize_mirror_groups_for_new_map();
	initialize_data_for_new_map(&fire_cell_array);

	// The templates: local groups nobody sees, with no finite duration, so
	// that no local ending takes a lock-step mirror with it.
	definition_globals *definitions = get_local_projectile_group_definitions();
	new_local_projectile_group_data group = {};
	group.center = {world_distance(get_mesh_width()) * 256, world_distance(get_mesh_height_in_cells()) * 256, 0};
	group.duration = NONE;
	group.central_object_index = group.central_object_identifier = NONE;
	group.bounds_object_index = group.bounds_object_identifier = NONE;
	group.group_opacity = 65535;
	group.color_table_index = NONE;
	group.flags = _group_is_never_visible_flag;
	group.type = definitions ? try_definition_tag_to_index(definitions, SMOKE_PROJECTILE_GROUP_TAG, false) : int16_t(NONE);
	for (int16_t &smoke : fire_globals.smoke_groups) smoke = new_local_projectile_group(&group);
	// The flame templates reuse the smoke's record and differ only in this extra flag and in their
	// type.
	group.flags = _group_is_never_visible_flag | _group_is_internal_fire_group_flag;
	group.type = definitions ? try_definition_tag_to_index(definitions, FIRE_PROJECTILE_GROUP_TAG, false) : int16_t(NONE);
	for (int16_t &flame : fire_globals.fire_groups) flame = new_local_projectile_group(&group);
	for (const tag template_tag : {SMOKE_PROJECTILE_GROUP_TAG, FIRE_PROJECTILE_GROUP_TAG})
	{
		const int16_t type = definitions ? subgroup_tag_to_definition_index(definitions, template_tag) : int16_t(NONE);
		const local_projectile_group_definition *definition = get_local_projectile_group_definition(type);
		// Warns when a definition is found and has a finite duration, as such a template could end
		// during the map.
		vwarn(!definition || !(definition->flags & _group_has_finite_duration_flag), "a fire template group ends by itself");
	}

	// A lock-step draw giving 120 to 269 ticks. It is taken only on maps that can burn.
	fire_globals.ticks_until_fire_can_spread = TICKS_TILL_SPREADING_LOWER_BOUND + draw_below(TICKS_TILL_SPREADING_DELTA);
}

void dispose_fire_from_old_map(void)
{
	dispose_mirror_groups_from_old_map();
	dispose_data_from_old_map(&fire_cell_array);
	// From here fire_ready is false until a map that can burn is set up.
	fire_globals.map_can_burn = false;
}

// ---------------------------------------------------------------- fire

fire_cell_data *get_fire_cell_data(int16_t index)
{
	if (fire_cell_array.count == NONE || index < 0 || index >= MAXIMUM_CELLS_ON_FIRE_PER_MAP) return nullptr;
	return static_cast<fire_cell_data *>(try_and_get_datum(&fire_cell_array, index));
}

int32_t get_ticks_until_fire_can_spread(void)
{
	return fire_globals.ticks_until_fire_can_spread;
}

int16_t get_fire_template_group(int16_t index)
{
	// An index outside the table gives NONE, the same answer as for a template that was not made.
	return index >= 0 && index < NUMBER_OF_FIRE_PROJECTILE_GROUPS ? fire_globals.fire_groups[index] : int16_t(NONE);
}

int16_t get_smoke_template_group(int16_t index)
{
	return index >= 0 && index < NUMBER_OF_SMOKE_PROJECTILE_GROUPS ? fire_globals.smoke_groups[index] : int16_t(NONE);
}

fixed_fraction cell_starting_chance(int32_t x, int32_t y)
{
	return mean_chance(x, y, terrain_starting_chance);
}

fixed_fraction cell_spreading_chance(int32_t x, int32_t y)
{
	return mean_chance(x, y, terrain_spreading_chance);
}

void try_to_start_fire(int16_t owner_unit_index, int16_t owner_monster_index, int16_t owner_monster_identifier, int32_t cell_x, int32_t cell_y)
{
	if (!fire_ready() || !mesh_has_cell(cell_x, cell_y)) return;
	if (get_mesh_cell(cell_x, cell_y)->flags & _mesh_cell_was_or_is_on_fire_flag) return;
	if (model_near_cell(cell_x, cell_y)) return;
	// Last of the tests, so a draw is spent only on a cell that could burn; moving it would shift
	// the sequence for later draws. A chance of 65535 cannot be below a draw and always lights,
	// while 32767 lights on draws of 0 to 32767, half of them.
	if (cell_starting_chance(cell_x, cell_y) < vael_random()) return;
	// A new fire starts with the full chance, so the generations that weaken it are counted from
	// here.
	const new_fire_cell_data request = {int16_t(cell_x), int16_t(cell_y), 65535, owner_unit_index, owner_monster_index, owner_monster_identifier};
	start_fire(&request);
}

void update_fire(void)
{
	if (!fire_ready()) return;
	// 1, 2.
	new_fire_cell_data candidates[MAXIMUM_SPREAD_CANDIDATES];
	int16_t candidate_count = 0;
	fire_globals.ticks_until_fire_can_spread = wrap_sub(fire_globals.ticks_until_fire_can_spread, 1);
	const bool spreading = fire_globals.ticks_until_fire_can_spread < 1;
	// Drawn before any damage or spreading, which fixes its place in the tick's sequence of draws.
	if (spreading) fire_globals.ticks_until_fire_can_spread = TICKS_TILL_SPREADING_LOWER_BOUND + draw_below(TICKS_TILL_SPREADING_DELTA);

	// 3. Damage may end units and scenery (and their died procedures change
	// fires); each slot is looked up again after it.
	const int32_t phase = get_game_time() & FIRE_DAMAGE_MASK;
	for (int16_t index = 0; index < fire_cell_array.count; ++index)
	{
		const fire_cell_data *fire = get_fire_cell_data(index);
		if (!fire) continue;
		// Spreads the damage over eight ticks: slots 0, 8 and 16 act when the low three bits of
		// the time are 0, and slot 11 when they are 3. A fire thus does damage on one tick in
		// eight.
		if ((index & FIRE_DAMAGE_MASK) == phase)
		{
			// A copy, because the damage may delete this very record while it is still being read.
			const fire_cell_data burning = *fire;
			damage_around_fire(&burning);
			fire = get_fire_cell_data(index);
			// The fire went out during its own damage, so it offers no neighbours.
			if (!fire) continue;
		}
		if (!spreading) continue;
		// Only cells that share an edge are offered, not the diagonals.
		const int32_t neighbours[4][2] = {{fire->x - 1, fire->y}, {fire->x + 1, fire->y}, {fire->x, fire->y - 1}, {fire->x, fire->y + 1}};
		for (const auto &n : neighbours)
		{
			if (candidate_count >= MAXIMUM_SPREAD_CANDIDATES) break;
			// Cells off the mesh and burned cells are dropped here, before mark_as_burnable can
			// take a draw for them.
			if (!mesh_has_cell(n[0], n[1]) || (get_mesh_cell(n[0], n[1])->flags & _mesh_cell_was_or_is_on_fire_flag)) continue;
			mark_as_burnable(candidates, &candidate_count, n[0], n[1], fire);
		}
	}

	// 4. A cell lit since it was offered is not lit twice.
	if (!spreading) return;
	for (int16_t i = 0; i < candidate_count; ++i)
	{
		const new_fire_cell_data &candidate = candidates[i];
		// Drawn for every candidate before the burned flag is looked at, so the number of draws
		// depends on the candidates alone.
		const bool catches = vael_random() <= cell_spreading_chance(candidate.x, candidate.y);
		if (catches && !(get_mesh_cell(candidate.x, candidate.y)->flags & _mesh_cell_was_or_is_on_fire_flag)) start_fire(&candidate);
	}
}

void extinguish_fire_in_cell(int32_t cell_x, int32_t cell_y)
{
	if (!fire_ready()) return;
	for (int16_t index = 0; index < fire_cell_array.count; ++index)
	{
		const fire_cell_data *fire = get_fire_cell_data(index);
		if (fire && fire->x == cell_x && fire->y == cell_y)
		{
			put_out_fire(index);
			// A cell is lit at most once in a map, so there is no second fire to look for.
			return;
		}
	}
}

bool cell_is_on_fire(int32_t x, int32_t y)
{
	// Asks only for a usable array and not for fire_ready, so the answer does not depend on the
	// mesh being loaded.
	if (fire_cell_array.count == NONE) return false;
	for (int16_t index = 0; index < fire_cell_array.count; ++index)
	{
		const fire_cell_data *fire = get_fire_cell_data(index);
		if (fire && fire->x == x && fire->y == y) return true;
	}
	return false;
}

void orphan_monster_fires(int16_t monster_index, uint16_t)
{
	if (fire_cell_array.count == NONE || current_game_play_version() < FIRE_ORPHANS_OWNERS_VERSION) return;
	for (int16_t index = 0; index < fire_cell_array.count; ++index)
	{
		fire_cell_data *fire = get_fire_cell_data(index);
		if (fire && fire->owner_monster_index == monster_index)
		{
			// Both fields are cleared together, so a unit that later gets the same index is not
			// taken for the owner. The owner_unit_index stays as it was.
			fire->owner_monster_index = NONE;
			fire->owner_monster_identifier = NONE;
		}
	}
}

// ---------------------------------------------------------------- sound

void report_fire_as_sound_source(void *user_data, int16_t *raw_sound_count, fire_sound_report_proc report_procedure)
{
	// 1, 2.
	const world_location3d *listener = sound_listener_proc();
	if (!listener || !report_procedure || !raw_sound_count || !fire_ready()) return;
	ambient_sound_parameters ambient{};
	if (!get_ambient_sound_parameters(DEFAULT_AMBIENT_FIRE_SOUND_TAG, &ambient)) return;
	int32_t full_volume = ambient.volume_lower_bound;
	// One local draw sets the base volume for all the fires of this call. A delta of 64 adds 0 to
	// 63.
	if (ambient.volume_delta >= 1) full_volume += (int32_t(ambient.volume_delta) * local_random()) >> 16;

	// 3.
	fire_source_data sources[MAXIMUM_NUMBER_OF_FIRE_SOUND_SOURCES];
	int32_t source_count = 0;
	const world_point2d heard = {listener->position.x, listener->position.y};
	// Ends at 64 audible fires, taken in slot order, so the array cannot overflow.
	for (int16_t index = 0; index < fire_cell_array.count && source_count < MAXIMUM_NUMBER_OF_FIRE_SOUND_SOURCES; ++index)
	{
		const fire_cell_data *fire = get_fire_cell_data(index);
		if (!fire) continue;
		const world_point2d center = {fire->x * WORLD_ONE + WORLD_ONE_HALF, fire->y * WORLD_ONE + WORLD_ONE_HALF};
		// A cheap test on each axis that drops far fires before the distance is worked out.
		if (std::abs(center.x - heard.x) > MAXIMUM_AMBIENT_SOUND_RADIUS || std::abs(center.y - heard.y) > MAXIMUM_AMBIENT_SOUND_RADIUS) continue;
		const world_distance distance = distance2d(&center, &heard);
		if (distance >= ambient.outer_radius) continue;
		int32_t volume = full_volume;
		// Fades evenly from the inner to the outer radius. With radii of 1000 and 3000, a fire at
		// 2500 keeps 500 / 2000, a quarter. The first test also keeps the divisor above zero.
		if (ambient.outer_radius > ambient.inner_radius && distance >= ambient.inner_radius)
		{
			volume = int32_t(int64_t(volume) * (ambient.outer_radius - distance) / (ambient.outer_radius - ambient.inner_radius));
		}
		const mirror_group_data *flames = get_mirror_group_data(fire->fire_mirror_group_index);
		// Dying flames fade the sound with them: 75 ticks into an ending of 150 gives a scale of
		// 256 - 128 = 128, half the volume. An ending time of 0 keeps the full volume and avoids
		// the division.
		if (flames && flames->state == _mirror_state_ending)
		{
			const int32_t scale =
				flames->ending_transition_time ? 256 - (int32_t(flames->transition_ticks_elapsed) * 256) / flames->ending_transition_time : 256;
			volume = (volume * scale) >> 8;
		}
		// A silent fire must not take one of the 64 places.
		if (volume == 0) continue;
		fire_source_data &source = sources[source_count++];
		source.location = world_location3d{};
		// The height is left at 0 here and looked up below for a reported source only.
		source.location.position = {center.x, center.y, 0};
		source.volume = int16_t(std::clamp<int32_t>(volume, INT16_MIN, INT16_MAX));
	}

	// 4. The loudest alone.
	if (source_count == 0) return;
	qsort_private(sources, size_t(source_count), sizeof(fire_source_data), compare_fire_sources_sort_proc);
	// Reports one source at most, and none when the caller already counts more than six sounds.
	for (int32_t i = 0; i < NUMBER_OF_FIRE_SOURCES_TO_REPORT && i < source_count && *raw_sound_count <= MAXIMUM_RAW_SOUNDS_BEFORE_FIRE; ++i)
	{
		fire_source_data &source = sources[i];
		const world_point2d flat = {source.location.position.x, source.location.position.y};
		source.location.position.z = get_mesh_height(&flat, _mesh_height_ground);
		report_procedure(user_data, &source.location, ambient.definition_index, source.volume);
		*raw_sound_count = int16_t(*raw_sound_count + 1);
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member fire_cell_digest_members[] = {VAEL_DIGEST_VALUE(fire_cell_data, identifier),
	VAEL_DIGEST_VALUE(fire_cell_data, flags), VAEL_DIGEST_VALUE(fire_cell_data, x), VAEL_DIGEST_VALUE(fire_cell_data, y),
	VAEL_DIGEST_VALUE(fire_cell_data, chance_of_spreading), VAEL_DIGEST_VALUE(fire_cell_data, fire_mirror_group_index),
	VAEL_DIGEST_VALUE(fire_cell_data, owner_unit_index), VAEL_DIGEST_VALUE(fire_cell_data, owner_monster_index),
	VAEL_DIGEST_VALUE(fire_cell_data, owner_monster_identifier)};
// The list above names every field of fire_cell_data and enters each as a value, so a difference
// in any of them shows in the digest.
VAEL_DIGEST_DESCRIPTION(fire_cell, fire_cell_data);
inline constexpr digest_member fire_globals_digest_members[] = {
	VAEL_DIGEST_POINTERS(fire_global_data, units),
	VAEL_DIGEST_LOCAL(fire_global_data, fire_groups), VAEL_DIGEST_LOCAL(fire_global_data, smoke_groups),
	VAEL_DIGEST_VALUE(fire_global_data, ticks_until_fire_can_spread), VAEL_DIGEST_VALUE(fire_global_data, map_can_burn),
	VAEL_DIGEST_UNUSED(fire_global_data, unused)};
// The hooks are entered as pointers and the templates as local, since neither has to match between
// machines.
VAEL_DIGEST_DESCRIPTION(fire_globals, fire_global_data);

void add_fire_to_world_digest(world_digest *digest)
{
	// The globals go in before the cells, and the order has to be the same wherever digests are
	// compared.
	world_digest_add_record(digest, &fire_globals_digest_description, &fire_globals);
	world_digest_add_datum_array(digest, &fire_cell_array, &fire_cell_digest_description);
}
