/*
 * Drives the endpoint manager over real loopback sockets, from opening and accepting to closing,
 * with its error paths and its endpoint cache. Listeners and connections report to one callback,
 * which logs each event in an owner and answers connection requests as that owner is set to. The
 * fixture keeps one owner for the listening side and one for the connecting side, and the tests
 * compare their logs. Events arrive while a manager call polls, so a test that waits for something
 * must keep idling. Where the library's own client would hide the detail, a raw socket plays the
 * peer.
 */
#include "network_test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <vector>

namespace
{

// One callback as it was received. What the cookie holds depends on the code: for a connection
// request it is the value to accept or reject with, for a hand-off the new endpoint, and for a
// completed accept the listener.
struct event
{
	Endpoint *endpoint;
	uint32_t code;
	NMErr error;
	void *cookie;
};

// The owner of endpoints in a test: records every event, accepts or rejects
// connection requests, and may run a step on chosen events.
struct owner
{
	std::vector<event> events;
	std::vector<Endpoint *> accepted;
	// Holds every result of an accept, failures included, so a test can find the point at which
	// accepting stopped.
	std::vector<NMErr> accept_results;
	// With _ignore the request is only logged. _accept_all_waiting goes on accepting within a
	// single callback until an accept fails.
	enum { _accept, _reject, _ignore, _accept_all_waiting } on_request = _accept;
	std::string received;
	// When false, arriving bytes stay in the socket, which lets a test fill it or read it by hand.
	bool read_data = true;
	std::function<void(Endpoint *, uint32_t)> on_event;

	// Counts the logged events with this code; a null endpoint counts them for all endpoints of
	// this owner.
	int count(uint32_t code, Endpoint *endpoint = nullptr) const
	{
		int n = 0;
		for (const event &e : events)
			if (e.code == code && (!endpoint || e.endpoint == endpoint)) ++n;
		return n;
	}
};

void owner_callback(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie)
{
	owner *self = static_cast<owner *>(context);
	// Logged before the event is handled, so events raised while a request is being answered come
	// after that request in the log.
	self->events.push_back({endpoint, code, error, cookie});
	if (code == kNMConnectRequest)
	{
		switch (self->on_request)
		{
		case owner::_accept:
			// The accepted endpoint gets the same callback and owner as its listener, so the
			// events of both land in one log in the order they happened.
			self->accept_results.push_back(ProtocolAcceptConnection(endpoint, cookie, owner_callback, self));
			break;
		case owner::_accept_all_waiting:
			for (;;)
			{
				const NMErr result = ProtocolAcceptConnection(endpoint, cookie, owner_callback, self);
				self->accept_results.push_back(result);
				if (result != kNMNoError) break;
			}
			break;
		case owner::_reject:
			ProtocolRejectConnection(endpoint, cookie);
			break;
		case owner::_ignore:
			break;
		}
	}
	if (code == kNMAcceptComplete) self->accepted.push_back(endpoint);
	if (code == kNMStreamData && self->read_data)
	{
		char bytes[4096];
		for (;;)
		{
			// The size is capacity on the way in and byte count on the way out, so it must be set
			// again on each pass.
			uint32_t size = sizeof(bytes), flags = 0;
			if (ProtocolReceive(endpoint, bytes, &size, &flags) != kNMNoError) break;
			self->received.append(bytes, size);
		}
	}
	// Runs last, when the log and the received bytes already include this event.
	if (self->on_event) self->on_event(endpoint, code);
}

class uber : public network_test
{
protected:
	// Disposes of the configs here rather than in the tests, so they are released even when a
	// failed ASSERT leaves a test early.
	void TearDown() override
	{
		for (ProtocolConfig *config : configs) ProtocolDisposeConfig(config);
		network_test::TearDown();
	}

