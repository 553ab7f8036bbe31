// The dialogs over films and saved games on the demo data, driven by
// scripted input: the name rules, a name that differs only in case, a
// rename to its own name, the last saved game deleted from the load dialog,
// and the film manager with no films and with a film whose map is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "film_manager.h"
#include "film_test_support.h"
#include "films_registration.h"
#include "recording.h"
#include "tag_dialogs.h"
#include "tag_files.h"

namespace
{

class film_dialogs_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		open_demo_tags();
		register_films_with_world();
		film_initialize_recording();
	}

	void script(const std::vector<action_data> &actions)
	{
		harness.script = actions;
		harness.next_action = 0;
	}

	// A checked film or saved game of the demo skirmish as a local tag.
	static int32_t add_recording(tag group, const char *name, tag map = make_tag("dskm"))
	{
		test_film film;
		film.type = group == SAVE_GAME_GROUP_TAG ? _saved_game_recording_type : _normal_recording_type;
		film.ending_time = 40;
		film.blocks = {{0, {{6, 3, 0, 12}}}, {_block_header_last_flag, {}}};
		std::vector<uint8_t> bytes = build_test_film(film);
		if (map != make_tag("dskm"))
		{
			recording_file_header header;
			char reason[RECORDING_REASON_SIZE];
			decode_recording_header(bytes.data(), &header, reason, sizeof(reason));
			header.game.parameters.scenario_tag = map;
			encode_recording_header(&header, bytes.data());
		}
		return tag_file_new_with_data(group, name, RECORDING_VERSION, bytes.data(), int32_t(bytes.size()));
	}

	static int32_t tags_named(tag group, const char *name)
	{
		int32_t count = 0;
		std::vector<int32_t> indexes(64);
		tag_file_info info;
		tag_file_info_new(&info);
		info.group_tag = group;
		const int32_t found = tag_file_enumerate(&info, indexes.data(), int32_t(indexes.size()));
		for (int32_t index = 0; index < found; ++index)
			if (strcasecmp(tag_file_name_get(indexes[size_t(index)]), name) == 0) ++count;
		return count;
	}
};

TEST(film_tag_names, what_a_new_name_may_be)
{
	const struct
	{
		const char *name, *forbidden;
		bool acceptable;
	} cases[] = {
		{"battle of the ford", nullptr, true},
		{"", nullptr, false},
		{"   ", nullptr, false},
		{".x", nullptr, false},
		{"x.", nullptr, true},
		{"Last Replay", "Last Replay", false},
		{"last replay", "Last Replay", true}, // only the exact name is the last film's
		{" a", nullptr, true},
	};
	for (const auto &c : cases) EXPECT_EQ(tag_name_is_acceptable(c.name, c.forbidden), c.acceptable) << '"' << c.name << '"';
}

TEST(film_tag_names, a_prompt_takes_one_name_or_is_shown_as_it_stands)
{
	const struct
	{
		const char *format, *expected;
	} cases[] = {
		{"Replace \"%s\"?", "Replace \"ford\"?"},
		{"100%% sure to delete %s?", "100% sure to delete ford?"},
		{"%s and %s", "%s and %s"},
		{"%d films", "%d films"},
		{"no name", "no name"},
	};
	for (const auto &c : cases)
	{
		char text[MAXIMUM_TAG_DIALOG_PROMPT_LENGTH + 1];
		format_tag_prompt(text, sizeof(text), c.format, "ford");
		EXPECT_STREQ(text, c.expected) << c.format;
	}
	// At most 99 characters.
	char text[MAXIMUM_TAG_DIALOG_PROMPT_LENGTH + 1];
	format_tag_prompt(text, sizeof(text), "%s", std::string(200, 'n').c_str());
	EXPECT_EQ(strlen(text), size_t(MAXIMUM_TAG_DIALOG_PROMPT_LENGTH));
}

TEST_F(film_dialogs_test, a_name_in_another_case_asks_to_replace_and_the_new_tag_keeps_the_old_subgroup)
{
	const int32_t old = add_recording(RECORDING_GROUP_TAG, "FILM");
	ASSERT_NE(old, NONE);
	const tag subgroup = tag_file_get_header_subgroup(old);

	// Cancelling the question goes back to the name; Escape then cancels it all.
	std::vector<action_data> actions;
	type_text(actions, "film");
	press_key(actions, _key_return);
	const size_t question = actions.size();
	press_key(actions, _key_escape);
	press_key(actions, _key_escape);
	script(actions);
	EXPECT_EQ(bitmap_standard_put_tag("", RECORDING_GROUP_TAG, "", RECORDING_VERSION, get_last_film_name()), NONE);
	EXPECT_GT(harness.next_action, question + 1) << "the replace question never opened";
	EXPECT_EQ(tags_named(RECORDING_GROUP_TAG, "film"), 1);

	// Agreeing replaces it: one tag of that name, the old subgroup.
	actions.clear();
	type_text(actions, "film");
	press_key(actions, _key_return);
	press_key(actions, _key_return);
	script(actions);
	const int32_t made = bitmap_standard_put_tag("", RECORDING_GROUP_TAG, "", RECORDING_VERSION, get_last_film_name());
	ASSERT_NE(made, NONE);
	EXPECT_EQ(tag_file_get_header_subgroup(made), subgroup);
	EXPECT_EQ(tags_named(RECORDING_GROUP_TAG, "film"), 1);
}

