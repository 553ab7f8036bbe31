// The interface collection 'baie': every picture the dialogs and controls
// draw, in 22 sequences, drawn from one palette of 25 colours so that the
// collection's colour table is that palette, index for index; and, from the
// same palette, the lobby's room art 'inrg'. Bitmaps 56 and 58 belong to no
// sequence: the missing-plugin list reads its look-up button by index.
//
// Conventions the controls rely on: in a button's sequence the views are its
// states and, in a view, frame 0 is the released and frame 1 the pressed
// picture, registered at its centre. The dialog background (sequence 5) is
// nine frames in the tiler's order: centre, the top left, top right, bottom
// left and bottom right corners, then the top, left, bottom and right
// bevels (the dialogs lay the corners last). Sequence 13
// is one 12 x 1 row whose pixel i is the colour-table index of dialog colour
// i. Stone and gold: dark stone fills, light top and left bevels, gold text.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using colour = demo_art_rgb;

// Index 0 is the transparent index; pictures use 1 and up.
const colour palette[] = {
	{0, 0, 0}, {0, 0, 0}, {16, 14, 12}, {40, 36, 32}, {64, 58, 50}, {88, 80, 68}, {120, 110, 94}, {160, 148, 126}, {200, 186, 150},
	{120, 80, 10}, {200, 140, 20}, {239, 180, 60}, {240, 226, 190}, {255, 255, 255}, {128, 128, 128}, {180, 180, 180}, {200, 40, 30},
	{110, 20, 16}, {40, 70, 160}, {90, 130, 220}, {40, 150, 60}, {20, 80, 30}, {250, 220, 60}, {40, 140, 150}, {20, 30, 70}, {28, 24, 22},
};

enum : uint8_t
{
	CLEAR = 0, BLACK, NEAR_BLACK, DARK_STONE, STONE, STONE_MID, STONE_LIGHT, STONE_HIGHLIGHT, PARCHMENT, GOLD_DARK, GOLD, GOLD_LIGHT,
	CREAM, WHITE, GREY, LIGHT_GREY, RED, DARK_RED, BLUE, LIGHT_BLUE, GREEN, DARK_GREEN, YELLOW, TEAL, DARK_BLUE, DEEP,
	NUMBER_OF_COLOURS
};
static_assert(sizeof(palette) / sizeof(palette[0]) == NUMBER_OF_COLOURS);

// Dialog colours 0-11: static text, edit text, button text, list enabled,
// disabled and warning text, highlight, highlighted text, progress bar, focus
// box, checkbox and radio captions.
const uint8_t dialog_colours[12] = {CREAM, WHITE, GOLD_LIGHT, CREAM, GREY, RED, BLUE, WHITE, GREEN, YELLOW, CREAM, CREAM};

using picture = demo_art_picture;

// A push button: a black outline with cut corners, a bevelled fill; pressed is darker with the bevel inverted.
picture button(int width, int height, bool pressed, uint8_t face = STONE)
{
	picture p(width, height);
	p.fill(1, 1, width - 1, height - 1, pressed ? uint8_t(DARK_STONE) : face);
	p.frame(0, 0, width, height, BLACK);
	if (pressed) p.bevel(1, 1, width - 1, height - 1, 2, NEAR_BLACK, STONE_MID);
	else p.bevel(1, 1, width - 1, height - 1, 2, STONE_HIGHLIGHT, NEAR_BLACK);
	p.fill(3, height / 2, width - 3, height / 2 + 1, pressed ? STONE : STONE_MID); // a groove that reads as carved
	for (int c = 0; c < 4; ++c) p.set((c & 1) ? width - 1 : 0, (c & 2) ? height - 1 : 0, uint8_t(CLEAR));
	return p;
}

// Arrow heads: a filled triangle pointing up, down, left or right.
picture arrow_button(int width, int height, int direction, bool pressed)
{
	picture p = button(width, height, pressed);
	int cx = width / 2, cy = height / 2, size = std::min(width, height) / 3;
	for (int i = 0; i <= size; ++i)
	{
		for (int j = -i; j <= i; ++j)
		{
			int x, y;
			switch (direction)
			{
				case 0: x = cx + j, y = cy - size / 2 + i; break; // up
				case 1: x = cx + j, y = cy + size / 2 - i; break; // down
				case 2: x = cx - size / 2 + i, y = cy + j; break; // left
				default: x = cx + size / 2 - i, y = cy + j; break; // right
			}
			p.set(x, y, pressed ? GOLD : GOLD_LIGHT);
		}
	}
	return p;
}

