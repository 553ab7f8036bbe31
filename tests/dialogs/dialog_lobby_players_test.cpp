// The player lists' rows and sort values, the rooms and the banner through a
// fake lobby, the game graphic's map cache and option lines, and the
// missing-plugin look-up through a fake plugin service.
#include "dialog_harness.h"

#include "collections.h"
#include "game.h"
#include "players.h"

namespace {

// Fixture for controls built by hand: it opens a dialog from the demo tags, empties it, and lets
// each test add the controls it needs under its own item numbers. Tests move the game clock
// themselves.
class lobby_controls : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		ASSERT_TRUE(initialize_game_data());
		// A fixed start for the clock, which the banner test advances by hand. The game data must
		// be initialised first, as game is written through here.
		game->local_time = 1000;
		dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
		// Removes the controls that came with the tag, which frees the item numbers from 1 up for
		// make().
		shorten_ditl(dialog, 0);
	}
	void TearDown() override
	{
		// The dialog goes first, while the services its controls may call are still registered;
		// the base class is torn down last.
		dispose_dialog(dialog);
		reset_dialog_lobby_services();
		reset_dialog_network_services();
		dialog_test::TearDown();
	}
	void make(tag type, int16_t item, rectangle2d bounds)
	{
		new_unpressed_control(dialog, type, item, &bounds, "");
	}
	// Builds a player with zeroed fields apart from those set here. The default captain, all bits
	// set, stands for no captain; a player who names their own identifier captains a team.
	static new_player_data player(uint32_t id, const char *name, uint32_t captain = 0xFFFFFFFFu)
	{
		new_player_data p{};
		p.unique_identifier = id;
		p.team_captain_identifier = captain;
		p.team_index = -1;
		strlcpy(p.appearance.name, name, sizeof(p.appearance.name));
		strlcpy(p.appearance.team_name, "Team", sizeof(p.appearance.team_name));
		p.appearance.caste_bitmap_index = NONE;
		return p;
	}
	// Reads from item 1, so a test using row() or order() has to make its player list under that
	// number.
	player_list_data row(int16_t index) { return list_row<player_list_data>(dialog, 1, index); }
	// The list as "name" for player rows and "[name]" for team rows.
	std::vector<std::string> order(void)
	{
		std::vector<std::string> names;
		for (int16_t i = 0; i < bitmap_get_listbox_row_count(dialog, 1); ++i)
		{
			player_list_data r = row(i);
			names.push_back((r.flags & _player_is_actually_team_flag) ? "[" + std::string(r.player.appearance.name) + "]" : r.player.appearance.name);
		}
		return names;
	}
	dialog_data *dialog = nullptr;
};

