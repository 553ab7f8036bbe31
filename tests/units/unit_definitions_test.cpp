// Unit definitions loaded through the definition engine from tag files the
// tag tool builds (the demo swordsman and archer collections, and a test
// plugin of monster, unit and artifact records over them): the postprocess
// steps that adapt a definition to the game's options and version, the
// records refused, and custom unit definitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../foundation/tag_files_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "game.h"
#include "new_game.h"
#include "string_lists.h"
#include "unit_definitions.h"

namespace {

// The test plugin: monsters over the demo swordsman's collection ('swrd').
const char *const plugin_source = R"({"type": "plugin", "version": -1, "tags": [
  {"group": "mons", "subgroup": "mel1", "name": "melee 100", "collection_tag": "swrd", "object_tag": "swrd",
   "monster_class": "melee", "pathfinding_radius": 100, "base_movement_speed": 40, "sequence_indexes": {"idle": 0, "moving": 1}},
  {"group": "mons", "subgroup": "mel2", "name": "melee 155", "collection_tag": "swrd", "object_tag": "swrd",
   "monster_class": "melee", "pathfinding_radius": 155, "sequence_indexes": {"idle": 0}},
  {"group": "mons", "subgroup": "mel3", "name": "melee 99", "collection_tag": "swrd", "object_tag": "swrd",
   "monster_class": "melee", "pathfinding_radius": 99, "sequence_indexes": {"idle": 0}},
  {"group": "mons", "subgroup": "mis1", "name": "missile 90", "collection_tag": "swrd", "object_tag": "swrd",
   "monster_class": "missile", "pathfinding_radius": 90, "base_movement_speed": 40, "sequence_indexes": {"idle": 0}},
  {"group": "mons", "subgroup": "frq0", "name": "frequency off", "collection_tag": "swrd", "object_tag": "swrd",
   "use_attack_frequency": 1, "attack_frequency_lower_bound": 0, "attack_frequency_delta": 0},
  {"group": "mons", "subgroup": "frq1", "name": "frequency 30 10", "collection_tag": "swrd", "object_tag": "swrd",
   "use_attack_frequency": 1, "attack_frequency_lower_bound": 30, "attack_frequency_delta": 10},
  {"group": "mons", "subgroup": "frq2", "name": "frequency unused", "collection_tag": "swrd", "object_tag": "swrd",
   "attack_frequency_lower_bound": -5, "attack_frequency_delta": -9},
  {"group": "mons", "subgroup": "plan", "name": "not skittish", "collection_tag": "swrd", "object_tag": "swrd",
   "terrain_costs": {"sloped": -127, "grass": 6, "desert": 16}},
  {"group": "mons", "subgroup": "skt1", "name": "skittish", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["is_skittish"], "terrain_costs": {"sloped": -127, "grass": 6, "desert": 16}},
  {"group": "mons", "subgroup": "skt2", "name": "skittish runner", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["is_skittish"], "sequence_indexes": {"running": 1}, "terrain_costs": {"sloped": -1, "grass": -128, "desert": -1}},
  {"group": "mons", "subgroup": "skt3", "name": "skittish reads all", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["is_skittish", "ignores_terrain_costs_for_impassability"], "terrain_costs": {"sloped": -1, "grass": -1, "desert": -1}},
  {"group": "mons", "subgroup": "mrsh", "name": "no marsh", "collection_tag": "swrd", "object_tag": "swrd",
   "terrain_costs": {"media_deep": -1}, "movement_modifiers": {"marsh": 0}},
  {"group": "mons", "subgroup": "nvis", "name": "sees through", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["does_not_respect_visibility"], "monster_class": "melee"},
  {"group": "mons", "subgroup": "hvis", "name": "harmless sees through", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["does_not_respect_visibility"], "monster_class": "harmless"},
  {"group": "mons", "subgroup": "capt", "name": "captain", "collection_tag": "swrd", "object_tag": "swrd", "flags": ["is_captain"]},
  {"group": "mons", "subgroup": "arty", "name": "many artifacts", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["carries_multiple_artifacts"], "maximum_artifacts_carried": 30},
  {"group": "mons", "subgroup": "arto", "name": "no artifacts", "collection_tag": "swrd", "object_tag": "swrd",
   "flags": ["carries_multiple_artifacts"], "maximum_artifacts_carried": 0},
  {"group": "mons", "subgroup": "atk5", "name": "five attacks", "collection_tag": "swrd", "object_tag": "swrd", "number_of_attacks": 5},
  {"group": "mons", "subgroup": "vis9", "name": "no such sight", "collection_tag": "swrd", "object_tag": "swrd", "visibility_type": 9},
  {"group": "mons", "subgroup": "seq9", "name": "no such sequence", "collection_tag": "swrd", "object_tag": "swrd",
   "sequence_indexes": {"taunting": 9}},
  {"group": "mons", "subgroup": "nams", "name": "missing names", "collection_tag": "swrd", "object_tag": "swrd",
   "names_string_list_tag": "nope", "number_of_attacks": 1,
   "attacks": [{"maximum_range": 300, "recovery_time": 12, "sequences": [{"sequence_index": 2}]}]},
  {"group": "unit", "subgroup": "mism", "name": "mismatched unit", "monster_tag": "mel1", "collection_reference_tag": "arch"},
  {"group": "unit", "subgroup": "mel1", "name": "melee unit", "monster_tag": "mel1", "collection_reference_tag": "swrd"},
  {"group": "arti", "subgroup": "amul", "name": "amulet", "collection_tag": "swrd", "sequence_indexes": [0],
   "flags": ["has_timed_expiry", "restricted_by_collection", "overrides_owner_monster"], "expiry_timer": 0,
   "monster_override_tag": "gone", "override_attack": {"repetitions": 3, "maximum_range": 700}},
  {"group": "arti", "subgroup": "tmd1", "name": "timed", "collection_tag": "swrd", "sequence_indexes": [0],
   "flags": ["has_timed_expiry", "overrides_owner_monster"], "expiry_timer": 90, "monster_override_tag": "mel2"}
]})";

