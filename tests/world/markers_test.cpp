// Markers on a generated map: numbering, the stored form, palette lookups,
// scans, creation in type order through the registered procedures, and
// which palette entries a game's scoring places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game.h"
#include "markers.h"
#include "mesh_test_support.h"
#include "world_digest.h"

namespace {

// Fields not set here are zero. Identifier 0, the default, stands for "not numbered yet": such
// markers hold 1000 or more once SetUp has run. The data index of 77 is a leftover, which lets a
// test see that creation starts from NONE and not from whatever the marker held.
marker_data marker_of(int16_t type, int16_t palette_index, int16_t identifier = 0)
{
	marker_data marker{};
	marker.type = type;
	marker.palette_index = palette_index;
	marker.identifier = identifier;
	marker.location.position = {1000 + 10 * type, 2000, 0};
	marker.data_index = 77;
	return marker;
}

// The count of 5 and tag index of 9 are leftovers too. Setting up a map must clear them to 0 and
// NONE, while the palette codec must carry them through unchanged, so both values have to differ
// from what a cleared entry holds.
marker_palette_entry entry_of(int16_t type, tag subgroup, uint32_t extra_flags = 0)
{
	marker_palette_entry entry{};
	entry.type = type;
	entry.tag = subgroup;
	entry.team_index = NONE;
	entry.extra_flags = extra_flags;
	entry.count = 5;
	entry.tag_index = 9;
	return entry;
}

// Palette and create procedures write to the same list, so their order relative to each other can
// be checked. It outlives a single test, and SetUp empties it.
std::vector<std::string> calls;

// Writing 42 into the entry shows that the procedure is handed the map's own palette entry: the
// test later reads 42 back through a palette lookup.
void record_palette(marker_palette_entry *entry)
{
	calls.push_back("palette " + std::to_string(entry->type));
	entry->tag_index = 42;
}

// The data index is logged before it is overwritten, so the log shows what the marker held on
// entry. The new index is the identifier less 900: 1000 gives 100, 1200 gives 300 and 1001 gives
// 101, so each unit marker can be found again by its own data index.
int16_t record_create(marker_data *marker)
{
	calls.push_back("create " + std::to_string(marker->type) + " " + std::to_string(marker->identifier) + " " +
		std::to_string(marker->data_index));
	marker->data_index = int16_t(marker->identifier - 900);
	marker->data_identifier = 3;
	return marker->data_index;
}

// Holds the data indexes handed to the delete procedure, in call order.
std::vector<int16_t> deleted;

void record_delete(int16_t index)
{
	deleted.push_back(index);
}

class markers_test : public generated_mesh_test
{
protected:
	void SetUp() override
	{
		generated_mesh_test::SetUp();
		initialize_markers();
		// A game that already exists is kept; the scoring test needs one whose fields it can
		// write.
		if (!game)
		{
			ASSERT_TRUE(initialize_game_data());
		}
		calls.clear();
		deleted.clear();
		install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
			// Unit entries are mixed with other types, so an index within a type differs from the
			// position in the palette: "arch" is unit entry 1 but palette entry 2.
			contents.palette = {entry_of(_marker_monster, make_tag("warr")), entry_of(_marker_scenery, make_tag("tree")),
				entry_of(_marker_monster, make_tag("arch")), entry_of(_marker_model, make_tag("hous"))};
			// Markers 0, 2 and 3 are units, 1 is scenery and 4 is a model. Markers 2 and 4 bring
			// identifiers of their own; the others come in with 0.
			contents.markers = {marker_of(_marker_monster, 0), marker_of(_marker_scenery, 0), marker_of(_marker_monster, 1, 1200),
				marker_of(_marker_monster, 0), marker_of(_marker_model, 0, 7)};
		});
		initialize_markers_for_new_map();
	}

	void TearDown() override
	{
		// Procedures registered by one test must not be called in the next, so the entry of each
		// type is emptied whether or not this test filled it.
		for (int16_t type = 0; type < NUMBER_OF_MARKER_TYPES; ++type) register_marker_type_procedures(type, nullptr);
		generated_mesh_test::TearDown();
	}
};

} // namespace

