// metaserver_rooms: the lobby's room table and room changes, the player data
// block, the readers of the player lists, buddies and orders, player
// information, and the game's chat packet carried through the lobby.
//
// Every reader stays inside its packet: a head, block or count past the end
// ends the walk. Remote texts are copied bounded (extract_string), never
// used as formats. What the lobby dialog shows (rows, chat lines) goes
// through its hook table (lobby_dialog_hooks), which the dialog fills; with
// no dialog those messages are dropped.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "metaserver_packets.h"
#include "new_game.h"

enum
{
	INITIAL_MAXIMUM_ROOMS = 128,
	METASERVER_PLAYER_DATA_RECORD_SIZE = 38,
	METASERVER_GAME_VERSION = 2180,
	METASERVER_BUILD_NUMBER = 402,
	VAEL_METASERVER_CHAT_HEADER_SIZE = 24,
	MAXIMUM_CHAT_TEXT = 255,
	PLAYER_INFO_DESCRIPTION_SIZE = 432
};

enum : int16_t
{
	_player_state_idle = 0,
	_player_state_in_game = 1
};

enum : uint8_t
{
	INACTIVE = 0,
	UNACKNOWLEDGED = 1,
	ACTIVE = 2,
	OFFLINE = 3
};

enum : uint16_t
{
	_chat_message_directed_flag = 1
};

enum : int16_t
{
	_vael_metaserver_chat_packet = 0
};

enum : int16_t
{
	_player_info_state_none = -1,
	_player_info_state_requested = 0,
	_player_info_state_received = 1
};

// The caste shown for a player with the special icon flag.
constexpr int16_t METASERVER_SPECIAL_CASTE = 800;

struct room_data
{
	uint32_t host;
	uint16_t port;
	int16_t player_count;
	int16_t game_count;
	int16_t room_type;
};

struct metaserver_room_globals_data
{
	bool dirty;
	room_data *room_array[INITIAL_MAXIMUM_ROOMS];
	int16_t maximum_room_count;
	int16_t maximum_players_per_room;
};
extern metaserver_room_globals_data metaserver_room_globals;
// Set when the room server sent the player's own data (joins wait for it),
// cleared by a room change.
extern bool allow_join_game;

// ---------------------------------------------------------------- the room table

void initialize_metaserver_room_list(void);
void dispose_metaserver_room_list(void);
void add_or_change_metaserver_room(int16_t room_id, int16_t player_count, int16_t game_count, uint32_t host, uint16_t port, int16_t room_type);
void delete_metaserver_room(int16_t room_id);
bool get_metaserver_room_data(int16_t room_id, int16_t *player_count, int16_t *game_count, uint32_t *host, uint16_t *port, int16_t *room_type);
bool metaserver_room_available(int16_t room_id);
int16_t next_metaserver_room(int16_t current_room_id, bool forward);
int16_t metaserver_room_count(void);
int16_t maximum_metaserver_room_index(void);
void set_maximum_players_per_metaserver_room(int16_t count);
int16_t maximum_players_per_metaserver_room(void);
// The dirty flag, cleared by the reading.
bool metaserver_rooms_dirty(void);

// Empties the table and fills it from a room list packet (machine order).
void refill_metaserver_rooms_from_packet(const uint8_t *packet, int32_t length);
// From `room_id` on, each room tried at most once: the room entered or -1;
// rooms that refuse are deleted. The result becomes the desired room.
int16_t change_metaserver_room(int16_t room_id, bool forward);
bool current_metaserver_room_is_ranked(void);
// A room change is trying rooms: a refusal during it is its own to handle.
bool metaserver_room_change_in_progress(void);
void reset_current_metaserver_room_ranked_guess(bool guess);

// The change procedure the room table calls (change_to_room unless a test
// puts another in).
typedef int32_t (*metaserver_room_entry_proc)(uint32_t host, uint16_t port);
void set_metaserver_room_entry(metaserver_room_entry_proc entry);

// ---------------------------------------------------------------- readers

// A text of a packet into `to` (at most to_length - 1 characters and a
// zero); the position after its zero, or `packet_end` when it is not ended
// inside the packet (an over-long text is cut, its rest skipped).
const uint8_t *extract_string(char *to, const uint8_t *from, int32_t to_length, const uint8_t *packet_end);

bool get_indexed_room_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, room_info *room);
// Entry `index` of a player list: its head and block; false when not there.
bool get_indexed_player_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length);
// Entry `index` of a search, buddy or order list.
bool get_indexed_player_data_from_search_packet(const uint8_t *packet, int32_t length, int32_t index, int32_t *room_id, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length);
// Packet 8's head and block; false when the block does not fit.
bool get_player_data_from_metaserver(const uint8_t *packet, int32_t length, metaserver_player_aux_data *aux, const uint8_t **block, int16_t *block_length);

// ---------------------------------------------------------------- the player data block

