// font_rasterizer: the data of a 'font' tag made from an outline font file.
//
// The file is rasterized with FreeType at one pixel size; each character of
// the requested codes becomes a block entry (big-endian 16-byte header,
// then its ink, 0 full and 255 none, padded to even), and the 64-byte font
// record before the block points at it. Codes the file has no glyph for are
// left out. Used by the tag tool's 'font' kind and by the font tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cseries.h"

struct font_rasterizer_options
{
	std::string font_file;
	int32_t pixel_size = 12;
	int32_t first_code = 32, last_code = 126; // single-byte codes
	int32_t leading = -1; // extra space between lines; -1: the file's own line gap
	tag style_font_tags[4] = {NONE_TAG, NONE_TAG, NONE_TAG, NONE_TAG}; // italic, bold, condensed, underlined
};

// The whole tag data (record and block). False with `error` set when the
// file cannot be read or a glyph does not fit the format.
bool font_rasterize(const font_rasterizer_options &options, std::vector<uint8_t> &data, std::string &error);
