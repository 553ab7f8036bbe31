// overhead_map: see overhead_map.h.
//
// The fade counts input ticks: becoming visible, the map picture goes from
// clear to 0x4000 and the overlay from clear to opaque over 15 ticks;
// becoming transparent the other way. A reversal mid-fade restarts the
// count at 14 - k, so the picture goes back from where it stood.
//
// The picture is the map's overhead-map collection bitmap, whose least-used
// palette values are freed for the overlay colours (both colour sets are
// built at map start: the good-or-bad one and the team one). Each update
// copies it (or, under limited terrain visibility, the explored part of a
// window around the visible units) into the working bitmap; the software
// rasterizer then draws the dots, flags and sketch into that copy, the
// hardware one over the stretched picture on the screen.
#include "overhead_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "collections.h"
#include "color_tables.h"
#include "command_verbs.h"
#include "errors.h"
#include "game_version_access.h"
#include "dialog_services.h"
#include "drawing.h"
#include "game.h"
#include "game_flags.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_interface.h"
#include "local_visibility.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "rasterize_scene.h"
#include "render.h"
#include "services_network.h"
#include "services_shell.h"
#include "shading_tables.h"
#include "shell_screen.h"
#include "string_lists.h"
#include "tag_files.h"
#include "unit_definitions.h"
#include "world_math.h"

namespace
{

// Transparency runs from 0, opaque, to 0xFFFF, clear. SHOWN_MAP_TRANSPARENCY + MAP_FADE_SPAN is
// exactly 0xFFFF (0x4000 + 0xBFFF), so a fade between the two ends can't leave the 16-bit range;
// change one and the other must follow.
enum : uint16_t
{
	SHOWN_MAP_TRANSPARENCY = 0x4000,
	MAP_FADE_SPAN = 0xBFFF,
	OVERLAY_STEP = 4369 // 0xFFFF / 15
};

enum
{
	// The arrow and screen distances are in world units, the inset, icon and default sizes in
	// pixels, and the sketch offsets in sketch units after the granularity division.
	OVERHEAD_MAP_EFFECT_PRIORITY = 3,
	OVERHEAD_MAP_INSET = 5,
	OVERHEAD_MAP_UPDATE_FREQUENCY = 15,
	ARROW_LENGTH = 7680,
	ARROW_HEAD_ANGLE = 5461,
	ARROW_HEAD_LENGTH = 2560,
	DISTANCE_TO_BACK_OF_SCREEN = 15360,
	BACK_OF_SCREEN_WIDTH = 15360,
	DISTANCE_TO_FRONT_OF_SCREEN = 3072,
	FRONT_OF_SCREEN_WIDTH = 7168,
	FLAG_ICON_WIDTH = 6,
	MINIMUM_SKETCH_SPATIAL_OFFSET = 2,
	MAXIMUM_SKETCH_SPATIAL_OFFSET = 10,
	DEFAULT_MAP_PIXELS = 154, // across, on a 1024 x 768 screen
	POPUP_TICKS = 15
};

constexpr tag OVERHEAD_MAP_POPUP_STRING_LIST_TAG = make_tag("inom");
constexpr tag STRING_LIST_GROUP_TAG = make_tag("stli");

// One byte for each icon row; bit c of the byte is column c counted from the left. Blinking draws
// either the set or the clear bits, so both halves of the pattern show up in turn.
const uint8_t banner_icon_bits[FLAG_ICON_WIDTH] = {0x3F, 0x3F, 0x33, 0x33, 0x3F, 0x3F};
const uint8_t token_icon_bits[FLAG_ICON_WIDTH] = {0x33, 0x33, 0x0C, 0x0C, 0x33, 0x33};

// Colours 0 to 3 are shared by both drawing states. Colours from 4 up are friend and foe in one
// state and team 0, 1, 2 and so on in the other, so a team's colour is 4 + its index.
const rgb_color common_overhead_map_colors[4] = {
	{0xFFFF, 0xFFFF, 0, 0}, {0, 0, 0xFFFF, 0}, {0xFFFF, 0xFFFF, 0, 0}, {0xFFFF, 0, 0, 0}};
const rgb_color friend_foe_overhead_map_colors[2] = {{0, 0xFFFF, 0, 0}, {0xFFFF, 0, 0, 0}};
// A team without a captain.
const rgb_color captainless_team_color = {0x8000, 0x8000, 0x8000, 0};

// The one state of the overhead map. A new game zeroes it except for `registered`, so a field
// whose resting value isn't zero must be set again in shell_initialize_overhead_map_for_new_game.
struct overhead_map_globals_data
{
	overhead_map_fade fade;
	bool initialized;
	bool limited_terrain_visibility;
	// Decided on the first tick of a press and held until both buttons are up, so a press that
	// began elsewhere can't act on the map by sliding onto it.
	int16_t mouse_state;
	// last_real_update_tick is in local time, and 0 there asks for a fresh picture at the next
	// frame; last_update_tick is in game time. `updates` counts refreshes, and its lowest bit
	// drives the flag blink.
	int32_t last_real_update_tick, last_update_tick, updates;
	rectangle2d bounds;
	// `offset` is the working bitmap's top-left within the full picture, in picture pixels.
	// `visual_offset` is the extra shift that centres the explored part on the screen.
	point2d offset, visual_offset;
	// Size on screen of the full picture at the current scale, even when the working bitmap holds
	// just a window of it.
	int16_t display_width, display_height;
	double scale;
	bool dragging;
	// The grabbed point in working-bitmap pixels, with the scale taken out; the bounds below are
	// the screen rectangle at the moment of the grab.
	point2d drag_origin;
	rectangle2d drag_original_bounds;
	// The active table is an alias of one of the other two and must not be disposed of by itself.
	void *good_bad_shading_table, *team_shading_table, *active_shading_table;
	// Palette entry for each overlay colour, used when drawing into the 8-bit working bitmap; 255
	// stands for no entry.
	uint8_t good_bad_color_indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], team_color_indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	const uint8_t *active_color_indexes;
	// The same overlay colours as full RGB, used when drawing straight onto the screen.
	rgb_color good_bad_colors[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], team_colors[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	// `original_bitmap` belongs to the map's collection and is never disposed of here; `bitmap` is
	// the working copy owned by this state.
	bitmap_data *original_bitmap, *bitmap;
	bool sketching, local_team_is_eliminated;
	int32_t last_sketch_point_time;
	int16_t queued_sketch_point_count;
	// The extra slot is for the (0,0) terminator that is added when a full queue is sent.
	overhead_map_sketch_point queued_sketch_points[MAXIMUM_QUEUED_SKETCH_POINTS + 1];
	int16_t visible_sketch_point_count;
	// Strokes stand one after another, with a (0,0) point as the break between them.
	overhead_map_sketch_point visible_sketch_points[MAXIMUM_VISIBLE_SKETCH_POINTS];
	// Picture pixels covered by one sketch unit, chosen so that a byte coordinate can span the
	// whole picture.
	int16_t sketch_point_granularity_x, sketch_point_granularity_y;
	bool valid_map_click_location;
	world_point2d map_click_location;
	// A change of colours is asked for through the desired state and takes effect in the next
	// update_overhead_map.
	int16_t drawing_state, desired_drawing_state;
	// Despite the name these hold the working bitmap's size for each map that has a picture, after
	// the new-game setup has trimmed them.
	int16_t limited_visibility_width, limited_visibility_height;
	int16_t number_of_blips;
	// Blips keep the object's index and not its position, so the drawing code reads where the unit
	// stands at that moment.
	overhead_map_blip blips[MAXIMUM_MONSTERS_PER_MAP];
	bool registered;
};

overhead_map_globals_data overhead_map_globals = {};

overhead_map_globals_data &om(void)
{
	return overhead_map_globals;
}

void compute_transparencies(void)
{
	overhead_map_fade &fade = overhead_map_globals.fade;
	// The clamp keeps the products below within 16 bits even when the tick count has run on past
	// the end of the fade.
	const int32_t k = std::clamp<int32_t>(fade.ticks, 0, OVERHEAD_MAP_FADE_TICKS - 1);
	switch (fade.state)
	{
	case _overhead_map_becoming_visible:
		// At k = 0 this is 0xFFFF. At k = 14 it is 65535 - 14 * 49151 / 15 = 19661, one step short
		// of 0x4000, which the visible state then supplies.
		fade.map_transparency = uint16_t(0xFFFF - k * MAP_FADE_SPAN / OVERHEAD_MAP_FADE_TICKS);
		fade.overlay_transparency = uint16_t(0xFFFF - k * OVERLAY_STEP);
		break;
	case _overhead_map_visible:
		fade.map_transparency = SHOWN_MAP_TRANSPARENCY;
		fade.overlay_transparency = 0;
		break;
	case _overhead_map_becoming_transparent:
		// Mirrors the case above. A fade-in stopped at k = 5 stood at 49152; it resumes here with
		// k = 9 at 29490 + 16384 = 45874, which is within one step of it.
		fade.map_transparency = uint16_t(k * MAP_FADE_SPAN / OVERHEAD_MAP_FADE_TICKS + SHOWN_MAP_TRANSPARENCY);
		fade.overlay_transparency = uint16_t(k * OVERLAY_STEP);
		break;
	default:
		fade.map_transparency = fade.overlay_transparency = 0xFFFF;
		break;
	}
}

int32_t local_time(void)
{
	// Gives 0 without a game, so the callers need no check of their own.
	return game ? game->local_time.load() : 0;
}

bool network_game(void)
{
	return game && game->type == _game_type_networked;
}

bool replay_of_many(void)
{
	return game && game->type == _game_type_replay && !game_is_solo_replay();
}

bool hardware_rasterizer(void)
{
	return rasterizer_code_is_hardware_view(get_rasterizer_code());
}

// Converts the stored points to the command's own point type. `count` may be at most
// MAXIMUM_QUEUED_SKETCH_POINTS + 1, the size of the copy; with 0 points the command carries its
// flags alone.
void issue_sketch_command(uint16_t flags, int16_t count = 0, const overhead_map_sketch_point *points = nullptr)
{
	const command_sketch_data data = {flags};
	sketch_point2d copy[MAXIMUM_QUEUED_SKETCH_POINTS + 1];
	for (int16_t i = 0; i < count; ++i) copy[i] = {points[i].x, points[i].y};
	queue_sketch_command(&data, count, count ? copy : nullptr);
}

// The oldest shown points drop out so that `room` more fit.
void make_room(int16_t room)
{
	overhead_map_globals_data &g = overhead_map_globals;
	// The overflow beyond the array's capacity: with 3 free places and a room of 5, the 2 oldest
	// points go. Callers must not ask for more room than the whole array has.
	const int16_t drop = int16_t(std::max(0, g.visible_sketch_point_count + room - MAXIMUM_VISIBLE_SKETCH_POINTS));
	if (drop <= 0) return;
	// Source and destination overlap, hence memmove. The kept points stay in drawing order, which
	// the line drawing relies on.
	memmove(g.visible_sketch_points, g.visible_sketch_points + drop, sizeof(overhead_map_sketch_point) * size_t(g.visible_sketch_point_count - drop));
	g.visible_sketch_point_count = int16_t(g.visible_sketch_point_count - drop);
}

void add_visible_sketch_point(overhead_map_sketch_point point)
{
	make_room(1);
	overhead_map_globals.visible_sketch_points[overhead_map_globals.visible_sketch_point_count++] = point;
}

// The local stroke goes out: with end of line its terminator ends it here
// too; otherwise the next command starts again from the stroke's last point.
void issue_queued_sketch_points(uint16_t flags, bool end_of_line)
{
	overhead_map_globals_data &g = overhead_map_globals;
	// With nothing queued there are no points to close, so just the flags go out.
	if (g.queued_sketch_point_count == 0)
	{
		issue_sketch_command(flags);
		return;
	}
	// Saved before the terminator is added, as it may have to open the next command.
	const overhead_map_sketch_point last = g.queued_sketch_points[g.queued_sketch_point_count - 1];
	g.queued_sketch_points[g.queued_sketch_point_count++] = {0, 0};
	// Mid-stroke the terminator goes into the command but not into the local list, otherwise the
	// player's own line would show a gap at each full queue.
	if (end_of_line) add_visible_sketch_point({0, 0});
	issue_sketch_command(flags, g.queued_sketch_point_count, g.queued_sketch_points);
	// Mid-stroke the queue restarts with the last point instead of empty. A stroke A B C sent in
	// two parts goes out as A B (0,0) and B C (0,0), so the receiver draws the piece from B to C
	// as well.
	if (end_of_line) g.queued_sketch_point_count = 0;
	else g.queued_sketch_points[0] = last, g.queued_sketch_point_count = 1;
}

// A sender whose points this machine shows: a player of the local team, or
// anyone when the local player has no team (an observer).
bool sketch_sender_allowed(int16_t player_index)
{
	const player_data *player = get_player_data(player_index);
	if (!player) return false;
	// A sender without a team is refused while the local player has one.
	return local_player_team_index == NONE || (player->team_index != NONE && player->team_index == local_player_team_index);
}

// ---------------------------------------------------------------- geometry

int32_t mesh_world_width(void)
{
	return int32_t(get_mesh_width()) * WORLD_ONE;
}

int32_t mesh_world_height(void)
{
	return int32_t(get_mesh_height_in_cells()) * WORLD_ONE;
}

// Picks the first size whose limit the screen doesn't exceed, or 512 beyond the last. A screen
// 1024 wide against the limits 800, 1280 and 1680 gives 256.
int16_t limited_visibility_size(int32_t screen, const int32_t (&limits)[3])
{
	static const int16_t sizes[4] = {128, 256, 384, 512};
	for (int i = 0; i < 3; ++i)
		if (screen <= limits[i]) return sizes[i];
	return sizes[3];
}

// The scale at which the working bitmap covers 154 pixels on a 1024 x 768 screen, growing with the
// screen; the smaller of the two directions wins. A 256 x 256 bitmap on 1920 x 1080 gives
// min(1.128, 0.846) = 0.846. The max with 1.0 guards the division.
double default_scale(void)
{
	rectangle2d screen;
	get_active_screen_bounds(&screen);
	const overhead_map_globals_data &g = om();
	const double w = g.limited_terrain_visibility ? g.limited_visibility_width : (g.original_bitmap ? g.original_bitmap->width : 1);
	const double h = g.limited_terrain_visibility ? g.limited_visibility_height : (g.original_bitmap ? g.original_bitmap->height : 1);
	const double sw = screen.right - screen.left, sh = screen.bottom - screen.top;
	return std::min(sw / 1024.0 * double(DEFAULT_MAP_PIXELS) / std::max(w, 1.0), sh / 768.0 * double(DEFAULT_MAP_PIXELS) / std::max(h, 1.0));
}

// Has to follow each change of the scale, since the camera lines and pointer conversions divide or
// multiply by this size. Without a picture both sides are 0.
void set_display_size(void)
{
	overhead_map_globals_data &g = om();
	const int32_t w = g.original_bitmap ? g.original_bitmap->width : 0, h = g.original_bitmap ? g.original_bitmap->height : 0;
	g.display_width = int16_t(std::clamp(std::trunc(g.scale * w), 0.0, 32767.0));
	g.display_height = int16_t(std::clamp(std::trunc(g.scale * h), 0.0, 32767.0));
}

// Hardware only: the scale, the display size and the preference that remembers it.
void zoom_overhead_map(double scale)
{
	// Written as !(scale > 0) so that a NaN is turned away along with zero and negative scales.
	if (!hardware_rasterizer() || !(scale > 0)) return;
	overhead_map_globals_data &g = om();
	g.scale = scale;
	set_display_size();
	const double base = default_scale();
	// Stored as a ratio to the default, so a chosen zoom carries over to another resolution: 1.2
	// with a default of 0.6 is remembered as 2.0.
	if (base > 0) get_game_preferences()->overhead_map_scale_relative_to_default = float(scale / base);
}

// A world point's position in working-bitmap pixels (x mirrored).
void world_to_bitmap(int32_t x, int32_t y, int32_t *bx, int32_t *by)
{
	const overhead_map_globals_data &g = om();
	// Needs original_bitmap to be set. For a picture 256 wide, a point a quarter of the way along
	// x gives (1 - 0.25) * 256 = 192, less the window's offset.
	const double w = g.original_bitmap->width, h = g.original_bitmap->height;
	*bx = int32_t(std::trunc((1.0 - double(x) / mesh_world_width()) * w - g.offset.x));
	*by = int32_t(std::trunc(double(y) / mesh_world_height() * h - g.offset.y));
}

// The same on the screen (the map's top-left plus the scaled position).
point2d world_to_screen(int32_t x, int32_t y)
{
	const overhead_map_globals_data &g = om();
	const double w = g.original_bitmap->width, h = g.original_bitmap->height;
	// The scale is applied before truncation, so dots on an enlarged map move by single screen
	// pixels and not by whole bitmap pixels.
	const int32_t sx = int32_t(std::trunc(((1.0 - double(x) / mesh_world_width()) * w - g.offset.x) * g.scale));
	const int32_t sy = int32_t(std::trunc((double(y) / mesh_world_height() * h - g.offset.y) * g.scale));
	return {int16_t(std::clamp<int32_t>(g.bounds.left + sx, INT16_MIN, INT16_MAX)), int16_t(std::clamp<int32_t>(g.bounds.top + sy, INT16_MIN, INT16_MAX))};
}

// The camera's lines: clamped into the map's rectangle.
point2d camera_point_to_screen(world_point2d point)
{
	const overhead_map_globals_data &g = om();
	// 64-bit, because a world coordinate times the display size can exceed 32 bits.
	const int64_t dw = g.display_width, dh = g.display_height;
	const int64_t ox = int64_t(std::trunc(g.scale * g.offset.x)), oy = int64_t(std::trunc(g.scale * g.offset.y));
	const int64_t map_width = g.bounds.right - g.bounds.left, map_height = g.bounds.bottom - g.bounds.top;
	// x runs against the world's: world x 0 lands on the right edge. The clamp moves an end lying
	// outside the map onto the nearest edge, which also bends the line towards it.
	const int64_t x = std::clamp<int64_t>(dw - int64_t(point.x) * (dw - 1) / mesh_world_width() - ox, 0, map_width);
	const int64_t y = std::clamp<int64_t>((dh - 1) * int64_t(point.y) / mesh_world_height() - oy, 0, map_height);
	return {int16_t(g.bounds.left + x), int16_t(g.bounds.top + y)};
}

} // namespace