// Fixture that builds the plugin and opens a map for each test. Records are loaded and
// postprocessed when first asked for, under the options, type and version in force then, so a test
// that needs other settings calls restart before it fetches a record with monster().
class unit_definitions_test : public tag_files_fixture
{
protected:
	// The engine parts are initialized once for the suite; what belongs to a map is started and
	// ended around each test by start_map and end_map.
	static void SetUpTestSuite()
	{
		preinitialize_definitions();
		initialize_string_definitions();
		initialize_shapes();
		initialize_collection_references();
		initialize_unit_definitions();
		ASSERT_TRUE(initialize_game_data());
	}

	void SetUp() override
	{
		tag_files_fixture::SetUp();
		// A fatal assertion in the base SetUp returns only from that function, so without this
		// check the set-up would go on with no usable folder.
		if (HasFatalFailure()) return;
		const std::filesystem::path demo = std::filesystem::path(VAEL_GAME_DIR) / "tags" / "large install";
		ASSERT_TRUE(std::filesystem::exists(demo)) << "the demo data are not built";
		// The demo file is copied into the test's own folder because the plugin's records refer to
		// its collections 'swrd' and 'arch'. It has to be there before the tags are scanned.
		std::filesystem::copy_file(demo, folder / "tags" / "large install", std::filesystem::copy_options::overwrite_existing);
		ASSERT_TRUE(build_plugin_with_tagtool(plugin_source, "Units"));
		ASSERT_TRUE(scan_and_open({"Units"}));
		// Clears what building and scanning may have left, so that a pending error seen in a test
		// comes from the record it asked for.
		reset_error_state();
		// These are the baseline settings that the defaults of restart repeat. They are in place
		// before the map starts, so no record can be postprocessed under the settings of an
		// earlier test.
		game->type = _game_type_local;
		game->option_flags = 0;
		game_play_version = 1800;
		start_map();
	}

	void TearDown() override
	{
		// The map is closed before the base class takes down the tag files its definitions were
		// loaded from.
		end_map();
		tag_files_fixture::TearDown();
	}

	void start_map()
	{
		initialize_all_definitions_for_new_map();
		initialize_shapes_for_new_map();
	}

