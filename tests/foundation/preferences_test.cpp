/*
 * Checks how a preferences record is loaded, converted, checked, saved and released, and how the
 * power-user ini file fills the global settings. In the first half a fixture builds a fresh
 * preferences_globals, a test stores a tag or leaves it out, and the loaded record is compared
 * with known values. The second half writes an ini text, loads it, and reads the resulting globals
 * and the log. Both halves keep shared state between calls, so a loaded record must be freed
 * before the next load and the ini data released in tear-down.
 */
#include <gtest/gtest.h>

#include "definitions_test_support.h"
#include "preferences.h"

namespace
{

// A record shaped like the sound preferences: 12 bytes, version 1.
struct test_preferences
{
	// The one field convert_test_preferences writes; channels and flags then show what was in the
	// record beforehand.
	int32_t volume;
	int32_t channels;
	int32_t flags;
};
// Padding would make the stored bytes and the memory layout differ, and the tests compare stored
// records of exactly three big-endian int32 values.
static_assert(sizeof(test_preferences) == 12);

// One _4byte code stands for each field, in order. A field added to the record needs its code
// here, or the size assertion below stops the build.
constexpr byte_swap_code test_preferences_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _4byte, _4byte, _end_bs_array};
static_assert(byte_swap_description_size(test_preferences_byte_swapping_data) == sizeof(test_preferences));

// Three different nonzero values let a test tell, field by field, whether a value came from the
// defaults or from the stored bytes.
void default_test_preferences(void *data)
{
	*static_cast<test_preferences *>(data) = {1, 2, 3};
}

// A flags value of 666 is the single thing refused. The loader then drops the whole record: stored
// {10, 20, 666} is read as {1, 2, 3}, not {10, 20, 3}.
bool verify_test_preferences(void *data)
{
	return static_cast<test_preferences *>(data)->flags != 666;
}

// File-level state, because the conversion is a plain function with no argument for a test's own
// data. SetUp resets both values.
int convert_calls;
// Starts at -1 in SetUp, a size no stored record can have, so a conversion that never ran can be
// told from one given empty data.
int32_t converted_size;

// Version 0 stored one big-endian value, the volume; version -1 is refused.
bool convert_test_preferences(const void *stored, int32_t stored_size, void *data, int16_t stored_version)
{
	// Counted before the refusal below, so a refused version counts as a call too.
	++convert_calls;
	converted_size = stored_size;
	// The length is checked before load_be32 reads four bytes from the stored data.
	if (stored_version != 0 || stored_size < 4) return false;
	// The added 1000 proves the value went through here: a stored 7 becomes 1007. With the other
	// two fields untouched, the expected {1007, 2, 3} also shows that the defaults were filled in
	// before the conversion ran.
	static_cast<test_preferences *>(data)->volume = int32_t(load_be32(stored)) + 1000;
	return true;
}

// Returns a valid description that a test may then spoil one field at a time. Members not set here
// are value-initialised.
preferences_globals make_test_globals()
{
	preferences_globals globals = {};
	strlcpy(globals.name, "sound", sizeof(globals.name));
	globals.size = sizeof(test_preferences);
	globals.version_number = 1;
	globals.default_preferences = default_test_preferences;
	globals.verify_preferences = verify_test_preferences;
	globals.byte_swapping_data = test_preferences_byte_swapping_data;
	// Required for loading: malformed_globals_are_refused puts 1 here and gets a null record.
	globals.code = PREFERENCES_GLOBALS_VERSION_CODE;
	return globals;
}

class preferences_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		// The base set-up comes first and the base tear-down last, so the steps of this class run
		// while the test folder and error state exist.
		tag_system_test::SetUp();
		convert_calls = 0;
		converted_size = -1;
		globals = make_test_globals();
	}

	void TearDown() override
	{
		// Often a second release, since read() already frees the record, so free_preferences has
		// to accept globals that hold nothing.
		free_preferences(&globals);
		inifile_free();
		tag_system_test::TearDown();
	}

	// Loads, copies and frees in one step. Without the free, a second call on the same globals
	// would get the record already in memory instead of reading the tag again.
	test_preferences read(convert_preferences_proc convert = nullptr)
	{
		const void *data = read_preferences_convert(&globals, convert);
		EXPECT_NE(data, nullptr);
		// The copy must be made before the free below. A failed load yields a zeroed record, so
		// the caller reports a mismatch instead of dereferencing null.
		test_preferences result = data ? *static_cast<const test_preferences *>(data) : test_preferences{};
		free_preferences(&globals);
		return result;
	}

	preferences_globals globals;
};

