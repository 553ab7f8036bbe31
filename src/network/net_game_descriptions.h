// net_game_descriptions: building, repairing and storing game descriptions,
// and the "networking" preference record.
//
// A description (net_game_description.h) is outside input wherever it comes
// from (a packet, a stored preference, a lobby listing): it is read from its
// 712 stored bytes field by field (decode_net_game_description) and then
// repaired (verify_net_game_description), so every string ends inside its
// field and every value lies in range. The "networking" record (1612 bytes)
// keeps the last game this machine created, the local player's appearance,
// the protocol, the player's plugin choice and the last address typed; its
// stored password is always empty, and one found on reading is discarded.
//
// The hosting port: "poweruser.txt" [Net.Hosting] PortNumber (default
// 3453), read once; another value is logged once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_game_description.h"
#include "preferences.h"

enum
{
	WELLKNOWN_VAEL_PORT = 3453,
	NETWORKING_PREFERENCES_VERSION_NUMBER = 3,
	NETWORKING_PREFERENCES_SIZE = 1612,
	NETWORKING_LAST_HOST_SIZE = 256,
	// The minor version this build writes (option bits 18-19 hold it less 2).
	CURRENT_NET_GAME_MINOR_VERSION = 5,
	// The networking strings of a new game's name and a new team's name.
	_default_game_name_index = 24,
	_default_team_name_formatting_index = 25
};

constexpr tag DEFAULT_NETWORK_MAP_TAG = make_tag("85gi");
constexpr tag DEFAULT_COOPERATIVE_MAP_TAG = make_tag("l1a ");

struct networking_preferences
{
	net_game_description game;
	new_player_data player;
	uint32_t protocol_type;
	int16_t unused_short;
	int16_t plugin_count;
	uint8_t plugin_data[NEW_GAME_PLUGIN_DATA_SIZE];
	char last_host[NETWORKING_LAST_HOST_SIZE];
};
static_assert(sizeof(networking_preferences) == NETWORKING_PREFERENCES_SIZE);
static_assert(offsetof(networking_preferences, player) == 712);
static_assert(offsetof(networking_preferences, protocol_type) == 836);
static_assert(offsetof(networking_preferences, plugin_data) == 844);
static_assert(offsetof(networking_preferences, last_host) == 1356);

// The description's fields in byte-swap codes (the remaining seconds
// unconverted), for the records that hold descriptions.
#define NET_GAME_DESCRIPTION_BYTE_SWAP_FIELDS \
	NETGAME_NAME_LENGTH, NETGAME_MAP_NAME_LENGTH, NETGAME_PASSWORD_LENGTH, \
	_2byte, _2byte, _4byte, _4byte, _4byte, _2byte, _2byte, _2byte, _2byte, _4byte, _4byte, _4byte, _4byte, _2byte, _2byte, \
	NEW_GAME_PLUGIN_DATA_SIZE, \
	_4byte, _4byte, _2byte, _2byte, _4byte, _4byte, _4byte, 4

// The preference mechanism's conversion of both records (checked against
// the field-by-field coders by the tests).
extern const byte_swap_code net_game_description_byte_swap_codes[];
extern const byte_swap_code networking_preferences_byte_swap_codes[];
extern preferences_globals networking_preferences_globals;

void encode_net_game_description(const net_game_description *game, uint8_t bytes[NET_GAME_DESCRIPTION_SIZE]);
// False (and `game` untouched) unless `size` is exactly 712; the strings are
// copied as stored: call verify_net_game_description before using them.
bool decode_net_game_description(const void *bytes, size_t size, net_game_description *game);
void encode_networking_preferences(const networking_preferences *preferences, uint8_t bytes[NETWORKING_PREFERENCES_SIZE]);
// False unless `size` is exactly 1612; the stored game password is discarded.
bool decode_networking_preferences(const void *bytes, size_t size, networking_preferences *preferences);

void build_net_game_description(net_game_description *game_data, const char *game_name, const char *password,
	const new_game_parameter_data *parameters, uint16_t port, uint16_t flags, int16_t player_count);
// Repairs in place; always true.
bool verify_net_game_description(net_game_description *game, bool scenario_can_be_none);
// At least one visible, non-space character.
bool valid_netgame_name(const char *name);

const poweruser_net_hosting_values *get_net_hosting_prefs(void);
uint16_t get_game_minor_version(const net_game_description *game);
uint16_t get_current_minor_version(void);

void default_networking_preferences(void *preferences);
bool verify_networking_preferences(void *preferences);
// The record as read (defaults when none is stored), or none.
networking_preferences *read_networking_preferences(void);
bool write_networking_preferences(void);
void release_networking_preferences(void);

// Any argument may be none. Loading is false when no record can be read;
// the game comes out without its password, and `data`'s plugin list is the
// stored choice when every plugin of it is installed, else empty.
bool load_netgame_preferences(net_game_description *game, new_player_data *player, new_game_data *data, uint32_t *protocol);
void save_netgame_preferences(const net_game_description *game, const new_player_data *player, const new_game_data *data, const uint32_t *protocol);

// Forgets the hosting setting read (tests read another power-user file).
void reset_net_hosting_prefs(void);

// Whether this machine can play the game: its version (low 16 bits) within
// 2151-2199 (else false with the versions message in `error`), with the
// lobby connected and `use_checksum` the foundation checksum equal (else
// false, no message), and every plugin installed (the decoder's message).
// `error` (may be none) holds at least NET_GAME_VALIDITY_ERROR_SIZE bytes.
enum { NET_GAME_VALIDITY_ERROR_SIZE = 1024 };
bool is_net_game_valid(const net_game_description *description, bool use_checksum, char *error);
