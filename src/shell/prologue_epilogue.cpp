// prologue_epilogue: until the narration screens are built, a prologue
// ends at once and an epilogue returns to the main menu.
#include "prologue_epilogue.h"

#include "shell_main.h"

void display_mesh_prologue(tag) {}

void display_mesh_epilogue(tag)
{
	set_game_state(_game_state_displaying_main_menu);
}
