// The lobby's lists: the chat list's wrapping and scrolling, and the game
// lists with their pings, through a fake ping service whose replies come
// from a thread of their own.
#include "dialog_harness.h"

#include <thread>

#include "collections.h"
#include "string_lists.h"

namespace {

// Fixture for tests that build their own controls. Each test starts on a freshly opened dialog and
// adds what it needs with make(), then addresses the controls by the item numbers it chose.
class lobby_lists : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
		shorten_ditl(dialog, 0);
	}
	// Undoes SetUp in reverse: the dialog goes first, while the tags opened after the base SetUp
	// are still there, and the base class cleans up last.
	void TearDown() override
	{
		dispose_dialog(dialog);
		dialog_test::TearDown();
	}
	void make(tag type, int16_t item, rectangle2d bounds)
	{
		new_unpressed_control(dialog, type, item, &bounds, "");
	}
	// Reads one chat row back through the generic list interface. The length goes in as the room
	// available and comes back as the bytes written, so a full record must match sizeof exactly.
	// The record starts zeroed, so a read that writes nothing yields an empty string.
	std::string row_message(int16_t item, int16_t row)
	{
		chat_list_data record{};
		int16_t length = sizeof(record);
		bitmap_get_listbox_row_data(dialog, item, row, &record, &length);
		EXPECT_EQ(length, int16_t(sizeof(record)));
		return record.message;
	}
	dialog_data *dialog = nullptr;
};

TEST_F(lobby_lists, chat_rows_wrap_and_carry_their_style)
{
	make(DIALOG_CHAT_LIST_TAG, 1, {0, 0, 200, 300});
	const rgb_color red = {65535, 0, 0, 0};
	add_chat_text_full(dialog, 1, _normal_chat_message_type, "Ann", &red, "", false);
	ASSERT_EQ(bitmap_get_listbox_row_count(dialog, 1), 1); // an empty text is one empty row
	EXPECT_EQ(row_message(1, 0), "");

	reset_chat_text(dialog, 1);
	// 178 pixels for the text: a bold run wraps, and its next row starts bold.
	add_chat_text_full(dialog, 1, _normal_chat_message_type, "Ann", &red, "|bbold words that run on and on past the end of the row", false);
	int16_t rows = bitmap_get_listbox_row_count(dialog, 1);
	ASSERT_GE(rows, 2);
	EXPECT_EQ(row_message(1, 0).substr(0, 2), "|b");
	// The "|b" of row 0 is the text's own; on the later rows it can only come from the wrapping,
	// which has to repeat the style still in force.
	for (int16_t row = 1; row < rows; ++row) EXPECT_EQ(row_message(1, row).substr(0, 2), "|b") << row;
	std::string joined;
	// Drops the two-character style prefix and puts back one space per row for the space swallowed
	// at the break. That is why the expected text ends in a space: the last row gets one too.
	for (int16_t row = 0; row < rows; ++row) joined += row_message(1, row).substr(2) + " ";
	EXPECT_EQ(joined, "bold words that run on and on past the end of the row ") << "no text is lost at the wraps";

	reset_chat_text(dialog, 1);
	// "bold" is far shorter than a row, so the first break falls among the plain words, after the
	// style has been switched off.
	add_chat_text_full(dialog, 1, _team_chat_message_type, "Ann", &red, "|bbold|p then plain words that run on past the end of the row", false);
	ASSERT_GE(bitmap_get_listbox_row_count(dialog, 1), 2);
	EXPECT_NE(row_message(1, 1).substr(0, 1), "|"); // after "|p" no prefix

	// Every row repeats the message's type, name and colour.
	const chat_list_data second = list_row<chat_list_data>(dialog, 1, 1);
	EXPECT_EQ(second.type, _team_chat_message_type);
	EXPECT_STREQ(second.player_name, "Ann");
	EXPECT_EQ(second.player_color.red, 65535);
}

