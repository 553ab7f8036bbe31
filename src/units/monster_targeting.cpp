// monster_targeting: the scan, the switch, the ranges, the choice of attack
// and the lead point (the attack half is monster_attacks.cpp).
#include "monster_targeting.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_services.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

enum
{
	BERSERK_SCAN_CELLS = 20,
	TARGETED_SCAN_CELLS = 21,
	SECOND_TARGET_SCAN_CELLS = 12,
	BECOMING_IDLE_SCAN_CELLS = 4,
	CENTERED_BOX_FRACTION = 32768,
	LEAD_TARGET_MODEL_CELLS = 5,
	MAXIMUM_IMPASSABLE_LEAD_CELLS = 3,
	CHARGE_TERRAIN_COST_BYTE = 10,
	HEIGHT_RANGE_FACTOR = 0xCC0000,
	RETREAT_TURN_TICKS = 45,
	LEAD_SCALE = 8,
	LEAD_TIME_CAP = 297
};

// The live target unit (none without a target index).
monster_data *target_of(const monster_data *monster)
{
	return has_target_index(monster) ? try_get_monster_data(monster->target_monster_index) : nullptr;
}

int16_t monster_class_of(const monster_data *monster)
{
	const monster_definition *definition = definition_of(monster);
	return definition ? definition->monster_class : int16_t(NONE);
}

world_distance object_distance2d(const object_data *a, const object_data *b)
{
	const world_point2d pa = to_point2d(a->location.position), pb = to_point2d(b->location.position);
	return distance2d(&pa, &pb);
}

// The mesh's cells in a box, clipped: [x0, x1) x [y0, y1).
struct cell_box
{
	int32_t x0, y0, x1, y1;
};

cell_box clip_cell_box(int32_t x0, int32_t y0, int32_t width, int32_t height)
{
	const int32_t mesh_width = get_mesh_width(), mesh_height = get_mesh_height_in_cells();
	cell_box box = {std::max<int32_t>(0, x0), std::max<int32_t>(0, y0), std::min<int32_t>(mesh_width, x0 + width),
		std::min<int32_t>(mesh_height, y0 + height)};
	return box;
}

// Calls visit(object_index, object) for every unit object of the box, row
// by row, each cell's list in order (cells that hold no unit are passed
// over, and a cell found to hold none is marked so). The visitor must not
// move objects.
// get_object_data with the array's bounds read once, for a walk that makes
// and frees no object: none for a bad index or a free slot.
struct object_table_view
{
	object_data *data;
	uint16_t limit; // 0 while no map is loaded
	object_data *at(int16_t index) const
	{
		if (uint16_t(index) >= limit) return nullptr; // a negative index too: the maximum is below 32768
		object_data *object = data + index;
		return object->identifier ? object : nullptr;
	}
};

object_table_view view_object_table(void)
{
	const datum_globals *array = object_data_table;
	const bool loaded = array->count != NONE && array->maximum_count > 0;
	return {static_cast<object_data *>(array->data), loaded ? uint16_t(array->maximum_count) : uint16_t(0)};
}

template <typename Visit> void for_each_unit_object_in_box(const cell_box &box, Visit visit)
{
	mesh_cell *cells = get_mesh_cells();
	if (!cells || box.x0 >= box.x1) return;
	const int32_t mesh_width = get_mesh_width();
	const object_table_view objects = view_object_table();
	auto walk_cell = [&](int32_t cell_index) {
		bool holds_units = false, whole_list = true;
		for (int16_t object_index = cells[cell_index].first_object_index; object_index != NONE;)
		{
			object_data *object = objects.at(object_index);
			if (!object)
			{
				whole_list = false;
				break;
			}
			const int16_t next = object->next_object_index;
			if (object->owner == _object_is_monster)
			{
				holds_units = true;
				visit(object_index, object);
			}
			object_index = next;
		}
		if (!holds_units && whole_list) mark_mesh_cell_as_holding_units(cell_index, false);
	};
	for (int32_t y = box.y0; y < box.y1; ++y)
	{
		// The row's marked cells in order, its bits read a word at a time: a
		// visit moves no object, so no bit of the row is set meanwhile, and
		// a cell's own bit is cleared only once it was walked.
		const int32_t first = box.x0 + y * mesh_width, last = box.x1 - 1 + y * mesh_width;
		const int32_t last_word = last >> 6;
		int32_t word_index = first >> 6;
		uint64_t bits = mesh_unit_cell_bits[word_index] & (~uint64_t(0) << (first & 63));
		for (;;)
		{
			if (word_index == last_word) bits &= ~uint64_t(0) >> (63 - (last & 63));
			for (; bits; bits &= bits - 1) walk_cell((word_index << 6) + std::countr_zero(bits));
			if (word_index == last_word) break;
			bits = mesh_unit_cell_bits[++word_index];
		}
	}
}

// A point's distance from the scan's origin as distance2d gives it, kept
// as its square for comparisons with limits: distance2d rounds the root to
// the nearest, so it is below a limit L of 1 to 32767 exactly when the
// square is at most L^2 - L. Points too far apart to measure are 32767;
// their square is taken as FAR_SQUARE, above that of any limit up to 32767.
struct origin_distance
{
	uint64_t square;
};

enum
{
	UNMEASURED_DISTANCE = 32767
};

constexpr uint64_t FAR_SQUARE = uint64_t(1) << 40;

origin_distance measure_origin_distance(const world_point2d *point, const world_point2d *origin)
{
	const int32_t dx = wrap_sub(origin->x, point->x), dy = wrap_sub(origin->y, point->y);
	auto outside = [](int32_t value) { return value < -UNMEASURED_DISTANCE || value > UNMEASURED_DISTANCE - 1; };
	if (outside(dx) || outside(dy)) return {FAR_SQUARE};
	return {uint64_t(uint32_t(dx) * uint32_t(dx) + uint32_t(dy) * uint32_t(dy))};
}

// The bound a distance's square lies below exactly when distance2d gives
// less than `limit`: none for a limit of 0 or less, every distance for one
// beyond what distance2d measures.
uint64_t nearness_bound(int32_t limit)
{
	if (limit <= 0) return 0;
	if (limit > UNMEASURED_DISTANCE) return FAR_SQUARE + 1;
	return uint64_t(limit) * uint64_t(limit) - uint64_t(limit) + 1;
}

// distance2d(point, origin) < limit.
bool nearer_than(const origin_distance &distance, int32_t limit)
{
	return distance.square < nearness_bound(limit);
}

// A visible unit object's unit record (none for anything else).
monster_data *visible_unit_of(const object_data *object)
{
	if (object->owner != _object_is_monster || (object->flags & _object_is_invisible_flag)) return nullptr;
	monster_data *monster = try_get_monster_data(object->owner_index);
	return monster && !(monster->flags & _monster_has_left_the_mesh_flag) ? monster : nullptr;
}

