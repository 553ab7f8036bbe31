// dialogs: dialogs from dialog tags: the tag reader, creating and disposing
// dialogs and controls, and the item interface.
//
// A dialog tag ('bina') is a 12-byte header (version, control count, bounds),
// 24-byte control records and one zero-terminated text per record, all
// big-endian; a 'ditl' string list of the same name replaces the texts. The
// reader takes outside data: it checks the whole tag (counts, sizes, edges
// within MINIMUM_ and MAXIMUM_DIALOG_COORDINATE, one text per record) before
// it creates anything, and refuses a damaged tag whole.
#include "dialogs_private.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "collections.h"
#include "dialog_services.h"
#include "drawing.h"
#include "game.h"
#include "preferences.h"
#include "string_lists.h"
#include "tag_files.h"

// Holds the state the dialogs share, above all the head of the singly linked list of open dialogs.
// new_dialog fills a dialog from its tag and appends it to that list, and dispose_dialog takes it
// off again and frees it with its controls. Each dialog in turn owns a linked list of controls,
// which the item functions search by item number. A control's behaviour lies in its handler, which
// is sent a verb when the control is created, disposed of, or changes its enabled or visible
// state.
dialog_globals_data dialog_globals = {nullptr, nullptr, NONE, NONE, nullptr};

// Gate for most functions that take a dialog. It logs the failed condition and returns false
// without stopping the program, so a caller has to act on the answer itself, usually by returning
// at once.
bool dialog_is_valid(const dialog_data *dialog)
{
	if (!dialog)
	{
		log_message(VAEL_HERE, "assert: %s", "dialog");
		return false;
	}
	// new_dialog writes the cookie before it loads any controls and dispose_dialog zeroes it just
	// before freeing, so it holds for as long as handlers may be called with the dialog.
	if (dialog->cookie != DIALOG_COOKIE)
	{
		log_message(VAEL_HERE, "assert: %s", "dialog->cookie==DIALOG_COOKIE");
		return false;
	}
	return true;
}

// Gives 0 when no game exists, so a dialog opened then has 0 as its creation time.
int32_t dialog_local_time(void)
{
	return game ? game->local_time.load() : 0;
}

dialog_data *get_first_dialog(void)
{
	return dialog_globals.first_dialog;
}

// ---------------------------------------------------------------- reading the tag