// ---------------------------------------------------------------- the fade and visibility

void set_overhead_map_visibility(bool visible)
{
	overhead_map_globals_data &g = overhead_map_globals;
	// Leaves sketch mode first, which drops the points still queued, so hiding the map never sends
	// an unfinished stroke.
	if (!visible && g.sketching) change_sketch_mode(false);
	overhead_map_fade &fade = g.fade;
	switch (fade.state)
	{
	case _overhead_map_invisible:
		// Zeroing the tick makes the first frame after showing build a new picture instead of
		// fading in the old one.
		if (visible) fade.state = _overhead_map_becoming_visible, fade.ticks = 0, g.last_real_update_tick = 0;
		break;
	case _overhead_map_becoming_visible:
		// The two running states hold ticks from 0 to 14, so the mirrored count stays in that
		// range: 5 becomes 9.
		if (!visible) fade.state = _overhead_map_becoming_transparent, fade.ticks = OVERHEAD_MAP_FADE_TICKS - 1 - fade.ticks;
		break;
	case _overhead_map_visible:
		if (!visible) fade.state = _overhead_map_becoming_transparent, fade.ticks = 0;
		break;
	case _overhead_map_becoming_transparent:
		if (visible) fade.state = _overhead_map_becoming_visible, fade.ticks = OVERHEAD_MAP_FADE_TICKS - 1 - fade.ticks;
		break;
	default: break;
	}
	// Done here as well as in the input step, so a frame drawn in between already uses the new
	// state.
	compute_transparencies();
	// With empty bounds no pointer position counts as on the map until the next frame sets them
	// again.
	g.bounds = {0, 0, 0, 0};
}

