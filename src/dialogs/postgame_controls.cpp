// postgame_controls: the statistics screens' controls: the ranking list and
// its header, the carnage graph and the single-player report.
//
// The rankings, samples and report strings come from the units' statistics
// and post-game report; these controls only lay them out. The ranking list
// keeps its stats type (0 the game's rankings, 1 the permanent ones) as its
// reference value and rebuilds its rows whenever the ranking sequence moved.
// Graph scales are real numbers and both coordinates are truncated toward
// zero; every sum a graph plots wraps as a signed 16-bit number.
#include "dialogs_private.h"

#include <cmath>
#include <string>

#include "dialog_services.h"
#include "fonts.h"
#include "game.h"
#include "players.h"
#include "post_game_report.h"
#include "statistics.h"
#include "string_lists.h"
#include "text_format.h"
#include "unit_definitions.h"

namespace {

// Pixel widths of the list's columns. The rebuild functions measure them, and the row procedures
// and the header read them, which keeps titles and values in line. The permanent list uses kills,
// damage, casualties and `places`; the game's list uses the fields other than `places`.
struct ranking_column_widths
{
	int16_t name, captured, held, survivors, kills, damage, casualties, score;
	int16_t places[3]; // permanent rankings
};

struct postgame_globals_data
{
	ranking_column_widths widths;
	// The ranking sequence the rows were last built from; when it differs from the current one the
	// list is rebuilt before it is drawn.
	int16_t ranking_sequence_id;
};

// One instance serves all the controls here, so rebuilding either kind of list replaces the widths
// that the header uses as well.
postgame_globals_data postgame_globals;

// A string of the list, or "" when the list is missing or the index is out of range, so callers
// can measure and draw the result without a null test.
const char *stats_string(tag list_tag, int16_t index)
{
	int16_t list = string_list_tag_to_string_index(list_tag);
	const char *text = list != NONE && index >= 0 && index < count_strings_in_list(list) ? get_string_from_list(list, index) : nullptr;
	return text ? text : "";
}

// Without a game the scoring counts as 0, so the layout functions still get a value they handle.
int16_t current_scoring(void)
{
	return game ? game->scoring : int16_t(0);
}

int16_t text_width(const char *text, int16_t style = _font_style_plain)
{
	int16_t font = get_interface_font_index(0);
	return font == NONE ? int16_t(0) : string_width(font, style, text);
}

// Only ever grows the width. Starting from the title's width and calling this for each row leaves
// the width of the widest text in the column.
void widen(int16_t &width, const char *text)
{
	width = std::max(width, text_width(text));
}

std::string integer_text(int32_t value)
{
	return std::to_string(value);
}

std::string damage_text(int32_t damage)
{
	char text[DAMAGE_STRING_SIZE];
	format_damage_string(damage, text);
	return text;
}

// 'in02' entry 7 with minutes and seconds.
std::string time_text(int32_t minutes, int32_t seconds)
{
	char text[128];
	format_checked_string(text, sizeof(text), stats_string(INTERNAL_PLAYER_STATS_STRING_LIST_TAG, _string_time_format),
		{format_integer(minutes), format_integer(seconds)});
	return text;
}

std::string ticks_text(int32_t ticks)
{
	// A negative time gives an empty text, which leaves the cell blank.
	if (ticks < 0) return "";
	// The game runs 30 ticks a second, 1800 a minute: 4000 ticks are 2 minutes with 400 left over,
	// and 400 / 30 gives 13 seconds.
	return time_text(ticks / 1800, (ticks % 1800) / 30);
}

// Looks the ranking up anew on each call. List rows keep indices, not pointers, so an index that
// no longer fits the current ranking gives null here instead of a stale entry.
const team_ranking_data *team_ranking_at(int16_t index)
{
	int16_t count = 0;
	const team_ranking_data *rankings = get_team_rankings(&count);
	return rankings && index >= 0 && index < count ? &rankings[index] : nullptr;
}

const player_ranking_data *player_ranking_at(int16_t index)
{
	int16_t count = 0;
	const player_ranking_data *rankings = get_player_rankings(&count);
	return rankings && index >= 0 && index < count ? &rankings[index] : nullptr;
}

// The texts of one row's data columns. A text left empty is not drawn, but its column still takes
// its width.
struct row_texts
{
	std::string captured, held, survivors, kills, damage, casualties;
};

// Builds the texts that are both measured for the column widths and drawn, so the two cannot
// disagree. A row with a player shows that player's figures; a row without one shows the team's.
row_texts texts_of(const statistics_parameters &row)
{
	row_texts t;
	const team_ranking_data *team = team_ranking_at(row.team_ranking_index);
	const player_ranking_data *player = row.player_ranking_index != NONE ? player_ranking_at(row.player_ranking_index) : nullptr;
	const team_data *team_record = team ? get_team_data(team->team_index) : nullptr;
	// Capture and holding times belong to the team. They go on the team's own row, or on the row
	// of a player who stands alone, but not on the members listed under a team.
	if (team_record && (row.player_ranking_index == NONE || !row.player_is_part_of_a_team))
	{
		t.captured = ticks_text(team_record->game_time_at_last_capture);
		t.held = ticks_text(team_record->game_time_of_possession);
	}
	if (player)
	{
		t.survivors = integer_text(player->extant_unit_count), t.kills = integer_text(player->total_kill_count);
		t.damage = damage_text(player->total_damage), t.casualties = integer_text(player->casualty_count);
	}
	else if (team)
	{
		t.survivors = integer_text(team->extant_unit_count), t.kills = integer_text(team->total_kill_count);
		t.damage = damage_text(team->total_damage), t.casualties = integer_text(team->casualty_count);
	}
	return t;
}

void adjust_column_widths(const statistics_parameters &row)
{
	ranking_column_widths &w = postgame_globals.widths;
	row_texts t = texts_of(row);
	widen(w.captured, t.captured.c_str()), widen(w.held, t.held.c_str()), widen(w.survivors, t.survivors.c_str());
	widen(w.kills, t.kills.c_str()), widen(w.damage, t.damage.c_str()), widen(w.casualties, t.casualties.c_str());
}

// Counts the team's players in the ranking. The result decides whether the team gets a row of its
// own above its members.
int16_t count_players_in_team(int16_t team_index)
{
	int16_t count = 0, players = 0;
	const player_ranking_data *rankings = get_player_rankings(&players);
	for (int16_t i = 0; rankings && i < players; ++i)
	{
		const player_data *player = get_player_data(rankings[i].player_index);
		if (player && player->team_index != NONE && player->team_index == team_index) ++count;
	}
	return count;
}

int16_t list_item_width(dialog_data *dialog, int16_t item)
{
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, item, &bounds);
	return int16_t(bounds.right - bounds.left);
}

