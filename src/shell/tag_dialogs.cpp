// tag_dialogs: choosing, naming, renaming and deleting films and saved games.
#include "tag_dialogs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "collections.h"
#include "dialog_services.h"
#include "errors.h"
#include "shell_hooks.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

// Runs the modal dialogs that pick a tag from a list, take a typed name for a new or renamed tag,
// and choose or delete a saved game. Each dialog is opened through one helper that fixes item 1 as
// accept and item 2 as cancel, and the loops below depend on that numbering. A typed name goes
// through an enabling test on each edit and, on accept, a search for tags of the same name that
// may open a second question dialog. The saved-game chooser keeps its list, snapshot and date in
// step with the selection. The picture helpers at the end convert pixels to the dialog screen's
// encoding before handing them to a dialog item.
enum
{
	MAXIMUM_LISTED_TAGS = 2048,
	MAXIMUM_LISTED_MISSING_PLUGINS = 64,
	DATE_TEXT_FLAGS = 1
};

// Returns null both when the dialog's tag is absent and when it cannot be built, so every caller
// tests the result and treats null as a cancel. Passing NONE_TAG as the background leaves the
// dialog's own.
dialog_data *open_tag_dialog(tag dialog_tag, tag background)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, dialog_tag)) return nullptr;
	dialog_data *dialog = new_dialog(dialog_tag, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	if (!dialog) return nullptr;
	if (background != NONE_TAG) set_tag_dialog_background(dialog, background);
	set_default_dialog_item(dialog, 1);
	set_dialog_cancel_item(dialog, 2);
	return dialog;
}

// Runs the dialog until one of the two items is hit; which one.
int16_t run_until(dialog_data *dialog, int16_t first, int16_t second)
{
	for (;;)
	{
		const int16_t item = modal_dialog(dialog);
		if (item == first || item == second) return item;
	}
}

// Null comes back when the string list is absent, which is also logged, or when the index lies
// past its end. The caller then falls back to a plain "%s".
const char *prompt_string(int16_t index)
{
	const int16_t list =
		tag_file_exists(make_tag("stli"), INTERNAL_REPLAY_PROMPTS_TAG) ? string_list_tag_to_string_index(INTERNAL_REPLAY_PROMPTS_TAG) : int16_t(NONE);
	if (list == NONE)
	{
		log_message(VAEL_HERE, "assert: %s", "string_list_index != NONE");
		return nullptr;
	}
	return index < count_strings_in_list(list) ? get_string_from_list(list, index) : nullptr;
}

// The question of 'suyw' or 'su01' with the name; true for `yes_item`.
bool ask_about_name(tag dialog_tag, int16_t prompt_item, int16_t string_index, const char *name, int16_t yes_item)
{
	dialog_data *dialog = open_tag_dialog(dialog_tag, QUESTION_BACKGROUND_TAG);
	// Without the dialog the answer is no, so nothing is replaced or deleted unasked.
	if (!dialog) return false;
	const char *format = prompt_string(string_index);
	char text[MAXIMUM_TAG_DIALOG_PROMPT_LENGTH + 1] = {};
	format_tag_prompt(text, sizeof(text), format ? format : "%s", name);
	set_bitmap_dialog_static_item_text(dialog, prompt_item, text);
	const int16_t item = run_until(dialog, yes_item, 2);
	dispose_dialog(dialog);
	return item == yes_item;
}

// True when no tag of the group but `except` has the name without regard to
// case, or the user agrees to replace it.
bool unique_name_or_desires_replacement_except(tag group, const char *name, int32_t except)
{
	// The array's length is the limit passed to the enumeration, so the two must stay equal.
	std::vector<int32_t> tag_indexes(MAXIMUM_LISTED_TAGS);
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = group;
	const int32_t count = tag_file_enumerate(&info, tag_indexes.data(), MAXIMUM_LISTED_TAGS);
	bool found = false;
	for (int32_t index = 0; index < count && !found; ++index)
	{
		// The tag being renamed must not collide with itself. With NONE as the exception, as for a
		// new tag, no listed tag is skipped.
		if (tag_indexes[size_t(index)] == except) continue;
		found = strcasecmp(tag_file_full_filename_get(tag_indexes[size_t(index)]), name) == 0;
	}
	if (!found) return true;
	return ask_about_name(SURE_YOU_WANT_TO_REPLACE_DIALOG, iREPLACE_PROMPT,
		group == make_tag("save") ? _replace_saved_game_string_index : _replace_film_string_index, name, 1);
}

