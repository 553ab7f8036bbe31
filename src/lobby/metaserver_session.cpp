// metaserver_session: connecting, the key exchange, the login, room changes,
// the pump and the endpoint's events.
#include "metaserver_session.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "config_strings.h"
#include "cseries.h"
#include "errors.h"
#include "ip_address.h"
#include "net_packets.h"
#include "network_clock.h"
#include "protocol_settings.h"
#include "tcp_module.h"

// The state of the one session, shared by the pump, the senders and the endpoint callback.
// start_metaserver_connection zeroes it, and a non-null linear_buffer is what marks a session as
// active.
metaserver_global_data metaserver_globals;

namespace
{

// Kept outside metaserver_globals, so the zeroing at the start of a connection leaves the
// installed procedure in place.
metaserver_wait_pass_proc wait_pass = nullptr;

// Answer types as they stand in a password challenge. The highest one is also announced in the
// login as max_authentication.
enum : int16_t
{
	_plaintext_encryption = 0,
	_braindead_simple_encryption = 1,
	_md5_encryption = 2
};

// Calls the handler synchronously from within the pump. Most of the data points into
// linear_buffer, which the next packet overwrites, so a handler must copy what it wants to keep.
// Without a handler the message is dropped.
void deliver(int16_t message, const void *data, int32_t length)
{
	if (metaserver_globals.handler) metaserver_globals.handler(message, data, length, metaserver_globals.user_context);
}

// The connection is beyond use (it died, or its stream can no longer be
// trusted): as the died event, so the pump reports it.
void connection_broken(void)
{
	metaserver_global_data &g = metaserver_globals;
	// A second call does nothing. closing is set before the endpoint is closed, so an event raised
	// by the close itself cannot start this again.
	if (g.closing) return;
	// Ends the second wait of change_to_room at once instead of letting it run to its time limit.
	g.room_change_failed = true;
	g.closing = true;
	if (g.ep) ProtocolCloseEndpoint(g.ep, false);
	// Losing a joined room is reported differently from losing another connection. The flag tells
	// the pump which message to deliver; nothing is delivered from here, because this may run
	// inside an endpoint event.
	if (g.connected_to_room)
	{
		g.connected_to_room = false;
		g.current_room_went_down = true;
	}
}

void free_buffers(void)
{
	// Also serves a start whose allocations succeeded only in part. The pointers are cleared
	// because metaserver_session_active and the pump test linear_buffer to learn whether a session
	// exists.
	metaserver_global_data &g = metaserver_globals;
	free_circular_queue(&g.buffer);
	dispose_pointer(g.linear_buffer);
	dispose_pointer(g.outgoing_buffer);
	g.linear_buffer = nullptr;
	g.outgoing_buffer = nullptr;
}

// Splits "host[:port]" into its host text and the port it names (the
// default when none).
void split_host(const char *text, char *host, size_t host_size, int32_t *port)
{
	strlcpy(host, text ? text : "", host_size);
	*port = DEFAULT_METASERVER_PORT;
	// The text is cut at the first colon, so "lobby:6400" leaves "lobby" in host and 6400 in port.
	char *colon = strchr(host, ':');
	if (!colon) return;
	*colon = 0;
	const char *digits = colon + 1;
	int32_t value = 0;
	// An empty port, as in "lobby:", counts as malformed and leaves the default port.
	bool good = *digits != 0;
	for (const char *c = digits; *c && good; ++c)
	{
		// The limit is tested before the multiplication, so value stays below 655360 and cannot
		// overflow however many digits follow.
		good = *c >= '0' && *c <= '9' && value <= 65535;
		value = value * 10 + (*c - '0');
	}
	// Repeats the limit for the last digit: "70000" passes the loop, since 7000 was still in range
	// before the final 0, and is turned down here in favour of the default.
	if (good && value <= 65535) *port = value;
}

// Opens an active endpoint to `address` ("host[:port]", port as the default).
bool open_endpoint(const char *address, int32_t port)
{
	metaserver_global_data &g = metaserver_globals;
	char string[TCP_CONFIG_STRING_SIZE] = "";
	const int32_t type = int32_t(kTCPIPModuleType), version = 256, game_id = int32_t(GAME_IDENTIFIER), mode = 2;
	// Each step runs only if the ones before it succeeded, so a token that does not fit prevents
	// the endpoint from being opened with a partial configuration.
	bool built = put_token(string, sizeof(string), "type", _token_decimal, &type, 4);
	built = built && put_token(string, sizeof(string), "version", _token_decimal, &version, 4);
	built = built && put_token(string, sizeof(string), "gameID", _token_decimal, &game_id, 4);
	built = built && put_token(string, sizeof(string), "gameName", _token_string, "<unused>", 0);
	built = built && put_token(string, sizeof(string), "mode", _token_decimal, &mode, 4);
	built = built && put_token(string, sizeof(string), "IPaddr", _token_string, address, 0);
	built = built && put_token(string, sizeof(string), "IPport", _token_decimal, &port, 4);
	if (!built)
	{
		log_message(VAEL_HERE, "the lobby address cannot go into a configuration");
		return false;
	}
	ProtocolConfig *config = nullptr;
	if (ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, string, &config) != kNMNoError || !config) return false;
	Endpoint *endpoint = nullptr;
	const NMErr error = ProtocolOpenEndpoint(config, metaserver_client_callback_function, &metaserver_globals, &endpoint, kOpenActive);
	// The configuration is released whether or not the endpoint opened.
	ProtocolDisposeConfig(config);
	if (error != kNMNoError || !endpoint) return false;
	// The callback ignores endpoints other than g.ep, so events have an effect only from this
	// assignment on.
	g.ep = endpoint;
	g.connected = true;
	return true;
}

