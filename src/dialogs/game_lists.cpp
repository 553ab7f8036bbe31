// game_lists: the lobby's network games as list rows, with the echo time of
// each host measured through the ping service.
//
// Two list types share one ping table: 'gaml' (the current room's games) and
// 'opak' (the games found for the preferred-game query). Slots are assigned
// among the first 32 and a host listed in both lists shares one. Replies
// arrive on the ping thread, which only counts into the table under the
// table's mutex and never calls a list or a dialog; the main thread reads the
// counts under the same mutex in its idle passes and writes the averages into
// the rows. A reply counts once, for an outstanding request of its host's
// slot: a spoofed or repeated sequence number counts nothing.
#include "dialogs_private.h"

#include <mutex>
#include <span>
#include <string>

#include "dialog_services.h"
#include "fonts.h"
#include "string_lists.h"
#include "text_format.h"
#include "services_dialogs.h"

namespace {

// State shared by both lists. The ping thread touches only the two fields under the lock; the
// redraw, countdown and query times are used by the main thread's idle passes.
struct game_list_globals_data
{
	std::mutex lock; // guards pings and ping_data_count
	ping_data pings[MAXIMUM_PINGED_ENTITIES];
	// How many slots the ping callback searches. It is 0 while pinging is off, which makes late
	// replies count nothing.
	int16_t ping_data_count;
	// Collects changes to the 'gaml' rows until the next redraw check; the 'opak' list is marked
	// dirty directly.
	bool needs_redraw;
	uint32_t time_at_last_redraw_check;
	uint32_t ticks_at_last_game_update_idle[2]; // 'gaml', 'opak'
	uint32_t time_at_last_query;
	// Null means the machine's tick count.
	game_list_clock_proc clock;
};

game_list_globals_data game_list_globals;

// The source of time for all intervals here. They are taken as unsigned differences, so the result
// stays right when the counter wraps.
uint32_t now(void)
{
	return game_list_globals.clock ? game_list_globals.clock() : machine_tick_count();
}

const net_game_description *row_game(const void *data, int16_t length)
{
	if (length != int16_t(sizeof(net_game_description))) log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct net_game_description)");
	// A row that is too short gives nullptr, on which the sort procedures answer 0 and the draw
	// procedure draws nothing.
	return length >= int16_t(sizeof(net_game_description)) ? static_cast<const net_game_description *>(data) : nullptr;
}

// Copies the row out, so a caller can alter the copy and store it back with
// set_data_in_private_list_row. On false the caller's structure is untouched.
bool game_row(private_list_data *list, int16_t row, net_game_description *game)
{
	if (!list || row < 0 || row >= get_row_count_private_list(list)) return false;
	int16_t length = int16_t(sizeof(*game));
	if (list->rows[row].length != length) return false;
	memcpy(game, list->rows[row].data, sizeof(*game));
	return true;
}

// The host is the key by which games are changed, deleted and selected; the first matching row
// wins. A null list gives NONE.
int16_t find_row_index_by_host(private_list_data *list, uint32_t host)
{
	int16_t count = list ? get_row_count_private_list(list) : int16_t(0);
	for (int16_t row = 0; row < count; ++row)
	{
		net_game_description game;
		if (game_row(list, row, &game) && game.host == host) return row;
	}
	return NONE;
}

// One of the disabled flags is enough to disable the row.
bool game_enabled(const net_game_description &game)
{
	return !(game.flags & _net_game_disabled_flags);
}

void clear_slot(ping_data &slot)
{
	slot = ping_data{};
}

// Lock held.
int16_t find_ping_data_for_host(uint32_t host)
{
	for (int16_t i = 0; i < FIRST_PREF_PING_INDEX; ++i)
	{
		if (game_list_globals.pings[i].used && game_list_globals.pings[i].host == host) return i;
	}
	return NONE;
}

void assign_ping_slot(uint32_t host)
{
	// std::mutex cannot be locked twice by one thread, so the helpers called under it, such as
	// find_ping_data_for_host, must not lock it themselves.
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	// A host that is already known keeps its slot with its counts, so adding it to the second list
	// does not start its measurement again.
	if (find_ping_data_for_host(host) != NONE) return;
	// When all assignable slots are taken the host gets none. Its game is still listed, but the
	// ping pass skips it.
	for (ping_data &slot : std::span(game_list_globals.pings, FIRST_PREF_PING_INDEX))
	{
		if (slot.used) continue;
		clear_slot(slot);
		slot.used = true;
		slot.host = host;
		return;
	}
}

