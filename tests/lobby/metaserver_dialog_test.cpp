// The lobby dialog against the fixture lobby: after a login the room's
// players and chat reach the dialog's lists, gags and removals take effect,
// and the chat line goes to the room or, with a row selected, to that player.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "../dialogs/dialog_harness.h"
#include "lobby_test_support.h"
#include "metaserver_dialog.h"
#include "metaserver_games.h"
#include "network_session.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "metaserver_preferences.h"
#include "metaserver_session.h"
#include "network_clock.h"
#include "services_shell.h"
#include "uber.h"

namespace
{

const char *const PASSWORD = "Zt-41mQe";

bool shift_held = false;
bool test_key_down(int16_t key) { return key == _key_shift && shift_held; }

bool no_cancel(const char *) { return false; }
void no_error(const char *, const char *) {}
const metaserver_progress_procs progress = {no_cancel, no_error};

std::string hex(const uint8_t *bytes, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
	return text;
}

// One entry of a player list as the lobby sends it (big-endian head, then the block).
std::string player_entry(int16_t verb, uint32_t id, const char *name, int16_t state = _player_state_idle)
{
	player_appearance_data appearance = {};
	strlcpy(appearance.name, name, sizeof(appearance.name));
	strlcpy(appearance.team_name, "Crows", sizeof(appearance.team_name));
	uint8_t block[METASERVER_PLAYER_DATA_RECORD_SIZE + 2 * (MAXIMUM_PLAYER_NAME_LENGTH + 1)];
	const int16_t length = build_metaserver_player_data_from_appearance(block, appearance, state);
	uint8_t head[24] = {};
	store_be16(head, uint16_t(verb));
	store_be32(head + 8, id);
	store_be16(head + 18, uint16_t(length));
	return hex(head, sizeof(head)) + hex(block, size_t(length));
}

std::string chat_from(uint32_t id, const char *name, const char *text)
{
	uint8_t packet[400];
	const int32_t length = build_vael_metaserver_chat_packet(packet, sizeof(packet), rgb_color{0xffff, 0, 0, 0}, 0, id, -1, name, text);
	return hex(packet, size_t(length));
}


// One entry of a game list (the 32-byte head, then the game's block).
std::string game_entry(int32_t game_id, uint8_t verb, const char *name, int16_t room_id, uint16_t flags, const char *password = "", uint32_t host = 0x7F000001u)
{
	net_game_description description = {};
	strlcpy(description.name, name, sizeof(description.name));
	strlcpy(description.map_name, "Demo Skirmish", sizeof(description.map_name));
	strlcpy(description.password, password, sizeof(description.password));
	description.parameters.room_id = room_id;
	description.parameters.maximum_players = 4;
	description.flags = flags;
	description.player_count = 1;
	uint8_t block[MAXIMUM_METASERVER_GAME_DATA_SIZE + 128];
	// A block names the room its host was in when it listed the game.
	const int16_t current_room = metaserver_global_context.desired_room;
	metaserver_global_context.desired_room = room_id;
	const int32_t length = net_game_description_to_metaserver_packet(block, &description);
	metaserver_global_context.desired_room = current_room;
	uint8_t head[32] = {};
	store_be32(head, uint32_t(game_id));
	store_be32(head + 4, host);
	store_be16(head + 8, 4000);
	head[10] = verb;
	store_be32(head + 12, 3600);
	store_be16(head + 20, uint16_t(length));
	return hex(head, sizeof(head)) + hex(block, size_t(length));
}

// What the lobby dialog handed over to, recorded.
struct setup_record
{
	std::vector<std::string> failures; // "text|with description" per join-failed dialog
	std::vector<std::string> errors; // "text|button" per lobby error
	int autohost_dialogs = 0;
	std::vector<int16_t> verbs;
	std::vector<net_game_description> descriptions;
	std::vector<metaserver_scoring_data> scorings;
	// The new game the dialogs and the set-up were given (the caller's).
	std::vector<const new_game_data *> games;
	bool setup_result = false;
	int parameters_dialogs = 0;
};
setup_record setup;

bool record_parameters(new_game_data *game, net_game_description *description)
{
	++setup.parameters_dialogs;
	setup.games.push_back(game);
	strlcpy(description->name, "Fresh", sizeof(description->name));
	return true;
}
bool record_autohost(net_game_description *)
{
	++setup.autohost_dialogs;
	return true;
}
void record_error(const char *text, const char *button)
{
	setup.errors.push_back(std::string(text) + "|" + button);
}
void record_failure(const char *text, const net_game_description *description)
{
	setup.failures.push_back(std::string(text) + (description ? "|with description" : "") + (join_game_failed_is_active ? "" : "|flag not set"));
}
bool record_setup(new_game_data *game, net_game_description *description, new_player_data *, int16_t verb, uint32_t, const metaserver_scoring_data *scoring)
{
	setup.games.push_back(game);
	setup.verbs.push_back(verb);
	setup.descriptions.push_back(*description);
	setup.scorings.push_back(*scoring);
	return setup.setup_result;
}

class lobby_dialog_test : public dialog_test
{
protected:
	new_player_data player = {};
	net_game_description description = {};
	new_game_data game = {};
	fake_lobby lobby;

	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		uber_initialize();
		register_lobby_services();
		shell_services services = {};
		services.key_down = test_key_down;
		shift_held = false;
		register_shell_services(&services);
		strlcpy(player.appearance.name, "Tester", sizeof(player.appearance.name));
		strlcpy(player.appearance.team_name, "Team", sizeof(player.appearance.team_name));
	}
	void TearDown() override
	{
		shift_held = false;
		set_network_clock(nullptr);
		register_metaserver_game_setup_hooks(nullptr);
		close_metaserver_client_dialog();
		logout_of_metaserver();
		register_lobby_dialog_hooks(nullptr);
		EndUber();
		dialog_test::TearDown();
	}
	// No message of the day: it would arrive before or after the dialog
	// opens, as the scheduler has it, and so be in its chat list or not.
	void log_in(std::vector<std::string> rooms = {"--room", "normal"})
	{
		std::vector<std::string> arguments = {"--user", std::string("tester:") + PASSWORD + ":42", "--motd", "", "--known-player", "77:Mira:1"};
		arguments.insert(arguments.end(), rooms.begin(), rooms.end());
		ASSERT_TRUE(lobby.start(arguments));
		metaserver_login_settings settings = {};
		strlcpy(settings.host, lobby.address().c_str(), sizeof(settings.host));
		settings.user_id = 42;
		ASSERT_EQ(login_to_metaserver(&description, &player, "tester", PASSWORD, settings, &progress), _metaserver_game_entered_successfully);
		ASSERT_TRUE(pump_until([&] { return metaserver_global_context.local_player_id == 42; }));
	}
	// The rows as texts: players by name, games "name (map)", chat lines
	// "name: text" (a system line its text alone).
	std::vector<std::string> rows(int16_t item)
	{
		std::vector<std::string> texts;
		for (int16_t row = 0; row < bitmap_get_listbox_row_count(dlg_metaserver_client, item); ++row)
		{
			if (item == iPLAYER_LIST || item == iBUDDY_LIST || item == iORDER_LIST)
			{
				const player_list_data data = list_row<player_list_data>(dlg_metaserver_client, item, row);
				if (!(data.flags & _player_is_actually_team_flag)) texts.push_back(data.player.appearance.name);
			}
			else if (item == iGAME_LIST)
			{
				const net_game_description game = list_row<net_game_description>(dlg_metaserver_client, item, row);
				texts.push_back(std::string(game.name) + " (" + game.map_name + ")");
			}
			else
			{
				const chat_list_data data = list_row<chat_list_data>(dlg_metaserver_client, item, row);
				texts.push_back(data.player_name[0] ? std::string(data.player_name) + ": " + data.message : std::string(data.message));
			}
		}
		return texts;
	}
	bool wait_rows(int16_t item, const std::vector<std::string> &wanted)
	{
		if (pump_until([&] { return rows(item) == wanted; })) return true;
		for (const std::string &row : rows(item)) ADD_FAILURE() << "row: " << row;
		return false;
	}
	// Quiet passes once the script has run out; each step's action runs once
	// its condition holds (it may append to the script), in order. The run
	// fails after 20 s.
	struct step
	{
		std::function<bool()> ready;
		std::function<void()> act;
	};
	std::vector<step> steps;
	size_t next_step = 0;
	void run_steps(std::vector<step> given)
	{
		steps = std::move(given);
		next_step = 0;
		harness.script.clear();
		harness.next_action = 0;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		harness.feed = [this, deadline](action_data *action) {
			lobby.take_lines();
			if (next_step < steps.size() && steps[next_step].ready())
			{
				steps[next_step].act();
				++next_step;
			}
			*action = make_action(-1000, -1000);
			return std::chrono::steady_clock::now() < deadline;
		};
	}
	static step then(std::function<void()> act) { return {[] { return true; }, std::move(act)}; }
	static void press(const action_data &key)
	{
		harness.script.push_back(key);
		harness.script.insert(harness.script.end(), 12, make_action(-1000, -1000));
	}
	static void click(tag dialog_tag, int16_t item) { append_item_click(harness.script, dialog_tag, item); }
	// A caret blinks by the machine clock: frames are taken with the focus
	// on a list, in the lobby dialog and in the one in front of it.
	static void hide_carets(dialog_data *front, int16_t list)
	{
		if (dlg_metaserver_client) set_dialog_focus(dlg_metaserver_client, iPLAYER_LIST);
		set_dialog_focus(front, list);
	}
	std::string static_text(dialog_data *dialog, int16_t item)
	{
		char text[256];
		get_bitmap_dialog_static_item_text(dialog, item, text, sizeof(text));
		return text;
	}
	std::string edit_text(dialog_data *dialog, int16_t item)
	{
		char text[512];
		get_bitmap_dialog_edit_item_text(dialog, item, text, sizeof(text));
		return text;
	}

