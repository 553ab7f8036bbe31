// The control bar, the status bar and the dialogs over a running game of
// the demo skirmish, headless (the fake window system and the software
// screen): the three layouts by width, enabling of chat and ally by game
// and teams, the Shift caption, the inventory buttons, the map opened on
// the first tick, the F6 keys; the quit dialog's items by game type, the
// hints dialog's tips and checkbox, unit trading's points; and the frames
// with both bars and the quit dialog (BMPs in the build folder, compared by
// pixel hash).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../shapes/drawing_test_support.h"
#include "action_dispatch.h"
#include "definitions.h"
#include "bitmaps.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "dialogs.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_dialogs.h"
#include "markers.h"
#include "mesh.h"
#include "monster_items.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "overhead_map.h"
#include "players.h"
#include "projectiles.h"
#include "selection.h"
#include "services_shell.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_platform.h"
#include "shell_program_fixture.h"
#include "shell_screen.h"
#include "unit_definitions.h"
#include "veterans.h"

namespace
{

// The skirmish is the map start_game uses when a test names none. The field is loaded only by the
// inventory test, which needs the bearer that stands on it.
constexpr tag DEMO_SKIRMISH = make_tag("dskm");
constexpr tag DEMO_FIELD = make_tag("dfld");

button_control_data *button(dialog_data *dialog, int16_t item)
{
	// The cast is unchecked, so the item must be a button. The pointer leads into the dialog
	// itself, and the tests therefore fetch the control bar's dialog again after each remake.
	return static_cast<button_control_data *>(get_dialog_item_extra_data(dialog, item));
}

std::string caption(dialog_data *dialog, int16_t item)
{
	// Zeroed first, so a getter that writes nothing yields an empty string and not stack garbage.
	char text[256] = {};
	get_button_control_name(dialog, item, text, sizeof(text));
	return text;
}

// The window's rows of both bars and the rectangle of a dialog over the
// view, when one is given (the rest of the view holds the weather's
// particles, which fall differently from run to run).
uint64_t bars_hash(const dialog_data *dialog = nullptr)
{
	// Each pixel is xored in and then multiplied, so the result depends on the order of the pixels
	// as well as their values. The expected hashes in the picture test hold only for this start
	// value, this multiplier and this row by row walk.
	uint64_t hash = 1469598103934665603ull;
	for (int32_t y = 0; y < fake.height; ++y)
	{
		const bool bar_row = y < STATUS_BAR_HEIGHT || y >= fake.height - CONTROL_BAR_HEIGHT;
		for (int32_t x = 0; x < fake.width; ++x)
		{
			// The right and bottom edges are exclusive, and a dialog that overlaps a bar adds no
			// pixel twice, because the test below asks only whether a pixel lies in either area.
			const bool in_dialog = dialog && y >= dialog->bounds.top && y < dialog->bounds.bottom && x >= dialog->bounds.left &&
				x < dialog->bounds.right;
			if (!bar_row && !in_dialog) continue;
			// Only the low 24 bits count, so whatever the drawing code leaves in the top byte of a
			// pixel cannot change the hash.
			hash ^= fake.pixels[size_t(y) * size_t(fake.width) + size_t(x)] & 0xFFFFFFu;
			hash *= 1099511628211ull;
		}
	}
	return hash;
}

std::string static_text(dialog_data *dialog, int16_t item)
{
	char text[1024] = {};
	get_bitmap_dialog_static_item_text(dialog, item, text, sizeof(text));
	return text;
}

// The fake window's pixels as <build>/tests/shell/pictures/<name>.bmp.
void write_window_picture(const std::string &name)
{
	bitmap_data *bitmap = new_bitmap(fake.width, fake.height, 0, _32bit_encoding, 0);
	// A failed ASSERT returns from this helper only. The calling test goes on and is still marked
	// as failed.
	ASSERT_NE(bitmap, nullptr);
	// Copied row by row through the bitmap's own row addresses, because only the fake's buffer is
	// known to be packed at width times 4 bytes a row.
	for (int16_t y = 0; y < fake.height; ++y) memcpy(bitmap->row_addresses[y], &fake.pixels[size_t(y) * size_t(fake.width)], size_t(fake.width) * 4);
	const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "shell" / "pictures";
	std::filesystem::create_directories(folder);
	write_bmp_file(bitmap, (folder / (name + ".bmp")).string());
	dispose_pointer(bitmap);
}

// The program is started once for the whole suite, so its preferences, input definition and screen
// live on from test to test. Each test begins with start_game, and what it changes outside the
// game itself has to be put back by the test or by TearDown.
class ingame_bars_test : public ::testing::Test
{
protected:
	// The program registers the control types before start-up (vael_main).
	static void SetUpTestSuite() { start_shell_program("vael_ingame_bars", [] { register_vael_controls(); }); }

	// Runs after a failed ASSERT too, so the inventory flag, which belongs to the shared input
	// definition, does not reach the next test. Going back to the main menu then ends the game
	// that was running.
	void TearDown() override
	{
		get_input_definition()->flags &= ~uint32_t(_input_definition_control_bar_inventory_flag);
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
	}

	// A local game of the demo skirmish at the software mode of that width,
	// both bars shown, the hints dialog opened on the first tick only when asked.
	static void start_game(int16_t width, bool hints = false, tag map = DEMO_SKIRMISH)
	{
		// The main menu comes first because several tests call this in a loop. The earlier game
		// has to end before the mode and the preferences are changed for the next one.
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		screen_parameters *prefs = active_screen.prefs;
		ASSERT_NE(prefs, nullptr);
		device_info *device = get_screen_device(prefs->device_index);
		ASSERT_NE(device, nullptr);
		int16_t mode = NONE;
		// Looks the width up in the list that the fake window system reported, so only 1024, 800
		// and 640 can be started with its default modes. With no match the mode stays NONE and the
		// ASSERT stops the start.
		for (int16_t m = 0; m < device->mode_count; ++m)
			if (device->modes[m].width == width) mode = m;
		ASSERT_NE(mode, NONE) << width;
		prefs->mode_index = mode;
		// The preferences are set before the game is made, so that the bars and the first tick
		// already find them. The hints flag is written both ways, since an earlier test may have
		// left it in either state.
		get_game_preferences()->flags |= _game_pref_status_bar_visible_flag | _game_pref_control_bar_visible_flag;
		if (hints) get_game_preferences()->flags |= _game_pref_show_mission_objectives_dialog_flag;
		else get_game_preferences()->flags &= ~uint32_t(_game_pref_show_mission_objectives_dialog_flag);
		set_up_local_shell_game(map);
		set_game_state(_game_state_running);
		shell_update_everything();
		// Proves that the state change really happened and that the screen took the chosen mode.
		// Without this a refused start would show up later as puzzling failures in the bars.
		ASSERT_EQ(get_game_state(), _game_state_running);
		ASSERT_EQ(active_screen.resolution_width, width);
	}

