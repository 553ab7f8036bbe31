/*
 * Tests how games are found on a local network: a looker broadcasts requests, hosts answer, and a
 * callback hears games being added and deleted. One test checks the datagram bytes alone; the
 * others run in network namespaces, with a listening endpoint or with plain UDP sockets in the
 * part of the hosts. Searching and answering move on in the idle calls, so the bodies pump them
 * while they wait. The callback records into the global `heard`, which is cleared before a search
 * starts. The last test joins separate namespaces by a bridge and collects its processes' answers
 * over pipes.
 */
#include "namespace_test_support.h"
#include "network_test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <functional>
#include <set>
#include <vector>

#include "lan_enumeration.h"

namespace
{

struct enumeration_event
{
	uint32_t command;
	uint32_t id;
	std::string name;
};

// Global because enumeration_callback ignores its context pointer. Events stay in the order heard,
// so back() is the latest.
std::vector<enumeration_event> heard;

// The item may be null, as may its name; these are recorded as id 0 and "". The name is copied
// into a string, so an event does not depend on the item's lifetime.
void enumeration_callback(void *, uint32_t command, const NMEnumerationItem *item)
{
	heard.push_back({command, item ? item->id : 0, item && item->name ? item->name : ""});
}

int count_of(uint32_t command)
{
	int n = 0;
	for (const enumeration_event &e : heard) n += e.command == command;
	return n;
}

struct listener_owner
{
	int datagrams = 0;
	std::vector<Endpoint *> accepted;
};

// Serves hosts and joining clients alike; the context says whose events these are. An accepted
// connection gets the same callback and owner, so its events land in the same listener_owner. A
// datagram is counted and then read, which takes it off the endpoint; its contents do not matter
// here.
void listener_callback(Endpoint *endpoint, void *context, uint32_t code, NMErr, void *cookie)
{
	listener_owner *owner = static_cast<listener_owner *>(context);
	if (code == kNMConnectRequest) ProtocolAcceptConnection(endpoint, cookie, listener_callback, owner);
	if (code == kNMAcceptComplete) owner->accepted.push_back(endpoint);
	if (code == kNMDatagramData)
	{
		owner->datagrams += 1;
		char bytes[1024];
		uint32_t size = sizeof(bytes), flags = 0;
		ProtocolReceivePacket(endpoint, bytes, &size, &flags);
	}
}

// A UDP socket on 127.0.0.1:port that plays a host by hand.
int bound_udp(uint16_t port)
{
	const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
	const int on = 1;
	setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_in address = loopback_address(port);
	// Replaces the loopback address: on Linux a socket bound to one unicast address does not
	// receive broadcasts, and the looker's requests are broadcast.
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	// waiting_requests reads until recvfrom fails, which on a blocking socket would hang once the
	// queue is empty.
	SetNonBlockingMode(descriptor);
	return descriptor;
}

// Empties the socket and returns how many of the datagrams were requests; the others are
// discarded. A second call therefore counts just the newer arrivals. `from` receives the source of
// the last request and is left untouched when there was none.
int waiting_requests(int descriptor, sockaddr_in *from = nullptr)
{
	int count = 0;
	uint8_t bytes[1024];
	for (;;)
	{
		sockaddr_in source = {};
		socklen_t length = sizeof(source);
		const ssize_t got = recvfrom(descriptor, bytes, sizeof(bytes), 0, reinterpret_cast<sockaddr *>(&source), &length);
		if (got < 0) break;
		if (is_ip_request_packet(bytes, int32_t(got)))
		{
			++count;
			if (from) *from = source;
		}
	}
	return count;
}

// Answers as a host would: the reply is built in native order, swapped to wire order, and sent
// from the descriptor's own port, which the looker sees as the source port.
void send_reply(int descriptor, const sockaddr_in &to, uint32_t game_id, uint32_t version, const char *name)
{
	uint8_t reply[kEnumerationResponseSize];
	build_ip_enumeration_response_packet(reply, game_id, version, 0, 0, name, 0, nullptr);
	byteswap_ip_enumeration_packet(reply);
	sendto(descriptor, reply, sizeof(reply), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
}

class lan_enumeration : public network_test
{
};

TEST(lan_datagrams, the_request_and_the_reply_have_their_fixed_forms)
{
	uint8_t request[kQuerySize];
	ASSERT_EQ(build_ip_enumeration_request_packet(request), 512);
	EXPECT_EQ(request[0], 0xFA);
	EXPECT_EQ(request[3], 0xFD);
	EXPECT_EQ(request[511], 0xFD);
	EXPECT_TRUE(is_ip_request_packet(request, 512));
	EXPECT_FALSE(is_ip_request_packet(request, 511));
	// One changed byte in the middle is enough for a refusal, so the check reaches beyond the
	// first words.
	request[300] = 0;
	EXPECT_FALSE(is_ip_request_packet(request, 512));

	uint8_t reply[kEnumerationResponseSize];
	ASSERT_EQ(build_ip_enumeration_response_packet(reply, GAME_IDENTIFIER, 256, 0, 3453, std::string(40, 'g').c_str(), 0, nullptr), 56);
	byteswap_ip_enumeration_packet(reply);
	EXPECT_EQ(load_be32(reply), kReplyFlag);
	EXPECT_EQ(load_be32(reply + 4), GAME_IDENTIFIER);
	EXPECT_EQ(load_be32(reply + 8), 256u);
	// The 40 letters are cut to 31, and the terminating zero falls on byte 51, the last of a
	// 32-byte name starting at byte 20.
	EXPECT_EQ(reply[51], 0);
	uint32_t game_id = 0;
	available_game_data game = {};
	// The game takes the address and port given here, not those in the reply: it was built with
	// 3453, and 4000 is what comes out.
	EXPECT_TRUE(parse_ip_enumeration_reply(reply, 56, 0x7F000001, 4000, &game_id, &game));
	EXPECT_EQ(game.host, 0x7F000001u);
	EXPECT_EQ(game.port, 4000);
	EXPECT_EQ(std::string(game.name), std::string(31, 'g'));
	build_ip_enumeration_response_packet(reply, GAME_IDENTIFIER, 256, 0, 3453, "x", 0, nullptr);
	byteswap_ip_enumeration_packet(reply);
	EXPECT_FALSE(parse_ip_enumeration_reply(reply, 55, 1, 1, &game_id, &game)) << "a short reply";
}

TEST_F(lan_enumeration, a_looker_finds_aims_at_and_joins_a_host)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([] {
		uber_initialize();
		listener_owner host;
		ProtocolConfig *host_config = make_config(tcp_config_string("0.0.0.0", 3453, 3));
		Endpoint *listener = nullptr;
		CHECK_OR_RETURN(ProtocolOpenEndpoint(host_config, listener_callback, &host, &listener, kOpenNone) == kNMNoError, "the host listens");
		// "elsewhere" is not the host's address. The later connection works because binding the
		// found game aims the configuration, not because of this name.
		ProtocolConfig *looker = make_config(tcp_config_string("elsewhere", 3453, 3));
		heard.clear();
		ProtocolStartEnumeration(looker, enumeration_callback, nullptr, true);
		CHECK_OR_RETURN(count_of(kNMEnumClear) == 1, "the list is cleared at start");
		const bool found = wait_until([] { return count_of(kNMEnumAdd) > 0; }, [&] {
			ProtocolIdleEnumeration(looker);
			ProtocolIdle(listener);
		});
		CHECK_OR_RETURN(found, "the host is found");
		CHECK_OR_RETURN(heard.back().id == 0x7F000001u, "by its source address");
		CHECK_OR_RETURN(heard.back().name == "test", "with its name");
		ProtocolBindEnumerationToConfig(looker, 0x7F000001u);
		CHECK_OR_RETURN(looker->configuration_data->host_name[0] == 0, "aiming empties the host name");
		CHECK_OR_RETURN(looker->configuration_data->port == 3453, "aimed at the port");
		char string[1024];
		ProtocolGetConfigString(looker, string, sizeof(string));
		CHECK_OR_RETURN(std::string(string).find("\tIPaddr=\t") != std::string::npos, "an aimed configuration carries an empty address");
		ProtocolBindEnumerationToConfig(looker, 0x0A000001u);
		CHECK_OR_RETURN(looker->configuration_data->port == 3453, "a missing id leaves the aim alone");
		Endpoint *joined = nullptr;
		listener_owner client;
		CHECK_OR_RETURN(ProtocolOpenEndpoint(looker, listener_callback, &client, &joined, kOpenActive) == kNMNoError, "the aimed configuration connects");
		// There is no idle call between the open and this check, so the host must have accepted by
		// the time the active open returns.
		CHECK_OR_RETURN(host.accepted.size() == 1, "the host accepts");
		ProtocolEndEnumeration(looker);
		ProtocolCloseEndpoint(joined, false);
		ProtocolDisposeConfig(looker);
		ProtocolDisposeConfig(host_config);
		EndUber();
		return std::string();
	}));
}

