// Follow, lead, shaman, the search for an invisible unit and the legion on
// scripts the tag tool builds and the headless runner plays. Their records
// are read (and, to set a case up, written) as the game keeps them:
// big-endian bytes in the action's own character parameter.
#include "map_script_test_support.h"

#include <cstring>

#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"
#include "objects.h"

namespace {

// Fetches a copy of a structure parameter, addressed by action identifier. A failed read yields an
// empty vector, which callers take as "the action keeps no such record". The size must reach past
// the highest offset a caller reads, since the loads below index the bytes without a check of
// their own.
std::vector<uint8_t> record_of(int16_t identifier, uint32_t name, int32_t size)
{
	std::vector<uint8_t> bytes(static_cast<size_t>(size));
	if (!get_map_action_structure(find_map_action_index(identifier), name, size, bytes.data())) bytes.clear();
	return bytes;
}

// Puts the whole record back as character bytes. Callers read the full record, patch a few offsets
// and write everything again, so the fields they leave alone keep their values. The count is
// passed as an int16_t, which limits a record to 32767 bytes.
void write_record(int16_t identifier, uint32_t name, const std::vector<uint8_t> &bytes)
{
	set_unique_map_action_parameter(find_map_action_index(identifier), name, _parameter_character, int16_t(bytes.size()), bytes.data());
}

// A missing action and an inactive one both give false, so a wrong identifier looks the same as an
// action that was not activated.
bool is_active(int16_t identifier)
{
	const map_action *action = get_map_action_by_identifier(identifier);
	return action && (action->flags & _map_action_is_active_flag);
}

// Clears the flag directly in the action, so that a later true from is_active means a new
// activation. An unknown identifier is ignored.
void deactivate(int16_t identifier)
{
	if (map_action *action = get_map_action_by_identifier(identifier)) action->flags &= ~_map_action_is_active_flag;
}

// Prepended to the scripts in this file. It triggers at the start, and its delay of 10000 puts a
// second trigger far beyond the longest run here, 98 ticks.
const std::string debugging = R"({"id": 99, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]})";
// Keeps unit 1001 where its marker puts it, so that the distances in the follow tests change
// through the radius alone and not through walking.
const std::string held_follower = R"({"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1001], ["held", "flag", 1]]})";

// A follower held 3072 from its leader: with 'fora' f the last ordered point lies 3072 - f from it.
std::string follow_script(int32_t follow_radius)
{
	// Actions 3 and 4 start inactive and do nothing themselves: a test sees that 'acfa' or 'edel'
	// was used by finding them active. Their long delay leaves that state readable at the next
	// sample.
	return "[" + debugging + "," + held_follower + R"(,
		{"id": 2, "tag": "foll", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "escort"], ["subj", "monster_identifier", 1001], ["obje", "monster_identifier", 1000],
		                ["fora", "world_distance", )" + std::to_string(follow_radius) + R"(], ["acfa", "action_identifier", 3], ["edel", "action_identifier", 4]]},
		{"id": 3, "tag": "none", "mode": 3, "delay": [10000, 0]},
		{"id": 4, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])";
}

// Units take identifiers from 1000 in list order, so the leader is 1000 and the follower 1001.
// Positions are in cells of 512 units: 16 - 10 = 6 cells, or 3072. The third unit stands far off
// in a corner.
const std::vector<script_unit> leader_and_follower = {{0, 16, 16}, {0, 10, 16}, {1, 29.5, 29.5}};

