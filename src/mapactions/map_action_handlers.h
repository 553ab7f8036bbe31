// map_action_handlers: the handlers of the scheduler's table
// (map_action_scheduler.cpp), one per action tag, each in the module of its
// kind. Every handler takes the index of the action being triggered and
// returns _map_action_proc_..._flag bits; the conventions are in
// map_action_scheduler.h and map_action_parameters.h.
//
// A handler is declared here when it is built and its row in the table then
// names it; rows of handlers not built yet hold none.
#pragma once

#include <cstdint>

// Logic and flow (logic_handlers.cpp).
int32_t action_list_action_proc(int16_t action_index); // 'acli'
int32_t sniffer_action_proc(int16_t action_index); // 'snif'
int32_t delay_action_proc(int16_t action_index); // 'dela'
int32_t endgame_action_proc(int16_t action_index); // 'endg'
int32_t lock_action_proc(int16_t action_index); // 'lock'
int32_t mission_action_proc(int16_t action_index); // 'miss'
int32_t munger_action_proc(int16_t action_index); // 'mung'
int32_t math_action_proc(int16_t action_index); // 'math', from 1700

// The geometry filter (geometry_filter.cpp).
int32_t geometry_filter_action_proc(int16_t action_index); // 'geom'

// Unit tests and queries (unit_test_handlers.cpp).
int32_t test_units_action_proc(int16_t action_index); // 'tuni'
int32_t query_units_action_proc(int16_t action_index); // 'quni', from 1800

// Ambient life (ambient_life.cpp).
int32_t bear_action_proc(int16_t action_index); // 'bear', from 1800
int32_t chicken_action_proc(int16_t action_index); // 'chic'
int32_t deer_action_proc(int16_t action_index); // 'deer'
int32_t peasant_action_proc(int16_t action_index); // 'peas'
int32_t soaring_action_proc(int16_t action_index); // 'soar'

// Network game conditions (netgame_handlers.cpp).
int32_t goal_action_proc(int16_t action_index); // 'goal'
int32_t game_type_action_proc(int16_t action_index); // 'ngty'
int32_t netgame_time_action_proc(int16_t action_index); // 'plan'
int32_t player_count_action_proc(int16_t action_index); // 'plyc'