// Maps a column's flag to its measured width. A flag that is not a data column gives 0.
int16_t shown_column_width(uint32_t flag)
{
	const ranking_column_widths &w = postgame_globals.widths;
	switch (flag)
	{
		case _stats_captured_time_flag: return w.captured;
		case _stats_held_time_flag: return w.held;
		case _stats_survivors_flag: return w.survivors;
		case _stats_kills_flag: return w.kills;
		case _stats_damage_flag: return w.damage;
		case _stats_casualties_flag: return w.casualties;
		default: return 0;
	}
}

// The columns from left to right. The order is shared: draw_player_rankings_proc lists its values
// in the same order, and the header takes string 1 + c for column c, so a change here has to be
// made in both places too.
constexpr uint32_t DATA_COLUMNS[] = {_stats_captured_time_flag, _stats_held_time_flag, _stats_survivors_flag, _stats_kills_flag, _stats_damage_flag,
	_stats_casualties_flag};

// Finishes the game list's widths once its rows are measured: pads the data columns, sets the
// score column and gives the name what is left. It must run once per rebuild, since a second call
// would add the padding again.
void final_column_width_adjustments(dialog_data *dialog, int16_t item)
{
	ranking_column_widths &w = postgame_globals.widths;
	for (int16_t *width : {&w.captured, &w.held, &w.survivors, &w.kills, &w.damage, &w.casualties}) *width = int16_t(*width + SPACE_BETWEEN_COLUMNS);
	const uint32_t shown = determine_stats_shown(current_scoring());
	w.score = get_width_for_score_column(current_scoring());
	// Reckoned in 32 bits, because many wide columns can push the remainder below zero. Only the
	// columns shown for this scoring are taken off; the measured width of a hidden one costs no
	// room.
	int32_t rest = list_item_width(dialog, item) - 15 - (w.score + SPACE_BETWEEN_COLUMNS);
	for (uint32_t flag : DATA_COLUMNS)
		if (shown & flag) rest -= shown_column_width(flag) + SPACE_BETWEEN_COLUMNS;
	// When the other columns use up the list the name still keeps its minimum, and the row may
	// then run past the right edge.
	w.name = int16_t(std::max<int32_t>(rest - SPACE_BETWEEN_COLUMNS, MINIMUM_NAME_COLUMN_WIDTH));
}

// Starts each data column at the width of its title, so the title fits even when the values are
// shorter. Name and score stay 0 until final_column_width_adjustments.
void set_initial_column_widths(void)
{
	ranking_column_widths &w = postgame_globals.widths;
	w = {};
	const tag in02 = INTERNAL_PLAYER_STATS_STRING_LIST_TAG;
	w.captured = text_width(stats_string(in02, _string_captured)), w.held = text_width(stats_string(in02, _string_held_for));
	w.survivors = text_width(stats_string(in02, _string_survivors)), w.kills = text_width(stats_string(in02, _string_kills));
	w.damage = text_width(stats_string(in02, _string_damage)), w.casualties = text_width(stats_string(in02, _string_casualties));
}

std::string score_text(const statistics_parameters &row)
{
	const int16_t scoring = current_scoring();
	// The score belongs to the team, so the members listed under a team row stay blank.
	if (row.player_ranking_index != NONE && row.player_is_part_of_a_team) return "";
	const team_ranking_data *team = team_ranking_at(row.team_ranking_index);
	if (!team) return "";
	switch (scoring)
	{
		case _game_scoring_attrition: return damage_text(team->total_damage);
		case _game_scoring_steal_the_bacon:
		case _game_scoring_last_man_on_the_hill:
		case _game_scoring_capture_the_flag:
		case _game_scoring_balls_on_parade:
			return team->score != 0 ? stats_string(INTERNAL_PLAYER_STATS_STRING_LIST_TAG, _string_checkmark) : "";
		case _game_scoring_scavenger_hunt:
		case _game_scoring_flag_rally:
		{
			const team_data *record = get_team_data(team->team_index);
			// Nine fixed places, one for each flag number, with blanks for those not captured:
			// bits 0 and 2 give a 1, a blank and a 3, followed by six blanks.
			std::string flags(9, ' ');
			for (int f = 0; f < 9; ++f)
				if (record && (record->numbered_flags_captured_flags & (1u << f))) flags[size_t(f)] = char('1' + f);
			return flags;
		}
		case _game_scoring_king_of_the_hill:
		case _game_scoring_king_of_the_hill_qdx:
		{
			int32_t minutes = team->score / 1800;
			// The score is in ticks, and the whole minutes are taken off the seconds: 4000 gives 2
			// minutes and 133 - 120 = 13 seconds.
			return time_text(minutes, team->score / 30 - 60 * minutes);
		}
		case _game_scoring_custom: return "";
		default: return team->score != 0 ? integer_text(team->score) : "";
	}
}

// A member under a team row gets the player's secondary colour, a player standing alone the
// primary one. A team row takes its captain's primary colour. When the record is missing the
// colour is all zeros.
rgb_color row_colour(const statistics_parameters &row)
{
	const team_ranking_data *team = team_ranking_at(row.team_ranking_index);
	const player_ranking_data *player = row.player_ranking_index != NONE ? player_ranking_at(row.player_ranking_index) : nullptr;
	if (player)
	{
		const player_data *record = get_player_data(player->player_index);
		if (!record) return {};
		return row.player_is_part_of_a_team ? record->appearance.secondary_color : record->appearance.primary_color;
	}
	const team_data *record = team ? get_team_data(team->team_index) : nullptr;
	const player_data *captain = record && record->captain_player_index != NONE ? get_player_data(record->captain_player_index) : nullptr;
	return captain ? captain->appearance.primary_color : rgb_color{};
}

