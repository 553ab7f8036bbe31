// pregame_chat: dot commands, addressing, the host's delivery, showing lines.
#include "pregame_chat.h"

#include <cstdio>
#include <cstring>

#include "chat_back_log.h"
#include "errors.h"
#include "game_packets.h"
#include "network_session.h"
#include "plugins.h"
#include "services_metaserver.h"

namespace
{

// The empty speaker name and null color mark a line that nobody said. The dot command answers and
// the plugin list all pass through here.
void information_line(const char *text)
{
	get_network_session_hooks()->add_chat_line(_chat_line_information, "", nullptr, text, true);
}

// Null when no listed player has the id. Otherwise the pointer goes straight into the live players
// array, so use it at once rather than keep it.
const new_player_data *record_of(int32_t player_id)
{
	const int16_t index = find_network_player_index(uint32_t(player_id));
	return index < 0 ? nullptr : &vael_net_globals.players[index];
}

// Gives -1 without a game. Callers pass the result on to record_of and must be ready for a null
// record.
int16_t local_id(void)
{
	return vael_net_globals.game ? net_get_local_player_id(vael_net_globals.game) : int16_t(-1);
}

chat_appearance appearance_of(const new_player_data &player)
{
	chat_appearance appearance = {};
	strlcpy(appearance.player_name, player.appearance.name, sizeof(appearance.player_name));
	appearance.red = player.appearance.primary_color.red;
	appearance.green = player.appearance.primary_color.green;
	appearance.blue = player.appearance.primary_color.blue;
	return appearance;
}

void version_line(void)
{
	char text[128];
	snprintf(text, sizeof(text), "You are using |i%s|p (%s).", get_version_string(2180, true), "Build 402");
	information_line(text);
}

void count_line(void)
{
	char text[64];
	snprintf(text, sizeof(text), "Players in game: %d / %d", int(vael_net_globals.player_count), int(vael_net_globals.current_game_description.parameters.maximum_players));
	information_line(text);
}

// The host is the player with network id 0. While that player is not listed, the line is left out.
void host_line(void)
{
	if (const new_player_data *host = record_of(0))
	{
		char text[96];
		snprintf(text, sizeof(text), "Game host: %s", host->appearance.name);
		information_line(text);
	}
}

// True tells handle_send_chat_line that the text was answered here and must not be sent. Anything
// that is not an exact match returns false and goes out as ordinary chat, for example ".Count" or
// ".count" with a trailing space.
bool answer_dot_command(const char *text, const chat_selection *selection)
{
	if (strcmp(text, ".version") == 0) version_line();
	else if (strcmp(text, ".count") == 0) count_line();
	else if (strcmp(text, ".host") == 0) host_line();
	else if (strcmp(text, ".plugins") == 0) display_game_plugins();
	else if (strcmp(text, ".info") == 0)
	{
		char line[96];
		snprintf(line, sizeof(line), "Game name: %s", vael_net_globals.current_game_description.name);
		information_line(line);
		host_line();
		// Tells only that a password is set, never the password itself.
		if (vael_net_globals.current_game_description.flags & _net_game_has_password_flag) information_line("Game password has been set.");
		count_line();
		display_game_plugins();
		version_line();
	}
	else if (strcmp(text, ".userid") == 0)
	{
		// The connection is tested before the selection, so without a metaserver the first message
		// appears whatever is selected.
		if (!metaserver_connected())
		{
			information_line("The .userid command can only be used in metaserver hosted games.");
		}
		else if (!selection || selection->kind != chat_selection::_player_selected || !record_of(selection->identifier))
		{
			information_line("The .userid command can only be used on a selected player.");
		}
		else
		{
			// Cannot be null, because the branch above has already looked up the same identifier.
			const new_player_data *player = record_of(selection->identifier);
			char line[128];
			snprintf(line, sizeof(line), "%s|p is user ID %u (0x%x)", player->appearance.name, unsigned(player->metaserver_player_id), unsigned(player->metaserver_player_id));
			information_line(line);
		}
	}
	else if (strcmp(text, ".help") == 0) information_line("Available commands: .count, .help, .host, .info, .plugins, .userid, .version");
	else return false;
	return true;
}

// The 0 is the flags argument. With the originator flag clear, the receiver's handle_chat_packet
// shows the line; with it set, the host would take its own delivery for a new request and send it
// out again.
void deliver(const chat_appearance &appearance, const char *text, int16_t to, int16_t type, int16_t identifier)
{
	send_chat_text(&appearance, text, to, 0, type, identifier);
}

} // namespace

// Dot commands are tried first, and any other text becomes one packet to player 0, where the
// selection decides only the type and identifier. True means that the line was used up, not that
// anyone received it.
bool handle_send_chat_line(const char *text, const chat_selection *selection)
{
	if (!text || !text[0]) return false;
	char line[MAXIMUM_CHAT_LENGTH + 1];
	// Longer text is cut to MAXIMUM_CHAT_LENGTH characters, and the cut copy is what gets matched
	// and sent.
	strlcpy(line, text, sizeof(line));
	if (answer_dot_command(line, selection)) return true;
	const new_player_data *local = record_of(local_id());
	// A blank appearance does no harm to delivery, since the host puts in the look from the
	// sender's record.
	const chat_appearance appearance = local ? appearance_of(*local) : chat_appearance{};
	const network_session_hooks *hooks = get_network_session_hooks();
	if (!selection || selection->kind == chat_selection::_nothing_selected)
	{
		send_chat_text(&appearance, line, 0, _sending_to_originator_flag, _broadcast_chat_message, -1);
	}
	else if (selection->kind == chat_selection::_team_selected)
	{
		send_chat_text(&appearance, line, 0, _sending_to_originator_flag, _team_chat_message, selection->identifier);
	}
	else
	{
		send_chat_text(&appearance, line, 0, _sending_to_originator_flag, _directed_chat_message, selection->identifier);
		// An unlocked player selection lasts for one directed line. The boot items go off with it
		// because they would have no player left to act on; the endgame dialog's items are left
		// alone.
		if (!selection->locked)
		{
			hooks->clear_player_selection();
			if (!network_flags.in_endgame_dialog)
			{
				hooks->set_item_enabled(_network_dialog_boot_player_item, false);
				hooks->set_item_enabled(_network_dialog_boot_from_team_item, false);
			}
		}
	}
	return true;
}

