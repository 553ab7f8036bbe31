// The tag tool's projectile kinds ('proj', 'prgr', 'ligh'): the bytes a
// source builds as the game's byte order reads them, with the damage record
// in place; sources refused; and decoding that builds the same bytes again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../foundation/core_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "lightning.h"
#include "projectiles.h"

namespace {

// Runs the tool the way a user would and checks only what comes out of it. One test turns a JSON
// source into a tag file, extracts the record and compares its fields with the source and with the
// defaults; one feeds sources with a single wrong member and looks for the refusal text; the last
// goes from source to tag file to source and back, comparing bytes. The helper here serves the
// first test, where one template covers records of different types because the caller passes the
// matching group and byte swapping codes.
class projectile_kinds_tagtool_test : public tagtool_kinds_test
{
protected:
	// The record a source builds, read as the game reads its tag.
	template <typename record>
	bool build_record(const std::string &tag_json, const char *group, const byte_swap_code *codes, record *result, std::string *errors)
	{
		// The tag is wrapped in a plugin holding it alone. Its source must use the subgroup
		// "test", since the extraction below asks for it by that name.
		write_file("one.json", "{\"type\": \"plugin\", \"tags\": [" + tag_json + "]}");
		// A refused source ends here with the tool's text in errors, which the callers print when
		// their assertion fails.
		if (run("build one.json one", errors) != 0) return false;
		EXPECT_EQ(run(std::string("extract one ") + group + " test one.bin", errors), 0) << *errors;
		const std::string data = read_file("one.bin");
		// The copy below takes sizeof(record) bytes, so a payload of another length is turned away
		// first and the result stays untouched.
		if (data.size() != sizeof(record)) return false;
		memcpy(result, data.data(), sizeof(record));
		// The extracted bytes are still in the tag's byte order; swapping one record by its codes
		// gives values that can be compared with plain numbers.
		byte_swap_data("test", result, int32_t(sizeof(record)), 1, codes);
		return true;
	}
};

} // namespace

TEST_F(projectile_kinds_tagtool_test, sources_build_the_records_the_game_reads)
{
	std::string errors;
	// Left uninitialized on purpose of the helper's contract: it is filled only on success, so the
	// build is asserted before any field is read.
	projectile_definition projectile;
	ASSERT_TRUE(build_record(R"({"group": "proj", "subgroup": "test", "name": "p", "flags": ["is_guided", "definition_detonates_immediately"],
		"collection_tag": "arrw", "sequence_indexes": {"detonation_stain": 4}, "projectile_class": "explosive_object",
		"sound_tags": {"impact": "thud"}, "lifespan_lower_bound": 300, "use_accel": 1,
		"damage": {"type": "kinetic", "flags": ["area_of_effect", "cannot_hurt_owner"], "damage_lower_bound": -5, "radius_delta": 700,
		  "damage_to_velocity": 4096}})",
		"proj", projectile_definition_byte_swapping_data, &projectile, &errors))
		<< errors;
	EXPECT_EQ(projectile.flags, _projectile_is_guided_flag | _projectile_definition_detonates_immediately_flag);
	EXPECT_EQ(projectile.collection_tag, make_tag("arrw"));
	// The source names only detonation_stain, which lands in slot 1; slot 0 shows that a partly
	// given array keeps the defaults of its other entries.
	EXPECT_EQ(projectile.sequence_indexes[0], NONE) << "defaults stay";
	EXPECT_EQ(projectile.sequence_indexes[1], 4);
	EXPECT_EQ(projectile.projectile_class, _projectile_class_explosive_object);
	EXPECT_EQ(projectile.sound_tags[1], make_tag("thud"));
	// Not given in the source, so 546 can only come from the default definition.
	EXPECT_EQ(projectile.guided_turning_speed, 546);
	EXPECT_EQ(projectile.lifespan_lower_bound, 300);
	EXPECT_EQ(projectile.use_accel, 1);
	EXPECT_EQ(projectile.damage.type, _damage_kinetic);
	EXPECT_EQ(projectile.damage.flags, _damage_area_of_effect_flag | _damage_cannot_hurt_owner_flag);
	EXPECT_EQ(projectile.damage.damage_lower_bound, -5);
	EXPECT_EQ(projectile.damage.radius_delta, 700);
	EXPECT_EQ(projectile.damage.damage_to_velocity, 4096);
	EXPECT_EQ(projectile.promotion_unit_tag, 0u);
	EXPECT_EQ(projectile.object_type, NONE) << "run-time indexes stay as loading expects them";

	projectile_group_definition group;
	ASSERT_TRUE(build_record(R"({"group": "prgr", "subgroup": "test", "name": "g", "number_of_parts": 2,
		"parts": [{"projectile_tag": "sprk", "count_lower_bound": 3}, {"projectile_tag": "dust", "flags": ["is_on_ground"],
		  "appearing_fraction": 1000, "fail_projectile_tag": "none"}]})",
		"prgr", projectile_group_definition_byte_swapping_data, &group, &errors))
		<< errors;
	EXPECT_EQ(group.number_of_parts, 2);
	EXPECT_EQ(group.parts[0].projectile_tag, make_tag("sprk"));
	EXPECT_EQ(group.parts[0].count_lower_bound, 3);
	EXPECT_EQ(group.parts[1].flags, _projectile_group_part_is_on_ground_flag);
	EXPECT_EQ(group.parts[1].appearing_fraction, 1000);
	// The text "none" is stored as an ordinary four-character tag, not as NONE or 0.
	EXPECT_EQ(group.parts[1].fail_projectile_tag, make_tag("none"));
	// Only parts 0 and 1 are in the source; part 2 lies past number_of_parts and is still filled
	// with defaults rather than zeros.
	EXPECT_EQ(group.parts[2].count_lower_bound, 1) << "the default part";
	EXPECT_EQ(group.parts[2].appearing_fraction, 65535);

	lightning_definition lightning;
	ASSERT_TRUE(build_record(R"({"group": "ligh", "subgroup": "test", "name": "l", "flags": ["moves_objects", "has_qdx_collision_radius"],
		"shock_duration": -1, "bolt_length": 70000, "sequence_indexes": {"stain": 2}, "velocity": 300,
		"damage": {"type": "explosive_electricity", "flags": ["instantaneous"], "damage_lower_bound": 200}})",
		"ligh", lightning_definition_byte_swapping_data, &lightning, &errors))
		<< errors;
	EXPECT_EQ(lightning.flags, _lightning_moves_objects_flag | _lightning_has_qdx_collision_radius_flag);
	EXPECT_EQ(lightning.shock_duration, -1);
	EXPECT_EQ(lightning.fade_duration, 90);
	// 70000 does not fit in 16 bits (it would come back as 4464), so this also checks that the
	// field is built and swapped at its full width.
	EXPECT_EQ(lightning.bolt_length, 70000);
	EXPECT_EQ(lightning.sequence_indexes[2], 2);
	EXPECT_EQ(lightning.velocity, 300);
	EXPECT_EQ(lightning.angular_limit, 12743);
	EXPECT_EQ(lightning.damage.type, _damage_explosive_electricity);
	EXPECT_EQ(lightning.damage.flags, _damage_instantaneous_flag);
	EXPECT_EQ(lightning.apparent_number_of_bolts, 1);
}

