// Fuzzes the tag-file readers: the input is written to a file and read as a
// monolithic file (header, entry points, tag headers) and as a local tag
// file; its first bytes are also walked by the name rule in each language.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "text_characters.h"

namespace {

struct fuzzer_global_data
{
	std::string folder;
	file_reference reference;
};

fuzzer_global_data fuzzer_globals;

void clean_up(void)
{
	std::string path = fuzzer_globals.folder + "/fuzzed tag file";
	unlink(path.c_str());
	rmdir(fuzzer_globals.folder.c_str());
}

bool set_up(void)
{
	char pattern[] = "/tmp/tag_file_fuzzer_XXXXXX";
	if (!mkdtemp(pattern)) return false;
	fuzzer_globals.folder = pattern;
	atexit(clean_up);
	file_reference_create(&fuzzer_globals.reference, _file_reference_absolute);
	file_reference_add_directory(&fuzzer_globals.reference, fuzzer_globals.folder.c_str());
	file_reference_set_name(&fuzzer_globals.reference, "fuzzed tag file");
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready) return 0;

	// The name rule over the input's first bytes, in every language.
	char name[MAXIMUM_FILENAME_LENGTH + 1];
	size_t name_length = size < MAXIMUM_FILENAME_LENGTH ? size : MAXIMUM_FILENAME_LENGTH;
	for (int16_t language = 0; language < NUMBER_OF_LANGUAGES; ++language)
	{
		memcpy(name, data, name_length);
		name[name_length] = 0;
		text_characters_set_language(language);
		fix_tag_file_name(name);
	}
	text_characters_set_language(_language_roman);

	std::string path = fuzzer_globals.folder + "/fuzzed tag file";
	FILE *stream = fopen(path.c_str(), "wb");
	if (!stream) return 0;
	fwrite(data, 1, size, stream);
	fclose(stream);

	file_reference *reference = &fuzzer_globals.reference;
	tag_file_header header;
	if (open_monolithic_file(reference, &header))
	{
		std::vector<tag_file_entry_point> entry_points(size_t(header.entry_point_count));
		read_monolithic_file_entry_points(reference, &header, entry_points.data());
		std::vector<tag_header> headers(size_t(header.tag_count));
		read_monolithic_file_tag_headers(reference, &header, headers.data());
	}

	if (size >= TAG_HEADER_SIZE)
	{
		tag_header local;
		read_local_tag_file_header(reference, load_be32(data + 36), &local);
	}
	reset_error_state();
	return 0;
}
