// dialog_drawing: dirty rectangles and drawing the dialogs.
//
// Nothing is drawn that has not changed: each dialog keeps a dirty screen
// rectangle, each control a dirty mark. Invalidating a rectangle in a dialog
// grows it, inside that dialog, to a fixed point over every visible control
// that overlaps it (those are drawn again over the fresh background), and
// hands the grown rectangle on to the newer dialogs above. Transparent
// dialogs are the exception: redrawn whole every frame unless one is modal.
#include "dialogs_private.h"

#include <algorithm>
#include <iterator>

#include "collections.h"
#include "dialog_services.h"
#include "drawing.h"
#include "preferences.h"

namespace {

// Field offsets in this struct are handed to the ini reader through `offsetof`, so the entry table
// in debug_control_bounds must follow a change of its fields.
struct ui_preferences_data
{
	int32_t DebugControlBounds;
};

// State kept for the whole run: once `preferences_read` is set, debug_control_bounds answers from
// the cached value and does not open the file again.
struct dialog_drawing_globals_data
{
	bool preferences_read;
	ui_preferences_data ui_preferences;
};

dialog_drawing_globals_data dialog_drawing_globals = {false, {0}};

// "UI" / "DebugControlBounds" of poweruser.txt, read on the first drawing of a control.
bool debug_control_bounds(void)
{
	dialog_drawing_globals_data &g = dialog_drawing_globals;
	if (!g.preferences_read)
	{
		// The mark is set before the read, so a failed read is not tried again at the next
		// control; the defaults then stand until exit.
		g.preferences_read = true;
		static const ini_entry entries[] = {
			{"DebugControlBounds", ini_bool, offsetof(ui_preferences_data, DebugControlBounds)},
			{nullptr, 0, 0},
		};
		ui_preferences_data defaults = {0};
		ini_section section = {"UI", nullptr, nullptr, entries, &g.ui_preferences, &defaults};
		g.ui_preferences = defaults;
		if (!inifile_readsec(&section)) g.ui_preferences = defaults;
	}
	return g.ui_preferences.DebugControlBounds != 0;
}

// Invalidates a screen rectangle in one dialog, widening it by what the dialog grew.
void invalidate_in_dialog(dialog_data *dialog, rectangle2d *bounds)
{
	// `bounds` is in screen coordinates, while the controls' bounds count from the dialog's top
	// left corner. The new dirt is therefore gathered in screen terms, shifted by the dialog's
	// origin for the control loop, and shifted back at the end.
	rectangle2d clipped;
	if (!rectangles_overlap(*bounds, dialog->bounds)) return;
	union_rectangles2d(bounds, &dialog->bounds, &clipped);
	grow_rectangle(dialog->dirty_bounds, clipped);

	rectangle2d dirty = offset_rectangle(dialog->dirty_bounds, -dialog->bounds.left, -dialog->bounds.top);
	// Passes repeat because a control taken late can widen the area over one already skipped. Take
	// dirt spanning x 0 to 10, with control B (15 to 30) listed before A (5 to 20): the first pass
	// skips B, takes A and widens to 20, the second takes B and widens to 30, the third changes
	// nothing and ends the loop.
	for (bool changed = true; changed;)
	{
		changed = false;
		for (control_data *control = dialog->first_control; control; control = control->next)
		{
			if (!control_is_visible(control)) continue;
			// Dirty without the background mark means the control is already counted in the dirty
			// area. Skipping it lets a control be taken at most once per call, which is what makes
			// the outer loop end.
			if ((control->flags & _control_dirty_flag) && !(control->flags & _control_background_dirty_flag)) continue;
			if (!rectangles_overlap(control->bounds, dirty)) continue;
			control->flags |= _control_dirty_flag;
			// The background under this control will be painted as part of the dialog's dirty
			// rectangle, so the control must not paint it a second time by itself;
			// draw_dialog_controls reads this mark for that.
			control->flags &= uint16_t(~_control_background_dirty_flag);
			grow_rectangle(dirty, control->bounds);
			changed = true;
		}
	}
	dialog->dirty_bounds = offset_rectangle(dirty, dialog->bounds.left, dialog->bounds.top);
	// The caller's rectangle is widened too, because a control redrawn here may reach under a
	// newer dialog that the original rectangle did not touch.
	grow_rectangle(*bounds, dialog->dirty_bounds);
}

// Sends the draw verb to a visible control, then clears both dirty marks. A hidden control gets no
// verb, and comes here just for its debug frame, from draw_dialog_controls.
void draw_one_control(bitmap_data *destination, dialog_data *dialog, control_data *control, int16_t draw_flags)
{
	if (control_is_visible(control))
	{
		param_control_draw_verb draw = {destination, draw_flags};
		send_control_verb(dialog, control, _control_draw_verb, &draw);
	}
	if (debug_control_bounds())
	{
		rgb_color color = (control->flags & _control_has_hardcoded_modifications_flag) ? red : green;
		// Hidden controls are framed at half brightness, so that they can be told from visible
		// ones in the debug view.
		if (!control_is_visible(control))
		{
			color.red = uint16_t(color.red / 2);
			color.green = uint16_t(color.green / 2);
			color.blue = uint16_t(color.blue / 2);
		}
		frame_rectangle_clipped(destination, &color, &control->bounds, nullptr, 0, nullptr);
	}
	control->flags &= uint16_t(~(_control_dirty_flag | _control_background_dirty_flag));
}

// Draws the dirty controls in list order but holds back the one with the focus, which is drawn
// last and so lies over neighbours it overlaps. A control still carrying the background mark first
// gets the dialog's background repainted under its own bounds; the others rely on the caller
// having painted it.
void draw_dialog_controls(bitmap_data *destination, dialog_data *dialog)
{
	control_data *focused = nullptr;
	for (control_data *control = dialog->first_control; control; control = control->next)
	{
		if (!control_is_visible(control))
		{
			if (debug_control_bounds()) draw_one_control(destination, dialog, control, 0);
			continue;
		}
		if (!(control->flags & _control_dirty_flag)) continue;
		if (control->item_id == dialog->text_target_item)
		{
			focused = control;
			continue;
		}
		if (control->flags & _control_background_dirty_flag) draw_dialog_background(destination, dialog, &control->bounds);
		draw_one_control(destination, dialog, control, 0);
	}
	if (focused)
	{
		if (focused->flags & _control_background_dirty_flag) draw_dialog_background(destination, dialog, &focused->bounds);
		draw_one_control(destination, dialog, focused, _control_focused_draw_flag);
	}
}

// The dialog's own picture, made at its size in `encoding` when it has none.
bitmap_data *dialog_picture(dialog_data *dialog, int16_t encoding)
{
	int16_t width = int16_t(dialog->bounds.right - dialog->bounds.left);
	int16_t height = int16_t(dialog->bounds.bottom - dialog->bounds.top);
	bitmap_data *picture = dialog->internal_bitmap;
	// A picture is reused only while its width, height and encoding all match. After a resize or a
	// change of encoding the old one is freed, and the dialog is marked dirty as a whole because
	// the new picture holds none of the earlier drawing.
	if (picture && (picture->width != width || picture->height != height || picture->encoding != encoding))
	{
		dispose_pointer(picture);
		picture = dialog->internal_bitmap = nullptr;
		set_dialog_dirty(dialog);
	}
	// An empty dialog gets no picture, and an allocation can fail, so callers must be ready for a
	// null result.
	if (!picture && width > 0 && height > 0)
	{
		picture = dialog->internal_bitmap = new_bitmap(width, height, 0, encoding, 0);
		if (picture)
		{
			for (int16_t y = 0; y < height; ++y) memset(picture->row_addresses[y], 0, size_t(picture->bytes_per_row));
		}
	}
	return picture;
}

// Into the dialog's own picture (cleared first when the dialog is transparent).
void draw_dialog_into_picture(dialog_data *dialog, int16_t encoding)
{
	bitmap_data *picture = dialog_picture(dialog, encoding);
	if (!picture) return;
	if (dialog->flags & _dialog_is_transparent_flag)
	{
		for (int16_t y = 0; y < picture->height; ++y) memset(picture->row_addresses[y], 0, size_t(picture->bytes_per_row));
	}
	draw_dialog_into_bitmap(picture, dialog);
}

void copy_picture_to_screen(bitmap_data *screen, dialog_data *dialog, uint16_t transparency)
{
	point2d origin = {dialog->bounds.left, dialog->bounds.top};
	rectangle2d clip = dialog->bounds;
	copy_bitmap(screen, &origin, dialog->internal_bitmap, &clip, nullptr, transparency,
		transparency ? get_transparency_table(_transparency_normal) : nullptr);
}

// `screen` seen as the dialog's rectangle (the dialog lies at or right of and below the screen's corner).
void draw_dialog_into_screen_view(bitmap_data *screen, dialog_data *dialog)
{
	// The view is cut at the screen's right and bottom edges: a dialog 100 wide at left 600 on a
	// screen 640 wide gives min(100, 40) = 40 columns. The left and top must not be negative here,
	// since they index the rows below; render_dialogs sends such dialogs through a picture
	// instead.
	int16_t width = int16_t(std::min<int32_t>(dialog->bounds.right - dialog->bounds.left, screen->width - dialog->bounds.left));
	int16_t height = int16_t(std::min<int32_t>(dialog->bounds.bottom - dialog->bounds.top, screen->height - dialog->bounds.top));
	if (width <= 0 || height <= 0)
	{
		// Nothing of it is on the screen: forget what was to draw.
		dialog->dirty_bounds = EMPTY_DIRTY_BOUNDS;
		dialog->private_flags &= uint16_t(~_dialog_has_dirty_background_controls_flag);
		return;
	}
	bitmap_data *view = static_cast<bitmap_data *>(new_pointer(sizeof_bitmap_record(height, 0)));
	// The dirty marks are left alone on this path, so a later render_dialogs tries the dialog
	// again.
	if (!view) return;
	// The view borrows the screen's format fields and gets its own size and row table; no pixels
	// are copied.
	memcpy(view, screen, offsetof(bitmap_data, row_addresses));
	view->width = width;
	view->height = height;
	// The flags start at zero so that the changed bit, tested after drawing, tells of this drawing
	// alone and not of an earlier one on the screen.
	view->flags = 0;
	view->width_bits = view->height_bits = 0;
	size_t pixel = size_t(1) << screen->pixel_upshift;
	// Each row pointer is the screen's row moved right by the dialog's left edge in bytes. With
	// `pixel_upshift` 1 a pixel is 2 bytes, so a left edge of 100 moves the pointer by 200.
	for (int16_t y = 0; y < height; ++y) view->row_addresses[y] = screen->row_addresses[dialog->bounds.top + y] + pixel * size_t(dialog->bounds.left);
	draw_dialog_into_bitmap(view, dialog);
	if (view->flags & _bitmap_changed_flag) screen->flags |= _bitmap_changed_flag;
	// This frees the record and its row pointers; the pixels they point at belong to the screen.
	dispose_pointer(view);
}

} // namespace

