// The world digest sees the whole lock step: during the demo battle every
// data array in use is hashed (or is one of the few local ones), every
// member a record description leaves out is on this file's explicit list,
// and every byte a description hashes changes the digest while every byte
// it leaves out does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_arrays.h"
#include "headless_test_support.h"
#include "world_digest.h"

namespace {

// Every member that never reaches the digest, and why. A new entry here is a
// decision that the member is this machine's own (or a native pointer).
const std::map<std::string, const char *> members_left_out = {
	{"datum_globals.data", "pointer"},
	{"datum_globals.globals", "pointer"},
	{"game_data.state", "the shell's state"},
	{"game_data.state_when_in_modal_dialog", "the shell's state"},
	{"game_data.speed", "this machine's speed"},
	{"game_data.local_time", "local ticks"},
	{"game_data.maximum_ticks_per_frame", "this machine's frame cap"},
	{"game_data.fractional_local_time", "local ticks"},
	{"game_data.game_ticks_since_last_frame", "read by the observer"},
	{"game_data.loaded", "set by the shell"},
	{"game_data.target_time", "what this machine knows of the commands"},
	{"game_data.update_state", "this machine's driver"},
	{"game_data.reserve_time", "this machine's latency"},
	{"game_data.sample_period_start_tick", "this machine's stall sample"},
	{"game_data.stall_count", "this machine's stall sample"},
	{"game_data.synchronization_verification_generation_ticks", "counts local ticks"},
	{"game_data.local_time_paused", "this machine's pause"},
	{"game_data.flags (local bits)", "out of sync, paused, local time paused"},
	{"game_data.type", "a film runs as a replay; the digest takes the recorded type"},
	{"game_data.option_flags (local bits)", "limited visibility, which a film of another machine is watched without"},
	{"object_data.flags (local bits)", "selection, highlighting, this team's view of the invisible"},
	{"mirror_group_data.parent_projectile_group_index", "the local group shown"},
	{"mirror_group_data.stains_left", "local stains"},
	{"projectile_data.local_projectile_group_index", "the local group shown"},
	{"particle_globals.splash_projectile_group", "local splashes"},
	{"particle_globals.time_until_building_effects", "local splashes"},
	{"particle_globals.world_box_width", "the local particles' box"},
	{"particle_globals.cell_particle_list", "the local particles"},
	{"fire_global_data.units", "pointer"},
	{"fire_global_data.fire_groups", "local templates"},
	{"fire_global_data.smoke_groups", "local templates"},
	{"monster_data.local_projectile_group_index", "a local effect"},
	{"monster_data.display_dirty_flags", "drawing"},
	{"monster_data.formation_index", "the local player's formation choice, set by the number keys"},
	{"monster_data.current_local_projectile_group_index", "a local effect"},
	{"monster_data.current_overhead_text_index", "drawing"},
	{"statistics_globals_data.netgame_names_string_list_index", "this machine's string lists"},
	{"statistics_globals_data.netgame_endings_string_list_index", "this machine's string lists"},
	{"statistics_globals_data.netgame_rules_string_list_index", "this machine's string lists"},
	{"formation_global_data.formation_names_string_list_index", "this machine's string lists"},
};

// The data arrays of local state: never hashed.
const std::set<std::string> local_arrays = {"local proj grps", "local projs", "particle data", "sound source"};

// What the callbacks gather during the run for the test to judge afterwards. Array names are
// copied as strings, and the array pointers serve only as keys, so nothing reads an array once the
// game is over. The descriptions are still followed then, and must outlive the run.
struct census
{
	std::set<const digest_record_description *> descriptions;
	std::set<const datum_globals *> arrays_hashed;
	std::map<const datum_globals *, const digest_record_description *> records_of_array;
	std::vector<std::string> arrays_in_use; // at the census, with their sizes wrong or right
	// A bare name means that the record size differs from its description's; a name ending in
	// "(not hashed)" means that no description was told for the array and it is not in
	// local_arrays.
	std::vector<std::string> array_size_faults;
	bool taken = false;
};

// Called by the digest for each description it uses while the census is set; `array` is null when
// the description does not belong to a data array.
void take(const digest_record_description *description, const datum_globals *array, void *user)
{
	census &seen = *static_cast<census *>(user);
	seen.descriptions.insert(description);
	if (!array) return;
	// Later descriptions told for the same array must not replace the first, because take_census
	// compares the array's record size with the one kept here.
	if (!seen.arrays_hashed.count(array))
	{
		seen.arrays_hashed.insert(array);
		seen.records_of_array[array] = description; // the first description told is the records'
	}
}

void take_census(int32_t game_time, void *user)
{
	census &seen = *static_cast<census *>(user);
	if (game_time != 400) return; // mid-battle: blows, projectiles, paths, fire
	// The hook is set around one extra digest and cleared at once. Left in place, it would make
	// later digests call `take` with a pointer to the test's local census.
	set_world_digest_census(take, &seen);
	compute_world_digest();
	set_world_digest_census(nullptr, nullptr);
	for (int16_t index = 0; index < data_arrays_globals.cached_globals_count; ++index)
	{
		const datum_globals *array = data_arrays_globals.cached_globals[index];
		seen.arrays_in_use.push_back(array->name);
		auto found = seen.records_of_array.find(array);
		if (found != seen.records_of_array.end() && uint32_t(array->size) != found->second->size)
			seen.array_size_faults.push_back(array->name);
		if (found == seen.records_of_array.end() && !local_arrays.count(array->name)) seen.array_size_faults.push_back(std::string(array->name) + " (not hashed)");
	}
	// Tells a census that found no faults from one that never ran, since both leave the fault list
	// empty.
	seen.taken = true;
}

// Every description reachable from `description`, itself included.
void reach(const digest_record_description *description, std::set<const digest_record_description *> *reached)
{
	// A description already in the set ends the recursion, so shared or mutually nested
	// descriptions are followed once.
	if (!reached->insert(description).second) return;
	for (uint32_t index = 0; index < description->member_count; ++index)
	{
		const digest_member &member = description->members[index];
		if (member.record) reach(member.record, reached);
	}
}

// Each call starts a new digest, so two results differ only through the record's bytes. The record
// must be at least description->size bytes long.
uint64_t hash_of(const digest_record_description *description, const std::vector<uint8_t> &record)
{
	world_digest digest;
	world_digest_start(&digest);
	world_digest_add_record(&digest, description, record.data());
	return digest.hash;
}

// A zero record whose counted arrays count two elements.
std::vector<uint8_t> zero_record(const digest_record_description *description)
{
	std::vector<uint8_t> record(description->size, 0);
	for (uint32_t index = 0; index < description->member_count; ++index)
	{
		const digest_member &member = description->members[index];
		if (member.kind != _digest_member_counted_record) continue;
		// With a count of zero no element would be hashed, and a probe of one could prove nothing.
		// The capacity limits the count: an array of one element gets 1, an array of 40 gets 2.
		const int64_t count = std::min<int64_t>(2, member.count);
		memcpy(record.data() + member.count_offset, &count, member.count_width); // little-endian: the low bytes
	}
	return record;
}

// The bytes to try, and whether each is hashed: every byte of the first two
// and the last element of every member, following nested records.
void probe_bytes(const digest_record_description *description, uint32_t base, bool counted_at_top, std::map<uint32_t, bool> *probes)
{
	for (uint32_t index = 0; index < description->member_count; ++index)
	{
		const digest_member &member = description->members[index];
		const bool counted = member.kind == _digest_member_counted_record;
		// A count of 5 tries elements 0, 1 and 4. For a count of 0 the subtraction wraps to the
		// largest unsigned value, and the check below skips all three.
		for (uint32_t element : {0u, 1u, member.count - 1})
		{
			if (element >= member.count) continue;
			const uint32_t start = base + member.offset + element * member.width;
			if (member.record)
			{
				// zero_record sets the count to two at most, so the elements after those are not
				// hashed and would wrongly be expected to change the digest.
				if (counted && element >= 2) continue;
				// Nested calls pass false because count_offset is used without `base` when the
				// count's bytes are erased, which is right only for the outermost record.
				probe_bytes(member.record, start, false, probes);
				continue;
			}
			for (uint32_t byte = 0; byte < member.width; ++byte)
			{
				// Takes the part of the local-bit mask that covers this byte: a mask of 0x03ff
				// gives 0xff for byte 0, which is left out, and 0x03 for byte 1, which still has
				// hashed bits. Bytes from the ninth on are past the mask.
				const uint64_t bits = byte < 8 ? member.local_bits >> (8 * byte) & 0xff : 0;
				(*probes)[start + byte] = member.kind == _digest_member_value && bits != 0xff;
			}
		}
		// Erasing reaches only bytes probed so far, so a count's own member has to come before its
		// array in the description. Otherwise the count would be probed after all, and a 2 would
		// become 253 elements.
		if (counted && counted_at_top)
			for (uint32_t byte = 0; byte < member.count_width; ++byte) probes->erase(member.count_offset + byte); // a count changes what else is hashed
	}
}

} // namespace

