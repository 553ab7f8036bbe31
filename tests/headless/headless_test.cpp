// vael-headless on a generated map in a copy of the game folder: the same
// seed gives the same digest stream in one process and in two, a recording
// fed back as orders gives the same game, and bad input ends with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "headless_test_support.h"
#include "monsters.h"
#include "players.h"
#include "selection.h"

namespace
{

std::string read_text(const std::filesystem::path &path)
{
	std::ifstream stream(path, std::ios::binary);
	std::stringstream text;
	text << stream.rdbuf();
	return text.str();
}

// The assertion lines of a log ("<file>, line #<n>: assert: ..." or "vassert: ...").
std::string assertion_lines(const std::string &log)
{
	std::string lines;
	std::istringstream stream(log);
	for (std::string line; std::getline(stream, line);)
	{
		if (line.find(": assert: ") != std::string::npos || line.find(": vassert: ") != std::string::npos) lines += line + "\n";
	}
	return lines;
}

class headless : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_headless_XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		root = pattern;
		atexit(remove_folders);
		// One folder for the runs in this process, which keep its lock, and
		// one for the runner's own processes.
		game = root / "game";
		game_here = root / "game here";
		for (const std::filesystem::path &folder : {game, game_here})
		{
			std::filesystem::create_directories(folder);
			const std::filesystem::path source = VAEL_GAME_DIR;
			for (const char *data : {"tags", "plugins"})
				std::filesystem::copy(source / data, folder / data, std::filesystem::copy_options::recursive);
			int status = -1;
			const std::string map = run_process(tool("vael-fixture-map") + " '" + folder.string() + "' 'fixture hills'", &status);
			ASSERT_EQ(status, 0) << map;
		}
	}

	// The runs in this process keep working in their folder until the exit
	// handlers of the tag files have run, so it goes last (atexit runs the
	// handlers registered first last).
	static void remove_folders(void)
	{
		std::error_code ignored;
		std::filesystem::remove_all(root, ignored);
	}

	static std::string tool(const char *name) { return std::string(VAEL_BINARY_DIR) + "/tools/" + name; }

	// vael-headless as its own process on the fixture map.
	std::string run_tool(const std::string &arguments, int *status)
	{
		return run_process(tool("vael-headless") + " --game-folder '" + game.string() + "' " + arguments, status);
	}

	// The runner in this process.
	std::string run_here(headless_options options, int *status)
	{
		options.game_folder = game_here.string();
		return run_headless_in_process(options, status);
	}

	static inline std::filesystem::path root, game, game_here;
};

} // namespace

