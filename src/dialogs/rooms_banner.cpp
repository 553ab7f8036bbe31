// rooms_banner: the lobby's room chooser and room list, the banner, and the
// map picture, which is a banner of the collection a map names.
//
// The room graphic is an icon popup whose icons are the rooms: each drawn
// with its player and game counts and its ranked or tournament mark; choosing
// one asks the lobby to change rooms. The banner shows a bitmap of a
// collection and, when animated, steps through its bitmaps and sequences as
// the game's local time passes.
#include "dialogs_private.h"

#include "dialog_services.h"
#include "fonts.h"
#include "mesh.h"

namespace {

// Counts last reported for the current room. There is a single copy for the whole module, so every
// room graphic item shares it.
struct room_globals_data
{
	int16_t room_id = NONE, player_count = 0, game_count = 0, room_type = 0;
};

// room_id starts as NONE, so until set_current_room_counts runs no real room gets the current-room
// exception in room_icon_draw_proc.
room_globals_data room_globals;

// Reaching the limit already counts as full: with a limit of 100, 99 players leave the room open
// and 100 close it.
bool room_full(int16_t players)
{
	return players >= dialog_maximum_players_per_metaserver_room();
}

// The popup calls this to decide whether an icon may be chosen. A room the lobby has no data for
// counts as disabled, and so does a full one. Unlike the drawing code, it makes no exception for
// the room the player is already in.
bool room_enabled(int16_t room)
{
	int16_t players = 0;
	return dialog_get_metaserver_room_data(room, &players, nullptr, nullptr, nullptr, nullptr) && !room_full(players);
}

// Pushes each room's availability into the popup's per-icon state. The loop stops at the smaller
// of the lobby's room limit and the popup's icon capacity, so it does not index past either one.
void sync_room_visibility(dialog_data *dialog, int16_t item)
{
	int16_t last = std::min(dialog_maximum_metaserver_room_index(), get_icon_popup_maximum_count(dialog, item));
	for (int16_t room = 0; room < last; ++room) set_icon_popup_bitmaps_disabled_state(dialog, item, room, dialog_metaserver_room_available(room));
}

// Draws one room icon, both in the open popup and in the closed control. The order matters because
// later pieces paint over earlier ones: room picture, black frame, the two count lines, the ranked
// or tournament mark, then the popup arrow.
void room_icon_draw_proc(bitmap_data *bitmap, int16_t collection_index, int16_t sequence_index, int16_t room, const rectangle2d *bounds,
	const rectangle2d *clip, const rgb_color *replacement_colors, uint16_t transparency, bool popped_up, bool highlighted)
{
	int16_t players = 0, games = 0, type = 0;
	bool unavailable = !dialog_get_metaserver_room_data(room, &players, &games, nullptr, nullptr, &type) || room_full(players);
	// The player already occupies a place in the current room, so it is not dimmed and its player
	// count is not shown in red, even when it is full.
	if (room == room_globals.room_id) unavailable = false;
	// Widened to 32 bits because 65536 does not fit in uint16_t. A transparency of 0 becomes
	// (65536 - 0) / 2 = 32768, and the halved result fits when it is cast back for the draw call.
	uint32_t t = transparency;
	if (unavailable || highlighted) t = (65536 - t) / 2;
	rectangle2d frame = *bounds;
	// The room number is passed as the bitmap index, so the bitmaps of this sequence must be in
	// room order.
	draw_bitmap_from_sequence(bitmap, collection_index, sequence_index, NONE, room, &frame, clip, replacement_colors, uint16_t(t),
		_transparency_normal, _draw_bitmap_right_justified_flag | _draw_bitmap_bottom_justified_flag, 0);
	const rgb_color black = {0, 0, 0, 0}, white = {65535, 65535, 65535, 0}, red = {65535, 0, 0, 0};
	frame_rectangle_clipped(bitmap, &black, bounds, clip, 0, nullptr);
	// Box for the first count line, placed from the top and right edges of the icon. The loop
	// below moves it down for the second line.
	rectangle2d box = {int16_t(bounds->top + OFFSET_FROM_TOP), int16_t(bounds->right - SPACE_FROM_RIGHT_EDGE - ROOM_STATS_WIDTH),
		int16_t(bounds->top + OFFSET_FROM_TOP + ROOM_STATS_TEXT_HEIGHT), int16_t(bounds->right - SPACE_FROM_RIGHT_EDGE)};
	const int16_t font = get_interface_font_index(0);
	const uint32_t text_flags = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	for (int line = 0; line < 2; ++line)
	{
		rectangle2d icon = {box.top, box.left, box.bottom, int16_t(box.left + ROOM_STATS_ICON_WIDTH)};
		draw_bitmap_from_sequence(bitmap, collection_index, _sequence_room_icons, NONE, int16_t(line == 0 ? _bitmap_player_count_icon
			: _bitmap_game_count_icon), &icon, clip, nullptr, 0, _transparency_normal, 0, 0);
		char count[16];
		snprintf(count, sizeof(count), "%d", line == 0 ? players : games);
		rectangle2d text = {box.top, int16_t(box.left + ROOM_ICON_SEPARATION), box.bottom, box.right};
		draw_string(bitmap, nullptr, &text, clip, font, _font_style_plain, (line == 0 && unavailable) ? &red : &white, count, text_flags, 0);
		box = offset_rectangle(box, 0, ROOM_STATS_TEXT_HEIGHT + SPACE_BETWEEN_ROOM_STATS);
	}
	if (type == _ranked_room || type == _tournament_room)
	{
		rectangle2d whole = *bounds;
		draw_bitmap_from_sequence(bitmap, collection_index, _sequence_room_icons, NONE,
			int16_t(type == _ranked_room ? _bitmap_ranked_room : _bitmap_tournament_room), &whole, clip, nullptr, 0, _transparency_normal,
			_draw_bitmap_right_justified_flag | _draw_bitmap_bottom_justified_flag, 0);
	}
	// The arrow marks the closed control as something that opens, so icons inside the open popup
	// go without it. Its box ends 10 pixels short of the right edge, and the right-justify flag
	// places the arrow against that inset.
	if (!popped_up)
	{
		rectangle2d arrow = {bounds->top, bounds->left, int16_t(bounds->bottom - 3), int16_t(bounds->right - 10)};
		draw_bitmap_from_sequence(bitmap, collection_index, _sequence_room_icons, NONE, _bitmap_popup_icon, &arrow, clip, nullptr, 0,
			_transparency_normal, _draw_bitmap_right_justified_flag, 0);
	}
}

// Copies a row out of the list after checking the row index and the stored length. The caller gets
// its own copy, which stays valid if the row is later replaced or deleted. On false, *room is left
// untouched.
bool room_row(private_list_data *list, int16_t row, room_list_data *room)
{
	if (!list || row < 0 || row >= get_row_count_private_list(list)) return false;
	if (list->rows[row].length != int16_t(sizeof(*room)))
	{
		log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct room_list_data)");
		return false;
	}
	memcpy(room, list->rows[row].data, sizeof(*room));
	return true;
}

