// geometry_filter: the scripts' selector ('geom').
//
// Gathers candidates (units, markers of units, objects by projectile type,
// objects by identifier; at most 400, none twice), filters units by their
// state, marks each inside or outside a region (a polygon, a circle, the
// whole map, a count) or replaces them by all units of a team, of a type or
// in berserk rage, and writes the identifiers (or the positions) of the
// inside and outside candidates into other actions' parameters. Candidates
// the rebuilding tests make carry their unit's position.
#include <algorithm>
#include <cstring>

#include "definitions.h"
#include "game.h"
#include "markers.h"
#include "monster_items.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "projectiles.h"
#include "unit_definitions.h"

#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"

#include "lockstep.h"

namespace {

// This cap sizes each fixed candidate buffer below, so raising it also grows several stack arrays
// in gather_units, pick and the action procedure.
constexpr int32_t MAXIMUM_CANDIDATES = 400;
constexpr int32_t MAXIMUM_GEOMETRY_POINTS = 150;
constexpr int32_t MAXIMUM_FIELD_NAMES = 32;
// Random draws tried for one pick before pick falls back to a linear sweep. Changing it changes
// how many vael_random calls a pick can make.
constexpr int32_t RANDOM_PICK_ATTEMPTS = 20;

struct monster_or_object_identifier
{
	int16_t identifier;
	world_point3d location;
	// Starts false, so a candidate that no test touches counts as outside.
	bool inside;
};

struct candidates
{
	monster_or_object_identifier list[MAXIMUM_CANDIDATES];
	int32_t count = 0;
	// Chooses the parameter type of the identifiers written at the end as well as the word in
	// debug lines. One flag covers the whole list, so a list must not mix units and objects.
	bool objects = false;

