// The lobby's body code: encoding and decoding a 16 KB body, in bytes a
// second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "metaserver_packets.h"

namespace
{

// Both directions take this one key, since the decode benchmark has to undo what the encoder wrote
// with it.
const uint8_t key[METASERVER_KEY_SIZE] = {0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac, 0xe0};
// The plain length. Encoded data is ENCODING_OVERHEAD bytes longer, so each buffer has that much
// room on top.
constexpr int32_t body_size = 16351;

void lobby_encode(benchmark::State &state)
{
	std::vector<uint8_t> buffer(body_size + ENCODING_OVERHEAD, 0x5a);
	for (auto _ : state)
	{
		// The buffer is not refilled between iterations: from the second on, the input is whatever
		// the call before left there. That keeps a copy out of the time.
		benchmark::DoNotOptimize(encode_data_with_words(buffer.data(), body_size, key, 1, 2));
		benchmark::ClobberMemory();
	}
	// Counts the plain body without the overhead, as the decode benchmark does, so the two rates
	// compare directly.
	state.SetBytesProcessed(int64_t(state.iterations()) * body_size);
}
BENCHMARK(lobby_encode);

void lobby_decode(benchmark::State &state)
{
	std::vector<uint8_t> encoded(body_size + ENCODING_OVERHEAD, 0x5a);
	encode_data_with_words(encoded.data(), body_size, key, 1, 2);
	std::vector<uint8_t> buffer = encoded;
	for (auto _ : state)
	{
		state.PauseTiming();
		// Decoding changes the buffer in place, so each iteration needs the encoded bytes again.
		// The copy is made with the clock stopped.
		buffer = encoded;
		state.ResumeTiming();
		// The decoder is given the whole encoded length, overhead included, where the encoder took
		// the plain length.
		benchmark::DoNotOptimize(decodeData(buffer.data(), body_size + ENCODING_OVERHEAD, key));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * body_size);
}
BENCHMARK(lobby_decode);

} // namespace

#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "net_packets.h"

namespace
{

// 16 KB lists in machine order, as the pump hands them on.
std::vector<uint8_t> player_list(void)
{
	// Eight bytes of header come first. They are filled in last, when the packet's final size is
	// known.
	std::vector<uint8_t> packet(8);
	player_appearance_data appearance = {};
	strlcpy(appearance.name, "A player name", sizeof(appearance.name));
	strlcpy(appearance.team_name, "A team", sizeof(appearance.team_name));
	uint8_t block[128];
	const int16_t size = build_metaserver_player_data_from_appearance(block, appearance, 0);
	// An entry is 24 bytes of auxiliary data and then the block. The loop stops before an entry
	// would pass 16000 bytes, so the last one is whole.
	while (packet.size() + 24 + size_t(size) <= 16000)
	{
		metaserver_player_aux_data aux = {};
		// The entry's offset serves as its id, which makes the ids distinct: 8 for the first, 8 +
		// 24 + size for the second.
		aux.player_id = uint32_t(packet.size());
		aux.player_data_length = size;
		const size_t at = packet.size();
		packet.resize(at + 24 + size_t(size));
		// The address is taken after the resize, which may have moved the packet's storage.
		write_player_aux_data(packet.data() + at, aux);
		memcpy(packet.data() + at + 24, block, size_t(size));
	}
	store_native16(packet.data() + 2, uint16_t(_player_list_packet));
	store_native32(packet.data() + 4, uint32_t(packet.size()));
	return packet;
}

void lobby_player_list_16k(benchmark::State &state)
{
	const std::vector<uint8_t> packet = player_list();
	for (auto _ : state)
	{
		metaserver_player_aux_data aux;
		const uint8_t *block;
		int16_t length;
		int32_t count = 0;
		// The packet has no entry count here; the walk ends when the getter refuses an index.
		// Finding each entry by index is part of the measured time.
		for (int32_t index = 0; get_indexed_player_data_from_packet(packet.data(), int32_t(packet.size()), index, &aux, &block, &length); ++index)
		{
			new_player_data player;
			int16_t player_state;
			count += new_player_from_metaserver_entry(aux, block, length, &player, &player_state);
		}
		benchmark::DoNotOptimize(count);
	}
}
BENCHMARK(lobby_player_list_16k)->Unit(benchmark::kMicrosecond);

void lobby_room_list_16k(benchmark::State &state)
{
	// 16 KB of records: every id several times over.
	constexpr int32_t records = (16000 - 8) / 24;
	std::vector<uint8_t> packet(8 + 24 * records);
	for (int32_t record = 0; record < records; ++record)
	{
		room_info info = {};
		// (16000 - 8) / 24 gives 666 records, so ids 0 to 25 come six times and 26 to 127 five
		// times.
		info.room_id = int16_t(record % 128);
		write_room_info(packet.data() + 8 + 24 * record, info);
	}
	store_native32(packet.data() + 4, uint32_t(packet.size()));
	initialize_metaserver_room_list();
	for (auto _ : state)
	{
		// The list is kept between iterations, so from the second on the refill meets the rooms of
		// the pass before.
		refill_metaserver_rooms_from_packet(packet.data(), int32_t(packet.size()));
		benchmark::DoNotOptimize(metaserver_room_count());
	}
	dispose_metaserver_room_list();
}
BENCHMARK(lobby_room_list_16k)->Unit(benchmark::kMicrosecond);

void lobby_game_list_16k(benchmark::State &state)
{
	net_game_description description = {};
	strlcpy(description.name, "A game", sizeof(description.name));
	strlcpy(description.map_name, "A map", sizeof(description.map_name));
	uint8_t block[1200];
	const int32_t size = net_game_description_to_metaserver_packet(block, &description);
	std::vector<uint8_t> packet(8);
	while (packet.size() + 32 + size_t(size) <= 16000)
	{
		metaserver_game_aux_data aux = {};
		// The block's length goes into its entry, as blocks need not be of one size for a reader.
		aux.game_data_size = int16_t(size);
		const size_t at = packet.size();
		packet.resize(at + 32 + size_t(size));
		write_game_aux_data(packet.data() + at, aux);
		memcpy(packet.data() + at + 32, block, size_t(size));
	}
	for (auto _ : state)
	{
		metaserver_game_aux_data aux;
		const uint8_t *game;
		int16_t length;
		int32_t count = 0;
		for (int32_t index = 0; get_indexed_game_data_from_packet(packet.data(), int32_t(packet.size()), index, &aux, &game, &length); ++index)
		{
			// A new description for each entry, as in the player benchmark. Adding up the results
			// and handing on the sum keeps the conversions from being optimised away.
			net_game_description read;
			count += metaserver_game_packet_to_net_game_description(game, length, &read, aux);
		}
		benchmark::DoNotOptimize(count);
	}
}
BENCHMARK(lobby_game_list_16k)->Unit(benchmark::kMicrosecond);

} // namespace
