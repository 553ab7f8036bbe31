// player_list: the players and teams of a network game, a lobby room or a
// film, and the player's buddies and order, as list rows.
//
// A player row per user id, and for a captain a team row just before it: the
// sort values are 10 x the player's place in the team order (team rows one
// less, disabled rows 6000 more), then names without regard to case. Every
// change of players rebuilds them.
#include "dialogs_private.h"

#include <strings.h>
#include <vector>

#include "dialog_services.h"
#include "fonts.h"
#include "players.h"

namespace {

// These times are global rather than held per control, so two open lists of the same kind share
// one resend timer.
struct player_list_globals_data
{
	uint32_t time_at_last_query[2]; // buddy, order
};

player_list_globals_data player_list_globals;

// Copies the row out, so a change to the copy has no effect until write_row puts it back. A row of
// another length is refused rather than read as a player. Lookups pass their result straight in,
// which relies on NONE failing the range check.
bool player_row(private_list_data *list, int16_t row, player_list_data *player)
{
	if (!list || row < 0 || row >= get_row_count_private_list(list) || list->rows[row].length != int16_t(sizeof(*player))) return false;
	memcpy(player, list->rows[row].data, sizeof(*player));
	return true;
}

void write_row(private_list_data *list, int16_t row, const player_list_data &player)
{
	set_data_in_private_list_row(list, row, &player, int16_t(sizeof(player)));
}

bool is_team_row(const player_list_data &row)
{
	return row.flags & _player_is_actually_team_flag;
}

// A captain's team row carries the same uid as the captain's player row, so the flag has to be
// tested as well as the id. The index is good only until rows are next added, deleted or sorted.
int16_t get_player_list_index_from_id(private_list_data *list, uint32_t id)
{
	player_list_data row;
	for (int16_t i = 0; list && i < get_row_count_private_list(list); ++i)
		if (player_row(list, i, &row) && !is_team_row(row) && row.uid == id) return i;
	return NONE;
}

int16_t get_team_list_index_from_id(private_list_data *list, uint32_t id)
{
	player_list_data row;
	for (int16_t i = 0; list && i < get_row_count_private_list(list); ++i)
		if (player_row(list, i, &row) && is_team_row(row) && row.uid == id) return i;
	return NONE;
}

bool is_captain(const new_player_data &player)
{
	return player.unique_identifier == player.team_captain_identifier;
}

// Rows compare by sort value first, and by name only when those are equal. A row of the wrong
// length compares as equal to any other. The names are terminated in the local copies, so
// strcasecmp stops within the field and the list itself stays untouched.
int32_t player_list_sort_proc(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	if (length0 != int16_t(sizeof(player_list_data)) || length1 != int16_t(sizeof(player_list_data))) return 0;
	player_list_data a, b;
	memcpy(&a, data0, sizeof(a));
	memcpy(&b, data1, sizeof(b));
	if (a.sort_order != b.sort_order) return a.sort_order - b.sort_order;
	a.player.appearance.name[MAXIMUM_PLAYER_NAME_LENGTH] = b.player.appearance.name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
	return strcasecmp(a.player.appearance.name, b.player.appearance.name);
}

// Works in two passes: it copies out the players and has sort_new_player_data order them, then
// finds each row's place in that order and stores its sort value. It must run after any change to
// ids, captains, names or enabled state, or the rows keep their old places.
void build_list_sort_values(private_list_data *list)
{
	if (!list) return;
	std::vector<new_player_data> players;
	player_list_data row;
	// Team rows are left out, as they repeat their captain and would count that player twice.
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
		if (player_row(list, i, &row) && !is_team_row(row)) players.push_back(row.player);
	sort_new_player_data(players.data(), int16_t(players.size()), false);
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		if (!player_row(list, i, &row)) continue;
		// For the third player, index 2, the row gets 20, or 6020 if disabled, and the team row of
		// an enabled captain gets 19. The gap of 10 between players leaves room for the team row
		// just ahead of its captain.
		int32_t base = (row.flags & _player_is_enabled_flag) ? 0 : 6000;
		// A team row is placed by its captain's identifier, so the captain must be among the
		// player rows. If not, the row is logged and keeps the sort value it had.
		uint32_t wanted = is_team_row(row) ? row.player.team_captain_identifier : row.player.unique_identifier;
		size_t index = 0;
		while (index < players.size() && players[index].unique_identifier != wanted) ++index;
		if (index == players.size())
		{
			log_message(VAEL_HERE, "assert: %s", "compare_index != player_count");
			continue;
		}
		if (is_team_row(row)) row.sort_order = int16_t(base + 10 * int32_t(index) - 1);
		else
		{
			row.sort_order = int16_t(base + 10 * int32_t(index));
			// The flags are taken back from the sorted copy, so whatever flags the sort left on a
			// player reach the row that is drawn.
			row.player.flags = players[index].flags;
		}
		write_row(list, i, row);
	}
	// Sorting waits until every row is written, because it moves rows and would upset the loop's
	// indices.
	sort_list(list);
}

