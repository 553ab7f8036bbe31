// unit_test_handlers: the scripts' main condition ('tuni') and the unit
// query ('quni', from 1800).
//
// The unit test narrows a set of units by region and checks counts,
// strength, health, carried items, orders, difficulty, options and the
// nearness of enemies, in 19 fixed steps; its state (the largest subject
// count seen, the health remembered at activation) is the 8-byte '#glo'
// record (16-bit count, 16 unused bits, 16.16 health; big-endian), checked
// when read back (a count outside 0..400 starts it afresh with an error
// line). Products and shifts that could pass 32 bits are taken in 64.
#include <algorithm>
#include <cstring>

#include "game.h"
#include "mesh.h"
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

// Being constexpr lets a four-character name serve as a case label in query_value; the array
// reference of length five accepts only four characters plus the terminator.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// Two bytes of count, two unused and four of health. Reading in step 1 and writing in step 19 must
// both add up to this size.
constexpr int32_t UNIT_TEST_STATE_SIZE = 8;
// The greatest distance between a unit's last waypoint and the 'fwan' point at which step 9 still
// takes the two as the same goal.
constexpr world_distance WAYPOINT_TOLERANCE = 1536;
constexpr int32_t MAXIMUM_TERRAIN_TYPES = 16;

// This is the working copy only. The stored record is read and written field by field, so the
// padding and byte order of this struct do not matter, but a change to the fields needs matching
// changes in steps 1 and 19.
struct test_unit_globals
{
	// Only grows from one run to the next, unless a damaged record resets it. It is the divisor of
	// the averages in step 14, so lost units pull those averages down.
	int16_t maximum_monster_count;
	// Average health as a 16.16 fraction, set and compared only by the 'devi' test of step 14.
	fixed initial_vitality;
};

const monster_definition *definition_of(const monster_data *monster)
{
	return get_monster_definition(monster->type);
}

// A unit without an object is placed at the origin, so the region tests judge it as if it stood at
// (0, 0).
world_point2d position_of(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	return object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
}

// This flag lives on the monster and matters only when the action carries 'igin'; object_invisible
// reads a separate flag on the object, which the circle test heeds in either case.
bool unit_invisible(const monster_data *monster)
{
	return (monster->extra_flags & _monster_is_invisible_extra_flag) != 0;
}

bool object_invisible(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	return !object || (object->flags & _object_is_invisible_flag);
}

// Gives health as a 16.16 fraction: vitality 30 of a maximum of 40 gives 30 * 65536 / 40 = 49152,
// or 0.75. The maximum comes from the object definition, whereas 'fvit' in query_value divides by
// the maximum held on the object itself. A missing object or definition, or a zero maximum, counts
// as no health.
fixed health_of(const monster_data *monster)
{
	const object_data *object = get_object_data(monster->object_index);
	const monster_definition *definition = definition_of(monster);
	const object_definition *body = definition ? get_object_definition(definition->object_type) : nullptr;
	if (!object || !body || body->maximum_vitality == 0) return 0;
	return fixed((int64_t(object->vitality) << 16) / body->maximum_vitality);
}

// Compacts the list in place and keeps its order. The write index never passes the read index, so
// no entry is overwritten before it has been tested. The caller must take the returned count as
// the new length, since the old entries beyond it remain.
template <typename predicate>
int16_t keep_units(int16_t *units, int16_t count, predicate keeps)
{
	int16_t kept = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		if (keeps(try_get_monster_data(units[n]))) units[kept++] = units[n];
	}
	return kept;
}

// One unit on other terrain fails the whole set, while an empty set passes. Without a usable
// 'terr' value there is no restriction at all.
bool on_allowed_terrain(int16_t action_index, const int16_t *units, int16_t count)
{
	int32_t values[MAXIMUM_TERRAIN_TYPES * 4];
	const int32_t value_count = get_combined_map_action_parameter(action_index, field("terr"), _parameter_integer, values, int32_t(std::size(values)));
	int32_t allowed[MAXIMUM_TERRAIN_TYPES];
	int32_t allowed_count = 0;
	for (int32_t n = 0; n < value_count; ++n)
	{
		// Values outside 0..15 are dropped rather than failing the test, so a list holding only
		// such values ends up empty and allows everything.
		if (values[n] >= 0 && values[n] < MAXIMUM_TERRAIN_TYPES && allowed_count < MAXIMUM_TERRAIN_TYPES) allowed[allowed_count++] = values[n];
	}
	if (!allowed_count) return true;
	for (int16_t n = 0; n < count; ++n)
	{
		const world_point2d p = position_of(try_get_monster_data(units[n]));
		const int32_t terrain = get_mesh_terrain_type(&p);
		if (terrain > 15 || std::find(allowed, allowed + allowed_count, terrain) == allowed + allowed_count) return false;
	}
	return true;
}