	// The chat packets the fixture received of one kind (200 room, 201 directed).
	std::vector<nlohmann::json> sent(int type)
	{
		return lobby.all([&](const nlohmann::json &r) { return r.value("dir", "") == "in" && r.value("type", -1) == type; });
	}
};

TEST_F(lobby_dialog_test, the_room_players_and_chat_reach_the_dialog)
{
	open_demo_tags();
	log_in();
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	EXPECT_EQ(metaserver_global_context.dialog, dlg_metaserver_client);

	lobby.send("packet 1 " + player_entry(_add_player_verb, 42, "Tester") + player_entry(_add_player_verb, 77, "Mira") +
		player_entry(_add_player_verb, 78, "Oskar", _player_state_in_game));
	// Players in the order they came; one in a game is listed but not enabled.
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester", "Mira", "Oskar"}));
	EXPECT_TRUE(bitmap_list_item_enabled(dlg_metaserver_client, iPLAYER_LIST, 1));
	EXPECT_FALSE(bitmap_list_item_enabled(dlg_metaserver_client, iPLAYER_LIST, 2));

	lobby.send("packet 200 " + chat_from(77, "Mira", "hello |bthere %s"));
	ASSERT_TRUE(wait_rows(iCHAT_LIST, {"Mira: hello |bthere %s"}));
	// Chat lines keep their order of arrival. A sender without a row is
	// dropped; a gagged one too; one never gags oneself.
	toggle_metaserver_player_gag(77);
	toggle_metaserver_player_gag(42);
	EXPECT_NE(log_text().find("player_id != context->local_player_id"), std::string::npos);
	lobby.send("packet 200 " + chat_from(99, "Ghost", "boo"));
	lobby.send("packet 200 " + chat_from(77, "Mira", "muted"));
	lobby.send("packet 200 " + chat_from(42, "Tester", "mine"));
	lobby.send("packet 200 " + chat_from(78, "Oskar", "a"));
	ASSERT_TRUE(wait_rows(iCHAT_LIST, {"Mira: hello |bthere %s", "Tester: mine", "Oskar: a"}));
	toggle_metaserver_player_gag(77);
	lobby.send("packet 200 " + chat_from(77, "Mira", "back"));
	ASSERT_TRUE(wait_rows(iCHAT_LIST, {"Mira: hello |bthere %s", "Tester: mine", "Oskar: a", "Mira: back"}));

	// A change renames the row, a removal drops it.
	lobby.send("packet 1 " + player_entry(_change_player_verb, 78, "Oskar the Red") + player_entry(_delete_player_verb, 77, "Mira"));
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester", "Oskar the Red"}));

	hide_carets(dlg_metaserver_client, iPLAYER_LIST);
	render();
	expect_frame(0x5b47c985u, "lobby_medi");
}

