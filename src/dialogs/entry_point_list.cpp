// entry_point_list: the map cache and the entry-point list ('lstm').
//
// The cache keeps one entry per entry point of every open tag file and
// installed plugin, with the map's mesh flags, level, printed name and the
// plugin it requires. Reading a header costs a read of the mesh tag, so the
// base data's maps are read once when the cache is built and a plugin's maps
// only when that plugin is first validated (its file opened temporarily).
// Which entries are valid follows the last reset: the single-player chooser
// lists the base data, a network set-up the base data and the map plugins of
// its game's plugin list.
//
// The entry-point list is a list control whose rows are copies of cache
// entries, kept in level order, drawn in the warning colour when incomplete
// and in a campaign's colour for levels 100 to 699.
#include "dialogs_private.h"

#include <cstdlib>

#include "dialog_services.h"
#include "fonts.h"
#include "mesh.h"
#include "plugins.h"
#include "services_shell.h"
#include "tag_files.h"

// Entry i of ep_data and element i of ep_info describe the same entry point, and entry_point_count
// bounds both arrays. The three fields and ep_info are replaced together, so a pointer into
// ep_data dies at the next build or termination.
entry_point_cache_data entry_point_cache = {false, 0, nullptr};

namespace {

// The tag-file system's view of the entry points, one per cache entry.
entry_point_info *ep_info = nullptr;
// Stays false when atexit refuses the handler, so the next build tries again.
bool termination_registered = false;

// One colour for each hundred of levels: 100 to 199 take the first, 600 to 699 the sixth. The
// range test in the draw procedure keeps the index within 0 to 5.
const rgb_color entry_point_colors[6] = {
	{0x3d00, 0x4200, 0x9900, 0}, {0x8800, 0x1100, 0xb300, 0}, {0x8000, 0x4000, 0x5000, 0},
	{0x4000, 0x8000, 0x4700, 0}, {0x7700, 0x8000, 0x4000, 0}, {0x8000, 0x5e00, 0x4000, 0},
};

// Neither the first header read nor a later reset marks a training map valid, so its header can be
// cached without the map being listed.
bool is_training_map(uint32_t mesh_flags)
{
	return (mesh_flags & _mesh_is_training_map_flag) != 0;
}

// The leading decimal number of an entry point's name, clamped to 16 bits.
int16_t level_of_name(const char *name)
{
	// strtol gives 0 for a name without a leading number, so such maps get level 0. The clamp
	// keeps the cast from wrapping: 70000 becomes 32767.
	long level = strtol(name, nullptr, 10);
	return int16_t(std::clamp<long>(level, INT16_MIN, INT16_MAX));
}

// Fills what comes from the tag-file system's listing; mesh_flags and plugin_name come from the
// mesh header. The level is parsed from info.name, while the rows show printed_name.
void fill_entry(entry_point_list_data &entry, const entry_point_info &info)
{
	entry.scenario = info.subgroup_tag;
	entry.level = level_of_name(info.name);
	entry.plugin_index = info.plugin_index;
	strlcpy(entry.name, info.printed_name, sizeof(entry.name));
	entry.index_is_valid = true;
}

// Reads the entry's header for the first time; false when it does not read. The required plugin is
// taken from it too, so that a map listed straight after the build names it.
bool read_entry_header(entry_point_list_data &entry, const entry_point_info &info)
{
	mesh_header header;
	// On failure mesh_flags stays at MESH_FLAGS_NOT_READ, which makes a later reset try the read
	// again.
	if (!read_mesh_header(info.subgroup_tag, &header)) return false;
	entry.mesh_flags = header.flags;
	// A training map gets its flags but keeps the scenario NONE_TAG set at the build, so a search
	// by scenario does not find it.
	if (!is_training_map(header.flags)) fill_entry(entry, info);
	strlcpy(entry.plugin_name, header.plugin_name, sizeof(entry.plugin_name));
	return true;
}

// Decodes a plugin list from outside: none when it does not decode.
int16_t decode_plugin_list(const void *buffer, int32_t size, int16_t plugins[MAXIMUM_ENCODED_PLUGINS])
{
	int16_t count = 0;
	if (!buffer || size <= 0) return 0;
	// The size is capped before decoding, and a failed decode returns 0 whatever was written to
	// count or plugins. For the callers an empty list means base data alone.
	if (!tag_file_plugins_decode(plugins, &count, buffer, std::min<int32_t>(size, MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE), nullptr, 0)) return 0;
	return count;
}

// Reads the globals when it runs, so it frees the arrays of the latest build, not those present
// when it was registered.
void terminate_at_exit(void)
{
	terminate_entry_point_cache();
}

// ---------------------------------------------------------------- the list's rows

const entry_point_list_data *row_of(const void *data, int16_t length)
{
	if (length != int16_t(sizeof(entry_point_list_data))) log_message(VAEL_HERE, "assert: %s", "length == sizeof(struct entry_point_list_data)");
	return static_cast<const entry_point_list_data *>(data);
}

void entry_point_list_draw_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	const entry_point_list_data *row = row_of(data, length);
	rgb_color color;
	// The order of the tests is the precedence: selection hides the warning colour, and the
	// warning colour hides the campaign colour.
	if (flags & _row_selected_flag)
	{
		rgb_color highlight;
		get_dialog_color(&highlight, _dialog_color_list_highlight);
		fill_rectangle_clipped(destination, &highlight, bounds, clip, 0x4000, get_transparency_table(_transparency_normal));
		get_dialog_color(&color, _dialog_color_list_highlighted_text);
	}
	else if (!(row->mesh_flags & _mesh_is_complete_flag))
	{
		// append_entry_points_to_list adds incomplete maps only when all maps are asked for, so
		// this colour belongs to that case.
		get_dialog_color(&color, _dialog_color_list_warning_text);
	}
	else if (row->level >= 100 && row->level <= 699)
	{
		// Level 250 gives 250 / 100 - 1 = 1, the second colour.
		color = entry_point_colors[row->level / 100 - 1];
	}
	else
	{
		get_dialog_color(&color, (flags & _row_enabled_flag) ? _dialog_color_list_enabled_text : _dialog_color_list_disabled_text);
	}
	draw_string(destination, nullptr, bounds, clip, int16_t(font_id), _font_style_plain, &color, row->name, 0, 0);
}