void send_new_session_key(void)
{
	metaserver_global_data &g = metaserver_globals;
	// Must come before the send: my_send_command encodes whenever this flag is set, and the peer
	// has no key yet with which to decode the public values.
	g.valid_session_key = false;
	uint8_t public_key[METASERVER_KEY_SIZE];
	// The private half stays in the globals until the peer's key packet arrives and handle_packet
	// combines the two.
	getPublicKey(public_key, g.my_private_key);
	const uint16_t length = build_sessionkey_packet(g.outgoing_buffer, public_key, METASERVER_KEY_SIZE);
	my_send_command(g.outgoing_buffer, length);
}

bool plain_answer_allowed(void)
{
	// Judged by the host of the current connection. change_to_room replaces both fields, so the
	// permission given for the lobby service does not carry over to a room server.
	return protocol_lobby_plain_password_allowed(metaserver_globals.host_name, metaserver_globals.host_address);
}

void answer_password_challenge(const uint8_t *packet)
{
	metaserver_global_data &g = metaserver_globals;
	// After the 8-byte header come the answer type at offset 8 and the salt at offset 10.
	const int16_t type = int16_t(load_native16(packet + 8));
	if ((type == _plaintext_encryption || type == _braindead_simple_encryption) && !plain_answer_allowed())
	{
		log_message(VAEL_HERE, "The lobby asked for a password answer of type %d, which would show the password on the wire; the login is refused", int(type));
		// Delivered before the connection is closed, so the handler hears the reason ahead of the
		// closing message that the pump sends afterwards.
		deliver(_connection_refused_metaserver_not_supported, nullptr, 0);
		connection_broken();
		return;
	}
	uint8_t answer[MAXIMUM_ENCRYPTED_PASSWORD_SIZE];
	// size is the number of bytes to send, 16 or 64 depending on the type, not the length of the
	// password.
	const int32_t size = encrypt_password(g.password, packet + 10, answer, type);
	const uint16_t length = build_password_response_packet(g.outgoing_buffer, answer, size);
	metaserver_wipe(answer, sizeof(answer));
	my_send_command(g.outgoing_buffer, length);
}

