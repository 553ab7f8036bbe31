// Veteran lists arrive from the network host and from films: any bytes, of
// any size, imported on a started map (the demo skirmish) must leave a list
// of at most 400 records with terminated names, survive being exported and
// imported again unchanged, and serve the units, the cooperative owner, the
// end of the game and the post-game report without reading past anything.
//
//   input: options (1: bit 0 veterans allowed, bit 1 a version before the
//          loaded-tag rule, bit 2 the cooperative owner), then the list's
//          bytes as sent (any length)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_demo_map.h"
#include "fuzz_support.h"
#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "plugins.h"
#include "post_game_report.h"
#include "tag_files.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "veterans.h"

namespace {

void check_list(void)
{
	int16_t count = 0;
	const monster_initializer *list = get_monster_initializers(&count);
	if (count < 0 || count > MAXIMUM_MONSTER_INITIALIZERS_PER_MAP) abort();
	for (int16_t index = 0; index < count; ++index)
	{
		if (!memchr(list[index].name, 0, sizeof(list[index].name))) abort();
	}
}

std::vector<uint8_t> exported(void)
{
	int32_t size = 0;
	export_monster_initializers(nullptr, &size);
	std::vector<uint8_t> bytes(static_cast<size_t>(size));
	export_monster_initializers(bytes.data(), &size);
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	if (!fuzz_start_demo_skirmish("veterans_fuzzer", VAEL_GAME_DIR, 0)) abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) return 0;
	const uint8_t options = data[0];
	const uint8_t *list = data + 1;
	const int32_t list_size = int32_t(size - 1 > 64 * 1024 ? 64 * 1024 : size - 1);
	game->option_flags = (options & 1) ? (game->option_flags | _game_option_allow_veterans_flag) : (game->option_flags & ~uint32_t(_game_option_allow_veterans_flag));
	game_play_version = (options & 2) ? 1720 : 1800;

	const bool whole = list_size % MONSTER_INITIALIZER_SIZE == 0;
	if (import_monster_initializers(list, list_size) != whole) abort();
	check_list();

	// What goes out comes back the same (every record unused).
	const std::vector<uint8_t> first = exported();
	if (!import_monster_initializers(first.data(), int32_t(first.size()))) abort();
	if (exported() != first) abort();

	if (options & 4) adjust_monster_initializers_for_coop(get_new_game_data()->player_count, get_new_game_data()->players, COOPERATIVE_VETERANS_MAXIMUM);
	check_list();
	for (int16_t unit_type = 0; unit_type < get_unit_definition_count(); ++unit_type)
	{
		if (!get_unit_definition(unit_type)) continue;
		while (get_monster_initializer(unit_type)) {}
	}
	game->endgame_state = _endgame_successful_victory;
	encode_postgame_report();
	build_monster_initializers();
	check_list();
	return 0;
}
