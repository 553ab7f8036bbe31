// render_services: headless defaults until the shell, the dialogs and the
// OpenGL back end register.
#include "render_services.h"

#include <cstring>

#include "errors.h"
#include "fonts.h"

// ---------------------------------------------------------------- the screen

// Headless: a software screen in 32-bit pixels, 640 x 480, no bars.
static render_active_screen default_active_screen_record = {_32bit_encoding, 0, 32, false};

// Hands out the record itself, not a copy: a write through the pointer stays visible to later
// callers while this default is in place.
static render_active_screen *default_active_screen(void) { return &default_active_screen_record; }

// Serves both the active screen and the game screen, so headless the two coincide. Height comes
// before width in the rectangle: 480 is the third value, 640 the fourth.
static void default_screen_bounds(rectangle2d *bounds)
{
	*bounds = {0, 0, 480, 640};
}

// Stands in for the control bar here and for the unit trading dialog in the dialog table. The
// rectangle is not written, so a caller may read it only after a true result.
static bool default_bar_visible(rectangle2d *) { return false; }
static bool default_gui_overlaps_screen_bitmap(void) { return false; }
static int16_t default_interface_resolution_width(void) { return 640; }
// Ignores the request for the control bar and the status bar alike; the visibility default goes on
// answering false.
static void default_set_bar_visible(bool) {}
// Fills both the render destination and the linear backbuffer slots. Headless there is nothing to
// draw into, so callers have to expect none.
static bitmap_data *default_get_bitmap(const rectangle2d *) { return nullptr; }
// The counterpart for both getters; as they hand out nothing, there is nothing to give back.
static void default_release(void) {}
static bitmap_data *default_screen_offscreen_bitmap(void) { return nullptr; }
static void default_update_fps_only(void) {}
static bool default_caps_lock_down(void) { return false; }
// Shared by the interface and the dialog colour slots. False leaves the colour unwritten, so the
// caller must supply its own.
static bool default_get_color(int16_t, rgb_color *) { return false; }
static bool default_get_overhead_text(int16_t, render_overhead_text *) { return false; }
// The index is ignored: every interface font becomes font 0 when that definition exists, and NONE
// otherwise. The test runs at each call, so fonts loaded later are found.
static int16_t default_interface_font_index(int16_t) { return get_font_definition(0) ? 0 : int16_t(NONE); }
static bool default_in_game_statistics_switch_on(void) { return false; }

// Filled by position, so the order must follow the members of render_screen_services. Neighbours
// of the same type, such as the two bounds or the two bar setters, would swap without a compile
// error. Every slot has a procedure, which is why the forwarding functions below call without a
// null test.
static render_screen_services render_screen_services_globals = {
	default_active_screen,
	default_screen_bounds,
	default_screen_bounds,
	default_bar_visible,
	default_gui_overlaps_screen_bitmap,
	default_interface_resolution_width,
	default_set_bar_visible,
	default_set_bar_visible,
	default_get_bitmap,
	default_release,
	default_get_bitmap,
	default_release,
	default_screen_offscreen_bitmap,
	default_update_fps_only,
	default_caps_lock_down,
	default_get_color,
	default_get_overhead_text,
	default_interface_font_index,
	default_in_game_statistics_switch_on,
};

// Expects a pointer named services and a reference named table where it is used. A null member
// leaves the slot as it was, so no slot ever becomes null this way.
#define VAEL_TAKE_RENDER_SERVICE(name) \
	if (services->name) table.name = services->name

// Registrations add up: one module may set the bars and another the backbuffer, each leaving the
// rest null. The last non-null procedure wins, and passing null does not bring a default back.
// services itself must not be null, as it is read at once.
void register_render_screen_services(const render_screen_services *services)
{
	render_screen_services &table = render_screen_services_globals;
	VAEL_TAKE_RENDER_SERVICE(active_screen);
	VAEL_TAKE_RENDER_SERVICE(get_active_screen_bounds);
	VAEL_TAKE_RENDER_SERVICE(get_game_screen_bounds);
	VAEL_TAKE_RENDER_SERVICE(control_bar_visible);
	VAEL_TAKE_RENDER_SERVICE(gui_overlaps_screen_bitmap);
	VAEL_TAKE_RENDER_SERVICE(interface_resolution_width);
	VAEL_TAKE_RENDER_SERVICE(set_control_bar_visible);
	VAEL_TAKE_RENDER_SERVICE(set_status_bar_visible);
	VAEL_TAKE_RENDER_SERVICE(get_render_destination);
	VAEL_TAKE_RENDER_SERVICE(release_render_destination);
	VAEL_TAKE_RENDER_SERVICE(get_linear_backbuffer);
	VAEL_TAKE_RENDER_SERVICE(release_linear_backbuffer);
	VAEL_TAKE_RENDER_SERVICE(screen_offscreen_bitmap);
	VAEL_TAKE_RENDER_SERVICE(update_fps_only);
	VAEL_TAKE_RENDER_SERVICE(caps_lock_down);
	VAEL_TAKE_RENDER_SERVICE(get_interface_color);
	VAEL_TAKE_RENDER_SERVICE(get_overhead_text);
	VAEL_TAKE_RENDER_SERVICE(interface_font_index);
	VAEL_TAKE_RENDER_SERVICE(in_game_statistics_switch_on);
}

