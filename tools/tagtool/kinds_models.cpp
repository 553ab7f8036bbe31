// Kinds of the models' tags, written through the game's own codecs
// (geometry.h, models.h, model_animations.h, connectors.h):
//
// 'geom' "geometry"
//   "collection_reference": "core" tag of the textures (required)
//   "flags": ["mesh_aligned", "object"] or the number
//   "center": [x, y, z] (default [0, 0, 0]), "height" (default: the highest z)
//   "materials": [{"name", "sequence" (0), "collection_index", "color_table_index",
//                  "bitmap_index" (-1 each)}]
//   and either "boxes": [{"min": [x, y, z], "max": [x, y, z], "material" (0),
//                         "flags": surface flag names or the number}]
//   (each box becomes 8 vertices and 12 triangles facing out), or the
//   surfaces themselves: "vertices": [[x, y, z]], "surfaces": [{"flags",
//   "normal": [i, j, k], "d", "bounds": [6], "transparency", "material",
//   "corners": [[u, v, vertex, encoded normal] x 3], "links": [negative,
//   parallel, positive], "obsolete", "dependency"}], "dependencies": [...],
//   "bounds": [6] (default: the vertices'), "obsolete", "collection_reference_index".
//   Surface flag names: "transparent", "no_backface_cull", "under_mesh",
//   "reflective", "uses_closest_z", "negative", "does_not_stop_projectiles".
// 'mode' "model"
//   "geometry": the 'geom' tag (required), "flags" (0), "vertex_flags": one
//   number or list of names ("deforms_mesh", "is_media", "wobbles_when_media")
//   a vertex, "permutations": [{"collection_reference_permutation" (0)}]
//   (default one), "cells": [{"x", "y", "flags": names ("replaces_mesh",
//   "impassable_walking", "impassable_flying", "overlapped_by_model") or the number}]
// 'anim' "model animation"
//   "flags": names ("random_initial_frame", "cycles", "back_and_forth",
//   "initially_running"), "ticks_per_frame" (0), "frames": [{"model": tag,
//   "permutation" (0)}] (at most 31), "forward_sound", "backward_sound":
//   'soun' tags or null (default), "shadow_map": {"width", "height",
//   "bytes_per_row", "origin_offset": [x, y]} and "shadow_maps": hex bytes
//   (frames x height x bytes_per_row)
// 'conn' "connector"
//   "collection_reference" (required), "normal_sequence" (0),
//   "damaged_sequence" (-1), "height_fraction" (256: 8.8 of the objects'
//   height), "piece_length" (512), "flags" (0)
//
// Decoding writes every field, and only when building the decoded source
// gives the same bytes; otherwise the tag is written raw.
#include <cstring>

#include "connectors.h"
#include "geometry.h"
#include "model_animations.h"
#include "model_builder.h"
#include "models.h"
#include "tagtool_kinds.h"

