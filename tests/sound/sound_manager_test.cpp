// The sound manager on the recording back end, its draws scripted: curves,
// obstruction by media, permutations, channels, subtitles, volume, fades,
// music, the map's end, the silent state and the preference record.
#include "sound_test_support.h"

#include <chrono>
#include <memory>

#include "mesh_builder.h"
#include "mesh.h"
#include "preferences.h"

namespace {

constexpr tag beep = make_tag("beep"), loud = make_tag("loud"), quiet = make_tag("quie"), other = make_tag("othr");
constexpr tag subtitles = make_tag("subt");

world_location3d at(world_distance x, world_distance y, world_distance z = 0)
{
	world_location3d location{};
	location.position = {x, y, z};
	return location;
}

test_sound sound_of(int16_t loudness, double seconds = 0.5, uint32_t flags = 0)
{
	test_sound sound;
	sound.loudness = loudness;
	sound.flags = flags;
	sound.permutations = {silent_permutation(seconds)};
	return sound;
}

class sound_manager_test : public sound_test
{
protected:
	std::vector<packed_tag> standard_tags(void)
	{
		test_sound subtitled = sound_of(_sound_is_normal);
		subtitled.subtitles = subtitles;
		subtitled.permutations = {silent_permutation(0.5, "a"), silent_permutation(0.5, "b"), silent_permutation(0.5, "c")};
		return {sound_tag(beep, subtitled), sound_tag(loud, sound_of(_sound_is_loud)), sound_tag(quiet, sound_of(_sound_is_quiet)),
			sound_tag(other, sound_of(_sound_is_normal)), string_list_tag(subtitles, "first\rsecond\rthird\r")};
	}

	// A request from `source` (none: unplaced); the channel it took or -1.
	int16_t play(tag sound_tag, const world_location3d *source = nullptr, int32_t identifier = NONE, uint32_t flags = 0)
	{
		sound_recording_clear_events();
		play_sound_with_flags(index_of(sound_tag), identifier, source, 256, flags);
		const std::vector<sound_recording_event> buffers = sound_recording_events_of(_recorded_channel_buffer);
		return buffers.empty() ? int16_t(NONE) : buffers.back().channel;
	}

	const sound_channel_data &channel(int16_t index)
	{
		return get_sound_manager_globals()->sound_channels[index];
	}
};

} // namespace

TEST_F(sound_manager_test, each_curve_holds_its_bounds)
{
	struct bound
	{
		int16_t loudness;
		bool obstructed;
		world_distance distance;
		int32_t volume;
	};
	const bound table[] = {
		{_sound_is_quiet, false, 4096, 256}, {_sound_is_quiet, false, 8192, 128}, {_sound_is_quiet, false, 12288, 0}, {_sound_is_quiet, false, 12289, 0},
		{_sound_is_quiet, true, 0, 0}, {_sound_is_quiet, true, 5000, 0},
		{_sound_is_normal, false, 6144, 256}, {_sound_is_normal, false, 6145, 255}, {_sound_is_normal, false, 18432, 0},
		{_sound_is_normal, true, 0, 128}, {_sound_is_normal, true, 3584, 64}, {_sound_is_normal, true, 7168, 0},
		{_sound_is_loud, false, 8192, 256}, {_sound_is_loud, false, 24576, 28}, {_sound_is_loud, false, 100000, 28},
		{_sound_is_loud, true, 0, 192}, {_sound_is_loud, true, 10240, 0},
		{_sound_is_narration, false, 6144, 256}, {_sound_is_narration, false, 18432, 0}, {_sound_is_narration, true, 0, 128},
		{17, false, 6144, 256}, // an unknown loudness is heard as a normal one
	};
	for (const bound &b : table)
	{
		EXPECT_EQ(distance_to_volume(b.loudness, b.obstructed, b.distance), b.volume)
			<< "loudness " << b.loudness << (b.obstructed ? " obstructed" : "") << " at " << b.distance;
	}
}

