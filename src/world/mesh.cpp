// mesh: loading the map's landscape and answering questions about it.
//
// Load order (initialize_mesh_for_new_map): the 'mesh' kind is emptied and
// the map's header loaded as definition 0 (its postprocess loads the
// landscape collection and the media); the layout is checked against the
// tag; the data block is read (unless the preloader fetched it), decoded
// into mesh_globals.contents and installed by load_mesh_from_contents:
// coverage to the renderer, map actions imported, run-time indexes cleared,
// cell flags computed, height range found, map-action tags preloaded, the
// media's surface-effect group made.
//
// State: mesh_globals. For the run: `initialized`. For the map:
// the header copy (host order, run-time fields set), the decoded contents,
// the sizes and the media timer. The normal table lives in mesh_normals.cpp.
#include "mesh.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "detail_maps.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "local_projectile_groups.h"
#include "mesh_media_coverage.h"
#include "mesh_private.h"
#include "services_map_actions.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "tag_files.h"
#include "world_digest.h"

#include "lockstep.h"

// ---------------------------------------------------------------- records

extern constexpr byte_swap_code mesh_header_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // landscape collection, media
	_2byte, _2byte, // submesh width, height
	_4byte, _4byte, _4byte, // mesh offset, size, pointer
	_4byte, _4byte, _4byte, // data offset, size, pointer
	_4byte, _4byte, _4byte, _4byte, // marker palette
	_4byte, _4byte, _4byte, _4byte, // markers
	_4byte, _4byte, _4byte, _4byte, _4byte, // lighting, connectors, flags, particle system, team count
	_2byte, _2byte, // dark and light fractions
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // dark and light colours
	_4byte, // transition point
	_2byte, 2, // ceiling height, unused1
	_2byte, _2byte, _2byte, _2byte, // edge buffer zones
	_4byte, // global ambient sound
	_4byte, _4byte, _4byte, // map actions
	_4byte, _4byte, _4byte, _4byte, // description, postgame, pregame, overhead map
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, // next meshes, cutscenes, storylines
	_4byte, _4byte, _4byte, // media coverage region
	_4byte, _4byte, _4byte, // level of detail
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // global tint colour, fraction, pad
	_4byte, _4byte, _4byte, _4byte, // wind, screen collections
	_2byte, _2byte, _2byte, _2byte, // blood colour
	_4byte, _4byte, _4byte, _4byte, // picture captions, narration, win and loss ambience
	_4byte, _4byte, _4byte, _4byte, // reverb
	_4byte, _4byte, _4byte, _4byte, // connectors
	NUMBER_OF_CUTSCENES * MESH_CUTSCENE_NAME_LENGTH,
	_4byte, // hints
	_2byte, _2byte, _2byte, _2byte, _4byte, // fog
	_4byte, _4byte, // difficulty and team name overrides
	32, // plugin name
	_4byte, // extra flags
	442 + 7 * 2 + MESH_HEADER_EDITOR_DATA_SIZE, // unused, run-time indexes, editor data
	_end_bs_array};
// The header is copied whole and swapped in place, so its description must account for every byte.
// A field added to the struct without its swap code, or the reverse, stops the build here instead
// of shifting each later field at run time.
static_assert(byte_swap_description_size(mesh_header_byte_swapping_data) == MESH_HEADER_SIZE);

extern constexpr byte_swap_code media_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, 16,
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte,
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, // reflection tint
	_2byte, _4byte, // surface effects
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // wobble
	_2byte, _2byte, _2byte,
	96,
	2 + 2 + 2 + 2 * MAXIMUM_MEDIA_PROJECTILE_GROUPS, // run time
	_end_bs_array};
// The same guard for media definitions. The plain numbers in the description are runs of bytes
// left unswapped, and the last of them covers the run-time indexes that
// postprocess_media_definition fills.
static_assert(byte_swap_description_size(media_definition_byte_swapping_data) == MEDIA_DEFINITION_SIZE);

// One of these hangs off each 'mesh' definition as its side record. It owns `block` through plain
// new[] and delete[], so release_mesh_block has to run before the definition goes away.
struct mesh_side
{
	// The data block read by the preloader (or by the load), until decoded;
	// left unfilled until the read, which covers it whole.
	uint8_t *block;
	// The header's data_size while `block` is set and 0 otherwise. decode_mesh_data checks it
	// against the header again before reading from the block.
	int32_t block_size;
};

// forget_mesh empties most of the per-map part. The header copy and the building-effects timer
// keep their old values until the next load, so readers go through `loaded` first.
struct mesh_global_data
{
	// For the run.
	bool initialized;

	// For the map.
	bool loaded;
	// A copy of the definition's header taken at load. Changes made through get_mesh_header stay
	// here and do not reach the definition.
	mesh_header header;
	mesh_data_contents contents;
	int16_t mesh_width, mesh_height;
	int16_t submesh_width, submesh_height;
	int16_t tile_width, tile_height;
	// The range of surface heights over all cells, so a cell with a media triangle counts with its
	// media height. It is worked out once in load_mesh_from_contents and is not followed by later
	// edits in this module.
	int16_t min_cell_height, max_cell_height;
	int16_t time_until_building_effects;
	mesh_cell scratch_cell; // answered when no mesh is loaded
	// Points into contents.cells, so that vector must not be resized while a mesh is loaded.
	// Without a mesh the size is 0 by 0, which sends get_mesh_height to its lookup path.
	mesh_cell_array cell_array; // the cells and size while `loaded`, for the inline lookup
};

static mesh_global_data mesh_globals;

// The lighting table each landscape collection got from its mesh header (a
// collection's first tables may be tinting tables of its references), by
// collection index; NONE none. Picture state only.
static int16_t landscape_shading_table_indexes[256];
// Static storage starts as zeros, and 0 would read as a real table index. Until
// postprocess_mesh_header has filled the array with NONE, this flag makes the lookup answer NONE.
static bool landscape_shading_table_indexes_set = false;

// Answers NONE for an index outside the 256 slots, for a collection that no mesh header has
// registered, and before the first mesh header has been postprocessed.
int16_t mesh_landscape_shading_table_index(int16_t collection_index)
{
	if (!landscape_shading_table_indexes_set || collection_index < 0 || collection_index >= 256) return NONE;
	return landscape_shading_table_indexes[collection_index];
}
// A fixed pointer through which inline cell lookups reach the current array without seeing
// mesh_globals. The pointer never changes; what it points at is refilled at load and emptied by
// forget_mesh.
const mesh_cell_array *const loaded_mesh_cells = &mesh_globals.cell_array;

// ---------------------------------------------------------------- the header

void decode_mesh_header(const uint8_t *stored, mesh_header *header)
{
	// Copying first lets the source be any byte buffer, whatever its alignment. The swap then runs
	// on the copy and leaves the stored bytes as they were.
	memcpy(header, stored, MESH_HEADER_SIZE);
	byte_swap_data("mesh header", header, MESH_HEADER_SIZE, 1, mesh_header_byte_swapping_data);
}

void encode_mesh_header(const mesh_header *header, uint8_t *stored)
{
	memcpy(stored, header, MESH_HEADER_SIZE);
	// Swapping the copy keeps the caller's header in host order. Reversing bytes undoes itself, so
	// one description serves both directions.
	byte_swap_data("mesh header", stored, MESH_HEADER_SIZE, 1, mesh_header_byte_swapping_data);
}

// Brings a header already in host order up to the current version, one step per version. A header
// of version 8, for example, runs the steps from 9 upward and keeps its own dark and light
// colours. A current header passes through unchanged; one that is too old or too new is refused
// before any field is touched.
bool upgrade_mesh_header(mesh_header *header, int16_t old_version)
{
	if (old_version < OLDEST_CONVERTIBLE_MESH_VERSION || old_version > MESH_VERSION_NUMBER) return false;
	// Each step fills the fields its version added; 6 to 7 added none.
	for (int16_t version = int16_t(old_version + 1); version <= MESH_VERSION_NUMBER; ++version)
	{
		switch (version)
		{
		case 6:
			// NONE_TAG, not 0, is what marks a reference as absent. Whatever bytes an old tag
			// holds in this place would otherwise be taken for the name of a tag.
			header->particle_system_tag = NONE_TAG;
			break;
		case 8:
			header->dark_fraction = 230;
			header->dark_color = rgb_color{0, 0, 3932, 0};
			header->transition_point = 62259; // 0.95
			header->light_fraction = 25;
			header->light_color = rgb_color{65535, 41287, 0, 0};
			break;
		case 9:
			// postprocess_mesh_header loads this through optional_reference, which skips only
			// NONE_TAG. Leftover bytes here would be looked up as a tag, and a failed lookup fails
			// the map.
			header->connector_tag = NONE_TAG;
			break;
		case 10:
			memset(header->cutscene_names, 0, sizeof(header->cutscene_names));
			break;
		case 11:
			header->hints_string_list_tag = NONE_TAG;
			header->fog_color.red = header->fog_color.green = header->fog_color.blue = 65535;
			header->fog_density = 0.0f;
			break;
		default:
			break;
		}
	}
	return true;
}

// ---------------------------------------------------------------- the data block

namespace {

// Collects the bounds checks on the regions of a data block. Each check returns false through
// fail(), which leaves a short name of the bad region in the caller's buffer, so callers can
// return the result directly.
struct layout_checker
{
	int64_t block_size;
	char *error;
	size_t error_size;

