// network_dialogs: the local-network game dialog and the network error dialog.
//
// The game dialog keeps its protocol configuration as a configuration
// string between passes: each outer pass makes an enumeration configuration
// from it and looks for games; each join or create makes its own
// configuration from it. Its inner loop waits at most three input ticks
// (sleep time 2) so that the network work and the enumeration run even
// while the user does nothing.
#include "network_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections.h"
#include "config_strings.h"
#include "cseries.h"
#include "errors.h"
#include "game_parameters_dialog.h"
#include "input_actions.h"
#include "net_game_descriptions.h"
#include "missing_plugins.h"
#include "network_session.h"
#include "network_setup.h"
#include "pregame_dialog.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

bool no_autohost_dialog(int16_t) { return false; }
bool answer_no(const char *) { return false; }
bool no_parameters_dialog(new_game_data *, net_game_description *, int16_t) { return false; }
// Every slot has a working default that declines. Registration only replaces a slot with a
// non-null function, so the code here calls through the table without checking for null.
const network_dialog_hooks default_network_dialog_hooks = {no_autohost_dialog, answer_no, no_parameters_dialog};

struct network_dialogs_globals_data
{
	network_dialog_hooks hooks;
};
network_dialogs_globals_data network_dialogs_globals = {default_network_dialog_hooks};

// A string of one of the interface's lists, or `fallback` when the list or
// the entry is missing.
const char *list_string(tag subgroup, int16_t index, const char *fallback)
{
	const int16_t list = string_list_tag_to_string_index(subgroup);
	// Both the list and the index are checked before the string is fetched, so a missing or short
	// list gives the fallback caption instead of a read past its end.
	if (list == NONE || index >= count_strings_in_list(list)) return fallback;
	const char *text = get_string_from_list(list, index);
	return text ? text : fallback;
}

const char *networking_string(int16_t index, const char *fallback)
{
	const char *text = network_get_networking_string(index);
	return text ? text : fallback;
}

void show_ok_error(const char *text)
{
	show_network_error(text, networking_string(_ok_button_index, "OK"));
}

// The text of a failure formatted into a networking string holding one %s;
// the reason is substituted here, never used as a format.
void show_formatted_error(int16_t format_index, const char *fallback, const char *reason)
{
	const char *format = networking_string(format_index, fallback);
	char text[1024];
	const char *at = strstr(format, "%s");
	// The text is split around the %s by hand. With "Could not create the game: %s" the first 27
	// characters are copied, then the reason, then whatever follows. A format without %s, or with
	// another % after it, is dropped and the reason is shown alone.
	if (at && !strstr(at + 2, "%")) snprintf(text, sizeof(text), "%.*s%s%s", int(at - format), format, reason, at + 2);
	else snprintf(text, sizeof(text), "%s", reason);
	show_ok_error(text);
}

bool tcp_protocol(NMType protocol) { return protocol == kTCPIPModuleType; }

bool join_mode(dialog_data *dialog) { return get_radio_button_state(dialog, iJOIN_GAME_TCP_RADIO_BUTTON) != 0; }
bool host_mode(dialog_data *dialog) { return get_radio_button_state(dialog, iHOST_GAME_TCP_RADIO_BUTTON) != 0; }

void enable_join_button(dialog_data *dialog, NMType protocol)
{
	bitmap_set_item_enabled(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, should_enable_create_join_button(dialog, protocol));
}

// The rows of the game list can be chosen only while joining from the list.
void enable_game_rows(dialog_data *dialog, bool enabled)
{
	const int16_t rows = bitmap_get_listbox_row_count(dialog, iGAMES_TCP_LIST_BOX);
	for (int16_t row = 0; row < rows; ++row) bitmap_set_row_enabled(dialog, iGAMES_TCP_LIST_BOX, row, enabled);
}

void set_host_items_visible(dialog_data *dialog, bool visible)
{
	static const int16_t items[] = {iGAME_NAME_TCP_EDIT_TEXT, iGAME_NAME_TCP_STATIC_TEXT, iPASSWORD_TCP_STATIC_TEXT, iPASSWORD_TCP_EDIT_TEXT,
		iPORT_TCP_EDIT_TEXT, iCREATE_GAME_TCP_STATIC_TEXT, iPORT_TCP_STATIC_TEXT};
	for (int16_t item : items) bitmap_set_item_visible(dialog, item, visible);
}

