// game_preferences: the record, its defaults and checks, the visited levels
// and the content lock's verifier.
#include "game_preferences.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <crypt.h>

#include "collections.h"
#include "dialogs.h"
#include "errors.h"
#include "preferences.h"
#include "tag_files.h"


namespace
{

// Keeps one game preferences record, and guards its censorship flag with an optional password.
// Everything reaches the record through live_record, which gives the loaded data or, before a
// successful load, a set of defaults held in memory. The password field is empty, plain text, or a
// marker byte followed by a bcrypt string; setting a password and writing the record produce the
// last form. The button handler at the end ties the parts together: it runs the lock or unlock
// dialog and changes the flag only if that succeeds.
constexpr tag FIRST_SOLO_LEVEL_TAG = make_tag("l1  ");
// bcrypt's cost is an exponent: 10 means 2^10 = 1024 rounds. Changing it affects new passwords
// alone, since a stored string carries its own cost.
constexpr int BCRYPT_COST = 10;

// Adapts the typed function to the untyped callback that the preferences table takes; the verify
// wrapper below does the same.
void default_game_preferences_proc(void *record)
{
	default_game_preferences(static_cast<game_preferences_data *>(record));
}

bool verify_game_preferences_proc(void *record)
{
	return verify_game_preferences(static_cast<game_preferences_data *>(record));
}

// Describes the record to the preferences code: name, size, version, and the callbacks that fill
// and check it. A non-null data pointer is what the functions below take as "loaded".
preferences_globals game_preferences_globals = {"game", GAME_PREFERENCES_SIZE, GAME_PREFERENCES_VERSION_NUMBER,
	default_game_preferences_proc, verify_game_preferences_proc, game_preferences_byte_swapping_data,
	PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

// Does not return null. Without loaded data, callers share one static default record; changes to
// it last for the run, but shell_write_game_preferences does not store them.
game_preferences_data *live_record(void)
{
	static game_preferences_data defaults;
	static bool defaults_made = false;
	if (game_preferences_globals.data) return static_cast<game_preferences_data *>(game_preferences_globals.data);
	// Filled once only, so that later calls do not wipe changes made to the defaults.
	if (!defaults_made) default_game_preferences(&defaults);
	defaults_made = true;
	return &defaults;
}

bool field_holds_verifier(const game_preferences_data *record)
{
	// Plain char may be signed, so the byte is compared as unsigned; otherwise a marker above 127
	// would not match.
	return uint8_t(record->no_blood_password[0]) == NO_BLOOD_VERIFIER_MARKER;
}

// The stored bcrypt string of the field (after the marker), terminated.
void stored_verifier(const game_preferences_data *record, char verifier[NO_BLOOD_PASSWORD_SIZE])
{
	// Skips the marker and takes the rest of the field, then puts a terminator in the last place
	// even if the field had none.
	memcpy(verifier, record->no_blood_password + 1, NO_BLOOD_PASSWORD_SIZE - 1);
	verifier[NO_BLOOD_PASSWORD_SIZE - 1] = 0;
}

// Equal lengths and bytes, looking at every byte whatever differs first.
bool equal_in_constant_time(const char *a, const char *b, size_t length_a, size_t length_b)
{
	const size_t length = length_a > length_b ? length_a : length_b;
	// Starts at 1 when the lengths differ, so the result is false whatever the bytes are. Past the
	// end of the shorter text a 0 stands in, which keeps both reads within their lengths.
	unsigned difference = unsigned(length_a != length_b);
	for (size_t i = 0; i < length; ++i)
	{
		const unsigned char x = i < length_a ? static_cast<unsigned char>(a[i]) : 0;
		const unsigned char y = i < length_b ? static_cast<unsigned char>(b[i]) : 0;
		// XOR gives 0 only for equal bytes, and OR keeps any difference found, so the loop needs
		// no early exit that would show where the texts part.
		difference |= unsigned(x ^ y);
	}
	return difference == 0;
}

// The typed text hashed with the salt and cost of `setting`; "" on failure.
bool hash_with_setting(const char *password, const char *setting, char *hash, size_t hash_size)
{
	// crypt_data is large, so it is taken from the heap; crypt_r also needs it zeroed before first
	// use, which calloc does.
	struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
	if (!data) return false;
	const char *result = crypt_r(password, setting, data);
	// crypt_r reports failure with null or with a string that starts with '*'. A result too long
	// for the buffer is refused rather than cut.
	const bool made = result && result[0] && result[0] != '*' && strlen(result) < hash_size;
	if (made) snprintf(hash, hash_size, "%s", result);
	// The result may point into this block, so the wipe has to follow the copy. explicit_bzero is
	// used because a plain memset before free may be optimized away.
	explicit_bzero(data, sizeof(struct crypt_data));
	free(data);
	return made;
}

} // namespace

game_preferences_data *get_game_preferences(void)
{
	return live_record();
}

void default_game_preferences(game_preferences_data *record)
{
	// Clearing the whole record also leaves no password and a run count of 0.
	memset(record, 0, sizeof(*record));
	record->flags = DEFAULT_GAME_PREFERENCE_FLAGS;
	record->difficulty_level = 2;
	record->number_of_solo_levels_visited = 1;
	record->solo_levels_visited[0] = FIRST_SOLO_LEVEL_TAG;
	record->overhead_map_scale_relative_to_default = 1.0f;
}

// Repairs bad fields in place instead of rejecting the record, so the result is true in every
// case.
bool verify_game_preferences(game_preferences_data *record)
{
	record->flags |= _game_pref_static_main_menu_flag;
	// The two tests clamp the level to 0 to 4: -3 becomes 0 and 9 becomes 4.
	if (record->difficulty_level < 0) record->difficulty_level = 0;
	if (record->difficulty_level > 4) record->difficulty_level = 4;
	record->no_blood_password[NO_BLOOD_PASSWORD_SIZE - 1] = 0;
	// The cast turns a negative count into a large one (-1 becomes 65535), so one test catches
	// both ends. A bad count empties the list, as its entries cannot be relied on.
	if (uint16_t(record->number_of_solo_levels_visited) > MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED) record->number_of_solo_levels_visited = 0;
	// "not above 0" holds for NaN too
	if (!(record->overhead_map_scale_relative_to_default > 0.0f)) record->overhead_map_scale_relative_to_default = 1.0f;
	return true;
}

void shell_initialize_game_preferences(void)
{
	if (!read_preferences_convert(&game_preferences_globals, nullptr)) return;
	game_preferences_data *record = live_record();
	// Counts the run and stores it at once. A default record has 0, so the first run stores 1, the
	// value first_run_of_the_program looks for.
	record->run_count = int16_t(record->run_count + 1);
	shell_write_game_preferences();
}

void shell_write_game_preferences(void)
{
	game_preferences_data *record = live_record();
	if (!game_preferences_globals.data) return;
	// Must come before the write, so that a plain password still in the record is replaced by its
	// verifier first.
	store_plain_no_blood_password_as_verifier(record);
	write_preferences(&game_preferences_globals);
}

uint32_t shell_game_preferences_flags(void)
{
	return live_record()->flags;
}

bool shell_censorship_enabled(void)
{
	return (live_record()->flags & _game_pref_censored_flag) != 0;
}

bool solo_level_visited(tag mesh_tag)
{
	const game_preferences_data *record = live_record();
	const int32_t count = record->number_of_solo_levels_visited;
	// Bounded by the array size as well as by the count, so a count that is too large cannot lead
	// past the array.
	for (int32_t i = 0; i < count && i < MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED; ++i)
		if (record->solo_levels_visited[i] == mesh_tag) return true;
	return false;
}

void shell_mark_solo_level_as_visited(tag mesh_tag)
{
	game_preferences_data *record = live_record();
	// A level already listed, a full list or a negative count changes nothing and causes no write.
	if (solo_level_visited(mesh_tag) || record->number_of_solo_levels_visited >= MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED ||
		record->number_of_solo_levels_visited < 0)
		return;
	record->solo_levels_visited[record->number_of_solo_levels_visited++] = mesh_tag;
	shell_write_game_preferences();
}

bool first_run_of_the_program(void)
{
	return live_record()->run_count == 1;
}

// ---------------------------------------------------------------- the content lock

bool no_blood_password_is_set(const game_preferences_data *record)
{
	// True for the plain and the hashed form alike; field_holds_verifier tells them apart.
	return record->no_blood_password[0] != 0;
}

// Null or empty text removes the password and counts as success. On failure the field keeps its
// former content.
bool set_no_blood_password(game_preferences_data *record, const char *password)
{
	if (!password || !password[0])
	{
		memset(record->no_blood_password, 0, NO_BLOOD_PASSWORD_SIZE);
		return true;
	}
	char setting[CRYPT_GENSALT_OUTPUT_SIZE];
	// With null random bytes, the library draws the salt from the system, so equal passwords get
	// different strings.
	if (!crypt_gensalt_rn("$2b$", BCRYPT_COST, nullptr, 0, setting, sizeof(setting))) return false;
	char hash[CRYPT_OUTPUT_SIZE];
	// The 2 bytes held back are the marker and the terminator: a bcrypt string of 60 characters
	// needs a field of at least 62.
	if (!hash_with_setting(password, setting, hash, sizeof(hash)) || strlen(hash) > NO_BLOOD_PASSWORD_SIZE - 2)
	{
		explicit_bzero(hash, sizeof(hash));
		return false;
	}
	// The field is touched only now that the hash exists. Zeroing all of it first also supplies
	// the terminator after the copied string.
	memset(record->no_blood_password, 0, NO_BLOOD_PASSWORD_SIZE);
	record->no_blood_password[0] = char(NO_BLOOD_VERIFIER_MARKER);
	memcpy(record->no_blood_password + 1, hash, strlen(hash));
	explicit_bzero(hash, sizeof(hash));
	return true;
}

void store_plain_no_blood_password_as_verifier(game_preferences_data *record)
{
	// Leaves a verifier alone; without this test each write would hash the previous hash and the
	// password would stop matching.
	if (!no_blood_password_is_set(record) || field_holds_verifier(record)) return;
	char plain[NO_BLOOD_PASSWORD_SIZE];
	// Works from a copy because set_no_blood_password clears the field it writes to.
	memcpy(plain, record->no_blood_password, sizeof(plain));
	plain[NO_BLOOD_PASSWORD_SIZE - 1] = 0;
	set_no_blood_password(record, plain);
	explicit_bzero(plain, sizeof(plain));
}

bool no_blood_password_matches(const game_preferences_data *record, const char *typed)
{
	if (!typed) typed = "";
	if (!field_holds_verifier(record))
	{
		// The older plain form.
		char plain[NO_BLOOD_PASSWORD_SIZE];
		memcpy(plain, record->no_blood_password, sizeof(plain));
		plain[NO_BLOOD_PASSWORD_SIZE - 1] = 0;
		// The typed length is counted to at most one past the maximum, so an overlong entry still
		// shows up as longer than any permitted password.
		const bool equal = equal_in_constant_time(plain, typed, strlen(plain), strnlen(typed, MAXIMUM_NO_BLOOD_PASSWORD_LENGTH + 1));
		explicit_bzero(plain, sizeof(plain));
		return equal;
	}
	char verifier[NO_BLOOD_PASSWORD_SIZE];
	stored_verifier(record, verifier);
	char hash[CRYPT_OUTPUT_SIZE];
	// The stored string begins with its own salt and cost, so it can serve as the setting: the
	// right password reproduces the whole string.
	const bool made = hash_with_setting(typed, verifier, hash, sizeof(hash));
	// made is tested first, because hash is not filled in when hashing fails.
	const bool equal = made && equal_in_constant_time(hash, verifier, strlen(hash), strlen(verifier));
	explicit_bzero(hash, sizeof(hash));
	return equal;
}

namespace
{

// Both dialogs share OK and Cancel, which lets one loop serve them. Item 3 is the first of two
// fields when locking and the single field when unlocking.
enum
{
	iLOCK_OK = 1,
	iLOCK_CANCEL = 2,
	iLOCK_PASSWORD1 = 3,
	iLOCK_PASSWORD2 = 4,
	iUNLOCK_PASSWORD = 3
};

constexpr tag LOCK_NO_BLOOD_DIALOG_TAG = make_tag("nobp");
constexpr tag UNLOCK_NO_BLOOD_DIALOG_TAG = make_tag("nobu");
constexpr tag LOCK_NO_BLOOD_BACKGROUND_TAG = make_tag("innc");
constexpr tag UNLOCK_NO_BLOOD_BACKGROUND_TAG = make_tag("innb");

// A password dialog with OK 1 and Cancel 2, its fields limited to 63 characters.
dialog_data *new_password_dialog(tag dialog_tag, tag background, const int16_t *fields, int field_count)
{
	// Null when the dialog is not available; both callers then return false and the censorship
	// flag stays as it is.
	if (!tag_file_exists(DIALOG_GROUP_TAG, dialog_tag)) return nullptr;
	dialog_data *dialog = new_dialog(dialog_tag, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return nullptr;
	const int16_t collection = try_and_get_collection_index(background);
	if (collection != NONE) set_dialog_background(dialog, collection, 0);
	set_default_dialog_item(dialog, iLOCK_OK);
	set_dialog_cancel_item(dialog, iLOCK_CANCEL);
	for (int i = 0; i < field_count; ++i) set_bitmap_dialog_edit_item_maximum_length(dialog, fields[i], MAXIMUM_NO_BLOOD_PASSWORD_LENGTH);
	set_dialog_focus(dialog, fields[0]);
	return dialog;
}

// The next press of OK or Cancel (the fields report their keys as hits too).
int16_t run_password_dialog(dialog_data *dialog)
{
	int16_t item;
	do
	{
		// NONE also ends the loop. The callers test for OK alone, so they treat it like Cancel.
		item = modal_dialog(dialog);
	} while (item != iLOCK_OK && item != iLOCK_CANCEL && item != NONE);
	return item;
}

// Empties a field, leaving none of the typed bytes in its record.
void wipe_password_field(dialog_data *dialog, int16_t item)
{
	edittext_data *edit = static_cast<edittext_data *>(get_dialog_item_extra_data(dialog, item));
	// The cookie confirms that the extra data is an edit text record before its bytes are
	// overwritten.
	if (edit && edit->magic_cookie == EDITTEXT_MAGIC_COOKIE) explicit_bzero(edit->string, sizeof(edit->string));
	set_bitmap_dialog_edit_item_text(dialog, item, "");
}

void dispose_password_dialog(dialog_data *dialog, const int16_t *fields, int field_count)
{
	// The fields must be wiped while the dialog still exists, because their records are reached
	// through it.
	for (int i = 0; i < field_count; ++i) wipe_password_field(dialog, fields[i]);
	dispose_dialog(dialog);
}

} // namespace

bool lock_no_blood_dialog(void)
{
	static const int16_t fields[] = {iLOCK_PASSWORD1, iLOCK_PASSWORD2};
	dialog_data *dialog = new_password_dialog(LOCK_NO_BLOOD_DIALOG_TAG, LOCK_NO_BLOOD_BACKGROUND_TAG, fields, 2);
	if (!dialog) return false;
	bool locked = false;
	for (;;)
	{
		if (run_password_dialog(dialog) != iLOCK_OK) break;
		char first[NO_BLOOD_PASSWORD_SIZE], second[NO_BLOOD_PASSWORD_SIZE];
		get_bitmap_dialog_edit_item_text(dialog, iLOCK_PASSWORD1, first, sizeof(first));
		get_bitmap_dialog_edit_item_text(dialog, iLOCK_PASSWORD2, second, sizeof(second));
		const bool equal = strcmp(first, second) == 0;
		// Two empty entries are equal too: the password is then cleared, locked becomes true, and
		// censorship can be switched on without a password.
		if (equal) locked = set_no_blood_password(live_record(), first);
		explicit_bzero(first, sizeof(first));
		explicit_bzero(second, sizeof(second));
		if (locked) break;
		// Different entries (or no verifier could be made): both again.
		wipe_password_field(dialog, iLOCK_PASSWORD1);
		wipe_password_field(dialog, iLOCK_PASSWORD2);
		set_dialog_focus(dialog, iLOCK_PASSWORD2);
	}
	dispose_password_dialog(dialog, fields, 2);
	return locked;
}

bool unlock_no_blood_dialog(void)
{
	static const int16_t fields[] = {iUNLOCK_PASSWORD};
	dialog_data *dialog = new_password_dialog(UNLOCK_NO_BLOOD_DIALOG_TAG, UNLOCK_NO_BLOOD_BACKGROUND_TAG, fields, 1);
	if (!dialog) return false;
	bool unlocked = false;
	for (;;)
	{
		if (run_password_dialog(dialog) != iLOCK_OK) break;
		char typed[NO_BLOOD_PASSWORD_SIZE];
		get_bitmap_dialog_edit_item_text(dialog, iUNLOCK_PASSWORD, typed, sizeof(typed));
		// Reads the live record on each try. A wrong entry clears the field and asks again; Cancel
		// leaves with false.
		unlocked = no_blood_password_matches(live_record(), typed);
		explicit_bzero(typed, sizeof(typed));
		if (unlocked) break;
		wipe_password_field(dialog, iUNLOCK_PASSWORD);
		set_dialog_focus(dialog, iUNLOCK_PASSWORD);
	}
	dispose_password_dialog(dialog, fields, 1);
	return unlocked;
}

// Toggles censorship and returns whether the flag changed. The record changes in memory; storing
// it is left to the caller.
bool press_no_blood_button(void)
{
	game_preferences_data *record = live_record();
	if (record->flags & _game_pref_censored_flag)
	{
		// Without a password the flag is cleared directly. With one, a cancelled unlock dialog
		// leaves the flag set. Unlocking does not clear the password field.
		if (no_blood_password_is_set(record) && !unlock_no_blood_dialog()) return false;
		record->flags &= ~uint32_t(_game_pref_censored_flag);
		return true;
	}
	// The flag is set after the dialog has stored its result, so cancelling leaves both the flag
	// and the former password field unchanged.
	if (!lock_no_blood_dialog()) return false;
	record->flags |= _game_pref_censored_flag;
	return true;
}
