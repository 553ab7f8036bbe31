// fonts: see fonts.h for the font record, the character block and styled text.
//
// Loading (postprocess_font_definition): the character block is read (unless
// the preloader fetched it), every character header is converted in place and
// entered in its lead-byte table (the first of a code stays), the built-in
// space is added, then the style fonts are loaded by tag. A character whose
// header or pixels run past the block stops the load with error 10: the
// characters after it cannot be found, and drawing it would read outside the
// block.
//
// Text is walked by parse_string, which consumes markup, reads one
// character (a pair in the double-byte languages) and says whether a line may
// break after it. wrap_string lays out one line; draw_string truncates (when
// not wrapping), places each line and hands its glyphs to the per-mode pixel
// writer of the destination's encoding, or to the renderer's glyph atlas.
//
// The glyph atlas is a ring of 256 slots over one 256 x 256 8-bit bitmap,
// filled row by row; a glyph placed over older glyphs evicts every slot its
// rectangle overlaps, so the atlas never hands out a slot whose pixels were
// overwritten.

#include "fonts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "color_tables.h"
#include "drawing.h"
#include "errors.h"
#include "hardware_hooks.h"
#include "string_lists.h"
#include "tag_files.h"

// A string_list_index of NONE means the map brought no text strings; get_bitmap_text_string then
// falls back to the built-in defaults, unless set_bitmap_text_strings has put others in place.
font_global_data font_globals = {NONE};
// Null while there is no atlas; the code below tests it before touching the slots, whose sizes are
// kept apart in font_module.
hardware_font *global_hardware_font = nullptr;

// Must follow the record's fields in order. The assertion below compares total size alone, so two
// neighbouring fields exchanged by mistake would still compile and be swapped wrongly at load.
constexpr byte_swap_code font_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, // flags
	_2byte, _2byte, _2byte, _2byte, // heights, leading
	_4byte, _4byte, _4byte, // number, offset, size of the characters
	_4byte, _4byte, _4byte, _4byte, // style font tags
	_2byte, _2byte, _2byte, _2byte, // unused
	_2byte, _2byte, _2byte, _2byte, // style font indexes
	_4byte, _4byte, // run-time slots
	_end_bs_array};
static_assert(byte_swap_description_size(font_definition_byte_swapping_data) == FONT_DEFINITION_SIZE);

namespace {

// What 'in#1' holds when the map has no such list: roman text breaking after
// spaces and hyphens.
const char *const default_bitmap_text_strings[NUMBER_OF_BITMAP_TEXT_STRINGS] = {"0", "...", " ", " -", "", "", "0"};

// The strings are borrowed and are not freed here. A null entry stands for the default, which is
// why the entries are set to null when the map that owned them goes.
struct font_module_data
{
	// For the map: the 'in#1' entries (pointing into the string list), or the
	// strings a caller set in their place.
	const char *bitmap_text_strings[NUMBER_OF_BITMAP_TEXT_STRINGS];
	// For the run: the normal transparency table, built on first use (so that
	// text draws before, and without, the collections).
	uint8_t *own_transparency_table;
	// Sizes of the glyphs in the atlas slots (parallel to global_hardware_font).
	int16_t slot_width[MAXIMUM_HARDWARE_CHARACTERS];
	int16_t slot_height[MAXIMUM_HARDWARE_CHARACTERS];
};

font_module_data font_module = {{nullptr}, nullptr, {0}, {0}};

// ---------------------------------------------------------------- records

definition_globals *font_definitions(void)
{
	return get_definition_kind(_definition_kind_font);
}

// Null for NONE, for an index out of range and while the definitions have no count, so callers
// pass an unchecked index and test the result.
font_definition *font_record(int16_t font_index)
{
	definition_globals *definitions = font_definitions();
	if (!definitions || definitions->count == NONE || font_index < 0 || font_index >= definitions->count) return nullptr;
	return static_cast<font_definition *>(try_and_get_definition(definitions, font_index));
}

// The side record holds what the tag's own record has no room for: the character block, the
// lead-byte tables and the built-in space. It answers null in the same cases as font_record.
font_definition_side *font_side(int16_t font_index)
{
	definition_globals *definitions = font_definitions();
	if (!definitions || definitions->count == NONE || font_index < 0 || font_index >= definitions->count) return nullptr;
	return static_cast<font_definition_side *>(get_definition_side_record(definitions, font_index));
}

// The tables hold pointers into the character block and to the built-in space, so tables and block
// go together. Only the tables themselves are freed one by one, because the characters they point
// at are not separate allocations.
void release_font_side(font_definition_side *side)
{
	if (side->lead_byte_character_tables)
	{
		for (int i = 0; i < NUMBER_OF_LEAD_BYTE_CHARACTER_TABLES; ++i) dispose_pointer(side->lead_byte_character_tables[i]);
		free_and_clear(side->lead_byte_character_tables);
	}
	free_and_clear(side->characters);
	side->characters_size = 0;
}

// The high byte picks the table and the low byte the entry: code 0x8140 is entry 0x40 of table
// 0x81, and 'A' is entry 0x41 of table 0. The range check keeps code >> 8 within 0 to 255. Null
// means the font has no such character.
font_character *lookup_character(const font_definition_side *side, int32_t code)
{
	if (!side || !side->lead_byte_character_tables || code < 0 || code > 0xffff) return nullptr;
	font_character_table *table = side->lead_byte_character_tables[code >> 8];
	return table ? (*table)[code & 0xff] : nullptr;
}

// The character of a code in the font that a style draws with.
font_character *styled_character(int16_t font_index, int16_t style, int32_t code)
{
	// When the style has no font of its own, the base font is used. A character that a style font
	// lacks is not looked for in the base font; it comes back null.
	return lookup_character(font_side(font_get_style_font(font_index, style)), code);
}

// Reads the block of `font` from its tag into the side record.
bool read_character_block(int32_t tag_index, const font_definition *font, font_definition_side *side, bool read_ahead,
	const char *name)
{
	const int32_t data_size = tag_file_get_header_data_size(tag_index);
	// Summed in 64 bits: an offset of 2147483000 with a size of 1000 would wrap to a negative
	// 32-bit end and pass the test below.
	const int64_t end = int64_t(font->characters_offset) + int64_t(font->characters_size);
	if (font->characters_offset < 0 || font->characters_size < 0 || end > data_size)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "characters [#%d,#%d) of font %s lie outside its tag (#%d bytes).",
			int(font->characters_offset), int(end), name, int(data_size));
		return false;
	}
	free_and_clear(side->characters);
	// The extra byte keeps the request above zero for an empty block, so a null result means the
	// allocation failed.
	side->characters = static_cast<uint8_t *>(new_pointer(size_t(font->characters_size) + 1));
	if (!side->characters)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for characters for font %s.",
			int(font->characters_size), name);
		return false;
	}
	side->characters_size = font->characters_size;
	const bool read = read_ahead ? tag_file_read_ahead(tag_index, font->characters_offset, font->characters_size, side->characters)
								 : tag_file_read(tag_index, font->characters_offset, font->characters_size, side->characters);
	if (!read)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read characters from font %s.", name);
		// The block must not stay behind after a failed read: postprocess_font_definition takes a
		// block that is present, together with the fetched flag, as one already read.
		free_and_clear(side->characters);
		side->characters_size = 0;
		return false;
	}
	return true;
}