picture checkbox(bool checked, bool pressed)
{
	picture p(16, 16);
	p.fill(1, 1, 15, 15, pressed ? STONE : DEEP);
	p.frame(0, 0, 16, 16, BLACK);
	p.bevel(1, 1, 15, 15, 1, NEAR_BLACK, STONE_HIGHLIGHT);
	if (checked)
	{
		for (int i = 0; i < 4; ++i) p.fill(3 + i, 7 + i, 5 + i, 9 + i, GOLD_LIGHT);
		for (int i = 0; i < 6; ++i) p.fill(7 + i, 9 - i, 9 + i, 11 - i, GOLD_LIGHT);
	}
	return p;
}

picture radio(bool on, bool pressed)
{
	picture p(16, 16);
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x)
		{
			int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
			if (d <= 15 * 15) p.set(x, y, d > 12 * 12 ? BLACK : (pressed ? STONE : DEEP));
			if (on && d <= 6 * 6) p.set(x, y, GOLD_LIGHT);
		}
	return p;
}

// A tab: bevelled on three sides, open at the bottom when selected.
picture tab(bool selected, bool pressed)
{
	picture p(90, 22);
	p.fill(1, 1, 89, 22, selected ? STONE_MID : (pressed ? DARK_STONE : STONE));
	p.frame(0, 0, 90, 22, BLACK);
	p.bevel(1, 1, 89, 22, 1, STONE_HIGHLIGHT, NEAR_BLACK);
	if (selected) p.fill(1, 20, 89, 22, STONE_MID);
	p.set(0, 0, CLEAR), p.set(89, 0, CLEAR);
	return p;
}

struct frame_art
{
	std::string name;
	picture art;
	bool plain;
};

struct sequence_art
{
	std::string name;
	int views;
	std::vector<std::vector<frame_art>> frames; // [frame][view]
};

// A dialog background of nine pieces in the tiler's order (centre, the four
// corners, the top, left, bottom and right bevels): bevels of `face` lit by
// `light` at the top and left (and a line of `edge` at the bottom and right),
// corners with a `stud` lit by `stud_light` on its own side.
sequence_art nine_piece_background(const char *name, const picture &centre, uint8_t face, uint8_t light, uint8_t edge, uint8_t stud,
	uint8_t stud_light)
{
	picture top(32, 8, face), left(8, 32, face), bottom(32, 8, face), right(8, 32, face);
	top.fill(0, 0, 32, 1, BLACK), top.fill(0, 1, 32, 3, light), top.fill(0, 7, 32, 8, NEAR_BLACK);
	bottom.fill(0, 7, 32, 8, BLACK), bottom.fill(0, 5, 32, 7, NEAR_BLACK), bottom.fill(0, 0, 32, 1, edge);
	left.fill(0, 0, 1, 32, BLACK), left.fill(1, 0, 3, 32, light), left.fill(7, 0, 8, 32, NEAR_BLACK);
	right.fill(7, 0, 8, 32, BLACK), right.fill(5, 0, 7, 32, NEAR_BLACK), right.fill(0, 0, 1, 32, edge);
	std::vector<picture> corners;
	for (int c = 0; c < 4; ++c)
	{
		picture corner(8, 8, face);
		corner.frame(0, 0, 8, 8, BLACK);
		corner.fill(2, 2, 6, 6, stud);
		// The light falls from the top left: each corner's stud is lit on its own side.
		corner.fill((c & 1) ? 4 : 2, (c & 2) ? 4 : 2, (c & 1) ? 6 : 4, (c & 2) ? 6 : 4, stud_light);
		corners.push_back(corner);
	}
	sequence_art s{name, 1, {}};
	for (const picture *p : std::initializer_list<const picture *>{&centre, &corners[0], &corners[1], &corners[2], &corners[3], &top, &left, &bottom, &right}) s.frames.push_back({{"", *p, false}});
	return s;
}

