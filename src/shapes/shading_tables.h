// shading_tables: the shading tables every collection carries, and the
// recolouring of a collection's palette for a player's colours.
//
// A shading table is one native block: a 148-byte header, then its rows.
// A tinting table has eight rows, one per shading permutation (a unit's
// state: normal, stone, paralysed, reflected ...); a lighting table has one
// row per light level and serves the landscape. Rows are built by the
// builders of color_tables; row sizes come from shapes_globals.
//
// State: the permutation table (`shading_tables_globals` in the .cpp), set
// at start and changed only by media definitions. The tables themselves
// belong to their collection (collections.cpp frees them with it);
// temporary tables belong to their caller.
#pragma once

#include <cstdint>

#include "bitmaps.h"

enum
{
	MAXIMUM_SHADING_TABLES_PER_COLLECTION = 128,
	NUMBER_OF_SHADING_TABLE_PERMUTATIONS = 8,
	MAXIMUM_HUE_CHANGES_PER_COLLECTION = 8,
	SHADING_TABLE_HEADER_SIZE = 148
};

enum : int16_t
{
	_shading_table_normal = 0,
	_shading_table_stone,
	_shading_table_paralyzed,
	_shading_table_reflection,
	_shading_table_burned,
	_shading_table_stone_reflection,
	_shading_table_paralyzed_reflection,
	_shading_table_normal_untinted
};

enum : int16_t
{
	_add_shading_table_for_lighting = 0,
	_add_shading_table_for_tinting = 1
};

// Flags of a replacement colour (rgb_color.flags).
enum : int16_t
{
	_color_reversed_bit = 0,
	_color_use_global_tint_bit = 1,
	_color_unused_bit = 2
};

enum : uint16_t
{
	_color_reversed_flag = 1 << _color_reversed_bit, // the hue offset is mirrored
	_color_use_global_tint_flag = 1 << _color_use_global_tint_bit,
	_color_unused_flag = 1 << _color_unused_bit // this hue change keeps its colours
};

struct shading_table_hue_change_entry
{
	hsv_color replacement_color;
	uint16_t median_hue;
};
static_assert(sizeof(shading_table_hue_change_entry) == 10);

// Native only (never stored): 8 x 8 + 8 x 10 + 4 bytes.
struct shading_table_header
{
	uint8_t tint_shader_data[NUMBER_OF_SHADING_TABLE_PERMUTATIONS][8];
	shading_table_hue_change_entry hue_change_data[MAXIMUM_HUE_CHANGES_PER_COLLECTION];
	int32_t hue_change_count;
};
static_assert(sizeof(shading_table_header) == SHADING_TABLE_HEADER_SIZE);

struct shading_table_permutation_data
{
	int16_t mode; // a shading mode, -1 for none
	int16_t tint_fraction; // 8.8
	rgb_color tint_color;
};

struct hue_change;

// Permutation table (module state).
void reset_shading_table_permutation_data(void);
void set_shading_table_permutation_data(int16_t permutation, int16_t mode, int16_t tint_fraction, const rgb_color *tint_color);
// Returns the mode; the fraction and colour out-arguments may be none.
int16_t get_shading_table_permutation_data(int16_t permutation, int16_t *tint_fraction, rgb_color *tint_color);

// Header entry i of a table (the replacement colour and median hue).
void get_shading_table_hue_change_entry(const shading_table_header *header, int16_t index, shading_table_hue_change_entry *entry);

int16_t add_shading_table_to_collection_index(int16_t collection_index, const rgb_color *replacement_colors, int16_t mode,
	int16_t tint_fraction, const rgb_color *tint_color);
int16_t add_adjusted_shading_table_to_collection_index(int16_t collection_index, const rgb_color *replacement_colors,
	const rgb_color *primary_color, const rgb_color *secondary_color, int16_t mode, bool use_global_tint, int16_t tint_fraction,
	const rgb_color *tint_color);
int16_t add_shading_table_to_mesh(int16_t collection_index, int16_t dark_fraction, const rgb_color *dark_color, int32_t transition_point,
	int16_t light_fraction, const rgb_color *light_color);
int16_t add_blend_table_to_collection_index(int16_t collection_index);

// Rows of a table (permutation -1 or 0-7); none for a collection that is not loaded.
void *get_shading_table(int16_t collection_index, int16_t table_index, int16_t permutation);
const shading_table_header *get_shading_table_header(int16_t collection_index, int16_t table_index);
// The last (full light) row of a lighting table.
void *get_unshaded_shading_table(int16_t collection_index, int16_t table_index);

// A one-row table of 1024 bytes with the collection's full colours.
void *new_temporary_shading_table(int16_t collection_index, const rgb_color *replacement_colors, bool match_screen);
void dispose_temporary_shading_table(void *table);

void colorize_color_table(const color_table *old_table, color_table *new_table, const hue_change *hue_changes,
	const rgb_color *replacement_colors, int16_t hue_change_count);
void update_colors_effected_by_hue_change(const color_table *table, hue_change *change);
bool test_collection_replacement_colors(int16_t collection_index, const rgb_color *replacement_colors, const rgb_color *primary_color,
	const rgb_color *secondary_color);

const uint8_t *get_blend_table(int16_t collection_index);
const uint8_t *get_remapping_table(int16_t collection_index);
