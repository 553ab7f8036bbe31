// local_sprites: the interface's marker sprites (see the header).
#include "local_sprites.h"

#include "services_renderer.h"

// The list lives for a map.
struct local_sprite_globals
{
	int16_t count;
	int32_t fade_out_start_time; // local time, -1 none
	local_sprite_data sprites[MAXIMUM_LOCAL_SPRITES];
};

// A start time of -1 means no fade is running, so the list begins empty and fully drawable.
static local_sprite_globals local_sprite_globals = {0, -1, {}};

// The world's local time, read by the delayed removal.
static local_time_proc local_sprite_clock = nullptr;

void set_local_sprite_clock(local_time_proc clock)
{
	local_sprite_clock = clock;
}

static int32_t local_time_now(void)
{
	return local_sprite_clock ? local_sprite_clock() : 0;
}

void initialize_local_sprites(void)
{
	initialize_local_sprites_for_new_map();
}

void initialize_local_sprites_for_new_map(void)
{
	local_sprite_globals.count = 0;
	local_sprite_globals.fade_out_start_time = -1;
}

void renderer_new_local_sprite(const world_location3d *location, int16_t collection_index, int16_t sequence_index)
{
	auto &globals = local_sprite_globals;
	// Adding during a fade resets the count and the start time together; with the old start time
	// left in place, the new sprite would vanish with the old ones.
	if (globals.fade_out_start_time != -1) initialize_local_sprites_for_new_map();
	// A full list silently drops the new sprite.
	if (globals.count >= MAXIMUM_LOCAL_SPRITES) return;
	globals.sprites[globals.count++] = {collection_index, sequence_index, *location};
}

void renderer_remove_local_sprites(int16_t mode)
{
	auto &globals = local_sprite_globals;
	if (mode == _remove_local_sprites_now)
	{
		// A running fade is left to expire by itself, so an immediate removal doesn't cut it
		// short.
		if (globals.fade_out_start_time == -1) globals.count = 0;
	}
	else if (mode == _remove_local_sprites_fade)
	{
		globals.fade_out_start_time = local_time_now();
	}
}

const local_sprite_data *visible_local_sprites(int32_t local_time, int16_t *count)
{
	const auto &globals = local_sprite_globals;
	*count = globals.count;
	// Only the reported count drops to zero; the stored list stays until the next add or map
	// reset. A fade begun at 100 still draws at 107 and stops at 108.
	if (globals.fade_out_start_time != -1 && local_time - globals.fade_out_start_time > LOCAL_SPRITE_SOLID_TIME) *count = 0;
	return globals.sprites;
}
