// The unit clusters and the attack planner on maps the tag tool builds:
// neighbouring and distant units, supergroups of other types, the growth
// limit of 1.3, the planner's batches, its focus, its effectiveness table
// and its configuration, both buffers running over, and the members of
// each group against the plain rule of growth.
#include "map_script_test_support.h"

#include <algorithm>
#include <cstring>

#include "attack_ai.h"
#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
#include "services_shell.h"
#include "spatial_groups.h"
#include "unit_definitions.h"
#include "world_access.h"

namespace {

// Units are laid row by row, `columns` to a row, and the 0.5 is added after the spacing is
// applied. With x0 = y0 = 5, 7 columns and spacing 1, unit 39 falls in column 39 % 7 = 4 and row
// 39 / 7 = 5, at 9.5, 10.5.
std::vector<script_unit> blob(int16_t palette, double x0, double y0, int32_t columns, int32_t count, double spacing = 1.0)
{
	std::vector<script_unit> units;
	for (int32_t n = 0; n < count; ++n) units.push_back({palette, x0 + spacing * (n % columns) + 0.5, y0 + spacing * (n / columns) + 0.5});
	return units;
}

// The units of `a` keep their places and those of `b` follow. Some tests address units by slot and
// count on this order, such as the crowd of twelve in slots 0 to 11 before its lone unit.
std::vector<script_unit> joined(std::vector<script_unit> a, const std::vector<script_unit> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The array exists for the calls in its initializers, which hand the scripts over during static
// initialization, before a test asks for one by name. Positions are in cells and a cell is 512
// world units, so the 768 within which groups of other types join is one and a half cells.
const bool registered[] = {
	register_script("diagonal", "[]", {{0, 5.5, 5.5}, {0, 6.5, 6.5}}),
	register_script("apart", "[]", {{0, 5.5, 5.5}, {0, 8.5, 5.5}}),
	register_script("mixed near", "[]", {{0, 5.5, 5.5}, {2, 6.2, 6.0}}),
	register_script("mixed apart", "[]", {{0, 5.5, 5.5}, {2, 8.5, 5.5}}),
	// A row of six and another type beside its last unit only, or level
	// with its middle but two cells above it.
	register_script("mixed chain", "[]", joined(blob(0, 5, 5, 6, 6), {{2, 11.2, 6.0}})),
	register_script("mixed above", "[]", joined(blob(0, 5, 5, 6, 6), {{2, 8.0, 7.5}})),
	register_script("forty", "[]", blob(0, 5, 5, 7, 40)),
	register_script("two hundred", "[]", joined(blob(0, 5, 5, 20, 200), {{1, 50.5, 50.5}}), 2, 2),
	register_script("three hundred", "[]", blob(0, 1, 1, 30, 300, 2.0), 2, 2),
	register_script("focus", R"([{"id": 1, "tag": "none", "parameters": [["radi", "world_distance", 512]]},
		{"id": 2, "tag": "none", "parameters": [["radi", "world_distance", 0, 3000]]}])",
		{{0, 5.5, 5.5}, {1, 10.5, 5.5}, {1, 25.5, 25.5}}),
};

struct cluster_view
{
	int32_t groups = 0, supergroups = 0;
	std::vector<int32_t> sizes;
};

// Filled from inside the running game and read after play returns, since the hook has no other way
// to hand its result to these tests.
cluster_view seen;

void look_at_clusters(int32_t game_time, void *)
{
	if (game_time != 1) return;
	// Cleared here as well as in the tests, because one test plays "forty" twice without clearing
	// in between and the sizes of both runs would pile up.
	seen = {};
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		++seen.groups;
		// Sizes are kept in list order, so the first entry belongs to the group built first.
		seen.sizes.push_back(group->monster_count);
	}
	for (spatial_supergroup *supergroup = get_first_spatial_supergroup(); supergroup; supergroup = get_next_spatial_supergroup(supergroup))
		++seen.supergroups;
}

// Parallel lists: entry k of all three describes the k-th order given.
struct recorded_orders
{
	std::vector<int32_t> times;
	std::vector<int16_t> sizes;
	std::vector<int16_t> targets;
};
recorded_orders orders;

