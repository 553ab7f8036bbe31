// Collections at the size of a large unit: a collection of 500 frame
// pictures (100 walking frames in eight views, five of them drawn, the
// other three mirrored; 48 x 56 run-length sprites) loaded through the
// tag-file system as at a map start, alone and with the shading tables a
// reference of five colourings builds, at 16 and 32 bits.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "bench_game_folder.h"
#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "errors.h"
#include "files.h"
#include "shading_tables.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

// Both the collection and its reference are stored under this subgroup tag; their group tags tell
// them apart.
constexpr tag bench_tag = make_tag("benc");
constexpr int16_t FRAMES = 100, VIEWS = 8, DRAWN_VIEWS = 5;
constexpr int16_t WIDTH = 48, HEIGHT = 56;

// A figure-like sprite: each row one or two opaque spans of varying colours.
bitmap_data *bench_sprite(int seed)
{
	// The widest row takes 12 bytes of header and spans plus 32 pixels, 44 in all, so 62 bytes a
	// row leave room to spare.
	const int16_t bytes_per_row = int16_t(12 + WIDTH + 2);
	bitmap_data *bitmap = new_bitmap(WIDTH, HEIGHT, bytes_per_row, _8bit_encoding, _1bit_transparency_encoded_flag | _word_aligned_encoding_flag);
	if (!bitmap) abort();
	uint8_t *p = bitmap->row_addresses[0];
	for (int16_t y = 0; y < HEIGHT; ++y)
	{
		// half runs from 4 to 17, so both spans stay inside the 48 columns and neither is ever
		// empty.
		const int16_t half = int16_t(4 + (y * 7 + seed) % 14);
		// Start and end columns, the end not included. With half = 4 they are 20 to 23 and 25 to
		// 28: three pixels each, with columns 23 and 24 left transparent.
		const int16_t spans[4] = {int16_t(WIDTH / 2 - half), int16_t(WIDTH / 2 - 1), int16_t(WIDTH / 2 + 1), int16_t(WIDTH / 2 + half)};
		// The span count, then the pixels of both spans together; the pixel loop and the step to
		// the next row both rely on this sum.
		const int16_t header[2] = {2, int16_t(spans[1] - spans[0] + spans[3] - spans[2])};
		std::memcpy(p, header, 4);
		std::memcpy(p + 4, spans, 8);
		uint8_t *pixels = p + 12;
		// Values stay within 1 to 40, the entries that bench_collection fills in the colour table.
		for (int16_t i = 0; i < header[1]; ++i) pixels[i] = uint8_t(1 + (i + y + seed) % 40);
		// Rows are packed one after another at their own length, rounded up to an even size to
		// keep the promise of the word-aligned flag.
		p += (12 + header[1] + 1) & ~1;
	}
	// As the rows differ in length, their addresses cannot come from bytes_per_row and must be
	// found from the finished data. This has to follow the loop.
	if (!precalculate_bitmap_row_addresses_bounded(bitmap, size_t(bytes_per_row) * HEIGHT)) abort();
	return bitmap;
}

