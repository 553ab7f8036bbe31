// For the tests that load data the tag tool made: builds a plugin in the
// test's folder (a tag_files_fixture's) from a JSON source; and the fixture
// of the tests of the tool's kinds.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../foundation/core_test_support.h"

// Builds plugins/<name> from the JSON `source` (kept as <name>.json); a
// failure carries the tool's messages.
inline testing::AssertionResult build_plugin_with_tagtool(const std::string &source, const std::string &name)
{
	write_file(name + ".json", source);
	std::filesystem::create_directories("plugins");
	const std::string command = std::string("'") + VAEL_TAGTOOL + "' build '" + name + ".json' 'plugins/" + name + "' > tool.log 2>&1";
	if (std::system(command.c_str()) == 0) return testing::AssertionSuccess();
	return testing::AssertionFailure() << read_file("tool.log");
}

// For the tests of the tag tool's kinds: the tool run in the test's folder,
// and the one tag a plugin source builds.
class tagtool_kinds_test : public logged_test
{
protected:
	// The tool with `arguments`; its exit status, its error output in `errors`.
	int run(const std::string &arguments, std::string *errors = nullptr)
	{
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' " + arguments + " > out.txt 2> err.txt";
		const int status = std::system(command.c_str());
		if (errors) *errors = read_file("err.txt");
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// The data of the one tag (subgroup 'test' of `group`) a plugin source of
	// `tag_json` builds; "" when the tool refuses it. Without `errors` the
	// source must build.
	std::string build_one(const std::string &tag_json, const std::string &group, std::string *errors = nullptr)
	{
		write_file("one.json", "{\"type\": \"plugin\", \"tags\": [" + tag_json + "]}");
		std::string messages;
		const int status = run("build one.json one", &messages);
		if (errors) *errors = messages;
		else EXPECT_EQ(status, 0) << messages;
		if (status != 0) return std::string();
		EXPECT_EQ(run("extract one " + group + " test one.bin", &messages), 0) << messages;
		return read_file("one.bin");
	}

	static const uint8_t *bytes_of(const std::string &data) { return reinterpret_cast<const uint8_t *>(data.data()); }

	// The big-endian value of `width` bytes at `offset`.
	static uint32_t be(const std::string &data, size_t offset, int width)
	{
		uint32_t value = 0;
		for (int i = 0; i < width; ++i) value = (value << 8) | uint8_t(data.at(offset + size_t(i)));
		return value;
	}
};
