// The OpenAL back end on a stand-in library (fake_openal.cpp) that records
// every call: start-up and its fallbacks, channel updates, buffers and
// their states, the map's reverb, and the two ways of finding no library.
#include "sound_test_support.h"

#include <dlfcn.h>

#include <cmath>
#include <sstream>

#include "mesh.h"
#include "mesh_builder.h"
#include "openal_sound.h"

namespace {

// Drives the OpenAL back end against the fake library and checks the calls it logs. The fixture
// and the back end both open FAKE_OPENAL, so the function pointers gathered here reach the very
// state that the back end's calls change. A test calls start(), which configures the fake before
// the back end opens its device, then acts through back_end and compares log lines. Those lines
// contain object numbers, so they depend on the order in which the back end generates its sources,
// buffers, slot and effect.
struct fake_controls
{
	// dlsym checks no types, so these signatures have to be kept equal by hand to the functions
	// the fake library exports.
	void (*configure)(bool generic_device, bool default_device, bool efx, bool context_fails);
	const char *(*log)(void);
	void (*clear_log)(void);
	void (*play_out)(uint32_t source, int count);
};

fake_controls open_fake(void)
{
	// Being static, the handle is opened once for the whole run and is not closed here. The
	// library thus stays loaded, with the same state, even when the back end closes its own
	// handle.
	static void *library = dlopen(FAKE_OPENAL, RTLD_NOW);
	EXPECT_NE(library, nullptr) << dlerror();
	fake_controls controls = {};
	controls.configure = reinterpret_cast<decltype(controls.configure)>(dlsym(library, "fake_openal_configure"));
	controls.log = reinterpret_cast<decltype(controls.log)>(dlsym(library, "fake_openal_log"));
	controls.clear_log = reinterpret_cast<decltype(controls.clear_log)>(dlsym(library, "fake_openal_clear_log"));
	controls.play_out = reinterpret_cast<decltype(controls.play_out)>(dlsym(library, "fake_openal_play_out"));
	return controls;
}

// Compares whole lines, not parts of them: a search for "alSourcePlay 1" is not satisfied by
// "alSourcePlay 10".
bool has_line(const std::string &log, const std::string &line)
{
	std::istringstream lines(log);
	for (std::string text; std::getline(lines, text);)
		if (text == line) return true;
	return false;
}

class openal_test : public sound_test
{
protected:
	void SetUp() override
	{
		sound_test::SetUp();
		fake = open_fake();
		// Sends the back end to the fake instead of an installed OpenAL. TearDown empties this
		// list again.
		set_openal_library_names({FAKE_OPENAL});
		back_end = get_openal_back_end();
	}

	void TearDown() override
	{
		// Tests that dispose of the back end themselves set the flag to false, which keeps it from
		// being disposed of twice.
		if (started_back_end) back_end->dispose();
		set_openal_library_names({});
		dispose_mesh_from_old_map();
		sound_test::TearDown();
	}

	bool start(bool generic_device = false, bool efx = true, uint32_t flags = _sound_preferences_3D_positional_audio_flag)
	{
		// This must come before initialize(): it decides which devices open, and it wipes the log
		// and restarts the object numbers at 1.
		fake.configure(generic_device, true, efx, false);
		// The flag is set before the channels are tried, so TearDown still disposes of the back
		// end if only initialize_channels fails.
		started_back_end = back_end->initialize();
		return started_back_end && back_end->initialize_channels(flags);
	}

	// A one-submesh map whose header names the reverb.
	void install_map(int32_t environment, float volume = 0.25f, float decay = 2.0f, float damping = 1.0f)
	{
		// The normal table is shared by the maps of all tests in the run, so it is built once; a
		// failed build is tried again at the next map.
		static bool normals = false;
		if (!normals) normals = build_precalculated_normal_table();
		// A test may install several maps in a row, and the previous one has to go before the next
		// is finished.
		dispose_mesh_from_old_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		header.reverb_environment = environment;
		header.reverb_volume = volume;
		header.reverb_decay_time = decay;
		header.reverb_damping = damping;
		// A failed ASSERT leaves just this function; the calling test carries on with its next
		// statement.
		ASSERT_TRUE(finish_mesh(&header, &contents));
	}

	// Volume and pitch are fixed point with 256 as 1.0, so the defaults mean full gain and the
	// recorded pitch. bHasSource is what separates a placed sound from one played at the listener.
	sound_variables placed(world_distance x, world_distance y, world_distance z, int32_t volume = 256, int32_t pitch = 256)
	{
		sound_variables variables{};
		variables.volume = volume;
		variables.pitch = pitch;
		variables.location.position = {x, y, z};
		variables.bHasSource = true;
		return variables;
	}