TEST_F(sound_manager_test, distance_decides_what_starts_and_subtitles_print_regardless)
{
	start_map(standard_tags());
	sound_test_listener_location = at(0, 0);
	const world_location3d far_away = at(30000, 0), near = at(1000, 0);
	// A loud sound is heard at 28/256 however far.
	const int16_t heard = play(loud, &far_away);
	ASSERT_NE(heard, NONE);
	EXPECT_EQ(channel(heard).variables.volume, 28);
	// A quiet or normal one out of hearing is not started.
	EXPECT_EQ(play(quiet, &far_away), NONE);
	EXPECT_EQ(play(other, &far_away), NONE);
	EXPECT_NE(play(other, &near), NONE);

	// Subtitles show at master volume 0 (or with the preference), even out of hearing.
	get_sound_preferences()->master_volume = 0;
	sound_test_draws.values = {0, 0};
	play(beep, &far_away);
	ASSERT_EQ(sound_test_console, std::vector<std::string>({"first"}));
	EXPECT_EQ(get_sound_definition(index_of(beep))->last_permutation_picked, 0);

	// Without a listener a placed request does not start.
	get_sound_preferences()->master_volume = 256;
	sound_test_has_listener = false;
	EXPECT_EQ(play(other, &near), NONE);
	EXPECT_NE(play(beep), NONE) << "an unplaced one does";
}

TEST_F(sound_manager_test, a_source_under_media_takes_the_obstructed_curve_unless_told_otherwise)
{
	std::vector<packed_tag> tags = standard_tags();
	constexpr tag unobstructed = make_tag("unob");
	tags.push_back(sound_tag(unobstructed, sound_of(_sound_is_quiet, 0.5, _sound_cannot_be_media_obstructed_flag)));
	start_map(tags);
	static bool normals_built = false;
	if (!normals_built)
	{
		ASSERT_TRUE(build_precalculated_normal_table());
	}
	normals_built = true;
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(1, 1, &header, &contents);
	for (mesh_cell &cell : contents.cells)
	{
		cell.height = -400;
		cell.media_height = 128;
		cell.flags |= _mesh_cell_has_media_triangle_flags;
	}
	ASSERT_TRUE(finish_mesh(&header, &contents));
	sound_test_listener_location = at(8 * WORLD_ONE, 8 * WORLD_ONE, 200);
	const world_location3d under = at(8 * WORLD_ONE, 8 * WORLD_ONE, -300), above = at(8 * WORLD_ONE, 8 * WORLD_ONE, 300);

	EXPECT_EQ(play(quiet, &under), NONE) << "a quiet sound under media is never heard";
	ASSERT_EQ(play(quiet, &above), 0);
	free_sound_channel(0);
	EXPECT_EQ(play(quiet, &under, NONE, _play_sound_cannot_be_media_obstructed_flag), 0) << "the request's flag";
	free_sound_channel(0);
	EXPECT_EQ(play(unobstructed, &under), 0) << "the sound's flag";
	free_sound_channel(0);
	ASSERT_NE(play(other, &under), NONE);
	EXPECT_EQ(sound_recording_events_of(_recorded_channel_update).back().variables.volume, 128) << "normal, obstructed, near";
	dispose_mesh_from_old_map();
}

TEST_F(sound_manager_test, permutations_cycle_before_they_repeat)
{
	start_map(standard_tags());
	const int16_t index = index_of(beep);
	sound_definition *definition = get_sound_definition(index);
	struct request
	{
		std::vector<uint16_t> draws; // play fraction, candidate, skips
		int16_t expected;
	};
	// Three permutations, no skips: 1, then 1 is marked so 0, then 2, then a new cycle.
	const request cycle[] = {{{0, 1, 65535}, 1}, {{0, 1, 65535}, 0}, {{0, 1, 65535}, 2}, {{0, 1, 65535}, 1}};
	for (const request &r : cycle)
	{
		sound_test_draws.values.assign(r.draws.begin(), r.draws.end());
		EXPECT_EQ(get_random_sound_permutation(index), r.expected);
	}
	EXPECT_EQ(definition->permutations_played_flags, 2) << "the fourth began a new cycle";

	// A play fraction of 0 plays only on a draw of 0; a request not played records -1.
	definition->play_fraction = 0;
	sound_test_draws.values = {1};
	EXPECT_EQ(get_random_sound_permutation(index), NONE);
	EXPECT_EQ(definition->last_permutation_picked, NONE);
	sound_test_draws.values = {0, 0, 65535};
	EXPECT_NE(get_random_sound_permutation(index), NONE);

	// Skipping steps downward; with every permutation marked the result is the
	// one the last step reached, though played already.
	definition->play_fraction = 0xffff;
	definition->permutations_played_flags = 0;
	get_sound_definition_side(index)->permutations[2].skip_fraction = 0xffff;
	get_sound_definition_side(index)->permutations[1].skip_fraction = 0xffff;
	get_sound_definition_side(index)->permutations[0].skip_fraction = 0xffff;
	sound_test_draws.values = {0, 2, 0, 0, 0};
	EXPECT_EQ(get_random_sound_permutation(index), 2);
	EXPECT_EQ(definition->permutations_played_flags, 7);
}

