// The tag tool against the project's reader: fixtures built at build time,
// and files built, listed, extracted and decoded by the tool while the test runs.
#include "tag_format_test_support.h"

#include <map>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind: its exit status and the full text of both output streams,
// read back from files after the process has ended.
struct run_result
{
	int status;
	std::string out;
	std::string err;
};

class tagtool_test : public tag_format_test
{
protected:
	run_result run(const std::string &arguments)
	{
		int status = std::system(command_line(arguments).c_str());
		// WEXITSTATUS means something only after a normal exit. Any other end becomes -1, which no
		// exit status (0 to 255) can equal, so a crash cannot pass for an expected 0 or 1.
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(folder / "stdout.txt"), read_file(folder / "stderr.txt")};
	}

	// The same with a file-size limit of `limit` bytes, its signal ignored as
	// on a full disk: writes beyond it fail.
	run_result run_limited(const std::string &arguments, rlim_t limit)
	{
		const std::string command = command_line(arguments);
		const int status = run_with_file_size_limit(limit, [&command] {
			// The limit survives the exec, so it holds for the shell, the tool and the two
			// redirected output files alike. execl returns only on failure; 127 is then the status
			// a shell gives for a command it cannot find, which no test here expects.
			execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
			return 127;
		});
		return {status, read_file(folder / "stdout.txt"), read_file(folder / "stderr.txt")};
	}

	// The tool with `arguments`, its output in stdout.txt and stderr.txt.
	std::string command_line(const std::string &arguments) const
	{
		// The arguments go in unquoted so that the shell splits them into words; a caller must
		// quote each path itself. The redirections truncate both files, so a result never holds
		// text from an earlier run, and the next run overwrites them.
		return std::string("'") + VAEL_TAGTOOL + "' " + arguments + " > '" + (folder / "stdout.txt").string() + "' 2> '"
			+ (folder / "stderr.txt").string() + "'";
	}

	// Keeps a path with spaces, such as "small install", one shell word. The path must not contain
	// a single quote, which would end the quoting early.
	static std::string quoted(const fs::path &path) { return "'" + path.string() + "'"; }

	// Both paths are fixed when the test is compiled. The tests only read from them; whatever a
	// run writes goes to the test's own folder.
	const fs::path fixtures = VAEL_TAGTOOL_FIXTURES;
	const fs::path sources = VAEL_TAGTOOL_SOURCES;
};

TEST_F(tagtool_test, lists_what_the_reader_sees)
{
	run_result result = run("list " + quoted(fixtures / "sample_plugin"));
	ASSERT_EQ(result.status, 0) << result.err;
	// Taken from the file system, not from the header, so the size the tool prints is checked
	// against an independent source.
	const std::string size = std::to_string(fs::file_size(fixtures / "sample_plugin"));

	file_reference reference = absolute_reference(fixtures / "sample_plugin");
	tag_file_header header;
	ASSERT_TRUE(open_monolithic_file(&reference, &header));
	char checksum[16];
	snprintf(checksum, sizeof(checksum), "%08x", unsigned(header.checksum));

	// An entry line holds subgroup, name and printed name; map2 shows its own name twice, as it
	// has no other printed name. A tag line holds group, subgroup, version, data size and name.
	// The size of str1, for example, is 14: "one", "two" and "three" make 11 characters, and each
	// is followed by one \r.
	EXPECT_EQ(result.out,
		"file type=1 version=-1 entry_points=2 tags=4 size=" + size + " checksum=" + checksum + "\n"
		"entry\tmap1\tfirst map\tThe First Map\n"
		"entry\tmap2\tsecond map\tsecond map\n"
		"tag\tmesh\tmap1\t11\t6\tfirst map\n"
		"tag\tstli\tstr1\t1\t14\tsample strings\n"
		"tag\ttext\ttxt1\t1\t39\tsample text\n"
		"tag\tmesh\tmap2\t10\t22\tsecond map\n");
	// The listing does not show the URL, so it is checked through the reader's header instead.
	EXPECT_STREQ(header.url, "http://example.invalid/sample");
}