	// The control bar made again for another width, as a new map would make it.
	static void remake_control_bar(int16_t width)
	{
		// The old bar goes first, then the width and its GUI resolution change, and only then is
		// the new bar made, since its layout comes from them. The fake window keeps its size,
		// which is how widths missing from the mode list, such as 799 or 1280, can be tried.
		shell_dispose_control_bar_from_old_map();
		active_screen.resolution_width = width;
		active_screen.gui_resolution = gui_resolution_for_width(width);
		shell_initialize_control_bar_for_new_map();
	}

	static void remake_bars(void)
	{
		// The width stays as it is. The purpose is to have both bars made afresh, so that their
		// first tick comes again after a test has changed the map's flags.
		remake_control_bar(active_screen.resolution_width);
		shell_dispose_status_bar_from_old_map();
		shell_initialize_status_bar_for_new_map();
	}

	// A press made by the program reaches the handler with the dialogs' next records.
	static void let_presses_report(void)
	{
		// The records carry no key, only passing time, so they let pending button presses reach
		// their handlers without triggering a hot key.
		for (int i = 0; i < 3; ++i)
		{
			action_data action = {};
			action.key_code = action.ascii_code = NONE;
			action.time_delta = 10;
			dialogs_handled_action(&action);
		}
	}

	static void run_frames(int count) { run_shell_frames(count); }
};

TEST_F(ingame_bars_test, the_layout_follows_the_width_and_inventory_mode_keeps_the_unused_buttons_hidden)
{
	start_game(1024);
	// Set before the bars are remade below, because visibility 2, the inventory mode, is part of
	// what each width is tested for.
	get_input_definition()->flags |= _input_definition_control_bar_inventory_flag;
	struct case_data
	{
		int16_t width;
		int16_t buttons;
		int16_t button_width;
		std::vector<int16_t> hidden; // items never shown
		int16_t item_7_type, item_7_sequence;
		int16_t last_sequence;
	};
	// Each layout is tried at both ends of its range: 799 still gives the 13 buttons of 640, while
	// 800 gives 17, and 1023 still gives 17, while 1024 gives 20 wider ones.
	const case_data cases[] = {
		{640, 13, 66, {}, _button_formation_short_line, 2, 8},
		{799, 13, 66, {}, _button_formation_short_line, 2, 8},
		{800, 17, 66, {}, _button_ally, 1, 11},
		{1023, 17, 66, {}, _button_ally, 1, 11},
		{1024, 20, 95, {2, 3, 4}, _button_scatter, 1, 11},
		{1280, 20, 95, {2, 3, 4}, _button_scatter, 1, 11},
	};
	for (const case_data &entry : cases)
	{
		remake_control_bar(entry.width);
		const control_bar_data *bar = get_control_bar();
		ASSERT_NE(bar->dialog, nullptr) << entry.width;
		EXPECT_EQ(bar->number_of_buttons, entry.buttons) << entry.width;
		EXPECT_EQ(bar->button_width, entry.button_width) << entry.width;
		// Dialog items count from 1 and the mappings from 0, so item 7 is mapping 6, and the last
		// button is mapping number_of_buttons - 1.
		EXPECT_EQ(bar->button_mappings[6].type, entry.item_7_type) << entry.width;
		EXPECT_EQ(button(bar->dialog, 7)->sequence_index, entry.item_7_sequence) << entry.width;
		EXPECT_EQ(button(bar->dialog, entry.buttons)->sequence_index, entry.last_sequence) << entry.width;
		EXPECT_EQ(bar->button_mappings[entry.buttons - 1].type, _button_formation_circle) << entry.width;
		EXPECT_EQ(bar->collection_index, try_and_get_collection_index(active_screen.gui_resolution->control_bar_collection)) << entry.width;
		rectangle2d screen, bounds;
		shell_get_game_screen_bounds(&screen);

		// Shown, through inventory mode and back: the command buttons come back, the unused ones never.
		for (int16_t visibility : {1, 2, 1})
		{
			set_control_bar_visibility(visibility);
			ASSERT_EQ(bar->visible, visibility) << entry.width;
			for (int16_t item = 1; item <= entry.buttons; ++item)
			{
				const bool unused = std::find(entry.hidden.begin(), entry.hidden.end(), item) != entry.hidden.end();
				// A command button shows only in visibility 1 and only if the layout uses it. At
				// 1024, items 2, 3 and 4 must therefore stay hidden on the way back from inventory
				// mode, when the others return.
				EXPECT_EQ(bitmap_get_item_visible(bar->dialog, item), visibility == 1 && !unused)
					<< entry.width << " item " << item << " visibility " << visibility;
			}
			EXPECT_EQ(bitmap_get_item_visible(bar->dialog, _button_inv_none), visibility == 2 && get_selection_inventory_count() > 0)
				<< entry.width;
			for (int16_t item = _button_inv_none + 1; item <= _button_inv_last; ++item)
				EXPECT_FALSE(bitmap_get_item_visible(bar->dialog, item)) << entry.width << " nothing is carried";
		}
		ASSERT_TRUE(control_bar_visible(&bounds));
		EXPECT_EQ(bounds.top, screen.bottom - CONTROL_BAR_HEIGHT) << entry.width;
		EXPECT_EQ(bounds.bottom, screen.bottom) << entry.width;
		// The inventory's buttons: "None" at (8, 8), the ninth button after eight of the width's and their gaps.
		rectangle2d none, ninth;
		get_button_control_original_bounds(bar->dialog, _button_inv_none, &none);
		get_button_control_original_bounds(bar->dialog, _button_inv_last, &ninth);
		EXPECT_EQ(none.left, 8);
		EXPECT_EQ(none.right - none.left, 65);
		// With buttons 66 wide the ninth starts at 78 + 8 * 82 = 734, and with buttons 95 wide at
		// 78 + 8 * 111 = 966. The 16 is the gap between neighbours.
		EXPECT_EQ(ninth.left, 78 + 8 * (entry.button_width + 16)) << entry.width;
		EXPECT_EQ(caption(bar->dialog, _button_inv_last), "Item 9");
	}
}

// A wand laid at the unit's feet and taken by it (the newest goes to its hand).
void give_wand(int16_t monster_index)
{
	// Both lookups may give null, so the chain ends in a single check on the body before its
	// location is used.
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *body = monster ? get_object_data(monster->object_index) : nullptr;
	ASSERT_NE(body, nullptr);
	new_projectile_data data = {};
	data.type = try_definition_tag_to_index(get_projectile_definitions(), make_tag("dwnd"), true);
	data.location = body->location;
	data.damage_scale = 256;
	// The record was zeroed, and 0 is a valid index. Without NONE the wand would seem to have an
	// owner and a target.
	data.owner_monster_index = data.owner_projectile_index = data.owner_object_index = data.target_monster_index = NONE;
	const int16_t projectile_index = new_projectile(&data);
	const projectile_data *projectile = get_projectile_data(projectile_index);
	ASSERT_NE(projectile, nullptr);
	// The monster is given the projectile's object, not the projectile. The index is therefore
	// taken from the record before the projectile is put to sleep, and the object is handed over
	// afterwards.
	const int16_t object_index = projectile->object_index;
	sleep_projectile(projectile_index);
	ASSERT_NE(give_object_to_monster(monster_index, object_index), 0);
}

TEST_F(ingame_bars_test, the_inventory_buttons_show_what_the_selected_bearer_carries)
{
	start_game(800, false, DEMO_FIELD);
	get_input_definition()->flags |= _input_definition_control_bar_inventory_flag;
	remake_control_bar(800);
	const int16_t bearer_type = try_definition_tag_to_index(get_monster_definitions(), make_tag("dbea"), true);
	int16_t bearer = NONE;
	// Stops at the first unit that is of the bearer's type and belongs to the local player. Slots
	// without a monster give null and are skipped.
	for (int16_t m = 0; m < get_monster_count() && bearer == NONE; ++m)
	{
		const monster_data *monster = try_get_monster_data(m);
		if (monster && monster->type == bearer_type && monster->owner_player_index == local_player_index) bearer = m;
	}
	ASSERT_NE(bearer, NONE) << "the field's bearer";
	// The field's bearer holds three; nine stands for a unit made to hold the most.
	get_monster_data(bearer)->maximum_artifacts_carried = MAXIMUM_ARTIFACTS_CARRIED;
	ASSERT_NE(add_monster_index_to_current_selection(bearer), NONE);
	set_control_bar_visibility(2);
	dialog_data *dialog = get_control_bar()->dialog;
	const rgb_color pale_yellow = {0xFFFF, 0xFFFF, 0x7777, 0}, white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	auto same = [](const rgb_color &a, const rgb_color &b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };

	int16_t carried = 0;
	// The wands add up over the rounds: the first gives three, the second six more to reach nine.
	// The same dialog is used throughout, so the second round also shows that a refresh reveals
	// further buttons.
	for (const int16_t count : {3, 9})
	{
		while (carried < count)
		{
			give_wand(bearer);
			++carried;
		}
		// The selection's pass refreshes the buttons after the items changed.
		update_inventory_buttons();
		for (int16_t command = 1; command <= get_control_bar()->number_of_buttons; ++command)
			EXPECT_FALSE(bitmap_get_item_visible(dialog, command)) << count << " command " << command;
		EXPECT_TRUE(bitmap_get_item_visible(dialog, _button_inv_none)) << count;
		EXPECT_EQ(caption(dialog, _button_inv_none), "None");
		EXPECT_TRUE(same(button(dialog, _button_inv_none)->text_color, white)) << count << ": a wand is in hand";
		// Entries count from 0, in the captions as well: with nine wands the last button reads
		// "Item 8", although its caption before any refresh was "Item 9".
		for (int16_t entry = 0; entry < MAXIMUM_ARTIFACTS_CARRIED; ++entry)
		{
			const int16_t item = int16_t(_button_inv_none + 1 + entry);
			ASSERT_EQ(bitmap_get_item_visible(dialog, item), entry < count) << count << " entry " << entry;
			if (entry >= count) continue;
			EXPECT_TRUE(bitmap_get_item_enabled(dialog, item)) << count << " entry " << entry;
			// The demo wand has no name of its own.
			EXPECT_EQ(caption(dialog, item), "Item " + std::to_string(entry)) << count;
			// The wand taken last is the one in hand and has the yellow caption: entry 2 of three,
			// then entry 8 of nine. In the second round entry 2 must have gone back to white.
			EXPECT_TRUE(same(button(dialog, item)->text_color, entry == count - 1 ? pale_yellow : white))
				<< count << " entry " << entry << ": the newest wand is in hand";
		}
	}

	// Another selection without items hides them all.
	remove_monster_index_from_current_selections(bearer);
	// Leaving the selection is followed by an explicit refresh, as after the items changed,
	// because the buttons are brought up to date by this call.
	update_inventory_buttons();
	for (int16_t item = _button_inv_none; item <= _button_inv_last; ++item)
		EXPECT_FALSE(bitmap_get_item_visible(dialog, item)) << "nothing selected, item " << item;
}

TEST_F(ingame_bars_test, chat_and_ally_are_enabled_by_game_and_teams)
{
	start_game(800);
	// Item numbers of the 800 layout. Item 7 is the ally button there, but a formation button at
	// 640 and scatter at 1024, so these tests must keep to this width.
	const int16_t chat = 1, ally = 7;
	// The demo skirmish has two teams; a third with one player stands for a three-team game.
	ASSERT_EQ(get_number_of_teams(), 2);
	struct case_data
	{
		const char *what;
		int16_t type;
		uint32_t options;
		int16_t teams_with_players; // of the two, the other team counted first
		int16_t local_team_players;
		bool chat_enabled, ally_enabled;
		const char *chat_caption;
	};
	// Ally stays disabled in every row, as there are never more than two teams. Chat needs a
	// network game, and its caption depends on teammates: "All" for a player alone in the team,
	// "Chat" with two in it.
	const case_data cases[] = {
		{"a local game", _game_type_local, 0, 2, 1, false, false, "All"},
		{"a network game of two teams", _game_type_networked, 0, 2, 1, true, false, "All"},
		{"a network game whose other team is empty", _game_type_networked, 0, 1, 1, true, false, "All"},
		{"a network game with teammates", _game_type_networked, 0, 2, 2, true, false, "Chat"},
	};
	for (const case_data &entry : cases)
	{
		game->type = entry.type;
		game->option_flags = entry.options;
		// The running game is altered in place and the bar then remade, since the buttons are
		// enabled and captioned when the bar is made. The other team is written first and the
		// local team second.
		get_team_data(1)->number_of_players = uint8_t(entry.teams_with_players > 1 ? 1 : 0);
		get_team_data(local_player_team_index)->number_of_players = uint8_t(entry.local_team_players);
		remake_control_bar(800);
		dialog_data *dialog = get_control_bar()->dialog;
		EXPECT_EQ(bitmap_get_item_enabled(dialog, chat), entry.chat_enabled) << entry.what;
		EXPECT_EQ(bitmap_get_item_enabled(dialog, ally), entry.ally_enabled) << entry.what;
		EXPECT_EQ(caption(dialog, chat), entry.chat_caption) << entry.what;
	}
	// The type goes back to local before TearDown leaves the game, so that a game without a
	// network is not ended as a networked one.
	game->type = _game_type_local;
	game->option_flags = 0;
}

// The demo maps have at most two teams with units: the skirmish's players
// are made again on a palette whose last unit entry names a third team.
void make_players_on_teams(int16_t team_count)
{
	int32_t palette_count = 0;
	marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
	ASSERT_NE(palette, nullptr);
	marker_palette_entry *last_unit = nullptr;
	for (int32_t e = 0; e < palette_count; ++e)
	{
		// Units of team 0 and markers that are not monsters are left alone. Every other unit is
		// put on team 1 first, so a second call undoes the first: with 3 the last unit goes to
		// team 2, and with 2 it returns to team 1.
		if (palette[e].type != _marker_monster || palette[e].team_index < 1) continue;
		palette[e].team_index = 1;
		last_unit = &palette[e];
	}
	ASSERT_NE(last_unit, nullptr);
	last_unit->team_index = int16_t(team_count - 1);
	new_game_data data = {};
	new_game_add_two_local_players(&data);
	data.player_count = team_count;
	for (int16_t p = 2; p < team_count; ++p)
	{
		// Further players are copies of the second one with their own team and identifier. The
		// third player gets team 2 and identifier 3, and as the captain identifier is the same
		// number, each leads a team alone.
		data.players[p] = data.players[1];
		data.players[p].team_index = p;
		data.players[p].unique_identifier = data.players[p].team_captain_identifier = uint32_t(p + 1);
	}
	// Makes the players and teams anew from the changed palette. A control bar made earlier still
	// shows the old teams, so callers have to remake it.
	initialize_players_for_new_map(data.player_count, data.players, data.local_player_index);
	ASSERT_EQ(get_number_of_teams(), team_count);
}

TEST_F(ingame_bars_test, with_three_teams_ally_is_enabled_until_the_tick_after_the_local_team_is_eliminated)
{
	start_game(800);
	const int16_t ally = 7;
	make_players_on_teams(3);
	struct case_data
	{
		const char *what;
		int16_t type;
		uint32_t options;
		int16_t third_team_players;
		bool ally_enabled;
	};
	// Each of the last three rows breaks one condition of the first: the game must be networked,
	// not cooperative, and have players in all three teams.
	const case_data cases[] = {
		{"a network game of three teams", _game_type_networked, 0, 1, true},
		{"a cooperative one", _game_type_networked, _game_option_cooperative_flag, 1, false},
		{"a local game of three teams", _game_type_local, 0, 1, false},
		{"a network game whose third team is empty", _game_type_networked, 0, 0, false},
	};
	for (const case_data &entry : cases)
	{
		game->type = entry.type;
		game->option_flags = entry.options;
		get_team_data(2)->number_of_players = uint8_t(entry.third_team_players);
		remake_control_bar(800);
		EXPECT_EQ(bitmap_get_item_enabled(get_control_bar()->dialog, ally), entry.ally_enabled) << entry.what;
	}

	// The last row left the third team empty, so the state in which ally is enabled is built again
	// before the elimination is tried.
	game->type = _game_type_networked;
	game->option_flags = 0;
	get_team_data(2)->number_of_players = 1;
	remake_control_bar(800);
	set_control_bar_visibility(1);
	dialog_data *dialog = get_control_bar()->dialog;
	shell_update_control_bar();
	ASSERT_TRUE(bitmap_get_item_enabled(dialog, ally));
	// Setting the flag alone changes nothing on screen. The button is examined before and after
	// the next update to pin down that the update is what disables it.
	get_team_data(local_player_team_index)->flags |= _team_has_been_eliminated_flag;
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, ally)) << "not before the tick";
	shell_update_control_bar();
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, ally)) << "the tick after the elimination";

	game->type = _game_type_local;
	// Puts the last unit of the palette back on team 1 and leaves the game with its two teams.
	make_players_on_teams(2);
}

