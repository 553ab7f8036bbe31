// fonts: bitmap fonts from 'font' tags, and styled text.
//
// Owns the "font" definition kind, `font_globals` and the glyph atlas of the
// hardware renderer (`global_hardware_font`).
//
// A font is a 64-byte record followed, somewhere in its tag, by a character
// block: characters one after another, each a 16-byte header and its ink
// (0 full ink, 255 none, v between: ink at transparency level v / 16), the
// next starting at an even offset. After loading, the block lives in the
// font's side record together with the lookup: 256 lead-byte tables (one per
// high byte of a code), each none or 256 entries pointing into the block. A
// code the font lacks is skipped when measuring and drawing.
//
// Styled text: inside a displayed string a vertical bar and b, i or p
// switches to the bold, italic or plain font (the font's style fonts, or the
// font itself when it has none); a bar and c, r, l or s is consumed and
// changes nothing on screen (alignment and shadow come from the drawing
// flags); the letters are taken without regard to case. In the double-byte
// languages a lead byte and the byte after it are one character
// (text_characters.h); the string list 'in#1' of the interface names the
// language, the truncation string and the characters around which lines may
// break.
//
// Lifetimes: `font_globals` lives for the run, its string list index for a
// map. Font indexes, like every definition index, are valid for one map; the
// blocks and tables are freed at the map's end. The glyph atlas lives from
// initialize_hardware_font to dispose_hardware_font. Main thread only.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "definitions.h"
#include "text_characters.h"

constexpr tag FONT_DEFINITION_GROUP_TAG = make_tag("font");
constexpr tag BITMAP_TEXT_STRING_LIST_TAG = make_tag("in#1");

enum
{
	FONT_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_FONT_DEFINITIONS_PER_MAP = 16,
	FONT_DEFINITION_SIZE = 64,
	FONT_CHARACTER_HEADER_SIZE = 16,
	MAXIMUM_FONT_CHARACTER_DIMENSION = 1023,

	NUMBER_OF_LEAD_BYTE_CHARACTER_TABLES = 256,
	NUMBER_OF_TRAILING_CHARACTERS_PER_TABLE = 256,

	ESCAPE_CHARACTER_CODE = '|',
	FONT_CURSOR_CHARACTER_CODE = 255,
	MAXIMUM_ADJUSTED_STRING_LENGTH = 256,
	DROP_SHADOW_OFFSET = 1,

	// The built-in space of a font whose block has none.
	BUILT_IN_SPACE_WIDTH = 4
};

enum : int16_t
{
	_font_style_plain = NONE,
	_font_style_italic = 0,
	_font_style_bold,
	_font_style_condensed,
	_font_style_underlined,
	NUMBER_OF_FONT_STYLES
};

// The 'in#1' string list.
enum
{
	_string_index_language = 0,
	_string_index_truncation_string,
	_string_index_illegal_truncation_characters,
	_string_index_can_end_words, // single-byte characters after which a line may break
	_string_index_cannot_end_words, // double-byte characters after which it may not
	_string_index_cannot_begin_words, // characters that may not begin a line
	_string_index_country_code,
	NUMBER_OF_BITMAP_TEXT_STRINGS
};

// The record, as stored (big-endian on disk). The run-time slots at 56 and 60
// stay 0: the block and the lookup live in the side record.
struct font_definition
{
	uint32_t flags;
	int16_t ascending_height; // pixels above the baseline
	int16_t descending_height;
	int16_t leading_height; // extra space between lines
	int16_t leading_width; // computed at load: (ascending + descending) / 5
	int32_t number_of_characters;
	int32_t characters_offset; // where the character block lies in the tag's data
	int32_t characters_size;
	tag style_font_tags[NUMBER_OF_FONT_STYLES]; // by style; NONE for none
	int16_t unused[4];
	int16_t style_font_indexes[NUMBER_OF_FONT_STYLES]; // run time
	uint32_t characters; // run time slot, 0
	uint32_t lead_byte_character_tables; // run time slot, 0
};
static_assert(sizeof(font_definition) == FONT_DEFINITION_SIZE);

extern const byte_swap_code font_definition_byte_swapping_data[];