namespace {

using json = nlohmann::json;

// One row of a table that ties the name used in the JSON source to the bit the game uses. The
// tables below are searched by parse_flags from start to end, so the order of their rows does not
// matter, and a new flag needs only a new row.
struct flag_name
{
	const char *name;
	uint32_t flag;
};

const flag_name geometry_flag_names[] = {
	{"mesh_aligned", _geometry_definition_is_mesh_aligned_flag},
	{"object", _geometry_definition_is_object_flag},
};

// Used for the flags of a box and for those of a single surface. Both callers cap the value at
// UINT16_MAX, because the result is then cast to the 16-bit flags of a surface.
const flag_name surface_flag_names[] = {
	{"transparent", _geometry_surface_is_transparent_flag},
	{"no_backface_cull", _geometry_surface_no_backface_cull_flag},
	{"under_mesh", _geometry_surface_under_mesh_flag},
	{"reflective", _geometry_surface_reflective_flag},
	{"uses_closest_z", _geometry_surface_uses_closest_z_flag},
	{"negative", _geometry_surface_negative_flag},
	{"does_not_stop_projectiles", _geometry_surface_does_not_stop_projectiles_flag},
};

// Unlike the other tables, this one is applied once per entry of a list: "vertex_flags" holds a
// separate set of flags for each vertex, so [0, ["is_media"]] describes two vertices.
const flag_name vertex_flag_names[] = {
	{"deforms_mesh", _vertex_deforms_mesh_flag},
	{"is_media", _vertex_is_media_flag},
	{"wobbles_when_media", _vertex_wobbles_when_media_flag},
};

const flag_name cell_flag_names[] = {
	{"replaces_mesh", _model_mesh_cell_replaces_mesh_flag},
	{"impassable_walking", _model_mesh_cell_is_impassable_walking_flag},
	{"impassable_flying", _model_mesh_cell_is_impassable_flying_flag},
	{"overlapped_by_model", _model_mesh_cell_overlapped_by_model_flag},
};

const flag_name animation_flag_names[] = {
	{"random_initial_frame", _random_initial_frame_flag},
	{"cycles", _animation_cycles_flag},
	{"back_and_forth", _animation_back_and_forth_flag},
	{"initially_running", _animation_initially_running_flag},
};

// Turns a JSON value into flag bits. A number is taken as it is, including bits that have no name,
// which is what lets the decoders write plain numbers and lose nothing. A list of names is
// combined with OR, so an empty list gives 0 and a repeated name changes nothing. N is deduced
// from the table passed in, so its size is never written out by hand. After a failure *flags may
// hold a partial value and must not be used.
template <size_t N>
bool parse_flags(const json &value, const flag_name (&names)[N], uint32_t maximum, uint32_t *flags, std::string &error)
{
	if (value.is_number_integer())
	{
		const int64_t number = value.get<int64_t>();
		// The comparison is made in 64 bits, before the number is narrowed. With a maximum of
		// 65535, 65535 passes and 65536 is refused; 4294967296 is refused as well instead of being
		// cut down to 0 by the cast below.
		if (number < 0 || uint64_t(number) > maximum)
		{
			error = "flags out of range";
			return false;
		}
		*flags = uint32_t(number);
		return true;
	}
	if (!value.is_array())
	{
		error = "flags must be a list of names or a number";
		return false;
	}
	*flags = 0;
	for (const json &name : value)
	{
		bool found = false;
		for (const flag_name &entry : names)
		{
			// The type is tested first because get<std::string>() throws on a value that is not a
			// string. An entry such as 3 inside the list therefore matches no row and ends as
			// "unknown flag 3".
			if (name.is_string() && name.get<std::string>() == entry.name)
			{
				*flags |= entry.flag;
				found = true;
			}
		}
		if (!found)
		{
			error = "unknown flag " + name.dump();
			return false;
		}
	}
	return true;
}

// Reads optional flags from a member of an object. A missing key is not an error and gives 0, so
// *flags is cleared before the lookup. On failure the key is put in front of the message from
// parse_flags, as in "flags": unknown flag "x".
template <size_t N>
bool member_flags(const json &object, const char *key, const flag_name (&names)[N], uint32_t maximum, uint32_t *flags, std::string &error)
{
	auto member = object.find(key);
	*flags = 0;
	if (member == object.end()) return true;
	if (!parse_flags(*member, names, maximum, flags, error))
	{
		error = std::string("\"") + key + "\": " + error;
		return false;
	}
	return true;
}

// The value comes back in 64 bits so that one helper serves both unsigned 32-bit fields (0 to
// UINT32_MAX) and signed ones such as a surface's "d" (INT32_MIN to INT32_MAX). The caller's range
// must fit the field it casts to afterwards, since that cast checks nothing.
bool member_int(const json &object, const char *key, int64_t minimum, int64_t maximum, int64_t default_value, int64_t *value,
	std::string &error)
{
	return tagtool_get_integer(object, key, minimum, maximum, default_value, value, error);
}

// A list of `count` 16-bit numbers.
bool int16_list(const json &value, size_t count, int16_t *out, const char *what, std::string &error)
{
	// The length must match exactly: neither missing values nor extra ones are accepted. The
	// callers rely on this, as they read all `count` elements of their local arrays without
	// setting them first.
	if (!value.is_array() || value.size() != count)
	{
		error = std::string("\"") + what + "\" must be a list of " + std::to_string(count) + " numbers";
		return false;
	}
	for (size_t i = 0; i < count; ++i)
	{
		// The range is tested before narrowing, so 32767 is stored and 32768 is refused rather
		// than wrapping to -32768. Fractions such as 1.5 are refused too, since they are not
		// integers in JSON.
		if (!value[i].is_number_integer() || value[i].get<int64_t>() < INT16_MIN || value[i].get<int64_t>() > INT16_MAX)
		{
			error = std::string("\"") + what + "\" holds a value that is not a 16-bit number";
			return false;
		}
		out[i] = int16_t(value[i].get<int64_t>());
	}
	return true;
}

// Reads an optional [x, y, z]. The default applies only when the key is absent; a key that is
// present but malformed is an error, reported under its own name.
bool member_point(const json &object, const char *key, short_world_point3d default_value, short_world_point3d *point, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end())
	{
		*point = default_value;
		return true;
	}
	int16_t values[3];
	if (!int16_list(*member, 3, values, key, error)) return false;
	*point = {values[0], values[1], values[2]};
	return true;
}