int32_t entry_point_sort_proc(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	if (length0 != int16_t(sizeof(entry_point_list_data)) || length1 != int16_t(sizeof(entry_point_list_data)))
	{
		log_message(VAEL_HERE, "assert: %s", "length == sizeof(struct entry_point_list_data) && new_element_length == sizeof(struct entry_point_list_data)");
	}
	// Both levels are 16-bit and the subtraction is done in 32 bits, so even 32767 - (-32768) =
	// 65535 does not overflow. Equal levels compare as 0.
	return int32_t(static_cast<const entry_point_list_data *>(data0)->level) - static_cast<const entry_point_list_data *>(data1)->level;
}

bool entry_point_match_proc(const void *data, int16_t length, const char *text)
{
	if (length != int16_t(sizeof(entry_point_list_data))) log_message(VAEL_HERE, "assert: %s", "length == sizeof(entry_point_data)");
	return string_starts_with_fuzzy(static_cast<const entry_point_list_data *>(data)->name, text);
}

// Returns nullptr for an item without a private list and for a row outside it, which lets callers
// pass an unchecked index. The result points at the row's own data, so use it before the list is
// changed.
const entry_point_list_data *list_row(dialog_data *dialog, int16_t item, int16_t row)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list || row < 0 || row >= get_row_count_private_list(list)) return nullptr;
	return row_of(list->rows[row].data, list->rows[row].length);
}

