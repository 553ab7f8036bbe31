// world_digest: FNV-1a over the lock-step records, module by module.
#include "world_digest.h"

#include <bit>
#include <cstring>

#include "connectors.h"
#include "damage.h"
#include "fire.h"
#include "game.h"
#include "game_flags.h"
#include "lightning.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_effects.h"
#include "mirror_groups.h"
#include "model_animations.h"
#include "models.h"
#include "objects.h"
#include "path_finding.h"
#include "projectiles.h"
#include "scenery.h"
#include "weather.h"
#include "wind.h"

#include "lockstep.h"

enum : uint64_t
{
	FNV_OFFSET_BASIS = 0xcbf29ce484222325ull,
	FNV_PRIME = 0x100000001b3ull
};

struct world_digest_global_data
{
	world_digest_proc units_proc;
	world_digest_proc map_actions_proc;
	world_digest_census_proc census;
	void *census_user;
};

static world_digest_global_data world_digest_globals = {};

// The world's modules in digest order; one line per module. The units come
// after them, through their registered procedure.
static const world_digest_proc world_digest_procs[] = {
	add_game_to_world_digest, // game.h: game time, the vael_random seed, the game-play version
	add_mesh_to_world_digest, // mesh.h: the cells' heights and flags
	add_objects_to_world_digest, // objects.h: every object's place, motion, vitality, shape and flags
	add_models_to_world_digest, // models.h: every model's type, place, facing, scale, extent, fades and matrices
	add_model_effects_to_world_digest, // model_animations.h: every running model effect
	add_model_animations_to_world_digest, // model_animations.h: every animation's state, frame and model
	add_connectors_to_world_digest, // connectors.h: every connector's chain and its links
	add_markers_to_world_digest, // markers.h: numbering, what each marker created, and where
	add_projectiles_to_world_digest, // projectiles.h: every projectile's record
	add_explosions_to_world_digest, // damage.h: every explosion with its hit and references
	add_lightning_to_world_digest, // lightning.h: every strike's ends, curve, tip, clocks and state
	add_paths_to_world_digest, // path_finding.h: every path's flags, waypoint and unit
	add_weather_to_world_digest, // weather.h: the weather clock's state, amplitudes and multiplier
	add_wind_to_world_digest, // wind.h: the wind's countdown, velocity and target
	add_mesh_effects_to_world_digest, // mesh_effects.h: every running shock wave
	add_scenery_to_world_digest, // scenery.h: every animating scenery record
	add_flags_to_world_digest, // game_flags.h: flag counts, colour tables, goals and every flag
	add_fire_to_world_digest, // fire.h: the spread timer and every burning cell
	add_mirror_groups_to_world_digest, // mirror_groups.h: every mirror group's life
};

void world_digest_start(world_digest *digest)
{
	digest->hash = FNV_OFFSET_BASIS;
}

void world_digest_add_bytes(world_digest *digest, const void *bytes, size_t count)
{
	const uint8_t *p = static_cast<const uint8_t *>(bytes);
	uint64_t hash = digest->hash;
	for (size_t index = 0; index < count; ++index)
	{
		hash ^= p[index];
		hash *= FNV_PRIME; // unsigned: wraps by definition
	}
	digest->hash = hash;
}

void world_digest_add8(world_digest *digest, uint8_t value)
{
	world_digest_add_bytes(digest, &value, 1);
}

void world_digest_add16(world_digest *digest, uint16_t value)
{
	const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
	world_digest_add_bytes(digest, bytes, sizeof(bytes));
}

void world_digest_add32(world_digest *digest, uint32_t value)
{
	const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
	world_digest_add_bytes(digest, bytes, sizeof(bytes));
}

void world_digest_add64(world_digest *digest, uint64_t value)
{
	world_digest_add32(digest, uint32_t(value >> 32));
	world_digest_add32(digest, uint32_t(value));
}

// ---------------------------------------------------------------- records

