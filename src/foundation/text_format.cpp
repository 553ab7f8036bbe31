// text_format: checked formats from data, and web addresses for the desktop.
//
// A format is walked once to list its conversions; only when their kinds are
// the call's arguments is it printed, conversion by conversion, each through
// snprintf with a spec rebuilt from the parsed flags, width and precision (so
// the data's length modifiers never reach the C library).
#include "text_format.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "errors.h"

// Prints formats that come from data after checking them against the caller's arguments, and
// prepares or opens web addresses. Both format passes use parse_conversion, so what
// format_matches_arguments accepts is exactly what format_checked_string can print. An address is
// checked first, then given to a child process that inherits this program's environment, and a
// detached thread waits for its end. The functions share no state of their own.
extern char **environ;

namespace {

struct conversion_spec
{
	// Both point into the caller's format; `end` is one past the conversion letter.
	const char *start, *end; // the whole conversion
	// Room for the five distinct flags and a terminating zero.
	char flags[6];
	int width, precision; // -1 none
	char conversion;      // 0 for "%%"
};

// One conversion at `cursor` (a '%'); false for one that is not understood.
bool parse_conversion(const char *cursor, conversion_spec *spec)
{
	spec->start = cursor++;
	spec->width = spec->precision = -1;
	int flag_count = 0;
	// Only a directly doubled sign is a literal percent; "%5%" goes on and fails at the conversion
	// letter.
	if (*cursor == '%')
	{
		spec->conversion = 0;
		spec->end = cursor + 1;
		spec->flags[0] = 0;
		return true;
	}
	// strchr also finds the terminating zero, so the end of the text must be tested first. Flags
	// after the fifth are passed over.
	while (*cursor && strchr("-+ #0", *cursor))
	{
		if (flag_count < 5) spec->flags[flag_count++] = *cursor;
		++cursor;
	}
	spec->flags[flag_count] = 0;
	// A leading 0 was already taken as a flag, so "%08d" has the flag 0 and width 8. A "*" is no
	// digit and fails below, so a width never uses up an argument.
	for (int digits = 0; isdigit(uint8_t(*cursor)); ++digits, ++cursor)
	{
		if (digits >= 3) return false; // widths beyond 999 are not text
		spec->width = (spec->width < 0 ? 0 : spec->width * 10) + (*cursor - '0');
	}
	if (*cursor == '.')
	{
		++cursor;
		// A full stop without digits means precision 0, as in printf.
		spec->precision = 0;
		for (int digits = 0; isdigit(uint8_t(*cursor)); ++digits, ++cursor)
		{
			if (digits >= 2) return false;
			spec->precision = spec->precision * 10 + (*cursor - '0');
		}
	}
	for (int modifiers = 0; *cursor == 'h' || *cursor == 'l'; ++modifiers, ++cursor)
	{
		if (modifiers >= 2) return false;
	}
	if (!*cursor || !strchr("diuxXcfeEgGs", *cursor)) return false;
	spec->conversion = *cursor;
	spec->end = cursor + 1;
	return true;
}

// Expects a letter that parse_conversion accepted. The 0 of "%%" would match strchr's terminator
// and count as an integer, so callers handle it first.
format_argument::kind_type kind_of(char conversion)
{
	if (strchr("diuxXc", conversion)) return format_argument::integer;
	if (strchr("feEgG", conversion)) return format_argument::real;
	return format_argument::text;
}

// `size` must be at least 1, or size - 1 wraps around.
void copy_cut(char *output, size_t size, const char *text)
{
	size_t length = strlen(text);
	if (length >= size) length = size - 1;
	memcpy(output, text, length);
	output[length] = 0;
}

} // namespace

bool format_matches_arguments(const char *format, const format_argument *arguments, int32_t argument_count)
{
	if (!format) return argument_count == 0;
	int32_t used = 0;
	for (const char *cursor = format; *cursor;)
	{
		if (*cursor != '%')
		{
			++cursor;
			continue;
		}
		conversion_spec spec;
		if (!parse_conversion(cursor, &spec)) return false;
		cursor = spec.end;
		if (spec.conversion == 0) continue;
		// The count is tested before the argument is read. "%d of %s" passes with an integer and a
		// text, and fails with the two swapped.
		if (used >= argument_count || arguments[used].kind != kind_of(spec.conversion)) return false;
		++used;
	}
	// Arguments left over are a mismatch too.
	return used == argument_count;
}