TEST_F(sound_manager_test, channels_are_chosen_by_loudness_and_volume)
{
	test_sound restartable = sound_of(_sound_is_normal);
	restartable.volume_lower_bound = 100;
	restartable.volume_delta = 200;
	const uint32_t multiple = _sound_can_occupy_multiple_channels_flag;
	start_map({sound_tag(beep, restartable), sound_tag(loud, sound_of(_sound_is_loud, 0.5, multiple)),
		sound_tag(quiet, sound_of(_sound_is_quiet, 0.5, _sound_cannot_be_restarted_flag)), sound_tag(other, sound_of(_sound_is_normal, 0.5, multiple))});

	// The same sound again takes its own channel only when more than 42 louder
	// (draws: the volume, then the permutation's three).
	sound_test_draws.values = {0, 0, 0, 0};
	ASSERT_EQ(play(beep), 0); // volume 100
	sound_test_draws.values = {uint16_t(42 * 65536 / 200 + 1), 0, 0, 0};
	EXPECT_EQ(play(beep), NONE) << "42 more is not enough";
	EXPECT_EQ(channel(0).variables.volume, 100);
	sound_test_draws.values = {uint16_t(43 * 65536 / 200 + 1), 0, 0, 0};
	EXPECT_EQ(play(beep), 0) << "43 more takes it over";
	EXPECT_EQ(channel(0).variables.volume, 143);

	// A sound that cannot be restarted is not started again; its subtitle would still show.
	ASSERT_EQ(play(quiet), 1);
	EXPECT_EQ(play(quiet), NONE);

	// Five channels busy with louder sounds: a normal request is dropped; a loud one
	// takes the first it may abort, never one whose two buffers are queued.
	for (int16_t c = 2; c < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++c) ASSERT_EQ(play(loud), c);
	free_sound_channel(0);
	free_sound_channel(1);
	ASSERT_EQ(play(loud), 0);
	ASSERT_EQ(play(loud), 1);
	EXPECT_EQ(play(other), NONE) << "every channel busy with a louder sound";
	for (int16_t c = 0; c < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++c) free_sound_channel(c);
	for (int16_t c = 0; c < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++c) ASSERT_EQ(play(other), c);
	sound_recording_script_channel_state(0, _sound_channel_busy_and_full);
	EXPECT_EQ(play(loud), 1) << "channel 0 has both buffers queued";
	EXPECT_EQ(get_sound_definition(index_of(other))->reference_count, 4);
}

TEST_F(sound_manager_test, moving_sources_are_followed_and_orphans_keep_their_place)
{
	start_map({sound_tag(beep, sound_of(_sound_is_normal, 2.0)), sound_tag(other, sound_of(_sound_is_normal, 2.0, _sound_stopped_when_source_disappears_flag))});
	sound_test_listener_location = at(0, 0);
	std::unique_ptr<world_location3d> mover = std::make_unique<world_location3d>(at(1000, 0));
	std::unique_ptr<world_location3d> stopper = std::make_unique<world_location3d>(at(1000, 0));
	ASSERT_EQ(play(beep, mover.get(), 12), 0);
	ASSERT_EQ(play(other, stopper.get(), 13), 1);

	mover->position.x = 12288; // halfway down the normal curve
	advance(1);
	EXPECT_EQ(channel(0).variables.volume, 128);
	EXPECT_EQ(channel(0).source.position.x, 12288);

	orphan_sounds(12);
	orphan_sounds(13);
	mover.reset();
	stopper.reset();
	advance(2);
	EXPECT_EQ(channel(0).sound_index, index_of(beep)) << "plays on where it was";
	EXPECT_EQ(channel(0).source_identifier, NONE);
	EXPECT_EQ(channel(0).source.position.x, 12288);
	EXPECT_EQ(channel(1).sound_index, NONE) << "stopped with its source";

	// Out of hearing the channel is freed for good.
	sound_test_listener_location = at(-20000, 0);
	advance(1);
	EXPECT_EQ(channel(0).sound_index, NONE);
}

TEST_F(sound_manager_test, a_map_end_with_sounds_on_live_sources_leaves_nothing_behind)
{
	start_map(standard_tags());
	sound_test_listener_location = at(0, 0);
	{
		std::unique_ptr<world_location3d> source = std::make_unique<world_location3d>(at(500, 0));
		ASSERT_NE(play(loud, source.get(), 3), NONE);
		ASSERT_NE(play(beep, source.get(), 3), NONE);
		game->local_time_paused.store(true); // the fade runs on the wall clock
		end_map(true);
		game->local_time_paused.store(false);
	}
	// The record is gone; nothing of the last map reads it.
	start_map(standard_tags());
	advance(3);
	for (int16_t c = 0; c < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++c) EXPECT_EQ(channel(c).sound_index, NONE);
	EXPECT_FALSE(sound_is_playing(NONE));
}

