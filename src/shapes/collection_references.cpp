// collection_references: 'core' tags and the custom references made for players.
#include "collection_references.h"

#include <cstring>

#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "shading_tables.h"
#include "tag_files.h"
#include "world_math.h"

// Keeps the collection reference records: each names a collection by tag and turns its colour
// permutations into shading table indexes. initialize_collection_references hands the byte order
// description, default record, dependency and postprocess procedures to the definition system, and
// must run before the other calls are of use. Postprocessing resolves the tag and fills
// color_table_indexes, which get_collection_reference_permutation later searches backwards.
// custom_collection_reference copies an existing record and narrows it to one table recoloured
// with a player's two colours. The global tint is shared state, set through set_global_tint_color
// and read when a record that asks for it is postprocessed.
extern constexpr byte_swap_code collection_reference_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, // collection_tag
	_2byte, _2byte, // number_of_permutations, tint_fraction
	_begin_bs_array, MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE * MAXIMUM_COLORS_PER_PERMUTATION, _2byte, _2byte, _2byte, _2byte,
	_end_bs_array, // colors
	_2byte, _2byte, _2byte, _2byte, // tint_color
	_2byte, // flags
	34, // unused
	_2byte, // collection_index
	_begin_bs_array, MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE, _2byte, _end_bs_array, // color_table_indexes
	_end_bs_array};
// The entries must add up to the whole record, so a field added or resized without its entry here
// stops the build.
static_assert(byte_swap_description_size(collection_reference_byte_swap_codes) == COLLECTION_REFERENCE_SIZE);

namespace {

// In 8.8 form 256 is 1.0, so a tint fraction of 128 is one half.
constexpr int16_t FIXED_FRACTION_ONE = 256; // 8.8

collection_reference make_default_collection_reference(void)
{
	// Everything but the tag starts at zero, including number_of_permutations, so
	// postprocess_collection_reference refuses a record still in its default state.
	collection_reference reference{};
	reference.collection_tag = NONE_TAG;
	return reference;
}

const collection_reference default_collection_reference = make_default_collection_reference();

struct collection_references_globals_data
{
	int16_t global_tint_fraction;
	rgb_color global_tint_color;
};

collection_references_globals_data collection_references_globals;

definition_globals *reference_definitions(void) { return get_definition_kind(_definition_kind_collection_reference); }

// Reports the single collection tag the reference needs, under the group '.256'. An index that
// finds no definition, or a null callback, reports nothing.
void collection_reference_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user)
{
	const auto *reference = static_cast<const collection_reference *>(try_and_get_definition(definitions, definition_index));
	if (reference && callback) callback(make_tag(".256"), reference->collection_tag, user);
}

// Validates the record before touching any table: the collection must resolve, then the
// permutation count and tint fraction must be in range. Each refusal returns false with
// color_table_indexes untouched.
bool postprocess_collection_reference(definition_globals *, int16_t, int32_t tag_index, void *definition)
{
	auto *reference = static_cast<collection_reference *>(definition);
	reference->collection_index = get_collection_index(reference->collection_tag);
	if (reference->collection_index == NONE) return false;
	if (reference->number_of_permutations <= 0)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "collection reference %s has no permutations.", tag_file_name_get(tag_index));
		return false;
	}
	// More permutations than the record holds would read past it.
	if (reference->number_of_permutations > MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "collection reference %s has too many permutations.", tag_file_name_get(tag_index));
		return false;
	}

	// A fraction is 8.8 with 256 the whole; more than that, or less than none, is damage.
	if (reference->tint_fraction < 0 || reference->tint_fraction > FIXED_FRACTION_ONE)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "collection reference %s has a tint fraction of %d, outside 0 to 256.",
			tag_file_name_get(tag_index), int(reference->tint_fraction));
		return false;
	}

	int16_t tint_fraction = reference->tint_fraction;
	rgb_color tint_color = reference->tint_color;
	// The flag sits in the record's own tint colour and replaces both colour and fraction. The
	// record keeps its stored values, since only the locals change.
	if (tint_color.flags & _color_use_global_tint_flag)
	{
		tint_fraction = collection_references_globals.global_tint_fraction;
		tint_color = collection_references_globals.global_tint_color;
	}

	bool success = true;
	// Every slot is cleared, not just those in use: with 3 permutations, slots 3 and up stay NONE
	// instead of keeping whatever the record arrived with.
	for (int16_t i = 0; i < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE; ++i) reference->color_table_indexes[i] = NONE;
	for (int16_t i = 0; i < reference->number_of_permutations; ++i)
	{
		reference->color_table_indexes[i] = add_shading_table_to_collection_index(reference->collection_index, reference->colors[i],
			_add_shading_table_for_tinting, tint_fraction, &tint_color);
		// One failed table does not end the loop. The remaining permutations still get theirs, and
		// the reference as a whole is reported as failed.
		if (reference->color_table_indexes[i] == NONE) success = false;
	}
	return success;
}

} // namespace

