// The mouse and command keys into selections and orders, on the demo units
// over a frame rendered as one rectangle per unit (x 10 i to 10 i + 8, y 10
// to 30): clicks, shift clicks, bands, target orders on enemies, double
// clicks, cancel, waypoints, clicks that give nothing (nothing selected, a
// replay), the command keys' general orders, presets and the chat key;
// orders are read back from the outgoing command queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "selection_fixture.h"
#include "selection_input.h"
#include "picking.h"
#include "services_shell.h"
#include "selection_modes.h"
#include "monster_targeting.h"

namespace
{

using namespace selection_fixture_data;

bool press_on_ground = false;
bool shift_key_held = false;
world_point2d ground_point = {3 * WORLD_ONE, 0};

bool ground_press(world_point2d *location)
{
	if (!press_on_ground) return false;
	*location = ground_point;
	return true;
}

// A queued movement order read back.
struct movement_order
{
	uint16_t flags = 0;
	angle final_facing = 0;
	int16_t units = 0;
	std::vector<world_point2d> waypoints;
};

// A queued target order read back: its flags and how many units it targets.
struct target_order
{
	uint16_t flags = 0;
	int16_t aggressors = 0, targets = 0;
};

target_order decode_target(const command_header *command)
{
	target_order order;
	command_codec_state state;
	command_decode_new(&state, command, _command_target);
	const auto *data = static_cast<const command_target_data *>(
		command_decode_data(&state, sizeof(command_target_data), command_flags_only_byte_swapping_data));
	if (!data) return order;
	order.flags = data->flags;
	command_decode_array(&state, &order.aggressors, sizeof(int16_t), command_word_byte_swapping_data);
	command_decode_array(&state, &order.targets, sizeof(int16_t), command_word_byte_swapping_data);
	return order;
}

movement_order decode_movement(const command_header *command)
{
	movement_order order;
	command_codec_state state;
	command_decode_new(&state, command, _command_movement);
	const auto *data = static_cast<const command_movement_data *>(
		command_decode_data(&state, sizeof(command_movement_data), command_movement_data_byte_swapping_data));
	if (!data) return order;
	order.flags = data->flags;
	order.final_facing = data->final_facing;
	command_decode_array(&state, &order.units, sizeof(int16_t), command_word_byte_swapping_data);
	int16_t count = 0;
	const auto *points = static_cast<const world_point2d *>(
		command_decode_array(&state, &count, sizeof(world_point2d), command_world_point2d_byte_swapping_data));
	if (points) order.waypoints.assign(points, points + count);
	return order;
}

class selection_input_test : public selection_test
{
protected:
	void SetUp() override
	{
		selection_test::SetUp();
		shell_services services = {};
		services.get_overhead_map_click_location = ground_press;
		services.key_down = [](int16_t key) { return key == _key_shift && shift_key_held; };
		register_shell_services(&services);
		time = 100;
		while (dequeue_outgoing_command()) {}
	}

	// The units seen side by side: the camera south of their row, looking
	// north; each drawn rectangle is the whole screen, so the body decides.
	void render_across(const std::vector<int16_t> &units)
	{
		render(units);
		frame.view.location.position = {8 * WORLD_ONE, -3000, 400};
		build_rotation_matrix(&frame.view.world_to_viewer_rotation, QUARTER_CIRCLE, 0);
		for (render_rectangle &r : frame.rectangles)
		{
			r.x0 = 0;
			r.y0 = 0;
			r.x1 = 640;
			r.y1 = 480;
		}
	}

	// A screen point that hits the unit's body directly.
	point2d point_on(int16_t unit_index)
	{
		for (int16_t y = 0; y < 480; y += 2)
			for (int16_t x = 0; x < 640; ++x)
			{
				pick_state state;
				const point2d point = {x, y};
				new_pick_by_point_state(&state, &point, _pick_objects_flag | _pick_only_solid_objects_flag);
				if (pick(&state) == uint32_t(_pick_objects_flag) && !state.sloppy_object_pick &&
					state.object_index == unit(unit_index)->object_index)
					return point;
			}
		ADD_FAILURE() << "unit " << unit_index << " is nowhere on the screen";
		return {0, 0};
	}

