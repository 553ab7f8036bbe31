// The plugin table on generated "plugins" folders: the scan, patch levels,
// add-ons, checksums, maps, encoded plugin lists, load orders, the temporary
// plugin and the required files.
#include "tag_files_test_support.h"

#include "data_encoding.h"

namespace {

// Cases write small tag files to disk, have them scanned and opened, and then ask which tags are
// visible, which plugins are listed and what the checksums are. Files have to be written before
// the scan, and plugin indexes looked up after it, because sorting by name decides them. Reopening
// with tag_files_open changes the patch level or the chosen plugins without writing files again.
// Results are read through visible_from, the log text and tag_file_globals, while test_hooks
// supplies the game play version, the chosen interface and the player's answers. Derived fixtures
// prepare larger sets of files for patch levels, encoded lists and required files.
const tag STLI = make_tag("stli");
const tag MESH = make_tag("mesh");

// The name of the file whose tag is visible for 'stli' `subgroup`.
std::string visible_from(const char *subgroup)
{
	// The tag's data is read as text. Cases give rival files the same subgroup but different data,
	// so the returned text tells which file won.
	int32_t tag_index = tag_file_open(STLI, four(subgroup));
	return tag_index == NONE ? "<none>" : tag_data(tag_index);
}

TEST_F(tag_files_fixture, scan_sorts_by_name_and_clears_a_web_address_flag)
{
	// The url makes the difference here: with a web address version 4 comes back as 0, while
	// Alpha, whose url is a plugin name, keeps 4 | 8 = 12.
	ASSERT_TRUE(write_tag_file("plugins", "zeta", _tag_file_type_plugin, 4, {{"stli", "zzzz", "z", "z"}}, "http://example.org/zeta"));
	ASSERT_TRUE(write_tag_file("plugins", "Alpha", _tag_file_type_plugin, 4 | 8, {{"stli", "aaaa", "a", "a"}}, "Tagset"));
	ASSERT_TRUE(write_tag_file("plugins", "Tagset", _tag_file_type_plugin, -1, {{"stli", "tset", "t", "t"}}));
	ASSERT_TRUE(write_tag_file("plugins", "mapper", _tag_file_type_plugin, -1, {{"mesh", "map1", "One Map", "m"}}));
	ASSERT_TRUE(write_tag_file("plugins", "not a tag file", _tag_file_type_plugin, -1, {}));
	// Cut to 300 bytes, this file must be left out of the table, as must the one whose name starts
	// with a dot. That leaves four of the six.
	std::filesystem::resize_file(folder / "plugins" / "not a tag file", 300);
	ASSERT_TRUE(write_tag_file("plugins", ".hidden", _tag_file_type_plugin, -1, {}));
	ASSERT_TRUE(scan_and_open());

	ASSERT_EQ(tag_file_get_plugin_count(), 4);
	// The order ignores letter case. By plain byte values "Tagset" would come before "mapper".
	const char *expected_order[] = {"Alpha", "mapper", "Tagset", "zeta"};
	for (int16_t i = 0; i < 4; ++i)
	{
		plugin_info info;
		ASSERT_TRUE(tag_file_indexed_plugin_get(i, &info));
		EXPECT_STREQ(info.name, expected_order[i]);
	}
	plugin_info info;
	EXPECT_FALSE(tag_file_indexed_plugin_get(4, &info));
	tag_file_indexed_plugin_get(plugin_index("zeta"), &info);
	EXPECT_EQ(info.version, 0);
	tag_file_indexed_plugin_get(plugin_index("Alpha"), &info);
	EXPECT_EQ(info.version, 12);
	tag_file_indexed_plugin_get(plugin_index("mapper"), &info);
	// The flag follows from the contents: mapper is written as an ordinary plugin but holds a mesh
	// tag.
	EXPECT_TRUE(info.mesh_plugin);

	// The map keeps its plugin's new index through the sort.
	std::vector<entry_point_info> maps(size_t(tag_file_entry_points_get(nullptr)));
	// The earlier call with nullptr returns the count that sizes the vector; this one fills it.
	ASSERT_EQ(tag_file_entry_points_get(maps.data()), 1);
	EXPECT_STREQ(maps[0].name, "One Map");
	EXPECT_EQ(maps[0].plugin_index, plugin_index("mapper"));

	// The plugin named in the url joins every load order.
	int16_t order[8];
	int16_t count = 0;
	const int16_t in[] = {plugin_index("Alpha")};
	bool vqdx = false;
	ASSERT_TRUE(tag_files_build_plugin_indices_for_entrypoint(order, &count, 8, in, 1, 1, NONE, nullptr, &vqdx));
	// Only Alpha was passed in, so the second index comes from the url and is placed after the
	// plugin that was asked for.
	ASSERT_EQ(count, 2);
	EXPECT_EQ(order[0], plugin_index("Alpha"));
	EXPECT_EQ(order[1], plugin_index("Tagset"));
}

TEST_F(tag_files_fixture, highest_patch_level_stops_at_a_gap)
{
	// Level 4 is missing, so the run from 2 ends at 3 although a file of level 5 exists. All three
	// files hold the same subgroup, so the visible text names the highest level loaded.
	for (int level : {2, 3, 5})
	{
		std::string name = "Patch " + std::to_string(level);
		ASSERT_TRUE(write_tag_file("plugins", name, _tag_file_type_patch, int16_t(level), {{"stli", "ptch", name, name}}));
	}
	ASSERT_TRUE(scan_and_open());
	EXPECT_EQ(tag_files_get_patch_version(), 3);
	EXPECT_EQ(tag_files_get_current_patch_version(), 3);
	EXPECT_EQ(visible_from("ptch"), "Patch 3");
	// The checksum lookup still finds the level 5 file, which was not loaded. A level with no file
	// gives 0.
	EXPECT_EQ(tag_files_get_patch_checksum(5), file_checksum("plugins", "Patch 5"));
	EXPECT_EQ(tag_files_get_patch_checksum(4), 0u);
}

// Installs a patch, an interface patch and an add-on for each level from 2 to 5. Every file has a
// subgroup of its own, made of a letter and the level, so visible_from can tell exactly which ones
// loaded. Patches and interface patches are written with the same type and version; apart from
// their tags, only the file name separates them.
class patch_levels_fixture : public tag_files_fixture
{
protected:
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		for (int level = 2; level <= 5; ++level)
		{
			std::string patch = "Patch " + std::to_string(level);
			std::string interface_patch = "Interface Patch " + std::to_string(level);
			std::string add_on = "Add-on " + std::to_string(level);
			// Two spaces pad the subgroup to the four characters of a tag, so "p2  " here must
			// match the strings in the tests.
			std::string subgroup = "p" + std::to_string(level) + "  ";
			ASSERT_TRUE(write_tag_file("plugins", patch, _tag_file_type_patch, int16_t(level), {{"stli", subgroup.c_str(), patch, patch}}));
			subgroup = "i" + std::to_string(level) + "  ";
			ASSERT_TRUE(write_tag_file("plugins", interface_patch, _tag_file_type_patch, int16_t(level), {{"stli", subgroup.c_str(), interface_patch, interface_patch}}));
			subgroup = "a" + std::to_string(level) + "  ";
			ASSERT_TRUE(write_tag_file("plugins", add_on, _tag_file_type_add_on, int16_t(level), {{"stli", subgroup.c_str(), add_on, add_on}}));
		}
	}

