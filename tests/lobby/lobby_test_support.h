// What the lobby's session tests share: the fixture lobby as a child
// process (its JSON lines read with deadlines, control lines written to it),
// a handler that records messages, and a pump that waits on conditions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../network/child_lines.h"
#include "cseries.h"
#include "metaserver_session.h"

extern char **environ;

struct fake_lobby
{
	pid_t pid = -1;
	int control = -1;
	child_lines out;
	uint16_t port = 0;
	std::vector<uint16_t> rooms;
	std::vector<nlohmann::json> records;
	size_t seen = 0;

	bool start(const std::vector<std::string> &arguments)
	{
		int to_child[2], from_child[2];
		if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
		posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
		std::vector<std::string> words = {"python3", std::string(VAEL_SOURCE_DIR) + "/tests/lobby/fake_lobby.py"};
		words.insert(words.end(), arguments.begin(), arguments.end());
		std::vector<char *> argv;
		for (std::string &word : words) argv.push_back(word.data());
		argv.push_back(nullptr);
		const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(to_child[0]);
		close(from_child[1]);
		control = to_child[1];
		out.descriptor = from_child[0];
		if (spawned != 0) return false;
		const nlohmann::json listening = wait_for([](const nlohmann::json &r) { return r.value("event", "") == "listening"; }, 10.0, nullptr);
		if (listening.is_null()) return false;
		port = listening["port"];
		for (int room : listening["rooms"]) rooms.push_back(uint16_t(room));
		return true;
	}

	~fake_lobby()
	{
		if (control >= 0)
		{
			send("quit");
			close(control);
		}
		if (pid > 0)
		{
			// It stops by itself on "quit" or a closed input; wait a moment, then end it.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			int status = 0;
			while (waitpid(pid, &status, WNOHANG) == 0)
			{
				if (std::chrono::steady_clock::now() > deadline)
				{
					kill(pid, SIGKILL);
					waitpid(pid, &status, 0);
					break;
				}
				out.read_some(10);
			}
		}
		if (out.descriptor >= 0) close(out.descriptor);
	}

	std::string address(void) const { return "127.0.0.1:" + std::to_string(port); }

	void send(const std::string &line)
	{
		const std::string text = line + "\n";
		if (write(control, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "control line not written";
	}

	void take_lines(void)
	{
		while (out.read_some(0))
		{
		}
		for (; out.taken < out.lines.size(); ++out.taken)
		{
			nlohmann::json record = nlohmann::json::parse(out.lines[out.taken], nullptr, false);
			if (record.is_discarded()) record = nlohmann::json{{"error", "not JSON: " + out.lines[out.taken]}};
			records.push_back(record);
		}
	}

	// The first record from `seen` on that satisfies `wanted`, pumping
	// `step` meanwhile; null after `seconds`.
	nlohmann::json wait_for(const std::function<bool(const nlohmann::json &)> &wanted, double seconds, const std::function<void()> &step)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		for (;;)
		{
			take_lines();
			for (; seen < records.size(); ++seen)
			{
				if (wanted(records[seen])) return records[seen++];
			}
			if (std::chrono::steady_clock::now() > deadline) return nullptr;
			if (step) step();
			out.read_some(step ? 1 : 20);
		}
	}

	nlohmann::json wait_packet(const std::string &direction, int type, const std::function<void()> &step, double seconds = 5.0)
	{
		return wait_for([&](const nlohmann::json &r) { return r.value("dir", "") == direction && r.value("type", -1) == type; }, seconds, step);
	}

	// Pumps the lobby's record until `done` holds; false after `seconds`.
	// The lobby logs what it received on its own time, so a machine that has
	// exited may have sent packets not yet in the record.
	bool wait_until(const std::function<bool()> &done, double seconds)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		for (;;)
		{
			take_lines();
			if (done()) return true;
			if (std::chrono::steady_clock::now() > deadline) return false;
			out.read_some(20);
		}
	}

	// Every record so far of a kind, counting from the start.
	std::vector<nlohmann::json> all(const std::function<bool(const nlohmann::json &)> &wanted)
	{
		take_lines();
		std::vector<nlohmann::json> found;
		for (const nlohmann::json &record : records)
			if (wanted(record)) found.push_back(record);
		return found;
	}
	std::vector<nlohmann::json> errors(void)
	{
		return all([](const nlohmann::json &r) { return r.contains("error"); });
	}
	int count_in(int type)
	{
		return int(all([&](const nlohmann::json &r) { return r.value("dir", "") == "in" && r.value("type", -1) == type; }).size());
	}
};

