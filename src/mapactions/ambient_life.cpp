// ambient_life: the creatures of a map (bears, deer, chickens, peasants,
// soaring birds).
//
// A unit whose definition names a map action tag gets, when it is created,
// an initially active action of that tag with itself as its only subject,
// and a small record from a pool of 4096 bytes handed out from the front and
// never returned during a map. The unit keeps the record's byte offset in
// the pool (monster_map_action_data, NONE for none), never an address. Each
// run of a creature's action moves it: it wanders around its home, flees or
// attacks what comes near, runs from whoever hurt it, or flies across the
// map. Every draw is vael_random in the order the rules give; the used pool
// enters the digest with the map actions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "mesh.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "unit_definitions.h"
#include "world_digest.h"

#include "ambient_life.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"
#include "world_access.h"

#include "lockstep.h"

namespace {

// Widths are in cells to each side of the creature's own cell, so 6 covers up to 13 by 13 cells
// and 3 up to 7 by 7.
constexpr int32_t THREAT_SCAN_WIDTH_LARGE = 6, THREAT_SCAN_WIDTH_CHICKEN = 3;
constexpr world_distance RETREAT_FROM_ATTACKER_RADIUS = 7680;
// The larger value also sizes the unit array in ambient_action_proc, so no limit chosen there may
// exceed it.
constexpr int32_t MAXIMUM_AMBIENT_SUBJECTS = 126, MAXIMUM_AMBIENT_SUBJECTS_13 = 30;

enum : uint32_t
{
	// Set when the animal runs from a threat or an attacker. At the next wandering step graze
	// clears it and makes the place reached the new home.
	_was_previously_retreating_flag = 1
};

// Bear and deer (20 bytes), chicken and peasant (12), soaring bird (8).
struct grazing_action_data
{
	uint32_t flags;
	// Counts down by 30 on a run that starts no wandering step. At 0 or below the animal picks a
	// new point to walk to.
	int32_t ticks_until_next_movement;
	// The home around which the animal wanders. Keeping it apart from the current position stops
	// many short walks from adding up to a slow drift across the map.
	world_point2d original_position;
	// The level that graze compares with to notice an injury. It starts as the vitality at
	// creation and is lowered after each drop that graze sees.
	int16_t last_vitality; // 8.8
	int16_t unused;
};
// The records are whole numbers of 4-byte words. Because of that, each one handed out from the
// front of the pool starts on a 4-byte boundary and the digest leaves no tail out. New fields must
// keep this true.
static_assert(sizeof(grazing_action_data) == 20);

// Has no flag and no vitality: chickens and peasants keep their first home for good and do not
// react to an injury as such.
struct wandering_action_data
{
	int32_t ticks_until_next_movement;
	world_point2d original_position;
};
static_assert(sizeof(wandering_action_data) == 12);

// Two independent timers, one for the next destination and one for switching between gliding and
// flapping. A bird has no home, since its destinations are spread over the whole map.
struct soaring_action_data
{
	int32_t ticks_until_next_movement;
	int32_t ticks_until_glide_transition;
};
static_assert(sizeof(soaring_action_data) == 8);

struct memory_pool_data
{
	uint8_t *memory_pool;
	bool pool_initialized;
	// The used part is the pool size minus this value, and that difference is also the offset of
	// the next record.
	int32_t free_space_left_in_pool;
};

memory_pool_data pool = {nullptr, false, 0};

// Finds a unit's record through its stored offset and gives null when there is none. The type
// asked for must be the one that record_size_of reserved for the creature's tag, because the pool
// does not remember what a record is.
template <typename record>
record *record_of(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster || !pool.memory_pool || monster->monster_map_action_data < 0) return nullptr;
	// The whole record must lie in the used part. With 40 bytes used, a 20-byte record at offset
	// 20 passes and one at offset 28 does not. After a new map empties the pool, old offsets are
	// refused in the same way.
	if (monster->monster_map_action_data + int32_t(sizeof(record)) > MAP_ACTION_MEMORY_POOL_SIZE - pool.free_space_left_in_pool) return nullptr;
	return reinterpret_cast<record *>(pool.memory_pool + monster->monster_map_action_data);
}

// A random fraction of n: (r x n) >> 16.
int32_t random_fraction(int32_t n)
{
	// With r = 32768 and n = 60 the result is 30. For r below 65536 the result lies between 0 and
	// n - 1, so n itself does not occur. Each call uses up exactly one random number.
	return int32_t((uint32_t(vael_random()) * uint32_t(n)) >> 16);
}