// The team row is a full copy of the captain's row, uid included, which is how
// get_team_list_index_from_id finds it. Its flags start afresh, so host, gag and version flags
// don't carry over. The copied sort value is replaced when build_list_sort_values next runs.
void add_team_row(private_list_data *list, const player_list_data &player)
{
	player_list_data team = player;
	team.flags = _player_is_enabled_flag | _player_is_actually_team_flag;
	add_data_to_private_list(&team, int16_t(sizeof(team)), list, -1, true);
}

// Paints from back to front: highlight, coat of arms, version label, name box, ready icon, name,
// caste icon and version warning. When the icon collection isn't available the pictures are
// skipped, and the boxes and text are still drawn.
void draw_player_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	if (length != int16_t(sizeof(player_list_data)))
	{
		log_message(VAEL_HERE, "Length != sizeof(struct player_list_data) (%d != %d) Data: 0x%x", length, int(sizeof(player_list_data)),
			unsigned(uintptr_t(data) & 0xFFFFFFFF));
		// A longer row is still drawn from its leading bytes, but a shorter one would make the
		// memcpy below read past its end.
		if (length < int16_t(sizeof(player_list_data))) return;
	}
	player_list_data row;
	memcpy(&row, data, sizeof(row));
	player_appearance_data &look = row.player.appearance;
	// The names come from row data and may fill their fields, so they are terminated before being
	// drawn as strings.
	look.name[MAXIMUM_PLAYER_NAME_LENGTH] = look.team_name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
	const bool enabled = flags & _row_enabled_flag;
	const uint16_t transparency = enabled ? 0 : 0x8000, box_transparency = enabled ? 0x4000 : 0xC000;
	const int16_t L = bounds->left, T = bounds->top;
	const int16_t icons = try_and_get_collection_index(PLAYER_ICON_COLLECTION_TAG);
	const uint8_t *table = get_transparency_table(_transparency_normal);
	const rgb_color white = {65535, 65535, 65535, 0};
	const uint32_t centred = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	// These two colours replace entries in the coat of arms and ready icons, giving each player's
	// own colours. The remaining entries are zero.
	rgb_color colours[MAXIMUM_ICON_POPUP_REPLACEMENT_COLORS] = {look.primary_color, look.secondary_color};
	if ((flags & _row_selected_flag) && icons != NONE)
	{
		rectangle2d frame = *bounds;
		draw_bitmap_from_sequence(destination, icons, _sequence_player_list_highlight, NONE, 0, &frame, clip, nullptr, 0, _transparency_normal,
			_draw_bitmap_respect_registration_point_flag, 0);
	}
	// A team row is just a band in the team's primary colour with its name in italics. It returns
	// here, so none of the player details are drawn.
	if (is_team_row(row))
	{
		rectangle2d box = {int16_t(T + 2), int16_t(L + 2), int16_t(T + 2 + ROW_HEIGHT), int16_t(L + 2 + 188)};
		fill_rectangle_clipped(destination, &look.primary_color, &box, clip, 0x4000, table);
		draw_string(destination, nullptr, &box, clip, get_interface_font_index(0), _font_style_italic, &white, look.team_name, centred, 0);
		return;
	}
	const rectangle2d arms = {int16_t(T + 2), int16_t(L + 2), int16_t(T + 2 + ROW_HEIGHT), int16_t(L + 2 + CASTE_ICON_WIDTH)};
	if (icons != NONE)
	{
		rectangle2d frame = arms;
		draw_bitmap_from_sequence(destination, icons, _sequence_coat_of_arms_icons, NONE, look.coat_of_arms_bitmap_index, &frame, clip, colours,
			transparency, _transparency_normal, 0, 0);
	}
	// The two version displays exclude each other: when both flags are set, the red warning at the
	// end takes precedence over this label.
	const bool show_label = (row.flags & _player_show_version_flag) && !(row.flags & _player_show_diff_version_number_flag);
	if (show_label && row.player.version != 0)
	{
		char label[8];
		// The copy is cut to 7 characters and a terminator if the version string is longer.
		strlcpy(label, get_version_string(row.player.version, false), sizeof(label));
		// With a caste icon in the row the label starts 22 pixels further left, at 142 instead of
		// 164, to keep clear of it.
		rectangle2d box = {int16_t(T + 2), int16_t(L + 2 + (look.caste_bitmap_index == NONE ? 164 : 142)), int16_t(T + 2 + 17), int16_t(L + 2 + 186)};
		draw_string(destination, nullptr, &box, clip, get_interface_font_index(0), _font_style_plain, &white, label, centred, transparency);
	}
	rectangle2d name_box = {int16_t(T + 2), int16_t(L + 26), int16_t(T + 2 + ROW_HEIGHT), int16_t(L + 26 + NAME_WIDTH)};
	// A captain identifier of 0xFFFFFFFF means the player belongs to no team.
	const bool member = row.player.team_captain_identifier != 0xFFFFFFFFu;
	if (member && !show_label)
	{
		// Only the left edge moves, so a member's name box gets narrower and its right edge, where
		// the caste icon sits, stays in line with the other rows.
		name_box.left = int16_t(name_box.left + TEAM_MEMBER_INDENT);
		fill_rectangle_clipped(destination, &look.secondary_color, &name_box, clip, box_transparency, table);
	}
	else fill_rectangle_clipped(destination, &look.primary_color, &name_box, clip, box_transparency, table);
	if (row.player.flags & _player_is_from_orvane_flag)
	{
		static const char pattern[] = "vael  vael  vael  vael  vael  vael  vael";
		for (const point2d offset : {point2d{0, -3}, point2d{20, 7}, point2d{0, 17}})
		{
			rectangle2d at = offset_rectangle(name_box, offset.x, offset.y);
			draw_string(destination, nullptr, &at, &name_box, int16_t(font_id), _font_style_plain, &white, pattern, 0, transparency);
		}
	}
	// The host's icon appears whether or not the host has agreed to play; other players get theirs
	// only after agreeing.
	if (icons != NONE && !(row.flags & _player_dont_show_ready_icon_flag) && (row.player.agreed_to_play || (row.flags & _player_is_host_flag)))
	{
		rectangle2d frame = arms;
		draw_bitmap_from_sequence(destination, icons, _sequence_player_ready_icons, NONE,
			int16_t((row.flags & _player_is_host_flag) ? _bitmap_ready_icon_host : _bitmap_ready_icon_client), &frame, clip, colours, transparency,
			_transparency_normal, 0, 0);
	}
	draw_string(destination, nullptr, &name_box, clip, int16_t(font_id), _font_style_plain, &white, look.name, centred, transparency);
	if (icons != NONE && look.caste_bitmap_index != NONE)
	{
		int16_t caste = look.caste_bitmap_index;
		// An index of 800 selects the last picture in the sequence, so with 12 pictures it becomes
		// 11.
		if (caste == 800) caste = int16_t(count_sequence_bitmaps(icons, _sequence_player_caste_icons, _count_sequence_frames) - 1);
		rectangle2d frame = name_box;
		draw_bitmap_from_sequence(destination, icons, _sequence_player_caste_icons, NONE, caste, &frame, clip, nullptr, transparency,
			_transparency_normal, _draw_bitmap_right_justified_flag, 0);
	}
	if ((row.flags & _player_show_diff_version_number_flag) && row.player.version != PLAYER_LIST_CURRENT_VERSION)
	{
		char digits[16], shown[16];
		snprintf(digits, sizeof(digits), "%d", int(row.player.version));
		// The first digit is dropped and the next three are separated by dots: 1432 is shown as
		// 4.3.2. The length test makes sure that digits[3] exists; shorter numbers show question
		// marks instead.
		if (strlen(digits) > 3) snprintf(shown, sizeof(shown), "%c.%c.%c", digits[1], digits[2], digits[3]);
		else strcpy(shown, "  ????");
		const rgb_color red = {65535, 0, 0, 0};
		rectangle2d box = {int16_t(T + 2), int16_t(L + 2 + (look.caste_bitmap_index == NONE ? 155 : 133)), int16_t(T + 2 + 17), int16_t(L + 2 + 195)};
		draw_string(destination, nullptr, &box, clip, get_interface_font_index(2), _font_style_plain, &red, shown, centred, enabled ? 0 : 0x7FFF);
	}
}