	bool fail(const char *what)
	{
		// The caller may pass no buffer or an empty one when it only needs the yes or no. A name
		// too long for the buffer is cut by strlcpy and still terminated.
		if (error && error_size) csprintf(temporary, "%s", what), strlcpy(error, temporary, error_size);
		return false;
	}

	// An empty region may sit anywhere; any other lies inside the block.
	bool region(int32_t offset, int32_t size, const char *what)
	{
		// Signs are tested before the empty case, so even an empty region needs an offset of 0 or
		// more.
		if (size < 0 || offset < 0) return fail(what);
		if (size == 0) return true;
		// The sum is made in 64 bits. An offset of 2147483000 with a size of 1000 would wrap to a
		// negative number in 32 bits and slip under block_size.
		if (int64_t(offset) + size > block_size) return fail(what);
		return true;
	}

	// The region may be larger than its records but not smaller: 3 markers of 64 bytes need a
	// region of at least 192 bytes. The product is made in 64 bits because the count comes
	// straight from the tag.
	bool records(int32_t count, int32_t offset, int32_t size, int32_t record_size, const char *what)
	{
		if (count < 0) return fail(what);
		if (!region(offset, size, what)) return false;
		if (int64_t(count) * record_size > size) return fail(what);
		return true;
	}
};

int32_t coarse_word_count(int32_t mesh_width, int32_t mesh_height)
{
	// One word for each block of two by two cells. A mesh of 128 by 128 cells has 64 * 64 = 4096
	// words, or 8192 bytes.
	return (mesh_width / 2) * (mesh_height / 2);
}

// The cells are made whole one by one, with no filling of the array first
// (a large map's cells are some 800 KB).
void decode_cells(const uint8_t *stored, std::vector<mesh_cell> *cells, int32_t count)
{
	// The vector may hold an earlier mesh, and the reserve keeps push_back from moving the cells
	// as they are added.
	cells->clear();
	cells->reserve(size_t(count));
	for (int32_t i = 0; i < count; ++i, stored += MESH_CELL_SIZE)
	{
		mesh_cell cell;
		cell.height = int16_t(load_be16(stored + 0));
		cell.normal = load_be16(stored + 2);
		cell.flags = load_be16(stored + 4);
		// The run-time indexes are copied without swapping and encode_cells does the same, so
		// decoding and encoding again gives back the same bytes.
		memcpy(&cell.first_object_index, stored + 6, 2); // run time: as stored
		cell.media_height = int16_t(load_be16(stored + 8));
		memcpy(&cell.model_index, stored + 10, 2);
		cells->push_back(cell);
	}
	// These bits belong to the module, not to the contents being filled. Decoding a mesh that is
	// never installed sets them all the same.
	mark_every_mesh_cell_as_holding_units();
}

// The inverse of decode_cells, field by field at the same offsets. The caller provides count *
// MESH_CELL_SIZE bytes.
void encode_cells(const mesh_cell *cells, uint8_t *stored, int32_t count)
{
	for (int32_t i = 0; i < count; ++i, stored += MESH_CELL_SIZE)
	{
		const mesh_cell &cell = cells[i];
		store_be16(stored + 0, uint16_t(cell.height));
		store_be16(stored + 2, cell.normal);
		store_be16(stored + 4, cell.flags);
		memcpy(stored + 6, &cell.first_object_index, 2);
		store_be16(stored + 8, uint16_t(cell.media_height));
		memcpy(stored + 10, &cell.model_index, 2);
	}
}

} // namespace

// Either size may be negative for "not known". Before the block is read, callers pass the tag's
// size and -1, and the regions are checked against the header's own data_size. decode_mesh_data
// passes -1 and the size of the block in hand, which must then equal data_size exactly.
bool check_mesh_layout(const mesh_header *header, int64_t tag_size, int64_t block_size, char *error, size_t error_size)
{
	layout_checker check{block_size, error, error_size};
	// This comes first because the width, height and cell-size products below are made in 32 bits
	// and count on these limits.
	if (header->submesh_width < 1 || header->submesh_width > MAXIMUM_SUBMESHES_PER_SIDE || header->submesh_height < 1 ||
		header->submesh_height > MAXIMUM_SUBMESHES_PER_SIDE)
	{
		return check.fail("submesh counts");
	}
	if (header->data_offset < 0 || header->data_size < 0) return check.fail("data block");
	if (tag_size >= 0 && int64_t(header->data_offset) + header->data_size > tag_size) return check.fail("data block");
	// Without a block, data_size stands in for its size. The line above has by then compared it
	// with the tag when the tag's size is known.
	if (block_size < 0) check.block_size = header->data_size;
	else if (block_size != header->data_size) return check.fail("data block");

	const int32_t width = SUBMESH_WIDTH * header->submesh_width, height = SUBMESH_WIDTH * header->submesh_height;
	const int32_t cells_size = width * height * MESH_CELL_SIZE;
	// The cell region has to hold every cell the submesh counts call for. A larger one passes
	// here, though initialize_mesh_for_new_map asserts an exact match.
	if (!check.region(header->mesh_offset, header->mesh_size, "cells") || header->mesh_size < cells_size) return check.fail("cells");
	if (!check.records(header->marker_palette_entries, header->marker_palette_offset, header->marker_palette_size,
			MARKER_PALETTE_ENTRY_SIZE, "marker palette"))
		return false;
	if (!check.records(header->marker_count, header->markers_offset, header->markers_size, MARKER_DATA_SIZE, "markers")) return false;
	// Only the sign of the count can be checked, as this module gives map actions no fixed record
	// size. import_map_actions later gets both the count and the buffer's size.
	if (header->map_action_count < 0) return check.fail("map actions");
	if (!check.region(header->map_actions_offset, header->map_action_buffer_size, "map actions")) return false;
	// The coverage is a list of 16-bit words, so an odd byte count cannot be right. It would also
	// lose its last byte when decode_mesh_data halves the size.
	if (!check.region(header->media_coverage_region_offset, header->media_coverage_region_size, "media coverage") ||
		header->media_coverage_region_size % 2)
		return check.fail("media coverage");
	if (!check.region(header->mesh_LOD_data_offset, header->mesh_LOD_data_size, "level of detail")) return false;
	// The level-of-detail data is either absent or exactly one word per coarse block, with nothing
	// in between.
	if (header->mesh_LOD_data_size != 0 && header->mesh_LOD_data_size != coarse_word_count(width, height) * 2)
		return check.fail("level of detail");
	if (!check.records(header->connector_count, header->connectors_offset, header->connectors_size, MESH_CONNECTOR_SIZE, "connectors"))
		return false;
	return true;
}

// Turns a raw block into native lists without touching the loaded mesh, apart from the unit-cell
// bits that decode_cells sets. On false the contents may be partly filled, and the caller should
// drop them.
bool decode_mesh_data(const mesh_header *header, const uint8_t *block, int32_t block_size, mesh_data_contents *contents,
	char *error, size_t error_size)
{
	if (!check_mesh_layout(header, -1, block_size, error, error_size)) return false;
	const int32_t width = SUBMESH_WIDTH * header->submesh_width, height = SUBMESH_WIDTH * header->submesh_height;

	decode_cells(block + header->mesh_offset, &contents->cells, width * height);

	contents->palette.resize(size_t(header->marker_palette_entries));
	// The count is tested before the address is formed. An empty region may carry an offset beyond
	// the block, since region() accepts any offset of 0 or more when the size is 0.
	if (header->marker_palette_entries)
		decode_marker_palette(block + header->marker_palette_offset, contents->palette.data(), header->marker_palette_entries);
	contents->markers.resize(size_t(header->marker_count));
	if (header->marker_count) decode_marker_list(block + header->markers_offset, contents->markers.data(), header->marker_count);

	// For an empty buffer the start of the block replaces the offset, which was not checked
	// against the block. The assign below then copies nothing from a valid address.
	const uint8_t *actions = block + (header->map_action_buffer_size ? header->map_actions_offset : 0);
	contents->map_actions.assign(actions, actions + header->map_action_buffer_size);

	const int32_t coverage_words = header->media_coverage_region_size / 2;
	contents->media_coverage.resize(size_t(coverage_words));
	for (int32_t i = 0; i < coverage_words; ++i)
	{
		contents->media_coverage[size_t(i)] = int16_t(load_be16(block + header->media_coverage_region_offset + 2 * i));
	}
	// This runs on the decoded words, so it has to follow the loop above. It takes the mesh size
	// in texture units, cells times SUBMESH_CELL_TEXTURE_WIDTH, and answers null when it finds no
	// fault.
	if (const char *fault = check_mesh_media_coverage(contents->media_coverage.data(), header->media_coverage_region_size,
			width * SUBMESH_CELL_TEXTURE_WIDTH, height * SUBMESH_CELL_TEXTURE_WIDTH))
	{
		if (error && error_size) strlcpy(error, fault, error_size);
		return false;
	}

	const int32_t lod_words = header->mesh_LOD_data_size / 2;
	contents->lod.resize(size_t(lod_words));
	for (int32_t i = 0; i < lod_words; ++i) contents->lod[size_t(i)] = load_be16(block + header->mesh_LOD_data_offset + 2 * i);

	const uint8_t *connectors = block + (header->connector_count ? header->connectors_offset : 0);
	// Connectors are kept as stored bytes and handed out that way by get_mesh_connector_data. Only
	// whole records are copied; bytes after the last one in the region are left behind.
	contents->connectors.assign(connectors, connectors + size_t(header->connector_count) * MESH_CONNECTOR_SIZE);
	return true;
}

