// The statistics screens' controls: the column layouts by scoring, the graph
// and stats types, the narration's scroll and blend, snapshots, the unit
// status line, and the carnage report dialog's views and pause.
#include "dialog_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collections.h"
#include "color_tables.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "players.h"
#include "post_game_report.h"
#include "statistics.h"

namespace {

// The fixture gives a test an emptied 'wgal' dialog, a running game at tick 1000 and the replay
// game type, so that film-only views are allowed until the test sets another type. Tests place
// their controls with make and then drive them through the control functions by item number. The
// fixtures derived from it run its SetUp first and its TearDown last.
class postgame_controls : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		ASSERT_TRUE(initialize_game_data());
		game->local_time = 1000;
		game->type = _game_type_replay;
		dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
		// The dialog's own items are dropped, so item numbers are free for make and the demo's
		// controls draw nothing into the frames compared below.
		shorten_ditl(dialog, 0);
	}
	void TearDown() override
	{
		// TearDown disposes whatever dialog holds, so a test that disposes it early has to store a
		// new one there before it ends.
		dispose_dialog(dialog);
		reset_dialog_shell_services();
		dialog_test::TearDown();
	}
	// The caller picks the item number and uses the same number in the later getters and setters.
	// An item number can be used again once shorten_ditl has removed the control.
	void make(tag type, int16_t item, rectangle2d bounds)
	{
		new_unpressed_control(dialog, type, item, &bounds, "");
	}
	dialog_data *dialog = nullptr;
};

// The table runs through scorings 0 to 15. The masks are easier to compare as bits: 243 is 0xF3,
// 247 is 0xF7, 127 is 0x7F and 115 is 0x73. So bits 0, 1, 4, 5 and 6 are set for every scoring,
// bit 3 just for scorings 1 and 2, and bit 7 is clear for 1, 2, 10 and 15.
TEST_F(postgame_controls, each_scoring_shows_its_columns_and_score_width)
{
	struct scoring_case
	{
		int16_t scoring;
		uint32_t mask;
		int16_t score_width;
	};
	for (const scoring_case &c : std::vector<scoring_case>{{0, 243, 50}, {1, 127, 13}, {2, 127, 13}, {3, 247, 90}, {4, 247, 90}, {5, 243, 13},
			 {6, 243, 13}, {7, 247, 25}, {8, 247, 25}, {9, 243, 50}, {10, 115, 25}, {11, 243, 25}, {12, 243, 25}, {13, 243, 13}, {14, 243, 50},
			 {15, 115, 0}})
	{
		EXPECT_EQ(determine_stats_shown(c.scoring), c.mask) << c.scoring;
		EXPECT_EQ(get_width_for_score_column(c.scoring), c.score_width) << c.scoring;
	}
}

// The setters check a type against the current game and silently keep the old one when it does not
// fit. The test therefore puts a known type in place before it offers a refused one, and reads the
// getter afterwards.
TEST_F(postgame_controls, graph_and_stats_types_follow_the_game)
{
	game->scoring = _game_scoring_attrition;
	EXPECT_FALSE(graph_type_is_valid(_total_score_vs_time));
	EXPECT_TRUE(graph_type_is_valid(_total_kills_vs_time));
	EXPECT_TRUE(graph_type_is_valid(_total_damage_vs_time));
	EXPECT_FALSE(graph_type_is_valid(_total_units_vs_time));
	EXPECT_TRUE(graph_type_is_valid(_player_kills_vs_time));
	EXPECT_FALSE(graph_type_is_valid(5));
	make(make_tag("cgrf"), 1, {0, 0, 100, 200});
	set_carnage_graph_type(dialog, 1, _total_score_vs_time);
	EXPECT_EQ(get_carnage_graph_type(dialog, 1), 0); // created 0, unchanged outside cattle drive
	// Kills is chosen first because it differs from the type a new graph starts with; the refused
	// score type then has to leave kills in place.
	set_carnage_graph_type(dialog, 1, _total_kills_vs_time);
	set_carnage_graph_type(dialog, 1, _total_score_vs_time);
	EXPECT_EQ(get_carnage_graph_type(dialog, 1), _total_kills_vs_time);
	// The same score type becomes valid once the scoring is cattle drive, because validity is
	// worked out from the game at the time of the call.
	game->scoring = _game_scoring_cattle_drive;
	set_carnage_graph_type(dialog, 1, _total_score_vs_time);
	set_carnage_graph_type(dialog, 1, _total_damage_vs_time);
	EXPECT_EQ(get_carnage_graph_type(dialog, 1), _total_damage_vs_time);

	make(make_tag("cstt"), 2, {0, 0, 100, 40}); // a narrow list
	EXPECT_EQ(get_carnage_stats_type(dialog, 2), _stats_player_or_team_rankings);
	// The list is 40 wide, yet the name column may not shrink below its minimum.
	EXPECT_GE(get_ranking_name_column_width(), MINIMUM_NAME_COLUMN_WIDTH);
	set_carnage_stats_type(dialog, 2, _stats_permanent_player_rankings);
	EXPECT_EQ(get_carnage_stats_type(dialog, 2), _stats_permanent_player_rankings); // a film
	// Back to the first type while the game is still a film, so that the refusals below have a
	// value to keep that differs from the one offered.
	set_carnage_stats_type(dialog, 2, _stats_player_or_team_rankings);
	game->type = _game_type_local;
	EXPECT_FALSE(stats_type_is_valid(_stats_permanent_player_rankings));
	set_carnage_stats_type(dialog, 2, _stats_permanent_player_rankings);
	EXPECT_EQ(get_carnage_stats_type(dialog, 2), _stats_player_or_team_rankings); // a local game: unchanged
	set_carnage_stats_type(dialog, 2, 7);
	EXPECT_EQ(get_carnage_stats_type(dialog, 2), _stats_player_or_team_rankings);
}

