// quiltr1: see quiltr1.h for the stream layout.
//
// Both directions walk the pixels in raster order with the same transform:
// pixel (0, 0) raw; the rest of the first row predicted from the left pixel
// with channel 0 as base (whatever the chosen base); the first pixel of each
// further row from the pixel above; every other pixel through the predictor
// of its left, upper and upper-left neighbours. Channel differences are kept
// at full range (-255 to 255) for the predictor; every stored value is taken
// modulo 256.

#include "quiltr1.h"

#include <cstring>

#include "cseries.h"

namespace {

// The two non-base channels of each base, in output order 1, 2.
constexpr int quiltr1_other_channels[QUILTR1_NUMBER_OF_BASE_CHANNELS][2] = {{2, 1}, {0, 2}, {1, 0}};

// Folds the difference into a signed byte first, then interleaves the signs so that small
// magnitudes of either sign give small codes, which are cheap to store. A difference of 200
// becomes -56 and is coded as 111; the decoder gets -56 back, which equals 200 modulo 256.
constexpr uint8_t zig_zag(int32_t difference)
{
	int8_t s = int8_t(uint8_t(difference & 0xff));
	return s >= 0 ? uint8_t(2 * s) : uint8_t(-2 * s - 1);
}

// An odd code flips all bits of its half: 3 gives 1 ^ -1 = -2. An even code is simply halved.
constexpr int32_t un_zig_zag(uint8_t u)
{
	return int32_t(u >> 1) ^ -int32_t(u & 1);
}

static_assert(zig_zag(0) == 0 && zig_zag(-1) == 1 && zig_zag(1) == 2 && zig_zag(-2) == 3);
static_assert(zig_zag(127) == 254 && zig_zag(-128) == 255);
static_assert(un_zig_zag(255) == -128 && un_zig_zag(254) == 127);

// Shifts right rounding toward minus infinity, without relying on the
// compiler's handling of negative operands.
constexpr int32_t shift_right_3(int32_t value)
{
	// Adding 7 to the magnitude makes a negative value round away from zero: -9 becomes -((9 + 7)
	// >> 3) = -2.
	return value >= 0 ? value >> 3 : -((-value + 7) >> 3);
}

static_assert(shift_right_3(-1) == -1 && shift_right_3(-8) == -1 && shift_right_3(-9) == -2 && shift_right_3(15) == 1);

// An upper-left value at or beyond one neighbour pulls the prediction toward the other, with
// weight 7 to 1; one strictly between them gives left + up - upleft. With left 10 and up 20, an
// upper-left of 25 predicts 11, 5 predicts 18 and 12 predicts 18. The result never leaves the
// range between left and up. Encoder and decoder share this function, so changing it changes the
// stream format.
constexpr int32_t quiltr1_predict(int32_t left, int32_t up, int32_t upleft)
{
	if (left < up)
	{
		if (upleft >= up) return shift_right_3(up + 7 * left);
		if (upleft <= left) return shift_right_3(left + 7 * up);
		return left + up - upleft;
	}
	if (upleft >= left) return shift_right_3(left + 7 * up);
	if (upleft <= up) return shift_right_3(up + 7 * left);
	return left + up - upleft;
}

// The predicted value and the residual of the three outputs of pixel (x, y),
// from the already known pixels of the image.
void quiltr1_pixel_outputs(const uint8_t *pixels, int32_t width, int32_t x, int32_t y, int base, uint8_t out[3])
{
	const uint8_t *p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 3;
	// Has no neighbour to predict from, so the bytes go out without zig-zag, yet they are counted
	// and coded like residuals.
	if (x == 0 && y == 0)
	{
		out[0] = p[0];
		out[1] = p[1];
		out[2] = p[2];
		return;
	}
	if (y == 0)
	{
		const uint8_t *l = p - 3;
		out[0] = zig_zag(int32_t(l[0]) - int32_t(p[0]));
		// Output 1 carries channel 2 and output 2 carries channel 1, the same order as base 0 in
		// quiltr1_other_channels.
		out[1] = zig_zag((int32_t(l[0]) - int32_t(l[2])) - (int32_t(p[0]) - int32_t(p[2])));
		out[2] = zig_zag((int32_t(l[0]) - int32_t(l[1])) - (int32_t(p[0]) - int32_t(p[1])));
		return;
	}
	const int o1 = quiltr1_other_channels[base][0];
	const int o2 = quiltr1_other_channels[base][1];
	const uint8_t *u = p - size_t(width) * 3;
	if (x == 0)
	{
		out[0] = zig_zag(int32_t(u[base]) - int32_t(p[base]));
		out[1] = zig_zag((int32_t(u[base]) - int32_t(u[o1])) - (int32_t(p[base]) - int32_t(p[o1])));
		out[2] = zig_zag((int32_t(u[base]) - int32_t(u[o2])) - (int32_t(p[base]) - int32_t(p[o2])));
		return;
	}
	const uint8_t *l = p - 3;
	const uint8_t *ul = u - 3;
	const int32_t prediction0 = quiltr1_predict(l[base], u[base], ul[base]);
	// The residual is prediction minus actual, so the decoder subtracts it from the same
	// prediction.
	out[0] = zig_zag(prediction0 - int32_t(p[base]));
	for (int i = 0; i < 2; ++i)
	{
		const int o = quiltr1_other_channels[base][i];
		const int32_t d = int32_t(p[base]) - int32_t(p[o]);
		// The differences are formed from stored bytes without wrapping. The decoder rebuilds
		// those bytes exactly, so both sides feed the predictor identical values.
		const int32_t prediction = quiltr1_predict(int32_t(l[base]) - int32_t(l[o]),
			int32_t(u[base]) - int32_t(u[o]), int32_t(ul[base]) - int32_t(ul[o]));
		out[1 + i] = zig_zag(prediction - d);
	}
}

// Inverse of quiltr1_pixel_outputs: writes pixel (x, y) from its outputs.
void quiltr1_pixel_from_outputs(uint8_t *pixels, int32_t width, int32_t x, int32_t y, int base, const uint8_t in[3])
{
	uint8_t *p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 3;
	if (x == 0 && y == 0)
	{
		p[0] = in[0];
		p[1] = in[1];
		p[2] = in[2];
		return;
	}
	if (y == 0)
	{
		const uint8_t *l = p - 3;
		// May fall outside a byte and is masked on storing: with left 250 and actual 20, the
		// difference 230 was folded to -26, so this yields 276, and 276 & 0xff is 20.
		const int32_t c0 = int32_t(l[0]) - un_zig_zag(in[0]);
		p[0] = uint8_t(c0 & 0xff);
		p[2] = uint8_t((c0 - ((int32_t(l[0]) - int32_t(l[2])) - un_zig_zag(in[1]))) & 0xff);
		p[1] = uint8_t((c0 - ((int32_t(l[0]) - int32_t(l[1])) - un_zig_zag(in[2]))) & 0xff);
		return;
	}
	const uint8_t *u = p - size_t(width) * 3;
	if (x == 0)
	{
		const int32_t b = int32_t(u[base]) - un_zig_zag(in[0]);
		p[base] = uint8_t(b & 0xff);
		for (int i = 0; i < 2; ++i)
		{
			const int o = quiltr1_other_channels[base][i];
			const int32_t d = (int32_t(u[base]) - int32_t(u[o])) - un_zig_zag(in[1 + i]);
			p[o] = uint8_t((b - d) & 0xff);
		}
		return;
	}
	const uint8_t *l = p - 3;
	const uint8_t *ul = u - 3;
	// Left unmasked for the subtractions below; a multiple of 256 too much vanishes when each
	// channel is masked.
	const int32_t b = quiltr1_predict(l[base], u[base], ul[base]) - un_zig_zag(in[0]);
	p[base] = uint8_t(b & 0xff);
	for (int i = 0; i < 2; ++i)
	{
		const int o = quiltr1_other_channels[base][i];
		const int32_t prediction = quiltr1_predict(int32_t(l[base]) - int32_t(l[o]),
			int32_t(u[base]) - int32_t(u[o]), int32_t(ul[base]) - int32_t(ul[o]));
		const int32_t d = prediction - un_zig_zag(in[1 + i]);
		p[o] = uint8_t((b - d) & 0xff);
	}
}

// ---------------------------------------------------------------- encoder

struct histogram
{
	// Pixels in the block, fewer for blocks cut off by the right or bottom edge.
	int32_t block_area;
	// For each output, how often each residual value occurs in the block.
	int32_t levels[3][256];
};

// The encoder's block table: three parameters per block.
struct k_Map
{
	int32_t width, height;
	int32_t map_width, map_height;
	// Residual bits only; quiltr1_encode adds the cost of the block table.
	int64_t total_bits;
	uint8_t *map; // 3 per block
};

// The cheapest Rice parameter for a block's residual counts, and its cost.
int calc_block_k(const int32_t levels[256], int32_t block_area, int64_t *cost_out)
{
	// Every residual is zero. Parameter 7 marks this case: the encoder writes nothing for the
	// channel and the decoder fills in zeros.
	if (levels[0] == block_area)
	{
		*cost_out = 0;
		return 7;
	}
	// A value v takes v >> k one bits, a closing zero and k low bits. For v = 13 and k = 2 that is
	// 3 + 1 + 2 = 6 bits. This must match what quiltr1_encode writes, because the buffer is sized
	// from these sums.
	auto cost = [levels](int k) {
		int64_t total = 0;
		for (int v = 0; v < 256; ++v)
			if (levels[v]) total += int64_t(levels[v]) * (k + (v >> k) + 1);
		return total;
	};
	int64_t previous = cost(0);
	for (int k = 1; k <= 6; ++k)
	{
		const int64_t c = cost(k);
		// The search ends at the first rise. Equal costs do not stop it, so a tie goes to the
		// larger parameter.
		if (c > previous)
		{
			*cost_out = previous;
			return k - 1;
		}
		previous = c;
	}
	*cost_out = previous;
	return 6;
}

// Transforms the image with the given base and fills the block table.
void quiltr1_build_map(const uint8_t *pixels, int base, k_Map *map, uint8_t *residuals)
{
	histogram h;
	map->total_bits = 0;
	for (int32_t by = 0; by < map->map_height; ++by)
	{
		for (int32_t bx = 0; bx < map->map_width; ++bx)
		{
			memset(&h, 0, sizeof(h));
			const int32_t x0 = bx * QUILTR1_BLOCK_SIZE, y0 = by * QUILTR1_BLOCK_SIZE;
			// Blocks on the right and bottom edges are cut to the image, so no pixel outside it is
			// read.
			const int32_t x1 = x0 + QUILTR1_BLOCK_SIZE < map->width ? x0 + QUILTR1_BLOCK_SIZE : map->width;
			const int32_t y1 = y0 + QUILTR1_BLOCK_SIZE < map->height ? y0 + QUILTR1_BLOCK_SIZE : map->height;
			h.block_area = (x1 - x0) * (y1 - y0);
			for (int32_t y = y0; y < y1; ++y)
			{
				for (int32_t x = x0; x < x1; ++x)
				{
					uint8_t *out = residuals + (size_t(y) * size_t(map->width) + size_t(x)) * 3;
					quiltr1_pixel_outputs(pixels, map->width, x, y, base, out);
					++h.levels[0][out[0]];
					++h.levels[1][out[1]];
					++h.levels[2][out[2]];
				}
			}
			uint8_t *k = map->map + (size_t(by) * size_t(map->map_width) + size_t(bx)) * 3;
			for (int channel = 0; channel < 3; ++channel)
			{
				int64_t cost;
				k[channel] = uint8_t(calc_block_k(h.levels[channel], h.block_area, &cost));
				map->total_bits += cost;
			}
		}
	}
}

// Fills 32-bit words from the highest bit down and stores each one little-endian. The writer does
// not check for room; quiltr1_encode must size the buffer beforehand.
struct bit_writer
{
	uint8_t *data;
	size_t word_index;
	uint32_t word;
	int bits_in_word;
};

// Writes the low count bits, highest first. A count of 0 writes nothing, which parameter 0 relies
// on for its empty remainder.
void put_bits(bit_writer *w, uint32_t value, int count)
{
	for (int i = count - 1; i >= 0; --i)
	{
		w->word = (w->word << 1) | ((value >> i) & 1);
		if (++w->bits_in_word == 32)
		{
			quiltr1_store_le32(w->data + w->word_index * 4, w->word);
			++w->word_index;
			w->word = 0;
			w->bits_in_word = 0;
		}
	}
}

// Goes in groups of 16, which keeps the shift below the word width: 37 ones are written as 16, 16
// and 5.
void put_ones(bit_writer *w, uint32_t count)
{
	while (count >= 16)
	{
		put_bits(w, 0xffff, 16);
		count -= 16;
	}
	if (count) put_bits(w, (1u << count) - 1, int(count));
}

void flush_bits(bit_writer *w)
{
	// A full word was already stored by put_bits. Skipping the empty case also avoids a shift by
	// 32; 5 pending bits are moved up by 27.
	if (w->bits_in_word)
	{
		quiltr1_store_le32(w->data + w->word_index * 4, w->word << (32 - w->bits_in_word));
		++w->word_index;
		w->word = 0;
		w->bits_in_word = 0;
	}
}

// ---------------------------------------------------------------- decoder

struct bit_reader
{
	const uint8_t *data;
	int64_t total_bits;
	// In bits from the start of the data.
	int64_t position;
};

// Reads one bit; false past the end of the stream.
inline bool get_bit(bit_reader *r, uint32_t *bit)
{
	if (r->position >= r->total_bits) return false;
	// Mirrors put_bits: position 37 is word 1, bit 5 from the top, hence a shift by 26.
	const uint32_t word = quiltr1_load_le32(r->data + (r->position >> 5) * 4);
	*bit = (word >> (31 - (r->position & 31))) & 1;
	++r->position;
	return true;
}

// On a short stream the value is left unset, so callers must look at the result before using it.
bool get_bits(bit_reader *r, int count, uint32_t *value)
{
	uint32_t v = 0;
	for (int i = 0; i < count; ++i)
	{
		uint32_t bit;
		if (!get_bit(r, &bit)) return false;
		v = (v << 1) | bit;
	}
	*value = v;
	return true;
}

} // namespace

