// The tag tool's hi-res sprites and overlays, end to end: a PNG made here,
// built into a collection by the tool, loaded by the game's loader and
// decoded by the texture decoder.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../foundation/definitions_test_support.h"
#include "collections.h"
#include "shading_tables.h"
#include "texture_decoding.h"

namespace fs = std::filesystem;

namespace
{

// The order and size of the fields are fixed by write_png, which hands an array of these straight
// to libpng as RGBA bytes.
struct rgba
{
	uint8_t r, g, b, a;
};

void write_png(const fs::path &path, int width, int height, const std::vector<rgba> &pixels)
{
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	png.width = uint32_t(width);
	png.height = uint32_t(height);
	png.format = PNG_FORMAT_RGBA;
	// A row stride of 0 lets libpng take it from the width, so pixels must hold width x height
	// entries. A failure here only returns from this helper, and the test goes on.
	ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

class highres_tagtool_test : public tag_system_test
{
protected:
	void TearDown() override
	{
		// The collections are disposed of while the base fixture is still up, and only then is it
		// torn down.
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// Builds the collection `tag_json` into a plugin, extracts it and loads it; its index.
	int16_t build_and_load(const std::string &tag_json)
	{
		write_file(folder / "source.json", "{\"type\": \"plugin\", \"tags\": [" + tag_json + "]}");
		// The file names are relative, so the working directory must be the test folder. The
		// extract runs only if the build succeeded, and its output is appended to the same log.
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' build source.json built > tool.log 2>&1 && '" + VAEL_TAGTOOL +
			"' extract built .256 test extracted >> tool.log 2>&1";
		// Fatal assertions cannot be used in a function that returns a value, so failures are only
		// noted here and the caller has to check the index for NONE.
		EXPECT_EQ(std::system(command.c_str()), 0) << read_file(folder / "tool.log");
		shapes_set_hooks(nullptr);
		reset_shading_table_permutation_data();
		initialize_shapes();
		// The extracted bytes become the only tag handed over, and this must happen before the new
		// map is initialized, as the index is looked up right after that.
		open_tags({packed_tag{make_tag(".256"), make_tag("test"), "test", COLLECTION_VERSION_NUMBER, read_file(folder / "extracted")}});
		initialize_shapes_for_new_map();
		int16_t index = get_collection_index(make_tag("test"));
		EXPECT_NE(index, NONE) << log_text();
		return index;
	}
};

// Computes the texel expected of the decoder: each channel is scaled by alpha with rounding, and
// the lowest bit of blue is dropped. For faint at alpha 131, blue is (90 x 131 + 127) / 255 = 46.
uint32_t premultiplied_bgra(rgba c, uint32_t alpha)
{
	auto scale = [alpha](uint8_t v) { return (uint32_t(v) * alpha + 127) / 255; };
	return (scale(c.b) & 0xFE) | scale(c.g) << 8 | scale(c.r) << 16 | alpha << 24;
}

} // namespace

TEST_F(highres_tagtool_test, highres_streams_keep_their_colours_and_take_hue_changes)
{
	const rgba clear = {0, 0, 0, 0}, red = {240, 30, 20, 255}, team = {20, 40, 230, 255}, faint = {30, 200, 90, 128};
	// Texels 0 and 7 are clear, 2 is the team colour, 3 the half-transparent one and the rest red;
	// the checks below rely on these places.
	write_png(folder / "hi.png", 4, 2, {clear, red, team, faint, red, red, red, clear});
	write_png(folder / "lo.png", 2, 1, {red, team});
	write_png(folder / "glow.png", 2, 1, {{255, 255, 255, 255}, {40, 40, 40, 255}});
	const int16_t collection = build_and_load(R"(
		{"group": ".256", "subgroup": "test", "name": "test", "user_flags": ["scenery"],
		 "hue_changes": [{"name": "team", "hue0": 40000, "hue1": 48000, "minimum_saturation": 20000, "median_hue": 43690, "primary": true}],
		 "bitmaps": [{"name": "lo", "image": "lo.png"}, {"name": "hi", "image": "hi.png", "storage": "highres"},
		             {"name": "glow", "image": "glow.png", "storage": "plain", "overlay": true}],
		 "sequences": [{"name": "flag", "pixels_to_world": 0.4,
		                "frames": [[{"bitmap": "lo", "registration": [1, 0], "highres": {"bitmap": "hi", "registration": [2, 1], "scale": 2}}]]}]})");
	ASSERT_NE(collection, NONE);

	// The colour table is the low-res images' alone: black, then their colours.
	EXPECT_EQ(get_color_table(collection)->color_count, 5);
	EXPECT_TRUE(get_bitmap(collection, 2)->flags & _bitmap_is_overlay_flag);
	const bitmap_data *hi = get_bitmap(collection, 1);
	ASSERT_NE(hi, nullptr);
	EXPECT_EQ(hi->encoding, _r8g8b8a5h3_sprite_rle_bitmap_encoding);
	EXPECT_EQ(hi->width, 4);

	const bitmap_instance_data *instance = get_bitmap_instance(collection, get_sequence_frame_instance_index(collection, 0, 0, 0));
	ASSERT_NE(instance, nullptr);
	EXPECT_TRUE(instance->flags & _bitmap_instance_highres_flag);
	EXPECT_EQ(instance->highres_bitmap_index, 1);
	EXPECT_EQ(instance->highres_registration_point.x, 2);
	EXPECT_EQ(instance->highres_registration_point.y, 1);
	// The rounding comes before the scaling: 0.4 x 65536 gives 26214, and 26214 x 10 / 2 is
	// 131070, not the 131072 of an exact 2.0.
	EXPECT_EQ(instance->highres_pixels_to_world, int32_t(std::lround(0.4 * 65536) * 10 / 2)); // 0.4 x 10 / 2

	// Decoded with a hue change that gives its pixels their own hue back.
	shading_table_header identity{};
	identity.hue_change_count = 1;
	// The replacement hue equals the median hue, so the change moves the hue by nothing.
	identity.hue_change_data[0].replacement_color = hsv_color{43690, 0xFFFF, 0xFFFF, 0};
	identity.hue_change_data[0].median_hue = 43690;
	std::vector<uint32_t> texels(8, 0xDEADBEEF);
	std::memset(texels.data(), 0, 32);
	ASSERT_TRUE(decode_highres_sprite(hi, texels.data(), 16, &identity));
	// Alpha is kept in five bits: 128 becomes 4095 / 255 = 16, and widening gives 16 x 1053 >> 7 =
	// 131 instead of 128.
	const uint32_t half = (uint32_t(128) * 31 + 127) / 255 * 1053 >> 7; // 16 of 31
	EXPECT_EQ(texels[0], 0u);
	EXPECT_EQ(texels[1], premultiplied_bgra(red, 255));
	EXPECT_EQ(texels[3], premultiplied_bgra(faint, half));
	for (size_t i : {4, 5, 6}) EXPECT_EQ(texels[i], premultiplied_bgra(red, 255)) << i;
	EXPECT_EQ(texels[7], 0u);
	// The team pixel went through saturation, value and hue: within a few levels.
	const uint32_t expected = premultiplied_bgra(team, 255), got = texels[2];
	// Compares blue, green and red one by one, since a small error in a low channel could not be
	// judged on the whole word.
	for (int shift : {0, 8, 16}) EXPECT_NEAR(int((got >> shift) & 0xFF), int((expected >> shift) & 0xFF), 4) << shift;
	EXPECT_EQ(got >> 24, 255u);

	// A replacement hue of red turns it red.
	shading_table_header reds = identity;
	reds.hue_change_data[0].replacement_color.hue = 0;
	ASSERT_TRUE(decode_highres_sprite(hi, texels.data(), 16, &reds));
	// The team colour had 20 of red and 230 of blue, so these bounds hold only if its hue really
	// moved.
	EXPECT_GT((texels[2] >> 16) & 0xFF, 200u);
	EXPECT_LT(texels[2] & 0xFF, 40u);
	EXPECT_EQ(texels[1], premultiplied_bgra(red, 255)); // outside the range: unchanged
}

TEST_F(highres_tagtool_test, refuses_hires_overlays_and_unknown_bitmaps)
{
	write_png(folder / "a.png", 1, 1, {{1, 2, 3, 255}});
	// The three sources are an overlay stored as highres, a frame naming a bitmap that is not in
	// the list, and a scale of 0, by which the pixel size could not be divided.
	for (const char *source : {
			 R"({"group": ".256", "subgroup": "test", "name": "t", "bitmaps": [{"name": "a", "image": "a.png", "storage": "highres", "overlay": true}]})",
			 R"({"group": ".256", "subgroup": "test", "name": "t", "bitmaps": [{"name": "a", "image": "a.png"}],
			     "sequences": [{"name": "s", "frames": [[{"bitmap": "a", "highres": {"bitmap": "b"}}]]}]})",
			 R"({"group": ".256", "subgroup": "test", "name": "t", "bitmaps": [{"name": "a", "image": "a.png"}],
			     "sequences": [{"name": "s", "frames": [[{"bitmap": "a", "highres": {"bitmap": "a", "scale": 0}}]]}]})"})
	{
		write_file(folder / "source.json", std::string("{\"type\": \"plugin\", \"tags\": [") + source + "]}");
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' build source.json built > tool.log 2>&1";
		// Only the tool's exit status is checked: the build itself must fail, before any game code
		// would see the collection.
		EXPECT_NE(std::system(command.c_str()), 0) << source;
	}
}