namespace {

// The pointers in `texts` lead into `data`, so `data` must keep its size once they are taken, and
// a copy of the struct would still point into the original's buffer. After a successful read
// `records` and `texts` have the same length and belong together by index; after a refusal they
// may be partly filled and are not to be used.
struct decoded_dialog_tag
{
	int16_t version;
	rectangle2d bounds;
	std::vector<file_control_data> records;
	std::vector<const char *> texts; // into `data`
	std::vector<char> data;
};

// Takes eight bytes as four big-endian words in the order of rectangle2d's members. The cast
// restores the sign: 0xFFF6 becomes -10.
rectangle2d decode_rectangle(const uint8_t *p)
{
	return {int16_t(load_be16(p)), int16_t(load_be16(p + 2)), int16_t(load_be16(p + 4)), int16_t(load_be16(p + 6))};
}

// Both limits are themselves allowed. Equal edges pass, so a rectangle of zero width or height is
// accepted, while a reversed one is not.
bool edges_are_sound(const rectangle2d &r)
{
	auto inside = [](int16_t v) { return v >= MINIMUM_DIALOG_COORDINATE && v <= MAXIMUM_DIALOG_COORDINATE; };
	return inside(r.top) && inside(r.left) && inside(r.bottom) && inside(r.right) && r.top <= r.bottom && r.left <= r.right;
}

// The loader treats both failures alike and changes nothing in the dialog. They differ in what is
// reported: a refused tag gives an error message naming the damage, a failed header read gives
// none here.
enum tag_read_result
{
	_tag_read,
	_tag_header_failed, // nothing read: bounds stay
	_tag_refused // damaged: no controls
};

// Reads the whole tag into memory, then checks the header, the records and the texts in that
// order, each step running only if the earlier ones found no damage. The first damage found sets
// the message. Nothing outside `result` is changed, so the caller can give up without undoing
// anything.
tag_read_result read_dialog_tag(int32_t tag_index, tag control_list, decoded_dialog_tag &result)
{
	int32_t size = tag_file_get_header_data_size(tag_index);
	if (size < DIALOG_HEADER_SIZE) return _tag_header_failed;
	// One zero byte is added past the tag's data. The text scan stops at `size` and does not count
	// it, so a last text without its own terminator is still refused.
	result.data.resize(size_t(size) + 1, 0);
	if (!tag_file_read(tag_index, 0, size, result.data.data())) return _tag_header_failed;
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(result.data.data());

	result.version = int16_t(load_be16(bytes));
	int16_t count = int16_t(load_be16(bytes + 2));
	result.bounds = decode_rectangle(bytes + 4);
	const char *damage = nullptr;
	// The sign has to be tested before the size. A count of -1 would give 12 - 24 = -12, which is
	// not greater than any tag size, and would pass the next test. A count of 3 needs 12 + 72 = 84
	// bytes.
	if (count < 0) damage = "a negative control count";
	else if (int64_t(DIALOG_HEADER_SIZE) + int64_t(FILE_CONTROL_DATA_SIZE) * count > size) damage = "records past the tag's end";
	else if (!edges_are_sound(result.bounds)) damage = "bounds out of range";
	if (!damage)
	{
		for (int16_t index = 0; index < count && !damage; ++index)
		{
			// Records follow the header without gaps, so record 2 begins at 12 + 48 = 60. The
			// bounds take bytes 16 to 23 of the record and complete its 24 bytes.
			const uint8_t *p = bytes + DIALOG_HEADER_SIZE + FILE_CONTROL_DATA_SIZE * index;
			file_control_data record;
			record.type = load_be32(p);
			record.padding = int16_t(load_be16(p + 4));
			record.item_id = int16_t(load_be16(p + 6));
			record.bitmap_ids[0] = int16_t(load_be16(p + 8));
			record.bitmap_ids[1] = int16_t(load_be16(p + 10));
			record.flags = load_be16(p + 12);
			record.state = int16_t(load_be16(p + 14));
			record.bounds = decode_rectangle(p + 16);
			if (!edges_are_sound(record.bounds)) damage = "control bounds out of range";
			result.records.push_back(record);
		}
	}
	if (!damage)
	{
		// One zero-terminated text per record.
		const char *text = result.data.data() + DIALOG_HEADER_SIZE + FILE_CONTROL_DATA_SIZE * count;
		const char *end = result.data.data() + size;
		for (int16_t index = 0; index < count; ++index)
		{
			// After a text that ends on the tag's last byte, `text` equals `end`, and a further
			// record then counts as damage without a search. Two zeros in a row make an empty
			// text: for two records, "OK" followed by two zeros gives "OK" and "". Bytes after the
			// last needed text are ignored.
			const char *zero = text < end ? static_cast<const char *>(memchr(text, 0, size_t(end - text))) : nullptr;
			if (!zero)
			{
				damage = "a text area short of one string per record";
				break;
			}
			result.texts.push_back(text);
			text = zero + 1;
		}
	}
	if (damage)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "The dialog definition '%s' is damaged (%s).", tag_to_string(control_list), damage);
		return _tag_refused;
	}
	return _tag_read;
}

// Makes one control from a decoded or hand-built record. The text is only lent for the duration of
// the call: for a tag without a string list it lies in the decoder's buffer, which is gone once
// loading ends, so a handler that wants to keep it must copy it.
void create_control(dialog_data *dialog, const file_control_data *record, const char *text, int16_t base)
{
	control_data *control = static_cast<control_data *>(new_pointer_z(sizeof(control_data)));
	if (!control) return;
	// With base 0 the item keeps its number from the tag; with base 10 the tag's item 3 becomes
	// item 13.
	control->item_id = int16_t(base + record->item_id);
	control->flags = record->flags;
	control->state = record->state;
	control->bounds = record->bounds;
	control->keyboard_equivalent = NONE;
	control->keyboard_flag_mask = NONE;
	control->handler = find_control_handler(record->type);
	// An unknown type loses only this control. It is freed before it is linked, so the list never
	// holds a control without a handler, and the remaining records are still created.
	if (!control->handler)
	{
		log_message(VAEL_HERE, "assert: %s", "control->handler");
		dispose_pointer(control);
		return;
	}
	// The control goes to the head of the list, so the list runs opposite to the tag, with the
	// last record first. It is linked before the new verb is sent, which lets the handler already
	// find it by its item number.
	control->next = dialog->first_control;
	dialog->first_control = control;

	param_control_new_verb new_parameters = {record, text};
	intptr_t extra = send_control_verb(dialog, control, _control_new_verb, &new_parameters);
	// The record's flags are on the control only while the new verb runs. From here on the flags
	// word holds run-time state, so anything that is to last must be set after this point, as the
	// idle flag below is.
	control->flags = 0;
	control->extra_data = reinterpret_cast<void *>(extra);
	// Sent only now because the handler's data has just been stored in extra_data, which was not
	// yet there during the new verb.
	param_control_new_completion_verb completion = {control};
	send_control_verb(dialog, control, _control_new_completion_verb, &completion);
	param_control_requires_idle_time_verb idle = {};
	if (send_control_verb(dialog, control, _control_requires_idle_time_verb, &idle)) control->flags |= _control_requires_idle_time_flag;
}

