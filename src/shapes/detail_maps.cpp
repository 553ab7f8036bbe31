// detail_maps: see detail_maps.h for the records and the triangle words.
//
// Loading a detail map reads the whole tag once and checks every offset and
// run against it: the entry table must lie inside the tag, the layer grid
// (width x height, computed in 64 bits) must be small enough to be covered
// by runs that fit in the tag, and running out of pairs before the grid is
// full is a failed read. The layers are expanded, merged and compacted
// (postprocess_detail_map), the textures loaded, and only then the words
// built; the expanded layers never outlive the load.
//
// Loading a detail texture bounds the stream length read from the tag by
// the tag's own size before anything is allocated.

#include "detail_maps.h"

#include <cstring>
#include <utility>

#include "errors.h"
#include "quiltr1.h"
#include "tag_files.h"

// Loads detail maps and their textures and turns a map's layer numbers into two packed words per
// cell, one for each triangle. initialize_detail_maps registers both kinds with their postprocess
// functions: the texture one decodes pixels and gets a hardware texture through hooks, the map one
// expands the layers, looks up its textures and builds the words. detail_maps_globals holds the
// result for one map at a time, and loading another replaces it. Hooks should be set before
// textures load, because a texture asks for its handle while it loads.
detail_maps_global_data detail_maps_globals = {};

constexpr byte_swap_code detail_map_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // width, height
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, // offsets and run-time slots
	_begin_bs_array, 56, _4byte, _end_bs_array, // unused
	_end_bs_array};
static_assert(byte_swap_description_size(detail_map_definition_byte_swapping_data) == DETAIL_MAP_DEFINITION_SIZE);

constexpr byte_swap_code detail_texture_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // width, height
	4, 4, // run-time slots, left as they are
	_end_bs_array};
static_assert(byte_swap_description_size(detail_texture_definition_byte_swapping_data) == DETAIL_TEXTURE_DEFINITION_SIZE);

namespace {

void *stand_in_initialize_preallocated_texture(void *, const bitmap_data *, int16_t, const void *, uint32_t)
{
	// Until a renderer hook is set, textures load with a null handle and still count as loaded.
	return nullptr;
}

void stand_in_get_screen_rasterizer(int16_t *rasterizer_code, uint32_t *screen_preference_flags)
{
	*rasterizer_code = _rasterizer_software;
	*screen_preference_flags = 0;
}

constexpr detail_maps_hooks stand_in_hooks = {stand_in_initialize_preallocated_texture, stand_in_get_screen_rasterizer};

detail_maps_hooks hooks = stand_in_hooks;

// The side record of a detail map: the expanded data while it loads.
struct detail_map_definition_side
{
	// One byte per cell in v_indices, two per cell in t_indices; the side record owns all three
	// blocks until release_detail_map_side.
	uint8_t *v_indices;
	uint8_t *t_indices;
	detail_map_entry *entries;
};

const char *definition_name(definition_globals *definitions, int16_t index)
{
	const char *name = get_definition_name(definitions, index);
	return name ? name : "<unknown>";
}

// Expands runs {value, count - 1} from data[*offset, size) into `count` bytes;
// a run longer than the room left is cut. False when the pairs run out.
bool expand_layer_runs(const uint8_t *data, int64_t size, int64_t *offset, uint8_t *layers, int64_t count)
{
	int64_t filled = 0;
	while (filled < count)
	{
		// Each pair is two bytes, so both must lie inside the data before either is read; the
		// offset comes from the tag and may point anywhere.
		if (*offset < 0 || *offset + 2 > size) return false;
		const uint8_t value = data[*offset];
		// The pair {3, 4} writes layer 3 five times; one pair covers from 1 to 256 bytes.
		int64_t run = int64_t(data[*offset + 1]) + 1;
		*offset += 2;
		if (run > count - filled) run = count - filled;
		memset(layers + filled, value, size_t(run));
		filled += run;
	}
	return true;
}

void clear_textures(void)
{
	for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		detail_maps_globals.hardware_format_detail_textures[i] = nullptr;
		detail_maps_globals.detail_texture_scales[i][0] = 0;
		detail_maps_globals.detail_texture_scales[i][1] = 0;
	}
}

