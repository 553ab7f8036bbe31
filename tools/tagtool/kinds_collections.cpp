// Kinds of the sprite collections and their references:
//
//   '.256' "collection"            a collection description (below), given in the
//                                  tag object or in a file named by "description"
//   'core' "collection reference"  {"collection": "warr", "permutations": [...], ...}
//
// A collection description:
//
//   "user_flags":  ["monsters", "scenery", ...] or the integer
//   "colors":      [[r, g, b], ...] 8-bit, index 0 first; absent: made from the images
//   "hue_changes": [{"name": "team", "hue0": 38000, "hue1": 49000, "minimum_saturation": 20000,
//                    "median_hue": 43690, "primary": true, "secondary": false,
//                    "colors": [3, 4]}]   (absent: every colour of the table the range takes)
//   "bitmaps":     [{"name": "walk 0", "image": "walk_0.png", "storage": "run_length" | "plain" | "highres" | "shadow",
//                    "transparency": "1bit" | "4bit", "overlay": false}]
//   "sequences":   [{"name": "walking", "views": 8, "mirroring": true, "ticks_per_frame": 4,
//                    "key_frame": 0, "loop_frame": 0, "pixels_to_world": 1.0,
//                    "radius": 6, "height0": 0, "height1": 30, (the bottom and the top)
//                    "frames": [[{"bitmap": "walk 0", "registration": [12, 30], "key": [12, 10],
//                                 "texture": false, "transparent": false,
//                                 "highres": {"bitmap": "walk 0 hi", "registration": [24, 60], "scale": 2}}, ...], ...],
//                    (a frame may also be {"views": [...], "shadow": {"bitmap": "walk shadow",
//                     "registration": [x, y], "light": false}})
//                    "sounds": {"first_frame": "soun", "key_frame": "soun", "last_frame": "soun"} (each optional)}]
//
// Images are PNG files read as RGBA; a pixel with alpha below 128 becomes the
// transparent index 0, any other pixel the nearest colour of indexes 1 and up
// (closest_color_in_color_table, as the game matches colours); with 4-bit
// transparency every pixel with some alpha keeps its colour and a level of
// 0 (opaque) to 15 (clear) beside it, two bytes a pixel. Without a
// colour list the table is the images' own colours when they are at most 255,
// else a median cut of them; colour 0 is black either way. An "overlay"
// bitmap takes its alpha from its colours' brightness in the game. A
// "shadow" bitmap is a frame's shadow or light map laid on the landscape:
// each pixel's alpha is its strength (one pixel a colour-map texel), no
// colours. A "texture" view is drawn as triangles (a plain bitmap, sides
// powers of two); a "transparent" view is drawn see-through.
//
// A "highres" bitmap keeps its image's own colours as a hi-res sprite stream
// (encoding 12): alpha in 5 bits (0 transparent), colours premultiplied by
// it; a pixel whose colour lies in one of the collection's first seven hue
// changes (hue0 <= hue < hue1, saturation above the minimum, as the palette
// takes them) is stored as saturation, value and hue with that change's
// index, so that it takes the player's colours like the palette does. The
// first stored byte of a pixel loses its lowest bit (the format's flag of a
// two-colour pixel). Hi-res bitmaps stay out of the colour table. A view's
// "highres" names the hi-res bitmap shown in its place when hi-res sprites
// are on, its registration point and its "scale" (hi-res pixels to a
// low-res one).
//
// A sequence with mirroring lists only its displayed views per frame; each
// mirrored view gets an instance slot of its own, which the loader fills from
// the view it mirrors. Identical instances of displayed views are shared.
//
// Paths are relative to the folder of the file that names them. Decoding: a
// reference decodes to its JSON form; a collection is always written back raw
// (its images cannot be rebuilt from a source of one file).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include <png.h>

#include "collection_builder.h"
#include "collection_references.h"
#include "shading_tables.h"
#include "tagtool_kinds.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

enum
{
	MAXIMUM_IMAGE_SIZE = 2048
};

// ---------------------------------------------------------------- members

bool get_bool(const json &object, const char *key, bool default_value, bool *value, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end()) return (*value = default_value, true);
	if (!member->is_boolean()) return (error = std::string("\"") + key + "\" must be true or false", false);
	*value = member->get<bool>();
	return true;
}

bool get_string(const json &object, const char *key, std::string *value, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end() || !member->is_string()) return (error = std::string("needs \"") + key + "\", a string", false);
	*value = member->get<std::string>();
	return true;
}

bool get_int16(const json &object, const char *key, int64_t minimum, int64_t maximum, int64_t default_value, int16_t *value, std::string &error)
{
	int64_t number;
	if (!tagtool_get_integer(object, key, minimum, maximum, default_value, &number, error)) return false;
	*value = int16_t(number);
	return true;
}

// A number of pixels (or a plain factor) as 16.16.
bool get_fixed(const json &object, const char *key, double default_value, int32_t *value, std::string &error)
{
	auto member = object.find(key);
	double number = default_value;
	if (member != object.end())
	{
		if (!member->is_number()) return (error = std::string("\"") + key + "\" must be a number", false);
		number = member->get<double>();
	}
	if (!(number >= -32768.0 && number < 32768.0)) return (error = std::string("\"") + key + "\" is out of range", false);
	*value = int32_t(std::lround(number * 65536.0));
	return true;
}

bool get_point(const json &object, const char *key, point2d *point, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end()) return (*point = {0, 0}, true);
	if (!member->is_array() || member->size() != 2 || !(*member)[0].is_number_integer() || !(*member)[1].is_number_integer())
	{
		return (error = std::string("\"") + key + "\" must be [x, y]", false);
	}
	int64_t x = (*member)[0].get<int64_t>(), y = (*member)[1].get<int64_t>();
	if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return (error = std::string("\"") + key + "\" is out of range", false);
	*point = {int16_t(x), int16_t(y)};
	return true;
}

// [r, g, b] of 0-255.
bool parse_color8(const json &value, rgb_color *color, std::string &error)
{
	if (!value.is_array() || value.size() != 3) return (error = "a colour is [red, green, blue] of 0-255", false);
	uint16_t components[3];
	for (size_t i = 0; i < 3; ++i)
	{
		if (!value[i].is_number_integer() || value[i].get<int64_t>() < 0 || value[i].get<int64_t>() > 255)
		{
			return (error = "a colour is [red, green, blue] of 0-255, not " + value.dump(), false);
		}
		components[i] = uint16_t(value[i].get<int64_t>() * 257);
	}
	*color = {components[0], components[1], components[2], 0};
	return true;
}

// ---------------------------------------------------------------- images

struct rgba_image
{
	int32_t width = 0, height = 0;
	std::vector<uint8_t> pixels; // 4 bytes a pixel, rows top first
};