// Acts on one packet in machine order; true when the pump stops after it.
bool handle_packet(uint8_t *packet, int32_t length)
{
	metaserver_global_data &g = metaserver_globals;
	// The header holds the identifier at offset 0, the type at 2 and the length at 4; packet
	// bodies start at 8.
	const int16_t type = int16_t(load_native16(packet + 2));
	switch (type)
	{
	case _room_list_packet:
		deliver(_room_list_message, packet, length);
		// Before a room is joined, the room list ends this pump pass and later packets wait in the
		// ring. Once in a room, the list is handled like other updates and the pass goes on.
		return !g.connected_to_room;
	case _player_list_packet:
		deliver(_player_list_message, packet, length);
		break;
	case _game_list_packet:
		deliver(_game_list_message, packet, length);
		break;
	case _server_message_packet:
	{
		const int32_t code = int32_t(load_native32(packet + 8));
		switch (code)
		{
		case _login_failed_games_not_allowed:
			deliver(_connection_refused_game_not_allowed, nullptr, 0);
			break;
		case _login_failed_invalid_version:
			deliver(_connection_refused_bad_version, nullptr, 0);
			break;
		case _login_failed_bad_user_or_password:
			deliver(_connection_refused_bad_user_or_password, nullptr, 0);
			break;
		case _user_already_logged_in_msg:
		case _account_already_logged_in:
			// room_change_failed lets change_to_room give up without waiting out its time limit.
			g.room_change_failed = true;
			deliver(_connection_refused_already_logged_in, nullptr, 0);
			break;
		case _login_successful_msg:
			// This flag is the success that change_to_room waits for. Returning true ends the pump
			// pass so that the wait sees it promptly.
			g.connected_to_room = true;
			deliver(_connection_established, nullptr, 0);
			return true;
		case _room_full_msg:
			g.room_change_failed = true;
			deliver(_connection_refused_room_full, nullptr, 0);
			return true;
		case _metaserver_account_locked_msg:
			g.room_change_failed = true;
			deliver(_connection_refused_account_locked, nullptr, 0);
			break;
		case _metaserver_not_supported:
			g.room_change_failed = true;
			deliver(_connection_refused_metaserver_not_supported, nullptr, 0);
			break;
		default:
		{
			// A bounded copy: the service's text is never a format.
			char text[MAXIMUM_METASERVER_TEXT + 1];
			// The text starts at offset 12, so a 20-byte packet yields at most 8 characters. A
			// packet shorter than 12 gives a negative room, and count then stays 0.
			const int32_t room = std::min<int32_t>(MAXIMUM_METASERVER_TEXT, length - 12);
			int32_t count = 0;
			while (count < room && packet[12 + count]) ++count;
			memcpy(text, packet + 12, size_t(count));
			text[count] = 0;
			deliver(_unknown_text_message, text, count);
			break;
		}
		}
		break;
	}
	case _data_chunk_packet:
		deliver(_data_chunk_message, nullptr, 0);
		break;
	case _password_challenge_packet:
		answer_password_challenge(packet);
		break;
	case _user_successful_login_packet:
		// Offsets 8, 12 and 16 hold the user id, the order and the handoff token. The id is also
		// stored in g.login, from which login packets are built.
		g.user_id = int32_t(load_native32(packet + 8));
		g.login.user_id = g.user_id;
		g.order = int16_t(load_native16(packet + 12));
		memcpy(g.token, packet + 16, MAXIMUM_HANDOFF_TOKEN_SIZE);
		// From here on change_to_room is allowed; without a token it returns 0 at once.
		g.valid_token = true;
		break;
	case _set_player_data_from_metaserver_packet:
	{
		// The data length sits at offset 26 and the data at 32. A 100-byte packet can therefore
		// carry at most 68 bytes of data, and a larger claim is not copied.
		const int16_t data_length = int16_t(load_native16(packet + 8 + 18));
		if (data_length < 0 || data_length > MAXIMUM_METASERVER_PLAYER_DATA_SIZE || 32 + data_length > length)
		{
			log_message(VAEL_HERE, "assert: %s", "player_data_length>=0 && player_data_length<=sizeof(metaserver_globals.login.player_data)");
		}
		else
		{
			// Kept because change_to_room sends this copy to the next room server.
			memcpy(g.login.player_data, packet + 32, size_t(data_length));
			g.login.player_data_size = data_length;
		}
		// The handler hears of the packet even when its data was not stored, so it cannot take
		// this message as proof of a valid length.
		deliver(_set_player_data_message, packet, length);
		break;
	}
	case _room_login_successful_packet:
		deliver(_set_player_room_id_message, packet + 8, length - 8);
		break;
	case _message_of_the_day_packet:
		// The length is passed as 0; the handler finds the end of the text by its terminating
		// zero, which the pump places after the packet at the latest.
		deliver(_message_of_the_day_message, packet + 8, 0);
		break;
	case _send_versions_packet:
		deliver(_metaserver_awaiting_versions_message, nullptr, 0);
		break;
	case _game_list_pref_packet:
		deliver(_game_list_pref_message, packet, length);
		break;
	case _player_search_list_packet:
		deliver(_player_search_message, packet, length);
		break;
	case _buddy_list_packet:
		deliver(_buddy_list_message, packet, length);
		break;
	case _order_list_packet:
		deliver(_order_list_message, packet, length);
		break;
	case _player_info_packet:
		deliver(_player_info_message, packet, length);
		break;
	case _update_info_packet:
		deliver(_update_info_message, packet, length);
		break;
	case _update_player_buddy_list_packet:
		deliver(_update_player_buddy_list_message, packet + 8, 0);
		break;
	case _update_order_member_list_packet:
		deliver(_update_order_member_list_message, packet, length);
		break;
	case _you_just_got_krelmed_sucka_packet:
		deliver(_you_just_got_krelmed_sucka_message, packet + 8, 0);
		break;
	case _room_broadcast_packet:
		deliver(_broadcast_message, packet + 8, length - 8);
		break;
	case _directed_data_packet:
		deliver(_directed_message, packet + 16, length - 16);
		break;
	case _keepalive_packet:
	{
		// Built in the outgoing buffer, so the received packet in linear_buffer is left alone. The
		// reply also restarts the quiet period measured by send_keepalive_to_metaserver.
		const uint16_t size = build_keepalive_packet(g.outgoing_buffer);
		my_send_command(g.outgoing_buffer, size);
		break;
	}
	case _session_key_packet:
		if (!getSessionKey(g.session_key, g.my_private_key, packet + 8))
		{
			log_message(VAEL_HERE, "The lobby's key packet holds a value outside the exchange; the connection is closed");
			connection_broken();
			return true;
		}
		// Set before the login is sent, since the login must already go out encoded. From the next
		// packet on, the pump decodes as well.
		g.valid_session_key = true;
		// On a room connection the login is left to change_to_room, which waits for the key and
		// then sends the token instead of the account login.
		if (!g.connecting_to_room)
		{
			const uint16_t size = build_login_packet(g.outgoing_buffer, g.login);
			my_send_command(g.outgoing_buffer, size);
		}
		break;
	default:
		break;
	}
	return false;
}

