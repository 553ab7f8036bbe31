// Network play's collections: the player icons 'nepi', the solo pregame
// pictures 'insr' and the protocol selection's 'inmg'.
//
// 'nepi': sequence 0 the coats of arms (18 shields of 20 x 17, heraldic
// partitions in two tinctures), 1 the player list's row highlight, 2 the
// caste marks, 3 the icon chooser's highlight (its size is the chooser's
// cell), 4 the ready marks (host, client), drawn over the arms. The arms'
// tinctures are two ramps of one hue each, pure red and pure blue, the
// collection's two hue changes: drawn with a player's colours, red takes the
// primary colour and blue the secondary, keeping each ramp's shading.
//
// 'insr': sequence 1 the preview shown behind a game's description when its
// map brings none, 284 x 200, the pregame's game picture exactly (centred,
// smaller pictures clip it); a dim moor at dusk so that the white text over
// it reads. Sequence 0 is a small emblem.
//
// 'inmg': the protocol selection's background (sequence 0, the shell
// dialogs' frame) and its three latching picture buttons: 1 the online
// lobby (a globe), 2 a network module (two linked machines), 3 a third
// choice that stays hidden; views released and chosen, frames up and pressed.
#include "demo_art.h"
#include "demo_art_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using rgb = demo_art_rgb;
using picture = demo_art_picture;

// One sequence: its frames, one view each, registered at their centres.
struct sequence
{
	std::string name;
	std::vector<picture> frames;
};

std::string colour_list(const std::vector<rgb> &palette)
{
	std::string text;
	for (const rgb &c : palette)
		text += std::string(text.empty() ? "" : ", ") + "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + "]";
	return text;
}

// The pictures as PNG files and the collection's description; `extra` goes in before the bitmaps (hue changes).
bool write_collection(const std::filesystem::path &folder, const std::string &name, const std::vector<rgb> &palette,
	const std::vector<sequence> &sequences, const std::string &extra)
{
	std::string bitmaps, sequence_text;
	for (size_t s = 0; s < sequences.size(); ++s)
	{
		std::string frames;
		for (size_t f = 0; f < sequences[s].frames.size(); ++f)
		{
			const picture &p = sequences[s].frames[f];
			const std::string bitmap = name + "_" + std::to_string(s) + "_" + std::to_string(f);
			const std::vector<uint8_t> rgba = p.rgba(palette.data());
			if (!demo_art_write_png(folder / (bitmap + ".png"), p.width, p.height, rgba.data())) return false;
			bitmaps += std::string(bitmaps.empty() ? "" : ",\n") + "    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"plain\"}";
			char view[256];
			snprintf(view, sizeof(view), "[{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}]", bitmap.c_str(), p.width / 2, p.height / 2,
				p.width / 2, p.height / 2);
			frames += std::string(frames.empty() ? "" : ",\n        ") + view;
		}
		sequence_text += std::string(sequence_text.empty() ? "" : ",\n") + "    {\"name\": \"" + sequences[s].name +
			"\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, \"frames\": [\n        " + frames + "\n      ]}";
	}
	const std::string text = "// Made by demo_art; a network play collection for tagtool.\n{\n  \"colors\": [" + colour_list(palette) + "],\n" + extra +
		"  \"bitmaps\": [\n" + bitmaps + "\n  ],\n  \"sequences\": [\n" + sequence_text + "\n  ]\n}\n";
	return demo_art_write_description(folder, name, text);
}

// ---------------------------------------------------------------- the player icons

enum : uint8_t
{
	CLEAR = 0, INK, PRIMARY, PRIMARY_1, PRIMARY_2, PRIMARY_3, SECONDARY, SECONDARY_1, SECONDARY_2, SECONDARY_3, GOLD, GOLD_DARK, CREAM, STONE,
	STONE_LIGHT, GREEN, PLAYER_ICON_COLOURS
};

const std::vector<rgb> player_icon_palette = {
	{0, 0, 0}, {16, 12, 8}, {255, 0, 0}, {214, 0, 0}, {172, 0, 0}, {130, 0, 0}, {0, 0, 255}, {0, 0, 214}, {0, 0, 172}, {0, 0, 130},
	{236, 184, 72}, {150, 104, 30}, {240, 226, 190}, {72, 65, 55}, {140, 128, 108}, {60, 170, 70},
};