TEST_F(markers_test, identifiers_are_numbered_from_1000_per_type)
{
	EXPECT_EQ(get_marker_by_index(0)->identifier, 1000);
	EXPECT_EQ(get_marker_by_index(1)->identifier, 1000) << "scenery counts on its own";
	EXPECT_EQ(get_marker_by_index(2)->identifier, 1200) << "a given identifier stays";
	EXPECT_EQ(get_marker_by_index(3)->identifier, 1001) << "and the others still start at 1000";
	EXPECT_EQ(get_marker_by_index(4)->identifier, 7);
	int32_t count = 0;
	const marker_palette_entry *palette = get_mesh_marker_palette(&count);
	// The entries came in with 5 and 9, so zero and NONE here prove a reset.
	for (int32_t i = 0; i < count; ++i)
	{
		EXPECT_EQ(palette[i].count, 0);
		EXPECT_EQ(palette[i].tag_index, NONE);
	}
	EXPECT_EQ(get_marker_by_identifier(_marker_monster, 1001), get_marker_by_index(3));
	// Identifiers are looked up within a type: 1001 exists, but as a unit, and the one scenery
	// marker is 1000.
	EXPECT_EQ(get_marker_by_identifier(_marker_scenery, 1001), nullptr);
	EXPECT_EQ(get_marker_index(get_marker_by_index(4)), 4);
	// One past the last of five markers gives null. The sorting test ends its loop on this.
	EXPECT_EQ(get_marker_by_index(5), nullptr);
	EXPECT_EQ(count_markers(_marker_monster), 3);
}

TEST_F(markers_test, palette_entries_are_counted_within_their_type)
{
	EXPECT_EQ(get_marker_palette_entry(_marker_monster, 1)->tag, make_tag("arch"));
	EXPECT_EQ(get_marker_palette_entry(_marker_scenery, 0)->tag, make_tag("tree"));
	EXPECT_EQ(count_marker_palette_entries(_marker_monster), 2);

	// The palette has a single model entry, so 0 is the one index that works for this type.
	EXPECT_EQ(get_marker_palette_entry(_marker_model, 2), nullptr);

	scan_marker_palette_state scan;
	new_scan_marker_palette_state(&scan, _marker_monster, make_tag("arch"));
	EXPECT_EQ(scan_marker_palette(&scan)->tag, make_tag("arch"));
	// The scan reports the position in the whole palette. Its typed index has already moved past
	// the entry found, so 1 is taken off to get the index within the type.
	EXPECT_EQ(scan.result_palette_index, 2);
	EXPECT_EQ(scan.typed_index - 1, 1) << "its place among the unit entries";
	EXPECT_EQ(scan_marker_palette(&scan), nullptr);

	scan_markers_state markers;
	// Marker 2 is a unit as well but uses palette index 1, so a scan for index 0 passes over it.
	new_scan_markers_state(&markers, _marker_monster, 0, NONE);
	std::vector<int16_t> found;
	while (scan_markers(&markers)) found.push_back(markers.result_marker_index);
	EXPECT_EQ(found, (std::vector<int16_t>{0, 3}));
}

TEST_F(markers_test, missing_palette_entries_warn_once_per_type)
{
	// The palette holds nothing of this type, hence the empty range [0,#0) in the message. Asking
	// for 3 first and 0 second keeps the two misses apart: the text "index #0" could come only
	// from the second.
	EXPECT_EQ(get_marker_palette_entry(_marker_local_projectile_group, 3), nullptr);
	EXPECT_EQ(get_marker_palette_entry(_marker_local_projectile_group, 0), nullptr);
	const std::string text = log_text();
	EXPECT_NE(text.find("Mesh has incomplete marker palette for type 'local projectile group'..."), std::string::npos) << text;
	EXPECT_NE(text.find(" -> Marker palette index #3 for not in range [0,#0)!"), std::string::npos);
	EXPECT_EQ(text.find("index #0"), std::string::npos) << "the second miss of the type says nothing";
}

