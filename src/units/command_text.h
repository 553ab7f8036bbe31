// command_text: orders written as text, for scripted runs (the headless
// runner's orders file) and tests.
//
// An order is a verb and its arguments, separated by spaces:
//
//   move units=1,2 to=5120,6144 to=6000,7000 formation=3 facing=16384 run
//
// Each verb is one row of the table in the .cpp, and every row builds its
// command through the verb's order function with identifier -1, so the
// command lands in the outgoing queue exactly as a player's order would
// (the caller stamps it with a player and a tick). Units are unit indexes.
// Numbers are decimal; lists are comma-separated; points are "x,y" (or
// "x,y,z"); `flags=N` gives a verb's flag word outright.
//
//   general units=L type=stop|scatter|retreat|special|guard|taunt|celebrate
//   move units=L [to=x,y]... [formation=F] [facing=A] [run] [loop] [back_and_forth]
//        [preserve_target] [centerpoint] [flags=N]
//   target units=L targets=L [flags=N]
//   attack_location units=L at=x,y,z [flags=N]
//   pick_up units=L object=INDEX,IDENTIFIER
//   rename units=L name=TEXT                 (the rest of the line)
//   rotate units=L angle=A center=x,y
//   detach units=L owner=PLAYER
//   inventory|inventory_drop|inventory_prev|inventory_next units=L [type=T] [slot=N]
//   chat [private] text=TEXT                 (the rest of the line)
//   unit_adjustment counts=L
//   sketch [start] [erase] points=x,y/x,y/...
//   ally team0=T team1=T
//   preset_selection preset=N identifiers=L
//   sync_formation [FIELD=N]...              (formations.h field names)
//   sync
//
// The drop-player and null commands are built by the caller
// (build_drop_player_command, build_null_command): they carry no order.
#pragma once

#include <cstddef>

// Builds the order and queues it outgoing. False with a message in `error`
// for an unknown verb, a bad argument, or an order the order function
// refused (for example no units).
bool queue_order_from_text(const char *text, char *error, size_t error_size);
// Reads and checks the words only (no game needs to run); the same messages.
bool check_order_text(const char *text, char *error, size_t error_size);
