// dialogs: every menu, dialog, bar and in-game panel of the game, built from
// dialog tags ('bina') and driven through one verb protocol.
//
// This is the one header the rest of the game includes: the control record,
// the dialog record, the verbs and their parameter records, and every
// operation other subsystems call. The engine knows nothing of buttons,
// lists or edit texts: each control type is one handler procedure
// registered under a four-character code, and the engine creates, draws,
// clicks, focuses, idles and disposes controls by calling it with a verb.
//
// Open dialogs form one list, the oldest first; a dialog's controls form a
// list in reverse order of the tag's records (the tag's first record is the
// tail: drawn last, on top, and first in hit tests). The code that opens a
// dialog owns it and disposes it.
//
// Coordinates: a dialog's bounds are relative to the game screen's top left
// corner (dialog_services.h), a control's to its dialog's. An input record's
// pointer is in window coordinates.
//
// Dialogs draw only into `bitmap_data`: in software straight into the back
// buffer, on OpenGL into a picture of their own that the renderer shows.
// Everything runs on the main thread; a modal run nests further passes of
// the main loop on the same thread.
#pragma once

#include <cstdint>
#include <string>

#include "bitmaps.h"
#include "cseries.h"
#include "game.h"
#include "input_actions.h"
#include "plugins.h"
#include "services_dialogs.h"
// The network game record is declared once, beside the network code that sends it (a header of plain records).
#include "../network/net_game_description.h"

struct dialog_data;
struct control_data;

// ---------------------------------------------------------------- verbs

enum : int16_t
{
	_control_new_verb = 0,
	_control_new_completion_verb,
	_control_dispose_verb,
	_control_click_verb,
	_control_key_verb,
	_control_focus_verb,
	_control_draw_verb,
	_control_accept_new_state_verb,
	_control_requires_idle_time_verb,
	_control_idle_verb,
	_control_wheel_verb,
	NUMBER_OF_CONTROL_VERBS
};

struct file_control_data;

struct param_control_new_verb
{
	const file_control_data *definition;
	const char *text;
};

struct param_control_new_completion_verb
{
	control_data *control;
};

struct param_control_dispose_verb
{
	void *data;
};

struct param_control_click_verb
{
	action_data action; // pointer in dialog-relative coordinates
};

struct param_control_key_verb
{
	action_data action;
};

struct param_control_focus_verb
{
	bool gaining_focus;
};

enum : int16_t
{
	_control_focused_draw_flag = 1
};

struct param_control_draw_verb
{
	bitmap_data *dialog_bitmap; // origin at the dialog's top left corner
	int16_t draw_flags;
};

struct param_control_accept_new_state_verb
{
	int16_t enabled; // -1 unchanged
	int16_t visible; // -1 unchanged
};

struct param_control_requires_idle_time_verb
{
	int16_t unused;
};

struct param_control_idle_verb
{
	int16_t unused;
};

struct param_control_wheel_verb
{
	action_data action;
};

// result = handler(verb, dialog, item, parameters): what the result means
// depends on the verb. Pointer-wide, since the new verb answers with the
// control's extra data; every other verb answers a small number.
typedef intptr_t (*control_def_proc)(int16_t verb, dialog_data *dialog, int16_t item_id, void *parameters);

// ---------------------------------------------------------------- controls

enum : int16_t
{
	_control_is_disabled_bit = 0,
	_control_invisible_bit,
	_control_checked_bit,
	_control_dirty_bit,
	_control_requires_idle_time_bit,
	_control_requires_visible_click_time_bit,
	_control_background_dirty_bit,
	_control_has_no_delay_bit,
	_control_animates_despite_no_delay_bit,
	_control_has_hardcoded_modifications_bit,
	NUMBER_OF_CONTROL_BITS
};

enum : uint16_t
{
	_control_is_disabled_flag = 1 << _control_is_disabled_bit,
	_control_invisible_flag = 1 << _control_invisible_bit,
	_control_checked_flag = 1 << _control_checked_bit,
	_control_dirty_flag = 1 << _control_dirty_bit,
	_control_requires_idle_time_flag = 1 << _control_requires_idle_time_bit,
	_control_requires_visible_click_time_flag = 1 << _control_requires_visible_click_time_bit,
	_control_background_dirty_flag = 1 << _control_background_dirty_bit,
	_control_has_no_delay_flag = 1 << _control_has_no_delay_bit,
	_control_animates_despite_no_delay_flag = 1 << _control_animates_despite_no_delay_bit,
	_control_has_hardcoded_modifications_flag = 1 << _control_has_hardcoded_modifications_bit,
	_control_does_not_respond_flag = _control_is_disabled_flag | _control_invisible_flag
};

enum : int16_t
{
	_control_unpressed = 0,
	_control_pressed,
	NUMBER_OF_CONTROL_STATES
};

// The default click's four cases: inside x 2 + down.
enum : int16_t
{
	_mouse_up_not_in_rectangle = 0,
	_mouse_down_not_in_rectangle,
	_mouse_up_in_rectangle,
	_mouse_down_in_in_rectangle
};

struct control_data
{
	control_def_proc handler;
	int16_t item_id; // 1 or greater, unique within the dialog
	uint16_t flags;
	int16_t state;
	rectangle2d bounds; // dialog-relative
	void *extra_data; // the type's record, from the new verb
	int16_t keyboard_equivalent; // -1 none
	int16_t keyboard_flag_mask; // action flag bit that must be set with it, -1 none
	control_data *next;
	int32_t refcon;
};

// ---------------------------------------------------------------- the dialog tag

constexpr tag DIALOG_GROUP_TAG = make_tag("bina");
constexpr tag INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG = make_tag("baie");
constexpr tag VQDX_DIALOG_TAG = make_tag("vqdx");
constexpr uint32_t DIALOG_COOKIE = make_tag("DLOG");

enum
{
	CURRENT_DIALOG_VERSION = 1,
	DIALOG_HEADER_SIZE = 12,
	FILE_CONTROL_DATA_SIZE = 24,
	// Edges a dialog tag may give (the reader refuses others).
	MINIMUM_DIALOG_COORDINATE = -16384,
	MAXIMUM_DIALOG_COORDINATE = 16383
};

// One control record of a dialog tag, decoded into machine order.
struct file_control_data
{
	tag type;
	int16_t padding;
	int16_t item_id;
	int16_t bitmap_ids[2];
	uint16_t flags; // seen by the control type during the new verb only
	int16_t state;
	rectangle2d bounds;
};

// The standard type codes.
constexpr tag DIALOG_BUTTON_TAG = make_tag("butt");
constexpr tag DIALOG_STATIC_TEXT_ITEM_TAG = make_tag("stat");
constexpr tag DIALOG_BITMAP_TAG = make_tag("bitm");
constexpr tag DIALOG_RADIO_BUTTON_TAG = make_tag("radi");
constexpr tag DIALOG_CHECKBOX_BUTTON_TAG = make_tag("chek");
constexpr tag DIALOG_EDITTEXT_TAG = make_tag("edit");
constexpr tag DIALOG_LIST_TAG = make_tag("list");
constexpr tag DIALOG_POPUP_TAG = make_tag("popu");
constexpr tag DIALOG_STRING_LIST_TAG = make_tag("slst");
constexpr tag DIALOG_PASSWORD_EDITTEXT_TAG = make_tag("pass");
constexpr tag DIALOG_COLOR_PICKER_TAG = make_tag("colr");
constexpr tag DIALOG_PROGRESS_BAR_CONTROL = make_tag("prog");
constexpr tag DIALOG_SLIDER_CONTROL = make_tag("slid");
constexpr tag DIALOG_DOUBLE_ARROW_TAG = make_tag("numb");
constexpr tag DIALOG_TABBED_BUTTON_TAG = make_tag("tabc");
constexpr tag DIALOG_STATUS_BAR_CONTROL_TAG = make_tag("sacc");
constexpr tag DIALOG_CHAT_LIST_TAG = make_tag("chat");
constexpr tag DIALOG_KEYBINDING_TAG = make_tag("keyb");

// ---------------------------------------------------------------- dialogs

enum : uint16_t
{
	_dialog_is_transparent_flag = 1,
	_dialog_is_initially_invisible_flag = 2,
	_dialog_has_no_background_flag = 4,
	_dialog_has_bevel_flag = 8,
	_dialog_is_centered_flag = 16,
	_dialog_ignores_tab_key_flag = 32,
	_dialog_draws_black_backdrop_flag = 64,
	_dialog_erases_screen_flag = 128,
	NUMBER_OF_DIALOG_FLAGS = 8
};

enum : uint16_t
{
	_dialog_is_visible_flag = 1,
	_dialog_has_dirty_background_controls_flag = 2,
	_dialog_background_color_valid_flag = 4,
	_dialog_opening_is_to_be_logged_flag = 8,
	_dialog_logs_its_presses_flag = 16
};

// Sequences of the interface collection 'baie'.
enum : int16_t
{
	_dialog_elements_sequence_scrollbar_elements = 0,
	_dialog_elements_sequence_checkbox,
	_dialog_elements_sequence_radio_button,
	_dialog_elements_sequence_medium_button,
	_dialog_elements_sequence_scrollbar_background,
	_dialog_elements_sequence_dialog_background,
	_dialog_elements_sequence_control_background,
	_dialog_elements_sequence_popup_icon,
	_dialog_elements_sequence_short_button,
	_status_bar_elements_sequence_status_bar_background,
	_dialog_elements_sequence_tiny_locking_button,
	_dialog_elements_sequence_long_button,
	_dialog_elements_sequence_longest_button,
	_dialog_elements_colors,
	_dialog_elements_sequence_slider_controls,
	_dialog_elements_double_arrow_control,
	_dialog_elements_sequence_tab_button,
	_dialog_elements_sequence_right_arrow_button,
	_dialog_elements_sequence_left_arrow_button,
	_dialog_elements_sequence_three_state_button,
	_dialog_elements_sequence_small_button,
	_dialog_elements_sequence_help_button,
	NUMBER_OF_DIALOG_ELEMENTS_SEQUENCES
};

// The twelve dialog colours (get_dialog_color).
enum : int16_t
{
	_dialog_color_static_text = 0,
	_dialog_color_edit_text,
	_dialog_color_button_text,
	_dialog_color_list_enabled_text,
	_dialog_color_list_disabled_text,
	_dialog_color_list_warning_text,
	_dialog_color_list_highlight,
	_dialog_color_list_highlighted_text,
	_dialog_color_progress_bar,
	_dialog_color_focus_box,
	_dialog_color_checkbox_text,
	_dialog_color_radio_text,
	NUMBER_OF_DIALOG_COLORS
};

enum
{
	MAXIMUM_DIALOGS_FOR_ACTION = 8,
	TICKS_FOR_VISIBLE_HOLD = 6,
	TICKS_FOR_VISIBLE_OFF = 3
};

typedef void (*dialog_handler_proc)(dialog_data *dialog, int16_t item);
// 0 refuses the press of `item`.
typedef bool (*dialog_inhibition_proc)(dialog_data *dialog, int16_t item);
// With an action: non-zero consumes it. With none (once a pass): non-zero stops the run.
typedef bool (*modal_loop_callback)(void *user_data, action_data *action);