// The local tags of the group named `name` in any letter case, but `except`.
void delete_tags_named(tag group, const char *name, int32_t except)
{
	std::vector<int32_t> tag_indexes(MAXIMUM_LISTED_TAGS);
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = group;
	const int32_t count = tag_file_enumerate(&info, tag_indexes.data(), MAXIMUM_LISTED_TAGS);
	// Matches are gathered first and deleted afterwards, so every name is compared while the set
	// of tags is still unchanged.
	std::vector<int32_t> doomed;
	for (int32_t index = 0; index < count; ++index)
	{
		const int32_t tag_index = tag_indexes[size_t(index)];
		if (tag_index != except && strcasecmp(tag_file_full_filename_get(tag_index), name) == 0) doomed.push_back(tag_index);
	}
	for (int32_t tag_index : doomed) tag_file_delete(tag_index);
}

// What the OK button's test needs on each edit. The dialog is borrowed: whoever opened it disposes
// it. A null forbidden name forbids nothing.
struct name_dialog
{
	dialog_data *dialog;
	const char *forbidden_name;
};

// Reads the edit item afresh each time. It must also run once before the dialog loop, because the
// default text may itself be unacceptable, for instance when it is empty.
void enable_name_ok(const name_dialog &state)
{
	char name[TAG_DIALOG_NAME_SIZE];
	get_bitmap_dialog_edit_item_text(state.dialog, iNEW_TAG_NAME, name, sizeof(name));
	bitmap_set_item_enabled(state.dialog, 1, tag_name_is_acceptable(name, state.forbidden_name));
}

dialog_data *open_name_dialog(const char *prompt, tag group, const char *name)
{
	dialog_data *dialog = open_tag_dialog(STANDARD_PUT_TAG_DIALOG, PUT_TAG_BACKGROUND_TAG);
	if (!dialog) return nullptr;
	set_bitmap_dialog_static_item_text(dialog, iPUT_PROMPT, prompt ? prompt : "");
	bitmap_set_listbox_doubleclick_itemhit(dialog, iFILES_TO_PUT_LIST, 1);
	append_tags_to_tag_list(dialog, iFILES_TO_PUT_LIST, group, nullptr, nullptr, true);
	// One less than the buffer size leaves room for the terminating zero when the text is read
	// back into a TAG_DIALOG_NAME_SIZE array.
	set_bitmap_dialog_edit_item_maximum_length(dialog, iNEW_TAG_NAME, TAG_DIALOG_NAME_SIZE - 1);
	set_bitmap_dialog_edit_item_text(dialog, iNEW_TAG_NAME, name ? name : "");
	set_dialog_focus(dialog, iNEW_TAG_NAME);
	return dialog;
}

// Filter for the saved-game list: a tag whose version fails the check is never listed, so it can
// be neither loaded nor deleted from there.
bool listed_recording(int32_t tag_index, void *)
{
	return valid_replay_or_save_version(tag_index);
}

// Pixels of one encoding in 8-bit components.
void pixel_to_rgb(const uint8_t *pixel, int16_t encoding, uint8_t rgb[3])
{
	if (encoding == _32bit_encoding)
	{
		uint32_t value;
		// Copied bytewise because the pixel pointer carries no promise of alignment for a wider
		// type.
		memcpy(&value, pixel, 4);
		rgb[0] = uint8_t(value >> 16), rgb[1] = uint8_t(value >> 8), rgb[2] = uint8_t(value);
		return;
	}
	uint16_t value;
	memcpy(&value, pixel, 2);
	if (encoding == _16bit_565_encoding)
	{
		// Scaling by 255/31 or 255/63 maps full intensity to 255, where a plain shift would stop
		// at 248. A 5-bit 16 becomes 16 * 255 / 31 = 131, and 131 >> 3 in rgb_to_pixel gives 16
		// again.
		rgb[0] = uint8_t((value >> 11 & 31) * 255 / 31), rgb[1] = uint8_t((value >> 5 & 63) * 255 / 63), rgb[2] = uint8_t((value & 31) * 255 / 31);
		return;
	}
	// Any encoding other than 32-bit and 565 is read as 555, so callers must pass one of these
	// three.
	rgb[0] = uint8_t((value >> 10 & 31) * 255 / 31), rgb[1] = uint8_t((value >> 5 & 31) * 255 / 31), rgb[2] = uint8_t((value & 31) * 255 / 31);
}

