// net_peer: one machine of a network game for the library's tests, driven
// line by line on standard input and reporting every event on standard
// output. Between commands it pumps the library every millisecond. It runs
// in its working directory (its own log, vael_log.txt).
//
// Commands:
//   host PASSWORD|-        create a game on 127.0.0.1, join it; prints "port P"
//   join PORT NAME PASSWORD|-  prints "joined ID" or "join failed: REASON"
//   preset-id N            (host) the next connection gets id N
//   set-data ID BYTE       player ID's record: 124 bytes of BYTE
//   game-data LEN          game data of LEN bytes through the library's call
//   raw-game-data LEN      the same packet built by hand (no length check here)
//   repeat-join            another join request after joining
//   delete ID              (host) delete a player
//   players                prints "players ID..." of the announced list
//   exit                   leaves the game; prints "exited"
// Events: "added ID NAME BYTE0", "deleted ID", "left", "changed ID BYTE0",
// "gamedata LEN".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "errors.h"
#include "net_game.h"
#include "tcp_module.h"
#include "uber.h"

namespace
{

net_game_data *game = nullptr;
ProtocolConfig *config = nullptr;

void say(const std::string &line)
{
	printf("%s\n", line.c_str());
	fflush(stdout);
}

void header_swap(uint8_t *packet, bool)
{
	convert_field16(packet);
	convert_field16(packet + 2);
	convert_field16(packet + 6);
}

void on_packet(uint8_t *packet)
{
	const uint16_t what = packet_what(packet);
	switch (what)
	{
	case _player_added_packet_public:
	{
		char name[33] = {};
		memcpy(name, packet + 8, 32);
		const int16_t id = int16_t(load_native16(packet + 40));
		say("added " + std::to_string(id) + " " + (name[0] ? name : "-") + " " + std::to_string(packet_length(packet) > 42 ? packet[42] : -1));
		break;
	}
	case _player_deleted_packet_public:
		say("deleted " + std::to_string(int16_t(load_native16(packet + 8))));
		break;
	case _player_left_game_packet_public:
		say("left");
		break;
	case _player_data_changed_packet_public:
	{
		int32_t length = 0;
		const uint8_t *data = extract_player_data_from_packet(packet, &length);
		say("changed " + std::to_string(int16_t(load_native16(packet + 8))) + " " + std::to_string(data && length > 0 ? data[0] : -1));
		break;
	}
	case _game_data_packet_public:
	{
		int32_t length = 0;
		extract_game_data_from_packet(packet, &length);
		say("gamedata " + std::to_string(length));
		break;
	}
	default:
		say("game packet " + std::to_string(what));
		break;
	}
}

const char *message(int16_t index)
{
	static const char *const texts[INTERNAL_NETWORK_MSG_COUNT] = {"joining", "cancelled", "timed out", "no connection (%d)", "no listener (%d)",
		"no buffers", "no structures", "local close failed", "server close failed", "password needed", "wrong password"};
	return index >= 0 && index < INTERNAL_NETWORK_MSG_COUNT ? texts[index] : "";
}

// The game's join check: 124 bytes of player data.
bool allow_join(const uint8_t *, int16_t length, char *refusal)
{
	if (length == 124) return true;
	strlcpy(refusal, "bad player data", 256);
	return false;
}

const char *password_argument(const char *text)
{
	return strcmp(text, "-") == 0 ? "" : text;
}

void run(const std::string &line)
{
	char verb[32] = {}, first[256] = {}, second[256] = {}, third[256] = {};
	sscanf(line.c_str(), "%31s %255s %255s %255s", verb, first, second, third);
	const std::string command = verb;
	if (command == "host")
	{
		const std::string string = "type=1231971700\tversion=256\tgameID=1986094444\tgameName=peer\tmode=2\tIPaddr=127.0.0.1\tIPport=0";
		ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, string.c_str(), &config);
		char reason[256] = "";
		if (!create_game(game, config, password_argument(first), true, reason))
		{
			say(std::string("host failed: ") + reason);
			return;
		}
		uint8_t data[124];
		memset(data, 0x10, sizeof(data));
		if (!join_game(game, nullptr, "host", "", data, 124, reason, true)) say(std::string("local join failed: ") + reason);
		Endpoint *listener = net_get_listener_endpoint(game);
		say("port " + std::to_string(listener->module->port));
	}
	else if (command == "join")
	{
		if (config) ProtocolDisposeConfig(config);
		config = nullptr;
		const std::string string = std::string("type=1231971700\tversion=256\tgameID=1986094444\tgameName=peer\tmode=2\tIPaddr=127.0.0.1:") + first + "\tIPport=0";
		ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, string.c_str(), &config);
		uint8_t data[124];
		memset(data, 0x20, sizeof(data));
		char reason[256] = "";
		if (join_game(game, config, second, password_argument(third[0] ? third : "-"), data, 124, reason, false)) say("joined " + std::to_string(net_get_local_player_id(game)));
		else say(std::string("join failed: ") + reason);
	}
	else if (command == "preset-id")
	{
		if (game->server) game->server->next_player_id = int16_t(atoi(first));
		say("preset");
	}
	else if (command == "set-data")
	{
		uint8_t data[124];
		memset(data, atoi(second), sizeof(data));
		net_set_player_data(game, int16_t(atoi(first)), data);
		say("sent");
	}
	else if (command == "game-data" || command == "raw-game-data")
	{
		uint8_t data[600] = {};
		const int length = atoi(first);
		if (command == "game-data")
		{
			net_set_game_data(game, data, int16_t(length));
		}
		else
		{
			alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
			write_packet_header(packet, {library_what(_game_data_changed_packet), uint16_t(8 + length), kSendToServer, 0, 0});
			net_send_private(game, packet, 0, false);
		}
		say("sent");
	}
	else if (command == "repeat-join")
	{
		alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
		uint8_t data[124] = {};
		build_join_request_packet(packet, kSendToServer, "again", "", data, 124);
		net_send_private(game, packet, 0, false);
		say("sent");
	}
	else if (command == "delete")
	{
		say(net_delete_player(game, int16_t(atoi(first))) ? "deleted-ok" : "delete failed");
	}
	else if (command == "players")
	{
		std::string text = "players";
		for (int16_t index = 0; index < net_get_player_count(game); ++index) text += " " + std::to_string(net_player_index_to_player_id(game, index));
		say(text);
	}
	else if (command == "exit")
	{
		net_exit(game);
		game = nullptr;
		if (config) ProtocolDisposeConfig(config);
		say("exited");
		exit(0);
	}
	else if (!command.empty())
	{
		say("unknown command " + command);
	}
}

} // namespace

int main(void)
{
	initialize_system_info();
	initialize_error_state("net_peer");
	uber_initialize();
	game = net_enter(_orvane_service_provider, 16384, 16384, on_packet, header_swap, 124, nullptr, message, allow_join, nullptr);
	say("ready");
	std::string pending;
	for (;;)
	{
		pollfd input = {STDIN_FILENO, POLLIN, 0};
		if (poll(&input, 1, 1) == 1)
		{
			char bytes[512];
			const ssize_t count = read(STDIN_FILENO, bytes, sizeof(bytes));
			if (count <= 0) run("exit");
			pending.append(bytes, size_t(count > 0 ? count : 0));
			for (size_t end; (end = pending.find('\n')) != std::string::npos;)
			{
				run(pending.substr(0, end));
				pending.erase(0, end + 1);
			}
		}
		if (game) net_process(game);
	}
}
