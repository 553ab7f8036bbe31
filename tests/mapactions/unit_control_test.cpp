// The unit control handler ('ctrl') on scripts the tag tool builds and the
// headless runner plays, its steps read back from the units, their markers,
// their carried objects, the teams, the died procedures and the overhead
// texts the shell is asked for (a recorder stands in for the shell's table).
#include "map_script_test_support.h"

#include <cstring>

#include "fonts.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "markers.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
#include "players.h"
#include "selection.h"
#include "services_shell.h"

namespace {

// Two kinds of mage: the demo swordsman with 10 and with 20 of mana at most.
const bool plugin_tags = register_plugin_tags(R"(,
	{"group": "mons", "subgroup": "mag1", "name": "test mage 10", "collection_tag": "swrd", "object_tag": "swrd", "monster_class": "melee",
	 "sequence_indexes": {"idle": 0, "moving": 1}, "base_movement_speed": 40, "turning_speed": 1024, "pathfinding_radius": 80, "maximum_mana": 10},
	{"group": "mons", "subgroup": "mag2", "name": "test mage 20", "collection_tag": "swrd", "object_tag": "swrd", "monster_class": "melee",
	 "sequence_indexes": {"idle": 0, "moving": 1}, "base_movement_speed": 40, "turning_speed": 1024, "pathfinding_radius": 80, "maximum_mana": 20},
	{"group": "unit", "subgroup": "mag1", "name": "test mage 10", "monster_tag": "mag1", "collection_reference_tag": "swrd"},
	{"group": "unit", "subgroup": "mag2", "name": "test mage 20", "monster_tag": "mag2", "collection_reference_tag": "swrd"})");

// A ctrl action of the pass at 32 (or at 0 with `first`).
std::string control(int id, const std::string &name, const std::string &parameters, bool first = false)
{
	// `parameters` is a list of bracketed entries joined by commas, without brackets of its own,
	// and is put behind the name entry. Both branches of `first` close the flags array, so the
	// JSON stays whole either way.
	return std::string(R"({"id": )") + std::to_string(id) + R"(, "tag": "ctrl", "flags": ["initially_active")" + (first ? R"(, "no_initial_delay"])" : "]") +
		R"(, "delay": [32, 0], "parameters": [["name", "text", ")" + name + R"("], )" + parameters + "]}";
}

// The units in braces carry identifiers from 1000 up in list order: the sixth is 1005, and the two
// mages, palette entries 5 and 6, are 1012 and 1013. Those written out as JSON bring their own,
// from 2000 and 5000. Actions marked `true` run at 0 and so prepare the units for the steps at 32.
// The plugin tags are declared above this array because initialization within a source file
// follows the order of declaration.
const bool registered[] = {
	register_script_with("unit control", "[" +
		control(1, "presets", R"(["subj", "monster_identifier", 1000, 1001, 1002], ["user", "flag", 1], ["dnat", "flag", 1], ["cnba", "flag", 1])", true) + "," +
		control(2, "veteran", R"(["subj", "monster_identifier", 1009], ["expe", "integer", 100])", true) + "," +
		control(3, "no masks", R"(["subj", "monster_identifier", 1000], ["ammo", "integer", 5])") + "," +
		control(4, "ignore off", R"(["subj", "monster_identifier", 1001], ["igno", "flag", 0])") + "," +
		control(5, "ignore off, dnat on", R"(["subj", "monster_identifier", 1002], ["igno", "flag", 0], ["dnat", "flag", 1])") + "," +
		control(6, "ignore on", R"(["subj", "monster_identifier", 1003], ["igno", "flag", 1])") + "," +
		control(7, "ignore off again", R"(["subj", "monster_identifier", 1004], ["igno", "flag", 0])") + "," +
		control(8, "even height", R"(["subj", "monster_identifier", 2000, 2001], ["heig", "world_distance", 512, 512], ["visi", "flag"])") + "," +
		control(9, "drawn height", R"(["subj", "monster_identifier", 2002, 2003], ["heig", "world_distance", 0, 1024], ["visi", "flag"])") + "," +
		control(10, "eliminated", R"(["subj", "monster_identifier", 1005, 1014], ["elim", "flag"], ["kill", "integer", 1])") + "," +
		control(12, "ammunition", R"(["subj", "monster_identifier", 1007], ["ammo", "integer", 100], ["amm+", "integer", 50])") + "," +
		control(13, "experience up", R"(["subj", "monster_identifier", 1008], ["exp+", "integer", 300])") + "," +
		control(14, "experience down", R"(["subj", "monster_identifier", 1009], ["exp+", "integer", -300])") + "," +
		control(15, "two colours", R"(["subj", "monster_identifier", 1010], ["otxt", "field_name", "demo"], ["otcl", "integer", 100, 200])") + "," +
		control(16, "styled text", R"(["subj", "monster_identifier", 1011], ["otxt", "field_name", "demo"], ["otsi", "integer", 1],
			["otcl", "integer", 70000, -5, 300], ["otsh", "flag"], ["otim", "integer", 90], ["otft", "field_name", "i12b"])") + "," +
		control(17, "mana", R"(["subj", "monster_identifier", 1012, 1013, 1014], ["mana", "fixed", 0.05859375])") + "]",
		{{0, 3.5, 3.5}, {0, 4.5, 3.5}, {0, 5.5, 3.5}, {0, 6.5, 3.5}, {0, 7.5, 3.5}, {4, 20.5, 20.5}, {0, 10.5, 8.5}, {2, 12.5, 8.5}, {0, 14.5, 8.5},
		 {0, 16.5, 8.5}, {0, 10.5, 12.5}, {0, 12.5, 12.5}, {5, 14.5, 12.5}, {6, 16.5, 12.5}, {0, 18.5, 12.5}, {1, 29.5, 29.5}},
		R"(, {"type": "unit", "tag": "mag1", "team": 0}, {"type": "unit", "tag": "mag2", "team": 0})",
		R"(, {"type": "unit", "palette_index": 0, "position": [4.5, 20.5], "identifier": 2000, "flags": ["is_invisible"]},
		   {"type": "unit", "palette_index": 0, "position": [5.5, 20.5], "identifier": 2001, "flags": ["is_invisible"]},
		   {"type": "unit", "palette_index": 0, "position": [8.5, 20.5], "identifier": 2002, "flags": ["is_invisible"]},
		   {"type": "unit", "palette_index": 0, "position": [9.5, 20.5], "identifier": 2003, "flags": ["is_invisible"]})", 3),
	register_script("deletion", "[" + control(1, "deleted", R"(["subj", "monster_identifier", 1000], ["dele", "flag"], ["kill", "integer", 0])") + "]",
		{{0, 10.5, 10.5}, {1, 29.5, 29.5}}),
	register_script("detach", "[" + control(1, "second", R"(["subj", "monster_identifier", 1000], ["deta", "integer", 2])") + "," +
		control(2, "third", R"(["subj", "monster_identifier", 1001], ["deta", "integer", 3])") + "]",
		{{0, 10.5, 10.5}, {0, 12.5, 10.5}, {1, 29.5, 29.5}}),
	register_script_with("artifacts", "[" +
		control(1, "given", R"(["subj", "monster_identifier", 1001, 1002, 1003], ["proj", "object_identifier", 5000, 5001, 5002])", true) + "," +
		control(2, "removed", R"(["subj", "monster_identifier", 1001], ["remo", "flag"])") + "," +
		control(3, "charged", R"(["subj", "monster_identifier", 1002, 1003], ["chr+", "integer", 3])") + "]",
		{{0, 10.5, 10.5}, {0, 12.5, 10.5}, {0, 14.5, 10.5}, {0, 16.5, 10.5}, {1, 29.5, 29.5}},
		R"(, {"type": "projectile", "tag": "arrw"})",
		R"(, {"type": "projectile", "palette_index": 0, "position": [12.5, 12.5], "identifier": 5000},
		   {"type": "projectile", "palette_index": 0, "position": [14.5, 12.5], "identifier": 5001},
		   {"type": "projectile", "palette_index": 0, "position": [16.5, 12.5], "identifier": 5002})"),
};

class unit_control_test : public map_script_test
{
};

// ---------------------------------------------------------------- the shell's overhead texts, recorded

std::vector<overhead_text_data> texts_made;

int16_t record_overhead_text(const overhead_text_data *data)
{
	// The record is copied, since the pointer need not stay good once the call returns.
	texts_made.push_back(*data);
	// The size is taken after the append, so the first text is 41 and the second 42. Such numbers
	// cannot be confused with a default of 0 or with NONE when they are read back from the units.
	return int16_t(40 + texts_made.size());
}

void record_overhead_texts(void)
{
	// The recorder is registered once for the whole program and stays in place, so texts from
	// other runs may be added too; the test that reads the list empties it first.
	static bool registered_recorder = false;
	if (registered_recorder) return;
	shell_services services = {};
	services.new_overhead_text = record_overhead_text;
	register_shell_services(&services);
	registered_recorder = true;
}

// ---------------------------------------------------------------- deaths, recorded

std::vector<std::pair<int16_t, uint16_t>> deaths;

void record_death(int16_t monster_index, uint16_t flags)
{
	// Deaths of all units land here, so a reader has to pick out the index it is after.
	deaths.push_back({monster_index, flags});
}

void record_deaths(void)
{
	static bool registered_proc = false;
	// The flag takes the result of the registration, so a failed attempt is tried again at the
	// next call, while a second success, which could note each death twice, is ruled out.
	if (!registered_proc) registered_proc = register_monster_died_proc(record_death);
}

// ---------------------------------------------------------------- the control map

struct control_view
{
	// Entry n belongs to unit 1000 + n; in the marker fields below it belongs to marker 2000 + n.
	uint32_t flags[5] = {}, extra_flags[5] = {};
	bool selected[2] = {};
	int16_t marker_rise[4] = {}, height_over_mesh[4] = {};
	std::vector<uint16_t> draws;
	// Starts at NONE, a value the test does not accept, so a team that was not eliminated shows.
	int32_t eliminated_at = NONE;
	bool eliminated_unit_lives = false;
	// Signed and 8 bits wide, so a sum of 150 would read as 150 - 256 = -106.
	int8_t ammunition = 0;
	uint8_t experience[2] = {};
	int16_t text_index[2] = {};
	int16_t mana[3] = {};
	int16_t text_unit = NONE, bold_font = NONE;
};
control_view seen;

void trace_control(const char *file, int, uint16_t value)
{
	// The hook hears of random draws made elsewhere as well. Keeping those whose source file is
	// the handler's lets the test count its draws exactly, whatever the rest of the game draws in
	// the meantime.
	if (strstr(file, "unit_control_handler")) seen.draws.push_back(value);
}

// Works on both sides of the actions at 32: at 31 it sets up what they should change, at 33 it
// reads what they left. The test looks at `seen` after the game has ended, so plain values are
// copied out and no pointers to units are kept.
void look_at_control(int32_t time, void *)
{
	if (time == 31)
	{
		// Both units are selected before the actions run. 1003 is then told to ignore orders and
		// 1004 to stop ignoring them, which shows that the first case alone touches the selection.
		add_monster_index_to_current_selection(unit_index(1003));
		add_monster_index_to_current_selection(unit_index(1004));
	}
	if (time != 33) return;
	for (int n = 0; n < 5; ++n)
	{
		const monster_data *monster = unit_named(int16_t(1000 + n));
		seen.flags[n] = monster->flags, seen.extra_flags[n] = monster->extra_flags;
	}
	seen.selected[0] = find_monster_index_in_current_selection(unit_index(1003)) != NONE;
	seen.selected[1] = find_monster_index_in_current_selection(unit_index(1004)) != NONE;
	for (int n = 0; n < 4; ++n)
	{
		const marker_data *marker = get_marker_by_identifier(_marker_monster, int16_t(2000 + n));
		const world_point2d at = {marker->location.position.x, marker->location.position.y};
		// The marker's height is absolute, so the height of the ground under it is taken off; what
		// remains is the rise that 'heig' gave.
		seen.marker_rise[n] = int16_t(marker->location.position.z - get_mesh_height(&at, _mesh_height_surface));
		const monster_data *made = unit_named(int16_t(2000 + n));
		// A unit that was not made visible leaves a number that no expected height equals, so the
		// test fails there and does not read through a null pointer.
		seen.height_over_mesh[n] = made ? made->height_over_mesh : int16_t(-12345);
	}
	seen.eliminated_at = get_team_data(2)->game_time_at_elimination;
	seen.eliminated_unit_lives = unit_named(1014) != nullptr;
	seen.ammunition = unit_named(1007)->ammunition_count;
	seen.experience[0] = unit_named(1008)->experience, seen.experience[1] = unit_named(1009)->experience;
	seen.text_index[0] = unit_named(1010)->current_overhead_text_index, seen.text_index[1] = unit_named(1011)->current_overhead_text_index;
	for (int n = 0; n < 3; ++n) seen.mana[n] = unit_named(int16_t(1012 + n))->mana;
	// The index is noted while the game runs, to be compared later with the one the recorded text
	// carries.
	seen.text_unit = unit_index(1010);
	seen.bold_font = font_tag_to_font_index(make_tag("i12b"));
}

} // namespace