	// The header points into the caller's vector and copies nothing, so the vector has to outlive
	// it. The rate carries whole hertz in its upper 16 bits, as in 44100u << 16.
	sampled_sound_header header_of(const std::vector<int16_t> &samples, uint32_t rate = _sample_rate_22k)
	{
		sampled_sound_header header{};
		header.flags = _sound_is_ima_compressed_flag;
		header.logical_bits_per_sample = 16;
		header.channels = 1;
		header.sample_rate = rate;
		header.number_of_samples = int32_t(samples.size());
		header.samples = const_cast<int16_t *>(samples.data());
		return header;
	}

	fake_controls fake = {};
	const platform_sound_impl *back_end = nullptr;
	bool started_back_end = false;
};

} // namespace

TEST_F(openal_test, start_up_falls_back_to_the_default_device_and_takes_efx_when_offered)
{
	ASSERT_TRUE(start(false, true));
	const std::string calls = fake.log();
	EXPECT_NE(calls.find("alcOpenDevice Generic Software\nalcOpenDevice (default)\nalcCreateContext none\nalcMakeContextCurrent context\n"),
		std::string::npos) << calls;
	EXPECT_TRUE(has_line(calls, "alDistanceModel 0x0")) << "AL_NONE";
	EXPECT_TRUE(openal_efx_initialized());
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_idle);
	const std::string log = log_text();
	const size_t begun = log.find("Initializing sound with OpenAL...");
	const size_t loaded = log.find(std::string("INFO: Loaded OpenAL library '") + FAKE_OPENAL + "'");
	const size_t done = log.find("OpenAL initialized successfully.");
	// This one must be an ASSERT. A missing text gives npos, the largest size_t: for `begun` or
	// `loaded` that fails a comparison below, but a missing `done` would let the last one pass.
	ASSERT_NE(done, std::string::npos) << log;
	EXPECT_LT(begun, loaded);
	EXPECT_LT(loaded, done);
	back_end->dispose();
	started_back_end = false;

	// The device the game names first, and no EFX.
	ASSERT_TRUE(start(true, false));
	// With "Generic Software" available, the fallback must not be tried at all.
	EXPECT_FALSE(has_line(fake.log(), "alcOpenDevice (default)"));
	EXPECT_FALSE(openal_efx_initialized());
	back_end->dispose();
	started_back_end = false;

	// No device, or no context: the start fails and closes what it opened.
	fake.configure(false, false, true, false);
	// initialize() is called directly here, so started_back_end stays false and TearDown leaves
	// the failed start alone.
	EXPECT_FALSE(back_end->initialize());
	fake.configure(false, true, true, true);
	EXPECT_FALSE(back_end->initialize());
	// The line can only come from the second failure, since configure() emptied the log just
	// before it. There the default device opened and the context did not.
	EXPECT_TRUE(has_line(fake.log(), "alcCloseDevice"));
	EXPECT_NE(log_text().find("OpenAL initialization failed."), std::string::npos);
}

TEST_F(openal_test, updates_clamp_pitch_and_gain_and_turn_world_coordinates)
{
	ASSERT_TRUE(start());
	fake.clear_log();
	struct update
	{
		const char *what;
		sound_variables variables;
		std::vector<std::string> lines; // on source 1
	};
	sound_variables unplaced{};
	unplaced.volume = 128;
	unplaced.pitch = 128;
	// World units are divided by 512 and the axes turned to (-x, z, y): (512, 1024, 256) becomes
	// (-1, 0.5, 2). Pitch stays within 1/256 and 1, so 0 gives 0.00390625 and 400 gives 1; a
	// volume of 512 would be gain 2 and is held at 1.
	const update table[] = {
		{"pitch 0 is the least OpenAL takes", placed(512, 1024, 256, 256, 0), {"alSourcef 1 0x1003 0.00390625", "alSourcef 1 0x100a 1"}},
		{"gain 2.0 plays at 1, a raised pitch at the recorded one", placed(0, 0, 0, 512, 400), {"alSourcef 1 0x1003 1", "alSourcef 1 0x100a 1"}},
		{"coordinates", placed(512, 1024, 256), {"alSourcei 1 0x202 0", "alSourcefv 1 0x1004 -1 0.5 2"}},
		{"unplaced at the listener", unplaced, {"alSourcei 1 0x202 1", "alSourcefv 1 0x1004 0 0 0", "alSourcef 1 0x1003 0.5", "alSourcef 1 0x100a 0.5"}},
	};
	for (const update &u : table)
	{
		// Cleared for each row, so that a line left by an earlier update cannot satisfy this one.
		fake.clear_log();
		back_end->channel_update(0, &u.variables, true);
		for (const std::string &line : u.lines) EXPECT_TRUE(has_line(fake.log(), line)) << u.what << ": " << line << "\n" << fake.log();
	}

	// The listener: gain 1, its place, facing (-cos a, 0, sin a) with (0, 1, 0) up.
	sound_test_listener_location = world_location3d{};
	sound_test_listener_location.position = {-1024, 2048, 512};
	sound_test_listener_location.yaw = 0;
	fake.clear_log();
	back_end->update(true);
	EXPECT_TRUE(has_line(fake.log(), "alListenerf 0x100a 1"));
	// The listener goes through the same turn as the sources: (-1024, 2048, 512) becomes (2, 1,
	// 4). If the two differed, sounds would be heard from the wrong side.
	EXPECT_TRUE(has_line(fake.log(), "alListener3f 0x1004 2 1 4")) << fake.log();
	EXPECT_TRUE(has_line(fake.log(), "alListenerfv 0x100f -1 0 0 0 1 0")) << fake.log();
}