// The bytes of the whole packets at the ring's head: what could be dropped
// to make room.
int32_t droppable_bytes(const circular_queue *queue)
{
	// Walks the packets without moving read_index. With 50 bytes waiting, made of packets of 12
	// and 20 bytes and the first 18 of a 40-byte one, the result is 32.
	const int32_t waiting = circular_buffer_size(queue);
	int32_t at = 0;
	while (waiting - at >= METASERVER_PACKET_HEADER_SIZE)
	{
		uint8_t length_bytes[4];
		// Read byte by byte because the length field may wrap round the ring's end: with a size of
		// 100 and read_index 97, its four bytes lie at 1 to 4.
		for (int32_t index = 0; index < 4; ++index) length_bytes[index] = queue->buffer[(queue->read_index + at + 4 + index) % queue->size];
		const int32_t length = int32_t(load_be32(length_bytes));
		// An incomplete packet or an impossible length ends the walk. Dropping beyond it would
		// leave the ring starting in the middle of a packet.
		if (length < METASERVER_PACKET_HEADER_SIZE || length > waiting - at) break;
		at += length;
	}
	return at;
}

void receive_stream_data(void)
{
	metaserver_global_data &g = metaserver_globals;
	uint8_t piece[METASERVER_RECEIVE_PIECE];
	// The cap limits one event to 64 pieces of 512 bytes, 32768 in all, so a busy peer cannot hold
	// the program here. A close during the loop ends it too.
	for (int32_t receive = 0; receive < MAXIMUM_RECEIVES_PER_EVENT && g.ep && !g.closing; ++receive)
	{
		// Only what fits once the oldest whole packets are dropped is taken,
		// so no received byte is ever lost from the middle of the stream.
		const int32_t room = std::min<int32_t>(METASERVER_RECEIVE_PIECE, circular_buffer_free_size(&g.buffer) + droppable_bytes(&g.buffer));
		// Reached when the ring is full and its head is not a whole packet: nothing can be
		// dropped, and the packet could never be completed.
		if (room <= 0)
		{
			log_message(VAEL_HERE, "The lobby's stream holds a packet larger than its queue; the connection is closed");
			connection_broken();
			return;
		}
		uint32_t size = uint32_t(room), flags = 0;
		const NMErr error = ProtocolReceive(g.ep, piece, &size, &flags);
		// The normal way out: the endpoint has been drained.
		if (error == kNMNoDataErr) return;
		if (error != kNMNoError)
		{
			connection_broken();
			return;
		}
		if (size == 0 || size > uint32_t(room)) return;
		// The newest bytes win: the oldest whole packets make room.
		while (circular_buffer_free_size(&g.buffer) < int32_t(size) && discard_oldest_packet(&g.buffer, g.linear_buffer))
		{
		}
		// The bytes fit, because room counted only free space plus whole packets that could be
		// dropped. Packets dropped this way never reach the handler.
		copy_data_into_circular_queue(piece, int32_t(size), &g.buffer);
	}
}

} // namespace

// ---------------------------------------------------------------- sending

void my_send_command(uint8_t *buffer, int32_t length)
{
	// The buffer comes in machine order and is converted and encoded in place, so a packet must be
	// built afresh for each send. It also needs ENCODING_OVERHEAD spare bytes behind the packet.
	metaserver_global_data &g = metaserver_globals;
	if (!g.ep || length < METASERVER_PACKET_HEADER_SIZE) return;
	const int32_t wire_length = g.valid_session_key ? length + ENCODING_OVERHEAD : length;
	// Two separate limits: what the protocol accepts on the wire, and what the outgoing buffer can
	// hold once the encoding has added its overhead.
	if (wire_length > MAXIMUM_METASERVER_PACKET_SIZE || length > MAXIMUM_OUTGOING_BUFFER_SIZE - ENCODING_OVERHEAD)
	{
		log_message(VAEL_HERE, "A lobby packet of %d bytes is too long to send; dropped", int(wire_length));
		return;
	}
	// Conversion comes before encoding, as it needs readable fields; the pump undoes the two steps
	// in the opposite order.
	if (!byteswap_packet(buffer, true)) return;
	if (g.valid_session_key)
	{
		// The header stays in the clear so that the receiver can cut the stream into packets
		// before decoding. Its length field must then name the encoded size, hence the rewrite.
		encodeData(buffer + METASERVER_PACKET_HEADER_SIZE, length - METASERVER_PACKET_HEADER_SIZE, g.session_key);
		store_be32(buffer + 4, uint32_t(wire_length));
	}
	const int32_t taken = ProtocolSend(g.ep, buffer, uint32_t(wire_length), 0);
	g.ticks_at_last_send = network_tick_count();
	if (taken >= 0 && taken < wire_length)
	{
		// Half a packet would leave the stream unframable for the peer.
		log_message(VAEL_HERE, "The lobby connection took %d of %d bytes; it is closed", int(taken), int(wire_length));
		connection_broken();
	}
}

// ---------------------------------------------------------------- connection

