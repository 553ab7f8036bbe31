// Kinds of the text tags, the preference records and the preload list:
//
//   'text' "string"               {"string": "Long ago..."}
//   'stli' "string list"          {"strings": ["one", "two"], "line_end": "\r"}
//   'ditl' "dialog string list"   {"strings": ["OK", "", "Cancel|rnow"], "line_end": "\r"}
//   'pref' "preferences"          {"record": [fields as in "fields"]}
//   'prel' "preload list"         {"entries": [["unit", "warr"], ...], "bitmaps": [["coll", 3], ...]}
//
// The encoders hold the game's line rules: a plain list cannot keep an empty
// string or a line end inside one (each would be lost or split), a dialog
// list can keep empty strings (its last string is ended by the end of the
// text). The decoders give a kind's form only when it builds the same bytes
// again; other bytes are written raw.
#include "tagtool_kinds.h"

#include "preferences.h"
#include "string_lists.h"

namespace {

// Both list kinds share list_encode and list_decode; these tags select the line rule there as well
// as naming the kinds in the table.
constexpr tag STLI = make_tag("stli");
constexpr tag DITL = make_tag("ditl");

// Tells whether the bytes can be put in a JSON string, which has to be UTF-8. It walks from lead
// byte to lead byte and checks the continuation bytes between them.
bool valid_utf8(const std::vector<uint8_t> &data)
{
	for (size_t i = 0; i < data.size();)
	{
		const uint8_t byte = data[i];
		// The top bits of the lead byte give the length: 0xc3 >> 5 is 6, so two bytes; 0xe2 >> 4
		// is 14, so three; 0xf0 >> 3 is 30, so four. A stray continuation byte such as 0x80 fits
		// no case and gives 0.
		size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
		// A length of 0 must stop here or the loop would never advance. The second test refuses a
		// sequence cut off by the end, which keeps data[i + k] in bounds below.
		if (!length || i + length > data.size()) return false;
		for (size_t k = 1; k < length; ++k)
		{
			if ((data[i + k] & 0xc0) != 0x80) return false;
		}
		i += length;
	}
	return true;
}

bool has_byte(const std::vector<uint8_t> &data, uint8_t value)
{
	for (uint8_t byte : data)
	{
		if (byte == value) return true;
	}
	return false;
}

// ---------------------------------------------------------------- 'text'

bool string_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// contains() has to come first, because reading a missing key of a const JSON object with []
	// is not allowed.
	if (!tag_source.contains("string") || !tag_source["string"].is_string()) return (error = "needs \"string\", a string", false);
	const std::string text = tag_source["string"].get<std::string>();
	if (text.find('\0') != std::string::npos) return (error = "a string ends at its first zero byte", false);
	data.assign(text.begin(), text.end());
	return true;
}

bool string_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	// Refuses what string_encode could not write back: a zero byte, or bytes that JSON text cannot
	// hold.
	if (has_byte(data, 0) || !valid_utf8(data)) return false;
	tag_source["string"] = std::string(data.begin(), data.end());
	return true;
}

// ---------------------------------------------------------------- 'stli' and 'ditl'

bool get_line_end(const nlohmann::json &tag_source, std::string *line_end, std::string &error)
{
	*line_end = "\r";
	// The default was stored before this test, so a source without the member gets "\r".
	if (!tag_source.contains("line_end")) return true;
	if (!tag_source["line_end"].is_string()) return (error = "\"line_end\" must be a string", false);
	*line_end = tag_source["line_end"].get<std::string>();
	if (*line_end != "\r" && *line_end != "\n" && *line_end != "\r\n") return (error = "\"line_end\" is \"\\r\", \"\\n\" or \"\\r\\n\"", false);
	return true;
}