const entry_point_list_data *selected_row(dialog_data *dialog, int16_t item)
{
	return item_private_list(dialog, item) ? list_row(dialog, item, bitmap_get_listbox_value(dialog, item)) : nullptr;
}

// map_name must have room for the whole name field of a row, because that size is the copy limit.
// Without a row it is left untouched.
bool copy_row_name(const entry_point_list_data *row, char *map_name)
{
	if (!row) return false;
	strlcpy(map_name, row->name, sizeof(row->name));
	return true;
}

// Decides on a single-player map that has already passed the flag tests. The checks are progress
// first, then the level range, then the special case of the training list.
bool single_player_map_listed(const entry_point_list_data &entry, uint32_t filter_flags, bool all_maps, int16_t first_level, int16_t last_level)
{
	// Asking for all maps waives the progress test, except for the two secret maps, which still
	// have to be earned.
	bool visited_test = !all_maps || entry.scenario == SECRET_MAP_MESH_TAG1 || entry.scenario == SECRET_MAP_MESH_TAG2;
	// The first level of a hundred is open without a visit: 101 % 100 is 1, so 101 passes, while
	// 102 must have been visited.
	if (visited_test && !dialog_solo_level_visited(entry.scenario) && entry.level % 100 != 1) return false;
	if (entry.level < first_level || entry.level > last_level) return false;
	// This entry appears only when the caller's filter has every bit set.
	return entry.scenario != TRAINING_LIST_MESH_TAG || filter_flags == 0xFFFFFFFF;
}

} // namespace

// ---------------------------------------------------------------- the cache

bool initialize_entry_point_cache(void)
{
	// Makes a rebuild start from nothing, so calling this on a live cache does not leak the old
	// arrays.
	terminate_entry_point_cache();
	int32_t count = tag_file_entry_points_get(nullptr);
	// Allocates at least one slot, so having no entry points is not mistaken for a failed
	// allocation.
	size_t slots = size_t(std::max<int32_t>(count, 1));
	ep_info = static_cast<entry_point_info *>(new_pointer_z(sizeof(entry_point_info) * slots));
	entry_point_cache.ep_data = static_cast<entry_point_list_data *>(new_pointer_z(sizeof(entry_point_list_data) * slots));
	// If either allocation fails, both arrays are released and the cache stays uninitialized with
	// a count of 0, so loops over it do nothing.
	if (!ep_info || !entry_point_cache.ep_data)
	{
		log_message(VAEL_HERE, "%s", ep_info ? "could not allocate memory for entry point data" : "could not allocate memory for entry points");
		terminate_entry_point_cache();
		return false;
	}
	count = tag_file_entry_points_get(ep_info);
	entry_point_cache.entry_point_count = uint16_t(count);

	for (int32_t i = 0; i < count; ++i)
	{
		entry_point_list_data &entry = entry_point_cache.ep_data[i];
		entry.index_is_valid = false;
		// The memory arrives zeroed, but unread is a value of its own here;
		// reset_entry_point_cache looks for it to decide whether the header has to be read.
		entry.mesh_flags = MESH_FLAGS_NOT_READ;
		entry.scenario = NONE_TAG;
		entry.plugin_index = ep_info[i].plugin_index;
		// The result is ignored on purpose of the retry: an entry that does not read stays invalid
		// and unread. Maps of plugins keep those defaults until their plugin is validated.
		if (ep_info[i].plugin_index == NONE && ep_info[i].subgroup_tag != NONE_TAG) read_entry_header(entry, ep_info[i]);
	}
	// Once a run, however often the cache is rebuilt.
	if (!termination_registered && atexit(terminate_at_exit) == 0) termination_registered = true;
	// Set last, after the arrays and the count are in place.
	entry_point_cache.initialized = true;
	return true;
}