TEST_F(lobby_dialog_test, the_chat_line_goes_to_the_room_or_the_selected_player)
{
	open_demo_tags();
	log_in();
	dialog_data *dialog = open_metaserver_client_dialog();
	lobby.send("packet 1 " + player_entry(_add_player_verb, 42, "Tester") + player_entry(_add_player_verb, 77, "Mira"));
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester", "Mira"}));
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iSEND_BUTTON));

	struct
	{
		const char *line;
		bool select_mira;
		int sent_type; // 0: nothing goes out
		const char *system_line;
	} cases[] = {
		{"   ", false, 0, nullptr},
		{" \t ", false, 0, nullptr},
		{".userid", false, 0, "Get whose userid?"},
		{".userid", true, 0, "Mira|p is user ID 77 (0x4d)"},
		{".version", false, 0, "You are using |iVael II 2180|p (Build 402)."},
		{".Userid", false, 200, nullptr},
		{" .userid", false, 200, nullptr},
		{"good game", false, 200, nullptr},
		{"psst", true, 201, nullptr},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.line);
		const size_t room_before = sent(200).size(), directed_before = sent(201).size(), chat_before = rows(iCHAT_LIST).size();
		if (c.select_mira) bitmap_select_list_item(dialog, iPLAYER_LIST, 1);
		set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, c.line);
		send_metaserver_chat_line(dialog);
		char left[8];
		get_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, left, sizeof(left));
		EXPECT_STREQ(left, "");
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, iSEND_BUTTON));
		// The selection is cleared after a use of it.
		EXPECT_EQ(get_selected_player_user_id(dialog, iPLAYER_LIST), 0u);
		if (c.system_line) EXPECT_EQ(rows(iCHAT_LIST).back(), c.system_line);
		else EXPECT_EQ(rows(iCHAT_LIST).size(), chat_before);
		if (c.sent_type == 0)
		{
			request_full_update_from_metaserver(); // a marker: nothing went out before it
			ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
			EXPECT_EQ(sent(200).size(), room_before);
			EXPECT_EQ(sent(201).size(), directed_before);
			continue;
		}
		const nlohmann::json packet = lobby.wait_packet("in", c.sent_type, idle_metaserver_session);
		ASSERT_FALSE(packet.is_null());
		std::string data = packet["fields"]["data"].get<std::string>();
		EXPECT_NE(data.find(hex(reinterpret_cast<const uint8_t *>(c.line), strlen(c.line))), std::string::npos);
		EXPECT_NE(data.find(hex(reinterpret_cast<const uint8_t *>("Tester"), 6)), std::string::npos);
		if (c.sent_type == 201)
		{
			EXPECT_EQ(packet["fields"]["target"], 77);
			EXPECT_EQ(packet["fields"]["echo"], 1);
		}
	}
	// A 256-character line is cut to 255.
	const std::string long_line(256, 'w'); // 0x77
	set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, long_line.c_str());
	send_metaserver_chat_line(dialog);
	const nlohmann::json packet = lobby.wait_packet("in", 200, idle_metaserver_session);
	ASSERT_FALSE(packet.is_null());
	const std::string data = packet["fields"]["data"].get<std::string>();
	EXPECT_NE(data.find(std::string(255 * 2, '7') + "00"), std::string::npos) << data.size();
	EXPECT_EQ(data.find(std::string(256 * 2, '7')), std::string::npos);
	EXPECT_TRUE(lobby.errors().empty());

	// The buttons follow the selection: another player can be gagged and
	// made a buddy, the local player neither.
	struct
	{
		int16_t row; // -1: none selected
		bool press_gag;
		bool gag_enabled, buddy_enabled, stats_enabled;
		const char *gag_name;
	} buttons[] = {
		{-1, false, false, false, false, "Gag"},
		{1, false, true, true, true, "Gag"},
		{1, true, true, true, true, "Remove Gag"},
		{1, true, true, true, true, "Gag"},
		{0, false, false, false, true, "Gag"},
	};
	for (const auto &b : buttons)
	{
		SCOPED_TRACE(b.row);
		bitmap_clear_selections(dialog, iPLAYER_LIST);
		if (b.row >= 0) bitmap_select_list_item(dialog, iPLAYER_LIST, b.row);
		dialog->dialog_handler(dialog, b.press_gag ? iGAG_BUTTON : iPLAYER_LIST);
		EXPECT_EQ(bitmap_get_item_enabled(dialog, iGAG_BUTTON), b.gag_enabled);
		EXPECT_EQ(bitmap_get_item_enabled(dialog, iBUDDY_BUTTON), b.buddy_enabled);
		EXPECT_EQ(bitmap_get_item_enabled(dialog, iPLAYER_STATS_BUTTON), b.stats_enabled);
		char name[32];
		get_button_control_name(dialog, iGAG_BUTTON, name, sizeof(name));
		EXPECT_STREQ(name, b.gag_name);
	}
	char name[32];
	bitmap_select_list_item(dialog, iPLAYER_LIST, 1);
	dialog->dialog_handler(dialog, iPLAYER_LIST);
	get_button_control_name(dialog, iBUDDY_BUTTON, name, sizeof(name));
	EXPECT_STREQ(name, "Buddy");
}

TEST_F(lobby_dialog_test, the_question_and_the_game_password)
{
	open_demo_tags();
	auto answer = [](std::vector<action_data> keys) {
		std::vector<action_data> script = {make_action(0, 0)};
		script.insert(script.end(), keys.begin(), keys.end());
		script.insert(script.end(), 9, make_action(0, 0));
		harness.script = script;
		harness.next_action = 0;
	};
	answer({key_action(_key_return)});
	EXPECT_TRUE(metaserver_query_dialog("Download the missing tags?"));
	answer({key_action(_key_escape)});
	EXPECT_FALSE(metaserver_query_dialog("Download the missing tags?"));

	// The password typed reaches the caller, cut to 31 characters; Cancel leaves it alone.
	std::vector<action_data> typed;
	for (char c : std::string(33, 'k')) typed.push_back(key_action(_key_k, int16_t(c)));
	typed.push_back(key_action(_key_return));
	answer(typed);
	char password[MAXIMUM_GAME_PASSWORD_LENGTH + 1] = "unchanged";
	EXPECT_TRUE(metaserver_query_for_game_password(password));
	EXPECT_EQ(std::string(password), std::string(31, 'k'));
	answer({key_action(_key_z, 'z'), key_action(_key_escape)});
	strlcpy(password, "unchanged", sizeof(password));
	EXPECT_FALSE(metaserver_query_for_game_password(password));
	EXPECT_STREQ(password, "unchanged");
	EXPECT_EQ(get_first_dialog(), nullptr);
	EXPECT_EQ(log_text().find(std::string(31, 'k')), std::string::npos);

	// The password is drawn masked.
	dialog_data *dialog = new_dialog(METASERVER_GAME_PASSWORD_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	set_bitmap_dialog_edit_item_text(dialog, iGAME_PASSWORD, "secret");
	render();
	expect_frame(0x64c8795du, "lobby_gapd");
	dispose_dialog(dialog);
}


// The lobby dialog's run: leaving, joining (refused, with a password, in
// another room) and creating, each handing over to the network's set-up.
TEST_F(lobby_dialog_test, the_dialog_leaves_joins_and_creates_through_the_network_set_up)
{
	open_demo_tags();
	log_in({"--room", "normal", "--room", "normal"});
	setup = {};
	metaserver_game_setup_hooks hooks = {};
	hooks.netgame_parameters_dialog = record_parameters;
	hooks.join_game_failed = record_failure;
	hooks.setup_network_game = record_setup;
	register_metaserver_game_setup_hooks(&hooks);
	const auto script = [](std::vector<action_data> keys) {
		std::vector<action_data> actions = {make_action(-1000, -1000)};
		for (const action_data &key : keys)
		{
			actions.push_back(key);
			actions.insert(actions.end(), 12, make_action(-1000, -1000));
		}
		harness.script = actions;
		harness.next_action = 0;
	};
	const action_data join = key_action(_key_j, 'j', {_command_down_bit}), create = key_action(_key_n, 'n', {_command_down_bit}), leave = key_action(_key_escape);

	// Leaving returns false and closes the dialog.
	script({leave});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(dlg_metaserver_client, nullptr);
	EXPECT_EQ(player.metaserver_player_id, 42u);

	struct
	{
		const char *name;
		uint16_t flags;
		int16_t room;
		const char *password;
		std::vector<action_data> typed; // after the join key
		const char *failure; // "" when the join goes on
		const char *password_reaching_setup;
	} joins[] = {
		{"Running", _net_game_in_progress_flag, 0, "", {}, "This game is already in progress.", nullptr},
		{"Running odd", _net_game_in_progress_flag | _net_game_invalid_flag, 0, "", {}, "This game uses different tags and cannot be joined.|with description", nullptr},
		{"Odd", _net_game_invalid_flag, 0, "", {}, "This game uses different tags and cannot be joined.|with description", nullptr},
		{"Locked", 0, 0, "hunter2", {key_action(_key_o, 'o'), key_action(_key_k, 'k'), key_action(_key_return)}, "", "ok"},
		{"Plain", 0, 0, "", {}, "", ""},
		{"Elsewhere", 0, 1, "", {}, "", ""},
	};
	int32_t game_id = 300;
	for (const auto &j : joins)
	{
		SCOPED_TRACE(j.name);
		setup.failures.clear();
		setup.verbs.clear();
		dialog_data *dialog = open_metaserver_client_dialog();
		lobby.send("packet 2 " + game_entry(++game_id, _add_game_verb, j.name, j.room, j.flags, j.password));
		ASSERT_TRUE(wait_rows(iGAME_LIST, {std::string(j.name) + " (Demo Skirmish)"}));
		bitmap_select_list_item(dialog, iGAME_LIST, 0);
		std::vector<action_data> keys = {join};
		keys.insert(keys.end(), j.typed.begin(), j.typed.end());
		// A join that does not go on leaves the dialog open, and so does a
		// failed set-up (the recorder says no): Escape leaves it.
		const bool goes_on = j.password_reaching_setup != nullptr;
		keys.push_back(leave);
		script(keys);
		EXPECT_EQ(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true), false);
		if (*j.failure) EXPECT_EQ(setup.failures, std::vector<std::string>{j.failure});
		else EXPECT_TRUE(setup.failures.empty());
		if (!goes_on)
		{
			EXPECT_TRUE(setup.verbs.empty());
			continue;
		}
		ASSERT_EQ(setup.verbs, std::vector<int16_t>{_netgame_join_lobby_game});
		EXPECT_STREQ(setup.descriptions.back().password, j.password_reaching_setup);
		EXPECT_EQ(setup.scorings.back().game_id, game_id);
		EXPECT_EQ(setup.scorings.back().local_player_id, 42);
		EXPECT_EQ(metaserver_global_context.desired_room, j.room);
	}
	// The room change of the last join entered room 1 and had its own data.
	EXPECT_TRUE(allow_join_game);

	// Creating announces the game with one player, then hosts it; a failed
	// set-up takes the listing back.
	setup.verbs.clear();
	setup.games.clear();
	const size_t created_before = sent(104).size(), removed_before = sent(105).size();
	script({create, leave});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(setup.parameters_dialogs, 1);
	ASSERT_EQ(setup.verbs, std::vector<int16_t>{_netgame_host_lobby_game});
	EXPECT_EQ(setup.games, (std::vector<const new_game_data *>{&game, &game}));
	EXPECT_STREQ(setup.descriptions.back().name, "Fresh");
	EXPECT_EQ(setup.descriptions.back().player_count, 1);
	EXPECT_EQ(setup.scorings.back().game_id, -1);
	ASSERT_FALSE(lobby.wait_packet("in", 105, idle_metaserver_session).is_null());
	EXPECT_EQ(sent(104).size(), created_before + 1);
	EXPECT_EQ(sent(105).size(), removed_before + 1);
	// The kept description came back.
	EXPECT_STREQ(description.name, "");

	// A set-up that succeeds ends the run with true; deaf, in a game.
	setup.setup_result = true;
	script({create});
	EXPECT_TRUE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	ASSERT_FALSE(lobby.wait_packet("in", 107, idle_metaserver_session).is_null());
	EXPECT_EQ(dlg_metaserver_client, nullptr);
	EXPECT_TRUE(lobby.errors().empty());
}

