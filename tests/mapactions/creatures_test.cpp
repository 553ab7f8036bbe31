// The demo's creatures on maps the tag tool builds: a chicken that meets a
// threat as its wander count runs out, a map with more deer than the
// creatures' pool holds records for, a deer that arrives late, and a herd
// action naming more subjects than version 1300 reads.
#include "map_script_test_support.h"

#include <cstdio>
#include <set>

#include "game.h"
#include "map_actions.h"
#include "monsters.h"
#include "objects.h"
#include "spatial_groups.h"
#include "world_access.h"

namespace {

// One movement command as the game gave it. The index finds a unit during a single run; the
// identifier is the number its marker has in the script.
struct move_order
{
	int32_t time;
	int16_t monster_index;
	world_point2d from, to;
	int16_t monster_identifier;
};
std::vector<move_order> moves;

// Stands in for the game's movement handler while a test runs. It notes the first unit of the
// command and its last waypoint, then passes the command on unchanged, so the units still move as
// they would without it.
bool record_movement(int16_t identifier, const command_movement_data *data, int16_t count, const int16_t *units, int16_t waypoint_count,
	const world_point2d *waypoints)
{
	// Both counts must be non-zero before units[0] and the last waypoint are read. A command
	// without units or waypoints goes unrecorded but is still passed on.
	if (count && waypoint_count)
	{
		const monster_data *monster = try_get_monster_data(units[0]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		// Taken before the command is passed on, so it is the place the unit starts from. A unit
		// without data is recorded at (0, 0) with the identifier NONE.
		const world_point2d at = object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
		moves.push_back({get_game_time(), units[0], at, waypoints[waypoint_count - 1], monster ? monster->identifier : int16_t(NONE)});
	}
	return real_world_access.handle_movement_command(identifier, data, count, units, waypoint_count, waypoints);
}

// Starts with a comma because it is appended to a list that already has entries. The markers below
// count on the chicken being entry 5 and the deer entry 6, so the order matters.
const std::string creatures_palette = R"(, {"type": "unit", "tag": "chik", "team": 0, "flags": ["ambient_life"], "extra_flags": 32767},
	{"type": "unit", "tag": "deer", "team": 0, "flags": ["ambient_life"], "extra_flags": 32767})";

// 205 deer a cell apart, after a swordsman in the first slot (which never has a record): one more than the pool holds.
std::string herd_of_deer(void)
{
	std::string markers;
	// Rows of 28: the last deer, n = 204, stands in column 8 of row 7, at (10.5, 9.5), with
	// identifier 3204.
	for (int n = 0; n < 205; ++n)
	{
		char text[128];
		snprintf(text, sizeof(text), R"(, {"type": "unit", "palette_index": 6, "position": [%d.5, %d.5], "identifier": %d})", 2 + n % 28, 2 + n / 28, 3000 + n);
		markers += text;
	}
	return markers;
}

// 40 deer waiting, invisible, a cell apart, and a herd action naming them all.
std::string waiting_deer(void)
{
	std::string markers;
	// Two rows of 20, two cells apart: n = 39 stands at (23.5, 10.5). The identifiers 3000 to 3039
	// must agree with those herd_action lists.
	for (int n = 0; n < 40; ++n)
	{
		char text[160];
		snprintf(text, sizeof(text), R"(, {"type": "unit", "palette_index": 6, "position": [%d.5, %d.5], "identifier": %d, "flags": ["is_invisible"]})",
			4 + n % 20, 8 + 2 * (n / 20), 3000 + n);
		markers += text;
	}
	return markers;
}

// The delay of 64 puts the herd's first run after tick 34, when the test brings the deer on. Each
// subject is added with a leading comma, since the list opens with its type.
std::string herd_action(void)
{
	std::string subjects;
	for (int n = 0; n < 40; ++n) subjects += ", " + std::to_string(3000 + n);
	return R"([{"id": 1, "tag": "deer", "flags": ["initially_active"], "delay": [64, 0], "parameters": [["subj", "monster_identifier")" + subjects +
		"]]}]";
}

// Registered during static initialization, so the palette string must be defined above. Three of
// the maps have an empty script, "[]", so the deer actions counted on them are made by the game
// and not by the script.
const bool registered[] = {
	// A swordsman two cells from the chicken.
	register_script_with("chicken", "[]", {{0, 18, 16}}, creatures_palette,
		R"(, {"type": "unit", "palette_index": 5, "position": [16, 16], "identifier": 2000})"),
	register_script_with("deer pool", "[]", {{0, 30.5, 30.5}}, creatures_palette, herd_of_deer()),
	// A deer whose marker waits, invisible, until the test brings it on.
	register_script_with("late deer", "[]", {{0, 30.5, 30.5}}, creatures_palette,
		R"(, {"type": "unit", "palette_index": 6, "position": [12.5, 12.5], "identifier": 3500, "flags": ["is_invisible"]})"),
	register_script_with("herd of forty", herd_action(), {{0, 30.5, 30.5}, {1, 2.5, 30.5}}, creatures_palette, waiting_deer()),
};

class creatures_test : public map_script_test
{
protected:
	// Clears the record and puts record_movement in place of one entry of world_access; TearDown
	// copies the whole table back, so other tests get the real handler.
	void SetUp() override
	{
		moves.clear();
		world_access.handle_movement_command = record_movement;
	}
	void TearDown() override { world_access = real_world_access; }
};

// Widened to 64 bits before subtracting, so neither the difference nor its square can overflow.
// The root is a whole number, which is why the checks below allow a slack of 2.
int64_t distance_between(const world_point2d &a, const world_point2d &b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
}

} // namespace

