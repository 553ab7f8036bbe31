// geometry: loading, checking and writing 'geom' tags.
//
// Load order (postprocess_geometry_definition): the data block is read
// unless the preloader already read it (load_geometry_data); the four
// arrays are checked and decoded (decode_geometry_data); the collection
// reference must load; a mesh-aligned geometry marks its closest-z
// surfaces. The raw block is dropped once decoded. A geometry that fails
// keeps no data.
#include "geometry.h"

#include <cstring>

#include "collection_references.h"
#include "definition_blocks.h"
#include "definitions.h"
#include "errors.h"
#include "record_bytes.h"
#include "tag_files.h"

#include "lockstep.h"

// Two 32-bit fields, eight 16-bit fields, `obsolete` as it is, five times
// (offset, size, pointer slot), the six 16-bit bounds, then the reserved
// words and the run-time reference index as they are.
extern constexpr byte_swap_code geometry_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_4byte, _4byte, 4,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	26, 2,
	_end_bs_array
};
// The swap codes must describe all 128 bytes of the header: 8 + 16 + 4 + 5 * 12 + 12 + 26 + 2. The
// assert catches a field added without its code, but not two fields in the wrong order.
static_assert(byte_swap_description_size(geometry_definition_byte_swapping_data) == sizeof(geometry_definition));

