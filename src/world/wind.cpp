// wind: the map's wind and its 'wind' kind.
//
// State: wind_globals (for the map: the definition index of the running
// wind, NONE without wind); the running wind itself is the definition
// record's running fields. Every draw is vael_random, in the order of the
// rules: the countdown first, then the target's i, j and k.
#include "wind.h"

#include <algorithm>

#include "definitions.h"
#include "errors.h"
#include "projectiles.h"
#include "record_bytes.h"
#include "world_digest.h"

#include "lockstep.h"

// Ten four-byte fields, from flags through velocity_delta (1 + 2 + 1 + 3 + 3), are swapped. The
// next 4 + 24 + 60 bytes are the countdown, the two running vectors and the reserved words, which
// makes 128 in all.
extern constexpr byte_swap_code wind_definition_byte_swapping_data[] = {_begin_bs_array, 1, _begin_bs_array, 10, _4byte,
	_end_bs_array, 4, 24, 60, _end_bs_array};
static_assert(byte_swap_description_size(wind_definition_byte_swapping_data) == WIND_DEFINITION_SIZE);

namespace
{

// The vertical bound and delta are both 0, so with this definition the k component stays at 0 and
// takes no random draw.
const wind_definition default_wind_definition = [] {
	wind_definition definition{};
	definition.time_between_adjustments_lower_bound = 60;
	definition.time_between_adjustments_delta = 150;
	definition.maximum_adjustment_per_tick = 8192;
	definition.velocity_lower_bound = {-655360, -655360, 0};
	definition.velocity_delta = {1310720, 1310720, 0};
	return definition;
}();

struct wind_global_data
{
	int16_t wind_index; // for the map; NONE without wind
};

wind_global_data wind_globals = {NONE};

// delta x draw >> 16, no draw unless delta > 0.
int32_t random_below(int32_t delta)
{
	// Whether a draw is taken depends on the definition alone, so machines with the same tag stay
	// at the same place in the random sequence.
	if (delta <= 0) return 0;
	// The product is widened to 64 bits before the shift. A delta of 150 with a draw of 32768
	// gives 75.
	return int32_t((int64_t(delta) * vael_random()) >> 16);
}

// ((lower >> 8) + r(delta >> 8), drawn only when delta is at least 256) << 8.
fixed target_component(fixed lower, fixed delta)
{
	// Dropping the low 8 bits makes every target a multiple of 256. With the default -655360 and
	// 1310720, a draw of 16384 gives -2560 + 1280 = -1280, which shifts back to -327680, or -5
	// world units a tick.
	int64_t value = lower >> 8;
	if (delta >= 256) value += (int64_t(delta >> 8) * vael_random()) >> 16;
	// The shift is done unsigned because the value may be negative; the result wraps to 32 bits.
	return int32_t(uint32_t(uint64_t(value) << 8));
}

// The i, j, k order decides which draw each component gets, so changing it changes the wind on
// every later tick.
void set_target_wind_velocity(wind_definition *wind)
{
	wind->target_wind.i = target_component(wind->velocity_lower_bound.i, wind->velocity_delta.i);
	wind->target_wind.j = target_component(wind->velocity_lower_bound.j, wind->velocity_delta.j);
	wind->target_wind.k = target_component(wind->velocity_lower_bound.k, wind->velocity_delta.k);
}

// A result of 0 or 1 makes update_wind pick a new target on the very next tick.
int32_t time_until_next_target(const wind_definition *wind)
{
	return wrap_add(wind->time_between_adjustments_lower_bound, random_below(wind->time_between_adjustments_delta));
}

// Never overshoots: from 0 toward 20000 with a step of 8192 the values are 8192, 16384, 20000. The
// step's sign is ignored, and a step of 0 holds the value. The difference is taken in 64 bits
// because two fixed values can lie further apart than 32 bits hold.
fixed approach(fixed value, fixed target, fixed maximum_step)
{
	const int64_t step = maximum_step < 0 ? -int64_t(maximum_step) : int64_t(maximum_step);
	const int64_t difference = int64_t(target) - value;
	if (difference > step) return int32_t(int64_t(value) + step);
	if (difference < -step) return int32_t(int64_t(value) - step);
	return target;
}

wind_definition *running_wind(void)
{
	if (wind_globals.wind_index == NONE) return nullptr;
	return static_cast<wind_definition *>(try_and_get_definition(get_wind_definitions(), wind_globals.wind_index));
}

} // namespace

void decode_wind_definition(const uint8_t *stored, wind_definition *definition)
{
	byte_swap_move("wind", definition, stored, WIND_DEFINITION_SIZE, 1, wind_definition_byte_swapping_data);
}

void encode_wind_definition(const wind_definition *definition, uint8_t *stored)
{
	byte_swap_move("wind", stored, definition, WIND_DEFINITION_SIZE, 1, wind_definition_byte_swapping_data);
}

const wind_definition *get_default_wind_definition(void)
{
	return &default_wind_definition;
}

int32_t get_wind_definition_tag_header_user_data(void)
{
	return NONE;
}

