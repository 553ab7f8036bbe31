// The login against the fixture lobby: every refusal and drop ends in its
// state, outcome and text, and a successful one keeps the session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "lobby_test_support.h"
#include "dialog_services.h"
#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "network_clock.h"
#include "network_session.h"
#include "preferences.h"
#include "protocol_settings.h"
#include "services_metaserver.h"
#include "uber.h"

namespace
{

const char *const PASSWORD = "Lq-83vNs";

struct stepping_clock_for_login
{
	static inline uint32_t now = 0;
	static uint32_t read(void) { return now; }
	static void install(void) { set_network_clock(read); }
};

struct shown_error
{
	std::string text, button;
};
std::vector<shown_error> errors_shown;
int passes = 0;
int cancel_after = -1;
fake_lobby *current_lobby = nullptr;
std::string cancel_on_record;

bool count_pass(const char *)
{
	++passes;
	if (current_lobby && !cancel_on_record.empty())
	{
		current_lobby->take_lines();
		for (const nlohmann::json &record : current_lobby->records)
			if (record.dump().find(cancel_on_record) != std::string::npos) return true;
	}
	return cancel_after >= 0 && passes > cancel_after;
}
void record_error(const char *text, const char *button) { errors_shown.push_back({text, button}); }
const metaserver_progress_procs progress = {count_pass, record_error};

class lobby_login_test : public logged_test
{
protected:
	new_player_data player = {};
	net_game_description description = {};

	void SetUp() override
	{
		logged_test::SetUp();
		uber_initialize();
		register_lobby_services();
		errors_shown.clear();
		passes = 0;
		cancel_after = -1;
		cancel_on_record.clear();
		current_lobby = nullptr;
		strlcpy(player.appearance.name, "Tester", sizeof(player.appearance.name));
		strlcpy(player.appearance.team_name, "Team", sizeof(player.appearance.team_name));
	}
	void TearDown() override
	{
		register_lobby_dialog_hooks(nullptr);
		network_flags.do_not_report_scoring = false;
		logout_of_metaserver();
		set_network_clock(nullptr);
		EndUber();
		logged_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }

	int16_t log_in(fake_lobby &lobby, int32_t user_id = 5, bool anonymous = false)
	{
		metaserver_login_settings settings = {};
		strlcpy(settings.host, lobby.address().c_str(), sizeof(settings.host));
		settings.user_id = user_id;
		settings.login_anonymous = anonymous;
		current_lobby = &lobby;
		return login_to_metaserver(&description, &player, "tester", PASSWORD, settings, &progress);
	}
};

TEST_F(lobby_login_test, refusals_end_in_their_state_outcome_and_text)
{
	struct row
	{
		int code;
		int16_t outcome;
		const char *text;
	};
	const row rows[] = {
		{1, _metaserver_game_entered_failure, "The lobby does not allow games of this kind."},
		{2, _metaserver_game_entered_failure, "This version of the game cannot use the lobby."},
		{3, _metaserver_bad_login, "The lobby refused the user name or password."},
		{6, _metaserver_retry, "This user is already logged in."},
		{12, _metaserver_retry, "This user is already logged in."},
		{14, _metaserver_game_entered_failure, "Lobby message 162"},
		{15, _metaserver_game_entered_failure, "Lobby message 163"},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.code);
		errors_shown.clear();
		fake_lobby lobby;
		ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--refuse", std::to_string(r.code)}));
		EXPECT_EQ(log_in(lobby), r.outcome);
		ASSERT_EQ(errors_shown.size(), 1u);
		EXPECT_EQ(errors_shown[0].text, r.text);
		EXPECT_EQ(metaserver_global_context.state, _metaserver_uninitialized);
		EXPECT_FALSE(metaserver_session_active());
		EXPECT_EQ(maximum_metaserver_room_index(), 0);
	}
	// An unknown code is only logged; the user then cancels: no text.
	errors_shown.clear();
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--refuse", "0"}));
	cancel_on_record = "server_message";
	EXPECT_EQ(log_in(lobby), _metaserver_game_entered_failure);
	EXPECT_TRUE(errors_shown.empty());
	EXPECT_TRUE(log_has("Unknown Msg: **refused**;g"));
	EXPECT_EQ(log_text().find(PASSWORD), std::string::npos);
}