// Creates the controls of a dialog tag, with item numbers base + the tag's.
void load_controls_and_bounds(dialog_data *dialog, tag control_list, int16_t base, bool set_bounds)
{
	// A tag that cannot be found ends the program, whereas one that is found but damaged only
	// leaves the dialog without these controls.
	int32_t tag_index = tag_file_open(DIALOG_GROUP_TAG, control_list);
	if (tag_index == NONE)
	{
		error_message(_error_data_missing, VAEL_HERE, "Unable to find dialog definiton '%s'.", tag_to_string(control_list));
		exit(-1);
	}
	int16_t string_list = dialog_string_list_tag_to_string_index(control_list);

	decoded_dialog_tag decoded;
	tag_read_result read = read_dialog_tag(tag_index, control_list, decoded);
	if (read != _tag_read) return;
	// Another version is logged but does not stop the loading; the records are used as they were
	// decoded.
	if (decoded.version != CURRENT_DIALOG_VERSION) log_message(VAEL_HERE, "assert: %s", "dialog_header.version==CURRENT_DIALOG_VERSION");
	if (set_bounds) dialog->bounds = decoded.bounds;
	for (size_t index = 0; index < decoded.records.size(); ++index)
	{
		const file_control_data &record = decoded.records[index];
		// Items count from 1 and list entries from 0, hence the subtraction: with base 0, item 1
		// takes entry 0. The list is looked up by item number but the tag's own texts by record
		// position, so the two agree only when the records stand in item order. A null text
		// becomes an empty string before it reaches the handler.
		const char *text = string_list != NONE ? get_string_from_list(string_list, int32_t(base) + record.item_id - 1) : decoded.texts[index];
		create_control(dialog, &record, text ? text : "", base);
	}
}

// Does not touch the dialog's list, so the caller has to unlink the control first. The handler
// gets extra_data through the dispose verb before the control itself is freed.
void dispose_control(dialog_data *dialog, control_data *control)
{
	param_control_dispose_verb dispose = {control->extra_data};
	send_control_verb(dialog, control, _control_dispose_verb, &dispose);
	dispose_pointer(control);
}

} // namespace

// ---------------------------------------------------------------- creating and disposing

// Every dialog logs where it opens, "dialog 'nesp' at <left>,<top>
// <width>x<height>" in screen pixels, which scripted players wait on and aim at.
// The line comes when the dialog is first offered an action, not when it is
// made: a click sent before the program looks at its input again could find a
// full action queue and be lost, while one sent after the line is queued.
// Each click that lands on a control is logged too, "dialog 'nesp' press
// <item>": a script clicks again when its click did not arrive, and types into
// a field only once the field's click has.
bool dialog_logging_is_on(void)
{
	return poweruser_debug.log_dialogs > 0;
}

void log_dialog_opening_once(dialog_data *dialog)
{
	if (!(dialog->private_flags & _dialog_opening_is_to_be_logged_flag)) return;
	// Clearing the flag is what limits the line to one per dialog. For bounds with top 40, left
	// 100, bottom 280 and right 420 it reads "at 100,40 320x240".
	dialog->private_flags &= uint16_t(~_dialog_opening_is_to_be_logged_flag);
	log_message(nullptr, 0, "dialog '%s' at %d,%d %dx%d", tag_to_string(dialog->control_list_tag), int(dialog->bounds.left),
		int(dialog->bounds.top), int(dialog->bounds.right - dialog->bounds.left), int(dialog->bounds.bottom - dialog->bounds.top));
}