// The buddy tab: a player of the room made a buddy shows in the buddy list,
// and the buddy entry ended leaves it; the tabs show one list at a time.
TEST_F(lobby_dialog_test, buddies_are_made_and_ended_from_the_lists_and_shown_by_their_tab)
{
	open_demo_tags();
	log_in({"--room", "normal", "--room", "normal", "--order-member", "77", "--order-member", "78:offline"});
	dialog_data *dialog = open_metaserver_client_dialog();
	lobby.send("packet 1 " + player_entry(_add_player_verb, 42, "Tester") + player_entry(_add_player_verb, 77, "Mira"));
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester", "Mira"}));
	EXPECT_TRUE(bitmap_get_item_visible(dialog, iPLAYER_LIST));
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iBUDDY_LIST));

	const auto press = [&](int16_t item) { dialog->dialog_handler(dialog, item); };
	const auto buddy_name = [&] {
		char name[32];
		get_button_control_name(dialog, iBUDDY_BUTTON, name, sizeof(name));
		return std::string(name);
	};
	bitmap_select_list_item(dialog, iPLAYER_LIST, 1);
	press(iPLAYER_LIST);
	EXPECT_EQ(buddy_name(), "Buddy");
	press(iBUDDY_BUTTON);
	const nlohmann::json added = lobby.wait_packet("in", 120, idle_metaserver_session);
	ASSERT_FALSE(added.is_null());
	EXPECT_EQ(added["fields"]["player_id"], 77);
	EXPECT_EQ(added["fields"]["add"], 1);
	// The lobby's new table asks for the buddy list, whose row arrives.
	ASSERT_TRUE(wait_rows(iBUDDY_LIST, {"Mira"}));
	EXPECT_EQ(get_player_buddy_status(77), ACTIVE);
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iBUDDY_BUTTON));

	// In the buddy tab item 10 goes to the buddy's room (Mira is in room 1).
	set_selected_tab(dialog, iPLAYER_LIST_TAB, _buddies_tab);
	press(iPLAYER_LIST_TAB);
	bitmap_select_list_item(dialog, iBUDDY_LIST, 0);
	press(iBUDDY_LIST);
	press(iGAG_BUTTON);
	EXPECT_EQ(metaserver_global_context.desired_room, 1);
	EXPECT_EQ(get_current_room_graphic_id(dialog, iROOM_GRAPHIC), 1);
	set_selected_tab(dialog, iPLAYER_LIST_TAB, _room_players_tab);
	press(iPLAYER_LIST_TAB);
	lobby.send("packet 1 " + player_entry(_add_player_verb, 42, "Tester") + player_entry(_add_player_verb, 77, "Mira"));
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester", "Mira"}));
	bitmap_select_list_item(dialog, iPLAYER_LIST, 1);
	press(iPLAYER_LIST);

	// The buddy tab shows the buddies alone; its row offers to end the entry, never a gag.
	set_selected_tab(dialog, iPLAYER_LIST_TAB, _buddies_tab);
	press(iPLAYER_LIST_TAB);
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iPLAYER_LIST));
	EXPECT_TRUE(bitmap_get_item_visible(dialog, iBUDDY_LIST));
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iORDER_LIST));
	bitmap_select_list_item(dialog, iBUDDY_LIST, 0);
	press(iBUDDY_LIST);
	EXPECT_EQ(buddy_name(), "Unbuddy");
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iGAG_BUTTON));
	press(iBUDDY_BUTTON);
	const nlohmann::json ended = lobby.wait_packet("in", 120, idle_metaserver_session);
	ASSERT_FALSE(ended.is_null());
	EXPECT_EQ(ended["fields"]["add"], 0);
	ASSERT_TRUE(wait_rows(iBUDDY_LIST, {}));
	EXPECT_EQ(get_player_buddy_status(77), INACTIVE);

	// The order's table came at the room login: its members' rows, online ones enabled.
	set_selected_tab(dialog, iPLAYER_LIST_TAB, _order_tab);
	press(iPLAYER_LIST_TAB);
	EXPECT_TRUE(bitmap_get_item_visible(dialog, iORDER_LIST));
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iBUDDY_LIST));
	ASSERT_TRUE(wait_rows(iORDER_LIST, {"Mira", "Player 78"}));
	EXPECT_TRUE(bitmap_list_item_enabled(dialog, iORDER_LIST, 0));
	EXPECT_FALSE(bitmap_list_item_enabled(dialog, iORDER_LIST, 1));
	set_selected_tab(dialog, iGAME_LIST_TAB, _preferred_games_tab);
	press(iGAME_LIST_TAB);
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iGAME_LIST));
	EXPECT_TRUE(bitmap_get_item_visible(dialog, iGAME_LIST_PREF));
	EXPECT_TRUE(lobby.errors().empty());
}

