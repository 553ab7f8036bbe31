// Fuzzes the checked reader of films and saved games: a film is outside
// input (kept, downloaded, another machine's). Each input is the tag's data
// (no tag header). A refused input must come with a reason; an accepted one
// is walked block by block and command by command the way the replay reads
// it, every command inside its block and the blocks inside the checked end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "film_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20)) return 0;
	recording_check check;
	char reason[RECORDING_REASON_SIZE] = {};
	if (!check_recording(data, int32_t(size), &check, reason, sizeof(reason)))
	{
		if (!reason[0]) abort();
		return 0;
	}
	if (check.blocks_end > int32_t(size) || check.header.data_offset > check.blocks_end) abort();
	int32_t offset = check.header.data_offset;
	recording_block_header block;
	const uint8_t *commands = nullptr;
	int32_t blocks = 0, total = 0;
	while (next_recording_block(data, check.blocks_end, &offset, &block, &commands))
	{
		int32_t at = 0;
		for (int16_t index = 0; index < block.command_count; ++index)
		{
			if (at + 8 > block.size) abort();
			const int32_t command_size = int32_t(load_be16(commands + at));
			if (command_size < 8 || at + command_size > block.size) abort();
			at += command_size;
		}
		if (at != block.size) abort();
		++blocks;
		total += block.command_count;
	}
	if (blocks != check.block_count || total != check.command_count) abort();
	return 0;
}