TEST_F(unit_control_test, its_steps_change_the_units_as_their_parameters_say)
{
	record_overhead_texts();
	texts_made.clear();
	seen = {};
	player_teams = {0, 1, 2}; // a player for the team 'elim' eliminates
	// Set around the run and taken off right after it, before the ASSERT below, which would leave
	// the test early and the hook in place. The player teams are cleared ahead of it for the same
	// reason.
	set_random_trace(trace_control);
	const script_run run = play("unit control", 34, -1, look_at_control);
	set_random_trace(nullptr);
	player_teams.clear();
	ASSERT_EQ(run.status, 0) << run.output;

	// No mask parameter: the preset bits stay.
	EXPECT_TRUE(seen.flags[0] & _monster_has_received_user_command_flag);
	EXPECT_TRUE(seen.extra_flags[0] & _monster_does_not_autotarget_extra_flag);
	EXPECT_TRUE(seen.extra_flags[0] & _monster_cannot_be_autotargeted_extra_flag);
	// 'igno' off clears the ignore and no-visibility bits and, above 1300, 'dnat' unless it is on.
	EXPECT_FALSE(seen.flags[1] & _monster_ignores_user_commands_flag);
	// Units 1001 and 1002 got the same presets at 0. The sole difference is the 'dnat' given along
	// with 'igno' to 1002, and that keeps its bit.
	EXPECT_FALSE(seen.extra_flags[1] & _monster_does_not_autotarget_extra_flag);
	EXPECT_TRUE(seen.extra_flags[2] & _monster_does_not_autotarget_extra_flag);
	// 'igno' on sets the bit and leaves the selections; off does not touch them.
	EXPECT_TRUE(seen.flags[3] & _monster_ignores_user_commands_flag);
	EXPECT_FALSE(seen.selected[0]);
	EXPECT_TRUE(seen.selected[1]);

	// 'heig' 512/512 raises by 512 with no draw; 0/1024 draws once a marker, and
	// every unit made visible takes the last marker's height.
	ASSERT_EQ(seen.draws.size(), 2u);
	// The range from 512 to 512 is empty, so its lower end is used as it is. The two draws counted
	// above therefore both come from the second action.
	EXPECT_EQ(seen.marker_rise[0], 512);
	EXPECT_EQ(seen.marker_rise[1], 512);
	EXPECT_EQ(seen.height_over_mesh[0], 512);
	// The remainder folds a draw into the range of 0 to 1023: a draw of 5000 gives 5000 - 4 * 1024
	// = 904.
	EXPECT_EQ(seen.marker_rise[2], seen.draws[0] % 1024);
	EXPECT_EQ(seen.marker_rise[3], seen.draws[1] % 1024);
	// Both units are compared with the second draw. The first unit's own marker keeps the first
	// draw, so marker and unit differ there unless the two draws happen to agree.
	EXPECT_EQ(seen.height_over_mesh[2], seen.draws[1] % 1024);
	EXPECT_EQ(seen.height_over_mesh[3], seen.draws[1] % 1024);

	// 'elim' eliminates the first unit's team and ends the handler: the other unit is not killed.
	EXPECT_EQ(seen.eliminated_at, 32);
	// 'kill' stands in the same action and unit 1014 in the same list, so its survival shows that
	// nothing after the elimination was carried out.
	EXPECT_TRUE(seen.eliminated_unit_lives);
	// 100 + 50 reads as negative in 8 bits: 0.
	EXPECT_EQ(seen.ammunition, 0);
	// The sums are held within 0 to 255. A gain of 300 stops at 255, and 100 from the "veteran"
	// action less 300 stops at 0 where plain 8-bit arithmetic would wrap.
	EXPECT_EQ(seen.experience[0], 255);
	EXPECT_EQ(seen.experience[1], 0);

	// Overhead texts: two colour elements leave white; three are clamped; the string, font, timer and shadow.
	ASSERT_EQ(texts_made.size(), 2u);
	EXPECT_EQ(texts_made[0].monster_index, seen.text_unit);
	EXPECT_EQ(texts_made[0].color.red, 65535);
	EXPECT_EQ(texts_made[0].color.green, 65535);
	// The first text names no string number, time, font or shadow, so this and the next two lines
	// pin the defaults: string 0, a timer of 300 and centring alone.
	EXPECT_EQ(texts_made[0].string_index, 0);
	EXPECT_EQ(texts_made[0].timer, 300);
	EXPECT_EQ(texts_made[0].text_flags, _draw_string_center_horizontal_flag);
	// The three colours are clamped to 16 bits one by one: 70000 becomes 65535, -5 becomes 0 and
	// 300 stays.
	EXPECT_EQ(texts_made[1].color.red, 65535);
	EXPECT_EQ(texts_made[1].color.green, 0);
	EXPECT_EQ(texts_made[1].color.blue, 300);
	EXPECT_EQ(texts_made[1].string_index, 1);
	EXPECT_EQ(texts_made[1].timer, 90);
	// Makes sure the font was found at all; otherwise the next line could pass with NONE on both
	// sides.
	EXPECT_NE(seen.bold_font, NONE);
	EXPECT_EQ(texts_made[1].font_index, seen.bold_font);
	EXPECT_EQ(texts_made[1].text_flags, _draw_string_center_horizontal_flag | _draw_string_shadow_flag);
	// The units hold the very numbers the recorder returned, in the order the texts were made.
	EXPECT_EQ(seen.text_index[0], 41);
	EXPECT_EQ(seen.text_index[1], 42);

	// 'mana' of 15 after the shift on maxima 10 and 20; a unit without mana is left alone.
	EXPECT_EQ(seen.mana[0], 10);
	EXPECT_EQ(seen.mana[1], 15);
	EXPECT_EQ(seen.mana[2], 0);
}

