// The tag tool's dialog kinds: 'bina' built byte for byte as the game reads
// it, decoded back to a source that builds the same bytes, and refused where
// the reader would refuse; 'inte' with its tags by name.
#include "dialog_harness.h"

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Runs the tag tool as a separate process and checks what it makes of dialog sources. The test
// writes a JSON plugin, builds it, extracts single tags to compare their bytes, then turns the
// plugin back into JSON and builds that again. Each step reads files left in the test folder by an
// earlier one, so a failed build or extraction ends the test at once. Broken sources come last and
// must make the build fail.
class dialog_tagtool : public dialog_test
{
protected:
	int run(const std::string &arguments)
	{
		// Stderr follows stdout into out.txt, which each run overwrites, so a failed assertion has
		// to print it before the next run.
		std::string command = std::string("'") + VAEL_TAGTOOL + "' " + arguments + " > '" + (folder / "out.txt").string() + "' 2>&1";
		int status = std::system(command.c_str());
		// -1 lies outside the exit codes 0 to 255, so a shell that did not exit normally can't
		// pass for success.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	std::string q(const fs::path &path) const { return "'" + path.string() + "'"; }
};

TEST_F(dialog_tagtool, dialogs_build_decode_and_refuse_as_the_reader_does)
{
	write_file(folder / "dialogs.json", R"({"type": "plugin", "name": "dialogs", "tags": [
		{"group": "bina", "subgroup": "dlg1", "name": "first dialog", "bounds": [10, 20, 110, 220], "controls": [
			{"type": "butt", "id": 1, "bounds": [5, 6, 25, 66], "flags": ["requires_visible_click_time", "has_no_delay"], "text": "OK"},
			{"type": "stat", "id": 2, "bounds": [30, 6, 50, 190], "flags": 1024, "bitmap_ids": [3, -4], "state": 1, "text": ""}]},
		{"group": "inte", "subgroup": "stin", "name": "interface", "collection": "baie", "fonts": ["i12r", "i16r", null, "i16b"]}]})");
	ASSERT_EQ(run("build " + q(folder / "dialogs.json") + " " + q(folder / "dialogs")), 0) << read_file(folder / "out.txt");
	ASSERT_EQ(run("extract " + q(folder / "dialogs") + " bina dlg1 " + q(folder / "dlg1.bin")), 0) << read_file(folder / "out.txt");
	// The button gives no bitmap_ids, so both are expected as 0.
	std::string expected = bina_bytes({10, 20, 110, 220},
		{{make_tag("butt"), 1, {5, 6, 25, 66}, _control_requires_visible_click_time_flag | _control_has_no_delay_flag, 0, 0, "OK"},
			{make_tag("stat"), 2, {30, 6, 50, 190}, 1024, 3, -4, "", 1}});
	EXPECT_EQ(read_file(folder / "dlg1.bin"), expected);
	ASSERT_EQ(run("extract " + q(folder / "dialogs") + " inte stin " + q(folder / "stin.bin")), 0);
	std::string interface = read_file(folder / "stin.bin");
	ASSERT_EQ(interface.size(), 256u);
	EXPECT_EQ(load_be32(interface.data()), make_tag("baie"));
	// Font i sits at 4 + 4 * i, after the collection tag: i16r is font 1, at byte 8. The null at
	// font 2 and the unlisted font 7, at byte 32, both read NONE_TAG.
	EXPECT_EQ(load_be32(interface.data() + 4 + 4), make_tag("i16r"));
	EXPECT_EQ(load_be32(interface.data() + 4 + 8), NONE_TAG);
	EXPECT_EQ(load_be32(interface.data() + 4 + 28), NONE_TAG);

	ASSERT_EQ(run("source " + q(folder / "dialogs") + " " + q(folder / "decoded.json")), 0);
	std::string decoded = read_file(folder / "decoded.json");
	EXPECT_NE(decoded.find("requires_visible_click_time"), std::string::npos); // not raw bytes
	EXPECT_NE(decoded.find("\"fonts\""), std::string::npos);
	// A folder of its own keeps the first plugin for the comparison while the rebuilt one has the
	// same file name.
	fs::create_directory(folder / "again");
	ASSERT_EQ(run("build " + q(folder / "decoded.json") + " " + q(folder / "again" / "dialogs")), 0);
	EXPECT_EQ(read_file(folder / "again" / "dialogs"), read_file(folder / "dialogs"));

	// One defect each: a coordinate of 16384, a first bound of 9 past the third of 8, an unknown
	// flag name, a two-letter type.
	const char *refused[] = {
		R"("bounds": [0, 0, 10, 16384], "controls": [])",
		R"("bounds": [0, 0, 10, 10], "controls": [{"type": "butt", "id": 1, "bounds": [9, 0, 8, 10]}])",
		R"("bounds": [0, 0, 10, 10], "controls": [{"type": "butt", "id": 1, "bounds": [0, 0, 8, 10], "flags": ["no_such_flag"]}])",
		R"("bounds": [0, 0, 10, 10], "controls": [{"type": "bu", "id": 1, "bounds": [0, 0, 8, 10]}])",
	};
	for (const char *body : refused)
	{
		write_file(folder / "bad.json", std::string(R"({"type": "plugin", "name": "bad", "tags": [{"group": "bina", "subgroup": "bad ", "name": "bad", )") +
			body + "}]}");
		EXPECT_NE(run("build " + q(folder / "bad.json") + " " + q(folder / "bad")), 0) << body;
	}
}

} // namespace