// Item 12: the player search sends the typed text, lists who was found with
// the room's name, and Go to moves the session to that room.
TEST_F(lobby_dialog_test, the_player_search_moves_the_session_to_the_room_of_the_player_found)
{
	open_demo_tags();
	log_in({"--room", "normal", "--room", "normal"});
	setup = {};
	metaserver_game_setup_hooks hooks = {};
	hooks.show_error = record_error;
	register_metaserver_game_setup_hooks(&hooks);
	std::vector<std::string> found;
	run_steps({
		then([&] { click(METASERVER_CLIENT_TAG, iFIND_PLAYER_BUTTON); }),
		{[] { return dlg_player_search != nullptr; }, [] {
			 EXPECT_FALSE(bitmap_get_item_enabled(dlg_player_search, iFIND_BUTTON));
			 type_text(harness.script, "mir");
			 press(key_action(_key_return));
		 }},
		{[] { return dlg_player_search && bitmap_get_listbox_row_count(dlg_player_search, iPLAYER_SEARCH_LIST) > 0; }, [&] {
			 const string_list_data row = list_row<string_list_data>(dlg_player_search, iPLAYER_SEARCH_LIST, 0);
			 found.push_back(row.string);
			 EXPECT_EQ(row.identifier, 1);
			 EXPECT_FALSE(bitmap_get_item_enabled(dlg_player_search, iGO_TO_PLAYER_BUTTON));
			 bitmap_select_list_item(dlg_player_search, iPLAYER_SEARCH_LIST, 0);
			 dlg_player_search->dialog_handler(dlg_player_search, iPLAYER_SEARCH_LIST);
			 EXPECT_TRUE(bitmap_get_item_enabled(dlg_player_search, iGO_TO_PLAYER_BUTTON));
			 hide_carets(dlg_player_search, iPLAYER_SEARCH_LIST);
			 render();
			 expect_frame(0xe17ad416u, "lobby_fipl");
			 click(PLAYER_SEARCH_DIALOG_TAG, iGO_TO_PLAYER_BUTTON);
		 }},
		{[] { return dlg_player_search == nullptr && metaserver_global_context.desired_room == 1; }, [] { press(key_action(_key_escape)); }},
	});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(next_step, steps.size());
	EXPECT_EQ(found, std::vector<std::string>{"Mira |p(Meadow)"});
	const nlohmann::json query = lobby.wait_packet("in", 117, nullptr, 0.0);
	ASSERT_FALSE(query.is_null());
	EXPECT_EQ(query["fields"]["text"], "mir");
	EXPECT_NE(log_text().find("id is 1"), std::string::npos);
	EXPECT_FALSE(player_search_is_active);
	EXPECT_TRUE(setup.errors.empty());

	// Cancel: -100 and the session stays.
	open_metaserver_client_dialog();
	harness.feed = nullptr;
	harness.script.clear();
	harness.next_action = 0;
	press(key_action(_key_escape));
	EXPECT_EQ(do_player_search_dialog(), _sub_dialog_room_died);
	EXPECT_EQ(metaserver_global_context.desired_room, 1);
	EXPECT_TRUE(lobby.errors().empty());
}

TEST(lobby_statistics, a_bar_is_the_value_over_the_best_in_256ths_truncated_and_empty_for_a_best_of_0)
{
	const struct
	{
		uint32_t value, best;
		int16_t fraction;
	} cases[] = {{110, 330, 85}, {330, 330, 256}, {0, 10, 0}, {5, 0, 0}, {0, 0, 0}, {4000000000u, 4000000001u, 255}};
	for (const auto &c : cases) EXPECT_EQ(metaserver_statistics_fraction(c.value, c.best), c.fraction) << c.value << "/" << c.best;
	EXPECT_EQ(std::vector<int16_t>(game_scoring_types, game_scoring_types + NUMBER_OF_SCORING_IDENTIFIERS),
		(std::vector<int16_t>{-1, 1, 2, 4, 5, 0, 7, 8, 9, 10, 11, 12, 6, 3, 14}));
}

// 'stat' for another player: the answer's names, texts and statistics by
// scoring and order, nothing sent on OK; for oneself the edits go out cut
// to the record's 432 bytes.
TEST_F(lobby_dialog_test, the_player_information_shows_the_answer_and_sends_ones_own_texts)
{
	open_demo_tags();
	log_in({"--room", "normal", "--order-member", "77"});
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	const auto meter = [](int16_t item) { return static_cast<const meter_data *>(get_dialog_item_extra_data(dlg_player_info, item))->fraction; };
	struct
	{
		int32_t scoring;
		bool order_scores;
		const char *rank, *points, *games, *top;
	} views[] = {
		{0, false, "Rank: 2 of 1000", "Points: 110", "Games played: 11", "Top player: Top 1"},
		{5, false, "Rank: 3 of 1000", "Points: 120", "Games played: 12", "Top player: Top 2"},
		{13, false, "Rank: 6 of 1000", "Points: 150", "Games played: 15", "Top player: Top 5"},
		{0, true, "Rank: 20 of 50", "Points: 290", "Games played: 29", "Top player: Top 19"},
		{1, true, "Rank: 22 of 50", "Points: 310", "Games played: 31", "Top player: Top 21"},
	};
	std::vector<std::string> seen;
	bool drawn = false;
	std::vector<step> script = {{[] { return dlg_player_info && player_info_state == _player_info_state_received; }, [&] {
		// Another player's: no Cancel, the texts read only.
		EXPECT_FALSE(bitmap_get_item_visible(dlg_player_info, iCANCEL_PLAYER_STATS_BUTTON));
		EXPECT_FALSE(bitmap_get_item_enabled(dlg_player_info, iCITY_EDIT));
	}}};
	for (const auto &v : views)
	{
		script.push_back(then([&] {
			select_string_list_by_identifier(dlg_player_info, iSCORING_TAB, v.scoring);
			set_checkbox_state(dlg_player_info, iSHOW_ORDER_SCORES_CHECKBOX, v.order_scores);
		}));
		script.push_back(then([&] {
			seen.push_back(static_text(dlg_player_info, iRANK_STATIC_TEXT) + "|" + static_text(dlg_player_info, iPOINTS_STATIC_TEXT) + "|" +
				static_text(dlg_player_info, iGAMES_PLAYED_STATIC_TEXT) + "|" + static_text(dlg_player_info, iTOP_RANKED_PLAYER_STATIC_TEXT));
			// Best is three times the value, the average the value: 256 / 3, truncated.
			EXPECT_EQ(meter(iPOINTS_STATUS_CONTROL), 85);
			EXPECT_EQ(meter(iDAMAGE_RECEIVED_STATUS_CONTROL), 85);
		}));
	}
	script.push_back(then([&] {
		EXPECT_EQ(static_text(dlg_player_info, iPLAYER_NAME), "Name: Mira");
		EXPECT_EQ(static_text(dlg_player_info, iLOGIN_NAME), "Login: mira");
		EXPECT_EQ(static_text(dlg_player_info, iORDER_NAME), "Order: The Order");
		EXPECT_TRUE(bitmap_get_item_visible(dlg_player_info, iSHOW_ORDER_SCORES_CHECKBOX));
		EXPECT_EQ(edit_text(dlg_player_info, iCITY_EDIT), "Ashford");
		EXPECT_EQ(edit_text(dlg_player_info, iPERSONAL_EDIT), "Plays at night");
		select_string_list_by_identifier(dlg_player_info, iSCORING_TAB, 0);
		set_checkbox_state(dlg_player_info, iSHOW_ORDER_SCORES_CHECKBOX, false);
	}));
	script.push_back(then([&] {
		hide_carets(dlg_player_info, iSCORING_TAB);
		render();
		expect_frame(0x865a5df0u, "lobby_stat");
		drawn = true;
		press(key_action(_key_return));
	}));
	run_steps(script);
	EXPECT_EQ(do_player_info_dialog(77), 0);
	EXPECT_TRUE(drawn);
	std::vector<std::string> wanted;
	for (const auto &v : views) wanted.push_back(std::string(v.rank) + "|" + v.points + "|" + v.games + "|" + v.top);
	EXPECT_EQ(seen, wanted);
	EXPECT_EQ(player_info_state, _player_info_state_none);
	EXPECT_EQ(metaserver_global_context.dialog, dlg_metaserver_client);
	const nlohmann::json asked = lobby.wait_packet("in", 121, nullptr, 0.0);
	ASSERT_FALSE(asked.is_null());
	EXPECT_EQ(asked["fields"]["player_id"], 77);

	// Oneself: the edits are open and OK sends them, the country cut and the personal text dropped to fit.
	const std::string city(200, 'c'), state(200, 's'), country(40, 'n'), personal(30, 'p');
	run_steps({{[] { return dlg_player_info && player_info_state == _player_info_state_received; }, [&] {
		EXPECT_TRUE(bitmap_get_item_visible(dlg_player_info, iCANCEL_PLAYER_STATS_BUTTON));
		EXPECT_TRUE(bitmap_get_item_enabled(dlg_player_info, iCITY_EDIT));
		EXPECT_FALSE(bitmap_get_item_visible(dlg_player_info, iORDER_NAME));
	}}, then([&] {
		set_bitmap_dialog_edit_item_text(dlg_player_info, iCITY_EDIT, city.c_str());
		set_bitmap_dialog_edit_item_text(dlg_player_info, iSTATE_EDIT, state.c_str());
		set_bitmap_dialog_edit_item_text(dlg_player_info, iCOUNTRY_EDIT, country.c_str());
		set_bitmap_dialog_edit_item_text(dlg_player_info, iPERSONAL_EDIT, personal.c_str());
		click(PLAYER_INFO_DIALOG_TAG, iOK_BUTTON);
	})});
	EXPECT_EQ(do_player_info_dialog(42), 0);
	const nlohmann::json update = lobby.wait_packet("in", 122, idle_metaserver_session);
	ASSERT_FALSE(update.is_null());
	EXPECT_EQ(update["fields"]["texts"], (std::vector<std::string>{city, state, country.substr(0, 29), ""}));
	// The next answer carries them.
	run_steps({{[] { return dlg_player_info && player_info_state == _player_info_state_received; }, [] {}},
		then([&] { EXPECT_EQ(edit_text(dlg_player_info, iCOUNTRY_EDIT), country.substr(0, 29)); }), then([] { press(key_action(_key_escape)); })});
	EXPECT_EQ(do_player_info_dialog(42), 0);
	EXPECT_EQ(lobby.count_in(122), 1);
	EXPECT_TRUE(lobby.errors().empty());
}