	// Silently drops a candidate when the list is full or the identifier is already present; the
	// first location stored for an identifier stays. The scan is linear, so filling the list costs
	// quadratic time, bounded by the cap.
	void add(int16_t identifier, const world_point3d &location)
	{
		if (count >= MAXIMUM_CANDIDATES) return;
		for (int32_t n = 0; n < count; ++n)
		{
			if (list[n].identifier == identifier) return;
		}
		list[count++] = {identifier, location, false};
	}
	const char *kind() const { return objects ? "objects" : "monsters"; }
};

// The array reference of five accepts only literals of four characters plus the terminator, so a
// field name of the wrong length fails to compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

const monster_definition *definition_of(const monster_data *monster)
{
	return get_monster_definition(monster->type);
}

// Falls back to the origin when the unit has no object, so callers get a usable point but cannot
// tell it from a real position there.
world_point3d position_of(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	return object ? object->location.position : world_point3d{0, 0, 0};
}

bool invisible_observer(const monster_data *monster)
{
	// A unit without a marker is never an invisible observer; the NONE check comes first so that
	// NONE is not looked up as an index.
	const marker_data *marker = monster->marker_index == NONE ? nullptr : get_marker_by_index(int16_t(monster->marker_index));
	return marker && (marker->flags & _marker_is_invisible_observer_flag);
}

bool ambient(const monster_data *monster)
{
	return (monster->extra_flags & _monster_is_ambient_life_extra_flag) != 0;
}

// A unit's team in these tests: ambient life has none from 1696.
int16_t team_of(const monster_data *monster)
{
	return game_play_version >= 1696 && ambient(monster) ? int16_t(NONE) : int16_t(monster->owner_team_index);
}

uint32_t unit_type_of(const monster_data *monster)
{
	const unit_definition *definition = get_unit_definition(monster->unit_type);
	return definition ? definition->monster_tag : NONE_TAG;
}

// The projectile type tag of a projectile or dormant projectile object, NONE_TAG otherwise.
uint32_t projectile_type_of(const object_data *object)
{
	if (!object) return NONE_TAG;
	int16_t definition = NONE;
	// A dormant projectile's owner_index is itself the definition index, while a projectile's
	// owner_index leads to projectile data that holds the type.
	if (object->owner == _object_is_dormant_projectile) definition = object->owner_index;
	else if (object->owner == _object_is_projectile)
	{
		const projectile_data *projectile = get_projectile_data(object->owner_index);
		definition = projectile ? projectile->type : int16_t(NONE);
	}
	return definition == NONE ? NONE_TAG : get_definition_subgroup(get_projectile_definitions(), definition);
}

// Tests the object in carrying_object_index first, then the held objects, but those only when
// `inventory` is set and the unit's definition allows several artifacts. Only dormant projectiles
// count as carried items.
bool carries(const monster_data *monster, const uint32_t *types, int32_t type_count, bool inventory)
{
	auto listed = [&](int16_t object_index) {
		const object_data *object = get_object_data(object_index);
		return object && object->owner == _object_is_dormant_projectile && std::find(types, types + type_count, projectile_type_of(object)) != types + type_count;
	};
	if (listed(monster->carrying_object_index)) return true;
	if (!inventory) return false;
	const monster_definition *definition = definition_of(monster);
	if (!definition || !(definition->flags & _monster_carries_multiple_artifacts_flag)) return false;
	// Bounded by the array size as well as by the unit's own count, so the index stays within
	// held_object_indexes.
	for (int16_t n = 0; n < monster->held_object_count && n < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++n)
	{
		if (listed(monster->held_object_indexes[n])) return true;
	}
	return false;
}

// Gives vitality as a 16.16 fraction of the maximum: 30 of 40 is 30 * 65536 / 40 = 49152, or 0.75.
// The shift is done in 64 bits so that it cannot overflow, and a missing object or a zero maximum
// gives 0 instead of a division by zero.
fixed health_fraction(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	if (!object || object->maximum_vitality == 0) return 0;
	return fixed((int64_t(object->vitality) << 16) / object->maximum_vitality);
}

// The state filters of step 3, in order; true when the unit passes them all.
bool passes_unit_filters(int16_t action_index, int16_t monster_index, const int16_t *excluded, int16_t excluded_count)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	uint32_t types[MAXIMUM_FIELD_NAMES];
	struct item_test
	{
		uint32_t present, absent;
		bool inventory;
	};
	// The first pair looks only at the carried object, the second also at the held inventory.
	// Within a pair the first field demands one of the listed types and the second forbids them.
	for (const item_test &test : {item_test{field("hold"), field("noho"), false}, item_test{field("holi"), field("nhoi"), true}})
	{
		const uint32_t present = test.present, absent = test.absent;
		const bool inventory = test.inventory;
		int32_t count = get_combined_map_action_parameter(action_index, present, _parameter_field_name, types, MAXIMUM_FIELD_NAMES);
		if (!count) count = get_combined_map_action_parameter(action_index, absent, _parameter_field_name, types, MAXIMUM_FIELD_NAMES);
		if (!count) continue;
		const bool must_not = get_map_action_parameter(nullptr, action_index, 0, absent, _parameter_field_name) != 0;
		// With must_not false a unit carrying nothing listed is rejected (false == false); with
		// must_not true a unit carrying a listed item is rejected (true == true).
		if (carries(monster, types, count, inventory) == must_not) return false;
	}
	int32_t value;
	// The comparisons are strict, here and in the other numeric filters, so a unit exactly at the
	// limit fails both the '<' and the '>' form. The limit is fixed point, matching
	// health_fraction: 49152 means three quarters.
	if (map_action_long(action_index, field("hef<"), _parameter_fixed, &value) && !(health_fraction(monster) < value)) return false;
	if (map_action_long(action_index, field("hef>"), _parameter_fixed, &value) && !(health_fraction(monster) > value)) return false;
	if (map_action_flag(action_index, field("taun")) && monster->action != _monster_action_taunting) return false;
	// Subtracts the units gather_units read from 'obje'. Without 'subt' that list has no effect on
	// the filters.
	if (map_action_flag(action_index, field("subt")) && std::find(excluded, excluded + excluded_count, monster_index) != excluded + excluded_count)
		return false;
	if (map_action_flag(action_index, field("atta")) && monster->action != _monster_action_aiming_attack &&
		monster->action != _monster_action_attacking && monster->action != _monster_action_blocking)
		return false;
	if (map_action_flag(action_index, field("move")) && monster->action != _monster_action_moving && monster->action != _monster_action_turning)
		return false;
	if (map_action_flag(action_index, field("_run")) && monster->action_permutation != _monster_permutation_running) return false;
	if (map_action_flag(action_index, field("stan")) && monster->action != _monster_action_idle) return false;
	// A unit without a definition is compared as having power 0.
	const int32_t power = definition ? definition->combined_power : 0;
	if (map_action_long(action_index, field("pow>"), _parameter_integer, &value) && !(power > value)) return false;
	if (map_action_long(action_index, field("pow<"), _parameter_integer, &value) && !(power < value)) return false;
	if (map_action_long(action_index, field("amm>"), _parameter_integer, &value) && !(monster->ammunition_count > value)) return false;
	if (map_action_long(action_index, field("amm<"), _parameter_integer, &value) && !(monster->ammunition_count < value)) return false;
	// Scripts running under an earlier game version get no experience or charge filtering, even
	// when they carry these fields.
	if (game_play_version >= 1511)
	{
		const int32_t charges = get_monster_artifact_charges(monster_index);
		if (map_action_long(action_index, field("exp>"), _parameter_integer, &value) && !(monster->experience > value)) return false;
		if (map_action_long(action_index, field("exp<"), _parameter_integer, &value) && !(monster->experience < value)) return false;
		if (map_action_long(action_index, field("chr>"), _parameter_integer, &value) && !(charges > value)) return false;
		if (map_action_long(action_index, field("chr<"), _parameter_integer, &value) && !(charges < value)) return false;
	}
	return true;
}

