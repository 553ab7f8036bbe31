// The player's help text is another program's output: any bytes (lines
// longer than 255 characters, no newline, zero bytes) must be read without
// reading past them, an option must be found only where its name stands,
// and one named on a line of its own after them is always found.
//
//   input: the help text
#include <cstdint>
#include <string>

#include "cutscenes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1 << 20)) return 0;
	const std::string text(reinterpret_cast<const char *>(data), size);
	ffplay_options options = {};
	parse_ffplay_help(text.data(), text.size(), &options);
	if (options.autoexit && text.find("-autoexit") == std::string::npos) __builtin_trap();
	if (options.exitonkeydown && text.find("-exitonkeydown") == std::string::npos) __builtin_trap();
	if (options.exitonmousedown && text.find("-exitonmousedown") == std::string::npos) __builtin_trap();

	const std::string more = text + "\n-exitonmousedown\n";
	ffplay_options after = {};
	parse_ffplay_help(more.data(), more.size(), &after);
	if (!after.exitonmousedown || (options.autoexit && !after.autoexit)) __builtin_trap();
	return 0;
}