// ---------------------------------------------------------------- invalidation

void invalidate_rectangle_from_dialog(dialog_data *dialog, rectangle2d *bounds)
{
	// The walk goes from the given dialog to the later ones and never back, and `bounds` is both
	// input and output: what one dialog adds to it is seen by the next. Hidden dialogs neither
	// gather dirt nor widen the rectangle.
	for (dialog_data *d = dialog; d; d = d->next)
	{
		if (dialog_is_visible(d)) invalidate_in_dialog(d, bounds);
	}
}

void invalidate_rectangle_in_dialogs(const rectangle2d *bounds)
{
	// The walk widens the rectangle it is given, so it works on a copy and the caller's stays as
	// it was.
	rectangle2d grown = *bounds;
	invalidate_rectangle_from_dialog(dialog_globals.first_dialog, &grown);
}

void set_dialog_dirty(dialog_data *dialog)
{
	if (!dialog_is_valid(dialog)) return;
	// Old dirt is dropped first, as the whole dialog is about to replace it. For a hidden dialog
	// the area then stays empty, because invalidate_rectangle_from_dialog passes it over, though
	// visible dialogs after it still receive the rectangle.
	dialog->dirty_bounds = EMPTY_DIRTY_BOUNDS;
	dialog->private_flags &= uint16_t(~_dialog_has_dirty_background_controls_flag);
	rectangle2d bounds = dialog->bounds;
	invalidate_rectangle_from_dialog(dialog, &bounds);
}