	// Port 0 lets the system pick a free port, which tests read back with endpoint_stream_port.
	// Mode 2 is the default; mode 3 adds the datagram socket and the exchange of its port. The
	// check is an EXPECT because an ASSERT can't be used in a function that returns a value.
	Endpoint *listen_on(owner *who, int mode = 2)
	{
		ProtocolConfig *config = make_config(tcp_config_string("127.0.0.1", 0, mode));
		configs.push_back(config);
		Endpoint *listener = nullptr;
		EXPECT_EQ(ProtocolOpenEndpoint(config, owner_callback, who, &listener, kOpenNone), kNMNoError);
		return listener;
	}

	// Hands back the result unchecked, since some tests expect the open to fail.
	NMErr connect_to(owner *who, uint16_t port, Endpoint **endpoint, int mode = 2)
	{
		ProtocolConfig *config = make_config(tcp_config_string("127.0.0.1:" + std::to_string(port), 1, mode));
		configs.push_back(config);
		return ProtocolOpenEndpoint(config, owner_callback, who, endpoint, kOpenActive);
	}

	// One call serves every open endpoint: tests idle the listener and still see events on the
	// client's endpoints.
	void idle(Endpoint *any)
	{
		ProtocolIdle(any);
	}

	std::vector<ProtocolConfig *> configs;
	// Owners outlive the endpoints that EndUber closes.
	owner host, client;
};

TEST_F(uber, the_protocol_table_holds_one_tcp_module)
{
	protocol_identifier identifier = {1, 0, ""};
	ASSERT_EQ(GetIndexedProtocol(0, &identifier), kNMNoError);
	EXPECT_EQ(identifier.version, 1);
	EXPECT_EQ(identifier.type, kTCPIPModuleType);
	EXPECT_STREQ(identifier.name, "TCP/IP (Internet)");
	EXPECT_EQ(GetIndexedProtocol(1, &identifier), errNoMoreNetModules);
	EXPECT_EQ(GetIndexedProtocol(-1, &identifier), errParamErr);
	// The caller states in the record which version it wants, so version 2 is refused even though
	// index 0 is valid.
	identifier.version = 2;
	EXPECT_EQ(GetIndexedProtocol(0, &identifier), errBadVersion);
	EXPECT_EQ(get_net_proc(kTCPIPModuleType, 25), nullptr);
	EXPECT_TRUE(log_has("n_proc_id >= 0 && n_proc_id < NUMBER_OF_MODULE_FUNCTIONS"));
	EXPECT_NE(get_net_proc(make_tag("Xnet"), kNMOpen), nullptr) << "answered from the TCP table";
	EXPECT_TRUE(log_has("type == 'Inet'"));
}

TEST_F(uber, an_open_to_our_own_listener_completes_inside_the_wait_in_both_modes)
{
	for (int mode : {2, 3})
	{
		// Fresh logs for each mode; events left from the first pass would upset the counts below.
		host = owner();
		client = owner();
			Endpoint *listener = listen_on(&host, mode);
		ASSERT_NE(listener, nullptr);
		Endpoint *endpoint = nullptr;
		// Both ends live in this one thread. The open can complete only because its wait also
		// polls the listener, whose callback accepts the connection.
		ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint, mode), kNMNoError) << mode;
		ASSERT_EQ(host.accepted.size(), 1u) << "accepted during the open's wait";
		// The listener hears of the hand-off before the new endpoint hears of its accept.
		size_t handoff = 0, accept = 0;
		// Positions are stored plus one, so 0 means the event was not found.
		for (size_t index = 0; index < host.events.size(); ++index)
		{
			if (host.events[index].code == kNMHandoffComplete) handoff = index + 1;
			if (host.events[index].code == kNMAcceptComplete) accept = index + 1;
		}
		ASSERT_GT(handoff, 0u);
		EXPECT_LT(handoff, accept);
		EXPECT_EQ(host.events[handoff - 1].cookie, host.accepted[0]);
		EXPECT_EQ(host.events[accept - 1].cookie, listener);
		Endpoint *accepted = host.accepted[0];
		EXPECT_TRUE(ProtocolIsAlive(accepted));
		EXPECT_EQ(accepted->parent, listener);