TEST_F(ingame_bars_test, shift_turns_the_chat_caption_on_the_next_tick_in_a_team_of_two)
{
	start_game(640);
	game->type = _game_type_networked;
	// The caption changes with Shift here because the local player has a teammate. The bar is
	// remade so that it starts from this team size.
	get_team_data(local_player_team_index)->number_of_players = 2;
	remake_control_bar(640);
	set_control_bar_visibility(1);
	dialog_data *dialog = get_control_bar()->dialog;
	EXPECT_EQ(caption(dialog, 1), "Chat") << "the dialog tag's caption at first";
	shell_update_control_bar();
	// The update rewrites the caption only when Shift differs from what it last saw. That is why
	// "Chat" survives this tick and "Team" appears only after a press and a release.
	EXPECT_EQ(caption(dialog, 1), "Chat") << "Shift up as last seen";

	shell_event shift = {_shell_event_key_down, _symbol_left_shift, _shell_modifier_shift, 0, 0, 0};
	queue_input_event_if_necessary(&shift);
	ASSERT_TRUE(key_down(_key_shift));
	EXPECT_EQ(caption(dialog, 1), "Chat") << "not before the tick";
	shell_update_control_bar();
	EXPECT_EQ(caption(dialog, 1), "All");
	// The same event is sent again with only its type changed, so it still carries the Shift
	// modifier. The key counts as up because of the event's type.
	shift.type = _shell_event_key_up;
	queue_input_event_if_necessary(&shift);
	shell_update_control_bar();
	EXPECT_EQ(caption(dialog, 1), "Team");
	game->type = _game_type_local;
}