	uint32_t checksums_of_level(int level)
	{
		// Checksums combine by XOR, so the order of files does not matter and combining the same
		// file twice removes it again.
		return file_checksum("plugins", "Patch " + std::to_string(level)) ^ file_checksum("plugins", "Interface Patch " + std::to_string(level));
	}

	uint32_t foundation_files_checksum()
	{
		uint32_t checksum = 0;
		for (const char *name : foundation_tag_file_names) checksum ^= file_checksum("tags", name);
		return checksum;
	}
};

TEST_F(patch_levels_fixture, requested_level_loads_what_the_game_play_version_asks)
{
	ASSERT_TRUE(scan_and_open());
	uint32_t highest_checksum = tag_file_globals.patch_checksum;
	EXPECT_EQ(highest_checksum, checksums_of_level(2) ^ checksums_of_level(3) ^ checksums_of_level(4) ^ checksums_of_level(5));
	// The foundation checksum folds together the seed, the foundation files and the patches of all
	// levels. Add-on files have no part in it.
	EXPECT_EQ(tag_file_globals.foundation_checksum, foundation_checksum_seed() ^ foundation_files_checksum() ^ highest_checksum);

	struct case_data
	{
		int16_t game_play_version;
		std::vector<const char *> loaded;
		std::vector<const char *> not_loaded;
	};
	// Both cases ask for level 3. At 1800 patches and interface patches above 3 stay out; at 1300
	// only the patches do, and interface patches 4 and 5 still load.
	const case_data cases[] = {
		// Add-ons above the last level always follow.
		{1800, {"p2  ", "p3  ", "i2  ", "i3  ", "a2  ", "a3  ", "a4  ", "a5  "}, {"p4  ", "p5  ", "i4  ", "i5  "}},
		{1300, {"p2  ", "p3  ", "i2  ", "i3  ", "i4  ", "i5  ", "a2  ", "a3  ", "a4  ", "a5  "}, {"p4  ", "p5  "}},
	};
	for (const case_data &entry : cases)
	{
		// The version has to be set before the opening, because it decides which files load.
		test_hooks.game_play_version = entry.game_play_version;
		ASSERT_TRUE(tag_files_open(false, nullptr, 0, 3));
		for (const char *subgroup : entry.loaded) EXPECT_NE(visible_from(subgroup), "<none>") << entry.game_play_version << subgroup;
		for (const char *subgroup : entry.not_loaded) EXPECT_EQ(visible_from(subgroup), "<none>") << entry.game_play_version << subgroup;
		// Below the highest level the checksum of the highest stays.
		EXPECT_EQ(tag_file_globals.patch_checksum, highest_checksum);
	}
	// The current version is the level that was requested, not the highest one installed, which is
	// 5.
	EXPECT_EQ(tag_files_get_current_patch_version(), 3);

	// Refreshing from the files on disk gives the same value; level 0 loads nothing.
	uint32_t value = tag_files_get_foundation_checksum();
	refresh_foundation_checksum();
	EXPECT_EQ(tag_files_get_foundation_checksum(), value);
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, 0));
	EXPECT_EQ(visible_from("p2  "), "<none>");
}