void mark_ping_data_as_unused(uint32_t host)
{
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	int16_t slot = find_ping_data_for_host(host);
	// A reply still on its way finds no used slot for the host and is dropped. If the host is
	// added again, its new slot has no outstanding requests, so the old reply still does not
	// count.
	if (slot != NONE) clear_slot(game_list_globals.pings[slot]);
}

void add_game(dialog_data *dialog, int16_t item, const net_game_description *game_data)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list || !game_data) return;
	// A game that cannot be joined is added too, as a disabled row.
	add_data_to_private_list(game_data, int16_t(sizeof(*game_data)), list, -1, game_enabled(*game_data));
	// Sends nothing yet: the first request goes out in the next idle pass that reaches the row.
	assign_ping_slot(game_data->host);
	set_dialog_item_dirty(dialog, item);
}

void change_game(dialog_data *dialog, int16_t item, const net_game_description *game_data)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = game_data ? find_row_index_by_host(list, game_data->host) : int16_t(NONE);
	if (row == NONE) return;
	net_game_description old;
	game_row(list, row, &old);
	net_game_description changed = *game_data;
	// The measured time belongs to this machine, so it is carried over from the old row. The ping
	// pass writes an average only after a new reply, so a lost value might never come back.
	changed.ping_time = old.ping_time;
	set_data_in_private_list_row(list, row, &changed, int16_t(sizeof(changed)));
	// The new flags can change whether the game may be joined, so the row's state is worked out
	// again.
	set_list_row_enabled(list, row, game_enabled(changed));
	// State and remaining time are sort keys and may have changed. The row index no longer
	// identifies this game after the sort.
	sort_list(list);
	set_dialog_item_dirty(dialog, item);
}

void delete_game(dialog_data *dialog, int16_t item, uint32_t host)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = find_row_index_by_host(list, host);
	// An unknown host leaves the ping table alone as well.
	if (row == NONE) return;
	mark_ping_data_as_unused(host);
	delete_row_private_list(1, row, list);
	set_dialog_item_dirty(dialog, item);
}

void clear_games(dialog_data *dialog, int16_t item)
{
	bitmap_empty_list(dialog, item);
	// Taken after the list is emptied, so the ping thread waits only while the slots are cleared.
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	for (int16_t i = 0; i < FIRST_PREF_PING_INDEX; ++i) clear_slot(game_list_globals.pings[i]);
}

bool get_selection(dialog_data *dialog, int16_t item, net_game_description *game)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = 0;
	// Without a selection the answer is false and game is left as it was.
	if (!list || !game || !get_select_private_list(true, &row, list)) return false;
	return game_row(list, row, game);
}

void select_by_host(dialog_data *dialog, int16_t item, uint32_t host)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = find_row_index_by_host(list, host);
	// A host that is not listed leaves the present selection alone.
	if (row != NONE) bitmap_select_list_item(dialog, item, row);
}

// The part of the order that both lists share. decided tells the caller whether the result is
// final: it is false only for two games of the same state that are not in progress, where the ping
// time is left to choose.
int32_t compare_states(const net_game_description &a, const net_game_description &b, bool *decided)
{
	int16_t sa = get_game_description_state(&a), sb = get_game_description_state(&b);
	*decided = true;
	if (sa != sb) return sa - sb;
	if ((sa == _in_progress_game || sa == _invalid_in_progress_game) && a.game_seconds_remaining != b.game_seconds_remaining)
	{
		// The game with less time left comes first: 120 against 300 seconds gives -180. An untimed
		// game, at -1, comes before the timed ones.
		return a.game_seconds_remaining - b.game_seconds_remaining;
	}
	*decided = sa == _in_progress_game || sa == _invalid_in_progress_game;
	return 0;
}

// Both 0 and NET_GAME_PING_NOT_MEASURED mean that there is no average yet; draw_game_row shows the
// same two values as dashes.
bool ping_measured(int32_t ping) { return ping != 0 && ping != NET_GAME_PING_NOT_MEASURED; }

int32_t sort_game_list(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	const net_game_description *a = row_game(data0, length0), *b = row_game(data1, length1);
	if (!a || !b) return 0;
	bool decided;
	int32_t result = compare_states(*a, *b, &decided);
	if (result != 0) return result;
	// Games in progress never get here with decided false, so their ping does not affect their
	// place. Otherwise the faster host comes first and an unmeasured one goes last: 80 ms sorts
	// before a host without a reply.
	if (!decided && a->ping_time != b->ping_time)
	{
		if (!ping_measured(b->ping_time)) return -1;
		if (!ping_measured(a->ping_time)) return 1;
		return a->ping_time < b->ping_time ? -1 : 1;
	}
	// The last key gives games that tie on the rest a fixed order, so they do not swap places at
	// each sort.
	return a->game_id < b->game_id ? -1 : a->game_id > b->game_id ? 1 : 0;
}