TEST_F(ingame_bars_test, the_overhead_map_opens_on_the_first_tick_unless_the_map_keeps_it_closed)
{
	for (const bool keeps_closed : {false, true})
	{
		start_game(640);
		mesh_header *header = get_mesh_header();
		ASSERT_NE(header, nullptr);
		// The flag is set on the map already loaded, after start_game has run an update. Remaking
		// the bars gives the status bar another first tick, which then finds the flag.
		if (keeps_closed) header->flags |= _mesh_leaves_overhead_map_closed_flag;
		remake_bars();
		EXPECT_FALSE(get_status_bar()->map_visible);
		shell_update_status_bar();
		// The update opens the map by pressing its button, and map_visible follows only when that
		// press has reached the handler.
		let_presses_report();
		EXPECT_EQ(get_status_bar()->map_visible, !keeps_closed) << keeps_closed;
		// No fade tick has passed yet, so an opened map is still becoming visible. The initially
		// opened mark below is set in both cases, which means the first tick's decision was made
		// even when the map stayed closed.
		EXPECT_EQ(get_overhead_map_fade()->state, keeps_closed ? _overhead_map_invisible : _overhead_map_becoming_visible) << keeps_closed;
		EXPECT_TRUE(get_status_bar()->map_initially_opened);
		header->flags &= ~uint32_t(_mesh_leaves_overhead_map_closed_flag);
	}
}

