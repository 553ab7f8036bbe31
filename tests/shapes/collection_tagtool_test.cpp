// tagtool's collections and references, end to end: PNG images and JSON
// written by the test, built by the tool, loaded by the game's own loader.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include "../foundation/definitions_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "shading_tables.h"

namespace fs = std::filesystem;

namespace {

// Has to match the "subgroup" in the JSON sources and the name given to extract, since the loaded
// collection is looked up by this tag.
constexpr tag collection_tag = make_tag("test");

// Four single bytes in the order PNG_FORMAT_RGBA expects, with no padding, so write_png can hand a
// vector of them straight to libpng.
struct rgba
{
	uint8_t r, g, b, a;
};

rgba opaque(uint8_t r, uint8_t g, uint8_t b)
{
	return {r, g, b, 255};
}

void write_png(const fs::path &path, int width, int height, const std::vector<rgba> &pixels)
{
	// libpng takes width x height pixels from the bare pointer, so a short vector would be read
	// past its end. A failed assertion here leaves this helper but not the test that called it.
	ASSERT_EQ(pixels.size(), size_t(width) * size_t(height));
	fs::create_directories(path.parent_path());
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	png.width = uint32_t(width);
	png.height = uint32_t(height);
	png.format = PNG_FORMAT_RGBA;
	// The first 0 turns off conversion to 8 bits, the second is the row stride and means tightly
	// packed rows, and the null is the unused colour map. The result is nonzero on success, and
	// otherwise png.message says why.
	ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

// The status is the tool's exit code, or -1 if it did not exit normally. A crash can therefore not
// be taken for a refusal, which exits with 1.
struct run_result
{
	int status;
	std::string err;
};

class collection_tagtool_test : public tag_system_test
{
protected:
	void TearDown() override
	{
		// Shapes are released first, while the tag system that the base class takes down is still
		// up.
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// The arguments go to the shell as they are, so callers wrap their paths with quoted(). Error
	// output is sent to a file in the test's folder and read back, because std::system returns
	// nothing but a status.
	run_result tagtool(const std::string &arguments)
	{
		const fs::path err = folder / "tagtool_stderr.txt";
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' " + arguments + " 2> '" + err.string() + "'";
		int status = std::system(command.c_str());
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
	}

	static std::string quoted(const fs::path &path) { return "'" + path.string() + "'"; }

	// Builds a plugin of `tags` (JSON text of the tag objects) from a source in "source/".
	run_result build(const std::string &tags)
	{
		// The JSON goes next to the images, so a tag can name "a.png" without a path. Each call
		// replaces the earlier tags.json and writes to the same "built" file.
		write_file(folder / "source" / "tags.json", "{\"type\": \"plugin\", \"tags\": [" + tags + "]}");
		return tagtool("build " + quoted(folder / "source" / "tags.json") + " " + quoted(folder / "built"));
	}

	// Returns the bytes of one built tag. The output file is shared by all calls, so its contents
	// are read before returning. The status check is an EXPECT because ASSERT can't be used in a
	// function that returns a value.
	std::string extract(const char *group, const char *subgroup)
	{
		run_result result = tagtool("extract " + quoted(folder / "built") + " '" + group + "' '" + subgroup + "' " + quoted(folder / "extracted"));
		EXPECT_EQ(result.status, 0) << result.err;
		return read_file(folder / "extracted");
	}

	// Opens a set whose first foundation file holds the built tags.
	void start_map(const std::vector<packed_tag> &tags)
	{
		// The order matters: old hooks and shading tables are cleared and shapes set up first,
		// then the tags are opened, and the last call prepares the map with those tags in place.
		shapes_set_hooks(nullptr);
		reset_shading_table_permutation_data();
		initialize_shapes();
		open_tags(tags);
		initialize_shapes_for_new_map();
	}

	// Wraps the built collection in a one-tag set and loads it through the game. It may return
	// NONE after a recorded failure, so callers assert on the index before using it.
	int16_t load_built_collection(void)
	{
		start_map({packed_tag{make_tag(".256"), collection_tag, "test collection", COLLECTION_VERSION_NUMBER, extract(".256", "test")}});
		int16_t index = get_collection_index(collection_tag);
		EXPECT_NE(index, NONE) << log_text();
		return index;
	}

	// Colour indexes of a loaded bitmap, 0 where transparent.
	static std::vector<uint8_t> indexes_of(int16_t collection, int16_t bitmap_index)
	{
		const bitmap_data *bitmap = get_bitmap(collection, bitmap_index);
		// An empty vector differs from any expected pixels, so a missing bitmap shows up as a
		// failed comparison and not as a crash.
		if (!bitmap) return {};
		std::vector<uint8_t> pixels(size_t(bitmap->width) * size_t(bitmap->height), 0);
		// Decoding to 8-bit indexes makes run-length and plain storage look alike, so a test can
		// compare pixels without knowing how the bitmap is stored. The output row length equals
		// the width, which leaves no gaps in the vector.
		decompress_bitmap(get_color_table(collection), bitmap, pixels.data(), bitmap->width, bitmap->height, bitmap->width, _decompress_8bit_mode, false);
		return pixels;
	}
};

} // namespace

TEST_F(collection_tagtool_test, images_become_bitmaps_instances_and_sequences)
{
	// A 4 x 3 sprite: alpha below 128 is transparent, 128 and up opaque.
	const rgba clear = {9, 9, 9, 0}, faint = {250, 0, 0, 127}, red = {250, 0, 0, 128};
	const rgba blue = opaque(0, 0, 240), grey = opaque(100, 100, 100);
	// The faint pixel has the same colour as red and an alpha one lower, 127 against 128, so a
	// difference between the two can come from the alpha limit alone.
	write_png(folder / "source" / "a.png", 4, 3, {clear, red, red, clear, faint, blue, blue, grey, clear, grey, clear, clear});
	write_png(folder / "source" / "b.png", 2, 2, {blue, clear, grey, red});

	run_result result = build(R"(
		{"group": ".256", "subgroup": "test", "name": "test collection",
		 "user_flags": ["monsters", "scenery"],
		 "hue_changes": [{"name": "team", "hue0": 40000, "hue1": 48000, "minimum_saturation": 1000, "median_hue": 43690, "primary": true},
		                 {"name": "listed", "colors": [1, 3], "secondary": true}],
		 "bitmaps": [{"name": "Sprite", "image": "a.png"}, {"name": "plain", "image": "b.png", "storage": "plain"}],
		 "sequences": [{"name": "turning", "views": 3, "mirroring": true, "ticks_per_frame": 5, "key_frame": 1, "loop_frame": 1,
		                "pixels_to_world": 0.5, "radius": 3, "height0": 7,
		                "frames": [[{"bitmap": "Sprite", "registration": [1, 2], "key": [3, 0]}, {"bitmap": 1, "registration": [1, 1]}],
		                           [{"bitmap": "Sprite", "registration": [1, 2], "key": [3, 0]}, {"bitmap": "Sprite", "registration": [0, 0]}]]}]})");
	ASSERT_EQ(result.status, 0) << result.err;
	const int16_t collection = load_built_collection();
	ASSERT_NE(collection, NONE);

	EXPECT_EQ(get_collection_header(collection)->user_data_flags,
		uint32_t(_collection_can_be_used_for_monsters_flag | _collection_can_be_used_for_scenery_flag));

	// The table: black, then the images' three colours in ascending order.
	const color_table *colors = get_color_table(collection);
	// Index 0 plus blue, grey and red. The clear pixels' colour (9, 9, 9) gets no entry, so
	// transparent pixels add nothing to the table.
	ASSERT_EQ(colors->color_count, 4);
	// Channels widen from 8 to 16 bits by multiplying by 257, which takes 255 to exactly 65535.
	const uint16_t expected[4][3] = {{0, 0, 0}, {0, 0, 240 * 257}, {100 * 257, 100 * 257, 100 * 257}, {250 * 257, 0, 0}};
	for (int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(colors->colors[i].red, expected[i][0]) << i;
		EXPECT_EQ(colors->colors[i].green, expected[i][1]) << i;
		EXPECT_EQ(colors->colors[i].blue, expected[i][2]) << i;
	}

	// Pixels: 1 blue, 2 grey, 3 red. The sprite is stored as run-length rows, the other plain.
	EXPECT_EQ(indexes_of(collection, 0), (std::vector<uint8_t>{0, 3, 3, 0, 0, 1, 1, 2, 0, 2, 0, 0}));
	EXPECT_EQ(indexes_of(collection, 1), (std::vector<uint8_t>{1, 0, 2, 3}));
	EXPECT_TRUE(get_bitmap(collection, 0)->flags & _1bit_transparency_encoded_flag);
	EXPECT_FALSE(get_bitmap(collection, 1)->flags & _1bit_transparency_encoded_flag);
	// The bitmap was named "Sprite", so finding it as "sprite" shows that the lookup ignores case.
	EXPECT_EQ(get_named_bitmap_index(collection, "sprite"), 0);

	// Hue changes: the range takes the saturated blue only; a listed set is kept as listed.
	ASSERT_EQ(get_collection_hue_change_count(collection), 2);
	const hue_change *team = get_hue_change(collection, 0);
	// Bit n stands for colour n. Blue, colour 1, has hue 43690, inside 40000 to 48000. Grey has no
	// saturation and falls below the minimum of 1000, and red's hue of 0 is outside the range.
	EXPECT_EQ(team->colors_effected[0], 1 << 1);
	EXPECT_EQ(team->flags, _hue_change_primary_flag);
	EXPECT_EQ(get_hue_change(collection, 1)->colors_effected[0], (1 << 1) | (1 << 3));
	EXPECT_EQ(get_hue_change(collection, 1)->flags, _hue_change_secondary_flag);

	// The sequence: two displayed views given, the third mirrors view 1.
	const sequence_data *sequence = get_sequence(collection, 0);
	EXPECT_EQ(sequence->number_of_views, 3);
	EXPECT_EQ(sequence->frames_per_view, 2);
	EXPECT_EQ(sequence->ticks_per_frame, 5);
	EXPECT_EQ(sequence->key_frame, 1);
	EXPECT_EQ(sequence->loop_frame, 1);
	// World scale is 16.16 fixed point, so 0.5 is 32768. The radius below is stored the same way,
	// as 3 x 65536.
	EXPECT_EQ(sequence->pixels_to_world, 1 << 15);
	EXPECT_EQ(sequence->radius, 3 << 16);
	EXPECT_EQ(sequence->world_radius, 15); // 3 pixels x 0.5 x 10
	EXPECT_EQ(sequence->flags & _sequence_uses_mirroring_flag, uint32_t(_sequence_uses_mirroring_flag));
	point2d registration, key;
	EXPECT_EQ(get_sequence_bitmap_index(collection, 0, 0, 0, &registration, &key), 0);
	EXPECT_EQ(registration.x, 1);
	EXPECT_EQ(registration.y, 2);
	EXPECT_EQ(key.x, 3);
	// The last two numbers are view and then frame: view 1 of frame 0 is the plain bitmap, 1.
	// get_sequence_frame_instance_index, used below, takes them the other way round, frame and
	// then view.
	EXPECT_EQ(get_sequence_bitmap_index(collection, 0, 1, 0, nullptr, nullptr), 1);
	EXPECT_EQ(get_sequence_bitmap_index(collection, 0, 1, 1, nullptr, nullptr), 0);
	for (int16_t frame = 0; frame < 2; ++frame)
	{
		const bitmap_instance_data *mirror = get_bitmap_instance(collection, get_sequence_frame_instance_index(collection, 0, frame, 2));
		const bitmap_instance_data *source = get_bitmap_instance(collection, get_sequence_frame_instance_index(collection, 0, frame, 1));
		EXPECT_NE(mirror, source);
		EXPECT_EQ(mirror->bitmap_index, source->bitmap_index) << frame;
		// The flag is flipped and not simply set, so mirroring an instance that is already
		// mirrored would turn it back.
		EXPECT_EQ(mirror->flags, source->flags ^ _bitmap_instance_mirror_horizontal_flag) << frame;
	}
	// View 0 of both frames is one instance; each mirrored view has its own slot.
	EXPECT_EQ(get_sequence_frame_instance_index(collection, 0, 0, 0), get_sequence_frame_instance_index(collection, 0, 1, 0));
	EXPECT_NE(get_sequence_frame_instance_index(collection, 0, 0, 2), get_sequence_frame_instance_index(collection, 0, 1, 2));
}

TEST_F(collection_tagtool_test, opaque_pixels_take_the_nearest_colour_but_never_index_0)
{
	// Near-black pixels must not become transparent: index 0 is for alpha only.
	write_png(folder / "source" / "a.png", 3, 1, {opaque(10, 10, 10), opaque(200, 30, 30), opaque(20, 20, 180)});
	// Black is listed twice, at 0 and 3. The near-black pixel is closest to both, and as index 0
	// is barred it has to take 3. The listed table is kept as given, duplicate included, so the
	// count stays 4.
	ASSERT_EQ(build(R"({"group": ".256", "subgroup": "test", "name": "test collection",
		"colors": [[0, 0, 0], [250, 0, 0], [0, 0, 250], [0, 0, 0]],
		"bitmaps": [{"name": "a", "image": "a.png", "storage": "plain"}]})").status, 0);
	const int16_t collection = load_built_collection();
	ASSERT_NE(collection, NONE);
	EXPECT_EQ(get_color_table(collection)->color_count, 4);
	EXPECT_EQ(indexes_of(collection, 0), (std::vector<uint8_t>{3, 1, 2}));
}

TEST_F(collection_tagtool_test, more_than_255_colours_are_cut_to_a_table_close_to_the_images)
{
	// 32 x 16 pixels, 512 different colours on a smooth ramp.
	std::vector<rgba> pixels;
	// Red and green together differ for each pixel, which makes 32 x 16 = 512 colours. Blue goes
	// no lower than 255 - 124 - 60 = 71, so no channel wraps round and the ramp has no jumps.
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 32; ++x) pixels.push_back(opaque(uint8_t(x * 8), uint8_t(y * 16), uint8_t(255 - x * 4 - y * 4)));
	write_png(folder / "source" / "ramp.png", 32, 16, pixels);
	ASSERT_EQ(build(R"({"group": ".256", "subgroup": "test", "name": "test collection",
		"bitmaps": [{"name": "ramp", "image": "ramp.png"}]})").status, 0);
	const int16_t collection = load_built_collection();
	ASSERT_NE(collection, NONE);
	const color_table *colors = get_color_table(collection);
	// Index 0 is kept for transparency, which leaves 255 entries for the 512 colours, about two
	// colours to an entry.
	EXPECT_EQ(colors->color_count, 256);
	const std::vector<uint8_t> indexes = indexes_of(collection, 0);
	ASSERT_EQ(indexes.size(), pixels.size());
	int worst = 0;
	for (size_t i = 0; i < pixels.size(); ++i)
	{
		ASSERT_NE(indexes[i], 0) << i;
		const rgb_color &c = colors->colors[indexes[i]];
		// Dividing by 257 brings the table's channels back to 0-255. The largest error in a single
		// channel is kept, so one badly matched pixel fails the test even if the average is good.
		worst = std::max({worst, std::abs(c.red / 257 - pixels[i].r), std::abs(c.green / 257 - pixels[i].g), std::abs(c.blue / 257 - pixels[i].b)});
	}
	EXPECT_LE(worst, 12);
}

TEST_F(collection_tagtool_test, refuses_sources_it_cannot_build)
{
	// A single colour gives a table of two entries, black at 0 and this one at 1. That makes index
	// 2 the first one outside, as the listed colour case below needs.
	write_png(folder / "source" / "a.png", 2, 2, {opaque(1, 2, 3), opaque(1, 2, 3), opaque(1, 2, 3), opaque(1, 2, 3)});
	const std::string bitmaps = R"("bitmaps": [{"name": "a", "image": "a.png"}])";
	struct refusal
	{
		const char *what;
		std::string tag;
		const char *message;
	};
	// Left open on purpose: each case adds its own members and the closing brace. The reference
	// cases don't use it, as they are tags of another group.
	const std::string head = R"({"group": ".256", "subgroup": "test", "name": "test collection", )";
	// The mirrored case lists all 8 views where 5 are wanted: views 0 to 4 are drawn and 5 to 7
	// are mirrored from them. With 3 views, as in the first test, 2 are listed.
	const refusal refusals[] = {
		{"a missing image", head + R"("bitmaps": [{"name": "a", "image": "none.png"}]})", "can't read the image"},
		{"no bitmaps", head + R"("sequences": []})", "needs \"bitmaps\""},
		{"an unknown storage", head + R"("bitmaps": [{"name": "a", "image": "a.png", "storage": "packed"}]})", "\"storage\" is"},
		{"two bitmaps of one name", head + R"("bitmaps": [{"name": "a", "image": "a.png"}, {"name": "a", "image": "a.png"}]})", "two bitmaps are named 'a'"},
		{"a mirrored frame listing every view",
			head + bitmaps + R"(, "sequences": [{"name": "s", "views": 8, "mirroring": true, "frames": [[{"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}, {"bitmap": "a"}]]}]})",
			"must list 5 views"},
		{"an unknown bitmap", head + bitmaps + R"(, "sequences": [{"name": "s", "frames": [[{"bitmap": "b"}]]}]})", "no bitmap is named \"b\""},
		{"a key frame past the frames", head + bitmaps + R"(, "sequences": [{"name": "s", "key_frame": 1, "frames": [[{"bitmap": "a"}]]}]})", "\"key_frame\""},
		{"a listed colour outside the table", head + bitmaps + R"(, "hue_changes": [{"name": "h", "colors": [2]}]})", "colour index 2 is not in the table"},
		{"nine hue changes", head + bitmaps + R"(, "hue_changes": [{"name": "1"}, {"name": "2"}, {"name": "3"}, {"name": "4"}, {"name": "5"}, {"name": "6"}, {"name": "7"}, {"name": "8"}, {"name": "9"}]})",
			"at most 8"},
		{"an unknown user flag", head + bitmaps + R"(, "user_flags": ["flying"]})", "unknown user flag"},
		{"a colour out of range", head + bitmaps + R"(, "colors": [[0, 0, 0], [256, 0, 0]]})", "0-255"},
		{"a reference without permutations", R"({"group": "core", "subgroup": "test", "name": "r", "collection": "test", "permutations": []})", "1 to 5"},
		{"a reference of six permutations", R"({"group": "core", "subgroup": "test", "name": "r", "collection": "test", "permutations": [[], [], [], [], [], []]})", "1 to 5"},
		{"a reference without a collection", R"({"group": "core", "subgroup": "test", "name": "r", "permutations": [[]]})", "needs \"collection\""},
	};
	for (const refusal &entry : refusals)
	{
		run_result result = build(entry.tag);
		EXPECT_EQ(result.status, 1) << entry.what;
		// The message is checked as well as the status, so a source refused for some other mistake
		// does not pass.
		EXPECT_NE(result.err.find(entry.message), std::string::npos) << entry.what << ": " << result.err;
	}
}

