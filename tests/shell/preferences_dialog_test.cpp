// The preference dialogs on the demo data, driven by scripted input: the
// content lock's password dialogs, the sound and graphics panels of '!prf'
// and the plugins dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "../foundation/tag_files_test_support.h"
#include "fake_window_system.h"
#include "game_preferences.h"
#include "preferences_dialog.h"
#include "screen_preferences.h"
#include "shell_hooks.h"
#include "shell_screen.h"

namespace
{

// Reads the regular files under the folder, subfolders included, and joins their contents into one
// string, so a single search covers them together. The joining order is whatever the directory
// walk gives, so the result suits searching and not comparing. The walk throws if the folder does
// not exist.
std::string file_bytes(const std::filesystem::path &path)
{
	std::string bytes;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
		if (entry.is_regular_file()) bytes += read_file(entry.path());
	return bytes;
}

// Base of the fixtures below: the dialog harness with the demo tags opened on top. Input comes
// from a fixed list of records given to script(), or, in the plugin tests, from the harness's
// feed.
class preference_dialogs_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// A fatal assertion in the base SetUp leaves only that function, so without this test the
		// set-up would carry on over a half-built fixture. The derived fixtures repeat the check
		// for the same reason.
		if (HasFatalFailure()) return;
		open_demo_tags();
	}

	// The read position has to go back to 0 with the new records. Left where the last run ended,
	// it would skip the start of the new script, and read_past() would count from the wrong place.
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
	// Records up to and including the first Return. If the dialog had accepted the first pair it
	// would have closed there, so reading beyond this count shows that it stayed open and asked
	// again.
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
	// Read after the write above, so the search below covers the file as it stands once the lock
	// has been set and lifted again.
	const std::string stored = file_bytes(folder / "preferences");
	ASSERT_FALSE(stored.empty());
	// The record's raw bytes, zeros included, so typed text would be found in whichever field it
	// had been left.
	const std::string memory(reinterpret_cast<const char *>(record), sizeof(*record));
	// The last entry is the word both passwords share, so a copy cut short after its first word is
	// found too.
	for (const char *typed : {"moon seven", "moon eight", "moon"})
	{
		EXPECT_EQ(memory.find(typed), std::string::npos) << typed;
		EXPECT_EQ(stored.find(typed), std::string::npos) << typed;
		EXPECT_EQ(log_text().find(typed), std::string::npos) << typed;
	}

	// With no password stored the lock lifts without a dialog.
	set_no_blood_password(record, "");
	// The flag is set by hand because the dialog route sets the lock together with a password, and
	// this case needs a lock without one.
	record->flags |= _game_pref_censored_flag;
	// The script is empty, so there are no records with which a password dialog could be answered.
	script({});
	EXPECT_TRUE(press_no_blood_button());
	EXPECT_FALSE(record->flags & _game_pref_censored_flag);
}

