/*
 * Checks the tab-separated key=value strings that describe a network game, from single tokens up
 * to complete configurations, and the parsing of host and port text. The first tests write, read
 * and replace tokens in plain buffers, with attention to capacity and to values that could pass
 * for extra tokens. The later ones feed such strings to the TCP module and the protocol layer,
 * then read the configuration back. Through most of them runs one demand: bad input gives an error
 * and leaves the caller's string or pointer as it was.
 */
#include "network_test_support.h"

#include <cstring>
#include <vector>

#include "config_strings.h"
#include "ip_address.h"

namespace
{

// The tokens stand in the order in which the module writes them, so this text serves both as input
// and as the expected output.
const std::string ALL_KEYS = "type=1231971700\tversion=256\tgameID=1986094444\tgameName=Alpha\tmode=2\tIPaddr=10.0.0.1\tIPport=4000";

TEST(config_strings, put_token_replaces_appends_and_refuses_whole)
{
	char string[64] = "";
	const int32_t seven = 7, minus = -12;
	EXPECT_TRUE(put_token(string, sizeof(string), "a", _token_decimal, &seven, 4));
	EXPECT_STREQ(string, "a=7");
	EXPECT_TRUE(put_token(string, sizeof(string), "name", _token_string, "Bo", 0));
	EXPECT_TRUE(put_token(string, sizeof(string), "b", _token_decimal, &minus, 4));
	EXPECT_STREQ(string, "a=7\tname=Bo\tb=-12");
	// Replaced in place: the rest of the string moves.
	EXPECT_TRUE(put_token(string, sizeof(string), "name", _token_string, "Charlotte", 0));
	EXPECT_STREQ(string, "a=7\tname=Charlotte\tb=-12");
	const bool yes = true;
	const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
	EXPECT_TRUE(put_token(string, sizeof(string), "f", _token_boolean, &yes, 1));
	EXPECT_TRUE(put_token(string, sizeof(string), "h", _token_hexadecimal, bytes, 3));
	EXPECT_STREQ(string, "a=7\tname=Charlotte\tb=-12\tf=true\th=00AB7F");

	// Refusals leave the string as it was.
	const std::string before = string;
	// The string already has 40 characters; a tab, "long=" and 40 more would make 86, beyond the
	// 63 that fit beside the zero.
	EXPECT_FALSE(put_token(string, sizeof(string), "long", _token_string, std::string(40, 'x').c_str(), 0));
	// 9 is no token type, so the call is refused although the data is good.
	EXPECT_FALSE(put_token(string, sizeof(string), "x", 9, &seven, 4));
	// A tab separates tokens, so accepting this value would plant a second IPaddr in the string.
	EXPECT_FALSE(put_token(string, sizeof(string), "name", _token_string, "evil\tIPaddr=1.2.3.4", 0));
	EXPECT_FALSE(put_token(string, sizeof(string), "name", _token_string, "line\nbreak", 0));
	uint8_t many[129] = {};
	char big[400] = "";
	// 129 bytes give 258 digits, which big could hold, so the refusal comes from the limit of 128
	// bytes and not from lack of room.
	EXPECT_FALSE(put_token(big, sizeof(big), "h", _token_hexadecimal, many, 129));
	EXPECT_TRUE(put_token(big, sizeof(big), "h", _token_hexadecimal, many, 128));
	EXPECT_EQ(before, string);

	// Exactly the capacity with the zero fits; one more does not.
	char tight[6] = "";
	// "k=123" is five characters and the zero makes six.
	EXPECT_TRUE(put_token(tight, sizeof(tight), "k", _token_string, "123", 0));
	EXPECT_STREQ(tight, "k=123");
	EXPECT_FALSE(put_token(tight, sizeof(tight), "k", _token_string, "1234", 0));
	EXPECT_STREQ(tight, "k=123");
}

TEST(config_strings, get_token_finds_exact_keys_at_token_starts)
{
	// The first key ends in "IPport" and the second ends in "port", so a plain substring search
	// would return 1 and 22 where 22 and 3 are right.
	const char *string = "xIPport=1\tIPport=22\tport=3\tname=a b\tflag=tru\thex=0aFF";
	// room goes in as the space available and comes back as the bytes stored, so it is set again
	// before each call.
	int32_t number = 0, room = 4;
	EXPECT_TRUE(get_token(string, "IPport", _token_decimal, &number, &room));
	EXPECT_EQ(number, 22);
	room = 4;
	EXPECT_TRUE(get_token(string, "port", _token_decimal, &number, &room));
	EXPECT_EQ(number, 3);
	room = 4;
	EXPECT_FALSE(get_token(string, "ipport", _token_decimal, &number, &room));
	room = 3;
	EXPECT_FALSE(get_token(string, "IPport", _token_decimal, &number, &room)) << "room below 4";

	char text[8];
	room = 4;
	EXPECT_TRUE(get_token(string, "name", _token_string, text, &room));
	EXPECT_STREQ(text, "a b");
	EXPECT_EQ(room, 4);
	room = 3;
	EXPECT_FALSE(get_token(string, "name", _token_string, text, &room)) << "the zero must fit too";

	bool flag = false;
	room = 1;
	// The stored value is "tru", so a true flag does not need the full word.
	EXPECT_TRUE(get_token(string, "flag", _token_boolean, &flag, &room));
	EXPECT_TRUE(flag);
	uint8_t bytes[4];
	room = 4;
	EXPECT_FALSE(get_token(string, "hex", _token_hexadecimal, bytes, &room)) << "lower-case digit";
	room = 4;
	EXPECT_TRUE(get_token("h=0AFF", "h", _token_hexadecimal, bytes, &room));
	// Four digits make two bytes, and room drops from 4 to 2 to say so.
	EXPECT_EQ(room, 2);
	EXPECT_EQ(bytes[0], 0x0A);
	EXPECT_EQ(bytes[1], 0xFF);
	room = 4;
	EXPECT_FALSE(get_token("h=0AF", "h", _token_hexadecimal, bytes, &room)) << "odd digit count";
	room = 1;
	EXPECT_FALSE(get_token("h=0AFF", "h", _token_hexadecimal, bytes, &room)) << "no room";
}

// Every matching token is rewritten, not just the first. A keyword that is absent counts as
// success with the text unchanged, and a rewrite also drops empty tokens and a trailing tab, as
// the fourth row shows.
TEST(config_strings, replace_keyword_rewrites_matching_tokens_in_place)
{
	const struct
	{
		const char *before, *keyword, *data, *after;
		bool done;
	} rows[] = {
		{"gameName=Alpha\tIPaddr=10.0.0.1\tIPport=4000", "IPaddr", "127.0.0.1", "gameName=Alpha\tIPaddr=127.0.0.1\tIPport=4000", true},
		{"IPport=1\tIPport=2", "IPport", "3453", "IPport=3453\tIPport=3453", true},
		{"gameName=Alpha", "IPaddr", "x", "gameName=Alpha", true},
		{"gameName=Alpha\t\tmode=2\t", "mode", "1", "gameName=Alpha\tmode=1", true},
		{"", "gameName", "B", "", true},
		// Refused whole: a value smuggling a token, a control character.
		{"gameName=Alpha\tmode=2", "gameName", "Evil\tIPaddr=1.2.3.4", "gameName=Alpha\tmode=2", false},
		{"gameName=Alpha", "gameName", "Bell\a", "gameName=Alpha", false},
	};
	for (const auto &row : rows)
	{
		char text[MAXIMUM_CONFIGURATION_STRING_LENGTH + 1];
		strcpy(text, row.before);
		EXPECT_EQ(replace_keyword(text, row.keyword, row.data), row.done) << row.before;
		EXPECT_STREQ(text, row.after) << row.before;
	}
	// A result beyond 1023 characters leaves the string as it was.
	char text[MAXIMUM_CONFIGURATION_STRING_LENGTH + 1];
	strcpy(text, "gameName=a\tgameNameB=b");
	const std::string long_name(600, 'n');
	// Rewriting the first token alone would give 9 + 600 + 1 + 11 = 621 characters, which fits.
	// The refusal depends on gameNameB matching the keyword by its beginning: two rewritten tokens
	// and a tab make 2 * 609 + 1 = 1219.
	EXPECT_FALSE(replace_keyword(text, "gameName", long_name.c_str()));
	EXPECT_STREQ(text, "gameName=a\tgameNameB=b");
}

// The accepted range runs from the lowest signed value to the highest unsigned one, so 4294967295
// is stored as -1 while 4294967296 is refused. A plus sign, a space, a bare minus or trailing
// letters fail the whole value.
TEST(config_strings, decimal_values_are_a_sign_and_digits_within_32_bits)
{
	struct row
	{
		const char *value;
		bool accepted;
		int32_t number;
	};
	const row rows[] = {
		{"0", true, 0}, {"-5", true, -5}, {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
		{"4294967295", true, -1}, {"4294967296", false, 0}, {"-2147483649", false, 0}, {"12a", false, 0},
		{"+5", false, 0}, {"", false, 0}, {"-", false, 0}, {" 5", false, 0},
	};
	for (const row &r : rows)
	{
		// A second token follows, so the number has to end at the tab and not at the string's
		// zero.
		const std::string string = std::string("v=") + r.value + "\tnext=1";
		int32_t number = 99, room = 4;
		EXPECT_EQ(get_token(string.c_str(), "v", _token_decimal, &number, &room), r.accepted) << r.value;
		if (r.accepted) { EXPECT_EQ(number, r.number) << r.value; }
	}
	// atol_tab passes over letters and joins the digits around them, but stops at the tab, so the
	// 3 is not read.
	EXPECT_EQ(atol_tab("a1b2\t3"), 12);
	EXPECT_EQ(strlen_tab("abc\tdef"), 3);
}

class tcp_config : public network_test
{
};

TEST_F(tcp_config, the_seven_keys_are_read_in_any_order_and_each_is_needed)
{
	std::vector<std::string> tokens;
	for (size_t start = 0;;)
	{
		const size_t tab = ALL_KEYS.find('\t', start);
		// For the last token tab is npos, and substr cuts the oversized count to what remains.
		tokens.push_back(ALL_KEYS.substr(start, tab - start));
		if (tab == std::string::npos) break;
		start = tab + 1;
	}
	ASSERT_EQ(tokens.size(), 7u);
	auto joined = [](const std::vector<std::string> &parts) {
		std::string text;
		for (const std::string &part : parts) text += (text.empty() ? "" : "\t") + part;
		return text;
	};
	std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
	NMProtocolConfigPriv *config = nullptr;
	// The gameName inside the string wins over the name argument.
	ASSERT_EQ(tcp_NMCreateConfig(joined(reversed).c_str(), 1, "ignored", nullptr, 0, &config), kNMNoError);
	EXPECT_STREQ(config->name, "Alpha");
	EXPECT_STREQ(config->host_name, "10.0.0.1");
	EXPECT_EQ(config->port, 4000);
	EXPECT_EQ(config->connectionMode, 2);
	EXPECT_EQ(config->gameID, GAME_IDENTIFIER);
	// Written back in the fixed order, whatever order it was read in.
	int16_t length = 1024;
	char built[1024];
	ASSERT_EQ(tcp_NMGetConfig(config, built, &length), kNMNoError);
	EXPECT_EQ(std::string(built), ALL_KEYS);
	EXPECT_EQ(length, int16_t(ALL_KEYS.size()));
	length = 20;
	// A buffer that is too small still receives the beginning of the string along with the error.
	EXPECT_EQ(tcp_NMGetConfig(config, built, &length), kNMConfigStringTooSmallErr);
	EXPECT_EQ(std::string(built, 20), ALL_KEYS.substr(0, 20));
	tcp_NMDeleteConfig(config);

	// Leaving out one token at a time shows that no key has a fallback once a string is given, and
	// that a failed create hands back no configuration.
	for (size_t missing = 0; missing < tokens.size(); ++missing)
	{
		std::vector<std::string> without = tokens;
		without.erase(without.begin() + long(missing));
		NMProtocolConfigPriv *refused = nullptr;
		EXPECT_EQ(tcp_NMCreateConfig(joined(without).c_str(), 1, "", nullptr, 0, &refused), kNMInvalidConfigErr) << tokens[missing];
		EXPECT_EQ(refused, nullptr);
	}
}

TEST_F(tcp_config, values_are_checked)
{
	struct row
	{
		const char *from;
		const char *to;
		NMErr result;
	};
	const std::string name31(31, 'n'), name32(32, 'n'), address255(255, 'a'), address256(256, 'a');
	// An empty game name and a negative port pass, because the port only has to be a readable
	// 32-bit number; what becomes of it is tested separately.
	const row rows[] = {
		{"type=1231971700", "type=1231971701", kNMInvalidConfigErr},
		{"version=256", "version=257", kNMInvalidConfigErr},
		{"gameName=Alpha", "gameName=", kNMNoError},
		{"IPport=4000", "IPport=12a", kNMInvalidConfigErr},
		{"IPport=4000", "IPport=4294967296", kNMInvalidConfigErr},
		{"IPport=4000", "IPport=-5", kNMNoError},
	};
	for (const row &r : rows)
	{
		std::string string = ALL_KEYS;
		string.replace(string.find(r.from), strlen(r.from), r.to);
		NMProtocolConfigPriv *config = nullptr;
		EXPECT_EQ(tcp_NMCreateConfig(string.c_str(), 1, "", nullptr, 0, &config), r.result) << r.to;
		if (config) tcp_NMDeleteConfig(config);
	}
	struct length_row
	{
		const char *from;
		std::string to;
		NMErr result;
	};
	// The longest accepted name is 31 characters and the longest address 255; one more is an error
	// and is not cut short.
	const length_row lengths[] = {
		{"gameName=Alpha", "gameName=" + name31, kNMNoError},
		{"gameName=Alpha", "gameName=" + name32, kNMInvalidConfigErr},
		{"IPaddr=10.0.0.1", "IPaddr=" + address255, kNMNoError},
		{"IPaddr=10.0.0.1", "IPaddr=" + address256, kNMInvalidConfigErr},
	};
	for (const length_row &r : lengths)
	{
		std::string string = ALL_KEYS;
		string.replace(string.find(r.from), strlen(r.from), r.to);
		NMProtocolConfigPriv *config = nullptr;
		EXPECT_EQ(tcp_NMCreateConfig(string.c_str(), 1, "", nullptr, 0, &config), r.result) << r.to.size();
		if (config) tcp_NMDeleteConfig(config);
	}
	// A name handed to the create call may not hold a tab either.
	NMProtocolConfigPriv *config = nullptr;
	// Without a string the name argument is what gets used, and a tab in it would add a token when
	// the configuration is written out.
	EXPECT_EQ(tcp_NMCreateConfig(nullptr, 1, "a\tIPaddr=1.2.3.4", nullptr, 0, &config), kNMInvalidConfigErr);
}

TEST_F(tcp_config, ports_outside_16_bits_keep_their_low_bits_and_say_so)
{
	struct row
	{
		const char *value;
		uint16_t port;
		bool logged;
	};
	// 70000 - 65536 = 4464, and the low 16 bits of -1 are 65535. Both are logged yet still create
	// a configuration, while the two limits, 0 and 65535, pass silently.
	const row rows[] = {{"70000", 4464, true}, {"-1", 65535, true}, {"65535", 65535, false}, {"0", 0, false}};
	for (const row &r : rows)
	{
		std::string string = ALL_KEYS;
		string.replace(string.find("IPport=4000"), 11, std::string("IPport=") + r.value);
		// The error state starts over for each row; otherwise the message from the first two would
		// still be found when the later rows expect none.
		initialize_error_state("Vael II");
		NMProtocolConfigPriv *config = nullptr;
		ASSERT_EQ(tcp_NMCreateConfig(string.c_str(), 1, "", nullptr, 0, &config), kNMNoError) << r.value;
		EXPECT_EQ(config->port, r.port) << r.value;
		EXPECT_EQ(log_has("assert: port>=0 && port<=65535"), r.logged) << r.value;
		tcp_NMDeleteConfig(config);
	}
}

TEST_F(tcp_config, a_configuration_without_a_string_holds_the_defaults)
{
	ProtocolConfig *config = nullptr;
	// A name of 40 characters given as an argument is cut to 31, unlike one in a string, which is
	// refused when too long.
	ASSERT_EQ(ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, std::string(40, 'g').c_str(), nullptr, 0, nullptr, &config), kNMNoError);
	char string[1024];
	ASSERT_EQ(ProtocolGetConfigString(config, string, sizeof(string)), kNMNoError);
	const std::string expected = "type=1231971700\tversion=256\tgameID=1986094444\tgameName=" + std::string(31, 'g') +
		"\tmode=3\tIPaddr=localhost\tIPport=" + std::to_string(GAME_IDENTIFIER % 31736 + 1024);
	EXPECT_EQ(std::string(string), expected);
	int16_t length = 0;
	EXPECT_EQ(ProtocolGetConfigStringLen(config, &length), kNMNoError);
	EXPECT_EQ(length, int16_t(expected.size()));
	EXPECT_EQ(ProtocolDisposeConfig(config), kNMNoError);
	EXPECT_EQ(ProtocolGetConfigString(nullptr, string, sizeof(string)), errBadConfig);
	EXPECT_EQ(ProtocolCreateConfig(make_tag("Xnet"), GAME_IDENTIFIER, "", nullptr, 0, nullptr, &config), errModuleNotFound);
	// Defaults apply only when the string is null; one that is present but incomplete fails, and
	// config is set back to null.
	EXPECT_EQ(ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, "version=256", &config), kNMInvalidConfigErr);
	EXPECT_EQ(config, nullptr);
	EXPECT_EQ(get_uber_state().loaded_module_count, 0) << "a failed create holds no module";
}