int32_t start_metaserver_connection(const char *host_machine, metaserver_message_handler handler_proc, const metaserver_login_data *login, void *user_context)
{
	// The old session has to be ended before the memset, which would otherwise lose its endpoint
	// and buffers and skip the wiping of its secrets.
	if (metaserver_session_active()) disconnect_from_metaserver();
	metaserver_global_data &g = metaserver_globals;
	memset(&g, 0, sizeof(g));
	if (!login) return 0;

	strlcpy(g.login.application, login->application, sizeof(g.login.application));
	strlcpy(g.login.username, login->user, sizeof(g.login.username));
	strlcpy(g.login.build_date, login->build_date, sizeof(g.login.build_date));
	strlcpy(g.login.build_time, login->build_time, sizeof(g.login.build_time));
	strlcpy(g.password, login->password, sizeof(g.password));
	// Only bit 0 of the caller's flags is taken over, translated to the packet's own flag; other
	// bits are ignored.
	g.login.flags = (login->flags & 1) ? uint32_t(_reset_player_data_flag) : 0u;
	g.game_data_size = login->game_data_size;
	int16_t data_size = login->player_data_size;
	if (data_size < 0 || data_size > MAXIMUM_METASERVER_PLAYER_DATA_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "login_data->player_data_size>=0 && login_data->player_data_size<=MAXIMUM_METASERVER_PLAYER_DATA_SIZE");
		// Clamped rather than refused: -3 becomes 0, and too large a size becomes the maximum, so
		// the copy below stays within the array.
		data_size = data_size < 0 ? int16_t(0) : int16_t(MAXIMUM_METASERVER_PLAYER_DATA_SIZE);
	}
	memcpy(g.login.player_data, login->player_data, size_t(data_size));
	g.login.player_data_size = data_size;
	g.login.platform_type = login->platform_type;
	g.login.country_code = login->country_code;
	// Tells the service the strongest answer type that encrypt_password can produce.
	g.login.max_authentication = _md5_encryption;
	g.user_id = login->user_id;
	g.login.user_id = login->user_id;
	g.user_context = user_context;

	g.linear_buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_LINEAR_BUFFER_SIZE));
	g.outgoing_buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_OUTGOING_BUFFER_SIZE));
	// One failed allocation fails the start, and whatever was obtained is given back.
	if (!allocate_circular_queue("ms incoming", &g.buffer, MAXIMUM_METASERVER_BUFFER_SIZE) || !g.linear_buffer || !g.outgoing_buffer)
	{
		free_buffers();
		metaserver_wipe(g.password, sizeof(g.password));
		return 0;
	}

	metaserver_encoding_checks checks;
	protocol_lobby_checks(checks.check1, checks.check2);
	// Installed before the connection opens, so they are in place when the first encoded packet is
	// sent or received.
	set_metaserver_encoding_checks(checks);

	g.closing = false;
	g.handler = handler_proc;
	int32_t port;
	split_host(host_machine, g.host_name, sizeof(g.host_name), &port);
	uint16_t resolved_port = uint16_t(port);
	// A host given by name leaves the address at 0, which means unknown.
	if (parse_ip_address(host_machine ? host_machine : "", &g.host_address, &resolved_port) != kNMNoError) g.host_address = 0;
	log_message(VAEL_HERE, "Establishing connection with metaserver at %s:%d...", g.host_name, int(port));
	// The endpoint gets the whole text, including a port if it names one; the default serves when
	// it does not.
	if (!open_endpoint(host_machine ? host_machine : "", DEFAULT_METASERVER_PORT))
	{
		log_message(VAEL_HERE, "  Could not connect!");
		free_buffers();
		metaserver_wipe(g.password, sizeof(g.password));
		g.handler = nullptr;
		return 0;
	}
	log_message(VAEL_HERE, "  Connected.");
	// Makes handle_packet send the account login once the key is agreed. A return of 1 therefore
	// does not mean logged in; the rest happens in later calls of the pump.
	g.connecting_to_room = false;
	send_new_session_key();
	return 1;
}

void idle_metaserver_session(void)
{
	metaserver_global_data &g = metaserver_globals;
	if (!g.linear_buffer) return;
	// Gives the endpoint time to raise its events, which may fill the ring or close the connection
	// before packets are cut below.
	if (g.ep) ProtocolIdle(g.ep);
	for (;;)
	{
		// Tested again on each round because a handler may have called disconnect_from_metaserver,
		// which frees the buffers this loop works on.
		if (!g.linear_buffer) return;
		const parse_stream_result result = parse_network_stream(&g.buffer, g.linear_buffer);
		if (result == _stream_no_packet) break;
		if (result == _stream_broken)
		{
			log_message(VAEL_HERE, "The lobby's stream announces a packet outside 8 .. %d bytes; the connection is closed", int(MAXIMUM_METASERVER_PACKET_SIZE));
			// After a bad length there is no way to find where the next packet starts, so the
			// remaining bytes are given up.
			reset_circular_queue(&g.buffer);
			connection_broken();
			break;
		}
		uint8_t *packet = g.linear_buffer;
		int32_t length = int32_t(load_be32(packet + 4));
		if (g.valid_session_key)
		{
			const int32_t body = decodeData(packet + METASERVER_PACKET_HEADER_SIZE, length - METASERVER_PACKET_HEADER_SIZE, g.session_key);
			if (body < 0)
			{
				log_message(VAEL_HERE, "A lobby packet failed its check; dropped");
				// Dropping one packet is enough here: its clear length field was good, so the next
				// one still starts at the right place.
				continue;
			}
			// The decoded body is shorter than the one received. With a body of 20 the length
			// becomes 28, and later code must see that value.
			length = body + METASERVER_PACKET_HEADER_SIZE;
			store_be32(packet + 4, uint32_t(length));
		}
		// Texts at the end of a packet stay within it.
		packet[length] = 0;
		if (!byteswap_packet(packet, false)) continue;
		if (load_native16(packet) != PACKET_IDENTIFIER) log_message(VAEL_HERE, "assert: %s", "header->packet_identifier==PACKET_IDENTIFIER");
		if (handle_packet(packet, length)) break;
	}
	if (g.current_room_went_down)
	{
		// Cleared before the delivery, so the message is given once even if the handler pumps
		// again. closing stays set, and later passes report the closed connection instead.
		g.current_room_went_down = false;
		deliver(_metaserver_room_went_down, nullptr, 0);
	}
	else if (g.closing)
	{
		deliver(_connection_closed_by_metaserver, nullptr, 0);
	}
}

