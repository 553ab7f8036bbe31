// dialog_services: the shell's procedures for the dialogs, and their defaults.
#include "dialog_services.h"

#include "errors.h"
#include "fonts.h"
#include "services_shell.h"
#include "string_lists.h"
#include "tag_files.h"
#include "text_format.h"

namespace {

// The corners are stored in the order top, left, bottom, right, so {0, 0, 480, 640} is a screen
// 640 wide and 480 high with its origin at 0,0.
void default_get_game_screen_bounds(rectangle2d *bounds)
{
	*bounds = {0, 0, 480, 640};
}

int16_t default_rasterizer_code(void) { return _rasterizer_software; }
int16_t default_screen_encoding(void) { return _32bit_encoding; }
void default_update_everything(void) {}
// Fills both bar slots, which share one signature. The null it returns is why is_control_bar and
// is_status_bar test their argument before they compare.
dialog_data *default_no_bar(void) { return nullptr; }

// The font tags of the interface tag, read as stored (big-endian, at 4).
int16_t default_get_interface_font_index(int16_t index)
{
	// The index is checked before it enters the offset arithmetic, so a bad one is logged and
	// answered with NONE without opening the tag.
	if (index < 0 || index >= NUMBER_OF_INTERFACE_FONTS)
	{
		log_message(VAEL_HERE, "assert: %s", "index>=0 && index<NUMBER_OF_INTERFACE_FONTS");
		return NONE;
	}
	int32_t tag_index = tag_file_open(DIALOG_INTERFACE_DEFINITION_GROUP_TAG, DIALOG_INTERFACE_TAG);
	if (tag_index == NONE) return NONE;
	uint8_t bytes[4];
	// The font tags are four bytes each and start at byte 4. Index 5, the last one allowed, gives
	// offset 24, so the header data must hold at least 28 bytes. A shorter tag or a failed read
	// gives NONE, and `bytes` is decoded only after a successful read.
	int32_t offset = 4 + 4 * index;
	if (tag_file_get_header_data_size(tag_index) < offset + 4 || !tag_file_read(tag_index, offset, 4, bytes)) return NONE;
	return font_tag_to_font_index(load_be32(bytes));
}

uint32_t default_game_preferences_flags(void) { return game_preferences_flags(); }

// Entry `key_code` of the list.
const char *default_get_key_string(int16_t list_index, int16_t key_code)
{
	return get_string_from_list(list_index, key_code);
}

bool default_solo_level_visited(tag) { return false; }

// The bounds are inclusive and cover the whole int16_t range, so no level number can fall outside
// them.
void default_get_level_range(int16_t *first_level, int16_t *last_level)
{
	*first_level = -32768;
	*last_level = 32767;
}

tag default_status_bar_collection(void) { return make_tag("isb6"); }
void *default_read_save_game_snapshot(int32_t, int16_t *, int16_t *, int16_t *) { return nullptr; }

// The entries are matched to the slots by position, so their order must follow the struct's
// declaration. Neighbours of the same type, such as rasterizer_code and screen_encoding or the two
// bar slots, would change places without a compile error. Each slot is filled, and the forwarding
// functions rely on that: they call through the table without testing for null.
const dialog_shell_services default_services = {
	default_get_game_screen_bounds,
	default_rasterizer_code,
	default_screen_encoding,
	default_update_everything,
	default_no_bar, // get_control_bar_dialog
	default_no_bar, // get_status_bar_dialog
	default_get_interface_font_index,
	default_game_preferences_flags,
	default_get_key_string,
	default_solo_level_visited,
	default_get_level_range,
	default_status_bar_collection,
	default_read_save_game_snapshot,
};

// The live table that the forwarding functions call through. It starts as a copy of the defaults,
// so those functions can be called before anything has registered, and the constant original stays
// intact for the reset.
dialog_shell_services dialog_services_globals = default_services;

int16_t default_metaserver_room_count(void) { return 0; }

int16_t default_maximum_metaserver_room_index(void) { return 0; }
bool default_metaserver_room_available(int16_t) { return false; }
int16_t default_maximum_players_per_metaserver_room(void) { return 0; }
bool default_get_metaserver_room_data(int16_t, int16_t *, int16_t *, uint32_t *, uint16_t *, int16_t *) { return false; }
// Answers with the requested room as the one now current, although nothing is contacted and no
// state changes.
int16_t default_change_metaserver_room(dialog_data *, int16_t, int16_t room, bool) { return room; }
bool default_metaserver_rooms_dirty(void) { return false; }
int16_t default_get_player_buddy_status(uint32_t) { return 0; }
// One empty procedure serves the three query slots that take no arguments and return nothing.
void default_no_query(void) {}
void default_set_preferred_game_query(const dialog_game_search_query *) {}

// Matched by position like the shell table. Several slots here share a signature, among them the
// room count and the maximum room index, so a swapped pair would still compile.
const dialog_lobby_services default_lobby_services = {
	default_metaserver_room_count,
	default_maximum_metaserver_room_index,
	default_metaserver_room_available,
	default_maximum_players_per_metaserver_room,
	default_get_metaserver_room_data,
	default_change_metaserver_room,
	default_metaserver_rooms_dirty,
	default_get_player_buddy_status,
	default_no_query, // send_buddy_query
	default_no_query, // send_order_query
	default_set_preferred_game_query,
	default_no_query, // send_preferred_game_query
};

bool default_open_ping_service(dialog_ping_callback, void *) { return false; }
void default_close_ping_service(void) {}
void default_ping_machine(uint32_t, int16_t) {}
bool default_lookup_plugin(const char *, const char *, uint32_t, char *result, int32_t result_size)
{
	// An empty string is left in the buffer even though the lookup fails, so a caller that reads
	// the result without looking at the return value finds terminated text. A null buffer or a
	// size of zero or less is left alone.
	if (result && result_size > 0) result[0] = 0;
	return false;
}
void default_go_to_url(const char *url) { open_web_address(url); }
bool default_enough_players_for_ranked_game(void) { return true; }

const dialog_network_services default_network_services = {
	default_open_ping_service,
	default_close_ping_service,
	default_ping_machine,
	default_lookup_plugin,
	default_go_to_url,
	default_enough_players_for_ranked_game,
};

dialog_network_services dialog_network_services_globals = default_network_services;

dialog_lobby_services dialog_lobby_services_globals = default_lobby_services;

// Copies a procedure into a slot only when one is given. A null therefore keeps whatever the slot
// holds at that moment: the default at first, but after an earlier registration the procedure
// registered then. Both parameters deduce the same T, so a procedure of another signature does not
// compile.
template <typename T>
void take(T &slot, T given)
{
	if (given) slot = given;
}

} // namespace

