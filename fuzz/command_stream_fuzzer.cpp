// Commands arrive from peers and films: any sequence of appends, takes and
// decodes, with any headers and payloads, must stay inside the commands and
// the rings, and every command taken out must be one that went in whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "command_stream.h"
#include "fuzz_support.h"
#include "game.h"

namespace
{

// A command of exactly the bytes its header claims (at least a header).
std::vector<uint8_t> read_command(fuzz_script &in)
{
	command_header header;
	// The claimed size stays in the header even when it is too small or negative: 0xffff is stored
	// as -1, while the buffer still gets a full header's length.
	header.size = int16_t(in.u16());
	header.verb = int8_t(in.u8());
	header.player_index = int8_t(in.u8());
	header.time = int32_t(in.u32() & 0x8000ffffu); // mostly small times, some negative
	size_t length = header.size > COMMAND_HEADER_SIZE ? size_t(header.size) : COMMAND_HEADER_SIZE;
	std::vector<uint8_t> bytes(length, 0);
	memcpy(bytes.data(), &header, sizeof(header));
	// When the input runs out, the remaining payload bytes stay zero.
	for (size_t index = COMMAND_HEADER_SIZE; index < length && !in.done(); ++index) bytes[index] = in.u8();
	return bytes;
}

void decode_some(fuzz_script &in, const command_header *command)
{
	// Each code list describes an element of one field, so it is passed only when the element size
	// is exactly 2 or 4.
	static const byte_swap_code two[] = {_begin_bs_array, 1, _2byte, _end_bs_array};
	static const byte_swap_code four[] = {_begin_bs_array, 1, _4byte, _end_bs_array};
	command_codec_state state;
	// An odd byte decodes with the command's own verb; an even one takes the next byte as the
	// verb, which may not match.
	command_decode_new(&state, command, int8_t(in.u8() & 1 ? command->verb : in.u8()));
	const int steps = in.u8() & 15;
	for (int step = 0; step < steps; ++step)
	{
		const uint8_t kind = in.u8();
		// Sizes run from -20 to 579, so negative, zero and overlong requests all reach the
		// decoder.
		const int32_t size = int32_t(in.u16() % 600) - 20;
		int16_t count = 0;
		const void *result = nullptr;
		switch (kind % 4)
		{
		case 0: result = command_decode_data(&state, size, size == 2 ? two : size == 4 ? four : nullptr); break;
		case 1: result = command_decode_array(&state, &count, size, size == 2 ? two : nullptr); break;
		case 2: result = command_decode_string(&state, size); break;
		case 3: result = command_decode_array(&state, &count, 4, four); break;
		}
		// A decode that returns data must leave the offset within the command's claimed size and
		// the count non-negative.
		if (result && (state.offset > command->size || count < 0)) __builtin_trap();
		// A returned string must end within the requested size; for a size of zero or less only an
		// empty string passes.
		if (kind % 4 == 2 && result && strlen(static_cast<const char *>(result)) > size_t(size > 0 ? size : 0)) __builtin_trap();
	}
}

void check_taken(const command_header *command, int32_t ring_size)
{
	if (!command) return;
	// A command as large as its ring could not have been held there, so the size must be strictly
	// smaller.
	if (!command_header_is_valid(command) || command->size >= ring_size) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool initialized = false;
	if (!initialized)
	{
		initialize_game_data();
		initialize_commands();
		initialized = true;
	}
	game->flags = 0;
	// Emptying the rings for each input keeps commands queued by an earlier one from affecting
	// this run.
	dispose_commands_from_old_map();
	initialize_commands_for_new_map();

	fuzz_script in = {data, size, 0};
	while (!in.done())
	{
		switch (in.u8() % 6)
		{
		case 0:
		{
			std::vector<uint8_t> command = read_command(in);
			queue_incoming_command(reinterpret_cast<const command_header *>(command.data()));
			break;
		}
		case 1:
		{
			std::vector<uint8_t> command = read_command(in);
			queue_outgoing_command(reinterpret_cast<const command_header *>(command.data()));
			break;
		}
		case 2:
		{
			// The time spans 0 to 65535, the same range as the non-negative times read_command
			// makes, so queued commands can come due.
			const command_header *command = dequeue_incoming_command(int32_t(in.u16()));
			check_taken(command, INCOMING_COMMAND_QUEUE_SIZE);
			if (command) decode_some(in, command);
			break;
		}
		case 3:
		{
			const command_header *command = dequeue_outgoing_command();
			check_taken(command, OUTGOING_COMMAND_QUEUE_SIZE);
			if (command) decode_some(in, command);
			break;
		}
		case 4:
		{
			// A command straight from a packet: only its own bytes exist.
			std::vector<uint8_t> command = read_command(in);
			// The buffer is exactly as long as the claimed size, so a decoder reading past the
			// command leaves the allocation. Validity is checked first because this command has
			// not passed through a queue.
			const command_header *header = reinterpret_cast<const command_header *>(command.data());
			if (command_header_is_valid(header)) decode_some(in, header);
			break;
		}
		case 5:
			if (free_space_in_incoming_queue() < 0 || free_space_in_incoming_queue() > 8192) __builtin_trap();
			break;
		}
	}
	return 0;
}