TEST_F(patch_levels_fixture, a_chosen_interface_replaces_the_interface_patches)
{
	ASSERT_TRUE(write_tag_file("plugins", "Blue Skin", _tag_file_type_interface, 3, {{"stli", "skin", "skin", "blue"}}));
	// The choice must be in place before the opening that is meant to use it.
	strcpy(test_hooks.chosen_interface, "Blue Skin");
	ASSERT_TRUE(scan_and_open());
	EXPECT_EQ(visible_from("skin"), "blue");
	EXPECT_EQ(visible_from("i2  "), "<none>");
	EXPECT_EQ(visible_from("p2  "), "Patch 2");
	// Each level's checksum already contains its interface patch, so the second XOR cancels it.
	// What remains is the four plain patches and Blue Skin.
	EXPECT_EQ(tag_file_globals.patch_checksum,
		checksums_of_level(2) ^ checksums_of_level(3) ^ checksums_of_level(4) ^ checksums_of_level(5)
			^ file_checksum("plugins", "Interface Patch 2") ^ file_checksum("plugins", "Interface Patch 3")
			^ file_checksum("plugins", "Interface Patch 4") ^ file_checksum("plugins", "Interface Patch 5")
			^ file_checksum("plugins", "Blue Skin"));

	// A choice that names no installed interface is cleared.
	strcpy(test_hooks.chosen_interface, "Red Skin");
	// The choice is checked again at each opening, so no new scan is needed for the interface
	// patches to return.
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, NONE));
	EXPECT_EQ(test_hooks.chosen_interface[0], 0);
	EXPECT_EQ(visible_from("i2  "), "Interface Patch 2");
}