// Builds a complete tag from native lists. The regions are packed with no gaps in the order of the
// place() calls, and the caller's header receives the new counts, offsets and sizes, so it matches
// the written tag afterwards.
void encode_mesh_tag(mesh_header *header, const mesh_data_contents *contents, std::vector<uint8_t> *tag_data)
{
	int32_t offset = 0;
	auto place = [&offset](int32_t size, int32_t *region_offset, int32_t *region_size) {
		*region_offset = offset;
		*region_size = size;
		// Each region starts where the last one ended. Two palette entries of 32 bytes placed at
		// offset N take 64 bytes, so the markers start at N + 64.
		offset += size;
	};
	place(int32_t(contents->cells.size()) * MESH_CELL_SIZE, &header->mesh_offset, &header->mesh_size);
	header->marker_palette_entries = int32_t(contents->palette.size());
	place(header->marker_palette_entries * MARKER_PALETTE_ENTRY_SIZE, &header->marker_palette_offset, &header->marker_palette_size);
	header->marker_count = int32_t(contents->markers.size());
	place(header->marker_count * MARKER_DATA_SIZE, &header->markers_offset, &header->markers_size);
	place(int32_t(contents->map_actions.size()), &header->map_actions_offset, &header->map_action_buffer_size);
	place(int32_t(contents->media_coverage.size()) * 2, &header->media_coverage_region_offset, &header->media_coverage_region_size);
	place(int32_t(contents->lod.size()) * 2, &header->mesh_LOD_data_offset, &header->mesh_LOD_data_size);
	// The division drops a trailing part of a record. The copy at the end of the function uses
	// connectors_size for the same reason, not the vector's length.
	header->connector_count = int32_t(contents->connectors.size() / MESH_CONNECTOR_SIZE);
	place(header->connector_count * MESH_CONNECTOR_SIZE, &header->connectors_offset, &header->connectors_size);
	header->data_offset = MESH_HEADER_SIZE;
	// After the last place() call the running offset is the length of the whole block.
	header->data_size = offset;

	// Pointer slots and run-time indexes are never stored.
	mesh_header stored = *header;
	// Only the local copy is cleared. The caller's header keeps its run-time indexes, so a mesh
	// that is in use can be saved and go on being used.
	stored.mesh = stored.data = stored.marker_palette = stored.markers = 0;
	stored.media_coverage_region = stored.mesh_LOD_data = stored.connectors = 0;
	stored.connector_type = stored.map_description_string_index = stored.overhead_map_collection_index = NONE;
	stored.landscape_collection_index = stored.global_ambient_sound_index = stored.media_type = stored.hints_string_list_index = NONE;

	// The buffer gets its final size up front, filled with zeros. The encoders below then write at
	// fixed offsets into it and never grow it.
	tag_data->assign(size_t(MESH_HEADER_SIZE) + size_t(offset), 0);
	uint8_t *bytes = tag_data->data();
	encode_mesh_header(&stored, bytes);
	uint8_t *block = bytes + MESH_HEADER_SIZE;
	encode_cells(contents->cells.data(), block + header->mesh_offset, int32_t(contents->cells.size()));
	if (!contents->palette.empty())
		encode_marker_palette(contents->palette.data(), block + header->marker_palette_offset, header->marker_palette_entries);
	if (!contents->markers.empty()) encode_marker_list(contents->markers.data(), block + header->markers_offset, header->marker_count);
	std::copy(contents->map_actions.begin(), contents->map_actions.end(), block + header->map_actions_offset);
	for (size_t i = 0; i < contents->media_coverage.size(); ++i)
	{
		store_be16(block + header->media_coverage_region_offset + 2 * i, uint16_t(contents->media_coverage[i]));
	}
	for (size_t i = 0; i < contents->lod.size(); ++i) store_be16(block + header->mesh_LOD_data_offset + 2 * i, contents->lod[i]);
	std::copy(contents->connectors.begin(), contents->connectors.begin() + header->connectors_size, block + header->connectors_offset);
}

// ---------------------------------------------------------------- queries

bool mesh_is_loaded(void) { return mesh_globals.loaded; }
// Null without a mesh, although the header of the last map is still in memory.
mesh_header *get_mesh_header(void) { return mesh_globals.loaded ? &mesh_globals.header : nullptr; }
int16_t get_mesh_width(void) { return mesh_globals.mesh_width; }
int16_t get_mesh_height_in_cells(void) { return mesh_globals.mesh_height; }
int16_t get_submesh_width(void) { return mesh_globals.submesh_width; }
int16_t get_submesh_height(void) { return mesh_globals.submesh_height; }
int16_t get_mesh_tile_width(void) { return mesh_globals.tile_width; }
int16_t get_mesh_tile_height(void) { return mesh_globals.tile_height; }
int16_t get_min_cell_height(void) { return mesh_globals.min_cell_height; }
int16_t get_max_cell_height(void) { return mesh_globals.max_cell_height; }

// The count is written in every case, 0 without a mesh, so a caller may rely on it even when the
// answer is null.
uint16_t *get_mesh_LOD_data(int32_t *count)
{
	if (count) *count = mesh_globals.loaded ? int32_t(mesh_globals.contents.lod.size()) : 0;
	if (!mesh_globals.loaded || mesh_globals.contents.lod.empty()) return nullptr;
	return mesh_globals.contents.lod.data();
}

// Hands out the address so the caller can run the timer in place. load_mesh_from_contents sets it
// to NONE for each map.
int16_t *mesh_time_until_building_effects(void)
{
	return &mesh_globals.time_until_building_effects;
}

// One bit per cell of the largest possible mesh, 64 to a word. The size is fixed, so it does not
// depend on the mesh that is loaded.
uint64_t mesh_unit_cell_bits[MAXIMUM_MESH_WIDTH * MAXIMUM_MESH_HEIGHT / 64];

void mark_every_mesh_cell_as_holding_units(void)
{
	for (uint64_t &bits : mesh_unit_cell_bits) bits = ~uint64_t(0);
}

// The pointer is good until the mesh is forgotten. It leads to the cells row by row, the cell at
// x, y being x + y * width.
mesh_cell *get_mesh_cells(void)
{
	return mesh_globals.loaded ? mesh_globals.contents.cells.data() : nullptr;
}

marker_data *get_mesh_markers(int32_t *count)
{
	std::vector<marker_data> &markers = mesh_globals.contents.markers;
	if (count) *count = mesh_globals.loaded ? int32_t(markers.size()) : 0;
	return mesh_globals.loaded && !markers.empty() ? markers.data() : nullptr;
}

// The pointer reaches into a vector that add_mesh_marker_palette_entry can grow. Fetch it again
// after adding an entry, since the storage may have moved.
marker_palette_entry *get_mesh_marker_palette(int32_t *count)
{
	std::vector<marker_palette_entry> &palette = mesh_globals.contents.palette;
	if (count) *count = mesh_globals.loaded ? int32_t(palette.size()) : 0;
	return mesh_globals.loaded && !palette.empty() ? palette.data() : nullptr;
}

// Appends to the palette for the rest of the map and returns the place in the whole palette. This
// differs from a marker's palette_index, which counts only entries of the marker's own type.
int32_t add_mesh_marker_palette_entry(const marker_palette_entry *entry)
{
	// Palette places must fit in 16 bits. With 32766 entries one more is accepted and gets index
	// 32766; with 32767 the call answers NONE.
	if (!mesh_globals.loaded || mesh_globals.contents.palette.size() >= size_t(INT16_MAX)) return NONE;
	mesh_globals.contents.palette.push_back(*entry);
	return int32_t(mesh_globals.contents.palette.size() - 1);
}

const uint8_t *get_mesh_connector_data(int32_t *count)
{
	const std::vector<uint8_t> &connectors = mesh_globals.contents.connectors;
	if (count) *count = mesh_globals.loaded ? int32_t(connectors.size() / MESH_CONNECTOR_SIZE) : 0;
	return mesh_globals.loaded && !connectors.empty() ? connectors.data() : nullptr;
}

mesh_data_contents *get_mesh_contents(void)
{
	return mesh_globals.loaded ? &mesh_globals.contents : nullptr;
}

// Also tells a real cell from the scratch cell. The scratch cell lies outside the array, so it
// gets NONE, and mesh_height_by_lookup relies on that.
int32_t get_mesh_cell_index(const mesh_cell *cell)
{
	const mesh_cell *cells = get_mesh_cells();
	// The upper bound is exclusive, so a pointer just past the last cell is refused as well.
	if (!cells || cell < cells || cell >= cells + mesh_globals.contents.cells.size()) return NONE;
	return int32_t(cell - cells);
}

static mesh_cell *scratch_cell(void)
{
	// Refilled on each call, because callers get a writable pointer and may have changed it. There
	// is a single scratch cell, so two lookups without a mesh share it.
	mesh_globals.scratch_cell = mesh_cell{0, 0, make_cell_terrain_byte(DEFAULT_TERRAIN_TYPE, DEFAULT_TERRAIN_TYPE), NONE, 0, NONE};
	return &mesh_globals.scratch_cell;
}

