// Executing the tick's commands: the ownership rule, the pregame, dropped
// players with heirs and captaincy, chat and sketch routing by team, sync
// checks, alliances, unit trading, formation definitions, and the checks
// made on commands that arrive from peers and films.
#include "command_test_support.h"
#include "preferences.h"

#include "services_shell.h"
#include "services_sound.h"

namespace {

// One append_chat call as it was recorded. Comparing all three members at once lets a test check
// sender, text and privacy together, and the order of several lines through the vector.
struct chat_line
{
	int16_t player;
	std::string text;
	bool private_message;
	bool operator==(const chat_line &other) const { return player == other.player && text == other.text && private_message == other.private_message; }
};

// The callbacks registered in SetUpTestSuite capture nothing, so they write to these
// namespace-wide recorders. SetUp empties them before each test; a test that loops over cases has
// to clear the ones it checks between the cases as well.
std::vector<chat_line> chats;
std::vector<int16_t> sounds;
std::vector<int16_t> eliminated_teams;
std::vector<std::vector<int16_t>> adjustments; // team, then the counts
std::vector<int16_t> sketch_counts;
std::vector<int16_t> overhead_map_pushes;
int trading_dialogs = 0;

[[maybe_unused]] std::ostream &operator<<(std::ostream &stream, const chat_line &line)
{
	return stream << "#" << line.player << (line.private_message ? " (team) " : " ") << line.text;
}

// Runs commands through the queues and the execution code on a small map, with the shell, sound
// and team callbacks replaced by recorders. A test usually queues an order through a handle_ or
// queue_ function, lets run_as deliver and execute it as a chosen player's, and then reads the
// units, the teams, the log or the recorders.
class command_execution_test : public command_map_test
{
protected:
	static void SetUpTestSuite()
	{
		command_map_test::SetUpTestSuite();
		// Value initialisation leaves every service that is not assigned below null, so a new test
		// whose command reaches another service has to supply a callback for it first.
		shell_services shell = {};
		shell.append_chat = [](int16_t player, const char *text, bool private_message) { chats.push_back({player, text, private_message}); };
		shell.submit_sketch_points_to_overhead_map = [](int16_t, int16_t count, const uint8_t *) { sketch_counts.push_back(count); };
		shell.push_overhead_map_button = [](int16_t state) { overhead_map_pushes.push_back(state); };
		shell.open_unit_trading_dialog = [] { ++trading_dialogs; };
		register_shell_services(&shell);
		sound_services sound = {};
		sound.queue_game_sound = [](int16_t index) { sounds.push_back(index); };
		register_sound_services(&sound);
		command_execution_procedures procedures = {};
		procedures.eliminate_team = [](int16_t team) { eliminated_teams.push_back(team); };
		procedures.adjust_unit_placement = [](int16_t team, int16_t count, const int16_t *counts) {
			std::vector<int16_t> call = {team};
			call.insert(call.end(), counts, counts + count);
			adjustments.push_back(call);
		};
		register_command_execution_procedures(&procedures);
	}

	void SetUp() override
	{
		command_map_test::SetUp();
		// A fatal failure in the base SetUp returns from that function only, so it has to be asked
		// for here before the test's own preparation goes on.
		if (HasFatalFailure()) return;
		chats.clear();
		sounds.clear();
		eliminated_teams.clear();
		adjustments.clear();
		sketch_counts.clear();
		overhead_map_pushes.clear();
		trading_dialogs = 0;
	}

	// Gives the unit to a player of a team, as the record holds it.
	static void own(int16_t monster_index, int8_t player, int8_t team)
	{
		unit(monster_index)->owner_player_index = player;
		unit(monster_index)->owner_team_index = team;
	}

	// Executes what the order functions queued, as `player`'s commands of the next tick.
	void run_as(int8_t player)
	{
		// The command is stamped with the current tick and executed in that same tick, so it is
		// neither early nor late. The time advances afterwards, which makes repeated calls in one
		// test run at successive ticks.
		deliver_outgoing(player, game->game_time);
		execute_monster_commands(game->game_time);
		game->game_time += 1;
	}

