// The menu's network game through the lobby, in the dialogs' harness against
// the fixture lobby: the protocol selection with the lobby chosen logs in
// with the "metaserver" record's login, the lobby dialog creates a game that
// the network set-up hosts and takes into the pregame. Leaving the pregame
// brings the lobby dialog back and leaving that logs out; starting the game
// ends the set-up with a game to play and its scoring begun.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "../network/dialog_script.h"
#include "../network/headless_peer.h"
#include "../network/network_test_support.h"
#include "definitions.h"
#include "lobby_network_setup.h"
#include "lobby_test_support.h"
#include "metaserver_dialog.h"
#include "metaserver_login.h"
#include "metaserver_preferences.h"
#include "net_game_descriptions.h"
#include "network_dialogs.h"
#include "network_session.h"
#include "network_setup.h"
#include "pregame_dialog.h"
#include "preferences.h"
#include "shell_hooks.h"
#include "string_lists.h"
#include "uber.h"

namespace
{

const char *const PASSWORD = "Zt-41mQe", *const HOST_PASSWORD = "Qa-7pLm2";
// The protocol selection's OK and its lobby server button.
constexpr int16_t PROTOCOL_OK = 1, PROTOCOL_SERVER_BUTTON = 50;

// The saved password, as the desktop's store would give it.
bool store_nothing(const char *, const char *, const char *) { return true; }
bool look_up(const char *, const char *user, char *password, int32_t size)
{
	if (strcmp(user, "tester") != 0) return false;
	strlcpy(password, PASSWORD, size_t(size));
	return true;
}
bool remove_nothing(const char *, const char *) { return true; }
const metaserver_credential_store test_store = {store_nothing, look_up, remove_nothing};

int parameters_dialogs = 0;
int16_t parameters_called_from = -1;
bool accept_parameters(new_game_data *, net_game_description *description, int16_t called_from)
{
	++parameters_dialogs;
	parameters_called_from = called_from;
	strlcpy(description->name, "Lobby evening", sizeof(description->name));
	return true;
}

bool lobby_dialog_running(void)
{

	return dlg_metaserver_client && get_modal_dialog() == dlg_metaserver_client;
}

bool pregame_running(void)
{
	return vael_net_globals.in_configure_game_dialog && get_modal_dialog() == vael_net_globals.configure_dialog;
}

class lobby_setup_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		// The hosted game's port: a free one (read once a run).
		hosting_port = unused_loopback_port();
		write_hosting_port(folder, hosting_port);
		ASSERT_TRUE(inifile_load());
		open_demo_tags();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(lobby.start({"--players", "--user", std::string("tester:") + PASSWORD + ":42", "--user", std::string("alice:") + HOST_PASSWORD + ":501",
			"--motd", "", "--room", "normal"}));
		point_lobby_address_at_fixture();
		uber_initialize();
		register_network_dialogs();
		register_lobby_services();
		register_lobby_with_network_ui();
		network_dialog_hooks dialogs = {};
		dialogs.netgame_parameters_dialog = accept_parameters;
		register_network_dialog_hooks(&dialogs);
		set_metaserver_credential_store(&test_store);
		parameters_dialogs = 0;
		// The record: the lobby chosen, a named login (not anonymous), its password saved.
		metaserver_parameters *record = read_metaserver_preferences();
		ASSERT_NE(record, nullptr);
		record->flags = _use_metaserver_flag | _save_password_flag;
		strlcpy(record->user, "tester", sizeof(record->user));
		ASSERT_TRUE(write_metaserver_preferences());
		release_metaserver_preferences();
	}
	void TearDown() override
	{
		harness.feed = nullptr;
		logout_of_metaserver();
		setdown_network_game_from_old_netgame_session(true, true);
		restore_lobby_address();
		register_metaserver_game_setup_hooks(nullptr);
		register_network_setup_lobby_hooks(nullptr);
		register_network_dialog_hooks(nullptr);
		register_pregame_lobby_procs(nullptr);
		set_metaserver_credential_store(nullptr);
		network_flags = {};
		EndUber();
		inifile_free();
		dialog_test::TearDown();
	}

	// 'inms' 11 names the lobby: here the fixture's address.
	void point_lobby_address_at_fixture(void)
	{
		address = lobby.address();
		const int16_t list = string_list_tag_to_string_index(INTERNAL_METASERVER_PROGRESS_STRINGS);
		ASSERT_GE(list, 0);
		auto *side = static_cast<string_list_definition_side *>(get_definition_side_record(get_definition_kind(_definition_kind_string_list), list));
		ASSERT_TRUE(side && side->string_count > _metaserver_address_string);
		entry = &side->index_table[_metaserver_address_string];
		kept = *entry;
		*entry = address.data();
	}
	void restore_lobby_address(void)
	{
		if (entry) *entry = kept;
		entry = nullptr;
	}

	int16_t run_setup(scripted_user &user)
	{
		harness.script.clear();
		harness.next_action = 0;
		harness.feed = [&user](action_data *action) { return user.next(action); };
		service_provider_data service = {0, 0};
		const int16_t result = setup_network_game_from_menu(&service, &game);
		harness.feed = nullptr;
		return result;
	}

	// The protocol selection shows the record's login: Log In.
	void log_in_from_the_protocol_selection(scripted_user &user)
	{
		user.steps.push_back({[] { return get_modal_dialog() && find_control(get_modal_dialog(), PROTOCOL_SERVER_BUTTON); }, [](std::vector<action_data> &r) {
			click(r, PROTOCOL_OK);
		}});
	}
	// In the lobby dialog: a new game (command-N) through the parameters dialog.
	void create_from_the_lobby(scripted_user &user)
	{
		user.steps.push_back({[] { return lobby_dialog_running(); }, [](std::vector<action_data> &r) {
			r.push_back(key_action(_key_n, 'n', {_command_down_bit}));
			r.insert(r.end(), 8, make_action(-1000, -1000));
		}});
	}
	// Back in the lobby dialog: Escape leaves the lobby, once `heard` holds.
	// Leaving resets the lobby connection at once, which throws away what the
	// lobby has not read yet: a user who leaves a few milliseconds after the
	// pregame would take the game's removal away with it.
	void leave_the_lobby(scripted_user &user, std::function<bool()> heard = [] { return true; })
	{
		user.steps.push_back({[heard] { return lobby_dialog_running() && heard(); }, [](std::vector<action_data> &r) {
			r.push_back(key_action(_key_escape));
			r.insert(r.end(), 8, make_action(-1000, -1000));
		}});
	}
	// The lobby heard the room's listing taken back and the player listening again.
	bool lobby_heard_the_game_taken_back(void)
	{
		return !received(105).empty() && !listening_modes().empty();
	}
	std::vector<nlohmann::json> listening_modes(void)
	{
		return lobby.all([](const nlohmann::json &r) {
			return r.value("dir", "") == "in" && r.value("type", -1) == 107 && r["fields"].value("mode", -1) == 0;
		});
	}
	std::vector<nlohmann::json> received(int type)
	{
		return lobby.all([&](const nlohmann::json &r) { return r.value("dir", "") == "in" && r.value("type", -1) == type; });
	}

	fake_lobby lobby;
	uint16_t hosting_port = 0;
	std::string address;
	char **entry = nullptr;
	char *kept = nullptr;
	new_game_data game = {};
};