// Merges the given table into the live one slot by slot. Only the procedure pointers are copied,
// so the caller's struct need not outlive the call, but `services` itself must not be null. A slot
// added to the struct needs its own line here, otherwise registering it has no effect.
void register_dialog_shell_services(const dialog_shell_services *services)
{
	dialog_shell_services &table = dialog_services_globals;
	take(table.get_game_screen_bounds, services->get_game_screen_bounds);
	take(table.rasterizer_code, services->rasterizer_code);
	take(table.screen_encoding, services->screen_encoding);
	take(table.update_everything, services->update_everything);
	take(table.get_control_bar_dialog, services->get_control_bar_dialog);
	take(table.get_status_bar_dialog, services->get_status_bar_dialog);
	take(table.get_interface_font_index, services->get_interface_font_index);
	take(table.game_preferences_flags, services->game_preferences_flags);
	take(table.get_key_string, services->get_key_string);
	take(table.solo_level_visited, services->solo_level_visited);
	take(table.get_level_range, services->get_level_range);
	take(table.status_bar_collection, services->status_bar_collection);
	take(table.read_save_game_snapshot, services->read_save_game_snapshot);
}

// Replaces the whole table, which is the way to drop a registered procedure, since registering a
// null does not remove it.
void reset_dialog_shell_services(void)
{
	dialog_services_globals = default_services;
}