		// Data both ways; in mode 3 the port bytes never show.
		EXPECT_EQ(ProtocolSend(endpoint, "hello", 5, 0), 5);
		EXPECT_EQ(ProtocolSend(accepted, "world", 5, 0), 5);
		EXPECT_TRUE(wait_until([&] { return host.received.size() >= 5 && client.received.size() >= 5; }, [&] { idle(listener); }));
		EXPECT_EQ(host.received, "hello") << mode;
		EXPECT_EQ(client.received, "world") << mode;
		if (mode == 3)
		{
			// Each datagram socket is connected to the other's.
			sockaddr_in one = {}, other = {};
			socklen_t length = sizeof(one);
			getsockname(endpoint->module->socket[_datagram_socket], reinterpret_cast<sockaddr *>(&one), &length);
			length = sizeof(other);
			getpeername(accepted->module->socket[_datagram_socket], reinterpret_cast<sockaddr *>(&other), &length);
			// The client's own datagram port must be the port that the accepted side's datagram
			// socket is connected to.
			EXPECT_EQ(one.sin_port, other.sin_port);
			EXPECT_EQ(ProtocolSendPacket(endpoint, "dg", 2, 0), kNMNoError);
			EXPECT_TRUE(wait_until([&] { return host.count(kNMDatagramData) > 0; }, [&] { idle(listener); }));
		}

		EXPECT_EQ(ProtocolCloseEndpoint(endpoint, true), kNMNoError);
		EXPECT_EQ(client.count(kNMCloseComplete, endpoint), 1);
		EXPECT_EQ(ProtocolCloseEndpoint(endpoint, true), errParamErr) << "closed endpoints are unlisted";
		EXPECT_EQ(ProtocolIdle(endpoint), errParamErr);
		EXPECT_EQ(ProtocolCloseEndpoint(accepted, true), kNMNoError);
		EXPECT_EQ(ProtocolCloseEndpoint(listener, true), kNMNoError);
		// The listener is counted too, so 0 shows that all three endpoints have left the list.
		EXPECT_EQ(count_endpoints_of_type(kTCPIPModuleType), 0);
	}
}

TEST_F(uber, a_close_from_inside_the_close_path_is_refused)
{
	Endpoint *listener = listen_on(&host);
	Endpoint *endpoint = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint), kNMNoError);
	// Starts as success, so the last check also fails if the callback never runs.
	NMErr second = kNMNoError;
	client.on_event = [&](Endpoint *which, uint32_t code) {
		if (code == kNMCloseComplete) second = ProtocolCloseEndpoint(which, true);
	};
	EXPECT_EQ(ProtocolCloseEndpoint(endpoint, false), kNMNoError);
	EXPECT_EQ(second, errParamErr) << "a second close of a closing endpoint";
}