// The inverse of pixel_to_rgb, dropping the low bits that the target cannot hold. The top byte of
// a 32-bit pixel and the top bit of a 555 pixel are written as zero.
void rgb_to_pixel(const uint8_t rgb[3], int16_t encoding, uint8_t *pixel)
{
	if (encoding == _32bit_encoding)
	{
		const uint32_t value = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
		memcpy(pixel, &value, 4);
		return;
	}
	uint16_t value;
	if (encoding == _16bit_565_encoding) value = uint16_t((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
	else value = uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3);
	memcpy(pixel, &value, 2);
}

} // namespace

// ---------------------------------------------------------------- the rules

bool tag_name_is_acceptable(const char *name, const char *forbidden_name)
{
	if (!name) return false;
	// The forbidden name is compared with regard to case, unlike the search for existing tags, so
	// a different capitalisation of it passes.
	if (forbidden_name && strcmp(name, forbidden_name) == 0) return false;
	if (name[0] == '.') return false;
	// One visible character is enough: " a" passes, while "" and "   " fail. Bytes above 127 count
	// as visible without asking isgraph, whose answer for them depends on the locale. The unsigned
	// type keeps them from becoming negative arguments.
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
		if (*c > 127 || isgraph(*c)) return true;
	return false;
}

void format_tag_prompt(char *text, size_t size, const char *format, const char *name)
{
	if (!text || size == 0) return;
	text[0] = 0;
	if (!format) return;
	// A first pass checks the whole format before anything is written. "100%% of %s" counts one
	// conversion and is accepted; "%d", "%s %s", a lone trailing "%" and a text without any
	// conversion are not.
	int conversions = 0;
	bool only_one_string = true;
	for (const char *c = format; *c; ++c)
	{
		if (*c != '%') continue;
		if (c[1] == '%')
		{
			++c;
			continue;
		}
		++conversions;
		if (c[1] != 's') only_one_string = false;
	}
	if (conversions != 1 || !only_one_string)
	{
		log_message(VAEL_HERE, "the prompt \"%s\" is not a format of one %%s; shown as it stands", format);
		strlcpy(text, format, size);
		return;
	}
	// One "%s" and literal "%%": built by hand, never handed to printf.
	size_t length = 0;
	// The bound keeps one byte for the final zero. With size 8, format "Del %s?" and name
	// "abcdef", the result is "Del abc": the name is cut at seven characters and the question mark
	// no longer fits.
	for (const char *c = format; *c && length + 1 < size; ++c)
	{
		if (*c == '%' && c[1] == '%')
		{
			text[length++] = '%';
			++c;
		}
		else if (*c == '%' && c[1] == 's')
		{
			for (const char *n = name ? name : ""; *n && length + 1 < size; ++n) text[length++] = *n;
			++c;
		}
		else
		{
			text[length++] = *c;
		}
	}
	text[length] = 0;
}

// ---------------------------------------------------------------- the dialogs

int32_t bitmap_standard_get_tag(const char *prompt, tag group, tag_list_filter_proc filter_proc, void *filter_proc_user_data)
{
	dialog_data *dialog = open_tag_dialog(STANDARD_GET_TAG, NONE_TAG);
	if (!dialog) return NONE;
	set_bitmap_dialog_static_item_text(dialog, iGET_PROMPT, prompt ? prompt : "");
	bitmap_set_listbox_doubleclick_itemhit(dialog, iFILES_TO_GET_LIST, 1);
	append_tags_to_tag_list(dialog, iFILES_TO_GET_LIST, group, filter_proc, filter_proc_user_data, true);
	const int16_t item = run_until(dialog, 1, 2);
	// The selection lives in the dialog's list, so it has to be read before the dialog is
	// disposed.
	const int32_t tag_index = item == 1 ? get_tag_list_selected_header(dialog, iFILES_TO_GET_LIST) : int32_t(NONE);
	dispose_dialog(dialog);
	return tag_index;
}

