// game_pictures: the description of one network game or film over its map's
// preview, and the list of plugins a game needs that are not installed.
//
// The game graphic reads the map's header once per (map, plugin) through a
// cache that lives for the run, since the lobby describes the same maps over
// and over. Option lines come from the data ('ingo') and go through the
// checked formatter. A missing plugin's row carries a button that looks the
// plugin up on the plugin web service and opens the page found.
#include "dialogs_private.h"

#include <string>

#include "dialog_services.h"
#include "fonts.h"
#include "mesh.h"
#include "plugins.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "tag_files.h"
#include "text_format.h"

namespace {

// State shared by all game graphics. The cache array holds cache_size slots, of which the first
// cache_count are in use. solo_collection_index names the fallback picture and is looked up again
// whenever a game graphic is created.
struct game_picture_globals_data
{
	// Static storage starts this as null with both counts at zero, so the first append allocates
	// the array.
	mesh_info_cache *cache;
	int32_t cache_count, cache_size;
	int16_t solo_collection_index = NONE;
};

game_picture_globals_data game_picture_globals;

// Gives the block that game_graphic_control_handler allocated for the item. A null dialog gives
// null, and callers test the result before use.
game_extra_data *game_of(dialog_data *dialog, int16_t item)
{
	return dialog ? static_cast<game_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
}

// Linear search in which both parts of the key must match, so one map seen through two plugins has
// two entries. A plugin_index of NONE is a key like any other.
int32_t search_mesh_info_cache(tag scenario, int16_t plugin_index)
{
	for (int32_t i = 0; i < game_picture_globals.cache_count; ++i)
	{
		const mesh_info_cache &entry = game_picture_globals.cache[i];
		if (entry.scenario == scenario && entry.plugin_index == plugin_index) return i;
	}
	return NONE;
}

// Grows the array by MESH_INFO_CACHE_GROWTH slots when it is full. The entry must not refer into
// the cache itself, because the old block is disposed before the entry is copied.
void append_to_mesh_info_cache(const mesh_info_cache &entry)
{
	game_picture_globals_data &g = game_picture_globals;
	if (g.cache_count >= g.cache_size)
	{
		int32_t grown = g.cache_size + MESH_INFO_CACHE_GROWTH;
		auto *entries = static_cast<mesh_info_cache *>(new_pointer_z(sizeof(mesh_info_cache) * size_t(grown)));
		// If the allocation fails, the old array and its counts stay in use and the new entry is
		// dropped, so the only cost is reading that header again.
		if (!entries) return;
		if (g.cache) memcpy(entries, g.cache, sizeof(mesh_info_cache) * size_t(g.cache_count));
		dispose_pointer(g.cache);
		g.cache = entries;
		g.cache_size = grown;
	}
	g.cache[g.cache_count++] = entry;
}

// Decoded installed plugin indexes of a game's list; 0 when it names none or does not decode.
int16_t decode_plugins(const net_game_description &game, int16_t indexes[MAXIMUM_ENCODED_PLUGINS])
{
	int16_t count = 0;
	if (game.parameters.plugin_count == 0) return 0;
	if (!tag_file_plugins_decode(indexes, &count, game.parameters.plugin_data, int32_t(sizeof(game.parameters.plugin_data)), nullptr, 0)) return 0;
	// Callers use the count as a loop bound over an array of MAXIMUM_ENCODED_PLUGINS, so it is
	// held to that range.
	return std::clamp<int16_t>(count, 0, MAXIMUM_ENCODED_PLUGINS);
}

// Prefers the first of the game's plugins that also holds its scenario. With decoded {4, 7} and
// holders {9, 7} the answer is 7. Failing that, it takes the first plugin that is not a mesh
// plugin, and otherwise NONE.
int16_t choose_plugin_index_for_game_graphic(const net_game_description &game)
{
	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = decode_plugins(game, decoded);
	if (count == 0) return NONE;
	int16_t holders[MAXIMUM_ENCODED_PLUGINS * 4], holder_count = 0;
	// Until the entry point cache is initialized holder_count stays 0, so the first search matches
	// nothing and the fallback loop decides.
	if (entry_point_cache.initialized)
	{
		get_plugin_indexes_for_mesh_subgroup(game.parameters.scenario_tag, holders, int16_t(std::size(holders)), &holder_count);
		holder_count = std::min<int16_t>(holder_count, int16_t(std::size(holders)));
	}
	for (int16_t i = 0; i < count; ++i)
		for (int16_t h = 0; h < holder_count; ++h)
			if (decoded[i] == holders[h]) return decoded[i];
	for (int16_t i = 0; i < count; ++i)
	{
		plugin_info info;
		if (tag_file_indexed_plugin_get(decoded[i], &info) && !info.mesh_plugin) return decoded[i];
	}
	return NONE;
}

// Appends one line to out. The wrapper is itself a format string and must hold exactly one %s,
// which receives the formatted text. A missing list or entry gives empty text, but the wrapper's
// line breaks and fixed words are still written.
void option_text(std::string &out, int16_t entry, std::initializer_list<format_argument> arguments, const char *wrapper = "%s\r")
{
	int16_t list = string_list_tag_to_string_index(INTERNAL_GAME_OPTIONS_STRING_LIST_TAG);
	const char *text = list != NONE && entry < count_strings_in_list(list) ? get_string_from_list(list, entry) : "";
	char piece[256], line[300];
	format_checked_string(piece, sizeof(piece), text ? text : "", arguments);
	snprintf(line, sizeof(line), wrapper, piece);
	out += line;
}

// Returns an empty string rather than null for a missing list or an index outside it, so the
// result can go straight to format_text.
const char *list_string(tag list_tag, int16_t index)
{
	int16_t list = string_list_tag_to_string_index(list_tag);
	const char *text = list != NONE && index >= 0 && index < count_strings_in_list(list) ? get_string_from_list(list, index) : nullptr;
	return text ? text : "";
}

// Builds the option text as one string with \r breaks, in the order it is shown. Cooperative games
// return early with a shorter set: no alliance, time limit, planning time or ranked lines.
std::string game_option_lines(const game_extra_data &data)
{
	const new_game_parameter_data &p = data.game.parameters;
	const uint32_t options = p.option_flags;
	std::string lines;
	const bool teams = options & _game_option_allow_multiplayer_teams_flag;
	if (options & _game_option_cooperative_flag)
	{
		if (options & _game_option_allow_veterans_flag) option_text(lines, _game_options_line_veterans_allowed, {});
		// A maximum_teams of -1 selects the plain "teams allowed" line. For other values the
		// competitive branch prints the number instead, so those two lines never appear together.
		if (teams && p.maximum_teams == -1) option_text(lines, _game_options_line_teams_allowed, {}, "%s |i(random captain if none selected)|p\r");
		if (options & _game_option_server_is_observer_flag) option_text(lines, _game_options_line_server_is_observer, {});
		if (!(options & _game_option_allow_overhead_map_flag)) option_text(lines, _game_options_line_no_overhead_map, {});
		// Level 2 is left unmentioned; any other level is named from the 'indl' list.
		if (p.difficulty_level != 2) option_text(lines, _game_options_line_difficulty_level, {format_text(list_string(make_tag("indl"), p.difficulty_level))});
		return lines;
	}
	// Unit trading is listed only when the game also has a planning period.
	if (p.pregame_time_limit > 0 && (options & _game_option_allow_unit_trading_flag)) option_text(lines, _game_options_line_unit_trading_enabled, {});
	if (options & _game_option_allow_veterans_flag) option_text(lines, _game_options_line_veterans_allowed, {});
	if (teams && p.maximum_teams == -1) option_text(lines, _game_options_line_teams_allowed, {});
	if (!(options & _game_option_allow_alliances_flag)) option_text(lines, _game_options_line_no_alliances, {});
	if (options & _game_option_server_is_observer_flag) option_text(lines, _game_options_line_server_is_observer, {});
	if (!(options & _game_option_allow_overhead_map_flag)) option_text(lines, _game_options_line_no_overhead_map, {});
	if (options & _game_option_deathmatch_flag) option_text(lines, _game_options_line_deathmatch, {});
	if (teams && p.maximum_teams != -1) option_text(lines, _game_options_line_maximum_teams, {format_integer(p.maximum_teams)});
	// Time limits are in ticks, 1800 to the minute, and the division drops any remainder: 18000
	// prints 10 and 19000 also prints 10.
	option_text(lines, _game_options_line_time_limit, {format_integer(p.time_limit / 1800)});
	lines += planning_time_line(p.pregame_time_limit);
	if (p.difficulty_level != 2) option_text(lines, _game_options_line_difficulty_level, {format_text(list_string(make_tag("indl"), p.difficulty_level))});
	// The number comes from the map header through data.maximum_teams, not from the game's own
	// p.maximum_teams. The wrapper starts with \r because the lines before it already end in one,
	// which leaves a blank line above.
	if (dialog_enough_players_for_ranked_game()) option_text(lines, _game_options_line_starting_location_count, {format_integer(data.maximum_teams)}, "\r%s");
	else option_text(lines, _game_options_ranked_game_warning, {}, "\r%s");
	return lines;
}

// Paints the picture first, then either the plugin list or the game's description over it. It uses
// what set_game_control_description stored and does not read the map header itself.
void draw_game_graphic(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	game_extra_data *data = game_of(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return;
	const rectangle2d bounds = control->bounds;
	// The collection index was looked up with this plugin open, so the plugin is opened again
	// before bitmaps are requested from that collection.
	if (data->plugin_index != NONE) tag_file_plugin_open_temporary(data->plugin_index);
	int16_t collection = data->collection_index;
	// Falls back to the solo picture both when the map names no collection and when its collection
	// yields no bitmap. The fallback gets the same test below, since it may be missing too.
	if (collection == NONE || !get_sequence_bitmap(collection, 1, NONE, 0, nullptr, nullptr)) collection = game_picture_globals.solo_collection_index;
	bool drawn = false;
	if (collection != NONE && get_sequence_bitmap(collection, 1, NONE, 0, nullptr, nullptr))
	{
		void *table = new_temporary_shading_table(collection, nullptr, true);
		rectangle2d frame = bounds;
		// Counts as drawn if the call reports success or a shading table was made, so the black
		// fill is used only when there is no usable collection or when both fail.
		drawn = draw_bitmap_from_sequence(destination, collection, 1, NONE, 0, &frame, &bounds, table, 0, _transparency_normal, 0, 0) != 0 || table;
		if (table) dispose_temporary_shading_table(table);
	}
	if (!drawn)
	{
		const rgb_color black = {0, 0, 0, 0};
		fill_rectangle_clipped(destination, &black, &bounds, &bounds, 0x8000, get_transparency_table(_transparency_normal));
	}
	const rgb_color white = {65535, 65535, 65535, 0}, red = {65535, 0, 0, 0};
	const int16_t font = get_interface_font_index(0);
	rectangle2d area = {int16_t(bounds.top + 15), int16_t(bounds.left + 15), int16_t(bounds.bottom - 15), int16_t(bounds.right - 15)};
	const net_game_description &game = data->game;
	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	// The plugin list replaces the whole description, version label included, so this branch
	// always returns.
	if (data->show_plugins)
	{
		int16_t count = decode_plugins(game, decoded);
		if (count == 0) return;
		std::string text = "Active Plugins:\r\r";
		draw_string(destination, nullptr, &area, &bounds, font, _font_style_bold, &white, text.c_str(), _draw_string_shadow_flag, 0);
		// This string is drawn into the same area as the bold title, so it opens with the title's
		// two line breaks to place its rows underneath.
		text = "\r\r";
		for (int16_t i = 0; i < count; ++i)
		{
			plugin_info info;
			// Plugins that cannot be looked up, or whose type is not 1, are left out of the list.
			if (!tag_file_indexed_plugin_get(decoded[i], &info) || info.type != 1) continue;
			info.name[sizeof(info.name) - 1] = 0;
			char line[64];
			snprintf(line, sizeof(line), "%s%s\r", info.mesh_plugin ? "" : "\xC6 ", info.name);
			text += line;
		}
		draw_string(destination, nullptr, &area, &bounds, font, _font_style_plain, &white, text.c_str(), _draw_string_shadow_flag, 0);
		return;
	}
	if (data->is_replay)
	{
		const char *version = game_play_version_to_string(compute_game_play_version(&game.parameters, -1));
		char shown[16];
		// Shows at most five characters of the version. Exactly "1.3" is written out as "v1.3.0",
		// and a null version is treated as empty.
		snprintf(shown, sizeof(shown), "v%.5s", strcmp(version ? version : "", "1.3") == 0 ? "1.3.0" : (version ? version : ""));
		draw_string(destination, nullptr, &bounds, &bounds, font, _font_style_bold, &red, shown, _draw_string_right_justified_flag | _draw_string_shadow_flag, 0);
	}
	// The successive draws share this point, so each string continues where the last one ended.
	// Its y finally tells where the option lines begin.
	point2d origin = {0, 0};
	std::string piece;
	char name[NETGAME_NAME_LENGTH + 1];
	// The precision bounds the read to the size of the field, so a name that fills it without a
	// terminator is not overrun.
	snprintf(name, sizeof(name), "%.*s", int(sizeof(game.name)), game.name);
	option_text(piece, _game_options_string_game, {format_text(name)});
	draw_string(destination, &origin, &area, &bounds, font, _font_style_bold, &white, piece.c_str(), _draw_string_shadow_flag, 0);
	if (game.parameters.scoring != _game_scoring_custom)
	{
		piece.clear();
		option_text(piece, _game_options_string_type, {format_text(list_string(make_tag("innn"), game.parameters.scoring))});
		draw_string(destination, &origin, &area, &bounds, font, _font_style_plain, &white, piece.c_str(), _draw_string_shadow_flag, 0);
	}
	char map_name[160];
	const rgb_color *map_color = &white;
	// The map name is settled in stages. A name found through the plugin list is shown in white.
	// Otherwise, if the game lists no plugins or none is reported missing, the name sent with the
	// game is used, or a red "ERROR" if that is empty. If plugins are missing, a red warning takes
	// its place.
	if (!get_mesh_display_name_in_plugin_list(game.parameters.scenario_tag, map_name, sizeof(map_name), game.parameters.plugin_data,
			sizeof(game.parameters.plugin_data)))
	{
		missing_plugin_info missing[MAXIMUM_ENCODED_PLUGINS];
		if (game.parameters.plugin_count == 0 ||
			tag_file_plugins_decode_missing(game.parameters.plugin_data, sizeof(game.parameters.plugin_data), missing, MAXIMUM_ENCODED_PLUGINS) <= 0)
		{
			snprintf(map_name, sizeof(map_name), "%.*s", int(sizeof(game.map_name)), game.map_name);
			if (!map_name[0]) strcpy(map_name, "ERROR"), map_color = &red;
		}
		else strcpy(map_name, "|bWarning: Plugin(s) Not Found"), map_color = &red;
	}
	piece.clear();
	const uint32_t options = game.parameters.option_flags;
	// Uses the same list entry as the game name, with a different wrapper. The QDX mark wins when
	// both flags are set, and the double \r leaves a blank line before the options.
	option_text(piece, _game_options_string_game, {format_text(map_name)},
		(options & _game_option_uses_qdx_flag) ? "|bQDX|i %s\r\r" : (options & _game_option_uses_anticlump_flag) ? "%s (anti-clump)\r\r" : "%s\r\r");
	draw_string(destination, &origin, &area, &bounds, font, _font_style_italic, map_color, piece.c_str(), _draw_string_shadow_flag, 0);
	rectangle2d rest = area;
	// Starts the options below the text already drawn: an area top of 15 with origin.y of 60 gives
	// 75. The limit keeps the top from passing the bottom when the headings fill the area.
	rest.top = int16_t(std::min<int32_t>(area.bottom, area.top + origin.y));
	std::string lines = game_option_lines(*data);
	draw_string(destination, nullptr, &rest, &bounds, font, _font_style_plain, &white, lines.c_str(), _draw_string_shadow_flag | _draw_string_wrap_flag, 0);
}

// ---------------------------------------------------------------- missing plugins

bool missing_row(private_list_data *list, int16_t row, missing_plugins_list_row_data *data)
{
	// A row is copied out only if its stored length matches the struct, so the memcpy cannot read
	// past a shorter row. On false, data is left untouched.
	if (!list || row < 0 || row >= get_row_count_private_list(list) || list->rows[row].length != int16_t(sizeof(*data))) return false;
	memcpy(data, list->rows[row].data, sizeof(*data));
	return true;
}

// Null when the collection is absent. The row is then drawn without a button, and
// click_missing_plugins treats no point as being on one.
const bitmap_data *missing_plugin_button(bool pressed)
{
	int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	return elements != NONE ? get_bitmap(elements, pressed ? MISSING_PLUGIN_BUTTON_PRESSED_BITMAP : MISSING_PLUGIN_BUTTON_BITMAP) : nullptr;
}

const bitmap_data *missing_plugin_icon(void)
{
	int16_t collection = try_and_get_collection_index(MISSING_PLUGIN_ICON_COLLECTION_TAG);
	return collection != NONE ? get_bitmap(collection, MISSING_PLUGIN_ICON_BITMAP) : nullptr;
}

// Lays a row out from its edges inward: icon at the left, then "Not Found" or the button at the
// right, with the name and address in the space between.
void draw_missing_plugins_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	// Any size mismatch is logged, but a longer row is still drawn because only the struct's own
	// bytes are copied. A shorter one returns, since the copy would read beyond it.
	if (length != int16_t(sizeof(missing_plugins_list_row_data)))
	{
		log_message(VAEL_HERE, "assert: %s", "length == sizeof(struct missing_plugins_list_row_data)");
		if (length < int16_t(sizeof(missing_plugins_list_row_data))) return;
	}
	missing_plugins_list_row_data row;
	memcpy(&row, data, sizeof(row));
	row.plugin.name[sizeof(row.plugin.name) - 1] = row.plugin.url[sizeof(row.plugin.url) - 1] = 0;
	const uint16_t transparency = (flags & _row_enabled_flag) ? 0 : 0x8000;
	const uint32_t shadow = (flags & _row_selected_flag) ? 0u : uint32_t(_draw_string_shadow_flag);
	int16_t collection = try_and_get_collection_index(MISSING_PLUGIN_ICON_COLLECTION_TAG);
	if (collection != NONE && missing_plugin_icon())
	{
		// A bitmap of no sequence: drawn by its index, with the collection's own colours.
		void *table = new_temporary_shading_table(collection, nullptr, true);
		const point2d at = {int16_t(bounds->left + ICON_BORDER_WIDTH), int16_t(bounds->top + ICON_BORDER_WIDTH)};
		if (table) copy_bitmap(destination, &at, missing_plugin_icon(), clip, table, transparency, get_transparency_table(_transparency_normal));
		if (table) dispose_temporary_shading_table(table);
	}
	const bitmap_data *button = missing_plugin_button(row.is_pressed);
	// Reserves a square as wide as the row is high for the icon: a 64-pixel row starts its text 64
	// pixels plus the separation from the left.
	rectangle2d text = {bounds->top, int16_t(bounds->left + (bounds->bottom - bounds->top) + MISSING_ICON_AND_TEXT_SEPARATION), bounds->bottom,
		bounds->right};
	rgb_color color;
	if (row.not_found)
	{
		get_dialog_color(&color, _dialog_color_list_warning_text);
		const char *label = "|iNot Found";
		draw_string(destination, nullptr, &text, clip, int16_t(font_id), _font_style_bold, &color, label,
			_draw_string_right_justified_flag | shadow, transparency);
		// Narrows the text area by the label's width so the name and address do not run under it.
		// The button case below does the same.
		text.right = int16_t(text.right - string_width(int16_t(font_id), _font_style_bold, label));
	}
	else if (button) text.right = int16_t(text.right - button->width);
	get_dialog_color(&color, _dialog_color_list_enabled_text);
	char line[128];
	snprintf(line, sizeof(line), "%s\r", row.plugin.name);
	point2d origin = {0, 0};
	draw_string(destination, &origin, &text, clip, int16_t(font_id), _font_style_bold, &color, line, shadow, transparency);
	if (row.plugin.url[0])
	{
		// The prefix is added for display only; the lookup on click receives the stored url as it
		// is.
		snprintf(line, sizeof(line), strncmp(row.plugin.url, "http://", 7) == 0 ? "|i%s\r" : "|ihttp://%s\r", row.plugin.url);
		rectangle2d below = text;
		below.top = int16_t(std::min<int32_t>(text.bottom, text.top + origin.y + 2));
		draw_string(destination, nullptr, &below, clip, int16_t(font_id), _font_style_plain, &color, line, shadow | _draw_string_wrap_flag,
			transparency);
	}
	if (!row.not_found && button && clip)
	{
		// Bitmaps of no sequence, like the icon: copied by index with the collection's own colours.
		int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
		void *table = new_temporary_shading_table(elements, nullptr, true);
		// This position must agree with the hit test in click_missing_plugins. The button hangs
		// from the right edge of the clip and starts 2 pixels below the row's top, so one 20
		// pixels high covers offsets 2 to 21.
		const point2d at = {int16_t(clip->right - button->width), int16_t(bounds->top + 2)};
		if (table) copy_bitmap(destination, &at, button, clip, table, transparency, get_transparency_table(_transparency_normal));
		if (table) dispose_temporary_shading_table(table);
	}
}

// Handles both press and release. The press is remembered in the row's own is_pressed, which also
// selects the pressed bitmap, and the lookup happens on a release over the same button.
void click_missing_plugins(dialog_data *dialog, int16_t item, const action_data &action)
{
	private_list_data *list = item_private_list(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!list || !control) return;
	const point2d where = action.pointer; // dialog-relative, as the click verb gives it
	rectangle2d local = {};
	int16_t hit_row = bitmap_list_get_row_at_point(dialog, item, where, &local);
	const bitmap_data *button = missing_plugin_button(false);
	bool on_button = false;
	if (hit_row != NONE && button) // `local`: the distances from the row's top and from its right edge
	{
		// Matches where the button is drawn: with a height of 20, top offsets 2 to 21 count, and
		// with a width of 40, right offsets 0 to 39.
		on_button = local.top > 1 && local.top <= button->height + 1 && local.right < button->width;
	}
	const bool down = test_action_flag(&action, _left_mouse_down_bit) != 0;
	// Every row is visited, not just the one hit, so a button pressed earlier is let go when the
	// pointer has moved elsewhere.
	for (int16_t row = 0; row < get_row_count_private_list(list); ++row)
	{
		missing_plugins_list_row_data data;
		if (!missing_row(list, row, &data)) continue;
		// Read before is_pressed is overwritten, because a release is recognised by the old state
		// being pressed and the new one not.
		const bool was_pressed = data.is_pressed;
		data.is_pressed = on_button && row == hit_row && down;
		if (on_button && row == hit_row && was_pressed && !down && !data.not_found)
		{
			char result[256];
			// A successful lookup opens the page. A failed one marks the row, which swaps the
			// button for "Not Found" and stops further lookups from that row.
			if (dialog_lookup_plugin(data.plugin.name, data.plugin.url, data.plugin.checksum, result, sizeof(result))) dialog_go_to_url(result);
			else data.not_found = true;
		}
		// data is a copy of the row, so the changes take effect only once it is written back.
		set_data_in_private_list_row(list, row, &data, int16_t(sizeof(data)));
	}
	set_dialog_item_dirty(dialog, item);
}

} // namespace