// A line passes through here twice: at the host with the originator flag set, to be sent on by
// deliver, and then at each recipient with the flag clear, to be shown.
void handle_chat_packet(uint8_t *packet)
{
	char text[MAXIMUM_CHAT_LENGTH + 1];
	if (!extract_text_from_chat_packet(packet, text)) return;
	// This stops the host's delivery as well as the display, so a line that arrives after
	// configuring has ended goes nowhere.
	if (vael_net_globals.state != _net_configuring_game) return;
	const net_message_header header = read_packet_header(packet);
	const uint16_t flags = load_native16(packet + 48);
	const int16_t type = int16_t(load_native16(packet + 50));
	// The signed cast turns a stored 0xFFFF back into the -1 that a broadcast carries.
	const int16_t identifier = int16_t(load_native16(packet + 52));
	if (flags & _sending_to_originator_flag)
	{
		// The host delivers; the sender's look comes from its own record.
		const new_player_data *sender = record_of(header.from);
		// Without a record there is no appearance to vouch for the line, so it is dropped rather
		// than sent with the look found in the packet.
		if (!sender)
		{
			log_message(VAEL_HERE, "dropping a chat line from unknown player %d", int(header.from));
			return;
		}
		const chat_appearance appearance = appearance_of(*sender);
		switch (type)
		{
		case _broadcast_chat_message:
			deliver(appearance, text, kSendToAllPlayers, _broadcast_chat_message, -1);
			break;
		case _directed_chat_message:
			deliver(appearance, text, identifier, _directed_chat_message, identifier);
			// The sender's echo. Player 3 writing to 5 gives two packets, to 5 and to 3, both with
			// identifier 5; player 3 writing to itself gets just the first.
			if (header.from != identifier) deliver(appearance, text, header.from, _directed_chat_message, identifier);
			break;
		case _team_chat_message:
		{
			bool sender_reached = false;
			for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
			{
				const new_player_data &member = vael_net_globals.players[index];
				// Widening through uint16_t makes an identifier of -1 into 0xFFFF, which differs
				// from the 0xFFFFFFFF of players without a team, so such a line does not reach all
				// of them.
				if (member.team_captain_identifier != uint32_t(uint16_t(identifier))) continue;
				deliver(appearance, text, int16_t(member.unique_identifier), _team_chat_message, identifier);
				if (member.unique_identifier == header.from) sender_reached = true;
			}
			// Someone writing to a team it is not on still sees its own line once.
			if (!sender_reached) deliver(appearance, text, header.from, _team_chat_message, identifier);
			break;
		}
		default:
			vhalt();
			deliver(appearance, text, header.from, type, identifier);
			break;
		}
		return;
	}
	if (!vael_net_globals.configure_dialog)
	{
		log_message(VAEL_HERE, "assert: %s", "vael_net_globals.configure_dialog");
		return;
	}
	const chat_appearance appearance = extract_chat_appearance(packet);
	const int16_t kind = type == _team_chat_message ? _chat_line_team : type == _directed_chat_message ? _chat_line_directed : _chat_line_broadcast;
	const rgb_color color = {appearance.red, appearance.green, appearance.blue, 0};
	const new_player_data *local = record_of(local_id());
	// Ownership is judged by name and primary color against the local record, not by a player id.
	const bool own = local && strcmp(local->appearance.name, appearance.player_name) == 0 && local->appearance.primary_color.red == appearance.red &&
		local->appearance.primary_color.green == appearance.green && local->appearance.primary_color.blue == appearance.blue;
	get_network_session_hooks()->add_chat_line(kind, appearance.player_name, &color, text, own);
	add_chat_to_back_log(kind, appearance.player_name, &color, text);
}

void display_game_plugins(void)
{
	const new_game_parameter_data &parameters = vael_net_globals.current_game_description.parameters;
	int16_t indexes[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = 0;
	char error[64] = "";
	// A plugin count of zero skips the decoding. A failed decode and an empty result both end in
	// the same "no plugins" line, and the error text is not shown.
	const bool decoded = parameters.plugin_count != 0 &&
		tag_file_plugins_decode(indexes, &count, parameters.plugin_data, sizeof(parameters.plugin_data), error, sizeof(error)) && count > 0;
	if (!decoded)
	{
		information_line("No plugins are currently active.");
		return;
	}
	information_line("Active Plugins:");
	for (int16_t index = 0; index < count; ++index)
	{
		plugin_info info = {};
		// Entries that cannot be looked up, or whose type is not 1, are passed over silently, so
		// the heading may stand with nothing below it.
		if (!tag_file_indexed_plugin_get(indexes[index], &info) || info.type != 1) continue;
		char line[64];
		snprintf(line, sizeof(line), "  %s%s\r", info.mesh_plugin ? "" : "\xC6 ", info.name);
		information_line(line);
	}
}
