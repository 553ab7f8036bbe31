// The overhead map over a running game of the demo skirmish, headless (the
// fake window system and the software screen): the picture's set-up from
// the map's collection, presses on it (a right click's world point at the
// corners with x mirrored, a left press moving the camera unless map
// actions hold it, a press from outside dragged on), a sketch stroke sent
// in commands of at most 20 points, the dots of an observer, the explored
// window under limited terrain visibility, and the map drawn over black
// (a BMP in the build folder, compared by pixel hash).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../shapes/drawing_test_support.h"
#include "bitmaps.h"
#include "collections.h"
#include "camera_control.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_interface.h"
#include "local_visibility.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "overhead_map.h"
#include "overhead_text.h"
#include "players.h"
#include "rasterize_scene.h"
#include "services_shell.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_program_fixture.h"
#include "shell_screen.h"
#include "console.h"
#include "ingame_fades.h"
#include "render.h"

namespace
{

constexpr tag DEMO_SKIRMISH = make_tag("dskm");

struct sent_sketch
{
	uint16_t flags;
	std::vector<overhead_map_sketch_point> points;
};

// The sketch commands waiting to go out, oldest first (the queue is emptied).
std::vector<sent_sketch> take_sent_sketches(void)
{
	std::vector<sent_sketch> sent;
	while (command_header *command = dequeue_outgoing_command())
	{
		if (command->verb != _command_sketch) continue;
		const uint8_t *bytes = reinterpret_cast<const uint8_t *>(command);
		sent_sketch sketch;
		sketch.flags = uint16_t(bytes[COMMAND_HEADER_SIZE] << 8 | bytes[COMMAND_HEADER_SIZE + 1]);
		const int32_t count = bytes[COMMAND_HEADER_SIZE + 2] << 8 | bytes[COMMAND_HEADER_SIZE + 3];
		for (int32_t i = 0; i < count; ++i)
			sketch.points.push_back({bytes[COMMAND_HEADER_SIZE + 4 + 2 * i], bytes[COMMAND_HEADER_SIZE + 5 + 2 * i]});
		sent.push_back(sketch);
	}
	return sent;
}

action_data pointer_action(int32_t x, int32_t y, std::initializer_list<int32_t> bits, int32_t time = 0)
{
	action_data action = {};
	action.key_code = action.ascii_code = NONE;
	action.pointer = {int16_t(x), int16_t(y)};
	action.time = time;
	for (int32_t bit : bits) set_action_flag(&action, bit);
	return action;
}

action_data release_action(void)
{
	return pointer_action(0, 0, {});
}

class overhead_map_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { start_shell_program("vael_overhead_map", [] { register_vael_controls(); }); }

	void SetUp() override { start_game(); }

	void TearDown() override
	{
		shell_set_camera_control_flags(0);
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
	}

	// A local game of the demo skirmish at 640 x 480, the map open and drawn once.
	static void start_game(void)
	{
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		get_game_preferences()->flags |= _game_pref_status_bar_visible_flag | _game_pref_control_bar_visible_flag;
		get_game_preferences()->flags &= ~uint32_t(_game_pref_show_mission_objectives_dialog_flag);
		set_up_local_shell_game(DEMO_SKIRMISH);
		set_game_state(_game_state_running);
		shell_update_everything();
		ASSERT_EQ(get_game_state(), _game_state_running);
		ASSERT_TRUE(overhead_map_initialized());
		run_frames(20);
		ASSERT_EQ(get_overhead_map_fade()->state, _overhead_map_visible);
		take_sent_sketches();
	}

	static void run_frames(int count) { run_shell_frames(count); }

	static const rectangle2d &bounds(void) { return get_overhead_map_view()->bounds; }
};