std::vector<sequence_art> dialog_sequences(void)
{
	std::vector<sequence_art> sequences;
	auto single = [](const std::string &name, std::vector<picture> frames, int views = 1) {
		sequence_art s{name, views, {}};
		size_t per_view = frames.size() / size_t(views);
		for (size_t f = 0; f < per_view; ++f)
		{
			std::vector<frame_art> row;
			for (int v = 0; v < views; ++v) row.push_back({"", frames[size_t(v) * per_view + f], false});
			s.frames.push_back(row);
		}
		return s;
	};
	// 0: scroll bar elements, in three views (enabled, pressed, disabled): the up and down arrows, the fixed
	// thumb, and the proportional thumb's upper cap, lower cap, grip and filler.
	{
		std::vector<picture> frames;
		for (int view = 0; view < 3; ++view)
		{
			bool pressed = view == 1;
			std::vector<picture> row = {arrow_button(16, 14, 0, pressed), arrow_button(16, 14, 1, pressed), button(16, 14, pressed, STONE_MID)};
			const int heights[4] = {4, 4, 6, 4}; // upper cap, lower cap, grip, filler
			for (int i = 0; i < 4; ++i)
			{
				picture piece(16, heights[i]);
				piece.fill(1, 0, 15, heights[i], pressed ? STONE : STONE_MID);
				piece.fill(0, 0, 1, heights[i], BLACK), piece.fill(15, 0, 16, heights[i], BLACK);
				if (i == 0) piece.fill(0, 0, 16, 1, BLACK), piece.fill(1, 1, 15, 2, STONE_HIGHLIGHT);
				if (i == 1) piece.fill(0, heights[i] - 1, 16, heights[i], BLACK), piece.fill(1, heights[i] - 2, 15, heights[i] - 1, NEAR_BLACK);
				if (i == 2) piece.fill(4, 1, 12, 2, GOLD), piece.fill(4, 3, 12, 4, GOLD);
				row.push_back(piece);
			}
			if (view == 2)
				for (picture &p : row)
					for (uint8_t &c : p.pixels)
						if (c == GOLD_LIGHT || c == GOLD) c = GREY;
			frames.insert(frames.end(), row.begin(), row.end());
		}
		sequences.push_back(single("scroll bar elements", frames, 3));
	}
	sequences.push_back(single("checkbox", {checkbox(false, false), checkbox(false, true), checkbox(true, false), checkbox(true, true)}, 2));
	sequences.push_back(single("radio button", {radio(false, false), radio(false, true), radio(true, false), radio(true, true)}, 2));
	sequences.push_back(single("medium button", {button(80, 24, false), button(80, 24, true)}));
	{
		picture track(16, 16, DEEP);
		track.fill(0, 0, 1, 16, BLACK), track.fill(15, 0, 16, 16, BLACK);
		track.fill(7, 0, 9, 16, DARK_STONE);
		sequences.push_back(single("scroll bar background", {track}));
	}
	// 5: the dialog background, centre, bevels, corners.
	{
		picture centre(32, 32, DEEP);
		for (int y = 0; y < 32; ++y)
			for (int x = 0; x < 32; ++x)
				if (((x * 7 + y * 13) % 29) == 0) centre.set(x, y, DARK_STONE); // a faint grain
		sequences.push_back(nine_piece_background("dialog background", centre, STONE, STONE_HIGHLIGHT, STONE_HIGHLIGHT, GOLD, GOLD_LIGHT));
	}
	// 6: the background of lists and edit boxes: a sunken nine-piece.
	{
		picture centre(16, 16, NEAR_BLACK);
		picture top(16, 3, NEAR_BLACK), left(3, 16, NEAR_BLACK), bottom(16, 3, NEAR_BLACK), right(3, 16, NEAR_BLACK);
		top.fill(0, 0, 16, 1, BLACK), top.fill(0, 1, 16, 2, DARK_STONE);
		left.fill(0, 0, 1, 16, BLACK), left.fill(1, 0, 2, 16, DARK_STONE);
		bottom.fill(0, 2, 16, 3, STONE_MID);
		right.fill(2, 0, 3, 16, STONE_MID);
		picture tl(3, 3, BLACK), tr(3, 3, BLACK), bl(3, 3, BLACK), br(3, 3, STONE_MID);
		tr.fill(2, 1, 3, 3, STONE_MID), bl.fill(1, 2, 3, 3, STONE_MID);
		sequence_art s{"control background", 1, {}};
		for (picture *p : {&centre, &tl, &tr, &bl, &br, &top, &left, &bottom, &right}) s.frames.push_back({{"", *p, false}});
		sequences.push_back(s);
	}
	{
		picture icon(12, 12), pressed(12, 12);
		for (int i = 0; i < 5; ++i) icon.fill(1 + i, 3 + i, 11 - i, 4 + i, GOLD_LIGHT), pressed.fill(1 + i, 3 + i, 11 - i, 4 + i, GOLD);
		sequences.push_back(single("popup icon", {icon, pressed}));
	}
	sequences.push_back(single("short button", {button(60, 22, false), button(60, 22, true)}));
	{
		picture tile(32, 32, STONE);
		tile.fill(0, 0, 32, 1, STONE_HIGHLIGHT), tile.fill(0, 31, 32, 32, NEAR_BLACK);
		sequences.push_back(single("status bar background", {tile}));
	}
	{
		picture off = button(20, 20, false), off_pressed = button(20, 20, true), on = button(20, 20, true, STONE), on_pressed = button(20, 20, true);
		on.fill(7, 7, 13, 13, GOLD_LIGHT), on_pressed.fill(7, 7, 13, 13, GOLD);
		sequences.push_back(single("tiny locking button", {off, off_pressed, on, on_pressed}, 2));
	}
	sequences.push_back(single("long button", {button(120, 24, false), button(120, 24, true)}));
	sequences.push_back(single("longest button", {button(180, 24, false), button(180, 24, true)}));
	{
		picture row(12, 1);
		for (int i = 0; i < 12; ++i) row.set(i, 0, dialog_colours[i]);
		sequence_art s{"dialog colours", 1, {{{"", row, true}}}};
		sequences.push_back(s);
	}
	{
		// The slider's thumb in three views: enabled, held, disabled.
		picture thumb = button(16, 20, false, STONE_MID), held = button(16, 20, true), disabled = button(16, 20, false, STONE);
		thumb.fill(7, 4, 9, 16, GOLD), held.fill(7, 4, 9, 16, GOLD_DARK), disabled.fill(7, 4, 9, 16, GREY);
		sequences.push_back(single("slider controls", {thumb, held, disabled}, 3));
	}
	{
		// The number control's arrows, one picture a state: idle, the upper half held, the lower half held.
		std::vector<picture> frames;
		for (int state = 0; state < 3; ++state)
		{
			picture p(20, 20);
			p.paste(arrow_button(20, 10, 0, state == 1), 0, 0);
			p.paste(arrow_button(20, 10, 1, state == 2), 0, 10);
			frames.push_back(p);
		}
		sequences.push_back(single("double arrow", frames));
	}
	sequences.push_back(single("tab button", {tab(false, false), tab(false, true), tab(true, false), tab(true, true)}, 2));
	sequences.push_back(single("right arrow button", {arrow_button(20, 20, 3, false), arrow_button(20, 20, 3, true)}));
	sequences.push_back(single("left arrow button", {arrow_button(20, 20, 2, false), arrow_button(20, 20, 2, true)}));
	{
		std::vector<picture> frames;
		for (int v = 0; v < 3; ++v)
			for (int pressed = 0; pressed < 2; ++pressed)
			{
				picture p = button(20, 20, pressed != 0);
				for (int dot = 0; dot < v; ++dot) p.fill(5 + dot * 6, 8, 9 + dot * 6, 12, GOLD_LIGHT);
				frames.push_back(p);
			}
		sequences.push_back(single("three state button", frames, 3));
	}
	sequences.push_back(single("small button", {button(40, 20, false), button(40, 20, true)}));
	{
		// A question mark of 6 x 10 pixels.
		static const char *const mark[10] = {" #### ", "##  ##", "    ##", "   ## ", "  ##  ", "  ##  ", "      ", "  ##  ", "  ##  ", "      "};
		std::vector<picture> frames;
		for (int pressed = 0; pressed < 2; ++pressed)
		{
			picture p = button(20, 20, pressed != 0);
			for (int y = 0; y < 10; ++y)
				for (int x = 0; x < 6; ++x)
					if (mark[y][x] == '#') p.set(7 + x, 5 + y, pressed ? GOLD : GOLD_LIGHT);
			frames.push_back(p);
		}
		sequences.push_back(single("help button", frames));
	}
	return sequences;
}

