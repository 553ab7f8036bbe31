// select_protocol: the protocol selection dialog.
#include "select_protocol.h"

#include <cstdio>
#include <cstring>

#include "collections.h"
#include "connection_manager.h"
#include "cseries.h"
#include "errors.h"
#include "network_session.h"
#include "services_shell.h"
#include "shell_main.h"
#include "tag_files.h"

namespace
{

// The fallback is used only for a null pointer; a string that is found but empty is returned as it
// is. This lets the dialog show readable text when the networking strings are absent.
const char *inmn(int16_t index, const char *fallback)
{
	const char *text = network_get_networking_string(index);
	return text ? text : fallback;
}

// Tags compare as whole four-character values, so case matters and each accepted spelling has to
// be listed.
bool lobby_capable(NMType type) { return type == make_tag("INET") || type == make_tag("Inet") || type == make_tag("inet"); }

// The state one run of the dialog keeps between hits: the kind of play now shown, and what is
// needed to notice the first edit of the appearance.
struct select_protocol_run
{
	dialog_data *dialog;
	int16_t kind;
	// Points at the caller's own record, which is not written until OK, so during the loop it
	// still holds the values the dialog opened with.
	const player_appearance_data *original;
	// Latches at the first real edit and is not cleared again, so the match checkbox is ticked
	// automatically once and the player can untick it afterwards.
	bool appearance_changed;
};

// Overwrites just the fields the dialog edits. The record must be filled beforehand: without an
// icon control the coat of arms keeps the value it came with.
void read_appearance(dialog_data *dialog, player_appearance_data *appearance)
{
	get_bitmap_dialog_edit_item_text(dialog, iPLAYER_NAME, appearance->name, sizeof(appearance->name));
	get_bitmap_dialog_edit_item_text(dialog, iTEAM_NAME, appearance->team_name, sizeof(appearance->team_name));
	if (find_control(dialog, iICON_POPUP)) appearance->coat_of_arms_bitmap_index = get_icon_popup_value(dialog, iICON_POPUP);
	get_color_picker_color(dialog, iPRIMARY_COLOR, &appearance->primary_color);
	get_color_picker_color(dialog, iSECONDARY_COLOR, &appearance->secondary_color);
}

// Passes the primary colour first and the secondary second, as replacement colours for the icons.
// It does nothing in a dialog without the icon control, so callers need no test of their own.
void recolour_icons(dialog_data *dialog, const player_appearance_data &appearance)
{
	if (!find_control(dialog, iICON_POPUP)) return;
	const rgb_color colours[2] = {appearance.primary_color, appearance.secondary_color};
	set_icon_popup_replacement_colors(dialog, iICON_POPUP, colours, 2);
}

// Loads the controls from the record, the reverse of read_appearance. Each length limit is set
// before its text.
void fill_appearance(dialog_data *dialog, const player_appearance_data &appearance)
{
	set_bitmap_dialog_edit_item_maximum_length(dialog, iPLAYER_NAME, MAXIMUM_PLAYER_NAME_LENGTH);
	set_bitmap_dialog_edit_item_text(dialog, iPLAYER_NAME, appearance.name);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iTEAM_NAME, MAXIMUM_PLAYER_NAME_LENGTH);
	set_bitmap_dialog_edit_item_text(dialog, iTEAM_NAME, appearance.team_name);
	const int16_t icons = try_and_get_collection_index(PLAYER_ICON_COLLECTION_TAG);
	// The icon control is set up only if its collection was found and the dialog has the item. The
	// value and the colours come last, after the grid of 9 columns and 7 rows is described.
	if (icons != NONE && find_control(dialog, iICON_POPUP))
	{
		set_icon_popup_control_information(dialog, iICON_POPUP, icons, _sequence_coat_of_arms_icons, _sequence_player_icon_highlight, NONE, 0, 3);
		set_icon_popup_column_count(dialog, iICON_POPUP, 9);
		set_icon_popup_row_count(dialog, iICON_POPUP, 7);
		set_icon_popup_value(dialog, iICON_POPUP, appearance.coat_of_arms_bitmap_index);
		recolour_icons(dialog, appearance);
	}
	set_color_picker_color(dialog, iPRIMARY_COLOR, &appearance.primary_color);
	set_color_picker_color(dialog, iSECONDARY_COLOR, &appearance.secondary_color);
}

