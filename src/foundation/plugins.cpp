// plugins: the installed files of "plugins", patch levels, maps, encoded
// plugin lists, the foundation checksum and the required files.
//
// The plugin table is filled by the scan and sorted by name (without regard
// to case) when it ends; entry points keep the plugin index of the file that
// offers them and are renumbered with the sort. Patch selection walks the
// table in that order, so every machine with the same files loads the same
// patches in the same order.
#include "plugins.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "data_arrays.h"
#include "data_encoding.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

// Data of the build: the maintainers' own files, which are treated apart.
constexpr const char *MAINTAINERS_WEB_DOMAIN = "http://files.vael2.net/";
// The order matters: the scan stores the slot of the second name as the qdx plugin. Either name,
// when required by a map or a plugin, switches that plugin on instead of being looked up as a
// tagset.
constexpr const char *MAINTAINERS_PATCH_PLUGIN_NAMES[2] = {"Vael Maintenance", "Vael QDX Mode"};
constexpr const char *INTERFACE_PATCH_NAME = "Vael Interface Base";
constexpr const char *SPECIAL_TAGSET_PLUGIN_NAME = "Vael Classic Tagset";
constexpr const char *SPECIAL_MAP_PLUGIN_NAMES[4] = {"Vael Maps I", "Vael Maps II", "Vael Maps III", "Vael Maps IV"};

// Fixed constants of the build in the foundation checksum.
constexpr uint32_t FOUNDATION_CHECKSUM_BUILD_CONSTANT = 0x2f6b31c5u;
constexpr int16_t DEFAULT_MINOR_VERSION = 5;
constexpr int16_t CURRENT_GAME_PLAY_VERSION = 1800;

constexpr int32_t MAXIMUM_MISSING_TAGSET_NAMES = 16;
constexpr int32_t MAXIMUM_LOAD_ORDER_PLUGINS = 1024;

// This must be writable storage, not a literal: load_patch_tags clears the first character of the
// buffer the hook returns when the chosen interface is not installed.
char default_chosen_interface[32];

char *default_chosen_interface_proc(void) { return default_chosen_interface; }
int16_t default_game_play_version(void) { return CURRENT_GAME_PLAY_VERSION; }
int16_t default_minor_version(void) { return DEFAULT_MINOR_VERSION; }
// Answers no, so until a dialog hook is registered a map whose required tagset is missing is
// turned down.
int default_query_dialog(const char *) { return 0; }

// The tables and hooks the whole module shares. Plugin indexes handed to callers are slots in the
// plugins table and hold only until the next scan sorts it.
struct plugin_global_data
{
	// For the run (until the next tag_files_initialize).
	data_array *plugins;
	data_array *entry_points;
	plugin_hooks hooks;
	// Borrowed from the caller of tag_files_set_required_patch_files, not copied, so the table
	// must outlive its use here.
	const required_patch_file *required_files;
	int32_t required_file_count;
	int16_t previous_patch_version; // NONE before the first patch loading

	// For the open set.
	int16_t temporary_plugin_index;
	// NONE while a temporary plugin is remembered also means its file was already part of the open
	// set, or did not load. Closing then removes no file.
	int16_t temporary_file_index;
};

plugin_global_data plugin_globals = {
	nullptr, nullptr,
	{default_chosen_interface_proc, default_game_play_version, default_minor_version, default_query_dialog},
	nullptr, 0, NONE, NONE, NONE};

// Answers null for a missing table, an index out of range or a slot without a plugin, so every
// slot walk tests the result. The pointer leads into the table itself; do not keep it across the
// sort, which moves the records.
plugin_datum *plugin_get(int32_t plugin_index)
{
	data_array *plugins = plugin_globals.plugins;
	if (!plugins || !plugins->valid || plugin_index < 0 || plugin_index >= plugins->count) return nullptr;
	return static_cast<plugin_datum *>(datum_try_and_get(plugins, plugin_index));
}

int16_t plugin_table_count(void)
{
	return plugin_globals.plugins && plugin_globals.plugins->valid ? plugin_globals.plugins->count : 0;
}

// NONE stands for "no version" and must be tested before the bits, or its own bit pattern would be
// read as flags.
bool version_has(int16_t version, int flag)
{
	return version != NONE && (version & flag) != 0;
}

// Hidden files, the Visual SourceSafe status file and the Mac's custom folder icon file are not
// plugins and are passed over before anything tries to open them.
bool skipped_folder_entry(const char *name)
{
	return name[0] == '.' || strcmp(name, "vssver.scc") == 0 || strcmp(name, "Icon\r") == 0;
}

bool is_maintainers_patch_plugin_name(const char *name)
{
	return strcmp(name, MAINTAINERS_PATCH_PLUGIN_NAMES[0]) == 0 || strcmp(name, MAINTAINERS_PATCH_PLUGIN_NAMES[1]) == 0;
}

// A null name leaves the reference on the folder itself, which the listing needs.
void plugin_folder_reference(file_reference *reference, const char *name)
{
	file_reference_create(reference, _file_reference_application_relative);
	file_reference_add_directory(reference, "plugins");
	if (name) file_reference_set_name(reference, name);
}

// Looks for the marks anywhere in the text and with regard to case. An empty field counts as an
// address too, so a plugin with no URL is not taken to require a tagset with an empty name.
bool url_is_web_address(const char *url)
{
	return !url[0] || strstr(url, "http:") || strstr(url, "www.") || strstr(url, ".com") || strstr(url, ".net");
}

