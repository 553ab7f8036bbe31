// tabs: the row of tabs ('tabc'). Tab i starts at the original bounds' left
// + i x (tab width - overlap); the selected tab is drawn last, over its
// neighbours, and in clicks it keeps its whole width while its neighbours
// lose the overlap on its side. A disabled tab is never selected.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"

namespace {

// A missing record is logged here, and the callers below test the result for null and give up.
tabbed_button_control_data *tabs_of(dialog_data *dialog, int16_t item)
{
	tabbed_button_control_data *data = static_cast<tabbed_button_control_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) log_message(VAEL_HERE, "assert: %s", "extra_data");
	return data;
}

// The destination must hold MAXIMUM_TAB_NAME_LENGTH + 1 bytes. Null text gives an empty name.
void copy_name(char *name, const char *text)
{
	size_t length = text ? strnlen(text, MAXIMUM_TAB_NAME_LENGTH) : 0;
	if (length) memcpy(name, text, length);
	name[length] = 0;
}

// The width comes from the tab bitmap, the top and bottom from the control. With a width of 100,
// an overlap of 10 and a left edge of 20, tab 1 covers 110 to 210 and tab 2 covers 200 to 300, so
// they share 10 pixels.
rectangle2d tab_rectangle(const tabbed_button_control_data *data, int16_t tab)
{
	int16_t width = int16_t(data->bitmap_bounds.right - data->bitmap_bounds.left);
	rectangle2d r = data->original_bounds;
	r.left = int16_t(data->original_bounds.left + tab * (width - data->tab_overlap));
	r.right = int16_t(r.left + width);
	return r;
}

void draw_tab(bitmap_data *destination, const control_data *control, const tabbed_button_control_data *data, int16_t tab, int16_t frame)
{
	bool enabled = !(control->flags & _control_is_disabled_flag);
	// A tab is drawn at full level only if both the control and the tab are enabled.
	int64_t level = enabled && data->tab_info[tab].enabled ? 255 : 127;
	// Scales the control's own transparency by the level. With a transparency of 0, level 255
	// gives 256 and level 127 gives 33024; with 65535 both levels give 65535.
	uint16_t transparency = uint16_t(65535 - level * (65535 - int64_t(data->transparency)) / 256);
	rectangle2d r = tab_rectangle(data, tab);
	// The bitmap call gets its own copy, so whatever it does to the rectangle, the name is still
	// centred in the tab's full bounds.
	rectangle2d place = r;
	// A disabled control falls back to state 0, while a disabled tab in an enabled control keeps
	// the control's state and differs only in transparency.
	draw_bitmap_from_sequence(destination, data->collection_index, data->sequence_index, enabled ? data->state : int16_t(0), frame, &place,
		nullptr, data->replacement_colors, transparency, _transparency_normal,
		_draw_bitmap_left_justified_flag | _draw_bitmap_bottom_justified_flag, 0);
	draw_string(destination, nullptr, &r, nullptr, get_interface_font_index(0), _font_style_plain, &data->color, data->tab_info[tab].tab_name,
		_draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag, transparency);
}

void draw_tabs(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	control_data *control = find_control(dialog, item);
	tabbed_button_control_data *data = tabs_of(dialog, item);
	// There is nothing to draw until a shape with at least one view is set and set_number_of_tabs
	// has made the table.
	if (!control || !data || data->number_of_states == 0 || !data->tab_info) return;
	int16_t selected = data->selected_tab;
	// Drawing runs from both ends towards the selected tab, so each tab covers the edge of the
	// neighbour farther from it. With five tabs and tab 2 selected the order is 4, 3, 0, 1, 2.
	// Frame 1 is for unselected tabs, frame 0 for the selected one.
	for (int16_t tab = int16_t(data->number_of_tabs - 1); tab > selected; --tab) draw_tab(destination, control, data, tab, 1);
	for (int16_t tab = 0; tab < selected && tab < data->number_of_tabs; ++tab) draw_tab(destination, control, data, tab, 1);
	if (selected >= 0 && selected < data->number_of_tabs) draw_tab(destination, control, data, selected, 0);
}

} // namespace

