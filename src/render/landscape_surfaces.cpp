// landscape_surfaces: the frame's landscape triangles (see the header).
//
// The landscape is drawn in blocks of 2 x 2 cells. The map's level-of-detail
// word of a block says which of its edges are detailed (a fan of two
// triangles on the edge instead of one), which of its cells are rendered
// and which of its triangles lie in media; a block with no detailed edge is
// two large triangles split along a chequerboard diagonal. With detail maps
// active every block is the full fan of eight, each triangle carrying its
// cell's detail key, and the level of detail is imposed afterwards by moving
// vertices in viewer space.
#include "landscape_surfaces.h"

#include <algorithm>

#include "detail_maps.h"
#include "errors.h"
#include "landscape_maps.h"
#include "mesh.h"
#include "mesh_region.h"
#include "render.h"
#include "render_memory.h"

enum
{
	_cell_edge_detail_flags = 15, // top, right, bottom, left
	_cell_rendered_first_bit = 4, // top-left, top-right, bottom-right, bottom-left
	_cell_triangle_media_first_bit = 8, // two a fan edge
	NUMBER_OF_BLOCK_EDGES = 4,
	VOLATILE_SUBTEXTURE_CELLS = 6, // cells a sub-texture of rasterizer codes 1-3 holds
	ONE_OVER_WIDTH = 8192 // of a sub-texture 8 cells wide
};

struct block_corner
{
	int8_t i, j; // column and row in the block's 3 x 3 corners
};

// Fan corners of each edge: centre, A, M, B.
static const block_corner small_edge_texture_indexes[NUMBER_OF_BLOCK_EDGES][4] = {
	{{1, 1}, {2, 0}, {1, 0}, {0, 0}}, // top
	{{1, 1}, {2, 2}, {2, 1}, {2, 0}}, // right
	{{1, 1}, {0, 2}, {1, 2}, {2, 2}}, // bottom
	{{1, 1}, {0, 0}, {0, 1}, {0, 2}}, // left
};

// The two large triangles by diagonal.
static const block_corner large_edge_texture_indexes[2][2][3] = {
	{{{2, 2}, {2, 0}, {0, 0}}, {{0, 0}, {0, 2}, {2, 2}}},
	{{{2, 0}, {0, 0}, {0, 2}}, {{0, 2}, {2, 2}, {2, 0}}},
};

// What every triangle of a block shares.
struct landscape_block
{
	view_data *view;
	int32_t x, y;
	render_vertex *vertices[3][3]; // [j][i]
	uint16_t u[3], v[3];
	uint16_t lod;
	uint32_t bitmap_identifier;
	uint16_t surface_flags; // filtered
};

static bool usable_vertex(const render_vertex *vertex)
{
	return vertex && !(vertex->flags & _vertex_discarded_flag);
}

// A triangle of three block corners, or none when a corner is missing or
// discarded.
static render_triangle *block_triangle(const landscape_block &block, block_corner a, block_corner b, block_corner c, int media_bit)
{
	const block_corner corners[3] = {a, b, c};
	for (const block_corner &corner : corners)
		if (!usable_vertex(block.vertices[corner.j][corner.i])) return nullptr;
	render_triangle *triangle = render_new<render_triangle>();
	*triangle = {};
	uint16_t flags = block.surface_flags;
	if (block.lod & (1u << media_bit)) flags |= _surface_media_flag;
	triangle->header.flags = build_surface_flag_word(flags, _surface_type_triangle, _surface_subtype_mesh_triangle);
	triangle->bitmap_identifier = block.bitmap_identifier;
	int32_t z = INT32_MAX;
	for (int k = 0; k < 3; ++k)
	{
		render_vertex *vertex = block.vertices[corners[k].j][corners[k].i];
		triangle->corners[k] = {vertex, block.u[corners[k].i], block.v[corners[k].j]};
		z = std::min(z, vertex->p.z);
	}
	triangle->header.z = z;
	return triangle;
}

static void add_block_triangle(const landscape_block &block, block_corner a, block_corner b, block_corner c, int media_bit)
{
	if (render_triangle *triangle = block_triangle(block, a, b, c, media_bit))
		add_surface_to_surface_list(block.view, &triangle->header);
}

static bool cell_rendered(uint16_t lod, int cell)
{
	return lod & (1u << (_cell_rendered_first_bit + cell));
}

