// Cutscenes with a stand-in "ffplay" first on PATH (fake_ffplay.cpp): the
// candidates and their order, the archive, the player's options and
// failures, the probe's limits, refused names, what a child inherits, the
// map released before each play, and a map's three movies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../foundation/definitions_test_support.h"
#include "cutscene_archive.h"
#include "cutscenes.h"
#include "mesh.h"
#include "mesh_builder.h"

namespace fs = std::filesystem;

namespace {

// One run of the stand-in: its arguments and the descriptors it had open.
struct player_run
{
	std::vector<std::string> arguments;
	// The text after " fds:" in the log line, with its leading space, as in " 0 1 2".
	std::string descriptors;
};

class cutscene_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// A fatal failure in the base SetUp returns only from that function, so without this check
		// the steps below would run on a half-made fixture.
		if (HasFatalFailure()) return;
		fs::create_directories(folder / "bin");
		fs::create_symlink(FAKE_FFPLAY, folder / "bin" / "ffplay");
		original_path = getenv("PATH") ? getenv("PATH") : "";
		setenv("PATH", ((folder / "bin").string() + ":" + original_path).c_str(), 1);
		setenv("FAKE_FFPLAY_LOG", (folder / "player.log").c_str(), 1);
		setenv("FAKE_FFPLAY_HELP", (folder / "help.txt").c_str(), 1);
		setenv("FAKE_FFPLAY_STATUS", "0", 1);
		// A test that sets this mode does not clear it, so it is cleared here before the next one.
		unsetenv("FAKE_FFPLAY_HELP_MODE");
		write_bytes(folder / "help.txt", "usage: ffplay [options] input_file\n-autoexit  exit at the end\n");
		fs::create_directories(folder / "cutscenes");
		fs::create_directories(folder / "data" / "cutscenes");
		// Makes data/cutscenes the second folder searched, after the cutscenes folder itself.
		file_location_set_volume(_file_reference_cd_relative, (folder / "data").c_str());
		// Drops what an earlier test learnt from the help text, so that this test's first play
		// probes again.
		reset_cutscene_player();
		set_cutscene_map_release(note_release);
	}

	void TearDown() override
	{
		set_cutscene_map_release(nullptr);
		file_location_set_volume(_file_reference_cd_relative, "");
		setenv("PATH", original_path.c_str(), 1);
		reset_cutscene_player();
		tag_system_test::TearDown();
	}

	// The map's release, noted in the player's log between its runs.
	static void note_release(void)
	{
		// Appending, and closing the file at once, puts the line on disk before the player starts,
		// so releases and runs stand in the log in the order they happened.
		FILE *log = fopen(getenv("FAKE_FFPLAY_LOG"), "a");
		fputs("release\n", log);
		fclose(log);
	}

	std::vector<std::string> log_lines(void)
	{
		std::vector<std::string> lines;
		std::istringstream text(read_file(folder / "player.log"));
		for (std::string line; std::getline(text, line);) lines.push_back(line);
		return lines;
	}

	// The stand-in's runs that were plays ("-h" probes left out).
	std::vector<player_run> plays(void)
	{
		std::vector<player_run> runs;
		for (const std::string &line : log_lines())
		{
			// rfind with position 0 can match only at the start of the line, so this is a prefix
			// test.
			if (line == "release" || line.rfind("-h|", 0) == 0) continue;
			player_run run;
			// For example, "-fs|-autoexit|/t/m.mpg fds: 0 1 2" gives the arguments "-fs",
			// "-autoexit" and "/t/m.mpg", and the descriptors " 0 1 2". The marker " fds:" is five
			// characters long, hence the 5 below.
			const size_t fds = line.find(" fds:");
			std::istringstream arguments(line.substr(0, fds));
			for (std::string argument; std::getline(arguments, argument, '|');) run.arguments.push_back(argument);
			run.descriptors = line.substr(fds + 5);
			runs.push_back(run);
		}
		return runs;
	}

	// The movie path of each play, relative to the test's folder.
	std::vector<std::string> played_paths(void)
	{
		std::vector<std::string> paths;
		// The movie is the last argument of a play, after the options.
		for (const player_run &run : plays()) paths.push_back(fs::path(run.arguments.back()).lexically_relative(folder).string());
		return paths;
	}

	// Returns void because ASSERT_TRUE needs that. A failure here leaves only this helper, and the
	// calling test goes on.
	void write_archive(const std::vector<cutscene_archive_movie> &movies)
	{
		std::vector<uint8_t> archive;
		std::string error;
		ASSERT_TRUE(cutscene_archive_write(movies, &archive, error)) << error;
		write_bytes(folder / "cutscenes" / "cutscene.gor", std::string(archive.begin(), archive.end()));
	}

	static void write_bytes(const fs::path &path, const std::string &bytes)
	{
		write_file(path, bytes);
	}

	int warnings(void)
	{
		const std::string text = log_text();
		int count = 0;
		// Stepping one character past the start of a hit keeps the search from finding the same
		// one again. The count covers the whole log text, so a caller interested in one stretch
		// takes the difference of two counts.
		for (size_t at = 0; (at = text.find("Warning: Failed to play cutscene", at)) != std::string::npos; ++at) ++count;
		return count;
	}

	std::string original_path;
};