// Moves the fade along by input ticks; a negative step counts as 0. Passing tick 14 ends a running
// fade, while a map at rest keeps its state whatever the count says.
void advance_overhead_map_fade(int32_t ticks)
{
	overhead_map_fade &fade = overhead_map_globals.fade;
	fade.ticks += std::max<int32_t>(ticks, 0);
	if (fade.ticks > OVERHEAD_MAP_FADE_TICKS - 1)
	{
		if (fade.state == _overhead_map_becoming_visible) fade.state = _overhead_map_visible;
		else if (fade.state == _overhead_map_becoming_transparent) fade.state = _overhead_map_invisible;
	}
	compute_transparencies();
}

// Points at the live state, so the values change under a caller that keeps the pointer.
const overhead_map_fade *get_overhead_map_fade(void)
{
	return &overhead_map_globals.fade;
}

// True once the fade-in has finished; a map still fading in or out reports false.
bool shell_get_overhead_map_state(void)
{
	return overhead_map_globals.fade.state == _overhead_map_visible;
}

// ---------------------------------------------------------------- sketches

void change_sketch_mode(bool on)
{
	overhead_map_globals_data &g = overhead_map_globals;
	// Queued points that weren't sent are lost, both on entering and on leaving the mode. Points
	// already in the visible list stay on the map.
	g.queued_sketch_point_count = 0;
	g.sketching = on;
	// Asks for a fresh picture at the next frame, here and wherever a sketch changes, instead of
	// waiting for the regular interval.
	g.last_real_update_tick = 0;
	if (on) issue_sketch_command(_command_sketch_start_flag);
}

bool overhead_map_sketch_mode(void)
{
	return overhead_map_globals.sketching;
}

// Clears the sketch on this machine, including a stroke in progress. `send` decides whether the
// erase command is queued as well.
void shell_erase_sketch_points(int16_t send)
{
	overhead_map_globals_data &g = overhead_map_globals;
	g.visible_sketch_point_count = 0;
	g.queued_sketch_point_count = 0;
	g.last_real_update_tick = 0;
	if (send) issue_sketch_command(_command_sketch_erase_flag);
}

// Clears the local sketch and also queues the erase command, so its effect goes further than the
// name suggests.
void erase_local_sketch_points(void)
{
	shell_erase_sketch_points(1);
}

// `points` holds x and y bytes in turn, two for each point, and must be at least twice as long as
// the count used. Empty input and senders outside the team are dropped without a word.
void shell_submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points)
{
	if (!points || point_count <= 0 || !sketch_sender_allowed(player_index)) return;
	// A command carries at most 20 points; the codec cuts longer ones, and so does this second wall.
	const int16_t count = std::min<int16_t>(point_count, MAXIMUM_POINTS_PER_SUBMISSION);
	// Room is made for the whole batch first, so the loop can append without checking the limit.
	make_room(count);
	overhead_map_globals_data &g = overhead_map_globals;
	for (int16_t i = 0; i < count; ++i) g.visible_sketch_points[g.visible_sketch_point_count++] = {points[2 * i], points[2 * i + 1]};
	g.last_real_update_tick = 0;
}

// Hands out the live array, not a copy; the next point, erase or new game changes what it holds.
int16_t get_visible_sketch_points(const overhead_map_sketch_point **points)
{
	if (points) *points = overhead_map_globals.visible_sketch_points;
	return overhead_map_globals.visible_sketch_point_count;
}

// The queue is the part of the local stroke not yet sent. After a full queue has gone out it
// starts with a point that was already sent.
int16_t get_queued_sketch_points(const overhead_map_sketch_point **points)
{
	if (points) *points = overhead_map_globals.queued_sketch_points;
	return overhead_map_globals.queued_sketch_point_count;
}

// ---------------------------------------------------------------- the new map

namespace
{

// Releases what this state owns and nulls each pointer, so a second call does nothing. The source
// picture is left alone because it belongs to the collection.
void dispose_tables(void)
{
	overhead_map_globals_data &g = om();
	if (g.good_bad_shading_table) dispose_temporary_shading_table(g.good_bad_shading_table);
	if (g.team_shading_table) dispose_temporary_shading_table(g.team_shading_table);
	g.good_bad_shading_table = g.team_shading_table = g.active_shading_table = nullptr;
	if (g.bitmap) dispose_pointer(g.bitmap);
	g.bitmap = nullptr;
}

// The source picture, or none with its reason.
bitmap_data *overhead_map_source_bitmap(int16_t collection_index, const char **reason)
{
	*reason = "sequence #0 not found in overhead map collection";
	// Each reason is written before its test, so a failing test returns with its own text already
	// in place; the last assignment clears it on success.
	if (collection_index == NONE || !verify_sequence_index(collection_index, 0)) return nullptr;
	bitmap_data *bitmap = get_sequence_bitmap(collection_index, 0, 0, 0, nullptr, nullptr);
	*reason = "bitmap not found in overhead map collection";
	if (!bitmap) return nullptr;
	*reason = "incorrect bitmap format for overhead map";
	// The colour pass and the copies index plain 8-bit pixels through the row addresses, so any
	// encoded transparency would be read as pixels.
	if (bitmap->encoding != _8bit_encoding || (bitmap->flags & (_1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag)) ||
		!bitmap->row_addresses[0])
		return nullptr;
	// Static because the reason is read after this function has returned.
	static char dimensions[64];
	snprintf(dimensions, sizeof(dimensions), "overhead map dimensions exceed %dx%d", MAXIMUM_OVERHEAD_MAP_WIDTH, MAXIMUM_OVERHEAD_MAP_HEIGHT);
	*reason = dimensions;
	if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > MAXIMUM_OVERHEAD_MAP_WIDTH || bitmap->height > MAXIMUM_OVERHEAD_MAP_HEIGHT)
		return nullptr;
	*reason = nullptr;
	return bitmap;
}

// Colour i of a set: the common ones, then friend and foe or one per team.
rgb_color overlay_color(int16_t drawing_state, int16_t index)
{
	if (index < 4) return common_overhead_map_colors[index];
	// In the good-or-bad state entry 4 is friend and 5 is foe; the entries above have no meaning
	// there and get the grey.
	if (drawing_state == _draw_good_bad_colors) return index < 6 ? friend_foe_overhead_map_colors[index - 4] : captainless_team_color;
	const team_data *team = get_team_data(int16_t(index - 4));
	// A missing team and a missing captain both end in the grey colour, so unused team entries
	// still hold a defined value.
	const player_data *captain = team ? get_player_data(team->captain_player_index) : nullptr;
	return captain ? captain->appearance.primary_color : captainless_team_color;
}

// A shading table of the collection's (changed) colours with the set's overlay colours in their freed entries.
void *build_color_set(int16_t collection_index, int16_t drawing_state, int16_t count, uint8_t indexes[], rgb_color colors[])
{
	overhead_map_globals_data &g = om();
	color_table *table = get_color_table(collection_index);
	if (!table) return nullptr;
	// The colour pass walks the picture as one run of width * height bytes, so padding at the row
	// ends would shift each row after the first.
	if (g.original_bitmap->width != g.original_bitmap->bytes_per_row)
	{
		log_message(__FILE__, __LINE__, "bitmap->width==bitmap->bytes_per_row");
		return nullptr;
	}
	// Changes the collection's picture and colour table in place. The second set built for a map
	// therefore counts the pixels as the first one left them.
	build_overhead_map_color_set(g.original_bitmap->row_addresses[0], g.original_bitmap->width, g.original_bitmap->height, table->colors, count, indexes);
	void *shading = new_temporary_shading_table(collection_index, nullptr, false);
	if (!shading) return nullptr;
	const shapes_shading_state *state = get_shapes_shading_state();
	const bool wide = state && state->bit_depth == 32;
	// Without a shading state, entries are written as 16-bit 565.
	const int16_t encoding = state ? state->encoding : int16_t(_16bit_565_encoding);
	// Writes one entry at the width the table was made for; mixing the two widths would put the
	// colour at the wrong place.
	auto put = [&](int16_t entry, const rgb_color &color) {
		const uint32_t pixel = pack_shading_table_pixel(encoding, color.red, color.green, color.blue);
		if (wide) static_cast<uint32_t *>(shading)[entry] = pixel;
		else static_cast<uint16_t *>(shading)[entry] = uint16_t(pixel);
	};
	// Entry 0 is what unexplored pixels are filled with, so it has to be black.
	put(0, rgb_color{0, 0, 0, 0});
	for (int16_t i = 0; i < MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS; ++i)
	{
		// The RGB list is filled beyond `count` too, since the on-screen drawing looks colours up
		// there without knowing the count.
		colors[i] = overlay_color(drawing_state, i);
		if (i < count && indexes[i] != 255) put(indexes[i], colors[i]);
	}
	return shading;
}

// Changes the state, the shading table and the palette entries together. If they disagreed, the
// dots drawn into the working bitmap would come out in unrelated colours.
void select_drawing_state(int16_t state)
{
	overhead_map_globals_data &g = om();
	g.drawing_state = state;
	const bool team = state == _draw_team_colors;
	g.active_shading_table = team ? g.team_shading_table : g.good_bad_shading_table;
	g.active_color_indexes = team ? g.team_color_indexes : g.good_bad_color_indexes;
}

} // namespace

// Registers the drawing callback once for the whole run; the flag survives new games, so repeated
// calls don't draw the map twice.
void shell_initialize_overhead_map(void)
{
	if (overhead_map_globals.registered) return;
	register_postrasterization_effect(OVERHEAD_MAP_EFFECT_PRIORITY, rasterize_overhead_map);
	overhead_map_globals.registered = true;
}