TEST_F(collection_tagtool_test, references_load_and_decode_to_the_source_that_builds_them_again)
{
	write_png(folder / "source" / "a.png", 2, 1, {opaque(0, 0, 240), opaque(100, 100, 100)});
	// The reference names its collection by subgroup, "test". Its two permutations differ in
	// length and cover both ways to write a colour, as well as the reversed and unused marks.
	run_result result = build(R"(
		{"group": ".256", "subgroup": "test", "name": "test collection", "bitmaps": [{"name": "a", "image": "a.png"}],
		 "hue_changes": [{"name": "team", "hue0": 40000, "hue1": 48000, "minimum_saturation": 1000, "median_hue": 43690, "primary": true}]},
		{"group": "core", "subgroup": "tref", "name": "test reference", "collection": "test",
		 "permutations": [[[200, 20, 20]], [{"rgb16": [1, 2, 3], "reversed": true}, {"rgb": [5, 6, 7], "unused": true}]],
		 "tint_fraction": 64, "tint_color": {"rgb": [0, 0, 0], "global_tint": true}, "override_player_tints": true})");
	ASSERT_EQ(result.status, 0) << result.err;

	// The bytes decode to the kind's form and build the same file again.
	ASSERT_EQ(tagtool("source " + quoted(folder / "built") + " " + quoted(folder / "source" / "decoded.json")).status, 0);
	const std::string decoded = read_file(folder / "source" / "decoded.json");
	EXPECT_NE(decoded.find("\"permutations\""), std::string::npos) << decoded;
	// An 8-bit "rgb" colour can only give multiples of 257, so channels of 1, 2 and 3 would be
	// lost if the source were not written as "rgb16".
	EXPECT_NE(decoded.find("\"rgb16\""), std::string::npos) << decoded;
	// Read before the next build, which writes to the same path. Otherwise the comparison would
	// set the new file against itself.
	const std::string built = read_file(folder / "built");
	ASSERT_EQ(tagtool("build " + quoted(folder / "source" / "decoded.json") + " " + quoted(folder / "built")).status, 0);
	EXPECT_EQ(read_file(folder / "built"), built);

	// The game reads the record as written.
	const std::string reference_bytes = extract("core", "tref");
	// Both tags go into one set, because the reference has to find its collection among the open
	// tags to get the collection index checked below.
	start_map({packed_tag{make_tag(".256"), collection_tag, "test collection", COLLECTION_VERSION_NUMBER, extract(".256", "test")},
		packed_tag{make_tag("core"), make_tag("tref"), "test reference", COLLECTION_REFERENCE_VERSION_NUMBER, reference_bytes}});
	const int16_t index = get_collection_reference_index(make_tag("tref"));
	ASSERT_NE(index, NONE) << log_text();
	const collection_reference *reference = get_collection_reference(index);
	EXPECT_EQ(reference->collection_index, get_collection_index(collection_tag));
	EXPECT_EQ(reference->number_of_permutations, 2);
	EXPECT_EQ(reference->colors[0][0].red, 200 * 257);
	// An "rgb16" channel is taken as it stands, where the "rgb" channel above was multiplied by
	// 257.
	EXPECT_EQ(reference->colors[1][0].blue, 3);
	EXPECT_EQ(reference->colors[1][0].flags, _color_reversed_flag);
	EXPECT_EQ(reference->colors[1][1].flags, _color_unused_flag);
	EXPECT_EQ(reference->tint_fraction, 64);
	EXPECT_EQ(reference->tint_color.flags, _color_use_global_tint_flag);
	EXPECT_EQ(reference->flags, _core_override_player_tints_flag);
	// The permutations recolour the same collection differently, so sharing one colour table would
	// make them look alike.
	EXPECT_NE(reference->color_table_indexes[0], reference->color_table_indexes[1]);
}
