// controls: the registry of control types, the default handler, the table
// of the game's types, and the per-item extra data and reference value.
//
// A type is one handler registered under a four-character code; the first
// registration of a code wins. The registry is filled once at start and
// kept until exit. The table below lists the game's types in registration
// order; a row whose handler is not built yet stays out, so that each new
// type takes its row without moving the others.
#include "dialogs_private.h"

#include <cstdio>

#include "drawing.h"

struct control_handler_list_item
{
	tag type;
	control_def_proc handler;
};

struct control_handler_array
{
	control_handler_list_item *array;
	int32_t array_size;
};

static control_handler_array handlers = {nullptr, 0};

bool register_control_handler(tag type, control_def_proc handler)
{
	for (int32_t index = 0; index < handlers.array_size; ++index)
	{
		if (handlers.array[index].type == type && handlers.array[index].handler) return true;
	}
	void *grown = realloc_pointer(handlers.array, sizeof(control_handler_list_item) * size_t(handlers.array_size + 1));
	if (!grown) return false;
	handlers.array = static_cast<control_handler_list_item *>(grown);
	handlers.array[handlers.array_size++] = {type, handler};
	return true;
}

control_def_proc find_control_handler(tag type)
{
	for (int32_t index = 0; index < handlers.array_size; ++index)
	{
		if (handlers.array[index].type == type) return handlers.array[index].handler;
	}
	return nullptr;
}

// ---------------------------------------------------------------- the types

struct control_type_row
{
	tag type;
	control_def_proc handler;
};

// The sixteen standard types, in their order.
static const control_type_row simple_controls[] = {
	{DIALOG_BUTTON_TAG, button_control_def_proc},
	{DIALOG_STATIC_TEXT_ITEM_TAG, static_text_control_def_proc},
	{DIALOG_BITMAP_TAG, bitmap_control_def_proc},
	{DIALOG_RADIO_BUTTON_TAG, radio_button_control_def_proc},
	{DIALOG_CHECKBOX_BUTTON_TAG, checkbox_button_control_def_proc},
	{DIALOG_EDITTEXT_TAG, edittext_control_def_proc},
	{DIALOG_LIST_TAG, list_control_def_proc},
	{DIALOG_POPUP_TAG, popup_control_def_proc},
	{DIALOG_STRING_LIST_TAG, string_list_control_def_proc},
	{DIALOG_PASSWORD_EDITTEXT_TAG, password_control_def_proc},
	{DIALOG_COLOR_PICKER_TAG, color_picker_control_handler},
	{DIALOG_PROGRESS_BAR_CONTROL, progress_bar_control_def_proc},
	{DIALOG_SLIDER_CONTROL, slider_control_def_proc},
	{DIALOG_DOUBLE_ARROW_TAG, double_arrow_control_def_proc},
	{DIALOG_TABBED_BUTTON_TAG, tabbed_button_control_def_proc},
	{DIALOG_STATUS_BAR_CONTROL_TAG, status_bar_control_def_proc},
};

// The game's 24, in their order.
static const control_type_row vael_controls[] = {
	{DIALOG_CHAT_LIST_TAG, chat_list_control_def_proc},
	{make_tag("plli"), player_list_control_def_proc},
	{make_tag("pbli"), buddy_list_control_def_proc},
	{make_tag("poli"), order_list_control_def_proc},
	{make_tag("bann"), banner_control_handler},
	{make_tag("cgrf"), carnage_graph_control_handler},
	{make_tag("cstt"), carnage_stats_list_control_handler},
	{make_tag("ched"), carnage_header_control_handler},
	{make_tag("room"), room_graphic_control_handler},
	{make_tag("game"), game_graphic_control_handler},
	{make_tag("map_"), map_graphic_control_handler},
	{make_tag("popm"), map_popup_control_def_proc},
	{make_tag("gaml"), game_list_control_handler},
	{make_tag("opak"), game_list_pref_control_handler},
	{make_tag("snap"), snapshot_control_handler},
	{make_tag("ipop"), icon_popup_control_def_proc},
	{make_tag("STAT"), monster_status_control_handler},
	{make_tag("prol"), prologue_control_def_proc},
	{DIALOG_KEYBINDING_TAG, keybinding_control_def_proc},
	{make_tag("lstg"), tag_list_control_def_proc},
	{make_tag("repo"), postgame_report_control_def_proc},
	{make_tag("lstp"), plugin_list_control_def_proc},
	{make_tag("lstm"), entry_point_list_control_def_proc},
	{make_tag("mpll"), missing_plugins_list_control_handler},
};
static_assert(sizeof(simple_controls) / sizeof(simple_controls[0]) == 16);
static_assert(sizeof(vael_controls) / sizeof(vael_controls[0]) == 24);

// Registers the rows that have a handler, in order, stopping at the first
// failure; the last result (true when none was registered).
template <size_t N>
static bool register_control_rows(const control_type_row (&rows)[N])
{
	bool result = true;
	for (const control_type_row &row : rows)
	{
		if (!row.handler) continue;
		result = register_control_handler(row.type, row.handler);
		if (!result) break;
	}
	return result;
}

bool register_dialog_controls(void)
{
	return register_control_rows(simple_controls);
}

bool register_vael_controls(void)
{
	register_dialog_controls();
	return register_control_rows(vael_controls);
}

// ---------------------------------------------------------------- the default handler

intptr_t default_control_handler(int16_t verb, dialog_data *dialog, int16_t item_id, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *new_parameters = static_cast<const param_control_new_verb *>(parameters);
			const char *text = new_parameters->text ? new_parameters->text : "";
			size_t length = strlen(text);
			char *copy = static_cast<char *>(new_pointer(length + 1));
			if (copy) memcpy(copy, text, length + 1);
			return reinterpret_cast<intptr_t>(copy);
		}
		case _control_dispose_verb:
			dispose_pointer(static_cast<param_control_dispose_verb *>(parameters)->data);
			return 0;
		case _control_click_verb:
		{
			control_data *control = find_control(dialog, item_id);
			if (!control) return 0;
			const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
			bool inside = point2d_in_rectangle2d(&control->bounds, &action.pointer);
			bool down = test_action_flag(&action, _left_mouse_down_bit) != 0;
			int16_t old_state = control->state;
			intptr_t result = 0;
			switch (int16_t(inside * 2 + down))
			{
				case _mouse_up_in_rectangle:
					control->state = _control_unpressed;
					result = 1;
					break;
				case _mouse_down_in_in_rectangle:
					control->state = _control_pressed;
					break;
				default:
					control->state = _control_unpressed;
					break;
			}
			if (control->state != old_state) set_dialog_item_dirty(dialog, item_id);
			return result;
		}
		default:
			if (verb < 0 || verb >= NUMBER_OF_CONTROL_VERBS)
			{
				char text[64];
				snprintf(text, sizeof(text), "What is verb: %d?", verb);
				log_message(VAEL_HERE, "halt: %s", text);
			}
			return 0;
	}
}

// ---------------------------------------------------------------- extra data and reference values

void *get_dialog_item_extra_data(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control(dialog, item);
	return control ? control->extra_data : nullptr;
}

void set_dialog_item_refcon(dialog_data *dialog, int16_t item, int32_t refcon)
{
	if (control_data *control = find_control(dialog, item)) control->refcon = refcon;
}

int32_t get_dialog_item_refcon(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control(dialog, item);
	return control ? control->refcon : -1;
}
