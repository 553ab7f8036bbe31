// Runs a test body in a child process inside a network namespace of its own:
// lo up, the route 255.255.255.255/32 on lo (so broadcasts come back), and
// every group allowed datagram ICMP sockets. The body answers "" for
// success or the failure's text; a machine that cannot make namespaces
// answers "skip: <why>".
#pragma once

#include <functional>
#include <string>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Changes the network namespace of the calling process itself, so it belongs in a forked child and
// not in the test process. An empty answer means ready; a failed step answers "skip: " with
// errno's text, which EXPECT_IN_NAMESPACE turns into a skipped test.
inline std::string prepare_network_namespace(const char *ping_groups)
{
	// A new namespace starts with lo down and no routes, which is why the steps below follow.
	// Without the privilege to create one, unshare fails and the test is skipped.
	if (unshare(CLONE_NEWNET) != 0) return std::string("skip: no network namespace here (unshare: ") + strerror(errno) + ")";
	const int control = socket(AF_INET, SOCK_DGRAM, 0);
	ifreq interface = {};
	strncpy(interface.ifr_name, "lo", IFNAMSIZ - 1);
	if (ioctl(control, SIOCGIFFLAGS, &interface) != 0) return std::string("skip: lo cannot be read: ") + strerror(errno);
	interface.ifr_flags = short(interface.ifr_flags | IFF_UP | IFF_RUNNING);
	if (ioctl(control, SIOCSIFFLAGS, &interface) != 0) return std::string("skip: lo cannot be brought up: ") + strerror(errno);
	rtentry route = {};
	sockaddr_in *destination = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
	destination->sin_family = AF_INET;
	destination->sin_addr.s_addr = htonl(INADDR_BROADCAST);
	sockaddr_in *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
	mask->sin_family = AF_INET;
	mask->sin_addr.s_addr = htonl(INADDR_BROADCAST);
	route.rt_flags = RTF_UP | RTF_HOST;
	char device[] = "lo";
	route.rt_dev = device;
	if (ioctl(control, SIOCADDRT, &route) != 0) return std::string("skip: no broadcast route on lo: ") + strerror(errno);
	close(control);
	// This setting is kept per network namespace, so it is written after unshare and leaves the
	// machine's own value alone.
	const int groups = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY);
	if (groups < 0 || write(groups, ping_groups, strlen(ping_groups)) < 0) return std::string("skip: ping_group_range cannot be set: ") + strerror(errno);
	close(groups);
	return "";
}

// The body's answer, or the reason the child gave none.
inline std::string run_in_network_namespace(const std::function<std::string()> &body, const char *ping_groups = "0 2147483647", int seconds = 30)
{
	int pipe_ends[2];
	if (pipe(pipe_ends) != 0) return "pipe failed";
	// Text still buffered in stdio would be copied into the child by fork and could then be
	// printed twice.
	fflush(nullptr);
	const pid_t child = fork();
	if (child == 0)
	{
		close(pipe_ends[0]);
		std::string answer = prepare_network_namespace(ping_groups);
		if (answer.empty()) answer = body();
		// Success is sent as "ok", because an empty answer could not be told from a child that
		// died before writing.
		if (answer.empty()) answer = "ok";
		ssize_t ignored = write(pipe_ends[1], answer.data(), answer.size());
		(void)ignored;
		// Leaves without running the exit handlers and stdio buffers copied from the test process.
		_exit(0);
	}
	// While the parent held its own write end open, read would never report the end of the answer.
	close(pipe_ends[1]);
	std::string answer;
	for (;;)
	{
		pollfd entry = {pipe_ends[0], POLLIN, 0};
		// The limit applies to each wait, not to the whole loop. The child writes just once, after
		// the body ends, so in effect it bounds the body's run: 150 gives 150000 ms.
		if (poll(&entry, 1, seconds * 1000) != 1)
		{
			kill(child, SIGKILL);
			answer = "the child gave no answer within " + std::to_string(seconds) + " s";
			break;
		}
		char bytes[512];
		const ssize_t count = read(pipe_ends[0], bytes, sizeof(bytes));
		if (count <= 0) break;
		answer.append(bytes, size_t(count));
	}
	close(pipe_ends[0]);
	int status = 0;
	// Collects the child on both paths, after a normal end and after the kill above, so no zombie
	// stays behind.
	waitpid(child, &status, 0);
	if (answer.empty()) answer = "the child ended without an answer (status " + std::to_string(status) + ")";
	return answer == "ok" ? "" : answer;
}

// GTEST_SKIP returns from the function it stands in, so use this directly in a test's body. The
// answer is stored first, so the expression runs once.
#define EXPECT_IN_NAMESPACE(answer)                                            \
	do                                                                         \
	{                                                                          \
		const std::string namespace_answer = (answer);                         \
		if (namespace_answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << namespace_answer; \
		EXPECT_EQ(namespace_answer, "");                                       \
	} while (0)

// Inside a body: a failed check returns its text.
#define CHECK_OR_RETURN(condition, text)                                     \
	do                                                                       \
	{                                                                        \
		if (!(condition)) return std::string(text) + " (" #condition ")";    \
	} while (0)