std::vector<uint8_t> bench_collection(void)
{
	collection_builder builder;
	builder.user_data_flags = _collection_can_be_used_for_monsters_flag;
	builder.colors.color_count = 41;
	for (int i = 1; i <= 40; ++i)
	{
		// Ten hues in four shades; the blues are the team's.
		const uint16_t level = uint16_t(65535 * (4 - i % 4) / 4);
		const int hue = i / 4;
		// Entry 5, for example, has hue 1 and level 49151, which gives red 49151, green 49151 and
		// blue 12287.
		builder.colors.colors[i] = {uint16_t(hue < 4 ? level : level / 3), uint16_t(hue % 3 == 1 ? level : level / 2), uint16_t(hue >= 7 ? level : level / 4), 0};
	}
	hue_change team{};
	std::strcpy(team.name, "team");
	team.hue0 = 36000, team.hue1 = 47000, team.median_hue = 40960, team.minimum_saturation = 20000, team.flags = _hue_change_primary_flag;
	// This gets the team record by pointer, so it runs before push_back copies the record; later
	// changes to team would not reach the builder.
	update_colors_effected_by_hue_change(&builder.colors, &team);
	builder.hue_changes.push_back(team);

	// Holds the same pointers as builder.bitmaps, so that the sprites can be freed once the
	// collection is written.
	std::vector<bitmap_data *> sprites;
	collection_builder_sequence walking{};
	walking.name = "walking";
	walking.data.flags = _sequence_has_frame_data_flag | _sequence_uses_mirroring_flag;
	walking.data.pixels_to_world = 26214; // 0.4
	walking.data.number_of_views = VIEWS;
	walking.data.frames_per_view = FRAMES;
	walking.data.ticks_per_frame = 2;
	walking.data.radius = 8 << 16;
	walking.data.height0 = 46 << 16;
	for (tag &sound : walking.data.sound_tags) sound = NONE_TAG;
	walking.frames.resize(FRAMES);
	for (int16_t f = 0; f < FRAMES; ++f)
	{
		walking.frames[size_t(f)].shadow_map_index = NONE;
		for (int16_t v = 0; v < VIEWS; ++v)
		{
			bitmap_instance_data instance{};
			instance.highres_bitmap_index = NONE;
			instance.maximum_light_intensity = 0xffff;
			// Views 5 to 7 keep NONE. The zero left by the initialiser would name the first sprite
			// instead.
			instance.bitmap_index = NONE;
			if (v < DRAWN_VIEWS)
			{
				// Taken before the push, so it is the position the sprite is about to get in both
				// lists, which must grow together. Frame 2, view 3 gets 2 * 5 + 3 = 13.
				instance.bitmap_index = int16_t(sprites.size());
				instance.registration_point = {WIDTH / 2, HEIGHT - 4};
				instance.key_point = {WIDTH / 2, HEIGHT / 2};
				sprites.push_back(bench_sprite(f * VIEWS + v));
				builder.bitmaps.push_back({"frame " + std::to_string(f) + " view " + std::to_string(v), sprites.back()});
			}
			// Instances are counted for all eight views, drawn or not, so frame 2, view 3 is
			// instance 2 * 8 + 3 = 19.
			walking.instances.push_back(int16_t(builder.instances.size()));
			builder.instances.push_back(instance);
		}
	}
	builder.sequences.push_back(walking);

	std::vector<uint8_t> data;
	std::string error;
	if (!collection_builder_write(builder, data, error)) abort();
	// The builder's bitmaps point at these sprites, so they may go only after the write.
	for (bitmap_data *sprite : sprites) dispose_pointer(sprite);
	return data;
}

std::vector<uint8_t> bench_reference(void)
{
	collection_reference reference{};
	reference.collection_tag = bench_tag;
	reference.number_of_permutations = MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE;
	// A different colour for each permutation: p = 2 gives 26000, 39535, 20000. From p = 6 on,
	// 13000 * p would no longer fit in 16 bits.
	for (int p = 0; p < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE; ++p)
		reference.colors[p][0] = {uint16_t(13000 * p), uint16_t(65535 - 13000 * p), 20000, 0};
	return collection_reference_write(reference);
}

struct bench_tags
{
	std::vector<uint8_t> collection, reference;
};

// At namespace scope because the callbacks in write_file capture nothing. It must be filled before
// the first file is written, as the headers take their sizes from it.
bench_tags bench_data;

