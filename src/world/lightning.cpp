// lightning: the strikes' course, scars and damage.
//
// State: `lightning_data_array` (the "lightning data" datum array with its
// lightning_globals: declared for the run, emptied for every map) and
// `lightning_module` (whether the kind is set up, for the run).
//
// The picture of a strike (build_lightning_surface_list: jitter, forks,
// reflections and shadows, all from local_random) is made by the
// renderer's scene builder, which is not part of this program yet; nothing
// here draws from local_random.
#include "lightning.h"

#include <algorithm>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "data_arrays.h"
#include "errors.h"
#include "mesh.h"
#include "objects.h"
#include "world_digest.h"

#include "lockstep.h"

// The codes follow the fields of lightning_definition in order: five 4-byte fields, the three
// sequence indexes, then sixteen 2-byte fields that run through the damage record to
// apparent_number_of_bolts. The last entry covers the three indexes that are set at load.
extern constexpr byte_swap_code lightning_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _2byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	6,
	_end_bs_array};
// The description must add up to the whole record: 20 + 6 + 32 + 6 = 64 bytes. A field added to or
// resized in lightning_definition needs the same change in the table, or the build stops here.
static_assert(byte_swap_description_size(lightning_definition_byte_swapping_data) == LIGHTNING_DEFINITION_SIZE);