// One character's header inside the block (machine order once loaded).
struct font_character
{
	uint16_t character; // a byte, or lead byte x 256 + trail byte
	int16_t character_width; // the pen advance
	int16_t bitmap_width, bitmap_height; // 0-1023 each
	int16_t bitmap_origin_x; // the glyph's left edge lies this far left of the pen
	int16_t bitmap_origin_y; // the glyph's top lies this far above the baseline
	int16_t hardware_character_index; // run time, NONE at load
	int16_t pad;
	// bitmap_width x bitmap_height pixels follow, then a pad byte to even.
};
static_assert(sizeof(font_character) == FONT_CHARACTER_HEADER_SIZE);

inline const uint8_t *font_character_pixels(const font_character *character)
{
	return reinterpret_cast<const uint8_t *>(character) + FONT_CHARACTER_HEADER_SIZE;
}

typedef font_character *font_character_table[NUMBER_OF_TRAILING_CHARACTERS_PER_TABLE];

// The native side record of each font.
struct font_definition_side
{
	uint8_t *characters; // the block, characters_size bytes
	int32_t characters_size;
	font_character_table **lead_byte_character_tables; // 256 entries, each none or a table
	font_character built_in_space; // used when the block has table 0 but no space
};

struct font_global_data
{
	int16_t string_list_index; // 'in#1' for the map, NONE without one
};

extern font_global_data font_globals;

// ---------------------------------------------------------------- parsing and layout records

enum : int16_t
{
	_parsed_end_of_string = 0,
	_parsed_end_of_line,
	_parsed_end_of_word,
	_parsed_character,
	_parsed_escape_code // never returned
};

struct parse_string_state
{
	const char *string;
	int16_t string_index;
	int16_t style;
	uint32_t flags; // what c, r, l and s markup recorded (_draw_string_... flags)
	int32_t character; // the last character read
	int16_t result;
};

enum : int16_t
{
	_draw_string_center_horizontal_bit = 0,
	_draw_string_center_vertical_bit = 1,
	_draw_string_right_justified_bit = 2,
	_draw_string_bottom_justified_bit = 3,
	_draw_string_wrap_bit = 4,
	_draw_string_shadow_bit = 5,
	_draw_string_prevent_partial_vertical_clipping_bit = 6
};

enum : uint32_t
{
	_draw_string_center_horizontal_flag = 1 << _draw_string_center_horizontal_bit,
	_draw_string_center_vertical_flag = 1 << _draw_string_center_vertical_bit,
	_draw_string_right_justified_flag = 1 << _draw_string_right_justified_bit,
	_draw_string_bottom_justified_flag = 1 << _draw_string_bottom_justified_bit,
	_draw_string_wrap_flag = 1 << _draw_string_wrap_bit,
	_draw_string_shadow_flag = 1 << _draw_string_shadow_bit,
	_draw_string_prevent_partial_vertical_clipping_flag = 1 << _draw_string_prevent_partial_vertical_clipping_bit
};

enum : int16_t
{
	_wrap_string_scanning_line = 0,
	_wrap_string_end_of_line,
	_wrap_string_end_of_string
};

struct wrap_string_result
{
	int16_t style;
	int16_t line_length; // bytes of the string that form the line
	int16_t line_width; // pixels
	int16_t state;
};

enum : int16_t
{
	_draw_string_8bit = 0,
	_draw_string_16bit_555,
	_draw_string_transparency_16bit_555,
	_draw_string_16bit_565,
	_draw_string_transparency_16bit_565,
	_draw_string_32bit,
	_draw_string_transparency_32bit,
	_draw_string_hardware_frame_buffer,
	NUMBER_OF_DRAW_STRING_MODES
};

// ---------------------------------------------------------------- the hardware glyph atlas

enum
{
	MAXIMUM_HARDWARE_CHARACTERS = 256,
	HARDWARE_BITMAP_WIDTH = 256,
	HARDWARE_BITMAP_HEIGHT = 256
};

struct hardware_character
{
	uint16_t character; // 0 for a free or evicted slot
	int16_t pad;
	int16_t x0, y0; // its glyph in the atlas
};