int32_t sort_pref_game_list(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	const net_game_description *a = row_game(data0, length0), *b = row_game(data1, length1);
	if (!a || !b) return 0;
	bool decided;
	int32_t result = compare_states(*a, *b, &decided);
	// Unlike the other list there is no game_id step, so two games in progress with the same time
	// left compare equal.
	if (result != 0 || decided) return result;
	if (!ping_measured(b->ping_time)) return -1;
	if (!ping_measured(a->ping_time)) return 1;
	return a->ping_time < b->ping_time ? -1 : a->ping_time > b->ping_time ? 1 : 0;
}

// The ping pass: requests for slots that need them, averages into rows that changed. True when a row changed.
void ping_machines_if_necessary(dialog_data *dialog, int16_t item, bool preferred)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t count = list ? get_row_count_private_list(list) : int16_t(0);
	for (int16_t row = 0; row < count; ++row)
	{
		net_game_description game;
		if (!game_row(list, row, &game)) continue;
		bool send = false, changed = false;
		int16_t sequence = 0;
		{
			// The lock covers only the work on the slot. It is released before the request is sent
			// and the row is written, so a reply on the ping thread does not wait for either.
			std::lock_guard<std::mutex> hold(game_list_globals.lock);
			int16_t index = find_ping_data_for_host(game.host);
			if (index == NONE) continue;
			ping_data &slot = game_list_globals.pings[index];
			uint32_t time = now();
			// A last time of 0 marks a slot that has not been pinged, so a new host gets its first
			// request without waiting. After MAXIMUM_PINGS_PER_GAME requests the slot sends no
			// more.
			if (slot.ping_packets_sent < MAXIMUM_PINGS_PER_GAME &&
				(slot.ticks_at_last_ping == 0 || time - uint32_t(slot.ticks_at_last_ping) > TICKS_BETWEEN_PINGS))
			{
				slot.ticks_at_last_ping = int32_t(time);
				sequence = slot.ping_packets_sent++;
				// Each request owns the bit of its sequence number: the third has sequence 2 and
				// sets bit value 4. The field is 16 bits wide, so MAXIMUM_PINGS_PER_GAME must not
				// exceed 16.
				slot.outstanding_requests = uint16_t(slot.outstanding_requests | (1u << sequence));
				send = true;
			}
			// The total serves as the change mark. The callback adds at least 1 per reply, so a
			// differing total means new replies since the last average was written.
			if (slot.ping_packets_received > 0 && slot.running_rtt != slot.last_rtt)
			{
				slot.last_rtt = slot.running_rtt;
				// An integer average: three replies totalling 250 ms give 83.
				game.ping_time = slot.running_rtt / slot.ping_packets_received;
				changed = true;
			}
		}
		if (send) dialog_ping_machine(game.host, sequence);
		if (!changed) continue;
		set_data_in_private_list_row(list, row, &game, int16_t(sizeof(game)));
		// The 'gaml' list is sorted and redrawn later by redraw_game_list_if_necessary, however
		// many rows changed. The preferred list is updated at once, and only for games that can be
		// joined.
		if (!preferred) game_list_globals.needs_redraw = true;
		else if (game_enabled(game))
		{
			sort_list(list);
			set_dialog_item_dirty(dialog, item);
		}
	}
}

void redraw_game_list_if_necessary(dialog_data *dialog, int16_t item)
{
	uint32_t time = now();
	if (time - game_list_globals.time_at_last_redraw_check < TICKS_BETWEEN_REDRAWS) return;
	// Moves on even when there is nothing to redraw, so a change made just after a check waits for
	// the next one.
	game_list_globals.time_at_last_redraw_check = time;
	if (!game_list_globals.needs_redraw) return;
	// Row updates from pings and the countdown do not sort, so the order is brought up to date
	// here before drawing.
	bitmap_sort_list(dialog, item);
	set_dialog_item_dirty(dialog, item);
	game_list_globals.needs_redraw = false;
}

