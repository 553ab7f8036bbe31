// The local-network game dialog on the demo data, driven through the
// dialogs' harness against vael-headless hosts on 127.0.0.1: joining by
// address (kept as the last host), a game's password asked once, the host
// mode's rules and its Create, and the game list keeping its selection while
// games come and go. The network error dialog shows its text and button.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "../dialogs/dialog_harness.h"
#include "dialog_script.h"
#include "headless_peer.h"
#include "input_actions.h"
#include "net_game_descriptions.h"
#include "missing_plugins.h"
#include "network_dialogs.h"
#include "network_setup.h"
#include "pregame_dialog.h"
#include "select_protocol.h"
#include "network_session.h"
#include "network_test_support.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "tcp_module.h"
#include "uber.h"

namespace
{

// Stands for the keyboard: the dialog asks for the Shift key through the shell's key_down service,
// and a test step changes the answer here.
bool shift_held = false;
bool test_key_down(int16_t key) { return key == _key_shift && shift_held; }
uint32_t global_flags = 0;
uint32_t test_global_flags(void) { return global_flags; }

// Answers are taken from the front, one for each question. An empty list plays a user who gives no
// password.
std::vector<std::string> password_answers;
int password_questions = 0;
bool answer_password(char *password)
{
	// Counted before the empty check, so a question that gets no answer still counts as asked.
	++password_questions;
	if (password_answers.empty()) return false;
	strlcpy(password, password_answers.front().c_str(), NETGAME_PASSWORD_LENGTH);
	password_answers.erase(password_answers.begin());
	return true;
}

// The lobby's ranked-room guesses, as the protocol selection resets them.
std::vector<bool> ranked_guesses;
void record_ranked_guess(bool guess) { ranked_guesses.push_back(guess); }

int autohost_dialogs = 0;
// Plays a user who cancels the playlist: false tells the game dialog not to go on with the
// autohost.
bool cancel_autohost(int16_t called_from)
{
	EXPECT_EQ(called_from, _called_from_local_dialog);
	++autohost_dialogs;
	return false;
}

// The game dialog, not the protocol selection (which has an item 18 too, and its "Server").
bool running_game_dialog(void)
{
	dialog_data *dialog = get_modal_dialog();
	return dialog && find_control(dialog, iHOST_GAME_TCP_RADIO_BUTTON) && !find_control(dialog, iSERVER);
}

// Recognised by what it lacks: any modal dialog with an item 2 and without the host radio button
// counts. Use it only where no other dialog of that shape can open.
bool running_error_dialog(void)
{
	dialog_data *dialog = get_modal_dialog();
	return dialog && !find_control(dialog, iHOST_GAME_TCP_RADIO_BUTTON) && find_control(dialog, 2);
}

std::string static_text(dialog_data *dialog, int16_t item)
{
	char text[1024] = "";
	get_bitmap_dialog_static_item_text(dialog, item, text, sizeof(text));
	return text;
}

// Sets up the shell services, the hooks and a TCP/IP session around the dialog harness, so that a
// test can open the real dialogs. The hooks answer from the variables above instead of opening
// further dialogs.
class network_dialogs_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// A fatal assertion in a called function returns from that function alone, so the failure
		// must be checked before going on without tags.
		if (HasFatalFailure()) return;
		open_demo_tags();
		if (HasFatalFailure()) return;
		// These variables live outside the fixture and keep their values from one test to the
		// next, so they are reset here.
		shift_held = false;
		password_answers.clear();
		password_questions = 0;
		autohost_dialogs = 0;
		shell_services services = {};
		services.key_down = test_key_down;
		services.get_main_global_flags = test_global_flags;
		global_flags = 0;
		register_shell_services(&services);
		uber_initialize();
		register_network_dialogs();
		network_session_hooks hooks = {};
		hooks.query_for_game_password = answer_password;
		hooks.reset_current_metaserver_room_ranked_guess = record_ranked_guess;
		ranked_guesses.clear();
		register_network_session_hooks(&hooks);
		network_dialog_hooks dialog_hooks = {cancel_autohost};
		register_network_dialog_hooks(&dialog_hooks);
		// Allocated after the hooks are registered. Tests that join or host need this session, and
		// the set-up test puts it down first because it starts from the menu.
		ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
		player.type = _player_type_human;
		player.version = int16_t(CURRENT_GAME_VERSION);
		strlcpy(player.appearance.name, "Tester", sizeof(player.appearance.name));
	}
	void TearDown() override
	{
		// The session goes first, while the hooks and the shell are still in place, and the base
		// teardown comes last.
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_session_hooks(nullptr);
		register_network_dialog_hooks(nullptr);
		network_flags = {};
		EndUber();
		dialog_test::TearDown();
	}

	// Starts a separate host process in its own folder and hands its port back through `port`,
	// which is empty if the host never reported one. Callers check for that before joining. The
	// returned peer belongs to the caller, who keeps it for as long as the host is needed.
	std::unique_ptr<headless_peer> start_host(const std::vector<std::string> &extra, std::string *port, const std::string &name = "host")
	{
		std::vector<std::string> words = {"--host", "2", "--port", "0", "--ticks", "30"};
		words.insert(words.end(), extra.begin(), extra.end());
		auto host = std::make_unique<headless_peer>(folder / name, words);
		// The announced text "hosting on port " is 16 characters long, so what follows from
		// position 16 is the port. With --port 0 the number isn't known until this line is read.
		const std::string line = host->expect("hosting on port ", 60);
		*port = line.empty() ? "" : line.substr(16);
		return host;
	}

	// Runs the dialog with this user; the dialog's result.
	bool run_dialog(scripted_user &user, char *game_name, char *password)
	{
		// Left-over scripted actions would be mixed with the user's, so the script is emptied
		// before the feed takes over.
		harness.script.clear();
		harness.next_action = 0;
		harness.feed = [&user](action_data *action) { return user.next(action); };
		new_player_data wire = player;
		// The dialog takes the player data in wire order. Swapping a copy leaves `player` in
		// machine order for the next run.
		byte_swap_new_player_data(&wire);
		const bool joined = create_or_join_game(kTCPIPModuleType, vael_net_globals.game, player.appearance.name, game_name, password, &wire,
			int16_t(NEW_PLAYER_DATA_SIZE));
		// The feed holds a reference to the caller's user, so it must not stay in the harness
		// after this call.
		harness.feed = nullptr;
		return joined;
	}

	// Appends three steps that tick the address box, type the address and press Join. They are
	// split because a step queues its actions together: the edit field must be visible before it
	// is clicked, and the typed text can be read back once those actions have been handled.
	void join_by_address(scripted_user &user, const std::string &address)
	{
		user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iJOIN_BY_ADDRESS_TCP_CHECKBOX); }});
		user.steps.push_back({[] { return bitmap_get_item_visible(get_modal_dialog(), iJOIN_BY_ADDRESS_TCP_EDIT_TEXT); },
			[address](std::vector<action_data> &r) {
				click(r, iJOIN_BY_ADDRESS_TCP_EDIT_TEXT);
				// The field may already hold an address, and typing would add to it.
				select_all_and_erase(r);
				type(r, address);
			}});
		user.steps.push_back({[] { return true; }, [address](std::vector<action_data> &r) {
				char typed[300] = "";
				get_bitmap_dialog_edit_item_text(get_modal_dialog(), iJOIN_BY_ADDRESS_TCP_EDIT_TEXT, typed, sizeof(typed));
				EXPECT_EQ(std::string(typed), address);
				click(r, iCREATE_JOIN_GAME_TCP_BUTTON);
			}});
	}

	new_player_data player = {};
};