// Stands in for the game's own order handler through the world_access table. It notes the order
// and then passes it on unchanged, so the units still act and the game goes on as it would without
// the recorder.
bool record_target_command(int16_t identifier, const command_target_data *data, int16_t aggressor_count, const int16_t *aggressors,
	int16_t target_count, const int16_t *targets)
{
	orders.times.push_back(get_game_time());
	orders.sizes.push_back(aggressor_count);
	orders.targets.push_back(targets[0]);
	return real_world_access.handle_target_command(identifier, data, aggressor_count, aggressors, target_count, targets);
}

class spatial_groups_test : public map_script_test
{
protected:
	// The table is shared by the whole program, so a recorder left in it would go on catching the
	// orders of later tests. TearDown also runs after a failed ASSERT, which a line at the end of
	// a test body would not.
	void TearDown() override { world_access = real_world_access; }
};

} // namespace

TEST_F(spatial_groups_test, neighbouring_units_of_one_kind_form_a_group)
{
	// "mixed near" is 0.7 and 0.5 cells apart, about 440 units, and joins; "mixed apart" is 3
	// cells or 1536 and does not. In "mixed chain" the other type is 440 from the last unit of the
	// row, which is enough although the row's middle is far away. In "mixed above" the nearest
	// units are 0.5 and 2 cells off, about 1055, so being level with the middle does not help.
	const struct
	{
		const char *map;
		int32_t groups, supergroups;
	} cases[] = {
		{"diagonal", 1, 1},
		{"apart", 2, 2}, // one type: never one supergroup
		{"mixed near", 2, 1}, // other types, units within 768
		{"mixed apart", 2, 2},
		{"mixed chain", 2, 1},
		{"mixed above", 2, 2},
	};
	for (const auto &c : cases)
	{
		// Without this a run in which the hook did nothing would be judged by the counts of the
		// case before it.
		seen = {};
		const script_run run = play(c.map, 2, -1, look_at_clusters);
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(seen.groups, c.groups) << c.map;
		EXPECT_EQ(seen.supergroups, c.supergroups) << c.map;
	}
}

TEST_F(spatial_groups_test, a_group_stops_growing_at_30_units_under_1300)
{
	play("forty", 2, 1300, look_at_clusters);
	EXPECT_GE(seen.groups, 2);
	// At least 30, not exactly 30: growth is checked between members, and a member's block that
	// has been started is finished. at() throws on an empty list, where an index would read past
	// its end, as the check above does not end the test.
	EXPECT_GE(seen.sizes.at(0), 30);
	play("forty", 2, 1800, look_at_clusters);
	EXPECT_EQ(seen.sizes, (std::vector<int32_t>{40}));
}

// The map holds 200 units of one kind and a single archer far off, so 126 go in the first order
// and the remaining 200 - 126 = 74 in the second, both against the same target.
TEST_F(spatial_groups_test, two_hundred_attackers_are_ordered_in_batches_of_126)
{
	orders = {};
	world_access.handle_target_command = record_target_command;
	const script_run run = play("two hundred", 2, -1, nullptr, nullptr, true);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_GE(orders.sizes.size(), 2u);
	// The first two orders alone are compared, because further orders may follow in the ticks
	// after them. The ASSERT above makes sure that two exist.
	EXPECT_EQ(std::vector<int16_t>(orders.sizes.begin(), orders.sizes.begin() + 2), (std::vector<int16_t>{126, 74}));
	EXPECT_EQ(orders.targets[0], orders.targets[1]) << "one archer to attack";
	EXPECT_EQ(orders.times[0], 0);
}