void set_all_dialogs_dirty(void)
{
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog; dialog = dialog->next) set_dialog_dirty(dialog);
}

void set_dialog_item_dirty(dialog_data *dialog, int16_t item)
{
	control_data *control = find_control(dialog, item);
	if (!control)
	{
		log_message(VAEL_HERE, "assert: %s", "control");
		return;
	}
	// The marks are set even while the dialog is hidden, so the change is not forgotten. In a
	// visible dialog the invalidation that follows normally turns the control's own background
	// mark into part of the dialog's dirty rectangle.
	dialog->private_flags |= _dialog_has_dirty_background_controls_flag;
	control->flags |= _control_dirty_flag | _control_background_dirty_flag;
	if (dialog_is_visible(dialog))
	{
		rectangle2d bounds = offset_rectangle(control->bounds, dialog->bounds.left, dialog->bounds.top);
		invalidate_rectangle_from_dialog(dialog, &bounds);
	}
}

bool dialog_exists_in_rectangle(const rectangle2d *bounds)
{
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog; dialog = dialog->next)
	{
		if (dialog_is_visible(dialog) && rectangles_overlap(dialog->bounds, *bounds)) return true;
	}
	return false;
}

// Reports whether a visible dialog needs drawing, by the same tests as render_dialogs, but clears
// nothing. The rectangle returned covers the whole bounds of the dialogs concerned, not just their
// dirty parts.
bool dialogs_are_dirty(rectangle2d *dirty_bounds, bool *erase_to_black)
{
	*erase_to_black = false;
	*dirty_bounds = EMPTY_DIRTY_BOUNDS;
	bool any = false;
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog; dialog = dialog->next)
	{
		if (!dialog_is_visible(dialog)) continue;
		bool needs = (dialog->private_flags & _dialog_has_dirty_background_controls_flag) || !rectangle_is_empty(dialog->dirty_bounds) ||
			(!dialog_globals.the_modal_dialog && (dialog->flags & _dialog_is_transparent_flag));
		if (needs)
		{
			grow_rectangle(*dirty_bounds, dialog->bounds);
			any = true;
		}
		// This stands outside the `needs` test: a visible dialog with a black backdrop asks for
		// the erase even when it has nothing to redraw itself.
		if (dialog->flags & _dialog_draws_black_backdrop_flag) *erase_to_black = true;
	}
	return any;
}

