// The preference dialogs on the demo data, driven by scripted input: the
// content lock's password dialogs and the graphics panel of '!prf'.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "fake_window_system.h"
#include "game_preferences.h"
#include "preferences_dialog.h"
#include "screen_preferences.h"
#include "shell_hooks.h"
#include "shell_screen.h"

namespace
{

std::string file_bytes(const std::filesystem::path &path)
{
	std::string bytes;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
		if (entry.is_regular_file()) bytes += read_file(entry.path());
	return bytes;
}

class preference_dialogs_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		open_demo_tags();
	}

	void script(const std::vector<action_data> &actions)
	{
		harness.script = actions;
		harness.next_action = 0;
	}

	// Whether the runs went past the first `count` scripted records.
	bool read_past(size_t count) const { return harness.next_action > count; }
};

TEST_F(preference_dialogs_test, the_content_lock_asks_again_until_both_entries_agree_and_never_keeps_the_password)
{
	shell_initialize_game_preferences();
	game_preferences_data *record = get_game_preferences();
	ASSERT_FALSE(record->flags & _game_pref_censored_flag);

	// Cancel leaves the lock off.
	std::vector<action_data> actions;
	press_key(actions, _key_escape);
	script(actions);
	EXPECT_FALSE(press_no_blood_button());
	EXPECT_FALSE(record->flags & _game_pref_censored_flag);

	// Two different entries empty both and ask again; the same twice sets the lock.
	actions.clear();
	type_text(actions, "moon seven");
	actions.push_back(key_action(_key_tab));
	type_text(actions, "moon eight");
	press_key(actions, _key_return);
	size_t first_try = actions.size();
	type_text(actions, "moon seven"); // the focus is on the second field
	actions.push_back(key_action(_key_tab));
	type_text(actions, "moon seven");
	press_key(actions, _key_return);
	script(actions);
	EXPECT_TRUE(press_no_blood_button());
	EXPECT_TRUE(read_past(first_try)) << "the first pair was refused";
	EXPECT_TRUE(record->flags & _game_pref_censored_flag);
	EXPECT_TRUE(no_blood_password_matches(record, "moon seven"));
	EXPECT_FALSE(no_blood_password_matches(record, "moon eight"));

	// A wrong password asks again; the right one lifts the lock.
	actions.clear();
	type_text(actions, "moon eight");
	press_key(actions, _key_return);
	first_try = actions.size();
	type_text(actions, "moon seven");
	press_key(actions, _key_return);
	script(actions);
	EXPECT_TRUE(press_no_blood_button());
	EXPECT_TRUE(read_past(first_try)) << "the wrong password was refused";
	EXPECT_FALSE(record->flags & _game_pref_censored_flag);

	// Nothing the player typed is kept: not in the record, its file, or the log.
	shell_write_game_preferences();
	const std::string stored = file_bytes(folder / "preferences");
	ASSERT_FALSE(stored.empty());
	const std::string memory(reinterpret_cast<const char *>(record), sizeof(*record));
	for (const char *typed : {"moon seven", "moon eight", "moon"})
	{
		EXPECT_EQ(memory.find(typed), std::string::npos) << typed;
		EXPECT_EQ(stored.find(typed), std::string::npos) << typed;
		EXPECT_EQ(log_text().find(typed), std::string::npos) << typed;
	}

	// With no password stored the lock lifts without a dialog.
	set_no_blood_password(record, "");
	record->flags |= _game_pref_censored_flag;
	script({});
	EXPECT_TRUE(press_no_blood_button());
	EXPECT_FALSE(record->flags & _game_pref_censored_flag);
}

TEST_F(preference_dialogs_test, the_plugins_dialog_keeps_the_list_on_cancel_and_encodes_the_active_one_on_ok)
{
	uint8_t plugins[ENCODED_PLUGIN_DATA_SIZE];
	memset(plugins, 0, sizeof(plugins));
	plugins[0] = 0x5A; // no list the tag files could decode: counts as empty
	int16_t count = 7;
	std::vector<action_data> actions;
	press_key(actions, _key_escape);
	script(actions);
	EXPECT_TRUE(do_choose_plugins_dialog(plugins, &count, _called_from_local_dialog));
	EXPECT_EQ(count, 7) << "Cancel changes nothing";
	EXPECT_EQ(plugins[0], 0x5A);

	actions.clear();
	press_key(actions, _key_return);
	script(actions);
	EXPECT_TRUE(do_choose_plugins_dialog(plugins, &count, _called_from_local_dialog));
	EXPECT_EQ(count, 0) << "OK encodes the (empty) active list";
	// The last pass drew the dialog, to look at.
	const std::filesystem::path frames = std::filesystem::path(VAEL_BINARY_DIR) / "dialog_frames";
	std::filesystem::create_directories(frames);
	write_bmp_file(screen.get(), (frames / "plugins_dialog.bmp").string());
}