TEST_F(network_dialogs_test, an_address_with_its_port_joins_and_becomes_the_last_host)
{
	std::string port;
	auto host = start_host({}, &port);
	ASSERT_FALSE(port.empty());
	char name[NETGAME_NAME_LENGTH] = "Vael Game", password[NETGAME_PASSWORD_LENGTH] = "";
	scripted_user user;
	bool frame_taken = false;
	// Adds no actions, so the dialog is examined and its frame taken just as it opened. It has to
	// come before the steps of join_by_address, which change the mode and the text.
	user.steps.push_back({running_game_dialog, [&](std::vector<action_data> &) {
		// Join mode as the dialog opens: no game selected, nothing to join yet.
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON));
		EXPECT_FALSE(bitmap_get_item_visible(get_modal_dialog(), iGAME_NAME_TCP_EDIT_TEXT));
		render();
		expect_frame(0xf57ce47fu, "network_Inet_join");
		frame_taken = true;
	}});
	join_by_address(user, "127.0.0.1:" + port);
	ASSERT_TRUE(run_dialog(user, name, password));
	EXPECT_TRUE(frame_taken);
	EXPECT_FALSE(net_i_am_the_server(vael_net_globals.game));
	EXPECT_NE(net_get_local_player_id(vael_net_globals.game), 0);
	const networking_preferences *record = read_networking_preferences();
	ASSERT_NE(record, nullptr);
	// The address is kept with its port, since the name alone would later lead to the well-known
	// port.
	EXPECT_STREQ(record->last_host, ("127.0.0.1:" + port).c_str());
	EXPECT_EQ(get_first_dialog(), nullptr);
}