bool quiltr1_encode(const uint8_t *pixels24, int32_t width, int32_t height,
	uint8_t **compressed_data, int32_t *compressed_length)
{
	*compressed_data = nullptr;
	*compressed_length = 0;
	// The limits matter because both dimensions are written as 12-bit fields.
	if (!pixels24 || width < 1 || height < 1 || width > QUILTR1_MAXIMUM_DIMENSION || height > QUILTR1_MAXIMUM_DIMENSION)
		return false;

	k_Map map;
	map.width = width;
	map.height = height;
	map.map_width = (width + QUILTR1_BLOCK_SIZE - 1) / QUILTR1_BLOCK_SIZE;
	map.map_height = (height + QUILTR1_BLOCK_SIZE - 1) / QUILTR1_BLOCK_SIZE;
	const int64_t blocks = int64_t(map.map_width) * map.map_height;
	map.map = static_cast<uint8_t *>(new_pointer(size_t(blocks) * 3));
	uint8_t *residuals = static_cast<uint8_t *>(new_pointer(size_t(width) * size_t(height) * 3));
	if (!map.map || !residuals)
	{
		dispose_pointer(map.map);
		dispose_pointer(residuals);
		return false;
	}

	int best_base = 0;
	int64_t best_count = 0;
	for (int base = 0; base < QUILTR1_NUMBER_OF_BASE_CHANNELS; ++base)
	{
		quiltr1_build_map(pixels24, base, &map, residuals);
		const int64_t count = map.total_bits + QUILTR1_BITS_PER_BLOCK * blocks;
		// The strict comparison lets the lowest base win a tie.
		if (base == 0 || count < best_count)
		{
			best_base = base;
			best_count = count;
		}
	}
	// The loop leaves the table and residuals of the last base tried, so the winner's must be
	// built again before writing.
	quiltr1_build_map(pixels24, best_base, &map, residuals);

	// The header and the counted bits in whole words, plus the closing zero word.
	const int64_t length = ((best_count + 89) >> 5) * 4;
	bool ok = length <= INT32_MAX - 4;
	uint8_t *data = ok ? static_cast<uint8_t *>(new_pointer_z(size_t(length) + 4)) : nullptr;
	if (data)
	{
		bit_writer w = {data, 0, 0, 0};
		put_bits(&w, uint32_t(width), 12);
		put_bits(&w, uint32_t(height), 12);
		put_bits(&w, uint32_t(best_base), 2);
		// The whole table precedes the pixels, because the decoder needs a block's parameters
		// before its first residual.
		for (int64_t i = 0; i < blocks * 3; ++i) put_bits(&w, map.map[i], 3);
		for (int32_t y = 0; y < height; ++y)
		{
			const uint8_t *k_row = map.map + size_t(y / QUILTR1_BLOCK_SIZE) * size_t(map.map_width) * 3;
			for (int32_t x = 0; x < width; ++x)
			{
				const uint8_t *k = k_row + size_t(x / QUILTR1_BLOCK_SIZE) * 3;
				const uint8_t *out = residuals + (size_t(y) * size_t(width) + size_t(x)) * 3;
				for (int channel = 0; channel < 3; ++channel)
				{
					if (k[channel] == 7) continue;
					// Quotient as ones, a zero to end it, then the remainder: 45 with parameter 3
					// becomes five ones, a zero and 101.
					put_ones(&w, uint32_t(out[channel]) >> k[channel]);
					put_bits(&w, 0, 1);
					put_bits(&w, out[channel] & ((1u << k[channel]) - 1), k[channel]);
				}
			}
		}
		// The partial word has to be closed first. The 32 zero bits then fill exactly one word,
		// which put_bits stores by itself.
		flush_bits(&w);
		put_bits(&w, 0, 32);
		if (int64_t(w.word_index) * 4 != length) ok = false; // the count and the writer disagree
	}
	else
	{
		ok = false;
	}

	dispose_pointer(map.map);
	dispose_pointer(residuals);
	if (!ok)
	{
		dispose_pointer(data);
		return false;
	}
	*compressed_data = data;
	*compressed_length = int32_t(length);
	return true;
}

