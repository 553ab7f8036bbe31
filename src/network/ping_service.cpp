// ping_service: the process socket, the receive thread and the packets.
#include "ping_service.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "errors.h"
#include "net_packets.h"
#include "network_clock.h"

namespace
{

// Shared by the callers and the receive thread; each access to these fields is made with
// ping_mutex held.
struct ping_globals_record
{
	bool initialized;
	ping_callback_func_ptr callback;
	void *user_data;
	// The process socket while the service is open, PING_INVALID_SOCKET otherwise. The descriptor
	// itself lives on in process_socket, where the thread keeps reading it.
	int socket;
};

std::mutex ping_mutex;
ping_globals_record ping_globals = {false, nullptr, nullptr, PING_INVALID_SOCKET};
// Made once; the attempt is made once whatever its result.
int process_socket = PING_INVALID_SOCKET;
// Set before the attempt, so a refused socket is not tried or logged again at later opens.
bool process_socket_tried = false;
std::atomic<int32_t> threads_started{0};
std::atomic<int32_t> datagrams_received{0};

// Waits in recvfrom without the lock, so opening, closing and sending go on meanwhile. The
// callback runs with ping_mutex held: it must not call open_ping_service, close_ping_service or
// ping_machine, which take the same non-recursive mutex.
void threaded_ping_receive(int descriptor)
{
	for (;;)
	{
		uint8_t datagram[255];
		sockaddr_in source = {};
		socklen_t source_length = sizeof(source);
		const ssize_t count = recvfrom(descriptor, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr *>(&source), &source_length);
		if (count <= 0) continue;
		// Read before the lock is taken, so time spent waiting for the mutex does not count as
		// echo time.
		const uint32_t now = network_tick_count();
		int16_t sequence = 0;
		uint32_t time_sent = 0;
		std::lock_guard<std::mutex> lock(ping_mutex);
		// Counted under the lock: once the count shows it, the datagram was
		// judged against the open state it arrived in.
		datagrams_received += 1;
		if (!ping_globals.initialized) continue;
		if (!parse_ping_reply(datagram, int32_t(count), &sequence, &time_sent)) continue;
		// Unsigned subtraction stays right when the counter wraps: sent at 0xFFFFFFF0 and heard at
		// 0x10 gives 32 ms.
		uint32_t echo = now - time_sent;
		if (echo == 0) echo = 1;
		if (!ping_globals.callback)
		{
			log_message(VAEL_HERE, "assert: %s", "ping_globals.callback");
			continue;
		}
		ping_globals.callback(ping_globals.user_data, ntohl(source.sin_addr.s_addr), sequence, echo);
	}
}

} // namespace

// Adds the data as big-endian 16-bit words, folds the carries back into the low half and
// complements. Bytes 08 00 00 01 F8 00 add up to 0x10001, fold to 0x0002 and give 0xFFFD.
uint16_t internet_checksum(const uint8_t *data, int32_t length)
{
	uint32_t sum = 0;
	for (int32_t index = 0; index + 1 < length; index += 2) sum += uint32_t(data[index]) << 8 | data[index + 1];
	// An odd last byte counts as the high half of a word whose low half is zero.
	if (length & 1) sum += uint32_t(data[length - 1]) << 8;
	while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
	return uint16_t(~sum);
}

void build_ping_packet(uint8_t *packet, int16_t sequence_number, uint32_t time_sent)
{
	// Clears the checksum field too; it has to be zero while the sum is taken.
	memset(packet, 0, PING_PACKET_SIZE);
	packet[0] = ICMP_ECHOREQUEST;
	packet[1] = 0;
	store_native16(packet + 4, PROCESS_ID);
	store_native16(packet + 6, uint16_t(sequence_number));
	store_native32(packet + 8, MAGIC_NUMBER);
	store_native32(packet + 12, time_sent);
	store_native32(packet + 16, 0);
	// Must come last, since the sum covers every field above. Stored big-endian because
	// internet_checksum reads its words that way.
	store_be16(packet + 2, internet_checksum(packet, PING_PACKET_SIZE));
}

