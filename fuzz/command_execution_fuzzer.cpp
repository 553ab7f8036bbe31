// Commands arrive from peers and films: any commands, of any verb, player
// and payload, queued incoming and executed at their ticks on a started map
// (the demo skirmish, with its units and two players) must stay inside the
// commands and the units and never hang.
//
//   input: pregame (1), version (1), then commands: size (2), verb (1),
//          player (1), tick step (1), payload bytes (size - 8)
//
// The map is started once; the incoming ring is emptied for each input. The
// units, players and slots the commands change carry over from input to
// input, which lets the fuzzer build up states as a long game would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_execution.h"
#include "command_stream.h"
#include "errors.h"
#include "fuzz_demo_map.h"
#include "fuzz_support.h"
#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "players.h"
#include "plugins.h"
#include "tag_files.h"
#include "units_registration.h"

namespace {

const int16_t versions[] = {1300, 1301, 1600, 1601, 1700, 1701, 1716, 1800};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	if (!fuzz_start_demo_skirmish("command_execution_fuzzer", VAEL_GAME_DIR,
			_game_option_allow_alliances_flag | _game_option_allow_unit_trading_flag))
		abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_script in = {data, size, 0};
	dispose_commands_from_old_map();
	initialize_commands_for_new_map();
	game->flags &= ~uint32_t(_game_is_out_of_sync_flag);
	game->time_state = (in.u8() & 1) ? _game_time_pregame : _game_time_no_countdown;
	game_play_version = versions[in.u8() % (sizeof(versions) / sizeof(versions[0]))];

	int32_t time = game->game_time;
	const int32_t first = time;
	while (!in.done())
	{
		// The command as the network delivers it: header in machine order,
		// payload big-endian; its bytes are all the fuzzer's.
		command_buffer command;
		const uint16_t claimed = in.u16();
		const size_t length = claimed < COMMAND_HEADER_SIZE ? COMMAND_HEADER_SIZE : claimed > MAXIMUM_COMMAND_SIZE ? MAXIMUM_COMMAND_SIZE : claimed;
		command.header.size = int16_t(claimed);
		command.header.verb = int8_t(in.u8() % 24); // a few beyond the verbs
		const uint8_t player = in.u8() % 5;
		command.header.player_index = int8_t(player == 4 ? NONE : player); // the two players, two beyond, none
		time += in.u8() % 3;
		command.header.time = time;
		for (size_t index = COMMAND_HEADER_SIZE; index < length; ++index) command.bytes[index] = in.u8();
		// A short input leaves the tail zero, as a command always has every byte.
		if (!queue_incoming_command(&command.header)) break;
	}
	for (int32_t tick = first; tick <= time; ++tick) execute_monster_commands(tick);
	game->game_time = time + 1;
	return 0;
}