struct hardware_font
{
	int16_t read_index, write_index; // a ring of MAXIMUM_HARDWARE_CHARACTERS slots
	int16_t x0, y0; // the next free place
	int16_t maximum_character_height; // of the current atlas row
	int16_t font_index; // the font it serves
	bitmap_data *bitmap; // 8-bit, HARDWARE_BITMAP_WIDTH x HARDWARE_BITMAP_HEIGHT
	hardware_character characters[MAXIMUM_HARDWARE_CHARACTERS];
};

extern hardware_font *global_hardware_font;

// ---------------------------------------------------------------- life cycle

void initialize_font_definitions(void);
void initialize_font_definitions_for_new_map(void);
void dispose_font_definitions_from_old_map(void);

definition_globals *get_font_definitions(void);

// Loads a font (and its style fonts) by subgroup tag; NONE on failure.
int16_t font_tag_to_font_index(tag subgroup);
// Reads the font's character block from its tag and builds the lookup (the
// preloader calls it with read_ahead). False when memory or the read fails,
// or the block is damaged (error 10).
bool load_font_character_data(int32_t tag_index, int16_t font_index, bool read_ahead);
// Takes a character block already in memory (new_pointer; the font owns it
// from now on, also on failure) and builds the lookup, as a load does after
// reading the block; for fonts made in memory. False, with error 10, when a character is
// damaged or runs past the block.
bool font_install_character_block(int16_t font_index, uint8_t *block, int32_t size);

const font_definition *get_font_definition(int16_t font_index);
// The character of a code in the font, or none.
const font_character *font_get_character(int16_t font_index, int32_t code);
// The font a style draws with: the style font when the font has one, else the font.
int16_t font_get_style_font(int16_t font_index, int16_t style);

int16_t get_font_ascending_height(int16_t font_index);
int16_t get_font_line_height(int16_t font_index); // ascending + descending
void adjust_font_line_height(int16_t font_index, int16_t delta);

// ---------------------------------------------------------------- text

// 1 when `pattern` holds the character (single- or double-byte).
bool character_in_pattern(int32_t character, const char *pattern);
// Reads one character into the state, consuming markup first.
int16_t parse_string(parse_string_state *state);
// The 'in#1' entry, or its built-in default when the map has no such list.
const char *get_bitmap_text_string(int16_t index);
// Uses these NUMBER_OF_BITMAP_TEXT_STRINGS strings (kept by the caller) in
// place of the map's 'in#1' until the map ends; none goes back to the list.
// For the tag tool, which draws without a map.
void set_bitmap_text_strings(const char *const *strings);

int16_t string_width(int16_t font_index, int16_t style, const char *text);
int16_t string_width_multiline(int16_t font_index, int16_t style, const char *text, int16_t *lines);
void wrap_string(const char *text, int16_t style, int16_t font_index, int16_t width, uint32_t flags, wrap_string_result *result);
bool find_string_wrap_point(int16_t font_index, int16_t style, const char *text, int16_t maximum_width, int16_t start_index,
	int16_t *end_index);
int16_t get_string_height(const char *text, int16_t font_index, int16_t style, int16_t width, int16_t *height); // returns *height too
void find_string_click_point(int16_t font_index, int16_t style, const char *text, int16_t x, int16_t *end_index);
void find_string_click_point_wrapped(int16_t font_index, int16_t style, const char *text, int16_t width, int16_t x, int16_t y,
	int16_t *end_index);
int16_t compute_style_at_end_of_string(const char *text, int16_t style);
bool string_starts_with_fuzzy(const char *test, const char *text);

// Draws styled text inside `bounds` (clipped by `clip` when given). With an
// origin, the first line's x and every line's y move by it, and it returns
// the pen after the last character relative to the first line's start.
void draw_string(bitmap_data *destination, point2d *origin, const rectangle2d *bounds, const rectangle2d *clip, int16_t font_index,
	int16_t style, const rgb_color *color, const char *text, uint32_t flags, uint16_t transparency);

// The cleared 256 x 256 8-bit atlas made for `font_index`, none when it cannot be made.
bitmap_data *initialize_hardware_font(int16_t font_index);
void dispose_hardware_font(void);
// The atlas when it changed since the last call (clearing the mark), else none.
bitmap_data *hardware_font_changed(void);
bool get_hardware_font_character_origin(int32_t character, int16_t *x, int16_t *y);

int32_t get_application_country_code(void);
const char *get_check_mark_string(void);
