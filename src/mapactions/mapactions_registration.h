// mapactions_registration: hands the world and the units the map actions.
//
// The world and the units (subsystems 3 and 4) reach the map actions only
// through src/world/services_map_actions.h and the world digest. A program
// that runs the simulation (the game, vael-headless, tests of whole maps)
// calls register_map_actions_with_world beside register_units_with_world,
// before initialize_vael; it fills every slot of the service table and
// registers the map actions' share of the world digest.
#pragma once

void register_map_actions_with_world(void);
