// chat_list: the chat of the lobby and of a network game's set-up, as rows of
// a list control that gather at its bottom.
//
// A message becomes one row per wrapped line, each repeating the sender's
// type, name and colour so that every row of a player's message carries its
// name tag. The style in force at the end of a row ("|i" or "|b") is written
// in front of the next row, since each row is drawn on its own. Rows are cut
// at whole characters: a double-byte character is never split between rows
// or by the 256-byte field.
#include "dialogs_private.h"

#include "fonts.h"
#include "text_characters.h"

namespace {

// What a row's text may not use of the control's width: the name tag with its spacing and the insets, or the
// insets of a system message.
constexpr int16_t CHAT_NAME_TAG_ALLOWANCE = 122;
constexpr int16_t CHAT_MOTD_ALLOWANCE = 24;

// The length of the longest prefix of `text[0, length)` that ends on a character boundary.
int32_t whole_characters(const char *text, int32_t length)
{
	int32_t index = 0;
	while (index < length && text[index])
	{
		int32_t next = index;
		get_next_character(text, &next);
		if (next <= index || next > length) break;
		index = next;
	}
	return index;
}

void append_chat_text_wrapped(dialog_data *dialog, int16_t item, chat_list_data *record, const char *text, int16_t wrap_width, bool force_scroll)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	set_autoscroll_mode_private_list(force_scroll ? _autoscroll_mode_always : _autoscroll_mode_only_at_bottom, list);
	const int16_t font = int16_t(get_private_list_font_id(list));
	const int16_t length = int16_t(strlen(text));
	int16_t start = 0, wrap = length;
	bool fits = find_string_wrap_point(font, _font_style_plain, text, wrap_width, start, &wrap);
	char prefix[3] = "";
	int16_t style = _font_style_plain;
	for (;;)
	{
		int32_t prefix_length = int32_t(strlen(prefix));
		int32_t slice = whole_characters(text + start, std::min<int32_t>(wrap - start, CHAT_STRING_LENGTH - 1 - prefix_length));
		if (slice == 0) // always advance by a whole character
		{
			int32_t next = start;
			get_next_character(text, &next);
			slice = std::max<int32_t>(next - start, 1);
		}
		if (start + slice < wrap) // the field was full: the rest goes to the next row
		{
			wrap = int16_t(start + slice);
			fits = false;
		}
		memset(record->message, 0, sizeof(record->message));
		memcpy(record->message, prefix, size_t(prefix_length));
		memcpy(record->message + prefix_length, text + start, size_t(slice));
		style = compute_style_at_end_of_string(record->message, _font_style_plain);
		add_data_to_private_list(record, int16_t(sizeof(*record)), list, -1, true);
		start = wrap;
		while (start < length && text[start] == ' ') ++start;
		if (fits || start >= length) break;
		wrap = length;
		fits = find_string_wrap_point(font, _font_style_plain, text, wrap_width, start, &wrap);
		if (style == _font_style_italic) strcpy(prefix, "|i");
		else if (style == _font_style_bold) strcpy(prefix, "|b");
		else prefix[0] = 0;
	}
	set_dialog_item_dirty(dialog, item);
}

} // namespace

