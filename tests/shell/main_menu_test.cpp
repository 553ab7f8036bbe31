// The main menu on the demo data, headless: its dialog over the empty map
// (the static menu the preferences force) and over the demo game, the
// buttons' enablers, keys and fade, and the single-player records. Frames are drawn through the real
// software path into the fake window and written as BMP.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collections.h"
#include "dialogs.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "interface_definition.h"
#include "life_cycle.h"
#include "main_menu.h"
#include "new_game.h"
#include "plugins.h"
#include "preferences_dialog.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_program_fixture.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

// The fake window's pixels (0x00RRGGBB) as a 24-bit BMP in the build folder's
// "dialog_frames"; their FNV-1a hash.
uint32_t write_window_frame(const std::string &name)
{
	const int32_t width = fake.width, height = fake.height;
	const int32_t row_bytes = (width * 3 + 3) & ~3;
	std::vector<uint8_t> file(54 + size_t(row_bytes) * size_t(height), 0);
	auto put32 = [&file](size_t at, uint32_t value) {
		for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(value >> (8 * i));
	};
	file[0] = 'B', file[1] = 'M';
	put32(2, uint32_t(file.size()));
	put32(10, 54);
	put32(14, 40);
	put32(18, uint32_t(width));
	put32(22, uint32_t(height));
	file[26] = 1, file[28] = 24;
	uint32_t hash = 2166136261u;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x)
		{
			const uint32_t pixel = fake.pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
			uint8_t *out = &file[54 + size_t(height - 1 - y) * size_t(row_bytes) + size_t(x) * 3];
			out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel >> 16);
			for (int i = 0; i < 3; ++i) hash = (hash ^ ((pixel >> (8 * i)) & 0xFF)) * 16777619u;
		}
	const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "dialog_frames";
	std::filesystem::create_directories(folder);
	if (FILE *stream = fopen((folder / (name + ".bmp")).c_str(), "wb"))
	{
		fwrite(file.data(), 1, file.size(), stream);
		fclose(stream);
	}
	return hash;
}

uint16_t button_transparency(dialog_data *dialog, int16_t item)
{
	const auto *data = static_cast<const button_control_data *>(get_dialog_item_extra_data(dialog, item));
	return data ? uint16_t(data->transparency) : uint16_t(0xBEEF);
}

void move_pointer(int16_t x, int16_t y)
{
	shell_event event = {};
	event.type = _shell_event_mouse_motion;
	event.x = x;
	event.y = y;
	queue_input_event_if_necessary(&event);
}

std::string log_file_text(void)
{
	std::ifstream stream("vael_log.txt");
	std::stringstream text;
	text << stream.rdbuf();
	return text.str();
}

class main_menu : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		start_shell_program("vael_main_menu", [] { ASSERT_TRUE(register_vael_controls()); });
	}

	void SetUp() override { enter(); }

	static void enter(void)
	{
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		ASSERT_EQ(get_game_state(), _game_state_displaying_main_menu);
	}

	// Passes until every dialog is drawn.
	static void draw(void)
	{
		for (int pass = 0; pass < 4; ++pass) shell_update_everything();
	}
};

TEST_F(main_menu, the_static_menu_shows_its_backdrop_and_the_buttons_their_enablers_and_keys)
{
	ASSERT_TRUE(get_game_preferences()->flags & _game_pref_static_main_menu_flag) << "the preferences force the static menu";
	dialog_data *dialog = get_main_menu_dialog();
	ASSERT_NE(dialog, nullptr);
	EXPECT_TRUE(dialog->flags & _dialog_is_centered_flag);
	EXPECT_EQ(dialog->background_collection_index, get_collection_index(MAIN_MENU_DIALOG_TAG));
	EXPECT_EQ(dialog->background_sequence_index, 9);
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iMAIN_MENU_TITLE));
	EXPECT_EQ(get_main_globals()->main_collection_index, get_collection_index(MAIN_MENU_DIALOG_TAG));

	// Without saved games, films, networking or the intro movie (the hooks' defaults) their buttons are off.
	struct row
	{
		int16_t item;
		char key;
		bool enabled;
	};
	const row rows[] = {{4, 'C', false}, {3, 'G', false}, {2, 'N', true}, {5, 'F', false}, {6, 'T', true}, {7, 'I', false}, {8, 'P', true},
		{9, 'Q', true}};
	for (const row &entry : rows)
	{
		const control_data *control = find_control(dialog, entry.item);
		ASSERT_NE(control, nullptr) << entry.item;
		EXPECT_EQ(control->keyboard_equivalent, entry.key) << entry.item;
		EXPECT_EQ(control->keyboard_flag_mask, _command_down_bit) << entry.item;
		EXPECT_EQ(bitmap_get_item_enabled(dialog, entry.item), entry.enabled) << entry.item;
	}
	EXPECT_EQ(dialog->cancel_item, iMAIN_MENU_QUIT);

	// The static menu never fades.
	for (int call = 0; call < 500; ++call) main_menu_dialog_handler_proc(dialog, NONE);
	for (const row &entry : rows) EXPECT_EQ(button_transparency(dialog, entry.item), 0) << entry.item;

	draw();
	const uint32_t frame = write_window_frame("main_menu_static");
	EXPECT_EQ(frame, write_window_frame("main_menu_static")) << "the frame is the same when drawn again";
}

