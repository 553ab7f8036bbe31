// Dialog kinds: 'bina' (a dialog's bounds and its controls, each with its
// type, item number, bounds, flags by name and text) and 'inte' (the
// interface's collection and fonts, by tag). The encoder refuses what the
// game's reader refuses (edges outside -16384 to 16383 or past their
// opposite edge, texts holding a zero byte), so every built dialog loads.
#include <cstring>

#include "tagtool_flags.h"
#include "tagtool_kinds.h"

namespace {

using namespace tagtool_flags;

constexpr tag BINA = make_tag("bina");
constexpr tag INTE = make_tag("inte");

enum
{
	// A header is version, control count and four edges: 2 + 2 + 8 = 12 bytes. A control is a
	// 4-byte tag, six 16-bit values and four edges: 4 + 12 + 8 = 24.
	DIALOG_HEADER_BYTES = 12,
	CONTROL_RECORD_BYTES = 24,
	LOWEST_EDGE = -16384,
	HIGHEST_EDGE = 16383,
	INTERFACE_RECORD_BYTES = 256,
	INTERFACE_FONT_TAGS = 8
};

// Declared ahead of its definition because the decoders pass their own table entry to the rebuild
// check, while the table itself needs the decoders' addresses.
extern const tagtool_kind dialog_kinds[];

const flag_name control_flag_names[] = {
	{"is_disabled", 1},
	{"invisible", 2},
	{"checked", 4},
	{"dirty", 8},
	{"requires_idle_time", 16},
	{"requires_visible_click_time", 32},
	{"background_dirty", 64},
	{"has_no_delay", 128},
	{"animates_despite_no_delay", 256},
	{"has_hardcoded_modifications", 512},
};

// Edges come in the order top, left, bottom, right. On failure some of them may already be
// written, so callers use the array only after a true result.
bool read_bounds(const json &object, const char *key, int16_t edges[4], std::string &error)
{
	auto member = object.find(key);
	if (member == object.end() || !member->is_array() || member->size() != 4)
		return (error = std::string("\"") + key + "\" must be [top, left, bottom, right]", false);
	for (size_t i = 0; i < 4; ++i)
	{
		if (!(*member)[i].is_number_integer()) return (error = std::string("\"") + key + "\" holds a non-integer", false);
		int64_t v = (*member)[i].get<int64_t>();
		// The range is tested on the 64-bit value, before the cast: 65537 would otherwise narrow
		// to 1 and pass.
		if (v < LOWEST_EDGE || v > HIGHEST_EDGE)
			return (error = std::string("\"") + key + "\": edges lie in " + std::to_string(LOWEST_EDGE) + ".." + std::to_string(HIGHEST_EDGE), false);
		edges[i] = int16_t(v);
	}
	// Equal edges pass, so a rectangle of no width or height is accepted.
	if (edges[0] > edges[2] || edges[1] > edges[3]) return (error = std::string("\"") + key + "\": an edge lies past its opposite", false);
	return true;
}

void put_bounds(std::vector<uint8_t> &data, const int16_t edges[4])
{
	for (int i = 0; i < 4; ++i) tagtool_put16(data, uint16_t(edges[i]));
}

// Does no bounds check; callers first make sure that offset + 2 lies within the data.
int16_t get16(const std::vector<uint8_t> &data, size_t offset)
{
	return int16_t(load_be16(data.data() + offset));
}

// Writes the header, then the fixed-size records, then all the texts. Output is appended as
// controls are read, so a false result can leave a partial dialog in data.
bool dialog_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int16_t version, bounds[4];
	if (!tagtool_member_int16(source, "dialog_version", 1, &version, error)) return false;
	if (!read_bounds(source, "bounds", bounds, error)) return false;
	auto controls = source.find("controls");
	if (controls == source.end() || !controls->is_array()) return (error = "\"controls\" must be a list", false);
	// The count is stored in 16 bits and dialog_decode reads it as signed, so 32768 would come
	// back as -32768.
	if (controls->size() > 32767) return (error = "too many controls", false);
	tagtool_put16(data, uint16_t(version));
	tagtool_put16(data, uint16_t(controls->size()));
	put_bounds(data, bounds);
	// Texts are gathered apart because they follow the last record. They carry no offsets: the nth
	// string belongs to the nth control.
	std::string texts;
	for (const json &control : *controls)
	{
		tag type;
		int16_t id, state, padding, edges[4];
		uint32_t flags;
		if (!control.is_object()) return (error = "each control is an object", false);
		if (!tagtool_member_tag(control, "type", true, &type, error)) return false;
		if (!tagtool_member_int16(control, "id", 0, &id, error) || !tagtool_member_int16(control, "state", 0, &state, error) ||
			!tagtool_member_int16(control, "padding", 0, &padding, error))
			return false;
		if (!read_bounds(control, "bounds", edges, error)) return false;
		if (!member_flags(control, "flags", control_flag_names, &flags, error)) return false;
		// The names yield a 32-bit mask, but the record has only 16 bits for it.
		if (flags > 0xFFFF) return (error = "\"flags\" must fit 16 bits", false);
		int16_t bitmap_ids[2] = {0, 0};
		if (auto ids = control.find("bitmap_ids"); ids != control.end())
		{
			if (!ids->is_array() || ids->size() != 2) return (error = "\"bitmap_ids\" must be two integers", false);
			// The array elements are wrapped in an object so that they go through the same member
			// reader as the other 16-bit fields.
			json holder = {{"a", (*ids)[0]}, {"b", (*ids)[1]}};
			if (!tagtool_member_int16(holder, "a", 0, &bitmap_ids[0], error) || !tagtool_member_int16(holder, "b", 0, &bitmap_ids[1], error))
				return false;
		}
		std::string text;
		if (auto t = control.find("text"); t != control.end())
		{
			if (!t->is_string()) return (error = "\"text\" must be a string", false);
			text = t->get<std::string>();
			// An embedded zero would end this text early and shift every later text onto the wrong
			// control.
			if (memchr(text.data(), 0, text.size())) return (error = "\"text\" holds a zero byte", false);
		}
		tagtool_put32(data, type);
		tagtool_put16(data, uint16_t(padding));
		tagtool_put16(data, uint16_t(id));
		tagtool_put16(data, uint16_t(bitmap_ids[0]));
		tagtool_put16(data, uint16_t(bitmap_ids[1]));
		tagtool_put16(data, uint16_t(flags));
		tagtool_put16(data, uint16_t(state));
		put_bounds(data, edges);
		// A control without text still adds its terminator, which keeps strings and controls in
		// step.
		texts.append(text).push_back(0);
	}
	data.insert(data.end(), texts.begin(), texts.end());
	return true;
}

