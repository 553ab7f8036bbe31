// shading_tables: building, finding and recolouring a collection's tables.
#include "shading_tables.h"

#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "color_tables.h"
#include "errors.h"

namespace {

// Rows follow the order of the permutation enum, so entry 1 is stone and entry 3 reflection.
// Fractions are 8.8: 224 is 0.875, 192 is 0.75 and 128 is 0.5. Entries 5 and 6 repeat the tints of
// entries 1 and 2 and differ from them only in mode.
constexpr shading_table_permutation_data initial_permutations[NUMBER_OF_SHADING_TABLE_PERMUTATIONS] = {
	{-1, 0, {0, 0, 0, 0}},
	{_shading_mode_tint, 224, {0xBAE0, 0xCA3C, 0xBD6F, 0}},
	{_shading_mode_tint, 192, {0xA3D6, 0x4A3D, 0xBD6F, 0}},
	{_shading_mode_blend, 128, {0, 0, 0x8000, 0}},
	{_shading_mode_tint, 192, {0x4242, 0x3A3A, 0x3333, 0}},
	{_shading_mode_tint_and_blend_with_media, 224, {0xBAE0, 0xCA3C, 0xBD6F, 0}},
	{_shading_mode_tint_and_blend_with_media, 192, {0xA3D6, 0x4A3D, 0xBD6F, 0}},
	{_shading_mode_untinted, 0, {0, 0, 0, 0}},
};

struct shading_tables_globals_data
{
	shading_table_permutation_data permutations[NUMBER_OF_SHADING_TABLE_PERMUTATIONS];
};

// Starts out with the defaults, so tables can be built before reset_shading_table_permutation_data
// has run.
shading_tables_globals_data shading_tables_globals = {
	{initial_permutations[0], initial_permutations[1], initial_permutations[2], initial_permutations[3], initial_permutations[4],
		initial_permutations[5], initial_permutations[6], initial_permutations[7]}};

// One bit per palette index, lowest bit first: colour 10 is bit 2 of byte 1.
// update_colors_effected_by_hue_change writes the mask in the same layout, so the two must change
// together.
bool color_is_effected(const hue_change &change, int32_t color_index)
{
	return change.colors_effected[color_index >> 3] & (1 << (color_index & 7));
}

void put_hue_change_entry(shading_table_header *header, int16_t index, const hsv_color &color, uint16_t median_hue)
{
	header->hue_change_data[index] = shading_table_hue_change_entry{color, median_hue};
}

// Table selection: a collection without tables first gets its shared
// tinting table; a negative index selects table 0, one past the end the last.
uint8_t *select_table(int16_t collection_index, int16_t table_index)
{
	int32_t *count = nullptr;
	uint8_t **tables = get_collection_shading_tables(collection_index, &count);
	if (!tables) return nullptr;
	// count points at the collection's live counter, so the test that follows sees whether this
	// call managed to add a table; it is still 0 after a failure.
	if (*count == 0) add_shading_table_to_collection_index(collection_index, nullptr, _add_shading_table_for_tinting, 0, nullptr);
	if (*count == 0) return nullptr;
	if (table_index < 0) table_index = 0;
	if (table_index >= *count) table_index = int16_t(*count - 1);
	return tables[table_index];
}

// Appends a table block to the collection; -1 when it is full or memory runs out.
int16_t append_table(int16_t collection_index, int32_t rows_size, uint8_t **block)
{
	int32_t *count = nullptr;
	uint8_t **tables = get_collection_shading_tables(collection_index, &count);
	if (!tables) return NONE;
	// The limit is tested before the allocation, so a full collection is left unchanged and there
	// is no block to free.
	if (*count >= MAXIMUM_SHADING_TABLES_PER_COLLECTION)
	{
		error_message(_error_array_full, VAEL_HERE, "can't add more than #%d color tables (%s collection).",
			MAXIMUM_SHADING_TABLES_PER_COLLECTION, get_collection_name(collection_index));
		return NONE;
	}
	int32_t size = SHADING_TABLE_HEADER_SIZE + rows_size;
	*block = static_cast<uint8_t *>(new_pointer_z(size_t(size)));
	if (!*block)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for shading table #%d of %s collection.", size, *count,
			get_collection_name(collection_index));
		return NONE;
	}
	int16_t index = int16_t(*count);
	// From here on the collection owns the block, although its rows are not filled in yet. The
	// caller has to build them before anything looks the table up.
	tables[index] = *block;
	*count += 1;
	// The collection header holds its own copy of the count, which has to stay in step with the
	// live counter.
	if (collection_header *header = get_collection_header(collection_index)) header->shading_table_count = *count;
	return index;
}

} // namespace

