// metaserver_sub_dialogs: the lobby's modal sub-dialogs over 'medi': the
// player search ('fipl'), a player's information and statistics ('stat')
// and the preferred games ('gase').
//
// Each runs passes of its own (the dialog returns after every pass) and
// pumps the lobby between them, so the answers it asked for arrive while it
// is open; its activity flag tells the room module that those answers are
// wanted. A room that dies under a sub-dialog ends it with -100 and leaves
// the lobby's own run to show the error. Remote texts reach the dialogs as
// bounded copies; 'inms' formats go through the checked formatter.
#include "metaserver_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "collections.h"
#include "cseries.h"
#include "errors.h"
#include "fonts.h"
#include "metaserver_login.h"
#include "metaserver_preferences.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "net_packets.h"
#include "string_lists.h"
#include "text_format.h"

// Each pointer is null while its dialog is closed. sub_dialog_scope sets a pointer and its flag
// together on opening and clears both on closing, so the hooks further down can test them before
// touching a dialog.
dialog_data *dlg_player_search = nullptr;
dialog_data *dlg_player_info = nullptr;
dialog_data *dlg_pref_games = nullptr;
bool player_search_is_active = false;
bool player_info_is_active = false;
bool game_prefs_is_active = false;
bool join_game_failed_is_active = false;

// Turns a scoring identifier from the dialog's list into the offset of its by-type record, since
// the two use different orders. Identifier 3 gives 4, identifier 5 gives 0 and identifier 13 gives
// 3. Identifier 0 is the overall entry, and its -1 means that no by-type record applies.
const int16_t game_scoring_types[NUMBER_OF_SCORING_IDENTIFIERS] = {-1, 1, 2, 4, 5, 0, 7, 8, 9, 10, 11, 12, 6, 3, 14};