TEST_F(tag_files_fixture, add_ons_above_the_last_level_load_by_version)
{
	ASSERT_TRUE(write_tag_file("plugins", "Patch 2", _tag_file_type_patch, 2, {{"stli", "ptch", "p", "patch"}}));
	// By name this file comes before "B seven", by version after it. The two share a subgroup, so
	// the visible text shows which order was used.
	ASSERT_TRUE(write_tag_file("plugins", "A nine", _tag_file_type_add_on, 9, {{"stli", "addn", "a", "nine"}, {"mesh", "nope", "n", "x"}}));
	ASSERT_TRUE(write_tag_file("plugins", "B seven", _tag_file_type_add_on, 7, {{"stli", "addn", "a", "seven"}}));
	ASSERT_TRUE(scan_and_open());
	// Seven loads before nine, so nine's tag wins; an add-on never adds maps' tags.
	EXPECT_EQ(visible_from("addn"), "nine");
	EXPECT_EQ(tag_file_open(MESH, four("nope")), NONE);
	// The log gives the whole order: the patch first, then the add-ons by rising version.
	EXPECT_NE(log_text().find("Loading Patch Files...\n  Patch 2\n  B seven\n  A nine\nLoading Patch Files Succeeded"), std::string::npos);
}

TEST_F(tag_files_fixture, a_level_without_patches_fails_the_opening)
{
	ASSERT_TRUE(write_tag_file("plugins", "Patch 2", _tag_file_type_patch, 2, {{"stli", "ptch", "p", "patch"}}));
	ASSERT_TRUE(scan_and_open());
	// A patch of level 2 is installed, but the request for level 3 fails rather than fall back to
	// it.
	EXPECT_FALSE(tag_files_open(false, nullptr, 0, 3));
	EXPECT_NE(log_text().find("Error: tag_file_open - foundation=1 patch=0 plugin=1 local=0"), std::string::npos);
}

TEST_F(tag_files_fixture, patch_list_is_bounded)
{
	// Writes three files more than the list can hold, all of one level. The two-digit numbers keep
	// the name order equal to the number order.
	for (int i = 0; i < MAXIMUM_PATCH_PLUGIN_INDEXES + 3; ++i)
	{
		char name[32];
		snprintf(name, sizeof(name), "Patch %02d", i);
		char subgroup[5];
		snprintf(subgroup, sizeof(subgroup), "q%03d", i);
		ASSERT_TRUE(write_tag_file("plugins", name, _tag_file_type_patch, 2, {{"stli", subgroup, name, name}}));
	}
	ASSERT_TRUE(scan_and_open());
	EXPECT_EQ(tag_file_globals.patch_count, MAXIMUM_PATCH_PLUGIN_INDEXES);
	// These subgroups depend on a maximum of 17: files 00 to 16 fit and 17 is the first left out.
	// If the constant changes, they must change too.
	EXPECT_EQ(visible_from("q016"), "Patch 16");
	EXPECT_EQ(visible_from("q017"), "<none>");
}

TEST_F(tag_files_fixture, maps_hide_rivals_of_their_own_plugin)
{
	ASSERT_TRUE(write_tag_file("tags", "small install", _tag_file_type_foundation, 0,
		{{"mesh", "m001", "Hill", "x", 0, 1, 0, "The Hill"}, {"mesh", "m002", "Valley", "x", 0, 1, 0, "The Valley"}}));
	// The twins have different names, but their last fields differ only in letter case, and that
	// is enough to make them rivals. Neither of them reaches the list.
	ASSERT_TRUE(write_tag_file("plugins", "Map Pack", _tag_file_type_plugin, -1,
		{{"mesh", "m003", "Hill", "x", 0, 1, 0, "Hill in a plugin"}, {"mesh", "m004", "Twin A", "x", 0, 1, 0, "Twins"},
			{"mesh", "m005", "Twin B", "x", 0, 1, 0, "twins"}}));
	write_raw_local_tag("local/meshes", "hill", local_header("mesh", "m006", "hill"), "");
	ASSERT_TRUE(tag_files_initialize());
	ASSERT_TRUE(open_default());
	tag_files_update_available_plugins();

	std::vector<entry_point_info> maps(size_t(tag_file_entry_points_get(nullptr)));
	tag_file_entry_points_get(maps.data());
	std::vector<std::string> names;
	for (const entry_point_info &map : maps) names.push_back(map.name);
	// The sort goes by byte values, so the capitals come first and "hill" last, as in the expected
	// list.
	std::sort(names.begin(), names.end());
	// The local hill hides the foundation's; the twins hide each other; the
	// plugin's hill belongs to another plugin and stays.
	EXPECT_EQ(names, (std::vector<std::string>{"Hill", "Valley", "hill"}));
	for (const entry_point_info &map : maps)
	{
		// strcmp respects letter case, so this picks the one "Hill" and skips the local "hill".
		// The plugin index then proves that it is the plugin's map and not the foundation's.
		if (strcmp(map.name, "Hill") == 0)
		{
			EXPECT_EQ(map.plugin_index, plugin_index("Map Pack"));
		}
	}
}