// Affects only tables built afterwards: the permutations are read while rows are being built, and
// existing rows are not redone.
void reset_shading_table_permutation_data(void)
{
	for (int16_t i = 0; i < NUMBER_OF_SHADING_TABLE_PERMUTATIONS; ++i) shading_tables_globals.permutations[i] = initial_permutations[i];
}

void set_shading_table_permutation_data(int16_t permutation, int16_t mode, int16_t tint_fraction, const rgb_color *tint_color)
{
	vassert(permutation >= 0 && permutation < NUMBER_OF_SHADING_TABLE_PERMUTATIONS, "bad shading table permutation");
	// Keeps a bad index from writing outside the array even where vassert lets execution go on.
	// The getter handles the same case differently, by falling back to permutation 0.
	if (permutation < 0 || permutation >= NUMBER_OF_SHADING_TABLE_PERMUTATIONS) return;
	shading_table_permutation_data &data = shading_tables_globals.permutations[permutation];
	data.mode = mode;
	data.tint_fraction = tint_fraction;
	// Without a colour the tint becomes all zeros; the previous one is not kept.
	data.tint_color = tint_color ? *tint_color : rgb_color{};
}

int16_t get_shading_table_permutation_data(int16_t permutation, int16_t *tint_fraction, rgb_color *tint_color)
{
	vassert(permutation >= 0 && permutation < NUMBER_OF_SHADING_TABLE_PERMUTATIONS, "bad shading table permutation");
	if (permutation < 0 || permutation >= NUMBER_OF_SHADING_TABLE_PERMUTATIONS) permutation = 0;
	const shading_table_permutation_data &data = shading_tables_globals.permutations[permutation];
	if (tint_fraction) *tint_fraction = data.tint_fraction;
	if (tint_color) *tint_color = data.tint_color;
	return data.mode;
}

void get_shading_table_hue_change_entry(const shading_table_header *header, int16_t index, shading_table_hue_change_entry *entry)
{
	*entry = shading_table_hue_change_entry{};
	// The entry was zeroed first, so a missing header or a bad index yields zeros. The index is
	// tested against the array's capacity, not against the header's hue_change_count.
	if (!header || index < 0 || index >= MAXIMUM_HUE_CHANGES_PER_COLLECTION) return;
	*entry = header->hue_change_data[index];
}

// Copies the palette, then rewrites in place the colours each hue change marks. Hue keeps its
// distance from the change's median, while saturation and value are scaled by the replacement's.
// Later changes read the already rewritten palette, so a colour marked by two changes is shifted
// twice and the order of the changes matters.
void colorize_color_table(const color_table *old_table, color_table *new_table, const hue_change *hue_changes,
	const rgb_color *replacement_colors, int16_t hue_change_count)
{
	int32_t count = old_table->color_count;
	if (count < 0) count = 0;
	// The clamped count sizes the copy and bounds the loop below; a negative count is treated as
	// an empty palette.
	if (count > MAXIMUM_COLORS_PER_TABLE) count = MAXIMUM_COLORS_PER_TABLE;
	std::memcpy(new_table, old_table, size_t(sizeof_color_table(count)));

	for (int16_t i = 0; i < hue_change_count; ++i)
	{
		const rgb_color &replacement = replacement_colors[i];
		if (replacement.flags & _color_unused_flag) continue;
		const hue_change &change = hue_changes[i];
		hsv_color r;
		rgb_color_to_hsv_color(&replacement, &r);
		for (int32_t j = 0; j < count; ++j)
		{
			if (!color_is_effected(change, j)) continue;
			hsv_color o;
			rgb_color_to_hsv_color(&new_table->colors[j], &o);
			// The subtraction wraps at 16 bits on purpose, because hue is a circle. With median
			// 0x1000 and hue 0x0F00 the offset is 0xFF00, that is -0x100, so a replacement hue of
			// 0x8000 gives 0x7F00. Reversed, the offset is 0x0100 and the result 0x8100.
			uint16_t offset = (replacement.flags & _color_reversed_flag) ? uint16_t(change.median_hue - o.hue) : uint16_t(o.hue - change.median_hue);
			hsv_color result;
			result.hue = uint16_t(r.hue + offset);
			// Both factors act as fractions of 65536: 0x8000 times 0x8000 gives 0x4000. The 32-bit
			// unsigned cast is needed because 0xFFFF times 0xFFFF does not fit a signed int.
			result.saturation = uint16_t((uint32_t(r.saturation) * o.saturation) >> 16);
			result.value = uint16_t((uint32_t(r.value) * o.value) >> 16);
			result.flags = 0;
			hsv_color_to_rgb_color(&result, &new_table->colors[j]);
		}
	}
}