// Returns a dialog that is already on the open list and marked for redrawing, and that the caller
// must end with dispose_dialog. Null comes back only when memory for it cannot be had; a damaged
// tag still gives a dialog, but one without controls.
dialog_data *new_dialog(tag control_list, dialog_handler_proc handler, dialog_inhibition_proc inhibitor, int16_t sleep_time,
	uint16_t flags)
{
	dialog_data *dialog = static_cast<dialog_data *>(new_pointer_z(sizeof(dialog_data)));
	if (!dialog) return nullptr;
	dialog->private_flags = (flags & _dialog_is_initially_invisible_flag) ? 0 : _dialog_is_visible_flag;
	dialog->background_collection_index =
		(flags & _dialog_has_no_background_flag) ? int16_t(NONE) : get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	dialog->background_sequence_index = _dialog_elements_sequence_dialog_background;
	dialog->text_color = {0xEF00, 0x9200, 0x0E00, 0};
	dialog->cookie = DIALOG_COOKIE;
	dialog->dialog_handler = handler;
	dialog->dialog_inhibitor = inhibitor;
	dialog->text_target_item = dialog->item_inside = dialog->item_clicked = NONE;
	dialog->default_item = dialog->cancel_item = NONE;
	dialog->flags = flags;
	dialog->control_list_tag = control_list;
	dialog->sleep_time = dialog->slept_ticks = sleep_time;
	dialog->ticks_at_creation = dialog_local_time();
	dialog->dirty_bounds = EMPTY_DIRTY_BOUNDS;

	// Loading sends verbs to control handlers with this dialog, so the cookie and the item fields
	// have to be set beforehand; find_control, for one, refuses a dialog without its cookie. The
	// tag's bounds are stored here too, which the centring below needs.
	load_controls_and_bounds(dialog, control_list, 0, true);

	if (flags & _dialog_is_centered_flag)
	{
		// Both rectangles are first moved to 0,0, so only their sizes matter: bounds of
		// 50,60,250,360 become 0,0,200,300. The centred position is thus relative to the game
		// screen's corner, and any offset of that screen in the window is left out.
		rectangle2d source = offset_rectangle(dialog->bounds, -dialog->bounds.left, -dialog->bounds.top);
		rectangle2d screen;
		get_game_screen_bounds(&screen);
		screen = offset_rectangle(screen, -screen.left, -screen.top);
		adjust_rectangle2d(&screen, &source, &dialog->bounds, _adjust_rectangle_center);
	}
	handle_tab(dialog, true);
	// The setting is read once, at creation, so switching it later does not change the flags of
	// dialogs already open.
	if (dialog_logging_is_on()) dialog->private_flags |= _dialog_opening_is_to_be_logged_flag | _dialog_logs_its_presses_flag;

	// Walking a pointer to the link handles the empty list like any other. New dialogs go to the
	// end, so get_first_dialog returns the oldest one still open.
	dialog_data **link = &dialog_globals.first_dialog;
	while (*link) link = &(*link)->next;
	*link = dialog;

	set_dialog_dirty(dialog);
	dialog->must_be_redrawn = true;
	return dialog;
}

// Accepts null and does nothing then. Otherwise the dialog leaves the shared list first, then its
// controls and bitmap are released, and the pointer is invalid on return.
void dispose_dialog(dialog_data *dialog)
{
	if (!dialog) return;
	// Copied now because the area is invalidated only at the end, when the dialog has been freed
	// and can no longer be asked for its bounds.
	rectangle2d bounds = dialog->bounds;
	dialog_is_valid(dialog);
	dialog_data **link = &dialog_globals.first_dialog;
	while (*link && *link != dialog) link = &(*link)->next;
	if (*link) *link = dialog->next;
	else log_message(VAEL_HERE, "halt");
	// Without this the shared modal pointer would go on pointing at freed memory.
	if (dialog_globals.the_modal_dialog == dialog) dialog_globals.the_modal_dialog = nullptr;
	if (dialog->internal_bitmap) dispose_pointer(dialog->internal_bitmap);
	// Each control leaves the list before its dispose verb, so that its handler never finds freed ones.
	while (control_data *control = dialog->first_control)
	{
		dialog->first_control = control->next;
		dispose_control(dialog, control);
	}
	// Cleared only after the controls are gone, so that their dispose handlers can still use
	// functions that check the dialog.
	dialog->cookie = 0;
	dispose_pointer(dialog);
	invalidate_rectangle_in_dialogs(&bounds);
}