void idle_game_time_remaining(dialog_data *dialog, int16_t item, bool preferred)
{
	// Each list has its own time, because both run this pass and one must not use up the other's
	// second.
	uint32_t &last = game_list_globals.ticks_at_last_game_update_idle[preferred ? 1 : 0];
	uint32_t time = now();
	if (time - last <= 1000) return;
	private_list_data *list = item_private_list(dialog, item);
	int16_t count = list ? get_row_count_private_list(list) : int16_t(0);
	for (int16_t row = 0; row < count; ++row)
	{
		net_game_description game;
		if (!game_row(list, row, &game) || !(game.flags & _net_game_in_progress_flag) || game.game_seconds_remaining == -1) continue;
		// Stopping at 0 matters, because one more step would give -1, the mark of an untimed game.
		if (game.game_seconds_remaining <= 0) continue;
		game.game_seconds_remaining = int16_t(game.game_seconds_remaining - 1);
		set_data_in_private_list_row(list, row, &game, int16_t(sizeof(game)));
		if (!preferred) game_list_globals.needs_redraw = true;
		else set_dialog_item_dirty(dialog, item);
	}
	// Set even when no row was counted down, so the next interval starts from this pass.
	last = time;
}

// 'ingo' entry `index` with the arguments, through the checked formatter.
void game_option_text(char *buffer, size_t size, int16_t index, std::initializer_list<format_argument> arguments)
{
	int16_t list = string_list_tag_to_string_index(INTERNAL_GAME_OPTIONS_STRING_LIST_TAG);
	// A missing list, an index past its end or a null entry all end up as an empty format, so the
	// buffer is still filled in by the formatter.
	const char *entry = list != NONE && index < count_strings_in_list(list) ? get_string_from_list(list, index) : "";
	format_checked_string(buffer, size, entry ? entry : "", arguments);
}

const char *scoring_name(int16_t scoring)
{
	int16_t list = string_list_tag_to_string_index(make_tag("innn"));
	// The scoring number comes from the game's description and may lie outside this list, so both
	// ends are checked; an unknown one gives an empty name.
	const char *name = list != NONE && scoring >= 0 && scoring < count_strings_in_list(list) ? get_string_from_list(list, scoring) : nullptr;
	return name ? name : "";
}