TEST_F(lobby_setup_test, a_game_created_in_the_lobby_reaches_the_pregame_and_leaving_comes_back_to_the_lobby)
{
	scripted_user user;
	log_in_from_the_protocol_selection(user);
	create_from_the_lobby(user);
	bool pregame_seen = false;
	user.steps.push_back({[] { return pregame_running() && vael_net_globals.player_count == 1; }, [&](std::vector<action_data> &r) {
		pregame_seen = true;
		EXPECT_TRUE(net_i_am_the_server(vael_net_globals.game));
		EXPECT_STREQ(vael_net_globals.current_game_description.name, "Lobby evening");
		// The lobby's ids: a created game has none yet; the player is the room's.
		EXPECT_EQ(vael_net_globals.metaserver_game_id, -1);
		EXPECT_EQ(vael_net_globals.players[0].metaserver_player_id, 42u);
		click(r, iPREGAME_LEAVE_GAME);
	}});
	// The failed set-up brings the lobby dialog back.
	leave_the_lobby(user, [this] { return lobby_heard_the_game_taken_back(); });
	EXPECT_EQ(run_setup(user), _network_setup_back_to_menu);
	EXPECT_TRUE(user.steps.empty());
	EXPECT_TRUE(pregame_seen);
	EXPECT_EQ(parameters_dialogs, 1);
	EXPECT_EQ(parameters_called_from, _called_from_metaserver);
	EXPECT_EQ(vael_net_globals.game, nullptr);
	EXPECT_FALSE(metaserver_connected_now());
	// Logged in as the record's user with the stored password, listed the
	// game at the hosting port (104, again as its players changed) and took
	// it back (105).
	EXPECT_EQ(lobby.all([](const nlohmann::json &r) { return r.value("event", "") == "password" && r.value("good", false); }).size(), 1u);
	const std::vector<nlohmann::json> listed = received(104);
	ASSERT_FALSE(listed.empty());
	EXPECT_EQ(listed.front()["fields"].value("port", 0), hosting_port);
	EXPECT_EQ(received(105).size(), 1u);
	EXPECT_EQ(listening_modes().size(), 1u);
	EXPECT_TRUE(lobby.errors().empty());
	// The protocol selection's choice is the record's now.
	metaserver_parameters *record = read_metaserver_preferences();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->flags & _use_metaserver_flag, _use_metaserver_flag);
	release_metaserver_preferences();
	EXPECT_EQ(log_text().find(PASSWORD), std::string::npos);
}