bool operator==(const test_preferences &a, const test_preferences &b)
{
	return a.volume == b.volume && a.channels == b.channels && a.flags == b.flags;
}

// Lets the test library print both records when a comparison fails. It sits in the same namespace
// as the record so that argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &stream, const test_preferences &p)
{
	return stream << "{" << p.volume << ", " << p.channels << ", " << p.flags << "}";
}

TEST_F(preferences_test, every_stored_version_and_length)
{
	struct case_data
	{
		const char *what;
		// The marker is -2 because -1 is itself a tested version, the one the conversion refuses.
		int16_t version; // -2: no tag
		std::string stored;
		bool with_convert;
		test_preferences expected;
	} cases[] = {
		{"no tag", -2, "", false, {1, 2, 3}},
		{"current", 1, be32s({10, 20, 30}), false, {10, 20, 30}},
		{"shorter keeps the default tail", 1, be32s({10, 20}), false, {10, 20, 3}},
		{"empty keeps every default", 1, "", false, {1, 2, 3}},
		{"longer is cut", 1, be32s({10, 20, 30, 40}), false, {10, 20, 30}},
		{"rejected by verify", 1, be32s({10, 20, 666}), false, {1, 2, 3}},
		{"older without conversion", 0, be32s({10, 20, 30}), false, {1, 2, 3}},
		{"older converted", 0, be32s({7}), true, {1007, 2, 3}},
		{"older the conversion refuses", -1, be32s({7}), true, {1, 2, 3}},
		{"newer", 2, be32s({10, 20, 30}), true, {1, 2, 3}},
	};
	// Every row opens and closes its own tag set, so a tag stored for one row cannot serve the
	// next.
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		open_tags();
		if (c.version != -2)
		{
			const int32_t tag_index = add_local_tag(PREFERENCES_GROUP_TAG, "sound", c.version, c.stored);
			// Guards the rows that expect defaults: if the stored tag had another subgroup than
			// the one the loader looks up, they would pass merely because nothing was found.
			EXPECT_EQ(tag_file_get_header_subgroup(tag_index), preferences_subgroup_tag(&globals));
		}
		EXPECT_EQ(read(c.with_convert ? convert_test_preferences : nullptr), c.expected);
		// Falling back to the defaults is a normal outcome, so even refused, newer or missing
		// records leave no error pending.
		EXPECT_EQ(get_pending_error(), _error_none);
		tag_files_close();
	}
	// The conversion saw the stored bytes and their length.
	EXPECT_EQ(convert_calls, 2);
	// Two calls come from the version 0 and version -1 rows, which both store be32s({7}), four
	// bytes. The version 2 row supplies a conversion as well, but a newer record never reaches it.
	EXPECT_EQ(converted_size, 4);
}

// The value 0x01020304 has four different bytes, so a missing or doubled swap shows up both in the
// file and in memory.
TEST_F(preferences_test, a_written_record_is_stored_big_endian_and_read_back)
{
	open_tags();
	void *data = read_preferences_convert(&globals, nullptr);
	ASSERT_NE(data, nullptr);
	*static_cast<test_preferences *>(data) = {0x01020304, 5, 6};
	ASSERT_TRUE(write_preferences(&globals));
	EXPECT_EQ(static_cast<test_preferences *>(data)->volume, 0x01020304); // swapped back
	free_preferences(&globals);
	EXPECT_EQ(globals.data, nullptr);

	const std::string file = read_file(folder / "preferences" / "sound");
	// The record starts 64 bytes into the file, so 64 + 12 gives 76 bytes in total.
	ASSERT_EQ(file.size(), size_t(64 + 12));
	EXPECT_EQ(file.substr(64), be32s({0x01020304, 5, 6}));
	EXPECT_FALSE(std::filesystem::exists(folder / "preferences" / "sound.new"));

	// Read again after the set is reopened from disk.
	tag_files_close();
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
	const int32_t tag_index = tag_file_open(PREFERENCES_GROUP_TAG, preferences_subgroup_tag(&globals));
	ASSERT_NE(tag_index, NONE);
	// The stored version comes from globals.version_number; a later load compares it to decide
	// between reading, converting and falling back to the defaults.
	EXPECT_EQ(tag_file_get_header_version(tag_index), 1);
	EXPECT_EQ(read(), (test_preferences{0x01020304, 5, 6}));
}

