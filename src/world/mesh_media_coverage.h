// mesh_media_coverage: which colour-map texels of the map lie under media.
//
// The mesh tag stores, for every texel row of the colour map (mesh_height x 8
// rows of mesh_width x 8 texels), a run list: increasing 16-bit x positions
// at which media begins or ends, closed by the row width. A texel is media
// when an odd number of its row's positions lie strictly left of it. The
// rules of the game read this (objects entering water, splashes), so this
// table is the one answer on every machine; the renderer's media coverage
// service defaults to it (services_renderer.h).
//
// State: one table for the map, built by build_mesh_media_coverage when the
// mesh loads and dropped by dispose_mesh_media_coverage.
#pragma once

#include <cstdint>
#include <vector>

// Checks the run lists of `size` bytes (rows as above; size 0: no media
// anywhere) and returns the first fault, or none when they are sound.
// `words` may be none when size is 0.
const char *check_mesh_media_coverage(const int16_t *words, int32_t size, int32_t texel_width, int32_t texel_height);
// Builds the table; a damaged region is logged and leaves no table.
void build_mesh_media_coverage(const int16_t *words, int32_t size, int32_t texel_width, int32_t texel_height);
void dispose_mesh_media_coverage(void);
// Outside the map, or with no table, logged and false.
bool mesh_media_coverage_test(int32_t x, int32_t y);
// A row's run list (increasing positions, closed by the row width) for
// readers that walk a row (the renderer's permanent overlays); none with no
// table or outside the map.
const int16_t *mesh_media_coverage_row(int32_t y);

// The run lists of a texel map (`is_media` row by row, texel_width x
// texel_height): what the tag tool stores.
std::vector<int16_t> make_mesh_media_coverage(const std::vector<bool> &is_media, int32_t texel_width, int32_t texel_height);