// Only the first character is examined, so a single space counts as typed. The buffer of 64
// exceeds the limits of 31 and 15 characters set on the login and password fields.
bool text_typed(dialog_data *dialog, int16_t item)
{
	char text[64];
	get_bitmap_dialog_edit_item_text(dialog, item, text, sizeof(text));
	return text[0] != 0;
}

// The selected module's type (0 for none).
NMType selected_module(dialog_data *dialog)
{
	// Rows carry the module's type as their identifier, stored as a signed 32-bit value; going
	// back through uint32_t restores the same bits. NONE means no row is selected.
	const int32_t selected = get_string_list_selected_identifier(dialog, iPROTOCOL_LIST);
	return selected == NONE ? NMType(0) : NMType(uint32_t(selected));
}

} // namespace

// Runs after each change that can alter the buttons or the visible items, and derives them afresh
// from the fields, the list and the flags. Of the flags it writes only the anonymous one, in the
// lobby case, so callers must update the others before calling.
void sync_dialog(dialog_data *dialog, uint16_t *flags, int16_t protocol_type)
{
	const bool lobby = protocol_type == _use_metaserver;
	const bool lan = protocol_type == _use_lan;
	switch (protocol_type)
	{
	case _use_metaserver:
	{
		const bool password = text_typed(dialog, iPASSWORD_EDITTEXT);
		set_checkbox_state(dialog, iSAVE_PASSWORD_CHECKBOX, (*flags & _save_metaserver_password_flag) != 0);
		// Saving is offered only while there is a password to save. The tick itself follows the
		// flag, not the field.
		bitmap_set_item_enabled(dialog, iSAVE_PASSWORD_CHECKBOX, password);
		set_checkbox_state(dialog, iMATCH_METASERVER_TO_DATA, (*flags & _update_metaserver_player_data_flag) != 0);
		set_bitmap_dialog_static_item_text(dialog, iPROTOCOL_DESCRIPTION, inmn(_orvane_net_description, "The online lobby"));
		// A login name without a password, or the reverse, counts as anonymous: the title becomes
		// "Guest" and the anonymous flag is set. With both typed, the flag is cleared again.
		const bool log_in = text_typed(dialog, iLOGIN_EDITTEXT) && password;
		set_button_control_name(dialog, 1, log_in ? inmn(_login_button_title_index, "Log In") : inmn(_guest_button_title_index, "Guest"));
		bitmap_set_item_enabled(dialog, 1, log_in);
		if (log_in) *flags &= uint16_t(~_anonymous_metaserver_flag);
		else *flags |= _anonymous_metaserver_flag;
		set_radio_button_family(dialog, iUSE_METASERVER_RADIO, iUSE_METASERVER_RADIO, iHIDDEN_PROTOCOL_RADIO);
		break;
	}
	case _use_lan:
	{
		// An empty list leaves the description as it was and disables OK, since there would be no
		// module to return.
		const bool rows = bitmap_get_listbox_row_count(dialog, iPROTOCOL_LIST) > 0;
		if (rows)
		{
			char name[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1] = "";
			int16_t row = 0;
			if (get_list_selected_string(dialog, iPROTOCOL_LIST, name, sizeof(name), &row))
			{
				// The networking string holds a %d and a %s at most; both are ours.
				char text[512];
				const char *format = inmn(_protocol_supports_up_to_n_index, "This protocol supports up to %d players.");
				const char *number = strstr(format, "%d");
				// The number is spliced in as the literal 16 and the module's name appended. With
				// the fallback text and a module called Abc the result is "This protocol supports
				// up to 16 players. Abc". The string is never used as a format itself: if it has
				// no %d, or another percent sign follows it, it is shown as it stands.
				if (number && !strchr(number + 2, '%')) snprintf(text, sizeof(text), "%.*s16%s %s", int(number - format), format, number + 2, name);
				else snprintf(text, sizeof(text), "%s", format);
				set_bitmap_dialog_static_item_text(dialog, iPROTOCOL_DESCRIPTION, text);
			}
			else set_bitmap_dialog_static_item_text(dialog, iPROTOCOL_DESCRIPTION, inmn(_no_information_available_index, "No information available."));
		}
		set_button_control_name(dialog, 1, inmn(_ok_button_index, "OK"));
		bitmap_set_item_enabled(dialog, 1, rows);
		set_radio_button_family(dialog, iUSE_METASERVER_RADIO, iUSE_NETWORK_OPTIONS_RADIO, iHIDDEN_PROTOCOL_RADIO);
		break;
	}
	// Reached with _select_no_module. Neither the description nor button 1 is touched, so what the
	// caller set for them stays, and the code below hides the items of both choices.
	default: set_radio_button_family(dialog, iUSE_METASERVER_RADIO, iUSE_METASERVER_RADIO, iHIDDEN_PROTOCOL_RADIO); break;
	}
	static const int16_t lobby_items[] = {iLOGIN_STATIC_TEXT, iLOGIN_EDITTEXT, iPASSWORD_STATIC_TEXT, iPASSWORD_EDITTEXT, iMATCH_METASERVER_TO_DATA, iSAVE_PASSWORD_CHECKBOX};
	for (int16_t item : lobby_items) bitmap_set_item_visible(dialog, item, lobby);
	bitmap_set_item_visible(dialog, iPROTOCOL_LIST, lan);
	bitmap_set_item_visible(dialog, iPROTOCOLS_LIST_HEADER, lan);
}