struct dialog_data
{
	int16_t background_collection_index; // NONE: no background
	int16_t background_sequence_index;
	rgb_color background_color;
	rectangle2d bounds; // on the game screen
	rectangle2d dirty_bounds; // screen rectangle still to redraw
	int16_t item_inside; // the tracked item
	uint16_t flags; // _dialog_..._flag given at creation
	uint16_t private_flags;
	int16_t text_target_item; // focus
	uint32_t cookie; // DIALOG_COOKIE
	int16_t sleep_time; // ticks between idle calls of the handler, -1 never
	int16_t slept_ticks;
	int16_t default_item, cancel_item;
	int16_t item_clicked; // the item whose press feedback runs
	int16_t sound_list_index;
	dialog_handler_proc dialog_handler;
	dialog_inhibition_proc dialog_inhibitor;
	uint16_t item_transparency, transparency;
	control_data *first_control;
	dialog_data *next; // newer
	int32_t ticks_at_creation;
	int32_t delay; // ticks left of the press feedback
	rgb_color text_color;
	bitmap_data *internal_bitmap; // its own picture off the software path
	bool must_be_redrawn;
	bool delay_was_set;
	tag control_list_tag; // the dialog tag it was made from
};

// The record through which the hardware renderer walks the dialogs.
struct dialog_rasterization_data
{
	dialog_data *dialog; // none starts the walk
	point2d origin;
	bitmap_data *bitmap;
	uint16_t transparency; // always 0
};

// ---------------------------------------------------------------- control types

bool register_control_handler(tag type, control_def_proc handler);
control_def_proc find_control_handler(tag type);
bool register_dialog_controls(void);
// Once at start, before the modules start.
bool register_vael_controls(void);
intptr_t default_control_handler(int16_t verb, dialog_data *dialog, int16_t item_id, void *parameters);
void *get_dialog_item_extra_data(dialog_data *dialog, int16_t item);
void set_dialog_item_refcon(dialog_data *dialog, int16_t item, int32_t refcon);
int32_t get_dialog_item_refcon(dialog_data *dialog, int16_t item);

// ---------------------------------------------------------------- creating and disposing

// The power-user setting "LogDialogs" of section "Debug" (boolean, default
// 0): dialogs log where they open and the clicks on their controls, and the
// network dialogs the chat lines they receive, for scripted players to wait on.
// Read once, with the other power-user settings, when the preferences load.
bool dialog_logging_is_on(void);
// A missing dialog tag ends the program (error 11, exit -1).
dialog_data *new_dialog(tag control_list, dialog_handler_proc handler, dialog_inhibition_proc inhibitor, int16_t sleep_time,
	uint16_t flags);
void dispose_dialog(dialog_data *dialog);
void close_all_dialogs(void);
void new_unpressed_control(dialog_data *dialog, tag type, int16_t item_id, const rectangle2d *bounds, const char *text);
void append_ditl(dialog_data *dialog, tag control_list);
void shorten_ditl(dialog_data *dialog, int16_t last_item_id);
// The modal question box: 0 for cancel, else the item hit (1 to 3).
int16_t vqdx_query_dialog(const char *text);
// The oldest open dialog, none when none is open (its `next` runs to the newest).
dialog_data *get_first_dialog(void);

// ---------------------------------------------------------------- items

control_data *find_control(dialog_data *dialog, int16_t item);
control_data *get_first_dialog_control(dialog_data *dialog);
int16_t get_dialog_item_count(dialog_data *dialog);
void get_dialog_item_bounds(dialog_data *dialog, int16_t item, rectangle2d *bounds);
void set_dialog_item_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds);
void set_dialog_item_bounds_hard(dialog_data *dialog, int16_t item, const rectangle2d *bounds);
void mark_control_as_hardcoded(dialog_data *dialog, int16_t item);
void make_control_frontmost(dialog_data *dialog, int16_t item);
bool bitmap_get_item_enabled(dialog_data *dialog, int16_t item);
bool bitmap_get_item_visible(dialog_data *dialog, int16_t item);
void bitmap_set_item_enabled(dialog_data *dialog, int16_t item, bool enabled);
void bitmap_set_item_visible(dialog_data *dialog, int16_t item, bool visible);
void set_dialog_item_keyboard_equivalent(dialog_data *dialog, int16_t item, int16_t ascii_code, int16_t modifier_bit);
void get_dialog_bounds(dialog_data *dialog, rectangle2d *bounds);
void move_dialog(dialog_data *dialog, const rectangle2d *new_bounds);
void set_dialog_visible(dialog_data *dialog, bool visible);
void set_dialog_background(dialog_data *dialog, int16_t collection_index, int16_t sequence_index);
void set_dialog_background_color(dialog_data *dialog, const rgb_color *color);
void set_dialog_item_transparency(dialog_data *dialog, uint16_t transparency);
void set_dialog_transparency(dialog_data *dialog, uint16_t transparency);
void get_dialog_color(rgb_color *color, int16_t index);
int16_t get_dialog_sound_list_index(dialog_data *dialog);

// ---------------------------------------------------------------- input, focus and modal runs

bool dialogs_handled_action(action_data *action);
bool dialog_handled_action(dialog_data *dialog, action_data *action);
bool press_item(dialog_data *dialog, const action_data *action, int16_t item);
void handle_dialog_item_down(dialog_data *dialog, int32_t elapsed_ticks);
void set_dialog_focus(dialog_data *dialog, int16_t item);
int16_t get_dialog_focus(dialog_data *dialog);
bool handle_tab(dialog_data *dialog, bool forward);
void set_default_dialog_item(dialog_data *dialog, int16_t item);
int16_t get_dialog_default_item(dialog_data *dialog);
void set_dialog_cancel_item(dialog_data *dialog, int16_t item);
int16_t modal_dialog(dialog_data *dialog);
int16_t custom_modal_dialog(dialog_data *dialog, void *user_data, modal_loop_callback update);
void modal_loop(void *user_data, modal_loop_callback callback, int16_t loop_state);
bool modal_loop_handled_action(action_data *action);
// The dialog being run modally, none when none.
dialog_data *get_modal_dialog(void);

// ---------------------------------------------------------------- drawing

void set_dialog_dirty(dialog_data *dialog);
void set_all_dialogs_dirty(void);
void set_dialog_item_dirty(dialog_data *dialog, int16_t item);
// invalidate_dialog_rectangle (services_dialogs.h) reaches the dialogs once
// register_dialogs_with_world has run; this is the same without the detour.
void invalidate_rectangle_in_dialogs(const rectangle2d *bounds);
bool dialog_exists_in_rectangle(const rectangle2d *bounds);
bool dialogs_are_dirty(rectangle2d *dirty_bounds, bool *erase_to_black);
void idle_dialogs(void);
// Software: into `screen`; none on the hardware path (each dialog into its own picture).
bool render_dialogs(bitmap_data *screen);
void draw_dialog_into_bitmap(bitmap_data *destination, dialog_data *dialog);
void get_rasterization_data_for_dialog(dialog_data *dialog, dialog_rasterization_data *data);
bool get_dialog_to_rasterize(dialog_rasterization_data *data);
// Draws the dialog's background clipped to a dialog-relative rectangle.
void draw_dialog_background(bitmap_data *destination, dialog_data *dialog, const rectangle2d *clip);

// ---------------------------------------------------------------- buttons, checkboxes, radio buttons

constexpr uint32_t BUTTON_CONTROL_COOKIE = 0x11223344;

enum
{
	MAXIMUM_BUTTON_NAME_LENGTH = 127,
	SHORT_BUTTON_WIDTH_THRESHHOLD = 66,
	MEDIUM_BUTTON_WIDTH_THRESHHOLD = 95,
	SIDE_BY_SIDE_INSET = 4
};

enum : uint32_t
{
	_button_control_draw_side_by_side_flag = 1,
	_button_control_locks_flag = 2,
	_button_control_word_wrapped_text_flag = 4,
	_button_control_stays_checked_when_disabled_flag = 8,
	NUMBER_OF_BUTTON_CONTROL_FLAGS = 4
};

struct button_control_data
{
	uint32_t cookie;
	rectangle2d original_bounds; // around which the art is placed
	rectangle2d text_bounds;
	int16_t frame_collection_index, frame_sequence_index;
	int16_t collection_index, sequence_index;
	int16_t color_table_index, color_table_permutation;
	int16_t state; // the view
	int16_t number_of_states;
	int32_t transparency; // 0 opaque
	const rgb_color *replacement_colors; // kept, not copied
	uint32_t flags;
	char name[MAXIMUM_BUTTON_NAME_LENGTH + 1];
	rgb_color text_color;
};

intptr_t button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t checkbox_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t radio_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_button_control_name(dialog_data *dialog, int16_t item, const char *name);
void get_button_control_name(dialog_data *dialog, int16_t item, char *buffer, int32_t maximum_length);
void set_button_control_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index);
void set_button_control_frame_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index);
void set_button_control_color_table(dialog_data *dialog, int16_t item, int16_t color_table_index, int16_t color_table_permutation);
void set_button_control_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors);
void set_button_control_state(dialog_data *dialog, int16_t item, int16_t state);
int16_t get_button_control_state(dialog_data *dialog, int16_t item);
void set_button_control_flags(dialog_data *dialog, int16_t item, uint32_t flags);
void set_button_transparency(dialog_data *dialog, int16_t item, int32_t transparency);
void set_button_control_text_color(dialog_data *dialog, int16_t item, const rgb_color *color);
void get_button_control_original_bounds(dialog_data *dialog, int16_t item, rectangle2d *bounds);
void set_button_control_original_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds);
int16_t get_checkbox_state(dialog_data *dialog, int16_t item);
int16_t get_radio_button_state(dialog_data *dialog, int16_t item);
void set_checkbox_state(dialog_data *dialog, int16_t item, int16_t state);
void set_radio_button_state(dialog_data *dialog, int16_t item, int16_t state);
void set_radio_button_family(dialog_data *dialog, int16_t first_item, int16_t selected_item, int16_t last_item);
void move_checkbox(dialog_data *dialog, int16_t item, int16_t dx, int16_t dy);

// ---------------------------------------------------------------- static text, picture, progress bar, meter, slider

struct text_extra_data
{
	char *string; // own copy
	rgb_color color;
	int16_t font_index;
	int16_t style; // -1: the font's own
	uint16_t transparency; // stored; drawing takes the enabled state's
	uint32_t flags; // text drawing flags
};

constexpr uint32_t BITMAP_ITEM_CONTROL_COOKIE = 0xDEADFEED;
enum
{
	CROSSFADE_TICKS = 30
};

struct bitmap_extra_data
{
	uint32_t cookie;
	bitmap_data *bitmap; // shown as is, owned by the control
	void *shading_table; // for that bitmap, none
	uint16_t transparency;
	int16_t collection_index, sequence_index, frame_index;
	uint32_t drawing_flags;
	bool color_valid;
	rgb_color color;
	bool replacement_colors_valid;
	rgb_color replacement_colors[2];
	bool accepts_focus;
	int16_t caption_font_index;
	rgb_color caption_text_color;
	uint32_t caption_text_flags;
	const char *caption_text; // kept, not copied
	int32_t crossfade_time; // local time a crossfade began, 0 none
};