namespace {

constexpr const char *KIND = "geometry";

definition_globals *geometry_definitions(void)
{
	return get_definition_kind(_definition_kind_geometry);
}

// Callers must not use a geometry_data pointer for this index afterwards.
void release_data(definition_globals *definitions, int16_t index)
{
	release_definition_block_data<geometry_data>(definitions, index);
}

// Lets a check report the damage and fail in a single return statement.
bool damaged(const char *name, const char *what)
{
	return definition_damaged(KIND, name, what);
}

// Signed read of a stored word: the bytes FF FF give -1, which is why the range checks below test
// for negative values.
int16_t be16(const uint8_t *p)
{
	return int16_t(load_be16(p));
}

// NONE, or an index of an array of `count`.
bool link_valid(int16_t index, int32_t count)
{
	// With a count of 0 only NONE passes, so in a geometry without dependencies each surface must
	// hold NONE as its dependency index.
	return index == NONE || (index >= 0 && index < count);
}

// Stored layout: name at 0-31, sequence index at 32, reserved bytes at 34-57, then three words up
// to byte 64. The caller has already checked that the whole record lies in the block.
void decode_material(const uint8_t *p, geometry_material *material)
{
	std::memcpy(material->name, p, GEOMETRY_MATERIAL_NAME_LENGTH);
	material->sequence_index = be16(p + 32);
	std::memcpy(material->reserved, p + 34, sizeof(material->reserved));
	material->collection_index = be16(p + 58);
	material->color_table_index = be16(p + 60);
	material->bitmap_index = be16(p + 62);
}

// Decodes one 64-byte record and checks nothing in it. The indexes it fills in can be used only
// after decode_geometry_data has compared them with the counts.
void decode_surface(const uint8_t *p, geometry_surface *surface)
{
	surface->flags = load_be16(p);
	surface->normal = {be16(p + 2), be16(p + 4), be16(p + 6)};
	surface->d = int32_t(load_be32(p + 8));
	surface->bounds.minimum_corner = {be16(p + 12), be16(p + 14), be16(p + 16)};
	surface->bounds.maximum_corner = {be16(p + 18), be16(p + 20), be16(p + 22)};
	surface->transparency = load_be16(p + 24);
	surface->material_index = be16(p + 26);
	for (int corner = 0; corner < 3; ++corner)
	{
		// Corners are 8 bytes each, at offsets 28, 36 and 44, so the last ends at 52, where the
		// surface links begin.
		const uint8_t *c = p + 28 + 8 * corner;
		surface->corners[corner].interpolants[0] = be16(c);
		surface->corners[corner].interpolants[1] = be16(c + 2);
		surface->corners[corner].vertex_index = be16(c + 4);
		surface->corners[corner].encoded_normal = be16(c + 6);
	}
	surface->next_negative_surface_index = be16(p + 52);
	surface->next_parallel_surface_index = be16(p + 54);
	surface->next_positive_surface_index = be16(p + 56);
	surface->obsolete = be16(p + 58);
	surface->dependency_table_index = be16(p + 60);
	surface->reserved = be16(p + 62);
}

// Writes the 6 bytes of a vertex; the header's center and bounds corners have the same form.
void put_point(std::vector<uint8_t> &bytes, const short_world_point3d &point)
{
	record_put16(bytes, uint16_t(point.x));
	record_put16(bytes, uint16_t(point.y));
	record_put16(bytes, uint16_t(point.z));
}

// The reverse of decode_material. Fields are appended without offsets, so the order of the calls
// is the layout, and they must add up to GEOMETRY_MATERIAL_SIZE because encode_geometry_tag
// derives the array's size from it.
void encode_material(std::vector<uint8_t> &bytes, const geometry_material &material)
{
	record_put_bytes(bytes, material.name, GEOMETRY_MATERIAL_NAME_LENGTH);
	record_put16(bytes, uint16_t(material.sequence_index));
	record_put_bytes(bytes, material.reserved, sizeof(material.reserved));
	record_put16(bytes, uint16_t(material.collection_index));
	record_put16(bytes, uint16_t(material.color_table_index));
	record_put16(bytes, uint16_t(material.bitmap_index));
}

// The reverse of decode_surface, under the same rule: 64 bytes in stored order. Flags go out as
// they are, so a surface taken from a loaded mesh-aligned geometry also carries the closest-z bit
// set by postprocessing.
void encode_surface(std::vector<uint8_t> &bytes, const geometry_surface &surface)
{
	record_put16(bytes, surface.flags);
	record_put16(bytes, uint16_t(surface.normal.i));
	record_put16(bytes, uint16_t(surface.normal.j));
	record_put16(bytes, uint16_t(surface.normal.k));
	record_put32(bytes, uint32_t(surface.d));
	put_point(bytes, surface.bounds.minimum_corner);
	put_point(bytes, surface.bounds.maximum_corner);
	record_put16(bytes, surface.transparency);
	record_put16(bytes, uint16_t(surface.material_index));
	for (const geometry_surface_corner &corner : surface.corners)
	{
		record_put16(bytes, uint16_t(corner.interpolants[0]));
		record_put16(bytes, uint16_t(corner.interpolants[1]));
		record_put16(bytes, uint16_t(corner.vertex_index));
		record_put16(bytes, uint16_t(corner.encoded_normal));
	}
	record_put16(bytes, uint16_t(surface.next_negative_surface_index));
	record_put16(bytes, uint16_t(surface.next_parallel_surface_index));
	record_put16(bytes, uint16_t(surface.next_positive_surface_index));
	record_put16(bytes, uint16_t(surface.obsolete));
	record_put16(bytes, uint16_t(surface.dependency_table_index));
	record_put16(bytes, uint16_t(surface.reserved));
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_geometry_definitions(void)
{
	// A repeated call does nothing once the kind is registered.
	if (definition_kind_is_registered(geometry_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.dependencies = geometry_definition_dependencies;
	procedures.postprocess = postprocess_geometry_definition;
	procedures.convert = convert_geometry_definition;
	// The fetch differs from a plain load only in asking for read-ahead; it reads the block and
	// leaves decoding to postprocessing.
	procedures.fetch = [](definition_globals *definitions, int16_t index, int32_t tag_index, void *definition) {
		return load_geometry_data(definitions, index, tag_index, definition, true);
	};
	procedures.byte_swapping_data = geometry_definition_byte_swapping_data;
	// Must name the same side record type as the geometry_data templates used in this module,
	// since they view the engine's side record as that type.
	procedures.side_record_size = sizeof(definition_block_side<geometry_data>);
	definition_kind_set_procedures(_definition_kind_geometry, &procedures);
	initialize_definitions(geometry_definitions());
}

void initialize_geometry_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(geometry_definitions());
}

void dispose_geometry_definitions_from_old_map(void)
{
	dispose_definition_blocks<geometry_data>(geometry_definitions());
}

definition_globals *get_geometry_definitions(void)
{
	return geometry_definitions();
}

// ---------------------------------------------------------------- lookups

int16_t get_geometry_definition_index(tag geometry_tag)
{
	return try_definition_tag_to_index(geometry_definitions(), geometry_tag, true);
}

geometry_definition *get_geometry_definition(int16_t geometry_index)
{
	return static_cast<geometry_definition *>(get_loaded_definition(geometry_definitions(), geometry_index));
}

// The definition is looked up first, so a bad index returns null before the side record is asked
// for. Null also comes back when there is no side record or it holds no data; callers must test
// for it.
geometry_data *get_geometry_data(int16_t geometry_index)
{
	if (!get_geometry_definition(geometry_index)) return nullptr;
	definition_block_side<geometry_data> *side = get_definition_block_side<geometry_data>(geometry_definitions(), geometry_index);
	return side ? side->data : nullptr;
}

// ---------------------------------------------------------------- loading

void geometry_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	collection_reference_dependency<geometry_definition>(definitions, definition_index, callback, user);
}

bool convert_geometry_definition(definition_globals *, int32_t, int16_t, const void *, void *)
{
	// No older version is known: the engine refuses it as too old.
	return false;
}

// The header must already be in machine order, because data_offset and data_size are used as
// numbers here.
bool load_geometry_data(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition, bool read_ahead)
{
	const auto *header = static_cast<const geometry_definition *>(definition);
	return read_definition_block<geometry_data>(KIND, definitions, definition_index, tag_index, header->data_offset, header->data_size,
		read_ahead);
}

// Checks run from the outside in: counts, then array ranges, then the indexes in each surface. On
// failure `data` may hold some decoded arrays, so its contents count only when this returns true.
bool decode_geometry_data(const geometry_definition *definition, const uint8_t *block, int32_t block_size, geometry_data *data,
	const char *name)
{
	// Clearing first means that a reused record shows no arrays of an earlier geometry when a
	// header check fails.
	data->materials.clear();
	data->vertices.clear();
	data->surfaces.clear();
	data->dependencies.clear();

	// The counts are signed 16-bit fields, so a stored FFFF arrives as -1. Without the lower bound
	// it would become an enormous size in the resize calls below.
	if (definition->material_count < 0 || definition->material_count > MAXIMUM_MATERIALS_PER_GEOMETRY) return damaged(name, "material count");
	if (definition->vertex_count < 0 || definition->vertex_count > MAXIMUM_VERTICES_PER_GEOMETRY) return damaged(name, "vertex count");
	if (definition->surface_count < 0 || definition->surface_count > MAXIMUM_SURFACES_PER_GEOMETRY) return damaged(name, "surface count");
	// Dependencies have no maximum of their own. The field's type stops at 32767, and the array
	// must still fit in the block.
	if (definition->dependency_count < 0) return damaged(name, "dependency count");

	// These four range checks must precede the loops, which step through the block by count and
	// record size without testing again. Three vertices, for example, need 18 bytes.
	if (!record_array_in_block(definition->material_count, GEOMETRY_MATERIAL_SIZE, definition->materials_offset,
			definition->materials_size, block_size))
		return damaged(name, "materials");
	if (!record_array_in_block(definition->vertex_count, GEOMETRY_VERTEX_SIZE, definition->vertices_offset,
			definition->vertices_size, block_size))
		return damaged(name, "vertices");
	if (!record_array_in_block(definition->surface_count, GEOMETRY_SURFACE_SIZE, definition->surfaces_offset,
			definition->surfaces_size, block_size))
		return damaged(name, "surfaces");
	if (!record_array_in_block(definition->dependency_count, GEOMETRY_DEPENDENCY_SIZE, definition->dependency_list_offset,
			definition->dependency_size, block_size))
		return damaged(name, "dependency list");

	data->materials.resize(size_t(definition->material_count));
	for (int32_t i = 0; i < definition->material_count; ++i)
		decode_material(block + definition->materials_offset + i * GEOMETRY_MATERIAL_SIZE, &data->materials[size_t(i)]);

	data->vertices.resize(size_t(definition->vertex_count));
	for (int32_t i = 0; i < definition->vertex_count; ++i)
	{
		// Vertices are packed without padding: vertex 2 starts 12 bytes into the array.
		const uint8_t *p = block + definition->vertices_offset + i * GEOMETRY_VERTEX_SIZE;
		data->vertices[size_t(i)] = {be16(p), be16(p + 2), be16(p + 4)};
	}

	data->dependencies.resize(size_t(definition->dependency_count));
	for (int32_t i = 0; i < definition->dependency_count; ++i)
		data->dependencies[size_t(i)] = be16(block + definition->dependency_list_offset + i * GEOMETRY_DEPENDENCY_SIZE);

	// The surface checks compare with the header's counts, which by now equal the sizes of the
	// material, vertex and dependency arrays.
	data->surfaces.resize(size_t(definition->surface_count));
	for (int32_t i = 0; i < definition->surface_count; ++i)
	{
		geometry_surface &surface = data->surfaces[size_t(i)];
		decode_surface(block + definition->surfaces_offset + i * GEOMETRY_SURFACE_SIZE, &surface);
		for (const geometry_surface_corner &corner : surface.corners)
		{
			// NONE is not accepted here: each corner needs a real vertex, so a geometry with
			// surfaces but no vertices fails.
			if (corner.vertex_index < 0 || corner.vertex_index >= definition->vertex_count) return damaged(name, "surface vertex index");
		}
		// Likewise a surface must have a material, so a geometry with surfaces needs at least one.
		if (surface.material_index < 0 || surface.material_index >= definition->material_count)
			return damaged(name, "surface material index");
		// A link may name a surface further on that is not decoded yet, so it is compared with the
		// total count and not with the loop index.
		if (!link_valid(surface.next_negative_surface_index, definition->surface_count) ||
			!link_valid(surface.next_parallel_surface_index, definition->surface_count) ||
			!link_valid(surface.next_positive_surface_index, definition->surface_count))
			return damaged(name, "surface link");
		// Only the position in the dependency list is checked; the list's own values are kept
		// without interpretation.
		if (!link_valid(surface.dependency_table_index, definition->dependency_count)) return damaged(name, "surface dependency index");
	}
	return true;
}

// Changes the header in place only by setting collection_reference_index; the decoded arrays go to
// the side record. A return of true means both are ready for use.
bool postprocess_geometry_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition)
{
	auto *header = static_cast<geometry_definition *>(definition);
	const char *name = get_definition_name(definitions, definition_index);

	geometry_data *data =
		definition_block_for_postprocess<geometry_data>(KIND, definitions, definition_index, tag_index, header->data_offset, header->data_size);
	if (!data) return false;
	// The raw block is a member of the same record the arrays are decoded into. The decoder reads
	// it through a pointer, so it must not resize or clear data->block while it runs.
	if (!decode_geometry_data(header, data->block.data(), int32_t(data->block.size()), data, name))
	{
		release_data(definitions, definition_index);
		return false;
	}
	// Can go now because the decoded records are copies and hold no pointers into the block.
	drop_definition_block(data);

	// Replaces whatever index the file held, since it has a meaning only in the running game.
	header->collection_reference_index = get_collection_reference_index(header->collection_reference_tag);
	if (header->collection_reference_index == NONE)
	{
		error_message(_error_data_missing, VAEL_HERE, "unable to get collection reference '%s' for geometry %s.",
			tag_to_string(header->collection_reference_tag), name);
		// The arrays are sound at this point, but they are given up too, so that a failed geometry
		// leaves nothing behind.
		release_data(definitions, definition_index);
		return false;
	}

	if (header->flags & _geometry_definition_is_mesh_aligned_flag)
	{
		for (geometry_surface &surface : data->surfaces)
		{
			// Bit 4 brings bit 7 with it: flags of 0x10 become 0x90. Only the decoded copy in
			// memory changes.
			if (surface.flags & _geometry_surface_uses_closest_z_flag) surface.flags |= _geometry_surface_mesh_aligned_closest_z_flag;
		}
	}
	return true;
}

// ---------------------------------------------------------------- writing

std::vector<uint8_t> encode_geometry_tag(const geometry_definition &definition, const geometry_data &data)
{
	// The block is built before the header, which needs the block's size and the start of each
	// array.
	std::vector<uint8_t> block;
	const int32_t materials_offset = 0;
	for (const geometry_material &material : data.materials) encode_material(block, material);
	// Each array starts where the block ends so far. One material, three vertices, one surface and
	// two dependencies start at 0, 64, 82 and 146, and the block is 150 bytes long.
	const int32_t vertices_offset = int32_t(block.size());
	for (const geometry_vertex &vertex : data.vertices) put_point(block, vertex);
	const int32_t surfaces_offset = int32_t(block.size());
	for (const geometry_surface &surface : data.surfaces) encode_surface(block, surface);
	const int32_t dependencies_offset = int32_t(block.size());
	for (int16_t dependency : data.dependencies) record_put16(block, uint16_t(dependency));

	std::vector<uint8_t> bytes;
	record_put32(bytes, definition.flags);
	record_put32(bytes, definition.collection_reference_tag);
	// Counts are taken from the arrays, not from `definition`, and are cut to 16 bits unchecked.
	// The caller must keep the arrays within the limits decode_geometry_data accepts for the tag
	// to load again.
	record_put16(bytes, uint16_t(data.materials.size()));
	record_put16(bytes, uint16_t(data.vertices.size()));
	record_put16(bytes, uint16_t(data.surfaces.size()));
	record_put16(bytes, uint16_t(data.dependencies.size()));
	put_point(bytes, definition.center);
	record_put16(bytes, uint16_t(definition.height));
	record_put32(bytes, definition.obsolete);
	// The rows must stay in the order of the header's offset and size fields: materials, vertices,
	// surfaces, dependencies.
	const int32_t arrays[4][2] = {
		{materials_offset, int32_t(data.materials.size()) * GEOMETRY_MATERIAL_SIZE},
		{vertices_offset, int32_t(data.vertices.size()) * GEOMETRY_VERTEX_SIZE},
		{surfaces_offset, int32_t(data.surfaces.size()) * GEOMETRY_SURFACE_SIZE},
		{dependencies_offset, int32_t(data.dependencies.size()) * GEOMETRY_DEPENDENCY_SIZE},
	};
	for (const auto &array : arrays)
	{
		record_put32(bytes, uint32_t(array[0]));
		record_put32(bytes, uint32_t(array[1]));
		// The pointer slot after each pair is written as zero.
		record_put32(bytes, 0);
	}
	// The block follows the header directly, so its offset in the tag is the header's own size,
	// 128. The fields written around this must therefore add up to exactly that.
	record_put32(bytes, GEOMETRY_DEFINITION_SIZE);
	record_put32(bytes, uint32_t(block.size()));
	record_put32(bytes, 0);
	put_point(bytes, definition.bounds.minimum_corner);
	put_point(bytes, definition.bounds.maximum_corner);
	for (int16_t word : definition.reserved) record_put16(bytes, uint16_t(word));
	record_put16(bytes, uint16_t(definition.collection_reference_index));
	record_put_bytes(bytes, block.data(), block.size());
	return bytes;
}

// Does no more than decode: the collection reference is not looked up and no closest-z surfaces
// are marked, unlike in postprocess_geometry_definition.
bool decode_geometry_tag(const uint8_t *bytes, int32_t size, geometry_definition *definition, geometry_data *data)
{
	// Must come before the swap, which reads a full 128 bytes whatever the size.
	if (size < GEOMETRY_DEFINITION_SIZE)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "geometry is damaged (header).");
		return false;
	}
	// Overwrites the caller's header, even if a later check fails.
	byte_swap_move("geometry", definition, bytes, GEOMETRY_DEFINITION_SIZE, 1, geometry_definition_byte_swapping_data);
	// The block's range is tested against the tag's size before a pointer to it is formed.
	if (!definition_block_in_tag(KIND, definition->data_offset, definition->data_size, size, "in memory")) return false;
	return decode_geometry_data(definition, bytes + definition->data_offset, definition->data_size, data, "in memory");
}
