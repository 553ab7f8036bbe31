// collections: loading, checking and preparing '.256' sprite sets.
#include "collections.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "collection_references.h"
#include "color_tables.h"
#include "definitions.h"
#include "errors.h"
#include "files.h"
#include "hardware_hooks.h"
#include "shading_tables.h"
#include "tag_files.h"
#include "world_math.h"

// ---------------------------------------------------------------- stored layouts

extern constexpr byte_swap_code collection_header_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // flags, user_data_flags
	56, // unused1
	_begin_bs_array, 8, _4byte, _4byte, _4byte, _4byte, _end_bs_array, // the eight tables
	_4byte, _4byte, // shading_table_count, shading_table_pointers
	48, // unused3
	_4byte, _4byte, _4byte, _4byte, // data_offset, data_size, data_delta, data
	40, EXTRACTOR_DATA_SIZE,
	_end_bs_array};
// The entries of each list add up to the size of one stored record: _2byte and _4byte are fields
// to convert, and a plain number is a run of bytes passed over unconverted. A field added to a
// record without its entry here stops the build at this line.
static_assert(byte_swap_description_size(collection_header_byte_swap_codes) == COLLECTION_HEADER_SIZE);

// The name and the colors_effected bits are byte data with no byte order, so they stand in the
// list as plain lengths; the 16-bit fields around them are converted.
extern constexpr byte_swap_code hue_change_byte_swap_codes[] = {
	_begin_bs_array, 1,
	SHAPE_NAME_LENGTH + 1,
	_2byte, _2byte, // hue0, hue1
	32, // colors_effected
	_2byte, _2byte, _2byte, // minimum_saturation, median_hue, flags
	_2byte, _2byte, _2byte, // unused
	EXTRACTOR_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(hue_change_byte_swap_codes) == HUE_CHANGE_SIZE);

// decode_collection uses the converted offset and size to find each bitmap inside the data block.
// The fields after them must still be listed at their right widths, because records lie end to end
// and one wrong width would shift every later record.
extern constexpr byte_swap_code bitmap_reference_byte_swap_codes[] = {
	_begin_bs_array, 1,
	SHAPE_NAME_LENGTH + 1,
	_4byte, _4byte, _4byte, // offset, size, bitmap
	_2byte, _2byte, // width, height
	_begin_bs_array, 6, _2byte, _end_bs_array, // shaded_hardware_addresses
	_2byte, _2byte, // dirty, disk_cache_index
	_4byte, _4byte, _4byte, // base_address, hardware_format, hardware_address
	_2byte, _2byte, // hardware_texture_cache_index, pad
	EXTRACTOR_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(bitmap_reference_byte_swap_codes) == BITMAP_REFERENCE_SIZE);

// The two bitmap indexes are converted here and then range-checked in decode_collection. The
// stored world bounds are converted too, but build_redundant_collection_data works them out again
// for an instance that a frame shows and that has a bitmap.
extern constexpr byte_swap_code bitmap_instance_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, // flags
	_2byte, _2byte, _2byte, // light intensities, transparency
	2, // lowres_bitmap_index: run time, not converted
	_2byte, _2byte, // registration_point
	_2byte, _2byte, _2byte, _2byte, // world bounds
	_2byte, _2byte, // key_point
	_2byte, _2byte, // bitmap_index, highres_bitmap_index
	_4byte, // highres_pixels_to_world
	_2byte, _2byte, // highres_registration_point
	8, // unused2
	EXTRACTOR_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(bitmap_instance_byte_swap_codes) == BITMAP_INSTANCE_SIZE);

extern constexpr byte_swap_code sequence_reference_byte_swap_codes[] = {
	_begin_bs_array, 1,
	SHAPE_NAME_LENGTH + 1,
	_4byte, _4byte, _4byte, // offset, size, sequence
	36, // unused
	EXTRACTOR_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(sequence_reference_byte_swap_codes) == SEQUENCE_REFERENCE_SIZE);

extern constexpr byte_swap_code shadow_map_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, _4byte, // flags, registration_point
	_2byte, _2byte, // bitmap_index, unused
	EXTRACTOR_DATA_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(shadow_map_byte_swap_codes) == SHADOW_MAP_SIZE);

// This covers only the fixed head of a sequence. Its frames follow directly at SEQUENCE_DATA_SIZE,
// and decode_collection converts those one by one because their length depends on the number of
// views.
extern constexpr byte_swap_code sequence_data_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // flags, pixels_to_world
	_2byte, _2byte, _2byte, _2byte, _2byte, // views, frames, ticks, key frame, loop frame
	_2byte, _2byte, _2byte, // sound_indexes
	_4byte, _4byte, _4byte, // sound_tags
	_2byte, _2byte, // transfer_mode, transfer_period
	_4byte, _4byte, _4byte, // radius, height0, height1
	_2byte, _2byte, _2byte, // world sizes
	_2byte, _2byte, _2byte, // unused
	_end_bs_array};
static_assert(byte_swap_description_size(sequence_data_byte_swap_codes) == SEQUENCE_DATA_SIZE);

// Twenty-three 16-bit fields, 46 bytes in all. In the block each frame record is followed by one
// 16-bit instance index per view; those are not part of this list and are loaded separately.
extern constexpr byte_swap_code sequence_frame_data_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_2byte, // shadow_map_index
	_2byte, _2byte, _2byte, // key_point
	_begin_bs_array, 19, _2byte, _end_bs_array, // unused
	_end_bs_array};
static_assert(byte_swap_description_size(sequence_frame_data_byte_swap_codes) == SEQUENCE_FRAME_DATA_SIZE);

// ---------------------------------------------------------------- module state

namespace {

// Bytes a resize leaves unset: a collection's data block (a landscape's is
// some 9 MB) is read over whole at once, so zero-filling it first would
// only write it twice; a failed read empties it.
template <typename type>
struct unfilled_allocator : std::allocator<type>
{
	// vector::resize calls this with no value, and the placement new without parentheses
	// default-initialises the element, which for a byte means leaving it as it is. Adding
	// parentheses would bring the zero fill back.
	template <typename element>
	void construct(element *place) noexcept
	{
		::new (static_cast<void *>(place)) element;
	}
};

// Everything a loaded collection owns, in machine order. The definition's
// side record points at it.
struct collection_runtime
{
	// Bitmaps decoded in place keep their pixels in this buffer, and the blend and remapping
	// tables are served straight from it. It may not be resized or cleared while those bitmaps
	// exist.
	std::vector<uint8_t, unfilled_allocator<uint8_t>> data; // the data block as stored
	color_table colors;
	std::vector<hue_change> hue_changes;
	std::vector<bitmap_reference> bitmap_references;
	// One owned pointer per bitmap reference, in the same order, released by free_runtime with
	// dispose_pointer. Entries start null and are filled as decoding goes on, so a decode that
	// stops midway leaves nulls behind.
	std::vector<bitmap_data *> bitmaps;
	std::vector<bitmap_instance_data> instances;
	std::vector<sequence_reference> sequence_references;
	std::vector<sequence_data> sequences;
	std::vector<std::vector<sequence_frame_data>> frames;
	std::vector<std::vector<int16_t>> frame_instances; // frame f, view v at f x views + v
	std::vector<shadow_map_data> shadow_maps;
	// Offsets into the data block; -1 means the collection has no such table. decode_collection
	// sets them only after it has checked that the table fits in the block.
	int32_t blend_table_offset = -1;
	int32_t remapping_table_offset = -1;
	// The first shading_table_count entries are owned and are disposed of with the runtime. The
	// array and its count are handed out by get_collection_shading_tables, so whoever adds a table
	// has to keep the two in step.
	uint8_t *shading_tables[MAXIMUM_SHADING_TABLES_PER_COLLECTION] = {};
	int32_t shading_table_count = 0;
	// Set as the last act of decode_collection, so it stays false after a failed check.
	// get_collection_index refuses a collection without it.
	bool decoded = false;
	// Tells a rebuild that lowres_bitmap_index already holds the stored bitmap index. Copying it
	// again could save a high-resolution index as the low-resolution one.
	bool prepared_once = false;
};

// The definitions code keeps one of these per collection as raw bytes. Holding a bare pointer lets
// the runtime, with its vectors, be created by ensure_runtime and deleted by free_runtime.
struct collection_side
{
	collection_runtime *runtime;
};

// These defaults describe a software renderer at 16 bits with no high-resolution sprites, no
// sounds and no map lighting, so shapes code can run before any hook is set.
int16_t default_rasterizer_code(void) { return _rasterizer_code_software; }
int16_t default_bit_depth(void) { return 16; }
int16_t default_encoding(void) { return _16bit_565_encoding; }
bool default_false(void) { return false; }
void default_nothing(void) {}
int16_t default_sound_definition_index(tag) { return NONE; }
void default_map_lighting(int16_t *dark_fraction, rgb_color *dark_color, int32_t *transition_point, int16_t *light_fraction,
	rgb_color *light_color)
{
	*dark_fraction = 0;
	*dark_color = rgb_color{};
	*transition_point = 0;
	*light_fraction = 0;
	*light_color = rgb_color{};
}
int16_t default_game_play_version(void) { return DEFAULT_GAME_PLAY_VERSION; }

// Initialised by position, so the entries must keep the field order of shapes_hooks. The two
// neighbouring default_false entries have the same type, and the compiler would not notice if such
// fields changed places.
constexpr shapes_hooks default_shapes_hooks = {default_rasterizer_code, default_bit_depth, default_encoding, default_false, default_false,
	default_nothing, default_sound_definition_index, default_map_lighting, default_game_play_version};

// Allocated as zeroed memory by initialize_shapes and not constructed, so zero, false and null
// have to be valid starting values for each member. A member that needs a constructor cannot be
// added here.
struct shapes_globals_data
{
	shapes_shading_state shading;
	// One block of 2 x TRANSPARENCY_TABLE_SIZE bytes. It stays null when the allocation fails, and
	// get_transparency_table then answers null.
	uint8_t *transparency_tables; // both modes, normal first
	bool initialized; // a map's collections are set up
	// Change this through set_highres_active: the bitmap index and world bounds of the prepared
	// instances depend on it and must be rebuilt with it.
	bool highres_active;
	bool highres_preference_cleared;
	shapes_hooks hooks;
	// Each collection's runtime as get_sequence's checked path last found it
	// with every check of its in-place answer holding; good while
	// definitions_drop_count() stays at sequence_drop_count, and emptied for
	// a collection released.
	collection_runtime *sequence_runtimes[MAXIMUM_COLLECTIONS_PER_MAP];
	// The value of definitions_drop_count() for which the kept runtimes hold. Once the two differ,
	// get_sequence ignores the whole array until the checked path has emptied it and taken the new
	// count.
	uint64_t sequence_drop_count;
};

// Null until initialize_shapes succeeds, so functions that can run earlier test it first.
shapes_globals_data *shapes_globals;
// Kept apart from shapes_globals so that hooks can be set before initialize_shapes allocates
// anything.
shapes_hooks shapes_hooks_table = default_shapes_hooks;

definition_globals *collection_definitions(void) { return get_definition_kind(_definition_kind_collection); }

// Null stands both for an index out of range and for a collection that has no runtime, because it
// was not loaded, failed to load or was released. Callers treat these alike and give their own
// empty answer.
collection_runtime *get_runtime(int16_t collection_index)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE || collection_index < 0 || collection_index >= definitions->count) return nullptr;
	// Every sequence and frame lookup of the game comes here: the side record
	// is read in place once the checks of get_definition_side_record hold
	// (which is also asked, for its message, when they do not).
	if (!definitions->definitions || !definitions->side_records || definitions->side_record_size != int32_t(sizeof(collection_side)))
	{
		auto *side = static_cast<collection_side *>(get_definition_side_record(definitions, collection_index));
		return side ? side->runtime : nullptr;
	}
	// The side records lie end to end, so collection 3 is found at 3 x sizeof(collection_side).
	// The size test above is what makes this step land on a record boundary.
	const collection_side *side =
		reinterpret_cast<const collection_side *>(definitions->side_records + size_t(collection_index) * sizeof(collection_side));
	return side->runtime;
}