TEST_F(tagtool_test, extracts_the_source_data)
{
	struct extract_case
	{
		const char *group, *subgroup;
		std::string expected;
	};
	// The binary cases pass an explicit length because their data contains zero bytes, where a
	// plain C string would stop. The literal is split before "abcd" since a hex escape takes in
	// every hex digit after it: "\x00abcd" would be read as one escape. The pieces of map2 add up
	// to 6 + 4 + 8 + 2 + 2 = 22 bytes, the size the listing test expects.
	const extract_case cases[] = {
		{"stli", "str1", "one\rtwo\rthree\r"},
		{"text", "txt1", read_file(sources / "sample_data.txt")},
		{"mesh", "map1", std::string("\x00\x01\x02\x03\xfe\xff", 6)},
		{"mesh", "map2", std::string("\xff\xfe\xee\x6b\x28\x00" "abcd" "abc\0\0\0\0\0" "z\0" "\0\0", 22)},
	};
	for (const extract_case &c : cases)
	{
		// Every case writes to the same output file, so this also covers extracting over an
		// earlier result.
		run_result result = run("extract " + quoted(fixtures / "sample_plugin") + " " + c.group + " " + c.subgroup + " " + quoted(folder / "data"));
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_EQ(read_file(folder / "data"), c.expected) << c.group << " " << c.subgroup;
	}
	run_result missing = run("extract " + quoted(fixtures / "sample_plugin") + " pref pre1 " + quoted(folder / "data"));
	EXPECT_EQ(missing.status, 1); // local groups never go into a monolithic file
	EXPECT_NE(missing.err.find("no tag"), std::string::npos);
}

TEST_F(tagtool_test, decoded_source_builds_the_same_file)
{
	ASSERT_EQ(run("source " + quoted(fixtures / "sample_plugin") + " " + quoted(folder / "decoded.json")).status, 0);
	fs::create_directory(folder / "again");
	// The rebuilt file keeps the fixture's file name and goes to another folder. The names then
	// cannot account for a difference in the bytes, and the fixture itself stays untouched.
	run_result built = run("build " + quoted(folder / "decoded.json") + " " + quoted(folder / "again" / "sample_plugin"));
	ASSERT_EQ(built.status, 0) << built.err;
	EXPECT_EQ(read_file(folder / "again" / "sample_plugin"), read_file(fixtures / "sample_plugin"));
}

TEST_F(tagtool_test, maps_without_a_printed_name_take_their_description)
{
	// In map1 the 140 zero bytes put the tag 'desc' at offset 140, and it names the string list of
	// that subgroup. The printed name is the first line of that list, cut at the line break. In
	// map2 the same place holds 'none', which matches no string list here, so the map's own name
	// is used.
	write_file(folder / "maps.json", R"({"type": "foundation", "tags": [
		{"group": "mesh", "subgroup": "map1", "name": "river map", "fields": [["zero", 140], ["tag", "desc"], ["zero", 60]]},
		{"group": "stli", "subgroup": "desc", "name": "river description", "text": "Crossing of the River\r\nsecond line"},
		{"group": "mesh", "subgroup": "map2", "name": "lone map", "fields": [["zero", 140], ["tag", "none"]]}
	]})");
	// The output must bear the name of a foundation file, because the source is of type
	// "foundation"; another name is refused, as bad_sources_are_refused shows.
	ASSERT_EQ(run("build " + quoted(folder / "maps.json") + " " + quoted(folder / "small install")).status, 0);
	run_result result = run("list " + quoted(folder / "small install"));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("entry\tmap1\triver map\tCrossing of the River\n"), std::string::npos) << result.out;
	EXPECT_NE(result.out.find("entry\tmap2\tlone map\tlone map\n"), std::string::npos) << result.out;
}