bool format_checked_string(char *output, size_t size, const char *format, const format_argument *arguments, int32_t argument_count)
{
	if (!output || size == 0) return false;
	if (!format) format = "";
	if (!format_matches_arguments(format, arguments, argument_count))
	{
		log_message(VAEL_HERE, "the text \"%.80s\" does not take the %d value(s) given: shown as it stands", format, int(argument_count));
		copy_cut(output, size, format);
		return false;
	}
	std::string result;
	int32_t next = 0;
	for (const char *cursor = format; *cursor;)
	{
		if (*cursor != '%')
		{
			result.push_back(*cursor++);
			continue;
		}
		conversion_spec spec;
		// The result can be ignored because the check above has already parsed this same text.
		parse_conversion(cursor, &spec);
		cursor = spec.end;
		if (spec.conversion == 0)
		{
			result.push_back('%');
			continue;
		}
		// The longest spec has 15 characters: the sign, five flags, three width digits, a full
		// stop, two precision digits, "ll" and the letter. A piece is cut at 1099 characters,
		// which only a long text can reach.
		char piece_format[32], piece[1100];
		std::string spec_text = std::string("%") + spec.flags;
		if (spec.width >= 0) spec_text += std::to_string(spec.width);
		if (spec.precision >= 0) spec_text += "." + std::to_string(spec.precision);
		const format_argument &argument = arguments[next++];
		switch (kind_of(spec.conversion))
		{
			case format_argument::integer:
				// "ll" matches the long long passed below, whatever modifier the data had: "%hd"
				// prints 70000 in full, and "%u" prints -1 as the 64-bit value
				// 18446744073709551615.
				snprintf(piece_format, sizeof(piece_format), "%sll%c", spec_text.c_str(), spec.conversion == 'c' ? 'd' : spec.conversion);
				if (spec.conversion == 'c')
				{
					// Replaces the format just built, since %c takes an int. Only the low byte is
					// kept: 321 prints as "A" (65).
					snprintf(piece_format, sizeof(piece_format), "%sc", spec_text.c_str());
					snprintf(piece, sizeof(piece), piece_format, int(uint8_t(argument.integer_value)));
				}
				else snprintf(piece, sizeof(piece), piece_format, (long long)argument.integer_value);
				break;
			case format_argument::real:
				snprintf(piece_format, sizeof(piece_format), "%s%c", spec_text.c_str(), spec.conversion);
				snprintf(piece, sizeof(piece), piece_format, argument.real_value);
				break;
			case format_argument::text:
				snprintf(piece_format, sizeof(piece_format), "%ss", spec_text.c_str());
				snprintf(piece, sizeof(piece), piece_format, argument.text_value ? argument.text_value : "");
				break;
		}
		result += piece;
	}
	copy_cut(output, size, result.c_str());
	return true;
}

bool web_address_is_openable(const char *address)
{
	if (!address) return false;
	size_t prefix;
	if (strncmp(address, "http://", 7) == 0) prefix = 7;
	else if (strncmp(address, "https://", 8) == 0) prefix = 8;
	else return false;
	if (!address[prefix]) return false;
	for (const char *c = address; *c; ++c)
	{
		// Without the cast, bytes from 0x80 up would be negative where char is signed and would be
		// refused as control characters.
		uint8_t byte = uint8_t(*c);
		if (byte <= ' ' || byte == 0x7F) return false;
	}
	return true;
}

// True means that the opener was started, not that it showed the address.
bool open_web_address(const char *address, const char *opener)
{
	if (!web_address_is_openable(address))
	{
		log_message(VAEL_HERE, "refused to open the address \"%.80s\"", address ? address : "");
		return false;
	}
	// argv needs writable strings, hence the copies.
	std::string program = opener ? opener : "xdg-open", argument = address;
	char *argv[] = {program.data(), argument.data(), nullptr};
	pid_t child = 0;
	// posix_spawnp returns the error number itself instead of setting errno.
	int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
	if (error != 0)
	{
		log_message(VAEL_HERE, "could not start %s: %s", program.c_str(), strerror(error));
		return false;
	}
	// `child` is captured by value because this function returns while the thread may still be
	// waiting. Without the wait, the ended child would stay a zombie; a wait broken by a signal is
	// repeated.
	std::thread([child] {
		int status = 0;
		while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
	}).detach();
	return true;
}

void url_encode_form_field(char *output, size_t size, const char *text)
{
	if (!output || size == 0) return;
	size_t length = 0;
	for (const uint8_t *c = reinterpret_cast<const uint8_t *>(text ? text : ""); *c; ++c)
	{
		char piece[4];
		if (isalnum(*c) || strchr("-._~", *c)) piece[0] = char(*c), piece[1] = 0;
		else if (*c == ' ') piece[0] = '+', piece[1] = 0;
		else snprintf(piece, sizeof(piece), "%%%02X", *c);
		size_t n = strlen(piece);
		// ">=" keeps a byte for the terminating zero. With size 5, "a b&" gives "a+b": the three
		// bytes of "%26" would make 6, and output stops there.
		if (length + n >= size) break;
		memcpy(output + length, piece, n);
		length += n;
	}
	output[length] = 0;
}
