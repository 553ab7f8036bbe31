// Kinds of a map's landscape:
//
//   'mesh' "mesh"       the map: {"map": "maps/name.json"}, a map description
//   '.256' "landscape"  its colour and shadow maps: {"kind": "landscape", "map": ...}
//   '.256' "overhead_map" the small picture of the whole map: {"kind": "overhead_map", "map": ...},
//                       8-bit, two pixels a cell, its columns from the east edge (the map's x
//                       runs opposite to the world's), lit by the map's sun
//   'medi' "media"      the map's media: {"collection_reference": "wate", ...}
//
// The mesh and its landscape collection read the same map description (a
// JSON file, named relative to the tag source), so they always agree:
//
//   "submeshes":  [width, height]        1 to 8 each, 32 x 32 cells a submesh
//   "landscape":  "dskl"                 the '.256' tag of the colour and shadow maps
//   "media":      "dsmd"                 the 'medi' tag; absent: no media
//   "description": "dsks"                the map's description string list (optional)
//   "particle_system": "rain", "wind": "gust"  the map's weather ('part') and wind ('wind'); absent: none
//   "team_count": 2
//   "flags":      ["can_catch_fire", ...] mesh flags by name (the enumerators
//                                          without "_mesh_" and "_flag"), or the integer
//                                          (which alone may set bits 0-15, the bits map lists filter by)
//   "plugin_name": "Some Plugin"         the plugin the map requires (with "requires_plugin"), at most 31 bytes
//   "pregame_collection": "dspg"         the collection whose sequence 1 is the map's preview; absent: as a new map
//   "overhead_map_collection": "dsko"    the overhead map's picture (an "overhead_map" '.256' tag); absent: none
//   "lighting":   {"dark_fraction": 230, "dark_color": [r, g, b], "transition_point": 62259,
//                  "light_fraction": 25, "light_color": [r, g, b]}  16-bit colours;
//                 absent members keep the values of a current map
//   "sun":        [x, y, z]             the direction the shadow map is lit from
//   "heights":    {"base": 0, "grid": [[...], ...]} or {"base": 0, "shapes": [...]}:
//                 a grid gives one height a vertex, rows from the north edge (first)
//                 to the south edge (last), each west to east; missing vertices keep
//                 the base. Shapes are added in order to the base:
//                   {"shape": "flat", "height": h}                 every vertex becomes h
//                   {"shape": "hill", "center": [x, y], "radius": r, "height": h}
//                   {"shape": "bowl", "center": [x, y], "radius": r, "depth": d}
//                   {"shape": "ridge", "from": [x, y], "to": [x, y], "width": w, "height": h}
//                   {"shape": "ridge", "points": [[x, y], ...], "width": w, "height": h}
//                 positions and lengths in cells (numbers), heights in world units;
//                 a hill rises h at its centre and smoothly to 0 at its radius (a
//                 smoothstep of the distance), a bowl is a hill of -d, a ridge the same
//                 across the segment, or the nearest segment of a line of points (a
//                 negative height makes a valley)
//   "terrain":    {"default": "g", "rows": ["gggfff..", ...]}  one letter a cell, rows as
//                 the grid's: g grass, d desert, r rocky, m marsh, s snow, f forest,
//                 l sloped, t steep, e editor special, u unused, x walking
//                 impassable, X flying impassable, . the default
//   "water":      {"level": 40}         the media surface; a triangle with a vertex
//                 below it is media, its terrain the depth (dwarf below 128, human
//                 below 256, giant below 512, else deep)
//   "palette":    [{"type": "observer", "tag": "none", "team": 0, "flags": [...], "extra_flags": 0}]
//   "markers":    [{"type": "observer", "palette_index": 0, "position": [x, y] or [x, y, z],
//                   "facing": degrees, "pitch": degrees, "flags": [...], "minimum_difficulty": 0,
//                   "identifier": 0, "user_data": "hex"}]
//                 positions in cells; z in world units (absent: on the surface)
//   "blood_color": [r, g, b]            8-bit; the landscape's blood remapping
//   "connector":  "fenc"                the connector definition ('conn') of the map's connectors
//   "connectors": [[1000, 1001, ...]]   each a chain of at most 31 scenery marker identifiers
//   "map_actions": [{"id": 1, "tag": "move", ...}]  the map's script (kinds_map_actions.cpp)
//   "global_ambient_sound", "win_ambient_sound", "loss_ambient_sound": "amso" tags
//                 (the map's stereo background, the epilogue's after a win or a loss)
//   "reverb":     {"environment": 0..25 or a preset's name ("generic" ... "psychotic"),
//                  "volume": 0..0.5, "decay_time": seconds, "damping": 0.1..2}
//                 absent: none (environment -1)
//   "narration_sound": "soun"         the prologue's narration
//   "cutscenes":  ["l1pr", "", ""]     the movies before the map, after a victory, after a defeat
//   "postgame_collection": "l1po"      the epilogue's art (victory 0, defeat 1, the report's colours 2)
//   "picture_captions": "l1pc"         the string list whose string 0 captions the prologue's pictures
//   "hints": "l1hn"                    the string list of the level's tips (the hints dialog's second tab)
//   "storyline": ["l1st"]              at most 4 'text' tags; the first is the prologue's narration text
//   "next_levels": ["l2  ", "none"]    the level after a victory and the other branch (at most 2)
//   "extra_flags": ["is_last_level_of_scenario"]  extra mesh flags by name
//
// Marker types: observer, scenery, unit, sound_source, model, projectile,
// local_projectile_group, model_animation (or the number). Marker and
// palette flags by their names without "_marker_" / "_marker_palette_".
//
// The mesh is built with the game's own code (mesh_builder.h): normals,
// cell flags, level of detail and media coverage are computed as the game
// computes them, and the tag is written by the loader's codec. The
// landscape's colour table, blend and blood remapping tables are made with
// the game's colour-table code. Neither decodes back: `source` writes a
// mesh raw, with its "map_actions" member beside the bytes when it has
// actions, and building a raw mesh tag with that member lays the mesh again
// through the codec with the member's block (so an unedited dump rebuilds
// the same bytes, and an edited list replaces the actions).
//
// 'medi' members, all optional (the default media definition otherwise):
// "collection_reference" (tag), "does_not_reflect" (bool),
// "projectile_groups" (up to 16 tags), "reflection_tint_fraction",
// "reflection_tint_color" [r, g, b] 16-bit, "surface_effect_density",
// "surface_effect_group" (tag), "wobble_magnitude" and
// "wobble_phase_multiplier" [i, j, k], "effects_per_cell",
// "time_between_building_effects", "reflection_transparency". It decodes
// back when the rebuild is byte-identical.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "collection_builder.h"
#include "color_tables.h"
#include "connectors.h"
#include "cutscenes.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "services_renderer.h"
#include "tagtool_kinds.h"
#include "tagtool_map_actions.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- small readers

bool fail(std::string &error, const std::string &text)
{
	error = text;
	return false;
}

bool get_number(const json &object, const char *key, double default_value, double *value, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end()) return (*value = default_value, true);
	if (!member->is_number()) return fail(error, std::string("\"") + key + "\" must be a number");
	*value = member->get<double>();
	if (!std::isfinite(*value) || std::fabs(*value) > 1e6) return fail(error, std::string("\"") + key + "\" is out of range");
	return true;
}

bool get_int(const json &object, const char *key, int64_t minimum, int64_t maximum, int64_t default_value, int64_t *value, std::string &error)
{
	return tagtool_get_integer(object, key, minimum, maximum, default_value, value, error);
}

// A tag, "none" or -1 for none.
bool parse_optional_tag(const json &value, tag *result)
{
	if (value.is_number_integer() && value.get<int64_t>() == -1) return (*result = NONE_TAG, true);
	if (value.is_string() && value.get<std::string>() == "none") return (*result = NONE_TAG, true);
	return tagtool_parse_tag(value, result);
}