	// A movement command of the units, as it was queued.
	static command_buffer movement_of(const std::vector<int16_t> &units)
	{
		command_buffer buffer = {};
		const command_movement_data move = {};
		EXPECT_TRUE(handle_movement_command(-1, &move, int16_t(units.size()), units.data(), 0, nullptr));
		// The order function only queues, so the command is taken out again and copied by its own
		// size. That leaves nothing behind for a later run_as and gives the caller a command it
		// can decode as often as it likes.
		const command_header *command = dequeue_outgoing_command();
		EXPECT_NE(command, nullptr);
		if (command) memcpy(buffer.bytes, command, size_t(command->size));
		return buffer;
	}

	// The units the command lists after the ownership rule, given by `player`.
	static std::vector<int16_t> decoded_units(command_buffer buffer, int8_t player, int16_t identifier)
	{
		// The buffer was passed by value, so the player written here does not reach the caller's
		// command, and one command can serve every case.
		buffer.header.player_index = player;
		command_codec_state state;
		command_decode_new(&state, &buffer.header, _command_movement);
		// The movement record stands before the unit list in the payload. It has to be decoded
		// first, even though its contents are not used, because each step reads from where the
		// last one stopped.
		EXPECT_NE(command_decode_data(&state, sizeof(command_movement_data), command_movement_data_byte_swapping_data), nullptr);
		int16_t count = -1;
		const int16_t *indexes = command_decode_monster_list(&buffer.header, &state, identifier, &count, true);
		return std::vector<int16_t>(indexes, indexes + count);
	}
};

// Decodes one nine-unit movement command as different players and compares three results for each
// unit: whether it is listed, whether it is marked as having received a user command, and which
// identifier it holds. The first two are separate: for the captain, the berserk and confused units
// 3 and 4 are marked but not listed, while units 5 and 6 are neither.
TEST_F(command_execution_test, ownership_decides_which_units_obey)
{
	// 0 own, 1 a teammate's, 2 an enemy's, 3 berserk, 4 confused, 5 ignores
	// orders, 6 paralysed, 7 has left the mesh, 8 dead.
	start_map({{0, 4, 4, 0}, {0, 5, 4, 0}, {1, 6, 4, 1}, {0, 7, 4, 0}, {0, 8, 4, 0}, {0, 9, 4, 0}, {0, 10, 4, 0}, {0, 11, 4, 0}, {0, 12, 4, 0}});
	own(0, 0, 0);
	own(1, 2, 0);
	own(2, 1, 1);
	for (int16_t index = 3; index <= 8; ++index) own(index, 0, 0);
	unit(3)->extra_flags |= _monster_is_berserk_extra_flag;
	unit(4)->extra_flags |= _monster_is_confused_extra_flag;
	unit(5)->flags |= _monster_ignores_user_commands_flag;
	unit(6)->action = _monster_action_paralyzed;
	unit(7)->flags |= _monster_has_left_the_mesh_flag;
	// The command is built while unit 8 still exists, so it carries an identifier that no longer
	// leads to a unit when the cases decode it. Unit 8 must therefore be missing from every
	// expected list.
	const command_buffer all = movement_of({0, 1, 2, 3, 4, 5, 6, 7, 8});
	delete_monster(8, false); // its identifier names nobody now

	struct case_data
	{
		const char *what;
		int8_t player;
		int16_t identifier, version;
		std::vector<int16_t> listed, received;
	} cases[] = {
		{"the captain commands the whole team", 0, -1, 1800, {0, 1}, {0, 1, 3, 4}},
		{"a teammate commands only its own", 2, -1, 1800, {1}, {1}},
		{"the enemy commands only its own", 1, -1, 1800, {2}, {2}},
		{"units off the mesh obey up to 1700", 0, -1, 1700, {0, 1, 7}, {0, 1, 3, 4, 7}},
		{"a command of no player commands nobody", -1, -1, 1800, {}, {}},
		{"a map action commands all but the berserk and confused", -1, 9, 1800, {0, 1, 2, 5, 6, 7}, {}},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		game_play_version = c.version;
		for (int16_t index = 0; index < 8; ++index)
		{
			// The value -5 differs from both identifiers used in the cases, -1 and 9, so a match
			// below proves that decoding rewrote the field. The received flag is cleared for the
			// same reason, as an earlier case may have set it.
			unit(index)->internal_command_identifier = -5;
			unit(index)->flags &= ~uint32_t(_monster_has_received_user_command_flag);
		}
		EXPECT_EQ(decoded_units(all, c.player, c.identifier), c.listed);
		for (int16_t index = 0; index < 8; ++index)
		{
			SCOPED_TRACE(index);
			const bool received = std::find(c.received.begin(), c.received.end(), index) != c.received.end();
			EXPECT_EQ((unit(index)->flags & _monster_has_received_user_command_flag) != 0, received);
			// Every listed unit, refused or not, forgets its earlier order's identifier.
			EXPECT_EQ(unit(index)->internal_command_identifier, c.identifier);
		}
	}
	// None of the cases joins a real player with an identifier other than -1, so the assertion
	// text must not have been logged yet. Player 0 with identifier 9 is such a pair, and decoding
	// it has to log the text.
	EXPECT_EQ(log_text().find("header->player_index==NONE"), std::string::npos);
	decoded_units(all, 0, 9);
	EXPECT_NE(log_text().find("header->player_index==NONE"), std::string::npos);
}

// Executes each order in the pregame and in the countdown and reads the outcome from unit 0's
// identifier: -5 remains when the command was skipped, -1 is written when it ran. The six orders
// that move or fight are skipped in the pregame only; rename, detach and the inventory orders run
// in both states.
TEST_F(command_execution_test, the_pregame_ignores_orders_that_move_or_fight)
{
	start_map({{0, 4, 4, 0}, {0, 5, 4, 0}});
	own(0, 0, 0);
	own(1, 0, 0);
	const int16_t units[] = {0}, targets[] = {1};
	struct case_data
	{
		const char *verb;
		// Every verb has its own record type and argument list, so a lambda without captures
		// brings each order function to this one signature. The targets are used by the target
		// order alone.
		bool (*order)(const int16_t *units, const int16_t *targets);
		bool ignored;
	} cases[] = {
		{"general", [](const int16_t *u, const int16_t *) { const command_general_data d = {}; return handle_general_command(-1, &d, 1, u); }, true},
		{"movement", [](const int16_t *u, const int16_t *) { const command_movement_data d = {}; return handle_movement_command(-1, &d, 1, u, 0, nullptr); }, true},
		{"target", [](const int16_t *u, const int16_t *t) { const command_target_data d = {}; return handle_target_command(-1, &d, 1, u, 1, t); }, true},
		{"attack location", [](const int16_t *u, const int16_t *) { const command_attack_location_data d = {}; return handle_attack_location_command(-1, &d, 1, u); }, true},
		{"pick up", [](const int16_t *u, const int16_t *) { const command_pick_up_data d = {}; return handle_pick_up_command(-1, &d, 1, u); }, true},
		{"rotation", [](const int16_t *u, const int16_t *) { const command_rotation_data d = {}; return handle_rotation_command(-1, &d, 1, u); }, true},
		{"rename", [](const int16_t *u, const int16_t *) { const command_rename_data d = {}; return handle_rename_command(-1, &d, 1, u, "x"); }, false},
		{"detach", [](const int16_t *u, const int16_t *) { const command_detach_data d = {0, 0}; return handle_detach_command(-1, &d, 1, u); }, false},
		{"inventory", [](const int16_t *u, const int16_t *) { const command_inventory_data d = {}; return handle_inventory_command(-1, &d, 1, u); }, false},
		{"inventory drop", [](const int16_t *u, const int16_t *) { const command_inventory_data d = {}; return handle_inventory_drop_command(-1, &d, 1, u); }, false},
		{"inventory prev", [](const int16_t *u, const int16_t *) { const command_inventory_data d = {}; return handle_inventory_prev_command(-1, &d, 1, u); }, false},
		{"inventory next", [](const int16_t *u, const int16_t *) { const command_inventory_data d = {}; return handle_inventory_next_command(-1, &d, 1, u); }, false},
	};
	for (int16_t time_state : {_game_time_pregame, _game_time_countdown})
	{
		game->time_state = time_state;
		for (const case_data &c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.verb << " in time state " << time_state);
			unit(0)->internal_command_identifier = -5;
			// Queueing has to succeed in the pregame too: the skipping under test takes place when
			// the command is executed, not when it is given.
			ASSERT_TRUE(c.order(units, targets));
			run_as(0);
			const bool skipped = time_state == _game_time_pregame && c.ignored;
			EXPECT_EQ(unit(0)->internal_command_identifier, skipped ? -5 : -1);
		}
	}
}

