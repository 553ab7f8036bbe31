// The tag-file format on the tag-file system's tables: a new file written
// from loaded tags, with the printed names of its maps.
#include "tag_files_test_support.h"

namespace {

// A map header long enough to name its description string list.
std::string mesh_data(tag description)
{
	std::string data(200, '\0');
	// The tag goes big-endian into bytes 140 to 143, so a map needs at least 144 bytes to name a
	// description. The 22 bytes of map3's data below fall short of that.
	store_be32(data.data() + 140, description);
	return data;
}

// Gives an empty list when the file can't be opened or read, so callers must assert the size
// before they index the result.
std::vector<tag_file_entry_point> entry_points_of(const char *folder, const char *name)
{
	file_reference reference = relative_reference(folder, name);
	tag_file_header header;
	if (!open_monolithic_file(&reference, &header)) return {};
	std::vector<tag_file_entry_point> entry_points(size_t(header.entry_point_count));
	if (!read_monolithic_file_entry_points(&reference, &header, entry_points.data())) return {};
	return entry_points;
}

class loaded_tags_fixture : public tag_files_fixture
{
protected:
	// A failed ASSERT in SetUp makes googletest skip the test body, so the tests can rely on every
	// index being there.
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		// The three maps differ in what they say of a description: map1 names the string list
		// desc, map2 names none, and map3 is too short to name one.
		ASSERT_TRUE(write_tag_file("plugins", "maps", _tag_file_type_plugin, -1, {
			{"mesh", "map1", "river map", mesh_data(four("desc"))},
			{"stli", "desc", "river description", "Crossing of the River\r\nsecond line"},
			{"mesh", "map2", "plain map", mesh_data(NONE_TAG)},
			{"mesh", "map3", "short map", "too short for a header"},
		}));
		ASSERT_TRUE(scan_and_open({"maps"}));
		// The order here becomes the order of the tags in the built files, and the tests index by
		// it. The plugin above holds no fnd0, so the list mixes tags from more than one file.
		for (const char *subgroup : {"map1", "desc", "map2", "map3", "fnd0"})
		{
			int32_t tag_index = tag_file_open(four(subgroup) == four("desc") || four(subgroup) == four("fnd0") ? four("stli") : four("mesh"), four(subgroup));
			ASSERT_NE(tag_index, NONE) << subgroup;
			tag_indexes.push_back(tag_index);
		}
	}

	std::vector<int32_t> tag_indexes;
};

TEST_F(loaded_tags_fixture, maps_are_named_by_their_description)
{
	file_reference reference = relative_reference("tags", "built");
	ASSERT_TRUE(build_monolithic_file_from_tag_indexes(&reference, _tag_file_type_foundation, 0, tag_indexes.data(), int32_t(tag_indexes.size())));
	std::vector<tag_file_entry_point> entry_points = entry_points_of("tags", "built");
	// Of the five tags only the three meshes become entry points. The first takes desc's text up
	// to the line break; the other two fall back to their own tag names.
	ASSERT_EQ(entry_points.size(), 3u);
	EXPECT_STREQ(entry_points[0].printed_name, "Crossing of the River");
	EXPECT_STREQ(entry_points[1].printed_name, "plain map");
	EXPECT_STREQ(entry_points[2].printed_name, "short map");

	// The data are the loaded tags' data, in list order.
	file_reference built = relative_reference("tags", "built");
	tag_file_header header;
	ASSERT_TRUE(open_monolithic_file(&built, &header));
	std::vector<tag_header> headers(size_t(header.tag_count));
	ASSERT_TRUE(read_monolithic_file_tag_headers(&built, &header, headers.data()));
	ASSERT_EQ(headers.size(), 5u);
	const std::string bytes = read_file(folder / "tags" / "built");
	for (size_t index = 0; index < headers.size(); ++index)
	{
		EXPECT_EQ(headers[index].type, _tag_file_type_foundation);
		// Offsets count from the start of the file, so the raw bytes can be cut out and compared
		// without going through the reader.
		EXPECT_EQ(bytes.substr(size_t(headers[index].offset), size_t(headers[index].size)), tag_data(tag_indexes[index]));
	}
}