// Converts and enters every character of the side record's block.
bool build_character_lookup(font_definition *font, font_definition_side *side, const char *name)
{
	// Characters lie one after another with no index, so each position follows from the sizes
	// before it. The conversion happens inside the block, so it may run once per block: a second
	// pass would swap the headers again on a little-endian machine. On failure the tables are left
	// partly filled and the caller must release the side record, as both callers here do.
	const size_t tables_size = sizeof(font_character_table *) * NUMBER_OF_LEAD_BYTE_CHARACTER_TABLES;
	if (!side->lead_byte_character_tables)
	{
		// Zeroed, because a null table means that no character has that lead byte.
		side->lead_byte_character_tables = static_cast<font_character_table **>(new_pointer_z(tables_size));
		if (!side->lead_byte_character_tables)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for lead byte character tables for font.",
				int(tables_size));
			return false;
		}
	}
	// Without this test a negative count would skip the loop and the font would load as if it were
	// merely empty.
	if (font->number_of_characters < 0)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "font %s has #%d characters.", name, int(font->number_of_characters));
		return false;
	}

	const int64_t size = side->characters_size;
	int64_t offset = 0;
	for (int32_t i = 0; i < font->number_of_characters; ++i)
	{
		if (offset + FONT_CHARACTER_HEADER_SIZE > size)
		{
			error_message(_error_data_corrupted, VAEL_HERE, "character #%d [#%d,#%d) exceeded buffer [0,#%d)", int(i), int(offset),
				int(offset + FONT_CHARACTER_HEADER_SIZE), int(size));
			return false;
		}
		uint8_t *bytes = side->characters + offset;
		// The header in the block doubles as the run-time record, and the pixels stay right behind
		// it. Each field is read from its bytes before the converted value is written, and nothing
		// is copied out, so the block must outlive every pointer to its characters.
		font_character *character = reinterpret_cast<font_character *>(bytes);
		character->character = load_be16(bytes + 0);
		character->character_width = int16_t(load_be16(bytes + 2));
		character->bitmap_width = int16_t(load_be16(bytes + 4));
		character->bitmap_height = int16_t(load_be16(bytes + 6));
		character->bitmap_origin_x = int16_t(load_be16(bytes + 8));
		character->bitmap_origin_y = int16_t(load_be16(bytes + 10));
		// Replaces whatever the block holds here. NONE says that the glyph has no atlas slot yet;
		// a leftover number could be taken for a slot by cache_hardware_character.
		character->hardware_character_index = NONE;

		const int32_t w = character->bitmap_width, h = character->bitmap_height;
		// An oversized glyph is logged and left out of the tables, yet its size still leads to the
		// next header. A negative size gives no such step, and ends the load further down.
		const bool good_dimensions = w >= 0 && w <= MAXIMUM_FONT_CHARACTER_DIMENSION && h >= 0 && h <= MAXIMUM_FONT_CHARACTER_DIMENSION;
		if (!good_dimensions)
		{
			log_message(VAEL_HERE, "character @%p has bad dimensions (#%dx#%d)", (void *)character, int(w), int(h));
		}
		if (!good_dimensions || character->character_width < 0)
		{
			log_message(VAEL_HERE, "font @%p (%s) character @%p looks bad", (void *)font, name, (void *)character);
		}
		if (w < 0 || h < 0)
		{
			// Without a size the next character cannot be found.
			error_message(_error_data_corrupted, VAEL_HERE, "character #%d of font %s has a negative size.", int(i), name);
			return false;
		}
		// One byte per pixel, so a glyph 8 wide and 10 high takes 80 bytes after its header. The
		// 64-bit sum cannot wrap for large dimensions late in a big block.
		const int64_t pixels_end = offset + FONT_CHARACTER_HEADER_SIZE + int64_t(w) * h;
		if (pixels_end > size)
		{
			error_message(_error_data_corrupted, VAEL_HERE, "character #%d [#%d,#%d) exceeded buffer [0,#%d)", int(i), int(offset),
				int(pixels_end), int(size));
			return false;
		}

		// A glyph kept out here looks absent to lookup_character, so text passes over it without
		// drawing or advancing.
		if (good_dimensions)
		{
			// A reference to the slot, so that the table allocated below is stored in the side
			// record and freed by release_font_side.
			font_character_table *&table = side->lead_byte_character_tables[character->character >> 8];
			if (!table)
			{
				table = static_cast<font_character_table *>(new_pointer_z(sizeof(font_character_table)));
				if (!table)
				{
					error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for characters for font %s.",
						int(sizeof(font_character_table)), name);
					return false;
				}
			}
			if (!(*table)[character->character & 0xff]) (*table)[character->character & 0xff] = character;
		}
		// Each header starts at an even offset: an end of 181 moves up to 182, while 182 stays.
		// This also keeps the 16-bit fields of the overlaid record aligned.
		offset = (pixels_end + 1) & ~int64_t(1);
	}

	// Derived, replacing any value from the tag: a fifth of the height, so 12 above and 3 below
	// the baseline give 3. draw_string uses it as the side margin. The sum is 32-bit so that two
	// large heights do not wrap.
	font->leading_width = int16_t((int32_t(font->ascending_height) + font->descending_height) / 5);

	// Done after the loop so that a space supplied by the font wins. A font without a single
	// character below code 256 has no table 0 and gets no built-in space.
	font_character_table *table0 = side->lead_byte_character_tables[0];
	if (table0 && !(*table0)[int(' ')])
	{
		// It has a width but no pixels, so it moves the pen and draws nothing. The table points
		// into the side record itself, which is why release_font_side frees no character.
		side->built_in_space = font_character{' ', BUILT_IN_SPACE_WIDTH, 0, 0, 0, 0, NONE, 0};
		(*table0)[int(' ')] = &side->built_in_space;
	}
	return true;
}

const char *font_name(int16_t font_index)
{
	// Used for messages; it returns a placeholder in place of null, so the result can go straight
	// into a format string.
	definition_globals *definitions = font_definitions();
	const char *name = definitions ? get_definition_name(definitions, font_index) : nullptr;
	return name ? name : "<unknown>";
}

bool postprocess_font_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	// The block is read first, then its characters are entered, then the style fonts are found. A
	// failure in the first two steps releases the side record and fails the font, so no
	// half-filled tables remain; a style font that cannot be found does not.
	font_definition *font = static_cast<font_definition *>(record);
	font_definition_side *side = static_cast<font_definition_side *>(get_definition_side_record(definitions, definition_index));
	if (!side) return false;
	const char *name = font_name(definition_index);

	// Cleared before the style fonts are looked up. Until an index is filled in,
	// font_get_style_font answers with the base font.
	for (int16_t style = 0; style < NUMBER_OF_FONT_STYLES; ++style) font->style_font_indexes[style] = NONE;
	// These two 32-bit slots of the record stay zero. The real pointers live in the side record,
	// since a 64-bit pointer would not fit here.
	font->characters = 0;
	font->lead_byte_character_tables = 0;

	// Both signs are needed: the flag can be set although the block is gone after a failed read,
	// and in that case the characters are read now.
	const bool fetched = (get_definition_flags(definitions, definition_index) & _definition_fetched_flag) && side->characters;
	if (!fetched && !read_character_block(tag_index, font, side, false, name))
	{
		release_font_side(side);
		return false;
	}
	if (!build_character_lookup(font, side, name))
	{
		release_font_side(side);
		return false;
	}

	for (int16_t style = 0; style < NUMBER_OF_FONT_STYLES; ++style)
	{
		const tag style_tag = font->style_font_tags[style];
		// A style without a tag keeps NONE and is drawn with this font.
		font->style_font_indexes[style] = style_tag == NONE_TAG ? int16_t(NONE) : font_tag_to_font_index(style_tag);
	}
	return true;
}

bool fetch_font_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	(void)definitions;
	(void)record;
	// The record argument is not needed because load_font_character_data finds the record by
	// index. Only the raw block is fetched here; converting it is left to
	// postprocess_font_definition.
	return load_font_character_data(tag_index, definition_index, true);
}

// ---------------------------------------------------------------- walking text

// The byte count of the character at `text` (no strlen: text is long).
inline int character_length(const char *text)
{
	return double_byte_character(text) ? 2 : 1;
}

// The bytes 0x81 0x40 give 0x8140. The casts matter where char is signed: byte 0xE9 would
// otherwise become a negative code, which lookup_character rejects.
inline int32_t character_code(const char *text)
{
	return double_byte_character(text) ? int32_t(uint8_t(text[0])) * 256 + uint8_t(text[1]) : int32_t(uint8_t(text[0]));
}

// Indexes are 16-bit; longer texts end there.
enum { MAXIMUM_PARSED_STRING_LENGTH = 32000 };

// ---------------------------------------------------------------- pixels