TEST_F(main_menu, over_the_demo_game_the_buttons_fade_after_quiet_calls_and_return_at_once)
{
	// The static preference cleared in memory: the menu runs the demo game on '85gi'.
	get_game_preferences()->flags &= ~uint32_t(_game_pref_static_main_menu_flag);
	enter();
	dialog_data *dialog = get_main_menu_dialog();
	ASSERT_NE(dialog, nullptr);
	EXPECT_EQ(dialog->flags, _dialog_is_transparent_flag | _dialog_has_no_background_flag | _dialog_is_centered_flag);
	EXPECT_TRUE(bitmap_get_item_visible(dialog, iMAIN_MENU_TITLE));
	const new_game_data *demo = get_new_game_data();
	ASSERT_NE(demo, nullptr);
	EXPECT_EQ(demo->parameters.type, _game_type_demo);
	EXPECT_EQ(demo->parameters.scenario_tag, DEMO_GAME_MESH_TAG);
	EXPECT_EQ(demo->player_count, 4);
	EXPECT_TRUE(demo->parameters.option_flags & _game_option_camera_tracking_initially_on_flag);
	EXPECT_STREQ(demo->players[3].appearance.name, "Player 4");
	draw();
	write_window_frame("main_menu_demo");

	// The first idle call takes the pointer's place; then quiet calls count.
	main_menu_dialog_handler_proc(dialog, NONE);
	struct step
	{
		int32_t ticks;
		uint16_t transparency;
	};
	const step steps[] = {{300, 0}, {301, 436}, {375, 32768}, {449, 65099}, {450, 0xFFFF}, {600, 0xFFFF}};
	for (const step &entry : steps)
	{
		while (get_main_globals()->ticks < entry.ticks) main_menu_dialog_handler_proc(dialog, NONE);
		EXPECT_EQ(main_menu_button_transparency(entry.ticks), entry.transparency) << entry.ticks;
		for (int16_t item = iMAIN_MENU_NEW_GAME; item <= iMAIN_MENU_QUIT; ++item)
			EXPECT_EQ(button_transparency(dialog, item), entry.transparency) << "item " << item << " at " << entry.ticks;
	}
	// One pixel of movement brings every button back at once.
	int16_t x = 0, y = 0;
	get_mouse_position_vael(&x, &y);
	move_pointer(int16_t(x + 1), y);
	main_menu_dialog_handler_proc(dialog, NONE);
	EXPECT_EQ(get_main_globals()->ticks, 0);
	for (int16_t item = iMAIN_MENU_NEW_GAME; item <= iMAIN_MENU_QUIT; ++item) EXPECT_EQ(button_transparency(dialog, item), 0) << item;

	get_game_preferences()->flags |= _game_pref_static_main_menu_flag;
}