// Finds the row that holds a room, or NONE. The search is needed because rows are not tied to room
// numbers: deleting the row for room 2 moves room 3 up a place. A null list counts as empty.
int16_t room_row_index(private_list_data *list, int16_t room_id)
{
	int16_t count = list ? get_row_count_private_list(list) : int16_t(0);
	for (int16_t row = 0; row < count; ++row)
	{
		room_list_data room;
		if (room_row(list, row, &room) && room.room_id == room_id) return row;
	}
	return NONE;
}

void draw_room_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	if (length != int16_t(sizeof(room_list_data)))
	{
		// A wrong length is logged, but only a row that is too short stops the drawing. A longer
		// one still holds enough bytes for the copy below.
		log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct room_list_data)");
		if (length < int16_t(sizeof(room_list_data))) return;
	}
	room_list_data room;
	memcpy(&room, data, sizeof(room));
	// The name comes from raw row bytes, so it is terminated here before snprintf reads it as a
	// string.
	room.room_name[sizeof(room.room_name) - 1] = 0;
	rgb_color color;
	// Selection takes priority over the enabled flag: a selected row uses the highlight text color
	// whether or not it is enabled.
	if (flags & _row_selected_flag)
	{
		get_dialog_color(&color, _dialog_color_list_highlight);
		fill_rectangle_clipped(destination, &color, bounds, clip, 0x4000, get_transparency_table(_transparency_normal));
		get_dialog_color(&color, _dialog_color_list_highlighted_text);
	}
	else get_dialog_color(&color, (flags & _row_enabled_flag) ? _dialog_color_list_enabled_text : _dialog_color_list_disabled_text);
	char text[64];
	snprintf(text, sizeof(text), "%s %d %d", room.room_name, room.player_count, room.game_count);
	draw_string(destination, nullptr, bounds, clip, int16_t(font_id), _font_style_plain, &color, text, 0, 0);
}

