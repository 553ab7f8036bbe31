// The unit table and its life cycle on a map: units placed from markers by
// difficulty and visibility, their identifiers, names and draws; death,
// respawn, detach and owner change with identifiers checked; the died
// procedures; lists, centre points and the digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "damage.h"
#include "formations.h"
#include "data_arrays.h"
#include "definitions.h"
#include "demo_units_test_support.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "services_sound.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_digest.h"
#include "world_math.h"

namespace {

// One call of the died procedure, kept with both arguments so that a test can check how often it
// was called, for which unit and with which flags.
struct died_call
{
	int16_t monster_index;
	uint16_t flags;
};

// The registered procedures are lambdas without captures, so they can reach only data with static
// storage, such as these two vectors. Registration lasts for the whole suite, and SetUp empties
// the vectors before each test.
std::vector<died_call> died_calls;
std::vector<int16_t> queued_sounds;

// Gives the middle of a cell on the ground: cell (4, 4) becomes 4 * WORLD_ONE + WORLD_ONE_HALF on
// both axes. The tests place their hits with it, using the same cell numbers as the markers.
world_point3d cell_center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF, 0};
}

// A test calls start_map or start_map_from_tag, which both end in place_units, and then looks
// units up through their markers, because a unit's index is known only once it has been placed.
// TearDown ends the map that is still running.
class monsters_test : public demo_units_fixture
{
protected:
	static void SetUpTestSuite()
	{
		initialize_unit_test_modules();
		// A failed ASSERT inside a called function returns from that function only, so the caller
		// has to ask before it goes on.
		if (HasFatalFailure()) return;
		// This takes one place in the table of died procedures, which has an upper limit. The test
		// of that limit counts on exactly two places being taken by start-up, so another
		// registration here would change its result.
		register_monster_died_proc([](int16_t monster_index, uint16_t flags) { died_calls.push_back({monster_index, flags}); });
		sound_services sounds = {};
		sounds.queue_game_sound = [](int16_t sound) { queued_sounds.push_back(sound); };
		register_sound_services(&sounds);
	}

	void SetUp() override
	{
		demo_units_fixture::SetUp();
		if (HasFatalFailure()) return;
		// Emptied after the base set-up, so anything recorded by that or by an earlier test is
		// gone when the test body starts.
		died_calls.clear();
		queued_sounds.clear();
	}

	void TearDown() override
	{
		// The map goes before the base fixture is torn down, the reverse of the order in which
		// they were set up.
		end_map();
		demo_units_fixture::TearDown();
	}

	// Palette: 0 swordsmen of team 0, 1 archers of team 1. Players: 0 and 2
	// on team 0 (0 its captain), 1 on team 1; player 0 is local.
	void start_map(const std::vector<unit_marker> &markers, uint16_t player_one_flags = 0)
	{
		// Kept in a member because place_units fills in the player list later and takes no
		// arguments. Maps started from a tag use the member's value of 0 unless start_map has run
		// before in the same test.
		player_one_flags_ = player_one_flags;
		start_unit_test_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		add_two_team_unit_palette(&contents);
		for (const unit_marker &marker : markers) contents.markers.push_back(make_unit_marker(marker));
		// finish_mesh has to succeed before units are placed. On failure the assertion leaves this
		// helper with map_started still false, so end_map will not dispose of a map that never
		// came up.
		ASSERT_TRUE(finish_mesh(&header, &contents));
		place_units();
	}

	// A map the tag tool built (the markers and palette of its description).
	void start_map_from_tag(tag mesh_tag)
	{
		start_unit_test_map();
		// The log text is attached because the return value alone does not say why a mesh was
		// turned down.
		ASSERT_TRUE(initialize_mesh_for_new_map(mesh_tag)) << log_text();
		map_started = true;
		place_units();
	}

	void place_units(void)
	{
		// Set before the steps below, so that end_map disposes of the map even if one of them ends
		// the test early.
		map_started = true;
		// The order matters: markers are set up first, then the players, and only then are units
		// made from the markers. Each new unit is given an owning player from its team, so the
		// players must exist by that time.
		initialize_markers_for_new_map();
		std::vector<new_player_data> players = three_test_players();
		players[1].flags = player_one_flags_;
		initialize_players_for_new_map(3, players.data(), 0);
		add_markers_to_new_map();
	}