TEST(network_join_address, the_port_follows_the_last_colon_and_is_the_well_known_one_without)
{
	const struct
	{
		const char *address;
		bool usable;
		uint16_t port;
	} rows[] = {
		{"127.0.0.1", true, WELLKNOWN_VAEL_PORT},
		{"games.example", true, WELLKNOWN_VAEL_PORT},
		{"127.0.0.1:4000", true, 4000},
		{"host:65535", true, 65535},
		{"a:b:1", true, 1},
		{"host:", false, 0},
		{"host:0", false, 0},
		{"host:65536", false, 0},
		{"host:12x", false, 0},
		{"host:-1", false, 0},
	};
	// Without a colon the default port is used. After the last colon the whole rest must be a
	// number from 1 to 65535: 65536 would become 0 in 16 bits, "12x" has a letter after its
	// digits, and an empty port isn't replaced by the default.
	for (const auto &row : rows)
	{
		uint16_t port = 0;
		EXPECT_EQ(address_port(row.address, WELLKNOWN_VAEL_PORT, &port), row.usable) << row.address;
		// For a refused address the port has no meaning and isn't compared.
		if (row.usable)
		{
			EXPECT_EQ(port, row.port) << row.address;
		}
	}
	EXPECT_EQ(int(WELLKNOWN_VAEL_PORT), 3453);
}

TEST_F(network_dialogs_test, a_password_is_asked_for_once)
{
	struct
	{
		std::vector<std::string> answers;
		bool joins;
	} cases[] = {
		{{"sesame"}, true},
		{{"wrong"}, false},
		{{}, false},
	};
	int password_case = 0;
	// Covers a right answer, a wrong one and none at all. The question must come exactly once in
	// each case, so a wrong password leads to the error dialog and not to a second question.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.answers.empty() ? "no answer" : c.answers[0]);
		std::string port;
		// A number in the name gives each host a folder of its own: "host 0", "host 1" and "host
		// 2".
		auto host = start_host({"--password", "sesame"}, &port, "host " + std::to_string(password_case++));
		ASSERT_FALSE(port.empty());
		password_answers = c.answers;
		password_questions = 0;
		char name[NETGAME_NAME_LENGTH] = "Vael Game", password[NETGAME_PASSWORD_LENGTH] = "";
		scripted_user user;
		join_by_address(user, "127.0.0.1:" + port);
		std::string shown;
		if (!c.joins)
		{
			// The failure is shown; then the user gives up.
			user.steps.push_back({running_error_dialog, [&](std::vector<action_data> &r) {
				shown = static_text(get_modal_dialog(), 1);
				r.push_back(key_action(_key_return));
				// Actions at (-1000, -1000) touch no item; they give the dialog some turns to
				// handle the key and close.
				for (int i = 0; i < 12; ++i) r.push_back(make_action(-1000, -1000));
			}});
			// After a failed join the game dialog is still open, so it needs a Cancel before
			// run_dialog can return.
			user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iCANCEL_TCP_BUTTON); }});
		}
		EXPECT_EQ(run_dialog(user, name, password), c.joins);
		EXPECT_EQ(password_questions, 1);
		if (!c.joins)
		{
			EXPECT_FALSE(shown.empty());
		}
		// The joined or failed session is replaced by a fresh one, so that the next case starts
		// without a game.
		setdown_network_game_from_old_netgame_session(false, true);
		ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
	}
}

