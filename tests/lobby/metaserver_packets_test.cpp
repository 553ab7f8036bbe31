// The lobby's packets without a network: the body code against the fixture
// lobby's vectors, the stream cutter on a wrapping ring, and the byte-order
// tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core_test_support.h"
#include "metaserver_packets.h"
#include "metaserver_session.h"
#include "net_packets.h"
#include "protocol_settings.h"

namespace
{

std::vector<uint8_t> from_hex(const std::string &text)
{
	std::vector<uint8_t> bytes;
	for (size_t at = 0; at + 1 < text.size(); at += 2) bytes.push_back(uint8_t(std::stoul(text.substr(at, 2), nullptr, 16)));
	return bytes;
}

nlohmann::json load_vectors(void)
{
	std::ifstream source(std::string(VAEL_SOURCE_DIR) + "/tests/lobby/vectors.json");
	return nlohmann::json::parse(source);
}

std::vector<uint8_t> vector_body(size_t size)
{
	std::vector<uint8_t> body(size);
	for (size_t index = 0; index < size; ++index) body[index] = uint8_t(index * 7 + 3);
	return body;
}

// Random bytes handed out from a list, for exponents chosen by the test.
std::vector<uint8_t> scripted_bytes;
size_t scripted_at = 0;
void scripted_source(void *bytes, size_t count)
{
	uint8_t *out = static_cast<uint8_t *>(bytes);
	for (size_t index = 0; index < count; ++index) out[index] = scripted_at < scripted_bytes.size() ? scripted_bytes[scripted_at++] : 0;
}

class lobby_packets_test : public logged_test
{
protected:
	void TearDown() override
	{
		set_metaserver_random_source(nullptr);
		logged_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }
};

TEST_F(lobby_packets_test, body_code_matches_the_fixture_vectors)
{
	const nlohmann::json vectors = load_vectors();
	const std::vector<uint8_t> key = from_hex(vectors["key"]);
	const uint32_t w1 = vectors["w1"], w2 = vectors["w2"];
	for (const auto &entry : vectors["bodies"])
	{
		const size_t size = entry["size"];
		const std::vector<uint8_t> expected = from_hex(entry["encoded"]);
		std::vector<uint8_t> buffer = vector_body(size);
		buffer.resize(size + ENCODING_OVERHEAD);
		ASSERT_EQ(encode_data_with_words(buffer.data(), int32_t(size), key.data(), w1, w2), int32_t(size + 24)) << size;
		EXPECT_EQ(buffer, expected) << size;
		EXPECT_EQ(decodeData(buffer.data(), int32_t(buffer.size()), key.data()), int32_t(size)) << size;
		buffer.resize(size);
		EXPECT_EQ(buffer, vector_body(size)) << size;
	}
}

TEST_F(lobby_packets_test, keys_and_answers_match_the_fixture_vectors)
{
	const nlohmann::json vectors = load_vectors();
	ASSERT_EQ(int(vectors["prime"]), int(protocol_lobby_prime()));
	// An exponent x comes from a 15-bit draw of x - 1, low byte first.
	scripted_bytes.clear();
	scripted_at = 0;
	for (int exponent : vectors["client_exponents"])
	{
		scripted_bytes.push_back(uint8_t(exponent - 1));
		scripted_bytes.push_back(uint8_t((exponent - 1) >> 8));
	}
	set_metaserver_random_source(scripted_source);
	uint8_t public_key[8], private_key[8], session_key[8];
	getPublicKey(public_key, private_key);
	EXPECT_EQ(std::vector<uint8_t>(public_key, public_key + 8), from_hex(vectors["client_public"]));
	const std::vector<uint8_t> service_public = from_hex(vectors["service_public"]);
	ASSERT_TRUE(getSessionKey(session_key, private_key, service_public.data()));
	EXPECT_EQ(std::vector<uint8_t>(session_key, session_key + 8), from_hex(vectors["session_key"]));

	for (const auto &entry : vectors["answers"])
	{
		const std::vector<uint8_t> salt = from_hex(entry["salt"]), expected = from_hex(entry["answer"]);
		uint8_t answer[64];
		const std::string password = entry["password"];
		const int32_t size = encrypt_password(password.c_str(), salt.data(), answer, int16_t(int(entry["type"])));
		ASSERT_EQ(size_t(size), expected.size());
		EXPECT_EQ(std::vector<uint8_t>(answer, answer + size), expected) << entry["type"] << " " << password;
	}
}

TEST_F(lobby_packets_test, peer_values_outside_the_exchange_are_refused)
{
	uint8_t private_key[8] = {1, 0, 2, 0, 3, 0, 4, 0}, session_key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
	const uint16_t prime = protocol_lobby_prime();
	for (uint16_t bad : {uint16_t(0), prime, uint16_t(0xffff)})
	{
		uint8_t peer[8] = {5, 0, 5, 0, 5, 0, 5, 0};
		peer[4] = uint8_t(bad);
		peer[5] = uint8_t(bad >> 8);
		EXPECT_FALSE(getSessionKey(session_key, private_key, peer)) << bad;
		EXPECT_EQ(session_key[0], 9);
	}
}

TEST_F(lobby_packets_test, any_changed_byte_or_other_key_fails_and_zeroes_the_body)
{
	const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
	for (size_t size : {size_t(0), size_t(1), size_t(23), size_t(100)})
	{
		std::vector<uint8_t> encoded = vector_body(size);
		encoded.resize(size + 24);
		encodeData(encoded.data(), int32_t(size), key);
		for (size_t index = 0; index < encoded.size(); ++index)
		{
			std::vector<uint8_t> flipped = encoded;
			flipped[index] ^= 0x01;
			ASSERT_EQ(decodeData(flipped.data(), int32_t(flipped.size()), key), -1) << size << " " << index;
			ASSERT_EQ(flipped, std::vector<uint8_t>(flipped.size(), 0));
		}
		std::vector<uint8_t> copy = encoded;
		EXPECT_EQ(decodeData(copy.data(), int32_t(copy.size()), other), -1);
	}
	// Shorter than the code's own 24 bytes: refused, untouched.
	for (int32_t size = 0; size < 24; ++size)
	{
		std::vector<uint8_t> bytes(size_t(size), 0x5a);
		EXPECT_EQ(decodeData(bytes.data(), size, key), -1);
		EXPECT_EQ(bytes, std::vector<uint8_t>(size_t(size), 0x5a));
	}
	uint8_t none[24];
	EXPECT_EQ(encodeData(none, -1, key), -1);
}

TEST_F(lobby_packets_test, every_size_round_trips_with_fresh_words)
{
	const uint8_t key[8] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11, 0x22, 0x33};
	std::mt19937 random(7);
	for (int32_t size = 0; size <= 300; ++size)
	{
		std::vector<uint8_t> body(static_cast<size_t>(size));
		for (uint8_t &byte : body) byte = uint8_t(random());
		std::vector<uint8_t> buffer = body;
		buffer.resize(size_t(size) + 24);
		ASSERT_EQ(encodeData(buffer.data(), size, key), size + 24);
		ASSERT_EQ(decodeData(buffer.data(), size + 24, key), size);
		buffer.resize(size_t(size));
		ASSERT_EQ(buffer, body) << size;
	}
}