TEST_F(preferences_test, a_failed_write_keeps_the_stored_record)
{
	open_tags();
	add_local_tag(PREFERENCES_GROUP_TAG, "sound", 1, be32s({10, 20, 30}));
	void *data = read_preferences_convert(&globals, nullptr);
	ASSERT_NE(data, nullptr);
	*static_cast<test_preferences *>(data) = {7, 8, 9};
	// The disk takes no more than 70 bytes a file (the record needs 76).
	const int failed = run_with_file_size_limit(70, [this] {
		// The limit of 70 lies between the 64 bytes ahead of the record and the full 76, so the
		// file can be started but not finished. The lambda returns 0 when the write fails with the
		// expected error, and the error is examined only after the write has failed.
		return !write_preferences(&globals) && get_pending_error() == _error_file_system_write ? 0 : 1;
	});
	EXPECT_EQ(failed, 0);
	EXPECT_EQ(read_file(folder / "preferences" / "sound").substr(64), be32s({10, 20, 30}));
	// The folder must hold the old record alone, with no partly written file beside it.
	EXPECT_EQ(folder_names(folder / "preferences"), std::vector<std::string>{"sound"});
	tag_files_close();
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
	// The globals still hold the edited {7, 8, 9}. Unless they are freed first, read() would
	// return that record and say nothing about the disk.
	free_preferences(&globals);
	EXPECT_EQ(read(), (test_preferences{10, 20, 30}));

	// Without a loaded record nothing is written.
	EXPECT_FALSE(write_preferences(&globals));
}

TEST_F(preferences_test, malformed_globals_are_refused)
{
	open_tags();
	preferences_globals bad = make_test_globals();
	bad.code = 1;
	EXPECT_EQ(read_preferences_convert(&bad, nullptr), nullptr);
	EXPECT_NE(log_text().find("sound preferences missing valid version code - preferences->code==PREFERENCES_GLOBALS_VERSION_CODE"), std::string::npos);

	// Starts again from valid globals, so the missing byte swapping data is the only reason left
	// for a refusal.
	bad = make_test_globals();
	bad.byte_swapping_data = nullptr;
	EXPECT_EQ(read_preferences_convert(&bad, nullptr), nullptr);
	EXPECT_NE(log_text().find("sound preferences have no byte swapping data, genius."), std::string::npos);

	// Loading twice is reported in the log but harmless to the caller: the second call returns the
	// same pointer, and one free in TearDown releases it.
	void *first = read_preferences_convert(&globals, nullptr);
	EXPECT_EQ(read_preferences_convert(&globals, nullptr), first);
	EXPECT_NE(log_text().find("sound preferences are already loaded."), std::string::npos);
}

TEST(preferences_areas, the_table_holds_the_eight_areas)
{
	// The sizes and version are pinned because they describe records already stored on disk; the
	// lookups dereference the row directly and so depend on these names being in the table.
	EXPECT_EQ(find_preferences_area_row("screen preferences")->size, 84);
	EXPECT_EQ(find_preferences_area_row("screen preferences")->version_number, 4);
	EXPECT_EQ(find_preferences_area_row("autohost")->size, 22784);
	EXPECT_EQ(find_preferences_area_row("nothing"), nullptr);
	for (const preferences_area_row &row : preferences_area_rows)
	{
		EXPECT_LE(strlen(row.name), size_t(MAXIMUM_PREFERENCES_NAME_LENGTH));
		// A preferences tag is found by a subgroup made from its name, as "sound" gives 'soun', so
		// a name that yields NONE_TAG could not be looked up.
		EXPECT_NE(string_to_tag(row.name), NONE_TAG);
	}
}

// ---------------------------------------------------------------- the power-user file

class poweruser_test : public tag_system_test
{
protected:
	void TearDown() override
	{
		inifile_free();
		tag_system_test::TearDown();
	}

	// A null text writes no file, which is how the missing-file case is made. The loaded data
	// stays until TearDown calls inifile_free.
	void load(const char *text)
	{
		if (text) write_file(folder / "preferences" / "poweruser.txt", text);
		inifile_load(); // reads every section the program uses
	}
};