// The folder's files, listed before anything is opened.
std::vector<file_reference> list_plugins_folder(void)
{
	std::vector<file_reference> entries;
	file_reference folder;
	plugin_folder_reference(&folder, nullptr);
	if (!file_exists(&folder)) return entries;
	file_reference entry;
	// Only one enumeration can be under way at a time, so it is run to its end here. The callers
	// then open files from the finished list, without depending on the enumeration staying
	// undisturbed.
	find_files_start(0, &folder);
	while (find_files_next(&entry))
	{
		char name[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(&entry, _name_filename_flag | _name_extension_flag, name);
		if (!skipped_folder_entry(name)) entries.push_back(entry);
	}
	return entries;
}

int compare_plugins_by_name(const void *a, const void *b)
{
	return strcasecmp(static_cast<const plugin_datum *>(a)->name, static_cast<const plugin_datum *>(b)->name);
}

// Fills the plugin and entry point tables in folder order, then sorts the plugins and moves every
// stored slot to its new number. A file that fails any step is skipped and the scan goes on.
void cache_available_plugins(void)
{
	for (file_reference &reference : list_plugins_folder())
	{
		tag_file_header header;
		if (!open_monolithic_file(&reference, &header)) continue;
		if (header.type != _tag_file_type_plugin && header.type != _tag_file_type_patch && header.type != _tag_file_type_interface
			&& header.type != _tag_file_type_add_on)
		{
			char path[MAXIMUM_FILENAME_LENGTH + 1];
			log_message(nullptr, 0, "refused the monolithic file '%s': its type %d is not a plugin's, a patch's, an interface's or an add-on's",
				file_reference_get_name(&reference, _name_full_flag, path), int(header.type));
			continue;
		}
		// Room for the tags is checked before any is added, so a file too large for what is left
		// is passed over whole.
		if (!tag_files_room_for_tags(header.name, header.tag_count)) continue;
		if (!add_tags_from_monolithic_file(&reference, &header, true)) continue;

		int32_t handle = datum_new(plugin_globals.plugins);
		if (handle == NONE)
		{
			log_message(nullptr, 0, "Warning: Plugin limit of %d exceeded... %s -NOT LOADED-", int(MAXIMUM_TAG_FILE_PLUGINS), header.name);
			continue;
		}
		int16_t slot = DATUM_INDEX_TO_ABSOLUTE_INDEX(handle);
		// The slot must exist before the entry points are added, since they store it. If adding
		// them fails, the slot is given back, which is one reason slot walks must allow for empty
		// slots.
		if (!add_entry_points_from_monolithic_file(&reference, &header, slot))
		{
			datum_delete(plugin_globals.plugins, handle);
			continue;
		}
		plugin_datum *plugin = static_cast<plugin_datum *>(datum_get(plugin_globals.plugins, handle));
		strlcpy(plugin->name, header.name, sizeof(plugin->name));
		strlcpy(plugin->url, header.url, sizeof(plugin->url));
		plugin->version = header.version;
		plugin->type = header.type;
		plugin->game_critical = (header.flags & _tag_file_is_game_critical_flag) != 0;
		plugin->checksum = header.checksum;
		// A plugin with at least one entry point counts as a map plugin, which decides its place
		// in the load order later.
		plugin->mesh_plugin = header.entry_point_count != 0;
		plugin->original_plugin_index = slot;
		plugin->hidden = false;

		if (plugin->type == _tag_file_type_plugin && plugin->version != NONE)
		{
			// A web address in the field is not the name of a required tagset.
			if ((plugin->version & _plugin_url_names_required_plugin_flag) && url_is_web_address(plugin->url))
			{
				plugin->version = int16_t(plugin->version & ~_plugin_url_names_required_plugin_flag);
			}
			// The maintainers' URL itself counts as a web address, so the step above has already
			// dropped the required-tagset flag before the version is compared with 1. The address,
			// the exact name and the version must all match for the plugin to be hidden.
			if (plugin->version == 1 && strncmp(plugin->url, MAINTAINERS_WEB_DOMAIN, strlen(MAINTAINERS_WEB_DOMAIN)) == 0
				&& is_maintainers_patch_plugin_name(plugin->name))
			{
				plugin->hidden = true;
				plugin->version = int16_t(plugin->version & ~_plugin_load_first_flag);
				// This is still the slot from before the sort; it is renumbered below along with
				// the entry points.
				if (strcmp(plugin->name, MAINTAINERS_PATCH_PLUGIN_NAMES[1]) == 0) tag_file_globals.qdx_plugin_index = slot;
			}
		}
	}

	// Sort by name and renumber what refers to the old slots.
	data_array *plugins = plugin_globals.plugins;
	// Each record carries its old slot through the sort, which is how the new positions are
	// matched with the old ones afterwards.
	for (int16_t slot = 0; slot < plugins->count; ++slot)
	{
		plugin_datum *plugin = plugin_get(slot);
		if (plugin) plugin->original_plugin_index = slot;
	}
	data_sort(plugins, compare_plugins_by_name);
	// Maps old slot to new. If "Zed" was in slot 0 and "alpha" in slot 1, the sort swaps them,
	// new_slot becomes {1, 0}, and an entry point stored with plugin 0 now says 1. Slots that held
	// no plugin stay NONE.
	std::vector<int16_t> new_slot(MAXIMUM_TAG_FILE_PLUGINS, NONE);
	for (int16_t slot = 0; slot < plugins->count; ++slot)
	{
		plugin_datum *plugin = plugin_get(slot);
		if (plugin && plugin->original_plugin_index >= 0 && plugin->original_plugin_index < MAXIMUM_TAG_FILE_PLUGINS)
		{
			new_slot[size_t(plugin->original_plugin_index)] = slot;
		}
	}
	data_array *entry_points = plugin_globals.entry_points;
	for (int16_t slot = 0; slot < entry_points->count; ++slot)
	{
		entry_point_datum *entry_point = static_cast<entry_point_datum *>(datum_try_and_get(entry_points, slot));
		// The range test leaves entry points that belong to no plugin as they are and keeps the
		// index inside new_slot.
		if (entry_point && entry_point->plugin_index >= 0 && entry_point->plugin_index < MAXIMUM_TAG_FILE_PLUGINS)
		{
			entry_point->plugin_index = new_slot[size_t(entry_point->plugin_index)];
		}
	}
	if (tag_file_globals.qdx_plugin_index >= 0 && tag_file_globals.qdx_plugin_index < MAXIMUM_TAG_FILE_PLUGINS)
	{
		tag_file_globals.qdx_plugin_index = new_slot[size_t(tag_file_globals.qdx_plugin_index)];
	}
	// With the references renumbered, the field is brought in line with the new positions; the old
	// numbers would mean nothing from here on.
	for (int16_t slot = 0; slot < plugins->count; ++slot)
	{
		plugin_datum *plugin = plugin_get(slot);
		if (plugin) plugin->original_plugin_index = slot;
	}
}

// Appends to the patch list, which holds at most MAXIMUM_PATCH_PLUGIN_INDEXES
// files; the rest are left out (and logged) rather than overrun it.
bool patch_list_append(int16_t plugin_index, bool verbose)
{
	plugin_datum *plugin = plugin_get(plugin_index);
	if (!plugin) return false;
	if (tag_file_globals.patch_count >= MAXIMUM_PATCH_PLUGIN_INDEXES)
	{
		log_message(nullptr, 0, "Warning: Patch limit of %d exceeded... %s -NOT LOADED-", int(MAXIMUM_PATCH_PLUGIN_INDEXES), plugin->name);
		return false;
	}
	// Counted in only after the limit check, so the verbose log names just the files that made the
	// list.
	if (verbose) log_message(nullptr, 0, "  %s", plugin->name);
	tag_file_globals.patch_plugin_indexes[tag_file_globals.patch_count++] = plugin_index;
	return true;
}

// Sort key for add-ons above the last patch level. The slot stands in for the name, because the
// table is already sorted by name.
struct addon_order
{
	int16_t version;
	int16_t plugin_index;
};

// Lower versions come first and ties go by slot, so the order does not depend on how the sort
// treats equal items. Version 7 in slot 4, version 6 in slot 9 and version 7 in slot 2 come out as
// slots 9, 2, 4.
int compare_addons(const void *a, const void *b)
{
	const addon_order *first = static_cast<const addon_order *>(a);
	const addon_order *second = static_cast<const addon_order *>(b);
	if (first->version != second->version) return first->version < second->version ? -1 : 1;
	return first->plugin_index < second->plugin_index ? -1 : first->plugin_index > second->plugin_index;
}

// Opens the plugin again by the name from its header, not by the path the scan found, so the file
// in the folder has to carry that name. A failure is logged here, and callers need only look at
// the result.
bool load_one_plugin(int16_t plugin_index)
{
	plugin_datum *plugin = plugin_get(plugin_index);
	if (!plugin) return false;
	file_reference reference;
	tag_file_header header;
	plugin_folder_reference(&reference, plugin->name);
	bool opened = file_exists(&reference) && open_monolithic_file(&reference, &header);
	// The header is filled only when the file opened, so the test of opened must stay first; the
	// later calls read the header.
	if (!opened || !tag_files_room_for_tags(header.name, header.tag_count) || !add_tags_from_monolithic_file(&reference, &header, false))
	{
		log_message(nullptr, 0, "Failed to load plugin %s - plugin opened = %d, new tags added = %d", plugin->name, opened, 0);
		return false;
	}
	return true;
}

// The tag file that holds a plugin: same name (without regard to case) and
// data checksum.
int16_t find_open_file_of_plugin(const plugin_datum *plugin)
{
	for (int16_t file_index = 0; file_index < MAXIMUM_SIMULTANEOUS_TAG_FILES; ++file_index)
	{
		const tag_file_header *header = tag_files_get_tag_file_header(file_index);
		if (header && header->checksum == plugin->checksum && strcasecmp(header->name, plugin->name) == 0) return file_index;
	}
	return NONE;
}

void foundation_file_reference(file_reference *reference, int16_t location, const char *name)
{
	file_reference_create(reference, location);
	file_reference_add_directory(reference, "tags");
	file_reference_set_name(reference, name);
}

// ---------------------------------------------------------------- encoded plugin lists

constexpr byte_swap_code count_codes[] = {_begin_bs_array, 1, _2byte, _end_bs_array};
constexpr byte_swap_code checksum_codes[] = {_begin_bs_array, 1, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(count_codes) == 2);
static_assert(byte_swap_description_size(checksum_codes) == 4);
const byte_swap_definition plugin_count_definition = {"encoded plugin count", 2, count_codes, 0};
const byte_swap_definition plugin_checksum_definition = {"encoded plugin checksum", 4, checksum_codes, 0};

// One entry of an encoded list as read; a field that is not there whole is
// missing (null name or URL, checksum not valid).
struct decoded_plugin_entry
{
	// Kept apart from the value because 0 is a possible checksum. When it is false the name and
	// URL are null as well, since decoding an entry stops at its first missing field.
	bool has_checksum;
	uint32_t checksum;
	const char *name;
	const char *url;
};

// Decodes a list from a private copy (decoding converts in place, and the
// caller's record must stay as it was). False when the buffer or count is
// out of range.
bool decode_plugin_list(const void *buffer, int32_t buffer_size, uint8_t copy[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE],
	decoded_plugin_entry entries[MAXIMUM_ENCODED_PLUGINS], int16_t *entry_count)
{
	*entry_count = 0;
	// The size is checked before the copy, which would otherwise overrun the fixed buffer, and
	// before the size is narrowed to 16 bits.
	if (!buffer || buffer_size < 0 || buffer_size > MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE) return false;
	memset(copy, 0, MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE);
	memcpy(copy, buffer, size_t(buffer_size));

	data_encoding_state state;
	data_decode_new(&state, copy, int16_t(buffer_size));
	const void *count_field = data_decode_structures(&state, 1, 2, &plugin_count_definition);
	if (!count_field) return false;
	int16_t count;
	memcpy(&count, count_field, sizeof(count));
	// The count comes from the buffer, so it is held to the size of the entries array before the
	// loop writes to it.
	if (count < 0 || count > MAXIMUM_ENCODED_PLUGINS) return false;

	for (int16_t i = 0; i < count; ++i)
	{
		decoded_plugin_entry &entry = entries[i];
		// The caller's array arrives uninitialised. Clearing each entry makes a list cut short
		// show up as entries with missing fields: with a count of 3 and data for two, the third
		// has no checksum and later counts as not installed.
		entry = decoded_plugin_entry{};
		const void *checksum_field = data_decode_structures(&state, 1, 4, &plugin_checksum_definition);
		if (checksum_field)
		{
			entry.has_checksum = true;
			memcpy(&entry.checksum, checksum_field, sizeof(entry.checksum));
			entry.name = data_decode_string(&state, TAG_FILE_NAME_LENGTH);
			if (entry.name) entry.url = data_decode_string(&state, TAG_FILE_URL_LENGTH);
		}
	}
	*entry_count = count;
	return true;
}

// Name and checksum must both match, so another build of a plugin under the same name is not
// accepted. A missing URL does not matter here.
int16_t find_installed_plugin(const decoded_plugin_entry &entry)
{
	if (!entry.has_checksum || !entry.name) return NONE;
	for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
	{
		plugin_datum *plugin = plugin_get(slot);
		if (plugin && plugin->checksum == entry.checksum && strcasecmp(plugin->name, entry.name) == 0) return slot;
	}
	return NONE;
}

} // namespace