// The number of updates until the narration is done is counted and compared with a length worked
// out from the control's own data, at two control heights, so that neither the text's height nor
// the control's is taken for a constant.
TEST_F(postgame_controls, the_narration_is_done_after_its_height_and_82_steps)
{
	for (int16_t control_height : {100, 333})
	{
		make(make_tag("prol"), 1, {0, 0, control_height, 300});
		const char *text = "In the first age the hills were green.\rThen the armies came.\rNow only the crows remember.";
		const rgb_color gold = {65535, 50000, 10000, 0};
		ASSERT_TRUE(set_prologue_control_data(dialog, 1, 0, &gold, get_interface_font_index(0), text));
		// The pointer belongs to the control made in this pass; shorten_ditl below removes that
		// control, so it is fetched again for the next height.
		prologue_control_extra_data *data = static_cast<prologue_control_extra_data *>(get_dialog_item_extra_data(dialog, 1));
		// The distance is the text's last scroll position plus the control's height, less the
		// transparent band. One update moves it one step, and 82 further steps follow before the
		// control reports that it is done.
		int16_t h = int16_t(data->maximum_vertical_position + control_height - TEXT_TRANSPARENT_HEIGHT);
		ASSERT_GT(h, 0);
		int steps = 0;
		// The limit of 5000 ends the loop if the control never reports done; the comparison below
		// then fails instead of the test hanging.
		while (!prologue_control_done(dialog, 1) && steps < 5000)
		{
			update_prologue_control(dialog, 1);
			++steps;
		}
		EXPECT_EQ(steps, h + 82) << control_height;
		shorten_ditl(dialog, 0);
	}
}

// Mask values are written straight into the control's text bitmap and drawn into small bitmaps of
// three pixel formats. The mask runs opposite to an opacity: 0 gives the text colour, 255 leaves
// the background, and 128 lies between.
TEST_F(postgame_controls, narration_blends_by_its_mask_in_every_format)
{
	make(make_tag("prol"), 1, {0, 0, 60, 40});
	const rgb_color colour = {65535, 0, 0, 0};
	// Empty text still gives the control its bitmap, and leaves no letters of its own in the
	// pixels tested.
	ASSERT_TRUE(set_prologue_control_data(dialog, 1, 0, &colour, get_interface_font_index(0), ""));
	prologue_control_extra_data *data = static_cast<prologue_control_extra_data *>(get_dialog_item_extra_data(dialog, 1));
	// At scroll position 0 row 30 of the text bitmap lands on row 30 of the target, which is where
	// the pixels are read.
	data->text_vertical_position = 0;
	// Row 30 is a middle row (full opacity); three mask values side by side.
	data->text_bitmap->row_addresses[30][0] = 0;
	data->text_bitmap->row_addresses[30][1] = 128;
	data->text_bitmap->row_addresses[30][2] = 255;
	const uint8_t *level8 = transparency_table_level(get_transparency_table(_transparency_normal), 8);
	struct format_case
	{
		int16_t encoding;
		uint32_t background, text;
	};
	// The expected text values are the same full red in each format: the top 8 colour bits in
	// 0xFFFF0000, the 5 bits from bit 11 in 0xF800, and the 5 bits from bit 10 in 0x7C00.
	for (const format_case &c : std::vector<format_case>{{_32bit_encoding, 0xFF204060u, 0xFFFF0000u}, {_16bit_565_encoding, 0x1234, 0xF800},
			 {_16bit_555_encoding, 0x1234, 0x7C00}})
	{
		bitmap_pointer target = make_bitmap(40, 60, c.encoding);
		for (int16_t y = 0; y < 60; ++y)
			for (int16_t x = 0; x < 40; ++x)
			{
				if (c.encoding == _32bit_encoding) reinterpret_cast<uint32_t *>(target->row_addresses[y])[x] = c.background;
				else reinterpret_cast<uint16_t *>(target->row_addresses[y])[x] = uint16_t(c.background);
			}
		// The control procedure is called directly with a bitmap of the test's own, so the pixel
		// format does not depend on the screen's.
		param_control_draw_verb draw = {target.get(), 0};
		prologue_control_def_proc(_control_draw_verb, dialog, 1, &draw);
		auto pixel = [&](int x) -> uint32_t {
			if (c.encoding == _32bit_encoding) return reinterpret_cast<uint32_t *>(target->row_addresses[30])[x];
			return reinterpret_cast<uint16_t *>(target->row_addresses[30])[x];
		};
		EXPECT_EQ(pixel(0), c.text) << c.encoding;
		// The expected mix comes from the library's own mixing functions, so this checks that the
		// control picks level 8 and the function for the target's format, not the arithmetic of
		// the mix.
		uint32_t blended = c.encoding == _32bit_encoding ? transparency_mix_32(level8, c.background, c.text)
			: c.encoding == _16bit_565_encoding ? transparency_mix_565(level8, c.background, c.text)
			: transparency_mix_555(level8, c.background, c.text);
		EXPECT_EQ(pixel(1), blended) << c.encoding; // 128 blends at level 8
		EXPECT_EQ(pixel(2), c.background) << c.encoding;
	}
}

