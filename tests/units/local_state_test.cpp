// The camera on the demo skirmish, started as the game starts a map, and the
// rule that local state never reaches the lock step: a game played with the
// camera moving and units being selected gives the digests of the same game
// without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "../world/game_folder_test_support.h"
#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "objects.h"
#include "monsters.h"
#include "observer.h"
#include "players.h"
#include "selection.h"
#include "plugins.h"
#include "units_registration.h"
#include "world_digest.h"

namespace
{

constexpr tag DEMO_SKIRMISH = make_tag("dskm");

uint32_t test_milliseconds = 0;
uint32_t test_millisecond_source(void)
{
	return test_milliseconds;
}

class local_state : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		enter_copy_of_game_folder("vael_local_state", &root);
		if (HasFatalFailure()) return;
		register_units_with_world();
		ASSERT_EQ(initialize_vael(), 0);
		tag_files_update_available_plugins();
	}

	void SetUp() override { set_observer_millisecond_source(test_millisecond_source); }

	void TearDown() override
	{
		dispose_vael_from_old_map();
		set_observer_millisecond_source(nullptr);
	}

	// A local game of two players on the demo skirmish, this machine the first.
	void start_demo(uint32_t seed = 77)
	{
		new_game_data data;
		memset(&data, 0, sizeof(data));
		get_default_new_game_data(&data, _game_type_local, DEMO_SKIRMISH);
		data.parameters.random_seed = seed;
		new_game_add_two_local_players(&data);
		for (int16_t i = 0; i < 2; ++i)
		{
			new_player_data &player = data.players[i];
			snprintf(player.appearance.name, sizeof(player.appearance.name), "Player %d", i + 1);
			player.appearance.primary_color = i == 0 ? rgb_color{65535, 0, 0, 0} : rgb_color{0, 0, 65535, 0};
			player.appearance.secondary_color = rgb_color{65535, 65535, 65535, 0};
		}
		ASSERT_NE(initialize_vael_for_new_map(&data), 0) << get_life_cycle_failure() << "\n" << log_tail();
	}

	// Plays `ticks` game ticks, one local tick a frame; the digests, one a tick.
	// `frame` runs after each tick, as the shell's camera and selection do.
	template <typename frame_proc>
	std::vector<uint64_t> play(int32_t ticks, frame_proc frame)
	{
		std::vector<uint64_t> digests;
		for (int64_t guard = 0; game->game_time < ticks && guard < 10 * int64_t(ticks); ++guard)
		{
			const int32_t before = game->game_time;
			game->local_time.fetch_add(1);
			update_vael(1);
			test_milliseconds += 33;
			frame();
			if (game->game_time != before) digests.push_back(compute_world_digest());
		}
		return digests;
	}

	// The end of the game folder's log (what a failed start reported).
	static std::string log_tail(void)
	{
		std::ifstream stream(root / "vael_log.txt");
		std::stringstream text;
		text << stream.rdbuf();
		const std::string all = text.str();
		return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
	}

	static view_data view()
	{
		view_data v{};
		build_observer_view(&v, 0, 640, 480);
		return v;
	}

	static inline std::filesystem::path root;
};

} // namespace

// The camera starts on the local team's observer marker, and follows the
// landscape: the top of the demo hill lifts it by the hill's height, flat
// grassland leaves it 8 cells above the ground.
TEST_F(local_state, the_camera_starts_on_its_marker_and_follows_the_demo_hill)
{
	start_demo();
	observer_location location;
	get_observer_location(&location);
	EXPECT_EQ(location.position.x, int32_t(4.5 * 512)) << "team 0's observer marker, well behind its line";
	EXPECT_EQ(location.position.y, int32_t(32.5 * 512));
	EXPECT_NEAR(double(location.yaw), 0, 1);

	// The hill's top at (46, 46) is 200 + 900 high; the grass at (8, 56) is at 200.
	struct
	{
		const char *name;
		int32_t focus_x, focus_y;
		int32_t ground;
	} cases[] = {{"the hill top", 46, 46, 1100}, {"flat grass", 8, 56, 200}};
	for (const auto &c : cases)
	{
		const observer_location focus = {{c.focus_x * 512, c.focus_y * 512}, 0};
		set_observer_location(&focus);
		EXPECT_NEAR(view().location.position.z, c.ground + DESIRED_HEIGHT_ABOVE_MESH, 4) << c.name;
	}

	// Centred on the local team's units: their average becomes the focus,
	// the camera standing 12.25 cells from it.
	world_point2d sum = {0, 0};
	int32_t count = 0;
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || monster->owner_player_index != local_player_index) continue;
		add_monster_index_to_current_selection(index);
		const object_data *object = get_object_data(monster->object_index);
		sum.x += object->location.position.x;
		sum.y += object->location.position.y;
		++count;
	}
	ASSERT_GT(count, 0);
	point_observer_at_current_selection();
	const world_point2d centre = {sum.x / count, sum.y / count};
	get_observer_location(&location);
	EXPECT_NEAR(distance2d(&centre, &location.position), DISTANCE_TO_FOCUS_OF_ATTENTION, 8);
}

TEST_F(local_state, camera_moves_and_selections_leave_the_digests_alone)
{
	start_demo();
	const std::vector<uint64_t> still = play(240, [] {});
	dispose_vael_from_old_map();

	start_demo();
	int32_t frame = 0;
	int16_t selected = 0;
	const std::vector<uint64_t> moving = play(240, [&] {
		action_data action{};
		set_observer_axis_values(1, 1, 1, 1, 1);
		set_action_flag(&action, (frame / 40) % 2 ? _move_forward_bit : _orbit_left_bit);
		if (frame % 3 == 0) set_action_flag(&action, _zoom_out_bit);
		update_observer_physics_variables_for_action(&action);
		update_observer_physics_variables();
		if (frame == 100) set_observer_shaking(_camera_shaking_earthquake, NONE, NONE);
		view();
		// Every 20 frames: select the local player's units, store them as a
		// preset, ask the status bar, and let them go again.
		if (frame % 20 == 0)
		{
			for (int16_t index = 0; index < get_monster_count(); ++index)
			{
				const monster_data *monster = try_get_monster_data(index);
				if (monster && monster->owner_player_index == local_player_index) add_monster_index_to_current_selection(index);
			}
			selected = std::max(selected, get_current_selection_count());
			get_selection_globals()->preset_selections[frame / 20 % NUMBER_OF_SELECTION_PRESETS] = get_selection_globals()->current_selection;
			char text[64];
			get_selection_type_string(text, sizeof(text));
			build_selection_inventory(_selection_mode_inventory);
			match_current_selection_preset(false);
			point_observer_at_current_selection();
		}
		if (frame % 20 == 10) select_nothing();
		++frame;
	});
	ASSERT_EQ(still.size(), 240u);
	EXPECT_EQ(moving, still);
	observer_location location;
	get_observer_location(&location);
	EXPECT_NE(location.position.x, int32_t(10.5 * 512)) << "the camera did move";
	EXPECT_EQ(selected, 5) << "the local team's units were selected";
}
