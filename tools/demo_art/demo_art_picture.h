// demo_art's palette pictures: a grid of palette indexes (0 clear) that the
// art is drawn into, clipped at its edges, and turned into the PNG writer's
// RGBA pixels through a palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "demo_art.h"

struct demo_art_picture
{
	int width, height;
	std::vector<uint8_t> pixels; // palette indexes

	demo_art_picture(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
	void set(int x, int y, uint8_t c)
	{
		if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * size_t(width) + size_t(x)] = c;
	}
	void fill(int x0, int y0, int x1, int y1, uint8_t c) // x1, y1 exclusive
	{
		for (int y = y0; y < y1; ++y)
			for (int x = x0; x < x1; ++x) set(x, y, c);
	}
	void frame(int x0, int y0, int x1, int y1, uint8_t c)
	{
		for (int x = x0; x < x1; ++x) set(x, y0, c), set(x, y1 - 1, c);
		for (int y = y0; y < y1; ++y) set(x0, y, c), set(x1 - 1, y, c);
	}
	// Another picture's non-clear pixels laid at (x, y).
	void paste(const demo_art_picture &other, int x, int y)
	{
		for (int j = 0; j < other.height; ++j)
			for (int i = 0; i < other.width; ++i)
				if (const uint8_t c = other.pixels[size_t(j) * size_t(other.width) + size_t(i)]) set(x + i, y + j, c);
	}
	// Light top and left, dark bottom and right, `depth` pixels.
	void bevel(int x0, int y0, int x1, int y1, int depth, uint8_t light, uint8_t dark)
	{
		for (int d = 0; d < depth; ++d)
		{
			for (int x = x0 + d; x < x1 - d; ++x) set(x, y0 + d, light), set(x, y1 - 1 - d, dark);
			for (int y = y0 + d; y < y1 - d; ++y) set(x0 + d, y, light), set(x1 - 1 - d, y, dark);
		}
	}
	// Clear pixels stay transparent black; `palette` holds every index used.
	std::vector<uint8_t> rgba(const demo_art_rgb *palette) const
	{
		std::vector<uint8_t> out(pixels.size() * 4, 0);
		for (size_t i = 0; i < pixels.size(); ++i)
		{
			if (pixels[i] == 0) continue;
			const demo_art_rgb &c = palette[pixels[i]];
			out[i * 4] = c.r, out[i * 4 + 1] = c.g, out[i * 4 + 2] = c.b, out[i * 4 + 3] = 255;
		}
		return out;
	}
};