collection_header *get_header(int16_t collection_index)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE || collection_index < 0 || collection_index >= definitions->count) return nullptr;
	return static_cast<collection_header *>(try_and_get_definition(definitions, collection_index));
}

const char *collection_name(int16_t collection_index)
{
	definition_globals *definitions = collection_definitions();
	return definitions ? get_definition_name(definitions, collection_index) : "<unknown>";
}

// Bitmaps and shading tables are raw pointers and must go before the delete, which frees only the
// vectors and the data block. Null is accepted, so a side record that never got a runtime can be
// released as well.
void free_runtime(collection_runtime *runtime)
{
	if (!runtime) return;
	for (bitmap_data *bitmap : runtime->bitmaps) dispose_pointer(bitmap);
	for (int32_t i = 0; i < runtime->shading_table_count; ++i) dispose_pointer(runtime->shading_tables[i]);
	delete runtime;
}

// Frees what the collection owns but keeps its definition record and index. It is used both for a
// failed load and for tearing down a map, and a second call finds a null runtime and frees nothing
// more.
void release_collection(int16_t collection_index)
{
	definition_globals *definitions = collection_definitions();
	auto *side = static_cast<collection_side *>(get_definition_side_record(definitions, collection_index));
	if (!side) return;
	free_runtime(side->runtime);
	side->runtime = nullptr;
	// get_sequence compares only the drop count before it uses a kept runtime, so the entry has to
	// be emptied here or it would point at freed memory.
	if (shapes_globals && collection_index >= 0 && collection_index < MAXIMUM_COLLECTIONS_PER_MAP)
		shapes_globals->sequence_runtimes[collection_index] = nullptr;
	if (collection_header *header = get_header(collection_index)) header->shading_table_count = 0;
}

void lower_case_name(char *name, size_t size)
{
	// A stored name may fill its field without a terminator. The last byte is forced to zero
	// before strnlwr and the later strcmp calls read it as a string.
	name[size - 1] = 0;
	strnlwr(name, int(size));
}

// A range of the data block, checked in 64-bit arithmetic.
bool block_range_valid(const collection_runtime *runtime, int64_t offset, int64_t size)
{
	// With 32-bit sums an offset of 2147483632 and a size of 32 would wrap to a negative end and
	// pass the test; as 64-bit values they add up to 2147483664 and fail. An empty range exactly
	// at the end of the block is accepted.
	return offset >= 0 && size >= 0 && offset + size <= int64_t(runtime->data.size());
}

// Copies one table out of the block and converts it on the way. A count of zero succeeds with an
// empty vector whatever the offset says; a negative count, a table smaller than its records or a
// range outside the block fails. record_size must equal sizeof(record), since the vector is filled
// with that stride.
template <typename record>
bool decode_records(const collection_runtime *runtime, const collection_table_reference &table, int32_t record_size,
	const byte_swap_code *codes, std::vector<record> &out)
{
	out.clear();
	if (table.count < 0) return false;
	if (table.count == 0) return true;
	int64_t bytes = int64_t(table.count) * record_size;
	// The table may be larger than its records need, and the rest is ignored. Only the bytes about
	// to be read have to lie inside the block.
	if (table.size < bytes || !block_range_valid(runtime, table.offset, bytes)) return false;
	out.resize(size_t(table.count));
	byte_swap_move("collection", out.data(), runtime->data.data() + table.offset, record_size, table.count, codes);
	return true;
}

// Which bitmaps share stored bytes with another bitmap or with a table read
// from the block at run time. Only an unshared bitmap's pixels are used in
// place: a later change to them (a remapping) then reaches nothing else.
std::vector<bool> shared_bitmap_ranges(const collection_header *header, const std::vector<bitmap_reference> &references)
{
	// Half-open: end is the first byte after the range, so two ranges that merely touch do not
	// overlap.
	struct range
	{
		int64_t begin, end;
		int32_t bitmap; // -1: a table
		bool operator<(const range &other) const
		{
			// The grouping below relies on ascending starts. End and bitmap number only settle
			// ties, so that the order is the same each time.
			return begin != other.begin ? begin < other.begin : end != other.end ? end < other.end : bitmap < other.bitmap;
		}
	};
	std::vector<range> ranges;
	for (size_t i = 0; i < references.size(); ++i)
	{
		const int64_t offset = references[i].offset;
		// These sizes have not been checked yet, so a negative one counts as an empty range here.
		// decode_collection rejects it afterwards.
		ranges.push_back({offset, offset + std::max<int64_t>(references[i].size, 0), int32_t(i)});
	}
	if (header->blend_table.count != 0)
	{
		const int64_t offset = header->blend_table.offset;
		// At least BLEND_TABLE_SIZE bytes are counted even if the table states fewer, so a bitmap
		// lying within the first BLEND_TABLE_SIZE bytes is seen as overlapping it.
		ranges.push_back({offset, offset + std::max<int64_t>(header->blend_table.size, BLEND_TABLE_SIZE), -1});
	}
	if (header->remapping_table.count != 0)
	{
		const int64_t offset = header->remapping_table.offset;
		ranges.push_back({offset, offset + std::max<int64_t>(header->remapping_table.size, MAXIMUM_COLORS_PER_TABLE), -1});
	}
	std::sort(ranges.begin(), ranges.end());
	std::vector<bool> shared(references.size(), false);
	// Runs of ranges that overlap one another, in order of their starts.
	size_t first = 0;
	// The end of the current run, which is the largest end seen so far and not that of the last
	// range. With [0,100), [50,80), [90,120) and [120,130), the third range still meets the first
	// because the end stayed at 100 after the second. The first three form a run, and the fourth
	// starts a new one since 120 is not below 120.
	int64_t end = ranges.empty() ? 0 : ranges[0].end;
	// Goes one step past the last range, so that the final run is closed by the same code as the
	// others.
	for (size_t k = 1; k <= ranges.size(); ++k)
	{
		if (k < ranges.size() && ranges[k].begin < end)
		{
			end = std::max(end, ranges[k].end);
			continue;
		}
		// A run of one range overlaps nothing and stays unshared. In a longer run each bitmap is
		// marked, even if it meets the others only through a range between them.
		if (k - first > 1)
			for (size_t n = first; n < k; ++n)
				if (ranges[n].bitmap >= 0) shared[size_t(ranges[n].bitmap)] = true;
		if (k < ranges.size()) first = k, end = ranges[k].end;
	}
	return shared;
}

