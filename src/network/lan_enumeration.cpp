// lan_enumeration: the look-up request and reply, the answering side and the
// looking side's list of games.
#include "lan_enumeration.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "errors.h"
#include "net_packets.h"
#include "network_clock.h"

namespace
{

// Holds both halves of finding games on the local network. The answering half peeks at a datagram
// socket, consumes a request and replies while this switch is on. The looking half keeps its state
// in the configuration: replies are first gathered in new_games, then merged into the allocated
// list games, and then reported through the callback. Start, idle and end must be called in that
// order, with idle called repeatedly, since it does the receiving, the expiry and the
// broadcasting.
bool gAdvertisingGames = true;

const uint8_t request_word[4] = {0xFA, 0xFB, 0xFC, 0xFD};

} // namespace

bool lan_answer_lookup_request(NMEndpointPriv *endpoint, int datagram_socket)
{
	uint8_t request[kQuerySize];
	// Peeking leaves a datagram that is no request in the socket, so whoever else reads that
	// socket still gets it.
	const ssize_t seen = recv(datagram_socket, request, sizeof(request), MSG_PEEK);
	if (seen != kQuerySize || !is_ip_request_packet(request, kQuerySize)) return false;
	sockaddr_in source = {};
	socklen_t source_length = sizeof(source);
	if (recvfrom(datagram_socket, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&source), &source_length) < 0) return true;
	// Tested after the request was taken off the socket; testing earlier would leave it at the
	// front and block what follows.
	if (!gAdvertisingGames) return true;
	uint8_t reply[kEnumerationResponseSize];
	const int32_t length = build_ip_enumeration_response_packet(reply, endpoint->gameID, endpoint->version, endpoint->host, endpoint->port, endpoint->name, 0, nullptr);
	// The reply is built in machine order and becomes big-endian here, just before it leaves.
	byteswap_ip_enumeration_packet(reply);
	sendto(datagram_socket, reply, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&source), source_length);
	return true;
}

namespace
{

// A null game sends a null item, as for the clear command. The item's name points into the game's
// entry, which later merging, deletion or the end of the look-up can move or free, so a callback
// that needs the name longer must copy it.
void report(NMProtocolConfigPriv *config, uint32_t command, const available_game_data *game)
{
	if (!config->callback) return;
	NMEnumerationItem item = {};
	if (game)
	{
		item.id = game->host;
		item.name = game->name;
	}
	config->callback(config->user_context, command, game ? &item : nullptr);
}

void take_replies(NMProtocolConfigPriv *config)
{
	const uint32_t now = network_tick_count();
	for (;;)
	{
		sockaddr_in source = {};
		socklen_t source_length = sizeof(source);
		const ssize_t count = recvfrom(config->enumeration_socket, config->buffer, sizeof(config->buffer), 0, reinterpret_cast<sockaddr *>(&source), &source_length);
		// The socket is non-blocking, so an empty one gives -1 and ends the loop instead of
		// waiting.
		if (count < 0) break;
		uint32_t game_id = 0;
		available_game_data game = {};
		if (!parse_ip_enumeration_reply(reinterpret_cast<uint8_t *>(config->buffer), int32_t(count), ntohl(source.sin_addr.s_addr), ntohs(source.sin_port), &game_id, &game)) continue;
		// Replies over the limit are still received and thrown away, which drains the socket.
		// Their hosts get another chance after the next broadcast.
		if (game_id != config->gameID || config->new_game_count >= MAXIMUM_NEW_GAMES_PER_IDLE) continue;
		game.flags = _new_game_flag;
		game.ticks_at_last_response = now;
		config->new_games[config->new_game_count++] = game;
	}
}

void merge_new_games(NMProtocolConfigPriv *config)
{
	int32_t fresh = 0;
	for (int32_t index = 0; index < config->new_game_count; ++index)
	{
		available_game_data &heard = config->new_games[index];
		for (int32_t listed = 0; listed < config->game_count; ++listed)
		{
			available_game_data &game = config->games[listed];
			// Host and port must both match, so two games on one machine with different ports stay
			// separate entries.
			if (game.host == heard.host && game.port == heard.port)
			{
				// A repeated answer is what keeps a listed game alive: it pushes back the drop
				// time checked in tcp_NMIdleEnumeration.
				game.ticks_at_last_response = heard.ticks_at_last_response;
				heard.flags |= _duplicate_game_flag;
			}
		}
		if (!(heard.flags & _duplicate_game_flag)) ++fresh;
	}
	if (fresh > 0)
	{
		// Grows by the fresh games alone: 3 listed and 2 fresh ask for 5 entries. On failure the
		// pointer and the count stay as they were, and the fresh games are forgotten until they
		// answer again.
		available_game_data *grown = static_cast<available_game_data *>(realloc_pointer(config->games, sizeof(available_game_data) * size_t(config->game_count + fresh)));
		if (grown)
		{
			config->games = grown;
			for (int32_t index = 0; index < config->new_game_count; ++index)
				if (!(config->new_games[index].flags & _duplicate_game_flag)) config->games[config->game_count++] = config->new_games[index];
		}
	}
	// Emptied whether or not the list could grow, so the next idle call starts with the full
	// allowance of replies.
	config->new_game_count = 0;
	memset(config->new_games, 0, sizeof(config->new_games));
}

} // namespace

