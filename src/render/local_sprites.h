// local_sprites: the interface's marker sprites (destination, attack and
// rotation markers) that the renderer draws every frame.
//
// The world's `new_local_sprite` and `remove_local_sprites` reach these
// through the renderer's slots. A delayed removal starts a fade: the list
// is still drawn for LOCAL_SPRITE_SOLID_TIME ticks, then no more; a sprite
// added while the removal runs first empties the list. Local state only.
#pragma once

#include <cstdint>

#include "world_math.h"

enum
{
	MAXIMUM_LOCAL_SPRITES = 126,
	LOCAL_SPRITE_SOLID_TIME = 7 // ticks a delayed removal still draws
};

struct local_sprite_data
{
	int16_t collection_index, sequence_index;
	world_location3d location;
};

// The clock of the delayed removal (the game's local time; none reads 0).
typedef int32_t (*local_time_proc)(void);
void set_local_sprite_clock(local_time_proc clock);

void initialize_local_sprites(void);
void initialize_local_sprites_for_new_map(void);
void renderer_new_local_sprite(const world_location3d *location, int16_t collection_index, int16_t sequence_index);
// 0 starts a delayed removal at the current local time, 1 empties the list
// unless a delayed removal runs; other modes do nothing.
void renderer_remove_local_sprites(int16_t mode);

// The sprites to draw at the local time (none once a delayed removal is
// older than LOCAL_SPRITE_SOLID_TIME); their count in *count.
const local_sprite_data *visible_local_sprites(int32_t local_time, int16_t *count);