// The unit candidates of 'subj' (step 3); false ends the run with result 0.
bool gather_units(int16_t action_index, candidates &found)
{
	int16_t units[MAXIMUM_CANDIDATES], excluded[MAXIMUM_CANDIDATES];
	// The inner call fills the array and returns its count, and the outer one takes both, so from
	// here on `count` covers only units still on the mesh.
	int16_t count = remove_monsters_that_have_left_the_mesh(units, map_action_subject_units(action_index, field("subj"), units));
	const int16_t excluded_count = remove_monsters_that_have_left_the_mesh(excluded, map_action_subject_units(action_index, field("obje"), excluded));
	const bool by_owner = map_action_flag(action_index, field("mown")), by_team = map_action_flag(action_index, field("mtea")),
			   by_type = map_action_flag(action_index, field("mtyp"));
	// Widens the list: the first subject unit serves as a model, and all units sharing its owner,
	// team or type replace the subjects. The filters further down then run on the widened list.
	if (game_play_version >= 1601 && (by_owner || by_team || by_type))
	{
		if (!count)
		{
			if (by_owner) map_action_debug(action_index, "no monsters in subj list - find all using monster owner failed");
			if (by_team) map_action_debug(action_index, "no monsters in subj list - find all using monster team failed");
			if (by_type) map_action_debug(action_index, "no monsters in subj list - find all using monster type failed");
			return false;
		}
		// The empty case has already returned, so units[0] exists.
		const monster_data *model = try_get_monster_data(units[0]);
		const uint32_t model_type = unit_type_of(model);
		int16_t all[MAXIMUM_CANDIDATES];
		int16_t all_count = 0;
		for (int16_t index = 0; index < get_monster_count() && all_count < MAXIMUM_CANDIDATES; ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			if (!monster || invisible_observer(monster)) continue;
			// Owner matching also keeps ambient life apart from other units, so an ambient model
			// finds only ambient units of the same player. Team matching makes no such
			// distinction.
			const bool owner_match = by_owner && monster->owner_player_index == model->owner_player_index && ambient(monster) == ambient(model);
			const bool team_match = by_team && monster->owner_team_index == model->owner_team_index;
			bool matches = owner_match || team_match;
			if (by_type)
			{
				const bool type_match = unit_type_of(monster) == model_type;
				// Before 1721 the type alone decides, overriding owner and team. From 1721 it
				// narrows them: with 'mown', 'mtea' and 'mtyp' all set, a unit needs the model's
				// type and either its owner or its team.
				if (game_play_version < 1721 || !(by_owner || by_team)) matches = type_match;
				else matches = matches && type_match;
			}
			if (matches) all[all_count++] = index;
		}
		memcpy(units, all, size_t(all_count) * sizeof(int16_t));
		count = all_count;
	}
	int32_t team;
	// Keeps only the units of team 'mont', compacting the array in place; `kept` never passes `n`,
	// so no unread entry is overwritten.
	if (game_play_version >= 1511 && map_action_long(action_index, field("mont"), _parameter_integer, &team))
	{
		int16_t kept = 0;
		for (int16_t n = 0; n < count; ++n)
		{
			const monster_data *monster = try_get_monster_data(units[n]);
			if (team_of(monster) != team) continue;
			if (game_play_version >= 1601 && invisible_observer(monster)) continue;
			// Before 1696 team_of still reports a team for ambient life, so it has to be dropped
			// here. From 1696 team_of gives NONE, and the team comparison above already rejects it
			// for any real team.
			if (game_play_version < 1696 && ambient(monster)) continue;
			units[kept++] = units[n];
		}
		map_action_debug(action_index, "%d monsters not on team %d removed from subject list", int(count - kept), int(team));
		count = kept;
	}
	for (int16_t n = 0; n < count; ++n)
	{
		if (passes_unit_filters(action_index, units[n], excluded, excluded_count))
		{
			// Candidates hold identifiers, not indexes, because identifiers are what the results
			// are written as.
			const monster_data *monster = try_get_monster_data(units[n]);
			found.add(monster->identifier, position_of(monster));
		}
	}
	map_action_debug(action_index, "found %d monsters", int(found.count));
	return true;
}