// The outputs are cleared up front and set only on success, when the caller takes over the pixel
// buffer. Every failure after the allocations falls through to the common release at the end.
bool quiltr1_decode(uint8_t **pixels24, int32_t *width, int32_t *height,
	const uint8_t *compressed_data, int32_t compressed_length)
{
	*pixels24 = nullptr;
	*width = 0;
	*height = 0;
	if (!compressed_data || compressed_length < 8 || (compressed_length & 3)) return false;

	bit_reader r = {compressed_data, int64_t(compressed_length) * 8, 0};
	uint32_t w, h, base;
	// These three reads cannot run short: at least 64 bits are present and the header takes 26.
	get_bits(&r, 12, &w);
	get_bits(&r, 12, &h);
	get_bits(&r, 2, &base);
	// Two bits can also hold 3, which names no channel and would index past
	// quiltr1_other_channels.
	if (w < 1 || h < 1 || base >= QUILTR1_NUMBER_OF_BASE_CHANNELS) return false;

	const int32_t map_width = int32_t(w + QUILTR1_BLOCK_SIZE - 1) / QUILTR1_BLOCK_SIZE;
	const int32_t map_height = int32_t(h + QUILTR1_BLOCK_SIZE - 1) / QUILTR1_BLOCK_SIZE;
	const int64_t blocks = int64_t(map_width) * map_height;
	// The block table alone must fit in what we were given.
	if (QUILTR1_HEADER_BITS + blocks * QUILTR1_BITS_PER_BLOCK > r.total_bits) return false;

	uint8_t *map = static_cast<uint8_t *>(new_pointer(size_t(blocks) * 3));
	uint8_t *pixels = static_cast<uint8_t *>(new_pointer(size_t(w) * size_t(h) * 3));
	bool ok = map && pixels;
	for (int64_t i = 0; ok && i < blocks * 3; ++i)
	{
		uint32_t k;
		ok = get_bits(&r, 3, &k);
		if (ok) map[i] = uint8_t(k);
	}
	for (int32_t y = 0; ok && y < int32_t(h); ++y)
	{
		const uint8_t *k_row = map + size_t(y / QUILTR1_BLOCK_SIZE) * size_t(map_width) * 3;
		for (int32_t x = 0; ok && x < int32_t(w); ++x)
		{
			const uint8_t *k = k_row + size_t(x / QUILTR1_BLOCK_SIZE) * 3;
			uint8_t in[3];
			for (int channel = 0; ok && channel < 3; ++channel)
			{
				const int kc = k[channel];
				if (kc == 7)
				{
					in[channel] = 0;
					continue;
				}
				// No residual exceeds 255, so the quotient is bounded.
				const uint32_t maximum_q = 255u >> kc;
				uint32_t q = 0, bit;
				for (;;)
				{
					if (!get_bit(&r, &bit)) { ok = false; break; }
					if (!bit) break;
					// Stops a long run of ones early: with parameter 6 the quotient may be at most
					// 3.
					if (++q > maximum_q) { ok = false; break; }
				}
				uint32_t remainder = 0;
				if (ok) ok = get_bits(&r, kc, &remainder);
				const uint32_t value = (q << kc) | remainder;
				if (ok && value > 255) ok = false;
				if (ok) in[channel] = uint8_t(value);
			}
			// Each pixel is rebuilt at once, since the next one and the row below are predicted
			// from it.
			if (ok) quiltr1_pixel_from_outputs(pixels, int32_t(w), x, y, int(base), in);
		}
	}
	// The stream ends with the rest of its last word and one zero word; anything
	// longer or shorter was not written by the encoder.
	if (ok)
	{
		// Same sum as in the encoder, from the bits actually read: position 126 gives 4 words plus
		// the closing one, 20 bytes.
		const int64_t expected_length = (((r.position + 31) >> 5) + 1) * 4;
		ok = expected_length == compressed_length;
	}
	dispose_pointer(map);
	if (!ok)
	{
		dispose_pointer(pixels);
		return false;
	}
	*pixels24 = pixels;
	*width = int32_t(w);
	*height = int32_t(h);
	return true;
}