static uint64_t load_native(const uint8_t *bytes, uint32_t width)
{
	switch (width)
	{
	case 1: return bytes[0];
	case 2: { uint16_t value; memcpy(&value, bytes, 2); return value; }
	case 4: { uint32_t value; memcpy(&value, bytes, 4); return value; }
	default: { uint64_t value; memcpy(&value, bytes, 8); return value; }
	}
}

// Records are hashed straight into the running FNV-1a value, a member's
// bytes most significant first: the hash's one multiply a byte is then the
// only chain, and the members' loads run beside it.
static inline uint64_t hash_byte(uint64_t hash, uint64_t byte)
{
	return (hash ^ (byte & 0xff)) * FNV_PRIME; // unsigned: wraps by definition
}

static inline uint64_t hash_be16(uint64_t hash, uint64_t value)
{
	hash = hash_byte(hash, value >> 8);
	return hash_byte(hash, value);
}

static inline uint64_t hash_be32(uint64_t hash, uint64_t value)
{
	hash = hash_be16(hash, value >> 16);
	return hash_be16(hash, value);
}

// `count` 16-bit values one after another. On a little-endian host a value's
// high byte is its second: the bytes are read one by one in hash order, eight
// values a round, which saves the loads' shifts and masks (the mesh's cells
// are some 800 KB at a game's end).
static uint64_t hash_be16_values(uint64_t hash, const uint8_t *bytes, size_t count)
{
	if constexpr (std::endian::native == std::endian::little)
	{
		size_t index = 0;
		for (; index + 8 <= count; index += 8, bytes += 16)
		{
			hash = hash_byte(hash_byte(hash, bytes[1]), bytes[0]);
			hash = hash_byte(hash_byte(hash, bytes[3]), bytes[2]);
			hash = hash_byte(hash_byte(hash, bytes[5]), bytes[4]);
			hash = hash_byte(hash_byte(hash, bytes[7]), bytes[6]);
			hash = hash_byte(hash_byte(hash, bytes[9]), bytes[8]);
			hash = hash_byte(hash_byte(hash, bytes[11]), bytes[10]);
			hash = hash_byte(hash_byte(hash, bytes[13]), bytes[12]);
			hash = hash_byte(hash_byte(hash, bytes[15]), bytes[14]);
		}
		for (; index < count; ++index, bytes += 2) hash = hash_byte(hash_byte(hash, bytes[1]), bytes[0]);
	}
	else
	{
		for (size_t index = 0; index < count; ++index, bytes += 2) hash = hash_be16(hash, load_native(bytes, 2));
	}
	return hash;
}

// `count` values of `width` bytes, one after another from `bytes`, with
// `local_bits` cleared.
static uint64_t hash_values(uint64_t hash, const uint8_t *bytes, uint32_t width, uint32_t count, uint64_t local_bits)
{
	const uint64_t kept = ~local_bits;
	switch (width)
	{
	case 1:
		for (uint32_t n = 0; n < count; ++n) hash = hash_byte(hash, bytes[n] & kept);
		break;
	case 2:
		for (uint32_t n = 0; n < count; ++n, bytes += 2) hash = hash_be16(hash, load_native(bytes, 2) & kept);
		break;
	case 4:
		for (uint32_t n = 0; n < count; ++n, bytes += 4) hash = hash_be32(hash, load_native(bytes, 4) & kept);
		break;
	default:
		for (uint32_t n = 0; n < count; ++n, bytes += 8)
		{
			const uint64_t value = load_native(bytes, 8) & kept;
			hash = hash_be32(hash_be32(hash, value >> 32), value);
		}
		break;
	}
	return hash;
}

