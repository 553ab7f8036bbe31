// The tick driver with the units and the later subsystems replaced by
// recording entries; local time and frames are stepped by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command_stream.h"
#include "game.h"
#include "services_dialogs.h"
#include "services_network.h"
#include "services_shell.h"
#include "services_sound.h"

namespace
{

// What the recording entries saw.
struct recorder
{
	// Filled once per game tick, so its size is the number of ticks run and its values are their
	// times.
	std::vector<int32_t> executed_ticks;               // execute_monster_commands
	std::vector<std::pair<int16_t, int32_t>> sounds;   // announcer sound, game time
	std::vector<std::string> popups;
	std::vector<std::string> modules;                  // the tick order's trace
	std::vector<command_header> outgoing;              // waiting to be taken in
	std::vector<command_header> incoming;              // taken in, stamped
	std::vector<command_header> filmed;
	int sync_commands = 0;
	int console_errors = 0;
	int broadcasts = 0;
	int unmutes = 0;
	int games_over = 0;
	int finalized = 0;
	int32_t replay_target = -1; // update_replay: sets target_time to this when >= 0
	bool originator = false;
	// The last command handed out. record_dequeue_outgoing returns its address, so it has to
	// outlive the erase from `outgoing`.
	command_header taken;
};

// start() replaces it, so a test sets its inputs, such as `originator` or `outgoing`, after
// start().
recorder record;

void record_execute(int32_t time) { record.executed_ticks.push_back(time); }
void record_sound(int16_t sound) { record.sounds.push_back({sound, game->game_time}); }
void record_popup(const char *left, const char *right, int32_t) { record.popups.push_back(std::string(left) + "|" + right); }
void record_module(const char *name) { record.modules.push_back(name); }
void record_sync(void) { ++record.sync_commands; }
void record_console_error(int16_t) { ++record.console_errors; }
void record_broadcast(void) { ++record.broadcasts; }
void record_mute(bool mute) { record.unmutes += mute ? 0 : 1; }
void record_game_over(void) { ++record.games_over; }
void record_finalize(void) { ++record.finalized; }
void record_film(const command_header *command) { record.filmed.push_back(*command); }
bool record_originator(void) { return record.originator; }
// The platform update of a machine whose timer ticks once per call.
void record_platform_update(bool) { advance_local_time(); }
bool record_status_bar(rectangle2d *bounds)
{
	if (bounds) *bounds = {0, 0, 40, 640};
	return true;
}
std::vector<rectangle2d> invalidated;
void record_invalidate(const rectangle2d *bounds) { invalidated.push_back(*bounds); }

// Copies the oldest command into `taken` before the erase moves the rest of the vector over it.
// The pointer stays good until the next call that finds a command overwrites it; null says the
// queue is empty.
command_header *record_dequeue_outgoing(void)
{
	if (record.outgoing.empty()) return nullptr;
	record.taken = record.outgoing.front();
	record.outgoing.erase(record.outgoing.begin());
	return &record.taken;
}

bool record_queue_incoming(const command_header *command)
{
	record.incoming.push_back(*command);
	return true;
}

// Drops chat commands (verb 10), as a tutorial check may.
bool record_sniffing(const command_header *command) { return command->verb != 10; }

// Plays the film's part within a frame: a value of 0 or more replaces target_time, even with an
// earlier tick, and -1 leaves it as the test set it.
void record_update_replay(int32_t)
{
	if (record.replay_target >= 0) game->target_time = record.replay_target;
}

// The tables start zeroed, so entries not named here stay null. The recording functions look up
// `record` at the call, which is why one registration goes on working after `record` is replaced.
void register_recorders(void)
{
	game_unit_hooks units = {};
	units.execute_monster_commands = record_execute;
	units.queue_sync_command = record_sync;
	units.broadcast_formation_definition = record_broadcast;
	units.finalize_winning_team = record_finalize;
	units.dequeue_outgoing_command = record_dequeue_outgoing;
	units.queue_incoming_command = record_queue_incoming;
	units.handle_command_sniffing = record_sniffing;
	register_game_unit_hooks(&units);

	sound_services sound = {};
	sound.queue_game_sound = record_sound;
	sound.sound_mute = record_mute;
	register_sound_services(&sound);

	shell_services shell = {};
	shell.set_console_popup = record_popup;
	shell.set_console_error = record_console_error;
	shell.vael_game_is_over = record_game_over;
	shell.platform_specific_update = record_platform_update;
	shell.status_bar_visible = record_status_bar;
	register_shell_services(&shell);

	dialog_services dialogs = {};
	dialogs.invalidate_dialog_rectangle = record_invalidate;
	register_dialog_services(&dialogs);

	network_services network = {};
	network.record_incoming_command = record_film;
	network.update_replay = record_update_replay;
	network.local_player_is_network_originator = record_originator;
	register_network_services(&network);
}

// Drives update_vael frame by frame. The usual path is start(), then known_ahead() to say how many
// ticks have their commands, then frame(), which returns the number of ticks run.
class game_driver : public ::testing::Test
{
protected:
	void SetUp() override
	{
		static bool registered = false;
		if (!registered) register_recorders();
		registered = true;
		ASSERT_TRUE(initialize_game_data());
		record = recorder();
		set_game_tick_trace(nullptr);
	}