// ---------------------------------------------------------------- the graphics panel

device_info_opengl opengl_record = {(2 << 16) | 1, true, "llvmpipe", "Mesa"};

void fake_opengl_query(void)
{
	display_device_query_and_report_modes(_rasterizer_opengl, "OpenGL", &opengl_record);
}

enum
{
	iLANDSCAPE_TEXTURES = 12,
	iLANDSCAPE_FILTERING = 13,
	iVSYNC = 14,
	iFOG = 15,
	iWINDOW = 16,
	iLIMIT = 17,
	iMAX_FPS = 18,
	iCACHE = 20,
	iDEVICES = 22,
	iMODES = 24,
	iGAMMA = 26
};

class graphics_panel_test : public preference_dialogs_test
{
protected:
	void SetUp() override
	{
		preference_dialogs_test::SetUp();
		if (HasFatalFailure()) return;
		register_fake_window_system();
		register_opengl_device_query(fake_opengl_query);
		fake.modes = {{1024, 768}, {800, 600}, {1280, 720}, {640, 480}};
		query_for_screen_devices();
		set_screen_preferences_memory_size(1024);
		default_screen_parameters(&record);
		// The software device at 800 x 600, the frame limit on at 60.
		record.device_index = 0;
		record.mode_index = 1;
		record.width = 800;
		record.height = 600;
		record.flags = _screen_pref_landscape_filtering_flag | _screen_pref_fog_enabled_flag | _screen_pref_windowed_flag |
			_screen_pref_fullscreen_windowed_flag;
		record.max_fps = 60;
		active_screen.prefs = &record;
		dialog = new_dialog(PREFERENCES_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag);
		ASSERT_NE(dialog, nullptr);
		screen_preferences_panel_handler(dialog, _panel_setup_verb, NONE);
	}

	void TearDown() override
	{
		if (dialog) dispose_dialog(dialog);
		active_screen.prefs = nullptr;
		register_opengl_device_query(nullptr);
		preference_dialogs_test::TearDown();
	}

	void hit(int16_t item) { screen_preferences_panel_handler(dialog, _panel_item_hit_verb, item); }

	std::vector<std::string> rows(int16_t item)
	{
		std::vector<std::string> texts;
		for (int16_t row = 0; row < bitmap_get_listbox_row_count(dialog, item); ++row)
		{
			string_list_data data = {};
			int16_t length = sizeof(data);
			bitmap_get_listbox_row_data(dialog, item, row, &data, &length);
			texts.push_back(data.string);
		}
		return texts;
	}

	screen_parameters record = {};
	dialog_data *dialog = nullptr;
};

