// quiltr1: the lossless codec for 24-bit images (detail textures).
//
// An image is decorrelated between its channels (one base channel, the
// other two as differences from it) and between neighbouring pixels (a fixed
// predictor); every prediction error is zig-zag mapped to a byte and
// Rice-coded with a parameter chosen per 8 x 8 block and output channel. The
// encoder tries the three base channels and keeps the shortest stream.
//
// Stream: 32-bit words, bits filled from the most significant bit of word 0
// down. Words are stored least significant byte first, and always read and
// written byte by byte, whatever the machine. Header: width (12 bits),
// height (12), base channel (2), then 9 bits per block (three 3-bit
// parameters), then the residuals, then zero bits to the end of the word and
// one zero word.
//
// The decoder is told the stream's length and refuses a stream that would
// be read past its end, that is longer than its contents, or whose values
// cannot come from the encoder. No state is kept between calls.
#pragma once

#include <cstdint>
#include <cstdio>

enum
{
	QUILTR1_MAXIMUM_DIMENSION = 4095,
	QUILTR1_BLOCK_SIZE = 8,
	QUILTR1_NUMBER_OF_BASE_CHANNELS = 3,
	QUILTR1_HEADER_BITS = 26,
	QUILTR1_BITS_PER_BLOCK = 9
};

// Encodes width x height pixels of three bytes (c0, c1, c2), rows top to
// bottom. On success *compressed_data is a new block (new_pointer; the caller
// frees it with dispose_pointer) of which *compressed_length bytes are used.
// Refuses (false) a width or height outside 1-4095 or a failed allocation.
bool quiltr1_encode(const uint8_t *pixels24, int32_t width, int32_t height,
	uint8_t **compressed_data, int32_t *compressed_length);

// Decodes a stream of compressed_length bytes. On success *pixels24 is a new
// block of width x height x 3 bytes owned by the caller. Refuses (false) a
// truncated, oversized or malformed stream without reading past its end.
bool quiltr1_decode(uint8_t **pixels24, int32_t *width, int32_t *height,
	const uint8_t *compressed_data, int32_t compressed_length);

// Writes the 32-bit length (least significant byte first) and the stream;
// returns length + 4, or 0 when encoding or a write fails.
int32_t quiltr1_encode_buffer_to_stream(const uint8_t *pixels24, int32_t width, int32_t height, FILE *stream);

// Reads the 32-bit length and that many bytes and decodes them; returns
// length + 4, or 0 when a read or the decoding fails.
int32_t quiltr1_decode_stream_to_buffer(uint8_t **pixels24, int32_t *width, int32_t *height, FILE *stream);

// Little-endian word access, the byte order of the stream and its length.
inline uint32_t quiltr1_load_le32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

inline void quiltr1_store_le32(void *p, uint32_t value)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = uint8_t(value);
	b[1] = uint8_t(value >> 8);
	b[2] = uint8_t(value >> 16);
	b[3] = uint8_t(value >> 24);
}
