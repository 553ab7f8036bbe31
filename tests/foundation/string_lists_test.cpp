/*
 * Checks how string tags become strings: how the text of a list is cut into lines, how lists are
 * found, shared, deleted and orphaned, and how a single string is returned whole. The fixture
 * opens a set of tags and prepares the definitions for a new map; a tag is then turned into an
 * index, and the strings are read through that index. When VAEL_TAGTOOL is defined, a second group
 * of tests runs the tag tool on JSON sources and reads its output back through the same loaders.
 */
#include <gtest/gtest.h>

#include "definitions.h"
#include "definitions_test_support.h"
#include "string_lists.h"
#include "text_characters.h"

namespace
{

constexpr tag STLI = make_tag("stli");
constexpr tag DITL = make_tag("ditl");
constexpr tag TEMP = make_tag("temp");
constexpr tag TEXT = make_tag("text");

// Mixes an empty line, a bare newline and a final CR LF pair, the places where the line rules of
// the groups differ.
const std::string SAMPLE = "first\n\nsecond\r\n";

class string_lists_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		preinitialize_definitions();
		initialize_string_definitions();
	}

	void TearDown() override
	{
		// The definitions are dropped before the base class takes its own state down.
		dispose_string_definitions_from_old_map();
		// The language is global and the line-cutting test sets it to 1, so it is put back for the
		// tests that follow.
		text_characters_set_language(0);
		tag_system_test::TearDown();
	}

	// The tags must be open before the definitions are prepared for the new map. Lookups are made
	// after this call.
	void open_string_tags(const std::vector<packed_tag> &tags)
	{
		open_tags(tags);
		initialize_string_definitions_for_new_map();
	}

	// Reads through the public calls, so it sees what a caller would. For NONE the count is 0 and
	// the result is empty.
	static std::vector<std::string> strings_of(int16_t list)
	{
		std::vector<std::string> strings;
		for (int32_t i = 0; i < count_strings_in_list(list); ++i) strings.push_back(get_string_from_list(list, i));
		return strings;
	}
};

TEST_F(string_lists_test, each_group_cuts_lines_by_its_rule)
{
	using strings = std::vector<std::string>;
	// Plain lists and templates skip empty lines, so SAMPLE gives two strings. In a dialog list
	// each CR, LF or zero byte cuts: SAMPLE has four such bytes and gives five strings, two of
	// them empty at the end, and an empty text still gives one. There "|r" becomes CR LF, while
	// "|R" stays as written.
	struct case_data
	{
		const char *what;
		tag group;
		std::string text;
		// Decides whether a byte can begin a double-byte character. Under 1, the byte 0x82 takes
		// the bar as its second half, so "|r" is no longer an escape; under 0 the bar stands alone
		// and is replaced.
		int16_t language;
		strings expected;
	} cases[] = {
		{"plain list", STLI, SAMPLE, 0, {"first", "second"}},
		{"template", TEMP, SAMPLE, 0, {"first", "second"}},
		{"dialog list", DITL, SAMPLE, 0, {"first", "", "second", "", ""}},
		{"empty plain list", STLI, "", 0, {}},
		{"empty dialog list", DITL, "", 0, {""}},
		{"plain list keeps escapes", STLI, "a|rb\rc", 0, {"a|rb", "c"}},
		{"dialog line break escape", DITL, "a|rb|Rc\n\tx", 0, {"a\r\nb|Rc", "\tx"}},
		{"zero byte ends a dialog string", DITL, std::string("a\0b", 3), 0, {"a", "b"}},
		{"roman bytes stay single", DITL, "\x82|r", 0, {"\x82\r\n"}},
		{"a double-byte character hides the bar", DITL, "\x82|r", 1, {"\x82|r"}},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Set before the list is loaded, and still in force for the direct call to string_list_cut
		// below.
		text_characters_set_language(c.language);
		open_string_tags({{c.group, make_tag("list"), "list", 1, c.text}});
		// Each group has its own lookup, and calling the wrong one would search for a tag of
		// another group.
		const int16_t list = c.group == STLI ? string_list_tag_to_string_index(make_tag("list"))
			: c.group == TEMP ? template_tag_to_template_index(make_tag("list"))
			: dialog_string_list_tag_to_string_index(make_tag("list"));
		ASSERT_NE(list, NONE);
		EXPECT_EQ(strings_of(list), c.expected);
		EXPECT_EQ(get_pending_error(), _error_none);

		// The rule alone, as the tag tool uses it, counts the same.
		std::string copy = c.text;
		// A copy is passed because the function takes a writable buffer. The escape and its CR LF
		// replacement are both two bytes long, so the text keeps its length.
		EXPECT_EQ(string_list_cut(c.group, copy.data(), int32_t(copy.size()), nullptr), int32_t(c.expected.size()));
		// Every row uses the name 'list', so the old definition has to go before the next row or
		// its lookup could find the earlier strings.
		dispose_string_definitions_from_old_map();
		tag_files_close();
	}
	// A group without a line rule gives -1, which cannot be mistaken for a list of no strings.
	EXPECT_EQ(string_list_cut(TEXT, nullptr, 0, nullptr), -1);
}