// Like the forwarders after it, looks the procedure up at each call, so a registration takes
// effect from the next call on. Callers read the rasterizer code through this pointer without a
// null test, so a registered procedure has to return a record.
render_active_screen *render_active_screen_record(void) { return render_screen_services_globals.active_screen(); }
void render_get_active_screen_bounds(rectangle2d *bounds) { render_screen_services_globals.get_active_screen_bounds(bounds); }
void render_get_game_screen_bounds(rectangle2d *bounds) { render_screen_services_globals.get_game_screen_bounds(bounds); }
// With the default in place the result is false and bounds keeps whatever the caller had in it.
bool render_control_bar_visible(rectangle2d *bounds) { return render_screen_services_globals.control_bar_visible(bounds); }
bool render_gui_overlaps_screen_bitmap(void) { return render_screen_services_globals.gui_overlaps_screen_bitmap(); }
int16_t render_interface_resolution_width(void) { return render_screen_services_globals.interface_resolution_width(); }
void render_set_control_bar_visible(bool visible) { render_screen_services_globals.set_control_bar_visible(visible); }
void render_set_status_bar_visible(bool visible) { render_screen_services_globals.set_status_bar_visible(visible); }

// None is a normal answer here: the headless default gives it for any bounds.
bitmap_data *render_get_render_destination(const rectangle2d *bounds)
{
	return render_screen_services_globals.get_render_destination(bounds);
}

void render_release_render_destination(void) { render_screen_services_globals.release_render_destination(); }

bitmap_data *render_get_linear_backbuffer(const rectangle2d *bounds)
{
	return render_screen_services_globals.get_linear_backbuffer(bounds);
}

void render_release_linear_backbuffer(void) { render_screen_services_globals.release_linear_backbuffer(); }
bitmap_data *render_screen_offscreen_bitmap(void) { return render_screen_services_globals.screen_offscreen_bitmap(); }
void render_update_fps_only(void) { render_screen_services_globals.update_fps_only(); }
bool render_caps_lock_down(void) { return render_screen_services_globals.caps_lock_down(); }

// The result tells whether color was filled; the default returns false and leaves it alone.
bool render_get_interface_color(int16_t index, rgb_color *color)
{
	return render_screen_services_globals.get_interface_color(index, color);
}

bool render_in_game_statistics_switch_on(void) { return render_screen_services_globals.in_game_statistics_switch_on(); }

// False means that text was not filled in, which is the default's answer for every index.
bool render_get_overhead_text(int16_t overhead_text_index, render_overhead_text *text)
{
	return render_screen_services_globals.get_overhead_text(overhead_text_index, text);
}

// May return NONE, so the result needs a test before it is used as a font index.
int16_t render_interface_font_index(int16_t index)
{
	return render_screen_services_globals.interface_font_index(index);
}

// ---------------------------------------------------------------- dialogs

static render_dialog_services render_dialog_services_globals = {
	default_bar_visible,
	default_get_color,
};

// Follows the same rule as the screen services: null members keep the current procedure, and
// services itself must be given.
void register_render_dialog_services(const render_dialog_services *services)
{
	render_dialog_services &table = render_dialog_services_globals;
	VAEL_TAKE_RENDER_SERVICE(unit_trading_dialog_visible);
	VAEL_TAKE_RENDER_SERVICE(get_dialog_color);
}

// Until the dialogs register, this answers false and does not touch bounds.
bool render_unit_trading_dialog_visible(rectangle2d *bounds)
{
	return render_dialog_services_globals.unit_trading_dialog_visible(bounds);
}

bool render_get_dialog_color(int16_t index, rgb_color *color) { return render_dialog_services_globals.get_dialog_color(index, color); }

// ---------------------------------------------------------------- the hardware back end

// The null back end: the operations the hardware layer answers with "halt"
// for a rasterizer code that has no back end.
static void null_rasterize_scene_hardware(view_data *, render_surface_list *) { vhalt(); }