// Called after the list control has handled its own completion verb, as it changes settings on the
// finished list. Setting the sort proc here is what lets sort_list order rows by the values from
// build_list_sort_values.
void complete_player_list(dialog_data *dialog, int16_t item, bool deselects)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	set_list_draw_proc(list, draw_player_list_proc);
	set_list_line_height(list, PLAYER_LIST_ROW_HEIGHT);
	set_list_sort_proc(list, player_list_sort_proc);
	set_list_gutters(list, 2, 2);
	set_private_list_flag(list, _list_can_be_focused_flag, false);
	set_private_list_flag(list, _list_has_shaded_background_flag, false);
	set_private_list_flag(list, _list_scrollbars_have_background_flag, true);
	// Only the main player list asks for this; the buddy and order lists pass false.
	if (deselects) set_private_list_flag(list, _list_click_in_selected_row_deselects_not_double_flag, true);
	set_private_list_flag(list, _list_disabled_row_allow_click_flag, true);
}

// The kind is 0 for buddies and 1 for the order. It indexes the query times and chooses which
// query is sent, so no other value may be passed.
intptr_t order_or_buddy_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters, int16_t kind)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			complete_player_list(dialog, item, false);
			return result;
		}
		case _control_requires_idle_time_verb:
			list_control_def_proc(verb, dialog, item, parameters);
			// Answers 1 whatever the list control says, because the periodic query depends on the
			// idle verb.
			return 1;
		case _control_idle_verb:
		{
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			uint32_t now = machine_tick_count();
			// This is a reference, so setting it below restarts the shared timer.
			uint32_t &last = player_list_globals.time_at_last_query[kind];
			// The unsigned difference stays correct when the tick counter wraps.
			if (now - last > TIME_TO_RESEND_PLAYER_QUERY)
			{
				if (kind == 0) dialog_send_buddy_query();
				else dialog_send_order_query();
				last = now;
			}
			return result;
		}
		default:
			return list_control_def_proc(verb, dialog, item, parameters);
	}
}

} // namespace

