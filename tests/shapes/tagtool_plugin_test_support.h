// For the shapes tests that load data the tag tool made: builds a plugin in
// the test's folder (a tag_files_fixture's) from a JSON source.
#pragma once

#include <gtest/gtest.h>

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
