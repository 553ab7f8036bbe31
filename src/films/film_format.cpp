// film_format: the records of films and saved games and the whole-film check.
#include "film_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "command_stream.h"
#include "errors.h"
#include "plugins.h"
#include "tag_files.h"

namespace
{

// Offsets of the file header's fields.
enum
{
	// Version and type take 2 bytes each and the eight 32-bit fields after them 32, so the game
	// starts at 2 + 2 + 32 = 36.
	HEADER_GAME_OFFSET = 36,
	HEADER_CHECKSUMS_OFFSET = HEADER_GAME_OFFSET + NEW_GAME_DATA_SIZE,
	// The console lines follow the last fixed field, the 4-byte zoom factor at 20.
	SAVE_HEADER_LINES_OFFSET = 24,
	// Each line is a 2-byte owner index followed by its fixed-size text.
	SAVED_CONSOLE_LINE_RECORD_SIZE = 2 + SAVED_CONSOLE_LINE_SIZE,
	SAVE_HEADER_COUNT_OFFSET = SAVE_HEADER_LINES_OFFSET + SAVED_CONSOLE_LINE_COUNT * SAVED_CONSOLE_LINE_RECORD_SIZE
};
// These two checks tie the offsets to the sizes of the records: changing one without the other
// stops the build. The 8 bytes here are the two checksums.
static_assert(HEADER_CHECKSUMS_OFFSET + 8 == RECORDING_FILE_HEADER_SIZE);
// The count itself takes 2 of these 4 bytes; the other 2 are written as zero.
static_assert(SAVE_HEADER_COUNT_OFFSET + 4 == SAVE_GAME_HEADER_SIZE);

void refuse(char *reason, size_t size, const char *format, ...) VAEL_PRINTF(3, 4);
// Only writes the text; each caller returns false itself. A null or zero-sized buffer is allowed
// and drops the reason, and long text is cut to fit with its terminator.
void refuse(char *reason, size_t size, const char *format, ...)
{
	if (!reason || size == 0) return;
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(reason, size, format, arguments);
	va_end(arguments);
}

// Reads and decodes just the fixed header, without looking at the layout or the blocks, and posts
// the error itself. The reason buffer must be real here, because it is printed in the error.
bool read_header_bytes(int32_t tag_index, recording_file_header *header, char *reason, size_t reason_size)
{
	uint8_t bytes[RECORDING_FILE_HEADER_SIZE];
	// The size is tested first, so a short tag is refused without a read.
	if (tag_file_get_header_data_size(tag_index) < RECORDING_FILE_HEADER_SIZE || !tag_file_read(tag_index, 0, RECORDING_FILE_HEADER_SIZE, bytes))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read the header for recording '%s'", tag_file_name_get(tag_index));
		return false;
	}
	if (!decode_recording_header(bytes, header, reason, reason_size))
	{
		// The version can be trusted to hold the file's value after a failure, because
		// decode_recording_header stores it before it refuses anything.
		if (header->version > RECORDING_VERSION)
			error_message(_error_file_system_read, VAEL_HERE, "recording '%s' is too new. (%d <= %d)", tag_file_name_get(tag_index),
				int(header->version), int(RECORDING_VERSION));
		else
			error_message(_error_data_corrupted, VAEL_HERE, "recording '%s' is damaged: %s", tag_file_name_get(tag_index), reason);
		return false;
	}
	return true;
}

} // namespace

// ---------------------------------------------------------------- records

