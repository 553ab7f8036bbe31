// hardware_rasterizer: see hardware_rasterizer.h.
//
// Each operation is a switch on the code in front of the back end's entry
// point: code 4 with an installed back end forwards; anything else writes
// "halt" (this file and its line) and answers the neutral value.

#include "hardware_rasterizer.h"

#include <cstring>

#include "errors.h"
#include "game.h"
#include "drawing.h"
#include "hardware_hooks.h"
#include "rasterizer_codes.h"
#include "render.h"
#include "services_shell.h"

// Routes the renderer's frame, map, dialog and 2D drawing calls to a table of OpenGL entry points.
// install_hardware_rasterizer copies that table, then hands out two tables of this layer's own
// functions, through which outside code reaches the unnamed namespace. Calls about the screen find
// the back end with opengl_back_end, and calls that draw into a bitmap find it with
// opengl_destination. The two meet in the frame-buffer record: initialize_render_bitmap_hardware
// gives it the encoding that opengl_destination looks for. A new map clears the bar flag, and the
// next scene sends both bars before it is drawn.
bool whole_model_transparent_hack_required = false;

namespace
{

// `opengl` is a copy, so the installer's table need not outlive the call. Taking the back end away
// clears `installed` and leaves the old pointers in place, so `installed` has to be tested before
// a call goes through `opengl`.
struct hardware_rasterizer_globals_data
{
	bool installed; // the OpenGL back end's entry points are in `opengl`
	opengl_backend_procs opengl;
	bool status_bars_downloaded; // for the map
	bitmap_data frame_buffer; // the hardware frame-buffer record
} hardware_rasterizer_globals;

// The screen record is read without a null test, so there must be an active screen before anything
// here asks for the code.
int16_t active_code(void)
{
	return render_active_screen_record()->rasterizer_code;
}

// The OpenGL back end when the active screen uses it, else none.
const opengl_backend_procs *opengl_back_end(void)
{
	// Looked up afresh on each call, so a change of active screen or of back end takes effect at
	// the next operation.
	return active_code() == _rasterizer_opengl && hardware_rasterizer_globals.installed ? &hardware_rasterizer_globals.opengl : nullptr;
}

// The OpenGL back end for drawing into `destination` (a frame-buffer
// bitmap of encoding 16), else none.
const opengl_backend_procs *opengl_destination(const bitmap_data *destination)
{
	// The bitmap decides here, not the active screen: another encoding gives none even while the
	// screen uses OpenGL. A null destination also gives none.
	return destination && destination->encoding == _opengl_frame_buffer_encoding && hardware_rasterizer_globals.installed
		? &hardware_rasterizer_globals.opengl
		: nullptr;
}

// ---------------------------------------------------------------- the renderer's hardware services

bool layer_initialize_hardware_rasterizer_for_new_map(void)
{
	// Cleared ahead of the back end test, so the bars count as unsent for the new map even when
	// this call halts.
	hardware_rasterizer_globals.status_bars_downloaded = false;
	if (const opengl_backend_procs *opengl = opengl_back_end()) return opengl->initialize_rasterizer_for_new_map();
	vhalt();
	return false;
}

void layer_initialize_rasterizer_mesh_parameters_for_new_map(void)
{
	// Without a back end this does nothing and logs nothing, unlike the initialize and dispose
	// calls around it.
	if (const opengl_backend_procs *opengl = opengl_back_end()) opengl->initialize_mesh_parameters_for_new_map();
}

void layer_dispose_hardware_rasterizer_from_old_map(void)
{
	if (const opengl_backend_procs *opengl = opengl_back_end()) opengl->dispose_rasterizer_from_old_map();
	else vhalt();
}

void layer_get_framebuffer_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding)
{
	// This tests the code alone, so it can answer before a back end is installed. Either pointer
	// may be null. The depth is in bits: an encoding of 4 bytes gives 8 * 4 = 32.
	if (active_code() != _rasterizer_opengl) vhalt();
	if (encoding) *encoding = _32bit_encoding;
	if (bit_depth) *bit_depth = int16_t(8 * get_encoding_byte_depth(_32bit_encoding));
}