// The address field follows the checkbox, while the checkbox itself and its label are always shown
// in this mode. show_host_mode is the counterpart and must undo each item set here.
void show_join_mode(dialog_data *dialog)
{
	set_button_control_name(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, list_string(INTERNAL_NETWORK_INTERFACE_STRINGS, _join_game_string, "Join"));
	set_host_items_visible(dialog, false);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX, true);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_STATIC_TEXT, true);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, get_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX) != 0);
	bitmap_set_item_enabled(dialog, iGAMES_TCP_LIST_BOX, true);
}

void show_host_mode(dialog_data *dialog)
{
	set_button_control_name(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, key_down(_key_shift) ? "Autohost" : "Create");
	set_host_items_visible(dialog, true);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX, false);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_STATIC_TEXT, false);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, false);
	// Clearing the box here means that a later return to join mode finds it off and keeps the
	// address field hidden.
	set_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX, 0);
	bitmap_set_item_enabled(dialog, iGAMES_TCP_LIST_BOX, false);
}

bool replace_port(char *configuration, uint16_t port)
{
	// A 16-bit port has at most five digits, so eight bytes hold it with its terminator.
	char digits[8];
	snprintf(digits, sizeof(digits), "%u", unsigned(port));
	return replace_keyword(configuration, "IPport", digits);
}

// Returns null on failure. Otherwise the caller owns the configuration and must release it with
// ProtocolDisposeConfig.
ProtocolConfig *config_from_string(NMType protocol, const char *configuration)
{
	ProtocolConfig *config = nullptr;
	if (ProtocolCreateConfig(protocol, GAME_IDENTIFIER, "", nullptr, 0, configuration, &config) != kNMNoError) return nullptr;
	return config;
}

// The join that may ask for a password once; the failure shown.
bool join_with_password_retry(net_game_data *game, ProtocolConfig *config, const char *player_name, const void *player_data, int16_t player_data_size)
{
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	// The first try uses an empty password, so games without one never raise a question.
	if (join_game(game, config, player_name, "", player_data, player_data_size, reason, false)) return true;
	const char *needs_password = get_internal_network_string(_game_requires_password_index);
	// The need for a password is recognised by comparing the refusal text with the session's own
	// string. Both must come from the same string entry, or the user is never asked and just sees
	// the refusal.
	if (needs_password && strcmp(reason, needs_password) == 0)
	{
		char password[NETGAME_PASSWORD_LENGTH] = "";
		const bool given = get_network_session_hooks()->query_for_game_password(password);
		// The hook fills the buffer, so its last byte is forced to zero before it is used as a
		// string.
		password[sizeof(password) - 1] = 0;
		if (given)
		{
			// Emptied so that the error shown below is the second refusal's. When the user
			// declines to give a password, the first reason is still in place and is shown
			// instead.
			reason[0] = 0;
			const bool joined = join_game(game, config, player_name, password, player_data, player_data_size, reason, false);
			memset(password, 0, sizeof(password));
			if (joined) return true;
		}
	}
	show_ok_error(reason);
	return false;
}

// The state of one create_or_join_game call, shared by its helpers. The pointers are borrowed from
// the caller, except for the dialog and the enumeration, which that function makes and releases.
struct game_dialog_run
{
	dialog_data *dialog;
	NMType protocol;
	net_game_data *game;
	const char *player_name;
	// The caller's buffers, not copies: create_from_dialog writes the typed name and password into
	// them, so they need room for NETGAME_NAME_LENGTH and NETGAME_PASSWORD_LENGTH bytes.
	char *default_game_name;
	char *default_password;
	const void *player_data;
	int16_t player_data_size;
	// Outlives the outer passes, so a port or address typed in one pass is still in force in the
	// next enumeration and create.
	char configuration[MAXIMUM_CONFIGURATION_STRING_LENGTH + 1];
	// Valid during one outer pass only. It is null when the configuration could not be made, so
	// users check it first.
	ProtocolConfig *enumeration;
	bool tcp; // the TCP/IP dialog with its join and host modes
	bool autohost_on;
};

