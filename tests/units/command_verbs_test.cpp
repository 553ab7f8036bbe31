// The order functions: the exact bytes of one command of each verb, the
// identifier rule (queued for the player, executed at once for map actions
// and the planner), limits, and what bad arguments build.
#include "command_test_support.h"

#include "command_text.h"

namespace {

// These tests pin the order functions from the outside: each test issues orders on a two-unit map,
// then drains the outgoing queue and compares the command bytes or checks that nothing was queued.
// Units are passed by index and appear in the bytes by identifier, so the fixed identifiers
// checked in SetUp hold up the expected hex. Orders given as text are compared with directly built
// ones. Reading the queue consumes it, so a test has to take one command out before it issues the
// next it wants to examine.
class command_verbs_test : public command_map_test
{
protected:
	void SetUp() override
	{
		// The base SetUp comes first because it opens the tag files and resets the game that
		// start_map relies on. A fatal assertion there returns from that function alone, hence the
		// check before the map is started.
		command_map_test::SetUp();
		if (HasFatalFailure()) return;
		// Two swordsmen side by side, both handed to player 0. start_map leaves them at indexes 0
		// and 1, which the tests pass directly.
		start_map({{0, 4, 4, 0}, {0, 5, 4, 0}});
		// Units placed from markers take the markers' identifiers.
		ASSERT_EQ(unit(0)->identifier, 1000); // 03e8
		ASSERT_EQ(unit(1)->identifier, 1001); // 03e9
	}
};

TEST_F(command_verbs_test, each_verb_has_its_exact_bytes)
{
	// Both values feed the sync command: the seed travels as 12345678 and the time 340 as
	// 00000154. Distinct values make swapped fields show up.
	game->last_synchronization_verification_seed = 0x12345678;
	game->last_synchronization_verification_time = 340;
	// A nonzero local time shows which commands are stamped on building: drop player and null
	// carry 00000077, while the others leave the queue with time 0.
	game->local_time = 0x77;

	struct case_data
	{
		const char *what;
		// The lambdas capture nothing, so they convert to plain function pointers. Each order is
		// issued when the loop reaches it, not while the table is set up, which keeps the queue to
		// one command at a time.
		bool (*build)(void); // queues one command
		const char *bytes; // as the command travels, header big-endian
	} cases[] = {
		{"sync", [] { return queue_sync_command(); },
			"0014 01 ff 00000000  0000 0000 12345678 00000154"},
		{"general", [] { const command_general_data d = {0, _command_general_scatter}; const int16_t u[] = {0, 1}; return handle_general_command(-1, &d, 2, u); },
			"0012 02 ff 00000000  0000 0001  0002 03e8 03e9"},
		{"movement (pad zeroed)", [] {
			// The pad is filled with 0xbeef so that the 0000 expected after facing 4000 proves it
			// is cleared. The two flags together give 0018.
			const command_movement_data d = {_command_movement_formation_flag | _command_movement_final_facing_flag, 3, 16384, 0xbeef};
			const int16_t u[] = {0}; const world_point2d w[] = {{5120, 6144}};
			return handle_movement_command(-1, &d, 1, u, 1, w); },
			"001e 03 ff 00000000  0018 0003 4000 0000  0001 03e8  0001 00001400 00001800"},
		{"target", [] { const command_target_data d = {_command_target_close_flag}; const int16_t a[] = {0}, t[] = {1};
			// Aggressors and targets are separate lists, each preceded by its own count: index 0
			// becomes 03e8 in the first and index 1 becomes 03e9 in the second.
			return handle_target_command(-1, &d, 1, a, 1, t); },
			"0012 04 ff 00000000  0001  0001 03e8  0001 03e9"},
		{"attack location", [] { const command_attack_location_data d = {1, 0xffff, {100, -200, 300}}; const int16_t u[] = {0};
			// The second field goes in as 0xffff and is expected as 0000. The negative coordinate
			// checks sign handling: -200 travels as ffffff38.
			return handle_attack_location_command(-1, &d, 1, u); },
			"001c 05 ff 00000000  0001 0000 00000064 ffffff38 0000012c  0001 03e8"},
		{"pick up", [] { const command_pick_up_data d = {0, 0x1111, 5, 0x1234}; const int16_t u[] = {0};
			// The second field, 0x1111, is expected as 0000, while the last one, 0x1234, must
			// survive unchanged.
			return handle_pick_up_command(-1, &d, 1, u); },
			"0014 06 ff 00000000  0000 0000 0005 1234  0001 03e8"},
		{"rename", [] { const command_rename_data d = {0}; const int16_t u[] = {0}; return handle_rename_command(-1, &d, 1, u, "Bob"); },
			"0012 07 ff 00000000  0000  0001 03e8  426f6200"},
		{"rotation", [] { const command_rotation_data d = {0, 0x2000, {256, 512}}; const int16_t u[] = {1};
			return handle_rotation_command(-1, &d, 1, u); },
			"0018 08 ff 00000000  0000 2000 00000100 00000200  0001 03e9"},
		{"drop player", [] { command_buffer b; return queue_outgoing_command(build_drop_player_command(&b, 2)); },
			"0008 09 02 00000077"},
		{"chat", [] { const command_chat_data d = {_command_chat_private_flag}; return queue_chat_command(&d, "hi"); },
			"000d 0a ff 00000000  0001  686900"},
		{"detach", [] { const command_detach_data d = {0, 1}; const int16_t u[] = {0}; return handle_detach_command(-1, &d, 1, u); },
			"0010 0b ff 00000000  0000 0001  0001 03e8"},
		{"unit adjustment", [] { const command_unit_adjustment_data d = {0}; const int16_t c[] = {1, 2, 3};
			return queue_unit_adjustment_command(&d, 3, c); },
			"0012 0c ff 00000000  0000  0003 0001 0002 0003"},
		{"sketch", [] { const command_sketch_data d = {_command_sketch_start_flag}; const sketch_point2d p[] = {{1, 2}, {3, 4}};
			// Sketch coordinates take one byte each, so two points add four bytes: 8 header + 2
			// flags + 2 count + 4 = 16, the 0010 in the size.
			return queue_sketch_command(&d, 2, p); },
			"0010 0d ff 00000000  0001  0002 0102 0304"},
		{"ally (pad zeroed)", [] { const command_ally_data d = {0, 0xabcd, 1, 2}; return handle_ally_command(-1, &d); },
			"0010 0e ff 00000000  0000 0000 0001 0002"},
		{"preset selection", [] { const command_preset_selection_data d = {0, 2}; const int16_t ids[] = {1000, 1001};
			// This order takes identifiers rather than unit indexes: 1000 and 1001 are written as
			// given, 03e8 and 03e9.
			return queue_preset_selection_command(&d, 2, ids); },
			"0012 0f ff 00000000  0000 0002  0002 03e8 03e9"},
		{"sync formation (unused zeroed)", [] { command_sync_formation_data d = {default_formation_definition}; d.definition.unused = 0x4242;
			// The unused word is set to 0x4242 beforehand and must leave as the closing 0000; the
			// rest of the record is the built-in definition.
			return handle_sync_formation_command(-1, &d); },
			"0030 10 ff 00000000  0004 0280 0008 0280 0004 0400 0004 0400 0280 0300 0180 0600 0300 4000 5555 0100 0200 0200 0300 0000"},
		{"inventory", [] { const command_inventory_data d = {7, -1}; const int16_t u[] = {0}; return handle_inventory_command(-1, &d, 1, u); },
			"0010 11 ff 00000000  0007 ffff  0001 03e8"},
		{"inventory drop", [] { const command_inventory_data d = {7, 2}; const int16_t u[] = {0}; return handle_inventory_drop_command(-1, &d, 1, u); },
			"0010 12 ff 00000000  0007 0002  0001 03e8"},
		{"inventory prev", [] { const command_inventory_data d = {7, -1}; const int16_t u[] = {0}; return handle_inventory_prev_command(-1, &d, 1, u); },
			"0010 13 ff 00000000  0007 ffff  0001 03e8"},
		{"inventory next", [] { const command_inventory_data d = {7, -1}; const int16_t u[] = {1}; return handle_inventory_next_command(-1, &d, 1, u); },
			"0010 14 ff 00000000  0007 ffff  0001 03e9"},
		{"null", [] { command_buffer b; return queue_outgoing_command(build_null_command(&b)); },
			"0008 00 ff 00000077"},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(c.build());
		// Both sides go through hex_text, so spacing in the table does not matter and a mismatch
		// prints as readable hex.
		EXPECT_EQ(hex_text(next_outgoing_bytes()), hex_text(hex_bytes(c.bytes)));
		EXPECT_TRUE(next_outgoing_bytes().empty()) << "one command per order";
	}
}

TEST_F(command_verbs_test, unit_lists_are_cut_to_the_version_limit)
{
	// The same index 200 times over is enough: repeated units are not merged, so the count sent
	// depends on the limit alone.
	const std::vector<int16_t> many(200, 0);
	const command_movement_data move = {};
	struct case_data
	{
		// The limit changes between 1300 and 1301: up to 30 units at 1300, 126 from 1301 on in the
		// versions tried here.
		int16_t version, expected;
	} cases[] = {{1800, 126}, {1301, 126}, {1300, 30}};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.version);
		game_play_version = c.version;
		ASSERT_TRUE(handle_movement_command(-1, &move, 200, many.data(), 0, nullptr));
		const std::vector<uint8_t> bytes = next_outgoing_bytes();
		// Header 8, movement data 8, unit count 2, two bytes a unit, waypoint count 2: 272 bytes
		// for 126 units and 80 for 30. The unit count therefore sits at offset 16 and the waypoint
		// count in the last two bytes.
		ASSERT_EQ(bytes.size(), size_t(8 + 8 + 2 + 2 * c.expected + 2)); // an empty waypoint array is its count
		EXPECT_EQ(load_be16(&bytes[16]), uint16_t(c.expected));
		EXPECT_EQ(load_be16(&bytes[bytes.size() - 2]), 0);
	}
}