// Joins the strings into one text with the chosen line end and checks that the game's cutting rule
// finds the same number again. data is assigned only at the end, so a refusal leaves it as it was.
bool list_encode(tag group, const nlohmann::json &tag_source, std::vector<uint8_t> &data, std::string &error)
{
	if (!tag_source.contains("strings") || !tag_source["strings"].is_array()) return (error = "needs \"strings\", an array of strings", false);
	std::string line_end;
	if (!get_line_end(tag_source, &line_end, error)) return false;
	// In a dialog list each "\r" and each "\n" ends a string, so the pair would add an empty
	// string after every line.
	if (group == DITL && line_end == "\r\n") return (error = "a dialog list ends each string with one character: \"\\r\" or \"\\n\"", false);
	const nlohmann::json &strings = tag_source["strings"];
	std::string text;
	for (size_t i = 0; i < strings.size(); ++i)
	{
		if (!strings[i].is_string()) return (error = "\"strings\" holds only strings", false);
		const std::string string = strings[i].get<std::string>();
		// The explicit length of 3 puts the zero byte into the search set; without it the literal
		// would end before the zero.
		if (string.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
		{
			return (error = "string #" + std::to_string(i) + " holds a line end or a zero byte" + (group == DITL ? " (write a line break as |r)" : ""), false);
		}
		if (group == STLI && string.empty()) return (error = "string #" + std::to_string(i) + " is empty, and a plain list drops empty strings", false);
		text += string;
		// A dialog list's last string is ended by the end of the text.
		if (group == STLI || i + 1 < strings.size()) text += line_end;
	}
	// An empty array would give the same empty text as a list of one empty string, and the decoder
	// could not tell them apart.
	if (group == DITL && strings.empty()) return (error = "a dialog list holds at least one string", false);

	// The game's own rule must count what was written.
	std::string copy = text;
	// The cut takes a writable pointer, so it works on the copy and the joined text stays
	// untouched for the output. With no array for the starts it serves here only as a count.
	if (string_list_cut(group, copy.data(), int32_t(copy.size()), nullptr) != int32_t(strings.size()))
	{
		return (error = "the strings don't survive the list's line rule", false);
	}
	data.assign(text.begin(), text.end());
	return true;
}

// Splits the text, then tries each line end until list_encode gives back exactly the input bytes.
// If none does, it returns false and leaves tag_source alone.
bool list_decode(tag group, const std::vector<uint8_t> &data, nlohmann::json &tag_source)
{
	if (has_byte(data, 0) || !valid_utf8(data)) return false;
	std::string text(data.begin(), data.end());
	// The first call only counts, so that the array for the second call can be sized; the extra
	// element keeps it from being empty when there are no strings.
	std::vector<int32_t> starts(size_t(string_list_cut(group, text.data(), int32_t(text.size()), nullptr)) + 1);
	const int32_t count = string_list_cut(group, text.data(), int32_t(text.size()), starts.data());
	nlohmann::json strings = nlohmann::json::array();
	// Each string is read up to a zero byte. The input held none, so the zeros met here come from
	// the cut or from the end of text.
	for (int32_t i = 0; i < count; ++i) strings.push_back(std::string(text.data() + starts[size_t(i)]));
	// Each candidate uses one line end throughout, so a text that mixes them, such as
	// "one\rtwo\n", matches none and is refused.
	for (const char *line_end : {"\r", "\n", "\r\n"})
	{
		nlohmann::json candidate = {{"strings", strings}, {"line_end", line_end}};
		std::vector<uint8_t> encoded;
		std::string error;
		// A dialog list is decoded from its source form: "|r" stays written.
		if (group == DITL)
		{
			// Starts again from data, because text has already been through the cut and may no
			// longer hold the source form.
			std::string source(data.begin(), data.end());
			nlohmann::json lines = nlohmann::json::array();
			size_t start = 0;
			// The loop runs one step past the last byte to collect the final string, which has no
			// line end. "OK\rCancel" gives "OK" at i = 2 and "Cancel" at i = 9; "OK\r" gives "OK"
			// and an empty string.
			for (size_t i = 0; i <= source.size(); ++i)
			{
				if (i == source.size() || source[i] == '\r' || source[i] == '\n')
				{
					lines.push_back(source.substr(start, i - start));
					start = i + 1;
				}
			}
			candidate["strings"] = lines;
		}
		if (list_encode(group, candidate, encoded, error) && encoded == data)
		{
			tag_source["strings"] = candidate["strings"];
			// "\r" is left out because get_line_end assumes it when the member is absent.
			if (std::string(line_end) != "\r") tag_source["line_end"] = line_end;
			return true;
		}
	}
	return false;
}

// A kind's procedures are not told their group, so this wrapper and the three below supply it to
// the shared list code.
bool string_list_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	return list_encode(STLI, tag_source, data, error);
}