TEST_F(lobby_lists, chat_refuses_other_types_and_cuts_long_fields)
{
	// The list is ten times as wide as in the wrapping test. The checks below still accept more
	// than one row, since the long text may not fit on one even so.
	make(DIALOG_CHAT_LIST_TAG, 1, {0, 0, 200, 3000});
	// Neither a continuation type nor the unknown type 7 may start a message: both calls must
	// leave the list empty.
	add_chat_text_full(dialog, 1, _chat_message_continuation_type, "Ann", nullptr, "text", false);
	add_chat_text_full(dialog, 1, 7, "Ann", nullptr, "text", false);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 0);
	std::string name(40, 'n'), text(300, 'x');
	add_chat_text_full(dialog, 1, _motd_chat_message_type, name.c_str(), nullptr, text.c_str(), false);
	int16_t rows = bitmap_get_listbox_row_count(dialog, 1);
	ASSERT_GE(rows, 1);
	EXPECT_EQ(strlen(list_row<chat_list_data>(dialog, 1, 0).player_name), 31u);
	size_t total = 0;
	// Adds up the rows because a run without spaces may still be split. The text has no style
	// codes, so no prefixes swell the sum.
	for (int16_t row = 0; row < rows; ++row) total += row_message(1, row).size();
	EXPECT_EQ(total, 255u); // the text was cut to 255 before wrapping
	// A null name, colour and text are all accepted, and the message still takes one empty row,
	// just as "" does.
	add_chat_text_full(dialog, 1, _normal_chat_message_type, nullptr, nullptr, nullptr, true);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), rows + 1);
}

TEST_F(lobby_lists, chat_keeps_1024_rows_and_scrolls_by_its_rules)
{
	make(DIALOG_CHAT_LIST_TAG, 1, {0, 0, 200, 300});
	// The bound is inclusive, so 1025 messages go in, numbered 0 to 1024 and one row each. Message
	// "0" is the one pushed out. They are sent as local messages, which scroll the list along with
	// them.
	for (int i = 0; i <= 1024; ++i) add_chat_text_full(dialog, 1, _normal_chat_message_type, "Bo", nullptr, std::to_string(i).c_str(), true);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 1024);
	EXPECT_EQ(row_message(1, 0), "1"); // the 1025th row took the oldest's place

	list_extra_data *extra = static_cast<list_extra_data *>(get_dialog_item_extra_data(dialog, 1));
	auto top = [&] {
		rectangle2d visible;
		get_visible_bounds_private_list(&visible, extra->list);
		return visible.top;
	};
	const int32_t bottom = top();
	// Moves the view up, away from the newest row. The assertion after it makes sure the list
	// really moved; otherwise the cases below could not tell scrolling from standing still.
	move_private_list_by_delta(extra->list, -500);
	const int32_t scrolled = top();
	ASSERT_LT(scrolled, bottom);
	struct scroll_case
	{
		int16_t type;
		bool local;
		bool scrolls;
	};
	// A normal message from someone else is the one case here that leaves the reader's place
	// alone. The same type sent locally scrolls, and so do directed, team and motd messages even
	// when they are not local.
	for (const scroll_case &c : std::vector<scroll_case>{{_normal_chat_message_type, false, false},
			 {_normal_chat_message_type, true, true},
			 {_directed_chat_message_type, false, true},
			 {_team_chat_message_type, false, true},
			 {_motd_chat_message_type, false, true}})
	{
		// Brings the view back to the same starting place, since an earlier case may have scrolled
		// it. With scrolled at 100 and the top now at 150, the delta is -50.
		move_private_list_by_delta(extra->list, scrolled - top());
		ASSERT_EQ(top(), scrolled);
		add_chat_text_full(dialog, 1, c.type, "Cy", nullptr, "hello", c.local);
		if (c.scrolls) EXPECT_GT(top(), scrolled) << c.type << " " << c.local;
		else EXPECT_EQ(top(), scrolled) << c.type;
	}
}

// ---------------------------------------------------------------- game lists

struct fake_ping_service
{
	bool open = false;
	dialog_ping_callback callback = nullptr;
	std::vector<std::pair<uint32_t, int16_t>> requests; // main thread only
};
// The services are plain functions, so what they record lives in globals. The game_lists SetUp
// resets these before each test.
fake_ping_service fake_pings;
// Milliseconds, moved on by hand in the tests, so that the intervals can be checked to the exact
// millisecond without waiting.
uint32_t fake_clock_now = 0;

bool fake_open(dialog_ping_callback callback, void *)
{
	fake_pings.open = true;
	fake_pings.callback = callback;
	return true;
}
void fake_close(void) { fake_pings.open = false; }
// Notes the request and sends nothing. A host therefore stays silent until a test calls reply() or
// the callback itself.
void fake_ping(uint32_t host, int16_t sequence) { fake_pings.requests.push_back({host, sequence}); }
uint32_t fake_clock(void) { return fake_clock_now; }

// Replies as the ping thread would, from a thread of its own.
void reply(uint32_t host, int16_t sequence, uint32_t milliseconds)
{
	// Joining at once means the callback has finished when reply() returns, so the next idle pass
	// can count on the reply having been delivered.
	std::thread([=] { fake_pings.callback(nullptr, host, sequence, milliseconds); }).join();
}

