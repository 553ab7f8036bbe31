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
