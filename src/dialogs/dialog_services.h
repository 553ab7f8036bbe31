// dialog_services: what the dialogs need of the application shell and of
// the lobby, as tables of procedures with safe defaults.
//
// The shell and the lobby are later subsystems: they register their
// procedures with register_dialog_shell_services and
// register_dialog_lobby_services at start. Until then (tests, tools) the game
// screen is 640 x 480 at the window's corner, drawing is software, there are
// no control or status bars, a main-loop pass does nothing, the interface
// fonts are those the interface tag 'stin' names, no single-player level has
// been visited, no level is out of range and the lobby has no rooms. A slot
// left null in a registered table keeps its default. (Whether a key is held
// is the world's key_down, services_shell.h.)
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "game.h"
#include "render.h"

struct dialog_data;

enum : int16_t
{
	NUMBER_OF_INTERFACE_FONTS = 6
};

constexpr tag DIALOG_INTERFACE_DEFINITION_GROUP_TAG = make_tag("inte");
constexpr tag DIALOG_INTERFACE_TAG = make_tag("stin");

struct dialog_shell_services
{
	// The game screen's rectangle in window coordinates.
	void (*get_game_screen_bounds)(rectangle2d *bounds);
	// The active screen's rasterizer code (0 software, 4 OpenGL) and the
	// encoding of the pictures dialogs draw into off the software path.
	int16_t (*rasterizer_code)(void);
	int16_t (*screen_encoding)(void);
	// One pass of the main loop (input, state, actions, idle and drawing).
	void (*update_everything)(void);
	// The running game's bars, none when absent.
	dialog_data *(*get_control_bar_dialog)(void);
	dialog_data *(*get_status_bar_dialog)(void);
	// The font definition index of interface font 0-5, -1 when none.
	int16_t (*get_interface_font_index)(int16_t index);
	// The game preference flags (_game_pref_use_transparency_flag blends the bars).
	uint32_t (*game_preferences_flags)(void);
	// The name of a key from a key-name string list ("" for none).
	const char *(*get_key_string)(int16_t list_index, int16_t key_code);
	// Whether the player has visited the single-player level of that mesh tag.
	bool (*solo_level_visited)(tag mesh_tag);
	// The single-player levels that may be listed (inclusive).
	void (*get_level_range)(int16_t *first_level, int16_t *last_level);
	// The status-bar collection of the active screen's interface resolution.
	tag (*status_bar_collection)(void) = nullptr;
	// A saved game's picture: its pixels (the caller's, freed with dispose_pointer) with size and encoding; none when unreadable.
	void *(*read_save_game_snapshot)(int32_t tag_index, int16_t *width, int16_t *height, int16_t *encoding) = nullptr;
};

void register_dialog_shell_services(const dialog_shell_services *services);
// The defaults, for tests that registered their own.
void reset_dialog_shell_services(void);

void get_game_screen_bounds(rectangle2d *bounds);
int16_t get_rasterizer_code(void);
int16_t get_dialog_screen_encoding(void);
void update_everything(void);
dialog_data *get_control_bar_dialog(void);
dialog_data *get_status_bar_dialog(void);
bool is_control_bar(const dialog_data *dialog);
bool is_status_bar(const dialog_data *dialog);
int16_t get_interface_font_index(int16_t index);
// The default's reading of the fonts 'stin' names in the tag files, for the
// times no interface is loaded.
int16_t dialog_default_interface_font_index(int16_t index);
uint32_t get_dialog_game_preferences_flags(void);
// The slot's answer (the shell's own get_key_string fills the slot).
const char *dialog_key_string(int16_t list_index, int16_t key_code);
// The slots' answers (the shell's solo_level_visited and get_level_range fill them).
bool dialog_solo_level_visited(tag mesh_tag);
void dialog_get_level_range(int16_t *first_level, int16_t *last_level);
// The slots' answers (defaults: 'isb6', no picture).
tag dialog_status_bar_collection(void);
void *dialog_read_save_game_snapshot(int32_t tag_index, int16_t *width, int16_t *height, int16_t *encoding);

// The preferred-game query of the lobby's game finder (option fields: 0 required, 1 despised, 2 don't care).
struct dialog_game_search_query
{
	int16_t s_game_type, s_game_scoring;
	int16_t veterans, unit_trading, teams, alliances, enemy_visibility;
	int16_t unused;
	char sz_game_name[32];
	char sz_map_name[64];
};

