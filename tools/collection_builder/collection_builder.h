// collection_builder: writes the bytes of a '.256' collection tag from a
// native description. The tag tool and the tests build collections through
// it, so the loader is always tested against what the tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collections.h"

struct collection_builder_bitmap
{
	std::string name;
	const bitmap_data *bitmap; // not owned
};

struct collection_builder_sequence
{
	std::string name;
	sequence_data data{}; // machine order; counts must match the vectors below
	std::vector<sequence_frame_data> frames; // frames_per_view records
	std::vector<int16_t> instances; // frame f, view v at f x views + v
};

struct collection_builder
{
	uint32_t user_data_flags = 0;
	color_table colors{};
	std::vector<hue_change> hue_changes;
	std::vector<collection_builder_bitmap> bitmaps;
	std::vector<bitmap_instance_data> instances;
	std::vector<collection_builder_sequence> sequences;
	std::vector<shadow_map_data> shadow_maps;
	std::vector<uint8_t> blend_table; // empty: none
	std::vector<uint8_t> remapping_table; // empty: none
};

// The tag's data: the 320-byte header, then the data block. False with
// `error` set when the description cannot be stored.
bool collection_builder_write(const collection_builder &builder, std::vector<uint8_t> &data, std::string &error);

// Offsets inside the written data, for tests that damage one field.
struct collection_builder_layout
{
	int32_t header_size;
	int32_t color_table_offset, hue_changes_offset, bitmap_references_offset, bitmap_instances_offset;
	int32_t sequence_references_offset, shadow_maps_offset;
	std::vector<int32_t> sequence_offsets, bitmap_offsets; // from the data block's start
};
bool collection_builder_write(const collection_builder &builder, std::vector<uint8_t> &data, std::string &error,
	collection_builder_layout *layout);

// A 'core' collection reference record (384 bytes, big-endian).
std::vector<uint8_t> collection_reference_write(const struct collection_reference &reference);