// Drops one player and follows the captaincy, the player count and the units of the team. Players
// 0 and 2 are on team 0, player 1 is alone on team 1. Dropping 0 makes 2 the captain and leaves
// one player; dropping 1 finds no heir, so the team is reported as eliminated while its captain
// and count both stay 1.
TEST_F(command_execution_test, a_dropped_player_leaves_units_and_captaincy_to_an_heir)
{
	struct case_data
	{
		const char *what;
		int8_t dropped;
		int16_t local_player, version;
		int16_t heir; // -1: the team is eliminated
		int16_t team, captain_after, players_after;
		bool local_becomes_captain;
	} cases[] = {
		{"a captain hands over to the lowest teammate", 0, 1, 1800, 2, 0, 2, 1, false},
		{"a teammate hands over to the captain", 2, 1, 1800, 0, 0, 0, 1, false},
		{"a captain alone eliminates the team", 1, 0, 1800, -1, 1, 1, 1, false},
		{"the local heir becomes captain", 0, 2, 1800, 2, 0, 2, 1, true},
		{"before 1601 the local heir is not told", 0, 2, 1600, 2, 0, 2, 1, false},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The map is built anew for each case, because a drop changes player, team and unit
		// records which the next case expects in their first state.
		start_map({{0, 4, 4, 0}, {0, 5, 4, 2}, {1, 6, 4, 1}});
		const int8_t owners[] = {0, 2, 1};
		for (int16_t index = 0; index < 3; ++index) ASSERT_EQ(unit(index)->owner_player_index, owners[index]);
		game_play_version = c.version;
		local_player_index = c.local_player;
		local_player_is_team_captain = false;
		eliminated_teams.clear();
		// Read before the drop, since the elimination case expects the count to be the same
		// afterwards, whereas a handover lowers it from 2 to 1.
		const int16_t players_before = get_team_data(c.team)->number_of_players;
		ASSERT_EQ(players_before, c.team == 0 ? 2 : 1);

		command_buffer buffer;
		build_drop_player_command(&buffer, c.dropped);
		// This command goes straight into the incoming queue and not through run_as, so its time
		// has to be set here. With the current tick it is due at once and does not count as late.
		buffer.header.time = game->game_time;
		ASSERT_TRUE(queue_incoming_command(&buffer.header));
		execute_monster_commands(game->game_time);

		const player_data *player = get_player_data(c.dropped);
		EXPECT_TRUE(player->flags & _player_has_been_dropped_flag);
		EXPECT_EQ(player->team_index, NONE);
		const team_data *team = get_team_data(c.team);
		EXPECT_EQ(team->captain_player_index, c.captain_after);
		EXPECT_EQ(local_player_is_team_captain, c.local_becomes_captain);
		if (c.heir == NONE)
		{
			EXPECT_EQ(eliminated_teams, std::vector<int16_t>{c.team});
			EXPECT_EQ(team->number_of_players, players_before);
		}
		else
		{
			EXPECT_TRUE(eliminated_teams.empty());
			EXPECT_EQ(team->number_of_players, c.players_after);
			for (int16_t index = 0; index < 3; ++index)
			{
				SCOPED_TRACE(index);
				EXPECT_NE(unit(index)->owner_player_index, c.dropped) << "every unit of the dropped player changed hands";
			}
		}
		end_map();
	}
}