// ---------------------------------------------------------------- hooks and tables

void register_plugin_hooks(const plugin_hooks *hooks)
{
	// A null member keeps the hook already in place. As the defaults fill every member at the
	// start, the rest of the module can call the hooks without testing them.
	if (!hooks) return;
	if (hooks->chosen_interface) plugin_globals.hooks.chosen_interface = hooks->chosen_interface;
	if (hooks->game_play_version) plugin_globals.hooks.game_play_version = hooks->game_play_version;
	if (hooks->current_minor_version) plugin_globals.hooks.current_minor_version = hooks->current_minor_version;
	if (hooks->query_dialog) plugin_globals.hooks.query_dialog = hooks->query_dialog;
}

const plugin_hooks *get_plugin_hooks(void) { return &plugin_globals.hooks; }

// Replaces both tables with empty ones and forgets everything that held a slot of the old ones.
// Hooks and the required file table survive. If an allocation fails the pointer stays null, which
// the functions using the tables test for.
void plugins_initialize_tables(void)
{
	if (plugin_globals.plugins) data_dispose(plugin_globals.plugins);
	if (plugin_globals.entry_points) data_dispose(plugin_globals.entry_points);
	plugin_globals.plugins = data_new("tag file plugin", MAXIMUM_TAG_FILE_PLUGINS, sizeof(plugin_datum));
	plugin_globals.entry_points = data_new("tag file entry points", MAXIMUM_SIMULTANEOUS_ENTRY_POINTS, sizeof(entry_point_datum));
	if (plugin_globals.plugins) data_make_valid(plugin_globals.plugins);
	if (plugin_globals.entry_points) data_make_valid(plugin_globals.entry_points);
	tag_file_globals.qdx_plugin_index = NONE;
	tag_file_globals.patch_count = 0;
	tag_file_globals.patch_checksum = 0;
	// Makes the next patch loading count as a change of level, so it is logged again.
	plugin_globals.previous_patch_version = NONE;
}