	// One action as the shell hands it after preprocessing.
	action_data action(int16_t x, int16_t y, std::initializer_list<int32_t> bits)
	{
		action_data result = {};
		result.time = time;
		result.time_delta = 1;
		result.key_code = -1;
		result.ascii_code = -1;
		result.pointer = {x, y};
		for (int32_t bit : bits) set_action_flag(&result, bit);
		return result;
	}

	void give(action_data a)
	{
		update_selection(&a);
		++time;
	}

	// A press, `held` actions held at the same place, then the release.
	void click(int16_t x, int16_t y, std::initializer_list<int32_t> modifiers = {}, bool right = false)
	{
		const int32_t down = right ? _right_mouse_down_bit : _left_mouse_down_bit;
		const int32_t first = right ? _right_mouse_click_bit : _left_mouse_click_bit;
		action_data press = action(x, y, modifiers);
		set_action_flag(&press, down);
		set_action_flag(&press, first);
		give(press);
		give(action(x, y, modifiers));
	}

	// A click on the landscape at a world point (the overhead map reports it).
	void click_ground(world_point2d point, std::initializer_list<int32_t> modifiers = {})
	{
		press_on_ground = true;
		ground_point = point;
		action_data press = action(600, 470, modifiers);
		set_action_flag(&press, _left_mouse_down_bit);
		set_action_flag(&press, _left_mouse_click_bit);
		give(press);
		press_on_ground = false;
		give(action(600, 470, modifiers));
		time += 10; // past the marks' hiding after an order
	}

	// The verbs of the orders queued since the last call.
	std::vector<int8_t> orders(void)
	{
		std::vector<int8_t> verbs;
		while (command_header *command = dequeue_outgoing_command()) verbs.push_back(command->verb);
		return verbs;
	}

	// The landscape behind the units, over the whole screen: world x =
	// 16 screen x, world y = 64 (480 - screen y) / 3.
	void add_ground(void)
	{
		static render_vertex corners[3];
		static render_triangle ground;
		corners[0] = {};
		corners[0].screen = {0, 480};
		corners[1] = {};
		corners[1].screen = {0, -480};
		corners[1].mesh_vertex = {0, 40};
		corners[2] = {};
		corners[2].screen = {2560, 480};
		corners[2].mesh_vertex = {80, 0};
		ground = {};
		ground.header.flags = build_surface_flag_word(0, _surface_type_triangle, _surface_subtype_mesh_triangle);
		for (int i = 0; i < 3; ++i) ground.corners[i].vertex = &corners[i];
		ground.header.previous_surface = frame.list.last_surface;
		if (frame.list.last_surface) frame.list.last_surface->next_surface = &ground.header;
		else frame.list.first_surface = &ground.header;
		frame.list.last_surface = &ground.header;
		++frame.list.surface_count;
	}

	static world_point2d ground_under(point2d screen) { return {screen.x * 16, (480 - screen.y) * 64 / 3}; }

	// The screen rectangle where a pick hits the unit's body directly.
	rectangle2d body_on_screen(int16_t unit_index)
	{
		auto on = [&](int32_t x, int32_t y) {
			if (x < 0 || y < 0 || x >= 640 || y >= 480) return false;
			pick_state state;
			const point2d point = {int16_t(x), int16_t(y)};
			new_pick_by_point_state(&state, &point, _pick_objects_flag | _pick_only_solid_objects_flag);
			return pick(&state) == uint32_t(_pick_objects_flag) && !state.sloppy_object_pick &&
				state.object_index == unit(unit_index)->object_index;
		};
		const point2d p = point_on(unit_index);
		rectangle2d r = {p.y, p.x, p.y, p.x};
		while (on(r.left - 1, p.y)) --r.left;
		while (on(r.right + 1, p.y)) ++r.right;
		while (on(p.x, r.top - 1)) --r.top;
		while (on(p.x, r.bottom + 1)) ++r.bottom;
		return r;
	}

	// The movement orders queued since the last call (any other order fails).
	std::vector<movement_order> moves(void)
	{
		std::vector<movement_order> result;
		while (command_header *command = dequeue_outgoing_command())
		{
			EXPECT_EQ(command->verb, _command_movement);
			if (command->verb == _command_movement) result.push_back(decode_movement(command));
		}
		return result;
	}

