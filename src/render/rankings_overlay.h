// rankings_overlay: the in-game rankings over the finished frame.
//
// The statistics decide what shows (build_rankings_overlay, statistics.h);
// this module draws it over the view: a summary box (the game's name or
// ending on the left, its time on the right), then a box a ranked team,
// followed by a narrower box for each player of a team of several, rows 27
// pixels apart, each filled with its team's or player's colour through a
// transparency table. Registered as the post-rasterization effect of
// priority 1; local, never lock step.
#pragma once

#include "render_surfaces.h"

enum
{
	RANKINGS_OVERLAY_PRIORITY = 1,
	RANKINGS_BOX_WIDTH = 220,
	RANKINGS_PLAYER_BOX_INDENT = 16,
	RANKINGS_BOX_HEIGHT = 24,
	RANKINGS_MARGIN = 8,
	RANKINGS_BOX_TRANSPARENCY = 32768,
	RANKINGS_TRANSPARENT_BOX_TRANSPARENCY = 52000,
	RANKINGS_KEY = 7, // held: the full list
	RANKINGS_CAPS_LOCK_KEY = 44
};

void rasterize_rankings(view_data *view);
// Once at start (the post effect).
void initialize_rankings_overlay(void);
