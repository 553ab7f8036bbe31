// Kinds of fonts, the interface's text rules, detail maps and detail textures:
//
//   'font' "font"         {"font_file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
//                          "pixel_size": 12, "first": 32, "last": 126, "leading": 1,
//                          "style_fonts": {"italic": "f12i", "bold": "f12b"}}
//                         rasterized with FreeType; each style font is a 'font' tag of its own
//                         (made the same way from the bold or oblique file)
//   "bitmap_text"         {"language": 0, "truncation": "...", "illegal_truncation": " ",
//                          "can_end_words": " -", "cannot_end_words": "", "cannot_begin_words": "",
//                          "country_code": 1}
//                         the 'in#1' string list ('stli', named with "kind"); code points up to 255
//                         are written as single bytes, so "\u0082\u00a0" is one double-byte
//                         character
//   'dtex' "detail texture" {"image": "rock.png"}: the PNG as 24-bit pixels, quiltr1-coded
//   'dmap' "detail map"   {"width": 64, "height": 64,
//                          "entries": [{"index": 1, "dtex": "rock", "pixels_per_cell": 7,
//                                       "name": "rock", "color": [120, 110, 90]}],
//                          "vertex_layers": [[1, 4096]], "triangle_layers": [[0, 8192]]}
//                         layers as [value, count] runs covering width x height vertices and
//                         2 x width x height triangles; give the tag "version": 2
//
// A string list cannot hold an empty line, so an empty 'in#1' entry is
// written as the byte 127, which no displayed text holds. None of these
// kinds decodes: `tagtool source` gives their bytes raw.
#include <png.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "detail_maps.h"
#include "font_rasterizer.h"
#include "quiltr1.h"
#include "tagtool_kinds.h"

namespace {

// ---------------------------------------------------------------- 'font'

bool font_encode(const nlohmann::json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	font_rasterizer_options options;
	if (!tag_source.contains("font_file") || !tag_source["font_file"].is_string()) return (error = "needs \"font_file\", a path", false);
	std::filesystem::path path = tag_source["font_file"].get<std::string>();
	if (path.is_relative()) path = context.source_directory / path;
	tagtool_note_input_file(path);
	options.font_file = path.string();
	int64_t value;
	if (!tagtool_get_integer(tag_source, "pixel_size", 1, 255, 12, &value, error)) return false;
	options.pixel_size = int32_t(value);
	if (!tagtool_get_integer(tag_source, "first", 0, 255, 32, &value, error)) return false;
	options.first_code = int32_t(value);
	if (!tagtool_get_integer(tag_source, "last", 0, 255, 126, &value, error)) return false;
	options.last_code = int32_t(value);
	// Minus one is both the lower limit and the default, so a source without "leading" hands the
	// rasterizer -1, which stays distinct from a given 0.
	if (!tagtool_get_integer(tag_source, "leading", -1, 255, -1, &value, error)) return false;
	options.leading = int32_t(value);
	if (tag_source.contains("style_fonts"))
	{
		const nlohmann::json &styles = tag_source["style_fonts"];
		if (!styles.is_object()) return (error = "\"style_fonts\" must be an object", false);
		// A name's place here is its index in style_font_tags, so "bold" fills slot 1; reordering
		// the names would put a font under another style.
		const char *const names[4] = {"italic", "bold", "condensed", "underlined"};
		for (auto it = styles.begin(); it != styles.end(); ++it)
		{
			int style = -1;
			for (int i = 0; i < 4; ++i)
				if (it.key() == names[i]) style = i;
			if (style < 0) return (error = "unknown style '" + it.key() + "'", false);
			if (!tagtool_parse_tag(it.value(), &options.style_font_tags[style])) return (error = "style '" + it.key() + "' needs a four-character code", false);
		}
	}
	return font_rasterize(options, data, error);
}

// ---------------------------------------------------------------- 'in#1'

bool bitmap_text_entry(const nlohmann::json &tag_source, const char *key, const char *default_value, std::vector<uint8_t> &data,
	std::string &error)
{
	std::string text = default_value;
	if (tag_source.contains(key))
	{
		const nlohmann::json &value = tag_source[key];
		// An integer becomes its decimal digits, so 1 and "1" give the same line. A key that is
		// present replaces the default wholly, even with an empty string.
		if (value.is_number_integer()) text = std::to_string(value.get<int64_t>());
		else if (value.is_string()) text = value.get<std::string>();
		else return (error = std::string("\"") + key + "\" must be a string or a number", false);
	}
	// UTF-8 to bytes: code points up to 255 only.
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i < text.size();)
	{
		const uint8_t byte = uint8_t(text[i]);
		if (byte < 0x80)
		{
			bytes.push_back(byte);
			++i;
		}
		else if ((byte & 0xe0) == 0xc0 && i + 1 < text.size() && (uint8_t(text[i + 1]) & 0xc0) == 0x80 && byte <= 0xc3)
		{
			// A lead byte of at most 0xc3 keeps the result within a byte: for U+00A0, stored as c2
			// a0, 0x02 shifted by 6 is 0x80, and with the low six bits 0x20 it makes 0xa0.
			bytes.push_back(uint8_t(((byte & 0x1f) << 6) | (uint8_t(text[i + 1]) & 0x3f)));
			i += 2;
		}
		else
		{
			return (error = std::string("\"") + key + "\" holds a character above 255", false);
		}
	}
	// A carriage return ends each entry, so one inside the text would split it and shift the
	// entries after it. The test runs on the converted bytes, the ones that are stored.
	for (uint8_t byte : bytes)
	{
		if (byte == 0 || byte == '\r' || byte == '\n') return (error = std::string("\"") + key + "\" holds a zero or a line end", false);
	}
	if (bytes.empty()) bytes.push_back(127);
	data.insert(data.end(), bytes.begin(), bytes.end());
	data.push_back('\r');
	return true;
}