const uint8_t *normal_transparency_table(void)
{
	// A failed allocation leaves the pointer null, so the next call tries again. draw_string can
	// still draw in the 8-bit and hardware modes, whose writers do not use the table.
	if (!font_module.own_transparency_table)
	{
		font_module.own_transparency_table = static_cast<uint8_t *>(new_pointer(TRANSPARENCY_TABLE_SIZE));
		if (!font_module.own_transparency_table) return nullptr;
		build_transparency_table(_transparency_normal, font_module.own_transparency_table);
	}
	return font_module.own_transparency_table;
}

// What one glyph writer needs. Within a line only character, left and top change, and
// draw_string_line sets them before each call. The clip must lie inside the destination, because
// pixels along a row are written with no further test.
struct glyph_drawing
{
	bitmap_data *destination;
	const font_character *character;
	const rectangle2d *clip; // bounds, destination and clip together
	int32_t left, top; // the glyph's top-left pixel on the destination (beyond 16 bits on long lines)
	uint32_t pixel; // the colour packed for the destination
	uint16_t transparency;
	const uint8_t *table;
};

// The transparency level of glyph value v in a translucent mode.
inline int32_t translucent_level(uint16_t transparency, uint8_t v)
{
	// Multiplies the opacity of the text by that of the glyph pixel. Transparency 0x8000 gives t =
	// 8; full ink (v = 0) then yields 15 - (7 * 15 >> 4) = 9, and v = 255 yields 15, the most
	// transparent level.
	const int32_t t = transparency >> 12;
	return 15 - (((15 - t) * (15 - (v >> 4))) >> 4);
}

// The destination pixels [x0, x1) x [y0, y1) the glyph covers inside the clip; false when none.
bool glyph_visible_area(const glyph_drawing *g, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1)
{
	// Intersects the glyph with the clip, right and bottom edges exclusive. A glyph 8 wide at left
	// -3 with a clip starting at 0 covers columns 0 to 5. The sums are 32-bit since the pen may
	// lie far outside; the resulting coordinates lie in the destination and fit 16 bits.
	const font_character *c = g->character;
	*x0 = g->left > g->clip->left ? g->left : g->clip->left;
	*y0 = g->top > g->clip->top ? g->top : g->clip->top;
	*x1 = g->left + c->bitmap_width < g->clip->right ? g->left + c->bitmap_width : g->clip->right;
	*y1 = g->top + c->bitmap_height < g->clip->bottom ? g->top + c->bitmap_height : g->clip->bottom;
	return *x0 < *x1 && *y0 < *y1;
}

// Calls write(pixel address, glyph value) for every visible inked pixel.
template <typename Pixel, typename Write>
void for_each_glyph_pixel(const glyph_drawing *g, Write write)
{
	const font_character *c = g->character;
	int32_t x0, y0, x1, y1;
	// Must come before any address is computed, because bitmap_address asserts that the pixel is
	// inside the bitmap.
	if (!glyph_visible_area(g, &x0, &y0, &x1, &y1)) return;
	const uint8_t *pixels = font_character_pixels(c);
	for (int32_t y = y0; y < y1; ++y)
	{
		Pixel *row = reinterpret_cast<Pixel *>(bitmap_address(g->destination, int16_t(x0), int16_t(y)));
		// Skips the glyph rows and columns that the clip cut off. With left at -3 and x0 at 0,
		// each row starts at its fourth glyph pixel. The stride is the glyph's full width, not the
		// visible part.
		const uint8_t *source = pixels + size_t(y - g->top) * size_t(c->bitmap_width) + size_t(x0 - g->left);
		for (int32_t x = x0; x < x1; ++x, ++row, ++source)
		{
			// Value 255 is no ink and leaves the destination as it is, so the background shows
			// through around the strokes.
			if (*source != 255) write(row, *source);
		}
	}
}

typedef void (*draw_glyph_proc)(const glyph_drawing *g);

void draw_glyph_8bit(const glyph_drawing *g)
{
	const uint32_t o = 65535u - (g->transparency >> 8);
	for_each_glyph_pixel<uint8_t>(g, [o](uint8_t *p, uint8_t v) {
		// The pixel is lowered to the limit and not raised, so where glyphs overlap the lower
		// value stays. For opaque text, value 0 gives 65535 * 255 >> 16 = 254 and so a limit of 1.
		// The packed colour plays no part in this mode.
		const uint32_t limit = 255u - ((o * (255u - v)) >> 16);
		if (*p > limit) *p = uint8_t(limit);
	});
}

// Glyph value 0 writes the colour; others mix it over the destination at level v >> 4.
template <typename Pixel, transparency_mix_proc<Pixel> mix>
void draw_glyph_direct(const glyph_drawing *g)
{
	// The pixel was packed for this destination by drawing_pack_color, so the cast loses nothing
	// as long as the mode matches the encoding. Value 0 skips the mix and stores the exact colour;
	// value 128 mixes at level 8 of 16.
	const Pixel s = Pixel(g->pixel);
	const uint8_t *table = g->table;
	for_each_glyph_pixel<Pixel>(g, [s, table](Pixel *p, uint8_t v) {
		*p = v == 0 ? s : mix(transparency_table_level(table, v >> 4), *p, s);
	});
}

template <typename Pixel, transparency_mix_proc<Pixel> mix>
void draw_glyph_transparency_direct(const glyph_drawing *g)
{
	// There is no shortcut for full ink here, since even value 0 must let the destination through
	// at the level translucent_level gives.
	const Pixel s = Pixel(g->pixel);
	const uint8_t *table = g->table;
	const uint16_t t = g->transparency;
	for_each_glyph_pixel<Pixel>(g, [s, table, t](Pixel *p, uint8_t v) {
		*p = mix(transparency_table_level(table, translucent_level(t, v)), *p, s);
	});
}

void draw_glyph_hardware(const glyph_drawing *g)
{
	const font_character *c = g->character;
	int16_t atlas_x, atlas_y;
	// The atlas is asked by code, so a glyph that was not cached, or has been evicted since, is
	// skipped. This is why draw_string caches the text before it draws.
	if (!get_hardware_font_character_origin(c->character, &atlas_x, &atlas_y)) return;
	int32_t x0, y0, x1, y1;
	if (!glyph_visible_area(g, &x0, &y0, &x1, &y1)) return;
	// The atlas position moves by as much as the clip cut off: a glyph at left -3 clipped at 0 is
	// taken from atlas_x + 3, with its width reduced to match.
	draw_character_to_hardware_frame_buffer(g->destination, int16_t(c->character), g->pixel, int16_t(x0), int16_t(y0),
		int16_t(atlas_x + (x0 - g->left)), int16_t(atlas_y + (y0 - g->top)), int16_t(x1 - x0), int16_t(y1 - y0));
}

// One writer per drawing mode, indexed by the mode.
constexpr draw_glyph_proc draw_glyph_procs[NUMBER_OF_DRAW_STRING_MODES] = {
	draw_glyph_8bit, // _draw_string_8bit
	draw_glyph_direct<uint16_t, transparency_mix_555>, // _draw_string_16bit_555
	draw_glyph_transparency_direct<uint16_t, transparency_mix_555>, // _draw_string_transparency_16bit_555
	draw_glyph_direct<uint16_t, transparency_mix_565>, // _draw_string_16bit_565
	draw_glyph_transparency_direct<uint16_t, transparency_mix_565>, // _draw_string_transparency_16bit_565
	draw_glyph_direct<uint32_t, transparency_mix_32>, // _draw_string_32bit
	draw_glyph_transparency_direct<uint32_t, transparency_mix_32>, // _draw_string_transparency_32bit
	draw_glyph_hardware, // _draw_string_hardware_frame_buffer
};
static_assert(std::size(draw_glyph_procs) == NUMBER_OF_DRAW_STRING_MODES);

// The drawing mode of a destination; NONE for an encoding text cannot be drawn into.
int16_t draw_string_mode(const bitmap_data *destination, uint16_t transparency)
{
	// Glyphs are written at a column's address, which these destinations do not have.
	if (destination->flags & (_1bit_transparency_encoded_flag | _4bit_light_mask_encoded_flag | _4bit_transparency_encoded_flag)) return NONE;
	// Below 4096 the top four bits are zero, so such text counts as opaque and takes the quicker
	// writer. The 8-bit and hardware encodings need no second mode: the first applies the value in
	// its writer, the second carries it as alpha in the packed pixel.
	const bool translucent = transparency >= 4096;
	switch (destination->encoding)
	{
	case _8bit_encoding: return _draw_string_8bit;
	case _16bit_555_encoding: return translucent ? _draw_string_transparency_16bit_555 : _draw_string_16bit_555;
	case _16bit_565_encoding: return translucent ? _draw_string_transparency_16bit_565 : _draw_string_16bit_565;
	case _32bit_encoding: return translucent ? _draw_string_transparency_32bit : _draw_string_32bit;
	default: return is_hardware_encoding(destination->encoding) ? int16_t(_draw_string_hardware_frame_buffer) : int16_t(NONE);
	}
}

