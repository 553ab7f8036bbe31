// mesh_private: what the files of the mesh module share and nobody else
// uses (mesh.cpp owns the state).
#pragma once

#include <cstdint>

#include "world_math.h"

struct mesh_data_contents;

// The media's surface-effect timer (ticks until the next round, -1 at map start).
int16_t *mesh_time_until_building_effects(void);
// The lighting table the mesh header added to a landscape collection, NONE none.
int16_t mesh_landscape_shading_table_index(int16_t collection_index);
// The installed contents (none between maps), for the builder.
mesh_data_contents *get_mesh_contents(void);