TEST_F(preference_dialogs_test, the_plugins_dialog_keeps_the_list_on_cancel_and_encodes_the_active_one_on_ok)
{
	uint8_t plugins[ENCODED_PLUGIN_DATA_SIZE];
	memset(plugins, 0, sizeof(plugins));
	plugins[0] = 0x5A; // no list the tag files could decode: counts as empty
	// A start value that differs from the 0 an accepted empty list gives, so a count left alone by
	// Cancel can be told from one written by OK.
	int16_t count = 7;
	std::vector<action_data> actions;
	press_key(actions, _key_escape);
	script(actions);
	EXPECT_TRUE(do_choose_plugins_dialog(plugins, &count, _called_from_local_dialog));
	EXPECT_EQ(count, 7) << "Cancel changes nothing";
	EXPECT_EQ(plugins[0], 0x5A);

	// The same buffer goes in again. Cancel left its undecodable first byte in place, so OK also
	// starts from a list that counts as empty and writes a count of 0.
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

// ---------------------------------------------------------------- the plugins dialog

// The input of a modal run made step by step: each step looks at the modal
// dialog as the last input left it and adds the records to send next.
struct modal_steps
{
	using step = std::function<void(dialog_data *dialog, std::vector<action_data> &next)>;
	// Run once each, in order. A step is called only when the records of the step before it have
	// been handed out, so what it sees in the dialog is the outcome of that input.
	std::vector<step> steps;
	size_t next_step = 0;
	std::vector<action_data> queue;
	// Index of the next record to hand out from the queue. It goes back to 0 whenever the queue is
	// emptied; the two must change together.
	size_t next_record = 0;

	// Hands out the next queued record and, when the queue is used up, calls the next step to
	// refill it. Returns false, with the action untouched, once both records and steps have run
	// out.
	bool feed(action_data *action)
	{
		// A loop and not a single test, because a step may add no records. The following step is
		// then called at once, until one gives input or none is left.
		while (next_record == queue.size())
		{
			if (next_step == steps.size()) return false;
			queue.clear();
			next_record = 0;
			steps[next_step++](get_modal_dialog(), queue);
		}
		*action = queue[next_record++];
		return true;
	}
};

// Quiet passes long enough (half a second) for a pressed button to report.
void quiet_passes(std::vector<action_data> &next)
{
	// Ten records of 50 make the 500 milliseconds. The pointer is far off the screen, so these
	// passes do not touch a control.
	for (int i = 0; i < 10; ++i) next.push_back(make_action(-1000, -1000, {}, 50));
}

// A double click on the first row of a list of the open dialog.
void double_click_first_row(dialog_data *dialog, int16_t item, std::vector<action_data> &next)
{
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, item, &bounds);
	// Walks down the list one pixel at a time until the list itself reports row 0 at that point.
	// The test thus needs to know neither the row height nor what lies above the first row.
	for (int16_t y = bounds.top; y < bounds.bottom; ++y)
	{
		const point2d point = {int16_t(bounds.left + 20), y};
		if (bitmap_list_get_row_at_point(dialog, item, point, nullptr) != 0) continue;
		// Each press is held a few samples, as a hand does; the second
		// carries the input layer's double-click bit.
		const int16_t x = int16_t(dialog->bounds.left + point.x), at = int16_t(dialog->bounds.top + y + 2);
		for (const action_data &action : click_actions(x, at, 3)) next.push_back(action);
		// The button has to be seen up between the two presses, or the second would look like the
		// first one still held.
		next.push_back(make_action(x, at, {}, 30));
		next.push_back(make_action(x, at, {_left_mouse_click_bit, _left_mouse_down_bit, _double_left_mouse_down_bit}));
		for (int i = 0; i < 3; ++i) next.push_back(make_action(x, at, {_left_mouse_down_bit}));
		next.push_back(make_action(x, at));
		// Lets the list report the double click before the queue runs out, so the next step looks
		// at the changed lists.
		quiet_passes(next);
		return;
	}
	// Reached when the list has no row 0, for example when it is empty. No records were added, so
	// feed() goes straight on to the next step and the run can still end.
	ADD_FAILURE() << "no first row in list " << item;
}

// Names of the rows that the filter and the moves between the lists leave showing, from top to
// bottom. The list's row count may include hidden rows, so each row is asked whether it is
// visible. A row's name must contain "Plugin", since substr throws when the search finds nothing.
std::vector<std::string> visible_plugin_rows(dialog_data *dialog, int16_t item)
{
	std::vector<std::string> names;
	for (int16_t row = 0; row < bitmap_get_listbox_row_count(dialog, item); ++row)
	{
		if (!bitmap_list_item_visible(dialog, item, row)) continue;
		const std::string name = list_row<plugin_list_data>(dialog, item, row).name;
		const size_t start = name.find("Plugin");
		// Nine characters are "Plugin", the space and two digits, which drops any style marks on
		// either side.
		names.push_back(name.substr(start, 9)); // "Plugin NN" without the non-map style
	}
	return names;
}

// Runs the plugins dialog over seventeen plugins, one more than the active list takes. The input
// is made step by step through the harness's feed, because the later clicks depend on where the
// rows are after the earlier ones.
class plugins_dialog_test : public preference_dialogs_test
{
protected:
	void SetUp() override
	{
		preference_dialogs_test::SetUp();
		if (HasFatalFailure()) return;
		// Seventeen plugins without maps, "Plugin 01" to "Plugin 17".
		for (int number = 1; number <= 17; ++number)
		{
			char name[16];
			snprintf(name, sizeof(name), "Plugin %02d", number);
			ASSERT_TRUE(write_tag_file("plugins", name, _tag_file_type_plugin, -1, {{"stli", "pl00", name, std::string(name) + "\r"}}));
		}
		// The list of plugins is built from the tag files on disk, so it is refreshed after the
		// last file is written and before the count is checked.
		tag_files_update_available_plugins();
		ASSERT_EQ(tag_file_get_plugin_count(), 17);
		memset(plugins, 0, sizeof(plugins));
		// The function holds a pointer to this fixture, which is why TearDown takes it out of the
		// harness first.
		harness.feed = [this](action_data *action) { return input.feed(action); };
	}

