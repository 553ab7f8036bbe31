// console_overlays: the pop-up, the console menu and the mission text (see
// the header).
#include "console_overlays.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drawing.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "ingame_dialogs.h"
#include "ingame_interface.h"
#include "interface_definition.h"
#include "mesh.h"
#include "new_game.h"
#include "players.h"
#include "projectiles.h"
#include "selection.h"
#include "statistics.h"
#include "string_lists.h"

namespace
{

// Builds and draws three overlays over the game view: a short pop-up, a list menu at the lower
// right and the mission text's state. Setters record a text or mode with its timing in these three
// records, and the rasterizers later work out position and fade from the time left. The pop-up and
// mission run on the game's local time, the menu on machine ticks. Drawing also changes state: an
// expired pop-up or menu is ended by the call that finds it expired. The new-map initializer must
// run first, since the pop-up and menu draw nothing until their initialized flags are set.
popup_globals popup;
menu_globals menu;
mission_globals mission;

int32_t local_now(void)
{
	return game ? game->local_time.load() : 0;
}

int16_t overlay_font(void)
{
	return shell_get_interface_font_index(_screen_font_high_resolution_tag);
}

// Local, cooperative network and solo-replay games follow the objectives.
bool game_has_objectives(void)
{
	if (!game) return false;
	if (game->type == _game_type_local) return true;
	if (game->type == _game_type_networked) return (game->option_flags & _game_option_cooperative_flag) != 0;
	return game->type == _game_type_replay && get_number_of_players() <= 1;
}

int16_t description_list(void)
{
	const mesh_header *header = get_mesh_header();
	return header ? header->map_description_string_index : int16_t(NONE);
}

// Returns null when the map has no description list or the entry is outside it, so callers need no
// range check of their own.
const char *description_entry(int32_t entry)
{
	const int16_t list = description_list();
	if (list == NONE || entry < 0 || entry >= count_strings_in_list(list)) return nullptr;
	return get_string_from_list(list, entry);
}

// Clears finite_duration as well as the mode, so the expiry test in build_console_menu_rows does
// not fire again for a menu that has already ended.
void end_menu_at_once(void)
{
	menu.finite_duration = false;
	menu.last_visible_tick = machine_tick_count() + CONSOLE_MENU_FADE_DURATION;
	menu.menu_mode = -1;
}

// Text that does not fit is cut to the buffer and still ends in a zero, which the count suffix in
// the inventory rows relies on when it appends after strlen.
void copy_row_text(char *destination, size_t size, const char *format, ...) VAEL_PRINTF(3, 4);
void copy_row_text(char *destination, size_t size, const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(destination, size, format, arguments);
	va_end(arguments);
}

} // namespace

void initialize_console_overlays_for_new_map(void)
{
	popup = popup_globals{};
	popup.initialized = true;
	popup.ticks = -1;
	popup.visible_time = DEFAULT_CONSOLE_POPUP_VISIBLE_TIME;
	menu = menu_globals{};
	menu.initialized = true;
	menu.menu_mode = -1;
	mission = mission_globals{};
	mission.initialized = true;
	// Must be set before set_console_mission_index, which adds it to the current time to get the
	// expiration time.
	mission.visible_time = TICKS_VISIBLE_TIME;
	set_console_mission_index(0);
}

void dispose_console_overlays_from_old_map(void)
{
	popup.initialized = menu.initialized = mission.initialized = false;
}

// ---------------------------------------------------------------- the pop-up

void shell_set_console_popup(const char *left, const char *right, int32_t visible_time)
{
	// The start time doubles as the active flag: the rasterizer treats zero or less as no pop-up,
	// and -1 marks one that has ended.
	popup.ticks = local_now();
	popup.visible_time = int16_t(visible_time);
	popup.popup_width = 0;
	const int16_t font = overlay_font();
	// A null text is stored as an empty string, so drawing can test the first character without a
	// null check.
	snprintf(popup.left, sizeof(popup.left), "%.128s", left ? left : "");
	snprintf(popup.right, sizeof(popup.right), "%.128s", right ? right : "");
	if (font == NONE) return;
	if (left && popup.left[0])
	{
		const int32_t width = string_width(font, 0, popup.left);
		// Adds one average character width as padding: a 10-character text 80 pixels wide takes
		// 88. The test above for a non-empty text also keeps strlen from being a zero divisor.
		popup.popup_width += width + width / int32_t(strlen(popup.left));
	}
	if (right && popup.right[0])
	{
		popup.popup_width += string_width(font, 0, popup.right);
		if (left && popup.left[0]) popup.popup_width += SPACE_BETWEEN_LEFT_AND_RIGHT;
	}
}