namespace {

std::vector<std::string> console;

void keep_console_line(bool, const char *text)
{
	// The text is copied into a string, so the line does not depend on the caller's buffer
	// afterwards.
	console.push_back(text);
}

void overfill_the_planner(int32_t game_time, void *)
{
	if (game_time != 1) return;
	int16_t indexes[MAXIMUM_MONSTERS_PER_MAP];
	// The list is longer than the map's 300 units, so the indexes wrap: entry 300 names unit 0
	// again. Duplicates do no harm to this count, while an index beyond the last unit would name
	// no unit.
	for (int16_t n = 0; n < MAXIMUM_MONSTERS_PER_MAP; ++n) indexes[n] = int16_t(n % get_monster_count());
	attack_ai_configuration configuration;
	new_attack_ai_configuration(&configuration);
	// Drops whatever the game has handed to the planner by now, which would otherwise take room
	// from the eleven lists and change how many fit.
	reset_attack_ai();
	for (int32_t n = 0; n < 11; ++n) attack_with_monster_indexes(indexes, MAXIMUM_MONSTERS_PER_MAP, &configuration);
	char text[2048];
	debug_attack_ai(text, sizeof(text));
	int32_t groups = 0;
	// The step of one past each match makes the next search start behind it; without it the loop
	// would find the same place for ever.
	for (const char *at = text; (at = strstr(at, "#400 units")); ++at) ++groups;
	EXPECT_EQ(groups, 10) << "16384 bytes hold ten groups of 400";
	// The lists were made up for the count, so they are dropped before the following ticks can
	// turn them into orders.
	reset_attack_ai();
}

} // namespace

// Units two cells apart lie outside one another's 3 x 3 block and, at 1024 units, beyond the 768
// as well, so "three hundred" yields a great many separate clusters for the supergroup buffer. The
// hook then overfills the planner's buffer. One message is looked for on the console, the other in
// the log file.
TEST_F(spatial_groups_test, both_buffers_drop_what_does_not_fit)
{
	shell_services shell = {};
	shell.console_line = keep_console_line;
	register_shell_services(&shell);
	console.clear();
	const script_run run = play("three hundred", 2, -1, overfill_the_planner);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_NE(std::find(console.begin(), console.end(), "### overwrote attack ai buffer"), console.end());
	EXPECT_NE(read_file("vael_log.txt").find("### spatial supergroups overflowed internal buffer"), std::string::npos);
}

namespace {

struct focus_case
{
	// In world units: 10 * 512 + 256 = 5376 is 10.5 cells, the x of the near archer.
	world_point2d focus;
	world_distance radius;
	int16_t expected_target; // unit index, NONE for no order
};

std::vector<int16_t> focus_results;
const focus_case focus_cases[] = {
	{{10 * 512 + 256, 5 * 512 + 256}, 0, 1}, // on the near archer: its group's edge reaches the point
	{{25 * 512 + 256, 25 * 512 + 256}, 0, 2}, // on the far one: the nearer archer is passed over
	{{17 * 512, 17 * 512}, 0, NONE}, // between them: no edge reaches
};

void hand_in_with_focus(int32_t game_time, void *)
{
	if (game_time != 1) return;
	for (const focus_case &c : focus_cases)
	{
		orders = {};
		// Each case starts from an empty planner, or the swordsman handed in for the case before
		// would still be waiting with the old focus.
		reset_attack_ai();
		attack_ai_configuration configuration;
		new_attack_ai_configuration(&configuration);
		// With no flags set the no-focus flag is off, so the focus and radius below count.
		configuration.flags = 0;
		configuration.focus = c.focus;
		configuration.radius = c.radius;
		const int16_t swordsman = 0;
		attack_with_monster_indexes(&swordsman, 1, &configuration);
		// Called by hand so that the orders come now, within this tick, and can be told apart by
		// case.
		update_attack_ai();
		// One result is stored per case, NONE if no order came, which keeps focus_results in step
		// with focus_cases.
		focus_results.push_back(orders.targets.empty() ? int16_t(NONE) : orders.targets[0]);
	}
	// A one-element 'radi' leaves the configuration without focus; two give element 1.
	attack_ai_configuration parsed;
	parse_attack_ai_configuration(&parsed, find_map_action_index(1));
	EXPECT_TRUE(parsed.flags & _attack_ai_no_focus_flag);
	parse_attack_ai_configuration(&parsed, find_map_action_index(2));
	EXPECT_FALSE(parsed.flags & _attack_ai_no_focus_flag);
	EXPECT_EQ(parsed.radius, 3000);

	// Speed differences score 128 a unit, anti-missile pairs 1024 more.
	const monster_data *swordsman = get_monster_data(0), *archer = get_monster_data(1);
	const monster_definition *a = get_monster_definition(swordsman->type), *t = get_monster_definition(archer->type);
	// The sign counts: an attacker faster by 10 scores 1280, one slower by 10 scores -1280.
	int32_t expected = (a->base_movement_speed - t->base_movement_speed) * 128;
	if ((a->flags & _monster_is_anti_missile_unit_flag) && (t->flags & _monster_is_anti_missile_target_flag)) expected += 1024;
	EXPECT_EQ(get_attack_ai_effectiveness(swordsman->type, archer->type), expected);
	EXPECT_EQ(get_attack_ai_effectiveness(128, 0), 0);
}

} // namespace

