// Writes seeds for the cutscene fuzzers: the name "l1pr" before an archive
// of two movies as the tag tool writes it, and a help text naming the
// player's three options among others.
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "cutscene_archive.h"

int main(int argument_count, char **arguments)
{
	if (argument_count < 3) return 1;
	std::vector<uint8_t> archive;
	std::string error;
	if (!cutscene_archive_write({{"prol", {1, 2, 3}}, {"l1pr", std::vector<uint8_t>(300, 7)}}, &archive, error)) return 1;
	std::vector<uint8_t> input = {'l', '1', 'p', 'r'};
	input.insert(input.end(), archive.begin(), archive.end());
	if (!fuzz_write_seed(arguments[1], input)) return 1;
	const std::string help = "usage: ffplay [options] input_file\n-fs                 force full screen\n"
							 "-autoexit           exit at the end\n-exitonkeydown      exit on key down\n"
							 "-exitonmousedown    exit on mouse down\n";
	return fuzz_write_seed(arguments[2], std::vector<uint8_t>(help.begin(), help.end())) ? 0 : 1;
}