void shell_initialize_overhead_map_for_new_game(void)
{
	// Must come before the reset below, which would otherwise overwrite the pointers to the old
	// tables.
	dispose_tables();
	const bool registered = overhead_map_globals.registered;
	overhead_map_globals = {};
	overhead_map_globals.registered = registered;
	overhead_map_globals_data &g = om();
	// A zero scale would make the pointer conversions divide by zero.
	g.scale = 1.0;
	// The zeroed transparencies would mean opaque, so they are worked out again from the state.
	compute_transparencies();
	// 255 marks entries as unused, so that a set that isn't built can't pass for one using entry
	// 0.
	std::fill(std::begin(g.good_bad_color_indexes), std::end(g.good_bad_color_indexes), uint8_t(255));
	std::fill(std::begin(g.team_color_indexes), std::end(g.team_color_indexes), uint8_t(255));

	const mesh_header *header = get_mesh_header();
	if (!header) return;
	const char *reason = nullptr;
	const int16_t collection_index = header->overhead_map_collection_index;
	g.original_bitmap = overhead_map_source_bitmap(collection_index, &reason);
	// A map without an overhead-map collection is allowed and stays silent; a collection that is
	// named but unusable is reported.
	if (!g.original_bitmap && collection_index != NONE) error_message(_error_data_mismatch, __FILE__, __LINE__, "%s", reason);

	rectangle2d screen;
	get_active_screen_bounds(&screen);
	static const int32_t width_limits[3] = {800, 1280, 1680}, height_limits[3] = {640, 1080, 1400};
	g.limited_visibility_width = limited_visibility_size(screen.right - screen.left, width_limits);
	g.limited_visibility_height = limited_visibility_size(screen.bottom - screen.top, height_limits);
	// An observer in a network game and a replay of several players start with team colours, as
	// neither has a side to tell friend from foe by.
	g.desired_drawing_state = g.drawing_state =
		((network_game() && local_player_team_index == NONE) || replay_of_many()) ? int16_t(_draw_team_colors) : int16_t(_draw_good_bad_colors);
	// Has to be known before default_scale is called, which chooses its measurements by it.
	g.limited_terrain_visibility = (header->flags & _mesh_has_limited_terrain_visibility_flag) != 0;

	if (g.original_bitmap)
	{
		int16_t width = g.original_bitmap->width, height = g.original_bitmap->height;
		// A scrolling map needs no more than a window of the picture. The min keeps the window
		// from being larger than the picture, and the offset clamp in
		// copy_limited_visibility_window depends on that.
		if (g.limited_terrain_visibility && !(header->flags & _mesh_overhead_map_doesnt_scroll_flag))
		{
			width = std::min(width, g.limited_visibility_width);
			height = std::min(height, g.limited_visibility_height);
		}
		g.limited_visibility_width = width, g.limited_visibility_height = height;
		// Bytes per row equal the width, so the rows lie end to end and the refresh can copy the
		// picture with a single memcpy.
		g.bitmap = new_bitmap(width, height, width, _8bit_encoding, 0);
		set_display_size();
		// Leaves room for the four common colours, so that 4 + teams never exceeds the arrays.
		const int16_t teams = std::clamp<int16_t>(get_number_of_teams(), 0, MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS - 4);
		g.good_bad_shading_table = build_color_set(collection_index, _draw_good_bad_colors, 6, g.good_bad_color_indexes, g.good_bad_colors);
		g.team_shading_table = build_color_set(collection_index, _draw_team_colors, int16_t(4 + teams), g.team_color_indexes, g.team_colors);
		if (current_game_play_version() > 1600)
		{
			// Rounds up: a picture 256 wide gives 1 and one 300 wide gives 555 / 256 = 2, so byte
			// coordinates up to 255 reach across it. Older play versions keep one pixel for each
			// unit.
			g.sketch_point_granularity_x = int16_t((g.original_bitmap->width + 255) / 256);
			g.sketch_point_granularity_y = int16_t((g.original_bitmap->height + 255) / 256);
		}
		else g.sketch_point_granularity_x = g.sketch_point_granularity_y = 1;
		// Comes after both tables are built, since it copies the pointer of the chosen one.
		select_drawing_state(g.drawing_state);
		// The floor of 0.01 turns a stored ratio of 0 into a usable scale, which zoom_overhead_map
		// would otherwise refuse.
		if (hardware_rasterizer()) zoom_overhead_map(default_scale() * std::max(0.01f, get_game_preferences()->overhead_map_scale_relative_to_default));
	}
	// All or nothing: input, updates and drawing test this one flag and then use the tables
	// without further checks.
	if (g.good_bad_shading_table && g.team_shading_table && g.bitmap) g.initialized = true;
	else
	{
		dispose_tables();
		if (!(header->flags & _mesh_is_complete_flag)) cprintf(false, "### overhead map preprocessing failed");
	}
}

void shell_dispose_overhead_map_from_old_game(void)
{
	dispose_tables();
	overhead_map_globals.initialized = false;
	// The picture goes away with the old map's collection, so the pointer must not outlive it.
	overhead_map_globals.original_bitmap = nullptr;
}

bool overhead_map_initialized(void)
{
	return overhead_map_globals.initialized;
}

// A snapshot in a static variable that the next call overwrites; its bitmap and index pointers
// still refer to the live data.
const overhead_map_view *get_overhead_map_view(void)
{
	static overhead_map_view view;
	const overhead_map_globals_data &g = om();
	view = {g.bounds, g.offset, g.visual_offset, g.scale, g.display_width, g.display_height, g.drawing_state, g.desired_drawing_state,
		g.sketch_point_granularity_x, g.sketch_point_granularity_y, g.bitmap, g.active_color_indexes, g.updates};
	return &view;
}

// ---------------------------------------------------------------- unit dots

namespace
{

// Decides a unit's dot colour, or NONE for no dot. The tests run from general to special and later
// ones replace the colour, so their order decides which rule wins.
int16_t monster_blip_color(int16_t monster_index, const monster_data *monster)
{
	const monster_definition *definition = get_monster_definition(monster->type);
	const object_data *object = get_object_data(monster->object_index);
	if (!definition || !object) return NONE;
	const bool hunting = game && game->scoring == _game_scoring_hunting;
	const bool hunted = (monster->extra_flags & _monster_is_hunted_creature_extra_flag) != 0;
	const int16_t team = monster->owner_team_index;
	int16_t color = NONE;
	if (definition->monster_class == _monster_class_ambient_life) return NONE;
	if (monster->extra_flags & _monster_is_ambient_life_extra_flag)
	{
		if (!(definition->flags & _monster_targetable_if_ambient_flag)) return NONE;
		color = _neutral_flag_color_index;
		// A hunted creature in a hunting game is shown even if its definition hides it.
		if ((definition->flags & _monster_invisible_on_overhead_map_flag) && !(hunting && hunted)) color = NONE;
	}
	else
	{
		// Units that are friendly or of an allied team are always coloured: friendly if the player
		// can command them, neutral if not. Others need the game option or a replay of several
		// players, and must not be hidden, under media or disappearing.
		const uint16_t evaluation = evaluate_monster(monster_index);
		if ((evaluation & _evaluate_monster_friendly_flag) || (team != NONE && local_player_team_index != NONE && teams_are_allied(team, local_player_team_index)))
			color = ((evaluation & _evaluate_monster_owned_flag) && !(monster->flags & _monster_ignores_user_commands_flag)) ? int16_t(_friendly_unit_color_index)
																											: int16_t(_neutral_unit_color_index);
		else if (((game && (game->option_flags & _game_option_allow_overhead_map_flag)) || replay_of_many()) &&
			!(object->flags & (_object_wholly_under_media_flag | _object_invisible_on_overhead_map_flag)) &&
			object->transfer_mode != _transfer_mode_transparent_disappearing)
			color = _enemy_unit_color_index;
	}
	if (color == NONE) return NONE;
	// Replaces the colour chosen so far in team colours, so team 2 gets colour 6. A unit without a
	// team keeps its earlier colour.
	if (om().drawing_state == _draw_team_colors && team != NONE) color = int16_t(4 + team);
	if (game && (game->option_flags & _game_option_limited_visibility_flag))
	{
		// `ally` means another team allied with the local one, so the local team's own units take
		// the cell test below too.
		const bool ally = team != NONE && local_player_team_index != NONE && team != local_player_team_index && teams_are_allied(team, local_player_team_index);
		if (!ally && !get_visibility_cell(visibility_front_buffer, object->location.position.x >> WORLD_FRACTIONAL_BITS, object->location.position.y >> WORLD_FRACTIONAL_BITS))
			return NONE;
	}
	// An observer sees team colours here even in the good-or-bad state.
	if (network_game() && local_player_team_index == NONE && team != NONE) color = int16_t(4 + team);
	// Last, so a hunted creature has the same colour for each team and in both states.
	if (hunting && hunted) color = _neutral_flag_color_index;
	return color;
}

} // namespace

// Rebuilds the list of dots from the monsters still on the mesh. It stores their colours for the
// current drawing state, so the state must be chosen first.
void shell_update_monster_blips(void)
{
	overhead_map_globals_data &g = om();
	if (!g.initialized) return;
	if (network_game() && local_player_team_index != NONE && !g.local_team_is_eliminated)
	{
		const team_data *team = get_team_data(local_player_team_index);
		if (team && (team->flags & _team_has_been_eliminated_flag))
		{
			// Remembered so that the switch to team colours happens once; the player can still
			// change back afterwards.
			g.local_team_is_eliminated = true;
			g.desired_drawing_state = _draw_team_colors;
		}
	}
	g.number_of_blips = 0;
	const int16_t count = get_monster_count();
	for (int16_t index = 0; index < count && g.number_of_blips < MAXIMUM_MONSTERS_PER_MAP; ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster || (monster->flags & _monster_has_left_the_mesh_flag)) continue;
		const int16_t color = monster_blip_color(index, monster);
		// Also drops a team index too high for the colour arrays.
		if (color != NONE && color < MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS) g.blips[g.number_of_blips++] = {monster->object_index, color};
	}
}

int16_t get_overhead_map_blips(const overhead_map_blip **blips)
{
	if (blips) *blips = om().blips;
	return om().number_of_blips;
}