bool read_png(const fs::path &path, rgba_image &image, std::string &error)
{
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	tagtool_note_input_file(path);
	if (!png_image_begin_read_from_file(&png, path.string().c_str()))
	{
		return (error = "can't read the image '" + path.string() + "': " + png.message, false);
	}
	if (png.width < 1 || png.height < 1 || png.width > MAXIMUM_IMAGE_SIZE || png.height > MAXIMUM_IMAGE_SIZE)
	{
		png_image_free(&png);
		return (error = "the image '" + path.string() + "' must be 1 to " + std::to_string(MAXIMUM_IMAGE_SIZE) + " pixels a side", false);
	}
	png.format = PNG_FORMAT_RGBA;
	image.width = int32_t(png.width);
	image.height = int32_t(png.height);
	image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
	if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr))
	{
		std::string message = png.message;
		png_image_free(&png);
		return (error = "can't read the image '" + path.string() + "': " + message, false);
	}
	return true;
}

inline bool opaque(const uint8_t *pixel)
{
	return pixel[3] >= 128;
}

inline uint32_t rgb_key(const uint8_t *pixel)
{
	return (uint32_t(pixel[0]) << 16) | (uint32_t(pixel[1]) << 8) | pixel[2];
}

// ---------------------------------------------------------------- the colour table from the images

struct weighted_color
{
	uint32_t rgb;
	uint64_t count;
};

int channel(uint32_t rgb, int c)
{
	return int((rgb >> (16 - 8 * c)) & 0xff);
}

// Median cut: the box with the widest channel is split at its pixel median
// until there are `wanted` boxes; each box gives its weighted mean.
std::vector<uint32_t> median_cut(std::vector<weighted_color> colors, size_t wanted)
{
	struct box
	{
		size_t begin, end;
	};
	std::vector<box> boxes = {{0, colors.size()}};
	auto widest = [&](const box &b, int *which) {
		int best = -1;
		for (int c = 0; c < 3; ++c)
		{
			int low = 255, high = 0;
			for (size_t i = b.begin; i < b.end; ++i)
			{
				low = std::min(low, channel(colors[i].rgb, c));
				high = std::max(high, channel(colors[i].rgb, c));
			}
			if (high - low > best) best = high - low, *which = c;
		}
		return best;
	};
	while (boxes.size() < wanted)
	{
		size_t chosen = boxes.size();
		int chosen_range = 0, chosen_channel = 0;
		for (size_t b = 0; b < boxes.size(); ++b)
		{
			int which = 0;
			int range = boxes[b].end - boxes[b].begin > 1 ? widest(boxes[b], &which) : 0;
			if (range > chosen_range) chosen = b, chosen_range = range, chosen_channel = which;
		}
		if (chosen == boxes.size()) break;
		box &b = boxes[chosen];
		std::stable_sort(colors.begin() + ptrdiff_t(b.begin), colors.begin() + ptrdiff_t(b.end),
			[&](const weighted_color &x, const weighted_color &y) { return channel(x.rgb, chosen_channel) < channel(y.rgb, chosen_channel); });
		uint64_t total = 0, half = 0;
		for (size_t i = b.begin; i < b.end; ++i) total += colors[i].count;
		size_t split = b.begin + 1;
		for (size_t i = b.begin; i < b.end - 1; ++i)
		{
			half += colors[i].count;
			split = i + 1;
			if (half * 2 >= total) break;
		}
		box upper = {split, b.end};
		b.end = split;
		boxes.push_back(upper);
	}
	std::vector<uint32_t> result;
	for (const box &b : boxes)
	{
		uint64_t sums[3] = {0, 0, 0}, total = 0;
		for (size_t i = b.begin; i < b.end; ++i)
		{
			for (int c = 0; c < 3; ++c) sums[c] += uint64_t(channel(colors[i].rgb, c)) * colors[i].count;
			total += colors[i].count;
		}
		uint32_t rgb = 0;
		for (int c = 0; c < 3; ++c) rgb |= uint32_t((sums[c] + total / 2) / total) << (16 - 8 * c);
		result.push_back(rgb);
	}
	std::sort(result.begin(), result.end());
	result.erase(std::unique(result.begin(), result.end()), result.end());
	return result;
}

void color_table_from_images(const std::vector<rgba_image> &images, color_table *table)
{
	std::map<uint32_t, uint64_t> counts; // ordered, so the table never depends on hashing
	for (const rgba_image &image : images)
	{
		for (size_t i = 0; i < image.pixels.size(); i += 4)
		{
			if (opaque(&image.pixels[i])) ++counts[rgb_key(&image.pixels[i])];
		}
	}
	std::vector<uint32_t> palette;
	if (counts.size() <= MAXIMUM_COLORS_PER_TABLE - 1)
	{
		for (const auto &entry : counts) palette.push_back(entry.first);
	}
	else
	{
		std::vector<weighted_color> colors;
		for (const auto &entry : counts) colors.push_back({entry.first, entry.second});
		palette = median_cut(colors, MAXIMUM_COLORS_PER_TABLE - 1);
	}
	*table = {};
	table->color_count = int32_t(palette.size() + 1);
	for (size_t i = 0; i < palette.size(); ++i)
	{
		table->colors[i + 1] = {uint16_t(((palette[i] >> 16) & 0xff) * 257), uint16_t(((palette[i] >> 8) & 0xff) * 257),
			uint16_t((palette[i] & 0xff) * 257), 0};
	}
}

// ---------------------------------------------------------------- bitmaps

struct owned_bitmap
{
	bitmap_data *bitmap = nullptr;
	owned_bitmap() = default;
	owned_bitmap(const owned_bitmap &) = delete;
	owned_bitmap &operator=(const owned_bitmap &) = delete;
	owned_bitmap(owned_bitmap &&other) noexcept : bitmap(other.bitmap) { other.bitmap = nullptr; }
	~owned_bitmap() { dispose_pointer(bitmap); }
};

// Colour indexes of an image: 0 transparent, else the nearest of 1 and up.
// With `four_bit`, every pixel with any alpha keeps its colour and takes a
// transparency level in bits 8-11 (0 opaque, 15 clear).
std::vector<uint16_t> quantize(const rgba_image &image, const color_table &colors, bool four_bit)
{
	// The search table leaves out colour 0, which only transparency may take.
	color_table opaque_colors{};
	opaque_colors.color_count = colors.color_count - 1;
	std::copy(colors.colors + 1, colors.colors + colors.color_count, opaque_colors.colors);
	std::map<uint32_t, uint8_t> cache;
	std::vector<uint16_t> indexes(size_t(image.width) * size_t(image.height));
	for (size_t i = 0; i < indexes.size(); ++i)
	{
		const uint8_t *pixel = &image.pixels[4 * i];
		const uint16_t level = uint16_t(((255 - pixel[3]) * 15 + 127) / 255);
		if (four_bit ? level >= 15 : !opaque(pixel)) continue;
		auto found = cache.find(rgb_key(pixel));
		if (found == cache.end())
		{
			rgb_color color = {uint16_t(pixel[0] * 257), uint16_t(pixel[1] * 257), uint16_t(pixel[2] * 257), 0};
			found = cache.emplace(rgb_key(pixel), uint8_t(closest_color_in_color_table(&opaque_colors, &color) + 1)).first;
		}
		indexes[i] = uint16_t(found->second | (four_bit ? level << 8 : 0));
	}
	return indexes;
}