TEST_F(overhead_map_test, the_picture_comes_from_the_map_collection_with_six_freed_colours)
{
	const overhead_map_view *view = get_overhead_map_view();
	ASSERT_NE(view->bitmap, nullptr);
	// The demo skirmish: 64 x 64 cells, two pixels a cell.
	EXPECT_EQ(view->bitmap->width, 128);
	EXPECT_EQ(view->bitmap->height, 128);
	EXPECT_DOUBLE_EQ(view->scale, 1.0) << "the software rasterizer never zooms";
	EXPECT_EQ(view->drawing_state, _draw_good_bad_colors);
	// Top right of the view: 5 pixels in from the right edge, 5 below the status bar.
	rectangle2d frame;
	calculate_destination_frame(&frame);
	EXPECT_EQ(bounds().right, frame.right - frame.left - 5);
	EXPECT_EQ(bounds().right - bounds().left, 128);
	EXPECT_EQ(bounds().bottom - bounds().top, 128);
	// Six distinct freed entries, none of them left in the picture.
	for (int16_t i = 0; i < 6; ++i)
	{
		const uint8_t entry = view->color_indexes[i];
		ASSERT_NE(entry, 255) << i;
		for (int16_t j = 0; j < i; ++j) EXPECT_NE(view->color_indexes[j], entry);
	}
	EXPECT_EQ(view->color_indexes[6], 255);
}

TEST_F(overhead_map_test, a_right_click_gives_the_world_point_with_x_mirrored)
{
	const int32_t W = get_mesh_width() * WORLD_ONE, H = get_mesh_height_in_cells() * WORLD_ONE;
	const rectangle2d b = bounds();
	struct case_data
	{
		int32_t x, y; // pointer offset from the map's top-left
		int32_t world_x, world_y;
	};
	// 128 pixels across a 32768-unit map: 256 units a pixel, x running west.
	const case_data cases[] = {
		{0, 0, W - 1, 0},
		{127, 0, W - 127 * W / 128 - 1, 0},
		{0, 127, W - 1, 127 * H / 128},
		{127, 127, W - 127 * W / 128 - 1, 127 * H / 128},
		{64, 32, W - 64 * W / 128 - 1, 32 * H / 128},
	};
	for (const case_data &entry : cases)
	{
		action_data click = pointer_action(b.left + entry.x, b.top + entry.y, {_right_mouse_down_bit, _right_mouse_click_bit});
		EXPECT_FALSE(action_for_overhead_map(&click)) << "the selection gives the order";
		world_point2d point;
		ASSERT_TRUE(shell_get_overhead_map_click_location(&point)) << entry.x << "," << entry.y;
		EXPECT_EQ(point.x, entry.world_x) << entry.x << "," << entry.y;
		EXPECT_EQ(point.y, entry.world_y) << entry.x << "," << entry.y;
		action_data release = release_action();
		action_for_overhead_map(&release);
		EXPECT_FALSE(shell_get_overhead_map_click_location(&point)) << "the next action clears it";
	}
	// A right click beside the map is none of its business.
	action_data beside = pointer_action(b.left - 10, b.top + 10, {_right_mouse_down_bit, _right_mouse_click_bit});
	EXPECT_FALSE(action_for_overhead_map(&beside));
	world_point2d point;
	EXPECT_FALSE(shell_get_overhead_map_click_location(&point));
}

// The view's trapezoid the world asks for (the camera's edge check) is the
// overhead map's: far corners 15360 ahead and 7680 aside, near ones 3072
// ahead and 3584 aside, back-left first, for a camera facing east and south.
TEST_F(overhead_map_test, the_view_trapezoid_is_the_overhead_maps_at_either_facing)
{
	struct case_data
	{
		angle yaw;
		world_point2d offsets[NUMBER_OF_VIEW_PROJECTION_CORNERS];
	};
	const case_data cases[] = {
		{0, {{15360, -7680}, {15360, 7680}, {3072, 3584}, {3072, -3584}}},
		{QUARTER_CIRCLE, {{7680, 15360}, {-7680, 15360}, {-3584, 3072}, {3584, 3072}}},
	};
	const world_point2d origin = {10000, 12000};
	for (const case_data &entry : cases)
	{
		world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS];
		get_overhead_map_view_projection_corners(origin, entry.yaw, corners);
		for (int32_t i = 0; i < NUMBER_OF_VIEW_PROJECTION_CORNERS; ++i)
		{
			EXPECT_EQ(corners[i].x, origin.x + entry.offsets[i].x) << entry.yaw << " corner " << i;
			EXPECT_EQ(corners[i].y, origin.y + entry.offsets[i].y) << entry.yaw << " corner " << i;
		}
	}
}

