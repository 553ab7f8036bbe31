// interface_definition: the map's 'inte' tag (the interface collection, its
// 57 colours and the six interface fonts) and the two overlays the
// interface draws into the 3D view: the band of a band selection and the
// facing arrow of a gesture.
//
// The record is read by the definitions engine (one a map); its run-time
// fields (font, collection and colour-table indexes) are filled by its
// postprocessing. Fonts 0-2 load with the tag; fonts 3-5 (the narration's)
// are looked up on first use, and a tag not found is overwritten with -1
// so the lookup is not repeated. The mouse cursor is the system's: it has
// no per-map state here.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "world_math.h"

constexpr tag INTERFACE_DEFINITION_GROUP_TAG = make_tag("inte");

enum
{
	INTERFACE_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_INTERFACE_DEFINITIONS_PER_MAP = 1,
	INTERFACE_DEFINITION_SIZE = 256,
	MAXIMUM_NUMBER_OF_INTERFACE_FONTS = 8,
	NUMBER_OF_INTERFACE_FONTS_USED = 6,
	NUMBER_OF_PRELOADED_INTERFACE_FONTS = 3,
	NUMBER_OF_INTERFACE_COLORS = 57,
	NUMBER_OF_VITALITY_BAR_COLORS = 22
};

enum
{
	_system_font = 0,
	_screen_font_high_resolution_tag,
	_screen_font_low_resolution_tag,
	_narration_header_font_tag,
	_narration_body_font_tag,
	_narration_caption_font_tag
};

enum
{
	_interface_bitmap_color_table = 0,
	_interface_bitmap_background_tile = 1
};

enum
{
	_interface_color_black = 0,
	_interface_color_band_selection = 1,
	_interface_color_friendly_unit,
	_interface_color_enemy_unit,
	_interface_color_allied_unit,
	_interface_color_inanimate_object,
	_interface_color_overhead_map_observer,
	_interface_color_overhead_map_friendly_unit,
	_interface_color_overhead_map_enemy_unit,
	_interface_color_overhead_map_allied_unit,
	_interface_color_overhead_map_flag,
	_interface_color_overhead_map_sketch,
	_interface_color_positive_vitality_bar_colors = 12,
	_interface_color_negative_vitality_bar_colors = 34,
	_interface_color_font = 56
};

enum
{
	SELECTION_FRAME_WIDTH = 2,
	SELECTION_FRAME_TRANSPARENCY = 32768,
	SELECTION_INTERIOR_TRANSPARENCY = 54613,
	FACING_ARROW_BASE_THICKNESS = 32,
	FACING_ARROW_BASE_LENGTH = 768,
	FACING_ARROW_ANGLE_RADIUS = 896,
	FACING_ARROW_HEAD_ANGLE = 4096,
	FACING_ARROW_HEAD_LENGTH = 256
};

// Big-endian on disk; only the nine tags are swapped.
struct interface_definition
{
	tag collection_tag;
	tag font_tags[MAXIMUM_NUMBER_OF_INTERFACE_FONTS];
	int16_t unused[100];
	int16_t font_indexes[MAXIMUM_NUMBER_OF_INTERFACE_FONTS]; // run time
	int16_t collection_index; // run time
	int16_t color_table_index; // run time
};
static_assert(sizeof(interface_definition) == INTERFACE_DEFINITION_SIZE);

struct view_data;
struct rectangle2d;

void shell_initialize_interface(void);
bool shell_initialize_interface_for_new_map(tag interface_tag);
void shell_dispose_interface_from_old_map(void);
// Whether the last map start found no interface tag (its error, Data
// Missing, is the program's exit status when that start was fatal).
bool interface_appearance_missing(void);

// The loaded definition (none between maps).
const interface_definition *get_interface_definition(void);
int16_t shell_get_interface_collection(void);
int16_t get_interface_color_table_index(void);
bitmap_data *get_interface_bitmap(int16_t bitmap_index);
int16_t get_interface_color_index(int16_t color_index);
rgb_color *get_interface_color(int16_t color_index, rgb_color *color);
int16_t shell_get_interface_font_index(int16_t index);

void world_point_to_screen_point(const view_data *view, const world_point3d *point, point2d *screen);
void shell_draw_facing_arrow(const view_data *view, const world_point3d *start, angle facing);

// The band's surfaces as the pre-render hook adds them, for a band r on a
// screen of the given size: returns the count written (at most 5).
int16_t build_band_selection_rectangles(const rectangle2d *band, int16_t screen_width, int16_t screen_height, bool software,
	rectangle2d rectangles[5], uint16_t transparencies[5], bool black[5]);
// The facing arrow's polygons in world space: the standard arrow's base
// (4 points) and head (3), or the alternative's head only. Returns the
// number of polygons (1 or 2); `counts` gives each one's points.
int16_t build_facing_arrow(const world_point3d *start, angle facing, bool alternative, world_point3d points[7], int16_t counts[2]);
