// mesh_builder: maps made in memory.
#include "mesh_builder.h"

#include "mesh_media_coverage.h"
#include "mesh_private.h"
#include "services_renderer.h"

#include "lockstep.h"

void new_mesh_header(int16_t submesh_width, int16_t submesh_height, mesh_header *header)
{
	*header = mesh_header{};
	header->landscape_collection_tag = header->media_tag = NONE_TAG;
	header->submesh_width = submesh_width;
	header->submesh_height = submesh_height;
	header->mesh_lighting_tag = header->connector_tag = header->particle_system_tag = NONE_TAG;
	header->global_ambient_sound_tag = header->map_description_string_list_tag = NONE_TAG;
	header->postgame_collection_tag = header->pregame_collection_tag = header->overhead_map_collection_tag = NONE_TAG;
	for (tag &t : header->next_mesh_tags) t = NONE_TAG;
	for (tag &t : header->cutscene_movie_tags) t = NONE_TAG;
	for (tag &t : header->storyline_string_tags) t = NONE_TAG;
	header->wind_tag = header->picture_caption_string_list_tag = NONE_TAG;
	for (tag &t : header->screen_collection_tags) t = NONE_TAG;
	header->narration_sound_tag = header->win_ambient_sound_tag = header->loss_ambient_sound_tag = NONE_TAG;
	header->difficulty_level_override_string_list_tag = header->team_names_override_string_list_tag = NONE_TAG;
	// The fields that versions 6 to 11 added, at their conversion values.
	upgrade_mesh_header(header, OLDEST_CONVERTIBLE_MESH_VERSION);
	header->connector_type = header->map_description_string_index = header->overhead_map_collection_index = NONE;
	header->landscape_collection_index = header->global_ambient_sound_index = header->media_type = header->hints_string_list_index = NONE;
}

void new_mesh_contents(int16_t submesh_width, int16_t submesh_height, mesh_header *header, mesh_data_contents *contents)
{
	new_mesh_header(submesh_width, submesh_height, header);
	*contents = mesh_data_contents{};
	const size_t width = size_t(SUBMESH_WIDTH) * size_t(submesh_width > 0 ? submesh_width : 0);
	const size_t height = size_t(SUBMESH_WIDTH) * size_t(submesh_height > 0 ? submesh_height : 0);
	contents->cells.assign(width * height, mesh_cell{0, 0, make_cell_terrain_byte(DEFAULT_TERRAIN_TYPE, DEFAULT_TERRAIN_TYPE), NONE, 0, NONE});
	contents->lod.assign((width / 2) * (height / 2), 0);
}

bool finish_mesh(const mesh_header *header, mesh_data_contents *contents)
{
	// The coverage is derived below; what the caller gave is replaced.
	contents->media_coverage.clear();
	if (!load_mesh_from_contents(header, contents)) return false;
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	precalculate_mesh_normals(0, 0, width, height);
	precalculate_mesh_flags(0, 0, width, height);
	recalculate_LOD_for_cell_region(0, 0, width - 1, height - 1);

	const int32_t texel_width = width * SUBMESH_CELL_TEXTURE_WIDTH, texel_height = height * SUBMESH_CELL_TEXTURE_WIDTH;
	std::vector<bool> is_media(size_t(texel_width) * size_t(texel_height), false);
	for (int32_t y = 0; y < texel_height; ++y)
	{
		for (int32_t x = 0; x < texel_width; ++x)
		{
			const world_point2d centre = {(x << TEXEL_WORLD_BITS) + 32, (y << TEXEL_WORLD_BITS) + 32};
			is_media[size_t(y) * size_t(texel_width) + size_t(x)] =
				get_mesh_reflectivity(&centre) && get_mesh_height(&centre, _mesh_height_ground) < get_mesh_height(&centre, _mesh_height_media);
		}
	}
	mesh_data_contents *installed = get_mesh_contents();
	installed->media_coverage = make_mesh_media_coverage(is_media, texel_width, texel_height);
	initialize_media_coverage_region(installed->media_coverage.data(), int32_t(installed->media_coverage.size() * 2));
	return true;
}

void copy_installed_mesh_contents(mesh_data_contents *contents)
{
	const mesh_data_contents *installed = get_mesh_contents();
	*contents = installed ? *installed : mesh_data_contents{};
}