bool no_child_left(void)
{
	// With WNOHANG, waitpid gives 0 while a child still runs and a process id for one that ended
	// without being waited for. Only -1 with ECHILD means that neither kind is left.
	return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

} // namespace

TEST_F(cutscene_test, candidates_come_in_format_then_folder_order_and_the_archive_last)
{
	// "intr": a QuickTime only in the data folder, Smacker and MPEG in both,
	// and an archive copy; no working player, so each is offered once.
	for (const char *file : {"data/cutscenes/intr.mov", "cutscenes/intr.smk", "data/cutscenes/intr.smk", "cutscenes/intr.mpg", "data/cutscenes/intr.mpg"})
		write_bytes(folder / file, file);
	write_archive({{"intr", {'a', 'r', 'c', 'h', 0, 1, 2}}, {"prol", {'p'}}});
	// With each play failing, the search goes on through its whole list, which makes the order
	// visible in the log.
	setenv("FAKE_FFPLAY_STATUS", "1", 1);
	EXPECT_FALSE(cutscene_display("intr.smk")) << "the extension is cut";
	// The formats go .mov, .smk, .mpg, and each is offered once, from the first folder that has
	// it, so the data folder's .smk and .mpg do not appear. The last entry is the second path
	// again because the archive's movie is written over the loose cutscenes/intr.smk.
	EXPECT_EQ(played_paths(), (std::vector<std::string>{"data/cutscenes/intr.mov", "cutscenes/intr.smk", "cutscenes/intr.mpg", "cutscenes/intr.smk"}));
	// The length 7 is given because the text holds a zero byte, where a plain C string would end.
	EXPECT_EQ(read_file(folder / "cutscenes" / "intr.smk"), std::string("arch\0\1\2", 7)) << "the archive's copy, byte for byte";
	EXPECT_EQ(warnings(), 1);
	EXPECT_NE(log_text().find("Warning: Failed to play cutscene 'intr.mov' using ffplay - make sure FFmpeg is installed."), std::string::npos);
	// The map goes before each play.
	std::vector<std::string> order;
	for (const std::string &line : log_lines()) order.push_back(line == "release" ? "release" : line.rfind("-h|", 0) == 0 ? "probe" : "play");
	// Four plays give four releases but a single probe, which comes after the first release.
	EXPECT_EQ(order, (std::vector<std::string>{"release", "probe", "play", "release", "play", "release", "play", "release", "play"}));

	// Long names never reach the archive; a four-character one only there plays from its copy.
	fs::remove(folder / "player.log");
	setenv("FAKE_FFPLAY_STATUS", "0", 1);
	// Both entries are the first four letters of a name asked for below, so a lookup that cut long
	// names to four characters would wrongly find them.
	write_archive({{"prol", {'p', 'r'}}, {"intr", {'i'}}});
	EXPECT_FALSE(cutscene_display("prologue.smk"));
	EXPECT_FALSE(cutscene_display("intro"));
	EXPECT_FALSE(cutscene_display("prolo"));
	EXPECT_TRUE(plays().empty());
	EXPECT_TRUE(cutscene_display("prol"));
	EXPECT_EQ(played_paths(), std::vector<std::string>{"cutscenes/prol.smk"});
	EXPECT_EQ(read_file(folder / "cutscenes" / "prol.smk"), "pr");
	EXPECT_TRUE(no_child_left());
}

