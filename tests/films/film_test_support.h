// Films built byte by byte for the film tests and the fuzzer's seeds: a
// header from the game's writer over a two-player game, and blocks of
// commands with any size, verb, player and tick.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "film_format.h"
#include "new_game.h"

struct test_command
{
	int32_t time;
	int8_t verb = 3;
	int8_t player = 0;
	int16_t size = 12; // at least 8; the payload is filled with its verb
};

struct test_block
{
	uint32_t flags = 0;
	std::vector<test_command> commands;
};

struct test_film
{
	int16_t type = _normal_recording_type;
	int32_t ending_time = 0;
	int32_t initializer_records = 0;
	int16_t picture_encoding = 3; // saved games
	std::vector<test_block> blocks;
};

inline new_game_data test_game_record(void)
{
	new_game_data data = {};
	get_default_new_game_data(&data, _game_type_local, make_tag("dskm"));
	new_game_add_two_local_players(&data);
	return data;
}

inline void append_test_block(std::vector<uint8_t> &bytes, const test_block &block)
{
	std::vector<uint8_t> commands;
	for (const test_command &command : block.commands)
	{
		const size_t at = commands.size();
		commands.resize(at + size_t(command.size < 8 ? 8 : command.size), uint8_t(command.verb));
		store_be16(commands.data() + at, uint16_t(command.size));
		commands[at + 2] = uint8_t(command.verb);
		commands[at + 3] = uint8_t(command.player);
		store_be32(commands.data() + at + 4, uint32_t(command.time));
	}
	uint8_t header[RECORDING_BLOCK_HEADER_SIZE];
	const recording_block_header record = {block.flags, int16_t(commands.size()), int16_t(block.commands.size())};
	encode_block_header(&record, header);
	bytes.insert(bytes.end(), header, header + sizeof(header));
	bytes.insert(bytes.end(), commands.begin(), commands.end());
}

// The tag's data of the film (no 64-byte tag header).
inline std::vector<uint8_t> build_test_film(const test_film &film)
{
	const new_game_data game = test_game_record();
	const bool saved = film.type == _saved_game_recording_type;
	const int32_t picture = saved ? SAVE_GAME_SNAPSHOT_WIDTH * SAVE_GAME_SNAPSHOT_HEIGHT * save_game_snapshot_pixel_size(film.picture_encoding) : 0;
	const int32_t snapshot = saved ? SAVE_GAME_HEADER_SIZE + picture : 0;
	recording_file_header header;
	build_recording_header(&header, film.type, &game, film.ending_time, film.initializer_records * RECORDED_MONSTER_INITIALIZER_SIZE, 0, snapshot);
	std::vector<uint8_t> bytes(size_t(header.data_offset), 0);
	encode_recording_header(&header, bytes.data());
	if (saved)
	{
		save_game_header save = {};
		save.snapshot_width = SAVE_GAME_SNAPSHOT_WIDTH;
		save.snapshot_height = SAVE_GAME_SNAPSHOT_HEIGHT;
		save.encoding = film.picture_encoding;
		save.cached_console_line_count = 1;
		strcpy(save.cached_console_text[0].string, "a line");
		encode_save_game_header(&save, bytes.data() + header.snapshot_offset);
	}
	for (const test_block &block : film.blocks) append_test_block(bytes, block);
	return bytes;
}