TEST_F(poweruser_test, without_the_file_every_key_has_its_default)
{
	load(nullptr);
	EXPECT_NE(log_text().find("Loading poweruser.txt... not found.\n"), std::string::npos);
	EXPECT_EQ(poweruser_ui.debug_control_bounds, 0);
	EXPECT_EQ(poweruser_renderer_opengl.clear_color, 0);
	EXPECT_EQ(poweruser_renderer_opengl.erase_previous_frame, 0);
	EXPECT_EQ(poweruser_renderer_opengl.reuse_context, 1);
	EXPECT_FLOAT_EQ(poweruser_renderer_opengl.texture_lod_bias, -0.5f);
	EXPECT_EQ(poweruser_renderer_opengl.use_apple_client_storage, 1);
	EXPECT_EQ(poweruser_renderer_opengl.use_ati_gl_enable_hack, 0);
	// These switches have three states: -1 means the key was not given, while 0 and 1 are explicit
	// choices. UseShaders = no therefore gives 0, not -1.
	for (int32_t value : {poweruser_renderer_opengl.use_depth_test, poweruser_renderer_opengl.use_mip_maps,
		poweruser_renderer_opengl.use_npo2_textures, poweruser_renderer_opengl.use_shaders,
		poweruser_renderer_opengl.update_cmap_chunked, poweruser_renderer_opengl.use_cmap_tiles})
	{
		EXPECT_EQ(value, -1);
	}
	EXPECT_EQ(poweruser_renderer.force_software, 0);
	EXPECT_EQ(poweruser_debug.log_commands, 0);
	EXPECT_EQ(poweruser_debug.log_dialogs, 0);
	EXPECT_EQ(poweruser_net_hosting.port_number, 3453);
	EXPECT_STREQ(poweruser_net_plugin_lookup.web_url, poweruser_default_plugin_lookup_url);
	EXPECT_NE(std::string(poweruser_default_plugin_lookup_url).find("/plugins/find"), std::string::npos);
}

TEST_F(poweruser_test, only_the_keys_given_change)
{
	load("[Net.Hosting]\nPortNumber = 5000\n");
	EXPECT_NE(log_text().find("Loading poweruser.txt... OK.\n"), std::string::npos);
	EXPECT_EQ(poweruser_net_hosting.port_number, 5000);
	EXPECT_EQ(poweruser_ui.debug_control_bounds, 0);
	EXPECT_EQ(poweruser_renderer_opengl.use_shaders, -1);
	EXPECT_STREQ(poweruser_net_plugin_lookup.web_url, poweruser_default_plugin_lookup_url);
}

// Covers true, yes, no, 1 and 0 as switch values. ReuseContext = 0 matters because its default is
// 1, and the text stops right after the address, without a newline.
TEST_F(poweruser_test, every_type_is_read_and_the_last_line_needs_no_line_end)
{
	load("[UI]\nDebugControlBounds = true\n"
		"[Renderer.OpenGL]\nClearColor = 255\nTextureLodBias = 1.25\nUseShaders = no\nReuseContext = 0\n"
		"[Renderer]\nForceSoftware = yes\n"
		"[Debug]\nLogCommands = 1\nLogDialogs = yes\n"
		"[Net.PluginLookup]\nWebUrl = http://example.test/plugins/find");
	EXPECT_EQ(poweruser_ui.debug_control_bounds, 1);
	EXPECT_EQ(poweruser_renderer_opengl.clear_color, 255);
	EXPECT_FLOAT_EQ(poweruser_renderer_opengl.texture_lod_bias, 1.25f);
	EXPECT_EQ(poweruser_renderer_opengl.use_shaders, 0);
	EXPECT_EQ(poweruser_renderer_opengl.reuse_context, 0);
	// A key left out of a section that is present still gets its default.
	EXPECT_EQ(poweruser_renderer_opengl.use_mip_maps, -1);
	EXPECT_EQ(poweruser_renderer.force_software, 1);
	EXPECT_EQ(poweruser_debug.log_commands, 1);
	EXPECT_EQ(poweruser_debug.log_dialogs, 1);
	EXPECT_STREQ(poweruser_net_plugin_lookup.web_url, "http://example.test/plugins/find");
}