TEST_F(tagtool_test, local_tag_fixture_reads_back)
{
	file_reference reference = absolute_reference(fixtures / "sample_local");
	tag_header header;
	ASSERT_TRUE(read_local_tag_file_header(&reference, make_tag("text"), &header));
	EXPECT_STREQ(header.name, "sample_local");
	EXPECT_EQ(header.subgroup_tag, make_tag("note"));
	EXPECT_EQ(header.foundation_tag_file_index, -1);
	// The data starts right after the 64-byte header and runs to the end of the file, so the
	// substring also proves that nothing follows it.
	EXPECT_EQ(read_file(fixtures / "sample_local").substr(64), "a local tag");
}

TEST_F(tagtool_test, refused_files_report_the_readers_error)
{
	const std::string good = read_file(fixtures / "sample_plugin");
	struct refusal
	{
		const char *what;
		std::string bytes;
		const char *message;
	};
	std::string past_end = good;
	// The file header takes 128 bytes and the two entry points 112 each, so the first tag header
	// starts at 352 and its size field at 400. The value is stored big-endian. The length of the
	// file does not change, so the refusal comes from the tag and not from the size check.
	store_be32(past_end.data() + 128 + 2 * 112 + 48, 1000000); // first tag's size
	// Each case must get as far as the check it is meant for. 50 bytes are too few for the
	// 128-byte header, while 200 are enough, so that case fails on the signature: four times 'x',
	// which is 0x78. One extra byte leaves the header intact but makes its size field disagree
	// with the file.
	const refusal cases[] = {
		{"no header", good.substr(0, 50), "has no header"},
		{"tag past the end", past_end, "found an invalid tag in the monolithic file"},
		{"size differs", good + "x", "its size field says"},
		{"no signature", std::string(200, 'x'), "its signature is 0x78787878, not 'dng2'"},
	};
	for (const refusal &c : cases)
	{
		write_file(folder / "damaged", c.bytes);
		run_result result = run("list " + quoted(folder / "damaged"));
		EXPECT_EQ(result.status, 1) << c.what;
		// A refused file must leave standard output empty, so a script never gets half a listing.
		EXPECT_TRUE(result.out.empty()) << c.what;
		EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
	}
	// A path that names no file says why, in the system's words.
	fs::create_directory(folder / "a folder");
	const std::pair<fs::path, const char *> unusable[] = {
		{folder / "nowhere", "can't open it (No such file or directory)"},
		{folder / "a folder", "can't open it (Is a directory)"},
	};
	for (const auto &[path, message] : unusable)
	{
		// The three commands that read a tag file must all report the path and the reason. The tag
		// asked of extract need not exist, since opening the file fails first.
		for (const std::string &command : {"list " + quoted(path), "source " + quoted(path) + " " + quoted(folder / "out.json"),
				 "extract " + quoted(path) + " text note " + quoted(folder / "out")})
		{
			run_result result = run(command);
			EXPECT_EQ(result.status, 1) << command;
			EXPECT_NE(result.err.find("'" + path.string() + "': " + message), std::string::npos) << command << ": " << result.err;
		}
	}
}

