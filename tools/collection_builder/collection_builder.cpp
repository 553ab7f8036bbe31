/*
 * Serialises a collection description into a big-endian header followed by one data block. Tables
 * of fixed-size records go into the block first, with zeroed room for the sequence and bitmap
 * references. The sequences and bitmaps are then appended, and each fills in its reference once
 * its offset and size are known. The header is swapped last, because its table entries are
 * gathered along the way. Offsets count from the start of the block, not of the output.
 */
#include "collection_builder.h"

#include <cstring>

#include "collection_references.h"

namespace {

// Appends sizeof(record) bytes, while the header's table sizes are worked out from the stored-size
// constants. The two must agree for each record type, or later offsets drift from what the header
// says.
template <typename record>
void append_swapped(std::vector<uint8_t> &out, const record &value, const byte_swap_code *codes)
{
	size_t at = out.size();
	out.resize(at + sizeof(record));
	record copy = value;
	// Byte swapping is its own inverse: machine order to big-endian.
	byte_swap_move("collection builder", out.data() + at, &copy, int32_t(sizeof(record)), 1, codes);
}

// A record's name field; false with `error` set when it does not fit.
bool put_name(char (&field)[SHAPE_NAME_LENGTH + 1], const std::string &name, const char *what, std::string &error)
{
	// A name of exactly SHAPE_NAME_LENGTH characters fits, as the field has one byte more. The
	// copy writes no terminator, so the caller must pass a zeroed field.
	if (name.size() > SHAPE_NAME_LENGTH)
	{
		error = std::string(what) + " name too long: " + name;
		return false;
	}
	std::memcpy(field, name.data(), name.size());
	return true;
}

// Pads with zeros to a multiple of 4: a size of 5 becomes 8, and 8 stays 8.
void align_block(std::vector<uint8_t> &block)
{
	while (block.size() & 3) block.push_back(0);
}

// An empty table stores zero for offset and size too, whatever position the caller passes.
void put_table(collection_table_reference &table, int32_t count, int32_t offset, int32_t size)
{
	table.count = count;
	table.offset = count ? offset : 0;
	table.size = count ? size : 0;
	table.pointer = 0;
}

} // namespace

bool collection_builder_write(const collection_builder &builder, std::vector<uint8_t> &data, std::string &error)
{
	return collection_builder_write(builder, data, error, nullptr);
}

