// The quiltr1 decoder on arbitrary streams: it must refuse what it cannot
// decode without reading past the stream, and what it accepts must survive
// a round trip through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cseries.h"
#include "quiltr1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20)) return 0;
	// An exact-size copy, so that any read past the end is caught.
	uint8_t *stream = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size) memcpy(stream, data, size);
	uint8_t *pixels = nullptr;
	int32_t width = 0, height = 0;
	if (quiltr1_decode(&pixels, &width, &height, stream, int32_t(size)) && int64_t(width) * height <= 4096)
	{
		uint8_t *encoded = nullptr;
		int32_t length = 0;
		if (!quiltr1_encode(pixels, width, height, &encoded, &length)) abort();
		uint8_t *again = nullptr;
		int32_t w2 = 0, h2 = 0;
		if (!quiltr1_decode(&again, &w2, &h2, encoded, length)) abort();
		if (w2 != width || h2 != height || memcmp(again, pixels, size_t(width) * size_t(height) * 3) != 0) abort();
		dispose_pointer(again);
		dispose_pointer(encoded);
	}
	dispose_pointer(pixels);
	free(stream);
	return 0;
}
