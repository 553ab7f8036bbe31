// command_stream: command codec and the incoming and outgoing rings.
#include "command_stream.h"

#include <climits>
#include <cstring>
#include <new>

#include "errors.h"
#include "game.h"
#include "world_digest.h"

#include "lockstep.h"

namespace
{

// One byte ring of commands; the record and its buffer are one allocation.
struct command_queue_data
{
	// The pointer is kept, not copied, so the text has to outlive the queue; the callers here pass
	// literals.
	const char *name;
	// Equal read and write offsets mean an empty ring, so the writer may never catch up with the
	// reader from behind. With the writer behind the reader, the valid bytes run from the reader
	// to wrap_offset and then from 0 to the writer.
	int32_t read_offset;
	int32_t write_offset;
	int32_t wrap_offset;     // where the valid bytes end once the writer went back to 0
	int32_t last_queue_time; // the latest time appended
	int32_t buffer_size;
	uint8_t *buffer;
	bool initialized;        // between a map's start and its end
	command_buffer dequeued; // the last command taken out, aligned
};

// Lives for the run; the queues' contents live for a map.
struct command_stream_global_data
{
	command_queue_data *incoming_queue;
	command_queue_data *outgoing_queue;
};

// Both pointers stay null until initialize_commands succeeds, and the functions below check for
// that before using a queue.
command_stream_global_data command_stream_globals = {};

// Commands lie back to back and a string can give one an odd size, so a header may start at any
// byte. Copying it out avoids a misaligned read through a command_header pointer.
command_header read_header(const uint8_t *bytes)
{
	command_header header;
	memcpy(&header, bytes, sizeof(header));
	return header;
}

// The ring's bytes follow the record directly, so buffer points into the same block and must never
// be freed by itself. The queue comes back closed, and open_queue has to run before it takes
// commands.
command_queue_data *allocate_queue(const char *name, int32_t buffer_size)
{
	uint8_t *block = static_cast<uint8_t *>(new_pointer_z(sizeof(command_queue_data) + size_t(buffer_size)));
	if (!block) return nullptr;
	command_queue_data *queue = new (block) command_queue_data{};
	queue->name = name;
	queue->buffer_size = buffer_size;
	queue->buffer = block + sizeof(command_queue_data);
	queue->initialized = false;
	return queue;
}

// Opening twice without dispose_commands_from_old_map in between trips the assertion. A queue that
// failed to allocate is skipped, and later calls on it are refused.
void open_queue(command_queue_data *queue)
{
	if (!queue) return;
	vael_assert(!queue->initialized);
	queue->read_offset = 0;
	queue->write_offset = 0;
	queue->wrap_offset = 0;
	// Below any valid time, so the first command of a map is never reported as out of order.
	queue->last_queue_time = INT32_MIN;
	queue->initialized = true;
}

// Room for `size` bytes and where they go, as the ring's rule has it; the
// writer may go back to 0 on the way, even when the command is then refused.
bool command_queue(command_queue_data *queue, const command_header *command)
{
	if (!queue || !queue->initialized)
	{
		log_message(VAEL_HERE, "%s queue is not initialized", queue ? queue->name : "missing");
		return false;
	}
	// Checking the header here is what lets command_dequeue treat a bad one as a broken ring. A
	// command as large as the whole buffer is refused because one byte must stay free.
	if (!command_header_is_valid(command) || command->size >= queue->buffer_size)
	{
		log_message(VAEL_HERE, "bad command verb or size in %s queue(): %p", queue->name, (const void *)command);
		return false;
	}
	// An early command is logged but still queued. The reader goes by ring order and not by time,
	// so it comes out after the later command queued before it.
	if (command->time < queue->last_queue_time)
	{
		log_message(VAEL_HERE, "command (#%d,#%d,#%d) queued before last command (#%d<#%d);g;", command->size,
			command->verb, command->player_index, int(command->time), int(queue->last_queue_time));
	}
	else
	{
		queue->last_queue_time = command->time;
	}

	const int32_t size = command->size;
	int32_t room;
	// Three cases give the room. Take a 1000 byte buffer with the reader at 200. A writer at 150
	// has 50 bytes. A writer at 700 adding 300 ends exactly at 1000, which is allowed. A writer at
	// 900 adding 150 would run past the end, so wrap_offset becomes 900, the writer goes to 0 and
	// the room is 200.
	if (queue->write_offset < queue->read_offset)
	{
		room = queue->read_offset - queue->write_offset;
	}
	else if (queue->write_offset + size <= queue->buffer_size)
	{
		room = queue->buffer_size - queue->write_offset + queue->read_offset;
	}
	else
	{
		// Going back to 0 with the reader also at 0 would make the offsets equal, and a full ring
		// would then look empty.
		if (queue->read_offset == 0) return false;
		queue->wrap_offset = queue->write_offset;
		queue->write_offset = 0;
		room = queue->read_offset;
	}
	// Refuses an exact fit as well: filling the last byte would bring the writer onto the reader
	// and lose everything queued.
	if (size >= room) return false;
	memcpy(queue->buffer + queue->write_offset, command, size_t(size));
	queue->write_offset += size;
	return true;
}

// Takes out the oldest command if its time is not after `time`, otherwise returns null. The result
// points to the queue's single dequeued buffer, so the next command taken from the same queue
// overwrites it; copy it first if it must last longer.
command_header *command_dequeue(command_queue_data *queue, int32_t time)
{
	if (!queue || !queue->initialized) return nullptr;
	for (;;)
	{
		// The reader has used up the run before the wrap and follows the writer to 0. With
		// wrap_offset 900, a reader at 900 and a writer at 150, reading goes on at 0. This must
		// come before the empty test, because a writer waiting at 0 means there is nothing left.
		if (queue->write_offset < queue->read_offset && queue->read_offset >= queue->wrap_offset)
		{
			if (queue->read_offset != queue->wrap_offset) log_message(VAEL_HERE, "queue->read_offset==queue->wrap_offset");
			queue->read_offset = 0;
		}
		if (queue->write_offset == queue->read_offset) return nullptr;

		// The valid bytes from the reader: up to the writer, or up to the wrap.
		const int32_t end = queue->write_offset > queue->read_offset ? queue->write_offset : queue->wrap_offset;
		const int32_t available = end - queue->read_offset;
		command_header header = {};
		if (available >= COMMAND_HEADER_SIZE) header = read_header(queue->buffer + queue->read_offset);
		if (available < COMMAND_HEADER_SIZE || !command_header_is_valid(&header) || header.size > available)
		{
			// Only valid commands are ever appended, so this is a broken ring:
			// drop the rest of this run of bytes rather than stall on it.
			log_message(VAEL_HERE, "bad command verb or size in %s dequeue(): %p", queue->name,
				(const void *)(queue->buffer + queue->read_offset));
			queue->read_offset = end;
			continue;
		}
		// Only the command at the head is looked at. One that is not yet due stays in the ring and
		// holds back those behind it, whatever their times.
		if (header.time > time) return nullptr;
		memcpy(queue->dequeued.bytes, queue->buffer + queue->read_offset, size_t(header.size));
		queue->read_offset += header.size;
		return &queue->dequeued.header;
	}
}

// Where the next decoded element of `size` bytes goes: aligned for the
// element's widest field (a power of two up to 8 that divides its size).
uint8_t *take_decoded_space(command_codec_state *state, int32_t size, int32_t element_size)
{
	// Doubles the alignment while it still divides the element size: 12 gives 4, 16 gives 8, 3
	// gives 1. With 5 bytes used, an alignment of 4 starts the element at 8.
	int32_t alignment = 1;
	while (alignment < 8 && element_size % (alignment * 2) == 0) alignment *= 2;
	const int32_t start = (state->decoded_used + alignment - 1) & ~(alignment - 1);
	if (size < 0 || start + int64_t(size) > COMMAND_DECODED_AREA_SIZE) return nullptr;
	state->decoded_used = start + size;
	return state->decoded + start;
}

// Must be asked before any byte is written. A refusal sets failed, which turns the later encode
// calls on this state into no-ops, so a command is never continued after a gap.
bool encoding_fits(command_codec_state *state, int64_t end)
{
	if (end <= MAXIMUM_COMMAND_SIZE) return true;
	log_message(VAEL_HERE, "#%d byte command @%p was about to exceed #%d bytes", int(state->offset), (void *)state->header,
		int(MAXIMUM_COMMAND_SIZE));
	state->failed = true;
	return false;
}

bool encoding_usable(command_codec_state *state)
{
	return state->header && !state->failed;
}

// The header's size follows every append, so it always matches the bytes written so far. The
// narrowing holds because encoding_fits has already bounded the new end.
void advance_encoding(command_codec_state *state, int32_t count)
{
	state->offset = int16_t(state->offset + count);
	state->header->size = state->offset;
}

uint8_t *command_bytes(command_codec_state *state)
{
	return reinterpret_cast<uint8_t *>(state->header);
}

} // namespace