TEST_F(network_dialogs_test, host_mode_needs_a_name_and_creates_the_game)
{
	char name[NETGAME_NAME_LENGTH] = "Vael Game", password[NETGAME_PASSWORD_LENGTH] = "";
	scripted_user user;
	user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iHOST_GAME_TCP_RADIO_BUTTON); }});
	user.steps.push_back({[] { return bitmap_get_item_visible(get_modal_dialog(), iGAME_NAME_TCP_EDIT_TEXT); }, [](std::vector<action_data> &r) {
		dialog_data *dialog = get_modal_dialog();
		// Enabled at once because the name given to the dialog, "Vael Game", is already in the
		// field.
		EXPECT_TRUE(bitmap_get_item_enabled(dialog, iCREATE_JOIN_GAME_TCP_BUTTON));
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, iGAMES_TCP_LIST_BOX));
		EXPECT_FALSE(bitmap_get_item_visible(dialog, iJOIN_BY_ADDRESS_TCP_CHECKBOX));
		char caption[32];
		get_button_control_name(dialog, iCREATE_JOIN_GAME_TCP_BUTTON, caption, sizeof(caption));
		EXPECT_STREQ(caption, "Create");
		// A blank name keeps Create disabled.
		click(r, iGAME_NAME_TCP_EDIT_TEXT);
		select_all_and_erase(r);
		// Three spaces: a name of blanks must count as no name.
		type(r, "   ");
	}});
	// A condition that is simply true still has a use: the step comes after the actions of the one
	// before, so the button shows the effect of the blank name.
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON));
		// The name field still has the focus from the step before, so it is replaced without
		// another click.
		select_all_and_erase(r);
		type(r, "duel");
		click(r, iPASSWORD_TCP_EDIT_TEXT);
		type(r, "pw");
	}});
	user.steps.push_back({[] { return true; }, [this](std::vector<action_data> &r) {
		// The caret blinks by the machine clock: the frame is taken without it.
		set_dialog_focus(get_modal_dialog(), iCREATE_GAME_TCP_STATIC_TEXT);
		render();
		expect_frame(0x1d38f61eu, "network_Inet_host");
		// A free port of this machine rather than the well-known one.
		click(r, iPORT_TCP_EDIT_TEXT);
		select_all_and_erase(r);
		// Another program or test may hold the well-known port, which would make the creation fail
		// for reasons of its own.
		type(r, std::to_string(unused_loopback_port()));
	}});
	// With the left Shift held the button reads "Autohost"; a cancelled
	// playlist creates nothing and the dialog stays.
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		EXPECT_TRUE(bitmap_get_item_enabled(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON));
		shift_held = true;
		// The dialog reads the key as it runs, so a few empty turns let it notice Shift. The next
		// step then waits for the new caption before clicking.
		for (int i = 0; i < 4; ++i) r.push_back(make_action(-1000, -1000));
	}});
	user.steps.push_back({[] {
		char caption[32];
		get_button_control_name(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON, caption, sizeof(caption));
		return strcmp(caption, "Autohost") == 0;
	}, [](std::vector<action_data> &r) { click(r, iCREATE_JOIN_GAME_TCP_BUTTON); }});
	// The dialog must be back after the cancelled playlist, with no game made. Shift is then
	// released and the empty turns bring back plain Create before the click.
	user.steps.push_back({[] { return autohost_dialogs == 1 && running_game_dialog(); }, [this](std::vector<action_data> &r) {
		EXPECT_FALSE(net_i_am_the_server(vael_net_globals.game));
		shift_held = false;
		for (int i = 0; i < 4; ++i) r.push_back(make_action(-1000, -1000));
		click(r, iCREATE_JOIN_GAME_TCP_BUTTON);
	}});
	ASSERT_TRUE(run_dialog(user, name, password));
	EXPECT_EQ(autohost_dialogs, 1);
	// The name and password go back through the caller's buffers, which replaces the "Vael Game"
	// passed in.
	EXPECT_STREQ(name, "duel");
	EXPECT_STREQ(password, "pw");
	EXPECT_TRUE(net_i_am_the_server(vael_net_globals.game));
	EXPECT_FALSE(network_flags.autohost_on);
	// The one player is the host's own.
	EXPECT_EQ(net_get_player_count(vael_net_globals.game), 1);
}

TEST_F(network_dialogs_test, a_game_name_holding_a_tab_is_refused_before_any_game_is_made)
{
	char name[NETGAME_NAME_LENGTH] = "Vael Game", password[NETGAME_PASSWORD_LENGTH] = "";
	scripted_user user;
	std::string shown;
	user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iHOST_GAME_TCP_RADIO_BUTTON); }});
	user.steps.push_back({[] { return bitmap_get_item_visible(get_modal_dialog(), iGAME_NAME_TCP_EDIT_TEXT); }, [](std::vector<action_data> &r) {
		// A tab would separate the configuration's fields: the name is never spliced in.
		set_bitmap_dialog_edit_item_text(get_modal_dialog(), iGAME_NAME_TCP_EDIT_TEXT, "duel\tmode=3");
		// A tab doesn't count as a blank name, so the button stays enabled and the refusal comes
		// with the click.
		EXPECT_TRUE(bitmap_get_item_enabled(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON));
		click(r, iCREATE_JOIN_GAME_TCP_BUTTON);
	}});
	user.steps.push_back({running_error_dialog, [&](std::vector<action_data> &r) {
		shown = static_text(get_modal_dialog(), 1);
		click(r, 2);
	}});
	// The refusal leaves the game dialog open, so the user could still correct the name.
	user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iCANCEL_TCP_BUTTON); }});
	EXPECT_FALSE(run_dialog(user, name, password));
	EXPECT_EQ(shown, "The network settings could not be read.");
	EXPECT_FALSE(net_i_am_the_server(vael_net_globals.game));
	EXPECT_EQ(net_get_player_count(vael_net_globals.game), 0);
}