bool string_list_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	return list_decode(STLI, data, tag_source);
}

bool dialog_string_list_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	return list_encode(DITL, tag_source, data, error);
}

bool dialog_string_list_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	return list_decode(DITL, data, tag_source);
}

// ---------------------------------------------------------------- 'pref'

// A record of a known area at its current version must have the area's size.
bool preferences_encode(const nlohmann::json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	if (!tag_source.contains("record") || !tag_source["record"].is_array()) return (error = "needs \"record\", a list of fields", false);
	// The bytes are built by the "raw" kind, with the "record" list passed as its "fields". That
	// kind must therefore be registered before a preferences source is encoded.
	const tagtool_kind *raw = tagtool_find_kind_by_name("raw");
	if (!raw || !raw->encode(nlohmann::json{{"fields", tag_source["record"]}}, context, data, error)) return false;
	const std::string name = tag_source.contains("name") && tag_source["name"].is_string() ? tag_source["name"].get<std::string>() : "";
	const preferences_area_row *area = find_preferences_area_row(name.c_str());
	int64_t version;
	if (!tagtool_get_integer(tag_source, "version", INT16_MIN, INT16_MAX, 1, &version, error)) return false;
	// The size is checked only for a known area at its current version. An unknown name, or
	// another version of a known area, passes with any size.
	if (area && version == area->version_number && int64_t(data.size()) != area->size)
	{
		return (error = "the " + name + " record of version " + std::to_string(version) + " holds " + std::to_string(area->size)
			+ " bytes, not " + std::to_string(data.size()), false);
	}
	return true;
}

// Keeps the whole record as a single hex field, whatever its layout, so no input is refused.
bool preferences_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	tag_source["record"] = nlohmann::json::array({nlohmann::json::array({"hex", tagtool_hex_text(data)})});
	return true;
}

// ---------------------------------------------------------------- 'prel'

bool preload_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	// Writes a 32-byte header, then 8 bytes per entry, then 8 bytes per bitmap. The stored offsets
	// count from the start of data and the puts append, so data has to be empty on entry.
	if (!tag_source.contains("entries") || !tag_source["entries"].is_array()) return (error = "needs \"entries\", a list of [group, subgroup]", false);
	const nlohmann::json &entries = tag_source["entries"];
	const nlohmann::json bitmaps = tag_source.contains("bitmaps") ? tag_source["bitmaps"] : nlohmann::json::array();
	if (!bitmaps.is_array()) return (error = "\"bitmaps\" is a list of [collection, bitmap index]", false);
	// These two limits keep the counts, offsets and sizes below far inside 32 bits: at most 65536
	// bytes of entries and 524288 of bitmaps.
	if (entries.size() > MAXIMUM_PRELOADED_TAGS_PER_MAP) return (error = "more than 8192 entries", false);
	if (bitmaps.size() > 65536) return (error = "too many bitmaps", false);

	const uint32_t count = uint32_t(entries.size());
	const uint32_t bitmap_count = uint32_t(bitmaps.size());
	// The header is two groups of count, offset, byte size and zero. Two entries and one bitmap
	// give 2, 32, 16, 0 and 1, 48, 8, 0, and a tag of 56 bytes.
	tagtool_put32(data, count);
	tagtool_put32(data, 32);
	tagtool_put32(data, count * 8);
	tagtool_put32(data, 0);
	tagtool_put32(data, bitmap_count);
	tagtool_put32(data, 32 + count * 8);
	tagtool_put32(data, bitmap_count * 8);
	tagtool_put32(data, 0);
	for (const nlohmann::json &entry : entries)
	{
		tag group, subgroup;
		if (!entry.is_array() || entry.size() != 2 || !tagtool_parse_tag(entry[0], &group) || !tagtool_parse_tag(entry[1], &subgroup))
		{
			return (error = "entry " + entry.dump() + " is not [group, subgroup]", false);
		}
		tagtool_put32(data, group);
		tagtool_put32(data, subgroup);
	}
	for (const nlohmann::json &bitmap : bitmaps)
	{
		tag collection;
		// The integer reader takes a named member of an object, so the bare index is wrapped in
		// one. A malformed pair gets a null here and is refused by the test below.
		nlohmann::json holder = {{"index", bitmap.is_array() && bitmap.size() == 2 ? bitmap[1] : nlohmann::json()}};
		int64_t index;
		// The shape tests run before bitmap[0] is read. The closing is_number() keeps the default
		// of 0 from standing in for an index that is not a number.
		if (!bitmap.is_array() || bitmap.size() != 2 || !tagtool_parse_tag(bitmap[0], &collection)
			|| !tagtool_get_integer(holder, "index", 0, INT16_MAX, 0, &index, error) || !holder["index"].is_number())
		{
			return (error = "bitmap " + bitmap.dump() + " is not [collection, bitmap index]", false);
		}
		tagtool_put32(data, collection);
		tagtool_put16(data, uint16_t(index));
		// Pads the 4-byte tag and 2-byte index to the 8 bytes the header's sizes count on.
		tagtool_put16(data, 0);
	}
	return true;
}

