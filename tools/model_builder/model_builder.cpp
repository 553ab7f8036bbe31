// model_builder: boxes to triangles.
#include "model_builder.h"

#include <algorithm>
#include <cstring>

#include "models.h"

namespace {

// The surface of one triangle, its corners in the order the point-in-triangle
// tests expect for the normal.
geometry_surface triangle_surface(const geometry_data &data, int16_t a, int16_t b, int16_t c, const world_vector3d &normal,
	const model_builder_box &box, int32_t u_axis, int32_t v_axis)
{
	auto coordinate = [](const geometry_vertex &vertex, int32_t axis) { return axis == 0 ? vertex.x : axis == 1 ? vertex.y : vertex.z; };
	const geometry_vertex &pa = data.vertices[size_t(a)], &pb = data.vertices[size_t(b)], &pc = data.vertices[size_t(c)];
	// The edges are widened to 64 bits because the cross product multiplies two of them and the
	// test below multiplies again by the normal: two edges of 60000 units already give
	// 3,600,000,000, beyond a signed 32-bit value.
	const int64_t e1[3] = {pb.x - pa.x, pb.y - pa.y, pb.z - pa.z}, e2[3] = {pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
	const int64_t cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
	// A positive dot product means a, b, c turn the opposite way to the order the game expects, so
	// b and c change places. With the corner order used below this happens on every maximum side
	// and on no minimum side. Corner a never moves, which keeps pa valid for the plane distance.
	if (cross[0] * normal.i + cross[1] * normal.j + cross[2] * normal.k > 0) std::swap(b, c);

	geometry_surface surface{};
	surface.flags = box.surface_flags;
	surface.normal = normal;
	// A point p of the face satisfies normal * p + d = 0, with d scaled by TRIG_MAGNITUDE like the
	// normal. A top face at z = 100 gets d = -100 * TRIG_MAGNITUDE, a bottom face at z = 20 gets
	// +20 * TRIG_MAGNITUDE.
	surface.d = -(int32_t(normal.i) * pa.x + int32_t(normal.j) * pa.y + int32_t(normal.k) * pa.z);
	const int16_t corners[3] = {a, b, c};
	// The bounds start at a real corner, since starting from the zeroed surface would stretch them
	// to the origin.
	surface.bounds.minimum_corner = data.vertices[size_t(a)];
	surface.bounds.maximum_corner = data.vertices[size_t(a)];
	for (int32_t i = 0; i < 3; ++i)
	{
		const geometry_vertex &vertex = data.vertices[size_t(corners[i])];
		short_world_rectangle3d &bounds = surface.bounds;
		bounds.minimum_corner = {std::min(bounds.minimum_corner.x, vertex.x), std::min(bounds.minimum_corner.y, vertex.y),
			std::min(bounds.minimum_corner.z, vertex.z)};
		bounds.maximum_corner = {std::max(bounds.maximum_corner.x, vertex.x), std::max(bounds.maximum_corner.y, vertex.y),
			std::max(bounds.maximum_corner.z, vertex.z)};
		surface.corners[i].vertex_index = corners[i];
		// The interpolants are the vertex's own coordinates along the face's two axes, not a 0 to
		// 1 range, so they follow position and run on unbroken between touching boxes.
		surface.corners[i].interpolants[0] = coordinate(vertex, u_axis);
		surface.corners[i].interpolants[1] = coordinate(vertex, v_axis);
		surface.corners[i].encoded_normal = match_precalculated_model_normal(&normal);
	}
	surface.transparency = 0;
	surface.material_index = box.material_index;
	surface.next_negative_surface_index = NONE;
	surface.next_parallel_surface_index = NONE;
	surface.next_positive_surface_index = NONE;
	surface.obsolete = 0;
	surface.dependency_table_index = NONE;
	surface.reserved = 0;
	return surface;
}

} // namespace

geometry_definition new_geometry_definition(tag collection_reference_tag)
{
	geometry_definition definition{};
	definition.collection_reference_tag = collection_reference_tag;
	definition.height = -1;
	definition.collection_reference_index = NONE;
	return definition;
}

geometry_material new_geometry_material(const char *name, int16_t sequence_index)
{
	geometry_material material{};
	// The copy stops one byte short of the zeroed array, so a name that is too long is cut but
	// still ends in a zero.
	std::strncpy(material.name, name, sizeof(material.name) - 1);
	material.sequence_index = sequence_index;
	material.collection_index = NONE;
	material.color_table_index = NONE;
	material.bitmap_index = NONE;
	return material;
}

// Boxes are checked and appended one at a time. When a later box is refused, the earlier ones stay
// in data while the definition keeps its old counts, bounds and height.
bool build_geometry_from_boxes(const std::vector<model_builder_box> &boxes, geometry_definition *definition, geometry_data *data,
	std::string &error)
{
	// This comes before the first surface, as triangle_surface matches each corner's normal
	// against the precalculated ones.
	build_precalculated_model_normals();
	for (const model_builder_box &box : boxes)
	{
		if (box.minimum.x >= box.maximum.x || box.minimum.y >= box.maximum.y || box.minimum.z >= box.maximum.z)
		{
			error = "a box must have its minimum below its maximum on every axis";
			return false;
		}
		if (box.material_index < 0 || size_t(box.material_index) >= data->materials.size())
		{
			error = "a box names a material that does not exist";
			return false;
		}
		// Testing before anything is appended means no box is ever half written. What data already
		// holds counts too: from empty, 42 boxes make 504 surfaces and a 43rd would make 516.
		if (data->vertices.size() + 8 > MAXIMUM_VERTICES_PER_GEOMETRY || data->surfaces.size() + 12 > MAXIMUM_SURFACES_PER_GEOMETRY)
		{
			error = "too many boxes for one geometry (at most 512 surfaces)";
			return false;
		}
		const int16_t first = int16_t(data->vertices.size());
		for (int32_t i = 0; i < 8; ++i)
		{
			// Bit 0 of i picks x, bit 1 y and bit 2 z, a set bit meaning the maximum. Vertex 5
			// (binary 101) is maximum x, minimum y, maximum z; the quad indices below rely on this
			// numbering.
			data->vertices.push_back({(i & 1) ? box.maximum.x : box.minimum.x, (i & 2) ? box.maximum.y : box.minimum.y,
				(i & 4) ? box.maximum.z : box.minimum.z});
		}
		// A face: its axis, side and the bit of each of its two other axes.
		for (int32_t axis = 0; axis < 3; ++axis)
		{
			const int32_t u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
			for (int32_t side = 0; side < 2; ++side)
			{
				world_vector3d normal = {0, 0, 0};
				const int16_t magnitude = int16_t(side ? TRIG_MAGNITUDE : -TRIG_MAGNITUDE);
				if (axis == 0) normal.i = magnitude;
				else if (axis == 1) normal.j = magnitude;
				else normal.k = magnitude;
				int16_t quad[4];
				const int32_t corner_u[4] = {0, 1, 1, 0}, corner_v[4] = {0, 0, 1, 1};
				// The corners go round the face, so quad[0] and quad[2] are opposite and both
				// triangles share that diagonal. For the top face (axis 2, side 1, u = x, v = y)
				// the quad is first + 4, 5, 7, 6.
				for (int32_t q = 0; q < 4; ++q)
					quad[q] = int16_t(first + ((side << axis) | (corner_u[q] << u_axis) | (corner_v[q] << v_axis)));
				data->surfaces.push_back(triangle_surface(*data, quad[0], quad[1], quad[2], normal, box, u_axis, v_axis));
				data->surfaces.push_back(triangle_surface(*data, quad[0], quad[2], quad[3], normal, box, u_axis, v_axis));
			}
		}
	}

	definition->material_count = int16_t(data->materials.size());
	definition->vertex_count = int16_t(data->vertices.size());
	definition->surface_count = int16_t(data->surfaces.size());
	definition->dependency_count = int16_t(data->dependencies.size());
	if (!data->vertices.empty())
	{
		short_world_rectangle3d bounds = {data->vertices[0], data->vertices[0]};
		for (const geometry_vertex &vertex : data->vertices)
		{
			bounds.minimum_corner = {std::min(bounds.minimum_corner.x, vertex.x), std::min(bounds.minimum_corner.y, vertex.y),
				std::min(bounds.minimum_corner.z, vertex.z)};
			bounds.maximum_corner = {std::max(bounds.maximum_corner.x, vertex.x), std::max(bounds.maximum_corner.y, vertex.y),
				std::max(bounds.maximum_corner.z, vertex.z)};
		}
		definition->bounds = bounds;
		// The height is the highest z, not the extent: boxes from z = -50 to 200 give 200. A
		// height of zero or more is kept, even when a later call adds taller boxes.
		if (definition->height < 0) definition->height = bounds.maximum_corner.z;
	}
	return true;
}