	// Runs against the order of start_map: shapes go first and the definitions last.
	void end_map()
	{
		dispose_shapes_from_old_map();
		dispose_string_definitions_from_old_map();
		dispose_all_definitions_from_old_map();
	}

	// A fresh map with these options and version, so every record is postprocessed again.
	void restart(uint32_t options, int16_t version = 1800, int16_t type = _game_type_local)
	{
		// The old map is closed under its old settings and the new ones are in place before the
		// next begins. Changing game->option_flags alone would leave loaded records as they were
		// first postprocessed.
		end_map();
		game->option_flags = options;
		game->type = type;
		game_play_version = version;
		start_map();
	}

	// Loads the record on demand and gives nullptr when it is refused, which the tests of damaged
	// records use. Fetch the pointer again after a restart, as end_map disposes of the
	// definitions.
	const monster_definition *monster(const char *subgroup)
	{
		// The last argument asks for the record to be loaded if needed. A record that fails to
		// postprocess yields NONE here, not an index to a half-prepared definition.
		const int16_t index = try_definition_tag_to_index(get_monster_definitions(), string_to_tag(subgroup), true);
		return index == NONE ? nullptr : get_monster_definition(index);
	}
};

TEST_F(unit_definitions_test, a_demo_definition_loads_with_its_references)
{
	const monster_definition *archer = monster("arch");
	ASSERT_NE(archer, nullptr) << log_text();
	EXPECT_EQ(archer->collection_index, get_collection_index(make_tag("arch")));
	EXPECT_EQ(archer->next_name_string_index, NONE);
	EXPECT_NE(archer->names_string_list_index, NONE);
	EXPECT_EQ(count_strings_in_list(archer->names_string_list_index), 14);
	EXPECT_STREQ(get_string_from_list(archer->spelling_string_list_index, 1), "archers");
	// The attack records are converted at load.
	EXPECT_EQ(archer->attacks[0].maximum_range, 3584);
	// The sequences nested in an attack are converted as well: a 2 left in the file's byte order
	// would read as 512.
	EXPECT_EQ(archer->attacks[0].sequences[0].sequence_index, 2);
	EXPECT_EQ(archer->attacks[0].flags, uint16_t(_monster_attack_is_primary_flag | _monster_attack_uses_ammunition_flag
		| _monster_attack_leads_target_flag));
	EXPECT_EQ(archer->hack_flags, 0);
	EXPECT_EQ(archer->more_hack_flags, 0);
	// Deep water and the impassable terrains are closed to it.
	EXPECT_EQ(archer->terrain_impassability_flags, uint16_t((1 << 2) | (1 << 3) | (1 << 14) | (1 << 15)));

	// The unit and the monster share the tag 'arch' but live in separate groups, so each lookup
	// names its own definition table.
	const int16_t unit_type = try_definition_tag_to_index(get_unit_definitions(), make_tag("arch"), true);
	const unit_definition *unit = get_unit_definition(unit_type);
	ASSERT_NE(unit, nullptr);
	// Comparing pointers shows that the unit resolved its monster tag to the record already
	// loaded, not to a second copy.
	EXPECT_EQ(get_monster_definition(unit->monster_type), archer);
	EXPECT_EQ(unit->player_index, NONE);
	// A unit loaded from a tag names itself as parent. Custom units use the same field to name
	// their base.
	EXPECT_EQ(unit->parent_unit_tag, make_tag("arch"));
	EXPECT_EQ(get_collection_reference(unit->collection_reference_index)->collection_tag, make_tag("arch"));
}