// Draws the rows of both lists. From left to right a row has the game type icon, the lines of text
// and, right justified, the time left or the ping. With preferred set, the right column also names
// the kind of room, while the version and some options are left out.
void draw_game_row(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length, int16_t flags,
	bool preferred)
{
	const net_game_description *game = row_game(data, length);
	if (!game) return;
	const int16_t height = int16_t(bounds->bottom - bounds->top);
	const bool selected = flags & _row_selected_flag, enabled = flags & _row_enabled_flag;
	const uint16_t transparency = enabled ? 0 : 0x8000;
	int16_t icons = try_and_get_collection_index(GAME_ICON_COLLECTION_TAG);
	// Without the icon collection the text is still drawn at its usual place.
	if (icons != NONE)
	{
		rectangle2d frame = *bounds;
		if (selected)
		{
			draw_bitmap_from_sequence(destination, icons, _sequence_game_highlight, NONE, 0, &frame, clip, nullptr, 0, _transparency_normal,
				_draw_bitmap_respect_registration_point_flag, 0);
		}
		// A square as wide as the row is high, at the left edge. The text begins after it: with a
		// height of 40 and left at 0 that is 40 + ICON_AND_TEXT_SEPARATION.
		frame = {bounds->top, bounds->left, bounds->bottom, int16_t(bounds->left + height)};
		// The scoring number picks the image within the sequence.
		draw_bitmap_from_sequence(destination, icons, _sequence_game_type, NONE, game->parameters.scoring, &frame, clip, nullptr, transparency,
			_transparency_normal, 0, 0);
	}
	rgb_color color;
	// The warning colour for an invalid game wins over the colour of the selection.
	get_dialog_color(&color, (game->flags & _net_game_invalid_flag) ? _dialog_color_list_warning_text
		: selected ? _dialog_color_list_highlighted_text : _dialog_color_list_enabled_text);
	rectangle2d text = {bounds->top, int16_t(bounds->left + height + ICON_AND_TEXT_SEPARATION), bounds->bottom, bounds->right};
	const int16_t font = get_interface_font_index(0);
	const uint32_t text_flags = _draw_string_prevent_partial_vertical_clipping_flag | (selected ? 0u : uint32_t(_draw_string_shadow_flag));
	char line[512], piece[256];

	// The right column.
	if (game->parameters.type != 0)
	{
		char column[128];
		if (game->flags & _net_game_in_progress_flag)
		{
			if (game->game_seconds_remaining == -1) game_option_text(column, sizeof(column), _game_options_string_untimed, {});
			else
			{
				// The argument is whole minutes, rounded down, so 150 seconds show as 2. Up to 60
				// seconds a separate entry is used, since the division would give 0 for less than
				// a minute.
				game_option_text(column, sizeof(column),
					game->game_seconds_remaining <= 60 ? _game_options_string_one_minute_remaining : _game_options_string_time_remaining,
					{format_integer(game->game_seconds_remaining / 60)});
			}
		}
		else if (game->ping_time == 0 || game->ping_time == NET_GAME_PING_NOT_MEASURED) strcpy(column, "--");
		else if (game->ping_time >= 1000)
		{
			// 1500 ms is passed on as 1.5; below 1000 the plain number of milliseconds is used.
			game_option_text(column, sizeof(column), _game_options_string_latency_in_seconds, {format_real(game->ping_time / 1000.0)});
		}
		else game_option_text(column, sizeof(column), _game_options_string_latency_in_milliseconds, {format_integer(game->ping_time)});
		if (preferred)
		{
			// Starts at 0, so the game is shown as unranked if the lookup does not supply a type.
			int16_t room_type = 0;
			dialog_get_metaserver_room_data(game->parameters.room_id, nullptr, nullptr, nullptr, nullptr, &room_type);
			char kind[64];
			game_option_text(kind, sizeof(kind), room_type == 1 ? _game_options_ranked : _game_options_unranked, {});
			snprintf(line, sizeof(line), "%s %s", kind, column);
		}
		else strlcpy(line, column, sizeof(line));
		rectangle2d right = {int16_t(text.top + 2), text.left, text.bottom, int16_t(text.right - 2)};
		draw_string(destination, nullptr, &right, clip, font, _font_style_plain, &color, line, text_flags | _draw_string_right_justified_flag,
			transparency);
	}

	// The name, the scoring and the map.
	rectangle2d area = {int16_t(text.top + 2), int16_t(text.left + 2), text.bottom, text.right};
	// The draws of the name, type, map and options share this point, so each goes on where the one
	// before it ended, and their order must be kept. A carriage return in the text starts the next
	// line.
	point2d origin = {0, 0};
	// The host's text goes in as an argument, never as the format itself.
	game_option_text(piece, sizeof(piece), _game_options_string_game, {format_text(game->name)});
	snprintf(line, sizeof(line), "%s\r", piece);
	draw_string(destination, &origin, &area, clip, font, _font_style_bold, &color, line, text_flags, transparency);
	// A game with custom scoring shows neither a type nor the joining word, so the map name stands
	// alone on its line.
	if (game->parameters.scoring != _game_scoring_custom)
	{
		game_option_text(piece, sizeof(piece), _game_options_string_type, {format_text(scoring_name(game->parameters.scoring))});
		draw_string(destination, &origin, &area, clip, font, _font_style_plain, &color, piece, text_flags, transparency);
		game_option_text(piece, sizeof(piece), _game_options_string_type_and_map_conjunction, {});
		draw_string(destination, &origin, &area, clip, font, _font_style_plain, &color, piece, text_flags, transparency);
	}
	char map_name[NETGAME_MAP_NAME_LENGTH * 2];
	// Prefers the name known to this machine, looked up among the plugins the game uses. The name
	// sent by the host is used when the map is not found here.
	if (!get_mesh_display_name_in_plugin_list(game->parameters.scenario_tag, map_name, sizeof(map_name), game->parameters.plugin_data,
			sizeof(game->parameters.plugin_data)))
	{
		// The precision limits the read to the size of the field, so the name need not end in a
		// zero byte.
		snprintf(map_name, sizeof(map_name), "%.*s", int(sizeof(game->map_name)), game->map_name);
	}
	const uint32_t options = game->parameters.option_flags;
	if (!preferred && (options & _game_option_uses_qdx_flag)) snprintf(line, sizeof(line), "|iQDX:|p|b %s|p\r", map_name);
	else if (!preferred && (options & _game_option_uses_anticlump_flag)) snprintf(line, sizeof(line), "|b%s|p (anti-clumping)\r", map_name);
	else
	{
		game_option_text(piece, sizeof(piece), _game_options_string_game, {format_text(map_name)});
		snprintf(line, sizeof(line), "%s\r", piece);
	}
	draw_string(destination, &origin, &area, clip, font, _font_style_italic, &color, line, text_flags, transparency);

	// The options line.
	std::string options_line;
	// piece is overwritten by each call, so its text is appended to options_line at once. The line
	// itself grows as needed.
	auto add = [&](int16_t entry, std::initializer_list<format_argument> arguments) {
		game_option_text(piece, sizeof(piece), entry, arguments);
		options_line += piece;
	};
	if (game->flags & _net_game_has_password_flag) add(_game_options_string_password, {});
	if (game->flags & _net_game_in_progress_flag)
	{
		if (game->player_count == 1) add(_game_options_string_player_count_in_game_singular, {});
		else add(_game_options_string_player_count_in_game, {format_integer(game->player_count)});
	}
	else
	{
		// A closed game takes no more players, so its present number is shown as the capacity: 5
		// players of a possible 16 show as 5 and 5.
		int32_t capacity = (game->flags & _net_game_is_closed_flag) ? game->player_count : game->parameters.maximum_players;
		// The larger value is shown, so the capacity never appears smaller than the number of
		// players.
		add(_game_options_string_player_count, {format_integer(game->player_count), format_integer(std::max<int32_t>(game->player_count, capacity))});
	}
	// Cooperative games show no time limit, teams or deathmatch mark.
	if (!(options & _game_option_cooperative_flag))
	{
		add(_game_options_string_options_separator, {});
		// The limit is counted in units of 1800 to the minute: 18000 gives 10. Anything up to one
		// minute uses the entry without a number.
		if (game->parameters.time_limit <= 1800) add(_game_options_string_time_limit_one_minute, {});
		else add(_game_options_string_time_limit, {format_integer(game->parameters.time_limit / 1800)});
		if (options & _game_option_allow_multiplayer_teams_flag)
		{
			add(_game_options_string_options_separator, {});
			if (!preferred && game->parameters.maximum_teams > 0)
			{
				snprintf(piece, sizeof(piece), "%hd ", game->parameters.maximum_teams);
				options_line += piece;
			}
			add(_game_options_string_teams, {});
		}
		if (!preferred && (options & _game_option_deathmatch_flag))
		{
			add(_game_options_string_options_separator, {});
			game_option_text(piece, sizeof(piece), _game_options_string_deathmatch, {});
			// Only this exact wording is shortened; a string list with another text for the entry
			// is shown as it is.
			options_line += strcmp(piece, "Deathmatch") == 0 ? "-DM-" : piece;
		}
	}
	draw_string(destination, &origin, &area, clip, font, _font_style_plain, &color, options_line.c_str(), text_flags, transparency);

	// The version, where it fits beside the options.
	if (!preferred)
	{
		char version[64];
		// For version 0 the patch number is taken from the option flags instead of the version
		// field.
		if (game->parameters.version == 0) snprintf(version, sizeof(version), "Vael II v1.%d", game_options_patch_version(options));
		else strlcpy(version, get_version_string(game->parameters.version, true), sizeof(version));
		// The two widths together must be less than the text area, otherwise the version is left
		// out so that it does not run into the options.
		if (string_width(font, _font_style_plain, options_line.c_str()) + string_width(font, _font_style_italic, version) < text.right - text.left)
		{
			rgb_color version_color = color;
			// Marks the version of an invalid game when it lies outside 2151 to 2199: 2150 gets
			// the special colour, 2160 keeps the colour of the row.
			if ((game->flags & _net_game_invalid_flag) && !(game->parameters.version >= 2151 && game->parameters.version <= 2199))
			{
				version_color = {0, 65535, 0, 0};
			}
			// Spans the whole row less 3 at the right and the bottom; the justification flags then
			// put the text into the lower right corner.
			rectangle2d corner = {bounds->top, bounds->left, int16_t(bounds->bottom - 3), int16_t(bounds->right - 3)};
			draw_string(destination, nullptr, &corner, clip, font, _font_style_italic, &version_color, version,
				_draw_string_right_justified_flag | _draw_string_bottom_justified_flag | (selected ? 0u : uint32_t(_draw_string_shadow_flag)),
				transparency);
		}
	}
}