TEST_F(openal_test, buffers_queue_behind_what_plays_and_a_third_is_refused)
{
	ASSERT_TRUE(start());
	const std::vector<int16_t> samples(2205, 100);
	// Both headers share the same samples, so the rate is the one thing that can make the first be
	// refused.
	const sampled_sound_header header = header_of(samples), other_rate = header_of(samples, 44100u << 16);
	fake.clear_log();
	back_end->channel_buffer(0, &other_rate, NONE_TAG);
	EXPECT_EQ(std::string(fake.log()).find("alBufferData"), std::string::npos) << "44100 Hz is never played";

	back_end->channel_buffer(0, &header, NONE_TAG);
	// 2205 samples of two bytes make 4410 bytes, a tenth of a second at 22050 Hz.
	EXPECT_TRUE(has_line(fake.log(), "alBufferData 3 0x1101 4410 22050")) << fake.log();
	EXPECT_TRUE(has_line(fake.log(), "alSourcePlay 1"));
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_busy);
	fake.clear_log();
	back_end->channel_buffer(0, &header, NONE_TAG);
	EXPECT_EQ(std::string(fake.log()).find("alSourcePlay"), std::string::npos) << "queued behind, not restarted";
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_busy_and_full);
	// A channel holds two buffers and both are now queued. The third call logs an assertion and
	// returns, so the test can go on to read the log.
	back_end->channel_buffer(0, &header, NONE_TAG);
	EXPECT_NE(log_text().find("assert: 0"), std::string::npos) << "no free buffer";

	// Played out, the buffers come back; a stopped source is told to play again.
	fake.play_out(1, 1);
	// One of two buffers is processed, so the source still plays. The update takes that one back
	// and the channel has room again.
	back_end->update(true);
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_busy);
	// One buffer was left, so playing out one more empties the queue and stops the source. After
	// the next update the channel is idle.
	fake.play_out(1, 1);
	back_end->update(true);
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_idle);
	fake.clear_log();
	back_end->channel_buffer(0, &header, NONE_TAG);
	EXPECT_TRUE(has_line(fake.log(), "alSourcePlay 1"));
	// No update follows before the state is read: freeing must stop the source and take its buffer
	// back in the same call.
	back_end->channel_free(0);
	EXPECT_EQ(back_end->channel_state(0), _sound_channel_idle) << "freed at once";
}