// A ranking whose best is 0 draws empty bars and still shows the numbers.
TEST_F(lobby_dialog_test, a_best_of_0_leaves_the_bars_empty)
{
	open_demo_tags();
	log_in({"--room", "normal", "--zero-best"});
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	run_steps({{[] { return dlg_player_info && player_info_state == _player_info_state_received; }, [] {}}, then([&] {
		EXPECT_EQ(static_text(dlg_player_info, iPOINTS_STATIC_TEXT), "Points: 110");
		for (int16_t bar : {iPOINTS_STATUS_CONTROL, iWINS_STATUS_CONTROL, iDAMAGE_INFLICTED_STATUS_CONTROL, iDAMAGE_RECEIVED_STATUS_CONTROL})
		{
			const meter_data *data = static_cast<const meter_data *>(get_dialog_item_extra_data(dlg_player_info, bar));
			EXPECT_EQ(data->fraction, 0);
			EXPECT_EQ(data->average_point, 0);
		}
		press(key_action(_key_return));
	})});
	EXPECT_EQ(do_player_info_dialog(77), 0);
}

// 'gase': saved with both checkboxes cleared and every button on either, the
// record keeps -1 and 2s and nothing is sent; a name, a game type and a
// "yes" go out as the query, are stored, and the lobby dialog asks for them
// again at its opening.
TEST_F(lobby_dialog_test, the_preferred_games_are_stored_and_sent_unless_empty)
{
	open_demo_tags();
	log_in();
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	// The opening set the record's query: empty while it holds no preference.
	EXPECT_EQ(get_preferred_game_query().s_game_scoring, -1);
	EXPECT_STREQ(get_preferred_game_query().sz_game_name, "");
	request_full_update_from_metaserver();
	ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
	const int queries_at_opening = lobby.count_in(116);

	run_steps({then([] {
		EXPECT_EQ(get_checkbox_state(dlg_pref_games, iGAME_MAP_CHECKBOX), 0);
		EXPECT_FALSE(bitmap_get_item_enabled(dlg_pref_games, iGAME_TYPE_LIST_BOX));
		EXPECT_EQ(get_button_control_state(dlg_pref_games, iALLOW_ALLIES_BUTTON), 0);
		press(key_action(_key_return));
	})});
	do_preferred_games_dialog();
	request_full_update_from_metaserver();
	ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
	EXPECT_EQ(lobby.count_in(116), queries_at_opening);
	metaserver_parameters *record = read_metaserver_preferences();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->preferred_scoring, -1);
	for (int16_t value : {record->preferred_veterans, record->preferred_unit_trading, record->preferred_alliances, record->preferred_teams,
			 record->preferred_enemy_visibility})
		EXPECT_EQ(value, 2);
	release_metaserver_preferences();

	std::string allies_text;
	run_steps({then([] {
		type_text(harness.script, "duel");
		click(PREFERRED_GAMES_DIALOG_TAG, iGAME_TYPE_CHECKBOX);
		click(PREFERRED_GAMES_DIALOG_TAG, iALLOW_ALLIES_BUTTON);
		click(PREFERRED_GAMES_DIALOG_TAG, iALLOW_TEAMS_BUTTON);
		click(PREFERRED_GAMES_DIALOG_TAG, iALLOW_TEAMS_BUTTON);
	}), then([&] {
		EXPECT_TRUE(bitmap_get_item_enabled(dlg_pref_games, iGAME_TYPE_LIST_BOX));
		select_string_list_by_identifier(dlg_pref_games, iGAME_TYPE_LIST_BOX, 5);
		allies_text = static_text(dlg_pref_games, iALLOW_ALLIES_TEXT);
		hide_carets(dlg_pref_games, iGAME_TYPE_LIST_BOX);
		render();
		expect_frame(0x995a42b1u, "lobby_gase");
		press(key_action(_key_return));
	})});
	do_preferred_games_dialog();
	EXPECT_EQ(allies_text, "Alliances: yes");
	const nlohmann::json query = lobby.wait_packet("in", 116, idle_metaserver_session);
	ASSERT_FALSE(query.is_null());
	EXPECT_EQ(query["fields"]["game_name"], "duel");
	EXPECT_EQ(query["fields"]["map_name"], "");
	// type, scoring, veterans, unit trading, teams, alliances, enemy visibility
	EXPECT_EQ(query["fields"]["fields"], (std::vector<int>{0, 5, 2, 2, 1, 0, 2, 0}));
	record = read_metaserver_preferences();
	EXPECT_STREQ(record->preferred_game_name, "duel");
	EXPECT_EQ(record->preferred_scoring, 5);
	EXPECT_EQ(record->preferred_alliances, 0);
	EXPECT_EQ(record->preferred_teams, 1);
	release_metaserver_preferences();

	// The lobby dialog's opening rebuilds the query from the record (game type -1) and sends it.
	close_metaserver_client_dialog();
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	const nlohmann::json again = lobby.wait_for([](const nlohmann::json &r) {
		return r.value("type", -1) == 116 && r["fields"]["fields"] == nlohmann::json(std::vector<int>{-1, 5, 2, 2, 1, 0, 2, 0}) && r["fields"]["game_name"] == "duel";
	}, 5.0, idle_metaserver_session);
	EXPECT_FALSE(again.is_null());
	EXPECT_TRUE(lobby.errors().empty());
}