// Player 2 is the local player and the heir when player 0 drops, as in the cases above. With the
// pregame running and unit trading allowed, that handover must open the trading dialog exactly
// once.
TEST_F(command_execution_test, unit_trading_opens_for_a_local_heir_in_the_pregame)
{
	start_map({{0, 4, 4, 0}});
	local_player_index = 2;
	game->time_state = _game_time_pregame;
	game->option_flags |= _game_option_allow_unit_trading_flag;
	command_buffer buffer;
	ASSERT_TRUE(queue_incoming_command(build_drop_player_command(&buffer, 0)));
	execute_monster_commands(0);
	EXPECT_EQ(trading_dialogs, 1);
}

TEST_F(command_execution_test, the_debug_setting_logs_each_executed_command_by_tick_verb_and_player)
{
	start_map({{0, 4, 4, 0}, {1, 4, 4, 0}});
	for (int32_t setting : {1, 0})
	{
		poweruser_debug.log_commands = setting;
		command_buffer buffer;
		// The setting doubles as the number of the player to drop, so the two rounds drop
		// different players: player 1 with logging on, player 0 with logging off.
		const command_header *command = build_drop_player_command(&buffer, int16_t(setting));
		char expected[64];
		snprintf(expected, sizeof(expected), "command %d %d %d\n", command->time, command->verb, command->player_index);
		// Searching from the present end of the log keeps text from earlier in the test from
		// deciding the result of this round.
		const size_t mark = log_text().size();
		ASSERT_TRUE(queue_incoming_command(command));
		execute_monster_commands(0);
		EXPECT_EQ(log_text().find(expected, mark) != std::string::npos, setting == 1) << expected;
	}
}