// The array exists for its initialisers, which register the scripts before a test body runs. The
// strings and the unit list they use must stay defined above it, because such objects are
// initialised in the order of their definitions in the file.
const bool registered[] = {
	register_script("follow far", follow_script(472), leader_and_follower),
	register_script("follow near", follow_script(1072), leader_and_follower),
	register_script("follow stoned", "[" + debugging + R"(,
		{"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000], ["held", "flag", 1]]},
		{"id": 2, "tag": "foll", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "escort"], ["subj", "monster_identifier", 1001], ["obje", "monster_identifier", 1000], ["edel", "action_identifier", 4]]},
		{"id": 4, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])", leader_and_follower),
	register_script_with("lead", "[" + debugging + R"(,
		{"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1002], ["proj", "object_identifier", 5000]]},
		{"id": 2, "tag": "lead", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "ranges"], ["subj", "monster_identifier", 1001], ["lead", "monster_identifier", 1000],
		                ["mira", "world_distance", 1024], ["dera", "world_distance", 512], ["mara", "world_distance", 2048], ["type", "integer", 0],
		                ["wayp", "world_point2d", [1000, 1000]]]},
		{"id": 3, "tag": "lead", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "long route"], ["subj", "monster_identifier", 1001], ["lead", "monster_identifier", 1000],
		                ["mira", "world_distance", 512], ["dera", "world_distance", 1024], ["mara", "world_distance", 2048], ["type", "integer", 0],
		                ["wayp", "world_point2d", [1000, 1000], [1000, 2000], [1000, 3000], [1000, 4000], [2000, 1000], [2000, 2000], [2000, 3000], [2000, 4000],
		                 [3000, 1000], [3000, 2000], [3000, 3000], [3000, 4000], [4000, 1000], [4000, 2000], [4000, 3000], [4000, 4000]]]},
		{"id": 4, "tag": "lead", "flags": ["initially_active"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "fetch"], ["subj", "monster_identifier", 1001], ["lead", "monster_identifier", 1000],
		                ["mira", "world_distance", 512], ["dera", "world_distance", 1024], ["mara", "world_distance", 2048], ["type", "integer", 2],
		                ["obje", "object_identifier", 5000], ["succ", "action_identifier", 5]]},
		{"id": 5, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])", {{0, 10, 10}, {0, 12, 10}, {0, 14, 10}, {1, 29.5, 29.5}}, R"(, {"type": "projectile", "tag": "arrw"})",
		R"(, {"type": "projectile", "palette_index": 0, "position": [14, 11], "identifier": 5000})"),
	register_script("shaman", "[" + debugging + R"(,
		{"id": 1, "tag": "sham", "flags": ["initially_active"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "healers"], ["subj", "monster_identifier", 1000, 1001, 1002], ["ally", "monster_identifier", 1003, 1004],
		                ["<vit", "fixed", 0.5]]},
		{"id": 2, "tag": "sham", "flags": ["initially_active"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "idle healers"], ["subj", "monster_identifier", 1000], ["ally", "monster_identifier", 1003],
		                ["<vit", "fixed", 0.5], ["fall", "action_identifier", 3]]},
		{"id": 3, "tag": "none", "parameters": [["name", "text", "fallback"]]}
	])", {{0, 10, 10}, {0, 10, 11}, {0, 10, 12}, {0, 14, 10}, {0, 14, 12}, {1, 29.5, 29.5}}),
	register_script("search", "[" + debugging + R"(,
		{"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000], ["majk", "flag", 1]]},
		{"id": 2, "tag": "invi", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "searchers"], ["invi", "monster_identifier", 1000], ["subj", "monster_identifier", 1001],
		                ["wayp", "world_point2d", [4096, 4096], [6144, 4096]]]},
		{"id": 3, "tag": "invi", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "two hunted"], ["invi", "monster_identifier", 1000, 1002], ["subj", "monster_identifier", 1001],
		                ["wayp", "world_point2d", [4096, 4096]]]}
	])", {{1, 16, 16}, {0, 24, 8}, {1, 26, 26}}),
	register_script_with("legion", "[" + debugging + R"(,
		{"id": 1, "tag": "legi", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "seven groups"], ["line", "world_point2d", [4096, 4096], [8192, 4096]], ["coun", "integer", 7]]},
		{"id": 2, "tag": "legi", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "fallen"], ["line", "world_point2d", [4096, 4096], [8192, 4096]], ["coun", "integer", 1],
		                ["grce", "world_point2d", [4096, 4096]], ["grun", "action_identifier", 3]]},
		{"id": 3, "tag": "none", "parameters": [["subj", "monster_identifier", 2000]]}
	])", {{0, 10, 10}, {1, 29.5, 29.5}}, "",
		R"(, {"type": "unit", "palette_index": 0, "position": [2, 2], "identifier": 2000, "flags": ["is_invisible"]})"),
};

class escort_behaviours_test : public map_script_test
{
};

