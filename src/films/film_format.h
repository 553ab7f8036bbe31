// film_format: the bytes of films and saved games, their writer and their
// checked reader.
//
// A film (group 'reco') or saved game (group 'save') is one local tag of
// version 3; every offset below counts from the start of the tag's data.
// Layout, with no gaps:
//
//     0                              the 2600-byte file header
//     snapshot_offset (2600)         saved games: the 2608-byte saved-game
//                                    header, then the 160 x 120 picture
//                                    (films: nothing)
//     monster_initializers_offset    the veterans, 40 bytes each (at most 400)
//     monster_placement_offset       always empty here, never read
//     data_offset .. the end         command blocks
//
// A block is an 8-byte header (flags, bit 0 the last block; the size of its
// commands, 0 to 2048; their count) and whole commands back to back, each
// with its 8-byte header big-endian. All values are big-endian and every
// record is encoded and decoded field by field.
//
// Reading never trusts the file. check_recording checks a whole film before
// anything of it is used: the header's offsets and lengths against each
// other and the file, the initializers (whole records, at most 400), at most
// 16 players; per block its size and flags, commands of at least 8 bytes
// filling the block exactly, the count, verbs 1 to 127, a player index
// below the player count or 255, ticks that never go back; one last block
// with nothing after it and an ending time not before its last command
// (films; a saved game may carry commands stamped after its tick, which a
// restore drops). A film whose recording never finished (ending time 0, no
// last block, a crash or a kill) may end in a partial block, which is
// dropped. Anything else is refused with its reason, never played half.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "new_game.h"
#include "observer.h"

constexpr tag RECORDING_GROUP_TAG = make_tag("reco");
constexpr tag SAVE_GAME_GROUP_TAG = make_tag("save");

enum
{
	RECORDING_VERSION = 3,
	RECORDING_FILE_HEADER_SIZE = 2600,
	SAVE_GAME_HEADER_SIZE = 2608,
	RECORDING_BLOCK_HEADER_SIZE = 8,
	RECORDING_BUFFER_SIZE = 2048,
	SAVE_GAME_SNAPSHOT_WIDTH = 160,
	SAVE_GAME_SNAPSHOT_HEIGHT = 120,
	MAXIMUM_RECORDED_MONSTER_INITIALIZERS = 400,
	RECORDED_MONSTER_INITIALIZER_SIZE = 40,
	SAVED_CONSOLE_LINE_COUNT = 10,
	SAVED_CONSOLE_LINE_SIZE = 256, // the string with its terminator
	RECORDING_REASON_SIZE = 160,
	RECORDING_VERB_COUNT = 128
};

enum : int16_t
{
	_normal_recording_type = 0,
	_saved_game_recording_type = 1
};

enum : uint32_t
{
	_block_header_last_bit = 0,
	_block_header_last_flag = 1u << _block_header_last_bit
};

// The file header (machine order).
struct recording_file_header
{
	int16_t version;
	int16_t type;
	int32_t data_offset;
	int32_t recording_ending_time;
	int32_t snapshot_offset;
	int32_t snapshot_length;
	int32_t monster_initializers_offset;
	int32_t monster_initializers_length;
	int32_t monster_placement_offset;
	int32_t monster_placement_length;
	new_game_data game;
	uint32_t public_tags_checksum; // 0, never read
	uint32_t private_tags_checksum; // 0, never read
};

struct recording_block_header
{
	uint32_t flags;
	int16_t size;
	int16_t command_count;
};

struct saved_console_line
{
	int16_t owner_player_index; // -1 for the system
	char string[SAVED_CONSOLE_LINE_SIZE];
};

// The saved-game header (machine order).
struct save_game_header
{
	int16_t snapshot_width, snapshot_height;
	observer_location observer;
	int16_t encoding; // 3: 4 bytes a pixel, any other 2
	int16_t unused_short;
	int32_t zoom_factor; // 16.16
	saved_console_line cached_console_text[SAVED_CONSOLE_LINE_COUNT];
	int16_t cached_console_line_count;
	int16_t pad;
};