intptr_t tabbed_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			// Zero-filled memory gives the starting state: no table, no tabs, tab 0 selected. The
			// pointer is returned as the verb's answer.
			tabbed_button_control_data *data = static_cast<tabbed_button_control_data *>(new_pointer_z(sizeof(tabbed_button_control_data)));
			if (!data) return 0;
			data->cookie = TABBED_BUTTON_CONTROL_COOKIE;
			// These need NONE set by hand, because the zero fill would read as index 0.
			data->frame_collection_index = data->frame_sequence_index = NONE;
			data->collection_index = data->sequence_index = NONE;
			data->color_table_index = data->color_table_permutation = NONE;
			copy_name(data->name, static_cast<param_control_new_verb *>(parameters)->text);
			get_dialog_color(&data->color, _dialog_color_button_text);
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_new_completion_verb:
		{
			control_data *control = static_cast<param_control_new_completion_verb *>(parameters)->control;
			tabbed_button_control_data *data = tabs_of(dialog, item);
			if (!data) return 0;
			// The bounds must be stored before the shape is set, since
			// set_tabbed_button_control_shape copies them into text_bounds.
			data->original_bounds = control->bounds;
			data->tab_overlap = DEFAULT_TAB_OVERLAP;
			set_tabbed_button_control_shape(dialog, item, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG),
				_dialog_elements_sequence_tab_button);
			return 0;
		}
		case _control_dispose_verb:
		{
			tabbed_button_control_data *data = static_cast<tabbed_button_control_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// The table is owned by the record and reachable only through it, so it goes first.
			if (data) dispose_pointer(data->tab_info);
			dispose_pointer(data);
			return 0;
		}
		case _control_click_verb:
		{
			// The default handler decides whether the click counts. Without a hit no tab is looked
			// for, and its answer is returned in each case.
			intptr_t hit = default_control_handler(verb, dialog, item, parameters);
			tabbed_button_control_data *data = tabs_of(dialog, item);
			if (!hit || !data || !data->tab_info || data->number_of_tabs <= 0) return hit;
			size_t size = sizeof(rectangle2d) * size_t(data->number_of_tabs);
			rectangle2d *rectangles = static_cast<rectangle2d *>(new_pointer(size));
			if (!rectangles)
			{
				error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for tabbed button control", int(size));
				// Without memory for the rectangles the click is still reported, but the selection
				// does not change.
				return hit;
			}
			for (int16_t tab = 0; tab < data->number_of_tabs; ++tab)
			{
				rectangles[tab] = tab_rectangle(data, tab);
				// Trimming the neighbours leaves no shared pixels. With a width of 100, an overlap
				// of 10, a left edge of 0 and tab 1 selected, tab 0 takes 0 to 90, tab 1 takes 90
				// to 190 and tab 2 takes 190 to 280.
				if (tab > data->selected_tab) rectangles[tab].left = int16_t(rectangles[tab].left + data->tab_overlap);
				if (tab < data->selected_tab) rectangles[tab].right = int16_t(rectangles[tab].right - data->tab_overlap);
			}
			int16_t x = static_cast<param_control_click_verb *>(parameters)->action.pointer.x;
			for (int16_t tab = 0; tab < data->number_of_tabs; ++tab)
			{
				// Only x is compared. The right edge is exclusive, so x = 90 in that example
				// belongs to tab 1.
				if (x >= rectangles[tab].left && x < rectangles[tab].right)
				{
					// A click on a disabled tab ends the search without moving the selection.
					if (data->tab_info[tab].enabled) data->selected_tab = tab;
					break;
				}
			}
			dispose_pointer(rectangles);
			return hit;
		}
		case _control_draw_verb:
			draw_tabs(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap);
			return 0;
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

// The new table starts zeroed: names and enabled flags are not carried over, and each tab stays
// disabled until it is named or enabled again. Asking for the present count changes nothing and
// keeps the names.
void set_number_of_tabs(dialog_data *dialog, int16_t item, int16_t number_of_tabs)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data || number_of_tabs == data->number_of_tabs || number_of_tabs < 0) return;
	// Zero tabs still ask for one entry, so the allocation size is never 0.
	tab_info_data *table = static_cast<tab_info_data *>(new_pointer_z(sizeof(tab_info_data) * size_t(number_of_tabs ? number_of_tabs : 1)));
	if (!table)
	{
		log_message(VAEL_HERE, "couldn't allocate %d tabs; the old table stays", number_of_tabs);
		return;
	}
	// The old table is freed only once the new one exists, so a failed allocation leaves the
	// control as it was.
	dispose_pointer(data->tab_info);
	data->tab_info = table;
	data->number_of_tabs = number_of_tabs;
	// Cutting five tabs to three while tab 4 is selected moves the selection to tab 0, not to the
	// last tab.
	if (data->selected_tab >= number_of_tabs) data->selected_tab = 0;
	set_dialog_item_dirty(dialog, item);
}