void build_recording_header(recording_file_header *header, int16_t type, const new_game_data *data, int32_t ending_time,
	int32_t monster_initializers_length, int32_t monster_placement_length, int32_t snapshot_length)
{
	// Clears the checksums too; they are not filled in here.
	memset(header, 0, sizeof(*header));
	header->version = RECORDING_VERSION;
	header->type = type;
	header->recording_ending_time = ending_time;
	header->snapshot_offset = RECORDING_FILE_HEADER_SIZE;
	header->snapshot_length = snapshot_length;
	// The parts follow each other without gaps: header, snapshot, initializers, placement, blocks.
	// With a snapshot of 1000 bytes, initializers of 80 and a placement of 50, they start at 0,
	// 1000 and 1080 past the header, and the blocks at 1130. check_layout insists on exactly this
	// chain.
	header->monster_initializers_offset = RECORDING_FILE_HEADER_SIZE + snapshot_length;
	header->monster_initializers_length = monster_initializers_length;
	header->monster_placement_offset = header->monster_initializers_offset + monster_initializers_length;
	header->monster_placement_length = monster_placement_length;
	header->data_offset = header->monster_placement_offset + monster_placement_length;
	// Without game data the offsets are still complete and the game stays zeroed.
	if (!data) return;
	header->game.parameters = data->parameters;
	header->game.player_count = data->player_count;
	header->game.local_player_index = data->local_player_index;
	int16_t count = data->player_count;
	if (count > MAXIMUM_PLAYERS_PER_MAP)
	{
		log_message(VAEL_HERE, "assert: %s", "file_header.game.player_count <= MAXIMUM_PLAYERS_PER_MAP");
		// Keeps the copy loop within the players array.
		count = MAXIMUM_PLAYERS_PER_MAP;
	}
	for (int16_t index = 0; index < count; ++index) header->game.players[index] = data->players[index];
}

// Writes each field in big-endian order at a fixed place, so the file depends neither on the
// machine's byte order nor on how the struct is laid out.
void encode_recording_header(const recording_file_header *header, uint8_t bytes[RECORDING_FILE_HEADER_SIZE])
{
	store_be16(bytes + 0, uint16_t(header->version));
	store_be16(bytes + 2, uint16_t(header->type));
	// The order is part of the format and must match the list in decode_recording_header. Field i
	// goes to 4 + 4 * i, so data_offset lands at 4 and monster_placement_length at 32, ending
	// where the game begins.
	const int32_t fields[] = {header->data_offset, header->recording_ending_time, header->snapshot_offset, header->snapshot_length,
		header->monster_initializers_offset, header->monster_initializers_length, header->monster_placement_offset,
		header->monster_placement_length};
	for (size_t index = 0; index < sizeof(fields) / sizeof(fields[0]); ++index) store_be32(bytes + 4 + 4 * index, uint32_t(fields[index]));
	encode_new_game_data(&header->game, bytes + HEADER_GAME_OFFSET);
	store_be32(bytes + HEADER_CHECKSUMS_OFFSET, header->public_tags_checksum);
	store_be32(bytes + HEADER_CHECKSUMS_OFFSET + 4, header->private_tags_checksum);
}

// Fills in the plain fields before testing anything, so a caller can still read the version after
// a refusal.
bool decode_recording_header(const uint8_t bytes[RECORDING_FILE_HEADER_SIZE], recording_file_header *header, char *reason, size_t reason_size)
{
	memset(header, 0, sizeof(*header));
	header->version = int16_t(load_be16(bytes + 0));
	header->type = int16_t(load_be16(bytes + 2));
	int32_t *fields[] = {&header->data_offset, &header->recording_ending_time, &header->snapshot_offset, &header->snapshot_length,
		&header->monster_initializers_offset, &header->monster_initializers_length, &header->monster_placement_offset,
		&header->monster_placement_length};
	for (size_t index = 0; index < sizeof(fields) / sizeof(fields[0]); ++index) *fields[index] = int32_t(load_be32(bytes + 4 + 4 * index));
	header->public_tags_checksum = load_be32(bytes + HEADER_CHECKSUMS_OFFSET);
	header->private_tags_checksum = load_be32(bytes + HEADER_CHECKSUMS_OFFSET + 4);
	// Tested before the game is decoded, so the game of a newer version is not read with this
	// layout. Older versions pass.
	if (header->version > RECORDING_VERSION)
	{
		refuse(reason, reason_size, "its version %d is newer than %d", int(header->version), int(RECORDING_VERSION));
		return false;
	}
	// Starts empty, so the reason below prints valid text even if the decoder leaves no message.
	char error[NEW_GAME_ERROR_SIZE] = {};
	if (!decode_new_game_data(bytes + HEADER_GAME_OFFSET, NEW_GAME_DATA_SIZE, &header->game, error))
	{
		refuse(reason, reason_size, "its game cannot be played (%s)", error);
		return false;
	}
	return true;
}