// Decodes the data block into the runtime record, checking every table,
// offset and index against the block. False leaves an error message pending.
bool decode_collection(int16_t collection_index, collection_header *header, collection_runtime *runtime)
{
	const char *name = collection_name(collection_index);
	// Returns false so that a failed check can report and leave in one statement. The caller
	// releases the runtime, so nothing has to be undone here.
	auto corrupt = [&](const char *what) {
		error_message(_error_data_corrupted, VAEL_HERE, "%s collection is damaged (%s).", name, what);
		return false;
	};

	// The rest of the code takes offsets as counted from the start of the block and keeps a single
	// colour table per collection, so any other layout is refused before anything is read.
	if (header->data_delta != 0 || header->color_tables.count != 1)
	{
		log_message(VAEL_HERE, "vassert: collection %s at %p looks bad", name, static_cast<const void *>(header));
		return corrupt(header->data_delta != 0 ? "data delta" : "colour table count");
	}
	// Only the upper limits are tested here, before memory is set aside for the records. Negative
	// counts are caught by decode_records.
	if (header->bitmap_references.count > MAXIMUM_BITMAPS_PER_COLLECTION)
	{
		error_message(_error_out_of_bounds, VAEL_HERE, "bitmap count (%d) exceeds MAXIMUM_BITMAPS_PER_COLLECTION (%d) for \"%s\" collection",
			header->bitmap_references.count, MAXIMUM_BITMAPS_PER_COLLECTION, name);
		return false;
	}
	if (header->sequence_references.count > MAXIMUM_SEQUENCES_PER_COLLECTION)
	{
		error_message(_error_out_of_bounds, VAEL_HERE,
			"sequence count (%d) exceeds MAXIMUM_SEQUENCES_PER_COLLECTION (%d) for \"%s\" collection", header->sequence_references.count,
			MAXIMUM_SEQUENCES_PER_COLLECTION, name);
		return false;
	}

	// The colour table.
	if (header->color_tables.size < STORED_COLOR_TABLE_SIZE ||
		!block_range_valid(runtime, header->color_tables.offset, STORED_COLOR_TABLE_SIZE))
		return corrupt("colour table");
	// Copied out before it is converted, so the block keeps its stored bytes and the later change
	// to colour 0 touches only this copy.
	std::memcpy(&runtime->colors, runtime->data.data() + header->color_tables.offset, STORED_COLOR_TABLE_SIZE);
	byte_swap_color_table(&runtime->colors);
	if (runtime->colors.color_count < 0 || runtime->colors.color_count > MAXIMUM_COLORS_PER_TABLE) return corrupt("colour count");

	if (header->hue_changes.count > MAXIMUM_HUE_CHANGES_PER_COLLECTION) return corrupt("hue change count");
	if (!decode_records(runtime, header->hue_changes, HUE_CHANGE_SIZE, hue_change_byte_swap_codes, runtime->hue_changes))
		return corrupt("hue changes");
	if (!decode_records(runtime, header->bitmap_references, BITMAP_REFERENCE_SIZE, bitmap_reference_byte_swap_codes,
			runtime->bitmap_references))
		return corrupt("bitmap references");
	if (!decode_records(runtime, header->bitmap_instances, BITMAP_INSTANCE_SIZE, bitmap_instance_byte_swap_codes, runtime->instances))
		return corrupt("bitmap instances");
	if (!decode_records(runtime, header->sequence_references, SEQUENCE_REFERENCE_SIZE, sequence_reference_byte_swap_codes,
			runtime->sequence_references))
		return corrupt("sequence references");
	if (!decode_records(runtime, header->shadow_maps, SHADOW_MAP_SIZE, shadow_map_byte_swap_codes, runtime->shadow_maps))
		return corrupt("shadow maps");

	// Taken from the decoded vectors and not from the header, so the index checks below compare
	// against what is really in memory.
	const int32_t bitmap_count = int32_t(runtime->bitmap_references.size());
	const int32_t instance_count = int32_t(runtime->instances.size());
	const int32_t shadow_map_count = int32_t(runtime->shadow_maps.size());
	// -1 is a legal index meaning no bitmap; anything lower, or at or above the count, is damage.
	auto bitmap_index_valid = [&](int32_t index) { return index >= -1 && index < bitmap_count; };

	// Bitmaps: each stored bitmap lies inside the block and decodes cleanly.
	// One that shares no bytes keeps its pixels in the block (which lives,
	// unmoved, as long as the bitmaps) rather than a copy of them.
	runtime->bitmaps.assign(size_t(bitmap_count), nullptr);
	// Worked out for all bitmaps before the first is decoded, since whether one may stay in place
	// depends on the ranges of all the others.
	const std::vector<bool> shared = shared_bitmap_ranges(header, runtime->bitmap_references);
	for (int32_t i = 0; i < bitmap_count; ++i)
	{
		bitmap_reference &reference = runtime->bitmap_references[size_t(i)];
		lower_case_name(reference.name, sizeof(reference.name));
		// Must come before the pointer below is formed and read. The offset and size are from the
		// tag and may point anywhere.
		if (!block_range_valid(runtime, reference.offset, reference.size)) return corrupt("bitmap placement");
		uint8_t *stored = runtime->data.data() + reference.offset;
		// The header is still in its stored big-endian form here: flags at byte 6, encoding at
		// byte 16. The size test comes first so that these reads stay inside the bitmap's own
		// bytes.
		if (reference.size >= STORED_BITMAP_HEADER_SIZE && (load_be16(stored + 6) & _bitmap_extended_encoding_flag) &&
			!(load_be16(stored + 6) & _1bit_transparency_encoded_flag) &&
			load_be16(stored + 16) == _16bit_555_encoding)
		{
			// Collections hold no 555 pixels: an unencoded bitmap marked so is
			// a sprite stream. It is read as one, with the stream's pixel size
			// (none), so that nothing steps through it as 16-bit rows.
			store_be16(stored + 8, 0); // logical_bit_depth
			// Written in stored byte order because the decoder reads the header right after this.
			// The change is made to the loaded block only, not to the tag file.
			store_be16(stored + 14, 0); // pixel_upshift
			store_be16(stored + 16, uint16_t(_r8g8b8a5h3_sprite_rle_bitmap_encoding));
		}
		// A shared bitmap gets its own copy of the pixels, and an unshared one points into the
		// block. Either way the result is a separate bitmap_data that the runtime owns.
		bitmap_data *bitmap = shared[size_t(i)] ? stored_bitmap_decode(stored, size_t(reference.size))
											   : stored_bitmap_decode_in_place(stored, size_t(reference.size));
		if (!bitmap) return corrupt("bitmap");
		runtime->bitmaps[size_t(i)] = bitmap;
	}

	for (const bitmap_instance_data &instance : runtime->instances)
	{
		// Checked once at load, so later code has to deal only with -1 or an index that exists.
		if (!bitmap_index_valid(instance.bitmap_index) || !bitmap_index_valid(instance.highres_bitmap_index))
			return corrupt("bitmap instance");
	}
	for (const shadow_map_data &shadow : runtime->shadow_maps)
	{
		if (!bitmap_index_valid(shadow.bitmap_index)) return corrupt("shadow map");
	}

	// Sequences and their frames.
	const size_t sequence_count = runtime->sequence_references.size();
	// The three vectors run parallel to the sequence references: entry s of each belongs to
	// sequence s. They are replaced whole, so no old frames are left over.
	runtime->sequences.assign(sequence_count, sequence_data{});
	runtime->frames.assign(sequence_count, {});
	runtime->frame_instances.assign(sequence_count, {});
	for (size_t s = 0; s < sequence_count; ++s)
	{
		sequence_reference &reference = runtime->sequence_references[s];
		lower_case_name(reference.name, sizeof(reference.name));
		if (reference.size < SEQUENCE_DATA_SIZE || !block_range_valid(runtime, reference.offset, reference.size))
			return corrupt("sequence placement");
		const uint8_t *base = runtime->data.data() + reference.offset;
		sequence_data &sequence = runtime->sequences[s];
		byte_swap_move("sequence", &sequence, base, SEQUENCE_DATA_SIZE, 1, sequence_data_byte_swap_codes);
		// Both counts are multiplied and cast to size_t below, where a negative value would turn
		// into a huge size.
		if (sequence.number_of_views < 0 || sequence.frames_per_view < 0) return corrupt("sequence counts");
		// A stored frame is its fixed record plus two bytes per view. With 8 views that is 46 + 16
		// = 62 bytes, so 4 frames take 248 bytes after the sequence head.
		const int64_t frame_size = SEQUENCE_FRAME_DATA_SIZE + 2 * int64_t(sequence.number_of_views);
		// Done in 64 bits, and before the vectors are sized, so damaged counts can neither wrap
		// past the test nor cause a large allocation. Spare bytes after the last frame are
		// allowed.
		if (SEQUENCE_DATA_SIZE + frame_size * sequence.frames_per_view > reference.size) return corrupt("sequence frames");

		std::vector<sequence_frame_data> &frames = runtime->frames[s];
		std::vector<int16_t> &views = runtime->frame_instances[s];
		frames.resize(size_t(sequence.frames_per_view));
		views.resize(size_t(sequence.frames_per_view) * size_t(sequence.number_of_views));
		for (int32_t f = 0; f < sequence.frames_per_view; ++f)
		{
			const uint8_t *frame = base + SEQUENCE_DATA_SIZE + frame_size * f;
			byte_swap_move("frame", &frames[size_t(f)], frame, SEQUENCE_FRAME_DATA_SIZE, 1, sequence_frame_data_byte_swap_codes);
			int16_t shadow = frames[size_t(f)].shadow_map_index;
			// -1 marks a frame without a shadow map.
			if (shadow < -1 || shadow >= shadow_map_count) return corrupt("frame shadow map");
			for (int32_t v = 0; v < sequence.number_of_views; ++v)
			{
				// The instance indexes follow the frame record, one per view, at addresses worked
				// out by hand because the view count varies.
				int16_t instance = int16_t(load_be16(frame + SEQUENCE_FRAME_DATA_SIZE + 2 * v));
				if (instance < -1 || instance >= instance_count) return corrupt("frame bitmap instance");
				// Frames are laid end to end with their views together: with 8 views, view 3 of
				// frame 2 is entry 2 x 8 + 3 = 19. Readers of this vector must use the same
				// formula with the same view count.
				views[size_t(f) * size_t(sequence.number_of_views) + size_t(v)] = instance;
			}
		}
	}

	// Blend and remapping tables: only placed, their bytes are used as stored.
	runtime->blend_table_offset = -1;
	runtime->remapping_table_offset = -1;
	if (header->blend_table.count != 0)
	{
		// The table is always read as BLEND_TABLE_SIZE bytes, so that much must be both declared
		// and present. The remapping table below is checked over its whole declared size instead.
		if (header->blend_table.size < BLEND_TABLE_SIZE || !block_range_valid(runtime, header->blend_table.offset, BLEND_TABLE_SIZE))
			return corrupt("blend table");
		runtime->blend_table_offset = header->blend_table.offset;
	}
	if (header->remapping_table.count != 0)
	{
		if (header->remapping_table.size < MAXIMUM_COLORS_PER_TABLE ||
			!block_range_valid(runtime, header->remapping_table.offset, header->remapping_table.size))
			return corrupt("remapping table");
		runtime->remapping_table_offset = header->remapping_table.offset;
	}

	// Reached only when no check failed, so a runtime with this flag has indexes and offsets that
	// later code can follow.
	runtime->decoded = true;
	return true;
}

