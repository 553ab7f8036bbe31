// icon_art: the program's window icon (see icon_art.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// 128 x 128 pixels, 4 bytes each: red, green, blue, alpha.
std::vector<uint8_t> draw_program_icon(void);
// The pixels as a header defining vael_icon_pixels; false when it cannot be written.
bool write_program_icon_header(const std::filesystem::path &header);