// Item 1 in host mode: true once the game is created and joined.
bool create_from_dialog(game_dialog_run *run)
{
	dialog_data *dialog = run->dialog;
	// The button is disabled whenever this test fails, so arriving here anyway counts as a broken
	// invariant and ends the program.
	if (!should_enable_create_join_button(dialog, run->protocol))
	{
		log_message(VAEL_HERE, "%s", "Created game when shouldn't be able to do so.");
		exit(1);
	}
	get_bitmap_dialog_edit_item_text(dialog, iPASSWORD_TCP_EDIT_TEXT, run->default_password, NETGAME_PASSWORD_LENGTH);
	get_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_TCP_EDIT_TEXT, run->default_game_name, NETGAME_NAME_LENGTH);
	ProtocolConfig *config = nullptr;
	// A name the token writer refuses leaves config null, which shows the error and returns false.
	// The caller's loop then keeps the dialog open for another try.
	if (replace_keyword(run->configuration, "gameName", run->default_game_name)) config = config_from_string(run->protocol, run->configuration);
	if (!config)
	{
		show_ok_error(networking_string(_unable_to_get_config_index, "The network settings could not be read."));
		return false;
	}
	run->autohost_on = false;
	bool cancelled = false;
	// Shift is read again at this moment and the button's caption is not consulted. The autohost
	// dialog runs before anything is created, so cancelling it leaves no game behind.
	if (key_down(_key_shift))
	{
		run->autohost_on = true;
		cancelled = !network_dialogs_globals.hooks.open_autohost_dialog(_called_from_local_dialog);
	}
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	bool joined = false;
	if (!cancelled && create_game(run->game, config, run->default_password, true, reason))
	{
		// Hosting takes two steps: the game is created from the configuration, then the local
		// player joins it like any other. This join passes no configuration, since the game is the
		// machine's own, and uses the password just set.
		joined = join_game(run->game, nullptr, run->player_name, run->default_password, run->player_data, run->player_data_size, reason, true);
		if (!joined) show_ok_error(reason);
	}
	else if (cancelled)
	{
		run->autohost_on = false;
		set_dialog_dirty(dialog);
	}
	else show_formatted_error(_create_game_failed_with_formatting_index, "Could not create the game: %s", reason);
	ProtocolDisposeConfig(config);
	// The global flag is written on every outcome that gets this far, so a failed or cancelled
	// attempt also clears a value left by an earlier game.
	network_flags.autohost_on = joined && run->autohost_on;
	return joined;
}

// Item 1 in join mode (or any protocol's join from the list).
bool join_from_dialog(game_dialog_run *run)
{
	dialog_data *dialog = run->dialog;
	ProtocolConfig *config = nullptr;
	// Tells who releases the configuration: one made from a typed address belongs to this
	// function, while the enumeration's belongs to the outer pass.
	bool own_config = false;
	if (run->tcp && get_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX))
	{
		char address[256];
		get_bitmap_dialog_edit_item_text(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, address, sizeof(address));
		uint16_t port = WELLKNOWN_VAEL_PORT;
		char string[MAXIMUM_CONFIGURATION_STRING_LENGTH + 1];
		// The edits go into a copy, so a failed join by address does not change the configuration
		// that later passes use to look for games.
		strlcpy(string, run->configuration, sizeof(string));
		// The port comes from the typed address alone: "somehost:5000" sets IPport to 5000,
		// "somehost" sets the well-known port, and "somehost:0" is refused. A port typed in the
		// separate port field is overridden here.
		const bool usable = address_port(address, WELLKNOWN_VAEL_PORT, &port) && replace_keyword(string, "IPaddr", address) &&
			replace_port(string, port) && replace_keyword(string, "gameName", "");
		if (usable)
		{
			// Saved before the join is tried, so a host that refuses or does not answer is still
			// offered the next time the checkbox is ticked.
			if (networking_preferences *record = read_networking_preferences())
			{
				strlcpy(record->last_host, address, sizeof(record->last_host));
				write_networking_preferences();
			}
			config = config_from_string(run->protocol, string);
		}
		if (!config)
		{
			show_ok_error(networking_string(_unable_to_get_config_index, "The network settings could not be read."));
			return false;
		}
		own_config = true;
	}
	else
	{
		const int32_t selected = get_string_list_selected_identifier(dialog, iGAMES_TCP_LIST_BOX);
		// With nothing to join the function returns without a message, and the dialog starts a new
		// pass.
		if (selected == NONE || !run->enumeration) return false;
		// Binding points the running enumeration's own configuration at the chosen game, so that
		// configuration serves for the join and no second one is made.
		if (ProtocolBindEnumerationToConfig(run->enumeration, uint32_t(selected)) != kNMNoError) return false;
		config = run->enumeration;
	}
	const bool joined = join_with_password_retry(run->game, config, run->player_name, run->player_data, run->player_data_size);
	// Releasing the enumeration here as well would free it twice, because the outer pass disposes
	// it after this returns.
	if (own_config) ProtocolDisposeConfig(config);
	return joined;
}