// Does not test for null; command_decode_new does that before calling. Only the sign of the verb
// is checked, so a valid header may still carry a verb that has no executor.
bool command_header_is_valid(const command_header *header)
{
	return header->verb >= 0 && header->size >= COMMAND_HEADER_SIZE && header->size <= MAXIMUM_COMMAND_SIZE &&
		header->time >= 0;
}

// The codec and the queues work with the header in host order and swap only payload elements, so
// the header needs this separate conversion. It is done in place.
void byte_swap_command_header(command_header *header)
{
	static constexpr byte_swap_code command_header_codes[] = {_begin_bs_array, 1, _2byte, 2, _4byte, _end_bs_array};
	// Stops the build if the codes and the header size drift apart.
	static_assert(byte_swap_description_size(command_header_codes) == COMMAND_HEADER_SIZE);
	byte_swap_data("command header", header, COMMAND_HEADER_SIZE, 1, command_header_codes);
}

// ---------------------------------------------------------------- life cycle

void initialize_commands(void)
{
	command_stream_global_data &globals = command_stream_globals;
	if (!globals.incoming_queue) globals.incoming_queue = allocate_queue("incoming", INCOMING_COMMAND_QUEUE_SIZE);
	if (!globals.incoming_queue)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate incoming command queues");
		return;
	}
	if (!globals.outgoing_queue) globals.outgoing_queue = allocate_queue("outgoing", OUTGOING_COMMAND_QUEUE_SIZE);
	if (!globals.outgoing_queue)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate outgoing command queues");
	}
}