// ---------------------------------------------------------------- framing

struct ring
{
	circular_queue queue = {};
	ring() { allocate_circular_queue("ms incoming", &queue, MAXIMUM_METASERVER_BUFFER_SIZE); }
	~ring() { free_circular_queue(&queue); }
	// Moves both indexes to `index` (empty).
	void place_at(int32_t index)
	{
		std::vector<uint8_t> filler(static_cast<size_t>(index));
		copy_data_into_circular_queue(filler.data(), index, &queue);
		take_from_circular_queue(&queue, nullptr, index);
	}
};

std::vector<uint8_t> wire_packet(int16_t type, int32_t length, uint8_t fill)
{
	std::vector<uint8_t> bytes(size_t(std::max(length, 8)), fill);
	store_be16(bytes.data(), PACKET_IDENTIFIER);
	store_be16(bytes.data() + 2, uint16_t(type));
	store_be32(bytes.data() + 4, uint32_t(length));
	return bytes;
}

TEST_F(lobby_packets_test, a_packet_is_taken_only_when_whole_even_across_the_ring_end)
{
	ring incoming;
	incoming.place_at(MAXIMUM_METASERVER_BUFFER_SIZE - 30);
	const std::vector<uint8_t> packet = wire_packet(_message_of_the_day_packet, 100, 0x41);
	std::vector<uint8_t> taken(MAXIMUM_LINEAR_BUFFER_SIZE);
	ASSERT_TRUE(copy_data_into_circular_queue(packet.data(), 60, &incoming.queue));
	EXPECT_EQ(parse_network_stream(&incoming.queue, taken.data()), _stream_no_packet);
	EXPECT_EQ(circular_buffer_size(&incoming.queue), 60);
	ASSERT_TRUE(copy_data_into_circular_queue(packet.data() + 60, 40, &incoming.queue));
	ASSERT_EQ(parse_network_stream(&incoming.queue, taken.data()), _stream_packet_taken);
	EXPECT_EQ(std::vector<uint8_t>(taken.begin(), taken.begin() + 100), packet);
	EXPECT_TRUE(is_circular_queue_empty(&incoming.queue));
}