// A picture of the full 160 x 120 is accepted and sets the valid flag; a size outside that range
// is refused and must leave the flag clear, so that no earlier picture passes for the refused one.
TEST_F(postgame_controls, snapshots_are_kept_within_the_writers_size)
{
	make(make_tag("snap"), 1, {0, 0, 200, 200});
	std::vector<uint8_t> pixels(160 * 120 * 4, 0x7F);
	EXPECT_TRUE(set_snapshot_item_data(dialog, 1, pixels.data(), 160, 120, _32bit_encoding));
	snapshot_data *data = static_cast<snapshot_data *>(get_dialog_item_extra_data(dialog, 1));
	EXPECT_TRUE(data->flags & _snapshot_valid_flag);
	// The sizes cover a product too large for 32 signed bits (65535 x 65535), an empty width, one
	// pixel too many, and a negative height. The buffer holds just 160 x 120 pixels, so the size
	// has to be refused before any pixel is copied.
	for (auto [w, h] : std::vector<std::pair<int32_t, int32_t>>{{65535, 65535}, {0, 120}, {161, 120}, {160, -1}})
	{
		EXPECT_FALSE(set_snapshot_item_data(dialog, 1, pixels.data(), w, h, _32bit_encoding)) << w << "x" << h;
		EXPECT_FALSE(data->flags & _snapshot_valid_flag);
	}
	set_snapshot_item_tag_header(dialog, 1, 3); // no saved-game reader: no picture
	EXPECT_FALSE(data->flags & _snapshot_valid_flag);
}

// The stats list and the graph take turns in the same dialog, and buttons 5 to 11 act as one group
// with a single button lit. Items are passed to the dialog's handler directly, as if they had been
// hit, and the test follows which view shows and whether the game is paused.
TEST_F(postgame_controls, the_carnage_report_switches_views_and_pauses_the_game)
{
	game->type = _game_type_replay;
	game->scoring = _game_scoring_attrition;
	carnage_report_dialog_open();
	dialog_data *report = get_postgame_carnage_report_dialog();
	ASSERT_TRUE(report);
	EXPECT_TRUE(game->flags & _game_is_paused_flag);
	carnage_report_dialog_open(); // already open: the same one
	EXPECT_EQ(get_postgame_carnage_report_dialog(), report);
	// The report opens on button 5, with the list shown and the graph hidden.
	EXPECT_EQ(get_button_control_state(report, 5), 1);
	EXPECT_TRUE(bitmap_get_item_visible(report, CARNAGE_STATS_LIST_ITEM));
	EXPECT_FALSE(bitmap_get_item_visible(report, CARNAGE_GRAPH_ITEM));
	EXPECT_FALSE(bitmap_get_item_enabled(report, 7)); // score: cattle drive only
	EXPECT_FALSE(bitmap_get_item_enabled(report, 10)); // units: never
	EXPECT_TRUE(bitmap_get_item_enabled(report, 6)); // standings: a film

	carnage_dialog_handler_proc(report, 8);
	EXPECT_FALSE(bitmap_get_item_visible(report, CARNAGE_STATS_LIST_ITEM));
	EXPECT_TRUE(bitmap_get_item_visible(report, CARNAGE_GRAPH_ITEM));
	EXPECT_EQ(get_carnage_graph_type(report, CARNAGE_GRAPH_ITEM), _total_kills_vs_time);
	// Choosing button 8 has to put out button 5 as well as light its own, so the whole group is
	// checked.
	for (int16_t button = 5; button <= 11; ++button) EXPECT_EQ(get_button_control_state(report, button), button == 8 ? 1 : 0) << button;
	// Units are not valid for a graph, so the handler must leave both the view and the lit button
	// as they were, even when the hit arrives for a disabled item.
	carnage_dialog_handler_proc(report, 10); // invalid: nothing changes
	EXPECT_EQ(get_button_control_state(report, 8), 1);
	carnage_dialog_handler_proc(report, 6);
	EXPECT_TRUE(bitmap_get_item_visible(report, CARNAGE_STATS_LIST_ITEM));
	EXPECT_EQ(get_carnage_stats_type(report, CARNAGE_STATS_LIST_ITEM), _stats_permanent_player_rankings);
	render();
	// Item 1 closes the report; the getter then returns null and the pause is lifted.
	carnage_dialog_handler_proc(report, 1);
	EXPECT_FALSE(get_postgame_carnage_report_dialog());
	EXPECT_FALSE(game->flags & _game_is_paused_flag);

	// Through the world's slots, as a finished replay reaches it.
	register_dialogs_with_world();
	open_postgame_carnage_report_dialog();
	ASSERT_TRUE(get_postgame_carnage_report_dialog());
	EXPECT_TRUE(game->flags & _game_is_paused_flag);
	close_postgame_carnage_report_dialog();
	EXPECT_FALSE(get_postgame_carnage_report_dialog());
	EXPECT_FALSE(game->flags & _game_is_paused_flag);
}

