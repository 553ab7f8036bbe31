// The shell's hooks into later subsystems: their defaults stand for a build
// without them, and a registration replaces only the slots it fills.

#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "shell_hooks.h"

namespace
{

TEST(shell_hooks, defaults_offer_no_network_no_films_no_cutscene)
{
	char reason[NETWORKING_UNAVAILABLE_REASON_SIZE] = "";
	EXPECT_FALSE(vael_networking_available(reason, sizeof(reason)));
	EXPECT_NE(std::string(reason), "");
	EXPECT_EQ(setup_network_game(nullptr, nullptr), _network_setup_nothing);
	EXPECT_FALSE(handle_network_endgame(nullptr, 0, false));
	EXPECT_FALSE(vael_netsync());
	EXPECT_TRUE(replay_over());
	EXPECT_FALSE(save_game_exists());
	EXPECT_FALSE(replay_saved_game_available());
	uint32_t flags = 7;
	EXPECT_FALSE(get_sound_preferences_flags(&flags));
	EXPECT_FALSE(display_cutscene("prologue.smk"));
	EXPECT_FALSE(display_mesh_cutscene(make_tag("mesh"), 0));

	// A missing movie is a data-missing error, as the player's would record.
	reset_error_state();
	EXPECT_FALSE(found_cutscene("prologue.smk"));
	EXPECT_EQ(get_pending_error(), _error_data_missing);
	reset_error_state();
}

int netsync_calls;
bool counting_netsync(void)
{
	++netsync_calls;
	return true;
}

TEST(shell_hooks, registration_keeps_the_defaults_of_empty_slots)
{
	shell_network_hooks hooks = {};
	hooks.vael_netsync = counting_netsync;
	register_shell_network_hooks(&hooks);
	EXPECT_TRUE(vael_netsync());
	EXPECT_EQ(netsync_calls, 1);
	char reason[NETWORKING_UNAVAILABLE_REASON_SIZE];
	EXPECT_FALSE(vael_networking_available(reason, sizeof(reason)));
	register_shell_network_hooks(nullptr); // changes nothing
	EXPECT_TRUE(vael_netsync());
}

} // namespace
