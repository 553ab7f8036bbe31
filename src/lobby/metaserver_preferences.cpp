// metaserver_preferences: the "metaserver" record, its older password form
// and the Secret Service store of the saved password.
#include "metaserver_preferences.h"

#include <dlfcn.h>

#include <cstring>

#include "errors.h"
#include "metaserver_games.h"
#include "metaserver_session.h"
#include "protocol_settings.h"

namespace
{

// Keeps one lobby login record in memory through the shared preferences globals:
// read_metaserver_preferences loads it, the callers change it, write_metaserver_preferences puts
// it out and release_metaserver_preferences frees it. The password takes a separate path, through
// a replaceable set of three credential procedures that by default call libsecret, opened at the
// first use. Credentials are keyed by the record's host and user, so both must be settled before
// the password is stored, looked up or removed. Settings are copied out of the record before it is
// released, because its pointer is dead afterwards.
constexpr byte_swap_code metaserver_preferences_byte_swapping_data[] = {_begin_bs_array, 1,
	MAXIMUM_METASERVER_HOST_NAME, // host
	32, // user
	METASERVER_PASSWORD_FIELD_SIZE, // password
	16, // unused
	_2byte, _2byte, _4byte, // flags, desired room, user id
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // the preferred game
	32, 64, // names
	_end_bs_array};
// Ties the swap table to the record's size: 256 + 32 + 16 + 16 + 2 + 2 + 4 + 12 + 32 + 64 = 436. A
// field added to the struct needs its entry here too, in the same order.
static_assert(byte_swap_description_size(metaserver_preferences_byte_swapping_data) == METASERVER_PREFERENCES_SIZE);

void system_user_name(char *name, int size)
{
	get_name_from_system(name, size, true);
	// Ends the name whatever the system call left in the last byte, so size must be at least 1.
	name[size - 1] = 0;
}

void default_host(char *host)
{
	metaserver_string(_metaserver_address_string, host, MAXIMUM_METASERVER_HOST_NAME);
}

// ---------------------------------------------------------------- the Secret Service, loaded at run time

// The few libsecret declarations used, written here for the dlopen'ed calls.
struct secret_schema_attribute
{
	const char *name;
	int type; // 0: a string
};
// Passed by pointer into the library, so the order, the types and the 32 attribute slots must
// match libsecret's own schema layout.
struct secret_schema
{
	const char *name;
	int flags;
	secret_schema_attribute attributes[32];
	int reserved;
	void *reserved1, *reserved2, *reserved3, *reserved4, *reserved5, *reserved6, *reserved7;
};
// Mirrors GLib's GError, which the library allocates and check_error hands back to it.
struct glib_error
{
	uint32_t domain;
	int code;
	char *message;
};

typedef int (*store_sync_proc)(const secret_schema *, const char *, const char *, const char *, void *, glib_error **, ...);
typedef char *(*lookup_sync_proc)(const secret_schema *, void *, glib_error **, ...);
typedef int (*clear_sync_proc)(const secret_schema *, void *, glib_error **, ...);
typedef void (*password_free_proc)(char *);
typedef void (*error_free_proc)(glib_error *);

// The entry with a null name ends the attribute list. The names here must equal those passed in
// the calls below, or the library rejects the attributes.
const secret_schema lobby_schema = {"org.vael2.LobbyPassword", 0, {{"host", 0}, {"user", 0}, {nullptr, 0}}, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Filled once by bind_libsecret and then kept; the library is never closed here, so the procedure
// pointers stay good.
struct libsecret_binding
{
	bool tried;
	void *library;
	store_sync_proc store;
	lookup_sync_proc lookup;
	clear_sync_proc clear;
	password_free_proc password_free;
	error_free_proc error_free;
	bool said_no_store;
};
libsecret_binding secret = {};

// Logs the first reason only; said_no_store silences later failures, which would otherwise repeat
// at each store, lookup or removal.
void say_no_store(const char *why)
{
	if (secret.said_no_store) return;
	secret.said_no_store = true;
	log_message(VAEL_HERE, "the lobby password is not saved: no credential store (%s)", why);
}

bool bind_libsecret(void)
{
	if (!secret.tried)
	{
		// Set before the attempt, so a missing library costs one dlopen and not one for each call.
		secret.tried = true;
		secret.library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
		if (secret.library)
		{
			secret.store = reinterpret_cast<store_sync_proc>(dlsym(secret.library, "secret_password_store_sync"));
			secret.lookup = reinterpret_cast<lookup_sync_proc>(dlsym(secret.library, "secret_password_lookup_sync"));
			secret.clear = reinterpret_cast<clear_sync_proc>(dlsym(secret.library, "secret_password_clear_sync"));
			secret.password_free = reinterpret_cast<password_free_proc>(dlsym(secret.library, "secret_password_free"));
			// g_error_free belongs to GLib, but dlsym on a library handle also searches the
			// libraries it depends on.
			secret.error_free = reinterpret_cast<error_free_proc>(dlsym(secret.library, "g_error_free"));
		}
	}
	// All five are required: a partly bound library counts as none, so the callers need no null
	// checks of their own.
	if (secret.store && secret.lookup && secret.clear && secret.password_free && secret.error_free) return true;
	say_no_store("no libsecret");
	return false;
}

// A failed call: the bus, the service or an unlocked collection is missing.
bool check_error(glib_error *error)
{
	if (!error) return true;
	say_no_store("the Secret Service did not answer");
	// The error is owned by the caller of the library, so it is freed here; check_error must be
	// called once for each call made and the error not used after it.
	secret.error_free(error);
	return false;
}

bool libsecret_store(const char *host, const char *user, const char *password)
{
	if (!bind_libsecret()) return false;
	glib_error *error = nullptr;
	// The first null picks the default collection and the second means no cancellation. The
	// attribute pairs are variadic, so the closing null pointer is what tells the library where
	// they end.
	const int stored = secret.store(&lobby_schema, nullptr, "Vael II lobby password", password, nullptr, &error, "host", host, "user", user, static_cast<const char *>(nullptr));
	// check_error runs first, so the error is freed whatever the stored result says.
	return check_error(error) && stored;
}

bool libsecret_lookup(const char *host, const char *user, char *password, int32_t size)
{
	// Leaves an empty text on every failing path, so size must be at least 1.
	password[0] = 0;
	if (!bind_libsecret()) return false;
	glib_error *error = nullptr;
	char *found = secret.lookup(&lobby_schema, nullptr, &error, "host", host, "user", user, static_cast<const char *>(nullptr));
	// A null result without an error means that no password is saved for this host and user; it
	// returns false without logging.
	if (!check_error(error) || !found) return false;
	strlcpy(password, found, size_t(size));
	secret.password_free(found); // wipes it
	return true;
}

bool libsecret_remove(const char *host, const char *user)
{
	if (!bind_libsecret()) return false;
	glib_error *error = nullptr;
	secret.clear(&lobby_schema, nullptr, &error, "host", host, "user", user, static_cast<const char *>(nullptr));
	// The result of clear is ignored, so removing a password that was not there still succeeds.
	return check_error(error);
}

const metaserver_credential_store libsecret_procs = {libsecret_store, libsecret_lookup, libsecret_remove};
// A copy, so a replaced store leaves libsecret_procs intact for set_metaserver_credential_store to
// put back.
metaserver_credential_store credential_store = libsecret_procs;

} // namespace

preferences_globals metaserver_preferences_globals = {"metaserver", METASERVER_PREFERENCES_SIZE, METASERVER_PREFERENCES_VERSION_NUMBER,
	default_metaserver_preferences, verify_metaserver_preferences, metaserver_preferences_byte_swapping_data, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

void default_metaserver_preferences(void *data)
{
	metaserver_parameters *record = static_cast<metaserver_parameters *>(data);
	// Clears the password, the unused bytes and the names too, so a default record has no stale
	// memory in it.
	memset(record, 0, sizeof(*record));
	default_host(record->host);
	system_user_name(record->user, sizeof(record->user));
	record->flags = _default_metaserver_flags;
	record->user_id = -1;
	record->preferred_scoring = -1;
	record->preferred_veterans = record->preferred_unit_trading = record->preferred_alliances = record->preferred_teams = record->preferred_enemy_visibility = 2;
}

// Repairs the record in place and never refuses it, so one bad field does not cost the user the
// others.
bool verify_metaserver_preferences(void *data)
{
	metaserver_parameters *record = static_cast<metaserver_parameters *>(data);
	// The stored host is replaced at each check, so the current host string wins over what the
	// record was saved with.
	default_host(record->host);
	// A length of 32 means that no zero was found in the whole field; such a name is replaced, not
	// cut.
	if (strnlen(record->user, sizeof(record->user)) >= 32) system_user_name(record->user, sizeof(record->user));
	if (strnlen(reinterpret_cast<const char *>(record->password), sizeof(record->password)) > 15) memset(record->password, 0, sizeof(record->password));
	// The four flags add up to 1 + 2 + 4 + 8 = 15, so a value of 16 has an unknown bit and the
	// whole set goes back to the default 3.
	if (record->flags > 15) record->flags = _default_metaserver_flags;
	record->host[sizeof(record->host) - 1] = 0;
	record->user[sizeof(record->user) - 1] = 0;
	record->password[sizeof(record->password) - 1] = 0;
	record->preferred_game_name[sizeof(record->preferred_game_name) - 1] = 0;
	record->preferred_map_name[sizeof(record->preferred_map_name) - 1] = 0;
	return true;
}

metaserver_parameters *read_metaserver_preferences(void)
{
	// Reads only when no record is held, so a second call returns the same record with its unsaved
	// changes.
	if (!metaserver_preferences_globals.data) read_preferences_convert(&metaserver_preferences_globals, nullptr);
	return static_cast<metaserver_parameters *>(metaserver_preferences_globals.data);
}

bool write_metaserver_preferences(void)
{
	metaserver_parameters *record = static_cast<metaserver_parameters *>(metaserver_preferences_globals.data);
	if (!record) return false;
	// The field is never written: an older-form password has been moved by now.
	memset(record->password, 0, sizeof(record->password));
	return write_preferences(&metaserver_preferences_globals);
}

void release_metaserver_preferences(void)
{
	if (metaserver_preferences_globals.data) free_preferences(&metaserver_preferences_globals);
}

void save_metaserver_preferences(int16_t desired_room, const char *host, const game_search_query *query)
{
	metaserver_parameters *record = read_metaserver_preferences();
	if (!record)
	{
		log_message(VAEL_HERE, "assert: %s", "metaserver_preferences");
		return;
	}
	// -1 and null arguments leave the record's own values as they were.
	if (desired_room != -1) record->desired_room = desired_room;
	if (host) strlcpy(record->host, host, sizeof(record->host));
	// An anonymous login keeps the user id saved before it.
	if (!(record->flags & _login_anonymous_flag)) record->user_id = get_metaserver_user_id();
	if (query)
	{
		record->preferred_scoring = query->s_game_scoring;
		record->preferred_veterans = query->veterans;
		record->preferred_unit_trading = query->unit_trading;
		record->preferred_teams = query->teams;
		record->preferred_alliances = query->alliances;
		record->preferred_enemy_visibility = query->enemy_visibility;
		strlcpy(record->preferred_game_name, query->sz_game_name, sizeof(record->preferred_game_name));
		strlcpy(record->preferred_map_name, query->sz_map_name, sizeof(record->preferred_map_name));
	}
	// Writing works on the held record, so it has to come before the release.
	write_metaserver_preferences();
	release_metaserver_preferences();
}

// Undoes the pad byte by byte until a zero byte or 15 characters; the cleared output supplies the
// closing zero.
void decode_older_metaserver_password(const uint8_t field[METASERVER_PASSWORD_FIELD_SIZE], char password[METASERVER_PASSWORD_FIELD_SIZE])
{
	uint8_t pad[LOBBY_PASSWORD_PAD_SIZE];
	protocol_lobby_password_pad(pad);
	memset(password, 0, METASERVER_PASSWORD_FIELD_SIZE);
	for (int32_t index = 0; index < METASERVER_PASSWORD_FIELD_SIZE - 1 && field[index]; ++index)
	{
		int32_t value = int32_t(field[index]) - pad[index % LOBBY_PASSWORD_PAD_SIZE];
		// With a pad byte of 200, a field byte of 45 gives -155, then -156, whose low byte is 100,
		// the original character.
		if (value < 0) value -= 1; // end-around borrow
		password[index] = char(uint8_t(value));
	}
}

void encode_older_metaserver_password(const char *password, uint8_t field[METASERVER_PASSWORD_FIELD_SIZE])
{
	uint8_t pad[LOBBY_PASSWORD_PAD_SIZE];
	protocol_lobby_password_pad(pad);
	memset(field, 0, METASERVER_PASSWORD_FIELD_SIZE);
	for (int32_t index = 0; index < METASERVER_PASSWORD_FIELD_SIZE - 1 && password[index]; ++index)
	{
		int32_t value = uint8_t(password[index]) + pad[index % LOBBY_PASSWORD_PAD_SIZE];
		// The carry keeps a character from becoming zero, which would end the decoding early: 56 +
		// 200 = 256 becomes 257, stored as 1.
		if (value > 255) value += 1; // end-around carry
		field[index] = uint8_t(value);
	}
}

// Lets the save flag choose between storing and removing. A null password is stored as an empty
// text, and a store without the needed procedure gives false.
bool encode_metaserver_password(metaserver_parameters *record, const char *password)
{
	if (!record) return false;
	if (record->flags & _save_password_flag) return credential_store.store && credential_store.store(record->host, record->user, password ? password : "");
	return credential_store.remove && credential_store.remove(record->host, record->user);
}

bool decode_metaserver_password(metaserver_parameters *record, char *password, int32_t size)
{
	password[0] = 0;
	if (!record) return false;
	if (record->password[0])
	{
		char older[METASERVER_PASSWORD_FIELD_SIZE];
		decode_older_metaserver_password(record->password, older);
		// Wiped as soon as it is decoded, so the next call takes the store path instead.
		metaserver_wipe(record->password, sizeof(record->password));
		// The result is not needed: the caller gets the decoded password this time even if the
		// store failed.
		if (record->flags & _save_password_flag) encode_metaserver_password(record, older);
		strlcpy(password, older, size_t(size));
		metaserver_wipe(older, sizeof(older));
		return true;
	}
	if (!(record->flags & _save_password_flag)) return false;
	return credential_store.lookup && credential_store.lookup(record->host, record->user, password, size);
}

void set_metaserver_credential_store(const metaserver_credential_store *store)
{
	// The procedures are copied, so the caller's struct need not outlive the call; null restores
	// libsecret.
	credential_store = store ? *store : libsecret_procs;
}

const metaserver_credential_store &libsecret_credential_store(void)
{
	return libsecret_procs;
}

metaserver_login_settings metaserver_login_settings_from_preferences(void)
{
	metaserver_login_settings settings = {};
	const metaserver_parameters *record = read_metaserver_preferences();
	if (record)
	{
		strlcpy(settings.host, record->host, sizeof(settings.host));
		settings.user_id = record->user_id;
		settings.desired_room = record->desired_room;
		settings.login_anonymous = (record->flags & _login_anonymous_flag) != 0;
		settings.reset_client_data = (record->flags & _reset_client_data_flag) != 0;
	}
	else
	{
		default_host(settings.host);
		settings.user_id = -1;
	}
	release_metaserver_preferences();
	return settings;
}

int16_t login_to_metaserver_with_preferences(net_game_description *game_description, new_player_data *player, const char *name, const char *password, const metaserver_progress_procs *progress)
{
	metaserver_login_settings settings = {};
	metaserver_parameters *record = read_metaserver_preferences();
	if (record)
	{
		// The name is set before the password is handled, since the credential is keyed by the
		// record's user.
		strlcpy(record->user, name ? name : "", sizeof(record->user));
		// A failure is reported only when saving was asked for; a failed removal is passed over.
		if (!encode_metaserver_password(record, password) && (record->flags & _save_password_flag)) log_message(VAEL_HERE, "the lobby password is asked at each login");
		strlcpy(settings.host, record->host, sizeof(settings.host));
		settings.user_id = record->user_id;
		settings.desired_room = record->desired_room;
		settings.login_anonymous = (record->flags & _login_anonymous_flag) != 0;
		settings.reset_client_data = (record->flags & _reset_client_data_flag) != 0;
		// By now the settings hold copies, so the record can be written and freed before the login
		// starts.
		write_metaserver_preferences();
		release_metaserver_preferences();
	}
	else
	{
		default_host(settings.host);
		settings.user_id = -1;
	}
	return login_to_metaserver(game_description, player, name, password, settings, progress);
}