TEST_F(main_menu, the_training_button_starts_the_training_map_and_the_quit_button_quits)
{
	main_menu_dialog_handler_proc(get_main_menu_dialog(), iMAIN_MENU_TRAINING_MAP);
	for (int pass = 0; pass < 20 && get_game_state() != _game_state_running; ++pass) shell_update_everything();
	EXPECT_EQ(get_game_state(), _game_state_running) << "through the map's prologue";
	ASSERT_NE(get_new_game_data(), nullptr);
	EXPECT_EQ(get_new_game_data()->parameters.scenario_tag, TRAINING_MAP_TAG);
	EXPECT_EQ(get_new_game_data()->parameters.plugin_count, 0);
	EXPECT_FALSE(get_new_game_data()->parameters.option_flags & _game_option_continuation_flag);

	enter();
	main_menu_dialog_handler_proc(get_main_menu_dialog(), iMAIN_MENU_QUIT);
	shell_update_everything();
	EXPECT_EQ(get_game_state(), _game_state_over);
}

// The open dialogs that are menus (by their handler).
int count_menu_dialogs(void)
{
	int count = 0;
	for (dialog_data *dialog = get_first_dialog(); dialog; dialog = dialog->next) count += dialog->dialog_handler == main_menu_dialog_handler_proc;
	return count;
}

// A network set-up that runs over the open menu, as the real one does, and
// ends as the test says; a started game is a local one on the training map.
int16_t network_set_up_result = _network_setup_nothing;
bool menu_open_during_set_up = false;

int16_t scripted_network_set_up(service_provider_data *, new_game_data *data)
{
	menu_open_during_set_up = get_main_menu_dialog() && count_menu_dialogs() == 1;
	if (network_set_up_result == _network_setup_start_game)
	{
		memset(data, 0, sizeof(*data));
		get_default_new_game_data(data, _game_type_local, TRAINING_MAP_TAG);
		new_game_add_two_local_players(data);
	}
	return network_set_up_result;
}

TEST_F(main_menu, a_network_set_up_ending_in_the_menu_or_a_game_leaves_no_menu_behind)
{
	shell_network_hooks hooks = {};
	hooks.setup_network_game = scripted_network_set_up;
	register_shell_network_hooks(&hooks);
	struct
	{
		const char *what;
		int16_t result, state;
	} const cases[] = {
		{"back to the menu", _network_setup_back_to_menu, _game_state_displaying_main_menu},
		{"a game starts", _network_setup_start_game, _game_state_running},
	};
	for (const auto &entry : cases)
	{
		enter();
		const size_t mark = log_text().size();
		network_set_up_result = entry.result;
		main_menu_dialog_handler_proc(get_main_menu_dialog(), iMAIN_MENU_NETWORK_GAME);
		EXPECT_TRUE(menu_open_during_set_up) << entry.what;
		draw();
		ASSERT_EQ(get_game_state(), entry.state) << entry.what;
		const bool in_menu = entry.state == _game_state_displaying_main_menu;
		EXPECT_EQ(count_menu_dialogs(), in_menu ? 1 : 0) << entry.what;
		if (!in_menu)
		{
			EXPECT_EQ(get_main_globals()->main_collection_index, -1) << entry.what;
		}

		// Quitting from the menu leaves no dialog open, and nothing drew with released fonts.
		enter();
		main_menu_dialog_handler_proc(get_main_menu_dialog(), iMAIN_MENU_QUIT);
		draw();
		EXPECT_EQ(get_game_state(), _game_state_over) << entry.what;
		EXPECT_EQ(get_first_dialog(), nullptr) << entry.what;
		const std::string logged = log_text().substr(mark);
		EXPECT_EQ(logged.find("definitions are empty"), std::string::npos) << entry.what << ":\n" << logged;
	}
	network_set_up_result = _network_setup_nothing;
}

