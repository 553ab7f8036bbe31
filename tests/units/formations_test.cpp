/*
 * Checks where each formation puts its units, down to exact integer coordinates, and how a
 * formation definition is validated, encoded and loaded from tags. The layout tests go through
 * lay_out, which runs the builder on marked buffers and returns slots that compare and print as
 * whole values; east() writes the expected slots relative to the shared centre. Both fixtures
 * clear the global formation state before they initialize the formations again, so a player's
 * definition or an identifier set by one test does not reach the next. The tag fixture also
 * registers the string and formation definition kinds, then each test opens its tags before it
 * runs the new-map calls.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "definitions.h"
#include "formations.h"
#include "string_lists.h"
#include "world_math.h"

namespace
{

constexpr angle EAST = 0;
constexpr angle NORTH = QUARTER_CIRCLE;
// The coordinates are nonzero and unequal, so a layout that ignored the centre or swapped the axes
// would give different slots.
const world_point2d CENTRE = {10000, 20000};

// One unit's place in a laid-out formation. Comparison is exact in all three values, so a rounding
// change of a single unit fails a test.
struct slot
{
	world_distance x, y;
	// A full turn is 65536, so 16384 is a quarter turn and a negative angle wraps: angle(-2730) is
	// 62806.
	angle facing;
	bool operator==(const slot &other) const { return x == other.x && y == other.y && facing == other.facing; }
};

// Lets a failed comparison print its slots as numbers.
std::ostream &operator<<(std::ostream &stream, const slot &s)
{
	return stream << "(" << s.x << ", " << s.y << " facing " << s.facing << ")";
}

// Builds one formation and returns its slots in the builder's order, which is the order of the
// units. The buffers are filled with (-1, -1) and 0xffff beforehand, so a slot the builder leaves
// alone can be recognized. They hold at least one entry: a count of 0 returns a single untouched
// slot.
std::vector<slot> lay_out(const formation_definition *definition, int16_t formation, int16_t count, angle facing,
	formation_rules rules = {1800, false}, world_point2d centre = CENTRE)
{
	std::vector<world_point2d> destinations(size_t(count > 0 ? count : 1), world_point2d{-1, -1});
	std::vector<angle> facings(destinations.size(), 0xffff);
	build_formation_with_definition(definition, &rules, formation, &centre, destinations.data(), facings.data(), facing, count);
	std::vector<slot> slots;
	for (size_t i = 0; i < destinations.size(); ++i) slots.push_back({destinations[i].x, destinations[i].y, facings[i]});
	return slots;
}

// A slot at (depth, lateral) from the centre facing east, whose frame is x
// forward and y to the left.
slot east(world_distance depth, world_distance lateral, angle facing = EAST)
{
	return {CENTRE.x + depth, CENTRE.y + lateral, facing};
}

class formations_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The clear must come before initialize_formations, which sets up the player slots and the
		// identifier counter that the tests then read.
		initialize_world();
		formation_globals = {};
		initialize_formations();
	}
};

// Rows are centred on their own count: four units 640 apart start at -(3 x 640) / 2 = -960, and a
// last row of two stands at -320 and 320. For the circle, eight units 768 apart give a radius of
// 6144 / 2 pi, cut to 977. Its diagonals are 690 on the positive side and -691 on the negative
// side, because the fixed-point shift rounds downward.
TEST_F(formations_test, layouts_place_the_slots_of_each_formation)
{
	const formation_definition *d = &default_formation_definition;
	struct case_data
	{
		const char *what;
		int16_t formation;
		int16_t count;
		// The game version, then the vQDX switch, which here changes the staggered line of six but
		// not that of eight.
		formation_rules rules;
		std::vector<slot> expected;
	} cases[] = {
		{"nine in a short line: rows of 4, 4 and 1", _formation_short_line, 9, {1800, false},
			{east(0, -960), east(0, -320), east(0, 320), east(0, 960),
				east(-640, -960), east(-640, -320), east(-640, 320), east(-640, 960),
				east(-1280, 0)}},
		{"a box of ten has rows of 4", _formation_box, 10, {1800, false},
			{east(0, -960), east(0, -320), east(0, 320), east(0, 960),
				east(-640, -960), east(-640, -320), east(-640, 320), east(-640, 960),
				east(-1280, -320), east(-1280, 320)}},
		{"a vanguard of five: the apex, then pairs", _formation_vanguard, 5, {1800, false},
			{east(0, 0), east(-512, 512), east(-512, -512), east(-1024, 1024), east(-1024, -1024)}},
		{"an even vanguard opens with a pair at the front separation", _formation_vanguard, 4, {1800, false},
			{east(0, 256), east(0, -256), east(-512, 768), east(-512, -768)}},
		{"staggered: odd rows take one more, shifted half a step", _formation_staggered_line, 9, {1800, false},
			{east(0, -1536), east(0, -512), east(0, 512), east(0, 1536),
				east(-1024, -2048), east(-1024, -1024), east(-1024, 0), east(-1024, 1024), east(-1024, 2048)}},
		{"staggered: an even odd row moves a further half step right", _formation_staggered_line, 6, {1800, false},
			{east(0, -1536), east(0, -512), east(0, 512), east(0, 1536), east(-1024, -1024), east(-1024, 0)}},
		{"staggered in vQDX: an odd row of two stays centred", _formation_staggered_line, 6, {1800, true},
			{east(0, -1536), east(0, -512), east(0, 512), east(0, 1536), east(-1024, -512), east(-1024, 512)}},
		{"staggered in vQDX: an odd row of four still moves", _formation_staggered_line, 8, {1800, true},
			{east(0, -1536), east(0, -512), east(0, 512), east(0, 1536),
				east(-1024, -2048), east(-1024, -1024), east(-1024, 0), east(-1024, 1024)}},
		{"a circle of eight has radius 977 and faces out", _formation_circle, 8, {1800, false},
			{east(977, 0, 0), east(690, 690, 8192), east(0, 977, 16384), east(-691, 690, 24576),
				east(-977, 0, 32768), east(-691, -691, 40960), east(0, -977, 49152), east(690, -691, 57344)}},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Compares the whole list, so the order in which slots are handed to units counts as well
		// as their positions.
		EXPECT_EQ(lay_out(d, c.formation, c.count, EAST, c.rules), c.expected);
	}
}

// Versions 1300 and 1301 stand on either side of the change of divisor. Two units are W apart in
// facing, split around the given facing: with W = 5461 the first is at -2730 (half, cut to an
// integer) and the second at -2730 + 5461 = 2731.
TEST_F(formations_test, encirclement_radius_and_span_follow_the_version)
{
	// Two units of the deep encirclement: R = max(1536, N / (6 a)) = 1536 and
	// W = N / (6 R) = 5461 in integers; the oldest version divides by 2 pi
	// instead (W = 5215).
	struct case_data
	{
		int16_t version;
		angle first, second;
	} cases[] = {
		{1800, angle(-2730), 2731},
		{1301, angle(-2730), 2731},
		{1300, angle(-2607), 2608},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.version);
		const std::vector<slot> slots = lay_out(&default_formation_definition, _formation_deep_encirclement, 2, EAST, {c.version, false});
		ASSERT_EQ(slots.size(), 2u);
		EXPECT_EQ(slots[0].facing, c.first);
		EXPECT_EQ(slots[1].facing, c.second);
		for (const slot &s : slots)
		{
			// Every unit stands on the circle of radius R around the point R ahead,
			// facing it.
			const world_point2d focus = {CENTRE.x + 1536, CENTRE.y};
			const world_point2d position = {s.x, s.y};
			// The tolerance covers the rounding of the table lookup and the shift; the two checks
			// below are exact.
			EXPECT_NEAR(distance2d(&focus, &position), 1536, 2);
			// The product is shifted before it is subtracted. Negating it first and adding would
			// round the other way and could be off by one.
			EXPECT_EQ(s.x, focus.x - ((1536 * cosine_table[angle_to_trig_index(s.facing)]) >> TRIG_SHIFT));
			EXPECT_EQ(s.y, focus.y - ((1536 * sine_table[angle_to_trig_index(s.facing)]) >> TRIG_SHIFT));
		}
	}

	// Many units widen the radius beyond the minimum: 9 shallow units give
	// N = 768 x 8 x 65536, R = N / (6 x 16384) = 4096, W = N / (6 R) = 16384.
	const std::vector<slot> wide = lay_out(&default_formation_definition, _formation_shallow_encirclement, 9, NORTH);
	// Nine units span 16384 in eight steps of 2048, so the first is 8192 before the given facing
	// and the fifth, after four steps, has exactly that facing.
	EXPECT_EQ(wide.front().facing, angle(NORTH - 8192));
	EXPECT_EQ(wide.back().facing, angle(NORTH + 8192));
	EXPECT_EQ(wide[4], (slot{CENTRE.x, CENTRE.y, NORTH})); // the middle unit stands on the centre
}

TEST_F(formations_test, vanguard_apex_moves_along_y_only)
{
	// Facing north the apex of five (rows 3, q 512) moves 512 ahead; facing
	// east it does not move at all, since x takes no cosine term.
	const std::vector<slot> north = lay_out(&default_formation_definition, _formation_vanguard, 5, NORTH);
	EXPECT_EQ(north[0], (slot{CENTRE.x, CENTRE.y + 512, NORTH}));
	// The wing moves with the apex. Its slot is 512 behind and 512 to the left of the apex, so
	// with the apex 512 ahead it ends level with the centre.
	EXPECT_EQ(north[1], (slot{CENTRE.x - 512, CENTRE.y, NORTH}));
	const std::vector<slot> eastward = lay_out(&default_formation_definition, _formation_vanguard, 5, EAST);
	EXPECT_EQ(eastward[0], east(0, 0));
}

// The mob looks random but is a function of its inputs: the same call gives the same slots, while
// another centre gives another scatter. The first unit takes the centre itself.
TEST_F(formations_test, mob_is_repeatable_and_keeps_its_units_apart)
{
	const formation_definition *d = &default_formation_definition;
	const std::vector<slot> first = lay_out(d, _formation_mob, 12, EAST);
	EXPECT_EQ(lay_out(d, _formation_mob, 12, EAST), first);
	EXPECT_EQ(first[0], east(0, 0));

	// Drawing from the game's generator would move the seed, so it is read before and after a
	// layout.
	const uint16_t seed_before = uint16_t(get_random_seed());
	const std::vector<slot> elsewhere = lay_out(d, _formation_mob, 12, EAST, {1800, false}, {4000, 7000});
	EXPECT_EQ(uint16_t(get_random_seed()), seed_before) << "the mob must not draw from the game's generator";
	// Compares offsets from each centre rather than positions, which would differ in any case.
	EXPECT_NE(elsewhere[1].x - 4000, first[1].x - CENTRE.x);

	// F = 768 x (isqrt(12) + 2) = 3840: every slot within half of it.
	const int64_t minimum = int64_t(d->minimum_mob_unit_separation) * d->minimum_mob_unit_separation;
	int apart = 0, pairs = 0;
	for (size_t i = 0; i < first.size(); ++i)
	{
		EXPECT_LE(std::abs(first[i].x - CENTRE.x), 1920);
		EXPECT_LE(std::abs(first[i].y - CENTRE.y), 1920);
		// The pair count advances with the inner loop: 12 units make 66 pairs.
		for (size_t j = 0; j < i; ++j, ++pairs)
		{
			const int64_t dx = first[i].x - first[j].x, dy = first[i].y - first[j].y;
			if (dx * dx + dy * dy >= minimum) ++apart;
		}
	}
	// The separation is a strong tendency, not a guarantee. With 66 pairs the bound is 59 in
	// integers, so at least 60 must keep the minimum distance.
	EXPECT_GT(apart, pairs * 9 / 10);
}

TEST_F(formations_test, small_counts_and_bad_indexes)
{
	const formation_definition *d = &default_formation_definition;
	// Count 1 takes the centre and the given facing, whatever the formation.
	for (int16_t formation = 0; formation < MAXIMUM_NUMBER_OF_FORMATIONS; ++formation)
	{
		SCOPED_TRACE(formation);
		EXPECT_EQ(lay_out(d, formation, 1, 1234), std::vector<slot>{(slot{CENTRE.x, CENTRE.y, 1234})});
		EXPECT_TRUE(valid_formation_index(formation));
	}
	// Count 0 writes nothing.
	EXPECT_EQ(lay_out(d, _formation_circle, 0, EAST), std::vector<slot>{(slot{-1, -1, 0xffff})});
	// An index out of range lays out the short line.
	EXPECT_EQ(lay_out(d, 10, 4, EAST), lay_out(d, _formation_short_line, 4, EAST));
	// A negative index takes the same fallback as one past the end, so a bad index still gives
	// every unit a place.
	EXPECT_EQ(lay_out(d, -1, 4, EAST), lay_out(d, _formation_short_line, 4, EAST));
	EXPECT_FALSE(valid_formation_index(10));
	EXPECT_EQ(get_default_formation_index(), _formation_short_line);
}

// The player index picks the definition: player 3 gets its own separation of 1000, player 2 keeps
// the built-in 640, and NONE uses the built-in one whatever the players have set. Facing east, a
// line runs along y, so the difference in y is the separation.
TEST_F(formations_test, map_actions_use_the_built_in_definition)
{
	formation_definition wide = default_formation_definition;
	wide.short_line_unit_separation = 1000;
	ASSERT_TRUE(set_formation_definition_for_player(3, &wide));

	// The builder writes one entry per unit, so both arrays must be at least as long as the count
	// passed below.
	std::vector<world_point2d> destinations(2);
	std::vector<angle> facings(2);
	build_formation(3, _formation_short_line, &CENTRE, destinations.data(), facings.data(), EAST, 2);
	EXPECT_EQ(destinations[1].y - destinations[0].y, 1000);
	build_formation(NONE, _formation_short_line, &CENTRE, destinations.data(), facings.data(), EAST, 2);
	EXPECT_EQ(destinations[1].y - destinations[0].y, 640);
	build_formation(2, _formation_short_line, &CENTRE, destinations.data(), facings.data(), EAST, 2);
	EXPECT_EQ(destinations[1].y - destinations[0].y, 640);
}

// Each case spoils one field of an otherwise valid definition, so a refusal can be put down to
// that field.
TEST_F(formations_test, definitions_that_would_loop_or_divide_by_zero_are_refused)
{
	struct case_data
	{
		const char *what;
		// A pointer to member lets one loop write a different field for each case.
		int16_t formation_definition::*field;
		int16_t value;
	} cases[] = {
		{"zero per short row", &formation_definition::maximum_units_per_short_line_row, 0},
		{"negative per long row", &formation_definition::maximum_units_per_long_line_row, -3},
		{"zero per loose row", &formation_definition::maximum_units_per_loose_line_row, 0},
		{"zero per staggered row", &formation_definition::maximum_units_per_staggered_line_row, 0},
		{"zero box separation", &formation_definition::box_unit_separation, 0},
		{"zero mob separation", &formation_definition::minimum_mob_unit_separation, 0},
		{"zero encirclement separation", &formation_definition::encirclement_unit_separation, 0},
		{"zero encirclement radius", &formation_definition::minimum_encirclement_radius, 0},
		{"negative encirclement radius", &formation_definition::minimum_encirclement_radius, -5},
		{"zero circle separation", &formation_definition::circle_unit_separation, 0},
		{"zero vanguard row separation", &formation_definition::vanguard_row_separation, 0},
		{"negative mob separation", &formation_definition::minimum_mob_unit_separation, -1},
		{"negative short line separation", &formation_definition::short_line_unit_separation, -640},
		{"negative vanguard separation", &formation_definition::vanguard_unit_separation, -2},
		{"negative circle separation", &formation_definition::circle_unit_separation, -32768},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		formation_definition bad = default_formation_definition;
		bad.*c.field = c.value;
		EXPECT_FALSE(formation_definition_is_valid(&bad));
		EXPECT_FALSE(set_formation_definition_for_player(1, &bad));
		// A refused definition must leave the player's slot as it was, here still the built-in
		// one.
		EXPECT_EQ(memcmp(get_formation_definition_for_player(1), &default_formation_definition, sizeof(bad)), 0);
	}
	// The arc lengths are angles, a different type from the int16_t fields, so they cannot share
	// the table above. Being unsigned, they have no negative case.
	for (angle formation_definition::*arc : {&formation_definition::shallow_encirclement_arc_length, &formation_definition::deep_encirclement_arc_length})
	{
		formation_definition bad = default_formation_definition;
		bad.*arc = 0;
		EXPECT_FALSE(set_formation_definition_for_player(1, &bad));
	}
	// The definition is good here; the player index 16 is what gets refused.
	EXPECT_FALSE(set_formation_definition_for_player(16, &default_formation_definition));
	EXPECT_TRUE(formation_definition_is_valid(&default_formation_definition));
}

// A row formation is a line while its units fit in one row: 4 for the short line, 8 for the long
// one. The encirclements count as lines even with 50 units, while the box, mob, vanguard and
// circle do not, nor does an index out of range.
TEST_F(formations_test, formation_is_line_by_row_size)
{
	struct case_data
	{
		int16_t formation, count;
		bool line;
	} cases[] = {
		{_formation_short_line, 4, true}, {_formation_short_line, 5, false},
		{_formation_long_line, 8, true}, {_formation_long_line, 9, false},
		{_formation_loose_line, 4, true}, {_formation_staggered_line, 5, false},
		{_formation_shallow_encirclement, 50, true}, {_formation_deep_encirclement, 2, true},
		{_formation_box, 1, false}, {_formation_mob, 2, false}, {_formation_vanguard, 2, false},
		{_formation_circle, 2, false}, {10, 1, false},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.formation << " x" << c.count);
		EXPECT_EQ(formation_is_line(NONE, c.formation, c.count), c.line);
	}
}

TEST_F(formations_test, identifiers_count_up_and_wrap)
{
	EXPECT_EQ(get_formation_identifier(), 0);
	EXPECT_EQ(get_formation_identifier(), 1);
	// The field holds the last identifier given out, so 32766 gives 32767 next. The one after that
	// starts again at 0 instead of turning negative.
	formation_globals.formation_identifier = 32766;
	EXPECT_EQ(get_formation_identifier(), 32767);
	EXPECT_EQ(get_formation_identifier(), 0);
}

// Numbers are stored high byte first, so 640 becomes 02 80. The unused field is copied as it lies
// in memory, which is why its bytes come out as 34 12 at the end.
TEST_F(formations_test, definition_bytes_are_big_endian_with_unused_copied)
{
	formation_definition definition = default_formation_definition;
	definition.unused = 0x1234; // in memory: 34 12 on this machine
	uint8_t bytes[FORMATION_DEFINITION_SIZE];
	formation_definition_encode(&definition, bytes);
	const uint8_t expected[FORMATION_DEFINITION_SIZE] = {
		0x00, 0x04, 0x02, 0x80, 0x00, 0x08, 0x02, 0x80, 0x00, 0x04, 0x04, 0x00, 0x00, 0x04, 0x04, 0x00,
		0x02, 0x80, 0x03, 0x00, 0x01, 0x80, 0x06, 0x00, 0x03, 0x00, 0x40, 0x00, 0x55, 0x55, 0x01, 0x00,
		0x02, 0x00, 0x02, 0x00, 0x03, 0x00, 0x34, 0x12};
	EXPECT_EQ(memcmp(bytes, expected, sizeof(bytes)), 0);

	// The byte-swap description agrees with the field-by-field codec.
	formation_definition swapped = definition;
	// Swaps in place, so it works on a copy; the original is needed for the round trip below.
	byte_swap_data("formation", &swapped, FORMATION_DEFINITION_SIZE, 1, formation_definition_byte_swapping_data);
	EXPECT_EQ(memcmp(&swapped, expected, sizeof(expected)), 0);

	formation_definition decoded;
	formation_definition_decode(bytes, &decoded);
	// The decoded record starts uninitialized and is compared whole, so decoding has to fill every
	// field, the unused one included.
	EXPECT_EQ(memcmp(&decoded, &definition, sizeof(decoded)), 0);
}

// The map's 'form' record and the names from 'infn', read from tags.
class formation_tags_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		// The base fixture's setup runs first, and both definition kinds are registered before a
		// test opens its tags.
		tag_system_test::SetUp();
		preinitialize_definitions();
		initialize_string_definitions();
		initialize_formation_definitions();
		formation_globals = {};
		initialize_formations();
	}

	// Releases the map's data in the reverse of the loading order, and before the base fixture is
	// torn down.
	void TearDown() override
	{
		dispose_formations_from_old_map();
		dispose_string_definitions_from_old_map();
		tag_system_test::TearDown();
	}
};

TEST_F(formation_tags_test, names_come_from_infn_and_the_record_from_info)
{
	formation_definition stored = default_formation_definition;
	// One value differs from the built-in definition, so a loader that fell back to the defaults
	// would be caught.
	stored.circle_unit_separation = 1000;
	uint8_t bytes[FORMATION_DEFINITION_SIZE];
	formation_definition_encode(&stored, bytes);
	open_tags({
		{make_tag("stli"), FORMATION_NAMES_STRING_LIST_TAG, "formation names", 1,
			"Short Line\rLong Line\rLoose Line\rStaggered Line\rBox\rMob\rShallow Encirclement\rDeep Encirclement\rVanguard\rCircle\r"},
		{FORMATION_DEFINITION_GROUP_TAG, FORMATION_DEFINITION_TAG, "formations", 1, std::string(reinterpret_cast<char *>(bytes), sizeof(bytes))},
	});
	// The strings are loaded before the formations, whose names come from that list; a name's
	// place in the list is its formation index.
	initialize_string_definitions_for_new_map();
	initialize_formation_definitions_for_new_map(FORMATION_DEFINITION_TAG);
	initialize_formations_for_new_map();

	EXPECT_STREQ(get_formation_name(_formation_short_line), "Short Line");
	EXPECT_STREQ(get_formation_name(_formation_circle), "Circle");
	EXPECT_STREQ(get_formation_name(10), "");

	definition_globals *definitions = get_definition_kind(_definition_kind_formation);
	const int16_t index = subgroup_tag_to_definition_index(definitions, FORMATION_DEFINITION_TAG);
	ASSERT_NE(index, NONE);
	const formation_definition *loaded = static_cast<const formation_definition *>(try_and_get_definition(definitions, index));
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(memcmp(loaded, &stored, sizeof(stored)), 0);
	// Slots start with the built-in numbers until the players broadcast theirs.
	EXPECT_EQ(memcmp(get_formation_definition_for_player(0), &default_formation_definition, sizeof(stored)), 0);
}

// A map with no tags at all is not an error: the names stay empty and no error is left pending.
TEST_F(formation_tags_test, a_map_without_names_starts_with_empty_names)
{
	open_tags({});
	initialize_string_definitions_for_new_map();
	initialize_formation_definitions_for_new_map(FORMATION_DEFINITION_TAG);
	initialize_formations_for_new_map();
	EXPECT_EQ(get_pending_error(), 0);
	EXPECT_STREQ(get_formation_name(_formation_box), "");
}

TEST_F(formation_tags_test, the_tag_tool_writes_form_records_through_the_codec)
{
	// Runs the tag tool in the current folder and returns its exit status, or -1 if it did not
	// exit normally. Each run overwrites err.txt, so a failure message shows the latest run's
	// errors.
	const auto run = [&](const std::string &arguments) {
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' " + arguments + " > out.txt 2> err.txt";
		const int status = std::system(command.c_str());
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	};
	write_file("form.json", R"({"type": "plugin", "tags": [
		{"group": "form", "subgroup": "info", "name": "formations",
		 "maximum_units_per_long_line_row": 6, "deep_encirclement_arc_length": 40000, "vanguard_unit_separation": -2}]})");
	ASSERT_EQ(run("build form.json form.plugin"), 0) << read_file("err.txt");
	ASSERT_EQ(run("extract form.plugin form info form.bytes"), 0) << read_file("err.txt");

	// The fields the source does not name keep their built-in values. 40000 is above the signed
	// 16-bit range, so it also shows that the arc is written as unsigned. The separation of -2
	// passes through the tool although a player's definition with that value is refused.
	formation_definition expected = default_formation_definition;
	expected.maximum_units_per_long_line_row = 6;
	expected.deep_encirclement_arc_length = 40000;
	expected.vanguard_unit_separation = -2;
	uint8_t bytes[FORMATION_DEFINITION_SIZE];
	formation_definition_encode(&expected, bytes);
	// The length is given explicitly because the record contains zero bytes, which would otherwise
	// end the string early.
	EXPECT_EQ(read_file("form.bytes"), std::string(reinterpret_cast<char *>(bytes), sizeof(bytes)));

	// Decoded back it names only the fields that differ, and rebuilds the same file.
	ASSERT_EQ(run("source form.plugin again.json"), 0) << read_file("err.txt");
	const std::string source = read_file("again.json");
	EXPECT_NE(source.find("\"deep_encirclement_arc_length\": 40000"), std::string::npos) << source;
	// A field equal to its built-in value is left out of the generated source.
	EXPECT_EQ(source.find("circle_unit_separation"), std::string::npos) << source;
	// The rebuilt plugin goes to its own folder under the same file name, so the first one is
	// still there to compare byte for byte.
	std::filesystem::create_directories("again");
	ASSERT_EQ(run("build again.json again/form.plugin"), 0) << read_file("err.txt");
	EXPECT_EQ(read_file("again/form.plugin"), read_file("form.plugin"));

	write_file("bad.json", R"({"type": "plugin", "tags": [
		{"group": "form", "subgroup": "info", "name": "formations", "shallow_encirclement_arc_length": -1}]})");
	// An arc length cannot be negative, so the tool has to fail with status 1 rather than wrap -1
	// to 65535.
	EXPECT_EQ(run("build bad.json bad.plugin"), 1);
}

} // namespace
