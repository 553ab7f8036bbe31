// The sound subsystem's costs: the first play of ten minutes of stereo
// (the sample block read through the tag files and decoded), in bytes of
// packets a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "adpcm.h"
#include "bench_game_folder.h"
#include "definitions.h"
#include "game.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "sound_encoder.h"
#include "sound_manager.h"
#include "sound_recording.h"
#include "sound_registration.h"
#include "string_lists.h"
#include "tag_groups.h"
#include "world_math.h"

namespace {

constexpr tag long_tag = make_tag("long");
constexpr int32_t STEREO_MINUTES = 10;

struct sound_folder
{
	sound_folder()
	{
		// Ten minutes of frames at 22050 a second, in pairs of packets with
		// random codes and valid states.
		const int32_t pairs = STEREO_MINUTES * 60 * 22050 / NUMBER_OF_IMA_SAMPLES_PER_PACKET;
		sound_encoder_permutation permutation;
		permutation.name = "ten minutes";
		permutation.channels = 2;
		permutation.packets.resize(size_t(pairs) * 2 * IMA_PACKET_SIZE);
		std::mt19937 generator(402);
		for (uint8_t &byte : permutation.packets) byte = uint8_t(generator());
		for (size_t p = 0; p < permutation.packets.size(); p += IMA_PACKET_SIZE)
			permutation.packets[p + 1] = uint8_t(permutation.packets[p + 1] % (IMA_MAXIMUM_STEP_INDEX + 1));
		packet_bytes = int64_t(permutation.packets.size());
		std::string error;
		if (!sound_encoder_write_tag(*get_default_sound_definition(), {permutation}, sound, error)) abort();

		monolithic_file_tag_source source = {};
		source.context = &sound;
		source.get_header = [](void *context, int32_t, tag_header *header) {
			*header = {};
			header->group_tag = SOUND_DEFINITION_GROUP_TAG;
			header->subgroup_tag = long_tag;
			strlcpy(header->name, "long", sizeof(header->name));
			header->size = int32_t(static_cast<std::vector<uint8_t> *>(context)->size());
			header->version = 1;
			header->owner_index = NONE;
			header->signature = TAG_HEADER_SIGNATURE;
			return true;
		};
		source.read_data = [](void *context, int32_t, int32_t offset, int32_t size, void *buffer) {
			memcpy(buffer, static_cast<std::vector<uint8_t> *>(context)->data() + offset, size_t(size));
			return true;
		};
		bool written = bench_write_foundation_file(foundation_tag_file_names[0], source, 1);
		monolithic_file_tag_source empty = {};
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && bench_write_foundation_file(foundation_tag_file_names[i], empty, 0);
		if (!written || !tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE)) abort();

		initialize_world();
		preinitialize_definitions();
		initialize_string_definitions();
		register_sound_with_world(get_sound_recording_back_end());
		if (!initialize_game_data()) abort();
		initialize_sound_manager();
		initialize_string_definitions_for_new_map();
		initialize_sound_manager_for_new_map();
		index = sound_tag_to_sound_index(long_tag);
		if (index == NONE) abort();
	}

	bench_game_folder game_folder{"vael_sound_bench_"}; // made before the constructor runs
	std::vector<uint8_t> sound;
	int64_t packet_bytes = 0;
	int16_t index = NONE;
};

sound_folder &folder(void)
{
	static sound_folder instance;
	return instance;
}

void first_play_of_ten_stereo_minutes(benchmark::State &state)
{
	sound_folder &data = folder();
	for (auto _ : state)
	{
		release_sound_sample_block(data.index);
		if (!preload_sound(data.index)) state.SkipWithError("the sound did not load");
		benchmark::DoNotOptimize(get_sound_permutation_header(data.index, 0)->samples[0]);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * data.packet_bytes);
}
BENCHMARK(first_play_of_ten_stereo_minutes)->Unit(benchmark::kMillisecond);

} // namespace
