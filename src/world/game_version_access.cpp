// game_version_access: the running map's game-play version.
#include "game_version_access.h"

#include "collections.h"

#include "lockstep.h"

static int16_t game_version_access_value = DEFAULT_GAME_PLAY_VERSION;

int16_t current_game_play_version(void)
{
	return game_version_access_value;
}

void set_current_game_play_version(int16_t version)
{
	game_version_access_value = version;
}