namespace {

// Handed to the definition kind as its default initializer. Starting from a zeroed record leaves
// the flags at 0, so a default strike neither scars nor damages. Its velocity must not be 0, since
// postprocess_lightning refuses that value; 102 covers the default bolt length of 2560 in about 25
// ticks.
const lightning_definition default_lightning_definition = [] {
	lightning_definition definition{};
	definition.collection_reference_tag = NONE_TAG;
	definition.shock_duration = 90;
	definition.fade_duration = 90;
	definition.bolt_length = 2560;
	for (int16_t &sequence : definition.sequence_indexes) sequence = NONE;
	definition.velocity = 102;
	definition.scale = 255;
	definition.fork_segment_minimum = 2;
	definition.fork_segment_delta = 4;
	definition.fork_overlap_amount = 10;
	definition.main_bolt_overlap_amount = 20;
	definition.angular_limit = 12743;
	definition.damage.type = NONE;
	definition.apparent_number_of_bolts = 1;
	return definition;
}();

datum_globals lightning_data_array = {"lightning data", MAXIMUM_LIGHTNING_STRIKES_PER_MAP, int16_t(sizeof(lightning_data)),
	int16_t(sizeof(lightning_globals)), 0, NONE, 0, 0, nullptr, nullptr};

struct lightning_module_data
{
	bool initialized; // for the run
};

lightning_module_data lightning_module = {};

lightning_data *strike_at(int16_t index)
{
	return static_cast<lightning_data *>(try_and_get_datum(&lightning_data_array, index));
}

// n x a vael_random draw >> 16.
int32_t random_part(int32_t n)
{
	// The product is formed in 64 bits because n grows with the strike's length and could overflow
	// 32 bits before the shift. Each call takes one draw from the lock-step generator, even for n
	// = 0.
	return int32_t((int64_t(n) * vael_random()) >> 16);
}

// The identifier is compared as well as the slot, so a different object that has since taken the
// same slot does not count as the one the strike was tied to.
bool object_lives(int16_t index, int16_t identifier)
{
	const object_data *object = get_object_data(index);
	return object && object->identifier == identifier;
}

// Gives 0 for a missing definition, so callers test for 0 before dividing by the result.
int32_t strike_velocity(const lightning_definition *definition)
{
	return definition && definition->velocity ? definition->velocity : 0;
}

// The length-dependent fields, as a strike that follows its target keeps them.
void recalculate_following_fields(lightning_data *strike, const lightning_definition *definition)
{
	// Measured straight from start to end, not along the curve. With velocity 102 a length of 2560
	// gives a time_to_target of 25.
	const int32_t length = distance3d(&strike->start, &strike->end);
	const int32_t velocity = strike_velocity(definition);
	if (velocity == 0) log_message(VAEL_HERE, "assert: local_lightning->velocity!= 0");
	strike->time_to_target = velocity ? length / velocity : 0;
	strike->number_of_points = int16_t(length / (definition && definition->fade_duration < 1 ? LIGHTNING_POINT_SPACING_SHORT : LIGHTNING_POINT_SPACING_LONG));
}

// Does nothing for a strike that is already fading. update_lightning_endpoints calls this on each
// tick while a source or target is gone; restarting the clock every time would keep the fade from
// ever running out.
void start_fading(lightning_data *strike)
{
	if (strike->state == _lightning_fading) return;
	strike->state = _lightning_fading;
	strike->ticks_elapsed_in_state = 0;
}

// A lost source only starts the fade, and the end still follows a living target. A lost target
// leaves the end where it last was. The recalculation has to come after the end has moved, since
// time and point count derive from the new length.
void update_lightning_endpoints(lightning_data *strike, const lightning_definition *definition)
{
	if (strike->source_object_index != NONE && !object_lives(strike->source_object_index, strike->source_object_identifier)) start_fading(strike);
	if (strike->target_object_index == NONE) return;
	if (!object_lives(strike->target_object_index, strike->target_object_identifier))
	{
		start_fading(strike);
		return;
	}
	get_object_point(1, strike->target_object_index, &strike->end);
	recalculate_following_fields(strike, definition);
}

// One axis of the cubic Bezier, with a = 256 standing for the whole way. For 0, 100, 200, 400 and
// a = 128: cubic is 100, square 0 + 50 = 50, linear 300 + 25 = 325, and the result 128 * 325 >> 8
// = 162 (exactly 162.5). Each shift drops a fraction, so regrouping the terms can change the tip,
// which is part of the world digest.
int32_t curve_axis(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t a)
{
	const int32_t cubic = wrap_sub(wrap_add(wrap_sub(p3, wrap_mul(3, p2)), wrap_mul(3, p1)), p0);
	const int32_t square = wrap_add(wrap_add(wrap_sub(wrap_mul(3, p0), wrap_mul(6, p1)), wrap_mul(3, p2)), wrap_mul(a, cubic) >> 8);
	const int32_t linear = wrap_add(wrap_mul(3, wrap_sub(p1, p0)), wrap_mul(a, square) >> 8);
	return wrap_add(p0, wrap_mul(a, linear) >> 8);
}

// The scarring walk from the last stained point to the tip: a point every
// `distance / 128` of the way gets the damage and a scar.
void scar_and_damage(int16_t index, int16_t identifier, const lightning_definition *definition)
{
	lightning_data *strike = strike_at(index);
	// Both ends are copied out first, because the damage done in the loop can set off detonations
	// and new strikes while the walk is under way.
	const world_point3d last = strike->last_stained_location, tip = strike->tip;
	const int32_t steps = distance3d(&last, &tip) / LIGHTNING_SCAR_SPACING;
	// Steps are 16.16 fixed point, widened to 64 bits for the shift. For points 300 units apart
	// along x, steps is 2 and step_x is 150 << 16, so the walk touches offsets 0 and 150. The tip
	// itself is left out; it is the first point of the next walk that has any steps.
	const int64_t step_x = steps ? (int64_t(tip.x - last.x) << 16) / steps : 0;
	const int64_t step_y = steps ? (int64_t(tip.y - last.y) << 16) / steps : 0;
	const int64_t step_z = steps ? (int64_t(tip.z - last.z) << 16) / steps : 0;
	// Despite its name, this flag decides whether the strike does its damage along the path at
	// all.
	const bool damages = (definition->flags & _lightning_moves_objects_flag) != 0;
	const bool scars = (definition->flags & _lightning_scars_ground_flag) && definition->sequence_indexes[_lightning_sequence_stain] != NONE;
	for (int32_t i = 0; i < steps && (damages || scars); ++i)
	{
		const world_point3d point = {int32_t(last.x + ((i * step_x) >> 16)), int32_t(last.y + ((i * step_y) >> 16)), int32_t(last.z + ((i * step_z) >> 16))};
		if (damages)
		{
			// Lightning damage has no owner.
			damage_data damage{};
			damage.owner_unit_index = damage.owner_monster_index = damage.owner_monster_identifier = NONE;
			damage.detonation_projectile_group_type = NONE;
			damage.epicenter = point;
			cause_damage(NONE, &definition->damage, &damage);
		}
		if (scars)
		{
			const world_point2d ground = {point.x, point.y};
			stain_mesh(definition->collection_index, definition->sequence_indexes[_lightning_sequence_stain], &ground);
		}
	}
	// Looked up again by slot and identifier after the damage calls, so the new stain position is
	// written only to the strike that made this walk.
	strike = strike_at(index);
	if (strike && strike->identifier == identifier) strike->last_stained_location = tip;
}

// Advances one strike by one tick. It may delete the strike, and through scar_and_damage it may
// cause new ones to be made, so the caller must not hold a pointer to a strike across this call.
void update_strike(int16_t index, int16_t identifier)
{
	lightning_data *strike = strike_at(index);
	if (!strike || strike->identifier != identifier) return;
	const lightning_definition *definition = get_lightning_definition(strike->type);
	// Without a definition there is no velocity and no duration to go by, so the strike is removed
	// at once instead of fading.
	if (!definition)
	{
		delete_datum(&lightning_data_array, index);
		return;
	}
	const int32_t velocity = strike_velocity(definition);

	// 1. The ends and the clocks.
	const int32_t t = strike->ticks_elapsed;
	// Time and length are both taken before this tick changes them. On the first update t is 0, so
	// the tip stays at the start. If the target moves, the curve bends to the new end at once, but
	// the fraction of the way uses the new length only from the next tick on.
	const int32_t length = distance3d(&strike->start, &strike->end);
	update_lightning_endpoints(strike, definition);
	++strike->ticks_elapsed;
	++strike->ticks_elapsed_in_state;

	// 2. The end of the strike.
	if (((definition->flags & _lightning_duration_based_on_length_flag) && int64_t(length) + definition->bolt_length < int64_t(velocity) * t) ||
		(strike->state == _lightning_fading && definition->fade_duration < strike->ticks_elapsed_in_state))
	{
		delete_datum(&lightning_data_array, index);
		return;
	}

	// 3. The state.
	if (strike->state == _lightning_on_way_to_target && strike->time_to_target < strike->ticks_elapsed_in_state)
	{
		strike->state = _lightning_shocking_target;
		strike->ticks_elapsed_in_state = 0;
	}
	else if (strike->state == _lightning_shocking_target && definition->shock_duration < strike->ticks_elapsed_in_state)
	{
		strike->state = _lightning_fading;
		strike->ticks_elapsed_in_state = 0;
	}

	// 4. The tip.
	if (length == 0) strike->tip = strike->end;
	else
	{
		// The share of the way in 256ths. With velocity 102 and length 2560, t = 10 gives 102, t =
		// 25 gives 255, and t = 26 gives 265, which takes the end point directly instead of
		// running past the curve.
		const int16_t a = int16_t(int64_t(velocity) * t * 256 / length);
		if (a < 0) return;
		strike->tip = a >= 256 ? strike->end : lightning_curve_point(strike, a);
	}

	// 5. Scars and damage along the way.
	if (memcmp(&strike->last_stained_location, &strike->end, sizeof(world_point3d)) != 0) scar_and_damage(index, identifier, definition);
}

} // namespace