TEST_F(lobby_packets_test, lengths_outside_the_ring_break_the_stream)
{
	struct row
	{
		int32_t length;
		parse_stream_result result;
	};
	const row rows[] = {{-1, _stream_broken}, {0, _stream_broken}, {7, _stream_broken}, {8, _stream_packet_taken}, {16383, _stream_packet_taken}, {16384, _stream_broken}};
	for (const row &r : rows)
	{
		ring incoming;
		std::vector<uint8_t> packet = wire_packet(_keepalive_packet, r.length, 0);
		packet.resize(std::min<size_t>(packet.size(), 16383));
		ASSERT_TRUE(copy_data_into_circular_queue(packet.data(), int32_t(packet.size()), &incoming.queue)) << r.length;
		std::vector<uint8_t> taken(MAXIMUM_LINEAR_BUFFER_SIZE);
		EXPECT_EQ(parse_network_stream(&incoming.queue, taken.data()), r.result) << r.length;
		if (r.result == _stream_broken) { EXPECT_EQ(circular_buffer_size(&incoming.queue), int32_t(packet.size())); }
	}
}

// ---------------------------------------------------------------- conversion

// Builds every client packet; each is checked against its wire form.
struct built_packet
{
	const char *name;
	std::vector<uint8_t> bytes;
};