void initialize_commands_for_new_map(void)
{
	open_queue(command_stream_globals.incoming_queue);
	open_queue(command_stream_globals.outgoing_queue);
}

// Only closes the queues; the memory is kept for the next map. Commands still inside become
// unreachable, and open_queue resets the offsets.
void dispose_commands_from_old_map(void)
{
	if (command_stream_globals.incoming_queue) command_stream_globals.incoming_queue->initialized = false;
	if (command_stream_globals.outgoing_queue) command_stream_globals.outgoing_queue->initialized = false;
}

// ---------------------------------------------------------------- queues

bool queue_outgoing_command(const command_header *command)
{
	return command_queue(command_stream_globals.outgoing_queue, command);
}

// With the largest possible time no command is held back, so outgoing commands leave as soon as
// they are asked for.
command_header *dequeue_outgoing_command(void)
{
	return command_dequeue(command_stream_globals.outgoing_queue, INT32_MAX);
}

bool queue_incoming_command(const command_header *command)
{
	if (command_queue(command_stream_globals.incoming_queue, command)) return true;
	// A full ring loses a command every machine was meant to execute.
	const command_queue_data *queue = command_stream_globals.incoming_queue;
	// Repeats the checks of command_queue to single out a refusal for lack of room. A closed queue
	// or a bad command is no reason to declare the game out of sync, and the flag keeps it from
	// being declared again.
	if (queue && queue->initialized && command_header_is_valid(command) && command->size < queue->buffer_size && game &&
		!(game->flags & _game_is_out_of_sync_flag))
	{
		game_is_out_of_sync(VAEL_HERE);
	}
	return false;
}