	// A map start as the life cycle makes it.
	void start(int16_t type, int32_t time_limit = 0, int32_t pregame = 0, int16_t version = 2180)
	{
		new_game_data data;
		memset(&data, 0, sizeof(data));
		get_default_new_game_data(&data, type, make_tag("test"));
		data.parameters.time_limit = time_limit;
		data.parameters.pregame_time_limit = pregame;
		data.parameters.version = version;
		dispose_game_from_old_map();
		initialize_game_for_new_map(&data);
		// The rest of the life cycle does not run here, so the sync countdown is set by hand;
		// sync_commands_by_game_type counts on this starting value.
		game->synchronization_verification_generation_ticks = SYNCHRONIZATION_COMMAND_INTERVAL;
		// Last, so that calls made while ending the old map or starting the new one are not
		// counted.
		record = recorder();
	}

	// One frame of `local_ticks`; returns the game ticks it ran.
	int32_t frame(int32_t local_ticks = 1)
	{
		// The clock and the argument move by the same amount, as if a timer had run since the last
		// frame. The result comes from game_time, so with ticks to catch up it can exceed
		// `local_ticks`.
		const int32_t before = game->game_time;
		game->local_time.fetch_add(local_ticks);
		update_vael(local_ticks);
		return game->game_time - before;
	}

	// Commands known far ahead, as a network host or a film gives them.
	void known_ahead(int32_t ticks) { game->target_time = game->game_time + ticks; }
};

} // namespace