struct progress_bar_data
{
	int16_t fraction; // 0 to 256
	rgb_color fill_color;
};

struct meter_data
{
	int16_t fraction, average_point; // 0 to 256
	rgb_color frame_color, fill_color, mark_color;
};

constexpr uint32_t SLIDER_COOKIE = make_tag("slid");
enum : int16_t
{
	_slider_thumb = 0,
	_nothing = -1,
	THUMB_WIDTH = 16,
	HALF_THUMB_WIDTH = 8
};

struct slider_data
{
	uint32_t cookie;
	int32_t min_value, max_value, value, default_value;
	int16_t item_last_clicked; // _slider_thumb while the thumb is held
};

intptr_t static_text_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t bitmap_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t progress_bar_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t status_bar_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t slider_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_bitmap_dialog_static_item_text(dialog_data *dialog, int16_t item, const char *string);
void get_bitmap_dialog_static_item_text(dialog_data *dialog, int16_t item, char *buffer, int32_t buffer_length);
void set_static_text_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency);
void set_dialog_static_item_text_appearance(dialog_data *dialog, int16_t item, int16_t font_index, int16_t style, const rgb_color *color,
	int32_t text_flags);
void set_dialog_bitmap_art(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index, int16_t frame_index);
// Takes the bitmap over (the previous one is freed).
void set_dialog_bitmap_bitmap(dialog_data *dialog, int16_t item, bitmap_data *bitmap);
void set_bitmap_item_color(dialog_data *dialog, int16_t item, const rgb_color *color);
void set_bitmap_item_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors);
void set_dialog_bitmap_drawing_flags(dialog_data *dialog, int16_t item, uint32_t flags);
void set_bitmap_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency);
void set_dialog_bitmap_caption(dialog_data *dialog, int16_t item, int16_t font_index, const rgb_color *color, const char *caption_text,
	uint32_t drawing_flags);
void bitmap_item_accepts_focus(dialog_data *dialog, int16_t item, bool accept);
void set_progress_bar_fraction(dialog_data *dialog, int16_t item, int16_t fraction);
void set_status_bar_fraction(dialog_data *dialog, int16_t item, int16_t fraction);
void set_status_bar_average_point(dialog_data *dialog, int16_t item, int16_t fraction);
int32_t get_slider_value(dialog_data *dialog, int16_t item);
void set_slider_value(dialog_data *dialog, int16_t item, int32_t value);
void get_slider_extrema(dialog_data *dialog, int16_t item, int32_t *minimum, int32_t *maximum);
void set_slider_extrema(dialog_data *dialog, int16_t item, int32_t minimum, int32_t maximum);
void set_slider_default_value(dialog_data *dialog, int16_t item, int32_t value);

// ---------------------------------------------------------------- tabs

constexpr uint32_t TABBED_BUTTON_CONTROL_COOKIE = 0x99887766;
enum
{
	MAXIMUM_TAB_NAME_LENGTH = 32,
	DEFAULT_TAB_OVERLAP = 8
};

struct tab_info_data
{
	char tab_name[MAXIMUM_TAB_NAME_LENGTH + 1];
	uint8_t enabled;
};

struct tabbed_button_control_data
{
	uint32_t cookie;
	tab_info_data *tab_info;
	rectangle2d original_bounds, bitmap_bounds, text_bounds;
	int32_t transparency; // 0 opaque
	int16_t number_of_tabs, selected_tab, tab_overlap;
	int16_t frame_collection_index, frame_sequence_index, collection_index, sequence_index;
	int16_t color_table_index, color_table_permutation, state, number_of_states;
	char name[MAXIMUM_TAB_NAME_LENGTH + 1];
	const rgb_color *replacement_colors;
	uint32_t flags;
	rgb_color color; // of the names
};

intptr_t tabbed_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_number_of_tabs(dialog_data *dialog, int16_t item, int16_t number_of_tabs);
void set_tab_name(dialog_data *dialog, int16_t item, int16_t tab, const char *name);
void set_tab_enabled(dialog_data *dialog, int16_t item, int16_t tab, bool enabled);
int16_t get_selected_tab(dialog_data *dialog, int16_t item);
void set_selected_tab(dialog_data *dialog, int16_t item, int16_t tab);
void set_tab_overlap(dialog_data *dialog, int16_t item, int16_t overlap);
void set_tab_control_transparency(dialog_data *dialog, int16_t item, int32_t transparency);
void set_tabbed_button_control_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index);
void destroy_tab_control(dialog_data *dialog, int16_t item);

// ---------------------------------------------------------------- edit texts

constexpr uint32_t EDITTEXT_MAGIC_COOKIE = make_tag("edit");
constexpr uint32_t EDITTEXT_DISPOSED_COOKIE = make_tag("bad ");
constexpr tag INTERNAL_KEY_NAMES_TAG = make_tag("inkn");

enum
{
	MAXIMUM_EDITTEXT_LENGTH = 255,
	EDITTEXT_CURSOR_VISIBLE_TIME = 500 // milliseconds of each second the caret shows
};

enum : uint32_t
{
	_no_cursor_movement_flag = 1,
	_no_cursor_flag = 2,
	_cursor_is_visible_flag = 4,
	_edittext_is_password_flag = 8,
	_no_shaded_background_flag = 16,
	_draw_focus_box_flag = 32,
	_edittext_is_number_only_flag = 64,
	_allow_text_to_wrap_flag = 128
};

enum : int16_t
{
	_meant_nothing = 0,
	_meant_focus,
	_meant_place_cursor
};

typedef void (*edittext_key_listener)(dialog_data *dialog, int16_t item, const action_data *action);

struct edittext_data
{
	uint32_t magic_cookie; // EDITTEXT_MAGIC_COOKIE; EDITTEXT_DISPOSED_COOKIE once disposed
	char string[MAXIMUM_EDITTEXT_LENGTH + 1];
	rgb_color color;
	int32_t font;
	uint32_t text_flags;
	uint32_t flags; // the low 16 bits are used
	int32_t maximum_length; // 0 to 255
	int16_t selection_start, selection_end; // byte positions, start <= end
	int16_t selection_click; // the anchor of a drag selection
	rectangle2d bounds;
	int16_t last_click_meant;
	int32_t user_refcon; // the controls keep the millisecond tick of the last key or click
	edittext_key_listener key_listener;
};

edittext_data *new_edittext(const rectangle2d *bounds, uint32_t flags);
void dispose_edittext(edittext_data *edit);
void get_edittext_string(edittext_data *edit, char *buffer, int32_t buffer_length);
void set_edittext_string(edittext_data *edit, const char *string);
void set_edittext_bounds(edittext_data *edit, const rectangle2d *bounds);
void set_edittext_text_format(edittext_data *edit, int32_t font, uint32_t text_flags, const rgb_color *color);
void set_edittext_maximum_length(edittext_data *edit, int32_t maximum_length);
void select_edit_text_range(edittext_data *edit, int32_t first, int32_t last);
void get_edit_text_selection_range(edittext_data *edit, int16_t *start, int16_t *end);
void set_edit_text_select_click(edittext_data *edit, int32_t position);
int16_t get_edit_text_select_click(edittext_data *edit);
void set_edittext_flag(edittext_data *edit, uint32_t flag, bool value);
bool get_edittext_flag(edittext_data *edit, uint32_t flag);
void set_edittext_user_refcon(edittext_data *edit, int32_t refcon);
int32_t get_edittext_user_refcon(edittext_data *edit);
void set_edittext_last_click_meaning(edittext_data *edit, int16_t meaning);
int16_t get_edittext_last_click_meaning(edittext_data *edit);
bool handle_edittext_action(edittext_data *edit, const action_data *action);
void draw_edittext(edittext_data *edit, bitmap_data *bitmap, bool focused);

intptr_t edittext_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t password_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t keybinding_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, const char *string);
void get_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, char *buffer, int32_t buffer_length);
void set_bitmap_dialog_edit_item_maximum_length(dialog_data *dialog, int16_t item, int32_t maximum_length);
void select_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, int32_t first, int32_t last);
void set_edit_text_text_format(dialog_data *dialog, int16_t item, uint32_t text_flag, bool value);
void set_edit_text_flag(dialog_data *dialog, int16_t item, uint32_t flag, bool value);
void set_edit_text_key_listener(dialog_data *dialog, int16_t item, edittext_key_listener listener);
void set_keybinding_control_key(dialog_data *dialog, int16_t item, int16_t key_code);

// ---------------------------------------------------------------- the list engine

constexpr uint32_t LIST_COOKIE = make_tag("list");

enum : int16_t
{
	SCROLL_BAR_WIDTH = 16,
	ARROW_HEIGHT = 14,
	THUMB_HEIGHT = 14,
	MINIMUM_THUMB_HEIGHT = 14,
	// Slot counts stay 16-bit.
	MAXIMUM_LIST_ROW_COUNT = 32735
};

enum : int16_t
{
	_row_selected_flag = 1,
	_row_enabled_flag = 2,
	_row_variable_sized_flag = 4,
	_row_visible_flag = 8
};

enum : uint16_t
{
	_list_has_vertical_scroll_flag = 1 << 0,
	_list_can_be_focused_flag = 1 << 1,
	_list_draws_from_bottom_flag = 1 << 2,
	_list_cant_lose_selection_flag = 1 << 3,
	_list_autoscrolls_on_add_flag = 1 << 4,
	_list_has_shaded_background_flag = 1 << 5,
	_list_scrollbars_have_background_flag = 1 << 6,
	_list_click_in_selected_row_deselects_flag = 1 << 7,
	_list_draw_focus_box_flag = 1 << 8,
	_list_selection_locked_flag = 1 << 9,
	_list_disabled_row_allow_click_flag = 1 << 10,
	_list_allows_variable_height_rows_flag = 1 << 11,
	_list_cannot_accept_row_clicks_flag = 1 << 12,
	_list_does_not_redraw_when_data_changes_flag = 1 << 13,
	_list_click_in_selected_row_deselects_not_double_flag = 1 << 14,
	_list_dont_draw_scrollbars_flag = 1 << 15
};

enum : int16_t
{
	_autoscroll_mode_never = 0,
	_autoscroll_mode_always,
	_autoscroll_mode_only_at_bottom
};

// What a press went down on (`item_last_clicked`); _nothing (-1) between presses.
enum : int16_t
{
	_in_up_arrow = 0,
	_in_down_arrow,
	_in_thumb,
	_in_page_up,
	_in_page_down,
	_row_deselected,
	_row_selected
};

enum : uint16_t
{
	_list_modifier_command_flag = 1,
	_list_modifier_option_flag = 2,
	_list_modifier_control_flag = 4,
	_list_modifier_shift_flag = 8
};

// The scroll bar's bitmaps and views in 'baie' sequence 0.
enum : int16_t
{
	_up_arrow_bitmap = 0,
	_down_arrow_bitmap,
	_thumb_bitmap,
	_thumb_upper_cap_bitmap,
	_thumb_lower_cap_bitmap,
	_thumb_widget_bitmap,
	_thumb_filler_bitmap,
	_proportional_thumb_bitmap_count,
	_enabled_view = 0,
	_enabled_and_clicked_view = 1,
	_disabled_view = 2
};

