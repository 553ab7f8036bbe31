// A net_peer child: its own folder, commands on its standard input, its
// lines read back with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_lines.h"

class peer_process
{
public:
	explicit peer_process(const std::filesystem::path &folder) : folder_(folder)
	{
		std::filesystem::create_directories(folder);
		int to_child[2], from_child[2];
		// Close-on-exec, so that no later child keeps another one's input open.
		if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
		fflush(nullptr);
		pid_ = fork();
		if (pid_ == 0)
		{
			dup2(to_child[0], STDIN_FILENO);
			dup2(from_child[1], STDOUT_FILENO);
			close(to_child[1]);
			close(from_child[0]);
			if (chdir(folder.c_str()) != 0) _exit(126);
			execl(NET_PEER_PATH, "net_peer", static_cast<char *>(nullptr));
			_exit(127);
		}
		close(to_child[0]);
		close(from_child[1]);
		input_ = to_child[1];
		output_.descriptor = from_child[0];
		signal(SIGPIPE, SIG_IGN);
	}
	~peer_process()
	{
		if (pid_ > 0)
		{
			if (input_ >= 0) close(input_);
			// Closing its input makes it leave; a stuck one is killed.
			for (int waited = 0; waited < 500; ++waited)
			{
				if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
				pollfd none = {-1, 0, 0};
				poll(&none, 0, 10);
				if (waited == 499)
				{
					kill(pid_, SIGKILL);
					waitpid(pid_, nullptr, 0);
				}
			}
		}
		if (output_.descriptor >= 0) close(output_.descriptor);
	}

	void send(const std::string &line)
	{
		const std::string text = line + "\n";
		ssize_t ignored = write(input_, text.data(), text.size());
		(void)ignored;
	}

	// The first line from now on (or already read and not yet taken) that
	// starts with `prefix`; "" after `seconds`.
	std::string expect(const std::string &prefix, double seconds = 10.0) { return output_.expect(prefix, seconds); }

	bool saw(const std::string &line) const
	{
		for (const std::string &seen : output_.lines)
			if (seen == line) return true;
		return false;
	}
	const std::vector<std::string> &lines() const { return output_.lines; }
	std::string log(void) const
	{
		std::ifstream stream(folder_ / "vael_log.txt");
		return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
	}

private:
	std::filesystem::path folder_;
	pid_t pid_ = -1;
	int input_ = -1;
	child_lines output_;
};