// Brings the list in line with the lobby's rooms: deletes rows whose room has no data any more,
// adds rows for new rooms and rewrites rows whose counts changed. It does nothing until the lobby
// reports its rooms as dirty.
void idle_room_list(dialog_data *dialog, int16_t item)
{
	if (!dialog_metaserver_rooms_dirty()) return;
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	for (int16_t room = 0; room < dialog_metaserver_room_count(); ++room)
	{
		int16_t players = 0, games = 0;
		// Looked up afresh for each room, because a deletion or insertion earlier in the loop can
		// shift the rows.
		int16_t row = room_row_index(list, room);
		if (!dialog_get_metaserver_room_data(room, &players, &games, nullptr, nullptr, nullptr))
		{
			if (row != NONE) delete_row_private_list(1, row, list);
			continue;
		}
		// Zeroed first so that the bytes after the name and any padding are defined when the whole
		// struct is stored as row data.
		room_list_data data = {};
		snprintf(data.room_name, sizeof(data.room_name), "Room %d", room);
		data.room_id = room;
		data.player_count = players;
		data.game_count = games;
		if (row == NONE) add_data_to_private_list(&data, int16_t(sizeof(data)), list, -1, true);
		else
		{
			room_list_data old;
			// The result needs no check: room_row_index found this row by reading it successfully
			// through room_row, and nothing has changed the list since.
			room_row(list, row, &old);
			if (old.player_count != players || old.game_count != games) set_data_in_private_list_row(list, row, &data, int16_t(sizeof(data)));
		}
	}
	set_dialog_item_dirty(dialog, item);
}

// Fetches the item's banner state and checks its cookie, which guards against treating another
// control's extra data as a banner. Returns null after logging when the dialog or data is missing
// or the cookie differs, so callers must test the result.
banner_extra_data *banner_of(dialog_data *dialog, int16_t item)
{
	banner_extra_data *data = dialog ? static_cast<banner_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	if (!data)
	{
		log_message(VAEL_HERE, "assert: %s", "data");
		return nullptr;
	}
	if (data->cookie != BANNER_CONTROL_COOKIE)
	{
		log_message(VAEL_HERE, "cookie != 0x%x (was 0x%x) (at 0x%x): assert: data->cookie==BANNER_CONTROL_COOKIE", unsigned(BANNER_CONTROL_COOKIE),
			unsigned(data->cookie), unsigned(uintptr_t(data) & 0xFFFFFFFF));
		return nullptr;
	}
	return data;
}

// Ticks each frame of the sequence stays up. It is 0 when there is no collection or sequence,
// which lets idle_banner move on as soon as any time has passed.
int32_t sequence_ticks(int16_t collection, int16_t sequence)
{
	const sequence_data *data = collection != NONE ? get_sequence(collection, sequence) : nullptr;
	return data ? data->ticks_per_frame : 0;
}