world_point2d position_of(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	// A missing unit or object gives the map's origin, so callers always get a point but cannot
	// tell this case from a unit standing there.
	return object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
}

world_point2d clamped_to_mesh(world_point2d p)
{
	// The upper limit is the last position inside the last cell. A point exactly at width *
	// WORLD_ONE would already belong to a cell outside the mesh.
	p.x = std::clamp<world_distance>(p.x, 0, get_mesh_width() * WORLD_ONE - 1);
	p.y = std::clamp<world_distance>(p.y, 0, get_mesh_height_in_cells() * WORLD_ONE - 1);
	return p;
}

world_point2d point_at(const world_point2d &from, int32_t distance, angle direction)
{
	// Sine and cosine come from fixed-point tables and are scaled back by the shift. Whole-number
	// arithmetic gives the same point on every machine, which the shared simulation depends on.
	const int32_t trig = angle_to_trig_index(direction);
	return {from.x + ((distance * cosine_table[trig]) >> TRIG_SHIFT), from.y + ((distance * sine_table[trig]) >> TRIG_SHIFT)};
}

int32_t ticks_to_walk(int16_t monster_index, const world_point2d &to)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const world_point2d from = position_of(monster_index);
	// A unit without speed gives 0 instead of dividing by zero. The division drops the remainder:
	// 1000 units at speed 30 count as 33 ticks. It measures the straight line, so a way around
	// obstacles takes longer than this.
	return monster && monster->base_movement_speed ? distance2d(&from, &to) / monster->base_movement_speed : 0;
}

void walk_to(int16_t monster_index, const world_point2d &point, bool run)
{
	// Goes through the same command entry as other movement orders, with this one unit as the
	// group and a single point as the path.
	command_movement_data data = {};
	data.flags = run ? uint16_t(_command_movement_run_flag) : uint16_t(0);
	world_access.handle_movement_command(-2, &data, 1, &monster_index, 1, &point);
}

// The first (or, for `nearest`, the nearest) unit the creature counts as a
// threat within `width` cells; NONE without one.
int16_t scan_for_threat(int16_t monster_index, int32_t width, bool pass_over_ambient, bool nearest)
{
	const monster_data *creature = try_get_monster_data(monster_index);
	const world_point2d p = position_of(monster_index);
	const int32_t cx = p.x >> WORLD_FRACTIONAL_BITS, cy = p.y >> WORLD_FRACTIONAL_BITS;
	// The square is cut at the edges of the mesh, so get_mesh_cell is not asked for a cell outside
	// it, and a creature in a corner simply scans fewer cells.
	const int32_t x0 = std::max(0, cx - width), x1 = std::min<int32_t>(get_mesh_width() - 1, cx + width);
	const int32_t y0 = std::max(0, cy - width), y1 = std::min<int32_t>(get_mesh_height_in_cells() - 1, cy + width);
	int16_t found = NONE;
	int32_t best = 0;
	for (int32_t y = y0; y <= y1; ++y)
	{
		for (int32_t x = x0; x <= x1; ++x)
		{
			for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != NONE;)
			{
				const object_data *object = get_object_data(object_index);
				if (!object) break;
				// The index moves on before the tests below, so each continue goes to the next
				// object of the cell and does not loop on the same one.
				object_index = object->next_object_index;
				if ((object->flags & _object_is_invisible_flag) || object->owner != _object_is_monster) continue;
				const monster_data *other = try_get_monster_data(object->owner_index);
				// Creatures of the same type do not frighten each other, which lets herds and
				// flocks stand together. Invisible units are passed over too, by the object's flag
				// above or by the unit's own flag here.
				if (!other || other->type == creature->type || (other->extra_flags & _monster_is_invisible_extra_flag)) continue;
				const monster_definition *definition = get_monster_definition(other->type);
				// Bears and deer ignore other ambient life. The chicken does not ask for this, so
				// a bear nearby counts as a threat to it.
				if (pass_over_ambient && definition && definition->monster_class == _monster_class_ambient_life) continue;
				// Here the first hit wins, in order of rows, then columns, then the cell's object
				// list. That order is part of the result and must not change.
				if (!nearest) return object->owner_index;
				const world_point2d q = {object->location.position.x, object->location.position.y};
				const int32_t d = distance2d(&p, &q);
				// best means something only once found is set. The strict comparison keeps the
				// earlier unit when two are equally far away.
				if (found == NONE || d < best) found = object->owner_index, best = d;
			}
		}
	}
	return found;
}