const popup_globals *get_popup_globals(void)
{
	return &popup;
}

void rasterize_console_popup(bitmap_data *screen)
{
	if (!popup.initialized || popup.ticks <= 0 || !screen) return;
	const int16_t font = overlay_font();
	int32_t top = (screen->height - POPUP_HEIGHT) / 3;
	// Above an open quit or hints dialog (the bars' dialog records).
	if (dialog_data *dialog = shell_any_ingame_dialogs_open() ? get_first_dialog() : nullptr)
	{
		const dialog_data *status_bar = get_status_bar_dialog();
		const int32_t b = status_bar ? status_bar->bounds.bottom : 0;
		top = (2 * (dialog->bounds.top - b) - 44) / 3;
	}
	const int32_t left = (screen->width - popup.popup_width) / 2;
	const rectangle2d box = {int16_t(top), int16_t(left), int16_t(top + POPUP_HEIGHT), int16_t(left + popup.popup_width)};
	// Ticks since the solid time ended: zero or less is still solid, then the fade runs, and at
	// POPUP_FADEOUT_TIME the pop-up ends.
	const int32_t e = local_now() - (popup.ticks + popup.visible_time);
	uint16_t text_transparency = 0, box_transparency = 0x8000;
	if (e > POPUP_FADEOUT_TIME - 1)
	{
		// This last pass still draws, at full transparency; later calls return at the top because
		// ticks is no longer positive.
		popup.ticks = -1;
		text_transparency = box_transparency = 0xFFFF;
	}
	else if (e > 0)
	{
		text_transparency = uint16_t((e * 65536) / POPUP_FADEOUT_TIME);
		// The box starts half transparent, so it covers only the upper half of the range while the
		// text covers all of it: halfway through the fade the text is at 32768 and the box at
		// 49152. Both reach the end together and fit 16 bits.
		box_transparency = uint16_t(text_transparency / 2 + 0x8000);
	}
	const rectangle2d clip = {0, 0, screen->height, screen->width};
	const rgb_color black = {0, 0, 0, 0};
	fill_rectangle_clipped(screen, &black, &box, &clip, box_transparency, nullptr);
	if (font == NONE) return;
	rgb_color color;
	get_interface_color(_interface_color_font, &color);
	if (popup.right[0])
	{
		draw_string(screen, nullptr, &box, &clip, font, 0, &color, popup.left, _draw_string_center_vertical_flag, text_transparency);
		rectangle2d right_box = box;
		// The right text gets a box that starts past the left text and is right justified in it,
		// so it ends at the pop-up's right edge.
		right_box.left = int16_t(box.left + string_width(font, 0, popup.left) + 20);
		draw_string(screen, nullptr, &right_box, &clip, font, 0, &color, popup.right,
			_draw_string_center_vertical_flag | _draw_string_right_justified_flag, text_transparency);
	}
	else
	{
		draw_string(screen, nullptr, &box, &clip, font, 0, &color, popup.left,
			_draw_string_center_vertical_flag | _draw_string_center_horizontal_flag, text_transparency);
	}
}

// ---------------------------------------------------------------- the menu

void shell_set_console_menu_mode(int16_t mode)
{
	const uint32_t now = machine_tick_count();
	if (mode != -1)
	{
		menu.finite_duration = mode == _console_menu_inventory_temporary;
		// The temporary inventory's time is added on top of the fade time, so it stays solid for
		// its whole duration and fades afterwards.
		menu.last_visible_tick = now + CONSOLE_MENU_FADE_DURATION + (menu.finite_duration ? CONSOLE_MENU_INVENTORY_TEMPORARY_DURATION : 0);
		menu.menu_mode = mode;
	}
	else if (menu.finite_duration)
	{
		end_menu_at_once();
	}
	else
	{
		// The menu stays to fade out.
		if (menu.menu_mode != -1) menu.finite_duration = true;
		menu.last_visible_tick = now + CONSOLE_MENU_FADE_DURATION;
	}
}