TEST_F(lobby_controls, players_sort_by_team_with_each_team_row_before_its_captain)
{
	make(make_tag("plli"), 1, {0, 0, 300, 300});
	// ann and di captain themselves, bo follows ann, and cy has no captain. With a team row for
	// each captain, four players make the six rows expected below.
	new_player_data ann = player(1, "ann", 1), bo = player(2, "bo", 1), cy = player(3, "cy"), di = player(4, "di", 4);
	// bo goes in before his captain, so the final order cannot come from the order of adding. The
	// number after the display mode is the list's own id for the player, separate from the unique
	// identifier.
	add_player_to_list(dialog, 1, &cy, _player_show_nothing, 30, 0, true);
	add_player_to_list(dialog, 1, &bo, _player_show_nothing, 20, 0, true);
	add_player_to_list(dialog, 1, &ann, _player_show_nothing, 10, 0, true);
	add_player_to_list(dialog, 1, &ann, _player_show_nothing, 10, 0, true); // again: replaced, not doubled
	add_player_to_list(dialog, 1, &di, _player_show_nothing, 40, 0, false); // a disabled captain
	std::vector<std::string> names = order();
	ASSERT_EQ(names.size(), 6u);
	// Gives a name's position, or names.size() when it is not there.
	auto at = [&](const std::string &name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
	EXPECT_EQ(at("[ann]") + 1, at("ann"));
	EXPECT_EQ(at("ann") + 1, at("bo")); // the member follows its captain
	EXPECT_EQ(at("[di]") + 1, at("di"));
	EXPECT_EQ(at("[di]"), 4); // disabled: after every enabled row
	EXPECT_GE(row(int16_t(at("di"))).sort_order, 6000);
	// The team row sorts one below its captain, which leaves no room for another row between them.
	EXPECT_EQ(row(int16_t(at("[ann]"))).sort_order, row(int16_t(at("ann"))).sort_order - 1);
	// The look-up goes by the list id, 10 for ann, while the captain returned below is her unique
	// identifier, 1.
	EXPECT_TRUE(player_id_in_list(dialog, 1, 10));
	uint32_t captain = 0;
	EXPECT_TRUE(player_list_item_is_team(dialog, 1, int16_t(at("[ann]")), &captain));
	EXPECT_EQ(captain, 1u);

	// ann stops captaining: her team row goes.
	new_player_data alone = player(1, "ann");
	// The same list id with no captain set updates her row in place, and the team row has to be
	// taken out as a result.
	set_player_data_in_list(dialog, 1, &alone, _player_show_nothing, 10);
	names = order();
	EXPECT_EQ(std::count(names.begin(), names.end(), "[ann]"), 0);
	// Deleting di by list id must also take away the team row that existed only for that player.
	delete_player_from_list_by_id(dialog, 1, 40);
	names = order();
	EXPECT_EQ(std::count(names.begin(), names.end(), "[di]") + std::count(names.begin(), names.end(), "di"), 0);
}

TEST_F(lobby_controls, an_orphan_member_is_marked_and_gags_need_a_row)
{
	make(make_tag("plli"), 1, {0, 0, 300, 300});
	// Captain 99 is not in the list. The row keeps that number and gets a flag, so the membership
	// is not lost.
	new_player_data orphan = player(5, "orphan", 99);
	add_player_to_list(dialog, 1, &orphan, _player_show_version, 50, 0, true);
	player_list_data r = row(0);
	EXPECT_EQ(r.player.team_captain_identifier, 99u); // kept
	EXPECT_TRUE(r.player.flags & _player_has_invalid_captain_flag);
	EXPECT_TRUE(r.flags & _player_show_version_flag);
	EXPECT_FALSE(r.flags & _player_is_host_flag);

	gag_player(dialog, 1, 77, true); // no row: nothing
	EXPECT_FALSE(player_is_gagged(dialog, 1, 77));
	gag_player(dialog, 1, 50, true);
	EXPECT_TRUE(player_is_gagged(dialog, 1, 50));

	new_player_data host = player(6, "host");
	host.appearance.primary_color = {100, 200, 300, 0};
	// The list id 0 is what marks the host; the orphan with id 50 was not marked.
	add_player_to_list(dialog, 1, &host, _player_show_diff_version_number, 0, 0, true);
	// With two rows the host is either first or last, so both ends are checked and the test does
	// not depend on how they sort.
	EXPECT_TRUE(row(int16_t(bitmap_get_listbox_row_count(dialog, 1) - 1)).flags & _player_is_host_flag ||
		row(0).flags & _player_is_host_flag);
	player_list_data found{};
	rgb_color colour = {100, 200, 300, 0}, other = {100, 200, 301, 0};
	// The match needs the exact name and the exact colour. One step in a single component, 301 for
	// 300, or a capital letter is enough to miss.
	ASSERT_TRUE(get_player_list_data_by_chat_appearance(dialog, 1, "host", &colour, &found));
	EXPECT_EQ(found.uid, 0u);
	EXPECT_FALSE(get_player_list_data_by_chat_appearance(dialog, 1, "host", &other, &found));
	EXPECT_FALSE(get_player_list_data_by_chat_appearance(dialog, 1, "Host", &colour, &found));
}

// ---------------------------------------------------------------- rooms and the banner

struct fake_lobby_state
{
	// The arrays are indexed by room number. Room 2 does not exist, so a list that copied the
	// rooms without asking would show a row too many.
	int16_t players[4] = {3, 8, 0, 5};
	int16_t games[4] = {1, 2, 0, 4};
	bool exists[4] = {true, true, false, true};
	bool dirty = false;
	int buddy_queries = 0;
} lobby;

int16_t room_count(void) { return 4; }
int16_t room_index(void) { return 4; }
// The range is tested before the array is read, so a number outside 0 to 3 is answered with false.
bool room_available(int16_t room) { return room >= 0 && room < 4 && lobby.exists[room]; }
int16_t room_limit(void) { return 8; }
// For a room that does not exist it returns false and leaves the outputs as they were. The two
// unnamed outputs are not written at all, and room 3 is the one ranked room.
bool room_data(int16_t room, int16_t *players, int16_t *games, uint32_t *, uint16_t *, int16_t *type)
{
	if (!room_available(room)) return false;
	*players = lobby.players[room];
	*games = lobby.games[room];
	*type = room == 3 ? _ranked_room : _unranked_room;
	return true;
}
// Reading the flag clears it, so one change is reported once. A test must set dirty again before
// each refill it expects.
bool rooms_dirty(void)
{
	bool was = lobby.dirty;
	lobby.dirty = false;
	return was;
}

// A fresh fake lobby behind the room lists, and their control type: no dialog
// tag names the room list, the lobby gives it a type of its own.
bool use_fake_lobby_rooms(void)
{
	// The fake lobby is a global, so what an earlier test changed is put back to the starting
	// values here.
	lobby = {};
	// The entries are matched by position and have to follow the order of the fields in the
	// service table.
	dialog_lobby_services services = {room_count, room_index, room_available, room_limit, room_data, nullptr, rooms_dirty};
	register_dialog_lobby_services(&services);
	// Has to run before a control of type 'rmls' is made. The result tells whether the handler was
	// registered.
	return register_control_handler(make_tag("rmls"), room_list_control_def_proc);
}

TEST_F(lobby_controls, the_room_list_follows_the_lobby)
{
	ASSERT_TRUE(use_fake_lobby_rooms());
	make(make_tag("rmls"), 1, {0, 0, 200, 200});
	param_control_idle_verb idle{};
	auto names = [&] {
		return list_rows<room_list_data>(dialog, 1, [](const room_list_data &r) {
			return std::string(r.room_name) + " " + std::to_string(r.player_count) + " " + std::to_string(r.game_count);
		});
	};
	// The idle verb is sent straight to the handler, so the list changes only at the points the
	// test chooses.
	room_list_control_def_proc(_control_idle_verb, dialog, 1, &idle);
	EXPECT_TRUE(names().empty()); // nothing changed yet
	lobby.dirty = true;
	room_list_control_def_proc(_control_idle_verb, dialog, 1, &idle);
	// Each entry reads as name, players, games: room 3 has 5 players and 4 games. Room 2 is
	// skipped, and the others keep their own numbers.
	EXPECT_EQ(names(), (std::vector<std::string>{"Room 0 3 1", "Room 1 8 2", "Room 3 5 4"}));
	lobby.games[1] = 3;
	lobby.exists[3] = false;
	lobby.dirty = true;
	room_list_control_def_proc(_control_idle_verb, dialog, 1, &idle);
	// The refill both updates a room that is still there, 2 games to 3 in room 1, and drops the
	// one that has gone.
	EXPECT_EQ(names(), (std::vector<std::string>{"Room 0 3 1", "Room 1 8 3"}));
	select_room_by_identifier(dialog, 1, 1);
	EXPECT_EQ(get_selected_room_identifier(dialog, 1), 1);
}

TEST_F(lobby_controls, a_banner_steps_only_after_more_than_its_frame_time)
{
	make(make_tag("bann"), 1, {0, 0, 100, 100});
	int16_t rooms = get_collection_index(ROOM_GRAPHICS_TAG);
	ASSERT_NE(rooms, NONE);
	set_banner_shape(dialog, 1, rooms, 0); // demo art: 4 ticks a frame
	param_control_idle_verb idle{};
	// Points at the control's own data, so the test can move the banner to a chosen frame.
	banner_extra_data *banner = static_cast<banner_extra_data *>(get_dialog_item_extra_data(dialog, 1));
	// The clock reaches 1004, exactly the frame time of 4, which is not yet enough. At 1005, one
	// tick later, the banner steps and the handler returns 1.
	game->local_time += 4;
	EXPECT_EQ(banner_control_handler(_control_idle_verb, dialog, 1, &idle), 0);
	game->local_time += 1;
	EXPECT_EQ(banner_control_handler(_control_idle_verb, dialog, 1, &idle), 1);
	EXPECT_EQ(banner->bitmap_index, 1);
	// Past the sequence's last bitmap the next sequence starts.
	banner->bitmap_index = int16_t(count_sequence_bitmaps(rooms, 0, _count_sequence_frames) - 1);
	// Five ticks again exceed the 4 of a frame, this time with the banner on the last bitmap.
	game->local_time += 5;
	EXPECT_EQ(banner_control_handler(_control_idle_verb, dialog, 1, &idle), 1);
	EXPECT_EQ(banner->sequence_index, 1);
	EXPECT_EQ(banner->bitmap_index, 0);
	char url[64];
	EXPECT_TRUE(get_banner_url(dialog, 1, url, sizeof(url)));
	EXPECT_STREQ(url, "icons");
	// A short buffer is not a failure: size 3 holds two characters and the terminator.
	EXPECT_TRUE(get_banner_url(dialog, 1, url, 3));
	EXPECT_STREQ(url, "ic");
	set_banner_animated(dialog, 1, false);
	// Far more than a frame passes, so only the switched-off animation can explain the 0.
	game->local_time += 1000;
	EXPECT_EQ(banner_control_handler(_control_idle_verb, dialog, 1, &idle), 0); // never redraws
}

// ---------------------------------------------------------------- game pictures and missing plugins

TEST_F(lobby_controls, planning_times_read_as_minutes_and_seconds)
{
	// The cases work at 30 ticks a second. 4500 ticks are 150 seconds, shown as 2:30, and 3750 are
	// 125, shown as "2: 5" because the seconds are padded with a space. Whole minutes drop the
	// seconds, and 900 ticks, under a minute, use the seconds line.
	struct planning_case
	{
		int32_t ticks;
		const char *expected;
	};
	// Entry 29 of the demo reads "%d minutes of planning", entry 30 "%d seconds of planning".
	for (const planning_case &c : std::vector<planning_case>{{4500, "2:30 minutes of planning\r"},
			 {3750, "2: 5 minutes of planning\r"},
			 {3600, "2 minutes of planning\r"},
			 {900, "30 seconds of planning\r"},
			 {0, ""}})
		EXPECT_EQ(planning_time_line(c.ticks), c.expected) << c.ticks;
}

TEST_F(lobby_controls, describing_a_map_twice_caches_it_once)
{
	make(make_tag("game"), 1, {0, 0, 200, 300});
	// The cache outlives the dialog, so it is emptied to make the counts below start from zero.
	delete_mesh_info_cache();
	net_game_description description{};
	description.parameters.scenario_tag = make_tag("dskm");
	strcpy(description.name, "A game");
	description.flags = _net_game_in_progress_flag;
	set_game_control_description(dialog, 1, &description, NONE, _mesh_cache_skip);
	set_game_control_description(dialog, 1, &description, NONE, _mesh_cache_skip);
	EXPECT_EQ(mesh_info_cache_count(), 1);
	game_extra_data *data = static_cast<game_extra_data *>(get_dialog_item_extra_data(dialog, 1));
	EXPECT_FALSE(data->game.flags & _net_game_in_progress_flag); // the copy is never in progress
	// This mode leaves the count at 1 as well: the map already has its entry and gets no second
	// one.
	set_game_control_description(dialog, 1, &description, NONE, _mesh_cache_ignore);
	EXPECT_EQ(mesh_info_cache_count(), 1);
	// Another scenario tag gets an entry of its own.
	description.parameters.scenario_tag = make_tag("nosu");
	set_game_control_description(dialog, 1, &description, NONE, _mesh_cache_use);
	EXPECT_EQ(mesh_info_cache_count(), 2);
}

// A global, because the services are plain function pointers and record_url has no other place to
// keep what it receives. Tests clear it before use.
std::vector<std::string> opened_addresses;
// Knows the one plugin "known". For other names it returns false and does not touch the result
// buffer.
bool found_lookup(const char *name, const char *, uint32_t, char *result, int32_t size)
{
	if (strcmp(name, "known") != 0) return false;
	snprintf(result, size_t(size), "https://plugins.invalid/%s", name);
	return true;
}
// Takes the place of opening the address, so the test can compare what would have been opened.
void record_url(const char *url) { opened_addresses.push_back(url); }

TEST_F(lobby_controls, a_missing_plugin_is_looked_up_from_its_button)
{
	opened_addresses.clear();
	dialog_network_services services = {};
	services.lookup_plugin = found_lookup;
	services.go_to_url = record_url;
	register_dialog_network_services(&services);
	make(make_tag("mpll"), 1, {0, 0, 200, 400});
	missing_plugin_info known = {"known", "plugins.invalid/known", 1}, unknown = {"unknown", "", 2};
	add_missing_plugin_to_list(dialog, 1, &known);
	add_missing_plugin_to_list(dialog, 1, &unknown);
	ASSERT_EQ(bitmap_get_listbox_row_count(dialog, 1), 2);
	auto press_button = [&](int16_t row) {
		// Inside the row, left of the scroll bar, 4 pixels below the row's top (rows of the list's height).
		int16_t x = int16_t(400 - SCROLL_BAR_WIDTH - 6), y = int16_t(2 + 4 + row * bitmap_get_list_line_height(dialog, 1));
		param_control_click_verb click{};
		// A press and then a release at the same spot. Both are needed for one full click, and the
		// release carries no button bits.
		click.action = make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit});
		missing_plugins_list_control_handler(_control_click_verb, dialog, 1, &click);
		click.action = make_action(x, y);
		missing_plugins_list_control_handler(_control_click_verb, dialog, 1, &click);
	};
	press_button(0);
	// A plugin that is found has its address passed on at once. The second row has no match, so it
	// is marked and the number of opened addresses stays 1.
	EXPECT_EQ(opened_addresses, (std::vector<std::string>{"https://plugins.invalid/known"}));
	press_button(1);
	EXPECT_TRUE(list_row<missing_plugins_list_row_data>(dialog, 1, 1).not_found); // the row stays, marked
	EXPECT_EQ(opened_addresses.size(), 1u);
	clear_missing_plugins_list(dialog, 1);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 0);
}