TEST_F(main_menu, a_continuation_keeps_the_plugins_and_the_formation_rule_but_the_training_map_does_not)
{
	struct case_data
	{
		const char *what;
		tag map;
		uint32_t previous_options;
		int16_t previous_plugins;
		uint32_t expected_rule; // QDX or anti-clump
		bool continuation;
	};
	const uint32_t qdx = _game_option_uses_qdx_flag, anticlump = _game_option_uses_anticlump_flag;
	const case_data cases[] = {
		{"the next level after a game with plugins and QDX", FIRST_SOLO_LEVEL_TAG, qdx | anticlump, 2, qdx, true},
		{"the next level after a game with anti-clump", FIRST_SOLO_LEVEL_TAG, anticlump, 1, anticlump, true},
		{"the next level after a game without plugins", FIRST_SOLO_LEVEL_TAG, 0, 0, 0, false},
		{"the training map", TRAINING_MAP_TAG, qdx, 3, qdx, false},
	};
	for (const case_data &entry : cases)
	{
		new_game_data *data = get_shell_new_game_data();
		memset(data, 0, sizeof(*data));
		data->parameters.option_flags = entry.previous_options | _game_option_continuation_flag;
		data->parameters.plugin_count = entry.previous_plugins;
		memset(data->parameters.plugin_data, 0x5A, sizeof(data->parameters.plugin_data));
		ASSERT_TRUE(setup_single_player_game(entry.map)) << entry.what;
		const new_game_parameter_data &parameters = data->parameters;
		EXPECT_EQ(parameters.scenario_tag, entry.map) << entry.what;
		EXPECT_EQ(parameters.option_flags & (qdx | anticlump), entry.expected_rule) << entry.what;
		EXPECT_EQ(bool(parameters.option_flags & _game_option_continuation_flag), entry.continuation) << entry.what;
		EXPECT_EQ(parameters.plugin_count, entry.continuation ? entry.previous_plugins : 0) << entry.what;
		if (entry.continuation)
		{
			EXPECT_EQ(parameters.plugin_data[0], 0x5A) << entry.what;
		}

		// The single-player record.
		EXPECT_EQ(parameters.scoring, 13) << entry.what;
		EXPECT_EQ(parameters.option_flags & 0xC408Cu, 0xC408Cu) << entry.what;
		EXPECT_FALSE(parameters.option_flags & _game_option_restore_veterans_flag) << entry.what;
		ASSERT_EQ(data->player_count, 3) << entry.what;
		EXPECT_STREQ(data->players[0].appearance.name, "Light");
		EXPECT_EQ(data->players[0].version, 2180);
		EXPECT_EQ(data->players[1].type, _player_type_computer);
		EXPECT_STREQ(data->players[2].appearance.name, "Neutral");
		EXPECT_EQ(data->players[2].appearance.primary_color.red, 0x4000);
		EXPECT_EQ(data->players[2].appearance.primary_color.green, 0);
	}
}

} // namespace

// Driven by input: scripted window events, local time moving with the fake
// clock (so that a pressed button's feedback ends and the press counts).
class main_menu_input : public main_menu
{
protected:
	void SetUp() override
	{
		main_menu::SetUp();
		fake.scripted_events.clear();
		fake.local_tick_milliseconds = 33;
		set_keyboard_queue_task_state(true);
	}

	void TearDown() override
	{
		set_keyboard_queue_task_state(false);
		fake.local_tick_milliseconds = 0;
		fake.scripted_events.clear();
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
	}

	// Passes of the main loop until the shell asks for `state` (at most `limit`).
	static bool run_until_desired(int32_t state, int limit = 400)
	{
		for (int pass = 0; pass < limit; ++pass)
		{
			shell_update_everything();
			if (get_main_globals()->desired_state == state) return true;
		}
		return false;
	}
};

TEST_F(main_menu_input, alt_n_opens_the_new_game_where_return_starts_the_chosen_level_and_escape_cancels)
{
	const int16_t n = 'n';
	// Alt+N, then Escape in the new-game dialog: back in the menu.
	get_main_globals()->desired_state = -1;
	fake_script_key(fake.milliseconds + 50, n, _shell_modifier_left_alt);
	fake_script_key(fake.milliseconds + 600, _symbol_escape);
	for (int pass = 0; pass < 200 && !fake.scripted_events.empty(); ++pass) shell_update_everything();
	EXPECT_TRUE(fake.scripted_events.empty()) << "every key was read";
	EXPECT_EQ(get_main_globals()->desired_state, -1) << "Cancel starts nothing";
	EXPECT_EQ(get_game_state(), _game_state_displaying_main_menu);

	// Alt+N, Return: the chosen level, 'l1  ', goes to its prologue.
	fake_script_key(fake.milliseconds + 50, n, _shell_modifier_left_alt);
	fake_script_key(fake.milliseconds + 600, _symbol_return);
	ASSERT_TRUE(run_until_desired(_game_state_displaying_mesh_prologue));
	ASSERT_NE(get_shell_new_game_data(), nullptr);
	EXPECT_EQ(get_shell_new_game_data()->parameters.scenario_tag, make_tag("l1  "));
}