void encode_save_game_header(const save_game_header *header, uint8_t bytes[SAVE_GAME_HEADER_SIZE])
{
	// Zeroes what is not written below: the two bytes at 14, the last two bytes, and the rest of
	// each console line.
	memset(bytes, 0, SAVE_GAME_HEADER_SIZE);
	store_be16(bytes + 0, uint16_t(header->snapshot_width));
	store_be16(bytes + 2, uint16_t(header->snapshot_height));
	store_be32(bytes + 4, uint32_t(header->observer.position.x));
	store_be32(bytes + 8, uint32_t(header->observer.position.y));
	store_be16(bytes + 12, header->observer.yaw);
	store_be16(bytes + 16, uint16_t(header->encoding));
	store_be16(bytes + 18, uint16_t(header->unused_short));
	store_be32(bytes + 20, uint32_t(header->zoom_factor));
	for (int index = 0; index < SAVED_CONSOLE_LINE_COUNT; ++index)
	{
		uint8_t *line = bytes + SAVE_HEADER_LINES_OFFSET + index * SAVED_CONSOLE_LINE_RECORD_SIZE;
		store_be16(line, uint16_t(header->cached_console_text[index].owner_player_index));
		// Copies at most one byte less than the field, so the cleared last byte always ends the
		// string.
		strncpy(reinterpret_cast<char *>(line + 2), header->cached_console_text[index].string, SAVED_CONSOLE_LINE_SIZE - 1);
	}
	store_be16(bytes + SAVE_HEADER_COUNT_OFFSET, uint16_t(header->cached_console_line_count));
}

void decode_save_game_header(const uint8_t bytes[SAVE_GAME_HEADER_SIZE], save_game_header *header)
{
	memset(header, 0, sizeof(*header));
	header->snapshot_width = int16_t(load_be16(bytes + 0));
	header->snapshot_height = int16_t(load_be16(bytes + 2));
	header->observer.position.x = int32_t(load_be32(bytes + 4));
	header->observer.position.y = int32_t(load_be32(bytes + 8));
	header->observer.yaw = load_be16(bytes + 12);
	header->encoding = int16_t(load_be16(bytes + 16));
	header->unused_short = int16_t(load_be16(bytes + 18));
	header->zoom_factor = int32_t(load_be32(bytes + 20));
	for (int index = 0; index < SAVED_CONSOLE_LINE_COUNT; ++index)
	{
		const uint8_t *line = bytes + SAVE_HEADER_LINES_OFFSET + index * SAVED_CONSOLE_LINE_RECORD_SIZE;
		header->cached_console_text[index].owner_player_index = int16_t(load_be16(line));
		// Text from a file may lack a terminator, so the last byte is not taken from it but set to
		// zero.
		memcpy(header->cached_console_text[index].string, line + 2, SAVED_CONSOLE_LINE_SIZE - 1);
		header->cached_console_text[index].string[SAVED_CONSOLE_LINE_SIZE - 1] = 0;
	}
	// Stored as found; check_save_header is what tests its range.
	header->cached_console_line_count = int16_t(load_be16(bytes + SAVE_HEADER_COUNT_OFFSET));
}

// Encoding 3 takes 4 bytes a pixel, and any other value counts as 2.
int32_t save_game_snapshot_pixel_size(int16_t encoding)
{
	return encoding == 3 ? 4 : 2;
}

void encode_block_header(const recording_block_header *block, uint8_t bytes[RECORDING_BLOCK_HEADER_SIZE])
{
	store_be32(bytes, block->flags);
	store_be16(bytes + 4, uint16_t(block->size));
	store_be16(bytes + 6, uint16_t(block->command_count));
}

// Size and count are signed, so a stored 0xFFFF comes out as -1; this function accepts it and
// leaves the range to its callers.
void decode_block_header(const uint8_t bytes[RECORDING_BLOCK_HEADER_SIZE], recording_block_header *block)
{
	block->flags = load_be32(bytes);
	block->size = int16_t(load_be16(bytes + 4));
	block->command_count = int16_t(load_be16(bytes + 6));
}

