// The demo skirmish as the renderer's frame tests draw it: the cameras of
// the software goldens (demo_frames_test), which the OpenGL frames are
// compared against, and the copy of the game folder the runner plays in.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "../world/game_folder_test_support.h"
#include "world_math.h"

struct demo_camera
{
	const char *name;
	world_point3d position;
	angle yaw, pitch;
};

// The ford from the western bank, the hill from the south-west, the river from above.
inline constexpr demo_camera demo_cameras[] = {
	{"ford", {18 * 512, 32 * 512, 1400}, 0, angle(FULL_CIRCLE - 3500)},
	{"hill", {30 * 512, 28 * 512, 1800}, angle(EIGHTH_CIRCLE), angle(FULL_CIRCLE - 3000)},
	{"river", {26 * 512, 20 * 512, 5000}, angle(QUARTER_CIRCLE), angle(FULL_CIRCLE - 12000)},
};

// The runner stays in the first game folder it opens: one copy for the
// whole program (named after `name`), removed at its end.
inline const std::filesystem::path &demo_game_folder(const char *name = "demo_frames")
{
	static std::filesystem::path folder;
	if (folder.empty())
	{
		make_copy_of_game_folder(name, &folder);
		static const std::filesystem::path removed_at_exit = folder;
		atexit([] { remove_copy_of_game_folder(removed_at_exit); });
	}
	return folder;
}
