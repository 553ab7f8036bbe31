// protocol_settings: the "Net.Protocol" section of the power-user file.
#include "protocol_settings.h"

#include <cstddef>

#include "errors.h"

namespace
{

protocol_settings_values protocol_settings_defaults = {DEFAULT_CHAT_TEXT_SHIFT};

const ini_entry protocol_settings_entries[] = {
	{"ChatTextShift", ini_int, offsetof(protocol_settings_values, chat_text_shift)},
	{nullptr, 0, 0},
};

int verify_protocol_settings(void *value)
{
	protocol_settings_values *settings = static_cast<protocol_settings_values *>(value);
	if (settings->chat_text_shift < 0 || settings->chat_text_shift > 255)
	{
		log_message(VAEL_HERE, "Net.Protocol:ChatTextShift %d is not 0-255; %d is used", int(settings->chat_text_shift), int(DEFAULT_CHAT_TEXT_SHIFT));
		settings->chat_text_shift = DEFAULT_CHAT_TEXT_SHIFT;
		return 0;
	}
	return 1;
}

} // namespace

protocol_settings_values protocol_settings = {DEFAULT_CHAT_TEXT_SHIFT};
ini_section protocol_settings_section = {"Net.Protocol", nullptr, verify_protocol_settings, protocol_settings_entries, &protocol_settings, &protocol_settings_defaults};

void load_protocol_settings(void)
{
	inifile_readsec(&protocol_settings_section);
}

uint8_t protocol_chat_text_shift(void)
{
	return uint8_t(protocol_settings.chat_text_shift);
}