TEST_F(overhead_map_test, a_left_press_moves_the_camera_unless_map_actions_hold_it)
{
	const int32_t W = get_mesh_width() * WORLD_ONE, H = get_mesh_height_in_cells() * WORLD_ONE;
	const rectangle2d b = bounds();
	for (const bool held : {true, false})
	{
		shell_set_camera_control_flags(held ? uint32_t(_camera_controlled_by_map_actions_flag) : 0u);
		observer_location before;
		get_observer_location(&before);
		action_data press = pointer_action(b.left + 60, b.top + 70, {_left_mouse_down_bit, _left_mouse_click_bit});
		EXPECT_EQ(action_for_overhead_map(&press), !held) << held;
		action_data release = release_action();
		action_for_overhead_map(&release);
		observer_location after;
		get_observer_location(&after);
		if (held)
		{
			EXPECT_EQ(after.position.x, before.position.x);
			EXPECT_EQ(after.position.y, before.position.y);
		}
		else
		{
			// The camera stands behind the point it looks at.
			world_point2d focus = after.position;
			translate_point2d(&focus, DISTANCE_TO_FOCUS_OF_ATTENTION, after.yaw);
			EXPECT_NEAR(focus.x, W - 60 * W / 128 - 1, 2);
			EXPECT_NEAR(focus.y, 70 * H / 128, 2);
		}
	}
}

TEST_F(overhead_map_test, a_press_from_outside_dragged_onto_the_map_neither_moves_the_camera_nor_draws)
{
	const rectangle2d b = bounds();
	for (const bool sketching : {false, true})
	{
		change_sketch_mode(sketching);
		take_sent_sketches();
		observer_location before;
		get_observer_location(&before);
		action_data press = pointer_action(b.left - 20, b.bottom + 20, {_left_mouse_down_bit, _left_mouse_click_bit});
		EXPECT_FALSE(action_for_overhead_map(&press));
		for (int32_t step = 0; step < 5; ++step)
		{
			action_data drag = pointer_action(b.left + 10 + 20 * step, b.top + 10 + 20 * step, {_left_mouse_down_bit}, step * 2);
			EXPECT_FALSE(action_for_overhead_map(&drag)) << sketching << " " << step;
		}
		action_data release = release_action();
		action_for_overhead_map(&release);
		observer_location after;
		get_observer_location(&after);
		EXPECT_EQ(after.position.x, before.position.x) << sketching;
		EXPECT_EQ(after.position.y, before.position.y) << sketching;
		EXPECT_EQ(get_visible_sketch_points(nullptr), 0) << sketching;
		EXPECT_TRUE(take_sent_sketches().empty()) << sketching;
	}
	change_sketch_mode(false);
}

TEST_F(overhead_map_test, a_stroke_of_25_points_goes_out_as_20_then_the_rest_with_a_terminator)
{
	shell_erase_sketch_points(0);
	change_sketch_mode(true);
	std::vector<sent_sketch> sent = take_sent_sketches();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].flags, _command_sketch_start_flag);
	EXPECT_TRUE(sent[0].points.empty());

	const rectangle2d b = bounds();
	// 25 points 12 pixels apart in rows of 10: each is taken.
	std::vector<overhead_map_sketch_point> drawn;
	for (int32_t i = 0; i < 25; ++i)
	{
		const int32_t x = 4 + 12 * (i % 10), y = 4 + 12 * (i / 10);
		drawn.push_back({uint8_t(x), uint8_t(y)});
		action_data drag = pointer_action(b.left + x, b.top + y, i == 0 ? std::initializer_list<int32_t>{_left_mouse_down_bit, _left_mouse_click_bit}
																	  : std::initializer_list<int32_t>{_left_mouse_down_bit},
			i);
		EXPECT_TRUE(action_for_overhead_map(&drag)) << i;
		if (i == 18)
		{
			sent = take_sent_sketches();
			ASSERT_EQ(sent.size(), 1u) << "a command at 19 points";
			ASSERT_EQ(sent[0].points.size(), 20u);
			for (size_t p = 0; p < 19; ++p) EXPECT_EQ(sent[0].points[p].x, drawn[p].x) << p;
			EXPECT_EQ(sent[0].points[19].x, 0);
			EXPECT_EQ(sent[0].points[19].y, 0);
		}
	}
	// A point 2 pixels from the last one, in the same tick: not taken.
	action_data close = pointer_action(b.left + drawn.back().x + 2, b.top + drawn.back().y, {_left_mouse_down_bit}, 24);
	action_for_overhead_map(&close);
	EXPECT_TRUE(take_sent_sketches().empty());
	action_data release = release_action();
	action_for_overhead_map(&release);
	sent = take_sent_sketches();
	ASSERT_EQ(sent.size(), 1u);
	// The next command continues from the 19th point: 19th, 20th .. 25th, terminator.
	ASSERT_EQ(sent[0].points.size(), 8u);
	EXPECT_EQ(sent[0].points[0].x, drawn[18].x);
	EXPECT_EQ(sent[0].points[0].y, drawn[18].y);
	EXPECT_EQ(sent[0].points[6].x, drawn[24].x);
	EXPECT_EQ(sent[0].points[7].x, 0);
	// Shown: the 25 points and the stroke's one terminator.
	const overhead_map_sketch_point *shown = nullptr;
	ASSERT_EQ(get_visible_sketch_points(&shown), 26);
	EXPECT_EQ(shown[24].x, drawn[24].x);
	EXPECT_EQ(shown[25].x, 0);
	EXPECT_EQ(get_queued_sketch_points(nullptr), 0);
	change_sketch_mode(false);
}