	void end_map()
	{
		// Makes a second call harmless. Some tests end the map themselves, and TearDown then calls
		// this again.
		if (!map_started) return;
		map_started = false;
		dispose_unit_test_map();
	}

	static marker_data *marker(int16_t index) { return get_marker_by_index(index); }

	// Collects the indexes of the used slots in ascending order. Slots freed by a death or a
	// deletion can lie below the count, so each one is looked up instead of trusting the count
	// alone.
	static std::vector<int16_t> live_units(void)
	{
		std::vector<int16_t> units;
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			if (try_get_monster_data(index)) units.push_back(index);
		}
		return units;
	}

	static damage_data hit_at(const world_point3d &where)
	{
		damage_data damage = {};
		// Zero is a valid index, so a hit that comes from nobody has to say NONE in each of these
		// fields; the zeroed structure alone would name unit 0 as the owner.
		damage.owner_unit_index = NONE;
		damage.owner_monster_index = NONE;
		damage.owner_monster_identifier = NONE;
		damage.detonation_projectile_group_type = NONE;
		damage.epicenter = where;
		damage.velocity = 10;
		return damage;
	}

	bool map_started = false;
	uint16_t player_one_flags_ = 0;
};

TEST_F(monsters_test, markers_place_units_by_difficulty_and_visibility)
{
	// A marker here reads as palette entry, cell x, cell y, marker flags and minimum difficulty.
	// Two of the four pass both conditions: marker 0 has minimum 0, and marker 3 has a minimum
	// equal to the difficulty being played, which is still enough.
	start_map({
		{0, 4, 4, 0, 0},
		{0, 5, 4, 0, 3}, // too hard for normal
		{1, 20, 20, _marker_is_invisible_flag, 0}, // waits off the map
		{1, 21, 20, 0, _difficulty_normal},
	});
	EXPECT_EQ(live_units().size(), 2u);
	EXPECT_NE(marker(0)->data_index, NONE);
	EXPECT_EQ(marker(1)->data_index, NONE);
	EXPECT_EQ(marker(2)->data_index, NONE);
	ASSERT_NE(marker(3)->data_index, NONE);

	// Each unit takes its marker's identifier; the marker records the unit.
	for (int16_t index : {int16_t(0), int16_t(3)})
	{
		// Unit, marker and object point at one another, and the loop follows the links in both
		// directions. A change that updates just one side fails here.
		const monster_data *monster = get_monster_data(marker(index)->data_index);
		ASSERT_NE(monster, nullptr);
		EXPECT_EQ(monster->identifier, marker(index)->identifier);
		EXPECT_EQ(marker(index)->data_identifier, monster->identifier);
		EXPECT_EQ(monster->marker_index, index);
		const object_data *object = get_object_data(monster->object_index);
		ASSERT_NE(object, nullptr);
		EXPECT_EQ(object->owner, _object_is_monster);
		EXPECT_EQ(object->owner_index, marker(index)->data_index);
		EXPECT_EQ(object->location.position.x, marker(index)->location.position.x);
	}
	const monster_data *swordsman = get_monster_data(marker(0)->data_index);
	const monster_data *archer = get_monster_data(marker(3)->data_index);
	EXPECT_EQ(swordsman->owner_team_index, 0);
	EXPECT_EQ(swordsman->owner_player_index, 0) << "the team's captain";
	EXPECT_EQ(archer->owner_player_index, 1);
	EXPECT_EQ(archer->action, _monster_action_idle);
	EXPECT_EQ(archer->target_monster_index, NONE);
	EXPECT_EQ(archer->aggressor_monster_index, NONE);
	// Ammunition 14 + a draw of 6, speed 44 - 1 + a draw of 2, full mana.
	EXPECT_GE(archer->ammunition_count, 14);
	// A draw of 6 yields 0 to 5, so the ammunition lies between 14 and 19. For the speed, a draw
	// of 2 yields 0 or 1, which makes 43 or 44.
	EXPECT_LT(archer->ammunition_count, 20);
	EXPECT_GE(archer->base_movement_speed, 43);
	EXPECT_LE(archer->base_movement_speed, 44);
	EXPECT_EQ(archer->orig_type, archer->type);
	EXPECT_EQ(get_unit_definition(archer->unit_type)->player_index, 1) << "the player's own colouring";
	EXPECT_NE(get_monster_name(marker(3)->data_index)[0], 0);
	// The second argument is a number of units: 2 selects the plural and 1 the singular.
	EXPECT_STREQ(get_monster_spelling(archer->type, 2), "archers");
	EXPECT_STREQ(get_monster_spelling(archer->type, 1), "archer");

	// The invisible marker's unit comes when it is made visible.
	const int16_t arrived = make_monster_visible(marker(2)->identifier, _monster_entrance_none);
	// The call takes a marker's identifier, not its index, and returns the index of the unit. An
	// identifier that no marker has, such as 4321 below, yields NONE.
	ASSERT_NE(arrived, NONE);
	EXPECT_EQ(marker(2)->data_index, arrived);
	EXPECT_FALSE(marker(2)->flags & _marker_is_invisible_flag);
	EXPECT_EQ(make_monster_visible(4321, _monster_entrance_none), NONE);
}

