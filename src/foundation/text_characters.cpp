// text_characters: see text_characters.h.
//
// The pair rule depends only on the two bytes and the current language, so
// walking backwards has to start from the beginning of the text: a trail
// byte can look like a lead byte.
#include "text_characters.h"

#include <cstring>

#include "errors.h"

text_characters_global_data text_characters_globals = {_language_roman};

void text_characters_set_language(int16_t language)
{
	if (language < 0) language = 0;
	if (language >= NUMBER_OF_LANGUAGES) language = NUMBER_OF_LANGUAGES - 1;
	text_characters_globals.language = language;
}

int16_t text_characters_get_language(void)
{
	return text_characters_globals.language;
}

static bool in_range(unsigned value, unsigned low, unsigned high)
{
	return value >= low && value <= high;
}

bool double_byte_character(const char *text)
{
	unsigned b1 = uint8_t(text[0]);
	if (b1 == 0) return false;
	unsigned b2 = uint8_t(text[1]);

	if (b1 == '|')
	{
		// A style code; setting bit 5 lower-cases a letter and maps no other
		// byte onto these letters.
		switch (b2 | 0x20)
		{
		case 'b': case 'c': case 'i': case 'l': case 'p': case 'r': case 's':
			return true;
		default:
			return false;
		}
	}

	switch (text_characters_globals.language)
	{
	case _language_japanese:
		return (in_range(b1, 129, 159) || in_range(b1, 224, 254)) && in_range(b2, 64, 252) && b2 != 127;
	case _language_simple_chinese:
		return in_range(b1, 161, 254) && in_range(b2, 161, 254);
	case _language_traditional_chinese:
		return in_range(b1, 129, 254) && (in_range(b2, 161, 254) || in_range(b2, 64, 126));
	case _language_korean_wansung:
		return in_range(b1, 129, 254) && (in_range(b2, 65, 90) || in_range(b2, 97, 122) || in_range(b2, 129, 254));
	case _language_korean_johab:
		return (in_range(b1, 132, 211) || in_range(b1, 216, 222) || in_range(b1, 224, 249))
			&& (in_range(b2, 129, 254) || in_range(b2, 65, 126));
	default:
		return false;
	}
}

int32_t get_next_character(const char *text, int32_t *index)
{
	int32_t length = int32_t(strlen(text));
	if (*index < 0 || *index > length)
	{
		log_message(VAEL_HERE, "#%d is out of range in string @%p", int(*index), (const void *)text);
		return 0;
	}

	const char *here = text + *index;
	if (double_byte_character(here))
	{
		*index += 2;
		return int32_t(uint8_t(here[0])) * 256 + int32_t(uint8_t(here[1]));
	}
	*index += 1;
	return uint8_t(here[0]);
}

int32_t get_previous_character(const char *text, int32_t *index)
{
	int32_t length = int32_t(strlen(text));
	if (*index < 0 || *index > length)
	{
		log_message(VAEL_HERE, "#%d is out of range in string @%p", int(*index), (const void *)text);
		return 0;
	}

	int32_t position = 0;
	while (position < *index)
	{
		int32_t start = position;
		int32_t character = get_next_character(text, &position);
		if (position == *index)
		{
			*index = start;
			return character;
		}
	}
	log_message(VAEL_HERE, "index #%d is inbetween characters in string %p", int(*index), (const void *)text);
	return 0;
}