// Whole frames are compared with stored values, so any change to fonts, art or layout that moves a
// pixel shows up here.
TEST_F(postgame_controls, the_narration_and_the_carnage_report_draw)
{
	dispose_dialog(dialog);
	dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	shorten_ditl(dialog, 0);
	make(make_tag("prol"), 1, {40, 40, 240, 440});
	const rgb_color gold = {65535, 52000, 20000, 0};
	ASSERT_TRUE(set_prologue_control_data(dialog, 1, 0, &gold, get_interface_font_index(1),
		"The river has risen over the fords, and the old road north is the only way left. "
		"The scouts say the pass is held.\r\rHold the bridge until the rain stops."));
	// The narration starts transparent, so it is moved on 150 steps before the frame is taken.
	for (int step = 0; step < 150; ++step) update_prologue_control(dialog, 1); // the first lines have faded in
	render();
	expect_frame(0xdf13089bu, "narration");
	dispose_dialog(dialog);
	// The narration's dialog is gone before the report opens, so the report's frames hold nothing
	// of it. The pointer is cleared to keep it from being used in between.
	dialog = nullptr;

	game->scoring = _game_scoring_attrition;
	carnage_report_dialog_open();
	dialog_data *report = get_postgame_carnage_report_dialog();
	ASSERT_TRUE(report);
	render();
	expect_frame(0x4ba95f11u, "pocr_rankings");
	carnage_dialog_handler_proc(report, 8);
	render();
	expect_frame(0xe5e98f25u, "pocr_kills_graph");
	carnage_report_dialog_close();
	// TearDown disposes the fixture's dialog without a check, so it gets a fresh one here.
	dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
}

// Each setter fills one part of the status line and a single render draws them together. A
// negative item amount is written as a percentage, so -50 becomes "50%", and 12000 rounds of
// ammunition are shortened to "12k".
TEST_F(postgame_controls, the_status_line_counts_from_the_right)
{
	dispose_dialog(dialog);
	dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	shorten_ditl(dialog, 0);
	make(make_tag("STAT"), 1, {40, 20, 60, 540});
	int16_t icons = get_collection_index(ROOM_GRAPHICS_TAG);
	ASSERT_NE(icons, NONE);
	set_status_data_name(dialog, 1, "Aldric");
	set_status_data_type(dialog, 1, "Swordsman");
	set_status_data_ammunition(dialog, 1, 12000, icons, _sequence_room_icons, 0); // "12k"
	set_status_data_item(dialog, 1, icons, _sequence_room_icons, 0, -50); // "50%"
	set_status_data_random_seed(dialog, 1, 1); // the game-count icon of the sequence
	render();
	expect_frame(0x58d5a4e5u, "status_line");
}

} // namespace

namespace {

// Players on teams of a small in-memory map whose unit palette gives four
// team slots: ann and bo (humans) on team 0, cy (human) and a computer on
// team 1, di (human) alone on team 2, a computer alone on team 3.
class postgame_samples : public postgame_controls
{
protected:
	struct seat
	{
		const char *name;
		int16_t team, type;
	};
	// Seats of one team stand next to each other, which the search for the captain in SetUp relies
	// on. Seat i gets the identifier 100 + i, and the tests name players by it: 100 is ann, 102
	// bot, 103 cy.
	static constexpr seat seats[6] = {{"ann", 0, _player_type_human}, {"bo", 0, _player_type_human}, {"bot", 1, _player_type_computer},
		{"cy", 1, _player_type_human}, {"di", 2, _player_type_human}, {"bot2", 3, _player_type_computer}};