TEST_F(monsters_test, a_map_built_by_the_tool_places_its_units_by_difficulty)
{
	// The markers 0 to 4 have a minimum difficulty equal to their own index, the first one by
	// leaving it out. The loop below depends on this when it compares index and difficulty
	// directly.
	write_file("unit fixture.json", R"({
  "submeshes": [1, 1], "landscape": "warr", "team_count": 2,
  "palette": [
    {"type": "unit", "tag": "swrd", "team": 0, "extra_flags": 32767},
    {"type": "unit", "tag": "arch", "team": 1, "extra_flags": 32767}
  ],
  "markers": [
    {"type": "unit", "palette_index": 0, "position": [4.5, 4.5]},
    {"type": "unit", "palette_index": 0, "position": [5.5, 4.5], "minimum_difficulty": 1},
    {"type": "unit", "palette_index": 0, "position": [6.5, 4.5], "minimum_difficulty": 2},
    {"type": "unit", "palette_index": 1, "position": [7.5, 4.5], "minimum_difficulty": 3},
    {"type": "unit", "palette_index": 1, "position": [8.5, 4.5], "minimum_difficulty": 4},
    {"type": "unit", "palette_index": 1, "position": [9.5, 4.5], "flags": ["is_invisible"]},
    {"type": "unit", "palette_index": 1, "position": [10.5, 4.5], "flags": ["respawns"]}
  ]})");
	ASSERT_TRUE(build_plugin_with_tagtool(R"({"type": "plugin", "version": -1, "tags": [
		{"group": "mesh", "subgroup": "unfx", "name": "unit fixture", "map": "unit fixture.json"}]})", "Unit Fixture"));
	// The plugin has to be scanned and opened before its mesh can be found by the tag "unfx".
	ASSERT_TRUE(scan_and_open({"Unit Fixture"}));

	// Difficulty d places the markers whose minimum is at most d, never the
	// invisible one; the respawning one always.
	for (int16_t difficulty = _difficulty_kindergarten; difficulty <= _difficulty_total_carnage; ++difficulty)
	{
		// Set before the map starts, because the difficulty is read while the markers are being
		// placed.
		game->difficulty_level = difficulty;
		start_map_from_tag(make_tag("unfx"));
		// The assertions inside start_map_from_tag leave only that helper, so the loop has to stop
		// here itself before it reads markers of a map that failed to load.
		ASSERT_FALSE(HasFatalFailure());
		for (int16_t index = 0; index < 5; ++index)
		{
			EXPECT_EQ(marker(index)->data_index != NONE, index <= difficulty) << "marker " << index << " at difficulty " << difficulty;
		}
		EXPECT_EQ(marker(5)->data_index, NONE);
		ASSERT_NE(marker(6)->data_index, NONE);
		// Markers 0 to d give d + 1 units and the respawning marker adds one. At difficulty 2
		// these are markers 0, 1, 2 and 6, four units in all.
		EXPECT_EQ(live_units().size(), size_t(difficulty + 2));
		const int16_t respawning = marker(6)->data_index;
		const int16_t identifier = get_monster_data(respawning)->identifier;
		const damage_data hit = hit_at(marker(6)->location.position);
		// The new unit is expected as soon as this call returns, with no game time in between. The
		// number of live units is therefore the same before and after the death.
		kill_monster(respawning, nullptr, &hit, _monster_death_soft);
		ASSERT_NE(marker(6)->data_index, NONE) << "respawned";
		EXPECT_EQ(get_monster_data(marker(6)->data_index)->identifier, identifier);
		EXPECT_EQ(live_units().size(), size_t(difficulty + 2));
		// Ended on each turn, since the next one starts a new map from the same mesh at another
		// difficulty.
		end_map();
	}
}

