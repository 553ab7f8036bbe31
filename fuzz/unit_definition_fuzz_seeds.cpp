// Writes the unit definition fuzzer's seeds: the head (selector, options,
// version, game type) and stored monster and artifact records that name the
// fuzzer's collection, object and names, one plain and one skittish
// missile unit with an attack.
//
//   unit_definition_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "cseries.h"
#include "unit_definitions.h"

namespace {

// Lays the bytes out at the fuzzer's fixed offsets: the head in 0 to 7, the monster from 8, the
// artifact straight after it. Multi-byte values are big-endian, as in a stored tag. The artifact
// is the same in every seed.
bool write_seed(const std::string &path, uint8_t selector, uint32_t options, const monster_definition &monster)
{
	std::vector<uint8_t> bytes(8 + MONSTER_DEFINITION_SIZE + ARTIFACT_DEFINITION_SIZE, 0);
	bytes[0] = selector;
	store_be32(&bytes[1], options);
	// The fuzzer adds this, modulo 501, to 1300, so 500 is the highest version it can reach.
	store_be16(&bytes[5], 500); // version 1800
	bytes[7] = 1; // a network game
	// The attacks are swapped in place with their own codes before the whole record is moved, so
	// this works on a copy and the caller's monster keeps its native byte order for the next seed.
	monster_definition stored = monster;
	byte_swap_data("seed", stored.attacks, MONSTER_ATTACK_DEFINITION_SIZE, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER,
		monster_attack_definition_byte_swap_codes);
	byte_swap_move("seed", &bytes[8], &stored, MONSTER_DEFINITION_SIZE, 1, monster_definition_byte_swap_codes);
	artifact_definition artifact = make_default_artifact_definition();
	artifact.sequence_indexes[0] = 0;
	artifact.flags = _artifact_has_timed_expiry_flag | _artifact_projectile_pickup_adds_charges_flag;
	byte_swap_data("seed", &artifact.override_attack, MONSTER_ATTACK_DEFINITION_SIZE, 1, monster_attack_definition_byte_swap_codes);
	byte_swap_move("seed", &bytes[8 + MONSTER_DEFINITION_SIZE], &artifact, ARTIFACT_DEFINITION_SIZE, 1, artifact_definition_byte_swap_codes);
	FILE *stream = fopen(path.c_str(), "wb");
	if (!stream) return false;
	const bool written = fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
	// Closing comes first in the test so that the stream is closed even after a short write; it
	// also flushes, so a late write error counts as failure.
	return fclose(stream) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) return fprintf(stderr, "usage: unit_definition_fuzz_seeds FOLDER\n"), 1;
	const std::string folder = argv[1];
	monster_definition plain = make_default_monster_definition();
	// Sequences 0, 1 and 2 are the idle, moving and attacking ones the fuzzer builds into its
	// collection.
	plain.sequence_indexes[_monster_sequence_idle] = 0;
	plain.sequence_indexes[_monster_sequence_moving] = 1;
	plain.pathfinding_radius = 100;
	plain.base_movement_speed = 40;
	monster_definition skittish = plain;
	skittish.flags = _monster_is_skittish_flag | _monster_carries_multiple_artifacts_flag;
	skittish.monster_class = _monster_class_missile;
	skittish.terrain_costs[4] = -127;
	skittish.terrain_costs[6] = 0x46;
	skittish.terrain_costs[7] = 0x10;
	skittish.maximum_artifacts_carried = 12;
	skittish.number_of_attacks = 1;
	skittish.attacks[0].maximum_range = 3072;
	skittish.attacks[0].sequences[0].sequence_index = 2;
	skittish.use_attack_frequency = 1;
	bool ok = write_seed(folder + "/seed0", 3, 0, plain);
	ok = ok && write_seed(folder + "/seed1", 3, (1u << 21) | (1u << 22), skittish);
	// Selector 1 has the fuzzer fill in the collection and object tags but leave the name tags as
	// stored; selector 3 fills in both.
	ok = ok && write_seed(folder + "/seed2", 1, 0, skittish);
	return ok ? 0 : 1;
}