void idle_dialogs(void)
{
	auto idle = [](dialog_data *dialog) {
		for (control_data *control = dialog->first_control; control;)
		{
			// The next link is read before the verb is sent, so the walk does not depend on what
			// the handler does to the list link of this control.
			control_data *next = control->next;
			if (control->flags & _control_requires_idle_time_flag)
			{
				param_control_idle_verb parameters = {};
				// A nonzero answer to the idle verb means the control's look has changed, and
				// marks it for drawing.
				if (send_control_verb(dialog, control, _control_idle_verb, &parameters)) set_dialog_item_dirty(dialog, control->item_id);
			}
			control = next;
		}
	};
	// While a modal dialog is up, the controls of the other dialogs get no idle time.
	if (dialog_globals.the_modal_dialog)
	{
		idle(dialog_globals.the_modal_dialog);
		return;
	}
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog; dialog = dialog->next) idle(dialog);
}

// ---------------------------------------------------------------- drawing

bool render_dialogs(bitmap_data *screen)
{
	// Draws in list order, so that later dialogs land on top of earlier ones. With the software
	// rasterizer and a screen, the pixels go to that screen; otherwise each dialog is drawn into
	// its own picture, which get_dialog_to_rasterize then hands out.
	bool drawn = false;
	bool software = get_rasterizer_code() == _rasterizer_software;
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog; dialog = dialog->next)
	{
		if (!dialog_is_visible(dialog)) continue;
		// This must come before the dirty test below, which would otherwise skip a transparent
		// dialog that has not changed.
		if (!dialog_globals.the_modal_dialog && (dialog->flags & _dialog_is_transparent_flag)) set_dialog_dirty(dialog);
		if (rectangle_is_empty(dialog->dirty_bounds) && !(dialog->private_flags & _dialog_has_dirty_background_controls_flag)) continue;
		if ((dialog->flags & _dialog_erases_screen_flag) && screen)
		{
			rectangle2d bounds;
			get_game_screen_bounds(&bounds);
			fill_rectangle_clipped(screen, &black, &bounds, nullptr, 0, nullptr);
			// The erase happens once: the flag is cleared here and stays set as long as no screen
			// is given.
			dialog->flags &= uint16_t(~_dialog_erases_screen_flag);
		}
		if (!software || !screen)
		{
			draw_dialog_into_picture(dialog, get_dialog_screen_encoding());
		}
		else
		{
			bool blended = (get_dialog_game_preferences_flags() & _game_pref_use_transparency_flag) &&
				(is_control_bar(dialog) || is_status_bar(dialog));
			// Past the screen's left or top edge a view cannot start at the dialog's corner: its picture is copied clipped.
			bool off_corner = dialog->bounds.left < 0 || dialog->bounds.top < 0;
			if (blended || off_corner)
			{
				draw_dialog_into_picture(dialog, screen->encoding);
				if (dialog->internal_bitmap) copy_picture_to_screen(screen, dialog, blended ? 45875 : 0);
			}
			else
			{
				draw_dialog_into_screen_view(screen, dialog);
			}
		}
		drawn = true;
	}
	return drawn;
}