TEST_F(lan_enumeration, requests_replies_and_silence_follow_the_clock)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([] {
		uber_initialize();
		fake_network_clock::install(10000, 0);
		const int first_host = bound_udp(3453), second_host = bound_udp(5000);
		ProtocolConfig *looker = make_config(tcp_config_string("elsewhere", 3453, 3));
		heard.clear();
		ProtocolStartEnumeration(looker, enumeration_callback, nullptr, true);
		ProtocolIdleEnumeration(looker);
		sockaddr_in looker_address = {};
		const bool asked = wait_until([&] { return waiting_requests(first_host, &looker_address) == 1; }, [] {});
		CHECK_OR_RETURN(asked, "the first idle asks at once");
		fake_network_clock::now += 500;
		ProtocolIdleEnumeration(looker);
		CHECK_OR_RETURN(waiting_requests(first_host) == 0, "not again within 500 ms");
		// 501 ms after the first request: the interval has to be exceeded, not just reached.
		fake_network_clock::now += 1;
		ProtocolIdleEnumeration(looker);
		CHECK_OR_RETURN(wait_until([&] { return waiting_requests(first_host) == 1; }, [] {}), "again after more than 500 ms");

		// Two replies from one host and port: two entries. Another game: nothing. Another version: taken.
		send_reply(first_host, looker_address, GAME_IDENTIFIER, 256, "one");
		send_reply(first_host, looker_address, GAME_IDENTIFIER, 256, "one");
		// The foreign reply is sent before the last one, so by the time the third add is heard it
		// has normally been read too, and its absence from `heard` means something.
		send_reply(second_host, looker_address, make_tag("othr"), 256, "other game");
		send_reply(second_host, looker_address, GAME_IDENTIFIER, 999, "newer");
		const bool all_in = wait_until([] { return count_of(kNMEnumAdd) == 3; }, [&] { ProtocolIdleEnumeration(looker); });
		CHECK_OR_RETURN(all_in, "three games listed");
		for (const enumeration_event &e : heard)
			CHECK_OR_RETURN(e.name != "other game", "another game's reply is ignored");
		CHECK_OR_RETURN(looker->configuration_data->game_count == 3, "two entries for one host and port");

		// Silence: more than 2000 ms after the last reply each game is deleted once.
		fake_network_clock::now += 2000;
		ProtocolIdleEnumeration(looker);
		CHECK_OR_RETURN(count_of(kNMEnumDelete) == 0, "not at 2000 ms");
		fake_network_clock::now += 1;
		ProtocolIdleEnumeration(looker);
		CHECK_OR_RETURN(count_of(kNMEnumDelete) == 3, "every silent game goes");
		CHECK_OR_RETURN(looker->configuration_data->game_count == 0, "the list is empty");
		ProtocolEndEnumeration(looker);
		ProtocolDisposeConfig(looker);
		close(first_host);
		close(second_host);
		EndUber();
		return std::string();
	}));
}