	int32_t time = 0;
};

TEST_F(selection_input_test, clicks_select_and_shift_clicks_toggle)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	const point2d s0 = point_on(swordsman_units[0]), s1 = point_on(swordsman_units[1]), s2 = point_on(swordsman_units[2]);
	click(s0.x, s0.y);
	EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[0]});
	click(s1.x, s1.y);
	EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[1]}) << "a plain click replaces";
	click(s2.x, s2.y, {_shift_down_bit});
	EXPECT_EQ(members(current()), (std::vector<int16_t>{swordsman_units[1], swordsman_units[2]})) << "shift adds";
	click(s1.x, s1.y, {_shift_down_bit});
	EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[2]}) << "and removes";
	EXPECT_TRUE(orders().empty()) << "selecting gives no order";

	// Cancel empties the selection.
	give(action(600, 470, {_selection_cancel_bit}));
	EXPECT_EQ(current().count, 0);
	give(action(600, 470, {}));
	EXPECT_EQ(get_selection_globals()->state, _selection_idle);
}

TEST_F(selection_input_test, a_band_selects_the_commandable_units_inside)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	const point2d s0 = point_on(swordsman_units[0]), s1 = point_on(swordsman_units[1]);
	const point2d a1 = point_on(archer_units[1]);
	const int16_t low = s0.x < s1.x ? s0.x : s1.x, high = s0.x < s1.x ? s1.x : s0.x;
	// A press on the ground (reported by the overhead map, as this frame
	// shows no landscape), dragged over the first two units ...
	press_on_ground = true;
	give(action(int16_t(low - 1), 0, {_left_mouse_down_bit, _left_mouse_click_bit}));
	press_on_ground = false;
	give(action(int16_t(low + 1), 2, {_left_mouse_down_bit}));
	EXPECT_EQ(get_selection_globals()->state, _selection_possible_band) << "not yet 8 pixels away";
	give(action(int16_t(high + 1), 479, {_left_mouse_down_bit}));
	EXPECT_EQ(get_selection_globals()->state, _selection_band);
	EXPECT_EQ(current().count, 2);
	EXPECT_NE(find_monster_index_in_current_selection(swordsman_units[0]), -1);
	EXPECT_NE(find_monster_index_in_current_selection(swordsman_units[1]), -1);
	// ... then over the whole row: the enemy archers are not the player's to command.
	give(action(a1.x < low ? int16_t(0) : int16_t(639), 479, {_left_mouse_down_bit}));
	EXPECT_EQ(current().count, 3);
	give(action(0, 479, {}));
	EXPECT_EQ(current().count, 3);
	EXPECT_TRUE(orders().empty());
}

TEST_F(selection_input_test, a_click_on_an_enemy_targets_it)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	const point2d a0 = point_on(archer_units[0]);
	select({swordsman_units[0], swordsman_units[1], swordsman_units[2]});
	click(a0.x, a0.y);
	EXPECT_EQ(orders(), std::vector<int8_t>{_command_target});
	EXPECT_EQ(current().count, 3) << "the selection stays";
	EXPECT_EQ(get_selection_globals()->old_target_command_target_index, archer_units[0]);
	EXPECT_EQ(get_selection_globals()->old_target_command_defender_selection.count, 2)
		<< "melee units take the enemy's neighbours within 2 cells";

	// With an empty selection the enemy is only shown.
	select({});
	time += 20;
	click(a0.x, a0.y);
	EXPECT_TRUE(orders().empty());
	EXPECT_EQ(members(current()), std::vector<int16_t>{archer_units[0]});
	EXPECT_TRUE(current().flags & _selection_is_not_controllable_flag);
}

TEST_F(selection_input_test, a_double_click_selects_like_units)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	const point2d s1 = point_on(swordsman_units[1]);
	click(s1.x, s1.y);
	ASSERT_EQ(current().count, 1);
	give(action(s1.x, s1.y, {_left_mouse_down_bit, _left_mouse_click_bit, _double_left_mouse_down_bit}));
	give(action(s1.x, s1.y, {}));
	EXPECT_EQ(current().count, 3) << "every swordsman within 4 cells of another";
	// A double click later than 9 ticks after the press is two clicks.
	time += 20;
	click(s1.x, s1.y);
	time += 12;
	give(action(s1.x, s1.y, {_left_mouse_down_bit, _left_mouse_click_bit, _double_left_mouse_down_bit}));
	give(action(s1.x, s1.y, {}));
	EXPECT_EQ(current().count, 1);
}