// The return after the halt satisfies the signature, and reports failure should vhalt come back.
static bool null_initialize_hardware_rasterizer_for_new_map(void)
{
	vhalt();
	return false;
}

static void null_dispose_hardware_rasterizer_from_old_map(void) { vhalt(); }
// Does not halt, unlike its neighbours: the world's slot reaches it for every rasterizer code but
// software, whether or not a back end has registered.
static void null_initialize_rasterizer_mesh_parameters_for_new_map(void) {}

// Either pointer may be null when the caller wants one value only. The values after the halt match
// the headless screen's 32-bit pixels.
static void null_get_framebuffer_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding)
{
	vhalt();
	if (bit_depth) *bit_depth = 32;
	if (encoding) *encoding = _32bit_encoding;
}

// Answers false instead of halting, so a caller can ask without knowing whether a back end is
// there.
static bool null_clear_linear_backbuffer_hardware(void) { return false; }
// Begin and end do nothing, so a frame bracketed by them passes through without a back end; the
// halt comes only with the scene itself.
static void null_render_begin_hardware(void) {}
static void null_render_end_hardware(int16_t) {}

static bitmap_data *null_copy_bits_from_render_view_hardware(const rectangle2d *)
{
	vhalt();
	return nullptr;
}

// Drops the interval; a back end registered afterwards does not learn of it.
static void null_set_vsync_interval(int16_t) {}

// Also filled by position, in the member order of render_hardware_services. Four kinds of work
// halt here, map setup and disposal included, while the bracketing and optional calls fall
// through.
static render_hardware_services render_hardware_services_globals = {
	null_rasterize_scene_hardware,
	null_initialize_hardware_rasterizer_for_new_map,
	null_dispose_hardware_rasterizer_from_old_map,
	null_initialize_rasterizer_mesh_parameters_for_new_map,
	null_get_framebuffer_bit_depth_and_encoding_hardware,
	null_clear_linear_backbuffer_hardware,
	null_render_begin_hardware,
	null_render_end_hardware,
	null_copy_bits_from_render_view_hardware,
	null_set_vsync_interval,
};

// Slots a back end leaves null keep their procedure. A partial back end therefore still halts on
// an operation it did not supply, if the null one is in place.
void register_render_hardware_services(const render_hardware_services *services)
{
	render_hardware_services &table = render_hardware_services_globals;
	VAEL_TAKE_RENDER_SERVICE(rasterize_scene_hardware);
	VAEL_TAKE_RENDER_SERVICE(initialize_hardware_rasterizer_for_new_map);
	VAEL_TAKE_RENDER_SERVICE(dispose_hardware_rasterizer_from_old_map);
	VAEL_TAKE_RENDER_SERVICE(initialize_rasterizer_mesh_parameters_for_new_map);
	VAEL_TAKE_RENDER_SERVICE(get_framebuffer_bit_depth_and_encoding_hardware);
	VAEL_TAKE_RENDER_SERVICE(clear_linear_backbuffer_hardware);
	VAEL_TAKE_RENDER_SERVICE(render_begin_hardware);
	VAEL_TAKE_RENDER_SERVICE(render_end_hardware);
	VAEL_TAKE_RENDER_SERVICE(copy_bits_from_render_view_hardware);
	VAEL_TAKE_RENDER_SERVICE(set_vsync_interval);
}

#undef VAEL_TAKE_RENDER_SERVICE

void rasterize_scene_hardware(view_data *view, render_surface_list *surfaces)
{
	render_hardware_services_globals.rasterize_scene_hardware(view, surfaces);
}

// False is the failure result; the null back end gives it only after its halt.
bool initialize_hardware_rasterizer_for_new_map(void)
{
	return render_hardware_services_globals.initialize_hardware_rasterizer_for_new_map();
}

void dispose_hardware_rasterizer_from_old_map(void) { render_hardware_services_globals.dispose_hardware_rasterizer_from_old_map(); }

// The slot's name lacks the word hardware that this function carries; both mean the same call.
void initialize_hardware_rasterizer_mesh_parameters_for_new_map(void)
{
	render_hardware_services_globals.initialize_rasterizer_mesh_parameters_for_new_map();
}

// Passes the pointers on untouched, so whether one may be null is up to the registered procedure;
// the null back end accepts it.
void get_framebuffer_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding)
{
	render_hardware_services_globals.get_framebuffer_bit_depth_and_encoding_hardware(bit_depth, encoding);
}

bool clear_linear_backbuffer_hardware(void) { return render_hardware_services_globals.clear_linear_backbuffer_hardware(); }
void render_begin_hardware(void) { render_hardware_services_globals.render_begin_hardware(); }
void render_end_hardware(int16_t dont_flip) { render_hardware_services_globals.render_end_hardware(dont_flip); }

