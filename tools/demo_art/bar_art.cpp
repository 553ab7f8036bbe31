// The in-game bars' collections: the control bar's (sequence 0 the
// background tile, 1 the plain order button, 2 on the formation buttons
// in the layout's order) and the status bar's (sequences 0-9: the map
// arrows, experience icons, pause, help, sketch and eraser buttons, the
// background tile, the portrait frame and the four text colours, pixel n
// naming colour n; bitmap 12, of no sequence, the missing-plugin icon),
// and the quit dialog's. Stone and gold like the dialog elements, a shade
// darker so that the bars sit apart from the view.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using shade = demo_art_rgb;

const shade bar_palette[] = {
	{0, 0, 0}, {0, 0, 0}, {14, 12, 10}, {34, 30, 26}, {52, 47, 40}, {72, 65, 55}, {100, 91, 77}, {140, 128, 108},
	{110, 72, 12}, {190, 134, 24}, {236, 184, 72}, {240, 226, 190}, {255, 255, 255}, {196, 204, 214}, {250, 214, 96},
	{170, 220, 150}, {200, 48, 36}, {60, 160, 70}, {70, 120, 220}, {150, 150, 150},
};

enum : uint8_t
{
	CLEAR = 0, INK, NIGHT, DEEP_STONE, DARK_STONE, STONE, STONE_LIGHT, STONE_SHINE, GOLD_DARK, GOLD, GOLD_LIGHT, CREAM, WHITE,
	SILVER, YELLOW, PALE_GREEN, RED, GREEN, BLUE, GREY, BAR_COLOURS
};
static_assert(sizeof(bar_palette) / sizeof(bar_palette[0]) == BAR_COLOURS);

using art = demo_art_picture;

// A 3 x 3 dot centred on (cx, cy).
void dot(art &a, int cx, int cy, uint8_t c)
{
	a.fill(cx - 1, cy - 1, cx + 2, cy + 2, c);
}

// One sequence: frames[f][v] is frame f of view v.
struct bar_sequence
{
	std::string name;
	int views;
	std::vector<std::vector<art>> frames;
};

// A raised stone key; pressed it sinks and darkens.
art key(int width, int height, bool pressed, bool lit = false)
{
	art a(width, height);
	a.fill(1, 1, width - 1, height - 1, pressed ? DEEP_STONE : lit ? STONE : DARK_STONE);
	a.frame(0, 0, width, height, INK);
	a.bevel(1, 1, width - 1, height - 1, 2, pressed ? NIGHT : STONE_SHINE, pressed ? STONE : NIGHT);
	a.set(0, 0, CLEAR), a.set(width - 1, 0, CLEAR), a.set(0, height - 1, CLEAR), a.set(width - 1, height - 1, CLEAR);
	return a;
}

// Released and pressed frames of one view.
bar_sequence one_state(const std::string &name, const art &up, const art &down)
{
	return {name, 1, {{up}, {down}}};
}

// A two-state button: view 0 up, view 1 down (locked in), each with its pressed frame.
bar_sequence two_states(const std::string &name, int width, int height, void (*icon)(art &, uint8_t))
{
	art off = key(width, height, false), off_pressed = key(width, height, true), on = key(width, height, true, true),
		on_pressed = key(width, height, true);
	icon(off, GOLD_LIGHT), icon(off_pressed, GOLD), icon(on, YELLOW), icon(on_pressed, GOLD);
	return {name, 2, {{off, on}, {off_pressed, on_pressed}}};
}

