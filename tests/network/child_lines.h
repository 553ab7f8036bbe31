// The lines a child process writes on a pipe, read with deadlines: what the
// network tests' child processes (net_peer, vael-headless) share.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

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