	void TearDown() override
	{
		harness.feed = nullptr;
		preference_dialogs_test::TearDown();
	}

	// Turns the encoded buffer back into plugin names, in their stored order. An index without
	// plugin information is skipped, and a buffer that cannot be decoded gives an empty list, the
	// same as one with no plugins.
	std::vector<std::string> decoded_names(void) const
	{
		int16_t indexes[MAXIMUM_ENCODED_PLUGINS];
		int16_t count = 0;
		std::vector<std::string> names;
		if (!tag_file_plugins_decode(indexes, &count, plugins, sizeof(plugins), nullptr, 0)) return names;
		for (int16_t i = 0; i < count; ++i)
		{
			plugin_info info;
			if (tag_file_indexed_plugin_get(indexes[i], &info)) names.push_back(info.name);
		}
		return names;
	}

	uint8_t plugins[ENCODED_PLUGIN_DATA_SIZE];
	int16_t count = 0;
	modal_steps input;
};

// Each step looks at the lists before it clicks, so entry i holds the state after i double clicks:
// 0 rows at first, 16 after the sixteenth, and still 16 after the seventeenth. With the look in
// the closing step that makes 18 entries.
TEST_F(plugins_dialog_test, the_active_list_takes_sixteen_of_seventeen_plugins)
{
	std::vector<size_t> active_rows;
	std::vector<bool> arrow_enabled;
	// Item 4 is the installed list, item 5 the active one and item 8 the arrow between them. The
	// arrow is expected to go dead as soon as the active list is full.
	auto look = [&](dialog_data *dialog) {
		active_rows.push_back(size_t(bitmap_get_listbox_row_count(dialog, 5)));
		arrow_enabled.push_back(bitmap_get_item_enabled(dialog, 8));
	};
	// Seventeen double clicks on the first installed plugin; the last one is refused.
	for (int i = 0; i < 17; ++i)
	{
		// The steps keep references to the locals of this test, which is sound because they run
		// inside the dialog call below, before the locals go away.
		input.steps.push_back([&](dialog_data *dialog, std::vector<action_data> &next) {
			look(dialog);
			double_click_first_row(dialog, 4, next);
		});
	}
	input.steps.push_back([&](dialog_data *dialog, std::vector<action_data> &next) {
		look(dialog);
		// A double click takes the plugin out of the installed list, so the next one becomes the
		// first row. After sixteen moves only the last is left, and the refused click must leave
		// it there.
		EXPECT_EQ(visible_plugin_rows(dialog, 4), (std::vector<std::string>{"Plugin 17"}));
		press_key(next, _key_return);
	});
	EXPECT_TRUE(do_choose_plugins_dialog(plugins, &count, _called_from_local_dialog));
	ASSERT_EQ(active_rows.size(), 18u);
	for (size_t i = 0; i < active_rows.size(); ++i)
	{
		EXPECT_EQ(active_rows[i], std::min<size_t>(i, 16)) << "after " << i << " double clicks";
		EXPECT_EQ(arrow_enabled[i], i < 16) << "after " << i << " double clicks";
	}
	EXPECT_EQ(count, 16);
	std::vector<std::string> expected;
	for (int number = 1; number <= 16; ++number)
	{
		char name[16];
		snprintf(name, sizeof(name), "Plugin %02d", number);
		expected.push_back(name);
	}
	// The plugins come back in the order they were added, not merely as the same set.
	EXPECT_EQ(decoded_names(), expected);
}