// height_adjusted_maximum_range past its first case, out of line so that
// the common case saves no registers.
[[gnu::noinline]] int32_t height_adjusted_maximum_range_by_projectile(const monster_attack_definition *attack,
	const monster_definition *definition, int32_t height_difference)
{
	int32_t maximum = attack->maximum_range;
	const projectile_definition *projectile = get_projectile_definition(attack->projectile_type);
	if (!projectile || (projectile->flags & (_projectile_is_melee_attack_flag | _projectile_is_lightning_flag))) return maximum;
	const int32_t velocity = attack->initial_velocity_lower_bound;
	const object_definition *object = get_object_definition(projectile->object_type);
	if (velocity == 0 || (object->flags & _maintains_constant_height_above_ground_flag)) return maximum;
	if (!(definition->flags & _monster_holds_with_clear_shot_flag))
	{
		maximum = wrap_add(maximum, wrap_mul(height_difference, HEIGHT_RANGE_FACTOR / velocity) / 65536);
		maximum = std::max<int32_t>(maximum, attack->minimum_range);
	}
	return maximum;
}

// The maximum range an attack reaches against a target `height_difference`
// below the unit (the range test's height rule); never below the minimum.
int32_t height_adjusted_maximum_range(const monster_attack_definition *attack, const monster_definition *definition, int32_t height_difference)
{
	// A target at the unit's height adds nothing, and the minimum raises
	// only a maximum below it: the projectile is not looked up.
	if (height_difference == 0 && attack->maximum_range >= attack->minimum_range) return attack->maximum_range;
	return height_adjusted_maximum_range_by_projectile(attack, definition, height_difference);
}

bool lobs_at_higher_target(const monster_attack_definition *attack, int32_t height_difference, world_distance distance)
{
	return (attack->flags & _monster_attack_lob_to_hit_lower_nearby_units_flag) && -height_difference > MINIMUM_LOB_HEIGHT_DIFFERENCE
		&& distance < MINIMUM_LOB_DISTANCE;
}

// The size and kind rules of an attack against a target.
bool attack_suits_target(const monster_attack_definition *attack, bool giant, bool flying, bool undead)
{
	if ((attack->flags & _monster_attack_vs_giant_sized_flag) && !giant) return false;
	if ((attack->flags & _monster_attack_prohibited_vs_giant_sized_flag) && giant) return false;
	if (version() >= 1511)
	{
		if ((attack->extra_flags & _monster_attack_vs_flying_flag) && !flying) return false;
		if ((attack->extra_flags & _monster_attack_prohibited_vs_flying_flag) && flying) return false;
		if ((attack->extra_flags & _monster_attack_vs_undead_flag) && !undead) return false;
		if ((attack->extra_flags & _monster_attack_prohibited_vs_undead_flag) && undead) return false;
	}
	return true;
}

tag monster_definition_tag(int16_t monster_type)
{
	return get_definition_subgroup(get_monster_definitions(), monster_type);
}

// Whether the artifact's overrides may apply to the unit.
bool artifact_restriction_allows(const artifact_definition *artifact, const monster_data *monster)
{
	if (!(artifact->flags & _artifact_restrict_overrides_flag) || artifact->monster_restriction_tag == NONE_TAG) return true;
	if (artifact->monster_restriction_tag == monster_definition_tag(monster->orig_type)) return true;
	if (artifact->flags & _artifact_restricted_by_collection_flag)
	{
		const monster_definition *current = definition_of(monster);
		const monster_definition *restriction = get_monster_definition(artifact->monster_restriction_type);
		return current && restriction && current->collection_tag == restriction->collection_tag;
	}
	return false;
}

const artifact_definition *artifact_in_hand(const monster_data *monster)
{
	return monster->carrying_object_index != NONE ? get_artifact_definition(monster->artifact_index) : nullptr;
}

} // namespace

int64_t floor_isqrt64(int64_t value)
{
	if (value <= 0) return 0;
	// The double's root lies within a unit or two of the true root (the
	// value is rounded to 53 bits first); the integer squares then step it
	// to the floor. No square here passes 2^64: the root is at most
	// 3037000500.
	const uint64_t rest = uint64_t(value);
	uint64_t root = uint64_t(std::sqrt(double(value)));
	while (root * root > rest) --root;
	while ((root + 1) * (root + 1) <= rest) ++root;
	return int64_t(root);
}

// ---------------------------------------------------------------- the target point

namespace {

// get_monster_target_location's point for no ticks ahead, for the unit
// record the caller holds; the target object whose velocity leads it
// further (none for a target location or a missing target).
const object_data *target_location_now(const monster_data *monster, world_point3d *point, int16_t mode)
{
	if (monster->flags & _monster_has_valid_target_location_flag)
	{
		*point = {monster->target_location.x, monster->target_location.y, monster->target_location_height};
		return nullptr;
	}
	vassert(monster->flags & _monster_has_valid_target_index_flag, "monster->flags&_monster_has_valid_target_index_flag");
	const object_data *object = object_of(try_get_monster_data(monster->target_monster_index));
	if (!object)
	{
		const object_data *own = object_of(monster);
		if (own) *point = own->location.position;
		return nullptr;
	}
	*point = object->location.position;
	switch (mode)
	{
	case 0:
		point->z = wrap_sub(point->z, object->height0);
		break;
	case 1:
		if (version() >= 1301)
		{
			const sequence_data *sequence = get_sequence(object->shape_collection_index, object->shape_sequence_index);
			const int32_t height = sequence ? ((sequence->world_height1 - sequence->world_height0) * object->scale / 256) : 0;
			point->z = wrap_add(point->z, height / 4 * 3);
		}
		else
		{
			point->z = wrap_add(point->z, (object->height1 - object->height0) * 3 / 4);
		}
		break;
	default:
		vhalt_message(csprintf(temporary, "what is get_object_point() mode #%d?", mode));
		break;
	}
	return object;
}

// The point `ticks` ahead of target_location_now's, for the object it gave.
void lead_target_location(const object_data *object, world_point3d *point, int16_t ticks)
{
	if (object && ticks > 0)
	{
		point->x = wrap_add(point->x, ticks * object->location.velocity.i);
		point->y = wrap_add(point->y, ticks * object->location.velocity.j);
		if (version() <= 1300) point->z = wrap_add(point->z, ticks * object->location.velocity.k);
	}
}

// get_monster_target_location for the unit record the caller holds.
void target_location_of(const monster_data *monster, world_point3d *point, int16_t mode, int16_t ticks)
{
	lead_target_location(target_location_now(monster, point, mode), point, ticks);
}

} // namespace

void get_monster_target_location(int16_t monster_index, world_point3d *point, int16_t mode, int16_t ticks)
{
	const monster_data *monster = get_monster_data(monster_index);
	if (!monster || !point) return;
	target_location_of(monster, point, mode, ticks);
}

// ---------------------------------------------------------------- the scan

