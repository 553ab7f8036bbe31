// tag_plugin_lists: the tag list ('lstg', one row per tag of a group, shown
// by file name) and the plugin list ('lstp', one row per installed plugin,
// from an encoded plugin list or every plugin not in it, with a name filter
// and a way back to an encoded plugin list).
#include "dialogs_private.h"

#include <strings.h>

#include <vector>

#include "fonts.h"
#include "plugins.h"
#include "tag_files.h"

namespace {

enum
{
	// Handed to the list as its row limit before any plugin is added.
	MAXIMUM_PLUGIN_LIST_ROWS = 1024
};

// Written at the start of a row's name when its plugin does not have mesh_plugin set.
constexpr uint8_t NON_MAP_PLUGIN_MARKER = 0xC6;

// Accepts a null dialog and, unlike a wrong row length, reports a missing list only by returning
// null.
private_list_data *list_of(dialog_data *dialog, int16_t item)
{
	list_extra_data *data = dialog ? static_cast<list_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	return data ? data->list : nullptr;
}

// ---------------------------------------------------------------- tag list

int32_t tag_of(const void *data, int16_t length)
{
	// A row stores just the tag index; the name is looked up afresh for each draw, comparison and
	// match. A wrong length is logged but the record is still read.
	if (length != int16_t(sizeof(tag_list_data))) log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct tag_list_data)");
	return static_cast<const tag_list_data *>(data)->tag_index;
}

// The fallback text keeps null away from the string comparisons and the drawing. Rows whose name
// cannot be found therefore sort together as "error".
const char *tag_name(int32_t tag_index)
{
	const char *name = tag_file_full_filename_get(tag_index);
	return name ? name : "error";
}

void tag_draw_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	draw_list_row_text(destination, bounds, clip, font_id, flags, tag_name(tag_of(data, length)), false, 0);
}

int32_t tag_sort_proc(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	return strcasecmp(tag_name(tag_of(data0, length0)), tag_name(tag_of(data1, length1)));
}

bool tag_match_proc(const void *data, int16_t length, const char *text)
{
	return string_starts_with_fuzzy(text, tag_name(tag_of(data, length)));
}

// ---------------------------------------------------------------- plugin list

const plugin_list_data *plugin_row(const void *data, int16_t length)
{
	// As in tag_of, a wrong length is logged and the row is used regardless.
	if (length != int16_t(sizeof(plugin_list_data))) log_message(VAEL_HERE, "assert: %s", "length == sizeof(struct plugin_list_data)");
	return static_cast<const plugin_list_data *>(data);
}

void plugin_list_draw_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	draw_list_row_text(destination, bounds, clip, font_id, flags, plugin_row(data, length)->name, true, 0);
}

// Compares the stored names, marker included, so rows that start with the marker byte sort after
// names starting with an ASCII character.
int32_t plugin_list_sort_proc(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	return strcasecmp(plugin_row(data0, length0)->name, plugin_row(data1, length1)->name);
}

} // namespace

intptr_t tag_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	if (verb == _control_new_verb)
	{
		// The list is made from a copy of the record with the can't-lose-selection flag added.
		param_control_new_verb copy = *static_cast<param_control_new_verb *>(parameters);
		// The definition is copied as well as the record, so the extra flag does not reach the
		// caller's data. Both copies live on the stack and are good only for this one call.
		file_control_data definition = *copy.definition;
		definition.flags |= _list_cant_lose_selection_flag;
		copy.definition = &definition;
		return list_control_def_proc(verb, dialog, item, &copy);
	}
	intptr_t answer = list_control_def_proc(verb, dialog, item, parameters);
	// The drawing, sorting and matching procedures can be set only once the general handler has
	// made the list.
	if (verb == _control_new_completion_verb && list_of(dialog, item))
	{
		set_up_list_type(dialog, item, tag_draw_list_proc, tag_sort_proc, tag_match_proc,
			_list_has_shaded_background_flag | _list_scrollbars_have_background_flag | _list_can_be_focused_flag);
	}
	return answer;
}