// Leaves null pointers and a zero count behind, so a second call, such as the one at exit, does
// not free the arrays again. termination_registered is kept, since the registration lasts for the
// whole run.
void terminate_entry_point_cache(void)
{
	dispose_pointer(ep_info);
	dispose_pointer(entry_point_cache.ep_data);
	ep_info = nullptr;
	entry_point_cache = {false, 0, nullptr};
}

// Makes the maps of one plugin, or of the base data for NONE, valid. With append false all others
// become invalid; with append true they keep their state. Calling it with (NONE, false) and then
// (3, true) leaves the base data and plugin 3 valid.
bool reset_entry_point_cache(int16_t plugin_index, bool append)
{
	bool opened = false;
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
	{
		entry_point_list_data &entry = entry_point_cache.ep_data[i];
		const entry_point_info &info = ep_info[i];
		// Comes before the plugin test, so that entries of other plugins are cleared too.
		if (!append) entry.index_is_valid = false;
		else if (entry.index_is_valid) continue;
		if (info.plugin_index != plugin_index || info.subgroup_tag == NONE_TAG) continue;
		if (entry.mesh_flags == MESH_FLAGS_NOT_READ)
		{
			// The file is opened at the first unread header and stays open for the rest of the
			// loop, so many unread maps cost one opening. Base data needs none.
			if (plugin_index != NONE && !opened)
			{
				tag_file_plugin_open_temporary(plugin_index);
				opened = true;
			}
			if (!read_entry_header(entry, info)) continue;
		}
		else if (!is_training_map(entry.mesh_flags))
		{
			// The other fields were filled at the first read and survive invalidation, so the flag
			// is enough.
			entry.index_is_valid = true;
		}
		// The required plugin is read again at every validation (training maps too).
		mesh_header header;
		// A failed read keeps the name already stored.
		if (read_mesh_header(info.subgroup_tag, &header)) strlcpy(entry.plugin_name, header.plugin_name, sizeof(entry.plugin_name));
	}
	// Must follow the loop, because the header reads in it depend on the open file.
	if (opened) tag_file_plugin_close_temporary();
	return true;
}

void cache_entrypoints_for_plugin_data(const void *plugin_data, int32_t plugin_data_size)
{
	// Drops the plugins of the previous list first. If the new list does not decode, the base data
	// alone remains.
	reset_entry_point_cache(NONE, false);
	int16_t plugins[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = decode_plugin_list(plugin_data, plugin_data_size, plugins);
	for (int16_t i = 0; i < count; ++i)
	{
		plugin_info info;
		// Plugins that are not found or are not map plugins add nothing. Appending keeps what the
		// earlier passes made valid.
		if (tag_file_indexed_plugin_get(plugins[i], &info) && info.mesh_plugin) reset_entry_point_cache(plugins[i], true);
	}
}

bool reload_entry_point_cache(bool local_folder_disabled)
{
	// Comes first because the build takes its entry points from the open tag files.
	tag_files_open(local_folder_disabled, nullptr, 0, NONE);
	if (entry_point_cache.initialized) terminate_entry_point_cache();
	initialize_entry_point_cache();
	// The build has already validated the base maps it could read. Appending skips those and tries
	// the failed ones again.
	reset_entry_point_cache(NONE, true);
	return true;
}

// Searches the scenario field, which is filled at the header read, so maps of a plugin not yet
// validated are not found. NONE can therefore mean either a base map or no match.
int16_t get_plugin_index_for_entry_point(tag scenario)
{
	if (!entry_point_cache.initialized) log_message(VAEL_HERE, "assert: %s", "entry_point_cache.initialized");
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
		if (entry_point_cache.ep_data[i].scenario == scenario) return entry_point_cache.ep_data[i].plugin_index;
	return NONE;
}

// Works on ep_info, so unread and invalid entries count as well. One subgroup can occur in several
// plugins, each giving an index, with NONE for the base data.
void get_plugin_indexes_for_mesh_subgroup(tag subgroup, int16_t *plugin_indexes, int16_t capacity, int16_t *plugin_count)
{
	if (!entry_point_cache.initialized) log_message(VAEL_HERE, "assert: %s", "entry_point_cache.initialized");
	int16_t count = 0;
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
	{
		if (ep_info[i].subgroup_tag != subgroup) continue;
		// Extra matches are logged and dropped; plugin_count then equals capacity.
		if (count >= capacity)
		{
			log_message(VAEL_HERE, "more entry points of '%s' than the %d places given", tag_to_string(subgroup), int(capacity));
			break;
		}
		plugin_indexes[count++] = ep_info[i].plugin_index;
	}
	*plugin_count = count;
}

// A missing entry empties the buffer and returns false. A null buffer is allowed and makes the
// call a plain test.
static bool copy_display_name(int32_t index, char *buffer, int32_t buffer_length)
{
	if (buffer && buffer_length > 0)
	{
		if (index == NONE) buffer[0] = 0;
		else strlcpy(buffer, ep_info[index].printed_name, size_t(buffer_length));
	}
	return index != NONE;
}

// Takes the first match in cache order, whichever plugin it belongs to.
bool get_mesh_display_name(tag subgroup, char *buffer, int32_t buffer_length)
{
	int32_t found = NONE;
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count && found == NONE; ++i)
		if (ep_info[i].subgroup_tag == subgroup) found = i;
	return copy_display_name(found, buffer, buffer_length);
}