TEST_F(tagtool_test, bad_sources_are_refused)
{
	struct bad_source
	{
		const char *what;
		const char *source;
		const char *message;
	};
	// Each source is meant to fail for one reason, and the message is a fragment the error must
	// contain. The value 200 is above the int8 maximum of 127, and "0g" has an even length but a
	// bad digit. The foundation case fails because the output is called "out". Where a group and
	// subgroup occur twice, the tag between them shares only the subgroup and must not be named.
	// The source that includes itself relies on the loop below saving each case as bad.json.
	const bad_source cases[] = {
		{"not JSON", "{", "parse"},
		{"no type", R"({"tags": []})", "\"type\""},
		{"unknown group", R"({"type": "plugin", "tags": [{"group": "zzzz", "subgroup": "a   ", "name": "n", "text": ""}]})", "unknown group"},
		{"bad name", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "a/b", "text": ""}]})", "not a valid tag name"},
		{"no data", R"({"type": "plugin", "tags": [{"group": "meli", "subgroup": "a   ", "name": "n"}]})", "no data"},
		{"unknown kind", R"({"type": "plugin", "tags": [{"group": "amso", "subgroup": "a   ", "name": "n", "kind": "nonesuch"}]})", "unknown kind"},
		{"two kinds of data", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "text": "", "hex": ""}]})", "exactly one"},
		{"bad hex", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "hex": "0g"}]})", "hex"},
		{"field out of range", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "fields": [["int8", 200]]}]})", "int8"},
		{"missing file", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "nowhere"}]})", "can't read"},
		{"two local tags", R"({"type": "local", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "text": ""}, {"group": "text", "subgroup": "b   ", "name": "m", "text": ""}]})", "exactly one tag"},
		{"foundation file of no known name", R"({"type": "foundation", "tags": []})", "named after one of the foundation files"},
		{"one group and subgroup twice", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "first", "text": ""},
			{"group": "stli", "subgroup": "a   ", "name": "other group", "text": ""}, {"group": "text", "subgroup": "a   ", "name": "second", "text": ""}]})",
			"the tags 'first' and 'second' have the same group 'text' and subgroup 'a   '"},
		{"a folder as file", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "."}]})", "is a folder"},
		{"a device as file", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "/dev/zero"}]})",
			"is not a regular file"},
		{"a pipe as file", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "pipe"}]})",
			"is not a regular file"},
		{"a file larger than a tag", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "huge"}]})",
			"holds 2147483648 bytes, more than a tag can"},
		{"an include beside other keys", R"({"type": "plugin", "tags": [{"include": "part.json", "name": "n"}]})", "alone"},
		{"a missing include", R"({"type": "plugin", "tags": [{"include": "nowhere.json"}]})", "nowhere.json"},
		{"an include including itself", R"({"type": "plugin", "tags": [{"include": "bad.json"}]})", "nest more than 8 deep"},
		{"an include with no tags", R"({"type": "plugin", "tags": [{"include": "empty.json"}]})", "with a \"tags\" array"},
	};
	write_file(folder / "empty.json", "{}");
	// Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
	// The tool has to refuse it by its file type before that.
	ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
	{
		// Sparse: it takes no room on the disk.
		int huge = open((folder / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
		// 1 << 31 is 2147483648, one more than an int32_t can hold, and that is the type of a
		// tag's size. The cast comes before the shift because the result does not fit in a 32-bit
		// int either.
		ASSERT_EQ(ftruncate(huge, off_t(1) << 31), 0);
		close(huge);
	}
	for (const bad_source &c : cases)
	{
		write_file(folder / "bad.json", c.source);
		run_result result = run("build " + quoted(folder / "bad.json") + " " + quoted(folder / "out"));
		EXPECT_EQ(result.status, 1) << c.what;
		EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
		// Checked after every case, which also lets all cases share one output name: no file from
		// an earlier case can hide a later one.
		EXPECT_FALSE(fs::exists(folder / "out")) << c.what;
	}
}

// An included fragment's tags take its place in the list, its file names
// relative to the fragment: the same file as the tags written in place.
TEST_F(tagtool_test, included_fragments_build_as_if_written_in_place)
{
	// The payload exists only below "parts". Looked up from the folder of whole.json,
	// "data/payload.txt" would not be found and the build would fail.
	fs::create_directories(folder / "parts" / "data");
	write_file(folder / "parts" / "data" / "payload.txt", "payload");
	write_file(folder / "parts" / "part.json",
		R"({"tags": [{"group": "text", "subgroup": "b   ", "name": "second", "file": "data/payload.txt"}]})");
	// The include stands between two other tags, so a build that put included tags at the front or
	// the end would give a different order and different bytes. Both sources set the same "name",
	// as their output files are called differently.
	write_file(folder / "whole.json", R"({"type": "plugin", "name": "same", "tags": [{"group": "text", "subgroup": "a   ", "name": "first", "text": "x"},
		{"include": "parts/part.json"}, {"group": "text", "subgroup": "c   ", "name": "third", "text": "z"}]})");
	write_file(folder / "flat.json", R"({"type": "plugin", "name": "same", "tags": [{"group": "text", "subgroup": "a   ", "name": "first", "text": "x"},
		{"group": "text", "subgroup": "b   ", "name": "second", "file": "parts/data/payload.txt"}, {"group": "text", "subgroup": "c   ", "name": "third", "text": "z"}]})");
	ASSERT_EQ(run("build " + quoted(folder / "whole.json") + " " + quoted(folder / "whole")).status, 0);
	ASSERT_EQ(run("build " + quoted(folder / "flat.json") + " " + quoted(folder / "flat")).status, 0);
	EXPECT_EQ(read_file(folder / "whole"), read_file(folder / "flat"));
}