TEST_F(unit_definitions_test, movement_options_widen_radii_and_slow_vqdx_units)
{
	struct radius_case
	{
		const char *monster;
		uint32_t options;
		int16_t radius, speed;
		uint8_t more_hack_flags;
		uint16_t hack_flags;
	};
	const uint8_t spread = _more_hack_walks_around_blockage_flag | _more_hack_responds_to_enemies_flag;
	// Radii of 99 and 100 widen to 162 and 200, so the two rows sit on either side of a boundary,
	// while 155 is left alone. The qdx option gives the same widening and also cuts a speed of 40
	// by a tenth to 36; only the missile unit gains the shift-click flag from it. The plugin gives
	// mel2 and mel3 no speed, hence their 0.
	const radius_case cases[] = {
		{"mel1", 0, 100, 40, 0, 0},
		{"mel1", _game_option_uses_anticlump_flag, 200, 40, spread, _hack_chases_enemy_during_recovery_flag},
		{"mel2", _game_option_uses_anticlump_flag, 155, 0, spread, _hack_chases_enemy_during_recovery_flag},
		{"mel3", _game_option_uses_anticlump_flag, 162, 0, spread, _hack_chases_enemy_during_recovery_flag},
		{"mis1", _game_option_uses_anticlump_flag, 120, 40, spread, _hack_chases_enemy_during_recovery_flag},
		{"mis1", _game_option_uses_qdx_flag, 120, 36, uint8_t(spread | _more_hack_shift_click_targets_group_flag),
			_hack_chases_enemy_during_recovery_flag},
		{"mel1", _game_option_uses_qdx_flag, 200, 36, spread, _hack_chases_enemy_during_recovery_flag},
	};
	for (const radius_case &c : cases)
	{
		// Without a new map the second mel1 row would find the record still holding the radius of
		// 100 from the first.
		restart(c.options);
		const monster_definition *definition = monster(c.monster);
		ASSERT_NE(definition, nullptr) << c.monster;
		EXPECT_EQ(definition->pathfinding_radius, c.radius) << c.monster << " options " << c.options;
		EXPECT_EQ(definition->base_movement_speed, c.speed) << c.monster << " options " << c.options;
		EXPECT_EQ(definition->more_hack_flags, c.more_hack_flags) << c.monster << " options " << c.options;
		EXPECT_EQ(definition->hack_flags, c.hack_flags) << c.monster << " options " << c.options;
	}
}

TEST_F(unit_definitions_test, attack_frequency_bounds_are_ordered_or_switched_off)
{
	// With use switched on and both bounds 0 there is no frequency to apply, so use is switched
	// off.
	const monster_definition *off = monster("frq0");
	const monster_definition *bounded = monster("frq1");
	const monster_definition *unused = monster("frq2");
	ASSERT_TRUE(off && bounded && unused);
	EXPECT_EQ(off->use_attack_frequency, 0);
	EXPECT_EQ(bounded->use_attack_frequency, 1);
	EXPECT_EQ(bounded->attack_frequency_lower_bound, 30);
	// The delta ends up no smaller than the lower bound: the stored 10 is raised to 30. For the
	// unused record, -9 against a lower bound of -5 becomes -5 in the same way.
	EXPECT_EQ(bounded->attack_frequency_delta, 30);
	EXPECT_EQ(unused->attack_frequency_delta, -5) << "without use the larger bound is taken";
}

