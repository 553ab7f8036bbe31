// dialog_services: the shell's procedures for the dialogs, and their defaults.
#include "dialog_services.h"

#include "errors.h"
#include "fonts.h"
#include "services_shell.h"
#include "string_lists.h"
#include "tag_files.h"

namespace {

void default_get_game_screen_bounds(rectangle2d *bounds)
{
	*bounds = {0, 0, 480, 640};
}

int16_t default_rasterizer_code(void) { return _rasterizer_software; }
int16_t default_screen_encoding(void) { return _32bit_encoding; }
void default_update_everything(void) {}
dialog_data *default_no_bar(void) { return nullptr; }

// The font tags of the interface tag, read as stored (big-endian, at 4).
int16_t default_get_interface_font_index(int16_t index)
{
	if (index < 0 || index >= NUMBER_OF_INTERFACE_FONTS)
	{
		log_message(VAEL_HERE, "assert: %s", "index>=0 && index<NUMBER_OF_INTERFACE_FONTS");
		return NONE;
	}
	int32_t tag_index = tag_file_open(DIALOG_INTERFACE_DEFINITION_GROUP_TAG, DIALOG_INTERFACE_TAG);
	if (tag_index == NONE) return NONE;
	uint8_t bytes[4];
	int32_t offset = 4 + 4 * index;
	if (tag_file_get_header_data_size(tag_index) < offset + 4 || !tag_file_read(tag_index, offset, 4, bytes)) return NONE;
	return font_tag_to_font_index(load_be32(bytes));
}

uint32_t default_game_preferences_flags(void) { return game_preferences_flags(); }

// Entry `key_code` of the list.
const char *default_get_key_string(int16_t list_index, int16_t key_code)
{
	return get_string_from_list(list_index, key_code);
}

bool default_solo_level_visited(tag) { return false; }

void default_get_level_range(int16_t *first_level, int16_t *last_level)
{
	*first_level = -32768;
	*last_level = 32767;
}

const dialog_shell_services default_services = {
	default_get_game_screen_bounds,
	default_rasterizer_code,
	default_screen_encoding,
	default_update_everything,
	default_no_bar, // get_control_bar_dialog
	default_no_bar, // get_status_bar_dialog
	default_get_interface_font_index,
	default_game_preferences_flags,
	default_get_key_string,
	default_solo_level_visited,
	default_get_level_range,
};

dialog_shell_services dialog_services_globals = default_services;

int16_t default_metaserver_room_count(void) { return 0; }

const dialog_lobby_services default_lobby_services = {
	default_metaserver_room_count,
};

dialog_lobby_services dialog_lobby_services_globals = default_lobby_services;

template <typename T>
void take(T &slot, T given)
{
	if (given) slot = given;
}

} // namespace

void register_dialog_shell_services(const dialog_shell_services *services)
{
	dialog_shell_services &table = dialog_services_globals;
	take(table.get_game_screen_bounds, services->get_game_screen_bounds);
	take(table.rasterizer_code, services->rasterizer_code);
	take(table.screen_encoding, services->screen_encoding);
	take(table.update_everything, services->update_everything);
	take(table.get_control_bar_dialog, services->get_control_bar_dialog);
	take(table.get_status_bar_dialog, services->get_status_bar_dialog);
	take(table.get_interface_font_index, services->get_interface_font_index);
	take(table.game_preferences_flags, services->game_preferences_flags);
	take(table.get_key_string, services->get_key_string);
	take(table.solo_level_visited, services->solo_level_visited);
	take(table.get_level_range, services->get_level_range);
}

void reset_dialog_shell_services(void)
{
	dialog_services_globals = default_services;
}

void get_game_screen_bounds(rectangle2d *bounds) { dialog_services_globals.get_game_screen_bounds(bounds); }
int16_t get_rasterizer_code(void) { return dialog_services_globals.rasterizer_code(); }
int16_t get_dialog_screen_encoding(void) { return dialog_services_globals.screen_encoding(); }
void update_everything(void) { dialog_services_globals.update_everything(); }
dialog_data *get_control_bar_dialog(void) { return dialog_services_globals.get_control_bar_dialog(); }
dialog_data *get_status_bar_dialog(void) { return dialog_services_globals.get_status_bar_dialog(); }

bool is_control_bar(const dialog_data *dialog)
{
	return dialog && dialog == get_control_bar_dialog();
}

bool is_status_bar(const dialog_data *dialog)
{
	return dialog && dialog == get_status_bar_dialog();
}

int16_t get_interface_font_index(int16_t index) { return dialog_services_globals.get_interface_font_index(index); }
int16_t dialog_default_interface_font_index(int16_t index) { return default_get_interface_font_index(index); }
uint32_t get_dialog_game_preferences_flags(void) { return dialog_services_globals.game_preferences_flags(); }
const char *dialog_key_string(int16_t list_index, int16_t key_code) { return dialog_services_globals.get_key_string(list_index, key_code); }
bool dialog_solo_level_visited(tag mesh_tag) { return dialog_services_globals.solo_level_visited(mesh_tag); }
void dialog_get_level_range(int16_t *first_level, int16_t *last_level) { dialog_services_globals.get_level_range(first_level, last_level); }

void register_dialog_lobby_services(const dialog_lobby_services *services)
{
	take(dialog_lobby_services_globals.metaserver_room_count, services->metaserver_room_count);
}

void reset_dialog_lobby_services(void)
{
	dialog_lobby_services_globals = default_lobby_services;
}

int16_t dialog_metaserver_room_count(void) { return dialog_lobby_services_globals.metaserver_room_count(); }