static uint64_t add_record_members(uint64_t hash, const digest_record_description *description, const uint8_t *record)
{
	for (uint32_t index = 0; index < description->member_count; ++index)
	{
		const digest_member &member = description->members[index];
		const uint8_t *element = record + member.offset;
		if (member.kind == _digest_member_record || member.kind == _digest_member_counted_record)
		{
			uint32_t count = member.count;
			if (member.kind == _digest_member_counted_record)
			{
				const uint64_t stored = load_native(record + member.count_offset, member.count_width);
				const int64_t in_use = member.count_width == 1 ? int8_t(stored) : member.count_width == 2 ? int16_t(stored) : int32_t(stored);
				count = in_use < 0 ? 0 : in_use < int64_t(count) ? uint32_t(in_use) : count;
				hash = hash_be32(hash, count);
			}
			for (uint32_t n = 0; n < count; ++n, element += member.width) hash = add_record_members(hash, member.record, element);
		}
		else if (member.kind == _digest_member_value)
		{
			hash = hash_values(hash, element, member.width, member.count, member.local_bits);
		}
	}
	return hash;
}

static void tell_census(const digest_record_description *description, const datum_globals *array)
{
	if (world_digest_globals.census && description) world_digest_globals.census(description, array, world_digest_globals.census_user);
}

// Whether the record is nothing but whole 16-bit values (or arrays of them)
// laid out in the members' order from its first byte to its last, with no
// gap: its bytes are then its values one after another.
static bool record_is_16bit_values(const digest_record_description *description)
{
	uint32_t covered = 0;
	for (uint32_t index = 0; index < description->member_count; ++index)
	{
		const digest_member &member = description->members[index];
		if (member.kind != _digest_member_value || member.width != 2 || member.local_bits != 0) return false;
		if (member.offset != covered) return false;
		covered += member.width * member.count;
	}
	return description->member_count > 0 && covered == description->size;
}

void world_digest_add_record(world_digest *digest, const digest_record_description *description, const void *record, int32_t count)
{
	tell_census(description, nullptr);
	const uint8_t *bytes = static_cast<const uint8_t *>(record);
	uint64_t hash = digest->hash;
	if (count > 0 && record_is_16bit_values(description))
	{
		// The members cover the record in order: its values are hashed
		// straight from the array, as the member walk would take them.
		hash = hash_be16_values(hash, bytes, size_t(count) * description->size / 2);
	}
	else
	{
		for (int32_t index = 0; index < count; ++index, bytes += description->size) hash = add_record_members(hash, description, bytes);
	}
	digest->hash = hash;
}

void world_digest_add_datum_array(world_digest *digest, const datum_globals *array, const digest_record_description *records,
	const digest_record_description *globals)
{
	tell_census(records, array);
	if (globals) tell_census(globals, array);
	tell_census(&datum_globals_digest_description, nullptr);
	uint64_t hash = add_record_members(digest->hash, &datum_globals_digest_description, reinterpret_cast<const uint8_t *>(array));
	if (array->count != NONE && array->data)
	{
		if (globals && array->globals) hash = add_record_members(hash, globals, static_cast<const uint8_t *>(array->globals));
		const uint8_t *slot = static_cast<const uint8_t *>(array->data);
		for (int16_t index = 0; index < array->count; ++index, slot += array->size)
		{
			int16_t identifier;
			memcpy(&identifier, slot, sizeof(identifier));
			if (identifier == 0) hash = hash_be16(hash, 0);
			else hash = add_record_members(hash, records, slot);
		}
	}
	digest->hash = hash;
}

void set_world_digest_census(world_digest_census_proc proc, void *user)
{
	world_digest_globals.census = proc;
	world_digest_globals.census_user = user;
}

void register_units_digest(world_digest_proc proc)
{
	world_digest_globals.units_proc = proc;
}

void register_map_actions_digest(world_digest_proc proc)
{
	world_digest_globals.map_actions_proc = proc;
}

uint64_t compute_world_digest(void)
{
	world_digest digest;
	world_digest_start(&digest);
	for (world_digest_proc proc : world_digest_procs)
	{
		if (proc) proc(&digest);
	}
	if (world_digest_globals.units_proc) world_digest_globals.units_proc(&digest);
	if (world_digest_globals.map_actions_proc) world_digest_globals.map_actions_proc(&digest);
	return digest.hash;
}