TEST_F(spatial_groups_test, a_focus_limits_the_clusters_a_unit_attacks)
{
	focus_results.clear();
	world_access.handle_target_command = record_target_command;
	const script_run run = play("focus", 2, -1, hand_in_with_focus);
	ASSERT_EQ(run.status, 0) << run.output;
	// Checked before the loop, which indexes by case. It also fails if the hook never got to its
	// tick and the list is empty.
	ASSERT_EQ(focus_results.size(), std::size(focus_cases));
	for (size_t n = 0; n < std::size(focus_cases); ++n) EXPECT_EQ(focus_results[n], focus_cases[n].expected_target) << n;
}

TEST_F(spatial_groups_test, a_demo_game_of_the_skirmish_is_fought_the_same_twice)
{
	headless_options options;
	options.game_folder = map_script_test_state::folder.string();
	options.map = "demo skirmish";
	options.ticks = 900;
	options.demo = true;
	options.runs = 2;
	options.digest_every = 300;
	int status = -1;
	const std::string output = run_headless_in_process(options, &status);
	ASSERT_EQ(status, 0) << output;
	const size_t second = output.find("run 2");
	ASSERT_NE(second, std::string::npos);
	// Compares what follows the first line of either run. With the first line break at 5 and "run
	// 2" at 100, the first part starts at 6 and is 94 characters long, ending just before "run 2";
	// the second starts after that heading's own line break.
	EXPECT_EQ(output.substr(output.find('\n') + 1, second - output.find('\n') - 1), output.substr(output.find('\n', second) + 1));
}

namespace {

// Four kinds (two types of one team, the same type of two other teams)
// sharing cells, two or three units a cell, in a crowd the 3 x 3 blocks of
// neighbouring members overlap in.
std::vector<script_unit> interleaved(void)
{
	const int16_t kinds[] = {0, 2, 3, 4};
	std::vector<script_unit> units;
	// Twelve columns are a multiple of four, so a column holds one kind all the way down, and
	// columns of one kind are 4 * 0.45 = 1.8 cells apart. Column 0 starts in cell 6 and column 4,
	// at 8.05, in cell 8, just outside the block of cells 5 to 7.
	for (int32_t n = 0; n < 96; ++n) units.push_back({kinds[n % 4], 6.25 + 0.45 * (n % 12), 6.25 + 0.6 * (n / 12)});
	return units;
}

const bool registered_crowds[] = {
	register_script("interleaved", "[]", interleaved(), 3),
	register_script("edge crowd", "[]", joined(blob(0, 0, 0, 4, 12, 0.5), blob(3, 29.5, 29.5, 4, 8, 0.5)), 2),
	register_script("crowd and one", "[]", joined(blob(0, 5, 5, 4, 12), {{2, 25.5, 25.5}}), 2),
};

// The groups by the plain rule: every member's whole block walked, each
// cell's list in order, seeds in slot order.
std::vector<std::vector<int16_t>> plain_groups(int16_t limit)
{
	std::vector<std::vector<int16_t>> groups;
	std::vector<bool> grouped(size_t(get_monster_count()), false);
	// Tells whether a unit is still free to be grouped and, if a seed is given, is of its team and
	// type. The null test comes first because `grouped` has room for existing slots alone.
	const auto joins = [&](int16_t index, const monster_data *seed) {
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || grouped[size_t(index)] || (monster->extra_flags & _monster_cannot_be_autotargeted_extra_flag)) return false;
		return !seed || (monster->owner_team_index == seed->owner_team_index && monster->type == seed->type);
	};
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	for (int16_t seed_index = 0; seed_index < get_monster_count(); ++seed_index)
	{
		if (!joins(seed_index, nullptr) || (get_object_data(get_monster_data(seed_index)->object_index)->flags & _object_is_invisible_flag)) continue;
		const monster_data *seed = get_monster_data(seed_index);
		// Members share the seed's type, so refusing such a seed keeps the whole kind out of the
		// groups.
		if (get_monster_definition(seed->type)->monster_class == _monster_class_ambient_life) continue;
		std::vector<int16_t> members = {seed_index};
		grouped[size_t(seed_index)] = true;
		// `members` is the result and the queue at once: units found are appended and visited
		// later in the order found. The limit is looked at between visits, so with a limit of 30
		// and 29 members one more block is walked to its end and the group may exceed 30.
		for (size_t visit = 0; visit < members.size() && members.size() < size_t(limit); ++visit)
		{
			const object_data *member = get_object_data(get_monster_data(members[visit])->object_index);
			// The block is shifted inwards at the edges, not cut. In a map 32 cells wide a member
			// in cell 0 walks cells 0 to 2 and one in cell 31 walks 29 to 31. The max and the min
			// below serve maps narrower than three cells.
			const int32_t x0 = std::clamp((member->location.position.x >> WORLD_FRACTIONAL_BITS) - 1, 0, std::max(0, width - 3));
			const int32_t y0 = std::clamp((member->location.position.y >> WORLD_FRACTIONAL_BITS) - 1, 0, std::max(0, height - 3));
			for (int32_t y = y0; y < std::min(y0 + 3, height); ++y)
				for (int32_t x = x0; x < std::min(x0 + 3, width); ++x)
					for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE;)
					{
						const object_data *object = get_object_data(index);
						// The next index is taken before the tests, since `continue` would
						// otherwise stay on the same object.
						index = object->next_object_index;
						if ((object->flags & _object_is_invisible_flag) || object->owner != _object_is_monster || !joins(object->owner_index, seed)) continue;
						// Marked as soon as it is found, not when visited, or the overlapping
						// block of another member would add it a second time.
						grouped[size_t(object->owner_index)] = true;
						members.push_back(object->owner_index);
					}
		}
		groups.push_back(members);
	}
	return groups;
}