TEST_F(markers_test, the_world_is_created_type_by_type)
{
	const marker_type_procedures procedures = {record_palette, record_create, record_delete};
	register_marker_type_procedures(_marker_monster, &procedures);
	register_marker_type_procedures(_marker_model, &procedures);
	// Without a create procedure the palette entries of a type are still prepared, but its markers
	// get no data.
	const marker_type_procedures palette_only = {record_palette, nullptr, nullptr};
	register_marker_type_procedures(_marker_scenery, &palette_only);
	add_markers_to_new_map();
	// Types run in rising number: scenery is 1, units 3, models 6. Within a type the palette
	// entries come first, because creation may rely on them, then the markers in list order. The
	// -1 at the end of each create line shows that the leftover 77 was cleared before the
	// procedure ran.
	EXPECT_EQ(calls, (std::vector<std::string>{"palette 1", "palette 3", "palette 3", "create 3 1000 -1", "create 3 1200 -1", "create 3 1001 -1",
						 "palette 6", "create 6 7 -1"}));
	EXPECT_EQ(get_marker_by_index(1)->data_index, NONE) << "every marker starts with nothing created";
	EXPECT_EQ(get_marker_palette_entry(_marker_monster, 0)->tag_index, 42);
	// Marker 2 has identifier 1200, and 1200 - 900 = 300.
	EXPECT_EQ(get_marker_by_data_index(_marker_monster, 300), get_marker_by_index(2));
	EXPECT_EQ(get_marker_by_data_index_and_identifier(_marker_monster, 300, 3), get_marker_by_index(2));
	// The data index matches but the data identifier is 3, not 4, so a match needs both.
	EXPECT_EQ(get_marker_by_data_index_and_identifier(_marker_monster, 300, 4), nullptr);

	delete_data_associated_with_marker(get_marker_by_index(2));
	delete_data_associated_with_marker(get_marker_by_index(1)); // nothing created: nothing deleted
	EXPECT_EQ(deleted, (std::vector<int16_t>{300}));
	EXPECT_EQ(create_data_from_marker(_marker_sound_source, get_marker_by_index(0)), NONE) << "no create procedure";
}

TEST_F(markers_test, the_stored_form_round_trips_with_user_data_by_type)
{
	// The third type is one past the last valid one, so the codec also has to carry a marker whose
	// type it does not know.
	marker_data markers[3] = {marker_of(_marker_model, 2, 1003), marker_of(_marker_scenery, 1), marker_of(NUMBER_OF_MARKER_TYPES, 0)};
	markers[0].flags = _marker_is_stone_flag | _marker_respawns_flag;
	// Negative numbers, a coordinate too large for 16 bits and 40000, which does not fit a signed
	// 16-bit field, would show a wrong width or sign.
	markers[0].location = {{-5, 70000, 123}, {1, -2, 3}, -7, 40000, 9};
	// Rising bytes make a swapped pair visible.
	for (marker_data &marker : markers)
		for (int i = 0; i < MARKER_USER_DATA_SIZE; ++i) marker.user_data[i] = uint8_t(0x10 + i);
	uint8_t stored[3 * MARKER_DATA_SIZE];
	encode_marker_list(markers, stored, 3);
	EXPECT_EQ(load_be32(stored + 0), uint32_t(_marker_is_stone_flag | _marker_respawns_flag));
	EXPECT_EQ(load_be16(stored + 4), _marker_model);
	EXPECT_EQ(load_be32(stored + 16), 70000u);
	EXPECT_EQ(load_be16(stored + 32), 40000);
	// A model's first user word is a number, stored big-endian; the rest are bytes.
	EXPECT_EQ(load_be16(stored + 36), uint16_t(get_marker_user_data_word(&markers[0])));
	EXPECT_EQ(stored[38], 0x12);
	EXPECT_EQ(stored[MARKER_DATA_SIZE + 36], 0x10) << "scenery user data are bytes as they are";
	EXPECT_EQ(stored[MARKER_DATA_SIZE + 37], 0x11);

	marker_data decoded[3];
	decode_marker_list(stored, decoded, 3);
	uint8_t again[3 * MARKER_DATA_SIZE];
	// Encoding the decoded markers again compares all stored bytes at once, including fields not
	// checked one by one, and leaves struct padding out of it.
	encode_marker_list(decoded, again, 3);
	EXPECT_EQ(memcmp(stored, again, sizeof(stored)), 0);
	EXPECT_EQ(decoded[0].location.position.x, -5);
	EXPECT_EQ(decoded[0].location.height, -7);
	EXPECT_EQ(get_marker_user_data_word(&decoded[0]), get_marker_user_data_word(&markers[0]));

	// Extra flags with the highest and lowest bit set would show a field cut short or stored in
	// the wrong byte order.
	marker_palette_entry entries[2] = {entry_of(_marker_unused3, make_tag("abcd"), 0x80000001u), entry_of(_marker_team, NONE_TAG)};
	entries[0].flags = _marker_palette_hunted_creature_flag;
	uint8_t stored_palette[2 * MARKER_PALETTE_ENTRY_SIZE];
	encode_marker_palette(entries, stored_palette, 2);
	EXPECT_EQ(load_be32(stored_palette + 4), make_tag("abcd"));
	EXPECT_EQ(load_be32(stored_palette + 12), 0x80000001u);
	marker_palette_entry decoded_palette[2];
	decode_marker_palette(stored_palette, decoded_palette, 2);
	EXPECT_EQ(decoded_palette[0].flags, _marker_palette_hunted_creature_flag);
	EXPECT_EQ(decoded_palette[1].tag, NONE_TAG);
	EXPECT_EQ(decoded_palette[1].count, 5) << "run-time fields travel as they are";
}