// ---------------------------------------------------------------- definitions

const lightning_definition *get_default_lightning_definition(void)
{
	return &default_lightning_definition;
}

uint32_t get_lightning_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

definition_globals *get_lightning_definitions(void)
{
	return get_definition_kind(_definition_kind_lightning);
}

lightning_definition *get_lightning_definition(int16_t type)
{
	return type == NONE ? nullptr : static_cast<lightning_definition *>(try_and_get_definition(get_lightning_definitions(), type));
}

// Reports the collection reference as the one tag this definition needs; a definition without one
// reports nothing.
void lightning_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback, void *user)
{
	const auto *definition = static_cast<const lightning_definition *>(try_and_get_definition(definitions, definition_index));
	if (definition && callback && definition->collection_reference_tag != NONE_TAG)
	{
		callback(make_tag("core"), definition->collection_reference_tag, user);
	}
}

// Checks a loaded record and fills in the indexes that are not stored in the tag, writing into the
// record itself. A false result refuses the definition.
bool postprocess_lightning(definition_globals *definitions, int16_t definition_index, int32_t, void *record)
{
	auto *definition = static_cast<lightning_definition *>(record);
	const char *name = get_definition_name(definitions, definition_index);
	if (definition->velocity == 0)
	{
		// Every length would be divided by it.
		error_message(_error_data_corrupted, VAEL_HERE, "lightning system '%s' is damaged (velocity 0).", name ? name : "");
		return false;
	}
	const collection_reference *reference =
		find_collection_reference(definition->collection_reference_tag, &definition->collection_reference_index);
	if (!reference) return false;
	definition->collection_index = reference->collection_index;
	// new_lightning copies this index into every strike of the definition.
	definition->color_table_index = reference->color_table_indexes[0];
	bool valid = true;
	// Every sequence is checked even after one has failed. A sequence left at NONE becomes 0 if
	// the collection has any sequences, so a loaded definition keeps NONE for its stain only when
	// the collection is empty.
	for (int16_t &sequence : definition->sequence_indexes)
	{
		if (!verify_sequence_index(definition->collection_index, sequence)) valid = false;
		else if (sequence == NONE && get_collection_sequence_count(definition->collection_index) > 0) sequence = 0;
	}
	return valid;
}