// The bear's and the deer's hurt and wander steps.
void graze(const int16_t *units, int16_t index, grazing_action_data *data)
{
	const int16_t monster_index = units[index];
	monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = get_object_data(monster->object_index);
	// Only a drop below the remembered vitality counts as being hurt. If the attacker no longer
	// exists the animal does not run, but the new level is still stored, so the same wound is not
	// noticed again on the next run.
	if (object && object->vitality < data->last_vitality)
	{
		const monster_data *aggressor = try_get_monster_data(monster->aggressor_monster_index);
		if (aggressor)
		{
			const world_point2d here = position_of(monster_index), there = position_of(monster->aggressor_monster_index);
			// The direction from the attacker to the animal, so the flight leads away from it. The
			// distance is measured from home and not from where the animal now stands.
			const angle away = arctangent(here.x - there.x, here.y - there.y);
			walk_to(monster_index, clamped_to_mesh(point_at(data->original_position, RETREAT_FROM_ATTACKER_RADIUS, away)), true);
			data->flags |= _was_previously_retreating_flag;
			// Holds back wandering for 150 to 209 ticks, so a leisurely walk does not cut the
			// flight short at once.
			data->ticks_until_next_movement = 150 + random_fraction(60);
		}
		data->last_vitality = object->vitality;
	}
	if (data->ticks_until_next_movement <= 0)
	{
		// Direction first, then distance: two draws in a fixed order. Swapping them would give
		// other numbers to both and put this game out of step with the others.
		const angle direction = angle(vael_random());
		const int32_t distance = random_fraction(2560) + 512;
		if (data->flags & _was_previously_retreating_flag)
		{
			// The first wandering step after a flight adopts the present place as home. Otherwise
			// the animal would walk straight back to where it was threatened.
			data->flags &= ~_was_previously_retreating_flag;
			data->original_position = position_of(monster_index);
		}
		const world_point2d point = clamped_to_mesh(point_at(data->original_position, distance, direction));
		walk_to(monster_index, point, false);
		set_monster_movement_animation(monster_index, _monster_permutation_walking);
		// The wait includes the time of the walk itself. For 1536 units at speed 32 that is 48
		// ticks, so the next move comes after 48 - 60 + 600 = 588 ticks plus up to 599 more.
		data->ticks_until_next_movement = ticks_to_walk(monster_index, point) - 60 + 600 + random_fraction(600);
	}
	else data->ticks_until_next_movement -= 30;
}

void bear_action(const int16_t *units, int16_t count, int16_t index)
{
	grazing_action_data *data = record_of<grazing_action_data>(units[index]);
	const int16_t threat = scan_for_threat(units[index], THREAT_SCAN_WIDTH_LARGE, true, false);
	if (threat != NONE)
	{
		command_target_data target = {};
		// The attack order goes to all subjects of the action, while graze below moves only the
		// one at index. An action made by create_map_action_for_monster_proc has a single subject,
		// so there the two are the same.
		world_access.handle_target_command(-2, &target, count, units, 1, &threat);
	}
	graze(units, index, data);
}

void deer_action(const int16_t *units, int16_t count, int16_t index)
{
	grazing_action_data *data = record_of<grazing_action_data>(units[index]);
	const int16_t threat = scan_for_threat(units[index], THREAT_SCAN_WIDTH_LARGE, true, false);
	if (threat != NONE)
	{
		command_general_data retreat = {};
		retreat.type = _command_general_retreat;
		// All subjects retreat together, but the running animation, the timer and the flag are set
		// just for the creature at index.
		world_access.handle_general_command(-2, &retreat, count, units);
		set_monster_movement_animation(units[index], _monster_permutation_running);
		data->ticks_until_next_movement = 150 + random_fraction(60);
		data->flags |= _was_previously_retreating_flag;
	}
	// Runs also after a retreat. The timer was just set to at least 150, so unless the deer was
	// hurt as well, this step only takes 30 off it.
	graze(units, index, data);
}