void open_game_dialog_items(game_dialog_run *run)
{
	dialog_data *dialog = run->dialog;
	set_default_dialog_item(dialog, iCREATE_JOIN_GAME_TCP_BUTTON);
	set_dialog_cancel_item(dialog, iCANCEL_TCP_BUTTON);
	// A double click on a game is reported as item 1, so it takes the same path as pressing Join.
	bitmap_set_listbox_doubleclick_itemhit(dialog, iGAMES_TCP_LIST_BOX, iCREATE_JOIN_GAME_TCP_BUTTON);
	set_string_list_sorted(dialog, iGAMES_TCP_LIST_BOX, false);
	// One less than the buffer size, which leaves room for the terminator when the text is read
	// back.
	set_bitmap_dialog_edit_item_maximum_length(dialog, iGAME_NAME_TCP_EDIT_TEXT, NETGAME_NAME_LENGTH - 1);
	set_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_TCP_EDIT_TEXT, run->default_game_name);
	// The remaining items and the background belong to the TCP/IP dialog, so the plain game dialog
	// stops here.
	if (!run->tcp) return;
	set_radio_button_family(dialog, iJOIN_GAME_TCP_RADIO_BUTTON, iJOIN_GAME_TCP_RADIO_BUTTON, iHOST_GAME_TCP_RADIO_BUTTON);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iPASSWORD_TCP_EDIT_TEXT, NETGAME_PASSWORD_LENGTH - 1);
	set_bitmap_dialog_edit_item_text(dialog, iPASSWORD_TCP_EDIT_TEXT, run->default_password);
	select_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_TCP_EDIT_TEXT, 0, int32_t(strlen(run->default_game_name)));
	set_dialog_focus(dialog, iGAME_NAME_TCP_EDIT_TEXT);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, 255);
	set_bitmap_dialog_edit_item_text(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, "");
	set_host_items_visible(dialog, false);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_STATIC_TEXT, true);
	const int16_t background = try_and_get_collection_index(INTERNET_DIALOG_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
}

// The first outer pass of a protocol with its own dialog: the address and
// port items take the configuration's values.
void fill_address_items(game_dialog_run *run)
{
	dialog_data *dialog = run->dialog;
	char value[256] = "";
	int32_t room = sizeof(value);
	if (get_token(run->configuration, "IPaddr", _token_string, value, &room)) set_bitmap_dialog_edit_item_text(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, value);
	int32_t port = 0;
	// get_token takes the room by address, so it is set again before each call, here to the four
	// bytes of the port.
	room = 4;
	if (get_token(run->configuration, "IPport", _token_decimal, &port, &room))
	{
		snprintf(value, sizeof(value), "%d", int(port));
		set_bitmap_dialog_edit_item_text(dialog, iPORT_TCP_EDIT_TEXT, value);
	}
	set_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX, 0);
	bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, false);
}