command_header *dequeue_incoming_command(int32_t time)
{
	return command_dequeue(command_stream_globals.incoming_queue, time);
}

void incoming_commands_add_to_digest(world_digest *digest)
{
	const command_queue_data *queue = command_stream_globals.incoming_queue;
	if (!queue || !queue->initialized)
	{
		// The leading 0 or 1 tells a closed queue from an open but empty one.
		world_digest_add8(digest, 0);
		return;
	}
	world_digest_add8(digest, 1);
	// The reader's walk, without taking anything out.
	int32_t read_offset = queue->read_offset;
	// Each step adds at least a header's size to walked, so the loop ends even if the offsets are
	// damaged. It works on a local read offset and leaves the queue as it was.
	for (int32_t walked = 0; walked < queue->buffer_size; )
	{
		if (queue->write_offset < read_offset && read_offset >= queue->wrap_offset) read_offset = 0;
		if (queue->write_offset == read_offset) break;
		const int32_t end = queue->write_offset > read_offset ? queue->write_offset : queue->wrap_offset;
		const int32_t available = end - read_offset;
		if (available < COMMAND_HEADER_SIZE) break;
		const command_header header = read_header(queue->buffer + read_offset);
		if (!command_header_is_valid(&header) || header.size > available) break;
		// Commands of ticks not yet run arrive when the network, a film's
		// reader or the local driver brings them, at moments that differ
		// between machines and between a game and its film: only those
		// already due are the same everywhere.
		if (game && header.time >= game->game_time) break;
		// The header is in host order in the ring, so its fields are added one by one as values.
		world_digest_add16(digest, uint16_t(header.size));
		world_digest_add8(digest, uint8_t(header.verb));
		world_digest_add8(digest, uint8_t(header.player_index));
		world_digest_add32(digest, uint32_t(header.time));
		// The payload is big-endian already.
		world_digest_add_bytes(digest, queue->buffer + read_offset + COMMAND_HEADER_SIZE, size_t(header.size - COMMAND_HEADER_SIZE));
		read_offset += header.size;
		walked += header.size;
	}
	world_digest_add8(digest, 0xff);
}

int32_t free_space_in_incoming_queue(void)
{
	const command_queue_data *queue = command_stream_globals.incoming_queue;
	if (!queue) return 0;
	const int32_t room = queue->write_offset < queue->read_offset
		? queue->read_offset - queue->write_offset
		: queue->buffer_size - queue->write_offset + queue->read_offset;
	// Holding back one maximum command covers the bytes lost at the end of the buffer when the
	// writer wraps, since that loss is smaller than the command causing it. A single command no
	// larger than the result therefore fits.
	const int32_t free_space = room - MAXIMUM_COMMAND_SIZE;
	return free_space > 0 ? free_space : 0;
}

void flush_incoming_queue(void)
{
	// Commands are taken out one by one and dropped, whatever their time. The queue stays open and
	// keeps last_queue_time.
	while (command_dequeue(command_stream_globals.incoming_queue, INT32_MAX)) {}
}

int32_t get_local_command_latency(void)
{
	return 0;
}

// ---------------------------------------------------------------- encoder

int16_t command_encode_new(command_codec_state *state, command_buffer *buffer, int8_t verb)
{
	// Starts a command in the caller's buffer, which must outlive the encoding. The player and the
	// time are placeholders for the caller to fill in.
	state->header = &buffer->header;
	state->header->size = COMMAND_HEADER_SIZE;
	state->header->verb = verb;
	state->header->player_index = NO_COMMAND_PLAYER;
	state->header->time = 0;
	state->offset = COMMAND_HEADER_SIZE;
	state->pad = 0;
	// The later encode calls return nothing, so this flag is the only sign of failure. Look at it
	// before queueing: after a failed append the header still has the size of the parts that went
	// in, and passes as valid.
	state->failed = false;
	state->decoded_used = 0;
	return COMMAND_HEADER_SIZE;
}