void chicken_action(const int16_t *units, int16_t, int16_t index)
{
	const int16_t monster_index = units[index];
	wandering_action_data *data = record_of<wandering_action_data>(monster_index);
	bool fled = false, wandered = false;
	world_point2d last = {0, 0};
	// Looks for the nearest unit and not the first one, because the flight direction is taken from
	// its position.
	const int16_t threat = scan_for_threat(monster_index, THREAT_SCAN_WIDTH_CHICKEN, false, true);
	if (threat != NONE)
	{
		const world_point2d here = position_of(monster_index), there = position_of(threat);
		const int32_t distance = 1536 + random_fraction(3072);
		last = point_at(data->original_position, distance, arctangent(here.x - there.x, here.y - there.y));
		walk_to(monster_index, last, false);
		fled = true;
	}
	// Tested even when the chicken has just fled. If the timer has also run out, the wandering
	// order follows the flight order, and last then holds the wandering point that the wait is
	// worked out from.
	if (data->ticks_until_next_movement <= 0)
	{
		const angle direction = angle(vael_random());
		const int32_t distance = random_fraction(2560);
		last = clamped_to_mesh(point_at(data->original_position, distance, direction));
		walk_to(monster_index, last, false);
		wandered = true;
	}
	if (!wandered) data->ticks_until_next_movement -= 30;
	// A run without a new order keeps the timer that was just counted down; any order replaces it
	// with the time of its own walk plus a short random rest.
	if (!fled && !wandered) return;
	data->ticks_until_next_movement = ticks_to_walk(monster_index, last) - 60 + random_fraction(150);
}

void peasant_action(const int16_t *units, int16_t, int16_t index)
{
	const int16_t monster_index = units[index];
	wandering_action_data *data = record_of<wandering_action_data>(monster_index);
	// Peasants look for no threats, so nothing is scanned or drawn until the wait is over.
	if (data->ticks_until_next_movement > 0)
	{
		data->ticks_until_next_movement -= 30;
		return;
	}
	const angle direction = angle(vael_random());
	// Between 5120 and 10239 units from home, so a peasant always sets off on a longer walk, while
	// a chicken's step can be as short as 0.
	const int32_t distance = 5120 + random_fraction(5120);
	const world_point2d point = clamped_to_mesh(point_at(data->original_position, distance, direction));
	walk_to(monster_index, point, false);
	data->ticks_until_next_movement = ticks_to_walk(monster_index, point) - 60 + random_fraction(300);
}

void soaring_action(const int16_t *units, int16_t, int16_t index)
{
	const int16_t monster_index = units[index];
	soaring_action_data *data = record_of<soaring_action_data>(monster_index);
	monster_data *monster = try_get_monster_data(monster_index);
	// Switches between gliding and flapping after 90 to 119 ticks counted in steps of 30. The
	// current permutation decides which comes next, so no separate state is stored.
	if (data->ticks_until_glide_transition <= 0)
	{
		data->ticks_until_glide_transition = 90 + random_fraction(30);
		set_monster_movement_animation(monster_index,
			monster->action_permutation == _monster_permutation_gliding ? _monster_permutation_walking : _monster_permutation_gliding);
	}
	else data->ticks_until_glide_transition -= 30;
	const object_data *object = get_object_data(monster->object_index);
	// A bird that has stopped for any reason, such as reaching its point early, gets a new
	// destination now and does not hang in place until the timer ends.
	const bool flying = monster->action == _monster_action_moving && object &&
		(object->location.velocity.i || object->location.velocity.j || object->location.velocity.k);
	if (flying && data->ticks_until_next_movement > 0)
	{
		data->ticks_until_next_movement -= 30;
		return;
	}
	auto coordinate = [](int32_t cells) {
		// The cell runs from 0 to cells - 2, so the last row and column are not chosen. A mesh
		// less than 2 cells wide gives cell 0 without drawing a number, leaving just the draw for
		// the place within the cell.
		const int32_t cell = cells < 2 ? 0 : random_fraction(cells - 1);
		return world_distance(cell * WORLD_ONE + random_fraction(511));
	};
	world_point2d point;
	// Separate statements fix the order of the draws: both for x, then both for y. As arguments of
	// one call their order would be left to the compiler.
	point.x = coordinate(get_mesh_width());
	point.y = coordinate(get_mesh_height_in_cells());
	walk_to(monster_index, point, false);
	data->ticks_until_next_movement = ticks_to_walk(monster_index, point) - 60;
}

typedef void (*creature_procedure)(const int16_t *units, int16_t count, int16_t index);

