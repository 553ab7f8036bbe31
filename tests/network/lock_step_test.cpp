// vael-headless peers playing one game over loopback: every machine's
// digests agree, a lost client is dropped by a stamped command while the
// others go on, and failed joins and a lost host end as they should.
#include "headless_peer.h"
#include "namespace_test_support.h"
#include "network_test_support.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>

namespace
{

std::string join_text(const std::vector<std::string> &lines)
{
	std::string text;
	for (const std::string &line : lines) text += line + "\n";
	return text;
}

class lock_step : public network_test, public ::testing::WithParamInterface<int>
{
protected:
	// The host of `players` and its port.
	std::unique_ptr<headless_peer> start_host(int players, std::vector<std::string> extra, std::string *port)
	{
		extra.insert(extra.end(), {"--host", std::to_string(players), "--port", "0"});
		auto host = std::make_unique<headless_peer>(folder / "host", extra);
		const std::string line = host->expect("hosting on port ", 60);
		*port = line.empty() ? "" : line.substr(16);
		return host;
	}
	std::unique_ptr<headless_peer> start_peer(int index, const std::string &port, std::vector<std::string> extra)
	{
		extra.insert(extra.end(), {"--join", "127.0.0.1:" + port});
		return std::make_unique<headless_peer>(folder / ("peer" + std::to_string(index)), extra);
	}
};

TEST_P(lock_step, peers_play_with_equal_digests)
{
	const int players = GetParam();
	const std::vector<std::string> game = {"--ticks", "210", "--digest-every", "30"};
	std::string port;
	auto host = start_host(players, game, &port);
	ASSERT_FALSE(port.empty()) << join_text(host->lines());
	std::vector<std::unique_ptr<headless_peer>> peers;
	for (int index = 1; index < players; ++index) peers.push_back(start_peer(index, port, game));
	EXPECT_EQ(host->finish(), 0) << join_text(host->lines());
	const std::vector<std::string> expected = host->digests();
	ASSERT_GE(expected.size(), 7u) << join_text(host->lines());
	EXPECT_EQ(expected.back().rfind("end ticks=210 ", 0), 0u) << expected.back();
	for (auto &peer : peers)
	{
		EXPECT_EQ(peer->finish(), 0) << join_text(peer->lines());
		EXPECT_EQ(peer->digests(), expected) << join_text(peer->lines());
	}
}

INSTANTIATE_TEST_SUITE_P(players, lock_step, ::testing::Values(2, 3, 4));

// A command line's output (standard error joined) and its exit status.
std::string run_command(const std::string &command, int *status)
{
	std::string output;
	FILE *pipe = popen((command + " 2>&1").c_str(), "r");
	if (!pipe) return output;
	char buffer[4096];
	for (size_t count; (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, count);
	const int result = pclose(pipe);
	*status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
	return output;
}

class network_films : public lock_step
{
};

TEST_F(network_films, every_machines_film_holds_the_same_commands_and_replays_to_the_games_digests)
{
	const std::vector<std::string> game = {"--ticks", "210", "--digest-every", "30"};
	const auto film_of = [&](const char *machine) { return (folder / (std::string(machine) + ".film")).string(); };
	std::string port;
	std::vector<std::string> recorded = game;
	recorded.insert(recorded.end(), {"--record-film", film_of("host")});
	auto host = start_host(3, recorded, &port);
	ASSERT_FALSE(port.empty()) << join_text(host->lines());
	std::vector<std::unique_ptr<headless_peer>> peers;
	for (int index = 1; index < 3; ++index)
	{
		recorded = game;
		recorded.insert(recorded.end(), {"--record-film", film_of(("peer" + std::to_string(index)).c_str())});
		peers.push_back(start_peer(index, port, recorded));
	}
	ASSERT_EQ(host->finish(), 0) << join_text(host->lines());
	for (auto &peer : peers) ASSERT_EQ(peer->finish(), 0) << join_text(peer->lines());
	std::vector<std::string> expected = host->digests();
	expected.pop_back(); // the end line: a film runs on to its own ending time

	const std::string tagtool = std::string(VAEL_BINARY_DIR) + "/tools/tagtool";
	for (const char *machine : {"host", "peer1", "peer2"})
	{
		int status = -1;
		if (std::string(machine) != "host")
		{
			const std::string diff = run_command(tagtool + " film --diff '" + film_of("host") + "' '" + film_of(machine) + "'", &status);
			EXPECT_EQ(status, 0) << machine << ": " << diff;
		}
		// Each film replays, watched from outside every team, to the game's digests.
		const std::string replay = run_command(std::string(VAEL_HEADLESS_PATH) + " --game-folder '" + (folder / machine).string() +
			"' --film '" + film_of(machine) + "' --digest-every 30", &status);
		ASSERT_EQ(status, 0) << machine << ": " << replay;
		std::vector<std::string> replayed;
		for (size_t at = 0; at < replay.size();)
		{
			const size_t end = replay.find('\n', at);
			const std::string line = replay.substr(at, end == std::string::npos ? std::string::npos : end - at);
			if (line.rfind("tick ", 0) == 0 && replayed.size() < expected.size()) replayed.push_back(line);
			at = end == std::string::npos ? replay.size() : end + 1;
		}
		ASSERT_EQ(replayed.size(), expected.size()) << machine << ": " << replay;
		for (size_t index = 0; index < expected.size(); ++index)
			EXPECT_EQ(expected[index].substr(0, expected[index].find(" seed ")), replayed[index]) << machine;
	}
}

class network_faults : public lock_step
{
};

TEST_F(network_faults, a_killed_client_is_dropped_and_the_others_go_on_alike)
{
	const std::vector<std::string> game = {"--ticks", "240", "--digest-every", "30"};
	std::string port;
	auto host = start_host(3, game, &port);
	ASSERT_FALSE(port.empty());
	auto kept = start_peer(1, port, game);
	auto doomed = start_peer(2, port, game);
	ASSERT_FALSE(doomed->expect("tick 60 ").empty()) << join_text(doomed->lines());
	doomed->kill_now(SIGKILL);
	EXPECT_EQ(host->finish(), 0) << join_text(host->lines());
	EXPECT_EQ(kept->finish(), 0) << join_text(kept->lines());
	EXPECT_EQ(kept->digests(), host->digests());
	EXPECT_EQ(host->digests().back().rfind("end ticks=240 ", 0), 0u);
}

TEST_F(network_faults, failed_joins_say_why_and_a_lost_host_ends_the_game)
{
	// Nothing listens: the connection is refused.
	auto refused = start_peer(1, std::to_string(unused_loopback_port()), {});
	EXPECT_EQ(refused->finish(), 2);
	EXPECT_NE(join_text(refused->lines()).find("join failed: "), std::string::npos) << join_text(refused->lines());
	EXPECT_NE(join_text(refused->lines()).find("-4994"), std::string::npos);

	std::string port;
	auto host = start_host(2, {"--password", "secret", "--ticks", "100000"}, &port);
	ASSERT_FALSE(port.empty());
	auto wrong = start_peer(2, port, {"--password", "wrong"});
	EXPECT_EQ(wrong->finish(), 2);
	EXPECT_NE(join_text(wrong->lines()).find("join failed: The password is not correct."), std::string::npos) << join_text(wrong->lines());
	auto empty = start_peer(3, port, {});
	EXPECT_EQ(empty->finish(), 2);
	EXPECT_NE(join_text(empty->lines()).find("join failed: This game needs a password."), std::string::npos) << join_text(empty->lines());

	auto player = start_peer(4, port, {"--password", "secret", "--ticks", "100000"});
	ASSERT_FALSE(player->expect("tick ", 60).empty()) << join_text(player->lines());
	host->kill_now(SIGKILL);
	EXPECT_EQ(player->finish(), 3) << join_text(player->lines());
	EXPECT_NE(join_text(player->lines()).find("The connection to the game was lost."), std::string::npos);
}

TEST_F(network_faults, a_client_lost_during_netsync_is_dropped_without_the_long_wait)
{
	const std::vector<std::string> game = {"--ticks", "180", "--digest-every", "30"};
	std::string port;
	auto host = start_host(3, game, &port);
	ASSERT_FALSE(port.empty());
	auto kept = start_peer(1, port, game);
	auto doomed = start_peer(2, port, game);
	// It has the game's record and is starting the map: the host is in netsync, waiting for it.
	ASSERT_FALSE(doomed->expect("players ").empty()) << join_text(doomed->lines());
	doomed->kill_now(SIGKILL);
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(host->finish(), 0) << join_text(host->lines());
	EXPECT_EQ(kept->finish(), 0) << join_text(kept->lines());
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100)) << "never the 180-second netsync limit";
	EXPECT_EQ(kept->digests(), host->digests());
	ASSERT_FALSE(host->digests().empty());
	EXPECT_EQ(host->digests().back().rfind("end ticks=180 ", 0), 0u);
}