TEST_F(ingame_bars_test, f6_shows_and_hides_the_bars_and_the_preferences_follow)
{
	start_game(1024);
	ASSERT_TRUE(status_bar_visible(nullptr));
	ASSERT_TRUE(control_bar_visible());
	// Remembered so that the end of the test can show that the one Control press flipped it. It is
	// flipped back afterwards, because the preferences outlive the test.
	const uint32_t transparency = get_game_preferences()->flags & _game_pref_use_transparency_flag;
	struct case_data
	{
		bool shift, control;
		bool status_shown, control_shown;
	};
	// The rows form a chain, each starting from what the one before left. From both bars shown, F6
	// hides the status bar, Shift+F6 the control bar, Ctrl+F6 moves neither, and the last two
	// presses bring them back one at a time.
	const case_data cases[] = {
		{false, false, false, true},
		{true, false, false, false},
		{false, true, false, false}, // the bars' transparency instead
		{false, false, true, false},
		{true, false, true, true},
	};
	for (const case_data &entry : cases)
	{
		action_data action = {};
		action.key_code = _key_f6;
		action.ascii_code = NONE;
		if (entry.shift) set_action_flag(&action, _shift_down_bit);
		if (entry.control) set_action_flag(&action, _control_down_bit);
		handle_hot_key(&action);
		EXPECT_EQ(status_bar_visible(nullptr), entry.status_shown) << entry.shift << entry.control;
		EXPECT_EQ(control_bar_visible(), entry.control_shown) << entry.shift << entry.control;
		const uint32_t flags = get_game_preferences()->flags;
		EXPECT_EQ((flags & _game_pref_status_bar_visible_flag) != 0, entry.status_shown);
		EXPECT_EQ((flags & _game_pref_control_bar_visible_flag) != 0, entry.control_shown);
	}
	EXPECT_NE(get_game_preferences()->flags & _game_pref_use_transparency_flag, transparency) << "Ctrl+F6";
	get_game_preferences()->flags ^= _game_pref_use_transparency_flag;
}

TEST_F(ingame_bars_test, the_demo_map_shows_both_bars_and_a_selection)
{
	struct case_data
	{
		int16_t width;
		const char *picture;
		uint64_t hash, quit_hash;
	};
	// Hashes of the finished pictures: the first over the two bars, the second over the bars and
	// the quit dialog. Any intended change to how these are drawn needs new values, and the
	// written BMPs show what the new ones stand for.
	const case_data cases[] = {
		{640, "bars_640", 14864144336642629545ull, 2803868465650588870ull},
		{1024, "bars_1024", 11252919270716437531ull, 1283821991536183224ull},
	};
	for (const case_data &entry : cases)
	{
		start_game(entry.width);
		run_frames(3);
		// The first unit of the local team selected, the camera turned to it.
		int16_t selected = NONE;
		// The loop ends on the result of the selection, not on finding a unit. If a unit cannot be
		// selected the result is NONE and the next one is tried.
		for (int16_t m = 0; m < get_monster_count() && selected == NONE; ++m)
		{
			monster_data *monster = try_get_monster_data(m);
			if (monster && monster->owner_player_index == local_player_index) selected = add_monster_index_to_current_selection(m);
		}
		ASSERT_NE(selected, NONE) << entry.picture;
		point_observer_at_current_selection();
		run_frames(3);
		write_window_picture(entry.picture);
		EXPECT_EQ(bars_hash(), entry.hash) << entry.picture;

		// Escape's press of the pause button: the quit dialog over the view.
		push_pause_button();
		run_frames(2);
		ASSERT_TRUE(quit_dialog_is_open()) << entry.picture;
		run_frames(1);
		write_window_picture(std::string(entry.picture) + "_quit");
		EXPECT_EQ(bars_hash(get_quit_dialog()), entry.quit_hash) << entry.picture;
		// Closed before the loop starts the next game, so that the second width does not begin
		// with the dialog still open.
		close_quit_dialog();
	}
}

TEST_F(ingame_bars_test, the_quit_dialog_shows_the_items_of_the_game_type_and_pauses_a_local_game)
{
	start_game(1024);
	struct case_data
	{
		const char *what;
		int16_t type;
		std::vector<int16_t> shown; // of items 1 to 9
		bool paused;
	};
	// Only the type of the running game is changed, so all four rows share one map and one status
	// bar. An empty list means that no dialog may open at all.
	const case_data cases[] = {
		{"a local game", _game_type_local, {1, 2, 3, 4, 5, 7, 9}, true},
		{"a network game", _game_type_networked, {1, 2, 8, 9}, false}, // the players' notice: no network layer made this one the host
		{"a film", _game_type_replay, {1, 2, 9}, true},
		{"a demo", _game_type_demo, {}, false},
	};
	for (const case_data &entry : cases)
	{
		game->type = entry.type;
		push_pause_button();
		let_presses_report();
		dialog_data *dialog = get_quit_dialog();
		ASSERT_EQ(dialog != nullptr, !entry.shown.empty()) << entry.what;
		EXPECT_EQ((game->flags & _game_is_paused_flag) != 0, entry.paused) << entry.what;
		if (!dialog)
		{
			// With no dialog there is no Resume to let the pause button up again, so a second push
			// does it.
			push_pause_button();
			let_presses_report();
			continue;
		}
		for (int16_t item = 1; item <= 9; ++item)
		{
			const bool shown = std::find(entry.shown.begin(), entry.shown.end(), item) != entry.shown.end();
			EXPECT_EQ(bitmap_get_item_visible(dialog, item), shown) << entry.what << " item " << item;
		}
		// Item 7 is visible only in the local game, yet it must be disabled there as well. The
		// check can run for every row because a hidden item is expected to be disabled too.
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, 7)) << "no saved game";
		// The hints stay shut while it is open; Resume closes it and lets the pause button up.
		shell_push_help_button();
		let_presses_report();
		EXPECT_FALSE(game_hints_dialog_is_open()) << entry.what;
		// Closing through Resume is part of the test: it has to clear the pause and raise the
		// button, so the next row starts with the button up. In the network game the pause was
		// never set.
		press_item(dialog, nullptr, 2);
		let_presses_report();
		EXPECT_FALSE(quit_dialog_is_open()) << entry.what;
		EXPECT_EQ(game->flags & _game_is_paused_flag, 0u) << entry.what;
		EXPECT_EQ(get_button_control_state(get_status_bar()->status_bar, _pause_item), 0) << entry.what;
	}
	game->type = _game_type_local;
}