void initialize_collection_references(void)
{
	definition_kind_procedures procedures{};
	procedures.dependencies = collection_reference_dependencies;
	procedures.postprocess = postprocess_collection_reference;
	procedures.default_initializer = &default_collection_reference;
	procedures.byte_swapping_data = collection_reference_byte_swap_codes;
	definition_kind_set_procedures(_definition_kind_collection_reference, &procedures);
	initialize_definitions(reference_definitions());
	// Resets the global tint to a zero colour and fraction, so set_global_tint_color has to be
	// called after this to have an effect.
	collection_references_globals = collection_references_globals_data{};
}

definition_globals *get_collection_reference_definitions(void)
{
	return reference_definitions();
}

const collection_reference *get_default_collection_reference(void)
{
	return &default_collection_reference;
}

uint32_t get_collection_reference_tag_header_user_data(const collection_reference *reference)
{
	return reference ? reference->collection_tag : NONE_TAG;
}

// Valid indexes run from 0 to count - 1. Anything else, or definitions that are not set up, gives
// null, so callers can pass a NONE index straight through.
collection_reference *get_collection_reference(int16_t reference_index)
{
	definition_globals *definitions = reference_definitions();
	if (!definitions || definitions->count == NONE || reference_index < 0 || reference_index >= definitions->count) return nullptr;
	return static_cast<collection_reference *>(try_and_get_definition(definitions, reference_index));
}

int16_t get_collection_reference_index(tag reference_tag)
{
	definition_globals *definitions = reference_definitions();
	if (!definitions || definitions->count == NONE) return NONE;
	return try_definition_tag_to_index(definitions, reference_tag, true);
}

const collection_reference *find_collection_reference(tag reference_tag, int16_t *reference_index)
{
	*reference_index = get_collection_reference_index(reference_tag);
	return get_collection_reference(*reference_index);
}

int16_t custom_collection_reference(tag base_tag, const rgb_color *primary_color, const rgb_color *secondary_color, bool use_global_tint)
{
	int16_t base_index = get_collection_reference_index(base_tag);
	if (base_index == NONE || !primary_color || !secondary_color) return NONE;
	// A copy by value, so the steps below keep reading the base's fields whatever new_definition
	// does to the definition storage.
	collection_reference base = *get_collection_reference(base_index);
	const int16_t version = shapes_get_hooks()->game_play_version();

	// Versions above 1300 require at least one permutation that accepts the replacement colours,
	// and no override flag on the base. Version 1300 itself skips both tests.
	if (version > 1300)
	{
		bool found = false;
		for (int16_t i = 0; i < base.number_of_permutations && !found; ++i)
			found = test_collection_replacement_colors(base.collection_index, base.colors[i], primary_color, secondary_color);
		if (!found || (base.flags & _core_override_player_tints_flag)) return NONE;
	}

	// All the refusals come before the random draw, so a request that returns NONE consumes none.
	// Moving the draw above them would shift the synchronised sequence.
	int16_t index = new_definition(reference_definitions(), base_tag, &base);
	if (index == NONE) return NONE;

	// Lock-step: exactly one synchronised draw per custom reference.
	int16_t permutation = int16_t(uint16_t(vael_random()) % uint16_t(base.number_of_permutations));

	// Up to version 1600, or when the base asks for the global tint, the table is built with
	// fraction 0 and a null colour; use_global_tint is passed separately in either case.
	int16_t tint_fraction = 0;
	const rgb_color *tint_color = nullptr;
	if (version > 1600 && !(base.tint_color.flags & _color_use_global_tint_flag))
	{
		tint_fraction = base.tint_fraction;
		tint_color = &base.tint_color;
	}

	int16_t table = add_adjusted_shading_table_to_collection_index(base.collection_index, base.colors[permutation], primary_color,
		secondary_color, _add_shading_table_for_tinting, use_global_tint, tint_fraction, tint_color);
	// The new definition already exists, so its index is still returned; it then keeps the
	// permutation count it was created with.
	if (table == NONE) return index;
	collection_reference *reference = get_collection_reference(index);
	// The recoloured table goes in slot 0 and the count drops to 1, so whichever permutation was
	// drawn, lookups on this reference see only permutation 0.
	reference->color_table_indexes[0] = table;
	reference->number_of_permutations = 1;
	return index;
}

// Maps a shading table index back to its permutation. The result 0 means either a match in slot 0
// or no match at all, so it cannot serve as a test for membership.
int16_t get_collection_reference_permutation(int16_t reference_index, int16_t table_index)
{
	const collection_reference *reference = get_collection_reference(reference_index);
	if (!reference) return 0;
	for (int16_t i = 0; i < reference->number_of_permutations && i < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE; ++i)
		if (reference->color_table_indexes[i] == table_index) return i;
	return 0;
}

// A null colour stores zeros, flags included, while the fraction is stored as given. No tables are
// rebuilt here; references take up the new tint when they are postprocessed.
void set_global_tint_color(const rgb_color *color, int16_t fraction)
{
	collection_references_globals.global_tint_color = color ? *color : rgb_color{};
	collection_references_globals.global_tint_fraction = fraction;
}

void get_global_tint_color(rgb_color *color)
{
	*color = collection_references_globals.global_tint_color;
}

int16_t get_global_tint_fraction(void)
{
	return collection_references_globals.global_tint_fraction;
}