// A client that stops reading: the kernel's buffers are made small (4 KB in
// a namespace of the test's own) and both playing machines order three times
// a tick, so the host's 16 KB queue for the stopped client fills within
// seconds. The host drops it; the host and the other client play on alike.
TEST_F(network_faults, a_stopped_client_fills_its_queue_on_the_host_and_is_dropped)
{
	const std::filesystem::path orders = folder / "orders every tick.txt";
	{
		FILE *file = fopen(orders.c_str(), "w");
		ASSERT_NE(file, nullptr);
		for (int tick = 10; tick < 600; ++tick)
			for (int copy = 0; copy < 3; ++copy)
				fprintf(file, "%d target 0 units=0,1,2,3,4 targets=5,6,7,8,9\n%d target 1 units=5,6,7,8,9 targets=0,1,2,3,4\n", tick, tick);
		fclose(file);
	}
	EXPECT_IN_NAMESPACE(run_in_network_namespace([&] {
		for (const char *setting : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"})
		{
			FILE *file = fopen(setting, "w");
			if (!file) return std::string("skip: ") + setting + " cannot be set here";
			fputs("4096 4096 4096\n", file);
			fclose(file);
		}
		const std::vector<std::string> game = {"--ticks", "420", "--digest-every", "30", "--orders", orders.string()};
		std::string port;
		auto host = start_host(3, game, &port);
		CHECK_OR_RETURN(!port.empty(), join_text(host->lines()));
		auto kept = start_peer(1, port, game);
		auto stopped = start_peer(2, port, game);
		CHECK_OR_RETURN(!stopped->expect("tick 60 ").empty(), join_text(stopped->lines()));
		stopped->kill_now(SIGSTOP);
		CHECK_OR_RETURN(host->finish() == 0, join_text(host->lines()));
		CHECK_OR_RETURN(kept->finish() == 0, join_text(kept->lines()));
		CHECK_OR_RETURN(kept->digests() == host->digests(), join_text(host->lines()) + "---\n" + join_text(kept->lines()));
		CHECK_OR_RETURN(host->digests().back().rfind("end ticks=420 ", 0) == 0, join_text(host->lines()));
		std::ifstream log(folder / "host" / "vael_log.txt");
		const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
		CHECK_OR_RETURN(text.find("buffer is full (dropping)") != std::string::npos, text);
		CHECK_OR_RETURN(text.find("Peer has left the game.") != std::string::npos, text);
		return std::string();
	}, "0 2147483647", 150));
}

// A listener that accepts, gives its datagram port as the transport's first
// two bytes, and then never answers a join.
class silent_host
{
public:
	silent_host()
	{
		listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		datagram_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = loopback_address(0);
		bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		bind(datagram_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		listen(listener_, 4);
		port = bound_port(listener_);
		thread_ = std::thread([this] { serve(); });
	}
	~silent_host()
	{
		stop_ = true;
		thread_.join();
		for (int descriptor : accepted_) close(descriptor);
		close(listener_);
		close(datagram_);
	}
	uint16_t port = 0;

private:
	static uint16_t bound_port(int descriptor)
	{
		sockaddr_in address = {};
		socklen_t length = sizeof(address);
		getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
		return ntohs(address.sin_port);
	}
	void serve()
	{
		while (!stop_)
		{
			pollfd ready = {listener_, POLLIN, 0};
			if (poll(&ready, 1, 50) <= 0) continue;
			const int descriptor = accept(listener_, nullptr, nullptr);
			if (descriptor < 0) continue;
			const uint16_t udp = bound_port(datagram_);
			const uint8_t bytes[2] = {uint8_t(udp >> 8), uint8_t(udp)};
			send(descriptor, bytes, sizeof(bytes), MSG_NOSIGNAL);
			accepted_.push_back(descriptor);
		}
	}
	int listener_ = -1, datagram_ = -1;
	std::atomic<bool> stop_{false};
	std::vector<int> accepted_;
	std::thread thread_;
};

// A listener whose queue of connections waiting to be accepted is full:
// the kernel drops every further opening, as for a host that is down.
class full_listener
{
public:
	full_listener()
	{
		listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = loopback_address(0);
		bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		listen(listener_, 0);
		socklen_t length = sizeof(address);
		getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
		port = ntohs(address.sin_port);
		// A backlog of 0 holds one connection; two more openings fill what is left.
		for (int i = 0; i < 3; ++i)
		{
			const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
			connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address));
			fillers_.push_back(descriptor);
		}
	}
	~full_listener()
	{
		for (int descriptor : fillers_) close(descriptor);
		close(listener_);
	}
	uint16_t port = 0;

private:
	int listener_ = -1;
	std::vector<int> fillers_;
};