// A bitmap's texels one or two bytes each: 16-bit texels are read as pixels
// of two bytes (upshift 1), not as an extended encoding.
bitmap_data *new_texel_bitmap(int16_t width, int16_t height, int16_t bytes_per_row, int32_t pixel_bytes, int16_t flags)
{
	bitmap_data *bitmap = new_bitmap(width, height, bytes_per_row, pixel_bytes == 2 ? _16bit_565_encoding : _8bit_encoding, flags);
	if (!bitmap || pixel_bytes == 1) return bitmap;
	bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
	bitmap->encoding = _8bit_encoding;
	bitmap->pixel_upshift = 1;
	bitmap->logical_bit_depth = 16;
	return bitmap;
}

void put_texel(uint8_t *destination, uint16_t texel, int32_t pixel_bytes)
{
	if (pixel_bytes == 2) std::memcpy(destination, &texel, 2); // native order, as the reader leaves them
	else *destination = uint8_t(texel);
}

bool make_plain_bitmap(int16_t width, int16_t height, const std::vector<uint16_t> &indexes, int32_t pixel_bytes, int16_t flags,
	owned_bitmap &result)
{
	result.bitmap = new_texel_bitmap(width, height, int16_t(width * pixel_bytes), pixel_bytes, flags);
	if (!result.bitmap) return false;
	for (int16_t y = 0; y < height; ++y)
		for (int16_t x = 0; x < width; ++x)
			put_texel(result.bitmap->row_addresses[y] + x * pixel_bytes, indexes[size_t(y) * size_t(width) + size_t(x)], pixel_bytes);
	return true;
}

// Rows of opaque spans: a header {span count, pixel count}, the spans
// {start, end}, their pixels, padded to even (native order, as the reader leaves them).
bool make_run_length_bitmap(int16_t width, int16_t height, const std::vector<uint16_t> &indexes, int32_t pixel_bytes, int16_t flags,
	owned_bitmap &result)
{
	std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
	size_t largest = 4;
	for (int16_t y = 0; y < height; ++y)
	{
		const uint16_t *source = &indexes[size_t(y) * size_t(width)];
		std::vector<int16_t> spans;
		std::vector<uint8_t> pixels;
		for (int16_t x = 0; x < width;)
		{
			if (!source[x])
			{
				++x;
				continue;
			}
			int16_t start = x;
			for (; x < width && source[x]; ++x)
			{
				uint8_t bytes[2];
				put_texel(bytes, source[x], pixel_bytes);
				pixels.insert(pixels.end(), bytes, bytes + pixel_bytes);
			}
			spans.push_back(start);
			spans.push_back(x);
		}
		std::vector<uint8_t> &row = rows[size_t(y)];
		auto put = [&row](int16_t value) {
			uint8_t bytes[2];
			std::memcpy(bytes, &value, 2);
			row.insert(row.end(), bytes, bytes + 2);
		};
		put(int16_t(spans.size() / 2));
		put(int16_t(pixels.size() / size_t(pixel_bytes)));
		for (int16_t value : spans) put(value);
		row.insert(row.end(), pixels.begin(), pixels.end());
		if (row.size() & 1) row.push_back(0);
		largest = std::max(largest, row.size());
	}
	if (largest > size_t(INT16_MAX)) return false;
	int16_t bytes_per_row = int16_t(std::max<size_t>(largest, size_t(width)));
	result.bitmap = new_texel_bitmap(width, height, std::max<int16_t>(bytes_per_row, int16_t(width * pixel_bytes)), pixel_bytes,
		int16_t(flags | _1bit_transparency_encoded_flag | _word_aligned_encoding_flag));
	if (!result.bitmap) return false;
	uint8_t *p = result.bitmap->row_addresses[0];
	for (const std::vector<uint8_t> &row : rows)
	{
		std::memcpy(p, row.data(), row.size());
		p += row.size();
	}
	return precalculate_bitmap_row_addresses_bounded(result.bitmap, size_t(bytes_per_row) * size_t(height));
}

// ---------------------------------------------------------------- the collection

struct user_flag_name
{
	const char *name;
	uint32_t flag;
};

const user_flag_name user_flag_names[] = {
	{"textures", _collection_can_be_used_for_textures_flag},
	{"monsters", _collection_can_be_used_for_monsters_flag},
	{"projectiles", _collection_can_be_used_for_projectiles_flag},
	{"scenery", _collection_can_be_used_for_scenery_flag},
	{"atmospheric_effect", _collection_can_be_used_for_atmospheric_effect_flag},
	{"interface", _collection_can_be_used_for_interface_flag},
	{"unknown3", _collection_can_be_used_for_unknown3_flag},
	{"unknown4", _collection_can_be_used_for_unknown4_flag},
	{"color_map", _collection_is_color_map_flag},
};

bool parse_user_flags(const json &description, uint32_t *flags, std::string &error)
{
	*flags = 0;
	auto member = description.find("user_flags");
	if (member == description.end()) return true;
	if (member->is_number_integer())
	{
		int64_t value;
		if (!tagtool_get_integer(description, "user_flags", 0, UINT32_MAX, 0, &value, error)) return false;
		*flags = uint32_t(value);
		return true;
	}
	if (!member->is_array()) return (error = "\"user_flags\" is a list of flag names or an integer", false);
	for (const json &name : *member)
	{
		const user_flag_name *found = nullptr;
		for (const user_flag_name &entry : user_flag_names)
		{
			if (name.is_string() && name.get<std::string>() == entry.name) found = &entry;
		}
		if (!found) return (error = "unknown user flag " + name.dump(), false);
		*flags |= found->flag;
	}
	return true;
}