// The members are copied out in their stored order, so the comparison with plain_groups checks the
// order of groups and members as well as who belongs where.
std::vector<std::vector<int16_t>> built_groups(void)
{
	std::vector<std::vector<int16_t>> groups;
	for (const spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		const int16_t *members = get_spatial_group_members(group);
		groups.emplace_back(members, members + group->monster_count);
	}
	return groups;
}

struct membership_check
{
	// Stays the first member, because the tests set it alone as {limit} and leave the counters at
	// 0.
	int16_t limit;
	int32_t looks = 0, mismatches = 0;
	size_t groups = 0;
};

// At a few ticks (the units walk meanwhile): the built groups, member by
// member, against the plain rule.
void compare_membership(int32_t game_time, void *user)
{
	membership_check &check = *static_cast<membership_check *>(user);
	// Over 150 ticks this lets through 1, 31, 61, 91 and 121, the five looks the test expects.
	if (game_time % 30 != 1) return;
	const std::vector<std::vector<int16_t>> expected = plain_groups(check.limit);
	check.groups = std::max(check.groups, expected.size());
	++check.looks;
	// Built anew so that both sides group the positions of this very tick.
	build_spatial_groups();
	// The count rises on mismatches alone, as && stops before it when the groups agree. The first
	// one reports its tick; the rest are just counted.
	if (built_groups() != expected && check.mismatches++ == 0) ADD_FAILURE() << "tick " << game_time;
}

// The crowd's cells are walked once, then left alone for about as many
// groups as the cells' marks count (the crowd kept out of the groups, the
// lone unit grouped at every build), then walked again: a mark left from
// the first walk must not stand for the new group's.
void return_after_many_groups(int32_t game_time, void *user)
{
	membership_check &check = *static_cast<membership_check *>(user);
	if (game_time != 1) return;
	// Worked out once for all rounds: they run within one tick, so no unit walks in between.
	const std::vector<std::vector<int16_t>> expected = plain_groups(check.limit);
	check.groups = expected.size();
	// Seven rounds around 65536, because the builds before and after the inner loop form groups
	// too and the exact number at which a mark comes round depends on them.
	for (int32_t builds = 65530; builds <= 65536; ++builds)
	{
		build_spatial_groups();
		for (int16_t n = 0; n < 12; ++n) get_monster_data(n)->extra_flags |= _monster_cannot_be_autotargeted_extra_flag;
		for (int32_t n = 0; n < builds; ++n) build_spatial_groups();
		// The crowd must be free again before the build that is compared, and for the first walk
		// of the next round.
		for (int16_t n = 0; n < 12; ++n) get_monster_data(n)->extra_flags &= ~_monster_cannot_be_autotargeted_extra_flag;
		build_spatial_groups();
		++check.looks;
		if (built_groups() != expected && check.mismatches++ == 0) ADD_FAILURE() << builds << " builds between";
	}
}

} // namespace