TEST_F(network_dialogs_test, the_game_list_keeps_its_selection_by_id)
{
	// The dialog is created but not run. The test calls the enumeration callback itself, as the
	// network would when games appear and go, and looks at the list after each change.
	dialog_data *dialog = new_dialog(INTERNET_DIALOG_TAG, nullptr, nullptr, 2, _dialog_is_centered_flag);
	set_radio_button_family(dialog, iJOIN_GAME_TCP_RADIO_BUTTON, iJOIN_GAME_TCP_RADIO_BUTTON, iHOST_GAME_TCP_RADIO_BUTTON);
	// Unsorted, so the rows stay in the order in which the games were added and can be compared as
	// a list.
	set_string_list_sorted(dialog, iGAMES_TCP_LIST_BOX, false);
	lookup_data_for_callback lookup = {dialog, iGAMES_TCP_LIST_BOX, iCREATE_JOIN_GAME_TCP_BUTTON, kTCPIPModuleType};
	auto game = [](uint32_t id, const char *name) {
		NMEnumerationItem item = {};
		item.id = id;
		item.name = name;
		return item;
	};
	auto rows = [&] {
		return list_rows<string_list_data>(dialog, iGAMES_TCP_LIST_BOX, [](const string_list_data &data) { return std::string(data.string); });
	};
	NMEnumerationItem a = game(0x7f000001, "Alpha"), b = game(0x7f000002, "Beta"), c = game(0x7f000003, "Gamma");
	game_callback(&lookup, kNMEnumAdd, &a);
	game_callback(&lookup, kNMEnumAdd, &b);
	// Games in the list aren't enough: one must be selected before there is anything to join.
	EXPECT_FALSE(should_enable_create_join_button(dialog, kTCPIPModuleType));
	ASSERT_TRUE(select_string_list_by_identifier(dialog, iGAMES_TCP_LIST_BOX, int32_t(b.id)));
	EXPECT_TRUE(should_enable_create_join_button(dialog, kTCPIPModuleType));
	game_callback(&lookup, kNMEnumAdd, &c);
	// Removing Alpha moves Beta from the second row to the first. A selection kept by row number
	// would now point at Gamma, while one kept by id stays on Beta.
	game_callback(&lookup, kNMEnumDelete, &a);
	EXPECT_EQ(rows(), (std::vector<std::string>{"Beta", "Gamma"}));
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iGAMES_TCP_LIST_BOX), int32_t(b.id));
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iCREATE_JOIN_GAME_TCP_BUTTON));
	// A game found again replaces its row instead of doubling it.
	game_callback(&lookup, kNMEnumAdd, &c);
	// Gamma was announced a second time with the same id, so there is still one row for it.
	EXPECT_EQ(rows(), (std::vector<std::string>{"Beta", "Gamma"}));
	// The selected game gone: nothing selected, nothing to join.
	game_callback(&lookup, kNMEnumDelete, &b);
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iGAMES_TCP_LIST_BOX), NONE);
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iCREATE_JOIN_GAME_TCP_BUTTON));
	// Clearing concerns the whole list, so no item is passed.
	game_callback(&lookup, kNMEnumClear, nullptr);
	EXPECT_TRUE(rows().empty());
	dispose_dialog(dialog);
}