// Finds a cell for any coordinates, on the mesh or off it, and never answers null. What lies off
// the mesh depends on the game version being played, so a change to either rule changes the result
// of lookups for that version.
mesh_cell *get_mesh_cell_outside(int32_t x, int32_t y)
{
	if (!mesh_globals.loaded)
	{
		log_message(VAEL_HERE, "assert: %s", "mesh_cells");
		return scratch_cell();
	}
	const int32_t width = mesh_globals.mesh_width, height = mesh_globals.mesh_height;
	mesh_cell *cells = mesh_globals.contents.cells.data();
	// Coordinates on the mesh get their own cell in every version.
	if (x >= 0 && x < width && y >= 0 && y < height) return cells + x + y * width;

	if (current_game_play_version() > 1510)
	{
		// The version's rule: the column comes from the row, never from x.
		if (y < 0) return cells;
		// On a mesh 128 cells wide, x = -3 and y = 5 gives cell 5 + 5 * 128 = 645, which is column
		// 5 of row 5. The min keeps the row inside the cells when the mesh is taller than it is
		// wide.
		if (y < height) return cells + y + std::min(y, width - 1) * width;
		return cells + (height - 1) + std::min(height - 1, width - 1) * width;
	}
	// Callers of these versions stay on the mesh; a lookup that would fall
	// outside the cells is kept inside them.
	int64_t index = int64_t(x) + int64_t(y) * width;
	// Only the final index is limited, not x and y one by one. On a mesh 128 cells wide, x = 128
	// and y = 3 gives 512, the first cell of row 4; an index below 0 becomes cell 0 and one too
	// large becomes the last cell.
	index = std::clamp<int64_t>(index, 0, int64_t(width) * height - 1);
	return cells + index;
}

mesh_cell *get_mesh_cell_at_point(const world_point2d *point)
{
	// The shift rounds down, so a point just left of the mesh, at x = -1, falls in column -1 and
	// not in column 0.
	return get_mesh_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS);
}

int16_t mesh_cell_surface_height(const mesh_cell *cell)
{
	// One media triangle is enough for the whole cell to answer with its media height.
	return (cell->flags & _mesh_cell_has_media_triangle_flags) ? cell->media_height : cell->height;
}

namespace {

// mesh_subdivision_directions: the vertices of each triangle index as cell
// offsets (origin, x-neighbour, y-neighbour).
struct triangle_vertices
{
	int8_t dx[3], dy[3];
};

// In each row the first vertex is the triangle's right-angled corner, the second differs from it
// only in x and the third only in y. Triangles 0 and 1 share the diagonal from (0,0) to (1,1),
// triangles 2 and 3 the one from (1,0) to (0,1).
constexpr triangle_vertices mesh_subdivision_directions[4] = {
	{{0, 1, 0}, {1, 1, 0}},
	{{1, 0, 1}, {0, 0, 1}},
	{{0, 1, 0}, {0, 0, 1}},
	{{1, 0, 1}, {1, 1, 0}},
};

int16_t cell_vertex_height(const mesh_cell &cell, int16_t height_type)
{
	// Any value other than ground and media means surface, and the callers below keep to the same
	// rule.
	switch (height_type)
	{
	case _mesh_height_ground: return cell.height;
	case _mesh_height_media: return cell.media_height;
	default: return mesh_cell_surface_height(&cell);
	}
}

int16_t vertex_height(int64_t index, int16_t height_type)
{
	const std::vector<mesh_cell> &cells = mesh_globals.contents.cells;
	// The last row needs this: its lower vertices would lie one row past the cells, and they count
	// as height 0.
	if (index < 0 || index >= int64_t(cells.size())) return 0;
	return cell_vertex_height(cells[size_t(index)], height_type);
}

int16_t triangle_index_in_cell(int32_t cell_x, int32_t cell_y, int32_t u, int32_t v)
{
	// The diagonal alternates like a chessboard. Cell (2, 4) has an even sum and holds triangles 0
	// and 1; cell (2, 3) has an odd one and holds 2 and 3. A point exactly on the diagonal belongs
	// to triangle 1 or 3. In both kinds of cell the lowest bit tells which half it is.
	if (((cell_x ^ cell_y) & 1) == 0) return u < v ? 0 : 1;
	return v < WORLD_ONE - u ? 2 : 3;
}

// Height on the plane through three vertices, starting from the right-angled corner. For triangle
// 2 with heights 100, 140 and 120, half a cell along x and a quarter along y give 100 + 20 + 5 =
// 125.
world_distance interpolate_triangle(const int32_t heights[3], int16_t triangle, int32_t u, int32_t v)
{
	// u and v are measured from the cell's (0,0) corner. Triangles 1 and 3 have their right angle
	// at x = 1 and triangles 0 and 3 at y = 1, so those distances are turned round.
	if (triangle == 1 || triangle == 3) u = WORLD_ONE - u;
	if (triangle == 0 || triangle == 3) v = WORLD_ONE - v;
	return heights[0] + (((heights[1] - heights[0]) * u + (heights[2] - heights[0]) * v) >> WORLD_FRACTIONAL_BITS);
}

// interpolate_triangle over the vertices of mesh_subdivision_directions, for a
// cell whose three vertices are all cells of the mesh (width cells a row).
template <int16_t height_type>
[[gnu::always_inline]] inline world_distance height_in_cell(const mesh_cell *cell, int32_t width, int16_t triangle, int32_t u, int32_t v)
{
	const mesh_cell *origin = cell, *x_side = cell, *y_side = cell;
	// These cases say the same as mesh_subdivision_directions together with the flips in
	// interpolate_triangle. A change to one must be made in the other, or heights on the last row
	// and column would follow a different rule from those inside the mesh.
	switch (triangle)
	{
	case 0: origin = cell + width, x_side = cell + width + 1, y_side = cell, v = WORLD_ONE - v; break;
	case 1: origin = cell + 1, x_side = cell, y_side = cell + width + 1, u = WORLD_ONE - u; break;
	case 2: origin = cell, x_side = cell + 1, y_side = cell + width; break;
	default: origin = cell + width + 1, x_side = cell + width, y_side = cell + 1, u = WORLD_ONE - u, v = WORLD_ONE - v; break;
	}
	const int32_t h0 = cell_vertex_height(*origin, height_type), h1 = cell_vertex_height(*x_side, height_type),
				  h2 = cell_vertex_height(*y_side, height_type);
	// Both products are added before the single shift, as in interpolate_triangle. Shifting each
	// on its own could round differently and give another height for the same point.
	return h0 + (((h1 - h0) * u + (h2 - h0) * v) >> WORLD_FRACTIONAL_BITS);
}

} // namespace

int16_t get_mesh_triangle_index(world_distance x, world_distance y)
{
	// The mask gives a fraction from 0 to WORLD_ONE - 1 for negative coordinates too, in step with
	// the shift that rounds down: x = -1 is column -1 with the fraction WORLD_ONE - 1.
	return triangle_index_in_cell(x >> WORLD_FRACTIONAL_BITS, y >> WORLD_FRACTIONAL_BITS, x & (WORLD_ONE - 1), y & (WORLD_ONE - 1));
}

namespace {

// get_mesh_height on the last row or column or off the mesh: the cell as any
// lookup finds it, and each vertex checked against the cells. Out of line, so
// that the common case saves no registers for it.
[[gnu::noinline]] world_distance mesh_height_by_lookup(const world_point2d *point, int16_t height_type)
{
	const mesh_cell *cell = get_mesh_cell_at_point(point);
	if (cell->flags & _mesh_cell_is_not_rendered_flag) return NONRENDERED_CELL_HEIGHT;
	// Settles unknown height types as surface before they are used for each vertex, to match the
	// default case in get_mesh_height.
	if (height_type != _mesh_height_ground && height_type != _mesh_height_media) height_type = _mesh_height_surface;
	const int32_t cell_index = get_mesh_cell_index(cell);
	if (cell_index == NONE) return mesh_cell_surface_height(cell); // no mesh: the scratch cell

	int32_t u = point->x & (WORLD_ONE - 1), v = point->y & (WORLD_ONE - 1);
	// The triangle and the fractions come from the point itself, while the vertices are counted
	// from the cell the lookup found. Off the mesh these can belong to different cells.
	const int16_t triangle = triangle_index_in_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS, u, v);
	const triangle_vertices &vertices = mesh_subdivision_directions[triangle];
	int32_t heights[3];
	for (int i = 0; i < 3; ++i)
	{
		// The index is built in 64 bits and may fall outside the cells; vertex_height answers 0
		// for that.
		heights[i] = vertex_height(int64_t(cell_index) + vertices.dx[i] + int64_t(vertices.dy[i]) * mesh_globals.mesh_width, height_type);
	}
	return interpolate_triangle(heights, triangle, u, v);
}

} // namespace

