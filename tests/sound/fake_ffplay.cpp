// A stand-in for "ffplay", put first on PATH by the cutscene tests.
//
// Each run appends one line to $FAKE_FFPLAY_LOG: its arguments, each
// followed by a "|", then " fds:" and the descriptors it has open. With
// "-h" it writes the file $FAKE_FFPLAY_HELP to its output, or floods it
// without end ($FAKE_FFPLAY_HELP_MODE "flood"), or says nothing and waits
// ("silent"). Otherwise it sleeps $FAKE_FFPLAY_DELAY_MS and exits with
// $FAKE_FFPLAY_STATUS ("signal": it kills itself with SIGTERM).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *setting(const char *name, const char *otherwise)
{
	const char *value = getenv(name);
	return value ? value : otherwise;
}

std::string open_descriptors(void)
{
	std::vector<int> descriptors;
	DIR *folder = opendir("/proc/self/fd");
	if (!folder) return "?";
	const int own = dirfd(folder);
	while (const dirent *entry = readdir(folder))
	{
		if (entry->d_name[0] == '.') continue;
		const int descriptor = atoi(entry->d_name);
		if (descriptor != own) descriptors.push_back(descriptor);
	}
	closedir(folder);
	std::string text;
	for (int descriptor : descriptors) text += " " + std::to_string(descriptor);
	return text;
}

} // namespace

int main(int argument_count, char **arguments)
{
	std::string line;
	for (int i = 1; i < argument_count; ++i) line += std::string(arguments[i]) + "|";
	line += " fds:" + open_descriptors() + "\n";
	if (FILE *log = fopen(setting("FAKE_FFPLAY_LOG", "/dev/null"), "a"))
	{
		fputs(line.c_str(), log);
		fclose(log);
	}

	if (argument_count == 2 && strcmp(arguments[1], "-h") == 0)
	{
		const std::string mode = setting("FAKE_FFPLAY_HELP_MODE", "file");
		if (mode == "flood")
		{
			for (;;) fputs("an endless help text without a single option in it\n", stdout);
		}
		if (mode == "silent")
		{
			for (;;) pause();
		}
		if (FILE *help = fopen(setting("FAKE_FFPLAY_HELP", "/dev/null"), "rb"))
		{
			char buffer[4096];
			for (size_t count; (count = fread(buffer, 1, sizeof(buffer), help)) > 0;) fwrite(buffer, 1, count, stdout);
			fclose(help);
		}
		return 0;
	}

	usleep(useconds_t(atoi(setting("FAKE_FFPLAY_DELAY_MS", "0"))) * 1000);
	const std::string status = setting("FAKE_FFPLAY_STATUS", "0");
	if (status == "signal") kill(getpid(), SIGTERM);
	return atoi(status.c_str());
}
