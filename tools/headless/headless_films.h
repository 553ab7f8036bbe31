// headless_films: the film options of vael-headless, through the game's own
// recorder, replay and saved games (src/films).
//
//   --record-film FILE  records the game into the last film, as the game
//                       does, and copies the finished film to FILE.
//   --film FILE         plays a film or saved game: FILE is copied into the
//                       game folder's films or saved games and started as
//                       the game starts one. A film plays to its end (the
//                       run stops there, or at --ticks); a saved game is
//                       restored at one tick a frame up to its tick, then
//                       goes on as a local game at the saved camera, with
//                       the orders of the --orders file from its tick on.
//   --save-at TICK FILE saves the game, without the dialog, once the game
//                       reaches TICK, and copies the saved game to FILE.
//   --crash-at TICK     raises SIGSEGV once the game reaches TICK, with the
//                       game's crash handler installed: the film recorded
//                       so far is flushed and copied as "Crash- <time>".
//
// Only these options register the films with the world; without them the
// runner records and replays nothing, as before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "new_game.h"
#include "observer.h"

struct headless_options;

struct headless_film_run
{
	bool playing_film;   // a film replays itself
	bool restoring;      // a saved game is being restored
	int32_t save_ticks;  // the saved game's tick
	observer_location observer;
	int32_t zoom_factor;
	bool saved;          // --save-at done
};

bool headless_films_in_use(const headless_options &options);
// Once a process, before the game starts its modules: the films' slots and
// the runner's own recorder side by side.
void headless_register_films(void);
// --film, before the game opens its tag files: the file is checked and
// copied into the game folder; false with a message.
bool headless_place_film(const headless_options &options, FILE *errors);
// --film: the game record of the film or saved game; false with a message.
bool headless_start_film(const headless_options &options, new_game_data *record, headless_film_run *run, FILE *errors);
// Once the map has started.
void headless_film_map_started(const headless_film_run &run);
// After each frame: the end of a restore, --save-at and --crash-at. False
// when the run should stop (a film at its end).
bool headless_film_frame(const headless_options &options, headless_film_run *run, FILE *errors);
// Whether an order of that tick is given in this run (a restore gives
// only those from the saved tick on).
bool headless_film_gives_order(const headless_film_run &run, int32_t tick);
// After the map was left: --record-film's copy; false with a message.
bool headless_finish_films(const headless_options &options, FILE *errors);
bool headless_restoring_from_saved_game(void);
