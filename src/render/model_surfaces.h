// model_surfaces: models and objects that carry a geometry, drawn as model
// triangles.
//
// build_models_surface_list finds the models standing on the frame's cells
// and draws each once a frame (a second pass cross-fades a model changing
// permutation), with its reflection in media. render_geometry turns one
// geometry at a position, orientation and scale into model triangles: back
// faces culled unless two-sided, surfaces with no vertex in the visible
// region dropped, and the geometry's drawing dependencies imposed on the
// depth keys (a surface drawn after another ends one unit nearer).
//
// The materials' bitmaps of a frame (the permutation's view of each
// material's sequence at the frame's local time) are the renderer's own
// table: the world's geometry records are read, never written; so is the
// per-frame "camera behind a two-sided surface" state.
//
// State: fixed scratch tables sized by the geometry maxima, reused by every
// call and cleared for the geometry's counts only; the drawn-model flags of
// a frame; whether the hardware back end needs whole models transparent.
#pragma once

#include <cstdint>

#include "geometry.h"
#include "render_surfaces.h"

struct mesh_region;

// A material as one frame draws it: collection, colour table and bitmap;
// colour table or bitmap -1 draws none of its surfaces.
struct render_geometry_material
{
	int16_t collection_index, color_table_index, bitmap_index;
};

void build_models_surface_list(view_data *view, mesh_region *region);
void render_model_permutation(view_data *view, mesh_region *region, int16_t model_index, int16_t permutation_index, uint16_t transparency);

// `model_index` is recorded in the triangles (an object's index for an
// object with a geometry); `materials` holds the geometry's material_count
// entries; `rotation` is the forward vector.
void render_geometry(view_data *view, mesh_region *region, int16_t model_index, const geometry_definition *geometry,
	const geometry_data *data, const render_geometry_material *materials, const world_point3d *origin, const world_vector3d *up,
	const world_vector3d *rotation, const world_vector3d *scale, bool reflection, uint16_t transparency);

// The materials of a geometry for a permutation of a model definition at a
// frame time (model index + local time + material index selects the
// frame); false without a geometry.
bool build_geometry_materials(int16_t geometry_index, const struct model_permutation_data *permutation, int32_t frame_time,
	render_geometry_material materials[MAXIMUM_MATERIALS_PER_GEOMETRY]);

// Set by the OpenGL back end when it draws without shaders: one transparent
// surface makes the whole call's surfaces transparent.
void set_whole_model_transparent_hack_required(bool required);

// Reflection transparency of a transparency t over media of reflection
// transparency r: 65535 - ((65535 - t)(65535 - r) >> 16).
uint16_t reflected_transparency(uint16_t transparency, uint16_t reflection_transparency);
