// camera_input: camera keys and edge scrolling.
//
// The edge strength L grows from 0 five pixels inside the mouse frame to 1
// at its edge (above 1 beyond it, clamped with the axes). The side eighths
// fade the forward part toward the edge and, with "Rotate" or "Orbit" as
// the horizontal movement, turn or orbit instead. A frame narrower than 8
// pixels has no eighths: the column and corner rules are skipped.
#include "camera_input.h"

#include <algorithm>

#include "ingame_interface.h"
#include "input_definitions.h"
#include "observer.h"
#include "services_shell.h"
#include "shell_input.h"

namespace
{

camera_axes last_axes = {0, 0, 0, 0, 0};

// Gives 1, -1 or 0; opposite keys held together cancel out.
float key_axis(const action_data *action, int32_t positive_bit, int32_t negative_bit)
{
	return float(test_action_flag(action, positive_bit)) - float(test_action_flag(action, negative_bit));
}

float clamp_axis(float value)
{
	return std::clamp(value, -1.0f, 1.0f);
}

bool inside(const rectangle2d &r, int16_t x, int16_t y)
{
	return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

struct edge_deltas
{
	float parallel, orthogonal, yaw, orbit;
};

// Works out what the pointer adds to the key axes. Results may lie outside [-1, +1]; the caller
// clamps the sums. Coordinates are in the same space as frame, before the pointer is made
// relative.
edge_deltas edge_scrolling(int32_t x, int32_t y, const rectangle2d &frame, const mouse_control_data *mouse)
{
	const int32_t top = frame.top, left = frame.left, bottom = frame.bottom, right = frame.right;
	const float threshold = float(POINTER_MOVEMENT_THRESHOLD);
	const int32_t w8 = (right - left) / 8;
	// T and B are the heights of the top and bottom corner bands; 0 switches the matching corner
	// rules off and also avoids dividing by them below.
	const int32_t T = (mouse->flags & _mouse_control_top_corners_turn_camera_flag) ? (bottom - top) / 8 : 0;
	const int32_t B = (mouse->flags & _mouse_control_bottom_corners_orbit_camera_flag) ? (bottom - top) / 8 : 0;

	int32_t V = 0, H = 0;
	float L = 0.0f;
	if (y <= top + POINTER_MOVEMENT_THRESHOLD)
	{
		V = 1;
		// Two pixels inside the edge gives 1 - 2/5 = 0.6, and five pixels gives 0.
		L = std::max(0.0f, 1.0f - float(y - top) / threshold);
	}
	else if (y >= bottom - POINTER_MOVEMENT_THRESHOLD)
	{
		V = -1;
		L = std::max(0.0f, 1.0f - float(bottom - y) / threshold);
	}
	if (x <= left + POINTER_MOVEMENT_THRESHOLD)
	{
		H = -1;
		// In a corner the nearer edge decides the strength, so the two do not add up.
		L = std::max(L, 1.0f - float(x - left) / threshold);
	}
	else if (x >= right - POINTER_MOVEMENT_THRESHOLD)
	{
		H = 1;
		L = std::max(L, 1.0f - float(right - x) / threshold);
	}

	// Sideways movement fades toward the top or bottom inside a corner band: 15 pixels down a band
	// of 60 leaves a quarter of it.
	float u = 1.0f;
	if (T != 0 && y <= top + T) u = float(y - top) / float(T);
	if (B != 0 && y >= bottom - B) u = float(bottom - y) / float(B);
	edge_deltas deltas = {0.0f, u * L * float(H), 0.0f, 0.0f};

	if (T == 0 && V == 1)
	{
		deltas.parallel = L;
	}
	else
	{
		float G = 1.0f;
		if (w8 != 0 && !(B == 0 && V == -1))
		{
			if (x <= left + w8)
			{
				switch (mouse->left_action_bit)
				{
				case _yaw_left_bit:
					G = float(0.4 * (1.0 - double(right - x) / double(w8)));
					// Negative yaw turns left, and G brings the sign. In a frame from 0 to 800, w8
					// is 100; at x = 0, G is 0.4 * (1 - 8) = -2.8 and yaw is -1.05 at full
					// strength, clamped later to -1. The right side mirrors this with a minus.
					deltas.yaw = 0.375f * G * L;
					break;
				case _move_left_bit:
					// Forward movement fades toward the side: 25 pixels into an eighth of 100
					// keeps 0.25 of it.
					G = float(double(x - left) / double(w8));
					break;
				case _orbit_left_bit:
					G = float(0.4 * (1.0 - double(right - x) / double(w8)));
					deltas.orbit = 0.75f * G * L;
					break;
				default:
					break;
				}
			}
			else if (x >= right - w8)
			{
				switch (mouse->right_action_bit)
				{
				case _yaw_right_bit:
					G = float(0.4 * (1.0 - double(x - left) / double(w8)));
					deltas.yaw = -(0.375f * G * L);
					break;
				case _move_right_bit:
					G = float(double(right - x) / double(w8));
					break;
				case _orbit_right_bit:
					G = float(0.4 * (1.0 - double(x - left) / double(w8)));
					deltas.orbit = -(0.75f * G * L);
					break;
				default:
					break;
				}
			}
		}
		deltas.parallel = float(V) * G * L;
	}

	// Inside a corner d replaces the yaw found above, whatever the horizontal action is. In a
	// frame of 800 by 480 from 0, the point (50, 3) has L = 0.4 and s = 1 - max(0.5, 0.05) = 0.5,
	// so yaw is -0.15. Outside the corners s stays 1 and the earlier yaw is scaled.
	if (w8 != 0 && T != 0)
	{
		float s = 1.0f, d = deltas.yaw;
		if (x <= left + w8 && y <= top + T)
		{
			s = 1.0f - std::max(float(x - left) / float(w8), float(y - top) / float(T));
			d = -1.0f;
		}
		if (x >= right - w8 && y <= top + T)
		{
			s = 1.0f - std::max(float(right - x) / float(w8), float(y - top) / float(T));
			d = 1.0f;
		}
		deltas.yaw = 0.75f * s * L * d;
	}
	if (w8 != 0 && B != 0)
	{
		float s = 1.0f, d = deltas.orbit;
		if (x >= right - w8 && y >= bottom - B)
		{
			s = 1.0f - std::max(float(right - x) / float(w8), float(bottom - y) / float(B));
			d = 1.0f;
		}
		if (x <= left + w8 && y >= bottom - B)
		{
			s = 1.0f - std::max(float(x - left) / float(w8), float(bottom - y) / float(B));
			d = -1.0f;
		}
		deltas.orbit = 0.75f * s * L * d;
	}
	// Comes last so that it also turns the corner results round; forward and backward are left
	// alone.
	if (mouse->flags & _mouse_control_reversed_left_right_flag)
	{
		deltas.orthogonal = -deltas.orthogonal;
		deltas.yaw = -deltas.yaw;
		deltas.orbit = -deltas.orbit;
	}
	return deltas;
}

} // namespace

void adjust_action_pointer(action_data *action, const rectangle2d *bounds, const rectangle2d *mouse_bounds,
	uint32_t camera_control_flags)
{
	if (test_action_flag(action, _left_mouse_click_bit) || test_action_flag(action, _right_mouse_click_bit))
		set_console_mission_text_visibility(false);

	// With a control flag set, the low eight flag bits are stripped and the observer gets no axes,
	// but the pointer is still made relative below.
	if (camera_control_flags)
	{
		action->flags[0] &= ~uint32_t(CAMERA_FLAGS_MASK);
	}
	else
	{
		float O = key_axis(action, _orbit_right_bit, _orbit_left_bit);
		float P = key_axis(action, _move_forward_bit, _move_backward_bit);
		float Y = key_axis(action, _yaw_right_bit, _yaw_left_bit);
		float R = key_axis(action, _move_right_bit, _move_left_bit);
		const float Z = key_axis(action, _zoom_in_bit, _zoom_out_bit);

		const mouse_control_data *mouse = get_mouse_controls();
		// Holding the left button suspends edge scrolling, so a drag to the edge does not move the
		// view.
		if ((mouse->flags & _mouse_control_enabled_flag) && !test_action_flag(action, _left_mouse_down_bit))
		{
			const rectangle2d inner = {int16_t(mouse_bounds->top + POINTER_MOVEMENT_THRESHOLD),
				int16_t(mouse_bounds->left + POINTER_MOVEMENT_THRESHOLD), int16_t(mouse_bounds->bottom - POINTER_MOVEMENT_THRESHOLD),
				int16_t(mouse_bounds->right - POINTER_MOVEMENT_THRESHOLD)};
			// Being inside the inner frame arms edge scrolling; the edges have no effect until
			// then.
			if (inside(inner, action->pointer.x, action->pointer.y))
			{
				set_pointer_can_generate_actions(true);
			}
			else if (get_pointer_can_generate_actions())
			{
				const edge_deltas deltas = edge_scrolling(action->pointer.x, action->pointer.y, *mouse_bounds, mouse);
				P = clamp_axis(P + deltas.parallel);
				R = clamp_axis(R + deltas.orthogonal);
				Y = clamp_axis(Y + deltas.yaw);
				O = clamp_axis(O + deltas.orbit);
			}
		}

		// Bits are added here but not removed: a key cancelled by the opposite edge keeps its bit,
		// while the observer gets the net value, 1 - 1 = 0.
		if (Y > 0) set_action_flag(action, _yaw_right_bit);
		if (Y < 0) set_action_flag(action, _yaw_left_bit);
		if (P > 0) set_action_flag(action, _move_forward_bit);
		if (P < 0) set_action_flag(action, _move_backward_bit);
		if (R > 0) set_action_flag(action, _move_right_bit);
		if (R < 0) set_action_flag(action, _move_left_bit);
		if (O > 0) set_action_flag(action, _orbit_right_bit);
		if (O < 0) set_action_flag(action, _orbit_left_bit);
		if (!(test_action_flag(action, _zoom_in_bit) && !test_action_flag(action, _zoom_out_bit)) && Z < 0)
			set_action_flag(action, _zoom_out_bit);
		last_axes = camera_axes{Y, P, R, O, Z};
		set_observer_axis_values(Y, P, R, O, Z);
	}

	// Done after edge scrolling, which compares the absolute position with mouse_bounds.
	action->pointer.x = int16_t(action->pointer.x - bounds->left);
	action->pointer.y = int16_t(action->pointer.y - bounds->top);
}

camera_axes get_last_camera_axes(void)
{
	return last_axes;
}
