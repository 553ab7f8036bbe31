// ping_service: ICMP echo requests and the thread that hears their replies.
//
// The lobby's game lists measure how far each host is. One ICMP datagram
// socket serves the whole process (made at the first open, kept until the
// process ends) and one thread blocks on it for ever, reporting each echo
// reply of ours (identifier 123, magic 0xDEAD) with its echo time while the
// service is open. It is the network code's only thread.
//
// Request, 20 bytes, the fields after the checksum in machine order:
//   0 type 8   1 code 0   2 checksum (of all 20)   4 identifier 123 (7B 00)
//   6 sequence   8 magic 0xDEAD (AD DE 00 00)   12 time sent (low 32 bits, then 0)
// The socket is bound to port 31488, which the kernel writes as the
// identifier (bytes 7B 00). Where the machine refuses datagram ICMP sockets
// (net.ipv4.ping_group_range), the refusal is logged once and the service
// stays without replies.
//
// Concurrency: the open state, callback and context reach the thread under
// one mutex, which the thread holds while it calls the callback, so a
// callback never runs after close_ping_service has returned.
#pragma once

#include <cstdint>

// (context, host in host order, sequence number, echo milliseconds, at least 1)
typedef void (*ping_callback_func_ptr)(void *context, uint32_t host, int16_t sequence_number, uint32_t echo_milliseconds);

enum
{
	ICMP_ECHOREQUEST = 8,
	ICMP_ECHOREPLY_TYPE = 0,
	PING_PACKET_SIZE = 20,
	PROCESS_ID = 123,
	PING_BOUND_PORT = 31488,
	MAGIC_NUMBER = 0xDEAD,
	PING_INVALID_SOCKET = -2
};

bool open_ping_service(ping_callback_func_ptr callback, void *context);
void close_ping_service(void);
void ping_machine(uint32_t host, int16_t sequence_number);

// The request as sent, stamped `time_sent`.
void build_ping_packet(uint8_t *packet, int16_t sequence_number, uint32_t time_sent);
// Checks a received datagram (an IPv4 header in front is skipped); true with
// the sequence and the stamp for one of our echo replies.
bool parse_ping_reply(const uint8_t *datagram, int32_t length, int16_t *sequence_number, uint32_t *time_sent);
uint16_t internet_checksum(const uint8_t *data, int32_t length);

// What the tests look at: the process socket (-2 before or without one) and
// how many receive threads were started.
int ping_process_socket(void);
int32_t ping_thread_count(void);
// Datagrams the thread has taken off the socket and judged, whatever became
// of them.
int32_t ping_datagrams_received(void);