// The result may be none, so test it before use.
bitmap_data *copy_bits_from_render_view_hardware(const rectangle2d *bounds)
{
	return render_hardware_services_globals.copy_bits_from_render_view_hardware(bounds);
}

void render_set_vsync_interval(int16_t interval) { render_hardware_services_globals.set_vsync_interval(interval); }

// ---------------------------------------------------------------- dialogs on the hardware path

static void no_dialog_bounds(dialog_data *, rectangle2d *bounds) { *bounds = {0, 0, 0, 0}; }
// Returns no address at all, rather than the address of an empty slot, so the result must be
// tested before it is dereferenced.
static bitmap_data **no_internal_bitmap(dialog_data *) { return nullptr; }
static bool no_transparency(dialog_data *) { return false; }
static void no_dialog_drawing(bitmap_data *, dialog_data *) {}

// Overwrites the whole record and keeps only the dialog, so no value from an earlier use of data
// survives.
static void no_rasterization_data(dialog_data *dialog, render_dialog_rasterization *data)
{
	*data = {dialog, {0, 0}, nullptr, 0};
}

// Used for the status bar and the control bar; null tells the caller that there is no such dialog.
static dialog_data *no_bar(void) { return nullptr; }

// The order follows render_hardware_dialog_services, with no_bar twice for the two bar getters at
// the end.
static render_hardware_dialog_services render_hardware_dialog_services_globals = {
	no_dialog_bounds, no_internal_bitmap, no_transparency, no_dialog_drawing, no_rasterization_data, no_bar, no_bar,
};

// Replaces the table instead of adding to it, unlike the other register functions here.
// Registering only get_dialog_bounds after a full set leaves the other six slots on their
// defaults.
void register_render_hardware_dialog_services(const render_hardware_dialog_services *services)
{
	render_hardware_dialog_services &table = render_hardware_dialog_services_globals;
	// Has to precede the null test: passing null is the way to drop all dialog procedures, for
	// instance when their owner goes away.
	table = {no_dialog_bounds, no_internal_bitmap, no_transparency, no_dialog_drawing, no_rasterization_data, no_bar, no_bar};
	if (!services) return;
#define VAEL_TAKE_DIALOG_SERVICE(slot) \
	if (services->slot) table.slot = services->slot
	// From here each slot holds its default, so a null member means the default and not the
	// procedure registered before.
	VAEL_TAKE_DIALOG_SERVICE(get_dialog_bounds);
	VAEL_TAKE_DIALOG_SERVICE(dialog_internal_bitmap);
	VAEL_TAKE_DIALOG_SERVICE(dialog_is_transparent);
	VAEL_TAKE_DIALOG_SERVICE(draw_dialog_into_bitmap);
	VAEL_TAKE_DIALOG_SERVICE(get_rasterization_data_for_dialog);
	VAEL_TAKE_DIALOG_SERVICE(get_status_bar_dialog);
	VAEL_TAKE_DIALOG_SERVICE(get_control_bar_dialog);
#undef VAEL_TAKE_DIALOG_SERVICE
}

void render_get_dialog_bounds(dialog_data *dialog, rectangle2d *bounds) { render_hardware_dialog_services_globals.get_dialog_bounds(dialog, bounds); }
// Two levels of pointer give the caller access to the dialog's own bitmap slot. Without registered
// dialogs the outer pointer is null.
bitmap_data **render_dialog_internal_bitmap(dialog_data *dialog) { return render_hardware_dialog_services_globals.dialog_internal_bitmap(dialog); }
bool render_dialog_is_transparent(dialog_data *dialog) { return render_hardware_dialog_services_globals.dialog_is_transparent(dialog); }

void render_draw_dialog_into_bitmap(bitmap_data *destination, dialog_data *dialog)
{
	render_hardware_dialog_services_globals.draw_dialog_into_bitmap(destination, dialog);
}

// The default fills data as well, so the caller gets a defined record even before any dialog
// module registers.
void render_get_rasterization_data_for_dialog(dialog_data *dialog, render_dialog_rasterization *data)
{
	render_hardware_dialog_services_globals.get_rasterization_data_for_dialog(dialog, data);
}

// Null when there is no such dialog, which is also the answer after a registration with null.
dialog_data *render_status_bar_dialog(void) { return render_hardware_dialog_services_globals.get_status_bar_dialog(); }
dialog_data *render_control_bar_dialog(void) { return render_hardware_dialog_services_globals.get_control_bar_dialog(); }