// Turns ticks, 30 to the second, into a line of text. Below 1 the result is empty, up to 1799 it
// is given in seconds (900 prints 30), and from 1800 in minutes.
std::string planning_time_line(int32_t ticks)
{
	std::string line;
	if (ticks >= 1800)
	{
		int32_t minutes = ticks / 1800, seconds = (ticks % 1800) / 30;
		int16_t list = string_list_tag_to_string_index(INTERNAL_GAME_OPTIONS_STRING_LIST_TAG);
		const char *entry = list != NONE && _game_options_line_planning_time_in_minutes < count_strings_in_list(list)
			? get_string_from_list(list, _game_options_line_planning_time_in_minutes) : "";
		if (!entry) entry = "";
		// Seconds can be shown only if the entry starts with "%d ", because that number is
		// replaced by hand. For 2700 ticks, "%d minutes" becomes "1:30 minutes", as entry + 2
		// keeps the space. Any other entry gets whole minutes and the seconds are dropped.
		if (seconds > 0 && strncmp(entry, "%d ", 3) == 0)
		{
			char text[300];
			snprintf(text, sizeof(text), "%d:%2d%s\r", int(minutes), int(seconds), entry + 2);
			line = text;
		}
		else option_text(line, _game_options_line_planning_time_in_minutes, {format_integer(minutes)});
	}
	else if (ticks >= 1) option_text(line, _game_options_line_planning_time_in_seconds, {format_integer(ticks / 30)});
	return line;
}