TEST_F(overhead_map_test, the_dots_follow_the_viewer_and_an_observer_sees_team_colours)
{
	shell_update_monster_blips();
	const overhead_map_blip *blips = nullptr;
	int16_t count = get_overhead_map_blips(&blips);
	ASSERT_GT(count, 0);
	int16_t friendly = 0, others = 0;
	for (int16_t i = 0; i < count; ++i)
	{
		const object_data *object = get_object_data(blips[i].object_index);
		ASSERT_NE(object, nullptr);
		const monster_data *monster = try_get_monster_data(object->owner_index);
		ASSERT_NE(monster, nullptr);
		if (monster->owner_player_index == local_player_index)
		{
			EXPECT_EQ(blips[i].color_index, _friendly_unit_color_index) << i;
			++friendly;
		}
		else ++others;
	}
	EXPECT_GT(friendly, 0);

	// The same units seen by an observer of a network game: each in its team's colour.
	game->type = _game_type_networked;
	const int16_t team = local_player_team_index;
	local_player_team_index = NONE;
	shell_update_monster_blips();
	count = get_overhead_map_blips(&blips);
	EXPECT_EQ(count, friendly + others);
	for (int16_t i = 0; i < count; ++i)
	{
		const monster_data *monster = try_get_monster_data(get_object_data(blips[i].object_index)->owner_index);
		EXPECT_EQ(blips[i].color_index, 4 + monster->owner_team_index) << i;
	}
	local_player_team_index = team;
	game->type = _game_type_local;
}

TEST_F(overhead_map_test, the_map_drawn_over_black_with_dots_flags_a_sketch_and_the_camera)
{
	// A short stroke of a teammate (the local player itself).
	shell_erase_sketch_points(0);
	const uint8_t stroke[] = {10, 10, 40, 20, 60, 60, 90, 50, 0, 0};
	shell_submit_sketch_points_to_overhead_map(local_player_index, 5, stroke);
	// The flags blink with the count of updates, which follows local time: the
	// golden is the frame after an even number of them.
	if (get_overhead_map_view()->updates % 2 == 0)
	{
		update_overhead_map();
		shell_erase_sketch_points(0);
		shell_submit_sketch_points_to_overhead_map(local_player_index, 5, stroke);
	}
	// The screen's encoding, which the map's shading tables are made for.
	bitmap_data *screen = new_bitmap(320, 240, 0, get_shapes_shading_state()->encoding, 0);
	ASSERT_NE(screen, nullptr);
	for (int16_t y = 0; y < screen->height; ++y) memset(screen->row_addresses[y], 0, size_t(screen->width) << screen->pixel_upshift);
	view_data view = {};
	view.screen = screen;
	view.hole = {0, 0, screen->height, screen->width};
	rasterize_overhead_map(&view);
	const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "shell" / "pictures";
	std::filesystem::create_directories(folder);
	write_bmp_file(screen, (folder / "overhead_map_640.bmp").string());
	int32_t lit = 0;
	for (int16_t y = 0; y < screen->height; ++y)
		for (int16_t x = 0; x < screen->width; ++x)
		{
			const uint8_t *pixel = screen->row_addresses[y] + (x << screen->pixel_upshift);
			bool any = false;
			for (int16_t k = 0; k < (1 << screen->pixel_upshift); ++k) any = any || pixel[k];
			lit += any;
		}
	// The picture covers its 128 x 128 pixels (a 25% see-through map over black is never black).
	EXPECT_GE(lit, 128 * 128 - 64);
	EXPECT_LT(lit, 128 * 128 + 400);
	expect_golden(screen, 0x33126380u, "overhead_map_640");
	dispose_pointer(screen);
	shell_erase_sketch_points(0);
}