TEST_F(plugins_dialog_test, the_filter_narrows_the_installed_list_at_every_key)
{
	struct key_step
	{
		// One key press and the installed rows expected after it. The keys build up the filter
		// "1", "17", "17x" and then take it back one character at a time.
		int16_t key_code;
		char ascii;
		std::vector<std::string> shown; // after the key
	};
	// The names with a 1 anywhere in the number: 01 has it as the second digit, 10 to 17 as the
	// first.
	const std::vector<std::string> with_1 = {"Plugin 01", "Plugin 10", "Plugin 11", "Plugin 12", "Plugin 13", "Plugin 14",
		"Plugin 15", "Plugin 16", "Plugin 17"};
	const key_step keys[] = {
		{key_code_of('1'), '1', with_1},
		{key_code_of('7'), '7', {"Plugin 17"}},
		{key_code_of('x'), 'x', {}},
		{_key_backspace, 8, {"Plugin 17"}},
		{_key_backspace, 8, with_1},
		{_key_backspace, 8, {}}, // the whole list, checked apart
	};
	std::vector<std::vector<std::string>> shown;
	size_t all_rows = 0;
	for (const key_step &key : keys)
	{
		// Each key takes two steps: this one sends it with the quiet passes after it, and the next
		// one reads the rows once those passes are done.
		input.steps.push_back([&, key](dialog_data *, std::vector<action_data> &next) {
			next.push_back(key_action(key.key_code, key.ascii));
			quiet_passes(next);
		});
		input.steps.push_back([&](dialog_data *dialog, std::vector<action_data> &next) {
			shown.push_back(visible_plugin_rows(dialog, 4));
			all_rows = size_t(bitmap_get_listbox_row_count(dialog, 4));
			next.push_back(make_action(-1000, -1000));
		});
	}
	input.steps.push_back([](dialog_data *, std::vector<action_data> &next) { press_key(next, _key_escape); });
	EXPECT_TRUE(do_choose_plugins_dialog(plugins, &count, _called_from_local_dialog));
	ASSERT_EQ(shown.size(), std::size(keys));
	// The last key is left out of this loop. Its entry in the table is an empty placeholder, and
	// its seventeen rows are checked by count below.
	for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], keys[i].shown) << "after key " << i;
	EXPECT_EQ(shown.back().size(), 17u) << "an empty filter shows every plugin again";
	EXPECT_EQ(all_rows, 17u);
	EXPECT_EQ(count, 0) << "Cancel";
}

// ---------------------------------------------------------------- the sound panel

// The sound record the panel edits, as the sound subsystem keeps it, and
// whether the menu music plays.
struct sound_record
{
	// When false, record_read() refuses, as if no sound preferences were there.
	bool exists;
	int16_t volume;
	uint32_t flags;
	bool music;
	// Keeps each volume set, in order, so a test can tell that no volume was set at all, which the
	// volume field alone could not show.
	std::vector<int16_t> volumes_applied;
};
// Shared by the hook functions below and the tests. The hooks take no argument that could carry a
// fixture, so the state lives at file level and is put back for each case.
sound_record sound;

// Without a record both outputs are left as the caller had them.
bool record_read(int16_t *volume, uint32_t *flags)
{
	if (!sound.exists) return false;
	*volume = sound.volume;
	*flags = sound.flags;
	return true;
}
void record_volume(int16_t volume)
{
	sound.volume = volume;
	sound.volumes_applied.push_back(volume);
}
void record_flags(uint32_t flags) { sound.flags = flags; }
void record_music_start(void) { sound.music = true; }
void record_music_stop(void) { sound.music = false; }

class sound_panel_test : public preference_dialogs_test
{
protected:
	void SetUp() override
	{
		preference_dialogs_test::SetUp();
		if (HasFatalFailure()) return;
		shell_sound_hooks hooks = {};
		hooks.read_sound_preferences = record_read;
		hooks.set_master_volume = record_volume;
		hooks.set_sound_preferences_flags = record_flags;
		hooks.start_main_menu_music = record_music_start;
		hooks.stop_main_menu_music = record_music_stop;
		register_shell_sound_hooks(&hooks);
		// In place before the dialog is built, so a hook called while it is being made already
		// finds a record.
		sound = {true, 192, 0, false, {}};
		dialog = new_dialog(PREFERENCES_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag);
		ASSERT_NE(dialog, nullptr);
	}

	void TearDown() override
	{
		// Null when SetUp stopped before the dialog was made.
		if (dialog) dispose_dialog(dialog);
		// The hooks stay (a slot cannot go back to its default); without a
		// record they answer as the defaults do.
		sound = {};
		preference_dialogs_test::TearDown();
	}

	dialog_data *dialog = nullptr;
};