TEST_F(sound_manager_test, a_fade_with_local_time_paused_ends_by_the_wall_clock)
{
	start_map(standard_tags());
	ASSERT_NE(play(loud), NONE);
	game->local_time_paused.store(true);
	const auto started = std::chrono::steady_clock::now();
	sound_manager_fade_out(6);
	const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
	game->local_time_paused.store(false);
	EXPECT_LE(elapsed, (6 + 2) * 1000 / 30 + 100) << "within the duration and two ticks";
	EXPECT_EQ(channel(0).sound_index, NONE) << "faded out and freed";
	EXPECT_EQ(get_sound_preferences()->master_volume, 256) << "the master volume comes back";
	std::vector<int32_t> volumes;
	for (const sound_recording_event &event : sound_recording_events_of(_recorded_channel_update, 0)) volumes.push_back(event.variables.volume);
	ASSERT_GE(volumes.size(), 3u);
	EXPECT_GT(volumes[1], volumes[volumes.size() - 1]) << "the volume went down step by step";

	// Nothing playing: it returns at once. A duration of 0 frees at once.
	const auto again = std::chrono::steady_clock::now();
	sound_manager_fade_out(15);
	EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again).count(), 30);
	ASSERT_NE(play(loud), NONE);
	sound_manager_fade_out(0);
	EXPECT_EQ(channel(0).sound_index, NONE);
}

TEST_F(sound_manager_test, the_volume_steps_mute_exactly_at_zero_and_the_running_game_shows_it)
{
	std::vector<packed_tag> tags = standard_tags();
	tags.push_back(string_list_tag(INTERNAL_SOUND_VOLUME_STRING_TAG, "Volume\rSound off\rVolume %d%%\r"));
	start_map(tags);
	static std::vector<std::string> popups;
	popups.clear();
	shell_services shell = {};
	shell.set_console_popup = [](const char *left, const char *right, int32_t ticks) {
		popups.push_back(std::string(left) + "|" + right + "|" + std::to_string(ticks));
	};
	register_shell_services(&shell);
	game->state = 2; // running

	sound_manager_adjust_volume(_adjust_sound_volume_mute);
	EXPECT_EQ(get_sound_preferences()->master_volume, 0);
	EXPECT_TRUE(get_sound_mute());
	EXPECT_EQ(play(loud), NONE) << "muted";
	sound_manager_adjust_volume(_adjust_sound_volume_up);
	EXPECT_EQ(get_sound_preferences()->master_volume, 32);
	EXPECT_FALSE(get_sound_mute());
	sound_manager_adjust_volume(_adjust_sound_volume_maximum);
	sound_manager_adjust_volume(_adjust_sound_volume_up);
	EXPECT_EQ(get_sound_preferences()->master_volume, 256) << "clamped";
	sound_manager_adjust_volume(9);
	EXPECT_EQ(get_sound_preferences()->master_volume, 256) << "a bad mode changes nothing";
	EXPECT_EQ(popups, (std::vector<std::string>{"Volume|Sound off|15", "Volume|Volume 12%|15", "Volume|Volume 100%|15", "Volume|Volume 100%|15"}));

	// The master volume scales what the back end gets, not what the channel keeps.
	ASSERT_NE(play(loud), NONE);
	get_sound_preferences()->master_volume = 128;
	sound_recording_clear_events();
	update_sound_volume(); // the preferences panel's slider
	EXPECT_EQ(sound_recording_events_of(_recorded_channel_update).back().variables.volume, 128);
	EXPECT_EQ(channel(0).variables.volume, 256);

	game->state = 1;
	popups.clear();
	sound_manager_adjust_volume(_adjust_sound_volume_down);
	EXPECT_TRUE(popups.empty()) << "only while the game runs";
}