// Starts a sequence at its first bitmap and restarts the countdown from now, so time spent on the
// previous picture is not charged to the new one.
void show_banner_sequence(banner_extra_data *data, int16_t collection, int16_t sequence)
{
	data->collection_index = collection;
	data->sequence_index = sequence;
	data->bitmap_index = 0;
	data->ticks = sequence_ticks(collection, sequence);
	data->last_ticks = dialog_local_time();
}

// True when the picture changed.
bool idle_banner(banner_extra_data *data)
{
	if (data->collection_index == NONE || !data->animated) return false;
	const int32_t now = dialog_local_time();
	// ticks is the time left for the current bitmap, reduced by the time since the last idle. With
	// 5 left, last_ticks 100 and now 103, 2 remain. At 106 the result would be -1, and the banner
	// steps on.
	data->ticks = data->ticks + data->last_ticks - now;
	if (data->ticks >= 0)
	{
		data->last_ticks = now;
		return false;
	}
	int16_t sequence = data->sequence_index, bitmap = int16_t(data->bitmap_index + 1);
	// Past the last bitmap, the next sequence begins at bitmap 0, and after the last sequence the
	// first one returns. With two sequences of three bitmaps, sequence 0 bitmap 2 leads to
	// sequence 1 bitmap 0, and sequence 1 bitmap 2 leads back to sequence 0 bitmap 0.
	if (bitmap >= count_sequence_bitmaps(data->collection_index, sequence, _count_sequence_frames))
	{
		bitmap = 0;
		sequence = int16_t(sequence + 1);
		if (sequence >= get_collection_sequence_count(data->collection_index)) sequence = 0;
	}
	data->ticks = sequence_ticks(data->collection_index, data->sequence_index);
	data->last_ticks = now;
	// A collection with one sequence of one bitmap wraps onto itself, so no change is reported and
	// no redraw is asked for.
	if (sequence == data->sequence_index && bitmap == data->bitmap_index) return false;
	data->sequence_index = sequence;
	data->bitmap_index = bitmap;
	return true;
}

} // namespace

intptr_t room_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			// The stock popup handles the verb first, and the room settings are then applied on
			// top. If the room graphics collection cannot be found, the item stays a plain icon
			// popup.
			intptr_t result = icon_popup_control_def_proc(verb, dialog, item, parameters);
			int16_t collection = try_and_get_collection_index(ROOM_GRAPHICS_TAG);
			if (collection == NONE) return result;
			set_icon_popup_control_information(dialog, item, collection, _sequence_room_graphics, _sequence_room_highlight, NONE, 0, 0);
			set_icon_popup_is_metaserver_room_list(dialog, item, true);
			set_icon_popup_column_count(dialog, item, 2);
			set_icon_popup_row_count(dialog, item, 12);
			sync_room_visibility(dialog, item);
			set_icon_popup_draw_proc(dialog, item, room_icon_draw_proc);
			set_icon_popup_icon_enabled_proc(dialog, item, room_enabled);
			return result;
		}
		case _control_click_verb:
		{
			// Availability can change while the dialog is open, so it is refreshed just before the
			// popup handles the click.
			sync_room_visibility(dialog, item);
			intptr_t hit = icon_popup_control_def_proc(verb, dialog, item, parameters);
			if (hit)
			{
				// The popup takes the room the lobby returns, not the one clicked, so the control
				// shows the lobby's answer when the two differ.
				int16_t room = dialog_change_metaserver_room(dialog, item, get_icon_popup_value(dialog, item), true);
				set_icon_popup_value(dialog, item, room);
			}
			return hit;
		}
		default:
			return icon_popup_control_def_proc(verb, dialog, item, parameters);
	}
}

void set_room_graphic_bitmap(dialog_data *dialog, int16_t item, int16_t bitmap_index)
{
	set_icon_popup_value(dialog, item, bitmap_index);
}

int16_t get_current_room_graphic_id(dialog_data *dialog, int16_t item)
{
	return get_icon_popup_value(dialog, item);
}