TEST_F(loaded_tags_fixture, a_registered_procedure_names_the_maps)
{
	tag_file_format_set_map_printed_name_proc([](int32_t, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]) {
		strcpy(printed_name, "from the map module");
		return true;
	});
	file_reference reference = relative_reference("tags", "built");
	bool built = build_monolithic_file_from_tag_indexes(&reference, _tag_file_type_foundation, 0, tag_indexes.data(), int32_t(tag_indexes.size()));
	// The procedure stays registered until it is cleared. That happens before the ASSERT, which
	// would leave the test on failure and let the procedure name maps in later tests.
	tag_file_format_set_map_printed_name_proc(nullptr);
	ASSERT_TRUE(built);
	std::vector<tag_file_entry_point> entry_points = entry_points_of("tags", "built");
	ASSERT_EQ(entry_points.size(), 3u);
	EXPECT_STREQ(entry_points[2].printed_name, "from the map module");
}

TEST_F(tag_files_fixture, a_file_with_one_bad_tag_adds_nothing)
{
	ASSERT_TRUE(write_tag_file("plugins", "broken", _tag_file_type_plugin, -1, {
		{"stli", "good", "good", "fine"},
		{"stli", "bad ", "bad", "its size will be damaged"},
	}));
	std::string bytes = read_file(folder / "plugins" / "broken");
	// Byte 240 is the size field of the second tag: 128 bytes of file header, no entry points for
	// string lists, 64 bytes for the first tag header, then 48 into the next. A size of 1000000
	// runs past the end of the file.
	store_be32(bytes.data() + 128 + 64 + 48, 1000000);
	// The temporary stream closes at the end of this statement, so the damaged bytes are written
	// before the file is opened below.
	std::ofstream(folder / "plugins" / "broken", std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

	ASSERT_TRUE(open_default());
	file_reference reference = relative_reference("plugins", "broken");
	tag_file_header header;
	ASSERT_TRUE(open_monolithic_file(&reference, &header));
	// The good tag precedes the bad one, so a half-finished add would show as a lower free count
	// or as a good tag that can be opened.
	const int32_t free_before = tag_files_free_tag_header_count();
	EXPECT_FALSE(add_tags_from_monolithic_file(&reference, &header, false));
	EXPECT_EQ(tag_files_free_tag_header_count(), free_before);
	EXPECT_EQ(tag_file_open(four("stli"), four("good")), NONE);
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
}

} // namespace

namespace {

// The names in angle brackets keep a failure apart from a valid foundation file without tags,
// which gives an empty list.
std::vector<std::string> tag_names_in(const char *folder, const char *name)
{
	file_reference reference = relative_reference(folder, name);
	tag_file_header header;
	if (!open_monolithic_file(&reference, &header) || header.type != _tag_file_type_foundation) return {"<unusable>"};
	std::vector<tag_header> headers(size_t(header.tag_count));
	if (!read_monolithic_file_tag_headers(&reference, &header, headers.data())) return {"<unreadable>"};
	std::vector<std::string> names;
	for (const tag_header &tag : headers) names.push_back(tag.name);
	return names;
}

TEST_F(tag_files_fixture, foundation_files_are_rebuilt_from_the_loaded_tags)
{
	ASSERT_TRUE(open_default());
	int32_t list = tag_file_new(four("stli"), "local list", 1); // a new string list goes to the small interface file
	ASSERT_NE(list, NONE);
	ASSERT_TRUE(tag_file_write(&list, 0, 4, "text"));
	ASSERT_NE(tag_file_new(four("pref"), "a preference", 1), NONE); // never in a monolithic file

	ASSERT_TRUE(tag_files_build_foundation_files());
	tag_files_close();

	EXPECT_EQ(tag_names_in("tags", "small install"),
		(std::vector<std::string>{"foundation 0", "foundation 1", "foundation 2", "foundation 3", "foundation 4"}));
	EXPECT_EQ(tag_names_in("tags", "medium install"), std::vector<std::string>{});
	EXPECT_EQ(tag_names_in("tags", "international small install"), std::vector<std::string>{"local list"});

	// "small install" was rebuilt from its own tags: the data are the old file's.
	const std::string rebuilt = read_file(folder / "tags" / "small install");
	std::string all_data;
	for (int i = 0; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) all_data += "data of foundation " + std::to_string(i);
	// Tag data form the last block of the file, in header order, so the tail must equal the joined
	// strings. This check keeps the subtraction below from wrapping.
	ASSERT_GE(rebuilt.size(), all_data.size());
	EXPECT_EQ(rebuilt.substr(rebuilt.size() - all_data.size()), all_data);
}

} // namespace
