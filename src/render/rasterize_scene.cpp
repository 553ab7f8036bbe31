// rasterize_scene: the last stage of a frame (see the header).
#include "rasterize_scene.h"

#include <cstring>

#include "errors.h"
#include "collections.h"
#include "fonts.h"
#include "mesh.h"
#include "render.h"
#include "render_services.h"
#include "render_sort.h"
#include "software_rasterizer.h"

// The post effects live for the run; the log mark is per map.
struct rasterize_scene_globals
{
	// Only the first number_of_registered_post_effects entries are filled, and they stay sorted
	// with the highest priority first.
	post_effect post_effects[MAXIMUM_NUMBER_OF_REGISTERED_POST_EFFECTS];
	int16_t number_of_registered_post_effects;
	bool unknown_encoding_logged;
	// Tracks the current state rather than the whole map: it is cleared once the tables fit the
	// screen again, so a later mismatch gets a new log line.
	bool shading_mismatch_logged;
};

static rasterize_scene_globals rasterize_scene_globals;

// ---------------------------------------------------------------- post effects

int compare_post_effects(const void *effect1, const void *effect2)
{
	// The priorities are compared, not subtracted, so values far apart cannot overflow. With
	// effect1 at 1 and effect2 at 5 the result is 1, which puts the 5 first.
	int32_t p1 = static_cast<const post_effect *>(effect1)->priority, p2 = static_cast<const post_effect *>(effect2)->priority;
	return p2 > p1 ? 1 : p2 < p1 ? -1 : 0;
}

int32_t register_postrasterization_effect(int32_t priority, postrasterization_effect_proc procedure)
{
	auto &globals = rasterize_scene_globals;
	// A full table drops the procedure, yet the return value is the same as on success, so the
	// caller cannot tell the two apart except by the log.
	if (globals.number_of_registered_post_effects >= MAXIMUM_NUMBER_OF_REGISTERED_POST_EFFECTS)
	{
		log_message(VAEL_HERE, "assert: %s", "number_of_registered_post_effects<MAXIMUM_NUMBER_OF_REGISTERED_POST_EFFECTS");
		return priority;
	}
	globals.post_effects[globals.number_of_registered_post_effects++] = {priority, procedure};
	// Sorting at each registration lets rasterize_scene walk the table from index 0 without
	// ordering anything during a frame.
	qsort_private(globals.post_effects, size_t(globals.number_of_registered_post_effects), sizeof(post_effect), compare_post_effects);
	return priority;
}

// ---------------------------------------------------------------- the frame

static void rasterize_text_rectangle_chunk(void *context, render_surface **surfaces, int32_t count)
{
	rasterize_text_rectangles(static_cast<view_data *>(context), surfaces, count);
}

// Surfaces come first, then text, then the post effects, so each later step draws over the earlier
// ones.
void rasterize_scene(view_data *view, render_surface_list *surfaces)
{
	// A view without a screen takes the software branch, which returns at once;
	// rasterize_text_rectangles checks for the missing screen as well.
	if (view->screen && is_hardware_encoding(view->screen->encoding)) rasterize_scene_hardware(view, surfaces);
	else rasterize_scene_software(view, surfaces);

	rasterize_surface_category(view, get_surface_category(_surface_category_text_rectangles), -1, false, 0,
		rasterize_text_rectangle_chunk);
	render_update_fps_only();

	if (view->flags & _render_view_omit_rasterization_effects_flag) return;
	// the count is read again after each call
	for (int16_t i = 0; i < rasterize_scene_globals.number_of_registered_post_effects; ++i)
		rasterize_scene_globals.post_effects[i].function_pointer(view);
}

enum
{
	_rasterize_state_media,
	_rasterize_state_reflections,
	_rasterize_state_primary,
	NUMBER_OF_RASTERIZE_STATES
};

// A surface belongs to a pass when it has all the required flag bits and none of the prohibited
// ones.
struct rasterize_pass
{
	uint16_t required, prohibited;
};

// The order is the drawing order. A surface with only the media flag matches the first row and is
// kept out of the last one; a surface with none of the three flags matches the last row alone.
static const rasterize_pass rasterize_passes[NUMBER_OF_RASTERIZE_STATES] = {
	{_surface_media_flag, _surface_discarded_flag},
	{_surface_reflection_flag, _surface_discarded_flag},
	{0, _surface_discarded_flag | _surface_media_flag | _surface_reflection_flag},
};