TEST_F(uber, refused_ports_fail_at_once_and_silent_hosts_after_thirty_seconds)
{
	fake_network_clock::install(5000, 1000);
	Endpoint *endpoint = nullptr;
	const uint32_t before = fake_network_clock::now;
	EXPECT_EQ(connect_to(&client, unused_loopback_port(), &endpoint), kNMOpenFailedErr);
	EXPECT_EQ(endpoint, nullptr);
	// The limit for a silent host is 30000 on this clock, so staying below 5000 shows that the
	// refusal, not the timeout, ended the open.
	EXPECT_LT(fake_network_clock::now - before, 5000u) << "the refusal ends the wait";
	EXPECT_EQ(count_endpoints_of_type(kTCPIPModuleType), 0) << "a failed open holds nothing";

	// A listener whose backlog is full never answers the handshake.
	const int full = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback_address(0);
	ASSERT_EQ(bind(full, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	// On Linux a backlog of 0 still holds one finished connection. The filler takes that place,
	// and later handshakes go unanswered.
	ASSERT_EQ(listen(full, 0), 0);
	socklen_t length = sizeof(address);
	getsockname(full, reinterpret_cast<sockaddr *>(&address), &length);
	const uint16_t port = ntohs(address.sin_port);
	const int filler = raw_connect(port);
	ASSERT_GE(filler, 0);
	// Without this wait the open below could reach the queue before the filler and succeed.
	ASSERT_TRUE(wait_readable(full)) << "the filler waits in the backlog";
	const uint32_t start = fake_network_clock::now;
	EXPECT_EQ(connect_to(&client, port, &endpoint), kNMOpenFailedErr);
	EXPECT_GE(fake_network_clock::now - start, 30000u);
	EXPECT_LT(fake_network_clock::now - start, 33000u);
	close(filler);
	close(full);
	EXPECT_EQ(count_endpoints_of_type(kTCPIPModuleType), 0);
}

TEST_F(uber, a_peer_that_closes_gives_one_death_and_then_silence)
{
	Endpoint *listener = listen_on(&host);
	Endpoint *endpoint = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint), kNMNoError);
	ASSERT_EQ(host.accepted.size(), 1u);
	// The data is sent just before the close, so the client has to deliver "bye" and still report
	// the death.
	ASSERT_EQ(ProtocolSend(host.accepted[0], "bye", 3, 0), 3);
	ProtocolCloseEndpoint(host.accepted[0], true);
	EXPECT_TRUE(wait_until([&] { return client.count(kNMEndpointDied) > 0; }, [&] { idle(listener); }));
	// Taken after the death, so any further event during the twenty polls shows up as a larger
	// log.
	const size_t seen = client.events.size();
	for (int pass = 0; pass < 20; ++pass) idle(listener);
	EXPECT_EQ(client.count(kNMEndpointDied), 1);
	EXPECT_EQ(client.events.size(), seen) << "nothing after the death";
	EXPECT_EQ(client.received, "bye");
	uint32_t size = 4, flags = 0;
	char byte[4];
	// Reading a dead endpoint reports no data and must not announce the death again. The owner
	// still has to close it, which gives the usual completion event.
	EXPECT_EQ(ProtocolReceive(endpoint, byte, &size, &flags), kNMNoDataErr);
	EXPECT_EQ(ProtocolCloseEndpoint(endpoint, false), kNMNoError);
	EXPECT_EQ(client.count(kNMCloseComplete), 1);
}

TEST_F(uber, a_rejected_peer_sees_a_reset)
{
	host.on_request = owner::_reject;
	Endpoint *listener = listen_on(&host);
	// The system finishes the handshake before the owner is asked, so this connect succeeds even
	// though the owner will reject it.
	const int peer = raw_connect(endpoint_stream_port(listener));
	ASSERT_GE(peer, 0);
	EXPECT_TRUE(wait_until([&] { return host.count(kNMConnectRequest) > 0; }, [&] { idle(listener); }));
	ASSERT_TRUE(wait_readable(peer));
	char byte;
	errno = 0;
	// An orderly close would make recv return 0; -1 with ECONNRESET shows that the connection was
	// reset.
	EXPECT_EQ(recv(peer, &byte, 1, 0), -1);
	EXPECT_EQ(errno, ECONNRESET);
	close(peer);
	EXPECT_TRUE(host.accepted.empty());
}