TEST_F(string_lists_test, positions_outside_the_list_give_the_empty_string)
{
	open_string_tags({{STLI, make_tag("list"), "list", 1, SAMPLE}});
	const int16_t list = string_list_tag_to_string_index(make_tag("list"));
	ASSERT_EQ(count_strings_in_list(list), 2);
	EXPECT_STREQ(get_string_from_list(list, 1), "second");
	// Valid positions are 0 and 1 here. One past the end, a negative position and a list of NONE
	// give an empty string instead of null, so callers can use the result unchecked.
	EXPECT_STREQ(get_string_from_list(list, 2), "");
	EXPECT_STREQ(get_string_from_list(list, -1), "");
	EXPECT_STREQ(get_string_from_list(NONE, 0), "");
	EXPECT_EQ(count_strings_in_list(NONE), 0);
	EXPECT_EQ(static_cast<const string_list_definition *>(
		try_and_get_definition(get_definition_kind(_definition_kind_string_list), list))->string_count, 2);
}

TEST_F(string_lists_test, lists_of_every_group_share_one_table_by_name)
{
	open_string_tags({
		{DITL, make_tag("menu"), "menu", 1, SAMPLE},
		{STLI, make_tag("menu"), "menu", 1, "other\n"},
	});
	const int16_t dialog = dialog_string_list_tag_to_string_index(make_tag("menu"));
	ASSERT_NE(dialog, NONE);
	// The list loaded first wins. The plain lookup finds the dialog list under the same name and
	// never reads the 'stli' tag, which is why the count is 5, SAMPLE cut by the dialog rule, and
	// not 1.
	EXPECT_EQ(string_list_tag_to_string_index(make_tag("menu")), dialog);
	EXPECT_EQ(count_strings_in_list(dialog), 5);
	EXPECT_EQ(get_definition_kind(_definition_kind_string_list)->count, 1);
}

TEST_F(string_lists_test, missing_tags)
{
	open_string_tags({});
	// Kept to show that the dialog lookup adds nothing to the log.
	const std::string before = log_text();
	// A missing dialog list is silent, so a caller may probe for one. A missing plain list, below,
	// logs a message and leaves a read error pending.
	EXPECT_EQ(dialog_string_list_tag_to_string_index(make_tag("miss")), NONE);
	EXPECT_EQ(get_pending_error(), _error_none);
	EXPECT_EQ(log_text(), before);

	EXPECT_EQ(string_list_tag_to_string_index(make_tag("miss")), NONE);
	EXPECT_EQ(get_pending_error(), _error_file_system_read);
	EXPECT_NE(log_text().find("couldn't read tag header for string 'miss'."), std::string::npos);
	EXPECT_EQ(string_tag_to_string_index(NONE_TAG), NONE);
}

