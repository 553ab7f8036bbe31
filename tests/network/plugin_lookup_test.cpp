// The plugin lookup against a small HTTP server of the test's own on
// 127.0.0.1 (any free port), with the real HTTP client library.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "definitions_test_support.h"
#include "plugin_lookup.h"
#include "preferences.h"

namespace
{

// Answers every POST with `reply`, keeping the last request it read.
class reply_server
{
public:
	reply_server()
	{
		listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// The port is still zero here, so the system picks a free one, which getsockname then
		// reads back.
		bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		socklen_t length = sizeof(address);
		getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
		port = ntohs(address.sin_port);
		listen(listener, 4);
		// Started last, when the listener is ready and all members are constructed, since serve
		// uses the mutex declared after the thread.
		worker = std::thread([this] { serve(); });
	}
	~reply_server()
	{
		stopping = true;
		// On Linux this wakes a blocked accept with an error, which ends serve; otherwise the join
		// could wait forever.
		shutdown(listener, SHUT_RDWR);
		close(listener);
		worker.join();
	}

	void set_reply(const std::string &text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		reply = text;
	}
	std::string last_request()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return request;
	}

	// In host byte order, and fixed once the constructor ends, so it is read without the lock.
	uint16_t port = 0;

private:
	// Handles one connection at a time: reads a whole request, stores it, answers and closes.
	void serve()
	{
		while (!stopping)
		{
			const int connection = accept(listener, nullptr, nullptr);
			if (connection < 0) return;
			std::string text;
			char buffer[4096];
			size_t body_length = std::string::npos;
			size_t header_end = std::string::npos;
			bool continued = false;
			// The 4 is the blank line's "\r\n\r\n". With the header ending at 200 and a body of
			// 300 bytes, reading goes on until 504 bytes are in.
			while (header_end == std::string::npos || text.size() < header_end + 4 + body_length)
			{
				const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
				if (got <= 0) break;
				text.append(buffer, size_t(got));
				if (header_end == std::string::npos && (header_end = text.find("\r\n\r\n")) != std::string::npos)
				{
					const size_t at = text.find("Content-Length: ");
					// "Content-Length: " has 16 characters, and stoul stops at the line's end.
					// Without that header the body counts as empty.
					body_length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
				}
				// A client that sends this header holds its body back for a while, waiting for the
				// go-ahead. It is sent once per connection.
				if (header_end != std::string::npos && !continued && text.find("Expect: 100-continue") != std::string::npos)
				{
					continued = true;
					const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
					send(connection, go_on, sizeof(go_on) - 1, MSG_NOSIGNAL);
				}
			}
			std::string answer;
			{
				// The request is stored before the answer goes out, so a test sees it in
				// last_request as soon as its lookup returns. Copying the reply keeps the lock
				// from being held while sending.
				std::lock_guard<std::mutex> lock(mutex);
				request = text;
				answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
			}
			for (size_t sent = 0; sent < answer.size();)
			{
				// One send may take only part of a long answer. If the client has hung up,
				// MSG_NOSIGNAL turns the fatal signal into an error that ends the loop.
				const ssize_t put = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
				if (put <= 0) break;
				sent += size_t(put);
			}
			close(connection);
		}
	}

	int listener = -1;
	std::atomic<bool> stopping{false};
	std::thread worker;
	std::mutex mutex;
	// Both are shared by the test and the worker thread, under the mutex.
	std::string reply, request;
};

class plugin_lookup_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		std::filesystem::create_directories(folder / "preferences");
		// The server is a member, so it is already listening and its port is known before SetUp
		// runs.
		write_file(folder / "preferences" / "poweruser.txt",
			"[Net.PluginLookup]\nWebUrl = http://127.0.0.1:" + std::to_string(server.port) + "/plugins/find\n");
		ASSERT_TRUE(inifile_load());
		reset_plugin_lookup();
	}
	void TearDown() override
	{
		reset_plugin_lookup();
		// Single tests change the library names and time limits; both are set back here so that
		// they don't carry over.
		set_libcurl_library_names(nullptr, 0);
		set_plugin_lookup_time_limits(0, 0);
		inifile_free();
		logged_test::TearDown();
	}

	size_t count(const std::string &what)
	{
		const std::string text = log_text();
		size_t n = 0;
		// Advancing by one also counts overlapping matches: "aa" occurs twice in "aaa".
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
		return n;
	}

	reply_server server;
};

} // namespace