void rasterize_scene_software(view_data *view, render_surface_list *surfaces)
{
	bitmap_data *screen = view->screen;
	if (!screen) return;
	const rasterization_procs *procs = get_rasterization_procs(screen->encoding);
	if (!procs)
	{
		// This line is reached on each frame while the encoding is unsupported, so the mark limits
		// it to one log line until the next map start clears it.
		if (!rasterize_scene_globals.unknown_encoding_logged)
			log_message(VAEL_HERE, "the software rasterizer cannot draw into encoding %d", int(screen->encoding));
		rasterize_scene_globals.unknown_encoding_logged = true;
		return;
	}

	// the map's shading tables were made for the screen at map start: a
	// screen of another pixel size cannot use them
	const shapes_shading_state *shading = get_shapes_shading_state();
	// Both sides must agree on being 32-bit or not. Tables of depth 16 with a 32-bit screen give
	// false == true, so textures are off; without tables they are off too.
	const bool textures = shading && (shading->bit_depth == 32) == (screen->encoding == _32bit_encoding);
	if (!textures && !rasterize_scene_globals.shading_mismatch_logged)
		log_message(VAEL_HERE, "the map's shading tables (%d-bit) do not fit the screen (encoding %d): nothing textured is drawn",
			shading ? int(shading->bit_depth) : 0, int(screen->encoding));
	rasterize_scene_globals.shading_mismatch_logged = !textures;
	// Set again on each call before the passes, because the screen's encoding may differ from that
	// of the previous call, as with a screenshot.
	set_software_textures_enabled(textures);
	set_software_landscape_tables(get_color_map_shading_table(), get_color_map_blend_table());
	for (const rasterize_pass &pass : rasterize_passes)
	{
		// Walks from the last surface back to the first, so the drawing order is the reverse of
		// the list order that postprocess_scene left behind.
		for (render_surface *surface = surfaces->last_surface; surface; surface = surface->previous_surface)
		{
			uint16_t flags = render_surface_flags(surface);
			if ((flags & pass.required) != pass.required || (flags & pass.prohibited)) continue;
			rasterize_surface_proc proc = nullptr;
			switch (render_surface_subtype(surface))
			{
			case _surface_subtype_mesh_triangle: proc = procs->rasterize_mesh_triangle; break;
			case _surface_subtype_model_triangle: proc = procs->rasterize_model_triangle; break;
			case _surface_subtype_object_triangle: proc = procs->rasterize_triangle; break;
			case _surface_subtype_object_rectangle: proc = procs->rasterize_rectangle; break;
			case _surface_subtype_filled_rectangle: proc = procs->rasterize_filled_rectangle; break;
			}
			// A subtype outside the switch, or one for which this encoding has no procedure, is
			// skipped.
			if (proc) proc(screen, surface);
		}
	}
}

void rasterize_text_rectangles(view_data *view, render_surface **rectangles, int32_t count)
{
	if (!view->screen) return;
	for (int32_t i = 0; i < count; ++i)
	{
		// The cast holds because rasterize_scene passes only the text rectangle category here;
		// other callers must do the same.
		const render_text_rectangle *text = reinterpret_cast<const render_text_rectangle *>(rectangles[i]);
		rectangle2d bounds = {text->y0, text->x0, text->y1, text->x1};
		draw_string(view->screen, nullptr, &bounds, nullptr, text->font_index, text->style, &text->color,
			render_text_rectangle_string(text), text->text_flags, text->header.transparency);
	}
}

// ---------------------------------------------------------------- map life

void initialize_rasterizer(void) {}

// On failure the screen stays marked as not initialized and the renderer must not draw the map. On
// success the back buffer has been cleared if one could be obtained.
bool initialize_rasterizer_for_new_map(void)
{
	render_active_screen *screen = render_active_screen_record();
	bool hardware = screen->rasterizer_code != _rasterizer_software;
	rasterize_scene_globals.unknown_encoding_logged = false;
	if (hardware)
	{
		if (!initialize_hardware_rasterizer_for_new_map())
		{
			screen->rasterizer_initialized = false;
			return false;
		}
		// Overwrites the recorded depth and encoding with what the hardware back end reports, so
		// code that reads them later sees the real frame buffer.
		get_framebuffer_bit_depth_and_encoding_hardware(&screen->bit_depth, &screen->encoding);
	}

	// Software always clears through the linear buffer; hardware does so only when its own clear
	// reports failure, and then needs the begin and end calls around the access.
	if (!hardware || !clear_linear_backbuffer_hardware())
	{
		if (hardware) render_begin_hardware();
		rectangle2d bounds;
		render_get_game_screen_bounds(&bounds);
		// Moves the rectangle to the origin while keeping its size: top 40, left 10, bottom 520,
		// right 650 becomes 0, 0, 480, 640.
		bounds = {0, 0, int16_t(bounds.bottom - bounds.top), int16_t(bounds.right - bounds.left)};
		if (bitmap_data *backbuffer = render_get_linear_backbuffer(&bounds))
		{
			// Without a row table only row_addresses[0] is used, and the rows are cleared as one
			// block of bytes_per_row times height; otherwise each row is cleared through its own
			// address.
			if (backbuffer->flags & _no_row_address_table_flag)
				memset(backbuffer->row_addresses[0], 0, size_t(backbuffer->bytes_per_row) * size_t(backbuffer->height));
			else
				for (int16_t row = 0; row < backbuffer->height; ++row)
					memset(backbuffer->row_addresses[row], 0, size_t(backbuffer->bytes_per_row));
			render_release_linear_backbuffer();
		}
		if (hardware) render_end_hardware(0);
	}

	screen->rasterizer_initialized = true;
	return true;
}

void dispose_rasterizer_from_old_map(void)
{
	render_active_screen *screen = render_active_screen_record();
	if (screen->rasterizer_code != _rasterizer_software) dispose_hardware_rasterizer_from_old_map();
	screen->rasterizer_initialized = false;
}
