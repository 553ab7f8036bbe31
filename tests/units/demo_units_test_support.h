// What the unit tests' maps share: the demo data's unit kinds (swordsmen
// 'swrd', archers 'arch') copied into the fixture's tag folder, the game
// they play, unit markers on a map made in memory (mesh_builder.h), the
// usual three players, and the end of such a map.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "collection_references.h"
#include "definitions.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "collections.h"
#include "string_lists.h"
#include "unit_test_modules.h"
#include "world_math.h"

// The unit tests' foundations (start_unit_test_foundations), once a suite.
inline void initialize_unit_test_foundations(void)
{
	ASSERT_TRUE(start_unit_test_foundations());
}

// The foundations and the unit modules (start_unit_test_modules), once a suite.
inline void initialize_unit_test_modules(void)
{
	ASSERT_TRUE(start_unit_test_modules());
}

// Copies tag files of the built demo data (by default "large install", the
// unit kinds) into `folder`/tags; the caller scans and opens them.
inline void copy_demo_tag_files(const std::filesystem::path &folder, std::initializer_list<const char *> files = {"large install"})
{
	const std::filesystem::path tags = std::filesystem::path(VAEL_GAME_DIR) / "tags";
	ASSERT_TRUE(std::filesystem::exists(tags / "large install")) << "the demo data are not built";
	for (const char *file : files)
		std::filesystem::copy_file(tags / file, folder / "tags" / file, std::filesystem::copy_options::overwrite_existing);
}

// The game of the unit tests: local, attrition, normal difficulty, this
// patch, game-play version 1800, random seed 0x5eed.
inline void reset_unit_test_game(void)
{
	game->type = _game_type_local;
	game->scoring = _game_scoring_attrition;
	game->difficulty_level = _difficulty_normal;
	game->option_flags = uint32_t(CURRENT_GAME_PATCH_VERSION - 2) << _game_option_patch_version_bit0;
	game_play_version = 1800;
	set_random_seed(0x5eed);
}

// A fresh tag folder per test holding the demo unit kinds, scanned and
// opened, the error state cleared and the game reset (reset_unit_test_game).
class demo_units_fixture : public tag_files_fixture
{
protected:
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		if (HasFatalFailure()) return;
		copy_demo_tag_files(folder);
		if (HasFatalFailure()) return;
		ASSERT_TRUE(scan_and_open());
		reset_error_state();
		reset_unit_test_game();
	}
};

// A unit marker of the test maps: its palette entry, its cell, its marker
// flags and the lowest difficulty it appears at.
struct unit_marker
{
	int16_t palette_index;
	int32_t x, y; // cells
	uint32_t flags = 0;
	int16_t minimum_difficulty = 0;
};

// The marker at the centre of its cell.
inline marker_data make_unit_marker(const unit_marker &marker)
{
	marker_data data = {};
	data.type = _marker_monster;
	data.palette_index = marker.palette_index;
	data.flags = marker.flags;
	data.minimum_difficulty_level = marker.minimum_difficulty;
	data.location.position = {marker.x * WORLD_ONE + WORLD_ONE_HALF, marker.y * WORLD_ONE + WORLD_ONE_HALF, 0};
	data.data_index = NONE;
	return data;
}

// Palette entry 0: swordsmen of team 0; 1: archers of team 1.
inline void add_two_team_unit_palette(mesh_data_contents *contents)
{
	contents->palette.push_back(make_unit_palette_entry(make_tag("swrd"), 0));
	contents->palette.push_back(make_unit_palette_entry(make_tag("arch"), 1));
}

// Players 0 (captain of team 0), 1 (captain of team 1, alone) and 2 (on
// team 0), identified 100, 101 and 102, each with a colour of its own.
inline std::vector<new_player_data> three_test_players(void)
{
	std::vector<new_player_data> players(3);
	for (uint32_t index = 0; index < 3; ++index)
	{
		new_player_data &player = players[index];
		player = {};
		player.unique_identifier = 100 + index;
		player.team_index = int16_t(index == 1 ? 1 : 0);
		player.team_captain_identifier = index == 2 ? 100 : 100 + index;
		player.appearance.primary_color = {uint16_t(20000 * index), 30000, 40000, 0};
	}
	return players;
}