void update_colors_effected_by_hue_change(const color_table *table, hue_change *change)
{
	// The mask is rebuilt from nothing, so the function can be called again after the palette or
	// the hue range has changed.
	std::memset(change->colors_effected, 0, sizeof(change->colors_effected));
	int32_t count = table->color_count;
	if (count > MAXIMUM_COLORS_PER_TABLE) count = MAXIMUM_COLORS_PER_TABLE;
	for (int32_t j = 0; j < count; ++j)
	{
		hsv_color hsv;
		rgb_color_to_hsv_color(&table->colors[j], &hsv);
		// The saturation must exceed the minimum, not just reach it, so pure greys stay out even
		// when the minimum is 0.
		if (hsv.saturation <= change->minimum_saturation) continue;
		// The range includes hue0 and excludes hue1, and runs through zero when hue1 is the
		// smaller. From 0xF000 to 0x1000, hues 0xF800 and 0x0800 are inside and 0x1000 is not.
		// Equal ends make an empty range.
		bool inside = change->hue1 >= change->hue0 ? (hsv.hue >= change->hue0 && hsv.hue < change->hue1)
												   : (hsv.hue >= change->hue0 || hsv.hue < change->hue1);
		if (inside) change->colors_effected[j >> 3] |= uint8_t(1 << (j & 7));
	}
}

int16_t add_shading_table_to_collection_index(int16_t collection_index, const rgb_color *replacement_colors, int16_t mode,
	int16_t tint_fraction, const rgb_color *tint_color)
{
	int32_t *count = nullptr;
	if (!get_collection_shading_tables(collection_index, &count)) return NONE;
	// A collection needs only one table in its own colours, so a request without replacement
	// colours reuses table 0 whatever mode it asks for. A request with replacement colours appends
	// a new table and does not search for an equal one.
	if (!replacement_colors && *count > 0) return 0;

	const shapes_shading_state *shading = get_shapes_shading_state();
	if (!shading) return NONE;
	int32_t rows_size;
	// The size is settled before append_table runs, so an unknown mode returns without leaving a
	// half-made table in the collection.
	switch (mode)
	{
	case _add_shading_table_for_lighting: rows_size = shading->lighting_shading_tables_size; break;
	case _add_shading_table_for_tinting: rows_size = shading->tinting_shading_tables_size; break;
	default: vhalt(); return NONE;
	}

	uint8_t *block = nullptr;
	int16_t index = append_table(collection_index, rows_size, &block);
	if (index == NONE) return NONE;
	auto *header = reinterpret_cast<shading_table_header *>(block);
	uint8_t *rows = block + SHADING_TABLE_HEADER_SIZE;

	const color_table *colors = get_color_table(collection_index);
	// Needed only until the rows are built; the next recolouring call overwrites it, so no pointer
	// to it may be kept.
	static color_table working; // main thread only
	const color_table *source = colors;
	if (replacement_colors)
	{
		int16_t hue_change_count = get_collection_hue_change_count(collection_index);
		colorize_color_table(colors, &working, get_hue_change(collection_index, 0), replacement_colors, hue_change_count);
		// Changes whose replacement is flagged unused are recorded too, which keeps header entry i
		// matched to hue change i.
		for (int16_t i = 0; i < hue_change_count; ++i)
		{
			hsv_color hsv;
			rgb_color_to_hsv_color(&replacement_colors[i], &hsv);
			put_hue_change_entry(header, i, hsv, get_hue_change(collection_index, i)->median_hue);
		}
		header->hue_change_count = hue_change_count;
		source = &working;
	}
	else
	{
		header->hue_change_count = 0;
	}

	// Lighting rows take their dark and light ends from the map through the hook; the caller's
	// tint fraction and tint colour play no part in this mode.
	if (mode == _add_shading_table_for_lighting)
	{
		int16_t dark_fraction, light_fraction;
		rgb_color dark_color, light_color;
		int32_t transition_point;
		shapes_get_hooks()->get_map_lighting(&dark_fraction, &dark_color, &transition_point, &light_fraction, &light_color);
		build_colored_shading_table(shading->bit_depth, shading->encoding, shading->shading_tables, source, rows, dark_fraction, &dark_color,
			transition_point, light_fraction, &light_color);
	}
	else
	{
		const rgb_color no_color{};
		for (int16_t p = 0; p < NUMBER_OF_SHADING_TABLE_PERMUTATIONS; ++p)
		{
			const shading_table_permutation_data &permutation = shading_tables_globals.permutations[p];
			// Row p starts p * shading_table_size bytes into the rows, the same step
			// get_shading_table uses. Two tints go in: the permutation's own and the caller's.
			// no_color stands in for a missing caller tint here, while build_tinting_shader below
			// receives the null itself.
			build_shading_table(shading->bit_depth, shading->encoding, 1, source, rows + p * shading->shading_table_size, permutation.mode,
				permutation.tint_fraction, &permutation.tint_color, tint_fraction, tint_color ? tint_color : &no_color);
			build_tinting_shader(header->tint_shader_data[p], permutation.mode, permutation.tint_fraction, &permutation.tint_color,
				tint_fraction, tint_color);
		}
	}
	return index;
}