bool get_tag(const json &object, const char *key, tag *result, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end()) return (*result = NONE_TAG, true);
	if (!parse_optional_tag(*member, result)) return fail(error, std::string("\"") + key + "\" must be a four-character code or \"none\"");
	return true;
}

bool get_point(const json &value, size_t minimum_size, size_t maximum_size, double *components, std::string &error, const char *what)
{
	if (!value.is_array() || value.size() < minimum_size || value.size() > maximum_size)
		return fail(error, std::string(what) + " must be a list of " + std::to_string(minimum_size) + " numbers");
	for (size_t i = 0; i < value.size(); ++i)
	{
		if (!value[i].is_number()) return fail(error, std::string(what) + " must hold numbers");
		components[i] = value[i].get<double>();
		if (!std::isfinite(components[i]) || std::fabs(components[i]) > 1e6) return fail(error, std::string(what) + " is out of range");
	}
	return true;
}

bool get_color(const json &object, const char *key, int64_t maximum, rgb_color *color, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end()) return true;
	if (!member->is_array() || member->size() != 3) return fail(error, std::string("\"") + key + "\" is [red, green, blue]");
	uint16_t components[3];
	for (size_t i = 0; i < 3; ++i)
	{
		const json &c = (*member)[i];
		if (!c.is_number_integer() || c.get<int64_t>() < 0 || c.get<int64_t>() > maximum)
			return fail(error, std::string("\"") + key + "\" components are 0 to " + std::to_string(maximum));
		components[i] = uint16_t(c.get<int64_t>());
	}
	*color = rgb_color{components[0], components[1], components[2], 0};
	return true;
}

struct named_bit
{
	const char *name;
	int bit;
};

bool get_flags(const json &object, const char *key, const named_bit *names, size_t count, uint32_t *flags, std::string &error)
{
	auto member = object.find(key);
	*flags = 0;
	if (member == object.end()) return true;
	if (member->is_number_unsigned() && member->get<uint64_t>() <= UINT32_MAX) return (*flags = uint32_t(member->get<uint64_t>()), true);
	if (!member->is_array()) return fail(error, std::string("\"") + key + "\" is a list of flag names or an integer");
	for (const json &entry : *member)
	{
		const std::string name = entry.is_string() ? entry.get<std::string>() : std::string();
		const named_bit *found = std::find_if(names, names + count, [&name](const named_bit &n) { return name == n.name; });
		if (found == names + count) return fail(error, std::string("\"") + key + "\": unknown flag " + entry.dump());
		*flags |= 1u << found->bit;
	}
	return true;
}

constexpr named_bit mesh_flag_names[] = {
	{"is_single_player_entry_point", _mesh_is_single_player_entry_point_bit}, {"supports_unit_trading", _mesh_supports_unit_trading_bit},
	{"supports_veterans", _mesh_supports_veterans_bit}, {"has_limited_terrain_visibility", _mesh_has_limited_terrain_visibility_bit},
	{"is_complete", _mesh_is_complete_bit}, {"can_be_used_by_demo", _mesh_can_be_used_by_demo_bit},
	{"leaves_overhead_map_closed", _mesh_leaves_overhead_map_closed_bit}, {"is_training_map", _mesh_is_training_map_bit},
	{"can_catch_fire", _mesh_can_catch_fire_bit}, {"is_indoor_map", _mesh_is_indoor_map_bit},
	{"has_terrain_following_camera", _mesh_has_terrain_following_camera_bit},
	{"overhead_map_doesnt_scroll", _mesh_overhead_map_doesnt_scroll_bit},
	{"models_dont_limit_rendering", _mesh_models_dont_limit_rendering_bit}, {"uses_anticlump", _mesh_uses_anticlump_bit},
	{"uses_vqdx", _mesh_uses_vqdx_bit}, {"requires_plugin", _mesh_requires_plugin_bit},
};

constexpr named_bit marker_flag_names[] = {
	{"is_invisible", _marker_is_invisible_bit}, {"is_stone", _marker_is_stone_bit},
	{"detonates_immediately", _marker_detonates_immediately_bit}, {"is_invisible_observer", _marker_is_invisible_observer_bit},
	{"is_netgame_target", _marker_is_netgame_target_bit}, {"respawns", _marker_respawns_bit},
	{"manual_respawn", _marker_manual_respawn_bit}, {"remembers_location", _marker_remembers_location_bit},
	{"uses_monster_entrance", _marker_uses_monster_entrance_bit},
};

constexpr named_bit palette_flag_names[] = {
	{"uncontrollable", _marker_palette_uncontrollable_bit}, {"may_be_traded", _marker_palette_may_be_traded_bit},
	{"may_use_veterans", _marker_palette_may_use_veterans_bit}, {"must_use_veterans", _marker_palette_must_use_veterans_bit},
	{"ambient_life", _marker_palette_ambient_life_bit}, {"hunted_creature", _marker_palette_hunted_creature_bit},
};

constexpr const char *marker_type_names[NUMBER_OF_MARKER_TYPES] = {
	"observer", "scenery", "unused1", "unit", "unused2", "sound_source", "model", "unused3", "unused4", "projectile",
	"local_projectile_group", "model_animation",
};

bool get_marker_type(const json &object, int16_t *type, std::string &error)
{
	auto member = object.find("type");
	if (member == object.end()) return fail(error, "needs \"type\"");
	if (member->is_number_integer() && member->get<int64_t>() >= 0 && member->get<int64_t>() < NUMBER_OF_MARKER_TYPES)
		return (*type = int16_t(member->get<int64_t>()), true);
	for (int16_t t = 0; t < NUMBER_OF_MARKER_TYPES; ++t)
	{
		if (member->is_string() && member->get<std::string>() == marker_type_names[t]) return (*type = t, true);
	}
	return fail(error, "unknown marker type " + member->dump());
}

// ---------------------------------------------------------------- the map description

struct terrain_letter
{
	char letter;
	int16_t type;
};

constexpr terrain_letter terrain_letters[] = {
	{'g', _terrain_grass}, {'d', _terrain_desert}, {'r', _terrain_rocky}, {'m', _terrain_marsh}, {'s', _terrain_snow},
	{'f', _terrain_forest}, {'l', _terrain_sloped}, {'t', _terrain_steep}, {'e', _terrain_editor_special},
	{'u', _terrain_unused}, {'x', _terrain_walking_impassable}, {'X', _terrain_flying_impassable},
};

bool terrain_of_letter(char letter, int16_t *type)
{
	for (const terrain_letter &entry : terrain_letters)
	{
		if (entry.letter == letter) return (*type = entry.type, true);
	}
	return false;
}

struct map_source
{
	mesh_header header;
	mesh_data_contents contents; // as the tag stores them
	std::vector<int16_t> land_terrain; // the letters' terrain of every cell
	rgb_color blood_color = {120, 10, 10, 0};
	int32_t sun[3] = {0, 0, 0}; // 16384 is 1
	int32_t water_level = 0;
	bool has_water = false;
};

bool read_description(const json &tag_source, const tagtool_kind_context &context, json *description, std::string &error)
{
	auto member = tag_source.find("map");
	if (member == tag_source.end() || !member->is_string()) return fail(error, "needs \"map\", the file of the map description");
	const fs::path path = context.source_directory / member->get<std::string>();
	std::ifstream stream(path);
	if (!stream) return fail(error, "cannot read the map description " + path.string());
	try
	{
		*description = json::parse(stream, nullptr, true, true);
	}
	catch (const json::exception &exception)
	{
		return fail(error, path.string() + ": " + exception.what());
	}
	if (!description->is_object()) return fail(error, path.string() + " must hold one object");
	return true;
}