// A server that takes the connection and never answers: no address, once
// the transfer's time is up (here one second instead of twenty).
TEST_F(plugin_lookup_test, a_server_that_never_answers_finds_nothing_within_the_time_limit)
{
	const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	socklen_t length = sizeof(address);
	ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
	// Connections complete in the backlog; nothing is ever accepted or read.
	ASSERT_EQ(listen(silent, 4), 0);
	// Replaces the address written by SetUp, so the file is loaded and the lookup reset once more.
	write_file(folder / "preferences" / "poweruser.txt", "[Net.PluginLookup]\nWebUrl = http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/find\n");
	ASSERT_TRUE(inifile_load());
	reset_plugin_lookup();
	set_plugin_lookup_time_limits(1, 1);
	// Filled beforehand to show that a failed lookup empties the buffer rather than leaving it
	// alone.
	char url[64] = "unchanged";
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(lookup_plugin("Gatehouse", "", 1, url, sizeof(url)));
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_STREQ(url, "");
	// The lower bound shows that the lookup really waited instead of failing at once; the upper
	// one lies well below the usual twenty seconds.
	EXPECT_GE(seconds, 0.9);
	EXPECT_LT(seconds, 10.0);
	close(silent);
}

TEST_F(plugin_lookup_test, only_a_first_line_holding_one_web_address_is_taken)
{
	const struct
	{
		std::string reply;
		bool found;
		// Null where only the length of the result is checked.
		const char *url;
	} rows[] = {
		{"http://a/b", true, "http://a/b"},
		{"https://a/b\r\nsecond line", true, "https://a/b"},
		{"http://a b", false, ""},
		{"Not found.", false, ""},
		{"", false, ""},
		{"ftp://x", false, ""},
		{"http://a\x01" "b", false, ""},
		{"http://" + std::string(1 << 20, 'a'), false, ""}, // beyond what is received
		{"http://" + std::string(2000, 'a'), true, nullptr},
	};
	for (const auto &row : rows)
	{
		server.set_reply(row.reply);
		// Larger than 1024 on purpose: the address of 2007 characters comes back as 1023, so the
		// limit is the lookup's own and not this buffer's.
		char url[1200];
		strcpy(url, "unchanged");
		EXPECT_EQ(lookup_plugin("Gatehouse", "http://author/page", 4000000000u, url, sizeof(url)), row.found) << row.reply.substr(0, 40);
		if (row.url) EXPECT_STREQ(url, row.url);
		else EXPECT_EQ(strlen(url), 1023u);
	}
	// A small buffer gets the address cut, ended.
	server.set_reply("http://a/bcdef");
	char small[8];
	EXPECT_TRUE(lookup_plugin("Gatehouse", "", 1, small, sizeof(small)));
	// Eight bytes hold seven characters and the terminating zero.
	EXPECT_STREQ(small, "http://");
	// The three fields as received, the checksum unsigned; the agent; the setting logged once.
	server.set_reply("Not found.");
	// 4000000000 is above the signed 32-bit maximum of 2147483647 and would be sent as -294967296
	// if treated as signed.
	lookup_plugin("Gatehouse", "http://author/page", 4000000000u, small, sizeof(small));
	const std::string request = server.last_request();
	EXPECT_NE(request.find("POST /plugins/find"), std::string::npos);
	EXPECT_NE(request.find("User-Agent: libcurl-agent/vael2 (Build 402)"), std::string::npos);
	for (const char *field : {"name=\"plugin_name\"\r\n\r\nGatehouse\r\n", "name=\"plugin_url\"\r\n\r\nhttp://author/page\r\n",
		 "name=\"plugin_checksum\"\r\n\r\n4000000000\r\n"})
		EXPECT_NE(request.find(field), std::string::npos) << field << request;
	EXPECT_LT(request.find("plugin_name"), request.find("plugin_url"));
	EXPECT_LT(request.find("plugin_url"), request.find("plugin_checksum"));
	// Eleven lookups have run since the reset in SetUp: nine rows, the small buffer and this last
	// one.
	EXPECT_EQ(count("Using Plugin Lookup URL = http://127.0.0.1:"), 1u);
}

TEST_F(plugin_lookup_test, without_the_library_one_warning_and_every_lookup_fails)
{
	const char *const names[] = {"libvael-no-such-curl.so", "libvael-no-such-curl.so.4"};
	set_libcurl_library_names(names, 2);
	// A valid address, so a failure can't be blamed on the reply.
	server.set_reply("http://a/b");
	char url[64];
	for (int i = 0; i < 3; ++i) EXPECT_FALSE(lookup_plugin("Gatehouse", "", 1, url, sizeof(url)));
	EXPECT_EQ(count("WARNING: CURL library not found. Plugin lookup disabled."), 1u);
	// Still empty, as no request ever reached the server.
	EXPECT_EQ(server.last_request(), "");
}
