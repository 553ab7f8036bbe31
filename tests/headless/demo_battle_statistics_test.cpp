// The demo skirmish played to its end in the runner writes its statistics
// file: a battle driven by the demo orders, with losses dealt directly as
// the damage rules record them, ends when the eastern player leaves; its
// file matches the golden one, the western player's formula-like name
// coming out as text. A game that runs out of time writes its file too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../foundation/core_test_support.h"
#include "damage.h"
#include "game.h"
#include "headless_test_support.h"
#include "monsters.h"
#include "objects.h"
#include "statistics.h"

namespace {

// A unit lost as the damage rules count it: its whole vitality, then its death.
void strike_down(int16_t aggressor, int16_t target)
{
	const monster_data *attacker = get_monster_data(aggressor);
	const monster_data *victim = get_monster_data(target);
	ASSERT_TRUE(attacker && victim);
	const object_data *object = get_object_data(victim->object_index);
	adjust_damage_statistics(attacker->unit_type, victim->unit_type, object->vitality, true, false, false, true, victim->owner_player_index);
	damage_data damage = {};
	damage.owner_unit_index = NONE;
	damage.owner_monster_index = aggressor;
	damage.owner_monster_identifier = attacker->identifier;
	damage.detonation_projectile_group_type = NONE;
	damage.epicenter = object->location.position;
	damage.velocity = 10;
	kill_monster(target, nullptr, &damage, _monster_death_hard);
}

// Units 0-4 are the western side's, 5-9 the eastern (the orders file's numbering).
void battle(int32_t game_time, void *)
{
	if (game_time == 100)
	{
		strike_down(3, 5);
		strike_down(4, 6);
	}
	if (game_time == 150)
	{
		const monster_data *archer = get_monster_data(8), *swordsman = get_monster_data(0);
		ASSERT_TRUE(archer && swordsman);
		adjust_damage_statistics(archer->unit_type, swordsman->unit_type, 200, false, false, false, true, swordsman->owner_player_index);
	}
}

class demo_battle_statistics : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		make_copy_of_game_folder("vael_demo_battle", &folder);
	}

	static void TearDownTestSuite() { remove_copy_of_game_folder(folder); }

	static int run(headless_options options)
	{
		options.game_folder = folder.string();
		options.map = "demo skirmish";
		int status = -1;
		last_output = run_headless_in_process(options, &status);
		return status;
	}

	static inline std::filesystem::path folder;
	static inline std::string last_output;
};

TEST_F(demo_battle_statistics, a_finished_battle_writes_the_golden_statistics_file)
{
	headless_options options;
	options.ticks = 3000;
	options.orders_path = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish battle.txt";
	options.statistics_name = "demo battle";
	options.player_names = {"=cmd|x,\"y\""};
	options.after_ticks = battle;
	ASSERT_EQ(run(options), 0);
	EXPECT_NE(last_output.find("end ticks=1214 "), std::string::npos) << "the drop at tick 900 ends the game: " << last_output;

	const std::string written = read_file(folder / "recording_stats" / "demo battle.csv");
	const std::string golden = read_file(std::string(VAEL_SOURCE_DIR) + "/tests/headless/demo_battle_statistics.csv");
	EXPECT_EQ(written, golden) << "written:\n" << written;
}

TEST_F(demo_battle_statistics, a_game_out_of_time_writes_its_file_too)
{
	headless_options options;
	options.ticks = 5000;
	options.time_limit = 1800;
	options.scoring = _game_scoring_attrition;
	options.statistics_name = "out of time";
	ASSERT_EQ(run(options), 0);
	EXPECT_NE(last_output.find("end ticks=2100 "), std::string::npos) << "a minute, then the ending: " << last_output;
	const std::string written = read_file(folder / "recording_stats" / "out of time.csv");
	EXPECT_NE(written.find("Type,Attrition\nDifficulty,2\nTime Limit (s),60\n"), std::string::npos) << written;
	EXPECT_NE(written.find("\n0,0,Team 1,0,0,,0,0,0,5,0,0,54\n1,0,Team 2,0,1,,0,0,0,5,0,0,54\n"), std::string::npos)
		<< "nobody hurt: both share first place\n" << written;
}

} // namespace
