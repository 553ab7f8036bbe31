// game_preferences: the player's game preferences record "game" (2312 bytes,
// version 1, no conversion), loaded at start with the run counted and kept
// in memory until exit; many modules read it directly and those that change
// it write it back.
//
// The content lock: `no_blood_password` never holds the password. It holds
// the marker byte 0x01 and a bcrypt string ("$2b$", cost 10) of the
// password, zero-filled, last byte 0; all zeros when no password is set. A
// field without the marker is the older plain form: it is compared as text
// once and replaced by its hash at the next write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "game.h"

enum : uint32_t
{
	_game_pref_censored_flag = 0x1,
	_game_pref_static_main_menu_flag = 0x2,
	_game_pref_show_subtitles_flag = 0x4,
	_game_pref_warn_on_network_failure_flag = 0x8,
	_game_pref_status_bar_visible_flag = 0x10,
	_game_pref_control_bar_visible_flag = 0x20,
	_game_pref_show_contesting_radius_flag = 0x40,
	_game_pref_qdx_facing_arrows_flag = 0x400,
	_game_pref_no_persistent_formations_flag = 0x800,
	_game_pref_use_persistent_ready_flag = 0x2000,
	_game_pref_hide_underwater_flag = 0x4000,
	_game_pref_qdx_selection_boxes_flag = 0x10000,
	_game_pref_autosave_films_flag = 0x20000,
	_game_pref_multicore_flag = 0x40000,
	DEFAULT_GAME_PREFERENCE_FLAGS = 0x13E
};

enum
{
	GAME_PREFERENCES_SIZE = 2312,
	GAME_PREFERENCES_VERSION_NUMBER = 1,
	MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED = 300,
	NO_BLOOD_PASSWORD_SIZE = 64,
	MAXIMUM_NO_BLOOD_PASSWORD_LENGTH = 63,
	GAME_PREFERENCES_PLUGIN_DATA_SIZE = 512,
	NO_BLOOD_VERIFIER_MARKER = 0x01
};

struct game_preferences_data
{
	uint32_t flags;
	int16_t difficulty_level;
	int16_t number_of_solo_levels_visited;
	tag solo_levels_visited[MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED];
	int16_t run_count;
	int16_t current_tip_index;
	char no_blood_password[NO_BLOOD_PASSWORD_SIZE];
	int16_t padding1;
	int16_t solo_plugin_count;
	uint8_t solo_plugin_data[GAME_PREFERENCES_PLUGIN_DATA_SIZE];
	float overhead_map_scale_relative_to_default;
	int16_t padding2;
	int16_t multi_plugin_count;
	uint8_t multi_plugin_data[GAME_PREFERENCES_PLUGIN_DATA_SIZE];
};
static_assert(sizeof(game_preferences_data) == GAME_PREFERENCES_SIZE);
static_assert(offsetof(game_preferences_data, run_count) == 1208 && offsetof(game_preferences_data, no_blood_password) == 1212);
static_assert(offsetof(game_preferences_data, solo_plugin_data) == 1280);
static_assert(offsetof(game_preferences_data, overhead_map_scale_relative_to_default) == 1792);
static_assert(offsetof(game_preferences_data, multi_plugin_data) == 1800);

inline constexpr byte_swap_code game_preferences_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED, _4byte, _end_bs_array,
	_2byte, _2byte, NO_BLOOD_PASSWORD_SIZE,
	_2byte, _2byte, GAME_PREFERENCES_PLUGIN_DATA_SIZE,
	_4byte, _2byte, _2byte, GAME_PREFERENCES_PLUGIN_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(game_preferences_byte_swapping_data) == GAME_PREFERENCES_SIZE);

// The live record (the defaults until start-up reads it).
game_preferences_data *get_game_preferences(void);
void default_game_preferences(game_preferences_data *record);
// Always true: the record is kept after its corrections.
bool verify_game_preferences(game_preferences_data *record);

// shell_X fills the slot X of services_shell.h.
void shell_initialize_game_preferences(void);
void shell_write_game_preferences(void);
uint32_t shell_game_preferences_flags(void);
void shell_mark_solo_level_as_visited(tag mesh_tag);
bool shell_censorship_enabled(void);
bool solo_level_visited(tag mesh_tag);
// The first run of the program on this machine (the intro plays).
bool first_run_of_the_program(void);

// ---------------------------------------------------------------- the content lock

// Whether a password is stored (in either form).
bool no_blood_password_is_set(const game_preferences_data *record);
// Stores the verifier of `password` (an empty one clears the field); false
// when no verifier could be made (the field is then left as it was).
bool set_no_blood_password(game_preferences_data *record, const char *password);
// A field in the older plain form becomes the verifier of that password
// (every write does this first).
void store_plain_no_blood_password_as_verifier(game_preferences_data *record);
// Whether the typed text unlocks the stored field.
bool no_blood_password_matches(const game_preferences_data *record, const char *typed);
// The dialogs 'nobp' and 'nobu'; true when the lock was set or lifted.
bool lock_no_blood_dialog(void);
bool unlock_no_blood_dialog(void);
// The lock button of the preferences dialog: lifts the lock (at once with no
// password stored, else through 'nobu') or sets it through 'nobp'; true
// when the flag changed.
bool press_no_blood_button(void);