// Draws one cell and moves x on to the next column. x advances even when the text is empty, so a
// blank cell does not shift the columns after it.
void draw_column(bitmap_data *destination, int16_t &x, int16_t width, const rectangle2d &row, const rectangle2d *clip, const std::string &text,
	uint32_t flags, int16_t style = _font_style_plain)
{
	const rgb_color white = {65535, 65535, 65535, 0};
	rectangle2d box = {row.top, x, row.bottom, int16_t(x + width)};
	if (!text.empty()) draw_string(destination, nullptr, &box, clip, get_interface_font_index(0), style, &white, text.c_str(), flags, 0);
	x = int16_t(x + width + SPACE_BETWEEN_COLUMNS);
}

// Draws one row of the game's rankings, working from left to right: score, name, then the columns
// shown for the scoring. The row data holds only indices, so names, colours and figures come from
// the current rankings and records.
void draw_player_rankings_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t, int16_t)
{
	if (length != int16_t(sizeof(statistics_parameters))) return;
	statistics_parameters row;
	// Copied out of the list's bytes, so nothing here depends on how the list aligns its data.
	memcpy(&row, data, sizeof(row));
	// Two pixels are left free above and below the band, which separates the coloured rows from
	// each other.
	rectangle2d band = {int16_t(bounds->top + 2), bounds->left, int16_t(bounds->bottom - 2), bounds->right};
	rgb_color colour = row_colour(row);
	fill_rectangle_clipped(destination, &colour, &band, clip, 0x8000, get_transparency_table(_transparency_normal));
	const int16_t scoring = current_scoring();
	const uint32_t shown = determine_stats_shown(scoring);
	const ranking_column_widths &w = postgame_globals.widths;
	const bool flag_game = scoring == _game_scoring_scavenger_hunt || scoring == _game_scoring_flag_rally;
	const bool member = row.player_ranking_index != NONE && row.player_is_part_of_a_team;
	const uint32_t centred = _draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	int16_t x = bounds->left;
	int16_t name_width = w.name;
	// In the flag games a member has no score cell, and the name takes over that cell and the gap
	// after it. Score + gap + name + gap is the same total either way, so the data columns still
	// start at the same x.
	if (member && flag_game) name_width = int16_t(name_width + w.score + SPACE_BETWEEN_COLUMNS);
	else draw_column(destination, x, w.score, *bounds, clip, score_text(row), centred);
	const team_ranking_data *team = team_ranking_at(row.team_ranking_index);
	const player_ranking_data *player = row.player_ranking_index != NONE ? player_ranking_at(row.player_ranking_index) : nullptr;
	std::string name;
	int16_t style = _font_style_plain;
	if (player)
	{
		const player_data *record = get_player_data(player->player_index);
		// The name is taken up to its terminator or the end of the array, so one that fills the
		// array is still read correctly.
		if (record) name.assign(record->appearance.name, strnlen(record->appearance.name, sizeof(record->appearance.name)));
	}
	else if (team)
	{
		const team_data *record = get_team_data(team->team_index);
		const player_data *captain = record && record->captain_player_index != NONE ? get_player_data(record->captain_player_index) : nullptr;
		if (captain) name.assign(captain->appearance.team_name, strnlen(captain->appearance.team_name, sizeof(captain->appearance.team_name)));
		// Italic sets a team's name apart from the players' names.
		style = _font_style_italic;
	}
	// Doubled in the flag games, where the member's name starts at the row's left edge instead of
	// after the score column.
	int16_t indent = member ? int16_t(flag_game ? 2 * TEAM_MEMBER_INDENT : TEAM_MEMBER_INDENT) : int16_t(0);
	{
		int16_t name_x = int16_t(x + indent);
		// The indent moves the start and is taken off the width, so the cell's right end, and with
		// it the next column, stays where it is for rows without an indent.
		draw_column(destination, name_x, int16_t(name_width - indent), *bounds, clip, name, _draw_string_center_vertical_flag | _draw_string_shadow_flag,
			style);
		x = name_x;
	}
	row_texts t = texts_of(row);
	const std::string *values[] = {&t.captured, &t.held, &t.survivors, &t.kills, &t.damage, &t.casualties};
	for (size_t c = 0; c < std::size(DATA_COLUMNS); ++c)
		if (shown & DATA_COLUMNS[c]) draw_column(destination, x, shown_column_width(DATA_COLUMNS[c]), *bounds, clip, *values[c], centred);
}

// Draws one row of the permanent rankings. Here the row data is the whole ranking record, not an
// index, so only the player's name and colour are looked up.
void draw_permanent_player_rankings_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t, int16_t)
{
	if (length != int16_t(sizeof(permanent_player_ranking_data))) return;
	permanent_player_ranking_data row;
	memcpy(&row, data, sizeof(row));
	const player_data *player = get_player_data(row.player_index);
	rectangle2d band = {int16_t(bounds->top + 2), bounds->left, int16_t(bounds->bottom - 2), bounds->right};
	rgb_color colour = player ? player->appearance.primary_color : rgb_color{};
	fill_rectangle_clipped(destination, &colour, &band, clip, 0x8000, get_transparency_table(_transparency_normal));
	const uint32_t centred = _draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	const ranking_column_widths &w = postgame_globals.widths;
	int16_t x = bounds->left;
	char score[32];
	// The score is a fixed-point number with 16 fraction bits: 98304 / 65536 is shown as 1.50.
	snprintf(score, sizeof(score), "%2.2f", row.score / 65536.0);
	// The widths 40 and 90 are fixed and are repeated in the header's code; changing one without
	// the other would move the titles off their columns.
	draw_column(destination, x, 40, *bounds, clip, score, centred);
	draw_column(destination, x, 90, *bounds, clip, player ? std::string(player->appearance.name, strnlen(player->appearance.name, 32)) : "",
		_draw_string_center_vertical_flag | _draw_string_shadow_flag);
	for (int p = 0; p < 3; ++p) draw_column(destination, x, w.places[p], *bounds, clip, integer_text(row.standings[p]), centred);
	draw_column(destination, x, w.kills, *bounds, clip, integer_text(row.total_kill_count), centred);
	draw_column(destination, x, w.damage, *bounds, clip, damage_text(row.total_damage), centred);
	draw_column(destination, x, w.casualties, *bounds, clip, integer_text(row.casualty_count), centred);
}

