// circular_queue: the byte ring between a socket and its reader.
//
// A ring of `size` bytes holds at most size - 1: one byte always stays free,
// so equal indexes mean empty. Appends are all or nothing: a piece that does
// not fit leaves the ring untouched. A new or reset buffer is filled with
// 0xFE. The network game keeps its packets in these rings (network order in
// the incoming and outgoing rings, machine order in the status ring); the
// lobby connection appends to one and cuts its own packets.
//
// A packet in a ring is an 8-byte header (net_packets.h) announcing its
// whole length, then the rest; get_next_packet_from_queue takes one only
// when all of it has arrived.
#pragma once

#include <cstdint>

enum
{
	CIRCULAR_QUEUE_NAME_LENGTH = 32,
	CIRCULAR_QUEUE_FILL = 0xFE
};

struct circular_queue
{
	char name[CIRCULAR_QUEUE_NAME_LENGTH];
	int32_t size;
	int32_t read_index;
	int32_t write_index;
	uint8_t *buffer;
};

bool allocate_circular_queue(const char *name, circular_queue *queue, int32_t size);
void free_circular_queue(circular_queue *queue);
void reset_circular_queue(circular_queue *queue);

bool is_circular_queue_empty(const circular_queue *queue);
// The bytes waiting.
int32_t circular_buffer_size(const circular_queue *queue);
// The room for an append (one byte always held back).
int32_t circular_buffer_free_size(const circular_queue *queue);
// The waiting bytes in one piece from read_index.
int32_t circular_buffer_linear_write_size(const circular_queue *queue);
// A buffer exists and both indexes lie in 0 .. size - 1; an invalid queue is dumped.
bool valid_queue(const circular_queue *queue);
void dump_queue(const circular_queue *queue);

bool copy_data_into_circular_queue(const void *data, int32_t length, circular_queue *queue);
// Moves every waiting byte, or none when the destination lacks room.
bool copy_queue_into_queue(circular_queue *source, circular_queue *destination);
// Copies `length` waiting bytes from the read position without taking them.
bool peek_circular_queue(const circular_queue *queue, void *destination, int32_t length);
// Takes `length` bytes (copied to `destination` unless it is nullptr).
bool take_from_circular_queue(circular_queue *queue, void *destination, int32_t length);

enum get_packet_result
{
	_no_packet_ready = 0,
	_packet_taken,
	// The header announces a length outside 8 .. maximum: the stream is
	// broken; nothing was taken or copied.
	_packet_length_invalid
};

// Takes one whole packet into `destination` (room `maximum_length`), the
// header's length read from network order when `network_order` is set. The
// packet stays in the queue's byte order.
get_packet_result get_next_packet_from_queue(circular_queue *queue, void *destination, int32_t maximum_length, bool network_order);
