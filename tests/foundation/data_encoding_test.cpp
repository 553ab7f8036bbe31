/*
 * Exercises the big-endian encoder and decoder on small fixed buffers. A data_encoding_state is
 * bound to a buffer by data_encode_new or data_decode_new, and later calls write or read at
 * state.offset and move it forward. The tests check exact bytes and exact offsets, because
 * whatever is decoded must start where the previous piece ended. They give refusals equal weight:
 * a call that cannot finish should leave the cursor where it was, and the rollback test covers
 * entries made of several pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cseries.h"
#include "data_encoding.h"

namespace
{

// Packed so that it takes 2 + 4 = 6 bytes. With normal alignment the compiler would put two
// padding bytes before large, and the size would no longer match the field codes below.
struct pair_record
{
	int16_t small;
	int32_t large;
} __attribute__((packed));

// The number after _begin_bs_array is a repeat count for the codes that follow: 1 x (2 + 4) = 6
// bytes, which the static_assert holds against the struct.
constexpr byte_swap_code pair_record_codes[] = {_begin_bs_array, 1, _2byte, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(pair_record_codes) == sizeof(pair_record));
const byte_swap_definition pair_record_definition = {"pair_record", sizeof(pair_record), pair_record_codes, 0};

std::vector<uint8_t> bytes_of(const uint8_t *buffer, int count) { return {buffer, buffer + count}; }

} // namespace

// Two records take 2 x 6 = 12 of the 16 bytes. The value -2 becomes ff fe, and 0x01020304 comes
// out as 1, 2, 3, 4 with its highest byte first.
TEST(data_encoding, records_are_written_big_endian_one_after_another)
{
	uint8_t buffer[16] = {0};
	data_encoding_state state;
	data_encode_new(&state, buffer, sizeof(buffer));
	pair_record records[2] = {{1, 2}, {-2, 0x01020304}};
	ASSERT_TRUE(data_encode_structures(&state, records, 2, sizeof(pair_record), &pair_record_definition));
	EXPECT_EQ(state.offset, 12);
	EXPECT_EQ(bytes_of(buffer, 12), (std::vector<uint8_t>{0, 1, 0, 0, 0, 2, 0xff, 0xfe, 1, 2, 3, 4}));
	// The source is left in machine order.
	EXPECT_EQ(records[1].large, 0x01020304);

	// Six more bytes do not fit in the four left: nothing is written.
	EXPECT_FALSE(data_encode_structures(&state, records, 1, sizeof(pair_record), &pair_record_definition));
	EXPECT_EQ(state.offset, 12);
	EXPECT_EQ(bytes_of(buffer + 12, 4), std::vector<uint8_t>(4, 0));
	// Zero records need no room, so the call succeeds even though one record would not fit.
	EXPECT_TRUE(data_encode_structures(&state, records, 0, sizeof(pair_record), &pair_record_definition));

	// The size given is the 12 bytes written, not the whole buffer, so the decoder reaches its end
	// right after the second record.
	data_decode_new(&state, buffer, 12);
	pair_record *decoded = static_cast<pair_record *>(data_decode_structures(&state, 2, sizeof(pair_record), &pair_record_definition));
	// Decoding converts the bytes in place and returns a pointer into the buffer. The buffer is in
	// machine order afterwards and must not be decoded a second time.
	ASSERT_EQ(decoded, reinterpret_cast<pair_record *>(buffer));
	EXPECT_EQ(decoded[0].small, 1);
	EXPECT_EQ(decoded[0].large, 2);
	EXPECT_EQ(decoded[1].small, -2);
	EXPECT_EQ(decoded[1].large, 0x01020304);
	// A count of zero returns the cursor position, even at the end of the data, so a null result
	// can only mean a refusal.
	EXPECT_EQ(data_decode_structures(&state, 0, sizeof(pair_record), &pair_record_definition), buffer + 12);
	// Past the end: none, and the cursor stays.
	EXPECT_EQ(data_decode_structures(&state, 1, sizeof(pair_record), &pair_record_definition), nullptr);
	EXPECT_EQ(state.offset, 12);
}

TEST(data_encoding, a_size_that_disagrees_with_the_description_is_refused)
{
	uint8_t buffer[32] = {0};
	data_encoding_state state;
	data_encode_new(&state, buffer, sizeof(buffer));
	pair_record record = {1, 2};
	// The caller says 8 bytes for each record while the definition says 6. Going on with either
	// number would step through the records wrongly.
	EXPECT_FALSE(data_encode_structures(&state, &record, 1, 8, &pair_record_definition));
	EXPECT_EQ(state.offset, 0);
	data_decode_new(&state, buffer, sizeof(buffer));
	EXPECT_EQ(data_decode_structures(&state, 1, 8, &pair_record_definition), nullptr);
	// The size is right here, so it is the negative count alone that causes the refusal.
	EXPECT_EQ(data_decode_structures(&state, -1, sizeof(pair_record), &pair_record_definition), nullptr);
	EXPECT_EQ(state.offset, 0);
}

TEST(data_encoding, strings_fit_only_with_their_zero_byte)
{
	uint8_t buffer[8];
	data_encoding_state state;

	struct
	{
		int16_t start; // bytes already written
		const char *string;
		// Counts characters without the zero byte, so a maximum of 4 can take up 5 bytes.
		int32_t maximum_length;
		bool fits;
		const char *written;
	} cases[] = {
		{2, "abcde", 31, true, "abcde"}, // exactly buffer_size - offset - 1 characters
		{2, "abcdef", 31, false, ""},
		{0, "abcdefghij", 4, true, "abcd"}, // cut to the maximum
		{0, "", 31, true, ""},
		{8, "", 31, false, ""},
	};
	for (const auto &c : cases)
	{
		// A fill that is neither zero nor text makes a single stray byte from a refused call
		// visible.
		memset(buffer, 0x55, sizeof(buffer));
		data_encode_new(&state, buffer, sizeof(buffer));
		// Moves the cursor directly, as if earlier pieces had filled the bytes before it.
		state.offset = c.start;
		EXPECT_EQ(data_encode_string(&state, c.string, c.maximum_length), c.fits) << c.string;
		if (c.fits)
		{
			EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + c.start)), c.written);
			// The zero byte is counted too: "abcde" from offset 2 ends at 2 + 5 + 1 = 8, exactly
			// the buffer size, while "abcdef" would need 9. Even an empty string needs one byte,
			// so it is refused at offset 8.
			EXPECT_EQ(state.offset, c.start + int16_t(strlen(c.written)) + 1);
		}
		else
		{
			EXPECT_EQ(state.offset, c.start);
			EXPECT_EQ(bytes_of(buffer, 8), std::vector<uint8_t>(8, 0x55)) << c.string;
		}
	}
}

TEST(data_encoding, long_string_is_cut_to_its_maximum)
{
	uint8_t buffer[64] = {0};
	data_encoding_state state;
	data_encode_new(&state, buffer, sizeof(buffer));
	std::string forty(40, 'x');
	ASSERT_TRUE(data_encode_string(&state, forty.c_str(), 31));
	// 31 characters and the zero byte. Cutting a string still counts as success, so the caller is
	// not told about the nine lost characters.
	EXPECT_EQ(state.offset, 32);

	data_decode_new(&state, buffer, sizeof(buffer));
	const char *decoded = data_decode_string(&state, 31);
	ASSERT_NE(decoded, nullptr);
	EXPECT_EQ(std::string(decoded), std::string(31, 'x'));
	EXPECT_EQ(state.offset, 32);
}

TEST(data_encoding, decoding_a_string_needs_its_zero_within_the_limits)
{
	uint8_t buffer[40];
	memset(buffer, 'y', sizeof(buffer));
	buffer[32] = 0;
	data_encoding_state state;

	// 32 characters: beyond a maximum of 31, within one of 32.
	data_decode_new(&state, buffer, sizeof(buffer));
	EXPECT_EQ(data_decode_string(&state, 31), nullptr);
	EXPECT_EQ(state.offset, 0);
	EXPECT_NE(data_decode_string(&state, 32), nullptr);
	// The cursor passes the zero byte as well: 32 + 1.
	EXPECT_EQ(state.offset, 33);

	// No zero before the end of the buffer.
	data_decode_new(&state, buffer, 32);
	// The zero at index 32 lies just outside a 32-byte buffer, so the search must stop at the
	// buffer's size although the maximum allows more.
	EXPECT_EQ(data_decode_string(&state, 100), nullptr);
	EXPECT_EQ(state.offset, 0);
	state.offset = 32;
	EXPECT_EQ(data_decode_string(&state, 100), nullptr);

	// The largest maximum only leaves the buffer as the limit.
	data_decode_new(&state, buffer, sizeof(buffer));
	// Adding the offset and a byte for the zero to this maximum would overflow 32 bits, so the
	// limit has to come from the bytes remaining.
	EXPECT_NE(data_decode_string(&state, INT32_MAX), nullptr);
	EXPECT_EQ(state.offset, 33);
}

TEST(data_encoding, rollback_clears_back_to_the_checkpoint)
{
	uint8_t buffer[16];
	memset(buffer, 0, sizeof(buffer));
	data_encoding_state state;
	data_encode_new(&state, buffer, sizeof(buffer));
	// Takes bytes 0 to 4, which puts the checkpoint at 5.
	ASSERT_TRUE(data_encode_string(&state, "keep", 31));

	// An entry of two pieces whose second does not fit is undone whole.
	data_encoding_checkpoint checkpoint;
	data_encode_checkpoint(&state, &checkpoint);
	EXPECT_TRUE(data_encode_string(&state, "abc", 31));
	// The cursor is at 9 with 7 bytes left, and this string needs 15 + 1.
	EXPECT_FALSE(data_encode_string(&state, "too long for it", 31));
	// Rollback returns the cursor's offset after the call and zeroes the abandoned bytes, so no
	// part of "abc" remains.
	EXPECT_EQ(data_encode_rollback(&state, &checkpoint), 5);
	EXPECT_EQ(bytes_of(buffer + 5, 11), std::vector<uint8_t>(11, 0));

	EXPECT_TRUE(data_encode_string(&state, "z", 31));
	EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 5)), "z");
	// A checkpoint ahead of the cursor changes nothing.
	data_encoding_checkpoint ahead = {12};
	EXPECT_EQ(data_encode_rollback(&state, &ahead), 7);
}

TEST(data_encoding, arrays_carry_their_count_and_refuse_bad_ones)
{
	uint8_t buffer[32] = {0};
	data_encoding_state state;
	data_encode_new(&state, buffer, sizeof(buffer));
	pair_record records[3] = {{1, 10}, {2, 20}, {3, 30}};
	ASSERT_TRUE(data_encode_array(&state, records, 3, sizeof(pair_record), &pair_record_definition));
	// A 16-bit count comes before the elements: 2 + 3 x 6 = 20.
	EXPECT_EQ(state.offset, 20);
	EXPECT_EQ(bytes_of(buffer, 2), (std::vector<uint8_t>{0, 3}));

	// Refused counts leave the buffer unconverted and the cursor in place.
	struct
	{
		uint8_t count_bytes[2];
		int16_t buffer_size;
		int32_t maximum_count;
	} refused[] = {
		{{0, 3}, 20, 2}, // above the maximum
		{{0xff, 0xfe}, 20, 10}, // negative
		{{0, 3}, 19, 10}, // the last element is cut off
		{{0, 3}, 1, 10}, // not even the count
	};
	for (const auto &r : refused)
	{
		// Each case gets its own copy, since a decode that wrongly went ahead would convert the
		// bytes in place and spoil the later cases.
		uint8_t copy[32];
		memcpy(copy, buffer, sizeof(copy));
		memcpy(copy, r.count_bytes, 2);
		uint8_t before[32];
		memcpy(before, copy, sizeof(copy));
		data_decode_new(&state, copy, r.buffer_size);
		// A value no case could decode, to show that a refusal leaves the caller's count
		// unwritten.
		int16_t count = -99;
		EXPECT_EQ(data_decode_array(&state, &count, r.maximum_count, sizeof(pair_record), &pair_record_definition), nullptr);
		EXPECT_EQ(state.offset, 0);
		EXPECT_EQ(count, -99);
		EXPECT_EQ(bytes_of(copy, 32), bytes_of(before, 32));
	}

	data_decode_new(&state, buffer, 20);
	int16_t count = 0;
	pair_record *decoded = static_cast<pair_record *>(data_decode_array(&state, &count, 3, sizeof(pair_record), &pair_record_definition));
	ASSERT_NE(decoded, nullptr);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(decoded[2].small, 3);
	EXPECT_EQ(decoded[2].large, 30);
	EXPECT_EQ(state.offset, 20);
}