int16_t closest_most_appropriate_target(int16_t monster_index, int16_t mode)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!monster || !definition || !object) return NONE;
	if (monster->extra_flags & _monster_is_confused_extra_flag) return NONE;
	if (mode < _target_scan_periodic || mode > _target_scan_becoming_idle)
	{
		vhalt();
		return NONE;
	}

	const monster_data *current_target = target_of(monster);
	int16_t match_index = current_target ? monster->target_monster_index : int16_t(NONE);
	if (mode == _target_scan_target_died || mode == _target_scan_second_target_died)
	{
		vassert(match_index != NONE, "match_target");
		if (match_index == NONE) return NONE;
	}
	const object_data *dead_object = mode == _target_scan_second_target_died ? object_of(current_target) : nullptr;
	if (mode == _target_scan_second_target_died && !dead_object) return NONE;

	// 1. The box of cells, three quarters of it ahead of the unit.
	const bool berserk = (monster->extra_flags & _monster_is_berserk_extra_flag) != 0;
	int32_t width;
	if (berserk) width = BERSERK_SCAN_CELLS;
	else if (mode == _target_scan_periodic || mode == _target_scan_target_died)
		width = current_target ? int32_t(TARGETED_SCAN_CELLS) : definition->activation_distance / WORLD_ONE + 1;
	else if (mode == _target_scan_second_target_died) width = SECOND_TARGET_SCAN_CELLS;
	else width = BECOMING_IDLE_SCAN_CELLS;

	const world_point3d origin = dead_object ? dead_object->location.position : object->location.position;
	int32_t a = CENTERED_BOX_FRACTION, b = CENTERED_BOX_FRACTION;
	if (!berserk && mode != _target_scan_second_target_died)
	{
		angle yaw = object->location.yaw;
		if (const object_data *target_object = object_of(current_target))
		{
			const bool at_own_position = target_object->location.position.x == object->location.position.x
				&& target_object->location.position.y == object->location.position.y;
			if (version() < 1710 || !at_own_position)
			{
				yaw = arctangent(target_object->location.position.x - object->location.position.x,
					target_object->location.position.y - object->location.position.y);
			}
		}
		const int32_t t = uint16_t(yaw + EIGHTH_CIRCLE);
		const int32_t q = t / QUARTER_CIRCLE;
		const int32_t f = 2 * (t % QUARTER_CIRCLE) + QUARTER_CIRCLE;
		switch (q)
		{
		case 0: a = 16384, b = 65536 - f; break;
		case 1: a = f, b = 16384; break;
		case 2: a = 49152, b = f; break;
		default: a = 65536 - f, b = 49152; break;
		}
	}
	const int32_t start_x = origin.x / WORLD_ONE - width * a / 65536;
	const int32_t start_y = origin.y / WORLD_ONE - width * b / 65536;
	const cell_box box = clip_cell_box(start_x, start_y, width, width);

	// 2. A missile unit whose last attack failed looks for anyone.
	const int16_t monster_class = definition->monster_class;
	if ((monster_class == _monster_class_missile
			|| (monster_class == _monster_class_melee && (definition->hack_flags & _hack_mixes_missile_melee_behaviour_flag)))
		&& (monster->extra_flags & _monster_failed_to_attack_extra_flag) && !(monster->flags & _monster_responding_to_target_command_flag))
	{
		if (mode == _target_scan_periodic || mode == _target_scan_becoming_idle) match_index = NONE;
	}
	const monster_data *match = match_index != NONE ? try_get_monster_data(match_index) : nullptr;
	const bool under_media = (object->flags & _object_wholly_under_media_flag) != 0;
	const world_point2d origin2d = to_point2d(origin);

	int16_t best_index = NONE;
	int32_t best_score = 0;
	world_distance best_distance = 0;
	uint64_t best_bound = 0; // nearness_bound(best_distance)
	const uint64_t critical_bound = nearness_bound(definition->critical_distance);
	// A candidate met again (allies in a crowd stand for the same enemy) has
	// the same score and distance as the first time, which can never replace
	// the best: it is looked at once. Not so where a unit closing on its
	// target takes a nearer candidate of a lower score after a death: the
	// best may then fall below one met before, which is weighed again.
	uint64_t seen[(MAXIMUM_MONSTERS_PER_MAP + 63) / 64] = {};
	const bool closes_on_target = (monster->flags & _monster_should_close_on_target_flag) != 0;
	const alliance_of_unit alliance = alliance_of(monster);
	const bool passes_over_match = mode == _target_scan_target_died || mode == _target_scan_second_target_died;
	const bool becoming_idle = mode == _target_scan_becoming_idle;
	const int16_t unit_type = monster->unit_type;
	const uint32_t visible_media_flags = under_media ? uint32_t(_object_wholly_under_media_flag) : 0;
	// try_get_monster_data and get_object_data with the arrays read once: a
	// scan makes and frees no unit and no object.
	monster_data *const units = static_cast<monster_data *>(monster_data_array->data);
	const uint16_t unit_limit = units && monster_data_array->count > 0 ? uint16_t(monster_data_array->count) : uint16_t(0);
	auto unit_at = [units, unit_limit](int16_t index) -> monster_data * {
		if (uint16_t(index) >= unit_limit) return nullptr; // a negative index too
		monster_data *unit = units + index;
		return unit->identifier ? unit : nullptr;
	};
	const object_table_view objects = view_object_table();
	// The facing rule's scan and the others are laid out apart: the rule
	// is the same for every candidate of a scan.
	auto scan = [&](auto facing) {
		constexpr bool facing_rule = decltype(facing)::value;
		const bool once = !(facing_rule && closes_on_target);
		for_each_unit_object_in_box(box, [&](int16_t, object_data *scanned) {
			// 3. The candidates: visible_unit_of and the media test at once
			// (the walk passes unit objects only).
			if ((scanned->flags & (_object_is_invisible_flag | _object_wholly_under_media_flag)) != visible_media_flags) return;
			int16_t candidate_index = scanned->owner_index;
			monster_data *candidate = unit_at(candidate_index);
			if (!candidate || (candidate->flags & _monster_has_left_the_mesh_flag)) return;
			const object_data *candidate_object = scanned;
			if (allied_with(alliance, candidate))
			{
				// has_target_index, neither of the two flags, the same type.
				constexpr uint32_t stands_for_target_flags =
					_monster_has_valid_target_index_flag | _monster_responding_to_target_command_flag | _monster_needs_to_retreat_flag;
				if ((candidate->flags & stands_for_target_flags) != _monster_has_valid_target_index_flag
					|| candidate->target_monster_index == NONE || candidate->unit_type != unit_type)
				{
					return;
				}
				candidate_index = candidate->target_monster_index;
				// A target met already passed every test below (the visit
				// frees and moves nothing), so it is passed over before its
				// records are looked up again.
				if (once && uint16_t(candidate_index) < MAXIMUM_MONSTERS_PER_MAP && (seen[candidate_index >> 6] >> (candidate_index & 63)) & 1)
					return;
				candidate = unit_at(candidate_index);
				if (!candidate) return;
				candidate_object = objects.at(candidate->object_index);
				if (!candidate_object) return;
			}
			else if (becoming_idle)
			{
				return;
			}
			if (candidate_index == monster_index || candidate_index == NONE) return;
			if (passes_over_match && candidate_index == match_index) return;
			if (candidate_index < 0 || candidate_index >= MAXIMUM_MONSTERS_PER_MAP) return;
			uint64_t &seen_word = seen[candidate_index >> 6];
			const uint64_t seen_bit = uint64_t(1) << (candidate_index & 63);
			if (once && (seen_word & seen_bit)) return;
			seen_word |= seen_bit;

			// 4. The distance, longer away from the unit's desired facing.
			// Without that rule the plain distance is only compared with limits
			// until the candidate becomes the best: its square root waits till then.
			const world_point2d candidate_point = to_point2d(candidate_object->location.position);
			const origin_distance plain = measure_origin_distance(&candidate_point, &origin2d);
			const bool type_matches = match && candidate->type == match->type;
			const bool targets_unit = has_target_index(candidate) && candidate->target_monster_index == monster_index;
			if (facing_rule && best_index != NONE)
			{
				// The facing rule only lengthens the distance, so a candidate
				// whose plain distance is no shorter than the best's and whose
				// score cannot pass the best's cannot replace it: its direction
				// is not asked.
				if (candidate->extra_flags & _monster_cannot_be_autotargeted_extra_flag) return;
				const bool may_be_critical = plain.square < critical_bound;
				const int32_t highest_score = int32_t(type_matches) + int32_t(may_be_critical)
					+ int32_t(targets_unit && (type_matches || may_be_critical || !match));
				if (highest_score <= best_score && !(plain.square < best_bound)) return;
			}
			world_distance distance = 0;
			if constexpr (facing_rule)
			{
				distance = distance2d(&candidate_point, &origin2d);
				const angle direction = arctangent(candidate_point.x - object->location.position.x, candidate_point.y - object->location.position.y);
				const int32_t difference = std::abs(int32_t(monster->desired_yaw) - int32_t(direction));
				if (difference > 4096)
				{
					distance += distance / 8;
					if (difference > 8192)
					{
						distance += distance / 6;
						if (difference > 16384) distance += distance / 4;
					}
				}
			}
			auto closer_than = [&](int32_t limit, uint64_t bound) { // distance < limit, bound its nearness_bound
				return facing_rule ? distance < limit : plain.square < bound;
			};
			auto final_distance = [&] { return facing_rule ? distance : distance2d(&candidate_point, &origin2d); };

			// 5. The score.
			int32_t score = 0;
			if (type_matches) score += 1;
			if (closer_than(definition->critical_distance, critical_bound)) score += 1;
			if ((score > 0 || !match) && targets_unit) score += 1;

			// 6. The best.
			if (best_index == NONE)
			{
				best_index = candidate_index, best_score = score, best_distance = final_distance();
				best_bound = nearness_bound(best_distance);
				return;
			}
			if (candidate->extra_flags & _monster_cannot_be_autotargeted_extra_flag) return;
			bool replaces = score > best_score || (score == best_score && closer_than(best_distance, best_bound));
			if (facing_rule && (monster->flags & _monster_should_close_on_target_flag) && closer_than(best_distance, best_bound) && (!match || type_matches))
			{
				replaces = true;
			}
			if (replaces)
			{
				best_index = candidate_index, best_score = score, best_distance = final_distance();
				best_bound = nearness_bound(best_distance);
			}
		});
	};
	if (version() >= 1301 && mode == _target_scan_target_died) scan(std::true_type());
	else scan(std::false_type());
	return best_index;
}