int32_t change_to_room(uint32_t host, uint16_t port)
{
	metaserver_global_data &g = metaserver_globals;
	// Needs a token from an earlier login and the buffers of a session, since both are reused for
	// the room connection.
	if (!g.valid_token || !g.linear_buffer) return 0;
	close_metaserver_connection();
	// Bytes left from the previous connection belong to another stream and another key.
	reset_circular_queue(&g.buffer);

	char address[16];
	snprintf(address, sizeof(address), "%u.%u.%u.%u", unsigned(host >> 24), unsigned((host >> 16) & 0xff), unsigned((host >> 8) & 0xff), unsigned(host & 0xff));
	// close_metaserver_connection leaves this set. Unless it is cleared, receive_stream_data takes
	// nothing and the pump reports a closed connection.
	g.closing = false;
	strlcpy(g.host_name, address, sizeof(g.host_name));
	g.host_address = host;
	if (!open_endpoint(address, port)) return 0;

	g.current_room_went_down = false;
	g.connected_to_room = false;
	g.room_change_failed = false;
	// Must be set before the pump runs, or the arrival of the key would trigger the account login
	// on the room server.
	g.connecting_to_room = true;
	send_new_session_key();

	uint32_t start = network_tick_count();
	// The pump is driven from here until the key arrives, so handler messages can be delivered
	// during this call. A vanished endpoint or the time limit ends the wait.
	while (g.ep && !g.valid_session_key && network_ticks_since(start) <= ROOM_CHANGE_WAIT_TICKS)
	{
		if (wait_pass) wait_pass();
		idle_metaserver_session();
		network_wait_a_moment();
	}
	if (!g.valid_session_key) return 0;

	uint16_t length = build_room_login_packet(g.outgoing_buffer, g.token, g.login.username);
	my_send_command(g.outgoing_buffer, length);
	// The room login may have ended the connection, for instance through a partial send; the
	// player data follows only while it stands.
	if (g.connected)
	{
		length = build_set_player_data_packet(g.outgoing_buffer, g.login.player_data, g.login.player_data_size);
		my_send_command(g.outgoing_buffer, length);
	}

	start = network_tick_count();
	while (g.ep && !g.connected_to_room)
	{
		// A refusal or a broken connection sets room_change_failed. The time limit starts anew for
		// this second wait, so a whole change may take about twice ROOM_CHANGE_WAIT_TICKS.
		if (g.room_change_failed || network_ticks_since(start) > ROOM_CHANGE_WAIT_TICKS) break;
		if (wait_pass) wait_pass();
		idle_metaserver_session();
		if (!g.connected_to_room) network_wait_a_moment();
	}
	return g.connected_to_room ? 1 : 0;
}

void send_keepalive_to_metaserver(void)
{
	metaserver_global_data &g = metaserver_globals;
	if (!g.connected || !g.outgoing_buffer) return;
	// Measured from the last packet of whatever kind, so a client that keeps sending adds no
	// keepalives. The caller has to call this regularly.
	if (network_ticks_since(g.ticks_at_last_send) > TICKS_BEFORE_SENDING_KEEPALIVE)
	{
		const uint16_t length = build_keepalive_packet(g.outgoing_buffer);
		my_send_command(g.outgoing_buffer, length);
	}
}

void request_full_update_from_metaserver(void)
{
	metaserver_global_data &g = metaserver_globals;
	if (!g.connected || !g.outgoing_buffer) return;
	const uint16_t length = build_request_full_update_packet(g.outgoing_buffer);
	my_send_command(g.outgoing_buffer, length);
}

void set_player_deafness(bool deaf)
{
	metaserver_global_data &g = metaserver_globals;
	if (!g.connected || !g.outgoing_buffer) return;
	if (!deaf)
	{
		// Starting to listen again first drops the whole packets still queued, so the handler is
		// not given updates from before the switch. An incomplete packet remains, and the stream
		// keeps its framing.
		while (discard_oldest_packet(&g.buffer, g.linear_buffer))
		{
		}
	}
	const uint16_t length = build_set_player_mode_packet(g.outgoing_buffer, deaf ? _player_mode_deaf : _player_mode_listening);
	my_send_command(g.outgoing_buffer, length);
}