void update_overhead_map(void)
{
	overhead_map_globals_data &g = om();
	if (!g.initialized) return;
	// Before the blips are rebuilt, because their colours depend on the drawing state.
	if (g.desired_drawing_state != g.drawing_state) select_drawing_state(g.desired_drawing_state);
	shell_update_monster_blips();
	const int32_t now = local_time();
	// `updates` moves on when the local clock says so or a redraw was asked for, not on each call,
	// which keeps the flags blinking at a steady pace.
	if (now - g.last_real_update_tick > OVERHEAD_MAP_UPDATE_FREQUENCY || g.last_real_update_tick == 0)
	{
		++g.updates;
		// At local time 0 the tick is stored as 1, since 0 is kept for asking for a redraw.
		g.last_real_update_tick = now ? now : 1;
	}
	g.last_update_tick = get_game_time();
	if (g.bitmap) g.bitmap->flags = int16_t(g.bitmap->flags | _bitmap_changed_flag);
}

// Switches between good-or-bad and team colours and names the new choice in a popup. Without the
// string list the switch doesn't happen at all.
void shell_toggle_overhead_map_drawing_state(void)
{
	overhead_map_globals_data &g = om();
	if (!g.initialized || !tag_file_exists(STRING_LIST_GROUP_TAG, OVERHEAD_MAP_POPUP_STRING_LIST_TAG)) return;
	const int16_t list = string_list_tag_to_string_index(OVERHEAD_MAP_POPUP_STRING_LIST_TAG);
	if (list == NONE) return;
	g.desired_drawing_state = g.desired_drawing_state == _draw_good_bad_colors ? int16_t(_draw_team_colors) : int16_t(_draw_good_bad_colors);
	// String 0 is the fixed left part, 1 names the good-or-bad state and 2 the team state.
	const char *left = get_string_from_list(list, 0), *right = get_string_from_list(list, g.desired_drawing_state == _draw_team_colors ? 2 : 1);
	set_console_popup(left ? left : "", right ? right : "", POPUP_TICKS);
}

// ---------------------------------------------------------------- input

namespace
{

bool point_on_map(point2d point)
{
	// Right and bottom edges are excluded, so the bounds emptied by a visibility change contain no
	// point.
	const rectangle2d &b = om().bounds;
	return b.right > b.left && point.x >= b.left && point.x < b.right && point.y >= b.top && point.y < b.bottom;
}

// Under limited terrain visibility only explored pixels take presses.
bool valid_map_point(point2d point)
{
	const overhead_map_globals_data &g = om();
	if (!point_on_map(point)) return false;
	if (!g.limited_terrain_visibility || !g.bitmap || !(g.scale > 0)) return true;
	// Undoes the scale to find the pixel: 50 screen pixels from the left edge at scale 2 is bitmap
	// column 25.
	const int32_t x = int32_t((point.x - g.bounds.left) / g.scale), y = int32_t((point.y - g.bounds.top) / g.scale);
	if (x < 0 || y < 0 || x >= g.bitmap->width || y >= g.bitmap->height) return false;
	// Unexplored pixels and the cut corners were set to 0 when the window was copied.
	return g.bitmap->row_addresses[y][x] != 0;
}

// Adds the pointer to the local stroke if it has moved far enough, and sends the queue when it is
// full. The point shows locally at once, without waiting for the command.
void take_sketch_point(const action_data *action)
{
	overhead_map_globals_data &g = om();
	const int32_t dx = action->pointer.x - g.bounds.left, dy = action->pointer.y - g.bounds.top;
	if (dx < 0 || dy < 0 || dx >= g.display_width || dy >= g.display_height) return;
	// From screen pixels to sketch units: 90 pixels at scale 1.5 with a granularity of 2 gives
	// unit 30.
	const int32_t sx = int32_t(dx / (g.scale * g.sketch_point_granularity_x)), sy = int32_t(dy / (g.scale * g.sketch_point_granularity_y));
	const overhead_map_sketch_point point = {uint8_t(std::clamp(sx, 0, 255)), uint8_t(std::clamp(sy, 0, 255))};
	bool take = g.queued_sketch_point_count == 0;
	if (!take)
	{
		const overhead_map_sketch_point &last = g.queued_sketch_points[g.queued_sketch_point_count - 1];
		const int32_t ex = int32_t(point.x) - last.x, ey = int32_t(point.y) - last.y;
		const int32_t distance = isqrt(uint32_t(ex * ex + ey * ey));
		// More than 10 units away is taken at once, 3 to 10 units needs at least one tick since
		// the last point, and 2 or fewer is ignored. This thins out slow strokes without losing
		// fast ones.
		take = distance > MAXIMUM_SKETCH_SPATIAL_OFFSET || (distance > MINIMUM_SKETCH_SPATIAL_OFFSET && action->time - g.last_sketch_point_time >= 1);
	}
	if (!take) return;
	g.last_sketch_point_time = action->time;
	g.queued_sketch_points[g.queued_sketch_point_count++] = point;
	add_visible_sketch_point(point);
	g.last_real_update_tick = 0;
	// Sending at this count keeps the spare slot free for the terminator. One point is left in the
	// queue, so the next batch holds one new point fewer.
	if (g.queued_sketch_point_count >= MAXIMUM_QUEUED_SKETCH_POINTS) issue_queued_sketch_points(0, false);
}

// The reverse of the world-to-screen step, with 64-bit products. For a world 65536 wide shown on
// 256 pixels, the left pixel 0 gives x = 65535 and the right pixel 255 gives 65536 - 65280 - 1 =
// 255. The minimum size of 1 prevents a division by zero.
world_point2d map_point_to_world(point2d pointer)
{
	const overhead_map_globals_data &g = om();
	const int64_t W = mesh_world_width(), H = mesh_world_height();
	const int64_t ox = int64_t(std::trunc(g.scale * g.offset.x)), oy = int64_t(std::trunc(g.scale * g.offset.y));
	const int64_t dw = std::max<int64_t>(g.display_width, 1), dh = std::max<int64_t>(g.display_height, 1);
	return {int32_t(W - (pointer.x - g.bounds.left + ox) * W / dw - 1), int32_t(H * (pointer.y - g.bounds.top + oy) / dh)};
}

// A press that sketches, orders or moves the camera; whether it was taken.
bool handle_map_press(const action_data *action)
{
	overhead_map_globals_data &g = om();
	const bool valid = valid_map_point(action->pointer);
	// A press is judged once, where it starts. If it began on the map it stays captured while the
	// pointer is outside, and acts again when the pointer returns.
	if (g.mouse_state == _mouse_not_down) g.mouse_state = valid ? int16_t(_mouse_captured) : int16_t(_mouse_down);
	if (g.mouse_state != _mouse_captured || !valid) return false;
	// In sketch mode valid presses are swallowed whichever button is down, so a right click gives
	// no order through the map.
	if (g.sketching)
	{
		if (test_action_flag(action, _left_mouse_down_bit)) take_sketch_point(action);
		return true;
	}
	const world_point2d point = map_point_to_world(action->pointer);
	const bool option = test_action_flag(action, _option_down_bit) != 0;
	if ((test_action_flag(action, _left_mouse_click_bit) && option) || test_action_flag(action, _right_mouse_click_bit))
	{
		// The place is recorded for shell_get_overhead_map_click_location, and the action is
		// reported as not taken so that it goes on to further handling.
		g.valid_map_click_location = true;
		g.map_click_location = point;
		return false;
	}
	// Camera moves by the map are held back while any camera control flag is set.
	if (test_action_flag(action, _left_mouse_down_bit) && !option && get_camera_control_flags() == 0)
	{
		observer_location location;
		get_observer_location(&location);
		// The location is read first and just its position replaced, so the camera keeps its yaw
		// and other values.
		location.position = point;
		set_observer_location(&location);
		return true;
	}
	return false;
}

// Order of precedence: a resize already under way, then shift presses that resize or reset the
// map, then ordinary presses, and last the release that ends a stroke.
bool handle_overhead_map_input(const action_data *action)
{
	overhead_map_globals_data &g = om();
	const bool left = test_action_flag(action, _left_mouse_down_bit) != 0, right = test_action_flag(action, _right_mouse_down_bit) != 0;
	const bool shift = test_action_flag(action, _shift_down_bit) != 0, option = test_action_flag(action, _option_down_bit) != 0;
	if (g.dragging)
	{
		// The release that ends the resize is taken too, so nothing else reacts to it.
		if (!left)
		{
			g.dragging = false;
			return true;
		}
		const int32_t below = action->pointer.y - g.drag_original_bounds.top;
		// Picks the scale that keeps the grabbed bitmap row under the pointer. Grabbed at row 40
		// and pulled to 81 pixels below the top, it is 81.5 / 40.5, about 2.01. The halves keep a
		// grab at row 0 from dividing by zero.
		if (below >= 0 && g.drag_origin.y >= 0) zoom_overhead_map((below + 0.5) / (g.drag_origin.y + 0.5));
		return true;
	}
	if (shift && !option && point_on_map(action->pointer))
	{
		// Divided by the scale, so the grabbed point means the same pixel however the scale
		// changes during the resize.
		g.drag_origin = {int16_t((action->pointer.x - g.bounds.left) / g.scale), int16_t((action->pointer.y - g.bounds.top) / g.scale)};
		g.drag_original_bounds = g.bounds;
		if (valid_map_point(action->pointer))
		{
			const bool control = test_action_flag(action, _control_down_bit) != 0;
			// Shift with control and a left click, or shift with a right click, returns the map to
			// its default size.
			if ((control && test_action_flag(action, _left_mouse_click_bit)) || test_action_flag(action, _right_mouse_click_bit))
			{
				zoom_overhead_map(default_scale());
				return true;
			}
			if (test_action_flag(action, _left_mouse_click_bit))
			{
				g.dragging = true;
				return true;
			}
		}
	}
	if (left || right) return handle_map_press(action);
	g.mouse_state = _mouse_not_down;
	// Both buttons are up, so the stroke is over: its remaining points go out and the line is
	// closed.
	if (g.queued_sketch_point_count) issue_queued_sketch_points(0, true);
	return false;
}

} // namespace

// Takes one input action for the map and says whether it was used up. The fade advances for each
// action, even when the map isn't initialized.
bool action_for_overhead_map(action_data *action)
{
	if (!action) return false;
	overhead_map_globals_data &g = om();
	bool handled = false;
	if (g.initialized)
	{
		// A recorded click lasts for one action, so an old one can't be taken for a new order.
		g.valid_map_click_location = false;
		if (test_action_flag(action, _toggle_overhead_map_bit) && !test_action_flag(action, _command_down_bit) &&
			get_console_input_state() != _console_input_active)
			shell_push_overhead_map_button(0);
		// A map that is fading out no longer takes input, while one fading in already does.
		if (g.fade.state != _overhead_map_invisible && g.fade.state != _overhead_map_becoming_transparent) handled = handle_overhead_map_input(action);
	}
	advance_overhead_map_fade(action->time_delta);
	return handled;
}

