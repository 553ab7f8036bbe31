/*
 * Exercises the ping service at two levels: the packet builder and parser on plain byte arrays,
 * and the running service with echoes to loopback inside a network namespace. Replies reach
 * ping_callback, which appends them to one shared list under a mutex, while the tests poll
 * reply_count until enough have come. The list is not emptied between steps, so later checks look
 * at everything gathered so far. Sequence numbers tell the pings apart and show which of them got
 * through.
 */
#include "namespace_test_support.h"
#include "network_test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <vector>

#include "dialog_services.h"
#include "net_packets.h"
#include "network_registration.h"
#include "ping_service.h"

namespace
{

struct reply
{
	uint32_t host;
	int16_t sequence;
	uint32_t milliseconds;
};

// Guards replies, which the callback may extend while a test is reading it.
std::mutex replies_mutex;
std::vector<reply> replies;

void ping_callback(void *, uint32_t host, int16_t sequence, uint32_t milliseconds)
{
	std::lock_guard<std::mutex> lock(replies_mutex);
	replies.push_back({host, sequence, milliseconds});
}

// Takes replies_mutex itself, so a caller must not already hold it: std::mutex is not recursive.
size_t reply_count(void)
{
	std::lock_guard<std::mutex> lock(replies_mutex);
	return replies.size();
}

class ping_service : public network_test
{
};

TEST(ping_packets, the_request_holds_our_identifier_magic_and_stamp)
{
	uint8_t packet[PING_PACKET_SIZE];
	build_ping_packet(packet, 0x0102, 0xA0B0C0D0);
	const uint8_t expected_start[] = {8, 0};
	EXPECT_EQ(memcmp(packet, expected_start, 2), 0);
	EXPECT_EQ(packet[4], 0x7B);
	EXPECT_EQ(packet[5], 0x00);
	// The magic 0xDEAD lies low byte first.
	EXPECT_EQ(packet[8], 0xAD);
	EXPECT_EQ(packet[9], 0xDE);
	EXPECT_EQ(packet[10], 0);
	EXPECT_EQ(load_native32(packet + 12), 0xA0B0C0D0u);
	EXPECT_EQ(load_native32(packet + 16), 0u);
	EXPECT_EQ(internet_checksum(packet, PING_PACKET_SIZE), 0) << "a correct checksum sums to zero";

	// A reply: type 0; with an IPv4 header in front; too short; another magic.
	packet[0] = 0;
	int16_t sequence = 0;
	uint32_t stamp = 0;
	// The checksum still belongs to type 8, so this also requires the parser to accept a reply
	// whose checksum no longer fits.
	EXPECT_TRUE(parse_ping_reply(packet, 20, &sequence, &stamp));
	EXPECT_EQ(sequence, 0x0102);
	EXPECT_EQ(stamp, 0xA0B0C0D0u);
	// 0x45 is IP version 4 with a header of 5 words, 5 * 4 = 20 bytes, so the ping packet starts
	// at offset 20.
	uint8_t with_header[40] = {0x45};
	memcpy(with_header + 20, packet, 20);
	EXPECT_TRUE(parse_ping_reply(with_header, 40, &sequence, &stamp));
	// The stamp fills bytes 12 to 15 of the packet, so 15 bytes lack its last one.
	EXPECT_FALSE(parse_ping_reply(with_header, 35, &sequence, &stamp)) << "15 bytes after the header";
	packet[8] = 0xEF;
	EXPECT_FALSE(parse_ping_reply(packet, 20, &sequence, &stamp));
}

TEST_F(ping_service, a_ping_to_loopback_comes_back_once_open_and_not_while_closed)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([this] {
		const std::string log_before = log_text();
		CHECK_OR_RETURN(open_ping_service(ping_callback, nullptr), "the service opens");
		const int socket_in_use = ping_process_socket();
		CHECK_OR_RETURN(socket_in_use >= 0, "with a socket");
		ping_machine(0x7F000001, 7);
		CHECK_OR_RETURN(wait_until([] { return reply_count() == 1; }, [] {}), "the reply comes");
		{
			// The lock lasts for this block only, because the waits further down take the same
			// mutex in reply_count.
			std::lock_guard<std::mutex> lock(replies_mutex);
			CHECK_OR_RETURN(replies[0].sequence == 7, "with its sequence");
			CHECK_OR_RETURN(replies[0].host == 0x7F000001u, "from the host");
			// A loopback round trip can take less than a millisecond; it must be reported as 1,
			// not 0.
			CHECK_OR_RETURN(replies[0].milliseconds >= 1, "at least 1 ms");
		}

		// Another program's echo (another magic) is ignored.
		const int32_t seen = ping_datagrams_received();
		uint8_t foreign[PING_PACKET_SIZE];
		build_ping_packet(foreign, 8, 0);
		store_native32(foreign + 8, 0xBEEF);
		sockaddr_in target = {};
		target.sin_family = AF_INET;
		target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		sendto(socket_in_use, foreign, sizeof(foreign), 0, reinterpret_cast<sockaddr *>(&target), sizeof(target));
		// Then a reply while closed, sent on the process socket directly.
		close_ping_service();
		uint8_t request[PING_PACKET_SIZE];
		build_ping_packet(request, 9, 0);
		sendto(socket_in_use, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&target), sizeof(target));
		ping_machine(0x7F000001, 10);
		// Reopening before these arrive could let reply 9, which has the right magic, reach the
		// callback and fail the last check.
		CHECK_OR_RETURN(wait_until([&] { return ping_datagrams_received() >= seen + 2; }, [] {}), "both replies reach the thread");
		// Reopened: the same socket and thread; a new ping is heard, the old ones never.
		CHECK_OR_RETURN(open_ping_service(ping_callback, nullptr), "opens again");
		CHECK_OR_RETURN(open_ping_service(ping_callback, nullptr), "and again");
		CHECK_OR_RETURN(ping_process_socket() == socket_in_use, "one socket");
		CHECK_OR_RETURN(ping_thread_count() == 1, "one thread");
		ping_machine(0x7F000001, 11);
		CHECK_OR_RETURN(wait_until([] { return reply_count() >= 2; }, [] {}), "the new reply comes");
		std::lock_guard<std::mutex> lock(replies_mutex);
		// Sequence 8 had the foreign magic, and 9 and 10 were sent while closed.
		for (const reply &r : replies) CHECK_OR_RETURN(r.sequence == 7 || r.sequence == 11, "only our open-time replies");
		return std::string();
	}));
	EXPECT_TRUE(log_has("ping_globals.initialized")) << "a ping while closed says so";
}