json point_json(const short_world_point3d &point)
{
	return json::array({point.x, point.y, point.z});
}

// Writes the six numbers as minimum x, y, z and then maximum x, y, z. rectangle_from_json reads
// them back in this order, so the two must change together.
json rectangle_json(const short_world_rectangle3d &bounds)
{
	return json::array({bounds.minimum_corner.x, bounds.minimum_corner.y, bounds.minimum_corner.z, bounds.maximum_corner.x,
		bounds.maximum_corner.y, bounds.maximum_corner.z});
}

bool rectangle_from_json(const json &value, short_world_rectangle3d *bounds, const char *what, std::string &error)
{
	int16_t v[6];
	if (!int16_list(value, 6, v, what, error)) return false;
	*bounds = {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
	return true;
}

// Reads the name up to its terminator or the end of the array, whichever comes first, so a name
// that fills the whole array without a zero byte is not read past its end.
std::string material_name(const geometry_material &material)
{
	size_t length = 0;
	while (length < sizeof(material.name) && material.name[length]) ++length;
	return std::string(material.name, length);
}

// Declared ahead of its definition because each decoder needs its own row for the rebuild check,
// while the table in turn needs the addresses of the decoders. The decoders use fixed positions: 0
// for geometry, 1 for model, 2 for model animation and 3 for connector.
extern const tagtool_kind model_kinds[];

// ---------------------------------------------------------------- 'geom'

bool geometry_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// Builds the tag in stages: the definition's own fields, the materials, then the shape from
	// either boxes or explicit surfaces, and last a trial load of the result. Each stage returns
	// at the first error, with the message in `error`.
	tag reference;
	if (!tagtool_member_tag(source, "collection_reference", true, &reference, error)) return false;
	geometry_definition definition = new_geometry_definition(reference);
	geometry_data geometry;
	uint32_t flags;
	if (!member_flags(source, "flags", geometry_flag_names, UINT32_MAX, &flags, error)) return false;
	definition.flags = flags;
	if (!member_point(source, "center", {0, 0, 0}, &definition.center, error)) return false;
	// -1 stands for "not given". In the branch for explicit surfaces any negative height, even one
	// written in the source, is replaced by the top of the bounds once these are known.
	if (!tagtool_member_int16(source, "height", -1, &definition.height, error)) return false;
	int64_t number;
	if (!member_int(source, "obsolete", 0, UINT32_MAX, 0, &number, error)) return false;
	definition.obsolete = uint32_t(number);
	if (!tagtool_member_int16(source, "collection_reference_index", NONE, &definition.collection_reference_index, error)) return false;

	if (auto materials = source.find("materials"); materials != source.end())
	{
		if (!materials->is_array() || materials->size() > MAXIMUM_MATERIALS_PER_GEOMETRY)
		{
			error = "\"materials\" must be a list of at most 32 materials";
			return false;
		}
		for (const json &entry : *materials)
		{
			const std::string name = entry.value("name", std::string());
			// The limit counts bytes, not characters, so a name with UTF-8 letters outside ASCII
			// reaches it sooner. Refusing a length equal to the constant keeps one byte free for
			// the terminator.
			if (name.size() >= GEOMETRY_MATERIAL_NAME_LENGTH)
			{
				error = "a material name has at most 31 bytes";
				return false;
			}
			geometry_material material = new_geometry_material(name.c_str(), 0);
			// The 0 given to new_geometry_material does not matter: all four indices are set here,
			// from the source or from the defaults. Materials are appended in source order, and
			// surfaces refer to them by position, so reordering the list changes what the surfaces
			// point to.
			if (!tagtool_member_int16(entry, "sequence", 0, &material.sequence_index, error) ||
				!tagtool_member_int16(entry, "collection_index", NONE, &material.collection_index, error) ||
				!tagtool_member_int16(entry, "color_table_index", NONE, &material.color_table_index, error) ||
				!tagtool_member_int16(entry, "bitmap_index", NONE, &material.bitmap_index, error))
				return false;
			geometry.materials.push_back(material);
		}
	}

	const bool has_boxes = source.contains("boxes");
	// Equal answers mean that both forms are present or that neither is, and both cases are
	// refused. A source with "vertices" but no "surfaces" also ends here, because only "surfaces"
	// is tested.
	if (has_boxes == source.contains("surfaces"))
	{
		error = "a geometry needs either \"boxes\" or \"vertices\" and \"surfaces\"";
		return false;
	}
	if (has_boxes)
	{
		std::vector<model_builder_box> boxes;
		if (!source["boxes"].is_array())
		{
			error = "\"boxes\" must be a list";
			return false;
		}
		for (const json &entry : source["boxes"])
		{
			// Missing corners default to the origin. The flags are limited to 16 bits while being
			// parsed, so the cast below loses nothing.
			model_builder_box box{};
			uint32_t surface_flags;
			if (!member_point(entry, "min", {0, 0, 0}, &box.minimum, error) || !member_point(entry, "max", {0, 0, 0}, &box.maximum, error) ||
				!tagtool_member_int16(entry, "material", 0, &box.material_index, error) ||
				!member_flags(entry, "flags", surface_flag_names, UINT16_MAX, &surface_flags, error))
				return false;
			box.surface_flags = uint16_t(surface_flags);
			boxes.push_back(box);
		}
		// The builder receives the definition and the geometry with the header fields and
		// materials already filled in, so this call has to stay after them. In this form the keys
		// "vertices", "dependencies" and "bounds" of the source are not read.
		if (!build_geometry_from_boxes(boxes, &definition, &geometry, error)) return false;
	}
	else
	{
		// value() returns a copy, and binding it to a const reference keeps that copy alive to the
		// end of this block. A missing "vertices" counts as an empty list.
		const json &vertices = source.value("vertices", json::array());
		const json &surfaces = source["surfaces"];
		if (!vertices.is_array() || vertices.size() > MAXIMUM_VERTICES_PER_GEOMETRY || !surfaces.is_array() ||
			surfaces.size() > MAXIMUM_SURFACES_PER_GEOMETRY)
		{
			error = "at most 2048 \"vertices\" and 512 \"surfaces\"";
			return false;
		}
		// The order is kept, because the corners of the surfaces name their vertices by position
		// in this list.
		for (const json &entry : vertices)
		{
			int16_t v[3];
			if (!int16_list(entry, 3, v, "vertices", error)) return false;
			geometry.vertices.push_back({v[0], v[1], v[2]});
		}
		for (const json &entry : surfaces)
		{
			geometry_surface surface{};
			int64_t value;
			uint32_t surface_flags;
			// The links start at NONE, so a surface without "links" points to no other surface.
			// When the key is present, all three numbers must be given, in the order negative,
			// parallel, positive.
			int16_t normal[3], links[3] = {NONE, NONE, NONE};
			if (!entry.contains("flags")) surface_flags = 0;
			else if (!parse_flags(entry["flags"], surface_flag_names, UINT16_MAX, &surface_flags, error)) return false;
			surface.flags = uint16_t(surface_flags);
			if (!int16_list(entry.value("normal", json::array({0, 0, 0})), 3, normal, "normal", error)) return false;
			surface.normal = {normal[0], normal[1], normal[2]};
			if (!member_int(entry, "d", INT32_MIN, INT32_MAX, 0, &value, error)) return false;
			surface.d = int32_t(value);
			if (!rectangle_from_json(entry.value("bounds", json::array({0, 0, 0, 0, 0, 0})), &surface.bounds, "bounds", error)) return false;
			if (!member_int(entry, "transparency", 0, UINT16_MAX, 0, &value, error)) return false;
			surface.transparency = uint16_t(value);
			if (!tagtool_member_int16(entry, "material", 0, &surface.material_index, error)) return false;
			// A missing "corners" becomes a JSON null, which fails the array test and so gives the
			// same message as a wrong count.
			const json &corners = entry.value("corners", json());
			if (!corners.is_array() || corners.size() != 3)
			{
				error = "a surface needs three \"corners\"";
				return false;
			}
			for (int i = 0; i < 3; ++i)
			{
				int16_t c[4];
				if (!int16_list(corners[size_t(i)], 4, c, "corners", error)) return false;
				// The first two numbers are the interpolants, the third the vertex index and the
				// fourth the encoded normal: [0, 255, 7, 12] gives the interpolants 0 and 255,
				// vertex 7 and normal 12. The vertex index is not checked here but left to the
				// trial load at the end.
				surface.corners[i] = {{c[0], c[1]}, c[2], c[3]};
			}
			if (entry.contains("links") && !int16_list(entry["links"], 3, links, "links", error)) return false;
			surface.next_negative_surface_index = links[0];
			surface.next_parallel_surface_index = links[1];
			surface.next_positive_surface_index = links[2];
			if (!tagtool_member_int16(entry, "obsolete", 0, &surface.obsolete, error) ||
				!tagtool_member_int16(entry, "dependency", NONE, &surface.dependency_table_index, error) ||
				!tagtool_member_int16(entry, "reserved", 0, &surface.reserved, error))
				return false;
			geometry.surfaces.push_back(surface);
		}
		for (const json &entry : source.value("dependencies", json::array()))
		{
			if (!entry.is_number_integer())
			{
				error = "\"dependencies\" must be numbers";
				return false;
			}
			geometry.dependencies.push_back(int16_t(entry.get<int64_t>()));
		}
		short_world_rectangle3d bounds = {};
		// The box starts from the first vertex and not from zero, or the origin would always be
		// inside it. For the vertices (10, 10, 10) and (20, 30, 40) the result is that minimum and
		// that maximum; starting from zero would give a minimum of (0, 0, 0). Without vertices the
		// bounds stay all zero.
		if (!geometry.vertices.empty()) bounds = {geometry.vertices[0], geometry.vertices[0]};
		for (const geometry_vertex &v : geometry.vertices)
		{
			bounds.minimum_corner = {std::min(bounds.minimum_corner.x, v.x), std::min(bounds.minimum_corner.y, v.y),
				std::min(bounds.minimum_corner.z, v.z)};
			bounds.maximum_corner = {std::max(bounds.maximum_corner.x, v.x), std::max(bounds.maximum_corner.y, v.y),
				std::max(bounds.maximum_corner.z, v.z)};
		}
		// Bounds from the source win over the computed ones, so a tag whose stored bounds differ
		// from the extent of its vertices can still be rebuilt with the same bytes.
		if (source.contains("bounds") && !rectangle_from_json(source["bounds"], &bounds, "bounds", error)) return false;
		definition.bounds = bounds;
		// This has to follow the override above, since the default height is the top of the final
		// bounds. With the vertices of the example before and no "bounds", it is 40.
		if (definition.height < 0) definition.height = bounds.maximum_corner.z;
	}
	data = encode_geometry_tag(definition, geometry);
	// The game's loader is the judge: what it refuses is not written.
	geometry_definition checked;
	geometry_data decoded;
	// `data` has already been filled when this check fails, so a caller must go by the return
	// value and not by whether the vector is empty.
	if (!decode_geometry_tag(data.data(), int32_t(data.size()), &checked, &decoded))
	{
		error = "the geometry does not load (a vertex or material index out of range?)";
		return false;
	}
	return true;
}