// Reads the whole block in one go and leaves its contents unchecked; decode_collection does that.
// On failure an error message is pending and false is returned.
bool read_collection_data(int32_t tag_index, const collection_header *header, collection_runtime *runtime, bool read_ahead,
	const char *name)
{
	// The sum is made in 64 bits, and the block must end within the data the tag file really has,
	// so a damaged size is refused before the allocation.
	if (header->data_size < 0 || header->data_offset < 0 ||
		int64_t(header->data_offset) + header->data_size > int64_t(tag_file_get_header_data_size(tag_index)))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "%s collection is damaged (data block).", name);
		return false;
	}
	try
	{
		// Emptied first so that a resize which has to move to new memory has no old bytes to carry
		// over.
		runtime->data.clear();
		runtime->data.resize(size_t(header->data_size)); // unset until read, below
	}
	catch (const std::bad_alloc &)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for %s collection.", header->data_size, name);
		return false;
	}
	// The fetch step asks for the read-ahead call and postprocessing for the plain one. Both fill
	// the same buffer.
	bool read = read_ahead ? tag_file_read_ahead(tag_index, header->data_offset, header->data_size, runtime->data.data())
						   : tag_file_read(tag_index, header->data_offset, header->data_size, runtime->data.data());
	if (!read)
	{
		// An empty block is how postprocess_collection_header recognises that the data still has
		// to be read.
		runtime->data.clear();
		error_message(_error_file_system_read, VAEL_HERE, "failed to bootstrap %s collection.", name);
		return false;
	}
	return true;
}

// Creates the runtime on first use and returns the same one afterwards, so a block read by
// fetch_collection is found again by postprocess_collection_header.
collection_runtime *ensure_runtime(definition_globals *definitions, int16_t definition_index)
{
	auto *side = static_cast<collection_side *>(get_definition_side_record(definitions, definition_index));
	if (!side) return nullptr;
	if (!side->runtime) side->runtime = new collection_runtime;
	return side->runtime;
}

// Reads the data block ahead of postprocessing and does nothing else with it. If it fails,
// postprocessing sees an empty block and makes its own attempt.
bool fetch_collection(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition)
{
	collection_runtime *runtime = ensure_runtime(definitions, definition_index);
	if (!runtime) return false;
	return read_collection_data(tag_index, static_cast<collection_header *>(definition), runtime, true,
		get_definition_name(definitions, definition_index));
}

// Brings a header from the tag file to a decoded collection: find or read the block, clear the
// header's run-time fields, then decode. Names of sounds and world sizes are left to
// prepare_collection, which runs at the first lookup.
bool postprocess_collection_header(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition)
{
	auto *header = static_cast<collection_header *>(definition);
	const char *name = get_definition_name(definitions, definition_index);
	collection_runtime *runtime = ensure_runtime(definitions, definition_index);
	if (!runtime) return false;

	// The flag alone is not enough, because the block is emptied when a read fails. Both must hold
	// before the second read is skipped.
	bool fetched = (get_definition_flags(definitions, definition_index) & _definition_fetched_flag) && !runtime->data.empty();
	if (!fetched && !read_collection_data(tag_index, header, runtime, false, name))
	{
		// A failed load must not leave a half-filled runtime behind. With it gone,
		// get_collection_index answers NONE for this collection.
		release_collection(definition_index);
		return false;
	}

	// Values saved in the tag have no meaning in this run. Above all, an initialised flag left set
	// would make prepare_collection return without doing anything.
	header->flags &= ~_collection_header_initialized_flag;
	header->shading_table_count = 0;
	header->shading_table_pointers = 0;
	header->data = 0;
	if (!decode_collection(definition_index, header, runtime))
	{
		release_collection(definition_index);
		return false;
	}
	return true;
}

// Versions 1 and 3 share the present layout and are copied as they are; version 3 is taken only
// for colour maps. Any other version is refused.
bool collection_header_version_convert(definition_globals *, int32_t, int16_t old_version, const void *old_definition, void *definition)
{
	const auto *old_header = static_cast<const collection_header *>(old_definition);
	switch (old_version)
	{
	case 1:
		std::memcpy(definition, old_definition, sizeof(collection_header));
		return true;
	case 3:
		if (!(old_header->user_data_flags & _collection_is_color_map_flag)) return false;
		std::memcpy(definition, old_definition, sizeof(collection_header));
		return true;
	default:
		return false;
	}
}

// The rest of preparing the pointers: names, sounds and colour 0.
void build_collection_pointers(int16_t collection_index, collection_header *header, collection_runtime *runtime)
{
	const char *name = collection_name(collection_index);
	for (size_t s = 0; s < runtime->sequences.size(); ++s)
	{
		sequence_data &sequence = runtime->sequences[s];
		for (int32_t i = 0; i < NUMBER_OF_SEQUENCE_SOUNDS; ++i)
		{
			// Set before the tag is tested, so a sequence without a sound in this place ends up
			// with NONE and not with the stored value.
			sequence.sound_indexes[i] = NONE;
			if (sequence.sound_tags[i] == NONE_TAG) continue;
			int16_t index = shapes_hooks_table.sound_definition_index(sequence.sound_tags[i]);
			if (index == NONE)
			{
				// A missing sound is reported but does not stop the collection: the index stays
				// NONE and the loop goes on.
				error_message(_error_data_missing, VAEL_HERE, "failed to load sequence sound %s:%s:'%s'", name,
					runtime->sequence_references[s].name, tag_to_string(sequence.sound_tags[i]));
			}
			sequence.sound_indexes[i] = index;
		}
	}
	if (!(header->user_data_flags & _collection_is_color_map_flag))
	{
		// Index 0 is the value that mark_bitmap_in_collection takes as the colour key, so its
		// colour is cleared. In a colour map it is an ordinary colour and is kept.
		runtime->colors.colors[0] = rgb_color{0, 0, 0, 0};
	}
}


