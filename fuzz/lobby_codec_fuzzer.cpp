// Encoded lobby bodies of any size and content: decoding stays inside the
// body and either refuses it (zeroed) or yields 24 bytes fewer, and every
// body encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "metaserver_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < METASERVER_KEY_SIZE + 8 || size > MAXIMUM_METASERVER_PACKET_SIZE) return 0;
	const uint8_t *key = data;
	uint32_t w1, w2;
	memcpy(&w1, data + 8, 4);
	memcpy(&w2, data + 12, 4);
	const uint8_t *body = data + 16;
	const int32_t length = int32_t(size - 16);

	std::vector<uint8_t> decoded(body, body + length);
	const int32_t result = decodeData(decoded.data(), length, key);
	if (result != -1 && result != length - ENCODING_OVERHEAD) __builtin_trap();
	if (result == -1 && length >= ENCODING_OVERHEAD)
		for (uint8_t byte : decoded)
			if (byte) __builtin_trap();

	std::vector<uint8_t> round(body, body + length);
	round.resize(size_t(length) + ENCODING_OVERHEAD);
	if (encode_data_with_words(round.data(), length, key, w1, w2) != length + ENCODING_OVERHEAD) __builtin_trap();
	if (decodeData(round.data(), length + ENCODING_OVERHEAD, key) != length) __builtin_trap();
	if (memcmp(round.data(), body, size_t(length)) != 0) __builtin_trap();
	return 0;
}