// ---------------------------------------------------------------- follow

struct follow_view
{
	std::vector<uint32_t> flags; // after the passes at 0, 32 and 64
	// Whether action 3 was active at the same three samples. As the watcher switches it off after
	// each reading, true means activated since the sample before.
	std::vector<bool> falling_list_active;
};
// Shared between the watcher and the test body. The watcher only appends, so it must be reset
// before each play.
follow_view following;

// Changes the distance kept in the middle of a run by patching the big-endian long at byte 12 of
// the follow action's record. The 'fora' parameter in the script stays as it was. Without a record
// nothing is written.
void set_follow_radius(int32_t radius)
{
	std::vector<uint8_t> bytes = record_of(2, field("!glb"), 32);
	if (bytes.empty()) return;
	store_be32(bytes.data() + 12, uint32_t(radius));
	write_record(2, field("!glb"), bytes);
}

// The follow action triggers at 0, 32 and 64. The watcher samples one tick after each pass and
// changes the radius one tick before the next, so each sample shows the effect of exactly one
// change.
void watch_following(int32_t time, void *)
{
	if (time == 1 || time == 33 || time == 65)
	{
		const std::vector<uint8_t> bytes = record_of(2, field("!glb"), 32);
		// Byte 4 of the record holds the flags. An entry is pushed even when there is no record,
		// so that index n keeps standing for pass n.
		following.flags.push_back(bytes.empty() ? 0xffffffffu : load_be32(bytes.data() + 4));
		following.falling_list_active.push_back(is_active(3));
		// Without this the list would stay active from the first pass, and a second activation
		// could not be told from the first.
		deactivate(3);
	}
	// The distance kept steps in: 3072 - 1072 = 2000, then 3072 - 1700 = 1372 (the point moves by more than 512: a new order).
	if (time == 31) set_follow_radius(1072);
	if (time == 63) set_follow_radius(1700);
}

} // namespace

// The two limits leave a band in which the earlier state decides. 2000 lies between 1536 and 2560:
// a follower already behind stays behind, while one that starts there does not count as behind.
// Hence two scripts, which reach 2000 from different sides.
TEST_F(escort_behaviours_test, followers_fall_behind_beyond_2560_and_catch_up_within_1536)
{
	following = {};
	const script_run run = play("follow far", 66, -1, watch_following);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_EQ(following.flags.size(), 3u);
	// The lowest bit is set in all three samples; the bit of value 2 is the one that marks falling
	// behind. So 3 means behind and 1 means keeping up.
	EXPECT_EQ(following.flags[0] & 3, 3u) << "2600 away: falling behind";
	EXPECT_EQ(following.flags[1] & 3, 3u) << "2000 away: still falling behind";
	// The kept distance grew from 1072 to 1700, which leaves 3072 - 1700 = 1372. That is under
	// 1536, so the falling-behind bit is cleared.
	EXPECT_EQ(following.flags[2] & 3, 1u) << "1372 away: caught up";
	EXPECT_EQ(following.falling_list_active, (std::vector<bool>{true, false, false})) << "'acfa' once, on falling behind";

	following = {};
	// Two ticks cover just the pass at 0 and the sample at 1, before the watcher's first change of
	// radius.
	const script_run near = play("follow near", 2, -1, watch_following);
	ASSERT_EQ(near.status, 0) << near.output;
	EXPECT_EQ(following.flags[0] & 3, 1u) << "2000 away from the start: not falling behind";
}

// The control action holds unit 1000, the one followed unit, in the same pass in which the follow
// action first triggers. It is listed first, so the follow already finds its leader held.
TEST_F(escort_behaviours_test, a_follow_whose_followed_units_are_all_stoned_ends)
{
	bool eliminated_list = false;
	// The lambda captures nothing, so its result travels back through the user pointer given as
	// the last argument.
	const script_run run = play("follow stoned", 34, -1, [](int32_t time, void *user) {
		if (time == 1) *static_cast<bool *>(user) = is_active(4);
	}, &eliminated_list);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_TRUE(eliminated_list) << "'edel' activated";
	// The run also includes the pass at 32. A single line shows that the ended action did not
	// trigger again there.
	EXPECT_EQ(lines_with(run, "escort:  deactivated").size(), 1u);
}

