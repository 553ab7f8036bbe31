// mesh_region: the visible part of the landscape (see the header).
#include "mesh_region.h"

#include "render_memory.h"

mesh_region *build_mesh_region(view_data *)
{
	new_render_scene(0);
	mesh_region *region = render_new<mesh_region>();
	*region = {};
	return region;
}