intptr_t player_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	if (verb != _control_new_completion_verb) return list_control_def_proc(verb, dialog, item, parameters);
	intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
	complete_player_list(dialog, item, true);
	return result;
}

intptr_t buddy_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return order_or_buddy_list_control_def_proc(verb, dialog, item, parameters, 0);
}

intptr_t order_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return order_or_buddy_list_control_def_proc(verb, dialog, item, parameters, 1);
}

// Adding an id that is already listed replaces it: the old player and team rows go first, so a
// player never has two. The host argument picks how the version is shown; being the host is
// decided by a uid of 0.
void add_player_to_list(dialog_data *dialog, int16_t item, const new_player_data *player, int16_t host, uint32_t uid, int32_t room_id, bool enabled)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list || !player) return;
	// Each deletion shifts the rows after it, so the search starts again until none is left.
	for (int16_t row; (row = get_player_list_index_from_id(list, uid)) != NONE;) delete_row_private_list(1, row, list);
	for (int16_t row; (row = get_team_list_index_from_id(list, uid)) != NONE;) delete_row_private_list(1, row, list);
	player_list_data data = {};
	data.player = *player;
	data.uid = uid;
	data.room_id = room_id;
	// The flags are built from nothing, so adding a player again clears a gag and any hidden ready
	// icon.
	data.flags = uint16_t((enabled ? _player_is_enabled_flag : 0) | (uid == 0 ? _player_is_host_flag : 0));
	if (host == _player_show_version) data.flags |= _player_show_version_flag;
	else if (host == _player_show_diff_version_number) data.flags |= _player_show_diff_version_number_flag;
	if (!enabled) unselect_all_private_list(list);
	add_data_to_private_list(&data, int16_t(sizeof(data)), list, -1, enabled);
	// The team row copies the finished data, so the uid and room id must be filled in by now.
	// Where the two rows land doesn't matter, as the rebuild sorts them.
	if (is_captain(*player)) add_team_row(list, data);
	build_list_sort_values(list);
	set_dialog_item_dirty(dialog, item);
}

