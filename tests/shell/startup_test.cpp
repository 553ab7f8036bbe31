// The start-up's ways out, each from a fresh copy of the game folder run as a
// real process: a clean run, a missing foundation file, a second instance,
// missing required files, and a log that cannot be created or written.
// Message boxes go to stand-ins ("zenity", "xmessage"), the only programs on
// PATH, that record their arguments and what the log and the terminal held
// when they were started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cseries.h"
#include "errors.h"
#include "game_copy_test_support.h"
#include "program_driver.h"

namespace {

const char FOUNDATION_MESSAGE[] = "Could not find all the foundation files.\nInsert your CD or do a full install.\n";
const char EXCLUSIVE_MESSAGE[] = "Cannot set exclusive mode.\nVael II is already running, or the Vael directory is marked read-only.\n";

// What a stand-in message box saw: the log and the terminal as they were
// when it was started.
struct box_call
{
	std::vector<std::string> arguments;
	std::string log_then;
	std::string terminal_then;
};

class startup_fixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		root = make_game_copy("vael_startup_");
		ASSERT_FALSE(root.empty());
		game = root / "game";
		std::filesystem::create_directories(root / "bin");
		install_box("zenity", 0);
		ASSERT_NE(start_program_display(), "");
	}

	void TearDown() override
	{
		std::error_code ignored;
		std::filesystem::remove_all(root, ignored);
	}

	// A stand-in box program on the program's PATH that exits with `status`.
	// Each call appends its arguments, each followed by a zero byte, and then
	// a byte 036 to "<program>_calls", and keeps a copy of the log and of the
	// terminal.
	void install_box(const char *program, int status)
	{
		const std::filesystem::path calls = root / (std::string(program) + "_calls");
		std::ofstream script(root / "bin" / program);
		script << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
			   << "n=$(ls '" << root.string() << "' | grep -c '^" << program << "_seen_log_')\n"
			   << "cat '" << (game / "vael_log.txt").string() << "' > '" << root.string() << "/" << program << "_seen_log_'$n 2>/dev/null\n"
			   << "cat '" << (root / "terminal").string() << "' > '" << root.string() << "/" << program << "_seen_terminal_'$n 2>/dev/null\n"
			   << "printf '%s\\0' \"$@\" >> '" << calls.string() << "'\nprintf '\\036' >> '" << calls.string() << "'\n"
			   << "exit " << status << "\n";
		script.close();
		std::filesystem::permissions(root / "bin" / program, std::filesystem::perms::owner_all);
	}

	// Runs `program` (the copy by default) from another working directory,
	// with only the stand-ins on PATH, standard error kept in "terminal" and
	// `environment` added; a window it opens is closed with Escape. The exit
	// status, or -1 when it did not exit.
	int run(const std::vector<std::string> &environment = {}, std::filesystem::path program = {})
	{
		if (program.empty()) program = game / "vael";
		const std::string path = (root / "bin").string();
		const std::string terminal = (root / "terminal").string();
		fflush(nullptr);
		pid_t child = fork();
		if (child == 0)
		{
			setenv("PATH", path.c_str(), 1);
			unsetenv("VAEL_NO_MESSAGE_BOX");
			for (const std::string &setting : environment) putenv(const_cast<char *>(setting.c_str()));
			if (chdir(root.c_str()) != 0) _exit(120);
			int null = open("/dev/null", O_WRONLY);
			dup2(null, STDOUT_FILENO);
			int error = open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(error, STDERR_FILENO);
			execl(program.c_str(), "vael", static_cast<char *>(nullptr));
			_exit(121);
		}
		const int status = wait_pressing_escape(child);
		return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// The calls of one stand-in box, in order.
	std::vector<box_call> box_calls(const char *program) const
	{
		std::vector<box_call> calls;
		std::istringstream records(read_file(root / (std::string(program) + "_calls")));
		for (std::string line; std::getline(records, line, '\036');)
		{
			box_call call;
			size_t start = 0;
			for (size_t end; (end = line.find('\0', start)) != std::string::npos; start = end + 1) call.arguments.push_back(line.substr(start, end - start));
			const std::string number = std::to_string(calls.size());
			call.log_then = read_file(root / (std::string(program) + "_seen_log_" + number));
			call.terminal_then = read_file(root / (std::string(program) + "_seen_terminal_" + number));
			calls.push_back(call);
		}
		return calls;
	}

	void forget_box_calls(const char *program) const
	{
		for (const auto &entry : std::filesystem::directory_iterator(root))
		{
			if (entry.path().filename().string().rfind(program + std::string("_"), 0) == 0) std::filesystem::remove(entry.path());
		}
	}

	// The arguments of every zenity box shown, in order.
	std::vector<std::string> message_box_arguments(void) const
	{
		std::vector<std::string> arguments;
		for (const box_call &call : box_calls("zenity")) arguments.insert(arguments.end(), call.arguments.begin(), call.arguments.end());
		return arguments;
	}

	// Holds the single-instance lock the way a running copy does, until closed.
	int hold_lock(void) const
	{
		std::filesystem::create_directories(game / "local");
		int descriptor = open((game / "local" / "vael2").c_str(), O_CREAT | O_RDWR, 0666);
		EXPECT_GE(descriptor, 0);
		EXPECT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);
		return descriptor;
	}

	std::string log_text(void) const { return read_file(game / "vael_log.txt"); }
	std::string terminal_text(void) const { return read_file(root / "terminal"); }

	std::filesystem::path root;
	std::filesystem::path game;
};