TEST_F(unit_definitions_test, only_skittish_definitions_read_behaviour_bytes)
{
	// The two flag fields stand in the opposite order to those of radius_case: here hack_flags
	// comes first. A row copied from one table to the other needs them swapped.
	struct behaviour_case
	{
		const char *monster;
		int16_t version;
		uint32_t options;
		uint16_t hack_flags;
		uint8_t more_hack_flags;
		int8_t sloped, grass, desert; // terrain-cost bytes 4, 6, 7 afterwards
		int16_t visibility_type;
	};
	// The plan and skt1 records carry the same three cost bytes and differ in the skittish flag,
	// so the plan rows show that 6 and 16 stay ordinary terrain costs without it. For skt1 those
	// bytes turn into flags and are then zeroed. The skt2 record does have a running sequence but
	// gets no charge flag, since its byte 6 is 0x80 and lacks that bit.
	const behaviour_case cases[] = {
		{"plan", 1800, 0, 0, 0, -127, 6, 16, _visibility_type_nearsighted},
		{"plan", 1800, _game_option_uses_anticlump_flag, _hack_chases_enemy_during_recovery_flag,
			_more_hack_walks_around_blockage_flag | _more_hack_responds_to_enemies_flag, -127, 6, 16, _visibility_type_nearsighted},
		// Byte 6 = 6: resizable and, without a running sequence, no charge; byte 7 = 16: walks on water;
		// byte 4 = 0x81: moves to shoot uphill and can target flying. A negative byte 4 stays from 1511.
		{"skt1", 1800, 0, _hack_resizable_selection_box_flag | _hack_walks_on_water_flag,
			_more_hack_moves_to_shoot_uphill_flag | _more_hack_can_target_flying_flag, -127, 0, 0, _visibility_type_nearsighted},
		{"skt1", 1510, 0, _hack_resizable_selection_box_flag | _hack_walks_on_water_flag,
			_more_hack_moves_to_shoot_uphill_flag | _more_hack_can_target_flying_flag, 0, 0, 0, _visibility_type_nearsighted},
		// Byte 6 = 0x80 gives long-range eyesight and the long-range sight; bytes 4 and 7 are -1, not read.
		{"skt2", 1800, 0, _hack_has_long_range_eyesight_flag, 0, -1, 0, 0, _visibility_type_long_range},
		// With ignores-terrain-costs every byte is read, -1 included.
		{"skt3", 1800, 0, 0xffff & ~uint16_t(_hack_unit_can_charge_flag),
			_more_hack_moves_to_shoot_uphill_flag | _more_hack_shift_click_targets_group_flag | _more_hack_can_target_flying_flag
				| _more_hack_walks_around_blockage_flag | _more_hack_chases_intelligently_flag,
			-1, 0, 0, _visibility_type_long_range},
	};
	for (const behaviour_case &c : cases)
	{
		// The version matters as much as the options: skt1 keeps -127 in byte 4 at 1800 but has it
		// cleared to 0 at 1510, with the same flags read from it both times.
		restart(c.options, c.version);
		const monster_definition *definition = monster(c.monster);
		ASSERT_NE(definition, nullptr) << c.monster;
		EXPECT_EQ(definition->hack_flags, c.hack_flags) << c.monster << " at " << c.version;
		EXPECT_EQ(definition->more_hack_flags, c.more_hack_flags) << c.monster << " at " << c.version;
		EXPECT_EQ(definition->terrain_costs[4], c.sloped) << c.monster << " at " << c.version;
		EXPECT_EQ(definition->terrain_costs[6], c.grass) << c.monster << " at " << c.version;
		EXPECT_EQ(definition->terrain_costs[7], c.desert) << c.monster << " at " << c.version;
		EXPECT_EQ(definition->visibility_type, c.visibility_type) << c.monster << " at " << c.version;
	}
}

TEST_F(unit_definitions_test, a_terrain_without_speed_is_impassable_from_version_1301)
{
	// A bit's position in the mask is the terrain's index, so deep water is terrain 3 and marsh
	// terrain 9. The record closes deep water with a cost of -1, but marsh only with a movement
	// modifier of 0.
	const uint16_t deep = 1 << 3, marsh = 1 << 9;
	restart(0, 1300);
	// At 1300 the cost alone decides, so a marsh with no speed still counts as passable.
	EXPECT_EQ(monster("mrsh")->terrain_impassability_flags, deep);
	restart(0, 1301);
	EXPECT_EQ(monster("mrsh")->terrain_impassability_flags, deep | marsh);
	// Ignoring terrain costs for impassability counts only from 1701.
	restart(0, 1700);
	// The record skt3 has a cost of -1 for sloped ground, terrain 4. At 1700 that still closes it
	// despite the ignoring flag; one version later the flag is obeyed and the bit is gone.
	EXPECT_EQ(monster("skt3")->terrain_impassability_flags & (1 << 4), 1 << 4);
	restart(0, 1701);
	EXPECT_EQ(monster("skt3")->terrain_impassability_flags & (1 << 4), 0);
}