bool parse_hue_change(const json &source, const color_table &colors, hue_change *change, std::string &error)
{
	*change = {};
	if (!source.is_object()) return (error = "each hue change is an object", false);
	std::string name;
	if (!get_string(source, "name", &name, error)) return false;
	if (name.size() > SHAPE_NAME_LENGTH) return (error = "hue change name too long: " + name, false);
	std::copy(name.begin(), name.end(), change->name);
	int64_t hue0, hue1, minimum_saturation, median_hue;
	if (!tagtool_get_integer(source, "hue0", 0, 65535, 0, &hue0, error) || !tagtool_get_integer(source, "hue1", 0, 65535, 0, &hue1, error)
		|| !tagtool_get_integer(source, "minimum_saturation", 0, 65535, 0, &minimum_saturation, error)
		|| !tagtool_get_integer(source, "median_hue", 0, 65535, 0, &median_hue, error))
	{
		return (error = "hue change '" + name + "': " + error, false);
	}
	change->hue0 = uint16_t(hue0);
	change->hue1 = uint16_t(hue1);
	change->minimum_saturation = uint16_t(minimum_saturation);
	change->median_hue = uint16_t(median_hue);
	bool primary, secondary;
	if (!get_bool(source, "primary", false, &primary, error) || !get_bool(source, "secondary", false, &secondary, error)) return false;
	change->flags = uint16_t((primary ? _hue_change_primary_flag : 0) | (secondary ? _hue_change_secondary_flag : 0));
	if (!source.contains("colors"))
	{
		update_colors_effected_by_hue_change(&colors, change);
		return true;
	}
	if (!source["colors"].is_array()) return (error = "hue change '" + name + "': \"colors\" is a list of colour indexes", false);
	for (const json &index : source["colors"])
	{
		if (!index.is_number_integer() || index.get<int64_t>() < 0 || index.get<int64_t>() >= colors.color_count)
		{
			return (error = "hue change '" + name + "': colour index " + index.dump() + " is not in the table", false);
		}
		int64_t j = index.get<int64_t>();
		change->colors_effected[j >> 3] = uint8_t(change->colors_effected[j >> 3] | (1 << (j & 7)));
	}
	return true;
}

struct collection_source
{
	collection_builder builder;
	std::vector<owned_bitmap> bitmaps;
	std::map<std::string, int16_t> bitmap_indexes;
	std::vector<std::pair<size_t, rgba_image>> highres_images; // by bitmap slot, made after the hue changes
};

bool parse_bitmaps(const json &description, const fs::path &directory, collection_source &result, std::string &error)
{
	auto member = description.find("bitmaps");
	if (member == description.end() || !member->is_array()) return (error = "needs \"bitmaps\", a list", false);
	if (member->size() > MAXIMUM_BITMAPS_PER_COLLECTION) return (error = "too many bitmaps", false);

	std::vector<rgba_image> images;
	std::vector<std::string> names;
	std::vector<std::string> storages;
	std::vector<bool> overlays, four_bits;
	for (const json &entry : *member)
	{
		if (!entry.is_object()) return (error = "each bitmap is an object", false);
		std::string name, image_name, storage = "run_length", transparency = "1bit";
		bool overlay;
		if (!get_string(entry, "name", &name, error) || !get_string(entry, "image", &image_name, error)) return false;
		if (name.empty() || name.size() > SHAPE_NAME_LENGTH) return (error = "bitmap name must be 1 to 63 bytes: '" + name + "'", false);
		if (entry.contains("storage") && !get_string(entry, "storage", &storage, error)) return false;
		if (storage != "run_length" && storage != "plain" && storage != "highres" && storage != "shadow")
			return (error = "bitmap '" + name + "': \"storage\" is \"run_length\", \"plain\", \"highres\" or \"shadow\"", false);
		if (entry.contains("transparency") && !get_string(entry, "transparency", &transparency, error)) return false;
		if (transparency != "1bit" && transparency != "4bit")
			return (error = "bitmap '" + name + "': \"transparency\" is \"1bit\" or \"4bit\"", false);
		if (transparency == "4bit" && storage != "run_length" && storage != "plain")
			return (error = "bitmap '" + name + "': only run-length and plain bitmaps have 4-bit transparency", false);
		if (!get_bool(entry, "overlay", false, &overlay, error)) return (error = "bitmap '" + name + "': " + error, false);
		if (overlay && (storage == "highres" || storage == "shadow")) return (error = "bitmap '" + name + "': a " + storage + " bitmap is no overlay", false);
		if (result.bitmap_indexes.count(name)) return (error = "two bitmaps are named '" + name + "'", false);
		result.bitmap_indexes[name] = int16_t(names.size());
		images.emplace_back();
		if (!read_png(directory / image_name, images.back(), error)) return false;
		names.push_back(name);
		storages.push_back(storage);
		overlays.push_back(overlay);
		four_bits.push_back(transparency == "4bit");
	}
	// Hi-res images keep their own colours and shadow maps have none: the table is the others'.
	std::vector<rgba_image> palette_images;
	for (size_t b = 0; b < images.size(); ++b)
		if (storages[b] != "highres" && storages[b] != "shadow") palette_images.push_back(images[b]);

	color_table &colors = result.builder.colors;
	if (description.contains("colors"))
	{
		const json &list = description["colors"];
		if (!list.is_array() || list.size() < 2 || list.size() > MAXIMUM_COLORS_PER_TABLE)
		{
			return (error = "\"colors\" lists 2 to 256 colours, index 0 (transparent) first", false);
		}
		colors = {};
		colors.color_count = int32_t(list.size());
		for (size_t i = 0; i < list.size(); ++i)
		{
			if (!parse_color8(list[i], &colors.colors[i], error)) return (error = "colour #" + std::to_string(i) + ": " + error, false);
		}
	}
	else
	{
		color_table_from_images(palette_images, &colors);
		if (colors.color_count < 2) colors.color_count = 2; // a table of transparency only still has an opaque entry
	}

	result.bitmaps.reserve(images.size());
	for (size_t b = 0; b < images.size(); ++b)
	{
		owned_bitmap bitmap;
		if (storages[b] == "highres")
		{
			// Made once the hue changes are known.
			result.highres_images.push_back({b, std::move(images[b])});
			result.builder.bitmaps.push_back({names[b], nullptr});
			result.bitmaps.push_back(std::move(bitmap));
			continue;
		}
		const rgba_image &image = images[b];
		const int16_t width = int16_t(image.width), height = int16_t(image.height);
		bool made;
		if (storages[b] == "shadow")
		{
			// a shadow or light map: each pixel's alpha is its strength
			std::vector<uint16_t> strengths(size_t(width) * size_t(height));
			for (size_t i = 0; i < strengths.size(); ++i) strengths[i] = image.pixels[4 * i + 3];
			made = make_plain_bitmap(width, height, strengths, 1, 0, bitmap);
		}
		else
		{
			const bool four_bit = four_bits[b];
			const std::vector<uint16_t> indexes = quantize(image, colors, four_bit);
			const int32_t pixel_bytes = four_bit ? 2 : 1;
			const int16_t flags = four_bit ? int16_t(_4bit_transparency_encoded_flag) : int16_t(0);
			made = storages[b] == "run_length" ? make_run_length_bitmap(width, height, indexes, pixel_bytes, flags, bitmap)
											   : make_plain_bitmap(width, height, indexes, pixel_bytes, flags, bitmap);
		}
		if (!made) return (error = "bitmap '" + names[b] + "' cannot be made", false);
		if (overlays[b]) bitmap.bitmap->flags = int16_t(bitmap.bitmap->flags | _bitmap_is_overlay_flag);
		result.builder.bitmaps.push_back({names[b], bitmap.bitmap});
		result.bitmaps.push_back(std::move(bitmap));
	}
	return true;
}