// Seen from a local player on team 0, with player 2 as teammate and player 1 as enemy. An open
// message plays sound 21 and a team message 22, but a team message in a networked game with both
// the cooperative and the qdx flag plays 21, and a replay shows the line without a sound.
TEST_F(command_execution_test, chat_reaches_the_teams_it_is_meant_for)
{
	start_map({{0, 4, 4, 0}});
	struct case_data
	{
		const char *what;
		int8_t sender;
		bool private_message;
		int16_t game_type;
		uint32_t options;
		bool shown;
		int16_t sound; // -1 none
	} cases[] = {
		{"an enemy's open message", 1, false, _game_type_local, 0, true, 21},
		{"an enemy's team message", 1, true, _game_type_local, 0, false, -1},
		{"a teammate's team message", 2, true, _game_type_local, 0, true, 22},
		{"one's own team message", 0, true, _game_type_local, 0, true, 22},
		{"a team message in a cooperative vQDX network game", 2, true, _game_type_networked,
			_game_option_cooperative_flag | _game_option_uses_qdx_flag, true, 21},
		{"a team message in a replay", 2, true, _game_type_replay, 0, true, -1},
	};
	// The options the map started with are kept so that each case adds its flags to them, not to
	// those left by the case before.
	const uint32_t options = game->option_flags;
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		chats.clear();
		sounds.clear();
		game->type = c.game_type;
		game->option_flags = options | c.options;
		const command_chat_data data = {uint16_t(c.private_message ? _command_chat_private_flag : 0)};
		ASSERT_TRUE(queue_chat_command(&data, "hello"));
		run_as(c.sender);
		const std::vector<chat_line> expected = c.shown ? std::vector<chat_line>{{c.sender, "hello", c.private_message}} : std::vector<chat_line>{};
		EXPECT_EQ(chats, expected);
		EXPECT_EQ(sounds, c.sound == -1 ? std::vector<int16_t>{} : std::vector<int16_t>{c.sound});
	}

	// With no team, the local player (an observer) reads every team's messages.
	get_player_data(0)->team_index = NONE;
	chats.clear();
	const command_chat_data team_only = {_command_chat_private_flag};
	ASSERT_TRUE(queue_chat_command(&team_only, "for team 1"));
	run_as(1);
	EXPECT_EQ(chats.size(), 1u);
}

