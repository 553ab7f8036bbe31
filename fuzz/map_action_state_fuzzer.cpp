// The behaviours keep their state between triggers in a record of their own
// action; films and saved games bring those records back, so any bytes in
// one must end the trigger cleanly: a bad record is started afresh with an
// error line, never read past its bounds or used as an index.
//
//   input: behaviour (1), subject choice (1), then the record's bytes (as
//          many as its size, zeros past the input's end); the lead's six
//          state integers are taken from the same bytes
//
// The demo skirmish is started once; every input makes one action of the
// behaviour on it, with the parameters the behaviour needs to reach its
// record, and triggers it once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_demo_map.h"
#include "fuzz_support.h"
#include "map_action_handlers.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"
#include "spatial_groups.h"

namespace {

constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

struct behaviour
{
	uint32_t action_tag;
	uint32_t record_name; // 0: the lead's integers
	int16_t record_size;
	int32_t (*proc)(int16_t action_index);
};

const behaviour behaviours[] = {
	{make_tag("foll"), make_tag("!glb"), 32, follow_action_proc},
	{make_tag("lead"), 0, 0, lead_action_proc},
	{make_tag("invi"), make_tag("#glo"), 492, invisible_action_proc},
	{make_tag("legi"), make_tag("#glo"), 384, legion_action_proc},
	{make_tag("assa"), make_tag("#glo"), 88, assassin_action_proc},
	{make_tag("mean"), make_tag("#glo"), 656, meander_action_proc},
	{make_tag("mele"), make_tag("#glo"), 16, melee_action_proc},
	{make_tag("suic"), make_tag("#glo"), 548, suicide_action_proc},
	{make_tag("girl"), make_tag("#glo"), 1064, harass_action_proc},
};

std::vector<int16_t> unit_identifiers;

void set_integer(int16_t action_index, uint32_t name, int16_t type, int32_t value)
{
	set_unique_map_action_parameter(action_index, name, type, 1, &value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	if (!fuzz_start_demo_skirmish("map_action_state_fuzzer", VAEL_GAME_DIR, 0)) abort();
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		if (const monster_data *monster = try_get_monster_data(index)) unit_identifiers.push_back(monster->identifier);
	}
	if (unit_identifiers.size() < 2) abort();
	build_spatial_groups();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_script in = {data, size, 0};
	const behaviour &chosen = behaviours[in.u8() % (sizeof(behaviours) / sizeof(behaviours[0]))];
	const uint8_t choice = in.u8();

	const int16_t action_index = new_map_action(NONE);
	if (action_index == NONE) return 0;
	set_map_action_tag(action_index, chosen.action_tag);
	set_map_action_name(action_index, "fuzzed");

	// Subjects: every unit, or the first half and the second half apart.
	const size_t half = unit_identifiers.size() / 2;
	const std::vector<int16_t> all = unit_identifiers, first(unit_identifiers.begin(), unit_identifiers.begin() + long(half)),
							   second(unit_identifiers.begin() + long(half), unit_identifiers.end());
	const std::vector<int16_t> &subjects = (choice & 1) ? first : all;
	set_unique_map_action_parameter(action_index, field("subj"), _parameter_monster_identifier, int16_t(subjects.size()), subjects.data());
	if (choice & 2) set_unique_map_action_parameter(action_index, field("obje"), _parameter_monster_identifier, int16_t(second.size()), second.data());
	const int32_t waypoints[] = {4096, 4096, 8192, 6144, 2048, 9000};
	if (choice & 4) set_unique_map_action_parameter(action_index, field("wayp"), _parameter_world_point2d, 3, waypoints);
	if (choice & 8) set_unique_map_action_parameter(action_index, field("timd"), _parameter_flag, 0, nullptr);
	if (choice & 16) set_unique_map_action_parameter(action_index, field("thre"), _parameter_flag, 0, nullptr);

	if (chosen.action_tag == make_tag("invi"))
		set_unique_map_action_parameter(action_index, field("invi"), _parameter_monster_identifier, 1, &unit_identifiers.back());
	if (chosen.action_tag == make_tag("legi"))
	{
		set_unique_map_action_parameter(action_index, field("line"), _parameter_world_point2d, 2, waypoints);
		set_integer(action_index, field("coun"), _parameter_integer, 1);
		const int16_t own = get_map_action_identifier(action_index);
		set_unique_map_action_parameter(action_index, field("grun"), _parameter_action_identifier, 1, &own);
	}
	if (chosen.action_tag == make_tag("lead"))
	{
		set_unique_map_action_parameter(action_index, field("lead"), _parameter_monster_identifier, 1, &unit_identifiers.front());
		set_integer(action_index, field("mira"), _parameter_world_distance, 512);
		set_integer(action_index, field("dera"), _parameter_world_distance, 1024);
		set_integer(action_index, field("mara"), _parameter_world_distance, 2048);
		set_integer(action_index, field("type"), _parameter_integer, 0);
		const uint32_t names[] = {field("#stt"), field("#tye"), field("#yel"), field("#tbe"), field("#bec"), field("#way")};
		for (uint32_t name : names) set_integer(action_index, name, _parameter_integer, int32_t(in.u32()));
	}
	else
	{
		std::vector<uint8_t> record(size_t(chosen.record_size));
		for (uint8_t &byte : record) byte = in.u8();
		set_unique_map_action_parameter(action_index, chosen.record_name, _parameter_character, chosen.record_size, record.data());
	}

	chosen.proc(action_index);
	delete_map_action(action_index);
	return 0;
}