// Loads every entry's texture; the count loaded, 0 when any failed.
int32_t load_detail_map_detail_textures(const detail_map_entry *entries, int32_t dmap_tag_index)
{
	definition_globals *textures = get_detail_texture_definitions();
	tag_file_info info;
	const int16_t owner_index = dmap_tag_index != NONE && tag_file_info_get(dmap_tag_index, &info) ? info.owner_index : int16_t(NONE);

	int16_t indexes[MAX_DTEX_TAGS_PER_DMAP];
	bool failed = false;
	// Lookup failures stay quiet so that the one warning below can cover them all; nothing may
	// return before errors are turned back on.
	set_ignore_errors(true);
	for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		indexes[i] = NONE;
		// An empty slot is no failure; postprocess_detail_map has already emptied the slots no
		// layer uses, so their textures are not looked up.
		if (entries[i].dtex_id == NONE_TAG) continue;
		if (owner_index != NONE) update_tag_header_shadows_for_owner_index(DETAIL_TEXTURE_DEFINITION_GROUP_TAG, entries[i].dtex_id, owner_index);
		indexes[i] = textures ? try_definition_tag_to_index(textures, entries[i].dtex_id, true) : int16_t(NONE);
		if (indexes[i] == NONE) failed = true;
	}
	set_ignore_errors(false);

	clear_textures();
	// All or nothing: one missing texture gives up the whole set, and the old handles are already
	// cleared by then.
	if (failed)
	{
		log_message(VAEL_HERE, "Warning: Detail map not applied because some textures could not be found.");
		return 0;
	}
	int32_t loaded = 0;
	for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		if (indexes[i] == NONE) continue;
		const detail_texture_definition *texture = static_cast<const detail_texture_definition *>(try_and_get_definition(textures, indexes[i]));
		const detail_texture_definition_side *side =
			static_cast<const detail_texture_definition_side *>(get_definition_side_record(textures, indexes[i]));
		if (!texture || !side) continue;
		detail_maps_globals.hardware_format_detail_textures[i] = side->hardware_format;
		// The stored value is one less than the pixels: 63 on a texture 256 wide gives 64 / 256 =
		// 0.25. A zero size gives scale 0 instead of a division by zero.
		const float pixels = float(entries[i].pixels_per_cell) + 1.0f;
		detail_maps_globals.detail_texture_scales[i][0] = texture->width ? pixels / float(texture->width) : 0.0f;
		detail_maps_globals.detail_texture_scales[i][1] = texture->height ? pixels / float(texture->height) : 0.0f;
		++loaded;
	}
	return loaded;
}

void release_detail_map_side(detail_map_definition_side *side)
{
	free_and_clear(side->v_indices);
	free_and_clear(side->t_indices);
	free_and_clear(side->entries);
}