// Works out what depends on scale and resolution: sequence sizes, the bitmap each instance uses,
// its world bounds and each frame's key point. It runs when a collection is prepared and again
// whenever high resolution is switched, so what it needs from the stored data has to survive a
// run.
void build_redundant_collection_data(collection_header *header, collection_runtime *runtime)
{
	const bool highres = shapes_globals && shapes_globals->highres_active;
	const bool first_preparation = !runtime->prepared_once;
	const int16_t version = shapes_hooks_table.game_play_version();

	// Once per instance: an instance shown by several frames is visited many times.
	if (first_preparation)
		for (bitmap_instance_data &instance : runtime->instances) instance.lowres_bitmap_index = instance.bitmap_index;

	for (size_t s = 0; s < runtime->sequences.size(); ++s)
	{
		sequence_data &sequence = runtime->sequences[s];
		// A mirrored sequence shows different views from different sides, so it cannot also count
		// as having no rotation; mirroring wins.
		if ((sequence.flags & _sequence_uses_mirroring_flag) && (sequence.flags & _sequence_has_no_rotation_flag))
			sequence.flags &= ~_sequence_has_no_rotation_flag;

		const int32_t w = wrap_mul(sequence.pixels_to_world, PIXELS_TO_WORLD_MULTIPLIER);
		// The shift drops the fraction of the 16.16 size before scaling, and the second shift
		// brings the product back to whole world units. With a radius of 20.0 and w at 32768,
		// which is one half, 20 x 32768 >> 16 gives 10.
		sequence.world_radius = int16_t(wrap_mul(sequence.radius >> 16, w) >> 16);
		sequence.world_height0 = int16_t(wrap_mul(sequence.height0 >> 16, w) >> 16);
		sequence.world_height1 = int16_t(wrap_mul(sequence.height1 >> 16, w) >> 16);

		const int16_t views = sequence.number_of_views;
		// Views numbered from here up are not drawn on their own when the sequence uses mirroring;
		// they are flipped copies of a lower view.
		const int16_t displayed = number_of_displayed_views_in_sequence(views);
		const bool mirroring = sequence.flags & _sequence_uses_mirroring_flag;
		std::vector<int16_t> &frame_instances = runtime->frame_instances[s];

		for (int32_t f = 0; f < sequence.frames_per_view; ++f)
		{
			// View 0's horizontal offset, the smallest and largest over all views.
			int32_t first_offset = 0, smallest = 0, largest = 0;
			int32_t vertical_sum = 0;
			for (int16_t v = 0; v < views; ++v)
			{
				int16_t instance_index = frame_instances[size_t(f) * size_t(views) + size_t(v)];
				if (instance_index < 0)
				{
					// A view without an instance counts with an offset of 0.
					smallest = std::min(smallest, 0);
					// Only the spread is affected. The view adds nothing to the vertical sum,
					// though it still counts in the number of views that sum is divided by.
					largest = std::max(largest, 0);
					continue;
				}
				bitmap_instance_data &instance = runtime->instances[size_t(instance_index)];

				const bool mirrored = mirroring && v >= displayed;
				if (mirrored)
				{
					// The view that this one mirrors, in the same frame. When the two use
					// different instances, the whole source record is copied before the flip, so
					// bounds and flags start from the source and not from what was stored for this
					// view.
					int16_t source_index = frame_instances[size_t(f) * size_t(views) + size_t(mirror_sequence_view(views, v))];
					if (source_index >= 0 && source_index != instance_index)
					{
						const bitmap_instance_data &source = runtime->instances[size_t(source_index)];
						instance = source;
					}
					instance.flags ^= _bitmap_instance_mirror_horizontal_flag;
				}

				int32_t rx, ry, d;
				// High resolution needs both the global switch and an instance that has such a
				// bitmap. Within one sequence some instances may therefore use their own scale and
				// others the sequence's.
				if (highres && (instance.flags & _bitmap_instance_highres_flag))
				{
					instance.bitmap_index = instance.highres_bitmap_index;
					rx = instance.highres_registration_point.x;
					ry = instance.highres_registration_point.y;
					d = instance.highres_pixels_to_world;
				}
				else
				{
					// Restores the index saved at the first preparation, which is what makes
					// switching back from high resolution work.
					instance.bitmap_index = instance.lowres_bitmap_index;
					rx = instance.registration_point.x;
					ry = instance.registration_point.y;
					d = w;
				}

				// An instance without a bitmap has no width or height to measure, so its bounds
				// are left as they are.
				if (instance.bitmap_index >= 0 && size_t(instance.bitmap_index) < runtime->bitmaps.size())
				{
					const bitmap_data *bitmap = runtime->bitmaps[size_t(instance.bitmap_index)];
					const int32_t width = bitmap->width, height = bitmap->height;
					if (mirrored)
					{
						// Flipping swaps the distances on either side of the registration point.
						// With width 64, rx 20 and a scale of one half, the plain bounds are -10
						// and 22 and the mirrored ones -22 and 10.
						instance.world_left = int16_t(-(wrap_mul(width - rx, d) >> 16));
						instance.world_right = int16_t(wrap_mul(rx, d) >> 16);
						instance.key_point.x = int16_t(width - instance.key_point.x);
					}
					else
					{
						instance.world_left = int16_t(-(wrap_mul(rx, d) >> 16));
						instance.world_right = int16_t(wrap_mul(width - rx, d) >> 16);
					}
					// Bitmap rows count downwards and world heights upwards, hence the positive
					// top and negative bottom. With height 80, ry 70 and a scale of one half, the
					// top is 35 and the bottom -5.
					instance.world_top = int16_t(wrap_mul(ry, d) >> 16);
					instance.world_bottom = int16_t(-(wrap_mul(height - ry, d) >> 16));
				}
				const int32_t offset = instance.key_point.x - instance.registration_point.x;
				// View 0 replaces the starting zeros, so they do not widen the spread. They stay
				// only when view 0 has no instance.
				if (v == 0) first_offset = smallest = largest = offset;
				smallest = std::min(smallest, offset);
				largest = std::max(largest, offset);
				vertical_sum += instance.key_point.y - instance.registration_point.y;
			}

			// The frame's key point in world units.
			if (views > 0)
			{
				// Treats the key point as circling the object's axis while the views turn. Half
				// the spread of offsets is the radius h, view 0's offset is the side distance b,
				// and the forward distance is the root of h² - b². With offsets from -10 to 10,
				// view 0 at 6 and one world unit per pixel, h is 10, b is 6 and x becomes 8.
				const int32_t b = wrap_mul(first_offset, w) >> 16;
				const int32_t h = ((wrap_mul(largest, w) >> 16) - (wrap_mul(smallest, w) >> 16)) / 2;
				const int64_t square = int64_t(h) * h - int64_t(b) * b;
				sequence_frame_data &frame = runtime->frames[s][size_t(f)];
				// A spread narrower than view 0's offset has no real root: the point stays on the axis.
				frame.key_point.x = int16_t(square > 0 ? isqrt(uint32_t(std::min<int64_t>(square, UINT32_MAX))) : 0);
				frame.key_point.y = int16_t(b);
				// The height is the mean vertical offset over the views, negated because rows
				// count downwards: a sum of -24 over 8 views at one unit per pixel gives 3. Game
				// versions up to 1709 let the 32-bit product wrap, and later ones use 64 bits. The
				// two differ only on overflow, and each version has to keep its own result.
				int32_t z;
				if (version <= 1709)
					z = wrap_neg(wrap_mul(vertical_sum, w) / views) >> 16; // wraps as the 32-bit rule does
				else
					z = int32_t(-(int64_t(vertical_sum) * w / views) >> 16);
				frame.key_point.z = int16_t(z);
			}
		}
	}
	runtime->prepared_once = true;
	(void)header;
}

// Touches only collections that are already prepared. The others take the current resolution from
// shapes_globals when prepare_collection reaches them.
void rebuild_all_collections(void)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE) return;
	for (int16_t i = 0; i < definitions->count; ++i)
	{
		collection_header *header = get_header(i);
		collection_runtime *runtime = get_runtime(i);
		if (header && runtime && (header->flags & _collection_header_initialized_flag)) build_redundant_collection_data(header, runtime);
	}
}

// The new state is stored before the rebuild, because build_redundant_collection_data reads it
// from shapes_globals. When nothing changes the rebuild is skipped.
void set_highres_active(bool on)
{
	if (!shapes_globals) return;
	if (shapes_globals->highres_active == on) return;
	shapes_globals->highres_active = on;
	rebuild_all_collections();
}

bool highres_preference(void)
{
	return shapes_hooks_table.screen_highres_sprites_preference();
}

// Runs once per load, guarded by the initialised flag, which is set last. The same flag later
// tells rebuild_all_collections that this collection has derived data to renew.
void prepare_collection(int16_t collection_index)
{
	collection_header *header = get_header(collection_index);
	collection_runtime *runtime = get_runtime(collection_index);
	if (!header || !runtime || (header->flags & _collection_header_initialized_flag)) return;
	build_collection_pointers(collection_index, header, runtime);
	build_redundant_collection_data(header, runtime);
	header->flags |= _collection_header_initialized_flag;
}

// Gives a bitmap its collection and index, and finds out whether it has transparent pixels by
// looking for a zero byte. This happens when the bitmap is first asked for, so unused bitmaps are
// not scanned.
void mark_bitmap_in_collection(int16_t collection_index, int16_t bitmap_index, bitmap_data *bitmap, bool only_encoding_0)
{
	// Later calls stop here, so the scan is done at most once per bitmap. The first caller's
	// only_encoding_0 therefore decides whether a bitmap with an encoding is scanned at all.
	if (bitmap->flags & _bitmap_in_collection_flag) return;
	bitmap->flags |= _bitmap_in_collection_flag;
	bitmap->collection_index = collection_index;
	bitmap->bitmap_index = bitmap_index;
	// These flags already say how the bitmap shows transparency, so its bytes need no scan.
	if (bitmap->flags & (_bitmap_color_key_transparency_flag | _1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag)) return;
	if (only_encoding_0 && bitmap->encoding != _no_encoding) return;
	// A sprite stream (or a hardware target) has no rows to scan; its bytes may be fewer than its width.
	if (bitmap->logical_bit_depth <= 0) return;
	// Without a row address table only the first entry is valid, and each row is reached by
	// stepping bytes_per_row from it. Otherwise each row has its own address.
	const int16_t rows = (bitmap->flags & _no_row_address_table_flag) ? 1 : bitmap->height;
	for (int16_t r = 0; r < bitmap->height; ++r)
	{
		const uint8_t *row = (bitmap->flags & _no_row_address_table_flag) ? bitmap->row_addresses[0] + int32_t(r) * bitmap->bytes_per_row
																	   : bitmap->row_addresses[r < rows ? r : 0];
		// A negative width would become an enormous length as size_t, so it is raised to zero and
		// the row is passed over. One zero byte anywhere is enough to settle the question.
		if (std::memchr(row, 0, size_t(std::max<int16_t>(bitmap->width, 0))))
		{
			bitmap->flags |= _bitmap_color_key_transparency_flag;
			return;
		}
	}
}

} // namespace

// ---------------------------------------------------------------- hooks

void shapes_set_hooks(const shapes_hooks *hooks)
{
	// Passing null puts all the defaults back.
	if (!hooks)
	{
		shapes_hooks_table = default_shapes_hooks;
		return;
	}
// A null field falls back to its default, so the table holds a callable procedure for each of
// these fields and callers need no null test.
#define VAEL_TAKE_HOOK(field) shapes_hooks_table.field = hooks->field ? hooks->field : default_shapes_hooks.field
	VAEL_TAKE_HOOK(active_screen_rasterizer_code);
	VAEL_TAKE_HOOK(active_screen_bit_depth);
	VAEL_TAKE_HOOK(active_screen_encoding);
	VAEL_TAKE_HOOK(rasterizer_supports_highres);
	VAEL_TAKE_HOOK(screen_highres_sprites_preference);
	VAEL_TAKE_HOOK(clear_screen_highres_sprites_preference);
	VAEL_TAKE_HOOK(sound_definition_index);
	VAEL_TAKE_HOOK(get_map_lighting);
	VAEL_TAKE_HOOK(game_play_version);
#undef VAEL_TAKE_HOOK
}

const shapes_hooks *shapes_get_hooks(void)
{
	return &shapes_hooks_table;
}

// ---------------------------------------------------------------- life cycle