// ---------------------------------------------------------------- pictures

// The player list, the room list, the game graphic and the missing-plugin
// list drawn side by side; then with the look-up button held and a plugin
// not found.
TEST_F(lobby_controls, the_lobby_controls_draw_their_rows)
{
	ASSERT_TRUE(use_fake_lobby_rooms());
	// Bounds are top, left, bottom, right. The four controls do not overlap, so each can be seen
	// whole in the one frame.
	make(make_tag("plli"), 1, {10, 10, 170, 320});
	make(make_tag("rmls"), 2, {180, 10, 390, 200});
	make(make_tag("game"), 3, {10, 330, 210, 550});
	make(make_tag("mpll"), 4, {220, 210, 390, 550});

	new_player_data ann = player(1, "Ann", 1), bo = player(2, "Bo", 1), cy = player(3, "Cy");
	ann.appearance.primary_color = {60000, 10000, 10000, 0}, ann.appearance.secondary_color = {60000, 60000, 10000, 0};
	bo.appearance.primary_color = ann.appearance.primary_color, bo.appearance.secondary_color = ann.appearance.secondary_color;
	cy.appearance.primary_color = {10000, 20000, 60000, 0}, cy.appearance.secondary_color = {50000, 50000, 50000, 0};
	add_player_to_list(dialog, 1, &ann, _player_show_nothing, 10, 0, true);
	add_player_to_list(dialog, 1, &bo, _player_show_nothing, 20, 0, true);
	add_player_to_list(dialog, 1, &cy, _player_show_nothing, 30, 0, false);
	bitmap_select_list_item(dialog, 1, 1);

	// Without this the idle verb would leave the room list empty, and there would be no room 1 to
	// select.
	lobby.dirty = true;
	param_control_idle_verb idle{};
	room_list_control_def_proc(_control_idle_verb, dialog, 2, &idle);
	select_room_by_identifier(dialog, 2, 1);

	net_game_description description{};
	description.parameters.scenario_tag = make_tag("dskm");
	strcpy(description.name, "Evening skirmish");
	strcpy(description.map_name, "Demo Skirmish");
	set_game_control_description(dialog, 3, &description, NONE, _mesh_cache_ignore);

	missing_plugin_info known = {"Banners of the North", "plugins.invalid/banners", 1}, other = {"Old Maps", "http://plugins.invalid/maps", 2},
			    bare = {"Loose Plugin", "", 3};
	add_missing_plugin_to_list(dialog, 4, &known);
	add_missing_plugin_to_list(dialog, 4, &other);
	add_missing_plugin_to_list(dialog, 4, &bare);
	// The picture depends on the names, colours, bounds and rows set above; a change to them
	// changes the frame compared next.
	render();
	expect_frame(0xc30ea87au, "lobby_controls");

	// The first row's button held, the last row looked up and not found.
	missing_plugins_list_row_data data{};
	// Goes in as the size of the buffer and is then used as the length for writing the row back,
	// so it must be set before the first read.
	int16_t length = sizeof(data);
	bitmap_get_listbox_row_data(dialog, 4, 0, &data, &length);
	// The pressed and not-found states are written straight into the rows. No look-up service is
	// registered in this test, so they are not reached by clicking.
	data.is_pressed = true;
	bitmap_set_listbox_row_data(dialog, 4, 0, &data, length);
	bitmap_get_listbox_row_data(dialog, 4, 2, &data, &length);
	data.not_found = true;
	bitmap_set_listbox_row_data(dialog, 4, 2, &data, length);
	render();
	expect_frame(0xdc284e15u, "lobby_controls_lookup");
}

} // namespace
