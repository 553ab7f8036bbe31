// Geometry tags come in plugins from other players: any bytes given to the
// geometry loader's checks must stay inside them, and a geometry they accept
// must hold only indexes the collision queries can follow, and write back to
// a geometry that is accepted again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.h"
#include "model_collisions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1 << 20)) return 0;
	const std::vector<uint8_t> bytes(data, data + size);
	geometry_definition definition;
	geometry_data geometry;
	if (!decode_geometry_tag(bytes.data(), int32_t(bytes.size()), &definition, &geometry)) return 0;

	if (geometry.surfaces.size() > MAXIMUM_SURFACES_PER_GEOMETRY || geometry.vertices.size() > MAXIMUM_VERTICES_PER_GEOMETRY ||
		geometry.materials.size() > MAXIMUM_MATERIALS_PER_GEOMETRY)
		__builtin_trap();
	for (size_t index = 0; index < geometry.surfaces.size(); ++index)
	{
		const geometry_surface &surface = geometry.surfaces[index];
		if (surface.material_index < 0 || size_t(surface.material_index) >= geometry.materials.size()) __builtin_trap();
		for (const geometry_surface_corner &corner : surface.corners)
			if (corner.vertex_index < 0 || size_t(corner.vertex_index) >= geometry.vertices.size()) __builtin_trap();
		const short_world_point3d point = geometry.vertices[size_t(surface.corners[0].vertex_index)];
		point_in_surface_triangle(&point, &geometry, int16_t(index));
		point_in_surface_triangle_old(&point, &geometry, int16_t(index));
	}

	const std::vector<uint8_t> again = encode_geometry_tag(definition, geometry);
	geometry_definition definition_again;
	geometry_data geometry_again;
	if (!decode_geometry_tag(again.data(), int32_t(again.size()), &definition_again, &geometry_again)) __builtin_trap();
	if (geometry_again.surfaces.size() != geometry.surfaces.size()) __builtin_trap();
	return 0;
}
