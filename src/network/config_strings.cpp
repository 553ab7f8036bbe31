// config_strings: reading and writing the tokens of a configuration text.
//
// Nothing here writes past the caller's capacity: a token is built apart,
// the whole result measured, and the string changed only when it fits.
#include "config_strings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The start of the value of `key`, or nullptr.
const char *find_token_value(const char *string, const char *key)
{
	const size_t key_length = strlen(key);
	// An empty key would otherwise match a token that starts with '='.
	if (key_length == 0) return nullptr;
	const char *token = string;
	for (;;)
	{
		// The '=' must follow the key directly, so "mode" does not match "modem=1". The character
		// after the key is read only once the key has matched, which keeps the read inside the
		// string.
		if (strncmp(token, key, key_length) == 0 && token[key_length] == '=') return token + key_length + 1;
		const char *tab = strchr(token, '\t');
		if (!tab) return nullptr;
		token = tab + 1;
	}
}

bool is_control_character(unsigned char c)
{
	return c < 0x20 || c == 0x7f;
}

// The text of a value, or false when the value is refused.
bool format_value(int16_t kind, const void *value, int32_t value_length, std::string *text)
{
	switch (kind)
	{
	case _token_string:
	{
		if (!value) return false;
		const char *characters = static_cast<const char *>(value);
		// A tab inside the value would end it early and start another token for every later
		// reader, so one control character refuses the whole text.
		for (const char *c = characters; *c; ++c)
			if (is_control_character((unsigned char)*c)) return false;
		*text = characters;
		return true;
	}
	case _token_decimal:
	{
		if (!value) return false;
		int32_t number;
		// The caller's pointer is untyped; copying the bytes out places no alignment demand on it.
		memcpy(&number, value, sizeof(number));
		char digits[16];
		snprintf(digits, sizeof(digits), "%" PRId32, number);
		*text = digits;
		return true;
	}
	case _token_boolean:
	{
		if (!value) return false;
		bool flag;
		memcpy(&flag, value, sizeof(flag));
		*text = flag ? "true" : "false";
		return true;
	}
	case _token_hexadecimal:
	{
		// A null value passes only with a length of zero, which gives an empty value text.
		if (value_length < 0 || value_length > MAXIMUM_HEXADECIMAL_TOKEN_BYTES || (!value && value_length > 0)) return false;
		text->assign(size_t(value_length) * 2, '0');
		if (value_length > 0) hex_to_ascii(static_cast<const uint8_t *>(value), value_length, text->data());
		return true;
	}
	}
	return false;
}

// An optional "-" and digits only, within 32 bits.
bool read_decimal(const char *text, int32_t length, int32_t *result)
{
	int32_t index = 0;
	const bool negative = length > 0 && text[0] == '-';
	if (negative) index = 1;
	// This refuses both an empty value and a lone "-".
	if (index >= length) return false;
	int64_t value = 0;
	for (; index < length; ++index)
	{
		const char c = text[index];
		if (c < '0' || c > '9') return false;
		value = value * 10 + (c - '0');
		// Testing after each digit keeps the 64-bit sum from overflowing, however long the text
		// is. A negative number may reach 2147483648 before its sign is applied, a positive one
		// 4294967295.
		if (value > (negative ? int64_t(1) << 31 : UINT32_MAX)) return false;
	}
	// The low 32 bits are then kept as a signed number, so "4294967295" is stored as -1 and "-1"
	// gives the same result.
	if (negative) value = -value;
	*result = int32_t(uint32_t(int64_t(value) & 0xffffffff));
	return true;
}

int hex_digit_value(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	// Lower-case letters fall through to -1, matching the upper-case digits hex_to_ascii writes.
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

} // namespace

bool put_token(char *string, int32_t capacity, const char *key, int16_t kind, const void *value, int32_t value_length)
{
	if (!string || !key || capacity <= 0) return false;
	std::string text;
	if (!format_value(kind, value, value_length, &text)) return false;

	const size_t length = strnlen(string, size_t(capacity));
	if (length >= size_t(capacity)) return false; // not a zero-ended string of that capacity
	std::string result;
	if (const char *old_value = find_token_value(string, key))
	{
		const size_t value_start = size_t(old_value - string);
		// Only the old value is cut out. In "mode=1\tversion=256", replacing the value of mode
		// with 10 keeps the first 5 characters, adds "10" and resumes at offset 6, the tab.
		const size_t value_end = value_start + size_t(strlen_tab(old_value));
		result.assign(string, value_start);
		result += text;
		result.append(string + value_end, length - value_end);
	}
	else
	{
		result.assign(string, length);
		if (length > 0) result += '\t';
		result += key;
		result += '=';
		result += text;
	}
	// The extra byte is the closing zero: a capacity of 16 takes at most 15 characters. Nothing
	// has been written to the caller's string before this test.
	if (result.size() + 1 > size_t(capacity)) return false;
	memcpy(string, result.c_str(), result.size() + 1);
	return true;
}