TEST_F(startup_fixture, clean_start_opens_the_demo_data_and_closes)
{
	for (const char *program : {"xmessage", "xdg-open", "ffplay"}) install_box(program, 0);
	EXPECT_EQ(run(), 0);
	EXPECT_NE(log_text().find("Closing Vael."), std::string::npos);
	EXPECT_TRUE(message_box_arguments().empty());
	for (const char *program : {"xmessage", "xdg-open", "ffplay"}) EXPECT_TRUE(box_calls(program).empty()) << program;
	// The lock file lived only while the program ran.
	EXPECT_TRUE(std::filesystem::is_directory(game / "local"));
	EXPECT_FALSE(std::filesystem::exists(game / "local" / "vael2"));
	// And again: nothing of the first run stands in the way.
	EXPECT_EQ(run(), 0);
}

TEST_F(startup_fixture, missing_foundation_file_shows_its_box_and_exits)
{
	std::filesystem::remove(game / "tags" / "international large install");
	EXPECT_EQ(run(), 255);
	EXPECT_EQ(message_box_arguments(), (std::vector<std::string>{"--error", "--text", FOUNDATION_MESSAGE}));
	EXPECT_NE(log_text().find("Could not find all the foundation files. Insert your CD or do a full install.\n"), std::string::npos);
	EXPECT_EQ(log_text().find("Closing Vael."), std::string::npos);
}

TEST_F(startup_fixture, foundation_file_on_the_data_volume_is_enough)
{
	std::filesystem::create_directories(game / "vael2" / "tags");
	std::filesystem::rename(game / "tags" / "medium install", game / "vael2" / "tags" / "medium install");
	EXPECT_EQ(run(), 0);
	EXPECT_TRUE(message_box_arguments().empty());
}

TEST_F(startup_fixture, second_instance_is_refused)
{
	int descriptor = hold_lock();
	EXPECT_EQ(run(), 255);
	close(descriptor);
	EXPECT_EQ(message_box_arguments(), (std::vector<std::string>{"--error", "--text", EXCLUSIVE_MESSAGE}));
	EXPECT_NE(log_text().find("Cannot set exclusive mode. Vael II is already running, or the Vael directory is marked read-only.\n"),
		std::string::npos);
	// The lock file of the other holder is left alone.
	EXPECT_TRUE(std::filesystem::exists(game / "local" / "vael2"));
}