constexpr int ARMS_WIDTH = 20, ARMS_HEIGHT = 17, NUMBER_OF_ARMS = 18;

// Half the shield's width at row y: straight sides, then a rounded point.
double shield_half_width(int y)
{
	const double straight = 9.5;
	if (y < 9) return straight;
	const double t = (y - 8) / 8.5;
	return straight * (1 - t * t);
}

bool in_shield(int x, int y)
{
	return y >= 0 && y < ARMS_HEIGHT && std::fabs(x + 0.5 - ARMS_WIDTH / 2.0) <= shield_half_width(y);
}

// 0 the primary tincture, 1 the secondary, 2 a gold charge.
int tincture(int design, int x, int y)
{
	const double u = (x + 0.5) / ARMS_WIDTH, v = (y + 0.5) / ARMS_HEIGHT;
	const double cx = u - 0.5, cy = v - 0.45;
	switch (design)
	{
	case 0: return cx * cx * 1.6 + cy * cy < 0.04 ? 1 : 0; // roundel
	case 1: return u < 0.5 ? 0 : 1; // per pale
	case 2: return v < 0.45 ? 0 : 1; // per fess
	case 3: return u > v ? 0 : 1; // per bend
	case 4: return (u < 0.5) == (v < 0.45) ? 0 : 1; // quarterly
	case 5: return std::fabs(v - (0.75 - std::fabs(cx) * 1.2)) < 0.11 ? 1 : 0; // chevron
	case 6: return std::fabs(cx) < 0.1 || std::fabs(cy) < 0.1 ? 1 : 0; // cross
	case 7: return std::fabs(std::fabs(cx) - std::fabs(cy) * 1.1) < 0.09 ? 1 : 0; // saltire
	case 8: return x < 3 || x >= ARMS_WIDTH - 3 || y < 3 || !in_shield(x, y + 3) || !in_shield(x - 2, y + 1) || !in_shield(x + 2, y + 1) ? 1 : 0; // bordure
	case 9: return v < 0.33 ? 1 : 0; // chief
	case 10: return std::fabs(cx) < 0.17 ? 1 : 0; // pale
	case 11: return std::fabs(cy) < 0.14 ? 1 : 0; // fess
	case 12: return std::fabs(u - v) < 0.16 ? 1 : 0; // bend
	case 13: return (x / 4) % 2; // paly
	case 14: return (y / 3) % 2; // barry
	case 15: return ((x / 4) + (y / 4)) % 2; // checky
	case 16: return u + v < 1 ? 0 : 1; // per bend sinister
	default: // a gold star on the field
	{
		const double angle = std::atan2(cy, cx), radius = std::sqrt(cx * cx + cy * cy);
		const double arm = 0.2 + 0.13 * std::cos(5 * (angle + 1.5707963));
		return radius < arm * 0.95 ? 2 : 0;
	}
	}
}

picture coat_of_arms(int design)
{
	picture p(ARMS_WIDTH, ARMS_HEIGHT);
	for (int y = 0; y < ARMS_HEIGHT; ++y)
		for (int x = 0; x < ARMS_WIDTH; ++x)
		{
			if (!in_shield(x, y)) continue;
			const bool edge = !in_shield(x - 1, y) || !in_shield(x + 1, y) || !in_shield(x, y - 1) || !in_shield(x, y + 1);
			if (edge)
			{
				p.set(x, y, INK);
				continue;
			}
			// Lit from the top left: the ramp darkens toward the point.
			const int level = std::min(3, (x + 2 * y) / 12);
			const int t = tincture(design, x, y);
			p.set(x, y, t == 2 ? uint8_t(level < 2 ? GOLD : GOLD_DARK) : uint8_t((t == 0 ? PRIMARY : SECONDARY) + level));
		}
	return p;
}

picture frame_of(int width, int height)
{
	picture p(width, height);
	p.frame(0, 0, width, height, GOLD_DARK);
	p.frame(1, 1, width - 1, height - 1, GOLD);
	return p;
}

