// text_characters: what one character of a text is.
//
// Text is bytes; in the double-byte languages a lead byte of the language's
// set and the byte that follows it form one character, and a style code (a
// vertical bar and one of b c i l p r s) also counts as one two-byte
// character. Names and paths are walked with get_next_character and
// get_previous_character so that the second byte of a pair is never taken
// for a "/", a "." or a forbidden name character.
//
// Owns `text_characters_globals`: the current language, for the run, roman
// until the interface's string list names another (the font module sets it
// when a map starts). Main thread only.
#pragma once

#include <cstdint>

enum : int16_t
{
	_language_roman = 0,
	_language_japanese,
	_language_simple_chinese,
	_language_traditional_chinese,
	_language_korean_wansung,
	_language_korean_johab,
	NUMBER_OF_LANGUAGES
};

struct text_characters_global_data
{
	int16_t language; // for the run; one of the languages above
};

extern text_characters_global_data text_characters_globals;

// A language outside 0..NUMBER_OF_LANGUAGES-1 is clamped into it.
void text_characters_set_language(int16_t language);
int16_t text_characters_get_language(void);

// True when the two bytes at `text` form one character. Reads the second
// byte only when the first is not the terminating zero.
bool double_byte_character(const char *text);

// The character at `*index` (lead byte x 256 + trail byte for a pair, else
// the byte; 0 at the terminating zero) and moves `*index` past it. An index
// outside 0..strlen(text) is reported and gives 0 with the index unchanged.
int32_t get_next_character(const char *text, int32_t *index);

// The character that ends at `*index` and moves `*index` to its start. An
// index outside 0..strlen(text), or one where no character ends (0, or
// inside a pair), is reported and gives 0 with the index unchanged.
int32_t get_previous_character(const char *text, int32_t *index);