bool layer_clear_linear_backbuffer_hardware(void)
{
	const opengl_backend_procs *opengl = opengl_back_end();
	// No "halt" here: false tells the caller that nothing was cleared.
	if (!opengl) return false;
	opengl->clear_backbuffer();
	return true;
}

// Every hardware frame, screenshot tile and back-buffer clear is bracketed by these.
void layer_render_begin_hardware(void) {}
// This and the begin call have nothing to do, but the services table below takes the address of
// both.
void layer_render_end_hardware(int16_t) {}

bitmap_data *layer_copy_bits_from_render_view_hardware(const rectangle2d *bounds)
{
	if (const opengl_backend_procs *opengl = opengl_back_end()) return opengl->copy_bits_from_render_buffer(bounds);
	vhalt();
	return nullptr;
}

void layer_set_vsync_interval(int16_t interval)
{
	if (const opengl_backend_procs *opengl = opengl_back_end()) opengl->set_vsync_interval(interval);
}

// The first frame of a map sends the bar pictures, whatever the bars show.
void download_bars(void)
{
	// The order matters: index 1 is the control bar, which is what `bar == 1` tells the upload
	// below.
	dialog_data *const bars[2] = {render_status_bar_dialog(), render_control_bar_dialog()};
	for (int bar = 0; bar < 2; ++bar)
	{
		if (!bars[bar]) continue;
		// Drawing comes first because it makes the bar's picture when there is none yet. The data
		// gathered next is what goes to the back end.
		draw_dialog_hardware(bars[bar]);
		render_dialog_rasterization data;
		render_get_rasterization_data_for_dialog(bars[bar], &data);
		draw_control_or_status_bar_hardware(&data, bar == 1);
	}
	// Set even when a bar had no dialog and was skipped. In this layer nothing but the start of a
	// new map clears it again.
	hardware_rasterizer_globals.status_bars_downloaded = true;
}

void layer_rasterize_scene_hardware(view_data *view, render_surface_list *surfaces)
{
	// The bars go up before the scene is drawn, so a frame that finds the flag clear pays for both
	// uploads.
	if (!hardware_rasterizer_globals.status_bars_downloaded) download_bars();
	if (const opengl_backend_procs *opengl = opengl_destination(view->screen)) opengl->rasterize_scene(view, surfaces);
	else vhalt();
}

// ---------------------------------------------------------------- the shapes layer's hooks

void hook_copy_bitmap(bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const point2d *destination_point, uint16_t transparency)
{
	// Unscaled: the rectangle at the point, of the source rectangle's size.
	const rectangle2d target = {destination_point->y, destination_point->x,
		int16_t(destination_point->y + (source_rectangle->bottom - source_rectangle->top)),
		int16_t(destination_point->x + (source_rectangle->right - source_rectangle->left))};
	// The source size carries over to the target: a source from 8 to 40 across, drawn at x 100,
	// fills 100 to 132. The source rectangle and the point are both dereferenced, so neither may
	// be null. The cast is there because the stretch call takes a source that is not const.
	stretch_copy_bitmap_hardware(destination, const_cast<bitmap_data *>(source), source_color_table, source_rectangle, &target,
		transparency, false);
}

void hook_draw_line(bitmap_data *destination, uint32_t pixel, const point2d *p0, const point2d *p1)
{
	if (const opengl_backend_procs *opengl = opengl_destination(destination)) opengl->draw_line(destination, pixel, p0, p1);
	else vhalt();
}

void hook_fill_rectangle(bitmap_data *destination, uint32_t pixel, int16_t left, int16_t right, int16_t top, int16_t bottom)
{
	// The edges go left, right, top, bottom, while a rectangle2d is filled top first. All four are
	// int16_t, so a swapped pair would still compile.
	if (const opengl_backend_procs *opengl = opengl_destination(destination)) opengl->fill_rectangle(destination, pixel, left, right, top, bottom);
	else vhalt();
}

void hook_fill_polygon(bitmap_data *destination, uint32_t pixel, const point2d *vertices, int16_t vertex_count)
{
	if (const opengl_backend_procs *opengl = opengl_destination(destination)) opengl->fill_polygon(destination, pixel, vertices, vertex_count);
	else vhalt();
}