// ---------------------------------------------------------------- hi-res sprite streams

// The hue change (1-7) whose range holds a colour, as the palette's are found; 0 for none.
int32_t highres_hue_change(const uint8_t *pixel, const std::vector<hue_change> &changes)
{
	const rgb_color rgb = {uint16_t(pixel[0] * 257), uint16_t(pixel[1] * 257), uint16_t(pixel[2] * 257), 0};
	hsv_color hsv;
	rgb_color_to_hsv_color(&rgb, &hsv);
	for (size_t i = 0; i < changes.size() && i < 7; ++i)
	{
		const hue_change &change = changes[i];
		if (hsv.saturation <= change.minimum_saturation) continue;
		const bool inside = change.hue1 >= change.hue0 ? (hsv.hue >= change.hue0 && hsv.hue < change.hue1)
													   : (hsv.hue >= change.hue0 || hsv.hue < change.hue1);
		if (inside) return int32_t(i + 1);
	}
	return 0;
}

// One pixel of the stream: its header byte and its three colour bytes.
struct highres_pixel
{
	uint8_t header; // hue change << 5 | alpha (0-31); 0 is transparent
	uint8_t bytes[3];
};

highres_pixel make_highres_pixel(const uint8_t *rgba, const std::vector<hue_change> &changes)
{
	highres_pixel pixel{};
	const uint32_t a5 = (uint32_t(rgba[3]) * 31 + 127) / 255;
	if (!a5) return pixel;
	const uint32_t alpha = a5 * 1053 >> 7; // as the game reads it
	uint8_t premultiplied[3];
	for (int c = 0; c < 3; ++c) premultiplied[c] = uint8_t((uint32_t(rgba[c]) * alpha + 127) / 255);
	const int32_t h = highres_hue_change(rgba, changes);
	pixel.header = uint8_t(h << 5 | int32_t(a5));
	if (h)
	{
		const rgb_color rgb = {uint16_t(premultiplied[0] * 257), uint16_t(premultiplied[1] * 257), uint16_t(premultiplied[2] * 257), 0};
		hsv_color hsv;
		rgb_color_to_hsv_color(&rgb, &hsv);
		pixel.bytes[0] = uint8_t(hsv.saturation >> 8);
		pixel.bytes[1] = uint8_t(hsv.value >> 8);
		pixel.bytes[2] = uint8_t(hsv.hue >> 8);
	}
	else
	{
		pixel.bytes[0] = premultiplied[2]; // blue, green, red
		pixel.bytes[1] = premultiplied[1];
		pixel.bytes[2] = premultiplied[0];
	}
	pixel.bytes[0] &= 0xFE; // a set low bit would announce a second colour
	return pixel;
}

// The stream: a count of leading transparent pixels, then runs: a header of
// alpha 0 with a count (up to 256 transparent pixels), of alpha 31 with a
// pixel, a count and that many more pixels of the same header, or any other
// header with its one pixel.
std::vector<uint8_t> encode_highres_stream(const rgba_image &image, const std::vector<hue_change> &changes)
{
	std::vector<highres_pixel> pixels;
	for (size_t i = 0; i < image.pixels.size(); i += 4) pixels.push_back(make_highres_pixel(&image.pixels[i], changes));
	std::vector<uint8_t> stream;
	auto put_pixel = [&stream](const highres_pixel &pixel) { stream.insert(stream.end(), pixel.bytes, pixel.bytes + 3); };
	auto run_of = [&pixels](size_t at, uint8_t header, size_t most) {
		size_t end = at;
		while (end < pixels.size() && end - at < most && pixels[end].header == header) ++end;
		return end - at;
	};
	size_t at = run_of(0, 0, 255);
	stream.push_back(uint8_t(at));
	while (at < pixels.size())
	{
		const highres_pixel &pixel = pixels[at];
		const uint8_t alpha = pixel.header & 31;
		stream.push_back(pixel.header);
		if (alpha == 0)
		{
			const size_t run = run_of(at, 0, 256);
			stream.push_back(uint8_t(run - 1));
			at += run;
		}
		else if (alpha == 31)
		{
			const size_t run = run_of(at, pixel.header, 256);
			put_pixel(pixel);
			stream.push_back(uint8_t(run - 1));
			for (size_t i = 1; i < run; ++i) put_pixel(pixels[at + i]);
			at += run;
		}
		else
		{
			put_pixel(pixel);
			++at;
		}
	}
	return stream;
}

bool make_highres_bitmaps(collection_source &result, std::string &error)
{
	for (auto &[slot, image] : result.highres_images)
	{
		const std::vector<uint8_t> stream = encode_highres_stream(image, result.builder.hue_changes);
		const size_t bytes_per_row = (stream.size() + size_t(image.height) - 1) / size_t(image.height);
		const std::string &name = result.builder.bitmaps[slot].name;
		if (bytes_per_row > size_t(INT16_MAX)) return (error = "hi-res bitmap '" + name + "' is too large", false);
		owned_bitmap bitmap;
		bitmap.bitmap = new_bitmap(int16_t(image.width), int16_t(image.height), int16_t(std::max<size_t>(bytes_per_row, 1)),
			_r8g8b8a5h3_sprite_rle_bitmap_encoding, 0);
		if (!bitmap.bitmap) return (error = "hi-res bitmap '" + name + "' cannot be made", false);
		std::memset(bitmap.bitmap->row_addresses[0], 0, size_t(bitmap.bitmap->bytes_per_row) * size_t(image.height));
		std::memcpy(bitmap.bitmap->row_addresses[0], stream.data(), stream.size());
		result.builder.bitmaps[slot].bitmap = bitmap.bitmap;
		std::swap(result.bitmaps[slot].bitmap, bitmap.bitmap);
	}
	return true;
}

bool same_instance(const bitmap_instance_data &a, const bitmap_instance_data &b)
{
	return a.flags == b.flags && a.bitmap_index == b.bitmap_index && a.registration_point.x == b.registration_point.x
		&& a.registration_point.y == b.registration_point.y && a.key_point.x == b.key_point.x && a.key_point.y == b.key_point.y
		&& a.minimum_light_intensity == b.minimum_light_intensity && a.maximum_light_intensity == b.maximum_light_intensity
		&& a.highres_bitmap_index == b.highres_bitmap_index && a.highres_pixels_to_world == b.highres_pixels_to_world
		&& a.highres_registration_point.x == b.highres_registration_point.x
		&& a.highres_registration_point.y == b.highres_registration_point.y;
}

