// main_menu: the main menu and the single-player set-up.
//
// The menu's dialog and demo backdrop come with the dialogs; until then the
// menu is the empty map under a plain screen, and Escape (its cancel item)
// quits.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "input_actions.h"

void enter_main_menu(void);
void dispose_main_menu_dialog(void);
bool main_menu_is_open(void);
// The menu's keys while no dialog engine offers them: Escape quits.
bool main_menu_handled_action(const action_data *action);
// The single-player record on the map (-1: the new-game dialog chooses);
// false when nothing was chosen.
bool setup_single_player_game(tag mesh_tag);