const menu_globals *get_menu_globals(void)
{
	return &menu;
}

// Fills rows with text, colors and boxes, and returns their count, or -1 when there is no menu to
// show. Zero is also possible, for example with no teammates. Despite building only a table, it
// can end the menu, so calling it is not free of side effects.
int16_t build_console_menu_rows(int16_t screen_width, int16_t screen_height, console_menu_row *rows, int16_t maximum)
{
	// The signed cast makes a deadline that has passed read as negative. A menu without a time
	// limit may go below zero here and still stay up, hence the finite_duration test.
	const int32_t r = int32_t(menu.last_visible_tick - machine_tick_count());
	if (r <= 0 && menu.finite_duration)
	{
		end_menu_at_once();
		return -1;
	}
	if (!menu.initialized || menu.menu_mode == -1) return -1;
	if (menu.menu_mode > _console_menu_inventory_temporary)
	{
		log_message(VAEL_HERE, "halt");
		return -1;
	}
	int16_t count = 0;
	const bool inventory = menu.menu_mode >= _console_menu_inventory;
	const int16_t width = inventory ? CONSOLE_MENU_INVENTORY_WIDTH : CONSOLE_MENU_WIDTH;
	const int16_t left = int16_t(screen_width - CONSOLE_MENU_INSET - width);
	// Hands out the next cleared row, or null once the table is full. Callers then stop, so a long
	// list is cut short instead of running past the caller's array.
	auto row = [&](int32_t top) -> console_menu_row * {
		if (count >= maximum) return nullptr;
		console_menu_row *entry = &rows[count++];
		*entry = console_menu_row{};
		entry->box = {int16_t(top), left, int16_t(top + CONSOLE_MENU_HEIGHT), int16_t(left + width)};
		return entry;
	};
	const char *check = get_check_mark_string();
	switch (menu.menu_mode)
	{
	case _console_menu_local_teammates:
	{
		const team_data *team = get_team_data(local_player_team_index);
		const team_ranking_data *team_ranking = get_team_ranking(local_player_team_index);
		// Losses count in the divisor, so the teammates' shares can add up to less than 100.
		const int32_t team_value = team_ranking ? team_ranking->extant_cost + team_ranking->casualty_cost : 0;
		const int32_t R = team ? team->number_of_players - 1 : 0;
		int32_t n = 0;
		for (int16_t i = 0; i < get_number_of_players(); ++i)
		{
			const player_data *player = get_player_data(i);
			if (!player || i == local_player_index || player->team_index != local_player_team_index ||
				(player->flags & _player_has_been_dropped_flag))
				continue;
			// Rows are placed upward from the bottom of the screen: with three teammates the tops
			// are 4, 3 and 2 row spacings above it. The number n advances only for listed players,
			// so it is not the player index.
			console_menu_row *entry = row(screen_height - CONSOLE_MENU_ROW_SPACING * (R - n + 1));
			if (!entry) break;
			entry->filled = true;
			entry->fill = player->appearance.secondary_color;
			const player_ranking_data *ranking = get_player_ranking(i);
			// A player with 30 extant in a team worth 120 gets 25%. The product is taken in 64
			// bits to avoid overflow, and a team value of zero gives 0%.
			const int32_t share = team_value && ranking ? int32_t(int64_t(ranking->extant_cost) * 100 / team_value) : 0;
			copy_row_text(entry->right_text, sizeof(entry->right_text), "%d%%", share);
			copy_row_text(entry->text, sizeof(entry->text), "%d. %s", n + 1, player->appearance.name);
			++n;
		}
		break;
	}
	case _console_menu_team_alliances:
	{
		int32_t n = 0;
		for (int16_t t = 0; t < get_number_of_teams(); ++t)
		{
			const team_data *team = get_team_data(t);
			if (!team || t == local_player_team_index || team->number_of_players == 0 || (team->flags & _team_has_been_eliminated_flag)) continue;
			const player_data *captain = get_player_data(team->captain_player_index);
			if (!captain) continue;
			console_menu_row *entry = row(screen_height - CONSOLE_MENU_ROW_SPACING * (actual_number_of_teams - n + 1));
			if (!entry) break;
			entry->filled = true;
			entry->fill = captain->appearance.primary_color;
			// A team of one is shown by its captain's own name, a larger one by the captain's team
			// name. The check mark stands for an alliance with the local team.
			copy_row_text(entry->text, sizeof(entry->text), "%d. %s%s", n + 1, teams_are_allied(t, local_player_team_index) ? check : " ",
				team->number_of_players < 2 ? captain->appearance.name : captain->appearance.team_name);
			++n;
		}
		break;
	}
	default:
	{
		if (menu.menu_mode == _console_menu_inventory_temporary)
		{
			if (!get_selection_inventory_types()) // built for activation
			{
				// The temporary menu is ended when there is no inventory; the other inventory
				// modes just return -1 below and keep their mode, so they can show again later.
				end_menu_at_once();
				return -1;
			}
		}
		const selection_inventory_data *items = get_selection_inventory_types();
		if (!items || items->count <= 0) return -1;
		// Entries of one projectile type merge into one row, in first-seen order.
		int16_t types[MAXIMUM_SELECTION_INVENTORY_ENTRIES], counts[MAXIMUM_SELECTION_INVENTORY_ENTRIES], firsts[MAXIMUM_SELECTION_INVENTORY_ENTRIES];
		bool selected[MAXIMUM_SELECTION_INVENTORY_ENTRIES] = {};
		int16_t D = 0;
		// Types A, B, A give two rows: A with count 2 and first entry 0, B with count 1 and first
		// entry 1. A merged row is marked selected if any of its entries is the selected one.
		for (int16_t i = 0; i < items->count && i < MAXIMUM_SELECTION_INVENTORY_ENTRIES; ++i)
		{
			int16_t k = 0;
			while (k < D && types[k] != items->projectile_type[i]) ++k;
			if (k == D)
			{
				types[D] = items->projectile_type[i];
				counts[D] = 0;
				firsts[D] = i;
				++D;
			}
			++counts[k];
			if (items->selected == i) selected[k] = true;
		}
		static const char *const titles[] = {"Activate Item:", "Discard Item:", "Inventory:"};
		// With two merged types the title sits 6 spacings above the bottom, the empty choice 5,
		// and the items 4 and 3.
		console_menu_row *title = row(screen_height - CONSOLE_MENU_ROW_SPACING * (D + 4));
		if (!title) break;
		// Indexes the titles by mode, so the inventory modes must stay consecutive and in the
		// order of this table.
		copy_row_text(title->text, sizeof(title->text), "%s", titles[menu.menu_mode - _console_menu_inventory]);
		console_menu_row *none = row(screen_height - CONSOLE_MENU_ROW_SPACING * (D + 3));
		if (!none) break;
		const char *none_name = get_selection_inventory_string(-1);
		copy_row_text(none->text, sizeof(none->text), "0. %s%s", items->selected == -1 ? check : " ", none_name ? none_name : "None");
		none->filled = items->selected == -1;
		for (int16_t k = 0; k < D; ++k)
		{
			console_menu_row *entry = row(screen_height - CONSOLE_MENU_ROW_SPACING * (D + 2 - k));
			if (!entry) break;
			// The name is looked up by the type's first inventory entry, not by the merged row
			// number, because merging shifts the two apart.
			const char *name = get_selection_inventory_string(firsts[k]);
			copy_row_text(entry->text, sizeof(entry->text), "%d. %s%s", k + 1, selected[k] ? check : " ", name ? name : "Carried Projectile");
			if (counts[k] > 1)
			{
				const size_t used = strlen(entry->text);
				copy_row_text(entry->text + used, sizeof(entry->text) - used, " (x%d)", counts[k]);
			}
			entry->filled = selected[k];
		}
		break;
	}
	}
	return count;
}