	// The map comes before the players, since its palette supplies the team slots they are seated
	// in. The checks at the end pin down what the tests take for granted: team indexes equal to
	// those of the seats, and team 0 as the local one.
	void SetUp() override
	{
		postgame_controls::SetUp();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		// One monster entry for each of the teams 0 to 3; the entries name no unit, as just their
		// team index matters here.
		for (int16_t team = 0; team < 4; ++team)
		{
			marker_palette_entry entry = {};
			entry.type = _marker_monster;
			entry.tag = NONE_TAG;
			entry.team_index = team;
			entry.tag_index = NONE;
			contents.palette.push_back(entry);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
		initialize_players();
		new_player_data players[6] = {};
		for (int16_t i = 0; i < 6; ++i)
		{
			players[i].unique_identifier = uint32_t(100 + i);
			players[i].team_index = seats[i].team;
			players[i].type = seats[i].type;
			// The team's first seat captains it.
			int16_t captain = i;
			while (captain > 0 && seats[captain - 1].team == seats[i].team) --captain;
			// For cy, seat 3, the search steps back to seat 2, also of team 1, and stops there
			// because seat 1 is of team 0. The captain is 102, so a computer leads that team.
			players[i].team_captain_identifier = uint32_t(100 + captain);
			strlcpy(players[i].appearance.name, seats[i].name, sizeof(players[i].appearance.name));
			snprintf(players[i].appearance.team_name, sizeof(players[i].appearance.team_name), "Team %d", int(seats[i].team));
			players[i].appearance.caste_bitmap_index = NONE;
		}
		initialize_players_for_new_map(6, players, 0);
		ASSERT_EQ(get_number_of_players(), 6);
		ASSERT_EQ(get_number_of_teams(), 4);
		for (int16_t i = 0; i < 6; ++i) ASSERT_EQ(get_player_data(player_of(uint32_t(100 + i)))->team_index, seats[i].team) << i;
		ASSERT_EQ(local_player_team_index, 0);
	}
	// Things are taken down in the reverse of the order they were built: statistics, players, map,
	// and then the dialog and game of the base fixture.
	void TearDown() override
	{
		dispose_player_statistics_from_old_map();
		dispose_players_from_old_map();
		dispose_mesh_from_old_map();
		postgame_controls::TearDown();
	}
	// The index the game gives a player is looked up by identifier, so the tests do not rely on it
	// matching the seat's number.
	static int16_t player_of(uint32_t identifier) { return player_identifier_to_player_index(identifier); }
};

// A sample is filled by hand and value_from_time_sample is asked for one team's value at a time.
// The scoring is set for each case because it decides whether computers count: they do in custom
// games and not otherwise.
TEST_F(postgame_samples, a_samples_team_sums_wrap_as_16_bits_and_count_humans_outside_custom_games)
{
	const int16_t ann = player_of(100), bo = player_of(101), bot = player_of(102);
	ASSERT_NE(get_player_data(ann)->team_index, get_player_data(bot)->team_index);
	statistics_sample sample = {};
	sample.players[ann].kills_against[bot] = 3;
	sample.players[bo].kills_against[bot] = 4;
	sample.players[ann].kills_against[bo] = 9; // a teammate: not counted
	sample.players[bot].kills_against[ann] = 2;
	sample.players[ann].damage_against[bot] = 30000;
	sample.players[bo].damage_against[bot] = 30000; // 60000 wraps to -5536
	sample.players[ann].score = 20000;
	sample.players[bo].score = 20000;
	sample.players[bot].score = 7;
	// A kill of its own side: in a custom game the computer's kills come to 2, the ones of ann,
	// and not 3.
	sample.players[bot].kills_against[bot] = 1;
	// Deaths nobody is credited with count towards units lost but towards no team's kills.
	sample.unattributed.kills_against[ann] = 5;
	struct case_data
	{
		const char *what;
		int16_t scoring, graph, team, expected;
	};
	// The sums wrap at 65536: 60000 - 65536 is -5536 for damage, and 40000 - 65536 is -25536 for
	// score. Units lost are negative: 2 + 5 + 9 gives -16. Player kills look at who died, by the
	// local team's hand, which is why the 9 that kills leaves out as a teammate's appears there.
	const case_data cases[] = {
		{"kills of the other team", _game_scoring_attrition, _total_kills_vs_time, 0, 7},
		{"damage, wrapped", _game_scoring_attrition, _total_damage_vs_time, 0, int16_t(-5536)},
		{"score, wrapped", _game_scoring_cattle_drive, _total_score_vs_time, 0, int16_t(-25536)},
		{"units lost to anyone: 2 and 5 of ann, 9 of bo", _game_scoring_attrition, _total_units_vs_time, 0, -16},
		{"its players killed by the local team: bo by ann", _game_scoring_attrition, _player_kills_vs_time, 0, 9},
		{"a computer's kills: not counted", _game_scoring_attrition, _total_kills_vs_time, 1, 0},
		{"a computer's score: not counted", _game_scoring_attrition, _total_score_vs_time, 1, 0},
		{"a computer's score in a custom game", _game_scoring_custom, _total_score_vs_time, 1, 7},
		{"a computer's kills in a custom game", _game_scoring_custom, _total_kills_vs_time, 1, 2},
		{"a team without players", _game_scoring_attrition, _total_kills_vs_time, 5, 0},
	};
	for (const case_data &c : cases)
	{
		game->scoring = c.scoring;
		EXPECT_EQ(value_from_time_sample(c.graph, &sample, c.team), c.expected) << c.what;
	}
	// The other team's players killed by the local team: counted for the other team.
	game->scoring = _game_scoring_attrition;
	// Team 1 lost bot to ann and bo, but the victim is a computer, so outside a custom game
	// nothing is counted.
	EXPECT_EQ(value_from_time_sample(_player_kills_vs_time, &sample, 1), 0) << "a computer, outside custom games";
	game->scoring = _game_scoring_custom;
	EXPECT_EQ(value_from_time_sample(_player_kills_vs_time, &sample, 1), 7) << "the local team's 3 and 4";
}

// The experience icons as they fit, or a count beside one icon: "250+" from 250.
TEST_F(postgame_controls, the_status_line_writes_a_long_experience_count_and_caps_it_at_250)
{
	dispose_dialog(dialog);
	dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	shorten_ditl(dialog, 0);
	make(make_tag("STAT"), 1, {40, 20, 60, 540});
	set_status_data_name(dialog, 1, "Aldric");
	// Sets the count, draws, and returns a copy of the whole screen, so that two counts can be
	// compared by what they look like. The name stays the same, so a difference between frames
	// comes from the experience alone.
	auto frame_with = [&](int16_t experience) {
		set_status_data_experience(dialog, 1, experience, 0, 0);
		render();
		std::vector<uint8_t> pixels;
		// A row holds width << pixel_upshift bytes. Rows are copied through their addresses, so
		// padding between them, if there is any, is not compared.
		for (int16_t y = 0; y < screen->height; ++y)
			pixels.insert(pixels.end(), screen->row_addresses[y], screen->row_addresses[y] + (size_t(screen->width) << screen->pixel_upshift));
		return pixels;
	};
	const std::vector<uint8_t> none = frame_with(0), three = frame_with(3), counted = frame_with(249), capped = frame_with(250),
								 far_beyond = frame_with(30000), other_count = frame_with(248);
	EXPECT_NE(three, none) << "three icons";
	EXPECT_NE(counted, three);
	// Two neighbouring counts have to look different, which shows that the number itself is
	// written and not one text for all long counts.
	EXPECT_NE(counted, other_count) << "249 and 248 are written";
	EXPECT_NE(capped, counted) << "250 is \"250+\"";
	EXPECT_EQ(capped, far_beyond) << "every count from 250 is \"250+\"";
}

} // namespace

namespace {

// The single-player report's tables drawn from an encoded report written
// here (the record the post-game report module keeps, put back after).
class postgame_report_tables : public postgame_controls
{
protected:
	// The fixture's dialog is replaced by a centred one with a single report control. The report
	// record is shared with the rest of the program, so it is copied here before a test overwrites
	// it and put back in TearDown.
	void SetUp() override
	{
		postgame_controls::SetUp();
		dispose_dialog(dialog);
		dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
		shorten_ditl(dialog, 0);
		make(make_tag("repo"), 1, {LEFT_TOP, LEFT_TOP, 460, 620});
		const rgb_color white = {65535, 65535, 65535, 0};
		set_postgame_report_control_colors(dialog, 1, &white, &white, &white);
		saved = *report();
	}
	void TearDown() override
	{
		*report() = saved;
		postgame_controls::TearDown();
	}
	// The module hands out its record as const; the tests need to write into the very record the
	// control reads, hence the cast.
	static encoded_postgame_report *report(void) { return const_cast<encoded_postgame_report *>(get_encoded_postgame_report()); }

