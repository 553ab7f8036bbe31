// Shared by the sound tests: sound tags written as the tag tool writes
// them, and a fixture that opens them in a fresh program folder with the
// sound subsystem registered on the recording back end, a game record for
// local time, a listener the test places and draws the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "adpcm.h"
#include "ambient_sound.h"
#include "definitions.h"
#include "game.h"
#include "services_shell.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "sound_encoder.h"
#include "sound_manager.h"
#include "sound_recording.h"
#include "sound_registration.h"
#include "string_lists.h"
#include "tagtool_bytes.h"
#include "world_math.h"

// ---------------------------------------------------------------- tags

typedef sound_encoder_permutation test_permutation;

struct test_sound
{
	uint32_t flags = 0;
	int16_t loudness = _sound_is_normal;
	uint16_t play_fraction = 0xffff;
	int16_t pitch_lower_bound = 256, pitch_delta = 0;
	int16_t volume_lower_bound = 256, volume_delta = 0;
	tag subtitles = NONE_TAG;
	int16_t first_subtitle = 0;
	std::vector<test_permutation> permutations;
};

// `count` packets that decode to silence (state 0, codes 0).
inline std::vector<uint8_t> silent_packets(int32_t count)
{
	return std::vector<uint8_t>(size_t(count) * IMA_PACKET_SIZE, 0);
}

// A permutation of `seconds` of silence (mono).
inline test_permutation silent_permutation(double seconds, const char *name = "silence")
{
	test_permutation permutation;
	permutation.name = name;
	permutation.packets = silent_packets(int32_t(seconds * 22050 / 64 + 1));
	return permutation;
}

// Offsets of the 'soun' record's layout fields.
enum
{
	SOUND_NUMBER_OF_PERMUTATIONS_OFFSET = 36,
	SOUND_PERMUTATIONS_OFFSET_OFFSET = 40,
	SOUND_PERMUTATIONS_SIZE_OFFSET = 44,
	SOUND_SOUND_OFFSET_OFFSET = 20,
	SOUND_SOUND_SIZE_OFFSET = 24
};

// The tag, laid out as the tag tool lays it out.
inline std::string sound_tag_bytes(const test_sound &sound)
{
	sound_definition definition = *get_default_sound_definition();
	definition.flags = sound.flags;
	definition.loudness = sound.loudness;
	definition.play_fraction = sound.play_fraction;
	definition.pitch_lower_bound = sound.pitch_lower_bound;
	definition.pitch_delta = sound.pitch_delta;
	definition.volume_lower_bound = sound.volume_lower_bound;
	definition.volume_delta = sound.volume_delta;
	definition.subtitle_string_list_tag = sound.subtitles;
	definition.first_subtitle_within_string_list_index = sound.first_subtitle;
	std::vector<uint8_t> data;
	std::string error;
	EXPECT_TRUE(sound_encoder_write_tag(definition, sound.permutations, data, error)) << error;
	return std::string(data.begin(), data.end());
}

inline packed_tag sound_tag(tag subgroup, const test_sound &sound)
{
	return {SOUND_DEFINITION_GROUP_TAG, subgroup, tag_to_string(subgroup), 1, sound_tag_bytes(sound)};
}

inline packed_tag string_list_tag(tag subgroup, const std::string &text)
{
	return {make_tag("stli"), subgroup, tag_to_string(subgroup), 1, text};
}

// A 'soli' of the given sounds (NONE_TAG for an empty entry).
inline packed_tag sound_list_tag(tag subgroup, const std::vector<tag> &sounds, int16_t count = -1)
{
	std::vector<uint8_t> data;
	tagtool_put16(data, uint16_t(count < 0 ? int16_t(sounds.size()) : count));
	data.resize(16, 0);
	for (size_t i = 0; i < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION; ++i)
	{
		tagtool_put32(data, i < sounds.size() ? sounds[i] : NONE_TAG);
		tagtool_put16(data, 0);
		tagtool_put16(data, 0xffff);
	}
	return {SOUND_LIST_DEFINITION_GROUP_TAG, subgroup, tag_to_string(subgroup), 1, std::string(data.begin(), data.end())};
}

