// The sound subsystem's costs: the first play of ten minutes of stereo
// (the sample block read through the tag files and decoded), in bytes of
// packets a second; and one pass of the sound manager with its eight
// channels busy and 64 sound sources reporting around the listener.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "adpcm.h"
#include "ambient_sound.h"
#include "bench_game_folder.h"
#include "definitions.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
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

// Builds a game folder of generated sounds, brings up the world and the sound manager on it once,
// and times both benchmarks against that shared state. Sounds are encoded in memory, written as
// foundation files and opened as a set, so the timed code reaches its samples through the tag
// files. The load benchmark needs nothing more. The manager pass also needs the map with its sound
// sources, which has to be started before foreground sounds can be played. A failed step of the
// set-up aborts the run, as no figure would mean anything after it.
constexpr tag long_tag = make_tag("long"), foreground_tag = make_tag("fgnd"), chirp_tag = make_tag("chrp");
constexpr int32_t STEREO_MINUTES = 10;
// Five foreground channels leave three of the eight for the ambient loops, which the manager has
// to fill by itself.
constexpr int32_t LOOPS = 4, SOURCES = 64, FOREGROUND_CHANNELS = 5;

// One tag held in memory until it is written; the bytes are already in stored form, so the source
// callbacks copy them out unchanged.
struct bench_tag
{
	tag group, subgroup;
	std::vector<uint8_t> bytes;
};

std::vector<uint8_t> sound_bytes(const std::vector<sound_encoder_permutation> &permutations, uint32_t flags = 0)
{
	// A copy, so that the flags of one sound do not change the shared default definition.
	sound_definition definition = *get_default_sound_definition();
	definition.flags = flags;
	std::vector<uint8_t> bytes;
	std::string error;
	if (!sound_encoder_write_tag(definition, permutations, bytes, error)) abort();
	return bytes;
}

sound_encoder_permutation silence(double seconds, const char *name)
{
	sound_encoder_permutation permutation;
	permutation.name = name;
	// Rounds down after adding one packet, so the sound is never shorter than asked: 0.3 s is 6615
	// samples, 103.4 packets of 64, and 104 are made. Zero bytes give each packet a zero state and
	// zero codes.
	permutation.packets.assign(size_t(seconds * 22050 / double(NUMBER_OF_IMA_SAMPLES_PER_PACKET) + 1) * IMA_PACKET_SIZE, 0);
	return permutation;
}

// An 'amso' as stored (big-endian), naming a loop and a random sound.
std::vector<uint8_t> ambient_bytes(tag background, tag random)
{
	ambient_sound_definition definition = {};
	// The outer radius is 20 cells of 512, beyond the farthest source at 19 cells (9728), so each
	// source on the map lies within it.
	definition.inner_radius = 6144;
	definition.outer_radius = 10240;
	definition.period_lower_bound = 60;
	definition.period_delta = 60;
	// Every slot is cleared first, so that those after the two set below name no sound.
	for (tag &sound : definition.sound_tags) sound = NONE_TAG;
	definition.sound_tags[0] = background;
	definition.sound_tags[1] = random;
	definition.random_sound_radius = 3072;
	for (int16_t &index : definition.sound_indexes) index = NONE;
	// Swaps the definition in place, so all fields have to be set before this line; afterwards it
	// serves only as bytes to copy.
	byte_swap_data("ambient sound", &definition, AMBIENT_SOUND_DEFINITION_SIZE, 1, ambient_sound_definition_byte_swapping_data);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&definition);
	return std::vector<uint8_t>(p, p + AMBIENT_SOUND_DEFINITION_SIZE);
}

tag loop_tag(int32_t i)
{
	// A tag is a number, so adding i gives each loop a tag of its own; ambient_tag does the same
	// from another base.
	return make_tag("lop0") + tag(i);
}

tag ambient_tag(int32_t i)
{
	return make_tag("amb0") + tag(i);
}