TEST_F(spatial_groups_test, a_crowd_left_alone_for_many_groups_is_grouped_as_before)
{
	membership_check check = {MAXIMUM_SPATIAL_GROUP_GROWTH};
	const script_run run = play("crowd and one", 2, -1, return_after_many_groups, &check);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(check.groups, 2u);
	EXPECT_EQ(check.looks, 7);
	EXPECT_EQ(check.mismatches, 0);
}

TEST_F(spatial_groups_test, groups_hold_the_members_of_the_plain_rule_in_its_order)
{
	// The limit handed to the plain rule has to be the one the game uses at that version, so 1300
	// goes with the smaller growth.
	const struct
	{
		const char *map;
		int32_t version;
		int16_t limit;
	} cases[] = {
		{"interleaved", -1, MAXIMUM_SPATIAL_GROUP_GROWTH},
		{"interleaved", 1300, MAXIMUM_SPATIAL_GROUP_GROWTH_13},
		{"two hundred", -1, MAXIMUM_SPATIAL_GROUP_GROWTH},
		{"edge crowd", -1, MAXIMUM_SPATIAL_GROUP_GROWTH},
	};
	for (const auto &c : cases)
	{
		membership_check check = {c.limit};
		const script_run run = play(c.map, 150, c.version, compare_membership, &check);
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(check.looks, 5) << c.map;
		EXPECT_GE(check.groups, 2u) << c.map;
		EXPECT_EQ(check.mismatches, 0) << c.map << " " << c.version;
	}
}

namespace {

// The root by trials from the top bit down, rounded to the nearer integer.
int64_t plain_isqrt64(uint64_t value)
{
	uint64_t root = 0, rest = value;
	// Each step settles one binary digit of the root. For 7, bit 4 leaves root 4 and rest 3; bit 1
	// halves the root to 2, and the trial of 5 is too large. The result is root 2 with rest 3.
	for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 2)
	{
		const uint64_t trial = root + bit;
		root >>= 1;
		if (rest >= trial)
		{
			rest -= trial;
			root += bit;
		}
	}
	// Halfway between r and r + 1 the square is r * r + r + 0.25, so a rest above r rounds up: 6
	// has rest 2 and gives 2, 7 has rest 3 and gives 3. UINT64_MAX rounds up to 2^32, which the
	// return type holds.
	return int64_t(root + uint64_t(rest > root));
}

} // namespace

TEST(spatial_groups_root, the_root_matches_the_trials_from_the_top_bit)
{
	// 2, 6, 12, 20 and 72 are of the form r * (r + 1), the largest values that still round down to
	// r.
	std::vector<uint64_t> values = {0, 1, 2, 3, 4, 5, 6, 8, 12, 15, 16, 17, 20, 72, 1u << 31, 0xffffffffu, UINT64_MAX, UINT64_MAX - 1, uint64_t(INT64_MAX)};
	for (int32_t shift = 0; shift < 64; ++shift)
	{
		const uint64_t power = uint64_t(1) << shift;
		for (const uint64_t near : {power - 1, power, power + 1, power + (power >> 1)}) values.push_back(near);
	}
	// A fixed start gives the same values in each run, so a failure can be repeated. The
	// multiplication wraps, which is defined for unsigned numbers.
	uint64_t state = 0x9e3779b97f4a7c15u;
	for (int32_t n = 0; n < 20000; ++n)
	{
		state = state * 6364136223846793005u + 1442695040888963407u;
		// The shift spreads the values over all sizes, from full 64-bit numbers down to a single
		// bit.
		values.push_back(state >> (n % 64));
	}
	for (const uint64_t value : values) ASSERT_EQ(isqrt64(value), plain_isqrt64(value)) << value;
}