world_distance get_mesh_height(const world_point2d *point, int16_t height_type)
{
	const int32_t cell_x = point->x >> WORLD_FRACTIONAL_BITS, cell_y = point->y >> WORLD_FRACTIONAL_BITS;
	const mesh_cell_array &array = *loaded_mesh_cells;
	// The last row and column are left out because a triangle also needs the next cell in x and y.
	// Without a mesh the width is 0, so the test becomes cell_x >= -1 and every point that is not
	// already negative goes to the lookup.
	if (cell_x < 0 || cell_x >= array.width - 1 || cell_y < 0 || cell_y >= array.height - 1) return mesh_height_by_lookup(point, height_type);
	// Away from the last row and column every vertex of the cell is a cell of
	// the mesh: no lookup rule and no vertex check can apply.
	const mesh_cell *cell = array.cells + cell_x + cell_y * array.width;
	// This value replaces a height, so callers have to compare with NONRENDERED_CELL_HEIGHT before
	// doing arithmetic on the result. The lookup path makes the same test.
	if (cell->flags & _mesh_cell_is_not_rendered_flag) return NONRENDERED_CELL_HEIGHT;
	const int32_t u = point->x & (WORLD_ONE - 1), v = point->y & (WORLD_ONE - 1);
	const int16_t triangle = triangle_index_in_cell(cell_x, cell_y, u, v);
	// The height type is settled once, not per vertex.
	switch (height_type)
	{
	case _mesh_height_ground: return height_in_cell<_mesh_height_ground>(cell, array.width, triangle, u, v);
	case _mesh_height_media: return height_in_cell<_mesh_height_media>(cell, array.width, triangle, u, v);
	default: return height_in_cell<_mesh_height_surface>(cell, array.width, triangle, u, v);
	}
}

world_distance get_mesh_height(const world_point3d *point, int16_t height_type)
{
	const world_point2d flat = {point->x, point->y};
	return get_mesh_height(&flat, height_type);
}

int16_t get_mesh_terrain_type(const world_point2d *point)
{
	const mesh_cell *cell = get_mesh_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS); // in line
	const int16_t triangle = get_mesh_triangle_index(point->x, point->y);
	// Each cell stores two terrain types. Triangles 0 and 2 use the first and triangles 1 and 3
	// the second, whichever way the diagonal runs.
	return cell_terrain_type(cell, int16_t(triangle & 1));
}

bool get_mesh_reflectivity(const world_point2d *point)
{
	const mesh_cell *cell = get_mesh_cell_at_point(point);
	const int16_t triangle = get_mesh_triangle_index(point->x, point->y);
	// Uses the same halving as the terrain type: the odd triangles test the flag of triangle 1 and
	// the even ones that of triangle 0.
	return cell->flags & ((triangle & 1) ? _mesh_cell_triangle1_is_media_flag : _mesh_cell_triangle0_is_media_flag);
}

int16_t get_mesh_media_projectile_group_type(int16_t projectile_group_index)
{
	if (projectile_group_index < 0 || projectile_group_index >= NUMBER_OF_MEDIA_DEFINITION_PROJECTILE_GROUPS)
	{
		log_message(VAEL_HERE, "assert: %s", "projectile_group_index>=0 && projectile_group_index<NUMBER_OF_MEDIA_DEFINITION_PROJECTILE_GROUPS");
		return NONE;
	}
	// Null without a mesh or when the map has no media, and the answer is then NONE. It is also
	// NONE for a group that the media tag leaves empty.
	const media_definition *media = get_mesh_media_definition();
	return media ? media->projectile_group_types[projectile_group_index] : int16_t(NONE);
}

// ---------------------------------------------------------------- the segment walk

bool obstruction_in_cells_crossed_by_segment(const world_point2d *p0, const world_point2d *p1, mesh_obstruction_check_proc check)
{
	// Walks the cells from p0 to p1 and stops at the first one for which `check` answers true.
	// From (0.5, 0.5) to (2.5, 1.5), in cells, the order is (0,0), (1,0), (1,1), (2,1).
	int32_t x = p0->x >> WORLD_FRACTIONAL_BITS, y = p0->y >> WORLD_FRACTIONAL_BITS;
	const int32_t x1 = p1->x >> WORLD_FRACTIONAL_BITS, y1 = p1->y >> WORLD_FRACTIONAL_BITS;
	// The starting cell is tested before any stepping. When both ends share a cell, the same-row
	// branch below takes no step and this is the only test.
	if (check(x, y, p0, p1)) return true;

	// Segments within one row or one column are stepped directly. That also removes the cases in
	// which the divisor of a slope below could be 0.
	if (y == y1)
	{
		const int32_t step = x1 > x ? 1 : -1;
		while (x != x1)
		{
			x += step;
			if (check(x, y, p0, p1)) return true;
		}
		return false;
	}
	if (x == x1)
	{
		const int32_t step = y1 > y ? 1 : -1;
		while (y != y1)
		{
			y += step;
			if (check(x, y, p0, p1)) return true;
		}
		return false;
	}

	// The differences wrap on overflow, which keeps the result defined and the same on every
	// machine. The magnitudes are made in 64 bits because the lowest 32-bit number has no positive
	// counterpart.
	const int32_t dx = wrap_sub(p1->x, p0->x), dy = wrap_sub(p1->y, p0->y);
	const int64_t magnitude_x = dx < 0 ? -int64_t(dx) : dx, magnitude_y = dy < 0 ? -int64_t(dy) : dy;
	// The walk follows the longer axis, so the other coordinate moves by about one cell per step
	// at most. Equal lengths go to the y walk below.
	if (magnitude_y < magnitude_x)
	{
		// The slope is held in 256ths: a segment that rises 512 over 1024 has the slope 512 * 256
		// / 1024 = 128, or one half.
		const int16_t slope = int16_t(wrap_mul(int16_t(dy), 256) / dx);
		// The line's y at x = 0. Each step works its row out from this and the slope, so rounding
		// does not build up along the walk.
		const int32_t intercept = wrap_sub(p0->y, wrap_mul(p0->x, slope) >> 8);
		int32_t row = y;
		const int32_t step = dx > 0 ? 1 : -1;
		do
		{
			const int32_t next = x + step;
			// The row in which the line crosses the left edge of column `next`.
			const int32_t r = wrap_add(wrap_mul(wrap_mul(next, WORLD_ONE), slope) >> 8, intercept) >> WORLD_FRACTIONAL_BITS;
			// When the row changes, the line also passes through a corner cell. Going right, the
			// left edge of `next` is where the line enters it, so the change happened in the old
			// column and (x, r) is tested. Going left, that edge is where the line leaves, so the
			// change happened in the new column and (next, row) is tested.
			if (r != row && check(step > 0 ? x : next, step > 0 ? r : row, p0, p1)) return true;
			if (check(next, r, p0, p1)) return true;
			// x and x1 differ when the loop begins, so running the body before the test cannot
			// overshoot. The walk ends on the column alone.
			x = next;
			row = r;
		} while (x != x1);
		return false;
	}

	// The same walk with the axes exchanged, for segments at least as long in y as in x.
	const int16_t slope = int16_t(wrap_mul(int16_t(dx), 256) / dy);
	const int32_t intercept = wrap_sub(p0->x, wrap_mul(p0->y, slope) >> 8);
	int32_t column = x;
	const int32_t step = dy > 0 ? 1 : -1;
	do
	{
		const int32_t next = y + step;
		const int32_t c = wrap_add(wrap_mul(wrap_mul(next, WORLD_ONE), slope) >> 8, intercept) >> WORLD_FRACTIONAL_BITS;
		// The corner cell as in the x walk: going down the rows it is the new column in the old
		// row, going up it is the old column in the new row.
		if (c != column && check(step > 0 ? c : column, step > 0 ? y : next, p0, p1)) return true;
		if (check(c, next, p0, p1)) return true;
		y = next;
		column = c;
	} while (y != y1);
	return false;
}

// ---------------------------------------------------------------- cell flags and editing

void precalculate_mesh_flags(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	if (!mesh_globals.loaded) return;
	const int32_t width = mesh_globals.mesh_width, height = mesh_globals.mesh_height;
	// A vertex reads the cells above it and to its left, so row 0 and column 0 cannot be computed
	// and keep their flags. x1 and y1 are exclusive, and a rectangle off the mesh gives empty
	// loops.
	x0 = std::max(x0, int32_t(1)), y0 = std::max(y0, int32_t(1));
	x1 = std::min(x1, width), y1 = std::min(y1, height);
	mesh_cell *cells = mesh_globals.contents.cells.data();
	constexpr uint16_t media_flags = _mesh_cell_has_media_triangle_flags;
	for (int32_t y = y0; y < y1; ++y)
	{
		mesh_cell *row = cells + y * width;
		const mesh_cell *above = row - width;
		for (int32_t x = x0; x < x1; ++x)
		{
			// The vertex's four cells: its own (its flags cleared first) and
			// those behind it, the row's previous one already done. The
			// flags are combined without a branch a cell.
			uint16_t flags = uint16_t(row[x].flags & ~(_mesh_cell_was_or_is_on_fire_flag | _mesh_cell_is_not_rendered_flag));
			// Neighbours inside the rectangle have already lost their not-rendered flag in this
			// pass. The flag can therefore only come from neighbours outside it, such as row 0 and
			// column 0 when the whole mesh is done.
			const uint16_t diagonal = above[x - 1].flags, up = above[x].flags, left = row[x - 1].flags;
			const uint16_t any = uint16_t(flags | diagonal | up | left), all = uint16_t(flags & diagonal & up & left);
			const bool any_media = any & media_flags, any_not_rendered = any & _mesh_cell_is_not_rendered_flag;
			// One media triangle in any of the four cells makes a media vertex, unless one of
			// those cells is not rendered or this cell holds a model. model_index must be up to
			// date before this runs.
			if (any_media && !any_not_rendered && row[x].model_index == NONE) flags |= _mesh_vertex_is_media_flag;
			// The animated flag asks for more: both triangles of all four cells have to be media,
			// so a vertex on the shore does not get it.
			if ((all & media_flags) == media_flags) flags |= _mesh_vertex_is_animated_media_flag;
			row[x].flags = flags;
		}
	}
}