TEST_F(string_lists_test, a_string_is_the_whole_text)
{
	const std::string text = "Long ago\r\nthe river rose.";
	open_string_tags({{TEXT, make_tag("prol"), "prologue", 1, text}});
	const int16_t index = string_tag_to_string_index(make_tag("prol"));
	ASSERT_NE(index, NONE);
	int32_t size = 0;
	// The text is not cut at its line break; the size comes back through the second argument.
	EXPECT_EQ(get_string(index, &size), text);
	EXPECT_EQ(size, int32_t(text.size()));
	// Asking again returns the existing index.
	EXPECT_EQ(string_tag_to_string_index(make_tag("prol")), index);
	EXPECT_EQ(get_string_definition_tag_header_user_data(), NONE);
	EXPECT_EQ(get_string_list_definition_tag_header_user_data(), NONE);
}

TEST_F(string_lists_test, delete_orphan_and_preload)
{
	open_string_tags({
		{STLI, make_tag("aaaa"), "a", 1, "one\n"},
		{STLI, make_tag("bbbb"), "b", 1, "two\nthree"},
		{STLI, make_tag("cccc"), "c", 1, "four"},
	});
	const int16_t a = string_list_tag_to_string_index(make_tag("aaaa"));
	const int16_t b = string_list_tag_to_string_index(make_tag("bbbb"));
	// Indexes are handed out in loading order, and the deletions below depend on which of the two
	// is last.
	ASSERT_EQ(a, 0);
	ASSERT_EQ(b, 1);

	// Not the last: kept until the map ends. The last: released at once.
	delete_string_list_definition(a);
	delete_string_list_definition(b);
	delete_string_list_definition(NONE);
	definition_globals *lists = get_definition_kind(_definition_kind_string_list);
	// Deleting index 0 leaves its place taken, while deleting index 1, the last, shrinks the table
	// from two to one. Deleting NONE changes nothing.
	EXPECT_EQ(lists->count, 1);
	// The released place is used again, so 'bbbb' is read from its tag once more and gets index 1
	// as before.
	EXPECT_EQ(string_list_tag_to_string_index(make_tag("bbbb")), 1);
	EXPECT_STREQ(get_string_from_list(1, 1), "three");

	// Orphaning cuts the link from tag to index but keeps the strings, so code that already holds
	// the index can go on reading.
	orphan_string_list_definition(1);
	EXPECT_STREQ(get_string_from_list(1, 0), "two");
	EXPECT_EQ(subgroup_tag_to_definition_index(lists, make_tag("bbbb")), NONE);

	// The preloader reads lists ahead and marks them fetched.
	const int16_t c = fetch_definition_from_tag(lists, make_tag("cccc"));
	// The orphan still occupies index 1, so the next list gets 2.
	ASSERT_EQ(c, 2);
	EXPECT_EQ(get_definition_flags(lists, c), _definition_fetched_flag);
	EXPECT_STREQ(get_string_from_list(c, 0), "four");
}

} // namespace

// ---------------------------------------------------------------- tags written as text

