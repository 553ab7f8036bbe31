// game_version_access: the rules version the world's modules test.
//
// One accessor for the game-play version of the running map (the
// game_play_version that the map start chooses, new_game.h), so that the
// mesh, objects and markers read it in one way. Lock step: every machine of
// a game has the same value.
#pragma once

#include <cstdint>

int16_t current_game_play_version(void);
// For tests and map starts without the game record.
void set_current_game_play_version(int16_t version);