TEST_F(poweruser_test, an_unparsable_file_leaves_the_defaults)
{
	// The section header lacks its closing bracket. The port line after it is well formed, yet the
	// port stays 3453, so one bad line discards the settings that follow.
	load("[Net.Hosting\nPortNumber = 5000\n");
	EXPECT_NE(log_text().find("Loading poweruser.txt... error!\n"), std::string::npos);
	EXPECT_EQ(poweruser_net_hosting.port_number, 3453);
	// The parser's complaint names the file the player edits.
	EXPECT_NE(log_text().find("preferences/poweruser.txt"), std::string::npos) << log_text();
	EXPECT_EQ(log_text().find("/proc/self/fd/"), std::string::npos) << log_text();
}

TEST_F(poweruser_test, a_file_above_a_mebibyte_is_refused)
{
	struct case_data
	{
		size_t size;
		int32_t port;
	};
	// Exactly 1048576 bytes is accepted and one byte more is refused. The accepted file comes
	// first, so the second row also shows that a refused load returns the port from 5000 to 3453.
	const case_data cases[] = {{1 << 20, 5000}, {(1 << 20) + 1, 3453}};
	for (const case_data &entry : cases)
	{
		// Pads the 32 bytes of settings with comment lines of up to 79 semicolons and a newline.
		// Room for the newline is subtracted first, so the size is met exactly: for 1048576 bytes,
		// 13106 full lines leave 64 bytes, filled by 63 semicolons and a newline.
		std::string text = "[Net.Hosting]\nPortNumber = 5000\n";
		while (text.size() < entry.size) text += std::string(std::min<size_t>(79, entry.size - text.size() - 1), ';') + "\n";
		ASSERT_EQ(text.size(), entry.size);
		initialize_error_state("Vael II");
		load(text.c_str());
		EXPECT_EQ(poweruser_net_hosting.port_number, entry.port) << entry.size;
		const std::string refusal = "preferences/poweruser.txt holds " + std::to_string(entry.size) + " bytes, more than 1048576";
		EXPECT_EQ(log_text().find(refusal) != std::string::npos, entry.port == 3453) << log_text();
		EXPECT_NE(log_text().find(entry.port == 3453 ? "Loading poweruser.txt... error!\n" : "Loading poweruser.txt... OK.\n"), std::string::npos);
	}
}

struct list_values
{
	// Allocated by inifile_readsec and released by inifile_freesec, which also sets the pointer
	// back to null.
	ini_string_list *servers;
	double ratio;
};

TEST_F(poweruser_test, lists_of_strings_and_doubles)
{
	write_file(folder / "preferences" / "poweruser.txt", "[Test]\nServers = alpha , beta,gamma\nRatio = 0.125\n");
	ASSERT_TRUE(inifile_load());
	// Fields are given as offsets, so one table serves both the current values and the defaults.
	// The entry with a null name ends it.
	const ini_entry entries[] = {
		{"Servers", ini_list_of_strings, offsetof(list_values, servers)},
		{"Ratio", ini_double, offsetof(list_values, ratio)},
		{nullptr, 0, 0},
	};
	list_values current = {}, defaults = {nullptr, 2.5};
	ini_section section = {"Test", nullptr, nullptr, entries, &current, &defaults};
	EXPECT_EQ(inifile_readsec(&section), 0);
	ASSERT_NE(current.servers, nullptr);
	ASSERT_EQ(current.servers->count, 3);
	// Blanks around the commas are not part of the strings: " alpha , beta" gives "alpha" and
	// "beta".
	EXPECT_STREQ(current.servers->strings[0], "alpha");
	EXPECT_STREQ(current.servers->strings[1], "beta");
	EXPECT_STREQ(current.servers->strings[2], "gamma");
	EXPECT_DOUBLE_EQ(current.ratio, 0.125);
	inifile_freesec(&section);
	EXPECT_EQ(current.servers, nullptr);

	// Without a dictionary: the defaults, and no list.
	inifile_free();
	// A missing dictionary is no failure: the call still returns 0 and overwrites the earlier
	// 0.125 with the default 2.5.
	EXPECT_EQ(inifile_readsec(&section), 0);
	EXPECT_EQ(current.servers, nullptr);
	EXPECT_DOUBLE_EQ(current.ratio, 2.5);
}

} // namespace
