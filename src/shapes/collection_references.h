// collection_references: 'core' tags, a collection with up to five colour
// permutations and a tint. Loading one builds a tinting shading table per
// permutation in its collection; custom references recolour a base
// reference with a player's colours at run time.
//
// State: `collection_references_globals` (in the .cpp): the map's global
// tint, zero at start, set from the mesh.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "definitions.h"

enum
{
	COLLECTION_REFERENCE_VERSION_NUMBER = 1,
	MAXIMUM_COLLECTION_REFERENCES_PER_MAP = 512,
	MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE = 5,
	MAXIMUM_COLORS_PER_PERMUTATION = 8,
	COLLECTION_REFERENCE_SIZE = 384
};

enum : int16_t
{
	_core_override_player_tints_bit = 0
};

enum : uint16_t
{
	_core_override_player_tints_flag = 1 << _core_override_player_tints_bit
};

struct collection_reference
{
	tag collection_tag;
	int16_t number_of_permutations; // 1-5
	int16_t tint_fraction; // 8.8
	rgb_color colors[MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE][MAXIMUM_COLORS_PER_PERMUTATION];
	rgb_color tint_color; // _color_use_global_tint_flag takes the map's tint
	uint16_t flags;
	int16_t unused[17];
	int16_t collection_index; // run time
	int16_t color_table_indexes[MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE]; // run time
};
static_assert(sizeof(collection_reference) == COLLECTION_REFERENCE_SIZE);

extern const byte_swap_code collection_reference_byte_swap_codes[];

void initialize_collection_references(void);
definition_globals *get_collection_reference_definitions(void);

const collection_reference *get_default_collection_reference(void);
uint32_t get_collection_reference_tag_header_user_data(const collection_reference *reference);
collection_reference *get_collection_reference(int16_t reference_index);
// Loads by tag; NONE when it cannot be loaded.
int16_t get_collection_reference_index(tag reference_tag);
// What a definition naming a collection reference resolves at postprocess:
// the reference's index by its tag in *reference_index (NONE when it cannot
// be loaded) and the reference, or none.
const collection_reference *find_collection_reference(tag reference_tag, int16_t *reference_index);

// The dependency procedure of a definition kind whose records name one
// collection reference (`collection_reference_tag`) and nothing else.
template <typename definition_type>
void collection_reference_dependency(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user)
{
	const auto *definition = static_cast<const definition_type *>(try_and_get_definition(definitions, definition_index));
	if (definition && callback) callback(make_tag("core"), definition->collection_reference_tag, user);
}

int16_t custom_collection_reference(tag base_tag, const rgb_color *primary_color, const rgb_color *secondary_color, bool use_global_tint);
int16_t get_collection_reference_permutation(int16_t reference_index, int16_t table_index);

void set_global_tint_color(const rgb_color *color, int16_t fraction);
void get_global_tint_color(rgb_color *color);
int16_t get_global_tint_fraction(void);