bool postprocess_detail_maps(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	if (get_definition_flags(definitions, definition_index) & _definition_fetched_flag) return true;
	detail_map_definition *map = static_cast<detail_map_definition *>(record);
	detail_map_definition_side *side = static_cast<detail_map_definition_side *>(get_definition_side_record(definitions, definition_index));
	if (!side) return false;
	const char *name = definition_name(definitions, definition_index);

	// Comes before the checks, so a map that fails to load leaves detail mapping off instead of
	// showing the previous map's layers.
	dispose_detail_map_data();
	const int32_t data_size = tag_file_get_header_data_size(tag_index);
	const int64_t cells = int64_t(map->width) * int64_t(map->height);
	// Each run covers at most 256 layers, so a grid the tag cannot cover is damaged.
	if (data_size <= 0 || cells <= 0 || cells > int64_t(data_size) * 128 || cells > INT32_MAX / 8)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "detail map %s has a bad size (#%ux#%u in #%d bytes).", name, unsigned(map->width),
			unsigned(map->height), int(data_size));
		return false;
	}

	uint8_t *data = static_cast<uint8_t *>(new_pointer(size_t(data_size)));
	side->entries = static_cast<detail_map_entry *>(new_pointer(DETAIL_MAP_ENTRIES_SIZE));
	side->v_indices = static_cast<uint8_t *>(new_pointer(size_t(cells)));
	side->t_indices = static_cast<uint8_t *>(new_pointer(size_t(cells) * 2));
	if (!data || !side->entries || !side->v_indices || !side->t_indices)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "allocation of %d bytes failed for data from detail map %s",
			int(data_size + DETAIL_MAP_ENTRIES_SIZE + cells * 3), name);
		dispose_pointer(data);
		release_detail_map_side(side);
		return false;
	}

	bool ok = tag_file_read(tag_index, 0, data_size, data);
	// Summed in 64 bits so that a huge offset cannot wrap round and pass.
	ok = ok && int64_t(map->entries_offset) + DETAIL_MAP_ENTRIES_SIZE <= data_size;
	if (ok)
	{
		memcpy(side->entries, data + map->entries_offset, DETAIL_MAP_ENTRIES_SIZE);
		// The swap description covers the header record alone, so the big-endian texture ids in
		// the entries are converted here, before postprocess_detail_map compares them with
		// NONE_TAG and with each other.
		for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i) side->entries[i].dtex_id = load_be32(&side->entries[i].dtex_id);
		int64_t offset = map->v_indices_offset;
		ok = expand_layer_runs(data, data_size, &offset, side->v_indices, cells);
		offset = map->t_indices_offset;
		ok = ok && expand_layer_runs(data, data_size, &offset, side->t_indices, cells * 2);
	}
	dispose_pointer(data);
	if (!ok)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read data from detail map %s.", name);
		release_detail_map_side(side);
		return false;
	}

	detail_maps_globals.detail_mapping_active = true;
	// Has to come before the textures load and the words are built: it renumbers the layers and
	// empties unused entries, and both later steps work with the new numbers.
	postprocess_detail_map(side->entries, side->v_indices, cells, side->t_indices, cells * 2);

	const int32_t loaded = load_detail_map_detail_textures(side->entries, tag_index);
	// With no textures the words are not built, and toggle_detail_maps then refuses to switch
	// mapping on.
	if (loaded == 0)
	{
		detail_maps_globals.detail_mapping_active = false;
	}
	else
	{
		detail_maps_globals.detail_map_layer_info = static_cast<mesh_cell_detail_info *>(new_pointer(size_t(cells) * sizeof(mesh_cell_detail_info)));
		if (!detail_maps_globals.detail_map_layer_info)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "allocation of %d bytes failed for data from detail map %s",
				int(cells * int64_t(sizeof(mesh_cell_detail_info))), name);
			detail_maps_globals.detail_mapping_active = false;
			clear_textures();
		}
		else
		{
			detail_maps_globals.width = int32_t(map->width);
			detail_maps_globals.height = int32_t(map->height);
			build_detail_map_triangle_words(side->v_indices, side->t_indices, int32_t(map->width), int32_t(map->height),
				detail_maps_globals.detail_map_layer_info);
		}
	}
	release_detail_map_side(side);
	// The load succeeds even when textures were missing or the words could not be allocated; the
	// map is then simply not active.
	return true;
}