// Updates a player who must already be listed; otherwise it logs and changes nothing. Unlike
// adding again, this keeps the row's other flags, such as enabled and gagged. The team row is then
// made to agree with the new data: added for a new captain, refreshed for an existing one, deleted
// for a player who is no longer captain.
void set_player_data_in_list(dialog_data *dialog, int16_t item, const new_player_data *player, int16_t, uint32_t uid)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list && player ? get_player_list_index_from_id(list, uid) : int16_t(NONE);
	if (row == NONE)
	{
		log_message(VAEL_HERE, "assert: %s", "success");
		return;
	}
	player_list_data data;
	player_row(list, row, &data);
	data.player = *player;
	data.flags = uint16_t((data.flags & ~_player_is_host_flag) | (uid == 0 ? _player_is_host_flag : 0));
	write_row(list, row, data);
	int16_t team = get_team_list_index_from_id(list, uid);
	if (is_captain(*player))
	{
		if (team == NONE) add_team_row(list, data);
		else
		{
			player_list_data team_row;
			player_row(list, team, &team_row);
			// Only the player data is replaced, so the team row keeps its own flags and uid.
			team_row.player = *player;
			write_row(list, team, team_row);
		}
	}
	else if (team != NONE) delete_row_private_list(1, team, list);
	// Comes last because the sort may move rows and would make both indices above stale.
	build_list_sort_values(list);
	set_dialog_item_dirty(dialog, item);
}

// The team row is looked up only after the player row is gone, since that deletion can shift its
// index. An id that isn't listed deletes nothing, and the list is still sorted and redrawn.
void delete_player_from_list_by_id(dialog_data *dialog, int16_t item, uint32_t id)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	int16_t row = get_player_list_index_from_id(list, id);
	if (row != NONE) delete_row_private_list(1, row, list);
	row = get_team_list_index_from_id(list, id);
	if (row != NONE) delete_row_private_list(1, row, list);
	build_list_sort_values(list);
	set_dialog_item_dirty(dialog, item);
}

void clear_player_list(dialog_data *dialog, int16_t item)
{
	bitmap_empty_list(dialog, item);
}

bool player_id_in_list(dialog_data *dialog, int16_t item, uint32_t id)
{
	return get_player_list_index_from_id(item_private_list(dialog, item), id) != NONE;
}

// Gives 0 for a bad index, but 0 is also the uid of the host, so the result alone can't tell the
// two apart.
uint32_t get_player_list_item_id(dialog_data *dialog, int16_t item, int16_t index)
{
	player_list_data row;
	return player_row(item_private_list(dialog, item), index, &row) ? row.uid : 0;
}

// The captain's identifier is written only when the row is a team row, and the pointer may be
// null.
bool player_list_item_is_team(dialog_data *dialog, int16_t item, int16_t index, uint32_t *team_captain_identifier)
{
	player_list_data row;
	if (!player_row(item_private_list(dialog, item), index, &row) || !is_team_row(row)) return false;
	if (team_captain_identifier) *team_captain_identifier = row.player.team_captain_identifier;
	return true;
}

void select_player_list_item_by_id(dialog_data *dialog, int16_t item, uint32_t id)
{
	int16_t row = get_player_list_index_from_id(item_private_list(dialog, item), id);
	if (row != NONE) bitmap_select_list_item(dialog, item, row);
}

// Finds a chat speaker by exact name, including case, and by all three channels of the primary
// colour. The first match is copied into the caller's buffer, and the returned pointer is that
// buffer, so it stays good when the list changes. Team rows are searched too; they carry the uid
// of their captain.
player_list_data *get_player_list_data_by_chat_appearance(dialog_data *dialog, int16_t item, const char *player_name, const rgb_color *color,
	player_list_data *buf)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list || !player_name || !color || !buf) return nullptr;
	player_list_data row;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		if (!player_row(list, i, &row)) continue;
		const rgb_color &c = row.player.appearance.primary_color;
		row.player.appearance.name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
		if (c.red == color->red && c.green == color->green && c.blue == color->blue && strcmp(row.player.appearance.name, player_name) == 0)
		{
			*buf = row;
			return buf;
		}
	}
	return nullptr;
}

