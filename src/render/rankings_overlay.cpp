// rankings_overlay: the rankings drawn over the frame (see the header).
#include "rankings_overlay.h"

#include <cstring>
#include <string>

#include "drawing.h"
#include "fonts.h"
#include "game.h"
#include "players.h"
#include "rasterize_scene.h"
#include "render_services.h"
#include "services_shell.h"
#include "statistics.h"

// Registers a drawing pass that runs after the scene is rasterized and paints the rankings over
// it. On each call the pass gathers the game state, keys and settings into an input record, lets
// build_rankings_overlay decide what is shown, and draws the result as a column of filled boxes
// with text. The summary box comes first and the team and player boxes follow below it. Nothing is
// kept here between frames, but registration has to happen before the rankings can appear.
void initialize_rankings_overlay(void)
{
	register_postrasterization_effect(RANKINGS_OVERLAY_PRIORITY, rasterize_rankings);
}

static rgb_color box_color(int16_t player_index)
{
	// A missing player gives a mid grey, so the box is still drawn.
	const player_data *player = get_player_data(player_index);
	return player ? player->appearance.primary_color : rgb_color{32768, 32768, 32768, 0};
}

// A box's text: left and right justified within it, a middle column.
static void draw_box_text(bitmap_data *screen, int16_t font, const rectangle2d &box, const char *left, const char *middle, const char *right)
{
	const rgb_color white = {65535, 65535, 65535, 0};
	// All three texts share this rectangle, inset by 4 pixels at each side, and only their
	// justification sets them apart. Null or empty texts are skipped.
	rectangle2d inner = box;
	inner.left = int16_t(inner.left + 4);
	inner.right = int16_t(inner.right - 4);
	const uint32_t vertical = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	if (left && *left) draw_string(screen, nullptr, &inner, nullptr, font, 0, &white, left, vertical, 0);
	if (middle && *middle) draw_string(screen, nullptr, &inner, nullptr, font, 0, &white, middle, vertical | _draw_string_center_horizontal_flag, 0);
	if (right && *right) draw_string(screen, nullptr, &inner, nullptr, font, 0, &white, right, vertical | _draw_string_right_justified_flag, 0);
}

void rasterize_rankings(view_data *view)
{
	bitmap_data *screen = view->screen;
	if (!screen || !game) return;
	const input_definition *input_definition = get_input_definition();
	rankings_overlay_input input = {};
	input.game_running = game->state == _game_state_running;
	input.statistics_switch_on = render_in_game_statistics_switch_on();
	input.key_7_down = key_down(RANKINGS_KEY);
	input.caps_lock_down = render_caps_lock_down();
	// Without an input definition, caps lock counts as ignored.
	input.caps_lock_action = input_definition ? input_definition->caps_lock_action : int16_t(_caps_lock_ignored);
	input.machine_tick = view->tick_count;
	rankings_overlay overlay;
	build_rankings_overlay(&input, &overlay);
	// The summary gates everything: without it no team boxes are drawn either.
	if (!overlay.drawn || !overlay.show_summary) return;

	const int16_t font = render_interface_font_index(1);
	const rectangle2d clip = {view->hole.top, view->hole.left, view->hole.bottom, view->hole.right};
	int32_t top = view->hole.top + RANKINGS_MARGIN;
	const int32_t left = view->hole.left + RANKINGS_MARGIN;
	// Captures top by reference, so advancing top moves the next box down. The indent shifts only
	// the left edge, which makes player boxes narrower while the right edges stay aligned.
	auto box_at = [&](int32_t indent) {
		return rectangle2d{int16_t(top), int16_t(left + indent), int16_t(top + RANKINGS_BOX_HEIGHT), int16_t(left + RANKINGS_BOX_WIDTH)};
	};

	const rectangle2d summary = box_at(0);
	const rgb_color dark = {8192, 8192, 8192, 0};
	fill_rectangle_clipped(screen, &dark, &summary, &clip, RANKINGS_BOX_TRANSPARENCY, nullptr);
	if (font != NONE) draw_box_text(screen, font, summary, overlay.summary_left, nullptr, overlay.summary_right);
	if (!overlay.show_teams) return;

	for (int16_t i = 0; i < overlay.box_count; ++i)
	{
		const rankings_overlay_box &entry = overlay.boxes[i];
		// Advanced before the box is placed, so the first one lands a full row below the summary.
		top += RANKINGS_OVERLAY_ROW_SPACING;
		const rectangle2d box = box_at(entry.player_box ? RANKINGS_PLAYER_BOX_INDENT : 0);
		const rgb_color color = box_color(entry.player_index);
		fill_rectangle_clipped(screen, &color, &box, &clip, entry.transparent ? RANKINGS_TRANSPARENT_BOX_TRANSPARENCY : RANKINGS_BOX_TRANSPARENCY,
			nullptr);
		// Without a font the coloured boxes still appear, just with no text or stars.
		if (font == NONE) continue;
		// The column may hold a marker instead of text, which is swapped here for the string that
		// draws as a check mark.
		const char *column = strcmp(entry.column, RANKINGS_CHECK_MARK) == 0 ? get_check_mark_string() : entry.column;
		draw_box_text(screen, font, box, entry.name, column, entry.share);
		// a star in each allied team's colour, beside the box
		int16_t star_x = int16_t(box.right + 4);
		for (int16_t team = 0; team < 16; ++team)
		{
			// Bit n stands for team n: flags of 5 give stars for teams 0 and 2, at 4 and 16 pixels
			// right of the box. Teams that are not allied leave no gap.
			if (!(entry.allied_team_flags & (1u << team))) continue;
			const team_data *ally = get_team_data(team);
			// A team's colour is its captain's; yellow stands in when the team has no data.
			const rgb_color star = ally ? box_color(ally->captain_player_index) : rgb_color{65535, 65535, 0, 0};
			const rectangle2d star_box = {box.top, star_x, box.bottom, int16_t(star_x + 12)};
			draw_string(screen, nullptr, &star_box, &clip, font, 0, &star, "*", _draw_string_center_vertical_flag, 0);
			star_x = int16_t(star_x + 12);
		}
	}
}