TEST_F(uber, mode_3_port_bytes_are_taken_even_one_at_a_time)
{
	Endpoint *listener = listen_on(&host, 3);
	const int peer = raw_connect(endpoint_stream_port(listener));
	ASSERT_GE(peer, 0);
	ASSERT_TRUE(wait_until([&] { return host.accepted.size() == 1; }, [&] { idle(listener); }));
	Endpoint *accepted = host.accepted[0];
	// The accepting side names its datagram port first.
	uint8_t port_bytes[2];
	ASSERT_TRUE(wait_readable(peer));
	ASSERT_EQ(recv(peer, port_bytes, 2, MSG_WAITALL), 2);
	sockaddr_in datagram = {};
	socklen_t length = sizeof(datagram);
	getsockname(accepted->module->socket[_datagram_socket], reinterpret_cast<sockaddr *>(&datagram), &length);
	EXPECT_EQ(load_be16(port_bytes), ntohs(datagram.sin_port));

	const uint8_t first = 0x12, second = 0x34;
	ASSERT_EQ(send(peer, &first, 1, 0), 1);
	// Waiting for the count to reach 1 keeps the two port bytes from arriving in one read, so the
	// half-read state is really passed through.
	ASSERT_TRUE(wait_until([&] { return accepted->module->port_byte_count == 1; }, [&] { idle(listener); }));
	EXPECT_EQ(host.count(kNMStreamData), 0);
	ASSERT_EQ(send(peer, &second, 1, 0), 1);
	// The second port byte and the data may be read together; the owner must get only "data".
	ASSERT_EQ(send(peer, "data", 4, 0), 4);
	EXPECT_TRUE(wait_until([&] { return host.received.size() >= 4; }, [&] { idle(listener); }));
	EXPECT_EQ(host.received, "data");
	sockaddr_in peer_of_datagram = {};
	length = sizeof(peer_of_datagram);
	getpeername(accepted->module->socket[_datagram_socket], reinterpret_cast<sockaddr *>(&peer_of_datagram), &length);
	// The bytes 0x12 and 0x34 arrive high byte first and give port 0x1234, to which the datagram
	// socket is then connected.
	EXPECT_EQ(ntohs(peer_of_datagram.sin_port), 0x1234);
	close(peer);
}

TEST_F(uber, callbacks_may_close_other_endpoints_and_their_own_during_a_poll)
{
	Endpoint *listener = listen_on(&host);
	Endpoint *first = nullptr, *second = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &first), kNMNoError);
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &second), kNMNoError);
	ASSERT_EQ(host.accepted.size(), 2u);
	client.read_data = false;
	bool closed = false;
	client.on_event = [&](Endpoint *which, uint32_t code) {
		if (code == kNMStreamData && !closed)
		{
			// Set before the closes, because they call back into this same function with their own
			// events.
			closed = true;
			// Closes the other endpoint first, which may have data waiting in the same poll, and
			// then the one whose callback is running. The poll must survive losing both.
			ProtocolCloseEndpoint(which == first ? second : first, false);
			ProtocolCloseEndpoint(which, false);
		}
	};
	ProtocolSend(host.accepted[0], "x", 1, 0);
	ProtocolSend(host.accepted[1], "y", 1, 0);
	EXPECT_TRUE(wait_until([&] { return closed; }, [&] { idle(listener); }));
	EXPECT_EQ(client.count(kNMCloseComplete), 2);
	for (int pass = 0; pass < 5; ++pass) idle(listener);
	EXPECT_EQ(client.count(kNMStreamData), 1) << "the closed endpoints hear nothing more";
}

TEST_F(uber, events_of_other_endpoints_arrive_during_an_open)
{
	Endpoint *listener = listen_on(&host);
	Endpoint *first = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &first), kNMNoError);
	// No idle follows, so the bytes are still unread when the second open starts and can only be
	// delivered by its wait.
	ASSERT_EQ(ProtocolSend(host.accepted[0], "early", 5, 0), 5);
	bool opening = true;
	bool data_during_open = false;
	client.on_event = [&](Endpoint *which, uint32_t code) {
		// Both endpoints report to the same owner, so the event must be checked to belong to the
		// first.
		if (code == kNMStreamData && which == first && opening) data_during_open = true;
	};
	Endpoint *second = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &second), kNMNoError);
	opening = false;
	EXPECT_TRUE(data_during_open);
	EXPECT_EQ(client.received, "early");
}