// ---------------------------------------------------------------- life cycle

void initialize_lightning(void)
{
	// A repeated call does nothing. The flag is set below only if the array got its memory, so
	// after a failure another call tries the whole set-up again.
	if (lightning_module.initialized) return;
	definition_kind_procedures procedures{};
	procedures.dependencies = lightning_dependencies;
	procedures.postprocess = postprocess_lightning;
	procedures.default_initializer = &default_lightning_definition;
	procedures.byte_swapping_data = lightning_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_lightning, &procedures);
	initialize_definitions(get_lightning_definitions());
	initialize_data(&lightning_data_array);
	lightning_module.initialized = lightning_data_array.data != nullptr;
}

// Needs initialize_lightning first and returns quietly if the array has no memory. An array still
// in use from an earlier map is disposed of before it is set up again.
void initialize_lightning_for_new_map(void)
{
	if (!lightning_data_array.data) return;
	if (lightning_data_array.count != NONE) dispose_data_from_old_map(&lightning_data_array);
	initialize_data_for_new_map(&lightning_data_array);
	// This value goes into the world digest, so it must start the same on every machine.
	static_cast<lightning_globals *>(get_datum_globals(&lightning_data_array))->ticks_until_next_strike = 0;
	// Definitions loaded earlier in this map start (the media's projectile
	// groups come before this step) stay: projectiles hold their indexes.
	definition_globals *definitions = get_lightning_definitions();
	if (definitions->count == NONE) initialize_definitions_for_new_map(definitions);
}

// Both parts are tested for NONE, the mark of being between maps, so the call is harmless when no
// map was started or when it is made twice.
void dispose_lightning_from_old_map(void)
{
	if (lightning_data_array.data && lightning_data_array.count != NONE) dispose_data_from_old_map(&lightning_data_array);
	definition_globals *definitions = get_lightning_definitions();
	if (definitions && definitions->count != NONE) dispose_definitions_from_old_map(definitions);
}

datum_globals *get_lightning_data_array(void)
{
	return &lightning_data_array;
}

// Accepts any index, NONE included: the range is checked before the slot is looked up. The other
// entry points that take an index go through here.
lightning_data *get_lightning_data(int16_t lightning_index)
{
	if (lightning_data_array.count == NONE || lightning_index < 0 || lightning_index >= lightning_data_array.maximum_count) return nullptr;
	return strike_at(lightning_index);
}

// For holders that keep a strike over several ticks: a slot can be freed and used again, and the
// identifier tells the new strike from the old.
lightning_data *get_lightning_data_by_identifier(int16_t lightning_index, int16_t identifier)
{
	lightning_data *strike = get_lightning_data(lightning_index);
	return strike && strike->identifier == identifier ? strike : nullptr;
}

// update_lightning uses this count as the end of the slots to visit and still skips empty ones, so
// do not take it for the number of living strikes.
int16_t get_lightning_count(void)
{
	return lightning_data_array.count == NONE ? int16_t(0) : lightning_data_array.count;
}

