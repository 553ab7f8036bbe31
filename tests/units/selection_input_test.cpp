// The mouse and command keys into selections and orders, on the demo units
// over a frame rendered as one rectangle per unit (x 10 i to 10 i + 8, y 10
// to 30): clicks, shift clicks, bands, target orders on enemies, double
// clicks, cancel, and the command keys' general orders; orders are read
// back from the outgoing command queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "selection_fixture.h"
#include "selection_input.h"
#include "picking.h"
#include "services_shell.h"
#include "selection_modes.h"

namespace
{

using namespace selection_fixture_data;

bool press_on_ground = false;

bool ground_press(world_point2d *location)
{
	if (!press_on_ground) return false;
	*location = {3 * WORLD_ONE, 0};
	return true;
}

class selection_input_test : public selection_test
{
protected:
	void SetUp() override
	{
		selection_test::SetUp();
		shell_services services = {};
		services.get_overhead_map_click_location = ground_press;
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

	// The verbs of the orders queued since the last call.
	std::vector<int8_t> orders(void)
	{
		std::vector<int8_t> verbs;
		while (command_header *command = dequeue_outgoing_command()) verbs.push_back(command->verb);
		return verbs;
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

} // namespace
