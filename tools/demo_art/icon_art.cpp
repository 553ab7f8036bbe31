// icon_art: the program's window icon, 128 x 128 pixels of red, green, blue
// and alpha, written as a C++ header the shell compiles in.
//
// A shield (a round-topped, pointed-bottomed outline) in dark crimson with a
// gold rim, bearing a flame whose tongues rise from one base: the game's
// cinderwraith. Each pixel is the average of 4 x 4 samples, so the edges are
// smooth over a transparent ground. Pure function of the code.
#include "icon_art.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int ICON = 128;
constexpr int SAMPLES = 4;

struct colour
{
	double r, g, b, a;
};

// Distance-like test for the shield: inside when the point lies within the
// upper half-disc stretched to a rectangle, or within the tapering lower part.
bool inside_shield(double x, double y, double inset)
{
	const double cx = 64.0;
	const double half_width = 54.0 - inset, top = 8.0 + inset, shoulder = 52.0, tip = 122.0 - inset * 1.6;
	const double dx = std::fabs(x - cx);
	if (y < top || dx > half_width) return false;
	if (y < top + 14.0)
	{
		// rounded top corners
		const double corner = 14.0;
		if (dx > half_width - corner)
		{
			const double ox = dx - (half_width - corner), oy = top + corner - y;
			return ox * ox + oy * oy <= corner * corner;
		}
		return true;
	}
	if (y <= shoulder) return true;
	if (y >= tip) return false;
	// the lower part narrows along a curve to the tip
	const double t = (y - shoulder) / (tip - shoulder);
	const double allowed = half_width * std::sqrt(std::fmax(0.0, 1.0 - t * t));
	return dx <= allowed;
}

// The flame: three tongues, each a teardrop pointing up.
double flame_strength(double x, double y)
{
	struct tongue
	{
		double x, base, height, width;
	};
	const tongue tongues[] = {{64.0, 96.0, 66.0, 17.0}, {50.0, 98.0, 42.0, 10.0}, {78.0, 98.0, 46.0, 10.0}};
	double strength = 0.0;
	for (const tongue &t : tongues)
	{
		const double v = (t.base - y) / t.height; // 0 at the base, 1 at the tip
		if (v < -0.18 || v > 1.0) continue;
		const double profile = v < 0.0 ? std::sqrt(std::fmax(0.0, 1.0 - (v / 0.18) * (v / 0.18))) : std::pow(1.0 - v, 0.8);
		const double sway = std::sin(v * 3.2) * t.width * 0.25;
		const double half = t.width * profile;
		const double dx = std::fabs(x - (t.x + sway));
		if (dx <= half) strength = std::fmax(strength, 1.0 - dx / (half + 1e-9) * 0.6 - std::fmax(0.0, v) * 0.3);
	}
	return strength;
}

colour sample(double x, double y)
{
	if (!inside_shield(x, y, 0.0)) return {0, 0, 0, 0};
	if (!inside_shield(x, y, 5.0)) return {0.86, 0.66, 0.22, 1.0}; // the gold rim
	if (!inside_shield(x, y, 7.0)) return {0.35, 0.22, 0.06, 1.0}; // its dark inner line
	const double shade = 0.55 + 0.45 * (1.0 - y / 128.0);
	colour field = {0.42 * shade, 0.05 * shade, 0.07 * shade, 1.0};
	const double f = flame_strength(x, y);
	if (f > 0.0)
	{
		// white-yellow at the heart, orange, then red at the edges
		const colour hot = {1.0, 0.93, 0.55, 1.0}, warm = {0.98, 0.48, 0.08, 1.0};
		const double heat = std::fmin(1.0, f * 1.3);
		const colour flame = {warm.r + (hot.r - warm.r) * heat, warm.g + (hot.g - warm.g) * heat, warm.b + (hot.b - warm.b) * heat, 1.0};
		const double cover = std::fmin(1.0, f * 2.5);
		field = {field.r + (flame.r - field.r) * cover, field.g + (flame.g - field.g) * cover, field.b + (flame.b - field.b) * cover, 1.0};
	}
	return field;
}

} // namespace

std::vector<uint8_t> draw_program_icon(void)
{
	std::vector<uint8_t> pixels(size_t(ICON) * ICON * 4);
	for (int y = 0; y < ICON; ++y)
	{
		for (int x = 0; x < ICON; ++x)
		{
			colour sum = {0, 0, 0, 0};
			for (int sy = 0; sy < SAMPLES; ++sy)
				for (int sx = 0; sx < SAMPLES; ++sx)
				{
					const colour c = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
					sum.r += c.r * c.a;
					sum.g += c.g * c.a;
					sum.b += c.b * c.a;
					sum.a += c.a;
				}
			const double n = SAMPLES * SAMPLES;
			uint8_t *pixel = &pixels[(size_t(y) * ICON + x) * 4];
			const double alpha = sum.a / n;
			const auto channel = [&](double value) {
				return uint8_t(std::lround(alpha > 0 ? std::fmin(1.0, value / sum.a) * 255.0 : 0.0));
			};
			pixel[0] = channel(sum.r);
			pixel[1] = channel(sum.g);
			pixel[2] = channel(sum.b);
			pixel[3] = uint8_t(std::lround(alpha * 255.0));
		}
	}
	return pixels;
}

bool write_program_icon_header(const std::filesystem::path &header)
{
	const std::vector<uint8_t> pixels = draw_program_icon();
	std::string text = "// The program's window icon: 128 x 128 pixels of red, green, blue and alpha\n"
					   "// bytes, drawn by tools/demo_art (icon_art.cpp). Generated; do not edit.\n"
					   "#pragma once\n\n#include <cstdint>\n\ninline constexpr uint8_t vael_icon_pixels[] = {\n";
	char number[8];
	for (size_t i = 0; i < pixels.size(); ++i)
	{
		snprintf(number, sizeof(number), "%u,", unsigned(pixels[i]));
		text += number;
		text += (i % 32 == 31) ? "\n" : "";
	}
	text += "};\n";
	std::ofstream stream(header, std::ios::binary | std::ios::trunc);
	stream << text;
	return bool(stream);
}