// Edits work on a local copy of the flags and on the controls; the appearance, protocol, login and
// password of the caller are written in the OK case alone. The controls must be filled and the
// starting kind chosen before the first sync_dialog, which reads them back.
bool net_select_protocol(player_appearance_data *appearance, NMType *protocol, uint16_t *flags, char *login, char *password)
{
	get_network_session_hooks()->reset_current_metaserver_room_ranked_guess(false);
	if (!tag_file_exists(DIALOG_GROUP_TAG, SELECT_PROTOCOL_ITEM_TAG)) return false;
	dialog_data *dialog = new_dialog(SELECT_PROTOCOL_ITEM_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag);
	if (!dialog) return false;
	// Labels: right-justified with a shadow; the colour pickers' centred.
	for (int16_t label : {int16_t(25), int16_t(24), int16_t(23), int16_t(iLOGIN_STATIC_TEXT), int16_t(iPASSWORD_STATIC_TEXT)})
		set_dialog_static_item_text_appearance(dialog, label, NONE, -1, nullptr, 36);
	for (int16_t label : {21, 20}) set_dialog_static_item_text_appearance(dialog, label, NONE, -1, nullptr, 33);
	const int16_t background = try_and_get_collection_index(NET_SELECT_PROTOCOL_COLLECTION_TAG);
	if (background != NONE)
	{
		set_dialog_background(dialog, background, 0);
		// The choices are latching picture buttons without captions.
		for (int16_t item : {iUSE_METASERVER_RADIO, iUSE_NETWORK_OPTIONS_RADIO, iHIDDEN_PROTOCOL_RADIO})
		{
			// Items 8 to 10 map onto sequences 1 to 3. For iUSE_NETWORK_OPTIONS_RADIO this gives 1
			// + 9 - 8 = 2, _sequence_netmodule_icon, so the two enumerations must keep the same
			// order.
			set_button_control_shape(dialog, item, background, int16_t(_sequence_orvane_net_icon + item - iUSE_METASERVER_RADIO));
			set_button_control_name(dialog, item, "");
		}
	}
	bitmap_set_item_visible(dialog, iHIDDEN_PROTOCOL_RADIO, false);
	set_default_dialog_item(dialog, 1);
	set_dialog_cancel_item(dialog, 2);
	// "Server", as large as Cancel, 12 to its left.
	rectangle2d cancel;
	get_dialog_item_bounds(dialog, 2, &cancel);
	const int16_t width = int16_t(cancel.right - cancel.left);
	// The fields run top, left, bottom, right. With Cancel from 300 to 380 the width is 80, and
	// the new button spans 208 to 288.
	const rectangle2d server = {cancel.top, int16_t(cancel.left - 12 - width), cancel.bottom, int16_t(cancel.left - 12)};
	new_unpressed_control(dialog, DIALOG_BUTTON_TAG, iSERVER, &server, "Server");
	bitmap_set_item_enabled(dialog, iSERVER, false);
	fill_appearance(dialog, *appearance);

	bool lobby_possible = false;
	int16_t modules = 0;
	char name[64];
	NMType type = 0;
	set_string_list_sorted(dialog, iPROTOCOL_LIST, false);
	// The loop ends at the first index without a protocol. The type doubles as the row's
	// identifier, which selected_module and the preselection below rely on.
	for (int16_t index = 0; net_get_indexed_protocol_name(index, name, &type); ++index, ++modules)
	{
		add_string_to_list(dialog, iPROTOCOL_LIST, name, int32_t(type), true);
		if (lobby_capable(type)) lobby_possible = true;
	}
	// Starts on the module used before, or on the first enabled row if that one is no longer
	// listed.
	if (!select_string_list_by_identifier(dialog, iPROTOCOL_LIST, int32_t(*protocol))) select_string_list_first_enabled_item(dialog, iPROTOCOL_LIST);

	uint16_t local_flags = *flags;
	const uint32_t global_flags = get_main_global_flags();
	if (global_flags & _metaserver_only_flag)
	{
		bitmap_set_item_enabled(dialog, iUSE_NETWORK_OPTIONS_RADIO, false);
		bitmap_set_item_enabled(dialog, iHIDDEN_PROTOCOL_RADIO, false);
	}
	if (global_flags & _local_network_only_flag)
	{
		bitmap_set_item_enabled(dialog, iHIDDEN_PROTOCOL_RADIO, false);
		// Clearing the flag as well as disabling the button matters: the starting kind is taken
		// from the flag, and would otherwise be the lobby.
		local_flags &= uint16_t(~_use_metaserver_flag);
		bitmap_set_item_enabled(dialog, iUSE_METASERVER_RADIO, false);
	}
	else if (!lobby_possible)
	{
		local_flags &= uint16_t(~_use_metaserver_flag);
		bitmap_set_item_enabled(dialog, iUSE_METASERVER_RADIO, false);
	}
	else bitmap_set_item_enabled(dialog, iUSE_METASERVER_RADIO, true);
	bitmap_set_item_visible(dialog, iHIDDEN_PROTOCOL_RADIO, false);

	set_bitmap_dialog_edit_item_maximum_length(dialog, iLOGIN_EDITTEXT, MAXIMUM_LOGIN_LENGTH);
	set_bitmap_dialog_edit_item_text(dialog, iLOGIN_EDITTEXT, login);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iPASSWORD_EDITTEXT, MAXIMUM_METASERVER_PASSWORD_LENGTH);
	// A password from the caller is shown only if the save flag is set; otherwise the field starts
	// empty.
	set_bitmap_dialog_edit_item_text(dialog, iPASSWORD_EDITTEXT, (local_flags & _save_metaserver_password_flag) ? password : "");

	select_protocol_run run = {dialog, _select_no_module, appearance, false};
	if (modules > 0)
	{
		run.kind = (local_flags & _use_metaserver_flag) ? _use_metaserver : _use_lan;
		if (run.kind == _use_metaserver)
		{
			set_dialog_focus(dialog, iPASSWORD_EDITTEXT);
			bitmap_set_item_enabled(dialog, iSERVER, true);
		}
	}
	else
	{
		// Set before sync_dialog, whose default case leaves both the description and the button
		// alone.
		set_bitmap_dialog_static_item_text(dialog, iPROTOCOL_DESCRIPTION, inmn(_no_modules_installed_index, "No network protocols are installed."));
		bitmap_set_item_enabled(dialog, 1, false);
	}
	sync_dialog(dialog, &local_flags, run.kind);

	bool result = false, done = false;
	while (!done)
	{
		const int16_t hit = modal_dialog(dialog);
		switch (hit)
		{
		case iPLAYER_NAME:
		case iTEAM_NAME:
		case iICON_POPUP:
		case iPRIMARY_COLOR:
		case iSECONDARY_COLOR:
		{
			// Starting from a copy of the caller's record makes fields the dialog does not edit
			// compare equal below.
			player_appearance_data now = *appearance;
			read_appearance(dialog, &now);
			if (!run.appearance_changed && memcmp(&now, run.original, sizeof(now)) != 0)
			{
				run.appearance_changed = true;
				set_checkbox_state(dialog, iMATCH_METASERVER_TO_DATA, 1);
				local_flags |= _update_metaserver_player_data_flag;
			}
			// Done on every appearance hit, not just the first change, so the icons follow each
			// new colour.
			recolour_icons(dialog, now);
			break;
		}
		case iUSE_METASERVER_RADIO:
			bitmap_set_item_enabled(dialog, iSERVER, true);
			if (get_radio_button_state(dialog, iUSE_METASERVER_RADIO)) local_flags |= _use_metaserver_flag;
			else local_flags &= uint16_t(~_use_metaserver_flag);
			run.kind = _use_metaserver;
			sync_dialog(dialog, &local_flags, run.kind);
			break;
		case iUSE_NETWORK_OPTIONS_RADIO:
		case iHIDDEN_PROTOCOL_RADIO:
			bitmap_set_item_enabled(dialog, iSERVER, false);
			local_flags &= uint16_t(~_use_metaserver_flag);
			run.kind = _use_lan;
			sync_dialog(dialog, &local_flags, run.kind);
			break;
		case iSAVE_PASSWORD_CHECKBOX:
			if (get_checkbox_state(dialog, iSAVE_PASSWORD_CHECKBOX)) local_flags |= _save_metaserver_password_flag;
			else local_flags &= uint16_t(~_save_metaserver_password_flag);
			sync_dialog(dialog, &local_flags, run.kind);
			break;
		case iLOGIN_EDITTEXT:
			// Another login name never keeps the saved password.
			if (local_flags & _save_metaserver_password_flag)
			{
				// Both steps come before sync_dialog, which then finds no password and unticks and
				// disables the save box. Flags 5 (lobby and save) become 1, and the sync adds the
				// anonymous bit, giving 3. With the save flag gone, further typing in the login
				// field does not empty the password again.
				local_flags &= uint16_t(~_save_metaserver_password_flag);
				set_bitmap_dialog_edit_item_text(dialog, iPASSWORD_EDITTEXT, "");
			}
			sync_dialog(dialog, &local_flags, run.kind);
			break;
		case iPASSWORD_EDITTEXT:
		case iPROTOCOL_LIST: sync_dialog(dialog, &local_flags, run.kind); break;
		case iMATCH_METASERVER_TO_DATA:
			if (get_checkbox_state(dialog, iMATCH_METASERVER_TO_DATA)) local_flags |= _update_metaserver_player_data_flag;
			else local_flags &= uint16_t(~_update_metaserver_player_data_flag);
			sync_dialog(dialog, &local_flags, run.kind);
			break;
		case iSERVER:
			// If the switch dialog is declined, this dialog carries on; if it is accepted, the
			// loop ends with the result still false.
			if (open_server_switch_dialog())
			{
				handle_server_switch();
				done = true;
			}
			break;
		case 1:
		{
			read_appearance(dialog, appearance);
			// The extra byte is for the terminator, so the caller's buffers must hold 32 and 16
			// bytes.
			get_bitmap_dialog_edit_item_text(dialog, iLOGIN_EDITTEXT, login, MAXIMUM_LOGIN_LENGTH + 1);
			get_bitmap_dialog_edit_item_text(dialog, iPASSWORD_EDITTEXT, password, MAXIMUM_METASERVER_PASSWORD_LENGTH + 1);
			if (get_checkbox_state(dialog, iMATCH_METASERVER_TO_DATA)) local_flags |= _update_metaserver_player_data_flag;
			else local_flags &= uint16_t(~_update_metaserver_player_data_flag);
			if (run.kind == _use_lan)
			{
				*protocol = selected_module(dialog);
				if (*protocol == 0) log_message(VAEL_HERE, "assert: %s", "(*protocol) != NONE");
				else ProtocolInit(*protocol);
			}
			else if (run.kind == _use_metaserver)
			{
				if (!(local_flags & _use_metaserver_flag)) log_message(VAEL_HERE, "assert: %s", "local_flags & _use_metaserver_flag");
				bool protocol_set = false;
				// For the lobby the list selection is ignored: the first lobby-capable module in
				// index order is initialised and returned.
				for (int16_t index = 0; !protocol_set && net_get_indexed_protocol_name(index, name, &type); ++index)
					if (lobby_capable(type))
					{
						*protocol = type;
						ProtocolInit(type);
						protocol_set = true;
					}
				if (!protocol_set) log_message(VAEL_HERE, "assert: %s", "protocol_set");
			}
			else log_message(VAEL_HERE, "%s", "halt");
			result = true;
			done = true;
			break;
		}
		case 2: done = true; break;
		default: break;
		}
	}
	// The typed password leaves no copy in the dialog's memory.
	set_bitmap_dialog_edit_item_text(dialog, iPASSWORD_EDITTEXT, "");
	dispose_dialog(dialog);
	*flags = local_flags;
	return result;
}