static void clamp_cell_rectangle(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1)
{
	*x0 = std::clamp(*x0, int32_t(0), int32_t(mesh_globals.mesh_width));
	*x1 = std::clamp(*x1, int32_t(0), int32_t(mesh_globals.mesh_width));
	*y0 = std::clamp(*y0, int32_t(0), int32_t(mesh_globals.mesh_height));
	*y1 = std::clamp(*y1, int32_t(0), int32_t(mesh_globals.mesh_height));
}

void reset_mesh_terrain_types(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	if (!mesh_globals.loaded) return;
	// After clamping, a rectangle that is reversed or lies wholly off the mesh covers no cells,
	// and the loops do nothing.
	clamp_cell_rectangle(&x0, &y0, &x1, &y1);
	for (int32_t y = y0; y < y1; ++y)
	{
		for (int32_t x = x0; x < x1; ++x)
		{
			mesh_cell *cell = get_mesh_cell(x, y);
			// Sets both triangles to the default terrain and leaves the flag bits outside the
			// terrain byte alone.
			cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | make_cell_terrain_byte(DEFAULT_TERRAIN_TYPE, DEFAULT_TERRAIN_TYPE));
		}
	}
}

void postprocess_mesh(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	if (!mesh_globals.loaded) return;
	clamp_cell_rectangle(&x0, &y0, &x1, &y1);
	for (int32_t y = y0; y < y1; ++y)
	{
		for (int32_t x = x0; x < x1; ++x)
		{
			mesh_cell *cell = get_mesh_cell(x, y);
			// Run-time indexes are cleared before precalculate_mesh_flags, which only marks a
			// media vertex on a cell whose model_index is NONE.
			cell->first_object_index = NONE;
			cell->model_index = NONE;
		}
	}
	mark_every_mesh_cell_as_holding_units();
	precalculate_mesh_normals(x0, y0, x1, y1);
	precalculate_mesh_flags(x0, y0, x1, y1);
}

// ---------------------------------------------------------------- media definitions

static const media_definition default_media_definition = [] {
	// Everything starts at zero, and then the fields for which zero would be a real tag or index
	// are set to none. get_media_definitions also uses this record as the kind's default
	// initializer.
	media_definition media{};
	media.collection_reference_tag = NONE_TAG;
	for (tag &group : media.projectile_group_tags) group = NONE_TAG;
	media.surface_effect_local_projectile_group_tag = NONE_TAG;
	media.effects_per_cell = 1;
	media.time_between_building_effects = 30;
	media.surface_effect_local_projectile_group = NONE;
	media.surface_effect_local_projectile_group_type = NONE;
	media.collection_reference_index = NONE;
	for (int16_t &type : media.projectile_group_types) type = NONE;
	return media;
}();

const media_definition *get_default_media_definition(void)
{
	return &default_media_definition;
}

static bool postprocess_media_definition(definition_globals *, int16_t, int32_t, void *definition)
{
	media_definition *media = static_cast<media_definition *>(definition);
	bool success = true;
	media->collection_reference_index = get_collection_reference_index(media->collection_reference_tag);
	// A media without its collection reference cannot be used, so this fails at once. A projectile
	// group that does not load is only noted in `success`, and the remaining ones are still
	// resolved.
	if (media->collection_reference_index == NONE) return false;
	set_shading_table_permutation_data(3, 1, media->reflection_tint_fraction, &media->reflection_tint_color);
	const collection_reference *reference = get_collection_reference(media->collection_reference_index);
	if (reference) add_shading_table_to_collection_index(reference->collection_index, nullptr, 1, media->reflection_tint_fraction,
		&media->reflection_tint_color);

	definition_globals *groups = get_definition_kind(_definition_kind_projectile_group);
	for (int i = 0; i < MAXIMUM_MEDIA_PROJECTILE_GROUPS; ++i)
	{
		media->projectile_group_types[i] = NONE;
		if (media->projectile_group_tags[i] == NONE_TAG) continue;
		// A tag that is set while the projectile group kind is not set up also counts as a
		// failure. An empty slot was skipped above and does not.
		media->projectile_group_types[i] = groups && groups->initialized ? try_definition_tag_to_index(groups, media->projectile_group_tags[i], true) : int16_t(NONE);
		if (media->projectile_group_types[i] == NONE) success = false;
	}

	// Only the type is resolved here. The group itself is made by load_mesh_from_contents, which
	// knows the size of the mesh.
	media->surface_effect_local_projectile_group = NONE;
	media->surface_effect_local_projectile_group_type = NONE;
	const tag effect_tag = media->surface_effect_local_projectile_group_tag;
	// For this tag zero means none as well, so a record that leaves it blank passes.
	if (effect_tag != 0 && effect_tag != NONE_TAG)
	{
		definition_globals *local_groups = get_definition_kind(_definition_kind_local_projectile_group);
		media->surface_effect_local_projectile_group_type =
			local_groups && local_groups->initialized ? try_definition_tag_to_index(local_groups, effect_tag, true) : int16_t(NONE);
		if (media->surface_effect_local_projectile_group_type == NONE) success = false;
	}
	return success;
}

definition_globals *get_media_definitions(void)
{
	definition_globals *definitions = get_definition_kind(_definition_kind_media);
	// The kind gets its procedures the first time it is asked for, and a set postprocess shows
	// that this was done. Media definitions should be reached through this function, so that none
	// is loaded without being swapped and postprocessed.
	if (definitions && !definitions->postprocess)
	{
		definition_kind_procedures procedures{};
		procedures.postprocess = postprocess_media_definition;
		procedures.default_initializer = &default_media_definition;
		procedures.byte_swapping_data = media_definition_byte_swapping_data;
		definition_kind_set_procedures(_definition_kind_media, &procedures);
	}
	return definitions;
}

media_definition *get_mesh_media_definition(void)
{
	// Reads the header copy, so it answers null until load_mesh_from_contents has set `loaded`.
	if (!mesh_globals.loaded || mesh_globals.header.media_type == NONE) return nullptr;
	return static_cast<media_definition *>(try_and_get_definition(get_media_definitions(), mesh_globals.header.media_type));
}

// ---------------------------------------------------------------- the 'mesh' kind

definition_globals *get_mesh_definitions(void)
{
	return get_definition_kind(_definition_kind_mesh);
}

static mesh_side *get_mesh_side(int16_t definition_index)
{
	return static_cast<mesh_side *>(get_definition_side_record(get_mesh_definitions(), definition_index));
}

static void release_mesh_block(int16_t definition_index)
{
	mesh_side *side = get_mesh_side(definition_index);
	// Clearing the pointer lets this be called again for the same definition, and a definition
	// without a side record is skipped.
	if (side && side->block)
	{
		delete[] side->block;
		side->block = nullptr;
		side->block_size = 0;
	}
}

static void mesh_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback, void *user)
{
	const mesh_header *header = static_cast<const mesh_header *>(try_and_get_definition(definitions, definition_index));
	// Nothing is reported for a definition that is not there. Otherwise the tags go out as the
	// header has them, so the media tag may be NONE_TAG.
	if (!header) return;
	callback(make_tag(".256"), header->landscape_collection_tag, user);
	callback(make_tag("medi"), header->media_tag, user);
}

static bool convert_mesh_header(definition_globals *, int32_t, int16_t old_version, const void *old_definition, void *definition)
{
	// Old headers have the same size and layout as current ones, so a plain copy will do and the
	// upgrade only fills in the fields added since.
	memcpy(definition, old_definition, sizeof(mesh_header));
	return upgrade_mesh_header(static_cast<mesh_header *>(definition), old_version);
}

// An optional reference: -1 when its tag is -1; a failure fails the result.
static int16_t optional_reference(tag subgroup, int16_t (*load)(tag), bool *success)
{
	if (subgroup == NONE_TAG) return NONE;
	const int16_t index = load(subgroup);
	// The flag is only ever cleared, never set, so one variable can gather the results of several
	// calls.
	if (index == NONE) *success = false;
	return index;
}

static int16_t load_kind_definition(int16_t kind, tag subgroup)
{
	definition_globals *definitions = get_definition_kind(kind);
	// NONE for a kind that was not set up, and for one with no map under way, when its count is
	// NONE.
	if (!definitions || !definitions->initialized || definitions->count == NONE) return NONE;
	return try_definition_tag_to_index(definitions, subgroup, true);
}

static int16_t load_ambient_sound(tag subgroup) { return load_kind_definition(_definition_kind_ambient_sound, subgroup); }

// A program without the sound subsystem (its kind never set up) has no
// ambient sounds and fails no map for one, as definitions' sounds do not.
static bool ambient_sounds_present(void)
{
	const definition_globals *definitions = get_definition_kind(_definition_kind_ambient_sound);
	return definitions && definitions->initialized;
}
static int16_t load_connector_definitions(tag subgroup) { return load_kind_definition(_definition_kind_connector, subgroup); }