TEST_F(network_dialogs_test, the_error_dialog_shows_its_text_and_button)
{
	scripted_user user;
	std::string text, caption;
	user.steps.push_back({running_error_dialog, [&](std::vector<action_data> &r) {
		text = static_text(get_modal_dialog(), 1);
		char name[32];
		get_button_control_name(get_modal_dialog(), 2, name, sizeof(name));
		// Copied into a string that outlives the step, since the comparison is made after the
		// dialog has closed.
		caption = name;
		render();
		expect_frame(0x8d169354u, "network_prdn");
		click(r, 2);
	}});
	harness.feed = [&user](action_data *action) { return user.next(action); };
	// The percent signs are there on purpose: the text must appear as it is and not be used as a
	// format, which would look for arguments that don't exist.
	show_network_error("Unable to reach the game (error 111). %s %d", "Understood");
	harness.feed = nullptr;
	EXPECT_EQ(text, "Unable to reach the game (error 111). %s %d");
	EXPECT_EQ(caption, "Understood");
	EXPECT_EQ(get_first_dialog(), nullptr);
}

std::vector<std::string> missing_rows(dialog_data *dialog)
{
	return list_rows<missing_plugins_list_row_data>(
		dialog, iMISSING_PLUGINS_LIST, [](const missing_plugins_list_row_data &data) { return std::string(data.plugin.name); });
}

TEST_F(network_dialogs_test, the_missing_plugins_are_listed_until_ok_or_the_game_becomes_valid)
{
	// Zeroed so that the fields left unset are empty; the second plugin has no address.
	missing_plugin_info missing[2] = {};
	strlcpy(missing[0].name, "Highland Maps", sizeof(missing[0].name));
	strlcpy(missing[0].url, "http://example.invalid/highland", sizeof(missing[0].url));
	missing[0].checksum = 0x1234;
	strlcpy(missing[1].name, "River Fords", sizeof(missing[1].name));
	missing[1].checksum = 0xfeedu;

	// OK dismisses the list: false.
	scripted_user user;
	std::vector<std::string> shown;
	// The global pointer tells the test that the list is open, and comparing it with the modal
	// dialog makes sure that it is the one receiving input.
	user.steps.push_back({[] { return missing_plugins_dialog != nullptr && get_modal_dialog() == missing_plugins_dialog; }, [&](std::vector<action_data> &r) {
		shown = missing_rows(missing_plugins_dialog);
		EXPECT_FALSE(bitmap_get_item_visible(missing_plugins_dialog, 2));
		EXPECT_FALSE(bitmap_get_item_visible(missing_plugins_dialog, 3));
		render();
		expect_frame(0x0cacf74fu, "network_missing_plugins");
		click(r, 1);
	}});
	harness.feed = [&user](action_data *action) { return user.next(action); };
	EXPECT_FALSE(run_missing_plugins_dialog(missing, 2, _called_from_local_dialog));
	EXPECT_EQ(shown, (std::vector<std::string>{"Highland Maps", "River Fords"}));
	// The pointer is back to null after the dialog closes, so later code can't take it for an open
	// list.
	EXPECT_EQ(missing_plugins_dialog, nullptr);

	// Cleared from outside (the game became valid): the dialog closes itself, true.
	scripted_user outside;
	// Clearing the pointer is the whole signal: the running dialog finds it gone and ends with
	// true, without any click.
	outside.steps.push_back({[] { return missing_plugins_dialog != nullptr; }, [](std::vector<action_data> &) { missing_plugins_dialog = nullptr; }});
	harness.feed = [&outside](action_data *action) { return outside.next(action); };
	EXPECT_TRUE(run_missing_plugins_dialog(missing, 1, _called_from_local_dialog));
	// The dialog must still be disposed of, although the global pointer to it was cleared before
	// it closed.
	EXPECT_EQ(get_first_dialog(), nullptr);
	harness.feed = nullptr;
}

TEST_F(network_dialogs_test, a_failed_join_tells_why)
{
	struct
	{
		int32_t version;
		const char *given;
		const char *shown_start;
	} cases[] = {
		// A valid game keeps the reason given; another generation's gets the versions message.
		{2180, "The password is not correct.", "The password is not correct."},
		{2200, "The password is not correct.", "Game versions don't match."},
		{2150, "", "Game versions don't match."},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.version);
		net_game_description game = {};
		// The message depends on this version. 2180 keeps the given reason, while 2200 and 2150
		// replace it, so both a newer and an older game are covered.
		game.parameters.version = c.version;
		scripted_user user;
		std::string shown;
		user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [&](std::vector<action_data> &r) {
			shown = static_text(get_modal_dialog(), 2);
			EXPECT_FALSE(bitmap_get_item_visible(get_modal_dialog(), 3));
			r.push_back(key_action(_key_return));
			for (int i = 0; i < 12; ++i) r.push_back(make_action(-1000, -1000));
		}});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		EXPECT_FALSE(do_join_game_failed_dialog(c.given, &game, _called_from_local_dialog));
		harness.feed = nullptr;
		// Searching backwards from position 0 can match only at the start, so the result is 0 when
		// the text begins with the expected words. The versions message may go on after them.
		EXPECT_EQ(shown.rfind(c.shown_start, 0), 0u) << shown;
	}
}

