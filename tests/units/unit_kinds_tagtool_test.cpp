// The tag tool's unit kinds ('mons', 'unit', 'arti', 'obje'): the bytes a
// source builds, the sources it refuses, and decoding that builds the same
// bytes again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../foundation/core_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "unit_definitions.h"

namespace fs = std::filesystem;

namespace {

using unit_kinds_tagtool_test = tagtool_kinds_test;

// Each group is built from a short source that names a few fields, and the bytes are then read at
// literal offsets. Named fields must land in their own place and unnamed ones must keep their
// defaults, so a shifted layout and a lost default both fail here.
TEST_F(unit_kinds_tagtool_test, fields_land_at_their_offsets_over_the_default_record)
{
	const std::string monster = build_one(R"({"group": "mons", "subgroup": "test", "name": "m",
		"flags": ["floats", "is_skittish"], "collection_tag": "coll", "sequence_indexes": {"idle": 3, "running": 7},
		"terrain_costs": {"grass": -1}, "monster_class": "missile", "sound_types": ["selection"],
		"number_of_attacks": 1, "attacks": [{"maximum_range": 3072, "sequences": [{"flags": ["elevated"], "sequence_index": 5}]}],
		"map_action_tag": 0})", "mons");
	// The size is asserted before anything else because the checks below index into the string,
	// and a short record would be read past its end.
	ASSERT_EQ(monster.size(), size_t(MONSTER_DEFINITION_SIZE));
	EXPECT_EQ(be(monster, 0, 4), uint32_t(_monster_floats_flag | _monster_is_skittish_flag));
	EXPECT_EQ(be(monster, 4, 4), make_tag("coll"));
	EXPECT_EQ(be(monster, 8, 2), 3u);
	// Sequence slots take two bytes each from offset 8. "idle" is slot 0 and "running" is slot 13,
	// so its index sits at 8 + 26 = 34.
	EXPECT_EQ(be(monster, 8 + 2 * 13, 2), 7u);
	EXPECT_EQ(be(monster, 8 + 2, 2), 0xffffu) << "unnamed slots keep the default none";
	// The grass cost of -1 is one byte, 0xff, in slot 6 of the costs that start at 72.
	EXPECT_EQ(uint8_t(monster[72 + 6]), 0xff);
	EXPECT_EQ(uint8_t(monster[92 + 6]), 255) << "default movement modifier";
	EXPECT_EQ(be(monster, 438, 2), uint32_t(_monster_class_missile));
	EXPECT_EQ(uint8_t(monster[504]), uint8_t(_monster_sound_selection));
	EXPECT_EQ(uint8_t(monster[505]), 0xff);
	EXPECT_EQ(be(monster, 136, 2), 1u);
	// Attacks start at 140 and take 64 bytes each, so the first one's maximum range is at 150 and
	// the second attack begins at 204.
	EXPECT_EQ(be(monster, 140 + 10, 2), 3072u);
	EXPECT_EQ(be(monster, 140 + 12, 2), uint32_t(_sequence_elevated_flag));
	EXPECT_EQ(be(monster, 140 + 14, 2), 5u);
	EXPECT_EQ(be(monster, 140 + 64 + 4, 4), NONE_TAG) << "the second attack keeps the default";
	// A tag field also accepts a plain number, so 0 is stored as four zero bytes.
	EXPECT_EQ(be(monster, 396, 4), 0u);
	EXPECT_EQ(be(monster, 1018, 2), 0xffffu);

	const std::string unit = build_one(R"({"group": "unit", "subgroup": "test", "name": "u", "monster_tag": "mons"})", "unit");
	ASSERT_EQ(unit.size(), size_t(UNIT_DEFINITION_SIZE));
	EXPECT_EQ(be(unit, 0, 4), make_tag("mons"));
	EXPECT_EQ(be(unit, 4, 4), NONE_TAG);
	EXPECT_EQ(be(unit, 118, 2), 0xffffu);

	const std::string artifact = build_one(R"({"group": "arti", "subgroup": "test", "name": "a",
		"flags": ["has_timed_expiry"], "override_attack": {"projectile_tag": "proj"}, "bonus_effect_modifiers": {"gas": 0}})", "arti");
	ASSERT_EQ(artifact.size(), size_t(ARTIFACT_DEFINITION_SIZE));
	EXPECT_EQ(be(artifact, 0, 4), uint32_t(_artifact_has_timed_expiry_flag));
	EXPECT_EQ(be(artifact, 84 + 4, 4), make_tag("proj"));
	// Modifiers take two bytes each from offset 52, so gas in slot 7 is at 66. Setting it to 0
	// leaves slot 0 at its default of 256.
	EXPECT_EQ(be(artifact, 52 + 2 * 7, 2), 0u);
	EXPECT_EQ(be(artifact, 52, 2), 256u);

	const std::string object = build_one(R"({"group": "obje", "subgroup": "test", "name": "o", "maximum_vitality": 512})", "obje");
	ASSERT_EQ(object.size(), 64u);
	EXPECT_EQ(be(object, 0, 2), 32u) << "cannot be deflected";
	EXPECT_EQ(be(object, 2, 2), 0xfffeu) << "gravity -2";
	EXPECT_EQ(be(object, 8, 2), 512u);
	EXPECT_EQ(be(object, 16, 2), 256u);
}