// The formations as dots in a 30 x 16 field centred on the key.
void formation_dots(art &a, int formation, uint8_t c)
{
	const int cx = a.width / 2, cy = a.height / 2;
	switch (formation)
	{
	case 0: // short line
		for (int i = -2; i <= 2; ++i) dot(a, cx + 5 * i, cy, c);
		break;
	case 1: // long line
		for (int i = -3; i <= 3; ++i) dot(a, cx + 4 * i, cy, c);
		break;
	case 2: // loose line
		for (int i = -2; i <= 2; ++i) dot(a, cx + 7 * i, cy, c);
		break;
	case 3: // staggered line
		for (int i = -2; i <= 2; ++i) dot(a, cx + 5 * i, cy + ((i & 1) ? 3 : -3), c);
		break;
	case 4: // box
		for (int i = -1; i <= 1; ++i)
			for (int j = -1; j <= 1; ++j) dot(a, cx + 5 * i, cy + 4 * j, c);
		break;
	case 5: // rabble
	{
		const int spots[][2] = {{-9, -3}, {-4, 2}, {1, -5}, {5, 3}, {9, -1}, {-1, 5}, {-7, 5}};
		for (const auto &spot : spots) dot(a, cx + spot[0], cy + spot[1], c);
		break;
	}
	case 6: // shallow encirclement
		for (int i = -3; i <= 3; ++i) dot(a, cx + 4 * i, cy - 3 + (i * i) / 2, c);
		break;
	case 7: // deep encirclement
		for (int i = -3; i <= 3; ++i) dot(a, cx + 4 * i, cy - 5 + (i * i * 5) / 4, c);
		break;
	case 8: // vanguard
		for (int i = -3; i <= 3; ++i) dot(a, cx + 4 * i, cy - 5 + 3 * std::abs(i), c);
		break;
	default: // circle
		for (int k = 0; k < 8; ++k)
		{
			const double t = k * 3.14159265358979 / 4;
			dot(a, cx + int(std::lround(9 * std::cos(t))), cy + int(std::lround(5 * std::sin(t))), c);
		}
		break;
	}
}

// A bitmap of no sequence, found by its index: it goes in at `index`, the sequences' bitmaps after it move up by one
// (sequences name their bitmaps, so their pictures stay).
struct loose_bitmap
{
	size_t index;
	std::string name;
	art picture;
};

bool write_bar_collection(const std::filesystem::path &folder, const std::string &name, std::vector<bar_sequence> &sequences,
	const std::vector<loose_bitmap> &loose = {})
{
	std::vector<std::string> bitmap_entries;
	std::string sequence_text;
	for (size_t s = 0; s < sequences.size(); ++s)
	{
		bar_sequence &sequence = sequences[s];
		std::string frames_text;
		for (size_t f = 0; f < sequence.frames.size(); ++f)
		{
			std::string views_text;
			for (size_t v = 0; v < sequence.frames[f].size(); ++v)
			{
				const art &picture = sequence.frames[f][v];
				const std::string bitmap = name + "_" + std::to_string(s) + "_" + std::to_string(v) + "_" + std::to_string(f);
				const std::vector<uint8_t> rgba = picture.rgba(bar_palette);
				if (!demo_art_write_png(folder / (bitmap + ".png"), picture.width, picture.height, rgba.data())) return false;
				bitmap_entries.push_back("    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"plain\"}");
				char view[256];
				snprintf(view, sizeof(view), "{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}", bitmap.c_str(),
					picture.width / 2, picture.height / 2, picture.width / 2, picture.height / 2);
				views_text += std::string(views_text.empty() ? "" : ", ") + view;
			}
			frames_text += std::string(frames_text.empty() ? "" : ",\n") + "        [" + views_text + "]";
		}
		sequence_text += std::string(sequence_text.empty() ? "" : ",\n") + "    {\"name\": \"" + sequence.name + "\", \"views\": " +
			std::to_string(sequence.views) + ", \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n" + frames_text + "\n      ]}";
	}
	for (const loose_bitmap &extra : loose)
	{
		const std::string bitmap = name + "_" + extra.name;
		const std::vector<uint8_t> rgba = extra.picture.rgba(bar_palette);
		if (extra.index > bitmap_entries.size() || !demo_art_write_png(folder / (bitmap + ".png"), extra.picture.width, extra.picture.height, rgba.data()))
			return false;
		bitmap_entries.insert(bitmap_entries.begin() + std::ptrdiff_t(extra.index),
			"    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"plain\"}");
	}
	std::string bitmaps;
	for (const std::string &entry : bitmap_entries) bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + entry;
	std::string colours;
	for (const shade &c : bar_palette)
		colours += std::string(colours.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	const std::string text = "// Made by demo_art; an in-game bar's collection for tagtool.\n{\n  \"colors\": [" + colours + "],\n  \"bitmaps\": [\n" +
		bitmaps + "\n  ],\n  \"sequences\": [\n" + sequence_text + "\n  ]\n}\n";
	return demo_art_write_description(folder, name, text);
}

// A bar's background tile: grained stone, with a lit top edge and a dark
// bottom one when it spans the bar's height.
art bar_tile(int height, bool edges = true)
{
	art tile(32, height, DARK_STONE);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < 32; ++x)
			if (((x + 3 * y) % 17) == 0) tile.set(x, y, STONE);
	if (edges) tile.fill(0, 0, 32, 1, STONE_SHINE), tile.fill(0, 1, 32, 2, GOLD_DARK), tile.fill(0, height - 1, 32, height, NIGHT);
	return tile;
}