bool get_token(const char *string, const char *key, int16_t kind, void *destination, int32_t *room)
{
	if (!string || !key || !destination || !room) return false;
	const char *value = find_token_value(string, key);
	if (!value) return false;
	const int32_t length = strlen_tab(value);
	switch (kind)
	{
	case _token_string:
		// Equality is refused too because the zero needs a byte: 31 characters need a room of 32.
		if (length >= *room) return false;
		memcpy(destination, value, size_t(length));
		static_cast<char *>(destination)[length] = 0;
		*room = length + 1;
		return true;
	case _token_decimal:
	{
		int32_t number;
		if (*room < 4 || !read_decimal(value, length, &number)) return false;
		memcpy(destination, &number, sizeof(number));
		*room = 4;
		return true;
	}
	case _token_boolean:
	{
		if (*room < 1) return false;
		// An empty value, or one with another first letter, reads as false and still counts as a
		// success.
		const bool flag = length > 0 && value[0] == 't';
		memcpy(destination, &flag, sizeof(flag));
		*room = 1;
		return true;
	}
	case _token_hexadecimal:
	{
		if (length % 2 != 0 || length / 2 > MAXIMUM_HEXADECIMAL_TOKEN_BYTES || length / 2 > *room) return false;
		// The digits are decoded here first because ascii_to_hex stores pairs as it goes; a bad
		// digit late in the text would otherwise leave the destination half overwritten.
		uint8_t bytes[MAXIMUM_HEXADECIMAL_TOKEN_BYTES];
		if (!ascii_to_hex(value, length, bytes)) return false;
		memcpy(destination, bytes, size_t(length / 2));
		*room = length / 2;
		return true;
	}
	}
	return false;
}

void hex_to_ascii(const uint8_t *bytes, int32_t count, char *text)
{
	static const char digits[] = "0123456789ABCDEF";
	for (int32_t index = 0; index < count; ++index)
	{
		// The high nibble comes first, so 0x3F becomes "3F".
		text[2 * index] = digits[bytes[index] >> 4];
		text[2 * index + 1] = digits[bytes[index] & 0xf];
	}
}

bool ascii_to_hex(const char *text, int32_t digit_count, uint8_t *bytes)
{
	if (digit_count < 0 || digit_count % 2 != 0) return false;
	for (int32_t index = 0; index < digit_count; index += 2)
	{
		const int high = hex_digit_value(text[index]);
		const int low = hex_digit_value(text[index + 1]);
		if (high < 0 || low < 0) return false;
		bytes[index / 2] = uint8_t((high << 4) | low);
	}
	return true;
}

int32_t atol_tab(const char *text)
{
	// Unsigned arithmetic makes the wrap on long numbers well defined. A minus sign is skipped
	// like any other non-digit, so "-12" gives 12.
	uint32_t value = 0;
	for (; *text && *text != '\t'; ++text)
		if (*text >= '0' && *text <= '9') value = value * 10 + uint32_t(*text - '0');
	return int32_t(value);
}

int32_t strlen_tab(const char *text)
{
	int32_t length = 0;
	while (text[length] && text[length] != '\t') ++length;
	return length;
}

bool replace_keyword(char *configuration_string, const char *keyword, const char *data)
{
	if (!configuration_string || !keyword || !data) return false;
	// The value is checked as every written string token is.
	char replacement[MAXIMUM_CONFIGURATION_STRING_LENGTH + 1] = "";
	// Writing into an empty buffer yields exactly keyword=data, with put_token's refusals applied
	// before the configuration is looked at.
	if (!put_token(replacement, sizeof(replacement), keyword, _token_string, data, 0)) return false;
	const std::string original(configuration_string, strnlen(configuration_string, MAXIMUM_CONFIGURATION_STRING_LENGTH + 1));
	const size_t keyword_length = strlen(keyword);
	std::string result;
	bool first = true;
	size_t start = 0;
	// After the last token start becomes size + 1, which ends the loop. An empty string still
	// makes one pass, with an empty token.
	while (start <= original.size())
	{
		size_t end = original.find('\t', start);
		if (end == std::string::npos) end = original.size();
		const std::string token = original.substr(start, end - start);
		// Dropping empty tokens is what collapses doubled tabs and removes leading and trailing
		// ones.
		if (!token.empty())
		{
			if (!first) result += '\t';
			// The comparison covers only the keyword's own length, so the keyword "IP" would turn
			// both an "IPaddr=" and an "IPport=" token into the same "IP=" token.
			result += token.compare(0, keyword_length, keyword) == 0 ? std::string(replacement) : token;
			first = false;
		}
		start = end + 1;
	}
	if (result.size() > MAXIMUM_CONFIGURATION_STRING_LENGTH) return false;
	memcpy(configuration_string, result.c_str(), result.size() + 1);
	return true;
}