TEST_F(lan_enumeration, requests_are_consumed_when_not_advertising_and_short_ones_are_data)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([] {
		uber_initialize();
		listener_owner host;
		ProtocolConfig *host_config = make_config(tcp_config_string("0.0.0.0", 3453, 3));
		Endpoint *listener = nullptr;
		CHECK_OR_RETURN(ProtocolOpenEndpoint(host_config, listener_callback, &host, &listener, kOpenNone) == kNMNoError, "the host listens");
		const int looker = bound_udp(6000);
		sockaddr_in host_address = loopback_address(3453);
		uint8_t request[kQuerySize];
		build_ip_enumeration_request_packet(request);

		ProtocolStopAdvertising(listener);
		// The order matters. The full request goes first and the 511-byte one second, so when the
		// second is counted as data the first has already been dealt with. Finding no reply then
		// means none was sent, not that it is late, and a count of 1 shows the request was not
		// handed to the owner.
		sendto(looker, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&host_address), sizeof(host_address));
		sendto(looker, request, 511, 0, reinterpret_cast<sockaddr *>(&host_address), sizeof(host_address));
		CHECK_OR_RETURN(wait_until([&] { return host.datagrams == 1; }, [&] { ProtocolIdle(listener); }), "511 bytes of request words are data");
		uint8_t reply[1024];
		CHECK_OR_RETURN(recv(looker, reply, sizeof(reply), MSG_DONTWAIT) < 0, "no reply while not advertising");
		ProtocolStartAdvertising(listener);
		sendto(looker, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&host_address), sizeof(host_address));
		// MSG_PEEK leaves the reply in the queue, so looking does not consume it.
		CHECK_OR_RETURN(wait_until([&] { return recv(looker, reply, sizeof(reply), MSG_DONTWAIT | MSG_PEEK) == kEnumerationResponseSize; }, [&] { ProtocolIdle(listener); }),
			"a reply once advertising again");
		CHECK_OR_RETURN(host.datagrams == 1, "requests never reach the owner");
		close(looker);
		ProtocolDisposeConfig(host_config);
		EndUber();
		return std::string();
	}));
}