// Adds the two game lists, item 1 and item 2, side by side, on top of the fake ping service and
// clock. Tests move the clock, deliver replies and then call idle(), which is when requests go out
// and measured pings reach the rows.
class game_lists : public lobby_lists
{
protected:
	void SetUp() override
	{
		lobby_lists::SetUp();
		fake_pings = {};
		fake_clock_now = 1;
		// Clears what an earlier test left in the shared game list state before the fake clock and
		// services are put in place. The services must be registered before pinging starts,
		// because the callback that reply() uses is stored by fake_open.
		reset_game_list_state();
		set_game_list_clock(fake_clock);
		dialog_network_services services = {fake_open, fake_close, fake_ping};
		register_dialog_network_services(&services);
		make(make_tag("gaml"), 1, {0, 0, 300, 400});
		make(make_tag("opak"), 2, {0, 400, 300, 800});
		send_game_list_pinging();
	}
	void TearDown() override
	{
		// The dialog is disposed of while the fake services and clock are still in place; they are
		// taken away afterwards.
		lobby_lists::TearDown();
		reset_dialog_network_services();
		set_game_list_clock(nullptr);
	}
	// Builds a zeroed description with just the fields the lists are tested on. The host is what
	// pings are matched by, while the id lets a test recognise a row after sorting.
	static net_game_description game(uint32_t host, int32_t id, uint16_t flags = 0, int32_t ping = 0, int16_t seconds = -1)
	{
		net_game_description g{};
		snprintf(g.name, sizeof(g.name), "game %d", id);
		g.host = host;
		g.game_id = id;
		g.flags = flags;
		g.ping_time = ping;
		g.game_seconds_remaining = seconds;
		g.parameters.type = 1;
		g.parameters.maximum_players = 8;
		return g;
	}
	// Runs one idle pass by calling the item's handler directly: item 1 has the game list's
	// handler, any other item the pref list's.
	void idle(int16_t item)
	{
		param_control_idle_verb parameters{};
		(item == 1 ? game_list_control_handler : game_list_pref_control_handler)(_control_idle_verb, dialog, item, &parameters);
	}
	net_game_description row(int16_t item, int16_t index) { return list_row<net_game_description>(dialog, item, index); }
	// Returns -1 for a host that is not listed, which keeps it apart from 0, a listed host with no
	// ping measured yet.
	int32_t ping_of(int16_t item, uint32_t host)
	{
		for (int16_t i = 0; i < bitmap_get_listbox_row_count(dialog, item); ++i)
			if (row(item, i).host == host) return row(item, i).ping_time;
		return -1;
	}
	int requests_for(uint32_t host)
	{
		int count = 0;
		for (auto &[h, s] : fake_pings.requests) count += h == host;
		return count;
	}
};

TEST_F(game_lists, a_silent_host_is_pinged_ten_times_a_second_and_a_half_apart)
{
	net_game_description g = game(0x7F000001, 1);
	add_game_to_list(dialog, 1, &g);
	idle(1);
	EXPECT_EQ(requests_for(g.host), 1); // a new slot is pinged at once
	fake_clock_now += 1500;
	idle(1);
	EXPECT_EQ(requests_for(g.host), 1); // not after exactly 1500 ms
	// Twenty passes, each late enough to ping again, but only nine may send: with the first
	// request that makes ten, and the other eleven passes must stay quiet.
	for (int i = 0; i < 20; ++i)
	{
		fake_clock_now += 1501;
		idle(1);
	}
	// Must stop the test on failure, because the loop below indexes the first ten requests.
	ASSERT_EQ(requests_for(g.host), 10);
	for (int16_t i = 0; i < 10; ++i) EXPECT_EQ(fake_pings.requests[size_t(i)].second, i);
	EXPECT_EQ(ping_of(1, g.host), 0); // "--"
}

