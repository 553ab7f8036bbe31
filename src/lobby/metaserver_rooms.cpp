// metaserver_rooms: the room table, room changes, player lists and blocks,
// buddies, orders, player information and chat.
#include "metaserver_rooms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cseries.h"
#include "errors.h"
#include "metaserver_login.h"
#include "metaserver_session.h"
#include "net_packets.h"

// Takes the lobby's incoming messages, turns their packets into state and tells the dialog about
// them. handle_metaserver_room_message picks a handler by message; the handlers step through
// packets with the bounds-checking readers, update the room table, the buddy and order lists or
// the local player, and call the registered dialog hooks, each of which may be null. Requests go
// the other way: they are built in the one shared outgoing buffer and sent at once by send_built.
// The room table must be initialized before room packets arrive, since a maximum count of zero
// makes each room id invalid.
metaserver_room_globals_data metaserver_room_globals;
metaserver_player_stats stats_for_player;
// Goes from requested to received when the answer arrives; an answer that comes in any other state
// is ignored, so stats_for_player is not overwritten unasked.
int16_t player_info_state = _player_info_state_none;

// Cleared at the start of a room change and set again once the player's own data has been read.
bool allow_join_game = false;

namespace
{

// True only after entering a room of type 1, unless reset_current_metaserver_room_ranked_guess
// sets it.
bool current_room_ranked = false;
// A depth and not a flag, so a room change started inside another does not clear the state early.
int32_t room_change_depth = 0;
// The room's lobby ids as its player lists told them.
constexpr int32_t MAXIMUM_HEARD_PLAYERS = 1024;
uint32_t heard_players[MAXIMUM_HEARD_PLAYERS];
int32_t heard_player_count = 0;

// Keeps the ids unique and unordered. Removal moves the last id into the gap: removing 7 from 7,
// 8, 9 leaves 9, 8. When the table is full a new id is dropped.
void hear_player(uint32_t id, bool present)
{
	for (int32_t index = 0; index < heard_player_count; ++index)
	{
		if (heard_players[index] != id) continue;
		if (!present) heard_players[index] = heard_players[--heard_player_count];
		return;
	}
	if (present && heard_player_count < MAXIMUM_HEARD_PLAYERS) heard_players[heard_player_count++] = id;
}
metaserver_room_entry_proc room_entry = change_to_room;
lobby_dialog_hooks dialog_hooks = {};

// Logs each bad id, so code that probes ids which may be out of range has to test the range itself
// first.
bool room_id_valid(int32_t room_id)
{
	metaserver_room_globals_data &g = metaserver_room_globals;
	if (room_id >= 0 && room_id < g.maximum_room_count) return true;
	char text[96];
	snprintf(text, sizeof(text), "room id out of range: %d not in [0, %d)", int(room_id), int(g.maximum_room_count));
	log_message(VAEL_HERE, "vassert: %s - %s", text, "room_id>=0 && room_id<metaserver_room_globals.maximum_room_count");
	return false;
}

// A missing hook counts as a closed dialog, so handlers that ask here do nothing until hooks are
// registered.
bool dialog_open(void)
{
	return dialog_hooks.dialog_open && dialog_hooks.dialog_open();
}

void send_built(uint16_t length)
{
	if (!metaserver_globals.outgoing_buffer) return;
	my_send_command(metaserver_globals.outgoing_buffer, length);
}

// ---------------------------------------------------------------- messages

void handle_player_list(const uint8_t *packet, int32_t length)
{
	metaserver_player_aux_data aux;
	const uint8_t *block;
	int16_t block_length;
	// The first pass records who is in the room even with no dialog open; the second only feeds
	// the dialog. Any verb but the delete one counts as present.
	for (int32_t index = 0; get_indexed_player_data_from_packet(packet, length, index, &aux, &block, &block_length); ++index) hear_player(aux.player_id, aux.verb != _delete_player_verb);
	if (!dialog_open()) return;
	for (int32_t index = 0; get_indexed_player_data_from_packet(packet, length, index, &aux, &block, &block_length); ++index)
	{
		new_player_data player;
		int16_t state = _player_state_idle;
		// False when the block is short or its texts do not end where the block does; an add or
		// change is then skipped, while a delete needs only the id.
		const bool whole = new_player_from_metaserver_entry(aux, block, block_length, &player, &state);
		switch (aux.verb)
		{
		case _add_player_verb:
		case _change_player_verb:
			if (!whole) break;
			if (dialog_hooks.add_or_update_player) dialog_hooks.add_or_update_player(&player, aux.room_id, state == _player_state_idle);
			// The entry may describe the local player, whose caste is then copied so that the
			// context agrees with the row shown.
			if (metaserver_global_context.player && aux.player_id == metaserver_global_context.player->metaserver_player_id)
			{
				metaserver_global_context.player->appearance.caste_bitmap_index = player.appearance.caste_bitmap_index;
				metaserver_global_context.local_player_caste = player.appearance.caste_bitmap_index;
			}
			break;
		case _delete_player_verb:
			if (dialog_hooks.remove_player) dialog_hooks.remove_player(aux.player_id);
			break;
		default:
		{
			char text[64];
			snprintf(text, sizeof(text), "what is player_aux_data.verb: %d?;g", int(aux.verb));
			log_message(VAEL_HERE, "vpause: %s", text);
			break;
		}
		}
	}
	// Called once after the whole packet, not for each entry.
	if (dialog_hooks.refresh_room_counts) dialog_hooks.refresh_room_counts();
}

void handle_own_player_data(const uint8_t *packet, int32_t length)
{
	metaserver_context_data &context = metaserver_global_context;
	if (!context.player)
	{
		log_message(VAEL_HERE, "assert: %s", "context->player");
		return;
	}
	metaserver_player_aux_data aux;
	const uint8_t *block;
	int16_t block_length;
	// On false the player and allow_join_game stay as they were.
	if (!get_player_data_from_metaserver(packet, length, &aux, &block, &block_length)) return;
	int16_t state, version;
	// Writes straight into the context's appearance, so a block that fails part way may already
	// have changed some of it.
	if (build_player_appearance_from_metaserver_packet(block, block_length, &context.player->appearance, &state, &version))
	{
		context.player->version = version;
		// The caste in the entry's head replaces the one just read from the block.
		context.player->appearance.caste_bitmap_index = aux.caste;
		context.local_player_caste = aux.caste;
		context.player->metaserver_player_id = aux.player_id;
		allow_join_game = true;
	}
	else
	{
		log_message(VAEL_HERE, "halt: %s", "You're player data on Orvanet is bad.  You need to login with the Change Appearance flag set");
	}
}

// The buddy or order rows of a list packet.
void handle_buddy_or_order_list(const uint8_t *packet, int32_t length, bool buddies)
{
	if (!dialog_open()) return;
	// Static because the three tables are large for a stack; their contents last only until the
	// next list, so the hooks must copy what they keep.
	static new_player_data players[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	static bool enabled[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	static int32_t room_ids[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	int32_t count = 0;
	int32_t room_id;
	metaserver_player_aux_data aux;
	const uint8_t *block;
	int16_t block_length;
	int16_t member_count = 0;
	const order_member *members = get_order_member_list(&member_count);
	for (int32_t index = 0; count < MAXIMUM_METASERVER_PLAYER_DATA_SIZE && get_indexed_player_data_from_search_packet(packet, length, index, &room_id, &aux, &block, &block_length); ++index)
	{
		new_player_data player;
		int16_t state;
		new_player_from_metaserver_entry(aux, block, block_length, &player, &state);
		// List rows carry no caste, whatever the entry said.
		player.appearance.caste_bitmap_index = -1;
		bool row_enabled = false, keep = true;
		if (buddies)
		{
			bool found_active = false;
			for (const buddy_entry &entry : metaserver_globals.buddies)
			{
				// The id 0xffffffff marks the end of the used buddy slots.
				if (entry.player_id == 0xffffffffu) break;
				if (entry.player_id != aux.player_id) continue;
				if (entry.active == ACTIVE)
				{
					found_active = true;
					break;
				}
				// An inactive buddy is left out of the rows. One that is not in the list at all is
				// kept, but its row is disabled.
				if (entry.active == INACTIVE)
				{
					keep = false;
					break;
				}
			}
			row_enabled = found_active;
		}
		else
		{
			// An order row is enabled by the member's online mark; a player missing from the
			// member list stays disabled.
			for (int16_t member = 0; member < member_count; ++member)
				if (members[member].player_id == aux.player_id) row_enabled = members[member].online != 0;
		}
		if (!keep) continue;
		players[count] = player;
		enabled[count] = row_enabled;
		room_ids[count] = aux.room_id;
		++count;
	}
	// The rows are replaced as a whole, so an empty list clears the dialog's rows.
	if (buddies && dialog_hooks.replace_buddy_rows) dialog_hooks.replace_buddy_rows(players, enabled, room_ids, count);
	if (!buddies && dialog_hooks.replace_order_rows) dialog_hooks.replace_order_rows(players, enabled, room_ids, count);
}

void handle_search_results(const uint8_t *packet, int32_t length)
{
	if (!dialog_open() || !dialog_hooks.add_search_row) return;
	int32_t room_id;
	metaserver_player_aux_data aux;
	const uint8_t *block;
	int16_t block_length;
	for (int32_t index = 0; get_indexed_player_data_from_search_packet(packet, length, index, &room_id, &aux, &block, &block_length); ++index)
	{
		new_player_data player;
		int16_t state;
		if (!new_player_from_metaserver_entry(aux, block, block_length, &player, &state)) continue;
		char room_name[64];
		// Ids 0 to 85 have a name in the string list; any other id, such as 90, is shown as "Room
		// 90".
		if (room_id >= 0 && room_id <= 85)
		{
			metaserver_string(int16_t(_room0_string + room_id), room_name, sizeof(room_name));
		}
		else
		{
			snprintf(room_name, sizeof(room_name), "Room %d", int(room_id));
		}
		char row[128];
		snprintf(row, sizeof(row), "%s |p(%s)", player.appearance.name, room_name);
		dialog_hooks.add_search_row(row, room_id);
	}
}

void handle_chat(const uint8_t *data, int32_t length)
{
	vael_metaserver_chat chat;
	// Parsed before the dialog is asked, so a malformed packet is dropped either way.
	if (!read_vael_metaserver_chat_packet(data, length, &chat)) return;
	if (!dialog_open()) return;
	if (dialog_hooks.player_gagged && dialog_hooks.player_gagged(chat.player_id)) return;
	player_appearance_data appearance;
	// The line needs the sender's appearance, so chat from a player without a row in the dialog is
	// dropped.
	if (!dialog_hooks.player_row_appearance || !dialog_hooks.player_row_appearance(chat.player_id, &appearance)) return;
	if (dialog_hooks.add_chat_line) dialog_hooks.add_chat_line(&chat, &appearance, (chat.flags & _chat_message_directed_flag) != 0, int32_t(chat.player_id) == metaserver_global_context.local_player_id);
}

} // namespace

// ---------------------------------------------------------------- the room table

void initialize_metaserver_room_list(void)
{
	metaserver_room_globals_data &g = metaserver_room_globals;
	// A nonzero count means the table was not disposed since the last start; its rooms are freed
	// here so that they are not leaked.
	if (g.maximum_room_count)
	{
		log_message(VAEL_HERE, "assert: %s", "!metaserver_room_globals.room_array");
		for (room_data *&room : g.room_array)
		{
			dispose_pointer(room);
			room = nullptr;
		}
	}
	g.maximum_room_count = INITIAL_MAXIMUM_ROOMS;
	g.dirty = false;
}

// Frees the rooms and sets the count to zero, after which each id is invalid until the table is
// initialized again.
void dispose_metaserver_room_list(void)
{
	metaserver_room_globals_data &g = metaserver_room_globals;
	for (room_data *&room : g.room_array)
	{
		dispose_pointer(room);
		room = nullptr;
	}
	g.maximum_room_count = 0;
	g.dirty = false;
}

// The room id is the slot index, so a repeated id updates the same room instead of adding another.
void add_or_change_metaserver_room(int16_t room_id, int16_t player_count, int16_t game_count, uint32_t host, uint16_t port, int16_t room_type)
{
	if (!room_id_valid(room_id)) return;
	room_data *&room = metaserver_room_globals.room_array[room_id];
	if (!room)
	{
		room = static_cast<room_data *>(new_pointer_z(sizeof(room_data)));
		if (!room)
		{
			log_message(VAEL_HERE, "Failure adding room>");
			return;
		}
		// The type is set only when the room is created; a later change keeps it.
		room->room_type = room_type;
	}
	room->port = port;
	room->player_count = player_count;
	room->game_count = game_count;
	room->host = host;
	metaserver_room_globals.dirty = true;
}

void delete_metaserver_room(int16_t room_id)
{
	if (!room_id_valid(room_id)) return;
	dispose_pointer(metaserver_room_globals.room_array[room_id]);
	// The null marks the slot as free and keeps the room from being disposed twice.
	metaserver_room_globals.room_array[room_id] = nullptr;
}

// Any output pointer may be null. The outputs are untouched when the result is false.
bool get_metaserver_room_data(int16_t room_id, int16_t *player_count, int16_t *game_count, uint32_t *host, uint16_t *port, int16_t *room_type)
{
	if (!room_id_valid(room_id)) return false;
	const room_data *room = metaserver_room_globals.room_array[room_id];
	if (!room) return false;
	if (player_count) *player_count = room->player_count;
	if (game_count) *game_count = room->game_count;
	if (host) *host = room->host;
	if (port) *port = room->port;
	if (room_type) *room_type = room->room_type;
	return true;
}

bool metaserver_room_available(int16_t room_id)
{
	return room_id_valid(room_id) && metaserver_room_globals.room_array[room_id] != nullptr;
}

// Walks the slots in a circle and looks at the current one last, so a lone room finds itself; -1
// means an empty table.
int16_t next_metaserver_room(int16_t current_room_id, bool forward)
{
	const int32_t slots = metaserver_room_globals.maximum_room_count;
	if (slots <= 0) return -1;
	const int32_t step = forward ? 1 : -1;
	int32_t id = current_room_id < 0 ? 0 : current_room_id;
	for (int32_t examined = 0; examined < slots; ++examined)
	{
		// Adding the slot count keeps the index from going negative: backward from 0 with 10
		// slots, -1 % 10 is -1, and (-1 + 10) % 10 is 9.
		id = ((id + step) % slots + slots) % slots;
		if (metaserver_room_globals.room_array[id]) return int16_t(id);
	}
	return -1;
}

// Counts the filled slots, unlike maximum_metaserver_room_index, which gives the number of slots.
int16_t metaserver_room_count(void)
{
	int16_t count = 0;
	for (int32_t id = 0; id < metaserver_room_globals.maximum_room_count; ++id) count += metaserver_room_globals.room_array[id] != nullptr;
	return count;
}

int16_t maximum_metaserver_room_index(void)
{
	return metaserver_room_globals.maximum_room_count;
}

void set_maximum_players_per_metaserver_room(int16_t count)
{
	metaserver_room_globals.maximum_players_per_room = count;
}

int16_t maximum_players_per_metaserver_room(void)
{
	return metaserver_room_globals.maximum_players_per_room;
}

// Reading clears the mark, so only the first caller after a change sees true.
bool metaserver_rooms_dirty(void)
{
	const bool dirty = metaserver_room_globals.dirty;
	metaserver_room_globals.dirty = false;
	return dirty;
}

void refill_metaserver_rooms_from_packet(const uint8_t *packet, int32_t length)
{
	// Every room goes (the order of deletion changes nothing).
	for (int16_t id = 0; id < metaserver_room_globals.maximum_room_count; ++id)
		if (metaserver_room_globals.room_array[id]) delete_metaserver_room(id);
	room_info room;
	// Since the old rooms are gone, each row creates its room anew and takes the type from the
	// packet.
	for (int32_t index = 0; get_indexed_room_data_from_packet(packet, length, index, &room); ++index)
		add_or_change_metaserver_room(room.room_id, room.player_count, room.game_count, room.host, room.port, room.room_type);
}

// True while change_metaserver_room is trying rooms, including during the room entry call itself.
bool metaserver_room_change_in_progress(void)
{
	return room_change_depth > 0;
}

// Tries the asked room first, then its neighbours in the given direction, until one lets the
// player in. Returns the room entered, or -1 when none is left.
int16_t change_metaserver_room(int16_t room_id, bool forward)
{
	allow_join_game = false;
	++room_change_depth;
	current_room_ranked = false;
	int16_t candidate = room_id, result = -1;
	// Each slot is tried at most once; a refused room leaves the table.
	for (int32_t tries = 0; tries <= INITIAL_MAXIMUM_ROOMS && metaserver_room_count() > 0; ++tries)
	{
		uint32_t host;
		uint16_t port;
		int16_t type;
		// The range is tested here first because a candidate such as -1 is allowed and should not
		// be logged as an error.
		if (candidate >= 0 && candidate < metaserver_room_globals.maximum_room_count && get_metaserver_room_data(candidate, nullptr, nullptr, &host, &port, &type))
		{
			if (room_entry(host, port))
			{
				current_room_ranked = type == 1;
				result = candidate;
				break;
			}
			// Removing the refused room keeps the search from meeting it again and lets the loop
			// end when the table is empty.
			delete_metaserver_room(candidate);
		}
		candidate = next_metaserver_room(candidate, forward);
		if (candidate < 0) break;
	}
	--room_change_depth;
	// Stored on failure too, so the desired room becomes -1 when no room could be entered.
	metaserver_global_context.desired_room = result;
	// The ids belong to the room just left, so they are dropped only when a new room was entered.
	if (result >= 0) forget_heard_lobby_players();
	if (result >= 0 && dialog_hooks.room_changed) dialog_hooks.room_changed(result);
	return result;
}

bool current_metaserver_room_is_ranked(void)
{
	return current_room_ranked;
}

void reset_current_metaserver_room_ranked_guess(bool guess)
{
	current_room_ranked = guess;
}

// Null puts back the normal entry, so room_entry is never null when it is called.
void set_metaserver_room_entry(metaserver_room_entry_proc entry)
{
	room_entry = entry ? entry : change_to_room;
}

bool lobby_player_heard_in_room(uint32_t metaserver_player_id)
{
	for (int32_t index = 0; index < heard_player_count; ++index)
		if (heard_players[index] == metaserver_player_id) return true;
	log_message(VAEL_HERE, "lobby id %u was not heard in the room; admitted", unsigned(metaserver_player_id));
	return true;
}

void forget_heard_lobby_players(void)
{
	heard_player_count = 0;
}

// ---------------------------------------------------------------- readers

const uint8_t *extract_string(char *to, const uint8_t *from, int32_t to_length, const uint8_t *packet_end)
{
	int32_t copied = 0;
	const uint8_t *at = from;
	// Reads on to the zero even when the target is full, so a text that is too long is cut but the
	// next one still starts in the right place.
	while (at < packet_end && *at)
	{
		if (copied < to_length - 1) to[copied++] = char(*at);
		++at;
	}
	if (to_length > 0) to[copied] = 0;
	// Steps over the zero; without one it returns the packet's end, from which a further call
	// gives an empty text.
	return at < packet_end ? at + 1 : packet_end;
}

bool get_indexed_room_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, room_info *room)
{
	// Rows of 24 bytes follow an 8-byte header: a length of 56 holds rows 0 and 1 (8 + 48 = 56),
	// while row 2 would need 80. The 64-bit product cannot overflow for a large index.
	if (index < 0 || 8 + int64_t(24) * (index + 1) > length) return false;
	*room = read_room_info(packet + 8 + 24 * index);
	return true;
}

bool get_indexed_player_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length)
{
	int32_t at = 8;
	// Entries vary in length, so reaching one means walking over those before it. Callers count up
	// from 0 until the result is false.
	for (int32_t entry = 0; length - at >= 24; ++entry)
	{
		const metaserver_player_aux_data head = read_player_aux_data(packet + at);
		// The length comes from the packet, so it is checked before it moves the offset; a
		// negative one could otherwise send the walk backwards.
		if (head.player_data_length < 0 || head.player_data_length > length - at - 24) break;
		if (entry == index)
		{
			*aux = head;
			*block = packet + at + 24;
			*block_length = head.player_data_length;
			return true;
		}
		at += 24 + head.player_data_length;
	}
	// Reached when the index is past the last entry, which is the normal end, or at a damaged
	// entry; only the second leaves bytes over and is logged.
	if (at != length) log_message(VAEL_HERE, "assert: %s", "packet_length_remaining==0 || player");
	return false;
}

bool get_indexed_player_data_from_search_packet(const uint8_t *packet, int32_t length, int32_t index, int32_t *room_id, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length)
{
	// Only these three packet types put a room id before each entry; any other would be read 4
	// bytes out of step.
	const int16_t type = int16_t(load_native16(packet + 2));
	if (type != _player_search_list_packet && type != _buddy_list_packet && type != _order_list_packet)
	{
		log_message(VAEL_HERE, "assert: %s", "header->type==_player_search_list_packet || header->type==_buddy_list_packet || header->type==_order_list_packet");
		return false;
	}
	int32_t at = 8;
	for (int32_t entry = 0; length - at > 28; ++entry)
	{
		const int32_t room = int32_t(load_native32(packet + at));
		const metaserver_player_aux_data head = read_player_aux_data(packet + at + 4);
		if (head.player_data_length < 0 || head.player_data_length > length - at - 28) return false;
		if (entry == index)
		{
			*room_id = room;
			*aux = head;
			*block = packet + at + 28;
			*block_length = head.player_data_length;
			return true;
		}
		at += 28 + head.player_data_length;
	}
	return false;
}

bool get_player_data_from_metaserver(const uint8_t *packet, int32_t length, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length)
{
	if (length < 32) return false;
	*aux = read_player_aux_data(packet + 8);
	// A mismatch is only logged here; the test below decides, refusing a block longer than the
	// packet and accepting extra bytes after it.
	if (length - 32 != aux->player_data_length)
	{
		char text[96];
		snprintf(text, sizeof(text), "header->length: %d offset: %d player_aux: %d", int(length), 32, int(aux->player_data_length));
		log_message(VAEL_HERE, "vassert: %s - %s", text, "((struct packet_header *) data)->length-offset==player_aux_data->player_data_length");
	}
	if (aux->player_data_length < 0 || aux->player_data_length > length - 32) return false;
	*block = packet + 32;
	*block_length = aux->player_data_length;
	return true;
}

// ---------------------------------------------------------------- the player data block

int16_t build_metaserver_player_data_from_appearance(uint8_t *buffer, const player_appearance_data &appearance, int16_t state)
{
	// Clears the bytes that no field below fills, so nothing left in the buffer is sent.
	memset(buffer, 0, METASERVER_PLAYER_DATA_RECORD_SIZE);
	buffer[0] = uint8_t(appearance.coat_of_arms_bitmap_index);
	buffer[1] = uint8_t(appearance.caste_bitmap_index);
	store_be16(buffer + 2, uint16_t(state));
	// Each color takes 8 bytes: the primary from offset 4, the secondary from offset 12.
	const rgb_color *colors[2] = {&appearance.primary_color, &appearance.secondary_color};
	for (int32_t which = 0; which < 2; ++which)
	{
		store_be16(buffer + 4 + 8 * which, colors[which]->red);
		store_be16(buffer + 6 + 8 * which, colors[which]->green);
		store_be16(buffer + 8 + 8 * which, colors[which]->blue);
		store_be16(buffer + 10 + 8 * which, colors[which]->flags);
	}
	store_be16(buffer + 22, METASERVER_GAME_VERSION);
	store_be16(buffer + 24, METASERVER_BUILD_NUMBER);
	int32_t length = METASERVER_PLAYER_DATA_RECORD_SIZE;
	// The two names follow the fixed record, each closed by a zero: "Al" and "Red" add 3 + 4 = 7
	// bytes. The returned length includes them.
	for (const char *text : {appearance.name, appearance.team_name})
	{
		const size_t size = strnlen(text, MAXIMUM_PLAYER_NAME_LENGTH);
		memcpy(buffer + length, text, size);
		buffer[length + int32_t(size)] = 0;
		length += int32_t(size) + 1;
	}
	if (length > MAXIMUM_METASERVER_PLAYER_DATA_SIZE) log_message(VAEL_HERE, "assert: %s", "length<=MAXIMUM_METASERVER_PLAYER_DATA_SIZE");
	return int16_t(length);
}

// Reads what build_metaserver_player_data_from_appearance writes, at the same offsets, so the two
// must change together. A block shorter than the fixed record returns false with the outputs
// untouched.
bool build_player_appearance_from_metaserver_packet(const uint8_t *block, int16_t length, player_appearance_data *appearance, int16_t *state, int16_t *version)
{
	if (!block || length < METASERVER_PLAYER_DATA_RECORD_SIZE) return false;
	appearance->coat_of_arms_bitmap_index = int8_t(block[0]);
	appearance->caste_bitmap_index = int8_t(block[1]);
	*state = int16_t(load_be16(block + 2));
	rgb_color *colors[2] = {&appearance->primary_color, &appearance->secondary_color};
	for (int32_t which = 0; which < 2; ++which)
	{
		colors[which]->red = load_be16(block + 4 + 8 * which);
		colors[which]->green = load_be16(block + 6 + 8 * which);
		colors[which]->blue = load_be16(block + 8 + 8 * which);
		colors[which]->flags = load_be16(block + 10 + 8 * which);
	}
	*version = int16_t(load_be16(block + 22));
	const uint8_t *end = block + length;
	// Returns the place after the name's zero, or the block's end when the name is not closed; the
	// team name check needs that difference.
	const uint8_t *at = extract_string(appearance->name, block + METASERVER_PLAYER_DATA_RECORD_SIZE, sizeof(appearance->name), end);
	// Whole only when the team name's zero is the block's last byte.
	const bool team_ended = at < end && memchr(at, 0, size_t(end - at)) == end - 1;
	// Copied even when the check failed, so a caller that ignores the result still gets closed
	// texts.
	extract_string(appearance->team_name, at, sizeof(appearance->team_name), end);
	return team_ended;
}

// Zeroes the player first, so after a false result it holds only the version and the appearance
// read so far, with no id set.
bool new_player_from_metaserver_entry(const metaserver_player_aux_data &aux, const uint8_t *block, int16_t block_length, new_player_data *player, int16_t *state)
{
	memset(player, 0, sizeof(*player));
	int16_t version = 0;
	*state = _player_state_idle;
	const bool whole = build_player_appearance_from_metaserver_packet(block, block_length, &player->appearance, state, &version);
	player->version = version;
	if (!whole) return false;
	player->team_index = -1;
	player->team_captain_identifier = 0xffffffffu;
	player->unique_identifier = aux.player_id;
	player->metaserver_player_id = aux.player_id;
	player->metaserver_player = 1;
	// The server's head entry wins over the caste that the player's own block claims.
	player->appearance.caste_bitmap_index = aux.caste;
	player->order = aux.order;
	if (aux.flags & _player_is_administrator_flag) player->flags |= _player_is_from_orvane_flag;
	// Comes after the caste above, which would otherwise overwrite the special one.
	if (aux.flags & _player_is_orvane_caste_icon_flag) player->appearance.caste_bitmap_index = METASERVER_SPECIAL_CASTE;
	return true;
}

// ---------------------------------------------------------------- buddies and orders

uint8_t get_player_buddy_status(uint32_t player_id)
{
	for (const buddy_entry &entry : metaserver_globals.buddies)
		if (entry.player_id == player_id) return entry.active;
	// A player who is not in the list counts as inactive.
	return INACTIVE;
}

const buddy_entry *get_player_buddy_list(void)
{
	return metaserver_globals.buddies;
}

// Copies the whole table, so entries must have all of its slots, the unused ones too.
void set_player_buddy_list(const buddy_entry *entries)
{
	memcpy(metaserver_globals.buddies, entries, sizeof(metaserver_globals.buddies));
}

// Returns the live table and not a copy; the next set_player_order_list changes what the pointer
// shows.
const order_member *get_order_member_list(int16_t *count)
{
	if (count) *count = metaserver_globals.order_member_count;
	return metaserver_globals.order_members;
}

void set_player_order_list(int32_t count, const order_member *members)
{
	count = std::clamp<int32_t>(count, 0, MAXIMUM_ORDER_MEMBERS);
	// Clears the old members before copying, so members must not point at the stored list itself.
	memset(metaserver_globals.order_members, 0, sizeof(metaserver_globals.order_members));
	for (int32_t index = 0; index < count; ++index) metaserver_globals.order_members[index] = members[index];
	metaserver_globals.order_member_count = int16_t(count);
}

void handle_buddy_list_update(const uint8_t *body, int32_t length)
{
	// Each buddy takes 8 bytes: a 4-byte id, the active byte and 3 spare ones. A shorter body
	// leaves the old list in place.
	if (length < MAXIMUM_BUDDIES * 8) return;
	buddy_entry entries[MAXIMUM_BUDDIES];
	for (int32_t index = 0; index < MAXIMUM_BUDDIES; ++index)
	{
		entries[index].player_id = load_native32(body + 8 * index);
		entries[index].active = body[8 * index + 4];
		memcpy(entries[index].unused, body + 8 * index + 5, 3);
	}
	set_player_buddy_list(entries);
	// Sent after the list is stored, because the rows that come back are matched against it.
	send_buddy_query();
}

void handle_order_member_update(const uint8_t *packet, int32_t length)
{
	if (length < 12) return;
	// Only the low 16 bits count, read as signed, so 0xffff becomes -1 and is then clamped to 0.
	int32_t count = int16_t(load_native32(packet + 8) & 0xffff);
	count = std::clamp<int32_t>(count, 0, MAXIMUM_ORDER_MEMBERS);
	// Limits the count to the whole rows present: a length of 30 leaves 18 bytes, so 2 rows
	// whatever the packet claims.
	count = std::min<int32_t>(count, (length - 12) / 8);
	order_member members[MAXIMUM_ORDER_MEMBERS];
	for (int32_t index = 0; index < count; ++index)
	{
		members[index].player_id = load_native32(packet + 12 + 8 * index);
		members[index].online = int32_t(load_native32(packet + 16 + 8 * index));
	}
	set_player_order_list(count, members);
	send_order_query();
}

void send_update_buddy(uint32_t buddy_id, int32_t add)
{
	// The buffer is tested before the call because the builder writes into it; without one the
	// request is silently dropped.
	if (metaserver_globals.outgoing_buffer) send_built(build_update_buddy_packet(metaserver_globals.outgoing_buffer, buddy_id, add));
}

void send_buddy_query(void)
{
	if (metaserver_globals.outgoing_buffer) send_built(build_buddy_query_packet(metaserver_globals.outgoing_buffer));
}

void send_order_query(void)
{
	if (metaserver_globals.outgoing_buffer) send_built(build_order_query_packet(metaserver_globals.outgoing_buffer));
}

// ---------------------------------------------------------------- search and information

void send_player_search_query(const char *text)
{
	// Null is logged and not sent, while an empty text goes through as a query.
	if (!text)
	{
		log_message(VAEL_HERE, "assert: %s", "string");
		return;
	}
	if (metaserver_globals.outgoing_buffer) send_built(build_player_search_query_packet(metaserver_globals.outgoing_buffer, text));
}

void send_player_info_query(uint32_t player_id)
{
	if (metaserver_globals.outgoing_buffer) send_built(build_player_info_query_packet(metaserver_globals.outgoing_buffer, player_id));
}

void send_player_info_update(char *city, char *state, char *country, char *personal)
{
	if (metaserver_globals.outgoing_buffer) send_built(build_update_player_information_packet(metaserver_globals.outgoing_buffer, city, state, country, personal));
}

void build_metaserver_player_stats_from_player_info_packet(metaserver_player_stats *stats, const uint8_t *body, int32_t data_length)
{
	// Cleared first, so a packet that is too short gives empty statistics and not those of the
	// player shown before.
	memset(stats, 0, sizeof(*stats));
	if (data_length < PLAYER_INFO_PACKET_SIZE) return;
	memcpy(stats->scores, body, sizeof(stats->scores));
	memcpy(stats->overall_rank_data, body + sizeof(stats->scores), sizeof(stats->overall_rank_data));
	// The texts end one byte before the body's end.
	const uint8_t *end = body + data_length - 1;
	const uint8_t *at = body + PLAYER_INFO_PACKET_SIZE;
	if (at >= end) return;
	// The texts have no lengths of their own, so they must be read in this order, each starting
	// where the last one ended.
	at = extract_string(stats->login, at, 16, end);
	at = extract_string(stats->name, at, 32, end);
	at = extract_string(stats->order_name, at, 64, end);
	const int32_t limits[4] = {48, 48, 48, 255};
	int32_t used = 0;
	for (int32_t text = 0; text < 4; ++text)
	{
		// Each text has its own limit, and also gets no more than what is left of the description
		// field.
		const int32_t room = std::min<int32_t>(limits[text], PLAYER_INFO_DESCRIPTION_SIZE - used);
		if (room <= 0) break;
		at = extract_string(stats->description + used, at, room, end);
		// Packs the texts one behind another with their zeros: a first text of 4 characters takes
		// bytes 0 to 4, and the next starts at 5.
		used += int32_t(strlen(stats->description + used)) + 1;
	}
}

// ---------------------------------------------------------------- chat

int32_t build_vael_metaserver_chat_packet(uint8_t *buffer, int32_t capacity, const rgb_color &color, uint16_t flags, uint32_t player_id, int32_t selected_player_id, const char *player_name, const char *message)
{
	const size_t name_length = strnlen(player_name ? player_name : "", MAXIMUM_PLAYER_NAME_LENGTH);
	const size_t message_length = strnlen(message ? message : "", MAXIMUM_CHAT_TEXT);
	const int32_t length = VAEL_METASERVER_CHAT_HEADER_SIZE + int32_t(name_length + 1 + message_length + 1);
	// Tested before anything is written, so a result of 0 leaves the buffer untouched.
	if (length > capacity) return 0;
	store_be16(buffer, uint16_t(_vael_metaserver_chat_packet));
	store_be16(buffer + 2, uint16_t(length));
	store_be16(buffer + 4, color.red);
	store_be16(buffer + 6, color.green);
	store_be16(buffer + 8, color.blue);
	store_native16(buffer + 10, color.flags); // carried unconverted
	store_be16(buffer + 12, flags);
	store_be16(buffer + 14, 0);
	store_be32(buffer + 16, player_id);
	store_be32(buffer + 20, uint32_t(selected_player_id));
	uint8_t *at = buffer + VAEL_METASERVER_CHAT_HEADER_SIZE;
	memcpy(at, player_name ? player_name : "", name_length);
	at[name_length] = 0;
	at += name_length + 1;
	memcpy(at, message ? message : "", message_length);
	at[message_length] = 0;
	return length;
}

// Copies all it needs into chat, so the result outlives the packet. False means a null, short or
// wrongly typed packet, and chat is then unchanged.
bool read_vael_metaserver_chat_packet(const uint8_t *data, int32_t length, vael_metaserver_chat *chat)
{
	if (!data || length < VAEL_METASERVER_CHAT_HEADER_SIZE) return false;
	if (load_be16(data) != _vael_metaserver_chat_packet)
	{
		log_message(VAEL_HERE, "assert: %s", "packet->header.type==_vael_metaserver_chat_packet");
		return false;
	}
	memset(chat, 0, sizeof(*chat));
	chat->color.red = load_be16(data + 4);
	chat->color.green = load_be16(data + 6);
	chat->color.blue = load_be16(data + 8);
	chat->color.flags = load_native16(data + 10);
	chat->flags = load_be16(data + 12);
	chat->player_id = load_be32(data + 16);
	chat->selected_player_id = int32_t(load_be32(data + 20));
	const uint8_t *end = data + length;
	// The header's own length field is not used; the received length bounds both texts, and one
	// that is too long is cut to its field.
	const uint8_t *at = extract_string(chat->player_name, data + VAEL_METASERVER_CHAT_HEADER_SIZE, sizeof(chat->player_name), end);
	extract_string(chat->message, at, sizeof(chat->message), end);
	return true;
}

void room_broadcast_data(const void *data, int32_t length)
{
	// Both are needed: the buffer to build the packet in and the connection to send it on.
	// Otherwise the data is dropped without a log.
	if (!metaserver_globals.connected || !metaserver_globals.outgoing_buffer) return;
	send_built(build_room_broadcast_packet(metaserver_globals.outgoing_buffer, data, length));
}

void send_message_to_player(uint32_t player_id, int32_t echo, const void *data, int32_t length)
{
	if (!metaserver_globals.connected || !metaserver_globals.outgoing_buffer) return;
	send_built(build_directed_data_packet(metaserver_globals.outgoing_buffer, player_id, echo, data, length));
}

// ---------------------------------------------------------------- the dialog's side

void register_lobby_dialog_hooks(const lobby_dialog_hooks *hooks)
{
	// The hooks are copied, so the struct may go away but the procedures must stay valid. Null
	// clears them all, which closes the dialog as far as the handlers are concerned.
	dialog_hooks = hooks ? *hooks : lobby_dialog_hooks{};
}

const lobby_dialog_hooks &get_lobby_dialog_hooks(void)
{
	return dialog_hooks;
}

void handle_metaserver_room_message(int16_t message, const void *data, int32_t length)
{
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	metaserver_context_data &context = metaserver_global_context;
	switch (message)
	{
	case _broadcast_message:
	case _directed_message:
		handle_chat(bytes, length);
		break;
	case _player_list_message:
		handle_player_list(bytes, length);
		break;
	case _room_list_message:
		refill_metaserver_rooms_from_packet(bytes, length);
		// During login the first room list is what starts the entry into a room; later lists only
		// refresh the counts shown.
		if (context.state == _metaserver_pending_connection)
		{
			// A negative result means that each listed room refused or there was none, which ends
			// the pending state.
			if (change_metaserver_room(context.desired_room, true) < 0) context.state = _metaserver_connection_no_rooms_available;
		}
		else if (dialog_hooks.refresh_room_counts)
		{
			dialog_hooks.refresh_room_counts();
		}
		break;
	case _set_player_data_message:
		handle_own_player_data(bytes, length);
		break;
	case _set_player_room_id_message:
		if (length != 8) log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct room_login_successful_data)");
		// A longer body is logged but still read, since the fields used lie in the first 8 bytes.
		if (length >= 8)
		{
			context.local_player_id = int32_t(load_native32(bytes));
			set_maximum_players_per_metaserver_room(int16_t(load_native16(bytes + 4)));
		}
		break;
	case _player_search_message:
		handle_search_results(bytes, length);
		break;
	case _buddy_list_message:
		handle_buddy_or_order_list(bytes, length, true);
		break;
	case _order_list_message:
		handle_buddy_or_order_list(bytes, length, false);
		break;
	case _player_info_message:
		if (dialog_open() && player_info_state == _player_info_state_requested && length >= 8)
		{
			// The reader wants the body only, so the 8-byte packet header is skipped and taken off
			// the length.
			build_metaserver_player_stats_from_player_info_packet(&stats_for_player, bytes + 8, length - 8);
			// Set before the hook is called, so the hook already sees the state as received.
			player_info_state = _player_info_state_received;
			if (dialog_hooks.player_info_received) dialog_hooks.player_info_received();
		}
		break;
	case _update_info_message:
		// The notice is passed over while a sub-dialog is open.
		if (!dialog_hooks.sub_dialog_open || !dialog_hooks.sub_dialog_open()) metaserver_client_update_seen = true;
		break;
	case _update_player_buddy_list_message:
		handle_buddy_list_update(bytes, 128);
		break;
	case _update_order_member_list_message:
		handle_order_member_update(bytes, length);
		break;
	default:
		break;
	}
}