void hook_draw_character(bitmap_data *destination, int16_t character, uint32_t color, int16_t x, int16_t y, int16_t atlas_x,
	int16_t atlas_y, int16_t width, int16_t height)
{
	if (const opengl_backend_procs *opengl = opengl_destination(destination))
		opengl->draw_character(destination, character, color, x, y, atlas_x, atlas_y, width, height);
	else vhalt();
}

bool hook_requires_square_textures(void)
{
	return false;
}

void hook_get_shapes_bit_depth_and_encoding(int16_t *bit_depth, int16_t *encoding)
{
	// The code alone decides, so the shapes layer gets its format before a back end is installed.
	if (active_code() == _rasterizer_opengl)
	{
		if (bit_depth) *bit_depth = 32;
		if (encoding) *encoding = _32bit_encoding;
		return;
	}
	vhalt();
	// NONE is written rather than leaving the caller's variables unset.
	if (bit_depth) *bit_depth = NONE;
	if (encoding) *encoding = NONE;
}

// Filled by position, so the order must follow the members of hardware_hook_procs.
constexpr hardware_hook_procs shapes_hooks_of_the_layer = {hook_copy_bitmap, hook_draw_line, hook_fill_rectangle, hook_fill_polygon,
	hook_draw_character, hook_requires_square_textures, hook_get_shapes_bit_depth_and_encoding};

// Also filled by position. Several entries share the signature void(void), such as the dispose,
// mesh parameter and render begin calls, so the compiler would not catch two of them exchanged.
// The table is registered by address and must last for the run.
constexpr render_hardware_services services_of_the_layer = {layer_rasterize_scene_hardware,
	layer_initialize_hardware_rasterizer_for_new_map, layer_dispose_hardware_rasterizer_from_old_map,
	layer_initialize_rasterizer_mesh_parameters_for_new_map, layer_get_framebuffer_bit_depth_and_encoding_hardware,
	layer_clear_linear_backbuffer_hardware, layer_render_begin_hardware, layer_render_end_hardware,
	layer_copy_bits_from_render_view_hardware, layer_set_vsync_interval};

// Has to name each slot of opengl_backend_procs. The callers do not test single slots, so one
// added to the struct but not here could be called while null.
bool complete(const opengl_backend_procs *p)
{
	return p->initialize_rasterizer_for_new_map && p->initialize_mesh_parameters_for_new_map && p->dispose_rasterizer_from_old_map &&
		p->rasterize_scene && p->clear_backbuffer && p->copy_world_to_screen && p->copy_bits_from_render_buffer && p->set_vsync_interval &&
		p->draw_character && p->draw_line && p->fill_rectangle && p->fill_polygon && p->stretch_copy_bitmap && p->draw_bitmap &&
		p->download_control_or_status_bar;
}

} // namespace

bool install_hardware_rasterizer(const opengl_backend_procs *procs)
{
	if (!procs)
	{
		// The layer stays the renderer's hardware services, answering "halt".
		hardware_rasterizer_globals.installed = false;
		hardware_hooks_reset();
		return true;
	}
	vassert(complete(procs), "the OpenGL back end must fill every slot");
	// The refusal comes before anything is written, so a back end installed earlier stays in use.
	if (!complete(procs)) return false;
	// The entry points and the flag are in place before the two tables are handed out, so a call
	// arriving through them finds the back end ready.
	hardware_rasterizer_globals.opengl = *procs;
	hardware_rasterizer_globals.installed = true;
	register_render_hardware_services(&services_of_the_layer);
	hardware_hooks_install(&shapes_hooks_of_the_layer);
	return true;
}

// ---------------------------------------------------------------- map life and frame buffer

void preload_bitmap_into_cache_hardware(bitmap_data *)
{
	// Textures are made on first use.
}