TEST_F(monsters_test, a_player_without_persistent_formations_has_its_units_start_outside_them)
{
	// The flag travels in the player's record, so every machine treats the
	// player's units alike, whichever machine is local.
	start_map({{0, 4, 4, 0, 0}, {1, 6, 4, 0, 0}}, _player_no_persistent_formations_flag);
	const monster_data *swordsman = get_monster_data(marker(0)->data_index);
	const monster_data *archer = get_monster_data(marker(1)->data_index);
	EXPECT_EQ(swordsman->formation_index, get_default_formation_index());
	EXPECT_EQ(archer->owner_player_index, 1);
	EXPECT_EQ(archer->formation_index, NONE);
	EXPECT_EQ(archer->formation_position, NONE);
	EXPECT_EQ(archer->last_formation_index, NONE);
	EXPECT_NE(archer->formation_identifier, swordsman->formation_identifier) << "each unit a new formation identifier";
}

TEST_F(monsters_test, names_count_on_from_the_first_draw_of_a_kind)
{
	start_map({{1, 4, 4, 0, 0}, {1, 5, 4, 0, 0}, {1, 6, 4, 0, 0}});
	std::vector<int16_t> names;
	for (int16_t index = 0; index < 3; ++index) names.push_back(get_monster_data(marker(index)->data_index)->original_name_string_index);
	// The names come from a string list that belongs to the kind of unit. Its length is read here
	// so that the wrap can be checked: with 5 names and a first draw of 4, the next two units get
	// 0 and 1.
	const int32_t count = count_strings_in_list(get_monster_definition(get_monster_data(marker(0)->data_index)->type)->names_string_list_index);
	EXPECT_EQ(names[1], (names[0] + 1) % count);
	EXPECT_EQ(names[2], (names[0] + 2) % count);
}

TEST_F(monsters_test, identifiers_and_indexes_convert_in_order_dropping_the_dead)
{
	start_map({{0, 4, 4, 0, 0}, {0, 5, 4, 0, 0}, {1, 6, 4, 0, 0}});
	int16_t indexes[3] = {marker(0)->data_index, marker(1)->data_index, marker(2)->data_index};
	int16_t identifiers[3];
	EXPECT_EQ(monster_indexes_to_monster_identifiers(indexes, identifiers, 3), 3);
	// Cell (5, 4) is where marker 1 stands, so the hit lies on the unit that is about to die.
	const damage_data hit = hit_at(cell_center(5, 4));
	kill_monster(indexes[1], nullptr, &hit, _monster_death_hard);
	// Filled with NONE so that an entry which was not written cannot pass for a unit's index.
	int16_t found[3] = {NONE, NONE, NONE};
	// The survivors are packed to the front in their old order. The third unit, at position 2 in
	// the input, therefore comes out at position 1, and positions in the two arrays no longer
	// match.
	ASSERT_EQ(monster_identifiers_to_monster_indexes(identifiers, found, 3), 2);
	EXPECT_EQ(found[0], indexes[0]);
	EXPECT_EQ(found[1], indexes[2]);
}

