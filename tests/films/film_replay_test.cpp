// Films and saved games through vael-headless, each run its own process on
// one copy of the game folder: a recorded battle's film replays to the
// recording's digests, a restored saved game played on gives the
// uninterrupted run's digests, a crash leaves a complete crash film that
// replays alike, and the games that are never recorded leave no film.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../headless/headless_test_support.h"

namespace
{

namespace fs = std::filesystem;

const char BATTLE_ORDERS[] = VAEL_SOURCE_DIR "/data/demo/orders/skirmish battle.txt";
constexpr int BATTLE_TICKS = 600;

// The battle is recorded once for the suite, and its output, exit status and folder are static so
// that the tests share them. The tests also share the files in that folder, so each must allow for
// what the others leave there.
class film_replay_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		make_copy_of_game_folder("film_replay", &game);
		// The uninterrupted battle, recorded: every other run compares with it.
		int status = -1;
		recorded_output = headless("--map 'demo skirmish' --orders '" + std::string(BATTLE_ORDERS) + "' --ticks " +
			std::to_string(BATTLE_TICKS) + " --digest-every 10 --record-film '" + (game / "battle.film").string() + "'", &status);
		recorded_status = status;
	}
	static void TearDownTestSuite() { remove_copy_of_game_folder(game); }

	void SetUp() override
	{
		// The suite's setup only stores its outcome; checking it here makes each test fail with
		// the recording's own output when that run went wrong.
		ASSERT_EQ(recorded_status, 0) << recorded_output;
		ASSERT_TRUE(fs::exists(game / "battle.film"));
	}

	// Callers quote their own paths and names, which may hold spaces, as "at 300.save" does.
	static std::string headless(const std::string &arguments, int *status)
	{
		return run_process(std::string(VAEL_BINARY_DIR) + "/tools/vael-headless --game-folder '" + game.string() + "' " + arguments, status);
	}
	// Gets no game folder, so callers pass full paths.
	static std::string tagtool(const std::string &arguments, int *status)
	{
		return run_process(std::string(VAEL_BINARY_DIR) + "/tools/tagtool " + arguments, status);
	}

	// The digest of every tick line, by tick.
	static std::map<int, std::string> digests(const std::string &output)
	{
		std::map<int, std::string> found;
		std::istringstream lines(output);
		for (std::string line; std::getline(lines, line);)
		{
			std::istringstream words(line);
			std::string word, digest;
			int tick = -1;
			// A line counts if it reads as "tick", a whole number and one more word: "tick 300
			// ab12" gives found[300] = "ab12". Other lines are skipped, and a tick printed twice
			// keeps its last digest.
			if (words >> word >> tick >> digest && word == "tick") found[tick] = digest;
		}
		return found;
	}

	// Every tick of `run` from `from` on has the recording's digest, and
	// the run reaches `through`.
	static void expect_recorded_digests(const std::string &run, int from, int through)
	{
		const std::map<int, std::string> recorded = digests(recorded_output), replayed = digests(run);
		int compared = 0;
		for (const auto &[tick, digest] : replayed)
		{
			if (tick < from || !recorded.count(tick)) continue;
			// The map runs in tick order, so this stops at the earliest difference. It returns
			// from this helper only; the calling test goes on.
			ASSERT_EQ(digest, recorded.at(tick)) << "first differs at tick " << tick << "\n" << run;
			++compared;
		}
		// Must come before the next check, because rbegin() of an empty map may not be
		// dereferenced.
		ASSERT_FALSE(replayed.empty()) << run;
		EXPECT_GE(replayed.rbegin()->first, through) << run;
		// Digests come every 10 ticks, so a run from 0 through 600 must share at least 60 of them
		// with the recording. Without this, outputs with few or no ticks in common would pass.
		EXPECT_GE(compared, (through - from) / 10) << run;
	}

	// Every log of the game folder (a crash renames the log a crash log).
	static std::string log_text(void)
	{
		std::stringstream text;
		for (const fs::directory_entry &entry : fs::directory_iterator(game))
		{
			// Searching backwards from position 0 can only match at the start, so this keeps names
			// beginning with "vael_". The folder's order is unspecified, so callers should look
			// for single phrases and not for a sequence.
			if (entry.path().filename().string().rfind("vael_", 0) != 0) continue;
			std::ifstream in(entry.path());
			text << in.rdbuf();
		}
		return text.str();
	}

	static inline fs::path game;
	static inline std::string recorded_output;
	// Starts at -1 so that a recording that never ran is not taken for a success.
	static inline int recorded_status = -1;
};