// A small mark in the bottom right corner of the arms' place.
picture ready_mark(bool host)
{
	picture p(ARMS_WIDTH + 2, ARMS_HEIGHT);
	const int x = ARMS_WIDTH - 8, y = ARMS_HEIGHT - 7;
	if (host)
	{
		// A crown: a band and three points.
		p.fill(x, y + 3, x + 9, y + 7, INK);
		p.fill(x + 1, y + 4, x + 8, y + 6, GOLD);
		for (int k = 0; k < 3; ++k) p.fill(x + 1 + 3 * k, y + 1, x + 2 + 3 * k, y + 4, GOLD), p.set(x + 1 + 3 * k, y, INK);
	}
	else
	{
		// A tick.
		const int points[][2] = {{0, 3}, {1, 4}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}, {7, 0}};
		for (const auto &pt : points) p.fill(x + pt[0], y + pt[1], x + pt[0] + 2, y + pt[1] + 2, INK);
		for (const auto &pt : points) p.set(x + pt[0], y + pt[1], GREEN);
	}
	return p;
}

picture caste_mark(int caste)
{
	picture p(14, 14);
	switch (caste)
	{
	case 0: // a sword
		p.fill(6, 1, 8, 10, CREAM), p.fill(3, 9, 11, 11, GOLD), p.fill(6, 11, 8, 13, GOLD_DARK);
		break;
	case 1: // a bow
		for (int y = 1; y < 13; ++y) p.set(4 + int(std::lround(4 * std::sin((y - 1) / 11.0 * 3.14159265))), y, GOLD);
		p.fill(4, 1, 5, 13, CREAM);
		break;
	case 2: // a star
		for (int k = 0; k < 7; ++k) p.set(7, 3 + k, GOLD), p.set(4 + k, 6, GOLD);
		p.fill(6, 5, 9, 8, GOLD_DARK);
		break;
	default: // a tower
		p.fill(3, 4, 11, 13, STONE_LIGHT), p.fill(3, 2, 5, 4, STONE_LIGHT), p.fill(6, 2, 8, 4, STONE_LIGHT), p.fill(9, 2, 11, 4, STONE_LIGHT);
		p.fill(6, 8, 8, 13, INK);
		break;
	}
	return p;
}

bool write_player_icons(const std::filesystem::path &folder)
{
	std::vector<sequence> sequences(5);
	sequences[0].name = "coats of arms";
	for (int design = 0; design < NUMBER_OF_ARMS; ++design) sequences[0].frames.push_back(coat_of_arms(design));
	sequences[1] = {"player list highlight", {frame_of(300, 21)}};
	sequences[2].name = "caste marks";
	for (int caste = 0; caste < 4; ++caste) sequences[2].frames.push_back(caste_mark(caste));
	sequences[3] = {"icon highlight", {frame_of(ARMS_WIDTH + 4, ARMS_HEIGHT + 4)}};
	sequences[4] = {"ready marks", {ready_mark(true), ready_mark(false)}};
	// Pure red at hue 0 and pure blue at two thirds of the circle: every shade of a ramp has its median hue.
	const std::string hue_changes = "  \"hue_changes\": [\n"
		"    {\"name\": \"primary\", \"hue0\": 64000, \"hue1\": 1500, \"minimum_saturation\": 0, \"median_hue\": 0, \"primary\": true, "
		"\"colors\": [2, 3, 4, 5]},\n"
		"    {\"name\": \"secondary\", \"hue0\": 42000, \"hue1\": 45000, \"minimum_saturation\": 0, \"median_hue\": 43690, \"secondary\": true, "
		"\"colors\": [6, 7, 8, 9]}\n  ],\n";
	return write_collection(folder, "nepi", player_icon_palette, sequences, hue_changes);
}

// ---------------------------------------------------------------- the solo pregame pictures

constexpr int PREVIEW_WIDTH = 284, PREVIEW_HEIGHT = 200, SKY_SHADES = 12, HILL_SHADES = 8;

// Index 1 ink, then the sky's shades from the top, the far and near hills' shades, the water and the moon.
std::vector<rgb> preview_palette(void)
{
	std::vector<rgb> palette = {{0, 0, 0}, {8, 8, 12}};
	for (int i = 0; i < SKY_SHADES; ++i)
		palette.push_back({uint8_t(14 + 5 * i), uint8_t(18 + 4 * i), uint8_t(40 + 4 * i)});
	for (int i = 0; i < HILL_SHADES; ++i) palette.push_back({uint8_t(26 + 3 * i), uint8_t(34 + 4 * i), uint8_t(36 + 2 * i)});
	for (int i = 0; i < HILL_SHADES; ++i) palette.push_back({uint8_t(16 + 3 * i), uint8_t(26 + 5 * i), uint8_t(18 + 2 * i)});
	palette.push_back({46, 60, 92});
	palette.push_back({200, 196, 170});
	return palette;
}