void set_current_room_counts(dialog_data *dialog, int16_t item, int16_t room_id, int16_t player_count, int16_t game_count)
{
	// Unchanged values return early, so repeated calls with the same counts do not force a redraw.
	if (room_globals.room_id == room_id && room_globals.player_count == player_count && room_globals.game_count == game_count) return;
	room_globals.room_id = room_id;
	room_globals.player_count = player_count;
	room_globals.game_count = game_count;
	set_dialog_item_dirty(dialog, item);
}

intptr_t room_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			if (private_list_data *list = item_private_list(dialog, item))
			{
				set_list_draw_proc(list, draw_room_list_proc);
				int16_t font = get_interface_font_index(0);
				if (font != NONE) set_list_line_height(list, get_font_line_height(font));
				set_private_list_flag(list, _list_has_shaded_background_flag, true);
				set_private_list_flag(list, _list_scrollbars_have_background_flag, true);
				set_private_list_flag(list, _list_cant_lose_selection_flag, true);
			}
			return list_control_def_proc(verb, dialog, item, parameters);
		}
		// Asks for idle calls, which idle_room_list depends on to keep the rows current.
		case _control_requires_idle_time_verb: return 1;
		case _control_idle_verb: idle_room_list(dialog, item); return 0;
		default: return list_control_def_proc(verb, dialog, item, parameters);
	}
}

// Returns NONE when there is no list, no selected row, or the selected row's data does not have
// the expected length.
int16_t get_selected_room_identifier(dialog_data *dialog, int16_t item)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = 0;
	room_list_data room;
	if (!list || !get_select_private_list(true, &row, list) || !room_row(list, row, &room)) return NONE;
	return room.room_id;
}

// A room without a row leaves the present selection as it is.
void select_room_by_identifier(dialog_data *dialog, int16_t item, int16_t room_id)
{
	int16_t row = room_row_index(item_private_list(dialog, item), room_id);
	if (row != NONE) bitmap_select_list_item(dialog, item, row);
}

intptr_t banner_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			banner_extra_data *data = static_cast<banner_extra_data *>(new_pointer_z(sizeof(banner_extra_data)));
			// Returning 0 leaves the item without extra data. banner_of then gives null for it,
			// and the other banner calls do nothing.
			if (!data) return 0;
			data->cookie = BANNER_CONTROL_COOKIE;
			data->animated = true;
			// NONE means no picture yet: drawing, idling and get_banner_url all stop on it until a
			// collection is set. The remaining fields start at zero from the allocation, including
			// view_index.
			data->collection_index = data->sequence_index = data->bitmap_index = NONE;
			data->last_ticks = dialog_local_time();
			// The returned pointer becomes the item's extra data, which banner_of reads back on
			// later verbs.
			return intptr_t(data);
		}
		case _control_new_completion_verb:
		{
			banner_extra_data *data = banner_of(dialog, item);
			int16_t collection = try_and_get_collection_index(BANNER_GRAPHICS_TAG_FILE);
			if (data && collection != NONE) show_banner_sequence(data, collection, 0);
			return 0;
		}
		case _control_draw_verb:
		{
			banner_extra_data *data = banner_of(dialog, item);
			control_data *control = find_control(dialog, item);
			if (!data || !control || data->collection_index == NONE) return 0;
			// The drawing call gets a writable copy because it may adjust the frame. The control's
			// own bounds stay intact and serve as the clip.
			rectangle2d frame = control->bounds;
			draw_bitmap_from_sequence(static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap, data->collection_index, data->sequence_index,
				data->view_index, data->bitmap_index, &frame, &control->bounds, nullptr, 0, _transparency_normal,
				_draw_bitmap_respect_registration_point_flag | _draw_bitmap_return_adjusted_bounds_flag, 0);
			return 0;
		}
		case _control_requires_idle_time_verb: return 1;
		case _control_idle_verb:
		{
			banner_extra_data *data = banner_of(dialog, item);
			// Returns 1 when the banner stepped to another bitmap, and 0 when the picture is
			// unchanged.
			return data && idle_banner(data) ? 1 : 0;
		}
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

