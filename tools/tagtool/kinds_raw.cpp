// The raw kind: a tag's bytes given directly, as UTF-8 text, a file beside
// the source, hex digits, or a list of typed big-endian fields. It serves
// every group that has no kind of its own, and is the model for new kinds.
#include "tagtool_kinds.h"

namespace {

// ["int8"|"uint8"|"int16"|"uint16"|"int32"|"uint32", number], ["tag", "abcd"],
// ["string", size, "text"] (zero-padded), ["cstring", "text"] (zero added),
// ["hex", "00ff"], ["zero", count].
bool encode_field(const nlohmann::json &field, std::vector<uint8_t> &data, std::string &error)
{
	// The short-circuit order matters here: field[0] is only looked at once the value is known to
	// be a non-empty array.
	if (!field.is_array() || field.empty() || !field[0].is_string())
	{
		error = "each field is an array beginning with its type";
		return false;
	}
	const std::string type = field[0].get<std::string>();
	struct integer_type
	{
		const char *name;
		// 64 bits wide so that one pair of bounds can hold both INT32_MIN and UINT32_MAX.
		int64_t minimum, maximum;
		int size;
	};
	static const integer_type integer_types[] = {
		{"int8", INT8_MIN, INT8_MAX, 1}, {"uint8", 0, UINT8_MAX, 1},
		{"int16", INT16_MIN, INT16_MAX, 2}, {"uint16", 0, UINT16_MAX, 2},
		{"int32", INT32_MIN, INT32_MAX, 4}, {"uint32", 0, UINT32_MAX, 4},
	};
	for (const integer_type &integer : integer_types)
	{
		if (type != integer.name) continue;
		// tagtool_get_integer reads a named member of an object, so the array's second element is
		// wrapped in one. With a wrong element count the wrapper holds null, and field[1] is never
		// indexed.
		nlohmann::json holder = {{"value", field.size() == 2 ? field[1] : nlohmann::json()}};
		int64_t value;
		if (field.size() != 2 || !tagtool_get_integer(holder, "value", integer.minimum, integer.maximum, 0, &value, error))
		{
			error = "field " + field.dump() + ": " + (error.empty() ? "needs one integer" : error);
			return false;
		}
		// The range check has passed, so the cast only reinterprets the sign: ["int16", -2]
		// becomes 0xFFFE and is stored as ff fe.
		if (integer.size == 1) tagtool_put8(data, uint8_t(value));
		else if (integer.size == 2) tagtool_put16(data, uint16_t(value));
		else tagtool_put32(data, uint32_t(value));
		return true;
	}
	if (type == "tag")
	{
		tag value;
		if (field.size() != 2 || !tagtool_parse_tag(field[1], &value))
		{
			error = "field " + field.dump() + ": needs a four-character code";
			return false;
		}
		tagtool_put32(data, value);
		return true;
	}
	// From here on the shape is tested together with the type name, so a known type with wrong
	// operands, such as a negative size, falls through to the error at the end.
	if (type == "string" && field.size() == 3 && field[1].is_number_unsigned() && field[2].is_string())
	{
		// The size counts the terminating zero: "abc" needs at least 4.
		if (!tagtool_put_text(data, field[2].get<std::string>(), field[1].get<size_t>()))
		{
			error = "field " + field.dump() + ": the text does not fit with its zero";
			return false;
		}
		return true;
	}
	if (type == "cstring" && field.size() == 2 && field[1].is_string())
	{
		const std::string text = field[1].get<std::string>();
		// The size passed always has room for the text and its zero, so length cannot be the cause
		// of a refusal.
		return tagtool_put_text(data, text, text.size() + 1) || (error = "field " + field.dump() + ": holds a zero byte", false);
	}
	if (type == "hex" && field.size() == 2 && field[1].is_string())
	{
		return tagtool_parse_hex(field[1].get<std::string>(), data, error);
	}
	// The count is compared as 64 bits before it is narrowed to size_t. The limit, 1073741824
	// bytes, applies to each field, not to the whole tag.
	if (type == "zero" && field.size() == 2 && field[1].is_number_unsigned() && field[1].get<uint64_t>() <= (1u << 30))
	{
		data.insert(data.end(), field[1].get<size_t>(), 0);
		return true;
	}
	error = "unknown or malformed field " + field.dump();
	return false;
}

bool raw_encode(const nlohmann::json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	// A member counts as given even when its value is null; it then fails the type check of its
	// own branch.
	int given = int(tag_source.contains("text")) + int(tag_source.contains("file")) + int(tag_source.contains("hex"))
		+ int(tag_source.contains("fields"));
	if (given != 1)
	{
		error = "give exactly one of \"text\", \"file\", \"hex\" and \"fields\"";
		return false;
	}
	if (tag_source.contains("text"))
	{
		if (!tag_source["text"].is_string()) return (error = "\"text\" must be a string", false);
		const std::string text = tag_source["text"].get<std::string>();
		data.assign(text.begin(), text.end());
		return true;
	}
	if (tag_source.contains("hex"))
	{
		if (!tag_source["hex"].is_string()) return (error = "\"hex\" must be a string", false);
		return tagtool_parse_hex(tag_source["hex"].get<std::string>(), data, error);
	}
	if (tag_source.contains("fields"))
	{
		if (!tag_source["fields"].is_array()) return (error = "\"fields\" must be an array", false);
		for (const nlohmann::json &field : tag_source["fields"])
		{
			// Fields are appended in list order, so when one fails, data still holds the bytes of
			// those before it. An empty list succeeds and adds nothing.
			if (!encode_field(field, data, error)) return false;
		}
		return true;
	}
	// Exactly one member is present and the other three are ruled out, so "file" must exist here.
	if (!tag_source["file"].is_string()) return (error = "\"file\" must be a string", false);
	return tagtool_read_source_file(context.source_directory / tag_source["file"].get<std::string>(), data, error);
}

// Printable ASCII (with tab and line ends) comes back as "text", anything
// else as "hex", so that building the decoded source gives the same bytes.
bool raw_decode(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &)
{
	bool printable = true;
	for (uint8_t byte : data)
	{
		// Bytes from 128 up fail this test, so a tag built from accented UTF-8 text decodes as
		// "hex".
		if (!((byte >= 32 && byte < 127) || byte == '\t' || byte == '\n' || byte == '\r')) printable = false;
	}
	// Empty data also takes the "hex" branch.
	if (printable && !data.empty()) tag_source["text"] = std::string(data.begin(), data.end());
	else tag_source["hex"] = tagtool_hex_text(data);
	return true;
}

const tagtool_kind raw_kinds[] = {
	{"raw", NONE_TAG, raw_encode, raw_decode},
};

} // namespace

void tagtool_register_raw_kinds(void)
{
	// The loop variable is a reference so that the address registered is that of the static
	// table's entry, not of a copy that ends with the iteration.
	for (const tagtool_kind &kind : raw_kinds) tagtool_register_kind(&kind);
}