TEST_F(main_menu_input, the_networking_warnings_second_button_stops_the_warning_for_good)
{
	game_preferences_data *preferences = get_game_preferences();
	preferences->flags |= _game_pref_warn_on_network_failure_flag;
	// 'nelf' (170 x 420) opens centred in the window; its item 2 is [124, 20, 148, 200].
	const int16_t left = int16_t((fake.width - 420) / 2), top = int16_t((fake.height - 170) / 2);
	fake_script_click(fake.milliseconds + 100, int16_t(left + 110), int16_t(top + 136));
	EXPECT_FALSE(warn_no_networking(true)) << "still no networking";
	EXPECT_TRUE(fake.scripted_events.empty());
	EXPECT_FALSE(preferences->flags & _game_pref_warn_on_network_failure_flag);
	// Without the flag no dialog opens at all.
	EXPECT_FALSE(warn_no_networking(true));
	EXPECT_EQ(get_modal_dialog(), nullptr);
}

TEST_F(main_menu_input, checking_qdx_or_anti_clump_in_the_new_game_clears_the_other_and_the_start_keeps_what_is_checked)
{
	const uint32_t qdx = _game_option_uses_qdx_flag, anticlump = _game_option_uses_anticlump_flag;
	// '!new' (420 x 600) opens centred; QDX (13) is [262, 320, 282, 580], anti-clump (12) [288, 320, 308, 580].
	const int16_t left = int16_t((fake.width - 600) / 2), top = int16_t((fake.height - 420) / 2);
	const int16_t box_x = int16_t(left + 330), qdx_y = int16_t(top + 272), anticlump_y = int16_t(top + 298);
	enum { QDX, CLUMP };
	struct
	{
		const char *what;
		uint32_t before;
		std::vector<int> clicks;
		uint32_t expected;
	} const cases[] = {
		{"QDX alone", 0, {QDX}, qdx},
		{"anti-clump clears QDX", 0, {QDX, CLUMP}, anticlump},
		{"QDX clears anti-clump", 0, {CLUMP, QDX}, qdx},
		{"anti-clump checked over a remembered QDX", qdx, {CLUMP}, anticlump},
		{"unchecking leaves the other unchecked", 0, {QDX, CLUMP, CLUMP}, 0},
		{"unchecking QDX does not bring anti-clump back", anticlump, {QDX, QDX}, 0},
		{"nothing clicked keeps the remembered choice", anticlump, {}, anticlump},
	};
	for (const auto &entry : cases)
	{
		set_game_state(_game_state_displaying_main_menu);
		get_main_globals()->desired_state = -1;
		shell_update_everything();
		get_main_globals()->new_game_data.parameters.option_flags = (get_main_globals()->new_game_data.parameters.option_flags & ~(qdx | anticlump)) | entry.before;
		uint32_t at = fake.milliseconds + 50;
		fake_script_key(at, 'n', _shell_modifier_left_alt);
		for (int click : entry.clicks) fake_script_click(at += 500, box_x, click == QDX ? qdx_y : anticlump_y);
		fake_script_key(at + 600, _symbol_return);
		ASSERT_TRUE(run_until_desired(_game_state_displaying_mesh_prologue)) << entry.what;
		EXPECT_TRUE(fake.scripted_events.empty()) << entry.what;
		EXPECT_EQ(get_main_globals()->new_game_data.parameters.option_flags & (qdx | anticlump), entry.expected) << entry.what;
	}
}

