// plugins: the files a player drops into "plugins", patch levels, the maps
// all files offer, encoded plugin lists and the foundation checksum.
//
// Owns the "tag file plugin" table (1024 installed files, sorted by name
// once a scan ends) and the "tag file entry points" table (8192 maps); both
// are filled by the plugin scan and live until tag_files_initialize runs
// again. The patch list and the temporary plugin live with the open tag set.
//
// Outward calls to later layers (the chosen interface set, the game-play
// version, the game's minor version, the yes/no dialog) go through
// plugin_hooks, whose defaults suit a run without those layers.
//
// Encoded plugin list (512 bytes, big-endian): a signed 16-bit count (0-16),
// then for each plugin its 32-bit data checksum, its name (at most 31
// characters and a zero byte) and its URL (at most 63 characters and a zero
// byte); the rest is zero. It arrives from films and peers, so the decoder
// checks every count and length against the buffer it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

struct tag_file_entry_point;

enum
{
	MAXIMUM_TAG_FILE_PLUGINS = 1024,
	MAXIMUM_SIMULTANEOUS_ENTRY_POINTS = 8192,
	MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE = 512,
	MAXIMUM_ENCODED_PLUGINS = 16,
	NUMBER_OF_REQUIRED_PATCH_FILES = 6,
	// Fixed 16-bit constant of the build in the foundation-checksum seed.
	PATCH_VERSION = 0x0512
};

// Entry point priorities.
enum : int16_t
{
	_entry_point_priority_plugin = -1,
	_entry_point_priority_foundation = 0,
	_entry_point_priority_local = 32767
};

// Plugin version flags (a version of -1 means none are set).
enum
{
	_plugin_load_first_bit = 0,
	_plugin_url_names_required_plugin_bit = 2,
	_plugin_enforced_load_order_bit = 3,

	_plugin_load_first_flag = 1 << _plugin_load_first_bit,
	_plugin_url_names_required_plugin_flag = 1 << _plugin_url_names_required_plugin_bit,
	_plugin_enforced_load_order_flag = 1 << _plugin_enforced_load_order_bit
};

struct plugin_datum
{
	int16_t identifier;
	int16_t version;
	char name[32];
	char url[64];
	uint32_t checksum;
	int16_t type;
	int16_t original_plugin_index;
	bool game_critical;
	bool mesh_plugin;
	bool hidden;
};

struct plugin_info
{
	char name[32];
	char url[64];
	bool game_critical;
	bool hidden;
	bool mesh_plugin;
	int16_t type;
	int16_t version;
};

struct entry_point_datum
{
	int16_t identifier;
	int16_t plugin_index;
	int16_t priority;
	bool local_folder_flag;
	tag subgroup_tag;
	uint32_t user_data;
	char name[32];
	char printed_name[64];
};

struct entry_point_info
{
	int16_t plugin_index;
	char printed_name[64];
	char name[32];
	tag subgroup_tag;
	uint32_t user_data;
};

struct missing_plugin_info
{
	char name[32];
	char url[64];
	uint32_t checksum;
};

// Services of later layers. A null member keeps the default.
struct plugin_hooks
{
	// The interface set chosen in the interface preferences: 32 bytes, empty
	// for the standard one; cleared when no installed file has that name.
	char *(*chosen_interface)(void);
	int16_t (*game_play_version)(void);
	int16_t (*current_minor_version)(void);
	// A modal yes/no question; 1 for yes.
	int (*query_dialog)(const char *text);
};

void register_plugin_hooks(const plugin_hooks *hooks);
// The live table (tests check what registration filled).
const plugin_hooks *get_plugin_hooks(void);

// ---------------------------------------------------------------- installed files

bool tag_files_update_available_plugins(void);
int16_t tag_file_get_plugin_count(void);
bool tag_file_indexed_plugin_get(int16_t plugin_index, plugin_info *info);
int16_t get_qdx_plugin_index(void);

// ---------------------------------------------------------------- patches and checksums

int16_t tag_files_get_patch_version(void);
uint32_t tag_files_get_patch_checksum(int16_t patch_version);
uint32_t tag_files_get_foundation_checksum(void);
void refresh_foundation_checksum(void);
// The seed the foundation checksum starts from.
uint32_t foundation_checksum_seed(void);

// ---------------------------------------------------------------- temporary plugin

int16_t tag_file_plugin_open_temporary(int16_t plugin_index);
void tag_file_plugin_close_temporary(void);

// ---------------------------------------------------------------- maps

// With no list only counts; the caller gives room for every entry point.
int32_t tag_file_entry_points_get(entry_point_info *entry_points);

// ---------------------------------------------------------------- encoded plugin lists

int32_t tag_file_plugins_encode(const int16_t *plugin_indexes, int16_t plugin_count, void *buffer);
// `plugin_indexes` has room for MAXIMUM_ENCODED_PLUGINS; `error` (null for
// none) is emptied, then receives one line per missing plugin, never
// beyond `error_size`.
bool tag_file_plugins_decode(int16_t *plugin_indexes, int16_t *plugin_count, const void *buffer, int32_t buffer_size, char *error, size_t error_size);
int32_t tag_file_plugins_decode_missing(const void *buffer, int32_t buffer_size, missing_plugin_info *missing_plugins, int32_t missing_plugins_length);

// ---------------------------------------------------------------- load order of a map

bool tag_files_build_plugin_indices_for_entrypoint(int16_t *out, int16_t *out_count, int16_t out_max,
	const int16_t *in, int16_t in_count, int16_t in_max, int16_t entrypoint_plugin_index,
	const char *mesh_tag_required_plugin, bool *use_vqdx);

// ---------------------------------------------------------------- start-up

// The six files the "plugins" folder must hold, recognised by type, exact
// file name and data checksum. The program registers the table its build
// generated; until then nothing is required to match and the check fails.
struct required_patch_file
{
	int16_t type;
	const char *name;
	uint32_t checksum;
};

void tag_files_set_required_patch_files(const required_patch_file *files, int32_t count);
bool tag_files_required_patches_present(void);

// ---------------------------------------------------------------- for the tag-file system

void plugins_initialize_tables(void);
void plugins_forget_temporary(void);
bool load_patch_tags(int16_t patch_version);
bool load_plugin_tags(const int16_t *plugin_indexes, int16_t plugin_count);
// `entry_points` are in machine order. The number added.
int32_t add_entry_points(const tag_file_entry_point *entry_points, int16_t count, int16_t plugin_index, bool local_folder_flag);