std::vector<built_packet> every_builder(void)
{
	std::vector<built_packet> packets;
	std::vector<uint8_t> buffer(MAXIMUM_OUTGOING_BUFFER_SIZE);
	auto keep = [&](const char *name, uint16_t length) { packets.push_back({name, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)}); };
	const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	keep("session key", build_sessionkey_packet(buffer.data(), key, 8));
	login_data login = {};
	login.platform_type = _platform_is_linux;
	login.user_id = 77;
	login.max_authentication = 2;
	login.player_data_size = 3;
	strlcpy(login.username, "tester", sizeof(login.username));
	login.country_code = 12;
	keep("login", build_login_packet(buffer.data(), login));
	uint8_t token[32];
	for (int i = 0; i < 32; ++i) token[i] = uint8_t(i);
	keep("room login", build_room_login_packet(buffer.data(), token, "tester"));
	keep("logout", build_logout_packet(buffer.data()));
	keep("player data", build_set_player_data_packet(buffer.data(), "abc", 3));
	keep("game", build_game_packet(buffer.data(), 3453, int16_t(0x8000), "game", 4));
	keep("remove game", build_remove_game_packet(buffer.data()));
	keep("change room", build_change_room_packet(buffer.data(), 5));
	keep("mode", build_set_player_mode_packet(buffer.data(), _player_mode_deaf));
	keep("chunk reply", build_data_chunk_reply_packet(buffer.data(), {1, 2, 3, 4}));
	keep("password", build_password_response_packet(buffer.data(), token, 16));
	keep("full update", build_request_full_update_packet(buffer.data()));
	start_building_game_player_list_packet(buffer.data(), 99);
	add_game_player_data_to_packet(buffer.data(), 42);
	keep("game players", add_game_player_data_to_packet(buffer.data(), 43));
	orvane_net_game_standings standings = {};
	standings.game_ended_code = 1;
	standings.time_limit = 60;
	standings.number_of_players = 2;
	standings.players[0].orvane_net_player_id = 42;
	standings.players[1].orvane_net_player_id = 43;
	standings.teams[15].time_of_elimination = -5;
	keep("score", build_game_score_packet(buffer.data(), 99, standings));
	keep("reset", build_reset_game_packet(buffer.data()));
	keep("start", build_start_game_packet(buffer.data(), 60));
	keep("versions", build_version_control_packet(buffer.data(), 300, 2180, 0, 402));
	game_search_query_fields query = {{-1, -1, 2, 2, 2, 2, 2, 0}, "", ""};
	keep("game query", build_game_search_query_packet(buffer.data(), query));
	keep("player query", build_player_search_query_packet(buffer.data(), "someone"));
	keep("buddy query", build_buddy_query_packet(buffer.data()));
	keep("order query", build_order_query_packet(buffer.data()));
	keep("buddy", build_update_buddy_packet(buffer.data(), 43, 1));
	keep("info query", build_player_info_query_packet(buffer.data(), 43));
	char city[8] = "Here", state[8] = "There", country[8] = "Far", personal[8] = "Hi";
	keep("information", build_update_player_information_packet(buffer.data(), city, state, country, personal));
	keep("broadcast", build_room_broadcast_packet(buffer.data(), "chat", 4));
	keep("directed", build_directed_data_packet(buffer.data(), 43, 1, "chat", 4));
	keep("keepalive", build_keepalive_packet(buffer.data()));
	return packets;
}

TEST_F(lobby_packets_test, every_builder_converts_to_wire_order_and_back)
{
	for (built_packet &packet : every_builder())
	{
		ASSERT_GE(packet.bytes.size(), 8u) << packet.name;
		std::vector<uint8_t> wire = packet.bytes;
		wire.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
		ASSERT_TRUE(byteswap_packet(wire.data(), true)) << packet.name;
		EXPECT_EQ(load_be16(wire.data()), PACKET_IDENTIFIER) << packet.name;
		EXPECT_EQ(load_be32(wire.data() + 4), packet.bytes.size()) << packet.name;
		ASSERT_TRUE(byteswap_packet(wire.data(), false)) << packet.name;
		EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + long(packet.bytes.size())), packet.bytes) << packet.name;
	}
	EXPECT_FALSE(log_has("What is packet type"));
}

TEST_F(lobby_packets_test, wire_fields_lie_where_the_protocol_puts_them)
{
	std::vector<uint8_t> buffer(MAXIMUM_LINEAR_BUFFER_SIZE);
	// An empty query still carries its eight fields, then two zero bytes.
	game_search_query_fields query = {{-1, 3, 2, 1, 0, 2, 2, 0}, "", ""};
	ASSERT_EQ(build_game_search_query_packet(buffer.data(), query), 26);
	byteswap_packet(buffer.data(), true);
	EXPECT_EQ(load_be16(buffer.data() + 8), 0xffff);
	EXPECT_EQ(load_be16(buffer.data() + 10), 3);
	EXPECT_EQ(buffer[24], 0);
	EXPECT_EQ(buffer[25], 0);

	orvane_net_game_standings standings = {};
	standings.players[15].orvane_net_player_id = 0x01020304;
	ASSERT_EQ(build_game_score_packet(buffer.data(), 7, standings), 12 + 664);
	byteswap_packet(buffer.data(), true);
	EXPECT_EQ(load_be32(buffer.data() + 12 + 216 + 15 * 28 + 24), 0x01020304u);

	login_data login = {};
	login.platform_type = _platform_is_linux;
	login.country_code = 0x0102;
	ASSERT_EQ(build_login_packet(buffer.data(), login), 284);
	byteswap_packet(buffer.data(), true);
	EXPECT_EQ(load_be16(buffer.data() + 8 + 2), 300);
	EXPECT_EQ(load_be16(buffer.data() + 8 + 272), 0x0102);
}

