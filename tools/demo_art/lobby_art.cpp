// The lobby dialogs' backgrounds: the lobby ('megr'), the player search
// ('infp'), a player's information ('inst') and the preferred games
// ('ings') share one nine-piece frame in night blue with a silver rail, so
// the online part of the game reads apart from the shell's slate and bronze.
#include "demo_art.h"

namespace {

const demo_art_rgb lobby_palette[DEMO_ART_BACKGROUND_COLOURS] = {
	{0, 0, 0}, {0, 0, 0}, {10, 14, 30}, {16, 22, 44}, {22, 30, 58}, {30, 40, 74}, {44, 58, 96}, {70, 86, 124},
	{92, 100, 112}, {150, 158, 170}, {196, 202, 212}, {236, 240, 246},
};

} // namespace

bool demo_art_write_lobby_art(const std::filesystem::path &folder)
{
	return demo_art_write_nine_piece_background(folder, "lobby_background", lobby_palette, "the lobby dialogs' background collections");
}