bool contains(const int16_t *list, int16_t count, int16_t value)
{
	return std::find(list, list + count, value) != list + count;
}

// A query's value of one unit for a field name; false for a name the query does not know.
bool query_value(uint32_t name, int16_t monster_index, int32_t *value)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = get_object_data(monster->object_index);
	const monster_definition *definition = definition_of(monster);
	// Gives a 16.16 fraction, with a zero whole giving 0 instead of dividing: 25 of 100 gives 25 *
	// 65536 / 100 = 16384. The shift is done in 64 bits because a part of 32768 or more would not
	// fit in 32.
	auto fraction = [](int32_t part, int32_t whole) { return whole == 0 ? 0 : int32_t((int64_t(part) << 16) / whole); };
	const int32_t vitality = object ? object->vitality : 0, maximum_vitality = object ? object->maximum_vitality : 0;
	const int32_t maximum_mana = definition ? definition->maximum_mana : 0, maximum_ammunition = definition ? definition->maximum_ammunition_count : 0;
	const int32_t charges = get_monster_artifact_charges(monster_index), maximum_charges = get_monster_artifact_charges_max(monster_index);
	switch (name)
	{
	case field("vita"): *value = vitality; break;
	case field("mvit"): *value = maximum_vitality; break;
	case field("fvit"): *value = fraction(vitality, maximum_vitality); break;
	case field("mana"): *value = monster->mana; break;
	case field("mman"): *value = maximum_mana; break;
	case field("fman"): *value = fraction(monster->mana, maximum_mana); break;
	case field("amun"): *value = monster->ammunition_count; break;
	case field("mamu"): *value = maximum_ammunition; break;
	case field("famu"): *value = fraction(monster->ammunition_count, maximum_ammunition); break;
	case field("chrg"): *value = charges; break;
	case field("mchr"): *value = maximum_charges; break;
	case field("fchr"): *value = fraction(charges, maximum_charges); break;
	case field("expe"): *value = monster->experience; break;
	case field("batt"): *value = monster->battles_survived; break;
	case field("held"): *value = monster->held_object_count; break;
	case field("hght"): *value = monster->height_over_mesh; break;
	default: return false;
	}
	return true;
}

// These names must match the cases of query_value. The query proc filters by this list and ignores
// the function's result, so a name listed here without a case would leave its values unset.
const uint32_t query_fields[] = {field("vita"), field("mvit"), field("fvit"), field("mana"), field("mman"), field("fman"), field("amun"),
	field("mamu"), field("famu"), field("chrg"), field("mchr"), field("fchr"), field("expe"), field("batt"), field("held"), field("hght")};

// Only an object owned as a dormant projectile has a carried type; its owner index then selects
// the projectile definition whose subgroup tag is returned. Anything else gives NONE_TAG.
uint32_t carried_type(int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	if (!object || object->owner != _object_is_dormant_projectile) return NONE_TAG;
	return get_definition_subgroup(get_projectile_definitions(), object->owner_index);
}

} // namespace

