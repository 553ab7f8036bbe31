// Checked formats from data, web addresses and form fields.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "text_format.h"

namespace {

// A refused format is copied to the output unexpanded, so the buffer holds readable text whether
// the call returns true or false.
TEST(text_format, a_format_is_used_only_when_it_takes_the_values_given)
{
	struct format_case
	{
		const char *format;
		std::vector<format_argument> arguments;
		const char *expected;
		bool used;
	};
	const std::vector<format_case> cases = {
		{"%d ms", {format_integer(45)}, "45 ms", true},
		{"%.1f s", {format_real(1.0)}, "1.0 s", true},
		{"%s of %hd", {format_text("a"), format_integer(3)}, "a of 3", true},
		{"%ld%%", {format_integer(50)}, "50%", true},
		{"%5.2f|%-3d|", {format_real(2.5), format_integer(7)}, " 2.50|7  |", true},
		{"100%", {}, "100%", false},                       // a conversion that is not one
		{"%d and %d", {format_integer(1)}, "%d and %d", false}, // missing
		{"%d", {format_integer(1), format_integer(2)}, "%d", false}, // extra
		{"%s", {format_integer(1)}, "%s", false},          // wrong kind
		{"%n", {format_integer(1)}, "%n", false},          // never a writing conversion
		{"%1000d", {format_integer(1)}, "%1000d", false},  // no huge widths
		{"plain", {}, "plain", true},
	};
	for (const format_case &c : cases)
	{
		char output[64];
		EXPECT_EQ(format_checked_string(output, sizeof(output), c.format, c.arguments.data(), int32_t(c.arguments.size())), c.used) << c.format;
		EXPECT_STREQ(output, c.expected) << c.format;
	}
	char small[4];
	// Four bytes hold three characters and the terminator, so the text is cut to fit.
	format_checked_string(small, sizeof(small), "%s", {format_text("longer")});
	EXPECT_STREQ(small, "lon");
}

TEST(text_format, only_plain_web_addresses_open)
{
	for (const char *address : {"https://example.invalid/page?x=1", "http://a"}) EXPECT_TRUE(web_address_is_openable(address)) << address;
	for (const char *address : {"javascript:alert(1)", "file:///etc/passwd", "https://", "https://a b", "https://a\tb", "ftp://x", "", "HTTP://x"})
		EXPECT_FALSE(web_address_is_openable(address)) << address;
	EXPECT_FALSE(web_address_is_openable(nullptr));
	char encoded[64];
	// The accented letter is two bytes in UTF-8, C3 and A9, and each is escaped by itself; a space
	// turns into a plus.
	url_encode_form_field(encoded, sizeof(encoded), "a b&c=d/é");
	EXPECT_STREQ(encoded, "a+b%26c%3Dd%2F%C3%A9");
	// Five bytes leave room for four characters. One escape takes three, and a second would need
	// six, so the output stops after the first.
	url_encode_form_field(encoded, 5, "&&&");
	EXPECT_STREQ(encoded, "%26"); // whole escapes only
}

TEST(text_format, the_opener_gets_the_address_as_its_one_argument)
{
	namespace fs = std::filesystem;
	// The process id keeps test runs going on at the same time out of each other's folder.
	const fs::path folder = fs::temp_directory_path() / ("vael_opener_" + std::to_string(getpid()));
	fs::create_directories(folder);
	const fs::path record = folder / "arguments", opener = folder / "fake-open";
	{
		// The inner block closes the stream before the script is run; a file still open for
		// writing may be refused as a program.
		std::ofstream script(opener);
		// The script prints each argument on its own line into a .part file and then renames it,
		// so the record appears only once it is complete and the wait below can't read half of it.
		script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".part'\nmv '" << record.string()
			   << ".part' '" << record.string() << "'\n";
	}
	fs::permissions(opener, fs::perms::owner_all);
	// A shell reading this address would stop at the semicolon and run touch, leaving a file named
	// pwned in the working directory, which is checked for below.
	const std::string address = "https://example.invalid/a?q=\"x\";touch${IFS}pwned";
	ASSERT_TRUE(open_web_address(address.c_str(), opener.c_str()));
	for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // waits on the file
	ASSERT_TRUE(fs::exists(record));
	std::ifstream in(record);
	std::string contents((std::istreambuf_iterator<char>(in)), {});
	EXPECT_EQ(contents, address + "\n"); // one argument, quotes and ';' kept
	EXPECT_FALSE(fs::exists("pwned"));
	// The opener still exists here, so the refusal comes from the address and not from a missing
	// program.
	EXPECT_FALSE(open_web_address("file:///etc/passwd", opener.c_str()));
	EXPECT_FALSE(open_web_address("javascript:alert(1)", opener.c_str()));
	fs::remove_all(folder);
}

} // namespace