// A TCP/IP item other than 1 and 2.
void handle_tcp_item(game_dialog_run *run, int16_t hit)
{
	dialog_data *dialog = run->dialog;
	char text[256];
	switch (hit)
	{
	case iJOIN_GAME_TCP_RADIO_BUTTON:
	case iHOST_GAME_TCP_RADIO_BUTTON:
		set_radio_button_family(dialog, iJOIN_GAME_TCP_RADIO_BUTTON, hit, iHOST_GAME_TCP_RADIO_BUTTON);
		if (hit == iJOIN_GAME_TCP_RADIO_BUTTON) show_join_mode(dialog);
		else show_host_mode(dialog);
		break;
	case iPORT_TCP_EDIT_TEXT:
	{
		get_bitmap_dialog_edit_item_text(dialog, iPORT_TCP_EDIT_TEXT, text, sizeof(text));
		char *end = nullptr;
		const unsigned long port = strtoul(text, &end, 10);
		// Only text that is wholly a number from 1 to 65535 is taken. "80x", "0" and "70000" leave
		// the previous port in the configuration, so a half-typed value does no harm.
		if (end != text && !*end && port > 0 && port <= 65535) replace_port(run->configuration, uint16_t(port));
		set_default_dialog_item(dialog, iCREATE_JOIN_GAME_TCP_BUTTON);
		break;
	}
	case iJOIN_BY_ADDRESS_TCP_CHECKBOX:
	{
		const bool by_address = get_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX) != 0;
		// Listed games and a typed address exclude each other: ticking the box disables the rows,
		// drops the selection and offers the last host, and unticking it enables the rows and
		// selects the first one.
		enable_game_rows(dialog, !by_address);
		if (by_address)
		{
			bitmap_clear_selections(dialog, iGAMES_TCP_LIST_BOX);
			const networking_preferences *record = read_networking_preferences();
			set_bitmap_dialog_edit_item_text(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, record ? record->last_host : "");
		}
		else select_string_list_first_enabled_item(dialog, iGAMES_TCP_LIST_BOX);
		bitmap_set_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, by_address);
		break;
	}
	case iJOIN_BY_ADDRESS_TCP_EDIT_TEXT:
	{
		get_bitmap_dialog_edit_item_text(dialog, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, text, sizeof(text));
		uint16_t port = 0;
		const char *colon = strrchr(text, ':');
		// The colon is tested first because address_port also succeeds without one, giving the
		// well-known port, which would overwrite a port the user had set in the port field.
		if (colon && address_port(text, WELLKNOWN_VAEL_PORT, &port)) replace_port(run->configuration, port);
		replace_keyword(run->configuration, "IPaddr", text);
		break;
	}
	case iPASSWORD_TCP_EDIT_TEXT: set_default_dialog_item(dialog, iCREATE_JOIN_GAME_TCP_BUTTON); break;
	default: break;
	}
}

} // namespace

// Outside TCP/IP a selected game is required. Joining over TCP/IP also accepts a ticked address
// box, whose text is checked only when the join is made. Hosting needs a valid name and a program
// not limited to being a client.
bool should_enable_create_join_button(dialog_data *dialog, NMType protocol)
{
	const bool selected = get_string_list_selected_identifier(dialog, iGAMES_TCP_LIST_BOX) != NONE;
	if (!tcp_protocol(protocol)) return selected;
	if (join_mode(dialog)) return selected || get_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX) != 0;
	char name[NETGAME_NAME_LENGTH];
	get_bitmap_dialog_edit_item_text(dialog, iGAME_NAME_TCP_EDIT_TEXT, name, sizeof(name));
	return valid_netgame_name(name) && !(get_main_global_flags() & _network_client_only_flag);
}

void game_callback(void *user_data, uint32_t command, const NMEnumerationItem *item)
{
	const lookup_data_for_callback *lookup = static_cast<const lookup_data_for_callback *>(user_data);
	dialog_data *dialog = lookup->dialog;
	// Taken before the list changes, because deleting or re-adding a row can lose the selection.
	const int32_t selected = get_string_list_selected_identifier(dialog, lookup->list_item);
	switch (command)
	{
	case kNMEnumAdd:
		if (!item) break;
		// An announcement may concern a game already listed, so its old row goes first. If game 7
		// is selected and announced again under a new name, its row is replaced and the end of
		// this function selects 7 again.
		delete_string_by_id(dialog, lookup->list_item, int32_t(item->id));
		// A game found while the address box is ticked is added as a disabled row, matching what
		// enable_game_rows did to the others. The box is looked at only for TCP/IP.
		add_string_to_list(dialog, lookup->list_item, item->name ? item->name : "", int32_t(item->id),
			!tcp_protocol(lookup->protocol) || !get_checkbox_state(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX));
		break;
	case kNMEnumDelete:
		if (item) delete_string_by_id(dialog, lookup->list_item, int32_t(item->id));
		break;
	case kNMEnumClear: bitmap_empty_list(dialog, lookup->list_item); break;
	default: break;
	}
	if (selected != NONE)
	{
		select_string_list_by_identifier(dialog, lookup->list_item, selected);
		bitmap_set_item_enabled(dialog, lookup->join_item, should_enable_create_join_button(dialog, lookup->protocol));
	}
}