// A failed step only clears the verdict and the run goes on, because the state must be written
// back in step 19 whatever the result. Steps 5 to 7 shrink the unit list, so the place of a step
// decides which units it sees. Returns the succeeded flag or 0.
int32_t test_units_action_proc(int16_t action_index)
{
	bool success = true;
	// 1. The state and the subjects.
	test_unit_globals state = {0, 0};
	uint8_t bytes[UNIT_TEST_STATE_SIZE];
	if (get_map_action_structure(action_index, field("#glo"), UNIT_TEST_STATE_SIZE, bytes))
	{
		map_action_state_reader in{bytes};
		state.maximum_monster_count = in.get16();
		in.get16();
		state.initial_vitality = in.get32();
		if (state.maximum_monster_count < 0 || state.maximum_monster_count > MAXIMUM_SUBJECT_UNITS)
		{
			map_action_error(action_index, "the unit test's state is damaged; starting afresh");
			state = {0, 0};
		}
	}
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	int16_t count = 0;
	int32_t team;
	// 'team' takes precedence over 'subj': it gathers that team's monsters in index order until
	// the list is full, and 'subj' is then not read.
	if (map_action_long(action_index, field("team"), _parameter_integer, &team))
	{
		for (int16_t index = 0; index < get_monster_count() && count < MAXIMUM_SUBJECT_UNITS; ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			if (monster && monster->owner_team_index == team) units[count++] = index;
		}
	}
	else count = map_action_subject_units(action_index, field("subj"), units);
	// The largest count is taken before the region steps, so the averages of step 14 are spread
	// over all subjects and not just those inside the region.
	state.maximum_monster_count = std::max(state.maximum_monster_count, count);

	// 2. Options.
	if (map_action_flag(action_index, field("_qdx"))) success = (game->option_flags & _game_option_uses_qdx_flag) != 0;
	if (map_action_flag(action_index, field("clmp")) && !(game->option_flags & _game_option_uses_anticlump_flag)) success = false;

	// 3. The second list.
	int16_t enemies[MAXIMUM_SUBJECT_UNITS];
	int16_t enemy_count = 0;
	const bool same = map_action_flag(action_index, field("same")), differs = map_action_flag(action_index, field("diff"));
	const bool has_enemies = get_map_action_parameter(nullptr, action_index, 0, field("enem"), _parameter_monster_identifier) != 0;
	if (has_enemies) enemy_count = map_action_subject_units(action_index, field("enem"), enemies);
	if (same)
	{
		// Both lists are compared before the region steps narrow the subjects. Equal counts are
		// needed as well as membership, since otherwise a subject list that is only part of the
		// second list would pass. Two empty lists pass as the same.
		bool all = enemy_count == count;
		for (int16_t n = 0; n < count && all; ++n) all = contains(enemies, enemy_count, units[n]);
		if (!all) success = false;
	}
	else if (differs)
	{
		bool any = false;
		for (int16_t n = 0; n < count && !any; ++n) any = contains(enemies, enemy_count, units[n]);
		if (!any) success = false;
	}

	// 4. The terrain test, in its place of 1511 to 1710.
	if (game_play_version >= 1511 && game_play_version <= 1710 && !on_allowed_terrain(action_index, units, count)) success = false;

	// 5. The polygon.
	const bool reverse = map_action_flag(action_index, field("repo")), ignore_invisible = map_action_flag(action_index, field("igin"));
	world_point2d points[150];
	const int32_t point_count = get_combined_map_action_parameter(action_index, field("poly"), _parameter_world_point2d, points, 150);
	if (point_count > 0)
	{
		const bool closed = map_action_flag(action_index, field("clpo"));
		count = keep_units(units, count, [&](const monster_data *monster) {
			const world_point2d p = position_of(monster);
			if (ignore_invisible && unit_invisible(monster)) return false;
			// Comparing with 'repo' flips the test, so it keeps the units outside. An invisible
			// unit under 'igin' has already been dropped by then, whichever way the test runs.
			return point_in_polygon_test(&p, points, point_count, closed) != reverse;
		});
	}

	// 6. The circle.
	map_action_parameter circle;
	if (get_map_action_parameter(&circle, action_index, 0, field("radi"), _parameter_world_point2d))
	{
		world_point2d center = {0, 0}, edge = {0, 0};
		int32_t radius = 0;
		get_indexed_world_point2d_parameter(action_index, field("radi"), &center, 0);
		// One point is a centre whose radius comes from 'crad'; with two points the second lies on
		// the rim and the distance between them is the radius. Any other count gives radius 0, and
		// as the comparison below is strict, that keeps no unit, or with 'repo' each visible one.
		if (circle.count == 1 && !map_action_long(action_index, field("crad"), _parameter_world_distance, &radius))
		{
			map_action_debug(action_index, "expected radius about centerpoint but didn't get it");
			radius = 0;
		}
		else if (circle.count == 2 && get_indexed_world_point2d_parameter(action_index, field("radi"), &edge, 1)) radius = distance2d(&center, &edge);
		else if (circle.count != 1) radius = 0;
		count = keep_units(units, count, [&](const monster_data *monster) {
			if (object_invisible(monster) || (ignore_invisible && unit_invisible(monster))) return false;
			const world_point2d p = position_of(monster);
			return (distance2d(&center, &p) < radius) != reverse;
		});
	}

	// 7. Units off the mesh go.
	count = remove_monsters_that_have_left_the_mesh(units, count);
	// The list is final from here on; the remaining steps work on these n units.
	const int16_t n = count;

	// 8. The terrain test, from 1711.
	if (game_play_version >= 1711 && !on_allowed_terrain(action_index, units, n)) success = false;

	// 9. The last waypoints.
	world_point2d goal;
	if (get_indexed_world_point2d_parameter(action_index, field("fwan"), &goal, 0))
	{
		// The loop below finds nothing wrong with an empty set, so before 1711 it passes; from
		// 1711 it has to be failed here.
		if (game_play_version >= 1711 && n == 0) success = false;
		for (int16_t u = 0; u < n; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			if (monster->waypoint_count < 1 || distance2d(&monster->waypoints[monster->waypoint_count - 1], &goal) > WAYPOINT_TOLERANCE) success = false;
		}
	}

	// 10. The light-to-dark power ratio.
	int32_t ratio_limit;
	const bool ratio_below = map_action_long(action_index, field("por<"), _parameter_fixed, &ratio_limit);
	int32_t ratio_floor;
	const bool ratio_above = map_action_long(action_index, field("por>"), _parameter_fixed, &ratio_floor);
	if (ratio_below || ratio_above)
	{
		int64_t light = 0, dark = 0;
		int32_t light_count = 0, dark_count = 0;
		for (int16_t u = 0; u < n; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			const monster_definition *definition = definition_of(monster);
			const int32_t power = definition ? definition->combined_power : 0;
			if (monster->owner_team_index == 0) light += power, ++light_count;
			else if (monster->owner_team_index == 1) dark += power, ++dark_count;
		}
		// The ratio is 16.16: light 30 against dark 20 gives 30 * 65536 / 20 = 98304, or 1.5. With
		// no dark power it is the largest 32-bit value, even if light is 0 too, so 'por>' holds
		// whatever its floor. Teams other than 0 and 1 add to neither side.
		const int64_t ratio = dark == 0 ? int64_t(INT32_MAX) : (light << 16) / dark;
		auto report = [&] {
			map_action_debug(action_index, "#%d/#%d ==> #%d/#%d == %3.2f", int(light_count), int(dark_count), int(light), int(dark), double(ratio) / 65536.0);
		};
		if (ratio_below)
		{
			if (ratio <= ratio_limit) report();
			else success = false;
		}
		if (ratio_above)
		{
			if (ratio >= ratio_floor) report();
			else success = false;
		}
	}

	// 11 is the terrain test of steps 4 and 8. 12. Counts.
	int32_t value;
	// The three count tests can be combined, and each one present must hold. The comparisons are
	// strict: with 5 units, a value of 5 fails both '___>' and '___<'.
	if (map_action_long(action_index, field("___>"), _parameter_integer, &value))
	{
		if (n > value) map_action_debug(action_index, "count: %d>%d", int(n), int(value));
		else success = false;
	}
	if (map_action_long(action_index, field("___<"), _parameter_integer, &value))
	{
		if (n < value) map_action_debug(action_index, "count: %d<%d", int(n), int(value));
		else success = false;
	}
	if (map_action_long(action_index, field("___="), _parameter_integer, &value))
	{
		if (n == value) map_action_debug(action_index, "count: %d==%d", int(n), int(value));
		else success = false;
	}

	// 13. Attributes: only the first present of five counts.
	enum attribute
	{
		_no_attribute,
		_ammunition,
		_mana,
		_experience,
		_charges,
		_height
	} tested = _no_attribute;
	int32_t limit = 0;
	// The order of this chain is the precedence: with 'ammo' and 'mana' both present, only 'ammo'
	// is tested. Charges and height are not looked for before 1511.
	if (map_action_long(action_index, field("ammo"), _parameter_integer, &limit)) tested = _ammunition;
	else if (map_action_long(action_index, field("mana"), _parameter_fixed, &limit)) tested = _mana;
	else if (map_action_long(action_index, field("exp>"), _parameter_integer, &limit)) tested = _experience;
	else if (game_play_version >= 1511 && map_action_long(action_index, field("chr>"), _parameter_integer, &limit)) tested = _charges;
	else if (game_play_version >= 1511 && map_action_long(action_index, field("hei>"), _parameter_integer, &limit)) tested = _height;
	// Outside a local game 'sele' is ignored rather than failed.
	const bool selected = map_action_flag(action_index, field("sele")) && game->type == _game_type_local;
	const bool taunting = map_action_flag(action_index, field("taun"));
	if (tested != _no_attribute || selected || taunting)
	{
		// An empty set fails from 1711. Before that it passes the attribute and selection tests,
		// though 'taun' still fails because no unit is taunting.
		if (game_play_version >= 1711 && n == 0) success = false;
		bool any_taunting = false;
		for (int16_t u = 0; u < n; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			const monster_definition *definition = definition_of(monster);
			bool passes = true;
			switch (tested)
			{
			case _ammunition: passes = monster->ammunition_count > limit; break;
			case _mana:
				// A unit whose maximum mana is zero or unknown has no fraction to compare and
				// passes. The limit is a 16.16 fraction of the maximum.
				if (definition && definition->maximum_mana != 0) passes = (int64_t(monster->mana) << 16) / definition->maximum_mana > limit;
				break;
			case _experience: passes = monster->experience > limit; break;
			case _charges: passes = get_monster_artifact_charges(units[u]) > limit; break;
			case _height: passes = monster->height_over_mesh > limit; break;
			case _no_attribute: break;
			}
			const object_data *object = get_object_data(monster->object_index);
			if (selected && !(object && (object->flags & _object_is_selected_flag))) passes = false;
			// Attributes and selection must hold for each unit, whereas one taunting unit is
			// enough for 'taun'.
			if (!passes) success = false;
			any_taunting = any_taunting || monster->action == _monster_action_taunting;
		}
		if (taunting && !any_taunting) success = false;
	}

	// 14. Health and power, averaged over the most units seen.
	const bool health_tests = get_map_action_parameter(nullptr, action_index, 0, field(">vit"), _parameter_fixed) ||
		get_map_action_parameter(nullptr, action_index, 0, field("<vit"), _parameter_fixed) ||
		get_map_action_parameter(nullptr, action_index, 0, field("devi"), _parameter_fixed) ||
		get_map_action_parameter(nullptr, action_index, 0, field(">pow"), _parameter_fixed) ||
		get_map_action_parameter(nullptr, action_index, 0, field("<pow"), _parameter_fixed);
	if (health_tests)
	{
		uint64_t health = 0, power = 0;
		for (int16_t u = 0; u < n; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			const monster_definition *definition = definition_of(monster);
			health += uint32_t(health_of(monster));
			power += uint64_t(definition ? std::max<int32_t>(0, definition->combined_power) : 0);
		}
		const int32_t m = state.maximum_monster_count;
		// Dividing by the most units seen makes absent units count as having no health: if 10 were
		// seen and 4 remain at full health, the average is 4 * 65536 / 10 = 26214, about 0.4.
		// Power is averaged the same way, shifted to 16.16 first.
		const int32_t average = m ? int32_t(health / uint64_t(m)) : 0;
		const int32_t remaining = m ? int32_t((power << 16) / uint64_t(m)) : 0;
		if (map_action_long(action_index, field(">vit"), _parameter_fixed, &value))
		{
			if (average > value) map_action_debug(action_index, "vitality: %d>%d", int(average), int(value));
			else success = false;
		}
		if (map_action_long(action_index, field("<vit"), _parameter_fixed, &value))
		{
			if (average < value) map_action_debug(action_index, "vitality: %d<%d", int(average), int(value));
			else success = false;
		}
		if (map_action_long(action_index, field("devi"), _parameter_fixed, &value))
		{
			const map_action *action = get_map_action(action_index);
			// The run just after activation only records the average and fails, as there is
			// nothing yet to compare with. Later runs pass once the change in either direction
			// exceeds the threshold: from 65536 to 49152 is 16384, which passes a threshold of
			// 13107.
			if (action && (action->flags & _map_action_was_just_activated_flag))
			{
				state.initial_vitality = average;
				success = false;
			}
			else if (std::abs(int64_t(state.initial_vitality) - average) > value) map_action_debug(action_index, "vitality changed more than threshold");
			else success = false;
		}
		if (map_action_long(action_index, field(">pow"), _parameter_fixed, &value))
		{
			if (remaining > value) map_action_debug(action_index, "power: %d>%d", int(remaining), int(value));
			else success = false;
		}
		if (map_action_long(action_index, field("<pow"), _parameter_fixed, &value))
		{
			if (remaining < value) map_action_debug(action_index, "power: %d<%d", int(remaining), int(value));
			else success = false;
		}
	}

	// 15. Carried items.
	uint32_t carried;
	// The tag is read through a signed pointer of the same width, which the language's aliasing
	// rules allow.
	const bool holds = map_action_long(action_index, field("hold"), _parameter_field_name, reinterpret_cast<int32_t *>(&carried));
	const bool holds_inventory = !holds && map_action_long(action_index, field("holi"), _parameter_field_name, reinterpret_cast<int32_t *>(&carried));
	if (holds || holds_inventory)
	{
		// Looked up again because 'holi' may accompany 'hold': the type then comes from 'hold',
		// and the held objects are still searched as well as the carried one.
		const bool inventory = get_map_action_parameter(nullptr, action_index, 0, field("holi"), _parameter_field_name) != 0;
		int32_t carrying = 0;
		for (int16_t u = 0; u < n; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			bool counts = carried_type(monster->carrying_object_index) == carried;
			// The search stops at the first match, so a unit with several such items is counted
			// once and the total can be compared with n for '_all'.
			for (int16_t h = 0; inventory && !counts && h < monster->held_object_count && h < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++h)
				counts = carried_type(monster->held_object_indexes[h]) == carried;
			carrying += counts;
		}
		map_action_debug(action_index, "%d monsters carrying %s", int(carrying), tag_to_string(carried));
		if (carrying == 0 || (map_action_flag(action_index, field("_all")) && carrying != n)) success = false;
	}

	// 16. Orders from the player replace the result so far.
	if (map_action_flag(action_index, field("user")))
	{
		// One unit with the flag is enough. Failures of earlier steps are discarded here, while
		// the difficulty tests below can still fail the result.
		success = false;
		for (int16_t u = 0; u < n && !success; ++u) success = (try_get_monster_data(units[u])->flags & _monster_has_received_user_command_flag) != 0;
	}

	// 17. Difficulty.
	const int32_t difficulty = game->difficulty_level;
	// Despite their signs these tests include the limit: '>dif' of 2 passes at difficulty 2 and
	// above, '<dif' of 2 at 2 and below.
	if (map_action_long(action_index, field(">dif"), _parameter_integer, &value) && difficulty < value) success = false;
	if (map_action_long(action_index, field("<dif"), _parameter_integer, &value) && difficulty > value) success = false;
	if (map_action_long(action_index, field("=dif"), _parameter_integer, &value) && difficulty != value) success = false;
	if (map_action_long(action_index, field("diff"), _parameter_integer, &value) && difficulty < value) success = false;

	// 18. The nearness of enemies.
	map_action_parameter nearness;
	if (get_map_action_parameter(&nearness, action_index, 0, field("clos"), _parameter_world_distance))
	{
		int32_t inner = 0, outer = 0;
		map_action_long(action_index, field("clos"), _parameter_world_distance, &inner);
		// Without a second distance the outer limit is one past the inner, so no whole distance
		// lies between them: a candidate at the inner distance or nearer counts, and no random
		// number is drawn.
		if (!get_indexed_long_integer_parameter(action_index, field("clos"), _parameter_world_distance, &outer, 1)) outer = wrap_add(inner, 1);
		bool close = false;
		for (int16_t u = 0; u < n && !close; ++u)
		{
			const monster_data *monster = try_get_monster_data(units[u]);
			const world_point2d p = position_of(monster);
			auto counts = [&](const monster_data *candidate, bool listed) {
				const world_point2d q = position_of(candidate);
				const int32_t d = distance2d(&p, &q);
				if (d >= outer) return false;
				if (d > inner)
				{
					const int32_t band = wrap_sub(outer, inner);
					// The chance falls off evenly across the band. With inner 1024, outer 2048 and
					// a distance of 1536, the threshold is 512 * 256 / 1024 = 128, and the
					// candidate counts if the shifted draw is below 128.
					const int32_t threshold = band ? wrap_div(wrap_mul(wrap_sub(outer, d), 256), band) : 0;
					// The draw comes before the ambient-life check, so even a candidate rejected
					// there uses one up. Reordering these checks or the loops changes how many
					// numbers are drawn.
					if (int32_t(vael_random() >> 8) >= threshold) return false;
				}
				// Ambient life is passed over only in the general scan; a unit named in 'enem'
				// counts whatever its class.
				if (!listed)
				{
					const monster_definition *definition = definition_of(candidate);
					if (definition && definition->monster_class == _monster_class_ambient_life) return false;
				}
				return true;
			};
			if (has_enemies)
			{
				for (int16_t e = 0; e < enemy_count && !close; ++e)
				{
					// Listed units are not checked for team or for having left the mesh, unlike
					// the candidates of the scan below.
					const monster_data *enemy = try_get_monster_data(enemies[e]);
					if (enemy && !(ignore_invisible && unit_invisible(enemy))) close = counts(enemy, true);
				}
			}
			else
			{
				for (int16_t index = 0; index < get_monster_count() && !close; ++index)
				{
					const monster_data *candidate = try_get_monster_data(index);
					if (!candidate || (candidate->flags & _monster_has_left_the_mesh_flag) || candidate->owner_team_index == monster->owner_team_index) continue;
					if (ignore_invisible && unit_invisible(candidate)) continue;
					close = counts(candidate, false);
				}
			}
		}
		// The result of this step replaces the verdict of the steps before it, orders and
		// difficulty included. With no units left it is a failure.
		success = close;
	}

	// 19. The state goes back; the verdict.
	map_action_state_writer out{bytes};
	// Written on success and failure alike, in the order step 1 reads it, so that the largest
	// count and the remembered health carry over to the next run.
	out.put16(state.maximum_monster_count);
	out.put16(0);
	out.put32(state.initial_vitality);
	set_unique_map_action_parameter(action_index, field("#glo"), _parameter_character, UNIT_TEST_STATE_SIZE, bytes);
	if (success)
	{
		map_action_debug(action_index, "test action successful");
		return _map_action_proc_succeeded_flag;
	}
	const map_action *action = get_map_action(action_index);
	if (action && (action->deactivation_mode == _map_action_deactivates_on_execution || action->deactivation_mode == _map_action_deactivates_on_failed_execution))
		map_action_debug(action_index, "test action failed");
	return 0;
}