// The bitmap an entry's "bitmap" names (by name or index).
bool parse_bitmap_member(const json &entry, const collection_source &result, int16_t *index, std::string &error)
{
	auto bitmap = entry.find("bitmap");
	if (bitmap == entry.end()) return (error = "each view names its \"bitmap\"", false);
	if (bitmap->is_string())
	{
		auto found = result.bitmap_indexes.find(bitmap->get<std::string>());
		if (found == result.bitmap_indexes.end()) return (error = "no bitmap is named " + bitmap->dump(), false);
		*index = found->second;
		return true;
	}
	if (bitmap->is_number_integer() && bitmap->get<int64_t>() >= 0 && bitmap->get<int64_t>() < int64_t(result.builder.bitmaps.size()))
	{
		*index = int16_t(bitmap->get<int64_t>());
		return true;
	}
	return (error = "\"bitmap\" is a bitmap's name or index, not " + bitmap->dump(), false);
}

// `pixels_to_world` is the sequence's (16.16): a hi-res pixel is worth 1/scale of it, with the world multiplier.
bool parse_view(const json &entry, int32_t pixels_to_world, collection_source &result, int16_t *instance_index, std::string &error)
{
	if (!entry.is_object()) return (error = "each view of a frame is an object", false);
	bitmap_instance_data instance{};
	instance.maximum_light_intensity = 0xffff;
	instance.highres_bitmap_index = NONE;
	if (!parse_bitmap_member(entry, result, &instance.bitmap_index, error)) return false;
	if (!get_point(entry, "registration", &instance.registration_point, error) || !get_point(entry, "key", &instance.key_point, error)) return false;
	bool texture, transparent;
	if (!get_bool(entry, "texture", false, &texture, error) || !get_bool(entry, "transparent", false, &transparent, error)) return false;
	if (texture)
	{
		// drawn as triangles: a plain bitmap whose sides are powers of two
		const bitmap_data *bitmap = result.builder.bitmaps[size_t(instance.bitmap_index)].bitmap;
		const auto power_of_two = [](int32_t n) { return n > 0 && (n & (n - 1)) == 0; };
		if (!bitmap || (bitmap->flags & _1bit_transparency_encoded_flag) || !power_of_two(bitmap->width) || !power_of_two(bitmap->height))
			return (error = "a texture view's bitmap is plain with sides that are powers of two", false);
		instance.flags |= _bitmap_instance_texture_flag;
	}
	if (transparent) instance.flags |= _bitmap_instance_transparent_flag;
	if (entry.contains("highres"))
	{
		const json &highres = entry["highres"];
		if (!highres.is_object()) return (error = "\"highres\" is {\"bitmap\", \"registration\", \"scale\"}", false);
		if (!parse_bitmap_member(highres, result, &instance.highres_bitmap_index, error)
			|| !get_point(highres, "registration", &instance.highres_registration_point, error))
		{
			return (error = "\"highres\": " + error, false);
		}
		double scale = 1;
		if (highres.contains("scale"))
		{
			if (!highres["scale"].is_number() || !(highres["scale"].get<double>() >= 1.0 / 16 && highres["scale"].get<double>() <= 16))
				return (error = "\"highres\": \"scale\" is a number of 1/16 to 16", false);
			scale = highres["scale"].get<double>();
		}
		instance.highres_pixels_to_world = int32_t(std::lround(double(pixels_to_world) * double(PIXELS_TO_WORLD_MULTIPLIER) / scale));
		instance.flags |= _bitmap_instance_highres_flag;
	}
	std::vector<bitmap_instance_data> &instances = result.builder.instances;
	for (size_t i = 0; i < instances.size(); ++i)
	{
		if (same_instance(instances[i], instance)) return (*instance_index = int16_t(i), true);
	}
	if (instances.size() >= size_t(INT16_MAX)) return (error = "too many bitmap instances", false);
	*instance_index = int16_t(instances.size());
	instances.push_back(instance);
	return true;
}

// A frame's shadow (or light) on the landscape: {"bitmap": a "shadow"
// bitmap, "registration": [x, y] in its pixels, "light": false}.
bool parse_shadow_map(const json &entry, collection_source &result, int16_t *shadow_map_index, std::string &error)
{
	if (!entry.is_object()) return (error = "\"shadow\" is {\"bitmap\", \"registration\", \"light\"}", false);
	shadow_map_data shadow{};
	point2d registration;
	bool light;
	if (!parse_bitmap_member(entry, result, &shadow.bitmap_index, error) || !get_point(entry, "registration", &registration, error)
		|| !get_bool(entry, "light", false, &light, error))
		return (error = "\"shadow\": " + error, false);
	const bitmap_data *bitmap = result.builder.bitmaps[size_t(shadow.bitmap_index)].bitmap;
	if (!bitmap || bitmap->encoding != _8bit_encoding || (bitmap->flags & (_1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag)))
		return (error = "\"shadow\": its bitmap is a \"shadow\" bitmap", false);
	shadow.flags = light ? uint32_t(_shadow_is_light_map_flag) : 0u;
	shadow.registration_point[0] = int32_t(registration.x) << 16;
	shadow.registration_point[1] = int32_t(registration.y) << 16;
	std::vector<shadow_map_data> &maps = result.builder.shadow_maps;
	for (size_t i = 0; i < maps.size(); ++i)
		if (maps[i].flags == shadow.flags && maps[i].bitmap_index == shadow.bitmap_index && maps[i].registration_point[0] == shadow.registration_point[0]
			&& maps[i].registration_point[1] == shadow.registration_point[1])
			return (*shadow_map_index = int16_t(i), true);
	if (maps.size() >= size_t(INT16_MAX)) return (error = "too many shadow maps", false);
	*shadow_map_index = int16_t(maps.size());
	maps.push_back(shadow);
	return true;
}

