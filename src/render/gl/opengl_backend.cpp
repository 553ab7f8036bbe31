// opengl_backend: see opengl_backend.h.

#include "opengl_backend.h"

#include "detail_maps.h"
#include "hardware_rasterizer.h"
#include "opengl_2d.h"
#include "opengl_context.h"
#include "opengl_scene.h"
#include "opengl_services.h"
#include "render_services.h"
#include "texture_cache.h"

namespace
{

// The detail maps hand the texture over as an untyped pointer, which must therefore point to a
// preallocated_texture. The flags are narrowed to 16 bits, so a usage flag above bit 15 would be
// lost here.
void *detail_texture(void *texture, const bitmap_data *bitmap, int16_t bitmap_ownership, const void *shading_table, uint32_t usage_flags)
{
	// The cache reads the bitmap (an ephemeral one is forgotten at once).
	return initialize_preallocated_texture(static_cast<preallocated_texture *>(texture), const_cast<bitmap_data *>(bitmap), bitmap_ownership,
		shading_table, uint16_t(usage_flags));
}

void screen_rasterizer(int16_t *rasterizer_code, uint32_t *screen_preference_flags)
{
	*rasterizer_code = render_active_screen_record()->rasterizer_code;
	*screen_preference_flags = opengl_screen_preference_flags();
}

// The table is filled by position, so the order here must follow the member order of
// opengl_backend_procs. Two entries of the same signature could be swapped without a compile
// error.
constexpr opengl_backend_procs opengl_entry_points = {initialize_opengl_rasterizer_for_new_map, initialize_opengl_mesh_parameters_for_new_map,
	dispose_opengl_rasterizer_from_old_map, rasterize_scene_opengl, clear_opengl_backbuffer, copy_opengl_world_to_screen,
	copy_bits_from_opengl_render_buffer, set_vsync_interval_opengl, draw_character_to_opengl_frame_buffer, draw_line_opengl,
	fill_rectangle_opengl, fill_polygon_opengl, stretch_copy_bitmap_opengl, draw_bitmap_opengl, download_control_or_status_bar_opengl};

} // namespace

void install_opengl_back_end(void)
{
	// The table has static storage, so the pointer handed over stays valid for the whole run.
	install_hardware_rasterizer(&opengl_entry_points);
	const detail_maps_hooks hooks = {detail_texture, screen_rasterizer};
	detail_maps_set_hooks(&hooks);
}