#ifdef VAEL_TAGTOOL
namespace
{

class tagtool_strings_test : public string_lists_test
{
protected:
	// Writes the source, runs the tool through the shell and returns the status of std::system, 0
	// on success. The single quotes keep paths with blanks together, and the tool's messages go to
	// stderr.txt for the caller to show.
	int tagtool(const std::string &source, const std::filesystem::path &output)
	{
		const std::filesystem::path source_path = folder / "source.json";
		write_file(source_path, source);
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' build '" + source_path.string() + "' '" + output.string() + "' 2> '"
			+ (folder / "stderr.txt").string() + "'";
		return std::system(command.c_str());
	}
};

TEST_F(tagtool_strings_test, the_kinds_build_what_the_loaders_read)
{
	// Built beside the game folder (a foundation file takes its file's name).
	const std::filesystem::path built = folder / "built" / foundation_tag_file_names[0];
	std::filesystem::create_directories(built.parent_path());
	ASSERT_EQ(tagtool(R"({"type": "foundation", "tags": [
		{"group": "text", "subgroup": "prol", "name": "prologue", "string": "Long ago\r\nthe river rose."},
		{"group": "stli", "subgroup": "menu", "name": "menu", "strings": ["New Game", "Quit"], "line_end": "\r\n"},
		{"group": "ditl", "subgroup": "dlg1", "name": "dialog one", "strings": ["OK", "", "Cancel|rnow"]},
		{"group": "prel", "subgroup": "map1", "name": "map1", "entries": [["obje", "curr"], ["mesh", "map1"]]}
	]})", built), 0) << read_file(folder / "stderr.txt");
	// The first foundation file is replaced by the one the tool built.
	open_tags();
	// The set is closed before one of its files is replaced, then opened from disk further down so
	// that the tool's file is the one read.
	tag_files_close();
	std::filesystem::rename(built, folder / "tags" / foundation_tag_file_names[0]);
	std::filesystem::create_directories(folder / "preferences");
	ASSERT_EQ(tagtool(R"({"type": "local", "tags": [
		{"group": "pref", "subgroup": "soun", "name": "sound", "record": [["int32", 10], ["int32", 20], ["int32", 30]]}
	]})", folder / "preferences" / "sound"), 0) << read_file(folder / "stderr.txt");
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
	// Called directly because this test opens its tags without open_string_tags.
	initialize_string_definitions_for_new_map();

	int32_t size = 0;
	EXPECT_STREQ(get_string(string_tag_to_string_index(make_tag("prol")), &size), "Long ago\r\nthe river rose.");
	EXPECT_EQ(strings_of(string_list_tag_to_string_index(make_tag("menu"))), (std::vector<std::string>{"New Game", "Quit"}));
	// The tool stores "|r" as given and the loader turns it into a line break, so the string comes
	// back with CR LF in its place.
	EXPECT_EQ(strings_of(dialog_string_list_tag_to_string_index(make_tag("dlg1"))), (std::vector<std::string>{"OK", "", "Cancel\r\nnow"}));

	initialize_preloading();
	initialize_preloading_for_new_map(make_tag("map1"));
	int32_t count = 0;
	const preload_data *entries = preload_definition_get_entries(&count);
	ASSERT_EQ(count, 2);
	EXPECT_EQ(entries[1].group, make_tag("mesh"));
	// The entries are examined before this call, which ends the preload data of the map.
	dispose_preloading_from_old_map();

	const int32_t tag_index = tag_file_open(make_tag("pref"), make_tag("soun"));
	ASSERT_NE(tag_index, NONE);
	std::string record(12, '\0');
	// Three int32 values make the 12 bytes read here, stored big-endian like a record saved by the
	// game.
	ASSERT_TRUE(tag_file_read(tag_index, 0, 12, record.data()));
	EXPECT_EQ(record, be32s({10, 20, 30}));
	EXPECT_EQ(get_pending_error(), _error_none);
}

TEST_F(tagtool_strings_test, the_kinds_refuse_what_the_line_rules_would_lose)
{
	// In the first source a plain list would drop the empty string, and in the second the newline
	// would split one string into two. In the third, CR and LF each cut a dialog list, so a CR LF
	// line end would add empty strings.
	const char *sources[] = {
		R"({"type": "plugin", "tags": [{"group": "stli", "subgroup": "menu", "name": "menu", "strings": ["a", ""]}]})",
		R"({"type": "plugin", "tags": [{"group": "stli", "subgroup": "menu", "name": "menu", "strings": ["a\nb"]}]})",
		R"({"type": "plugin", "tags": [{"group": "ditl", "subgroup": "menu", "name": "menu", "strings": ["a"], "line_end": "\r\n"}]})",
		R"({"type": "plugin", "tags": [{"group": "prel", "subgroup": "map1", "name": "map1", "entries": [["mesh"]]}]})",
		R"({"type": "local", "tags": [{"group": "pref", "subgroup": "soun", "name": "sound", "record": [["int32", 1]]}]})",
	};
	for (const char *source : sources)
	{
		SCOPED_TRACE(source);
		EXPECT_NE(tagtool(source, folder / "out"), 0);
		// The redirection empties stderr.txt on each run, so the message found here belongs to
		// this source.
		EXPECT_FALSE(read_file(folder / "stderr.txt").empty());
	}
}

} // namespace
#endif
