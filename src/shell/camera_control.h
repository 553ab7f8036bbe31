// camera_control: who holds the camera (the player, map actions, object
// tracking), set at each map start and read every frame and tick.
#pragma once

#include <cstdint>

// shell_X fills the slot X of services_shell.h.
uint32_t shell_get_camera_control_flags(void);
void shell_set_camera_control_flags(uint32_t flags);
void shell_initialize_camera_control_for_new_map(void);
void shell_dispose_camera_control_from_old_map(void);
// Once a tick: object tracking, and the map actions' scripted move.
void shell_update_camera_tracking(void);
void shell_handle_map_action_camera_control(void);
// Once a frame while a flag is set.
void handle_camera_control(void);