// ---------------------------------------------------------------- datagrams

int32_t build_ip_enumeration_request_packet(uint8_t *buffer)
{
	for (int32_t offset = 0; offset < kQuerySize; offset += 4) memcpy(buffer + offset, request_word, 4);
	return kQuerySize;
}

bool is_ip_request_packet(const uint8_t *buffer, int32_t length)
{
	if (length != kQuerySize) return false;
	for (int32_t offset = 0; offset < kQuerySize; offset += 4)
		if (memcmp(buffer + offset, request_word, 4) != 0) return false;
	return true;
}

int32_t build_ip_enumeration_response_packet(uint8_t *buffer, uint32_t game_id, uint32_t version, uint32_t host, uint16_t port,
	const char *name, uint32_t custom_length, const void *custom_data)
{
	// Zeroes the pad and the tail of the name, so no leftover memory goes out. The buffer must
	// hold 56 bytes plus the custom data.
	memset(buffer, 0, kEnumerationResponseSize);
	store_native32(buffer, kReplyFlag);
	store_native32(buffer + 4, game_id);
	store_native32(buffer + 8, version);
	store_native32(buffer + 12, host);
	store_native16(buffer + 16, port);
	if (name) strlcpy(reinterpret_cast<char *>(buffer + 20), name, 32);
	buffer[51] = 0;
	store_native32(buffer + 52, custom_length);
	if (custom_length > 0 && custom_data) memcpy(buffer + kEnumerationResponseSize, custom_data, custom_length);
	return kEnumerationResponseSize + int32_t(custom_length);
}

void byteswap_ip_enumeration_packet(uint8_t *buffer)
{
	// Used for sending and for receiving. The name is bytes and keeps its order, and custom data
	// after the 56 bytes is left alone.
	for (int offset : {0, 4, 8, 12, 52}) convert_field32(buffer + offset);
	convert_field16(buffer + 16);
	convert_field16(buffer + 18);
}

const uint8_t *extract_enumeration_data_from_ip_response(const uint8_t *buffer, int32_t length, uint32_t *custom_length)
{
	if (length < kEnumerationResponseSize) return nullptr;
	const uint32_t custom = load_native32(buffer + 52);
	// The length was checked against 56 first, so the subtraction cannot go negative: a 60-byte
	// reply may claim at most 4 custom bytes.
	if (custom == 0 || custom > uint32_t(length - kEnumerationResponseSize)) return nullptr;
	*custom_length = custom;
	return buffer + kEnumerationResponseSize;
}

bool parse_ip_enumeration_reply(uint8_t *buffer, int32_t length, uint32_t source_host, uint16_t source_port, uint32_t *game_id, available_game_data *game)
{
	if (length < 4 || load_be32(buffer) != kReplyFlag) return false;
	if (length < kEnumerationResponseSize) return false;
	// The source is stored big-endian over the sender's own claim, so the one conversion that
	// follows brings it to machine order with the other fields.
	store_be32(buffer + 12, source_host);
	store_be16(buffer + 16, source_port);
	byteswap_ip_enumeration_packet(buffer);
	*game_id = load_native32(buffer + 4);
	memset(game, 0, sizeof(*game));
	game->host = load_native32(buffer + 12);
	game->port = load_native16(buffer + 16);
	// Bounded, so a name that arrives without its zero is not read past the limit.
	const size_t name_length = strnlen(reinterpret_cast<const char *>(buffer + 20), kMaxGameNameLen);
	memcpy(game->name, buffer + 20, name_length);
	return true;
}

// ---------------------------------------------------------------- the module's operations