TEST_F(projectile_kinds_tagtool_test, wrong_members_are_refused_with_their_names)
{
	struct row
	{
		const char *source;
		const char *message;
	};
	// Each row has one fault, so the expected text can be tied to it: 40000 is above the 16-bit
	// maximum of 32767, and sixteen empty parts are one more than the fifteen allowed. The
	// messages are fragments, matched anywhere in the output.
	const row rows[] = {
		{R"({"group": "proj", "subgroup": "test", "name": "p", "flags": ["is_sticky"]})", "has no flag \"is_sticky\""},
		{R"({"group": "proj", "subgroup": "test", "name": "p", "damage": {"type": "sharp"}})", "has no choice \"sharp\""},
		{R"({"group": "proj", "subgroup": "test", "name": "p", "damage": {"damage_lower_bound": 40000}})", "[-32768, 32767]"},
		{R"({"group": "proj", "subgroup": "test", "name": "p", "speed": 3})", "has no field \"speed\""},
		{R"({"group": "prgr", "subgroup": "test", "name": "g", "parts": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})",
			"at most 15"},
		{R"({"group": "ligh", "subgroup": "test", "name": "l", "sequence_indexes": {"tail": 1}})", "has no entry \"tail\""},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.source);
		write_file("bad.json", std::string("{\"type\": \"plugin\", \"tags\": [") + r.source + "]}");
		// Fresh for each row, so a message from an earlier refusal cannot satisfy this one.
		std::string errors;
		EXPECT_EQ(run("build bad.json bad", &errors), 1);
		EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
	}
}

TEST_F(projectile_kinds_tagtool_test, decoded_sources_build_the_same_bytes)
{
	// One tag of each kind, each with a few members set and the rest left out, so the round trip
	// has to carry defaults as well as given values.
	write_file("all.json", R"({"type": "plugin", "tags": [
		{"group": "proj", "subgroup": "proj", "name": "p", "flags": ["bloodies_landscape"], "object_tag": "obje",
		 "damage": {"type": "fire", "flags": ["can_stun"], "damage_delta": 12}},
		{"group": "prgr", "subgroup": "prgr", "name": "g", "number_of_parts": 1, "parts": [{"projectile_tag": "proj", "position_delta": 64}]},
		{"group": "ligh", "subgroup": "ligh", "name": "l", "collection_reference_tag": "core", "fade_duration": 12}]})");
	std::string errors;
	ASSERT_EQ(run("build all.json all", &errors), 0) << errors;
	ASSERT_EQ(run("source all again.json", &errors), 0) << errors;
	const std::string decoded = read_file("again.json");
	EXPECT_NE(decoded.find("\"damage\""), std::string::npos);
	// Equal bytes alone would not prove the fields were decoded, since a raw dump could also
	// rebuild them.
	EXPECT_EQ(decoded.find("\"hex\""), std::string::npos) << "nothing is left raw";
	// The second build goes to its own directory, leaving the first output in place for the
	// comparison.
	std::filesystem::create_directories("rebuilt");
	ASSERT_EQ(run("build again.json rebuilt/all", &errors), 0) << errors;
	// Whole files are compared, so a difference outside the three records fails too.
	EXPECT_EQ(read_file("rebuilt/all"), read_file("all"));
}