// ---------------------------------------------------------------- records

// A header from zero: version 3, the type, the ending time, the offsets and
// data_offset from the three lengths, a copy of `data` with the players past
// its count zeroed (a count above 16 is logged and only 16 are copied).
void build_recording_header(recording_file_header *header, int16_t type, const new_game_data *data, int32_t ending_time,
	int32_t monster_initializers_length, int32_t monster_placement_length, int32_t snapshot_length);
void encode_recording_header(const recording_file_header *header, uint8_t bytes[RECORDING_FILE_HEADER_SIZE]);
// False with the reason for a version above 3 or a game record that cannot
// be played (the offsets are checked by check_recording).
bool decode_recording_header(const uint8_t bytes[RECORDING_FILE_HEADER_SIZE], recording_file_header *header, char *reason, size_t reason_size);

void encode_save_game_header(const save_game_header *header, uint8_t bytes[SAVE_GAME_HEADER_SIZE]);
// Every line comes out terminated.
void decode_save_game_header(const uint8_t bytes[SAVE_GAME_HEADER_SIZE], save_game_header *header);
// Bytes of one pixel of a picture in that encoding.
int32_t save_game_snapshot_pixel_size(int16_t encoding);

void encode_block_header(const recording_block_header *block, uint8_t bytes[RECORDING_BLOCK_HEADER_SIZE]);
void decode_block_header(const uint8_t bytes[RECORDING_BLOCK_HEADER_SIZE], recording_block_header *block);

// ---------------------------------------------------------------- the checked reader

struct recording_check
{
	recording_file_header header;
	bool has_save_header;
	save_game_header save_header;
	int32_t block_count; // whole blocks
	int32_t command_count;
	int32_t first_tick, last_tick; // NONE without commands
	int32_t blocks_end; // the offset past the last whole block
	bool finished; // ends with a last block
	bool partial_block_dropped; // an unfinished film's cut last block
	int32_t verb_counts[RECORDING_VERB_COUNT];
};

// Checks the whole data of a film or saved game (`size` bytes); false with
// the reason (at most reason_size bytes) when it is refused.
bool check_recording(const uint8_t *data, int32_t size, recording_check *check, char *reason, size_t reason_size);

// The block at *offset of a checked film: its header and its commands; the
// offset moves past it. False at the end of the whole blocks.
bool next_recording_block(const uint8_t *data, int32_t blocks_end, int32_t *offset, recording_block_header *block, const uint8_t **commands);

// ---------------------------------------------------------------- recordings as tags

// Reads and decodes the 2600-byte header of the tag; false after the error
// (file-system read: "couldn't read the header for recording '%s'" or
// "recording '%s' is too new. (%d <= %d)").
bool read_recording_header(int32_t tag_index, recording_file_header *header);
// The filter of every list of films and saved games: a 'reco' or 'save' tag
// of tag version 3 at most whose header reads with a version of 3 at most.
bool film_valid_replay_or_save_version(int32_t tag_index);
// A saved game's picture: the pixels in machine order (from new_pointer,
// the caller disposes them) with its size and encoding; none when the tag
// is none, a read fails or the size is 0.
void *film_read_save_game_snapshot(int32_t tag_index, int16_t *width, int16_t *height, int16_t *encoding);
// The whole data of the tag, checked: a block from new_pointer (the caller
// disposes it), its size and the check; none after the error (data
// corrupted: "recording '%s' is damaged: %s", or the read's error).
uint8_t *read_checked_recording(int32_t tag_index, int32_t *size, recording_check *check);
// The plugins the recorded game needs that are not installed (at most
// `maximum`), or -1 when its header does not read.
int32_t film_recording_missing_plugins(int32_t tag_index, struct missing_plugin_info *missing, int32_t maximum);