TEST_F(cutscene_test, found_cutscene_looks_everywhere_and_leaves_the_archives_copy)
{
	write_archive({{"l1pr", {'m', 'o', 'v'}}});
	EXPECT_TRUE(cutscene_found("l1pr"));
	EXPECT_EQ(read_file(folder / "cutscenes" / "l1pr.smk"), "mov");
	// The copy is complete under its final name, with no partial file left beside it.
	EXPECT_FALSE(fs::exists(folder / "cutscenes" / "l1pr.smk.part"));
	// The contents need not be a real movie, since looking for a cutscene starts no player.
	write_bytes(folder / "data" / "cutscenes" / "prologue.mpg", "x");
	EXPECT_TRUE(cutscene_found("prologue.smk"));
	// Clears earlier errors, so that the pending error checked below comes from this lookup.
	reset_error_state();
	EXPECT_FALSE(cutscene_found("none"));
	EXPECT_EQ(get_pending_error(), _error_data_missing);
	EXPECT_NE(log_text().find("Warning: Unable to find cutscene 'none'."), std::string::npos);
	reset_error_state();
	EXPECT_TRUE(plays().empty()) << "looking plays nothing";
}

TEST_F(cutscene_test, the_archives_entries_are_checked_against_its_size)
{
	// A table entry whose movie runs past the end, then a good one of the same name.
	std::vector<uint8_t> archive;
	std::string error;
	ASSERT_TRUE(cutscene_archive_write({{"bad1", {'x'}}, {"good", {'o', 'k'}}}, &archive, error)) << error;
	// Renames the first entry from "bad1" to "good". Both entries now match the request, and only
	// the check against the file's size tells them apart.
	archive[64 + 36 + 0] = 'g', archive[64 + 36 + 1] = 'o', archive[64 + 36 + 2] = 'o', archive[64 + 36 + 3] = 'd';
	archive[64 + 52] = 0x7f; // its size
	write_bytes(folder / "cutscenes" / "cutscene.gor", std::string(archive.begin(), archive.end()));
	// The entry that fails the check is logged and passed over, and the search goes on to the
	// second one, whose two bytes are played.
	EXPECT_TRUE(cutscene_display("good"));
	EXPECT_EQ(read_file(folder / "cutscenes" / "good.smk"), "ok");
	EXPECT_NE(log_text().find("cutscene archive entry #0 lies outside the file"), std::string::npos);

	// A table past the end: nothing, and no copy.
	archive[40] = 0x10;
	write_bytes(folder / "cutscenes" / "cutscene.gor", std::string(archive.begin(), archive.end()));
	// The copy from the first half would otherwise be found as a loose file, and the play would
	// succeed without the archive.
	fs::remove(folder / "cutscenes" / "good.smk");
	EXPECT_FALSE(cutscene_display("good"));
	EXPECT_FALSE(fs::exists(folder / "cutscenes" / "good.smk"));
	// Comparing the whole folder also shows that no partial file stayed behind.
	EXPECT_EQ(folder_names(folder / "cutscenes"), std::vector<std::string>{"cutscene.gor"});
}

