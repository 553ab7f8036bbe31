// The OpenAL back end on the real OpenAL Soft, whose wave driver writes
// what it mixes into a WAV file (ALSOFT_CONF: drivers=wave, int16). It
// mixes in real time, so each case plays, closes the device (which
// finishes the file) and then reads it: how long the signal lasts, how
// loud it is.
#include "sound_test_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "mesh.h"
#include "mesh_builder.h"
#include "openal_sound.h"

namespace {

constexpr tag tone_tag = make_tag("tone");

// `seconds` of a 440 Hz sine at half scale, mono, as the tag tool encodes it.
test_permutation tone(double seconds)
{
	sound_encoder_samples samples;
	// The count is cut to a whole number, so 0.5 s gives 11025 samples. The sine peaks at 16383,
	// half of the 16-bit range, which puts its root mean square near 11585, far above the 200 that
	// counts as signal below.
	for (int32_t i = 0; i < int32_t(seconds * 22050); ++i) samples.samples.push_back(int16_t(16383.0 * std::sin(2.0 * M_PI * 440.0 * i / 22050.0)));
	test_permutation permutation;
	permutation.name = "tone";
	int32_t count = 0;
	// The encoder works in packets of 64 samples and fills up the last one: 11025 samples need 173
	// packets, which decode to 11072 samples or about 0.502 s.
	permutation.packets = sound_encoder_encode(samples, &count);
	return permutation;
}

struct wave_file
{
	// Samples are interleaved across the channels. A file that could not be read leaves the rate
	// at zero, which the window arithmetic has to survive.
	int32_t rate = 0;
	int16_t channels = 0;
	std::vector<int16_t> samples;

	// The root mean square of each 10 ms window.
	std::vector<double> window_levels(void) const
	{
		std::vector<double> levels;
		// At 22050 Hz in stereo this is 220 frames times 2 channels, 440 values. The division
		// drops the half frame, so a window is slightly shorter than 10 ms.
		const size_t window = size_t(rate / 100) * size_t(channels);
		// A zero window would never advance the loop, so it is tested first. A last window that is
		// not full is left out.
		for (size_t start = 0; window && start + window <= samples.size(); start += window)
		{
			double sum = 0;
			for (size_t i = start; i < start + window; ++i) sum += double(samples[i]) * samples[i];
			levels.push_back(std::sqrt(sum / double(window)));
		}
		return levels;
	}

	// Seconds of windows above `threshold`.
	double signal_seconds(double threshold = 200.0) const
	{
		int32_t loud = 0;
		for (double level : window_levels()) loud += level > threshold;
		return loud / 100.0;
	}

	// Averages the squares of the windows above 200 and skips the rest, so the silence before and
	// after a tone does not pull the level down. With no such window it returns 0 instead of
	// dividing by zero.
	double rms(void) const
	{
		double sum = 0;
		size_t count = 0;
		for (double level : window_levels())
		{
			if (level > 200.0) sum += level * level, ++count;
		}
		return count ? std::sqrt(sum / double(count)) : 0.0;
	}
};

class openal_wave_test : public sound_test
{
protected:
	void SetUp() override
	{
		sound_test::SetUp();
		wav = folder / "mixed.wav";
		const std::filesystem::path configuration = folder / "alsoft.conf";
		write_file(configuration, "[general]\ndrivers=wave\nsample-type=int16\nchannels=stereo\nfrequency=22050\n[wave]\nfile=" + wav.string() + "\n");
		// The environment is set before a case opens its device. ALSOFT_DRIVERS takes precedence
		// over the drivers line of the configuration, so a value inherited from the shell is
		// overwritten as well.
		setenv("ALSOFT_CONF", configuration.c_str(), 1);
		setenv("ALSOFT_DRIVERS", "wave", 1);
		set_openal_library_names({});
	}

	void TearDown() override
	{
		dispose_mesh_from_old_map();
		sound_test::TearDown();
	}