// Loads the tag, writes all its parts as JSON and keeps the result only if geometry_encode gives
// the same bytes from it. The work is done on a copy, so `source` is untouched on failure, and
// members that it already held are carried over on success. The shape is always written as
// vertices and surfaces, never as boxes.
bool geometry_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	geometry_definition definition;
	geometry_data geometry;
	if (!decode_geometry_tag(data.data(), int32_t(data.size()), &definition, &geometry)) return false;
	json result = source;
	result["collection_reference"] = tagtool_tag_json(definition.collection_reference_tag);
	// Written as a number, not as names, so that bits without a row in the table survive the round
	// trip. The surfaces below do the same.
	result["flags"] = definition.flags;
	result["center"] = point_json(definition.center);
	result["height"] = definition.height;
	result["bounds"] = rectangle_json(definition.bounds);
	result["obsolete"] = definition.obsolete;
	result["collection_reference_index"] = definition.collection_reference_index;
	json materials = json::array();
	for (const geometry_material &material : geometry.materials)
	{
		materials.push_back({{"name", material_name(material)}, {"sequence", material.sequence_index},
			{"collection_index", material.collection_index}, {"color_table_index", material.color_table_index},
			{"bitmap_index", material.bitmap_index}});
	}
	result["materials"] = materials;
	json vertices = json::array();
	for (const geometry_vertex &vertex : geometry.vertices) vertices.push_back(point_json(vertex));
	result["vertices"] = vertices;
	json surfaces = json::array();
	for (const geometry_surface &surface : geometry.surfaces)
	{
		json corners = json::array();
		for (const geometry_surface_corner &corner : surface.corners)
			corners.push_back(json::array({corner.interpolants[0], corner.interpolants[1], corner.vertex_index, corner.encoded_normal}));
		// These keys must match the ones geometry_encode reads. A key spelled differently would be
		// ignored there and replaced by its default, and the rebuild check would then fail for
		// tags with another value in that field.
		surfaces.push_back({{"flags", surface.flags}, {"normal", json::array({surface.normal.i, surface.normal.j, surface.normal.k})},
			{"d", surface.d}, {"bounds", rectangle_json(surface.bounds)}, {"transparency", surface.transparency},
			{"material", surface.material_index}, {"corners", corners},
			{"links", json::array({surface.next_negative_surface_index, surface.next_parallel_surface_index, surface.next_positive_surface_index})},
			{"obsolete", surface.obsolete}, {"dependency", surface.dependency_table_index}, {"reserved", surface.reserved}});
	}
	result["surfaces"] = surfaces;
	result["dependencies"] = geometry.dependencies;
	if (!tagtool_rebuilds_identically(model_kinds[0], result, data)) return false;
	source = result;
	return true;
}