void draw_chat_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip_rect, const void *data, int16_t length,
	int32_t font_id, int16_t)
{
	if (length != int16_t(sizeof(chat_list_data)))
	{
		log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct chat_list_data)");
		if (length < int16_t(sizeof(chat_list_data))) return;
	}
	chat_list_data row;
	memcpy(&row, data, sizeof(row));
	row.player_name[sizeof(row.player_name) - 1] = 0;
	row.message[sizeof(row.message) - 1] = 0;
	rectangle2d area = *bounds;
	area.left = int16_t(area.left + CHAT_TEXT_HORIZONTAL_INSET);
	area.right = int16_t(area.right - CHAT_TEXT_HORIZONTAL_INSET);
	area.top = int16_t(area.top + CHAT_TEXT_VERTICAL_INSET);
	const uint8_t *table = get_transparency_table(_transparency_normal);
	static const rgb_color bands[] = {{0, 0, 0, 0}, {65535, 0, 0, 0}, {0, 0, 65535, 0}, {0, 0, 0, 0}, {0, 65535, 0, 0}};
	if (row.type == _directed_chat_message_type || row.type == _motd_chat_message_type || row.type == _team_chat_message_type)
	{
		fill_rectangle_clipped(destination, &bands[row.type], &area, clip_rect, 0x8000, table);
	}
	const rgb_color white = {65535, 65535, 65535, 0};
	const uint32_t text_flags = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	rectangle2d text_area = area;
	if (row.type == _normal_chat_message_type || row.type == _directed_chat_message_type || row.type == _team_chat_message_type)
	{
		const int16_t d = int16_t((area.bottom - area.top) / 2), m = int16_t((area.top + area.bottom) / 2);
		const point2d corners[CHAT_VERTEX_COUNT] = {{area.left, area.bottom},
			{area.left, area.top},
			{int16_t(area.left + NAME_RECT_SIZE), area.top},
			{int16_t(area.left + NAME_RECT_SIZE - 1 + d), int16_t(m - 1)},
			{int16_t(area.left + NAME_RECT_SIZE - 1 + d), int16_t(m + 1)},
			{int16_t(area.left + NAME_RECT_SIZE), area.bottom}};
		fill_polygon(destination, &row.player_color, clip_rect, 0, table, corners, CHAT_VERTEX_COUNT);
		rectangle2d name_box = area;
		name_box.right = int16_t(area.left + NAME_RECT_SIZE);
		rectangle2d name_clip = name_box;
		if (clip_rect)
		{
			name_clip.top = std::max(name_clip.top, clip_rect->top);
			name_clip.left = std::max(name_clip.left, clip_rect->left);
			name_clip.bottom = std::min(name_clip.bottom, clip_rect->bottom);
			name_clip.right = std::min(name_clip.right, clip_rect->right);
		}
		if (!rectangle_is_empty(name_clip))
		{
			draw_string(destination, nullptr, &name_box, &name_clip, int16_t(font_id), _font_style_plain, &white, row.player_name, text_flags, 0);
		}
		text_area.left = int16_t(name_box.right + SPACE_BETWEEN_NAME_AND_CHAT_TEXT);
	}
	draw_string(destination, nullptr, &text_area, clip_rect, int16_t(font_id), _font_style_plain, &white, row.message, text_flags, 0);
}

intptr_t chat_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			param_control_new_verb copy = *static_cast<param_control_new_verb *>(parameters);
			file_control_data definition = *copy.definition;
			definition.flags = _list_draws_from_bottom_flag;
			copy.definition = &definition;
			return list_control_def_proc(verb, dialog, item, &copy);
		}
		case _control_new_completion_verb:
		{
			private_list_data *list = item_private_list(dialog, item);
			if (!list) return 0;
			set_list_draw_proc(list, draw_chat_list_proc);
			set_list_line_height(list, int16_t(get_list_line_height(list) + 2));
			set_private_list_flag(list, _list_can_be_focused_flag, false);
			set_private_list_flag(list, _list_has_shaded_background_flag, false);
			set_private_list_flag(list, _list_scrollbars_have_background_flag, true);
			set_list_gutters(list, CHAT_LIST_HORIZONTAL_GUTTER, CHAT_LIST_VERTICAL_GUTTER);
			set_list_maximum_row_count(list, MAXIMUM_LINES_OF_CHAT_TEXT);
			return 0;
		}
		default:
			return list_control_def_proc(verb, dialog, item, parameters);
	}
}

void add_chat_text_full(dialog_data *dialog, int16_t item, int16_t type, const char *player_name, const rgb_color *player_color, const char *text,
	bool from_local_player)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	int16_t allowance;
	bool force_scroll;
	switch (type)
	{
		case _motd_chat_message_type:
			allowance = CHAT_MOTD_ALLOWANCE;
			force_scroll = true;
			break;
		case _normal_chat_message_type:
		case _directed_chat_message_type:
		case _team_chat_message_type:
			allowance = CHAT_NAME_TAG_ALLOWANCE;
			force_scroll = from_local_player || type != _normal_chat_message_type;
			break;
		default:
			log_message(VAEL_HERE, "%s", "halt");
			return;
	}
	chat_list_data record;
	memset(&record, 0, sizeof(record));
	record.type = type;
	if (player_name) strncpy(record.player_name, player_name, MAXIMUM_CHAT_PLAYER_NAME_LENGTH);
	if (player_color) record.player_color = *player_color;
	char work[CHAT_STRING_LENGTH];
	work[0] = 0;
	if (text)
	{
		int32_t kept = whole_characters(text, CHAT_STRING_LENGTH - 1);
		memcpy(work, text, size_t(kept));
		work[kept] = 0;
	}
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, item, &bounds);
	append_chat_text_wrapped(dialog, item, &record, work, int16_t(bounds.right - bounds.left - allowance), force_scroll);
}

void reset_chat_text(dialog_data *dialog, int16_t item)
{
	bitmap_empty_list(dialog, item);
}
