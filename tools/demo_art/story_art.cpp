// The demo level's story art and the campaign's ending:
//   level_pregame.json  'l1pg': 0 the level's art (parchment), 1 its
//                       preview, 2 the prologue's three pictures (named
//                       "5,10,3": their seconds), 3 the colours (title,
//                       text), 4 the campaign map;
//   level_postgame.json 'l1po': 0 the victory screen, 1 the defeat screen,
//                       2 the report's colours (header, column headers, body);
//   game_epilogue.json  'inge': 0 the ending's backdrop, 1 its colours.
// Colour strips are one-row pictures whose columns the dialogs read.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using rgb = demo_art_rgb;
using picture = demo_art_picture;

enum
{
	WIDTH = 640,
	HEIGHT = 480,
	PICTURE_WIDTH = 240,
	PICTURE_HEIGHT = 160,
	PREVIEW_WIDTH = 160,
	PREVIEW_HEIGHT = 120,
	RAMP = 16
};

// Index 0 is clear; fixed colours, then four ramps of RAMP shades.
enum : uint8_t
{
	CLEAR = 0, INK, GOLD, PALE, RED_TEXT, GREY_TEXT, WATER, FOREST, HILL, ROUTE, CAMP_RED, CAMP_BLUE, STAR,
	PARCHMENT_RAMP, DAWN_RAMP = PARCHMENT_RAMP + RAMP, DUSK_RAMP = DAWN_RAMP + RAMP, NIGHT_RAMP = DUSK_RAMP + RAMP,
	NUMBER_OF_COLOURS = NIGHT_RAMP + RAMP
};

std::vector<rgb> make_palette(void)
{
	std::vector<rgb> palette = {{0, 0, 0}, {30, 22, 14}, {236, 196, 98}, {244, 236, 214}, {220, 96, 70}, {190, 190, 196}, {70, 110, 150},
		{52, 86, 44}, {128, 112, 80}, {150, 40, 30}, {170, 50, 40}, {60, 80, 170}, {230, 230, 255}};
	auto ramp = [&palette](rgb from, rgb to) {
		for (int i = 0; i < RAMP; ++i)
			palette.push_back({uint8_t(from.r + (to.r - from.r) * i / (RAMP - 1)), uint8_t(from.g + (to.g - from.g) * i / (RAMP - 1)),
				uint8_t(from.b + (to.b - from.b) * i / (RAMP - 1))});
	};
	ramp({196, 170, 120}, {232, 214, 172}); // parchment
	ramp({40, 44, 90}, {250, 190, 110}); // dawn: night blue to gold
	ramp({20, 10, 14}, {120, 40, 30}); // dusk: black to blood red
	ramp({2, 2, 10}, {24, 30, 60}); // night
	return palette;
}

void disc(picture &p, int cx, int cy, int r, uint8_t c)
{
	for (int y = -r; y <= r; ++y)
		for (int x = -r; x <= r; ++x)
			if (x * x + y * y <= r * r) p.set(cx + x, cy + y, c);
}

// A vertical ramp from the top to `bottom_row`, the rest the ramp's last shade.
void sky(picture &p, uint8_t first_shade, int bottom_row)
{
	for (int y = 0; y < p.height; ++y)
	{
		int shade = y * RAMP / (bottom_row > 0 ? bottom_row : 1);
		if (shade > RAMP - 1) shade = RAMP - 1;
		p.fill(0, y, p.width, y + 1, uint8_t(first_shade + shade));
	}
}

// A rim `thickness` pixels wide along the edges.
void border(picture &p, uint8_t c, int thickness)
{
	p.fill(0, 0, p.width, thickness, c);
	p.fill(0, p.height - thickness, p.width, p.height, c);
	p.fill(0, 0, thickness, p.height, c);
	p.fill(p.width - thickness, 0, p.width, p.height, c);
}

