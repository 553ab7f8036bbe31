// protocol_settings: the "Net.Protocol" section of the power-user file.
#include "protocol_settings.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "config_strings.h"
#include "errors.h"

namespace
{

// Holds the shared protocol constants and repairs bad ones. load_protocol_settings fills
// protocol_settings through the entry table, and the section's verify callback swaps an unusable
// value for its default. The lobby getters run the same repair again before they answer, because
// the record is a writable global; the chat shift getter relies on the load-time check alone.
// Before a load the record already holds the defaults, so the getters can be called at once.
const char *const DEFAULT_LOBBY_CHECK1 = "5641454C32434B31"; // "VAEL2CK1"
const char *const DEFAULT_LOBBY_CHECK2 = "5641454C32434B32"; // "VAEL2CK2"
const char *const DEFAULT_LOBBY_PASSWORD_FILLER = "VAEL2-TYPE1-FILL";
const char *const DEFAULT_LOBBY_PASSWORD_PAD = "V2pd";

// Positional: the order must match the fields of protocol_settings_values. The closing 0 and ""
// mean no plain passwords and an empty host list. The macro fills two separate records, so
// changing the live one leaves the defaults intact.
#define PROTOCOL_SETTINGS_DEFAULTS {DEFAULT_CHAT_TEXT_SHIFT, DEFAULT_LOBBY_PRIME, DEFAULT_LOBBY_GENERATOR, DEFAULT_LOBBY_CHECK1, DEFAULT_LOBBY_CHECK2, DEFAULT_LOBBY_PASSWORD_FILLER, DEFAULT_LOBBY_PASSWORD_PAD, 0, ""}

protocol_settings_values protocol_settings_defaults = PROTOCOL_SETTINGS_DEFAULTS;

// Each row ties a key to the byte offset of its field, so the kind must fit the field's type:
// ini_int for int32_t, ini_string for const char *. The row with a null name ends the table.
const ini_entry protocol_settings_entries[] = {
	{"ChatTextShift", ini_int, offsetof(protocol_settings_values, chat_text_shift)},
	{"LobbyPrime", ini_int, offsetof(protocol_settings_values, lobby_prime)},
	{"LobbyGenerator", ini_int, offsetof(protocol_settings_values, lobby_generator)},
	{"LobbyCheck1", ini_string, offsetof(protocol_settings_values, lobby_check1)},
	{"LobbyCheck2", ini_string, offsetof(protocol_settings_values, lobby_check2)},
	{"LobbyPasswordFiller", ini_string, offsetof(protocol_settings_values, lobby_password_filler)},
	{"LobbyPasswordPad", ini_string, offsetof(protocol_settings_values, lobby_password_pad)},
	{"LobbyAllowPlainPassword", ini_int, offsetof(protocol_settings_values, lobby_allow_plain_password)},
	{"LobbyPlainPasswordHosts", ini_string, offsetof(protocol_settings_values, lobby_plain_password_hosts)},
	{nullptr, 0, 0},
};

// Trial division up to the square root: for 32749 the last divisor tried is 180, as 181 * 181 =
// 32761 is larger. The square is computed in 32 bits, so callers must bound the value first.
bool is_prime(int32_t value)
{
	if (value < 2) return false;
	for (int32_t divisor = 2; divisor * divisor <= value; ++divisor)
		if (value % divisor == 0) return false;
	return true;
}

// The length is tested before the digits, so the decoder is given exactly 16 characters. The
// decoded bytes are dropped; only the verdict counts.
bool valid_check(const char *text)
{
	uint8_t bytes[LOBBY_CHECK_SIZE];
	return text && strlen(text) == 2 * LOBBY_CHECK_SIZE && ascii_to_hex(text, 2 * LOBBY_CHECK_SIZE, bytes);
}

// Puts the default back for a bad lobby value; false when one was bad.
bool verify_lobby_settings(protocol_settings_values *settings)
{
	bool good = true;
	// The range tests must come before is_prime, whose square would overflow for values near the
	// top of int32_t. 2 is refused although prime, since no generator g satisfies 2 <= g < 2.
	if (settings->lobby_prime <= 2 || settings->lobby_prime >= 32768 || !is_prime(settings->lobby_prime))
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyPrime %d is not a prime below 32768; %d is used", int(settings->lobby_prime), int(DEFAULT_LOBBY_PRIME));
		settings->lobby_prime = DEFAULT_LOBBY_PRIME;
		// The generator goes back along with the prime, because it was chosen for the prime just
		// discarded.
		settings->lobby_generator = DEFAULT_LOBBY_GENERATOR;
		good = false;
	}
	// Must follow the prime check, as it compares with the prime that will really be used. That
	// prime is at least 3, so the default generator 2 fits. With prime 101, a generator of 101
	// becomes 2.
	if (settings->lobby_generator < 2 || settings->lobby_generator >= settings->lobby_prime)
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyGenerator %d is not 2 or more and below the prime; %d is used", int(settings->lobby_generator), int(DEFAULT_LOBBY_GENERATOR));
		settings->lobby_generator = DEFAULT_LOBBY_GENERATOR;
		good = false;
	}
	if (!valid_check(settings->lobby_check1))
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyCheck1 is not 16 upper-case hexadecimal digits; the default is used");
		settings->lobby_check1 = DEFAULT_LOBBY_CHECK1;
		good = false;
	}
	if (!valid_check(settings->lobby_check2))
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyCheck2 is not 16 upper-case hexadecimal digits; the default is used");
		settings->lobby_check2 = DEFAULT_LOBBY_CHECK2;
		good = false;
	}
	if (!settings->lobby_password_filler || strlen(settings->lobby_password_filler) != LOBBY_PASSWORD_FILLER_SIZE)
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyPasswordFiller is not 16 characters; the default is used");
		settings->lobby_password_filler = DEFAULT_LOBBY_PASSWORD_FILLER;
		good = false;
	}
	if (!settings->lobby_password_pad || strlen(settings->lobby_password_pad) != LOBBY_PASSWORD_PAD_SIZE)
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyPasswordPad is not 4 characters; the default is used");
		settings->lobby_password_pad = DEFAULT_LOBBY_PASSWORD_PAD;
		good = false;
	}
	if (settings->lobby_allow_plain_password != 0 && settings->lobby_allow_plain_password != 1)
	{
		log_message(VAEL_HERE, "Net.Protocol:LobbyAllowPlainPassword %d is not 0 or 1; 0 is used", int(settings->lobby_allow_plain_password));
		settings->lobby_allow_plain_password = 0;
		good = false;
	}
	// A null list becomes an empty one, so a std::string can be built from it later. This is not
	// counted as a bad value.
	if (!settings->lobby_plain_password_hosts) settings->lobby_plain_password_hosts = "";
	return good;
}