// ---------------------------------------------------------------- the checked reader

namespace
{

// Each test builds on the ones before it: a length is known to be in range before the next start
// is worked out from it. The parts must touch exactly, with no gap or overlap.
bool check_layout(const recording_file_header &h, int32_t size, char *reason, size_t reason_size)
{
	if (h.type != _normal_recording_type && h.type != _saved_game_recording_type)
	{
		refuse(reason, reason_size, "its type is %d (0 a film, 1 a saved game)", int(h.type));
		return false;
	}
	if (h.snapshot_offset != RECORDING_FILE_HEADER_SIZE)
	{
		refuse(reason, reason_size, "its snapshot offset is %d, not %d", int(h.snapshot_offset), int(RECORDING_FILE_HEADER_SIZE));
		return false;
	}
	// A film has no snapshot at all, and a saved game has at least the save header. This also
	// rules out a negative length for the sums below.
	if (h.type == _normal_recording_type ? h.snapshot_length != 0 : h.snapshot_length < SAVE_GAME_HEADER_SIZE)
	{
		refuse(reason, reason_size, "its snapshot length %d does not suit a %s", int(h.snapshot_length),
			h.type == _normal_recording_type ? "film" : "saved game");
		return false;
	}
	// The sums are made in 64 bits, because a length near 2147483647 plus an offset would overflow
	// 32.
	const int64_t initializers = int64_t(h.snapshot_offset) + h.snapshot_length;
	if (h.monster_initializers_offset != initializers)
	{
		refuse(reason, reason_size, "its initializers start at %d, its snapshot ends at %lld", int(h.monster_initializers_offset),
			static_cast<long long>(initializers));
		return false;
	}
	// The sign needs its own test: -40 % 40 is 0, so a negative length could pass as whole
	// records.
	if (h.monster_initializers_length < 0 || h.monster_initializers_length % RECORDED_MONSTER_INITIALIZER_SIZE != 0 ||
		h.monster_initializers_length > MAXIMUM_RECORDED_MONSTER_INITIALIZERS * RECORDED_MONSTER_INITIALIZER_SIZE)
	{
		refuse(reason, reason_size, "its initializers take %d bytes (whole records of 40, at most 400 of them)", int(h.monster_initializers_length));
		return false;
	}
	const int64_t placement = initializers + h.monster_initializers_length;
	if (h.monster_placement_offset != placement || h.monster_placement_length < 0)
	{
		refuse(reason, reason_size, "its placement is %d bytes at %d, the initializers end at %lld", int(h.monster_placement_length),
			int(h.monster_placement_offset), static_cast<long long>(placement));
		return false;
	}
	const int64_t data = placement + h.monster_placement_length;
	if (h.data_offset != data)
	{
		refuse(reason, reason_size, "its data offset is %d, its lengths give %lld", int(h.data_offset), static_cast<long long>(data));
		return false;
	}
	// Blocks may start exactly at the end of the data; whether having none is acceptable is
	// settled in check_recording.
	if (data > size)
	{
		refuse(reason, reason_size, "its blocks start at %lld, past the end of its %d bytes", static_cast<long long>(data), int(size));
		return false;
	}
	if (h.recording_ending_time < 0)
	{
		refuse(reason, reason_size, "its ending time is %d", int(h.recording_ending_time));
		return false;
	}
	return true;
}

// Must run after check_layout, which has shown that the snapshot holds a whole save header and
// lies inside the data. Films pass without a look.
bool check_save_header(const uint8_t *data, const recording_file_header &h, recording_check *check, char *reason, size_t reason_size)
{
	if (h.type != _saved_game_recording_type) return true;
	decode_save_game_header(data + h.snapshot_offset, &check->save_header);
	check->has_save_header = true;
	const save_game_header &s = check->save_header;
	// The picture's sides are limited before they are multiplied. Zero is allowed and means a
	// picture of no bytes.
	if (s.snapshot_width < 0 || s.snapshot_height < 0 || s.snapshot_width > SAVE_GAME_SNAPSHOT_WIDTH || s.snapshot_height > SAVE_GAME_SNAPSHOT_HEIGHT)
	{
		refuse(reason, reason_size, "its picture is %d x %d (at most %d x %d)", int(s.snapshot_width), int(s.snapshot_height),
			int(SAVE_GAME_SNAPSHOT_WIDTH), int(SAVE_GAME_SNAPSHOT_HEIGHT));
		return false;
	}
	// A picture of 100 x 50 takes 20000 bytes in encoding 3 and 10000 in any other. The snapshot
	// must be exactly that plus the header.
	const int32_t picture = int32_t(s.snapshot_width) * s.snapshot_height * save_game_snapshot_pixel_size(s.encoding);
	if (h.snapshot_length != SAVE_GAME_HEADER_SIZE + picture)
	{
		refuse(reason, reason_size, "its snapshot length %d does not hold its %d x %d picture (%d bytes)", int(h.snapshot_length),
			int(s.snapshot_width), int(s.snapshot_height), int(SAVE_GAME_HEADER_SIZE + picture));
		return false;
	}
	if (s.cached_console_line_count < 0 || s.cached_console_line_count > SAVED_CONSOLE_LINE_COUNT)
	{
		refuse(reason, reason_size, "it keeps %d console lines (at most %d)", int(s.cached_console_line_count), int(SAVED_CONSOLE_LINE_COUNT));
		return false;
	}
	return true;
}

// The commands of one block; false with the reason.
bool check_block_commands(const uint8_t *commands, const recording_block_header &block, int32_t block_index, recording_check *check,
	char *reason, size_t reason_size)
{
	// Walks the block by each command's own size. The first and last tick and the verb counts
	// gather in check across blocks, and are already changed when a later command is refused.
	const int16_t player_count = check->header.game.player_count;
	int32_t offset = 0, count = 0;
	while (offset < block.size)
	{
		// Makes sure the header's fields, up to the 4-byte tick at offset 4, can be read.
		if (block.size - offset < COMMAND_HEADER_SIZE)
		{
			refuse(reason, reason_size, "block %d ends in %d bytes that are no command", int(block_index), int(block.size - offset));
			return false;
		}
		const uint8_t *command = commands + offset;
		const int16_t size = int16_t(load_be16(command));
		const int8_t verb = int8_t(command[2]);
		const int8_t player = int8_t(command[3]);
		const int32_t time = int32_t(load_be32(command + 4));
		// Without a minimum size, a command of 0 bytes would keep the loop in place for good.
		if (size < COMMAND_HEADER_SIZE)
		{
			refuse(reason, reason_size, "block %d holds a command of %d bytes (at least %d)", int(block_index), int(size), int(COMMAND_HEADER_SIZE));
			return false;
		}
		// Because no command may cross the end of the block, the walk can only stop exactly at
		// block.size.
		if (size > block.size - offset)
		{
			refuse(reason, reason_size, "block %d holds a command of %d bytes where %d remain of its %d", int(block_index), int(size),
				int(block.size - offset), int(block.size));
			return false;
		}
		// The verb is a signed byte, so 128 to 255 read as negative and are refused too. That
		// keeps the index into verb_counts between 1 and 127.
		if (verb < 1)
		{
			refuse(reason, reason_size, "block %d holds a command of verb %d (1 to 127)", int(block_index), int(verb));
			return false;
		}
		// The byte 255 reads as -1 and is allowed without being a player. With four players, 0 to
		// 3 and 255 pass.
		if (player != -1 && (player < 0 || player >= player_count))
		{
			refuse(reason, reason_size, "block %d holds a command of player %d (below %d, or 255)", int(block_index), int(uint8_t(player)),
				int(player_count));
			return false;
		}
		// The last tick is kept from block to block, so the order holds over the whole recording.
		// Equal ticks are fine: 5, 5, 9 passes, and an 8 after the 9 does not.
		if (time < 0 || (check->last_tick != NONE && time < check->last_tick))
		{
			refuse(reason, reason_size, "block %d holds a command of tick %d after one of tick %d", int(block_index), int(time),
				int(check->last_tick));
			return false;
		}
		if (check->first_tick == NONE) check->first_tick = time;
		check->last_tick = time;
		check->verb_counts[verb] += 1;
		offset += size;
		count += 1;
	}
	// The block's stated count must agree with the walk; only then is it added to the total.
	if (count != block.command_count)
	{
		refuse(reason, reason_size, "block %d says %d commands and holds %d", int(block_index), int(block.command_count), int(count));
		return false;
	}
	check->command_count += count;
	return true;
}

} // namespace

