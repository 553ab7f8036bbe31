// The demo skirmish fought to the end, recorded and replayed in this process:
// a finished replay opens the carnage report and pauses the game, item 1
// closes it and the replay ends with the same digests as one without
// dialogs; the report's views then show the
// battle's own statistics, each drawn into a golden frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../headless/headless_test_support.h"
#include "../render/render_picture_support.h"
#include "bitmaps.h"
#include "dialogs.h"
#include "game.h"
#include "statistics.h"

namespace
{

namespace fs = std::filesystem;

const char BATTLE_ORDERS[] = VAEL_SOURCE_DIR "/data/demo/orders/skirmish to the end.txt";
constexpr int32_t BATTLE_TICKS = 1300; // team 1 wins at 854, the game ends 300 ticks later

// What a replay showed of the report, looked at once it opened.
struct report_look
{
	int16_t encoding = 0; // of the frames and of the map's shading tables
	int32_t opened_at = -1;
	bool paused = false, resumed = false;
	int16_t rows = -1;
	int16_t team_rankings = 0;
	std::vector<int16_t> row_rankings; // each row's player ranking
	std::vector<int32_t> kills, survivors; // of the rankings in rank order
	std::vector<int16_t> enabled_views; // buttons 5 to 11
	std::vector<std::pair<std::string, uint64_t>> frames;
};

// The view buttons and what each shows, drawn at 640 x 480.
void look_at_report(int32_t game_time, void *user)
{
	report_look *look = static_cast<report_look *>(user);
	dialog_data *report = get_postgame_carnage_report_dialog();
	if (!report || look->opened_at >= 0) return;
	look->opened_at = game_time;
	look->paused = game->flags & _game_is_paused_flag;
	look->rows = bitmap_get_listbox_row_count(report, CARNAGE_STATS_LIST_ITEM);
	get_team_rankings(&look->team_rankings);
	for (int16_t row = 0; row < look->rows; ++row)
	{
		statistics_parameters parameters = {};
		int16_t length = sizeof(parameters);
		bitmap_get_listbox_row_data(report, CARNAGE_STATS_LIST_ITEM, row, &parameters, &length);
		look->row_rankings.push_back(parameters.player_ranking_index);
	}
	int16_t ranked = 0;
	const player_ranking_data *rankings = get_player_rankings(&ranked);
	for (int16_t i = 0; i < ranked; ++i)
	{
		look->kills.push_back(rankings[i].total_kill_count);
		look->survivors.push_back(rankings[i].extant_unit_count);
	}
	static const char *const names[] = {"rankings", "permanent rankings", "score graph", "kills graph", "damage graph", "units graph",
		"player kills graph"};
	for (int16_t button = 5; button <= 11; ++button)
	{
		if (!bitmap_get_item_enabled(report, button)) continue;
		look->enabled_views.push_back(button);
		carnage_dialog_handler_proc(report, button);
		{
			const int16_t encoding = look->encoding;
			bitmap_data *screen = new_bitmap(640, 480, 0, encoding, 0);
			for (int16_t y = 0; y < 480; ++y) memset(screen->row_addresses[y], 0, size_t(screen->bytes_per_row));
			set_dialog_dirty(report);
			render_dialogs(screen);
			const std::string name = std::string("pocr ") + names[button - 5] + (encoding == _32bit_encoding ? " 32" : " 565");
			write_render_picture(screen, name);
			look->frames.push_back({name, render_picture_hash(screen)});
			dispose_pointer(screen);
		}
	}
	carnage_dialog_handler_proc(report, 1); // closed: the game resumes
	look->resumed = !(game->flags & _game_is_paused_flag) && !get_postgame_carnage_report_dialog();
}

// The tick lines of a run.
std::string tick_lines(const std::string &output)
{
	std::istringstream lines(output);
	std::string kept;
	for (std::string line; std::getline(lines, line);)
		if (line.rfind("tick ", 0) == 0) kept += line + "\n";
	return kept;
}

TEST(carnage_replay, a_finished_replay_opens_the_report_paused_with_the_replays_digests_and_the_battles_statistics)
{
	fs::path folder;
	make_copy_of_game_folder("carnage_replay", &folder);
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	const fs::path film = folder / "battle.film";
	// Recorded by the program itself: the in-process runs below replay it.
	int status = -1;
	const std::string recorded = run_process(std::string(VAEL_BINARY_DIR) + "/tools/vael-headless --game-folder '" + folder.string() +
		"' --map 'demo skirmish' --orders '" + BATTLE_ORDERS + "' --ticks " + std::to_string(BATTLE_TICKS) + " --record-film '" + film.string() + "'",
		&status);
	ASSERT_EQ(status, 0) << recorded;
	ASSERT_TRUE(fs::exists(film));

	headless_options replay;
	replay.game_folder = folder.string();
	replay.film_path = film.string();
	replay.ticks = BATTLE_TICKS;
	replay.digest_every = 50;
	const std::string plain = run_headless_in_process(replay, &status);
	ASSERT_EQ(status, 0) << plain;
	EXPECT_EQ(get_postgame_carnage_report_dialog(), nullptr) << "headless: no dialog opens";

	// What the program's start-up does beside the runner's: the dialogs
	// reach the world and every control type is known.
	register_dialogs_with_world();
	ASSERT_TRUE(register_vael_controls());
	// Once with the map's shading tables for each kind of screen the report is drawn on.
	report_look looks[2];
	looks[0].encoding = _16bit_565_encoding;
	looks[1].encoding = _32bit_encoding;
	for (report_look &look : looks)
	{
		replay.render_width = 64;
		replay.render_height = 48;
		replay.render_encoding = look.encoding;
		replay.render_every = 1 << 30; // only the first frame of the view
		replay.after_ticks = look_at_report;
		replay.after_ticks_user = &look;
		const std::string with_report = run_headless_in_process(replay, &status);
		ASSERT_EQ(status, 0) << with_report;
		EXPECT_EQ(tick_lines(with_report), tick_lines(plain));
	}
	EXPECT_FALSE(tick_lines(plain).empty());

	const report_look &look = looks[0];
	ASSERT_GE(look.opened_at, 854) << "opened once the game was over";
	EXPECT_TRUE(look.paused);
	EXPECT_TRUE(look.resumed) << "item 1 closes the report and the replay goes on";
	EXPECT_EQ(look.team_rankings, 2);
	EXPECT_EQ(look.rows, 2) << "a row for each human player of a one-player team";
	// The battle's own figures, in rank order: team 1 won with two archers left.
	EXPECT_EQ(look.row_rankings, (std::vector<int16_t>{0, 1}));
	EXPECT_EQ(look.kills, (std::vector<int32_t>{5, 3}));
	EXPECT_EQ(look.survivors, (std::vector<int32_t>{2, 0}));
	// A film: both rankings; the graphs of kills, damage and player kills (score only in cattle drive, units never).
	EXPECT_EQ(look.enabled_views, (std::vector<int16_t>{5, 6, 8, 9, 11}));
	EXPECT_EQ(looks[1].enabled_views, look.enabled_views);
	// A change to a frame updates its hash here, after a look at the new picture.
	const uint64_t golden[2][5] = {
		{0x43c8e354bf8be5beull, 0x262f9270af11bbbaull, 0x9dd7966f83fd2e5full, 0x9758d2515132f2c6ull, 0xb811bdbfc819e142ull},
		{0xde5eccd39a505ed3ull, 0x1fe0bb22d9f2bb13ull, 0x16865ea5cc347ca5ull, 0x4562dc98adc4c2dfull, 0xf231f88573a57825ull}};
	for (int kind = 0; kind < 2; ++kind)
	{
		ASSERT_EQ(looks[kind].frames.size(), 5u);
		for (size_t i = 0; i < 5; ++i)
			EXPECT_EQ(looks[kind].frames[i].second, golden[kind][i]) << looks[kind].frames[i].first << std::hex << ": 0x" << looks[kind].frames[i].second;
	}
	remove_copy_of_game_folder(folder);
}

} // namespace