	// Call it after the device is closed. The rate is taken from the file unchecked, so that a
	// case can test it. A failed read is recorded by the expectation and does not stop the case.
	wave_file read_wav(void)
	{
		const std::string bytes = read_file(wav);
		wave_file result;
		sound_encoder_samples samples;
		std::string error;
		EXPECT_TRUE(sound_encoder_read_wav_at_any_rate(std::vector<uint8_t>(bytes.begin(), bytes.end()), &samples, &result.rate, error)) << error;
		result.channels = samples.channels;
		result.samples = std::move(samples.samples);
		return result;
	}

	// Plays through the manager until nothing plays, then `tail` seconds more.
	wave_file play_through_the_manager(int16_t master_volume, bool muted, double tail = 0.2)
	{
		test_sound sound;
		sound.permutations = {tone(0.5)};
		start_map({sound_tag(tone_tag, sound)}, get_openal_back_end());
		EXPECT_NE(get_sound_manager_globals(), nullptr) << log_text();
		get_sound_preferences()->master_volume = master_volume;
		// The mute is in place before the sound starts, so no audible beginning reaches the file.
		if (muted) sound_mute(true);
		play_sound_with_flags(index_of(tone_tag), NONE, nullptr, 256, 0);
		run_passes_until_quiet(tail);
		end_map();
		dispose_sound_manager(); // closes the device: the file is whole
		return read_wav();
	}