void get_game_screen_bounds(rectangle2d *bounds) { dialog_services_globals.get_game_screen_bounds(bounds); }
int16_t get_rasterizer_code(void) { return dialog_services_globals.rasterizer_code(); }
int16_t get_dialog_screen_encoding(void) { return dialog_services_globals.screen_encoding(); }
void update_everything(void) { dialog_services_globals.update_everything(); }
dialog_data *get_control_bar_dialog(void) { return dialog_services_globals.get_control_bar_dialog(); }
dialog_data *get_status_bar_dialog(void) { return dialog_services_globals.get_status_bar_dialog(); }

// The null test comes first because the slot returns null when there is no bar; without it a null
// dialog would compare equal and count as the control bar.
bool is_control_bar(const dialog_data *dialog)
{
	return dialog && dialog == get_control_bar_dialog();
}

// Null is ruled out first for the same reason as in is_control_bar.
bool is_status_bar(const dialog_data *dialog)
{
	return dialog && dialog == get_status_bar_dialog();
}

int16_t get_interface_font_index(int16_t index) { return dialog_services_globals.get_interface_font_index(index); }
// Goes straight to the tag reader and past the slot. A registered get_interface_font_index can
// therefore fall back on it, whereas calling the forwarding function from there would lead back
// into itself.
int16_t dialog_default_interface_font_index(int16_t index) { return default_get_interface_font_index(index); }
uint32_t get_dialog_game_preferences_flags(void) { return dialog_services_globals.game_preferences_flags(); }
const char *dialog_key_string(int16_t list_index, int16_t key_code) { return dialog_services_globals.get_key_string(list_index, key_code); }
bool dialog_solo_level_visited(tag mesh_tag) { return dialog_services_globals.solo_level_visited(mesh_tag); }
void dialog_get_level_range(int16_t *first_level, int16_t *last_level) { dialog_services_globals.get_level_range(first_level, last_level); }
tag dialog_status_bar_collection(void) { return dialog_services_globals.status_bar_collection(); }
void *dialog_read_save_game_snapshot(int32_t tag_index, int16_t *width, int16_t *height, int16_t *encoding)
{
	return dialog_services_globals.read_save_game_snapshot(tag_index, width, height, encoding);
}

// Works by the same rules as the shell registration: nulls leave their slots as they are, and a
// second call adds to the first.
void register_dialog_lobby_services(const dialog_lobby_services *services)
{
	dialog_lobby_services &table = dialog_lobby_services_globals;
	take(table.metaserver_room_count, services->metaserver_room_count);
	take(table.maximum_metaserver_room_index, services->maximum_metaserver_room_index);
	take(table.metaserver_room_available, services->metaserver_room_available);
	take(table.maximum_players_per_metaserver_room, services->maximum_players_per_metaserver_room);
	take(table.get_metaserver_room_data, services->get_metaserver_room_data);
	take(table.change_metaserver_room, services->change_metaserver_room);
	take(table.metaserver_rooms_dirty, services->metaserver_rooms_dirty);
	take(table.get_player_buddy_status, services->get_player_buddy_status);
	take(table.send_buddy_query, services->send_buddy_query);
	take(table.send_order_query, services->send_order_query);
	take(table.set_preferred_game_query, services->set_preferred_game_query);
	take(table.send_preferred_game_query, services->send_preferred_game_query);
}

// Points at the live table and not at a copy, so later registrations and resets show through the
// same pointer.
const dialog_lobby_services *get_dialog_lobby_services(void) { return &dialog_lobby_services_globals; }

void reset_dialog_lobby_services(void)
{
	dialog_lobby_services_globals = default_lobby_services;
}

