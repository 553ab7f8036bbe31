// camera_input: the camera's five axes from the camera keys and from the
// pointer resting at the edges of the game view, written back into the
// action's camera flags; the pointer made relative to the view.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "input_actions.h"

enum
{
	POINTER_MOVEMENT_THRESHOLD = 5,
	CAMERA_FLAGS_MASK = 0xFF
};

// The five axes the camera gets, each in [-1, +1].
struct camera_axes
{
	float yaw, parallel, orthogonal, orbit, zoom;
};

// Changes the action in place and hands the camera its axes (none while
// the camera is not the player's).
void adjust_action_pointer(action_data *action, const rectangle2d *bounds, const rectangle2d *mouse_bounds,
	uint32_t camera_control_flags);
// The axes of the last action that gave the camera any (tests).
camera_axes get_last_camera_axes(void);
