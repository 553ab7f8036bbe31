// camera_control: the camera-control flags; tracking starts on at a map
// start exactly when the game's option asks for it.
#include "camera_control.h"

#include "game.h"
#include "new_game.h"
#include "services_shell.h"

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

void handle_camera_control(void) {}