void rasterize_console_menu(bitmap_data *screen)
{
	if (!screen) return;
	// Sized for the larger of the two kinds of list; the inventory needs two rows beyond its
	// entries, for the title and the empty choice.
	console_menu_row rows[MAXIMUM_SELECTION_INVENTORY_ENTRIES + 2 > MAXIMUM_PLAYERS_PER_MAP ? MAXIMUM_SELECTION_INVENTORY_ENTRIES + 2
																							  : MAXIMUM_PLAYERS_PER_MAP];
	// Must come before the time left is read below, as it ends an expired menu and so leaves only
	// a live one to draw.
	const int16_t count = build_console_menu_rows(screen->width, screen->height, rows, int16_t(sizeof(rows) / sizeof(rows[0])));
	if (count <= 0) return;
	const int32_t r = int32_t(menu.last_visible_tick - machine_tick_count());
	uint16_t text_transparency = 0, background_transparency = 0x8000;
	if (menu.finite_duration && r > 0 && r < CONSOLE_MENU_FADE_DURATION)
	{
		// q falls from near 65536 to 0 as time runs out. Halfway, at 32768, the text is at 32767
		// and the background at 49151, which began at half transparency.
		const int32_t q = r * 65536 / CONSOLE_MENU_FADE_DURATION;
		text_transparency = uint16_t(0xFFFF - q);
		background_transparency = uint16_t((0x1FFFF - q) / 2);
	}
	const int16_t font = overlay_font();
	const rectangle2d clip = {0, 0, screen->height, screen->width};
	const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	for (int16_t i = 0; i < count; ++i)
	{
		const console_menu_row &entry = rows[i];
		if (entry.filled) fill_rectangle_clipped(screen, &entry.fill, &entry.box, &clip, background_transparency, nullptr);
		if (font == NONE) continue;
		draw_string(screen, nullptr, &entry.box, &clip, font, 0, &white, entry.text, _draw_string_center_vertical_flag, text_transparency);
		if (entry.right_text[0])
			draw_string(screen, nullptr, &entry.box, &clip, font, 0, &white, entry.right_text,
				_draw_string_center_vertical_flag | _draw_string_right_justified_flag, text_transparency);
	}
}