const world_location3d *bench_listener(void)
{
	// Static because the sound manager gets the position through a callback that returns a
	// pointer, which must outlive the call. 32 * 512 is the middle of a map 64 cells wide.
	static world_location3d listener = {{32 * 512, 32 * 512, 0}, {0, 0, 0}, 0, 0, 0};
	return &listener;
}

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
		// 13 230 000 samples a side make 206 718 whole pairs; the remainder of the division is
		// dropped.
		permutation.packets.resize(size_t(pairs) * 2 * IMA_PACKET_SIZE);
		// A fixed seed gives the same packets in each run, so results can be compared.
		std::mt19937 generator(402);
		for (uint8_t &byte : permutation.packets) byte = uint8_t(generator());
		// A packet starts with its big-endian state, whose second byte carries the step index.
		// Random values there could point past the step table, so the remainder brings them into
		// range.
		for (size_t p = 0; p < permutation.packets.size(); p += IMA_PACKET_SIZE)
			permutation.packets[p + 1] = uint8_t(permutation.packets[p + 1] % (IMA_MAXIMUM_STEP_INDEX + 1));
		packet_bytes = int64_t(permutation.packets.size());
		tags.push_back({SOUND_DEFINITION_GROUP_TAG, long_tag, sound_bytes({permutation})});
		// What the pass plays: a long foreground sound that may play on
		// several channels at once, four loops of two
		// permutations, a chirp, and an ambient sound for each loop.
		tags.push_back({SOUND_DEFINITION_GROUP_TAG, foreground_tag, sound_bytes({silence(60, "long")}, _sound_can_occupy_multiple_channels_flag)});
		tags.push_back({SOUND_DEFINITION_GROUP_TAG, chirp_tag, sound_bytes({silence(0.3, "chirp")})});
		for (int32_t i = 0; i < LOOPS; ++i)
		{
			tags.push_back({SOUND_DEFINITION_GROUP_TAG, loop_tag(i), sound_bytes({silence(2, "a"), silence(3, "b")})});
			tags.push_back({AMBIENT_SOUND_DEFINITION_GROUP_TAG, ambient_tag(i), ambient_bytes(loop_tag(i), chirp_tag)});
		}

		monolithic_file_tag_source source = {};
		// The callbacks are plain function pointers and capture nothing, so they reach the tags
		// through this pointer. The list must not change while the file is being written.
		source.context = &tags;
		source.get_header = [](void *context, int32_t index, tag_header *header) {
			const bench_tag &entry = (*static_cast<std::vector<bench_tag> *>(context))[size_t(index)];
			*header = {};
			header->group_tag = entry.group;
			header->subgroup_tag = entry.subgroup;
			strlcpy(header->name, tag_to_string(entry.subgroup), sizeof(header->name));
			// This size bounds what read_data may be asked for; that callback copies from the
			// offset without a check of its own.
			header->size = int32_t(entry.bytes.size());
			header->version = 1;
			header->owner_index = NONE;
			header->signature = TAG_HEADER_SIGNATURE;
			return true;
		};
		source.read_data = [](void *context, int32_t index, int32_t offset, int32_t size, void *buffer) {
			memcpy(buffer, (*static_cast<std::vector<bench_tag> *>(context))[size_t(index)].bytes.data() + offset, size_t(size));
			return true;
		};
		bool written = bench_write_foundation_file(foundation_tag_file_names[0], source, int32_t(tags.size()));
		// With a count of zero there is no tag to ask for, so the source can go without callbacks.
		monolithic_file_tag_source empty = {};
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && bench_write_foundation_file(foundation_tag_file_names[i], empty, 0);
		if (!written || !tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE)) abort();

		initialize_world();
		preinitialize_definitions();
		initialize_string_definitions();
		register_sound_with_world(get_sound_recording_back_end());
		if (!initialize_game_data()) abort();
		set_sound_listener_source(bench_listener);
		initialize_sound_manager();
		initialize_string_definitions_for_new_map();
		initialize_sound_manager_for_new_map();
		index = sound_tag_to_sound_index(long_tag);
		if (index == NONE) abort();
	}

	// The map: 64 x 64 cells, the listener at its centre, the sources on
	// rings 4 to 19 cells out, each ambient sound on every fourth.
	void start_map_with_sources(void)
	{
		// The benchmark library may call a benchmark function several times to settle the
		// iteration count, and the folder is shared, so the map is built on the first call only.
		if (map_started) return;
		map_started = true;
		if (!build_precalculated_normal_table()) abort();
		initialize_markers();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(2, 2, &header, &contents);
		for (int32_t i = 0; i < LOOPS; ++i)
		{
			marker_palette_entry entry{};
			entry.type = _marker_sound_source;
			entry.tag = ambient_tag(i);
			entry.team_index = NONE;
			entry.tag_index = NONE;
			contents.palette.push_back(entry);
		}
		for (int32_t i = 0; i < SOURCES; ++i)
		{
			marker_data marker{};
			marker.type = _marker_sound_source;
			marker.palette_index = int16_t(i % LOOPS);
			// Steps of about 137.5 degrees spread the sources around the listener instead of
			// lining them up. The integer division puts four on each ring: source 5 is on ring 5,
			// radius 2560, at x 18544 and y 15010.
			const double angle = i * 2.399963, radius = (4 + i / 4) * 512.0;
			marker.location.position = {world_distance(32 * 512 + std::lround(radius * std::cos(angle))),
				world_distance(32 * 512 + std::lround(radius * std::sin(angle))), 0};
			marker.data_index = NONE;
			contents.markers.push_back(marker);
		}
		if (!finish_mesh(&header, &contents)) abort();
		initialize_markers_for_new_map();
		add_markers_to_new_map();
		// Checks that each marker became a live source; otherwise the pass would be timed with
		// fewer than 64.
		for (int16_t i = 0; i < SOURCES; ++i)
		{
			const sound_source_data *record = get_sound_source(i);
			if (!record || record->identifier == 0) abort();
		}
		set_global_ambient_sound_index(ambient_sound_tag_to_ambient_sound_index(ambient_tag(0)));
		// Stays NONE until here, so fill_foreground depends on this method having run.
		foreground = sound_tag_to_sound_index(foreground_tag);
	}

	// Keeps a foreground sound on each of channels 0 to 4 (the random
	// sounds may take one for a while); false when one cannot be had.
	bool fill_foreground(void)
	{
		sound_manager_globals *globals = get_sound_manager_globals();
		for (int32_t channel = 0; channel < FOREGROUND_CHANNELS; ++channel)
		{
			if (globals->sound_channels[channel].sound_index != NONE) continue;
			world_location3d &source = foreground_sources[channel];
			source = *bench_listener();
			source.position.x = world_distance(source.position.x + 512 * (channel + 1));
			// The call names no channel, so the loop only starts one sound for each empty channel
			// it finds. The identifiers 1000 to 1004 and the separate positions keep the sounds
			// distinct.
			play_sound_with_flags(foreground, 1000 + channel, &source, 256, 0);
		}
		// Looks again, because a sound just started may have gone to another channel or to none.
		for (int32_t channel = 0; channel < FOREGROUND_CHANNELS; ++channel)
		{
			if (globals->sound_channels[channel].sound_index == NONE) return false;
		}
		return true;
	}

	bench_game_folder game_folder{"vael_sound_bench_"}; // made before the constructor runs
	std::vector<bench_tag> tags;
	int64_t packet_bytes = 0;
	int16_t index = NONE, foreground = NONE;
	world_location3d foreground_sources[FOREGROUND_CHANNELS] = {}; // the playing sounds' sources
	bool map_started = false;
};