// The inline lookup yields a unit only for a used slot below the table's
// count: none for a bad index, a free slot or a slot at or past the count,
// and none once the map has ended (the count NONE, the records still there).
TEST_F(monsters_test, the_unit_lookup_yields_only_used_slots_below_the_count)
{
	start_map({{0, 4, 4, 0, 0}, {0, 5, 4, 0, 0}, {1, 6, 4, 0, 0}});
	const int16_t first = marker(0)->data_index, middle = marker(1)->data_index, last = marker(2)->data_index;
	// The cases below need this order: removing the middle unit leaves a hole below the count,
	// while the last one still marks the top of the table.
	ASSERT_TRUE(first < middle && middle < last);
	delete_monster(middle, false);
	// Deleting a unit in the middle does not lower the count, so an index below the count may
	// still belong to a free slot.
	ASSERT_EQ(get_monster_count(), last + 1);
	const struct
	{
		int16_t index;
		bool found;
	} cases[] = {{first, true}, {last, true}, {middle, false}, {NONE, false}, {INT16_MIN, false}, {int16_t(last + 1), false},
		{MAXIMUM_MONSTERS_PER_MAP, false}, {INT16_MAX, false}};
	for (const auto &c : cases) EXPECT_EQ(try_get_monster_data(c.index) != nullptr, c.found) << c.index;
	end_map();
	for (int16_t index : {first, last}) EXPECT_EQ(try_get_monster_data(index), nullptr) << index;
}

TEST_F(monsters_test, a_death_tells_the_died_procedures_and_other_units_forget_it)
{
	start_map({{0, 4, 4, 0, 0}, {1, 6, 4, 0, 0}});
	const int16_t swordsman = marker(0)->data_index, archer = marker(1)->data_index;
	// The pointer is held across the other unit's death. The attacker's own slot stays in use, so
	// the checks further down read its current state through it.
	monster_data *attacker = get_monster_data(swordsman);
	attacker->target_monster_index = archer;
	attacker->aggressor_monster_index = archer;
	// The attacker is put by hand into the middle of an attack, with target, flags, waypoints and
	// berserk state all set. Each clearing below can then be seen as a change and not as a value
	// that was there from the start.
	attacker->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_responding_to_command_flag;
	attacker->waypoint_count = 2;
	attacker->extra_flags |= _monster_is_berserk_extra_flag;
	died_calls.clear();

	const damage_data hit = hit_at(cell_center(6, 4));
	kill_monster(archer, nullptr, &hit, _monster_death_soft);
	EXPECT_EQ(try_get_monster_data(archer), nullptr);
	ASSERT_EQ(died_calls.size(), 1u);
	EXPECT_EQ(died_calls[0].monster_index, archer);
	// A kill reports both flags. The plain deletion further down reports only the clearing of
	// presets, which is how a listener can tell the two apart.
	EXPECT_EQ(died_calls[0].flags, _monster_died_show_censored_death_flag | _monster_died_clear_presets_flag);
	EXPECT_EQ(attacker->target_monster_index, NONE);
	EXPECT_EQ(attacker->aggressor_monster_index, NONE);
	EXPECT_FALSE(attacker->flags & (_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_responding_to_command_flag));
	EXPECT_TRUE(attacker->flags & _monster_attack_was_aborted_flag);
	EXPECT_EQ(attacker->waypoint_count, 0) << "no target left: it stops";
	EXPECT_FALSE(attacker->extra_flags & _monster_is_berserk_extra_flag);
	EXPECT_EQ(attacker->action, _monster_action_idle);

	died_calls.clear();
	delete_monster(swordsman, false);
	ASSERT_EQ(died_calls.size(), 1u);
	EXPECT_EQ(died_calls[0].flags, _monster_died_clear_presets_flag);
	EXPECT_TRUE(live_units().empty());
}