// Whatever a source says or leaves out, the tags of a foundation file belong
// to that file: the index comes from the file's name.
TEST_F(tagtool_test, tags_of_a_foundation_file_belong_to_it)
{
	// The first tag leaves its index out and the second gives the matching one, 2 for "large
	// install". Both must end up with 2.
	write_file(folder / "large.json", R"({"type": "foundation", "tags": [
		{"group": "text", "subgroup": "one ", "name": "default index", "text": "a"},
		{"group": "stli", "subgroup": "two ", "name": "own index", "foundation_file": 2, "text": "b\r"}
	]})");
	run_result built = run("build " + quoted(folder / "large.json") + " " + quoted(folder / "large install"));
	ASSERT_EQ(built.status, 0) << built.err;
	file_reference reference = absolute_reference(folder / "large install");
	tag_file_header header;
	ASSERT_TRUE(open_monolithic_file(&reference, &header));
	// The array below has room for exactly two headers and is passed as a bare pointer, so the
	// count has to be certain before the read.
	ASSERT_EQ(header.tag_count, 2);
	std::vector<tag_header> headers(2);
	ASSERT_TRUE(read_monolithic_file_tag_headers(&reference, &header, headers.data()));
	for (const tag_header &tag : headers) EXPECT_EQ(tag.foundation_tag_file_index, 2) << tag.name;

	// An index that contradicts the file name is an error and is not silently replaced: the tag
	// says 0, but "medium install" is file 1.
	write_file(folder / "other.json", R"({"type": "foundation", "tags": [
		{"group": "text", "subgroup": "one ", "name": "wrong index", "foundation_file": 0, "text": "a"}
	]})");
	run_result refused = run("build " + quoted(folder / "other.json") + " " + quoted(folder / "medium install"));
	EXPECT_EQ(refused.status, 1);
	EXPECT_NE(refused.err.find("\"foundation_file\" is 0, but this is foundation file 1 ('medium install')"), std::string::npos) << refused.err;
	EXPECT_FALSE(fs::exists(folder / "medium install"));
}