// ---------------------------------------------------------------- behind a bridge

// Machines of their own: a namespace each for two hosts and a looker, their
// veth links on a bridge in a fourth (made with ip, so only where it runs).
class bridged_machines
{
public:
	bridged_machines()
	{
		// The process id keeps parallel runs apart. With id 1234, machine "a" has the namespace
		// vl1234-a, the link vl1234a0 inside it and the peer vl1234ab on the bridge. Linux allows
		// 15 characters for a link name, so the prefix has to stay short.
		prefix_ = "vl" + std::to_string(getpid());
		// One shell script with "set -e": the first failing command ends it with an error, so
		// made_ is true only when the whole network stands.
		std::string script = "set -e; ip netns add " + ns("br") + "; ip -n " + ns("br") + " link add br0 type bridge; ip -n " + ns("br") +
			" link set br0 up;";
		int address = 1;
		for (const char *machine : {"a", "b", "l"})
		{
			const std::string inside = prefix_ + machine + "0", outside = prefix_ + machine + "b";
			script += " ip netns add " + ns(machine) + "; ip -n " + ns(machine) + " link set lo up; ip link add " + inside + " netns " + ns(machine) +
				" type veth peer name " + outside + " netns " + ns("br") + "; ip -n " + ns("br") + " link set " + outside + " master br0; ip -n " +
				ns("br") + " link set " + outside + " up; ip -n " + ns(machine) + " addr add 10.79.0." + std::to_string(address++) + "/24 dev " + inside +
				"; ip -n " + ns(machine) + " link set " + inside + " up;";
		}
		// The looker's broadcasts leave by its link.
		script += " ip -n " + ns("l") + " route add default dev " + prefix_ + "l0";
		made_ = system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
	}
	// Runs after a failed setup too and removes whatever part was made; errors for missing
	// namespaces are discarded. The links and the bridge live inside these namespaces and go with
	// them.
	~bridged_machines()
	{
		for (const char *machine : {"a", "b", "l", "br"}) system(("ip netns del " + ns(machine) + " >/dev/null 2>&1").c_str());
	}
	bool made(void) const { return made_; }
	std::string ns(const std::string &machine) const { return prefix_ + "-" + machine; }

private:
	std::string prefix_;
	bool made_ = false;
};

// A child process in a named namespace running `body`, which may write
// lines to its answer pipe before it returns its last answer.
struct namespace_child
{
	pid_t pid = -1;
	int answers = -1; // read end
};

// Forks, moves the child into the namespace and runs `body` there, while the parent keeps its own
// namespace. The caller owns the result: it has to reap the pid and close the read end. If no pipe
// can be made, pid stays -1.
namespace_child start_in_namespace(const std::string &name, const std::function<std::string(int answers)> &body)
{
	int answer_pipe[2];
	namespace_child child;
	if (pipe(answer_pipe) != 0) return child;
	// Output still buffered at the fork would exist in both processes and could be written twice.
	fflush(nullptr);
	child.pid = fork();
	if (child.pid == 0)
	{
		close(answer_pipe[0]);
		const int space = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
		// A failure to enter the namespace is sent as the answer, so the parent's comparison shows
		// the reason.
		std::string answer = space >= 0 && setns(space, CLONE_NEWNET) == 0 ? body(answer_pipe[1]) : "setns " + name + " failed";
		answer += "\n";
		ssize_t ignored = write(answer_pipe[1], answer.data(), answer.size());
		(void)ignored;
		// Leaves without running the test program's exit handlers or static destructors, which
		// belong to the parent.
		_exit(0);
	}
	// With the parent's copy of the write end closed, a child that dies gives end of file instead
	// of leaving the reader to its timeout.
	close(answer_pipe[1]);
	child.answers = answer_pipe[0];
	return child;
}