bool parse_sequence(const json &source, collection_source &result, std::string &error)
{
	if (!source.is_object()) return (error = "each sequence is an object", false);
	collection_builder_sequence sequence;
	if (!get_string(source, "name", &sequence.name, error)) return false;
	if (sequence.name.size() > SHAPE_NAME_LENGTH) return (error = "sequence name too long: " + sequence.name, false);
	const std::string where = "sequence '" + sequence.name + "': ";
	sequence_data &data = sequence.data;
	data = {};
	bool mirroring;
	if (!get_int16(source, "views", 1, 64, 1, &data.number_of_views, error) || !get_bool(source, "mirroring", false, &mirroring, error)
		|| !get_int16(source, "ticks_per_frame", 0, INT16_MAX, 1, &data.ticks_per_frame, error)
		|| !get_fixed(source, "pixels_to_world", 1.0, &data.pixels_to_world, error) || !get_fixed(source, "radius", 0, &data.radius, error)
		|| !get_fixed(source, "height0", 0, &data.height0, error) || !get_fixed(source, "height1", 0, &data.height1, error))
	{
		return (error = where + error, false);
	}
	data.flags = _sequence_has_frame_data_flag | (mirroring ? uint32_t(_sequence_uses_mirroring_flag) : 0u);
	for (tag &sound : data.sound_tags) sound = NONE_TAG;
	for (int16_t &sound : data.sound_indexes) sound = NONE;
	if (source.contains("sounds"))
	{
		static const char *const sound_names[NUMBER_OF_SEQUENCE_SOUNDS] = {"first_frame", "key_frame", "last_frame"};
		const json &sounds = source["sounds"];
		if (!sounds.is_object()) return (error = where + "\"sounds\" is an object of first_frame, key_frame and last_frame", false);
		for (auto member = sounds.begin(); member != sounds.end(); ++member)
		{
			const char *const *name = std::find(std::begin(sound_names), std::end(sound_names), member.key());
			if (name == std::end(sound_names)) return (error = where + "no sound \"" + member.key() + "\"", false);
			if (!tagtool_member_tag(sounds, member.key().c_str(), false, &data.sound_tags[name - std::begin(sound_names)], error))
				return (error = where + error, false);
		}
	}

	auto frames = source.find("frames");
	if (frames == source.end() || !frames->is_array() || frames->empty() || frames->size() > size_t(INT16_MAX))
	{
		return (error = where + "needs \"frames\", a list of frames", false);
	}
	data.frames_per_view = int16_t(frames->size());
	if (!get_int16(source, "key_frame", -1, data.frames_per_view - 1, 0, &data.key_frame, error)
		|| !get_int16(source, "loop_frame", -1, data.frames_per_view - 1, 0, &data.loop_frame, error))
	{
		return (error = where + error, false);
	}

	const int16_t views = data.number_of_views;
	const int16_t given = mirroring ? number_of_displayed_views_in_sequence(views) : views;
	for (size_t f = 0; f < frames->size(); ++f)
	{
		// a frame is its list of views, or {"views": [...], "shadow": {...}}
		const json &frame_entry = (*frames)[f];
		const json &frame = frame_entry.is_object() && frame_entry.contains("views") ? frame_entry["views"] : frame_entry;
		if (!frame.is_array() || frame.size() != size_t(given))
		{
			return (error = where + "frame #" + std::to_string(f) + " must list " + std::to_string(given) + " views"
				+ (mirroring ? " (the displayed ones; the others mirror them)" : ""), false);
		}
		sequence_frame_data frame_data{};
		frame_data.shadow_map_index = NONE;
		if (frame_entry.is_object() && frame_entry.contains("shadow")
			&& !parse_shadow_map(frame_entry["shadow"], result, &frame_data.shadow_map_index, error))
			return (error = where + "frame #" + std::to_string(f) + ": " + error, false);
		sequence.frames.push_back(frame_data);
		for (int16_t v = 0; v < given; ++v)
		{
			int16_t index;
			if (!parse_view(frame[size_t(v)], data.pixels_to_world, result, &index, error))
				return (error = where + "frame #" + std::to_string(f) + ": " + error, false);
			sequence.instances.push_back(index);
		}
		// The loader writes each mirrored view into its own slot.
		for (int16_t v = given; v < views; ++v)
		{
			bitmap_instance_data placeholder{};
			placeholder.bitmap_index = NONE;
			placeholder.highres_bitmap_index = NONE;
			sequence.instances.push_back(int16_t(result.builder.instances.size()));
			result.builder.instances.push_back(placeholder);
		}
	}
	if (result.builder.instances.size() > size_t(INT16_MAX)) return (error = "too many bitmap instances", false);
	result.builder.sequences.push_back(std::move(sequence));
	return true;
}

bool read_description(const json &tag_source, const tagtool_kind_context &context, json &description, fs::path &directory, std::string &error)
{
	if (!tag_source.contains("description"))
	{
		description = tag_source;
		directory = context.source_directory;
		return true;
	}
	if (!tag_source["description"].is_string()) return (error = "\"description\" must be a file name", false);
	const fs::path path = context.source_directory / tag_source["description"].get<std::string>();
	tagtool_note_input_file(path);
	std::ifstream stream(path);
	if (!stream) return (error = "can't open the description '" + path.string() + "'", false);
	try
	{
		description = json::parse(stream, nullptr, true, true);
	}
	catch (const json::exception &exception)
	{
		return (error = "the description '" + path.string() + "' is not JSON: " + exception.what(), false);
	}
	if (!description.is_object()) return (error = "the description '" + path.string() + "' must be an object", false);
	directory = path.parent_path();
	return true;
}

bool collection_encode(const json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	json description;
	fs::path directory;
	if (!read_description(tag_source, context, description, directory, error)) return false;

	collection_source result;
	if (!parse_user_flags(description, &result.builder.user_data_flags, error) || !parse_bitmaps(description, directory, result, error)) return false;

	if (description.contains("hue_changes"))
	{
		const json &list = description["hue_changes"];
		if (!list.is_array() || list.size() > MAXIMUM_HUE_CHANGES_PER_COLLECTION)
		{
			return (error = "\"hue_changes\" is a list of at most " + std::to_string(MAXIMUM_HUE_CHANGES_PER_COLLECTION), false);
		}
		for (const json &entry : list)
		{
			hue_change change;
			if (!parse_hue_change(entry, result.builder.colors, &change, error)) return false;
			result.builder.hue_changes.push_back(change);
		}
	}

	if (!make_highres_bitmaps(result, error)) return false;

	if (description.contains("sequences"))
	{
		const json &list = description["sequences"];
		if (!list.is_array() || list.size() > MAXIMUM_SEQUENCES_PER_COLLECTION)
		{
			return (error = "\"sequences\" is a list of at most " + std::to_string(MAXIMUM_SEQUENCES_PER_COLLECTION), false);
		}
		for (const json &entry : list)
		{
			if (!parse_sequence(entry, result, error)) return false;
		}
	}
	return collection_builder_write(result.builder, data, error);
}

// ---------------------------------------------------------------- 'core'

