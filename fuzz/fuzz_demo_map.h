// The demo skirmish started for a fuzzer, in a copy of the game folder.
#pragma once

#include <cstdint>

// Works in /tmp/<name>_XXXXXX with the tags and plugins of `game`, starts the
// world and the units, and the demo skirmish for two human players on two
// teams (the first this machine's) with the game options `option_flags`.
bool fuzz_start_demo_skirmish(const char *name, const char *game, uint32_t option_flags);
