// demo_art's shared writers (demo_art.h).
#include "demo_art.h"

#include <cstdio>
#include <fstream>

#include <png.h>

// Goes through libpng's simplified write API; rgba must hold width * height * 4 bytes, rows top
// first without padding, so 2 x 3 pixels take 24 bytes.
bool demo_art_write_png(const std::filesystem::path &path, int width, int height, const uint8_t *rgba)
{
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	png.width = uint32_t(width);
	png.height = uint32_t(height);
	png.format = PNG_FORMAT_RGBA;
	// A row stride of 0 lets libpng derive it from the width.
	if (!png_image_write_to_file(&png, path.string().c_str(), 0, rgba, 0, nullptr))
	{
		fprintf(stderr, "demo_art: can't write %s: %s\n", path.string().c_str(), png.message);
		return false;
	}
	return true;
}

// Writes folder/<name>.json whole: beside it first, then renamed over it.
bool demo_art_write_description(const std::filesystem::path &folder, const std::string &name, const std::string &text)
{
	// Both names share a folder, so the rename stays within one file system.
	const std::filesystem::path description = folder / (name + ".json"), temporary = folder / ("." + name + ".json");
	{
		// This block's end closes the stream before the rename.
		std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
		stream << text;
		if (!stream) return fprintf(stderr, "demo_art: can't write %s\n", temporary.string().c_str()), false;
	}
	std::error_code error;
	std::filesystem::rename(temporary, description, error);
	if (error) return fprintf(stderr, "demo_art: can't write %s\n", description.string().c_str()), false;
	return true;
}