	// Tables as (table, row count) with their strings, one after another.
	static void write(std::initializer_list<std::pair<int16_t, int16_t>> tables, const std::vector<std::string> &strings)
	{
		encoded_postgame_report &r = *report();
		r = {};
		for (const auto &[table, rows] : tables)
		{
			// A table is drawn if its bit is set, and the strings are then taken in sequence. The
			// string list must therefore follow the order in which the tables are drawn, with a
			// title first and its cells row by row.
			r.valid_table_flags |= 1u << table;
			r.table_row_counts[table] = rows;
		}
		for (const std::string &text : strings)
		{
			// The terminator is stored with each string and is what separates it from the next:
			// "Heroes" takes 7 bytes, so the following string starts at offset 7.
			memcpy(r.strings + r.string_buffer_size, text.c_str(), text.size() + 1);
			r.string_buffer_size += int32_t(text.size() + 1);
			++r.string_count;
		}
	}
	std::vector<uint32_t> frame(void)
	{
		// The record is changed without telling the control, so the item is marked dirty to have
		// it drawn again.
		set_dialog_item_dirty(dialog, 1);
		render();
		std::vector<uint32_t> pixels;
		for (int16_t y = 0; y < screen->height; ++y)
			for (int16_t x = 0; x < screen->width; ++x)
			{
				uint32_t pixel = 0;
				// A pixel is 1 << pixel_upshift bytes and is widened to 32 bits, so that a frame
				// is indexed as y * width + x whatever the screen's format. The bytes not copied
				// stay 0.
				memcpy(&pixel, screen->row_addresses[y] + (x << screen->pixel_upshift), size_t(1) << screen->pixel_upshift);
				pixels.push_back(pixel);
			}
		return pixels;
	}
	// Whether two frames differ within the rectangle (top, left, bottom, right).
	bool differ(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int32_t top, int32_t left, int32_t bottom, int32_t right)
	{
		// Item coordinates are the dialog's own.
		top += dialog->bounds.top, bottom += dialog->bounds.top, left += dialog->bounds.left, right += dialog->bounds.left;
		// The rectangle is cut to the screen, so callers may pass 640 as the right edge even after
		// the dialog's offset is added. The bottom and right edges are not part of it.
		top = std::max<int32_t>(top, 0), left = std::max<int32_t>(left, 0);
		bottom = std::min<int32_t>(bottom, screen->height), right = std::min<int32_t>(right, screen->width);
		for (int32_t y = top; y < bottom; ++y)
			for (int32_t x = left; x < right; ++x)
				if (a[size_t(y) * size_t(screen->width) + size_t(x)] != b[size_t(y) * size_t(screen->width) + size_t(x)]) return true;
		return false;
	}
	static constexpr int16_t LEFT_TOP = 20;
	encoded_postgame_report saved{};
};

// The layout is checked by comparing with a frame of an empty report: areas that should hold text
// must differ from it, and the gaps must not.
TEST_F(postgame_report_tables, a_three_row_table_is_25_plus_42_high_its_cells_narrowed_and_the_next_table_10_below)
{
	write({}, {});
	const std::vector<uint32_t> empty = frame();
	// Survivors: a header row and two rows of four cells; then the enemy casualties' title alone.
	std::vector<std::string> strings = {"Survivors"};
	for (int row = 0; row < 3; ++row)
		for (const char *cell : {"Swordsmen", "12", "3", "75%"}) strings.push_back(cell);
	strings.push_back("Enemy Casualties");
	write({{_postgame_survivors_table, 3}, {_postgame_enemy_casualties_table, 1}}, strings);
	const std::vector<uint32_t> drawn = frame();
	// The first table ends at 20 + 25 + 3 * 14 = 87, and the second starts 10 lower, at 97.
	const int32_t first_bottom = LEFT_TOP + TABLE_HEADER_HEIGHT + 3 * TABLE_ROW_HEIGHT, second_top = first_bottom + TABLE_SPACING;
	EXPECT_TRUE(differ(drawn, empty, LEFT_TOP, LEFT_TOP, LEFT_TOP + TABLE_HEADER_HEIGHT, LEFT_TOP + TABLE_HEADER_WIDTH)) << "the title";
	EXPECT_TRUE(differ(drawn, empty, first_bottom - TABLE_ROW_HEIGHT, LEFT_TOP, first_bottom, LEFT_TOP + TABLE_WIDTH)) << "the third row";
	EXPECT_FALSE(differ(drawn, empty, first_bottom, LEFT_TOP, second_top, 640)) << "the 10 pixels between the tables";
	EXPECT_TRUE(differ(drawn, empty, second_top, LEFT_TOP, second_top + TABLE_HEADER_HEIGHT, LEFT_TOP + TABLE_HEADER_WIDTH)) << "the next title";
	EXPECT_FALSE(differ(drawn, empty, LEFT_TOP + TABLE_HEADER_HEIGHT, LEFT_TOP + TABLE_WIDTH, first_bottom, 640))
		<< "no cell right of 330";
}

// The row counts and the string buffer come from an encoded record and may disagree with each
// other. Drawing has to stop at whichever ends first: the table's row limit, the strings present,
// or the buffer.
TEST_F(postgame_report_tables, counts_beyond_the_rows_and_strings_beyond_the_buffer_draw_what_fits)
{
	std::vector<std::string> strings = {"Heroes"};
	for (int row = 0; row < 5; ++row)
		for (const char *cell : {"Aldric", "9", "120"}) strings.push_back(cell);
	write({{_postgame_heroes_table, 5}}, strings);
	const std::vector<uint32_t> full = frame();
	// The same strings with a row count far too large must give the same picture as the full table
	// of five.
	write({{_postgame_heroes_table, 30000}}, strings);
	EXPECT_EQ(frame(), full) << "a header and at most four rows";

	// Fewer strings than cells: the cells without one stay empty.
	write({{_postgame_heroes_table, 5}}, {"Heroes", "Aldric"});
	const std::vector<uint32_t> short_report = frame();
	write({{_postgame_heroes_table, 1}}, {"Heroes", "Aldric"});
	// Rows for which no string is left draw nothing, so five rows with two strings look like one
	// row with the same two.
	EXPECT_EQ(short_report, frame());

	// A buffer without a terminator, its size past the array: nothing is read beyond it.
	encoded_postgame_report &r = *report();
	r = {};
	r.valid_table_flags = 1u << _postgame_heroes_table;
	r.table_row_counts[_postgame_heroes_table] = 5;
	memset(r.strings, 'W', sizeof(r.strings));
	r.string_buffer_size = 1 << 20;
	r.string_count = 32000;
	// There is no picture to compare here; the frame is drawn just to show that the control gets
	// through such a record.
	frame();
}

// The rankings list: a team row only for a team of two or more players
// (computers counted), then its human players' rows.
TEST_F(postgame_samples, the_rankings_give_a_team_row_to_teams_of_two_and_rows_to_humans_only)
{
	game->type = _game_type_networked;
	initialize_player_statistics_for_new_map();
	// The rankings are computed by this update, so it has to run before they are read and before
	// the list is built from them.
	force_player_statistics_update();
	int16_t team_count = 0;
	const team_ranking_data *teams = get_team_rankings(&team_count);
	ASSERT_EQ(team_count, 4);
	make(make_tag("cstt"), 2, {0, 0, 200, 500});
	rebuild_postgame_player_stats_list(dialog, 2);
	// Each team's rows, in the list's order: "[team]" for a team row, else the player's name.
	std::map<int16_t, std::vector<std::string>> rows;
	const int16_t count = bitmap_get_listbox_row_count(dialog, 2);
	for (int16_t r = 0; r < count; ++r)
	{
		const statistics_parameters row = list_row<statistics_parameters>(dialog, 2, r);
		ASSERT_GE(row.team_ranking_index, 0);
		ASSERT_LT(row.team_ranking_index, team_count);
		// A row holds a place in the rankings, not a team index, so the team is looked up through
		// the ranking entry; the checks above keep that place within the array.
		const int16_t team = teams[row.team_ranking_index].team_index;
		if (row.player_ranking_index == NONE)
		{
			rows[team].push_back("[team]");
			continue;
		}
		const player_ranking_data *player = &get_player_rankings()[row.player_ranking_index];
		rows[team].push_back(get_player_data(player->player_index)->appearance.name);
		// Teams 0 and 1 have two players each. This holds for cy too, whose one teammate is a
		// computer without a row.
		EXPECT_EQ(row.player_is_part_of_a_team, team <= 1) << rows[team].back();
	}
	// Rows are grouped by team, so the order within a team is checked and the order between teams
	// is not. Team 3 has no entry at all, because an entry is made by its first row.
	const std::map<int16_t, std::vector<std::string>> expected = {
		{0, {"[team]", "ann", "bo"}}, // two humans
		{1, {"[team]", "cy"}}, // a human and a computer: two players, one row of a human
		{2, {"di"}}, // one human: no team row
		// a computer alone: nothing
	};
	EXPECT_EQ(rows, expected);
}

// The graph's range: score from its lowest to its highest running sum, kills
// from 1; each widened by 1. Below 0, a black line marks the value 0.
TEST_F(postgame_samples, the_score_graph_below_zero_draws_the_zero_line_and_the_kills_graph_none)
{
	// Score is a valid graph type under cattle drive, and kills is valid too, so one game serves
	// both graphs.
	game->scoring = _game_scoring_cattle_drive;
	initialize_player_statistics_for_new_map();
	adjust_player_score(player_of(100), -300); // team 0
	adjust_player_score(player_of(103), 100); // team 1
	// Were this score counted, team 1 would reach 5100, the range would grow and the zero line
	// would move down.
	adjust_player_score(player_of(102), 5000); // a computer: not counted outside custom games
	const rectangle2d bounds = {40, 20, 240, 420};
	make(make_tag("cgrf"), 3, bounds);
	// Rows of the plot that are black from edge to edge (a team's line may cross at one point).
	auto black_rows = [&](int16_t graph) {
		set_carnage_graph_type(dialog, 3, graph);
		set_dialog_item_dirty(dialog, 3);
		render();
		std::vector<int32_t> rows;
		for (int32_t y = bounds.top + 18; y < bounds.bottom; ++y)
		{
			int32_t black = 0;
			for (int32_t x = bounds.left; x < bounds.right; ++x)
			{
				uint32_t pixel = 0;
				memcpy(&pixel, screen->row_addresses[y + dialog->bounds.top] + ((x + dialog->bounds.left) << screen->pixel_upshift),
					size_t(1) << screen->pixel_upshift);
				black += (pixel & 0xFFFFFFu) == 0;
			}
			// Up to four pixels of another colour are allowed: the graph is 400 wide, so 396 black
			// ones make a line.
			if (black >= bounds.right - bounds.left - 4) rows.push_back(y);
		}
		return rows;
	};
	// Lowest -300 - 1, highest 100 + 1: the value 0 lies 301 / 402 of the plot above its bottom.
	const double scale = double(bounds.bottom - (bounds.top + 18)) / (101 - (-301));
	// The plot is 240 - 58 = 182 high for a range of 402, so 301 units are about 136.3 pixels, and
	// 240 - 136.3 is cut to row 103.
	const int32_t zero = int32_t(std::trunc(bounds.bottom - 301 * scale));
	EXPECT_EQ(black_rows(_total_score_vs_time), std::vector<int32_t>{zero});
	EXPECT_TRUE(black_rows(_total_kills_vs_time).empty()) << "kills start at 1: no line";
}

// The score column by scoring, and the captured and held times (2730 ticks: 1:31).
TEST_F(postgame_samples, rankings_rows_write_the_score_by_scoring_and_the_times_of_the_team)
{
	game->type = _game_type_networked;
	struct case_data
	{
		const char *what;
		int16_t scoring;
		uint32_t numbered_flags;
		int16_t flags_owned;
		int32_t possession, last_capture;
		const char *score, *captured, *held;
	};
	// Flag n is written in column n of nine, so flags 1, 3 and 9 leave blanks for the others.
	// Times are at 30 ticks a second: 2730 ticks are 91 seconds, or 1:31. A last capture of NONE
	// gives an empty text, while a possession of 0 is still written as 0:00.
	const case_data cases[] = {
		{"flags 1, 3 and 9 of a scavenger hunt", _game_scoring_scavenger_hunt, (1u << 0) | (1u << 2) | (1u << 8), 0, 0, NONE, "1 3     9", "", "0:00"},
		{"flag 1 of a flag rally", _game_scoring_flag_rally, 1u << 0, 0, 0, NONE, "1        ", "", "0:00"},
		{"2730 ticks on the hill", _game_scoring_king_of_the_hill, 0, 0, 2730, 2730, "1:31", "1:31", "1:31"},
		{"a flag held", _game_scoring_steal_the_bacon, 0, 1, 0, NONE, "*", "", "0:00"},
		{"no flag held", _game_scoring_steal_the_bacon, 0, 0, 0, NONE, "", "", "0:00"},
	};
	make(make_tag("cstt"), 2, {0, 0, 200, 500});
	for (const case_data &c : cases)
	{
		game->scoring = c.scoring;
		// The order matters: the statistics are started afresh, the team's data is written, the
		// update turns it into rankings, and after that the list is rebuilt.
		initialize_player_statistics_for_new_map();
		team_data *team = get_team_data(0);
		team->numbered_flags_captured_flags = c.numbered_flags;
		// The number of flags is kept in step with the bits, 3 for the scavenger hunt.
		team->number_of_numbered_flags_captured = int16_t(__builtin_popcount(c.numbered_flags));
		team->number_of_flags_owned = c.flags_owned;
		team->game_time_of_possession = c.possession;
		team->game_time_at_last_capture = c.last_capture;
		force_player_statistics_update();
		// Flags owned are counted from the map's flags, which this map has none of: its ranking's score is set here.
		if (c.scoring == _game_scoring_steal_the_bacon)
		{
			int16_t count = 0;
			team_ranking_data *rankings = const_cast<team_ranking_data *>(get_team_rankings(&count));
			for (int16_t t = 0; t < count; ++t)
				if (rankings[t].team_index == 0) rankings[t].score = c.flags_owned;
		}
		rebuild_postgame_player_stats_list(dialog, 2);
		// These record that both kinds of row were met; without them a list lacking team 0 would
		// pass with nothing compared.
		bool team_row = false, player_row = false;
		for (int16_t r = 0; r < bitmap_get_listbox_row_count(dialog, 2); ++r)
		{
			const statistics_parameters row = list_row<statistics_parameters>(dialog, 2, r);
			if (get_team_rankings()[row.team_ranking_index].team_index != 0) continue;
			ranking_row_texts texts;
			get_ranking_row_texts(&row, &texts);
			if (row.player_ranking_index == NONE)
			{
				team_row = true;
				EXPECT_STREQ(texts.score, c.score) << c.what;
				EXPECT_STREQ(texts.captured, c.captured) << c.what;
				EXPECT_STREQ(texts.held, c.held) << c.what;
			}
			else
			{
				player_row = true;
				EXPECT_STREQ(texts.score, "") << c.what << ": a team's player shows no score";
				EXPECT_STREQ(texts.held, "") << c.what << ": nor the team's times";
			}
		}
		EXPECT_TRUE(team_row && player_row) << c.what;
	}
}

} // namespace