typedef void (*draw_list_proc)(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip_rect, const void *data, int16_t length,
	int32_t font_id, int16_t flags);
typedef int32_t (*sort_list_proc)(const void *data0, int16_t length0, const void *data1, int16_t length1);
typedef bool (*match_list_proc)(const void *data, int16_t length, const char *text);

struct row_data
{
	void *data; // the engine's own copy of the row's bytes
	int16_t height;
	int16_t height_in_list; // the sum of the heights of the visible rows before it
	int16_t length;
	int16_t flags;
};

struct private_list_data
{
	uint32_t cookie; // LIST_COOKIE
	rectangle2d bounds; // scroll bar included
	int32_t font_id;
	uint16_t flags;
	int16_t autoscroll_mode;
	int16_t actual_row_count, allocated_row_count, maximum_row_count;
	int16_t top_visible_row, pixel_offset_within_row;
	int32_t ticks_at_last_click;
	int16_t last_row_clicked;
	int16_t offset_within_thumb;
	row_data *rows;
	draw_list_proc draw_proc;
	sort_list_proc sort_proc;
	match_list_proc match_proc;
	int16_t item_last_clicked;
	int16_t double_click_item;
	int16_t horizontal_gutter, vertical_gutter;
	int16_t arrow_scroll_rate, page_up_down_rate;
};

private_list_data *new_private_list(const rectangle2d *bounds, uint16_t flags);
void dispose_private_list(private_list_data *list);
void set_private_list_bounds(private_list_data *list, const rectangle2d *bounds);
void get_bounds_from_private_list(rectangle2d *bounds, private_list_data *list);
void set_list_draw_proc(private_list_data *list, draw_list_proc proc);
void set_list_sort_proc(private_list_data *list, sort_list_proc proc);
void set_list_match_proc(private_list_data *list, match_list_proc proc);
int16_t get_list_line_width(private_list_data *list);
int16_t get_list_line_height(private_list_data *list);
void set_list_line_height(private_list_data *list, int16_t line_height);
void set_private_list_flag(private_list_data *list, uint16_t flag, bool value);
uint16_t get_private_list_flag(private_list_data *list, uint16_t flag);
bool get_list_focusable(private_list_data *list);
// 1 to MAXIMUM_LIST_ROW_COUNT; other counts are logged and refused.
void set_list_maximum_row_count(private_list_data *list, int16_t count);
void set_list_gutters(private_list_data *list, int16_t horizontal_gutter, int16_t vertical_gutter);
void set_list_arrow_scroll_rate(private_list_data *list, int16_t rate);
int32_t get_private_list_font_id(private_list_data *list);
void set_autoscroll_mode_private_list(int16_t mode, private_list_data *list);
int16_t get_list_double_click_item(private_list_data *list);
void set_list_double_click_item(private_list_data *list, int16_t item);
// The row's index, -1 when nothing was added. A negative height is the list's line height.
int16_t add_data_to_private_list(const void *data, int16_t length, private_list_data *list, int16_t row_height, bool enabled);
void delete_row_private_list(int16_t row_count, int16_t row_index, private_list_data *list);
int16_t get_row_count_private_list(private_list_data *list);
void get_data_from_private_list_row(private_list_data *list, int16_t row, void *data, int16_t *length);
void set_data_in_private_list_row(private_list_data *list, int16_t row, const void *data, int16_t length);
bool find_data_in_private_list(const char *text, int16_t *matching_row, private_list_data *list);
void sort_list(private_list_data *list);
void set_list_row_enabled(private_list_data *list, int16_t row, bool enabled);
bool get_row_enabled_private_list(private_list_data *list, int16_t row);
void set_list_row_visible(private_list_data *list, int16_t row, bool visible);
bool get_row_visible_private_list(private_list_data *list, int16_t row);
bool set_select_private_list(bool selected, int16_t row, private_list_data *list);
bool get_select_private_list(bool next, int16_t *start_row, private_list_data *list);
bool next_row_private_list(int16_t *row, private_list_data *list);
void unselect_all_private_list(private_list_data *list);
void move_private_list(private_list_data *list, int16_t clicked_in);
void move_private_list_by_delta(private_list_data *list, int32_t delta);
void make_row_visible_private_list(int16_t row, private_list_data *list, bool center_view);
void get_visible_bounds_private_list(rectangle2d *visible_bounds, private_list_data *list);
void get_row_bounds_private_list(int16_t row, rectangle2d *row_bounds, rectangle2d *visible_bounds, private_list_data *list);
bool row_in_visible_bounds_private_list(int16_t row, private_list_data *list);
int16_t get_row_at_point_private_list(private_list_data *list, point2d point, rectangle2d *local_point);
// True for a completed double click on a row.
bool click_private_list(private_list_data *list, point2d where, uint16_t modifiers, bool double_clicked);
void mouse_up_in_list(private_list_data *list);
void draw_private_list(bitmap_data *destination, private_list_data *list, bool enabled);

// ---------------------------------------------------------------- the list control and string lists

enum
{
	MAXIMUM_TYPED_SELECTION_LENGTH = 31,
	TYPE_AHEAD_TIME = 999, // milliseconds between type-ahead keys of one search
	MAXIMUM_STRING_LIST_TEXT_LENGTH = 255
};

struct list_extra_data
{
	private_list_data *list;
	int32_t refcon; // the owner's, 0 at creation
};

// Row records hold no pointers.
struct string_list_data
{
	int32_t identifier;
	char string[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
};

// The millisecond clock of type-ahead (none: the machine's), replaceable in tests.
typedef uint32_t (*list_clock_proc)(void);
void set_list_clock(list_clock_proc clock);

intptr_t list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
int16_t bitmap_add_data_to_list(dialog_data *dialog, int16_t item, const void *data, int16_t size, int16_t height, bool enabled);
int16_t bitmap_add_text_to_list(dialog_data *dialog, int16_t item, const char *text, bool enabled);
void bitmap_delete_listbox_row(dialog_data *dialog, int16_t item, int16_t row);
void bitmap_empty_list(dialog_data *dialog, int16_t item);
int16_t bitmap_get_listbox_row_count(dialog_data *dialog, int16_t item);
void bitmap_get_listbox_row_data(dialog_data *dialog, int16_t item, int16_t row, void *buffer, int16_t *length);
void bitmap_set_listbox_row_data(dialog_data *dialog, int16_t item, int16_t row, const void *data, int16_t length);
int16_t bitmap_get_listbox_value(dialog_data *dialog, int16_t item);
bool bitmap_get_listbox_selected_rows(dialog_data *dialog, int16_t item, int16_t *row_index);
void bitmap_select_list_item(dialog_data *dialog, int16_t item, int16_t row);
void bitmap_clear_selections(dialog_data *dialog, int16_t item);
void bitmap_set_row_visible(dialog_data *dialog, int16_t item, int16_t row, bool visible);
void bitmap_set_row_enabled(dialog_data *dialog, int16_t item, int16_t row, bool enabled);
bool bitmap_list_item_enabled(dialog_data *dialog, int16_t item, int16_t row);
bool bitmap_list_item_visible(dialog_data *dialog, int16_t item, int16_t row);
int16_t bitmap_list_get_row_at_point(dialog_data *dialog, int16_t item, point2d point, rectangle2d *local);
void bitmap_focus_on_list_item(dialog_data *dialog, int16_t item, int16_t row);
void bitmap_focus_on_list(dialog_data *dialog, int16_t item);
void bitmap_set_list_draw_proc(dialog_data *dialog, int16_t item, draw_list_proc proc);
void bitmap_set_list_sort_proc(dialog_data *dialog, int16_t item, sort_list_proc proc);
void bitmap_set_list_match_proc(dialog_data *dialog, int16_t item, match_list_proc proc);
void bitmap_sort_list(dialog_data *dialog, int16_t item);
uint16_t bitmap_get_list_flag(dialog_data *dialog, int16_t item, uint16_t flag);
void bitmap_set_list_flag(dialog_data *dialog, int16_t item, uint16_t flag, bool value);
void bitmap_set_autoscroll_mode(dialog_data *dialog, int16_t item, int16_t mode);
void bitmap_set_list_maximum_row_count(dialog_data *dialog, int16_t item, int16_t count);
void bitmap_set_list_gutters(dialog_data *dialog, int16_t item, int16_t horizontal, int16_t vertical);
void bitmap_set_list_arrow_scroll_rate(dialog_data *dialog, int16_t item, int16_t pixels);
int16_t bitmap_get_list_line_width(dialog_data *dialog, int16_t item);
int16_t bitmap_get_list_line_height(dialog_data *dialog, int16_t item);
void bitmap_set_list_line_height(dialog_data *dialog, int16_t item, int16_t pixels);
int32_t bitmap_get_list_font_id(dialog_data *dialog, int16_t item);
void bitmap_set_listbox_doubleclick_itemhit(dialog_data *dialog, int16_t item, int16_t item_hit);
void bitmap_set_listbox_refcon(dialog_data *dialog, int16_t item, int32_t refcon);
int32_t bitmap_get_listbox_refcon(dialog_data *dialog, int16_t item);
void bitmap_list_set_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds);

intptr_t string_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
int16_t add_string_to_list(dialog_data *dialog, int16_t item, const char *string, int32_t identifier, bool enabled);
void append_strings_to_list_with_mask(dialog_data *dialog, int16_t item, tag string_list, int32_t inclusion_flags, bool show_excluded_items);
int32_t get_string_list_selected_identifier(dialog_data *dialog, int16_t item);
bool select_string_list_by_identifier(dialog_data *dialog, int16_t item, int32_t identifier);
void select_string_list_first_enabled_item(dialog_data *dialog, int16_t item);
bool change_string_list_item_name(dialog_data *dialog, int16_t item, int32_t identifier, const char *name);
// The text of the first selected row at or after *index (cut to `capacity`), *index then past it.
bool get_list_selected_string(dialog_data *dialog, int16_t item, char *string, int32_t capacity, int16_t *index);
void delete_string_by_id(dialog_data *dialog, int16_t item, int32_t identifier);
void set_string_list_sorted(dialog_data *dialog, int16_t item, bool sorted);

// ---------------------------------------------------------------- tag lists and plugin lists

struct tag_list_data
{
	int32_t tag_index;
};

struct plugin_list_data
{
	int16_t plugin_index;
	char name[42]; // the text shown
};

// FALSE leaves the tag out of the list.
typedef bool (*tag_list_filter_proc)(int32_t tag_index, void *user_data);