	void run_passes_until_quiet(double tail)
	{
		const auto started = std::chrono::steady_clock::now();
		auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
		// Five seconds bound the loop, so a sound that does not end makes the case fail on its
		// measured length and not hang. One tick of game time passes per 10 ms sleep.
		while (elapsed() < 5.0)
		{
			game->local_time.fetch_add(1);
			sound_manager_update(1);
			if (!sound_is_playing(NONE)) break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// The device mixes in real time, so what is still on its way needs this wait to reach the
		// file before it is closed.
		std::this_thread::sleep_for(std::chrono::milliseconds(int(tail * 1000)));
	}

	// The back end alone: `buffers` of the tone queued on channel 0, the
	// second `queue_after` seconds into the first.
	wave_file play_on_the_back_end(const std::vector<double> &lengths, double queue_after, bool placed, int32_t environment, double tail)
	{
		const platform_sound_impl *back_end = get_openal_back_end();
		EXPECT_TRUE(back_end->initialize()) << log_text();
		EXPECT_TRUE(back_end->initialize_channels(_sound_preferences_3D_positional_audio_flag));
		if (environment != NONE)
		{
			static bool normals = false;
			// The static keeps the result for the whole process, so a table that was built is not
			// built again by the next case.
			if (!normals) normals = build_precalculated_normal_table();
			mesh_header header;
			mesh_data_contents contents;
			new_mesh_contents(1, 1, &header, &contents);
			header.reverb_environment = environment;
			header.reverb_volume = 0.5f;
			header.reverb_decay_time = 2.0f;
			header.reverb_damping = 1.0f;
			EXPECT_TRUE(finish_mesh(&header, &contents));
			// Takes no arguments, so the reverb has to be in the finished mesh before this call.
			back_end->initialize_mesh_parameters();
			EXPECT_TRUE(openal_reverb_initialized()) << "the device offers EFX";
		}
		sound_variables variables{};
		variables.volume = variables.pitch = 256;
		variables.bHasSource = placed;
		// The position is set for unplaced sounds too, so two runs that differ in `placed` differ
		// in bHasSource alone. The update precedes the first buffer, so the tone starts with these
		// settings.
		variables.location.position = {1024, 0, 0};
		back_end->channel_update(0, &variables, true);

		// The headers below point into these vectors, so they are complete before the first is
		// queued and live until the channels are disposed.
		std::vector<std::vector<int16_t>> decoded;
		for (double length : lengths)
		{
			std::vector<int16_t> samples;
			for (int32_t i = 0; i < int32_t(length * 22050); ++i) samples.push_back(int16_t(16383.0 * std::sin(2.0 * M_PI * 440.0 * i / 22050.0)));
			decoded.push_back(samples);
		}
		const auto started = std::chrono::steady_clock::now();
		for (size_t i = 0; i < decoded.size(); ++i)
		{
			// The wait is measured from the common start and not from the end of the last call, so
			// the time spent queuing the first buffer does not shift the second.
			if (i == 1) std::this_thread::sleep_until(started + std::chrono::milliseconds(int(queue_after * 1000)));
			sampled_sound_header header{};
			header.flags = _sound_is_ima_compressed_flag;
			header.logical_bits_per_sample = 16;
			header.channels = 1;
			header.sample_rate = _sample_rate_22k;
			header.number_of_samples = int32_t(decoded[i].size());
			header.samples = decoded[i].data();
			back_end->channel_buffer(0, &header, NONE_TAG);
		}
		while (std::chrono::steady_clock::now() - started < std::chrono::seconds(6))
		{
			back_end->update(true);
			if (back_end->channel_state(0) == _sound_channel_idle) break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// A reverb goes on after the channel is idle. The tail keeps the device open long enough
		// to record it.
		std::this_thread::sleep_for(std::chrono::milliseconds(int(tail * 1000)));
		back_end->dispose_channels();
		back_end->dispose();
		return read_wav();
	}

	std::filesystem::path wav;
};

} // namespace

TEST_F(openal_wave_test, a_half_second_tone_is_heard_for_half_a_second)
{
	const wave_file mixed = play_through_the_manager(256, false);
	EXPECT_EQ(mixed.rate, 22050);
	// 11025 samples fill 50 windows of 220 frames, about 0.5 s. The upper bound leaves room for
	// padding and for late mixing.
	EXPECT_GE(mixed.signal_seconds(), 0.49);
	EXPECT_LE(mixed.signal_seconds(), 0.7);
	EXPECT_NE(log_text().find("OpenAL initialized successfully."), std::string::npos);
}

TEST_F(openal_wave_test, half_the_master_volume_is_half_the_level_and_muted_is_silence)
{
	const double full = play_through_the_manager(256, false).rms();
	const double half = play_through_the_manager(128, false).rms();
	// Guards the division below. The tolerance is 15 percent of 0.5, so ratios from 0.425 to 0.575
	// pass.
	ASSERT_GT(full, 0.0);
	EXPECT_NEAR(half / full, 0.5, 0.5 * 0.15);
	// The threshold drops from 200 to 1, so even a faint leak through the mute counts as signal.
	EXPECT_EQ(play_through_the_manager(256, true).signal_seconds(1.0), 0.0);
}

TEST_F(openal_wave_test, a_second_permutation_queues_behind_the_first)
{
	const wave_file mixed = play_on_the_back_end({1.0, 1.0}, 0.5, false, NONE, 0.2);
	// Queued behind the first, the second ends at 2.0 s. Had it cut the first off at 0.5 s, the
	// signal would last 1.5 s and fail here.
	EXPECT_GE(mixed.signal_seconds(), 1.95);
	EXPECT_LE(mixed.signal_seconds(), 2.3) << "2.5 s would be a restart";
}

TEST_F(openal_wave_test, a_placed_sound_in_a_cave_leaves_a_tail_and_an_unplaced_one_none)
{
	// Both runs have the same reverb. The lower threshold of 100 follows the decaying tail further
	// down than the default would.
	const double placed = play_on_the_back_end({0.5}, 0, true, 8, 1.2).signal_seconds(100.0);
	const double unplaced = play_on_the_back_end({0.5}, 0, false, 8, 1.2).signal_seconds(100.0);
	EXPECT_LE(unplaced, 0.7);
	EXPECT_GE(placed, unplaced + 0.3) << placed << " s against " << unplaced << " s";
}