// ---------------------------------------------------------------- switching targets

namespace {

// Step 4 of the switch: whether the unit retreats from the candidate.
bool switch_retreats(const monster_data *monster, const monster_definition *definition, const monster_data *candidate, bool had_target)
{
	if (version() >= 1701 && (monster->extra_flags & (_monster_is_confused_extra_flag | _monster_is_berserk_extra_flag))) return false;
	const bool needs_to_retreat = (monster->flags & _monster_needs_to_retreat_flag) != 0;
	switch (definition->monster_class)
	{
	case _monster_class_melee:
	case _monster_class_special:
		return monster_class_of(candidate) == _monster_class_suicide
			|| ((definition->hack_flags & _hack_mixes_missile_melee_behaviour_flag) && needs_to_retreat);
	case _monster_class_missile:
		return false;
	case _monster_class_suicide:
		if (had_target
			|| ((monster->flags & _monster_standing_ground_flag) && game_option(_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag)))
		{
			return needs_to_retreat;
		}
		return true;
	case _monster_class_harmless:
	case _monster_class_ambient_life:
	case _monster_class_invisible_observer:
		return true;
	default:
		vhalt();
		return false;
	}
}

// The unit's answer of yes: a melee unit that does not close stays put as
// if ordered.
bool answer_yes(monster_data *monster, const monster_definition *definition)
{
	if (version() >= 1401 && definition->monster_class == _monster_class_melee && (definition->hack_flags & _hack_doesnt_close_on_target_flag))
	{
		monster->flags |= _monster_responding_to_command_flag;
	}
	return true;
}

bool already_targets(const monster_data *monster, int16_t candidate_index)
{
	return has_target_index(monster) && monster->target_monster_index == candidate_index;
}

} // namespace