// Gives the click recorded by the latest action; on false `location` is left as it was.
bool shell_get_overhead_map_click_location(world_point2d *location)
{
	if (!om().valid_map_click_location) return false;
	if (location) *location = om().map_click_location;
	return true;
}

// The view trapezoid on the ground: with d along the yaw and p a quarter turn
// further (the shared tables), each sum of products shifted right by 14.
void shell_get_overhead_map_view_projection_corners(world_point2d origin, angle yaw,
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS])
{
	struct corner_step
	{
		int32_t ahead, side;
	};
	// The corners go round the trapezoid, so joining each with the next and the last with the
	// first draws its outline.
	static const corner_step steps[NUMBER_OF_VIEW_PROJECTION_CORNERS] = {
		{DISTANCE_TO_BACK_OF_SCREEN, -BACK_OF_SCREEN_WIDTH / 2}, {DISTANCE_TO_BACK_OF_SCREEN, BACK_OF_SCREEN_WIDTH / 2},
		{DISTANCE_TO_FRONT_OF_SCREEN, FRONT_OF_SCREEN_WIDTH / 2}, {DISTANCE_TO_FRONT_OF_SCREEN, -FRONT_OF_SCREEN_WIDTH / 2}};
	// Without the trigonometric tables the trapezoid shrinks to the origin.
	for (int32_t i = 0; i < NUMBER_OF_VIEW_PROJECTION_CORNERS; ++i) corners[i] = origin;
	if (!cosine_table || !sine_table) return; // initialize_world has not run
	const int32_t index = angle_to_trig_index(yaw);
	const int32_t side_index = angle_to_trig_index(angle(yaw + QUARTER_CIRCLE));
	const int32_t dx = cosine_table[index], dy = sine_table[index];
	const int32_t px = cosine_table[side_index], py = sine_table[side_index];
	for (int32_t i = 0; i < NUMBER_OF_VIEW_PROJECTION_CORNERS; ++i)
	{
		// Both products together stay well under 2^31 for these distances. With a yaw along +x,
		// corner 0 lies 15360 ahead and half the back width, 7680, to the negative side.
		corners[i].x = wrap_add(origin.x, (steps[i].ahead * dx + steps[i].side * px) >> TRIG_SHIFT);
		corners[i].y = wrap_add(origin.y, (steps[i].ahead * dy + steps[i].side * py) >> TRIG_SHIFT);
	}
}

// ---------------------------------------------------------------- drawing

namespace
{

// Friendly dots last, so that they lie on top: 4, 5, 2, 1, then the others.
int32_t blip_rank(int16_t color)
{
	switch (color)
	{
	case _friendly_unit_color_index: return 0;
	case _enemy_unit_color_index: return 1;
	case _neutral_flag_color_index: return 2;
	case _neutral_unit_color_index: return 3;
	// Colours of teams 2 and up end here and go to the bottom. In team colours 4 and 5 are teams 0
	// and 1, so these two still rank as friend and foe.
	default: return 4;
	}
}

// Sorts by falling rank, so rank 0 is drawn last. Dots of the same rank keep their order, as the
// callers use a stable sort.
int sort_friendly_blips_last(const void *a, const void *b)
{
	return blip_rank(static_cast<const overhead_map_blip *>(b)->color_index) - blip_rank(static_cast<const overhead_map_blip *>(a)->color_index);
}

int16_t flag_color(const flag_data *flag)
{
	const overhead_map_globals_data &g = om();
	int16_t owner = NONE;
	// A numbered flag counts as the local team's once that team has captured its number, and as
	// neutral until then; other flags go by their owner.
	if (flag->number != NONE)
	{
		const team_data *team = local_player_team_index != NONE ? get_team_data(local_player_team_index) : nullptr;
		// The range test comes before the shift, which is undefined for a negative count.
		if (team && flag->number >= 0 && flag->number <= MAXIMUM_FLAG_NUMBER && (team->numbered_flags_captured_flags & (1u << flag->number)))
			owner = local_player_team_index;
	}
	else owner = flag->owner_team_index;
	if (owner == NONE) return _neutral_flag_color_index;
	if (g.drawing_state == _draw_team_colors) return int16_t(4 + owner);
	// Any owner other than the local team gets the enemy colour here, allied or not.
	return owner == local_player_team_index ? int16_t(_friendly_unit_color_index) : int16_t(_enemy_unit_color_index);
}

struct flag_icon
{
	point2d position; // working-bitmap pixels
	const uint8_t *bits;
	int16_t color;
};

// The flags to draw, with their bitmap positions.
int16_t collect_flag_icons(flag_icon icons[MAXIMUM_FLAGS_PER_MAP])
{
	int16_t count = 0;
	for (int16_t index = 0; index < MAXIMUM_FLAGS_PER_MAP; ++index)
	{
		const flag_data *flag = get_flag_data(index);
		if (!flag || (flag->flags & _flag_is_invisible_on_overhead_map_flag)) continue;
		const object_data *object = get_object_data(flag->object_index);
		if (!object) continue;
		if ((object->flags & _object_respects_monster_visibility_flag) &&
			get_visibility_cell(visibility_front_buffer, object->location.position.x >> WORLD_FRACTIONAL_BITS, object->location.position.y >> WORLD_FRACTIONAL_BITS))
			continue;
		int32_t x, y;
		world_to_bitmap(object->location.position.x, object->location.position.y, &x, &y);
		// Positions off the bitmap are kept, held to 16 bits; the drawing code decides what to do
		// with them.
		icons[count++] = {{int16_t(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)), int16_t(std::clamp<int32_t>(y, INT16_MIN, INT16_MAX))},
			flag->type == _flag_type_fixed ? banner_icon_bits : token_icon_bits, flag_color(flag)};
	}
	return count;
}

// Holds any index to the arrays: NONE becomes slot 0 and a too high one the last slot.
int32_t color_slot(int32_t index)
{
	return index < 0 ? 0 : index >= MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS ? MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS - 1 : index;
}

const rgb_color &active_color(int16_t index)
{
	const overhead_map_globals_data &g = om();
	return (g.drawing_state == _draw_team_colors ? g.team_colors : g.good_bad_colors)[color_slot(index)];
}

uint8_t palette_entry(int16_t index)
{
	const uint8_t *indexes = om().active_color_indexes;
	return indexes ? indexes[color_slot(index)] : 0;
}

// Reads the lasting buffer of explored cells, not the one of currently visible cells. Without that
// buffer nothing counts as explored.
bool cell_explored(int32_t cell_x, int32_t cell_y)
{
	return visibility_permanent_buffer && get_visibility_cell(visibility_permanent_buffer, cell_x, cell_y);
}

// Under limited terrain visibility: the explored part of a window around the units, centred.
void copy_limited_visibility_window(void)
{
	overhead_map_globals_data &g = om();
	const int32_t W = get_mesh_width(), H = get_mesh_height_in_cells();
	point2d centre = {0, 0};
	get_center_of_visibility_buffer(&centre);
	const int32_t ww = g.bitmap->width, wh = g.bitmap->height;
	// Centres the window on the units, with x mirrored. For a picture 512 wide, a mesh of 128
	// cells, centre cell 32 and a window of 256 it is 512 * 96 / 128 - 128 = 256.
	const int32_t x = int32_t(g.original_bitmap->width) * (W - centre.x) / std::max(W, 1) - ww / 2;
	const int32_t y = int32_t(g.original_bitmap->height) * centre.y / std::max(H, 1) - wh / 2;
	// Keeps the window inside the picture, as the copy reads its rows without a check. The
	// overlays subtract this offset, so it must be set before they are drawn.
	g.offset = {int16_t(std::clamp(x, 0, g.original_bitmap->width - ww)), int16_t(std::clamp(y, 0, g.original_bitmap->height - wh))};
	copy_explored_overhead_map_window(g.original_bitmap, g.bitmap, g.offset, W, H, cell_explored, &g.visual_offset);
}

// Draws into the 8-bit working bitmap, so colours are palette entries. Dots come first, then
// flags, then the sketch, each covering the one before.
void draw_overlays_into_bitmap(const overhead_map_blip *blips, int16_t blip_count)
{
	overhead_map_globals_data &g = om();
	overhead_map_dot dots[MAXIMUM_MONSTERS_PER_MAP];
	int16_t dot_count = 0;
	for (int16_t i = 0; i < blip_count && dot_count < MAXIMUM_MONSTERS_PER_MAP; ++i)
	{
		const object_data *object = get_object_data(blips[i].object_index);
		if (!object) continue;
		int32_t x, y;
		world_to_bitmap(object->location.position.x, object->location.position.y, &x, &y);
		dots[dot_count++] = {int16_t(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)), int16_t(std::clamp<int32_t>(y, INT16_MIN, INT16_MAX)),
			palette_entry(blips[i].color_index)};
	}
	draw_overhead_map_dots(g.bitmap, dots, dot_count);
	flag_icon icons[MAXIMUM_FLAGS_PER_MAP];
	const int16_t icon_count = collect_flag_icons(icons);
	const bool odd = g.updates & 1;
	for (int16_t i = 0; i < icon_count; ++i)
	{
		const int32_t left = icons[i].position.x - 3, top = icons[i].position.y - 3;
		// The pixels are written directly without clipping, so an icon that would cross the edge
		// is left out whole.
		if (left < 0 || top < 0 || left + FLAG_ICON_WIDTH > g.bitmap->width || top + FLAG_ICON_WIDTH > g.bitmap->height) continue;
		const uint8_t color = palette_entry(icons[i].color);
		for (int32_t r = 0; r < FLAG_ICON_WIDTH; ++r)
			for (int32_t c = 0; c < FLAG_ICON_WIDTH; ++c)
			{
				// Even updates: the set bits in the flag's colour; odd: the clear ones.
				const bool set = (icons[i].bits[r] >> c) & 1;
				if (set != odd) g.bitmap->row_addresses[top + r][left + c] = color;
			}
	}
	draw_overhead_map_sketch(g.bitmap, g.visible_sketch_points, g.visible_sketch_point_count, g.sketch_point_granularity_x,
		g.sketch_point_granularity_y, g.offset, palette_entry(_sketch_color_index));
}