TEST_F(command_verbs_test, texts_are_cut_to_their_maximum)
{
	const int16_t units[] = {0};
	const command_rename_data rename = {};
	ASSERT_TRUE(handle_rename_command(-1, &rename, 1, units, "abcdefghijklmnopqrstuvwxyz0123"));
	std::vector<uint8_t> bytes = next_outgoing_bytes();
	// The name starts at offset 14: header 8, flags 2, unit count 2, one identifier 2. Of the 30
	// characters given 17 remain, and the string constructor relies on the terminator that follows
	// them.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[14])), "abcdefghijklmnopq");

	const std::string long_text(300, 'x');
	const command_chat_data chat = {};
	ASSERT_TRUE(queue_chat_command(&chat, long_text.c_str()));
	bytes = next_outgoing_bytes();
	// The extra byte is the terminator, which is sent on top of the maximum text length.
	EXPECT_EQ(bytes.size(), size_t(8 + 2 + MAXIMUM_CHAT_MESSAGE_LENGTH + 1));

	std::vector<sketch_point2d> points(20, sketch_point2d{9, 9});
	const command_sketch_data sketch = {};
	ASSERT_TRUE(queue_sketch_command(&sketch, 20, points.data()));
	// Twenty points are still accepted whole: 8 + 2 + 2 + 20 * 2 = 52 bytes. One more is refused,
	// as bad_counts_build_no_command shows.
	EXPECT_EQ(next_outgoing_bytes().size(), 52u);
}