bitmap_data *initialize_render_bitmap_hardware(const rectangle2d *bounds)
{
	// Every caller gets the address of this one record. A second call therefore changes what
	// holders of an earlier result see, and nobody may free it.
	bitmap_data &record = hardware_rasterizer_globals.frame_buffer;
	memset(&record, 0, sizeof(record));
	record.x0 = bounds->left;
	record.y0 = bounds->top;
	// The right and bottom edges are exclusive: left 100 and right 740 give x0 100 and a width of
	// 640.
	record.width = int16_t(bounds->right - bounds->left);
	record.height = int16_t(bounds->bottom - bounds->top);
	record.flags = _no_row_address_table_flag;
	record.logical_bit_depth = -1;
	// For another code the encoding keeps the zero from the memset, so opengl_destination will not
	// take this bitmap for the frame buffer.
	if (active_code() == _rasterizer_opengl) record.encoding = _opengl_frame_buffer_encoding;
	else vhalt();
	return &record;
}

void release_render_bitmap_hardware(void)
{
	// There is nothing to free, as the record is static. The call just checks that the code lies
	// in the hardware range.
	const int16_t code = active_code();
	if (code < _rasterizer_direct3d || code > _rasterizer_dx11) vhalt();
}

bitmap_data *get_linear_backbuffer_hardware(const rectangle2d *)
{
	// No hardware back end offers direct pixel access.
	vhalt();
	return nullptr;
}

void release_linear_backbuffer_hardware(void)
{
	vhalt();
}

void update_screen_hardware(void)
{
	if (const opengl_backend_procs *opengl = opengl_back_end()) opengl->copy_world_to_screen();
	else vhalt();
}

// ---------------------------------------------------------------- dialogs

void draw_dialog_hardware(dialog_data *dialog)
{
	// This is the address of the dialog's own picture pointer. A bitmap made below is stored
	// through it and found again at the next draw. Null means there is nowhere to keep a picture,
	// so nothing is drawn.
	bitmap_data **picture = render_dialog_internal_bitmap(dialog);
	if (!picture) return;
	if (!*picture)
	{
		rectangle2d bounds;
		render_get_dialog_bounds(dialog, &bounds);
		*picture = new_bitmap(int16_t(bounds.right - bounds.left), int16_t(bounds.bottom - bounds.top), -1,
			render_active_screen_record()->encoding, 0);
		// On failure the dialog's pointer stays null, so the next draw tries again.
		if (!*picture) return;
		// A new picture may lie where a freed one did: it is rebuilt, never
		// shown with the texture its predecessor left in the cache.
		(*picture)->flags = int16_t((*picture)->flags | _bitmap_changed_flag);
	}
	bitmap_data *bitmap = *picture;
	// A transparent dialog is zeroed before each draw, or pixels from its previous picture would
	// show where the new one draws nothing.
	if (render_dialog_is_transparent(dialog))
	{
		for (int16_t row = 0; row < bitmap->height; ++row)
		{
			// Rows are found in two ways. With the flag set there is one address and the rows
			// follow each other, so at 128 bytes a row, row 3 starts 384 bytes in. Otherwise each
			// row has its own address.
			uint8_t *address = (bitmap->flags & _no_row_address_table_flag) ? bitmap->row_addresses[0] + int32_t(row) * bitmap->bytes_per_row
																		   : bitmap->row_addresses[row];
			memset(address, 0, size_t(bitmap->bytes_per_row));
		}
	}
	render_draw_dialog_into_bitmap(bitmap, dialog);
}

void draw_control_or_status_bar_hardware(const render_dialog_rasterization *dialog_rasterization, bool control_bar)
{
	if (const opengl_backend_procs *opengl = opengl_back_end())
		opengl->download_control_or_status_bar(dialog_rasterization,
			control_bar ? _preallocated_control_bar_textures : _preallocated_status_bar_textures);
}