TEST_F(ping_service, a_machine_that_refuses_icmp_sockets_leaves_the_service_silent)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace(
		[this] {
			CHECK_OR_RETURN(!open_ping_service(ping_callback, nullptr), "no socket");
			CHECK_OR_RETURN(ping_thread_count() == 0, "no thread");
			ping_machine(0x7F000001, 1);
			CHECK_OR_RETURN(open_ping_service(ping_callback, nullptr) == false, "no second attempt");
			CHECK_OR_RETURN(log_text().find("no ICMP datagram socket") != std::string::npos, "the refusal is logged");
			// The first and last match are at the same place only if the text occurs once, so the
			// second attempt must not log again.
			CHECK_OR_RETURN(log_text().find("no ICMP datagram socket") == log_text().rfind("no ICMP datagram socket"), "once");
			return std::string();
		},
		"1 0"));
}

TEST_F(ping_service, the_game_lists_reach_the_service_through_the_dialogs_slots)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([] {
		register_network_with_shell();
		CHECK_OR_RETURN(dialog_open_ping_service(ping_callback, nullptr), "the dialogs' slot opens the service");
		// Replies from earlier tests may still be in the list, so only growth counts.
		const size_t before = reply_count();
		dialog_ping_machine(0x7F000001, 21);
		CHECK_OR_RETURN(wait_until([&] { return reply_count() > before; }, [] {}), "a ping through the slot comes back");
		dialog_close_ping_service();
		return std::string();
	}));
}

} // namespace
