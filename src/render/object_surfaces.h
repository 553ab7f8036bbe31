// object_surfaces: the world's objects as sprites, every frame.
//
// build_objects_surface_list walks the objects of the frame's cells (and
// the interface's local sprites) and draws each as a screen rectangle of
// its shape's current frame and view, or as an oriented quad for texture
// instances; objects that carry a geometry go to render_geometry. With a
// sprite come its reflection in media, the part seen through the water
// below the waterline, its shadow or light laid on the landscape, the
// selection frame with vitality and mana bars, and its overhead text.
// Cells outside the visible spans (a tile's border in tile mode) only cast
// shadows.
//
// Reads the world, the units and the local visibility map; writes nothing
// but the frame's surfaces and overlays. Sprites stand at their tick
// positions.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct mesh_region;
struct object_data;

enum
{
	SELECTION_SURFACE_TRANSPARENCY = 21845,
	MOUSEOVER_SELECTION_SURFACE_TRANSPARENCY = 43690,
	OBSCURED_SELECTION_SURFACE_TRANSPARENCY = 54612,
	OBSCURED_SPRITE_TRANSPARENCY = 32768,
	OBSCURED_PROJECTILE_TRANSPARENCY = 54614,
	SUBMERGED_PART_TRANSPARENCY = 57344,
	OBSCURED_COLOR_TABLE_PERMUTATION = 3,
	SELECTION_FRAME_WIDTH = 1,
	QDX_SELECTION_FRAME_WIDTH = 2,
	VITALITY_BAR_WIDTH = 6,
	VITALITY_BAR_SEPARATION = 2,
	VITALITY_BAR_CAP_HEIGHT = 2,
	MANA_BAR_HEIGHT = 6,
	MANA_BAR_SEPARATION = 2,
	OVERHEAD_TEXT_SEPARATION = 4 // pixels between the text and the unit's top
};

// The scene stage: every object of the region's cells, then the local sprites.
void build_objects_surface_list(view_data *view, mesh_region *region);
void build_render_objects_for_mesh_cell(view_data *view, mesh_region *region, int32_t x, int32_t y);
void build_render_sprite(view_data *view, mesh_region *region, bool reflection, bool fully_visible, bool under_media, bool shadow_only,
	const object_data *object, int16_t object_index);
void build_render_object(view_data *view, mesh_region *region, bool reflection, const object_data *object, int16_t object_index);

// The frame, vitality bar and mana bar of an object, as filled rectangles
// around its screen rectangle (x0, y0 top left; x1, y1 bottom right).
void add_selection_surfaces_to_buckets(view_data *view, int16_t object_index, const world_point3d *transformed_position,
	uint32_t precise_z, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t clip_top, int16_t clip_bottom, uint16_t transparency,
	bool show_selection);

// The view of a sequence facing the camera: (angle x views + 32768) >> 16,
// a result of `views` wrapping to 0; mirrored objects turn the other way.
int16_t sprite_view_for_angle(angle facing, int16_t number_of_views);

// An interface colour: the interface's own, else the renderer's stand-in
// (2 own, 3 enemy, 4 friendly, 5 other objects; 12-33 a vitality bar's
// filled part from empty to full, 34-55 its empty part).
void get_render_interface_color(int16_t index, rgb_color *color);