// Picks the rebuild by the type stored in the list, so that type has to be set before this is
// called.
void rebuild_appropriate_stats(dialog_data *dialog, int16_t item)
{
	if (get_carnage_stats_type(dialog, item) == _stats_permanent_player_rankings) rebuild_postgame_permanent_stats_list(dialog, item);
	else rebuild_postgame_player_stats_list(dialog, item);
}

// ---------------------------------------------------------------- the graph

carnage_graph_extra_data *graph_of(dialog_data *dialog, int16_t item)
{
	auto *data = dialog ? static_cast<carnage_graph_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	if (!data) log_message(VAEL_HERE, "assert: %s", "carnage_extra");
	return data;
}

// Adds up the initial units of the players in the team. Unit types without an owner and ambient
// life are left out. This is the height at which a team's unit curve starts, before the samples
// take the losses off.
int32_t count_units_for_team(int16_t team_index)
{
	const unit_statistics *units = get_unit_statistics();
	int32_t count = 0;
	for (int16_t type = 0; units && type < get_unit_definition_count() && type < MAXIMUM_UNIT_DEFINITIONS_PER_MAP; ++type)
	{
		const unit_definition *definition = get_unit_definition(type);
		if (!definition || definition->player_index == NONE) continue;
		const player_data *player = get_player_data(definition->player_index);
		if (!player || player->team_index != team_index) continue;
		const monster_definition *monster = get_monster_definition(definition->monster_type);
		if (monster && monster->monster_class == _monster_class_ambient_life) continue;
		count += units[type].initial_count;
	}
	return count;
}

// Finds the value range the graph must cover by running the same sums as draw_carnage_graph, with
// the same 16-bit wrap, so the curves and the scale agree.
void find_data_extrema(int16_t graph_type, const statistics_sample *samples, int16_t sample_count, int32_t *lowest, int32_t *highest)
{
	int32_t low = INT32_MAX, high = INT32_MIN;
	for (int16_t team = 0; team < get_number_of_teams(); ++team)
	{
		if (!get_team_data(team)) continue;
		if (graph_type == _total_units_vs_time)
		{
			// The unit curve starts at this count and the samples subtract the units killed, so
			// the count itself serves as the peak and the samples are not walked.
			high = std::max(high, count_units_for_team(team));
			continue;
		}
		int16_t sum = 0;
		for (int16_t s = 0; s < sample_count; ++s)
		{
			sum = int16_t(uint16_t(sum) + uint16_t(value_from_time_sample(graph_type, &samples[s], team)));
			high = std::max<int32_t>(high, sum);
			// Taken after each sample, not just at the end, since a score can dip and recover in
			// between.
			low = std::min<int32_t>(low, sum);
		}
	}
	if (high == INT32_MIN) high = 0;
	// Only a score graph keeps its true low; the others start at 0 after the subtraction below. A
	// kill graph peaking at 7 spans 0 to 8, a score graph running from -3 to 10 spans -4 to 11,
	// and no data at all gives 0 to 1.
	if (graph_type != _total_score_vs_time || low == INT32_MAX) low = 1;
	*lowest = low - 1;
	*highest = high + 1;
}