// ---------------------------------------------------------------- the mission text

void set_console_mission_index(int16_t index)
{
	if (game_has_objectives())
	{
		mission.objective_index = index;
		// Entry 0 of the description list is skipped: objective 0 shows entry 1. The pointer is
		// kept, not copied, and is null when the entry does not exist.
		mission.text = description_entry(int32_t(index) + 1);
		mission.visible = true;
		mission.expiration_time = local_now() + mission.visible_time;
	}
	// Set even in games without objectives, where the text comes from the game rules instead.
	mission.dirty = true;
}

// Moves one objective per call, whatever the size of count; zero counts as backward.
void shell_advance_mission(int16_t count)
{
	const int16_t list = description_list();
	const int32_t c = list == NONE ? 0 : count_strings_in_list(list);
	if (count > 0)
	{
		// Because of the skipped entry, a list of 4 strings has objectives 0 to 2, so the last
		// step forward is from 1 to 2. With no list, c - 2 is negative and nothing moves.
		if (mission.objective_index < c - 2) set_console_mission_index(int16_t(mission.objective_index + 1));
	}
	else if (mission.objective_index > 0)
	{
		set_console_mission_index(int16_t(mission.objective_index - 1));
	}
}

int16_t get_console_mission_index(void)
{
	return mission.objective_index;
}

const char *get_console_mission_text(void)
{
	if (game_has_objectives()) return mission.text ? mission.text : "";
	return get_game_rules_string();
}

// Narrower than game_has_objectives: cooperative network games and replays keep a mission text,
// but this reports false for them.
bool console_mission_text_is_visible(void)
{
	return mission.visible && game && game->type == _game_type_local;
}

// Hiding leaves the visible flag set and shortens the time left to 15 ticks. As 15 is below the
// threshold of 16, repeated hide calls do not restart that countdown, while a show call during it
// restores the full time. Showing a text with 16 or more ticks left does not extend it.
void set_console_mission_text_visibility(bool visible)
{
	const int32_t now = local_now();
	const int32_t r = mission.expiration_time - now;
	if (r < 16 && visible)
	{
		mission.visible = true;
		mission.expiration_time = now + mission.visible_time;
	}
	else if (r >= 16 && !visible)
	{
		mission.expiration_time = now + 15;
	}
}

bool console_mission_text_is_dirty(void)
{
	return mission.dirty;
}

void set_console_mission_text_dirty(bool dirty)
{
	mission.dirty = dirty;
}

const mission_globals *get_mission_globals(void)
{
	return &mission;
}