TEST_F(game_lists, replies_average_once_each_for_their_own_requests)
{
	net_game_description g = game(0x0A000001, 1);
	add_game_to_list(dialog, 1, &g);
	idle(1); // request 0
	fake_clock_now += 1501;
	idle(1); // request 1
	reply(g.host, 0, 40);
	reply(g.host, 1, 60);
	// The replies show in the row after this pass: (40 + 60) / 2 = 50.
	idle(1);
	EXPECT_EQ(ping_of(1, g.host), 50);
	reply(g.host, 1, 5);     // repeated: nothing
	reply(g.host, 7, 5);     // never sent: nothing
	reply(0x0A000099, 0, 5); // another host: nothing
	fake_clock_now += 1501;
	idle(1); // request 2
	reply(g.host, 2, 20);
	idle(1);
	// (40 + 60 + 20) / 3 = 40. Had one of the three stray replies of 5 been counted, the average
	// would be lower.
	EXPECT_EQ(ping_of(1, g.host), 40);
	ping_data slots[MAXIMUM_PINGED_ENTITIES];
	int16_t count = 0;
	get_ping_data_snapshot(slots, &count);
	// The count is the size of the whole table, used slots or not. The one game added holds slot
	// 0, whose running_rtt is the sum of the round trips and not their average.
	EXPECT_EQ(count, MAXIMUM_PINGED_ENTITIES);
	EXPECT_EQ(slots[0].ping_packets_received, 3);
	EXPECT_EQ(slots[0].running_rtt, 120);
}

TEST_F(game_lists, replies_from_a_busy_ping_thread_are_counted_under_the_lock)
{
	std::vector<net_game_description> games;
	for (uint32_t i = 0; i < 8; ++i)
	{
		games.push_back(game(0x0A000100 + i, int32_t(i)));
		add_game_to_list(dialog, 1, &games.back());
	}
	// Sends request 0 to all eight hosts first, since replies to requests never sent are ignored.
	idle(1);
	std::thread pinger([&] {
		for (int round = 0; round < 200; ++round)
			for (const auto &g : games) fake_pings.callback(nullptr, g.host, 0, 10);
	});
	for (int i = 0; i < 200; ++i) idle(1); // the main thread reads while the replies arrive
	pinger.join();
	// One more pass after the join picks up replies that came in after the loop's last one.
	idle(1);
	for (const auto &g : games) EXPECT_EQ(ping_of(1, g.host), 10); // request 0 counted once
}

TEST_F(game_lists, a_host_in_both_lists_shares_one_slot)
{
	net_game_description g = game(0x0A000002, 1);
	add_game_to_list(dialog, 1, &g);
	add_game_to_pref_list(dialog, 2, &g);
	ping_data slots[MAXIMUM_PINGED_ENTITIES];
	get_ping_data_snapshot(slots, nullptr);
	int used = 0;
	for (const ping_data &slot : slots) used += slot.used;
	EXPECT_EQ(used, 1);
	idle(1);
	// Both passes run at the same clock time, so the second list finds the shared slot already
	// pinged and sends nothing.
	idle(2);
	EXPECT_EQ(requests_for(g.host), 1);
	delete_game_by_host(dialog, 1, g.host);
	fake_clock_now += 5000;
	idle(2);
	EXPECT_EQ(requests_for(g.host), 1); // the slot went with the row: no more pings
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 2), 1);
}

TEST_F(game_lists, a_full_table_leaves_later_hosts_without_pings)
{
	// One host more than the 32 that get pinged. The last one, number 32, is still added to the
	// list but has no slot.
	for (uint32_t i = 0; i < 33; ++i)
	{
		net_game_description g = game(0x0B000000 + i, int32_t(i));
		add_game_to_list(dialog, 1, &g);
	}
	idle(1);
	EXPECT_EQ(fake_pings.requests.size(), 32u);
	EXPECT_EQ(requests_for(0x0B000000 + 32), 0);
	clear_game_list(dialog, 1);
	ping_data slots[MAXIMUM_PINGED_ENTITIES];
	get_ping_data_snapshot(slots, nullptr);
	for (int i = 0; i < FIRST_PREF_PING_INDEX; ++i) EXPECT_FALSE(slots[i].used);
}

