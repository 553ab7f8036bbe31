// Shared by the command tests: a one-cell-wide test map started module by
// module, with the demo swordsmen and archers placed from markers and three
// players: 0 (local, captain of team 0), 1 (captain of team 1, alone) and 2
// (on team 0). Commands are built by the order functions and read back from
// the outgoing queue, or queued incoming and executed as the game tick would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "command_execution.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "definitions.h"
#include "demo_units_test_support.h"
#include "formations.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_math.h"

// A unit placed on the test map: its marker palette (0 swordsman of team 0,
// 1 archer of team 1), its cell, and the player it is handed to.
struct test_unit
{
	int16_t palette_index;
	int32_t x, y;
	int16_t player_index;
};

class command_map_test : public demo_units_fixture
{
protected:
	static void SetUpTestSuite()
	{
		initialize_unit_test_modules();
		if (HasFatalFailure()) return;
		initialize_formation_definitions();
		initialize_commands();
		initialize_formations();
	}

	void SetUp() override
	{
		demo_units_fixture::SetUp();
		if (HasFatalFailure()) return;
		game->time_state = _game_time_no_countdown;
		game->flags = 0;
		game->game_time = 0;
		game->local_time = 0;
	}

	void TearDown() override
	{
		end_map();
		demo_units_fixture::TearDown();
	}

	// Starts the map with the units; their indexes follow the list. The map
	// is one submesh (32 x 32 cells) a side unless asked for more.
	void start_map(const std::vector<test_unit> &units, int16_t submeshes = 1)
	{
		start_unit_test_map();
		initialize_commands_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(submeshes, submeshes, &header, &contents);
		add_two_team_unit_palette(&contents);
		for (const test_unit &unit : units) contents.markers.push_back(make_unit_marker({unit.palette_index, unit.x, unit.y}));
		ASSERT_TRUE(finish_mesh(&header, &contents));
		map_started = true;
		initialize_markers_for_new_map();
		std::vector<new_player_data> players = three_test_players();
		for (uint32_t index = 0; index < 3; ++index)
			snprintf(players[index].appearance.name, sizeof(players[index].appearance.name), "player %u", index);
		initialize_players_for_new_map(3, players.data(), 0);
		add_markers_to_new_map();
		initialize_formation_definitions_for_new_map(FORMATION_DEFINITION_TAG);
		initialize_formations_for_new_map();

		unit_indexes.clear();
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			if (try_get_monster_data(index)) unit_indexes.push_back(index);
		}
		ASSERT_EQ(unit_indexes.size(), units.size());
		for (size_t position = 0; position < units.size(); ++position)
		{
			monster_data *monster = get_monster_data(unit_indexes[position]);
			if (units[position].player_index != monster->owner_player_index) detach_monster(unit_indexes[position], units[position].player_index, true);
		}
	}

	void end_map()
	{
		if (!map_started) return;
		map_started = false;
		dispose_formations_from_old_map();
		dispose_commands_from_old_map();
		dispose_unit_test_map();
	}

	// The next outgoing command as it travels: header big-endian too.
	static std::vector<uint8_t> next_outgoing_bytes(void)
	{
		const command_header *command = dequeue_outgoing_command();
		if (!command) return {};
		std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(command), reinterpret_cast<const uint8_t *>(command) + command->size);
		byte_swap_command_header(reinterpret_cast<command_header *>(bytes.data()));
		return bytes;
	}

	// Drains the outgoing queue into the incoming one as the game update
	// does: stamped with the player and the tick.
	static void deliver_outgoing(int8_t player_index, int32_t time)
	{
		while (command_header *command = dequeue_outgoing_command())
		{
			command->player_index = player_index;
			command->time = time;
			ASSERT_TRUE(queue_incoming_command(command));
		}
	}

	// Queues a command given as wire bytes (header big-endian) incoming.
	static void queue_incoming_bytes(std::vector<uint8_t> bytes)
	{
		ASSERT_GE(bytes.size(), size_t(COMMAND_HEADER_SIZE));
		bytes.resize(MAXIMUM_COMMAND_SIZE);
		command_buffer buffer;
		memcpy(buffer.bytes, bytes.data(), sizeof(buffer.bytes));
		byte_swap_command_header(&buffer.header);
		ASSERT_TRUE(queue_incoming_command(&buffer.header));
	}

	static monster_data *unit(int16_t index) { return get_monster_data(index); }

	bool map_started = false;
	std::vector<int16_t> unit_indexes;
};

// Bytes from hex digits; spaces are ignored.
inline std::vector<uint8_t> hex_bytes(const char *text)
{
	std::vector<uint8_t> bytes;
	int high = -1;
	for (const char *p = text; *p; ++p)
	{
		int digit;
		if (*p >= '0' && *p <= '9') digit = *p - '0';
		else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
		else continue;
		if (high < 0) high = digit;
		else
		{
			bytes.push_back(uint8_t(high << 4 | digit));
			high = -1;
		}
	}
	return bytes;
}

inline std::string hex_text(const std::vector<uint8_t> &bytes)
{
	std::string text;
	char pair[4];
	for (uint8_t byte : bytes)
	{
		snprintf(pair, sizeof(pair), "%02x ", byte);
		text += pair;
	}
	return text;
}