// Runs from the outside in: header, layout, save header, then block by block. The first failure
// ends it with a reason, and check keeps what was found up to there.
bool check_recording(const uint8_t *data, int32_t size, recording_check *check, char *reason, size_t reason_size)
{
	memset(check, 0, sizeof(*check));
	// NONE means no command seen yet; 0 would not do, since it is a valid tick.
	check->first_tick = check->last_tick = NONE;
	if (reason && reason_size) reason[0] = 0;
	if (!data || size < RECORDING_FILE_HEADER_SIZE)
	{
		refuse(reason, reason_size, "it holds %d bytes, less than its %d-byte header", int(data ? size : 0), int(RECORDING_FILE_HEADER_SIZE));
		return false;
	}
	recording_file_header &h = check->header;
	// The order matters: the layout needs the decoded header, and the save header is read at an
	// offset the layout check has confirmed.
	if (!decode_recording_header(data, &h, reason, reason_size)) return false;
	if (!check_layout(h, size, reason, reason_size)) return false;
	if (!check_save_header(data, h, check, reason, reason_size)) return false;

	// An ending time of 0 marks a recording that was not closed. Only then may the last block be
	// cut or the last-block flag be missing.
	const bool unfinished = h.recording_ending_time == 0;
	int32_t offset = h.data_offset;
	// Moves only past blocks that have been fully checked, so it marks where reading may stop.
	check->blocks_end = offset;
	while (offset < size)
	{
		// Nothing may follow the block flagged as last, not even in an unfinished recording.
		if (check->finished)
		{
			refuse(reason, reason_size, "%d bytes follow its last block", int(size - offset));
			return false;
		}
		const int32_t left = size - offset;
		// Zeroed, because with fewer bytes left than a block header nothing is decoded into it,
		// yet its size is looked at below.
		recording_block_header block = {};
		if (left >= RECORDING_BLOCK_HEADER_SIZE) decode_block_header(data + offset, &block);
		// Comes before the test for a cut block, so a size out of range is refused even in an
		// unfinished recording and not taken for a cut.
		if (left >= RECORDING_BLOCK_HEADER_SIZE && (block.size < 0 || block.size > RECORDING_BUFFER_SIZE))
		{
			refuse(reason, reason_size, "block %d at %d says %d bytes of commands (0 to %d)", int(check->block_count), int(offset),
				int(block.size), int(RECORDING_BUFFER_SIZE));
			return false;
		}
		// The header test comes first, which keeps the subtraction from going negative. A block
		// that says 120 bytes with 100 left after its header counts as cut.
		if (left < RECORDING_BLOCK_HEADER_SIZE || left - RECORDING_BLOCK_HEADER_SIZE < block.size)
		{
			if (!unfinished)
			{
				refuse(reason, reason_size, "block %d at %d runs past the end of the file", int(check->block_count), int(offset));
				return false;
			}
			// A recording cut short (a crash, a kill): the partial block goes.
			check->partial_block_dropped = true;
			// Leaves blocks_end at the end of the last whole block, so the cut bytes stay outside
			// it.
			break;
		}
		// Any flag bit other than the last-block one is refused.
		if (block.flags & ~_block_header_last_flag)
		{
			refuse(reason, reason_size, "block %d has the flags 0x%x", int(check->block_count), unsigned(block.flags));
			return false;
		}
		if (block.command_count < 0)
		{
			refuse(reason, reason_size, "block %d says %d commands", int(check->block_count), int(block.command_count));
			return false;
		}
		// The whole block is known to lie inside the data by now, so its commands can be read
		// without further tests against the file's size.
		if (!check_block_commands(data + offset + RECORDING_BLOCK_HEADER_SIZE, block, check->block_count, check, reason, reason_size)) return false;
		// Even a block without commands moves the offset by its header, so the loop comes to an
		// end.
		offset += RECORDING_BLOCK_HEADER_SIZE + block.size;
		check->blocks_end = offset;
		check->block_count += 1;
		if (block.flags & _block_header_last_flag) check->finished = true;
	}
	if (!check->finished && !unfinished)
	{
		refuse(reason, reason_size, "it ends at tick %d but has no last block", int(h.recording_ending_time));
		return false;
	}
	// Applies to films only. Ending on the last command's tick is fine. A film with its last block
	// but an ending time of 0 is refused here if any command comes after tick 0.
	if (check->finished && h.type == _normal_recording_type && check->last_tick != NONE && h.recording_ending_time < check->last_tick)
	{
		refuse(reason, reason_size, "it ends at tick %d, before its last command at tick %d", int(h.recording_ending_time), int(check->last_tick));
		return false;
	}
	return true;
}