TEST_F(sound_panel_test, the_volume_and_music_change_at_once_and_cancel_brings_back_the_stored_ones)
{
	// The second bit works in reverse: set means no music, so the music box shows its opposite.
	enum : uint32_t { ambient = 2, music_off = 8 };
	// One run of the panel from set-up to closing. In "music on, OK" the flags start at 2 with the
	// box ticked; unticking it and pressing OK gives 2 | 8 = 10, no music and volume 64. With
	// Cancel the same changes end at flags 2, music playing and volume 192.
	struct case_data
	{
		const char *what;
		uint32_t stored_flags;
		int16_t closing_verb;
		uint32_t flags_after;
		bool music_after;
		int16_t volume_after;
	};
	// Each case moves the slider to 64 and clicks the music box once.
	const case_data cases[] = {
		{"music on, Cancel", ambient, _panel_discard_verb, ambient, true, 192},
		{"music off, Cancel", music_off, _panel_discard_verb, music_off, false, 192},
		{"music on, OK", ambient, _panel_commit_verb, ambient | music_off, false, 64},
		{"music off, OK", music_off, _panel_commit_verb, 0, true, 64},
	};
	for (const case_data &entry : cases)
	{
		// Each case starts from a fresh record, with the music playing exactly when the stored
		// flag allows it.
		sound = {true, 192, entry.stored_flags, !(entry.stored_flags & music_off), {}};
		sound_preferences_panel_handler(dialog, _panel_setup_verb, NONE);
		EXPECT_EQ(get_slider_value(dialog, iVOLUME), 192) << entry.what;
		EXPECT_EQ(get_checkbox_state(dialog, iAMBIENT_SOUNDS), (entry.stored_flags & ambient) != 0) << entry.what;
		const bool music_box = get_checkbox_state(dialog, iPLAY_MUSIC);
		EXPECT_EQ(music_box, !(entry.stored_flags & music_off)) << entry.what;

		// Setting the control's value is followed by an item hit sent to the handler, which is
		// what makes the panel act on the new value.
		set_slider_value(dialog, iVOLUME, 64);
		sound_preferences_panel_handler(dialog, _panel_item_hit_verb, iVOLUME);
		EXPECT_EQ(sound.volume, 64) << entry.what << ": the volume changes at once";
		set_checkbox_state(dialog, iPLAY_MUSIC, !music_box);
		sound_preferences_panel_handler(dialog, _panel_item_hit_verb, iPLAY_MUSIC);
		EXPECT_EQ(sound.music, !music_box) << entry.what << ": the music follows the box at once";

		sound_preferences_panel_handler(dialog, entry.closing_verb, entry.closing_verb == _panel_commit_verb ? 1 : 2);
		EXPECT_EQ(sound.volume, entry.volume_after) << entry.what;
		EXPECT_EQ(sound.flags, entry.flags_after) << entry.what;
		EXPECT_EQ(sound.music, entry.music_after) << entry.what;
	}

	// Without a sound record the panel only shows a silent, disabled slider.
	sound = {false, 192, 0, false, {}};
	sound_preferences_panel_handler(dialog, _panel_setup_verb, NONE);
	EXPECT_EQ(get_slider_value(dialog, iVOLUME), 0);
	for (int16_t item : {iVOLUME, iAMBIENT_SOUNDS, iPLAY_MUSIC}) EXPECT_FALSE(bitmap_get_item_enabled(dialog, item)) << item;
	sound_preferences_panel_handler(dialog, _panel_discard_verb, 2);
	EXPECT_TRUE(sound.volumes_applied.empty()) << "Cancel touches no volume without a record";
}

// ---------------------------------------------------------------- the graphics panel

device_info_opengl opengl_record = {(2 << 16) | 1, true, "llvmpipe", "Mesa"};

// Stands in for the real device query and reports one OpenGL device, which becomes index 1 after
// the software device.
void fake_opengl_query(void)
{
	display_device_query_and_report_modes(_rasterizer_opengl, "OpenGL", &opengl_record);
}

// Item numbers of the controls in the preferences dialog, as the handler and the control functions
// take them.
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

