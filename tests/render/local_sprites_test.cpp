// The interface's marker sprites: the list's limit and the delayed removal.
#include <gtest/gtest.h>

#include "local_sprites.h"
#include "services_renderer.h"

namespace
{

int32_t test_time = 0;

TEST(local_sprites, the_list_holds_126_and_a_delayed_removal_fades_it)
{
	set_local_sprite_clock([]() { return test_time; });
	initialize_local_sprites_for_new_map();
	const world_location3d at = {{512, 1024, 0}, {}, 0, 0, 0};
	for (int i = 0; i < MAXIMUM_LOCAL_SPRITES + 1; ++i) renderer_new_local_sprite(&at, 3, int16_t(i));
	int16_t count = 0;
	const local_sprite_data *sprites = visible_local_sprites(0, &count);
	EXPECT_EQ(count, MAXIMUM_LOCAL_SPRITES) << "the 127th is ignored";
	EXPECT_EQ(sprites[125].sequence_index, 125);

	// a delayed removal at time 100: drawn through 107, gone from 108
	test_time = 100;
	renderer_remove_local_sprites(_remove_local_sprites_fade);
	visible_local_sprites(107, &count);
	EXPECT_EQ(count, MAXIMUM_LOCAL_SPRITES);
	visible_local_sprites(108, &count);
	EXPECT_EQ(count, 0);
	// an immediate removal does nothing while the delayed one runs
	renderer_remove_local_sprites(_remove_local_sprites_now);
	visible_local_sprites(101, &count);
	EXPECT_EQ(count, MAXIMUM_LOCAL_SPRITES);
	// one added during the delayed removal empties the list first
	renderer_new_local_sprite(&at, 3, 7);
	sprites = visible_local_sprites(200, &count);
	ASSERT_EQ(count, 1);
	EXPECT_EQ(sprites[0].sequence_index, 7);
	renderer_remove_local_sprites(_remove_local_sprites_now);
	visible_local_sprites(200, &count);
	EXPECT_EQ(count, 0);
	renderer_remove_local_sprites(5); // other modes do nothing
	set_local_sprite_clock(nullptr);
}

} // namespace