bool create_or_join_game(NMType protocol, net_game_data *game, const char *player_name, char *default_game_name, char *default_password,
	const void *player_data, int16_t player_data_size)
{
	// The protocol's value doubles as a dialog tag: a protocol with a dialog of its own gets it,
	// and the others share the plain one. The join and host modes need both the TCP/IP protocol
	// and its own dialog.
	const tag own = tag(protocol);
	const tag dialog_tag = tag_file_exists(DIALOG_GROUP_TAG, own) ? own : SELECT_GAME_ITEM_TAG;
	const bool tcp = tcp_protocol(protocol) && dialog_tag == INTERNET_DIALOG_TAG;
	dialog_data *dialog = new_dialog(dialog_tag, nullptr, nullptr, 2, _dialog_is_centered_flag);
	if (!dialog) return false;
	game_dialog_run run = {};
	run.dialog = dialog;
	run.tcp = tcp;
	run.protocol = protocol;
	run.game = game;
	run.player_name = player_name;
	run.default_game_name = default_game_name;
	run.default_password = default_password;
	run.player_data = player_data;
	run.player_data_size = player_data_size;
	open_game_dialog_items(&run);

	ProtocolConfig *initial = nullptr;
	// This configuration exists only to obtain the protocol's default string and is released at
	// once. Each later configuration is built from the string.
	if (ProtocolCreateConfig(protocol, GAME_IDENTIFIER, default_game_name, nullptr, 0, nullptr, &initial) == kNMNoError)
	{
		ProtocolGetConfigString(initial, run.configuration, int16_t(sizeof(run.configuration)));
		ProtocolDisposeConfig(initial);
	}
	if (tcp)
	{
		replace_port(run.configuration, WELLKNOWN_VAEL_PORT);
		// The game talks over streams only, as every other configuration it makes
		// (create_config_for_internet); a host refuses a client that asks for more.
		replace_keyword(run.configuration, "mode", "2");
	}
	set_button_control_name(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, list_string(INTERNAL_NETWORK_INTERFACE_STRINGS, _join_game_string, "Join"));

	// The enumeration keeps a pointer to this local, which is sound because each pass ends its
	// enumeration before the function can return.
	lookup_data_for_callback lookup = {dialog, iGAMES_TCP_LIST_BOX, iCREATE_JOIN_GAME_TCP_BUTTON, protocol};
	bool joined = false, cancelled = false, first_pass = true;
	while (!joined && !cancelled)
	{
		// Rows left by the previous pass belong to an enumeration that has ended, so they go
		// before the new one reports its games.
		bitmap_empty_list(dialog, iGAMES_TCP_LIST_BOX);
		run.enumeration = config_from_string(protocol, run.configuration);
		// Failing to start is only logged, since hosting and joining by address do not need the
		// list.
		if (run.enumeration && ProtocolStartEnumeration(run.enumeration, game_callback, &lookup, true) != kNMNoError)
			log_message(VAEL_HERE, "%s", "the games on the local network cannot be looked for");
		// Done once, so a pass that follows a failed attempt keeps what the user typed.
		if (first_pass && tcp) fill_address_items(&run);
		first_pass = false;
		enable_join_button(dialog, protocol);
		int16_t hit;
		do
		{
			hit = modal_dialog(dialog);
			if (tcp)
			{
				if (hit == iJOIN_GAME_TCP_RADIO_BUTTON || hit == iHOST_GAME_TCP_RADIO_BUTTON || hit == iJOIN_BY_ADDRESS_TCP_CHECKBOX ||
					hit == iJOIN_BY_ADDRESS_TCP_EDIT_TEXT || hit == iPORT_TCP_EDIT_TEXT || hit == iPASSWORD_TCP_EDIT_TEXT)
					handle_tcp_item(&run, hit);
				if (!join_mode(dialog) && !host_mode(dialog)) log_message(VAEL_HERE, "halt: %s", "not joining or creating game?");
				// The caption follows the Shift key while the user waits in host mode.
				else if (host_mode(dialog)) set_button_control_name(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, key_down(_key_shift) ? "Autohost" : "Create");
			}
			// Refreshed on every turn because typing in the game name has no handler of its own,
			// and in host mode the name decides whether the button is enabled.
			enable_join_button(dialog, protocol);
			set_dialog_dirty(dialog);
			network_vael_net_process();
			if (run.enumeration) ProtocolIdleEnumeration(run.enumeration);
		} while (hit != iCREATE_JOIN_GAME_TCP_BUTTON && hit != iCANCEL_TCP_BUTTON);

		// A failed create or join leaves both flags false, so the outer loop starts again with a
		// fresh enumeration. Only success or Cancel leaves it.
		if (hit == iCANCEL_TCP_BUTTON) cancelled = true;
		else if (tcp && host_mode(dialog)) joined = create_from_dialog(&run);
		else joined = join_from_dialog(&run);
		// Must come after the join, which may be using this very configuration, and before the
		// next pass overwrites the pointer.
		if (run.enumeration)
		{
			ProtocolEndEnumeration(run.enumeration);
			ProtocolDisposeConfig(run.enumeration);
			run.enumeration = nullptr;
		}
	}
	dispose_dialog(dialog);
	return joined;
}