TEST_F(ingame_bars_test, the_demo_levels_hints_fill_the_level_tab_and_wrap)
{
	// Items of the hints dialog: the tip 3, next tip 5, the tabs 6 (level tips: tab 1), the counter 7.
	start_game(800, true, make_tag("l1  "));
	run_frames(8);
	let_presses_report();
	ASSERT_TRUE(game_hints_dialog_is_open());
	dialog_data *dialog = get_game_hints_dialog();
	EXPECT_EQ(get_hints_state().level_tip_count, 2);
	// The level's tips are on tab 1, so it is chosen before the first press. Otherwise the presses
	// would step through another tab's tips.
	set_selected_tab(dialog, 6, 1);
	const std::string tips[] = {"Hold the ford: the raiders must cross the river where it is shallow.",
		"Keep the archers behind the swordsmen, where the raiders' arrows fall short."};
	// The tab starts at its first tip, so press 1 shows the second ("2 / 2"), press 2 wraps to the
	// first ("1 / 2") and press 3 shows the second again.
	for (int press = 1; press <= 3; ++press)
	{
		press_item(dialog, nullptr, 5);
		let_presses_report();
		EXPECT_EQ(static_text(dialog, 3), tips[press % 2]) << press;
		EXPECT_EQ(static_text(dialog, 7), std::to_string(press % 2 + 1) + " / 2") << press;
	}
	press_item(dialog, nullptr, 1);
	let_presses_report();
	EXPECT_FALSE(game_hints_dialog_is_open());
}

TEST_F(ingame_bars_test, the_hints_dialog_wraps_its_tips_and_its_checkbox_clears_the_preference)
{
	game_preferences_data *preferences = get_game_preferences();
	// Set before the game starts, because the dialog takes its first tip from here. The counter
	// checks below count on beginning at "1 / n".
	preferences->current_tip_index = 0;
	start_game(800, true);
	run_frames(8);
	let_presses_report();
	// A local game's first tick opens it, paused.
	ASSERT_TRUE(game_hints_dialog_is_open());
	EXPECT_NE(game->flags & _game_is_paused_flag, 0u);
	dialog_data *dialog = get_game_hints_dialog();
	run_frames(1);
	write_window_picture("hints_800");
	// A copy, so the tip count stays at hand while the presses change the live state. The current
	// index is read afresh each time it is checked.
	const hints_state first = get_hints_state();
	ASSERT_GE(first.game_tip_count, 2);
	EXPECT_EQ(static_text(dialog, 7), "1 / " + std::to_string(first.game_tip_count));
	EXPECT_FALSE(get_checkbox_state(dialog, 2));
	// As many presses as there are tips lead back to the start: with three tips the index goes 1,
	// 2, 0. One more press then moves to index 1, so that the value stored on closing differs from
	// the 0 it began with.
	for (int16_t tip = 1; tip <= first.game_tip_count; ++tip)
	{
		press_item(dialog, nullptr, 5);
		let_presses_report();
	}
	EXPECT_EQ(get_hints_state().game_tip_index, 0) << "past the last tip: the first";
	EXPECT_EQ(static_text(dialog, 7), "1 / " + std::to_string(first.game_tip_count));
	press_item(dialog, nullptr, 5);
	let_presses_report();
	EXPECT_EQ(static_text(dialog, 7), "2 / " + std::to_string(first.game_tip_count));

	// Ticked, Close stores the tip and clears the preference; the help button pops up.
	set_checkbox_state(dialog, 2, 1);
	press_item(dialog, nullptr, 1);
	let_presses_report();
	EXPECT_FALSE(game_hints_dialog_is_open());
	EXPECT_EQ(game->flags & _game_is_paused_flag, 0u);
	EXPECT_EQ(preferences->flags & _game_pref_show_mission_objectives_dialog_flag, 0u);
	EXPECT_EQ(preferences->current_tip_index, 1);
	EXPECT_EQ(get_button_control_state(get_status_bar()->status_bar, _help_item), 0);

	// The next local map does not open it.
	set_game_state(_game_state_displaying_main_menu);
	shell_update_everything();
	// The game is set up by hand here, since start_game writes the hints preference itself and
	// would hide whether the checkbox had cleared it.
	new_game_data *data = get_shell_new_game_data();
	get_default_new_game_data(data, _game_type_local, DEMO_SKIRMISH);
	new_game_add_two_local_players(data);
	set_game_state(_game_state_running);
	run_frames(8);
	let_presses_report();
	ASSERT_EQ(get_game_state(), _game_state_running);
	EXPECT_FALSE(game_hints_dialog_is_open());
}