namespace
{

// ---------------------------------------------------------------- shared

// A sub-dialog in front of the lobby (the context's dialog names it) and its flag.
struct sub_dialog_scope
{
	// Both pointers must outlive the scope. They point at the globals at the top, which live as
	// long as the program.
	dialog_data **slot;
	bool *active;
	// Takes ownership of a dialog that has already been checked for null. From here on every
	// return path closes it through the destructor, so the callers need no cleanup of their own.
	sub_dialog_scope(dialog_data **s, bool *a, dialog_data *dialog) : slot(s), active(a)
	{
		*slot = dialog;
		*active = true;
		// The lobby is still pumped while the sub-dialog is open, so the context has to name the
		// dialog that is now in front.
		metaserver_global_context.dialog = dialog;
	}
	// The flag goes down before the dialog is disposed and the pointer is cleared after it, so
	// add_search_row already refuses rows by the time the dialog goes away.
	~sub_dialog_scope()
	{
		*active = false;
		// Disposal works through the slot, so nothing else may clear or replace the global pointer
		// while the scope lives.
		dispose_dialog(*slot);
		*slot = nullptr;
		// Hands the front place back to the lobby's own dialog. Without it the context would keep
		// pointing at a disposed dialog.
		metaserver_global_context.dialog = dlg_metaserver_client;
	}
};

// The caller owns the result and must test it for null before building a sub_dialog_scope on it.
dialog_data *new_sub_dialog(tag dialog_tag, tag background, dialog_handler_proc handler = nullptr)
{
	// Its modal run returns after every pass: the lobby is pumped between them.
	dialog_data *dialog = new_dialog(dialog_tag, handler, nullptr, 0, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return nullptr;
	// A missing background collection is not an error: the dialog is returned without the picture
	// and works as usual.
	const int16_t collection = try_and_get_collection_index(background);
	if (collection != NONE) set_dialog_background(dialog, collection, 0);
	return dialog;
}

// One pass and a pump; true when the room died meanwhile.
bool sub_dialog_pass(dialog_data *dialog, int16_t *hit)
{
	*hit = modal_dialog(dialog);
	// This pump is where requested answers arrive, so rows or statistics can change between the
	// pass and the caller's look at the hit item. The room state is read after it, which catches a
	// room that died in this very pump.
	idle_metaserver_session();
	return metaserver_global_context.state == _metaserver_room_died;
}

// The arguments must match the placeholders of the string at this index in number, order and kind,
// because the format comes from a string list and not from the code. Both the format and the
// result are cut to the list's maximum text length.
void set_formatted_text(dialog_data *dialog, int16_t item, int16_t index, std::initializer_list<format_argument> arguments)
{
	char format[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1], text[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
	metaserver_string(index, format, sizeof(format));
	format_checked_string(text, sizeof(text), format, arguments);
	set_bitmap_dialog_static_item_text(dialog, item, text);
}

bool edit_holds_text(dialog_data *dialog, int16_t item)
{
	// Room for one character and the terminator is enough, since the only question is whether the
	// first character exists.
	char text[2];
	get_bitmap_dialog_edit_item_text(dialog, item, text, sizeof(text));
	return text[0] != 0;
}

// ---------------------------------------------------------------- the player search

// Items 3 and 6 of the search; Go to and Cancel end the run.
void player_search_handler(dialog_data *dialog, int16_t item)
{
	switch (item)
	{
	// Go to is enabled only while a row is selected. The row's identifier is the room number that
	// add_search_row gave it, and NONE means that no row is selected.
	case iPLAYER_SEARCH_LIST:
		bitmap_set_item_enabled(dialog, iGO_TO_PLAYER_BUTTON, get_string_list_selected_identifier(dialog, iPLAYER_SEARCH_LIST) != NONE);
		break;
	// The old rows go and Go to is disabled before the query leaves, so results of two searches do
	// not mix and a stale row cannot be chosen. The new rows come in later, through
	// add_search_row, while the lobby is pumped.
	case iFIND_BUTTON:
	{
		// Sized to the maximum length that do_player_search_dialog sets on the edit field, plus
		// the terminator, so a full-length name still fits.
		char text[MAXIMUM_PLAYER_NAME_LENGTH + 1];
		bitmap_empty_list(dialog, iPLAYER_SEARCH_LIST);
		bitmap_set_item_enabled(dialog, iGO_TO_PLAYER_BUTTON, false);
		get_bitmap_dialog_edit_item_text(dialog, iPLAYER_SEARCH_EDITTEXT, text, sizeof(text));
		send_player_search_query(text);
		break;
	}
	default: break;
	}
}

// Hook for one search result. The room id becomes the row's identifier and is what
// do_player_search_dialog finally returns, so two players found in the same room lead to the same
// result.
void add_search_row(const char *text, int32_t room_id)
{
	// An answer may arrive after the dialog has closed. It is dropped here instead of being added
	// to a list that no longer exists.
	if (!dlg_player_search || !player_search_is_active) return;
	add_string_to_list(dlg_player_search, iPLAYER_SEARCH_LIST, text, room_id, true);
}

// ---------------------------------------------------------------- the player information

struct score_record
{
	// score_at fills these fields by position, so their order must stay the same as in its
	// initialiser list.
	uint16_t games_played, wins;
	uint32_t damage_inflicted, damage_received;
	uint16_t points;
	uint32_t numerical_ranking;
};

// Gives the scale for one statistic: set_bar treats best as a full bar and places a mark at
// average.
struct ranking
{
	uint32_t average, best;
};

struct rank_record
{
	// Holds at most 31 characters. rank_at copies one byte less than the size into a zeroed
	// record, so the name ends properly even if the received field is full.
	char top_ranked_player[32];
	ranking points, games_played, wins, damage_inflicted, damage_received;
};

enum
{
	// Distances in bytes between records in the received data, not the sizes of the structs above,
	// which keep just the fields that the dialog shows.
	SCORE_RECORD_SIZE = 48,
	RANK_RECORD_SIZE = 72,
	// Records of the 36 in the packet's order.
	_ranked_score_record = 1,
	// A base, not a single record: the value from game_scoring_types is added to it. The largest
	// value, 14, reaches record 16.
	_ranked_by_game_type_record = 2,
	// The order's records follow the same layout 18 places further on, so overall is 1 and 19, and
	// the by-type bases are 2 and 20. The highest record used is 20 + 14 = 34, which stays within
	// the 36.
	_order_ranked_score_record = 19,
	_order_ranked_by_game_type_record = 20
};

// The statistics are kept in machine order by the room module.
score_record score_at(int32_t record)
{
	// A header of 28 bytes comes first; show_player_info reads the order index, the icon and the
	// colors from it. Record 2 therefore starts at 28 + 2 * 48 = byte 124.
	const uint8_t *at = stats_for_player.scores + 28 + SCORE_RECORD_SIZE * record;
	// The gaps between the offsets are bytes of the record that this dialog does not use. Loading
	// from byte offsets avoids laying a struct over the data and depending on its padding.
	return {load_native16(at), load_native16(at + 2), load_native32(at + 8), load_native32(at + 12), load_native16(at + 20), load_native32(at + 28)};
}

rank_record rank_at(int32_t record)
{
	// Two 32-bit totals come before the records, and show_statistics reads them for the rank line.
	// Record 1 starts at 8 + 72 = byte 80.
	const uint8_t *at = stats_for_player.overall_rank_data + 8 + RANK_RECORD_SIZE * record;
	rank_record rank = {};
	memcpy(rank.top_ranked_player, at, sizeof(rank.top_ranked_player) - 1);
	// The order of this array is the order of the pairs in the data. Each pair takes 8 bytes after
	// the 32-byte name, average first, so wins (field 2) has its average at 48 and its best at 52.
	// Five pairs fill the record: 32 + 40 = 72.
	ranking *const fields[] = {&rank.points, &rank.games_played, &rank.wins, &rank.damage_inflicted, &rank.damage_received};
	for (int32_t field = 0; field < 5; ++field) *fields[field] = ranking{load_native32(at + 32 + 8 * field), load_native32(at + 36 + 8 * field)};
	return rank;
}

struct player_info_dialog_state
{
	uint32_t player_id;
	// True when the player shown is the user of this session. It decides whether the four texts
	// can be edited, whether Cancel is visible and whether OK sends an update.
	bool local;
	// Set once the description has been copied into the edit fields. show_player_info runs again
	// after later passes, and without this mark it would overwrite what the user is typing.
	bool texts_taken;
};

// Both the bar and its mark are fractions of the best value. With value 50, average 100 and best
// 200 the bar stands at 64 and the mark at 128, out of 256.
void set_bar(dialog_data *dialog, int16_t item, uint32_t value, const ranking &rank)
{
	set_status_bar_fraction(dialog, item, metaserver_statistics_fraction(value, rank.best));
	set_status_bar_average_point(dialog, item, metaserver_statistics_fraction(rank.average, rank.best));
}

void show_statistics(dialog_data *dialog, int32_t scoring, bool order_scores)
{
	// Identifier 0 and anything outside the table give -1, which keeps the overall record chosen
	// on the next line. Identifier 3 maps to 4, so the player's record is 2 + 4 = 6 and the
	// order's is 20 + 4 = 24.
	const int32_t by_type = scoring > 0 && scoring < NUMBER_OF_SCORING_IDENTIFIERS ? game_scoring_types[scoring] : -1;
	int32_t record = order_scores ? _order_ranked_score_record : _ranked_score_record;
	if (by_type >= 0) record = (order_scores ? _order_ranked_by_game_type_record : _ranked_by_game_type_record) + by_type;
	const score_record score = score_at(record);
	const rank_record rank = rank_at(record);
	// The first total belongs to the players' ranking and the second, 4 bytes on, to the orders'.
	// It must follow the same choice as the record, or the rank would be set against the wrong
	// total.
	const uint32_t total = load_native32(stats_for_player.overall_rank_data + (order_scores ? 4 : 0));
	set_bar(dialog, iPOINTS_STATUS_CONTROL, score.points, rank.points);
	set_bar(dialog, iWINS_STATUS_CONTROL, score.wins, rank.wins);
	set_bar(dialog, iDAMAGE_INFLICTED_STATUS_CONTROL, score.damage_inflicted, rank.damage_inflicted);
	set_bar(dialog, iDAMAGE_RECEIVED_STATUS_CONTROL, score.damage_received, rank.damage_received);
	set_formatted_text(dialog, iRANK_STATIC_TEXT, _rank_string, {format_integer(score.numerical_ranking), format_integer(total)});
	set_formatted_text(dialog, iPOINTS_STATIC_TEXT, _points_string, {format_integer(score.points)});
	set_formatted_text(dialog, iWINS_STATIC_TEXT, _wins_string, {format_integer(score.wins)});
	set_formatted_text(dialog, iDAMAGE_INFLICTED_STATIC_TEXT, _damage_inflicted_string, {format_integer(score.damage_inflicted)});
	set_formatted_text(dialog, iDAMAGE_RECEIVED_STATIC_TEXT, _damage_received_string, {format_integer(score.damage_received)});
	set_formatted_text(dialog, iGAMES_PLAYED_STATIC_TEXT, _games_played_string, {format_integer(score.games_played)});
	set_formatted_text(dialog, iTOP_RANKED_PLAYER_STATIC_TEXT, _highest_ranked_player_string, {format_text(rank.top_ranked_player)});
}

// The answer into the dialog, after every pass once it has arrived.
void show_player_info(dialog_data *dialog, player_info_dialog_state &state)
{
	bitmap_set_item_enabled(dialog, iSCORING_TAB, true);
	const uint8_t *head = stats_for_player.scores;
	// An index of 0 means that the player has no order. The order name and the checkbox then keep
	// the hidden state that prepare_player_info_dialog gave them.
	const int16_t order_index = int16_t(load_native16(head + 8));
	const int16_t icon_index = int16_t(load_native16(head + 10));
	const int16_t icons = try_and_get_collection_index(METASERVER_PLAYER_ICONS_TAG);
	if (icons != NONE)
	{
		// Static, so the array whose address goes to the dialog item still exists after this
		// function returns.
		static rgb_color colors[2];
		for (int32_t which = 0; which < 2; ++which)
		{
			// The two colors lie 8 bytes apart from byte 12 on and end at byte 28, where the score
			// records begin.
			const uint8_t *color = head + 12 + 8 * which;
			colors[which] = {load_native16(color), load_native16(color + 2), load_native16(color + 4), load_native16(color + 6)};
		}
		set_dialog_bitmap_art(dialog, iPLAYER_ICON, icons, 0, icon_index);
		set_bitmap_item_replacement_colors(dialog, iPLAYER_ICON, colors);
	}
	set_formatted_text(dialog, iLOGIN_NAME, _login_string, {format_text(stats_for_player.login)});
	set_formatted_text(dialog, iPLAYER_NAME, _name_string, {format_text(stats_for_player.name)});
	if (order_index != 0)
	{
		set_formatted_text(dialog, iORDER_NAME, _order_name_string, {format_text(stats_for_player.order_name)});
		bitmap_set_item_visible(dialog, iORDER_NAME, true);
		bitmap_set_item_visible(dialog, iSHOW_ORDER_SCORES_CHECKBOX, true);
	}
	if (!state.texts_taken)
	{
		// The four texts lie one after another in the description, each ended.
		const char *text = stats_for_player.description;
		// Bounds the walk below. After the last byte the pointer stays at the end, so any texts
		// still to come are read as empty and not from beyond the description.
		const char *const end = stats_for_player.description + sizeof(stats_for_player.description);
		for (int16_t item : {iCITY_EDIT, iSTATE_EDIT, iCOUNTRY_EDIT, iPERSONAL_EDIT})
		{
			const size_t length = strnlen(text, size_t(end - text));
			char copy[PLAYER_INFO_DESCRIPTION_SIZE];
			memcpy(copy, text, length);
			copy[length] = 0;
			set_bitmap_dialog_edit_item_text(dialog, item, copy);
			// Steps over the text and its terminator: a city of 5 characters puts the state 6
			// bytes further on, and an empty state moves the pointer by 1.
			text = std::min(end, text + length + 1);
		}
		state.texts_taken = true;
	}
	// With no selection the identifier is NONE, and the maximum turns it into 0, the overall
	// statistics.
	const int32_t scoring = std::max<int32_t>(0, get_string_list_selected_identifier(dialog, iSCORING_TAB));
	// The checkbox counts only for a player with an order.
	const bool order_scores = order_index != 0 && get_checkbox_state(dialog, iSHOW_ORDER_SCORES_CHECKBOX) != 0;
	show_statistics(dialog, scoring, order_scores);
}

// Brings the dialog into a complete empty state before the query is sent. The answer takes some
// passes to arrive, and until then the user sees zeros and empty texts.
void prepare_player_info_dialog(dialog_data *dialog, const player_info_dialog_state &state)
{
	rgb_color label_color;
	get_dialog_color(&label_color, _dialog_color_static_text);
	for (int16_t label : {iCITY_STATIC_TEXT, iSTATE_STATIC_TEXT, iCOUNTRY_STATIC_TEXT, iPERSONAL_STATIC_TEXT})
		set_dialog_static_item_text_appearance(dialog, label, NONE, 0, &label_color, -1);
	for (int16_t edit : {iCITY_EDIT, iSTATE_EDIT, iCOUNTRY_EDIT, iPERSONAL_EDIT})
	{
		// Only the user's own texts can be edited; another player's are shown for reading.
		bitmap_set_item_enabled(dialog, edit, state.local);
		set_bitmap_dialog_edit_item_text(dialog, edit, "");
		// Matches the buffers that do_player_info_dialog reads the texts into when OK is pressed.
		set_bitmap_dialog_edit_item_maximum_length(dialog, edit, MAXIMUM_STRING_LIST_TEXT_LENGTH);
	}
	set_edit_text_flag(dialog, iPERSONAL_EDIT, _allow_text_to_wrap_flag, true);
	set_edit_text_text_format(dialog, iPERSONAL_EDIT, _draw_string_wrap_flag, true);
	bitmap_set_item_visible(dialog, iCANCEL_PLAYER_STATS_BUTTON, state.local);
	// For another player the Cancel button is hidden, so the cancel action has to lead to OK,
	// which in that case just closes the dialog.
	set_dialog_cancel_item(dialog, state.local ? iCANCEL_PLAYER_STATS_BUTTON : iOK_BUTTON);
	set_default_dialog_item(dialog, iOK_BUTTON);
	bitmap_set_item_visible(dialog, iORDER_NAME, false);
	bitmap_set_item_visible(dialog, iSHOW_ORDER_SCORES_CHECKBOX, false);
	// In the order of their identifiers, overall first.
	set_string_list_sorted(dialog, iSCORING_TAB, false);
	append_strings_to_list_with_mask(dialog, iSCORING_TAB, NET_GAME_ABBREVIATED_SCORING_LIST, -1, true);
	select_string_list_by_identifier(dialog, iSCORING_TAB, 0);
	// Stays disabled until the statistics have arrived, because choosing a scoring type has
	// nothing to show before that.
	bitmap_set_item_enabled(dialog, iSCORING_TAB, false);
	set_formatted_text(dialog, iRANK_STATIC_TEXT, _rank_string, {format_integer(0), format_integer(0)});
	set_formatted_text(dialog, iPOINTS_STATIC_TEXT, _points_string, {format_integer(0)});
	set_formatted_text(dialog, iWINS_STATIC_TEXT, _wins_string, {format_integer(0)});
	set_formatted_text(dialog, iDAMAGE_INFLICTED_STATIC_TEXT, _damage_inflicted_string, {format_integer(0)});
	set_formatted_text(dialog, iDAMAGE_RECEIVED_STATIC_TEXT, _damage_received_string, {format_integer(0)});
	set_formatted_text(dialog, iGAMES_PLAYED_STATIC_TEXT, _games_played_string, {format_integer(0)});
	set_formatted_text(dialog, iTOP_RANKED_PLAYER_STATIC_TEXT, _highest_ranked_player_string, {format_text("")});
	for (int16_t bar : {iPOINTS_STATUS_CONTROL, iWINS_STATUS_CONTROL, iDAMAGE_INFLICTED_STATUS_CONTROL, iDAMAGE_RECEIVED_STATUS_CONTROL})
	{
		set_status_bar_fraction(dialog, bar, 0);
		set_status_bar_average_point(dialog, bar, 0);
	}
}

// The rest of the answer is shown after the pass that took it.
void player_info_received(void)
{
	// The pointer is null if the dialog was closed before the answer came. The statistics
	// themselves are filled in by show_player_info once the current pass has ended.
	if (dlg_player_info) bitmap_set_item_enabled(dlg_player_info, iSCORING_TAB, true);
}

// ---------------------------------------------------------------- the preferred games

// The three-state buttons: value 0 (yes) is state 1, 1 (no) state 2, 2 (either) state 0.
int16_t button_state_of(int16_t value) { return value == 0 ? 1 : value == 1 ? 2 : 0; }
// The exact inverse of button_state_of: values 0, 1 and 2 become states 1, 2 and 0 and come back
// unchanged. Any unexpected state counts as either.
int16_t value_of_button_state(int16_t state) { return state == 1 ? 0 : state == 2 ? 1 : 2; }

// Ties a button to the static text that describes its state. The handling code loops over the
// table, so a further three-state button needs a row here and an entry at the same place in the
// value and field arrays of do_preferred_games_dialog.
struct preference_button
{
	int16_t button, text;
	int16_t first_string; // its "either" text; yes and no follow
};
// Alliances, unit trading, enemy visibility, teams.
const preference_button preference_buttons[] = {
	{iALLOW_ALLIES_BUTTON, iALLOW_ALLIES_TEXT, _allies_dont_care_string},
	{iALLOW_UNIT_TRADING_BUTTON, iALLOW_UNIT_TRADING_TEXT, _allies_dont_care_string + 3},
	{iALLOW_ENEMY_VISIBILITY_BUTTON, iALLOW_ENEMY_VISIBILITY_TEXT, _allies_dont_care_string + 9},
	{iALLOW_TEAMS_BUTTON, iALLOW_TEAMS_TEXT, _allies_dont_care_string + 6},
};

// The state is the offset from the button's first string. Unit trading starts at the base string +
// 3, so its state 2 (no) shows base + 5. The clamp keeps an odd state from reaching another
// button's strings.
void show_preference_text(dialog_data *dialog, const preference_button &button)
{
	// State 0 either, 1 yes, 2 no: the strings' order.
	const int16_t state = std::clamp<int16_t>(get_button_control_state(dialog, button.button), 0, 2);
	char text[64];
	set_bitmap_dialog_static_item_text(dialog, button.text, metaserver_string(int16_t(button.first_string + state), text, sizeof(text)));
}

// Offers only the game types that the chosen map supports, or all of them when no map is chosen.
// It reads the map checkbox and the map selection, so both must be set before the call, and a type
// can be selected only after it.
void fill_game_type_list(dialog_data *dialog)
{
	bitmap_empty_list(dialog, iGAME_TYPE_LIST_BOX);
	set_string_list_sorted(dialog, iGAME_TYPE_LIST_BOX, false);
	// A ticked checkbox alone is not enough: until a row is selected there is no map to take flags
	// from, and the full mask is used.
	const bool by_map = get_checkbox_state(dialog, iGAME_MAP_CHECKBOX) != 0 && bitmap_get_listbox_value(dialog, iGAME_MAP_LIST_BOX) != NONE;
	const uint32_t allowed = by_map ? get_entry_point_list_mesh_flags(dialog, iGAME_MAP_LIST_BOX) : 0xffffffffu;
	append_strings_to_list_with_mask(dialog, iGAME_TYPE_LIST_BOX, NET_GAME_SCORING_LIST, int32_t(allowed), false);
}

} // namespace

// ---------------------------------------------------------------- the player search

int32_t do_player_search_dialog(void)
{
	// Returns the room of the chosen player, -1 if the dialog could not be made, or
	// _sub_dialog_room_died when it ended without a choice.
	dialog_data *dialog = new_sub_dialog(PLAYER_SEARCH_DIALOG_TAG, PLAYER_SEARCH_BACKGROUND_TAG, player_search_handler);
	if (!dialog)
	{
		log_message(VAEL_HERE, "could not create player search dialog");
		return -1;
	}
	sub_dialog_scope scope(&dlg_player_search, &player_search_is_active, dialog);
	bitmap_set_item_enabled(dialog, iFIND_BUTTON, false);
	bitmap_set_item_enabled(dialog, iGO_TO_PLAYER_BUTTON, false);
	// A double click on a row reports the Go to button, so it runs through the same case below.
	bitmap_set_listbox_doubleclick_itemhit(dialog, iPLAYER_SEARCH_LIST, iGO_TO_PLAYER_BUTTON);
	set_bitmap_dialog_edit_item_text(dialog, iPLAYER_SEARCH_EDITTEXT, "");
	set_bitmap_dialog_edit_item_maximum_length(dialog, iPLAYER_SEARCH_EDITTEXT, MAXIMUM_PLAYER_NAME_LENGTH);
	set_dialog_focus(dialog, iPLAYER_SEARCH_EDITTEXT);
	set_default_dialog_item(dialog, iFIND_BUTTON);
	set_dialog_cancel_item(dialog, iCANCEL_BUTTON);
	for (;;)
	{
		int16_t hit;
		// Leaves before the hit is looked at, since a choice means nothing once the room is gone.
		if (sub_dialog_pass(dialog, &hit)) return _sub_dialog_room_died;
		switch (hit)
		{
		case iGO_TO_PLAYER_BUTTON:
		{
			const int32_t room = get_string_list_selected_identifier(dialog, iPLAYER_SEARCH_LIST);
			// Without a selected row the break leaves only the switch, and the dialog goes on
			// running.
			if (room == NONE) break;
			log_message(VAEL_HERE, "id is %d\n", int(room));
			return room;
		}
		case iCANCEL_BUTTON: return _sub_dialog_room_died;
		default: break;
		}
		// Checked after each pass, so Find follows the text as it is typed and an empty name
		// cannot be searched for.
		bitmap_set_item_enabled(dialog, iFIND_BUTTON, edit_holds_text(dialog, iPLAYER_SEARCH_EDITTEXT));
	}
}

// ---------------------------------------------------------------- the player information

int16_t metaserver_statistics_fraction(uint32_t value, uint32_t best)
{
	// A best of 0 (nobody scored) leaves the bar empty.
	if (best == 0) return 0;
	// The scale is 256 for a value equal to best: 50 of 200 gives 64. Values above best are
	// possible and are capped at 32767, because 1000 against a best of 1 would give 256000, which
	// does not fit the 16-bit result.
	return int16_t(std::min(double(value) / double(best) * 256.0, 32767.0));
}

int32_t do_player_info_dialog(uint32_t player_id)
{
	// Set before the query goes out, so a received state left from an earlier player cannot be
	// taken for this answer. Every exit puts it back to none.
	player_info_state = _player_info_state_requested;
	dialog_data *dialog = new_sub_dialog(PLAYER_INFO_DIALOG_TAG, PLAYER_INFO_BACKGROUND_TAG);
	if (!dialog)
	{
		log_message(VAEL_HERE, "could not create player info dialog");
		player_info_state = _player_info_state_none;
		return -1;
	}
	int32_t result = 0;
	{
		// Lives in an inner block so that the dialog is disposed and the flag lowered before the
		// state is reset at the end.
		sub_dialog_scope scope(&dlg_player_info, &player_info_is_active, dialog);
		player_info_dialog_state state = {player_id, int32_t(player_id) == get_metaserver_user_id(), false};
		prepare_player_info_dialog(dialog, state);
		// Sent after the scope has raised the activity flag and the fields are prepared, so the
		// answer finds the dialog ready whenever it comes.
		send_player_info_query(player_id);
		for (bool done = false; !done;)
		{
			int16_t hit;
			if (sub_dialog_pass(dialog, &hit))
			{
				result = _sub_dialog_room_died;
				break;
			}
			// Read after the pass, because the pump inside it is what may bring the answer.
			const bool received = player_info_state == _player_info_state_received;
			if (hit == iOK_BUTTON)
			{
				// Before the answer arrives the four fields are still empty. Sending them then
				// would replace the player's stored texts with blanks, so OK just closes the
				// dialog.
				if (state.local && received)
				{
					char texts[4][MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
					const int16_t edits[4] = {iCITY_EDIT, iSTATE_EDIT, iCOUNTRY_EDIT, iPERSONAL_EDIT};
					for (int32_t index = 0; index < 4; ++index) get_bitmap_dialog_edit_item_text(dialog, edits[index], texts[index], sizeof(texts[index]));
					send_player_info_update(texts[0], texts[1], texts[2], texts[3]);
				}
				done = true;
			}
			else if (hit == iCANCEL_PLAYER_STATS_BUTTON) done = true;
			else if (received) show_player_info(dialog, state);
		}
	}
	player_info_state = _player_info_state_none;
	return result;
}

// ---------------------------------------------------------------- the preferred games

game_search_query metaserver_query_from_preferences(void)
{
	// Starts from a query that accepts anything: -1 for no particular type or scoring, and 2
	// (either) for the options. These values are returned as they are when no preferences can be
	// read.
	game_search_query query = {};
	query.s_game_type = -1;
	query.s_game_scoring = -1;
	query.veterans = query.unit_trading = query.teams = query.alliances = query.enemy_visibility = 2;
	const metaserver_parameters *record = read_metaserver_preferences();
	if (!record) return query;
	query.s_game_scoring = record->preferred_scoring;
	query.veterans = record->preferred_veterans;
	query.unit_trading = record->preferred_unit_trading;
	query.teams = record->preferred_teams;
	query.alliances = record->preferred_alliances;
	query.enemy_visibility = record->preferred_enemy_visibility;
	// The names are copied into the query before the record is released, so the result holds no
	// pointer into the preferences.
	strlcpy(query.sz_game_name, record->preferred_game_name, sizeof(query.sz_game_name));
	strlcpy(query.sz_map_name, record->preferred_map_name, sizeof(query.sz_map_name));
	// Pairs with the successful read above. The early return needs no release because it got no
	// record.
	release_metaserver_preferences();
	return query;
}

void do_preferred_games_dialog(void)
{
	const game_search_query query = metaserver_query_from_preferences();
	dialog_data *dialog = new_sub_dialog(PREFERRED_GAMES_DIALOG_TAG, PREFERRED_GAMES_DIALOG_BACKGROUND_TAG);
	if (!dialog)
	{
		log_message(VAEL_HERE, "could not create preferred games dialog");
		return;
	}
	sub_dialog_scope scope(&dlg_pref_games, &game_prefs_is_active, dialog);
	set_default_dialog_item(dialog, iSAVE_BUTTON);
	set_dialog_cancel_item(dialog, iCANCEL_GAME_PREFS_BUTTON);
	// Looked up once for all the buttons. If the collection is missing they keep their own shape
	// and still work.
	const int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	for (const preference_button &button : preference_buttons)
		if (elements != NONE) set_button_control_shape(dialog, button.button, elements, _dialog_elements_sequence_three_state_button);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iGAME_NAME_EDIT_TEXT, 31);
	set_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_EDIT_TEXT, query.sz_game_name);
	select_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_EDIT_TEXT, 0, int32_t(strlen(query.sz_game_name)));
	set_dialog_focus(dialog, iGAME_NAME_EDIT_TEXT);