void command_encode_data(command_codec_state *state, int32_t data_size, const void *data, const byte_swap_code *codes)
{
	if (!encoding_usable(state)) return;
	if (data_size <= 0 || !data)
	{
		log_message(VAEL_HERE, "data_size>0");
		state->failed = true;
		return;
	}
	if (!encoding_fits(state, int64_t(state->offset) + data_size)) return;
	uint8_t *destination = command_bytes(state) + state->offset;
	memcpy(destination, data, size_t(data_size));
	// The swap is made on the copy, so the caller's data keeps its byte order. Null codes leave
	// the bytes as they are.
	if (codes) byte_swap_data("command data", destination, data_size, 1, codes);
	advance_encoding(state, data_size);
}

void command_encode_array(command_codec_state *state, int32_t count, int32_t element_size, const void *elements,
	const byte_swap_code *codes)
{
	if (!encoding_usable(state)) return;
	// The count travels in 16 bits and is read back as signed, hence the upper limit. Null
	// elements are accepted only with a count of 0.
	if (count < 0 || count > INT16_MAX || element_size <= 0 || (count > 0 && !elements))
	{
		log_message(VAEL_HERE, "count>=0 && element_size>0");
		state->failed = true;
		return;
	}
	const int64_t bytes = int64_t(count) * element_size;
	// The count takes 2 bytes ahead of the elements: three elements of 4 bytes need 14. The 64-bit
	// product can't overflow before it is compared.
	if (!encoding_fits(state, int64_t(state->offset) + 2 + bytes)) return;
	uint8_t *destination = command_bytes(state) + state->offset;
	store_be16(destination, uint16_t(count));
	if (count > 0)
	{
		memcpy(destination + 2, elements, size_t(bytes));
		if (codes) byte_swap_data("command array", destination + 2, element_size, count, codes);
	}
	advance_encoding(state, int32_t(2 + bytes));
}

void command_encode_string(command_codec_state *state, const char *string, int32_t maximum_length)
{
	if (!encoding_usable(state)) return;
	// Null is encoded as an empty string, so the decoder can't tell the two apart. The terminator
	// is written even when the length was cut to the maximum.
	if (!string) string = "";
	const int32_t length = maximum_length > 0 ? mstrnlen(string, maximum_length) : 0;
	if (!encoding_fits(state, int64_t(state->offset) + length + 1)) return;
	uint8_t *destination = command_bytes(state) + state->offset;
	memcpy(destination, string, size_t(length));
	destination[length] = 0;
	advance_encoding(state, length + 1);
}

// ---------------------------------------------------------------- decoder

void command_decode_new(command_codec_state *state, const command_header *header, int8_t verb)
{
	// The const is dropped only to share the state with the encoder; the decoder does not write
	// through this pointer.
	state->header = const_cast<command_header *>(header);
	state->offset = COMMAND_HEADER_SIZE;
	state->pad = 0;
	state->failed = false;
	state->decoded_used = 0;
	if (!header || !command_header_is_valid(header))
	{
		log_message(VAEL_HERE, "bad command verb or size in decode(): %p", (const void *)header);
		state->failed = true;
		return;
	}
	// A wrong verb sets failed like a bad header does, so each later decode call returns null
	// without reading the payload.
	if (header->verb != verb)
	{
		log_message(VAEL_HERE, "expected command @%p to have verb #%d (NOT #%d).", (const void *)header, verb, header->verb);
		state->failed = true;
	}
}