TEST_F(ingame_bars_test, unit_trading_keeps_the_points_and_gives_the_status_bar_its_place_back)
{
	start_game(640);
	struct row_data
	{
		int16_t cost, count, maximum;
	};
	struct case_data
	{
		const char *what;
		std::vector<row_data> rows;
		int32_t total;
		std::vector<int32_t> maxima;
		const char *points;
	};
	// The points are the sum of cost times count: 10 * 2 + 20 * 1 + 0 * 5 = 40, and 400 * 60 + 300
	// * 40 = 36000, which a signed 16-bit total could not hold. With no points left a row cannot
	// grow beyond its count, except a free one, which may go up to its maximum of 9.
	const case_data cases[] = {
		{"costs 10, 20 and 0", {{10, 2, 5}, {20, 1, 5}, {0, 5, 9}}, 40, {2, 1, 9}, "Points left: 0"},
		{"more than 32767 points", {{400, 60, 99}, {300, 40, 99}}, 36000, {60, 40}, "Points left: 0"},
	};
	for (const case_data &entry : cases)
	{
		// Kept because the dialog changes the status bar's height while it is open, and closing
		// has to restore exactly this value.
		const int16_t status_height = get_status_bar()->height;
		// Zeroed, so the fields not set here start at 0. The test hands the list to the dialog and
		// does not free it.
		monster_placement_list *list = static_cast<monster_placement_list *>(calloc(1, sizeof(monster_placement_list)));
		ASSERT_NE(list, nullptr);
		list->row_count = list->shown_count = int16_t(entry.rows.size());
		for (size_t r = 0; r < entry.rows.size(); ++r)
			list->rows[r] = {_monster_placement_may_be_traded_flag, 0, 0, entry.rows[r].count, 0, entry.rows[r].maximum, entry.rows[r].cost};
		open_unit_trading_dialog_with_rows(list);
		dialog_data *dialog = get_unit_trading_dialog();
		ASSERT_NE(dialog, nullptr) << entry.what;
		EXPECT_EQ(unit_trading_total_available_points(), entry.total) << entry.what;
		for (size_t r = 0; r < entry.maxima.size(); ++r)
		{
			// Each row takes four items from 12 on, and the arrows are the fourth: item 15 for the
			// first row, 19 for the second.
			const auto *arrows = static_cast<const double_arrow_control_data *>(get_dialog_item_extra_data(dialog, int16_t(15 + 4 * r)));
			ASSERT_NE(arrows, nullptr);
			EXPECT_EQ(arrows->maximum, entry.maxima[r]) << entry.what << " row " << r;
			EXPECT_EQ(arrows->value, entry.rows[r].count) << entry.what << " row " << r;
		}
		// With three rows the first unused item is 12 + 4 * 3 = 24. The items up to 43 belong to
		// the rows not filled and must be hidden; 44 is the points text.
		for (int16_t item = int16_t(12 + 4 * entry.rows.size()); item <= 43; ++item)
			EXPECT_FALSE(bitmap_get_item_visible(dialog, item)) << entry.what << " item " << item;
		EXPECT_EQ(static_text(dialog, 44), entry.points) << entry.what;
		EXPECT_FALSE(status_bar_visible(nullptr)) << "the dialog takes its place";
		rectangle2d bounds;
		ASSERT_TRUE(unit_trading_dialog_visible(&bounds));
		EXPECT_EQ(get_status_bar()->height, bounds.bottom - bounds.top);

		// One fewer of the first row frees its cost for the others.
		set_double_arrow_control_value(dialog, 15, 0, entry.maxima[0], entry.rows[0].count - 1);
		// Setting the arrows' value does not touch the other rows. This call works out the points
		// left and each row's new maximum.
		recompute_unit_trading_dialog(dialog);
		const auto *second = static_cast<const double_arrow_control_data *>(get_dialog_item_extra_data(dialog, 19));
		// Whole units only: 10 freed points buy no unit of cost 20, so the second row's maximum
		// stays 1, while 400 buy one of cost 300 and raise it from 40 to 41. The lower bound of 1
		// avoids a division by zero for a free row.
		const int32_t freed = entry.rows[0].cost / std::max<int16_t>(entry.rows[1].cost, 1);
		EXPECT_EQ(second->maximum, std::min<int32_t>(entry.rows[1].maximum, entry.rows[1].count + freed)) << entry.what;

		// OK (the second case) sends the counts as they stand, Cancel (the first) sends nothing.
		const bool ok = &entry != &cases[0];
		// Empties the queue of whatever the game sent before, so that only commands caused by
		// closing the dialog are counted.
		while (dequeue_outgoing_command()) {}
		close_unit_trading_dialog_sending(ok);
		std::vector<int16_t> sent;
		int16_t commands = 0;
		while (command_header *command = dequeue_outgoing_command())
		{
			if (command->verb != _command_unit_adjustment) continue;
			++commands;
			// The header, the flags, then the count and the counts (big-endian).
			const uint8_t *bytes = reinterpret_cast<const uint8_t *>(command) + COMMAND_HEADER_SIZE + 2;
			// The bytes are put together by hand, high byte first, so the check works whatever the
			// byte order of the machine.
			const int32_t count = bytes[0] << 8 | bytes[1];
			for (int32_t i = 0; i < count; ++i) sent.push_back(int16_t(bytes[2 + 2 * i] << 8 | bytes[3 + 2 * i]));
		}
		EXPECT_EQ(commands, ok ? 1 : 0) << entry.what;
		if (ok)
		{
			// The counts sent must include the change made above: 60 - 1 = 59 for the first row
			// and 40 for the second.
			std::vector<int16_t> expected;
			for (const row_data &row : entry.rows) expected.push_back(row.count);
			expected[0] = int16_t(expected[0] - 1);
			EXPECT_EQ(sent, expected) << entry.what;
		}
		EXPECT_EQ(get_unit_trading_dialog(), nullptr);
		EXPECT_EQ(get_status_bar()->height, status_height);
		EXPECT_TRUE(status_bar_visible(nullptr)) << "shown again as it was";
	}
}

} // namespace