void append_tags_to_tag_list(dialog_data *dialog, int16_t item, tag group, tag_list_filter_proc filter_proc, void *filter_proc_user_data, bool enabled)
{
	if (!list_of(dialog, item)) return;
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = group;
	// Tags are enumerated twice: this call, with no array, asks only for the count, and the second
	// fills an array of that size.
	int32_t count = tag_file_enumerate(&info, nullptr, -1);
	if (count <= 0) return;
	std::vector<int32_t> indexes;
	try
	{
		// If the index array cannot be allocated, the exception stops here and the list stays as
		// it was.
		indexes.resize(size_t(count));
	}
	catch (...)
	{
		return;
	}
	// The count is replaced by the second call's answer, and that is what the loop follows.
	count = tag_file_enumerate(&info, indexes.data(), count);
	for (int32_t i = 0; i < count; ++i)
	{
		// Without a filter each tag is taken; with one, a false answer skips the tag.
		if (filter_proc && !filter_proc(indexes[size_t(i)], filter_proc_user_data)) continue;
		tag_list_data row = {indexes[size_t(i)]};
		bitmap_add_data_to_list(dialog, item, &row, int16_t(sizeof(row)), -1, enabled);
	}
	// Tests the list's total, so row 0 is selected even when this call added nothing but earlier
	// rows exist.
	if (bitmap_get_listbox_row_count(dialog, item) > 0) bitmap_select_list_item(dialog, item, 0);
}

// NONE stands for no list as well as for no selection.
int32_t get_tag_list_selected_header(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	int16_t row = list ? bitmap_get_listbox_value(dialog, item) : int16_t(NONE);
	return row == NONE ? NONE : tag_of(list->rows[row].data, list->rows[row].length);
}

// The comparison is exact and sees case, unlike the sort order.
bool tag_list_find_tag_by_name(dialog_data *dialog, int16_t item, const char *name)
{
	private_list_data *list = list_of(dialog, item);
	if (!list || !name) return false;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
		if (strcmp(tag_name(tag_of(list->rows[i].data, list->rows[i].length)), name) == 0) return true;
	return false;
}

intptr_t plugin_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	intptr_t answer = list_control_def_proc(verb, dialog, item, parameters);
	if (verb == _control_new_completion_verb && list_of(dialog, item))
	{
		// No match procedure is given, so this list type has no type-ahead of its own;
		// set_plugin_list_filter_text narrows it instead.
		set_up_list_type(dialog, item, plugin_list_draw_proc, plugin_list_sort_proc, nullptr,
			_list_has_shaded_background_flag | _list_scrollbars_have_background_flag);
	}
	return answer;
}

// Replaces whatever the list held. With five plugins and an encoded list of 1 and 3, type 0 offers
// 1 and 3 while type 1 offers 0, 2 and 4; any other type leaves the list empty. add_plugin_to_list
// may still turn some of them down.
void initialize_plugin_list_control(dialog_data *dialog, int16_t item, const void *encoded_plugins, int32_t encoded_plugins_size, int16_t type)
{
	if (!list_of(dialog, item)) return;
	bitmap_empty_list(dialog, item);
	bitmap_set_list_maximum_row_count(dialog, item, MAXIMUM_PLUGIN_LIST_ROWS);
	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	// Stays 0 when no encoded list is given. Type 0 then adds nothing, and type 1 tries each
	// installed plugin.
	int16_t decoded_count = 0;
	// A list from a peer or a file that cannot be decoded counts as empty.
	if (encoded_plugins &&
		!tag_file_plugins_decode(decoded, &decoded_count, encoded_plugins, std::min<int32_t>(encoded_plugins_size, MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE),
			nullptr, 0))
		decoded_count = 0;
	if (type == 0)
	{
		for (int16_t i = 0; i < decoded_count; ++i) add_plugin_to_list(dialog, item, decoded[i]);
	}
	else if (type == 1)
	{
		for (int16_t plugin = 0; plugin < tag_file_get_plugin_count(); ++plugin)
		{
			bool listed = false;
			for (int16_t i = 0; i < decoded_count; ++i) listed |= decoded[i] == plugin;
			if (!listed) add_plugin_to_list(dialog, item, plugin);
		}
	}
}