bool try_and_switch_target_indexes(int16_t monster_index, int16_t candidate_index, uint16_t flags)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	object_data *object = object_of(monster);
	monster_data *candidate = try_get_monster_data(candidate_index);
	const object_data *candidate_object = object_of(candidate);
	if (!monster || !definition || !object || !candidate || !candidate_object) return false;

	// 1. Units that do not look for targets and units with a deferred target.
	if (version() >= 1301)
	{
		if ((monster->extra_flags & _monster_does_not_autotarget_extra_flag) && !(monster->flags & _monster_responding_to_target_command_flag))
		{
			return false;
		}
		if (monster->deferred_target_index != NONE) return false;
	}

	// 2. Confusion, allies and orders keep things as they are.
	if ((monster->extra_flags & _monster_is_confused_extra_flag) || monsters_are_allied(monster, candidate)
		|| ((monster->flags & _monster_responding_to_command_flag) && !(flags & _switch_target_command_override_flag)))
	{
		return already_targets(monster, candidate_index) ? answer_yes(monster, definition) : false;
	}

	// 3. A current target is kept unless the candidate is clearly better.
	const monster_data *target = target_of(monster);
	if (target)
	{
		if (monster->target_monster_index == candidate_index) return answer_yes(monster, definition);
		const bool failed = (monster->extra_flags & _monster_failed_to_attack_extra_flag) != 0;
		const bool responding_to_target = (monster->flags & _monster_responding_to_target_command_flag) != 0;
		const bool case_a = definition->monster_class == _monster_class_missile
			? failed && !responding_to_target
			: failed && (flags & _switch_target_close_range_flag) && candidate->type == target->type;
		const bool candidate_targets_unit = has_target_index(candidate) && candidate->target_monster_index == monster_index;
		const bool target_targets_unit = has_target_index(target) && target->target_monster_index == monster_index;
		const bool case_b = !(monster->flags & _monster_target_has_caused_melee_damage_flag)
			&& !(responding_to_target && !(flags & _switch_target_command_override_flag) && candidate->type != target->type)
			&& candidate_targets_unit && !target_targets_unit;
		bool switches = case_a;
		if (!switches && case_b)
		{
			const object_data *target_object = object_of(target);
			if (!target_object) switches = true;
			else if (flags & _switch_target_close_range_flag)
			{
				if (!(definition->flags & _monster_concentrates_on_single_attacker_flag)) switches = true;
				else
				{
					const angle facing = object->location.yaw;
					const angle to_candidate = arctangent(candidate_object->location.position.x - object->location.position.x,
						candidate_object->location.position.y - object->location.position.y);
					const angle to_target = arctangent(target_object->location.position.x - object->location.position.x,
						target_object->location.position.y - object->location.position.y);
					switches = angular_difference(facing, to_target) - angular_difference(facing, to_candidate)
						> TRY_AND_SWITCH_TARGET_ANGULAR_DIFFERENCE_THRESHHOLD;
				}
			}
			else
			{
				switches = object_distance2d(object, target_object) - object_distance2d(object, candidate_object)
					> TRY_AND_SWITCH_TARGET_DISTANCE_THRESHHOLD;
			}
		}
		if (!switches) return false;
	}

	// 4. Whether to retreat from it.
	const bool had_valid_target = (monster->flags & _monster_has_valid_target_flag) != 0;
	const bool had_failed = (monster->extra_flags & _monster_failed_to_attack_extra_flag) != 0;
	const bool retreats = switch_retreats(monster, definition, candidate, target != nullptr);

	// 5. The switch.
	object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
	monster->extra_flags &= ~(_monster_failed_to_attack_extra_flag | _monster_chain_lightning_prevention_extra_flag);
	monster->target_monster_index = candidate_index;
	monster->flags &= ~(_monster_has_obstructed_path_flag | _monster_in_proximity_to_target_flag | _monster_did_not_get_targeting_solution_flag
		| _monster_is_retreating_flag | _monster_was_stopped_flag | _monster_will_use_special_ability_flag | _monster_is_using_special_ability_flag
		| _monster_target_has_caused_melee_damage_flag);
	monster->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_needs_new_path_flag
		| _monster_attack_was_aborted_flag;
	if (version() >= 1401 && definition->monster_class == _monster_class_melee && (definition->hack_flags & _hack_doesnt_close_on_target_flag))
	{
		monster->flags |= _monster_responding_to_command_flag;
	}
	if (retreats) monster->flags |= _monster_needs_to_retreat_flag;
	else monster->flags &= ~_monster_needs_to_retreat_flag;

	// 6. The unit's neighbours of its team and class join in.
	if ((flags & _switch_target_activate_adjacents_flag) && (!had_valid_target || had_failed) && !retreats
		&& definition->monster_class != _monster_class_ambient_life)
	{
		const int32_t w = definition->warning_distance;
		const int32_t side = 2 * (w / WORLD_ONE) + 1;
		int32_t x0 = (object->location.position.x - w) / WORLD_ONE, y0 = (object->location.position.y - w) / WORLD_ONE;
		x0 = std::max<int32_t>(0, std::min<int32_t>(x0, get_mesh_width() - side));
		y0 = std::max<int32_t>(0, std::min<int32_t>(y0, get_mesh_height_in_cells() - side));
		const cell_box box = clip_cell_box(x0, y0, side, side);
		for_each_unit_object_in_box(box, [&](int16_t, object_data *neighbour_object) {
			monster_data *neighbour = visible_unit_of(neighbour_object);
			if (!neighbour || neighbour_object->owner_index == monster_index) return;
			if (neighbour->owner_team_index != monster->owner_team_index || (neighbour->flags & _monster_was_stopped_flag)) return;
			const monster_definition *neighbour_definition = definition_of(neighbour);
			if (!neighbour_definition || neighbour_definition->monster_class != definition->monster_class) return;
			if (version() >= 1301 && neighbour_definition->monster_class != _monster_class_melee)
			{
				const world_point2d neighbour_point = to_point2d(neighbour_object->location.position);
				const world_point2d candidate_point = to_point2d(candidate_object->location.position);
				const origin_distance distance = measure_origin_distance(&neighbour_point, &candidate_point);
				if (!nearer_than(distance, neighbour_definition->activation_distance + neighbour_definition->critical_distance)) return;
			}
			try_and_switch_target_indexes(neighbour_object->owner_index, candidate_index, 0);
		});
	}
	return true;
}

// ---------------------------------------------------------------- ranges

world_distance linear_distance_to_enemy(int16_t monster_index)
{
	const monster_data *monster = get_monster_data(monster_index);
	const object_data *object = object_of(monster);
	if (!object) return NO_ENEMY_DISTANCE;
	const monster_data *enemy = target_of(monster);
	if (!enemy) enemy = try_get_monster_data(monster->aggressor_monster_index);
	const object_data *enemy_object = object_of(enemy);
	if (!enemy || !enemy_object || monsters_are_allied(monster, enemy)
		|| (enemy->extra_flags & (_monster_is_invisible_extra_flag | _monster_immobile_extra_flag)))
	{
		return NO_ENEMY_DISTANCE;
	}
	const monster_data *target = target_of(monster);
	if (target && (target->extra_flags & _monster_immobile_extra_flag)) return NO_ENEMY_DISTANCE;
	return object_distance2d(object, enemy_object);
}

namespace {

// get_monster_attack_definition and choose_monster_attack_index for the
// records the caller holds.
const monster_attack_definition *attack_definition_of(const monster_data *monster, const monster_definition *definition, int16_t attack_index);
// `target_feet`, when given, is target_location_of's point of mode 0 and
// no ticks ahead, as the caller has just found it.
int16_t choose_attack_index(int16_t monster_index, monster_data *monster, const monster_definition *definition, const object_data *object,
	int16_t mode, const world_point3d *target_feet = nullptr);

} // namespace