void plugins_forget_temporary(void)
{
	plugin_globals.temporary_plugin_index = NONE;
	plugin_globals.temporary_file_index = NONE;
}

// ---------------------------------------------------------------- installed files

bool tag_files_update_available_plugins(void)
{
	// The scan adds to whatever the tables hold, so they should be fresh from
	// plugins_initialize_tables. The qdx index is cleared first because the scan only ever sets
	// it, and the patch level is worked out afterwards because it reads the scanned table.
	if (!plugin_globals.plugins || !plugin_globals.entry_points) return false;
	tag_file_globals.qdx_plugin_index = NONE;
	cache_available_plugins();
	return load_patch_tags(tag_files_get_patch_version());
}

int16_t tag_file_get_plugin_count(void)
{
	return plugin_globals.plugins ? plugin_globals.plugins->total_count : 0;
}

// Answers false and leaves info untouched when the slot holds no plugin, so a caller can walk the
// slots and skip the gaps.
bool tag_file_indexed_plugin_get(int16_t plugin_index, plugin_info *info)
{
	plugin_datum *plugin = plugin_get(plugin_index);
	if (!plugin || !info) return false;
	strlcpy(info->name, plugin->name, sizeof(info->name));
	strlcpy(info->url, plugin->url, sizeof(info->url));
	info->game_critical = plugin->game_critical;
	info->hidden = plugin->hidden;
	info->mesh_plugin = plugin->mesh_plugin;
	info->type = plugin->type;
	info->version = plugin->version;
	return true;
}

int16_t get_qdx_plugin_index(void)
{
	return tag_file_globals.qdx_plugin_index;
}

// ---------------------------------------------------------------- patches and checksums

int16_t tag_files_get_patch_version(void)
{
	// Finds the highest level reachable without a gap, starting from 1 for no patches: patches 2,
	// 3 and 5 give 3. The walk restarts after each step up, since the next level may sit in an
	// earlier slot.
	int16_t highest = 1;
	for (bool raised = true; raised && highest < MAXIMUM_PATCH_VERSION;)
	{
		raised = false;
		for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
		{
			plugin_datum *plugin = plugin_get(slot);
			if (plugin && plugin->type == _tag_file_type_patch && plugin->version == highest + 1)
			{
				++highest;
				raised = true;
				break;
			}
		}
	}
	return highest;
}

uint16_t tag_files_get_current_patch_version(void)
{
	return tag_file_globals.patch_version;
}

// If several patches share the level, the first by name answers. 0 means no patch of that level is
// installed.
uint32_t tag_files_get_patch_checksum(int16_t patch_version)
{
	for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
	{
		plugin_datum *plugin = plugin_get(slot);
		if (plugin && plugin->type == _tag_file_type_patch && plugin->version == patch_version) return plugin->checksum;
	}
	return 0;
}

// Puts the minor version in the upper 16 bits: the default of 5 contributes 0x00050000. The seed
// makes builds with different versions disagree even when their files are the same.
uint32_t foundation_checksum_seed(void)
{
	return (uint32_t(uint16_t(plugin_globals.hooks.current_minor_version())) << 16) ^ uint32_t(PATCH_VERSION);
}

// The build constant is added only on the way out, with unsigned wrap-around. The stored value
// stays a plain XOR of checksums, which other code can keep combining.
uint32_t tag_files_get_foundation_checksum(void)
{
	return tag_file_globals.foundation_checksum + FOUNDATION_CHECKSUM_BUILD_CONSTANT;
}