TEST_F(cutscene_test, the_players_options_come_from_its_help_once_a_run)
{
	write_bytes(folder / "cutscenes" / "m.mpg", "m");
	const std::string path = (folder / "cutscenes" / "m.mpg").string();
	struct case_data
	{
		const char *help;
		// The complete list expected. It starts with "-fs" in each case, even where the help does
		// not name that option; the other three are passed only when the help names them.
		std::vector<std::string> arguments;
	} cases[] = {
		{"usage: ffplay [options]\n-fs  full screen\n", {"-fs", path}},
		{"-autoexit\n-exitonkeydown\n-exitonmousedown\n", {"-fs", "-autoexit", "-exitonkeydown", "-exitonmousedown", path}},
		// One option a line: the first that the line names.
		{"-exitonkeydown -autoexit\n  -exitonmousedown\n", {"-fs", "-autoexit", "-exitonmousedown", path}},
	};
	// In the last case the line "-exitonkeydown -autoexit" yields only "-autoexit", although the
	// other stands first in the text. What counts is the order in which the options are tried, not
	// their place on the line.
	for (const case_data &c : cases)
	{
		// Without the reset, the second and third cases would still use the options learnt in the
		// first.
		reset_cutscene_player();
		fs::remove(folder / "player.log");
		write_bytes(folder / "help.txt", c.help);
		EXPECT_TRUE(cutscene_display("m"));
		// The second play must reuse the first one's options, which the probe count of 1 below
		// confirms.
		EXPECT_TRUE(cutscene_display("m"));
		const std::vector<player_run> runs = plays();
		ASSERT_EQ(runs.size(), 2u) << c.help;
		EXPECT_EQ(runs[0].arguments, c.arguments) << c.help;
		int probes = 0;
		for (const std::string &line : log_lines()) probes += line.rfind("-h|", 0) == 0;
		EXPECT_EQ(probes, 1) << "once a run: " << c.help;
	}
	EXPECT_TRUE(get_ffplay_options()->initialized);
}

TEST_F(cutscene_test, a_player_that_fails_gives_false_and_one_warning_a_run)
{
	write_bytes(folder / "cutscenes" / "m.mpg", "m");
	// A second format gives each call two candidates, so the single warning must hold across
	// candidates as well as across calls.
	write_bytes(folder / "cutscenes" / "m.smk", "m");
	struct case_data
	{
		const char *what, *status, *path;
	} cases[] = {
		{"status 1", "1", nullptr},
		{"a signal", "signal", nullptr},
		{"no ffplay", "0", "/nonexistent"},
	};
	for (const case_data &c : cases)
	{
		reset_cutscene_player();
		setenv("FAKE_FFPLAY_STATUS", c.status, 1);
		// PATH is not put back until TearDown, so the case that changes it has to be the last.
		if (c.path) setenv("PATH", c.path, 1);
		// Warnings from earlier cases stay in the log, so only the increase belongs to this one.
		const int before = warnings();
		EXPECT_FALSE(cutscene_display("m")) << c.what;
		EXPECT_FALSE(cutscene_display("m")) << c.what;
		EXPECT_EQ(warnings() - before, 1) << c.what;
		EXPECT_TRUE(get_ffplay_options()->initialized) << c.what << ": set even when no probe ran";
		EXPECT_TRUE(no_child_left()) << c.what;
	}
}

TEST_F(cutscene_test, a_flooding_or_silent_probe_ends_within_its_limits)
{
	write_bytes(folder / "cutscenes" / "m.mpg", "m");
	for (const char *mode : {"flood", "silent"})
	{
		reset_cutscene_player();
		setenv("FAKE_FFPLAY_HELP_MODE", mode, 1);
		const auto start = std::chrono::steady_clock::now();
		// A probe that has to be cut off costs only the optional arguments: the movie still plays,
		// and autoexit stays false.
		EXPECT_TRUE(cutscene_display("m")) << mode;
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		// The extra 2000 milliseconds cover starting the processes and the play itself, which the
		// probe's limit does not include.
		EXPECT_LT(took, FFPLAY_HELP_MAXIMUM_MILLISECONDS + 2000) << mode;
		EXPECT_FALSE(get_ffplay_options()->autoexit) << mode;
		// Also covers the probe that was cut short, which must have ended and been waited for.
		EXPECT_TRUE(no_child_left()) << mode;
	}
}

