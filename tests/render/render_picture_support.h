// Pictures of the renderer's tests: BMP files in the build folder (the
// golden frames and the wireframes a person looks at).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bitmaps.h"
#include "cseries.h"
#include "drawing.h"
#include "render_surfaces.h"

inline std::filesystem::path render_picture_folder(void)
{
	std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "render" / "pictures";
	std::filesystem::create_directories(folder);
	return folder;
}

// Writes a 16- or 32-bit bitmap as <build>/tests/render/pictures/<name>.bmp.
inline void write_render_picture(const bitmap_data *bitmap, const std::string &name)
{
	int32_t size = 0;
	uint8_t *image = bitmap_to_bmp_image(bitmap, nullptr, &size);
	ASSERT_NE(image, nullptr);
	std::filesystem::path path = render_picture_folder() / (name + ".bmp");
	FILE *file = fopen(path.c_str(), "wb");
	ASSERT_NE(file, nullptr);
	fwrite(image, 1, size_t(size), file);
	fclose(file);
	dispose_pointer(image);
}

// Every pixel byte of a 16- or 32-bit bitmap, FNV-1a: a golden frame's hash.
inline uint64_t render_picture_hash(const bitmap_data *bitmap)
{
	uint64_t hash = 0xcbf29ce484222325ull;
	const int32_t bytes = int32_t(bitmap->width) * (bitmap->encoding == _32bit_encoding ? 4 : 2);
	for (int16_t y = 0; y < bitmap->height; ++y)
		for (int32_t x = 0; x < bytes; ++x) hash = (hash ^ bitmap->row_addresses[y][x]) * 0x100000001b3ull;
	return hash;
}

// The triangles of a surface list drawn as lines into a new 32-bit bitmap;
// media triangles blue, others green.
inline void write_wireframe(const render_surface_list *list, int16_t width, int16_t height, const std::string &name)
{
	bitmap_data *bitmap = new_bitmap(width, height, 0, _32bit_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	for (int16_t y = 0; y < height; ++y)
		for (int16_t x = 0; x < width; ++x) reinterpret_cast<uint32_t *>(bitmap->row_addresses[y])[x] = 0;
	const rgb_color land = {0, 50000, 0, 0}, water = {10000, 20000, 65535, 0};
	for (const render_surface *surface = list->first_surface; surface; surface = surface->next_surface)
	{
		if (render_surface_type(surface) != _surface_type_triangle) continue;
		const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
		bool visible = true;
		for (const render_corner &corner : triangle->corners)
			if (!(corner.vertex->flags & _vertex_screen_transformed_flag) || (corner.vertex->flags & _vertex_discarded_flag)) visible = false;
		if (!visible) continue;
		const rgb_color *color = (render_surface_flags(surface) & _surface_media_flag) ? &water : &land;
		for (int k = 0; k < 3; ++k)
			draw_line(bitmap, color, 0, nullptr, nullptr, &triangle->corners[k].vertex->screen, &triangle->corners[(k + 1) % 3].vertex->screen);
	}
	write_render_picture(bitmap, name);
	dispose_pointer(bitmap);
}
