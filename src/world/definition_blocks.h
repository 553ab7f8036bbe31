// definition_blocks: the data block that follows a definition's header in its
// tag (geometries, model definitions), read into the definition's side record.
//
// The side record holds one heap record of the kind's `data_type`, which has
// `std::vector<uint8_t> block` (the raw bytes until decoded) and `bool
// block_read`. The block is read by the preloader's fetch (read ahead) or at
// postprocess; the kind decodes it and drops the raw bytes. The record lives
// from the first read to dispose_definition_blocks (or a failed load).
// Messages name the kind ("geometry", "model") and the definition. A kind
// that reads its side record its own way (the model animations' shadow maps)
// uses only the side, release and dispose templates, which need no block.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "definitions.h"
#include "errors.h"
#include "tag_files.h"

template <typename data_type>
struct definition_block_side
{
	data_type *data; // none until the definition is first read
};

template <typename data_type>
definition_block_side<data_type> *get_definition_block_side(definition_globals *definitions, int16_t index)
{
	return static_cast<definition_block_side<data_type> *>(get_definition_side_record(definitions, index));
}

// The definition's record, made empty on first use; none without memory.
template <typename data_type>
data_type *ensure_definition_block_data(definition_globals *definitions, int16_t index)
{
	definition_block_side<data_type> *side = get_definition_block_side<data_type>(definitions, index);
	if (!side) return nullptr;
	if (!side->data) side->data = new (std::nothrow) data_type();
	return side->data;
}

template <typename data_type>
void release_definition_block_data(definition_globals *definitions, int16_t index)
{
	definition_block_side<data_type> *side = get_definition_block_side<data_type>(definitions, index);
	if (!side) return;
	delete side->data;
	side->data = nullptr;
}

// Frees every definition's record, then empties the kind.
template <typename data_type>
void dispose_definition_blocks(definition_globals *definitions)
{
	if (definitions && definitions->count != NONE)
	{
		for (int16_t index = 0; index < definitions->count; ++index) release_definition_block_data<data_type>(definitions, index);
	}
	dispose_definitions_from_old_map(definitions);
}

// A loaded definition of the kind, or none for a bad index (without the
// assertion of try_and_get_definition).
inline void *get_loaded_definition(definition_globals *definitions, int16_t index)
{
	if (!definitions || definitions->count == NONE || index < 0 || index >= definitions->count) return nullptr;
	return try_and_get_definition(definitions, index);
}

inline bool definition_damaged(const char *kind, const char *name, const char *what)
{
	error_message(_error_data_corrupted, VAEL_HERE, "%s %s is damaged (%s).", kind, name, what);
	return false;
}

// The block [offset, offset + size) lies inside `tag_size` bytes.
inline bool definition_block_in_tag(const char *kind, int32_t offset, int32_t size, int64_t tag_size, const char *name)
{
	if (offset < 0 || size < 0 || int64_t(offset) + size > tag_size) return definition_damaged(kind, name, "data block");
	return true;
}

// Reads the block of definition `index` from the tag into its record.
template <typename data_type>
bool read_definition_block(const char *kind, definition_globals *definitions, int16_t index, int32_t tag_index, int32_t offset,
	int32_t size, bool read_ahead)
{
	const char *name = get_definition_name(definitions, index);
	if (!definition_block_in_tag(kind, offset, size, tag_file_get_header_data_size(tag_index), name)) return false;
	data_type *data = ensure_definition_block_data<data_type>(definitions, index);
	if (!data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "allocation failed for data from %s %s.", kind, name);
		return false;
	}
	try
	{
		data->block.assign(size_t(size), 0);
	}
	catch (const std::bad_alloc &)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "allocation failed for data from %s %s.", kind, name);
		return false;
	}
	const bool read = size == 0 ||
		(read_ahead ? tag_file_read_ahead(tag_index, offset, size, data->block.data()) : tag_file_read(tag_index, offset, size, data->block.data()));
	if (!read)
	{
		data->block.clear();
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read data from %s %s.", kind, name);
		return false;
	}
	data->block_read = true;
	return true;
}

// At postprocess: the definition's record with its block, read now unless the
// preloader fetched all of it; none (and no record left) when that fails.
template <typename data_type>
data_type *definition_block_for_postprocess(const char *kind, definition_globals *definitions, int16_t index, int32_t tag_index,
	int32_t offset, int32_t size)
{
	data_type *data = ensure_definition_block_data<data_type>(definitions, index);
	if (!data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "allocation failed for data from %s %s.", kind, get_definition_name(definitions, index));
		return nullptr;
	}
	const bool fetched = (get_definition_flags(definitions, index) & _definition_fetched_flag) && data->block_read &&
		int32_t(data->block.size()) == size;
	if (!fetched && !read_definition_block<data_type>(kind, definitions, index, tag_index, offset, size, false))
	{
		release_definition_block_data<data_type>(definitions, index);
		return nullptr;
	}
	return get_definition_block_side<data_type>(definitions, index)->data;
}

// Drops the raw bytes once they are decoded.
template <typename data_type>
void drop_definition_block(data_type *data)
{
	data->block.clear();
	data->block.shrink_to_fit();
	data->block_read = false;
}
