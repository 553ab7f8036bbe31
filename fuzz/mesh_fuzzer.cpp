// Fuzzes the mesh loader, which reads maps out of downloaded plugins: each
// input is a whole 'mesh' tag (the 1024-byte header, then its data). The
// header's layout is checked against the input, the data block decoded into
// native records (cells, marker palette and markers, map actions, media
// coverage runs, level-of-detail words, connectors) and, when it decodes,
// installed as a map load installs it; the map is then asked for heights,
// cells, terrain and media along a walk across and around it, its normals
// and level-of-detail words are recomputed over a corner, and it is
// written back through the codec and decoded again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh.h"
#include "services_renderer.h"
#include "world_math.h"

namespace {

bool walk_check(int32_t, int32_t, const world_point2d *, const world_point2d *)
{
	return false;
}

void exercise_loaded_mesh(const mesh_header *header)
{
	const world_distance width = world_distance(get_mesh_width()) * WORLD_ONE, height = world_distance(get_mesh_height_in_cells()) * WORLD_ONE;
	const world_point2d points[] = {{0, 0}, {width - 1, height - 1}, {-700, 300}, {width + 900, height / 2}, {width / 3, -5},
		{width / 2 + 37, height / 2 + 411}, {header->mesh_offset, header->markers_offset}};
	for (const world_point2d &point : points)
	{
		for (int16_t type = 0; type < 4; ++type) (void)get_mesh_height(&point, type);
		(void)get_mesh_terrain_type(&point);
		(void)get_mesh_reflectivity(&point);
		(void)get_mesh_normal(&point);
		(void)mesh_texture_pixel_is_media(point.x >> TEXEL_WORLD_BITS, point.y >> TEXEL_WORLD_BITS);
	}
	obstruction_in_cells_crossed_by_segment(&points[0], &points[1], walk_check);
	obstruction_in_cells_crossed_by_segment(&points[5], &points[2], walk_check);
	precalculate_mesh_normals(0, 0, 3, 3);
	recalculate_LOD_for_cell_region(0, 0, 5, 5);
	make_cell_region_high_LOD(get_mesh_width() - 3, 0, get_mesh_width() - 1, 2);
	precalculate_mesh_flags(0, 0, 4, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool world_ready = false;
	if (!world_ready)
	{
		initialize_world();
		build_precalculated_normal_table();
		world_ready = true;
	}
	if (size < MESH_HEADER_SIZE) return 0;
	mesh_header header;
	decode_mesh_header(data, &header);
	char error[64];
	if (!check_mesh_layout(&header, int64_t(size), -1, error, sizeof(error))) return 0;
	mesh_data_contents contents;
	if (!decode_mesh_data(&header, data + header.data_offset, header.data_size, &contents, error, sizeof(error))) return 0;

	std::vector<uint8_t> rebuilt;
	mesh_header copy = header;
	encode_mesh_tag(&copy, &contents, &rebuilt);
	mesh_header again;
	decode_mesh_header(rebuilt.data(), &again);
	mesh_data_contents again_contents;
	if (!check_mesh_layout(&again, int64_t(rebuilt.size()), -1, error, sizeof(error)) ||
		!decode_mesh_data(&again, rebuilt.data() + again.data_offset, again.data_size, &again_contents, error, sizeof(error)))
	{
		__builtin_trap(); // what the codec writes it must read
	}

	header.media_type = NONE;
	header.landscape_collection_index = NONE;
	if (load_mesh_from_contents(&header, &contents)) exercise_loaded_mesh(&header);
	dispose_mesh_from_old_map();
	return 0;
}