TEST_F(main_menu_input, the_preferences_rebuild_the_menu_when_the_static_choice_and_the_backdrop_disagree)
{
	game_preferences_data *preferences = get_game_preferences();
	const auto set_static = [preferences](bool on) {
		preferences->flags = on ? (preferences->flags | _game_pref_static_main_menu_flag) : (preferences->flags & ~uint32_t(_game_pref_static_main_menu_flag));
	};
	struct
	{
		const char *what;
		bool shown_static, wanted_static, rebuilt;
	} const cases[] = {
		{"static wanted over the demo game", false, true, true},
		{"the demo game wanted over the static menu", true, false, true},
		{"the static menu kept", true, true, false},
		{"the demo game kept", false, false, false},
	};
	for (const auto &entry : cases)
	{
		set_static(entry.shown_static);
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		ASSERT_NE(get_main_menu_dialog(), nullptr) << entry.what;
		ASSERT_EQ(bitmap_get_item_visible(get_main_menu_dialog(), iMAIN_MENU_TITLE), !entry.shown_static) << entry.what;
		get_main_globals()->desired_state = -1;

		// The choice differs when the preferences close (Alt+P, then Escape cancels them).
		set_static(entry.wanted_static);
		fake_script_key(fake.milliseconds + 50, 'p', _shell_modifier_left_alt);
		fake_script_key(fake.milliseconds + 600, _symbol_escape);
		bool requested = false;
		for (int pass = 0; pass < 400 && !fake.scripted_events.empty(); ++pass)
		{
			// Over the demo game the loop does not wait, so the fake clock is moved here.
			for (uint32_t quantum = 0; quantum < fake.local_tick_milliseconds; ++quantum) fake_wait_quantum();
			shell_update_everything();
			requested = requested || get_main_globals()->desired_state == _game_state_displaying_main_menu;
		}
		// (Stopping there: the demo game, run on long enough, ends and asks for the menu by itself.)
		requested = requested || get_main_globals()->desired_state == _game_state_displaying_main_menu;
		EXPECT_TRUE(fake.scripted_events.empty()) << entry.what;
		EXPECT_EQ(requested, entry.rebuilt) << entry.what;
		EXPECT_EQ(get_modal_dialog(), nullptr) << entry.what << ": the preferences closed";

		// The menu now stands over the backdrop the choice asks for.
		for (int pass = 0; pass < 4; ++pass) shell_update_everything();
		dialog_data *dialog = get_main_menu_dialog();
		ASSERT_NE(dialog, nullptr) << entry.what;
		EXPECT_EQ(bitmap_get_item_visible(dialog, iMAIN_MENU_TITLE), !entry.wanted_static) << entry.what;
		if (entry.wanted_static) EXPECT_EQ(dialog->background_sequence_index, 9) << entry.what;
		else
		{
			ASSERT_NE(get_new_game_data(), nullptr) << entry.what;
			EXPECT_EQ(get_new_game_data()->parameters.type, _game_type_demo) << entry.what;
		}
	}
	set_static(true);
}

// What the new-game dialog showed for the level last chosen in it.
struct new_game_look
{
	tag level = 0;
	bool qdx_checked = false, qdx_enabled = true, anticlump_checked = false, anticlump_enabled = true, picture_shown = false;
	uint32_t frame_at = 0; // the fake time to keep a frame at
	bool frame_kept = false;
} new_game_seen;

void look_at_new_game(void)
{
	dialog_data *dialog = get_modal_dialog();
	if (!dialog || !bitmap_get_item_visible(dialog, iNEW_GAME_LEVEL_LIST)) return;
	new_game_seen.level = get_entry_point_list_value(dialog, iNEW_GAME_LEVEL_LIST);
	new_game_seen.qdx_checked = get_checkbox_state(dialog, iNEW_GAME_QDX);
	new_game_seen.qdx_enabled = bitmap_get_item_enabled(dialog, iNEW_GAME_QDX);
	new_game_seen.anticlump_checked = get_checkbox_state(dialog, iNEW_GAME_ANTICLUMP);
	new_game_seen.anticlump_enabled = bitmap_get_item_enabled(dialog, iNEW_GAME_ANTICLUMP);
	new_game_seen.picture_shown = bitmap_get_item_visible(dialog, iNEW_GAME_PLUGIN_PICTURE);
	if (!new_game_seen.frame_kept && fake.milliseconds >= new_game_seen.frame_at)
	{
		write_window_frame("new_game_plugin_level");
		new_game_seen.frame_kept = true;
	}
}