// Owns the item's game_extra_data: the new verb allocates it and returns it as the control's data,
// and the dispose verb frees it.
intptr_t game_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			game_extra_data *data = static_cast<game_extra_data *>(new_pointer_z(sizeof(game_extra_data)));
			if (!data) return 0;
			// Zero would be read as a real index, so these are set to NONE; a draw before any game
			// is described then opens no plugin and uses the solo picture.
			data->collection_index = data->string_index = data->plugin_index = NONE;
			game_picture_globals.solo_collection_index = try_and_get_collection_index(INTERNAL_SOLO_PREGAME_COLLECTION);
			return intptr_t(data);
		}
		case _control_new_completion_verb: return 0;
		case _control_dispose_verb:
			dispose_pointer(static_cast<param_control_dispose_verb *>(parameters)->data);
			return 0;
		case _control_draw_verb:
			draw_game_graphic(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap);
			return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Stores the game and finds its picture and team count. With _mesh_cache_use the cache is searched
// first and a miss is added. With _mesh_cache_skip the header is always read, then added if
// absent. Other values leave the cache alone.
void set_game_control_description(dialog_data *dialog, int16_t item, const net_game_description *description, int16_t plugin_index,
	int16_t enable_cache)
{
	game_extra_data *data = game_of(dialog, item);
	if (!data || !description) return;
	data->game = *description;
	// Changes only the control's copy; the caller's description keeps its flag.
	data->game.flags = uint16_t(data->game.flags & ~_net_game_in_progress_flag);
	if (plugin_index == NONE) plugin_index = choose_plugin_index_for_game_graphic(data->game);
	data->plugin_index = plugin_index;
	// Cleared first, so that the previous map's picture and team count do not remain if the header
	// cannot be read.
	data->collection_index = data->string_index = NONE;
	data->maximum_teams = 0;
	const tag scenario = data->game.parameters.scenario_tag;
	bool add = enable_cache == _mesh_cache_skip || enable_cache == _mesh_cache_use;
	if (enable_cache == _mesh_cache_use)
	{
		int32_t hit = search_mesh_info_cache(scenario, plugin_index);
		if (hit != NONE)
		{
			data->collection_index = game_picture_globals.cache[hit].collection_index;
			data->maximum_teams = game_picture_globals.cache[hit].maximum_teams;
			// A cached team count of 0, as left by a failed header read, does not settle the
			// matter: the header is read again. The entry already exists, so add is turned off to
			// avoid a duplicate key.
			if (data->maximum_teams != 0)
			{
				set_dialog_item_dirty(dialog, item);
				return;
			}
			add = false;
		}
	}
	// Must come before read_mesh_header and the collection lookup, as the map and its picture may
	// be in this plugin.
	if (plugin_index != NONE) tag_file_plugin_open_temporary(plugin_index);
	mesh_header header;
	if (read_mesh_header(scenario, &header))
	{
		if (header.pregame_collection_tag != NONE_TAG) data->collection_index = try_and_get_collection_index(header.pregame_collection_tag);
		data->maximum_teams = int16_t(std::clamp<int32_t>(header.team_count, 0, INT16_MAX));
	}
	// In use mode, add is still true only after a miss, so the second search matters just for skip
	// mode.
	if (add && (enable_cache == _mesh_cache_use || search_mesh_info_cache(scenario, plugin_index) == NONE))
	{
		append_to_mesh_info_cache({scenario, plugin_index, data->collection_index, data->maximum_teams});
	}
	set_dialog_item_dirty(dialog, item);
}

