// The tag tool's scenery kinds ('scen', 'meef', 'amso'): what the game's
// decoders read from the bytes a source builds, the sources refused, and the
// scenery world decoded back into a source that builds the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../foundation/core_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "game.h"
#include "mesh_effects.h"
#include "scenery.h"

namespace {

using scenery_kinds_tagtool_test = tagtool_kinds_test;

} // namespace

// Each source is built to tag bytes and then read by code other than the builder, so a wrong
// offset or width shows as a wrong field. 'scen' and 'meef' go through the game's decoders; 'amso'
// is checked directly at its big-endian offsets.
TEST_F(scenery_kinds_tagtool_test, scenery_mesh_effects_and_ambient_sounds_from_their_members)
{
	// Each number differs from what an absent member would leave, and the delta of -1 checks that
	// a signed member keeps its sign through the build and the decode.
	const std::string scenery_bytes = build_one(R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny",
		"object": "barl", "projectile": "ball", "flags": ["solid", "netgame_flag", "animates"], "netgame_scoring": "balls_on_parade",
		"flag_number": 7, "impact_group": "splt", "detonation_group": "boom", "sequences": {"undamaged": 2, "ruined": 3},
		"model_permutation_delta": -1})",
		"scen");
	scenery_definition scenery;
	ASSERT_TRUE(decode_scenery_definition(bytes_of(scenery_bytes), int32_t(scenery_bytes.size()), &scenery));
	// The source's list of flag names becomes one word with a bit set per name. The equality also
	// proves that no bit outside the list was set.
	EXPECT_EQ(scenery.flags, _scenery_is_solid_flag | _scenery_is_netgame_flag_flag | _scenery_animates_flag);
	EXPECT_EQ(scenery.collection_reference_tag, make_tag("scny"));
	EXPECT_EQ(scenery.object_tag, make_tag("barl"));
	EXPECT_EQ(scenery.projectile_tag, make_tag("ball"));
	EXPECT_EQ(scenery.valid_netgame_scoring_type, _game_scoring_balls_on_parade);
	EXPECT_EQ(scenery.netgame_flag_number, 7);
	EXPECT_EQ(scenery.projectile_group_tags[_scenery_impact_projectile_group], make_tag("splt"));
	EXPECT_EQ(scenery.projectile_group_tags[_scenery_detonation_projectile_group], make_tag("boom"));
	// The source names only an impact and a detonation group, so the next slot must hold NONE_TAG
	// and not a zero.
	EXPECT_EQ(scenery.projectile_group_tags[2], NONE_TAG);
	EXPECT_EQ(scenery.sequence_indexes[_scenery_sequence_undamaged], 2);
	EXPECT_EQ(scenery.sequence_indexes[_scenery_sequence_ruined], 3);
	// Sequences are named one by one in the source. A slot it leaves out becomes NONE, because 0
	// would be a usable sequence index.
	EXPECT_EQ(scenery.sequence_indexes[5], NONE);
	EXPECT_EQ(scenery.model_permutation_delta, -1);
	// The byte-swap description reads what the codec wrote.
	scenery_definition swapped;
	byte_swap_move("scenery", &swapped, scenery_bytes.data(), SCENERY_DEFINITION_SIZE, 1, scenery_definition_byte_swapping_data);
	EXPECT_EQ(swapped.flags, scenery.flags);
	EXPECT_EQ(swapped.netgame_flag_number, 7);
	EXPECT_EQ(swapped.model_permutation_delta, -1);

	const std::string wave_bytes = build_one(R"({"group": "meef", "subgroup": "test", "name": "w", "collection_reference": "scny",
		"flags": ["inverted", "has_shockwave"], "amplitude": 256, "cutoff_radius": 2048, "dissipation": 64, "velocity": 128,
		"epicenter_offset": 16, "camera_shaking_type": 2, "sequence": 1, "radial_points": 24, "thickness": 300, "height_offset": 40})",
		"meef");
	mesh_effect_definition wave;
	ASSERT_TRUE(decode_mesh_effect_definition(bytes_of(wave_bytes), int32_t(wave_bytes.size()), &wave));
	// As with scenery, the named flags are joined into one word, here with the mesh effect's own
	// bits.
	EXPECT_EQ(wave.flags, _mesh_effect_is_inverted_flag | _mesh_effect_has_shockwave_flag);
	EXPECT_EQ(wave.amplitude, 256);
	EXPECT_EQ(wave.cutoff_radius, 2048);
	EXPECT_EQ(wave.dissipation, 64);
	EXPECT_EQ(wave.velocity, 128);
	EXPECT_EQ(wave.epicenter_offset, 16);
	EXPECT_EQ(wave.camera_shaking_type, 2);
	EXPECT_EQ(wave.collection_reference_tag, make_tag("scny"));
	EXPECT_EQ(wave.sequence_index, 1);
	EXPECT_EQ(wave.number_of_radial_points, 24);
	EXPECT_EQ(wave.shockwave_thickness, 300);
	EXPECT_EQ(wave.shockwave_height_offset, 40);

	const std::string sound = build_one(R"({"group": "amso", "subgroup": "test", "name": "a", "inner_radius": 1024,
		"background_sound": "crkl"})", "amso");
	// This stops the test on a wrong size, since the loads below read as far as byte 37 and would
	// run past a shorter string.
	ASSERT_EQ(sound.size(), 64u);
	EXPECT_EQ(load_be16(sound.data() + 4), 1024);
	EXPECT_EQ(load_be16(sound.data() + 6), 10240) << "the default outer radius";
	EXPECT_EQ(load_be32(sound.data() + 12), make_tag("crkl"));
	// Only a background sound was given, so the tag that follows it reads as none.
	EXPECT_EQ(load_be32(sound.data() + 16), NONE_TAG);
	// The source has no member for this value either: like the outer radius, it comes from the
	// builder's defaults.
	EXPECT_EQ(load_be16(sound.data() + 36), 3072);
}