TEST_F(network_dialogs_test, the_protocol_selection_follows_the_flags_and_the_login)
{
	player_appearance_data appearance = {};
	strlcpy(appearance.name, "Tester", sizeof(appearance.name));
	strlcpy(appearance.team_name, "Crows", sizeof(appearance.team_name));
	appearance.primary_color = {0xffff, 0, 0, 0};
	// The local network: the TCP/IP module listed and chosen, OK enabled.
	{
		scripted_user user;
		// Without the metaserver flag the dialog opens for the local network: the login field is
		// hidden and the server field disabled.
		user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [this](std::vector<action_data> &r) {
			dialog_data *dialog = get_modal_dialog();
			EXPECT_EQ(bitmap_get_listbox_row_count(dialog, iPROTOCOL_LIST), 1);
			EXPECT_TRUE(bitmap_get_item_enabled(dialog, 1));
			EXPECT_TRUE(bitmap_get_item_enabled(dialog, iUSE_METASERVER_RADIO));
			EXPECT_FALSE(bitmap_get_item_visible(dialog, iLOGIN_EDITTEXT));
			EXPECT_FALSE(bitmap_get_item_enabled(dialog, iSERVER));
			render();
			expect_frame(0xaf2fa407u, "network_nesp");
			click(r, 1);
		}});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		NMType protocol = 0;
		uint16_t flags = 0;
		char login[MAXIMUM_LOGIN_LENGTH + 1] = "", password[MAXIMUM_METASERVER_PASSWORD_LENGTH + 1] = "";
		EXPECT_TRUE(net_select_protocol(&appearance, &protocol, &flags, login, password));
		// The selection resets the guess once, to false. The list is emptied in SetUp, so an extra
		// call would show here as a second entry.
		EXPECT_EQ(ranked_guesses, std::vector<bool>{false});
		// Passed in as 0, so the value comes from the dialog's own choice.
		EXPECT_EQ(protocol, kTCPIPModuleType);
		EXPECT_STREQ(appearance.name, "Tester");
	}
	// The lobby with a saved password: editing the login name forgets it.
	{
		scripted_user user;
		user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [](std::vector<action_data> &r) {
			dialog_data *dialog = get_modal_dialog();
			EXPECT_TRUE(bitmap_get_item_visible(dialog, iLOGIN_EDITTEXT));
			EXPECT_TRUE(bitmap_get_item_enabled(dialog, iSERVER));
			char caption[32];
			get_button_control_name(dialog, 1, caption, sizeof(caption));
			// With a saved password the button offers a login. The letter typed next changes the
			// name that the password belongs to.
			EXPECT_STREQ(caption, "Log In");
			click(r, iLOGIN_EDITTEXT);
			type(r, "x");
		}});
		user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
			dialog_data *dialog = get_modal_dialog();
			char typed[32];
			get_bitmap_dialog_edit_item_text(dialog, iPASSWORD_EDITTEXT, typed, sizeof(typed));
			EXPECT_STREQ(typed, "");
			// Without a password only a guest may go in, and OK is disabled.
			char caption[32];
			get_button_control_name(dialog, 1, caption, sizeof(caption));
			EXPECT_STREQ(caption, "Guest");
			EXPECT_FALSE(bitmap_get_item_enabled(dialog, 1));
			click(r, 2);
		}});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		NMType protocol = kTCPIPModuleType;
		uint16_t flags = _use_metaserver_flag | _save_metaserver_password_flag;
		char login[MAXIMUM_LOGIN_LENGTH + 1] = "mira", password[MAXIMUM_METASERVER_PASSWORD_LENGTH + 1] = "secret";
		EXPECT_FALSE(net_select_protocol(&appearance, &protocol, &flags, login, password));
		// Cancelling returns false, but the flags have still changed: the saved-password flag is
		// gone and the anonymous one is set.
		EXPECT_EQ(flags, _use_metaserver_flag | _anonymous_metaserver_flag);
	}
	// Limited to the local network: the lobby can't be chosen and its flag goes.
	{
		// Stays set until the next SetUp clears it, so a block added after this one would also be
		// limited to the local network.
		global_flags = _local_network_only_flag;
		scripted_user user;
		user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [](std::vector<action_data> &r) {
			dialog_data *dialog = get_modal_dialog();
			EXPECT_FALSE(bitmap_get_item_enabled(dialog, iUSE_METASERVER_RADIO));
			EXPECT_FALSE(bitmap_get_item_visible(dialog, iHIDDEN_PROTOCOL_RADIO));
			// The caller asked for the lobby through its flag, but the local network is chosen in
			// its place.
			EXPECT_TRUE(get_radio_button_state(dialog, iUSE_NETWORK_OPTIONS_RADIO));
			click(r, 2);
		}});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		NMType protocol = kTCPIPModuleType;
		uint16_t flags = _use_metaserver_flag;
		char login[MAXIMUM_LOGIN_LENGTH + 1] = "", password[MAXIMUM_METASERVER_PASSWORD_LENGTH + 1] = "";
		EXPECT_FALSE(net_select_protocol(&appearance, &protocol, &flags, login, password));
		// The flag goes even though the dialog was cancelled, so the caller isn't left with a
		// choice that can't be used.
		EXPECT_EQ(flags & _use_metaserver_flag, 0);
	}
	harness.feed = nullptr;
}