// The counterpart for the hardware rasterizer: runs at each frame, takes real colours and the
// fading transparency, and leaves the working bitmap untouched.
void draw_overlays_on_screen(bitmap_data *screen, const overhead_map_blip *blips, int16_t blip_count, const rectangle2d *clip)
{
	overhead_map_globals_data &g = om();
	const uint16_t transparency = g.fade.overlay_transparency;
	for (int16_t i = 0; i < blip_count; ++i)
	{
		const object_data *object = get_object_data(blips[i].object_index);
		if (!object) continue;
		const point2d p = world_to_screen(object->location.position.x, object->location.position.y);
		// Two by two pixels around the position, whatever the scale; the order is top, left,
		// bottom, right.
		const rectangle2d dot = {int16_t(p.y - 1), int16_t(p.x - 1), int16_t(p.y + 1), int16_t(p.x + 1)};
		fill_rectangle_clipped(screen, &active_color(blips[i].color_index), &dot, clip, transparency, nullptr);
	}
	flag_icon icons[MAXIMUM_FLAGS_PER_MAP];
	const int16_t icon_count = collect_flag_icons(icons);
	const bool odd = g.updates & 1;
	for (int16_t i = 0; i < icon_count; ++i)
	{
		// Only the position is scaled. The icon stays six screen pixels wide and is centred by the
		// 3 subtracted.
		const int32_t left = g.bounds.left + int32_t(icons[i].position.x * g.scale) - 3, top = g.bounds.top + int32_t(icons[i].position.y * g.scale) - 3;
		for (int32_t r = 0; r < FLAG_ICON_WIDTH; ++r)
			for (int32_t c = 0; c < FLAG_ICON_WIDTH; ++c)
			{
				const bool set = (icons[i].bits[r] >> c) & 1;
				if (set == odd) continue;
				const rectangle2d pixel = {int16_t(top + r), int16_t(left + c), int16_t(top + r + 1), int16_t(left + c + 1)};
				fill_rectangle_clipped(screen, &active_color(icons[i].color), &pixel, clip, transparency, nullptr);
			}
	}
	for (int16_t i = 1; i < g.visible_sketch_point_count; ++i)
	{
		const overhead_map_sketch_point &a = g.visible_sketch_points[i - 1], &b = g.visible_sketch_points[i];
		// A pair touching a (0,0) break isn't joined, which separates the strokes.
		if ((!a.x && !a.y) || (!b.x && !b.y)) continue;
		auto place = [&g](const overhead_map_sketch_point &p) {
			// The offset is in picture pixels and so comes off before scaling: unit 100 with
			// granularity 2, offset 40 and scale 1.5 lies (200 - 40) * 1.5 = 240 pixels from the
			// left.
			return point2d{int16_t(g.bounds.left + int32_t((p.x * g.sketch_point_granularity_x - g.offset.x) * g.scale)),
				int16_t(g.bounds.top + int32_t((p.y * g.sketch_point_granularity_y - g.offset.y) * g.scale))};
		};
		const point2d p0 = place(a), p1 = place(b);
		draw_line(screen, &active_color(_sketch_color_index), transparency, nullptr, clip, &p0, &p1);
	}
}

// Draws an arrow from the camera along its yaw and the outline of the ground it views. The colour
// comes from the common set, so it is the same in both drawing states.
void draw_camera(bitmap_data *screen, const rectangle2d *clip)
{
	overhead_map_globals_data &g = om();
	observer_location camera;
	get_observer_location(&camera);
	const uint16_t transparency = g.fade.overlay_transparency;
	const rgb_color &yellow = common_overhead_map_colors[_observer_color_index];
	auto ahead = [](world_point2d from, angle facing, int32_t length) {
		if (!cosine_table || !sine_table) return from;
		const int32_t index = angle_to_trig_index(facing);
		return world_point2d{wrap_add(from.x, (length * cosine_table[index]) >> TRIG_SHIFT), wrap_add(from.y, (length * sine_table[index]) >> TRIG_SHIFT)};
	};
	const world_point2d tip = ahead(camera.position, camera.yaw, ARROW_LENGTH);
	// Each head line starts at the tip and runs back, half a turn from the yaw, spread by the head
	// angle to either side.
	const world_point2d heads[2] = {ahead(tip, angle(camera.yaw + HALF_CIRCLE + ARROW_HEAD_ANGLE), ARROW_HEAD_LENGTH),
		ahead(tip, angle(camera.yaw + HALF_CIRCLE - ARROW_HEAD_ANGLE), ARROW_HEAD_LENGTH)};
	const point2d from = camera_point_to_screen(camera.position), to = camera_point_to_screen(tip);
	draw_line(screen, &yellow, transparency, nullptr, clip, &from, &to);
	for (const world_point2d &head : heads)
	{
		const point2d p = camera_point_to_screen(head);
		draw_line(screen, &yellow, transparency, nullptr, clip, &to, &p);
	}
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS];
	get_overhead_map_view_projection_corners(camera.position, camera.yaw, corners);
	for (int32_t i = 0; i < NUMBER_OF_VIEW_PROJECTION_CORNERS; ++i)
	{
		// The remainder leads from the last corner back to the first and closes the outline.
		const point2d a = camera_point_to_screen(corners[i]), b = camera_point_to_screen(corners[(i + 1) % NUMBER_OF_VIEW_PROJECTION_CORNERS]);
		draw_line(screen, &yellow, transparency, nullptr, clip, &a, &b);
	}
}

} // namespace

// Draws one frame: limits the scale, refreshes the working bitmap if it is due, places the map at
// the top right, then draws picture, overlays, sketch bars and camera in that order.
void rasterize_overhead_map(view_data *view)
{
	overhead_map_globals_data &g = om();
	if (!view || !view->screen || !g.initialized || g.fade.state == _overhead_map_invisible || !g.bitmap || !g.active_shading_table) return;
	bitmap_data *screen = view->screen;
	const bool hardware = is_hardware_encoding(screen->encoding);
	rectangle2d frame;
	calculate_destination_frame(&frame);
	// The scale: at least 0.5, at most what fits the view less 10 pixels each way.
	const double fit = std::min(double(frame.right - frame.left - 2 * int32_t(OVERHEAD_MAP_INSET)) / g.bitmap->width,
		double(frame.bottom - frame.top - 2 * int32_t(OVERHEAD_MAP_INSET)) / g.bitmap->height);
	// For a 640 x 480 frame and a 256 x 256 bitmap the upper limit is 470 / 256, about 1.84. A
	// scale below 0.5 is raised without being tested against that limit in the same frame.
	if (g.scale < 0.5) g.scale = 0.5;
	else if (g.scale > fit && fit > 0) g.scale = fit;
	// Also stores the limited scale in the preference; the call below it covers the software
	// rasterizer, for which zooming does nothing.
	if (hardware) zoom_overhead_map(g.scale);
	set_display_size();

	const int32_t now = local_time();
	// Due on the first frame, on request, or when more than 15 ticks have passed on either the
	// game's or the local clock.
	if (g.updates == 0 || g.last_real_update_tick == 0 || get_game_time() - g.last_update_tick > OVERHEAD_MAP_UPDATE_FREQUENCY ||
		now - g.last_real_update_tick > OVERHEAD_MAP_UPDATE_FREQUENCY)
	{
		// First, because it settles the colours and dots that the software overlays need. The
		// fresh copy that follows wipes the overlays of the last refresh.
		update_overhead_map();
		if (g.limited_terrain_visibility) copy_limited_visibility_window();
		else if (g.original_bitmap->width == g.bitmap->width && g.original_bitmap->height == g.bitmap->height)
			memcpy(g.bitmap->row_addresses[0], g.original_bitmap->row_addresses[0], size_t(g.bitmap->width) * size_t(g.bitmap->height));
		else log_message(__FILE__, __LINE__, "bitmaps %p and %p don't match", static_cast<void *>(g.original_bitmap), static_cast<void *>(g.bitmap));
		// The software overlays are part of the bitmap and change at a refresh only; the hardware
		// ones are drawn below at each frame.
		if (!hardware)
		{
			// Sorted in a copy, so the blips that get_overhead_map_blips hands out stay in monster
			// order.
			overhead_map_blip sorted[MAXIMUM_MONSTERS_PER_MAP];
			std::copy(g.blips, g.blips + g.number_of_blips, sorted);
			std::stable_sort(sorted, sorted + g.number_of_blips,
				[](const overhead_map_blip &a, const overhead_map_blip &b) { return sort_friendly_blips_last(&a, &b) < 0; });
			draw_overlays_into_bitmap(sorted, g.number_of_blips);
		}
	}

	// Without a hole in the view the whole screen is used.
	const rectangle2d &hole = view->hole.right > view->hole.left ? view->hole : rectangle2d{0, 0, screen->height, screen->width};
	const int32_t width = g.limited_terrain_visibility ? int32_t(g.scale * g.bitmap->width) : g.display_width;
	const int32_t height = g.limited_terrain_visibility ? int32_t(g.scale * g.bitmap->height) : g.display_height;
	// Right-aligned with the inset: a hole ending at 1024, a width of 200 and no shift give 1024 -
	// 200 - 5 = 819.
	const int32_t left = hole.right - width + int32_t(std::trunc(g.scale * g.visual_offset.x - double(OVERHEAD_MAP_INSET)));
	const int32_t top = hole.top + int32_t(std::trunc(g.scale * g.visual_offset.y + double(OVERHEAD_MAP_INSET)));
	// Besides placing the picture, these bounds serve the next input actions, which convert the
	// pointer by them.
	g.bounds = {int16_t(top), int16_t(left), int16_t(top + height), int16_t(left + width)};
	const int16_t vx = int16_t(std::trunc(g.scale * g.visual_offset.x)), vy = int16_t(std::trunc(g.scale * g.visual_offset.y));
	// The place the map would take without the centring shift. The explored part is centred in
	// this frame, so the overlays are clipped to it and the sketch bars mark its edges.
	const rectangle2d clip = {int16_t(g.bounds.top - vy), int16_t(g.bounds.left - vx), int16_t(g.bounds.bottom - vy), int16_t(g.bounds.right - vx)};

	if (hardware)
	{
		const rectangle2d source = {0, 0, g.bitmap->height, g.bitmap->width};
		stretch_copy_bitmap_hardware(screen, g.bitmap, g.active_shading_table, &source, &g.bounds, g.fade.map_transparency, true);
		overhead_map_blip sorted[MAXIMUM_MONSTERS_PER_MAP];
		std::copy(g.blips, g.blips + g.number_of_blips, sorted);
		std::stable_sort(sorted, sorted + g.number_of_blips,
			[](const overhead_map_blip &a, const overhead_map_blip &b) { return sort_friendly_blips_last(&a, &b) < 0; });
		draw_overlays_on_screen(screen, sorted, g.number_of_blips, &clip);
	}
	else
	{
		// The software path copies the bitmap from its corner and passes no scale.
		const point2d corner = {g.bounds.left, g.bounds.top};
		copy_bitmap(screen, &corner, g.bitmap, nullptr, g.active_shading_table, g.fade.map_transparency, get_transparency_table(0));
	}
	// Two-pixel bars along the top and bottom edges show that sketch mode is on.
	if (g.sketching)
	{
		const rgb_color &red = active_color(_sketch_color_index);
		const rectangle2d top_edge = {clip.top, clip.left, int16_t(clip.top + 2), clip.right};
		const rectangle2d bottom_edge = {int16_t(clip.bottom - 2), clip.left, clip.bottom, clip.right};
		fill_rectangle_clipped(screen, &red, &top_edge, nullptr, g.fade.overlay_transparency, nullptr);
		fill_rectangle_clipped(screen, &red, &bottom_edge, nullptr, g.fade.overlay_transparency, nullptr);
	}
	draw_camera(screen, &g.bounds);
}