TEST_F(cutscene_test, refused_names_start_nothing_and_write_nothing)
{
	write_archive({{"abcd", {'m'}}});
	const std::vector<std::string> before = folder_names(folder / "cutscenes");
	// The only terminator is in the last byte, so the first CUTSCENE_NAME_SIZE bytes hold none and
	// the name is too long. It still ends inside the buffer, so it can be printed in a failure
	// message.
	char unterminated[CUTSCENE_NAME_SIZE + 8];
	memset(unterminated, 'a', sizeof(unterminated));
	unterminated[sizeof(unterminated) - 1] = 0;
	// The literal "a\x01" "b" is in two pieces because b is a hexadecimal digit and would
	// otherwise become part of the escape.
	for (const char *name : {"../a", "a/b", "a\\b", "..", "a\x01" "b", "", static_cast<const char *>(unterminated)})
	{
		EXPECT_FALSE(cutscene_name_acceptable(name, CUTSCENE_NAME_SIZE)) << name;
		EXPECT_FALSE(cutscene_display(name)) << name;
		EXPECT_FALSE(cutscene_found(name)) << name;
	}
	EXPECT_FALSE(fs::exists(folder / "player.log")) << "no player started, no map released";
	// The folder still holds just what it did before, so neither playing nor looking copied a
	// movie out of the archive.
	EXPECT_EQ(folder_names(folder / "cutscenes"), before);
	EXPECT_NE(log_text().find("refused the cutscene name '../a'"), std::string::npos);
	// Accepted names are checked as well, since a function that refused everything would pass the
	// loop above.
	EXPECT_TRUE(cutscene_name_acceptable("l1pr", CUTSCENE_NAME_SIZE));
	EXPECT_TRUE(cutscene_name_acceptable("prologue.smk", CUTSCENE_NAME_SIZE));
}

TEST_F(cutscene_test, a_child_has_only_descriptors_0_to_2)
{
	write_bytes(folder / "cutscenes" / "m.mpg", "m");
	open_tags(); // the tag files stay open in the parent
	EXPECT_TRUE(cutscene_display("m"));
	const std::vector<player_run> runs = plays();
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_EQ(runs[0].descriptors, " 0 1 2");
}

TEST_F(cutscene_test, a_maps_three_movies_come_from_its_header)
{
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(1, 1, &header, &contents);
	strcpy(header.cutscene_names[0], "l1pr");
	// The name climbs out of the folder, which shows that names read from a map go through the
	// same refusal as those passed directly. Slot 1 is left as new_mesh_contents made it, and
	// serves as the empty name.
	strcpy(header.cutscene_names[2], "../../etc/x");
	std::vector<uint8_t> bytes;
	// cutscene_display_for_mesh is given only a tag, so the header has to be encoded into a mesh
	// tag that it can load.
	encode_mesh_tag(&header, &contents, &bytes);
	open_tags({{make_tag("mesh"), make_tag("lvl1"), "level", MESH_VERSION_NUMBER, std::string(bytes.begin(), bytes.end())}});
	write_bytes(folder / "cutscenes" / "l1pr.mpg", "m");

	EXPECT_TRUE(cutscene_display_for_mesh(make_tag("lvl1"), 0));
	EXPECT_FALSE(cutscene_display_for_mesh(make_tag("lvl1"), 1)) << "an empty name";
	EXPECT_FALSE(cutscene_display_for_mesh(make_tag("lvl1"), 2)) << "refused";
	EXPECT_FALSE(cutscene_display_for_mesh(make_tag("none"), 0)) << "no such map";
	// Index 3 is one past the last slot. The failed assertion is logged and the call returns false
	// instead of ending the program.
	EXPECT_FALSE(cutscene_display_for_mesh(make_tag("lvl1"), 3));
	EXPECT_NE(log_text().find("which_cutscene>=0 && which_cutscene<NUMBER_OF_CUTSCENE_MOVIE_TAGS"), std::string::npos);
	// Of the five calls only the first reached the player.
	EXPECT_EQ(played_paths(), std::vector<std::string>{"cutscenes/l1pr.mpg"});
}