TEST_F(network_faults, silent_stopped_and_unreachable_hosts_end_the_join_on_the_real_clock)
{
	silent_host silent;
	full_listener unreachable;
	std::string port;
	auto stopped = start_host(2, {"--ticks", "100000"}, &port);
	ASSERT_FALSE(port.empty());
	stopped->kill_now(SIGSTOP);
	const auto start = std::chrono::steady_clock::now();
	// The joins run side by side. A silent host accepts, so the join times
	// out: no answer in 15 s.
	auto unanswered = start_peer(1, std::to_string(silent.port), {});
	auto to_stopped = start_peer(2, port, {});
	auto unopened = start_peer(3, std::to_string(unreachable.port), {});
	EXPECT_EQ(unanswered->finish(120), 2);
	EXPECT_NE(join_text(unanswered->lines()).find("join failed: Timed out waiting to join the game."), std::string::npos)
		<< join_text(unanswered->lines());
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
	// A stopped host's kernel mostly still completes the connection, and the
	// join times out in 15 s like a silent one's; on a loaded machine the
	// opening itself has been seen to go unanswered, and the join gives up
	// after 30 s as for an unreachable host. Either way it fails with the
	// reason, never hangs and never joins.
	EXPECT_EQ(to_stopped->finish(120), 2);
	const std::string stopped_text = join_text(to_stopped->lines());
	const bool timed_out = stopped_text.find("join failed: Timed out waiting to join the game.") != std::string::npos;
	const bool unreached = stopped_text.find("join failed: Unable to reach the game (error -4994).") != std::string::npos;
	EXPECT_TRUE(timed_out || unreached) << stopped_text;
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
	// A connection that never opens gives up after 30 s.
	EXPECT_EQ(unopened->finish(120), 2);
	EXPECT_NE(join_text(unopened->lines()).find("-4994"), std::string::npos) << join_text(unopened->lines());
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
	stopped->kill_now(SIGCONT);
	stopped->kill_now(SIGKILL);
}

} // namespace
