// data_encoding: a cursor that writes records big-endian, one directly after
// another, into a caller's buffer of at most 32767 bytes, and reads them back.
//
// Pieces: records laid out by their byte-swap descriptions, counted arrays
// (a 16-bit element count, then the elements) and zero-terminated strings.
// A piece that does not fit is not written at all; a piece that is not there
// whole is not read, and the cursor does not move. A writer of a list of
// variable-sized entries takes a checkpoint before each entry and rolls back
// to it when a piece fails, so the buffer ends with the last entry that
// fitted whole and zero bytes after it.
//
// Reading converts the buffer in place: decoded records stay in the caller's
// buffer, in machine order, and the results point into it.
//
// No module state; the cursor is the caller's.
#pragma once

#include <cstdint>

#include "cseries.h"

struct byte_swap_definition
{
	const char *name; // used in messages
	int32_t size; // bytes of one record
	const byte_swap_code *codes;
	uint32_t signature;
};

struct data_encoding_state
{
	uint8_t *buffer;
	int16_t offset; // the next byte to write or read
	int16_t buffer_size;
};

struct data_encoding_checkpoint
{
	int16_t offset;
};

struct encoded_array_header
{
	int16_t element_count;
};

extern const byte_swap_definition encoded_array_header_definition;

void data_encode_new(data_encoding_state *state, void *buffer, int16_t buffer_size);
bool data_encode_structures(data_encoding_state *state, const void *source_structures, int32_t count, int32_t size, const byte_swap_definition *definition);
bool data_encode_array(data_encoding_state *state, const void *source_structures, int32_t count, int32_t size, const byte_swap_definition *definition);
bool data_encode_string(data_encoding_state *state, const char *string, int32_t maximum_length);
void data_encode_checkpoint(const data_encoding_state *state, data_encoding_checkpoint *checkpoint);
int16_t data_encode_rollback(data_encoding_state *state, const data_encoding_checkpoint *checkpoint);

void data_decode_new(data_encoding_state *state, void *buffer, int16_t buffer_size);
void *data_decode_structures(data_encoding_state *state, int32_t count, int32_t size, const byte_swap_definition *definition);
void *data_decode_array(data_encoding_state *state, int16_t *count, int32_t maximum_count, int32_t size, const byte_swap_definition *definition);
char *data_decode_string(data_encoding_state *state, int32_t maximum_length);