// Only settles the name; no tag is created or removed here. After a false return the buffer may
// hold a name that was typed but refused, or nothing at all, so callers must not use it.
bool bitmap_standard_put_tag_name(const char *prompt, tag group, const char *default_name, const char *forbidden_name,
	char name[TAG_DIALOG_NAME_SIZE])
{
	dialog_data *dialog = open_name_dialog(prompt, group, default_name);
	if (!dialog) return false;
	const name_dialog state = {dialog, forbidden_name};
	enable_name_ok(state);
	const bool accepted = run_name_dialog(dialog, iNEW_TAG_NAME, name, TAG_DIALOG_NAME_SIZE, [&] { enable_name_ok(state); },
		[&](const char *typed) { return unique_name_or_desires_replacement(group, typed); });
	dispose_dialog(dialog);
	return accepted;
}

int32_t bitmap_standard_put_tag(const char *prompt, tag group, const char *default_name, int16_t version, const char *forbidden_name)
{
	char name[TAG_DIALOG_NAME_SIZE];
	if (!bitmap_standard_put_tag_name(prompt, group, default_name, forbidden_name, name)) return NONE;
	// Replaces the tags of that name in any letter case, keeping the subgroup tag.
	return tag_file_new(group, name, version);
}

bool bitmap_rename_tag(int32_t *tag_index, const char *prompt, tag group, const char *forbidden_name)
{
	if (!tag_index || *tag_index == NONE) return false;
	char current[MAXIMUM_TAG_FILENAME_LENGTH + 1];
	// The old name is copied, since the deletion and the rename below may change what the tag file
	// layer returns for this index, and the log still needs it.
	strlcpy(current, tag_file_full_filename_get(*tag_index), sizeof(current));
	dialog_data *dialog = open_name_dialog(prompt, group, tag_file_name_get(*tag_index));
	if (!dialog) return false;
	set_button_control_name(dialog, 1, "Rename");
	const name_dialog state = {dialog, forbidden_name};
	enable_name_ok(state);
	bool renamed = false;
	char name[TAG_DIALOG_NAME_SIZE];
	run_name_dialog(dialog, iNEW_TAG_NAME, name, sizeof(name), [&] { enable_name_ok(state); },
		[&](const char *typed) {
			// Compared with regard to case, so "film" to "Film" counts as a rename. An unchanged
			// name closes the dialog with no question, and the function returns false.
			const bool different = strcmp(typed, current) != 0;
			// The tag itself is never a name to replace: a change of case only renames.
			if (different && !unique_name_or_desires_replacement_except(group, typed, *tag_index)) return false;
			if (different)
			{
				// Tags that already hold the name are removed first, once the user has agreed, so
				// that the rename finds it free.
				delete_tags_named(group, typed, *tag_index);
				// Takes the pointer rather than the index, so the caller's variable is what the
				// call works on. A failure is logged and still closes the dialog, with false as
				// the result.
				renamed = tag_file_name_set(tag_index, typed);
				if (!renamed) log_message(VAEL_HERE, "'%s' could not be renamed '%s'", current, typed);
			}
			return true;
		});
	dispose_dialog(dialog);
	return renamed;
}

// Shared loop for dialogs with a name field: an edit calls refresh, item 1 calls accept, item 2
// ends with false. When accept returns false the dialog stays open for another name. The caller
// owns the dialog and disposes it.
bool run_name_dialog(dialog_data *dialog, int16_t name_item, char *name, size_t size, const std::function<void()> &refresh,
	const std::function<bool(const char *name)> &accept)
{
	for (;;)
	{
		const int16_t item = modal_dialog(dialog);
		if (item == 2) return false;
		if (item == name_item)
		{
			refresh();
			continue;
		}
		if (item != 1) continue;
		get_bitmap_dialog_edit_item_text(dialog, name_item, name, int32_t(size));
		const bool accepted = accept(name);
		// The accept callback may have shown a question over this dialog, so everything is marked
		// for redrawing even when the loop goes on.
		set_all_dialogs_dirty();
		if (accepted) return true;
	}
}