int16_t get_mesh_index_in_entry_point_cache(tag subgroup, const void *plugin_buffer, int32_t plugin_buffer_size)
{
	int16_t plugins[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = decode_plugin_list(plugin_buffer, plugin_buffer_size, plugins);
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
	{
		if (ep_info[i].subgroup_tag != subgroup) continue;
		// Base data counts as listed without being named in the plugin list. The first eligible
		// entry in cache order wins, not the first plugin of the list.
		bool listed = ep_info[i].plugin_index == NONE;
		for (int16_t p = 0; p < count && !listed; ++p) listed = plugins[p] == ep_info[i].plugin_index;
		if (listed) return int16_t(i);
	}
	return NONE;
}

bool entry_point_cache_display_name_in_plugin_list(tag subgroup, char *name_buffer, int32_t name_buffer_length, const void *plugin_buffer,
	int32_t plugin_buffer_size)
{
	return copy_display_name(get_mesh_index_in_entry_point_cache(subgroup, plugin_buffer, plugin_buffer_size), name_buffer, name_buffer_length);
}

// ---------------------------------------------------------------- the entry-point list

intptr_t entry_point_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			// The caller's parameters and definition are left unchanged: the extra flag goes into
			// local copies that live until this call returns.
			param_control_new_verb copy = *static_cast<param_control_new_verb *>(parameters);
			file_control_data definition = *copy.definition;
			definition.flags |= _list_cant_lose_selection_flag;
			copy.definition = &definition;
			return list_control_def_proc(verb, dialog, item, &copy);
		}
		case _control_new_completion_verb:
			// Answered here without passing the verb on to the general list handler.
			if (item_private_list(dialog, item))
			{
				set_up_list_type(dialog, item, entry_point_list_draw_proc, entry_point_sort_proc, entry_point_match_proc,
					_list_has_shaded_background_flag | _list_scrollbars_have_background_flag);
			}
			return 0;
		default:
			return list_control_def_proc(verb, dialog, item, parameters);
	}
}

