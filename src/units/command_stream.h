// command_stream: the byte layout of commands, their codec and the two
// command queues.
//
// Every change a player makes to the units travels as a command: an 8-byte
// header (size, verb, player, tick) and a payload of elements packed back to
// back with no alignment: fixed records, counted arrays (a signed 16-bit
// count, then the elements) and zero-ended strings. The verb fixes which
// elements follow (the verbs module). At most MAXIMUM_COMMAND_SIZE bytes,
// header included.
//
// Byte order: the payload is big-endian from the moment it is encoded; the
// header stays in machine order in memory and in the queues and is converted
// with byte_swap_command_header only where a command enters or leaves a
// network packet or a film. On disk and on the wire a command is big-endian
// throughout.
//
// Encoding: command_encode_new into a caller's command_buffer, then one call
// per element; after every call the header's size equals the cursor, so the
// command is complete at each step. A step that would pass 4096 bytes is
// logged, writes nothing and leaves the command as it was; every later step
// of that state writes nothing.
//
// Decoding never changes the command: each element is converted into the
// state's own aligned output area and returned from there, so the same
// command can be decoded any number of times (the tutorial check looks at a
// command that will still be executed) and returned records may be read
// through their struct types. Every element is checked against the header's
// size; a failed check is logged, the step returns nullptr and every later
// step of that state returns nullptr too. Callers test each result.
//
// Queues: two byte rings for the life of the program, "incoming" (12288
// bytes, filled by the game update, the network layer or the film player,
// drained at every tick by the command executor) and "outgoing" (2048
// bytes, filled by the local order functions, drained every frame).
// Invariants: a command is never split across the end of a ring; the writer
// never catches up with the reader (one byte always stays free), so equal
// offsets mean empty; when the writer has gone back to the start, the
// commands before wrap_offset are read first. Only valid commands enter a
// ring (verb 0..127, size 8..MAXIMUM_COMMAND_SIZE and below the ring's size,
// time at least 0): a command that comes from a peer or a film with a bad
// header is logged and refused, so it can never stall a ring or be read
// past. A dequeued command is copied out of the ring into the queue's own
// aligned buffer and returned from there: it stays valid until the next
// dequeue from the same queue.
//
// Lifetimes: the queues are allocated once (initialize_commands), emptied
// and opened at each map start, closed at map end (their contents are
// forgotten). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

enum
{
	MAXIMUM_COMMAND_SIZE = 4096,
	COMMAND_HEADER_SIZE = 8,
	INCOMING_COMMAND_QUEUE_SIZE = 12288,
	OUTGOING_COMMAND_QUEUE_SIZE = 2048,
	MAXIMUM_COMMAND_VERB = 127,
	// command_header.player_index for a command given by no player (255 on the wire).
	NO_COMMAND_PLAYER = -1,
	// The decoder's output area: each element at most doubles with its alignment.
	COMMAND_DECODED_AREA_SIZE = 2 * MAXIMUM_COMMAND_SIZE
};

struct command_header
{
	int16_t size;        // the whole command in bytes, header included
	int8_t verb;         // 0..127
	int8_t player_index; // the player who gave it; -1 (255) for none
	int32_t time;        // the game tick at which it executes
};
static_assert(sizeof(command_header) == COMMAND_HEADER_SIZE);

// A buffer a command can be built in (aligned for its header).
union command_buffer
{
	command_header header;
	uint8_t bytes[MAXIMUM_COMMAND_SIZE];
};

// The cursor of one encoding or decoding pass.
struct command_codec_state
{
	command_header *header; // the command being written; for decoding the command being read
	int16_t offset;         // the next byte to write or read, from the start of the header
	int16_t pad;
	bool failed;            // a check failed: later steps do nothing
	int32_t decoded_used;   // decoding: bytes of `decoded` in use
	alignas(8) uint8_t decoded[COMMAND_DECODED_AREA_SIZE];
};

// Whether a header can belong to a queued command: verb 0..127, size
// 8..MAXIMUM_COMMAND_SIZE, time at least 0.
bool command_header_is_valid(const command_header *header);

// Converts the 8-byte header in place between machine order and big-endian
// (16-bit size, 2 bytes kept, 32-bit time).
void byte_swap_command_header(command_header *header);

// ---------------------------------------------------------------- life cycle

void initialize_commands(void);
void initialize_commands_for_new_map(void);
void dispose_commands_from_old_map(void);

// ---------------------------------------------------------------- queues

// True when appended. A full outgoing queue loses the order silently.
bool queue_outgoing_command(const command_header *command);
// The oldest outgoing command whatever its time, or nullptr.
command_header *dequeue_outgoing_command(void);
// True when appended; a full incoming queue loses the command and puts the
// game out of sync (once).
bool queue_incoming_command(const command_header *command);
// The oldest incoming command when its time is at most `time`, else nullptr
// (a later command is never taken before it).
command_header *dequeue_incoming_command(int32_t time);
// The incoming queue's room less MAXIMUM_COMMAND_SIZE, at least 0 (8192 when empty).
int32_t free_space_in_incoming_queue(void);
// The commands waiting in the incoming queue that are already due, in the
// order they will be taken out, enter the world digest: the later ones
// arrive at different moments on different machines and in a film's replay.
void incoming_commands_add_to_digest(struct world_digest *digest);
void flush_incoming_queue(void);
int32_t get_local_command_latency(void);

// ---------------------------------------------------------------- encoder

// Starts a command in `buffer` (size 8, the verb, no player, time 0); returns 8.
int16_t command_encode_new(command_codec_state *state, command_buffer *buffer, int8_t verb);
// `codes` describes the record's fields (nullptr: bytes copied unconverted).
void command_encode_data(command_codec_state *state, int32_t data_size, const void *data, const byte_swap_code *codes);
void command_encode_array(command_codec_state *state, int32_t count, int32_t element_size, const void *elements,
	const byte_swap_code *codes);
// At most `maximum_length` characters, then a zero byte.
void command_encode_string(command_codec_state *state, const char *string, int32_t maximum_length);

// ---------------------------------------------------------------- decoder

// Starts reading `header`, which must hold header->size bytes and carry `verb`.
void command_decode_new(command_codec_state *state, const command_header *header, int8_t verb);
// The next fixed record in machine order, or nullptr.
const void *command_decode_data(command_codec_state *state, int32_t data_size, const byte_swap_code *codes);
// The next array's elements in machine order and their count, or nullptr
// (count 0) on failure. An empty array gives a non-null pointer and 0.
const void *command_decode_array(command_codec_state *state, int16_t *count, int32_t element_size,
	const byte_swap_code *codes);
// The next string, at most `maximum_length` characters, or nullptr.
const char *command_decode_string(command_codec_state *state, int32_t maximum_length);