// Draws the background, then one curve per team of the running sum of its samples, in the
// captain's colour. The extrema set the vertical scale and the whole sampled time the horizontal
// one, so the curves share the same axes.
void draw_carnage_graph(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	carnage_graph_extra_data *data = graph_of(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return;
	const rectangle2d bounds = control->bounds;
	const rgb_color black = {0, 0, 0, 0};
	fill_rectangle_clipped(destination, &black, &bounds, &bounds, GRAPH_BACKGROUND_TRANSPARENCY, get_transparency_table(_transparency_normal));
	if (data->type < 0 || data->type >= NUMBER_OF_CARNAGE_GRAPH_TYPES)
	{
		log_message(VAEL_HERE, "halt: %s", "What kind of graph is %d");
		return;
	}
	int16_t sample_count = 0;
	int32_t ticks_per_sample = 0, ticks_in_last = 0;
	const statistics_sample *samples = get_player_statistics_sample_range(&sample_count, &ticks_per_sample, &ticks_in_last);
	// With no samples there is nothing to scale, and the background alone is shown.
	if (!samples || sample_count <= 0) return;
	const rectangle2d plot = {int16_t(bounds.top + 18), bounds.left, bounds.bottom, bounds.right};
	// The time covered, in ticks. With 9 samples of 300 ticks and 300 in the last, the span is
	// 3000; a plot 750 pixels wide then has 0.25 pixels a tick, and sample 3 lies 225 pixels from
	// the left.
	const double span = double(sample_count) * ticks_per_sample + ticks_in_last;
	const double horizontal = span > 0 ? (plot.right - plot.left) / span : 0.0;
	int32_t lowest, highest;
	find_data_extrema(data->type, samples, sample_count, &lowest, &highest);
	const double vertical = highest != lowest ? double(plot.bottom - plot.top) / (highest - lowest) : 0.0;
	// Measured up from the plot's bottom. With a range of -4 to 11 in a plot 150 high each unit is
	// 10 pixels, so with the bottom at 200 the value 0 lies at 160.
	auto y_of = [&](int32_t value) { return int16_t(std::trunc(plot.bottom - (value - lowest) * vertical)); };
	int16_t start_y = plot.bottom;
	// The range reaches below zero, so a zero line is drawn and the curves start on it instead of
	// at the bottom of the plot.
	if (lowest < 0)
	{
		start_y = y_of(0);
		point2d a = {plot.left, start_y}, b = {plot.right, start_y};
		draw_line(destination, &black, 0, nullptr, &plot, &a, &b);
	}
	for (int16_t team = 0; team < get_number_of_teams(); ++team)
	{
		const team_data *record = get_team_data(team);
		if (!record) continue;
		const player_data *captain = record->captain_player_index != NONE ? get_player_data(record->captain_player_index) : nullptr;
		rgb_color colour = captain ? captain->appearance.primary_color : rgb_color{65535, 65535, 65535, 0};
		int16_t sum = 0;
		// The first sample lies at the left edge too, so the first segment rises or falls straight
		// from the starting height to that sample's sum.
		point2d previous = {plot.left, start_y};
		if (data->type == _total_units_vs_time)
		{
			// Units start from the count the team began with, and the curve shows how many are
			// left.
			sum = int16_t(count_units_for_team(team));
			previous.y = y_of(sum);
		}
		for (int16_t s = 0; s < sample_count; ++s)
		{
			// Samples hold changes, not totals, so each is added to the sum so far. Adding as
			// unsigned makes the wrap at 16 bits well defined and keeps it in step with
			// find_data_extrema.
			sum = int16_t(uint16_t(sum) + uint16_t(value_from_time_sample(data->type, &samples[s], team)));
			point2d next = {int16_t(std::trunc(plot.left + double(s) * ticks_per_sample * horizontal)), y_of(sum)};
			draw_line(destination, &colour, 0, nullptr, &plot, &previous, &next);
			previous = next;
		}
	}
}

// ---------------------------------------------------------------- the report

postgame_report_control_extra_data *report_of(dialog_data *dialog, int16_t item)
{
	auto *data = dialog ? static_cast<postgame_report_control_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	if (!data) log_message(VAEL_HERE, "assert: %s", "data");
	else if (data->cookie != POSTGAME_REPORT_CONTROL_COOKIE) log_message(VAEL_HERE, "assert: %s", "data->cookie==POSTGAME_REPORT_CONTROL_COOKIE");
	return data;
}

// The layout of one report table. The cells of a row all start at the table's left edge and end at
// their column's margin. The first is left justified and the others right justified, so their
// texts line up on the margins.
struct report_table
{
	int16_t column_count;
	int16_t right_margins[4];
};

// Indexed by table number, so the order must follow the bits of valid_table_flags. A table with no
// columns shows only its title.
constexpr report_table report_tables[NUMBER_OF_POSTGAME_REPORT_TABLES] = {
	{0, {}}, {4, {150, 200, 250, 330}}, {3, {230, 280, 330}}, {2, {150, 200}}, {0, {}}, {0, {}}};

// Lays the report out from top to bottom. The strings come as one sequence without positions, so
// they must be fetched in the order they were encoded: a table's title, then its cells row by row.
void draw_postgame_report_control(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	postgame_report_control_extra_data *data = report_of(dialog, item);
	control_data *control = find_control(dialog, item);
	const encoded_postgame_report *report = get_encoded_postgame_report();
	if (!data || !control || !report) return;
	const rectangle2d bounds = control->bounds;
	const int16_t title_font = get_interface_font_index(3), cell_font = get_interface_font_index(0);
	int32_t offset = 0;
	// Each call moves `offset` on to the following string, so leaving out a call or adding one
	// would put the texts after it into the wrong cells. A missing string becomes "".
	auto next_string = [&]() -> const char * {
		const char *text = get_next_encoded_postgame_report_string(report, &offset);
		return text ? text : "";
	};
	int32_t top = bounds.top;
	for (int16_t table = 0; table < NUMBER_OF_POSTGAME_REPORT_TABLES; ++table)
	{
		// A table that is not flagged uses no strings and no height; the next one takes its place.
		if (!(report->valid_table_flags & (1u << table))) continue;
		// One more than the maximum, because the count includes the row of column titles. A
		// negative count gives no rows.
		const int32_t rows = std::clamp<int32_t>(report->table_row_counts[table], 0, MAXIMUM_POSTGAME_REPORT_TABLE_ROWS + 1);
		rectangle2d box = {int16_t(top), bounds.left, int16_t(top + TABLE_HEADER_HEIGHT + TABLE_ROW_HEIGHT * rows), int16_t(bounds.left + TABLE_HEADER_WIDTH)};
		draw_string(destination, nullptr, &box, &bounds, title_font, _font_style_plain, &data->header_color, next_string(), _draw_string_shadow_flag, 0);
		box.right = int16_t(box.left + TABLE_WIDTH);
		const report_table &layout = report_tables[table];
		// Without columns no cell strings are fetched, though the box above still has the height
		// of the table's rows.
		for (int32_t j = 0; layout.column_count > 0 && j < rows; ++j)
		{
			// Row 0 holds the column titles, the rows after it the values.
			const rgb_color *colour = j == 0 ? &data->column_header_color : &data->body_color;
			for (int16_t c = 0; c < layout.column_count; ++c)
			{
				// Columns overlap on purpose of the layout: for margins 150 and 200 the second
				// cell also begins at the left edge and its text is pushed right to 200.
				rectangle2d cell = {int16_t(top + TABLE_HEADER_HEIGHT + TABLE_ROW_HEIGHT * j), box.left,
					int16_t(top + TABLE_HEADER_HEIGHT + TABLE_ROW_HEIGHT * (j + 1)), int16_t(box.left + layout.right_margins[c])};
				draw_string(destination, nullptr, &cell, &bounds, cell_font, _font_style_plain, colour, next_string(),
					_draw_string_shadow_flag | (c == 0 ? 0u : uint32_t(_draw_string_right_justified_flag)), 0);
			}
		}
		// The next table starts below this one's full height, whatever its texts really filled.
		top = box.bottom + TABLE_SPACING;
	}
}

} // namespace