TEST_F(creatures_test, a_threatened_chicken_whose_count_ran_out_flees_then_wanders)
{
	int16_t chicken = NONE;
	// The chicken's index is not known until the map runs, so it is looked up from identifier 2000
	// at tick 1 and handed out through the user pointer.
	const script_run run = play("chicken", 40, -1, [](int32_t time, void *user) {
		int16_t identifier = 2000;
		if (time == 1) monster_identifiers_to_monster_indexes(&identifier, static_cast<int16_t *>(user), 1);
	}, &chicken);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_NE(chicken, NONE) << run.output;
	std::vector<move_order> own;
	for (const move_order &order : moves)
		if (order.monster_index == chicken) own.push_back(order);
	// Guards the two entries read next. The orders are kept as they were given, so the flight has
	// to come before the wander.
	ASSERT_GE(own.size(), 2u) << "a flight and a wander in its first run";
	const move_order &flight = own[0], &wander = own[1];
	EXPECT_EQ(flight.time, wander.time);
	// The swordsman stands two cells to the right in the same row, so fleeing means a smaller x.
	EXPECT_LT(flight.to.x, flight.from.x) << "away from the swordsman";
	const int64_t fled = distance_between(flight.to, flight.from);
	EXPECT_GE(fled, 1536 - 2);
	// The flight is 3 cells (1536) plus less than 6 more (3072).
	EXPECT_LT(fled, 1536 + 3072 + 2);
	EXPECT_LE(distance_between(wander.to, wander.from), 2560 + 2) << "the wander around home comes last";
}

