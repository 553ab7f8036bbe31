// Bytes from the lobby go through the client's pump in chunks, with and
// without a session key: every packet is cut, decoded, converted and
// handled inside the linear buffer, the pump always ends, and afterwards no
// whole packet is left waiting unless the stream was found broken.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "cseries.h"
#include "fuzz_support.h"
#include "metaserver_packets.h"
#include "metaserver_session.h"

namespace
{

void check_message(int16_t message, const void *data, int32_t length, void *)
{
	if (message < 0 || message >= NUMBER_OF_METASERVER_MESSAGES) __builtin_trap();
	if (length < 0 || length > MAXIMUM_LINEAR_BUFFER_SIZE) __builtin_trap();
	if (data && length)
	{
		// Touch every byte the handler is told it may read.
		const uint8_t *bytes = static_cast<const uint8_t *>(data);
		volatile uint8_t sum = 0;
		for (int32_t index = 0; index < length; ++index) sum = uint8_t(sum + bytes[index]);
	}
}

// The client's buffers without a connection: sends go nowhere.
void open_offline(bool keyed, const uint8_t *key)
{
	metaserver_global_data &g = metaserver_globals;
	memset(&g, 0, sizeof(g));
	allocate_circular_queue("ms incoming", &g.buffer, MAXIMUM_METASERVER_BUFFER_SIZE);
	g.linear_buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_LINEAR_BUFFER_SIZE));
	g.outgoing_buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_OUTGOING_BUFFER_SIZE));
	g.handler = check_message;
	g.valid_session_key = keyed;
	memcpy(g.session_key, key, METASERVER_KEY_SIZE);
	g.connecting_to_room = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	fuzz_start_foundation("lobby_stream_fuzzer");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 9) return 0;
	open_offline(data[0] & 1, data + 1);
	size_t at = 9;
	while (at < size)
	{
		const size_t chunk = std::min<size_t>(size - at, size_t(data[at]) + 1);
		++at;
		const size_t piece = std::min(chunk, size - at);
		if (!copy_data_into_circular_queue(data + at, int32_t(piece), &metaserver_globals.buffer)) break;
		at += piece;
		idle_metaserver_session();
	}
	// Pumps that stop early (a room list, a confirmation) leave the rest for
	// the next ones; a bounded number of them empties the ring.
	for (int32_t pass = 0; pass < MAXIMUM_METASERVER_BUFFER_SIZE / METASERVER_PACKET_HEADER_SIZE + 2 && metaserver_globals.linear_buffer; ++pass) idle_metaserver_session();
	if (metaserver_globals.linear_buffer && !metaserver_globals.closing && parse_network_stream(&metaserver_globals.buffer, metaserver_globals.linear_buffer) == _stream_packet_taken) __builtin_trap();
	disconnect_from_metaserver();
	return 0;
}