static int16_t load_orphaned_string_list(tag subgroup)
{
	const int16_t index = string_list_tag_to_string_index(subgroup);
	if (index != NONE) orphan_string_list_definition(index);
	return index;
}

static bool postprocess_mesh_header(definition_globals *, int16_t, int32_t, void *definition)
{
	mesh_header *header = static_cast<mesh_header *>(definition);
	header->landscape_collection_index = get_collection_index(header->landscape_collection_tag);
	// The steps up to the media return at once on failure. The optional references further down
	// are all tried first and fail the header together at the end.
	if (header->landscape_collection_index == NONE) return false;
	if (add_blend_table_to_collection_index(header->landscape_collection_index) == NONE) return false;
	const int16_t shading_table = add_shading_table_to_mesh(header->landscape_collection_index, header->dark_fraction, &header->dark_color,
		header->transition_point, header->light_fraction, &header->light_color);
	if (shading_table == NONE) return false;
	// Done once for the run, before the first entry is written. Entries of earlier landscapes stay
	// valid for the lookup when another map loads.
	if (!landscape_shading_table_indexes_set)
	{
		for (int16_t &index : landscape_shading_table_indexes) index = NONE;
		landscape_shading_table_indexes_set = true;
	}
	if (header->landscape_collection_index >= 0 && header->landscape_collection_index < 256)
		landscape_shading_table_indexes[header->landscape_collection_index] = shading_table;
	header->media_type = NONE;
	if (header->media_tag != NONE_TAG)
	{
		header->media_type = try_definition_tag_to_index(get_media_definitions(), header->media_tag, true);
		if (header->media_type == NONE) return false;
	}
	set_global_tint_color(&header->global_tint_color, header->global_tint_fraction);

	if (detail_maps_enabled() && tag_file_exists(DETAIL_MAP_DEFINITION_GROUP_TAG, header->landscape_collection_tag))
	{
		const int16_t detail_map = detail_map_tag_to_index(header->landscape_collection_tag);
		const detail_map_definition *map =
			detail_map == NONE ? nullptr : static_cast<const detail_map_definition *>(try_and_get_definition(get_detail_map_definitions(), detail_map));
		// The detail map has to match the mesh cell for cell. One that does not is dropped with a
		// warning, and the map still loads.
		if (map && (map->width != uint32_t(SUBMESH_WIDTH * header->submesh_width) || map->height != uint32_t(SUBMESH_WIDTH * header->submesh_height)))
		{
			dispose_detail_map_data();
			log_message(VAEL_HERE, "Warning: Detail map not applied because its dimensions do not match mesh.");
		}
	}

	bool success = true;
	header->global_ambient_sound_index =
		ambient_sounds_present() ? optional_reference(header->global_ambient_sound_tag, load_ambient_sound, &success) : int16_t(NONE);
	header->overhead_map_collection_index = optional_reference(header->overhead_map_collection_tag, get_collection_index, &success);
	header->map_description_string_index = optional_reference(header->map_description_string_list_tag, load_orphaned_string_list, &success);
	header->connector_type = optional_reference(header->connector_tag, load_connector_definitions, &success);
	header->hints_string_list_index = optional_reference(header->hints_string_list_tag, load_orphaned_string_list, &success);

	if (game && game->type == _game_type_local && header->team_names_override_string_list_tag != NONE_TAG)
	{
		const int16_t names = string_list_tag_to_string_index(header->team_names_override_string_list_tag);
		// A list shorter than three leaves the players it lacks as they are.
		const int32_t count = names == NONE ? 0 : count_strings_in_list(names);
		// At most three names are taken, and a null string leaves that player's name unchanged.
		for (int16_t player = 0; player < 3 && player < count; ++player)
		{
			const char *name = get_string_from_list(names, player);
			if (!name) continue;
			// One byte more than the longest name, for the terminator. strlcpy cuts longer names
			// to fit.
			char cut[MAXIMUM_PLAYER_NAME_LENGTH + 1];
			strlcpy(cut, name, sizeof(cut));
			set_new_game_player_name(player, cut);
		}
	}
	return success;
}

// Reads the data block of a mesh tag into the definition's side record.
static bool read_mesh_block(int16_t definition_index, int32_t tag_index, const mesh_header *header, bool readahead)
{
	const char *name = tag_file_name_get(tag_index);
	if (!name) name = "mesh";
	char error[64] = {};
	// Runs before data_size is used, so the allocation and the read below are bounded by the size
	// of the tag.
	if (!check_mesh_layout(header, tag_file_get_header_data_size(tag_index), -1, error, sizeof(error)))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "mesh %s is damaged (%s).", name, error);
		return false;
	}
	mesh_side *side = get_mesh_side(definition_index);
	if (!side) return false;
	// Drops a block left by an earlier read, which would leak when the pointer is overwritten.
	release_mesh_block(definition_index);
	// The nothrow form answers null when memory runs out, and that becomes an error message here
	// instead of an exception. The pointer is set before the read has filled the block.
	side->block = new (std::nothrow) uint8_t[size_t(header->data_size)];
	side->block_size = side->block ? header->data_size : 0;
	if (!side->block)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for mesh data for %s.", int(header->data_size), name);
		return false;
	}
	const bool read = header->data_size == 0 ||
		(readahead ? tag_file_read_ahead(tag_index, header->data_offset, header->data_size, side->block)
				   : tag_file_read(tag_index, header->data_offset, header->data_size, side->block));
	if (!read)
	{
		// A failed read leaves no block behind, so a pointer found later does not lead to
		// half-filled data.
		release_mesh_block(definition_index);
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read mesh data from %s.", name);
		return false;
	}
	return true;
}

static bool fetch_mesh(definition_globals *, int16_t definition_index, int32_t tag_index, void *definition)
{
	// The preloader's way in: the same read as the load, but through tag_file_read_ahead.
	// initialize_mesh_for_new_map later picks up the block if the fetch was completed.
	return read_mesh_block(definition_index, tag_index, static_cast<const mesh_header *>(definition), true);
}

bool load_mesh_header_data(int16_t definition_index, bool readahead)
{
	definition_globals *definitions = get_mesh_definitions();
	const mesh_header *header = static_cast<const mesh_header *>(try_and_get_definition(definitions, definition_index));
	// The header must already be loaded as a definition, since it says where the data block lies
	// and how long it is.
	if (!header) return false;
	const int32_t tag_index = tag_file_open(definitions->group, get_definition_subgroup(definitions, definition_index));
	if (tag_index == NONE) return false;
	return read_mesh_block(definition_index, tag_index, header, readahead);
}

bool read_mesh_header(tag mesh_tag, mesh_header *header)
{
	const int32_t tag_index = tag_file_open(make_tag("mesh"), mesh_tag);
	// Reads a header on its own, without a definition or postprocessing, so the run-time indexes
	// hold whatever was stored. The size test keeps a short tag from being read past its end.
	if (tag_index == NONE || tag_file_get_header_data_size(tag_index) < MESH_HEADER_SIZE) return false;
	uint8_t stored[MESH_HEADER_SIZE];
	if (!tag_file_read(tag_index, 0, MESH_HEADER_SIZE, stored)) return false;
	decode_mesh_header(stored, header);
	const int16_t version = tag_file_get_header_version(tag_index);
	// The caller's header has already been written at this point, so after a false answer its
	// contents should not be used.
	if (version > MESH_VERSION_NUMBER) return false;
	return version == MESH_VERSION_NUMBER || upgrade_mesh_header(header, version);
}

// ---------------------------------------------------------------- life cycle

void initialize_mesh(void)
{
	// Later calls do nothing once the first has succeeded. If the normal table cannot be built the
	// flag stays false, and the next call goes through all the steps again.
	if (mesh_globals.initialized) return;
	// Gives the media kind its procedures before a mesh header can be postprocessed, because that
	// step loads the map's media.
	get_media_definitions();
	definition_kind_procedures procedures{};
	procedures.dependencies = mesh_dependencies;
	procedures.postprocess = postprocess_mesh_header;
	procedures.convert = convert_mesh_header;
	procedures.fetch = fetch_mesh;
	procedures.byte_swapping_data = mesh_header_byte_swapping_data;
	procedures.side_record_size = sizeof(mesh_side);
	definition_kind_set_procedures(_definition_kind_mesh, &procedures);
	initialize_definitions(get_mesh_definitions());
	if (!build_precalculated_normal_table())
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for precalculated normal table.",
			int(NUMBER_OF_PRECALCULATED_NORMALS * sizeof(precalculated_normal_data)));
		return;
	}
	mesh_globals.initialized = true;
}

// Leaves every size at 0 and the cell array empty, so the queries answer as they do without a
// mesh. It frees only the contents; the coverage region and the map actions are taken down by
// dispose_mesh_from_old_map before it is called.
static void forget_mesh(void)
{
	mesh_globals.loaded = false;
	mesh_globals.cell_array = {};
	mesh_globals.contents = mesh_data_contents{};
	mesh_globals.mesh_width = mesh_globals.mesh_height = 0;
	mesh_globals.submesh_width = mesh_globals.submesh_height = 0;
	mesh_globals.tile_width = mesh_globals.tile_height = 0;
	mesh_globals.min_cell_height = mesh_globals.max_cell_height = 0;
}