void close_all_dialogs(void)
{
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog;)
	{
		// The successor is fetched before the disposal, which frees the memory holding the link.
		dialog_data *next = dialog->next;
		char text[320];
		snprintf(text, sizeof(text),
			"dialog @%p is still open so i'm closing it!!!!!!! (#%d,#%d,#%d,#%d) (that's really bad, somebody's going to go looking for it "
			"and it won't be there and KRELMMMM!!!!;g;",
			static_cast<void *>(dialog), dialog->bounds.left, dialog->bounds.top, dialog->bounds.right, dialog->bounds.bottom);
		log_message(VAEL_HERE, "vpause: %s", text);
		dispose_dialog(dialog);
		dialog = next;
	}
}

void new_unpressed_control(dialog_data *dialog, tag type, int16_t item_id, const rectangle2d *bounds, const char *text)
{
	if (!dialog_is_valid(dialog)) return;
	// Fields not set here stay zero, including the flags, the state and both bitmap numbers, so
	// the control is created as if its tag record held zeros there.
	file_control_data record = {};
	record.type = type;
	record.item_id = item_id;
	record.bounds = *bounds;
	create_control(dialog, &record, text ? text : "", 0);
	// Has to follow the creation, because create_control clears the flags on its way. If the type
	// had no handler there is no control to mark, and a second assertion is logged.
	mark_control_as_hardcoded(dialog, item_id);
}

void append_ditl(dialog_data *dialog, tag control_list)
{
	if (!dialog_is_valid(dialog)) return;
	// The number of existing items serves as the base: in a dialog of 10 items the tag's item 1
	// becomes 11. This presumes items numbered from 1 without gaps, as otherwise new numbers could
	// meet existing ones. The dialog keeps its own bounds.
	load_controls_and_bounds(dialog, control_list, get_dialog_item_count(dialog), false);
	set_dialog_dirty(dialog);
}

// The counterpart of append_ditl: given the item count from before the append, it removes what was
// added. With 10, items 1 to 10 stay and 11 onwards are disposed of, wherever they stand in the
// list.
void shorten_ditl(dialog_data *dialog, int16_t last_item_id)
{
	if (!dialog_is_valid(dialog)) return;
	// After a removal `link` stays where it is, since it already leads to the next control;
	// advancing it then would skip one.
	for (control_data **link = &dialog->first_control; *link;)
	{
		control_data *control = *link;
		if (control->item_id > last_item_id)
		{
			*link = control->next;
			dispose_control(dialog, control);
		}
		else
		{
			link = &control->next;
		}
	}
	set_dialog_dirty(dialog);
}

// Item numbers in the query dialog's tag, 1 to 4. vCANCEL must stay the highest, because the loop
// below treats larger numbers as no answer.
enum
{
	vTEXT = 1,
	vQDX,
	vANTICLUMP,
	vCANCEL
};