TEST_F(startup_fixture, a_refused_data_file_is_named_with_the_reason)
{
	struct case_data
	{
		const char *what;
		const char *folder, *name;
		size_t (*kept)(size_t size); // bytes kept; 0: a folder stands in its place
		const char *reason, *then;
	};
	const case_data cases[] = {
		{"a half-length foundation file", "tags", "large install", [](size_t size) { return size / 2; }, "its size field says",
			"found no usable foundation file 'large install' in \"tags\""},
		{"a folder for a foundation file", "tags", "medium install", [](size_t) { return size_t(0); }, "can't open it (Is a directory)",
			"found no usable foundation file 'medium install' in \"tags\""},
		{"a patch short of its last byte", "plugins", "Vael Patch 4", [](size_t size) { return size - 1; }, "its size field says",
			"found no usable required file 'Vael Patch 4' in \"plugins\""},
	};
	for (const case_data &entry : cases)
	{
		const std::filesystem::path path = game / entry.folder / entry.name;
		const std::string good = read_file(path);
		std::filesystem::remove(path);
		if (entry.kept(good.size())) std::ofstream(path, std::ios::binary) << good.substr(0, entry.kept(good.size()));
		else std::filesystem::create_directory(path);

		EXPECT_EQ(run(), 255) << entry.what;
		const std::string refused = "refused the monolithic file '" + path.string() + "': " + entry.reason;
		EXPECT_NE(log_text().find(refused), std::string::npos) << entry.what << "\n" << log_text();
		EXPECT_NE(log_text().find(std::string(entry.then) + "\n"), std::string::npos) << entry.what << "\n" << log_text();

		std::filesystem::remove_all(path);
		std::ofstream(path, std::ios::binary) << good;
	}
}

TEST_F(startup_fixture, missing_or_renamed_required_file_quits)
{
	struct case_data
	{
		const char *what;
		void (*spoil)(const std::filesystem::path &plugins);
	};
	const case_data cases[] = {
		{"a patch removed", [](const std::filesystem::path &plugins) { std::filesystem::remove(plugins / "Vael Patch 3"); }},
		{"the plugin renamed in other letter case",
			[](const std::filesystem::path &plugins) { std::filesystem::rename(plugins / "Vael Demo Plugin", plugins / "vael demo plugin"); }},
		{"a patch of other data", [](const std::filesystem::path &plugins) {
			 std::string bytes = read_file(plugins / "Vael Patch 4");
			 bytes[107] ^= 1; // the data checksum in the header: the file still opens but is not the one required
			 std::ofstream(plugins / "Vael Patch 4", std::ios::binary | std::ios::trunc) << bytes;
		 }},
	};
	// The demo's plugins hold an optional interface file too: it must not
	// stand in for a required one, and without it the game still starts.
	ASSERT_TRUE(std::filesystem::exists(game / "plugins" / "Vael Slate Interface"));
	for (const case_data &entry : cases)
	{
		std::filesystem::remove_all(game / "plugins");
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "plugins", game / "plugins");
		entry.spoil(game / "plugins");
		EXPECT_EQ(run(), 255) << entry.what;
		EXPECT_NE(log_text().find("Could not find all of the required patch files; quitting.\n"), std::string::npos) << entry.what;
		EXPECT_EQ(log_text().find("Closing Vael."), std::string::npos) << entry.what;
	}
	EXPECT_TRUE(message_box_arguments().empty());
	std::filesystem::remove_all(game / "plugins");
	std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "plugins", game / "plugins");
	std::filesystem::remove(game / "plugins" / "Vael Slate Interface");
	EXPECT_EQ(run(), 0) << log_text();
}

TEST_F(startup_fixture, a_game_without_its_interface_tag_ends_with_data_missing)
{
	// The interface tag's header renamed ('inte' 'stin' becomes 'stix'): the
	// file's checksum covers only the tags' data, so the file still opens.
	const std::filesystem::path file = game / "tags" / "medium install";
	std::string bytes = read_file(file);
	const size_t at = bytes.find("intestin");
	ASSERT_NE(at, std::string::npos);
	bytes[at + 7] = 'x';
	std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
	EXPECT_EQ(run(), 11) << "Data Missing";
	EXPECT_NE(log_text().find("interface appearance missing."), std::string::npos) << log_text();
}

size_t count_of(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
	return count;
}

std::string joined_lines(std::string text)
{
	for (char &c : text) if (c == '\n') c = ' ';
	while (!text.empty() && text.back() == ' ') text.pop_back();
	return text;
}

