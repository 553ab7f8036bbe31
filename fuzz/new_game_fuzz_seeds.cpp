// Writes seeds for the new-game fuzzer: the default records of each game
// type with a few players.
#include <cstdio>
#include <cstring>
#include <string>

#include "new_game.h"

// Takes the output folder as the first argument. The folder must already exist, since fopen
// creates none; a missing argument or a file that won't open ends the run with 1.
int main(int argument_count, char **arguments)
{
	if (argument_count < 2) return 1;
	for (int16_t type = 0; type < NUMBER_OF_GAME_TYPES; ++type)
	{
		new_game_data data;
		memset(&data, 0, sizeof(data));
		get_default_new_game_data(&data, type, make_tag("mesh"));
		// Types 0, 1 and 2 get 0, 1 and 2 players, then type 3 starts again at 0. The local player
		// is the last one, or -1 with none.
		data.player_count = int16_t(type % 3);
		data.local_player_index = int16_t(data.player_count - 1);
		for (int16_t index = 0; index < data.player_count; ++index)
		{
			data.players[index].type = int16_t(index % 2);
			data.players[index].build_number = int16_t(300 + 100 * index);
			snprintf(data.players[index].appearance.name, sizeof(data.players[index].appearance.name), "player %d", index);
		}
		uint8_t bytes[NEW_GAME_DATA_SIZE];
		encode_new_game_data(&data, bytes);
		const std::string path = std::string(arguments[1]) + "/seed" + std::to_string(type);
		FILE *file = fopen(path.c_str(), "wb");
		if (!file) return 1;
		fwrite(bytes, 1, sizeof(bytes), file);
		fclose(file);
	}
	return 0;
}
