// tagtool_records: encoding and decoding of described records (tagtool_records.h).
#include "tagtool_records.h"

#include <algorithm>
#include <cstring>

namespace tagtool_records {

using json = nlohmann::json;

namespace {

// The stride between array elements. A record field carries width 0 (see RECORDS), so its size has
// to come from the nested description; using `width` there would put every element at the same
// address.
uint16_t element_size(const field &f)
{
	return f.type == _field_record ? f.record->size : f.width;
}

// Choices count as signed, so a stored 16-bit 0xffff reads as -1 and not 65535; tags and flags
// stay unsigned.
bool is_signed(const field &f)
{
	return f.type == _field_int8 || f.type == _field_int16 || f.type == _field_int32 || f.type == _field_choice;
}

// Reads one element in native byte order, so a big-endian record must be swapped first. The memcpy
// calls keep it valid for a field at an unaligned offset.
int64_t load_element(const uint8_t *p, const field &f)
{
	uint32_t raw = 0;
	if (f.width == 1) raw = p[0];
	else if (f.width == 2) { uint16_t v; memcpy(&v, p, 2); raw = v; }
	else memcpy(&raw, p, 4);
	if (!is_signed(f)) return int64_t(raw);
	if (f.width == 1) return int8_t(raw);
	if (f.width == 2) return int16_t(raw);
	return int32_t(raw);
}

// Keeps only the low `width` bytes of `value`; plain numbers have passed parse_integer's range
// check before they get here.
void store_element(uint8_t *p, const field &f, int64_t value)
{
	if (f.width == 1) p[0] = uint8_t(value);
	else if (f.width == 2) { uint16_t v = uint16_t(value); memcpy(p, &v, 2); }
	else { uint32_t v = uint32_t(value); memcpy(p, &v, 4); }
}

void value_range(const field &f, int64_t *minimum, int64_t *maximum)
{
	// Width 1 gives -128..127 signed or 0..255 unsigned. The shifts are done in 64 bits because
	// width 4 unsigned needs 1 << 32.
	const int bits = f.width * 8;
	if (is_signed(f)) *minimum = -(int64_t(1) << (bits - 1)), *maximum = (int64_t(1) << (bits - 1)) - 1;
	else *minimum = 0, *maximum = (int64_t(1) << bits) - 1;
}

bool parse_integer(const json &value, int64_t minimum, int64_t maximum, int64_t *result)
{
	if (!value.is_number_integer()) return false;
	// Unsigned values are compared as uint64_t first, since one above INT64_MAX would turn
	// negative in an int64_t and could slip under `maximum`. `minimum` needs no test here: callers
	// pass zero or less.
	if (value.is_number_unsigned())
	{
		uint64_t number = value.get<uint64_t>();
		if (number > uint64_t(maximum)) return false;
		*result = int64_t(number);
		return true;
	}
	int64_t number = value.get<int64_t>();
	if (number < minimum || number > maximum) return false;
	*result = number;
	return true;
}


// One element (not a record) from JSON.
bool encode_element(const json &value, const field &f, uint8_t *p, std::string &error)
{
	int64_t minimum, maximum, number;
	value_range(f, &minimum, &maximum);
	// A tag is tried as null, then as a four-character code, then as a plain number, which is the
	// form element_source falls back to for codes that have no usable text.
	if (f.type == _field_tag)
	{
		tag code;
		if (value.is_null()) number = NONE_TAG;
		else if (tagtool_parse_tag(value, &code)) number = code;
		else if (!parse_integer(value, 0, UINT32_MAX, &number)) return (error = "is a four-character code, null or a number", false);
		store_element(p, f, number);
		return true;
	}
	// A name's position in the table is its bit number, so naming entries 0 and 2 stores 5. The
	// list replaces the whole word: default flags it leaves out are cleared, and an empty list
	// stores 0.
	if (f.type == _field_flags && value.is_array())
	{
		uint32_t bits = 0;
		for (const json &name : value)
		{
			uint16_t bit = 0;
			while (bit < f.name_count && !(name.is_string() && name.get<std::string>() == f.names[bit])) ++bit;
			if (bit == f.name_count) return (error = "has no flag " + name.dump(), false);
			bits |= uint32_t(1) << bit;
		}
		store_element(p, f, bits);
		return true;
	}
	if (f.type == _field_choice && value.is_string())
	{
		for (uint16_t choice = 0; choice < f.name_count; ++choice)
		{
			if (value.get<std::string>() == f.names[choice])
			{
				store_element(p, f, choice);
				return true;
			}
		}
		return (error = "has no choice " + value.dump(), false);
	}
	// Numbers for flags and choices are held only to the field's width, not to the name table, so
	// values without a name can still be written.
	if (!parse_integer(value, minimum, maximum, &number))
	{
		return (error = "is a number in [" + std::to_string(minimum) + ", " + std::to_string(maximum) + "]"
			+ (f.type == _field_flags ? " or a list of flag names" : f.type == _field_choice ? " or a name" : ""), false);
	}
	store_element(p, f, number);
	return true;
}

bool encode_field_value(const json &value, const field &f, uint8_t *base, std::string &error)
{
	uint8_t *p = base + f.offset;
	const uint16_t size = element_size(f);
	auto element = [&](const json &item, uint16_t index) {
		std::string inner;
		bool ok = f.type == _field_record ? encode_record(item, *f.record, p + size_t(index) * size, false, inner)
										  : encode_element(item, f, p + size_t(index) * size, inner);
		// Each level puts its field name, and the index for arrays, before the inner message, so a
		// nested failure reads as a path such as "outer" #2 "inner" followed by the reason.
		if (!ok) error = "\"" + std::string(f.name) + "\"" + (f.count > 1 ? " #" + std::to_string(index) : "") + " " + inner;
		return ok;
	};
	if (f.count == 1) return element(value, 0);
	// Only the named entries are written; the other elements keep what the record already held.
	if (value.is_object() && f.element_names)
	{
		for (auto item = value.begin(); item != value.end(); ++item)
		{
			uint16_t index = 0;
			while (index < f.element_name_count && item.key() != f.element_names[index]) ++index;
			if (index == f.element_name_count) return (error = "\"" + std::string(f.name) + "\" has no entry \"" + item.key() + "\"", false);
			if (!element(item.value(), index)) return false;
		}
		return true;
	}
	// A list may be shorter than the array, and the elements after its end stay as they were.
	if (!value.is_array() || value.size() > f.count)
	{
		return (error = "\"" + std::string(f.name) + "\" is a list of at most " + std::to_string(f.count) + " entries"
			+ (f.element_names ? " or an object of named entries" : ""), false);
	}
	for (uint16_t index = 0; index < value.size(); ++index)
	{
		if (!element(value[index], index)) return false;
	}
	return true;
}

bool is_header_member(const std::string &key)
{
	static const char *const header_members[] = {"group", "subgroup", "name", "version", "user_data", "foundation_file",
		"printed_name", "kind"};
	for (const char *member : header_members)
	{
		if (key == member) return true;
	}
	return false;
}

} // namespace

// Applies the members of `object` to the native record.
bool encode_record(const json &object, const record_description &description, uint8_t *record, bool skip_header,
	std::string &error)
{
	if (!object.is_object()) return (error = "is an object of fields", false);
	for (auto member = object.begin(); member != object.end(); ++member)
	{
		// Skipped before the field lookup, so a top-level field sharing a header member's name
		// could not be set from a source. Nested records are encoded without the skip.
		if (skip_header && is_header_member(member.key())) continue;
		const field *found = nullptr;
		for (size_t index = 0; index < description.field_count && !found; ++index)
		{
			if (member.key() == description.fields[index].name) found = &description.fields[index];
		}
		if (!found) return (error = "has no field \"" + member.key() + "\"", false);
		// Earlier members are already written when a later one fails, so the record is not to be
		// used after a false return.
		if (!encode_field_value(member.value(), *found, record, error)) return false;
	}
	return true;
}

namespace {

json element_source(const field &f, const uint8_t *p)
{
	const int64_t value = load_element(p, f);
	if (f.type == _field_tag)
	{
		const tag code = tag(value);
		if (code == NONE_TAG) return nullptr;
		tag parsed;
		const std::string text = tagtool_tag_text(code);
		bool printable = true;
		for (char c : text) printable = printable && c >= 0x20 && c < 0x7f;
		// Text is used only if it parses back to the same code; otherwise the number is written.
		if (printable && tagtool_parse_tag(text, &parsed) && parsed == code) return text;
		return value;
	}
	if (f.type == _field_flags)
	{
		json names = json::array();
		for (uint16_t bit = 0; bit < f.width * 8; ++bit)
		{
			if (!(uint64_t(value) & (uint64_t(1) << bit))) continue;
			// One set bit without a name turns the whole word into a number: with three names, 9
			// (bits 0 and 3) is written as 9, not as a partial list.
			if (bit >= f.name_count) return value;
			names.push_back(f.names[bit]);
		}
		return names;
	}
	if (f.type == _field_choice && value >= 0 && value < f.name_count) return f.names[value];
	return value;
}

json element_json(const field &f, const uint8_t *p, const uint8_t *d)
{
	return f.type == _field_record ? decode_record(*f.record, p, d) : element_source(f, p);
}

} // namespace

// The fields of `record` that differ from `defaults`.
json decode_record(const record_description &description, const uint8_t *record, const uint8_t *defaults)
{
	json object = json::object();
	for (size_t index = 0; index < description.field_count; ++index)
	{
		const field &f = description.fields[index];
		const uint16_t size = element_size(f);
		const uint8_t *p = record + f.offset, *d = defaults + f.offset;
		// An unchanged field is left out, which is sound only because encoding starts from the
		// same default record.
		if (memcmp(p, d, size_t(size) * f.count) == 0) continue;
		if (f.count == 1)
		{
			object[f.name] = element_json(f, p, d);
			continue;
		}
		bool named = f.element_names != nullptr;
		uint16_t used = 0;
		for (uint16_t e = 0; e < f.count; ++e)
		{
			if (memcmp(p + size_t(e) * size, d + size_t(e) * size, size) == 0) continue;
			// One past the last differing element: if only element 1 of 4 differs, the list holds
			// elements 0 and 1, the first just to keep the position. A differing element with no
			// name forces the list form.
			used = uint16_t(e + 1);
			if (e >= f.element_name_count) named = false;
		}
		json value = named ? json::object() : json::array();
		for (uint16_t e = 0; e < used; ++e)
		{
			const bool same = memcmp(p + size_t(e) * size, d + size_t(e) * size, size) == 0;
			if (named && same) continue;
			if (named) value[f.element_names[e]] = element_json(f, p + size_t(e) * size, d + size_t(e) * size);
			else value.push_back(element_json(f, p + size_t(e) * size, d + size_t(e) * size));
		}
		object[f.name] = value;
	}
	return object;
}


namespace {

// Every byte of a record belongs to exactly one field, or a decoded source
// would not build the same bytes again.
bool covers(const record_description &description, std::vector<uint8_t> &coverage, size_t base)
{
	for (size_t index = 0; index < description.field_count; ++index)
	{
		const field &f = description.fields[index];
		for (uint16_t e = 0; e < f.count; ++e)
		{
			const size_t start = base + f.offset + size_t(e) * element_size(f);
			if (f.type == _field_record)
			{
				if (!covers(*f.record, coverage, start)) return false;
				continue;
			}
			for (size_t b = start; b < start + f.width; ++b)
			{
				// Fails on a byte outside the record or one that an earlier field has already
				// claimed.
				if (b >= coverage.size() || coverage[b]++) return false;
			}
		}
	}
	return true;
}

} // namespace

bool description_covers_record(const record_description &description)
{
	// Bytes still at 0 are gaps: fields at 0..3 and 6..7 of an 8-byte record leave 4 and 5
	// unclaimed, and decoding would miss a difference there.
	std::vector<uint8_t> coverage(description.size, 0);
	return covers(description, coverage, 0) && std::find(coverage.begin(), coverage.end(), 0) == coverage.end();
}

bool encode_record_kind(const record_kind &kind, const json &tag_source, std::vector<uint8_t> &data, std::string &error)
{
	const uint8_t *defaults = static_cast<const uint8_t *>(kind.default_record());
	// Members are applied to a native copy of the default and the swap comes last; `data` is
	// assigned only on success.
	std::vector<uint8_t> record(defaults, defaults + kind.description->size);
	if (!encode_record(tag_source, *kind.description, record.data(), true, error)) return false;
	kind.swap(record.data());
	data = record;
	return true;
}

bool decode_record_kind(const record_kind &kind, const std::vector<uint8_t> &data, json &tag_source)
{
	// Checked first, because the swap and the field offsets assume a full record.
	if (data.size() != kind.description->size) return false;
	std::vector<uint8_t> record = data;
	kind.swap(record.data());
	const json fields = decode_record(*kind.description, record.data(), static_cast<const uint8_t *>(kind.default_record()));
	for (auto member = fields.begin(); member != fields.end(); ++member) tag_source[member.key()] = member.value();
	return true;
}

} // namespace tagtool_records