// Answers whether the dialog was dealt with. OpenGL draws the picture at the dialog's bounds,
// while the software path copies it into the linear back buffer at the dialog's origin.
bool rasterize_dialog_hardware(const render_dialog_rasterization *dialog_rasterization, const rectangle2d *fullscreen_bounds)
{
	const int16_t code = active_code();
	if (code == _rasterizer_opengl)
	{
		if (!hardware_rasterizer_globals.installed) return false;
		rectangle2d bounds;
		render_get_dialog_bounds(dialog_rasterization->dialog, &bounds);
		// A dialog with no picture draws nothing yet still answers true.
		if (dialog_rasterization->bitmap) hardware_rasterizer_globals.opengl.draw_bitmap(dialog_rasterization->bitmap, &bounds, 0);
		return true;
	}
	if (code == _rasterizer_dx11) return false;
	// A code that is neither software, OpenGL nor DX11 ends in the hardware call, which halts and
	// gives null, so the next test answers false.
	bitmap_data *backbuffer = code == _rasterizer_software ? render_get_linear_backbuffer(fullscreen_bounds)
														   : get_linear_backbuffer_hardware(fullscreen_bounds);
	if (!backbuffer || !dialog_rasterization->bitmap) return false;
	const bitmap_data *picture = dialog_rasterization->bitmap;
	// A mismatch in encoding or pixel shift is logged, and the copy goes ahead all the same.
	if (backbuffer->encoding != picture->encoding) log_message(VAEL_HERE, "assert: %s", "linear_backbuffer->encoding==dialog_rasterization->bitmap->encoding");
	if (backbuffer->pixel_upshift != picture->pixel_upshift)
		log_message(VAEL_HERE, "assert: %s", "linear_backbuffer->pixel_upshift==dialog_rasterization->bitmap->pixel_upshift");
	copy_bitmap(backbuffer, &dialog_rasterization->origin, picture, nullptr, nullptr, 0, nullptr);
	if (code == _rasterizer_software) render_release_linear_backbuffer();
	else release_linear_backbuffer_hardware();
	return true;
}

bool hardware_status_bars_downloaded(void)
{
	return hardware_rasterizer_globals.status_bars_downloaded;
}

// ---------------------------------------------------------------- formats and capabilities

bool rasterizer_requires_hardware_format_cache(int16_t rasterizer_code)
{
	// Takes the codes from _rasterizer_direct3d to _rasterizer_dx11 as one unbroken run, as
	// release_render_bitmap_hardware does. Renumbering the codes affects both.
	return rasterizer_code >= _rasterizer_direct3d && rasterizer_code <= _rasterizer_dx11;
}

bool rasterizer_supports_gamma(int16_t rasterizer_code, const void *)
{
	// Codes 0, 4 and 5 ask the display device, which offers no gamma in this program.
	constexpr bool display_device_supports_gamma = false;
	return (rasterizer_code == _rasterizer_software || rasterizer_code == _rasterizer_opengl || rasterizer_code == _rasterizer_dx11) &&
		display_device_supports_gamma;
}

bool rasterizer_supports_32bit(int16_t, const void *, bool *requires_32bit)
{
	// 32 bits are reported as required as well as supported, whatever the code. The output pointer
	// may be null.
	if (requires_32bit) *requires_32bit = true;
	return true;
}

bool rasterizer_supports_fog(int16_t rasterizer_code, const void *)
{
	return rasterizer_code == _rasterizer_3dfx || rasterizer_code == _rasterizer_opengl;
}

bool rasterizer_supports_highres(int16_t rasterizer_code, const void *device_extra)
{
	// The code is tested before the cast because the extra data is a device_info_opengl just for
	// the OpenGL code. Null extra data answers false.
	return rasterizer_code == _rasterizer_opengl && device_extra && static_cast<const device_info_opengl *>(device_extra)->opengl2_device;
}

bool rasterizer_supports_vsync(int16_t rasterizer_code, const void *)
{
	return rasterizer_code == _rasterizer_opengl;
}

// ---------------------------------------------------------------- 2D drawing

void stretch_copy_bitmap_hardware(bitmap_data *destination, bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const rectangle2d *destination_rectangle, uint16_t transparency, bool smooth)
{
	// Unscaled copies from hook_copy_bitmap also come through here, so a change to this test
	// affects them too.
	if (const opengl_backend_procs *opengl = opengl_destination(destination))
		opengl->stretch_copy_bitmap(destination, source, source_color_table, source_rectangle, destination_rectangle, transparency, smooth);
	else vhalt();
}