double smooth_falloff(double distance, double radius)
{
	if (radius <= 0 || distance >= radius) return 0;
	const double t = 1.0 - distance / radius;
	return t * t * (3.0 - 2.0 * t);
}

bool apply_heights(const json &heights, int32_t width, int32_t height, std::vector<double> &vertex, std::string &error)
{
	double base;
	if (!get_number(heights, "base", 0, &base, error)) return false;
	std::fill(vertex.begin(), vertex.end(), base);
	if (heights.contains("grid"))
	{
		const json &grid = heights["grid"];
		if (!grid.is_array() || grid.size() > size_t(height)) return fail(error, "\"grid\" is a list of at most " + std::to_string(height) + " rows");
		for (size_t r = 0; r < grid.size(); ++r)
		{
			const json &row = grid[r];
			const int32_t y = height - 1 - int32_t(r);
			if (!row.is_array() || row.size() > size_t(width)) return fail(error, "grid row " + std::to_string(r) + " is a list of at most " + std::to_string(width) + " heights");
			for (size_t x = 0; x < row.size(); ++x)
			{
				if (!row[x].is_number()) return fail(error, "grid heights are numbers");
				vertex[size_t(y) * size_t(width) + x] = row[x].get<double>();
			}
		}
	}
	if (!heights.contains("shapes")) return true;
	const json &shapes = heights["shapes"];
	if (!shapes.is_array()) return fail(error, "\"shapes\" is a list");
	for (const json &shape : shapes)
	{
		const std::string kind = shape.is_object() && shape.contains("shape") && shape["shape"].is_string() ? shape["shape"].get<std::string>() : "";
		double amount = 0, radius = 0, point[2] = {}, from[2] = {}, to[2] = {};
		std::vector<std::array<double, 2>> path;
		if (kind == "flat")
		{
			if (!get_number(shape, "height", 0, &amount, error)) return false;
			std::fill(vertex.begin(), vertex.end(), amount);
			continue;
		}
		if (kind == "hill" || kind == "bowl")
		{
			if (!shape.contains("center") || !get_point(shape["center"], 2, 2, point, error, "\"center\"")) return error.empty() ? fail(error, "needs \"center\"") : false;
			if (!get_number(shape, "radius", 0, &radius, error)) return false;
			if (!get_number(shape, kind == "hill" ? "height" : "depth", 0, &amount, error)) return false;
			if (kind == "bowl") amount = -amount;
		}
		else if (kind == "ridge")
		{
			// "from" and "to", or "points": a line of several segments.
			if (shape.contains("points"))
			{
				const json &list = shape["points"];
				if (!list.is_array() || list.size() < 2 || list.size() > 64) return fail(error, "a ridge's \"points\" are 2 to 64 points");
				for (const json &p : list)
				{
					double xy[2];
					if (!get_point(p, 2, 2, xy, error, "a ridge point")) return false;
					path.push_back({xy[0], xy[1]});
				}
			}
			else
			{
				if (!shape.contains("from") || !shape.contains("to")) return fail(error, "a ridge needs \"from\" and \"to\", or \"points\"");
				if (!get_point(shape["from"], 2, 2, from, error, "\"from\"") || !get_point(shape["to"], 2, 2, to, error, "\"to\"")) return false;
				path = {{from[0], from[1]}, {to[0], to[1]}};
			}
			if (!get_number(shape, "width", 0, &radius, error) || !get_number(shape, "height", 0, &amount, error)) return false;
		}
		else return fail(error, "unknown shape " + shape.dump() + " (flat, hill, bowl, ridge)");

		for (int32_t y = 0; y < height; ++y)
		{
			for (int32_t x = 0; x < width; ++x)
			{
				double distance;
				if (kind == "ridge")
				{
					// The distance to the nearest segment of the line.
					distance = INFINITY;
					for (size_t segment = 0; segment + 1 < path.size(); ++segment)
					{
						const double ax = path[segment][0], ay = path[segment][1];
						const double dx = path[segment + 1][0] - ax, dy = path[segment + 1][1] - ay;
						const double length = dx * dx + dy * dy;
						const double t = std::clamp(length > 0 ? ((x - ax) * dx + (y - ay) * dy) / length : 0.0, 0.0, 1.0);
						const double px = ax + t * dx - x, py = ay + t * dy - y;
						distance = std::min(distance, std::sqrt(px * px + py * py));
					}
				}
				else
				{
					const double px = point[0] - x, py = point[1] - y;
					distance = std::sqrt(px * px + py * py);
				}
				vertex[size_t(y) * size_t(width) + size_t(x)] += amount * smooth_falloff(distance, radius);
			}
		}
	}
	return true;
}

bool apply_terrain(const json &description, int32_t width, int32_t height, std::vector<int16_t> &terrain, std::string &error)
{
	int16_t fallback = DEFAULT_TERRAIN_TYPE;
	const json *rows = nullptr;
	if (description.contains("terrain"))
	{
		const json &source = description["terrain"];
		if (!source.is_object()) return fail(error, "\"terrain\" is an object");
		if (source.contains("default"))
		{
			const json &letter = source["default"];
			if (!letter.is_string() || letter.get<std::string>().size() != 1 || !terrain_of_letter(letter.get<std::string>()[0], &fallback))
				return fail(error, "\"default\" is one terrain letter");
		}
		if (source.contains("rows")) rows = &source["rows"];
	}
	std::fill(terrain.begin(), terrain.end(), fallback);
	if (!rows) return true;
	if (!rows->is_array() || rows->size() > size_t(height)) return fail(error, "terrain \"rows\" is a list of at most " + std::to_string(height) + " strings");
	for (size_t r = 0; r < rows->size(); ++r)
	{
		if (!(*rows)[r].is_string()) return fail(error, "terrain rows are strings");
		const std::string row = (*rows)[r].get<std::string>();
		if (row.size() > size_t(width)) return fail(error, "terrain row " + std::to_string(r) + " is longer than the map");
		const int32_t y = height - 1 - int32_t(r);
		for (size_t x = 0; x < row.size(); ++x)
		{
			int16_t type = fallback;
			if (row[x] != '.' && !terrain_of_letter(row[x], &type)) return fail(error, std::string("unknown terrain letter '") + row[x] + "'");
			terrain[size_t(y) * size_t(width) + x] = type;
		}
	}
	return true;
}

bool parse_palette(const json &description, std::vector<marker_palette_entry> &palette, std::string &error)
{
	if (!description.contains("palette")) return true;
	const json &entries = description["palette"];
	if (!entries.is_array() || entries.size() > 1000) return fail(error, "\"palette\" is a list of at most 1000 entries");
	for (const json &source : entries)
	{
		if (!source.is_object()) return fail(error, "a palette entry is an object");
		marker_palette_entry entry{};
		int64_t team, extra;
		uint32_t flags;
		if (!get_marker_type(source, &entry.type, error) || !get_tag(source, "tag", &entry.tag, error) ||
			!get_int(source, "team", -1, INT16_MAX, -1, &team, error) || !get_int(source, "extra_flags", 0, UINT32_MAX, 0, &extra, error) ||
			!get_flags(source, "flags", palette_flag_names, std::size(palette_flag_names), &flags, error))
			return fail(error, "palette entry " + std::to_string(palette.size()) + ": " + error);
		entry.team_index = int16_t(team);
		entry.extra_flags = uint32_t(extra);
		entry.flags = uint16_t(flags);
		entry.tag_index = NONE;
		palette.push_back(entry);
	}
	return true;
}

bool parse_markers(const json &description, std::vector<marker_data> &markers, std::vector<bool> &on_surface, std::string &error)
{
	if (!description.contains("markers")) return true;
	const json &entries = description["markers"];
	if (!entries.is_array() || entries.size() > 8000) return fail(error, "\"markers\" is a list of at most 8000 markers");
	for (const json &source : entries)
	{
		const std::string where = "marker " + std::to_string(markers.size()) + ": ";
		if (!source.is_object()) return fail(error, where + "a marker is an object");
		marker_data marker{};
		int64_t palette_index, difficulty, identifier;
		double facing, pitch, position[3] = {};
		if (!get_marker_type(source, &marker.type, error) || !get_int(source, "palette_index", 0, INT16_MAX, 0, &palette_index, error) ||
			!get_int(source, "minimum_difficulty", 0, 4, 0, &difficulty, error) || !get_int(source, "identifier", 0, INT16_MAX, 0, &identifier, error) ||
			!get_number(source, "facing", 0, &facing, error) || !get_number(source, "pitch", 0, &pitch, error) ||
			!get_flags(source, "flags", marker_flag_names, std::size(marker_flag_names), &marker.flags, error))
			return fail(error, where + error);
		if (!source.contains("position") || !get_point(source["position"], 2, 3, position, error, "\"position\""))
			return fail(error, where + (error.empty() ? "needs \"position\"" : error));
		marker.palette_index = int16_t(palette_index);
		marker.minimum_difficulty_level = int16_t(difficulty);
		marker.identifier = int16_t(identifier);
		marker.location.position = {world_distance(std::lround(position[0] * double(WORLD_ONE))), world_distance(std::lround(position[1] * double(WORLD_ONE))),
			world_distance(std::lround(position[2]))};
		marker.location.yaw = angle(int64_t(std::lround(facing * double(NUMBER_OF_ANGLES) / 360.0)) & (NUMBER_OF_ANGLES - 1));
		marker.location.pitch = angle(int64_t(std::lround(pitch * double(NUMBER_OF_ANGLES) / 360.0)) & (NUMBER_OF_ANGLES - 1));
		on_surface.push_back(source["position"].size() == 2);
		if (source.contains("user_data"))
		{
			std::vector<uint8_t> bytes;
			if (!source["user_data"].is_string() || !tagtool_parse_hex(source["user_data"].get<std::string>(), bytes, error) ||
				bytes.size() > MARKER_USER_DATA_SIZE)
				return fail(error, where + "\"user_data\" is at most 16 bytes of hex");
			// As stored: the first word big-endian, then the bytes.
			std::vector<uint8_t> stored(MARKER_DATA_SIZE, 0);
			std::copy(bytes.begin(), bytes.end(), stored.begin() + 36);
			marker_data decoded;
			store_be16(stored.data() + 4, uint16_t(marker.type));
			decode_marker_list(stored.data(), &decoded, 1);
			memcpy(marker.user_data, decoded.user_data, MARKER_USER_DATA_SIZE);
		}
		marker.data_index = NONE;
		marker.data_identifier = NONE;
		markers.push_back(marker);
	}
	return true;
}

// Each marker names an entry of its own type in the palette: the game counts
// a marker's palette index among the entries of the marker's type, and a
// marker naming none is left out of the map (a warning in the log), so such
// a map would start without its units, observers or scenery.
bool check_marker_palette_indexes(const std::vector<marker_palette_entry> &palette, const std::vector<marker_data> &markers, std::string &error)
{
	int32_t entries[NUMBER_OF_MARKER_TYPES] = {};
	for (const marker_palette_entry &entry : palette) ++entries[entry.type];
	for (size_t i = 0; i < markers.size(); ++i)
	{
		const marker_data &marker = markers[i];
		if (marker.palette_index < entries[marker.type]) continue;
		return fail(error, "marker " + std::to_string(i) + ": \"palette_index\" " + std::to_string(marker.palette_index) + " names no \"" +
			marker_type_names[marker.type] + "\" palette entry (the palette has " + std::to_string(entries[marker.type]) + ", counted from 0)");
	}
	return true;
}

// The saved connectors, through the connectors' own codec.
bool parse_connectors(const json &description, mesh_header *header, std::vector<uint8_t> &connectors, std::string &error)
{
	if (!get_tag(description, "connector", &header->connector_tag, error)) return false;
	if (!description.contains("connectors")) return true;
	const json &chains = description["connectors"];
	if (!chains.is_array()) return fail(error, "\"connectors\" is a list of chains of marker identifiers");
	for (const json &chain : chains)
	{
		if (!chain.is_array() || chain.size() > MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS)
			return fail(error, "a connector is a list of at most 31 marker identifiers");
		saved_connector_data saved{};
		for (size_t i = 0; i < chain.size(); ++i)
		{
			if (!chain[i].is_number_integer() || chain[i].get<int64_t>() < INT16_MIN || chain[i].get<int64_t>() > INT16_MAX)
				return fail(error, "a connector's marker identifier is a 16-bit number");
			saved.identifiers[i] = int16_t(chain[i].get<int64_t>());
		}
		saved.count = int16_t(chain.size());
		uint8_t stored[SAVED_CONNECTOR_SIZE];
		encode_saved_connector(&saved, stored);
		connectors.insert(connectors.end(), stored, stored + SAVED_CONNECTOR_SIZE);
	}
	return true;
}

void ensure_world_tables(void)
{
	static bool ready = false;
	if (ready) return;
	initialize_world();
	build_precalculated_normal_table();
	ready = true;
}

// The reverb's environment by number or by the name of its preset.
const char *const reverb_environment_names[] = {"generic", "paddedcell", "room", "bathroom", "livingroom", "stoneroom", "auditorium",
	"concerthall", "cave", "arena", "hangar", "carpetedhallway", "hallway", "stonecorridor", "alley", "forest", "city", "mountains", "quarry",
	"plain", "parkinglot", "sewerpipe", "underwater", "drugged", "dizzy", "psychotic"};

bool get_reverb(const json &description, mesh_header *header, std::string &error)
{
	header->reverb_environment = NONE;
	header->reverb_volume = 0.0f;
	header->reverb_decay_time = 0.0f;
	header->reverb_damping = 0.0f;
	if (!description.contains("reverb")) return true;
	const json &reverb = description["reverb"];
	if (!reverb.is_object() || !reverb.contains("environment")) return fail(error, "\"reverb\" is {\"environment\", \"volume\", \"decay_time\", \"damping\"}");
	const json &environment = reverb["environment"];
	if (environment.is_string())
	{
		const char *const *found = std::find(std::begin(reverb_environment_names), std::end(reverb_environment_names), environment.get<std::string>());
		if (found == std::end(reverb_environment_names)) return fail(error, "no reverb environment \"" + environment.get<std::string>() + "\"");
		header->reverb_environment = int32_t(found - std::begin(reverb_environment_names));
	}
	else
	{
		int64_t number;
		if (!get_int(reverb, "environment", -1, int64_t(std::size(reverb_environment_names)) - 1, NONE, &number, error)) return false;
		header->reverb_environment = int32_t(number);
	}
	double volume, decay, damping;
	if (!get_number(reverb, "volume", 0.25, &volume, error) || !get_number(reverb, "decay_time", 1.49, &decay, error) ||
		!get_number(reverb, "damping", 0.83, &damping, error))
		return false;
	header->reverb_volume = float(volume);
	header->reverb_decay_time = float(decay);
	header->reverb_damping = float(damping);
	return true;
}

// A list of at most `count` tags ("none" for none); absent: all none.
bool get_tag_list(const json &description, const char *key, tag *tags, size_t count, std::string &error)
{
	for (size_t i = 0; i < count; ++i) tags[i] = NONE_TAG;
	auto member = description.find(key);
	if (member == description.end()) return true;
	if (!member->is_array() || member->size() > count)
		return fail(error, std::string("\"") + key + "\" is a list of at most " + std::to_string(count) + " tags");
	for (size_t i = 0; i < member->size(); ++i)
		if (!parse_optional_tag((*member)[i], &tags[i])) return fail(error, std::string("\"") + key + "\" holds four-character codes or \"none\"");
	return true;
}

