// The demo skirmish's units walking to waypoints given in the runner: team
// 0 crowds across the ford and through the gatehouse passage, team 1 walks
// around the foot of the hill, out of each other's reach (units that meet
// fight); none leaves the map or overlaps another, all arrive and settle;
// the same orders give the same digests twice over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_test_support.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"

namespace {

constexpr int32_t UNITS = 10;
constexpr int32_t TICKS = 1500;
// Team 0 (units 0-4) walks east through the ford and the gatehouse; team 1
// (5-9) walks from below the hill to its eastern foot.
const world_point2d east_goal = {40 * 512 + 256, 33 * 512 + 256}, west_goal = {56 * 512, 31 * 512};

struct observations
{
	int32_t overlaps = 0;
	std::string first_overlap;
	int32_t left_the_map = 0;
	int32_t moving_at_1200 = -1;
	world_point2d at_1200[UNITS] = {};
	int32_t moved_after_1200 = 0;
	int32_t far_from_goal = 0;
};

world_point2d position_of(const object_data *object)
{
	return {object->location.position.x, object->location.position.y};
}

struct runs
{
	std::vector<observations> runs;
	int32_t last_time = 0;
};

void look(int32_t game_time, void *user)
{
	auto *all = static_cast<runs *>(user);
	if (all->runs.empty() || game_time < all->last_time) all->runs.emplace_back();
	all->last_time = game_time;
	observations *seen = &all->runs.back();
	for (int16_t a = 0; a < get_monster_count(); ++a)
	{
		const monster_data *first = try_get_monster_data(a);
		if (!first) continue;
		if (first->flags & _monster_has_left_the_mesh_flag) ++seen->left_the_map;
		const object_data *one = get_object_data(first->object_index);
		for (int16_t b = int16_t(a + 1); b < get_monster_count(); ++b)
		{
			const monster_data *second = try_get_monster_data(b);
			if (!second) continue;
			const object_data *other = get_object_data(second->object_index);
			const double distance = std::hypot(double(one->location.position.x - other->location.position.x),
				double(one->location.position.y - other->location.position.y));
			if (distance < one->radius + other->radius && seen->overlaps++ == 0)
			{
				seen->first_overlap = "tick " + std::to_string(game_time) + ": units " + std::to_string(a) + " and " + std::to_string(b);
			}
		}
		if (game_time == 1200)
		{
			seen->at_1200[a] = position_of(one);
			if (seen->moving_at_1200 < 0) seen->moving_at_1200 = 0;
			if (first->action != _monster_action_idle) ++seen->moving_at_1200;
		}
		if (game_time > 1200 && (position_of(one).x != seen->at_1200[a].x || position_of(one).y != seen->at_1200[a].y)) ++seen->moved_after_1200;
		if (game_time == TICKS)
		{
			const world_point2d goal = a < 5 ? east_goal : west_goal;
			if (std::hypot(double(one->location.position.x - goal.x), double(one->location.position.y - goal.y)) > 3 * 512) ++seen->far_from_goal;
		}
	}
}

class demo_movement : public testing::Test
{
protected:
	void SetUp() override
	{
		saved_directory = std::filesystem::current_path();
		make_copy_of_game_folder("vael_demo_movement", &folder);
		if (HasFatalFailure()) return;
		std::ofstream file(folder / "orders.txt");
		file << "1 move 0 units=0,1,2,3,4 to=" << east_goal.x << "," << east_goal.y << "\n";
		file << "1 move 1 units=5,6,7,8,9 to=" << west_goal.x << "," << west_goal.y << "\n";
	}

	// The runner works in the game folder: step out of it before it goes.
	void TearDown() override
	{
		std::filesystem::current_path(saved_directory);
		std::filesystem::remove_all(folder);
	}

	int run(headless_options &options, std::string *text_out)
	{
		options.game_folder = folder.string();
		options.map = "demo skirmish";
		options.ticks = TICKS;
		options.orders_path = (folder / "orders.txt").string();
		int status = -1;
		const std::string text = run_headless_in_process(options, &status);
		if (text_out) *text_out = text;
		return status;
	}

	std::filesystem::path folder, saved_directory;
};

} // namespace

// The runner starts once in a process: one test plays the walk twice.
TEST_F(demo_movement, units_cross_the_river_and_the_gatehouse_settle_and_replay_alike)
{
	runs seen;
	headless_options options;
	options.after_ticks = look;
	options.after_ticks_user = &seen;
	options.digest_every = 100;
	options.runs = 2;
	std::string text;
	ASSERT_EQ(run(options, &text), 0);
	ASSERT_EQ(seen.runs.size(), 2u);
	for (const observations &run : seen.runs)
	{
		EXPECT_EQ(run.left_the_map, 0);
		EXPECT_EQ(run.overlaps, 0) << run.first_overlap;
		EXPECT_EQ(run.moving_at_1200, 0) << "every unit has arrived (none stalls)";
		EXPECT_EQ(run.moved_after_1200, 0) << "and stays (nobody oscillates)";
		EXPECT_EQ(run.far_from_goal, 0) << "all stand around their goals";
	}
	const size_t second = text.find("run 2");
	ASSERT_NE(second, std::string::npos) << text;
	std::string first_run = text.substr(0, second), second_run = text.substr(second);
	first_run = first_run.substr(first_run.find("tick"));
	second_run = second_run.substr(second_run.find("tick"));
	EXPECT_EQ(first_run, second_run) << "the same digests";
}