// Writes seven lines in a fixed order, the language first, each ended by a carriage return. No key
// names are stored, so a line's position alone tells what it is. With every key left out the
// result is 17 bytes: 0, three dots, a space, a space and a hyphen, two lines of byte 127, and 0,
// plus the seven line ends.
bool bitmap_text_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int64_t language;
	if (!tagtool_get_integer(tag_source, "language", 0, 5, 0, &language, error)) return false;
	data.clear();
	const std::string language_text = std::to_string(language);
	data.insert(data.end(), language_text.begin(), language_text.end());
	data.push_back('\r');
	return bitmap_text_entry(tag_source, "truncation", "...", data, error)
		&& bitmap_text_entry(tag_source, "illegal_truncation", " ", data, error)
		&& bitmap_text_entry(tag_source, "can_end_words", " -", data, error)
		&& bitmap_text_entry(tag_source, "cannot_end_words", "", data, error)
		&& bitmap_text_entry(tag_source, "cannot_begin_words", "", data, error)
		&& bitmap_text_entry(tag_source, "country_code", "0", data, error);
}

// ---------------------------------------------------------------- 'dtex'

// The PNG as rows of 8-bit red, green, blue.
bool read_png_rgb(const std::filesystem::path &path, std::vector<uint8_t> &pixels, uint32_t *width, uint32_t *height, std::string &error)
{
	tagtool_note_input_file(path);
	std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.string().c_str(), "rb"), fclose);
	if (!file) return (error = "can't read '" + path.string() + "'", false);
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	// This call reads the header only, which gives the size to judge before the pixels are
	// decoded. When it fails, libpng has already released its own state, so there is nothing to
	// free.
	if (!png_image_begin_read_from_stdio(&image, file.get()))
	{
		// Built with a stream: joining the texts with + trips a false
		// -Wrestrict in optimised builds of this compiler.
		std::ostringstream text;
		text << "'" << path.string() << "' is not a PNG: " << image.message;
		error = text.str();
		return false;
	}
	// Set after the header is read, since that call stores the file's own format here, and before
	// PNG_IMAGE_SIZE, which counts from it: three bytes a pixel make 64 x 64 pixels 12288 bytes.
	image.format = PNG_FORMAT_RGB;
	// The sides are checked before the buffer is sized, so a huge image costs no allocation. An
	// early return from here on has to call png_image_free, because the state is otherwise
	// released by png_image_finish_read.
	if (image.width < 1 || image.height < 1 || image.width > QUILTR1_MAXIMUM_DIMENSION || image.height > QUILTR1_MAXIMUM_DIMENSION)
	{
		png_image_free(&image);
		return (error = "a detail texture is 1 to 4095 pixels on each side", false);
	}
	pixels.resize(PNG_IMAGE_SIZE(image));
	// A row stride of 0 packs the rows with no padding, top row first, which lets the encoder work
	// from the width and height alone. With no background given, transparent pixels are blended
	// onto what the buffer holds, zeros for the empty vector the caller passes.
	if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
	{
		error = "can't decode '" + path.string() + "': " + image.message;
		png_image_free(&image);
		return false;
	}
	*width = image.width;
	*height = image.height;
	return true;
}