// ---------------------------------------------------------------- 'mode'

bool model_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// The geometry is stored only as a tag reference and is not opened here, so the number of
	// "vertex_flags" is not compared with the number of vertices. The author of the source has to
	// keep the two in step.
	model_definition definition{};
	model_definition_data model;
	if (!tagtool_member_tag(source, "geometry", true, &definition.geometry_tag, error)) return false;
	int64_t number;
	if (!member_int(source, "flags", 0, UINT32_MAX, 0, &number, error)) return false;
	definition.flags = uint32_t(number);
	if (!tagtool_member_int16(source, "geometry_index", NONE, &definition.geometry_index, error)) return false;
	for (const json &entry : source.value("vertex_flags", json::array()))
	{
		uint32_t flags;
		if (!parse_flags(entry, vertex_flag_names, UINT32_MAX, &flags, error)) return false;
		model.vertex_flags.push_back(flags);
	}
	// The default is a list holding one empty object, which yields a single permutation with every
	// field at its default. An explicit empty list is different: it yields no permutation at all.
	const json permutations = source.value("permutations", json::array({json::object()}));
	for (const json &entry : permutations)
	{
		model_permutation_data permutation{};
		if (!tagtool_member_int16(entry, "collection_reference_permutation", 0, &permutation.collection_reference_permutation, error) ||
			!tagtool_member_int16(entry, "collection_index", NONE, &permutation.collection_index, error) ||
			!tagtool_member_int16(entry, "color_table_index", NONE, &permutation.color_table_index, error))
			return false;
		if (entry.contains("bytes"))
		{
			std::vector<uint8_t> bytes;
			if (!entry["bytes"].is_string() || !tagtool_parse_hex(entry["bytes"].get<std::string>(), bytes, error)) return false;
			// The size must match exactly before the copy: more bytes would write past the array,
			// and fewer would leave a part of it at zero without notice. Without "bytes" the whole
			// array stays zero from the initialization above.
			if (bytes.size() != sizeof(permutation.permutations))
			{
				error = "a permutation's \"bytes\" are 32";
				return false;
			}
			std::memcpy(permutation.permutations, bytes.data(), bytes.size());
		}
		model.permutations.push_back(permutation);
	}
	const json cells = source.value("cells", json::array());
	if (!cells.is_array() || cells.size() > MAXIMUM_CELLS_PER_MODEL)
	{
		error = "\"cells\" must be a list of at most 128 cells";
		return false;
	}
	for (const json &entry : cells)
	{
		model_mesh_cell_data cell{};
		uint32_t flags;
		if (!tagtool_member_int16(entry, "x", 0, &cell.x, error) || !tagtool_member_int16(entry, "y", 0, &cell.y, error) ||
			!member_flags(entry, "flags", cell_flag_names, UINT16_MAX, &flags, error))
			return false;
		// No bits are lost, as member_flags was given UINT16_MAX as its limit.
		cell.flags = uint16_t(flags);
		model.cells.push_back(cell);
	}
	data = encode_model_tag(definition, model);
	return true;
}