TEST_F(game_driver, ticks_run_by_speed_type_commands_known_and_reserve)
{
	struct row
	{
		const char *what;
		int16_t type;
		int16_t speed;
		int32_t local_ticks;
		int32_t available; // target_time - game_time before the frame
		int16_t reserve;
		int16_t update_state;
		bool paused;
		int32_t expected;
		int32_t frame_local_ticks; // scaled and capped: what the local intake advances by
	};
	// The counts follow one rule: the larger of the scaled local ticks and the known ticks beyond
	// the reserve, held to the cap and to the known ticks. In the first row 10 - 5 = 5 is cut to
	// the local cap of 4; in the third 3 - 5 is negative, so the one local tick runs. Speed scales
	// the cap: 30 * 64 = 1920 for a network game, 4 * 64 = 256 for a local one. A stalled game
	// runs nothing until the known ticks are back at the reserve.
	const row rows[] = {
		{"catches up to the reserve, capped", _game_type_local, _game_speed_normal, 1, 10, 5, _game_update_state_normal, false, 4, 1},
		{"catch-up inside the cap", _game_type_local, _game_speed_normal, 1, 7, 5, _game_update_state_normal, false, 2, 1},
		{"fewer known than the reserve", _game_type_local, _game_speed_normal, 1, 3, 5, _game_update_state_normal, false, 1, 1},
		{"nothing known: a stall", _game_type_local, _game_speed_normal, 1, 0, 5, _game_update_state_normal, false, 0, 1},
		{"stalled below the reserve", _game_type_local, _game_speed_normal, 2, 4, 5, _game_update_state_stall, false, 0, 2},
		{"stall ends at the reserve", _game_type_local, _game_speed_normal, 2, 5, 5, _game_update_state_stall, false, 2, 2},
		{"a larger reserve", _game_type_local, _game_speed_normal, 1, 8, 7, _game_update_state_normal, false, 1, 1},
		{"network cap", _game_type_networked, _game_speed_normal, 2, 100, 5, _game_update_state_normal, false, 30, 2},
		{"network at 64x", _game_type_networked, _game_speed_sixty_four_times, 1, 5000, 5, _game_update_state_normal, false, 1920, 64},
		{"local at 64x", _game_type_local, _game_speed_sixty_four_times, 1, 5000, 5, _game_update_state_normal, false, 256, 64},
		{"local at 64x, few known", _game_type_local, _game_speed_sixty_four_times, 1, 40, 5, _game_update_state_normal, false, 40, 64},
		{"local at 64x, many frames' worth", _game_type_local, _game_speed_sixty_four_times, 5, 5000, 5, _game_update_state_normal, false, 256, 256},
		{"replay at 2x", _game_type_replay, _game_speed_two_times, 1, 100, 5, _game_update_state_normal, false, 8, 2},
		{"replay stopped", _game_type_replay, _game_speed_stopped, 3, 100, 5, _game_update_state_normal, false, 0, 0},
		{"local paused", _game_type_local, _game_speed_normal, 1, 10, 5, _game_update_state_normal, true, 0, 0},
	};
	for (const row &r : rows)
	{
		start(r.type);
		game->speed = r.speed;
		game->reserve_time = r.reserve;
		game->update_state = r.update_state;
		pause_game(r.paused);
		known_ahead(r.available);
		const int32_t target_before = game->target_time;
		EXPECT_EQ(frame(r.local_ticks), r.expected) << r.what;
		EXPECT_EQ(int32_t(record.executed_ticks.size()), r.expected) << r.what;
		// A local game's target moves on even when no tick ran: with nothing known, 0 becomes 1.
		// At 64x, five local ticks would make 320 and are cut to 256.
		if (r.type == _game_type_local) { EXPECT_EQ(game->target_time, target_before + r.frame_local_ticks) << r.what; }
		EXPECT_FALSE(game->flags & _game_is_out_of_sync_flag) << r.what;
	}
}

// Speeds are in 256ths, so a quarter adds 64 per local tick: 64, 128, 192, then 256, which is one
// whole tick and leaves 0. Without a sum kept between frames, frames of one local tick would never
// move the game.
TEST_F(game_driver, slow_speeds_carry_the_fraction_between_frames)
{
	start(_game_type_replay);
	game->speed = _game_speed_one_quarter;
	std::vector<int32_t> ticks;
	for (int i = 0; i < 8; ++i)
	{
		known_ahead(5); // just the reserve: no catching up
		ticks.push_back(frame());
	}
	EXPECT_EQ(ticks, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 0, 1}));

	game->speed = _game_speed_stopped;
	const int16_t fraction = game->fractional_local_time;
	game->speed = _game_speed_one_half;
	EXPECT_EQ(frame(), 0);
	game->speed = _game_speed_stopped;
	EXPECT_EQ(frame(5), 0);
	// Half speed added 128, short of a whole tick, and five stopped ticks added nothing.
	EXPECT_EQ(game->fractional_local_time, int16_t((fraction + 128) & 0xff));
	EXPECT_TRUE(record.popups.empty());
}