// Replaces the looks of a listed player and leaves identifiers and flags alone. The list is
// rebuilt because the name takes part in the order.
void set_player_appearance_by_id(dialog_data *dialog, int16_t item, const player_appearance_data *player, uint32_t player_id)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list && player ? get_player_list_index_from_id(list, player_id) : int16_t(NONE);
	if (row == NONE)
	{
		log_message(VAEL_HERE, "set_player_appearance_by_id(0x%x, %d, %d, 0x%x) failed", unsigned(uintptr_t(dialog) & 0xFFFFFFFF), item,
			int(player_id), unsigned(uintptr_t(player) & 0xFFFFFFFF));
		return;
	}
	player_list_data data;
	player_row(list, row, &data);
	data.player.appearance = *player;
	write_row(list, row, data);
	build_list_sort_values(list);
	set_dialog_item_dirty(dialog, item);
}

// An id that isn't listed comes back as NONE, which player_row turns down, so the caller's struct
// is left untouched on failure.
bool get_player_from_list_by_id(dialog_data *dialog, int16_t item, uint32_t id, new_player_data *player)
{
	private_list_data *list = item_private_list(dialog, item);
	player_list_data row;
	if (!player || !player_row(list, get_player_list_index_from_id(list, id), &row)) return false;
	*player = row.player;
	return true;
}

bool get_player_appearance_by_id(dialog_data *dialog, int16_t item, uint32_t id, player_appearance_data *player)
{
	private_list_data *list = item_private_list(dialog, item);
	player_list_data row;
	if (!player || !player_row(list, get_player_list_index_from_id(list, id), &row)) return false;
	*player = row.player.appearance;
	return true;
}

bool player_is_gagged(dialog_data *dialog, int16_t item, uint32_t id)
{
	private_list_data *list = item_private_list(dialog, item);
	player_list_data row;
	return player_row(list, get_player_list_index_from_id(list, id), &row) && (row.flags & _player_is_gagged_flag);
}

// The gag is kept only as a flag on the player's row. It has no part in the sort values, so
// writing the row back is enough and no rebuild is needed. An unknown id is ignored.
void gag_player(dialog_data *dialog, int16_t item, uint32_t id, bool gag)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t index = get_player_list_index_from_id(list, id);
	player_list_data row;
	if (!player_row(list, index, &row)) return;
	row.flags = uint16_t(gag ? (row.flags | _player_is_gagged_flag) : (row.flags & ~_player_is_gagged_flag));
	write_row(list, index, row);
	set_dialog_item_dirty(dialog, item);
}

// Sets or clears the flag on the rows present now, team rows included. Players added later start
// with their icons allowed, so call it again after adding if they should be hidden.
void player_list_show_ready_icons(dialog_data *dialog, int16_t item, bool show)
{
	private_list_data *list = item_private_list(dialog, item);
	player_list_data row;
	for (int16_t i = 0; list && i < get_row_count_private_list(list); ++i)
	{
		if (!player_row(list, i, &row)) continue;
		row.flags = uint16_t(show ? (row.flags & ~_player_dont_show_ready_icon_flag) : (row.flags | _player_dont_show_ready_icon_flag));
		write_row(list, i, row);
	}
	set_dialog_item_dirty(dialog, item);
}

// A selected team row gives its captain's uid. The result is 0 when nothing is selected, and also
// when the host's row is.
uint32_t get_selected_player_user_id(dialog_data *dialog, int16_t item)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = 0;
	player_list_data data;
	if (!list || !get_select_private_list(true, &row, list) || !player_row(list, row, &data)) return 0;
	return data.uid;
}

// A uid of 0 returns 0 without a lookup, so the host gets the same answer as an empty selection.
int16_t get_selected_player_buddy_status(dialog_data *dialog, int16_t item)
{
	uint32_t uid = get_selected_player_user_id(dialog, item);
	return uid ? dialog_get_player_buddy_status(uid) : int16_t(0);
}

bool player_list_selection_is_locked(dialog_data *dialog, int16_t item)
{
	return bitmap_get_list_flag(dialog, item, _list_selection_locked_flag) != 0;
}