TEST_F(film_dialogs_test, the_forbidden_name_and_a_name_of_spaces_cannot_be_confirmed)
{
	for (const char *name : {"   ", get_last_film_name()})
	{
		// Return on a disabled OK does nothing; Escape leaves.
		std::vector<action_data> actions;
		press_key(actions, _key_return);
		press_key(actions, _key_escape);
		script(actions);
		EXPECT_EQ(bitmap_standard_put_tag("", RECORDING_GROUP_TAG, name, RECORDING_VERSION, get_last_film_name()), NONE) << name;
		EXPECT_EQ(tags_named(RECORDING_GROUP_TAG, name), 0) << name;
	}
	// 32 characters typed keep 31.
	std::vector<action_data> actions;
	type_text(actions, "abcdefghijklmnopqrstuvwxyz123456");
	press_key(actions, _key_return);
	script(actions);
	const int32_t made = bitmap_standard_put_tag("", RECORDING_GROUP_TAG, "", RECORDING_VERSION, get_last_film_name());
	ASSERT_NE(made, NONE);
	EXPECT_STREQ(tag_file_name_get(made), "abcdefghijklmnopqrstuvwxyz12345");
}

TEST_F(film_dialogs_test, renaming_a_film_to_its_own_name_does_nothing_and_asks_nothing)
{
	int32_t film = add_recording(RECORDING_GROUP_TAG, "ford");
	ASSERT_NE(film, NONE);
	std::vector<action_data> actions;
	press_key(actions, _key_return);
	script(actions);
	// A question would outlive the script.
	EXPECT_FALSE(bitmap_rename_tag(&film, "", RECORDING_GROUP_TAG, get_last_film_name()));
	EXPECT_STREQ(tag_file_name_get(film), "ford");
}

TEST_F(film_dialogs_test, deleting_the_last_saved_game_leaves_an_empty_list_and_no_picture)
{
	ASSERT_NE(add_recording(SAVE_GAME_GROUP_TAG, "at the ford"), NONE);
	std::vector<action_data> actions;
	append_item_click(actions, STANDARD_GET_SAVEGAME_TAG, iDELETE_GAME);
	ASSERT_FALSE(HasFatalFailure());
	press_key(actions, _key_return); // the question: Delete
	press_key(actions, _key_return); // Load with nothing selected
	script(actions);
	EXPECT_EQ(select_game_to_load_dialog(), NONE);
	EXPECT_EQ(tag_file_count_subgroup_headers(SAVE_GAME_GROUP_TAG), 0);

	// The list as it is filled again: empty, and no picture.
	dialog_data *dialog = new_dialog(STANDARD_GET_SAVEGAME_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	ASSERT_NE(dialog, nullptr);
	EXPECT_EQ(setup_save_game_list(dialog), NONE);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, iFILES_TO_GET_LIST), 0);
	dispose_dialog(dialog);
}

TEST_F(film_dialogs_test, the_film_manager_offers_nothing_without_films_and_cannot_start_a_film_whose_map_is_missing)
{
	dialog_data *dialog = new_dialog(STANDARD_GET_REPLAY_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	ASSERT_NE(dialog, nullptr);
	setup_replay_dialog_to_match_header(dialog, NONE);
	for (int16_t item : {int16_t(1), int16_t(iDELETE_REPLAY), int16_t(iRENAME_REPLAY), int16_t(iREPLAY_LAST_GAME), int16_t(iSAVE_LAST_REPLAY)})
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, item)) << item;
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iGAME_PANEL));
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iPLAYER_LIST));

	// A film of a map not installed, needing no plugin: OK reads "Find Plugins" and is off.
	const int32_t lost = add_recording(RECORDING_GROUP_TAG, "lost map", make_tag("nmap"));
	ASSERT_NE(lost, NONE);
	setup_replay_dialog_to_match_header(dialog, lost);
	char text[64];
	get_button_control_name(dialog, 1, text, sizeof(text) - 1);
	EXPECT_STREQ(text, "Find Plugins");
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, 1));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iDELETE_REPLAY));

	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iRENAME_REPLAY));

	// The last film itself cannot take another name.
	const int32_t last = add_recording(RECORDING_GROUP_TAG, get_last_film_name());
	ASSERT_NE(last, NONE);
	setup_replay_dialog_to_match_header(dialog, last);
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iRENAME_REPLAY));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iDELETE_REPLAY));
	dispose_dialog(dialog);
}

} // namespace