const lightning_globals *get_lightning_globals(void)
{
	if (lightning_data_array.count == NONE) return nullptr;
	return static_cast<const lightning_globals *>(get_datum_globals(&lightning_data_array));
}

// ---------------------------------------------------------------- strikes

int16_t new_lightning(const new_lightning_data *request)
{
	if (!request || lightning_data_array.count == NONE || request->type == NONE) return NONE;
	const lightning_definition *definition = get_lightning_definition(request->type);
	if (!definition) return NONE;
	const int16_t index = new_datum(&lightning_data_array);
	if (index == NONE) return NONE;
	lightning_data *strike = strike_at(index);
	strike->type = request->type;
	strike->color_table_index = definition->color_table_index;
	// An object that is not found is stored as NONE, index and identifier alike. The strike then
	// runs between its fixed points; keeping the dead index would make it fade at once.
	const object_data *source = get_object_data(request->source_object_index);
	const object_data *target = get_object_data(request->target_object_index);
	strike->source_object_index = source ? request->source_object_index : int16_t(NONE);
	strike->source_object_identifier = source ? source->identifier : int16_t(NONE);
	strike->target_object_index = target ? request->target_object_index : int16_t(NONE);
	strike->target_object_identifier = target ? target->identifier : int16_t(NONE);
	strike->start = request->p0;
	strike->end = request->p1;
	strike->tip = request->p0;
	// Must come before the stain position and the control points are set, because a living target
	// replaces p1 with its own position and the curve has to be built on that end. The time and
	// point count it writes are replaced further down.
	update_lightning_endpoints(strike, definition);
	strike->last_stained_location = strike->start;

	// The inner control points: the quarter points, moved at random.
	const world_point3d &start = strike->start, &end = strike->end;
	const int32_t d = distance3d(&start, &end);
	const world_point3d q = {(end.x - start.x) / 4, (end.y - start.y) / 4, (end.z - start.z) / 4};
	// For d = 1000, h is 250 and j is 500. A draw of 32768 makes r_j 250, which cancels the -h and
	// leaves x and y on the quarter point. Height has no such -h, so the same draw lifts z by 125.
	const int32_t h = d >> 2, j = d >> 1;
	// Short strikes skip the draw altogether: d = 3 takes four draws and d = 1 takes none. These
	// limits, and the order of the six lines below, fix how the shared random sequence is used and
	// must stay equal on all machines.
	auto r_j = [&]() { return d >= 2 ? random_part(j) : 0; };
	auto r_h = [&]() { return d >= 4 ? random_part(h) : 0; };
	strike->start_control_point.x = start.x + q.x - h + r_j();
	strike->start_control_point.y = start.y + q.y - h + r_j();
	strike->start_control_point.z = start.z + q.z + r_h();
	strike->end_control_point.x = end.x - q.x - h + r_j();
	strike->end_control_point.y = end.y - q.y - h + r_j();
	strike->end_control_point.z = end.z - q.z + r_h();

	const int32_t velocity = strike_velocity(definition);
	if (velocity == 0) log_message(VAEL_HERE, "assert: local_lightning->velocity!= 0");
	strike->time_to_target = velocity ? d / velocity : 0;
	// The default fade of 90 gives the long spacing, so d = 1000 makes 2 points.
	// recalculate_following_fields knows only the long and short spacings, so the count can change
	// once a strike follows a target.
	const int32_t spacing = definition->fade_duration > 15 ? LIGHTNING_POINT_SPACING_LONG
		: definition->fade_duration >= 1                 ? LIGHTNING_POINT_SPACING_MEDIUM
														 : LIGHTNING_POINT_SPACING_SHORT;
	strike->number_of_points = int16_t(d / spacing);
	strike->ticks_elapsed = 0;
	strike->ticks_elapsed_in_state = 0;
	strike->state = _lightning_on_way_to_target;
	return index;
}