bool write_file(const char *name, bool with_tags)
{
	monolithic_file_tag_source source = {};
	// Tag 0 is the collection and tag 1 its reference; read_data uses the same numbering.
	source.get_header = [](void *, int32_t n, tag_header *header) {
		*header = {};
		header->group_tag = n == 0 ? make_tag(".256") : make_tag("core");
		header->subgroup_tag = bench_tag;
		strlcpy(header->name, n == 0 ? "bench collection" : "bench reference", sizeof(header->name));
		header->size = int32_t(n == 0 ? bench_data.collection.size() : bench_data.reference.size());
		header->version = int16_t(n == 0 ? int(COLLECTION_VERSION_NUMBER) : int(COLLECTION_REFERENCE_VERSION_NUMBER));
		header->owner_index = NONE;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::vector<uint8_t> &data = n == 0 ? bench_data.collection : bench_data.reference;
		// Negative values are refused first, so the casts and the sum in size_t cannot wrap round
		// to a small number.
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		std::memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	// With a count of 0 the file holds no tags, which is how the other foundation files are made.
	return bench_write_foundation_file(name, source, with_tags ? 2 : 0);
}

// A game folder in a temporary directory, made once; the first foundation
// file holds the collection and its reference.
struct bench_folder
{
	bench_folder()
	{
		initialize_system_info();
		initialize_error_state("collections bench");
		bench_data.collection = bench_collection();
		bench_data.reference = bench_reference();
		bool written = write_file(foundation_tag_file_names[0], true);
		// After one failure the remaining files are skipped, and the check below aborts.
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && write_file(foundation_tag_file_names[i], false);
		if (!written || !tag_files_initialize()) abort();
		reset_shading_table_permutation_data();
		initialize_shapes();
	}

	bench_game_folder game_folder{"vael_collections_bench_"}; // made before the constructor runs
};

bench_folder &folder(void)
{
	// Built on the first call. The benchmarks call folder() before their loops, which keeps the
	// setup out of the timings.
	static bench_folder instance;
	return instance;
}

int16_t bench_bit_depth = 16;
int16_t bench_screen_bit_depth(void) { return bench_bit_depth; }
int16_t bench_screen_encoding(void) { return bench_bit_depth == 16 ? _16bit_565_encoding : _32bit_encoding; }

void set_bit_depth(int16_t depth)
{
	// Both depths share one folder, so each run sets its own before it loads anything; otherwise
	// the depth of the run before would remain.
	bench_bit_depth = depth;
	shapes_hooks hooks{};
	hooks.active_screen_bit_depth = bench_screen_bit_depth;
	hooks.active_screen_encoding = bench_screen_encoding;
	shapes_set_hooks(&hooks);
}

// One map start and end around the work; false when the collection did not load.
template <typename work>
bool one_map(work &&body)
{
	// Nothing has been loaded at this point, so a failed open returns without the clean-up below.
	if (!tag_files_open(true, nullptr, 0, NONE)) return false;
	initialize_shapes_for_new_map();
	const int16_t collection = get_collection_index(bench_tag);
	// The body runs while the map is loaded, and only if the collection was found. The clean-up
	// follows either way, so the next pass starts afresh.
	const bool loaded = collection != NONE && body(collection);
	dispose_shapes_from_old_map();
	tag_files_close();
	return loaded;
}

void load_500_frame_collection(benchmark::State &state)
{
	folder();
	set_bit_depth(int16_t(state.range(0)));
	for (auto _ : state)
	{
		if (!one_map([](int16_t collection) { return get_collection_bitmap_count(collection) == FRAMES * DRAWN_VIEWS; }))
			state.SkipWithError("the collection did not load");
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES * DRAWN_VIEWS);
}
BENCHMARK(load_500_frame_collection)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The shared table, then the reference's five recoloured tinting tables.
void load_500_frame_collection_and_shading_tables(benchmark::State &state)
{
	folder();
	set_bit_depth(int16_t(state.range(0)));
	for (auto _ : state)
	{
		bool built = one_map([](int16_t collection) {
			if (!get_shading_table(collection, 0, _shading_table_normal)) return false;
			const int16_t reference = get_collection_reference_index(bench_tag);
			// Index 4 is the last of the five colourings, counted from 0.
			return reference != NONE && get_collection_reference(reference)->color_table_indexes[4] != NONE;
		});
		if (!built) state.SkipWithError("the shading tables were not built");
	}
	// The same item count as the plain load, so the gap between the two results is the cost of the
	// tables.
	state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES * DRAWN_VIEWS);
}
BENCHMARK(load_500_frame_collection_and_shading_tables)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace
