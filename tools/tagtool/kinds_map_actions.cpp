// A map's actions in its map description ("map_actions"), and back.
//
//   "map_actions": [
//     {"id": 10, "tag": "move", "flags": ["initially_active"], "mode": 1,
//      "delay": [60, 30], "indent": 0,
//      "parameters": [["name", "text", "march"], ["subj", "monster_identifier", 1000, 1001],
//                     ["wayp", "world_point2d", [10240, 5120]], ["acos", "action_identifier", 11]]}
//   ]
//
// "id" 1 to 32767, unique; "tag" four characters or "none" (a null action);
// "flags" the short names of the map's bits (initially_active,
// activates_only_once, no_initial_delay, only_initial_delay,
// deleted_on_deactivation) or their integer (run-time bits 5 to 8 are
// refused); "mode" 0 to 4 or trigger, execution, successful_execution,
// never, failed_execution (default trigger); "delay" [lower bound, delta]
// in ticks (default [0, 0]); "indent" 0 to 5. Parameters in block order,
// each [field name, type, values...]: the type by its name (flag, character,
// monster_identifier, action_identifier, angle, integer, world_distance,
// field_name, fixed, projectile_group_tag, string_list_tag, sound_tag,
// projectile_tag, world_point2d, world_rectangle2d, object_identifier,
// model_identifier, sound_source_identifier, world_point3d,
// local_projectile_group_identifier, model_animation_identifier) or "text"
// (a character parameter: one string, stored with one zero added); values in
// stored units: integers, tags as four characters ("none" for -1), fixed as
// a decimal multiple of 1/65536, points as [x, y], [x, y, z] or [x0, y0, x1,
// y1] in world units, bytes as 0 to 255. A field name beginning with '#' or
// '!' (handler state) is refused.
//
// References must resolve: an action identifier names an action of the list
// (-1 stands for none), a unit, object, model, sound source, local
// projectile group or model animation identifier names a marker of the
// matching type, identifier 0 numbered as the game numbers them (1000 on,
// per type, in marker order).
//
// The block is laid as the game stores it: the records, big-endian, then
// each action's parameters back to back (blocks at most 1200 bytes, the area
// below 98304). Decoding gives back the same list for a block that such a
// list builds again byte for byte (tagtool_decode_map_actions checks).
#include "tagtool_map_actions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "map_actions.h"
#include "markers.h"
#include "tagtool_bytes.h"

