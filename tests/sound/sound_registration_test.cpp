// What the sound subsystem registers: every slot of the shell's sound hooks
// is filled, and through the shell's callable names they reach the manager;
// every slot of the cutscene hooks likewise; no slot of the world's sound
// services keeps its default.
#include "sound_test_support.h"

#include <cstring>

#include "shell_hooks.h"

namespace {

typedef void (*slot)(void);

template <typename table>
std::vector<bool> filled_slots(const table &hooks)
{
	slot slots[sizeof(table) / sizeof(slot)];
	memcpy(slots, &hooks, sizeof(table));
	std::vector<bool> filled;
	for (slot s : slots) filled.push_back(s != nullptr);
	return filled;
}

class sound_registration_test : public sound_test
{
};

} // namespace

TEST_F(sound_registration_test, every_shell_sound_hook_is_filled_and_reaches_the_manager)
{
	shell_sound_hooks hooks = {};
	fill_shell_sound_hooks(&hooks);
	for (bool filled : filled_slots(hooks)) EXPECT_TRUE(filled);
	register_shell_sound_hooks(&hooks);

	test_sound tune;
	tune.loudness = _sound_is_narration;
	tune.permutations = {silent_permutation(1.0)};
	start_map({sound_tag(make_tag("mamm"), tune), sound_tag(make_tag("mamn"), tune), sound_tag(make_tag("mamo"), tune),
		sound_tag(make_tag("mamp"), tune)});
	uint32_t flags = 0;
	EXPECT_TRUE(get_sound_preferences_flags(&flags));
	EXPECT_EQ(flags, uint32_t(_sound_preferences_ambient_flag));
	start_main_menu_music();
	EXPECT_TRUE(sound_is_playing(NONE));
	adjust_sound_volume(_adjust_sound_volume_down);
	EXPECT_EQ(get_sound_preferences()->master_volume, 224);
	game->local_time.fetch_add(1);
	update_sound_manager(1);
	EXPECT_EQ(get_sound_manager_globals()->last_update_time, game->local_time.load()) << "a pass ran";
	fade_out_sound(0);
	EXPECT_FALSE(sound_is_playing(NONE));
}

TEST_F(sound_registration_test, no_world_sound_service_keeps_its_default)
{
	// The fixture registered the sound subsystem with the world.
	EXPECT_EQ(sound_services_left_at_default(), 0);
}

TEST_F(sound_registration_test, every_shell_cutscene_hook_is_filled_and_reaches_the_player)
{
	shell_cutscene_hooks hooks = {};
	fill_shell_cutscene_hooks(&hooks);
	for (bool filled : filled_slots(hooks)) EXPECT_TRUE(filled);
	register_shell_cutscene_hooks(&hooks);
	// The shell's default would say nothing of a fourth movie.
	EXPECT_FALSE(display_mesh_cutscene(make_tag("mesh"), 3));
	EXPECT_NE(log_text().find("which_cutscene>=0 && which_cutscene<NUMBER_OF_CUTSCENE_MOVIE_TAGS"), std::string::npos);
	EXPECT_FALSE(display_cutscene("../prologue")) << "the player's naming rule";
	EXPECT_NE(log_text().find("refused the cutscene name '../prologue'"), std::string::npos);
}
