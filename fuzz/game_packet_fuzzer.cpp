// Game packets arrive from peers: after conversion every packet that passes
// its layout check is read by the extractors without leaving it, and the
// conversion is undone exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game_packets.h"

// Treats the input as one packet off the wire: its length field is set, it is converted to native
// order and checked, the extractor for its kind runs, and the conversion back must give the
// starting bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < NET_MESSAGE_HEADER_SIZE || size > MAXIMUM_SINGLE_PACKET_SIZE) return 0;
	// Zeroed to its full size, so bytes past the input are defined and can be compared at the end.
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE] = {};
	memcpy(packet, data, size);
	// The reader has taken exactly messageLen bytes.
	store_be16(packet + 2, uint16_t(size));
	// Copied after the length is stored, as the conversion back must restore that value too.
	const std::vector<uint8_t> wire(packet, packet + MAXIMUM_SINGLE_PACKET_SIZE);
	vael_packet_byteswapping(packet, false);
	if (!game_packet_length_valid(packet)) return 0;
	(void)game_packet_sender_allowed(packet);
	// Other kinds have no extractor here and go straight to the conversion back.
	switch (packet_what(packet))
	{
	case _chat_packet:
	{
		char text[MAXIMUM_CHAT_LENGTH + 1];
		if (!extract_text_from_chat_packet(packet, text) || strlen(text) > MAXIMUM_CHAT_LENGTH) __builtin_trap();
		chat_appearance appearance = extract_chat_appearance(packet);
		// strnlen returns the full size when it finds no zero, which means an unterminated name.
		if (strnlen(appearance.player_name, sizeof(appearance.player_name)) >= sizeof(appearance.player_name)) __builtin_trap();
		break;
	}
	case _player_sync_data_packet:
	{
		int32_t length = 0;
		const uint8_t *body = extract_player_sync_data(packet, &length);
		// Measured against the bytes received, not the larger buffer.
		if (length < 0 || body + length > packet + size) __builtin_trap();
		break;
	}
	case _vael_game_description_packet:
	{
		net_game_description description = {};
		if (!game_description_packet_to_net_game_description(packet, &description)) __builtin_trap();
		if (strnlen(description.name, NETGAME_NAME_LENGTH) >= NETGAME_NAME_LENGTH || strnlen(description.map_name, NETGAME_MAP_NAME_LENGTH) >= NETGAME_MAP_NAME_LENGTH) __builtin_trap();
		break;
	}
	case _ping_packet:
	{
		uint16_t latencies[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
		// Tries each player count from none to the maximum, which just fills latencies.
		for (int16_t count = 0; count <= MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++count) extract_ping_packet_latencies(latencies, count, packet);
		break;
	}
	}
	vael_packet_byteswapping(packet, true);
	if (memcmp(packet, wire.data(), MAXIMUM_SINGLE_PACKET_SIZE) != 0) __builtin_trap();
	return 0;
}
