// Fuzzes the chat list with remote texts: peers and the lobby send any
// bytes, style escapes and double-byte characters among them. The demo's
// lobby gallery is opened once; each input is a language and a run of
// messages (type, local flag, name and text) added to its chat list, which is
// emptied now and then and drawn at the end. After every message each of its
// rows must fit the row's field and hold whole characters of the message in
// order (a carried style code in front), and the list stay within its rows.
//
//   input: language (1), then per message: type (1), flags (1), name length (1), text length (2), name, text
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collections.h"
#include "definitions.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "fuzz_support.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "tag_files.h"
#include "text_characters.h"
#include "world_math.h"

namespace {

constexpr int16_t CHAT_ITEM = 1;

dialog_data *gallery = nullptr;

bool set_up(void)
{
	if (!fuzz_start_foundation("chat_list_fuzzer") || !fuzz_copy_game_data(VAEL_GAME_DIR)) return false;
	reset_shading_table_permutation_data();
	initialize_world();
	preinitialize_definitions();
	initialize_string_definitions();
	initialize_font_definitions();
	initialize_shapes();
	register_dialogs_with_world();
	register_vael_controls();
	if (!tag_files_initialize() || !tag_files_open(false, nullptr, 0, -1)) return false;
	reset_error_state();
	initialize_string_definitions_for_new_map();
	initialize_font_definitions_for_new_map();
	initialize_shapes_for_new_map();
	gallery = new_dialog(make_tag("wgl4"), nullptr, nullptr, -1, 0);
	return gallery != nullptr;
}

// The character boundaries of `text`, as a mask over its bytes and its end.
std::vector<bool> boundaries(const std::string &text)
{
	std::vector<bool> at(text.size() + 1, false);
	int32_t index = 0;
	at[0] = true;
	while (size_t(index) < text.size())
	{
		const int32_t before = index;
		get_next_character(text.c_str(), &index);
		if (index <= before) abort(); // the walk always advances
		if (size_t(index) <= text.size()) at[size_t(index)] = true;
	}
	return at;
}

// The body of a row at a character boundary at or after `from`, ending on one; its end or npos.
size_t find_whole(const std::string &text, const std::vector<bool> &at, const std::string &body, size_t from)
{
	for (size_t position = text.find(body, from); position != std::string::npos; position = text.find(body, position + 1))
	{
		if (at[position] && at[position + body.size()]) return position + body.size();
	}
	return std::string::npos;
}

void check_rows(const std::string &text, int16_t first_row)
{
	const int16_t rows = bitmap_get_listbox_row_count(gallery, CHAT_ITEM);
	if (rows < 0 || rows > MAXIMUM_LINES_OF_CHAT_TEXT) abort();
	const std::vector<bool> at = boundaries(text);
	size_t end = 0;
	for (int16_t row = first_row < 0 ? 0 : first_row; row < rows; ++row)
	{
		chat_list_data record{};
		int16_t length = sizeof(record);
		bitmap_get_listbox_row_data(gallery, CHAT_ITEM, row, &record, &length);
		if (length != int16_t(sizeof(record))) abort();
		const size_t size = strnlen(record.message, sizeof(record.message));
		if (size >= sizeof(record.message)) abort(); // the field keeps its terminator
		if (strnlen(record.player_name, sizeof(record.player_name)) >= sizeof(record.player_name)) abort();
		const std::string body(record.message, size);
		size_t found = find_whole(text, at, body, end);
		if (found == std::string::npos && size >= 2 && body[0] == '|' && (body[1] == 'b' || body[1] == 'i'))
			found = find_whole(text, at, body.substr(2), end);
		if (found == std::string::npos) abort(); // a split character or text that is not the message's
		end = found;
	}
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	static bitmap_data *screen = new_bitmap(640, 480, 0, _16bit_565_encoding, 0);
	if (!ready || !screen || size > (1u << 16)) return 0;
	fuzz_script script = {data, size, 0};
	text_characters_set_language(int16_t(script.u8() % NUMBER_OF_LANGUAGES));
	reset_chat_text(gallery, CHAT_ITEM);
	while (!script.done())
	{
		const int16_t type = int16_t(script.u8() % 6);
		const uint8_t flags = script.u8();
		const size_t name_length = script.u8() % 48;
		const size_t text_length = script.u16() % 700;
		std::string name, text;
		for (size_t i = 0; i < name_length && !script.done(); ++i) name.push_back(char(script.u8()));
		for (size_t i = 0; i < text_length && !script.done(); ++i) text.push_back(char(script.u8()));
		name = name.c_str(); // peers' strings end at their first zero
		text = text.c_str();
		if (flags & 0x80) reset_chat_text(gallery, CHAT_ITEM);
		const int16_t before = bitmap_get_listbox_row_count(gallery, CHAT_ITEM);
		const rgb_color color = {uint16_t(flags << 8), 0x8000, 0x4000, 0};
		add_chat_text_full(gallery, CHAT_ITEM, type, name.c_str(), (flags & 2) ? &color : nullptr, text.c_str(), flags & 1);
		const int16_t after = bitmap_get_listbox_row_count(gallery, CHAT_ITEM);
		// a full list drops its oldest rows: only a list below its limit shows where the message began
		if (after < MAXIMUM_LINES_OF_CHAT_TEXT)
		{
			if (after < before) abort();
			check_rows(text, before);
		}
	}
	render_dialogs(screen);
	text_characters_set_language(_language_roman);
	reset_error_state();
	return 0;
}