json bounds_json(const std::vector<uint8_t> &data, size_t offset)
{
	return json::array({get16(data, offset), get16(data, offset + 2), get16(data, offset + 4), get16(data, offset + 6)});
}

bool dialog_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	if (data.size() < DIALOG_HEADER_BYTES) return false;
	int16_t version = get16(data, 0), count = get16(data, 2);
	// The sign is tested before the cast to size_t. With two controls the records end at 12 + 2 *
	// 24 = 60, which is also where the texts start.
	if (count < 0 || DIALOG_HEADER_BYTES + size_t(count) * CONTROL_RECORD_BYTES > data.size()) return false;
	// Work goes on in a copy, so source stays untouched if a later check fails.
	json result = source;
	// Members equal to the encoder's default are left out, here and for the optional control
	// fields below.
	if (version != 1) result["dialog_version"] = version;
	result["bounds"] = bounds_json(data, 4);
	json controls = json::array();
	size_t text = DIALOG_HEADER_BYTES + size_t(count) * CONTROL_RECORD_BYTES;
	for (int16_t i = 0; i < count; ++i)
	{
		size_t p = DIALOG_HEADER_BYTES + size_t(i) * CONTROL_RECORD_BYTES;
		// Fails when the texts run out before the controls do, or when the last one lacks its
		// terminator.
		const void *zero = text < data.size() ? memchr(data.data() + text, 0, data.size() - text) : nullptr;
		if (!zero) return false;
		size_t end = size_t(static_cast<const uint8_t *>(zero) - data.data());
		json control = {{"type", tagtool_tag_text(load_be32(data.data() + p))}, {"id", get16(data, p + 6)}};
		control["bounds"] = bounds_json(data, p + 16);
		uint16_t flags = uint16_t(get16(data, p + 12));
		if (flags) control["flags"] = flags_json(flags, control_flag_names);
		if (get16(data, p + 8) || get16(data, p + 10)) control["bitmap_ids"] = json::array({get16(data, p + 8), get16(data, p + 10)});
		if (get16(data, p + 14)) control["state"] = get16(data, p + 14);
		if (get16(data, p + 4)) control["padding"] = get16(data, p + 4);
		control["text"] = std::string(data.begin() + long(text), data.begin() + long(end));
		text = end + 1;
		controls.push_back(control);
	}
	result["controls"] = controls;
	// The steps above ignore bytes after the last text and accept edges of any value; such data is
	// turned down here, by comparing a rebuilt dialog with the input.
	if (!tagtool_rebuilds_identically(dialog_kinds[0], result, data)) return false;
	source = result;
	return true;
}

bool interface_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	tag collection;
	if (!tagtool_member_tag(source, "collection", false, &collection, error)) return false;
	auto fonts = source.find("fonts");
	// A missing list is allowed, and a short one is filled up: three fonts leave five slots at
	// NONE_TAG.
	if (fonts != source.end() && (!fonts->is_array() || fonts->size() > INTERFACE_FONT_TAGS))
		return (error = "\"fonts\" must be a list of at most 8 tags", false);
	tagtool_put32(data, collection);
	for (size_t i = 0; i < INTERFACE_FONT_TAGS; ++i)
	{
		tag font = NONE_TAG;
		if (fonts != source.end() && i < fonts->size())
		{
			json holder = {{"font", (*fonts)[i]}};
			if (!tagtool_member_tag(holder, "font", false, &font, error)) return false;
		}
		tagtool_put32(data, font);
	}
	// Collection and fonts take 4 + 8 * 4 = 36 bytes; the other 220 are zeros. This relies on data
	// being empty on entry.
	data.resize(INTERFACE_RECORD_BYTES, 0);
	return true;
}

bool interface_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	if (data.size() != INTERFACE_RECORD_BYTES) return false;
	json result = source;
	result["collection"] = tagtool_tag_json(load_be32(data.data()));
	json fonts = json::array();
	for (size_t i = 0; i < INTERFACE_FONT_TAGS; ++i) fonts.push_back(tagtool_tag_json(load_be32(data.data() + 4 + 4 * i)));
	result["fonts"] = fonts;
	// Bytes 36 to 255 are not read above, so a nonzero one shows up only in this comparison.
	if (!tagtool_rebuilds_identically(dialog_kinds[1], result, data)) return false;
	source = result;
	return true;
}

// The order matters: the decoders refer to dialog as entry 0 and interface as entry 1.
const tagtool_kind dialog_kinds[] = {
	{"dialog", BINA, dialog_encode, dialog_decode},
	{"interface", INTE, interface_encode, interface_decode},
};

} // namespace

void tagtool_register_dialogs_kinds(void)
{
	// Registration takes pointers into the table, which has static storage, so they stay valid for
	// the whole run.
	for (const tagtool_kind &kind : dialog_kinds) tagtool_register_kind(&kind);
}
