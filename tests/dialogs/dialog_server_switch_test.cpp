// The server switch on a temporary tree: which configuration is current, what
// a switch copies, saves and deletes, and that a failure injected at any copy,
// folder, rename or delete loses no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dialog_harness.h"
#include "dialogs.h"

namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, std::string>;

// Failures injected at the n-th call of one kind of step (0: none).
struct injection
{
	const char *kind = "";
	// Counted from 1. The counter is raised before it is compared, so 0 never matches.
	int at = 0;
	int calls = 0;
	// Counts only the calls of the chosen kind and is true for exactly one of them. With {"copy",
	// 3}, copies 1 and 2 go through, the third fails and the fourth works again, so steps that
	// undo a failed switch are not blocked as well.
	bool fails(const char *step)
	{
		if (strcmp(step, kind) != 0) return false;
		return ++calls == at;
	}
};
// The steps are plain functions without a context argument, so what they share has to be global.
// The fixtures reset it before each test.
injection inject;
int tag_file_closes = 0, tag_file_reopens = 0;

bool copy_step(const char *from, const char *to)
{
	if (inject.fails("copy")) return false;
	std::error_code error;
	// The overload with an error code returns false where the other would throw, so a real failure
	// looks the same to the switch as an injected one.
	return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}
bool create_step(const char *path)
{
	if (inject.fails("create")) return false;
	std::error_code error;
	// Makes one level only, and is also false when the folder is already there.
	return fs::create_directory(path, error);
}
bool rename_step(const char *from, const char *to)
{
	if (inject.fails("rename")) return false;
	std::error_code error;
	// Replaces a file that already has the target name.
	fs::rename(from, to, error);
	return !error;
}
bool delete_step(const char *path)
{
	if (inject.fails("delete")) return false;
	std::error_code error;
	// False when nothing was there to remove. A link is removed itself, not what it points to.
	return fs::remove(path, error);
}
void close_step(void) { ++tag_file_closes; }
// The count is at least 1 after the increment, so reopening succeeds each time.
bool reopen_step(void) { return ++tag_file_reopens > 0; }