TEST_F(startup_fixture, fatal_texts_reach_the_log_and_the_terminal_before_any_box)
{
	struct case_data
	{
		const char *message;
		bool lock_held; // else: a foundation file is missing
	};
	const case_data cases[] = {
		{EXCLUSIVE_MESSAGE, true},
		{FOUNDATION_MESSAGE, false},
	};
	for (const case_data &entry : cases)
	{
		int descriptor = entry.lock_held ? hold_lock() : -1;
		if (!entry.lock_held) std::filesystem::remove(game / "tags" / "small install");
		EXPECT_EQ(run(), 255) << entry.message;
		if (descriptor >= 0) close(descriptor);
		const std::vector<box_call> calls = box_calls("zenity");
		ASSERT_EQ(calls.size(), 1u) << entry.message;
		EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"--error", "--text", entry.message}));
		EXPECT_NE(calls[0].log_then.find(joined_lines(entry.message) + "\n"), std::string::npos) << calls[0].log_then;
		EXPECT_NE(calls[0].terminal_then.find(entry.message), std::string::npos) << calls[0].terminal_then;
		forget_box_calls("zenity");
	}
	// A fatal end without a box is said on the terminal too.
	std::filesystem::remove(game / "plugins" / "Vael Patch 3");
	std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "tags" / "small install", game / "tags" / "small install");
	for (const auto &entry : std::filesystem::directory_iterator(game / "local")) std::filesystem::remove(entry.path());
	EXPECT_EQ(run(), 255);
	EXPECT_NE(terminal_text().find("Could not find all of the required patch files; quitting.\n"), std::string::npos) << terminal_text();
}

TEST_F(startup_fixture, a_box_that_cannot_be_shown_falls_through_to_the_terminal)
{
	// -1: the program is not installed.
	struct case_data
	{
		const char *what;
		int zenity, xmessage;
		const char *setting;
		size_t zenity_calls, xmessage_calls;
	};
	const case_data cases[] = {
		{"zenity shows it", 0, 101, "", 1, 0},
		{"no display for either", 1, 1, "", 1, 1},
		{"only xmessage, which shows it", -1, 101, "", 0, 1},
		{"no box program at all", -1, -1, "", 0, 0},
		{"no one to click", 0, 101, "VAEL_NO_MESSAGE_BOX=1", 0, 0},
	};
	int descriptor = hold_lock();
	for (const case_data &entry : cases)
	{
		for (const char *program : {"zenity", "xmessage"})
		{
			std::filesystem::remove(root / "bin" / program);
			forget_box_calls(program);
		}
		if (entry.zenity >= 0) install_box("zenity", entry.zenity);
		if (entry.xmessage >= 0) install_box("xmessage", entry.xmessage);
		std::vector<std::string> environment;
		if (entry.setting[0]) environment.push_back(entry.setting);

		EXPECT_EQ(run(environment), 255) << entry.what;
		EXPECT_EQ(box_calls("zenity").size(), entry.zenity_calls) << entry.what;
		const std::vector<box_call> xmessage = box_calls("xmessage");
		ASSERT_EQ(xmessage.size(), entry.xmessage_calls) << entry.what;
		if (!xmessage.empty())
		{
			EXPECT_EQ(xmessage[0].arguments, (std::vector<std::string>{"-buttons", "OK:101", "-default", "OK", "-center", EXCLUSIVE_MESSAGE}));
		}
		// Said once on the terminal, whatever the boxes did.
		EXPECT_EQ(count_of(terminal_text(), EXCLUSIVE_MESSAGE), 1u) << entry.what << ": " << terminal_text();
	}
	close(descriptor);
}