TEST_F(command_execution_test, sketches_reach_teammates_with_at_most_twenty_points)
{
	start_map({{0, 4, 4, 0}});
	// A film or peer may carry more points than an order builds.
	std::string payload = "0001 0019";
	for (int point = 0; point < 25; ++point) payload += " 0102";
	struct case_data
	{
		int8_t sender;
		std::vector<int16_t> submitted;
	} cases[] = {{2, {20}}, {1, {}}, {0, {}}};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(int(c.sender));
		sketch_counts.clear();
		overhead_map_pushes.clear();
		std::vector<uint8_t> bytes = hex_bytes("003e 0d 00 00000000");
		// In the header the player index is the fourth byte, after two bytes of size and one of
		// verb.
		bytes[3] = uint8_t(c.sender);
		const std::vector<uint8_t> tail = hex_bytes(payload.c_str());
		bytes.insert(bytes.end(), tail.begin(), tail.end());
		// The size field must agree with the bytes: 8 for the header, 4 for the two leading words
		// and 25 points of 2 bytes each make 62, which is 0x3e. The second word, 0x19, is the
		// count of 25.
		ASSERT_EQ(bytes.size(), 0x3eu);
		queue_incoming_bytes(bytes);
		execute_monster_commands(0);
		EXPECT_EQ(sketch_counts, c.submitted);
		EXPECT_EQ(overhead_map_pushes, c.submitted.empty() ? std::vector<int16_t>{} : std::vector<int16_t>{1});
	}
}

TEST_F(command_execution_test, a_sync_check_fails_only_at_the_same_tick)
{
	start_map({{0, 4, 4, 0}});
	struct case_data
	{
		const char *what;
		uint32_t seed;
		int32_t time;
		bool out_of_sync;
	} cases[] = {
		{"the same seed at the same tick", 0xabcd, 340, false},
		{"another seed at the same tick", 0xabce, 340, true},
		{"another seed at another tick", 0xabce, 170, false},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The out-of-sync flag has to be cleared for each case; the second one sets it, and the
		// third expects to find it clear.
		game->flags = 0;
		game->last_synchronization_verification_seed = c.seed;
		game->last_synchronization_verification_time = c.time;
		// The command takes the seed and time that stand in the game record now. The record is
		// then set to 0xabcd at tick 340, so sender and receiver can disagree. Seed 0xabce sent
		// for tick 340 is a mismatch; the same seed sent for tick 170 cannot be compared and
		// leaves the flag clear.
		ASSERT_TRUE(queue_sync_command());
		game->last_synchronization_verification_seed = 0xabcd;
		game->last_synchronization_verification_time = 340;
		run_as(1);
		EXPECT_EQ((game->flags & _game_is_out_of_sync_flag) != 0, c.out_of_sync);
	}
}

TEST_F(command_execution_test, alliances_change_only_for_the_senders_team)
{
	start_map({{0, 4, 4, 0}});
	game->option_flags |= _game_option_allow_alliances_flag;
	// The last two values are the team whose alliances change and the team it allies with. Player
	// 1 belongs to team 1 and names team 0 as the first, so the command is refused and logged.
	const command_ally_data other_team = {0, 0, 0, 1};
	ASSERT_TRUE(handle_ally_command(-1, &other_team));
	run_as(1); // player 1 is on team 1
	EXPECT_FALSE(teams_are_allied(0, 1));
	EXPECT_NE(log_text().find("may not change the alliances of team #0"), std::string::npos);

	const command_ally_data own_team = {0, 0, 1, 0};
	ASSERT_TRUE(handle_ally_command(-1, &own_team));
	run_as(1);
	EXPECT_TRUE(teams_are_allied(1, 0));
	ASSERT_TRUE(handle_ally_command(-1, &own_team));
	run_as(1);
	EXPECT_FALSE(teams_are_allied(1, 0)) << "a second command toggles back";

	// The alliance is off at this point, so a command of no player that was wrongly obeyed would
	// switch it on and show up in the check.
	ASSERT_TRUE(handle_ally_command(-1, &own_team));
	run_as(-1);
	EXPECT_FALSE(teams_are_allied(1, 0)) << "a command of no player changes nothing";
	const command_ally_data no_team = {0, 0, 1, 7};
	// Queueing accepts the team number 7; it is turned down only on execution, where the log names
	// both teams.
	ASSERT_TRUE(handle_ally_command(-1, &no_team));
	run_as(1);
	EXPECT_NE(log_text().find("ally command names team #1 and #7"), std::string::npos);
}