TEST_F(film_replay_test, a_recorded_battle_replays_to_its_digests_and_the_tag_tool_reads_its_commands)
{
	int status = -1;
	// No map or orders are given: the game and its commands must come from the film alone.
	const std::string replay = headless("--film '" + (game / "battle.film").string() + "' --digest-every 10", &status);
	ASSERT_EQ(status, 0) << replay;
	expect_recorded_digests(replay, 0, BATTLE_TICKS);

	const std::string printed = tagtool("film '" + (game / "battle.film").string() + "'", &status);
	ASSERT_EQ(status, 0) << printed;
	EXPECT_NE(printed.find("\tfinished"), std::string::npos) << printed;
	EXPECT_NE(printed.find("ending=" + std::to_string(BATTLE_TICKS)), std::string::npos) << printed;
	// The host's null commands never reach a film.
	EXPECT_EQ(printed.find("verb\t0\t"), std::string::npos) << printed;
	// A film compared with itself must still print something and exit with 0.
	EXPECT_EQ(tagtool("film --diff '" + (game / "battle.film").string() + "' '" + (game / "battle.film").string() + "'", &status).empty(), false);
	EXPECT_EQ(status, 0);
}

TEST_F(film_replay_test, a_restored_saved_game_played_on_gives_the_uninterrupted_runs_digests)
{
	const fs::path saved = game / "at 300.save";
	int status = -1;
	const std::string saving = headless("--map 'demo skirmish' --orders '" + std::string(BATTLE_ORDERS) + "' --ticks " +
		std::to_string(BATTLE_TICKS) + " --digest-every 10 --save-at 300 '" + saved.string() + "'", &status);
	ASSERT_EQ(status, 0) << saving;
	// Saving changes nothing of the game.
	expect_recorded_digests(saving, 0, BATTLE_TICKS);
	ASSERT_TRUE(fs::exists(saved));
	const std::string printed = tagtool("film '" + saved.string() + "'", &status);
	ASSERT_EQ(status, 0) << printed;
	EXPECT_NE(printed.find("snapshot\t160x120"), std::string::npos) << printed;

	// The orders are given again because the run goes on past the saved tick 300 up to 600.
	const std::string restored = headless("--film '" + saved.string() + "' --orders '" + std::string(BATTLE_ORDERS) + "' --ticks " +
		std::to_string(BATTLE_TICKS) + " --digest-every 10", &status);
	ASSERT_EQ(status, 0) << restored;
	// Comparing from 0 asks for at least 60 shared digests, so the restored run must also print
	// the ticks before 300; those from 300 on would give only about 31.
	expect_recorded_digests(restored, 0, BATTLE_TICKS);
}

