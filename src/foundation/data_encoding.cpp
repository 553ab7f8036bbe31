// data_encoding: the big-endian cursor over a caller's buffer.
//
// Every piece is measured in 64-bit arithmetic against the room left before
// anything is written or converted, so a piece that does not fit leaves the
// buffer and the cursor as they were. Records are converted with the
// byte-swap descriptions of cseries; the conversion is its own inverse, so
// one routine serves both directions.
#include "data_encoding.h"

#include <cstring>

#include "errors.h"

namespace
{

constexpr byte_swap_code encoded_array_header_codes[] = {_begin_bs_array, 1, _2byte, _end_bs_array};
static_assert(byte_swap_description_size(encoded_array_header_codes) == sizeof(encoded_array_header));

// The room the cursor has left; 0 for a cursor that is not sound.
int64_t bytes_left(const data_encoding_state *state)
{
	if (!state || !state->buffer || state->offset < 0 || state->offset > state->buffer_size) return 0;
	return int64_t(state->buffer_size) - state->offset;
}

// The bytes of `count` records of `size`, or -1 when either is negative.
int64_t piece_size(int32_t count, int32_t size)
{
	if (count < 0 || size < 0) return -1;
	return int64_t(count) * size;
}

void convert_records(uint8_t *records, int32_t count, const byte_swap_definition *definition)
{
	if (count > 0) byte_swap_data(definition->name, records, definition->size, count, definition->codes);
}

int16_t checked_buffer_size(int16_t buffer_size)
{
	vael_assert(buffer_size>=0);
	return buffer_size < 0 ? int16_t(0) : buffer_size;
}

} // namespace

const byte_swap_definition encoded_array_header_definition = {
	"encoded_array_header", int32_t(sizeof(encoded_array_header)), encoded_array_header_codes, 0};

// ---------------------------------------------------------------- writing

void data_encode_new(data_encoding_state *state, void *buffer, int16_t buffer_size)
{
	vael_assert(buffer);
	state->buffer = static_cast<uint8_t *>(buffer);
	state->offset = 0;
	state->buffer_size = checked_buffer_size(buffer_size);
}

bool data_encode_structures(data_encoding_state *state, const void *source_structures, int32_t count, int32_t size, const byte_swap_definition *definition)
{
	int64_t bytes = piece_size(count, size);
	if (bytes == 0) return true;

	const byte_swap_definition *bs_definition = definition;
	int32_t structure_size = size;
	vael_assert(source_structures);
	vael_assert(bs_definition);
	vael_assert(state && state->buffer && state->offset>=0 && state->offset<state->buffer_size);
	// Each record is converted at the description's size: a mismatch would
	// convert bytes outside the ones copied.
	vael_assert(bs_definition && structure_size==bs_definition->size);
	if (bytes < 0 || !source_structures || !definition || size != definition->size || bytes > bytes_left(state)) return false;

	uint8_t *destination = state->buffer + state->offset;
	memcpy(destination, source_structures, size_t(bytes));
	convert_records(destination, count, definition);
	state->offset = int16_t(state->offset + bytes);
	return true;
}

bool data_encode_array(data_encoding_state *state, const void *source_structures, int32_t count, int32_t size, const byte_swap_definition *definition)
{
	int32_t element_count = count;
	vael_assert(element_count>=0);
	if (count < 0 || count > INT16_MAX) return false;

	encoded_array_header header = {int16_t(count)};
	if (!data_encode_structures(state, &header, 1, sizeof(header), &encoded_array_header_definition)) return false;
	return data_encode_structures(state, source_structures, count, size, definition);
}

bool data_encode_string(data_encoding_state *state, const char *string, int32_t maximum_length)
{
	if (!string || maximum_length < 0) return false;
	int64_t length = int64_t(strnlen(string, size_t(maximum_length)));
	// The characters and their zero byte.
	if (length + 1 > bytes_left(state)) return false;

	uint8_t *destination = state->buffer + state->offset;
	memcpy(destination, string, size_t(length));
	destination[length] = 0;
	state->offset = int16_t(state->offset + length + 1);
	return true;
}

void data_encode_checkpoint(const data_encoding_state *state, data_encoding_checkpoint *checkpoint)
{
	checkpoint->offset = state->offset;
}

int16_t data_encode_rollback(data_encoding_state *state, const data_encoding_checkpoint *checkpoint)
{
	if (checkpoint->offset >= 0 && checkpoint->offset < state->offset && state->offset <= state->buffer_size)
	{
		memset(state->buffer + checkpoint->offset, 0, size_t(state->offset - checkpoint->offset));
		state->offset = checkpoint->offset;
	}
	return state->offset;
}

// ---------------------------------------------------------------- reading

void data_decode_new(data_encoding_state *state, void *buffer, int16_t buffer_size)
{
	vael_assert(buffer);
	state->buffer = static_cast<uint8_t *>(buffer);
	state->offset = 0;
	state->buffer_size = checked_buffer_size(buffer_size);
}

void *data_decode_structures(data_encoding_state *state, int32_t count, int32_t size, const byte_swap_definition *definition)
{
	const byte_swap_definition *bs_definition = definition;
	int32_t structure_size = size;
	vael_assert(bs_definition && structure_size==bs_definition->size);
	if (!definition || size != definition->size || !state || !state->buffer) return nullptr;

	int64_t bytes = piece_size(count, size);
	if (bytes < 0 || bytes > bytes_left(state)) return nullptr;

	uint8_t *records = state->buffer + state->offset;
	convert_records(records, count, definition);
	state->offset = int16_t(state->offset + bytes);
	return records;
}

void *data_decode_array(data_encoding_state *state, int16_t *count, int32_t maximum_count, int32_t size, const byte_swap_definition *definition)
{
	// The count is looked at before anything is converted, so a refused
	// array leaves the buffer and the cursor as they were.
	if (bytes_left(state) < int64_t(sizeof(encoded_array_header))) return nullptr;
	int16_t element_count = int16_t(load_be16(state->buffer + state->offset));
	if (element_count < 0 || element_count > maximum_count) return nullptr;
	if (!definition || size != definition->size) return nullptr;
	if (int64_t(sizeof(encoded_array_header)) + piece_size(element_count, size) > bytes_left(state)) return nullptr;

	data_decode_structures(state, 1, sizeof(encoded_array_header), &encoded_array_header_definition);
	void *elements = data_decode_structures(state, element_count, size, definition);
	*count = element_count;
	return elements;
}

char *data_decode_string(data_encoding_state *state, int32_t maximum_length)
{
	int64_t left = bytes_left(state);
	if (maximum_length < 0 || left <= 0) return nullptr;

	// The zero byte must lie within `maximum_length` characters and within
	// the buffer.
	char *string = reinterpret_cast<char *>(state->buffer + state->offset);
	int64_t limit = int64_t(maximum_length) + 1 < left ? int64_t(maximum_length) + 1 : left;
	const void *terminator = memchr(string, 0, size_t(limit));
	if (!terminator) return nullptr;

	int64_t length = static_cast<const char *>(terminator) - string;
	state->offset = int16_t(state->offset + length + 1);
	return string;
}
