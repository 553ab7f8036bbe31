// prologue_epilogue: a map's prologue and epilogue. Until their narration
// screens and dialogs are built, the prologue plays the level's first
// cutscene and the epilogue acts as a level epilogue without its dialog:
// it plays the ending's cutscene and takes the screen's default choice.
#include "prologue_epilogue.h"

#include "errors.h"
#include "game.h"
#include "game_preferences.h"
#include "mesh.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "veterans.h"

namespace
{

struct prologue_epilogue_globals_data
{
	int16_t cached_endgame_state;
};

prologue_epilogue_globals_data prologue_epilogue_globals;

void play_cutscene(tag mesh_tag, int16_t which)
{
	if (which != NONE && !prevent_cutscenes_from_playing()) display_mesh_cutscene(mesh_tag, which);
}

bool go_to_level(tag mesh_tag)
{
	return mesh_tag != tag(NONE) && mesh_tag != 0 && change_single_player_map(mesh_tag, true);
}

} // namespace

int16_t shell_cache_endgame_state(int16_t endgame_state)
{
	prologue_epilogue_globals.cached_endgame_state = endgame_state;
	return endgame_state;
}

int16_t get_cached_endgame_state(void)
{
	return prologue_epilogue_globals.cached_endgame_state;
}

void display_mesh_prologue(tag mesh_tag)
{
	play_cutscene(mesh_tag, 0);
}

epilogue_screen choose_epilogue_screen(int16_t endgame_state, bool has_second_next_level)
{
	switch (endgame_state)
	{
	case _endgame_successful_victory: return {true, 1, _epilogue_item_ok, false};
	case _endgame_failed_victory:
		if (has_second_next_level) return {true, 1, _epilogue_item_ok, false};
		return {false, 2, _epilogue_item_revert, true};
	case _endgame_resolved: return {false, 2, _epilogue_item_revert, false};
	default: vhalt(); return {false, NONE, NONE, false};
	}
}

void display_mesh_epilogue(tag mesh_tag)
{
	mesh_header header;
	if (!read_mesh_header(mesh_tag, &header))
	{
		set_game_state(_game_state_displaying_main_menu);
		return;
	}
	const int16_t state = prologue_epilogue_globals.cached_endgame_state;
	const bool second_branch = header.next_mesh_tags[1] != tag(NONE) && header.next_mesh_tags[1] != 0;
	const epilogue_screen screen = choose_epilogue_screen(state, second_branch);
	const bool first_branch = header.next_mesh_tags[0] != tag(NONE) && header.next_mesh_tags[0] != 0;
	if (state == _endgame_successful_victory && first_branch) shell_mark_solo_level_as_visited(header.next_mesh_tags[0]);

	// The campaign's end: its ending text waits on the campaign epilogue's narration.
	const bool victory = state == _endgame_successful_victory || state == _endgame_failed_victory;
	if (victory && ((header.extra_flags & _mesh_extra_is_last_level_of_scenario_flag) || !first_branch))
	{
		play_cutscene(mesh_tag, screen.cutscene);
		set_game_state(_game_state_displaying_main_menu);
		return;
	}

	play_cutscene(mesh_tag, screen.cutscene);
	if (screen.default_item == _epilogue_item_ok)
	{
		const tag next = header.next_mesh_tags[state == _endgame_successful_victory ? 0 : 1];
		if (!go_to_level(next)) set_game_state(_game_state_displaying_main_menu);
		return;
	}
	if (revert_game()) return;
	reset_monster_initializers();
	change_single_player_map(mesh_tag, false);
}

int16_t parse_inset_graphic_times(const char *name, int32_t *ticks, int16_t capacity)
{
	if (capacity > MAXIMUM_PREGAME_INSET_GRAPHICS - 1) capacity = MAXIMUM_PREGAME_INSET_GRAPHICS - 1;
	int16_t count = 0;
	int32_t total = 0;
	const char *p = name;
	while (p && count < capacity && *p >= '0' && *p <= '9')
	{
		int32_t seconds = 0;
		bool too_large = false;
		for (; *p >= '0' && *p <= '9'; ++p)
		{
			seconds = seconds * 10 + (*p - '0');
			if (seconds > MAXIMUM_INSET_GRAPHIC_SECONDS)
			{
				too_large = true;
				break;
			}
		}
		if (too_large) break;
		if (*p != 0 && *p != ',') break; // "5x": not a whole entry
		total += seconds * 1000;
		ticks[count++] = total;
		if (*p == ',') ++p;
	}
	return count;
}

int16_t inset_graphic_for_time(const inset_graphics_global_data *clock, uint32_t elapsed)
{
	if (clock->count < 2) return 0;
	for (int16_t k = 0; k < clock->count - 1; ++k)
		if (int64_t(elapsed) <= int64_t(clock->ticks[k])) return k;
	return int16_t(clock->count - 1);
}
