// model_definitions: the 'mode' kind ("model"): loading, checking and
// writing model definitions, and the lookups from a model to its geometry.
//
// Load order (postprocess_model_definition): the data block is read unless
// the preloader already read it (load_model_data); the geometry must load;
// the vertex flags, permutations and cells are checked against the block
// (the vertex flags never name more vertices than the geometry has, at most
// 128 cells) and decoded; each permutation takes the collection and colour
// table of the geometry's collection reference. The raw block is dropped
// once decoded. A definition that fails keeps no data.
#include "models.h"

#include <cstring>

#include "collection_references.h"
#include "definition_blocks.h"
#include "definitions.h"
#include "errors.h"
#include "geometry.h"
#include "record_bytes.h"
#include "tag_files.h"

#include "lockstep.h"

// Two 32-bit fields, four 16-bit fields, then four times (offset, size,
// pointer slot).
extern constexpr byte_swap_code model_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_end_bs_array
};
// The description and the struct must cover the same bytes: two 4-byte fields, four 2-byte fields
// and four groups of 12, which is 64. decode_model_tag swaps a header straight into the struct, so
// a field added to one side only stops the build here.
static_assert(byte_swap_description_size(model_definition_byte_swapping_data) == sizeof(model_definition));

namespace {

constexpr const char *KIND = "model";

definition_globals *model_definitions(void)
{
	return get_definition_kind(_definition_kind_model);
}

void release_data(definition_globals *definitions, int16_t index)
{
	release_definition_block_data<model_definition_data>(definitions, index);
}

bool damaged(const char *name, const char *what)
{
	return definition_damaged(KIND, name, what);
}

// Reads a signed big-endian value: the bytes FF FE give -2, not 65534. Cell flags go through
// load_be16 directly because they are unsigned.
int16_t be16(const uint8_t *p)
{
	return int16_t(load_be16(p));
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_model_definitions(void)
{
	// A repeated call ends here, so the procedures are set once and the geometry kind below is not
	// initialized a second time from this path.
	if (definition_kind_is_registered(model_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.postprocess = postprocess_model_definition;
	procedures.convert = convert_model_definition;
	// The preloader's way in: the same loader as elsewhere, with read_ahead set. It only brings in
	// the raw block; checking and decoding wait for postprocess_model_definition.
	procedures.fetch = [](definition_globals *definitions, int16_t index, int32_t tag_index, void *definition) {
		return load_model_data(definitions, index, tag_index, definition, true);
	};
	procedures.byte_swapping_data = model_definition_byte_swapping_data;
	// The side record holds the decoded arrays next to the raw block. Release, lookup and disposal
	// in this file all name the same type, so a change of type has to be made in all of them
	// together.
	procedures.side_record_size = sizeof(definition_block_side<model_definition_data>);
	definition_kind_set_procedures(_definition_kind_model, &procedures);
	initialize_definitions(model_definitions());
	initialize_geometry_definitions();
}

void initialize_model_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(model_definitions());
	initialize_geometry_definitions_for_new_map();
}

void dispose_model_definitions_from_old_map(void)
{
	dispose_definition_blocks<model_definition_data>(model_definitions());
	dispose_geometry_definitions_from_old_map();
}

// ---------------------------------------------------------------- definitions

definition_globals *get_model_definitions(void)
{
	return model_definitions();
}

int16_t get_model_definition_index(tag model_tag)
{
	return try_definition_tag_to_index(model_definitions(), model_tag, true);
}

model_definition *get_model_definition(int16_t definition_index)
{
	return static_cast<model_definition *>(get_loaded_definition(model_definitions(), definition_index));
}

model_definition_data *get_model_definition_data(int16_t definition_index)
{
	// The definition is asked for first, so an index without a loaded definition gives null before
	// its side record is touched. Don't keep the returned pointer across a call that may read
	// tags; postprocess_model_definition looks its own up again for that reason.
	if (!get_model_definition(definition_index)) return nullptr;
	definition_block_side<model_definition_data> *side =
		get_definition_block_side<model_definition_data>(model_definitions(), definition_index);
	return side ? side->data : nullptr;
}

bool convert_model_definition(definition_globals *, int32_t, int16_t, const void *, void *)
{
	// No older version is converted: the engine refuses it as too old.
	return false;
}

bool load_model_data(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition, bool read_ahead)
{
	// The offset and size are used as plain integers, so the header must already be in native byte
	// order when this runs.
	const auto *header = static_cast<const model_definition *>(definition);
	return read_definition_block<model_definition_data>(KIND, definitions, definition_index, tag_index, header->data_offset,
		header->data_size, read_ahead);
}

// Checks everything before decoding anything: the three lists are emptied first, and a failed
// check returns with them still empty. Array offsets count from the start of the block, not of the
// tag. A geometry_vertex_count of NONE means there is no geometry to compare with.
bool decode_model_data(const model_definition *definition, const uint8_t *block, int32_t block_size, int32_t geometry_vertex_count,
	model_definition_data *data, const char *name)
{
	data->vertex_flags.clear();
	data->permutations.clear();
	data->cells.clear();

	// Fewer flags than vertices are accepted, more are not: for a geometry of 100 vertices, 80 and
	// 100 pass and 101 fails. Negative counts must stop here because the resize below casts to
	// size_t, which would turn them into huge sizes.
	if (definition->model_geometry_vertex_count < 0 ||
		(geometry_vertex_count != NONE && definition->model_geometry_vertex_count > geometry_vertex_count))
		return damaged(name, "vertex count");
	if (definition->model_permutation_count < 0) return damaged(name, "permutation count");
	if (definition->model_cell_count < 0 || definition->model_cell_count > MAXIMUM_CELLS_PER_MODEL) return damaged(name, "cell count");

	// The decoding loops below index the block without further checks, so these three tests of
	// count, record size, offset and stored size have to come before them.
	if (!record_array_in_block(definition->model_geometry_vertex_count, MODEL_VERTEX_FLAGS_SIZE, definition->model_geometry_vertex_offset,
			definition->model_geometry_vertex_size, block_size))
		return damaged(name, "vertex flags");
	if (!record_array_in_block(definition->model_permutation_count, MODEL_PERMUTATION_SIZE, definition->model_permutations_offset,
			definition->model_permutations_size, block_size))
		return damaged(name, "permutations");
	if (!record_array_in_block(definition->model_cell_count, MODEL_MESH_CELL_SIZE, definition->model_cell_offset,
			definition->model_cell_size, block_size))
		return damaged(name, "cells");

	data->vertex_flags.resize(size_t(definition->model_geometry_vertex_count));
	for (int32_t i = 0; i < definition->model_geometry_vertex_count; ++i)
		data->vertex_flags[size_t(i)] = load_be32(block + definition->model_geometry_vertex_offset + i * MODEL_VERTEX_FLAGS_SIZE);

	data->permutations.resize(size_t(definition->model_permutation_count));
	for (int32_t i = 0; i < definition->model_permutation_count; ++i)
	{
		// Record layout: the reference permutation at 0, the permutation bytes from 2, the
		// reserved bytes from 34, then two 16-bit indexes at 60 and 62, 64 bytes in all.
		// encode_model_tag writes the fields in the same order, so both must change together.
		const uint8_t *p = block + definition->model_permutations_offset + i * MODEL_PERMUTATION_SIZE;
		model_permutation_data &permutation = data->permutations[size_t(i)];
		permutation.collection_reference_permutation = be16(p);
		std::memcpy(permutation.permutations, p + 2, sizeof(permutation.permutations));
		std::memcpy(permutation.reserved, p + 34, sizeof(permutation.reserved));
		// For a loaded definition these two stored indexes are provisional:
		// postprocess_model_definition replaces them from the collection reference. Only
		// decode_model_tag hands them out as stored.
		permutation.collection_index = be16(p + 60);
		permutation.color_table_index = be16(p + 62);
	}

	data->cells.resize(size_t(definition->model_cell_count));
	for (int32_t i = 0; i < definition->model_cell_count; ++i)
	{
		const uint8_t *p = block + definition->model_cell_offset + i * MODEL_MESH_CELL_SIZE;
		data->cells[size_t(i)] = {be16(p), be16(p + 2), load_be16(p + 4), be16(p + 6)};
	}
	return true;
}

bool postprocess_model_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition)
{
	auto *header = static_cast<model_definition *>(definition);
	const char *name = get_definition_name(definitions, definition_index);

	// A null result means there is no block to work on and needs no release. From here on, each
	// failing exit has to call release_data before returning false.
	model_definition_data *data = definition_block_for_postprocess<model_definition_data>(KIND, definitions, definition_index, tag_index,
		header->data_offset, header->data_size);
	if (!data) return false;

	// The index is worked out afresh from the tag on each load; the value stored in the file is
	// overwritten and not relied on.
	header->geometry_index = get_geometry_definition_index(header->geometry_tag);
	const geometry_definition *geometry = get_geometry_definition(header->geometry_index);
	if (!geometry)
	{
		error_message(_error_data_missing, VAEL_HERE, "unable to get geometry '%s' for model %s.", tag_to_string(header->geometry_tag), name);
		release_data(definitions, definition_index);
		return false;
	}
	// get_geometry_definition_index may have read other tags: look the data up again.
	data = get_definition_block_side<model_definition_data>(definitions, definition_index)->data;
	// The block being read belongs to the same record that receives the result. That works because
	// decode_model_data clears only the three lists and copies values out, leaving the block
	// itself alone.
	if (!decode_model_data(header, data->block.data(), int32_t(data->block.size()), geometry->vertex_count, data, name))
	{
		release_data(definitions, definition_index);
		return false;
	}
	// The decoded lists are copies and nothing points into the block, so it can go now. Any new
	// field read from the block must be decoded before this line.
	drop_definition_block(data);

	const collection_reference *reference = get_collection_reference(geometry->collection_reference_index);
	if (!reference)
	{
		error_message(_error_data_missing, VAEL_HERE, "unable to get collection reference for model %s.", name);
		release_data(definitions, definition_index);
		return false;
	}
	for (model_permutation_data &permutation : data->permutations)
	{
		permutation.collection_index = reference->collection_index;
		// The model's number wraps around the permutations the reference has: 7 with 3
		// permutations gives 1. The count is tested first so that a reference with none does not
		// divide by zero.
		int32_t table = reference->number_of_permutations > 0
			? permutation.collection_reference_permutation % reference->number_of_permutations : NONE;
		// The remainder keeps the sign of the stored number, so -1 with 3 permutations gives -1
		// and also lands here. The problem is logged and entry 0 used, so the definition still
		// loads.
		if (!(table >= 0 && table < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE))
		{
			log_message(VAEL_HERE, "assert: %s", "permutation>=0 && permutation<MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE");
			table = 0;
		}
		permutation.color_table_index = reference->color_table_indexes[table];
	}
	return true;
}

// The reverse of decode_model_tag. Counts, offsets and sizes come from the lists in `data`; from
// `definition` only the flags, geometry tag and geometry index are taken, so its own counts may be
// stale.
std::vector<uint8_t> encode_model_tag(const model_definition &definition, const model_definition_data &data)
{
	std::vector<uint8_t> block;
	// Offsets are noted as the block grows, in the order flags, permutations, cells. With 10 flags
	// of 4 bytes the permutations start at 40, and with 2 permutations of 64 bytes the cells start
	// at 168.
	const int32_t vertex_offset = 0;
	for (uint32_t flags : data.vertex_flags) record_put32(block, flags);
	const int32_t permutations_offset = int32_t(block.size());
	for (const model_permutation_data &permutation : data.permutations)
	{
		record_put16(block, uint16_t(permutation.collection_reference_permutation));
		record_put_bytes(block, permutation.permutations, sizeof(permutation.permutations));
		record_put_bytes(block, permutation.reserved, sizeof(permutation.reserved));
		record_put16(block, uint16_t(permutation.collection_index));
		record_put16(block, uint16_t(permutation.color_table_index));
	}
	const int32_t cells_offset = int32_t(block.size());
	for (const model_mesh_cell_data &cell : data.cells)
	{
		record_put16(block, uint16_t(cell.x));
		record_put16(block, uint16_t(cell.y));
		record_put16(block, cell.flags);
		record_put16(block, uint16_t(cell.reserved));
	}

	std::vector<uint8_t> bytes;
	record_put32(bytes, definition.flags);
	record_put32(bytes, definition.geometry_tag);
	record_put16(bytes, uint16_t(definition.geometry_index));
	// The counts are stored in 16 bits and read back as signed, so a list must stay within 32767
	// entries to be accepted again by decode_model_data.
	record_put16(bytes, uint16_t(data.vertex_flags.size()));
	record_put16(bytes, uint16_t(data.permutations.size()));
	record_put16(bytes, uint16_t(data.cells.size()));
	// The first three pairs are relative to the block, the fourth places the block itself in the
	// tag, right after the header. This is why the block is built before the header.
	const int32_t arrays[4][2] = {
		{vertex_offset, int32_t(data.vertex_flags.size()) * MODEL_VERTEX_FLAGS_SIZE},
		{permutations_offset, int32_t(data.permutations.size()) * MODEL_PERMUTATION_SIZE},
		{cells_offset, int32_t(data.cells.size()) * MODEL_MESH_CELL_SIZE},
		{MODEL_DEFINITION_SIZE, int32_t(block.size())},
	};
	for (const auto &array : arrays)
	{
		record_put32(bytes, uint32_t(array[0]));
		record_put32(bytes, uint32_t(array[1]));
		// Fills the pointer slot that the byte-swapping description steps over with its bare 4.
		// Without it the following pairs would shift by four bytes.
		record_put32(bytes, 0);
	}
	record_put_bytes(bytes, block.data(), block.size());
	return bytes;
}

// Decodes a complete tag from memory without the definition lists. No geometry or collection
// reference is looked up, so the vertex count is checked only against the block.
bool decode_model_tag(const uint8_t *bytes, int32_t size, model_definition *definition, model_definition_data *data)
{
	if (size < MODEL_DEFINITION_SIZE) return damaged("in memory", "header");
	byte_swap_move("model", definition, bytes, MODEL_DEFINITION_SIZE, 1, model_definition_byte_swapping_data);
	// Must pass before the block's address is formed from the stored offset on the next line.
	if (!definition_block_in_tag(KIND, definition->data_offset, definition->data_size, size, "in memory")) return false;
	return decode_model_data(definition, bytes + definition->data_offset, definition->data_size, NONE, data, "in memory");
}

// ---------------------------------------------------------------- a model's geometry

geometry_definition *get_model_geometry(const model_data *model)
{
	// The way from a model to its geometry: its type indexes the model definitions, and the
	// definition holds the geometry index set at load. A null model or a definition that isn't
	// loaded gives null, which the transforms treat as a centre of zero.
	const model_definition *definition = model ? get_model_definition(model->type) : nullptr;
	return definition ? get_geometry_definition(definition->geometry_index) : nullptr;
}

geometry_data *get_model_geometry_data(const model_data *model)
{
	const model_definition *definition = model ? get_model_definition(model->type) : nullptr;
	return definition ? get_geometry_data(definition->geometry_index) : nullptr;
}