void initialize_shapes(void)
{
	// A second call changes nothing, and the globals of the first are kept.
	if (shapes_globals) return;
	shapes_globals = static_cast<shapes_globals_data *>(new_pointer_z(sizeof(shapes_globals_data)));
	if (!shapes_globals)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for shapes_globals.", int(sizeof(shapes_globals_data)));
		return;
	}

	definition_kind_procedures procedures{};
	procedures.postprocess = postprocess_collection_header;
	procedures.convert = collection_header_version_convert;
	procedures.fetch = fetch_collection;
	procedures.byte_swapping_data = collection_header_byte_swap_codes;
	// get_runtime reads side records in place only when the recorded size equals this one, so the
	// two must be changed together.
	procedures.side_record_size = sizeof(collection_side);
	definition_kind_set_procedures(_definition_kind_collection, &procedures);
	initialize_definitions(collection_definitions());
	initialize_collection_references();

	// Both tables share one allocation, the normal one first, which is the order
	// get_transparency_table counts in. A failure is reported but not fatal.
	shapes_globals->transparency_tables = static_cast<uint8_t *>(new_pointer(2 * TRANSPARENCY_TABLE_SIZE));
	if (!shapes_globals->transparency_tables)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for transparency tables", 2 * TRANSPARENCY_TABLE_SIZE);
	}
	else
	{
		build_transparency_table(_transparency_normal, shapes_globals->transparency_tables);
		build_transparency_table(_transparency_overlay, shapes_globals->transparency_tables + TRANSPARENCY_TABLE_SIZE);
	}
	shapes_globals->initialized = false;
	// A stand-in shading state until a map sets the real one.
	shapes_globals->shading = shapes_shading_state{16, _16bit_565_encoding, 6, 64, 512, 32768, 4096};
}

// Chooses the pixel format and resolution for the map and then opens both definition kinds. The
// shading state comes first because shading tables built for the map depend on it. The previous
// map must have been closed with dispose_shapes_from_old_map.
void initialize_shapes_for_new_map(void)
{
	if (!shapes_globals) return;
	vassert(!shapes_globals->initialized, "shapes already set up for a map");

	int16_t bit_depth, encoding;
	// Only the OpenGL path asks the hardware for its format. For the others a depth of 16 means
	// 565 pixels, and any other depth is treated as 32.
	if (shapes_hooks_table.active_screen_rasterizer_code() == _rasterizer_code_opengl)
	{
		get_shapes_bit_depth_and_encoding_hardware(&bit_depth, &encoding);
	}
	else if (shapes_hooks_table.active_screen_bit_depth() == 16)
	{
		bit_depth = 16;
		encoding = _16bit_565_encoding;
	}
	else
	{
		bit_depth = 32;
		encoding = _32bit_encoding;
	}

	shapes_shading_state &shading = shapes_globals->shading;
	switch (bit_depth)
	{
	case 16: shading = shapes_shading_state{16, encoding, 6, 64, 512, 32768, 4096}; break;
	case 32: shading = shapes_shading_state{32, encoding, 8, 256, 1024, 262144, 8192}; break;
	default: vhalt(); break;
	}

	bool highres = shapes_hooks_table.rasterizer_supports_highres() && highres_preference();
	// Settled before the map's collections are set up, so those prepared afterwards are built for
	// the right resolution at once.
	set_highres_active(highres);

	initialize_definitions_for_new_map(collection_definitions());
	initialize_definitions_for_new_map(get_collection_reference_definitions());
	shapes_globals->initialized = true;
}

// Closes what initialize_shapes_for_new_map opened, and does nothing if no map is set up.
// shapes_globals itself and the transparency tables stay for the next map.
void dispose_shapes_from_old_map(void)
{
	if (!shapes_globals || !shapes_globals->initialized) return;
	definition_globals *definitions = collection_definitions();
	if (definitions && definitions->count != NONE)
	{
		// The runtimes are reached through the side records, so they have to be freed while the
		// definitions still exist.
		for (int16_t i = 0; i < definitions->count; ++i) release_collection(i);
	}
	dispose_definitions_from_old_map(definitions);
	dispose_definitions_from_old_map(get_collection_reference_definitions());
	shapes_globals->initialized = false;
}

// The runtime must be released before the definition goes, because its side record is the only way
// to reach it. An index without a definition is ignored.
void delete_collection(int16_t collection_index)
{
	definition_globals *definitions = collection_definitions();
	if (!get_header(collection_index)) return;
	release_collection(collection_index);
	definitions->flags[collection_index] = 0;
	delete_definition(definitions, collection_index);
}

definition_globals *get_collection_definitions(void)
{
	return collection_definitions();
}

// ---------------------------------------------------------------- loading and lookups

int16_t get_collection_index(tag collection_tag)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE) return NONE;
	// The lookup can yield an index even if the collection has no usable data, which is why the
	// runtime is tested next.
	int16_t index = try_definition_tag_to_index(definitions, collection_tag, true);
	if (index == NONE) return NONE;
	const collection_runtime *runtime = get_runtime(index);
	if (!runtime || !runtime->decoded) return NONE;
	// Returns at once when the collection is already prepared, so callers may look up the same tag
	// as often as they like.
	prepare_collection(index);
	return index;
}

// Tests for the tag before the lookup, so a tag that does not exist gives NONE without
// get_collection_index being called.
int16_t try_and_get_collection_index(tag collection_tag)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE) return NONE;
	if (!definition_tag_exists(definitions, collection_tag)) return NONE;
	return get_collection_index(collection_tag);
}

const char *get_collection_name(int16_t collection_index)
{
	return collection_name(collection_index);
}

collection_header *get_collection_header(int16_t collection_index)
{
	return get_header(collection_index);
}

// The answer points into the runtime: changes to it are seen by all users of the collection, and
// it is good only until the collection is released.
color_table *get_color_table(int16_t collection_index)
{
	collection_header *header = get_header(collection_index);
	collection_runtime *runtime = get_runtime(collection_index);
	if (!header || !runtime) return nullptr;
	vassert(header->color_tables.count == 1, "collection must have exactly one colour table");
	return &runtime->colors;
}

int16_t get_collection_bitmap_count(int16_t collection_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	return runtime ? int16_t(runtime->bitmaps.size()) : 0;
}

int16_t get_collection_sequence_count(int16_t collection_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	return runtime ? int16_t(runtime->sequences.size()) : 0;
}

int16_t get_collection_hue_change_count(int16_t collection_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	return runtime ? int16_t(runtime->hue_changes.size()) : 0;
}

// An index out of range gives null without a message, unlike the accessors below that go through
// index_in_range.
hue_change *get_hue_change(int16_t collection_index, int16_t hue_change_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || hue_change_index < 0 || size_t(hue_change_index) >= runtime->hue_changes.size()) return nullptr;
	return &runtime->hue_changes[size_t(hue_change_index)];
}

// Writes to the log and returns false; the caller decides what to answer instead. The test for a
// negative index comes first because the cast to size_t would make it large.
static bool index_in_range(const char *caller, const char *what, int32_t index, size_t count)
{
	if (index >= 0 && size_t(index) < count) return true;
	log_message(VAEL_HERE, "vassert: %s: %s #%d not in [#0,#%d)", caller, what, int(index), int(count));
	return false;
}

// Null, without a message, for a collection that is not loaded or an index out of range. The first
// request for a bitmap also marks it and scans it for transparency.
bitmap_data *get_bitmap(int16_t collection_index, int16_t bitmap_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || bitmap_index < 0 || size_t(bitmap_index) >= runtime->bitmaps.size()) return nullptr;
	bitmap_data *bitmap = runtime->bitmaps[size_t(bitmap_index)];
	mark_bitmap_in_collection(collection_index, bitmap_index, bitmap, false);
	return bitmap;
}

bitmap_reference *get_bitmap_reference(int16_t collection_index, int16_t bitmap_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || !index_in_range("get_bitmap_reference", "bitmap", bitmap_index, runtime->bitmap_references.size())) return nullptr;
	return &runtime->bitmap_references[size_t(bitmap_index)];
}

// The record is live: its bitmap index and world bounds are rewritten when high resolution is
// switched, so callers should not keep copies across a switch.
bitmap_instance_data *get_bitmap_instance(int16_t collection_index, int16_t instance_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || !index_in_range("get_bitmap_instance", "bitmap_instance", instance_index, runtime->instances.size())) return nullptr;
	return &runtime->instances[size_t(instance_index)];
}

shadow_map_data *get_shadow_map(int16_t collection_index, int16_t shadow_map_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || !index_in_range("get_shadow_map", "shadow_map", shadow_map_index, runtime->shadow_maps.size())) return nullptr;
	return &runtime->shadow_maps[size_t(shadow_map_index)];
}

// An index out of range is reported and sequence 0 is used.
static int16_t checked_sequence_index(const char *caller, collection_runtime *runtime, int16_t sequence_index)
{
	if (index_in_range(caller, "sequence", sequence_index, runtime->sequences.size())) return sequence_index;
	// NONE only when the collection has no sequences at all, since then there is no sequence 0 to
	// fall back on.
	return runtime->sequences.empty() ? NONE : 0;
}

sequence_reference *get_sequence_reference(int16_t collection_index, int16_t sequence_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime) return nullptr;
	sequence_index = checked_sequence_index("get_sequence_reference", runtime, sequence_index);
	return sequence_index == NONE ? nullptr : &runtime->sequence_references[size_t(sequence_index)];
}

// A loaded collection whose side record is in place and an index in range
// answer in place (and the runtime is kept for get_sequence); anything else
// takes the full path, with its messages.
[[gnu::noinline]] static sequence_data *get_sequence_checked(int16_t collection_index, int16_t sequence_index)
{
	const definition_globals *definitions = collection_definitions();
	if (definitions && definitions->count != NONE && collection_index >= 0 && collection_index < definitions->count &&
		definitions->definitions && definitions->side_records && definitions->side_record_size == int32_t(sizeof(collection_side)))
	{
		const collection_side *side =
			reinterpret_cast<const collection_side *>(definitions->side_records + size_t(collection_index) * sizeof(collection_side));
		collection_runtime *runtime = side->runtime;
		if (runtime && shapes_globals && collection_index < MAXIMUM_COLLECTIONS_PER_MAP)
		{
			const uint64_t drops = definitions_drop_count();
			// A changed count means that any kept pointer may be stale, not just this
			// collection's. All are emptied before the new count is taken, or old entries would
			// look current again.
			if (shapes_globals->sequence_drop_count != drops)
			{
				std::fill(std::begin(shapes_globals->sequence_runtimes), std::end(shapes_globals->sequence_runtimes), nullptr);
				shapes_globals->sequence_drop_count = drops;
			}
			// Kept even when the sequence index turns out to be bad, because get_sequence checks
			// the index against the runtime itself.
			shapes_globals->sequence_runtimes[collection_index] = runtime;
		}
		if (runtime && sequence_index >= 0 && size_t(sequence_index) < runtime->sequences.size())
			return &runtime->sequences[size_t(sequence_index)];
	}
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime) return nullptr;
	sequence_index = checked_sequence_index("get_sequence", runtime, sequence_index);
	return sequence_index == NONE ? nullptr : &runtime->sequences[size_t(sequence_index)];
}