picture moor_at_dusk(int width, int height)
{
	const uint8_t sky = 2, far_hill = uint8_t(sky + SKY_SHADES), near_hill = uint8_t(far_hill + HILL_SHADES), water = uint8_t(near_hill + HILL_SHADES),
				  moon = uint8_t(water + 1);
	picture p(width, height);
	const double scale = width / double(PREVIEW_WIDTH);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
		{
			const double u = x / scale, v = y / scale;
			const double far_line = 118 - 16 * std::sin(u / 37.0) - 9 * std::sin(u / 13.0 + 1.0);
			const double near_line = 150 - 22 * std::sin(u / 53.0 + 2.0) - 6 * std::sin(u / 11.0);
			const double river = 182 - 0.12 * u + 5 * std::sin(u / 19.0);
			uint8_t c;
			if (v >= river && v < river + 6) c = water;
			else if (v >= near_line) c = uint8_t(near_hill + std::clamp(int((v - near_line) / 7), 0, HILL_SHADES - 1));
			else if (v >= far_line) c = uint8_t(far_hill + std::clamp(int((v - far_line) / 6), 0, HILL_SHADES - 1));
			else c = uint8_t(sky + std::clamp(int(v * SKY_SHADES / 130), 0, SKY_SHADES - 1));
			const double mx = u - 226, my = v - 38;
			if (v < far_line && mx * mx + my * my < 81) c = moon;
			p.set(x, y, c);
		}
	return p;
}

bool write_solo_pregame_pictures(const std::filesystem::path &folder)
{
	picture emblem = moor_at_dusk(PREVIEW_WIDTH / 4, PREVIEW_HEIGHT / 4);
	emblem.frame(0, 0, emblem.width, emblem.height, 1);
	const std::vector<sequence> sequences = {{"emblem", {emblem}}, {"preview", {moor_at_dusk(PREVIEW_WIDTH, PREVIEW_HEIGHT)}}};
	return write_collection(folder, "insr", preview_palette(), sequences, "");
}

// ---------------------------------------------------------------- the protocol selection's buttons

// The dialog background's colours (shell_art.cpp), in which these buttons are drawn.
enum : uint8_t
{
	FRAME_BLACK = 1, SLATE_DEEP, SLATE_DARK, SLATE, SLATE_MID, SLATE_LIGHT, SLATE_HIGHLIGHT, BRONZE_DARK, BRONZE, BRONZE_LIGHT, BRONZE_SHINE
};
std::vector<rgb> background_palette(void)
{
	std::vector<rgb> palette;
	for (const demo_art_rgb &c : demo_art_shell_palette) palette.push_back({c.r, c.g, c.b});
	return palette;
}

constexpr int CHOICE_WIDTH = 72, CHOICE_HEIGHT = 44;

// The online lobby: a globe.
void globe(picture &p, uint8_t c)
{
	const double cx = CHOICE_WIDTH / 2.0, cy = CHOICE_HEIGHT / 2.0, r = 15;
	for (int y = 0; y < CHOICE_HEIGHT; ++y)
		for (int x = 0; x < CHOICE_WIDTH; ++x)
		{
			const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
			if (d > r + 0.5) continue;
			const bool rim = d > r - 1.5;
			const double meridian = std::fabs(dx) / std::sqrt(std::max(1.0, r * r - dy * dy));
			const bool line = std::fabs(dy) < 0.8 || std::fabs(std::fabs(dy) - 8) < 0.6 || std::fabs(dx) < 0.8 || std::fabs(meridian - 0.6) < 0.07;
			if (rim || line) p.set(x, y, c);
		}
}