// The drawing over a finished frame runs from the highest priority down, so
// each later layer lies over the earlier ones: the map, then an in-game wash
// over the whole view, then the console's lines over the wash.
TEST_F(overhead_map_test, the_wash_covers_the_map_and_the_console_lines_lie_over_the_wash)
{
	bitmap_data *screen = new_bitmap(640, 480, 0, get_shapes_shading_state()->encoding, 0);
	ASSERT_NE(screen, nullptr);
	ASSERT_EQ(screen->pixel_upshift, 2) << "a 32-bit screen";
	const rgb_color red = {0xFFFF, 0, 0, 0};
	shell_set_ingame_fade(&red, 1000, 1); // all but 1/1000 of the colour
	const auto pixel = [screen](int32_t x, int32_t y) { return reinterpret_cast<const uint32_t *>(screen->row_addresses[y])[x]; };
	// The pixels of `area` that are not the wash's colour (the centre's; a channel off by more than rounding).
	const auto unwashed = [&](const rectangle2d &area) {
		const uint32_t wash = pixel(screen->width / 2, screen->height / 2);
		int32_t count = 0;
		for (int32_t y = area.top; y < area.bottom; ++y)
			for (int32_t x = area.left; x < area.right; ++x)
			{
				bool off = false;
				for (int shift = 0; shift < 24; shift += 8) off = off || std::abs(int(pixel(x, y) >> shift & 0xFF) - int(wash >> shift & 0xFF)) > 2;
				count += off;
			}
		return count;
	};
	const auto draw = [screen] {
		for (int16_t y = 0; y < screen->height; ++y) memset(screen->row_addresses[y], 0, size_t(screen->width) << screen->pixel_upshift);
		view_data view = {};
		view.screen = screen;
		view.hole = {0, 0, screen->height, screen->width};
		render_surface_list list;
		new_surface_list(&list);
		rasterize_scene(&view, &list);
	};
	const rectangle2d console_rows = {int16_t(screen->height - 2 * CONSOLE_LINE_HEIGHT), 0, screen->height, screen->width};

	draw();
	ASSERT_GT(bounds().right - bounds().left, 0) << "the map was drawn";
	EXPECT_EQ(unwashed(bounds()), 0) << "the map lies under the wash";
	EXPECT_EQ(unwashed(console_rows), 0);
	shell_console_line(false, "Over the wash");
	draw();
	const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "shell" / "pictures";
	std::filesystem::create_directories(folder);
	write_bmp_file(screen, (folder / "overhead_map_under_the_wash.bmp").string());
	EXPECT_EQ(unwashed(bounds()), 0);
	EXPECT_GT(unwashed(console_rows), 100) << "the console's line shows over the wash";
	shell_set_ingame_fade(nullptr, 0, 0);
	dispose_pointer(screen);
}