// Called once per unit tick. A runtime kept by the checked path is still the
// one its side record holds: no record has been dropped since (which a map
// change or deletion would report) and the collection has not been released.
sequence_data *get_sequence(int16_t collection_index, int16_t sequence_index)
{
	// The cast turns a negative index into a large number, so this one comparison rejects both
	// ends of the range.
	if (shapes_globals && uint16_t(collection_index) < MAXIMUM_COLLECTIONS_PER_MAP &&
		shapes_globals->sequence_drop_count == definitions_drop_count())
	{
		collection_runtime *runtime = shapes_globals->sequence_runtimes[collection_index];
		if (runtime && sequence_index >= 0 && size_t(sequence_index) < runtime->sequences.size()) return &runtime->sequences[size_t(sequence_index)];
	}
	return get_sequence_checked(collection_index, sequence_index);
}

const char *get_sequence_name(int16_t collection_index, int16_t sequence_index)
{
	sequence_reference *reference = get_sequence_reference(collection_index, sequence_index);
	return reference ? reference->name : "";
}

// A caller that already has the sequence can pass it to supply the flags and frame count, but it
// must be the one sequence_index names, because the frame itself is taken by that index. With null
// the sequence is looked up here.
sequence_frame_data *get_sequence_frame(sequence_data *sequence, int16_t collection_index, int16_t sequence_index, int16_t frame)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime) return nullptr;
	sequence_index = checked_sequence_index("get_sequence_frame", runtime, sequence_index);
	if (sequence_index == NONE) return nullptr;
	if (!sequence) sequence = &runtime->sequences[size_t(sequence_index)];
	vassert(sequence->flags & _sequence_has_frame_data_flag, "sequence has no frame data");
	if (frame < 0 || frame >= sequence->frames_per_view)
	{
		log_message(VAEL_HERE, "vassert: get_sequence_frame: frame #%d of sequence #%d not in [#0,#%d)", frame, sequence_index,
			sequence->frames_per_view);
		return nullptr;
	}
	return &runtime->frames[size_t(sequence_index)][size_t(frame)];
}

// Strict, in contrast to get_sequence_bitmap_index: a frame or view out of range gives NONE and is
// not wrapped round.
int16_t get_sequence_frame_instance_index(int16_t collection_index, int16_t sequence_index, int16_t frame, int16_t view)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || sequence_index < 0 || size_t(sequence_index) >= runtime->sequences.size()) return NONE;
	const sequence_data &sequence = runtime->sequences[size_t(sequence_index)];
	if (frame < 0 || frame >= sequence.frames_per_view || view < 0 || view >= sequence.number_of_views) return NONE;
	return runtime->frame_instances[size_t(sequence_index)][size_t(frame) * size_t(sequence.number_of_views) + size_t(view)];
}

// Frame and view wrap round, so an animation counter can be passed without reducing it first. The
// two points are optional and are written only once an instance has been found; on an earlier NONE
// they keep their old values.
int16_t get_sequence_bitmap_index(int16_t collection_index, int16_t sequence_index, int16_t view, int16_t frame,
	point2d *registration_point, point2d *key_point)
{
	if (collection_index == NONE || sequence_index == NONE) return NONE;
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime) return NONE;
	if (sequence_index < 0 || size_t(sequence_index) >= runtime->sequences.size())
	{
		error_message(_error_out_of_bounds, VAEL_HERE, "sequence #%d not in [#0,#%d) for \"%s\" collection", sequence_index,
			int(runtime->sequences.size()), collection_name(collection_index));
		return NONE;
	}
	const sequence_data &sequence = runtime->sequences[size_t(sequence_index)];
	const int32_t frames = sequence.frames_per_view, views = sequence.number_of_views;
	if (frames <= 0 || views <= 0) return NONE;
	int32_t f, v;
	if (view == NONE)
	{
		// With no view given, the frame number runs through all frames of view 0, then view 1 and
		// so on. With 4 frames and 8 views, frame 38 becomes position 6, which is view 1, frame 2.
		int32_t position = frame % (frames * views);
		v = position / frames;
		f = position % frames;
	}
	else
	{
		f = frame % frames;
		v = view % views;
	}
	// The remainder of a negative number is negative in C++, so a negative frame or view ends here
	// and does not index before the vector.
	if (f < 0 || v < 0) return NONE;
	int16_t instance_index = runtime->frame_instances[size_t(sequence_index)][size_t(f) * size_t(views) + size_t(v)];
	if (instance_index < 0) return NONE;
	const bitmap_instance_data &instance = runtime->instances[size_t(instance_index)];
	if (registration_point) *registration_point = instance.registration_point;
	if (key_point) *key_point = instance.key_point;
	return instance.bitmap_index;
}

bitmap_data *get_sequence_bitmap(int16_t collection_index, int16_t sequence_index, int16_t view, int16_t frame,
	point2d *registration_point, point2d *key_point)
{
	int16_t bitmap_index = get_sequence_bitmap_index(collection_index, sequence_index, view, frame, registration_point, key_point);
	return bitmap_index == NONE ? nullptr : get_bitmap(collection_index, bitmap_index);
}

// An unknown mode counts as zero, as does a collection without sequences. The product is taken in
// 32 bits because two 16-bit counts can exceed 16 bits.
int32_t count_sequence_bitmaps(int16_t collection_index, int16_t sequence_index, int16_t mode)
{
	sequence_data *sequence = get_sequence(collection_index, sequence_index);
	if (!sequence) return 0;
	switch (mode)
	{
	case _count_sequence_bitmaps: return int32_t(sequence->frames_per_view) * sequence->number_of_views;
	case _count_sequence_frames: return sequence->frames_per_view;
	case _count_sequence_views: return sequence->number_of_views;
	default: return 0;
	}
}

// The first record whose name equals `name` lower-cased (names are lower-cased at load).
template <typename record>
static int16_t find_named(const std::vector<record> &records, const char *name)
{
	// The wanted name is cut to SHAPE_NAME_LENGTH characters, so a longer name matches a record
	// equal to its first part. A null name is treated as an empty one.
	char wanted[SHAPE_NAME_LENGTH + 1];
	strlcpy(wanted, name ? name : "", sizeof(wanted));
	strlwr(wanted);
	for (size_t i = 0; i < records.size(); ++i)
		if (std::strcmp(records[i].name, wanted) == 0) return int16_t(i);
	return NONE;
}

int16_t get_named_bitmap_index(int16_t collection_index, const char *name)
{
	collection_runtime *runtime = get_runtime(collection_index);
	return runtime ? find_named(runtime->bitmap_references, name) : int16_t(NONE);
}

int16_t get_named_sequence_index(int16_t collection_index, const char *name)
{
	collection_runtime *runtime = get_runtime(collection_index);
	return runtime ? find_named(runtime->sequence_references, name) : int16_t(NONE);
}

bool verify_sequence_index(int16_t collection_index, int16_t sequence_index)
{
	// NONE counts as valid, since a definition may name no sequence. verify_bitmap_index makes no
	// such exception.
	if (sequence_index == NONE) return true;
	collection_runtime *runtime = get_runtime(collection_index);
	int32_t count = runtime ? int32_t(runtime->sequences.size()) : 0;
	if (runtime && sequence_index >= 0 && sequence_index < count) return true;
	error_message(_error_out_of_bounds, VAEL_HERE, "sequence #%d not in [#0,#%d) for \"%s\" collection", sequence_index, count,
		collection_name(collection_index));
	return false;
}

bool verify_bitmap_index(int16_t collection_index, int16_t bitmap_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	int32_t count = runtime ? int32_t(runtime->bitmaps.size()) : 0;
	if (runtime && bitmap_index >= 0 && bitmap_index < count) return true;
	error_message(_error_out_of_bounds, VAEL_HERE, "bitmap #%d not in [#0,#%d) for \"%s\" collection", bitmap_index, count,
		collection_name(collection_index));
	return false;
}

// Samples the top row of the first frame in view 0 and looks the pixel up in the collection's
// colours. The colour is set to white first, and white is what the caller gets whenever the pixel
// cannot be read.
void get_rgb_color_from_sequence(int16_t collection_index, int16_t sequence_index, int16_t column, rgb_color *color)
{
	*color = rgb_color{65535, 65535, 65535, 0};
	bitmap_data *bitmap = get_sequence_bitmap(collection_index, sequence_index, 0, 0, nullptr, nullptr);
	collection_runtime *runtime = get_runtime(collection_index);
	if (!bitmap || !runtime || column < 0 || column >= bitmap->width || bitmap->height <= 0) return;
	// Run-length rows and sprite streams have no pixel at a column's address.
	if ((bitmap->flags & _1bit_transparency_encoded_flag) || bitmap->logical_bit_depth <= 0) return;
	const uint8_t *row = bitmap->row_addresses[0];
	// Rows with 4-bit transparency take two bytes per pixel with the colour index first, so column
	// 5 is read at byte 10. Otherwise the column is scaled by the pixel size: an upshift of 0
	// reads byte 5.
	uint8_t index = (bitmap->flags & _4bit_transparency_encoded_flag) ? row[2 * column] : row[column << bitmap->pixel_upshift];
	*color = runtime->colors.colors[index];
}