// Output is built in a local block and reaches `data` at the very end, so a failure leaves `data`
// as it was. `layout` has no such guarantee: it may be partly filled when false is returned.
bool collection_builder_write(const collection_builder &builder, std::vector<uint8_t> &data, std::string &error,
	collection_builder_layout *layout)
{
	// One more than each constant is accepted, so the highest index equals the constant.
	if (builder.bitmaps.size() > MAXIMUM_BITMAPS_PER_COLLECTION + 1u || builder.sequences.size() > MAXIMUM_SEQUENCES_PER_COLLECTION + 1u)
	{
		error = "too many bitmaps or sequences";
		return false;
	}
	std::vector<uint8_t> block;
	collection_header header{};
	header.user_data_flags = builder.user_data_flags;

	// Fixed-size tables first, then the variable parts they point at.
	put_table(header.color_tables, 1, int32_t(block.size()), STORED_COLOR_TABLE_SIZE);
	{
		color_table colors = builder.colors;
		size_t at = block.size();
		block.resize(at + sizeof(color_table));
		byte_swap_move("collection builder", block.data() + at, &colors, int32_t(sizeof(color_table)), 1, color_table_byte_swap_codes);
	}
	put_table(header.hue_changes, int32_t(builder.hue_changes.size()), int32_t(block.size()), int32_t(builder.hue_changes.size() * HUE_CHANGE_SIZE));
	for (const hue_change &change : builder.hue_changes) append_swapped(block, change, hue_change_byte_swap_codes);

	// Kept apart from the header because put_table zeroes the offset when there are no bitmaps.
	// The loop over bitmaps uses it to find the reserved slots.
	const int32_t references_offset = int32_t(block.size());
	put_table(header.bitmap_references, int32_t(builder.bitmaps.size()), references_offset, int32_t(builder.bitmaps.size() * BITMAP_REFERENCE_SIZE));
	block.resize(block.size() + builder.bitmaps.size() * BITMAP_REFERENCE_SIZE);

	put_table(header.bitmap_instances, int32_t(builder.instances.size()), int32_t(block.size()), int32_t(builder.instances.size() * BITMAP_INSTANCE_SIZE));
	for (const bitmap_instance_data &instance : builder.instances) append_swapped(block, instance, bitmap_instance_byte_swap_codes);

	const int32_t sequence_references_offset = int32_t(block.size());
	put_table(header.sequence_references, int32_t(builder.sequences.size()), sequence_references_offset,
		int32_t(builder.sequences.size() * SEQUENCE_REFERENCE_SIZE));
	block.resize(block.size() + builder.sequences.size() * SEQUENCE_REFERENCE_SIZE);

	put_table(header.shadow_maps, int32_t(builder.shadow_maps.size()), int32_t(block.size()), int32_t(builder.shadow_maps.size() * SHADOW_MAP_SIZE));
	for (const shadow_map_data &shadow : builder.shadow_maps) append_swapped(block, shadow, shadow_map_byte_swap_codes);

	// These offsets leave out the header, so add header_size to index into `data`. The colour
	// table, for example, has offset 0 but starts right after the header. The lists are cleared so
	// that a layout can be reused.
	if (layout)
	{
		layout->header_size = COLLECTION_HEADER_SIZE;
		layout->color_table_offset = header.color_tables.offset;
		layout->hue_changes_offset = header.hue_changes.offset;
		layout->bitmap_references_offset = references_offset;
		layout->bitmap_instances_offset = header.bitmap_instances.offset;
		layout->sequence_references_offset = sequence_references_offset;
		layout->shadow_maps_offset = header.shadow_maps.offset;
		layout->sequence_offsets.clear();
		layout->bitmap_offsets.clear();
	}

	for (size_t s = 0; s < builder.sequences.size(); ++s)
	{
		const collection_builder_sequence &sequence = builder.sequences[s];
		const int32_t views = sequence.data.number_of_views, frames = sequence.data.frames_per_view;
		// Negative counts are rejected before the casts, which would turn them into huge sizes.
		// With 3 frames and 2 views the sequence needs 3 frame records and 6 instances.
		if (views < 0 || frames < 0 || sequence.frames.size() != size_t(frames) || sequence.instances.size() != size_t(frames) * size_t(views))
		{
			error = "sequence '" + sequence.name + "': frame and view counts do not match its frames";
			return false;
		}
		align_block(block);
		const int32_t offset = int32_t(block.size());
		append_swapped(block, sequence.data, sequence_data_byte_swap_codes);
		// Each frame record is followed directly by its own view indices, 2 bytes apiece. With 2
		// views, frame 1 takes instances 2 and 3.
		for (int32_t f = 0; f < frames; ++f)
		{
			append_swapped(block, sequence.frames[size_t(f)], sequence_frame_data_byte_swap_codes);
			for (int32_t v = 0; v < views; ++v)
			{
				// Going through unsigned keeps the bit pattern, so -1 is stored as ff ff and
				// 0x0102 as 01 02.
				uint16_t index = uint16_t(sequence.instances[size_t(f) * size_t(views) + size_t(v)]);
				block.push_back(uint8_t(index >> 8));
				block.push_back(uint8_t(index));
			}
		}
		sequence_reference reference{};
		if (!put_name(reference.name, sequence.name, "sequence", error)) return false;
		reference.offset = offset;
		// Spans the sequence data, frames and indices. Padding is left out, since the offset was
		// taken after aligning.
		reference.size = int32_t(block.size()) - offset;
		// The slot's address is worked out here, after the appends, because growing the block can
		// move its storage.
		byte_swap_move("collection builder", block.data() + sequence_references_offset + s * SEQUENCE_REFERENCE_SIZE, &reference,
			SEQUENCE_REFERENCE_SIZE, 1, sequence_reference_byte_swap_codes);
		if (layout) layout->sequence_offsets.push_back(offset);
	}

	for (size_t b = 0; b < builder.bitmaps.size(); ++b)
	{
		const collection_builder_bitmap &entry = builder.bitmaps[b];
		int32_t size = stored_bitmap_size(entry.bitmap);
		if (size < 0)
		{
			error = "bitmap '" + entry.name + "' cannot be stored";
			return false;
		}
		align_block(block);
		const int32_t offset = int32_t(block.size());
		block.resize(block.size() + size_t(size));
		// The room was sized from stored_bitmap_size, so the encoder must report that same number;
		// anything else counts as failure.
		if (stored_bitmap_encode(entry.bitmap, block.data() + offset, size_t(size)) != size)
		{
			error = "bitmap '" + entry.name + "' cannot be stored";
			return false;
		}
		bitmap_reference reference{};
		if (!put_name(reference.name, entry.name, "bitmap", error)) return false;
		reference.offset = offset;
		reference.size = size;
		reference.width = entry.bitmap->width;
		reference.height = entry.bitmap->height;
		byte_swap_move("collection builder", block.data() + references_offset + b * BITMAP_REFERENCE_SIZE, &reference, BITMAP_REFERENCE_SIZE, 1,
			bitmap_reference_byte_swap_codes);
		if (layout) layout->bitmap_offsets.push_back(offset);
	}

	// An absent table keeps the zero entry from the header's initialisation. A present one is
	// recorded as a single item spanning all its bytes, copied as given with no swapping.
	if (!builder.blend_table.empty())
	{
		put_table(header.blend_table, 1, int32_t(block.size()), int32_t(builder.blend_table.size()));
		block.insert(block.end(), builder.blend_table.begin(), builder.blend_table.end());
	}
	if (!builder.remapping_table.empty())
	{
		put_table(header.remapping_table, 1, int32_t(block.size()), int32_t(builder.remapping_table.size()));
		block.insert(block.end(), builder.remapping_table.begin(), builder.remapping_table.end());
	}

	// The block starts right behind the header, and its size is final only now that the last table
	// is in. Assigning drops whatever `data` held before.
	header.data_offset = COLLECTION_HEADER_SIZE;
	header.data_size = int32_t(block.size());
	data.assign(COLLECTION_HEADER_SIZE, 0);
	byte_swap_move("collection builder", data.data(), &header, COLLECTION_HEADER_SIZE, 1, collection_header_byte_swap_codes);
	data.insert(data.end(), block.begin(), block.end());
	return true;
}

// Works on a copy, so the caller's record stays in machine order. The size constant has to match
// the struct, as it sets both the buffer length and the bytes swapped.
std::vector<uint8_t> collection_reference_write(const collection_reference &reference)
{
	std::vector<uint8_t> data(COLLECTION_REFERENCE_SIZE);
	collection_reference copy = reference;
	byte_swap_move("collection builder", data.data(), &copy, COLLECTION_REFERENCE_SIZE, 1, collection_reference_byte_swap_codes);
	return data;
}