TEST_F(command_verbs_test, bad_counts_build_no_command)
{
	const int16_t units[] = {0};
	const world_point2d waypoints[5] = {};
	const command_movement_data move = {};
	const command_target_data target = {};
	const command_general_data general = {};
	const command_sketch_data sketch = {};
	const sketch_point2d points[21] = {};
	const command_inventory_data inventory = {};
	struct case_data
	{
		const char *what;
		// Holds the result of a call made while the table is initialised, so all the orders have
		// been tried before the loop starts. The loop merely reports them by name.
		bool built;
	} cases[] = {
		{"no units", handle_movement_command(-1, &move, 0, units, 1, waypoints)},
		{"a negative unit count", handle_general_command(-1, &general, -3, units)},
		{"five waypoints", handle_movement_command(-1, &move, 1, units, 5, waypoints)},
		{"a negative waypoint count", handle_movement_command(-1, &move, 1, units, -1, waypoints)},
		{"no targets", handle_target_command(-1, &target, 1, units, 0, units)},
		{"no aggressors", handle_target_command(-1, &target, 0, units, 1, units)},
		{"21 sketch points", queue_sketch_command(&sketch, 21, points)},
		{"an empty inventory switch", handle_inventory_next_command(-1, &inventory, 0, units)},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(c.built);
	}
	// One look at the queue covers all the calls above, since a command built by any of them would
	// still be waiting here.
	EXPECT_TRUE(next_outgoing_bytes().empty());
	const std::string log = log_text();
	// The log is searched for the text of the failed conditions, so rewording one of those
	// assertions in the order functions breaks this test.
	EXPECT_NE(log.find("monster_count>0 && monster_count<=MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND"), std::string::npos);
	EXPECT_NE(log.find("waypoint_count>=0 && waypoint_count<=MAXIMUM_WAYPOINTS_PER_MONSTER"), std::string::npos);
	EXPECT_NE(log.find("target_monster_count>0"), std::string::npos);
	EXPECT_NE(log.find("point_count>=0 && point_count<=MAXIMUM_POINTS_PER_SKETCH_COMMAND"), std::string::npos);
}

