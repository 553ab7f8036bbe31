// For the unit tests that need units on a landscape: the demo data's
// swordsmen and archers placed from markers on a map made in memory
// (mesh_builder.h), the unit update stepped tick by tick by hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "demo_units_test_support.h"
#include "game.h"
#include "game_version_access.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "local_visibility.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_math.h"

// A unit marker: palette 0 a swordsman of team 0, 1 an archer of team 1,
// 2 a swordsman of team 1, 3 an archer of team 0; position in world units.
struct test_unit
{
	int16_t palette_index;
	world_point2d position;
	angle facing = 0;
};

inline world_point2d cell_center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

class unit_map_test : public demo_units_fixture
{
protected:
	static void SetUpTestSuite()
	{
		initialize_unit_test_modules();
	}

	void SetUp() override
	{
		demo_units_fixture::SetUp();
		if (HasFatalFailure()) return;
		game->winning_team_index = NONE;
		game->time_state = _game_time_no_countdown;
		game->game_time = 0;
		use_version(1800);
	}

	void TearDown() override
	{
		end_map();
		use_version(1800);
		demo_units_fixture::TearDown();
	}

	static void use_version(int16_t version)
	{
		game_play_version = version;
		set_current_game_play_version(version);
	}

	// A map of `submeshes` a side, shaped by `shape` (terrain, heights), with the units.
	void start_map(int16_t submeshes, const std::vector<test_unit> &units,
		const std::function<void(mesh_data_contents &, int32_t width)> &shape = nullptr)
	{
		start_unit_test_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(submeshes, submeshes, &header, &contents);
		if (shape) shape(contents, submeshes * SUBMESH_WIDTH);
		const std::pair<tag, int16_t> kinds[] = {{make_tag("swrd"), 0}, {make_tag("arch"), 1}, {make_tag("swrd"), 1}, {make_tag("arch"), 0}};
		for (const auto &[unit_tag, team] : kinds) contents.palette.push_back(make_unit_palette_entry(unit_tag, team));
		for (const test_unit &unit : units)
		{
			marker_data data = {};
			data.type = _marker_monster;
			data.palette_index = unit.palette_index;
			data.location.position = {unit.position.x, unit.position.y, 0};
			data.location.yaw = unit.facing;
			data.data_index = NONE;
			contents.markers.push_back(data);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
		map_started = true;
		initialize_markers_for_new_map();
		std::vector<new_player_data> players(2);
		for (uint32_t index = 0; index < 2; ++index)
		{
			new_player_data &player = players[index];
			player = {};
			player.unique_identifier = 100 + index;
			player.team_index = int16_t(index);
			player.team_captain_identifier = 100 + index;
			player.appearance.primary_color = {uint16_t(20000 * index), 30000, 40000, 0};
		}
		initialize_players_for_new_map(2, players.data(), 0);
		add_markers_to_new_map();
		build_initial_monster_visibility();
	}

	void end_map()
	{
		if (!map_started) return;
		map_started = false;
		dispose_unit_test_map();
	}

	// One game tick of the units, as the tick driver runs it.
	static void tick(int32_t count = 1)
	{
		for (int32_t index = 0; index < count; ++index)
		{
			if (game_play_version == 1300) update_monsters_13();
			else update_monsters();
			++game->game_time;
		}
	}

	static monster_data *unit(int16_t index) { return get_monster_data(index); }
	static object_data *body(int16_t index) { return get_object_data(unit(index)->object_index); }
	static monster_definition *definition(int16_t index) { return get_monster_definition(unit(index)->type); }
	static world_point2d where(int16_t index)
	{
		const object_data *object = body(index);
		return {object->location.position.x, object->location.position.y};
	}
	// The collection sequence of a sequence name in the unit's collection.
	static int16_t named_sequence(int16_t index, const char *name)
	{
		return get_named_sequence_index(body(index)->shape_collection_index, name);
	}

	bool map_started = false;
};
