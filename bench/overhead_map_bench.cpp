// The overhead map's colour set on the largest map picture (4096 x 4096,
// every value used): by a pass over the picture per freed colour, and by
// the passes composed into one lookup pass. The limited-visibility copy of
// the largest window (512 x 512 of a 4096 x 4096 picture, half explored),
// and a software frame at 1920 x 1080: 400 dots and 200 sketch points drawn
// into a 512 x 512 picture, then the picture copied onto the screen through
// its colour table at the map's transparency.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collections.h"
#include "drawing.h"
#include "overhead_map.h"

namespace
{

enum
{
	SIDE = 4096
};

std::vector<uint8_t> picture(void)
{
	std::vector<uint8_t> pixels(size_t(SIDE) * SIDE);
	uint32_t seed = 12345;
	for (uint8_t &pixel : pixels)
	{
		seed = seed * 1103515245u + 12345u;
		pixel = uint8_t(seed >> 16);
	}
	return pixels;
}

void colors(rgb_color table[256])
{
	for (int v = 0; v < 256; ++v) table[v] = {uint16_t(v * 257), uint16_t((255 - v) * 257), uint16_t((v * 7 % 256) * 257), 0};
}

void color_set(benchmark::State &state, bool one_pass)
{
	const std::vector<uint8_t> source = picture();
	for (auto _ : state)
	{
		state.PauseTiming();
		std::vector<uint8_t> pixels = source;
		rgb_color table[256];
		colors(table);
		state.ResumeTiming();
		uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
		build_overhead_map_color_set(pixels.data(), SIDE, SIDE, table, 6, indexes, one_pass);
		benchmark::DoNotOptimize(pixels.data());
	}
}

void BM_color_set_pass_per_color(benchmark::State &state) { color_set(state, false); }
void BM_color_set_one_lookup_pass(benchmark::State &state) { color_set(state, true); }


// Cells of a 256 x 256 mesh explored in a disc around its middle.
bool half_explored(int32_t cell_x, int32_t cell_y)
{
	const int32_t dx = cell_x - 128, dy = cell_y - 128;
	return dx * dx + dy * dy < 100 * 100;
}

bitmap_data *picture_bitmap(int16_t width, int16_t height)
{
	bitmap_data *bitmap = new_bitmap(width, height, width, _8bit_encoding, 0);
	uint32_t seed = 777;
	for (int16_t y = 0; y < height; ++y)
		for (int16_t x = 0; x < width; ++x)
		{
			seed = seed * 1103515245u + 12345u;
			bitmap->row_addresses[y][x] = uint8_t(seed >> 16);
		}
	return bitmap;
}

void BM_limited_visibility_copy(benchmark::State &state)
{
	bitmap_data *source = picture_bitmap(SIDE, SIDE);
	bitmap_data *window = new_bitmap(512, 512, 512, _8bit_encoding, 0);
	for (auto _ : state)
	{
		point2d visual = {0, 0};
		copy_explored_overhead_map_window(source, window, point2d{1792, 1792}, 256, 256, half_explored, &visual);
		benchmark::DoNotOptimize(window->row_addresses[0]);
	}
	dispose_pointer(window);
	dispose_pointer(source);
}

void BM_software_frame_1920(benchmark::State &state)
{
	const bitmap_data *source = picture_bitmap(512, 512);
	bitmap_data *picture = new_bitmap(512, 512, 512, _8bit_encoding, 0);
	bitmap_data *screen = new_bitmap(1920, 1080, 0, _32bit_encoding, 0);
	uint32_t table[256];
	for (int v = 0; v < 256; ++v) table[v] = uint32_t(v * 0x010101);
	overhead_map_dot dots[400];
	for (int i = 0; i < 400; ++i) dots[i] = {int16_t(i * 37 % 510), int16_t(i * 91 % 510), uint8_t(i % 6)};
	overhead_map_sketch_point points[200];
	for (int i = 0; i < 200; ++i) points[i] = i % 25 == 24 ? overhead_map_sketch_point{0, 0} : overhead_map_sketch_point{uint8_t(1 + i * 13 % 250), uint8_t(1 + i * 29 % 250)};
	const point2d corner = {1920 - 512 - 5, 69};
	for (auto _ : state)
	{
		for (int16_t y = 0; y < 512; ++y) memcpy(picture->row_addresses[y], source->row_addresses[y], 512);
		draw_overhead_map_dots(picture, dots, 400);
		draw_overhead_map_sketch(picture, points, 200, 2, 2, point2d{0, 0}, 3);
		copy_bitmap(screen, &corner, picture, nullptr, table, 0x4000, get_transparency_table(0));
		benchmark::DoNotOptimize(screen->row_addresses[69]);
	}
	dispose_pointer(screen);
	dispose_pointer(picture);
	dispose_pointer(const_cast<bitmap_data *>(source));
}

} // namespace

BENCHMARK(BM_color_set_pass_per_color)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_set_one_lookup_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_limited_visibility_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_software_frame_1920)->Unit(benchmark::kMillisecond);