bool postprocess_detail_texture_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	if (get_definition_flags(definitions, definition_index) & _definition_fetched_flag) return true;
	detail_texture_definition *texture = static_cast<detail_texture_definition *>(record);
	detail_texture_definition_side *side =
		static_cast<detail_texture_definition_side *>(get_definition_side_record(definitions, definition_index));
	if (!side) return false;
	const char *name = definition_name(definitions, definition_index);
	side->hardware_format = nullptr;
	texture->pixels24 = 0;
	texture->hardware_format = 0;

	uint8_t length_bytes[4];
	if (!tag_file_read(tag_index, DETAIL_TEXTURE_STREAM_LENGTH_OFFSET, 4, length_bytes))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read data from detail texture %s.", name);
		return false;
	}
	const uint32_t length = quiltr1_load_le32(length_bytes);
	const int32_t data_size = tag_file_get_header_data_size(tag_index);
	// In 64 bits a length near the top of its 32-bit range stays large and positive, and a tag
	// shorter than DETAIL_TEXTURE_STREAM_OFFSET makes the right side negative, so even length 0 is
	// refused. Passing also means that the length fits the int32_t casts below.
	if (int64_t(length) > int64_t(data_size) - DETAIL_TEXTURE_STREAM_OFFSET)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "detail texture %s claims #%u bytes of #%d.", name, unsigned(length), int(data_size));
		return false;
	}
	// A zero length still requests one byte, so null can only mean that the allocation failed.
	uint8_t *stream = static_cast<uint8_t *>(new_pointer(length ? length : 1));
	if (!stream)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "allocation of %d bytes failed for data from detail texture %s", int(length), name);
		return false;
	}
	if (!tag_file_read(tag_index, DETAIL_TEXTURE_STREAM_OFFSET, int32_t(length), stream))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read data from detail texture %s.", name);
		dispose_pointer(stream);
		return false;
	}

	uint8_t *pixels = nullptr;
	int32_t width = 0, height = 0;
	const bool decoded = quiltr1_decode(&pixels, &width, &height, stream, int32_t(length));
	dispose_pointer(stream);
	if (!decoded)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "couldn't decode detail texture %s.", name);
		return false;
	}
	// The decoded size replaces the tag's, and the scales computed for a map rely on it.
	texture->width = uint32_t(width);
	texture->height = uint32_t(height);

	bitmap_data bitmap;
	initialize_bitmap_data_lite(&bitmap, pixels, int16_t(width), int16_t(height), 0, _24bit_rgb_888_texture_encoding);
	// The pixels are freed as soon as this returns, so the hook must have copied or uploaded them
	// by then.
	side->hardware_format =
		hooks.initialize_preallocated_texture(nullptr, &bitmap, _bitmap_ownership_ephemeral, nullptr, DETAIL_TEXTURE_USAGE_FLAGS);
	dispose_pointer(pixels);
	return true;
}

} // namespace

// ---------------------------------------------------------------- hooks and kinds

void detail_maps_set_hooks(const detail_maps_hooks *new_hooks)
{
	// Starting from the defaults means that a null argument restores them and a null member gets
	// its default, not the hook set earlier.
	hooks = stand_in_hooks;
	if (!new_hooks) return;
	if (new_hooks->initialize_preallocated_texture) hooks.initialize_preallocated_texture = new_hooks->initialize_preallocated_texture;
	if (new_hooks->get_screen_rasterizer) hooks.get_screen_rasterizer = new_hooks->get_screen_rasterizer;
}

definition_globals *get_detail_map_definitions(void)
{
	return get_definition_kind(_definition_kind_detail_map);
}

definition_globals *get_detail_texture_definitions(void)
{
	return get_definition_kind(_definition_kind_detail_texture);
}

void initialize_detail_maps(void)
{
	const definition_kind_procedures map_procedures = {
		detail_maps_dependencies, postprocess_detail_maps, nullptr, nullptr, nullptr,
		detail_map_definition_byte_swapping_data, int32_t(sizeof(detail_map_definition_side)),
	};
	const definition_kind_procedures texture_procedures = {
		nullptr, postprocess_detail_texture_definition, nullptr, nullptr, nullptr,
		detail_texture_definition_byte_swapping_data, int32_t(sizeof(detail_texture_definition_side)),
	};
	definition_kind_set_procedures(_definition_kind_detail_texture, &texture_procedures);
	definition_kind_set_procedures(_definition_kind_detail_map, &map_procedures);
	initialize_definitions(get_detail_texture_definitions());
	initialize_definitions(get_detail_map_definitions());
}

void initialize_detail_maps_for_new_map(void)
{
	initialize_definitions_for_new_map(get_detail_texture_definitions());
	initialize_definitions_for_new_map(get_detail_map_definitions());
}

int16_t detail_map_tag_to_index(tag subgroup)
{
	definition_globals *definitions = get_detail_map_definitions();
	if (!definitions || subgroup == NONE_TAG) return NONE;
	return try_definition_tag_to_index(definitions, subgroup, false);
}

// Reports nothing: a map's textures are looked up while the map itself is postprocessed.
void detail_maps_dependencies(definition_globals *, int16_t, definition_dependency_callback, void *)
{
}