TEST_F(main_menu_input, a_plugin_level_that_forces_qdx_shows_the_plugins_picture_and_starts_with_qdx)
{
	// The plugin, active for single-player games.
	std::filesystem::create_directories("plugins");
	std::filesystem::copy_file(std::filesystem::path(VAEL_SHELL_FIXTURES) / "QDX Level Plugin", "plugins/QDX Level Plugin",
		std::filesystem::copy_options::overwrite_existing);
	// The program scans the plugins and caches their maps at its first menu; again for the new one.
	tag_files_update_available_plugins();
	initialize_entry_point_cache();
	int16_t plugin = NONE;
	for (int16_t index = 0; index < tag_file_get_plugin_count(); ++index)
	{
		plugin_info info;
		if (tag_file_indexed_plugin_get(index, &info) && strcmp(info.name, "QDX Level Plugin") == 0) plugin = index;
	}
	ASSERT_NE(plugin, NONE);
	game_preferences_data *preferences = get_game_preferences();
	tag_file_plugins_encode(&plugin, 1, preferences->solo_plugin_data);
	preferences->solo_plugin_count = 1;

	const uint32_t qdx = _game_option_uses_qdx_flag, anticlump = _game_option_uses_anticlump_flag;
	uint32_t &options = get_main_globals()->new_game_data.parameters.option_flags;
	options = (options & ~qdx) | anticlump; // remembered: anti-clump
	// '!new' (420 x 600) opens centred; anti-clump (12) is [288, 320, 308, 580].
	const int16_t left = int16_t((fake.width - 600) / 2), top = int16_t((fake.height - 420) / 2);
	get_main_globals()->desired_state = -1;
	new_game_seen = {};
	uint32_t at = fake.milliseconds + 50;
	fake_script_key(at, 'n', _shell_modifier_left_alt);
	fake_script_key(at += 600, _symbol_down); // the level list sorts "Zeta Proving Ground" after the demo level
	fake_script_click(at += 500, int16_t(left + 330), int16_t(top + 298)); // anti-clump, disabled
	new_game_seen.frame_at = at + 400;
	fake_script_key(at += 600, _symbol_return);
	fake.watch = look_at_new_game;
	const bool started = run_until_desired(_game_state_displaying_mesh_prologue);
	fake.watch = nullptr;
	ASSERT_TRUE(started);
	EXPECT_TRUE(fake.scripted_events.empty());
	EXPECT_EQ(new_game_seen.level, make_tag("zqdx"));
	EXPECT_TRUE(new_game_seen.qdx_checked);
	EXPECT_FALSE(new_game_seen.qdx_enabled);
	EXPECT_FALSE(new_game_seen.anticlump_checked) << "the remembered anti-clump gives way";
	EXPECT_FALSE(new_game_seen.anticlump_enabled);
	EXPECT_TRUE(new_game_seen.picture_shown) << "the plugin's '##s#'";
	EXPECT_TRUE(new_game_seen.frame_kept);
	const new_game_data &chosen = get_main_globals()->new_game_data;
	EXPECT_EQ(chosen.parameters.scenario_tag, make_tag("zqdx"));
	EXPECT_EQ(chosen.parameters.option_flags & (qdx | anticlump), qdx);

	memset(preferences->solo_plugin_data, 0, sizeof(preferences->solo_plugin_data));
	preferences->solo_plugin_count = 0;
	std::filesystem::remove("plugins/QDX Level Plugin");
	tag_files_update_available_plugins();
	initialize_entry_point_cache();
}

// A film manager that answers as the test says and counts its openings;
// with nothing left to answer it behaves as the default (no films, none picked).
// A picked film names a map that is not there, so that its start fails at
// once and the program comes back to the menu on its own.
struct scripted_film_manager
{
	bool available = false;
	std::vector<bool> answers;
	std::vector<int16_t> states; // the game state at each opening
} film_manager;

bool scripted_replay_available(void) { return film_manager.available; }

bool scripted_replay_manager(new_game_data *data)
{
	film_manager.states.push_back(get_game_state());
	if (film_manager.answers.empty()) return false;
	const bool picked = film_manager.answers.front();
	film_manager.answers.erase(film_manager.answers.begin());
	if (picked) data->parameters.scenario_tag = make_tag("zzf9");
	return picked;
}