// Giving a tab a different name also enables it, so a tab meant to be disabled must be disabled
// after it is named.
void set_tab_name(dialog_data *dialog, int16_t item, int16_t tab, const char *name)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data || tab < 0 || tab >= data->number_of_tabs) return;
	char copy[MAXIMUM_TAB_NAME_LENGTH + 1];
	copy_name(copy, name);
	// The cut copy is compared, so long names that agree up to the limit count as unchanged. An
	// unchanged name returns before the tab is enabled; an empty name on a fresh tab therefore
	// leaves it disabled.
	if (strcmp(copy, data->tab_info[tab].tab_name) == 0) return;
	memcpy(data->tab_info[tab].tab_name, copy, sizeof(copy));
	data->tab_info[tab].enabled = 1;
	set_dialog_item_dirty(dialog, item);
}

// A tab out of range is ignored without a log line, unlike in set_selected_tab.
void set_tab_enabled(dialog_data *dialog, int16_t item, int16_t tab, bool enabled)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (data && tab >= 0 && tab < data->number_of_tabs) data->tab_info[tab].enabled = enabled;
}

// Without a record the answer is 0, the same as for the first tab.
int16_t get_selected_tab(dialog_data *dialog, int16_t item)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	return data ? data->selected_tab : int16_t(0);
}

void set_selected_tab(dialog_data *dialog, int16_t item, int16_t tab)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data) return;
	set_dialog_item_dirty(dialog, item);
	// An index out of range is logged and the old selection kept.
	if (tab < 0 || tab >= data->number_of_tabs)
	{
		log_message(VAEL_HERE, "assert: %s", "active_tab_index>=0 && active_tab_index<t_data->number_of_tabs");
		return;
	}
	data->selected_tab = tab;
}

void set_tab_overlap(dialog_data *dialog, int16_t item, int16_t overlap)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data) return;
	if (overlap < 0) log_message(VAEL_HERE, "assert: %s", "overlap >= 0");
	// The overlap takes effect through tab_rectangle, for drawing and clicks alike: going from 10
	// to 15 moves tab 3 left by 15 pixels, because each tab before it gives up 5.
	data->tab_overlap = overlap;
	set_dialog_item_dirty(dialog, item);
}

void set_tab_control_transparency(dialog_data *dialog, int16_t item, int32_t transparency)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data) return;
	data->transparency = transparency;
	set_dialog_item_dirty(dialog, item);
}

// With either index NONE the view count becomes 0, which makes draw_tabs draw nothing.
void set_tabbed_button_control_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data) return;
	data->color_table_index = NONE;
	data->collection_index = sequence_index == NONE ? int16_t(NONE) : collection_index;
	data->sequence_index = sequence_index;
	data->number_of_states = (collection_index == NONE || sequence_index == NONE)
		? int16_t(0)
		: int16_t(count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_views));
	data->text_bounds = data->original_bounds;
	// Cleared first, so that a shape without bitmaps leaves a width of 0 and not the previous
	// shape's size.
	data->bitmap_bounds = {0, 0, 0, 0};
	int32_t views = data->number_of_states, frames = collection_index == NONE || sequence_index == NONE
		? 0 : count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_frames);
	// Both counts must be positive, or the last view or frame would be index -1. The size of that
	// one bitmap then serves as the size of each tab.
	if (views > 0 && frames > 0)
	{
		if (const bitmap_data *last = get_sequence_bitmap(collection_index, sequence_index, int16_t(views - 1), int16_t(frames - 1), nullptr, nullptr))
			data->bitmap_bounds = {0, 0, last->height, last->width};
	}
	set_dialog_item_dirty(dialog, item);
}

// Frees only the table; the record stays for the dispose verb. The cleared pointer keeps the table
// from being freed a second time, and makes drawing and clicks return early.
void destroy_tab_control(dialog_data *dialog, int16_t item)
{
	tabbed_button_control_data *data = tabs_of(dialog, item);
	if (!data) return;
	dispose_pointer(data->tab_info);
	data->tab_info = nullptr;
	data->number_of_tabs = 0;
}
