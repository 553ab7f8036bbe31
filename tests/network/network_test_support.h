// What the network tests share: a logged fixture that starts the module
// manager afresh, a fake clock, raw loopback sockets and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core_test_support.h"
#include "network_clock.h"
#include "tcp_module.h"
#include "uber.h"

// A clock that moves `step` milliseconds at every reading.
struct fake_network_clock
{
	static inline std::atomic<uint32_t> now{1000};
	static inline std::atomic<uint32_t> step{0};
	static uint32_t read(void) { return now.fetch_add(step.load()) ; }
	static void install(uint32_t start, uint32_t step_size)
	{
		now = start;
		step = step_size;
		set_network_clock(read);
	}
	static void remove(void) { set_network_clock(nullptr); }
};

class network_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		uber_initialize();
	}
	void TearDown() override
	{
		EndUber();
		fake_network_clock::remove();
		logged_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }
};

// Repeats `step` until `done` holds or `seconds` pass; true when it held.
inline bool wait_until(const std::function<bool()> &done, const std::function<void()> &step, double seconds = 5.0)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done())
	{
		if (std::chrono::steady_clock::now() > deadline) return false;
		step();
		pollfd none = {-1, 0, 0};
		poll(&none, 0, 1);
	}
	return true;
}

inline sockaddr_in loopback_address(uint16_t port)
{
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	return address;
}

// A port on 127.0.0.1 where nothing listens (bound, read, released).
inline uint16_t unused_loopback_port(void)
{
	const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback_address(0);
	bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	socklen_t length = sizeof(address);
	getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
	close(descriptor);
	return ntohs(address.sin_port);
}

// A plain blocking TCP client of 127.0.0.1:port; -1 on failure.
inline int raw_connect(uint16_t port)
{
	const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback_address(port);
	if (connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
	{
		close(descriptor);
		return -1;
	}
	return descriptor;
}

// Waits at most `milliseconds` for the descriptor to be readable.
inline bool wait_readable(int descriptor, int milliseconds = 5000)
{
	pollfd entry = {descriptor, POLLIN, 0};
	return poll(&entry, 1, milliseconds) == 1;
}

inline std::string tcp_config_string(const std::string &address, int port, int mode = 2)
{
	return "type=1231971700\tversion=256\tgameID=1986094444\tgameName=test\tmode=" + std::to_string(mode) + "\tIPaddr=" + address +
		"\tIPport=" + std::to_string(port);
}

inline ProtocolConfig *make_config(const std::string &string)
{
	ProtocolConfig *config = nullptr;
	EXPECT_EQ(ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, string.c_str(), &config), kNMNoError) << string;
	return config;
}

// The local port of an endpoint's stream socket.
inline uint16_t endpoint_stream_port(const Endpoint *endpoint)
{
	sockaddr_in address = {};
	socklen_t length = sizeof(address);
	getsockname(endpoint->module->socket[_stream_socket], reinterpret_cast<sockaddr *>(&address), &length);
	return ntohs(address.sin_port);
}
