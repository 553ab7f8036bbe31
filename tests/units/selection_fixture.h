// The selection tests' map of demo units: swordsmen (and archers) of the
// local team and archers of another, a frame rendered as one object rectangle per unit,
// and the selection started on them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "command_execution.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "definitions.h"
#include "demo_units_test_support.h"
#include "game.h"
#include "local_visibility.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monster_services.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
#include "selection.h"
#include "services_renderer.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_math.h"

namespace selection_fixture_data
{

// The registered monster service returns this for whichever monster is asked about, so a test sets
// the charges by writing here.
int16_t test_charges = 0;

// What the renderer services hand out: null until rendered is set, then the view and the list. The
// list's links point into the rectangles, so the vector must not change size once they are linked.
struct test_frame
{
	bool rendered = false;
	view_data view{};
	render_surface_list list{};
	std::vector<render_rectangle> rectangles;
} frame;

// Each test starts its own map and then builds a selection directly or renders a frame to pick
// from. Monster visibility, commands and the selection live beside the map and end with it.
class selection_test : public tag_files_fixture
{
protected:
	static void SetUpTestSuite()
	{
		initialize_unit_test_modules();
		if (HasFatalFailure()) return;
		initialize_projectiles();
		initialize_commands();
		initialize_selection();

		monster_services services = {};
		services.get_monster_artifact_charges = [](int16_t) { return test_charges; };
		register_monster_services(&services);
		renderer_services renderer = {};
		renderer.last_render_view = []() -> const view_data * { return frame.rendered ? &frame.view : nullptr; };
		renderer.last_render_surface_list = []() -> const render_surface_list * { return frame.rendered ? &frame.list : nullptr; };
		// Stays at 1, so a second frame rendered in the same test cannot be told from the first by
		// its number.
		renderer.last_render_frame_number = [] { return 1u; };
		register_renderer_services(&renderer);
	}

	void SetUp() override
	{
		tag_files_fixture::SetUp();
		if (HasFatalFailure()) return;
		// Foundation file 0 also holds a list without strings.
		ASSERT_TRUE(write_tag_file("tags", foundation_tag_file_names[0], _tag_file_type_foundation, 0,
			{{"stli", "fnd0", "foundation 0", "data of foundation 0"}, {"stli", "empt", "no strings", ""}}));
		copy_demo_tag_files(folder);
		if (HasFatalFailure()) return;
		ASSERT_TRUE(scan_and_open());
		reset_error_state();
		reset_unit_test_game();
		test_charges = 0;
		// Drops the last test's rectangles, whose object indexes belong to a map that is gone.
		frame = test_frame{};
	}

	void TearDown() override
	{
		end_map();
		tag_files_fixture::TearDown();
	}

	// `swordsmen` of team 0 (player 0, local), `archers` of team 1 (player
	// 1), then `own_archers` of team 0, one a cell along the rows; the
	// selection started.
	void start_map(int16_t swordsmen, int16_t archers, int16_t own_archers = 0)
	{
		initialize_all_definitions_for_new_map();
		initialize_shapes_for_new_map();
		initialize_string_definitions_for_new_map();
		initialize_objects_for_new_map();
		initialize_commands_for_new_map();
		initialize_monsters_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		add_two_team_unit_palette(&contents);
		// The two-team palette has already filled entries 0 and 1, so this becomes entry 2, the
		// index the marker loop uses for own archers.
		contents.palette.push_back(make_unit_palette_entry(make_tag("arch"), 0));
		for (int16_t i = 0; i < swordsmen + archers + own_archers; ++i)
		{
			marker_data marker = {};
			marker.type = _marker_monster;
			marker.palette_index = i < swordsmen ? 0 : i < swordsmen + archers ? 1 : 2;
			// Units fill rows of 28 from cell (2, 2), each at the middle of its cell. Unit 30 is
			// the third of the second row, in cell (4, 3).
			marker.location.position = {(2 + i % 28) * WORLD_ONE + WORLD_ONE_HALF, (2 + i / 28) * WORLD_ONE + WORLD_ONE_HALF, 0};
			marker.data_index = NONE;
			contents.markers.push_back(marker);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
		// Comes before the remaining steps, so that a failure in one of them still has the map
		// disposed.
		map_started = true;
		initialize_markers_for_new_map();
		// Players 0 (local) and 2 share team 0, 0 its captain; player 1 is team 1.
		std::vector<new_player_data> players = three_test_players();
		for (uint32_t index = 0; index < 3; ++index)
			snprintf(players[index].appearance.name, sizeof(players[index].appearance.name), "Player %u", index + 1);
		initialize_players_for_new_map(3, players.data(), 0);
		// The players exist by now, and the units must be placed before visibility is built and
		// the selection starts.
		add_markers_to_new_map();
		build_initial_monster_visibility(); // a watched enemy stays selected only while seen
		initialize_selection_for_new_map();
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			if (const monster_data *monster = try_get_monster_data(index))
			{
				// On team 0 the monster class tells archers from swordsmen. Units of other teams
				// all go to archer_units, whatever their class.
				const bool missile = get_monster_definition(monster->type)->monster_class == _monster_class_missile;
				(monster->owner_team_index != 0 ? archer_units : missile ? own_archer_units : swordsman_units).push_back(index);
			}
		}
		// A marker that gave no unit stops the test here. The three lists are only ever added to,
		// so start_map can run once per test.
		ASSERT_EQ(int16_t(swordsman_units.size()), swordsmen);
		ASSERT_EQ(int16_t(archer_units.size()), archers);
		ASSERT_EQ(int16_t(own_archer_units.size()), own_archers);
	}