bool preload_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	// Must precede the header reads, which reach up to byte 19.
	if (data.size() < 32) return false;
	const uint32_t count = load_be32(data.data());
	const uint32_t bitmap_count = load_be32(data.data() + 16);
	if (count > MAXIMUM_PRELOADED_TAGS_PER_MAP || bitmap_count > 65536) return false;
	// The size has to match exactly: two entries and one bitmap need 32 + 16 + 8 = 56 bytes. This
	// also keeps the reads in both loops in bounds.
	if (data.size() != 32 + size_t(count) * 8 + size_t(bitmap_count) * 8) return false;
	nlohmann::json entries = nlohmann::json::array();
	for (uint32_t i = 0; i < count; ++i)
	{
		const uint8_t *entry = data.data() + 32 + i * 8;
		entries.push_back({tagtool_tag_text(load_be32(entry)), tagtool_tag_text(load_be32(entry + 4))});
	}
	nlohmann::json bitmaps = nlohmann::json::array();
	for (uint32_t i = 0; i < bitmap_count; ++i)
	{
		const uint8_t *bitmap = data.data() + 32 + size_t(count) * 8 + i * 8;
		bitmaps.push_back({tagtool_tag_text(load_be32(bitmap)), load_be16(bitmap + 4)});
	}
	nlohmann::json candidate = {{"entries", entries}};
	if (bitmap_count) candidate["bitmaps"] = bitmaps;
	std::vector<uint8_t> encoded;
	std::string error;
	// The header's offsets and sizes and each bitmap's padding were not read above; comparing the
	// rebuilt bytes catches any that differ from what the encoder writes. The encoder ignores its
	// context, so an empty one will do.
	if (!preload_encode(candidate, tagtool_kind_context{}, encoded, error) || encoded != data) return false;
	tag_source["entries"] = entries;
	if (bitmap_count) tag_source["bitmaps"] = bitmaps;
	return true;
}

const tagtool_kind string_kinds[] = {
	{"string", make_tag("text"), string_encode, string_decode},
	{"string list", STLI, string_list_encode, string_list_decode},
	{"dialog string list", DITL, dialog_string_list_encode, dialog_string_list_decode},
	{"preferences", PREFERENCES_GROUP_TAG, preferences_encode, preferences_decode},
	{"preload list", make_tag("prel"), preload_encode, preload_decode},
};

} // namespace

// Makes these kinds findable by name, and has to run before one of them is looked up.
void tagtool_register_strings_kinds(void)
{
	for (const tagtool_kind &kind : string_kinds) tagtool_register_kind(&kind);
}
