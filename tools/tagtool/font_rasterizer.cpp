// font_rasterizer: see font_rasterizer.h.
#include "font_rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "tagtool_bytes.h"

namespace {

// Owns the library and face for one font_rasterize call. Both start null, so a return after a
// failed setup step releases just what was opened.
struct freetype_library
{
	FT_Library library = nullptr;
	FT_Face face = nullptr;
	~freetype_library()
	{
		// The face goes first: FT_Done_FreeType also destroys the library's faces, so the other
		// order would release this one twice.
		if (face) FT_Done_Face(face);
		if (library) FT_Done_FreeType(library);
	}
};

} // namespace

// The glyph block is built before the record, because the record holds the block's entry count and
// size.
bool font_rasterize(const font_rasterizer_options &options, std::vector<uint8_t> &data, std::string &error)
{
	if (options.pixel_size < 1 || options.pixel_size > 255) return (error = "the pixel size must lie in 1-255", false);
	if (options.first_code < 0 || options.last_code > 255 || options.first_code > options.last_code)
		return (error = "the codes must lie in 0-255, first before last", false);

	freetype_library ft;
	if (FT_Init_FreeType(&ft.library)) return (error = "can't start FreeType", false);
	if (FT_New_Face(ft.library, options.font_file.c_str(), 0, &ft.face)) return (error = "can't read the font file '" + options.font_file + "'", false);
	if (FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(options.pixel_size))) return (error = "the font has no such size", false);

	const FT_Size_Metrics &metrics = ft.face->size->metrics;
	// FreeType gives these metrics in 1/64 pixel. Ascent and descent round up: ascender 600 gives
	// 663 >> 6 = 10 and descender -150 gives 213 >> 6 = 3. Height rounds down, so 900 gives 14 and
	// leaves a line gap of 14 - 10 - 3 = 1.
	const int32_t ascending = int32_t((metrics.ascender + 63) >> 6);
	const int32_t descending = int32_t((-metrics.descender + 63) >> 6);
	const int32_t line_gap = int32_t(metrics.height >> 6) - ascending - descending;
	const int32_t leading = options.leading >= 0 ? options.leading : (line_gap > 0 ? line_gap : 0);

	std::vector<uint8_t> block;
	int32_t count = 0;
	for (int32_t code = options.first_code; code <= options.last_code; ++code)
	{
		const FT_UInt glyph_index = FT_Get_Char_Index(ft.face, FT_ULong(code));
		if (!glyph_index && code != ' ') continue;
		// A glyph that fails to load is left out like a missing one, so count covers just the
		// entries written, not the range asked for.
		if (FT_Load_Glyph(ft.face, glyph_index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
		const FT_GlyphSlot slot = ft.face->glyph;
		const FT_Bitmap &bitmap = slot->bitmap;
		if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows && bitmap.width)
			return (error = "glyph " + std::to_string(code) + " is not a grey bitmap", false);
		if (bitmap.width > 1023 || bitmap.rows > 1023) return (error = "glyph " + std::to_string(code) + " is too large", false);

		tagtool_put16(block, uint16_t(code));
		tagtool_put16(block, uint16_t((slot->advance.x + 32) >> 6));
		tagtool_put16(block, uint16_t(bitmap.width));
		tagtool_put16(block, uint16_t(bitmap.rows));
		// Negated, since bitmap_left runs from the pen to the bitmap's left edge: a glyph starting
		// 2 pixels right of the pen stores -2.
		tagtool_put16(block, uint16_t(int16_t(-slot->bitmap_left)));
		tagtool_put16(block, uint16_t(int16_t(slot->bitmap_top)));
		tagtool_put16(block, 0xffff); // the atlas slot, set at load
		tagtool_put16(block, 0);
		for (unsigned int y = 0; y < bitmap.rows; ++y)
		{
			const uint8_t *row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
			for (unsigned int x = 0; x < bitmap.width; ++x) block.push_back(uint8_t(255 - row[x]));
		}
		if (block.size() & 1) block.push_back(0);
		++count;
	}

	// data is untouched until here, so a failed call leaves the caller's bytes as they were.
	data.clear();
	tagtool_put32(data, 0); // flags
	tagtool_put16(data, uint16_t(ascending));
	tagtool_put16(data, uint16_t(descending));
	tagtool_put16(data, uint16_t(leading));
	tagtool_put16(data, 0); // leading width, computed at load
	tagtool_put32(data, uint32_t(count));
	tagtool_put32(data, 64); // the block follows the record
	tagtool_put32(data, uint32_t(block.size()));
	for (tag style : options.style_font_tags) tagtool_put32(data, style);
	for (int i = 0; i < 4; ++i) tagtool_put16(data, 0); // unused
	for (int i = 0; i < 4; ++i) tagtool_put16(data, 0xffff); // style font indexes, set at load
	// These two words complete the 64 bytes that the block offset above relies on.
	tagtool_put32(data, 0);
	tagtool_put32(data, 0);
	data.insert(data.end(), block.begin(), block.end());
	return true;
}