TEST_F(film_replay_test, a_save_that_fails_at_any_size_leaves_the_old_saved_game_as_it_was)
{
	// The tool is handed "twice" directly in the game folder, but the file compared is the one
	// under "saved games".
	const fs::path saved = game / "saved games" / "twice";
	const auto save_at = [](int tick, const std::string &limit) {
		int status = -1;
		// A file-size limit makes the writes past it fail, as a full disk would.
		const std::string output = run_process("sh -c \"trap '' XFSZ; " + limit + "exec '" + std::string(VAEL_BINARY_DIR) +
			"/tools/vael-headless' --game-folder '" + game.string() + "' --map 'demo skirmish' --orders '" + BATTLE_ORDERS +
			"' --ticks " + std::to_string(tick + 1) + " --save-at " + std::to_string(tick) + " '" + (game / "twice").string() + "'\"", &status);
		EXPECT_EQ(status, 0) << output;
		return output;
	};
	const auto bytes_of = [](const fs::path &path) {
		std::ifstream in(path, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	};
	save_at(200, "");
	const std::string first = bytes_of(saved);
	// Tag header, film header, save header and 32-bit picture add up to 82072 bytes, and the
	// blocks come on top. This also catches a missing file, which reads as empty.
	ASSERT_GT(first.size(), size_t(64 + 2600 + 2608 + 76800));
	// Limits in 512-byte blocks: inside the picture, short of the end.
	for (const char *blocks : {"60", "160"})
	{
		// 60 blocks are 30720 bytes, well inside the picture; 160 are 81920, just 152 short of its
		// end at 82072.
		const std::string output = save_at(250, std::string("ulimit -f ") + blocks + "; ");
		EXPECT_NE(output.find("could not be saved"), std::string::npos) << blocks << "\n" << output;
		EXPECT_EQ(bytes_of(saved), first) << "a failed save changed the old one at a limit of " << blocks << " blocks";
	}
	// Saving again replaces it: same subgroup tag, new contents.
	save_at(250, "");
	const std::string second = bytes_of(saved);
	// Keeps the substr calls below in range; the subgroup tag is the 4 bytes at 40 of the 64-byte
	// tag header.
	ASSERT_GT(second.size(), size_t(64));
	EXPECT_NE(second, first);
	EXPECT_EQ(second.substr(40, 4), first.substr(40, 4)) << "the subgroup tag changed";
}

TEST_F(film_replay_test, a_crash_leaves_a_complete_crash_film_that_replays_to_the_same_digests)
{
	const fs::path films = game / "recordings";
	int status = -1;
	const std::string crashed = headless("--map 'demo skirmish' --orders '" + std::string(BATTLE_ORDERS) + "' --ticks " +
		std::to_string(BATTLE_TICKS) + " --digest-every 10 --crash-at 300", &status);
	EXPECT_NE(status, 0) << crashed;
	const std::string log = log_text();
	EXPECT_NE(log.find("Recording Buffers Flushed"), std::string::npos) << log;
	EXPECT_NE(log.find("Saved Recording To 'Crash- "), std::string::npos) << log;
	fs::path crash_film;
	// The rest of the crash film's name is not known here, so it is found by its prefix.
	for (const fs::directory_entry &entry : fs::directory_iterator(films))
		if (entry.path().filename().string().rfind("Crash- ", 0) == 0) crash_film = entry.path();
	ASSERT_FALSE(crash_film.empty()) << log;

	const std::string printed = tagtool("film '" + crash_film.string() + "'", &status);
	ASSERT_EQ(status, 0) << printed;
	EXPECT_NE(printed.find("\tfinished"), std::string::npos) << printed;
	const std::string replay = headless("--film '" + crash_film.string() + "' --digest-every 10", &status);
	ASSERT_EQ(status, 0) << replay;
	// The crash came at tick 300, so at least 30 digests must match.
	expect_recorded_digests(replay, 0, 300);
	// Leaves no crash film behind in the folder the suite shares.
	fs::remove(crash_film);
}

TEST_F(film_replay_test, a_damaged_film_is_refused_with_its_reason_and_never_played)
{
	std::ifstream in(game / "battle.film", std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(bytes.size(), size_t(64 + 2600 + 8));
	bytes.push_back(0); // a byte after the last block
	const fs::path damaged = game / "damaged.film";
	// The temporary stream closes at the end of this statement, so the file is complete before the
	// tool opens it.
	std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
	int status = -1;
	const std::string refused = headless("--film '" + damaged.string() + "'", &status);
	EXPECT_EQ(status, 1) << refused;
	EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
	EXPECT_EQ(refused.find("tick "), std::string::npos) << refused;
	const std::string printed = tagtool("film '" + damaged.string() + "'", &status);
	EXPECT_EQ(status, 1) << printed;
}

// A plain TEST, so the fixture's recording is not needed. The shared folder would not do: the
// check that no "recordings" folder exists needs one where no other game ran.
TEST(film_recording, demo_games_are_never_recorded)
{
	// A folder of its own: no last film of another run is there.
	fs::path folder;
	make_copy_of_game_folder("film_demo", &folder);
	// A failed ASSERT inside the helper returns only from the helper, so the test has to stop
	// itself here.
	ASSERT_FALSE(HasFatalFailure());
	const fs::path film = folder / "demo.film";
	int status = -1;
	const std::string output = run_process(std::string(VAEL_BINARY_DIR) + "/tools/vael-headless --game-folder '" + folder.string() +
		"' --map 'demo skirmish' --game-type demo --ticks 30 --record-film '" + film.string() + "'", &status);
	EXPECT_EQ(status, 1) << output;
	EXPECT_NE(output.find("no film was recorded"), std::string::npos) << output;
	EXPECT_FALSE(fs::exists(film));
	EXPECT_FALSE(fs::exists(folder / "recordings"));
	remove_copy_of_game_folder(folder);
}

} // namespace