bool unique_name_or_desires_replacement(tag group, const char *name)
{
	return unique_name_or_desires_replacement_except(group, name, NONE);
}

bool sure_you_want_to_delete(int32_t tag_index, tag group)
{
	return ask_about_name(SURE_YOU_WANT_TO_DELETE_DIALOG, iDELETE_PROMPT,
		group == make_tag("save") ? _delete_saved_game_string_index : _delete_film_string_index, tag_file_name_get(tag_index), iDELETE);
}

// Called on opening and again after a deletion, so it empties the list before filling it. Returns
// the list's selection, or NONE, which the caller must adopt because its earlier index may name a
// deleted tag.
int32_t setup_save_game_list(dialog_data *dialog)
{
	bitmap_empty_list(dialog, iFILES_TO_GET_LIST);
	append_tags_to_tag_list(dialog, iFILES_TO_GET_LIST, make_tag("save"), listed_recording, nullptr, true);
	const int32_t tag_index = get_tag_list_selected_header(dialog, iFILES_TO_GET_LIST);
	show_saved_game_picture(dialog, iSNAPSHOT, tag_index);
	// The date line is added only if the dialog lacks one, which keeps the second call from making
	// a duplicate.
	if (!find_control(dialog, iDATE))
	{
		rectangle2d picture;
		get_dialog_item_bounds(dialog, iSNAPSHOT, &picture);
		// Placed 8 pixels under the snapshot, 16 high and 160 wide. A picture with bottom 200 and
		// left 40 gives top 208, left 40, bottom 224 and right 200.
		const rectangle2d bounds = {int16_t(picture.bottom + 8), picture.left, int16_t(picture.bottom + 24), int16_t(picture.left + 160)};
		new_unpressed_control(dialog, DIALOG_STATIC_TEXT_ITEM_TAG, iDATE, &bounds, "");
		rgb_color color;
		get_dialog_color(&color, _dialog_color_static_text);
		set_dialog_static_item_text_appearance(dialog, iDATE, 0, -1, &color, DATE_TEXT_FLAGS);
	}
	set_bitmap_dialog_static_item_text(dialog, iDATE, tag_index == NONE ? "" : get_tag_modification_date(tag_index));
	return tag_index;
}

int32_t select_game_to_load_dialog(void)
{
	dialog_data *dialog = open_tag_dialog(STANDARD_GET_SAVEGAME_TAG, LOAD_GAME_BACKGROUND_TAG);
	if (!dialog) return NONE;
	bitmap_set_listbox_doubleclick_itemhit(dialog, iFILES_TO_GET_LIST, 1);
	bitmap_set_list_flag(dialog, iFILES_TO_GET_LIST, _list_draw_focus_box_flag, false);
	bitmap_set_list_flag(dialog, iFILES_TO_GET_LIST, _list_has_shaded_background_flag, false);
	int32_t selected = setup_save_game_list(dialog);
	int32_t answer = NONE;
	for (;;)
	{
		const int16_t item = modal_dialog(dialog);
		if (item == 2) break;
		if (item == iFILES_TO_GET_LIST)
		{
			const int32_t now = get_tag_list_selected_header(dialog, iFILES_TO_GET_LIST);
			// The snapshot is read again only when the selection really changed, not on every
			// click in the list.
			if (now != selected)
			{
				selected = now;
				show_saved_game_picture(dialog, iSNAPSHOT, selected);
				set_bitmap_dialog_static_item_text(dialog, iDATE, selected == NONE ? "" : get_tag_modification_date(selected));
			}
			continue;
		}
		if (item == iDELETE_GAME)
		{
			if (selected != NONE && sure_you_want_to_delete(selected, make_tag("save")))
			{
				tag_file_delete(selected);
				// The deleted index must not be used again, so the selection is taken from the
				// rebuilt list, whose picture and date are refreshed by the same call.
				selected = setup_save_game_list(dialog);
			}
			continue;
		}
		if (item != 1) continue;
		// Accepting with nothing selected closes the dialog and returns NONE, the same as
		// cancelling.
		if (selected == NONE) break;
		missing_plugin_info missing[MAXIMUM_LISTED_MISSING_PLUGINS];
		const int32_t count = recording_missing_plugins(selected, missing, MAXIMUM_LISTED_MISSING_PLUGINS);
		if (count > 0)
		{
			open_missing_plugins_dialog(missing, count, _called_from_local_dialog);
			// A game that lacks plugins is not returned. After the list of missing ones is shown,
			// the user is back at the chooser and can pick another.
			continue;
		}
		answer = selected;
		break;
	}
	dispose_dialog(dialog);
	return answer;
}

