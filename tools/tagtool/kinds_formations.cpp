// The "formations" kind of 'form' tags: the formation definition, one member
// per field, through the game's own codec.
//
//   {"group": "form", "subgroup": "info", "name": "formations",
//    "short_line_unit_separation": 700, ...}
//
// Every field of the record may be given by its name (formations.h), as a
// 16-bit number (angles and `unused` 0 ... 65535, the others -32768 ...
// 32767); a field left out takes the built-in value. The encoder does not
// judge the numbers: the game refuses a definition with a zero row,
// separation or arc when a player sends it.
#include "formations.h"
#include "tagtool_kinds.h"

namespace {

constexpr int FIELD_COUNT = FORMATION_DEFINITION_SIZE / 2;

// Fields held as unsigned 16 bits: the two arcs and `unused`.
bool field_is_unsigned(int field)
{
	return field == 13 || field == 14 || field == FIELD_COUNT - 1;
}

void definition_to_be_words(const formation_definition *definition, uint16_t words[FIELD_COUNT])
{
	uint8_t bytes[FORMATION_DEFINITION_SIZE];
	formation_definition_encode(definition, bytes);
	for (int field = 0; field < FIELD_COUNT - 1; ++field) words[field] = load_be16(bytes + 2 * field);
	words[FIELD_COUNT - 1] = definition->unused; // a number in the source, big-endian in the tag
}

bool formations_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	uint16_t defaults[FIELD_COUNT];
	definition_to_be_words(&default_formation_definition, defaults);
	std::vector<uint8_t> fields;
	for (int field = 0; field < FIELD_COUNT; ++field)
	{
		const bool is_unsigned = field_is_unsigned(field);
		const int64_t built_in = is_unsigned ? int64_t(defaults[field]) : int64_t(int16_t(defaults[field]));
		int64_t value;
		if (!tagtool_get_integer(tag_source, formation_definition_field_names[field], is_unsigned ? 0 : INT16_MIN,
				is_unsigned ? UINT16_MAX : INT16_MAX, built_in, &value, error))
		{
			return false;
		}
		tagtool_put16(fields, uint16_t(value));
	}
	// The record the game will read, written by the game's codec.
	formation_definition definition;
	formation_definition_decode(fields.data(), &definition);
	data.resize(FORMATION_DEFINITION_SIZE);
	formation_definition_encode(&definition, data.data());
	return true;
}

bool formations_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &error)
{
	if (data.size() != FORMATION_DEFINITION_SIZE)
	{
		error = "a formation definition has 40 bytes";
		return false;
	}
	uint16_t defaults[FIELD_COUNT];
	definition_to_be_words(&default_formation_definition, defaults);
	for (int field = 0; field < FIELD_COUNT; ++field)
	{
		const uint16_t word = load_be16(data.data() + 2 * field);
		if (word == defaults[field]) continue;
		const char *name = formation_definition_field_names[field];
		if (field_is_unsigned(field)) tag_source[name] = word;
		else tag_source[name] = int16_t(word);
	}
	return true;
}

const tagtool_kind formation_kinds[] = {
	{"formations", FORMATION_DEFINITION_GROUP_TAG, formations_encode, formations_decode},
};

} // namespace

void tagtool_register_formations_kinds(void)
{
	for (const tagtool_kind &kind : formation_kinds) tagtool_register_kind(&kind);
}