static void build_divided_block(const landscape_block &block)
{
	for (int e = 0; e < NUMBER_OF_BLOCK_EDGES; ++e)
	{
		const block_corner *fan = small_edge_texture_indexes[e];
		if (block.lod & (1u << e))
		{
			if (cell_rendered(block.lod, (e + 1) % 4)) add_block_triangle(block, fan[0], fan[1], fan[2], _cell_triangle_media_first_bit + 1 + 2 * e);
			if (cell_rendered(block.lod, e)) add_block_triangle(block, fan[0], fan[2], fan[3], _cell_triangle_media_first_bit + 2 * e);
		}
		else
		{
			add_block_triangle(block, fan[0], fan[1], fan[3], _cell_triangle_media_first_bit + 2 * e);
		}
	}
}

static void build_undivided_block(const landscape_block &block)
{
	const int d = ((block.x ^ block.y) >> 1) & 1;
	for (const auto &triangle : large_edge_texture_indexes[d])
		add_block_triangle(block, triangle[0], triangle[1], triangle[2], _cell_triangle_media_first_bit);
}

// The cell of a block corner of the detail layer: the cell a half triangle lies in.
static uint32_t detail_key(int32_t cell_x, int32_t cell_y, int half)
{
	const detail_maps_global_data &detail = detail_maps_globals;
	if (!detail.detail_map_layer_info || cell_x < 0 || cell_y < 0 || cell_x >= detail.width || cell_y >= detail.height) return 0;
	return detail.detail_map_layer_info[cell_y * detail.width + cell_x].triangle_info[half];
}

static void average_into(render_vertex *vertex, const render_vertex *a, const render_vertex *b)
{
	if (!vertex || !a || !b) return;
	vertex->p = {(a->p.x + b->p.x) / 2, (a->p.y + b->p.y) / 2, (a->p.z + b->p.z) / 2};
}

static void build_detailed_block(const landscape_block &block)
{
	// cells by fan half: (centre, A, M) lies in cell (e + 1) mod 4, (centre, M, B) in cell e
	static const int8_t cell_x[4] = {0, 1, 1, 0}, cell_y[4] = {0, 0, 1, 1};
	render_triangle *halves[NUMBER_OF_BLOCK_EDGES][2] = {};
	for (int e = 0; e < NUMBER_OF_BLOCK_EDGES; ++e)
	{
		const block_corner *fan = small_edge_texture_indexes[e];
		const int cells[2] = {(e + 1) % 4, e};
		for (int h = 0; h < 2; ++h)
		{
			if (!cell_rendered(block.lod, cells[h])) continue;
			render_triangle *triangle = h == 0 ? block_triangle(block, fan[0], fan[1], fan[2], _cell_triangle_media_first_bit + 1 + 2 * e)
											   : block_triangle(block, fan[0], fan[2], fan[3], _cell_triangle_media_first_bit + 2 * e);
			if (!triangle) continue;
			triangle->detail = detail_key(block.x + cell_x[cells[h]], block.y + cell_y[cells[h]], h);
			halves[e][h] = triangle;
		}
	}

	// the level of detail, in viewer space
	auto vertex_at = [&](block_corner corner) { return block.vertices[corner.j][corner.i]; };
	auto take_smaller_z = [](render_triangle *const *triangles, int count) {
		int32_t z = INT32_MAX;
		for (int k = 0; k < count; ++k)
			if (triangles[k]) z = std::min(z, triangles[k]->header.z);
		for (int k = 0; k < count; ++k)
			if (triangles[k]) triangles[k]->header.z = z;
	};
	const bool undivided = !(block.lod & _cell_edge_detail_flags);
	for (int e = 0; e < NUMBER_OF_BLOCK_EDGES; ++e)
	{
		if (block.lod & (1u << e)) continue;
		const block_corner *fan = small_edge_texture_indexes[e];
		average_into(vertex_at(fan[2]), vertex_at(fan[1]), vertex_at(fan[3]));
		if (!undivided) take_smaller_z(halves[e], 2);
	}
	if (undivided)
	{
		const int d = ((block.x ^ block.y) >> 1) & 1;
		const block_corner ends[2][2] = {{{0, 0}, {2, 2}}, {{2, 0}, {0, 2}}};
		average_into(vertex_at({1, 1}), vertex_at(ends[d][0]), vertex_at(ends[d][1]));
		// the fans on each side of the diagonal: d = 0 top and right against
		// bottom and left; d = 1 top and left against right and bottom
		static const int sides[2][2][2] = {{{0, 1}, {2, 3}}, {{0, 3}, {1, 2}}};
		for (int side = 0; side < 2; ++side)
		{
			render_triangle *group[4] = {halves[sides[d][side][0]][0], halves[sides[d][side][0]][1], halves[sides[d][side][1]][0],
				halves[sides[d][side][1]][1]};
			take_smaller_z(group, 4);
		}
	}

	for (auto &edge : halves)
		for (render_triangle *triangle : edge)
			if (triangle) add_surface_to_surface_list(block.view, &triangle->header);
}