constexpr named_bit mesh_extra_flag_names[] = {{"is_last_level_of_scenario", _mesh_extra_is_last_level_of_scenario_bit}};

// The map's three movies: before it, after a victory, after a defeat ("" none).
bool get_cutscenes(const json &description, mesh_header *header, std::string &error)
{
	memset(header->cutscene_names, 0, sizeof(header->cutscene_names));
	if (!description.contains("cutscenes")) return true;
	const json &names = description["cutscenes"];
	if (!names.is_array() || names.size() > NUMBER_OF_CUTSCENES) return fail(error, "\"cutscenes\" is a list of at most 3 names");
	for (size_t i = 0; i < names.size(); ++i)
	{
		if (!names[i].is_string()) return fail(error, "\"cutscenes\" holds names");
		const std::string name = names[i].get<std::string>();
		if (name.empty()) continue;
		if (name.size() >= MESH_CUTSCENE_NAME_LENGTH || !cutscene_name_acceptable(name.c_str(), CUTSCENE_NAME_SIZE))
			return fail(error, "the cutscene \"" + name + "\" is no name the game plays (at most 63 bytes, no \"/\", \"\\\", \"..\" or control characters)");
		memcpy(header->cutscene_names[i], name.c_str(), name.size());
	}
	return true;
}

bool load_map(const json &tag_source, const tagtool_kind_context &context, map_source &map, std::string &error)
{
	json description;
	if (!read_description(tag_source, context, &description, error)) return false;
	auto submeshes = description.find("submeshes");
	if (submeshes == description.end() || !submeshes->is_array() || submeshes->size() != 2 || !(*submeshes)[0].is_number_integer() ||
		!(*submeshes)[1].is_number_integer())
		return fail(error, "needs \"submeshes\": [width, height]");
	const int64_t submesh_width = (*submeshes)[0].get<int64_t>(), submesh_height = (*submeshes)[1].get<int64_t>();
	if (submesh_width < 1 || submesh_width > MAXIMUM_SUBMESHES_PER_SIDE || submesh_height < 1 || submesh_height > MAXIMUM_SUBMESHES_PER_SIDE)
		return fail(error, "\"submeshes\" are 1 to 8 each");
	ensure_world_tables();

	mesh_header &header = map.header;
	mesh_data_contents contents;
	new_mesh_contents(int16_t(submesh_width), int16_t(submesh_height), &header, &contents);
	const int32_t width = SUBMESH_WIDTH * int32_t(submesh_width), height = SUBMESH_WIDTH * int32_t(submesh_height);

	int64_t team_count;
	uint32_t flags;
	if (!get_tag(description, "landscape", &header.landscape_collection_tag, error) || !get_tag(description, "media", &header.media_tag, error) ||
		!get_tag(description, "description", &header.map_description_string_list_tag, error) ||
		!get_tag(description, "particle_system", &header.particle_system_tag, error) || !get_tag(description, "wind", &header.wind_tag, error) ||
		!get_tag(description, "global_ambient_sound", &header.global_ambient_sound_tag, error) ||
		!get_tag(description, "win_ambient_sound", &header.win_ambient_sound_tag, error) ||
		!get_tag(description, "loss_ambient_sound", &header.loss_ambient_sound_tag, error) || !get_reverb(description, &header, error) ||
		!get_tag(description, "narration_sound", &header.narration_sound_tag, error) || !get_cutscenes(description, &header, error) ||
		!get_int(description, "team_count", 0, 16, 0, &team_count, error) ||
		!get_flags(description, "flags", mesh_flag_names, std::size(mesh_flag_names), &flags, error))
		return false;
	// Names are bits 16 to 31; bits 0 to 15, matched against a map list's filter, come only as an integer.
	if ((flags & 0xffffu) && !description["flags"].is_number()) return fail(error, "mesh flags by name are bits 16 to 31");
	header.team_count = int32_t(team_count);
	header.flags = flags;
	if (description.contains("pregame_collection") && !get_tag(description, "pregame_collection", &header.pregame_collection_tag, error)) return false;
	if (description.contains("overhead_map_collection") &&
		!get_tag(description, "overhead_map_collection", &header.overhead_map_collection_tag, error))
		return false;
	if (description.contains("postgame_collection") && !get_tag(description, "postgame_collection", &header.postgame_collection_tag, error)) return false;
	if (description.contains("picture_captions") && !get_tag(description, "picture_captions", &header.picture_caption_string_list_tag, error))
		return false;
	if (description.contains("hints") && !get_tag(description, "hints", &header.hints_string_list_tag, error)) return false;
	if (description.contains("storyline") &&
		!get_tag_list(description, "storyline", header.storyline_string_tags, std::size(header.storyline_string_tags), error))
		return false;
	if (description.contains("next_levels") && !get_tag_list(description, "next_levels", header.next_mesh_tags, std::size(header.next_mesh_tags), error))
		return false;
	if (description.contains("extra_flags") &&
		!get_flags(description, "extra_flags", mesh_extra_flag_names, std::size(mesh_extra_flag_names), &header.extra_flags, error))
		return false;
	if (description.contains("plugin_name"))
	{
		const json &name = description["plugin_name"];
		if (!name.is_string() || name.get<std::string>().size() >= sizeof(header.plugin_name))
			return fail(error, "\"plugin_name\" is a name of at most 31 bytes");
		strlcpy(header.plugin_name, name.get<std::string>().c_str(), sizeof(header.plugin_name));
	}
	if (description.contains("lighting"))
	{
		const json &lighting = description["lighting"];
		int64_t dark, light, transition;
		if (!lighting.is_object() || !get_int(lighting, "dark_fraction", 0, INT16_MAX, header.dark_fraction, &dark, error) ||
			!get_int(lighting, "light_fraction", 0, INT16_MAX, header.light_fraction, &light, error) ||
			!get_int(lighting, "transition_point", 0, INT32_MAX, header.transition_point, &transition, error) ||
			!get_color(lighting, "dark_color", 65535, &header.dark_color, error) || !get_color(lighting, "light_color", 65535, &header.light_color, error))
			return fail(error, "\"lighting\": " + (error.empty() ? std::string("is an object") : error));
		header.dark_fraction = int16_t(dark), header.light_fraction = int16_t(light), header.transition_point = int32_t(transition);
	}
	if (!get_color(description, "blood_color", 255, &map.blood_color, error)) return false;
	header.blood_color = rgb_color{uint16_t(map.blood_color.red * 257), uint16_t(map.blood_color.green * 257), uint16_t(map.blood_color.blue * 257), 0};

	double sun[3] = {-1, -1, 2};
	if (description.contains("sun") && !get_point(description["sun"], 3, 3, sun, error, "\"sun\"")) return false;
	const double sun_length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
	if (!(sun_length > 0)) return fail(error, "\"sun\" needs a direction");
	for (int i = 0; i < 3; ++i) map.sun[i] = int32_t(std::lround(sun[i] / sun_length * double(TRIG_MAGNITUDE)));

	std::vector<double> vertex(size_t(width) * size_t(height));
	if (description.contains("heights"))
	{
		if (!description["heights"].is_object()) return fail(error, "\"heights\" is an object");
		if (!apply_heights(description["heights"], width, height, vertex, error)) return fail(error, "heights: " + error);
	}
	map.land_terrain.assign(vertex.size(), DEFAULT_TERRAIN_TYPE);
	if (!apply_terrain(description, width, height, map.land_terrain, error)) return false;
	if (description.contains("water"))
	{
		int64_t level;
		if (!description["water"].is_object() || !get_int(description["water"], "level", INT16_MIN, INT16_MAX, 0, &level, error))
			return fail(error, "\"water\": " + (error.empty() ? std::string("is {\"level\": height}") : error));
		map.has_water = true;
		map.water_level = int32_t(level);
	}

	for (int32_t y = 0; y < height; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			const double h = std::clamp(std::round(vertex[size_t(y) * size_t(width) + size_t(x)]), -4000.0, 32000.0);
			mesh_cell &cell = contents.cells[size_t(y) * size_t(width) + size_t(x)];
			cell.height = int16_t(h);
			cell.media_height = int16_t(map.has_water ? map.water_level : 0);
		}
	}
	// Terrain, and media where the water covers a vertex of a triangle. The
	// last row and column have no vertices beyond them: their own stand in,
	// so the map's edge never floods.
	auto ground = [&](int32_t x, int32_t y) {
		return int32_t(contents.cells[size_t(std::min(y, height - 1)) * size_t(width) + size_t(std::min(x, width - 1))].height);
	};
	for (int32_t y = 0; y < height; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			mesh_cell &cell = contents.cells[size_t(y) * size_t(width) + size_t(x)];
			const int16_t land = map.land_terrain[size_t(y) * size_t(width) + size_t(x)];
			int16_t terrain[2] = {land, land};
			uint16_t media = 0;
			if (map.has_water)
			{
				// Triangle 0 then 1: even cells (x, y+1), (x+1, y+1), (x, y) and (x+1, y), (x, y), (x+1, y+1);
				// odd cells (x, y), (x+1, y), (x, y+1) and (x+1, y+1), (x, y+1), (x+1, y).
				const bool even = ((x ^ y) & 1) == 0;
				const int32_t triangles[2][3] = {
					{even ? ground(x, y + 1) : ground(x, y), even ? ground(x + 1, y + 1) : ground(x + 1, y), even ? ground(x, y) : ground(x, y + 1)},
					{even ? ground(x + 1, y) : ground(x + 1, y + 1), even ? ground(x, y) : ground(x, y + 1), even ? ground(x + 1, y + 1) : ground(x + 1, y)},
				};
				for (int t = 0; t < 2; ++t)
				{
					const int32_t lowest = std::min({triangles[t][0], triangles[t][1], triangles[t][2]});
					if (lowest >= map.water_level) continue;
					media |= t == 0 ? _mesh_cell_triangle0_is_media_flag : _mesh_cell_triangle1_is_media_flag;
					const int32_t depth = map.water_level - lowest;
					terrain[t] = depth < 128 ? _terrain_media_dwarf_depth : depth < 256 ? _terrain_media_human_depth : depth < 512 ? _terrain_media_giant_depth : _terrain_media_deep;
				}
			}
			cell.flags = uint16_t(make_cell_terrain_byte(terrain[0], terrain[1]) | media);
		}
	}

	std::vector<bool> on_surface;
	if (!parse_palette(description, contents.palette, error) || !parse_markers(description, contents.markers, on_surface, error) ||
		!check_marker_palette_indexes(contents.palette, contents.markers, error) || !parse_connectors(description, &header, contents.connectors, error))
		return false;
	if (description.contains("map_actions"))
	{
		int32_t count = 0;
		if (!tagtool_encode_map_actions(description["map_actions"], contents.markers, contents.map_actions, &count, error))
			return fail(error, "map_actions: " + error);
		header.map_action_count = count;
	}
	if (!finish_mesh(&header, &contents)) return fail(error, "the map could not be built");
	copy_installed_mesh_contents(&map.contents);
	for (size_t i = 0; i < map.contents.markers.size(); ++i)
	{
		marker_data &marker = map.contents.markers[i];
		if (on_surface[i]) marker.location.position.z = get_mesh_height(&marker.location.position, _mesh_height_surface);
	}
	return true;
}

