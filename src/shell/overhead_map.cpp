// overhead_map: see overhead_map.h.
//
// The fade counts input ticks: becoming visible, the map picture goes from
// clear to 0x4000 and the overlay from clear to opaque over 15 ticks;
// becoming transparent the other way. A reversal mid-fade restarts the
// count at 14 - k, so the picture goes back from where it stood.
#include "overhead_map.h"

#include <algorithm>
#include <cstring>

#include "command_verbs.h"
#include "players.h"

namespace
{

enum : uint16_t
{
	SHOWN_MAP_TRANSPARENCY = 0x4000,
	MAP_FADE_SPAN = 0xBFFF,
	OVERLAY_STEP = 4369 // 0xFFFF / 15
};

struct overhead_map_globals_data
{
	overhead_map_fade fade;
	bool sketching;
	int16_t queued_sketch_point_count;
	overhead_map_sketch_point queued_sketch_points[MAXIMUM_QUEUED_SKETCH_POINTS + 1];
	int16_t visible_sketch_point_count;
	overhead_map_sketch_point visible_sketch_points[MAXIMUM_VISIBLE_SKETCH_POINTS];
};

overhead_map_globals_data overhead_map_globals = {};

void compute_transparencies(void)
{
	overhead_map_fade &fade = overhead_map_globals.fade;
	const int32_t k = std::clamp<int32_t>(fade.ticks, 0, OVERHEAD_MAP_FADE_TICKS - 1);
	switch (fade.state)
	{
	case _overhead_map_becoming_visible:
		fade.map_transparency = uint16_t(0xFFFF - k * MAP_FADE_SPAN / OVERHEAD_MAP_FADE_TICKS);
		fade.overlay_transparency = uint16_t(0xFFFF - k * OVERLAY_STEP);
		break;
	case _overhead_map_visible:
		fade.map_transparency = SHOWN_MAP_TRANSPARENCY;
		fade.overlay_transparency = 0;
		break;
	case _overhead_map_becoming_transparent:
		fade.map_transparency = uint16_t(k * MAP_FADE_SPAN / OVERHEAD_MAP_FADE_TICKS + SHOWN_MAP_TRANSPARENCY);
		fade.overlay_transparency = uint16_t(k * OVERLAY_STEP);
		break;
	default:
		fade.map_transparency = fade.overlay_transparency = 0xFFFF;
		break;
	}
}

void issue_sketch_command(uint16_t flags)
{
	const command_sketch_data data = {flags};
	queue_sketch_command(&data, 0, nullptr);
}

// The oldest shown points drop out so that `room` more fit.
void make_room(int16_t room)
{
	overhead_map_globals_data &g = overhead_map_globals;
	const int16_t drop = int16_t(std::max(0, g.visible_sketch_point_count + room - MAXIMUM_VISIBLE_SKETCH_POINTS));
	if (drop <= 0) return;
	memmove(g.visible_sketch_points, g.visible_sketch_points + drop, sizeof(overhead_map_sketch_point) * size_t(g.visible_sketch_point_count - drop));
	g.visible_sketch_point_count = int16_t(g.visible_sketch_point_count - drop);
}

// A sender whose points this machine shows: a player of the local team, or
// anyone when the local player has no team (an observer).
bool sketch_sender_allowed(int16_t player_index)
{
	const player_data *player = get_player_data(player_index);
	if (!player) return false;
	return local_player_team_index == NONE || (player->team_index != NONE && player->team_index == local_player_team_index);
}

} // namespace

void shell_initialize_overhead_map_for_new_game(void)
{
	overhead_map_globals = {};
	compute_transparencies();
}

void set_overhead_map_visibility(bool visible)
{
	overhead_map_globals_data &g = overhead_map_globals;
	if (!visible && g.sketching) change_sketch_mode(false);
	overhead_map_fade &fade = g.fade;
	switch (fade.state)
	{
	case _overhead_map_invisible:
		if (visible) fade.state = _overhead_map_becoming_visible, fade.ticks = 0;
		break;
	case _overhead_map_becoming_visible:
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
	compute_transparencies();
}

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

const overhead_map_fade *get_overhead_map_fade(void)
{
	return &overhead_map_globals.fade;
}

bool shell_get_overhead_map_state(void)
{
	return overhead_map_globals.fade.state == _overhead_map_visible;
}

void change_sketch_mode(bool on)
{
	overhead_map_globals_data &g = overhead_map_globals;
	g.queued_sketch_point_count = 0;
	g.sketching = on;
	if (on) issue_sketch_command(_command_sketch_start_flag);
}

bool overhead_map_sketch_mode(void)
{
	return overhead_map_globals.sketching;
}

void shell_erase_sketch_points(int16_t send)
{
	overhead_map_globals_data &g = overhead_map_globals;
	g.visible_sketch_point_count = 0;
	g.queued_sketch_point_count = 0;
	if (send) issue_sketch_command(_command_sketch_erase_flag);
}

void erase_local_sketch_points(void)
{
	shell_erase_sketch_points(1);
}

void shell_submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points)
{
	if (!points || point_count <= 0 || !sketch_sender_allowed(player_index)) return;
	// A command carries at most 20 points; the codec cuts longer ones, and so does this second wall.
	const int16_t count = std::min<int16_t>(point_count, MAXIMUM_POINTS_PER_SUBMISSION);
	make_room(count);
	overhead_map_globals_data &g = overhead_map_globals;
	for (int16_t i = 0; i < count; ++i) g.visible_sketch_points[g.visible_sketch_point_count++] = {points[2 * i], points[2 * i + 1]};
}

int16_t get_visible_sketch_points(const overhead_map_sketch_point **points)
{
	if (points) *points = overhead_map_globals.visible_sketch_points;
	return overhead_map_globals.visible_sketch_point_count;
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
		int16_t least = NONE;
		for (int16_t value = 0; value < 256; ++value)
			if (!taken[value] && (least == NONE || histogram[value] < histogram[least])) least = value;
		taken[least] = true;
		const rgb_color remembered = colors[least];
		colors[least] = {0, 0, 0, 0};
		// The nearest entry over the whole table (the freed ones are black now).
		int16_t best_value = 0;
		int32_t best = INT32_MAX;
		for (int16_t value = 0; value < 256; ++value)
		{
			const int32_t db = (int32_t(colors[value].blue) - remembered.blue) >> 4, dg = (int32_t(colors[value].green) - remembered.green) >> 4,
						  dr = (int32_t(colors[value].red) - remembered.red) >> 4;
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
	std::fill(indexes, indexes + MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS, uint8_t(255));
	const size_t size = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
	uint8_t nearest[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	const int16_t colours = choose_overhead_map_colors(pixels, size, colors, count, indexes, nearest);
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
	for (int16_t value = 0; value < 256; ++value) lookup[value] = uint8_t(value);
	for (int16_t c = 0; c < colours; ++c)
		for (int16_t value = 0; value < 256; ++value)
			if (lookup[value] == indexes[c]) lookup[value] = nearest[c];
	for (size_t i = 0; i < size; ++i) pixels[i] = lookup[pixels[i]];
}
