// flag_ranges: circles on the ground around the game's flags, and lines and
// boxes in world space, drawn over the finished frame.
//
// The renderer registers rasterize_flag_contesting_ranges as a post effect
// (priority 3) at start; each frame records the flags of its region right
// after the region is built (record_visible_flags), and only while the game
// preference to show contesting ranges is on. State: the frame's flag list.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct mesh_region;

enum
{
	MINIMUM_CIRCLE_SEGMENTS = 16,
	MAXIMUM_LINEAR_SEPARATION = 512,
	NEAR_PLANE_DISTANCE = 34 // a line end must be this far in front of the camera
};

extern const rgb_color wireframe_color, selection_color, model_wireframe_color;

void initialize_flag_contesting_ranges(void);
void record_visible_flags(const mesh_region *region);
int16_t get_visible_flag_count(void);
void rasterize_flag_contesting_ranges(view_data *view);

// The segment count of a circle of the radius.
int32_t circle_segment_count(int32_t radius);
void rasterize_circle(view_data *view, const world_point2d *center, int32_t radius, const rgb_color *color);
// Cut at the near plane; drawn when an end lands on the screen.
void draw_line3d(view_data *view, const world_point3d *p0, const world_point3d *p1, const rgb_color *color);
void draw_cube(view_data *view, const world_point3d *p0, const world_point3d *p1, const rgb_color *color);
