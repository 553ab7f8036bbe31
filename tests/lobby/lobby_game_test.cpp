// Two vael-headless machines arranging their game through the fixture lobby:
// both log in, the host lists its game at PortNumber, the other joins it
// from the room's list and sees the listing change, both play in lock step,
// and the lobby records the start, the players and each machine's scores.
#include "lobby_test_support.h"
#include "../network/headless_peer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

const char *const PASSWORDS[2] = {"Qa-7pLm2", "Rb-8sKn3"};
const uint32_t USER_IDS[2] = {501, 502};

// A port of 127.0.0.1 nobody listens on right now (the kernel's choice).
uint16_t free_port(void)
{
	const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof(address);
	uint16_t port = 0;
	if (bind(probe, reinterpret_cast<sockaddr *>(&address), size) == 0 && getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0) port = ntohs(address.sin_port);
	close(probe);
	return port;
}

// The lines of a machine starting with `prefix`.
std::vector<std::string> starting(const headless_peer &peer, const std::string &prefix)
{
	std::vector<std::string> found;
	for (const std::string &line : peer.lines())
		if (line.rfind(prefix, 0) == 0) found.push_back(line);
	return found;
}

std::string text(const headless_peer &peer)
{
	std::string all;
	for (const std::string &line : peer.lines()) all += line + "\n";
	return all;
}

class lobby_game_test : public ::testing::Test
{
protected:
	std::filesystem::path folder;
	void SetUp() override
	{
		folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "lobby" / "lobby_game" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::filesystem::remove_all(folder);
	}
	// A game folder's hosting port and the user's password file (the machine copies the game in).
	std::filesystem::path machine(const char *name, uint16_t hosting_port, const char *password)
	{
		const std::filesystem::path path = folder / name;
		write_hosting_port(path, hosting_port);
		std::ofstream(folder / (std::string(name) + ".password")) << password << "\n";
		return path;
	}
};

