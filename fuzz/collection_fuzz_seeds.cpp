// Writes the collection fuzzer's seeds: small '.256' tags from the collection
// writer, with run-length and plain bitmaps, mirrored and plain sequences, a
// hue change, a shadow map and a remapping table (a blend table takes 64 KB,
// too large for a seed that mutations stay fast on).
//
//   collection_fuzz_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collection_builder.h"
#include "collection_references.h"
#include "shading_tables.h"

namespace {

bitmap_data *plain_bitmap(int16_t width, int16_t height, int seed)
{
	bitmap_data *bitmap = new_bitmap(width, height, 0, _8bit_encoding, 0);
	for (int16_t y = 0; y < height; ++y)
		for (int16_t x = 0; x < width; ++x) bitmap->row_addresses[y][x] = uint8_t((x * 3 + y * 5 + seed) % 7);
	return bitmap;
}

// One opaque span a row, in native order as the reader leaves it.
bitmap_data *run_length_bitmap(int16_t width, int16_t height)
{
	const int16_t bytes_per_row = int16_t(8 + width + 2);
	bitmap_data *bitmap = new_bitmap(width, height, bytes_per_row, _8bit_encoding, _1bit_transparency_encoded_flag | _word_aligned_encoding_flag);
	uint8_t *p = bitmap->row_addresses[0];
	for (int16_t y = 0; y < height; ++y)
	{
		const int16_t start = int16_t(y % 3), end = int16_t(width - (y % 2));
		const int16_t header[4] = {1, int16_t(end - start), start, end};
		std::memcpy(p, header, sizeof(header));
		for (int16_t x = start; x < end; ++x) p[8 + (x - start)] = uint8_t(1 + (x + y) % 5);
		p += (8 + (end - start) + 1) & ~1;
	}
	precalculate_bitmap_row_addresses_bounded(bitmap, size_t(bytes_per_row) * size_t(height));
	return bitmap;
}

collection_builder_sequence sequence(const char *name, int16_t views, int16_t frames, bool mirroring, int16_t first_instance, int16_t instance_count)
{
	collection_builder_sequence result{}; // zeroed: the writer stores every field of the record
	result.name = name;
	result.data.flags = _sequence_has_frame_data_flag | (mirroring ? uint32_t(_sequence_uses_mirroring_flag) : 0u);
	result.data.pixels_to_world = 1 << 16;
	result.data.number_of_views = views;
	result.data.frames_per_view = frames;
	result.data.ticks_per_frame = 2;
	result.data.radius = 4 << 16;
	result.data.height0 = 9 << 16;
	for (tag &sound : result.data.sound_tags) sound = NONE_TAG;
	result.frames.resize(size_t(frames));
	for (sequence_frame_data &frame : result.frames) frame.shadow_map_index = NONE;
	for (int32_t i = 0; i < frames * views; ++i) result.instances.push_back(int16_t(first_instance + i % instance_count));
	return result;
}

// `tail`: bytes after the collection; the fuzzer reads the last 384 as a
// 'core' reference over it.
bool write_seed(const std::string &folder, const char *name, const collection_builder &builder, const std::vector<uint8_t> &tail = {})
{
	std::vector<uint8_t> data;
	std::string error;
	if (!collection_builder_write(builder, data, error))
	{
		fprintf(stderr, "collection_fuzz_seeds: %s: %s\n", name, error.c_str());
		return false;
	}
	data.insert(data.end(), tail.begin(), tail.end());
	FILE *stream = fopen((folder + "/" + name).c_str(), "wb");
	if (!stream) return false;
	bool written = fwrite(data.data(), 1, data.size(), stream) == data.size();
	return fclose(stream) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) return fprintf(stderr, "usage: collection_fuzz_seeds FOLDER\n"), 1;
	const std::string folder = argv[1];