// ---------------------------------------------------------------- lead

TEST_F(escort_behaviours_test, a_lead_checks_its_ranges_and_route_and_succeeds_on_a_carried_target)
{
	bool succeeded_list = false;
	const script_run run = play("lead", 34, -1, [](int32_t time, void *user) {
		// 'fetch' lacks the no_initial_delay flag, so its first pass comes at 32 and its result is
		// read one tick later.
		if (time == 33) *static_cast<bool *>(user) = is_active(5);
	}, &succeeded_list);
	ASSERT_EQ(run.status, 0) << run.output;
	// The script asks for a minimum of 1024 and a desired range of 512. 1024 <= 512 fails, so the
	// action is refused although the maximum of 2048 is in order.
	EXPECT_EQ(lines_with(run, "ranges:  min range must be <= desired range <= max range").size(), 1u);
	EXPECT_EQ(lines_with(run, "ranges:  deactivated").size(), 1u);
	// The route holds four rows of four points, 16 in all, and already brings up this message: the
	// longest route accepted is shorter than the wording suggests.
	EXPECT_EQ(lines_with(run, "long route:  Can't have more than 16 waypoints").size(), 1u);
	EXPECT_EQ(lines_with(run, "long route:  deactivated").size(), 1u);
	// The control action sends unit 1002 to projectile 5000, one cell away, at time 0. The delayed
	// first pass of 'fetch' gives that unit time to pick it up before the lead looks for the
	// carrier.
	EXPECT_EQ(lines_with(run, "fetch:  Friendly monster picked up target object").size(), 1u);
	EXPECT_TRUE(succeeded_list) << "'succ' activated";
}

// ---------------------------------------------------------------- shaman

namespace {

struct shaman_view
{
	// Holds the internal_command_identifier of units 1000 to 1002, which is the identifier of the
	// action that commanded them and not a target unit.
	int16_t targets[3] = {};
	int16_t weakest = NONE;
};
shaman_view shaman;

} // namespace