// Replaces the rows, despite the name, and returns how many were added. The cache must have been
// reset for the wanted plugins beforehand, since only valid entries are considered.
int16_t append_entry_points_to_list(dialog_data *dialog, int16_t item, uint32_t filter_flags, tag default_scenario, bool allow_all_maps)
{
	if (!item_private_list(dialog, item)) return 0;
	if (!entry_point_cache.initialized) log_message(VAEL_HERE, "%s", "entry point cache not initialized!!");
	bitmap_empty_list(dialog, item);

	// Shift is sampled at the time of the call, so the list must be refilled for a change of the
	// key to show.
	bool all_maps = allow_all_maps && key_down(_key_shift);
	int16_t first_level = -32768, last_level = 32767;
	// Asking for all maps replaces the caller's filter and leaves the level range wide open.
	if (all_maps) filter_flags = _mesh_is_single_player_entry_point_flag;
	else if (filter_flags & _mesh_is_single_player_entry_point_flag) dialog_get_level_range(&first_level, &last_level);

	int16_t count = 0;
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
	{
		const entry_point_list_data &entry = entry_point_cache.ep_data[i];
		// One shared bit is enough to pass the filter.
		if (!entry.index_is_valid || !(entry.mesh_flags & filter_flags) || is_training_map(entry.mesh_flags)) continue;
		if (!(entry.mesh_flags & _mesh_is_complete_flag) && !all_maps) continue;
		if ((entry.mesh_flags & _mesh_is_single_player_entry_point_flag) &&
			!single_player_map_listed(entry, filter_flags, all_maps, first_level, last_level))
			continue;
		if (bitmap_add_data_to_list(dialog, item, &entry, int16_t(sizeof(entry)), -1, true) != NONE) ++count;
	}

	// Rows are kept in level order, not in the order added, so the default is searched for by
	// scenario. If it is missing, the first row is chosen.
	int16_t rows = bitmap_get_listbox_row_count(dialog, item), chosen = 0;
	for (int16_t row = 0; row < rows; ++row)
	{
		if (list_row(dialog, item, row)->scenario == default_scenario)
		{
			chosen = row;
			break;
		}
	}
	if (rows > 0)
	{
		bitmap_select_list_item(dialog, item, chosen);
		bitmap_focus_on_list_item(dialog, item, chosen);
	}
	// Needed for an empty result as well, so that the old rows leave the screen.
	set_dialog_item_dirty(dialog, item);
	return count;
}

tag get_entry_point_list_value(dialog_data *dialog, int16_t item)
{
	const entry_point_list_data *row = selected_row(dialog, item);
	return row ? row->scenario : NONE_TAG;
}

bool get_entry_point_list_selected_name(dialog_data *dialog, int16_t item, char *map_name)
{
	return copy_row_name(selected_row(dialog, item), map_name);
}

bool get_entry_point_item_name(dialog_data *dialog, int16_t item, int16_t list_item, char *map_name)
{
	return copy_row_name(list_row(dialog, item, list_item), map_name);
}

int16_t get_entry_point_list_selected_plugin_index(dialog_data *dialog, int16_t item)
{
	const entry_point_list_data *row = selected_row(dialog, item);
	// NONE stands for no selection as well as for a map of the base data.
	return row ? row->plugin_index : int16_t(NONE);
}

int16_t get_entry_point_item_plugin_index(dialog_data *dialog, int16_t item, int16_t list_item)
{
	const entry_point_list_data *row = list_row(dialog, item, list_item);
	return row ? row->plugin_index : int16_t(NONE);
}

uint32_t get_entry_point_list_mesh_flags(dialog_data *dialog, int16_t item)
{
	const entry_point_list_data *row = selected_row(dialog, item);
	return row ? row->mesh_flags : MESH_FLAGS_NOT_READ;
}

bool get_entry_point_list_mesh_required_plugin(dialog_data *dialog, int16_t item, char *name)
{
	const entry_point_list_data *row = selected_row(dialog, item);
	// Cleared first, so that the caller has an empty string whenever the answer is false. The
	// buffer needs MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1 bytes.
	name[0] = 0;
	if (!row || !(row->mesh_flags & _mesh_requires_plugin_flag) || !row->plugin_name[0]) return false;
	strlcpy(name, row->plugin_name, MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1);
	return true;
}