namespace {

using json = nlohmann::json;

// Returns false so that a caller can set the text and give up in one statement.
bool fail(std::string &error, const std::string &text)
{
	error = text;
	return false;
}

// A name's place is its bit number, for the encoder's shift and the decoder's loop alike:
// deleted_on_deactivation is bit 4, the value 16.
const char *const flag_names[] = {"initially_active", "activates_only_once", "no_initial_delay", "only_initial_delay", "deleted_on_deactivation"};
// A name's place is the stored mode, so "never" is 3. The decoder checks a mode against
// NUMBER_OF_MAP_ACTION_DEACTIVATION_MODES before it indexes this list, so the list must not be
// shorter than that number.
const char *const mode_names[] = {"trigger", "execution", "successful_execution", "never", "failed_execution"};

// The marker type a parameter type's identifiers name, or NONE for none.
int16_t marker_type_of_parameter(int16_t type, int16_t *second)
{
	*second = NONE;
	switch (type)
	{
	case _parameter_monster_identifier: return _marker_monster;
	case _parameter_object_identifier: *second = _marker_projectile; return _marker_scenery;
	case _parameter_model_identifier: return _marker_model;
	case _parameter_sound_source_identifier: return _marker_sound_source;
	case _parameter_local_projectile_group_identifier: return _marker_local_projectile_group;
	case _parameter_model_animation_identifier: return _marker_model_animation;
	default: return NONE;
	}
}

// The range test relies on the tag types standing next to each other in the enumeration; a type
// added between its ends would be read as a tag.
bool is_tag_type(int16_t type)
{
	return type == _parameter_field_name || (type >= _parameter_projectile_group_tag && type <= _parameter_projectile_tag);
}

// The highest byte is the first character, the reverse of what parse_tag_value builds: 0x6d6f7665
// gives "move".
std::string tag_text(uint32_t code)
{
	std::string text(4, ' ');
	for (int index = 0; index < 4; ++index) text[size_t(index)] = char(code >> (24 - 8 * index));
	return text;
}

// The word "none" has four characters as well, so none_allowed decides how it is read: as NONE_TAG
// where it is set, as an ordinary code spelled n, o, n, e where it is not. The decoder makes the
// same distinction for field-name values.
bool parse_tag_value(const json &value, bool none_allowed, uint32_t *result)
{
	if (none_allowed && ((value.is_string() && value.get<std::string>() == "none") || (value.is_number_integer() && value.get<int64_t>() == -1)))
		return (*result = NONE_TAG, true);
	if (!value.is_string() || value.get<std::string>().size() != 4) return false;
	const std::string text = value.get<std::string>();
	*result = make_tag(text[0], text[1], text[2], text[3]);
	return true;
}

// The number is stored in result even when it is out of range, so a caller may use it only after a
// true return.
bool integer_in(const json &value, int64_t minimum, int64_t maximum, int64_t *result)
{
	if (!value.is_number_integer()) return false;
	*result = value.get<int64_t>();
	return *result >= minimum && *result <= maximum;
}

// "text" and the plain name of the character type give the same type, so the caller has to look at
// the name again to know which form the values take.
int16_t type_of_name(const std::string &name)
{
	if (name == "text") return _parameter_character;
	for (int16_t type = 0; type < NUMBER_OF_MAP_ACTION_PARAMETER_TYPES; ++type)
	{
		if (name == get_parameter_definition(type)->name) return type;
	}
	return NONE;
}

// The identifiers the markers give, by marker type (identifier 0 numbered from 1000 per type).
std::map<int16_t, std::set<int32_t>> marker_identifiers(const std::vector<marker_data> &markers)
{
	std::map<int16_t, std::set<int32_t>> result;
	std::map<int16_t, int32_t> next;
	for (const marker_data &marker : markers)
	{
		int32_t identifier = marker.identifier;
		// Only markers with identifier 0 advance the count of their type. Three markers of one
		// type with identifiers 0, 5 and 0 give 1000, 5 and 1001.
		if (identifier == 0)
		{
			auto found = next.find(marker.type);
			identifier = found == next.end() ? FIRST_MARKER_IDENTIFIER : found->second;
			next[marker.type] = identifier + 1;
		}
		result[marker.type].insert(identifier);
	}
	return result;
}

// One parameter between its JSON form and its place in the block. count is in elements, not bytes:
// one world_point2d is a count of 1 and 8 bytes of elements.
struct encoded_parameter
{
	int16_t type;
	uint32_t field_name;
	int32_t count;
	std::vector<uint8_t> elements; // big-endian
};

// Turns the items of source from index first on into big-endian elements, one element an item
// except for text. type must be one that has a definition, as those from type_of_name do. A list
// with no items after the type gives a count of 0, unless it is text, which needs its string.
bool encode_values(const json &source, size_t first, int16_t type, bool text, encoded_parameter &out, std::string &error)
{
	const parameter_definition *definition = get_parameter_definition(type);
	if (text)
	{
		if (source.size() != first + 1 || !source[first].is_string()) return fail(error, "a \"text\" parameter holds one string");
		const std::string value = source[first].get<std::string>();
		// The count includes the closing zero, so "march" is stored as six elements.
		out.elements.assign(value.begin(), value.end());
		out.elements.push_back(0);
		out.count = int32_t(out.elements.size());
		return true;
	}
	for (size_t i = first; i < source.size(); ++i)
	{
		const json &value = source[i];
		int64_t number = 0;
		uint32_t code = 0;
		switch (type)
		{
		case _parameter_flag:
		case _parameter_character:
			if (!integer_in(value, 0, 255, &number)) return fail(error, "bytes are 0 to 255");
			tagtool_put8(out.elements, uint8_t(number));
			break;
		case _parameter_world_point2d:
		case _parameter_world_rectangle2d:
		case _parameter_world_point3d:
		{
			const size_t components = size_t(definition->size / 4);
			if (!value.is_array() || value.size() != components) return fail(error, "a point is a list of " + std::to_string(components) + " integers");
			for (const json &component : value)
			{
				if (!integer_in(component, INT32_MIN, INT32_MAX, &number)) return fail(error, "point components are 32-bit integers");
				tagtool_put32(out.elements, uint32_t(int32_t(number)));
			}
			break;
		}
		case _parameter_fixed:
		{
			if (!value.is_number()) return fail(error, "a fixed value is a number");
			// Scaling by 65536 changes only the exponent of the double, so the test for a whole
			// number is exact: 1.5 gives 98304 and passes, 0.1 gives about 6553.6 and is refused.
			// The range is tested before the cast, which is undefined for a value that does not
			// fit.
			const double scaled = value.get<double>() * 65536.0;
			if (!std::isfinite(scaled) || scaled != std::floor(scaled) || scaled < INT32_MIN || scaled > INT32_MAX)
				return fail(error, "a fixed value is a multiple of 1/65536 in 16.16");
			tagtool_put32(out.elements, uint32_t(int32_t(scaled)));
			break;
		}
		default:
			if (is_tag_type(type))
			{
				if (!parse_tag_value(value, type != _parameter_field_name, &code)) return fail(error, "tags are four characters or \"none\"");
				tagtool_put32(out.elements, code);
			}
			else if (definition->size == 2)
			{
				// An angle may be written signed or unsigned: -1 and 65535 store the same word,
				// and decoding gives 65535.
				if (!integer_in(value, type == _parameter_angle ? INT16_MIN : INT16_MIN, type == _parameter_angle ? UINT16_MAX : INT16_MAX, &number))
					return fail(error, "16-bit values are -32768 to 32767 (angles to 65535)");
				tagtool_put16(out.elements, uint16_t(number));
			}
			else
			{
				if (!integer_in(value, INT32_MIN, INT32_MAX, &number)) return fail(error, "values are 32-bit integers");
				tagtool_put32(out.elements, uint32_t(int32_t(number)));
			}
		}
	}
	out.count = int32_t(source.size() - first);
	return true;
}

// Reads the identifiers back from the encoded bytes, two bytes each, so it has to run after
// encode_values. Types that name neither an action nor a marker pass at once.
bool check_references(const encoded_parameter &parameter, const std::set<int32_t> &actions,
	const std::map<int16_t, std::set<int32_t>> &markers, std::string &error)
{
	int16_t second;
	const int16_t marker_type = marker_type_of_parameter(parameter.type, &second);
	if (parameter.type != _parameter_action_identifier && marker_type == NONE) return true;
	for (size_t offset = 0; offset + 2 <= parameter.elements.size(); offset += 2)
	{
		const int16_t identifier = int16_t(load_be16(parameter.elements.data() + offset));
		if (parameter.type == _parameter_action_identifier)
		{
			// The value -1 is let through only here; a marker identifier of -1 is looked up like
			// any other.
			if (identifier != NONE && !actions.count(identifier)) return fail(error, "names no action " + std::to_string(identifier));
			continue;
		}
		auto has = [&markers, identifier](int16_t type) {
			auto found = markers.find(type);
			return found != markers.end() && found->second.count(identifier);
		};
		if (!has(marker_type) && (second == NONE || !has(second)))
			return fail(error, "names no " + std::string(marker_type_to_group_name(marker_type)) + " marker " + std::to_string(identifier));
	}
	return true;
}

} // namespace

