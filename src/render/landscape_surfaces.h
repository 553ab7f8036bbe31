// landscape_surfaces: the frame's landscape triangles.
//
// The last step of a frame's scene: the visible mesh region becomes mesh
// triangles textured with the landscape colour map, block by block of 2 x 2
// cells at the map's level of detail. Triangles share the region's vertices;
// a corner without a vertex, or a discarded one, suppresses its triangles.
#pragma once

#include "render_surfaces.h"

struct mesh_region;

void build_mesh_surface_list(view_data *view, mesh_region *region);
