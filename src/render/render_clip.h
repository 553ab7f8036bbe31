// render_clip: vertex projection and surface culling.
//
// Every surface but a landscape triangle of a hardware view passes
// clip_surface on its way into the surface list: its vertices are projected
// once a frame (a vertex with _vertex_clipped_flag keeps its screen point
// and flags for every surface that shares it), and a triangle wholly beyond
// one screen edge, with a vertex behind the camera or off the 16-bit screen
// range, or facing away is marked discarded. Crossing triangles are not
// split: the back ends clip while they fill.
//
// Screen conventions: column 0 and row 0 count as outside, as do columns at
// or beyond screen_width and rows at or beyond screen_height. Front faces
// run clockwise on the screen, rows growing downward.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

// The projection of a viewer-space point (z < 0 ahead of the camera), in
// float and range-checked: false at or behind the camera or when either
// coordinate leaves the 16-bit range.
bool project_viewer_point(const view_data *view, const world_point3d *p, int16_t *x, int16_t *y);

void clip_affine_vertex_to_all_planes(const view_data *view, render_vertex *vertex);
void clip_surface(const view_data *view, render_surface *surface);