void draw_game_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length, int32_t,
	int16_t flags)
{
	draw_game_row(destination, bounds, clip, data, length, flags, false);
}

void draw_pref_game_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t, int16_t flags)
{
	draw_game_row(destination, bounds, clip, data, length, flags, true);
}

void complete_game_list(dialog_data *dialog, int16_t item, bool preferred)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	set_list_draw_proc(list, preferred ? draw_pref_game_list_proc : draw_game_list_proc);
	int16_t icons = try_and_get_collection_index(GAME_ICON_COLLECTION_TAG);
	const bitmap_data *highlight = icons != NONE ? get_sequence_bitmap(icons, _sequence_game_highlight, NONE, 0, nullptr, nullptr) : nullptr;
	// Rows take the height of the highlight image so that it fills them; 40 is used when the image
	// cannot be had.
	set_list_line_height(list, highlight ? highlight->height : int16_t(40));
	set_list_sort_proc(list, preferred ? sort_pref_game_list : sort_game_list);
	set_list_gutters(list, 2, 2);
	set_private_list_flag(list, _list_can_be_focused_flag, false);
	set_private_list_flag(list, _list_has_shaded_background_flag, false);
	set_private_list_flag(list, _list_scrollbars_have_background_flag, true);
	// Lets a game that cannot be joined still be clicked.
	set_private_list_flag(list, _list_disabled_row_allow_click_flag, true);
	// Without this flag a row update could redraw the list by itself; the 'gaml' list leaves that
	// to redraw_game_list_if_necessary.
	if (!preferred) set_private_list_flag(list, _list_does_not_redraw_when_data_changes_flag, true);
	game_list_globals.ticks_at_last_game_update_idle[preferred ? 1 : 0] = 0;
}