// Every row is a source with one thing wrong, so its refusal can be pinned on that member.
TEST_F(scenery_kinds_tagtool_test, sources_the_game_would_refuse_are_refused)
{
	struct refusal
	{
		const char *what;
		const char *source;
		// A part of the expected error text, not the whole of it, so the wording around it may
		// change without breaking the row.
		const char *message;
	} refusals[] = {
		{"scenery without an object", R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny"})",
			"\"object\" is required"},
		{"an unknown flag", R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny", "object": "barl",
			"flags": ["glows"]})", "unknown flag"},
		{"an unknown scoring", R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny", "object": "barl",
			"netgame_scoring": "tag"})", "unknown scoring"},
		{"flag number 32", R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny", "object": "barl",
			"flag_number": 32})", "flag_number"},
		{"an unknown sequence", R"({"group": "scen", "subgroup": "test", "name": "s", "collection_reference": "scny", "object": "barl",
			"sequences": {"burning": 2}})", "unknown sequence"},
		{"a wave of 47 radial points", R"({"group": "meef", "subgroup": "test", "name": "w", "collection_reference": "scny",
			"radial_points": 47})", "radial_points"},
		{"a wave without its ring's sprites", R"({"group": "meef", "subgroup": "test", "name": "w"})", "\"collection_reference\" is required"},
	};
	for (const refusal &r : refusals)
	{
		SCOPED_TRACE(r.what);
		std::string errors;
		// A refused source gives an empty string. That alone would not say why it was refused, so
		// the message is searched as well; otherwise a row could pass on some unrelated error.
		EXPECT_EQ(build_one(r.source, "scen", &errors), "");
		EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
	}
}

// A round trip: the fixture is decoded to JSON, the JSON is built, and the two binaries are
// compared. A member that the decoder drops or the builder changes makes the bytes differ.
TEST_F(scenery_kinds_tagtool_test, the_scenery_world_decodes_to_a_source_that_builds_it_again)
{
	const std::string built = std::string(VAEL_TAGTOOL_FIXTURES) + "/scenery world";
	std::string errors;
	// The quotes keep the path, which has a space in it, as one argument. The assertion ends the
	// test here on failure, because the later steps need again.json.
	ASSERT_EQ(run("source '" + built + "' again.json", &errors), 0) << errors;
	const std::string decoded = read_file("again.json");
	// One value from each of the three kinds is looked for in the text, which shows that the
	// members are written out by name and not only carried through.
	EXPECT_NE(decoded.find("\"netgame_scoring\": \"capture_the_flag\""), std::string::npos);
	EXPECT_NE(decoded.find("\"cutoff_radius\": 2048"), std::string::npos);
	EXPECT_NE(decoded.find("\"outer_radius\": 5120"), std::string::npos);
	// The output goes into its own directory under the same file name as the fixture.
	std::filesystem::create_directories("rebuilt");
	ASSERT_EQ(run("build again.json 'rebuilt/scenery world'", &errors), 0) << errors;
	EXPECT_EQ(read_file("rebuilt/scenery world"), read_file(built));
}