// The control bar of one layout: the order key of `width` pixels, then the formations in `order`.
bool write_control_bar(const std::filesystem::path &folder, const std::string &name, int width, const std::vector<int> &order)
{
	std::vector<bar_sequence> sequences;
	sequences.push_back({"background", 1, {{bar_tile(32)}}});
	sequences.push_back(one_state("order", key(width, 26, false), key(width, 26, true)));
	for (int formation : order)
	{
		art up = key(width, 26, false), down = key(width, 26, true);
		formation_dots(up, formation, GOLD_LIGHT), formation_dots(down, formation, GOLD);
		sequences.push_back(one_state("formation " + std::to_string(formation), up, down));
	}
	return write_bar_collection(folder, name, sequences);
}

void map_arrow(art &a, uint8_t c, bool down)
{
	const int cx = a.width / 2, cy = a.height / 2;
	for (int i = 0; i < 7; ++i) a.fill(cx - i, down ? cy - 3 + i : cy + 3 - i, cx + i + 1, (down ? cy - 3 + i : cy + 3 - i) + 1, c);
}

void up_arrow(art &a, uint8_t c) { map_arrow(a, c, false); }
void down_arrow(art &a, uint8_t c) { map_arrow(a, c, true); }

void pause_bars(art &a, uint8_t c)
{
	a.fill(a.width / 2 - 5, 6, a.width / 2 - 1, a.height - 6, c), a.fill(a.width / 2 + 2, 6, a.width / 2 + 6, a.height - 6, c);
}

void question_mark(art &a, uint8_t c)
{
	const int x = a.width / 2 - 4, y = 5;
	a.fill(x + 1, y, x + 7, y + 2, c), a.fill(x + 6, y + 1, x + 8, y + 6, c), a.fill(x + 3, y + 6, x + 7, y + 8, c);
	a.fill(x + 3, y + 8, x + 5, y + 10, c), a.fill(x + 3, y + 12, x + 5, y + 14, c);
}

void quill(art &a, uint8_t c)
{
	for (int i = 0; i < 12; ++i) a.fill(8 + i, a.height - 6 - i, 10 + i, a.height - 4 - i, c);
	a.fill(6, a.height - 5, 8, a.height - 3, INK);
}

bool write_status_bar(const std::filesystem::path &folder)
{
	std::vector<bar_sequence> sequences;
	sequences.push_back(two_states("up facing map arrow", 28, 24, up_arrow));
	sequences.push_back(two_states("down facing map arrow", 28, 24, down_arrow));
	{
		// Experience icons: a view for each allegiance, a gold, silver, red or green chevron.
		const uint8_t colours[4] = {GOLD_LIGHT, SILVER, RED, GREEN};
		bar_sequence icons{"experience icons", 4, {{}}};
		for (uint8_t c : colours)
		{
			art chevron(8, 8);
			for (int i = 0; i < 4; ++i) chevron.fill(i, 1 + i, i + 2, 3 + i, c), chevron.fill(6 - i, 1 + i, 8 - i, 3 + i, c);
			icons.frames[0].push_back(chevron);
		}
		sequences.push_back(icons);
	}
	sequences.push_back(two_states("pause button", 28, 24, pause_bars));
	sequences.push_back(two_states("help button", 28, 24, question_mark));
	sequences.push_back(two_states("sketch button", 28, 24, quill));
	{
		art up = key(28, 24, false), down = key(28, 24, true);
		up.fill(8, 9, 20, 16, CREAM), up.fill(8, 9, 12, 16, RED), down.fill(8, 10, 20, 17, SILVER);
		sequences.push_back(one_state("eraser button", up, down));
	}
	sequences.push_back({"background", 1, {{bar_tile(64)}}});
	{
		art frame(56, 56);
		frame.frame(0, 0, 56, 56, INK), frame.frame(1, 1, 55, 55, GOLD_DARK), frame.frame(2, 2, 54, 54, GOLD), frame.frame(3, 3, 53, 53, GOLD_DARK);
		sequences.push_back({"portrait frame", 1, {{frame}}});
	}
	{
		art colours(4, 1);
		colours.set(0, 0, CREAM), colours.set(1, 0, SILVER), colours.set(2, 0, YELLOW), colours.set(3, 0, PALE_GREEN);
		sequences.push_back({"colours", 1, {{colours}}});
	}
	// Bitmap 12 (no sequence's) is the missing-plugin icon of the plugin lists: a plugin's jigsaw piece with a red question.
	art piece(24, 30); // taller than the piece: the list's rows take the icon's height and must hold a name and an address line
	piece.fill(4, 7, 18, 21, SILVER), piece.fill(9, 3, 13, 7, SILVER), piece.fill(18, 12, 22, 16, SILVER);
	piece.frame(3, 6, 19, 22, INK), piece.frame(8, 2, 14, 8, INK), piece.frame(17, 11, 23, 17, INK);
	piece.fill(9, 6, 13, 8, SILVER), piece.fill(17, 12, 19, 16, SILVER);
	piece.fill(4, 7, 18, 8, WHITE), piece.fill(4, 7, 5, 21, WHITE);
	const int qx = 7, qy = 9;
	piece.fill(qx + 1, qy, qx + 7, qy + 2, RED), piece.fill(qx + 6, qy + 1, qx + 8, qy + 5, RED), piece.fill(qx + 3, qy + 5, qx + 7, qy + 7, RED);
	piece.fill(qx + 3, qy + 7, qx + 5, qy + 8, RED), piece.fill(qx + 3, qy + 9, qx + 5, qy + 11, RED);
	return write_bar_collection(folder, "status_bar", sequences, {{12, "missing_plugin", piece}});
}