int32_t linear_distance_to_best_point_of_attack(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!monster || !definition || !object) return 0;
	if (!(monster->flags & (_monster_has_valid_target_location_flag | _monster_has_valid_target_index_flag))) return 0;

	// 1. The range to the target's feet where it will be.
	world_point3d target_feet;
	const object_data *target_object = target_location_now(monster, &target_feet, 0);
	world_point3d target_point = target_feet;
	lead_target_location(target_object, &target_point, monster->attack_timer);
	const world_point2d own = to_point2d(object->location.position), target2d = to_point2d(target_point);
	const world_distance range = distance2d(&own, &target2d);
	if (range < PROXIMITY_TO_TARGET_DISTANCE) monster->flags |= _monster_in_proximity_to_target_flag;
	else monster->flags &= ~_monster_in_proximity_to_target_flag;

	// 2. Retreating.
	if (monster->flags & _monster_needs_to_retreat_flag)
	{
		const monster_data *target = target_of(monster);
		const monster_definition *target_definition = definition_of(target);
		if (!target || !target_definition) return RETREAT_FROM_TARGET;
		if (range >= target_definition->longest_range)
		{
			monster->flags &= ~_monster_is_retreating_flag;
			return 0;
		}
		return RETREAT_FROM_TARGET;
	}

	// 3-4. The best possible attack and its reach.
	// The range test's flag changed since: the target's point does not read it.
	const int16_t attack_index = choose_attack_index(monster_index, monster, definition, object, _choose_best_possible_attack, &target_feet);
	if (attack_index == NONE) return 0;
	const monster_attack_definition *attack = attack_definition_of(monster, definition, attack_index);
	int32_t minimum = attack->minimum_range;
	const int32_t height_difference = object->location.position.z - target_point.z;
	const int32_t maximum = height_adjusted_maximum_range(attack, definition, height_difference);
	if (lobs_at_higher_target(attack, height_difference, range) && attack->initial_velocity_lower_bound != 0)
	{
		const projectile_definition *projectile = get_projectile_definition(attack->projectile_type);
		if (projectile && !(projectile->flags & (_projectile_is_melee_attack_flag | _projectile_is_lightning_flag))
			&& !(get_object_definition(projectile->object_type)->flags & _maintains_constant_height_above_ground_flag))
		{
			minimum = 0;
		}
	}

	// 5. The verdict.
	if (range < minimum) return range - minimum;
	if (range >= maximum && wrap_sub(range, wrap_mul(monster->attack_timer, monster->base_movement_speed)) >= minimum) return range - maximum;
	monster->path_destination = own;
	return 0;
}

bool monster_wants_to_charge(int16_t monster_index, world_distance distance)
{
	const monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition) return false;
	const int32_t reach = int32_t(definition->terrain_costs[CHARGE_TERRAIN_COST_BYTE]) * WORLD_ONE;
	if (distance >= reach) return false;
	bool extends;
	if (version() < 1710) extends = version() <= 1600 || (definition->flags & _monster_can_extend_charge_duration_flag);
	else extends = !(definition->flags & _monster_has_limited_charge_duration_flag);
	return extends || has_target_index(monster) || distance < reach / 4;
}

// ---------------------------------------------------------------- attacks

const monster_attack_definition *get_monster_attack_definition(int16_t monster_index, int16_t attack_index)
{
	const monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition) return get_default_monster_attack_definition();
	return attack_definition_of(monster, definition, attack_index);
}

namespace {

const monster_attack_definition *attack_definition_of(const monster_data *monster, const monster_definition *definition, int16_t attack_index)
{
	if (attack_index == ARTIFACT_ATTACK_INDEX)
	{
		if (const artifact_definition *artifact = artifact_in_hand(monster))
		{
			vassert(artifact->flags & _artifact_overrides_owner_attack_flag, "artifact_definition->flags&_artifact_overrides_owner_attack_flag");
			return &artifact->override_attack;
		}
		return &definition->attacks[0];
	}
	if (version() >= 1601)
	{
		const int16_t count = int16_t(std::clamp<int16_t>(definition->number_of_attacks, 1, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER));
		if (attack_index < 0) attack_index = 0;
		else if (attack_index >= count) attack_index = int16_t(count - 1);
	}
	else if (attack_index < 0 || attack_index >= MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER)
	{
		// The slot is used unchanged; one outside the record reads attack 0.
		attack_index = 0;
	}
	return &definition->attacks[attack_index];
}

// validate_monster_attack_use for the unit's record, definition and attack
// record, as the caller already holds them.
bool attack_use_is_valid(const monster_data *monster, const monster_definition *definition, const monster_attack_definition *attack)
{
	if ((attack->flags & _monster_attack_uses_carried_projectile_flag) && monster->carrying_object_index == NONE) return false;
	if (attack->flags & _monster_attack_uses_ammunition_flag)
	{
		if (attack->repetitions >= 0)
		{
			if (monster->ammunition_count <= 0) return false;
		}
		else
		{
			if (monster->ammunition_count > 0 && !(attack->flags & _monster_attack_is_special_ability_flag)) return false;
			if (version() == 1300 && monster->ammunition_count <= 0) return false;
		}
	}
	if (attack->mana_cost > 0 && monster->mana < attack->mana_cost) return false;
	if (attack->mana_cost < 0 && version() > 1300 && int32_t(monster->mana) - attack->mana_cost > definition->maximum_mana) return false;
	return true;
}

} // namespace

bool validate_monster_attack_use(int16_t monster_index, int16_t attack_index)
{
	const monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition) return false;
	return attack_use_is_valid(monster, definition, attack_definition_of(monster, definition, attack_index));
}

int16_t get_monster_attack_sequence_index(const monster_attack_definition *attack, angle pitch)
{
	uint16_t wanted = _sequence_normal_flag;
	if (pitch >= 4096 && pitch <= 32767) wanted = _sequence_elevated_flag;
	else if (pitch >= 32768 && pitch <= 64511) wanted = _sequence_declinated_flag;
	int16_t sequences[NUMBER_OF_ATTACK_SEQUENCES];
	int16_t count = 0;
	auto collect = [&](uint16_t flag) {
		for (const monster_attack_sequence &sequence : attack->sequences)
		{
			if (sequence.sequence_index != NONE && (sequence.flags & flag)) sequences[count++] = sequence.sequence_index;
		}
	};
	collect(wanted);
	if (count == 0 && wanted != _sequence_normal_flag) collect(_sequence_normal_flag);
	if (count == 0)
	{
		vassert(count > 0, "valid_sequence_count>0");
		return 0;
	}
	return sequences[vael_random() % uint16_t(count)];
}

