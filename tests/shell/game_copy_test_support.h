// Helpers of the tests that run the real program from a copy of the game
// folder, the way a player starts it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <cstdlib>

inline std::string read_file(const std::filesystem::path &path)
{
	std::ifstream stream(path, std::ios::binary);
	std::stringstream content;
	content << stream.rdbuf();
	return content.str();
}

// A fresh folder in the temporary directory, its name starting with
// `prefix`, holding "game": the program and the build's demo data ("tags"
// and "plugins"). Empty when the folder cannot be made.
inline std::filesystem::path make_game_copy(const char *prefix)
{
	std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
	if (!mkdtemp(pattern.data())) return {};
	const std::filesystem::path root = pattern, game = root / "game", source = VAEL_GAME_DIR;
	std::filesystem::create_directories(game);
	std::filesystem::copy_file(source / "vael", game / "vael");
	for (const char *data : {"tags", "plugins"}) std::filesystem::copy(source / data, game / data, std::filesystem::copy_options::recursive);
	return root;
}