// ---------------------------------------------------------------- the 'mesh' kind

bool mesh_encode(const json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	map_source map;
	if (!load_map(tag_source, context, map, error)) return false;
	encode_mesh_tag(&map.header, &map.contents, &data);
	return true;
}

// A mesh tag's header and contents through the loader's codec; false for bytes it refuses.
bool decode_mesh_tag(const std::vector<uint8_t> &data, mesh_header *header, mesh_data_contents *contents)
{
	if (data.size() < MESH_HEADER_SIZE) return false;
	decode_mesh_header(data.data(), header);
	char error[256];
	if (header->data_offset != MESH_HEADER_SIZE || int64_t(header->data_offset) + header->data_size != int64_t(data.size())) return false;
	return decode_mesh_data(header, data.data() + MESH_HEADER_SIZE, header->data_size, contents, error, sizeof(error));
}

// Written raw, with the map actions decoded beside the bytes when the
// codec lays the tag again exactly (tagtool_relay_mesh_map_actions).
bool mesh_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &error)
{
	mesh_header header;
	mesh_data_contents contents;
	if (!decode_mesh_tag(data, &header, &contents) || header.map_action_count == 0) return false;
	json list;
	if (!tagtool_decode_map_actions(contents.map_actions.data(), contents.map_actions.size(), header.map_action_count, contents.markers, list, error))
		return false;
	json source = tag_source;
	tagtool_find_kind_by_name("raw")->decode(data, source, error);
	source["map_actions"] = list;
	std::vector<uint8_t> rebuilt = data;
	if (!tagtool_relay_mesh_map_actions(source, rebuilt, error) || rebuilt != data) return false;
	tag_source = source;
	return true;
}

// ---------------------------------------------------------------- the landscape collection

enum
{
	SHADES_PER_TERRAIN = 15,
	MINIMUM_SHADOW = 48
};

struct rgb8
{
	int r, g, b;
};

constexpr rgb8 terrain_colors[NUMBER_OF_TERRAIN_TYPES] = {
	{86, 130, 150}, {62, 106, 150}, {44, 84, 140}, {26, 58, 122}, // water by depth
	{124, 132, 84}, {112, 104, 94}, // sloped, steep
	{92, 138, 60}, {204, 182, 124}, {132, 122, 112}, {94, 112, 72}, {232, 236, 242}, {48, 94, 46}, // grass ... forest
	{200, 60, 200}, {128, 128, 128}, {72, 70, 68}, {34, 32, 32},
};

uint32_t texel_noise(int32_t x, int32_t y)
{
	uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
	h = (h ^ (h >> 13)) * 1274126177u;
	return h ^ (h >> 16);
}

int16_t color_index(int16_t terrain, int32_t shade)
{
	return int16_t(1 + terrain * SHADES_PER_TERRAIN + std::clamp(shade, int32_t(0), int32_t(SHADES_PER_TERRAIN - 1)));
}

void build_landscape_colors(color_table &colors)
{
	colors.color_count = 1 + int32_t(NUMBER_OF_TERRAIN_TYPES) * int32_t(SHADES_PER_TERRAIN);
	colors.colors[0] = rgb_color{0, 0, 0, 0};
	for (int16_t terrain = 0; terrain < NUMBER_OF_TERRAIN_TYPES; ++terrain)
	{
		for (int32_t shade = 0; shade < SHADES_PER_TERRAIN; ++shade)
		{
			// 80% to 120% of the terrain's colour.
			const int32_t percent = 80 + (40 * shade) / (SHADES_PER_TERRAIN - 1);
			auto scaled = [percent](int component) { return uint16_t(std::min(255, component * percent / 100) * 257); };
			const rgb8 &base = terrain_colors[terrain];
			colors.colors[color_index(terrain, shade)] = rgb_color{scaled(base.r), scaled(base.g), scaled(base.b), 0};
		}
	}
}