TEST_F(game_lists, rows_sort_by_state_then_time_left_or_ping)
{
	// Listed in the reverse of the expected order. Open games come first by ping, 20 before 80,
	// with the unmeasured 0 last; then the closed one; then games in progress, 30 seconds left
	// before 90; then the invalid ones, where the one also in progress comes last.
	const std::vector<net_game_description> games = {
		game(1, 1, _net_game_invalid_flag | _net_game_in_progress_flag, 0, 5),
		game(2, 2, _net_game_invalid_flag),
		game(3, 3, _net_game_in_progress_flag, 0, 90),
		game(4, 4, _net_game_in_progress_flag, 0, 30),
		game(5, 5, _net_game_is_closed_flag, 10),
		game(6, 6, 0, 0),
		game(7, 7, 0, 80),
		game(8, 8, 0, 20),
	};
	for (const auto &g : games) add_game_to_list(dialog, 1, &g);
	bitmap_sort_list(dialog, 1);
	std::vector<int32_t> order;
	for (int16_t i = 0; i < 8; ++i) order.push_back(row(1, i).game_id);
	EXPECT_EQ(order, (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
	for (const auto &g : games) add_game_to_pref_list(dialog, 2, &g);
	bitmap_sort_list(dialog, 2);
	order.clear();
	for (int16_t i = 0; i < 8; ++i) order.push_back(row(2, i).game_id);
	EXPECT_EQ(order, (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
	// After the sort row 7 holds game 1, which is invalid and in progress, and row 0 holds game 8,
	// which is open.
	EXPECT_FALSE(bitmap_list_item_enabled(dialog, 1, 7)); // in progress, invalid or closed rows are disabled
	EXPECT_TRUE(bitmap_list_item_enabled(dialog, 1, 0));
}

TEST_F(game_lists, a_game_in_progress_counts_down_one_second_a_pass)
{
	net_game_description g = game(9, 9, _net_game_in_progress_flag, 0, 61);
	add_game_to_list(dialog, 1, &g);
	fake_clock_now += 1001;
	idle(1);
	EXPECT_EQ(row(1, 0).game_seconds_remaining, 60);
	fake_clock_now += 1000;
	idle(1);
	EXPECT_EQ(row(1, 0).game_seconds_remaining, 60); // not after exactly 1000 ms
	fake_clock_now += 60000;
	idle(1);
	EXPECT_EQ(row(1, 0).game_seconds_remaining, 59); // one second however long the pause
	// A change keeps the measured ping.
	net_game_description changed = row(1, 0);
	// The change carries no ping, while the row is given 77 directly, without any replies. The
	// copy is taken before that write, so 77 can only survive if the change leaves the row's own
	// ping alone.
	changed.ping_time = 0;
	strcpy(changed.name, "renamed");
	net_game_description measured = row(1, 0);
	measured.ping_time = 77;
	bitmap_set_listbox_row_data(dialog, 1, 0, &measured, sizeof(measured));
	change_game_in_list(dialog, 1, &changed);
	EXPECT_EQ(row(1, 0).ping_time, 77);
	EXPECT_STREQ(row(1, 0).name, "renamed");
	net_game_description selected{};
	// Adding and changing a game selects nothing, so there is no selection until one is made by
	// host.
	EXPECT_FALSE(get_game_list_selection(dialog, 1, &selected));
	select_game_by_host(dialog, 1, 9);
	EXPECT_TRUE(get_game_list_selection(dialog, 1, &selected));
	EXPECT_EQ(selected.host, 9u);
}

TEST_F(game_lists, the_lobby_gallery_draws_chat_and_games)
{
	dispose_dialog(dialog);
	// Stored in the fixture's dialog as well, so that TearDown disposes of the gallery in place of
	// the dialog closed above. In this dialog item 2 takes the games, through the same calls that
	// item 1 gets in the other tests.
	dialog_data *gallery = dialog = new_dialog(make_tag("wgl4"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_TRUE(gallery);
	const rgb_color teal = {0, 40000, 40000, 0}, plum = {40000, 0, 40000, 0};
	add_chat_text_full(gallery, 1, _motd_chat_message_type, nullptr, nullptr, "|bWelcome|p to the lobby.", false);
	add_chat_text_full(gallery, 1, _normal_chat_message_type, "Ann", &teal, "Anyone for a skirmish on the demo map?", false);
	add_chat_text_full(gallery, 1, _directed_chat_message_type, "Bo", &plum, "|iYes|p, give me a minute to find my army and its banners", false);
	add_chat_text_full(gallery, 1, _team_chat_message_type, "Cy", &teal, "Team only: hold the ridge", true);
	// Three different kinds of row for the picture: an open game with a low ping, one in progress
	// with 600 seconds left, and one with a password and a ping of 1000.
	net_game_description a = game(21, 1, 0, 45), b = game(22, 2, _net_game_in_progress_flag, 0, 600), c = game(23, 3, _net_game_has_password_flag, 1000);
	strcpy(a.map_name, "Demo Skirmish");
	a.player_count = 3;
	b.player_count = 4;
	add_game_to_list(gallery, 2, &a);
	add_game_to_list(gallery, 2, &b);
	add_game_to_list(gallery, 2, &c);
	bitmap_select_list_item(gallery, 2, 0);
	render();
	expect_frame(0x80dc9f83u, "wgl4_lobby");
}

} // namespace