	void end_map()
	{
		if (!map_started) return;
		map_started = false;
		// The selection, the commands and the visibility refer to units, so they go before the
		// units do.
		dispose_selection_from_old_map();
		dispose_commands_from_old_map();
		dispose_monster_visibility_from_old_map();
		dispose_unit_test_map();
	}

	static selection_data &current() { return get_selection_globals()->current_selection; }
	static monster_data *unit(int16_t index) { return get_monster_data(index); }
	// Neither lookup is checked for null, so the index must name a unit that exists.
	static object_data *body(int16_t index) { return get_object_data(unit(index)->object_index); }
	static monster_definition *definition(int16_t index) { return get_monster_definition(unit(index)->type); }

	static std::vector<int16_t> members(const selection_data &selection)
	{
		// A copy of the first count entries, which stays as it was when the selection changes
		// later.
		return std::vector<int16_t>(selection.monster_indexes, selection.monster_indexes + selection.count);
	}

	void select(std::initializer_list<int16_t> units)
	{
		// The old selection is dropped first, so the units given are the whole selection, added in
		// the order listed.
		select_nothing();
		for (int16_t index : units) add_monster_index_to_current_selection(index);
	}

	// A rendered frame with an object rectangle for each unit, seen by a
	// camera west of the units looking east along their row (the bodies of
	// solid objects are projected again by the pick).
	void render(const std::vector<int16_t> &units)
	{
		frame.rendered = true;
		frame.view.screen_width = 640;
		frame.view.screen_height = 480;
		// The y is the middle of cell row 2, where start_map puts its first 28 units, so the
		// camera looks straight along them.
		frame.view.location.position = {-4000, 2 * WORLD_ONE + WORLD_ONE_HALF, 200};
		build_rotation_matrix(&frame.view.world_to_viewer_rotation, 0, 0);
		frame.view.fworld_to_screen = 320;
		// The centre of the view is the middle of the 640 by 480 screen.
		frame.view.xk = 320;
		frame.view.yk = 240;
		// Takes its full size before any linking, since growing later would move the rectangles
		// and break the links.
		frame.rectangles.assign(units.size(), render_rectangle{});
		for (size_t i = 0; i < units.size(); ++i)
		{
			render_rectangle &r = frame.rectangles[i];
			r.header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_object_rectangle);
			// Each rectangle is 8 wide with a gap of 2 before the next, so they never overlap: the
			// fourth runs from 30 to 38, between heights 10 and 30.
			r.x0 = int16_t(10 * i);
			r.y0 = 10;
			r.x1 = int16_t(10 * i + 8);
			r.y1 = 30;
			r.object_index = unit(units[i])->object_index;
		}
		frame.list = {};
		for (render_rectangle &r : frame.rectangles)
		{
			// The first rectangle gets a null previous surface, and each later one is joined to
			// the one before it in both directions, so the list keeps the order of the units
			// given.
			r.header.previous_surface = frame.list.last_surface;
			if (frame.list.last_surface)
				frame.list.last_surface->next_surface = &r.header;
			else
				frame.list.first_surface = &r.header;
			frame.list.last_surface = &r.header;
			++frame.list.surface_count;
		}
	}

	bool map_started = false;
	std::vector<int16_t> swordsman_units, archer_units, own_archer_units;
};

} // namespace selection_fixture_data