// One ground marker of the interface collection: 17 x 17, drawn over
// transparency in colours of the interface's own table.
struct marker_art
{
	const char *name;
	std::vector<uint8_t> rgba = std::vector<uint8_t>(17 * 17 * 4, 0);
	void set(int x, int y, const colour &c)
	{
		if (x < 0 || y < 0 || x >= 17 || y >= 17) return;
		uint8_t *p = &rgba[size_t(y * 17 + x) * 4];
		p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
	}
};

// The markers the selection lays on the ground, by sequence: 0 a gold ring
// with a dot (a destination, the last waypoint), 1 a green dot (a waypoint),
// 2 a red cross (an attack), 3 a white dot (unused), 4 a red ring with a bar
// (ground the units cannot cross).
std::vector<marker_art> marker_pictures(void)
{
	const colour gold = {250, 220, 60}, green = {60, 220, 80}, red = {230, 50, 40}, white = {255, 255, 255}, black = {0, 0, 0};
	auto ring = [](marker_art &m, const colour &c, int inner, int outer) {
		for (int y = -8; y <= 8; ++y)
			for (int x = -8; x <= 8; ++x)
				if (x * x + y * y >= inner * inner && x * x + y * y <= outer * outer) m.set(8 + x, 8 + y, c);
	};
	std::vector<marker_art> markers = {{"destination marker"}, {"waypoint marker"}, {"attack marker"}, {"spare marker"}, {"impassable marker"}};
	ring(markers[0], black, 6, 8), ring(markers[0], gold, 6, 7), ring(markers[0], gold, 0, 2);
	ring(markers[1], black, 0, 4), ring(markers[1], green, 0, 3);
	for (int d = -6; d <= 6; ++d)
		for (int w = -1; w <= 1; ++w) markers[2].set(8 + d + w, 8 + d, red), markers[2].set(8 + d + w, 8 - d, red);
	ring(markers[3], black, 0, 4), ring(markers[3], white, 0, 3);
	ring(markers[4], red, 6, 8);
	for (int d = -5; d <= 5; ++d)
		for (int w = -1; w <= 1; ++w) markers[4].set(8 + d + w, 8 - d, red);
	return markers;
}

