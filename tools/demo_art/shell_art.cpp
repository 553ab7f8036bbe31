// The shell's dialog backgrounds: one collection description that the
// preferences, content-lock, controls, plugins and interface dialogs' own
// background collections share ('!prf', 'innc', 'innb', 'incp', 'insp',
// 'insh'). Sequence 0 is a nine-piece frame in the tiler's order: centre,
// the top left, top right, bottom left and bottom right corners, then the
// top, left, bottom and right edges. Slate and bronze, darker than the
// stone of 'baie', so that the shell's dialogs read apart from the widgets.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <cstdio>
#include <string>
#include <vector>

const demo_art_rgb demo_art_shell_palette[DEMO_ART_BACKGROUND_COLOURS] = {
	{0, 0, 0}, {0, 0, 0}, {18, 22, 28}, {28, 34, 42}, {36, 44, 54}, {46, 56, 68}, {62, 74, 88}, {88, 100, 114},
	{120, 84, 40}, {170, 120, 56}, {214, 166, 92}, {240, 210, 150},
};

namespace {

enum : uint8_t
{
	CLEAR = 0, BLACK, SLATE_DEEP, SLATE_DARK, SLATE, SLATE_MID, SLATE_LIGHT, SLATE_HIGHLIGHT, BRONZE_DARK, BRONZE, BRONZE_LIGHT,
	BRONZE_SHINE, NUMBER_OF_COLOURS
};
static_assert(int(NUMBER_OF_COLOURS) == int(DEMO_ART_BACKGROUND_COLOURS));

using tile = demo_art_picture;

enum
{
	EDGE = 8, // the frame's width
	CENTRE = 32
};

// The centre: slate with a faint woven grain, the same every tile so that tiling shows no seam.
tile centre_tile(void)
{
	tile t(CENTRE, CENTRE, SLATE_DARK);
	for (int y = 0; y < CENTRE; ++y)
		for (int x = 0; x < CENTRE; ++x)
			if (((x + 2 * y) % 11) == 0 || ((3 * x + y) % 13) == 0) t.set(x, y, SLATE);
	return t;
}

// An edge: a bronze rail between dark lines, lit from the top left.
tile edge_tile(bool horizontal, bool lit)
{
	tile t(horizontal ? CENTRE : EDGE, horizontal ? EDGE : CENTRE, SLATE);
	const uint8_t rail = lit ? BRONZE_LIGHT : BRONZE;
	for (int along = 0; along < CENTRE; ++along)
		for (int across = 0; across < EDGE; ++across)
		{
			// across 0 is the dialog's outside
			uint8_t c = SLATE_MID;
			if (across == 0) c = BLACK;
			else if (across == 1) c = lit ? SLATE_HIGHLIGHT : SLATE_DEEP;
			else if (across < 5) c = rail;
			else if (across == 5) c = BRONZE_DARK;
			if (!lit && across == EDGE - 1) c = SLATE_DEEP;
			if (horizontal) t.set(along, lit ? across : EDGE - 1 - across, c);
			else t.set(lit ? across : EDGE - 1 - across, along, c);
		}
	return t;
}

// A corner: a bronze stud on the rail's crossing, its shine toward the light.
tile corner_tile(bool right, bool bottom)
{
	tile t(EDGE, EDGE, BRONZE);
	t.fill(0, 0, EDGE, EDGE, BLACK);
	t.fill(1, 1, EDGE - 1, EDGE - 1, BRONZE_DARK);
	t.fill(2, 2, EDGE - 2, EDGE - 2, BRONZE);
	t.fill(right ? 4 : 2, bottom ? 4 : 2, right ? 6 : 4, bottom ? 6 : 4, BRONZE_SHINE);
	return t;
}

} // namespace

bool demo_art_write_nine_piece_background(const std::filesystem::path &folder, const std::string &description, const demo_art_rgb *palette,
	const std::string &purpose, const std::string &more_bitmaps, const std::string &more_sequences)
{
	const tile pieces[] = {centre_tile(), corner_tile(false, false), corner_tile(true, false), corner_tile(false, true), corner_tile(true, true),
		edge_tile(true, true), edge_tile(false, true), edge_tile(true, false), edge_tile(false, false)};
	std::string bitmaps, views;
	for (size_t i = 0; i < sizeof(pieces) / sizeof(pieces[0]); ++i)
	{
		const tile &piece = pieces[i];
		const std::string name = description + "_" + std::to_string(i);
		std::vector<uint8_t> rgba = piece.rgba(palette);
		if (!demo_art_write_png(folder / (name + ".png"), piece.width, piece.height, rgba.data())) return false;
		bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + "    {\"name\": \"" + name + "\", \"image\": \"" + name + ".png\", \"storage\": \"plain\"}";
		char view[256];
		snprintf(view, sizeof(view), "[{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}]", name.c_str(), piece.width / 2,
			piece.height / 2, piece.width / 2, piece.height / 2);
		views += std::string(views.empty() ? "" : ",\n        ") + view;
	}
	std::string colours;
	for (int i = 0; i < DEMO_ART_BACKGROUND_COLOURS; ++i)
	{
		const demo_art_rgb &c = palette[i];
		colours += std::string(colours.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	}
	const std::string text = "// Made by demo_art; " + purpose + " for tagtool.\n{\n  \"colors\": [" + colours +
		"],\n  \"bitmaps\": [\n" + bitmaps + more_bitmaps + "\n  ],\n  \"sequences\": [\n    {\"name\": \"dialog background\", \"views\": 1, "
		"\"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " + views + "\n      ]}" + more_sequences + "\n  ]\n}\n";
	return demo_art_write_description(folder, description, text);
}

bool demo_art_write_shell_art(const std::filesystem::path &folder)
{
	return demo_art_write_nine_piece_background(folder, "shell_background", demo_art_shell_palette, "the shell dialogs' background collections");
}