// Which colour replaces hue change i: the primary or secondary colour where
// the hue change asks for it and neither colour is unused.
static const rgb_color *adjusted_color(const hue_change &change, const rgb_color &replacement, const rgb_color *primary,
	const rgb_color *secondary, bool *took_player_color)
{
	*took_player_color = false;
	// Primary is tested first and wins when a change carries both flags. An unused replacement
	// blocks both player colours and is returned as it is, so colorize_color_table then skips that
	// change.
	if ((change.flags & _hue_change_primary_flag) && primary && !(replacement.flags & _color_unused_flag) &&
		!(primary->flags & _color_unused_flag))
	{
		*took_player_color = true;
		return primary;
	}
	if ((change.flags & _hue_change_secondary_flag) && secondary && !(replacement.flags & _color_unused_flag) &&
		!(secondary->flags & _color_unused_flag))
	{
		*took_player_color = true;
		return secondary;
	}
	return &replacement;
}

int16_t add_adjusted_shading_table_to_collection_index(int16_t collection_index, const rgb_color *replacement_colors,
	const rgb_color *primary_color, const rgb_color *secondary_color, int16_t mode, bool use_global_tint, int16_t tint_fraction,
	const rgb_color *tint_color)
{
	rgb_color adjusted[MAXIMUM_HUE_CHANGES_PER_COLLECTION] = {};
	int16_t hue_change_count = get_collection_hue_change_count(collection_index);
	for (int16_t i = 0; i < hue_change_count && i < MAXIMUM_HUE_CHANGES_PER_COLLECTION; ++i)
	{
		bool took;
		adjusted[i] = *adjusted_color(*get_hue_change(collection_index, i), replacement_colors[i], primary_color, secondary_color, &took);
	}
	// Declared outside the if because tint_color may point at it until the final call returns.
	rgb_color global_tint;
	if (use_global_tint)
	{
		get_global_tint_color(&global_tint);
		tint_fraction = get_global_tint_fraction();
		tint_color = &global_tint;
	}
	// The adjusted array is never null, so this appends a new table even when no player colour was
	// taken.
	return add_shading_table_to_collection_index(collection_index, adjusted, mode, tint_fraction, tint_color);
}

// Runs the same choice as add_adjusted_shading_table_to_collection_index without building
// anything, and stops at the first hue change that would take a player colour. With neither colour
// given the answer is false.
bool test_collection_replacement_colors(int16_t collection_index, const rgb_color *replacement_colors, const rgb_color *primary_color,
	const rgb_color *secondary_color)
{
	int16_t hue_change_count = get_collection_hue_change_count(collection_index);
	for (int16_t i = 0; i < hue_change_count; ++i)
	{
		bool took;
		adjusted_color(*get_hue_change(collection_index, i), replacement_colors[i], primary_color, secondary_color, &took);
		if (took) return true;
	}
	return false;
}

int16_t add_shading_table_to_mesh(int16_t collection_index, int16_t dark_fraction, const rgb_color *dark_color, int32_t transition_point,
	int16_t light_fraction, const rgb_color *light_color)
{
	const shapes_shading_state *shading = get_shapes_shading_state();
	// The palette is checked before append_table, so a collection without one does not end up with
	// an unfilled table.
	if (!shading || !get_color_table(collection_index)) return NONE;
	uint8_t *block = nullptr;
	int16_t index = append_table(collection_index, shading->lighting_shading_tables_size, &block);
	if (index == NONE) return NONE;

	int16_t bit_depth = shading->bit_depth, encoding = shading->encoding, levels = shading->shading_tables;
	const shapes_hooks *hooks = shapes_get_hooks();
	// Code 3 is _rasterizer_3dfx in rasterizer_codes.h. It is tested before the 32-bit case, so
	// that rasterizer gets 16-bit 565 rows with 64 levels even when the shapes state is 32-bit.
	// Depths matching neither branch keep the state's own settings.
	if (shading->bit_depth == 16 || hooks->active_screen_rasterizer_code() == 3)
	{
		bit_depth = 16;
		encoding = _16bit_565_encoding;
		levels = 64;
	}
	else if (shading->bit_depth == 32)
	{
		bit_depth = 32;
		encoding = _32bit_encoding;
		levels = 256;
	}
	reinterpret_cast<shading_table_header *>(block)->hue_change_count = 0;
	build_colored_shading_table(bit_depth, encoding, levels, get_color_table(collection_index), block + SHADING_TABLE_HEADER_SIZE,
		dark_fraction, dark_color, transition_point, light_fraction, light_color);
	return index;
}