// Lays a 20-byte header and then the coded stream: width at 0, height at 4, two zero words at 8
// and 12, the stream's length at 16, the stream itself from 20.
bool detail_texture_encode(const nlohmann::json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data,
	std::string &error)
{
	if (!tag_source.contains("image") || !tag_source["image"].is_string()) return (error = "needs \"image\", a PNG file", false);
	std::vector<uint8_t> pixels;
	uint32_t width, height;
	if (!read_png_rgb(context.source_directory / tag_source["image"].get<std::string>(), pixels, &width, &height, error)) return false;
	uint8_t *stream = nullptr;
	int32_t length = 0;
	// The encoder allocates the stream and leaves it to the caller, so it must be released with
	// dispose_pointer once its bytes are copied. data is cleared only after the coding has worked.
	if (!quiltr1_encode(pixels.data(), int32_t(width), int32_t(height), &stream, &length)) return (error = "can't encode the image", false);
	data.clear();
	tagtool_put32(data, width);
	tagtool_put32(data, height);
	tagtool_put32(data, 0);
	tagtool_put32(data, 0);
	uint8_t length_bytes[4];
	quiltr1_store_le32(length_bytes, uint32_t(length)); // the one little-endian field of the game's files
	data.insert(data.end(), length_bytes, length_bytes + 4);
	data.insert(data.end(), stream, stream + length);
	dispose_pointer(stream);
	return true;
}

// ---------------------------------------------------------------- 'dmap'

bool put_layer_runs(const nlohmann::json &tag_source, const char *key, uint64_t count, std::vector<uint8_t> &runs, std::string &error)
{
	if (!tag_source.contains(key) || !tag_source[key].is_array()) return (error = std::string("needs \"") + key + "\", a list of [value, count]", false);
	uint64_t total = 0;
	for (const nlohmann::json &run : tag_source[key])
	{
		if (!run.is_array() || run.size() != 2 || !run[0].is_number_unsigned() || !run[1].is_number_unsigned() || run[0].get<uint64_t>() > 127
			|| run[1].get<uint64_t>() < 1)
		{
			return (error = std::string("each of \"") + key + "\" is [value 0-127, count of at least 1]", false);
		}
		// A pair holds a value and a count less one, so it covers at most 256 places and longer
		// runs are split: a count of 600 becomes 256, 256 and 88, stored as 255, 255 and 87.
		uint64_t left = run[1].get<uint64_t>();
		total += left;
		// A run that takes the total past count ends the loop before its pairs are written, and
		// the comparison below then refuses the list.
		if (total > count) break;
		while (left > 0)
		{
			const uint64_t run_length = left < 256 ? left : 256;
			runs.push_back(uint8_t(run[0].get<uint64_t>()));
			runs.push_back(uint8_t(run_length - 1));
			left -= run_length;
		}
	}
	if (total != count) return (error = std::string("\"") + key + "\" covers " + std::to_string(total) + " of " + std::to_string(count), false);
	return true;
}