TEST_F(lobby_game_test, two_machines_list_join_play_and_score_a_game_through_the_lobby)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--players", "--motd", "", "--timeout", "180", "--user", std::string("alice:") + PASSWORDS[0] + ":" + std::to_string(USER_IDS[0]),
		"--user", std::string("bob:") + PASSWORDS[1] + ":" + std::to_string(USER_IDS[1])}));
	const uint16_t port = free_port();
	ASSERT_NE(port, 0);
	const auto start = [&](const char *name, const char *user, const char *password, std::vector<std::string> extra) {
		const std::filesystem::path path = machine(name, port, password);
		std::vector<std::string> words = {"--ticks", "150", "--digest-every", "30", "--lobby", lobby.address(), "--user", user, "--password-file",
			(folder / (std::string(name) + ".password")).string()};
		words.insert(words.end(), extra.begin(), extra.end());
		return std::make_unique<headless_peer>(path, words);
	};
	auto host = start("host", "alice", PASSWORDS[0], {"--host", "2"});
	// The joiner starts once the game is listed, so the room's first list holds it.
	ASSERT_FALSE(lobby.wait_packet("in", 104, nullptr, 60.0).is_null());
	auto joiner = start("joiner", "bob", PASSWORDS[1], {});
	const int host_status = host->finish(120.0), joiner_status = joiner->finish(60.0);
	ASSERT_EQ(host_status, 0) << text(*host);
	ASSERT_EQ(joiner_status, 0) << text(*joiner);

	// Lock step as without a lobby: the same digests on both machines.
	EXPECT_EQ(host->digests(), joiner->digests()) << text(*host) << text(*joiner);
	EXPECT_EQ(starting(*joiner, "lobby logged in as "), std::vector<std::string>{"lobby logged in as 502"});
	// The joiner saw the game listed, then changed when it joined.
	const std::vector<std::string> listed = starting(*joiner, "lobby game ");
	ASSERT_GE(listed.size(), 2u) << text(*joiner);
	EXPECT_EQ(listed.front().rfind("lobby game 100 verb 0", 0), 0u) << listed.front();
	EXPECT_NE(std::find_if(listed.begin(), listed.end(), [](const std::string &line) { return line.rfind("lobby game 100 verb 2 players 2", 0) == 0; }), listed.end()) << text(*joiner);

	const auto in = [&](int type) { return lobby.all([&](const nlohmann::json &r) { return r.value("dir", "") == "in" && r.value("type", -1) == type; }); };
	// What each user sent after its scores, in the lobby's record.
	const auto after_scores = [&](const char *user) {
		std::vector<int> after;
		bool scored = false;
		for (const nlohmann::json &record : lobby.all([&](const nlohmann::json &r) { return r.value("dir", "") == "in" && r["user"].is_string() && r["user"] == user; }))
		{
			if (scored) after.push_back(record["type"]);
			scored = scored || record["type"] == 112;
		}
		return after;
	};
	// The machines have exited, but the lobby may not have logged their last packets yet.
	EXPECT_TRUE(lobby.wait_until([&] { return !in(105).empty() && after_scores("alice").size() >= 3 && after_scores("bob").size() >= 3; }, 30.0));
	const std::vector<nlohmann::json> created = in(104);
	ASSERT_FALSE(created.empty());
	EXPECT_EQ(created.front()["fields"]["port"], port);
	EXPECT_EQ(created.front()["user"], "alice");
	// The host resets and starts the listed game; every machine names its players.
	const std::vector<nlohmann::json> reset = in(113);
	ASSERT_EQ(reset.size(), 1u);
	EXPECT_EQ(reset.front()["user"], "alice");
	const std::vector<nlohmann::json> players = in(111);
	ASSERT_EQ(players.size(), 2u);
	for (const nlohmann::json &record : players)
	{
		EXPECT_EQ(record["fields"]["players"], (std::vector<uint32_t>{USER_IDS[0], USER_IDS[1]})) << record.dump();
		EXPECT_EQ(record["fields"].value("listed_game_id", record["fields"]["game_id"].get<int>()), 100) << record.dump();
	}
	const std::vector<nlohmann::json> started = in(114);
	ASSERT_EQ(started.size(), 1u);
	EXPECT_EQ(started.front()["user"], "alice");
	const std::vector<nlohmann::json> scores = in(112);
	ASSERT_EQ(scores.size(), 2u);
	std::set<std::string> scorers;
	for (const nlohmann::json &record : scores)
	{
		scorers.insert(record["user"].get<std::string>());
		std::set<uint32_t> named;
		for (uint32_t id : record["fields"]["player_ids"]) named.insert(id);
		EXPECT_TRUE(named.count(USER_IDS[0]) && named.count(USER_IDS[1])) << record.dump();
	}
	EXPECT_EQ(scorers, (std::set<std::string>{"alice", "bob"}));
	EXPECT_EQ(in(105).size(), 1u);
	// Back in the lobby after the scores: listening, idle, a full update.
	for (const char *user : {"alice", "bob"})
	{
		const std::vector<int> after = after_scores(user);
		ASSERT_GE(after.size(), 3u) << user;
		EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 3), (std::vector<int>{107, 103, 110})) << user;
	}
	EXPECT_TRUE(lobby.errors().empty()) << lobby.errors().front().dump();
	// The passwords are in their files only.
	for (const char *password : PASSWORDS)
	{
		EXPECT_EQ(text(*host).find(password), std::string::npos);
		EXPECT_EQ(text(*joiner).find(password), std::string::npos);
	}
}

TEST_F(lobby_game_test, a_refused_login_ends_the_machine_with_status_1)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--motd", "", "--user", "alice:right:501"}));
	headless_peer peer(machine("alone", free_port(), "wrong"), {"--lobby", lobby.address(), "--user", "alice", "--password-file", (folder / "alone.password").string(), "--host", "2"});
	EXPECT_EQ(peer.finish(60.0), 1) << text(peer);
	EXPECT_TRUE(starting(peer, "hosting on port ").empty());
	EXPECT_EQ(lobby.count_in(104), 0);
}

} // namespace