NMErr tcp_NMStartEnumeration(NMProtocolConfigPriv *config, NMEnumerationCallback callback, void *context, bool)
{
	if (!config || config->cookie != TCP_CONFIG_COOKIE) return kNMParameterErr;
	if (config->enumerating) return kNMAlreadyEnumeratingErr;
	// These are the values tcp_NMEndEnumeration leaves behind; a configuration used for the first
	// time must have them too, with -1 for the socket.
	vael_assert(config->callback == nullptr);
	vael_assert(config->games == nullptr);
	vael_assert(config->enumeration_socket == -1);
	vael_assert(callback != nullptr);
	const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
	if (descriptor < 0) return kNMEnumerationFailedErr;
	sockaddr_in any = {};
	any.sin_family = AF_INET;
	const int on = 1;
	// Port 0 lets the system choose a free port, and the replies come back to it. Broadcasting
	// needs its own permission on the socket.
	if (bind(descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof(any)) != 0 || setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
		!SetNonBlockingMode(descriptor))
	{
		close(descriptor);
		return kNMEnumerationFailedErr;
	}
	config->enumeration_socket = descriptor;
	config->callback = callback;
	config->user_context = context;
	config->enumerating = true;
	config->ticks_at_last_enumeration_request = 0;
	// Makes the first idle call broadcast whatever the clock says; the zero tick above could not
	// tell that by itself.
	config->enumeration_request_sent = false;
	config->game_count = 0;
	config->new_game_count = 0;
	// The callback runs inside this call, so the state it may look at is complete by now.
	report(config, kNMEnumClear, nullptr);
	return kNMNoError;
}

// Replies are taken and merged before expiry is judged, so a game whose answer was already waiting
// is not dropped. Each entry is then announced, aged and perhaps removed, and the next broadcast
// comes last.
NMErr tcp_NMIdleEnumeration(NMProtocolConfigPriv *config)
{
	if (!config || !config->enumerating) return kNMNotEnumeratingErr;
	take_replies(config);
	merge_new_games(config);
	for (int32_t index = 0; index < config->game_count;)
	{
		available_game_data &game = config->games[index];
		if (game.flags & _new_game_flag)
		{
			game.flags &= uint16_t(~_new_game_flag);
			report(config, kNMEnumAdd, &game);
			if (!config->enumerating) return kNMNoError; // the callback ended the look-up
		}
		if (network_ticks_since(config->games[index].ticks_at_last_response) > TICKS_BEFORE_GAME_DROPPED)
		{
			// Reported before the entry is overwritten, because the item's name points into it.
			// The callback may end the look-up and free the list, hence the test that follows.
			report(config, kNMEnumDelete, &config->games[index]);
			if (!config->enumerating) return kNMNoError;
			memmove(&config->games[index], &config->games[index + 1], sizeof(available_game_data) * size_t(config->game_count - index - 1));
			config->game_count -= 1;
			// The next entry has moved into this index, so the index must not advance.
			continue;
		}
		++index;
	}
	if (!config->enumeration_request_sent || network_ticks_since(config->ticks_at_last_enumeration_request) > TICKS_BETWEEN_ENUMERATION_REQUESTS)
	{
		uint8_t request[kQuerySize];
		build_ip_enumeration_request_packet(request);
		sockaddr_in everyone = {};
		everyone.sin_family = AF_INET;
		everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
		everyone.sin_port = htons(config->port);
		sendto(config->enumeration_socket, request, sizeof(request), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&everyone), sizeof(everyone));
		config->ticks_at_last_enumeration_request = network_tick_count();
		config->enumeration_request_sent = true;
	}
	return kNMNoError;
}

NMErr tcp_NMBindEnumerationItemToConfig(NMProtocolConfigPriv *config, uint32_t item_id)
{
	if (!config || !config->enumerating) return kNMNotEnumeratingErr;
	for (int32_t index = 0; index < config->game_count; ++index)
	{
		// The item id is the host address that report passed to the callback, which is why it is
		// enough to find the entry.
		if (config->games[index].host == item_id)
		{
			config->host = config->games[index].host;
			config->port = config->games[index].port;
			config->host_name[0] = 0;
			return kNMNoError;
		}
	}
	return kNMInvalidConfigErr;
}

// Frees the list and puts back the values tcp_NMStartEnumeration asserts, so the configuration can
// be used for another look-up.
NMErr tcp_NMEndEnumeration(NMProtocolConfigPriv *config)
{
	if (!config || !config->enumerating) return kNMNotEnumeratingErr;
	if (config->games) dispose_pointer(config->games);
	config->games = nullptr;
	config->game_count = 0;
	config->callback = nullptr;
	config->user_context = nullptr;
	config->enumerating = false;
	close(config->enumeration_socket);
	config->enumeration_socket = -1;
	return kNMNoError;
}

// The switch covers the whole module; the endpoint given is not looked at.
void tcp_NMStartAdvertising(NMEndpointPriv *)
{
	gAdvertisingGames = true;
}

void tcp_NMStopAdvertising(NMEndpointPriv *)
{
	gAdvertisingGames = false;
}

bool tcp_advertising_games(void)
{
	return gAdvertisingGames;
}