// The terrain of a texel's centre and its shade (0 to 14 before clamping); `extra_shade` brightens it.
int16_t landscape_texel_index(const map_source &map, int32_t tx, int32_t ty, int32_t extra_shade)
{
	const int32_t width = SUBMESH_WIDTH * map.header.submesh_width;
	const world_point2d centre = {(tx << TEXEL_WORLD_BITS) + 32, (ty << TEXEL_WORLD_BITS) + 32};
	const int32_t noise = int32_t(texel_noise(tx, ty) % 5) - 2;
	const int32_t ground = get_mesh_height(&centre, _mesh_height_ground);
	if (mesh_texture_pixel_is_media(tx, ty))
	{
		const int32_t depth = map.water_level - ground;
		const int16_t terrain = depth < 128 ? _terrain_media_dwarf_depth : depth < 256 ? _terrain_media_human_depth : depth < 512 ? _terrain_media_giant_depth : _terrain_media_deep;
		return color_index(terrain, 7 + noise / 2 + (depth % 128 < 64 ? 1 : 0) + extra_shade);
	}
	const int16_t terrain = map.land_terrain[size_t(centre.y >> WORLD_FRACTIONAL_BITS) * size_t(width) + size_t(centre.x >> WORLD_FRACTIONAL_BITS)];
	return color_index(terrain, 7 + noise + ground / 256 + extra_shade);
}

bool landscape_encode(const json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	map_source map;
	if (!load_map(tag_source, context, map, error)) return false;
	const int32_t submesh_width = map.header.submesh_width, submesh_height = map.header.submesh_height;

	collection_builder builder;
	builder.user_data_flags = _collection_is_color_map_flag;
	build_landscape_colors(builder.colors);

	std::vector<bitmap_data *> bitmaps;
	auto release = [&bitmaps] {
		for (bitmap_data *bitmap : bitmaps) dispose_pointer(bitmap);
	};
	for (int32_t submesh = 0; submesh < submesh_width * submesh_height; ++submesh)
	{
		bitmap_data *color = new_bitmap(SUBMESH_TEXTURE_WIDTH, SUBMESH_TEXTURE_WIDTH, 0, _8bit_encoding, 0);
		bitmap_data *shadow = new_bitmap(SUBMESH_TEXTURE_WIDTH, SUBMESH_TEXTURE_WIDTH, 0, _8bit_encoding, 0);
		if (!color || !shadow)
		{
			dispose_pointer(color), dispose_pointer(shadow), release();
			return fail(error, "out of memory for the landscape bitmaps");
		}
		bitmaps.push_back(color);
		bitmaps.push_back(shadow);
		const int32_t origin_x = (submesh % submesh_width) * SUBMESH_TEXTURE_WIDTH, origin_y = (submesh / submesh_width) * SUBMESH_TEXTURE_WIDTH;
		for (int32_t row = 0; row < SUBMESH_TEXTURE_WIDTH; ++row)
		{
			for (int32_t column = 0; column < SUBMESH_TEXTURE_WIDTH; ++column)
			{
				const int32_t tx = origin_x + column, ty = origin_y + row;
				const world_point2d centre = {(tx << TEXEL_WORLD_BITS) + 32, (ty << TEXEL_WORLD_BITS) + 32};
				const int16_t index = landscape_texel_index(map, tx, ty, 0);
				color->row_addresses[row][column] = uint8_t(index);
				const world_vector3d &normal = get_mesh_normal(&centre)->normal;
				const int32_t light = std::max(0, (normal.i * map.sun[0] + normal.j * map.sun[1] + normal.k * map.sun[2]) >> TRIG_SHIFT);
				shadow->row_addresses[row][column] = uint8_t(std::min(255, MINIMUM_SHADOW + ((255 - MINIMUM_SHADOW) * light) / TRIG_MAGNITUDE));
			}
		}
	}
	for (size_t b = 0; b < bitmaps.size(); ++b)
	{
		builder.bitmaps.push_back({std::string(b % 2 ? "shadow map " : "color map ") + std::to_string(b / 2), bitmaps[b]});
	}
	builder.blend_table.assign(BLEND_TABLE_SIZE, 0);
	build_blend_table(&builder.colors, builder.blend_table.data());
	// Blood: each colour toward the map's blood colour, as the nearest colour of the table.
	builder.remapping_table.assign(MAXIMUM_COLORS_PER_TABLE, 0);
	for (int32_t c = 0; c < builder.colors.color_count; ++c)
	{
		const rgb_color &from = builder.colors.colors[c];
		const rgb_color blood = {uint16_t((from.red + map.blood_color.red * 257) / 2), uint16_t((from.green + map.blood_color.green * 257) / 2),
			uint16_t((from.blue + map.blood_color.blue * 257) / 2), 0};
		builder.remapping_table[size_t(c)] = uint8_t(c == 0 ? 0 : closest_color_in_color_table(&builder.colors, &blood));
	}
	const bool written = collection_builder_write(builder, data, error);
	release();
	return written;
}

// The overhead map: sequence 0 holds one 8-bit bitmap whose rows are as
// long as it is wide, in the landscape's colours.
enum
{
	OVERHEAD_MAP_PIXELS_PER_CELL = 2
};

bool overhead_map_encode(const json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	map_source map;
	if (!load_map(tag_source, context, map, error)) return false;
	const int32_t cells_x = SUBMESH_WIDTH * map.header.submesh_width, cells_y = SUBMESH_WIDTH * map.header.submesh_height;
	const int32_t width = cells_x * OVERHEAD_MAP_PIXELS_PER_CELL, height = cells_y * OVERHEAD_MAP_PIXELS_PER_CELL;
	collection_builder builder;
	build_landscape_colors(builder.colors);
	bitmap_data *picture = new_bitmap(int16_t(width), int16_t(height), int16_t(width), _8bit_encoding, 0);
	if (!picture) return fail(error, "out of memory for the overhead map");
	const int32_t texel_shift = int32_t(WORLD_FRACTIONAL_BITS) - int32_t(TEXEL_WORLD_BITS);
	const int32_t texels_x = cells_x << texel_shift, texels_y = cells_y << texel_shift;
	for (int32_t row = 0; row < height; ++row)
		for (int32_t column = 0; column < width; ++column)
		{
			// Column 0 is the world's east edge.
			const int32_t tx = texels_x - 1 - (2 * column + 1) * texels_x / (2 * width), ty = (2 * row + 1) * texels_y / (2 * height);
			const world_point2d centre = {(tx << TEXEL_WORLD_BITS) + 32, (ty << TEXEL_WORLD_BITS) + 32};
			const world_vector3d &normal = get_mesh_normal(&centre)->normal;
			const int32_t light = (normal.i * map.sun[0] + normal.j * map.sun[1] + normal.k * map.sun[2]) >> TRIG_SHIFT;
			// Slopes facing the sun lighter, those turned away darker.
			const int32_t extra_shade = std::clamp(light * 8 / TRIG_MAGNITUDE - 4, int32_t(-4), int32_t(3));
			picture->row_addresses[row][column] = uint8_t(landscape_texel_index(map, tx, ty, extra_shade));
		}
	builder.bitmaps.push_back({"overhead map", picture});
	bitmap_instance_data instance{};
	instance.bitmap_index = 0;
	instance.highres_bitmap_index = NONE;
	instance.lowres_bitmap_index = NONE;
	builder.instances.push_back(instance);
	collection_builder_sequence sequence;
	sequence.name = "overhead map";
	sequence.data.flags = _sequence_has_frame_data_flag;
	sequence.data.pixels_to_world = 1 << 16;
	sequence.data.number_of_views = 1, sequence.data.frames_per_view = 1, sequence.data.ticks_per_frame = 1;
	for (tag &sound : sequence.data.sound_tags) sound = NONE_TAG;
	for (int16_t &sound : sequence.data.sound_indexes) sound = NONE;
	sequence_frame_data frame{};
	frame.shadow_map_index = NONE;
	sequence.frames.push_back(frame);
	sequence.instances.push_back(0);
	builder.sequences.push_back(std::move(sequence));
	const bool written = collection_builder_write(builder, data, error);
	dispose_pointer(picture);
	return written;
}