TEST_F(openal_test, the_reverb_follows_the_map_and_the_preferences)
{
	struct map_reverb
	{
		const char *what;
		int32_t environment;
		float volume, decay, damping;
		bool efx;
		uint32_t flags;
		bool reverb;
		std::vector<std::string> lines; // of the effect (number 19: after 8 sources and 16 buffers, the slot)
	};
	const float nan = std::nanf("");
	// Presets run from 0 to 25. As an unsigned number -5 is 4294967291, so a single upper limit
	// rejects it together with 26. In the cave row volume 0.9 falls to 0.5, decay 30 to 20, and
	// damping 0.05 rises to 0.1; the generic row's values lie within the limits and pass
	// unchanged.
	const map_reverb table[] = {
		{"no environment", -1, 0.25f, 2, 1, true, 1, false, {}},
		{"26 lies outside the presets", 26, 0.25f, 2, 1, true, 1, false, {}},
		{"-5 is compared unsigned", -5, 0.25f, 2, 1, true, 1, false, {}},
		{"a cave with its values clamped", 8, 0.9f, 30, 0.05f, true, 1,
			true, {"alEffecti 26 0x8001 32768", "alEffectf 26 0x3 0.5", "alEffectf 26 0x6 20", "alEffectf 26 0x7 0.1", "alEffectf 26 0x1 1",
					  "alEffecti 26 0x17 0", "alAuxiliaryEffectSloti 25 0x1 26"}},
		{"a value that is no number takes the preset's", 8, nan, nan, nan, true, 1, true,
			{"alEffectf 26 0x3 0.3162", "alEffectf 26 0x6 2.91", "alEffectf 26 0x7 1.3"}},
		{"generic", 0, 0.1f, 1.49f, 0.83f, true, 1, true, {"alEffectf 26 0x4 0.8913", "alEffectf 26 0x3 0.1", "alEffecti 26 0x17 1"}},
		{"positional audio off", 8, 0.25f, 2, 1, true, 0, false, {}},
		{"no EFX", 8, 0.25f, 2, 1, false, 1, false, {}},
	};
	for (const map_reverb &r : table)
	{
		// Starting afresh for each row resets the fake's counter, which is why the slot is 25 and
		// the effect 26 in every row with a reverb.
		ASSERT_TRUE(start(false, r.efx, r.flags)) << r.what;
		install_map(r.environment, r.volume, r.decay, r.damping);
		fake.clear_log();
		// Success is expected even in the rows without a reverb: a map that gets none is not an
		// error.
		EXPECT_TRUE(back_end->initialize_mesh_parameters()) << r.what;
		EXPECT_EQ(openal_reverb_initialized(), r.reverb) << r.what;
		for (const std::string &line : r.lines) EXPECT_TRUE(has_line(fake.log(), line)) << r.what << ": " << line << "\n" << fake.log();
		if (r.reverb)
		{
			// A placed sound sends to it, an unplaced one does not; the map's end takes it away.
			const sound_variables variables = placed(100, 100, 0);
			back_end->channel_update(0, &variables, true);
			EXPECT_TRUE(has_line(fake.log(), "alSource3i 1 0x20006 25 0 0")) << fake.log();
			// Emptied so that the lines checked next must come from dispose_channels(). has_line
			// looks for their presence and not for their order.
			fake.clear_log();
			back_end->dispose_channels();
			EXPECT_FALSE(openal_reverb_initialized());
			EXPECT_TRUE(has_line(fake.log(), "alSource3i 1 0x20006 0 0 0"));
			EXPECT_TRUE(has_line(fake.log(), "alDeleteEffects 26"));
			EXPECT_TRUE(has_line(fake.log(), "alDeleteAuxiliaryEffectSlots 25"));
		}
		back_end->dispose();
		started_back_end = false;
	}
}

TEST_F(openal_test, without_a_library_the_game_is_silent_and_subtitles_still_print)
{
	struct missing
	{
		const char *library;
		const char *warning;
	};
	// The first library opens but lacks a function, the second is not found. The warnings differ,
	// so the text logged for one row cannot pass for the other's.
	const missing table[] = {
		{FAKE_OPENAL_INCOMPLETE, "WARNING: Could not load OpenAL functions. Sound will be disabled."},
		{"/nonexistent/libopenal.so", "WARNING: OpenAL library not found. Sound will be disabled."},
	};
	for (const missing &m : table)
	{
		set_openal_library_names({m.library});
		EXPECT_FALSE(load_openal()) << m.library;
		EXPECT_NE(log_text().find(m.warning), std::string::npos) << m.library;

		test_sound subtitled;
		subtitled.subtitles = make_tag("subt");
		subtitled.permutations = {silent_permutation(0.1)};
		set_sound_back_end(get_openal_back_end());
		open_tags({sound_tag(make_tag("beep"), subtitled), string_list_tag(make_tag("subt"), "Ready.\r")});
		initialize_string_definitions_for_new_map();
		initialize_sound_manager();
		initialize_sound_manager_for_new_map();
		// No globals means that the manager did not start, so the subtitle below is printed
		// without any channel or back end to play the sound.
		EXPECT_EQ(get_sound_manager_globals(), nullptr) << "silent";
		// Even a master volume of 0 must not hold back the subtitle.
		get_sound_preferences()->master_volume = 0;
		sound_test_console.clear();
		play_sound_with_flags(index_of(make_tag("beep")), NONE, nullptr, 256, 0);
		EXPECT_EQ(sound_test_console, std::vector<std::string>({"Ready."}));
		// Closed in the reverse order of opening, so that the next row can open the same tags
		// again.
		dispose_sound_manager_from_old_map();
		dispose_string_definitions_from_old_map();
		tag_files_close();
	}
}