TEST_F(tag_files_fixture, temporary_plugin_comes_and_goes)
{
	ASSERT_TRUE(write_tag_file("plugins", "Extra", _tag_file_type_plugin, -1, {{"stli", "xtra", "x", "extra"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Other", _tag_file_type_plugin, -1, {{"stli", "othr", "o", "other"}}));
	ASSERT_TRUE(scan_and_open());
	// An installed plugin stays invisible until it is asked for; the scan alone does not load its
	// tags.
	EXPECT_EQ(visible_from("xtra"), "<none>");
	EXPECT_EQ(tag_file_plugin_open_temporary(plugin_index("Extra")), plugin_index("Extra"));
	EXPECT_EQ(visible_from("xtra"), "extra");
	// Another temporary plugin replaces the first.
	tag_file_plugin_open_temporary(plugin_index("Other"));
	EXPECT_EQ(visible_from("xtra"), "<none>");
	EXPECT_EQ(visible_from("othr"), "other");
	tag_file_plugin_close_temporary();
	EXPECT_EQ(visible_from("othr"), "<none>");

	// A plugin already in the set stays when the temporary one closes.
	const int16_t plugins[] = {plugin_index("Extra")};
	// Here Extra is one of the plugins the set is opened with, so closing the temporary plugin
	// must not take it away.
	ASSERT_TRUE(tag_files_open(false, plugins, 1, NONE));
	tag_file_plugin_open_temporary(plugin_index("Extra"));
	tag_file_plugin_close_temporary();
	EXPECT_EQ(visible_from("xtra"), "extra");
}

// Fills the plugin folder with as many plugins as an encoded list may name. The names have 31
// characters and the urls 63, so with their closing zeros they take 32 and 64 bytes, and an entry
// with its 4-byte checksum is exactly 100 bytes. Changing either text changes the sizes the tests
// expect.
class plugin_list_fixture : public tag_files_fixture
{
protected:
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		for (int i = 0; i < MAXIMUM_ENCODED_PLUGINS; ++i)
		{
			char name[32];
			snprintf(name, sizeof(name), "plugin number %02d with a long na", i);
			// Starting at 100 keeps the number at three digits, so the subgroup always has four
			// characters.
			std::string subgroup = "l" + std::to_string(100 + i);
			ASSERT_TRUE(write_tag_file("plugins", name, _tag_file_type_plugin, -1, {{"stli", subgroup.c_str(), name, name}},
				"www.example.org/a/rather/long/address/for/the/plugin/number/xxx"));
			names.push_back(name);
		}
		ASSERT_TRUE(scan_and_open());
		// The indexes are looked up only after the scan has sorted the table; they run parallel to
		// names.
		for (const std::string &name : names) indexes.push_back(plugin_index(name.c_str()));
	}

	std::vector<std::string> names;
	std::vector<int16_t> indexes;
};

TEST_F(plugin_list_fixture, full_list_keeps_what_fits_and_reports_the_rest_missing)
{
	uint8_t buffer[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	int32_t used = tag_file_plugins_encode(indexes.data(), MAXIMUM_ENCODED_PLUGINS, buffer);
	// Each entry is 4 + 32 + 64 bytes, so five fit after the count.
	EXPECT_EQ(used, 2 + 5 * 100);
	// The count written is the full 16, not the five that fit, so the decoder can tell that
	// entries are missing. A sixth entry would need 602 bytes of a 512-byte block.
	EXPECT_EQ(load_be16(buffer), MAXIMUM_ENCODED_PLUGINS);
	for (int32_t i = used; i < MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE; ++i) ASSERT_EQ(buffer[i], 0) << i;

	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = 0;
	char error[2048] = {};
	uint8_t before[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	// The copy proves that decoding leaves its input unchanged.
	memcpy(before, buffer, sizeof(buffer));
	EXPECT_FALSE(tag_file_plugins_decode(decoded, &count, buffer, sizeof(buffer), error, sizeof(error)));
	EXPECT_EQ(memcmp(before, buffer, sizeof(buffer)), 0);
	ASSERT_EQ(count, 5);
	for (int i = 0; i < 5; ++i) EXPECT_EQ(decoded[i], indexes[size_t(i)]);
	std::string text = error;
	// One carriage return ends each missing entry: 16 - 5 = 11.
	EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 11);
	// The entries that did not fit are read from the zero bytes at the end, so they have no name
	// or url to show.
	EXPECT_NE(text.find("<unknown> - http://<unknown>\r"), std::string::npos);

	// The records of the missing ones want all three fields: none here.
	missing_plugin_info missing[16];
	EXPECT_EQ(tag_file_plugins_decode_missing(buffer, sizeof(buffer), missing, 16), 0);

	// A short list decodes whole.
	EXPECT_EQ(tag_file_plugins_encode(indexes.data(), 3, buffer), 2 + 3 * 100);
	// The error text is optional: a null buffer with size 0 is accepted.
	EXPECT_TRUE(tag_file_plugins_decode(decoded, &count, buffer, sizeof(buffer), nullptr, 0));
	EXPECT_EQ(count, 3);
	EXPECT_EQ(decoded[2], indexes[2]);
}

TEST_F(plugin_list_fixture, entry_with_another_checksum_is_missing)
{
	uint8_t buffer[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	tag_file_plugins_encode(indexes.data(), 2, buffer);
	// The checksum of the first entry follows the 2-byte count. Flipping one bit leaves the name
	// and url matching an installed plugin, so the checksum alone makes it missing.
	store_be32(buffer + 2, load_be32(buffer + 2) ^ 1);
	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = 0;
	// What the text held before is not kept.
	char error[512] = "stale text\r";
	EXPECT_FALSE(tag_file_plugins_decode(decoded, &count, buffer, sizeof(buffer), error, sizeof(error)));
	// A missing entry does not stop the decoding; the second plugin is still found.
	EXPECT_EQ(count, 1);
	EXPECT_EQ(std::string(error), names[0] + " - http://www.example.org/a/rather/long/address/for/the/plugin/number/xxx\r");

	missing_plugin_info missing[4];
	ASSERT_EQ(tag_file_plugins_decode_missing(buffer, sizeof(buffer), missing, 4), 1);
	EXPECT_EQ(std::string(missing[0].name), names[0]);
	// The record carries the checksum from the list, which is the one wanted, and not that of the
	// installed file.
	EXPECT_EQ(missing[0].checksum, load_be32(buffer + 2));
}

TEST_F(plugin_list_fixture, malformed_lists_are_refused_without_reading_past_them)
{
	uint8_t good[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE];
	tag_file_plugins_encode(indexes.data(), 1, good);
	struct case_data
	{
		const char *what;
		std::vector<uint8_t> bytes;
		int32_t buffer_size;
		bool result;
		int16_t count;
	};
	// Copies the good list and replaces only the count, so nothing else can be the cause of a
	// refusal.
	auto with_count = [&](int16_t count) {
		std::vector<uint8_t> bytes(good, good + sizeof(good));
		store_be16(bytes.data(), uint16_t(count));
		return bytes;
	};
	// After the count and the checksum come 40 bytes without a zero, so the name has no end inside
	// the 46 bytes.
	std::vector<uint8_t> unterminated(2 + 4 + 40, 'x');
	store_be16(unterminated.data(), 1);
	// The 600 zero bytes hold a count of 0 and are refused for their size alone, while two zero
	// bytes are a valid empty list. The list cut at 30 bytes ends after 24 of the name's 32.
	const case_data cases[] = {
		{"larger than the block", std::vector<uint8_t>(600, 0), 600, false, 0},
		{"count above 16", with_count(17), 512, false, 0},
		{"negative count", with_count(-1), 512, false, 0},
		{"too short for the count", std::vector<uint8_t>(1, 0), 1, false, 0},
		{"name without its zero", unterminated, int32_t(unterminated.size()), false, 0},
		{"cut inside the entry", std::vector<uint8_t>(good, good + 30), 30, false, 0},
		{"empty list", std::vector<uint8_t>(2, 0), 2, true, 0},
		{"whole", std::vector<uint8_t>(good, good + sizeof(good)), 512, true, 1},
	};
	for (const case_data &entry : cases)
	{
		int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
		// Starting from 99 shows that decoding sets the count itself, even when it refuses the
		// list.
		int16_t count = 99;
		char error[1024] = {};
		EXPECT_EQ(tag_file_plugins_decode(decoded, &count, entry.bytes.data(), entry.buffer_size, error, sizeof(error)), entry.result) << entry.what;
		EXPECT_EQ(count, entry.count) << entry.what;
		missing_plugin_info missing[16];
		// The result is 0 for the valid lists as well: one is empty and the other names a plugin
		// that is installed.
		EXPECT_EQ(tag_file_plugins_decode_missing(entry.bytes.data(), entry.buffer_size, missing, 16), 0) << entry.what;
	}
	// A small error buffer is never overrun.
	char small[8];
	memset(small, 0, sizeof(small));
	// The list claims 16 entries but holds one real one, so the report is far longer than 8 bytes.
	// It must be cut to 7 characters and a closing zero.
	std::vector<uint8_t> bytes = with_count(16);
	int16_t decoded[MAXIMUM_ENCODED_PLUGINS];
	int16_t count;
	EXPECT_FALSE(tag_file_plugins_decode(decoded, &count, bytes.data(), 512, small, sizeof(small)));
	EXPECT_EQ(strlen(small), sizeof(small) - 1);
}

TEST_F(tag_files_fixture, load_order_puts_load_first_maps_first_and_such_plugins_after_the_maps)
{
	// Version 1 sets this file and Late Tags apart from the two written with -1. Both must load
	// before Plain Tags, the map ahead of the tags.
	ASSERT_TRUE(write_tag_file("plugins", "First Map", _tag_file_type_plugin, 1, {{"mesh", "map1", "m1", "m"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Plain Tags", _tag_file_type_plugin, -1, {{"stli", "ptag", "p", "p"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Late Tags", _tag_file_type_plugin, 1, {{"stli", "ltag", "l", "l"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Other Map", _tag_file_type_plugin, -1, {{"mesh", "map2", "m2", "m"}}));
	ASSERT_TRUE(scan_and_open());
	int16_t first_map = plugin_index("First Map"), plain = plugin_index("Plain Tags"), late = plugin_index("Late Tags");
	int16_t other_map = plugin_index("Other Map");

	// The input is deliberately out of order, names late twice and ends with 999, an index no
	// plugin has. Six entries come down to three.
	const int16_t in[] = {late, plain, first_map, other_map, late, 999};
	int16_t order[8];
	int16_t count = 0;
	bool vqdx = false;
	ASSERT_TRUE(tag_files_build_plugin_indices_for_entrypoint(order, &count, 8, in, 6, 6, first_map, nullptr, &vqdx));
	// The other map is not this entry point's; repeats and bad indexes go.
	ASSERT_EQ(count, 3);
	EXPECT_EQ(order[0], first_map);
	EXPECT_EQ(order[1], late);
	EXPECT_EQ(order[2], plain);
	EXPECT_FALSE(vqdx);

	// The output is bounded by its room.
	ASSERT_TRUE(tag_files_build_plugin_indices_for_entrypoint(order, &count, 1, in, 6, 6, first_map, nullptr, &vqdx));
	// Running out of room is not a failure: the call succeeds and keeps the first entry of the
	// order.
	EXPECT_EQ(count, 1);

	// A missing tagset asks the player.
	test_hooks.query_answer = 0;
	// With the answer 0 to the question, the building of the order fails.
	EXPECT_FALSE(tag_files_build_plugin_indices_for_entrypoint(order, &count, 8, in, 6, 6, first_map, "Nowhere Tagset", &vqdx));
	EXPECT_NE(test_hooks.last_query.find("Missing tagset plugin required: \"Nowhere Tagset\"."), std::string::npos);
}

// Writes five patches and a plugin and lists them in a table with their real checksums. The
// table's entries point into the strings of names, so names must be complete before the table is
// filled: adding a string later could move them and leave the pointers dangling.
class required_files_fixture : public tag_files_fixture
{
protected:
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		for (int level = 2; level <= 6; ++level)
		{
			std::string name = "Patch " + std::to_string(level);
			ASSERT_TRUE(write_tag_file("plugins", name, _tag_file_type_patch, int16_t(level), {{"stli", "ptch", name, name}}));
			names.push_back(name);
		}
		ASSERT_TRUE(write_tag_file("plugins", "Demo Plugin", _tag_file_type_plugin, -1, {{"stli", "plug", "p", "p"}}));
		names.push_back("Demo Plugin");
		for (size_t i = 0; i < names.size(); ++i)
		{
			// The first five names are the patches, so table[0] is "Patch 2" and table[5] is the
			// plugin.
			table.push_back({i < 5 ? _tag_file_type_patch : _tag_file_type_plugin, names[i].c_str(), file_checksum("plugins", names[i])});
		}
		tag_files_set_required_patch_files(table.data(), int32_t(table.size()));
	}

	void TearDown() override
	{
		// The table is a member of the fixture, so it is withdrawn before it is destroyed.
		tag_files_set_required_patch_files(nullptr, 0);
		tag_files_fixture::TearDown();
	}

	std::vector<std::string> names;
	std::vector<required_patch_file> table;
};

TEST_F(required_files_fixture, six_matching_files_pass)
{
	EXPECT_TRUE(tag_files_required_patches_present());
}

TEST_F(required_files_fixture, name_in_other_letter_case_fails)
{
	// Names here must match letter for letter, unlike the order of the plugin table, which ignores
	// case.
	std::filesystem::rename(folder / "plugins" / "Patch 4", folder / "plugins" / "patch 4");
	EXPECT_FALSE(tag_files_required_patches_present());
}

TEST_F(required_files_fixture, other_checksum_or_type_fails)
{
	// The change takes effect without setting the table again, because the check reads this same
	// memory.
	table[5].checksum ^= 1;
	EXPECT_FALSE(tag_files_required_patches_present());
	// A second XOR restores the checksum, so the next failure can only come from the type.
	table[5].checksum ^= 1;
	table[0].type = _tag_file_type_plugin;
	EXPECT_FALSE(tag_files_required_patches_present());
}

TEST_F(required_files_fixture, every_entry_of_a_larger_table_must_match_once)
{
	// A table holding a seventh, optional file (an interface): six matching
	// files are not enough while any entry is missing.
	ASSERT_TRUE(write_tag_file("plugins", "Slate Interface", _tag_file_type_interface, 5, {{"stli", "slat", "s", "s"}}));
	table.push_back({_tag_file_type_interface, "Slate Interface", file_checksum("plugins", "Slate Interface")});
	// Adding an entry may move the table's memory and changes its length, so both must be handed
	// over again.
	tag_files_set_required_patch_files(table.data(), int32_t(table.size()));
	EXPECT_TRUE(tag_files_required_patches_present());
	for (const char *removed : {"Patch 3", "Demo Plugin", "Slate Interface"})
	{
		const std::filesystem::path path = folder / "plugins" / removed, away = folder / "away";
		// Moving the file out of the plugins folder and back again leaves exactly one of the seven
		// entries missing in each round.
		std::filesystem::rename(path, away);
		EXPECT_FALSE(tag_files_required_patches_present()) << removed;
		std::filesystem::rename(away, path);
	}
}

} // namespace