void draw_dialog_background(bitmap_data *destination, dialog_data *dialog, const rectangle2d *clip)
{
	int16_t width = int16_t(dialog->bounds.right - dialog->bounds.left);
	int16_t height = int16_t(dialog->bounds.bottom - dialog->bounds.top);
	if (dialog->background_collection_index != NONE)
	{
		// At exactly 640 by 480 the clip area is made black before the tiles are laid, so places
		// the art leaves open show black and not old pixels.
		if (width == 640 && height == 480) fill_rectangle_clipped(destination, &black, clip, nullptr, 0, nullptr);
		// The fields run top, left, bottom, right. The whole dialog fixes where the tiles fall and
		// `clip` limits what is painted, so a partial redraw lines up with what is already there.
		rectangle2d whole = {0, 0, height, width};
		bool baie_background = dialog->background_sequence_index == _dialog_elements_sequence_dialog_background &&
			dialog->background_collection_index == get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
		if (!baie_background)
		{
			tile_and_bevel_rectangle(destination, dialog->background_collection_index, dialog->background_sequence_index, -1, &whole, clip,
				nullptr, 0, _transparency_normal, nullptr);
		}
		else
		{
			// The dialog background of 'baie' is laid piece by piece, centre, bevels, then corners, so that
			// the corners lie over the bevels' last tiles.
			static const int16_t order[NUMBER_OF_TILE_RECTANGLE_STATES] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
			for (int16_t state : order)
			{
				// A state left at NONE in this table is not drawn, so each call lays the one piece
				// named by `state`.
				int16_t only[NUMBER_OF_TILE_RECTANGLE_STATES];
				std::fill(std::begin(only), std::end(only), int16_t(NONE));
				only[state] = state;
				tile_and_bevel_rectangle(destination, dialog->background_collection_index, dialog->background_sequence_index, -1, &whole, clip,
					nullptr, 0, _transparency_normal, only);
			}
		}
	}
	else if (dialog->private_flags & _dialog_background_color_valid_flag)
	{
		// This serves a dialog without a background collection. If it has no valid colour either,
		// nothing is painted and the destination keeps its pixels.
		fill_rectangle_clipped(destination, &dialog->background_color, clip, nullptr, 0, nullptr);
	}
}

// Draws in coordinates where the dialog's corner is 0,0, so the destination must be its picture or
// a view that starts at that corner. Dirt beginning at x 110 in a dialog at left 100 becomes a
// clip from 10. With a dirty rectangle the background is painted before the controls; with marked
// controls alone, each of them repaints its own patch. Both marks are cleared afterwards, so a
// second call has nothing left to draw.
void draw_dialog_into_bitmap(bitmap_data *destination, dialog_data *dialog)
{
	if (!dialog_is_visible(dialog)) return;
	if (!rectangle_is_empty(dialog->dirty_bounds))
	{
		rectangle2d clip = offset_rectangle(dialog->dirty_bounds, -dialog->bounds.left, -dialog->bounds.top);
		draw_dialog_background(destination, dialog, &clip);
		draw_dialog_controls(destination, dialog);
	}
	else if (dialog->private_flags & _dialog_has_dirty_background_controls_flag)
	{
		draw_dialog_controls(destination, dialog);
		dialog->must_be_redrawn = true;
	}
	dialog->private_flags &= uint16_t(~_dialog_has_dirty_background_controls_flag);
	dialog->dirty_bounds = EMPTY_DIRTY_BOUNDS;
	destination->flags |= _bitmap_changed_flag;
}

void get_rasterization_data_for_dialog(dialog_data *dialog, dialog_rasterization_data *data)
{
	data->dialog = dialog;
	data->origin = {dialog->bounds.left, dialog->bounds.top};
	// The picture still belongs to the dialog: dialog_picture may free it when the size or
	// encoding changes, so the pointer should not be kept past the next drawing.
	data->bitmap = dialog->internal_bitmap;
	data->transparency = 0;
}

// Steps through the dialogs that have a picture, using `data->dialog` as the cursor. Start with it
// null; each call moves to the next one, and false at the end leaves `data` as the last call
// filled it.
bool get_dialog_to_rasterize(dialog_rasterization_data *data)
{
	dialog_data *dialog = data->dialog ? data->dialog->next : dialog_globals.first_dialog;
	for (; dialog; dialog = dialog->next)
	{
		if (dialog->internal_bitmap)
		{
			get_rasterization_data_for_dialog(dialog, data);
			return true;
		}
	}
	return false;
}