// The cases depend on their order. The captain's accepted trade in the second case sets the team's
// already-traded flag; that flag refuses the third case at version 1800, but not the fourth at
// version 1600. Reordering the rows would change the expected results.
TEST_F(command_execution_test, unit_trading_is_the_captains_and_happens_once)
{
	start_map({{0, 4, 4, 0}});
	game->option_flags |= _game_option_allow_unit_trading_flag;
	const command_unit_adjustment_data data = {};
	const int16_t counts[] = {3, 1};
	struct case_data
	{
		const char *what;
		int8_t sender;
		int16_t version;
		bool adjusted;
	} cases[] = {
		{"a teammate may not", 2, 1800, false},
		{"the captain may", 0, 1800, true},
		{"but only once", 0, 1800, false},
		{"up to 1600 as often as sent", 0, 1600, true},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		adjustments.clear();
		game_play_version = c.version;
		ASSERT_TRUE(queue_unit_adjustment_command(&data, 2, counts));
		run_as(c.sender);
		// The recorder stores the team first and the counts after it, so {0, 3, 1} is team 0 with
		// the counts 3 and 1.
		const std::vector<std::vector<int16_t>> expected = c.adjusted ? std::vector<std::vector<int16_t>>{{0, 3, 1}} : std::vector<std::vector<int16_t>>{};
		EXPECT_EQ(adjustments, expected);
	}
	EXPECT_TRUE(get_team_data(0)->flags & _team_has_already_traded_units_flag);
}

TEST_F(command_execution_test, formation_definitions_take_the_senders_slot_unless_unusable)
{
	start_map({{0, 4, 4, 0}});
	command_sync_formation_data data = {default_formation_definition};
	data.definition.circle_unit_separation = 1000;
	ASSERT_TRUE(handle_sync_formation_command(-1, &data));
	run_as(1);
	// The sender alone chooses the slot: player 1's separation of 1000 arrives in slot 1, while
	// slot 0 still has 768.
	EXPECT_EQ(get_formation_definition_for_player(1)->circle_unit_separation, 1000);
	EXPECT_EQ(get_formation_definition_for_player(0)->circle_unit_separation, 768);

	// A row maximum of 0 makes the definition unusable. The order can still be queued, but after
	// its execution the slot must read 4, not 0.
	data.definition.maximum_units_per_short_line_row = 0;
	ASSERT_TRUE(handle_sync_formation_command(-1, &data));
	run_as(1);
	EXPECT_EQ(get_formation_definition_for_player(1)->maximum_units_per_short_line_row, 4);
}

TEST_F(command_execution_test, commands_from_peers_are_checked_before_they_run)
{
	start_map({{0, 4, 4, 0}});
	own(0, 0, 0);
	unit(0)->internal_command_identifier = -5;

	// A player index beyond the players, and a verb beyond the 21.
	queue_incoming_bytes(hex_bytes("0010 07 05 00000000  0000  0001 03e8  7800"));
	// The verb byte 0x15 is 21, the first number past the 21 verbs, which count from 0 to 20. Both
	// commands must be logged and leave the unit's identifier at -5.
	queue_incoming_bytes(hex_bytes("0008 15 00 00000000"));
	execute_monster_commands(0);
	EXPECT_EQ(unit(0)->internal_command_identifier, -5);
	EXPECT_NE(log_text().find("vpause: #5 is not a valid player_index"), std::string::npos);
	EXPECT_NE(log_text().find("halt: unknown command #21 at"), std::string::npos);

	// Lists and texts are read only as far as the command holds them: a
	// count past the end, a name without its end.
	queue_incoming_bytes(hex_bytes("000e 07 00 00000000  0000  0009 03e8"));
	// The size 0x10 is 16: 8 header bytes, a 2-byte record, the count 1, one identifier and two
	// letters, with no zero byte behind them. In the command before, the count claims 9
	// identifiers where the size has room for one.
	queue_incoming_bytes(hex_bytes("0010 07 00 00000000  0000  0001 03e8  7878"));
	execute_monster_commands(0);
	EXPECT_EQ(game->flags & _game_is_out_of_sync_flag, 0u);

	// A command due earlier still runs, but the game is out of sync.
	const command_rename_data rename = {};
	const int16_t units[] = {0};
	ASSERT_TRUE(handle_rename_command(-1, &rename, 1, units, "late"));
	// Delivered for tick 3 and executed at tick 4, the command is one tick late. The identifier
	// changing from -5 to -1 shows that it ran all the same.
	deliver_outgoing(0, 3);
	execute_monster_commands(4);
	EXPECT_EQ(unit(0)->internal_command_identifier, -1);
	EXPECT_TRUE(game->flags & _game_is_out_of_sync_flag);
}

} // namespace