// Gives a row's texts in fixed buffers, made by the same functions the list draws from. A null row
// leaves the texts cleared, and strlcpy cuts a text that is too long for its buffer and still
// terminates it.
void get_ranking_row_texts(const statistics_parameters *row, ranking_row_texts *texts)
{
	*texts = {};
	if (!row) return;
	const row_texts t = texts_of(*row);
	auto put = [](char *buffer, size_t size, const std::string &text) { strlcpy(buffer, text.c_str(), size); };
	put(texts->score, sizeof(texts->score), score_text(*row));
	put(texts->captured, sizeof(texts->captured), t.captured), put(texts->held, sizeof(texts->held), t.held);
	put(texts->survivors, sizeof(texts->survivors), t.survivors), put(texts->kills, sizeof(texts->kills), t.kills);
	put(texts->damage, sizeof(texts->damage), t.damage), put(texts->casualties, sizeof(texts->casualties), t.casualties);
}

// The mask of the columns shown for a scoring. The width adjustment, the row procedure and the
// header each ask for it, and they must get the same answer or titles and values would no longer
// line up.
uint32_t determine_stats_shown(int16_t scoring)
{
	switch (scoring)
	{
		case 0: case 5: case 6: case 9: case 11: case 12: case 13: case 14: return 243;
		case 1: case 2: return 127;
		case 3: case 4: case 7: case 8: return 247;
		default: return 115;
	}
}

// The score column's fixed width for a scoring. 0 means there is no score to show; the gap after
// the column is still kept in both rows and header, so they remain aligned.
int16_t get_width_for_score_column(int16_t scoring)
{
	switch (scoring)
	{
		case 0: case 9: case 14: return 50;
		case 3: case 4: return 90;
		case 7: case 8: case 10: case 11: case 12: return 25;
		case 1: case 2: case 5: case 6: case 13: return 13;
		default: return 0;
	}
}

// The game's rankings can be shown at any time; the permanent ones need a game that is networked
// or a replay.
bool stats_type_is_valid(int16_t type)
{
	if (type == _stats_player_or_team_rankings) return true;
	if (type == _stats_permanent_player_rankings) return game && (game->type == _game_type_networked || game->type == _game_type_replay);
	return false;
}

// The graphs a caller may select. A score graph is offered only for cattle drive scoring, and
// types not named here are refused.
bool graph_type_is_valid(int16_t type)
{
	switch (type)
	{
		case _total_score_vs_time: return current_scoring() == _game_scoring_cattle_drive;
		case _total_kills_vs_time:
		case _total_damage_vs_time:
		case _player_kills_vs_time: return true;
		default: return false;
	}
}

// One team's change within one sample, added up over the team's players. Except under custom
// scoring only human players count. What is added depends on the graph, and the sum wraps at 16
// bits: 32767 + 1 becomes -32768.
int16_t value_from_time_sample(int16_t graph_type, const statistics_sample *sample, int16_t team_index)
{
	int16_t sum = 0;
	const bool custom = current_scoring() == _game_scoring_custom;
	const int16_t players = std::min<int16_t>(get_number_of_players(), MAXIMUM_PLAYERS_PER_MAP);
	auto add = [&](int32_t value) { sum = int16_t(uint16_t(sum) + uint16_t(uint32_t(value))); };
	for (int16_t i = 0; i < players; ++i)
	{
		const player_data *player = get_player_data(i);
		if (!player || player->team_index != team_index || (!custom && player->type != _player_type_human)) continue;
		const player_statistics &mine = sample->players[i];
		for (int16_t j = 0; j < players; ++j)
		{
			const player_data *other = get_player_data(j);
			// A player without a record counts as belonging to another team, so kills of and
			// damage to that player are still included.
			const bool other_team = !other || other->team_index != team_index;
			switch (graph_type)
			{
				case _total_kills_vs_time: if (other_team) add(mine.kills_against[j]); break;
				case _total_damage_vs_time: if (other_team) add(mine.damage_against[j]); break;
				// The indices are the other way round here: these are kills made by player j
				// against this player, taken as losses. The player's own team is not excluded,
				// since a unit is lost whoever killed it.
				case _total_units_vs_time: add(-sample->players[j].kills_against[i]); break;
				case _player_kills_vs_time:
					// Kills that the local player's team made against this player, so each team's
					// curve shows what it lost to that team.
					if (other && other->team_index == local_player_team_index && local_player_team_index != NONE) add(sample->players[j].kills_against[i]);
					break;
				default: break;
			}
		}
		// Outside the inner loop, because a player's score must be added once and not once per
		// opponent.
		if (graph_type == _total_score_vs_time) add(mine.score);
		// Losses that no player is credited with still reduce the team's units.
		if (graph_type == _total_units_vs_time) add(-sample->unattributed.kills_against[i]);
	}
	return sum;
}

intptr_t carnage_stats_list_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			// The list's own handler runs first, so the list is set up before the calls below
			// configure and fill it.
			intptr_t result = list_control_def_proc(verb, dialog, item, parameters);
			// The type must be stored before the rebuild, which reads it to decide which rows to
			// make.
			bitmap_set_listbox_refcon(dialog, item, _stats_player_or_team_rankings);
			rebuild_appropriate_stats(dialog, item);
			bitmap_set_list_line_height(dialog, item, CARNAGE_STATS_ROW_HEIGHT);
			bitmap_set_list_flag(dialog, item, _list_can_be_focused_flag, false);
			bitmap_set_list_flag(dialog, item, _list_has_shaded_background_flag, false);
			bitmap_set_list_flag(dialog, item, _list_scrollbars_have_background_flag, true);
			bitmap_set_list_gutters(dialog, item, 2, 2);
			postgame_globals.ranking_sequence_id = get_ranking_sequence();
			return result;
		}
		case _control_draw_verb:
		{
			// Rows of the game's list hold indices into the rankings, so after the rankings have
			// moved they could point at other players. Rebuilding first keeps the drawing below on
			// current rows.
			if (get_ranking_sequence() != postgame_globals.ranking_sequence_id)
			{
				set_dialog_item_dirty(dialog, item);
				rebuild_appropriate_stats(dialog, item);
				postgame_globals.ranking_sequence_id = get_ranking_sequence();
			}
			// The draw procedure is chosen at each draw, because the type may have changed since
			// the last one and each procedure accepts only its own kind of row.
			int16_t type = get_carnage_stats_type(dialog, item);
			if (type == _stats_player_or_team_rankings) bitmap_set_list_draw_proc(dialog, item, draw_player_rankings_proc);
			else if (type == _stats_permanent_player_rankings) bitmap_set_list_draw_proc(dialog, item, draw_permanent_player_rankings_proc);
			else log_message(VAEL_HERE, "halt: What kind of stats are %d", type);
			return list_control_def_proc(verb, dialog, item, parameters);
		}
		default: return list_control_def_proc(verb, dialog, item, parameters);
	}
}