TEST_F(uber, an_empty_cache_refuses_the_accept_until_the_next_manager_call)
{
	host.on_request = owner::_accept_all_waiting;
	// Three listeners with three waiting connections each: nine accepts in one idle.
	std::vector<Endpoint *> listeners;
	std::vector<int> peers;
	for (int index = 0; index < 3; ++index) listeners.push_back(listen_on(&host));
	for (Endpoint *listener : listeners)
		for (int peer = 0; peer < 3; ++peer) peers.push_back(raw_connect(endpoint_stream_port(listener)));
	// For a listening socket, Linux reports in tcpi_unacked how many connections wait to be
	// accepted, so this counts them without accepting any.
	auto waiting = [&] {
		int total = 0;
		for (Endpoint *listener : listeners)
		{
			tcp_info info = {};
			socklen_t length = sizeof(info);
			getsockopt(listener->module->socket[_stream_socket], IPPROTO_TCP, TCP_INFO, &info, &length);
			total += int(info.tcpi_unacked);
		}
		return total;
	};
	// The step is empty on purpose: idling here would start accepting before all nine connections
	// are waiting.
	ASSERT_TRUE(wait_until([&] { return waiting() == 9; }, [] {})) << waiting();
	ProtocolIdle(listeners[0]);
	int accepted_before_refusal = 0;
	size_t refusal = 0;
	// Stops at the first errNoMem. Other failures only mean that a listener had nothing more
	// waiting and are passed over.
	for (size_t index = 0; index < host.accept_results.size() && !refusal; ++index)
	{
		if (host.accept_results[index] == kNMNoError) ++accepted_before_refusal;
		else if (host.accept_results[index] == errNoMem) refusal = index + 1;
	}
	EXPECT_GT(refusal, 0u);
	EXPECT_EQ(accepted_before_refusal, MAXIMUM_CACHED_ENDPOINTS);
	EXPECT_EQ(get_uber_state().cache_size, 0);
	// The next call refills the cache; the waiting connection is announced again.
	ProtocolIdle(listeners[0]);
	EXPECT_EQ(host.accepted.size(), 9u);
	// The numbers fit a cache of eight: eight accepts empty it, the next call refills it, and the
	// ninth connection takes one.
	EXPECT_EQ(get_uber_state().cache_size, MAXIMUM_CACHED_ENDPOINTS - 1);
	for (int peer : peers) close(peer);
}

TEST_F(uber, closing_more_endpoints_than_the_cache_holds_parks_and_frees_them)
{
	Endpoint *listener = listen_on(&host);
	std::vector<Endpoint *> endpoints;
	for (int index = 0; index < 10; ++index)
	{
		Endpoint *endpoint = nullptr;
		ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint), kNMNoError);
		endpoints.push_back(endpoint);
	}
	// Each connection has an end on both sides, so ten opens give twenty endpoints to close.
	for (Endpoint *endpoint : host.accepted) endpoints.push_back(endpoint);
	ASSERT_EQ(endpoints.size(), 20u);
	EXPECT_EQ(get_uber_state().cache_size, MAXIMUM_CACHED_ENDPOINTS - 1) << "the last accept took one";
	// The cache is one short of full, so one closed endpoint fills it. The others go to the doomed
	// list, which ends exactly at its own limit.
	for (Endpoint *endpoint : endpoints) EXPECT_EQ(ProtocolCloseEndpoint(endpoint, false), kNMNoError);
	EXPECT_EQ(get_uber_state().cache_size, MAXIMUM_CACHED_ENDPOINTS);
	EXPECT_EQ(get_uber_state().doomed_endpoint_count, MAXIMUM_DOOMED_ENDPOINTS);
	protocol_identifier identifier = {1, 0, ""};
	// Called for its side effect: entering the manager again releases the doomed endpoints. The
	// listener was never closed, so one endpoint stays listed.
	GetIndexedProtocol(0, &identifier);
	EXPECT_EQ(get_uber_state().doomed_endpoint_count, 0);
	EXPECT_EQ(count_endpoints_of_type(kTCPIPModuleType), 1);
}