// Follows the pattern of geometry_decode, but rebuilds through row 1 of the table. It also writes
// "geometry_index" and the raw bytes of each permutation, which a source written by hand can leave
// out.
bool model_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	model_definition definition;
	model_definition_data model;
	if (!decode_model_tag(data.data(), int32_t(data.size()), &definition, &model)) return false;
	json result = source;
	result["geometry"] = tagtool_tag_json(definition.geometry_tag);
	result["flags"] = definition.flags;
	result["geometry_index"] = definition.geometry_index;
	result["vertex_flags"] = model.vertex_flags;
	json permutations = json::array();
	for (const model_permutation_data &permutation : model.permutations)
	{
		permutations.push_back({{"collection_reference_permutation", permutation.collection_reference_permutation},
			{"collection_index", permutation.collection_index}, {"color_table_index", permutation.color_table_index},
			{"bytes", tagtool_hex_text(std::vector<uint8_t>(std::begin(permutation.permutations), std::end(permutation.permutations)))}});
	}
	result["permutations"] = permutations;
	json cells = json::array();
	for (const model_mesh_cell_data &cell : model.cells) cells.push_back({{"x", cell.x}, {"y", cell.y}, {"flags", cell.flags}});
	result["cells"] = cells;
	if (!tagtool_rebuilds_identically(model_kinds[1], result, data)) return false;
	source = result;
	return true;
}