TEST_F(sound_manager_test, menu_music_never_repeats_the_last_track_and_stops_on_request)
{
	std::vector<packed_tag> tags;
	for (const char *track : {"mamm", "mamn", "mamo", "mamp"})
	{
		test_sound music = sound_of(_sound_is_narration, 1.0);
		tags.push_back(sound_tag(string_to_tag(track), music));
	}
	start_map(tags);
	auto playing = [&] { return get_sound_definition_tag(channel(STEREO_BACKGROUND_SOUND_CHANNEL).sound_index); };
	// Weights 20, 20, 10, 20 of 70: a draw of one half is 35, in the second.
	sound_test_draws.values = {32768, 0, 0, 0};
	sound_manager_start_main_menu_music();
	EXPECT_EQ(playing(), make_tag("mamn"));
	sound_test_draws.values = {0};
	sound_manager_start_main_menu_music();
	EXPECT_EQ(playing(), make_tag("mamn")) << "one plays: nothing new";

	sound_manager_stop_main_menu_music(); // the preferences panel's check box
	EXPECT_EQ(channel(STEREO_BACKGROUND_SOUND_CHANNEL).sound_index, NONE);
	// Without 'mamn': 20, 10, 20 of 50; one half is 25, in 'mamo'.
	sound_test_draws.values = {32768, 0, 0, 0};
	sound_manager_start_main_menu_music();
	EXPECT_EQ(playing(), make_tag("mamo"));
	sound_manager_stop_main_menu_music();
	// Without 'mamo': 20, 20, 20 of 60; two thirds is 40, past the first two
	// (with 'mamo' among them it would have been 46, in 'mamo').
	sound_test_draws.values = {43691, 0, 0, 0};
	sound_manager_start_main_menu_music();
	EXPECT_EQ(playing(), make_tag("mamp"));
}

TEST_F(sound_manager_test, without_a_back_end_only_the_permutation_and_the_subtitle)
{
	start_map(standard_tags(), nullptr);
	EXPECT_EQ(get_sound_manager_globals(), nullptr);
	get_sound_preferences()->master_volume = 0; // subtitles show at volume 0
	sound_test_draws.values = {0, 2, 0};
	play_sound_with_flags(index_of(beep), NONE, nullptr, 256, 0);
	EXPECT_EQ(get_sound_definition(index_of(beep))->last_permutation_picked, 2);
	EXPECT_EQ(sound_test_console, std::vector<std::string>({"third"}));
	EXPECT_TRUE(sound_recording_events().empty());
	EXPECT_TRUE(get_sound_mute());
	EXPECT_FALSE(sound_is_playing(NONE));
	EXPECT_FALSE(preload_sound(index_of(beep)));
	sound_manager_adjust_volume(_adjust_sound_volume_up);
	EXPECT_EQ(get_sound_preferences()->master_volume, 0) << "nothing without a manager";
}

TEST_F(sound_manager_test, a_back_end_that_fails_leaves_the_game_silent)
{
	sound_recording_script_failures(true, false);
	start_map(standard_tags());
	EXPECT_EQ(get_sound_manager_globals(), nullptr);
	end_map();
	sound_recording_script_failures(false, true);
	start_map(standard_tags());
	ASSERT_NE(get_sound_manager_globals(), nullptr);
	EXPECT_FALSE(get_sound_manager_globals()->initialized) << "no channels";
	EXPECT_EQ(play(loud), NONE);
}

TEST_F(sound_manager_test, the_preference_record_is_checked_and_kept)
{
	struct check
	{
		sound_preferences_data stored;
		sound_preferences_data verified;
	};
	const check table[] = {
		{{2, 5, 256, 256, 1, 0}, {2, 5, 256, 256, 1, 0}},
		{{0, 0, -5, 100, -2, 0}, {0, 1, 0, 256, 1, 0}},
		{{9, 9, 300, 256, 2, 0}, {9, 5, 256, 256, 1, 0}},
		{{1, 3, 128, 0, -1, 0}, {1, 3, 128, 256, -1, 0}},
	};
	for (const check &c : table)
	{
		sound_preferences_data record = c.stored;
		EXPECT_TRUE(verify_sound_preferences(&record));
		EXPECT_EQ(memcmp(&record, &c.verified, sizeof(record)), 0) << c.stored.sound_channel_count << " " << c.stored.master_volume;
	}
	sound_preferences_data defaults{};
	default_sound_preferences(&defaults);
	const sound_preferences_data expected = {2, 5, 256, 256, 1, 0};
	EXPECT_EQ(memcmp(&defaults, &expected, sizeof(defaults)), 0);

	// A changed volume is written at the map's end and read at the next start.
	start_map(standard_tags());
	get_sound_preferences()->master_volume = 96;
	get_sound_preferences()->flags = 9;
	end_map();
	EXPECT_EQ(get_sound_preferences(), nullptr) << "released at the map's end";
	start_map(standard_tags());
	ASSERT_NE(get_sound_preferences(), nullptr);
	EXPECT_EQ(get_sound_preferences()->master_volume, 96);
	EXPECT_EQ(get_sound_preferences()->flags, 9);
}
