// The font character block reader on arbitrary bytes: the first 64 bytes are
// the font record as stored, the rest the character block. Whatever loads is
// then measured, wrapped and drawn.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitmaps.h"
#include "cseries.h"
#include "definitions.h"
#include "errors.h"
#include "fonts.h"

// Swaps the record to native order, registers it as a font and gives it the rest of the input as
// its character block. The text calls run only if that block installs, and the definitions are
// disposed at the end, since the next input registers its font under the same tag.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool initialized = false;
	static bitmap_data *bitmap = nullptr;
	if (!initialized)
	{
		preinitialize_definitions();
		initialize_font_definitions();
		bitmap = new_bitmap(64, 32, 128, _16bit_555_encoding, 0);
		initialized = true;
	}
	if (size < FONT_DEFINITION_SIZE || size > (1u << 20)) return 0;

	initialize_font_definitions_for_new_map();
	font_definition record;
	memcpy(&record, data, sizeof(record));
	byte_swap_data("font", &record, FONT_DEFINITION_SIZE, 1, font_definition_byte_swapping_data);
	// The style indexes come from the input and could name arbitrary definitions, so they are
	// cleared.
	for (int16_t style = 0; style < NUMBER_OF_FONT_STYLES; ++style) record.style_font_indexes[style] = NONE;
	const int16_t font = new_definition(get_font_definitions(), make_tag("fuzz"), &record);
	const size_t block_size = size - FONT_DEFINITION_SIZE;
	// An input of exactly 64 bytes leaves an empty block; one byte is then allocated while the
	// size passed on stays 0.
	uint8_t *block = static_cast<uint8_t *>(new_pointer(block_size ? block_size : 1));
	if (block_size) memcpy(block, data + FONT_DEFINITION_SIZE, block_size);
	if (font != NONE && font_install_character_block(font, block, int32_t(block_size)))
	{
		const char *text = "Ab |bcd|p e\rfg |ihi";
		int16_t lines;
		string_width_multiline(font, NONE, text, &lines);
		wrap_string_result result;
		wrap_string(text, NONE, font, 20, _draw_string_wrap_flag, &result);
		// Covers the whole 64 by 32 bitmap.
		const rectangle2d bounds = {0, 0, 32, 64};
		draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &white, text, _draw_string_wrap_flag | _draw_string_shadow_flag, 0);
	}
	dispose_font_definitions_from_old_map();
	reset_error_state();
	return 0;
}