struct dialog_lobby_services
{
	// The number of rooms the lobby offers (0 when not connected).
	int16_t (*metaserver_room_count)(void);
	// The size of the room table, whether a room exists, a room's player limit.
	int16_t (*maximum_metaserver_room_index)(void) = nullptr;
	bool (*metaserver_room_available)(int16_t room) = nullptr;
	int16_t (*maximum_players_per_metaserver_room)(void) = nullptr;
	// A room's data; false for a room out of range or absent.
	bool (*get_metaserver_room_data)(int16_t room, int16_t *player_count, int16_t *game_count, uint32_t *host, uint16_t *port,
		int16_t *room_type) = nullptr;
	// Moves to another room; the room now current.
	int16_t (*change_metaserver_room)(dialog_data *dialog, int16_t item, int16_t room, bool forward) = nullptr;
	// Whether the rooms changed since the last call (reading clears it).
	bool (*metaserver_rooms_dirty)(void) = nullptr;
	// The buddy state of a user among the player's buddies, 0 when not one.
	int16_t (*get_player_buddy_status)(uint32_t user_id) = nullptr;
	void (*send_buddy_query)(void) = nullptr;
	void (*send_order_query)(void) = nullptr;
	void (*set_preferred_game_query)(const dialog_game_search_query *query) = nullptr;
	void (*send_preferred_game_query)(void) = nullptr;
};

// Defaults: no rooms, nobody a buddy, queries go nowhere.
void register_dialog_lobby_services(const dialog_lobby_services *services);
// The live table (tests check what registration filled).
const dialog_lobby_services *get_dialog_lobby_services(void);
void reset_dialog_lobby_services(void);

int16_t dialog_metaserver_room_count(void);
int16_t dialog_maximum_metaserver_room_index(void);
bool dialog_metaserver_room_available(int16_t room);
int16_t dialog_maximum_players_per_metaserver_room(void);
bool dialog_get_metaserver_room_data(int16_t room, int16_t *player_count, int16_t *game_count, uint32_t *host, uint16_t *port,
	int16_t *room_type);
int16_t dialog_change_metaserver_room(dialog_data *dialog, int16_t item, int16_t room, bool forward);
bool dialog_metaserver_rooms_dirty(void);
int16_t dialog_get_player_buddy_status(uint32_t user_id);
void dialog_send_buddy_query(void);
void dialog_send_order_query(void);
void dialog_set_preferred_game_query(const dialog_game_search_query *query);
void dialog_send_preferred_game_query(void);

// (user data, host in host order, sequence number, echo milliseconds)
typedef void (*dialog_ping_callback)(void *user_data, uint32_t host, int16_t sequence_number, uint32_t echo_milliseconds);

struct dialog_network_services
{
	// The ping service: open (true when its socket is open), close (replies then ignored), one echo request.
	bool (*open_ping_service)(dialog_ping_callback callback, void *user_data);
	void (*close_ping_service)(void) = nullptr;
	void (*ping_machine)(uint32_t host, int16_t sequence_number) = nullptr;
	// The plugin web service: true with the plugin's page in `result`.
	bool (*lookup_plugin)(const char *name, const char *url, uint32_t checksum, char *result, int32_t result_size) = nullptr;
	// Opens an address in the desktop's browser.
	void (*go_to_url)(const char *url) = nullptr;
	// In a ranked room, whether the game being set up may start; elsewhere true.
	bool (*enough_players_for_ranked_game)(void) = nullptr;
};

// Defaults: no ping service (opening fails), no plugin found, addresses
// opened by the foundation's open_web_address, every game enough for ranking.
void register_dialog_network_services(const dialog_network_services *services);
void reset_dialog_network_services(void);

bool dialog_open_ping_service(dialog_ping_callback callback, void *user_data);
void dialog_close_ping_service(void);
void dialog_ping_machine(uint32_t host, int16_t sequence_number);
bool dialog_lookup_plugin(const char *name, const char *url, uint32_t checksum, char *result, int32_t result_size);
void dialog_go_to_url(const char *url);
bool dialog_enough_players_for_ranked_game(void);

