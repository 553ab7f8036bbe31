// units_registration: hands the world the units' hooks.
//
// The world (subsystem 3) never calls the units directly. A program that
// runs the simulation (the game, vael-headless, tests of whole maps) calls
// register_units_with_world once before initialize_vael; it registers every
// procedure the world calls on the units, in one place.
#pragma once

void register_units_with_world(void);
