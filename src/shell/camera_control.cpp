// camera_control: the camera-control flags; tracking starts on at a map
// start exactly when the game's option asks for it.
#include "camera_control.h"

#include "game.h"
#include "map_action_handlers.h"
#include "new_game.h"
#include "services_shell.h"
#include "tracking_camera.h"

namespace
{

struct camera_control_globals
{
	uint32_t flags;
};

camera_control_globals camera_globals;

} // namespace

uint32_t shell_get_camera_control_flags(void)
{
	return camera_globals.flags;
}

void shell_set_camera_control_flags(uint32_t flags)
{
	camera_globals.flags = flags;
}

void shell_initialize_camera_control_for_new_map(void)
{
	camera_globals.flags = 0;
	if (game && (game->option_flags & _game_option_camera_tracking_initially_on_flag))
		camera_globals.flags |= _camera_controlled_by_object_tracking_flag;
}

void shell_dispose_camera_control_from_old_map(void)
{
	camera_globals.flags = 0;
}

void shell_update_camera_tracking(void)
{
	if (camera_globals.flags & _camera_controlled_by_object_tracking_flag) update_object_tracking();
}

void shell_handle_map_action_camera_control(void)
{
	// One step of the scripted camera move a tick.
	if (camera_globals.flags & _camera_controlled_by_map_actions_flag) handle_observer_movement_actions();
}

void handle_camera_control(void)
{
	if (camera_globals.flags & _camera_controlled_by_object_tracking_flag) track_object();
}