TEST_F(lobby_login_test, a_drop_during_the_login_and_rooms_that_all_refuse)
{
	{
		// The service drops us once it has our login.
		fake_lobby lobby;
		ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--drop-on", "100"}));
		EXPECT_EQ(log_in(lobby), _metaserver_game_entered_failure);
		ASSERT_EQ(errors_shown.size(), 1u);
		EXPECT_EQ(errors_shown[0].text, "Connection closed by server");
		EXPECT_EQ(errors_shown[0].button, "OK");
	}
	errors_shown.clear();
	{
		fake_lobby lobby;
		ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--room", "full", "--room", "drop"}));
		EXPECT_EQ(log_in(lobby), _metaserver_game_entered_failure);
		ASSERT_EQ(errors_shown.size(), 1u);
		EXPECT_EQ(errors_shown[0].text, "The lobby has no rooms available.");
	}
}

TEST_F(lobby_login_test, a_client_update_during_the_login_ends_it_quietly)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--update-info"}));
	EXPECT_EQ(log_in(lobby), _metaserver_game_entered_failure);
	EXPECT_TRUE(errors_shown.empty());
	EXPECT_EQ(metaserver_global_context.state, _metaserver_uninitialized);
	EXPECT_TRUE(metaserver_client_update_seen);
}

TEST_F(lobby_login_test, cancelling_the_progress_ends_the_login_without_a_text)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--room", "silent"}));
	cancel_after = 0;
	EXPECT_EQ(log_in(lobby), _metaserver_game_entered_failure);
	EXPECT_TRUE(errors_shown.empty());
	EXPECT_FALSE(metaserver_connected());
}

TEST_F(lobby_login_test, a_login_enters_the_desired_room_and_keeps_the_session)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--room", "full", "--room", "normal"}));
	EXPECT_EQ(log_in(lobby, -1), _metaserver_game_entered_successfully);
	EXPECT_TRUE(errors_shown.empty());
	EXPECT_TRUE(metaserver_connected());
	EXPECT_EQ(metaserver_global_context.desired_room, 1);
	const nlohmann::json login = lobby.all([](const nlohmann::json &r) { return r.value("type", -1) == 100; }).at(0);
	EXPECT_EQ(login["fields"]["user_id"], 0); // a stored -1 goes as 0
	EXPECT_EQ(login["fields"]["build_date"], "Feb  2 2012");
	EXPECT_EQ(login["fields"]["build_time"], "22:49:51");
	// The player data block names the player.
	const nlohmann::json data = lobby.wait_packet("in", 103, idle_metaserver_session);
	ASSERT_FALSE(data.is_null());
	EXPECT_NE(data["fields"]["data"].get<std::string>().find("546573746572"), std::string::npos); // "Tester"

	// The room's own data and login confirmation reach the context.
	ASSERT_TRUE(pump_until([&] { return metaserver_global_context.local_player_id == 42 && player.metaserver_player_id == 42; }));

	// In a game: keepalives only in state 2.
	stepping_clock_for_login::install();
	metaserver_globals.ticks_at_last_send = 0;
	stepping_clock_for_login::now = 180001;
	idle_metaserver_while_in_game();
	// The fixture answers it and the client answers that: two in all.
	ASSERT_TRUE(pump_until([&] { return lobby.count_in(202) == 2; }));
	metaserver_global_context.state = _metaserver_room_died;
	metaserver_globals.ticks_at_last_send = 0;
	idle_metaserver_while_in_game();
	metaserver_global_context.state = _metaserver_connected;
	set_network_clock(nullptr);
	request_full_update_from_metaserver(); // a marker: nothing went out before it
	ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
	EXPECT_EQ(lobby.count_in(202), 2);

	// The service asks for the versions; the client answers with 115.
	lobby.send("packet 12 ");
	const nlohmann::json versions = lobby.wait_packet("in", 115, idle_metaserver_session);
	ASSERT_FALSE(versions.is_null());
	EXPECT_EQ(versions["fields"]["platform"], 300);
	EXPECT_EQ(versions["fields"]["version"], 2180);
	EXPECT_EQ(versions["fields"]["build"], 402);

	// Message 8 in a room changes nothing; the room's death makes state 11.
	metaserver_handler_proc(_connection_closed_by_metaserver, nullptr, 0, nullptr);
	EXPECT_EQ(metaserver_global_context.state, _metaserver_connected);
	lobby.send("drop");
	ASSERT_TRUE(pump_until([&] { return metaserver_global_context.state == _metaserver_room_died; }));
	EXPECT_FALSE(metaserver_connected());
}

TEST_F(lobby_login_test, an_anonymous_login_sends_minus_one)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
	EXPECT_EQ(log_in(lobby, 77, true), _metaserver_game_entered_successfully);
	EXPECT_EQ(lobby.all([](const nlohmann::json &r) { return r.value("type", -1) == 100; }).at(0)["fields"]["user_id"], -1);
}

} // namespace