// Parchment with a mottled grain and a dark rim.
picture parchment(int width, int height)
{
	picture p(width, height, PARCHMENT_RAMP);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
		{
			const int grain = ((x * 7 + y * 13) ^ (x * y / 17)) % RAMP;
			const int edge = std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
			int shade = RAMP - 1 - (grain < 3 ? 2 : 0) - (edge < 24 ? (24 - edge) / 3 : 0);
			p.set(x, y, uint8_t(PARCHMENT_RAMP + (shade < 0 ? 0 : shade)));
		}
	return p;
}

// The campaign map: the meadow, the stream and ford, the hill camp, the route between.
picture campaign_map(int width, int height)
{
	picture p = parchment(width, height);
	const int sx = width / 64, sy = height / 64; // a cell of the level
	for (int y = 0; y < 64; ++y)
	{
		const int stream = 31 + (y % 20 < 10 ? y % 10 / 3 : 3 - y % 10 / 3);
		p.fill(stream * sx, y * sy, (stream + 2) * sx, (y + 1) * sy, WATER);
	}
	for (int i = 0; i < 9; ++i) disc(p, (44 + i * 2) * sx, (2 + (i % 3) * 2) * sy, 2 * sx, FOREST);
	disc(p, 52 * sx, 34 * sy, 10 * sx, HILL);
	disc(p, 12 * sx, 52 * sy, 7 * sx, HILL);
	for (int x = 12; x < 52; ++x) p.fill(x * sx, 32 * sy, x * sx + sx / 2, 32 * sy + 3, ROUTE);
	disc(p, 12 * sx, 32 * sy, 2 * sx, CAMP_BLUE);
	disc(p, 52 * sx, 33 * sy, 2 * sx, CAMP_RED);
	border(p, INK, 3);
	return p;
}

// The prologue's pictures: the camp at rest, the raiders' fires, the ford at dawn.
picture story_picture(int which)
{
	picture p(PICTURE_WIDTH, PICTURE_HEIGHT, DAWN_RAMP);
	sky(p, uint8_t(which == 1 ? DUSK_RAMP : DAWN_RAMP), PICTURE_HEIGHT * 2 / 3);
	const int ground = PICTURE_HEIGHT * 2 / 3;
	p.fill(0, ground, PICTURE_WIDTH, PICTURE_HEIGHT, which == 2 ? WATER : FOREST);
	switch (which)
	{
	case 0: // tents
		for (int t = 0; t < 3; ++t)
			for (int row = 0; row < 30; ++row) p.fill(40 + t * 60 - row, ground - 30 + row, 40 + t * 60 + row, ground - 29 + row, CAMP_BLUE);
		break;
	case 1: // fires on the hill
		disc(p, PICTURE_WIDTH / 2, ground + 10, 60, HILL);
		for (int f = 0; f < 4; ++f) disc(p, 70 + f * 32, ground - 20 + (f % 2) * 6, 5, GOLD);
		break;
	default: // the ford's stones
		for (int s = 0; s < 7; ++s) disc(p, 20 + s * 32, ground + 20 + (s % 2) * 8, 8, HILL);
		disc(p, PICTURE_WIDTH - 40, 30, 14, GOLD);
		break;
	}
	border(p, INK, 2);
	return p;
}

picture colour_strip(std::initializer_list<uint8_t> colours)
{
	picture p(int(colours.size()), 1, INK);
	int x = 0;
	for (uint8_t c : colours) p.set(x++, 0, c);
	return p;
}

picture screen(uint8_t ramp, bool stars, bool sun)
{
	picture p(WIDTH, HEIGHT, ramp);
	sky(p, ramp, HEIGHT * 3 / 4);
	if (stars)
		for (int i = 0; i < 90; ++i) p.set((i * 211) % WIDTH, (i * 97) % (HEIGHT / 2), STAR);
	if (sun) disc(p, WIDTH / 2, HEIGHT * 3 / 4, 60, GOLD);
	for (int x = 0; x < WIDTH; ++x)
	{
		const int top = HEIGHT * 3 / 4 + ((x * 37) % 53) / 4 - 6;
		p.fill(x, top, x + 1, HEIGHT, INK);
	}
	return p;
}