TEST_F(lobby_setup_test, a_game_started_from_the_lobby_ends_the_set_up_with_its_scoring_begun)
{
	scripted_user user;
	log_in_from_the_protocol_selection(user);
	create_from_the_lobby(user);
	user.steps.push_back({[] { return pregame_running() && bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_START_GAME); },
		[](std::vector<action_data> &r) { click(r, iPREGAME_START_GAME); }});
	EXPECT_EQ(run_setup(user), _network_setup_start_game);
	EXPECT_TRUE(user.steps.empty());
	EXPECT_EQ(game.player_count, 1);
	EXPECT_EQ(game.players[0].metaserver_player_id, 42u);
	EXPECT_TRUE(metaserver_connected_now());
	// Scoring began: the players' ids (111) and, from the host, the game's
	// creation and its time (113, 114).
	ASSERT_FALSE(lobby.wait_packet("in", 111, idle_metaserver_session).is_null());
	EXPECT_EQ(received(113).size(), 1u);
	EXPECT_TRUE(lobby.errors().empty());
}

// Another machine (vael-headless) lists its game in the room and waits for
// a third player: the game is joined from the lobby dialog's list, its
// pregame shows both players and the lobby's id of the game; leaving it
// comes back to the lobby.
TEST_F(lobby_setup_test, a_game_joined_from_the_lobby_list_reaches_the_hosts_pregame)
{
	const std::filesystem::path host_folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "lobby" / "lobby_setup" / "joined_host";
	std::filesystem::remove_all(host_folder);
	write_hosting_port(host_folder, unused_loopback_port());
	std::ofstream(host_folder / "password") << HOST_PASSWORD << "\n";
	auto host = std::make_unique<headless_peer>(host_folder, std::vector<std::string>{"--ticks", "30", "--lobby", lobby.address(), "--user", "alice",
		"--password-file", (host_folder / "password").string(), "--host", "3"});
	const nlohmann::json listed = lobby.wait_packet("in", 104, nullptr, 60.0);
	ASSERT_FALSE(listed.is_null());

	scripted_user user;
	log_in_from_the_protocol_selection(user);
	user.steps.push_back({[] { return lobby_dialog_running() && bitmap_get_listbox_row_count(dlg_metaserver_client, iGAME_LIST) == 1; },
		[](std::vector<action_data> &) { bitmap_select_list_item(dlg_metaserver_client, iGAME_LIST, 0); }});
	user.steps.push_back({[] { return lobby_dialog_running() && bitmap_get_item_enabled(dlg_metaserver_client, iJOIN_GAME); }, [](std::vector<action_data> &r) {
		r.push_back(key_action(_key_j, 'j', {_command_down_bit}));
		r.insert(r.end(), 8, make_action(-1000, -1000));
	}});
	int32_t joined_game_id = -2;
	user.steps.push_back({[] { return pregame_running() && vael_net_globals.player_count == 2; }, [&](std::vector<action_data> &r) {
		EXPECT_FALSE(net_i_am_the_server(vael_net_globals.game));
		joined_game_id = vael_net_globals.metaserver_game_id;
		click(r, iPREGAME_LEAVE_GAME);
	}});
	leave_the_lobby(user);
	EXPECT_EQ(run_setup(user), _network_setup_back_to_menu);
	EXPECT_TRUE(user.steps.empty());
	// The fixture numbers its games from 100.
	EXPECT_EQ(joined_game_id, 100);
	EXPECT_EQ(parameters_dialogs, 0);
	EXPECT_TRUE(lobby.errors().empty());
}

} // namespace