// The units a rebuilding test puts in place of the candidates, each inside.
template <typename predicate>
void rebuild(candidates &found, predicate keeps)
{
	// Everything gathered and marked so far is thrown away, so a rebuilding test replaces earlier
	// results and does not intersect with them. The unit filters are not applied to the new list.
	found.count = 0;
	found.objects = false;
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || !keeps(monster)) continue;
		found.add(monster->identifier, position_of(monster));
		// add may have refused the unit, so the last entry can be an earlier one. That entry is
		// already inside, which makes the assignment harmless, and the count check guards the
		// empty list.
		if (found.count) found.list[found.count - 1].inside = true;
	}
}

// Up to `maximum` of the candidates on one side, in order or picked at at_random.
int32_t pick(const candidates &found, bool inside, int32_t maximum, bool at_random, int32_t *picked)
{
	// Holds positions in found.list, not identifiers, and `picked` receives the same. The caller's
	// buffer needs room for MAXIMUM_CANDIDATES entries.
	int32_t eligible[MAXIMUM_CANDIDATES];
	int32_t k = 0;
	for (int32_t n = 0; n < found.count; ++n)
	{
		if (found.list[n].inside == inside) eligible[k++] = n;
	}
	if (!at_random)
	{
		// `maximum` must not be negative here, since the count becomes an unsigned byte size for
		// memcpy; the caller clamps it.
		const int32_t count = std::min(k, maximum);
		memcpy(picked, eligible, size_t(count) * sizeof(int32_t));
		return count;
	}
	// Indexed by position in `eligible`, not in found.list.
	bool taken[MAXIMUM_CANDIDATES] = {};
	int32_t count = 0;
	while (count < maximum && k > 0)
	{
		int32_t chosen = NONE;
		for (int32_t attempt = 0; attempt < RANDOM_PICK_ATTEMPTS && chosen == NONE; ++attempt)
		{
			// Scales a draw to an index by a 16-bit shift: with k = 10 a draw of 32768 gives 9 *
			// 32768 >> 16 = 4. The loop condition k > 0 keeps k - 1 from going negative.
			const int32_t index = int32_t((int64_t(k - 1) * vael_random()) >> 16);
			if (!taken[index]) chosen = index;
		}
		// After too many hits on taken entries the first free one is used, so a pick always
		// succeeds while any entry is left and the loop is sure to end.
		for (int32_t n = 0; n < k && chosen == NONE; ++n)
		{
			if (!taken[n]) chosen = n;
		}
		// Reached when `maximum` exceeds the eligible entries: with 3 eligible and a maximum of 5,
		// the fourth round finds nothing free and the result is 3.
		if (chosen == NONE) break;
		taken[chosen] = true;
		picked[count++] = eligible[chosen];
	}
	return count;
}

} // namespace