// The same script is played at 1300, the last version with the old rule, and at 1400. Unit 1001
// keeps its no-autotarget bit at the first and loses it at the second; 1002, with 'dnat' on, keeps
// it at both.
TEST_F(unit_control_test, ignoring_user_orders_clears_no_autotarget_only_above_1300)
{
	for (const int32_t version : {1300, 1400})
	{
		seen = {};
		const script_run run = play("unit control", 34, version, look_at_control);
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ((seen.extra_flags[1] & _monster_does_not_autotarget_extra_flag) != 0, version == 1300) << version;
		EXPECT_TRUE(seen.extra_flags[2] & _monster_does_not_autotarget_extra_flag) << "'dnat' on: " << version;
		EXPECT_FALSE(seen.extra_flags[1] & _monster_has_no_visibility_extra_flag) << version;
	}
}

TEST_F(unit_control_test, deleting_with_kill_kills_above_1510)
{
	// Registered before the first run, so that its deaths are already heard.
	record_deaths();
	for (const int32_t version : {1510, 1600})
	{
		deaths.clear();
		int16_t index = NONE;
		// The index is fetched at 31, while the identifier still finds the unit; at 32 the action
		// takes it away. The hook is a plain function, so the lambda captures nothing and reaches
		// `index` through the user pointer.
		const script_run run = play("deletion", 34, version, [](int32_t time, void *user) {
			if (time == 31) *static_cast<int16_t *>(user) = unit_index(1000);
		}, &index);
		ASSERT_EQ(run.status, 0) << run.output;
		std::vector<uint16_t> flags;
		for (const auto &death : deaths)
			if (death.first == index) flags.push_back(death.second);
		// Deleted: told once with flags 2; killed: told with flags 3 (and passed over by nothing).
		ASSERT_FALSE(flags.empty()) << version;
		// The first report decides, and the list may hold more. At 1510 the unit is deleted, at
		// 1600 the same action kills it.
		EXPECT_EQ(flags[0], version == 1510 ? 2 : 3) << version;
	}
}