namespace {

// The fixture's SetUp does not empty these two recorders, so the tests that use them clear them
// themselves.
std::vector<int16_t> preset_calls;
std::vector<std::string> console_lines;

// Player 0 is the one being watched. The recorder stores the preset number and then the unit
// count, so {3, 1} is preset 3 with one identifier. A selection by player 1, or one made outside a
// replay, must lead to no call.
TEST_F(command_execution_test, preset_selections_follow_the_watched_player_of_a_replay)
{
	command_execution_procedures procedures = {};
	procedures.set_preset_selection_by_identifiers = [](int16_t preset, int16_t count, const int16_t *) {
		preset_calls.push_back(preset);
		preset_calls.push_back(count);
	};
	register_command_execution_procedures(&procedures);
	start_map({{0, 4, 4, 0}});
	struct case_data
	{
		const char *what;
		int16_t game_type;
		int8_t sender;
		bool set;
	} cases[] = {
		{"the watched player in a replay", _game_type_replay, 0, true},
		{"another player in a replay", _game_type_replay, 1, false},
		{"the local player in a game", _game_type_local, 0, false},
	};
	const command_preset_selection_data data = {0, 3};
	const int16_t identifiers[] = {1000};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		preset_calls.clear();
		game->type = c.game_type;
		ASSERT_TRUE(queue_preset_selection_command(&data, 1, identifiers));
		run_as(c.sender);
		const std::vector<int16_t> expected = c.set ? std::vector<int16_t>{3, 1} : std::vector<int16_t>{};
		EXPECT_EQ(preset_calls, expected);
	}
}

TEST_F(command_execution_test, the_debug_line_names_orders_of_selected_units_in_replays)
{
	shell_services shell = {};
	shell.console_line = [](bool, const char *text) { console_lines.push_back(text); };
	register_shell_services(&shell);
	start_map({{0, 4, 4, 0}});
	toggle_monster_command_debug_status();
	ASSERT_TRUE(monster_command_debug_status());
	EXPECT_EQ(console_lines.back(), "monster command debug ON");

	game->type = _game_type_replay;
	game->game_time = 7;
	const int16_t units[] = {0};
	const command_general_data taunt = {0, _command_general_taunt};
	console_lines.clear();
	ASSERT_TRUE(handle_general_command(-1, &taunt, 1, units));
	run_as(0);
	EXPECT_TRUE(console_lines.empty()) << "no listed unit is selected";

	// Selecting the unit is the only change between the two taunts, so the line that now appears
	// is due to the selection.
	get_object_data(unit(0)->object_index)->flags |= _object_is_selected_flag;
	ASSERT_TRUE(handle_general_command(-1, &taunt, 1, units));
	run_as(0);
	// The line starts with the tick. The first taunt ran at tick 7 and run_as then advanced the
	// time, so the second one is printed with 8.
	EXPECT_EQ(console_lines, std::vector<std::string>{"8 : 0008 #0 #2 #16 taunt"});
	// The second toggle checks the other text and also leaves the debug setting as the test found
	// it.
	toggle_monster_command_debug_status();
	EXPECT_EQ(console_lines.back(), "monster command debug OFF");
}

} // namespace