// Draws `length` bytes of one line; returns the pen after its last character.
int32_t draw_string_line(bitmap_data *destination, int16_t mode, const rectangle2d *clip, int16_t font_index, int16_t style,
	uint32_t pixel, uint16_t transparency, const uint8_t *table, const char *text, int32_t length, int32_t x, int32_t baseline)
{
	// Repeats the walk that wrap_string made, from the same style, and stops after the number of
	// bytes it returned. The index counts from the start of this line, not of the whole text.
	parse_string_state state = {text, 0, style, 0, 0, _parsed_character};
	glyph_drawing g = {destination, nullptr, clip, 0, 0, pixel, transparency, table};
	while (state.string_index < length)
	{
		const int16_t result = parse_string(&state);
		if (result == _parsed_end_of_string || result == _parsed_end_of_line) break;
		const font_character *c = styled_character(font_index, state.style, state.character);
		// A missing character takes no width, as in string_width and wrap_string. The measuring
		// and drawing loops must agree on this, or aligned lines would be placed wrongly.
		if (!c) continue;
		g.character = c;
		// The origin is the pen's place within the glyph. With the pen at 100 and a baseline of
		// 50, an origin of (2, 9) puts the top-left pixel at (98, 41).
		g.left = x - c->bitmap_origin_x;
		g.top = baseline - c->bitmap_origin_y;
		// A glyph without pixels, such as the built-in space, is not handed to a writer but still
		// moves the pen below.
		if (c->bitmap_width > 0 && c->bitmap_height > 0) draw_glyph_procs[mode](&g);
		x += c->character_width;
	}
	return x;
}

// ---------------------------------------------------------------- the glyph atlas

bool slot_overlaps(int16_t slot, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
	// Rectangles that merely touch do not overlap: a glyph covering columns 0 to 9 leaves room for
	// one that starts at column 10.
	const hardware_character &s = global_hardware_font->characters[slot];
	return s.x0 < x0 + w && x0 < s.x0 + font_module.slot_width[slot] && s.y0 < y0 + h && y0 < s.y0 + font_module.slot_height[slot];
}

// Code 0 marks a slot as empty. The evicted glyph keeps its old slot index; the mismatch between
// its code and the slot's shows later that the index is stale.
void evict_slot(int16_t slot)
{
	global_hardware_font->characters[slot].character = 0;
}

void cache_hardware_format_character(font_character *c)
{
	hardware_font *atlas = global_hardware_font;
	const int32_t w = c->bitmap_width, h = c->bitmap_height;
	// A glyph larger than the whole atlas is left uncached, and draw_glyph_hardware then skips it.
	// The tests below rely on this: after a restart at the top-left corner the glyph is known to
	// fit.
	if (w > HARDWARE_BITMAP_WIDTH || h > HARDWARE_BITMAP_HEIGHT) return; // never fits

	// The next row starts below the tallest glyph of the current one. With x0 at 250, a glyph 10
	// wide does not fit in 256 columns and moves down.
	if (atlas->x0 + w > HARDWARE_BITMAP_WIDTH)
	{
		atlas->y0 = int16_t(atlas->y0 + atlas->maximum_character_height);
		atlas->x0 = 0;
		atlas->maximum_character_height = 0;
	}
	// With no room left below, filling starts again at the top. Nothing is cleared at this point;
	// older glyphs disappear one at a time as new ones land on them.
	if (atlas->y0 + h > HARDWARE_BITMAP_HEIGHT)
	{
		atlas->x0 = atlas->y0 = 0;
		atlas->maximum_character_height = 0;
	}
	if (h > atlas->maximum_character_height) atlas->maximum_character_height = int16_t(h);

	// Every older glyph under the new one goes, oldest first.
	for (int16_t slot = atlas->read_index, n = 0; n < MAXIMUM_HARDWARE_CHARACTERS; ++n, slot = int16_t((slot + 1) % MAXIMUM_HARDWARE_CHARACTERS))
	{
		// Must run before the new glyph is entered in its slot, or the glyph would find itself
		// overlapped and be evicted at once. Empty slots still carry old rectangles, hence the
		// test of the code first.
		if (atlas->characters[slot].character && slot_overlaps(slot, atlas->x0, atlas->y0, w, h)) evict_slot(slot);
	}

	// The ring may have come round to a slot whose glyph is still intact elsewhere in the bitmap.
	// Taking the slot drops that glyph, and it is cached anew when next needed.
	const int16_t slot = atlas->write_index;
	evict_slot(slot);
	atlas->characters[slot].character = c->character;
	atlas->characters[slot].x0 = atlas->x0;
	atlas->characters[slot].y0 = atlas->y0;
	font_module.slot_width[slot] = int16_t(w);
	font_module.slot_height[slot] = int16_t(h);
	c->hardware_character_index = slot;

	const uint8_t *pixels = font_character_pixels(c);
	for (int32_t y = 0; y < h; ++y)
	{
		uint8_t *row = bitmap_address(atlas->bitmap, atlas->x0, int16_t(atlas->y0 + y));
		// The atlas holds coverage the other way round: glyph value 0, full ink, becomes 255, and
		// 255 becomes 0, the value the bitmap is cleared to.
		for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(255 - pixels[y * w + x]);
	}
	atlas->x0 = int16_t(atlas->x0 + w);
	atlas->write_index = int16_t((atlas->write_index + 1) % MAXIMUM_HARDWARE_CHARACTERS);
	// When the ring is full the read index moves ahead of the write index, so it keeps pointing at
	// the oldest slot, where the eviction loop starts.
	if (atlas->write_index == atlas->read_index) atlas->read_index = int16_t((atlas->read_index + 1) % MAXIMUM_HARDWARE_CHARACTERS);
	// Noticed and cleared by hardware_font_changed.
	atlas->bitmap->flags |= _bitmap_changed_flag;
}

// Puts the character into the atlas unless its slot still holds it.
void cache_hardware_character(font_character *c)
{
	// The index alone proves nothing, since the slot may have passed to another glyph; its code
	// must match as well.
	const int16_t slot = c->hardware_character_index;
	if (slot >= 0 && slot < MAXIMUM_HARDWARE_CHARACTERS && global_hardware_font->characters[slot].character == c->character) return;
	cache_hardware_format_character(c);
}

void cache_hardware_string(const char *text, int16_t style)
{
	if (!global_hardware_font) return;
	parse_string_state state = {text, 0, style, 0, 0, _parsed_character};
	for (;;)
	{
		const int16_t result = parse_string(&state);
		if (result == _parsed_end_of_string) break;
		// Unlike string_width, the walk goes on past a return, so that characters of all the lines
		// are in the atlas before drawing starts.
		if (result == _parsed_end_of_line) continue;
		// The atlas belongs to one font, so characters are looked up there whatever style the text
		// has reached.
		if (font_character *c = lookup_character(font_side(global_hardware_font->font_index), state.character)) cache_hardware_character(c);
	}
}

// ---------------------------------------------------------------- truncation