TEST_F(startup_fixture, a_refused_copy_leaves_the_running_copys_log_whole)
{
	std::filesystem::create_directories(game / "local");
	int ready[2], go[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(go), 0);
	fflush(nullptr);
	pid_t running = fork();
	if (running == 0)
	{
		// The running copy: it holds the lock and its log, and logs on.
		if (chdir(game.c_str()) != 0) _exit(1);
		int lock = open("local/vael2", O_CREAT | O_RDWR, 0666);
		if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) _exit(2);
		initialize_system_info();
		initialize_error_state("Vael II");
		log_message(nullptr, 0, "the running copy, before");
		char signal = 'r';
		if (write(ready[1], &signal, 1) != 1 || read(go[0], &signal, 1) != 1) _exit(3);
		log_message(nullptr, 0, "the running copy, after");
		_exit(0);
	}
	char signal = 0;
	ASSERT_EQ(read(ready[0], &signal, 1), 1);
	EXPECT_EQ(run(), 255);
	ASSERT_EQ(write(go[1], &signal, 1), 1);
	int status = 0;
	waitpid(running, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	for (int end : {ready[0], ready[1], go[0], go[1]}) close(end);

	const std::string log = log_text();
	EXPECT_EQ(log.find('\0'), std::string::npos) << "a hole in the log";
	const size_t before = log.find("the running copy, before\n");
	const size_t refused = log.find("Cannot set exclusive mode. Vael II is already running");
	const size_t after = log.find("the running copy, after\n");
	ASSERT_NE(before, std::string::npos) << log;
	ASSERT_NE(refused, std::string::npos) << log;
	ASSERT_NE(after, std::string::npos) << log;
	EXPECT_LT(before, refused);
	EXPECT_LT(refused, after);
	EXPECT_EQ(log.find("running under Linux"), log.find('\n') + 1 + std::string("Vael II Build 402 ").size()) << log;
	EXPECT_EQ(count_of(log, "running under Linux"), 2u) << log;
}

// Runs `body` in a child with mounts of its own, so that what it mounts goes
// away with it; the body's result, or 77 when the machine gives no mount
// namespace (the test then has nothing to run on).
template <typename body_proc>
int with_private_mounts(body_proc body)
{
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0)
	{
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
		_exit(body());
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uintmax_t bytes_of_folder(const std::filesystem::path &folder)
{
	uintmax_t total = 0;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
	{
		if (entry.is_regular_file()) total += (entry.file_size() + 4095) / 4096 * 4096;
	}
	return total;
}

TEST_F(startup_fixture, a_log_that_cannot_be_created_or_written_is_said_once)
{
	struct case_data
	{
		const char *what;
		const char *said;
		bool read_only; // else: the disk is full
	};
	const case_data cases[] = {
		{"a read-only game folder", "can't create the log", true},
		{"a full disk", "can't write the log", false},
	};
	for (const case_data &entry : cases)
	{
		const std::filesystem::path small = root / "small";
		std::filesystem::create_directories(small);
		const int status = with_private_mounts([&]() -> int {
			const std::string size = "size=" + std::to_string(bytes_of_folder(game) + 256 * 1024);
			if (mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0) return 77;
			std::filesystem::copy(game, small / "game", std::filesystem::copy_options::recursive);
			std::filesystem::create_directories(small / "game" / "local");
			if (entry.read_only)
			{
				if (mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 78;
				if (mount("tmpfs", (small / "game" / "local").c_str(), "tmpfs", 0, "size=64k") != 0) return 78;
			}
			else
			{
				// What is left of the disk goes to a filler file.
				int filler = open((small / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
				static const char block[4096] = {};
				while (write(filler, block, sizeof(block)) > 0) {}
				close(filler);
			}
			int result = run({}, small / "game" / "vael");
			std::ofstream(root / "log_then", std::ios::binary) << read_file(small / "game" / "vael_log.txt");
			return result;
		});
		if (status == 77) GTEST_SKIP() << "no mount namespace here";
		EXPECT_EQ(status, 0) << entry.what << ": " << terminal_text();
		EXPECT_EQ(count_of(terminal_text(), "Vael II: " + std::string(entry.said) + " '"), 1u) << entry.what << ": " << terminal_text();
		EXPECT_EQ(count_of(terminal_text(), "the log"), 1u) << entry.what << ": " << terminal_text();
		EXPECT_NE(terminal_text().find(entry.read_only ? "Read-only file system" : "No space left on device"), std::string::npos)
			<< terminal_text();
	}
}

} // namespace