	// Without a game description there is no current map, and NONE is passed in its place.
	const tag current_map = metaserver_global_context.game_description ? metaserver_global_context.game_description->parameters.scenario_tag : tag(NONE);
	append_entry_points_to_list(dialog, iGAME_MAP_LIST_BOX, 0xffff, current_map, false);
	bool map_chosen = false;
	// The preferences hold the map's name, so the row is found by comparing names. If the map is
	// not in the list, the checkbox stays off, and saving then stores an empty map name.
	if (query.sz_map_name[0])
	{
		char name[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
		for (int16_t row = 0; row < bitmap_get_listbox_row_count(dialog, iGAME_MAP_LIST_BOX); ++row)
			if (get_entry_point_item_name(dialog, iGAME_MAP_LIST_BOX, row, name) && strcmp(name, query.sz_map_name) == 0)
			{
				bitmap_select_list_item(dialog, iGAME_MAP_LIST_BOX, row);
				map_chosen = true;
				break;
			}
	}
	if (!map_chosen) bitmap_clear_selections(dialog, iGAME_MAP_LIST_BOX);
	set_checkbox_state(dialog, iGAME_MAP_CHECKBOX, map_chosen);
	// The list can be used only while its checkbox is ticked; the game type pair below follows the
	// same rule.
	bitmap_set_item_enabled(dialog, iGAME_MAP_LIST_BOX, map_chosen);

	// Has to come after the map is settled, because the map's flags limit the types, and before
	// the stored type is looked up in the list.
	fill_game_type_list(dialog);
	// A stored type that the chosen map does not support is not in the list, so the selection
	// fails and the type counts as not chosen.
	const bool type_chosen = query.s_game_scoring != -1 && select_string_list_by_identifier(dialog, iGAME_TYPE_LIST_BOX, query.s_game_scoring);
	if (!type_chosen) bitmap_clear_selections(dialog, iGAME_TYPE_LIST_BOX);
	set_checkbox_state(dialog, iGAME_TYPE_CHECKBOX, type_chosen);
	bitmap_set_item_enabled(dialog, iGAME_TYPE_LIST_BOX, type_chosen);

	// In the order of preference_buttons, as the loop pairs the two by index. The fields array
	// used on saving must keep the same order.
	const int16_t values[] = {query.alliances, query.unit_trading, query.enemy_visibility, query.teams};
	for (size_t index = 0; index < std::size(preference_buttons); ++index)
	{
		set_button_control_state(dialog, preference_buttons[index].button, button_state_of(values[index]));
		show_preference_text(dialog, preference_buttons[index]);
	}

	for (;;)
	{
		int16_t hit;
		if (sub_dialog_pass(dialog, &hit)) return;
		switch (hit)
		{
		// Switching the checkbox either way clears the map selection, so the type list is refilled
		// with all types until a map is picked.
		case iGAME_MAP_CHECKBOX:
			bitmap_set_item_enabled(dialog, iGAME_MAP_LIST_BOX, get_checkbox_state(dialog, iGAME_MAP_CHECKBOX) != 0);
			bitmap_clear_selections(dialog, iGAME_MAP_LIST_BOX);
			fill_game_type_list(dialog);
			break;
		case iGAME_MAP_LIST_BOX: fill_game_type_list(dialog); break;
		case iGAME_TYPE_CHECKBOX:
			bitmap_set_item_enabled(dialog, iGAME_TYPE_LIST_BOX, get_checkbox_state(dialog, iGAME_TYPE_CHECKBOX) != 0);
			bitmap_clear_selections(dialog, iGAME_TYPE_LIST_BOX);
			break;
		case iALLOW_ALLIES_BUTTON:
		case iALLOW_UNIT_TRADING_BUTTON:
		case iALLOW_ENEMY_VISIBILITY_BUTTON:
		case iALLOW_TEAMS_BUTTON:
			// The hit identifies the row of the table, and only the text next to that button is
			// refreshed. The value itself stays in the button until Save reads it.
			for (const preference_button &button : preference_buttons)
				if (button.button == hit) show_preference_text(dialog, button);
			break;
		case iCANCEL_GAME_PREFS_BUTTON: return;
		case iSAVE_BUTTON:
		{
			game_search_query saved = {};
			get_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_EDIT_TEXT, saved.sz_game_name, sizeof(saved.sz_game_name));
			char map_name[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1] = "";
			// A ticked checkbox with no selected row leaves the name empty, the same as an
			// unticked one.
			if (get_checkbox_state(dialog, iGAME_MAP_CHECKBOX) && get_entry_point_list_selected_name(dialog, iGAME_MAP_LIST_BOX, map_name))
				strlcpy(saved.sz_map_name, map_name, sizeof(saved.sz_map_name));
			const int32_t scoring = get_checkbox_state(dialog, iGAME_TYPE_CHECKBOX) ? get_string_list_selected_identifier(dialog, iGAME_TYPE_LIST_BOX) : NONE;
			saved.s_game_scoring = int16_t(scoring == NONE ? -1 : scoring);
			int16_t *const fields[] = {&saved.alliances, &saved.unit_trading, &saved.enemy_visibility, &saved.teams};
			for (size_t index = 0; index < std::size(preference_buttons); ++index)
				*fields[index] = value_of_button_state(get_button_control_state(dialog, preference_buttons[index].button));
			// The dialog has no button for veterans, so saving sets this to either, whatever the
			// stored preference was.
			saved.veterans = 2;
			set_preferred_game_query(saved);
			// Both calls get the same query: the previous one sets the preferred query directly,
			// and this one writes it to the preferences, from which
			// metaserver_query_from_preferences fills the dialog the next time.
			save_metaserver_preferences(-1, nullptr, &saved);
			return;
		}
		default: break;
		}
	}
}

// ---------------------------------------------------------------- the hooks

namespace
{

// Tests the flags and not the pointers, because the failed join has a flag but no dialog pointer
// here.
bool sub_dialog_open(void)
{
	return join_game_failed_is_active || game_prefs_is_active || player_search_is_active || player_info_is_active;
}

} // namespace

// The lobby reaches the sub-dialogs through these three functions. They may be called at any time,
// also with no sub-dialog open, which is why the first two check the dialog pointer themselves.
void fill_metaserver_sub_dialog_hooks(lobby_dialog_hooks *hooks)
{
	hooks->add_search_row = add_search_row;
	hooks->player_info_received = player_info_received;
	hooks->sub_dialog_open = sub_dialog_open;
}