intptr_t game_list_common(int16_t verb, dialog_data *dialog, int16_t item, void *parameters, bool preferred)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			// The general handler runs first, so that the procedures and flags set by
			// complete_game_list come after its own work.
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			complete_game_list(dialog, item, preferred);
			if (preferred)
			{
				// Starts from all zeroes, so only the fields set below differ from that. The query
				// is installed here and sent from the idle verb.
				dialog_game_search_query query = {};
				query.s_game_type = -1;
				query.s_game_scoring = 5;
				query.veterans = query.unit_trading = query.teams = query.alliances = query.enemy_visibility = 1;
				dialog_set_preferred_game_query(&query);
			}
			return result;
		}
		case _control_dispose_verb:
			if (!preferred)
			{
				// Closed before the lock is taken, because the callback needs the same lock: if
				// closing waits for a running callback, holding the lock here would block both.
				dialog_close_ping_service();
				std::lock_guard<std::mutex> hold(game_list_globals.lock);
				game_list_globals.ping_data_count = 0;
			}
			return list_control_def_proc(verb, dialog, item, parameters);
		case _control_requires_idle_time_verb:
		{
			intptr_t answer = list_control_def_proc(verb, dialog, item, parameters);
			// Idle time is requested even when the general list needs none, since the pings, the
			// countdown and the repeated query all run from the idle verb.
			return answer ? answer : 1;
		}
		case _control_idle_verb:
		{
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			// Pings come before the redraw check, so a new average can be shown in the same pass.
			// The countdown comes after it, so its changes to 'gaml' rows wait for a later check.
			ping_machines_if_necessary(dialog, item, preferred);
			if (!preferred) redraw_game_list_if_necessary(dialog, item);
			idle_game_time_remaining(dialog, item, preferred);
			if (preferred && now() - game_list_globals.time_at_last_query > TIME_TO_RESEND_QUERY)
			{
				game_list_globals.time_at_last_query = now();
				dialog_send_preferred_game_query();
			}
			return result;
		}
		default:
			return list_control_def_proc(verb, dialog, item, parameters);
	}
}

} // namespace

// An invalid game is reported as invalid even when it is also closed; closed is told apart only
// for valid games that have not started. compare_states orders the rows by the values returned
// here.
int16_t get_game_description_state(const net_game_description *game)
{
	const bool invalid = game->flags & _net_game_invalid_flag, in_progress = game->flags & _net_game_in_progress_flag;
	if (invalid && in_progress) return _invalid_in_progress_game;
	if (invalid) return _invalid_available_game;
	if (in_progress) return _in_progress_game;
	if (game->flags & _net_game_is_closed_flag) return _closed_available_game;
	return _open_available_game;
}

intptr_t game_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return game_list_common(verb, dialog, item, parameters, false);
}

intptr_t game_list_pref_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return game_list_common(verb, dialog, item, parameters, true);
}