TEST_F(unit_control_test, detaching_gives_units_to_the_nth_other_player_of_their_team)
{
	// One entry per player: 0, 1 and 2 are on team 0 and player 3 is on team 1. Without player 0,
	// who owns the units, the others of the team are 1 and 2. Asking for the second gives 2;
	// asking for the third finds nobody and the unit stays with 0.
	player_teams = {0, 0, 0, 1};
	std::pair<int16_t, int16_t> owners = {NONE, NONE};
	const script_run run = play("detach", 34, -1, [](int32_t time, void *user) {
		if (time != 33) return;
		auto *seen_owners = static_cast<std::pair<int16_t, int16_t> *>(user);
		seen_owners->first = unit_named(1000)->owner_player_index;
		seen_owners->second = unit_named(1001)->owner_player_index;
	}, &owners);
	player_teams.clear();
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(owners.first, 2) << "players 1 and 2 of team 0 are not its captain: the second is 2";
	EXPECT_EQ(owners.second, 0) << "no third one: unchanged";
}

namespace {

struct artifact_view
{
	// The values before the actions start at NONE and those after them at 0, the opposite of what
	// the test expects in each case. A hook that missed its tick therefore fails the checks and
	// cannot pass by default.
	int16_t carried_before[3] = {NONE, NONE, NONE};
	int16_t carried_after = 0, artifact_after = 0, other_artifact = 0;
	bool object_gone = false;
	int16_t charges[2] = {};
};
artifact_view artifacts;

void look_at_artifacts(int32_t time, void *)
{
	monster_data *other = unit_named(1000), *holder = unit_named(1001);
	if (time == 31)
	{
		for (int n = 0; n < 3; ++n) artifacts.carried_before[n] = unit_named(int16_t(1001 + n))->carrying_object_index;
		// Artifacts by hand (the demo data have none): the slot 0 unit's is stale.
		holder->artifact_index = 0;
		other->artifact_index = 3;
		// Two starting charges for an action that adds 3: one stays in range, 5 + 3 = 8, and the
		// other runs over. 32769 does not fit 16 signed bits and reads as -32767, which the
		// handler turns into 0.
		const int16_t charges[] = {5, 32766};
		for (int n = 0; n < 2; ++n)
		{
			monster_data *charged = unit_named(int16_t(1002 + n));
			charged->artifact_index = 0;
			// The charges live in the carried object's state, not in the unit. The object is
			// tested first because a failed 'proj' would leave the unit with nothing in its hands;
			// the test reports that by itself.
			if (object_data *item = get_object_data(charged->carrying_object_index)) item->state = charges[n];
		}
	}
	if (time == 33)
	{
		artifacts.carried_after = holder->carrying_object_index;
		artifacts.artifact_after = holder->artifact_index;
		artifacts.other_artifact = other->artifact_index;
		const int16_t identifier = 5000;
		int16_t object;
		// The call returns how many of the identifiers it found, so 0 means that the object has
		// left the map and was not merely dropped.
		artifacts.object_gone = object_identifiers_to_object_indexes(&identifier, &object, 1) == 0;
		for (int n = 0; n < 2; ++n)
		{
			const object_data *item = get_object_data(unit_named(int16_t(1002 + n))->carrying_object_index);
			artifacts.charges[n] = item ? item->state : int16_t(-12345);
		}
		// At 1710 the made-up artifact is still on this unit. It is taken off here so that the
		// rest of the run does not meet an index with no artifact behind it.
		other->artifact_index = NONE;
	}
}

} // namespace