TEST_F(lobby_packets_test, lists_convert_what_fits_and_say_what_did_not)
{
	std::vector<uint8_t> packet(MAXIMUM_LINEAR_BUFFER_SIZE);
	// Three rooms and five bytes over.
	const int32_t room_length = 8 + 24 * 3 + 5;
	packet = wire_packet(_room_list_packet, room_length, 0);
	for (int room = 0; room < 3; ++room) store_be16(packet.data() + 8 + 24 * room, uint16_t(room + 10));
	packet.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
	ASSERT_TRUE(byteswap_packet(packet.data(), false));
	EXPECT_TRUE(log_has("header_size+(elem_count*dynamic_entry_size)==packet_length"));
	for (int room = 0; room < 3; ++room) EXPECT_EQ(read_room_info(packet.data() + 8 + 24 * room).room_id, room + 10);

	// A player whose data runs past the packet.
	packet = wire_packet(_player_list_packet, 8 + 24 + 10, 0);
	store_be16(packet.data() + 8 + 18, 30);
	store_be32(packet.data() + 8 + 8, 1234);
	packet.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
	ASSERT_TRUE(byteswap_packet(packet.data(), false));
	EXPECT_TRUE(log_has("bad length: -20"));
	EXPECT_EQ(read_player_aux_data(packet.data() + 8).player_id, 1234u);

	// A second player whose tail takes back its own head would walk in
	// place for ever: the walk ends there.
	for (int16_t tail : {int16_t(-24), int16_t(-30), int16_t(-1)})
	{
		packet = wire_packet(_player_list_packet, 8 + 24 + 24 + 24, 0);
		store_be16(packet.data() + 8 + 18, 0);
		store_be32(packet.data() + 8 + 24 + 8, 4321);
		store_be16(packet.data() + 8 + 24 + 18, uint16_t(tail));
		packet.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
		ASSERT_TRUE(byteswap_packet(packet.data(), false)) << tail;
		EXPECT_EQ(read_player_aux_data(packet.data() + 8 + 24).player_id, 4321u) << tail;
		EXPECT_TRUE(log_has("bad length")) << tail;
	}

	// Type 11 and the gaps are unknown: logged, nothing converted.
	for (int16_t type : {int16_t(11), int16_t(22), int16_t(99), int16_t(123), int16_t(204), int16_t(-1)})
	{
		packet = wire_packet(type, 12, 0x77);
		packet.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
		const std::vector<uint8_t> before = packet;
		EXPECT_FALSE(byteswap_packet(packet.data(), false)) << type;
		EXPECT_EQ(packet, before) << type;
	}
	EXPECT_TRUE(log_has("What is packet type 0xb?"));

	// Shorter than the fixed part: dropped unconverted.
	for (int16_t type : {_server_message_packet, _user_successful_login_packet, _player_info_packet, _update_player_buddy_list_packet, _session_key_packet})
	{
		const int32_t fixed = metaserver_packet_fixed_size(type);
		packet = wire_packet(type, fixed - 1, 0x33);
		packet.resize(MAXIMUM_LINEAR_BUFFER_SIZE);
		const std::vector<uint8_t> before = packet;
		EXPECT_FALSE(byteswap_packet(packet.data(), false)) << type;
		EXPECT_EQ(packet, before) << type;
	}
}