// Item 7 reads "Autohost" while Shift is held and then runs the autohost
// playlist instead of the parameters dialog.
TEST_F(lobby_dialog_test, shift_turns_new_into_autohost)
{
	open_demo_tags();
	log_in();
	setup = {};
	metaserver_game_setup_hooks hooks = {};
	hooks.netgame_parameters_dialog = record_parameters;
	hooks.open_autohost_dialog = record_autohost;
	hooks.setup_network_game = record_setup;
	register_metaserver_game_setup_hooks(&hooks);
	const auto name = [] {
		char text[32];
		get_button_control_name(dlg_metaserver_client, iSTART_NEW_GAME, text, sizeof(text));
		return std::string(text);
	};
	std::vector<std::string> names;
	run_steps({then([&] { names.push_back(name()); shift_held = true; }), then([] {}), then([&] {
		names.push_back(name());
		press(key_action(_key_n, 'n', {_command_down_bit}));
	}), {[] { return setup.verbs.size() == 1; }, [] { shift_held = false; }}, then([] {}), then([&] {
		names.push_back(name());
		press(key_action(_key_escape));
	})});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(names, (std::vector<std::string>{"New", "Autohost", "New"}));
	EXPECT_EQ(setup.autohost_dialogs, 1);
	EXPECT_EQ(setup.parameters_dialogs, 0);
	EXPECT_EQ(setup.verbs, std::vector<int16_t>{_netgame_host_lobby_game});
	EXPECT_TRUE(network_flags.autohost_on);
	network_flags.autohost_on = false;
}

// A game in another room: the session moves there and, the room never
// sending the player's own data, the join goes on after 45 s of the clock.
uint32_t fake_clock_offset = 0;
bool fake_clock_runs = false;
uint32_t advancing_clock(void)
{
	if (fake_clock_runs && !metaserver_room_change_in_progress() && metaserver_global_context.desired_room == 1) fake_clock_offset += 500;
	return machine_tick_count() + fake_clock_offset;
}

TEST_F(lobby_dialog_test, a_join_into_another_room_waits_45_seconds_for_the_rooms_own_data)
{
	open_demo_tags();
	log_in({"--room", "normal", "--room", "waiting"});
	setup = {};
	metaserver_game_setup_hooks hooks = {};
	hooks.setup_network_game = record_setup;
	register_metaserver_game_setup_hooks(&hooks);
	fake_clock_offset = 0;
	fake_clock_runs = true;
	set_network_clock(advancing_clock);
	uint32_t waited = 0;
	run_steps({then([&] { lobby.send("packet 2 " + game_entry(500, _add_game_verb, "Far", 1, 0)); }),
		{[] { return bitmap_get_listbox_row_count(dlg_metaserver_client, iGAME_LIST) == 1; }, [] {
			 bitmap_select_list_item(dlg_metaserver_client, iGAME_LIST, 0);
			 press(key_action(_key_j, 'j', {_command_down_bit}));
		 }},
		{[] { return !setup.verbs.empty(); }, [&] {
			 fake_clock_runs = false;
			 waited = fake_clock_offset;
			 press(key_action(_key_escape));
		 }}});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(setup.verbs, std::vector<int16_t>{_netgame_join_lobby_game});
	EXPECT_FALSE(allow_join_game);
	EXPECT_GE(waited, uint32_t(METASERVER_JOIN_ROOM_WAIT));
	EXPECT_LT(waited, uint32_t(METASERVER_JOIN_ROOM_WAIT) + 5000);
	EXPECT_EQ(metaserver_global_context.desired_room, 1);
}

// The room dies under the information dialog: it ends, the lobby shows the
// room's death and is left.
TEST_F(lobby_dialog_test, the_room_dying_under_the_information_dialog_ends_it_and_the_lobby)
{
	open_demo_tags();
	log_in();
	setup = {};
	metaserver_game_setup_hooks hooks = {};
	hooks.show_error = record_error;
	register_metaserver_game_setup_hooks(&hooks);
	run_steps({then([&] { lobby.send("packet 1 " + player_entry(_add_player_verb, 42, "Tester") + player_entry(_add_player_verb, 77, "Mira")); }),
		{[] { return bitmap_get_listbox_row_count(dlg_metaserver_client, iPLAYER_LIST) == 2; }, [] {
			 bitmap_select_list_item(dlg_metaserver_client, iPLAYER_LIST, 1);
			 dlg_metaserver_client->dialog_handler(dlg_metaserver_client, iPLAYER_LIST);
			 click(METASERVER_CLIENT_TAG, iPLAYER_STATS_BUTTON);
		 }},
		{[] { return dlg_player_info && player_info_state == _player_info_state_received; }, [&] { lobby.send("drop"); }}});
	EXPECT_FALSE(handle_metaserver_dialog_for_session(&game, &description, &player, 0, true));
	EXPECT_EQ(next_step, steps.size());
	EXPECT_EQ(setup.errors, std::vector<std::string>{"The room you were in has gone down.|OK"});
	EXPECT_EQ(dlg_player_info, nullptr);
	EXPECT_EQ(dlg_metaserver_client, nullptr);
	EXPECT_EQ(player_info_state, _player_info_state_none);
}

// Outside the login: the room list the service sends again refreshes the
// table and the chooser's counts; an update-information packet marks a
// client update only while no sub-dialog is open.
TEST_F(lobby_dialog_test, room_lists_and_update_information_arrive_outside_the_login)
{
	open_demo_tags();
	log_in({"--room", "normal", "--room", "normal", "--room-counts", "--versions"});
	dialog_data *dialog = open_metaserver_client_dialog();
	ASSERT_NE(dialog, nullptr);
	const auto players_in = [](int16_t room) {
		int16_t players = -1, games = -1;
		get_metaserver_room_data(room, &players, &games, nullptr, nullptr, nullptr);
		return players;
	};
	ASSERT_TRUE(pump_until([&] { return players_in(0) == 1; }));
	ASSERT_EQ(change_metaserver_room(1, true), 1);
	ASSERT_TRUE(pump_until([&] { return players_in(0) == 0 && players_in(1) == 1; }));
	EXPECT_EQ(metaserver_global_context.state, _metaserver_connected);
	// Each room asked for the versions at its login.
	const nlohmann::json versions = lobby.wait_packet("in", 115, idle_metaserver_session);
	ASSERT_FALSE(versions.is_null());
	EXPECT_EQ(versions["fields"]["platform"], 300);
	EXPECT_EQ(versions["fields"]["version"], 2180);
	EXPECT_EQ(versions["fields"]["build"], 402);

	metaserver_client_update_seen = false;
	player_info_is_active = true;
	lobby.send("update-info");
	// A keepalive after it, answered at once: its answer shows the 18 was read.
	lobby.send("keepalive");
	ASSERT_FALSE(lobby.wait_packet("in", 202, idle_metaserver_session).is_null());
	EXPECT_FALSE(metaserver_client_update_seen);
	player_info_is_active = false;
	lobby.send("update-info");
	EXPECT_TRUE(pump_until([] { return metaserver_client_update_seen; }));
	metaserver_client_update_seen = false;
	EXPECT_TRUE(lobby.errors().empty());
}

