// circular_queue: appends, peeks and takes that wrap at the end of the buffer.
#include "circular_queue.h"

#include <algorithm>
#include <cstring>

#include "cseries.h"
#include "errors.h"

namespace
{

// Implements the byte ring on a heap buffer with two indexes that wrap at size. Appends move only
// write_index and takes move only read_index, and both split a copy in two where it crosses the
// buffer's end. Copying calls first pass through the validity check here, which logs and refuses a
// broken ring before its buffer is touched. Packet extraction is built from a peek at the header
// followed by a take of the whole packet.
bool checked(const circular_queue *queue, const char *condition)
{
	if (valid_queue(queue)) return true;
	log_message(VAEL_HERE, "queue %s is invalid!", queue ? queue->name : "(none)");
	log_message(VAEL_HERE, "assert: %s", condition);
	return false;
}

// Copies `length` bytes out starting at `index`, wrapping.
void copy_out(const circular_queue *queue, int32_t index, uint8_t *destination, int32_t length)
{
	// Bytes up to the buffer's end go first and the rest come from offset 0: size 10, index 8 and
	// length 5 copy two bytes, then three.
	const int32_t first = std::min(length, queue->size - index);
	memcpy(destination, queue->buffer + index, size_t(first));
	if (length > first) memcpy(destination + first, queue->buffer, size_t(length - first));
}

} // namespace

bool allocate_circular_queue(const char *name, circular_queue *queue, int32_t size)
{
	memset(queue, 0, sizeof(*queue));
	strlcpy(queue->name, name ? name : "", sizeof(queue->name));
	// The record is already cleared, so a refused size or a failed allocation leaves a null
	// buffer, which valid_queue turns down.
	if (size <= 0) return false;
	queue->buffer = static_cast<uint8_t *>(new_pointer(size_t(size)));
	if (!queue->buffer) return false;
	queue->size = size;
	memset(queue->buffer, CIRCULAR_QUEUE_FILL, size_t(size));
	return true;
}

void free_circular_queue(circular_queue *queue)
{
	if (queue->buffer) dispose_pointer(queue->buffer);
	// With the pointer cleared, a second call disposes of nothing.
	queue->buffer = nullptr;
	queue->read_index = queue->write_index = 0;
}

void reset_circular_queue(circular_queue *queue)
{
	queue->read_index = queue->write_index = 0;
	if (queue->buffer) memset(queue->buffer, CIRCULAR_QUEUE_FILL, size_t(queue->size));
}

bool is_circular_queue_empty(const circular_queue *queue)
{
	return queue->read_index == queue->write_index;
}

int32_t circular_buffer_size(const circular_queue *queue)
{
	int32_t waiting = queue->write_index - queue->read_index;
	// The difference is negative once the write index has wrapped: size 10, read 8 and write 3
	// give -5, then 5 bytes waiting.
	if (waiting < 0) waiting += queue->size;
	return waiting;
}

int32_t circular_buffer_free_size(const circular_queue *queue)
{
	return queue->size - 1 - circular_buffer_size(queue);
}

int32_t circular_buffer_linear_write_size(const circular_queue *queue)
{
	// When the waiting bytes wrap, the run stops at the buffer's end: size 10, read 8 and write 3
	// give 2, not 5.
	return queue->write_index >= queue->read_index ? queue->write_index - queue->read_index : queue->size - queue->read_index;
}

bool valid_queue(const circular_queue *queue)
{
	const bool valid = queue && queue->buffer && queue->size > 0 && queue->read_index >= 0 && queue->read_index < queue->size &&
		queue->write_index >= 0 && queue->write_index < queue->size;
	if (!valid && queue) dump_queue(queue);
	return valid;
}

void dump_queue(const circular_queue *queue)
{
	char line[128];
	snprintf(line, sizeof(line), "Queue %s at %p;g", queue->name, static_cast<const void *>(queue));
	vpause(line);
	snprintf(line, sizeof(line), "Read at %d Write: %d Size: %d;g", int(queue->read_index), int(queue->write_index), int(queue->size));
	vpause(line);
	snprintf(line, sizeof(line), "Buffer: %p", static_cast<const void *>(queue->buffer));
	vpause(line);
}

bool copy_data_into_circular_queue(const void *data, int32_t length, circular_queue *queue)
{
	if (!checked(queue, "valid_queue(queue)")) return false;
	// A negative length must be refused here, since the size_t conversions below would turn it
	// into a huge count.
	if (length < 0 || circular_buffer_free_size(queue) < length) return false;
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	const int32_t first = std::min(length, queue->size - queue->write_index);
	memcpy(queue->buffer + queue->write_index, bytes, size_t(first));
	if (length > first) memcpy(queue->buffer, bytes + first, size_t(length - first));
	queue->write_index = (queue->write_index + length) % queue->size;
	return true;
}

bool copy_queue_into_queue(circular_queue *source, circular_queue *destination)
{
	if (!checked(source, "valid_queue(source)") || !checked(destination, "valid_queue(destination)")) return false;
	const int32_t waiting = circular_buffer_size(source);
	// Room for the whole content is settled before the first piece moves, so the appends in the
	// loop cannot run short and their results are not read.
	if (circular_buffer_free_size(destination) < waiting) return false;
	while (!is_circular_queue_empty(source))
	{
		// A wrapped source takes two passes: the first reaches the buffer's end and brings
		// read_index to 0, the second moves the remainder.
		const int32_t piece = circular_buffer_linear_write_size(source);
		copy_data_into_circular_queue(source->buffer + source->read_index, piece, destination);
		source->read_index = (source->read_index + piece) % source->size;
	}
	return true;
}

bool peek_circular_queue(const circular_queue *queue, void *destination, int32_t length)
{
	if (!checked(queue, "valid_queue(queue)") || length < 0 || circular_buffer_size(queue) < length) return false;
	copy_out(queue, queue->read_index, static_cast<uint8_t *>(destination), length);
	return true;
}

bool take_from_circular_queue(circular_queue *queue, void *destination, int32_t length)
{
	if (!checked(queue, "valid_queue(queue)") || length < 0 || circular_buffer_size(queue) < length) return false;
	if (destination) copy_out(queue, queue->read_index, static_cast<uint8_t *>(destination), length);
	queue->read_index = (queue->read_index + length) % queue->size;
	return true;
}

get_packet_result get_next_packet_from_queue(circular_queue *queue, void *destination, int32_t maximum_length, bool network_order)
{
	if (!checked(queue, "valid_queue(queue)")) return _no_packet_ready;
	uint8_t header[8];
	// The header is only peeked at, so an incomplete packet stays whole in the ring for a later
	// call.
	if (!peek_circular_queue(queue, header, sizeof(header))) return _no_packet_ready;
	uint16_t length_field;
	if (network_order)
	{
		length_field = load_be16(header + 2);
	}
	else
	{
		memcpy(&length_field, header + 2, sizeof(length_field));
	}
	const int32_t length = length_field;
	// This comes before the arrival test so that a bad length is reported at once instead of being
	// waited for. A length of 0 would otherwise take nothing and meet the same header on each
	// call.
	if (length < int32_t(sizeof(header)) || length > maximum_length) return _packet_length_invalid;
	if (circular_buffer_size(queue) < length) return _no_packet_ready;
	take_from_circular_queue(queue, destination, length);
	return _packet_taken;
}
