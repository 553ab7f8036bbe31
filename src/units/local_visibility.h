// local_visibility: what the local team can see, two bits a mesh cell.
//
// Owns the four sight bitmaps (built once at start into one buffer) and,
// for each map, three cell maps of the mesh's size: the back buffer that
// the units of the local team are drawn into during a cycle of 64 ticks,
// the front buffer that holds the last finished cycle (what other modules
// read), and the permanent buffer, which keeps every cell ever drawn. A
// cycle ends when the units' per-tick slice reaches unit index 0
// (swap_visibility_buffers): the back buffer is ORed into the permanent
// one, front and back swap, and the new back buffer starts empty in a game
// of limited visibility, or all seen close otherwise.
//
// Cell values: 0 unseen, 1 seen from afar (a sight bitmap's outer ring), 3
// seen close. A buffer is mesh height rows of mesh width / 16 32-bit words;
// cell x of a row lies in bits 2 (x mod 16) and 2 (x mod 16) + 1 of word
// x / 16. Mesh widths are multiples of 32 cells, so a row is whole words.
//
// This module is LOCAL: which team is local differs between machines, so
// nothing here may feed the lock step. It reads unit records and the game
// options, never writes them, draws no random number and is not in the
// world digest. set_monster_visibility_updates_enabled(false) turns every
// drawing and swap into nothing (tests compare such a run's digests with a
// normal one).
//
// Lifetimes: the globals and the bitmaps live for the run
// (initialize_monster_visibility, from initialize_monsters); the three
// buffers and the cycle's sums for a map (build_initial_monster_visibility
// at map start, dispose_monster_visibility_from_old_map at map end).
// visibility_front_buffer and visibility_permanent_buffer point at the
// current buffers while a map runs, and are null between maps.
#pragma once

#include <cstdint>

#include "bitmaps.h"

enum
{
	MAXIMUM_VISIBILITY_BITMAP_BUFFER_SIZE = 8192, // bytes
	VISIBILITY_CELLS_PER_WORD = 16,
	VISIBILITY_CYCLE_TICKS = 64
};

enum : uint8_t
{
	_cell_unseen = 0,
	_cell_seen_from_afar = 1,
	_cell_seen_close = 3
};

struct visibility_global_data
{
	// For the map.
	bool initialized;
	point2d center_of_visibility_buffer; // mean cell of the units drawn in the last cycle
	// For the cycle.
	int32_t cumulative_x0, cumulative_y0;
	int32_t number_of_visibility_bitmaps_rasterized;
	// Kept for the record's shape; nothing fills them.
	int32_t number_of_invisible_observers;
	int32_t invisible_observer_cumulative_x0, invisible_observer_cumulative_y0;
	// For the map.
	int32_t buffer_size; // bytes of each buffer
	uint32_t *back_buffer, *front_buffer, *permanent_buffer;
};

// The current front and permanent buffers (null between maps).
extern const uint32_t *visibility_front_buffer;
extern const uint32_t *visibility_permanent_buffer;

// ---------------------------------------------------------------- life cycle

void initialize_monster_visibility(void);
void initialize_monster_visibility_for_new_map(void);
void dispose_monster_visibility_from_old_map(void);
// The map-start set-up, then twice a swap and every live unit drawn, so
// that front and back both hold the starting view.
void build_initial_monster_visibility(void);

// ---------------------------------------------------------------- the cycle

// Draws one unit of the local team (or an invisible observer) into the back buffer.
void build_monster_visibility(int16_t monster_index);
// ORs sight bitmap `type` centred on a cell into the back buffer.
void rasterize_visibility_bitmap(int16_t type, int32_t cell_x, int32_t cell_y);
// Ends a cycle.
void swap_visibility_buffers(void);

// The mean cell of the units drawn in the last cycle (the overhead map's
// centre), and whether it is worth drawing (not (0, 0)).
void get_center_of_visibility_buffer(point2d *center);
bool should_draw_overhead_observer_position(void);

// ---------------------------------------------------------------- reading

// The two bits of a cell of a buffer of the running map; 0 outside the
// mesh or without a map.
uint8_t get_visibility_cell(const uint32_t *buffer, int32_t cell_x, int32_t cell_y);
// Whether an object's animation sounds are heard: the front buffer's word
// over the cell's group of 16 cells, shifted to the cell, is not zero (so a
// seen cell east of it in the same group counts too). True without a map.
bool visibility_word_shows_cell(int32_t cell_x, int32_t cell_y);
// Whether the local player has ever seen the cell close (bit 1 of its entry
// in the permanent map): the camera of a map of limited terrain visibility
// may only look at such ground. False outside the mesh or without a map.
bool local_cell_was_clearly_seen(int16_t cell_x, int16_t cell_y);

// The record (tests and the overhead map); null before start-up.
const visibility_global_data *get_visibility_globals(void);

// Local switch for the run: false makes drawing and swapping do nothing.
void set_monster_visibility_updates_enabled(bool enabled);