// The interface collection of 'stin': bitmap 0 is the row of the 57
// interface colours (pixel n is colour n + 1 of its own table), bitmap 1 the
// background tile, bitmaps 2 to 6 the ground markers of sequences 0 to 4.
bool write_interface_collection(const std::filesystem::path &folder)
{
	std::vector<colour> colours = {{0, 0, 0}};
	const colour named[12] = {{0, 0, 0}, {250, 220, 60}, {60, 220, 80}, {230, 50, 40}, {70, 120, 240}, {180, 180, 180}, {255, 255, 255},
		{60, 220, 80}, {230, 50, 40}, {70, 120, 240}, {250, 250, 120}, {255, 140, 40}};
	colours.insert(colours.end(), named, named + 12);
	for (int i = 0; i < 22; ++i) colours.push_back({uint8_t(200 - i * 7), uint8_t(60 + i * 8), 40}); // red to green as vitality grows
	for (int i = 0; i < 22; ++i) colours.push_back({uint8_t(40 + i * 2), uint8_t(20 + i), uint8_t(18 + i)});
	colours.push_back({240, 226, 190}); // the font
	if (colours.size() != 58) return fprintf(stderr, "demo_art: the interface needs 57 colours\n"), false;
	std::vector<uint8_t> row(57 * 4), tile(32 * 32 * 4);
	for (int n = 0; n < 57; ++n)
	{
		const colour &c = colours[size_t(n) + 1];
		row[size_t(n) * 4] = c.r, row[size_t(n) * 4 + 1] = c.g, row[size_t(n) * 4 + 2] = c.b, row[size_t(n) * 4 + 3] = 255;
	}
	for (size_t i = 0; i < 32 * 32; ++i) tile[i * 4] = 40, tile[i * 4 + 1] = 36, tile[i * 4 + 2] = 32, tile[i * 4 + 3] = 255;
	if (!demo_art_write_png(folder / "interface_colors.png", 57, 1, row.data()) ||
		!demo_art_write_png(folder / "interface_tile.png", 32, 32, tile.data()))
		return false;
	std::string marker_bitmaps, marker_sequences;
	int n = 0;
	for (const marker_art &marker : marker_pictures())
	{
		const std::string file = "interface_marker_" + std::to_string(n++) + ".png";
		if (!demo_art_write_png(folder / file, 17, 17, marker.rgba.data())) return false;
		marker_bitmaps += std::string(",\n    {\"name\": \"") + marker.name + "\", \"image\": \"" + file + "\", \"storage\": \"run_length\"}";
		marker_sequences += std::string(marker_sequences.empty() ? "" : ",\n") + "    {\"name\": \"" + marker.name +
			"\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 0.4, \"frames\": [[{\"bitmap\": \"" + marker.name +
			"\", \"registration\": [8, 8], \"key\": [8, 8]}]]}";
	}
	std::string list;
	for (const colour &c : colours)
		list += std::string(list.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	std::string text = "// Made by demo_art; the interface collection of 'stin' for tagtool.\n{\n  \"colors\": [" + list +
		"],\n  \"bitmaps\": [\n    {\"name\": \"interface colors\", \"image\": \"interface_colors.png\", \"storage\": \"plain\"},\n"
		"    {\"name\": \"background tile\", \"image\": \"interface_tile.png\", \"storage\": \"plain\"}" + marker_bitmaps +
		"\n  ],\n  \"sequences\": [\n" + marker_sequences + "\n  ]\n}\n";
	return demo_art_write_description(folder, "interface", text);
}

} // namespace