TEST_F(command_verbs_test, flags_outside_a_verb_are_logged_and_sent)
{
	const int16_t units[] = {0};
	const command_movement_data move = {0x80, 0, 0, 0};
	ASSERT_TRUE(handle_movement_command(-1, &move, 1, units, 0, nullptr));
	// Offset 8 is the first field after the header, the flags. The unknown bit 0x80 is reported
	// but not masked off, unlike a bad count, which stops the command.
	EXPECT_EQ(load_be16(&next_outgoing_bytes()[8]), 0x80);
	EXPECT_NE(log_text().find("!(command->flags&~_command_movement_flags)"), std::string::npos);
}

TEST_F(command_verbs_test, map_action_and_planner_orders_run_at_once_and_are_never_queued)
{
	const int16_t units[] = {0, 1};
	const command_general_data stop = {0, _command_general_stop};
	// The planner's identifier has to come last: the check after the loop expects it to be still
	// on unit 0 once the player's order is queued.
	for (int16_t identifier : {int16_t(12), int16_t(ATTACK_PLANNER_COMMAND_IDENTIFIER)})
	{
		SCOPED_TRACE(identifier);
		ASSERT_TRUE(handle_general_command(identifier, &stop, 2, units));
		EXPECT_TRUE(next_outgoing_bytes().empty());
		EXPECT_EQ(unit(0)->internal_command_identifier, identifier);
		EXPECT_EQ(unit(1)->internal_command_identifier, identifier);
	}
	// The player's order is queued and touches nobody until it executes.
	ASSERT_TRUE(handle_general_command(-1, &stop, 2, units));
	// Besides checking that the order was queued, this takes it out, so the later check for an
	// empty queue speaks for the alliance order alone.
	EXPECT_FALSE(next_outgoing_bytes().empty());
	EXPECT_EQ(unit(0)->internal_command_identifier, ATTACK_PLANNER_COMMAND_IDENTIFIER);

	// A map action's alliance order toggles at once, whoever's team it names.
	game->option_flags |= _game_option_allow_alliances_flag;
	const command_ally_data ally = {0, 0, 1, 0};
	// The order toggles the relation, so the test needs to start from teams that are not allied;
	// otherwise the same order would end the alliance.
	ASSERT_FALSE(teams_are_allied(1, 0));
	ASSERT_TRUE(handle_ally_command(7, &ally));
	EXPECT_TRUE(teams_are_allied(1, 0));
	EXPECT_FALSE(teams_are_allied(0, 1)) << "the relation is directed";
	EXPECT_TRUE(next_outgoing_bytes().empty());
}

TEST_F(command_verbs_test, formations_broadcast_the_loaded_record_or_the_built_in_one)
{
	broadcast_formation_definition();
	std::vector<uint8_t> bytes = next_outgoing_bytes();
	// The 8-byte header plus the 40-byte encoded record. The record is compared with the built-in
	// definition as formation_definition_encode writes it.
	ASSERT_EQ(bytes.size(), 48u);
	uint8_t expected[FORMATION_DEFINITION_SIZE];
	formation_definition_encode(&default_formation_definition, expected);
	EXPECT_EQ(memcmp(&bytes[8], expected, sizeof(expected)), 0);
}

} // namespace