TEST_F(game_driver, local_game_waits_for_the_reserve_then_runs_behind_the_stamps)
{
	start(_game_type_local);
	record.outgoing.push_back({12, 2, 0, 0});
	record.outgoing.push_back({14, 10, 0, 0}); // refused by the tutorial check
	std::vector<int32_t> ticks;
	for (int i = 0; i < 8; ++i) ticks.push_back(frame());
	// A frame's budget comes from the ticks known before its own intake. The first five frames see
	// 0, 1, 2, 3 and 4 and stall; the sixth sees 5, the reserve, and runs one. After that intake
	// and ticks keep pace, which leaves the gap of 5.
	EXPECT_EQ(ticks, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 1}));
	EXPECT_EQ(game->target_time - game->game_time, 5);
	// The refused command reaches neither the incoming queue nor the film.
	ASSERT_EQ(record.incoming.size(), 1u);
	EXPECT_EQ(record.incoming[0].time, 0);
	EXPECT_EQ(record.incoming[0].player_index, -1); // no players module: no local player
	ASSERT_EQ(record.filmed.size(), 1u);
	EXPECT_EQ(record.filmed[0].verb, 2);
	EXPECT_EQ(record.executed_ticks, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(game_driver, twelve_stalls_in_a_sample_raise_the_reserve_once)
{
	struct row
	{
		const char *what;
		int32_t first_local_time;
		int32_t spacing; // local ticks between stalls
		int stalls;
		int16_t expected_reserve;
	};
	// The twelfth stall in a sample adds 2 to the reserve of 5 and starts the count again, so the
	// thirteenth changes nothing and the twenty-fourth brings 9. Twelve stalls 60 local ticks
	// apart do not fit in one sample, and the reserve stays.
	const row rows[] = {
		{"eleven stalls", 0, 1, 11, 5},
		{"twelve stalls", 0, 1, 12, 7},
		{"thirteen stalls: a new sample began", 0, 1, 13, 7},
		{"twenty-four stalls", 0, 1, 24, 9},
		{"twelve stalls over more than a sample", 0, 60, 12, 5},
		{"late in a long game", 40000, 1, 12, 7},
	};
	for (const row &r : rows)
	{
		start(_game_type_networked);
		game->local_time.store(r.first_local_time);
		// The sample has to start with the clock: left at 0 with local time at 40000, it would
		// already be over.
		game->sample_period_start_tick = r.first_local_time;
		for (int stall = 0; stall < r.stalls; ++stall)
		{
			// A stall is counted on entering the state, so the state goes back to normal before
			// each frame to make a new one.
			game->update_state = _game_update_state_normal;
			known_ahead(0);
			EXPECT_EQ(frame(r.spacing), 0);
			EXPECT_EQ(game->update_state, _game_update_state_stall);
		}
		EXPECT_EQ(game->reserve_time, r.expected_reserve) << r.what;
	}

	// A replay never stalls, and the stall state counts once.
	start(_game_type_replay);
	for (int i = 0; i < 20; ++i) frame();
	EXPECT_EQ(game->stall_count, 0);
	start(_game_type_networked);
	for (int i = 0; i < 20; ++i) frame();
	EXPECT_EQ(game->stall_count, 1);
}

TEST_F(game_driver, countdown_announces_and_ends_the_game)
{
	start(_game_type_networked, 9030);
	EXPECT_EQ(game->time_state, _game_time_countdown);
	known_ahead(20000);
	while (game->time_state == _game_time_countdown) frame(30);
	// The times count back from the limit at 30 ticks a second: 9000 are left at tick 30, 1800 at
	// 7230, 900 at 8130 and none at 9030.
	EXPECT_EQ(record.sounds, (std::vector<std::pair<int16_t, int32_t>>{
		{_game_sound_five_minutes_remaining, 30}, {_game_sound_one_minute_remaining, 7230},
		{_game_sound_thirty_seconds_remaining, 8130}, {_game_sound_game_over, 9030}}));
	EXPECT_EQ(game->time_state, _game_time_ending);
	EXPECT_EQ(game->time_remaining, GAME_ENDING_COUNTDOWN);
	EXPECT_EQ(game->endgame_state, _endgame_resolved);
	EXPECT_TRUE(game->flags & _game_is_over_flag);
	EXPECT_EQ(game->game_time_at_end, 9030);

	// Asking again changes neither the state nor the ticks left.
	end_game(false);
	EXPECT_EQ(game->time_state, _game_time_ending);
	EXPECT_EQ(game->time_remaining, GAME_ENDING_COUNTDOWN);

	while (!record.games_over) ASSERT_GT(frame(30), 0);
	EXPECT_EQ(game->game_time, 9030 + GAME_ENDING_COUNTDOWN);
	EXPECT_EQ(record.games_over, 1);
}

TEST_F(game_driver, pregame_turns_into_the_countdown)
{
	start(_game_type_networked, 2000, 450);
	EXPECT_EQ(game->time_state, _game_time_pregame);
	EXPECT_EQ(game->time_remaining, 450);
	known_ahead(1000);
	while (game->game_time < 450) frame(30);
	EXPECT_EQ(game->time_state, _game_time_countdown);
	// The countdown starts with its full 2000 when the 450 pregame ticks are gone, so what is left
	// depends on the ticks run since then.
	EXPECT_EQ(game->time_remaining, 2000 - (game->game_time - 450));
	ASSERT_FALSE(record.sounds.empty());
	EXPECT_EQ(record.sounds[0], std::make_pair(int16_t(_game_sound_game_on), int32_t(450)));

	// A time limit of 0 means no countdown, not one that ends at once.
	start(_game_type_local, 0);
	EXPECT_EQ(game->time_state, _game_time_no_countdown);
}

TEST_F(game_driver, suspended_ending_is_retried_every_tick)
{
	start(_game_type_networked, 60);
	// Two frames of 30 ticks use up the limit while ending is forbidden. The game is then marked
	// as ending but not as over, sudden death is announced once, and the winner is not settled
	// until ending is allowed.
	suspend_end_game(true);
	known_ahead(1000);
	frame(30);
	frame(30);
	EXPECT_EQ(game->time_state, _game_time_suspended_ending);
	EXPECT_TRUE(game->flags & _game_is_ending_flag);
	EXPECT_FALSE(game->flags & _game_is_over_flag);
	for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(30), 30) << "retried each tick, the game goes on";
	EXPECT_EQ(game->time_state, _game_time_suspended_ending);
	EXPECT_EQ(record.finalized, 0);
	EXPECT_EQ(record.sounds, (std::vector<std::pair<int16_t, int32_t>>{{_game_sound_sudden_death, 60}}));

	suspend_end_game(false);
	frame(1);
	EXPECT_EQ(game->time_state, _game_time_ending);
	EXPECT_EQ(record.finalized, 1);
	EXPECT_EQ(record.sounds.back().first, _game_sound_game_over);
	// frame(1) can run up to 30 ticks here, because far more are known than the reserve. The
	// announcement's own time gives the tick of the ending, which game_time may already have
	// passed.
	const int32_t ended_at = record.sounds.back().second;
	while (!record.games_over) frame(30);
	EXPECT_EQ(game->game_time, ended_at + GAME_ENDING_COUNTDOWN);
}

