// The main menu's collection 'imm6': sequences 0-7 the eight buttons (one
// view; frame 0 released, frame 1 pressed), 8 the title shown over the demo
// game, 9 the static menu's backdrop (a dusk sky over dark hills, the title
// at the top). The buttons carry no text: the dialog writes their names.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using rgb = demo_art_rgb;

enum
{
	SKY_SHADES = 24,
	WIDTH = 640,
	HEIGHT = 480,
	BUTTON_WIDTH = 200,
	BUTTON_HEIGHT = 30,
	TITLE_WIDTH = 400,
	TITLE_HEIGHT = 110,
	GLYPH_SCALE = 10
};

// Index 0 is clear; then black, the bronze ramp, the hills, the sky.
enum : uint8_t
{
	CLEAR = 0, BLACK, BRONZE_DARK, BRONZE, BRONZE_LIGHT, BRONZE_SHINE, PLATE_DARK, PLATE, PLATE_LIGHT, HILL_FAR, HILL_NEAR, HILL_EDGE,
	SKY_FIRST
};

std::vector<rgb> make_palette(void)
{
	std::vector<rgb> palette = {{0, 0, 0}, {0, 0, 0}, {96, 64, 30}, {160, 112, 52}, {214, 166, 92}, {246, 218, 160}, {26, 30, 38},
		{40, 46, 58}, {60, 70, 86}, {30, 28, 44}, {16, 16, 24}, {70, 56, 70}};
	// Dusk: deep blue at the top to a warm glow at the horizon.
	for (int i = 0; i < SKY_SHADES; ++i)
	{
		const int t = i * 255 / (SKY_SHADES - 1);
		palette.push_back({uint8_t(14 + t * 150 / 255), uint8_t(18 + t * 70 / 255), uint8_t(52 + t * 30 / 255)});
	}
	return palette;
}

using picture = demo_art_picture;

// A plaque: a bronze rim around a slate face, lit from above; pressed, the
// face darkens and the light moves to the bottom edge.
picture button_picture(bool pressed)
{
	picture p(BUTTON_WIDTH, BUTTON_HEIGHT, BLACK);
	p.fill(1, 1, BUTTON_WIDTH - 1, BUTTON_HEIGHT - 1, pressed ? BRONZE_DARK : BRONZE);
	p.fill(1, 1, BUTTON_WIDTH - 1, 2, pressed ? BRONZE_DARK : BRONZE_LIGHT);
	p.fill(1, BUTTON_HEIGHT - 2, BUTTON_WIDTH - 1, BUTTON_HEIGHT - 1, pressed ? BRONZE_LIGHT : BRONZE_DARK);
	p.fill(4, 4, BUTTON_WIDTH - 4, BUTTON_HEIGHT - 4, pressed ? PLATE_DARK : PLATE);
	if (!pressed) p.fill(4, 4, BUTTON_WIDTH - 4, 5, PLATE_LIGHT);
	return p;
}

// Block letters of five by seven cells.
const char *glyph(char c)
{
	switch (c)
	{
	case 'V': return "X...XX...XX...XX...X.X.X..X.X...X..";
	case 'A': return ".XXX.X...XX...XXXXXXX...XX...XX...X";
	case 'E': return "XXXXXX....X....XXXX.X....X....XXXXX";
	case 'L': return "X....X....X....X....X....X....XXXXX";
	case 'I': return ".XXX...X....X....X....X....X...XXX.";
	default: return nullptr;
	}
}

picture title_picture(void)
{
	picture p(TITLE_WIDTH, TITLE_HEIGHT, CLEAR);
	const char *text = "VAEL II";
	int width = 0;
	for (const char *c = text; *c; ++c) width += glyph(*c) ? 6 * GLYPH_SCALE : 3 * GLYPH_SCALE;
	int x = (TITLE_WIDTH - width + GLYPH_SCALE) / 2;
	const int y = (TITLE_HEIGHT - 7 * GLYPH_SCALE) / 2;
	for (const char *c = text; *c; ++c)
	{
		const char *cells = glyph(*c);
		if (!cells)
		{
			x += 3 * GLYPH_SCALE;
			continue;
		}
		for (int row = 0; row < 7; ++row)
			for (int column = 0; column < 5; ++column)
			{
				if (cells[row * 5 + column] != 'X') continue;
				const int left = x + column * GLYPH_SCALE, top = y + row * GLYPH_SCALE;
				// A black shadow below right, the bronze cell lit along its top.
				p.fill(left + 3, top + 3, left + GLYPH_SCALE + 3, top + GLYPH_SCALE + 3, BLACK);
			}
		for (int row = 0; row < 7; ++row)
			for (int column = 0; column < 5; ++column)
			{
				if (cells[row * 5 + column] != 'X') continue;
				const int left = x + column * GLYPH_SCALE, top = y + row * GLYPH_SCALE;
				p.fill(left, top, left + GLYPH_SCALE, top + GLYPH_SCALE, BRONZE);
				p.fill(left, top, left + GLYPH_SCALE, top + 2, row == 0 || cells[(row - 1) * 5 + column] != 'X' ? BRONZE_SHINE : BRONZE);
				p.fill(left, top + GLYPH_SCALE - 2, left + GLYPH_SCALE, top + GLYPH_SCALE, BRONZE_DARK);
			}
		x += 6 * GLYPH_SCALE;
	}
	return p;
}

