// The autohost's playlist dialog on the demo's 'srsw', driven by clicks:
// adding, editing, deleting and moving entries (at both ends), the record
// written even after Cancel, and Start refused for a co-operative entry in
// a ranked lobby room.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "autohost.h"
#include "autohost_dialog.h"
#include "preferences.h"
#include "network_session.h"
#include "shell_hooks.h"

namespace
{

// A tag is four characters long, so the short name is padded with two spaces.
const tag SKIRMISH = make_tag("dskm"), LEVEL = make_tag("l1  "), MANOEUVRES = make_tag("dman");

// These switches steer the fakes from inside a test. `edits` also counts refused edits, which
// shows that the dialog was opened even when nothing changed.
tag edited_map = make_tag("dskm");
bool take_edit = true;
int edits = 0;
bool ranked = false;

// Stands in for the parameters dialog. An accepted edit leaves a trace in the entry by adding a
// quote to its name, so "B" becomes "B'"; a refused one returns before touching the entry. The
// owner and the last argument are ignored.
bool fake_parameters_dialog(void *, net_game_description *entry, int16_t)
{
	++edits;
	if (!take_edit) return false;
	entry->parameters.scenario_tag = edited_map;
	const size_t length = strlen(entry->name);
	// Needs room for the quote and the terminator: in a buffer of N bytes, a name of N - 2
	// characters is the longest that still takes one. A longer name stays as it is, and the edit
	// still counts as accepted.
	if (length + 1 < sizeof(entry->name))
	{
		entry->name[length] = '\'';
		entry->name[length + 1] = 0;
	}
	return true;
}
bool room_ranked(void) { return ranked; }
std::function<void()> after_hit; // the lobby's idle, called after each hit of a dialog opened from the lobby
// A plain function can be put in the hook table where a capturing lambda cannot; it passes the
// call on to whatever the test has set, or does nothing.
void lobby_idle(void)
{
	if (after_hit) after_hit();
}

enum action_kind
{
	_row,
	_item,
	_arrow_up,
	_arrow_down
};
struct step
{
	action_kind kind;
	int16_t value; // the row or the item
};

class autohost_dialog_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// A fatal failure inside a called function returns only from that function, so it has to
		// be looked for here before the set-up goes on.
		if (HasFatalFailure()) return;
		std::filesystem::create_directories(folder / "preferences");
		inifile_load();
		open_demo_tags();
		if (HasFatalFailure()) return;
		// The autohost's state and the switches above are global and outlive a test, so they are
		// put back here.
		autohost = autohost_globals{};
		edits = 0;
		take_edit = true;
		ranked = false;
		autohost_dialog_procs procs = {fake_parameters_dialog};
		register_autohost_dialog_procs(&procs);
		network_session_hooks hooks = {};
		hooks.current_metaserver_room_is_ranked = room_ranked;
		register_network_session_hooks(&hooks);
	}
	void TearDown() override
	{
		// The function may hold references to locals of a test that has already returned, so it is
		// dropped before anything else is taken down.
		after_hit = nullptr;
		shell_lobby_hooks lobby = {};
		register_shell_lobby_hooks(&lobby);
		release_autohost_preferences();
		register_autohost_dialog_procs(nullptr);
		register_network_session_hooks(nullptr);
		inifile_free();
		dialog_test::TearDown();
	}

	// Writes a playlist of these maps, named "A", "B", ... in slot order.
	void write_playlist(const std::vector<tag> &maps, uint32_t extra_flags = 0)
	{
		autohost_preferences *record = read_autohost_preferences();
		ASSERT_NE(record, nullptr);
		// Copied by value because the loop overwrites slot 0 as well; every slot then starts from
		// the same valid entry.
		const net_game_description first = record->playlist[0];
		for (int slot = 0; slot < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++slot)
		{
			record->playlist[slot] = first;
			// Slots beyond the given maps get NONE as their map and so count as unused, although
			// they too are given a name.
			record->playlist[slot].parameters.scenario_tag = slot < int(maps.size()) ? maps[size_t(slot)] : tag(NONE);
			snprintf(record->playlist[slot].name, sizeof(record->playlist[slot].name), "%c", 'A' + slot);
			if (slot == 0) record->playlist[slot].parameters.option_flags |= extra_flags;
		}
		ASSERT_TRUE(write_autohost_preferences());
		release_autohost_preferences();
	}
	// The stored playlist: the names of the used slots.
	std::vector<std::string> stored(void)
	{
		// Any record still held is released first, so the names come from what was stored and not
		// from a copy in memory.
		release_autohost_preferences();
		std::vector<std::string> entries;
		const autohost_preferences *record = read_autohost_preferences();
		for (const net_game_description &entry : record->playlist)
			if (autohost_entry_used(&entry)) entries.push_back(entry.name);
		release_autohost_preferences();
		return entries;
	}

	// The dialog's place on the screen as it opens centred, and the list's row height.
	void measure(void)
	{
		// A dialog opened only to be measured and disposed of at once. The clicks need screen
		// positions before the real dialog opens, since their whole script is prepared in advance.
		dialog_data *probe = new_dialog(SERVER_SWITCH_DIALOG_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
		ASSERT_NE(probe, nullptr);
		origin_x = probe->bounds.left;
		origin_y = probe->bounds.top;
		get_dialog_item_bounds(probe, iLIST, &list_bounds);
		// Indexed by item number, and the array has three places, so only items 0 to 2 can be
		// measured this way.
		for (int16_t item : {iAUTOHOST_OK, iAUTOHOST_CANCEL}) get_dialog_item_bounds(probe, item, &item_bounds[item]);
		row_height = bitmap_get_list_line_height(probe, iLIST);
		dispose_dialog(probe);
	}
	// Takes a position relative to the dialog and adds its place on the screen. The twelve actions
	// that follow hold the pointer far outside, so each click is separated from the next.
	void click_at(std::vector<action_data> &actions, int x, int y)
	{
		for (const action_data &action : click_actions(int16_t(origin_x + x), int16_t(origin_y + y))) actions.push_back(action);
		for (int i = 0; i < 12; ++i) actions.push_back(make_action(-1000, -1000));
	}
	std::vector<action_data> script_of(const std::vector<step> &steps)
	{
		// The created buttons: 60 x 22 at (x, 253); the arrows 20 x 22 at (220, 253).
		const int created_x[] = {92 + 30, 26 + 30, 158 + 30, 220 + 10};
		std::vector<action_data> actions;
		for (int i = 0; i < 3; ++i) actions.push_back(make_action(-1000, -1000));
		for (const step &s : steps)
		{
			switch (s.kind)
			{
			// Aims at the middle of the row: with rows 12 high, row 2 is clicked 2 * 12 + 6 = 30
			// below the top of the list. This holds while the list is not scrolled.
			case _row: click_at(actions, list_bounds.left + 20, list_bounds.top + s.value * row_height + row_height / 2); break;
			// Both arrows are one item 22 high, whose halves meet at 11: 4 falls in the upper
			// half, 18 in the lower.
			case _arrow_up: click_at(actions, created_x[3], 253 + 4); break;
			case _arrow_down: click_at(actions, created_x[3], 253 + 18); break;
			case _item:
				// The items from iEDIT on are created buttons, found by their distance from iEDIT
				// in the table above; the lower numbers use the measured bounds.
				if (s.value >= iEDIT) click_at(actions, created_x[s.value - iEDIT], 253 + 11);
				else
				{
					const rectangle2d &b = item_bounds[s.value];
					click_at(actions, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
				}
				break;
			}
		}
		return actions;
	}
	bool run(const std::vector<step> &steps, net_game_description *chosen, int16_t called_from = _called_from_local_dialog)
	{
		// Measuring comes first because script_of turns rows and items into positions with the
		// values it stores. The script is then started from its first action, which matters when a
		// test runs several dialogs.
		measure();
		harness.script = script_of(steps);
		harness.next_action = 0;
		return open_autohost_dialog(chosen, called_from);
	}

	int origin_x = 0, origin_y = 0, row_height = 1;
	rectangle2d list_bounds = {};
	rectangle2d item_bounds[3] = {};
};

TEST_F(autohost_dialog_test, the_playlist_is_edited_and_kept_whichever_way_the_dialog_ends)
{
	// `chosen` is null for the rows that end in Cancel, and `index` is then not checked.
	struct row
	{
		const char *what;
		std::vector<step> steps;
		bool ok;
		std::vector<std::string> after;
		const char *chosen; // the entry OK returns
		int16_t index;
	};
	// An added entry begins as a copy of the selected one, so adding with "B" selected leaves "B'"
	// at the end of the list. The selection follows a moved entry: "C" moved up from the last
	// place is the one OK starts, at index 1. After "B" is deleted, OK starts "A" at index 0.
	const row rows[] = {
		{"add after the selected entry, then Cancel", {{_row, 1}, {_item, iADD}, {_item, iAUTOHOST_CANCEL}}, false, {"A", "B", "C", "B'"},
			nullptr, 0},
		{"edit, then Cancel", {{_row, 0}, {_item, iEDIT}, {_item, iAUTOHOST_CANCEL}}, false, {"A'", "B", "C"}, nullptr, 0},
		{"delete the middle entry", {{_row, 1}, {_item, iDELETE}, {_item, iAUTOHOST_OK}}, true, {"A", "C"}, "A", 0},
		{"the last entry cannot move down; up it goes", {{_row, 2}, {_arrow_down, 0}, {_arrow_up, 0}, {_item, iAUTOHOST_OK}}, true,
			{"A", "C", "B"}, "C", 1},
		{"the first entry cannot move up; down it goes", {{_row, 0}, {_arrow_up, 0}, {_arrow_down, 0}, {_item, iAUTOHOST_OK}}, true,
			{"B", "A", "C"}, "A", 1},
		{"Cancel without a change", {{_row, 2}, {_item, iAUTOHOST_CANCEL}}, false, {"A", "B", "C"}, nullptr, 0},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.what);
		// Each row starts from a freshly written playlist and cleared state, so no row depends on
		// the outcome of another.
		write_playlist({SKIRMISH, LEVEL, MANOEUVRES});
		autohost = autohost_globals{};
		net_game_description chosen = {};
		EXPECT_EQ(run(r.steps, &chosen), r.ok);
		EXPECT_EQ(stored(), r.after);
		if (r.chosen)
		{
			EXPECT_STREQ(chosen.name, r.chosen);
			EXPECT_STREQ(autohost.current_autohosted_game.name, r.chosen);
			EXPECT_EQ(autohost.playlist_index, r.index);
		}
	}
	// A refused edit or addition changes nothing.
	write_playlist({SKIRMISH, LEVEL, MANOEUVRES});
	take_edit = false;
	edits = 0;
	net_game_description chosen = {};
	EXPECT_FALSE(run({{_row, 0}, {_item, iADD}, {_item, iEDIT}, {_item, iAUTOHOST_CANCEL}}, &chosen));
	// Add and Edit each opened the parameters dialog once, so the unchanged playlist is due to the
	// refusals and not to clicks that missed.
	EXPECT_EQ(edits, 2);
	EXPECT_EQ(stored(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(autohost_dialog_test, a_single_entry_cannot_be_deleted_and_a_cooperative_one_is_refused_in_a_ranked_room)
{
	write_playlist({SKIRMISH});
	net_game_description chosen = {};
	// Delete is disabled: the click does nothing; OK starts the one entry.
	EXPECT_TRUE(run({{_row, 0}, {_item, iDELETE}, {_item, iAUTOHOST_OK}}, &chosen));
	EXPECT_EQ(stored(), (std::vector<std::string>{"A"}));

	// The co-operative flag goes on the first entry only, and no row is clicked in the runs that
	// follow, so that is the entry Start would use.
	write_playlist({SKIRMISH, LEVEL}, _game_option_cooperative_flag);
	ranked = true;
	// The Cancel click is needed to close the dialog after the refused Start, and it is what makes
	// the run return false.
	EXPECT_FALSE(run({{_item, iAUTOHOST_OK}, {_item, iAUTOHOST_CANCEL}}, &chosen)) << "Start is disabled";
	ranked = false;
	// The same playlist and the same click succeed once the room is no longer ranked, which shows
	// that the room alone caused the refusal.
	EXPECT_TRUE(run({{_item, iAUTOHOST_OK}}, &chosen));
}

TEST_F(autohost_dialog_test, the_playlist_as_drawn_from_the_lobby)
{
	write_playlist({SKIRMISH, LEVEL, MANOEUVRES});
	shell_lobby_hooks lobby = {};
	// The idle hook gives the test a moment inside the open dialog, which otherwise returns only
	// after it has closed.
	lobby.idle_metaserver = lobby_idle;
	register_shell_lobby_hooks(&lobby);
	int hits = 0;
	after_hit = [&] {
		// Draws only after the first hit, the click on the second row, so the frame shows that row
		// selected. The second hit is Cancel and is merely counted.
		if (++hits != 1) return;
		render();
		expect_frame(0xe9ef4fefu, "autohost_playlist");
	};
	net_game_description chosen = {};
	EXPECT_FALSE(run({{_row, 1}, {_item, iAUTOHOST_CANCEL}}, &chosen, _called_from_metaserver));
	EXPECT_EQ(hits, 2) << "the lobby is kept alive after each hit";
}

} // namespace