namespace {

enum : int16_t
{
	_range_inside,
	_range_below_minimum,
	_range_beyond_maximum
};

// What choose_monster_attack_index knows of its target.
struct attack_choice
{
	int16_t monster_index;
	monster_data *monster;
	const monster_definition *definition;
	const object_data *object;
	int16_t mode;
	world_distance distance;
	int32_t height_difference;
	bool undead, giant, flying;
	const monster_data *target;
	int16_t preferred; // NONE none
	bool ground_point;
	bool special_only;
};

// Whether a non-primary attack (or the artifact's exclusivity) counts for
// the unit's class in this mode.
bool class_allows_secondary(const attack_choice &choice)
{
	const bool closes = (choice.monster->flags & _monster_should_close_on_target_flag) != 0;
	switch (choice.definition->monster_class)
	{
	case _monster_class_missile: return closes;
	case _monster_class_melee: return !(closes && choice.mode == _choose_best_possible_attack);
	default: return true;
	}
}

// Step 4 for one attack: NONE when it does not count, else its range verdict.
int16_t evaluate_attack(const attack_choice &choice, const monster_attack_definition *attack, int16_t attack_index)
{
	const bool special = (attack->flags & _monster_attack_is_special_ability_flag) != 0;
	const bool reflexive = (attack->flags & _monster_attack_is_reflexive_flag) != 0;
	int16_t verdict = _range_inside;
	switch (choice.mode)
	{
	case _choose_special_ability:
		if (!special) return NONE;
		break;
	case _choose_reflexive_special_ability:
		if (!(special && reflexive)) return NONE;
		break;
	default:
	{
		int32_t minimum = attack->minimum_range;
		int32_t maximum = attack->maximum_range;
		if (!(choice.definition->hack_flags & _hack_missile_attack_ignores_height_flag))
		{
			maximum = height_adjusted_maximum_range(attack, choice.definition, choice.height_difference);
		}
		if (lobs_at_higher_target(attack, choice.height_difference, choice.distance)) minimum = 0;
		int32_t distance = choice.distance;
		if (choice.mode == _choose_best_immediate_attack && (choice.monster->flags & _monster_is_retreating_flag))
		{
			const int32_t speed = choice.target ? choice.target->base_movement_speed : choice.monster->base_movement_speed;
			const int32_t turn_ticks = choice.definition->turning_speed ? 32768 / choice.definition->turning_speed + RETREAT_TURN_TICKS
																		 : int32_t(RETREAT_TURN_TICKS);
			distance -= int16_t(wrap_mul(speed, turn_ticks));
		}
		if (distance < minimum) verdict = _range_below_minimum;
		else if (distance > maximum) verdict = _range_beyond_maximum;
		if (choice.preferred != NONE && attack_index != choice.preferred) return NONE;
		if (choice.target && (choice.target->extra_flags & _monster_is_confused_extra_flag))
		{
			const projectile_definition *projectile = get_projectile_definition(attack->projectile_type);
			if (projectile && (projectile->damage.flags & _damage_can_cause_confusion_flag)) return NONE;
		}
		if (choice.special_only != special) return NONE;
		if (!(attack->flags & _monster_attack_is_primary_flag) && !class_allows_secondary(choice)) return NONE;
		if (choice.mode == _choose_best_immediate_attack && verdict != _range_inside) return NONE;
		if (!attack_suits_target(attack, choice.giant, choice.flying, choice.undead)) return NONE;
		break;
	}
	}
	if (choice.ground_point)
	{
		const bool special_chosen_while_not_attacking = special && choice.mode == _choose_special_ability
			&& choice.monster->action != _monster_action_attacking;
		if (reflexive && !(version() >= 1720 && special_chosen_while_not_attacking)) return NONE;
		const projectile_definition *projectile = get_projectile_definition(attack->projectile_type);
		if (projectile && (projectile->flags & _projectile_centered_on_target_flag) && (projectile->flags & _projectile_is_melee_attack_flag)
			&& !(version() != 1300 && special_chosen_while_not_attacking))
		{
			return NONE;
		}
	}
	// The attack record is the unit's own attack_index or the artifact's
	// override (choose_monster_attack_index passes nothing else), which is
	// what get_monster_attack_definition returns for that index.
	if (!attack_use_is_valid(choice.monster, choice.definition, attack)) return NONE;
	return verdict;
}

// Step 2: the closest-range attack the unit prefers.
int16_t preferred_closest_range_attack(const attack_choice &choice)
{
	int16_t preferred = NONE, primary = NONE;
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER; ++index)
	{
		const monster_attack_definition *attack = &choice.definition->attacks[index];
		if (attack->maximum_range <= 0) continue;
		if (attack->flags & (_monster_attack_is_reflexive_flag | _monster_attack_is_special_ability_flag)) continue;
		if (!attack_suits_target(attack, choice.giant, choice.flying, choice.undead)) continue;
		if (!validate_monster_attack_use(choice.monster_index, index)) continue;
		const monster_attack_definition *best = preferred != NONE ? &choice.definition->attacks[preferred] : nullptr;
		if (best && (best->flags & _monster_attack_is_primary_flag) && attack->maximum_range >= best->maximum_range) continue;
		if ((attack->flags & _monster_attack_is_primary_flag)
			&& (primary == NONE || attack->minimum_range < choice.definition->attacks[primary].minimum_range))
		{
			primary = index;
		}
		if (!best || attack->maximum_range < best->maximum_range) preferred = index;
	}
	if (preferred == NONE) return 0;
	if (!(choice.definition->attacks[preferred].flags & _monster_attack_is_primary_flag))
	{
		const int16_t fallback = primary != NONE ? primary : int16_t(0);
		if (choice.distance >= choice.definition->attacks[fallback].minimum_range) preferred = fallback;
	}
	return preferred;
}

} // namespace

int16_t choose_monster_attack_index(int16_t monster_index, int16_t mode)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!monster || !definition || !object) return NONE;
	return choose_attack_index(monster_index, monster, definition, object, mode);
}

