// network_dialog_slots: the session's slots into the open pregame or
// endgame dialog.
#include "network_dialog_slots.h"

#include "chat_back_log.h"
#include "errors.h"
#include "network_session.h"

namespace
{

// The argument is ignored: whatever changed, the whole list is rebuilt from the session's player
// table.
void slot_update_player_list(int16_t)
{
	if (dialog_data *dialog = network_configure_dialog()) fill_network_player_list(dialog);
}

void slot_remove_player_row(uint32_t player_id)
{
	if (dialog_data *dialog = network_configure_dialog()) delete_player_from_list_by_id(dialog, _network_dialog_player_list_item, player_id);
}

void slot_set_item_enabled(int16_t item, bool enabled)
{
	if (dialog_data *dialog = network_configure_dialog()) bitmap_set_item_enabled(dialog, item, enabled);
}

void slot_add_chat_line(int16_t kind, const char *name, const rgb_color *color, const char *text, bool own)
{
	// Logging comes before the dialog lookup, so the line is logged even when no dialog is open to
	// show it.
	log_received_chat_line(name, text);
	if (dialog_data *dialog = network_configure_dialog())
		add_chat_text_full(dialog, _network_dialog_chat_list_item, kind, name, color, text, own);
}

void slot_clear_player_selection(void)
{
	if (dialog_data *dialog = network_configure_dialog()) bitmap_clear_selections(dialog, _network_dialog_player_list_item);
}

// The back log hands each stored line here, with the dialog travelling as the untyped context.
// Calling the list directly instead of going through slot_add_chat_line keeps replayed lines out
// of the log, and they are passed as not the user's own.
void add_back_log_line(void *context, const chat_entry_record *line)
{
	add_chat_text_full(static_cast<dialog_data *>(context), _network_dialog_chat_list_item, line->type, line->name, &line->player_color,
		line->text, false);
}

} // namespace

void log_received_chat_line(const char *name, const char *text)
{
	if (dialog_logging_is_on()) log_message(nullptr, 0, "chat '%s': %s", name ? name : "", text ? text : "");
}

dialog_data *network_configure_dialog(void)
{
	return static_cast<dialog_data *>(vael_net_globals.configure_dialog);
}

void fill_network_player_list(dialog_data *dialog)
{
	// Without this clear, a refresh would add every player a second time. The rows go in under the
	// player's unique identifier, the id that slot_remove_player_row later deletes by.
	clear_player_list(dialog, _network_dialog_player_list_item);
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		const new_player_data &player = vael_net_globals.players[index];
		add_player_to_list(dialog, _network_dialog_player_list_item, &player, _player_show_nothing, player.unique_identifier, NONE, true);
	}
}

void fill_network_chat_list_from_back_log(dialog_data *dialog)
{
	add_chat_text_from_back_log(add_back_log_line, dialog);
}

chat_selection network_chat_selection(dialog_data *dialog)
{
	chat_selection selection = {chat_selection::_nothing_selected, -1, false};
	// The lock is read before the row, so a caller learns of it even when no row is selected and
	// the result stays "nothing selected" with identifier -1.
	selection.locked = player_list_selection_is_locked(dialog, _network_dialog_player_list_item);
	int16_t row = 0;
	if (!bitmap_get_listbox_selected_rows(dialog, _network_dialog_player_list_item, &row)) return selection;
	uint32_t captain = 0;
	// A team row is identified by its captain's id and a player row by its own id, so the
	// identifier means nothing without the kind beside it.
	if (player_list_item_is_team(dialog, _network_dialog_player_list_item, row, &captain))
	{
		selection.kind = chat_selection::_team_selected;
		selection.identifier = int16_t(captain);
	}
	else
	{
		selection.kind = chat_selection::_player_selected;
		selection.identifier = int16_t(get_player_list_item_id(dialog, _network_dialog_player_list_item, row));
	}
	return selection;
}

void register_network_dialog_slots(void)
{
	network_session_hooks hooks = {};
	hooks.update_player_list = slot_update_player_list;
	hooks.remove_player_row = slot_remove_player_row;
	hooks.set_item_enabled = slot_set_item_enabled;
	hooks.add_chat_line = slot_add_chat_line;
	hooks.clear_player_selection = slot_clear_player_selection;
	register_network_session_hooks(&hooks);
}