TEST_F(unit_kinds_tagtool_test, refuses_sources_that_name_no_field_or_a_bad_value)
{
	struct bad_case
	{
		const char *members;
		const char *message;
	};
	// Each entry pairs members to add to a monster source with the part of the error they must
	// cause. The last one shows that an error inside nested lists names the whole path, with the
	// entry's index at each level.
	const bad_case cases[] = {
		{R"("speed": 3)", "has no field \"speed\""},
		{R"("flags": ["flies", "hovers"])", "\"flags\" has no flag \"hovers\""},
		{R"("monster_class": "wizard")", "\"monster_class\" has no choice \"wizard\""},
		{R"("pathfinding_radius": 40000)", "\"pathfinding_radius\" is a number in [-32768, 32767]"},
		{R"("sequence_indexes": {"flying": 1})", "\"sequence_indexes\" has no entry \"flying\""},
		{R"("sound_tags": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])", "\"sound_tags\" is a list of at most 10 entries"},
		{R"("collection_tag": "toolong")", "\"collection_tag\" is a four-character code"},
		{R"("attacks": [{"sequences": [{"sequence_index": "x"}]}])", "\"attacks\" #0 \"sequences\" #0 \"sequence_index\" is a number"},
	};
	for (const bad_case &c : cases)
	{
		// The opening text ends in a comma so that the case's members continue the same tag
		// object; the tail then closes the tag, the list and the plugin.
		write_file("bad.json", std::string(R"({"type": "plugin", "tags": [{"group": "mons", "subgroup": "test", "name": "m", )")
			+ c.members + "}]}");
		std::string errors;
		EXPECT_EQ(run("build bad.json bad", &errors), 1) << c.members;
		EXPECT_NE(errors.find(c.message), std::string::npos) << c.members << ": " << errors;
	}
}

TEST_F(unit_kinds_tagtool_test, any_record_decodes_to_a_source_that_builds_it_again)
{
	// Pseudo-random bytes (a fixed linear congruential sequence) for every
	// byte of each record, the run-time and unused fields included.
	std::string tags;
	uint32_t state = 12345;
	const std::pair<const char *, int> groups[] = {{"mons", MONSTER_DEFINITION_SIZE}, {"unit", UNIT_DEFINITION_SIZE},
		{"arti", ARTIFACT_DEFINITION_SIZE}, {"obje", 64}};
	for (int copy = 0; copy < 3; ++copy)
	{
		for (const auto &[group, size] : groups)
		{
			std::string hex;
			for (int i = 0; i < size; ++i)
			{
				// Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same bytes on
				// every run. From 12345 the first state is 3554416254, whose top byte is 211,
				// written as "d3".
				state = state * 1103515245u + 12345u;
				char digits[3];
				// A third of the copies keep runs of zeros, to mix default-looking fields in.
				snprintf(digits, sizeof(digits), "%02x", copy == 2 && (i / 8) % 2 ? 0 : unsigned(state >> 24));
				hex += digits;
			}
			if (!tags.empty()) tags += ", ";
			// Two spaces pad the subgroup to four characters, and the copy number in it keeps the
			// three records of one group apart as separate tags.
			tags += std::string("{\"group\": \"") + group + "\", \"subgroup\": \"r" + std::to_string(copy) + "  \", \"name\": \""
				+ group + std::to_string(copy) + "\", \"hex\": \"" + hex + "\"}";
		}
	}
	write_file("raw.json", "{\"type\": \"plugin\", \"tags\": [" + tags + "]}");
	std::string errors;
	ASSERT_EQ(run("build raw.json units", &errors), 0) << errors;
	ASSERT_EQ(run("source units decoded.json", &errors), 0) << errors;
	const std::string decoded = read_file("decoded.json");
	EXPECT_EQ(decoded.find("\"hex\""), std::string::npos) << "every record decodes through its kind";
	fs::create_directories("again");
	ASSERT_EQ(run("build decoded.json again/units", &errors), 0) << errors;
	// Comparing to a bool keeps a failure from printing two whole binary files.
	EXPECT_TRUE(read_file("units") == read_file("again/units"));
}

} // namespace