TEST_F(selection_input_test, command_keys_give_general_orders)
{
	start_map(3, 1);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});
	give(action(600, 470, {_selection_all_bit}));
	EXPECT_EQ(current().count, 3);
	give(action(600, 470, {_selection_stop_bit}));
	give(action(600, 470, {_selection_scatter_bit}));
	give(action(600, 470, {_selection_rotate_clockwise_bit}));
	EXPECT_EQ(orders(), (std::vector<int8_t>{_command_general, _command_general, _command_rotation}));
	// With nothing selected, stop gives nothing.
	select({});
	give(action(600, 470, {_selection_stop_bit}));
	EXPECT_TRUE(orders().empty());
}

TEST_F(selection_input_test, a_number_key_held_16_ticks_stores_its_preset_and_a_shorter_press_recalls_it)
{
	start_map(3, 1);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});
	// The preset key latches the mode; number 3 is then held for `ticks` actions.
	auto hold_three = [&](int32_t ticks) {
		give(action(600, 470, {_latched_preset_selection_bit, _selection_preset_selection_bit}));
		for (int32_t t = 0; t < ticks; ++t)
		{
			action_data key = action(600, 470, {_selection_preset_selection_bit, _new_preset_selection_or_formation_bit});
			set_action_flag_range(&key, _preset_selection_or_formation_valid_bit, 3);
			give(key);
		}
		give(action(600, 470, {_selection_preset_selection_bit})); // released
	};
	struct
	{
		int32_t ticks;
		bool stored;
	} cases[] = {{15, false}, {16, true}};
	for (const auto &c : cases)
	{
		select({swordsman_units[0], swordsman_units[1]});
		hold_three(c.ticks);
		const std::vector<int8_t> verbs = orders();
		EXPECT_EQ(std::count(verbs.begin(), verbs.end(), int8_t(_command_preset_selection)), c.stored ? 1 : 0) << c.ticks << " ticks";
		get_selection_globals()->mode = NONE;
		time += 20;
	}
	EXPECT_EQ(members(get_selection_globals()->preset_selections[3]), (std::vector<int16_t>{swordsman_units[0], swordsman_units[1]}));

	// With another selection, a short press recalls preset 3.
	select({swordsman_units[2]});
	hold_three(3);
	EXPECT_EQ(members(current()), (std::vector<int16_t>{swordsman_units[0], swordsman_units[1]}));
	EXPECT_TRUE(orders().empty()) << "recalling is local";
}

TEST_F(selection_input_test, detach_in_a_team_of_two_gives_the_units_to_the_teammate_and_retreat_is_a_general_order)
{
	start_map(3, 1);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});
	select({swordsman_units[0]});
	give(action(600, 470, {_selection_detach_units_bit}));
	EXPECT_EQ(orders(), std::vector<int8_t>{_command_detach}) << "no menu with one teammate";
	EXPECT_EQ(get_selection_globals()->mode, NONE);
	select({swordsman_units[1], swordsman_units[2]});
	give(action(600, 470, {_selection_retreat_bit}));
	retreat_selected_units(); // the control bar's button
	EXPECT_EQ(orders(), (std::vector<int8_t>{_command_general, _command_general}));
}