// The list of the "removed" action holds unit 1001 alone, at place 0, while slot 0 belongs to unit
// 1000. Up to 1709 the place is used as a slot, so 1000 loses its artifact 3; from 1710 on it
// keeps it. The holder itself loses object and artifact at both versions.
TEST_F(unit_control_test, removing_artifacts_switches_the_listed_slot_before_1710)
{
	for (const int32_t version : {1709, 1710})
	{
		// Set back for each version, or the second run could pass on what the first one left.
		artifacts = {};
		const script_run run = play("artifacts", 34, version, look_at_artifacts);
		ASSERT_EQ(run.status, 0) << run.output;
		for (int n = 0; n < 3; ++n) EXPECT_NE(artifacts.carried_before[n], NONE) << "'proj' gives the objects pairwise: " << n;
		EXPECT_EQ(artifacts.carried_after, NONE) << version;
		EXPECT_EQ(artifacts.artifact_after, NONE) << version;
		EXPECT_TRUE(artifacts.object_gone) << version;
		// Before 1710 the slot numbered by the unit's place in the list (0) is switched: its stale artifact goes.
		EXPECT_EQ(artifacts.other_artifact, version == 1709 ? NONE : 3) << version;
		EXPECT_EQ(artifacts.charges[0], 8) << version;
		EXPECT_EQ(artifacts.charges[1], 0) << "32766 + 3 has its top bit set: " << version;
	}
}