int16_t vqdx_query_dialog(const char *text)
{
	dialog_data *dialog = new_dialog(VQDX_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return 0;
	set_bitmap_dialog_static_item_text(dialog, vTEXT, text);
	set_default_dialog_item(dialog, vANTICLUMP);
	set_dialog_cancel_item(dialog, vCANCEL);
	int16_t item;
	// Items above 4 do not end the question. Cancel and NONE both return 0, while the others
	// return their own number, so vANTICLUMP gives 3.
	do
	{
		item = modal_dialog(dialog);
	} while (item > vCANCEL);
	dispose_dialog(dialog);
	return item == vCANCEL || item == NONE ? 0 : item;
}

// ---------------------------------------------------------------- items

control_data *find_control(dialog_data *dialog, int16_t item)
{
	if (!dialog_is_valid(dialog)) return nullptr;
	// The search runs from the front and takes the first match. Should two controls share a
	// number, the one nearer the head is found, which after loading is the one created later.
	for (control_data *control = dialog->first_control; control; control = control->next)
	{
		if (control->item_id == item) return control;
	}
	return nullptr;
}

// find_control with the "control" assertion of the item functions.
static control_data *find_control_asserted(dialog_data *dialog, int16_t item)
{
	// Only adds the log line; the result can still be null, so callers test it.
	control_data *control = find_control(dialog, item);
	if (!control) log_message(VAEL_HERE, "assert: %s", "control");
	return control;
}

control_data *get_first_dialog_control(dialog_data *dialog)
{
	return dialog_is_valid(dialog) ? dialog->first_control : nullptr;
}

int16_t get_dialog_item_count(dialog_data *dialog)
{
	// Stays 0 for an invalid dialog, as the first control is then null.
	int16_t count = 0;
	for (control_data *control = get_first_dialog_control(dialog); control; control = control->next) ++count;
	return count;
}

void get_dialog_item_bounds(dialog_data *dialog, int16_t item, rectangle2d *bounds)
{
	// The bounds are relative to the dialog's corner. When the item does not exist the caller's
	// rectangle is left unchanged.
	if (control_data *control = find_control_asserted(dialog, item)) *bounds = control->bounds;
}

void set_dialog_item_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds)
{
	control_data *control = find_control_asserted(dialog, item);
	if (!control) return;
	// The old area is worked out before the bounds are overwritten, and both areas are then
	// invalidated, the old one to remove the control and the new one to show it. Control bounds
	// become screen bounds by adding the dialog's corner: left 10, top 20 in a dialog at left 100,
	// top 50 is left 110, top 70.
	rectangle2d old_bounds = offset_rectangle(control->bounds, dialog->bounds.left, dialog->bounds.top);
	control->bounds = *bounds;
	rectangle2d new_bounds = offset_rectangle(*bounds, dialog->bounds.left, dialog->bounds.top);
	invalidate_rectangle_from_dialog(dialog, &old_bounds);
	invalidate_rectangle_from_dialog(dialog, &new_bounds);
}

void set_dialog_item_bounds_hard(dialog_data *dialog, int16_t item, const rectangle2d *bounds)
{
	set_dialog_item_bounds(dialog, item, bounds);
	mark_control_as_hardcoded(dialog, item);
}

void mark_control_as_hardcoded(dialog_data *dialog, int16_t item)
{
	if (control_data *control = find_control_asserted(dialog, item)) control->flags |= _control_has_hardcoded_modifications_flag;
}

// The front is the head of the list, which find_control also searches first. Moving C in the list
// A, B, C gives C, A, B, and the other controls keep their order.
void make_control_frontmost(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control_asserted(dialog, item);
	if (!control) return;
	// The walk needs no end test, because the control was just found in this same list.
	control_data **link = &dialog->first_control;
	while (*link != control) link = &(*link)->next;
	*link = control->next;
	control->next = dialog->first_control;
	dialog->first_control = control;
}

bool bitmap_get_item_enabled(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control(dialog, item);
	// A missing item counts as disabled. Only the flag is looked at, so an invisible control can
	// still be reported as enabled.
	return control && !(control->flags & _control_is_disabled_flag);
}

bool bitmap_get_item_visible(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control(dialog, item);
	return control && !(control->flags & _control_invisible_flag);
}

namespace {

// Sets or clears a control's disabled or invisible flag; false when it already was so. A control that
// stops responding while the mouse is held on it ends the tracking, shown unpressed.
bool change_control_flag(dialog_data *dialog, control_data *control, uint16_t flag, bool set)
{
	// The false return lets the callers leave out the verb and the redraw when nothing changed, so
	// setting the same state repeatedly costs nothing more.
	if (((control->flags & flag) != 0) == set) return false;
	if (!set)
	{
		control->flags &= uint16_t(~flag);
		return true;
	}
	control->flags |= flag;
	// Only setting a flag can take a control out of use, so the tracking is ended on this path
	// alone. item_inside and item_clicked are reset together, leaving no half-finished press
	// behind.
	if (dialog->item_inside == control->item_id)
	{
		dialog->item_inside = dialog->item_clicked = NONE;
		dialog->delay = 0;
		control->state = _control_unpressed;
		set_dialog_item_dirty(dialog, control->item_id);
	}
	return true;
}

} // namespace