sound_folder &folder(void)
{
	// Built on the first call and kept until exit; both benchmarks call this before their timed
	// loop, so the set-up is not measured.
	static sound_folder instance;
	return instance;
}

void first_play_of_ten_stereo_minutes(benchmark::State &state)
{
	sound_folder &data = folder();
	for (auto _ : state)
	{
		// Drops the decoded block, so that each iteration reads and decodes again instead of
		// finding it loaded.
		release_sound_sample_block(data.index);
		if (!preload_sound(data.index)) state.SkipWithError("the sound did not load");
		benchmark::DoNotOptimize(get_sound_permutation_header(data.index, 0)->samples[0]);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * data.packet_bytes);
}
BENCHMARK(first_play_of_ten_stereo_minutes)->Unit(benchmark::kMillisecond);

void manager_pass_with_8_busy_channels_and_64_sources(benchmark::State &state)
{
	sound_folder &data = folder();
	data.start_map_with_sources();
	const sound_manager_globals *globals = get_sound_manager_globals();
	auto pass = [&] {
		// Game time has to advance with each update, so that the manager sees one tick pass per
		// call.
		game->local_time.fetch_add(1);
		sound_manager_update(1);
	};
	// Lets the ambient loops take their channels before anything is timed.
	for (int i = 0; i < 30; ++i) pass();
	int64_t passes = 0;
	for (auto _ : state)
	{
		// True on passes 0, 256, 512 and so on: the channels are checked before the first timed
		// pass, and the cost of stopping the clock is spread thin.
		if (passes++ % 256 == 0)
		{
			state.PauseTiming();
			// The recording back end gathers events, which would otherwise pile up over a long
			// run.
			sound_recording_clear_events();
			bool busy = data.fill_foreground();
			// Covers all the channels, so the ones left to the ambient loops must be playing too.
			for (const sound_channel_data &channel : globals->sound_channels) busy = busy && channel.sound_index != NONE;
			if (!busy)
			{
				state.SkipWithError("a channel is idle");
				break;
			}
			state.ResumeTiming();
		}
		pass();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(manager_pass_with_8_busy_channels_and_64_sources)->Unit(benchmark::kMicrosecond);

} // namespace
