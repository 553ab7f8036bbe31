// vael-headless: plays a map without a window (headless_runner.h).
#include <cstdio>
#include <string>

#include "headless_runner.h"

int main(int argument_count, char **arguments)
{
	headless_options options;
	std::string error;
	if (!parse_headless_options(argument_count, arguments, &options, &error))
	{
		fprintf(stderr, "vael-headless: %s\n%s", error.c_str(), headless_usage());
		return 1;
	}
	// Help is looked at only once parsing has succeeded; a failed parse has already printed its
	// error and the usage to stderr and returned 1.
	if (options.help)
	{
		fputs(headless_help(), stdout);
		return 0;
	}
	return run_headless(options, stdout, stderr);
}