TEST_F(game_driver, speed_changes_by_game_type)
{
	struct row
	{
		int16_t type;
		int16_t speed;
		bool increment, extrema;
		int16_t expected;
		const char *popup;
	};
	// `extrema` jumps to the end of the range, and without it the speed moves one step. The jump
	// down takes a local game to 1x and a replay to 0x. The network and demo rows keep their
	// speed. A null popup marks a call that changes nothing, such as a step up from 64x.
	const row rows[] = {
		{_game_type_local, _game_speed_eight_times, false, true, _game_speed_normal, "|1x"},
		{_game_type_replay, _game_speed_eight_times, false, true, _game_speed_stopped, "|0x"},
		{_game_type_local, _game_speed_normal, true, true, _game_speed_sixty_four_times, "|64x"},
		{_game_type_local, _game_speed_normal, true, false, _game_speed_two_times, "|2x"},
		{_game_type_local, _game_speed_one_quarter, false, false, _game_speed_one_quarter, nullptr},
		{_game_type_replay, _game_speed_one_sixteenth, false, false, _game_speed_stopped, "|0x"},
		{_game_type_replay, _game_speed_sixty_four_times, true, false, _game_speed_sixty_four_times, nullptr},
		{_game_type_networked, _game_speed_normal, true, false, _game_speed_normal, nullptr},
		{_game_type_demo, _game_speed_normal, false, false, _game_speed_normal, nullptr},
	};
	for (const row &r : rows)
	{
		start(r.type);
		game->speed = r.speed;
		adjust_game_speed(r.increment, r.extrema);
		EXPECT_EQ(game->speed, r.expected) << r.type << " " << r.speed;
		EXPECT_EQ(record.popups, r.popup ? std::vector<std::string>{r.popup} : std::vector<std::string>{}) << r.type << " " << r.speed;
	}
	// The last row left a demo at normal speed, which is 256 in 256ths.
	EXPECT_EQ(get_game_speed(), 256);
}