// Names, header texts and data that are not UTF-8 (as the game's own
// character sets make them) come back through a source to the same bytes.
TEST_F(tagtool_test, bytes_that_are_not_utf8_survive_a_source)
{
	std::vector<memory_tag> tags;
	// The byte e9 followed by a space is not valid UTF-8, so it cannot go into a JSON source as it
	// is.
	tags.push_back(make_memory_tag("mesh", "map1", "caf\xe9 au lait", "map"));
	tags.back().printed_name = "Le Caf\xe9 \xff";
	// Already UTF-8, and a character that stands for a byte in a source.
	tags.push_back(make_memory_tag("text", "txt1", "na\xc3\xafve \xef\x9e\x80", "text"));
	tags.push_back(make_memory_tag("stli", "str1", "\x80\x81 strings", "\xe0t\xe9\rhiver\r"));
	fs::create_directories(folder / "first");
	fs::create_directories(folder / "again");
	file_reference reference = absolute_reference(folder / "first" / "plugin");
	monolithic_file_tag_source tag_source = memory_tag_source(&tags);
	// The URL holds such a byte too, so the header texts are covered along with the tag names, the
	// printed name and the data.
	ASSERT_TRUE(build_monolithic_file(&reference, _tag_file_type_plugin, -1, nullptr, "http://\xe9.invalid/", &tag_source, int32_t(tags.size())));

	run_result decoded = run("source " + quoted(folder / "first" / "plugin") + " " + quoted(folder / "plugin.json"));
	ASSERT_EQ(decoded.status, 0) << decoded.err;
	const std::string text = read_file(folder / "plugin.json");
	EXPECT_NE(text.find("caf\\uf7e9 au lait"), std::string::npos) << text;
	// The valid c3 af stays as it is. The bytes ef 9e 80 are also valid UTF-8, but they encode
	// U+F780, which in a source stands for the single byte 80. Left alone they would come back as
	// one byte, so each of the three is escaped by itself.
	EXPECT_NE(text.find("na\xc3\xafve \\uf7ef\\uf79e\\uf780"), std::string::npos) << text;
	run_result built = run("build " + quoted(folder / "plugin.json") + " " + quoted(folder / "again" / "plugin"));
	ASSERT_EQ(built.status, 0) << built.err;
	EXPECT_EQ(read_file(folder / "again" / "plugin"), read_file(folder / "first" / "plugin"));
}

// The tool reads local tag files too, and a source of one builds it again.
TEST_F(tagtool_test, local_tag_files_are_listed_extracted_and_decoded)
{
	const fs::path local = fixtures / "sample_local";
	run_result listed = run("list " + quoted(local));
	ASSERT_EQ(listed.status, 0) << listed.err;
	uint32_t checksum;
	crc_new(&checksum);
	// For a local file the listed checksum covers the data alone: the 11 characters, without the
	// header and without a closing zero. The listed size of 75 is the 64-byte header plus these 11
	// bytes.
	crc_checksum_buffer(&checksum, "a local tag", 11);
	char expected[128];
	snprintf(expected, sizeof(expected), "file type=0 version=0 entry_points=0 tags=1 size=75 checksum=%08x\ntag\ttext\tnote\t1\t11\tsample_local\n",
		unsigned(checksum));
	EXPECT_EQ(listed.out, expected);

	ASSERT_EQ(run("extract " + quoted(local) + " text note " + quoted(folder / "data")).status, 0);
	EXPECT_EQ(read_file(folder / "data"), "a local tag");

	ASSERT_EQ(run("source " + quoted(local) + " " + quoted(folder / "local.json")).status, 0);
	fs::create_directory(folder / "again");
	run_result built = run("build " + quoted(folder / "local.json") + " " + quoted(folder / "again" / "sample_local"));
	ASSERT_EQ(built.status, 0) << built.err;
	// Comparing whole files covers the header as well as the data.
	EXPECT_EQ(read_file(folder / "again" / "sample_local"), read_file(local));
}

