// prologue_epilogue: a map's prologue and epilogue screens.
#pragma once

#include <cstdint>

#include "cseries.h"

// The level epilogue dialog's items ('epdi').
enum
{
	_epilogue_item_top_layer = 1,
	_epilogue_item_ok,
	_epilogue_item_revert,
	_epilogue_item_restart,
	_epilogue_item_quit,
	_epilogue_item_skip,
	_epilogue_item_report,
	_epilogue_item_victory_or_defeat,
	_epilogue_item_save_last_film
};

// The screen an ending shows: victory or defeat, its cutscene (1 or 2, NONE
// without a screen), its default item (NONE without one) and whether the
// skip button shows.
struct epilogue_screen
{
	bool victory;
	int16_t cutscene;
	int16_t default_item;
	bool skip_shown;
};
epilogue_screen choose_epilogue_screen(int16_t endgame_state, bool has_second_next_level);

// shell_X fills the slot X of services_shell.h: how the last level ended.
int16_t shell_cache_endgame_state(int16_t endgame_state);
int16_t get_cached_endgame_state(void);

// Shows the map's prologue (its first cutscene); returns when it has ended.
void display_mesh_prologue(tag mesh_tag);
// Shows the epilogue of the finished map and requests what follows (the
// main menu, the next level, the last saved game or the level again).
void display_mesh_epilogue(tag mesh_tag);

// The prologue's picture clock: the pictures' running end times in
// milliseconds, read from a sequence name of whole seconds separated by
// commas ("5,10,3"). At most MAXIMUM_PREGAME_INSET_GRAPHICS - 1 entries of at
// most MAXIMUM_INSET_GRAPHIC_SECONDS each are read; reading stops at the first
// other character (or a number too large), keeping the entries before it.
enum
{
	MAXIMUM_PREGAME_INSET_GRAPHICS = 20,
	MAXIMUM_INSET_GRAPHIC_SECONDS = 3600
};
struct inset_graphics_global_data
{
	int16_t frame_index; // the picture shown, -1 none
	int16_t count;
	uint32_t first_tick;
	int16_t caption_string_list_index;
	int32_t ticks[MAXIMUM_PREGAME_INSET_GRAPHICS];
};
int16_t parse_inset_graphic_times(const char *name, int32_t *ticks, int16_t capacity);
// The picture due `elapsed` milliseconds after the clock started.
int16_t inset_graphic_for_time(const inset_graphics_global_data *clock, uint32_t elapsed);