// A network module: two machines and the cable between them.
void machines(picture &p, uint8_t c)
{
	for (int left : {12, 42})
	{
		p.frame(left, 10, left + 18, 24, c);
		p.fill(left + 3, 13, left + 15, 21, c == BRONZE_SHINE ? BRONZE_DARK : SLATE_DARK);
		p.fill(left + 7, 24, left + 11, 28, c), p.fill(left + 3, 28, left + 15, 30, c);
	}
	p.fill(21, 32, 51, 34, c), p.fill(20, 30, 22, 34, c), p.fill(50, 30, 52, 34, c);
}

// The third choice, never shown: three dots.
void dots(picture &p, uint8_t c)
{
	for (int k = -1; k <= 1; ++k) p.fill(CHOICE_WIDTH / 2 + 10 * k - 2, CHOICE_HEIGHT / 2 - 2, CHOICE_WIDTH / 2 + 10 * k + 2, CHOICE_HEIGHT / 2 + 2, c);
}

// A latching picture button: view 0 released, 1 chosen; frame 1 pressed.
picture choice_key(void (*icon)(picture &, uint8_t), bool chosen, bool pressed)
{
	picture p(CHOICE_WIDTH, CHOICE_HEIGHT);
	p.fill(1, 1, CHOICE_WIDTH - 1, CHOICE_HEIGHT - 1, pressed ? SLATE_DEEP : chosen ? SLATE_MID : SLATE_DARK);
	p.frame(0, 0, CHOICE_WIDTH, CHOICE_HEIGHT, FRAME_BLACK);
	const uint8_t light = pressed ? SLATE_DEEP : chosen ? BRONZE_LIGHT : SLATE_LIGHT, dark = pressed ? SLATE_LIGHT : FRAME_BLACK;
	for (int x = 1; x < CHOICE_WIDTH - 1; ++x) p.set(x, 1, light), p.set(x, CHOICE_HEIGHT - 2, dark);
	for (int y = 1; y < CHOICE_HEIGHT - 1; ++y) p.set(1, y, light), p.set(CHOICE_WIDTH - 2, y, dark);
	if (chosen) p.frame(3, 3, CHOICE_WIDTH - 3, CHOICE_HEIGHT - 3, BRONZE);
	icon(p, chosen ? BRONZE_SHINE : SLATE_HIGHLIGHT);
	return p;
}

bool write_protocol_selection(const std::filesystem::path &folder)
{
	struct choice
	{
		const char *name;
		void (*icon)(picture &, uint8_t);
	};
	const choice choices[] = {{"online lobby", globe}, {"network module", machines}, {"third choice", dots}};
	const std::vector<rgb> palette = background_palette();
	std::string bitmaps, sequences;
	for (size_t s = 0; s < std::size(choices); ++s)
	{
		std::string frames;
		for (int pressed = 0; pressed < 2; ++pressed)
		{
			std::string views;
			for (int chosen = 0; chosen < 2; ++chosen)
			{
				const picture p = choice_key(choices[s].icon, chosen != 0, pressed != 0);
				const std::string bitmap = "inmg_" + std::to_string(s + 1) + "_" + std::to_string(chosen) + "_" + std::to_string(pressed);
				const std::vector<uint8_t> rgba = p.rgba(palette.data());
				if (!demo_art_write_png(folder / (bitmap + ".png"), p.width, p.height, rgba.data())) return false;
				bitmaps += ",\n    {\"name\": \"" + bitmap + "\", \"image\": \"" + bitmap + ".png\", \"storage\": \"plain\"}";
				char view[256];
				snprintf(view, sizeof(view), "{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}", bitmap.c_str(), p.width / 2,
					p.height / 2, p.width / 2, p.height / 2);
				views += std::string(views.empty() ? "" : ", ") + view;
			}
			frames += std::string(frames.empty() ? "" : ",\n        ") + "[" + views + "]";
		}
		sequences += std::string(",\n    {\"name\": \"") + choices[s].name + "\", \"views\": 2, \"ticks_per_frame\": 4, \"pixels_to_world\": 1.0, "
			"\"frames\": [\n        " + frames + "\n      ]}";
	}
	return demo_art_write_nine_piece_background(folder, "inmg", demo_art_shell_palette, "the protocol selection's collection", bitmaps, sequences);
}

} // namespace

bool demo_art_write_network_art(const std::filesystem::path &folder)
{
	static_assert(PLAYER_ICON_COLOURS == 16);
	return write_player_icons(folder) && write_solo_pregame_pictures(folder) && write_protocol_selection(folder);
}