// Steps through the blocks: *offset starts at the header's data_offset, and blocks_end is the one
// check_recording found. On true *offset has moved to the next block. *commands points into data,
// so it lasts only as long as that buffer.
bool next_recording_block(const uint8_t *data, int32_t blocks_end, int32_t *offset, recording_block_header *block, const uint8_t **commands)
{
	if (*offset < 0 || blocks_end - *offset < RECORDING_BLOCK_HEADER_SIZE) return false;
	decode_block_header(data + *offset, block);
	// On false *offset is not moved, though *block may already hold the header that was refused.
	if (block->size < 0 || block->size > blocks_end - *offset - RECORDING_BLOCK_HEADER_SIZE) return false;
	*commands = data + *offset + RECORDING_BLOCK_HEADER_SIZE;
	*offset += RECORDING_BLOCK_HEADER_SIZE + block->size;
	return true;
}

// ---------------------------------------------------------------- recordings as tags

bool read_recording_header(int32_t tag_index, recording_file_header *header)
{
	// The reason goes no further than the error posted by read_header_bytes; callers of this
	// function see only true or false.
	char reason[RECORDING_REASON_SIZE];
	return read_header_bytes(tag_index, header, reason, sizeof(reason));
}

bool film_valid_replay_or_save_version(int32_t tag_index)
{
	if (tag_index == NONE) return false;
	const tag group = tag_file_get_header_group(tag_index);
	// The tests on the tag's own header come first, so the recording itself is read only for a tag
	// of the right group and version.
	if (group != RECORDING_GROUP_TAG && group != SAVE_GAME_GROUP_TAG) return false;
	if (tag_file_get_header_version(tag_index) > RECORDING_VERSION) return false;
	recording_file_header header;
	return read_recording_header(tag_index, &header);
}