TEST_F(monsters_test, a_respawning_marker_brings_a_new_unit_to_the_dead_ones_player)
{
	// The first marker both respawns and remembers its location, the second does neither. This
	// lets one map cover both outcomes of a death.
	start_map({{0, 4, 4, _marker_respawns_flag | _marker_remembers_location_flag, 0}, {0, 8, 4, 0, 0}});
	const int16_t first = marker(0)->data_index;
	const int16_t identifier = get_monster_data(first)->identifier;
	// Player 2 is on team 0 as well, but is not its captain. A respawn that gave the unit to the
	// captain, as a first placement does, would return it to player 0 and fail below.
	detach_monster(first, 2, true);
	ASSERT_EQ(get_monster_data(first)->owner_player_index, 2);
	// Moved by hand away from the marker's cell, so that the remembered location differs from the
	// place where the marker was first put.
	get_object_data(get_monster_data(first)->object_index)->location.position.x += 700;
	get_monster_data(first)->flags |= _monster_ignores_user_commands_flag;

	const damage_data hit = hit_at(cell_center(4, 4));
	kill_monster(first, nullptr, &hit, _monster_death_hard);
	// The new unit's index has to be read from the marker again, as the old index belongs to the
	// dead unit.
	const int16_t second = marker(0)->data_index;
	ASSERT_NE(second, NONE) << "respawned";
	const monster_data *respawned = get_monster_data(second);
	EXPECT_EQ(respawned->identifier, identifier) << "the marker's identifier again";
	EXPECT_EQ(respawned->owner_player_index, 2) << "back to the dead unit's player";
	EXPECT_TRUE(respawned->flags & _monster_ignores_user_commands_flag);
	EXPECT_TRUE(respawned->flags & _monster_needs_to_stop_flag);
	EXPECT_EQ(get_object_data(respawned->object_index)->location.position.x, cell_center(4, 4).x + 700) << "the remembered location";

	// A marker that does not respawn leaves its unit dead.
	const int16_t other = marker(1)->data_index;
	kill_monster(other, nullptr, &hit, _monster_death_hard);
	EXPECT_EQ(try_get_monster_data(other), nullptr);
	EXPECT_EQ(live_units().size(), 1u);

	// Without the patch level that introduced respawns, none.
	game->option_flags = 0;
	kill_monster(second, nullptr, &hit, _monster_death_hard);
	EXPECT_TRUE(live_units().empty());
}

TEST_F(monsters_test, detach_and_owner_change_keep_or_renew_identifiers)
{
	start_map({{0, 4, 4, 0, 0}, {0, 6, 4, 0, 0}});
	const int16_t unit = marker(0)->data_index;
	monster_data *monster = get_monster_data(unit);
	const int16_t identifier = monster->identifier;
	// Kept because the unit type carries the player's colouring. It changes when the unit goes to
	// player 2 and must be this value again once player 0 has it back.
	const int16_t own_type = monster->unit_type;

	queued_sounds.clear();
	detach_monster(unit, 2, false);
	EXPECT_EQ(monster->owner_player_index, 2);
	EXPECT_EQ(monster->owner_team_index, 0);
	EXPECT_NE(monster->unit_type, own_type);
	EXPECT_EQ(get_unit_definition(monster->unit_type)->player_index, 2);
	EXPECT_EQ(monster->identifier, identifier) << "detaching keeps the identifier";
	EXPECT_EQ(queued_sounds, (std::vector<int16_t>{_game_sound_units_detached}));
	EXPECT_TRUE(monster->display_dirty_flags & _monster_name_dirty_flag);
	// Nothing for the same owner, nobody, or an unknown player.
	detach_monster(unit, 2, false);
	detach_monster(unit, NONE, false);
	detach_monster(unit, 9, false);
	EXPECT_EQ(monster->owner_player_index, 2);

	died_calls.clear();
	queued_sounds.clear();
	// A target is set first, because a change of owner has to drop it: the former enemy may now be
	// a friend.
	monster->target_monster_index = marker(1)->data_index;
	monster->flags |= _monster_has_valid_target_flag;
	change_monster_owner(unit, 0);
	EXPECT_EQ(monster->owner_player_index, 0);
	EXPECT_EQ(monster->unit_type, own_type);
	EXPECT_EQ(monster->identifier, FIRST_DATUM_IDENTIFIER) << "the lowest identifier from 0x8000 no unit holds";
	EXPECT_EQ(monster->target_monster_index, NONE);
	EXPECT_FALSE(monster->flags & _monster_has_valid_target_flag);
	EXPECT_TRUE(monster->flags & _monster_attack_was_aborted_flag);
	EXPECT_EQ(queued_sounds, (std::vector<int16_t>{_game_sound_new_units_received}));
	// The died procedures are called here although the unit is alive. The flags tell the listeners
	// only to clear presets, as for a deletion.
	ASSERT_EQ(died_calls.size(), 1u);
	EXPECT_EQ(died_calls[0].flags, _monster_died_clear_presets_flag);
	int16_t found;
	EXPECT_EQ(monster_identifiers_to_monster_indexes(&identifier, &found, 1), 0) << "the old identifier names nothing";
	// Player 0 is the local player and owns the unit again, which gives all three flags.
	EXPECT_EQ(evaluate_monster(unit), _evaluate_monster_friendly_flag | _evaluate_monster_owned_flag | _evaluate_monster_controllable_flag);

	// A player with no colouring of the unit's kind cannot take it; the
	// identifier is renewed all the same.
	change_monster_owner(unit, 1);
	EXPECT_EQ(monster->owner_player_index, 0);
	// The unit itself still holds 0x8000, so the lowest free identifier is now 0x8001. The cast is
	// needed because the sum is an int, while the field holds the same bits as a signed 16-bit
	// number.
	EXPECT_EQ(monster->identifier, int16_t(FIRST_DATUM_IDENTIFIER + 1));
	get_monster_data(marker(1)->data_index)->owner_team_index = 1;
	EXPECT_EQ(evaluate_monster(marker(1)->data_index), 0) << "a unit of an enemy team";
}

