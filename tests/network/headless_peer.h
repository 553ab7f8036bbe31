// One vael-headless process in a game folder of its own (a copy of the
// built game's tags and plugins), playing the demo skirmish; its lines read
// back with deadlines. Tests define VAEL_HEADLESS_PATH.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "child_lines.h"

inline const std::string ORDERS = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish to the end.txt";

// One vael-headless process in a game folder of its own; its lines read back.
class headless_peer
{
public:
	headless_peer(const std::filesystem::path &folder, const std::vector<std::string> &extra)
	{
		std::filesystem::create_directories(folder);
		for (const char *part : {"tags", "plugins"})
			std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / part, folder / part, std::filesystem::copy_options::recursive);
		std::vector<std::string> words = {VAEL_HEADLESS_PATH, "--game-folder", folder.string(), "--map", "demo skirmish", "--orders", ORDERS};
		words.insert(words.end(), extra.begin(), extra.end());
		pid_ = child_lines_start(output_, VAEL_HEADLESS_PATH, words);
	}
	~headless_peer()
	{
		if (pid_ > 0 && !exited_)
		{
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (output_.descriptor >= 0) close(output_.descriptor);
	}

	// The next line starting with `prefix` ("" after `seconds`).
	std::string expect(const std::string &prefix, double seconds = 60.0) { return output_.expect(prefix, seconds); }
	// Reads to the end; the exit status (-1 when killed or past `seconds`).
	int finish(double seconds = 90.0)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < deadline)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if (!output_.read_some(int(left))) break;
		}
		int status = 0;
		if (waitpid(pid_, &status, 0) != pid_) return -1;
		exited_ = true;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	void kill_now(int signal_number)
	{
		kill(pid_, signal_number);
		if (signal_number == SIGKILL)
		{
			waitpid(pid_, nullptr, 0);
			exited_ = true;
		}
	}
	// The digest lines, in order.
	std::vector<std::string> digests(void) const
	{
		std::vector<std::string> found;
		for (const std::string &line : output_.lines)
			if (line.rfind("tick ", 0) == 0 || line.rfind("end ", 0) == 0) found.push_back(line);
		return found;
	}
	const std::vector<std::string> &lines() const { return output_.lines; }

private:
	pid_t pid_ = -1;
	child_lines output_;
	bool exited_ = false;
};

