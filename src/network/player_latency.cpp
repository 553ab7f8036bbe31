// player_latency: pings out, pongs back, the smoothed table.
#include "player_latency.h"

#include <cstring>

#include "errors.h"
#include "game_packets.h"
#include "network_clock.h"

// Latencies begin at 0, not UNKNOWN_LATENCY; idle_ping marks an entry unknown once its last pong
// time lies far enough back.
ping_data_record ping_data = {};

namespace
{

int16_t library_player_count(void)
{
	net_game_data *game = current_network_game();
	return game ? net_get_player_count(game) : int16_t(0);
}

int16_t library_player_id(int16_t index)
{
	net_game_data *game = current_network_game();
	return game ? net_player_index_to_player_id(game, index) : int16_t(-1);
}

const latency_player_list library_list = {library_player_count, library_player_id};
const latency_player_list *player_list = &library_list;

// Held within 0 and MAXIMUM_NUMBER_OF_NETWORK_PLAYERS, because the index also selects entries of
// the fixed arrays in ping_data.
int16_t list_count(void)
{
	const int16_t count = player_list->player_count();
	return count < 0 ? int16_t(0) : count > MAXIMUM_NUMBER_OF_NETWORK_PLAYERS ? int16_t(MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) : count;
}

int16_t index_of_player(int16_t player_id)
{
	const int16_t count = list_count();
	for (int16_t index = 0; index < count; ++index)
		if (player_list->player_id(index) == player_id) return index;
	return -1;
}

// a later than b, on the wrapping millisecond counter
bool later_than(uint32_t a, uint32_t b)
{
	// The signed difference survives the wrap: 5 against 0xFFFFFFFB gives 10, so 5 is later. It
	// holds while the two times are less than 2^31 ms apart.
	return int32_t(a - b) > 0;
}

} // namespace

// Null brings back the library's list. The pointer is kept, so the list must outlive its use here.
void set_latency_player_list(const latency_player_list *list)
{
	player_list = list ? list : &library_list;
}

void idle_ping(void)
{
	net_game_data *game = current_network_game();
	if (!net_i_am_the_server(game)) log_message(VAEL_HERE, "assert: %s", "net_i_am_the_server");
	if (!game) return;
	const uint32_t now = network_tick_count();
	// Exactly 1000 ms is still too soon; a ping goes out from 1001 ms on.
	if (now - ping_data.last_ping_time <= PING_INTERVAL_MILLISECONDS) return;
	const int16_t count = list_count();
	for (int16_t index = 0; index < count; ++index)
	{
		if (player_list->player_id(index) == 0) continue; // the host's own entry is never measured
		// Besides reporting the silence, the unknown mark makes handle_ping_packet take the next
		// sample whole, without mixing in the old value.
		if (now - ping_data.last_pong_time[index] > PONG_SILENCE_MILLISECONDS) ping_data.latency[index] = UNKNOWN_LATENCY;
	}
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	build_ping_packet(packet, ping_data.latency, count);
	// Also the upper bound for the stamps that handle_ping_packet accepts.
	ping_data.last_ping_time = now;
	net_send(game, packet);
}

void handle_ping_packet(const uint8_t *packet)
{
	net_game_data *game = current_network_game();
	if (!game) return;
	const net_message_header header = read_packet_header(packet);
	if (!net_i_am_the_server(game))
	{
		alignas(8) uint8_t pong[PING_PACKET_FIXED_SIZE];
		// The pong goes out before the table is read, so that work adds nothing to the measured
		// time.
		build_pong_packet(pong, packet);
		net_send(game, pong);
		extract_ping_packet_latencies(ping_data.latency, list_count(), packet);
		return;
	}
	if (header.to != kSendToServer) return; // the host's own copy of its ping
	const int16_t sender = header.from;
	const int16_t index = index_of_player(sender);
	if (sender == net_get_local_player_id(game) || index < 0) return;
	const uint32_t now = network_tick_count();
	const uint32_t sent = load_native32(packet + 8);
	// Refuses a stamp from the future, one later than the last ping, and one older than the last
	// accepted pong's arrival. A pong stamped 5000 and accepted at 5080 sets the pong time to
	// 5080, so a second copy is dropped.
	if (later_than(sent, now) || later_than(sent, ping_data.last_ping_time) || later_than(ping_data.last_pong_time[index], sent)) return;
	uint32_t sample = now - sent;
	// With a latency of 100, a sample of 180 gives (180 + 300) / 4 = 120; the division drops
	// fractions.
	if (ping_data.latency[index] != UNKNOWN_LATENCY) sample = (sample + 3 * uint32_t(ping_data.latency[index])) / 4;
	ping_data.latency[index] = uint16_t(sample > uint32_t(UNKNOWN_LATENCY) ? uint32_t(UNKNOWN_LATENCY) : sample);
	ping_data.last_pong_time[index] = now;
}

// Gives -1 without a game or when the player is not listed, and 65535 for an unknown latency; the
// 32-bit result keeps the two apart.
int32_t get_local_player_latency_entry(void)
{
	net_game_data *game = current_network_game();
	if (!game) return -1;
	const int16_t index = index_of_player(net_get_local_player_id(game));
	return index < 0 ? -1 : ping_data.latency[index];
}

int32_t get_player_latency(int16_t player_id)
{
	const int16_t index = index_of_player(player_id);
	return index < 0 ? -1 : ping_data.latency[index];
}