bool detail_maps_enabled(void)
{
	int16_t rasterizer = _rasterizer_software;
	uint32_t flags = 0;
	hooks.get_screen_rasterizer(&rasterizer, &flags);
	return (rasterizer == _rasterizer_opengl || rasterizer == _rasterizer_dx11) && (flags & _screen_pref_landscape_textures_flag);
}

bool detail_maps_active(void)
{
	return detail_maps_globals.detail_mapping_active;
}

bool toggle_detail_maps(void)
{
	// Switching off always works; switching on needs the built words, so without a loaded map the
	// result stays false.
	detail_maps_globals.detail_mapping_active =
		!detail_maps_globals.detail_mapping_active && detail_maps_globals.detail_map_layer_info != nullptr;
	return detail_maps_globals.detail_mapping_active;
}

void dispose_detail_map_data(void)
{
	free_and_clear(detail_maps_globals.detail_map_layer_info);
	detail_maps_globals.width = detail_maps_globals.height = 0;
	clear_textures();
	detail_maps_globals.detail_mapping_active = false;
}

void dispose_detail_maps_from_old_map(void)
{
	if (definition_globals *definitions = get_detail_map_definitions()) dispose_definitions_from_old_map(definitions);
	dispose_detail_map_data();
}

void dispose_detail_textures_from_old_map(void)
{
	if (definition_globals *definitions = get_detail_texture_definitions()) dispose_definitions_from_old_map(definitions);
}

// ---------------------------------------------------------------- entries and words

void postprocess_detail_map(detail_map_entry *entries, uint8_t *v_layers, int64_t v_count, uint8_t *t_layers, int64_t t_count)
{
	uint8_t map[256];
	auto renumber = [&]() {
		for (int64_t i = 0; i < v_count; ++i) v_layers[i] = map[v_layers[i]];
		for (int64_t i = 0; i < t_count; ++i) t_layers[i] = map[t_layers[i]];
	};

	// Entries naming the same texture at the same scale become the first of them.
	memset(map, 0, sizeof(map));
	// The search ends at j == i at the latest, so a unique entry keeps its number: A, B, A maps to
	// 0, 1, 0. Empty entries and numbers past the table stay mapped to 0, which brings each layer
	// within the bounds of used before the next pass indexes it.
	for (int i = 1; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		if (entries[i].dtex_id == NONE_TAG) continue;
		for (int j = 0; j <= i; ++j)
		{
			if (entries[j].dtex_id == entries[i].dtex_id && entries[j].pixels_per_cell == entries[i].pixels_per_cell)
			{
				map[i] = uint8_t(j);
				break;
			}
		}
	}
	renumber();

	// Only the entries in use stay, moved to the front in their order.
	bool used[MAX_DTEX_TAGS_PER_DMAP] = {true};
	// Layer 0 counts as used from the start, so it keeps its number; make_tdl treats 0 as no
	// layer.
	for (int64_t i = 0; i < v_count; ++i) used[v_layers[i]] = true;
	for (int64_t i = 0; i < t_count; ++i) used[t_layers[i]] = true;
	memset(map, 0, sizeof(map));
	int k = 0;
	for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		// With 0, 2 and 5 in use, the new numbers are 0, 1 and 2. k never passes i, so no entry is
		// overwritten before it has been moved.
		if (!used[i]) continue;
		map[i] = uint8_t(k);
		if (k != i) entries[k] = entries[i];
		++k;
	}
	for (int i = k; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		memset(&entries[i], 0, sizeof(entries[i]));
		entries[i].dtex_id = NONE_TAG;
	}
	renumber();
}