TEST_F(monsters_test, lists_and_centre_points)
{
	start_map({{0, 0, 0, 0, 0}, {0, 0, 2, 0, 0}, {1, 3, 0, 0, 0}});
	int16_t indexes[3] = {marker(0)->data_index, marker(1)->data_index, marker(2)->data_index};
	for (int16_t i = 0; i < 3; ++i)
	{
		object_data *object = get_object_data(get_monster_data(indexes[i])->object_index);
		// The units stand at x = 0, 0 and 900, all at y = 100. Their mean is x = 900 / 3 = 300, y
		// = 100, and the farthest unit is 600 away, the least extent accepted below.
		object->location.position.x = i == 2 ? 900 : 0;
		object->location.position.y = 100;
	}
	world_point2d centre;
	const world_distance extent = get_centerpoint_of_monster_indexes(3, indexes, &centre);
	EXPECT_EQ(centre.x, 300);
	EXPECT_EQ(centre.y, 100);
	EXPECT_GE(extent, 600);
	// An empty list has no centre: the extent is 0 and the point is marked with NONE, so a caller
	// has to check before using it as a position.
	EXPECT_EQ(get_centerpoint_of_monster_indexes(0, indexes, &centre), 0);
	EXPECT_EQ(centre.x, NONE);

	// Each unit gets one state that a single filter looks for: unit 0 is turned to stone, unit 2
	// has left the mesh and unit 1 is under the user's command.
	get_monster_data(indexes[0])->action = _monster_action_stoned;
	get_monster_data(indexes[2])->flags |= _monster_has_left_the_mesh_flag;
	get_monster_data(indexes[1])->flags |= _monster_has_received_user_command_flag;
	int16_t list[3];
	// The filters pack the list in place and return the new length, so each one starts from a
	// fresh copy. The remaining units keep their order.
	std::copy(indexes, indexes + 3, list);
	ASSERT_EQ(remove_incapacitated_monster_indexes(list, 3), 2);
	EXPECT_EQ(list[0], indexes[1]);
	EXPECT_EQ(list[1], indexes[2]);
	std::copy(indexes, indexes + 3, list);
	ASSERT_EQ(remove_monsters_that_have_left_the_mesh(list, 3), 2);
	EXPECT_EQ(list[1], indexes[1]);
	std::copy(indexes, indexes + 3, list);
	ASSERT_EQ(remove_monster_indexes_under_user_control(list, 3), 2);
	EXPECT_EQ(list[1], indexes[2]);
}