TEST_F(unit_definitions_test, network_games_adapt_visibility_and_captains_mark_the_game)
{
	// In a networked game the flag is taken from the melee monster but left on the harmless one.
	// The cooperative option or a local game leaves it on the melee monster too.
	restart(0, 1800, _game_type_networked);
	EXPECT_FALSE(monster("nvis")->flags & _monster_does_not_respect_visibility_flag);
	EXPECT_TRUE(monster("hvis")->flags & _monster_does_not_respect_visibility_flag);
	restart(_game_option_cooperative_flag, 1800, _game_type_networked);
	EXPECT_TRUE(monster("nvis")->flags & _monster_does_not_respect_visibility_flag);
	restart(0, 1800, _game_type_local);
	EXPECT_TRUE(monster("nvis")->flags & _monster_does_not_respect_visibility_flag);

	// The captain mark is a side effect of loading a captain, so this has to be checked before
	// 'capt' is first asked for. The restart above set the options to 0, and loading 'nvis' did
	// not add the mark.
	EXPECT_FALSE(game->option_flags & _game_option_has_captains_flag);
	ASSERT_NE(monster("capt"), nullptr);
	EXPECT_TRUE(game->option_flags & _game_option_has_captains_flag);

	// A stored 30 is cut down to the limit. A stored 0 instead removes the flag for carrying
	// several artifacts, as the next check shows.
	EXPECT_EQ(monster("arty")->maximum_artifacts_carried, MAXIMUM_ARTIFACTS_CARRIED);
	EXPECT_FALSE(monster("arto")->flags & _monster_carries_multiple_artifacts_flag);
}

TEST_F(unit_definitions_test, damaged_records_are_refused_and_stay_as_read)
{
	struct refused_case
	{
		const char *monster;
		int16_t error;
		const char *message;
	};
	// Each record breaks one rule: too many attacks, a visibility type outside its range, a
	// sequence beyond the three its collection has, and a string list tag that does not exist. The
	// sequence message is compared only up to the word "for".
	const refused_case cases[] = {
		{"atk5", _error_data_corrupted, "monster definition 'atk5' has #5 attacks (at most #4)."},
		{"vis9", _error_data_corrupted, "monster definition 'vis9' has visibility type #9 not in [#0,#4)."},
		{"seq9", _error_out_of_bounds, "sequence #9 not in [#0,#3) for"},
		{"nams", _error_file_system_read, "couldn't read tag header for string 'nope'."},
	};
	for (const refused_case &c : cases)
	{
		// Each row starts with no pending error, or the code left by the row before could pass for
		// this one's.
		reset_error_state();
		EXPECT_EQ(monster(c.monster), nullptr) << c.monster;
		EXPECT_EQ(get_pending_error(), c.error) << c.monster;
		EXPECT_NE(log_text().find(c.message), std::string::npos) << c.monster << ": " << log_text();
		// Beside its specific message, a refusal logs the general failure line with the record's
		// tag, so the two together tie the cause to the record.
		EXPECT_NE(log_text().find(std::string("monster definition postprocess failed on '") + c.monster + "'."), std::string::npos);
	}

	// The refused record keeps its stored attacks: asked for again, it is
	// postprocessed from the same bytes and refused the same way.
	definition_globals *definitions = get_monster_definitions();
	// The index is looked up by subgroup tag because monster() gives only nullptr for a refused
	// record. The record itself is still in the table.
	const int16_t index = subgroup_tag_to_definition_index(definitions, make_tag("nams"));
	ASSERT_NE(index, NONE);
	EXPECT_FALSE(get_definition_flags(definitions, index) & _definition_postprocessed_flag);
	// This reads the record as it is stored, so its fields can be inspected even though
	// postprocessing failed.
	const auto *raw = static_cast<const monster_definition *>(try_and_get_definition(definitions, index));
	// Swaps the two bytes to get the value as it stands in the file: 300 is 0x012C and becomes
	// 0x2C01, or 11265; 12 becomes 3072. The casts to unsigned keep the shifts free of sign bits.
	auto stored = [](int16_t value) { return int16_t(uint16_t((uint16_t(value) << 8) | (uint16_t(value) >> 8))); };
	EXPECT_EQ(raw->attacks[0].maximum_range, stored(300)) << "still big-endian";
	// The collection reference is not left filled in either, so a failed attempt leaves no
	// resolved index behind.
	EXPECT_EQ(raw->collection_index, NONE);
	EXPECT_EQ(monster("nams"), nullptr);
	// Looked at after the second refusal: had either attempt left its converted attacks in the
	// record, this would read 12, and a further attempt would swap the bytes the wrong way.
	EXPECT_EQ(raw->attacks[0].recovery_time, stored(12));
}