// Shortens `text` into `buffer` so that it fits `limit` pixels, ending with
// the truncation string. Returns the text to draw.
const char *truncate_string(int16_t font_index, int16_t style, const char *text, int32_t limit, char *buffer)
{
	// Returns the text itself when it already fits or is too long to copy, otherwise the buffer,
	// which must hold MAXIMUM_ADJUSTED_STRING_LENGTH bytes and stay alive as long as the result is
	// used.
	const char *truncation = get_bitmap_text_string(_string_index_truncation_string);
	const char *illegal = get_bitmap_text_string(_string_index_illegal_truncation_characters);
	const size_t text_length = strlen(text);
	const size_t truncation_length = strlen(truncation);
	// The copies below have a fixed size. A text that would not fit them together with the
	// truncation string and the terminating zero is returned whole and left to the clip.
	if (text_length + truncation_length > MAXIMUM_ADJUSTED_STRING_LENGTH - 1) return text;
	// string_width stops at the first return, so that line alone decides. A width equal to the
	// limit already counts as too wide.
	if (string_width(font_index, style, text) < limit) return text;

	// A closing return is set aside and put back behind the truncation string, so that the dots
	// stay on the line they belong to.
	const bool ends_in_return = text_length > 0 && text[text_length - 1] == '\r';
	char base[MAXIMUM_ADJUSTED_STRING_LENGTH];
	memcpy(base, text, text_length - (ends_in_return ? 1 : 0));
	int32_t length = int32_t(text_length - (ends_in_return ? 1 : 0));
	base[length] = 0;

	auto compose = [&](int32_t cut) {
		memcpy(buffer, base, size_t(cut));
		buffer[cut] = 0;
		strcat(buffer, truncation);
		if (ends_in_return) strcat(buffer, "\r");
	};
	// Each round drops one character, then a space or a run of characters that may not stand
	// before the dots, and measures again. "Go now" shortens to "Go no...", "Go n..." and then
	// "Go...", the space having gone with the n.
	while (length > 0)
	{
		// Drop one character.
		int32_t index = length;
		// Steps by whole characters, so a double-byte pair is not cut in half.
		get_previous_character(base, &index);
		if (index == length) break; // the walk did not move
		length = index;
		base[length] = 0;
		if (length > 0 && base[length - 1] == ' ')
		{
			--length;
			base[length] = 0;
		}
		else
		{
			while (length > 0)
			{
				// Moves a copy of the position, because the character is still being tested; the
				// length follows only once the character is known to be unwanted.
				int32_t before = length;
				const int32_t previous = get_previous_character(base, &before);
				if (!character_in_pattern(previous, illegal)) break;
				length = before;
				base[length] = 0;
			}
		}
		compose(length);
		if (string_width(font_index, style, buffer) < limit) return buffer;
	}
	// Nothing fitted, so the truncation string stands alone, even if it is itself wider than the
	// limit.
	compose(0);
	return buffer;
}

} // namespace

// ---------------------------------------------------------------- life cycle

definition_globals *get_font_definitions(void)
{
	return font_definitions();
}

void initialize_font_definitions(void)
{
	// The loader calls these back: fetching reads the character block ahead, and postprocessing
	// turns it into tables. The last value is the size of the side record kept for each font.
	const definition_kind_procedures procedures = {
		nullptr, // dependencies
		postprocess_font_definition,
		nullptr, // convert
		fetch_font_definition,
		nullptr, // default
		font_definition_byte_swapping_data,
		int32_t(sizeof(font_definition_side)),
	};
	definition_kind_set_procedures(_definition_kind_font, &procedures);
	initialize_definitions(font_definitions());
	font_globals.string_list_index = NONE;
	for (int i = 0; i < NUMBER_OF_BITMAP_TEXT_STRINGS; ++i) font_module.bitmap_text_strings[i] = nullptr;
}

void initialize_font_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(font_definitions());
	font_globals.string_list_index = string_list_tag_to_string_index(BITMAP_TEXT_STRING_LIST_TAG);
	for (int i = 0; i < NUMBER_OF_BITMAP_TEXT_STRINGS; ++i)
	{
		// A list shorter than the number of strings leaves the rest null, and those entries use
		// their defaults.
		font_module.bitmap_text_strings[i] =
			font_globals.string_list_index != NONE && i < count_strings_in_list(font_globals.string_list_index)
			? get_string_from_list(font_globals.string_list_index, i)
			: nullptr;
	}
	// Must follow the loop above, because the language number is itself one of the strings. Text
	// that is not a number gives 0.
	text_characters_set_language(int16_t(atoi(get_bitmap_text_string(_string_index_language))));
}

void dispose_font_definitions_from_old_map(void)
{
	definition_globals *definitions = font_definitions();
	if (!definitions) return;
	for (int16_t index = 0; definitions->count != NONE && index < definitions->count; ++index)
	{
		// The side records must be released while the definitions still exist, for their blocks
		// and tables are reached through them.
		if (font_definition_side *side = font_side(index)) release_font_side(side);
	}
	// The atlas outlives the map, but its font does not. With NONE the lookups fail, and nothing
	// is drawn from the atlas until it is set up with another font.
	if (global_hardware_font) global_hardware_font->font_index = NONE;
	dispose_definitions_from_old_map(definitions);
	font_globals.string_list_index = NONE;
	for (int i = 0; i < NUMBER_OF_BITMAP_TEXT_STRINGS; ++i) font_module.bitmap_text_strings[i] = nullptr;
}

int16_t font_tag_to_font_index(tag subgroup)
{
	definition_globals *definitions = font_definitions();
	if (!definitions || subgroup == NONE_TAG) return NONE;
	return try_definition_tag_to_index(definitions, subgroup, true);
}

bool load_font_character_data(int32_t tag_index, int16_t font_index, bool read_ahead)
{
	font_definition *font = font_record(font_index);
	font_definition_side *side = font_side(font_index);
	if (!font || !side) return false;
	// Brings in the raw block and no more. The characters cannot be looked up until
	// build_character_lookup has converted and entered them.
	return read_character_block(tag_index, font, side, read_ahead, font_name(font_index));
}

// Takes ownership of the block whatever the outcome: it is kept on success and disposed of on
// failure, so the caller must not use it after a false result. Its headers must still be
// unconverted, and the record's character count must describe it.
bool font_install_character_block(int16_t font_index, uint8_t *block, int32_t size)
{
	font_definition *font = font_record(font_index);
	font_definition_side *side = font_side(font_index);
	if (!font || !side || size < 0)
	{
		dispose_pointer(block);
		return false;
	}
	// The old tables must go before the new ones are built, since they point into the old block
	// and the first entry of a code is kept.
	release_font_side(side);
	side->characters = block;
	side->characters_size = size;
	if (!build_character_lookup(font, side, font_name(font_index)))
	{
		release_font_side(side);
		return false;
	}
	return true;
}

const font_definition *get_font_definition(int16_t font_index)
{
	return font_record(font_index);
}

const font_character *font_get_character(int16_t font_index, int32_t code)
{
	return lookup_character(font_side(font_index), code);
}

int16_t font_get_style_font(int16_t font_index, int16_t style)
{
	// NONE is a valid style and means the base font, as does a style whose font is missing. The
	// test after the assertion gives the same answer for a bad style if execution continues.
	vassert(style == NONE || (style >= 0 && style < NUMBER_OF_FONT_STYLES), "style==NONE || (style>=0 && style<NUMBER_OF_FONT_STYLES)");
	if (style < 0 || style >= NUMBER_OF_FONT_STYLES) return font_index;
	const font_definition *font = font_record(font_index);
	if (!font) return font_index;
	const int16_t style_font = font->style_font_indexes[style];
	return style_font != NONE && font_record(style_font) ? style_font : font_index;
}

int16_t get_font_ascending_height(int16_t font_index)
{
	const font_definition *font = font_record(font_index);
	return font ? font->ascending_height : 0;
}

int16_t get_font_line_height(int16_t font_index)
{
	const font_definition *font = font_record(font_index);
	return font ? int16_t(font->ascending_height + font->descending_height) : 0;
}

void adjust_font_line_height(int16_t font_index, int16_t delta)
{
	font_definition *font = font_record(font_index);
	if (!font) return;
	font->leading_height = int16_t(font->leading_height + delta);
	for (int16_t style = 0; style < NUMBER_OF_FONT_STYLES; ++style)
	{
		const int16_t style_font = font->style_font_indexes[style];
		// A style may refer back to the base font, which has had its change already; without this
		// test it would get the delta twice.
		if (style_font == font_index) continue;
		if (font_definition *other = font_record(style_font)) other->leading_height = int16_t(other->leading_height + delta);
	}
}

// ---------------------------------------------------------------- text