// Builds the block in two passes over the list: the first collects the identifiers, the second
// encodes each action into a record and appends its parameters to a separate area. The offsets
// count from the area's own start, so the two parts can simply be joined at the end. block and
// count are written only when everything has passed.
bool tagtool_encode_map_actions(const json &list, const std::vector<marker_data> &markers, std::vector<uint8_t> &block, int32_t *count,
	std::string &error)
{
	if (!list.is_array()) return fail(error, "\"map_actions\" is a list of actions");
	if (list.size() > MAXIMUM_MAP_ACTIONS_PER_MAP) return fail(error, "\"map_actions\" holds at most 1024 actions");
	// Every identifier has to be known before any parameter is checked, so that an action can name
	// one that stands later in the list.
	std::set<int32_t> identifiers;
	for (const json &action : list)
	{
		int64_t id;
		if (!action.is_object() || !action.contains("id") || !integer_in(action["id"], 1, INT16_MAX, &id))
			return fail(error, "every map action needs an \"id\" from 1 to 32767");
		if (!identifiers.insert(int32_t(id)).second) return fail(error, "map action " + std::to_string(id) + " is given twice");
	}
	const auto marker_ids = marker_identifiers(markers);

	std::vector<uint8_t> records, area;
	for (const json &action : list)
	{
		const int64_t id = action["id"].get<int64_t>();
		const std::string where = "map action " + std::to_string(id) + ": ";
		uint32_t action_tag = NONE_TAG, flags = 0;
		if (action.contains("tag") && !parse_tag_value(action["tag"], true, &action_tag)) return fail(error, where + "\"tag\" is four characters or \"none\"");
		if (action.contains("flags"))
		{
			const json &source = action["flags"];
			int64_t number;
			if (integer_in(source, 0, UINT32_MAX, &number))
			{
				if (uint32_t(number) & ~uint32_t(MAP_ACTION_STORED_FLAGS_MASK)) return fail(error, where + "flags 5 to 8 are the game's own (run time)");
				flags = uint32_t(number);
			}
			else if (source.is_array())
			{
				for (const json &name : source)
				{
					const auto found = std::find_if(std::begin(flag_names), std::end(flag_names),
						[&name](const char *flag) { return name.is_string() && name.get<std::string>() == flag; });
					if (found == std::end(flag_names)) return fail(error, where + "unknown flag " + name.dump());
					// The found name's place is the bit, so activates_only_once and
					// no_initial_delay together give 2 + 4 = 6; a name given twice changes
					// nothing.
					flags |= 1u << (found - std::begin(flag_names));
				}
			}
			else return fail(error, where + "\"flags\" is a list of flag names or an integer");
		}
		int64_t mode = 0, lower = 0, delta = 0, indent = 0;
		if (action.contains("mode"))
		{
			const json &source = action["mode"];
			const auto found = std::find_if(std::begin(mode_names), std::end(mode_names),
				[&source](const char *name) { return source.is_string() && source.get<std::string>() == name; });
			if (found != std::end(mode_names)) mode = found - std::begin(mode_names);
			else if (!integer_in(source, 0, NUMBER_OF_MAP_ACTION_DEACTIVATION_MODES - 1, &mode)) return fail(error, where + "\"mode\" is 0 to 4 or its name");
		}
		if (action.contains("delay"))
		{
			const json &source = action["delay"];
			if (!source.is_array() || source.size() != 2 || !integer_in(source[0], INT32_MIN, INT32_MAX, &lower) ||
				!integer_in(source[1], INT32_MIN, INT32_MAX, &delta))
				return fail(error, where + "\"delay\" is [lower bound, delta] in ticks");
		}
		if (action.contains("indent") && !integer_in(action["indent"], 0, 5, &indent)) return fail(error, where + "\"indent\" is 0 to 5");

		std::vector<uint8_t> parameters;
		int32_t parameter_count = 0;
		if (action.contains("parameters"))
		{
			const json &list_source = action["parameters"];
			if (!list_source.is_array()) return fail(error, where + "\"parameters\" is a list");
			for (const json &source : list_source)
			{
				uint32_t field_name;
				if (!source.is_array() || source.size() < 2 || !parse_tag_value(source[0], false, &field_name) || !source[1].is_string())
					return fail(error, where + "a parameter is [field name, type, values...]");
				const char first = char(field_name >> 24);
				if (first == '#' || first == '!') return fail(error, where + "field names beginning with '#' or '!' hold handler state");
				const std::string type_name = source[1].get<std::string>();
				const int16_t type = type_of_name(type_name);
				if (type == NONE) return fail(error, where + "unknown parameter type '" + type_name + "'");
				encoded_parameter parameter{type, field_name, 0, {}};
				if (!encode_values(source, 2, type, type_name == "text", parameter, error) ||
					!check_references(parameter, identifiers, marker_ids, error))
					return fail(error, where + "'" + tag_text(field_name) + "': " + error);
				// A parameter is an eight-byte header of type, count and field name, then its
				// elements, then zeros up to PARAMETER_ALIGNMENT. The count leaves the zeros out.
				// As every action's parameters end aligned, those of the next action start aligned
				// in the area too.
				tagtool_put16(parameters, uint16_t(type));
				tagtool_put16(parameters, uint16_t(parameter.count));
				tagtool_put32(parameters, field_name);
				parameters.insert(parameters.end(), parameter.elements.begin(), parameter.elements.end());
				while (parameters.size() % PARAMETER_ALIGNMENT) parameters.push_back(0);
				++parameter_count;
				// This limit also keeps the 16-bit fields exact: an element takes at least one
				// byte, so no accepted parameter counts more than 1200, and with eight bytes of
				// header each an action has at most 150 parameters.
				if (parameters.size() > MAXIMUM_MAP_ACTION_PARAMETERS_SIZE)
					return fail(error, where + "its parameters take more than 1200 bytes");
			}
		}
		// The record starts as zeros, so bytes that no store below reaches are the same every
		// time, which the decoder's byte comparison needs.
		uint8_t record[MAP_ACTION_SIZE] = {};
		store_be16(record + 0, uint16_t(id));
		store_be16(record + 2, uint16_t(mode));
		store_be32(record + 4, action_tag);
		store_be32(record + 8, flags);
		store_be32(record + 12, uint32_t(int32_t(lower)));
		store_be32(record + 16, uint32_t(int32_t(delta)));
		store_be16(record + 20, uint16_t(parameter_count));
		store_be16(record + 22, uint16_t(parameters.size()));
		// The offset has to be taken before the parameters are appended, while the area's size is
		// still their start. An action with no parameters stores the current end and a size of 0.
		store_be32(record + 24, uint32_t(area.size()));
		store_be16(record + 28, uint16_t(indent));
		records.insert(records.end(), record, record + MAP_ACTION_SIZE);
		area.insert(area.end(), parameters.begin(), parameters.end());
		if (area.size() >= PARAMETER_BUFFER_SIZE) return fail(error, "the map actions' parameters take 98304 bytes or more");
	}
	block = records;
	block.insert(block.end(), area.begin(), area.end());
	*count = int32_t(list.size());
	return true;
}