// Gives each test a fresh tree in which alpha's plugins are installed, and routes the switch's
// file steps through the functions above so that they can be counted or made to fail.
class server_switch : public testing::Test
{
protected:
	void SetUp() override
	{
		// The process id and the test name keep test runs at the same time out of each other's
		// folders.
		root = fs::temp_directory_path() / ("vael_switch_" + std::to_string(getpid()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name());
		// Clears what an earlier run left. The failure test also calls this method again by hand,
		// sometimes without a tear-down in between.
		fs::remove_all(root);
		fs::create_directories(root / "plugins");
		fs::create_directories(root / "preferences");
		write("metaservers/alpha/a1.plugin", "alpha a1");
		write("metaservers/alpha/shared.plugin", "alpha shared");
		write("metaservers/alpha/preferences/lobby colours", "alpha colours");
		write("metaservers/beta/b1.plugin", "beta b1");
		write("metaservers/beta/shared.plugin", "beta shared");
		write("metaservers/beta/preferences/metaserver", "beta record");
		write("metaservers/gamma/preferences/lobby colours", "gamma colours");
		write("plugins/a1.plugin", "alpha a1");
		write("plugins/shared.plugin", "alpha shared");
		// Found in no configuration, so a switch has to leave it alone.
		write("plugins/own.plugin", "not a configuration's");
		// alpha has no saved record yet, so after a switch this text can only have reached alpha's
		// folder by being saved.
		write("preferences/metaserver", "alpha record, changed");
		set_server_switch_root(root.c_str());
		server_switch_operations operations = {copy_step, create_step, rename_step, delete_step, close_step, reopen_step};
		set_server_switch_operations(&operations);
		inject = {};
		tag_file_closes = tag_file_reopens = 0;
	}
	void TearDown() override
	{
		set_server_switch_operations(nullptr);
		set_server_switch_root(nullptr);
		fs::remove_all(root);
	}
	void write(const std::string &path, const std::string &text)
	{
		fs::create_directories((root / path).parent_path());
		// The temporary stream closes at the end of the statement, so the text is in the file
		// before the next step reads it.
		std::ofstream(root / path) << text;
	}
	// Maps each file's path below the root to its full text, so two equal maps mean the same files
	// with the same contents. Empty folders do not show up.
	tree snapshot()
	{
		tree files;
		for (auto &entry : fs::recursive_directory_iterator(root))
		{
			if (!entry.is_regular_file()) continue;
			std::ifstream in(entry.path());
			files[fs::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
		}
		return files;
	}
	int16_t listed(char names[][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1])
	{
		return list_server_configurations(names, SERVER_SWITCH_MAXIMUM_SERVERS);
	}
	fs::path root;
};

TEST_F(server_switch, the_installed_configuration_is_current)
{
	char names[SERVER_SWITCH_MAXIMUM_SERVERS][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1];
	int16_t count = listed(names);
	ASSERT_EQ(count, 3);
	int16_t current = find_installed_server_configuration(names, count);
	ASSERT_NE(current, NONE);
	// alpha's plugins are installed; gamma has none, so it counts as installed too: whichever is listed first.
	std::string first_installed;
	// The order in which a folder is listed is not fixed, so the expected name is worked out from
	// the list. beta is passed over because its b1.plugin is not in plugins.
	for (int16_t i = 0; i < count; ++i)
	{
		if (strcmp(names[i], "beta") != 0)
		{
			first_installed = names[i];
			break;
		}
	}
	EXPECT_EQ(names[current], first_installed);
	fs::remove_all(root / "metaservers");
	EXPECT_EQ(listed(names), 0);
	EXPECT_TRUE(fs::is_directory(root / "metaservers")); // made when missing
}

TEST_F(server_switch, switching_saves_the_record_swaps_the_plugins_and_keeps_the_rest)
{
	ASSERT_TRUE(switch_server_configuration("alpha", "beta"));
	tree after = snapshot();
	EXPECT_EQ(after["plugins/b1.plugin"], "beta b1");
	EXPECT_EQ(after["plugins/shared.plugin"], "beta shared"); // a shared name takes the new version
	// Absence is tested with count, since indexing the map would add an empty entry.
	EXPECT_EQ(after.count("plugins/a1.plugin"), 0u);
	EXPECT_EQ(after["plugins/own.plugin"], "not a configuration's");
	EXPECT_EQ(after["metaservers/alpha/preferences/metaserver"], "alpha record, changed");
	EXPECT_EQ(after["preferences/metaserver"], "beta record");
	EXPECT_EQ(after["metaservers/alpha/a1.plugin"], "alpha a1"); // the configuration's own files stay
	// No file whose name starts with a dot may remain anywhere in the tree once a switch is
	// complete.
	for (auto &[path, text] : after) EXPECT_EQ(fs::path(path).filename().string()[0] == '.', false) << path;
	EXPECT_EQ(tag_file_closes, 1);
	EXPECT_EQ(tag_file_reopens, 1);

	// Back to alpha: the lobby record is saved into beta and alpha's saved one returns.
	write("preferences/metaserver", "beta record, changed");
	ASSERT_TRUE(switch_server_configuration("beta", "alpha"));
	after = snapshot();
	EXPECT_EQ(after["metaservers/beta/preferences/metaserver"], "beta record, changed");
	EXPECT_EQ(after["preferences/metaserver"], "alpha record, changed");
	EXPECT_EQ(after["preferences/lobby colours"], "alpha colours");
	EXPECT_EQ(after["plugins/shared.plugin"], "alpha shared");
	EXPECT_EQ(after.count("plugins/b1.plugin"), 0u);

	// A configuration of preferences alone installs no plugin.
	ASSERT_TRUE(switch_server_configuration("alpha", "gamma"));
	after = snapshot();
	EXPECT_EQ(after.count("plugins/a1.plugin"), 0u);
	EXPECT_EQ(after["preferences/lobby colours"], "gamma colours");
}

TEST_F(server_switch, an_old_configuration_without_a_record_only_loses_its_plugins)
{
	// With no live record there is nothing to save, and the switch must still succeed.
	fs::remove(root / "preferences/metaserver");
	ASSERT_TRUE(switch_server_configuration("alpha", "beta"));
	tree after = snapshot();
	EXPECT_EQ(after.count("metaservers/alpha/preferences/metaserver"), 0u);
	EXPECT_EQ(after["preferences/metaserver"], "beta record");
	// A new configuration without a record of its own: the old record is saved, then removed.
	ASSERT_TRUE(switch_server_configuration("beta", "gamma"));
	after = snapshot();
	// Saving has to come before removal: the live record is the one beta put there, and gamma
	// brings none to replace it.
	EXPECT_EQ(after["metaservers/beta/preferences/metaserver"], "beta record");
	EXPECT_EQ(after.count("preferences/metaserver"), 0u);
}

TEST_F(server_switch, no_injected_failure_loses_a_file)
{
	for (const char *kind : {"copy", "create", "rename"})
	{
		// Fails the first call, then the second, and so on, until a switch needs fewer calls than
		// that. If a kind took 5 calls, the round with 6 would end the loop. 12 is only an upper
		// limit.
		for (int at = 1; at <= 12; ++at)
		{
			SetUp();
			fs::remove_all(root / "metaservers/alpha/preferences"); // the record's folder must be made
			// Taken after the folder is removed, so it is the exact state a failed switch must
			// return to.
			const tree start = snapshot();
			inject = {kind, at};
			bool switched = switch_server_configuration("alpha", "beta");
			if (inject.calls < at) // the step never failed: a whole switch
			{
				EXPECT_TRUE(switched) << kind << " " << at;
				// Leaves without a tear-down, which is harmless because the next SetUp clears the
				// same root.
				break;
			}
			EXPECT_FALSE(switched) << kind << " " << at;
			EXPECT_EQ(snapshot(), start) << kind << " failing at call " << at;
			// Compared with each other and not with 1, so the check holds whether the failure came
			// before the tag file was closed or after it.
			EXPECT_EQ(tag_file_closes, tag_file_reopens);
			TearDown();
		}
	}
	// A delete that fails leaves a file behind, never a file lost.
	for (int at = 1; at <= 6; ++at)
	{
		SetUp();
		inject = {"delete", at};
		// Unlike the other kinds, a failed delete does not fail the switch. a1.plugin may then
		// stay in plugins, so its absence is not checked. Rounds beyond the last delete are simply
		// whole switches.
		EXPECT_TRUE(switch_server_configuration("alpha", "beta"));
		tree after = snapshot();
		EXPECT_EQ(after["plugins/b1.plugin"], "beta b1");
		EXPECT_EQ(after["metaservers/alpha/preferences/metaserver"], "alpha record, changed");
		TearDown();
	}
	// The framework tears down once more after the body, so one set-up is left for it.
	SetUp();
}

TEST_F(server_switch, names_are_single_components_and_links_are_not_followed)
{
	for (const char *name : {"a/b", "..", ".hidden", "", "x\\y"}) EXPECT_FALSE(server_switch_name_is_valid(name)) << name;
	EXPECT_TRUE(server_switch_name_is_valid("beta"));
	// Both arguments are checked. Each of these paths leads to a folder that really exists, so
	// testing for existence alone would let them through.
	EXPECT_FALSE(switch_server_configuration("alpha", "../plugins"));
	EXPECT_FALSE(switch_server_configuration("../metaservers/alpha", "beta"));

	fs::create_directories(root / "elsewhere");
	std::ofstream(root / "elsewhere/secret") << "outside";
	// One link stands in for a whole configuration and the other for a plugin inside beta. The
	// first must not be listed and the second must not be installed.
	fs::create_directory_symlink(root / "elsewhere", root / "metaservers/linked");
	fs::create_symlink(root / "elsewhere/secret", root / "metaservers/beta/linked.plugin");
	char names[SERVER_SWITCH_MAXIMUM_SERVERS][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1];
	int16_t count = listed(names);
	for (int16_t i = 0; i < count; ++i) EXPECT_STRNE(names[i], "linked");
	ASSERT_TRUE(switch_server_configuration("alpha", "beta"));
	// Looks at the entry itself, so a link copied as a link would be noticed too.
	EXPECT_FALSE(fs::exists(fs::symlink_status(root / "plugins/linked.plugin")));
}

TEST_F(server_switch, only_sixteen_configurations_are_offered)
{
	// With alpha, beta and gamma this makes 23 folders, 7 more than the list may return.
	for (int i = 0; i < 20; ++i) write("metaservers/extra" + std::to_string(i) + "/p.plugin", "x");
	char names[SERVER_SWITCH_MAXIMUM_SERVERS][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1];
	EXPECT_EQ(listed(names), 16);
}

// The dialog itself on the demo data: it lists the configurations with the
// installed one selected, and Save with that one still chosen switches nothing.
class server_switch_dialog : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		root = fs::temp_directory_path() / ("vael_switch_dialog_" + std::to_string(getpid()));
		fs::remove_all(root);
		for (const char *path : {"metaservers/alpha/a1.plugin", "metaservers/beta/b1.plugin", "plugins/a1.plugin"})
		{
			fs::create_directories((root / path).parent_path());
			// Each file holds its own path as text. Only a1.plugin is in plugins, so alpha is the
			// installed configuration.
			std::ofstream(root / path) << path;
		}
		set_server_switch_root(root.c_str());
		server_switch_operations operations = {copy_step, create_step, rename_step, delete_step, close_step, reopen_step};
		set_server_switch_operations(&operations);
		inject = {};
		tag_file_closes = 0;
	}
	void TearDown() override
	{
		set_server_switch_operations(nullptr);
		set_server_switch_root(nullptr);
		fs::remove_all(root);
		dialog_test::TearDown();
	}
	fs::path root;
};