intptr_t tag_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void append_tags_to_tag_list(dialog_data *dialog, int16_t item, tag group, tag_list_filter_proc filter_proc, void *filter_proc_user_data, bool enabled);
int32_t get_tag_list_selected_header(dialog_data *dialog, int16_t item);
bool tag_list_find_tag_by_name(dialog_data *dialog, int16_t item, const char *name);
intptr_t plugin_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// Type 0: the listed plugins; 1: every installed plugin not listed. An undecodable list counts as empty.
void initialize_plugin_list_control(dialog_data *dialog, int16_t item, const void *encoded_plugins, int32_t encoded_plugins_size, int16_t type);
bool add_plugin_to_list(dialog_data *dialog, int16_t item, int16_t plugin_index);
bool remove_plugin_from_list(dialog_data *dialog, int16_t item, int16_t plugin_index);
bool get_plugin_list_selected_plugin_index(dialog_data *dialog, int16_t item, int16_t *plugin_index);
// Encodes the first 16 rows (the rest are logged); the count encoded.
int16_t get_encoded_plugin_data_from_list(dialog_data *dialog, int16_t item, void *plugin_data);
void set_plugin_list_filter_text(dialog_data *dialog, int16_t item, const char *text);

// ---------------------------------------------------------------- the map cache and the entry-point list

// One entry per entry point (map) of every tag file, base data and plugins
// alike, in the tag-file system's order. The base data's mesh headers are read
// when the cache is built, a plugin's the first time that plugin is validated
// (reset_entry_point_cache). The cache entry is also the row of an
// entry-point list ('lstm').
enum
{
	MAXIMUM_ENTRY_POINT_NAME_LENGTH = 127,
	MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH = 31
};

constexpr tag SECRET_MAP_MESH_TAG1 = make_tag("21md");
constexpr tag SECRET_MAP_MESH_TAG2 = make_tag("03hp");
constexpr tag TRAINING_LIST_MESH_TAG = make_tag("00tm"); // only in lists filtered by every bit
constexpr uint32_t MESH_FLAGS_NOT_READ = 0xFFFFFFFF;

struct entry_point_list_data
{
	tag scenario; // the mesh tag, once the entry is valid
	uint32_t mesh_flags; // MESH_FLAGS_NOT_READ until the header is read
	int16_t plugin_index; // -1 the base data
	int16_t level; // the leading number of the entry point's name
	char name[MAXIMUM_ENTRY_POINT_NAME_LENGTH + 1]; // printed
	bool index_is_valid;
	char plugin_name[MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1]; // the plugin the map requires
};

struct entry_point_cache_data
{
	bool initialized;
	uint16_t entry_point_count;
	entry_point_list_data *ep_data;
};

// The cache (read-only outside its module).
extern entry_point_cache_data entry_point_cache;

// Once at the first main menu, after the installed plugins were refreshed; false leaves an empty cache.
bool initialize_entry_point_cache(void);
void terminate_entry_point_cache(void);
// Validates the maps of one source (-1 the base data); `append` false first invalidates every entry.
bool reset_entry_point_cache(int16_t plugin_index, bool append);
// The base data's maps and those of the map plugins of an encoded list (from a
// game's parameters, at most 512 bytes; one that does not decode adds none).
void cache_entrypoints_for_plugin_data(const void *plugin_data, int32_t plugin_data_size);
// Reopens the tag files (base data only) and builds the cache again.
bool reload_entry_point_cache(bool local_folder_disabled);
int16_t get_plugin_index_for_entry_point(tag scenario);
// The plugin of every entry point of that mesh tag, in cache order, at most `capacity`; their number in `*plugin_count`.
void get_plugin_indexes_for_mesh_subgroup(tag subgroup, int16_t *plugin_indexes, int16_t capacity, int16_t *plugin_count);
// The printed name, cut to the buffer (terminated); false and "" when no entry point has the tag. A null buffer only tests.
bool get_mesh_display_name(tag subgroup, char *buffer, int32_t buffer_length);
// As the plugin list sees it: the first entry point of the base data or of a decoded plugin. It fills the
// world's get_mesh_display_name_in_plugin_list (services_dialogs.h), through which the game asks.
bool entry_point_cache_display_name_in_plugin_list(tag subgroup, char *name_buffer, int32_t name_buffer_length, const void *plugin_buffer,
	int32_t plugin_buffer_size);
// The cache index of that map as the plugin list sees it, -1 when none.
int16_t get_mesh_index_in_entry_point_cache(tag subgroup, const void *plugin_buffer, int32_t plugin_buffer_size);

intptr_t entry_point_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// Lists the valid maps that share a bit with the filter (the single-player
// chooser passes _mesh_is_single_player_entry_point_flag, network set-ups
// 0xFFFF), selects `default_scenario` or row 0; Shift with `allow_all_maps`
// lists incomplete and unvisited single-player maps too. The rows added.
int16_t append_entry_points_to_list(dialog_data *dialog, int16_t item, uint32_t filter_flags, tag default_scenario, bool allow_all_maps);
tag get_entry_point_list_value(dialog_data *dialog, int16_t item);
bool get_entry_point_list_selected_name(dialog_data *dialog, int16_t item, char *map_name);
bool get_entry_point_item_name(dialog_data *dialog, int16_t item, int16_t list_item, char *map_name);
int16_t get_entry_point_list_selected_plugin_index(dialog_data *dialog, int16_t item);
int16_t get_entry_point_item_plugin_index(dialog_data *dialog, int16_t item, int16_t list_item);
uint32_t get_entry_point_list_mesh_flags(dialog_data *dialog, int16_t item);
// `name` holds MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1 bytes.
bool get_entry_point_list_mesh_required_plugin(dialog_data *dialog, int16_t item, char *name);

// ---------------------------------------------------------------- popup menus and the map popup

// A popup shows its chosen row in one line; while the mouse is held on it, it
// opens over the dialog to show the rows around the chosen one. Rows are the
// owner's bytes drawn by a replaceable procedure; the standard rows are
// strings. A disabled row is drawn grey but can still be chosen.
constexpr uint32_t POPUP_COOKIE = make_tag("popu");

enum
{
	POPUP_ROW_ALLOCATION_STEP = 5
};

enum : int16_t
{
	_popup_row_disabled_flag = 1,
	_popup_row_highlighted_flag = 2 // given to the draw procedure for the chosen row of an open popup
};

typedef void (*draw_popup_proc)(bitmap_data *destination, const rectangle2d *bounds, const void *data, int16_t length, int32_t font_id,
	int16_t flags);

struct popup_row_data
{
	void *data; // the popup's own copy
	int16_t flags;
	int16_t length;
};

struct popup_control_data
{
	uint32_t cookie; // POPUP_COOKIE
	draw_popup_proc draw_proc;
	int32_t actual_count;
	int32_t previous_selection; // the chosen row when the popup opened
	int32_t selected_index; // -1 none
	int32_t allocated_count;
	int32_t top_visible_item, bottom_visible_item;
	int32_t line_height;
	int32_t font_id;
	rectangle2d original_bounds; // collapsed: one line + 2
	bool expanded;
	popup_row_data *rows;
	char *text; // the tag's text, kept
};

struct map_popup_data
{
	tag scenario;
	uint32_t mesh_flags;
	char name[128];
};

intptr_t popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t map_popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// The new row's index, -1 when memory runs out.
int32_t append_data_to_popup(dialog_data *dialog, int16_t item, const void *data, int16_t size);
int32_t append_string_to_popup(dialog_data *dialog, int16_t item, const char *string);
// Every string of a string list, then row 0 chosen.
void append_strings_to_popup(dialog_data *dialog, int16_t item, tag string_list);
// String i enabled when bit i is set (strings from 32 on are disabled).
void append_strings_to_popup_with_mask(dialog_data *dialog, int16_t item, tag string_list, int32_t inclusion_flags);
void clear_bitmap_popup_items(dialog_data *dialog, int16_t item);
void set_popup_value(dialog_data *dialog, int16_t item, int32_t row);
int32_t get_popup_value(dialog_data *dialog, int16_t item);
void set_popup_enabled_state(dialog_data *dialog, int16_t item, int32_t row, bool enabled);
int32_t get_popup_number_of_items(dialog_data *dialog, int16_t item);
// `*length` in: the buffer's size; out: the row's length (0 and nothing copied when the buffer is short).
void get_popup_row_data(dialog_data *dialog, int16_t item, int32_t row, void *buffer, int16_t *length);
void set_popup_draw_proc(dialog_data *dialog, int16_t item, draw_popup_proc proc);
void standard_draw_popup_proc(bitmap_data *destination, const rectangle2d *bounds, const void *data, int16_t length, int32_t font_id, int16_t flags);
tag get_map_popup_value(dialog_data *dialog, int16_t item);
uint32_t get_map_popup_mesh_flags(dialog_data *dialog, int16_t item);

// ---------------------------------------------------------------- the icon popup

// A button showing one chosen icon (a bitmap of a sequence, recoloured); held,
// it opens into a grid of icons to choose from. Grid place 0 shows the chosen
// icon, the place numbered like the chosen icon's position shows the icon at
// position 0, every other place p the icon at position p.
constexpr uint32_t ICON_POPUP_COOKIE = 0x23405511;

enum
{
	MAXIMUM_ICON_POPUP_COLUMNS = 8,
	MAXIMUM_ICON_POPUP_REPLACEMENT_COLORS = 8
};

typedef void (*icon_draw_proc_ptr)(bitmap_data *bitmap, int16_t collection_index, int16_t sequence_index, int16_t bitmap_index,
	const rectangle2d *bounds, const rectangle2d *clip, const rgb_color *replacement_colors, uint16_t transparency, bool popped_up,
	bool highlighted);
typedef bool (*icon_enabled_proc_ptr)(int16_t icon_index);

struct icon_popup_control_data
{
	bool initialized;
	uint32_t cookie; // ICON_POPUP_COOKIE
	bool tracking; // open
	bool is_metaserver_room_list;
	int16_t collection_index, icons_sequence_index, highlight_sequence_index, popup_arrow_sequence_index;
	int16_t background_collection_index, background_sequence_index;
	int16_t popup_icon_collection_index, popup_icon_sequence_index;
	int16_t column_count, row_count;
	int16_t icon_width, icon_height, icon_separation;
	int16_t highlighted_icon_place; // -1 none
	int16_t original_icon_visible_index; // the chosen icon's position in visible_icon_indexes
	int16_t dialog_item_index;
	dialog_data *dialog;
	rectangle2d idle_bounds, tracking_bounds;
	icon_draw_proc_ptr draw_proc;
	icon_enabled_proc_ptr enabled_proc;
	rgb_color replacement_colors[MAXIMUM_ICON_POPUP_REPLACEMENT_COLORS];
	int16_t icon_count, visible_icon_count;
	int16_t *visible_icon_indexes; // ascending bitmap indexes
};

intptr_t icon_popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_icon_popup_control_information(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t icons_sequence_index,
	int16_t highlight_sequence_index, int16_t popup_arrow_sequence_index, int16_t chosen_position, int16_t separation);