int16_t build_metaserver_player_data_from_appearance(uint8_t *buffer, const player_appearance_data &appearance, int16_t state);
// True when the block was whole (its team name ends exactly at its end).
bool build_player_appearance_from_metaserver_packet(const uint8_t *block, int16_t length, player_appearance_data *appearance, int16_t *state, int16_t *version);
// A player row from a list entry: false when the block is not whole.
bool new_player_from_metaserver_entry(const metaserver_player_aux_data &aux, const uint8_t *block, int16_t block_length, new_player_data *player, int16_t *state);

// ---------------------------------------------------------------- buddies and orders

uint8_t get_player_buddy_status(uint32_t player_id);
const buddy_entry *get_player_buddy_list(void);
void set_player_buddy_list(const buddy_entry *entries);
const order_member *get_order_member_list(int16_t *count);
void set_player_order_list(int32_t count, const order_member *members);
// The bodies of packets 19 and 20 (machine order), bounded by their length.
void handle_buddy_list_update(const uint8_t *body, int32_t length);
void handle_order_member_update(const uint8_t *packet, int32_t length);
void send_update_buddy(uint32_t buddy_id, int32_t add);
void send_buddy_query(void);
void send_order_query(void);

// ---------------------------------------------------------------- search and information

struct metaserver_player_stats
{
	uint8_t scores[1756]; // flags, indexes, colours, 36 score records (machine order)
	uint8_t overall_rank_data[2600];
	char login[16];
	char name[32];
	char order_name[64];
	char description[PLAYER_INFO_DESCRIPTION_SIZE];
};
extern metaserver_player_stats stats_for_player;
extern int16_t player_info_state;

void send_player_search_query(const char *text);
void send_player_info_query(uint32_t player_id);
void send_player_info_update(char *city, char *state, char *country, char *personal);
// The body after the header (machine order) of a player information packet.
void build_metaserver_player_stats_from_player_info_packet(metaserver_player_stats *stats, const uint8_t *body, int32_t data_length);

// ---------------------------------------------------------------- chat

struct vael_metaserver_chat
{
	rgb_color color;
	uint16_t flags;
	uint32_t player_id;
	int32_t selected_player_id;
	char player_name[MAXIMUM_PLAYER_NAME_LENGTH + 1];
	char message[MAXIMUM_CHAT_TEXT + 1];
};

// Lays the chat packet out in wire order; its length (0 when it cannot fit).
int32_t build_vael_metaserver_chat_packet(uint8_t *buffer, int32_t capacity, const rgb_color &color, uint16_t flags, uint32_t player_id, int32_t selected_player_id, const char *player_name, const char *message);
// Reads a chat packet of `length` bytes (wire order); false for another
// type or one that does not hold its header, name and text.
bool read_vael_metaserver_chat_packet(const uint8_t *data, int32_t length, vael_metaserver_chat *chat);
void room_broadcast_data(const void *data, int32_t length);
void send_message_to_player(uint32_t player_id, int32_t echo, const void *data, int32_t length);

// ---------------------------------------------------------------- the lobby dialog's side

// What the lobby dialog does with the room's lists; null slots drop them.
struct lobby_dialog_hooks
{
	bool (*dialog_open)(void);
	// Player list rows (item 3); `enabled` false for players in a game.
	void (*add_or_update_player)(const new_player_data *player, int32_t room_id, bool enabled);
	void (*remove_player)(uint32_t player_id);
	bool (*player_gagged)(uint32_t player_id);
	bool (*player_row_appearance)(uint32_t player_id, player_appearance_data *appearance);
	void (*add_chat_line)(const vael_metaserver_chat *chat, const player_appearance_data *appearance, bool directed, bool own);
	void (*add_system_line)(const char *text);
	void (*room_changed)(int16_t room_id);
	void (*refresh_room_counts)(void);
	// Buddy (20) and order (19) lists, and the search results.
	void (*replace_buddy_rows)(const new_player_data *players, const bool *enabled, const int32_t *room_ids, int32_t count);
	void (*replace_order_rows)(const new_player_data *players, const bool *enabled, const int32_t *room_ids, int32_t count);
	void (*add_search_row)(const char *text, int32_t room_id);
	void (*player_info_received)(void);
	bool (*sub_dialog_open)(void);
	// Game lists (Part of the games module): rows by host.
	void (*game_list_entry)(int16_t list, uint8_t verb, const struct net_game_description *description);
	void (*prune_preferred_games)(const uint32_t *hosts, int32_t count);
};
void register_lobby_dialog_hooks(const lobby_dialog_hooks *hooks);
const lobby_dialog_hooks &get_lobby_dialog_hooks(void);

// Whether a lobby id is among the room's players as last heard; an id the
// client has not heard (it stops listening while the lobby dialog is away)
// is admitted with a log line.
bool lobby_player_heard_in_room(uint32_t metaserver_player_id);
void forget_heard_lobby_players(void);

// The room messages (15 to 18, 20, 21, 27 to 33) for the handler.
void handle_metaserver_room_message(int16_t message, const void *data, int32_t length);