struct named_picture
{
	std::string name;
	picture art;
};

struct sequence_entry
{
	std::string name;
	std::vector<std::string> frames;
	int registration_x = 0, registration_y = 0; // the dialogs centre pictures on it
};

bool write_collection(const std::filesystem::path &folder, const std::string &description, const std::vector<rgb> &palette,
	const std::vector<named_picture> &pictures, const std::vector<sequence_entry> &sequences)
{
	std::string bitmaps;
	for (const named_picture &piece : pictures)
	{
		const std::vector<uint8_t> rgba = piece.art.rgba(palette.data());
		if (!demo_art_write_png(folder / (piece.name + ".png"), piece.art.width, piece.art.height, rgba.data())) return false;
		bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + "    {\"name\": \"" + piece.name + "\", \"image\": \"" + piece.name +
			".png\", \"storage\": \"plain\"}";
	}
	std::string text_sequences;
	for (const sequence_entry &sequence : sequences)
	{
		std::string frames;
		const std::string point = "[" + std::to_string(sequence.registration_x) + ", " + std::to_string(sequence.registration_y) + "]";
		for (const std::string &frame : sequence.frames)
			frames += std::string(frames.empty() ? "" : ",\n        ") + "[{\"bitmap\": \"" + frame + "\", \"registration\": " + point +
				", \"key\": " + point + "}]";
		text_sequences += std::string(text_sequences.empty() ? "" : ",\n") + "    {\"name\": \"" + sequence.name +
			"\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " + frames + "]}";
	}
	std::string colours;
	for (const rgb &c : palette)
		colours += std::string(colours.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	const std::string text = "// Made by demo_art; a story collection for tagtool.\n{\n  \"colors\": [" + colours + "],\n  \"bitmaps\": [\n" + bitmaps +
		"\n  ],\n  \"sequences\": [\n" + text_sequences + "\n  ]\n}\n";
	return demo_art_write_description(folder, description, text);
}

} // namespace

bool demo_art_write_story_art(const std::filesystem::path &folder)
{
	const std::vector<rgb> palette = make_palette();
	static_assert(NUMBER_OF_COLOURS <= 256);
	picture level_art = parchment(WIDTH, HEIGHT);
	const picture map = campaign_map(WIDTH, HEIGHT);
	const bool pregame = write_collection(folder, "level_pregame", palette,
		{{"story_level_art", level_art}, {"story_preview", campaign_map(PREVIEW_WIDTH, PREVIEW_HEIGHT)}, {"story_picture_0", story_picture(0)},
			{"story_picture_1", story_picture(1)}, {"story_picture_2", story_picture(2)}, {"story_colours", colour_strip({INK, INK})},
			{"story_map", map}},
		{{"level art", {"story_level_art"}}, {"preview", {"story_preview"}}, {"5,10,3", {"story_picture_0", "story_picture_1", "story_picture_2"}, PICTURE_WIDTH / 2, PICTURE_HEIGHT / 2},
			{"colours", {"story_colours"}}, {"campaign map", {"story_map"}}});
	const bool postgame = write_collection(folder, "level_postgame", palette,
		{{"story_victory", screen(DAWN_RAMP, false, true)}, {"story_defeat", screen(DUSK_RAMP, false, false)},
			{"story_report_colours", colour_strip({GOLD, PALE, GREY_TEXT})}},
		{{"victory", {"story_victory"}}, {"defeat", {"story_defeat"}}, {"report colours", {"story_report_colours"}}});
	const bool ending = write_collection(folder, "game_epilogue", palette,
		{{"story_ending", screen(NIGHT_RAMP, true, false)}, {"story_ending_colours", colour_strip({GOLD, PALE})}},
		{{"backdrop", {"story_ending"}}, {"colours", {"story_ending_colours"}}});
	return pregame && postgame && ending;
}