void set_carnage_stats_type(dialog_data *dialog, int16_t item, int16_t type)
{
	// A type that does not suit the current game is ignored, and the list keeps its type and rows.
	if (!stats_type_is_valid(type)) return;
	bitmap_set_listbox_refcon(dialog, item, type);
	set_dialog_item_dirty(dialog, item);
	rebuild_appropriate_stats(dialog, item);
}

int16_t get_carnage_stats_type(dialog_data *dialog, int16_t item)
{
	return int16_t(bitmap_get_listbox_refcon(dialog, item));
}

// Builds the game's list and measures its columns in one pass. The order matters: the widths start
// from the titles, each added row widens them, and the final adjustment comes last because the
// name gets what the other columns leave.
void rebuild_postgame_player_stats_list(dialog_data *dialog, int16_t item)
{
	set_initial_column_widths();
	bitmap_empty_list(dialog, item);
	int16_t team_count = 0, player_count = 0;
	const team_ranking_data *teams = get_team_rankings(&team_count);
	const player_ranking_data *players = get_player_rankings(&player_count);
	auto add = [&](const statistics_parameters &row) {
		bitmap_add_data_to_list(dialog, item, &row, int16_t(sizeof(row)), -1, true);
		adjust_column_widths(row);
	};
	for (int16_t t = 0; teams && t < team_count; ++t)
	{
		int16_t members = count_players_in_team(teams[t].team_index);
		if (members == 0) continue;
		// A team of two or more gets a row of its own with its members under it; a lone player
		// gets one row that stands for the team as well. So a team of three human players makes
		// four rows and a team of one makes one.
		if (members >= 2) add({NONE, t, true});
		for (int16_t p = 0; players && p < player_count; ++p)
		{
			const player_data *player = get_player_data(players[p].player_index);
			if (!player || player->type != _player_type_human || player->team_index == NONE || player->team_index != teams[t].team_index) continue;
			// The fields are the player's ranking index, the team's ranking index and whether the
			// row is a member under a team row. score_text and row_colour rely on that last one.
			add({p, t, members >= 2});
		}
	}
	final_column_width_adjustments(dialog, item);
}

// Builds the permanent list. The widths are cleared first, since they are shared with the game's
// list, and only the measured columns are set; score and name have fixed widths in the row
// procedure.
void rebuild_postgame_permanent_stats_list(dialog_data *dialog, int16_t item)
{
	ranking_column_widths &w = postgame_globals.widths;
	w = {};
	const tag in01 = INTERNAL_PERMANENT_STATS_STRING_LIST_TAG;
	w.kills = text_width(stats_string(in01, 2)), w.damage = text_width(stats_string(in01, 3)), w.casualties = text_width(stats_string(in01, 4));
	for (int p = 0; p < 3; ++p) w.places[p] = text_width(stats_string(in01, int16_t(5 + p)));
	bitmap_empty_list(dialog, item);
	int16_t count = 0;
	const permanent_player_ranking_data *rankings = get_permanent_player_rankings(&count);
	for (int16_t i = 0; rankings && i < count; ++i)
	{
		const player_data *player = get_player_data(rankings[i].player_index);
		if (!player || player->type != _player_type_human || player->team_index == NONE) continue;
		// The whole record is stored, and its size is what the row procedure checks before it
		// reads the row.
		bitmap_add_data_to_list(dialog, item, &rankings[i], int16_t(sizeof(rankings[i])), -1, true);
		widen(w.kills, integer_text(rankings[i].total_kill_count).c_str()), widen(w.damage, damage_text(rankings[i].total_damage).c_str());
		widen(w.casualties, integer_text(rankings[i].casualty_count).c_str());
		for (int p = 0; p < 3; ++p) widen(w.places[p], integer_text(rankings[i].standings[p]).c_str());
	}
	// The gap is added once, after the last row has been measured; inside the loop it would pile
	// up with each row.
	for (int16_t *width : {&w.kills, &w.damage, &w.casualties, &w.places[0], &w.places[1], &w.places[2]}) *width = int16_t(*width + SPACE_BETWEEN_COLUMNS);
}

// Meaningful only after the game's list has been rebuilt; after a permanent rebuild the shared
// widths are cleared and this gives 0.
int16_t get_ranking_name_column_width(void)
{
	return postgame_globals.widths.name;
}