void set_banner_shape(dialog_data *dialog, int16_t item_index, int16_t collection_index, int16_t sequence_index)
{
	banner_extra_data *data = banner_of(dialog, item_index);
	// NONE is ignored and the old picture stays, so this call cannot be used to clear a banner.
	if (!data || collection_index == NONE) return;
	show_banner_sequence(data, collection_index, sequence_index);
	set_dialog_item_dirty(dialog, item_index);
}

// Changes the view and bitmap within the sequence already showing. The countdown is not restarted,
// and an animated banner will step on from the bitmap given here.
void set_banner_shape_ext(dialog_data *dialog, int16_t item_index, int16_t view_index, int16_t bitmap_index)
{
	banner_extra_data *data = banner_of(dialog, item_index);
	if (!data) return;
	data->view_index = view_index;
	data->bitmap_index = bitmap_index;
	set_dialog_item_dirty(dialog, item_index);
}

void set_banner_animated(dialog_data *dialog, int16_t item_index, bool animated)
{
	if (banner_extra_data *data = banner_of(dialog, item_index)) data->animated = animated;
}

// The name of the sequence on show serves as its URL, so the result follows the animation. Returns
// false for an empty or missing name.
bool get_banner_url(dialog_data *dialog, int16_t item_index, char *url, int32_t url_buffer_length)
{
	banner_extra_data *data = banner_of(dialog, item_index);
	if (!url || url_buffer_length <= 0) return false;
	// Cleared before the banner is checked, so a caller with a usable buffer gets an empty string
	// on failure, not stale text.
	url[0] = 0;
	if (!data || data->collection_index == NONE) return false;
	const char *name = get_sequence_name(data->collection_index, data->sequence_index);
	if (name) strlcpy(url, name, size_t(url_buffer_length));
	return url[0] != 0;
}

// A banner that also owns a collection. The item's refcon holds the index of the map collection to
// delete, or NONE when nothing is held.
intptr_t map_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			intptr_t result = banner_control_handler(verb, dialog, item, parameters);
			// Marks nothing as held. The default banner collection that the banner handler may
			// just have set is not recorded here, so it is not deleted with the item.
			set_dialog_item_refcon(dialog, item, NONE);
			return result;
		}
		case _control_dispose_verb:
		{
			int32_t held = get_dialog_item_refcon(dialog, item);
			// Releases the map's collection before the banner handler disposes of the item, while
			// the refcon can still be read.
			if (held != NONE) delete_collection(int16_t(held));
			return banner_control_handler(verb, dialog, item, parameters);
		}
		default: return banner_control_handler(verb, dialog, item, parameters);
	}
}

// Replaces the map picture with the preview named in the mesh header. If the header cannot be
// read, names no collection, or the collection is not found, the item is left blank.
void set_netgame_map_graphic(dialog_data *dialog, int16_t item, tag mesh)
{
	banner_extra_data *data = banner_of(dialog, item);
	if (!data) return;
	int32_t held = get_dialog_item_refcon(dialog, item);
	if (held != NONE) delete_collection(int16_t(held));
	set_dialog_item_refcon(dialog, item, NONE);
	// Cleared together with the refcon, so that drawing and idling cannot use the index of the
	// collection just deleted.
	data->collection_index = NONE;
	mesh_header header;
	if (read_mesh_header(mesh, &header) && header.pregame_collection_tag != NONE_TAG)
	{
		int16_t collection = try_and_get_collection_index(header.pregame_collection_tag);
		if (collection != NONE)
		{
			set_banner_shape(dialog, item, collection, _pregame_sequence_netgame_preview);
			// Recorded only after a successful lookup, so the next map change or the dispose verb
			// deletes this collection once.
			set_dialog_item_refcon(dialog, item, collection);
		}
	}
	// Needed for the paths that found no preview, where the old picture still has to be erased.
	set_dialog_item_dirty(dialog, item);
}