// Shift-clicks on the landscape store up to four waypoints; a click
// without shift moves along them, one within 511 units of a stored waypoint
// closes the path there: a loop at the first, back and forth at another.
TEST_F(selection_input_test, shift_clicks_store_four_waypoints_and_a_click_near_one_closes_the_path)
{
	start_map(3, 1);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});
	const world_point2d p[] = {{4 * WORLD_ONE, 6 * WORLD_ONE}, {8 * WORLD_ONE, 6 * WORLD_ONE}, {8 * WORLD_ONE, 10 * WORLD_ONE},
		{4 * WORLD_ONE, 10 * WORLD_ONE}, {6 * WORLD_ONE, 14 * WORLD_ONE}};
	const uint16_t loops = _command_movement_loop_flag | _command_movement_loop_back_and_forth_flag;
	struct
	{
		const char *name;
		std::vector<world_point2d> shifted; // shift-clicked first
		world_point2d last; // then clicked without shift
		std::vector<world_point2d> waypoints;
		uint16_t loop_flags;
	} cases[] = {
		{"a plain click", {}, p[0], {p[0]}, 0},
		{"three shifted and a fourth", {p[0], p[1], p[2]}, p[3], {p[0], p[1], p[2], p[3]}, 0},
		{"a fifth is not stored", {p[0], p[1], p[2], p[3], p[4]}, {p[0].x + 300, p[0].y - 300}, {p[0], p[1], p[2], p[3]},
			_command_movement_loop_flag},
		{"near another waypoint", {p[0], p[1], p[2]}, {p[1].x - 511, p[1].y}, {p[0], p[1], p[2]}, loops},
		{"512 away is not near", {p[0]}, {p[0].x + 512, p[0].y}, {p[0], {p[0].x + 512, p[0].y}}, 0},
		// Squared, 50000 units exceed 32 bits: still far.
		{"across a large map", {p[0]}, {p[0].x + 50000, p[0].y}, {p[0], {p[0].x + 50000, p[0].y}}, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({swordsman_units[0], swordsman_units[1], swordsman_units[2]});
		for (const world_point2d &point : c.shifted) click_ground(point, {_shift_down_bit});
		EXPECT_TRUE(orders().empty()) << "shifted clicks only preview";
		EXPECT_EQ(get_selection_globals()->waypoint_count, int16_t(std::min<size_t>(c.shifted.size(), 4)));
		click_ground(c.last);
		std::vector<movement_order> moves;
		while (command_header *command = dequeue_outgoing_command())
		{
			EXPECT_EQ(command->verb, _command_movement);
			if (command->verb == _command_movement) moves.push_back(decode_movement(command));
		}
		ASSERT_EQ(moves.size(), 1u);
		EXPECT_EQ(moves[0].units, 3);
		ASSERT_EQ(moves[0].waypoints.size(), c.waypoints.size());
		for (size_t i = 0; i < c.waypoints.size(); ++i)
		{
			EXPECT_EQ(moves[0].waypoints[i].x, c.waypoints[i].x) << i;
			EXPECT_EQ(moves[0].waypoints[i].y, c.waypoints[i].y) << i;
		}
		EXPECT_EQ(moves[0].flags & (loops | _command_movement_last_waypoint_is_centerpoint_flag), c.loop_flags);
		EXPECT_EQ(get_selection_globals()->waypoint_count, 0) << "the order empties the path";
	}
}

// Cycling steps from the preset the selection matches to the next usable
// one, down with shift, wrapping; the chat key enters whisper or, with
// shift, yell mode, and only in a network game.
TEST_F(selection_input_test, presets_cycle_both_ways_and_chat_waits_for_a_network_game)
{
	start_map(3, 1);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});
	selection_global_data *globals = get_selection_globals();
	auto cycle = [&](bool backward) {
		std::initializer_list<int32_t> forward_bits = {_selection_rotate_preset_bit, _dont_move_observer_bit};
		std::initializer_list<int32_t> backward_bits = {_selection_rotate_preset_bit, _dont_move_observer_bit, _shift_down_bit};
		give(action(600, 470, backward ? backward_bits : forward_bits));
		return members(current());
	};
	select({swordsman_units[2]});
	EXPECT_EQ(cycle(false), std::vector<int16_t>{swordsman_units[2]}) << "no preset: the selection stays";

	const std::vector<int16_t> two = {swordsman_units[0]}, seven = {swordsman_units[1], swordsman_units[2]};
	select({swordsman_units[0]});
	globals->preset_selections[2] = current();
	select({swordsman_units[1], swordsman_units[2]});
	globals->preset_selections[7] = current();
	select({swordsman_units[0]});
	EXPECT_EQ(cycle(false), seven) << "forward from 2";
	select({swordsman_units[0]});
	EXPECT_EQ(cycle(true), seven) << "backward from 2 wraps through 15";
	EXPECT_EQ(cycle(true), two) << "then backward from 7";
	EXPECT_TRUE(orders().empty()) << "cycling is local";

	struct
	{
		int16_t game_type;
		bool shift;
		int16_t mode;
	} chats[] = {
		{_game_type_local, false, NONE},
		{_game_type_local, true, NONE},
		{_game_type_networked, false, _selection_mode_whisper},
		{_game_type_networked, true, _selection_mode_yell},
	};
	const int16_t saved_type = game->type;
	for (const auto &c : chats)
	{
		game->type = c.game_type;
		shift_key_held = c.shift;
		globals->mode = NONE;
		give(action(600, 470, {_selection_chat_bit}));
		EXPECT_EQ(globals->mode, c.mode) << "game type " << c.game_type << (c.shift ? ", shift" : "");
	}
	shift_key_held = false;
	game->type = saved_type;
	EXPECT_TRUE(orders().empty()) << "no chat line was typed";
}