void set_icon_popup_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors, int16_t count);
// Counts below 1 are refused.
void set_icon_popup_column_count(dialog_data *dialog, int16_t item, int16_t count);
void set_icon_popup_row_count(dialog_data *dialog, int16_t item, int16_t count);
void set_icon_popup_is_metaserver_room_list(dialog_data *dialog, int16_t item, bool room_list);
int16_t get_icon_popup_maximum_count(dialog_data *dialog, int16_t item);
int16_t get_icon_popup_value(dialog_data *dialog, int16_t item);
void set_icon_popup_value(dialog_data *dialog, int16_t item, int16_t bitmap_index);
// `enabled` shows a hidden icon again, false hides a shown one.
void set_icon_popup_bitmaps_disabled_state(dialog_data *dialog, int16_t item, int16_t bitmap_index, bool enabled);
void set_icon_popup_draw_proc(dialog_data *dialog, int16_t item, icon_draw_proc_ptr proc);
void set_icon_popup_icon_enabled_proc(dialog_data *dialog, int16_t item, icon_enabled_proc_ptr proc);
void default_icon_draw_proc(bitmap_data *bitmap, int16_t collection_index, int16_t sequence_index, int16_t bitmap_index, const rectangle2d *bounds,
	const rectangle2d *clip, const rgb_color *replacement_colors, uint16_t transparency, bool popped_up, bool highlighted);

// ---------------------------------------------------------------- number arrows and the colour picker

constexpr uint32_t DOUBLE_ARROW_CONTROL_COOKIE = make_tag("zipp");

enum
{
	DOUBLE_ARROW_REPEAT_TICKS = 15, // a held arrow steps once more than this many ticks have passed
	DOUBLE_ARROW_BOX_INSET = 20, // the text box stops this far left of the right edge
	MAXIMUM_DOUBLE_ARROW_TIME = 810000 // ticks: 7 hours 30 minutes
};

enum : int16_t
{
	_double_arrow_idle = 0,
	_double_arrow_up,
	_double_arrow_down
};

struct double_arrow_delta
{
	int32_t upper_bound; // ascending
	int32_t delta;
};

typedef void (*double_arrow_format_proc)(char *buffer, int32_t value);
typedef void (*double_arrow_value_listener)(dialog_data *dialog, int16_t item);

struct double_arrow_control_data
{
	uint32_t cookie; // DOUBLE_ARROW_CONTROL_COOKIE
	int32_t local_time_at_last_adjustment; // 0 after a release
	int16_t state; // also the bitmap drawn
	int32_t minimum, maximum, value;
	bool draw_text;
	int16_t last_click; // 0 up, 1 down
	int16_t collection_index, sequence_index;
	int16_t delta_count;
	const double_arrow_delta *deltas; // the owner's
	rectangle2d original_bounds;
	double_arrow_format_proc format;
	double_arrow_value_listener value_listener;
};

// Buffers hold at least 32 bytes.
void double_arrow_integer_format(char *buffer, int32_t value);
// Game ticks as minutes and seconds, within 0 to MAXIMUM_DOUBLE_ARROW_TIME.
void double_arrow_time_format(char *buffer, int32_t value);

intptr_t double_arrow_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// -1 keeps a value; the maximum is raised to the minimum, the value clamped between them.
void set_double_arrow_control_value(dialog_data *dialog, int16_t item, int32_t minimum, int32_t maximum, int32_t value);
int32_t get_double_arrow_control_value(dialog_data *dialog, int16_t item);
// The table is kept by reference: the owner keeps it alive.
void set_double_arrow_control_delta(dialog_data *dialog, int16_t item, int16_t count, const double_arrow_delta *table);
void set_double_arrow_control_format_proc(dialog_data *dialog, int16_t item, double_arrow_format_proc proc);
bool get_double_arrow_control_draw_text(dialog_data *dialog, int16_t item);
void set_double_arrow_control_draw_text(dialog_data *dialog, int16_t item, bool draw_text);
int16_t get_double_arrow_control_last_click(dialog_data *dialog, int16_t item);
void set_double_arrow_control_value_listener(dialog_data *dialog, int16_t item, double_arrow_value_listener listener);

struct color_picker_data
{
	rgb_color color;
	rectangle2d wheel_bounds, slider_bounds, swatch_bounds; // dialog-relative
};

intptr_t color_picker_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void get_color_picker_color(dialog_data *dialog, int16_t item, rgb_color *color);
void set_color_picker_color(dialog_data *dialog, int16_t item, const rgb_color *color);
// The hue and saturation wheel at one value, pixel by pixel, in the square at the bounds' top left.
void rasterize_color_picker_wheel(bitmap_data *destination, const rectangle2d *bounds, uint16_t value);
// A strip of values from minimum to maximum along its longer side.
void rasterize_color_picker_slider(bitmap_data *destination, const rectangle2d *bounds, uint16_t hue, uint16_t saturation, uint16_t minimum_value,
	uint16_t maximum_value);

// ---------------------------------------------------------------- the chat list

// The lobby's and a set-up's chat: one message a row per wrapped line, newest
// last, gathered at the bottom; a player's rows begin with a name tag in the
// sender's colour, system messages have a blue band.
enum
{
	MAXIMUM_CHAT_PLAYER_NAME_LENGTH = 31,
	CHAT_STRING_LENGTH = 256,
	NAME_RECT_SIZE = 90,
	SPACE_BETWEEN_NAME_AND_CHAT_TEXT = 6,
	MAXIMUM_LINES_OF_CHAT_TEXT = 1024,
	CHAT_TEXT_HORIZONTAL_INSET = 3,
	CHAT_TEXT_VERTICAL_INSET = 1,
	CHAT_VERTEX_COUNT = 6,
	CHAT_LIST_HORIZONTAL_GUTTER = 1,
	CHAT_LIST_VERTICAL_GUTTER = 4
};

enum : int16_t
{
	_normal_chat_message_type = 0,
	_directed_chat_message_type,
	_motd_chat_message_type,
	_chat_message_continuation_type, // drawn, never added
	_team_chat_message_type
};

struct chat_list_data
{
	int16_t type;
	char player_name[MAXIMUM_CHAT_PLAYER_NAME_LENGTH + 1];
	rgb_color player_color;
	char message[CHAT_STRING_LENGTH]; // styled text
};
static_assert(sizeof(chat_list_data) == 298);

intptr_t chat_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// Null name, colour or text: empty, black, empty. Types other than 0, 1, 2 and 4 are refused.
void add_chat_text_full(dialog_data *dialog, int16_t item, int16_t type, const char *player_name, const rgb_color *player_color, const char *text,
	bool from_local_player);
void reset_chat_text(dialog_data *dialog, int16_t item);
void draw_chat_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip_rect, const void *data, int16_t length,
	int32_t font_id, int16_t flags);

// ---------------------------------------------------------------- player, buddy and order lists

// 'plli' the players and teams of a game, a room or a film; 'pbli' the
// buddies; 'poli' the order's members. A player row per user id; a captain's
// team row sorts just before it.
constexpr tag PLAYER_ICON_COLLECTION_TAG = make_tag("nepi");

enum : uint16_t
{
	_player_is_enabled_flag = 1,
	_player_is_actually_team_flag = 2,
	_player_is_gagged_flag = 4,
	_player_is_host_flag = 8,
	_player_dont_show_ready_icon_flag = 16,
	_player_show_version_flag = 32,
	_player_show_diff_version_number_flag = 64
};

enum : int16_t
{
	_player_show_nothing = 0,
	_player_show_version,
	_player_show_diff_version_number,
	_sequence_coat_of_arms_icons = 0,
	_sequence_player_list_highlight,
	_sequence_player_caste_icons,
	_sequence_player_icon_highlight,
	_sequence_player_ready_icons,
	_bitmap_ready_icon_host = 0,
	_bitmap_ready_icon_client
};

enum
{
	PLAYER_LIST_ROW_HEIGHT = 21,
	TEAM_MEMBER_INDENT = 10,
	NAME_WIDTH = 164,
	CASTE_ICON_WIDTH = 22,
	ROW_HEIGHT = 17,
	TIME_TO_RESEND_PLAYER_QUERY = 60000, // milliseconds
	PLAYER_LIST_CURRENT_VERSION = 2180 // a player of this version shows no version number
};

struct player_list_data
{
	new_player_data player;
	uint32_t uid;
	int32_t room_id;
	uint16_t flags;
	int16_t sort_order;
};

intptr_t player_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t buddy_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t order_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// `host` is a show mode (_player_show_...); uid 0 is the host's.
void add_player_to_list(dialog_data *dialog, int16_t item, const new_player_data *player, int16_t host, uint32_t uid, int32_t room_id, bool enabled);
void set_player_data_in_list(dialog_data *dialog, int16_t item, const new_player_data *player, int16_t host, uint32_t uid);
void delete_player_from_list_by_id(dialog_data *dialog, int16_t item, uint32_t id);
void clear_player_list(dialog_data *dialog, int16_t item);
bool player_id_in_list(dialog_data *dialog, int16_t item, uint32_t id);
uint32_t get_player_list_item_id(dialog_data *dialog, int16_t item, int16_t index);
bool player_list_item_is_team(dialog_data *dialog, int16_t item, int16_t index, uint32_t *team_captain_identifier);
void select_player_list_item_by_id(dialog_data *dialog, int16_t item, uint32_t id);
// The first row in list order whose name and primary colour are a chat message's sender's.
player_list_data *get_player_list_data_by_chat_appearance(dialog_data *dialog, int16_t item, const char *player_name, const rgb_color *color,
	player_list_data *buf);
void set_player_appearance_by_id(dialog_data *dialog, int16_t item, const player_appearance_data *player, uint32_t player_id);
bool get_player_from_list_by_id(dialog_data *dialog, int16_t item, uint32_t id, new_player_data *player);
bool get_player_appearance_by_id(dialog_data *dialog, int16_t item, uint32_t id, player_appearance_data *player);
bool player_is_gagged(dialog_data *dialog, int16_t item, uint32_t id);
void gag_player(dialog_data *dialog, int16_t item, uint32_t id, bool gag);
void player_list_show_ready_icons(dialog_data *dialog, int16_t item, bool show);
uint32_t get_selected_player_user_id(dialog_data *dialog, int16_t item);
int16_t get_selected_player_buddy_status(dialog_data *dialog, int16_t item);
bool player_list_selection_is_locked(dialog_data *dialog, int16_t item);

// ---------------------------------------------------------------- rooms, the banner and the map picture

// The room graphic 'room': an icon popup of the lobby's rooms with their counts; the room list: a list row a
// room; the banner 'bann': a picture of a collection, animated through its bitmaps and sequences; the map
// graphic 'map_': a banner of the preview a map's pregame collection holds.
constexpr tag ROOM_GRAPHICS_TAG = make_tag("inrg");
constexpr tag BANNER_GRAPHICS_TAG_FILE = make_tag("inmb");
constexpr uint32_t BANNER_CONTROL_COOKIE = make_tag("bann");

enum : int16_t
{
	_sequence_room_graphics = 0,
	_sequence_room_icons,
	_sequence_room_highlight,
	_bitmap_player_count_icon = 0,
	_bitmap_game_count_icon,
	_bitmap_popup_icon,
	_bitmap_ranked_room,
	_bitmap_tournament_room,
	_unranked_room = 0,
	_ranked_room,
	_tournament_room,
	_pregame_sequence_netgame_preview = 1
};

