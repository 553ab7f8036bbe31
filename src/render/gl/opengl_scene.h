// opengl_scene: one frame of the three-dimensional view drawn with OpenGL.
//
// Per map: the set-up (the context and its settings, a known OpenGL state,
// the orthographic projection, the vertex arrays, the programs of modes 2
// and 3, the texture cache and the hardware font's texture), the mesh
// parameters once the mesh has loaded (fog, the programs of modes 4 to 10,
// colour-map tiles and the colour-map texture), and the release.
//
// Per frame: the perspective projection (glFrustum of half the view's
// window at unit depth, near 0.5 and far 360 cells, a model-view of 1/512),
// the colour map's uploads, then one of two paths chosen by "UseDepthTest":
// - the depth-tested path draws the surface categories in an order of its
//   own, cut into chunks of at most 8192 triangles that share a texture,
//   and replaces the depth buffer after all opaque drawing by flattened
//   depths (one depth a surface) so that translucent sprites are tested
//   against whole objects as the painter's order would place them;
// - the painter's path (no depth buffer, no shaders) walks the sorted list
//   from the farthest surface to the nearest, three times.
// The landscape takes the colour map and up to three detail layers: through
// the generated shaders, or through fixed-function multipass blending.
// Text rectangles are drawn after the scene (rasterize_scene.h).
//
// State: per map (`opengl_scene_globals` in the .cpp, the font texture), per
// frame (the frame's view and single-surface depth modes). Main thread only.
#pragma once

#include <cstdint>

#include "render_surfaces.h"
#include "texture_cache.h"

extern preallocated_texture font_texture_opengl;

bool initialize_opengl_rasterizer_for_new_map(void);
void initialize_opengl_mesh_parameters_for_new_map(void);
void dispose_opengl_rasterizer_from_old_map(void);
bool opengl_rasterizer_initialized(void);

void rasterize_scene_opengl(view_data *view, render_surface_list *surfaces);

// The texture of a bitmap identifier with the usage flags adjusted to the
// settings, bound on unit 0, its tint in current_tint_shader; none when the
// cache cannot supply it.
cached_texture_data *source_tinted_texture_opengl(uint32_t bitmap_identifier, uint16_t flags, uint16_t transparency);

// Frames drawn since start.
uint32_t opengl_frame_index(void);

// The viewer-space corners of filled rectangles: the orthographic depth
// matching a viewer depth z (negative ahead) under the perspective
// projection (near 0.5, far 360, scale 1/512).
int32_t orthographic_depth_of_viewer_depth(float z_times_scale);
