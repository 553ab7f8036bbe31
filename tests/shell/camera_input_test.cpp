// Camera keys and edge scrolling: one table of pointer, frame and settings
// to the camera's axes and the action's camera flags.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_input.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "shell_registration.h"

namespace
{

// Checks how pointer position, frame and mouse settings become camera axes and action flags. The
// bits below combine into a mask, which use_mouse_settings applies to copies of the defaults and
// makes live before adjust_action_pointer runs. Results come back by two ways:
// get_last_camera_axes and the adjusted action itself. Live settings, pointer permission and the
// last axes are kept outside the action, so the order of these calls matters.
enum setting : uint32_t
{
	plain = 0,
	rotate = 1,    // horizontal movement "Rotate"
	orbit = 2,     // "Orbit"
	reversed = 4,
	top_corners = 8,
	bottom_corners = 16,
	no_edges = 32
};

// Starts from the defaults at each call, so settings of one case do not pile up in the next. With
// rotate and orbit both given, orbit is applied last and wins.
void use_mouse_settings(uint32_t settings)
{
	input_definition definition = *get_default_input_definition(0);
	mouse_control_data mouse = *get_default_mouse_controls();
	if (settings & rotate)
	{
		mouse.left_action_bit = _yaw_left_bit;
		mouse.right_action_bit = _yaw_right_bit;
	}
	if (settings & orbit)
	{
		mouse.left_action_bit = _orbit_left_bit;
		mouse.right_action_bit = _orbit_right_bit;
	}
	if (settings & reversed) mouse.flags |= _mouse_control_reversed_left_right_flag;
	if (settings & top_corners) mouse.flags |= _mouse_control_top_corners_turn_camera_flag;
	if (settings & bottom_corners) mouse.flags |= _mouse_control_bottom_corners_orbit_camera_flag;
	if (settings & no_edges) mouse.flags &= ~uint32_t(_mouse_control_enabled_flag);
	set_live_input_definition(&definition, &mouse);
}

TEST(camera_input, keys_edges_and_corners_give_the_axes)
{
	register_shell_with_world();
	initialize_action_queue();
	// The rectangle's order is top, left, bottom, right: 480 high and 640 wide.
	const rectangle2d frame = {0, 0, 480, 640};
	struct case_data
	{
		const char *what;
		int16_t x, y;
		uint32_t settings;
		float yaw, parallel, orthogonal, orbit;
		uint32_t flags_added; // camera bits 0-7 of the action afterwards
	};
	const uint32_t forward = 1u << _move_forward_bit, backward = 1u << _move_backward_bit, left = 1u << _move_left_bit,
				   right = 1u << _move_right_bit, yaw_left = 1u << _yaw_left_bit;
	// The strength falls with distance from the edge: full at y 0, 0.6 two pixels in. In a corner
	// that turns, yaw replaces both edge movements, so neither forward nor left is expected there.
	const case_data cases[] = {
		{"the middle", 320, 240, plain, 0, 0, 0, 0, 0},
		{"the top edge", 320, 0, plain, 0, 1, 0, 0, forward},
		{"two pixels in", 320, 2, plain, 0, 0.6f, 0, 0, forward},
		{"beyond the frame", 320, -3, plain, 0, 1, 0, 0, forward},
		{"the bottom edge", 320, 480, plain, 0, -1, 0, 0, backward},
		{"the left edge", 0, 240, plain, 0, 0, -1, 0, left},
		{"the right edge", 640, 240, plain, 0, 0, 1, 0, right},
		{"Rotate at the left edge, clamped from -1.05", 0, 240, rotate, -1, 0, -1, 0, yaw_left | left},
		{"reversed", 0, 240, reversed, 0, 0, 1, 0, right},
		{"the top-left corner turns", 0, 0, top_corners, -0.75f, 0, 0, 0, yaw_left},
		{"no edge scrolling", 320, 0, no_edges, 0, 0, 0, 0, 0},
	};
	for (const case_data &entry : cases)
	{
		use_mouse_settings(entry.settings);
		// Without this permission an edge does nothing until the pointer has been inside, and
		// these cases start on the edge.
		set_pointer_can_generate_actions(true);
		// A fresh action each time, or the flags added for one case would count as pressed keys in
		// the next.
		action_data action = {};
		action.pointer = {entry.x, entry.y};
		adjust_action_pointer(&action, &frame, &frame, 0);
		const camera_axes axes = get_last_camera_axes();
		EXPECT_NEAR(axes.yaw, entry.yaw, 1e-5) << entry.what;
		EXPECT_NEAR(axes.parallel, entry.parallel, 1e-5) << entry.what;
		EXPECT_NEAR(axes.orthogonal, entry.orthogonal, 1e-5) << entry.what;
		EXPECT_NEAR(axes.orbit, entry.orbit, 1e-5) << entry.what;
		EXPECT_EQ(action.flags[0] & CAMERA_FLAGS_MASK, entry.flags_added) << entry.what;
	}
}

TEST(camera_input, edges_wait_for_the_pointer_inside_and_yield_to_the_button_and_tracking)
{
	register_shell_with_world();
	initialize_action_queue();
	use_mouse_settings(plain);
	const rectangle2d frame = {0, 0, 480, 640};
	// Smaller than the frame on purpose: scrolling is measured at the frame's edge, while the
	// pointer is shifted by the view's corner, so (320, 0) becomes (290, -20).
	const rectangle2d view = {20, 30, 400, 610};

	// After a flush the pointer resting on the edge does nothing ...
	flush_actions();
	action_data action = {};
	action.pointer = {320, 0};
	adjust_action_pointer(&action, &view, &frame, 0);
	EXPECT_EQ(get_last_camera_axes().parallel, 0.0f);
	EXPECT_EQ(action.pointer.x, 320 - 30) << "the pointer is made relative to the view";
	EXPECT_EQ(action.pointer.y, 0 - 20);
	// ... until it has been inside once.
	action = {};
	action.pointer = {320, 240};
	adjust_action_pointer(&action, &view, &frame, 0);
	// The action is rebuilt because the previous call left its pointer relative to the view.
	action = {};
	action.pointer = {320, 0};
	adjust_action_pointer(&action, &view, &frame, 0);
	EXPECT_EQ(get_last_camera_axes().parallel, 1.0f);

	// The left button held suspends it.
	action = {};
	action.pointer = {320, 0};
	set_action_flag(&action, _left_mouse_down_bit);
	adjust_action_pointer(&action, &view, &frame, 0);
	EXPECT_EQ(get_last_camera_axes().parallel, 0.0f);

	// Tracking holds the camera: the movement bits go, zoom stays.
	action = {};
	set_action_flag(&action, _move_forward_bit);
	set_action_flag(&action, _yaw_left_bit);
	set_action_flag(&action, _zoom_in_bit);
	adjust_action_pointer(&action, &view, &frame, 4);
	EXPECT_EQ(action.flags[0] & CAMERA_FLAGS_MASK, 0u);
	EXPECT_TRUE(test_action_flag(&action, _zoom_in_bit));

	// A frame six pixels wide has no eighths: no corner or column rule, no fault.
	use_mouse_settings(top_corners | bottom_corners | rotate);
	// In whole numbers 6 / 8 is 0. The pointer at (0, 0) would otherwise lie in a turning corner,
	// so the zero yaw below shows that the rule was skipped.
	const rectangle2d narrow = {0, 0, 6, 6};
	action = {};
	action.pointer = {0, 0};
	set_pointer_can_generate_actions(true);
	adjust_action_pointer(&action, &narrow, &narrow, 0);
	const camera_axes axes = get_last_camera_axes();
	// A division by a zero width would show up here as infinity or NaN.
	EXPECT_TRUE(std::isfinite(axes.parallel) && std::isfinite(axes.yaw) && std::isfinite(axes.orbit));
	EXPECT_EQ(axes.yaw, 0.0f);
	EXPECT_EQ(axes.orbit, 0.0f);
}

} // namespace