void set_bitmap_text_strings(const char *const *strings)
{
	// Keeps the pointers and copies nothing, so the strings must stay alive until they are
	// replaced. The array needs NUMBER_OF_BITMAP_TEXT_STRINGS entries; a null entry, or no array
	// at all, brings back the defaults.
	for (int i = 0; i < NUMBER_OF_BITMAP_TEXT_STRINGS; ++i) font_module.bitmap_text_strings[i] = strings ? strings[i] : nullptr;
}

const char *get_bitmap_text_string(int16_t index)
{
	if (index < 0 || index >= NUMBER_OF_BITMAP_TEXT_STRINGS) return "";
	return font_module.bitmap_text_strings[index] ? font_module.bitmap_text_strings[index] : default_bitmap_text_strings[index];
}

bool character_in_pattern(int32_t character, const char *pattern)
{
	if (!pattern) return false;
	// Steps by whole characters, so the second byte of a pair cannot match a single-byte character
	// with the same value. Code 0 is not found in any pattern, which parse_string relies on at the
	// end of the text.
	for (const char *p = pattern; *p; p += character_length(p))
	{
		if (character_code(p) == character) return true;
	}
	return false;
}

int16_t parse_string(parse_string_state *state)
{
	// One call consumes any markup at the current position and then exactly one character, leaving
	// the index behind it. Style and flags stay in the state, so markup lasts until other markup
	// changes it.
	const char *text = state->string;
	for (;;)
	{
		const char *here = text + state->string_index;
		// The limit keeps the 16-bit index from overflowing when two more bytes are added for
		// markup or a pair.
		if (state->string_index >= MAXIMUM_PARSED_STRING_LENGTH || here[0] == 0)
		{
			state->character = 0;
			return state->result = _parsed_end_of_string;
		}
		// An escape as the last byte has no letter to act on and is returned as an ordinary
		// character, like an escape before an unknown letter.
		if (here[0] != ESCAPE_CHARACTER_CODE || here[1] == 0) break;
		bool markup = true;
		switch (tolower(uint8_t(here[1])))
		{
		case 'b': state->style = _font_style_bold; break;
		case 'i': state->style = _font_style_italic; break;
		case 'p': state->style = _font_style_plain; break;
		// Centred and right-justified exclude each other, so setting one clears the other; 'l'
		// clears both.
		case 'c': state->flags = (state->flags | _draw_string_center_horizontal_flag) & ~uint32_t(_draw_string_right_justified_flag); break;
		case 'r': state->flags = (state->flags | _draw_string_right_justified_flag) & ~uint32_t(_draw_string_center_horizontal_flag); break;
		case 'l': state->flags &= ~uint32_t(_draw_string_center_horizontal_flag | _draw_string_right_justified_flag); break;
		case 's': state->flags |= _draw_string_shadow_flag; break;
		default: markup = false; break;
		}
		if (!markup) break;
		state->string_index = int16_t(state->string_index + 2);
	}

	const char *here = text + state->string_index;
	const bool pair = double_byte_character(here);
	state->character = character_code(here);
	// The index moves on before the return is recognised, so the next call starts on the following
	// line.
	state->string_index = int16_t(state->string_index + (pair ? 2 : 1));
	if (state->character == '\r') return state->result = _parsed_end_of_line;

	const char *next = text + state->string_index;
	const int32_t next_character = next[0] ? character_code(next) : 0;
	// The two kinds of text have opposite defaults: a line may break after a pair unless the pair
	// is listed, but after a single byte only if it is listed. In both cases the following
	// character must also be allowed to begin a line.
	const bool may_end = pair ? !character_in_pattern(state->character, get_bitmap_text_string(_string_index_cannot_end_words))
							  : character_in_pattern(state->character, get_bitmap_text_string(_string_index_can_end_words));
	const bool next_may_begin = !character_in_pattern(next_character, get_bitmap_text_string(_string_index_cannot_begin_words));
	return state->result = (may_end && next_may_begin) ? _parsed_end_of_word : _parsed_character;
}

// Adds up pen advances, not glyph extents, and stops at the first return; string_width_multiline
// measures several lines.
int16_t string_width(int16_t font_index, int16_t style, const char *text)
{
	if (!text) return 0;
	parse_string_state state = {text, 0, style, 0, 0, _parsed_character};
	int32_t width = 0;
	for (;;)
	{
		const int16_t result = parse_string(&state);
		if (result == _parsed_end_of_string || result == _parsed_end_of_line) break;
		if (const font_character *c = styled_character(font_index, state.style, state.character)) width += c->character_width;
	}
	// Clamped and not wrapped, so a very long text still compares as too wide instead of turning
	// negative.
	return int16_t(width > INT16_MAX ? INT16_MAX : width);
}

int16_t string_width_multiline(int16_t font_index, int16_t style, const char *text, int16_t *lines)
{
	int32_t widest = 0, width = 0;
	int16_t line_count = 0;
	bool drawable = false;
	parse_string_state state = {text ? text : "", 0, style, 0, 0, _parsed_character};
	for (;;)
	{
		const int16_t result = parse_string(&state);
		if (result == _parsed_end_of_string || result == _parsed_end_of_line)
		{
			if (width > widest) widest = width;
			// A line counts if at least one of its characters exists in the font, so "A\r\rB"
			// reports two lines. The empty line in the middle is left out.
			if (drawable) ++line_count;
			if (result == _parsed_end_of_string) break;
			width = 0;
			drawable = false;
			continue;
		}
		if (const font_character *c = styled_character(font_index, state.style, state.character))
		{
			width += c->character_width;
			drawable = true;
		}
	}
	if (lines) *lines = line_count;
	return int16_t(widest > INT16_MAX ? INT16_MAX : widest);
}

void wrap_string(const char *text, int16_t style, int16_t font_index, int16_t width, uint32_t flags, wrap_string_result *result)
{
	*result = {style, 0, 0, _wrap_string_scanning_line};
	if (!text)
	{
		result->state = _wrap_string_end_of_string;
		return;
	}
	// Lays out one line and notes the latest place it could break. line_length counts every byte
	// consumed, markup and the closing return included, so a caller adds it to its offset and
	// continues with the returned style. Without the wrap flag only a return or the end of the
	// text closes the line.
	parse_string_state state = {text, 0, style, 0, 0, _parsed_character};
	int32_t line_width = 0;
	bool have_break = false;
	wrap_string_result last_break = *result;
	bool after_end_of_word = false;
	for (;;)
	{
		// Taken before parsing, because parse_string may consume markup ahead of the character. A
		// break put here leaves that markup to the next line, which must then start with the style
		// that held before it.
		const int16_t start = state.string_index;
		const int16_t style_before = state.style;
		const int16_t parsed = parse_string(&state);
		if (parsed == _parsed_end_of_string)
		{
			result->state = _wrap_string_end_of_string;
			break;
		}
		if (parsed == _parsed_end_of_line)
		{
			result->state = _wrap_string_end_of_line;
			break;
		}
		// A break lies before a character that follows an end of word. Between
		// two double-byte characters too: otherwise a line of such text could
		// only end after the character that no longer fits, and lose it to the
		// clip. Runs of single-byte ends (spaces) stay on their line.
		const bool pair = state.character > 0xff;
		if (after_end_of_word && (parsed == _parsed_character || pair))
		{
			// In "ab  cd" the break is put at index 4, before the c, so both spaces stay on the
			// first line and count in its width.
			last_break = {style_before, start, int16_t(line_width), _wrap_string_end_of_line};
			have_break = true;
		}
		after_end_of_word = parsed == _parsed_end_of_word;

		const font_character *c = styled_character(font_index, state.style, state.character);
		if (!c) continue;
		// Tests the glyph's pixels, not its advance, so the space after the last letter may hang
		// over the edge. With 90 of 100 pixels used, a glyph 9 wide fits and one 10 wide does not.
		if (line_width + c->bitmap_width < width)
		{
			line_width += c->character_width;
			continue;
		}
		if (!(flags & _draw_string_wrap_flag)) continue;
		if (have_break)
		{
			*result = last_break;
			return;
		}
		// No break yet: the line ends just after the character that did not fit.
		line_width += c->character_width;
		// The character that did not fit is consumed all the same. The line therefore makes
		// progress even at a width of zero or less, and callers looping over lines come to an end.
		result->state = _wrap_string_end_of_line;
		break;
	}
	result->line_length = state.string_index;
	result->line_width = int16_t(line_width > INT16_MAX ? INT16_MAX : line_width);
	result->style = state.style;
}

