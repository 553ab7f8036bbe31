// text_format: text from data that the program prints, and web addresses it
// hands to the desktop.
//
// Strings lists are data, and plugins bring their own: a string used as a
// printf format must never decide what the call reads. format_checked_string
// treats the string as a format only when its conversions are exactly the
// arguments the call names, kind by kind and in order; anything else is
// logged and shown as it stands, without substitutions.
//
// open_web_address starts "xdg-open" with the address as its one argument
// (no shell reads it), and only for "http://" and "https://" addresses free
// of spaces and control characters; a thread reaps the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct format_argument
{
	enum kind_type : uint8_t { integer, real, text } kind;
	int64_t integer_value;
	double real_value;
	const char *text_value;
};

inline format_argument format_integer(int64_t value) { return {format_argument::integer, value, 0.0, nullptr}; }
inline format_argument format_real(double value) { return {format_argument::real, 0, value, nullptr}; }
inline format_argument format_text(const char *value) { return {format_argument::text, 0, 0.0, value ? value : ""}; }

// Conversions: d i u x X c (integers, with the length modifiers h hh l ll),
// f e g E G (reals), s (text); flags "-+ #0", width and precision digits;
// "%%". True when the format was used; false when it was shown as it stands
// (logged once a call). The output is always terminated, cut to `size`.
bool format_checked_string(char *output, size_t size, const char *format, const format_argument *arguments, int32_t argument_count);
inline bool format_checked_string(char *output, size_t size, const char *format, std::initializer_list<format_argument> arguments)
{
	return format_checked_string(output, size, format, arguments.begin(), int32_t(arguments.size()));
}
// Whether `format` takes exactly these kinds of arguments.
bool format_matches_arguments(const char *format, const format_argument *arguments, int32_t argument_count);

// "http://" or "https://" followed by at least one character, none of them a
// space, a control character or DEL.
bool web_address_is_openable(const char *address);
// Starts the opener (`opener` null: "xdg-open", looked up on PATH) with the
// address as its one argument; false for an address that is refused or an
// opener that cannot start.
bool open_web_address(const char *address, const char *opener = nullptr);
// application/x-www-form-urlencoded: letters, digits and "-._~" stay, a space
// becomes '+', every other byte %XX. Cut to `size` at a whole escape.
void url_encode_form_field(char *output, size_t size, const char *text);
