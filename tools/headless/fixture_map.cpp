// vael-fixture-map: writes a generated map into a game folder's local tags,
// for runs of vael-headless on a map the data set does not have.
//
//     vael-fixture-map GAME_FOLDER NAME
//
// The map is 2 x 2 submeshes of rolling grass (heights from a fixed
// formula), drawn with the demo warrior's collection; it is built and
// stored through the mesh's own code, and its tag is named NAME with the
// first four characters of NAME as its subgroup when free.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "definitions.h"
#include "life_cycle.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "tag_files.h"

int main(int argument_count, char **arguments)
{
	if (argument_count != 3)
	{
		fprintf(stderr, "usage: vael-fixture-map GAME_FOLDER NAME\n");
		return 1;
	}
	if (chdir(arguments[1]) != 0)
	{
		perror(arguments[1]);
		return 1;
	}
	initialize_vael();

	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(2, 2, &header, &contents);
	header.landscape_collection_tag = make_tag("warr");
	const int32_t width = 2 * SUBMESH_WIDTH, height = 2 * SUBMESH_WIDTH;
	for (int32_t y = 0; y < height; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			// A few gentle hills: integer arithmetic only, the same everywhere.
			const int32_t dx = (x % 16) - 8, dy = (y % 16) - 8;
			contents.cells[size_t(x + y * width)].height = int16_t(512 - 6 * (dx * dx + dy * dy) + 32 * ((x * 7 + y * 3) % 5));
		}
	}
	if (!finish_mesh(&header, &contents))
	{
		fprintf(stderr, "vael-fixture-map: the generated map does not fit its header\n");
		return 1;
	}
	mesh_data_contents stored;
	copy_installed_mesh_contents(&stored);
	std::vector<uint8_t> bytes;
	encode_mesh_tag(&header, &stored, &bytes);
	dispose_mesh_from_old_map();

	const definition_kind_row *row = get_definition_kind_row(_definition_kind_mesh);
	int32_t tag_index = tag_file_new(make_tag("mesh"), arguments[2], int16_t(row->version));
	if (tag_index == NONE || !tag_file_write(&tag_index, 0, int32_t(bytes.size()), bytes.data()))
	{
		fprintf(stderr, "vael-fixture-map: the map could not be written to %s/local\n", arguments[1]);
		return 1;
	}
	printf("%s\n", tag_to_string(tag_file_get_header_subgroup(tag_index)));
	return 0;
}