// The threshold is 0.5 of a maximum of 640, which is 320. Ally 1003 at 320 is not below it and
// ally 1004 at 319 is. The first action names both allies and finds one to heal; the second names
// just 1003 and must take its fallback.
TEST_F(escort_behaviours_test, a_shaman_heals_the_weakest_ally_below_the_threshold_with_its_first_healer)
{
	shaman = {};
	const script_run run = play("shaman", 34, -1, [](int32_t time, void *) {
		// Both shaman actions start with a delay of 32, so vitality set at 31 is in place for
		// their first pass and has hardly any time to change.
		if (time == 31)
		{
			// One ally exactly at half its vitality, the other just below.
			const int16_t vitality[] = {320, 319};
			for (int n = 0; n < 2; ++n)
			{
				object_data *object = get_object_data(unit_named(int16_t(1003 + n))->object_index);
				object->maximum_vitality = 640;
				object->vitality = vitality[n];
			}
			shaman.weakest = unit_index(1004);
		}
		if (time == 33)
			for (int n = 0; n < 3; ++n) shaman.targets[n] = unit_named(int16_t(1000 + n))->internal_command_identifier;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	// 1 is the identifier of the 'healers' action. The other two healers are expected to get no
	// command, as one ally needs one healer.
	EXPECT_EQ(shaman.targets[0], 1) << "the first healer heals";
	EXPECT_EQ(shaman.targets[1], NONE);
	EXPECT_EQ(shaman.targets[2], NONE);
	EXPECT_EQ(lines_with(run, "healers:  succeeded").size(), 1u);
	// Action 3 has the tag 'none', so triggering it does nothing but log this line, which is the
	// proof that 'fall' was followed.
	EXPECT_EQ(lines_with(run, "fallback:  can't execute NULL actions").size(), 1u) << "an ally at the threshold is not healed";
}

// ---------------------------------------------------------------- invisible search

namespace {

// Pairs of game time and drawn value, so that draws can be counted for each pass.
std::vector<std::pair<int32_t, uint16_t>> search_draws;

// Sees random draws from other code too and keeps those whose source path contains
// "escort_handlers". Renaming that source would leave the list empty.
void trace_search(const char *file, int, uint16_t value)
{
	if (strstr(file, "escort_handlers")) search_draws.push_back({get_game_time(), value});
}

struct search_view
{
	// Each flag starts as the opposite of what the test expects, so a callback that never ran
	// cannot pass for a good result.
	bool record_made = false, two_record = true;
	int16_t state_after[2] = {-1, -1};
};
search_view search;

// The searcher's entry begins at byte 38 of the 492-byte record, and its state is the big-endian
// short 4 bytes into it. -1 stands for a missing record.
int16_t searcher_state(void)
{
	const std::vector<uint8_t> bytes = record_of(2, field("#glo"), 492);
	return bytes.empty() ? int16_t(-1) : int16_t(load_be16(bytes.data() + 38 + 4));
}

} // namespace

// Passes fall at 0, 32, 64 and 96. The first builds the record, the test rewrites it at 31, and
// the next two show the delay running out: 1 becomes 0 at 32 without a draw, then drops below 0 at
// 64 and draws.
TEST_F(escort_behaviours_test, a_search_needs_one_hunted_unit_and_a_watcher_waits_out_its_delay)
{
	search = {};
	search_draws.clear();
	set_random_trace(trace_search);
	const script_run run = play("search", 98, -1, [](int32_t time, void *) {
		if (time == 1)
		{
			search.record_made = !record_of(2, field("#glo"), 492).empty();
			search.two_record = !record_of(3, field("#glo"), 492).empty();
		}
		if (time == 31)
		{
			// The searcher watches media with a delay of 1; the hunted unit keeps still.
			std::vector<uint8_t> bytes = record_of(2, field("#glo"), 492);
			// State 2 is the watching state, and the byte at offset 6 of the entry is its delay.
			// Both must be set after the pass at 0 has built the record and before the pass at 32
			// uses it.
			store_be16(bytes.data() + 38 + 4, 2);
			bytes[38 + 6] = 1;
			write_record(2, field("#glo"), bytes);
		}
		if (time == 33) search.state_after[0] = searcher_state();
		if (time == 65) search.state_after[1] = searcher_state();
	});
	// Removed before the assertions: a failing ASSERT leaves the test at once and would leave the
	// trace installed for later tests.
	set_random_trace(nullptr);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_TRUE(search.record_made);
	EXPECT_FALSE(search.two_record) << "nothing is saved";
	EXPECT_EQ(lines_with(run, "two hunted:  unable to get the invisible unit! (or more than 1)").size(), 4u) << "tried again at every pass";
	EXPECT_EQ(lines_with(run, "two hunted:  couldn't create globals").size(), 4u);
	size_t at_32 = 0, at_64 = 0;
	for (const auto &draw : search_draws) at_32 += draw.first == 32, at_64 += draw.first == 64;
	EXPECT_EQ(at_32, 0u) << "the delay drops to 0: no draw yet";
	EXPECT_GE(at_64, 1u) << "below 0: the suspicion draw";
	EXPECT_EQ(search.state_after[0], 2);
	// The draw at 64 takes the searcher out of state 2. Which state follows depends on the value
	// drawn, so the test asks no more than that it changed.
	EXPECT_NE(search.state_after[1], 2);
}

// ---------------------------------------------------------------- legion

TEST_F(escort_behaviours_test, a_legion_refuses_seven_groups_and_ends_when_every_unit_is_dead)
{
	// No callback is needed, as the log lines tell everything. 34 ticks cover the passes at 0 and
	// 32.
	const script_run run = play("legion", 34);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_with(run, "seven groups:  invalid group count").size(), 2u) << "at 0 and 32: nothing saved, tried again";
	EXPECT_EQ(lines_with(run, "seven groups:  couldn't create globals").size(), 2u);
	// One group is a valid count, so the record is made. The group's action names just unit 2000,
	// whose marker has the is_invisible flag and puts no unit on the map, so the legion then finds
	// nobody alive and ends.
	EXPECT_EQ(lines_with(run, "fallen:  initialized").size(), 1u);
	EXPECT_EQ(lines_with(run, "fallen:  deactivated").size(), 1u) << "no unit left";
}