// Rebuilds the checksum from the headers on disk. For each foundation file the first location that
// holds a usable one wins, with the program's folder tried first, and a file found nowhere
// contributes nothing.
void refresh_foundation_checksum(void)
{
	uint32_t checksum = foundation_checksum_seed();
	for (int16_t index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
	{
		for (int16_t location = 0; location < NUMBER_OF_FILE_REFERENCE_LOCATIONS; ++location)
		{
			file_reference reference;
			tag_file_header header;
			foundation_file_reference(&reference, location, foundation_tag_file_names[index]);
			if (file_exists(&reference) && open_monolithic_file(&reference, &header) && header.type == _tag_file_type_foundation)
			{
				checksum ^= header.checksum;
				break;
			}
		}
	}
	tag_file_globals.foundation_checksum = checksum ^ tag_file_globals.patch_checksum;
}

bool load_patch_tags(int16_t patch_version)
{
	// Works level by level from 2 up, collecting files into the patch list, and loads nothing
	// until every required level has been satisfied. Within a level the files follow the table,
	// hence name order. Level 0 means no patches and succeeds at once.
	const int16_t requested = patch_version;
	tag_file_globals.patch_count = 0;
	if (requested == 0)
	{
		plugin_globals.previous_patch_version = requested;
		return true;
	}
	const bool verbose = requested > 1 && requested != plugin_globals.previous_patch_version;
	const int16_t highest = tag_files_get_patch_version();
	// For game play versions below 1301 the walk goes on past the requested level to the highest
	// installed. With 3 requested and 6 installed, levels 4 to 6 then add only add-ons and
	// interface files; at the default 1800 the walk ends at 3.
	const int16_t last_level = plugin_globals.hooks.game_play_version() < 1301 ? highest : requested;
	// The patch checksum is rebuilt only when the highest level is requested. Loading an older
	// level leaves it as it was.
	if (requested == highest) tag_file_globals.patch_checksum = 0;

	if (verbose) log_message(nullptr, 0, "Loading Patch Files...");
	char *chosen = plugin_globals.hooks.chosen_interface();
	if (chosen && chosen[0])
	{
		bool installed = false;
		for (int16_t slot = 0; slot < plugin_table_count() && !installed; ++slot)
		{
			plugin_datum *plugin = plugin_get(slot);
			installed = plugin && plugin->type == _tag_file_type_interface && strcmp(plugin->name, chosen) == 0;
		}
		// Writes into the hook's own buffer, so a chosen interface that is not installed is
		// cleared for the hook's owner as well, and the standard interface files are used.
		if (!installed) chosen[0] = 0;
	}
	const bool interface_chosen = chosen && chosen[0];
	vassert(requested <= MAXIMUM_PATCH_VERSION, "patch_version<=MAXIMUM_PATCH_VERSION");

	bool previous_success = false;
	bool addons_above = false;
	for (int16_t level = 2; level <= last_level; ++level)
	{
		// Reset at each level, so after the loop it speaks for the last level only: whether any
		// add-on has a version beyond it.
		addons_above = false;
		bool level_success = false;
		for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
		{
			plugin_datum *plugin = plugin_get(slot);
			if (!plugin) continue;
			if (plugin->type == _tag_file_type_add_on && plugin->version > level) addons_above = true;
			if ((plugin->type == _tag_file_type_patch || plugin->type == _tag_file_type_add_on) && plugin->version == level)
			{
				bool interface_named = strstr(plugin->name, "Interface") != nullptr;
				// Files up to the requested level are taken; above it only add-ons and files with
				// "Interface" in their name. Once an interface is chosen, the files so named are
				// left out at every level, as the chosen one replaces them.
				bool take = (level <= requested || interface_named || plugin->type == _tag_file_type_add_on)
					&& !(interface_chosen && interface_named);
				if (take && patch_list_append(slot, verbose))
				{
					// Add-ons are listed but stay out of the checksum, so machines with different
					// add-ons can still agree on it.
					if (plugin->type == _tag_file_type_patch && requested == highest) tag_file_globals.patch_checksum ^= plugin->checksum;
					level_success = true;
				}
			}
			if (interface_chosen && plugin->type == _tag_file_type_interface && plugin->version == level && strcmp(plugin->name, chosen) == 0)
			{
				// The interface base goes in just ahead of the chosen interface. Its own name
				// contains "Interface", so the rule above has kept it from being taken in its
				// turn.
				for (int16_t other = 0; other < plugin_table_count(); ++other)
				{
					plugin_datum *base = plugin_get(other);
					if (base && strcmp(base->name, INTERFACE_PATCH_NAME) == 0) patch_list_append(other, verbose);
				}
				if (patch_list_append(slot, verbose))
				{
					if (requested == highest) tag_file_globals.patch_checksum ^= plugin->checksum;
					level_success = true;
				}
			}
		}
		// Each level up to the requested one must supply at least one file. Levels beyond it are
		// optional and carry on the result of the level before.
		bool success = level <= requested ? level_success : previous_success;
		if (!success)
		{
			// The list is emptied so that no half-collected set of patches is left for others to
			// read. No tags have been loaded at this point.
			tag_file_globals.patch_count = 0;
			plugin_globals.previous_patch_version = requested;
			return false;
		}
		previous_success = success;
	}

	tag_file_globals.foundation_checksum ^= tag_file_globals.patch_checksum;
	bool result = load_plugin_tags(tag_file_globals.patch_plugin_indexes, tag_file_globals.patch_count);

	if (addons_above)
	{
		std::vector<addon_order> addons;
		for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
		{
			plugin_datum *plugin = plugin_get(slot);
			if (plugin && plugin->type == _tag_file_type_add_on && plugin->version > last_level) addons.push_back({plugin->version, slot});
		}
		if (!addons.empty()) qsort_private(addons.data(), addons.size(), sizeof(addon_order), compare_addons);
		// These follow the patches and do not use the patch list, so its limit does not apply to
		// them. An add-on that fails to load is logged but does not change the result.
		for (const addon_order &addon : addons)
		{
			if (verbose) log_message(nullptr, 0, "  %s", plugin_get(addon.plugin_index)->name);
			load_one_plugin(addon.plugin_index);
		}
	}

	if (verbose) log_message(nullptr, 0, "Loading Patch Files Succeeded");
	plugin_globals.previous_patch_version = requested;
	return result;
}

// One failure does not stop the rest from loading; it only makes the answer false. An empty or
// null list succeeds.
bool load_plugin_tags(const int16_t *plugin_indexes, int16_t plugin_count)
{
	bool result = true;
	for (int16_t i = 0; plugin_indexes && i < plugin_count; ++i)
	{
		if (!load_one_plugin(plugin_indexes[i])) result = false;
	}
	return result;
}

// ---------------------------------------------------------------- temporary plugin

int16_t tag_file_plugin_open_temporary(int16_t plugin_index)
{
	// At most one plugin is open temporarily, so asking for a different one closes the last first,
	// even if the new index then proves to hold no plugin.
	if (plugin_globals.temporary_plugin_index != NONE && plugin_globals.temporary_plugin_index != plugin_index)
	{
		tag_file_plugin_close_temporary();
	}
	plugin_datum *plugin = plugin_get(plugin_index);
	if (!plugin) return NONE;
	if (plugin_globals.temporary_plugin_index == plugin_index) return plugin_index;

	plugin_globals.temporary_plugin_index = plugin_index;
	// A file that was open beforehand must not be recorded as temporary, or closing the temporary
	// plugin would take it out of the set that others use.
	if (find_open_file_of_plugin(plugin) != NONE)
	{
		plugin_globals.temporary_file_index = NONE; // already part of the set: only remembered
		return plugin_index;
	}
	load_plugin_tags(&plugin_index, 1);
	// Looked up after loading because the loader reports no file index. If the load failed this is
	// NONE, and the plugin index is still returned.
	plugin_globals.temporary_file_index = find_open_file_of_plugin(plugin);
	return plugin_index;
}

void tag_file_plugin_close_temporary(void)
{
	if (plugin_globals.temporary_file_index != NONE) tag_files_delete_tag_file(plugin_globals.temporary_file_index);
	plugins_forget_temporary();
}

// ---------------------------------------------------------------- maps

int32_t add_entry_points(const tag_file_entry_point *entry_points, int16_t count, int16_t plugin_index, bool local_folder_flag)
{
	// Stores copies of the entry points and answers how many fitted. When the table is full, each
	// one left over is logged by name and skipped.
	if (!plugin_globals.entry_points || !entry_points) return 0;
	int32_t added = 0;
	for (int16_t i = 0; i < count; ++i)
	{
		const tag_file_entry_point &source = entry_points[i];
		int32_t handle = datum_new(plugin_globals.entry_points);
		if (handle == NONE)
		{
			log_message(nullptr, 0, "Warning: Mesh limit of %d exceeded... Mesh \"%s\" -NOT LOADED-", int(MAXIMUM_SIMULTANEOUS_ENTRY_POINTS), source.name);
			continue;
		}
		entry_point_datum *entry_point = static_cast<entry_point_datum *>(datum_get(plugin_globals.entry_points, handle));
		entry_point->plugin_index = plugin_index;
		// The local folder flag is tested first, so a local map gets the local priority whatever
		// plugin index comes with it. Priority later decides which of two maps with the same name
		// is listed.
		entry_point->priority = local_folder_flag ? _entry_point_priority_local
			: plugin_index == NONE ? _entry_point_priority_foundation : _entry_point_priority_plugin;
		entry_point->local_folder_flag = local_folder_flag;
		entry_point->subgroup_tag = source.subgroup_tag;
		entry_point->user_data = source.user_data;
		strlcpy(entry_point->name, source.name, sizeof(entry_point->name));
		strlcpy(entry_point->printed_name, source.printed_name, sizeof(entry_point->printed_name));
		++added;
	}
	return added;
}

int32_t tag_file_entry_points_get(entry_point_info *entry_points)
{
	// Passing null only counts, so a caller can size its array with a first call and fill it with
	// a second. The array needs room for the whole count, as no length is passed.
	data_array *table = plugin_globals.entry_points;
	if (!table || !table->valid) return 0;
	const bool local_disabled = tag_file_globals.local_folder_disabled;
	// While the local folder is disabled its maps are treated as absent. They are not listed, and
	// they do not hide others either.
	auto listed = [&](int16_t slot) -> entry_point_datum * {
		entry_point_datum *entry_point = static_cast<entry_point_datum *>(datum_try_and_get(table, slot));
		return entry_point && !(local_disabled && entry_point->local_folder_flag) ? entry_point : nullptr;
	};
	int32_t count = 0;
	for (int16_t slot = 0; slot < table->count; ++slot)
	{
		entry_point_datum *entry_point = listed(slot);
		if (!entry_point) continue;
		bool hidden = false;
		for (int16_t other = 0; other < table->count && !hidden; ++other)
		{
			// Only maps with the same plugin index compete, so two plugins may each list a map of
			// the same name. Within one index, a match of either the internal or the printed name
			// is enough to hide the entry with the lower priority.
			entry_point_datum *rival = other == slot ? nullptr : listed(other);
			hidden = rival && rival->plugin_index == entry_point->plugin_index && rival->priority >= entry_point->priority
				&& (strcasecmp(rival->name, entry_point->name) == 0 || strcasecmp(rival->printed_name, entry_point->printed_name) == 0);
		}
		if (hidden) continue;
		if (entry_points)
		{
			entry_point_info &info = entry_points[count];
			info.plugin_index = entry_point->plugin_index;
			strlcpy(info.printed_name, entry_point->printed_name, sizeof(info.printed_name));
			strlcpy(info.name, entry_point->name, sizeof(info.name));
			info.subgroup_tag = entry_point->subgroup_tag;
			info.user_data = entry_point->user_data;
		}
		++count;
	}
	return count;
}

// ---------------------------------------------------------------- encoded plugin lists

int32_t tag_file_plugins_encode(const int16_t *plugin_indexes, int16_t plugin_count, void *buffer)
{
	if (!buffer) return 0;
	// Clears the whole buffer, which must have the full maximum size whatever the count. Unused
	// bytes are then zero, and the same selection encodes to the same bytes.
	memset(buffer, 0, MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE);
	vassert(plugin_count >= 0 && plugin_count <= MAXIMUM_ENCODED_PLUGINS, "plugin_count>=0 && plugin_count<=MAXIMUM_ENCODED_PLUGINS");
	if (plugin_count < 0) plugin_count = 0;
	if (plugin_count > MAXIMUM_ENCODED_PLUGINS) plugin_count = MAXIMUM_ENCODED_PLUGINS;

	data_encoding_state state;
	data_encode_new(&state, buffer, MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE);
	data_encode_structures(&state, &plugin_count, 1, 2, &plugin_count_definition);
	for (int16_t i = 0; plugin_indexes && i < plugin_count; ++i)
	{
		plugin_datum *plugin = plugin_get(plugin_indexes[i]);
		static const plugin_datum unknown = {};
		// An index without a plugin is written as a blank entry instead of being skipped, so the
		// number of entries keeps matching the count already written.
		if (!plugin) plugin = const_cast<plugin_datum *>(&unknown);
		data_encoding_checkpoint checkpoint;
		// The checkpoint lets an entry that does not fit whole be taken back, so no partial entry
		// remains. The count still gives the full number, and the reader sees the entries that
		// were dropped as missing.
		data_encode_checkpoint(&state, &checkpoint);
		if (!data_encode_structures(&state, &plugin->checksum, 1, 4, &plugin_checksum_definition)
			|| !data_encode_string(&state, plugin->name, TAG_FILE_NAME_LENGTH)
			|| !data_encode_string(&state, plugin->url, TAG_FILE_URL_LENGTH))
		{
			data_encode_rollback(&state, &checkpoint);
			break;
		}
	}
	return state.offset;
}

// Turns a list into local plugin indexes. Those found are packed together at the front of
// plugin_indexes, which needs room for MAXIMUM_ENCODED_PLUGINS. False means either an unreadable
// buffer, with a count of 0 and empty text, or at least one plugin not installed.
bool tag_file_plugins_decode(int16_t *plugin_indexes, int16_t *plugin_count, const void *buffer, int32_t buffer_size, char *error, size_t error_size)
{
	if (plugin_count) *plugin_count = 0;
	// The text lists this list's missing plugins only.
	if (error && error_size) error[0] = 0;
	uint8_t copy[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	decoded_plugin_entry entries[MAXIMUM_ENCODED_PLUGINS];
	int16_t count;
	if (!decode_plugin_list(buffer, buffer_size, copy, entries, &count)) return false;

	bool all_found = true;
	int16_t found_count = 0;
	for (int16_t i = 0; i < count; ++i)
	{
		int16_t plugin_index = find_installed_plugin(entries[i]);
		if (plugin_index != NONE)
		{
			if (plugin_indexes) plugin_indexes[found_count] = plugin_index;
			++found_count;
			continue;
		}
		all_found = false;
		if (error && error_size)
		{
			const char *name = entries[i].name && entries[i].name[0] ? entries[i].name : "<unknown>";
			const char *url = entries[i].url && entries[i].url[0] ? entries[i].url : "<unknown>";
			sprintfcat(error, error_size, "%s - %s%s\r", name, strncmp(url, "http://", 7) == 0 ? "" : "http://", url);
		}
	}
	if (plugin_count) *plugin_count = found_count;
	return all_found;
}

// Reports only entries that can be acted on: the checksum, a name that is not empty and a URL
// field must all be there. It can therefore answer 0 for a list that tag_file_plugins_decode
// rejects.
int32_t tag_file_plugins_decode_missing(const void *buffer, int32_t buffer_size, missing_plugin_info *missing_plugins, int32_t missing_plugins_length)
{
	uint8_t copy[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	decoded_plugin_entry entries[MAXIMUM_ENCODED_PLUGINS];
	int16_t count;
	if (!missing_plugins || missing_plugins_length <= 0 || !decode_plugin_list(buffer, buffer_size, copy, entries, &count)) return 0;

	int32_t missing = 0;
	for (int16_t i = 0; i < count && missing < missing_plugins_length; ++i)
	{
		const decoded_plugin_entry &entry = entries[i];
		if (find_installed_plugin(entry) != NONE || !entry.has_checksum || !entry.name || !entry.name[0] || !entry.url) continue;
		missing_plugin_info &info = missing_plugins[missing++];
		strlcpy(info.name, entry.name, sizeof(info.name));
		strlcpy(info.url, entry.url, sizeof(info.url));
		info.checksum = entry.checksum;
	}
	return missing;
}

// ---------------------------------------------------------------- load order of a map

bool tag_files_build_plugin_indices_for_entrypoint(int16_t *out, int16_t *out_count, int16_t out_max,
	const int16_t *in, int16_t in_count, int16_t in_max, int16_t entrypoint_plugin_index,
	const char *mesh_tag_required_plugin, bool *use_vqdx)
{
	// Collects the selected plugins, adds the tagsets they and the map require, then writes the
	// result in five load classes. The list holds only indexes already checked against the table,
	// which is why the later steps use plugin_get without a null test.
	std::vector<int16_t> list;
	std::vector<const char *> missing;
	auto contains = [&list](int16_t plugin_index) {
		for (int16_t entry : list)
		{
			if (entry == plugin_index) return true;
		}
		return false;
	};
	auto append = [&](int16_t plugin_index) {
		if (!contains(plugin_index) && list.size() < size_t(MAXIMUM_LOAD_ORDER_PLUGINS)) list.push_back(plugin_index);
	};
	// The flag works both ways: the caller may ask for the qdx plugin, and a requirement found
	// here may turn it on. It is not turned off again.
	bool vqdx = use_vqdx && *use_vqdx;

	if (in_count > in_max) in_count = in_max;
	for (int16_t i = 0; in && i < in_count; ++i)
	{
		plugin_datum *plugin = plugin_get(in[i]);
		if (!plugin) continue;
		// Map plugins other than the one offering the chosen map are dropped. That one stays if it
		// was selected, but it is not added when it is absent from the input.
		if (plugin->mesh_plugin && in[i] != entrypoint_plugin_index) continue;
		append(in[i]);
	}

	// A required tagset named by the map or by a plugin in the list.
	auto require = [&](const char *name) {
		if (!name || !name[0]) return;
		if (is_maintainers_patch_plugin_name(name))
		{
			vqdx = true;
			return;
		}
		for (int16_t slot = 0; slot < plugin_table_count(); ++slot)
		{
			plugin_datum *plugin = plugin_get(slot);
			// The name must match exactly, including case, and only files of the plugin type can
			// serve as a tagset.
			if (plugin && plugin->type == _tag_file_type_plugin && strcmp(plugin->name, name) == 0)
			{
				append(slot);
				return;
			}
		}
		// Keeps pointers to text owned by the caller or the plugin table, so the table must not
		// change before the question below is built.
		if (missing.size() < size_t(MAXIMUM_MISSING_TAGSET_NAMES)) missing.push_back(name);
	};
	require(mesh_tag_required_plugin);
	// Walks by index because require may append to the list and move its storage. Tagsets added
	// here are visited in turn, so a chain in which A needs B and B needs C is followed to its
	// end. Refusing duplicates makes a circular requirement stop.
	for (size_t i = 0; i < list.size(); ++i)
	{
		plugin_datum *plugin = plugin_get(list[i]);
		if (plugin && version_has(plugin->version, _plugin_url_names_required_plugin_flag)) require(plugin->url);
	}
	if (vqdx && get_qdx_plugin_index() != NONE && plugin_get(get_qdx_plugin_index())) append(get_qdx_plugin_index());
	if (use_vqdx && vqdx) *use_vqdx = true;

	// Looks for what sets the order of the whole list. The input order counts: a load-first map or
	// the classic tagset has its effect only if no plugin with an enforced order comes before it,
	// while the four named maps have it regardless. The first such find ends the search.
	bool enforced = false;
	bool special = false;
	for (int16_t plugin_index : list)
	{
		plugin_datum *plugin = plugin_get(plugin_index);
		if (!plugin->mesh_plugin)
		{
			if (strcmp(plugin->name, SPECIAL_TAGSET_PLUGIN_NAME) == 0 && !enforced)
			{
				special = true;
				break;
			}
			if (version_has(plugin->version, _plugin_enforced_load_order_flag)) enforced = true;
		}
		else
		{
			if (version_has(plugin->version, _plugin_load_first_flag) && !enforced)
			{
				special = true;
				break;
			}
			bool special_map = false;
			for (const char *name : SPECIAL_MAP_PLUGIN_NAMES) special_map = special_map || strcmp(plugin->name, name) == 0;
			if (special_map)
			{
				special = true;
				break;
			}
			if (version_has(plugin->version, _plugin_enforced_load_order_flag)) enforced = true;
		}
	}

	// Class 3 is the usual place for a map plugin and class 2 for the others, so tagsets normally
	// precede the map. In the special case the others move to 4, behind it: tagset T and map M
	// give T, M normally and M, T when special.
	auto load_class = [&](const plugin_datum *plugin) -> int {
		int16_t version = plugin->version;
		if (plugin->mesh_plugin)
		{
			if (enforced) return 3;
			if (version == NONE) return 3;
			if (version & _plugin_load_first_flag) return 1;
			if (version & _plugin_enforced_load_order_flag) return 5;
			return 3;
		}
		if (special) return 4;
		if (enforced) return 2;
		if (version == NONE) return 2;
		return (version & _plugin_load_first_flag) ? 4 : 2;
	};

	int16_t written = 0;
	for (int load_class_number = 1; load_class_number <= 5; ++load_class_number)
	{
		// One pass per class keeps the list's own order among plugins of the same class. Once
		// out_max is reached the rest are left out.
		for (int16_t plugin_index : list)
		{
			if (written >= out_max) break;
			if (load_class(plugin_get(plugin_index)) != load_class_number) continue;
			bool repeat = false;
			for (int16_t i = 0; i < written && !repeat; ++i) repeat = out[i] == plugin_index;
			if (!repeat && out) out[written++] = plugin_index;
		}
	}
	if (out_count) *out_count = written;

	// The order has been written by now, so the answer only says whether to go on. Only the first
	// missing tagset is named in the question, and a long name is cut to fit the buffer.
	if (!missing.empty())
	{
		char text[512];
		snprintf(text, sizeof(text),
			"Missing tagset plugin required: \"%s\". (With some old plugins, this message may appear even if everything is fine.) Continue anyways?",
			missing[0]);
		return plugin_globals.hooks.query_dialog(text) != 0;
	}
	return true;
}

// ---------------------------------------------------------------- start-up

void tag_files_set_required_patch_files(const required_patch_file *files, int32_t count)
{
	plugin_globals.required_files = files;
	// A null table or a negative count is stored as 0, so the loops over the table need no further
	// test.
	plugin_globals.required_file_count = files && count > 0 ? count : 0;
}

// Each entry of the table counts once, and only a table matched whole says
// yes: a count of matching files alone would let a table holding more than
// the required files (or one entry matched twice) hide a missing file.
bool tag_files_required_patches_present(void)
{
	int32_t matched = 0;
	bool present = false;
	// Per entry of the table: 0 not seen, 1 a file of its name that is not it, 2 found.
	std::vector<int8_t> seen(size_t(plugin_globals.required_file_count), 0);
	std::vector<tag_file_header> others(seen.size());
	for (file_reference &reference : list_plugins_folder())
	{
		tag_file_header header;
		if (!open_monolithic_file(&reference, &header)) continue;
		for (int32_t i = 0; i < plugin_globals.required_file_count; ++i)
		{
			const required_patch_file &required = plugin_globals.required_files[i];
			if (strcmp(required.name, header.name) != 0) continue;
			if (required.type == header.type && required.checksum == header.checksum)
			{
				// A second copy of the same file finds the entry already marked and does not raise
				// the count.
				if (seen[size_t(i)] != 2) ++matched;
				seen[size_t(i)] = 2;
				break;
			}
			// Keeps the first file with the right name but the wrong type or checksum for the log.
			// The right file may still turn up later in the folder and overrules it.
			if (!seen[size_t(i)])
			{
				seen[size_t(i)] = 1;
				others[size_t(i)] = header;
			}
		}
		// An empty table does not count as present: with no required files, matched stays 0 and
		// the answer is false.
		if (matched > 0 && matched == plugin_globals.required_file_count)
		{
			present = true;
			break;
		}
	}
	// Which of them is missing, or is another file under its name.
	for (size_t i = 0; !present && i < seen.size(); ++i)
	{
		const required_patch_file &required = plugin_globals.required_files[i];
		if (seen[i] == 0) log_message(nullptr, 0, "found no usable required file '%s' in \"plugins\"", required.name);
		if (seen[i] == 1)
		{
			log_message(nullptr, 0, "the required file '%s' in \"plugins\" is not the one this build needs (type %d, checksum %08x; needs type %d, checksum %08x)",
				required.name, int(others[i].type), unsigned(others[i].checksum), int(required.type), unsigned(required.checksum));
		}
	}
	handle_error();
	return present;
}