TEST_F(uber, descriptors_above_the_select_limit_work)
{
	rlimit limits = {};
	getrlimit(RLIMIT_NOFILE, &limits);
	// A process may raise its soft limit only up to the hard one, so the test can't run where that
	// is lower.
	if (limits.rlim_max < 1300) GTEST_SKIP() << "the hard descriptor limit (" << limits.rlim_max << ") is below 1300";
	const rlimit saved = limits;
	limits.rlim_cur = 1300;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
	// New descriptors take the lowest free number, so holding 1100 of them pushes the sockets
	// opened next above 1024, the usual size of an fd_set.
	std::vector<int> fillers;
	while (fillers.size() < 1100) fillers.push_back(open("/dev/null", O_RDONLY));
	ASSERT_GT(fillers.back(), 1100);
	{
			Endpoint *listener = listen_on(&host);
		ASSERT_GT(listener->module->socket[_stream_socket], 1024);
		Endpoint *endpoint = nullptr;
		ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint), kNMNoError);
		ProtocolSend(endpoint, "far", 3, 0);
		EXPECT_TRUE(wait_until([&] { return host.received == "far"; }, [&] { idle(listener); }));
		ProtocolCloseEndpoint(endpoint, false);
		ProtocolCloseEndpoint(host.accepted[0], false);
		ProtocolCloseEndpoint(listener, false);
	}
	for (int descriptor : fillers) close(descriptor);
	// The limit belongs to the whole process, so later tests in the same run would inherit it.
	setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(uber, a_filled_socket_reports_flow_clear_once_it_drains)
{
	Endpoint *listener = listen_on(&host);
	Endpoint *endpoint = nullptr;
	ASSERT_EQ(connect_to(&client, endpoint_stream_port(listener), &endpoint), kNMNoError);
	// With the host not reading, sent bytes pile up in the socket buffers until the sender is
	// stopped.
	host.read_data = false;
	std::vector<char> block(1 << 20, 'f');
	int32_t total = 0;
	for (int attempt = 0; attempt < 64; ++attempt)
	{
		const int32_t taken = ProtocolSend(endpoint, block.data(), uint32_t(block.size()), 0);
		ASSERT_GE(taken, 0);
		total += taken;
		// A short count, 0 included, means the socket is full. The 64 attempts of 1 MiB cap the
		// loop at 64 MiB, which the 32-bit total can hold.
		if (taken < int32_t(block.size())) break;
	}
	// Nothing has been read yet, so polling alone must not report that the flow is clear.
	for (int pass = 0; pass < 3; ++pass) idle(listener);
	EXPECT_EQ(client.count(kNMFlowClear), 0);
	int64_t drained = 0;
	Endpoint *accepted = host.accepted[0];
	// Each step empties the accepted socket by hand and then idles, since it takes a poll to
	// notice that the client can write again.
	EXPECT_TRUE(wait_until([&] { return client.count(kNMFlowClear) > 0; }, [&] {
		char bytes[65536];
		for (;;)
		{
			uint32_t size = sizeof(bytes), flags = 0;
			if (ProtocolReceive(accepted, bytes, &size, &flags) != kNMNoError) break;
			drained += size;
		}
		idle(listener);
	}));
	EXPECT_GT(drained, 0);
}

TEST_F(uber, enumeration_calls_answer_0_whatever_the_module_says)
{
	ProtocolConfig *config = make_config(tcp_config_string("127.0.0.1", 0));
	EXPECT_EQ(ProtocolBindEnumerationToConfig(config, 0x7F000001), kNMNoError);
	EXPECT_EQ(ProtocolIdleEnumeration(config), kNMNoError);
	EXPECT_EQ(ProtocolEndEnumeration(config), kNMNoError);
	EXPECT_EQ(ProtocolBindEnumerationToConfig(nullptr, 1), errParamErr);
	// This config was not added to the fixture's list, so it is released here and not a second
	// time in TearDown.
	ProtocolDisposeConfig(config);
	NMModuleInfo info = {};
	// The caller must set the size first; the zeroed record counts as too small and is refused.
	EXPECT_EQ(tcp_NMGetModuleInfo(&info), kNMModuleInfoTooSmall);
	info.size = sizeof(info);
	EXPECT_EQ(tcp_NMGetModuleInfo(&info), kNMNoError);
	EXPECT_STREQ(info.name, "TCP/IP");
	EXPECT_EQ(info.maxPacketSize, 1500u);
	EXPECT_EQ(info.maxEndpoints, 0xffffffffu);
	EXPECT_EQ(info.flags, 7u);
}

} // namespace