// On success the caller owns the pixels and must release them with dispose_pointer. Callers should
// go by the pointer: width and height are set once the save header is read, and keep their values
// if a later step fails.
void *film_read_save_game_snapshot(int32_t tag_index, int16_t *width, int16_t *height, int16_t *encoding)
{
	if (width) *width = 0;
	if (height) *height = 0;
	if (tag_index == NONE) return nullptr;
	recording_file_header header;
	if (!read_recording_header(tag_index, &header)) return nullptr;
	if (header.type != _saved_game_recording_type) log_message(VAEL_HERE, "assert: %s", "recording_header.type==_saved_game_recording_type");
	uint8_t bytes[SAVE_GAME_HEADER_SIZE];
	// check_layout has not run on this path, so the offset and length are tested here before they
	// are used.
	if (header.snapshot_offset < 0 || header.snapshot_length < SAVE_GAME_HEADER_SIZE ||
		!tag_file_read(tag_index, header.snapshot_offset, SAVE_GAME_HEADER_SIZE, bytes))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read save game header");
		return nullptr;
	}
	save_game_header save;
	decode_save_game_header(bytes, &save);
	if (width) *width = save.snapshot_width;
	if (height) *height = save.snapshot_height;
	// A saved game without a picture gives null but posts no error.
	if (save.snapshot_width <= 0 || save.snapshot_height <= 0) return nullptr;
	// The limit comes before the multiplication that gives the buffer's size.
	if (save.snapshot_width > SAVE_GAME_SNAPSHOT_WIDTH || save.snapshot_height > SAVE_GAME_SNAPSHOT_HEIGHT)
	{
		error_message(_error_file_system_read, VAEL_HERE, "unable to read the snapshot from the save game file");
		return nullptr;
	}
	if (encoding) *encoding = save.encoding;
	const int32_t pixel_size = save_game_snapshot_pixel_size(save.encoding);
	const int32_t size = int32_t(save.snapshot_width) * save.snapshot_height * pixel_size;
	uint8_t *pixels = static_cast<uint8_t *>(new_pointer(size_t(size)));
	if (!pixels)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "Unable to allocate buffer for snapshot");
		return nullptr;
	}
	// The picture must fit inside the snapshot part. Bytes left over are accepted here, whereas
	// check_save_header wants an exact match.
	if (int64_t(SAVE_GAME_HEADER_SIZE) + size > header.snapshot_length ||
		!tag_file_read(tag_index, header.snapshot_offset + SAVE_GAME_HEADER_SIZE, size, pixels))
	{
		error_message(_error_file_system_read, VAEL_HERE, "unable to read the snapshot from the save game file");
		dispose_pointer(pixels);
		return nullptr;
	}
	// Pixels are stored big-endian like the header fields. The count is in pixels, not bytes:
	// 20000 bytes at 4 a pixel are 5000 swaps.
	byte_swap_memory("snapshot", pixels, size / pixel_size, pixel_size == 4 ? _4byte : _2byte);
	return pixels;
}

