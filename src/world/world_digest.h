// world_digest: one 64-bit hash of the whole lock-step state.
//
// Two machines (or a film and its replay) that agree on every digest agree
// on the world. compute_world_digest walks the lock-step modules in the fixed
// order of world_digest.cpp; each module adds its records field by field,
// as explicit widths in big-endian order (never a struct's raw bytes, which
// hold padding and pointers). Local state (local time, local_random, camera,
// particles, sound, visibility, selection) never goes in.
//
// The world cannot call the units, so the units register one procedure that
// adds all of their modules, in their own fixed order, after the world's;
// the map actions register theirs, which comes last.
#pragma once

#include <cstddef>
#include <cstdint>

struct world_digest
{
	uint64_t hash; // FNV-1a, 64 bits
};

void world_digest_start(world_digest *digest);
void world_digest_add_bytes(world_digest *digest, const void *bytes, size_t count);
void world_digest_add8(world_digest *digest, uint8_t value);
void world_digest_add16(world_digest *digest, uint16_t value);
void world_digest_add32(world_digest *digest, uint32_t value);
void world_digest_add64(world_digest *digest, uint64_t value);

typedef void (*world_digest_proc)(world_digest *digest);

// The units' contribution (none until registered).
void register_units_digest(world_digest_proc proc);
// The map actions' contribution, after the units' (none until registered).
void register_map_actions_digest(world_digest_proc proc);

// The digest of the current lock-step state.
uint64_t compute_world_digest(void);