TEST(digest_coverage, every_array_and_member_of_the_battle_reaches_the_digest_but_the_listed_local_ones)
{
	std::filesystem::path folder;
	make_copy_of_game_folder("vael_digest_coverage", &folder);
	// A fatal failure inside the helper returns only from the helper, so the test has to stop
	// itself here.
	ASSERT_FALSE(HasFatalFailure());
	census seen;
	headless_options options = demo_skirmish_options(folder);
	options.orders_path = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish to the end.txt";
	// take_census acts only at tick 400, so a shorter run would leave `taken` false.
	options.ticks = 401;
	options.after_ticks = take_census;
	options.after_ticks_user = &seen;
	int status = -1;
	run_headless_in_process(options, &status);
	// The copy goes before the assertions, because a failed ASSERT returns from the test and would
	// leave the folder behind.
	remove_copy_of_game_folder(folder);
	ASSERT_EQ(status, 0);
	ASSERT_TRUE(seen.taken);

	EXPECT_TRUE(seen.array_size_faults.empty()) << "arrays not hashed or hashed by a description of another size: "
		<< ::testing::PrintToString(seen.array_size_faults);
	// An empty list of arrays would also show no faults, so these names prove that the census saw
	// a game with its arrays set up.
	for (const char *array : {"object", "monster", "projectile", "path", "player", "team"})
		EXPECT_NE(std::find(seen.arrays_in_use.begin(), seen.arrays_in_use.end(), array), seen.arrays_in_use.end()) << array;

	std::set<const digest_record_description *> reached;
	// The census may be told only outer descriptions; following their members brings nested
	// records under the same checks.
	for (const digest_record_description *description : seen.descriptions) reach(description, &reached);
	std::set<std::string> left_out;
	for (const digest_record_description *description : reached)
	{
		for (uint32_t index = 0; index < description->member_count; ++index)
		{
			const digest_member &member = description->members[index];
			const std::string name = std::string(description->name) + "." + member.name;
			if (member.kind == _digest_member_local || member.kind == _digest_member_pointer) left_out.insert(name);
			// A value that is hashed only in part is listed under its name with a suffix, apart
			// from members left out whole.
			if (member.kind == _digest_member_value && member.local_bits) left_out.insert(name + " (local bits)");
			// Padding is not put in the list; its name has to show what it is, so a real member
			// cannot be dropped by being marked unused.
			if (member.kind == _digest_member_unused)
			{
				EXPECT_TRUE(strncmp(member.name, "unused", 6) == 0 || strncmp(member.name, "pad", 3) == 0 ||
					strncmp(member.name, "reserved", 8) == 0) << name << " is left out as padding but not named so";
			}
		}

		// Every hashed byte changes the hash, every other byte leaves it.
		const std::vector<uint8_t> zero = zero_record(description);
		std::map<uint32_t, bool> probes;
		probe_bytes(description, 0, true, &probes);
		const uint64_t base = hash_of(description, zero);
		for (const auto &[byte, is_hashed] : probes)
		{
			std::vector<uint8_t> changed = zero;
			// All eight bits are flipped, so a byte with just some local bits still changes a
			// hashed one.
			changed[byte] ^= 0xff;
			// The comparison works both ways: a hashed byte that changes nothing fails, and so
			// does a left-out byte that changes the hash.
			EXPECT_EQ(hash_of(description, changed) != base, is_hashed)
				<< description->name << " byte " << byte << (is_hashed ? " is hashed but changes nothing" : " is left out but changes the hash");
		}
	}
	std::set<std::string> listed;
	for (const auto &entry : members_left_out) listed.insert(entry.first);
	// Comparing whole sets catches both a new member left out without an entry and an old entry
	// whose member is gone or is now hashed.
	EXPECT_EQ(left_out, listed) << "a member left out of the digest must be listed above (and a listed one must exist)";
}
