// Configuration strings come from dialogs, preferences and the lobby: reading
// any text must stay inside it, and a value read back must write again
// without passing the capacity, reading back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config_strings.h"

namespace
{

const char *const keys[] = {"type", "version", "gameID", "gameName", "mode", "IPaddr", "IPport", "h", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2) return 0;
	const int capacity = 1 + data[0];
	const char *key = keys[data[1] % (sizeof(keys) / sizeof(keys[0]))];
	// The text exactly as given, zero-ended, so reading past it is caught.
	std::vector<char> text(data + 2, data + size);
	text.push_back(0);

	for (int16_t kind = 0; kind < NUMBER_OF_TOKEN_KINDS; ++kind)
	{
		uint8_t value[300];
		int32_t room = kind == _token_decimal ? 4 : int32_t(sizeof(value));
		if (!get_token(text.data(), key, kind, value, &room)) continue;
		if (room < 0 || room > int32_t(sizeof(value))) __builtin_trap();

		// Put it into a string of the fuzzer's capacity, guarded on both sides.
		std::vector<char> guarded(size_t(capacity) + 64, '\x5a');
		char *string = guarded.data() + 32;
		const size_t prefix = std::min(size_t(capacity - 1), strnlen(text.data(), 20));
		memcpy(string, text.data(), prefix);
		string[prefix] = 0;
		const std::string before(string);
		const bool written = put_token(string, capacity, key, kind, value, room);
		for (int index = 0; index < 32; ++index)
			if (guarded[size_t(index)] != '\x5a' || guarded[size_t(capacity) + 32 + size_t(index)] != '\x5a') __builtin_trap();
		if (strnlen(string, size_t(capacity)) >= size_t(capacity)) __builtin_trap();
		if (!written)
		{
			if (before != string) __builtin_trap();
			continue;
		}
		uint8_t again[300];
		int32_t again_room = kind == _token_decimal ? 4 : int32_t(sizeof(again));
		// A prefix holding a tab may hide the key behind an earlier token of the same name.
		if (get_token(string, key, kind, again, &again_room) && kind != _token_boolean && before.find(key) == std::string::npos)
			if (again_room != room || memcmp(again, value, size_t(room)) != 0) __builtin_trap();
	}
	return 0;
}