// ---------------------------------------------------------------- 'anim'

bool animation_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// Starting from zeros matters: without a "shadow_map" the sizes and the origin offset are
	// never assigned and must be 0.
	model_animation_definition definition{};
	uint32_t flags;
	if (!member_flags(source, "flags", animation_flag_names, UINT32_MAX, &flags, error)) return false;
	definition.flags = flags;
	if (!tagtool_member_int16(source, "ticks_per_frame", 0, &definition.ticks_per_frame, error)) return false;
	const json frames = source.value("frames", json::array());
	if (!frames.is_array() || frames.size() > MAXIMUM_FRAMES_PER_ANIMATION)
	{
		error = "\"frames\" must be a list of at most 31 frames";
		return false;
	}
	// The size was limited above, so the cast cannot overflow and the loop below stays within the
	// fixed array of frames.
	definition.number_of_frames = int16_t(frames.size());
	for (size_t i = 0; i < frames.size(); ++i)
	{
		model_animation_frame_definition &frame = definition.frames[i];
		if (!tagtool_member_tag(frames[i], "model", true, &frame.model_tag, error) ||
			!tagtool_member_int16(frames[i], "permutation", 0, &frame.permutation_index, error) ||
			!tagtool_member_int16(frames[i], "model_type", NONE, &frame.model_type, error))
			return false;
	}
	// The definition has a fixed number of frame slots, and the unused ones are marked as empty
	// explicitly, since their initial zero is not the same as NONE. With 3 frames, slots 3 to 30
	// are filled here.
	for (size_t i = frames.size(); i < MAXIMUM_FRAMES_PER_ANIMATION; ++i)
	{
		definition.frames[i].model_tag = NONE_TAG;
		definition.frames[i].model_type = NONE;
	}
	if (!tagtool_member_tag(source, "forward_sound", false, &definition.forward_sound_tag, error) ||
		!tagtool_member_tag(source, "backward_sound", false, &definition.backward_sound_tag, error))
		return false;
	// The sound types are not read from the source and animation_decode does not write them; a
	// built tag always starts with NONE here.
	definition.forward_sound_type = NONE;
	definition.backward_sound_type = NONE;
	std::vector<uint8_t> shadow_maps;
	if (auto shadow = source.find("shadow_map"); shadow != source.end())
	{
		int16_t offset[2] = {0, 0};
		if (!tagtool_member_int16(*shadow, "width", 0, &definition.shadow_map_width, error) ||
			!tagtool_member_int16(*shadow, "height", 0, &definition.shadow_map_height, error) ||
			!tagtool_member_int16(*shadow, "bytes_per_row", 0, &definition.shadow_bytes_per_row, error))
			return false;
		if (shadow->contains("origin_offset") && !int16_list((*shadow)["origin_offset"], 2, offset, "origin_offset", error)) return false;
		definition.origin_offset_x = offset[0];
		definition.origin_offset_y = offset[1];
	}
	if (auto maps = source.find("shadow_maps"); maps != source.end())
	{
		if (!maps->is_string() || !tagtool_parse_hex(maps->get<std::string>(), shadow_maps, error)) return false;
	}
	definition.shadow_maps_size = int32_t(shadow_maps.size());
	// The shadow maps directly follow the definition, so their offset is the definition's size.
	// Without any maps the offset is 0.
	definition.shadow_maps_offset = shadow_maps.empty() ? 0 : MODEL_ANIMATION_DEFINITION_SIZE;
	// The second argument is the size of the whole tag as it will be: definition plus maps. For 2
	// frames, a height of 16 and 8 bytes per row the maps need 2 x 16 x 8 = 256 bytes, which are
	// 512 hex digits in the source. The check needs the frame count, the sizes and the offset, so
	// it comes after all of them are set.
	if (!check_model_animation_definition(&definition, MODEL_ANIMATION_DEFINITION_SIZE + definition.shadow_maps_size, "source"))
	{
		error = "the shadow maps must hold frames x height x bytes_per_row bytes";
		return false;
	}
	data = encode_model_animation_tag(definition, shadow_maps);
	return true;
}

