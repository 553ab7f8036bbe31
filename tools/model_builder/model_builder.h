// model_builder: geometries made of axis-aligned boxes.
//
// Each box becomes 8 vertices and 12 triangles, two a face, with outward
// unit normals, their plane distances, their bounds and corners ordered so
// that the game's point-in-triangle tests accept the inside (clockwise seen
// from the side the normal points to). The tag tool builds the demo's
// gate tower and fence posts this way; tests and benchmarks build their
// fixtures with it too, so they test what the tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

struct model_builder_box
{
	short_world_point3d minimum, maximum;
	int16_t material_index;
	uint16_t surface_flags;
};

// Appends the boxes' vertices and surfaces to `data` (whose materials are
// already there) and sets the definition's counts, bounds and, when it is
// negative, its height (the highest z). False with `error` when a box is
// empty, names a material that does not exist or the limits are passed.
bool build_geometry_from_boxes(const std::vector<model_builder_box> &boxes, geometry_definition *definition, geometry_data *data,
	std::string &error);

// A definition with no flags, the given collection reference, center
// (0, 0, 0), height -1 (computed), no dependencies and the run-time
// reference index -1.
geometry_definition new_geometry_definition(tag collection_reference_tag);
// A material of that name drawing sequence `sequence_index`.
geometry_material new_geometry_material(const char *name, int16_t sequence_index);