TEST_F(graphics_panel_test, the_panel_shows_the_record_and_orders_the_modes_by_size)
{
	EXPECT_EQ(rows(iDEVICES), (std::vector<std::string>{"Software", "OpenGL"}));
	EXPECT_EQ(rows(iMODES), (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768", "1280 x 720"}));
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iDEVICES), 0);
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iMODES), 1);
	EXPECT_TRUE(get_checkbox_state(dialog, iLIMIT));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iMAX_FPS));
	EXPECT_EQ(get_double_arrow_control_value(dialog, iMAX_FPS), 60);
	EXPECT_EQ(get_slider_value(dialog, iGAMMA), 512);
	// Software: no vertical sync, no cache, filtering (not anisotropic) enabled, fog unsupported.
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iVSYNC));
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iCACHE));
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iLANDSCAPE_TEXTURES));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iLANDSCAPE_FILTERING));
	EXPECT_TRUE(get_checkbox_state(dialog, iLANDSCAPE_FILTERING));
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iFOG));
	EXPECT_TRUE(get_checkbox_state(dialog, iWINDOW));

	// The row order: fewer numbers first, then width, then height; a style prefix is skipped.
	string_list_data a = {0, "|i800 x 600|p"}, b = {0, "1024 x 480"}, c = {0, "800 x 480"}, d = {0, "Any"};
	EXPECT_LT(resolution_list_sort_proc(&a, 0, &b, 0), 0);
	EXPECT_GT(resolution_list_sort_proc(&a, 0, &c, 0), 0);
	EXPECT_LT(resolution_list_sort_proc(&d, 0, &c, 0), 0);
	EXPECT_EQ(resolution_list_sort_proc(&a, 0, &a, 0), 0);
	device_mode_info preferred = {_device_mode_preferred_flag, 800, 600, 32, 60};
	char text[64];
	format_screen_mode_row(&preferred, text, sizeof(text));
	EXPECT_STREQ(text, "|i800 x 600, 32 bpp, 60 Hz|p");

	// The dialog as drawn, to look at.
	render();
	const std::filesystem::path frames = std::filesystem::path(VAEL_BINARY_DIR) / "dialog_frames";
	std::filesystem::create_directories(frames);
	write_bmp_file(screen.get(), (frames / "preferences_dialog.bmp").string());
}

TEST_F(graphics_panel_test, another_device_keeps_fog_window_and_bit_8_and_takes_the_closest_mode)
{
	bitmap_select_list_item(dialog, iDEVICES, 1);
	hit(iDEVICES);
	EXPECT_EQ(record.device_index, 1);
	EXPECT_EQ(record.mode_index, 1) << "800 x 600 on the OpenGL list too";
	EXPECT_EQ(record.rasterizer_id, make_tag('o', 'g', 'l', 0));
	EXPECT_STREQ(record.device_name, "OpenGL");
	// Kept: fog, windowed, bit 8; the rest the OpenGL 2 device's panel defaults (0xEB), the limit off for vertical sync.
	const uint16_t expected = 0xEB | _screen_pref_fog_enabled_flag | _screen_pref_windowed_flag | _screen_pref_fullscreen_windowed_flag;
	EXPECT_EQ(record.flags, expected);
	EXPECT_EQ(record.max_fps, -60);
	EXPECT_FALSE(get_checkbox_state(dialog, iLIMIT));
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iMAX_FPS));
	EXPECT_TRUE(get_checkbox_state(dialog, iVSYNC));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iFOG));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iCACHE));

	// Vertical sync and the frame limit exclude each other.
	set_checkbox_state(dialog, iLIMIT, 1);
	hit(iLIMIT);
	EXPECT_FALSE(get_checkbox_state(dialog, iVSYNC));
	EXPECT_FALSE(record.flags & _screen_pref_vsync_enabled_flag);
	EXPECT_EQ(record.max_fps, 60);
	set_checkbox_state(dialog, iVSYNC, 1);
	hit(iVSYNC);
	EXPECT_FALSE(get_checkbox_state(dialog, iLIMIT));
	EXPECT_EQ(record.max_fps, -60);

	// A mode chosen in the list; a cache size out of range is bounded.
	bitmap_select_list_item(dialog, iMODES, 3); // 1280 x 720 sorts last
	set_double_arrow_control_value(dialog, iCACHE, -1, -1, 900);
	hit(iMODES);
	EXPECT_EQ(record.mode_index, 2);
	EXPECT_EQ(record.width, 1280);
	EXPECT_EQ(record.height, 720);
	EXPECT_EQ(record.texture_cache_size, MAXIMUM_TEXTURE_CACHE_SIZE);
}

TEST_F(graphics_panel_test, ok_writes_the_record_and_cancel_reads_it_back)
{
	set_checkbox_state(dialog, iWINDOW, 0);
	hit(iWINDOW);
	EXPECT_FALSE(record.flags & _screen_pref_windowed_flag);
	screen_preferences_panel_handler(dialog, _panel_commit_verb, 1);
	record.flags |= _screen_pref_windowed_flag;
	record.max_fps = 200;
	screen_preferences_panel_handler(dialog, _panel_discard_verb, 2);
	EXPECT_FALSE(record.flags & _screen_pref_windowed_flag);
	EXPECT_EQ(record.max_fps, 60);
	EXPECT_EQ(record.width, 800);
	EXPECT_STREQ(record.device_name, "Software");
}

} // namespace