void equalize_sequence_collision_rectangles(int16_t collection_index, int16_t primary_sequence, int16_t secondary_sequence)
{
	if (primary_sequence == NONE || secondary_sequence == NONE) return;
	sequence_data *primary = get_sequence(collection_index, primary_sequence);
	sequence_data *secondary = get_sequence(collection_index, secondary_sequence);
	if (!primary || !secondary) return;
	// Both the stored sizes and the world sizes worked out from them are copied, so the change
	// takes effect without a rebuild.
	secondary->radius = primary->radius;
	secondary->height0 = primary->height0;
	secondary->height1 = primary->height1;
	secondary->world_radius = primary->world_radius;
	secondary->world_height0 = primary->world_height0;
	secondary->world_height1 = primary->world_height1;
}

// Answers only for collections flagged as colour maps; sprites and unknown indexes give null. The
// address is that of the first row and lasts as long as the collection.
uint8_t *get_submesh_bitmap_base_address(int16_t collection_index, int16_t bitmap_index)
{
	collection_header *header = get_header(collection_index);
	collection_runtime *runtime = get_runtime(collection_index);
	if (!header || !runtime || !(header->user_data_flags & _collection_is_color_map_flag)) return nullptr;
	if (bitmap_index < 0 || size_t(bitmap_index) >= runtime->bitmaps.size()) return nullptr;
	return runtime->bitmaps[size_t(bitmap_index)]->row_addresses[0];
}

// The pixels are already in memory once a collection is loaded, so all that is left is the
// marking, with the scan limited to bitmaps without an encoding. Nothing is purged, hence the
// false.
void preload_bitmap(int16_t collection_index, int16_t bitmap_index, bool, bool *had_to_purge)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (had_to_purge) *had_to_purge = false;
	if (!runtime || bitmap_index < 0 || size_t(bitmap_index) >= runtime->bitmaps.size()) return;
	mark_bitmap_in_collection(collection_index, bitmap_index, runtime->bitmaps[size_t(bitmap_index)], true);
}

void preload_sequence_index(int16_t collection_index, int16_t sequence_index, bool *had_to_purge)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (had_to_purge) *had_to_purge = false;
	if (!runtime || sequence_index < 0 || size_t(sequence_index) >= runtime->sequences.size()) return;
	const sequence_data &sequence = runtime->sequences[size_t(sequence_index)];
	for (int16_t f = 0; f < sequence.frames_per_view; ++f)
	{
		for (int16_t v = 0; v < sequence.number_of_views; ++v)
		{
			// Goes through the same lookup as drawing does, so the bitmaps marked are those of the
			// resolution now in use. Views without a bitmap are passed over.
			int16_t bitmap_index = get_sequence_bitmap_index(collection_index, sequence_index, v, f, nullptr, nullptr);
			if (bitmap_index == NONE) continue;
			bool purged = false;
			preload_bitmap(collection_index, bitmap_index, true, had_to_purge ? &purged : nullptr);
			if (had_to_purge && purged)
			{
				*had_to_purge = true;
				return;
			}
		}
	}
}

const uint8_t *get_transparency_table(int16_t mode)
{
	vassert(mode >= 0 && mode < NUMBER_OF_TRANSPARENCY_MODES, "transparency_mode>=0 && transparency_mode<NUMBER_OF_TRANSPARENCY_MODES");
	if (!shapes_globals || !shapes_globals->transparency_tables || mode < 0 || mode >= NUMBER_OF_TRANSPARENCY_MODES) return nullptr;
	return shapes_globals->transparency_tables + mode * TRANSPARENCY_TABLE_SIZE;
}

// Before initialize_shapes has run there is no shading state, and _no_encoding is returned.
int16_t get_shapes_encoding(void)
{
	return shapes_globals ? shapes_globals->shading.encoding : int16_t(_no_encoding);
}

void enable_highres_sprites(bool on)
{
	// The player's preference can veto switching on; switching off always goes through.
	set_highres_active(on && highres_preference());
}

void toggle_highres_sprites(void)
{
	if (!shapes_globals) return;
	if (shapes_globals->highres_active)
		set_highres_active(false);
	else if (highres_preference())
		set_highres_active(true);
}

bool highres_sprites_enabled(void)
{
	return shapes_globals && shapes_globals->highres_active;
}

bool perma_disable_highres_sprites(void)
{
	// Read before the hook clears it, so the caller learns whether there was a preference to
	// remove.
	bool was_set = highres_preference();
	if (was_set) shapes_hooks_table.clear_screen_highres_sprites_preference();
	set_highres_active(false);
	return was_set;
}

// The recorded bitmap list is always empty here, so the map's preload list
// gets an empty bitmap part placed right after its tag entries.
void report_preloaded_bitmaps(tag mesh_tag, int32_t preload_tag_index)
{
	char tag_text[8];
	strlcpy(tag_text, tag_to_string(mesh_tag), sizeof(tag_text));
	uint8_t header[sizeof(preload_definition)];
	// The whole header is read, changed in memory and written back, so the fields not touched here
	// keep their values.
	if (preload_tag_index == NONE || !tag_file_read(preload_tag_index, 0, int32_t(sizeof(header)), header))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read header for preload data for map %s", tag_text);
		return;
	}
	int32_t entries_offset = int32_t(load_be32(header + 4));
	int32_t entries_size = int32_t(load_be32(header + 8));
	store_be32(header + 16, 0);
	// The empty part begins where the tag entries end: entries at offset 64 with a size of 200 put
	// it at 264. The values are stored big-endian, as they were read.
	store_be32(header + 20, uint32_t(entries_offset + entries_size));
	store_be32(header + 24, 0);
	store_be32(header + 28, 0);
	if (!tag_file_write(&preload_tag_index, 0, int32_t(sizeof(header)), header))
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write preload definition for map %s", tag_text);
	}
}

// Overwrites one bitmap's stored bytes in the tag file. The collection in memory is not changed,
// and false is returned if the bitmap does not match the old one, does not fit or cannot be
// written.
bool write_bitmap_to_collection(int16_t collection_index, int16_t bitmap_index, const bitmap_data *bitmap)
{
	collection_header *header = get_header(collection_index);
	collection_runtime *runtime = get_runtime(collection_index);
	if (!header || !runtime || !bitmap || bitmap_index < 0 || size_t(bitmap_index) >= runtime->bitmaps.size()) return false;
	const bitmap_data *old_bitmap = runtime->bitmaps[size_t(bitmap_index)];
	// Size, row length and flags must be the same, since the records that refer to this bitmap are
	// not rewritten and still describe the old shape.
	if (old_bitmap->width != bitmap->width || old_bitmap->height != bitmap->height || old_bitmap->bytes_per_row != bitmap->bytes_per_row ||
		old_bitmap->flags != bitmap->flags)
		return false;
	const bitmap_reference &reference = runtime->bitmap_references[size_t(bitmap_index)];
	int32_t size = stored_bitmap_size(bitmap);
	// The next item in the block may start right after the reference's bytes, so a larger encoding
	// is refused. A smaller one leaves the remaining bytes as they were.
	if (size < 0 || size > reference.size) return false;
	std::vector<uint8_t> stored(static_cast<size_t>(size));
	// Encoded into a buffer of its own first, so a failure here leaves the file untouched.
	if (stored_bitmap_encode(bitmap, stored.data(), stored.size()) < 0) return false;
	int32_t tag_index = get_definition_tag_header(collection_definitions(), collection_index);
	if (tag_index == NONE) return false;
	// Reference offsets count from the start of the data block, so the block's own offset in the
	// tag is added.
	return tag_file_write(&tag_index, header->data_offset + reference.offset, size, stored.data());
}

// Appends to the dump, so repeated calls can be compared. The total covers the data blocks only
// and not the decoded records or shading tables.
void debug_shapes_memory_usage(void)
{
	definition_globals *definitions = collection_definitions();
	if (!definitions || definitions->count == NONE) return;
	FILE *file = std::fopen("shapes memory dump", "a");
	if (!file) return;
	int64_t total = 0;
	for (int16_t i = 0; i < definitions->count; ++i)
	{
		collection_runtime *runtime = get_runtime(i);
		if (!runtime) continue;
		std::fprintf(file, "%50s % 2d % 8d\n", collection_name(i), int(runtime->shading_table_count), int(runtime->data.size()));
		total += int64_t(runtime->data.size());
	}
	std::fprintf(file, "total %lld\n", static_cast<long long>(total));
	std::fclose(file);
}

void *get_shapes_bitmap_cache(void) { return nullptr; }
void *get_shapes_submesh_cache(void) { return nullptr; }
void preload_submesh_cache(void) {}

// ---------------------------------------------------------------- for the shading tables

const shapes_shading_state *get_shapes_shading_state(void)
{
	return shapes_globals ? &shapes_globals->shading : nullptr;
}

// Hands out the table array and, if asked, the address of its count, so the shading code can add
// tables itself. Tables within the count are disposed of by free_runtime, so they must come from
// the matching allocator. If the collection has no runtime, count is not written.
uint8_t **get_collection_shading_tables(int16_t collection_index, int32_t **count)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime) return nullptr;
	if (count) *count = &runtime->shading_table_count;
	return runtime->shading_tables;
}

// Points into the data block, so it is good until the collection is released. Null means that the
// collection is not loaded or has no such table.
const uint8_t *get_collection_blend_table(int16_t collection_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || runtime->blend_table_offset < 0) return nullptr;
	return runtime->data.data() + runtime->blend_table_offset;
}

const uint8_t *get_collection_remapping_table(int16_t collection_index)
{
	collection_runtime *runtime = get_runtime(collection_index);
	if (!runtime || runtime->remapping_table_offset < 0) return nullptr;
	return runtime->data.data() + runtime->remapping_table_offset;
}