int verify_protocol_settings(void *value)
{
	protocol_settings_values *settings = static_cast<protocol_settings_values *>(value);
	if (settings->chat_text_shift < 0 || settings->chat_text_shift > 255)
	{
		log_message(VAEL_HERE, "Net.Protocol:ChatTextShift %d is not 0-255; %d is used", int(settings->chat_text_shift), int(DEFAULT_CHAT_TEXT_SHIFT));
		settings->chat_text_shift = DEFAULT_CHAT_TEXT_SHIFT;
		// The answer is already 0, but the lobby values still need their repair, so the call is
		// made and its result dropped.
		verify_lobby_settings(settings);
		return 0;
	}
	return verify_lobby_settings(settings) ? 1 : 0;
}

} // namespace

protocol_settings_values protocol_settings = PROTOCOL_SETTINGS_DEFAULTS;
ini_section protocol_settings_section = {"Net.Protocol", nullptr, verify_protocol_settings, protocol_settings_entries, &protocol_settings, &protocol_settings_defaults};

void load_protocol_settings(void)
{
	inifile_readsec(&protocol_settings_section);
}

uint8_t protocol_chat_text_shift(void)
{
	return uint8_t(protocol_settings.chat_text_shift);
}

uint16_t protocol_lobby_prime(void)
{
	verify_lobby_settings(&protocol_settings);
	return uint16_t(protocol_settings.lobby_prime);
}

uint16_t protocol_lobby_generator(void)
{
	verify_lobby_settings(&protocol_settings);
	return uint16_t(protocol_settings.lobby_generator);
}

void protocol_lobby_checks(uint8_t check1[LOBBY_CHECK_SIZE], uint8_t check2[LOBBY_CHECK_SIZE])
{
	verify_lobby_settings(&protocol_settings);
	// The result can be ignored: the repair above leaves 16 valid digits, which fill the 8 bytes.
	ascii_to_hex(protocol_settings.lobby_check1, 2 * LOBBY_CHECK_SIZE, check1);
	ascii_to_hex(protocol_settings.lobby_check2, 2 * LOBBY_CHECK_SIZE, check2);
}

void protocol_lobby_password_filler(uint8_t filler[LOBBY_PASSWORD_FILLER_SIZE])
{
	verify_lobby_settings(&protocol_settings);
	// Copies the 16 characters without a terminating zero; the output is a byte block, not a C
	// string.
	memcpy(filler, protocol_settings.lobby_password_filler, LOBBY_PASSWORD_FILLER_SIZE);
}

void protocol_lobby_password_pad(uint8_t pad[LOBBY_PASSWORD_PAD_SIZE])
{
	verify_lobby_settings(&protocol_settings);
	memcpy(pad, protocol_settings.lobby_password_pad, LOBBY_PASSWORD_PAD_SIZE);
}

// The switch decides first, then the loopback address, then the list. Names are compared exactly,
// case included, and as text, so a listed host matches even when its address is unknown (0).
bool protocol_lobby_plain_password_allowed(const char *host_name, uint32_t address)
{
	verify_lobby_settings(&protocol_settings);
	if (protocol_settings.lobby_allow_plain_password != 1) return false;
	if (address == 0x7f000001u) return true;
	const std::string hosts = protocol_settings.lobby_plain_password_hosts;
	const std::string wanted = host_name ? host_name : "";
	if (wanted.empty()) return false;
	size_t start = 0;
	while (start <= hosts.size())
	{
		size_t end = hosts.find(',', start);
		// Without this, npos + 1 would wrap to 0 and the scan would start over. For "a, b" the
		// items start at 0 and 2; start then becomes 5, past the size of 4, and the loop ends.
		if (end == std::string::npos) end = hosts.size();
		std::string item = hosts.substr(start, end - start);
		const size_t first = item.find_first_not_of(" \t");
		const size_t last = item.find_last_not_of(" \t");
		// An item of blanks alone turns into an empty string, which the next test passes over.
		item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
		if (!item.empty() && item == wanted) return true;
		start = end + 1;
	}
	return false;
}