namespace {

int16_t choose_attack_index(int16_t monster_index, monster_data *monster, const monster_definition *definition, const object_data *object,
	int16_t mode, const world_point3d *target_feet)
{
	attack_choice choice = {};
	choice.monster_index = monster_index;
	choice.monster = monster;
	choice.definition = definition;
	choice.object = object;
	choice.mode = mode;
	choice.preferred = NONE;
	choice.ground_point = (monster->flags & _monster_has_valid_target_flag) && (monster->flags & _monster_has_valid_target_location_flag);
	choice.special_only = (monster->flags & _monster_will_use_special_ability_flag) != 0;

	// 1. The distance to the target's feet, and what the target is.
	const bool ranged_mode = mode == _choose_best_possible_attack || mode == _choose_best_immediate_attack;
	if (ranged_mode && (monster->flags & (_monster_has_valid_target_location_flag | _monster_has_valid_target_index_flag)))
	{
		world_point3d target_point;
		if (target_feet) target_point = *target_feet;
		else target_location_of(monster, &target_point, 0, 0);
		const world_point2d own = to_point2d(object->location.position), target2d = to_point2d(target_point);
		choice.distance = distance2d(&own, &target2d);
		choice.height_difference = object->location.position.z - target_point.z;
		choice.target = target_of(monster);
		if (const monster_definition *target_definition = definition_of(choice.target))
		{
			choice.undead = (target_definition->flags & _monster_is_undead_flag) != 0;
			choice.giant = (target_definition->flags & _monster_is_giant_sized_flag) != 0;
			choice.flying = (target_definition->flags & _monster_flies_flag) != 0;
		}
	}

	// 2. The closest-range rule.
	if (version() >= 1301 && ranged_mode && (monster->extra_flags & _monster_should_use_closest_range_attack_extra_flag))
	{
		choice.preferred = preferred_closest_range_attack(choice);
	}

	int16_t answer = NONE;
	int16_t answer_verdict = NONE;
	auto consider = [&](const monster_attack_definition *attack, int16_t attack_index) -> bool {
		const int16_t verdict = evaluate_attack(choice, attack, attack_index);
		if (verdict == NONE) return false;
		if (mode == _choose_best_possible_attack && verdict == _range_below_minimum && answer_verdict == _range_beyond_maximum) return false;
		answer = attack_index;
		answer_verdict = verdict;
		return !ranged_mode || verdict == _range_inside;
	};

	// 3. The artifact in hand.
	if (const artifact_definition *artifact = artifact_in_hand(monster))
	{
		const object_data *item = get_object_data(monster->carrying_object_index);
		const bool has_charges = (item && item->state > 0) || artifact->initial_charges_lower_bound == 0;
		if ((artifact->flags & _artifact_overrides_owner_attack_flag) && has_charges && artifact_restriction_allows(artifact, monster))
		{
			if (consider(&artifact->override_attack, ARTIFACT_ATTACK_INDEX)) return answer;
			if (version() >= 1511 && (artifact->flags & _artifact_override_attack_hides_other_monster_attacks_flag) && class_allows_secondary(choice))
			{
				return answer;
			}
		}
	}

	// 4. The unit's own attacks.
	const int16_t count = std::clamp<int16_t>(definition->number_of_attacks, 0, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	for (int16_t index = 0; index < count; ++index)
	{
		if (consider(&definition->attacks[index], index)) return answer;
	}
	return answer;
}

} // namespace

// ---------------------------------------------------------------- leading a chased target

bool aim_monster(int16_t monster_index, int16_t target_monster_index, world_point2d *intersection)
{
	const monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	const monster_data *target = try_get_monster_data(target_monster_index);
	const object_data *target_object = object_of(target);
	if (!definition || !object || !target_object || !intersection) return false;

	const int32_t offset_x = target_object->location.position.x - object->location.position.x;
	const int32_t offset_y = target_object->location.position.y - object->location.position.y;

	// 1. Whether the target's velocity counts (the cells around a target
	// that stands still are not looked at: its velocity is none either way).
	int32_t vx = 0, vy = 0;
	const bool target_moves = target_object->location.velocity.i != 0 || target_object->location.velocity.j != 0;
	if (target_moves && offset_x < MINIMUM_DISTANCE_TO_LEAD_TARGET && offset_y < MINIMUM_DISTANCE_TO_LEAD_TARGET)
	{
		const int32_t cell_x = target_object->location.position.x / WORLD_ONE, cell_y = target_object->location.position.y / WORLD_ONE;
		const cell_box box = clip_cell_box(cell_x - LEAD_TARGET_MODEL_CELLS / 2, cell_y - LEAD_TARGET_MODEL_CELLS / 2, LEAD_TARGET_MODEL_CELLS,
			LEAD_TARGET_MODEL_CELLS);
		const mesh_cell *cells = get_mesh_cells();
		bool model = false;
		int32_t impassable = 0;
		for (int32_t y = box.y0; cells && y < box.y1; ++y)
		{
			for (int32_t x = box.x0; x < box.x1; ++x)
			{
				const mesh_cell *cell = &cells[x + y * get_mesh_width()];
				if (cell->model_index != NONE) model = true;
				const uint16_t terrain0 = uint16_t(1u << cell_terrain_type(cell, 0)), terrain1 = uint16_t(1u << cell_terrain_type(cell, 1));
				if ((target->terrain_impassability_flags & terrain0) || (target->terrain_impassability_flags & terrain1)) ++impassable;
			}
		}
		if (!model && impassable <= MAXIMUM_IMPASSABLE_LEAD_CELLS)
		{
			vx = target_object->location.velocity.i;
			vy = target_object->location.velocity.j;
			if (version() >= 1301 && ((definition->flags & _monster_allows_projectiles_to_pass_through_flag) || version() > 1600))
			{
				vx -= vx / 2;
				vy -= vy / 2;
			}
		}
	}

	// 2. Too far to lead.
	if (offset_x > MAXIMUM_AIM_MONSTER_DISTANCE - 1 || offset_x < -(MAXIMUM_AIM_MONSTER_DISTANCE - 1)
		|| offset_y > MAXIMUM_AIM_MONSTER_DISTANCE - 1 || offset_y < -(MAXIMUM_AIM_MONSTER_DISTANCE - 1))
	{
		return false;
	}

	// 3. Where the unit running at its speed meets the target.
	const int64_t g = monster->base_movement_speed;
	const int64_t dx = offset_x / LEAD_SCALE, dy = offset_y / LEAD_SCALE;
	const int64_t h = 2 * (vx * dx + vy * dy);
	const int64_t l = int64_t(vx) * vx + int64_t(vy) * vy;
	const int64_t disc = h * h + 4 * (g * g - l) * (dx * dx + dy * dy);
	if (disc < 0 || l == g * g) return false;
	const int64_t root = floor_isqrt64(disc);
	const int64_t denominator = 2 * (l - g * g);
	const int64_t first = (root - h) / denominator, second = (-h - root) / denominator;
	const int64_t chosen = (first < 0 || (second >= 0 && second <= first)) ? second : first;
	if (chosen <= 0) return false;
	int64_t time = LEAD_SCALE * chosen;
	if (time >= LEAD_TIME_CAP) time = MAXIMUM_AIM_MONSTER_TIME;
	const int64_t x = target_object->location.position.x + vx * time, y = target_object->location.position.y + vy * time;
	const int64_t limit_x = int64_t(get_mesh_width()) * WORLD_ONE - 1, limit_y = int64_t(get_mesh_height_in_cells()) * WORLD_ONE - 1;
	intersection->x = world_distance(std::clamp<int64_t>(x, 0, std::max<int64_t>(0, limit_x)));
	intersection->y = world_distance(std::clamp<int64_t>(y, 0, std::max<int64_t>(0, limit_y)));
	return true;
}

// ---------------------------------------------------------------- special abilities

int16_t get_monster_special_ability_mode(int16_t monster_index, int16_t *prompt_string_list_index)
{
	if (prompt_string_list_index) *prompt_string_list_index = NONE;
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition) return NONE;
	const int16_t attack_index = choose_monster_attack_index(monster_index, _choose_special_ability);
	if (attack_index == NONE) return NONE;
	if (prompt_string_list_index)
	{
		const artifact_definition *artifact = artifact_in_hand(monster);
		*prompt_string_list_index = attack_index == ARTIFACT_ATTACK_INDEX && artifact ? artifact->special_ability_string_list_index
																					  : definition->special_ability_string_list_index;
	}
	const monster_attack_definition *attack = get_monster_attack_definition(monster_index, attack_index);
	return (attack->flags & _monster_attack_is_reflexive_flag) ? int16_t(_special_ability_immediate) : int16_t(_special_ability_any_target);
}

bool special_ability_can_be_used_against_friendlies(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition) return false;
	if (version() >= 1501)
	{
		const int16_t attack_index = choose_monster_attack_index(monster_index, _choose_special_ability);
		if (attack_index == NONE) return false;
		const monster_attack_definition *attack = get_monster_attack_definition(monster_index, attack_index);
		return (attack->flags & _monster_attack_is_special_ability_flag)
			&& (attack->extra_flags & _monster_attack_can_be_used_against_friendlies_extra_flag);
	}
	const int16_t count = std::clamp<int16_t>(definition->number_of_attacks, 0, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	for (int16_t index = 0; index < count; ++index)
	{
		if (definition->attacks[index].extra_flags & _monster_attack_can_be_used_against_friendlies_extra_flag) return true;
	}
	return false;
}

void set_monster_action_holding_for_attack(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	if (version() >= 1710) set_monster_action(monster_index, _monster_action_holding_for_attack, 0);
	else monster->action = _monster_action_holding_for_attack;
}
