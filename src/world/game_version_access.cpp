// game_version_access: the running map's game-play version, as the game
// record's map start chose it (new_game.h).
#include "game_version_access.h"

#include "new_game.h"

#include "lockstep.h"

int16_t current_game_play_version(void)
{
	return game_play_version;
}

void set_current_game_play_version(int16_t version)
{
	game_play_version = version;
}