TEST_F(overhead_map_test, under_limited_terrain_visibility_nothing_explored_shows_nothing_but_overlays)
{
	mesh_header *header = get_mesh_header();
	ASSERT_NE(header, nullptr);
	const visibility_global_data *visibility = get_visibility_globals();
	ASSERT_NE(visibility->permanent_buffer, nullptr);
	std::vector<uint32_t> explored(size_t(visibility->buffer_size) / sizeof(uint32_t));
	memcpy(explored.data(), visibility->permanent_buffer, explored.size() * sizeof(uint32_t));
	header->flags |= _mesh_has_limited_terrain_visibility_flag;
	shell_initialize_overhead_map_for_new_game();
	ASSERT_TRUE(overhead_map_initialized());
	set_overhead_map_visibility(true);
	// At 640 x 480 the window is 128 x 128: the whole of this map.
	EXPECT_EQ(get_overhead_map_view()->bitmap->width, 128);
	for (const bool cleared : {true, false})
	{
		if (cleared) memset(visibility->permanent_buffer, 0, explored.size() * sizeof(uint32_t));
		else memcpy(visibility->permanent_buffer, explored.data(), explored.size() * sizeof(uint32_t));
		// One frame of the map alone (a game tick would explore again).
		shell_erase_sketch_points(0);
		bitmap_data *screen = new_bitmap(320, 240, 0, get_shapes_shading_state()->encoding, 0);
		ASSERT_NE(screen, nullptr);
		view_data frame = {};
		frame.screen = screen;
		frame.hole = {0, 0, screen->height, screen->width};
		rasterize_overhead_map(&frame);
		dispose_pointer(screen);
		const overhead_map_view *view = get_overhead_map_view();
		const bitmap_data *bitmap = view->bitmap;
		int32_t shown = 0;
		for (int16_t y = 0; y < bitmap->height; ++y)
			for (int16_t x = 0; x < bitmap->width; ++x)
			{
				const uint8_t pixel = bitmap->row_addresses[y][x];
				const bool overlay = std::find(view->color_indexes, view->color_indexes + 6, pixel) != view->color_indexes + 6;
				shown += pixel != 0 && !overlay;
			}
		if (cleared) EXPECT_EQ(shown, 0) << "nothing explored";
		else EXPECT_GT(shown, 0) << "the starting view explored";
	}
	header->flags &= ~uint32_t(_mesh_has_limited_terrain_visibility_flag);
	shell_initialize_overhead_map_for_new_game();
	set_overhead_map_visibility(true);
}

TEST_F(overhead_map_test, f8_switches_to_team_colours_at_the_next_update_and_back)
{
	ASSERT_EQ(get_overhead_map_view()->drawing_state, _draw_good_bad_colors);
	for (const int16_t state : {_draw_team_colors, _draw_good_bad_colors})
	{
		shell_toggle_overhead_map_drawing_state();
		EXPECT_EQ(get_overhead_map_view()->desired_drawing_state, state);
		EXPECT_NE(get_overhead_map_view()->drawing_state, state) << "applied at the next update";
		update_overhead_map();
		EXPECT_EQ(get_overhead_map_view()->drawing_state, state);
		const overhead_map_blip *blips = nullptr;
		const int16_t count = get_overhead_map_blips(&blips);
		ASSERT_GT(count, 0);
		for (int16_t i = 0; i < count; ++i)
		{
			const monster_data *monster = try_get_monster_data(get_object_data(blips[i].object_index)->owner_index);
			if (state == _draw_team_colors) EXPECT_EQ(blips[i].color_index, 4 + monster->owner_team_index) << i;
			else EXPECT_LT(blips[i].color_index, 6) << i;
		}
	}
}

// Not the overhead map's, but a running game's too: a unit's death takes its overhead text away.
TEST_F(overhead_map_test, a_units_death_deletes_its_overhead_text)
{
	int16_t unit = NONE;
	for (int16_t m = 0; m < get_monster_count() && unit == NONE; ++m)
		if (try_get_monster_data(m)) unit = m;
	ASSERT_NE(unit, NONE);
	overhead_text_data data = {};
	data.monster_index = unit;
	data.string_list_index = data.string_index = data.font_index = NONE;
	data.style = -1;
	data.timer = 1000;
	const int16_t text = shell_new_overhead_text(&data);
	ASSERT_NE(text, NONE);
	try_get_monster_data(unit)->current_overhead_text_index = text;
	ASSERT_NE(get_overhead_text(text), nullptr);
	kill_monster(unit, nullptr, nullptr, _monster_death_disintegration);
	EXPECT_EQ(get_overhead_text(text), nullptr);
}

} // namespace