// Reads the records and their parameters into a list, checking bounds as it goes, then encodes
// that list again and accepts it only if the bytes match. The rebuild also refuses what the loops
// let pass: repeated identifiers, gaps or overlaps between the actions' parameters, non-zero
// padding and unresolved references. After a failure list may hold a partial result.
bool tagtool_decode_map_actions(const uint8_t *block, size_t size, int32_t count, const std::vector<marker_data> &markers, json &list,
	std::string &error)
{
	// A negative count is tested first because the cast to size_t would make it huge. Once this
	// test is passed, every record lies inside the block.
	if (count < 0 || size < size_t(count) * MAP_ACTION_SIZE) return fail(error, "the block is shorter than its records");
	const uint8_t *area = block + size_t(count) * MAP_ACTION_SIZE;
	const size_t area_size = size - size_t(count) * MAP_ACTION_SIZE;
	list = json::array();
	for (int32_t n = 0; n < count; ++n)
	{
		const uint8_t *record = block + size_t(n) * MAP_ACTION_SIZE;
		json action = json::object();
		action["id"] = int16_t(load_be16(record));
		const uint32_t action_tag = load_be32(record + 4);
		action["tag"] = action_tag == NONE_TAG ? json("none") : json(tag_text(action_tag));
		const uint32_t flags = load_be32(record + 8);
		json names = json::array();
		for (int bit = 0; bit < 5; ++bit)
		{
			if (flags & (1u << bit)) names.push_back(flag_names[bit]);
		}
		if (flags & ~uint32_t(MAP_ACTION_STORED_FLAGS_MASK)) return fail(error, "run-time flags are set");
		// Empty flags, a zero indent and an empty parameter list are left out; the encoder's
		// defaults put back the same bytes.
		if (!names.empty()) action["flags"] = names;
		const int16_t mode = int16_t(load_be16(record + 2));
		if (mode < 0 || mode >= NUMBER_OF_MAP_ACTION_DEACTIVATION_MODES) return fail(error, "a deactivation mode is out of range");
		action["mode"] = mode_names[mode];
		action["delay"] = {int32_t(load_be32(record + 12)), int32_t(load_be32(record + 16))};
		const int16_t indent = int16_t(load_be16(record + 28));
		if (indent) action["indent"] = indent;
		const int16_t parameter_count = int16_t(load_be16(record + 20));
		// Read as signed, so a stored size of 32768 or more turns negative and is refused below;
		// the encoder writes at most 1200.
		const int32_t parameters_size = int16_t(load_be16(record + 22));
		const int32_t offset = int32_t(load_be32(record + 24));
		// The negative tests come first, so the casts and the sum in size_t cannot wrap.
		if (parameter_count < 0 || parameters_size < 0 || offset < 0 || size_t(offset) + size_t(parameters_size) > area_size)
			return fail(error, "a record's block leaves the area");
		json parameters = json::array();
		size_t at = size_t(offset);
		for (int16_t p = 0; p < parameter_count; ++p)
		{
			if (at + MAP_ACTION_PARAMETER_HEADER_SIZE > size_t(offset) + size_t(parameters_size)) return fail(error, "a header leaves its block");
			const int16_t type = int16_t(load_be16(area + at));
			const int16_t element_count = int16_t(load_be16(area + at + 2));
			const uint32_t field_name = load_be32(area + at + 4);
			const parameter_definition *definition = get_parameter_definition(type);
			if (!definition || element_count < 0) return fail(error, "a parameter type or count is out of range");
			const size_t bytes = size_t(element_count) * size_t(definition->size);
			const uint8_t *elements = area + at + MAP_ACTION_PARAMETER_HEADER_SIZE;
			if (at + MAP_ACTION_PARAMETER_HEADER_SIZE + bytes > size_t(offset) + size_t(parameters_size)) return fail(error, "elements leave their block");
			json parameter = {tag_text(field_name)};
			// Characters that are printable text with one zero come back as "text".
			bool text = type == _parameter_character && element_count > 0 && elements[element_count - 1] == 0;
			// The loop stops short of the closing zero. A single zero therefore comes back as the
			// empty text, while a byte outside 32 to 126 before the end makes the values come back
			// as plain numbers.
			for (int16_t e = 0; text && e + 1 < element_count; ++e) text = elements[e] >= 32 && elements[e] < 127;
			if (text)
			{
				parameter.push_back("text");
				parameter.push_back(std::string(reinterpret_cast<const char *>(elements), size_t(element_count - 1)));
			}
			else
			{
				parameter.push_back(definition->name);
				for (int16_t e = 0; e < element_count; ++e)
				{
					const uint8_t *element = elements + size_t(e) * size_t(definition->size);
					// Fixed values and tags are told apart before the general four-byte case,
					// which would give them as integers. Dividing a 32-bit word by 65536 is exact
					// in a double, so encoding restores the same word.
					if (definition->size == 1) parameter.push_back(element[0]);
					else if (type == _parameter_fixed) parameter.push_back(double(int32_t(load_be32(element))) / 65536.0);
					else if (is_tag_type(type))
					{
						const uint32_t code = load_be32(element);
						parameter.push_back(code == NONE_TAG && type != _parameter_field_name ? json("none") : json(tag_text(code)));
					}
					else if (definition->size == 2) parameter.push_back(type == _parameter_angle ? json(load_be16(element)) : json(int16_t(load_be16(element))));
					else if (definition->size == 4) parameter.push_back(int32_t(load_be32(element)));
					else
					{
						json point = json::array();
						for (int16_t c = 0; c < definition->size / 4; ++c) point.push_back(int32_t(load_be32(element + 4 * c)));
						parameter.push_back(point);
					}
				}
			}
			parameters.push_back(parameter);
			// Steps over the header and the elements rounded up, as the encoder pads them; the
			// mask needs an alignment that is a power of two.
			at += MAP_ACTION_PARAMETER_HEADER_SIZE + ((bytes + PARAMETER_ALIGNMENT - 1) & ~size_t(PARAMETER_ALIGNMENT - 1));
		}
		if (!parameters.empty()) action["parameters"] = parameters;
		list.push_back(action);
	}
	// Only a list that lays these very bytes.
	std::vector<uint8_t> rebuilt;
	int32_t rebuilt_count = 0;
	if (!tagtool_encode_map_actions(list, markers, rebuilt, &rebuilt_count, error)) return false;
	// The sizes are compared before memcmp, so it reads no further than the rebuilt bytes reach.
	if (rebuilt_count != count || rebuilt.size() != size || memcmp(rebuilt.data(), block, size) != 0)
		return fail(error, "the block is not laid as the tool lays it");
	return true;
}