int32_t geometry_filter_action_proc(int16_t action_index)
{
	const bool has_units = get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, field("subj"), _parameter_monster_identifier) != 0;
	const bool has_types = get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, field("type"), _parameter_field_name) != 0;
	const bool has_objects = get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, field("obje"), _parameter_object_identifier) != 0;
	// The three sources exclude each other. 'obje' counts here only as object identifiers;
	// gather_units reads the same field name as units to subtract.
	if (int(has_units) + int(has_types) + int(has_objects) > 1)
	{
		map_action_debug(action_index, "geometry_filter action procs cannot contain both monsters, objects, and object identifiers!");
		return 0;
	}
	static candidates found;
	// The list is static and keeps its contents between runs, so it must be cleared before
	// gathering. For the same reason the procedure must not be entered again while a run is still
	// using it.
	found = candidates{};
	// Reads the 'subj' identifiers as marker identifiers, so each position is the marker's, not
	// the unit's. None of the unit filters apply on this path.
	if (has_units && map_action_flag(action_index, field("mark")))
	{
		int16_t identifiers[MAXIMUM_CANDIDATES];
		const int32_t count = get_combined_map_action_parameter(action_index, field("subj"), _parameter_monster_identifier, identifiers, MAXIMUM_CANDIDATES);
		const bool uncreated = map_action_flag(action_index, field("uncr"));
		for (int32_t n = 0; n < count; ++n)
		{
			const marker_data *marker = get_marker_by_identifier(_marker_monster, identifiers[n]);
			if (!marker) continue;
			// 'uncr' keeps only markers with no data index whose minimum difficulty the current
			// game reaches.
			if (uncreated && (marker->data_index != NONE || marker->minimum_difficulty_level > game->difficulty_level)) continue;
			found.add(marker->identifier, marker->location.position);
		}
	}
	else if (has_units)
	{
		if (!gather_units(action_index, found)) return 0;
	}
	else if (has_types)
	{
		uint32_t types[MAXIMUM_FIELD_NAMES];
		const int32_t type_count = get_combined_map_action_parameter(action_index, field("type"), _parameter_field_name, types, MAXIMUM_FIELD_NAMES);
		found.objects = true;
		for (int16_t index = 0; index < get_object_count() && found.count < MAXIMUM_CANDIDATES; ++index)
		{
			const object_data *object = get_object_data(index);
			if (!object || (object->flags & _object_is_invisible_flag)) continue;
			// Sorts out other owners before the type lookup, because projectile_type_of gives
			// NONE_TAG for them.
			if (object->owner != _object_is_projectile && object->owner != _object_is_dormant_projectile) continue;
			if (std::find(types, types + type_count, projectile_type_of(object)) == types + type_count) continue;
			found.add(object->identifier, object->location.position);
		}
		map_action_debug(action_index, "found %d objects of type %s", int(found.count), tag_to_string(type_count ? types[0] : NONE_TAG));
	}
	else if (has_objects)
	{
		int16_t identifiers[MAXIMUM_CANDIDATES], indexes[MAXIMUM_CANDIDATES];
		const int32_t count = get_combined_map_action_parameter(action_index, field("obje"), _parameter_object_identifier, identifiers, MAXIMUM_CANDIDATES);
		// Only the first `live` entries of `indexes` are filled, so the loop runs to that and not
		// to `count`.
		const int16_t live = object_identifiers_to_object_indexes(identifiers, indexes, int16_t(count));
		found.objects = true;
		for (int16_t n = 0; n < live; ++n)
		{
			const object_data *object = get_object_data(indexes[n]);
			if (object) found.add(object->identifier, object->location.position);
		}
		map_action_debug(action_index, "found %d object identifiers", int(found.count));
	}
	// These three tests bring their own candidates, so an empty list ends the run only when none
	// of them is present.
	const bool rebuilds = map_action_flag(action_index, field("bmon")) ||
		get_map_action_parameter(nullptr, action_index, 0, field("team"), _parameter_integer) ||
		get_map_action_parameter(nullptr, action_index, 0, field("mons"), _parameter_field_name);
	if (!found.count && !rebuilds)
	{
		map_action_debug(action_index, "nothing to test against!");
		return 0;
	}

	// The tests, later ones overriding earlier ones.
	bool performed = false;
	// Feeds only the debug lines for sides without an output field. The selection itself goes by
	// each candidate's `inside` flag, which pick reads.
	int32_t marked_inside = 0;
	auto mark = [&](monster_or_object_identifier &candidate, bool inside) {
		candidate.inside = inside;
		marked_inside += inside;
	};
	world_point2d points[MAXIMUM_GEOMETRY_POINTS];
	const int32_t point_count = get_combined_map_action_parameter(action_index, field("poly"), _parameter_world_point2d, points, MAXIMUM_GEOMETRY_POINTS);
	if (point_count > 0)
	{
		const bool closed = map_action_flag(action_index, field("clpo"));
		map_action_debug(action_index, "testing %s against a %s polygon with %d points", found.kind(), closed ? "closed" : "open", int(point_count));
		for (int32_t n = 0; n < found.count; ++n)
		{
			// Regions are flat: height is ignored here and in the circle test.
			const world_point2d p = {found.list[n].location.x, found.list[n].location.y};
			mark(found.list[n], point_in_polygon_test(&p, points, point_count, closed));
		}
		performed = true;
	}
	world_point2d center;
	bool has_center = get_indexed_world_point2d_parameter(action_index, field("cent"), &center, 0) != 0;
	int16_t center_unit;
	// The unit in 'cemo' is consulted only when 'cent' gives no point. If its identifier resolves
	// to no unit, there is no centre and the circle test is skipped.
	if (!has_center && map_action_short(action_index, field("cemo"), _parameter_monster_identifier, &center_unit))
	{
		int16_t index;
		if (monster_identifiers_to_monster_indexes(&center_unit, &index, 1) == 1)
		{
			const world_point3d p = position_of(try_get_monster_data(index));
			center = {p.x, p.y};
			has_center = true;
		}
	}
	if (has_center)
	{
		int32_t radius;
		if (map_action_long(action_index, field("radi"), _parameter_world_distance, &radius))
		{
			map_action_debug(action_index, "testing %s against a circle at (%d, %d) w/radius %d", found.kind(), int(center.x), int(center.y), int(radius));
			for (int32_t n = 0; n < found.count; ++n)
			{
				// Distances are widened to 64 bits so that the squares fit. The bound is strict:
				// with radius 512 an offset of (300, 400) is inside (250000 < 262144), while (512,
				// 0) is outside.
				const int64_t dx = int64_t(found.list[n].location.x) - center.x, dy = int64_t(found.list[n].location.y) - center.y;
				mark(found.list[n], std::abs(dx) < radius && std::abs(dy) < radius && dx * dx + dy * dy < int64_t(radius) * radius);
			}
			performed = true;
		}
		else map_action_debug(action_index, "found a centerpoint but no radius!");
	}
	// Marks every candidate inside, undoing whatever the polygon or circle decided.
	if (map_action_flag(action_index, field("_map")))
	{
		map_action_debug(action_index, "testing %s against entire map", found.kind());
		for (int32_t n = 0; n < found.count; ++n) mark(found.list[n], true);
		performed = true;
	}
	const bool restarts = game_play_version >= 1601;
	if (map_action_flag(action_index, field("bmon")))
	{
		if (restarts) marked_inside = 0;
		map_action_debug(action_index, "testing all monsters to see if they are berserk");
		// Takes every berserk unit, with no exclusion of ambient life or invisible observers,
		// unlike the type test below.
		rebuild(found, [](const monster_data *monster) { return (monster->extra_flags & _monster_is_berserk_extra_flag) != 0; });
		marked_inside += found.count;
		performed = true;
	}
	int32_t team;
	if (map_action_long(action_index, field("team"), _parameter_integer, &team))
	{
		if (restarts) marked_inside = 0;
		map_action_debug(action_index, "testing %s against team index %d", found.kind(), int(team));
		// Goes through team_of, so ambient life matches its owner's team only before 1696.
		rebuild(found, [team](const monster_data *monster) { return team_of(monster) == team && !invisible_observer(monster); });
		marked_inside += found.count;
		if (restarts) marked_inside = 0;
		performed = true;
	}
	uint32_t unit_type;
	// A tag is 32 bits wide, so it is read through the integer helper into the same storage.
	if (map_action_long(action_index, field("mons"), _parameter_field_name, reinterpret_cast<int32_t *>(&unit_type)))
	{
		map_action_debug(action_index, "testing %s against monster type %s", found.kind(), tag_to_string(unit_type));
		// Rebuilds once more, so when both 'team' and 'mons' are present only the type decides.
		rebuild(found, [unit_type](const monster_data *monster) {
			return !ambient(monster) && unit_type_of(monster) == unit_type && !invisible_observer(monster);
		});
		marked_inside += found.count;
		performed = true;
	}
	int32_t first;
	if (map_action_long(action_index, field("coun"), _parameter_integer, &first))
	{
		// Splits by list order, overriding all earlier marks: 'coun' 3 on 5 candidates puts the
		// first three inside and the last two outside. Zero or less puts all of them outside.
		for (int32_t n = 0; n < found.count; ++n) mark(found.list[n], n < first);
		performed = true;
	}
	int32_t minimum;
	const bool has_minimum = map_action_long(action_index, field("_min"), _parameter_integer, &minimum);
	// '_min' is held against all candidates, not just those inside. It also stands in for a test:
	// with '_min' 2, three candidates and no region, the run goes on with all three outside.
	if ((has_minimum && found.count < minimum) || (!has_minimum && !performed))
	{
		map_action_debug(action_index, "didn't perform any tests (no circles or geometries)!");
		return 0;
	}

	// The output.
	int32_t maximum = found.count;
	// The limit applies to each output list separately, not to their total.
	map_action_long(action_index, field("_max"), _parameter_integer, &maximum);
	const bool at_random = game_play_version != 1300 && map_action_flag(action_index, field("rand"));
	int16_t results[MAXIMUM_FIELD_NAMES];
	int32_t result_count = get_combined_map_action_parameter(action_index, field("resu"), _parameter_action_identifier, results, MAXIMUM_FIELD_NAMES);
	// The order matters: the name lists, the debug texts and the inside/positions choice in the
	// output loop all use the same index.
	const uint32_t list_fields[4] = {field("insi"), field("outs"), field("inlo"), field("oulo")};
	uint32_t names[4][MAXIMUM_FIELD_NAMES];
	int32_t name_counts[4];
	int32_t passes = result_count ? result_count : 1;
	for (int32_t l = 0; l < 4; ++l)
	{
		name_counts[l] = get_combined_map_action_parameter(action_index, list_fields[l], _parameter_field_name, names[l], MAXIMUM_FIELD_NAMES);
		// Each pass uses one name from every list present, so the shortest list sets the number of
		// passes and keeps names[l][pass] in range. Three results with two 'insi' names make two
		// passes; lists that are absent set no limit.
		if (name_counts[l]) passes = std::min(passes, name_counts[l]);
	}
	// Version 1300 writes to the first result only and fails when that action is missing; other
	// versions skip a missing target and go on.
	if (game_play_version == 1300)
	{
		passes = 1;
		if (result_count && find_map_action_index(results[0]) == NONE)
		{
			map_action_error(action_index, "action to add results to is NONE!");
			return 0;
		}
	}
	bool wrote = false;
	// Rebuilding clears `objects`, so a run that began with objects writes unit identifiers after
	// such a test.
	const int16_t identifier_type = found.objects ? _parameter_object_identifier : _parameter_monster_identifier;
	for (int32_t pass = 0; pass < passes; ++pass)
	{
		// Without 'resu' the action writes into its own parameters.
		const int16_t target = result_count ? find_map_action_index(results[pass]) : action_index;
		if (target == NONE) continue;
		static const char *const added[4] = {"%d %s inside geometry (added to %s)", "%d %s oustide geometry (added to %s)",
			"%d %s points inside geometry (added to %s)", "%d %s points outside geometry (added to %s)"};
		static const char *const ignored[4] = {"%d %s inside geometry ignored", "%d %s outside geometry ignored",
			"%d %s points inside geometry ignored", "%d %s points outside geometry ignored"};
		for (int32_t l = 0; l < 4; ++l)
		{
			const bool inside = l == 0 || l == 2, positions = l >= 2;
			if (!name_counts[l])
			{
				map_action_debug(action_index, ignored[l], int(inside ? marked_inside : found.count - marked_inside), found.kind());
				continue;
			}
			int32_t picked[MAXIMUM_CANDIDATES];
			// Picks afresh for every list and pass, so with 'rand' the identifiers in 'insi' and
			// the positions in 'inlo' need not belong to the same candidates. A negative '_max' is
			// raised to 0.
			const int32_t count = pick(found, inside, std::max<int32_t>(0, maximum), at_random, picked);
			const uint32_t name = names[l][pass];
			if (positions)
			{
				world_point2d at[MAXIMUM_CANDIDATES];
				for (int32_t n = 0; n < count; ++n) at[n] = {found.list[picked[n]].location.x, found.list[picked[n]].location.y};
				set_unique_map_action_parameter(target, name, _parameter_world_point2d, int16_t(count), at);
			}
			else
			{
				int16_t identifiers[MAXIMUM_CANDIDATES];
				for (int32_t n = 0; n < count; ++n) identifiers[n] = found.list[picked[n]].identifier;
				// Also called with a count of 0, when no candidate lies on this side.
				set_unique_map_action_parameter(target, name, identifier_type, int16_t(count), identifiers);
			}
			map_action_debug(action_index, added[l], int(count), found.kind(), tag_to_string(name));
			wrote = wrote || count > 0;
		}
	}
	// Succeeds only if at least one list received an entry; writing nothing but empty lists gives
	// 0.
	return wrote ? _map_action_proc_succeeded_flag : 0;
}