TEST_F(main_menu_input, the_film_manager_opens_again_on_the_menu_after_a_picked_film_until_none_is_picked)
{
	const int16_t menu = _game_state_displaying_main_menu;
	shell_film_hooks hooks = {};
	hooks.replay_saved_game_available = scripted_replay_available;
	hooks.replay_manager = scripted_replay_manager;
	register_shell_film_hooks(&hooks);
	film_manager = {true, {true}, {}};
	get_game_preferences()->flags |= _game_pref_enabled_camera_tracking_by_default_flag;
	enter();
	ASSERT_TRUE(bitmap_get_item_enabled(get_main_menu_dialog(), iMAIN_MENU_REPLAY_GAME)) << "a film is available";
	EXPECT_TRUE(film_manager.states.empty()) << "nothing was being watched";

	// Alt+F picks a film: it is to be played, with the camera tracking the preference asks for.
	get_main_globals()->desired_state = -1;
	get_main_globals()->new_game_data.parameters.option_flags &= ~uint32_t(_game_option_camera_tracking_initially_on_flag);
	fake_script_key(fake.milliseconds + 50, 'f', _shell_modifier_left_alt);
	ASSERT_TRUE(run_until_desired(_game_state_running));
	EXPECT_EQ(film_manager.states, std::vector<int16_t>({menu}));
	EXPECT_TRUE(get_main_globals()->new_game_data.parameters.option_flags & _game_option_camera_tracking_initially_on_flag);

	// Back in the menu the manager opens at once; a second film picked there
	// cannot start, the menu comes back and opens it again; none picked then,
	// so later entries of the menu leave it closed.
	film_manager.answers = {true, false};
	set_game_state(menu);
	shell_update_everything();
	EXPECT_EQ(get_game_state(), menu);
	EXPECT_EQ(film_manager.states, std::vector<int16_t>({menu, menu, menu}));
	EXPECT_EQ(get_main_globals()->desired_state, -1);
	set_game_state(menu);
	shell_update_everything();
	EXPECT_EQ(film_manager.states.size(), 3u) << "no film was picked last";

	film_manager = {};
	get_game_preferences()->flags &= ~uint32_t(_game_pref_enabled_camera_tracking_by_default_flag);
}

TEST_F(main_menu_input, the_interface_switch_takes_the_demo_interface_and_goes_back_to_default)
{
	// 'srsw' (290 x 320) opens centred: its list [50, 20, 200, 300] holds "Default" and then the demo's interface
	// plugin, one line of interface font 0 each; Save is item 1 [220, 200, 244, 300].
	const int16_t left = int16_t((fake.width - 320) / 2), top = int16_t((fake.height - 290) / 2);
	const int16_t line = get_font_line_height(shell_get_interface_font_index(0));
	ASSERT_GT(line, 0);
	struct step
	{
		int16_t row;
		const char *chosen, *logged;
		bool file;
		const char *first_interface_string; // the reloaded data's: the plugin's or patch level 5's
	};
	const step steps[] = {{1, "Vael Slate Interface", "Switching to Vael Slate Interface...", true, "Done"},
		{0, "", "Switching to Default Interface...", false, "OK"}};
	for (const step &s : steps)
	{
		dialog_data *preferences = new_dialog(PREFERENCES_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag);
		ASSERT_NE(preferences, nullptr);
		interface_preferences_panel_handler(preferences, _panel_setup_verb, NONE);
		fake_script_click(fake.milliseconds + 100, int16_t(left + 160), int16_t(top + 50 + line * s.row + line / 2));
		fake_script_click(fake.milliseconds + 800, int16_t(left + 250), int16_t(top + 232));
		interface_preferences_panel_handler(preferences, _panel_item_hit_verb, iINTERFACES);
		EXPECT_STREQ(get_chosen_interface(), s.chosen) << s.row;
		const size_t mark = log_file_text().size();
		interface_preferences_panel_handler(preferences, _panel_commit_verb, NONE);
		dispose_dialog(preferences);
		const std::string logged = log_file_text().substr(mark);
		EXPECT_NE(logged.find(s.logged), std::string::npos) << logged;
		EXPECT_NE(logged.find("Interface switch complete."), std::string::npos) << logged;
		EXPECT_EQ(std::filesystem::exists("preferences/interface"), s.file) << s.row;
		const int16_t strings = string_list_tag_to_string_index(make_tag("dem3"));
		ASSERT_NE(strings, NONE);
		const char *first = get_string_from_list(strings, 0);
		EXPECT_STREQ(first ? first : "", s.first_interface_string) << s.row;
		shell_update_everything();
		EXPECT_EQ(get_game_state(), _game_state_displaying_main_menu);
	}
}