namespace
{

TEST_F(ingame_bars_test, the_overhead_map_fades_over_15_ticks_and_a_reversal_starts_from_where_it_stood)
{
	start_game(640);
	const overhead_map_fade *fade = get_overhead_map_fade();
	set_overhead_map_visibility(false);
	ASSERT_EQ(fade->state, _overhead_map_invisible);
	// 0xFFFF is fully transparent, so a hidden map stands at the top of the range. A fully shown
	// map stops at 0x4000, while its overlay goes down to 0.
	EXPECT_EQ(fade->map_transparency, 0xFFFF);
	set_overhead_map_visibility(true);
	EXPECT_EQ(fade->state, _overhead_map_becoming_visible);
	EXPECT_EQ(fade->overlay_transparency, 0xFFFF) << "k = 0";
	for (int k = 0; k < 5; ++k) advance_overhead_map_fade(1);
	// Over 15 ticks the map covers 0xBFFF and the overlay 15 * 4369 = 0xFFFF. After 5 ticks the
	// map stands at 65535 - 16383 = 49152 and the overlay at 65535 - 21845 = 43690.
	EXPECT_EQ(fade->map_transparency, 0xFFFF - 5 * 0xBFFF / 15);
	EXPECT_EQ(fade->overlay_transparency, 0xFFFF - 5 * 4369);
	// Closed 5 ticks after opening: it fades out from the 5-tick point.
	set_overhead_map_visibility(false);
	EXPECT_EQ(fade->state, _overhead_map_becoming_transparent);
	// The fade out begins with 9 of its 15 ticks already counted, so the six ticks below finish
	// it. The map's value here is 29490 + 16384 = 45874, with the division rounding down.
	EXPECT_EQ(fade->ticks, 9);
	EXPECT_EQ(fade->map_transparency, 9 * 0xBFFF / 15 + 0x4000);
	for (int k = 0; k < 6; ++k) advance_overhead_map_fade(1);
	EXPECT_EQ(fade->state, _overhead_map_invisible);
	set_overhead_map_visibility(true);
	// A single step of 15 completes the whole fade, so the ticks may come one at a time or
	// together.
	advance_overhead_map_fade(15);
	EXPECT_EQ(fade->state, _overhead_map_visible);
	EXPECT_TRUE(shell_get_overhead_map_state());
	EXPECT_EQ(fade->map_transparency, 0x4000);
	EXPECT_EQ(fade->overlay_transparency, 0);
}

TEST_F(ingame_bars_test, sketch_points_of_peers_keep_their_bounds_and_their_team)
{
	start_game(640);
	shell_erase_sketch_points(0);
	// The skirmish has two local players, 0 and 1, so this is the one who is not local.
	const int16_t other = int16_t(1 - local_player_index);
	player_data *sender = get_player_data(other);
	ASSERT_NE(sender, nullptr);
	const int16_t other_team = sender->team_index;
	ASSERT_NE(other_team, local_player_team_index);
	uint8_t points[2 * 40];
	// Pairs of x and y, with x running from 1 to 40. The x of a point therefore tells which
	// submitted point it was, and the checks below rely on that.
	for (int i = 0; i < 40; ++i) points[2 * i] = uint8_t(i + 1), points[2 * i + 1] = uint8_t(100 + i);
	const overhead_map_sketch_point *shown = nullptr;

	shell_submit_sketch_points_to_overhead_map(other, 25, points);
	EXPECT_EQ(get_visible_sketch_points(&shown), 0) << "another team's sketch";
	shell_submit_sketch_points_to_overhead_map(int16_t(40), 5, points);
	EXPECT_EQ(get_visible_sketch_points(&shown), 0) << "no such player";

	// The sender joins the local team for a while, so the same submission that was ignored above
	// is now shown. Of the 25 points the first 20 are taken, hence x = 20 at index 19.
	sender->team_index = local_player_team_index;
	shell_submit_sketch_points_to_overhead_map(other, 25, points);
	ASSERT_EQ(get_visible_sketch_points(&shown), 20) << "a submission gives at most 20";
	EXPECT_EQ(shown[19].x, 20);
	// Each round starts one point later, so round 11 sends x from 12 to 31. The rounds send far
	// more than is kept, which forces the oldest points out.
	for (int round = 0; round < 12; ++round) shell_submit_sketch_points_to_overhead_map(other, 20, points + 2 * round);
	ASSERT_EQ(get_visible_sketch_points(&shown), MAXIMUM_VISIBLE_SKETCH_POINTS);
	EXPECT_EQ(shown[MAXIMUM_VISIBLE_SKETCH_POINTS - 1].x, 11 + 20) << "the newest last, the oldest dropped";

	// A player without a team sees every sketch.
	sender->team_index = other_team;
	// Saved because this is a global that the rest of the program reads. It is restored before the
	// last erase.
	const int16_t local_team = local_player_team_index;
	local_player_team_index = NONE;
	shell_erase_sketch_points(0);
	shell_submit_sketch_points_to_overhead_map(other, 3, points);
	EXPECT_EQ(get_visible_sketch_points(&shown), 3);
	local_player_team_index = local_team;
	shell_erase_sketch_points(0);
	EXPECT_EQ(get_visible_sketch_points(&shown), 0);
}

TEST(overhead_map_colors, the_rarest_values_are_freed_and_recoloured_to_their_nearest_neighbours)
{
	// Every value once, all but 10 to 15 twice: those six are the rarest.
	std::vector<uint8_t> pixels;
	for (int v = 0; v < 256; ++v) pixels.push_back(uint8_t(v));
	// The first 256 values and these 250 make 506 pixels. The padding with 200 brings them to 512,
	// two full rows of 256.
	for (int v = 0; v < 256; ++v)
		if (v < 10 || v > 15) pixels.push_back(uint8_t(v));
	while (pixels.size() % 256) pixels.push_back(200);
	rgb_color colors[256];
	// A grey ramp: 257 spreads 0 to 255 over the full 16 bits, as 255 * 257 = 65535. Neighbouring
	// values are then also the nearest colours.
	for (int v = 0; v < 256; ++v) colors[v] = {uint16_t(v * 257), uint16_t(v * 257), uint16_t(v * 257), 0};
	uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	build_overhead_map_color_set(pixels.data(), 256, int32_t(pixels.size() / 256), colors, 6, indexes);
	for (int c = 0; c < 6; ++c) EXPECT_EQ(indexes[c], 10 + c) << c;
	// Only six colours were asked for, so the rest of the index array has to be filled with 255.
	for (int c = 6; c < MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS; ++c) EXPECT_EQ(indexes[c], 255) << c;
	for (uint8_t pixel : pixels) EXPECT_TRUE(pixel < 10 || pixel > 15) << int(pixel);
	// Each goes one step up the ramp (a shifted negative difference is one
	// larger), and on again when that value is freed: all end at 16.
	for (int v = 10; v <= 15; ++v) EXPECT_EQ(pixels[size_t(v)], 16) << v;
	EXPECT_EQ(pixels[9], 9);
	// The freed entries of the colour table are cleared as well, not just taken out of the
	// picture.
	for (int c = 0; c < 6; ++c) EXPECT_EQ(colors[10 + c].red, 0);

	// One lookup pass gives what a pass per colour gives, on a picture of every value in a random order.
	std::vector<uint8_t> random(64 * 64);
	uint32_t seed = 7;
	// A fixed seed gives the same picture on every run. The unsigned product wraps by definition,
	// and the pixel comes from bits 16 to 23.
	for (uint8_t &pixel : random) seed = seed * 1103515245u + 12345u, pixel = uint8_t(seed >> 16);
	std::vector<uint8_t> by_passes = random;
	rgb_color table_a[256], table_b[256];
	// Two equal tables, because each call changes the one it is given. The channels run up, down
	// and scrambled, for example 40 * 7 % 256 = 24 in blue, so the nearest colour is not simply
	// the next value.
	for (int v = 0; v < 256; ++v) table_a[v] = table_b[v] = {uint16_t(v * 257), uint16_t((255 - v) * 257), uint16_t(v * 7 % 256 * 257), 0};
	uint8_t indexes_a[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], indexes_b[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
	build_overhead_map_color_set(random.data(), 64, 64, table_a, 8, indexes_a, true);
	build_overhead_map_color_set(by_passes.data(), 64, 64, table_b, 8, indexes_b, false);
	// Both ways must agree on every pixel and on the whole index array, including the entries
	// beyond the eight colours asked for.
	EXPECT_EQ(random, by_passes);
	EXPECT_EQ(0, memcmp(indexes_a, indexes_b, sizeof(indexes_a)));
}

} // namespace
