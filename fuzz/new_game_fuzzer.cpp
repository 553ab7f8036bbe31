// New-game records arrive from peers, films and saved games: decoding any
// bytes must stay inside them, and a record the decoder accepts must be one
// a map can start from and must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "new_game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> bytes(data, data + size);
	new_game_data record;
	char error[NEW_GAME_ERROR_SIZE];
	memset(error, 0, sizeof(error));
	if (!decode_new_game_data(bytes.data(), bytes.size(), &record, error))
	{
		if (error[0] == 0 || strnlen(error, sizeof(error)) >= sizeof(error)) __builtin_trap();
		return 0;
	}
	if (record.player_count < 0 || record.player_count > MAXIMUM_PLAYERS_PER_MAP) __builtin_trap();
	if (record.local_player_index < -1 || record.local_player_index >= record.player_count) __builtin_trap();
	if (record.parameters.type < 0 || record.parameters.type >= NUMBER_OF_GAME_TYPES) __builtin_trap();
	if (record.parameters.difficulty_level < 0 || record.parameters.difficulty_level >= NUMBER_OF_DIFFICULTY_LEVELS) __builtin_trap();

	std::vector<uint8_t> again(NEW_GAME_DATA_SIZE);
	encode_new_game_data(&record, again.data());
	if (again != bytes) __builtin_trap();

	const int16_t version = compute_game_play_version(&record.parameters, compute_minimum_build_number(&record));
	if (version < 1300 || version > 1800 || !game_play_version_to_string(version)[0]) __builtin_trap();
	return 0;
}