// What gives no order: a right click on the landscape with nothing selected,
// and clicks in a watched game (a replay), which only show units; a band
// begun with shift and the command key takes the units inside out of the
// selection it began with.
TEST_F(selection_input_test, empty_and_watched_clicks_give_no_order_and_a_command_band_removes)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	const point2d s0 = point_on(swordsman_units[0]), s1 = point_on(swordsman_units[1]), a0 = point_on(archer_units[0]);

	select({});
	press_on_ground = true;
	click(600, 470, {}, true);
	press_on_ground = false;
	EXPECT_TRUE(orders().empty()) << "a right click with nothing selected";
	EXPECT_EQ(current().count, 0);

	const int16_t saved_type = game->type;
	game->type = _game_type_replay;
	time += 20;
	click(s0.x, s0.y);
	EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[0]}) << "a watched unit is shown";
	time += 20;
	click(a0.x, a0.y);
	time += 20;
	click_ground({6 * WORLD_ONE, 6 * WORLD_ONE});
	EXPECT_TRUE(orders().empty()) << "no target and no move in a replay";
	game->type = saved_type;

	// The band over the first two swordsmen, from a selection of all three.
	select({swordsman_units[0], swordsman_units[1], swordsman_units[2]});
	time += 20;
	const int16_t low = s0.x < s1.x ? s0.x : s1.x, high = s0.x < s1.x ? s1.x : s0.x;
	press_on_ground = true;
	give(action(int16_t(low - 1), 0, {_left_mouse_down_bit, _left_mouse_click_bit, _shift_down_bit, _command_down_bit}));
	press_on_ground = false;
	give(action(int16_t(high + 1), 479, {_left_mouse_down_bit, _shift_down_bit, _command_down_bit}));
	EXPECT_EQ(get_selection_globals()->state, _selection_band);
	give(action(int16_t(high + 1), 479, {}));
	EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[2]});
	EXPECT_TRUE(orders().empty());
}

// A press within the slop margin of an own unit, not on it, selects that
// unit at the release; a drag from the same press moves the selection.
TEST_F(selection_input_test, a_click_near_a_unit_selects_it_and_a_drag_from_there_moves_the_selection)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	add_ground();
	const rectangle2d body = body_on_screen(swordsman_units[0]);
	const int16_t x = int16_t((body.left + body.right) / 2);
	struct
	{
		const char *name;
		int16_t above; // pixels above the body's top
		bool dragged;
		std::vector<int16_t> selected; // after the release: swordsman indexes
		size_t moves;
	} cases[] = {
		{"15 pixels off", 15, false, {0}, 0},
		{"15 pixels off, dragged", 15, true, {1, 2}, 1},
		{"16 pixels off", 16, false, {1, 2}, 1},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({swordsman_units[1], swordsman_units[2]});
		const point2d press = {x, int16_t(body.top - c.above)};
		give(action(press.x, press.y, {_left_mouse_down_bit, _left_mouse_click_bit}));
		if (c.dragged) give(action(int16_t(press.x + 10), press.y, {_left_mouse_down_bit}));
		give(action(c.dragged ? int16_t(press.x + 10) : press.x, press.y, {}));
		std::vector<int16_t> expected;
		for (int16_t i : c.selected) expected.push_back(swordsman_units[size_t(i)]);
		EXPECT_EQ(members(current()), expected);
		const std::vector<movement_order> orders = moves();
		ASSERT_EQ(orders.size(), c.moves);
		if (c.moves == 1) { EXPECT_EQ(orders[0].units, 2); }
		time += 20;
	}
}