// Texture coordinates and the bitmap of a block by the colour-map arrangement.
static bool block_texture(landscape_block *block, const mesh_region *region)
{
	const int32_t x = block->x, y = block->y;
	int32_t bitmap_index = 0;
	if (get_global_maps_mode() == _maps_mode_tiles)
	{
		int32_t count = 0;
		const mesh_tile *tiles = get_mesh_tiles(&count);
		const int32_t index = get_mesh_tile_width() * (y / MESH_TILE_CELLS) + x / MESH_TILE_CELLS;
		if (!tiles || index < 0 || index >= count) return false;
		const mesh_tile &tile = tiles[index];
		for (int k = 0; k < 3; ++k)
		{
			block->u[k] = uint16_t(x + k + tile.u_off);
			block->v[k] = uint16_t(y + k + tile.v_off);
		}
		bitmap_index = tile.page;
	}
	else if (block->view->rasterizer_code == _rasterizer_software || rasterizer_code_is_hardware_view(block->view->rasterizer_code))
	{
		for (int k = 0; k < 3; ++k)
		{
			block->u[k] = uint16_t(x + k - region->x0);
			block->v[k] = uint16_t(y + k - region->y0);
		}
	}
	else
	{
		for (int k = 0; k < 3; ++k)
		{
			block->u[k] = uint16_t(((x % VOLATILE_SUBTEXTURE_CELLS) + 1 + k) * ONE_OVER_WIDTH);
			block->v[k] = uint16_t(((y % VOLATILE_SUBTEXTURE_CELLS) + 1 + k) * ONE_OVER_WIDTH);
		}
		bitmap_index = x / VOLATILE_SUBTEXTURE_CELLS + 256 * (y / VOLATILE_SUBTEXTURE_CELLS);
	}
	block->bitmap_identifier = uint32_t(bitmap_index & BITMAP_IDENTIFIER_BITMAP_MASK) << BITMAP_IDENTIFIER_BITMAP_SHIFT;
	return true;
}

void build_mesh_surface_list(view_data *view, mesh_region *region)
{
	if (!region || region->y1 < region->y0) return;
	int32_t lod_count = 0;
	const uint16_t *lod = get_mesh_LOD_data(&lod_count);
	if (!lod)
	{
		log_message(VAEL_HERE, "assert: %s", "header->mesh_LOD_data");
		return;
	}
	const int32_t blocks_per_row = get_mesh_width() / 2;
	const bool detailed = detail_maps_active();
	landscape_block block = {};
	block.view = view;
	block.surface_flags = (view->flags & _render_view_filtering_flag) ? uint16_t(_surface_filtered_flag) : uint16_t(0);

	for (int32_t y = region->y0 & ~1; y < landscape_block_row_end(region); y += 2)
	{
		int32_t x_begin, x_end;
		if (!landscape_block_columns(region, y, &x_begin, &x_end)) continue;
		for (int32_t x = x_begin; x < x_end; x += 2)
		{
			const int32_t word = (y / 2) * blocks_per_row + x / 2;
			if (x < 0 || y < 0 || word < 0 || word >= lod_count) continue;
			block.x = x;
			block.y = y;
			block.lod = lod[word];
			for (int j = 0; j < 3; ++j)
				for (int i = 0; i < 3; ++i) block.vertices[j][i] = mesh_region_vertex(region, x + i, y + j);
			if (!block_texture(&block, region)) continue;
			if (detailed) build_detailed_block(block);
			else if (block.lod & _cell_edge_detail_flags) build_divided_block(block);
			else build_undivided_block(block);
		}
	}
}
