// connector_definitions: the 'conn' kind ("connector definitions"), its
// codec and the codec of the mesh's saved connectors.
//
// Loading (postprocess_connector): the collection reference must load; the
// connector takes its collection and first colour table, and both sequences
// must be valid in that collection.
#include "connectors.h"

#include "collection_references.h"
#include "collections.h"
#include "definition_blocks.h"
#include "definitions.h"
#include "record_bytes.h"

#include "lockstep.h"

// Two 32-bit fields, four 16-bit fields, the run-time indexes and the
// reserved words as they are.
extern constexpr byte_swap_code connector_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte,
	6, 10,
	_end_bs_array
};
// The entries add up to 8 + 8 + 6 + 10 = 32 bytes. A field added to the record without a matching
// entry in the table stops the build here.
static_assert(byte_swap_description_size(connector_definition_byte_swapping_data) == sizeof(connector_definition));

namespace {

// Values stand in member order. The collection tag and both sequences begin as NONE, and the three
// indexes after them stay 0 until postprocess_connector fills them in.
const connector_definition default_connector_definition = {
	0, NONE_TAG, NONE, SHORT_FIXED_ONE, WORLD_ONE, NONE, 0, 0, 0, {0, 0, 0, 0, 0},
};

definition_globals *connector_definitions(void)
{
	return get_definition_kind(_definition_kind_connector);
}

} // namespace

void initialize_connector_definitions(void)
{
	// A repeated call returns here, so the kind is set up once.
	if (definition_kind_is_registered(connector_definitions())) return;
	// The braces zero the whole struct, so a procedure that is not assigned below is null rather
	// than garbage.
	definition_kind_procedures procedures{};
	procedures.dependencies = connector_dependencies;
	procedures.postprocess = postprocess_connector;
	procedures.default_initializer = &default_connector_definition;
	procedures.byte_swapping_data = connector_definition_byte_swapping_data;
	// The procedures are attached before initialize_definitions runs on the kind. Keep that order.
	definition_kind_set_procedures(_definition_kind_connector, &procedures);
	initialize_definitions(connector_definitions());
}

// ---------------------------------------------------------------- saved connectors

void decode_saved_connector(const uint8_t *stored, saved_connector_data *saved)
{
	// Identifier i sits at byte 2 * i, so 31 of them fill bytes 0 to 61. The cast restores the
	// sign: stored 0xffff becomes -1.
	for (int32_t i = 0; i < MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS; ++i) saved->identifiers[i] = int16_t(load_be16(stored + 2 * i));
	// The count is the last word, at byte 62, which completes the 64-byte record. It is taken as
	// stored; new_connector is where a count outside 1 to 31 is refused.
	saved->count = int16_t(load_be16(stored + 2 * MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS));
}

void encode_saved_connector(const saved_connector_data *saved, uint8_t *stored)
{
	// Same offsets as decode_saved_connector. Going through uint16_t keeps the bit pattern of
	// negative identifiers, so the two functions must change together.
	for (int32_t i = 0; i < MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS; ++i) store_be16(stored + 2 * i, uint16_t(saved->identifiers[i]));
	store_be16(stored + 2 * MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS, uint16_t(saved->count));
}

// ---------------------------------------------------------------- definitions

const connector_definition *get_default_connector_definition(void)
{
	return &default_connector_definition;
}

definition_globals *get_connector_definitions(void)
{
	return connector_definitions();
}

connector_definition *get_connector_definition(int16_t definition_index)
{
	// The result can be null, and new_connector tests for that before it uses the definition.
	return static_cast<connector_definition *>(get_loaded_definition(connector_definitions(), definition_index));
}

void connector_dependencies(definition_globals *definitions, int16_t definition_index, void (*callback)(tag group, tag subgroup, void *user),
	void *user)
{
	collection_reference_dependency<connector_definition>(definitions, definition_index, callback, user);
}

bool postprocess_connector(definition_globals *, int16_t, int32_t, void *record)
{
	auto *definition = static_cast<connector_definition *>(record);
	const collection_reference *reference =
		find_collection_reference(definition->collection_reference_tag, &definition->collection_reference_index);
	// On this failure the collection and colour table indexes keep their earlier values, so a
	// record that failed to load must not be drawn from.
	if (!reference) return false;
	definition->collection_index = reference->collection_index;
	// new_connector copies this index into the connector it makes, so it has to be set before any
	// connector of this type is created.
	definition->color_table_index = reference->color_table_indexes[0];
	// The collection index must already be stored at this point, because both sequences are
	// checked against it.
	return verify_sequence_index(definition->collection_index, definition->normal_sequence_index) &&
		verify_sequence_index(definition->collection_index, definition->damaged_sequence_index);
}

uint32_t get_connector_tag_header_user_data(const connector_definition *)
{
	// The argument is ignored: the same value is given for all connector definitions.
	return uint32_t(NONE);
}

std::vector<uint8_t> encode_connector_definition(const connector_definition &definition)
{
	// Fields are appended in member order, 4 + 4 + 7 x 2 + 5 x 2 = 32 bytes, which is the size
	// decode_connector_definition asks for.
	std::vector<uint8_t> bytes;
	record_put32(bytes, definition.flags);
	record_put32(bytes, definition.collection_reference_tag);
	record_put16(bytes, uint16_t(definition.normal_sequence_index));
	record_put16(bytes, uint16_t(definition.origin_object_height_fraction));
	record_put16(bytes, uint16_t(definition.distance_between_interpolants));
	record_put16(bytes, uint16_t(definition.damaged_sequence_index));
	record_put16(bytes, uint16_t(definition.collection_reference_index));
	record_put16(bytes, uint16_t(definition.collection_index));
	record_put16(bytes, uint16_t(definition.color_table_index));
	for (int16_t word : definition.reserved) record_put16(bytes, uint16_t(word));
	return bytes;
}

bool decode_connector_definition(const uint8_t *bytes, int32_t size, connector_definition *definition)
{
	// Too short an input leaves *definition untouched. A longer one is accepted and the bytes
	// after the first 32 are ignored.
	if (size < CONNECTOR_DEFINITION_SIZE) return false;
	byte_swap_move("connector", definition, bytes, CONNECTOR_DEFINITION_SIZE, 1, connector_definition_byte_swapping_data);
	return true;
}