// The quit dialog's collection: sequence 0 the background tile, 1 and 2 the
// pictures of a local and of a network game, 3 to 6 the save, restart,
// continue and revert icons of the side-by-side buttons.
bool write_quit_dialog(const std::filesystem::path &folder)
{
	std::vector<bar_sequence> sequences;
	sequences.push_back({"background", 1, {{bar_tile(32, false)}}});
	for (const uint8_t emblem : {GOLD_LIGHT, BLUE})
	{
		art banner(300, 56, DEEP_STONE);
		banner.frame(0, 0, 300, 56, INK), banner.frame(1, 1, 299, 55, GOLD_DARK), banner.frame(2, 2, 298, 54, GOLD);
		// two crossed blades over a shield
		for (int i = 0; i < 36; ++i) banner.fill(132 + i, 10 + i, 135 + i, 13 + i, SILVER), banner.fill(165 - i, 10 + i, 168 - i, 13 + i, SILVER);
		banner.fill(140, 18, 160, 40, emblem), banner.frame(140, 18, 160, 40, INK);
		sequences.push_back({emblem == BLUE ? "network game" : "local game", 1, {{banner}}});
	}
	auto icon = [](const std::string &name, void (*mark)(art &, uint8_t)) {
		art up(32, 32), down(32, 32);
		up.fill(1, 1, 31, 31, DARK_STONE), up.frame(0, 0, 32, 32, INK), down.fill(1, 1, 31, 31, DEEP_STONE), down.frame(0, 0, 32, 32, INK);
		mark(up, GOLD_LIGHT), mark(down, GOLD);
		return one_state(name, up, down);
	};
	sequences.push_back(icon("save", [](art &a, uint8_t c) { a.fill(8, 7, 24, 25, c), a.fill(11, 7, 21, 13, DEEP_STONE), a.fill(11, 17, 21, 23, CREAM); }));
	sequences.push_back(icon("restart", [](art &a, uint8_t c) {
		for (int k = 0; k < 28; ++k)
		{
			const double t = k * 3.14159265358979 / 16;
			a.fill(15 + int(std::lround(8 * std::cos(t))), 15 + int(std::lround(8 * std::sin(t))), 17 + int(std::lround(8 * std::cos(t))),
				17 + int(std::lround(8 * std::sin(t))), c);
		}
		a.fill(22, 6, 27, 11, c);
	}));
	sequences.push_back(icon("continue", [](art &a, uint8_t c) {
		for (int i = 0; i < 10; ++i) a.fill(11 + i, 6 + i, 13 + i, 26 - i, c);
	}));
	sequences.push_back(icon("revert", [](art &a, uint8_t c) {
		for (int i = 0; i < 10; ++i) a.fill(20 - i, 6 + i, 22 - i, 26 - i, c);
	}));
	return write_bar_collection(folder, "quit_dialog", sequences);
}

} // namespace

bool demo_art_write_bar_art(const std::filesystem::path &folder)
{
	// The 640 layout has seven formations (no loose line, rabble or shallow encirclement).
	return write_control_bar(folder, "control_bar_640", 46, {0, 1, 3, 4, 7, 8, 9}) &&
		write_control_bar(folder, "control_bar_800", 44, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) &&
		write_control_bar(folder, "control_bar_1024", 56, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) && write_status_bar(folder) &&
		write_quit_dialog(folder);
}