void change_player_data(const void *data, int16_t length)
{
	metaserver_global_data &g = metaserver_globals;
	if (!g.connected || !g.outgoing_buffer) return;
	// Unlike start_metaserver_connection, this refuses a bad length outright: nothing is sent and
	// the stored data stays as it was.
	if (length < 0 || length > MAXIMUM_METASERVER_PLAYER_DATA_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "length>=0 && length<=MAXIMUM_METASERVER_PLAYER_DATA_SIZE");
		return;
	}
	const uint16_t size = build_set_player_data_packet(g.outgoing_buffer, data, length);
	my_send_command(g.outgoing_buffer, size);
	// Remembered so that a later change_to_room presents the current data to the new room server.
	memcpy(g.login.player_data, data, size_t(length));
	g.login.player_data_size = length;
}

int32_t get_metaserver_user_id(void)
{
	// Holds the id the caller supplied at the start until a successful login replaces it.
	return metaserver_globals.user_id;
}

int16_t get_metaserver_order_id(void)
{
	return metaserver_globals.order;
}

bool metaserver_session_active(void)
{
	return metaserver_globals.linear_buffer != nullptr;
}

void close_metaserver_connection(void)
{
	metaserver_global_data &g = metaserver_globals;
	g.connected_to_room = false;
	if (!g.ep) return;
	// connection_broken may already have asked for the close; then only the wait for its
	// completion is left.
	if (!g.closing)
	{
		g.closing = true;
		ProtocolCloseEndpoint(g.ep, false);
	}
	// The callback clears connected when the close completes. The time limit keeps a peer or
	// network that never finishes from blocking the caller for good.
	const uint32_t start = network_tick_count();
	while (g.connected && network_ticks_since(start) < METASERVER_CLOSE_WAIT_TICKS) network_wait_a_moment();
	g.connected = false;
	// After a timeout the endpoint is forgotten here, and its late events no longer match g.ep and
	// are ignored.
	g.ep = nullptr;
}

void disconnect_from_metaserver(void)
{
	log_message(VAEL_HERE, "Disconnecting from metaserver.");
	// Closing comes before freeing because stream events write into the ring for as long as g.ep
	// is set.
	close_metaserver_connection();
	free_buffers();
	metaserver_wipe(metaserver_globals.password, sizeof(metaserver_globals.password));
	metaserver_wipe(metaserver_globals.session_key, sizeof(metaserver_globals.session_key));
	metaserver_wipe(metaserver_globals.my_private_key, sizeof(metaserver_globals.my_private_key));
	metaserver_globals.valid_session_key = false;
}

void metaserver_client_callback_function(Endpoint *endpoint, void *, uint32_t code, NMErr, void *)
{
	metaserver_global_data &g = metaserver_globals;
	// Filters out late events of an earlier endpoint, which would otherwise change the state of
	// the connection that replaced it.
	if (!endpoint || endpoint != g.ep) return;
	if (!g.connected && code != kNMFlowClear)
	{
		char text[64];
		snprintf(text, sizeof(text), "Got a code of %" PRIu32 " before we were connected??", code);
		log_message(VAEL_HERE, "vassert: %s - %s", text, "metaserver_globals.connected || inCode==kNMFlowClear");
	}
	switch (code)
	{
	case kNMEndpointDied:
		connection_broken();
		break;
	case kNMCloseComplete:
		// The endpoint pointer is given up on completion, not when the close is requested, so
		// close_metaserver_connection can still wait for this event.
		g.connected = false;
		g.ep = nullptr;
		break;
	case kNMStreamData:
		receive_stream_data();
		break;
	default:
		break;
	}
}

// ---------------------------------------------------------------- keys and the password

uint16_t metaserver_modular_power(uint16_t base, uint16_t exponent, uint16_t modulus)
{
	// Avoids a division by zero for modulus 0; modulo 1 every result is 0 anyway.
	if (modulus <= 1) return 0;
	// Both values stay below the modulus, at most 65534, so their product is at most 4294705156
	// and fits in 32 bits.
	uint32_t result = 1, factor = base % modulus;
	// Square and multiply over the exponent's bits. For 3 to the 5th modulo 7: result becomes 3,
	// factor goes 3, 2, 4, and the last bit gives 3 * 4 = 12, which is 5.
	for (uint32_t rest = exponent; rest; rest >>= 1)
	{
		if (rest & 1) result = result * factor % modulus;
		factor = factor * factor % modulus;
	}
	return uint16_t(result);
}