// ---------------------------------------------------------------- the 'medi' kind

void encode_media_record(const media_definition &media, std::vector<uint8_t> &data)
{
	data.assign(MEDIA_DEFINITION_SIZE, 0);
	memcpy(data.data(), &media, MEDIA_DEFINITION_SIZE);
	byte_swap_data("media", data.data(), MEDIA_DEFINITION_SIZE, 1, media_definition_byte_swapping_data);
}

bool get_vector(const json &object, const char *key, world_vector3d *vector, std::string &error)
{
	if (!object.contains(key)) return true;
	double components[3];
	if (!get_point(object[key], 3, 3, components, error, key)) return false;
	for (double c : components)
	{
		if (c != std::floor(c) || c < INT16_MIN || c > INT16_MAX) return fail(error, std::string(key) + " holds 16-bit integers");
	}
	*vector = world_vector3d{int16_t(components[0]), int16_t(components[1]), int16_t(components[2])};
	return true;
}

bool media_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	media_definition media = *get_default_media_definition();
	int64_t fraction, density, effects, between, transparency;
	if (!get_tag(tag_source, "collection_reference", &media.collection_reference_tag, error) ||
		!get_tag(tag_source, "surface_effect_group", &media.surface_effect_local_projectile_group_tag, error) ||
		!get_int(tag_source, "reflection_tint_fraction", INT16_MIN, INT16_MAX, media.reflection_tint_fraction, &fraction, error) ||
		!get_color(tag_source, "reflection_tint_color", 65535, &media.reflection_tint_color, error) ||
		!get_int(tag_source, "surface_effect_density", 0, 65535, media.surface_effect_density, &density, error) ||
		!get_int(tag_source, "effects_per_cell", 0, INT16_MAX, media.effects_per_cell, &effects, error) ||
		!get_int(tag_source, "time_between_building_effects", 0, INT16_MAX, media.time_between_building_effects, &between, error) ||
		!get_int(tag_source, "reflection_transparency", INT16_MIN, INT16_MAX, media.reflection_transparency, &transparency, error) ||
		!get_vector(tag_source, "wobble_magnitude", &media.wobble_magnitude, error) ||
		!get_vector(tag_source, "wobble_phase_multiplier", &media.wobble_phase_multiplier, error))
		return false;
	media.reflection_tint_fraction = int16_t(fraction);
	media.surface_effect_density = uint16_t(density);
	media.effects_per_cell = int16_t(effects);
	media.time_between_building_effects = int16_t(between);
	media.reflection_transparency = int16_t(transparency);
	if (tag_source.contains("does_not_reflect"))
	{
		if (!tag_source["does_not_reflect"].is_boolean()) return fail(error, "\"does_not_reflect\" is true or false");
		if (tag_source["does_not_reflect"].get<bool>()) media.flags |= _media_does_not_reflect_flag;
	}
	if (tag_source.contains("projectile_groups"))
	{
		const json &groups = tag_source["projectile_groups"];
		if (!groups.is_array() || groups.size() > MAXIMUM_MEDIA_PROJECTILE_GROUPS) return fail(error, "\"projectile_groups\" is a list of at most 16 tags");
		for (size_t i = 0; i < groups.size(); ++i)
		{
			if (!parse_optional_tag(groups[i], &media.projectile_group_tags[i])) return fail(error, "\"projectile_groups\" holds tags or \"none\"");
		}
	}
	encode_media_record(media, data);
	return true;
}

json tag_json(tag code)
{
	return code == NONE_TAG ? json("none") : json(tagtool_tag_text(code));
}

bool media_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &)
{
	if (data.size() != MEDIA_DEFINITION_SIZE) return false;
	media_definition media;
	memcpy(&media, data.data(), MEDIA_DEFINITION_SIZE);
	byte_swap_data("media", &media, MEDIA_DEFINITION_SIZE, 1, media_definition_byte_swapping_data);
	const media_definition &defaults = *get_default_media_definition();
	json source = json::object();
	if (media.collection_reference_tag != defaults.collection_reference_tag) source["collection_reference"] = tag_json(media.collection_reference_tag);
	if (media.flags & _media_does_not_reflect_flag) source["does_not_reflect"] = true;
	size_t groups = MAXIMUM_MEDIA_PROJECTILE_GROUPS;
	while (groups > 0 && media.projectile_group_tags[groups - 1] == NONE_TAG) --groups;
	if (groups)
	{
		json list = json::array();
		for (size_t i = 0; i < groups; ++i) list.push_back(tag_json(media.projectile_group_tags[i]));
		source["projectile_groups"] = list;
	}
	if (media.reflection_tint_fraction) source["reflection_tint_fraction"] = media.reflection_tint_fraction;
	const rgb_color &tint = media.reflection_tint_color;
	if (tint.red || tint.green || tint.blue) source["reflection_tint_color"] = {tint.red, tint.green, tint.blue};
	if (media.surface_effect_density) source["surface_effect_density"] = media.surface_effect_density;
	if (media.surface_effect_local_projectile_group_tag != NONE_TAG) source["surface_effect_group"] = tag_json(media.surface_effect_local_projectile_group_tag);
	auto vector = [](const world_vector3d &v) { return json::array({v.i, v.j, v.k}); };
	if (media.wobble_magnitude.i || media.wobble_magnitude.j || media.wobble_magnitude.k) source["wobble_magnitude"] = vector(media.wobble_magnitude);
	if (media.wobble_phase_multiplier.i || media.wobble_phase_multiplier.j || media.wobble_phase_multiplier.k)
		source["wobble_phase_multiplier"] = vector(media.wobble_phase_multiplier);
	if (media.effects_per_cell != defaults.effects_per_cell) source["effects_per_cell"] = media.effects_per_cell;
	if (media.time_between_building_effects != defaults.time_between_building_effects)
		source["time_between_building_effects"] = media.time_between_building_effects;
	if (media.reflection_transparency) source["reflection_transparency"] = media.reflection_transparency;

	// Only a source that builds these very bytes.
	std::vector<uint8_t> rebuilt;
	std::string error;
	if (!media_encode(source, tagtool_kind_context{}, rebuilt, error) || rebuilt != data) return false;
	for (auto &member : source.items()) tag_source[member.key()] = member.value();
	return true;
}

const tagtool_kind mesh_kinds[] = {
	{"mesh", make_tag("mesh"), mesh_encode, mesh_decode},
	{"landscape", NONE_TAG, landscape_encode, nullptr},
	{"overhead_map", NONE_TAG, overhead_map_encode, nullptr},
	{"media", make_tag("medi"), media_encode, media_decode},
};

} // namespace

void tagtool_register_mesh_kinds(void)
{
	for (const tagtool_kind &kind : mesh_kinds) tagtool_register_kind(&kind);
}

bool tagtool_relay_mesh_map_actions(const json &tag_source, std::vector<uint8_t> &data, std::string &error)
{
	mesh_header header;
	mesh_data_contents contents;
	if (!decode_mesh_tag(data, &header, &contents)) return fail(error, "the raw mesh tag does not decode, so its map actions cannot be laid in");
	int32_t count = 0;
	if (!tagtool_encode_map_actions(tag_source["map_actions"], contents.markers, contents.map_actions, &count, error))
		return fail(error, "map_actions: " + error);
	header.map_action_count = count;
	encode_mesh_tag(&header, &contents, &data);
	return true;
}
