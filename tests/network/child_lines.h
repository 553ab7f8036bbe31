// The lines a child process writes on a pipe, read with deadlines: what the
// network tests' child processes (net_peer, vael-headless, this test program
// again in another role) share.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

extern char **environ;

struct child_lines
{
	int descriptor = -1;
	std::string partial;
	std::vector<std::string> lines;
	size_t taken = 0;

	// Reads what arrives within `milliseconds`; false when nothing did.
	bool read_some(int milliseconds)
	{
		pollfd entry = {descriptor, POLLIN, 0};
		if (poll(&entry, 1, milliseconds) != 1) return false;
		char bytes[4096];
		const ssize_t count = read(descriptor, bytes, sizeof(bytes));
		if (count <= 0) return false;
		partial.append(bytes, size_t(count));
		for (size_t end; (end = partial.find('\n')) != std::string::npos;)
		{
			lines.push_back(partial.substr(0, end));
			partial.erase(0, end + 1);
		}
		return true;
	}

	// The first line not yet taken that starts with `prefix`; "" after `seconds`.
	std::string expect(const std::string &prefix, double seconds)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		for (;;)
		{
			for (size_t index = taken; index < lines.size(); ++index)
			{
				if (lines[index].rfind(prefix, 0) == 0)
				{
					taken = index + 1;
					return lines[index];
				}
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if (left <= 0 || !read_some(int(left))) return "";
		}
	}
};

// Starts the program at `path` with `arguments` (its argv[0] first) and this
// process's environment plus `environment` (each pair replacing a variable of
// that name), its standard output on `output`. Everything the child needs is
// built before the fork: a threaded parent's child may not allocate. The
// child's id, -1 when it could not start.
inline pid_t child_lines_start(child_lines &output, const std::string &path, std::vector<std::string> arguments, const std::vector<std::pair<std::string, std::string>> &environment = {})
{
	std::vector<char *> argv;
	for (std::string &word : arguments) argv.push_back(word.data());
	argv.push_back(nullptr);
	std::vector<std::string> added;
	for (const auto &[name, value] : environment) added.push_back(name + "=" + value);
	std::vector<char *> envp;
	for (char **entry = environ; *entry; ++entry)
	{
		bool replaced = false;
		for (const auto &[name, value] : environment)
			replaced = replaced || (strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=');
		if (!replaced) envp.push_back(*entry);
	}
	for (std::string &entry : added) envp.push_back(entry.data());
	envp.push_back(nullptr);
	int from_child[2];
	if (pipe2(from_child, O_CLOEXEC) != 0) return -1;
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0)
	{
		dup2(from_child[1], STDOUT_FILENO);
		execve(path.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	close(from_child[1]);
	if (pid < 0)
	{
		close(from_child[0]);
		return -1;
	}
	output.descriptor = from_child[0];
	return pid;
}
