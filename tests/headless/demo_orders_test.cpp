// The demo skirmish in the runner: its orders file drives both sides through
// every unit verb and a dropped player, the recording of those orders plays
// the same game again, and the local team's view leaves the digests alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "headless_test_support.h"
#include "local_visibility.h"
#include "mesh.h"
#include "monsters.h"
#include "players.h"

namespace {

// Plays one orders file through the runner and compares the text printed by different runs. The
// first test inspects units at set ticks while the orders are being recorded, then plays the
// recording back and expects the same output. The second plays the orders with monster visibility
// updates on and then off. The runs share one copied game folder, and the hooks fill small records
// that the tests examine once a run has ended.
const std::filesystem::path battle_orders = std::filesystem::path(VAEL_SOURCE_DIR) / "data" / "demo" / "orders" / "skirmish battle.txt";

class demo_orders : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		make_copy_of_game_folder("vael_demo_orders", &folder);
		if (HasFatalFailure()) return;
		// The copy serves both tests and goes when the process exits. The handler is registered
		// after the static path was constructed, so it runs before that path is destroyed.
		atexit([] { remove_copy_of_game_folder(folder); });
	}

	// Takes the options by value, so filling in the folder and map leaves the caller's copy as it
	// was.
	static std::string run(headless_options options, int *status)
	{
		options.game_folder = folder.string();
		options.map = "demo skirmish";
		return run_headless_in_process(options, status);
	}

	static inline std::filesystem::path folder;
};

const monster_data *unit(int16_t index)
{
	return try_get_monster_data(index);
}

// Counts the checkpoints reached, not the expectations met: a failed EXPECT still lets the count
// rise. A total of 4 shows that ticks 30, 100, 110 and 910 all came up.
struct battle_checks
{
	int passed = 0;
};

// What the orders have done a few ticks after each is carried out (five
// ticks after its line).
void check_battle(int32_t game_time, void *user)
{
	auto *checks = static_cast<battle_checks *>(user);
	switch (game_time)
	{
	case 30:
	{
		EXPECT_STREQ(unit(0)->name, "Aldric");
		EXPECT_STREQ(unit(5)->name, "Brenna");
		// Each side in one formation, every member on its own slot.
		for (const int16_t first : {0, 5})
		{
			std::set<int16_t> slots;
			for (int16_t index = first; index < first + 3; ++index)
			{
				EXPECT_EQ(unit(index)->formation_identifier, unit(first)->formation_identifier) << index;
				EXPECT_GE(unit(index)->waypoint_count, 1) << index;
				slots.insert(unit(index)->formation_position);
			}
			// The set drops repeats, so two units sharing slot 1 would leave {0, 1} and fail here.
			EXPECT_EQ(slots, (std::set<int16_t>{0, 1, 2})) << "side of unit " << first;
		}
		++checks->passed;
		break;
	}
	case 100:
	{
		// Three against three: one each. The eastern side all on the closest.
		std::set<int16_t> targets;
		for (int16_t index = 0; index < 3; ++index)
		{
			EXPECT_TRUE(unit(index)->flags & _monster_has_valid_target_index_flag) << index;
			targets.insert(unit(index)->target_monster_index);
		}
		EXPECT_EQ(targets, (std::set<int16_t>{5, 6, 7}));
		for (int16_t index = 5; index < 10; ++index)
		{
			// Comparing each unit with unit 5 proves one shared target; the range check below then
			// places that target among units 0 to 4.
			EXPECT_EQ(unit(index)->target_monster_index, unit(5)->target_monster_index) << index;
		}
		EXPECT_GE(unit(5)->target_monster_index, 0);
		EXPECT_LT(unit(5)->target_monster_index, 5);
		for (int16_t index : {3, 4})
		{
			EXPECT_TRUE(unit(index)->flags & _monster_has_valid_target_location_flag) << index;
			EXPECT_EQ(unit(index)->target_location.x, 22784);
			EXPECT_EQ(unit(index)->target_location.y, 12032);
		}
		++checks->passed;
		break;
	}
	case 110:
		EXPECT_EQ(unit(4)->owner_player_index, 0) << "no teammate to take it";
		++checks->passed;
		break;
	case 910:
		EXPECT_TRUE(get_player_data(1)->flags & _player_has_been_dropped_flag);
		++checks->passed;
		break;
	default: break;
	}
}

TEST_F(demo_orders, the_orders_file_drives_the_battle_and_its_recording_replays_it)
{
	ASSERT_TRUE(std::filesystem::exists(battle_orders));
	const std::filesystem::path recording = folder / "recorded.txt";
	battle_checks checks;
	headless_options options;
	// Must run past tick 910, or the last checkpoint is never counted.
	options.ticks = 940;
	options.digest_every = 20;
	options.orders_path = battle_orders.string();
	options.record_path = recording.string();
	options.after_ticks = check_battle;
	options.after_ticks_user = &checks;
	int status = -1;
	const std::string ordered = run(options, &status);
	ASSERT_EQ(status, 0) << ordered;
	EXPECT_EQ(checks.passed, 4);

	headless_options plain;
	plain.ticks = 940;
	plain.digest_every = 20;
	// Without this, a replay that ignored its orders could still match, had the orders made no
	// difference.
	EXPECT_NE(run(plain, &status), ordered) << "the orders change the game";

	headless_options replay = plain;
	replay.orders_path = recording.string();
	EXPECT_EQ(run(replay, &status), ordered);
	EXPECT_EQ(status, 0);
}

// The initial -1 means the hook never reached tick 70, which keeps that case apart from a real
// count of 0, the value expected with the updates off.
struct view_record
{
	int seen_cells = -1;
};

void count_seen_cells(int32_t game_time, void *user)
{
	if (game_time != 70) return;
	auto *record = static_cast<view_record *>(user);
	record->seen_cells = 0;
	for (int32_t y = 0; y < get_mesh_height_in_cells(); ++y)
		for (int32_t x = 0; x < get_mesh_width(); ++x) record->seen_cells += get_visibility_cell(visibility_front_buffer, x, y) != _cell_unseen;
}

TEST_F(demo_orders, the_local_view_never_changes_the_game)
{
	const struct
	{
		const char *what;
		bool visibility;
	} runs[] = {{"drawn", true}, {"not drawn", false}};
	std::string digests[2];
	view_record views[2];
	for (int i = 0; i < 2; ++i)
	{
		SCOPED_TRACE(runs[i].what);
		// This switch is not part of the options and outlasts a run, so it is set before each one
		// and turned back on after the loop.
		set_monster_visibility_updates_enabled(runs[i].visibility);
		headless_options options;
		options.ticks = 200;
		options.digest_every = 10;
		options.orders_path = battle_orders.string();
		options.after_ticks = count_seen_cells;
		options.after_ticks_user = &views[i];
		int status = -1;
		digests[i] = run(options, &status);
		// An EXPECT lets the loop go on after a failed run; an ASSERT would return before the
		// switch is restored.
		EXPECT_EQ(status, 0) << digests[i];
	}
	set_monster_visibility_updates_enabled(true);
	EXPECT_GT(views[0].seen_cells, 0);
	EXPECT_EQ(views[1].seen_cells, 0);
	EXPECT_EQ(digests[0], digests[1]);
}

} // namespace
