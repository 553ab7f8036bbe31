// overhead_map: the small map of the whole landscape under the status bar.
// Until it is drawn, it keeps only whether it is shown and whether the
// player sketches on it.
#pragma once

// Opens or closes the map (the status bar's map button).
void set_overhead_map_visibility(bool visible);
// Sketch mode on or off (the status bar's sketch button).
void change_sketch_mode(bool on);
// Erases the local player's sketch (the status bar's eraser).
void erase_local_sketch_points(void);
// shell_X fills the slot X of services_shell.h.
bool shell_get_overhead_map_state(void);
void shell_initialize_overhead_map_for_new_game(void);
bool overhead_map_sketch_mode(void);