// The two results are written only when the datagram is accepted.
bool parse_ping_reply(const uint8_t *datagram, int32_t length, int16_t *sequence_number, uint32_t *time_sent)
{
	// 0x45 is IPv4 with a header of five 32-bit words, 20 bytes. A bare echo reply begins with
	// type 0, so the two cannot be confused. A short datagram may leave length negative, which the
	// next test refuses.
	if (length > 0 && datagram[0] == 0x45)
	{
		datagram += 20;
		length -= 20;
	}
	// Sixteen bytes reach to the end of the time stamp; the four zero bytes after it are not
	// needed.
	if (length < 16) return false;
	if (datagram[0] != ICMP_ECHOREPLY_TYPE || load_native16(datagram + 4) != PROCESS_ID || load_native32(datagram + 8) != MAGIC_NUMBER) return false;
	*sequence_number = int16_t(load_native16(datagram + 6));
	*time_sent = load_native32(datagram + 12);
	return true;
}

// Opening again while open replaces the callback and its context. False means there is no socket:
// the callback is still recorded, but ping_machine then returns without sending.
bool open_ping_service(ping_callback_func_ptr callback, void *context)
{
	if (!callback) log_message(VAEL_HERE, "assert: %s", "callback");
	std::lock_guard<std::mutex> lock(ping_mutex);
	if (!process_socket_tried)
	{
		process_socket_tried = true;
		const int descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
		if (descriptor < 0)
		{
			log_message(VAEL_HERE, "ping service: no ICMP datagram socket (%s); games are listed without pings", strerror(errno));
		}
		else
		{
			sockaddr_in local = {};
			local.sin_family = AF_INET;
			// 31488 is 0x7B00, so network order gives the bytes 7B 00, which a little-endian
			// machine reads back as 123, the identifier parse_ping_reply looks for.
			local.sin_port = htons(PING_BOUND_PORT);
			if (bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0)
			{
				log_message(VAEL_HERE, "ping service: the ICMP socket cannot take identifier %d (%s); games are listed without pings", PROCESS_ID, strerror(errno));
				close(descriptor);
			}
			else
			{
				process_socket = descriptor;
				// Detached because its loop never ends and could not be joined. From here on the
				// descriptor is not closed.
				std::thread(threaded_ping_receive, descriptor).detach();
				threads_started += 1;
			}
		}
	}
	ping_globals.socket = process_socket;
	ping_globals.callback = callback;
	ping_globals.user_data = context;
	ping_globals.initialized = true;
	return process_socket != PING_INVALID_SOCKET;
}

void close_ping_service(void)
{
	std::lock_guard<std::mutex> lock(ping_mutex);
	if (!ping_globals.initialized) log_message(VAEL_HERE, "assert: %s", "ping_globals.initialized");
	if (ping_globals.socket != PING_INVALID_SOCKET)
	{
		// Only the service's copy is dropped; the next open takes the same descriptor from
		// process_socket again.
		ping_globals.socket = PING_INVALID_SOCKET;
		ping_globals.initialized = false;
	}
}

void ping_machine(uint32_t host, int16_t sequence_number)
{
	int descriptor;
	{
		// The lock covers only the copy of the descriptor, so sending does not hold up the receive
		// thread.
		std::lock_guard<std::mutex> lock(ping_mutex);
		if (!ping_globals.initialized) log_message(VAEL_HERE, "assert: %s", "ping_globals.initialized");
		descriptor = ping_globals.socket;
	}
	if (descriptor < 0) return;
	uint8_t packet[PING_PACKET_SIZE];
	build_ping_packet(packet, sequence_number, network_tick_count());
	sockaddr_in target = {};
	target.sin_family = AF_INET;
	target.sin_addr.s_addr = htonl(host);
	sendto(descriptor, packet, sizeof(packet), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&target), sizeof(target));
}

int ping_process_socket(void)
{
	std::lock_guard<std::mutex> lock(ping_mutex);
	return process_socket;
}

int32_t ping_thread_count(void)
{
	return threads_started.load();
}

int32_t ping_datagrams_received(void)
{
	return datagrams_received.load();
}