// ---------------------------------------------------------------- the picture's passes

void copy_explored_overhead_map_window(const bitmap_data *source, bitmap_data *window, point2d offset, int32_t mesh_width, int32_t mesh_height,
	bool (*explored)(int32_t cell_x, int32_t cell_y), point2d *visual_offset)
{
	// The window placed at `offset` must lie wholly inside the source, since rows and columns are
	// read without a check.
	const int32_t ww = window->width, wh = window->height;
	const int32_t W = std::max(mesh_width, 1), H = std::max(mesh_height, 1);
	// Starts inside out, so the first explored pixel sets all four sides, and a right side still
	// at -1 means that nothing was explored.
	int32_t box_left = ww, box_top = wh, box_right = -1, box_bottom = -1;
	for (int32_t row = 0; row < wh; ++row)
	{
		const int32_t sy = offset.y + row;
		// Scales the picture row to a mesh row: row 100 of 256 on a mesh 64 cells high is cell 25.
		const int32_t cell_y = sy * H / source->height;
		const uint8_t *from = source->row_addresses[sy] + offset.x;
		uint8_t *to = window->row_addresses[row];
		for (int32_t column = 0; column < ww; ++column)
		{
			// The map's x runs opposite to the world's: cell x from the right.
			const int32_t cell_x = W - 1 - (offset.x + column) * W / source->width;
			// On the same mesh, 64 cells wide and 256 pixels across, picture column 0 asks for
			// cell 63 and column 255 for cell 0.
			const bool shown = explored(cell_x, cell_y);
			to[column] = shown ? from[column] : 0;
			if (shown)
			{
				box_left = std::min(box_left, column), box_right = std::max(box_right, column);
				box_top = std::min(box_top, row), box_bottom = std::max(box_bottom, row);
			}
		}
	}
	// The corners cut: 4, 2, 1 and 1 pixels of the four rows at each corner.
	static const int32_t cut[4] = {4, 2, 1, 1};
	// Done after the explored box is measured, so the rounding doesn't move the centre. The extra
	// limits cover windows smaller than the cut.
	for (int32_t r = 0; r < 4 && r < wh; ++r)
		for (int32_t c = 0; c < cut[r] && c < ww; ++c)
		{
			window->row_addresses[r][c] = window->row_addresses[r][ww - 1 - c] = 0;
			window->row_addresses[wh - 1 - r][c] = window->row_addresses[wh - 1 - r][ww - 1 - c] = 0;
		}
	if (box_right < 0) *visual_offset = {0, 0};
	else
	{
		// Shift from where the explored box lies to where it would be centred. Columns 100 to 199
		// of a 256 window give (256 - 100) / 2 - 100 = -22, which puts them at 78 to 177.
		const int32_t bw = box_right - box_left + 1, bh = box_bottom - box_top + 1;
		*visual_offset = {int16_t((ww - bw) / 2 - box_left), int16_t((wh - bh) / 2 - box_top)};
	}
}

void draw_overhead_map_dots(bitmap_data *bitmap, const overhead_map_dot *dots, int16_t count)
{
	for (int16_t i = 0; i < count; ++i)
	{
		const int32_t x = dots[i].x, y = dots[i].y;
		// The position is the top-left of a two by two dot, so the last row and column are
		// refused: the writes reach one pixel further.
		if (x < 0 || y < 0 || x >= bitmap->width - 1 || y >= bitmap->height - 1) continue;
		bitmap->row_addresses[y][x] = bitmap->row_addresses[y][x + 1] = dots[i].entry;
		bitmap->row_addresses[y + 1][x] = bitmap->row_addresses[y + 1][x + 1] = dots[i].entry;
	}
}

void draw_overhead_map_sketch(bitmap_data *bitmap, const overhead_map_sketch_point *points, int16_t count, int16_t granularity_x,
	int16_t granularity_y, point2d offset, uint8_t entry)
{
	// The palette entry is handed to draw_line in the red component, because the target holds
	// entries and not colours.
	const rgb_color sketch = {entry, 0, 0, 0};
	for (int16_t i = 1; i < count; ++i)
	{
		const overhead_map_sketch_point &a = points[i - 1], &b = points[i];
		if ((!a.x && !a.y) || (!b.x && !b.y)) continue;
		// The granularity turns sketch units into picture pixels, and the offset moves them into
		// the window.
		const point2d p0 = {int16_t(a.x * granularity_x - offset.x), int16_t(a.y * granularity_y - offset.y)};
		const point2d p1 = {int16_t(b.x * granularity_x - offset.x), int16_t(b.y * granularity_y - offset.y)};
		draw_line(bitmap, &sketch, 0, nullptr, nullptr, &p0, &p1);
	}
}

namespace
{

// The choices of the colour set: for each overlay colour the freed value
// and the entry its pixels take. The table's freed entries become black.
int16_t choose_overhead_map_colors(const uint8_t *pixels, size_t size, rgb_color colors[256], int16_t count, uint8_t freed[],
	uint8_t nearest[])
{
	int32_t histogram[256] = {};
	for (size_t i = 0; i < size; ++i) ++histogram[pixels[i]];
	bool taken[256] = {};
	const int16_t colours = std::clamp<int16_t>(count, 0, MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS);
	for (int16_t c = 0; c < colours; ++c)
	{
		// Finds the value with the fewest pixels among those not yet taken. On a tie the lowest
		// value wins, so the same picture always gives the same choice.
		int16_t least = NONE;
		for (int16_t value = 0; value < 256; ++value)
			if (!taken[value] && (least == NONE || histogram[value] < histogram[least])) least = value;
		taken[least] = true;
		// The colour is kept aside before its entry turns black, as it is what the search below
		// has to match.
		const rgb_color remembered = colors[least];
		colors[least] = {0, 0, 0, 0};
		// The nearest entry over the whole table (the freed ones are black now).
		int16_t best_value = 0;
		int32_t best = INT32_MAX;
		for (int16_t value = 0; value < 256; ++value)
		{
			// Dropping four bits holds each difference to about 4096, so the weighted sum stays
			// near 134 million at most and fits 32 bits.
			const int32_t db = (int32_t(colors[value].blue) - remembered.blue) >> 4, dg = (int32_t(colors[value].green) - remembered.green) >> 4,
						  dr = (int32_t(colors[value].red) - remembered.red) >> 4;
			// Green weighs most, then red, then blue, close to how strongly the eye notices each.
			const int32_t distance = db * db + 5 * dg * dg + 2 * dr * dr;
			if (distance < best) best = distance, best_value = value;
		}
		freed[c] = uint8_t(least);
		nearest[c] = uint8_t(best_value);
	}
	return colours;
}

} // namespace

void build_overhead_map_color_set(uint8_t *pixels, int32_t width, int32_t height, rgb_color colors[256], int16_t count,
	uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], bool one_pass)
{
	// Entries beyond the used count stay at 255, which build_color_set skips.
	std::fill(indexes, indexes + MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS, uint8_t(255));
	const size_t size = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
	uint8_t nearest[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	const int16_t colours = choose_overhead_map_colors(pixels, size, colors, count, indexes, nearest);
	// Both ways give the same pixels. The order matters because a replacement may itself be freed
	// later: with 7 going to 9 and then 9 to 3, pixels of value 7 end as 3.
	if (!one_pass)
	{
		// A pass over the picture for each colour, in order.
		for (int16_t c = 0; c < colours; ++c)
			for (size_t i = 0; i < size; ++i)
				if (pixels[i] == indexes[c]) pixels[i] = nearest[c];
		return;
	}
	// The passes composed into one table: a value follows every later recolouring of what it became.
	uint8_t lookup[256];
	// Begins as the identity, so values that no colour frees pass through unchanged.
	for (int16_t value = 0; value < 256; ++value) lookup[value] = uint8_t(value);
	for (int16_t c = 0; c < colours; ++c)
		for (int16_t value = 0; value < 256; ++value)
			if (lookup[value] == indexes[c]) lookup[value] = nearest[c];
	for (size_t i = 0; i < size; ++i) pixels[i] = lookup[pixels[i]];
}