TEST_F(game_driver, modules_update_in_order_by_rules_version)
{
	// Builds the expected trace with its two variations: the name of the monster update, and the
	// place of the player statistics, which come right after the particle clock under the older
	// rules and last under 1800.
	auto order = [](bool v1300, bool statistics_first) {
		std::vector<std::string> names = {"update_lightning", "update_projectiles", v1300 ? "update_monsters_13" : "update_monsters",
			"update_mesh_effects", "update_map_actions", "update_explosions", "update_particle_clock"};
		if (statistics_first) names.push_back("update_player_statistics");
		for (const char *name : {"update_model_effects", "update_fire", "update_mirror_groups", "update_camera_tracking",
				 "handle_map_action_camera_control", "update_connectors", "update_animating_scenery", "update_wind",
				 "update_model_animations", "update_overhead_text", "update_ingame_fades", "update_monster_blips"})
			names.push_back(name);
		if (!statistics_first) names.push_back("update_player_statistics");
		return names;
	};
	const struct
	{
		int32_t version_field;
		int16_t expected_version;
		bool v1300, statistics_first;
	} rows[] = {{2180, 1800, false, false}, {2170, 1700, false, true}, {0, 1500, false, true}};
	for (const auto &r : rows)
	{
		start(_game_type_networked, 0, 0, int16_t(r.version_field));
		EXPECT_EQ(game_play_version, r.expected_version);
		set_game_tick_trace(record_module);
		// One known tick gives one pass through the modules, so the trace can be compared whole.
		known_ahead(1);
		EXPECT_EQ(frame(), 1);
		EXPECT_EQ(record.modules, order(r.v1300, r.statistics_first)) << r.version_field;
		set_game_tick_trace(nullptr);
	}
	start(_game_type_networked);
	// No row leads to 1300, so it is written in after the start, which sets the version from the
	// record.
	game_play_version = 1300;
	set_game_tick_trace(record_module);
	known_ahead(1);
	frame();
	set_game_tick_trace(nullptr);
	EXPECT_EQ(record.modules, order(true, true));
}

TEST_F(game_driver, first_frames_show_the_rules_and_the_first_tick_sets_up)
{
	start(_game_type_local, 0, 0, 2170);
	// The sixth frame is the first to see the full reserve of 5, and it runs the first tick. It
	// still shows the popup, so six frames give six; the seventh finds the game begun and adds
	// none.
	for (int i = 0; i < 6; ++i) frame();
	EXPECT_EQ(record.popups.size(), 6u) << "every frame until the first tick";
	EXPECT_EQ(record.popups[0], "Using 1.7.0 gameplay|");
	EXPECT_EQ(record.unmutes, 1);
	EXPECT_EQ(record.broadcasts, 1);
	frame();
	EXPECT_EQ(record.popups.size(), 6u);

	start(_game_type_replay, 0, 0, 2172);
	// Ten known ticks are more than the reserve, so the first tick runs in this one frame and the
	// popup comes once.
	known_ahead(10);
	frame();
	EXPECT_EQ(record.popups, std::vector<std::string>{"Film uses 1.7.2 BETA gameplay|"});
	EXPECT_EQ(record.broadcasts, 0) << "a replay's formations come from its film";

	start(_game_type_local);
	// A version above the highest is brought down to it during the frame.
	game_play_version = 1900;
	frame();
	EXPECT_EQ(game_play_version, HIGHEST_GAME_PLAY_VERSION);
	EXPECT_TRUE(record.popups.empty());
}

TEST_F(game_driver, overrun_goes_out_of_sync_once)
{
	start(_game_type_replay);
	known_ahead(20);
	// The budget comes from the 20 ticks first known: 15 beyond the reserve, cut to 4. The target
	// drops to 2 within the same frame, yet the game runs on to tick 4. The next frame has 2 - 4 =
	// -2 ticks, so nothing runs and the error count stays at 1.
	record.replay_target = 2; // the film takes back what it had promised
	frame();
	EXPECT_TRUE(game->flags & _game_is_out_of_sync_flag);
	EXPECT_EQ(game->game_time, 4) << "the simulation goes on";
	// Now the known ticks are behind the game: a negative budget, no second report.
	frame();
	EXPECT_EQ(record.console_errors, 1);
	EXPECT_EQ(game->game_time, 4);
}

