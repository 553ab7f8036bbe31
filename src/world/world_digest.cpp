// world_digest: FNV-1a over the lock-step records, module by module.
#include "world_digest.h"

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