void getPublicKey(uint8_t public_key[METASERVER_KEY_SIZE], uint8_t private_key[METASERVER_KEY_SIZE])
{
	// The prime must be above 2, since a span of 0 would accept no draw and the loop below would
	// not end.
	const uint16_t prime = protocol_lobby_prime(), generator = protocol_lobby_generator();
	// Uniform in 1 .. prime - 2: 15-bit draws outside the range are drawn again.
	const uint32_t span = uint32_t(prime) - 2;
	for (int32_t index = 0; index < 4; ++index)
	{
		uint32_t exponent;
		for (;;)
		{
			uint8_t bytes[2];
			metaserver_random_bytes(bytes, sizeof(bytes));
			const uint32_t draw = (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8) & 0x7fff;
			// Drawing again keeps the exponents evenly spread, where a remainder would favour the
			// low ones. Adding 1 excludes exponent 0, whose public value is 1 for any generator.
			if (draw < span)
			{
				exponent = draw + 1;
				break;
			}
		}
		const uint16_t value = metaserver_modular_power(generator, uint16_t(exponent), prime);
		// Low byte first whatever the machine's order, so 0x1234 is stored as 34 12. getSessionKey
		// reads both keys the same way.
		private_key[2 * index] = uint8_t(exponent);
		private_key[2 * index + 1] = uint8_t(exponent >> 8);
		public_key[2 * index] = uint8_t(value);
		public_key[2 * index + 1] = uint8_t(value >> 8);
	}
}

bool getSessionKey(uint8_t session_key[METASERVER_KEY_SIZE], const uint8_t private_key[METASERVER_KEY_SIZE], const uint8_t peer_public_key[METASERVER_KEY_SIZE])
{
	const uint16_t prime = protocol_lobby_prime();
	// Collected in a local copy, so a bad value in the last place cannot leave session_key half
	// replaced.
	uint8_t key[METASERVER_KEY_SIZE];
	for (int32_t index = 0; index < 4; ++index)
	{
		const uint16_t exponent = uint16_t(private_key[2 * index] | private_key[2 * index + 1] << 8);
		const uint16_t peer = uint16_t(peer_public_key[2 * index] | peer_public_key[2 * index + 1] << 8);
		if (peer == 0 || peer >= prime) return false;
		// Both sides reach the same value. With prime 23 and generator 5, private 6 and 15 publish
		// 8 and 19; 19 to the 6th and 8 to the 15th are both 2.
		const uint16_t value = metaserver_modular_power(peer, exponent, prime);
		key[2 * index] = uint8_t(value);
		key[2 * index + 1] = uint8_t(value >> 8);
	}
	memcpy(session_key, key, sizeof(key));
	return true;
}

int32_t encrypt_password(const char *password, const uint8_t salt[MAXIMUM_SALT_SIZE], uint8_t result[MAXIMUM_ENCRYPTED_PASSWORD_SIZE], int16_t type)
{
	// Bytes the chosen type does not write stay zero, so the answer carries no leftover stack
	// contents.
	memset(result, 0, MAXIMUM_ENCRYPTED_PASSWORD_SIZE);
	if (!password) password = "";
	switch (type)
	{
	case _plaintext_encryption:
		// At most 15 characters and a zero, which is exactly the 16 bytes reported.
		strlcpy(reinterpret_cast<char *>(result), password, MAXIMUM_METASERVER_PASSWORD + 1);
		return 16;
	case _braindead_simple_encryption:
	{
		uint8_t bytes[16];
		protocol_lobby_password_filler(bytes);
		// The limit of 15 keeps the terminating zero inside the 16 bytes. What follows it remains
		// filler.
		const size_t length = std::min<size_t>(strlen(password), MAXIMUM_METASERVER_PASSWORD);
		memcpy(bytes, password, length);
		bytes[length] = 0;
		for (int32_t i = 0; i < 16; ++i) result[i] = bytes[i] ^ salt[i];
		// This pass and the next work in place from low to high, each byte using its already
		// changed predecessor; another order would give another answer. In the last pass 2
		// followed by 3 gives the complement of 6, which is 249.
		for (int32_t i = 1; i < 16; ++i) result[i] ^= result[i - 1];
		for (int32_t i = 1; i < 16; ++i) result[i] = uint8_t(~(result[i - 1] * result[i]));
		metaserver_wipe(bytes, sizeof(bytes));
		return 16;
	}
	case _md5_encryption:
	{
		char scratch[256];
		strlcpy(scratch, password, sizeof(scratch));
		// The end is judged by password, not scratch, because the exclusive-or can itself produce
		// a zero in scratch.
		for (int32_t i = 0; i < 16 && password[i]; ++i) scratch[i] = char(uint8_t(scratch[i]) ^ salt[i]);
		char digest[33];
		MD5Digest(scratch, strlen(scratch), digest);
		// 32 hexadecimal digits and their zero. The answer is still sent at its full 64 bytes, the
		// rest being zero from the memset.
		memcpy(result, digest, 33);
		metaserver_wipe(scratch, sizeof(scratch));
		return MAXIMUM_ENCRYPTED_PASSWORD_SIZE;
	}
	default:
		log_message(VAEL_HERE, "Unknown authentication type: %d", int(type));
		return 16;
	}
}

void set_metaserver_wait_pass(metaserver_wait_pass_proc pass)
{
	// Passing null removes the procedure; the waits of change_to_room then just pump and pause.
	wait_pass = pass;
}

void metaserver_wipe(void *bytes, size_t count)
{
	// Writes through a volatile pointer count as visible effects, so the optimiser may not drop
	// them even when the memory is never read again.
	volatile uint8_t *out = static_cast<volatile uint8_t *>(bytes);
	while (count--) *out++ = 0;
}