TEST_F(headless, the_same_seed_gives_the_same_digests_in_one_process_and_in_two)
{
	headless_options options;
	options.map = "fihi";
	options.ticks = 600;
	options.digest_every = 50;
	options.runs = 2;
	int status = -1;
	const std::string here = run_here(options, &status);
	ASSERT_EQ(status, 0);
	const size_t second = here.find("run 2\n");
	ASSERT_NE(second, std::string::npos);
	const std::string first_run = here.substr(std::string("run 1\n").size(), second - std::string("run 1\n").size());
	EXPECT_EQ(here.substr(second + std::string("run 2\n").size()), first_run);
	// The fixture map places no units: no team is alive at the first ranking,
	// so the game ends at once and is over after its 300-tick ending.
	EXPECT_EQ(std::count(first_run.begin(), first_run.end(), '\n'), 8) << first_run; // 6 digests, the game's end and the end
	EXPECT_NE(first_run.find("\ngame over at tick 0: nobody won by elimination\nend ticks=300 digest="), std::string::npos) << first_run;

	const std::string one = run_tool("--map 'fixture hills' --ticks 600 --digest-every 50", &status);
	EXPECT_EQ(status, 0);
	const std::string two = run_tool("--map fihi --ticks 600 --digest-every 50", &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(one, first_run);
	EXPECT_EQ(two, one);

	const std::string other_seed = run_tool("--map fihi --ticks 600 --digest-every 50 --seed 7", &status);
	EXPECT_NE(other_seed, one) << "the seed is part of the digest";
}

TEST_F(headless, the_demo_map_plays_3000_ticks)
{
	int status = -1;
	const std::string output = run_tool("--map 'demo skirmish' --ticks 3000 --digest-every 1000", &status);
	EXPECT_EQ(status, 0) << output;
	EXPECT_NE(output.find("tick 2000 "), std::string::npos) << output;
	EXPECT_NE(output.find("end ticks=3000 digest="), std::string::npos) << output;
	// The map's start, its ticks and its end assert nothing; the log names the system.
	EXPECT_EQ(assertion_lines(read_text(game / "vael_log.txt")), "");
	EXPECT_NE(read_text(game / "vael_log.txt").find("running under Linux"), std::string::npos);
}

TEST_F(headless, a_recording_fed_back_as_orders_gives_the_same_game)
{
	// Two stamped commands as a film holds them: a sync command at tick 12
	// and a null command at tick 40.
	const std::filesystem::path orders = root / "orders.txt", recorded = root / "recorded.txt", again = root / "again.txt";
	{
		std::ofstream file(orders);
		file << "# tick verb words\n"
		     << "12 raw 001401000000000c00000000c00001230000000c # sync\n"
		     << "\n"
		     << "40 raw 0008000000000028\n";
	}
	int status = -1;
	const std::string first =
		run_tool("--map fihi --ticks 100 --digest-every 10 --orders '" + orders.string() + "' --record '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << first;
	const std::string recording = read_text(recorded);
	EXPECT_NE(recording.find("12 raw 001401000000000c00000000c00001230000000c\n"), std::string::npos) << recording;
	EXPECT_NE(recording.find("40 raw 0008000000000028\n"), std::string::npos) << recording;

	const std::string second = run_tool("--map fihi --ticks 100 --digest-every 10 --orders '" + recorded.string() +
		"' --record '" + again.string() + "'", &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(second, first);
	EXPECT_EQ(read_text(again), recording);
}

TEST_F(headless, bad_input_ends_with_a_message)
{
	struct row
	{
		const char *what;
		const char *orders; // nullptr: no orders file
		const char *arguments;
		const char *message;
	};
	const row rows[] = {
		{"unknown verb", "5 dance\n", "--map fihi", "orders.txt:1: unknown verb 'dance' (known: raw, general, move"},
		{"ticks going back", "9 raw 0008000000000009\n3 raw 0008000000000003\n", "--map fihi", "orders.txt:2: tick 3 comes before"},
		{"not a tick", "soon raw 00\n", "--map fihi", "orders.txt:1: 'soon' is not a tick"},
		{"odd hexadecimal", "1 raw 0008000000000001f\n", "--map fihi", "orders.txt:1: a raw command has 8 to 4096 bytes"},
		{"header and size disagree", "1 raw 0009000000000001\n", "--map fihi", "orders.txt:1: the raw command's header does not describe it"},
		{"time and tick disagree", "2 raw 0008000000000001\n", "--map fihi", "orders.txt:1: the raw command's time is not the line's tick"},
		{"no such map", nullptr, "--map nowhere", "no map named 'nowhere'"},
		{"unknown option", nullptr, "--map fihi --fast", "unknown option '--fast'"},
		{"bad count", nullptr, "--map fihi --ticks many", "--ticks takes a count"},
		{"seed out of range", nullptr, "--map fihi --seed 4294967296", "--seed takes a number"},
		{"a line too long", "long", "--map fihi", "orders.txt:1: the line is longer than 16384 bytes"},
		{"a NUL in a line", "5 raw 00\0\n", "--map fihi", "orders.txt:1: a NUL byte in the line"},
		{"a long bad word", "quoted", "--map fihi", "orders.txt:1: unknown verb 'dddddddddd"},
		{"the record is the orders", "40 raw 0008000000000028\n", "--map fihi --record ORDERS", "orders.txt is the orders file"},
	};
	// Files that read as empty, block or never end.
	for (const char *path : {"/dev/zero", "/tmp"})
	{
		int status = -1;
		const std::string output = run_tool(std::string("--map fihi --orders ") + path, &status);
		EXPECT_EQ(status, 1) << output;
		EXPECT_NE(output.find(std::string(path) + ": not a regular file"), std::string::npos) << output;
	}
	const std::filesystem::path fifo = root / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	int fifo_status = -1;
	EXPECT_NE(run_tool("--map fihi --orders '" + fifo.string() + "'", &fifo_status).find("fifo: not a regular file"), std::string::npos);
	EXPECT_EQ(fifo_status, 1);
	const std::filesystem::path orders = root / "orders.txt";
	for (const row &r : rows)
	{
		std::string arguments = r.arguments;
		if (r.orders)
		{
			const std::string text = r.orders == std::string("long") ? std::string(20000, '1') + "\n"
				: r.orders == std::string("quoted")                  ? "5 " + std::string(10000, 'd') + "\n"
				: r.orders == std::string("5 raw 00")                ? std::string("5 raw 00\0 more\n", 15)
																	  : std::string(r.orders);
			std::ofstream(orders, std::ios::binary) << text;
			arguments += " --orders '" + orders.string() + "'";
			const size_t named = arguments.find("ORDERS");
			if (named != std::string::npos) arguments.replace(named, 6, "'" + orders.string() + "'");
		}
		int status = -1;
		const std::string output = run_tool(arguments, &status);
		EXPECT_EQ(status, 1) << r.what;
		EXPECT_NE(output.find(r.message), std::string::npos) << r.what << ": " << output;
		EXPECT_EQ(output.find("end ticks="), std::string::npos) << r.what;
		EXPECT_LT(output.size(), 2000u) << r.what << ": at most 80 bytes of a line are quoted";
	}
}

// The demo skirmish starts with its observer on the local team's marker
// (4.5, 32.5 cells: well behind its line, so that the first view shows the
// line); the camera's lines come between the digests and change none of them.
TEST_F(headless, the_camera_starts_on_the_demo_maps_observer_and_leaves_the_digests_alone)
{
	int status = -1;
	const std::string with_camera = run_tool("--map 'demo skirmish' --ticks 60 --digest-every 30 --camera 30", &status);
	ASSERT_EQ(status, 0) << with_camera;
	EXPECT_EQ(with_camera.rfind("camera 0 x=2304 y=16640 ", 0), 0u) << with_camera;
	EXPECT_NE(with_camera.find("\ncamera 60 "), std::string::npos) << with_camera;

	std::string digests_only;
	std::istringstream lines(with_camera);
	for (std::string line; std::getline(lines, line);)
	{
		if (line.rfind("camera ", 0) != 0) digests_only += line + "\n";
	}
	const std::string without = run_tool("--map 'demo skirmish' --ticks 60 --digest-every 30", &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(digests_only, without);

	run_tool("--map 'demo skirmish' --camera soon", &status);
	EXPECT_EQ(status, 1);
}

// Orders written as text drive the game: the local player's through the
// driver, the other player's as a peer's; the game they give is the same
// every time and comes back from its recording.
TEST_F(headless, text_orders_drive_the_demo_map_and_replay_from_their_recording)
{
	const std::filesystem::path orders = root / "text_orders.txt", recorded = root / "text_recorded.txt", again = root / "text_again.txt";
	{
		std::ofstream file(orders);
		file << "20 move 0 units=0,1 to=5120,6144 formation=3 run\n"
		     << "20 chat 1 text=good luck\n"
		     << "30 general 1 units=2 type=stop\n"
		     << "40 sync_formation 1 circle_unit_separation=1000\n";
	}
	int status = -1;
	const std::string plain = run_tool("--map 'demo skirmish' --ticks 100 --digest-every 50", &status);
	ASSERT_EQ(status, 0) << plain;
	const std::string ordered = run_tool("--map 'demo skirmish' --ticks 100 --digest-every 50 --orders '" + orders.string() +
		"' --record '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << ordered;
	EXPECT_NE(ordered, plain) << "the orders change the game";
	EXPECT_EQ(run_tool("--map 'demo skirmish' --ticks 100 --digest-every 50 --orders '" + orders.string() + "'", &status), ordered);

	// Each command carries its player (the move 00, the chat 01); the
	// formation broadcast of the first tick is the game's own and not recorded.
	const std::string recording = read_text(recorded);
	EXPECT_NE(recording.find(" raw 00200300"), std::string::npos) << recording;
	EXPECT_NE(recording.find(" raw 00140a01"), std::string::npos) << recording;
	EXPECT_EQ(recording.find(" raw 003010"), recording.find(" raw 00301001")) << "only player 1's formation definition: " << recording;
	const std::string replayed = run_tool("--map 'demo skirmish' --ticks 100 --digest-every 50 --orders '" + recorded.string() +
		"' --record '" + again.string() + "'", &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(replayed, ordered);
	EXPECT_EQ(read_text(again), recording);

	std::ofstream(orders) << "5 move 0 units=0 to=1\n";
	EXPECT_NE(run_tool("--map fihi --orders '" + orders.string() + "'", &status).find("orders.txt:1: move: bad to=1"), std::string::npos);
	EXPECT_EQ(status, 1);
}

// A damaged tag a map needs (here a local copy of the demo's tree whose
// sequence is not in its collection) stops the map start with the file, the
// tag and the reason, on the terminal and in the log.
TEST_F(headless, a_refused_map_start_names_the_file_the_tag_and_the_reason)
{
	const std::filesystem::path damaged = root / "damaged";
	std::filesystem::create_directories(damaged / "local" / "scenery");
	const std::filesystem::path source = VAEL_GAME_DIR;
	for (const char *data : {"tags", "plugins"})
		std::filesystem::copy(source / data, damaged / data, std::filesystem::copy_options::recursive);
	std::ofstream(root / "tree.json") << R"({"type": "local", "tags": [{"group": "scen", "subgroup": "tree", "name": "demo tree",
		"collection_reference": "scny", "object": "tree", "sequences": {"undamaged": 99}}]})";
	int status = -1;
	const std::string built = run_process(tool("tagtool") + " build '" + (root / "tree.json").string() + "' '" +
		(damaged / "local" / "scenery" / "demo tree").string() + "'", &status);
	ASSERT_EQ(status, 0) << built;

	const std::string output = run_process(tool("vael-headless") + " --game-folder '" + damaged.string() + "' --map 'demo skirmish'", &status);
	EXPECT_EQ(status, 1);
	const std::string refusal = "scenery definition 'tree' in local/scenery/demo tree was refused: its undamaged sequence #99 is not in its collection";
	EXPECT_NE(output.find("the map 'demo skirmish' could not be started: " + refusal), std::string::npos) << output;
	EXPECT_NE(read_text(damaged / "vael_log.txt").find(refusal), std::string::npos) << read_text(damaged / "vael_log.txt");
}

// --trace-random names every synchronised draw's file, line and function;
// scripts/trace-diff finds the first draw two traces disagree on by tick,
// file, function and value, so a draw whose line only moved is no difference.
TEST_F(headless, trace_diff_names_the_first_differing_draw_and_ignores_moved_lines)
{
	int status = -1;
	const std::string first = run_tool("--map 'demo skirmish' --ticks 30 --trace-random", &status);
	ASSERT_EQ(status, 0) << first;
	const std::string other_seed = run_tool("--map 'demo skirmish' --ticks 30 --trace-random --seed 7", &status);
	std::istringstream lines(first);
	std::string line, first_draw;
	while (std::getline(lines, line) && first_draw.empty())
		if (line.rfind("random ", 0) == 0) first_draw = line;
	ASSERT_FALSE(first_draw.empty()) << first;
	std::istringstream words(first_draw);
	std::string word, tick, site, function, value;
	words >> word >> tick >> site >> function >> value;
	EXPECT_NE(site.find(".cpp:"), std::string::npos) << first_draw;
	EXPECT_FALSE(function.empty()) << first_draw;
	EXPECT_FALSE(value.empty()) << "five words: " << first_draw;

	// The same trace with every line number moved is the same draws.
	std::string moved;
	std::istringstream all(first);
	while (std::getline(all, line))
	{
		const size_t colon = line.rfind(".cpp:");
		moved += line.rfind("random ", 0) == 0 && colon != std::string::npos ? line.insert(colon + 5, "1") + "\n" : line + "\n";
	}
	std::ofstream(root / "a.trace") << first;
	std::ofstream(root / "b.trace") << other_seed;
	std::ofstream(root / "moved.trace") << moved;
	const std::string script = std::string("'") + VAEL_SOURCE_DIR + "/scripts/trace-diff' '";
	const std::string same = run_process(script + (root / "a.trace").string() + "' '" + (root / "moved.trace").string() + "'", &status);
	EXPECT_EQ(status, 0) << same;
	const std::string differ = run_process(script + (root / "a.trace").string() + "' '" + (root / "b.trace").string() + "'", &status);
	EXPECT_EQ(status, 1) << differ;
	EXPECT_NE(differ.find("draw #1 differs"), std::string::npos) << differ;
	EXPECT_NE(differ.find(first_draw), std::string::npos) << "both call sites are shown: " << differ;
}

// --help prints every option with its default and example lines, exit 0.
TEST_F(headless, help_lists_the_options_their_defaults_and_examples)
{
	for (const char *option : {"--help", "-h"})
	{
		int status = -1;
		const std::string help = run_process(tool("vael-headless") + " " + option, &status);
		EXPECT_EQ(status, 0) << help;
		for (const char *text : {"--seed N", "default 3735928559", "default 3000", "default 18000", "--digest-every K", "--no-local-effects",
				 "skirmish walk.txt", "skirmish to the end.txt", "--record /tmp/battle.txt"})
			EXPECT_NE(help.find(text), std::string::npos) << text << " in " << help;
	}
}

// A recording names the game it was made of: replayed with another seed,
// map or players it is refused, naming the options to give; with them it
// plays the same game.
TEST_F(headless, a_recording_replays_only_the_game_it_was_made_of)
{
	const std::filesystem::path orders = root / "header_orders.txt", recorded = root / "header_recorded.txt";
	std::ofstream(orders) << "20 general 1 units=5 type=stop\n";
	int status = -1;
	const std::string first = run_tool("--map 'demo skirmish' --ticks 60 --seed 7 --player-name 'Ann \"A\"' --orders '" + orders.string() +
		"' --record '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << first;
	const std::string recording = read_text(recorded);
	EXPECT_EQ(recording.rfind("#! record map=\"demo skirmish\" seed=7 scoring=", 0), 0u) << recording;
	EXPECT_NE(recording.find(" players=\"Ann \\\"A\\\"\",\"Player 2\"\n"), std::string::npos) << recording;

	const std::string refused = run_tool("--map 'demo skirmish' --ticks 60 --orders '" + recorded.string() + "'", &status);
	EXPECT_EQ(status, 1) << refused;
	EXPECT_NE(refused.find("the orders file is the record of another game"), std::string::npos) << refused;
	EXPECT_NE(refused.find("seed: recorded 7 (give --seed 7)"), std::string::npos) << refused;
	EXPECT_NE(refused.find("players: recorded 'Ann \"A\"', 'Player 2'"), std::string::npos) << refused;
	EXPECT_EQ(refused.find("end ticks="), std::string::npos) << refused;
	EXPECT_NE(run_tool("--map fihi --seed 7 --player-name 'Ann \"A\"' --orders '" + recorded.string() + "'", &status).find("map: recorded 'demo skirmish'"),
		std::string::npos);

	const std::string replayed =
		run_tool("--map 'demo skirmish' --ticks 60 --seed 7 --player-name 'Ann \"A\"' --orders '" + recorded.string() + "'", &status);
	EXPECT_EQ(status, 0) << replayed;
	EXPECT_EQ(replayed, first);
}

// Faults found while playing: an order that cannot be given and a record that
// cannot be written exit 1 after the game; an order naming a unit that is
// not there is warned of and still given.
TEST_F(headless, run_time_faults_exit_1_and_missing_units_are_warned_of)
{
	const std::filesystem::path orders = root / "run_time_orders.txt";
	std::ofstream(orders) << "20 general 15 units=0 type=stop\n";
	int status = -1;
	std::string output = run_tool("--map 'demo skirmish' --ticks 40 --orders '" + orders.string() + "'", &status);
	EXPECT_EQ(status, 1) << output;
	EXPECT_NE(output.find("run_time_orders.txt:1: player 15 is not in the game"), std::string::npos) << output;
	EXPECT_NE(output.find("end ticks=40 "), std::string::npos) << output;

	output = run_tool("--map 'demo skirmish' --ticks 40 --record /dev/full", &status);
	EXPECT_EQ(status, 1) << output;
	EXPECT_NE(output.find("the record /dev/full could not be written"), std::string::npos) << output;

	// Unit 40 is none of the demo's ten; the order still changes the game as
	// the same command from a peer would.
	std::ofstream(orders) << "20 general 0 units=0,40 type=stop\n";
	output = run_tool("--map 'demo skirmish' --ticks 40 --orders '" + orders.string() + "'", &status);
	EXPECT_EQ(status, 0) << output;
	EXPECT_NE(output.find("run_time_orders.txt:1: warning: unit 40 is not in the game (the order goes out as written)"), std::string::npos)
		<< output;
	EXPECT_EQ(output.find("unit 0 "), std::string::npos) << output;
	EXPECT_NE(output.find("no end: the game had not ended when the tick limit (40) stopped it\n"), std::string::npos) << output;
}

// The player's timed input goes through the shell's input layer, the camera
// and the selection: the camera flies by its keys, the stop and retreat keys
// and a click on the landscape give commands, the click's move carries the
// formation a number key chose (which itself is the local player's and
// enters no digest), and the recording of the run, fed back as orders,
// gives the same digests.
TEST_F(headless, timed_input_moves_the_camera_and_replays_from_its_recording)
{
	const std::string source = VAEL_SOURCE_DIR;
	const std::string walk = "'" + source + "/data/demo/orders/skirmish walk.txt'";
	const std::string input = "'" + source + "/data/demo/input/skirmish camera and clicks.txt'";
	const std::filesystem::path recorded = root / "input_recorded.txt";
	const std::string common = "--map 'demo skirmish' --ticks 200 --digest-every 20 --camera 20 ";
	auto lines = [](const std::string &output, const char *prefix) {
		std::string kept;
		std::istringstream stream(output);
		for (std::string line; std::getline(stream, line);)
			if (line.rfind(prefix, 0) == 0 || line.rfind("end ", 0) == 0) kept += line + "\n";
		return kept;
	};
	int status = -1;
	const std::string ordered = run_tool(common + "--orders " + walk, &status);
	ASSERT_EQ(status, 0) << ordered;
	const std::string played = run_tool(common + "--orders " + walk + " --input " + input +
		" --render 160x120 --render-every 10 --record '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << played;
	EXPECT_NE(lines(played, "tick "), lines(ordered, "tick ")) << "select all, then stop and retreat";
	std::ifstream recording_file(recorded);
	const std::string recording((std::istreambuf_iterator<char>(recording_file)), std::istreambuf_iterator<char>());
	EXPECT_NE(recording.find("\n110 raw 001802"), std::string::npos) << "stop, 5 ticks after the key: " << recording;
	EXPECT_NE(recording.find("\n143 raw 002603000000008f00080002"), std::string::npos)
		<< "the click's move, in formation 2 (key 3): " << recording;
	EXPECT_NE(recording.find("\n145 raw 001802"), std::string::npos) << "retreat: " << recording;
	EXPECT_NE(lines(played, "camera "), lines(ordered, "camera ")) << "the camera keys move the camera";
	EXPECT_NE(played.find("camera 60 x=4"), std::string::npos) << "forward is east, from x=2304: " << played;

	const std::string replayed = run_tool(common + "--orders '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << replayed;
	EXPECT_EQ(lines(replayed, "tick "), lines(played, "tick "));
}

// The demo level opens with the camera's flight over the raiders' camp and
// back: once it is over, the whole company is in view, so Return selects all
// seven (swordsmen 100-103, archers 110-112) for a right click's move and
// Space's stop. Giving control back alone would leave the camera over the
// camp, where the player has nothing to select.
TEST_F(headless, after_the_demo_levels_opening_flight_the_company_is_in_view)
{
	const std::filesystem::path input = root / "level_opening_input.txt";
	const std::filesystem::path recorded = root / "level_opening_recorded.txt";
	std::ofstream(input) << "360 key return\n365 press right 80 60\n366 release right 80 60\n380 key space\n";
	int status = -1;
	const std::string output = run_tool("--map 'demo level' --ticks 400 --input '" + input.string() +
		"' --render 160x120 --render-every 5 --record '" + recorded.string() + "'", &status);
	ASSERT_EQ(status, 0) << output;
	std::ifstream recording_file(recorded);
	const std::string recording((std::istreambuf_iterator<char>(recording_file)), std::istreambuf_iterator<char>());
	// A command's raw bytes: size (2), verb (1), ..., the unit count (2) and the units' identifiers.
	const std::string all_seven = "000700670066006500640070006f006e";
	std::vector<std::string> verbs;
	std::istringstream lines(recording);
	for (std::string line; std::getline(lines, line);)
	{
		const size_t raw = line.find(" raw ");
		if (raw != std::string::npos && line.find(all_seven) != std::string::npos) verbs.push_back(line.substr(raw + 9, 2));
	}
	EXPECT_EQ(verbs, (std::vector<std::string>{"03", "02"})) << "the right click's move, then Space's stop: " << recording << output;
}

// Two-sided maps with the local player on either team: the first view opens
// over the player's own army, so Return (every unit on screen) selects all
// of it and none of the other side's.
TEST_F(headless, on_two_sided_maps_each_sides_first_view_opens_over_its_own_army)
{
	struct seen_units
	{
		int16_t local_team = NONE;
		int16_t army = 0; // the local team's units, grazing animals left out
		std::vector<int16_t> selected_teams; // the team of each selected unit
		bool looked = false;
	};
	const std::filesystem::path input = root / "first_view_input.txt";
	std::ofstream(input) << "5 key return\n";
	// The network game's default map, the training map, the field and the skirmish.
	for (const char *map : {"85gi", "00tm", "dfld", "dskm"})
	{
		for (const int16_t team : {int16_t(0), int16_t(1)})
		{
			headless_options options;
			options.map = map;
			options.ticks = 20;
			options.render_width = 160;
			options.render_height = 120;
			options.input_path = input.string();
			options.player_teams = {team, int16_t(1 - team)};
			seen_units seen;
			options.after_ticks_user = &seen;
			options.after_ticks = [](int32_t game_time, void *user) {
				seen_units *seen = static_cast<seen_units *>(user);
				if (game_time < 15 || seen->looked) return;
				seen->looked = true;
				seen->local_team = local_player_team_index;
				for (int16_t index = 0; index < get_monster_count(); ++index)
				{
					const monster_data *monster = try_get_monster_data(index);
					if (monster && monster->owner_team_index == local_player_team_index && !(monster->extra_flags & _monster_is_ambient_life_extra_flag))
						++seen->army;
				}
				for (int16_t index = 0; index < get_current_selection_count(); ++index)
				{
					const monster_data *monster = try_get_monster_data(get_current_selection_index(index));
					seen->selected_teams.push_back(monster ? int16_t(monster->owner_team_index) : int16_t(NONE));
				}
			};
			int status = -1;
			const std::string output = run_here(options, &status);
			ASSERT_EQ(status, 0) << map << output;
			ASSERT_TRUE(seen.looked) << map << " " << team;
			EXPECT_EQ(seen.local_team, team) << map;
			EXPECT_GT(seen.army, 0) << map << " " << team;
			EXPECT_EQ(seen.selected_teams, std::vector<int16_t>(size_t(seen.army), team)) << map << ": the local player on team " << team;
		}
	}
}

// The network game's default co-operative map places both sides' units, so
// a game there is fought, not over at its first ranking.
TEST_F(headless, the_cooperative_network_map_starts_with_both_sides_in_the_field)
{
	struct counted_units
	{
		int16_t units[2] = {};
		bool counted = false;
	};
	counted_units counted;
	headless_options options;
	options.map = "l1a ";
	options.ticks = 400;
	options.after_ticks_user = &counted;
	options.after_ticks = [](int32_t, void *user) {
		counted_units *counted = static_cast<counted_units *>(user);
		if (counted->counted) return;
		counted->counted = true;
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			if (monster && monster->owner_team_index >= 0 && monster->owner_team_index < 2) ++counted->units[monster->owner_team_index];
		}
	};
	int status = -1;
	const std::string output = run_here(options, &status);
	ASSERT_EQ(status, 0) << output;
	ASSERT_TRUE(counted.counted);
	EXPECT_EQ(counted.units[0], 2) << output;
	EXPECT_EQ(counted.units[1], 1) << output;
	EXPECT_EQ(output.find("game over at tick"), std::string::npos) << output;
	EXPECT_NE(output.find("end ticks=400 digest="), std::string::npos) << output;
}

TEST_F(headless, a_bad_input_file_ends_with_a_message)
{
	struct row
	{
		const char *what;
		const char *input;
		const char *arguments;
		const char *message;
	};
	const row rows[] = {
		{"unknown event", "5 dance\n", "--render 8x8", "input.txt:1: unknown event 'dance'"},
		{"unknown key", "1 key f13\n", "--render 8x8", "input.txt:1: no key named 'f13'"},
		{"no button", "1 press middle 3 4\n", "--render 8x8", "input.txt:1: the button is left or right"},
		{"bad point", "1 move 3\n", "--render 8x8", "input.txt:1: move takes X Y"},
		{"point out of range", "1 press left 3 40000\n", "--render 8x8", "input.txt:1: bad point 3 40000"},
		{"ticks going back", "9 key a\n3 key b\n", "--render 8x8", "input.txt:2: tick 3 comes after tick 9"},
		{"not a tick", "soon key a\n", "--render 8x8", "input.txt:1: a line is <tick> <event> <words>"},
		{"no frames", "1 key a\n", "", "--input needs --render"},
	};
	const std::filesystem::path input = root / "input.txt";
	for (const row &r : rows)
	{
		std::ofstream(input) << r.input;
		int status = -1;
		const std::string output = run_tool(std::string("--map fihi --ticks 5 ") + r.arguments + " --input '" + input.string() + "'", &status);
		EXPECT_EQ(status, 1) << r.what;
		EXPECT_NE(output.find(r.message), std::string::npos) << r.what << ": " << output;
		EXPECT_EQ(output.find("end ticks="), std::string::npos) << r.what;
	}
}