// A press on a selected unit: released there it selects that unit alone;
// dragged, the whole selection turns in place toward the landscape under
// the pointer.
TEST_F(selection_input_test, a_drag_from_a_selected_unit_turns_the_selection_toward_the_pointer)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	add_ground();
	const point2d s1 = point_on(swordsman_units[1]);
	const world_point3d centre = body(swordsman_units[1])->location.position;
	struct
	{
		const char *name;
		point2d end;
	} cases[] = {
		{"east", {600, 420}},
		{"north", {int16_t(centre.x / 16), 100}},
		{"released in place", s1},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({swordsman_units[0], swordsman_units[1], swordsman_units[2]});
		give(action(s1.x, s1.y, {_left_mouse_down_bit, _left_mouse_click_bit}));
		give(action(c.end.x, c.end.y, {_left_mouse_down_bit}));
		give(action(c.end.x, c.end.y, {}));
		const std::vector<movement_order> orders = moves();
		if (c.end.x == s1.x && c.end.y == s1.y)
		{
			EXPECT_TRUE(orders.empty());
			EXPECT_EQ(members(current()), std::vector<int16_t>{swordsman_units[1]});
			continue;
		}
		ASSERT_EQ(orders.size(), 1u);
		EXPECT_EQ(orders[0].units, 3);
		EXPECT_TRUE(orders[0].waypoints.empty()) << "in place";
		EXPECT_TRUE(orders[0].flags & _command_movement_final_facing_flag);
		const world_point2d ground = ground_under(c.end);
		EXPECT_EQ(orders[0].final_facing, arctangent(ground.x - centre.x, ground.y - centre.y));
		EXPECT_EQ(current().count, 3);
		time += 20;
	}
}

// A drag from the landscape is a gesture (a move with a facing) unless it
// slows below 5 pixels an action for two ticks after moving fast, lasts
// more than 15 ticks or goes more than 450 pixels: then it is a band.
TEST_F(selection_input_test, a_slow_late_or_long_drag_becomes_a_band)
{
	start_map(3, 2);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1]});
	add_ground();
	const point2d press = {100, 470};
	{
		pick_state state;
		new_pick_by_point_state(&state, &press, _pick_with_slop_flag | _pick_only_solid_objects_flag | _pick_objects_flag);
		ASSERT_EQ(pick(&state), 0u) << "the press is on the landscape only";
	}
	auto held = [](size_t ticks, int16_t then) {
		std::vector<int16_t> path(ticks, int16_t(0));
		path.push_back(then);
		return path;
	};
	struct
	{
		const char *name;
		std::vector<int16_t> path; // x offsets from the press, one an action
		bool band;
	} cases[] = {
		{"fast", {10}, false},
		{"fast, then slow for a tick", {10, 12}, false},
		{"fast, then slow for two ticks", {10, 12, 14}, true},
		{"slow from the start", {2, 4, 6, 8, 10}, false},
		{"moved 15 ticks after the press", held(14, 10), false},
		{"moved 16 ticks after the press", held(15, 10), true},
		{"450 pixels", {450}, false},
		{"451 pixels", {451}, true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({swordsman_units[0], swordsman_units[1], swordsman_units[2]});
		give(action(press.x, press.y, {_left_mouse_down_bit, _left_mouse_click_bit}));
		for (int16_t dx : c.path) give(action(int16_t(press.x + dx), press.y, {_left_mouse_down_bit}));
		EXPECT_EQ(get_selection_globals()->state, c.band ? _selection_band : _selection_gesture);
		give(action(int16_t(press.x + c.path.back()), press.y, {}));
		EXPECT_EQ(moves().size(), c.band ? 0u : 1u);
		time += 20;
	}
}