// An 'amso' naming a background and a random sound.
inline packed_tag ambient_sound_tag(tag subgroup, tag background, tag random, int16_t inner = 6144, int16_t outer = 10240,
	int16_t period_lower_bound = 150, int16_t period_delta = 150, int16_t random_radius = 3072)
{
	std::vector<uint8_t> data;
	tagtool_put32(data, 0);
	for (int16_t word : {inner, outer, period_lower_bound, period_delta}) tagtool_put16(data, uint16_t(word));
	tagtool_put32(data, background);
	tagtool_put32(data, random);
	for (int i = 2; i < MAXIMUM_NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS; ++i) tagtool_put32(data, NONE_TAG);
	tagtool_put16(data, uint16_t(random_radius));
	data.resize(AMBIENT_SOUND_DEFINITION_SIZE, 0);
	return {AMBIENT_SOUND_DEFINITION_GROUP_TAG, subgroup, tag_to_string(subgroup), 1, std::string(data.begin(), data.end())};
}

// ---------------------------------------------------------------- the fixture

// Draws the test scripts, then `after` once they run out.
struct scripted_draws
{
	std::deque<uint16_t> values;
	uint16_t after = 0;
};
inline scripted_draws sound_test_draws;

inline uint16_t scripted_draw(void)
{
	if (sound_test_draws.values.empty()) return sound_test_draws.after;
	const uint16_t value = sound_test_draws.values.front();
	sound_test_draws.values.pop_front();
	return value;
}

inline world_location3d sound_test_listener_location;
inline bool sound_test_has_listener = true;

inline const world_location3d *sound_test_listener(void)
{
	return sound_test_has_listener ? &sound_test_listener_location : nullptr;
}

inline std::vector<std::string> sound_test_console;

inline void record_console_line(bool, const char *text)
{
	sound_test_console.push_back(text);
}

class sound_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		if (HasFatalFailure()) return;
		static bool registered = false;
		if (!registered)
		{
			initialize_world();
			preinitialize_definitions();
			initialize_string_definitions();
			register_sound_with_world(get_sound_recording_back_end());
			initialize_definitions(get_sound_list_definitions());
			shell_services shell = {};
			shell.console_line = record_console_line;
			register_shell_services(&shell);
			registered = true;
		}
		if (!game)
		{
			ASSERT_TRUE(initialize_game_data());
		}
		game->local_time.store(100);
		game->local_time_paused.store(false);
		sound_recording_reset();
		set_sound_random_source(scripted_draw);
		sound_test_draws = scripted_draws{};
		set_sound_listener_source(sound_test_listener);
		sound_test_listener_location = world_location3d{};
		sound_test_has_listener = true;
		sound_test_console.clear();
	}

	void TearDown() override
	{
		if (started) end_map();
		dispose_sound_manager();
		set_sound_random_source(nullptr);
		set_sound_listener_source(nullptr);
		tag_system_test::TearDown();
	}

	// Opens the tags and starts the sound manager for a map on `back_end`
	// (none: silent).
	void start_map(const std::vector<packed_tag> &tags, const platform_sound_impl *back_end = get_sound_recording_back_end())
	{
		set_sound_back_end(back_end);
		open_tags(tags);
		initialize_string_definitions_for_new_map();
		initialize_sound_manager();
		initialize_sound_manager_for_new_map();
		open_definitions_for_new_map(get_sound_list_definitions());
		initialize_sound_mesh_parameters_for_new_map();
		started = true;
		reset_error_state();
	}

	// The map's end; its fade of whatever plays (half a second of the wall
	// clock when local time does not move) only when asked.
	void end_map(bool fade = false)
	{
		if (!fade) sound_manager_fade_out(0);
		dispose_sound_manager_from_old_map();
		close_definitions(get_sound_list_definitions());
		dispose_string_definitions_from_old_map();
		started = false;
	}

	int16_t index_of(tag subgroup)
	{
		return sound_tag_to_sound_index(subgroup);
	}

	void advance(int32_t ticks)
	{
		for (int32_t i = 0; i < ticks; ++i)
		{
			game->local_time.fetch_add(1);
			sound_manager_update(1);
		}
	}

	bool started = false;
};