// The child's next answer line ("" after `seconds`).
std::string next_answer(const namespace_child &child, int seconds)
{
	// Read byte by byte, so nothing after the newline is lost to the next call. The wait begins
	// anew for each byte, and a line cut short by a timeout or end of file is returned as far as
	// it came.
	std::string line;
	char c;
	while (wait_readable(child.answers, seconds * 1000) && read(child.answers, &c, 1) == 1 && c != '\n') line += c;
	return line;
}

// A host listening on 0.0.0.0:3453 as game `name`, answering look-ups until
// it is killed (a minute at most).
std::string host_until_killed(const std::string &name, int answers)
{
	uber_initialize();
	listener_owner host;
	std::string config = tcp_config_string("0.0.0.0", 3453, 3);
	// 13 is the length of "gameName=test", so the whole setting is replaced. The text has to be
	// present: replace throws when find has no match.
	config.replace(config.find("gameName=test"), 13, "gameName=" + name);
	ProtocolConfig *host_config = make_config(config);
	Endpoint *listener = nullptr;
	if (ProtocolOpenEndpoint(host_config, listener_callback, &host, &listener, kOpenNone) != kNMNoError) return "the host " + name + " cannot listen";
	// Written after the endpoint is open, so the parent knows that look-ups can be answered.
	// sizeof counts the terminating zero, which is left out of the write.
	const char ready[] = "listening\n";
	if (write(answers, ready, sizeof(ready) - 1) < 0) return "no answer pipe";
	// The condition is never true; this just pumps the listener until the process is killed or 60
	// seconds are over.
	wait_until([] { return false; }, [&] { ProtocolIdle(listener); }, 60.0);
	return "";
}

TEST_F(lan_enumeration, one_looker_finds_two_hosts_on_the_same_port_behind_a_bridge)
{
	bridged_machines machines;
	if (!machines.made()) GTEST_SKIP() << "no named network namespaces, veth or bridges here (ip netns add)";
	std::vector<namespace_child> hosts;
	for (const char *machine : {"a", "b"})
	{
		const std::string name = std::string("game ") + machine;
		namespace_child child = start_in_namespace(machines.ns(machine), [name](int answers) { return host_until_killed(name, answers); });
		ASSERT_GT(child.pid, 0);
		// Waiting for both hosts before the looker starts keeps their start-up time out of the
		// search.
		const std::string line = next_answer(child, 20);
		EXPECT_EQ(line, "listening") << name;
		hosts.push_back(child);
	}

	namespace_child looker = start_in_namespace(machines.ns("l"), [](int) {
		uber_initialize();
		ProtocolConfig *looker_config = make_config(tcp_config_string("elsewhere", 3453, 3));
		// The looker is a forked process, so this is its own copy of `heard`, and results reach
		// the test through the pipe alone.
		heard.clear();
		ProtocolStartEnumeration(looker_config, enumeration_callback, nullptr, true);
		// Each host by its source address, with its own name.
		std::set<std::string> games;
		// `heard` is scanned from the start on each try; the set absorbs the repeats. It also
		// sorts the entries, so the answer does not depend on which host replied first.
		const bool found = wait_until([&] {
			for (const enumeration_event &e : heard)
				if (e.command == kNMEnumAdd)
					games.insert(std::to_string(e.id >> 24) + "." + std::to_string((e.id >> 16) & 255) + "." + std::to_string((e.id >> 8) & 255) + "." +
						std::to_string(e.id & 255) + "=" + e.name);
			return games.size() >= 2;
		}, [&] { ProtocolIdleEnumeration(looker_config); }, 20.0);
		std::string answer;
		for (const std::string &game : games) answer += game + ";";
		ProtocolEndEnumeration(looker_config);
		ProtocolDisposeConfig(looker_config);
		EndUber();
		return found ? answer : "found only: " + answer;
	});
	// 40 seconds is longer than the looker's own 20, so a failed search still has time to report
	// what it found.
	const std::string found = next_answer(looker, 40);
	EXPECT_EQ(found, "10.79.0.1=game a;10.79.0.2=game b;");
	// The hosts would run on for up to a minute, so they are killed; the looker ends by itself.
	// All three are reaped before `machines` goes out of scope and deletes their namespaces.
	for (namespace_child *child : {&hosts[0], &hosts[1], &looker})
	{
		if (child != &looker) kill(child->pid, SIGKILL);
		waitpid(child->pid, nullptr, 0);
		close(child->answers);
	}
}

} // namespace
