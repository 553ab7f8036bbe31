// services_renderer: what the world and the units need of the renderer.
//
// The renderer is built later and registers its procedures with
// register_renderer_services; until then (and in the headless runner) a map
// starts with no renderer state, nothing is drawn and no frame has been
// rendered. Same pattern as services_sound.h. Renderer state is local:
// nothing here feeds the lock step, with one exception: the media coverage
// of the map (which colour-map texels lie under media) is read by the rules
// of the game, so its default is the real table (mesh_media_coverage.h) and
// a renderer that registers its own must answer exactly as it does. The
// records it hands back are in render_surfaces.h.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_surfaces.h"

struct local_projectile_sprite;

// A sprite painted for good into the landscape colour map.
struct permanent_overlay_data
{
	uint8_t collection_index;
	uint8_t sequence_index;
	int16_t index; // picks the frame and view of the sequence
	point2d origin; // in colour-map texels
};

struct renderer_services
{
	int32_t (*initialize_render_for_new_map)(void);
	void (*dispose_render_from_old_map)(void);
	void (*initialize_rasterizer_mesh_parameters_for_new_map)(void);
	// The last rendered frame: its view, its surfaces sorted nearest first,
	// and its number (changes whenever the render memory pool is reset).
	const view_data *(*last_render_view)(void);
	const render_surface_list *(*last_render_surface_list)(void);
	uint32_t (*last_render_frame_number)(void);
	void (*remove_local_sprites)(int16_t mode);
	// The mesh's coverage run lists (host order) and their size in bytes.
	void (*initialize_media_coverage_region)(const int16_t *region, int32_t size);
	void (*dispose_media_coverage_region)(void);
	// x, y in colour-map texels (world / 64).
	bool (*mesh_texture_pixel_is_media)(int32_t x, int32_t y);
	bool (*rasterize_permanent_overlay)(const permanent_overlay_data *overlay);
	// Start-up of the renderer (the life cycle).
	void (*initialize_render)(void);
	// 0 turns vertical sync off while a map loads, -1 restores it
	void (*set_vsync_interval)(int16_t interval);
	// Whether a cell lies in the frame's visible region; one outside it but
	// in a covered tile of the region passes with *shadow_only set.
	bool (*cell_region_visibility_test)(mesh_region *region, int32_t cell_x, int32_t cell_y, bool *shadow_only);
	// The renderer's half of drawing a local projectile: the view-space
	// transform (nothing nearer than 34 world units), the surfaces and the
	// shadow overlay of what the world decided (local_projectile_groups.h).
	void (*render_local_projectile_sprite)(const view_data *view, mesh_region *region, const local_projectile_sprite *sprite);
	// An interface marker sprite (destination, attack, rotation markers) the
	// renderer draws every frame, at most 126.
	void (*new_local_sprite)(const world_location3d *location, int16_t collection_index, int16_t sequence_index);
};

void register_renderer_services(const renderer_services *services);

int32_t initialize_render_for_new_map(void);
void dispose_render_from_old_map(void);
void initialize_rasterizer_mesh_parameters_for_new_map(void);

// None before the first frame (and always headless).
const view_data *last_render_view(void);
const render_surface_list *last_render_surface_list(void);
uint32_t last_render_frame_number(void);

// Modes of remove_local_sprites: fade the destination markers out, or empty
// the list at once.
enum
{
	_remove_local_sprites_fade = 0,
	_remove_local_sprites_now = 1
};
void remove_local_sprites(int16_t mode);

void initialize_media_coverage_region(const int16_t *region, int32_t size);
// Safe to call when nothing was built.
void dispose_media_coverage_region(void);
bool mesh_texture_pixel_is_media(int32_t x, int32_t y);
// Whether anything was drawn (callers ignore it); the default draws nothing.
bool rasterize_permanent_overlay(const permanent_overlay_data *overlay);
void initialize_render(void);
void set_vsync_interval(int16_t interval);
// Headless: no cell is visible (and none with no region).
bool cell_region_visibility_test(mesh_region *region, int32_t cell_x, int32_t cell_y, bool *shadow_only);
// Headless: nothing is kept.
void new_local_sprite(const world_location3d *location, int16_t collection_index, int16_t sequence_index);
// Headless: nothing is drawn.
void render_local_projectile_sprite(const view_data *view, mesh_region *region, const local_projectile_sprite *sprite);