// Draws either a graph's title or the column titles above the ranking list. The titles use the
// widths that the list's last rebuild left behind, so the list has to be built before the header
// is drawn for the two to agree.
intptr_t carnage_header_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		// Zeroed, so a new header shows column titles and not a graph title until
		// set_carnage_header_type is called.
		case _control_new_verb: return intptr_t(new_pointer_z(sizeof(carnage_header_extra_data)));
		case _control_draw_verb:
		{
			auto *data = static_cast<carnage_header_extra_data *>(get_dialog_item_extra_data(dialog, item));
			control_data *control = find_control(dialog, item);
			if (!data)
			{
				log_message(VAEL_HERE, "assert: %s", "carnage_header_extra");
				return 0;
			}
			if (!control) return 0;
			bitmap_data *destination = static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap;
			const rectangle2d bounds = control->bounds;
			const rgb_color black = {0, 0, 0, 0}, white = {65535, 65535, 65535, 0};
			fill_rectangle_clipped(destination, &black, &bounds, &bounds, HEADER_BACKGROUND_TRANSPARENCY, get_transparency_table(_transparency_normal));
			const int16_t font = get_interface_font_index(0);
			const uint32_t centred = _draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag;
			if (data->is_graph)
			{
				if (data->type >= 0 && data->type < NUMBER_OF_CARNAGE_GRAPH_TYPES)
					draw_string(destination, nullptr, &bounds, &bounds, font, _font_style_bold, &white, stats_string(GRAPH_STRING_LIST_TAG, data->type),
						_draw_string_center_horizontal_flag | _draw_string_center_vertical_flag, 0);
				else log_message(VAEL_HERE, "halt: What kind of graph is %d", data->type);
				return 0;
			}
			int16_t x = bounds.left;
			// The counterpart of draw_column: it advances x by the same width and gap, so each
			// title sits over its values. A title is cut at the header's right edge, and one with
			// no room left or no width is not drawn.
			auto header = [&](int16_t width, const char *text, uint32_t flags) {
				rectangle2d box = {bounds.top, x, bounds.bottom, std::min<int16_t>(int16_t(x + width), bounds.right)};
				if (box.left < box.right) draw_string(destination, nullptr, &box, &bounds, font, _font_style_plain, &white, text, flags, 0);
				x = int16_t(x + width + SPACE_BETWEEN_COLUMNS);
			};
			const tag in02 = INTERNAL_PLAYER_STATS_STRING_LIST_TAG, in01 = INTERNAL_PERMANENT_STATS_STRING_LIST_TAG;
			const ranking_column_widths &w = postgame_globals.widths;
			if (data->type == _stats_player_or_team_rankings)
			{
				const int16_t scoring = current_scoring();
				// Names what the score column counts for this scoring. Other scorings leave the
				// title empty, though the column keeps its place.
				const char *score = scoring == _game_scoring_attrition ? stats_string(in02, _string_damage)
					: scoring == _game_scoring_scavenger_hunt ? stats_string(in02, _string_balls)
					: scoring == _game_scoring_flag_rally ? stats_string(in02, _string_flags)
					: (scoring == _game_scoring_king_of_the_hill || scoring == _game_scoring_king_of_the_hill_qdx) ? stats_string(in02, _string_time) : "";
				header(get_width_for_score_column(scoring), score, centred);
				header(w.name, stats_string(in02, _string_name), _draw_string_center_vertical_flag | _draw_string_shadow_flag);
				const uint32_t shown = determine_stats_shown(scoring);
				for (size_t c = 0; c < std::size(DATA_COLUMNS); ++c)
					if (shown & DATA_COLUMNS[c]) header(shown_column_width(DATA_COLUMNS[c]), stats_string(in02, int16_t(1 + c)), centred);
			}
			else if (data->type == _stats_permanent_player_rankings)
			{
				header(40, stats_string(in01, 1), centred);
				header(90, stats_string(in01, 0), _draw_string_center_vertical_flag | _draw_string_shadow_flag);
				for (int p = 0; p < 3; ++p) header(w.places[p], stats_string(in01, int16_t(5 + p)), centred);
				header(w.kills, stats_string(in01, 2), centred);
				header(w.damage, stats_string(in01, 3), centred);
				header(w.casualties, stats_string(in01, 4), centred);
			}
			else log_message(VAEL_HERE, "halt: What kind of stats type is %d", data->type);
			return 0;
		}
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Sets the header only. The list or graph it belongs to keeps its own type and has to be switched
// separately. The type is not checked here; an unknown one is logged when the header is drawn.
void set_carnage_header_type(dialog_data *dialog, int16_t item, int16_t type, bool is_graph)
{
	auto *data = static_cast<carnage_header_extra_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) return;
	data->type = type;
	data->is_graph = is_graph;
	set_dialog_item_dirty(dialog, item);
}

intptr_t carnage_graph_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		// Zeroed, so the graph starts as type 0 until set_carnage_graph_type accepts another.
		case _control_new_verb: return intptr_t(new_pointer_z(sizeof(carnage_graph_extra_data)));
		case _control_draw_verb: draw_carnage_graph(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

int16_t get_carnage_graph_type(dialog_data *dialog, int16_t item)
{
	carnage_graph_extra_data *data = graph_of(dialog, item);
	return data ? data->type : int16_t(0);
}

// Refuses a type that graph_type_is_valid does not allow, and the graph then keeps showing the
// previous one.
void set_carnage_graph_type(dialog_data *dialog, int16_t item, int16_t type)
{
	carnage_graph_extra_data *data = graph_of(dialog, item);
	if (!data || !graph_type_is_valid(type)) return;
	data->type = type;
	set_dialog_item_dirty(dialog, item);
}

intptr_t postgame_report_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			auto *data = static_cast<postgame_report_control_extra_data *>(new_pointer_z(sizeof(postgame_report_control_extra_data)));
			if (!data) return 0;
			data->cookie = POSTGAME_REPORT_CONTROL_COOKIE;
			// White throughout until the caller sets other colours, since the zeroed block would
			// give black text.
			data->header_color = data->column_header_color = data->body_color = {65535, 65535, 65535, 0};
			return intptr_t(data);
		}
		case _control_draw_verb:
			draw_postgame_report_control(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap);
			return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// A null colour leaves that one as it is, so a caller can change a single colour. The item is not
// marked dirty here; the new colours appear the next time it is drawn.
void set_postgame_report_control_colors(dialog_data *dialog, int16_t item_index, const rgb_color *header_color, const rgb_color *column_header_color,
	const rgb_color *body_color)
{
	postgame_report_control_extra_data *data = report_of(dialog, item_index);
	if (!data) return;
	if (header_color) data->header_color = *header_color;
	if (column_header_color) data->column_header_color = *column_header_color;
	if (body_color) data->body_color = *body_color;
}