TEST_F(network_dialogs_test, the_set_up_runs_from_the_protocol_choice_to_the_pregame)
{
	// The set-up allocates a session itself, so the fixture's one is put down first. The null
	// checks below then speak of the set-up's own work.
	setdown_network_game_from_old_netgame_session(false, true);
	service_provider_data service = {0, 0};
	new_game_data game = {};
	// Cancelled at once: nothing was set up.
	{
		scripted_user user;
		user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [](std::vector<action_data> &r) { click(r, 2); }});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		EXPECT_EQ(setup_network_game_from_menu(&service, &game), _network_setup_nothing);
		EXPECT_EQ(vael_net_globals.game, nullptr);
	}
	// The local network, a game created, the pregame left: back to the menu, the session set down.
	{
		scripted_user user;
		bool pregame_seen = false;
		// Waits for the server item, which tells the protocol selection from the game dialog that
		// follows.
		user.steps.push_back({[] { return get_modal_dialog() && find_control(get_modal_dialog(), iSERVER); }, [](std::vector<action_data> &r) { click(r, 1); }});
		user.steps.push_back({running_game_dialog, [](std::vector<action_data> &r) { click(r, iHOST_GAME_TCP_RADIO_BUTTON); }});
		user.steps.push_back({[] { return bitmap_get_item_visible(get_modal_dialog(), iPORT_TCP_EDIT_TEXT); }, [](std::vector<action_data> &r) {
			click(r, iPORT_TCP_EDIT_TEXT);
			select_all_and_erase(r);
			type(r, std::to_string(unused_loopback_port()));
			click(r, iGAME_NAME_TCP_EDIT_TEXT);
			select_all_and_erase(r);
			type(r, "evening");
		}});
		user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
			EXPECT_TRUE(bitmap_get_item_enabled(get_modal_dialog(), iCREATE_JOIN_GAME_TCP_BUTTON));
			click(r, iCREATE_JOIN_GAME_TCP_BUTTON);
		}});
		// The player count is part of the condition because the pregame can be open before the
		// host's own player has been added.
		user.steps.push_back({[] { return vael_net_globals.in_configure_game_dialog && vael_net_globals.player_count == 1; }, [&](std::vector<action_data> &r) {
			pregame_seen = true;
			EXPECT_TRUE(net_i_am_the_server(vael_net_globals.game));
			click(r, iPREGAME_LEAVE_GAME);
		}});
		harness.feed = [&user](action_data *action) { return user.next(action); };
		EXPECT_EQ(setup_network_game_from_menu(&service, &game), _network_setup_back_to_menu);
		EXPECT_TRUE(pregame_seen);
		// Leaving the pregame must put the session down as well, since the menu would otherwise
		// keep a hosted game in the background.
		EXPECT_EQ(vael_net_globals.game, nullptr);
		EXPECT_EQ(get_first_dialog(), nullptr);
	}
	harness.feed = nullptr;
	// A service other than the network's own is refused.
	service.service_type = 1;
	// Has no steps, because the refusal should come before any dialog opens.
	scripted_user none;
	harness.feed = [&none](action_data *action) { return none.next(action); };
	EXPECT_EQ(setup_network_game_from_menu(&service, &game), _network_setup_nothing);
	harness.feed = nullptr;
}

} // namespace
