// config_strings: the text form of a protocol configuration.
//
// A configuration travels between the dialogs, the module manager and the
// TCP/IP module as one zero-ended text of key=value tokens separated by
// single tabs ("type=1231971700\tversion=256\t..."). A writer puts no tab
// before the first token or after the last; a reader finds a key only at the
// start of the text or right after a tab, exactly and case-sensitively, and
// its value runs to the next tab or the end.
//
// Value kinds (the `kind` argument):
// - _token_string: the characters as they are. A written string holding a
//   tab or another control character is refused, so no value can smuggle in
//   a token of its own ("name\tIPaddr=...").
// - _token_decimal: a 32-bit value written signed ("%ld" form); read as an
//   optional "-" and digits only, within -2^31 .. 2^32-1, else refused.
// - _token_boolean: "true" or "false"; read as true when it begins with 't'.
// - _token_hexadecimal: two upper-case digits per byte, high nibble first,
//   at most 128 bytes; an odd count or a digit outside 0-9, A-F is refused.
#pragma once

#include <cstdint>

enum : int16_t
{
	_token_string = 0,
	_token_decimal,
	_token_boolean,
	_token_hexadecimal,
	NUMBER_OF_TOKEN_KINDS
};

enum
{
	MAXIMUM_HEXADECIMAL_TOKEN_BYTES = 128
};

// Writes key=value into `string` (capacity bytes with its zero): an existing
// token of that key has its value replaced in place, else the token is
// appended (after a tab unless the string is empty). The value is a
// zero-ended text (string, `value_length` ignored), an int32_t (decimal), a
// bool (boolean) or `value_length` bytes (hexadecimal). False, with the
// string unchanged, when the result would not fit, the value is refused or
// the kind is unknown.
bool put_token(char *string, int32_t capacity, const char *key, int16_t kind, const void *value, int32_t value_length);

// Finds `key` and converts its value into `destination`. `room` holds the
// destination's size on entry and the bytes stored on return: a string with
// its zero (it must be shorter than the room), 4 for a decimal (int32_t), 1
// for a boolean (bool), the byte count for hexadecimal. False when the key
// is absent or the value does not convert or fit.
bool get_token(const char *string, const char *key, int16_t kind, void *destination, int32_t *room);

// Two upper-case digits per byte into `text` (2 × count characters, no zero).
void hex_to_ascii(const uint8_t *bytes, int32_t count, char *text);
// `digit_count` digits into digit_count / 2 bytes; false for an odd count or
// a digit outside 0-9, A-F.
bool ascii_to_hex(const char *text, int32_t digit_count, uint8_t *bytes);
// The decimal digits of a text up to its first tab or end, other characters
// skipped, accumulated with wrap.
int32_t atol_tab(const char *text);
// The characters before the first tab or the end.
int32_t strlen_tab(const char *text);

enum
{
	MAXIMUM_CONFIGURATION_STRING_LENGTH = 1023
};

// Rewrites a configuration string of at most 1023 characters in place: every
// tab-separated token beginning with `keyword` becomes keyword=data, the
// others keep their place; single tabs between tokens, none after the last.
// False, with the string unchanged, when `data` is refused as a string
// token (a tab or a control character) or the result would not fit.
bool replace_keyword(char *configuration_string, const char *keyword, const char *data);