uint32_t make_tdl(uint8_t layer0, uint8_t layer1, uint8_t layer2)
{
	const uint8_t layers[3] = {layer0, layer1, layer2};
	// Bits 0-8 hold a three-bit vertex mask per slot, bits 9-29 a seven-bit layer number per slot,
	// and bit 30 is clear only when the vertices share one non-zero layer. Layers 2, 0, 1 sort to
	// 1, 2 and give 0x4002020C: layer 1 at vertex 2 in slot 0, layer 2 at vertex 0 in slot 1.
	uint32_t word = (layer0 == layer1 && layer1 == layer2) ? 0 : 1u << 30;
	if (layer0 == 0 && layer1 == 0 && layer2 == 0) return 1u << 30;

	uint8_t distinct[3];
	int count = 0;
	for (uint8_t layer : layers)
	{
		if (layer == 0) continue;
		bool seen = false;
		for (int i = 0; i < count; ++i) seen |= distinct[i] == layer;
		if (!seen) distinct[count++] = layer;
	}
	// Sorting makes the slots depend on which layers meet, not on the order of the vertices.
	for (int i = 1; i < count; ++i)
		for (int j = i; j > 0 && distinct[j - 1] > distinct[j]; --j) std::swap(distinct[j - 1], distinct[j]);
	for (int slot = 0; slot < count; ++slot)
	{
		word |= uint32_t(distinct[slot] & 0x7f) << (9 + 7 * slot);
		for (int vertex = 0; vertex < 3; ++vertex)
			if (layers[vertex] == distinct[slot]) word |= 1u << (3 * slot + vertex);
	}
	return word;
}

void build_detail_map_triangle_words(const uint8_t *v_layers, const uint8_t *t_layers, int32_t width, int32_t height,
	mesh_cell_detail_info *words)
{
	// The blocks below reach one vertex past the last row and column, where layer 0 stands for
	// none. T has no such test, so its callers must stay inside the grid.
	auto V = [&](int32_t x, int32_t y) -> uint8_t {
		return x >= 0 && y >= 0 && x < width && y < height ? v_layers[size_t(y) * size_t(width) + size_t(x)] : 0;
	};
	auto T = [&](int32_t x, int32_t y, int t) -> uint8_t { return t_layers[(size_t(y) * size_t(width) + size_t(x)) * 2 + size_t(t)]; };
	// A triangle's own layer overrides its corners. The short form equals make_tdl of three equal
	// layers: own 3 gives 3 * 512 + 7 = 1543.
	auto word = [](uint8_t own, uint8_t a, uint8_t b, uint8_t c) { return own ? uint32_t(own) * 512 + 7 : make_tdl(a, b, c); };

	for (int32_t Y = 0; Y < height; Y += 2)
	{
		for (int32_t X = 0; X < width; X += 2)
		{
			// Each 2 x 2 block of cells is a fan of eight triangles around this vertex, which
			// comes first in each word's corners. An odd width or height cuts the last block
			// short, hence the tests on X + 1 and Y + 1.
			const uint8_t M = V(X + 1, Y + 1);
			mesh_cell_detail_info *row0 = words + size_t(Y) * size_t(width);
			row0[X].triangle_info[0] = word(T(X, Y, 0), M, V(X, Y), V(X, Y + 1));
			row0[X].triangle_info[1] = word(T(X, Y, 1), M, V(X + 1, Y), V(X, Y));
			if (X + 1 < width)
			{
				row0[X + 1].triangle_info[0] = word(T(X + 1, Y, 0), M, V(X + 2, Y), V(X + 1, Y));
				row0[X + 1].triangle_info[1] = word(T(X + 1, Y, 1), M, V(X + 2, Y + 1), V(X + 2, Y));
			}
			if (Y + 1 < height)
			{
				mesh_cell_detail_info *row1 = row0 + width;
				// Unlike the upper row, this one feeds layer 1 to word 0 and layer 0 to word 1, in
				// both of its cells. Here word 0 is the bottom triangle and word 1 the left one,
				// so corners and layer index have to be changed together.
				row1[X].triangle_info[0] = word(T(X, Y + 1, 1), M, V(X, Y + 2), V(X + 1, Y + 2));
				row1[X].triangle_info[1] = word(T(X, Y + 1, 0), M, V(X, Y + 1), V(X, Y + 2));
				if (X + 1 < width)
				{
					row1[X + 1].triangle_info[0] = word(T(X + 1, Y + 1, 1), M, V(X + 2, Y + 2), V(X + 2, Y + 1));
					row1[X + 1].triangle_info[1] = word(T(X + 1, Y + 1, 0), M, V(X + 1, Y + 2), V(X + 2, Y + 2));
				}
			}
		}
	}
}