// False covers a missing list, an unknown plugin, one whose type is not 1, a hidden one, and a row
// the list did not take.
bool add_plugin_to_list(dialog_data *dialog, int16_t item, int16_t plugin_index)
{
	plugin_info info;
	if (!list_of(dialog, item) || !tag_file_indexed_plugin_get(plugin_index, &info)) return false;
	if (info.type != 1 || info.hidden) return false;
	plugin_list_data row = {};
	row.plugin_index = plugin_index;
	// The precision stops reading at the end of info.name even if it has no terminator, and
	// snprintf cuts the result to the row's own field.
	if (info.mesh_plugin) snprintf(row.name, sizeof(row.name), "%.*s", int(sizeof(info.name)), info.name);
	else snprintf(row.name, sizeof(row.name), "%c |i%.*s|p", char(NON_MAP_PLUGIN_MARKER), int(sizeof(info.name)), info.name);
	return bitmap_add_data_to_list(dialog, item, &row, int16_t(sizeof(row)), -1, true) != NONE;
}

bool remove_plugin_from_list(dialog_data *dialog, int16_t item, int16_t plugin_index)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return false;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		// Returns right after the delete, because the rows behind it move up and the loop's index
		// would no longer fit. Only the first matching row goes.
		if (plugin_row(list->rows[i].data, list->rows[i].length)->plugin_index == plugin_index)
		{
			bitmap_delete_listbox_row(dialog, item, i);
			return true;
		}
	}
	return false;
}

// *plugin_index is written only when a row is selected; on false it keeps its old value.
bool get_plugin_list_selected_plugin_index(dialog_data *dialog, int16_t item, int16_t *plugin_index)
{
	private_list_data *list = list_of(dialog, item);
	int16_t row = list ? bitmap_get_listbox_value(dialog, item) : int16_t(NONE);
	if (row == NONE) return false;
	*plugin_index = plugin_row(list->rows[row].data, list->rows[row].length)->plugin_index;
	return true;
}

// Encodes the plugins in the list's present row order, without asking whether a row is visible,
// and returns how many were encoded. The size of plugin_data is not passed, so the caller must
// provide room for a full encoded list.
int16_t get_encoded_plugin_data_from_list(dialog_data *dialog, int16_t item, void *plugin_data)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return 0;
	if (!plugin_data)
	{
		log_message(VAEL_HERE, "assert: %s", "plugin_data");
		return 0;
	}
	// The cap matches the size of the indexes array; rows beyond it are left out and logged.
	int16_t count = get_row_count_private_list(list), encoded = std::min<int16_t>(count, MAXIMUM_ENCODED_PLUGINS);
	if (count > encoded) log_message(VAEL_HERE, "a plugin list of %d rows encodes its first %d", count, int(MAXIMUM_ENCODED_PLUGINS));
	int16_t indexes[MAXIMUM_ENCODED_PLUGINS];
	for (int16_t i = 0; i < encoded; ++i) indexes[i] = plugin_row(list->rows[i].data, list->rows[i].length)->plugin_index;
	tag_file_plugins_encode(indexes, encoded, plugin_data);
	return encoded;
}

// Rows are hidden, not removed, so their indexes stay put during the loop. The text may occur
// anywhere in the stored name, in any case; null or empty text shows each row again.
void set_plugin_list_filter_text(dialog_data *dialog, int16_t item, const char *text)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		const char *name = plugin_row(list->rows[i].data, list->rows[i].length)->name;
		bitmap_set_row_visible(dialog, item, i, !text || !text[0] || strcasestr(name, text) != nullptr);
	}
}