bool detail_map_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int64_t width, height;
	if (!tagtool_get_integer(tag_source, "width", 1, 4096, 0, &width, error) || !tagtool_get_integer(tag_source, "height", 1, 4096, 0, &height, error))
		return false;
	std::vector<uint8_t> entries(DETAIL_MAP_ENTRIES_SIZE, 0);
	// An entry takes 64 bytes and starts with its dtex code. These four bytes begin as ff, so an
	// index the list leaves out carries no texture's code, and its other 60 bytes stay zero.
	for (int i = 0; i < 128; ++i) entries[size_t(i) * 64] = entries[size_t(i) * 64 + 1] = entries[size_t(i) * 64 + 2] = entries[size_t(i) * 64 + 3] = 0xff;
	if (tag_source.contains("entries"))
	{
		if (!tag_source["entries"].is_array()) return (error = "\"entries\" must be a list", false);
		for (const nlohmann::json &entry : tag_source["entries"])
		{
			int64_t index, pixels_per_cell;
			tag dtex;
			// The default of -1 lies outside the allowed range, so a missing "index" is caught by
			// the test for a negative one. The contains test must come before entry["dtex"], which
			// needs the key to exist.
			if (!entry.is_object() || !tagtool_get_integer(entry, "index", 0, 127, -1, &index, error) || index < 0
				|| !entry.contains("dtex") || !tagtool_parse_tag(entry["dtex"], &dtex)
				|| !tagtool_get_integer(entry, "pixels_per_cell", 1, 256, 8, &pixels_per_cell, error))
			{
				return (error = "each entry needs \"index\" (0-127), \"dtex\" (a code) and may give \"pixels_per_cell\" (1-256)" +
						(error.empty() ? std::string() : ": " + error), false);
			}
			// Within the 64 bytes the code is at 0, pixels per cell at 4, the colour at 5 to 7,
			// zeros up to 32, and the name from 32.
			std::vector<uint8_t> bytes;
			tagtool_put32(bytes, dtex);
			// Stored less one so that 256 fits a byte: the default 8 is stored as 7, and 256 as
			// 255.
			tagtool_put8(bytes, uint8_t(pixels_per_cell - 1));
			for (int c = 0; c < 3; ++c)
			{
				const bool has = entry.contains("color") && entry["color"].is_array() && entry["color"].size() == 3 && entry["color"][size_t(c)].is_number_unsigned();
				tagtool_put8(bytes, has ? uint8_t(entry["color"][size_t(c)].get<uint64_t>()) : 0);
			}
			bytes.resize(32, 0);
			if (!tagtool_put_text(bytes, entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "", 32))
				return (error = "an entry's name has at most 31 characters", false);
			// When an index is given twice, the later entry overwrites the earlier one.
			std::copy(bytes.begin(), bytes.end(), entries.begin() + ptrdiff_t(index) * 64);
		}
	}
	std::vector<uint8_t> v_runs, t_runs;
	const uint64_t cells = uint64_t(width) * uint64_t(height);
	if (!put_layer_runs(tag_source, "vertex_layers", cells, v_runs, error) || !put_layer_runs(tag_source, "triangle_layers", cells * 2, t_runs, error))
		return false;

	const uint32_t entries_offset = 256;
	// The offsets come from the sizes before anything is copied, so the inserts below must keep
	// this order: entries, vertex runs, triangle runs. A vertex layer of one run of 4096 takes 16
	// pairs, which puts the triangle runs 32 bytes after v_offset.
	const uint32_t v_offset = entries_offset + uint32_t(entries.size());
	const uint32_t t_offset = v_offset + uint32_t(v_runs.size());
	data.clear();
	tagtool_put32(data, uint32_t(width));
	tagtool_put32(data, uint32_t(height));
	tagtool_put32(data, v_offset);
	tagtool_put32(data, 0);
	tagtool_put32(data, t_offset);
	tagtool_put32(data, 0);
	tagtool_put32(data, entries_offset);
	tagtool_put32(data, 0);
	data.resize(256, 0);
	data.insert(data.end(), entries.begin(), entries.end());
	data.insert(data.end(), v_runs.begin(), v_runs.end());
	data.insert(data.end(), t_runs.begin(), t_runs.end());
	return true;
}

const tagtool_kind font_kinds[] = {
	{"font", make_tag("font"), font_encode, nullptr},
	{"bitmap_text", NONE_TAG, bitmap_text_encode, nullptr},
	{"detail texture", make_tag("dtex"), detail_texture_encode, nullptr},
	{"detail map", make_tag("dmap"), detail_map_encode, nullptr},
};

} // namespace

// The loop takes each kind by reference, so the address handed over is that of the table's own
// entry, which lasts as long as the program, not of a copy that ends with the loop step.
void tagtool_register_fonts_kinds(void)
{
	for (const tagtool_kind &kind : font_kinds) tagtool_register_kind(&kind);
}
