// overhead_map: see overhead_map.h.
#include "overhead_map.h"

namespace
{

struct overhead_map_globals_data
{
	bool visible;
	bool sketch_mode;
};

overhead_map_globals_data overhead_map_globals = {false, false};

} // namespace

void shell_initialize_overhead_map_for_new_game(void)
{
	overhead_map_globals = {false, false};
}

void set_overhead_map_visibility(bool visible)
{
	overhead_map_globals.visible = visible;
}

void change_sketch_mode(bool on)
{
	overhead_map_globals.sketch_mode = on;
}

void erase_local_sketch_points(void) {}

bool shell_get_overhead_map_state(void)
{
	return overhead_map_globals.visible;
}

bool overhead_map_sketch_mode(void)
{
	return overhead_map_globals.sketch_mode;
}