	bitmap_data *bitmaps[3] = {plain_bitmap(6, 8, 0), run_length_bitmap(7, 9), plain_bitmap(3, 2, 4)};
	collection_builder builder;
	builder.user_data_flags = _collection_can_be_used_for_monsters_flag;
	builder.colors.color_count = 7;
	const uint16_t levels[7][3] = {{0, 0, 0}, {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {0, 0, 30000}, {40000, 40000, 40000}, {60000, 50000, 10000}};
	for (int i = 0; i < 7; ++i) builder.colors.colors[i] = {levels[i][0], levels[i][1], levels[i][2], 0};
	hue_change team{};
	std::strcpy(team.name, "team");
	team.hue0 = 38000, team.hue1 = 48000, team.median_hue = 43690, team.minimum_saturation = 10000, team.flags = _hue_change_primary_flag;
	update_colors_effected_by_hue_change(&builder.colors, &team);
	builder.hue_changes.push_back(team);
	builder.bitmaps = {{"plain", bitmaps[0]}, {"sprite", bitmaps[1]}, {"small", bitmaps[2]}};
	for (int16_t i = 0; i < 3; ++i)
	{
		bitmap_instance_data instance{};
		instance.bitmap_index = i;
		instance.highres_bitmap_index = NONE;
		instance.registration_point = {2, 5};
		instance.key_point = {1, 1};
		instance.maximum_light_intensity = 0xffff;
		builder.instances.push_back(instance);
	}
	// Mirrored views need slots of their own.
	for (int i = 0; i < 6; ++i)
	{
		bitmap_instance_data slot{};
		slot.bitmap_index = NONE;
		slot.highres_bitmap_index = NONE;
		builder.instances.push_back(slot);
	}
	collection_builder_sequence walking = sequence("walking", 8, 2, true, 0, 3);
	for (int16_t f = 0; f < 2; ++f)
		for (int16_t v = 5; v < 8; ++v) walking.instances[size_t(f * 8 + v)] = int16_t(3 + f * 3 + (v - 5));
	builder.sequences = {walking, sequence("idle", 1, 1, false, 0, 1), sequence("turning", 3, 3, false, 1, 2)};
	shadow_map_data shadow{};
	shadow.bitmap_index = 2;
	builder.shadow_maps.push_back(shadow);

	bool ok = write_seed(folder, "seed0", builder);
	// With a reference of two team colourings and a tint.
	collection_reference reference{};
	reference.number_of_permutations = 2;
	reference.tint_fraction = 96;
	reference.tint_color = {0x8000, 0x2000, 0x2000, 0};
	reference.colors[0][0] = {0xe000, 0x1000, 0x1000, 0};
	reference.colors[1][0] = {0x1000, 0xc000, 0x3000, _color_reversed_flag};
	ok = ok && write_seed(folder, "seed4", builder, collection_reference_write(reference));
	builder.remapping_table.assign(256, 1);
	ok = ok && write_seed(folder, "seed1", builder);
	collection_builder small;
	small.colors.color_count = 2;
	small.colors.colors[1] = {65535, 65535, 65535, 0};
	small.bitmaps = {{"only", bitmaps[2]}};
	small.instances = {builder.instances[2]};
	small.instances[0].bitmap_index = 0;
	small.sequences = {sequence("still", 1, 1, false, 0, 1)};
	ok = ok && write_seed(folder, "seed2", small);

	// A sprite stream: a few bytes however wide, which nothing may read as rows.
	bitmap_data *stream = new_bitmap(64, 4, 64, _r8g8b8a5h3_sprite_rle_bitmap_encoding, 0);
	ok = ok && stream;
	if (stream)
	{
		stream->row_addresses[0][0] = 255; // 255 transparent pixels,
		stream->row_addresses[0][1] = 0; // one more and no further ones
		stream->row_addresses[0][2] = 0;
		small.bitmaps = {{"stream", stream}};
		ok = ok && write_seed(folder, "seed3", small);
		dispose_pointer(stream);
	}
	for (bitmap_data *bitmap : bitmaps) dispose_pointer(bitmap);
	return ok ? 0 : 1;
}