// The messages a connection delivered, with a copy of their data.
struct message_recorder
{
	struct message
	{
		int16_t number;
		std::vector<uint8_t> data;
		int32_t length;
	};
	std::vector<message> messages;
	std::function<void(int16_t)> on_message;

	static void handler(int16_t number, const void *data, int32_t length, void *context)
	{
		message_recorder *self = static_cast<message_recorder *>(context);
		message copy = {number, {}, length};
		if (data && length > 0) copy.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
		if (data && length == 0 && number == _message_of_the_day_message) copy.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + strlen(static_cast<const char *>(data)));
		self->messages.push_back(copy);
		if (self->on_message) self->on_message(number);
	}
	int count(int16_t number) const
	{
		int total = 0;
		for (const message &m : messages) total += m.number == number;
		return total;
	}
	const message *last(int16_t number) const
	{
		for (auto it = messages.rbegin(); it != messages.rend(); ++it)
			if (it->number == number) return &*it;
		return nullptr;
	}
};

// Pumps the session until `done` holds; false after `seconds`.
inline bool pump_until(const std::function<bool()> &done, double seconds = 5.0)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done())
	{
		if (std::chrono::steady_clock::now() > deadline) return false;
		idle_metaserver_session();
		usleep(500);
	}
	return true;
}

// Gives the endpoint idle time without pumping until the incoming ring
// holds `bytes`; false after `seconds`.
inline bool pump_until_queued(int32_t bytes, double seconds = 5.0)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (circular_buffer_size(&metaserver_globals.buffer) < bytes)
	{
		if (std::chrono::steady_clock::now() > deadline || !metaserver_globals.ep) return false;
		ProtocolIdle(metaserver_globals.ep);
		usleep(500);
	}
	return true;
}

// A bare listener on 127.0.0.1 whose one accepted connection sends exactly
// the bytes a test writes (no key exchange: the client's bodies stay clear).
struct raw_lobby
{
	int listener = -1;
	int peer = -1;
	uint16_t port = 0;

	raw_lobby()
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof(address);
		if (bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listener, 4) != 0) return;
		getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
		port = ntohs(address.sin_port);
	}
	~raw_lobby()
	{
		if (peer >= 0) close(peer);
		if (listener >= 0) close(listener);
	}
	std::string address(void) const { return "127.0.0.1:" + std::to_string(port); }
	bool accept_client(void)
	{
		pollfd entry = {listener, POLLIN, 0};
		if (poll(&entry, 1, 5000) != 1) return false;
		peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		return peer >= 0;
	}
	bool write_all(const std::vector<uint8_t> &bytes)
	{
		size_t done = 0;
		while (done < bytes.size())
		{
			const ssize_t sent = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (sent <= 0) return false;
			done += size_t(sent);
		}
		return true;
	}
};

// A wire-order packet of `type` whose body is `body`.
inline std::vector<uint8_t> wire(int16_t type, const std::vector<uint8_t> &body)
{
	std::vector<uint8_t> bytes(8);
	store_be16(bytes.data(), PACKET_IDENTIFIER);
	store_be16(bytes.data() + 2, uint16_t(type));
	store_be32(bytes.data() + 4, uint32_t(8 + body.size()));
	bytes.insert(bytes.end(), body.begin(), body.end());
	return bytes;
}

inline std::vector<uint8_t> server_message(int32_t code, const std::string &text)
{
	std::vector<uint8_t> body(4);
	store_be32(body.data(), uint32_t(code));
	body.insert(body.end(), text.begin(), text.end());
	body.push_back(0);
	return wire(_server_message_packet, body);
}

// A game folder's preferences (made if missing) hosting network games at `hosting_port`.
inline void write_hosting_port(const std::filesystem::path &game_folder, uint16_t hosting_port)
{
	std::filesystem::create_directories(game_folder / "preferences");
	std::ofstream(game_folder / "preferences" / "poweruser.txt") << "[Net.Hosting]\nPortNumber = " << hosting_port << "\n";
}