definition_globals *get_wind_definitions(void)
{
	return get_definition_kind(_definition_kind_wind);
}

void initialize_wind(void)
{
	wind_globals.wind_index = NONE;
	// Projectiles feel the wind in whole world units a tick.
	projectile_world_hooks projectiles{};
	// The shift rounds down, so -0.5 becomes -1 while +0.5 becomes 0. A map without wind gives a
	// zero vector.
	projectiles.get_wind_velocity = [](world_vector3d *velocity) {
		const fixed_vector3d *wind = get_wind_velocity();
		*velocity = wind ? world_vector3d{int16_t(wind->i >> 16), int16_t(wind->j >> 16), int16_t(wind->k >> 16)} : world_vector3d{0, 0, 0};
	};
	register_projectile_world_hooks(&projectiles);
	// The hook above is registered on every call, but the kind is set up only once.
	if (definition_kind_is_registered(get_wind_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.default_initializer = &default_wind_definition;
	procedures.byte_swapping_data = wind_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_wind, &procedures);
	initialize_definitions(get_wind_definitions());
}

void initialize_wind_for_new_map(tag wind_tag)
{
	// Cleared first, so each early return below leaves the map without wind.
	wind_globals.wind_index = NONE;
	// Opened even when the map names no wind, which pairs with the unconditional close in
	// dispose_wind_from_old_map.
	open_definitions_for_new_map(get_wind_definitions());
	if (wind_tag == NONE_TAG || wind_tag == 0) return;
	const int16_t index = try_definition_tag_to_index(get_wind_definitions(), wind_tag, false);
	if (index == NONE)
	{
		error_message(_error_data_missing, VAEL_HERE, "wind definition missing.");
		return;
	}
	vwarn(index == 0, "wind_index==0");
	wind_globals.wind_index = index;
	wind_definition *wind = running_wind();
	if (!wind)
	{
		wind_globals.wind_index = NONE;
		return;
	}
	wind->ticks_until_wind_changes = time_until_next_target(wind);
	set_target_wind_velocity(wind);
	// The map starts at its first target instead of building up from calm. With this, all the
	// running fields have been overwritten, whatever the tag stored there.
	wind->velocity = wind->target_wind;
}

void dispose_wind_from_old_map(void)
{
	// Cleared before the close so that running_wind no longer looks up a record of the old map.
	wind_globals.wind_index = NONE;
	close_definitions(get_wind_definitions());
}

void update_wind(void)
{
	wind_definition *wind = running_wind();
	if (!wind) return;
	wind->ticks_until_wind_changes = wrap_sub(wind->ticks_until_wind_changes, 1);
	if (wind->ticks_until_wind_changes <= 0)
	{
		// Countdown before target, the same draw order as at map start.
		wind->ticks_until_wind_changes = time_until_next_target(wind);
		set_target_wind_velocity(wind);
	}
	// Each component is limited on its own, and a target drawn this tick already takes effect. At
	// the default 8192 a full swing of 1310720 takes 160 ticks, so a new target can arrive before
	// the old one is reached.
	wind->velocity.i = approach(wind->velocity.i, wind->target_wind.i, wind->maximum_adjustment_per_tick);
	wind->velocity.j = approach(wind->velocity.j, wind->target_wind.j, wind->maximum_adjustment_per_tick);
	wind->velocity.k = approach(wind->velocity.k, wind->target_wind.k, wind->maximum_adjustment_per_tick);
}

// The pointer leads into the running record, so the values behind it change with each update_wind.
const fixed_vector3d *get_wind_velocity(void)
{
	const wind_definition *wind = running_wind();
	return wind ? &wind->velocity : nullptr;
}

const wind_definition *get_wind(void)
{
	return running_wind();
}

inline constexpr digest_member wind_digest_members[] = {VAEL_DIGEST_VALUE(wind_definition, flags),
	VAEL_DIGEST_VALUE(wind_definition, time_between_adjustments_lower_bound),
	VAEL_DIGEST_VALUE(wind_definition, time_between_adjustments_delta),
	VAEL_DIGEST_VALUE(wind_definition, maximum_adjustment_per_tick),
	VAEL_DIGEST_RECORD(wind_definition, velocity_lower_bound, fixed_vector3d_digest_description),
	VAEL_DIGEST_RECORD(wind_definition, velocity_delta, fixed_vector3d_digest_description),
	VAEL_DIGEST_VALUE(wind_definition, ticks_until_wind_changes),
	VAEL_DIGEST_RECORD(wind_definition, velocity, fixed_vector3d_digest_description),
	VAEL_DIGEST_RECORD(wind_definition, target_wind, fixed_vector3d_digest_description),
	VAEL_DIGEST_UNUSED(wind_definition, reserved)};
VAEL_DIGEST_DESCRIPTION(wind, wind_definition);

void add_wind_to_world_digest(world_digest *digest)
{
	// Added even without wind, so a machine that has no wind differs in the digest from one that
	// does.
	world_digest_add16(digest, uint16_t(wind_globals.wind_index));
	if (const wind_definition *wind = running_wind()) world_digest_add_record(digest, &wind_digest_description, wind);
}