enum
{
	OFFSET_FROM_TOP = 2,
	SPACE_FROM_RIGHT_EDGE = 23,
	ROOM_STATS_WIDTH = 35,
	ROOM_STATS_ICON_WIDTH = 20,
	ROOM_ICON_SEPARATION = 15,
	ROOM_STATS_TEXT_HEIGHT = 14,
	SPACE_BETWEEN_ROOM_STATS = 1
};

struct room_list_data
{
	char room_name[32];
	int16_t room_id, player_count, game_count;
};

struct banner_extra_data
{
	uint32_t cookie; // BANNER_CONTROL_COOKIE
	int16_t collection_index; // -1 none
	int16_t sequence_index, view_index, bitmap_index;
	int32_t last_ticks; // local time at the last idle step
	int32_t ticks; // local ticks left until the next frame
	bool animated;
};

intptr_t room_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_room_graphic_bitmap(dialog_data *dialog, int16_t item, int16_t bitmap_index);
int16_t get_current_room_graphic_id(dialog_data *dialog, int16_t item);
// Marks the item dirty only when a value changed.
void set_current_room_counts(dialog_data *dialog, int16_t item, int16_t room_id, int16_t player_count, int16_t game_count);
intptr_t room_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
int16_t get_selected_room_identifier(dialog_data *dialog, int16_t item);
void select_room_by_identifier(dialog_data *dialog, int16_t item, int16_t room_id);
intptr_t banner_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_banner_shape(dialog_data *dialog, int16_t item_index, int16_t collection_index, int16_t sequence_index);
void set_banner_shape_ext(dialog_data *dialog, int16_t item_index, int16_t view_index, int16_t bitmap_index);
void set_banner_animated(dialog_data *dialog, int16_t item_index, bool animated);
// The shown sequence's name (the banner's web address), cut to the buffer; false when empty.
bool get_banner_url(dialog_data *dialog, int16_t item_index, char *url, int32_t url_buffer_length);
intptr_t map_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_netgame_map_graphic(dialog_data *dialog, int16_t item, tag mesh);

// ---------------------------------------------------------------- game lists and pings

// The lobby's games, one row a `net_game_description` found by its host:
// 'gaml' the current room's, 'opak' those found for the preferred-game query.
// Each listed host is pinged up to 10 times, 1.5 s apart, through the ping
// service (dialog_services.h); the average echo time is shown in its row.
constexpr tag GAME_ICON_COLLECTION_TAG = make_tag("negi");
constexpr tag INTERNAL_GAME_OPTIONS_STRING_LIST_TAG = make_tag("ingo");

enum
{
	MAXIMUM_PINGED_ENTITIES = 64,
	FIRST_PREF_PING_INDEX = 32, // the lists' slots are the first 32
	MAXIMUM_PINGS_PER_GAME = 10,
	TICKS_BETWEEN_PINGS = 1500, // milliseconds
	TICKS_BETWEEN_REDRAWS = 2000,
	TIME_TO_RESEND_QUERY = 10000,
	ICON_AND_TEXT_SEPARATION = 4
};

enum : int16_t
{
	_sequence_game_type = 0,
	_sequence_game_highlight,
	_sequence_in_progress
};

enum : int16_t
{
	_open_available_game = 0,
	_closed_available_game,
	_in_progress_game,
	_invalid_available_game,
	_invalid_in_progress_game
};

// The entries of 'ingo'.
enum : int16_t
{
	_game_options_string_latency_in_milliseconds = 0,
	_game_options_string_latency_in_seconds,
	_game_options_string_game,
	_game_options_string_type,
	_game_options_string_type_and_map_conjunction,
	_game_options_string_map,
	_game_options_string_untimed,
	_game_options_string_time_limit_one_minute,
	_game_options_string_time_limit,
	_game_options_string_teams,
	_game_options_string_no_teams,
	_game_options_string_deathmatch,
	_game_options_string_options_separator,
	_game_options_string_password,
	_game_options_string_player_count,
	_game_options_string_player_count_in_game,
	_game_options_string_player_count_in_game_singular,
	_game_options_string_time_remaining,
	_game_options_string_one_minute_remaining,
	_game_options_line_teams_will_be_randomly_generated,
	_game_options_line_unit_trading_enabled,
	_game_options_line_veterans_allowed,
	_game_options_line_teams_allowed,
	_game_options_line_no_alliances,
	_game_options_line_server_is_observer,
	_game_options_line_no_overhead_map,
	_game_options_line_deathmatch,
	_game_options_line_maximum_teams,
	_game_options_line_time_limit,
	_game_options_line_planning_time_in_minutes,
	_game_options_line_planning_time_in_seconds,
	_game_options_line_difficulty_level,
	_game_options_line_starting_location_count,
	_game_options_ranked_game_warning,
	_game_options_ranked,
	_game_options_unranked,
	FIRST_GAME_OPTIONS_LINE = _game_options_line_unit_trading_enabled,
	LAST_GAME_OPTIONS_LINE = _game_options_ranked_game_warning
};

struct ping_data
{
	bool used;
	uint32_t host; // IPv4, host order
	int16_t ping_packets_sent; // also the next sequence number
	int16_t ping_packets_received;
	int32_t ticks_at_last_ping; // milliseconds
	int32_t running_rtt; // the sum of the counted echo times
	int32_t last_rtt; // running_rtt when last shown
	uint16_t outstanding_requests; // bit n: request n sent and not answered
};

intptr_t game_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
intptr_t game_list_pref_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
int16_t get_game_description_state(const net_game_description *game);
void add_game_to_list(dialog_data *dialog, int16_t item, const net_game_description *game_data);
void add_game_to_pref_list(dialog_data *dialog, int16_t item, const net_game_description *game_data);
// Keeps the row's ping time.
void change_game_in_list(dialog_data *dialog, int16_t item, const net_game_description *game_data);
void change_game_in_pref_list(dialog_data *dialog, int16_t item, const net_game_description *game_data);
void delete_game_by_host(dialog_data *dialog, int16_t item, uint32_t host);
void delete_pref_game_by_host(dialog_data *dialog, int16_t item, uint32_t host);
void clear_game_list(dialog_data *dialog, int16_t item);
void clear_pref_game_list(dialog_data *dialog, int16_t item);
bool get_game_list_selection(dialog_data *dialog, int16_t item, net_game_description *game);
bool get_pref_game_list_selection(dialog_data *dialog, int16_t item, net_game_description *game);
void select_game_by_host(dialog_data *dialog, int16_t item, uint32_t host);
void select_pref_game_by_host(dialog_data *dialog, int16_t item, uint32_t host);
// Opens the ping service; when it opens, every slot is cleared and replies are counted.
int16_t send_game_list_pinging(void);
// The ping thread's reply procedure: counts under the table's lock, nothing else.
void ping_callback_function(void *user_data, uint32_t host, int16_t sequence, uint32_t round_trip_ms);
// A consistent copy of the table (MAXIMUM_PINGED_ENTITIES slots).
void get_ping_data_snapshot(ping_data *slots, int16_t *ping_data_count);
// The millisecond clock of the ping, re-sort and countdown passes (none: the machine's); for tests.
typedef uint32_t (*game_list_clock_proc)(void);
void set_game_list_clock(game_list_clock_proc clock);
void reset_game_list_state(void);

// ---------------------------------------------------------------- game and map pictures, missing plugins

// 'game' one network game or film over its map's preview, with its options or
// its plugins; 'mpll' the plugins a game needs that are not installed, each
// with a button that looks the plugin up and opens its page.
constexpr tag INTERNAL_SOLO_PREGAME_COLLECTION = make_tag("insr");
constexpr tag MISSING_PLUGIN_ICON_COLLECTION_TAG = make_tag("isb6");

enum : int16_t
{
	_mesh_cache_ignore = 0,
	_mesh_cache_skip, // read the map and add it
	_mesh_cache_use   // take a cached entry when there is one
};

enum
{
	MESH_INFO_CACHE_GROWTH = 256,
	MISSING_ICON_AND_TEXT_SEPARATION = 2,
	ICON_BORDER_WIDTH = 3,
	MISSING_PLUGIN_ICON_BITMAP = 12,
	MISSING_PLUGIN_BUTTON_BITMAP = 56,
	MISSING_PLUGIN_BUTTON_PRESSED_BITMAP = 58
};

struct game_extra_data
{
	net_game_description game;
	int16_t collection_index; // the map's pregame collection, -1 none
	int16_t string_index;
	int16_t maximum_teams; // the map's starting locations
	int16_t plugin_index; // the installed plugin holding the map, -1 none
	bool show_plugins;
	bool is_replay;
};

struct mesh_info_cache
{
	tag scenario;
	int16_t plugin_index, collection_index, maximum_teams;
};

struct missing_plugins_list_row_data
{
	missing_plugin_info plugin;
	bool is_pressed; // the look-up button is held
	bool not_found; // the look-up failed
};

intptr_t game_graphic_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_game_control_description(dialog_data *dialog, int16_t item, const net_game_description *description, int16_t plugin_index,
	int16_t enable_cache);
void set_game_graphic_show_plugin_list(dialog_data *dialog, int16_t item, bool show);
void set_game_graphic_is_replay(dialog_data *dialog, int16_t item, bool is_replay);
void delete_mesh_info_cache(void);
int32_t mesh_info_cache_count(void);
// The planning-time option line of a set-up ("" for none).
std::string planning_time_line(int32_t ticks);
intptr_t missing_plugins_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void add_missing_plugin_to_list(dialog_data *dialog, int16_t item, const missing_plugin_info *plugin);
void clear_missing_plugins_list(dialog_data *dialog, int16_t item);

// ---------------------------------------------------------------- the server switch

// Lobby configurations under "metaservers" (each its plugins and an optional
// "preferences" folder); the dialog 'srsw' chooses one and swaps its files
// into "plugins" and "preferences".
constexpr tag SERVER_SWITCH_DIALOG_TAG = make_tag("srsw");
constexpr tag SERVER_SWITCH_DIALOG_BACKGROUND = make_tag("insh");
constexpr const char *SERVER_SWITCH_FOLDER = "metaservers";

enum
{
	SERVER_SWITCH_MAXIMUM_SERVERS = 16,
	SERVER_SWITCH_MAXIMUM_NAME_LENGTH = 256
};

// The file steps of a switch (paths are full), replaceable in tests; each true when it succeeded.
struct server_switch_operations
{
	bool (*copy_file)(const char *from, const char *to);
	bool (*create_directory)(const char *path);
	bool (*rename_file)(const char *from, const char *to);
	bool (*delete_file)(const char *path);
	void (*close_tag_files)(void);
	bool (*reopen_tag_files)(void);
};

// True when the configuration was switched (the tag files then reopened).
bool open_server_switch_dialog(void);
// None: the defaults (the file system, the foundation's tag files).
void set_server_switch_operations(const server_switch_operations *operations);
// The folder holding "metaservers", "plugins" and "preferences"; none: the program's folder.
void set_server_switch_root(const char *root);
// One path component, not beginning with '.', at most SERVER_SWITCH_MAXIMUM_NAME_LENGTH characters.
bool server_switch_name_is_valid(const char *name);
// The configurations listed (folders with an entry not beginning with '.'), in listing order; "metaservers" made when missing.
int16_t list_server_configurations(char names[][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1], int16_t capacity);
// The first configuration all of whose plugin files are in "plugins", -1 when none.
int16_t find_installed_server_configuration(const char names[][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1], int16_t count);
// Switches from `old_name` (none: nothing to remove) to `new_name`; false leaves every file as it was.
bool switch_server_configuration(const char *old_name, const char *new_name);

