// protocol_settings: the constants the game's protocols share with peers,
// read once at start from "poweruser.txt".
//
// Section "Net.Protocol":
//   ChatTextShift  0-255, default 77: added to every chat text byte on the
//                  wire (modulo 256); every machine of a game must agree.
// The lobby's shared constants join this section (its client reads them
// here too).
#pragma once

#include <cstdint>

#include "preferences.h"

enum
{
	DEFAULT_CHAT_TEXT_SHIFT = 77
};

struct protocol_settings_values
{
	int32_t chat_text_shift;
};

extern protocol_settings_values protocol_settings;
extern ini_section protocol_settings_section;

// Reads the section (values out of range are logged and take their default).
void load_protocol_settings(void);
uint8_t protocol_chat_text_shift(void);