TEST_F(server_switch_dialog, save_with_the_installed_configuration_switches_nothing)
{
	// Return presses Save, the default item, whose press is reported 9 ticks later.
	std::vector<action_data> script = {make_action(0, 0), key_action(_key_return)};
	script.insert(script.end(), 9, make_action(0, 0));
	harness.script = script;
	harness.next_action = 0;
	ASSERT_FALSE(open_server_switch_dialog());
	EXPECT_EQ(harness.next_action, script.size()); // the run ended on Save, not on a spent script
	EXPECT_EQ(get_first_dialog(), nullptr);
	EXPECT_EQ(tag_file_closes, 0); // nothing was switched
	EXPECT_TRUE(fs::exists(root / "plugins/a1.plugin"));
	EXPECT_FALSE(fs::exists(root / "plugins/b1.plugin"));
}

TEST_F(server_switch_dialog, a_chosen_row_is_switched_to_on_save)
{
	char names[SERVER_SWITCH_MAXIMUM_SERVERS][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1];
	int16_t count = list_server_configurations(names, SERVER_SWITCH_MAXIMUM_SERVERS);
	ASSERT_EQ(count, 2);
	// The listing order is not fixed, so beta may be row 0 or row 1.
	const int16_t beta = strcmp(names[0], "beta") == 0 ? 0 : 1;
	// Where beta's row lies: a copy of the dialog holding the same rows, searched down the list.
	dialog_data *probe = new_dialog(SERVER_SWITCH_DIALOG_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	ASSERT_NE(probe, nullptr);
	for (int16_t i = 0; i < count; ++i) add_string_to_list(probe, 3, names[i], i, true);
	rectangle2d list;
	get_dialog_item_bounds(probe, 3, &list);
	point2d at = {NONE, NONE};
	// Stops at the first y that falls in beta's row and aims 3 below it, clear of the row's upper
	// edge. If the row began at y 40, the click would go to 43. NONE in at.y means not found yet.
	for (int16_t y = list.top; y < list.bottom && at.y == NONE; ++y)
	{
		rectangle2d local;
		if (bitmap_list_get_row_at_point(probe, 3, {int16_t(list.left + 20), y}, &local) == beta) at = {int16_t(list.left + 20), int16_t(y + 3)};
	}
	// Copied now because the probe is disposed of on the next line.
	const rectangle2d where = probe->bounds;
	dispose_dialog(probe);
	ASSERT_NE(at.y, NONE);

	// The point is relative to the dialog, so its origin is added. This relies on the real dialog
	// opening where the probe did.
	std::vector<action_data> script = click_actions(int16_t(where.left + at.x), int16_t(where.top + at.y));
	// The pointer is kept far outside the dialog, so after the click only Return acts on it.
	script.insert(script.end(), 12, make_action(-1000, -1000));
	script.push_back(key_action(_key_return));
	script.insert(script.end(), 9, make_action(-1000, -1000));
	harness.script = script;
	harness.next_action = 0;
	EXPECT_TRUE(open_server_switch_dialog());
	EXPECT_EQ(get_first_dialog(), nullptr);
	EXPECT_EQ(tag_file_closes, 1);
	EXPECT_TRUE(fs::exists(root / "plugins/b1.plugin"));
	EXPECT_FALSE(fs::exists(root / "plugins/a1.plugin")); // alpha's plugin, which beta lacks
}

} // namespace