// The fixture's chatting room: a line sent to the room comes back to its
// sender as the lobby relays it, a directed one comes back through the echo.
TEST_F(lobby_dialog_test, chat_lines_come_back_through_the_room)
{
	open_demo_tags();
	log_in({"--room", "normal", "--players"});
	dialog_data *dialog = open_metaserver_client_dialog();
	// The room's list came before the dialog opened: it is asked for again.
	request_full_update_from_metaserver();
	ASSERT_TRUE(wait_rows(iPLAYER_LIST, {"Tester"}));
	set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, "hello room");
	send_metaserver_chat_line(dialog);
	ASSERT_TRUE(wait_rows(iCHAT_LIST, {"Tester: hello room"}));
	bitmap_select_list_item(dialog, iPLAYER_LIST, 0);
	set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, "a note");
	send_metaserver_chat_line(dialog);
	ASSERT_TRUE(wait_rows(iCHAT_LIST, {"Tester: hello room", "Tester: a note"}));
	EXPECT_EQ(list_row<chat_list_data>(dialog, iCHAT_LIST, 1).type, _directed_chat_message_type);
	EXPECT_TRUE(lobby.errors().empty());
}

// The preferred games: the query's answer fills item 18, and a game the
// next answer leaves out is taken off it.
// The room replaces a game's row with every entry it sends for it (a host's
// change, the full update's add): the user's chosen game stays chosen.
TEST_F(lobby_dialog_test, the_chosen_game_stays_chosen_as_the_room_sends_its_entries)
{
	open_demo_tags();
	log_in();
	dialog_data *dialog = open_metaserver_client_dialog();
	ASSERT_NE(dialog, nullptr);
	const uint32_t first = 0x7F000001u, second = 0x7F000002u;
	lobby.send("packet 2 " + game_entry(301, _add_game_verb, "Dawn", 0, 0, "", first) + game_entry(302, _add_game_verb, "Dusk", 0, 0, "", second));
	ASSERT_TRUE(wait_rows(iGAME_LIST, {"Dawn (Demo Skirmish)", "Dusk (Demo Skirmish)"}));
	const auto chosen_host = [&] {
		net_game_description game;
		return get_game_list_selection(dialog, iGAME_LIST, &game) ? game.host : 0u;
	};
	const struct
	{
		const char *name;
		uint8_t verb;
		uint32_t host;
		std::vector<std::string> rows;
	} entries[] = {
		{"Dusk changed", _change_game_verb, second, {"Dawn (Demo Skirmish)", "Dusk changed (Demo Skirmish)"}},
		{"Dusk again", _add_game_verb, second, {"Dawn (Demo Skirmish)", "Dusk again (Demo Skirmish)"}},
		{"Dawn changed", _change_game_verb, first, {"Dawn changed (Demo Skirmish)", "Dusk again (Demo Skirmish)"}},
	};
	bitmap_select_list_item(dialog, iGAME_LIST, 1);
	ASSERT_EQ(chosen_host(), second);
	for (const auto &e : entries)
	{
		SCOPED_TRACE(e.name);
		lobby.send("packet 2 " + game_entry(e.host == first ? 301 : 302, e.verb, e.name, 0, 0, "", e.host));
		ASSERT_TRUE(wait_rows(iGAME_LIST, e.rows));
		EXPECT_EQ(chosen_host(), second);
	}
	// A game taken back takes the choice with it.
	lobby.send("packet 2 " + game_entry(302, _delete_game_verb, "Dusk again", 0, 0, "", second));
	ASSERT_TRUE(wait_rows(iGAME_LIST, {"Dawn changed (Demo Skirmish)"}));
	EXPECT_EQ(chosen_host(), 0u);
	EXPECT_TRUE(lobby.errors().empty());
}

TEST_F(lobby_dialog_test, the_preferred_game_list_follows_the_query)
{
	open_demo_tags();
	log_in();
	ASSERT_NE(open_metaserver_client_dialog(), nullptr);
	net_game_description listed = {};
	strlcpy(listed.name, "Duel at dawn", sizeof(listed.name));
	strlcpy(listed.map_name, "Demo Skirmish", sizeof(listed.map_name));
	listed.parameters.scoring = 5;
	listed.parameters.maximum_players = 4;
	synchronize_game_with_metaserver(_synchronize_with_metaserver_create_game_verb, &listed, 0);
	ASSERT_TRUE(pump_until([&] { return bitmap_get_listbox_row_count(dlg_metaserver_client, iGAME_LIST) == 1; }));
	const auto preferred = [] {
		return list_rows<net_game_description>(
			dlg_metaserver_client, iGAME_LIST_PREF, [](const net_game_description &game) { return std::string(game.name); });
	};
	const struct
	{
		const char *name;
		int16_t scoring;
		std::vector<std::string> rows;
	} queries[] = {
		{"duel", -1, {"Duel at dawn"}},
		{"", 5, {"Duel at dawn"}},
		{"siege", -1, {}},
		{"", 4, {}},
		{"DAWN", 5, {"Duel at dawn"}},
	};
	for (const auto &q : queries)
	{
		SCOPED_TRACE(q.name);
		game_search_query query = {};
		query.s_game_type = -1;
		query.s_game_scoring = q.scoring;
		query.veterans = query.unit_trading = query.teams = query.alliances = query.enemy_visibility = 2;
		strlcpy(query.sz_game_name, q.name, sizeof(query.sz_game_name));
		set_preferred_game_query(query);
		ASSERT_FALSE(lobby.wait_packet("out", 13, idle_metaserver_session).is_null());
		EXPECT_TRUE(pump_until([&] { return preferred() == q.rows; }));
	}
	EXPECT_TRUE(lobby.errors().empty());
}

// The address kept for the program's end opens once by the web opener's
// rules: a refused one never reaches the opener.
TEST(lobby_url, the_requested_url_is_opened_once_and_only_when_openable)
{
	char folder[] = "/tmp/vael_url_XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string opener = std::string(folder) + "/opener", marker = std::string(folder) + "/opened";
	FILE *script = fopen(opener.c_str(), "w");
	ASSERT_NE(script, nullptr);
	fprintf(script, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n", marker.c_str());
	fclose(script);
	chmod(opener.c_str(), 0755);

	EXPECT_FALSE(launch_requested_url(opener.c_str())); // none kept
	strlcpy(url_to_launch, "javascript:alert(1)", sizeof(url_to_launch));
	EXPECT_FALSE(launch_requested_url(opener.c_str()));
	EXPECT_STREQ(url_to_launch, "");
	strlcpy(url_to_launch, "https://lobby.example/update?v=2180", sizeof(url_to_launch));
	EXPECT_TRUE(launch_requested_url(opener.c_str()));
	EXPECT_FALSE(launch_requested_url(opener.c_str()));
	std::string opened;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (opened.empty() && std::chrono::steady_clock::now() < deadline)
	{
		FILE *in = fopen(marker.c_str(), "r");
		char line[256] = "";
		if (in)
		{
			if (fgets(line, sizeof(line), in)) opened = line;
			fclose(in);
		}
		if (opened.empty()) usleep(2000);
	}
	EXPECT_EQ(opened, "https://lobby.example/update?v=2180\n");
	unlink(marker.c_str());
	unlink(opener.c_str());
	rmdir(folder);
}

} // namespace
