// metaserver_preferences: the "metaserver" preference record (436 bytes,
// version 1) and the saved lobby password.
//
// The record never holds the password: its field is written as 16 zero
// bytes. A saved password lives only in the desktop's Secret Service
// (libsecret, loaded at run time), keyed by the lobby host and the user;
// without the library, a session bus, the service or an unlocked
// collection nothing is stored and the password is asked at each login.
// A record of the older form (the field holding the text raised by a
// 4-byte pad, LobbyPasswordPad) is read once, the password moved to the
// store when the save flag is set, and the field is zero at the next write.
#pragma once

#include <cstdint>

#include "metaserver_login.h"
#include "preferences.h"

enum
{
	METASERVER_PREFERENCES_SIZE = 436,
	METASERVER_PREFERENCES_VERSION_NUMBER = 1,
	MAXIMUM_METASERVER_HOST_NAME = 256,
	METASERVER_PASSWORD_FIELD_SIZE = 16
};

enum : uint16_t
{
	_use_metaserver_flag = 1,
	_login_anonymous_flag = 2,
	_save_password_flag = 4,
	_reset_client_data_flag = 8,
	_default_metaserver_flags = 3
};

struct metaserver_parameters
{
	char host[MAXIMUM_METASERVER_HOST_NAME];
	char user[32];
	uint8_t password[METASERVER_PASSWORD_FIELD_SIZE];
	uint8_t unused[16];
	uint16_t flags;
	int16_t desired_room;
	int32_t user_id;
	int16_t preferred_scoring;
	int16_t preferred_veterans;
	int16_t preferred_unit_trading;
	int16_t preferred_alliances;
	int16_t preferred_teams;
	int16_t preferred_enemy_visibility;
	char preferred_game_name[32];
	char preferred_map_name[64];
};
static_assert(sizeof(metaserver_parameters) == METASERVER_PREFERENCES_SIZE);

extern preferences_globals metaserver_preferences_globals;

void default_metaserver_preferences(void *record);
bool verify_metaserver_preferences(void *record);
// The record, read (defaults when none); null only without memory.
metaserver_parameters *read_metaserver_preferences(void);
bool write_metaserver_preferences(void);
void release_metaserver_preferences(void);
// Updates and writes the record: a room other than -1, a host, the lobby's
// user id unless anonymous, a query (null: none).
void save_metaserver_preferences(int16_t desired_room, const char *host, const struct game_search_query *query);

// The older form's field to its text (at most 15 characters).
void decode_older_metaserver_password(const uint8_t field[METASERVER_PASSWORD_FIELD_SIZE], char password[METASERVER_PASSWORD_FIELD_SIZE]);
void encode_older_metaserver_password(const char *password, uint8_t field[METASERVER_PASSWORD_FIELD_SIZE]);

// Stores the password for the record's host and user when the save flag is
// set, removes it when not; false when there is no store.
bool encode_metaserver_password(metaserver_parameters *record, const char *password);
// The saved password (empty when none or no store); an older-form field is
// read once here and moved to the store.
bool decode_metaserver_password(metaserver_parameters *record, char *password, int32_t size);

// The credential store behind the two procedures (libsecret unless a test
// puts another in).
struct metaserver_credential_store
{
	bool (*store)(const char *host, const char *user, const char *password);
	bool (*lookup)(const char *host, const char *user, char *password, int32_t size);
	bool (*remove)(const char *host, const char *user);
};
void set_metaserver_credential_store(const metaserver_credential_store *store);
const metaserver_credential_store &libsecret_credential_store(void);

// The login settings from the record (its host taken from 'inms' 11).
metaserver_login_settings metaserver_login_settings_from_preferences(void);

// The login as the network set-up runs it: the record's settings, its user
// name replaced, the password saved or removed by its flag, then the login.
int16_t login_to_metaserver_with_preferences(net_game_description *game_description, new_player_data *player, const char *name, const char *password, const metaserver_progress_procs *progress);