// ---------------------------------------------------------------- for the films' dialogs

void set_tag_dialog_background(dialog_data *dialog, tag collection_tag)
{
	// Without the collection the dialog keeps its present background and is not marked for
	// redrawing.
	const int16_t collection = try_and_get_collection_index(collection_tag);
	if (collection != NONE)
	{
		set_dialog_background(dialog, collection, 0);
		set_dialog_dirty(dialog);
	}
}

// The dialog item gets a converted copy, so the picture stays the caller's to dispose. A null or
// empty picture clears the item, while a failed allocation leaves it as it was.
void show_picture_in_item(dialog_data *dialog, int16_t item, const bitmap_data *picture)
{
	if (!picture || picture->width <= 0 || picture->height <= 0)
	{
		set_dialog_bitmap_bitmap(dialog, item, nullptr);
		return;
	}
	const int16_t encoding = get_dialog_screen_encoding();
	bitmap_data *copy = new_bitmap(picture->width, picture->height, 0, encoding, 0);
	if (!copy) return;
	// Source and target pixels can differ in size, so each side steps by its own: from 565 to
	// 32-bit, x = 10 reads at byte 20 and writes at byte 40.
	const int32_t from = get_encoding_byte_depth(picture->encoding), to = get_encoding_byte_depth(encoding);
	for (int16_t y = 0; y < picture->height; ++y)
	{
		for (int16_t x = 0; x < picture->width; ++x)
		{
			uint8_t rgb[3];
			pixel_to_rgb(picture->row_addresses[y] + x * from, picture->encoding, rgb);
			rgb_to_pixel(rgb, encoding, copy->row_addresses[y] + x * to);
		}
	}
	set_dialog_bitmap_bitmap(dialog, item, copy);
}

void show_saved_game_picture(dialog_data *dialog, int16_t item, int32_t tag_index)
{
	int16_t width = 0, height = 0, encoding = 0;
	void *pixels = tag_index == NONE ? nullptr : dialog_read_save_game_snapshot(tag_index, &width, &height, &encoding);
	if (!pixels)
	{
		set_dialog_bitmap_bitmap(dialog, item, nullptr);
		return;
	}
	// Anything not marked 32-bit or 555 is taken as 565, so the bitmap always gets an encoding
	// that pixel_to_rgb can read.
	const int16_t picture_encoding = encoding == _32bit_encoding ? int16_t(_32bit_encoding) : encoding == _16bit_555_encoding ? int16_t(_16bit_555_encoding) : int16_t(_16bit_565_encoding);
	bitmap_data *picture = new_bitmap(width, height, 0, picture_encoding, 0);
	if (picture)
	{
		const int32_t row = int32_t(width) * get_encoding_byte_depth(picture_encoding);
		// Snapshot rows are packed without padding: at width 128 and two bytes a pixel, row 3
		// begins at byte 768. Copying through row_addresses leaves the bitmap free to lay out its
		// own rows.
		for (int16_t y = 0; y < height; ++y) memcpy(picture->row_addresses[y], static_cast<uint8_t *>(pixels) + size_t(y) * size_t(row), size_t(row));
		show_picture_in_item(dialog, item, picture);
		// Can go at once, because show_picture_in_item has made its own copy. The snapshot's
		// pixels are released below whether or not the bitmap could be allocated.
		dispose_pointer(picture);
	}
	dispose_pointer(pixels);
}
