// The announcer's queue on the recording back end: merging and its limits,
// the cooperative set, the 22-tick separation, the texts printed or not,
// entries that play nothing, and a game without sound.
#include "sound_test_support.h"

#include "game_sounds.h"
#include "game_flags.h"
#include "new_game.h"

namespace {

// Entry n of 'inns' is the sound 'gsNN' (half a second, 15 local ticks),
// but entry 12 is empty and entry 9's sound never starts; 'ings' has
// texts up to entry 25, entry 13 a single space (a plain list holds no
// empty string).
tag game_sound_tag(int32_t n)
{
	return make_tag("gs00") + tag((n / 10) << 8) + tag(n % 10);
}

class game_sounds_test : public sound_test
{
protected:
	void SetUp() override
	{
		sound_test::SetUp();
		game_sounds_initialize();
		game->option_flags = 0;
	}

	void TearDown() override
	{
		game_sounds_dispose_from_old_map();
		game->option_flags = 0;
		sound_test::TearDown();
	}

	void start(const platform_sound_impl *back_end = get_sound_recording_back_end())
	{
		std::vector<packed_tag> tags;
		std::vector<tag> entries;
		for (int32_t n = 0; n < NUMBER_OF_GAME_SOUNDS; ++n)
		{
			test_sound sound;
			sound.permutations = {silent_permutation(0.5)};
			if (n == 9) sound.play_fraction = 0;
			tags.push_back(sound_tag(game_sound_tag(n), sound));
			entries.push_back(n == 12 ? NONE_TAG : game_sound_tag(n));
		}
		tags.push_back(sound_list_tag(GAME_SOUND_LIST_TAG, entries));
		std::string texts;
		for (int32_t n = 0; n < 26; ++n) texts += (n == 13 ? std::string(" ") : "text " + std::to_string(n)) + "\r";
		tags.push_back(string_list_tag(GAME_SOUND_STRING_LIST_TAG, texts));
		start_map(tags, back_end);
		game_sounds_initialize_for_new_map();
		sound_recording_clear_events();
	}

	// One frame: local time moves one tick, the manager passes, the queue updates.
	void frames(int32_t count)
	{
		for (int32_t i = 0; i < count; ++i)
		{
			game->local_time.fetch_add(1);
			sound_manager_update(1);
			game_sounds_update(1);
		}
	}

	std::vector<int16_t> queue(void)
	{
		const game_sounds_globals *globals = get_game_sounds_globals();
		return std::vector<int16_t>(globals->sound_queue, globals->sound_queue + globals->sound_queue_size);
	}

	// The local tick of each buffer queued, with its sound's number.
	std::vector<std::pair<uint32_t, int32_t>> played(void)
	{
		std::vector<std::pair<uint32_t, int32_t>> result;
		for (const sound_recording_event &event : sound_recording_events_of(_recorded_channel_buffer))
		{
			for (int32_t n = 0; n < NUMBER_OF_GAME_SOUNDS; ++n)
			{
				if (event.sound_tag == game_sound_tag(n)) result.push_back({event.local_time, n});
			}
		}
		return result;
	}
};

} // namespace