bool find_string_wrap_point(int16_t font_index, int16_t style, const char *text, int16_t maximum_width, int16_t start_index,
	int16_t *end_index)
{
	// Takes the candidate end in *end_index. Returns true when the span fits and false after
	// moving the end back to a break. A span too long for the buffer is reported as fitting.
	vassert(*end_index >= start_index, "*end_index>=start_index");
	if (*end_index < start_index || start_index < 0 || !text) return true;
	if (*end_index - start_index >= MAXIMUM_ADJUSTED_STRING_LENGTH) return true;
	const int32_t span = int32_t(strnlen(text + start_index, size_t(*end_index - start_index)));
	// A maximum width of zero or less stands for the widest limit there is.
	const int32_t limit = maximum_width <= 0 ? INT16_MAX : maximum_width;
	const char *can_end = get_bitmap_text_string(_string_index_can_end_words);

	char buffer[MAXIMUM_ADJUSTED_STRING_LENGTH];
	memcpy(buffer, text + start_index, size_t(span));
	buffer[span] = 0;
	int32_t length = span;
	bool cut = false;
	while (string_width(font_index, style, buffer) >= limit)
	{
		// Step back to the nearest single-byte character a line may end after.
		int32_t index = length;
		bool found = false;
		while (index > 0)
		{
			int32_t before = index;
			const int32_t character = get_previous_character(buffer, &before);
			if (before == index) break;
			index = before;
			// The cut falls before the character found, so a space at the break is not part of the
			// line: "one two three" cut once ends at 7, right after "two". If that is still too
			// wide, the next round searches to the left of it.
			if (character <= 0xff && character_in_pattern(character, can_end))
			{
				found = true;
				break;
			}
		}
		if (!found || index == 0) return true; // cut to nothing: taken as fitting
		length = index;
		buffer[length] = 0;
		cut = true;
	}
	if (!cut) return true;
	*end_index = int16_t(start_index + length);
	return false;
}

int16_t get_string_height(const char *text, int16_t font_index, int16_t style, int16_t width, int16_t *height)
{
	(void)style; // rows are counted with the plain style
	int32_t rows = 0;
	int32_t offset = 0;
	int16_t row_style = _font_style_plain;
	while (text)
	{
		wrap_string_result line;
		wrap_string(text + offset, row_style, font_index, width, _draw_string_wrap_flag, &line);
		++rows;
		// The end of the text counts as a row, so an empty string has one row and "A\r" has two. A
		// line without length would repeat forever, hence the second test.
		if (line.state == _wrap_string_end_of_string || line.line_length <= 0) break;
		offset += line.line_length;
		row_style = line.style;
		if (offset >= MAXIMUM_PARSED_STRING_LENGTH) break;
	}
	// Three rows of a font with 12 above and 4 below the baseline give 48; leading_height is not
	// included. Null text gives 0.
	const int32_t total = rows * get_font_line_height(font_index);
	*height = int16_t(total > INT16_MAX ? INT16_MAX : total);
	return *height;
}

void find_string_click_point(int16_t font_index, int16_t style, const char *text, int16_t x, int16_t *end_index)
{
	// On entry *end_index is the number of bytes to consider, on return the index nearest to x.
	// Values the buffer cannot hold leave it unchanged.
	if (*end_index >= MAXIMUM_ADJUSTED_STRING_LENGTH || *end_index < 0) return;
	char buffer[MAXIMUM_ADJUSTED_STRING_LENGTH];
	int32_t length = int32_t(strnlen(text, size_t(*end_index)));
	memcpy(buffer, text, size_t(length));
	buffer[length] = 0;

	int32_t width = string_width(font_index, style, buffer);
	int32_t too_large = width;
	while (width > x && length > 0)
	{
		// Nothing drawn (markup only, characters without glyphs) and still
		// right of the click: the click lies before the text's start.
		if (width == 0)
		{
			length = 0;
			break;
		}
		too_large = width;
		// Cuts half of the proportional excess, as a margin for uneven widths. For 20 characters
		// 200 wide and a click at 100 that is 20 * 100 / 400 = 5, so the next try ends near 15. At
		// 3 or less the loop goes one character at a time.
		const int32_t estimate = length * (width - x) / (2 * width);
		int32_t target = estimate > 3 ? length - estimate : length - 1;
		// The last character start at or before the target (never inside a pair).
		int32_t boundary = 0;
		// Walks from the start because a byte taken by itself does not tell whether it begins a
		// character or ends a pair.
		for (int32_t index = 0; index < length;)
		{
			const int32_t next = index + character_length(buffer + index);
			if (index > target) break;
			boundary = index;
			index = next;
		}
		if (estimate <= 3)
		{
			int32_t previous = length;
			get_previous_character(buffer, &previous);
			boundary = previous;
		}
		length = boundary;
		buffer[length] = 0;
		width = string_width(font_index, style, buffer);
	}
	int32_t result = length;
	// Picks the nearer side of the clicked character. If it spans 40 to 50, a click at 47 lands
	// after it, and one at 45 or less lands before it.
	if (too_large > width && x > (width + too_large) / 2 && text[length]) result += character_length(text + length);
	*end_index = int16_t(result);
}

void find_string_click_point_wrapped(int16_t font_index, int16_t style, const char *text, int16_t width, int16_t x, int16_t y,
	int16_t *end_index)
{
	const font_definition *font = font_record(font_index);
	if (!font || !text || y < 0)
	{
		*end_index = 0;
		return;
	}
	// Includes the leading, as in draw_string, so that clicks find the lines where they were
	// drawn.
	const int32_t line_height = font->ascending_height + font->descending_height + font->leading_height;
	int32_t offset = 0;
	int32_t top = 0;
	int16_t line_style = style;
	for (;;)
	{
		wrap_string_result line;
		wrap_string(text + offset, line_style, font_index, width, _draw_string_wrap_flag, &line);
		if (y < top + line_height)
		{
			int16_t end = line.line_length;
			// The return is excluded so that a click to the right of the line ends up before it
			// and not at the start of the next line.
			if (line.state == _wrap_string_end_of_line && end > 0 && text[offset + end - 1] == '\r') --end;
			find_string_click_point(font_index, line_style, text + offset, x, &end);
			*end_index = int16_t(offset + end);
			return;
		}
		// A line height of zero or less would not bring the search any closer to y, so it stops. A
		// click below the last line gives index 0.
		if (line.state == _wrap_string_end_of_string || line.line_length <= 0 || line_height <= 0) break;
		offset += line.line_length;
		top += line_height;
		line_style = line.style;
	}
	*end_index = 0;
}

int16_t compute_style_at_end_of_string(const char *text, int16_t style)
{
	if (!text) return style;
	parse_string_state state = {text, 0, style, 0, 0, _parsed_character};
	// Unlike the measuring functions, this goes on past returns, so the style covers all lines of
	// the text.
	while (parse_string(&state) != _parsed_end_of_string) {}
	return state.style;
}

// Tells whether test begins with text, ignoring case, leading blanks and control characters on
// both sides, and any double-byte characters in test. "  Hello" starts with "he"; an empty text
// matches anything. Spaces further inside must match.
bool string_starts_with_fuzzy(const char *test, const char *text)
{
	while (*test && uint8_t(*test) <= 32) ++test;
	while (*text && uint8_t(*text) <= 32) ++text;
	while (*text)
	{
		while (*test && double_byte_character(test)) test += 2;
		if (!*test || tolower(uint8_t(*test)) != tolower(uint8_t(*text))) return false;
		++test;
		++text;
	}
	return true;
}