void set_game_graphic_show_plugin_list(dialog_data *dialog, int16_t item, bool show)
{
	if (game_extra_data *data = game_of(dialog, item)) data->show_plugins = show, set_dialog_item_dirty(dialog, item);
}

void set_game_graphic_is_replay(dialog_data *dialog, int16_t item, bool is_replay)
{
	if (game_extra_data *data = game_of(dialog, item)) data->is_replay = is_replay, set_dialog_item_dirty(dialog, item);
}

void delete_mesh_info_cache(void)
{
	// Only the count is reset. The array and its size are kept, and later appends fill it again
	// from the start.
	game_picture_globals.cache_count = 0;
}

int32_t mesh_info_cache_count(void)
{
	return game_picture_globals.cache_count;
}

intptr_t missing_plugins_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			// The standard list handler runs first, and the settings below are then applied to the
			// list it leaves on the item.
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			if (private_list_data *list = item_private_list(dialog, item))
			{
				set_list_draw_proc(list, draw_missing_plugins_list_proc);
				const bitmap_data *icon = missing_plugin_icon();
				// The icon sets the row height, with 3 pixels to spare; 64 is used when there is
				// no icon.
				set_list_line_height(list, icon ? int16_t(icon->height + 3) : int16_t(64));
				set_list_gutters(list, 2, 2);
				set_private_list_flag(list, _list_can_be_focused_flag, false);
				set_private_list_flag(list, _list_has_shaded_background_flag, true);
				set_private_list_flag(list, _list_scrollbars_have_background_flag, true);
				set_private_list_flag(list, _list_disabled_row_allow_click_flag, true);
			}
			return result;
		}
		case _control_click_verb:
			// The button is handled before the standard list code sees the same click.
			click_missing_plugins(dialog, item, static_cast<param_control_click_verb *>(parameters)->action);
			return list_control_def_proc(verb, dialog, item, parameters);
		default: return list_control_def_proc(verb, dialog, item, parameters);
	}
}

void add_missing_plugin_to_list(dialog_data *dialog, int16_t item, const missing_plugin_info *plugin)
{
	if (!plugin) return;
	// Zeroed so the row starts neither pressed nor marked as not found.
	missing_plugins_list_row_data row = {};
	row.plugin = *plugin;
	row.plugin.name[sizeof(row.plugin.name) - 1] = row.plugin.url[sizeof(row.plugin.url) - 1] = 0;
	// The length passed must be the struct's full size, because missing_row rejects rows of any
	// other length.
	bitmap_add_data_to_list(dialog, item, &row, int16_t(sizeof(row)), -1, true);
}

void clear_missing_plugins_list(dialog_data *dialog, int16_t item)
{
	// Deletes from the last row up, so the indexes still to be visited do not shift. An empty list
	// starts at -1 and the loop does not run.
	for (int16_t row = int16_t(bitmap_get_listbox_row_count(dialog, item) - 1); row >= 0; --row) bitmap_delete_listbox_row(dialog, item, row);
}