TEST_F(game_sounds_test, repeats_merge_and_the_queue_holds_four)
{
	struct case_data
	{
		const char *what;
		std::vector<int16_t> queued, expected;
	} cases[] = {
		{"a flag captured twice", {_game_sound_flag_captured, _game_sound_flag_captured}, {_game_sound_flag_captured}},
		{"five different", {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
		{"a casualty after casualties", {_game_sound_casualties, _game_sound_casualty}, {_game_sound_casualties}},
		{"casualties after a casualty", {_game_sound_casualty, _game_sound_casualties}, {_game_sound_casualty, _game_sound_casualties}},
		{"casualties absorb the first equal entry", {_game_sound_casualty, 3, _game_sound_casualty}, {_game_sound_casualties, 3}},
		{"a repeat in a full queue merges", {0, 1, 2, 3, 1}, {0, 1, 2, 3}},
		{"numbers outside 0..27", {-1, 28, 5}, {5}},
	};
	start();
	for (const case_data &c : cases)
	{
		game_sounds_initialize_for_new_map(); // an assertion is logged; the queue is emptied
		for (int16_t sound : c.queued) queue_game_sound(sound);
		EXPECT_EQ(queue(), c.expected) << c.what;
	}
	EXPECT_NE(log_text().find("game_sound_index>=0 && game_sound_index<NUMBER_OF_GAME_SOUNDS"), std::string::npos);
	EXPECT_NE(log_text().find("game_sounds_globals && !game_sounds_globals->initialized"), std::string::npos);

	// A cooperative game queues only casualties, detached and received units and messages.
	game_sounds_initialize_for_new_map();
	game->option_flags = _game_option_cooperative_flag;
	for (int16_t sound : {0, 3, 7, 11, 21, 26, 22}) queue_game_sound(sound);
	EXPECT_EQ(queue(), (std::vector<int16_t>{_game_sound_casualty, 21, 22}));
}

TEST_F(game_sounds_test, three_casualties_make_one_casualties_after_the_full_separation)
{
	start();
	const uint32_t first = game->local_time.load();
	queue_game_sound(_game_sound_casualty);
	frames(5);
	queue_game_sound(_game_sound_casualty);
	frames(5);
	queue_game_sound(_game_sound_casualty);
	frames(30);
	// 22 ticks are counted, one a frame, before the frame that plays it.
	EXPECT_EQ(played(), (std::vector<std::pair<uint32_t, int32_t>>{{first + SOUND_SEPARATION + 1, _game_sound_casualties}}));
	EXPECT_EQ(sound_test_console, std::vector<std::string>{"text 8"});
}

TEST_F(game_sounds_test, each_waits_for_the_last_to_end_and_22_ticks_more)
{
	start();
	sound_test_draws.after = 1; // above entry 9's play fraction of 0
	const uint32_t start_time = game->local_time.load();
	// 12 plays nothing, 9 never starts, 13 prints nothing, 26 has no text.
	for (int16_t sound : {0, 12, 9, 13}) queue_game_sound(sound);
	frames(80);
	queue_game_sound(14);
	queue_game_sound(26);
	frames(120);

	// The tick its channel was found idle: the frame in which the queue sees the sound end.
	auto ended = [](uint32_t played_at) {
		for (const sound_recording_event &event : sound_recording_events_of(_recorded_channel_free))
		{
			if (event.local_time > played_at) return event.local_time;
		}
		return uint32_t(0);
	};
	const std::vector<std::pair<uint32_t, int32_t>> sounds = played();
	ASSERT_EQ(sounds.size(), 4u);
	// The first at once: a map starts with the separation passed.
	EXPECT_EQ(sounds[0], std::make_pair(start_time + 1, int32_t(0)));
	// 22 counted ticks after 0 ends, 12 prints its text and plays nothing; 9
	// follows in the next frame, fails to start and counts as ended in the
	// frame after; 13 waits the full separation from then.
	EXPECT_EQ(sounds[1], std::make_pair(ended(sounds[0].first) + 2 * (SOUND_SEPARATION + 1) + 2, int32_t(13)));
	EXPECT_EQ(sounds[2], std::make_pair(ended(sounds[1].first) + SOUND_SEPARATION + 1, int32_t(14)));
	EXPECT_EQ(sounds[3], std::make_pair(ended(sounds[2].first) + SOUND_SEPARATION + 1, int32_t(26)));
	EXPECT_EQ(sound_test_console, (std::vector<std::string>{"text 0", "text 12", "text 9", "text 14"})) << "13 and 26 print nothing";
}

TEST_F(game_sounds_test, without_sound_nothing_is_queued_or_printed)
{
	start(nullptr);
	queue_game_sound(_game_sound_flag_captured);
	EXPECT_TRUE(queue().empty());
	frames(40);
	EXPECT_TRUE(sound_test_console.empty());
}