// The pairs below do the same work for either list: the item number alone selects the list, and
// the ping slots are shared.
void add_game_to_list(dialog_data *dialog, int16_t item, const net_game_description *game_data) { add_game(dialog, item, game_data); }
void add_game_to_pref_list(dialog_data *dialog, int16_t item, const net_game_description *game_data) { add_game(dialog, item, game_data); }
void change_game_in_list(dialog_data *dialog, int16_t item, const net_game_description *game_data) { change_game(dialog, item, game_data); }
void change_game_in_pref_list(dialog_data *dialog, int16_t item, const net_game_description *game_data) { change_game(dialog, item, game_data); }
void delete_game_by_host(dialog_data *dialog, int16_t item, uint32_t host) { delete_game(dialog, item, host); }
void delete_pref_game_by_host(dialog_data *dialog, int16_t item, uint32_t host) { delete_game(dialog, item, host); }
void clear_game_list(dialog_data *dialog, int16_t item) { clear_games(dialog, item); }
void clear_pref_game_list(dialog_data *dialog, int16_t item) { clear_games(dialog, item); }
bool get_game_list_selection(dialog_data *dialog, int16_t item, net_game_description *game) { return get_selection(dialog, item, game); }
bool get_pref_game_list_selection(dialog_data *dialog, int16_t item, net_game_description *game) { return get_selection(dialog, item, game); }
void select_game_by_host(dialog_data *dialog, int16_t item, uint32_t host) { select_by_host(dialog, item, host); }
void select_pref_game_by_host(dialog_data *dialog, int16_t item, uint32_t host) { select_by_host(dialog, item, host); }

// Opens the service and empties the table, but sends no request: those go out from the idle
// passes. Call it before games are added, because a game listed earlier would lose its slot and no
// longer be pinged.
int16_t send_game_list_pinging(void)
{
	if (!dialog_open_ping_service(ping_callback_function, nullptr)) return 0;
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	for (ping_data &slot : game_list_globals.pings) clear_slot(slot);
	// From here on the callback accepts replies.
	game_list_globals.ping_data_count = MAXIMUM_PINGED_ENTITIES;
	return 0;
}

// Runs on the ping thread. It finds the slot of the host and adds the reply to its totals; the
// idle pass of the main thread later turns them into an average.
void ping_callback_function(void *, uint32_t host, int16_t sequence, uint32_t round_trip_ms)
{
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	for (int16_t i = 0; i < game_list_globals.ping_data_count && i < MAXIMUM_PINGED_ENTITIES; ++i)
	{
		ping_data &slot = game_list_globals.pings[i];
		if (!slot.used || slot.host != host) continue;
		// The range is tested first, so the shift is never made with a negative or too large
		// number. Sequence 2 needs bit value 4 to be set.
		if (sequence < 0 || sequence >= MAXIMUM_PINGS_PER_GAME || !(slot.outstanding_requests & (1u << sequence))) return;
		// Clearing the bit makes a second reply with the same number fail the test above.
		slot.outstanding_requests = uint16_t(slot.outstanding_requests & ~(1u << sequence));
		slot.ping_packets_received = int16_t(slot.ping_packets_received + 1);
		// A reply of 0 ms counts as 1, so the total always moves and the average cannot become 0,
		// which would mean not measured. The upper limit keeps the cast within a signed 32-bit
		// value.
		slot.running_rtt = int32_t(std::min<uint32_t>(uint32_t(slot.running_rtt) + std::max<uint32_t>(round_trip_ms, 1), INT32_MAX));
		return;
	}
}

// slots must have room for MAXIMUM_PINGED_ENTITIES elements, because the whole table is copied
// whatever the count says. The count itself is optional.
void get_ping_data_snapshot(ping_data *slots, int16_t *ping_data_count)
{
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	memcpy(slots, game_list_globals.pings, sizeof(game_list_globals.pings));
	if (ping_data_count) *ping_data_count = game_list_globals.ping_data_count;
}

// Null brings back the machine's tick count. Times already stored are not converted, so call
// reset_game_list_state with a change of clock.
void set_game_list_clock(game_list_clock_proc clock)
{
	game_list_globals.clock = clock;
}

// Puts the table and the times back to their start. The clock set by set_game_list_clock stays,
// and the ping service is not closed; with a count of 0 its replies are ignored.
void reset_game_list_state(void)
{
	std::lock_guard<std::mutex> hold(game_list_globals.lock);
	for (ping_data &slot : game_list_globals.pings) clear_slot(slot);
	game_list_globals.ping_data_count = 0;
	game_list_globals.needs_redraw = false;
	game_list_globals.time_at_last_redraw_check = 0;
	game_list_globals.ticks_at_last_game_update_idle[0] = game_list_globals.ticks_at_last_game_update_idle[1] = 0;
	game_list_globals.time_at_last_query = 0;
}
