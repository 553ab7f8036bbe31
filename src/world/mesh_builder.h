// mesh_builder: maps made in memory, for the tag tool, tests and benchmarks.
//
// new_mesh_contents starts a flat grass map with a header whose fields hold
// the values a current map's header has when nothing is said (no tags, the
// default lighting and fog). The caller shapes the cells (heights, terrain,
// media triangles and media heights, markers); finish_mesh then installs
// the mesh as a map load does and computes, with the game's own code, what
// a built map stores: the triangle normals, the cell flags, the
// level-of-detail words and the media coverage. The mesh stays loaded;
// copy_installed_mesh_contents gives back what a tag of it would hold.
#pragma once

#include <cstdint>

#include "mesh.h"

void new_mesh_header(int16_t submesh_width, int16_t submesh_height, mesh_header *header);
void new_mesh_contents(int16_t submesh_width, int16_t submesh_height, mesh_header *header, mesh_data_contents *contents);
// Takes the contents (moved from). False when they do not fit the header.
bool finish_mesh(const mesh_header *header, mesh_data_contents *contents);
void copy_installed_mesh_contents(mesh_data_contents *contents);