namespace {

// A bitmap of no sequence, found by its index: it goes in at `index` and the
// sequences' bitmaps after it move up by one (sequences name their bitmaps,
// so what they show stays).
struct loose_bitmap
{
	size_t index;
	std::string name;
	picture art;
};

// A collection description of these sequences over the palette, its bitmaps named PREFIX_SS_V_F
// (loose ones PREFIX_NAME), `loose` in ascending order of index.
bool write_collection(const std::filesystem::path &folder, const std::string &name, const std::string &prefix,
	std::vector<sequence_art> &sequences, const char *what, const std::vector<loose_bitmap> &loose = {})
{
	std::vector<std::string> bitmap_entries;
	std::string sequence_text;
	for (size_t s = 0; s < sequences.size(); ++s)
	{
		sequence_art &sequence = sequences[s];
		std::string frames_text;
		for (size_t f = 0; f < sequence.frames.size(); ++f)
		{
			std::string views_text;
			for (size_t v = 0; v < sequence.frames[f].size(); ++v)
			{
				frame_art &frame = sequence.frames[f][v];
				const std::string bitmap = prefix + "_" + (s < 10 ? "0" : "") + std::to_string(s) + "_" + std::to_string(v) + "_" + std::to_string(f);
				std::vector<uint8_t> rgba = frame.art.rgba(palette);
				if (!demo_art_write_png(folder / (bitmap + ".png"), frame.art.width, frame.art.height, rgba.data())) return false;
				bitmap_entries.push_back("    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"" +
					(frame.plain ? "plain" : "run_length") + "\"}");
				char view[256];
				snprintf(view, sizeof(view), "{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}", bitmap.c_str(), frame.art.width / 2,
					frame.art.height / 2, frame.art.width / 2, frame.art.height / 2);
				views_text += std::string(views_text.empty() ? "" : ", ") + view;
			}
			frames_text += std::string(frames_text.empty() ? "" : ",\n") + "        [" + views_text + "]";
		}
		sequence_text += std::string(sequence_text.empty() ? "" : ",\n") + "    {\"name\": \"" + sequence.name + "\", \"views\": " +
			std::to_string(sequence.views) + ", \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n" + frames_text + "\n      ]}";
	}
	for (const loose_bitmap &extra : loose)
	{
		const std::string bitmap = prefix + "_" + extra.name;
		const std::vector<uint8_t> rgba = extra.art.rgba(palette);
		if (extra.index > bitmap_entries.size() || !demo_art_write_png(folder / (bitmap + ".png"), extra.art.width, extra.art.height, rgba.data()))
			return false;
		bitmap_entries.insert(bitmap_entries.begin() + std::ptrdiff_t(extra.index),
			"    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"run_length\"}");
	}
	std::string bitmaps;
	for (const std::string &entry : bitmap_entries) bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + entry;
	std::string colours;
	for (const colour &c : palette)
		colours += std::string(colours.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	std::string text = std::string("// Made by demo_art; ") + what + " for tagtool.\n{\n  \"colors\": [" + colours + "],\n  \"bitmaps\": [\n" +
		bitmaps + "\n  ],\n  \"sequences\": [\n" + sequence_text + "\n  ]\n}\n";
	return demo_art_write_description(folder, name, text);
}

// The lobby's room art 'inrg': sequence 0 one picture a room (a stone panel
// with an emblem of the room's colour and shape), sequence 1 the player-count,
// game-count, popup, ranked and tournament icons, sequence 2 the highlight,
// whose size is the room popup's cell.
std::vector<sequence_art> room_sequences(void)
{
	auto one_frame_each = [](const std::string &name, const std::vector<picture> &pictures) {
		sequence_art s{name, 1, {}};
		for (const picture &p : pictures) s.frames.push_back({{"", p, false}});
		return s;
	};
	const uint8_t emblem_colours[6] = {GOLD_LIGHT, LIGHT_BLUE, GREEN, RED, TEAL, YELLOW};
	std::vector<picture> rooms;
	for (int room = 0; room < 24; ++room)
	{
		picture p = button(56, 32, false);
		uint8_t c = emblem_colours[room % 6];
		int cx = 28, cy = 15;
		switch (room / 6)
		{
			case 0: // a diamond
				for (int d = 0; d <= 8; ++d) p.fill(cx - d, cy - 8 + d, cx + d + 1, cy - 7 + d, c), p.fill(cx - (8 - d), cy + d, cx + (8 - d) + 1, cy + d + 1, c);
				break;
			case 1: // a disc
				for (int y = -8; y <= 8; ++y)
					for (int x = -8; x <= 8; ++x)
						if (x * x + y * y <= 64) p.set(cx + x, cy + y, c);
				break;
			case 2: // three bars
				for (int bar = 0; bar < 3; ++bar) p.fill(cx - 12 + bar * 9, cy - 8, cx - 7 + bar * 9, cy + 9, c);
				break;
			default: // a cross
				p.fill(cx - 9, cy - 2, cx + 10, cy + 3, c), p.fill(cx - 2, cy - 9, cx + 3, cy + 10, c);
				break;
		}
		rooms.push_back(p);
	}
	picture players(12, 12), games(12, 12), popup(12, 8), ranked(12, 12), tournament(12, 12);
	players.fill(4, 0, 8, 4, CREAM), players.fill(2, 5, 10, 12, CREAM);
	games.fill(1, 0, 3, 12, CREAM), games.fill(3, 1, 11, 6, RED);
	for (int i = 0; i < 4; ++i) popup.fill(2 + i, 2 + i, 10 - i, 3 + i, GOLD_LIGHT);
	for (int i = 0; i < 6; ++i) ranked.fill(6 - i, 1 + i, 6 + i, 2 + i, YELLOW), ranked.fill(6 - i, 10 - i, 6 + i, 11 - i, YELLOW);
	tournament.fill(1, 4, 11, 11, GOLD), tournament.fill(1, 1, 3, 4, GOLD), tournament.fill(5, 1, 7, 4, GOLD), tournament.fill(9, 1, 11, 4, GOLD);
	picture highlight(60, 36);
	highlight.frame(0, 0, 60, 36, YELLOW), highlight.frame(1, 1, 59, 35, GOLD);
	return {one_frame_each("room graphics", rooms), one_frame_each("icons", {players, games, popup, ranked, tournament}),
		one_frame_each("highlight", {highlight})};
}

// The game lists' art 'negi': sequence 0 one icon a scoring type (a disc of
// the type's colour with a bar or two of another), sequence 1 the selected
// row's highlight, whose height is the list's row height, sequence 2 the
// in-progress mark.
std::vector<sequence_art> game_icon_sequences(void)
{
	auto one_frame_each = [](const std::string &name, const std::vector<picture> &pictures) {
		sequence_art s{name, 1, {}};
		for (const picture &p : pictures) s.frames.push_back({{"", p, false}});
		return s;
	};
	const uint8_t discs[5] = {GOLD_LIGHT, LIGHT_BLUE, GREEN, RED, TEAL};
	std::vector<picture> icons;
	for (int type = 0; type < 15; ++type)
	{
		picture p(48, 48);
		for (int y = -18; y <= 18; ++y)
			for (int x = -18; x <= 18; ++x)
				if (x * x + y * y <= 324) p.set(24 + x, 24 + y, x * x + y * y >= 289 ? uint8_t(DARK_STONE) : discs[type % 5]);
		for (int bar = 0; bar <= type / 5; ++bar) p.fill(16, 16 + bar * 6, 33, 20 + bar * 6, CREAM);
		icons.push_back(p);
	}
	picture highlight(560, 52), in_progress(12, 12);
	highlight.frame(0, 0, 560, 52, YELLOW), highlight.frame(1, 1, 559, 51, GOLD);
	in_progress.fill(2, 2, 10, 10, RED);
	return {one_frame_each("game types", icons), one_frame_each("highlight", {highlight}), one_frame_each("in progress", {in_progress})};
}

// The carnage report's background 'infs': sequence 0 is the nine pieces of
// a dialog background in the tiler's order (centre, the four corners, the
// top, left, bottom and right bevels), a field of dark blue with the faint
// lines of a map under a gold rim, so that the report reads apart from the
// stone dialogs.
std::vector<sequence_art> carnage_background_sequences(void)
{
	picture centre(32, 32, DARK_BLUE);
	for (int y = 0; y < 32; ++y)
		for (int x = 0; x < 32; ++x)
			if (x == 0 || y == 0 || (x + y) % 16 == 0) centre.set(x, y, DEEP);
	return {nine_piece_background("carnage report background", centre, GOLD_DARK, GOLD_LIGHT, GOLD, RED, WHITE)};
}

// The lobby's banner 'inmb': two sequences of three frames each, a stone
// strip whose gold rule grows across it; the banner control steps through
// them, and a sequence's name is the address a click on it opens.
std::vector<sequence_art> banner_sequences(void)
{
	std::vector<sequence_art> sequences;
	const uint8_t rules[2] = {GOLD_LIGHT, LIGHT_BLUE};
	for (int s = 0; s < 2; ++s)
	{
		sequence_art banner{s ? "https://vael.invalid/lobby" : "https://vael.invalid/", 1, {}};
		for (int f = 0; f < 3; ++f)
		{
			picture p = button(300, 40, false);
			p.fill(12, 17, 12 + 92 * (f + 1), 23, rules[s]);
			banner.frames.push_back({{"", p, false}});
		}
		sequences.push_back(banner);
	}
	return sequences;
}

// The missing-plugin list's look-up button, released and held: a stone
// button with a magnifying glass, found by its bitmap index (56 and 58)
// rather than through a sequence.
std::vector<loose_bitmap> lookup_button_bitmaps(void)
{
	std::vector<loose_bitmap> bitmaps;
	for (int pressed = 0; pressed < 2; ++pressed)
	{
		picture p = button(20, 20, pressed != 0);
		const uint8_t lens = pressed ? GOLD : GOLD_LIGHT, glass = pressed ? DARK_BLUE : BLUE;
		const int cx = 8 + pressed, cy = 8 + pressed; // the glass sinks with the button
		for (int y = -5; y <= 5; ++y)
			for (int x = -5; x <= 5; ++x)
			{
				const int d = x * x + y * y;
				if (d <= 9) p.set(cx + x, cy + y, glass);
				else if (d <= 25) p.set(cx + x, cy + y, lens);
			}
		p.set(cx - 1, cy - 2, LIGHT_BLUE), p.set(cx - 2, cy - 1, LIGHT_BLUE); // a glint
		for (int i = 4; i <= 8; ++i) p.set(cx + i, cy + i, lens), p.set(cx + i + 1, cy + i, lens), p.set(cx + i, cy + i + 1, GOLD_DARK);
		bitmaps.push_back({size_t(pressed ? 58 : 56), pressed ? "lookup_button_pressed" : "lookup_button", p});
	}
	return bitmaps;
}

} // namespace

bool demo_art_write_dialog_elements(const std::filesystem::path &folder)
{
	std::vector<sequence_art> sequences = dialog_sequences();
	if (sequences.size() != 22) return fprintf(stderr, "demo_art: 'baie' needs 22 sequences\n"), false;
	std::vector<sequence_art> rooms = room_sequences();
	auto write_game_icons = [](const std::filesystem::path &where) {
		std::vector<sequence_art> games = game_icon_sequences();
		return write_collection(where, "negi", "negi", games, "the game lists' art 'negi'");
	};
	std::vector<sequence_art> carnage = carnage_background_sequences();
	auto write_lobby_pictures = [](const std::filesystem::path &where) {
		std::vector<sequence_art> banners = banner_sequences();
		return write_collection(where, "inmb", "inmb", banners, "the lobby's banner 'inmb'");
	};
	std::vector<loose_bitmap> lookup = lookup_button_bitmaps();
	return write_collection(folder, "baie", "baie", sequences, "the interface collection 'baie'", lookup) && write_interface_collection(folder) &&
		write_collection(folder, "inrg", "inrg", rooms, "the lobby's room art 'inrg'") && write_game_icons(folder) &&
		write_collection(folder, "infs", "infs", carnage, "the carnage report's background 'infs'") && write_lobby_pictures(folder);
}
