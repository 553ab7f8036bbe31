// Encoded plugin lists arrive from films and peers: decoding any bytes must
// stay inside the buffer and never write past the error text's room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The bytes exactly as given, so that reading one past them is caught.
	std::vector<uint8_t> buffer(data, data + size);
	int16_t plugin_indexes[MAXIMUM_ENCODED_PLUGINS];
	int16_t plugin_count = 0;
	char error[64];
	memset(error, 0, sizeof(error));
	tag_file_plugins_decode(plugin_indexes, &plugin_count, buffer.data(), int32_t(buffer.size()), error, sizeof(error));
	if (plugin_count < 0 || plugin_count > MAXIMUM_ENCODED_PLUGINS || strnlen(error, sizeof(error)) >= sizeof(error)) __builtin_trap();

	missing_plugin_info missing[4];
	int32_t count = tag_file_plugins_decode_missing(buffer.data(), int32_t(buffer.size()), missing, 4);
	if (count < 0 || count > 4) __builtin_trap();
	return 0;
}