// Returns a copy in the state's decoded area, aligned and swapped, while the command itself keeps
// its byte order. The copy lasts until the state is started anew, which reuses the area from its
// beginning.
const void *command_decode_data(command_codec_state *state, int32_t data_size, const byte_swap_code *codes)
{
	if (state->failed || !state->header) return nullptr;
	const int32_t size = state->header->size;
	// The end may touch the command's size but not pass it: at offset 16 of a 20 byte command, 4
	// bytes decode and 5 fail.
	if (data_size <= 0 || int64_t(state->offset) + data_size > size)
	{
		log_message(VAEL_HERE, "data [#%d,#%d) can't be decoded from %p [0,#%d)", int(state->offset),
			int(int64_t(state->offset) + data_size), (void *)state->header, size);
		state->failed = true;
		return nullptr;
	}
	uint8_t *destination = take_decoded_space(state, data_size, data_size);
	if (!destination)
	{
		state->failed = true;
		return nullptr;
	}
	memcpy(destination, command_bytes(state) + state->offset, size_t(data_size));
	if (codes) byte_swap_data("command data", destination, data_size, 1, codes);
	state->offset = int16_t(state->offset + data_size);
	return destination;
}

const void *command_decode_array(command_codec_state *state, int16_t *count, int32_t element_size,
	const byte_swap_code *codes)
{
	*count = 0;
	if (state->failed || !state->header) return nullptr;
	const int32_t size = state->header->size;
	// The two count bytes must lie inside the command before they are read.
	if (int64_t(state->offset) + 2 > size)
	{
		log_message(VAEL_HERE, "array header [#%d,#%d) can't be decoded from %p [0,#%d)", int(state->offset),
			int(state->offset) + 2, (void *)state->header, size);
		state->failed = true;
		return nullptr;
	}
	const int16_t element_count = int16_t(load_be16(command_bytes(state) + state->offset));
	const int64_t bytes = int64_t(element_count) * element_size;
	const int64_t start = int64_t(state->offset) + 2;
	// The count comes from the command, so it is checked against the bytes really present. At
	// offset 8 a count of 3 with 4 byte elements starts at 10 and needs a size of at least 22.
	if (element_count < 0 || element_size <= 0 || start + bytes > size)
	{
		log_message(VAEL_HERE, "array [#%d,#%d) can't be decoded from %p [0,#%d)", int(start), int(start + bytes),
			(void *)state->header, size);
		state->failed = true;
		return nullptr;
	}
	uint8_t *destination = take_decoded_space(state, int32_t(bytes), element_size);
	if (!destination)
	{
		state->failed = true;
		return nullptr;
	}
	// An empty array still returns a non-null pointer, so callers can tell it from a failure,
	// which returns null with a count of 0.
	if (bytes > 0)
	{
		memcpy(destination, command_bytes(state) + start, size_t(bytes));
		if (codes) byte_swap_data("command array", destination, element_size, element_count, codes);
	}
	state->offset = int16_t(start + bytes);
	*count = element_count;
	return destination;
}

const char *command_decode_string(command_codec_state *state, int32_t maximum_length)
{
	if (state->failed || !state->header) return nullptr;
	const int32_t size = state->header->size;
	const uint8_t *source = command_bytes(state) + state->offset;
	const int32_t inside = size - state->offset;
	// Counted as the encoder counts, never past the command.
	int32_t length = 0;
	const int32_t limit = maximum_length > 0 ? maximum_length : 0;
	while (length < limit && length < inside && source[length]) ++length;
	// Requires one byte after the counted characters to be inside the command, which also makes
	// the read of source[length] below stay within it. At the very end of a command even an empty
	// string fails.
	if (int64_t(state->offset) + length + 1 > size)
	{
		log_message(VAEL_HERE, "string [#%d,#%d) can't be decoded from %p [0,#%d)", int(state->offset),
			int(state->offset) + length + 1, (void *)state->header, size);
		state->failed = true;
		return nullptr;
	}
	// Reached when the text is longer than maximum_length. It is logged and not treated as a
	// failure: the result is cut and terminated, and the offset moves past the counted characters
	// and one more byte.
	if (source[length] != 0)
	{
		log_message(VAEL_HERE, "string @%p decode from %p wasn't null terminated", (const void *)source, (void *)state->header);
	}
	char *destination = reinterpret_cast<char *>(take_decoded_space(state, length + 1, 1));
	if (!destination)
	{
		state->failed = true;
		return nullptr;
	}
	memcpy(destination, source, size_t(length));
	destination[length] = 0;
	state->offset = int16_t(state->offset + length + 1);
	return destination;
}