TEST_F(game_driver, sync_commands_by_game_type)
{
	struct row
	{
		int16_t type;
		bool originator;
		int expected;
	};
	// Sync commands come from a local game or from the originator of a network game; other network
	// machines, replays and demos queue none.
	const row rows[] = {
		{_game_type_local, false, 2},
		{_game_type_networked, true, 2},
		{_game_type_networked, false, 0},
		{_game_type_replay, false, 0},
		{_game_type_demo, false, 0},
	};
	for (const row &r : rows)
	{
		start(r.type);
		// Set after start(), which puts it back to false.
		record.originator = r.originator;
		// 171 local ticks drop the countdown below 0; then 171 more.
		for (int i = 0; i < 342; ++i)
		{
			known_ahead(10);
			frame();
		}
		EXPECT_EQ(record.sync_commands, r.expected) << r.type;
	}

	start(_game_type_local);
	pause_game(true);
	for (int i = 0; i < 400; ++i) frame();
	EXPECT_EQ(record.sync_commands, 0) << "paused frames have no local ticks";
	pause_game(false);
}

TEST_F(game_driver, sync_points_every_512_ticks_and_local_time_pause)
{
	start(_game_type_networked);
	while (game->game_time < 512)
	{
		// With just the reserve known, one local tick runs one game tick, so the loop stops on 512
		// exactly. game_time names the next tick to run, so the sync point at 512 is noted one
		// frame after the loop.
		known_ahead(5);
		frame(1);
	}
	EXPECT_EQ(game->game_time, 512);
	EXPECT_EQ(game->last_synchronization_verification_time, 0);
	known_ahead(5);
	frame(1);
	EXPECT_EQ(game->last_synchronization_verification_time, 512);

	start(_game_type_local);
	advance_local_time();
	// A paused clock ignores advance_local_time. The pause is read through local_time_is_paused
	// and does not show in game->flags.
	pause_local_time(true);
	advance_local_time();
	EXPECT_EQ(game->local_time.load(), 1);
	EXPECT_TRUE(local_time_is_paused());
	EXPECT_EQ(game->flags & _game_is_local_time_paused_flag, 0u);
	pause_local_time(false);
	advance_local_time();
	EXPECT_EQ(game->local_time.load(), 2);
}

TEST_F(game_driver, waiting_caps_and_dialog_redraws)
{
	start(_game_type_local);
	// record_platform_update moves the clock by one per call, and that is what lets the wait reach
	// its three ticks.
	EXPECT_EQ(wait_local_time(3), 3);
	EXPECT_EQ(game->local_time.load(), 3);

	set_maximum_ticks_per_frame(12);
	EXPECT_EQ(game->maximum_ticks_per_frame, 12);
	// -1 brings back the default of the game's type: 4 for a local game, 30 for a network game.
	set_maximum_ticks_per_frame(-1);
	EXPECT_EQ(game->maximum_ticks_per_frame, 4);
	start(_game_type_networked);
	set_maximum_ticks_per_frame(-1);
	EXPECT_EQ(game->maximum_ticks_per_frame, 30);

	invalidated.clear();
	const rectangle2d bounds = {10, 20, 30, 40};
	// record_status_bar reports a bar 40 high, so the top goes from 10 to 50 and the bottom from
	// 30 to 70, and the height stays 20.
	invalidate_vael_dialog(&bounds);
	ASSERT_EQ(invalidated.size(), 1u);
	EXPECT_EQ(invalidated[0].top, 50) << "moved down by the status bar's height";
	EXPECT_EQ(invalidated[0].bottom, 70);
	EXPECT_EQ(invalidated[0].left, 20);

	// A cooperative game keeps its limited visibility; once the cooperative flag is gone, the same
	// call clears it.
	game->option_flags = _game_option_limited_visibility_flag | _game_option_cooperative_flag;
	clear_limited_visibility_if_applicable();
	EXPECT_TRUE(game->option_flags & _game_option_limited_visibility_flag);
	game->option_flags &= ~uint32_t(_game_option_cooperative_flag);
	clear_limited_visibility_if_applicable();
	EXPECT_FALSE(game->option_flags & _game_option_limited_visibility_flag);
}