// Builds and appends nothing: it asserts that the collection already carries a blend table and
// returns the constant 1, which is not an index into the shading tables.
int16_t add_blend_table_to_collection_index(int16_t collection_index)
{
	vassert(get_collection_blend_table(collection_index) != nullptr, "collection carries no blend table");
	return 1;
}

void *get_shading_table(int16_t collection_index, int16_t table_index, int16_t permutation)
{
	uint8_t *table = select_table(collection_index, table_index);
	if (!table) return nullptr;
	uint8_t *rows = table + SHADING_TABLE_HEADER_SIZE;
	// NONE asks for the start of the rows, which is also where permutation 0 lies. An out-of-range
	// permutation gets the same address, but is logged.
	if (permutation == NONE) return rows;
	if (permutation < 0 || permutation >= NUMBER_OF_SHADING_TABLE_PERMUTATIONS)
	{
		log_message(VAEL_HERE, "vassert: shading table permutation #%d not in [#%d,#%d)", permutation, 0, NUMBER_OF_SHADING_TABLE_PERMUTATIONS);
		return rows;
	}
	return rows + permutation * get_shapes_shading_state()->shading_table_size;
}

const shading_table_header *get_shading_table_header(int16_t collection_index, int16_t table_index)
{
	// The header is at the very start of the block, so the table pointer serves as the header
	// pointer, and null passes through.
	return reinterpret_cast<const shading_table_header *>(select_table(collection_index, table_index));
}

void *get_unshaded_shading_table(int16_t collection_index, int16_t table_index)
{
	uint8_t *table = select_table(collection_index, table_index);
	if (!table) return nullptr;
	const shapes_shading_state *shading = get_shapes_shading_state();
	// Steps back one row from the end of the rows: with 64 levels this is row 63. It holds only
	// for a table built at the lighting size, since a tinting table has a different length.
	return table + SHADING_TABLE_HEADER_SIZE + shading->lighting_shading_tables_size - shading->shading_table_size;
}

void *new_temporary_shading_table(int16_t collection_index, const rgb_color *replacement_colors, bool match_screen)
{
	const color_table *colors = get_color_table(collection_index);
	const shapes_shading_state *shading = get_shapes_shading_state();
	if (!colors || !shading) return nullptr;
	void *table = new_pointer_z(1024);
	if (!table) return nullptr;
	int16_t bit_depth = shading->bit_depth, encoding = shading->encoding;
	// The active screen's format can differ from the one the shapes state was set up for;
	// match_screen picks the screen's.
	if (match_screen)
	{
		const shapes_hooks *hooks = shapes_get_hooks();
		bit_depth = hooks->active_screen_bit_depth();
		encoding = hooks->active_screen_encoding();
	}
	static color_table working; // main thread only
	const color_table *source = colors;
	if (replacement_colors)
	{
		colorize_color_table(colors, &working, get_hue_change(collection_index, 0), replacement_colors,
			get_collection_hue_change_count(collection_index));
		source = &working;
	}
	// Mode -1 with both fractions 0 leaves the colours untinted. The row starts at byte 0 with no
	// shading_table_header in front, so this pointer must not be used as a collection table's
	// block.
	build_shading_table(bit_depth, encoding, 1, source, table, -1, 0, nullptr, 0, nullptr);
	return table;
}

void dispose_temporary_shading_table(void *table)
{
	dispose_pointer(table);
}

const uint8_t *get_blend_table(int16_t collection_index)
{
	const uint8_t *table = get_collection_blend_table(collection_index);
	vassert(table != nullptr, "collection carries no blend table");
	return table;
}

// Unlike get_blend_table, this does not assert that the table exists; the caller receives whatever
// the collection lookup returns.
const uint8_t *get_remapping_table(int16_t collection_index)
{
	return get_collection_remapping_table(collection_index);
}
