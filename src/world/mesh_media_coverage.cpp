// mesh_media_coverage: the run lists of the map's media texels.
#include "mesh_media_coverage.h"

#include "cseries.h"
#include "errors.h"

#include "lockstep.h"

struct mesh_media_coverage_global_data
{
	// For the map.
	bool built;
	int32_t texel_width, texel_height;
	std::vector<int16_t> words; // every row's list, closing widths included
	std::vector<int32_t> row_starts; // texel_height entries
};

static mesh_media_coverage_global_data mesh_media_coverage_globals;

const char *check_mesh_media_coverage(const int16_t *words, int32_t size, int32_t texel_width, int32_t texel_height)
{
	if (size == 0) return nullptr;
	if (size < 0 || size % 2) return "media coverage size is not a whole number of words";
	const int32_t count = size / 2;
	int32_t index = 0;
	for (int32_t y = 0; y < texel_height; ++y)
	{
		int32_t last_x = -1;
		for (;;)
		{
			if (index >= count) return "media coverage ends inside a row";
			const int32_t x = words[index++];
			if (x <= last_x || x > texel_width) return "media coverage position out of order";
			if (x == texel_width) break;
			last_x = x;
		}
	}
	if (index != count) return "media coverage holds more than its rows";
	return nullptr;
}

void build_mesh_media_coverage(const int16_t *words, int32_t size, int32_t texel_width, int32_t texel_height)
{
	dispose_mesh_media_coverage();
	mesh_media_coverage_global_data &globals = mesh_media_coverage_globals;
	if (const char *fault = check_mesh_media_coverage(words, size, texel_width, texel_height))
	{
		log_message(VAEL_HERE, "vassert: %s - %s", fault, "x>last_x && x<=mesh_texture_width");
		return;
	}
	if (texel_width <= 0 || texel_height <= 0) return;
	if (size == 0)
	{
		globals.words.assign(size_t(texel_height), int16_t(texel_width));
	}
	else
	{
		globals.words.assign(words, words + size / 2);
	}
	globals.row_starts.resize(size_t(texel_height));
	int32_t index = 0;
	for (int32_t y = 0; y < texel_height; ++y)
	{
		globals.row_starts[size_t(y)] = index;
		while (globals.words[size_t(index)] != texel_width) ++index;
		++index;
	}
	globals.texel_width = texel_width;
	globals.texel_height = texel_height;
	globals.built = true;
}

void dispose_mesh_media_coverage(void)
{
	mesh_media_coverage_globals = mesh_media_coverage_global_data{};
}

bool mesh_media_coverage_test(int32_t x, int32_t y)
{
	const mesh_media_coverage_global_data &globals = mesh_media_coverage_globals;
	if (!globals.built)
	{
		log_message(VAEL_HERE, "assert: %s", "media_coverage_row_addresses");
		return false;
	}
	if (x < 0 || y < 0 || x >= globals.texel_width || y >= globals.texel_height)
	{
		log_message(VAEL_HERE, "vassert: mesh texture pixel (#%d,#%d) not in (#%d,#%d) - %s", int(x), int(y), int(globals.texel_width),
			int(globals.texel_height), "x>=0 && y>=0 && x<mesh_width*SUBMESH_CELL_TEXTURE_WIDTH && y<mesh_height*SUBMESH_CELL_TEXTURE_WIDTH");
		return false;
	}
	bool inside = false;
	for (const int16_t *position = &globals.words[size_t(globals.row_starts[size_t(y)])]; *position < x; ++position) inside = !inside;
	return inside;
}

const int16_t *mesh_media_coverage_row(int32_t y)
{
	const mesh_media_coverage_global_data &globals = mesh_media_coverage_globals;
	if (!globals.built || y < 0 || y >= globals.texel_height) return nullptr;
	return &globals.words[size_t(globals.row_starts[size_t(y)])];
}

std::vector<int16_t> make_mesh_media_coverage(const std::vector<bool> &is_media, int32_t texel_width, int32_t texel_height)
{
	// Texel x is media when an odd number of positions lie strictly left of
	// it, so a run of media texels a .. b - 1 is stored as the positions a - 1
	// and b - 1. Texel 0 has no position left of it and is never media.
	std::vector<int16_t> words;
	for (int32_t y = 0; y < texel_height; ++y)
	{
		const size_t row = size_t(y) * size_t(texel_width);
		bool inside = false;
		for (int32_t x = 1; x < texel_width; ++x)
		{
			if (is_media[row + size_t(x)] == inside) continue;
			words.push_back(int16_t(x - 1));
			inside = !inside;
		}
		words.push_back(int16_t(texel_width));
	}
	return words;
}