TEST_F(monsters_test, taking_a_unit_off_the_map_and_back)
{
	start_map({{1, 4, 4, 0, 0}});
	const int16_t unit = marker(0)->data_index;
	died_calls.clear();
	make_monster_invisible(marker(0)->identifier, _monster_exit_fade_out);
	// The unit keeps its slot while it is off the map, unlike one that died, so the pointer and
	// index stay good and the later call returns the same index.
	const monster_data *monster = get_monster_data(unit);
	EXPECT_TRUE(monster->flags & _monster_has_left_the_mesh_flag);
	EXPECT_TRUE(get_object_data(monster->object_index)->flags & _object_is_invisible_flag);
	EXPECT_TRUE(marker(0)->flags & _marker_is_invisible_flag);
	ASSERT_EQ(died_calls.size(), 1u);
	// Leaving the map is also reported to the died procedures, but with no flags set, so it counts
	// neither as a death nor as a reason to clear presets.
	EXPECT_EQ(died_calls[0].flags, 0);

	EXPECT_EQ(make_monster_visible(marker(0)->identifier, _monster_entrance_none), unit);
	EXPECT_FALSE(monster->flags & _monster_has_left_the_mesh_flag);
	EXPECT_FALSE(get_object_data(monster->object_index)->flags & _object_is_invisible_flag);
	// A fade that cannot start (no projectiles in this program) leaves it visible.
	make_monster_invisible(marker(0)->identifier, _monster_exit_default);
	EXPECT_EQ(make_monster_visible(marker(0)->identifier, _monster_entrance_world_knot), unit);
	EXPECT_FALSE(monster->flags & _monster_has_left_the_mesh_flag);
}

TEST_F(monsters_test, the_ninth_died_procedure_is_refused)
{
	// Start-up registered monster_died and the test's recorder.
	int accepted = 0;
	while (register_monster_died_proc([](int16_t, uint16_t) {})) ++accepted;
	EXPECT_EQ(accepted, MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS - 2);
	EXPECT_NE(log_text().find("tried to register more than #8 monster_died procedures."), std::string::npos) << log_text();
}

TEST_F(monsters_test, the_digest_follows_the_units)
{
	start_map({{0, 4, 4, 0, 0}, {1, 6, 4, 0, 0}});
	const uint64_t before = compute_world_digest();
	// Taking the digest twice shows that computing it does not itself change the world it
	// describes.
	EXPECT_EQ(compute_world_digest(), before);
	get_monster_data(marker(0)->data_index)->attack_timer = 5;
	EXPECT_NE(compute_world_digest(), before);
	// Setting the timer back to 0 must bring back the first digest, so the digest depends on the
	// present state and not on how it was reached.
	get_monster_data(marker(0)->data_index)->attack_timer = 0;
	EXPECT_EQ(compute_world_digest(), before);
	get_monster_data(marker(0)->data_index)->display_dirty_flags = 0;
	EXPECT_EQ(compute_world_digest(), before) << "status display marks are local";

	// A magically invisible unit is drawn one way for its own team and
	// another for the others; the world is the same on every machine.
	const int16_t unit = marker(0)->data_index;
	set_monster_magical_invisibility(unit, true);
	// Taken while team 0 is local, to be compared with the flags the same unit gets once team 1 is
	// local.
	const uint32_t own_team_view = get_object_data(get_monster_data(unit)->object_index)->flags;
	const uint64_t invisible = compute_world_digest();
	EXPECT_NE(invisible, before);
	EXPECT_TRUE(get_monster_data(unit)->extra_flags & _monster_cannot_be_autotargeted_extra_flag);
	set_monster_magical_invisibility(unit, false);
	EXPECT_EQ(compute_world_digest(), before);
	// Only the local viewpoint changes here. The object flags come out differently, but the digest
	// has to match, or machines playing for different teams would seem to be out of step.
	local_player_team_index = 1;
	set_monster_magical_invisibility(unit, true);
	EXPECT_NE(get_object_data(get_monster_data(unit)->object_index)->flags, own_team_view);
	EXPECT_EQ(compute_world_digest(), invisible);
}

} // namespace