// Overwrites the action's own integer and fixed parameters that bear a query name with one value
// per subject, in subject order. Succeeds if at least one was rewritten, even when there are no
// subjects and the parameter is set to zero values.
int32_t query_units_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), units);
	bool rewrote = false;
	for (int16_t n = 0;; ++n)
	{
		// The action and its parameter count are fetched anew on each pass, since the pass before
		// may have rewritten a parameter.
		const map_action *action = get_map_action(action_index);
		if (!action || n >= action->parameter_count) break;
		const map_action_parameter_header *header = get_map_action_parameter_header(action_index, n);
		if (!header) break;
		// The type only decides whether the parameter is considered. The value is stored as it is,
		// so a fraction such as 'fvit' goes into an integer parameter as its raw 16.16 number.
		if (header->type != _parameter_integer && header->type != _parameter_fixed) continue;
		int32_t values[MAXIMUM_SUBJECT_UNITS];
		const uint32_t name = header->field_name;
		if (std::find(std::begin(query_fields), std::end(query_fields), name) == std::end(query_fields)) continue;
		for (int16_t u = 0; u < count; ++u) query_value(name, units[u], &values[u]);
		map_action_parameter handle;
		build_map_action_parameter(&handle, action_index, n);
		set_map_action_parameter(&handle, count, values);
		rewrote = true;
	}
	return rewrote ? _map_action_proc_succeeded_flag : 0;
}