TEST_F(unit_definitions_test, a_unit_whose_monster_and_colouring_name_other_collections_is_refused)
{
	reset_error_state();
	// The unit takes its monster from 'mel1', which uses collection 'swrd', but its colouring from
	// 'arch'. Each reference is valid alone; the pair is refused because colours have to belong to
	// the collection the monster is drawn from.
	EXPECT_EQ(try_definition_tag_to_index(get_unit_definitions(), make_tag("mism"), true), NONE);
	EXPECT_EQ(get_pending_error(), _error_data_mismatch);
	EXPECT_NE(log_text().find("mismatched unit unit definition has mismatched collection reference (arch) and monster (swrd)."),
		std::string::npos)
		<< log_text();
}

TEST_F(unit_definitions_test, artifacts_drop_what_they_cannot_keep)
{
	const int16_t amulet = try_definition_tag_to_index(get_artifact_definitions(), make_tag("amul"), true);
	const artifact_definition *definition = get_artifact_definition(amulet);
	ASSERT_NE(definition, nullptr) << log_text();
	EXPECT_EQ(definition->flags, 0u) << "no timer, no restriction tag, no override monster";
	// Each of the three flags falls for its own reason: the expiry timer is 0, no restricting
	// collection is named, and the monster tag 'gone' matches no record. The artifact itself still
	// loads.
	EXPECT_EQ(definition->override_attack.repetitions, 3);
	// The override attack survives even though the monster override was dropped. The plugin names
	// no projectile for it, which ends up as NONE and not as index 0, a possible real entry.
	EXPECT_EQ(definition->override_attack.maximum_range, 700);
	EXPECT_EQ(definition->override_attack.projectile_type, NONE);
	EXPECT_EQ(definition->collection_index, get_collection_index(make_tag("swrd")));

	// The counterpart to the amulet: with a timer of 90 and an existing monster, both flags stay.
	const artifact_definition *timed = get_artifact_definition(try_definition_tag_to_index(get_artifact_definitions(), make_tag("tmd1"), true));
	ASSERT_NE(timed, nullptr);
	EXPECT_EQ(timed->flags, uint32_t(_artifact_has_timed_expiry_flag | _artifact_overrides_owner_monster_flag));
	// The override tag has been resolved to an index that leads to the same record a direct lookup
	// finds.
	EXPECT_EQ(get_monster_definition(timed->monster_override_type), monster("mel2"));
}

TEST_F(unit_definitions_test, a_custom_unit_is_a_copy_that_names_its_base)
{
	// The base is fetched first so its index and fields can be compared with those of the copy.
	const int16_t base = try_definition_tag_to_index(get_unit_definitions(), make_tag("swrd"), true);
	ASSERT_NE(base, NONE);
	const int16_t plain = custom_unit_definition(make_tag("swrd"), nullptr, nullptr);
	ASSERT_NE(plain, NONE);
	// The copy has an entry of its own, so the base stays separate from it.
	EXPECT_NE(plain, base);
	const unit_definition *copy = get_unit_definition(plain);
	EXPECT_EQ(copy->parent_unit_tag, make_tag("swrd"));
	EXPECT_EQ(copy->monster_type, get_unit_definition(base)->monster_type);
	EXPECT_EQ(copy->collection_reference_index, get_unit_definition(base)->collection_reference_index) << "no colours: the base's";
	// A subgroup of 0 keeps the copy out of tag lookups. If it kept 'swrd', two entries would
	// answer to one tag and the next check could return the copy.
	EXPECT_EQ(get_definition_subgroup(get_unit_definitions(), plain), 0u);
	EXPECT_EQ(try_definition_tag_to_index(get_unit_definitions(), make_tag("swrd"), true), base) << "the tag still finds the base";

	// A base that cannot be found gives NONE, so callers have to test the index before using it.
	EXPECT_EQ(custom_unit_definition(make_tag("none"), nullptr, nullptr), NONE);
}

} // namespace