// The common run of all the creature actions. It finds the units named by the action's subject
// parameter and calls the given procedure for each one fit to act. The procedures use the unit and
// its record without testing them, so the checks here must come first.
int32_t ambient_action_proc(int16_t action_index, creature_procedure creature)
{
	int16_t units[MAXIMUM_AMBIENT_SUBJECTS];
	const int16_t limit = game_play_version == 1300 ? int16_t(MAXIMUM_AMBIENT_SUBJECTS_13) : int16_t(MAXIMUM_AMBIENT_SUBJECTS);
	const int16_t count = map_action_subject_units(action_index, make_tag("subj"), units, limit);
	for (int16_t n = 0; n < count; ++n)
	{
		const monster_data *monster = try_get_monster_data(units[n]);
		// A unit that found no room in the pool has NONE here and is left out, as its procedure
		// would have no record to work on.
		if (!monster || monster->monster_map_action_data == NONE || monster->action == _monster_action_paralyzed) continue;
		// These exclusions depend on the game's version: at 1510 a creature turned to stone still
		// takes its step, at 1511 it does not. A skipped creature draws no random numbers, so
		// changing a limit would change the course of games played under that version.
		if (game_play_version > 1510 && (monster->action == _monster_action_being_healed || monster->action == _monster_action_being_held ||
										   monster->action == _monster_action_stoned))
			continue;
		if (game_play_version >= 1696 && (monster->flags & _monster_has_left_the_mesh_flag)) continue;
		creature(units, count, n);
	}
	return 0;
}

// The one place that ties a tag to the size of its record. It must agree with the type that the
// creature's procedure asks record_of for, and 0 means that the tag gets no record.
int32_t record_size_of(uint32_t action_tag)
{
	switch (action_tag)
	{
	case make_tag("bear"):
	case make_tag("deer"): return int32_t(sizeof(grazing_action_data));
	case make_tag("chic"):
	case make_tag("peas"): return int32_t(sizeof(wandering_action_data));
	case make_tag("soar"): return int32_t(sizeof(soaring_action_data));
	default: return 0;
	}
}

} // namespace

// ---------------------------------------------------------------- the pool

void start_monster_map_action_memory_pool(void)
{
	vael_assert(!pool.memory_pool);
	if (pool.memory_pool) return;
	// The block is allocated once and used again for each map. If the allocation fails the pool
	// stays unset, units get no records and ambient_action_proc passes over them.
	pool.memory_pool = static_cast<uint8_t *>(new_pointer_z(MAP_ACTION_MEMORY_POOL_SIZE));
	if (!pool.memory_pool)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for monster map action memory pool", int(MAP_ACTION_MEMORY_POOL_SIZE));
		return;
	}
	pool.pool_initialized = true;
	pool.free_space_left_in_pool = MAP_ACTION_MEMORY_POOL_SIZE;
}

// Empties the pool by making all of it free again. It has to run before the new map's units are
// created, since records handed out earlier would be wiped and given out a second time.
void start_monster_map_action_memory_pool_for_new_map(void)
{
	if (!pool.memory_pool) return;
	memset(pool.memory_pool, 0, MAP_ACTION_MEMORY_POOL_SIZE);
	pool.free_space_left_in_pool = MAP_ACTION_MEMORY_POOL_SIZE;
}

int32_t get_monster_map_action_memory_pool_free_space(void)
{
	return pool.memory_pool ? pool.free_space_left_in_pool : 0;
}

void add_monster_map_action_memory_pool_to_digest(world_digest *digest)
{
	const int32_t used = pool.memory_pool ? MAP_ACTION_MEMORY_POOL_SIZE - pool.free_space_left_in_pool : 0;
	// The used size goes in first, so two games that handed out different amounts differ even
	// where the bytes agree. The unused rest of the pool is left out.
	world_digest_add32(digest, uint32_t(used));
	for (int32_t offset = 0; offset + 4 <= used; offset += 4)
	{
		uint32_t word;
		memcpy(&word, pool.memory_pool + offset, 4);
		world_digest_add32(digest, word);
	}
}

void initialize_bear_action_data_to_default(int16_t monster_index)
{
	grazing_action_data *data = record_of<grazing_action_data>(monster_index);
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	// NONE is below zero, so the timer has already run out and the animal takes its first
	// wandering step on its first run. Home is where the unit stands at creation, so its object
	// must already be in place.
	if (!data) return;
	*data = grazing_action_data{0, NONE, position_of(monster_index), int16_t(object ? object->vitality : 0), 0};
}