// Loads the whole recording and returns it only if check_recording passes. The caller owns the
// buffer and releases it with dispose_pointer; on failure the answer is null and *size stays 0.
uint8_t *read_checked_recording(int32_t tag_index, int32_t *size, recording_check *check)
{
	*size = 0;
	const int32_t length = tag_file_get_header_data_size(tag_index);
	if (length < RECORDING_FILE_HEADER_SIZE)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read the header for recording '%s'", tag_file_name_get(tag_index));
		return nullptr;
	}
	uint8_t *data = static_cast<uint8_t *>(new_pointer(size_t(length)));
	if (!data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for recording '%s'", int(length), tag_file_name_get(tag_index));
		return nullptr;
	}
	if (!tag_file_read(tag_index, 0, length, data))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read the header for recording '%s'", tag_file_name_get(tag_index));
		dispose_pointer(data);
		return nullptr;
	}
	char reason[RECORDING_REASON_SIZE];
	if (!check_recording(data, length, check, reason, sizeof(reason)))
	{
		// The length was tested above, so check_recording got as far as decoding the header and
		// the version is the file's own.
		if (check->header.version > RECORDING_VERSION)
			error_message(_error_file_system_read, VAEL_HERE, "recording '%s' is too new. (%d <= %d)", tag_file_name_get(tag_index),
				int(check->header.version), int(RECORDING_VERSION));
		else
			error_message(_error_data_corrupted, VAEL_HERE, "recording '%s' is damaged: %s", tag_file_name_get(tag_index), reason);
		dispose_pointer(data);
		return nullptr;
	}
	// A dropped block is only logged. The returned size still counts its bytes, so blocks must be
	// walked up to check->blocks_end and not to *size.
	if (check->partial_block_dropped)
		log_message(VAEL_HERE, "recording '%s' was never finished: its cut last block (%d bytes) is dropped", tag_file_name_get(tag_index),
			int(length - check->blocks_end));
	*size = length;
	return data;
}

// Needs just the header, since the plugin data is part of the game parameters; the blocks are not
// checked. NONE is returned when the header cannot be read or decoded.
int32_t film_recording_missing_plugins(int32_t tag_index, missing_plugin_info *missing, int32_t maximum)
{
	recording_file_header header;
	if (!read_recording_header(tag_index, &header)) return NONE;
	return tag_file_plugins_decode_missing(header.game.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE, missing, maximum);
}