TEST_F(creatures_test, deer_beyond_the_pool_get_an_action_but_no_record)
{
	struct
	{
		int16_t units = 0, with_record = 0;
		int32_t last_record = 0;
		int16_t actions = 0;
	} seen;
	const script_run run = play("deer pool", 2, -1, [](int32_t time, void *user) {
		if (time != 1) return;
		// decltype names the unnamed struct without evaluating seen, so the lambda needs no
		// capture and stays usable as a plain callback.
		auto *view = static_cast<decltype(seen) *>(user);
		for (int16_t action = 0; action < get_map_action_count(); ++action) view->actions += get_map_action(action) && get_map_action_tag(action) == make_tag("deer");
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			// Skips empty slots and the swordsman, whose identifier is below 3000.
			if (!monster || monster->identifier < 3000) continue;
			++view->units;
			// The field is a byte offset into the pool, or NONE for a deer without a record. Slots
			// are walked upwards, so the offset kept is that of the last deer that got one.
			if (monster->monster_map_action_data != NONE) ++view->with_record, view->last_record = monster->monster_map_action_data;
		}
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(seen.units, 205);
	EXPECT_EQ(seen.with_record, 204) << "4096 bytes hold 204 records of 20";
	// The 204th record starts at 4060 and ends at 4080; the 16 bytes left cannot hold another 20.
	EXPECT_EQ(seen.last_record, 203 * 20) << "handed out from the front";
	EXPECT_EQ(seen.actions, 205) << "each deer has its action, record or not";
}

TEST_F(creatures_test, a_deer_arriving_after_the_first_run_has_a_record_and_an_inactive_action)
{
	struct
	{
		int16_t before = 0;
		// Starts as NONE because 0 is a real offset, the one the test expects.
		int32_t record = NONE;
		int16_t actions = 0, active = 0;
	} seen;
	const script_run run = play("late deer", 42, -1, [](int32_t time, void *user) {
		auto *view = static_cast<decltype(seen) *>(user);
		// Counts the deer actions and, among them, the active ones, so that the moments before and
		// after the arrival are measured alike.
		auto count = [](int16_t *all, int16_t *active) {
			*all = 0, *active = 0;
			for (int16_t action = 0; action < get_map_action_count(); ++action)
			{
				const map_action *record = get_map_action(action);
				if (!record || get_map_action_tag(action) != make_tag("deer")) continue;
				++*all;
				*active += (record->flags & _map_action_is_active_flag) != 0;
			}
		};
		int16_t unused;
		if (time == 33) count(&view->before, &unused);
		if (time == 34)
		{
			// Tick 34 comes after the pass of 32, so the creatures' first run is over when this
			// deer appears.
			const int16_t index = make_monster_visible(3500, -1);
			if (const monster_data *monster = try_get_monster_data(index)) view->record = monster->monster_map_action_data;
		}
		if (time == 41) count(&view->actions, &view->active);
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(seen.before, 0) << "the invisible marker made no unit yet";
	EXPECT_EQ(seen.record, 0) << "the pool's first record";
	EXPECT_EQ(seen.actions, 1);
	EXPECT_EQ(seen.active, 0) << "initially active counts only at the first run";
}

// One herd action over 40 deer brought on after the creatures' first run
// (so their own actions stay inactive): at game-play version 1300 it reads
// only its first 30 subjects, later versions all of them.
TEST_F(creatures_test, a_herd_action_reads_30_subjects_at_1300)
{
	// The version -1 asks for the newest rules, under which all 40 subjects are read.
	const struct
	{
		int32_t version;
		size_t walked;
	} cases[] = {{1300, 30}, {-1, 40}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.version);
		moves.clear();
		const script_run run = play("herd of forty", 160, c.version, [](int32_t time, void *) {
			if (time != 34) return;
			for (int16_t identifier = 3000; identifier < 3040; ++identifier) make_monster_visible(identifier, -1);
			// Drops commands given before or during the arrival, so what remains comes from the
			// time the herd action runs.
			moves.clear();
		});
		ASSERT_EQ(run.status, 0) << run.output;
		// A set, because a deer may be sent off more than once in 160 ticks and should count once.
		std::set<int16_t> walked;
		for (const move_order &order : moves)
			if (order.monster_identifier >= 3000 && order.monster_identifier < 3040) walked.insert(order.monster_identifier);
		ASSERT_EQ(walked.size(), c.walked);
		// With 30 different identifiers, none below 3000, a highest of 3029 leaves no gap: they
		// are exactly the first 30 subjects. The size check above also ensures the set is not
		// empty here.
		EXPECT_EQ(*walked.rbegin(), int16_t(3000 + c.walked - 1)) << "the first subjects, in order";
	}
}