// [r, g, b] of 0-255 with no flags, or {"rgb": [...]} or {"rgb16": [...]}
// with "reversed", "global_tint" and "unused".
bool parse_reference_color(const json &value, rgb_color *color, std::string &error)
{
	if (value.is_array()) return parse_color8(value, color, error);
	if (!value.is_object()) return (error = "a colour is [r, g, b] or an object", false);
	if (value.contains("rgb") == value.contains("rgb16")) return (error = "a colour object holds one of \"rgb\" and \"rgb16\"", false);
	if (value.contains("rgb"))
	{
		if (!parse_color8(value["rgb"], color, error)) return false;
	}
	else
	{
		const json &list = value["rgb16"];
		if (!list.is_array() || list.size() != 3) return (error = "\"rgb16\" is [red, green, blue] of 0-65535", false);
		uint16_t components[3];
		for (size_t i = 0; i < 3; ++i)
		{
			if (!list[i].is_number_integer() || list[i].get<int64_t>() < 0 || list[i].get<int64_t>() > 65535)
			{
				return (error = "\"rgb16\" is [red, green, blue] of 0-65535", false);
			}
			components[i] = uint16_t(list[i].get<int64_t>());
		}
		*color = {components[0], components[1], components[2], 0};
	}
	bool reversed, global_tint, unused;
	if (!get_bool(value, "reversed", false, &reversed, error) || !get_bool(value, "global_tint", false, &global_tint, error)
		|| !get_bool(value, "unused", false, &unused, error))
	{
		return false;
	}
	color->flags = uint16_t((reversed ? _color_reversed_flag : 0) | (global_tint ? _color_use_global_tint_flag : 0) | (unused ? _color_unused_flag : 0));
	return true;
}

json reference_color_source(const rgb_color &color)
{
	const bool eight_bit = color.red % 257 == 0 && color.green % 257 == 0 && color.blue % 257 == 0;
	json rgb = eight_bit ? json::array({color.red / 257, color.green / 257, color.blue / 257}) : json::array({color.red, color.green, color.blue});
	if (eight_bit && !color.flags) return rgb;
	json object = json::object();
	object[eight_bit ? "rgb" : "rgb16"] = rgb;
	if (color.flags & _color_reversed_flag) object["reversed"] = true;
	if (color.flags & _color_use_global_tint_flag) object["global_tint"] = true;
	if (color.flags & _color_unused_flag) object["unused"] = true;
	return object;
}

bool reference_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	collection_reference reference{};
	if (!tag_source.contains("collection") || !tagtool_parse_tag(tag_source["collection"], &reference.collection_tag))
	{
		return (error = "needs \"collection\", the collection's four-character subgroup", false);
	}
	auto permutations = tag_source.find("permutations");
	if (permutations == tag_source.end() || !permutations->is_array() || permutations->empty()
		|| permutations->size() > MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE)
	{
		return (error = "needs \"permutations\", a list of 1 to 5 lists of colours (one per hue change)", false);
	}
	reference.number_of_permutations = int16_t(permutations->size());
	for (size_t p = 0; p < permutations->size(); ++p)
	{
		const json &colors = (*permutations)[p];
		if (!colors.is_array() || colors.size() > MAXIMUM_COLORS_PER_PERMUTATION)
		{
			return (error = "permutation #" + std::to_string(p) + " is a list of at most 8 colours", false);
		}
		for (size_t c = 0; c < colors.size(); ++c)
		{
			if (!parse_reference_color(colors[c], &reference.colors[p][c], error))
			{
				return (error = "permutation #" + std::to_string(p) + ", colour #" + std::to_string(c) + ": " + error, false);
			}
		}
	}
	int16_t fraction;
	if (!get_int16(tag_source, "tint_fraction", 0, 256, 0, &fraction, error)) return false; // 8.8, the whole at most
	reference.tint_fraction = fraction;
	if (tag_source.contains("tint_color") && !parse_reference_color(tag_source["tint_color"], &reference.tint_color, error))
	{
		return (error = "\"tint_color\": " + error, false);
	}
	bool override_tints;
	if (!get_bool(tag_source, "override_player_tints", false, &override_tints, error)) return false;
	reference.flags = override_tints ? _core_override_player_tints_flag : 0;
	reference.collection_index = 0;
	data = collection_reference_write(reference);
	return true;
}

// The JSON form only when it builds the same bytes: unused and run-time
// fields zero, known flags only, no colours past the permutation count.
bool reference_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &)
{
	if (data.size() != COLLECTION_REFERENCE_SIZE) return false;
	collection_reference reference;
	std::vector<uint8_t> copy = data;
	byte_swap_move("tagtool", &reference, copy.data(), COLLECTION_REFERENCE_SIZE, 1, collection_reference_byte_swap_codes);
	if (reference.number_of_permutations < 1 || reference.number_of_permutations > MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE) return false;
	if (reference.tint_fraction < 0 || reference.tint_fraction > 256 || (reference.flags & ~_core_override_player_tints_flag)) return false;
	const uint16_t known_color_flags = _color_reversed_flag | _color_use_global_tint_flag | _color_unused_flag;
	json permutations = json::array();
	for (int16_t p = 0; p < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE; ++p)
	{
		int16_t used = 0;
		for (int16_t c = 0; c < MAXIMUM_COLORS_PER_PERMUTATION; ++c)
		{
			const rgb_color &color = reference.colors[p][c];
			if (color.flags & ~known_color_flags) return false;
			if (color.red || color.green || color.blue || color.flags) used = int16_t(c + 1);
		}
		if (p >= reference.number_of_permutations)
		{
			if (used) return false;
			continue;
		}
		json colors = json::array();
		for (int16_t c = 0; c < used; ++c) colors.push_back(reference_color_source(reference.colors[p][c]));
		permutations.push_back(colors);
	}
	if (reference.tint_color.flags & ~known_color_flags) return false;
	std::vector<uint8_t> rebuilt_tail(data.begin() + 338, data.end());
	if (std::any_of(rebuilt_tail.begin(), rebuilt_tail.end(), [](uint8_t byte) { return byte != 0; })) return false;

	tag collection_tag;
	if (!tagtool_parse_tag(tagtool_tag_text(reference.collection_tag), &collection_tag) || collection_tag != reference.collection_tag) return false;
	tag_source["collection"] = tagtool_tag_text(reference.collection_tag);
	tag_source["permutations"] = permutations;
	if (reference.tint_fraction) tag_source["tint_fraction"] = reference.tint_fraction;
	const rgb_color &tint = reference.tint_color;
	if (tint.red || tint.green || tint.blue || tint.flags) tag_source["tint_color"] = reference_color_source(tint);
	if (reference.flags) tag_source["override_player_tints"] = true;
	return true;
}

const tagtool_kind collection_kinds[] = {
	{"collection", make_tag(".256"), collection_encode, nullptr},
	{"collection reference", make_tag("core"), reference_encode, reference_decode},
};

} // namespace

void tagtool_register_collections_kinds(void)
{
	for (const tagtool_kind &kind : collection_kinds) tagtool_register_kind(&kind);
}