// Drives the graphics panel directly through its handler, over the software device and the OpenGL
// one reported above. The fixture's own record takes the place of the screen preferences.
class graphics_panel_test : public preference_dialogs_test
{
protected:
	void SetUp() override
	{
		preference_dialogs_test::SetUp();
		if (HasFatalFailure()) return;
		register_fake_window_system();
		// Registered before the devices are queried, as the query below is what calls it.
		register_opengl_device_query(fake_opengl_query);
		// Out of size order on purpose: a mode's index is its place here, while its row comes from
		// sorting. 1280 x 720 is index 2 but row 3, and 640 x 480 is index 3 but row 0.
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
		// The sign carries the switch: a positive number is a limit in force, and a negative one
		// keeps the number while the limit is off.
		record.max_fps = 60;
		// The active screen now points into this fixture, so TearDown must clear the pointer
		// before the record goes away.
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

	// Tells the panel that an item was used. The control's new value has to be set before the
	// call.
	void hit(int16_t item) { screen_preferences_panel_handler(dialog, _panel_item_hit_verb, item); }

	std::vector<std::string> rows(int16_t item)
	{
		return list_rows<string_list_data>(dialog, item, [](const string_list_data &data) { return std::string(data.string); });
	}

	screen_parameters record = {};
	dialog_data *dialog = nullptr;
};

TEST_F(graphics_panel_test, the_panel_shows_the_record_and_orders_the_modes_by_size)
{
	EXPECT_EQ(rows(iDEVICES), (std::vector<std::string>{"Software", "OpenGL"}));
	EXPECT_EQ(rows(iMODES), (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768", "1280 x 720"}));
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iDEVICES), 0);
	// The identifier is the mode's index on the device, not its row.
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
	// Width decides before height: 800 goes before 1024 although 600 is more than 480.
	EXPECT_LT(resolution_list_sort_proc(&a, 0, &b, 0), 0);
	EXPECT_GT(resolution_list_sort_proc(&a, 0, &c, 0), 0);
	// "Any" holds no numbers and so goes before a row with two.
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
	// Selecting the row changes only the list; the record moves to the other device when the hit
	// is reported.
	bitmap_select_list_item(dialog, iDEVICES, 1);
	hit(iDEVICES);
	EXPECT_EQ(record.device_index, 1);
	EXPECT_EQ(record.mode_index, 1) << "800 x 600 on the OpenGL list too";
	EXPECT_EQ(record.rasterizer_id, make_tag('o', 'g', 'l', 0));
	EXPECT_STREQ(record.device_name, "OpenGL");
	// Kept: fog, windowed, bit 8; the rest the OpenGL 2 device's panel defaults (0xEB), the limit off for vertical sync.
	const uint16_t expected = 0xEB | _screen_pref_fog_enabled_flag | _screen_pref_windowed_flag | _screen_pref_fullscreen_windowed_flag;
	EXPECT_EQ(record.flags, expected);
	// Vertical sync comes on with this device's defaults and switches the limit off, but the 60 is
	// kept behind the minus sign.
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
	// Ticking the limit brings back the same 60 that was kept as -60, so switching between the two
	// settings does not lose the number.
	EXPECT_EQ(record.max_fps, 60);
	set_checkbox_state(dialog, iVSYNC, 1);
	hit(iVSYNC);
	EXPECT_FALSE(get_checkbox_state(dialog, iLIMIT));
	EXPECT_EQ(record.max_fps, -60);

	// A mode chosen in the list; a cache size out of range is bounded.
	bitmap_select_list_item(dialog, iMODES, 3); // 1280 x 720 sorts last
	set_double_arrow_control_value(dialog, iCACHE, -1, -1, 900);
	// The hit names the modes list, yet the cache size set just before is taken over as well: 900
	// ends up at the maximum.
	hit(iMODES);
	// Row 3 of the sorted list is mode 2 on the device, and the index is what the record keeps.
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
	// The record is changed by hand after OK, so that Cancel has something to undo. The window
	// flag was on at set-up and off when OK was pressed; finding it off afterwards shows that
	// Cancel reads what OK wrote and not the values from set-up.
	record.flags |= _screen_pref_windowed_flag;
	record.max_fps = 200;
	screen_preferences_panel_handler(dialog, _panel_discard_verb, 2);
	EXPECT_FALSE(record.flags & _screen_pref_windowed_flag);
	EXPECT_EQ(record.max_fps, 60);
	EXPECT_EQ(record.width, 800);
	EXPECT_STREQ(record.device_name, "Software");
}

} // namespace