TEST_F(lobby_packets_test, information_texts_are_cut_to_fit_432_bytes)
{
	struct row
	{
		size_t city, state, country, personal;
		size_t kept_city, kept_state, kept_country, kept_personal;
	};
	const row rows[] = {
		{500, 10, 10, 10, 429, 0, 0, 0},
		{100, 400, 10, 10, 100, 329, 0, 0},
		{100, 100, 300, 10, 100, 100, 229, 0},
		{100, 100, 100, 200, 100, 100, 100, 129},
		{100, 100, 100, 128, 100, 100, 100, 128},
	};
	for (const row &r : rows)
	{
		std::string city(r.city, 'c'), state(r.state, 's'), country(r.country, 'n'), personal(r.personal, 'p');
		cut_player_information_texts(city.data(), state.data(), country.data(), personal.data());
		EXPECT_EQ(strlen(city.c_str()), r.kept_city);
		EXPECT_EQ(strlen(state.c_str()), r.kept_state);
		EXPECT_EQ(strlen(country.c_str()), r.kept_country);
		EXPECT_EQ(strlen(personal.c_str()), r.kept_personal);
	}
	// A double-byte character astride the cut goes whole.
	std::string city(428, 'c');
	city += "\xb0\xa1";
	city += std::string(70, 'c');
	char none[1] = "";
	char none2[1] = "", none3[1] = "";
	cut_player_information_texts(city.data(), none, none2, none3);
	EXPECT_EQ(strlen(city.c_str()), 428u);
}

} // namespace

namespace
{

TEST_F(lobby_packets_test, bad_shared_constants_fall_back_to_their_defaults)
{
	const protocol_settings_values saved = protocol_settings;
	struct row
	{
		int32_t prime, generator;
		const char *check1, *filler;
		uint16_t kept_prime, kept_generator;
		const char *logged;
	};
	const row rows[] = {
		{32768, 2, "5641454C32434B31", "VAEL2-TYPE1-FILL", 32749, 2, "LobbyPrime 32768"},
		{32747, 2, "5641454C32434B31", "VAEL2-TYPE1-FILL", 32749, 2, "LobbyPrime 32747"}, // 32747 = 11 x 2977
		{32719, 1, "5641454C32434B31", "VAEL2-TYPE1-FILL", 32719, 2, "LobbyGenerator 1"},
		{32719, 32719, "5641454C32434B31", "VAEL2-TYPE1-FILL", 32719, 2, "LobbyGenerator 32719"},
		{32719, 5, "5641454c32434b31", "VAEL2-TYPE1-FILL", 32719, 5, "LobbyCheck1"},
		{32719, 5, "5641454C32434B31", "short", 32719, 5, "LobbyPasswordFiller"},
	};
	for (const row &r : rows)
	{
		protocol_settings = saved;
		protocol_settings.lobby_prime = r.prime;
		protocol_settings.lobby_generator = r.generator;
		protocol_settings.lobby_check1 = r.check1;
		protocol_settings.lobby_password_filler = r.filler;
		EXPECT_EQ(protocol_lobby_prime(), r.kept_prime) << r.logged;
		EXPECT_EQ(protocol_lobby_generator(), r.kept_generator) << r.logged;
		EXPECT_TRUE(log_has(r.logged)) << r.logged;
		uint8_t check1[8], check2[8], filler[16];
		protocol_lobby_checks(check1, check2);
		EXPECT_EQ(memcmp(check1, "VAEL2CK1", 8), 0);
		protocol_lobby_password_filler(filler);
		EXPECT_EQ(memcmp(filler, "VAEL2-TYPE1-FILL", 16), 0);
	}
	protocol_settings = saved;

	// Readable answers: nowhere unless allowed, then 127.0.0.1 or a listed host.
	protocol_settings.lobby_plain_password_hosts = "lobby.test, 10.0.0.5";
	EXPECT_FALSE(protocol_lobby_plain_password_allowed("127.0.0.1", 0x7f000001u));
	protocol_settings.lobby_allow_plain_password = 1;
	EXPECT_TRUE(protocol_lobby_plain_password_allowed("127.0.0.1", 0x7f000001u));
	EXPECT_TRUE(protocol_lobby_plain_password_allowed("lobby.test", 0x0a000009u));
	EXPECT_TRUE(protocol_lobby_plain_password_allowed("10.0.0.5", 0x0a000005u));
	EXPECT_FALSE(protocol_lobby_plain_password_allowed("lobby.tes", 0x0a000009u));
	EXPECT_FALSE(protocol_lobby_plain_password_allowed("other", 0x0a000009u));
	protocol_settings = saved;
}

} // namespace