// ---------------------------------------------------------------- post-game rankings, graph and report

// 'cstt' the rankings (stats type 0 the game's teams and players, 1 the
// permanent standings of network games and films) under a header 'ched';
// 'cgrf' one line per team over the game's time; 'repo' the single-player
// report's tables. 'pocr' is the carnage report dialog a replay opens.
constexpr tag INTERNAL_PLAYER_STATS_STRING_LIST_TAG = make_tag("in02");
constexpr tag INTERNAL_PERMANENT_STATS_STRING_LIST_TAG = make_tag("in01");
constexpr tag GRAPH_STRING_LIST_TAG = make_tag("ingn");
constexpr tag CARNAGE_REPORT_DIALOG_TAG = make_tag("pocr");
constexpr tag CARNAGE_REPORT_BACKGROUND_TAG = make_tag("infs");
constexpr uint32_t POSTGAME_REPORT_CONTROL_COOKIE = make_tag("repo");

enum : int16_t
{
	_stats_player_or_team_rankings = 0,
	_stats_permanent_player_rankings,
	_total_score_vs_time = 0,
	_total_kills_vs_time,
	_total_damage_vs_time,
	_total_units_vs_time,
	_player_kills_vs_time,
	NUMBER_OF_CARNAGE_GRAPH_TYPES,
	// 'in02'
	_string_name = 0,
	_string_captured,
	_string_held_for,
	_string_survivors,
	_string_kills,
	_string_damage,
	_string_casualties,
	_string_time_format,
	_string_time,
	_string_flags,
	_string_balls,
	_string_checkmark,
	// the carnage report's items and the view buttons' sequence of 'baie'
	CARNAGE_STATS_LIST_ITEM = 2,
	CARNAGE_GRAPH_ITEM = 3,
	CARNAGE_HEADER_ITEM = 4,
	CARNAGE_VIEW_BUTTON_SEQUENCE = 10
};

enum : uint32_t
{
	_stats_score_flag = 1,
	_stats_name_flag = 2,
	_stats_captured_time_flag = 4,
	_stats_held_time_flag = 8,
	_stats_survivors_flag = 16,
	_stats_kills_flag = 32,
	_stats_damage_flag = 64,
	_stats_casualties_flag = 128
};

enum
{
	SPACE_BETWEEN_COLUMNS = 5,
	CARNAGE_STATS_ROW_HEIGHT = 21,
	MINIMUM_NAME_COLUMN_WIDTH = 38,
	HEADER_BACKGROUND_TRANSPARENCY = 10922,
	GRAPH_BACKGROUND_TRANSPARENCY = 21845,
	TABLE_HEADER_HEIGHT = 25,
	TABLE_HEADER_WIDTH = 592,
	TABLE_ROW_HEIGHT = 14,
	TABLE_SPACING = 10,
	TABLE_WIDTH = 330
};

// A row of the game's rankings.
struct statistics_parameters
{
	int16_t player_ranking_index; // -1 a team row
	int16_t team_ranking_index;
	bool player_is_part_of_a_team;
};

struct carnage_header_extra_data
{
	int16_t type; // a stats type, or a graph type when is_graph
	bool is_graph;
};

struct carnage_graph_extra_data
{
	int16_t type;
};

struct postgame_report_control_extra_data
{
	uint32_t cookie; // POSTGAME_REPORT_CONTROL_COOKIE
	rgb_color header_color, column_header_color, body_color;
};

struct statistics_sample;

// The columns (_stats_..._flag) and the score column's width a scoring shows.
uint32_t determine_stats_shown(int16_t scoring);
int16_t get_width_for_score_column(int16_t scoring);
// 0 always; 1 in network games and films.
bool stats_type_is_valid(int16_t type);
// Kills, damage and player kills always; score only in cattle drive; units never.
bool graph_type_is_valid(int16_t type);
// One sample's value for a team, a wrapping 16-bit sum.
int16_t value_from_time_sample(int16_t graph_type, const statistics_sample *sample, int16_t team_index);
intptr_t carnage_stats_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// Invalid types change nothing.
void set_carnage_stats_type(dialog_data *dialog, int16_t item, int16_t type);
int16_t get_carnage_stats_type(dialog_data *dialog, int16_t item);
void rebuild_postgame_player_stats_list(dialog_data *dialog, int16_t item);
void rebuild_postgame_permanent_stats_list(dialog_data *dialog, int16_t item);
// The name column's width after the last rebuild of the game's rankings.
int16_t get_ranking_name_column_width(void);
// The texts a rankings row shows in its columns (empty where it shows none).
struct ranking_row_texts
{
	char score[64], captured[64], held[64], survivors[16], kills[16], damage[16], casualties[16];
};
void get_ranking_row_texts(const statistics_parameters *row, ranking_row_texts *texts);
intptr_t carnage_header_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_carnage_header_type(dialog_data *dialog, int16_t item, int16_t type, bool is_graph);
intptr_t carnage_graph_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
int16_t get_carnage_graph_type(dialog_data *dialog, int16_t item);
void set_carnage_graph_type(dialog_data *dialog, int16_t item, int16_t type);
intptr_t postgame_report_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_postgame_report_control_colors(dialog_data *dialog, int16_t item_index, const rgb_color *header_color, const rgb_color *column_header_color,
	const rgb_color *body_color);

// The carnage report dialog: opened unless open, pausing the game; item 1 or the close call resumes it. They fill
// the world's open_postgame_carnage_report_dialog and close_postgame_carnage_report_dialog (services_dialogs.h).
void carnage_report_dialog_open(void);
void carnage_report_dialog_close(void);
void carnage_dialog_handler_proc(dialog_data *dialog, int16_t item);
void start_showing_proper_stats(dialog_data *dialog, int16_t type, bool is_graph);
// The same over other items (the endgame screen's): the rankings, the graph and their header.
struct carnage_view_items
{
	int16_t stats, graph, header;
};
void show_carnage_view(dialog_data *dialog, const carnage_view_items *items, int16_t type, bool is_graph);
// The open carnage report, none when closed.
dialog_data *get_postgame_carnage_report_dialog(void);

// ---------------------------------------------------------------- unit status, narration and snapshot

// 'STAT' the status bar's line about the selected unit; 'prol' a level's
// story scrolled up through the control; 'snap' a saved game's picture.
constexpr uint32_t PROLOGUE_CONTROL_COOKIE = 0xC0DEFACE;

enum : int16_t
{
	_status_bar_elements_sequence_up_facing_map_arrow = 0,
	_status_bar_elements_sequence_down_facing_map_arrow,
	_status_bar_elements_sequence_experience_icons,
	_status_bar_elements_sequence_pause_button,
	_status_bar_elements_sequence_help_button,
	_status_bar_elements_sequence_sketch_button,
	_status_bar_elements_sequence_eraser_button,
	_status_bar_elements_sequence_background,
	_status_bar_elements_sequence_portrait_frame,
	_status_bar_elements_sequence_colors,
	_draw_prologue_16bit_555 = 0,
	_draw_prologue_16bit_565,
	_draw_prologue_32bit
};

enum
{
	SPACE_BETWEEN_NAME_AND_TYPE = 10,
	AMMUNITION_COUNT_WIDTH = 45,
	AMMUNITION_AND_EXPERIENCE_SEPARATION = 10,
	ITEM_AND_EXPERIENCE_SEPARATION = 10,
	BATTLES_SURVIVED_AND_EXPERIENCE_SEPARATION = 10,
	EXPERIENCE_ICON_SEPARATION = 2,
	MAXIMUM_ITEM_STRING_LENGTH = 255,
	PROLOGUE_OFFSCREEN_HEIGHT = 1536,
	TEXT_TRANSPARENT_HEIGHT = 20,
	SCROLL_DONE_BUFFER = 60,
	_snapshot_valid_flag = 1,
	// The largest picture the saved-game writer stores.
	MAXIMUM_SNAPSHOT_WIDTH = 160,
	MAXIMUM_SNAPSHOT_HEIGHT = 120
};

struct status_control_data
{
	char name[MAXIMUM_ITEM_STRING_LENGTH + 1];
	char type[MAXIMUM_ITEM_STRING_LENGTH + 1];
	int16_t experience, battles_survived;
	int16_t experience_allegiance; // -1: no experience shown
	int16_t ammunition_count;
	int16_t ammunition_collection_index, ammunition_sequence_index, ammunition_shading_table_index;
	int16_t item_collection_index, item_sequence_index, item_shading_table_index;
	int16_t item_count; // negative: a percentage
	int16_t random_seed;
	int16_t collection_index; // the status-bar collection
	rgb_color color;
};

struct prologue_control_extra_data
{
	uint32_t cookie; // PROLOGUE_CONTROL_COOKIE
	const char *text; // the caller's
	int32_t text_font_index;
	rgb_color text_color;
	int32_t local_time_at_last_update;
	int16_t delay;
	int16_t text_vertical_position; // the mask row at the control's top
	int16_t maximum_vertical_position;
	int16_t transparency; // 0 .. 255
	bool done;
	bitmap_data *text_bitmap; // the rendered mask
};

struct snapshot_data
{
	int16_t flags;
	void *snapshot_data; // owned
	int16_t width, height, encoding;
};

intptr_t monster_status_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_status_data_color(dialog_data *dialog, int16_t item, const rgb_color *color);
void set_status_data_name(dialog_data *dialog, int16_t item, const char *name);
void set_status_data_type(dialog_data *dialog, int16_t item, const char *type);
void set_status_data_experience(dialog_data *dialog, int16_t item, int16_t experience, int16_t battles_survived, int16_t experience_allegiance);
void set_status_data_ammunition(dialog_data *dialog, int16_t item, int16_t ammunition_count, int16_t collection_index, int16_t sequence_index,
	int16_t shading_table_index);
void set_status_data_item(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index, int16_t shading_table_index, int16_t count);
void set_status_data_random_seed(dialog_data *dialog, int16_t item, int16_t seed);
intptr_t prologue_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
// False when the text mask cannot be made.
bool set_prologue_control_data(dialog_data *dialog, int16_t item_index, int16_t initial_delay, const rgb_color *text_color, int32_t text_font_index,
	const char *text);
void update_prologue_control(dialog_data *dialog, int16_t item_index);
bool prologue_control_done(dialog_data *dialog, int16_t item_index);
void set_prologue_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency);
intptr_t snapshot_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters);
void set_snapshot_item_tag_header(dialog_data *dialog, int16_t item, int32_t tag_index);
// A picture of 0 or beyond 160 x 120 is refused (false, no picture).
bool set_snapshot_item_data(dialog_data *dialog, int16_t item, const void *pixels, int32_t width, int32_t height, int16_t encoding);

// ---------------------------------------------------------------- registration

// Fills the world's dialog services (services_dialogs.h) with this library's procedures.
void register_dialogs_with_world(void);