// Missing trailing parts of an address become zero, so "192.168.1" is 192.168.1.0. Parts above 255
// and ports above 65535 fail instead of being reduced to their low bits.
TEST(ip_address, addresses_parse_or_fail_without_wrapping)
{
	struct row
	{
		const char *text;
		NMErr result;
		uint32_t host;
		uint16_t port;
	};
	const row rows[] = {
		{"10.0.0.1:6000", kNMNoError, 0x0A000001, 6000},
		{"10.0.0.1", kNMNoError, 0x0A000001, 3453},
		{"192.168.1", kNMNoError, 0xC0A80100, 3453},
		{"127.0.0.1:0", kNMNoError, 0x7F000001, 0},
		{"1.2.3.4.5", kNMAddressNotFound, 0, 0},
		{"256.0.0.1", kNMAddressNotFound, 0, 0},
		{"1x", kNMAddressNotFound, 0, 0},
		{"1.2.3.4:70000", kNMAddressNotFound, 0, 0},
		{"1.2.3.4:", kNMAddressNotFound, 0, 0},
		{"1.2.3.4:-1", kNMAddressNotFound, 0, 0},
		{":80", kNMAddressNotFound, 0, 0},
		{"", kNMAddressNotFound, 0, 0},
		{"h:70000", kNMAddressNotFound, 0, 0},
		{"localhost", kNMNoError, 0x7F000001, 3453},
		{"localhost:81", kNMNoError, 0x7F000001, 81},
	};
	for (const row &r : rows)
	{
		uint32_t host = 0;
		// Rows without a port expect 3453 because the parser leaves the caller's value alone when
		// the text names none.
		uint16_t port = 3453;
		EXPECT_EQ(parse_ip_address(r.text, &host, &port), r.result) << r.text;
		if (r.result == kNMNoError)
		{
			EXPECT_EQ(host, r.host) << r.text;
			EXPECT_EQ(port, r.port) << r.text;
		}
	}
	uint32_t host = 0;
	uint16_t port = 1;
	// A name cannot be turned into an address without a lookup, so this variant reports that the
	// address is not valid yet.
	EXPECT_EQ(parse_ip_address_no_lookup("somewhere:5", &host, &port), kNMAddressNotValidYet);
}

} // namespace