TEST_F(markers_test, scoring_decides_which_entries_a_game_places)
{
	// The extra flags hold one bit per scoring, at the position of the scoring's number. The plain
	// entry has no bit set, so no scoring selects it; it is placed only where scoring is not
	// asked.
	const marker_palette_entry plain = entry_of(_marker_scenery, make_tag("tree"), 0);
	const marker_palette_entry king = entry_of(_marker_scenery, make_tag("tree"), 1u << _game_scoring_king_of_the_hill);
	// Each row sets up a game and gives the expected answer for the plain and the king entry. Rows
	// where both are true place entries without regard to scoring. Rows 3 and 7 differ only in
	// version, 1800 against 1700, and the cooperative flag changes from placing all to counting
	// for nothing.
	struct
	{
		int16_t version, type, scoring;
		uint32_t options;
		bool plain, king;
		const char *what;
	} cases[] = {
		{1800, _game_type_networked, _game_scoring_attrition, 0, false, false, "a network game places only its scoring's entries"},
		{1800, _game_type_networked, _game_scoring_king_of_the_hill_qdx, 0, false, true, "the QDX king of the hill is the king of the hill"},
		{1800, _game_type_networked, _game_scoring_attrition, _game_option_cooperative_flag, true, true, "cooperative: all"},
		{1800, _game_type_local, _game_scoring_attrition, 0, true, true, "a single-player level: all"},
		{1800, _game_type_demo, _game_scoring_attrition, 0, true, true, "the demo: all"},
		{1800, _game_type_replay, _game_scoring_king_of_the_hill, 0, false, true, "a replay that is not solo, by scoring"},
		{1700, _game_type_networked, _game_scoring_attrition, _game_option_cooperative_flag, false, false, "up to 1700 cooperation does not count"},
		{1700, _game_type_local, _game_scoring_attrition, 0, true, true, "up to 1700 local games place all"},
		{1700, _game_type_replay, _game_scoring_attrition, 0, true, true, "a replay of no network game"},
	};
	for (const auto &c : cases)
	{
		// The version has to be set before asking, since the same game gives different answers at
		// 1700 and 1800.
		set_current_game_play_version(c.version);
		game->type = c.type;
		game->scoring = c.scoring;
		game->option_flags = c.options;
		EXPECT_EQ(palette_compatible_with_game_scoring(&plain), c.plain) << c.what;
		EXPECT_EQ(palette_compatible_with_game_scoring(&king), c.king) << c.what;
	}
}

TEST_F(markers_test, sorting_and_the_digest)
{
	const uint64_t before = compute_world_digest();
	// The data index is part of the digest, so changing it alone must change the result.
	get_marker_by_index(0)->data_index = 12;
	EXPECT_NE(compute_world_digest(), before);
	sort_markers_before_saving();
	std::vector<int16_t> types;
	// The order for saving is not the order of creation: models, type 6, come first and scenery,
	// type 1, last.
	for (int16_t i = 0; get_marker_by_index(i); ++i) types.push_back(get_marker_by_index(i)->type);
	EXPECT_EQ(types, (std::vector<int16_t>{_marker_model, _marker_monster, _marker_monster, _marker_monster, _marker_scenery}));
}