// Writes a four-byte little-endian length and then the data. Returns the bytes written including
// that prefix, or 0 on failure.
int32_t quiltr1_encode_buffer_to_stream(const uint8_t *pixels24, int32_t width, int32_t height, FILE *stream)
{
	uint8_t *data;
	int32_t length;
	if (!stream || !quiltr1_encode(pixels24, width, height, &data, &length)) return 0;
	uint8_t length_bytes[4];
	quiltr1_store_le32(length_bytes, uint32_t(length));
	const bool ok = fwrite(length_bytes, 4, 1, stream) == 1 && fwrite(data, size_t(length), 1, stream) == 1;
	dispose_pointer(data);
	return ok ? length + 4 : 0;
}

int32_t quiltr1_decode_stream_to_buffer(uint8_t **pixels24, int32_t *width, int32_t *height, FILE *stream)
{
	*pixels24 = nullptr;
	*width = *height = 0;
	uint8_t length_bytes[4];
	if (!stream || fread(length_bytes, 4, 1, stream) != 1) return 0;
	const uint32_t length = quiltr1_load_le32(length_bytes);
	// The upper limit keeps length + 4 within int32_t for the return value. Whether the length is
	// a multiple of 4 is left to quiltr1_decode.
	if (length < 8 || length > uint32_t(INT32_MAX - 4)) return 0;
	uint8_t *data = static_cast<uint8_t *>(new_pointer(length));
	if (!data) return 0;
	// A stream that ends early fails here before decoding starts, leaving the outputs as cleared
	// above.
	bool ok = fread(data, length, 1, stream) == 1 && quiltr1_decode(pixels24, width, height, data, int32_t(length));
	dispose_pointer(data);
	return ok ? int32_t(length) + 4 : 0;
}