int16_t dialog_metaserver_room_count(void) { return dialog_lobby_services_globals.metaserver_room_count(); }
int16_t dialog_maximum_metaserver_room_index(void) { return dialog_lobby_services_globals.maximum_metaserver_room_index(); }
bool dialog_metaserver_room_available(int16_t room) { return dialog_lobby_services_globals.metaserver_room_available(room); }
int16_t dialog_maximum_players_per_metaserver_room(void) { return dialog_lobby_services_globals.maximum_players_per_metaserver_room(); }
bool dialog_get_metaserver_room_data(int16_t room, int16_t *player_count, int16_t *game_count, uint32_t *host, uint16_t *port,
	int16_t *room_type)
{
	// The procedure gets the addresses of these locals, so it can write all five values without
	// null tests, while the caller may pass null for the ones it does not want. Starting from zero
	// means that a procedure that returns false and writes nothing, as the default does, gives the
	// caller zeros and not old contents.
	int16_t players = 0, games = 0, type = 0;
	uint32_t address = 0;
	uint16_t room_port = 0;
	bool found = dialog_lobby_services_globals.get_metaserver_room_data(room, &players, &games, &address, &room_port, &type);
	if (player_count) *player_count = players;
	if (game_count) *game_count = games;
	if (host) *host = address;
	if (port) *port = room_port;
	if (room_type) *room_type = type;
	return found;
}
int16_t dialog_change_metaserver_room(dialog_data *dialog, int16_t item, int16_t room, bool forward)
{
	return dialog_lobby_services_globals.change_metaserver_room(dialog, item, room, forward);
}
// Each call goes through to the slot and no answer is remembered here. As reading clears the mark,
// a second call in the same pass may say false where the first said true.
bool dialog_metaserver_rooms_dirty(void) { return dialog_lobby_services_globals.metaserver_rooms_dirty(); }
int16_t dialog_get_player_buddy_status(uint32_t user_id) { return dialog_lobby_services_globals.get_player_buddy_status(user_id); }
void dialog_send_buddy_query(void) { dialog_lobby_services_globals.send_buddy_query(); }
void dialog_send_order_query(void) { dialog_lobby_services_globals.send_order_query(); }
void dialog_set_preferred_game_query(const dialog_game_search_query *query) { dialog_lobby_services_globals.set_preferred_game_query(query); }
void dialog_send_preferred_game_query(void) { dialog_lobby_services_globals.send_preferred_game_query(); }

// Merges like the other two registrations, so a caller may supply the ping procedures alone and
// keep the default plugin lookup and browser opening.
void register_dialog_network_services(const dialog_network_services *services)
{
	dialog_network_services &table = dialog_network_services_globals;
	take(table.open_ping_service, services->open_ping_service);
	take(table.close_ping_service, services->close_ping_service);
	take(table.ping_machine, services->ping_machine);
	take(table.lookup_plugin, services->lookup_plugin);
	take(table.go_to_url, services->go_to_url);
	take(table.enough_players_for_ranked_game, services->enough_players_for_ranked_game);
}

void reset_dialog_network_services(void)
{
	dialog_network_services_globals = default_network_services;
}

bool dialog_open_ping_service(dialog_ping_callback callback, void *user_data)
{
	return dialog_network_services_globals.open_ping_service(callback, user_data);
}
void dialog_close_ping_service(void) { dialog_network_services_globals.close_ping_service(); }
void dialog_ping_machine(uint32_t host, int16_t sequence_number) { dialog_network_services_globals.ping_machine(host, sequence_number); }
bool dialog_lookup_plugin(const char *name, const char *url, uint32_t checksum, char *result, int32_t result_size)
{
	// The buffer is made an empty string before the call, so a procedure that fails without
	// writing leaves no old text behind.
	if (result && result_size > 0) result[0] = 0;
	bool found = dialog_network_services_globals.lookup_plugin(name, url, checksum, result, result_size);
	// The last byte is forced to zero whatever the procedure wrote, so the caller has a terminated
	// string. With a size of 256 that is byte 255, leaving at most 255 characters of text; with a
	// size of 1 the result is always empty.
	if (result && result_size > 0) result[result_size - 1] = 0;
	return found;
}
void dialog_go_to_url(const char *url) { dialog_network_services_globals.go_to_url(url); }
bool dialog_enough_players_for_ranked_game(void) { return dialog_network_services_globals.enough_players_for_ranked_game(); }