namespace
{

TEST_F(lobby_login_test, the_lobby_fills_every_slot_below_it)
{
	const network_session_hooks *hooks = get_network_session_hooks();
	EXPECT_EQ(hooks->current_metaserver_room_is_ranked, &current_metaserver_room_is_ranked);
	EXPECT_EQ(hooks->lobby_player_in_room, &lobby_player_heard_in_room);
	EXPECT_EQ(hooks->synchronize_game_with_metaserver, &synchronize_hosted_game_with_metaserver);
	// The world and the dialogs follow the lobby state.
	metaserver_global_context.state = _metaserver_connected;
	initialize_metaserver_room_list();
	add_or_change_metaserver_room(3, 0, 0, 0x7f000001u, 1, 0);
	EXPECT_TRUE(metaserver_connected());
	EXPECT_EQ(dialog_metaserver_room_count(), 1);
	metaserver_global_context.state = _metaserver_uninitialized;
	EXPECT_FALSE(metaserver_connected());
	EXPECT_EQ(dialog_metaserver_room_count(), 0);
}

} // namespace

namespace
{

struct listed_game
{
	int16_t list;
	uint8_t verb;
	std::string name;
	int32_t game_id;
	uint16_t port;
};
std::vector<listed_game> listed;
bool dialog_is_open(void) { return true; }
void game_entry(int16_t list, uint8_t verb, const net_game_description *description)
{
	listed.push_back({list, verb, description->name, description->game_id, description->port});
}

TEST_F(lobby_login_test, a_hosted_game_is_listed_changed_scored_and_removed)
{
	listed.clear();
	lobby_dialog_hooks hooks = {};
	hooks.dialog_open = dialog_is_open;
	hooks.game_list_entry = game_entry;
	register_lobby_dialog_hooks(&hooks);
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
	ASSERT_EQ(log_in(lobby), _metaserver_game_entered_successfully);

	strlcpy(description.name, "Skirmish", sizeof(description.name));
	strlcpy(description.map_name, "Demo", sizeof(description.map_name));
	description.player_count = 1;
	synchronize_game_with_metaserver(_synchronize_with_metaserver_create_game_verb, &description, 0);
	ASSERT_TRUE(pump_until([&] { return !listed.empty(); }));
	EXPECT_EQ(listed[0].verb, _add_game_verb);
	EXPECT_EQ(listed[0].name, "Skirmish");
	EXPECT_EQ(listed[0].port, uint16_t(poweruser_net_hosting.port_number));
	const nlohmann::json created = lobby.all([](const nlohmann::json &r) { return r.value("type", -1) == 104; }).at(0);
	EXPECT_EQ(created["fields"]["port"], poweruser_net_hosting.port_number);

	description.player_count = 2;
	synchronize_hosted_game_with_metaserver(&description, 0);
	ASSERT_TRUE(pump_until([&] { return listed.size() == 2; }));
	EXPECT_EQ(listed[1].verb, _change_game_verb);
	EXPECT_EQ(listed[1].game_id, listed[0].game_id);

	const uint32_t players[] = {42, 43};
	start_metaserver_netgame_for_scoring(listed[0].game_id, players, 2, 60);
	const nlohmann::json player_list = lobby.wait_packet("in", 111, idle_metaserver_session);
	EXPECT_EQ(player_list["fields"]["players"], nlohmann::json({42, 43}));
	EXPECT_EQ(lobby.wait_packet("in", 114, idle_metaserver_session)["fields"]["seconds"], 60);
	EXPECT_EQ(lobby.count_in(113), 1);
	// The end reports the standings, complete or not, unless scoring was suppressed.
	metaserver_handle_network_endgame(listed[0].game_id, false);
	EXPECT_EQ(lobby.wait_packet("in", 112, idle_metaserver_session)["fields"]["game_id"], listed[0].game_id);
	network_flags.do_not_report_scoring = true;
	metaserver_handle_network_endgame(listed[0].game_id, true);
	network_flags.do_not_report_scoring = false;

	synchronize_game_with_metaserver(_synchronize_with_metaserver_delete_game_verb, &description, 0);
	ASSERT_TRUE(pump_until([&] { return listed.size() == 3; }));
	EXPECT_EQ(listed[2].verb, _delete_game_verb);
	// Without a listed game the scoring of a start stays out; the player list still goes.
	start_metaserver_netgame_for_scoring(listed[0].game_id, players, 1, -1);
	ASSERT_FALSE(lobby.wait_packet("in", 111, idle_metaserver_session).is_null());
	EXPECT_EQ(lobby.count_in(113), 1);
	EXPECT_EQ(lobby.count_in(114), 1);
	EXPECT_EQ(lobby.count_in(112), 1);
	EXPECT_TRUE(lobby.errors().empty());
}

} // namespace