// With more than two attackers a melee selection gathers the enemy's group;
// plain missile units (or any missile unit when the group is not general)
// attack only the clicked enemy, individually and closing on it.
TEST_F(selection_input_test, missile_units_target_only_the_clicked_enemy)
{
	start_map(3, 2, 3);
	render_across({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0], archer_units[1], own_archer_units[0],
		own_archer_units[1], own_archer_units[2]});
	const point2d a0 = point_on(archer_units[0]);
	const std::vector<int16_t> swords = {swordsman_units[0], swordsman_units[1], swordsman_units[2]};
	const std::vector<int16_t> bows = {own_archer_units[0], own_archer_units[1], own_archer_units[2]};
	const std::vector<int16_t> mixed = {swordsman_units[0], swordsman_units[1], own_archer_units[0]};
	const uint16_t alone = _command_target_attack_individual_flag | _command_target_close_flag | _command_target_use_command_flag;
	struct
	{
		const char *name;
		std::vector<int16_t> selection;
		bool shift;
		int16_t targets;
		uint16_t flags;
	} cases[] = {
		{"swordsmen", swords, false, 2, 0},
		{"swordsmen, shift", swords, true, 2, 0},
		{"archers", bows, false, 1, alone},
		{"archers, shift", bows, true, 1, alone},
		{"swordsmen and an archer", mixed, false, 2, 0},
		{"swordsmen and an archer, shift", mixed, true, 1, alone},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({});
		for (int16_t index : c.selection) add_monster_index_to_current_selection(index);
		click(a0.x, a0.y, c.shift ? std::initializer_list<int32_t>{_shift_down_bit} : std::initializer_list<int32_t>{});
		std::vector<target_order> targets;
		while (command_header *command = dequeue_outgoing_command())
		{
			EXPECT_EQ(command->verb, _command_target);
			if (command->verb == _command_target) targets.push_back(decode_target(command));
		}
		ASSERT_EQ(targets.size(), 1u);
		EXPECT_EQ(targets[0].aggressors, 3);
		EXPECT_EQ(targets[0].targets, c.targets);
		EXPECT_EQ(targets[0].flags & alone, c.flags);
		time += 20;
	}
}

// The special-ability key: an ability that works at once is used at once, one
// that needs a target enters the mode; units without one are passed over,
// and a selection mixing the two kinds is refused.
TEST_F(selection_input_test, the_special_ability_key_uses_enters_or_refuses_by_the_selections_abilities)
{
	start_map(2, 1, 2);
	render_across({swordsman_units[0], swordsman_units[1], archer_units[0], own_archer_units[0], own_archer_units[1]});
	// The swordsmen's first attack becomes an ability used at once, the
	// archers' one that needs a target (definitions are loaded for each map).
	monster_attack_definition &sword = definition(swordsman_units[0])->attacks[0];
	sword.flags = uint16_t(sword.flags | _monster_attack_is_special_ability_flag | _monster_attack_is_reflexive_flag);
	sword.mana_cost = 0;
	monster_attack_definition &bow = definition(own_archer_units[0])->attacks[0];
	bow.flags = uint16_t((bow.flags | _monster_attack_is_special_ability_flag) & ~_monster_attack_uses_ammunition_flag);
	bow.mana_cost = 0;
	ASSERT_EQ(get_monster_special_ability_mode(swordsman_units[0], nullptr), _special_ability_immediate);
	ASSERT_EQ(get_monster_special_ability_mode(own_archer_units[0], nullptr), _special_ability_any_target);
	selection_global_data *globals = get_selection_globals();
	struct
	{
		const char *name;
		std::vector<int16_t> selection;
		bool order; // the general order special ability
		int16_t mode;
	} cases[] = {
		{"swordsmen", {swordsman_units[0], swordsman_units[1]}, true, NONE},
		{"archers", {own_archer_units[0], own_archer_units[1]}, false, _selection_mode_special_ability},
		{"a swordsman and an archer", {swordsman_units[0], own_archer_units[0]}, false, NONE},
		{"nothing selected", {}, false, NONE},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		select({});
		for (int16_t index : c.selection) add_monster_index_to_current_selection(index);
		globals->mode = NONE;
		give(action(600, 470, {_selection_special_ability_bit}));
		EXPECT_EQ(globals->mode, c.mode);
		EXPECT_EQ(orders(), c.order ? std::vector<int8_t>{_command_general} : std::vector<int8_t>{});
		EXPECT_EQ(members(current()), c.selection) << "the selection stays";
		time += 20;
	}

	// Swordsmen without an ability are passed over.
	sword.flags = uint16_t(sword.flags & ~(_monster_attack_is_special_ability_flag | _monster_attack_is_reflexive_flag));
	select({swordsman_units[0], own_archer_units[0]});
	globals->mode = NONE;
	give(action(600, 470, {_selection_special_ability_bit}));
	EXPECT_EQ(globals->mode, _selection_mode_special_ability);
	EXPECT_TRUE(orders().empty());
}

} // namespace
