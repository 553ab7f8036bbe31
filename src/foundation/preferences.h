// preferences: settings kept between runs.
//
// Preference records: one binary record per area (screen, sound, input, ...),
// each stored big-endian as a local tag of group 'pref' in the folder
// "preferences", named after the record. This module holds the generic
// mechanism; each area declares its `preferences_globals` with its layout,
// defaults and checks. A record lives from a read until its owner frees it.
//
// Reading never fails: a missing, damaged, rejected or newer stored record
// gives the defaults; an older one is converted when its owner can, else the
// defaults; a shorter one of the current version keeps its tail from the
// defaults and a longer one is cut. Writing replaces the stored record only
// once the new one is complete, so a failed write leaves the old one.
//
// The power-user file: "poweruser.txt" in the same folder, a hand-edited ini
// file read once at start (inifile_load). Its dictionary lives until exit;
// readers pull their sections with typed defaults (inifile_readsec).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

enum
{
	MAXIMUM_PREFERENCES_NAME_LENGTH = 31,
	PREFERENCES_GLOBALS_VERSION_CODE = 17733
};

constexpr tag PREFERENCES_GROUP_TAG = make_tag("pref");

// Fills a cleared record with defaults.
typedef void (*default_preferences_proc)(void *preferences);
// Checks, and where needed repairs, a record; true when it may be used.
typedef bool (*verify_preferences_proc)(void *preferences);
// Converts a stored record of an older version: `stored` holds the
// `stored_size` bytes as read (still big-endian), `preferences` the record to
// fill (holding the defaults). True on success.
typedef bool (*convert_preferences_proc)(const void *stored, int32_t stored_size, void *preferences, int16_t stored_version);

struct preferences_globals
{
	char name[MAXIMUM_PREFERENCES_NAME_LENGTH + 1]; // also the tag's name
	int32_t size;
	int32_t version_number;
	default_preferences_proc default_preferences;
	verify_preferences_proc verify_preferences; // may be none
	const byte_swap_code *byte_swapping_data;
	int32_t code; // PREFERENCES_GLOBALS_VERSION_CODE
	void *data; // the loaded record, or none
};

// The areas of the game and the sizes and versions their owners declare.
struct preferences_area_row
{
	const char *name;
	int32_t size;
	int32_t version_number;
};

enum { NUMBER_OF_PREFERENCES_AREAS = 8 };
extern const preferences_area_row preferences_area_rows[NUMBER_OF_PREFERENCES_AREAS];
const preferences_area_row *find_preferences_area_row(const char *name);

// The subgroup tag of a record's preference tag.
tag preferences_subgroup_tag(const preferences_globals *preferences);

void *read_preferences_convert(preferences_globals *preferences, convert_preferences_proc convert);
bool write_preferences(preferences_globals *preferences);
void free_preferences(preferences_globals *preferences);

// ---------------------------------------------------------------- the power-user file

enum ini_type : int32_t
{
	ini_bool = 0,
	ini_int,
	ini_float,
	ini_double,
	ini_string,
	ini_list_of_strings
};

struct ini_entry
{
	const char *key; // none ends the list
	int32_t type;
	size_t offset; // into both value blocks
};

// The value of an ini_list_of_strings entry: allocated by inifile_readsec,
// released by inifile_freesec. The value is a comma-separated list; the
// strings lie in the same allocation, trimmed of surrounding blanks.
struct ini_string_list
{
	int32_t count;
	const char **strings;
};

struct ini_section
{
	const char *secname;
	void (*default_proc)(void *default_value); // may be none
	int (*verify_proc)(void *current_value); // may be none
	const ini_entry *definition;
	void *current_value;
	void *default_value;
};

// Values of ini_bool and ini_int are int32_t, ini_float float, ini_double
// double, ini_string const char * (valid until exit), ini_list_of_strings
// ini_string_list *.
int inifile_load(void); // true when the file was read and parsed
int inifile_readsec(ini_section *section);
void inifile_freesec(ini_section *section);
void inifile_free(void);
void inifile_save(void);
void inifile_writesec(ini_section *section);

// The sections of "poweruser.txt". A boolean of -1 means "not given".
struct poweruser_ui_values
{
	int32_t debug_control_bounds;
};

struct poweruser_renderer_opengl_values
{
	int32_t clear_color;
	int32_t erase_previous_frame;
	int32_t reuse_context;
	float texture_lod_bias;
	int32_t use_apple_client_storage;
	int32_t use_ati_gl_enable_hack;
	int32_t use_depth_test;
	int32_t use_mip_maps;
	int32_t use_npo2_textures;
	int32_t use_shaders;
	int32_t update_cmap_chunked;
	int32_t use_cmap_tiles;
};

// Section "Renderer": "ForceSoftware" (boolean, default 0) reports no
// OpenGL device, so that maps run on the software rasterizer.
struct poweruser_renderer_values
{
	int32_t force_software;
};

// Section "Debug": "LogCommands" (boolean, default 0) logs every command
// the lock step executes as "command <tick> <verb> <player>"; "LogDialogs"
// (boolean, default 0) logs where each dialog opens and the presses it takes.
struct poweruser_debug_values
{
	int32_t log_commands;
	int32_t log_dialogs;
};

struct poweruser_net_hosting_values
{
	int32_t port_number;
};

struct poweruser_net_plugin_lookup_values
{
	const char *web_url;
};

extern poweruser_ui_values poweruser_ui;
extern poweruser_renderer_opengl_values poweruser_renderer_opengl;
extern poweruser_renderer_values poweruser_renderer;
extern poweruser_debug_values poweruser_debug;
extern poweruser_net_hosting_values poweruser_net_hosting;
extern poweruser_net_plugin_lookup_values poweruser_net_plugin_lookup;

extern ini_section poweruser_ui_section;
extern ini_section poweruser_renderer_opengl_section;
extern ini_section poweruser_renderer_section;
extern ini_section poweruser_debug_section;
extern ini_section poweruser_net_hosting_section;
extern ini_section poweruser_net_plugin_lookup_section;

// The power-user settings' file in the "preferences" folder (no tag: the
// tag-file scan leaves it alone).
constexpr char POWERUSER_FILE_NAME[] = "poweruser.txt";
enum { POWERUSER_DEFAULT_PORT_NUMBER = 3453 };
extern const char *const poweruser_default_plugin_lookup_url;