void bitmap_set_item_enabled(dialog_data *dialog, int16_t item, bool enabled)
{
	control_data *control = find_control(dialog, item);
	if (!control)
	{
		char text[48];
		snprintf(text, sizeof(text), "Item %d doesn't exist", item);
		log_message(VAEL_HERE, "vwarn: %s - %s", text, "0");
		return;
	}
	// The flag means disabled, so the argument is inverted: enabling clears it.
	if (!change_control_flag(dialog, control, _control_is_disabled_flag, !enabled)) return;
	// The verb carries the enabled and the visible state together, and -1 stands in the place of
	// the one that is not changing. bitmap_set_item_visible fills them the other way round.
	param_control_accept_new_state_verb state = {int16_t(enabled), -1};
	send_control_verb(dialog, control, _control_accept_new_state_verb, &state);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_item_visible(dialog_data *dialog, int16_t item, bool visible)
{
	control_data *control = find_control(dialog, item);
	// A missing item is passed over silently here, unlike in bitmap_set_item_enabled, which logs a
	// warning.
	if (!control || !change_control_flag(dialog, control, _control_invisible_flag, !visible)) return;
	param_control_accept_new_state_verb state = {-1, int16_t(visible)};
	send_control_verb(dialog, control, _control_accept_new_state_verb, &state);
	set_dialog_item_dirty(dialog, item);
	// For the control that is the text target the whole dialog is marked dirty; for any other, its
	// own rectangle on the screen is enough.
	if (dialog->text_target_item == item)
	{
		set_dialog_dirty(dialog);
	}
	else
	{
		rectangle2d bounds = offset_rectangle(control->bounds, dialog->bounds.left, dialog->bounds.top);
		invalidate_rectangle_from_dialog(dialog, &bounds);
	}
}

void set_dialog_item_keyboard_equivalent(dialog_data *dialog, int16_t item, int16_t ascii_code, int16_t modifier_bit)
{
	control_data *control = find_control_asserted(dialog, item);
	if (!control) return;
	// create_control sets both fields to NONE, so a control has no key until this is called.
	control->keyboard_equivalent = ascii_code;
	control->keyboard_flag_mask = modifier_bit;
}

void get_dialog_bounds(dialog_data *dialog, rectangle2d *bounds)
{
	if (dialog_is_valid(dialog)) *bounds = dialog->bounds;
}

void move_dialog(dialog_data *dialog, const rectangle2d *new_bounds)
{
	if (!dialog_is_valid(dialog)) return;
	// Controls store their bounds relative to the dialog, so they move along without being
	// touched.
	dialog->bounds = *new_bounds;
	set_dialog_dirty(dialog);
}

void set_dialog_visible(dialog_data *dialog, bool visible)
{
	if (!dialog_is_valid(dialog)) return;
	if (visible)
	{
		dialog->private_flags |= _dialog_is_visible_flag;
		set_dialog_dirty(dialog);
	}
	else
	{
		dialog->private_flags &= uint16_t(~_dialog_is_visible_flag);
	}
}

void set_dialog_background(dialog_data *dialog, int16_t collection_index, int16_t sequence_index)
{
	if (!dialog_is_valid(dialog)) return;
	// NONE as the collection is what new_dialog stores for a dialog without a background.
	dialog->background_collection_index = collection_index;
	dialog->background_sequence_index = sequence_index;
}

void set_dialog_background_color(dialog_data *dialog, const rgb_color *color)
{
	if (!dialog_is_valid(dialog)) return;
	dialog->background_color = *color;
	set_dialog_dirty(dialog);
	// The flag tells a colour that was set from the field's initial contents, so any colour, black
	// included, can be chosen.
	dialog->private_flags |= _dialog_background_color_valid_flag;
}

void set_dialog_item_transparency(dialog_data *dialog, uint16_t transparency)
{
	if (!dialog_is_valid(dialog)) return;
	dialog->item_transparency = transparency;
	set_dialog_dirty(dialog);
}

void set_dialog_transparency(dialog_data *dialog, uint16_t transparency)
{
	if (!dialog_is_valid(dialog)) return;
	// Missing the transparent flag is only logged; the value is stored all the same.
	if (!(dialog->flags & _dialog_is_transparent_flag)) log_message(VAEL_HERE, "assert: %s", "dialog->flags&_dialog_is_transparent_flag");
	dialog->transparency = transparency;
	set_dialog_dirty(dialog);
}

void get_dialog_color(rgb_color *color, int16_t index)
{
	*color = white;
	int16_t collection = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	// Without the collection the caller keeps the white stored above, so the colour is defined in
	// this case too.
	if (collection == NONE) return;
	get_rgb_color_from_sequence(collection, _dialog_elements_colors, index, color);
}

int16_t get_dialog_sound_list_index(dialog_data *dialog)
{
	// An invalid dialog gives 0 here, not NONE.
	return dialog_is_valid(dialog) ? dialog->sound_list_index : int16_t(0);
}