void show_network_error(const char *text, const char *button_name)
{
	// Without the dialog's tag file the error goes to the log, so a failure still leaves a trace.
	if (!tag_file_exists(DIALOG_GROUP_TAG, NETWORK_ERROR_DIALOG_TAG))
	{
		log_message(VAEL_HERE, "network error: %s", text ? text : "");
		return;
	}
	dialog_data *dialog = new_dialog(NETWORK_ERROR_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return;
	const int16_t background = try_and_get_collection_index(NETWORK_ERROR_DIALOG_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	set_bitmap_dialog_static_item_text(dialog, 1, text ? text : "");
	set_button_control_name(dialog, 2, button_name ? button_name : "OK");
	// The single button is both the default and the cancel item, so confirming and cancelling both
	// close the dialog.
	set_default_dialog_item(dialog, 2);
	set_dialog_cancel_item(dialog, 2);
	int16_t hit;
	do hit = modal_dialog(dialog);
	while (hit != 2 && hit != NONE);
	dispose_dialog(dialog);
}

namespace
{

void show_missing_plugins_for_shell(const missing_plugin_info *missing, int32_t count, int16_t called_from)
{
	// The count is limited before it is narrowed to 16 bits: 70000 becomes 64 instead of wrapping.
	// The dialog's result is dropped because this shell slot returns nothing.
	run_missing_plugins_dialog(missing, int16_t(count < MAXIMUM_MISSING_PLUGINS ? count : int32_t(MAXIMUM_MISSING_PLUGINS)), called_from);
}

} // namespace

bool address_port(const char *address, uint16_t fallback, uint16_t *port)
{
	const char *colon = strrchr(address, ':');
	if (!colon)
	{
		*port = fallback;
		return true;
	}
	char *end = nullptr;
	const unsigned long value = strtoul(colon + 1, &end, 10);
	// The port must fill the rest of the text: "host:80" gives 80, while "host:", "host:80x" and
	// "host:65536" fail. On failure *port is left untouched.
	if (end == colon + 1 || *end || value == 0 || value > 65535) return false;
	*port = uint16_t(value);
	return true;
}

void register_network_dialog_hooks(const network_dialog_hooks *hooks)
{
	network_dialog_hooks &table = network_dialogs_globals.hooks;
	// Passing null restores all the defaults. A null slot inside a table leaves the current entry
	// alone, so several layers can each register just their own functions.
	if (!hooks)
	{
		table = default_network_dialog_hooks;
		return;
	}
	if (hooks->open_autohost_dialog) table.open_autohost_dialog = hooks->open_autohost_dialog;
	if (hooks->query) table.query = hooks->query;
	if (hooks->netgame_parameters_dialog) table.netgame_parameters_dialog = hooks->netgame_parameters_dialog;
}

const network_dialog_hooks *get_network_dialog_hooks(void) { return &network_dialogs_globals.hooks; }

bool network_dialog_query(const char *text)
{
	return network_dialogs_globals.hooks.query(text);
}

bool network_dialog_parameters(new_game_data *data, net_game_description *description, int16_t called_from)
{
	return network_dialogs_globals.hooks.netgame_parameters_dialog(data, description, called_from);
}

void register_network_dialogs(void)
{
	// Zeroed first, so the slots this module does not provide are null and not stray values. The
	// shell's table below is prepared the same way.
	network_session_hooks hooks = {};
	hooks.create_or_join_game = create_or_join_game;
	hooks.show_network_error = show_network_error;
	register_network_session_hooks(&hooks);
	register_pregame_dialog_hooks();
	register_netgame_parameters_dialog();
	shell_network_hooks shell = {};
	shell.open_missing_plugins_dialog = show_missing_plugins_for_shell;
	shell.setup_network_game = setup_network_game_from_menu;
	register_shell_network_hooks(&shell);
}