// THE WALK RULE. A strike's damage can detonate projectiles, and a lightning
// projectile made by a detonation starts a new strike in any free slot; no
// strike is deleted but by its own tick. So the strikes of this tick are
// listed (index and identifier) before the first is advanced and each is
// looked up again at its turn; strikes made during the update first move on
// the next tick.
void update_lightning(void)
{
	if (lightning_data_array.count == NONE) return;
	int16_t indexes[MAXIMUM_LIGHTNING_STRIKES_PER_MAP], identifiers[MAXIMUM_LIGHTNING_STRIKES_PER_MAP];
	int16_t listed = 0;
	for (int16_t index = 0; index < lightning_data_array.count && listed < MAXIMUM_LIGHTNING_STRIKES_PER_MAP; ++index)
	{
		const lightning_data *strike = strike_at(index);
		if (!strike) continue;
		indexes[listed] = index;
		identifiers[listed++] = strike->identifier;
	}
	for (int16_t position = 0; position < listed; ++position) update_strike(indexes[position], identifiers[position]);
}

// The control points, the clocks and the state stay as they are, so only the outer ends of the
// curve move. For a strike with a living target object, the next update overwrites an end given
// here.
void change_lightning_endpoints(int16_t lightning_index, const world_point3d *p0, const world_point3d *p1)
{
	lightning_data *strike = get_lightning_data(lightning_index);
	if (!strike) return;
	if (p0) strike->start = *p0;
	if (p1) strike->end = *p1;
	recalculate_following_fields(strike, get_lightning_definition(strike->type));
}

// Only begins the fade. The record stays in its slot until the strike's own tick deletes it, which
// update_lightning relies on.
void stop_lightning(int16_t lightning_index)
{
	lightning_data *strike = get_lightning_data(lightning_index);
	if (strike) start_fading(strike);
}

int16_t get_lightning_state(int16_t lightning_index)
{
	const lightning_data *strike = get_lightning_data(lightning_index);
	return strike ? strike->state : int16_t(NONE);
}

// All three axes use the same a. At a = 0 the result is exactly the start; update_strike uses the
// end itself from 256 on.
world_point3d lightning_curve_point(const lightning_data *strike, int32_t a)
{
	const world_point3d &p0 = strike->start, &p1 = strike->start_control_point, &p2 = strike->end_control_point, &p3 = strike->end;
	return {curve_axis(p0.x, p1.x, p2.x, p3.x, a), curve_axis(p0.y, p1.y, p2.y, p3.y, a), curve_axis(p0.z, p1.z, p2.z, p3.z, a)};
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member lightning_digest_members[] = {VAEL_DIGEST_VALUE(lightning_data, identifier),
	VAEL_DIGEST_VALUE(lightning_data, type), VAEL_DIGEST_VALUE(lightning_data, color_table_index),
	VAEL_DIGEST_VALUE(lightning_data, source_object_index), VAEL_DIGEST_VALUE(lightning_data, source_object_identifier),
	VAEL_DIGEST_VALUE(lightning_data, target_object_index), VAEL_DIGEST_VALUE(lightning_data, target_object_identifier),
	VAEL_DIGEST_UNUSED(lightning_data, unused), VAEL_DIGEST_RECORD(lightning_data, start, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(lightning_data, end, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(lightning_data, start_control_point, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(lightning_data, end_control_point, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(lightning_data, last_stained_location, world_point3d_digest_description),
	VAEL_DIGEST_VALUE(lightning_data, ticks_elapsed), VAEL_DIGEST_VALUE(lightning_data, ticks_elapsed_in_state),
	VAEL_DIGEST_VALUE(lightning_data, time_to_target), VAEL_DIGEST_VALUE(lightning_data, number_of_points),
	VAEL_DIGEST_VALUE(lightning_data, state), VAEL_DIGEST_RECORD(lightning_data, tip, world_point3d_digest_description)};
VAEL_DIGEST_DESCRIPTION(lightning, lightning_data);
inline constexpr digest_member lightning_globals_digest_members[] = {VAEL_DIGEST_VALUE(lightning_globals, ticks_until_next_strike)};
VAEL_DIGEST_DESCRIPTION(lightning_globals, lightning_globals);

// Covers derived fields too, such as time_to_target and number_of_points. A change in how these
// are computed alters the digest even where the strike's path stays the same.
void add_lightning_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &lightning_data_array, &lightning_digest_description, &lightning_globals_digest_description);
}