// The hills' height at x: a few overlapping waves, the same every build.
int hill_top(int x, int base, int phase)
{
	int h = 0;
	const int waves[][2] = {{97, 26}, {41, 11}, {173, 38}};
	for (const auto &wave : waves)
	{
		const int period = wave[0], amplitude = wave[1];
		const int t = (x + phase) % period;
		const int half = period / 2;
		h += amplitude * (t < half ? t : period - t) / half;
	}
	return base - h;
}

picture backdrop_picture(const picture &title)
{
	picture p(WIDTH, HEIGHT, SKY_FIRST);
	for (int y = 0; y < HEIGHT; ++y)
	{
		int shade = y * SKY_SHADES / 360;
		if (shade > SKY_SHADES - 1) shade = SKY_SHADES - 1;
		for (int x = 0; x < WIDTH; ++x)
		{
			// Dither between neighbouring shades so that the bands soften.
			const int next = shade + ((((x ^ y) & 3) == 0 && ((y * SKY_SHADES) % 360) > 180) ? 1 : 0);
			p.set(x, y, uint8_t(SKY_FIRST + (next > SKY_SHADES - 1 ? SKY_SHADES - 1 : next)));
		}
	}
	for (int x = 0; x < WIDTH; ++x)
	{
		const int far_top = hill_top(x, 330, 0), near_top = hill_top(x, 410, 57);
		p.fill(x, far_top, x + 1, HEIGHT, HILL_FAR);
		p.set(x, far_top, HILL_EDGE);
		p.fill(x, near_top, x + 1, HEIGHT, HILL_NEAR);
	}
	p.paste(title, (WIDTH - TITLE_WIDTH) / 2, 40);
	return p;
}

} // namespace

bool demo_art_write_menu_art(const std::filesystem::path &folder)
{
	const std::vector<rgb> palette = make_palette();
	const picture released = button_picture(false), pressed = button_picture(true), title = title_picture();
	const picture backdrop = backdrop_picture(title);
	struct named
	{
		const char *name;
		const picture *art;
	};
	const named pieces[] = {{"menu_button", &released}, {"menu_button_pressed", &pressed}, {"menu_title", &title}, {"menu_backdrop", &backdrop}};
	std::string bitmaps;
	for (const named &piece : pieces)
	{
		const std::vector<uint8_t> rgba = piece.art->rgba(palette.data());
		if (!demo_art_write_png(folder / (std::string(piece.name) + ".png"), piece.art->width, piece.art->height, rgba.data())) return false;
		bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + "    {\"name\": \"" + piece.name + "\", \"image\": \"" + piece.name +
			".png\", \"storage\": \"plain\"}";
	}
	auto view = [](const char *name, int x, int y) {
		char text[160];
		snprintf(text, sizeof(text), "[{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}]", name, x, y, x, y);
		return std::string(text);
	};
	std::string sequences;
	const char *button_names[] = {"new game", "continue", "network game", "films", "training", "intro", "preferences", "quit"};
	for (const char *name : button_names)
		sequences += std::string("    {\"name\": \"") + name + "\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " +
			view("menu_button", BUTTON_WIDTH / 2, BUTTON_HEIGHT / 2) + ",\n        " +
			view("menu_button_pressed", BUTTON_WIDTH / 2, BUTTON_HEIGHT / 2) + "]},\n";
	sequences += "    {\"name\": \"title\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " +
		view("menu_title", TITLE_WIDTH / 2, TITLE_HEIGHT / 2) + "]},\n";
	sequences += "    {\"name\": \"backdrop\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " +
		view("menu_backdrop", 0, 0) + "]}";
	std::string colours;
	for (const rgb &c : palette)
		colours += std::string(colours.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	const std::string text = "// Made by demo_art; the main menu's collection for tagtool.\n{\n  \"colors\": [" + colours + "],\n  \"bitmaps\": [\n" +
		bitmaps + "\n  ],\n  \"sequences\": [\n" + sequences + "\n  ]\n}\n";
	return demo_art_write_description(folder, "main_menu", text);
}
