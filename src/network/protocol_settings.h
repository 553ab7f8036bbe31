// protocol_settings: the constants the game's protocols share with peers,
// read once at start from "poweruser.txt".
//
// Section "Net.Protocol":
//   ChatTextShift  0-255, default 77: added to every chat text byte on the
//                  wire (modulo 256); every machine of a game must agree.
// The lobby's constants, shared with the lobby service (docs/lobby.md):
//   LobbyPrime, LobbyGenerator  the key exchange: a prime below 32768 (32749)
//                  and a generator 2 <= g < prime (2).
//   LobbyCheck1, LobbyCheck2  the check values of encoded bodies, 16
//                  upper-case hex digits each ("VAEL2CK1", "VAEL2CK2").
//   LobbyPasswordFiller  the 16 characters under a type 1 password answer.
//   LobbyPasswordPad  the 4 characters of the older saved-password form.
//   LobbyAllowPlainPassword  1 lets answers of types 0 and 1 (the password
//                  readable on the wire) go to 127.0.0.1 or a host of
//                  LobbyPlainPasswordHosts (comma-separated); default 0.
#pragma once

#include <cstdint>

#include "preferences.h"

enum
{
	DEFAULT_CHAT_TEXT_SHIFT = 77
};

enum
{
	DEFAULT_LOBBY_PRIME = 32749,
	DEFAULT_LOBBY_GENERATOR = 2,
	LOBBY_CHECK_SIZE = 8,
	LOBBY_PASSWORD_FILLER_SIZE = 16,
	LOBBY_PASSWORD_PAD_SIZE = 4
};

struct protocol_settings_values
{
	int32_t chat_text_shift;
	int32_t lobby_prime;
	int32_t lobby_generator;
	const char *lobby_check1;
	const char *lobby_check2;
	const char *lobby_password_filler;
	const char *lobby_password_pad;
	int32_t lobby_allow_plain_password;
	const char *lobby_plain_password_hosts;
};

extern protocol_settings_values protocol_settings;
extern ini_section protocol_settings_section;

// Reads the section (values out of range are logged and take their default).
void load_protocol_settings(void);
uint8_t protocol_chat_text_shift(void);
// The lobby's constants as the section gives them (defaults for bad values).
uint16_t protocol_lobby_prime(void);
uint16_t protocol_lobby_generator(void);
void protocol_lobby_checks(uint8_t check1[LOBBY_CHECK_SIZE], uint8_t check2[LOBBY_CHECK_SIZE]);
void protocol_lobby_password_filler(uint8_t filler[LOBBY_PASSWORD_FILLER_SIZE]);
void protocol_lobby_password_pad(uint8_t pad[LOBBY_PASSWORD_PAD_SIZE]);
// Whether a password answer readable on the wire may go to this host (its
// text as the player gave it, and its address in host order, 0 if unknown).
bool protocol_lobby_plain_password_allowed(const char *host_name, uint32_t address);