namespace {

// Orders written as text build the same commands as the order functions.
TEST_F(command_verbs_test, text_orders_build_through_the_order_functions)
{
	struct case_data
	{
		const char *text;
		// Builds the order the text should amount to. The two are compared with each other, not
		// with fixed bytes; each_verb_has_its_exact_bytes pins the layout itself.
		bool (*direct)(void);
	} cases[] = {
		{"move units=0,1 to=5120,6144 to=6000,7000 formation=3 facing=16384 run", [] {
			const command_movement_data d = {_command_movement_formation_flag | _command_movement_final_facing_flag | _command_movement_run_flag, 3, 16384, 0};
			const int16_t u[] = {0, 1}; const world_point2d w[] = {{5120, 6144}, {6000, 7000}};
			return handle_movement_command(-1, &d, 2, u, 2, w); }},
		{"general units=1 type=guard", [] { const command_general_data d = {0, _command_general_guard}; const int16_t u[] = {1};
			return handle_general_command(-1, &d, 1, u); }},
		{"target units=0 targets=1 flags=65", [] { const command_target_data d = {65}; const int16_t a[] = {0}, t[] = {1};
			// The text gives flags as a decimal number, 65 or 0x41, and it must match the same raw
			// value passed directly.
			return handle_target_command(-1, &d, 1, a, 1, t); }},
		{"attack_location units=0 at=1,-2,3", [] { const command_attack_location_data d = {0, 0, {1, -2, 3}}; const int16_t u[] = {0};
			return handle_attack_location_command(-1, &d, 1, u); }},
		{"rename units=0 name=Old Bob", [] { const command_rename_data d = {}; const int16_t u[] = {0}; return handle_rename_command(-1, &d, 1, u, "Old Bob"); }},
		{"rotate units=0,1 angle=8192 center=100,200", [] { const command_rotation_data d = {0, 8192, {100, 200}}; const int16_t u[] = {0, 1};
			return handle_rotation_command(-1, &d, 2, u); }},
		{"chat private text=meet at the gate", [] { const command_chat_data d = {_command_chat_private_flag}; return queue_chat_command(&d, "meet at the gate"); }},
		{"sketch start points=1,2/3,4", [] { const command_sketch_data d = {_command_sketch_start_flag}; const sketch_point2d p[] = {{1, 2}, {3, 4}};
			return queue_sketch_command(&d, 2, p); }},
		{"ally team0=1 team1=0", [] { const command_ally_data d = {0, 0, 1, 0}; return handle_ally_command(-1, &d); }},
		{"sync_formation circle_unit_separation=1000", [] { command_sync_formation_data d = {default_formation_definition};
			// Fields the text leaves out keep the built-in definition's values; just the named
			// separation becomes 1000.
			d.definition.circle_unit_separation = 1000; return handle_sync_formation_command(-1, &d); }},
		{"inventory_drop units=0 type=4 slot=2", [] { const command_inventory_data d = {4, 2}; const int16_t u[] = {0};
			return handle_inventory_drop_command(-1, &d, 1, u); }},
		{"unit_adjustment counts=2,0,5", [] { const command_unit_adjustment_data d = {}; const int16_t c[] = {2, 0, 5};
			return queue_unit_adjustment_command(&d, 3, c); }},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.text);
		char error[128];
		ASSERT_TRUE(queue_order_from_text(c.text, error, sizeof(error))) << error;
		// The text's command is taken out before the direct one is issued, so each read returns
		// the command meant for it.
		const std::vector<uint8_t> from_text = next_outgoing_bytes();
		ASSERT_TRUE(c.direct());
		EXPECT_EQ(hex_text(from_text), hex_text(next_outgoing_bytes()));
	}
}

TEST_F(command_verbs_test, bad_text_orders_say_why_and_queue_nothing)
{
	struct case_data
	{
		// The message is a fragment to be found anywhere in the error. In the sketch case 300 is
		// refused because a coordinate has one byte; drop_player is a verb but cannot be ordered
		// as text.
		const char *text, *message;
	} cases[] = {
		{"dance units=0", "unknown order 'dance'"},
		{"drop_player", "unknown order 'drop_player'"},
		{"move to=1,2", "move: missing units="},
		{"move units=0 to=1", "move: bad to=1"},
		{"move units=0 to=1,2 to=1,2 to=1,2 to=1,2 to=1,2", "move: at most 4 waypoints"},
		{"move units=0 speed=3", "move: unknown argument speed"},
		{"move units=0 formation=10", "move: bad formation=10"},
		{"general units=0 type=dance", "general: type= must be"},
		{"general units=x type=stop", "general: bad units=x"},
		{"sketch points=1,2/300,4", "sketch: bad points="},
		{"move units=0,1 run=1", "move: run takes no value"},
		{"rename units=0", "rename: missing name="},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.text);
		char error[128];
		EXPECT_FALSE(queue_order_from_text(c.text, error, sizeof(error)));
		EXPECT_NE(std::string(error).find(c.message), std::string::npos) << error;
	}
	// Checked once after the loop, so an order that reported an error yet still queued a command
	// would be caught here.
	EXPECT_TRUE(next_outgoing_bytes().empty());
}

} // namespace
