// console_overlays: the console's three companions, drawn by its hook.
//
// The pop-up is one short notice (a label and a value) near the top third
// of the screen, solid for its ticks and faded over 7 more; none at local
// time 0. The menu is a numbered list at the screen's right edge while the
// selection waits for a choice (teammates, alliances, the inventory); it
// runs on the machine clock, so it fades at the same pace while paused.
// The mission text is the map's current objective: objective n is entry
// n + 1 of the map's description list.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "console.h" // MAXIMUM_PROMPT_LENGTH

enum
{
	DEFAULT_CONSOLE_POPUP_VISIBLE_TIME = 15,
	POPUP_FADEOUT_TIME = 7,
	POPUP_HEIGHT = 22,
	SPACE_BETWEEN_LEFT_AND_RIGHT = 50,
	CONSOLE_MENU_WIDTH = 290,
	CONSOLE_MENU_INVENTORY_WIDTH = 435,
	CONSOLE_MENU_HEIGHT = 22,
	CONSOLE_MENU_INSET = 4,
	CONSOLE_MENU_ROW_SPACING = 26,
	CONSOLE_MENU_INVENTORY_TEMPORARY_DURATION = 1500, // milliseconds
	CONSOLE_MENU_FADE_DURATION = 250, // milliseconds
	TICKS_VISIBLE_TIME = 600
};

enum
{
	_console_menu_local_teammates = 0,
	_console_menu_team_alliances = 1,
	_console_menu_inventory = 2,
	_console_menu_inventory_drop = 3,
	_console_menu_inventory_temporary = 4
};

struct popup_globals
{
	bool initialized;
	int32_t ticks; // local time it was set, -1 none
	int16_t visible_time;
	char left[MAXIMUM_PROMPT_LENGTH + 1], right[MAXIMUM_PROMPT_LENGTH + 1];
	int32_t popup_width;
};

struct menu_globals
{
	bool initialized;
	bool finite_duration;
	uint32_t last_visible_tick; // machine milliseconds
	int32_t menu_mode; // -1 none
};

struct mission_globals
{
	bool initialized, visible;
	int32_t expiration_time; // local time
	int16_t visible_time;
	int16_t objective_index;
	const char *text; // the string list's
	bool dirty;
};

void initialize_console_overlays_for_new_map(void);
void dispose_console_overlays_from_old_map(void);

void shell_set_console_popup(const char *left, const char *right, int32_t visible_time);
void rasterize_console_popup(bitmap_data *screen);
const popup_globals *get_popup_globals(void);

void shell_set_console_menu_mode(int16_t mode);
void rasterize_console_menu(bitmap_data *screen);
const menu_globals *get_menu_globals(void);
// One menu row as drawn (for tests): its box, fill (none: no background) and text.
struct console_menu_row
{
	rectangle2d box;
	bool filled;
	rgb_color fill;
	char text[160];
	char right_text[16]; // teammates' share
};
// The rows the current menu would draw on a screen of that size (at most
// `maximum`); -1 when nothing is drawn.
int16_t build_console_menu_rows(int16_t screen_width, int16_t screen_height, console_menu_row *rows, int16_t maximum);

void set_console_mission_index(int16_t index);
void shell_advance_mission(int16_t count);
int16_t get_console_mission_index(void);
const char *get_console_mission_text(void);
bool console_mission_text_is_visible(void);
// set_console_mission_text_visibility: ingame_interface.h.
bool console_mission_text_is_dirty(void);
void set_console_mission_text_dirty(bool dirty);
const mission_globals *get_mission_globals(void);