// The media's surface-effect group at `center`: no object, no time limit, its
// particles placed one by one (target number -1); its index or -1.
static int16_t new_surface_effect_group(int16_t type, const world_point3d *center)
{
	new_local_projectile_group_data data{};
	data.type = type;
	data.center = *center;
	data.duration = NONE;
	data.central_object_index = data.central_object_identifier = NONE;
	data.bounds_object_index = data.bounds_object_identifier = NONE;
	data.group_opacity = 65535;
	data.color_table_index = NONE;
	const int16_t group_index = new_local_projectile_group(&data);
	if (group_index != NONE) set_local_projectile_group_target_number(group_index, NONE);
	return group_index;
}

// Installs decoded contents as the current mesh. The old mesh is forgotten first, so a refusal by
// the checks leaves none loaded. Once they pass, the contents are moved out of the caller's struct
// and should not be used there again.
bool load_mesh_from_contents(const mesh_header *header, mesh_data_contents *contents)
{
	forget_mesh();
	if (header->submesh_width < 1 || header->submesh_width > MAXIMUM_SUBMESHES_PER_SIDE || header->submesh_height < 1 ||
		header->submesh_height > MAXIMUM_SUBMESHES_PER_SIDE)
		return false;
	const int32_t width = SUBMESH_WIDTH * header->submesh_width, height = SUBMESH_WIDTH * header->submesh_height;
	if (contents->cells.size() != size_t(width) * size_t(height)) return false;
	if (!contents->lod.empty() && contents->lod.size() != size_t(coarse_word_count(width, height))) return false;
	if (check_mesh_media_coverage(contents->media_coverage.data(), int32_t(contents->media_coverage.size() * 2),
			width * SUBMESH_CELL_TEXTURE_WIDTH, height * SUBMESH_CELL_TEXTURE_WIDTH))
		return false;

	mesh_global_data &globals = mesh_globals;
	globals.header = *header;
	// Every pointer taken below leads into the moved lists, so this has to come before cell_array
	// and the coverage region are set.
	globals.contents = std::move(*contents);
	globals.submesh_width = header->submesh_width;
	globals.submesh_height = header->submesh_height;
	globals.mesh_width = int16_t(width);
	globals.mesh_height = int16_t(height);
	// Rounded up so that a partly filled tile counts: with tiles of 8 cells, 20 cells need (20 +
	// 7) / 8 = 3.
	globals.tile_width = int16_t((width + CACHE_TILE_CELLS - 1) / CACHE_TILE_CELLS);
	globals.tile_height = int16_t((height + CACHE_TILE_CELLS - 1) / CACHE_TILE_CELLS);
	recalculate_mesh_deltas(width);
	// Set before the steps below, since precalculate_mesh_flags and get_mesh_media_definition do
	// nothing useful until it is true.
	globals.loaded = true;
	globals.cell_array = {globals.contents.cells.data(), width, height};

	initialize_media_coverage_region(globals.contents.media_coverage.data(), int32_t(globals.contents.media_coverage.size() * 2));
	if (!import_map_actions(header->map_action_count, int32_t(globals.contents.map_actions.size()), globals.contents.map_actions.data(), true))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "couldn't import the map actions of the mesh.");
		// `loaded` stays true here, so dispose_mesh_from_old_map still takes down the coverage
		// region that was set up above.
		return false;
	}

	// Starting from the opposite extremes lets the first cell replace both. There is at least one
	// cell, because the submesh counts were checked.
	int16_t lowest = INT16_MAX, highest = INT16_MIN;
	for (mesh_cell &cell : globals.contents.cells)
	{
		cell.first_object_index = NONE;
		cell.model_index = NONE;
	}
	mark_every_mesh_cell_as_holding_units();
	// Follows the loop above, since the media vertex test needs model_index cleared. Stored values
	// could otherwise pass for models.
	precalculate_mesh_flags(0, 0, width, height);
	for (const mesh_cell &cell : globals.contents.cells)
	{
		const int16_t surface = mesh_cell_surface_height(&cell);
		lowest = std::min(lowest, surface);
		highest = std::max(highest, surface);
	}
	globals.min_cell_height = lowest;
	globals.max_cell_height = highest;

	preload_map_action_tags();

	globals.time_until_building_effects = NONE;
	media_definition *media = get_mesh_media_definition();
	if (media)
	{
		// The definition may still hold the group index of an earlier map, so it is cleared even
		// when this media has no surface effect.
		media->surface_effect_local_projectile_group = NONE;
		if (media->surface_effect_local_projectile_group_type != NONE)
		{
			// Half a cell for each cell is the middle of the mesh: 128 cells wide gives 64 whole
			// cells.
			const world_point3d center = {width * WORLD_ONE_HALF, height * WORLD_ONE_HALF, 0};
			media->surface_effect_local_projectile_group = new_surface_effect_group(media->surface_effect_local_projectile_group_type, &center);
			// Without the group the map still loads, only with a warning.
			vwarn(media->surface_effect_local_projectile_group != NONE, "media_definition->surface_effect_local_projectile_group!= NONE");
		}
	}
	return true;
}

bool initialize_mesh_for_new_map(tag mesh_tag)
{
	definition_globals *definitions = get_mesh_definitions();
	if (definitions->count != NONE)
	{
		// The blocks go before the definitions, whose side records hold the only pointers to them.
		for (int16_t index = 0; index < definitions->count; ++index) release_mesh_block(index);
		dispose_definitions_from_old_map(definitions);
	}
	initialize_definitions_for_new_map(definitions);
	forget_mesh();

	const int16_t index = try_definition_tag_to_index(definitions, mesh_tag, true);
	update_map_loading_progress_dialog();
	if (index == NONE) return false;
	mesh_header *header = static_cast<mesh_header *>(try_and_get_definition(definitions, index));
	const int32_t tag_index = tag_file_open(definitions->group, mesh_tag);
	if (!header || tag_index == NONE) return false;
	const char *name = tag_file_name_get(tag_index);

	char error[64] = {};
	if (!check_mesh_layout(header, tag_file_get_header_data_size(tag_index), -1, error, sizeof(error)))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "mesh %s is damaged (%s).", name, error);
		return false;
	}
	const int32_t expected = SUBMESH_WIDTH * header->submesh_width * SUBMESH_WIDTH * header->submesh_height * MESH_CELL_SIZE;
	vael_assert(header->mesh_size == expected);

	mesh_side *side = get_mesh_side(index);
	// The pointer alone is not enough, because read_mesh_block sets it before the bytes have
	// arrived. The fetched flag is asked for as well, and without it the block is read again.
	if (!side || !side->block || !(get_definition_flags(definitions, index) & _definition_fetched_flag))
	{
		if (!read_mesh_block(index, tag_index, header, false)) return false;
		side = get_mesh_side(index);
	}
	mesh_data_contents contents;
	const bool decoded = decode_mesh_data(header, side->block, side->block_size, &contents, error, sizeof(error));
	// The block is freed whether or not decoding worked. The contents hold copies, so nothing
	// refers to it afterwards.
	release_mesh_block(index);
	if (!decoded)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "mesh %s is damaged (%s).", name, error);
		return false;
	}
	return load_mesh_from_contents(header, &contents);
}

void dispose_mesh_from_old_map(void)
{
	definition_globals *definitions = get_mesh_definitions();
	if (mesh_globals.loaded)
	{
		// The media's surface-effect group is left alone: the media kind is
		// already disposed by now, and the group, a local projectile group,
		// goes with the others when the local projectiles are disposed.
		dispose_media_coverage_region();
		// The map actions and the coverage region are disposed while the lists they were made from
		// still exist; forget_mesh comes last.
		dispose_map_actions_from_old_map();
		save_color_map_to_file();
		forget_mesh();
	}
	// Does not depend on `loaded`: a load that failed, or a mesh that was only fetched ahead, can
	// leave definitions and blocks to free.
	if (definitions && definitions->count != NONE)
	{
		for (int16_t index = 0; index < definitions->count; ++index) release_mesh_block(index);
		dispose_definitions_from_old_map(definitions);
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member mesh_cell_digest_members[] = {VAEL_DIGEST_VALUE(mesh_cell, height),
	VAEL_DIGEST_VALUE(mesh_cell, normal), VAEL_DIGEST_VALUE(mesh_cell, flags), VAEL_DIGEST_VALUE(mesh_cell, first_object_index),
	VAEL_DIGEST_VALUE(mesh_cell, media_height), VAEL_DIGEST_VALUE(mesh_cell, model_index)};
VAEL_DIGEST_DESCRIPTION(mesh_cell, mesh_cell);

void add_mesh_to_world_digest(world_digest *digest)
{
	// The sizes and height range go in even without a mesh, as zeros, so two machines of which
	// only one has a mesh loaded get different digests.
	world_digest_add16(digest, uint16_t(mesh_globals.mesh_width));
	world_digest_add16(digest, uint16_t(mesh_globals.mesh_height));
	world_digest_add16(digest, uint16_t(mesh_globals.min_cell_height));
	world_digest_add16(digest, uint16_t(mesh_globals.max_cell_height));
	if (!mesh_globals.loaded) return;
	const std::vector<mesh_cell> &cells = mesh_globals.contents.cells;
	// The cells go in row by row with their run-time object and model indexes, so two worlds with
	// the same land but different objects on it also differ.
	world_digest_add_record(digest, &mesh_cell_digest_description, cells.data(), int32_t(cells.size()));
}