bool animation_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	model_animation_definition definition;
	std::vector<uint8_t> shadow_maps;
	if (!decode_model_animation_tag(data.data(), int32_t(data.size()), &definition, &shadow_maps)) return false;
	json result = source;
	result["flags"] = definition.flags;
	result["ticks_per_frame"] = definition.ticks_per_frame;
	json frames = json::array();
	// Only the frames in use are written; animation_encode fills the remaining slots again by
	// itself.
	for (int i = 0; i < definition.number_of_frames; ++i)
	{
		const model_animation_frame_definition &frame = definition.frames[i];
		frames.push_back({{"model", tagtool_tag_json(frame.model_tag)}, {"permutation", frame.permutation_index}, {"model_type", frame.model_type}});
	}
	result["frames"] = frames;
	result["forward_sound"] = tagtool_tag_json(definition.forward_sound_tag);
	result["backward_sound"] = tagtool_tag_json(definition.backward_sound_tag);
	result["shadow_map"] = {{"width", definition.shadow_map_width}, {"height", definition.shadow_map_height},
		{"bytes_per_row", definition.shadow_bytes_per_row}, {"origin_offset", json::array({definition.origin_offset_x, definition.origin_offset_y})}};
	// The key is left out when there are no maps, which the encoder reads as an empty list of
	// bytes with offset 0.
	if (!shadow_maps.empty()) result["shadow_maps"] = tagtool_hex_text(shadow_maps);
	if (!tagtool_rebuilds_identically(model_kinds[2], result, data)) return false;
	source = result;
	return true;
}

// ---------------------------------------------------------------- 'conn'

bool connector_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// Works on a copy of the game's default connector, so a field that is not assigned below keeps
	// its default value. The fields read from the source do not fall back to that copy: a missing
	// key gets the default named in its own call.
	connector_definition definition = *get_default_connector_definition();
	int64_t number;
	if (!tagtool_member_tag(source, "collection_reference", true, &definition.collection_reference_tag, error)) return false;
	if (!member_int(source, "flags", 0, UINT32_MAX, 0, &number, error)) return false;
	definition.flags = uint32_t(number);
	if (!tagtool_member_int16(source, "normal_sequence", 0, &definition.normal_sequence_index, error) ||
		!tagtool_member_int16(source, "damaged_sequence", NONE, &definition.damaged_sequence_index, error) ||
		!tagtool_member_int16(source, "height_fraction", SHORT_FIXED_ONE, &definition.origin_object_height_fraction, error) ||
		!tagtool_member_int16(source, "piece_length", WORLD_ONE, &definition.distance_between_interpolants, error))
		return false;
	data = encode_connector_definition(definition);
	return true;
}

// The same steps as the other decoders, checked against row 3 of the table. A "normal_sequence" or
// "flags" left at its default is still written out, so the JSON shows the complete connector.
bool connector_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	connector_definition definition;
	if (!decode_connector_definition(data.data(), int32_t(data.size()), &definition)) return false;
	json result = source;
	result["collection_reference"] = tagtool_tag_json(definition.collection_reference_tag);
	result["flags"] = definition.flags;
	result["normal_sequence"] = definition.normal_sequence_index;
	result["damaged_sequence"] = definition.damaged_sequence_index;
	result["height_fraction"] = definition.origin_object_height_fraction;
	result["piece_length"] = definition.distance_between_interpolants;
	if (!tagtool_rebuilds_identically(model_kinds[3], result, data)) return false;
	source = result;
	return true;
}

// The order is fixed by the decoders, which name their rows by number. A new kind belongs at the
// end: a row inserted before the others would make them rebuild their source with the wrong
// encoder.
const tagtool_kind model_kinds[] = {
	{"geometry", GEOMETRY_GROUP_TAG, geometry_encode, geometry_decode},
	{"model", MODEL_GROUP_TAG, model_encode, model_decode},
	{"model animation", MODEL_ANIMATION_GROUP_TAG, animation_encode, animation_decode},
	{"connector", CONNECTOR_GROUP_TAG, connector_encode, connector_decode},
};

} // namespace

// The one function here that is visible outside, as everything else sits in the unnamed namespace.
// The pointers it hands over lead into a static array, so they stay valid as long as the program
// runs.
void tagtool_register_models_kinds(void)
{
	for (const tagtool_kind &kind : model_kinds) tagtool_register_kind(&kind);
}
