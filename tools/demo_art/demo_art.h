// demo_art's shared writers: PNG frames and collection descriptions, used by
// the figures (demo_art.cpp) and the dialog elements (dialog_elements.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// An RGBA picture of width x height pixels as a PNG file (no time stamp).
bool demo_art_write_png(const std::filesystem::path &path, int width, int height, const uint8_t *rgba);
// Writes folder/<name>.json whole: beside it first, then renamed over it.
bool demo_art_write_description(const std::filesystem::path &folder, const std::string &name, const std::string &text);
// The interface collection 'baie', the room art 'inrg' and the game icons 'negi': their pictures and baie.json, inrg.json, negi.json.
bool demo_art_write_dialog_elements(const std::filesystem::path &folder);
// The shell dialogs' background collections: shell_background.json.
bool demo_art_write_shell_art(const std::filesystem::path &folder);
// A nine-piece dialog background in twelve colours (0 clear, 1 black, six
// grounds from deep to highlight, four trims from dark to shine):
// <description>.json and its pictures.
struct demo_art_rgb
{
	uint8_t r, g, b;
};
enum { DEMO_ART_BACKGROUND_COLOURS = 12 };
// `more_bitmaps` and `more_sequences` are further JSON list entries, each beginning with ",\n" (sequences from 1 on), whose
// pictures take the same colours.
bool demo_art_write_nine_piece_background(const std::filesystem::path &folder, const std::string &description, const demo_art_rgb *palette,
	const std::string &purpose, const std::string &more_bitmaps = "", const std::string &more_sequences = "");
// The shell dialogs' colours: slate grounds and bronze trims.
extern const demo_art_rgb demo_art_shell_palette[DEMO_ART_BACKGROUND_COLOURS];
// The lobby dialogs' backgrounds ('megr', 'infp', 'inst', 'ings'): lobby_background.json.
bool demo_art_write_lobby_art(const std::filesystem::path &folder);
// The in-game bars' collections: control_bar_640.json, control_bar_800.json, control_bar_1024.json and status_bar.json;
// the quit dialog's: quit_dialog.json.
bool demo_art_write_bar_art(const std::filesystem::path &folder);
// The main menu's collection 'imm6': its pictures and main_menu.json.
bool demo_art_write_menu_art(const std::filesystem::path &folder);
// Network play's collections: the player icons 'nepi' and the solo pregame pictures 'insr' (nepi.json, insr.json).
bool demo_art_write_network_art(const std::filesystem::path &folder);
// The demo level's prologue and epilogue art and the campaign's ending: level_pregame.json, level_postgame.json, game_epilogue.json.
bool demo_art_write_story_art(const std::filesystem::path &folder);