TEST_F(tagtool_test, an_output_never_replaces_an_input)
{
	write_file(folder / "data.txt", "the data");
	write_file(folder / "source.json", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "data.txt"}]})");
	ASSERT_EQ(run("build " + quoted(folder / "source.json") + " " + quoted(folder / "plugin")).status, 0);
	// The link has a path of its own, so comparing path texts would not show that it leads to the
	// input. The tool has to recognise the file behind it.
	fs::create_symlink(folder / "plugin", folder / "link to plugin");
	const std::string source = read_file(folder / "source.json"), plugin = read_file(folder / "plugin");
	// The outputs are, in turn, the source itself, a data file that the source merely mentions,
	// the tag file being decoded, and the tag file reached through the link. The subgroup is
	// quoted because the shell would otherwise drop its trailing spaces.
	const std::string commands[] = {
		"build " + quoted(folder / "source.json") + " " + quoted(folder / "source.json"),
		"build " + quoted(folder / "source.json") + " " + quoted(folder / "data.txt"),
		"source " + quoted(folder / "plugin") + " " + quoted(folder / "plugin"),
		"extract " + quoted(folder / "plugin") + " text 'a   ' " + quoted(folder / "link to plugin"),
	};
	for (const std::string &command : commands)
	{
		run_result result = run(command);
		EXPECT_EQ(result.status, 1) << command;
		EXPECT_NE(result.err.find("is one of the inputs"), std::string::npos) << command << ": " << result.err;
	}
	// The error message alone is not enough: an input could have been emptied before the refusal,
	// so the contents are compared as well.
	EXPECT_EQ(read_file(folder / "source.json"), source);
	EXPECT_EQ(read_file(folder / "data.txt"), "the data");
	EXPECT_EQ(read_file(folder / "plugin"), plugin);
}

// A run that cannot write all of its output (a full disk) leaves the
// previous output as it was, and no temporary file.
TEST_F(tagtool_test, a_failed_write_keeps_the_previous_output)
{
	write_file(folder / "small.json", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "text": "small"}]})");
	// The 256 KiB of data are four times the 64 KiB limit used below, so each output made from
	// them must run into it.
	write_file(folder / "big.txt", std::string(256 * 1024, 'b'));
	write_file(folder / "big.json", R"({"type": "plugin", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "big.txt"}]})");
	write_file(folder / "big local.json", R"({"type": "local", "tags": [{"group": "text", "subgroup": "a   ", "name": "n", "file": "big.txt"}]})");
	fs::create_directory(folder / "out");
	// These runs have no limit. They leave a small, complete output for each command to fail over,
	// and the big plugin that the source and extract commands read later.
	ASSERT_EQ(run("build " + quoted(folder / "small.json") + " " + quoted(folder / "out" / "plugin")).status, 0);
	ASSERT_EQ(run("build " + quoted(folder / "big.json") + " " + quoted(folder / "out" / "big")).status, 0);
	ASSERT_EQ(run("source " + quoted(folder / "out" / "plugin") + " " + quoted(folder / "out" / "plugin.json")).status, 0);
	ASSERT_EQ(run("extract " + quoted(folder / "out" / "plugin") + " text 'a   ' " + quoted(folder / "out" / "data")).status, 0);
	// Holds every file name in the folder with its contents. A temporary file left behind would
	// appear as an extra name, and a partly written output as changed contents.
	std::map<std::string, std::string> before;
	for (const auto &entry : fs::directory_iterator(folder / "out")) before[entry.path().filename().string()] = read_file(entry.path());

	const std::string commands[] = {
		"build " + quoted(folder / "big.json") + " " + quoted(folder / "out" / "plugin"),
		"build " + quoted(folder / "big local.json") + " " + quoted(folder / "out" / "plugin"),
		"source " + quoted(folder / "out" / "big") + " " + quoted(folder / "out" / "plugin.json"),
		"extract " + quoted(folder / "out" / "big") + " text 'a   ' " + quoted(folder / "out" / "data"),
	};
	for (const std::string &command : commands)
	{
		// The tool's error text is far below the limit, so it still reaches stderr.txt and can be
		// checked.
		run_result result = run_limited(command, 64 * 1024);
		EXPECT_EQ(result.status, 1) << command;
		EXPECT_FALSE(result.err.empty()) << command;
		std::map<std::string, std::string> after;
		for (const auto &entry : fs::directory_iterator(folder / "out")) after[entry.path().filename().string()] = read_file(entry.path());
		// Each command is compared with the one snapshot taken before the loop, so damage done by
		// an earlier command would show in the later rounds too. Comparing inside EXPECT_TRUE
		// keeps the large contents out of a failure message.
		EXPECT_TRUE(after == before) << command;
	}
}

} // namespace
