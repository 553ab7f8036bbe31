// saved_games: saving a local game, restoring it, and the hand-over to
// live play.
//
// A saved game is a copy of the last film up to the moment of saving with
// a 160 x 120 picture of the view, the camera and the last ten console
// lines (film_format.h): nothing of the world's state is stored. It is
// built whole in memory and written with one whole-tag write, so a save
// that fails (a full disk, a file-size limit) leaves the old saved game of
// that name byte for byte as it was; the film being recorded is never
// changed by saving.
//
// Restoring replays the saved game at full speed up to its tick (the
// recorder's replay, recording.h); there the recorder hands over: the new
// last film, built whole, holds the saved game's blocks up to the saved
// tick (cut before the first later command), the console lines come back,
// and recording goes on behind the copied blocks.
//
// One record for the run: the saved game written or loaded last (revert),
// and the lines of the restore in progress.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "film_format.h"
#include "new_game.h"
#include "observer.h"

constexpr tag SAVE_GAME_DIALOG_TAG = make_tag("sagd");
constexpr tag SAVE_GAME_BACKGROUND_TAG = make_tag("insg");

enum : int16_t
{
	iSAVE_GAME_NAME = 3,
	iSAVE_GAME_TAG_LIST = 4,
	iSAVE_GAME_PROMPT = 5,
	iSAVE_GAME_SNAPSHOT = 6
};

bool film_can_save_game(void);
// Asks for a name and writes the saved game: true when written or
// cancelled, false when saving failed.
bool film_save_game(void);
// Writes the saved game under `name` with the picture (none: a black one)
// without asking; its tag index, or NONE after the error.
int32_t save_game_as(const char *name, const struct bitmap_data *picture);
bool film_save_game_exists(void);

// The shell's restore: the game record, the saved tick, the camera.
bool film_continue_saved_game(new_game_data *data, int32_t *save_game_ticks, observer_location *observer, int32_t *zoom_factor);
bool continue_saved_game_from_header(int32_t tag_index, new_game_data *data, int32_t *save_game_ticks, observer_location *observer,
	int32_t *zoom_factor, saved_console_line lines[SAVED_CONSOLE_LINE_COUNT], int16_t *line_count);
bool film_revert_to_last_saved_game(new_game_data *data, int32_t *save_game_ticks, observer_location *observer, int32_t *zoom_factor);
bool film_could_revert_to_last_saved_game(void);
void film_reset_last_saved_game(void);
tag get_last_save_game_tag(void);

// The hand-over to live play, when the restored game reaches the saved
// tick (update_replay); false when no new last film could be written (the
// game goes on unrecorded).
bool duplicate_current_recording_into_last_recording(void);