void initialize_deer_action_data_to_default(int16_t monster_index)
{
	initialize_bear_action_data_to_default(monster_index);
}

void initialize_chicken_action_data_to_default(int16_t monster_index)
{
	if (wandering_action_data *data = record_of<wandering_action_data>(monster_index)) *data = wandering_action_data{NONE, position_of(monster_index)};
}

void initialize_peasant_action_data_to_default(int16_t monster_index)
{
	initialize_chicken_action_data_to_default(monster_index);
}

void initialize_soaring_action_data_to_default(int16_t monster_index)
{
	soaring_action_data *data = record_of<soaring_action_data>(monster_index);
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	if (!data || !object) return;
	*data = soaring_action_data{NONE, NONE};
	// The bird is lifted above the true surface.
	const world_distance surface = get_mesh_height(&object->location.position, _mesh_height_surface);
	// Lifts the bird to 1280 above the surface plus a random part, which keeps a flock from flying
	// at one level. The number is drawn only when both the record and the object exist.
	object->location.position.z = surface + 1280 + vael_random() / 128;
	// Must be set along with the position, as both describe the same height: one from the map's
	// zero level, the other from the ground below.
	monster->height_over_mesh = int16_t(object->location.position.z - surface);
}

// Called for a new unit whose definition names an action tag. The action is made first and the
// record second, so a unit can end up with an action but no record if the pool is full or the tag
// is not an ambient one.
void create_map_action_for_monster_proc(int16_t monster_index, uint32_t map_action_tag)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	// Cleared before anything can fail, so each early return leaves the unit clearly without a
	// record.
	monster->monster_map_action_data = NONE;
	if (!map_action_globals || !map_action_globals->initialized) return;
	const int16_t action_index = new_map_action(NONE);
	if (action_index == NONE) return;
	char name[64];
	snprintf(name, sizeof(name), "monster %d ambient action", int(monster_index));
	set_map_action_name(action_index, name);
	set_map_action_tag(action_index, map_action_tag);
	map_action *action = get_map_action(action_index);
	action->flags |= _map_action_initially_active_flag;
	action->deactivation_mode = _map_action_deactivates_on_successful_execution;
	// The subject is stored by the unit's identifier and not by its index.
	// map_action_subject_units turns it back into an index on each run.
	set_unique_map_action_parameter(action_index, make_tag("subj"), _parameter_monster_identifier, 1, &monster->identifier);

	const int32_t size = record_size_of(map_action_tag);
	if (!size || !pool.pool_initialized || pool.free_space_left_in_pool < size) return;
	// Records are handed out from the front: the first bear gets offset 0 and leaves 20 bytes
	// used, and a bird created next gets offset 20 and leaves 28 used.
	const int32_t offset = MAP_ACTION_MEMORY_POOL_SIZE - pool.free_space_left_in_pool;
	memset(pool.memory_pool + offset, 0, size_t(size));
	monster->monster_map_action_data = offset;
	// The offset and the free space must both be updated before the initializers run, because
	// record_of accepts only records inside the used part and would otherwise give them null.
	pool.free_space_left_in_pool -= size;
	switch (map_action_tag)
	{
	case make_tag("bear"): initialize_bear_action_data_to_default(monster_index); break;
	case make_tag("deer"): initialize_deer_action_data_to_default(monster_index); break;
	case make_tag("chic"): initialize_chicken_action_data_to_default(monster_index); break;
	case make_tag("peas"): initialize_peasant_action_data_to_default(monster_index); break;
	case make_tag("soar"): initialize_soaring_action_data_to_default(monster_index); break;
	}
}

// ---------------------------------------------------------------- the handlers

int32_t bear_action_proc(int16_t action_index)
{
	// Each handler only pairs its creature's step with the shared run, so the rules on who may act
	// stay in one place for all five.
	return ambient_action_proc(action_index, bear_action);
}

int32_t chicken_action_proc(int16_t action_index)
{
	return ambient_action_proc(action_index, chicken_action);
}

int32_t deer_action_proc(int16_t action_index)
{
	return ambient_action_proc(action_index, deer_action);
}

int32_t peasant_action_proc(int16_t action_index)
{
	return ambient_action_proc(action_index, peasant_action);
}

int32_t soaring_action_proc(int16_t action_index)
{
	return ambient_action_proc(action_index, soaring_action);
}