void draw_string(bitmap_data *destination, point2d *origin, const rectangle2d *bounds, const rectangle2d *clip, int16_t font_index,
	int16_t style, const rgb_color *color, const char *text, uint32_t flags, uint16_t transparency)
{
	const font_definition *font = font_record(font_index);
	// origin and clip may be null; anything else missing means nothing is drawn.
	if (!destination || !bounds || !text || !font || !color) return;
	const int16_t mode = draw_string_mode(destination, transparency);
	if (mode == NONE)
	{
		vhalt();
		return;
	}
	const uint8_t *table = normal_transparency_table();
	// The remaining modes mix through the table and cannot run without it.
	if (!table && mode != _draw_string_8bit && mode != _draw_string_hardware_frame_buffer) return;
	if (mode == _draw_string_hardware_frame_buffer) cache_hardware_string(text, style);

	const int32_t bounds_width = bounds->right - bounds->left;
	const int32_t bounds_height = bounds->bottom - bounds->top;
	char adjusted[MAXIMUM_ADJUSTED_STRING_LENGTH];
	// From here on the text may point into the local buffer, which is why that buffer is declared
	// outside this statement.
	if (!(flags & _draw_string_wrap_flag)) text = truncate_string(font_index, style, text, bounds_width - font->leading_width, adjusted);

	rectangle2d destination_bounds = {0, 0, destination->height, destination->width};
	rectangle2d clipped;
	if (!union_rectangles2d(bounds, &destination_bounds, &clipped)) return;
	if (clip && !union_rectangles2d(&clipped, clip, &clipped)) return;
	// The shadow gets its own clip, the bounds moved by the shadow's offset, so that text touching
	// the edge keeps its whole shadow.
	rectangle2d shadow_clip = *bounds;
	offset_rectangle2d(&shadow_clip, DROP_SHADOW_OFFSET, DROP_SHADOW_OFFSET);
	if (!union_rectangles2d(&shadow_clip, &destination_bounds, &shadow_clip) || (clip && !union_rectangles2d(&shadow_clip, clip, &shadow_clip)))
	{
		// An empty rectangle makes glyph_visible_area reject the shadow's glyphs, while the text
		// itself is still drawn.
		shadow_clip = {0, 0, 0, 0};
	}

	const uint32_t pixel = drawing_pack_color(destination, color, transparency);
	const uint32_t shadow_pixel = drawing_pack_color(destination, &black, transparency);
	const int32_t ascending = font->ascending_height, descending = font->descending_height;
	const int32_t line_height = ascending + descending + font->leading_height;
	const int32_t first_x = bounds->left + font->leading_width + (origin ? origin->x : 0);
	int32_t first_baseline = 0, pen_x = first_x, last_baseline = 0;

	int32_t offset = 0;
	int16_t line_style = style;
	for (int32_t n = 0;; ++n)
	{
		const int32_t x = n == 0 ? first_x : bounds->left + font->leading_width;
		int32_t baseline;
		// Centres the first line and places later ones below it. In bounds 100 high with 12 above
		// and 4 below the baseline, the first baseline lies at top + 12 + 42 = top + 54.
		if (flags & _draw_string_center_vertical_flag) baseline = bounds->top + ascending + (bounds_height - ascending - descending) / 2 + n * line_height;
		else if (flags & _draw_string_bottom_justified_flag) baseline = bounds->bottom - descending - n * line_height;
		else baseline = bounds->top + ascending + n * line_height;
		if (origin) baseline += origin->y;
		if (n == 0) first_baseline = baseline;
		last_baseline = baseline;

		wrap_string_result line;
		const int32_t room = bounds->right - x;
		// Clamped because the difference of two 16-bit positions can exceed 16 bits: right 32000
		// and x -32000 are 64000 apart.
		wrap_string(text + offset, line_style, font_index, int16_t(room < INT16_MIN ? INT16_MIN : room > INT16_MAX ? INT16_MAX : room), flags, &line);

		int32_t line_x = x;
		const uint32_t alignment = flags & (_draw_string_center_horizontal_flag | _draw_string_right_justified_flag);
		if (alignment == _draw_string_center_horizontal_flag) line_x = bounds->left + (bounds_width - line.line_width) / 2;
		else if (alignment == _draw_string_right_justified_flag) line_x = bounds->right - font->leading_width - line.line_width;

		// A line that is not shown is still laid out, so that the offset, the style and the final
		// vertical position move on.
		const bool visible = !((flags & _draw_string_prevent_partial_vertical_clipping_flag) && baseline >= bounds->bottom);
		if (visible)
		{
			// Drawn before the text so that the letters cover their own shadow.
			if (flags & _draw_string_shadow_flag)
			{
				draw_string_line(destination, mode, &shadow_clip, font_index, line_style, shadow_pixel, transparency, table, text + offset,
					line.line_length, line_x + DROP_SHADOW_OFFSET, baseline + DROP_SHADOW_OFFSET);
			}
			pen_x = draw_string_line(destination, mode, &clipped, font_index, line_style, pixel, transparency, table, text + offset,
				line.line_length, line_x, baseline);
		}
		if (line.state == _wrap_string_end_of_string || line.line_length <= 0) break;
		offset += line.line_length;
		line_style = line.style;
		if (offset >= MAXIMUM_PARSED_STRING_LENGTH) break;
	}
	if (origin)
	{
		// Hands back the pen relative to the bounds, so a further call can continue there. With
		// left 10, a margin of 3 and a pen ending at 63, origin->x becomes 50; origin->y grows by
		// the distance between the first and the last baseline.
		origin->x = int16_t(pen_x - (first_x - origin->x));
		origin->y = int16_t(last_baseline - (first_baseline - origin->y));
	}
}

// ---------------------------------------------------------------- the glyph atlas

bitmap_data *initialize_hardware_font(int16_t font_index)
{
	// There is a single atlas, so the old one goes first. The bitmap returned here belongs to the
	// atlas and must not be used after dispose_hardware_font.
	dispose_hardware_font();
	hardware_font *atlas = static_cast<hardware_font *>(new_pointer_z(sizeof(hardware_font)));
	if (!atlas) return nullptr;
	atlas->bitmap = new_bitmap(HARDWARE_BITMAP_WIDTH, HARDWARE_BITMAP_HEIGHT, HARDWARE_BITMAP_WIDTH, _8bit_encoding, 0);
	if (!atlas->bitmap)
	{
		dispose_pointer(atlas);
		return nullptr;
	}
	for (int16_t y = 0; y < HARDWARE_BITMAP_HEIGHT; ++y) memset(bitmap_address(atlas->bitmap, 0, y), 0, HARDWARE_BITMAP_WIDTH);
	atlas->font_index = font_index;
	// Published only when complete, so a failure above leaves the pointer null. The zeroed slots
	// match no character code, so slot numbers that characters kept from an earlier atlas are not
	// mistaken for valid ones.
	global_hardware_font = atlas;
	memset(font_module.slot_width, 0, sizeof(font_module.slot_width));
	memset(font_module.slot_height, 0, sizeof(font_module.slot_height));
	return atlas->bitmap;
}

void dispose_hardware_font(void)
{
	if (!global_hardware_font) return;
	dispose_pointer(global_hardware_font->bitmap);
	free_and_clear(global_hardware_font);
}

bitmap_data *hardware_font_changed(void)
{
	if (!global_hardware_font || !(global_hardware_font->bitmap->flags & _bitmap_changed_flag)) return nullptr;
	// Clears the mark, so each change is reported once; a caller that ignores the returned bitmap
	// will not be told about it again.
	global_hardware_font->bitmap->flags = int16_t(global_hardware_font->bitmap->flags & ~_bitmap_changed_flag);
	return global_hardware_font->bitmap;
}

bool get_hardware_font_character_origin(int32_t character, int16_t *x, int16_t *y)
{
	if (!global_hardware_font) return false;
	const font_character *c = lookup_character(font_side(global_hardware_font->font_index), character);
	if (!c) return false;
	const int16_t slot = c->hardware_character_index;
	// The slot may have gone to another glyph since. On false, x and y are left untouched.
	if (slot < 0 || slot >= MAXIMUM_HARDWARE_CHARACTERS || global_hardware_font->characters[slot].character != c->character) return false;
	*x = global_hardware_font->characters[slot].x0;
	*y = global_hardware_font->characters[slot].y0;
	return true;
}

int32_t get_application_country_code(void)
{
	return atoi(get_bitmap_text_string(_string_index_country_code));
}

const char *get_check_mark_string(void)
{
	// The roman string is the single byte 0xC3, used as a character code in the font and not as
	// UTF-8.
	return text_characters_get_language() == _language_roman ? "\xc3" : "!";
}
